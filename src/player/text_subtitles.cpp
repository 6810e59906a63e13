#include "player/text_subtitles.h"

extern "C" {
#include <ass/ass.h>
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <filesystem>
#include <new>
#include <system_error>
#include <vector>

#include "log/log.h"

namespace {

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

TextSubtitles::TextSubtitles(const std::string& header) {
  library_ = ass_library_init();
  if (!library_) throw std::bad_alloc();
  ass_set_message_cb(library_, AssMessage, nullptr);
  renderer_ = ass_renderer_init(library_);
  track_ = ass_new_track(library_);
  if (!renderer_ || !track_) {
    if (track_) ass_free_track(track_);
    if (renderer_) ass_renderer_done(renderer_);
    ass_library_done(library_);
    throw std::bad_alloc();
  }
  std::string text = header.empty() ? std::string(kDefaultHeader) : header;
  ass_process_codec_private(track_, text.data(), static_cast<int>(text.size()));
}

TextSubtitles::~TextSubtitles() {
  ass_free_track(track_);
  ass_renderer_done(renderer_);
  ass_library_done(library_);
}

void TextSubtitles::PrepareFonts() {
  std::lock_guard lock(lock_);
  if (fonts_ready_) return;
  ass_set_fonts(renderer_, nullptr, "sans-serif", ASS_FONTPROVIDER_AUTODETECT, nullptr, 1);
  fonts_ready_ = true;
}

void TextSubtitles::AddEvent(const char* line, int64_t start_ms, int64_t duration_ms) {
  if (!line) return;
  std::string text(line);
  std::lock_guard lock(lock_);
  ass_process_chunk(track_, text.data(), static_cast<int>(text.size()), start_ms, duration_ms);
}

void TextSubtitles::Clear() {
  std::lock_guard lock(lock_);
  ass_flush_events(track_);
}

int TextSubtitles::EventCount() {
  std::lock_guard lock(lock_);
  return track_->n_events;
}

void TextSubtitles::Blend(AVFrame* picture, int64_t time_ms) {
  if (!picture || picture->format != AV_PIX_FMT_YUV420P || picture->width <= 0 ||
      picture->height <= 0)
    return;
  std::lock_guard lock(lock_);
  if (!fonts_ready_ || track_->n_events == 0) return;
  const int w = picture->width, h = picture->height;
  ass_set_frame_size(renderer_, w, h);
  ass_set_storage_size(renderer_, w, h);
  // Non-square pixels: the text keeps its shape on screen.
  if (picture->sample_aspect_ratio.num > 0 && picture->sample_aspect_ratio.den > 0)
    ass_set_pixel_aspect(renderer_, av_q2d(picture->sample_aspect_ratio));
  ASS_Image* images = ass_render_frame(renderer_, track_, time_ms, nullptr);
  if (!images || av_frame_make_writable(picture) < 0) return;
  const PictureColors colors = ColorsOf(picture);

  for (const ASS_Image* img = images; img; img = img->next) {
    const int x0 = std::max(img->dst_x, 0), y0 = std::max(img->dst_y, 0);
    const int x1 = std::min(img->dst_x + img->w, w), y1 = std::min(img->dst_y + img->h, h);
    if (x0 >= x1 || y0 >= y1) continue;
    const uint32_t c = img->color;
    const int opacity = 255 - static_cast<int>(c & 0xff);
    const YuvColor yuv = RgbToYuv(static_cast<int>(c >> 24), static_cast<int>((c >> 16) & 0xff),
                                  static_cast<int>((c >> 8) & 0xff), colors);
    // The coverage of pixel (x, y) of the picture, 0-255.
    auto alpha = [&](int x, int y) {
      return img->bitmap[static_cast<ptrdiff_t>(y - img->dst_y) * img->stride + (x - img->dst_x)] *
             opacity / 255;
    };
    for (int y = y0; y < y1; ++y) {
      uint8_t* row = picture->data[0] + static_cast<ptrdiff_t>(y) * picture->linesize[0];
      for (int x = x0; x < x1; ++x) {
        const int a = alpha(x, y);
        if (a) row[x] = static_cast<uint8_t>((row[x] * (255 - a) + yuv.y * a + 127) / 255);
      }
    }
    // A chroma sample covers 2x2 pixels: it takes their mean coverage.
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    for (int cy = y0 / 2; cy <= (y1 - 1) / 2 && cy < ch; ++cy) {
      uint8_t* u_row = picture->data[1] + static_cast<ptrdiff_t>(cy) * picture->linesize[1];
      uint8_t* v_row = picture->data[2] + static_cast<ptrdiff_t>(cy) * picture->linesize[2];
      for (int cx = x0 / 2; cx <= (x1 - 1) / 2 && cx < cw; ++cx) {
        int sum = 0;
        for (int y = std::max(2 * cy, y0); y <= std::min(2 * cy + 1, y1 - 1); ++y)
          for (int x = std::max(2 * cx, x0); x <= std::min(2 * cx + 1, x1 - 1); ++x)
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

std::string SidecarSubtitlePath(const std::string& video) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path path(video);
  if (video.empty() || !fs::is_regular_file(path, ec)) return "";
  for (const char* ext : {".srt", ".ass", ".ssa", ".SRT", ".ASS", ".SSA"}) {
    fs::path candidate = path;
    candidate.replace_extension(ext);
    if (candidate != path && fs::is_regular_file(candidate, ec)) return candidate.string();
  }
  return "";
}

std::unique_ptr<TextSubtitles> LoadSubtitleFile(const std::string& path, int64_t offset_ms,
                                                std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = path + ": " + why;
    return nullptr;
  };
  std::error_code ec;
  const std::string absolute = std::filesystem::absolute(path, ec).string();
  if (ec) return fail(ec.message());
  // A plain local file, read as such: never a URL, nothing else opened.
  AVDictionary* options = nullptr;
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  AVFormatContext* raw = nullptr;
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
