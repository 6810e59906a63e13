#include "player/text_subtitles.h"

extern "C" {
#include <ass/ass.h>
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdarg>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "log/log.h"

namespace {

// Subtitle files are small: a larger file is not read (ASS files with
// their fonts inside take a few megabytes). It is read before the video
// plays, at some 10 MB a second here: a 60 MB file held it up 9 s.
constexpr std::uintmax_t kMaxSubtitleFileBytes = 16 << 20;

// Cues whose end is not known stay this long.
constexpr int64_t kUnknownDurationMs = 5000;

// Used when a decoder gives no header of its own.
constexpr char kDefaultHeader[] =
    "[Script Info]\n"
    "ScriptType: v4.00+\n"
    "PlayResX: 384\n"
    "PlayResY: 288\n"
    "\n"
    "[V4+ Styles]\n"
    "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, "
    "BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, "
    "BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, Encoding\n"
    "Style: Default,Sans,16,&Hffffff,&Hffffff,&H0,&H0,0,0,0,0,100,100,0,0,1,1,0,2,10,10,10,0\n"
    "\n"
    "[Events]\n"
    "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n";

// libass's messages go to the program's log: its levels run from 0 (fatal)
// to 7 (debug). Its warnings are mostly about fonts standing in for others
// (Arial is rarely there): of interest only when asked for.
void AssMessage(int level, const char* format, va_list args, void* /*data*/) {
  try {
    const int av_level = level <= 1 ? AV_LOG_ERROR : level <= 4 ? AV_LOG_VERBOSE : AV_LOG_DEBUG;
    if (!vlog::Enabled(av_level)) return;
    char text[1024];
    std::vsnprintf(text, sizeof text, format, args);
    vlog::Print(av_level, "libass: %s\n", text);
  } catch (...) {
    // a C callback: nothing may escape
  }
}

struct FormatCloser {
  void operator()(AVFormatContext* ic) const { avformat_close_input(&ic); }
};
struct CodecCloser {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct PacketFreer {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};

// The subtitle file's bytes read from memory by the media libraries.
struct MemoryReader {
  const std::string* data;
  size_t pos = 0;
};

int ReadMemory(void* opaque, uint8_t* buf, int size) {
  auto* reader = static_cast<MemoryReader*>(opaque);
  const size_t left = reader->data->size() - reader->pos;
  if (left == 0 || size <= 0) return AVERROR_EOF;
  const size_t n = std::min(left, static_cast<size_t>(size));
  std::memcpy(buf, reader->data->data() + reader->pos, n);
  reader->pos += n;
  return static_cast<int>(n);
}

int64_t SeekMemory(void* opaque, int64_t offset, int whence) {
  auto* reader = static_cast<MemoryReader*>(opaque);
  const auto size = static_cast<int64_t>(reader->data->size());
  if (whence & AVSEEK_SIZE) return size;
  int64_t base = 0;
  switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET:
      break;
    case SEEK_CUR:
      base = static_cast<int64_t>(reader->pos);
      break;
    case SEEK_END:
      base = size;
      break;
    default:
      return AVERROR(EINVAL);
  }
  if (offset < -base || offset > size - base) return AVERROR(EINVAL);
  reader->pos = static_cast<size_t>(base + offset);
  return base + offset;
}

struct IoCloser {
  void operator()(AVIOContext* io) const {
    av_freep(&io->buffer);
    avio_context_free(&io);
  }
};

std::string ErrorText(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

// Adds the text cues of one decoded subtitle; `pts_ms` is when the packet
// starts on the file's timeline.
void AddCues(TextSubtitles* subs, const AVSubtitle& sub, int64_t pts_ms, int64_t packet_ms) {
  const int64_t start = pts_ms + sub.start_display_time;
  int64_t duration = kUnknownDurationMs;
  if (sub.end_display_time != UINT32_MAX && sub.end_display_time > sub.start_display_time) {
    duration = static_cast<int64_t>(sub.end_display_time) - sub.start_display_time;
  } else if (packet_ms > 0) {
    duration = packet_ms;
  }
  for (unsigned i = 0; i < sub.num_rects; ++i) {
    const AVSubtitleRect* rect = sub.rects[i];
    if (rect && rect->type == SUBTITLE_ASS && rect->ass) subs->AddEvent(rect->ass, start, duration);
  }
}

}  // namespace

YuvColor RgbToYuv(int r, int g, int b, PictureColors colors) {
  const double kr = colors.bt709 ? 0.2126 : 0.299;
  const double kb = colors.bt709 ? 0.0722 : 0.114;
  const double y = kr * r + (1 - kr - kb) * g + kb * b;
  const double pb = (b - y) / (2 * (1 - kb));
  const double pr = (r - y) / (2 * (1 - kr));
  auto level = [](double v) { return std::clamp(static_cast<int>(std::lround(v)), 0, 255); };
  if (colors.full_range) return {level(y), level(128 + pb), level(128 + pr)};
  return {level(16 + y * 219 / 255), level(128 + pb * 224 / 255), level(128 + pr * 224 / 255)};
}

namespace {

// What a cue may ask for. Beyond these, libass takes seconds and gigabytes
// for one picture (a 4000-point font blurred by 200 pixels, a scale of
// 100000%): such a cue is never a real subtitle. Sizes are in the script's
// units, scales in percent.
constexpr double kMaxFontSize = 600, kMaxScale = 1000, kMaxBlur = 40, kMaxBorder = 100,
                 kMaxShear = 10, kMaxSpacing = 1000;
struct TagLimit {
  const char* tag;
  double most;
};
constexpr TagLimit kTagLimits[] = {
    {"fs", kMaxFontSize}, {"fscx", kMaxScale},   {"fscy", kMaxScale},   {"blur", kMaxBlur},
    {"be", kMaxBlur},     {"bord", kMaxBorder},  {"xbord", kMaxBorder}, {"ybord", kMaxBorder},
    {"shad", kMaxBorder}, {"xshad", kMaxBorder}, {"yshad", kMaxBorder}, {"fax", kMaxShear},
    {"fay", kMaxShear},   {"fsp", kMaxSpacing},
};
// A cue's line, drawings included: a drawing of a few thousand points is
// a few dozen kilobytes.
constexpr size_t kMaxCueBytes = 64 * 1024;
// libass's caches: glyphs, and megabytes of bitmaps.
constexpr int kGlyphCacheMax = 1000;
constexpr int kBitmapCacheMegabytes = 64;

std::string Limited(const std::string& who, const std::string& what, double value, double most) {
  char text[256];
  std::snprintf(text, sizeof text, "%s asks for %s %g (at most %g)", who.c_str(), what.c_str(),
                value, most);
  return text;
}

// Why a style's values are beyond the limits, "" if they are not.
std::string StyleOverLimits(const ASS_Style& style) {
  const struct {
    const char* what;
    double value, most;
  } values[] = {
      {"a font size of", style.FontSize, kMaxFontSize},
      {"a horizontal scale of", style.ScaleX * 100, kMaxScale},
      {"a vertical scale of", style.ScaleY * 100, kMaxScale},
      {"a blur of", style.Blur, kMaxBlur},
      {"an outline of", style.Outline, kMaxBorder},
      {"a shadow of", style.Shadow, kMaxBorder},
  };
  for (const auto& v : values) {
    if (std::isnan(v.value) || std::fabs(v.value) > v.most)
      return Limited(std::string("style ") + (style.Name ? style.Name : ""), v.what, v.value,
                     v.most);
  }
  return "";
}

// libass's images for one picture, copied (libass reuses its own at the
// next drawing) and cut to the frame.
struct CueBitmap {
  int x = 0, y = 0, w = 0, h = 0;  // in the frame as shown
  uint32_t color = 0;              // RGBA, A the transparency
  std::vector<uint8_t> alpha;      // w x h coverage values
};

struct DrawRequest {
  uint64_t id = 0;
  int64_t time_ms = 0;
  int width = 0, height = 0;
  double pixel_aspect = 1.0;
};

struct PendingCue {
  std::string line;
  int64_t start_ms = 0, duration_ms = 0;
};

}  // namespace

// Shared by the TextSubtitles, the threads that add cues, and the drawing
// thread, which keeps it alive while libass is still drawing after the
// TextSubtitles is gone.
struct TextSubtitles::Drawing {
  // libass: the drawing thread, and PrepareFonts and the tests' looks at
  // the track, under ass_lock. Cues reach the track through `pending`, so
  // that adding one never waits for a drawing.
  std::mutex ass_lock;
  ass_library* library = nullptr;
  ass_renderer* renderer = nullptr;
  ass_track* track = nullptr;

  // Under `lock`: what the threads hand each other.
  std::mutex lock;
  std::condition_variable cond;
  std::vector<PendingCue> pending;
  bool clear_pending = false;  // forget the track's cues before the pending ones
  int cue_count = 0;           // cues in the track and pending together
  std::optional<DrawRequest> request;
  uint64_t last_id = 0;  // the last request made
  uint64_t done_id = 0;  // the request the bitmaps are for
  std::vector<CueBitmap> bitmaps;
  bool drawing_now = false;
  bool stop = false;
  std::string dropped_reason;

  std::atomic<bool> fonts_ready{false};
  std::atomic<bool> dropped{false};

  ~Drawing() {
    if (track) ass_free_track(track);
    if (renderer) ass_renderer_done(renderer);
    if (library) ass_library_done(library);
  }

  // Drops the track with a warning (once). Called under `lock`.
  void Drop(const std::string& reason) {
    if (dropped.exchange(true)) return;
    dropped_reason = reason;
    pending.clear();
    vlog::Print(AV_LOG_WARNING, "Subtitles turned off: %s\n", reason.c_str());
    cond.notify_all();
  }

  // Moves the pending cues into the track. Called under ass_lock.
  void TakePending() {
    std::vector<PendingCue> cues;
    bool clear = false;
    {
      std::lock_guard guard(lock);
      cues.swap(pending);
      clear = clear_pending;
      clear_pending = false;
    }
    if (clear) ass_flush_events(track);
    for (PendingCue& cue : cues) {
      ass_process_chunk(track, cue.line.data(), static_cast<int>(cue.line.size()), cue.start_ms,
                        cue.duration_ms);
    }
  }

  std::vector<CueBitmap> Draw(const DrawRequest& r) {
    std::vector<CueBitmap> out;
    std::lock_guard guard(ass_lock);
    TakePending();
    ass_set_frame_size(renderer, r.width, r.height);
    ass_set_storage_size(renderer, r.width, r.height);
    ass_set_pixel_aspect(renderer, r.pixel_aspect);
    for (const ASS_Image* img = ass_render_frame(renderer, track, r.time_ms, nullptr); img;
         img = img->next) {
      const int x0 = std::max(img->dst_x, 0), y0 = std::max(img->dst_y, 0);
      const int x1 = std::min(img->dst_x + img->w, r.width);
      const int y1 = std::min(img->dst_y + img->h, r.height);
      if (x0 >= x1 || y0 >= y1) continue;
      CueBitmap b;
      b.x = x0;
      b.y = y0;
      b.w = x1 - x0;
      b.h = y1 - y0;
      b.color = img->color;
      b.alpha.resize(static_cast<size_t>(b.w) * b.h);
      for (int y = y0; y < y1; ++y) {
        const uint8_t* row = img->bitmap + static_cast<ptrdiff_t>(y - img->dst_y) * img->stride;
        std::memcpy(b.alpha.data() + static_cast<size_t>(y - y0) * b.w, row + (x0 - img->dst_x),
                    static_cast<size_t>(b.w));
      }
      out.push_back(std::move(b));
    }
    return out;
  }

  // The drawing thread: one request at a time, until stopped.
  static void Run(std::shared_ptr<Drawing> self) {
    try {
      for (;;) {
        DrawRequest r;
        {
          std::unique_lock guard(self->lock);
          self->cond.wait(guard, [&] { return self->stop || self->request; });
          if (self->stop) return;
          r = *self->request;
          self->request.reset();
          self->drawing_now = true;
        }
        const auto started = std::chrono::steady_clock::now();
        std::vector<CueBitmap> bitmaps = self->Draw(r);
        const auto took = std::chrono::steady_clock::now() - started;
        std::lock_guard guard(self->lock);
        self->drawing_now = false;
        if (self->stop) return;
        if (took > std::chrono::milliseconds(kTextSubtitleBudgetMs)) {
          self->Drop("drawing a picture's subtitles takes too long");
        } else {
          self->bitmaps = std::move(bitmaps);
          self->done_id = r.id;
        }
        self->cond.notify_all();
      }
    } catch (const std::exception&) {
      std::lock_guard guard(self->lock);
      self->drawing_now = false;
      self->Drop("out of memory");
    }
  }
};

std::string CueOverLimits(const std::string& line) {
  if (line.size() > kMaxCueBytes) {
    return "a cue of " + std::to_string(line.size()) + " bytes (at most " +
           std::to_string(kMaxCueBytes) + ")";
  }
  // Every override tag, inside {} or not (\t(...) animates to them too):
  // a backslash, the tag's letters, its number.
  for (size_t i = line.find('\\'); i != std::string::npos; i = line.find('\\', i + 1)) {
    size_t end = i + 1;
    while (end < line.size() && std::isalpha(static_cast<unsigned char>(line[end]))) ++end;
    const std::string tag = line.substr(i + 1, end - i - 1);
    if (tag.empty() || end == line.size()) continue;
    for (const TagLimit& limit : kTagLimits) {
      if (tag != limit.tag) continue;
      const char* start = line.c_str() + end;
      char* stop = nullptr;
      const double value = std::strtod(start, &stop);
      if (stop == start) break;
      if (std::isnan(value) || std::fabs(value) > limit.most)
        return Limited("a cue", "\\" + tag, value, limit.most);
      break;
    }
  }
  return "";
}

TextSubtitles::TextSubtitles(const std::string& header) : drawing_(std::make_shared<Drawing>()) {
  Drawing& d = *drawing_;
  d.library = ass_library_init();
  if (!d.library) throw std::bad_alloc();
  ass_set_message_cb(d.library, AssMessage, nullptr);
  d.renderer = ass_renderer_init(d.library);
  d.track = ass_new_track(d.library);
  if (!d.renderer || !d.track) throw std::bad_alloc();
  ass_set_cache_limits(d.renderer, kGlyphCacheMax, kBitmapCacheMegabytes);
  std::string text = header.empty() ? std::string(kDefaultHeader) : header;
  ass_process_codec_private(d.track, text.data(), static_cast<int>(text.size()));
  for (int i = 0; i < d.track->n_styles; ++i) {
    const std::string why = StyleOverLimits(d.track->styles[i]);
    if (why.empty()) continue;
    std::lock_guard guard(d.lock);
    d.Drop(why);
    break;
  }
  try {
    thread_ = std::thread(Drawing::Run, drawing_);
  } catch (const std::system_error&) {
    throw std::bad_alloc();
  }
}

TextSubtitles::~TextSubtitles() {
  bool drawing_now = false;
  {
    std::lock_guard guard(drawing_->lock);
    drawing_->stop = true;
    drawing_now = drawing_->drawing_now;
    drawing_->cond.notify_all();
  }
  // A drawing past its time is not waited for: the thread holds the
  // drawing too, and frees libass once libass returns.
  if (drawing_now) {
    thread_.detach();
  } else {
    thread_.join();
  }
}

void TextSubtitles::PrepareFonts() {
  if (drawing_->fonts_ready) return;
  std::lock_guard lock(drawing_->ass_lock);
  if (drawing_->fonts_ready) return;
  ass_set_fonts(drawing_->renderer, nullptr, "sans-serif", ASS_FONTPROVIDER_AUTODETECT, nullptr, 1);
  drawing_->fonts_ready = true;
}

void TextSubtitles::AddEvent(const char* line, int64_t start_ms, int64_t duration_ms) {
  if (!line || drawing_->dropped) return;
  PendingCue cue{line, start_ms, duration_ms};
  const std::string why = CueOverLimits(cue.line);
  std::lock_guard guard(drawing_->lock);
  if (!why.empty()) {
    drawing_->Drop(why);
    return;
  }
  drawing_->pending.push_back(std::move(cue));
  ++drawing_->cue_count;
}

void TextSubtitles::Clear() {
  std::lock_guard guard(drawing_->lock);
  drawing_->pending.clear();
  drawing_->clear_pending = true;
  drawing_->cue_count = 0;
}

bool TextSubtitles::dropped() const {
  return drawing_->dropped;
}

std::string TextSubtitles::dropped_reason() const {
  std::lock_guard guard(drawing_->lock);
  return drawing_->dropped_reason;
}

int TextSubtitles::EventCount() {
  std::lock_guard lock(drawing_->ass_lock);
  drawing_->TakePending();
  return drawing_->track->n_events;
}

std::string TextSubtitles::EventText(int i) {
  std::lock_guard lock(drawing_->ass_lock);
  drawing_->TakePending();
  const ass_track* track = drawing_->track;
  if (i < 0 || i >= track->n_events || !track->events[i].Text) return "";
  return track->events[i].Text;
}

void TextSubtitles::Blend(AVFrame* picture, int64_t time_ms, int rotation) {
  if (!picture || picture->format != AV_PIX_FMT_YUV420P || picture->width <= 0 ||
      picture->height <= 0)
    return;
  Drawing& d = *drawing_;
  if (!d.fonts_ready || d.dropped) return;
  // The text is laid out upright in the frame as it is shown (turned), and
  // each of its pixels is blended into the picture's pixel that shows it.
  const TurnedFrame turned(picture->width, picture->height, rotation);
  const int w = turned.width(), h = turned.height();
  DrawRequest request;
  request.time_ms = time_ms;
  request.width = w;
  request.height = h;
  // Non-square pixels: the text keeps its shape on screen. A pixel turned a
  // quarter shows its height across.
  if (picture->sample_aspect_ratio.num > 0 && picture->sample_aspect_ratio.den > 0) {
    request.pixel_aspect = av_q2d(picture->sample_aspect_ratio);
    if (turned.quarter()) request.pixel_aspect = 1 / request.pixel_aspect;
  }
  std::vector<CueBitmap> bitmaps;
  {
    std::unique_lock guard(d.lock);
    if (d.cue_count == 0 && !d.clear_pending) return;
    request.id = ++d.last_id;
    d.request = request;
    d.cond.notify_all();
    const bool done = d.cond.wait_for(guard, std::chrono::milliseconds(kTextSubtitleBudgetMs),
                                      [&] { return d.done_id == request.id || d.dropped; });
    if (!done) d.Drop("drawing a picture's subtitles takes too long");
    if (d.dropped) return;
    bitmaps.swap(d.bitmaps);
  }
  if (bitmaps.empty() || av_frame_make_writable(picture) < 0) return;
  const PictureColors colors = ColorsOf(picture);

  for (const CueBitmap& img : bitmaps) {
    const uint32_t c = img.color;
    const int opacity = 255 - static_cast<int>(c & 0xff);
    const YuvColor yuv = RgbToYuv(static_cast<int>(c >> 24), static_cast<int>((c >> 16) & 0xff),
                                  static_cast<int>((c >> 8) & 0xff), colors);
    // The coverage of pixel (x, y) of the picture, 0-255.
    auto alpha = [&](int x, int y) {
      int fx = 0, fy = 0;
      turned.FromPicture(x, y, &fx, &fy);
      return img.alpha[static_cast<size_t>(fy - img.y) * img.w + (fx - img.x)] * opacity / 255;
    };
    // The picture's pixels under the image.
    const PlayerRect area = turned.ToPicture({img.x, img.y, img.w, img.h});
    const int left = area.x, top = area.y, right = area.x + area.w, bottom = area.y + area.h;
    for (int y = top; y < bottom; ++y) {
      uint8_t* row = picture->data[0] + static_cast<ptrdiff_t>(y) * picture->linesize[0];
      for (int x = left; x < right; ++x) {
        const int a = alpha(x, y);
        if (a) row[x] = static_cast<uint8_t>((row[x] * (255 - a) + yuv.y * a + 127) / 255);
      }
    }
    // A chroma sample covers 2x2 pixels: it takes their mean coverage.
    const int cw = (picture->width + 1) / 2, ch = (picture->height + 1) / 2;
    for (int cy = top / 2; cy <= (bottom - 1) / 2 && cy < ch; ++cy) {
      uint8_t* u_row = picture->data[1] + static_cast<ptrdiff_t>(cy) * picture->linesize[1];
      uint8_t* v_row = picture->data[2] + static_cast<ptrdiff_t>(cy) * picture->linesize[2];
      for (int cx = left / 2; cx <= (right - 1) / 2 && cx < cw; ++cx) {
        int sum = 0;
        for (int y = std::max(2 * cy, top); y <= std::min(2 * cy + 1, bottom - 1); ++y)
          for (int x = std::max(2 * cx, left); x <= std::min(2 * cx + 1, right - 1); ++x)
            sum += alpha(x, y);
        const int a = sum / 4;
        if (!a) continue;
        u_row[cx] = static_cast<uint8_t>((u_row[cx] * (255 - a) + yuv.u * a + 127) / 255);
        v_row[cx] = static_cast<uint8_t>((v_row[cx] * (255 - a) + yuv.v * a + 127) / 255);
      }
    }
  }
}

bool IsTextSubtitleCodec(const AVCodecParameters* par) {
  if (!par || par->codec_type != AVMEDIA_TYPE_SUBTITLE) return false;
  const AVCodecDescriptor* desc = avcodec_descriptor_get(par->codec_id);
  return desc && (desc->props & AV_CODEC_PROP_TEXT_SUB);
}

std::unique_ptr<TextSubtitles> LoadSubtitleFile(const std::string& path, int64_t offset_ms,
                                                std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = path + ": " + why;
    return nullptr;
  };
  namespace fs = std::filesystem;
  std::error_code ec;
  const std::string absolute = fs::absolute(path, ec).string();
  if (ec) return fail(ec.message());
  // A plain local file, read whole: its text is turned into UTF-8 before
  // the media libraries read it from memory (never a URL, nothing else
  // opened).
  const std::uintmax_t size = fs::file_size(absolute, ec);
  if (ec) return fail(ec.message());
  if (size > kMaxSubtitleFileBytes) return fail("too large for a subtitle file");
  std::string bytes(static_cast<size_t>(size), '\0');
  {
    errno = 0;
    std::ifstream in(absolute, std::ios::binary);
    if (!in || !in.read(bytes.data(), static_cast<std::streamsize>(bytes.size())))
      return fail(std::strerror(errno ? errno : EIO));
  }
  std::string text, charset;
  if (!SubtitleTextToUtf8(bytes, &text, &charset)) return fail("not valid " + charset + " text");
  bytes.clear();
  if (charset != "UTF-8")
    vlog::Print(AV_LOG_VERBOSE, "%s: read as %s\n", path.c_str(), charset.c_str());

  MemoryReader reader{&text};
  constexpr int kIoBufferSize = 16384;
  auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferSize));
  if (!buffer) return fail(ErrorText(AVERROR(ENOMEM)));
  std::unique_ptr<AVIOContext, IoCloser> io(
      avio_alloc_context(buffer, kIoBufferSize, 0, &reader, ReadMemory, nullptr, SeekMemory));
  if (!io) {
    av_free(buffer);
    return fail(ErrorText(AVERROR(ENOMEM)));
  }
  AVFormatContext* raw = avformat_alloc_context();
  if (!raw) return fail(ErrorText(AVERROR(ENOMEM)));
  raw->pb = io.get();
  AVDictionary* options = nullptr;
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  // The name only helps to tell the format by its extension.
  int ret = avformat_open_input(&raw, ("file:" + absolute).c_str(), nullptr, &options);
  av_dict_free(&options);
  if (ret < 0) return fail(ErrorText(ret));
  std::unique_ptr<AVFormatContext, FormatCloser> ic(raw);
  int index = -1;
  for (unsigned i = 0; i < ic->nb_streams; ++i) {
    if (IsTextSubtitleCodec(ic->streams[i]->codecpar)) {
      index = static_cast<int>(i);
      break;
    }
  }
  if (index < 0) return fail("no text subtitles in it");
  AVStream* st = ic->streams[index];
  const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
  if (!codec) return fail("no decoder for its subtitles");
  std::unique_ptr<AVCodecContext, CodecCloser> dec(avcodec_alloc_context3(codec));
  if (!dec) return fail(ErrorText(AVERROR(ENOMEM)));
  if ((ret = avcodec_parameters_to_context(dec.get(), st->codecpar)) < 0)
    return fail(ErrorText(ret));
  dec->pkt_timebase = st->time_base;
  if ((ret = avcodec_open2(dec.get(), codec, nullptr)) < 0) return fail(ErrorText(ret));
  std::string header;
  if (dec->subtitle_header && dec->subtitle_header_size > 0)
    header.assign(reinterpret_cast<const char*>(dec->subtitle_header),
                  static_cast<size_t>(dec->subtitle_header_size));
  auto subs = std::make_unique<TextSubtitles>(header);

  std::unique_ptr<AVPacket, PacketFreer> pkt(av_packet_alloc());
  if (!pkt) return fail(ErrorText(AVERROR(ENOMEM)));
  while ((ret = av_read_frame(ic.get(), pkt.get())) >= 0) {
    if (pkt->stream_index == index && pkt->pts != AV_NOPTS_VALUE) {
      const int64_t pts_ms = av_rescale_q(pkt->pts, st->time_base, AVRational{1, 1000});
      const int64_t packet_ms = av_rescale_q(pkt->duration, st->time_base, AVRational{1, 1000});
      AVSubtitle sub{};
      int got = 0;
      if (avcodec_decode_subtitle2(dec.get(), &sub, &got, pkt.get()) >= 0 && got) {
        AddCues(subs.get(), sub, pts_ms + offset_ms, packet_ms);
        avsubtitle_free(&sub);
      }
    }
    av_packet_unref(pkt.get());
  }
  if (ret != AVERROR_EOF) return fail(ErrorText(ret));
  return subs;
}

void AddTextSubtitle(TextSubtitles* subs, const AVSubtitle& sub, int64_t pts_ms,
                     int64_t packet_ms) {
  if (subs) AddCues(subs, sub, pts_ms, packet_ms);
}
