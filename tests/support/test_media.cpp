/*
 * Makes small media files with the FFmpeg libraries from a ClipSpec and reads such files back as
 * pictures, samples, subtitles and timestamps for tests to compare. WriteClip opens one Encoder
 * for each stream, writes the header and then keeps feeding the stream that is furthest behind;
 * MakeClip wraps it and removes a partly written file when it fails. FixturePath looks a fixture
 * up in a fixed table and makes it on first request, by encoding, cutting, remuxing or writing
 * text, under a temporary name that is then renamed. On the reading side OpenInput, FindStream and
 * OpenDecoder are shared, and DecodeStream hands frames to a callback. Library errors pass through
 * Check and CheckAlloc and come out as exceptions, so owning pointers do the cleaning up.
 */
#include "support/test_media.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/display.h>
#include <libavutil/error.h>
#include <libavutil/imgutils.h>
#include <libavutil/mathematics.h>
#include <libavutil/pixdesc.h>
#include <libavutil/samplefmt.h>
}

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <system_error>

// The build names the shared fixture folder, and tags fixture files with a
// digest of this file, so that fixtures cached by an older generator are never
// taken for current ones.
#if !defined(VANTELLO_TEST_MEDIA_DIR) || !defined(VANTELLO_TEST_MEDIA_TAG)
#error "the build must define VANTELLO_TEST_MEDIA_DIR and VANTELLO_TEST_MEDIA_TAG"
#endif

namespace test_media {
namespace {

namespace fs = std::filesystem;

// av_strerror writes a generic text even for a code it doesn't know, and the buffer starts zeroed,
// so the result is a terminated string in either case.
std::string AvError(int err) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(err, text, sizeof text);
  return text;
}

// Only negative values are errors in these libraries. Other results pass through, so a call that
// returns an index or a count can be wrapped and used in one expression, as FindStream does with
// the stream index and ToneSource with the number of samples.
int Check(int ret, const std::string& what) {
  if (ret < 0) throw std::runtime_error(what + ": " + AvError(ret));
  return ret;
}

// The library's allocators report failure by returning null. Passing their result through here
// lets it go straight into an owning pointer that then can't be null.
template <typename T>
T* CheckAlloc(T* p, const std::string& what) {
  if (p == nullptr) throw std::runtime_error(what + ": out of memory");
  return p;
}

// A muxer context together with the byte output it writes to; the output is
// closed before the context is freed.
struct OutputFile {
  FormatContextPtr ctx;
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  // A destructor's body runs before the members are destroyed, so ctx is still alive here. On the
  // normal path the writer has closed the output already and avio_closep has set pb to null, which
  // makes this a no-op; it does its work when an exception unwinds. Formats flagged AVFMT_NOFILE
  // handle their own files and are left alone.
  ~OutputFile() {
    if (ctx && ctx->pb && !(ctx->oformat->flags & AVFMT_NOFILE)) avio_closep(&ctx->pb);
  }
};

// ---------------------------------------------------------------------------
// The picture and the tone

constexpr uint8_t kQuadrant[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
// Differs from all four quadrant colours, so the bar stands out wherever it passes.
constexpr uint8_t kBarGrey = 128;

// Draws the picture for time t as packed RGB: red and green above, blue and white below, with the
// bar crossing the middle fifth. The result depends on the clip and t alone, which keeps the
// fixtures reproducible. The buffer must hold height times linesize bytes, and linesize must be at
// least three times the width.
void DrawPicture(const ClipSpec& clip, double t, uint8_t* rgb, int linesize) {
  const int w = clip.width, h = clip.height;
  // A sequence of its own for every picture, the same on every run.
  uint32_t grain_state = static_cast<uint32_t>(std::llround(t * 1000)) * 2654435761u + 1;
  // The top byte of the state, taken modulo 2 * grain + 1 and lowered by grain, gives an offset
  // from -grain to grain: with grain 4, a byte of 200 leaves 2 modulo 9, hence -2. The clamp keeps
  // 255 + 3 at 255, where the cast alone would wrap round to 2. Each call advances the state, so
  // changing the order of rows, pixels or channels changes the picture.
  const auto grain = [&](uint8_t value) {
    grain_state = grain_state * 1664525u + 1013904223u;
    const int offset = static_cast<int>(grain_state >> 24) % (2 * clip.grain + 1) - clip.grain;
    return static_cast<uint8_t>(std::clamp(value + offset, 0, 255));
  };
  // For 240 rows the band is rows 96 to 143. The bottom row is exclusive.
  const int band_top = h * 2 / 5, band_bottom = h * 3 / 5;
  // The two fields of an interlaced picture lie half a frame apart, 0.02 s at 25 fps.
  const double field_time = 0.5 / av_q2d(clip.frame_rate);
  for (int y = 0; y < h; ++y) {
    uint8_t* row = rgb + static_cast<ptrdiff_t>(y) * linesize;
    const bool in_band = y >= band_top && y < band_bottom;
    // Odd rows belong to the bottom field, which comes second, so in an interlaced clip their bar
    // is already a little further right and its edges look combed.
    const double row_time = clip.interlaced && y % 2 == 1 ? t + field_time : t;
    const int bar_left = BarLeft(clip, row_time), bar_right = bar_left + BarWidth(clip);
    for (int x = 0; x < w; ++x) {
      // The row half adds 0 or 2 and the column half 0 or 1, so the bottom left corner picks entry
      // 2, blue. With an odd size the extra row or column goes to the bottom or right: a width of
      // 321 gives 160 columns on the left and 161 on the right.
      const uint8_t* c = kQuadrant[(y < h / 2 ? 0 : 2) + (x < w / 2 ? 0 : 1)];
      if (in_band && x >= bar_left && x < bar_right) {
        std::memset(row + 3 * x, kBarGrey, 3);
      } else {
        std::memcpy(row + 3 * x, c, 3);
      }
      // With no grain the areas keep their exact flat colours.
      if (clip.grain > 0) {
        for (int k = 0; k < 3; ++k) row[3 * x + k] = grain(row[3 * x + k]);
      }
    }
  }
}

// Whether a clip's pictures are stored in full range in `format`.
bool FullRange(const ClipSpec& clip, AVPixelFormat format) {
  // Both PictureSource, which scales the sample values, and TagColours, which labels them, ask
  // here, so that the two agree. The yuvj formats imply full range by themselves, even when the
  // clip doesn't ask for it.
  return clip.full_range || format == AV_PIX_FMT_YUVJ420P || format == AV_PIX_FMT_YUVJ422P ||
         format == AV_PIX_FMT_YUVJ444P;
}

// Makes the pictures of a clip in the encoder's pixel format.
class PictureSource {
 public:
  // Keeps a reference to the clip, which must outlive this object. The format has to be the one
  // the encoder settled on, not the one the clip asked for, which may be unset.
  PictureSource(const ClipSpec& clip, AVPixelFormat format) : spec_(clip) {
    linesize_ = 3 * clip.width;
    rgb_.resize(static_cast<size_t>(linesize_) * clip.height);
    // Both sides have the same size, so the scaler changes just the pixel format. Accurate
    // rounding and bit-exact mode cost speed but keep the result independent of the processor's
    // faster code paths.
    sws_.reset(sws_getContext(clip.width, clip.height, AV_PIX_FMT_RGB24, clip.width, clip.height,
                              format, SWS_BILINEAR | SWS_ACCURATE_RND | SWS_BITEXACT, nullptr,
                              nullptr, nullptr));
    if (!sws_) {
      throw std::runtime_error(std::string("no conversion from rgb24 to ") +
                               av_get_pix_fmt_name(format));
    }
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
    // Without this the scaler would use its default matrix and limited range. The source is
    // full-range RGB, hence the first 1; the target's range follows FullRange. The last three
    // numbers are neutral brightness, contrast and saturation, where 1 << 16 stands for 1.0. RGB
    // targets have no matrix to choose.
    if (desc != nullptr && !(desc->flags & AV_PIX_FMT_FLAG_RGB)) {
      const int space = clip.colour_matrix == AVCOL_SPC_BT709 ? SWS_CS_ITU709 : SWS_CS_ITU601;
      sws_setColorspaceDetails(sws_.get(), sws_getCoefficients(SWS_CS_DEFAULT), 1,
                               sws_getCoefficients(space), FullRange(clip, format) ? 1 : 0, 0,
                               1 << 16, 1 << 16);
    }
  }

  // Draws the picture for time t and converts it into the frame, whose buffers must be allocated
  // and writable; EncodeNext sees to that. For a woven clip it also replaces the interlacing flags
  // that EncodeNext has just set.
  void Fill(AVFrame* frame, double t) {
    DrawPicture(spec_, t, rgb_.data(), linesize_);
    if (spec_.woven) {
      // The bottom field half a picture later, woven into the odd rows.
      later_.resize(rgb_.size());
      // The later moment is drawn whole into a second buffer and then just its odd rows are copied
      // over, so the even rows keep showing time t.
      DrawPicture(spec_, t + 0.5 / av_q2d(spec_.frame_rate), later_.data(), linesize_);
      for (int y = 1; y < spec_.height; y += 2) {
        const ptrdiff_t at = static_cast<ptrdiff_t>(y) * linesize_;
        std::memcpy(rgb_.data() + at, later_.data() + at, static_cast<size_t>(linesize_));
      }
      // An unflagged woven clip has combed pictures but declares them progressive, the case a
      // player must detect from the content.
      frame->interlaced_frame = spec_.woven_unflagged ? 0 : 1;
      frame->top_field_first = frame->interlaced_frame;
    }
    const uint8_t* src[1] = {rgb_.data()};
    const int src_linesize[1] = {linesize_};
    sws_scale(sws_.get(), src, src_linesize, 0, spec_.height, frame->data, frame->linesize);
  }

 private:
  const ClipSpec& spec_;
  int linesize_ = 0;
  std::vector<uint8_t> rgb_;
  std::vector<uint8_t> later_;  // the bottom field's picture of a woven clip
  SwsContextPtr sws_;
};

// Makes a sine tone of `hz` in the encoder's sample format.
class ToneSource {
 public:
  // Input and output share the layout and the rate, so the converter changes just the sample
  // format, from interleaved float to whatever the encoder takes, planar or packed. The encoder
  // must be set up already, because all three values are read from it. The clip is kept by
  // reference and must outlive this object.
  ToneSource(const ClipSpec& clip, double hz, const AVCodecContext* enc) : spec_(clip), hz_(hz) {
    SwrContext* raw = nullptr;
    // swr_alloc_set_opts2 only reads the layouts, though its arguments are not const.
    auto* layout = const_cast<AVChannelLayout*>(&enc->ch_layout);
    Check(swr_alloc_set_opts2(&raw, layout, enc->sample_fmt, enc->sample_rate, layout,
                              AV_SAMPLE_FMT_FLT, enc->sample_rate, 0, nullptr),
          "setting up the sample converter");
    // The raw pointer gets its owner before the next call that can throw.
    swr_.reset(raw);
    Check(swr_init(swr_.get()), "setting up the sample converter");
    channels_ = enc->ch_layout.nb_channels;
  }

  // The phase comes from the absolute sample number and not from a running value, so consecutive
  // frames join without a click, and a delayed track starts at the phase it would have reached by
  // then. For 1000 Hz at 48000 samples a second the step is 2 pi / 48, so the wave repeats every
  // 48 samples.
  void Fill(AVFrame* frame, int64_t first_sample) {
    const int n = frame->nb_samples;
    samples_.resize(static_cast<size_t>(n) * channels_);
    const double step = 2.0 * std::numbers::pi * hz_ / spec_.sample_rate;
    for (int i = 0; i < n; ++i) {
      const double v = spec_.amplitude * std::sin(step * static_cast<double>(first_sample + i));
      // Every channel gets the same value, next to each other as interleaved audio needs.
      std::fill_n(samples_.begin() + static_cast<ptrdiff_t>(i) * channels_, channels_,
                  static_cast<float>(v));
    }
    const uint8_t* in[1] = {reinterpret_cast<const uint8_t*>(samples_.data())};
    const int done = Check(swr_convert(swr_.get(), frame->data, n, in, n), "converting samples");
    // With equal rates nothing should be delayed in the converter. Fewer samples than asked for
    // would leave old data at the end of the frame.
    if (done != n) throw std::runtime_error("the sample converter held samples back");
  }

 private:
  const ClipSpec& spec_;
  double hz_ = 0;
  int channels_ = 0;
  std::vector<float> samples_;
  SwrContextPtr swr_;
};

// Encodes the subtitles: for bitmap subtitles one box of one colour, always
// the same; for text ones TextSubtitle(k).
class SubtitleSource {
 public:
  // Every pixel is palette index 1, which is kSubtitleArgb, so the box has one flat colour; the
  // other entries have an alpha of 0. The Windows-1252 option counts for text alone.
  SubtitleSource(const ClipSpec& clip, bool text)
      : text_(text),
        windows_1252_(text && clip.text_subtitles_windows_1252),
        box_(SubtitleBox(clip)),
        pixels_(static_cast<size_t>(box_.width) * box_.height, 1),
        palette_{0x00000000, kSubtitleArgb, 0x00000000, 0x00000000} {}

  // Encodes into `pkt` the subtitle shown from `start_ms` for `length_ms`
  // milliseconds.
  void Encode(AVCodecContext* c, int64_t start_ms, int64_t length_ms, AVPacket* pkt) {
    // The rectangle is filled in as a bitmap first and replaced if the subtitle is text. It points
    // into members and into the local line, so it is valid just for the encoding call below, and
    // nothing in it may be freed with avsubtitle_free.
    AVSubtitleRect rect{};
    // A dialogue line of the ASS script: ReadOrder, Layer, Style, Name,
    // MarginL, MarginR, MarginV, Effect, Text.
    const int k = static_cast<int>(start_ms / 1000);
    // For a start of 2000 ms k is 2 and the line reads "2,0,Default,,0,0,0,,Subtitle 2". Text
    // encoders take this form and write their own from it.
    std::string line = std::to_string(k) + ",0,Default,,0,0,0,," +
                       (windows_1252_ ? AccentedTextSubtitle(k) : TextSubtitle(k));
    rect.x = box_.x;
    rect.y = box_.y;
    rect.w = box_.width;
    rect.h = box_.height;
    rect.nb_colors = static_cast<int>(palette_.size());
    rect.data[0] = pixels_.data();
    rect.linesize[0] = box_.width;
    rect.data[1] = reinterpret_cast<uint8_t*>(palette_.data());
    rect.linesize[1] = static_cast<int>(palette_.size() * sizeof(uint32_t));
    rect.type = SUBTITLE_BITMAP;
    if (text_) {
      // Clears the bitmap fields, so that the text rectangle carries no size, pixels or palette.
      rect = AVSubtitleRect{};
      rect.type = SUBTITLE_ASS;
      rect.ass = line.data();
    }
    AVSubtitleRect* rects[1] = {&rect};
    AVSubtitle sub{};
    sub.format = text_ ? 1 : 0;  // bitmap or text
    sub.start_display_time = 0;  // relative to the packet's time
    sub.end_display_time = static_cast<uint32_t>(length_ms);
    sub.num_rects = 1;
    sub.rects = rects;
    // The subtitle's own time is in microseconds, so 2000 ms becomes 2000000. It doesn't reach the
    // packet by itself, which is why the packet's times are set at the end of this method.
    sub.pts = av_rescale_q(start_ms, kMilliseconds, AV_TIME_BASE_Q);
    // A DVD subtitle packet holds at most 64 KiB.
    Check(av_new_packet(pkt, 1 << 16), "allocating a subtitle packet");
    const int size = avcodec_encode_subtitle(c, pkt->data, pkt->size, &sub);
    // A result of 0 is no error code, yet it would mean an empty packet, and Check would let it
    // through. It is turned into AVERROR_BUG so that it throws too.
    if (size <= 0) {
      av_packet_unref(pkt);
      Check(size < 0 ? size : AVERROR_BUG, "encoding a subtitle");
    }
    av_shrink_packet(pkt, size);
    if (windows_1252_) {
      // The letters used all lie in U+00A0-U+00FF, which Windows-1252
      // keeps as single bytes of the same value.
      std::string bytes;
      for (int i = 0; i < pkt->size; ++i) {
        const uint8_t b = pkt->data[i];
        // In UTF-8 these letters take two bytes, the first being C3, and the low six bits of the
        // second complete the value: C3 A9 becomes C0 | 29 = E9, the Windows-1252 code of that
        // letter. The increment skips the second byte, and ASCII passes unchanged.
        if (b == 0xC3 && i + 1 < pkt->size) {
          bytes += static_cast<char>(0xC0 | (pkt->data[++i] & 0x3F));
        } else if (b < 0x80) {
          bytes += static_cast<char>(b);
        } else {
          throw std::runtime_error("a subtitle letter outside Windows-1252's accented ones");
        }
      }
      // The result is never longer than the packet, as each pair of bytes shrinks to one, so it
      // can be written back in place.
      std::memcpy(pkt->data, bytes.data(), bytes.size());
      av_shrink_packet(pkt, static_cast<int>(bytes.size()));
    }
    // Still in milliseconds, the encoder's time base; ToStreamTime converts them afterwards.
    // Subtitles aren't reordered, so both timestamps are equal.
    pkt->pts = pkt->dts = start_ms;
    pkt->duration = length_ms;
  }

  static constexpr AVRational kMilliseconds{1, 1000};

 private:
  bool text_ = false;
  bool windows_1252_ = false;  // text stored in Windows-1252
  Box box_;
  std::vector<uint8_t> pixels_;  // palette indices, box_.height rows of box_.width
  std::array<uint32_t, 4> palette_;
};

// ---------------------------------------------------------------------------
// Encoders

const AVCodec* FindEncoder(const std::string& name, AVMediaType type) {
  // The lookup is by encoder name and not by codec, so a clip names one implementation, such as
  // libx264, and gets that one or an error. The type test catches a name given for the wrong kind
  // of stream, such as an audio encoder for the video.
  const AVCodec* codec = avcodec_find_encoder_by_name(name.c_str());
  if (codec == nullptr) throw std::runtime_error("no encoder named \"" + name + "\"");
  if (codec->type != type) {
    throw std::runtime_error("\"" + name + "\" is not " +
                             (type == AVMEDIA_TYPE_VIDEO   ? "a video"
                              : type == AVMEDIA_TYPE_AUDIO ? "an audio"
                                                           : "a subtitle") +
                             " encoder");
  }
  return codec;
}

// AV_PIX_FMT_NONE means no preference. A format that was asked for is used or refused, never
// swapped for a similar one, so a fixture can't silently lose its point. An encoder that publishes
// no list gets the wish as it is, or yuv420p.
AVPixelFormat ChoosePixelFormat(const AVCodec* codec, AVPixelFormat wanted) {
  if (codec->pix_fmts == nullptr) return wanted == AV_PIX_FMT_NONE ? AV_PIX_FMT_YUV420P : wanted;
  if (wanted != AV_PIX_FMT_NONE) {
    for (const AVPixelFormat* p = codec->pix_fmts; *p != AV_PIX_FMT_NONE; ++p) {
      if (*p == wanted) return wanted;
    }
    const char* name = av_get_pix_fmt_name(wanted);
    throw std::runtime_error(std::string(codec->name) + " does not take pixel format " +
                             (name ? name : "?"));
  }
  // MJPEG lists the full-range yuvj420p first and refuses yuv420p unless
  // told to be lax.
  for (const AVPixelFormat* p = codec->pix_fmts; *p != AV_PIX_FMT_NONE; ++p) {
    // Whichever of the two comes first in the encoder's own list wins.
    if (*p == AV_PIX_FMT_YUV420P || *p == AV_PIX_FMT_YUVJ420P) return *p;
  }
  // For encoders that offer neither of them, such as one that takes RGB alone.
  return codec->pix_fmts[0];
}

// Settings that give accurate colours on these small pictures, reproducibly.
void TuneVideo(AVCodecContext* c, const std::string& name, AVDictionary** opts) {
  // Must run after the size and frame rate are set and before avcodec_open2, which reads these
  // settings. Settings private to an encoder go into opts, which the caller has to free.
  const double fps = av_q2d(c->framerate);
  const double pixel_rate = static_cast<double>(c->width) * c->height * fps;
  // Rounding gives 25 for 25 fps, 13 for 12.5 and 30 for 30000/1001. The minimum of 1 covers rates
  // under half a frame a second, which would round to 0.
  c->gop_size = std::max(1, static_cast<int>(std::lround(fps)));  // a key frame every second
  // Small pictures are encoded on one thread, so that their bytes do not
  // depend on the machine's core count; large ones use every core.
  c->thread_count = c->width * c->height >= 640 * 360 ? 0 : 1;
  if (name == "libx264" || name == "libx264rgb") {
    av_dict_set(opts, "preset", "veryfast", 0);
    av_dict_set(opts, "crf", "16", 0);
    // With macroblock-tree rate control (libx264 core 164) the first frame
    // of a 50 fps clip came out differently depending on what the process
    // had encoded before; without it the bytes are the same every time.
    av_dict_set(opts, "mbtree", "0", 0);
  } else if (name == "libvpx-vp9") {
    c->bit_rate = 0;  // constant quality
    av_dict_set(opts, "crf", "16", 0);
    av_dict_set(opts, "deadline", "good", 0);
    av_dict_set(opts, "cpu-used", "5", 0);
    av_dict_set(opts, "row-mt", "1", 0);
  } else if (name == "libvpx") {
    // Two bits a pixel: 320x240 at 25 fps is 1920000 pixels a second, so the ceiling is 3840000
    // bits a second.
    c->bit_rate = static_cast<int64_t>(pixel_rate * 2);  // a ceiling; quality is set by crf
    av_dict_set(opts, "crf", "8", 0);
    av_dict_set(opts, "deadline", "good", 0);
    av_dict_set(opts, "cpu-used", "5", 0);
  } else {
    // The MPEG family and MJPEG: a fixed, fine quantizer. Lossless and raw
    // encoders ignore it.
    c->flags |= AV_CODEC_FLAG_QSCALE;
    // global_quality is measured in lambda units, so quantizer 2 has to be multiplied by
    // FF_QP2LAMBDA. The flag makes the encoder use it in place of a bit rate.
    c->global_quality = FF_QP2LAMBDA * 2;
  }
}

// Labels the stream without touching a sample; the values come from PictureSource, which has to
// choose its matrix by the same rule. RGB formats return early, having no matrix or limited range
// to declare.
void TagColours(AVCodecContext* c, const ClipSpec& clip) {
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(c->pix_fmt);
  if (desc == nullptr || (desc->flags & AV_PIX_FMT_FLAG_RGB)) return;
  const bool full = FullRange(clip, c->pix_fmt);
  // A yuvj format says full range by itself, whatever the tags.
  c->color_range = full ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
  // An untagged clip leaves matrix, primaries and transfer unspecified, and the range as well
  // unless it is full. The samples are still made with the clip's matrix, so a reader has to guess
  // it.
  if (!clip.colours_tagged) {
    if (!full) c->color_range = AVCOL_RANGE_UNSPECIFIED;
    return;
  }
  // Anything other than BT.709 is labelled SMPTE 170M, which uses the BT.601 matrix that
  // PictureSource falls back to.
  const bool bt709 = clip.colour_matrix == AVCOL_SPC_BT709;
  c->colorspace = bt709 ? AVCOL_SPC_BT709 : AVCOL_SPC_SMPTE170M;
  c->color_primaries = bt709 ? AVCOL_PRI_BT709 : AVCOL_PRI_SMPTE170M;
  c->color_trc = bt709 ? AVCOL_TRC_BT709 : AVCOL_TRC_SMPTE170M;
}

// The state of one output stream while a clip is written. Progress is counted from next up to
// total in units of ctx->time_base, which is what lets WriteClip compare streams of different
// kinds. Reaching total isn't the end for audio and video: done is set after the encoder has been
// flushed.
struct Encoder {
  AVMediaType type = AVMEDIA_TYPE_UNKNOWN;
  // Owned by the muxer's context, unlike ctx and frame, which belong to this struct.
  AVStream* stream = nullptr;
  CodecContextPtr ctx;
  FramePtr frame;
  // Next frame number (video), sample number (audio) or subtitle start in
  // milliseconds, in ctx->time_base.
  int64_t next = 0;
  int64_t total = 0;            // frames or samples to make; subtitles: the clip's length
  int64_t last_until = 0;       // text subtitles: the last one ends here (ms); 0: as the others
  int frame_samples = 0;        // audio: samples per frame
  bool pad_last_frame = false;  // audio: the encoder takes no short last frame
  bool done = false;
  int64_t start_us = 0;  // added to every timestamp written (ClipSpec::start_seconds)
};

// The packet's timestamps, in the encoder's time base, moved to the stream's
// and by the clip's start time.
void ToStreamTime(const Encoder& e, AVPacket* pkt) {
  // The stream's time base is read at each call because the muxer may replace it when it writes
  // the header. The shift is converted to the same units: with a start of 1.4 s and a time base of
  // 1/90000 it is 126000.
  av_packet_rescale_ts(pkt, e.ctx->time_base, e.stream->time_base);
  const int64_t shift = av_rescale_q(e.start_us, AV_TIME_BASE_Q, e.stream->time_base);
  // A missing timestamp is a special value, and adding the shift would turn it into an ordinary,
  // wrong one.
  if (pkt->pts != AV_NOPTS_VALUE) pkt->pts += shift;
  if (pkt->dts != AV_NOPTS_VALUE) pkt->dts += shift;
}

// The query answers 0 for a definite no and a negative number when the muxer can't tell. Just the
// definite no is refused here; a doubtful pairing goes on and may still fail when the header is
// written.
void CheckMuxerTakes(const AVOutputFormat* format, const AVCodec* codec) {
  if (avformat_query_codec(format, codec->id, FF_COMPLIANCE_NORMAL) == 0) {
    throw std::runtime_error(std::string("the ") + format->name + " format does not take " +
                             codec->name);
  }
}

AVStream* NewStream(AVFormatContext* oc) {
  return CheckAlloc(avformat_new_stream(oc, nullptr), "adding a stream");
}

// Sets up everything the video stream needs before the header is written. The order counts: the
// codec context has to be complete before it is opened, and the stream's parameters are copied
// afterwards, because opening may produce header data that the muxer needs.
void OpenVideo(Encoder& e, AVFormatContext* oc, const ClipSpec& clip) {
  const AVCodec* codec = FindEncoder(clip.video_codec, AVMEDIA_TYPE_VIDEO);
  CheckMuxerTakes(oc->oformat, codec);
  if (clip.width <= 0 || clip.height <= 0) throw std::runtime_error("bad picture size");
  if (clip.frame_rate.num <= 0 || clip.frame_rate.den <= 0) {
    throw std::runtime_error("bad frame rate");
  }
  e.type = AVMEDIA_TYPE_VIDEO;
  e.stream = NewStream(oc);
  e.ctx.reset(CheckAlloc(avcodec_alloc_context3(codec), "allocating the video encoder"));
  AVCodecContext* c = e.ctx.get();
  c->width = clip.width;
  c->height = clip.height;
  c->pix_fmt = ChoosePixelFormat(codec, clip.pix_fmt);
  c->framerate = clip.frame_rate;
  // One tick is one frame, so the frame number serves directly as the timestamp: at 25 fps, frame
  // 50 is at 2 s.
  c->time_base = av_inv_q(clip.frame_rate);
  c->sample_aspect_ratio = clip.sample_aspect_ratio;
  // Leaves out library version strings and similar details that would make the bytes differ
  // between installations.
  c->flags |= AV_CODEC_FLAG_BITEXACT;
  // A woven clip is coded as interlaced, top field first, unless it is meant to hide that.
  // EncodeNext reads the same codec flag to mark each frame.
  if (clip.woven && !clip.woven_unflagged) {
    c->flags |= AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME;
    c->field_order = AV_FIELD_TT;
  }
  // Formats such as MP4 and Matroska keep the codec's headers once, in the file's own header. The
  // encoder has to know this before it is opened, or it would put them into the packets.
  if (oc->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  TagColours(c, clip);
  if (clip.interlaced) {
    c->flags |= AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME;
    c->field_order = AV_FIELD_TT;
  }
  AVDictionary* opts = nullptr;
  TuneVideo(c, clip.video_codec, &opts);
  const int ret = avcodec_open2(c, codec, &opts);
  // After opening, the dictionary holds the options the encoder didn't recognise. It gets its
  // owner before the result is checked, so it is freed when opening fails as well.
  const DictionaryPtr unused_opts(opts);
  Check(ret, "opening the " + clip.video_codec + " encoder at " + std::to_string(clip.width) + "x" +
                 std::to_string(clip.height) + " " + av_get_pix_fmt_name(c->pix_fmt));
  Check(avcodec_parameters_from_context(e.stream->codecpar, c), "copying the video parameters");
  // Just a wish; the muxer may pick another time base when it writes the header.
  e.stream->time_base = c->time_base;
  e.stream->avg_frame_rate = clip.frame_rate;
  e.stream->sample_aspect_ratio = c->sample_aspect_ratio;
  // Rounds to the nearest whole frame: 1 s at 12.5 fps gives 12.5 and so 13 frames.
  e.total = std::llround(clip.seconds * av_q2d(clip.frame_rate));
  // The rotation is stored as a display matrix of nine integers beside the stream, and the coded
  // pictures stay upright. A full turn counts as no rotation and adds no matrix.
  if (clip.rotation % 360 != 0) {
    auto* matrix = reinterpret_cast<int32_t*>(CheckAlloc(
        av_stream_new_side_data(e.stream, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(int32_t)),
        "adding the display matrix"));
    av_display_rotation_set(matrix, clip.rotation);
  }

  // One frame is reused for all pictures. EncodeNext makes it writable each time, in case the
  // encoder still holds the previous one.
  e.frame.reset(CheckAlloc(av_frame_alloc(), "allocating a picture"));
  e.frame->format = c->pix_fmt;
  e.frame->width = c->width;
  e.frame->height = c->height;
  Check(av_frame_get_buffer(e.frame.get(), 0), "allocating a picture");
}

// Does for sound what OpenVideo does for pictures. For a clip with several tracks, the spec passed
// in is the track's own copy. The audio uses the encoder's first sample format, and ToneSource
// converts to it.
void OpenAudio(Encoder& e, AVFormatContext* oc, const ClipSpec& clip) {
  const AVCodec* codec = FindEncoder(clip.audio_codec, AVMEDIA_TYPE_AUDIO);
  CheckMuxerTakes(oc->oformat, codec);
  if (clip.sample_rate <= 0 || clip.channels <= 0) {
    throw std::runtime_error("bad sample rate or channel count");
  }
  // A null list means that the encoder names no limits. The loop runs to the end even after a
  // match, since it also collects the rates for the error message.
  if (codec->supported_samplerates != nullptr) {
    std::string rates;
    bool found = false;
    for (const int* r = codec->supported_samplerates; *r != 0; ++r) {
      found = found || *r == clip.sample_rate;
      rates += (rates.empty() ? "" : " ") + std::to_string(*r);
    }
    if (!found) {
      throw std::runtime_error(clip.audio_codec + " does not take " +
                               std::to_string(clip.sample_rate) + " Hz (it takes " + rates + ")");
    }
  }
  e.type = AVMEDIA_TYPE_AUDIO;
  e.stream = NewStream(oc);
  e.ctx.reset(CheckAlloc(avcodec_alloc_context3(codec), "allocating the audio encoder"));
  AVCodecContext* c = e.ctx.get();
  c->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
  c->sample_rate = clip.sample_rate;
  // An explicit mask must have as many speakers as the clip has channels: a six-channel mask with
  // two channels is refused. Without a mask the library's usual layout for the count is used.
  if (clip.channel_mask) {
    Check(av_channel_layout_from_mask(&c->ch_layout, clip.channel_mask), "setting the layout");
    if (c->ch_layout.nb_channels != clip.channels)
      throw std::runtime_error("the channel layout does not have the clip's channel count");
  } else {
    av_channel_layout_default(&c->ch_layout, clip.channels);
  }
  // One tick is one sample, so sample numbers are timestamps.
  c->time_base = {1, clip.sample_rate};
  c->bit_rate = 64000LL * clip.channels;  // generous; lossless and PCM encoders ignore it
  c->flags |= AV_CODEC_FLAG_BITEXACT;
  c->thread_count = 1;
  if (oc->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  Check(avcodec_open2(c, codec, nullptr), "opening the " + clip.audio_codec + " encoder at " +
                                              std::to_string(clip.sample_rate) + " Hz, " +
                                              std::to_string(clip.channels) + " channels");
  Check(avcodec_parameters_from_context(e.stream->codecpar, c), "copying the audio parameters");
  e.stream->time_base = c->time_base;
  e.total = std::llround(clip.seconds * clip.sample_rate);
  // Written as a negated test so that a NaN is refused too. A delay equal to the clip's length is
  // refused because no sound would be left.
  if (!(clip.audio_delay_seconds >= 0 && clip.audio_delay_seconds < clip.seconds)) {
    throw std::runtime_error("the audio must start within the clip");
  }
  // Counting starts at the delay while total stays at the clip's end, so the track loses its
  // beginning and isn't moved: with 0.5 s at 44100 Hz the first timestamp is 22050.
  e.next = std::llround(clip.audio_delay_seconds * clip.sample_rate);
  // frame_size is known only once the encoder is open. Encoders with a fixed size must get exactly
  // that many samples a frame; for the others 1024 is a free choice.
  const bool variable = (codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) != 0;
  e.frame_samples = (variable || c->frame_size <= 0) ? 1024 : c->frame_size;
  // A fixed-size encoder without this capability refuses a short last frame, so EncodeNext has to
  // fill it up.
  e.pad_last_frame = !variable && !(codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME);

  e.frame.reset(CheckAlloc(av_frame_alloc(), "allocating a sound frame"));
  e.frame->format = c->sample_fmt;
  e.frame->sample_rate = c->sample_rate;
  e.frame->nb_samples = e.frame_samples;
  // The buffer is allocated by layout, format and sample count, so all three must be set before
  // the next call.
  Check(av_channel_layout_copy(&e.frame->ch_layout, &c->ch_layout), "copying the channel layout");
  Check(av_frame_get_buffer(e.frame.get(), 0), "allocating a sound frame");
}

// The script header that text subtitle encoders start from: one default style.
constexpr const char* kAssHeader =
    "[Script Info]\r\n"
    "ScriptType: v4.00+\r\n"
    "PlayResX: 384\r\n"
    "PlayResY: 288\r\n"
    "\r\n"
    "[V4+ Styles]\r\n"
    "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, "
    "BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, "
    "BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, Encoding\r\n"
    "Style: Default,Arial,16,&Hffffff,&Hffffff,&H0,&H0,0,0,0,0,100,100,0,0,1,1,0,2,10,10,10,0\r\n"
    "\r\n"
    "[Events]\r\n"
    "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\r\n";

// Everything other than dvdsub is treated as text, so callers check the encoder name first. Both
// kinds need the picture size, and both count time in milliseconds.
void OpenSubtitles(Encoder& e, AVFormatContext* oc, const ClipSpec& clip,
                   const std::string& encoder) {
  const AVCodec* codec = FindEncoder(encoder, AVMEDIA_TYPE_SUBTITLE);
  const bool text = encoder != "dvdsub";
  CheckMuxerTakes(oc->oformat, codec);
  if (clip.width <= 0 || clip.height <= 0) throw std::runtime_error("bad picture size");
  e.type = AVMEDIA_TYPE_SUBTITLE;
  e.stream = NewStream(oc);
  e.ctx.reset(CheckAlloc(avcodec_alloc_context3(codec), "allocating the subtitle encoder"));
  AVCodecContext* c = e.ctx.get();
  // The subtitles are drawn on a picture of this size.
  c->width = clip.width;
  c->height = clip.height;
  c->time_base = SubtitleSource::kMilliseconds;
  c->flags |= AV_CODEC_FLAG_BITEXACT;
  if (text) {
    const size_t size = std::strlen(kAssHeader);
    // Text encoders read the script header while they open, so it has to be in place by then. It
    // comes from av_mallocz because the codec context owns it and frees it with the library's
    // function. The extra byte leaves a terminating zero that the size doesn't count.
    c->subtitle_header =
        static_cast<uint8_t*>(CheckAlloc(av_mallocz(size + 1), "allocating the subtitle header"));
    std::memcpy(c->subtitle_header, kAssHeader, size);
    c->subtitle_header_size = static_cast<int>(size);
  }
  Check(avcodec_open2(c, codec, nullptr), "opening the " + encoder + " encoder");
  Check(avcodec_parameters_from_context(e.stream->codecpar, c), "copying the subtitle parameters");
  e.stream->time_base = c->time_base;
  e.total = std::llround(clip.seconds * 1000);
  // Left at 0 this does nothing; otherwise WriteNextSubtitle stretches or shortens the last
  // subtitle to end at this time.
  if (text) e.last_until = std::llround(clip.last_text_subtitle_until * 1000);
}

// Writes every packet the encoder has ready.
void Drain(Encoder& e, AVFormatContext* oc, AVPacket* pkt) {
  // Has to run after every frame sent. An encoder may hold frames back for several calls and then
  // give more than one packet at once, so the loop goes on until there is nothing left.
  for (;;) {
    const int ret = avcodec_receive_packet(e.ctx.get(), pkt);
    // Neither is a failure: the first asks for more input, the second follows once a flushed
    // encoder is empty.
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return;
    Check(ret, std::string("encoding ") + e.ctx->codec->name);
    // In the encoder's time base 1 is one frame, so this must come before ToStreamTime rescales
    // the packet.
    if (pkt->duration == 0 && e.type == AVMEDIA_TYPE_VIDEO) pkt->duration = 1;
    ToStreamTime(e, pkt);
    pkt->stream_index = e.stream->index;
    // Takes over the packet's data and leaves it blank, so the same packet can receive the next
    // one.
    Check(av_interleaved_write_frame(oc, pkt), "writing a packet");
  }
}

// Encodes the next frame of `e`, or flushes it once everything is sent.
void EncodeNext(Encoder& e, AVFormatContext* oc, AVPacket* pkt, PictureSource* pictures,
                ToneSource* tone) {
  AVCodecContext* c = e.ctx.get();
  // A null frame tells the encoder that no more will come, and Drain then collects what it still
  // held. This may be done once, so the stream is marked done and not visited again.
  if (e.next >= e.total) {
    Check(avcodec_send_frame(c, nullptr), "flushing the encoder");
    Drain(e, oc, pkt);
    e.done = true;
    return;
  }
  AVFrame* f = e.frame.get();
  // The encoder may still refer to the buffers of the last frame. Drawing into them directly would
  // change a picture it hasn't coded yet.
  Check(av_frame_make_writable(f), "making a frame writable");
  if (e.type == AVMEDIA_TYPE_VIDEO) {
    f->pts = e.next;
    // Follows the flag set by OpenVideo; for woven clips PictureSource::Fill sets both fields
    // again.
    f->interlaced_frame = (c->flags & AV_CODEC_FLAG_INTERLACED_DCT) ? 1 : 0;
    f->top_field_first = f->interlaced_frame;
    // The frame number times the time base is the time in seconds: 50 * 1/25 = 2.0.
    pictures->Fill(f, static_cast<double>(e.next) * av_q2d(c->time_base));
    e.next += 1;
  } else {
    // A last frame that the encoder needs whole carries on with the tone.
    const int64_t left = e.total - e.next;
    // For 1 s at 44100 Hz in frames of 1024, 43 full frames cover 44032 samples and 68 are left.
    // An encoder that takes a short frame gets 68; one that doesn't gets 1024 and the track runs
    // on to 45056. Either way next reaches total and the flush follows.
    f->nb_samples = e.pad_last_frame ? e.frame_samples
                                     : static_cast<int>(std::min<int64_t>(left, e.frame_samples));
    f->pts = e.next;
    tone->Fill(f, e.next);
    e.next += f->nb_samples;
  }
  Check(avcodec_send_frame(c, f), std::string("encoding ") + c->codec->name);
  Drain(e, oc, pkt);
}

// Writes the next subtitle of `e`, or marks it done after the last.
void WriteNextSubtitle(Encoder& e, AVFormatContext* oc, AVPacket* pkt, SubtitleSource& source) {
  // A subtitle starts at every whole second of the clip: 0, 1000 and 2000 ms in a clip of 3 s.
  // Each call to the encoder yields its packet at once, so there is nothing to flush at the end.
  if (e.next >= e.total) {
    e.done = true;
    return;
  }
  const auto shown = static_cast<int64_t>(std::lround(kSubtitleSeconds * 1000));
  // A subtitle that would outlast the clip is cut at its end.
  int64_t length = std::min(shown, e.total - e.next);
  // The last subtitle is the one with no further start before the clip's end: with a total of 3000
  // that is the one at 2000. Its length is then set by last_until alone, so with 10000 it lasts
  // 8000 ms, well beyond the clip.
  if (e.last_until > 0 && e.next + 1000 >= e.total) length = e.last_until - e.next;
  source.Encode(e.ctx.get(), e.next, length, pkt);
  ToStreamTime(e, pkt);
  pkt->stream_index = e.stream->index;
  Check(av_interleaved_write_frame(oc, pkt), "writing a subtitle packet");
  e.next += 1000;
}

// Sets `*created` once the file at `path` has been opened for writing.
void TagStream(AVStream* stream, const ClipSpec::Track& t) {
  // Empty texts add no tag, and a track that isn't the default leaves the disposition as it was.
  if (!t.language.empty()) av_dict_set(&stream->metadata, "language", t.language.c_str(), 0);
  if (!t.title.empty()) av_dict_set(&stream->metadata, "title", t.title.c_str(), 0);
  if (t.is_default) stream->disposition |= AV_DISPOSITION_DEFAULT;
}

// Splits the clip into equal chapters. Each bound is computed from the whole length, so one
// chapter's end equals the next one's start and rounding doesn't add up: two chapters in 3 s are 0
// to 1500 and 1500 to 3000 ms. A count of 0 adds none.
void AddChapters(AVFormatContext* oc, const ClipSpec& clip) {
  const int64_t length_ms = std::llround(clip.seconds * 1000);
  for (int k = 0; k < clip.chapters; ++k) {
    // Allocated with the library's function because the format context frees its chapters itself.
    auto* chapter =
        CheckAlloc(static_cast<AVChapter*>(av_mallocz(sizeof(AVChapter))), "allocating a chapter");
    chapter->id = k + 1;
    chapter->time_base = AVRational{1, 1000};
    chapter->start = length_ms * k / clip.chapters;
    chapter->end = length_ms * (k + 1) / clip.chapters;
    av_dict_set(&chapter->metadata, "title", ("Chapter " + std::to_string(k + 1)).c_str(), 0);
    // The array function counts in int while the context's field is unsigned, so the count goes
    // through a copy. When it fails, the array is unchanged and the chapter has no owner yet, so
    // it is freed by hand along with its title.
    int count = static_cast<int>(oc->nb_chapters);
    if (av_dynarray_add_nofree(&oc->chapters, &count, chapter) < 0) {
      av_dict_free(&chapter->metadata);
      av_free(chapter);
      throw std::runtime_error("adding a chapter: out of memory");
    }
    oc->nb_chapters = static_cast<unsigned>(count);
  }
}

// Sets `*created` once the output has been opened for writing. Until then a failure must leave the
// path alone, as a file already there is not this function's to delete. All tags, chapters and
// streams have to be in place before the header is written.
void WriteClip(const std::string& path, const ClipSpec& clip, bool* created) {
  if (clip.video_codec.empty() && clip.audio_codec.empty()) {
    throw std::runtime_error("a clip needs a video or an audio encoder");
  }
  // The negated comparison also refuses a NaN.
  if (!(clip.seconds > 0)) throw std::runtime_error("a clip must last more than 0 seconds");
  if (clip.rotation % 90 != 0) throw std::runtime_error("bad rotation");
  if (!(clip.start_seconds >= 0)) throw std::runtime_error("bad start time");
  const char* format_name = clip.format.empty() ? nullptr : clip.format.c_str();
  // Looked up first so that a wrong name gets a plain message. With no name at all the muxer is
  // chosen by the path's extension.
  if (format_name != nullptr && av_guess_format(format_name, nullptr, nullptr) == nullptr) {
    throw std::runtime_error("no muxer named \"" + clip.format + "\"");
  }
  OutputFile out;
  AVFormatContext* raw = nullptr;
  Check(avformat_alloc_output_context2(&raw, nullptr, format_name, path.c_str()),
        "choosing a muxer for " + path);
  out.ctx.reset(raw);
  AVFormatContext* oc = out.ctx.get();
  // Keeps version strings and other changing values out of the container, so equal specs can give
  // equal bytes.
  oc->flags |= AVFMT_FLAG_BITEXACT;

  // The streams in file order: the video, the audio tracks, the subtitles.
  std::vector<Encoder> encoders;
  std::unique_ptr<PictureSource> pictures;
  // A deque and not a vector: each ToneSource holds a reference to its element, and adding another
  // track must not move the earlier ones.
  std::deque<ClipSpec> track_clips;                // the audio tracks' settings, for their tones
  // Runs parallel to encoders, like subtitles below. Each branch that adds an encoder must add one
  // entry to both, even an empty one, or later indices point to the wrong source.
  std::vector<std::unique_ptr<ToneSource>> tones;  // for each encoder, null if not audio
  std::vector<std::unique_ptr<SubtitleSource>>
      subtitles;  // for each encoder, null if not subtitles
  if (!clip.video_codec.empty()) {
    OpenVideo(encoders.emplace_back(), oc, clip);
    pictures = std::make_unique<PictureSource>(clip, encoders.back().ctx->pix_fmt);
    tones.emplace_back();
    subtitles.emplace_back();
  }
  // An explicit track list replaces the count in audio_tracks. Without a list, that many tracks
  // are made with the clip's own settings.
  if (!clip.audio_codec.empty() || !clip.audio_track_list.empty()) {
    std::vector<ClipSpec::Track> tracks = clip.audio_track_list;
    if (tracks.empty()) {
      if (clip.audio_tracks < 1) throw std::runtime_error("bad audio track count");
      tracks.resize(static_cast<size_t>(clip.audio_tracks));
    }
    for (size_t k = 0; k < tracks.size(); ++k) {
      // Each tone reads its track's settings while the clip is written.
      ClipSpec& track_clip = track_clips.emplace_back(clip);
      const ClipSpec::Track& t = tracks[k];
      // A field left empty or at 0 in the track keeps the clip's value.
      if (!t.codec.empty()) track_clip.audio_codec = t.codec;
      if (t.channels > 0) track_clip.channels = t.channels;
      if (t.sample_rate > 0) track_clip.sample_rate = t.sample_rate;
      OpenAudio(encoders.emplace_back(), oc, track_clip);
      TagStream(encoders.back().stream, t);
      // Each track sounds at a multiple of the clip's tone, so tracks can be told apart by pitch:
      // with 440 Hz the second plays 880.
      tones.push_back(std::make_unique<ToneSource>(
          track_clip, clip.tone_hz * static_cast<double>(k + 1), encoders.back().ctx.get()));
      subtitles.emplace_back();
    }
  }
  if (clip.bitmap_subtitles) {
    OpenSubtitles(encoders.emplace_back(), oc, clip, "dvdsub");
    subtitles.push_back(std::make_unique<SubtitleSource>(clip, false));
    tones.emplace_back();
  }
  if (!clip.text_subtitle_codec.empty()) {
    // OpenSubtitles takes any name but dvdsub for a text encoder, so unsuitable ones are stopped
    // here.
    if (clip.text_subtitle_codec != "subrip" && clip.text_subtitle_codec != "ass") {
      throw std::runtime_error("\"" + clip.text_subtitle_codec +
                               "\" is not a text subtitle encoder");
    }
    OpenSubtitles(encoders.emplace_back(), oc, clip, clip.text_subtitle_codec);
    subtitles.push_back(std::make_unique<SubtitleSource>(clip, true));
    tones.emplace_back();
  }
  for (const ClipSpec::Track& t : clip.text_subtitle_tracks) {
    if (t.codec != "subrip" && t.codec != "ass") {
      throw std::runtime_error("\"" + t.codec + "\" is not a text subtitle encoder");
    }
    OpenSubtitles(encoders.emplace_back(), oc, clip, t.codec);
    TagStream(encoders.back().stream, t);
    subtitles.push_back(std::make_unique<SubtitleSource>(clip, true));
    tones.emplace_back();
  }
  for (const auto& [key, value] : clip.tags)
    av_dict_set(&oc->metadata, key.c_str(), value.c_str(), 0);
  AddChapters(oc, clip);
  // Set on all streams alike, in microseconds, so the whole clip moves and the streams stay in
  // step.
  for (Encoder& e : encoders) e.start_us = std::llround(clip.start_seconds * AV_TIME_BASE);

  // Indices follow file order: the video, the audio tracks, bitmap subtitles, then text subtitles.
  // This runs after TagStream, so a title or language given here wins.
  for (const StreamTags& tags : clip.stream_tags) {
    if (tags.stream < 0 || tags.stream >= static_cast<int>(oc->nb_streams))
      throw std::runtime_error("no stream " + std::to_string(tags.stream) + " to tag");
    AVStream* st = oc->streams[tags.stream];
    if (!tags.language.empty()) av_dict_set(&st->metadata, "language", tags.language.c_str(), 0);
    if (!tags.title.empty()) av_dict_set(&st->metadata, "title", tags.title.c_str(), 0);
    // Assigns the whole disposition, so it can also clear a default mark set earlier.
    st->disposition = tags.is_default ? AV_DISPOSITION_DEFAULT : 0;
  }

  if (!(oc->oformat->flags & AVFMT_NOFILE)) {
    Check(avio_open(&oc->pb, path.c_str(), AVIO_FLAG_WRITE), "creating " + path);
    *created = true;
  }
  // From here on the streams' time bases are final, since the muxer may have changed them.
  Check(avformat_write_header(oc, nullptr),
        "writing the " + std::string(oc->oformat->name) + " header of " + path);

  PacketPtr pkt(CheckAlloc(av_packet_alloc(), "allocating a packet"));
  for (;;) {
    // Feed whichever stream is furthest behind (the first of them on a tie),
    // so the muxer interleaves evenly.
    size_t next = encoders.size();
    for (size_t i = 0; i < encoders.size(); ++i) {
      const Encoder& e = encoders[i];
      if (e.done) continue;
      // The positions are in different units, so the library compares them as times: video frame
      // 25 at 25 fps is 1 s, audio sample 44032 at 44100 Hz is just under it, so the audio goes
      // first. A `next` equal to the size means that none has been picked yet.
      if (next == encoders.size() || av_compare_ts(e.next, e.ctx->time_base, encoders[next].next,
                                                   encoders[next].ctx->time_base) < 0) {
        next = i;
      }
    }
    if (next == encoders.size()) break;
    Encoder& e = encoders[next];
    if (e.type == AVMEDIA_TYPE_SUBTITLE) {
      WriteNextSubtitle(e, oc, pkt.get(), *subtitles[next]);
    } else {
      // One of the two sources may be null, but EncodeNext uses just the one that fits the
      // stream's type.
      EncodeNext(e, oc, pkt.get(), pictures.get(), tones[next].get());
    }
  }
  // Also writes out the packets the interleaver still holds back.
  Check(av_write_trailer(oc), "finishing " + path);
  // Closed here and not left to OutputFile, whose destructor ignores the result: a full disk may
  // show up only when the last bytes are flushed.
  if (oc->pb != nullptr && !(oc->oformat->flags & AVFMT_NOFILE)) {
    Check(avio_closep(&oc->pb), "closing " + path);
  }
}

// ---------------------------------------------------------------------------
// Reading

InputContextPtr OpenInput(const std::string& path) {
  // When opening fails the library frees the context itself, so the owner is created after the
  // check. Reading some packets ahead fills in what the header doesn't tell, which matters for
  // formats such as MPEG-TS; those packets are still delivered by later reads.
  AVFormatContext* raw = nullptr;
  Check(avformat_open_input(&raw, path.c_str(), nullptr, nullptr), "opening " + path);
  InputContextPtr in(raw);
  Check(avformat_find_stream_info(in.get(), nullptr), "reading the streams of " + path);
  return in;
}

// The index of the stream of `type` to decode: the best one when `ordinal`
// is negative, else the ordinal-th (0-based) of that type in file order.
// Stores its decoder in `*codec`.
int FindStream(AVFormatContext* in, AVMediaType type, int ordinal, const AVCodec** codec,
               const std::string& path) {
  const std::string kind = av_get_media_type_string(type);
  if (ordinal < 0) {
    return Check(av_find_best_stream(in, type, -1, -1, codec, 0),
                 "finding the " + kind + " stream of " + path);
  }
  int seen = 0;
  for (unsigned i = 0; i < in->nb_streams; ++i) {
    const AVCodecParameters* par = in->streams[i]->codecpar;
    // The counter rises only for streams of the right type, since the first condition cuts the
    // second off. In a file with one video and two audio streams, audio ordinal 1 skips index 1
    // and returns 2.
    if (par->codec_type != type || seen++ != ordinal) continue;
    *codec = avcodec_find_decoder(par->codec_id);
    if (*codec == nullptr) {
      throw std::runtime_error(std::string("no decoder for ") + avcodec_get_name(par->codec_id));
    }
    return static_cast<int>(i);
  }
  throw std::runtime_error(path + " has no " + kind + " stream " + std::to_string(ordinal));
}

// Returns a decoder that is ready for packets. The stream's parameters must be copied before
// opening, since they carry the codec's header data, and the time base tells the decoder what
// units the packets' times are in.
CodecContextPtr OpenDecoder(const AVCodec* codec, const AVStream* st) {
  CodecContextPtr ctx(CheckAlloc(avcodec_alloc_context3(codec), "allocating a decoder"));
  Check(avcodec_parameters_to_context(ctx.get(), st->codecpar), "copying the stream parameters");
  ctx->pkt_timebase = st->time_base;
  Check(avcodec_open2(ctx.get(), codec, nullptr),
        std::string("opening the ") + codec->name + " decoder");
  return ctx;
}

// Decodes a stream of `type` (see FindStream), handing each frame to `take`
// until it returns false.
void DecodeStream(const std::string& path, AVMediaType type, int ordinal,
                  const std::function<bool(AVFrame*)>& take) {
  InputContextPtr in = OpenInput(path);
  const AVCodec* codec = nullptr;
  const int index = FindStream(in.get(), type, ordinal, &codec, path);
  CodecContextPtr ctx = OpenDecoder(codec, in->streams[index]);

  PacketPtr pkt(CheckAlloc(av_packet_alloc(), "allocating a packet"));
  FramePtr frame(CheckAlloc(av_frame_alloc(), "allocating a frame"));
  // Returns false once `take` has had enough.
  auto receive = [&]() {
    for (;;) {
      const int ret = avcodec_receive_frame(ctx.get(), frame.get());
      // The decoder has used up what it was given, or is empty after a flush; either way the
      // caller may go on.
      if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return true;
      if (ret == AVERROR_INVALIDDATA) continue;  // a damaged frame of a broken file
      Check(ret, "decoding " + path);
      // The callback may move the data out of the frame, as DecodeVideo does. Clearing the frame
      // afterwards is harmless then, and releases the data otherwise.
      const bool more = take(frame.get());
      av_frame_unref(frame.get());
      if (!more) return false;
    }
  };
  for (;;) {
    const int ret = av_read_frame(in.get(), pkt.get());
    if (ret == AVERROR_EOF) break;
    Check(ret, "reading " + path);
    if (pkt->stream_index == index) {
      // Since every packet is followed by receiving all its frames, the decoder has room for the
      // next one. It keeps its own reference to the data, so the packet can be released before any
      // error is raised.
      const int sent = avcodec_send_packet(ctx.get(), pkt.get());
      av_packet_unref(pkt.get());
      // A packet the decoder rejects as damaged is skipped, so decoding carries on behind the
      // damage.
      if (sent != AVERROR_INVALIDDATA) Check(sent, "decoding " + path);
      if (!receive()) return;
    } else {
      av_packet_unref(pkt.get());
    }
  }
  // Decoders hold frames back to put them in display order, and the last ones come out only after
  // this empty packet.
  Check(avcodec_send_packet(ctx.get(), nullptr), "flushing the decoder");
  receive();
}

// ---------------------------------------------------------------------------
// Fixtures

struct FixtureEntry {
  // FixturePath decides how a file is made by testing the later fields in turn: make, then text,
  // then keep below 1. If none of them is set, clip is encoded.
  Fixture id;
  const char* name;
  const char* file;  // without the generator's tag
  // Also what FixtureSpec returns, so for a fixture that is cut or assembled it serves as the
  // description of its content.
  ClipSpec clip;
  // For a truncated fixture: the fixture it is cut from, and how much is kept.
  Fixture source = Fixture::kH264AacMp4;
  // A fraction of the source file's bytes, not of its duration.
  double keep = 1.0;
  const char* text = nullptr;  // for a file that is not media: all of its contents
  // For a fixture made from others: writes it to the path given.
  void (*make)(const std::string& path) = nullptr;
};

// Declared ahead because the table stores their addresses, while their definitions need
// FixturePath and Remux.
void MakeAudioFormatChange(const std::string& path);
void MakeDamagedVideo(const std::string& path);
void MakeRotated(const std::string& path);

constexpr const char* kNotMediaText =
    "This file is not a video, though its name says so.\n"
    "It holds a few lines of plain text, for a player to refuse.\n"
    "Nothing here is a header, a frame or a sample.\n";

// Everything else keeps ClipSpec's defaults. An empty encoder name leaves that stream out.
ClipSpec Clip(const char* format, const char* video, const char* audio) {
  ClipSpec s;
  s.format = format;
  s.video_codec = video;
  s.audio_codec = audio;
  return s;
}

// Most specs start as a copy of another and change just the property their fixture is about, so
// editing an early one, such as h264_aac, also alters every copy made from it.
std::vector<FixtureEntry> MakeFixtureTable() {
  ClipSpec h264_aac = Clip("mp4", "libx264", "aac");
  ClipSpec vp9_opus = Clip("webm", "libvpx-vp9", "libopus");
  // The Opus encoder takes just a few rates, and 48000 is one of them.
  vp9_opus.sample_rate = 48000;
  ClipSpec odd = Clip("matroska", "ffv1", "flac");
  // Odd on both sides, so halved chroma planes have to round up, to 161x121, and the quadrants
  // can't be equal in size.
  odd.width = 321;
  odd.height = 241;
  ClipSpec fps50 = h264_aac, fps12_5 = h264_aac;
  fps50.frame_rate = {50, 1};
  // Kept as the fraction 25/2, which is exactly 12.5 frames a second.
  fps12_5.frame_rate = {25, 2};
  const ClipSpec mpeg2_mp2 = Clip("mpegts", "mpeg2video", "mp2");
  ClipSpec two_audio = Clip("matroska", "libx264", "aac");
  two_audio.audio_tracks = 2;
  ClipSpec dvd_sub = Clip("matroska", "libx264", "aac");
  dvd_sub.width = 320;
  dvd_sub.height = 240;
  dvd_sub.seconds = 3.0;
  dvd_sub.bitmap_subtitles = true;
  ClipSpec flv1_mp3 = Clip("flv", "flv", "libmp3lame");
  flv1_mp3.frame_rate = {30000, 1001};
  ClipSpec interlaced = mpeg2_mp2;
  interlaced.width = 720;
  interlaced.height = 576;
  interlaced.seconds = 1.0;
  // Pixels this wide turn 720 columns into 768, so the picture shows as 768x576, a 4:3 shape.
  interlaced.sample_aspect_ratio = {16, 15};
  interlaced.interlaced = true;
  ClipSpec ts_start = mpeg2_mp2;
  ts_start.start_seconds = 1.4;
  ClipSpec rotated = h264_aac;
  rotated.rotation = 90;
  ClipSpec high10 = Clip("matroska", "libx264", "aac");
  high10.pix_fmt = AV_PIX_FMT_YUV420P10LE;
  ClipSpec late_audio = h264_aac;
  late_audio.audio_delay_seconds = 0.5;
  ClipSpec subrip = Clip("matroska", "libx264", "aac");
  subrip.text_subtitle_codec = "subrip";
  ClipSpec hd = h264_aac;
  hd.width = 1280;
  hd.height = 720;
  hd.seconds = 1.0;
  ClipSpec wide_pixels = Clip("mpegts", "mpeg2video", "mp2");
  wide_pixels.width = 352;
  wide_pixels.height = 288;
  // 352 * 16 / 11 = 512, so the picture shows as 512x288, which is 16:9, though it is stored as
  // 352x288.
  wide_pixels.sample_aspect_ratio = {16, 11};
  ClipSpec bt709_hd = Clip("matroska", "libx264", "");
  bt709_hd.width = 1280;
  bt709_hd.height = 720;
  bt709_hd.seconds = 0.6;
  bt709_hd.colour_matrix = AVCOL_SPC_BT709;
  ClipSpec untagged_hd = bt709_hd;
  // The samples are still BT.709; just the labels are missing. RgbPicture then goes by the size,
  // and a width of 1280 leads it to the same matrix.
  untagged_hd.colours_tagged = false;
  ClipSpec full_bt709 = bt709_hd;
  full_bt709.full_range = true;
  ClipSpec mjpeg = Clip("avi", "mjpeg", "");
  mjpeg.seconds = 0.6;
  ClipSpec multi_track = Clip("matroska", "libx264", "aac");
  multi_track.seconds = 3.0;
  // The two tracks differ in codec, channel count, rate and language. The zeros in the subtitle
  // tracks below fill fields that OpenSubtitles doesn't read.
  multi_track.audio_track_list = {{"aac", 2, 48000, "eng", "English", true},
                                  {"libmp3lame", 1, 44100, "ger", "Deutsch", false}};
  multi_track.text_subtitle_tracks = {{"subrip", 0, 0, "eng", "English", false},
                                      {"ass", 0, 0, "ger", "Deutsch", false}};
  multi_track.chapters = 2;
  multi_track.tags = {{"title", "Family holiday"},
                      {"creation_time", "2021-07-14T09:30:00.000000Z"},
                      {"comment", "Beach day"},
                      {"encoder", "SomeCam 1.0"}};
  ClipSpec phone = h264_aac;
  phone.rotation = 90;
  phone.tags = {{"creation_time", "2024-05-01T12:34:56.000000Z"},
                {"location", "+48.8584+002.2945/"},
                {"title", "Eiffel tower"}};
  return {
      {Fixture::kH264AacMp4, "H264AacMp4", "h264-aac.mp4", h264_aac},
      {Fixture::kMpeg4Mp3Avi, "Mpeg4Mp3Avi", "mpeg4-mp3.avi", Clip("avi", "mpeg4", "libmp3lame")},
      {Fixture::kVp9OpusWebm, "Vp9OpusWebm", "vp9-opus.webm", vp9_opus},
      {Fixture::kVp8VorbisMkv, "Vp8VorbisMkv", "vp8-vorbis.mkv",
       Clip("matroska", "libvpx", "libvorbis")},
      {Fixture::kMpeg2Mp2Ts, "Mpeg2Mp2Ts", "mpeg2-mp2.ts", mpeg2_mp2},
      {Fixture::kMp3Audio, "Mp3Audio", "tone.mp3", Clip("mp3", "", "libmp3lame")},
      {Fixture::kWavAudio, "WavAudio", "tone.wav", Clip("wav", "", "pcm_s16le")},
      {Fixture::kVideoOnlyMp4, "VideoOnlyMp4", "h264-only.mp4", Clip("mp4", "libx264", "")},
      {Fixture::kOddSizeMkv, "OddSizeMkv", "ffv1-flac-321x241.mkv", odd},
      {Fixture::kTruncatedMp4, "TruncatedMp4", "h264-aac-cut.mp4", h264_aac, Fixture::kH264AacMp4,
       0.6},
      {Fixture::k50FpsMp4, "50FpsMp4", "h264-aac-50fps.mp4", fps50},
      {Fixture::k12_5FpsMp4, "12_5FpsMp4", "h264-aac-12.5fps.mp4", fps12_5},
      {Fixture::kTruncatedTs, "TruncatedTs", "mpeg2-mp2-cut.ts", mpeg2_mp2, Fixture::kMpeg2Mp2Ts,
       0.6},
      {Fixture::kTwoAudioMkv, "TwoAudioMkv", "h264-aac-aac.mkv", two_audio},
      {Fixture::kDvdSubMkv, "DvdSubMkv", "h264-aac-dvdsub-320x240.mkv", dvd_sub},
      {Fixture::kWmv2Wma2Asf, "Wmv2Wma2Asf", "wmv2-wma2.wmv", Clip("asf", "wmv2", "wmav2")},
      {Fixture::kVp8VorbisWebm, "Vp8VorbisWebm", "vp8-vorbis.webm",
       Clip("webm", "libvpx", "libvorbis")},
      {Fixture::kH264AacFlv, "H264AacFlv", "h264-aac.flv", Clip("flv", "libx264", "aac")},
      {Fixture::kFlv1Mp3Flv, "Flv1Mp3Flv", "flv1-mp3-29.97fps.flv", flv1_mp3},
      {Fixture::kMpeg2Mp2StartTs, "Mpeg2Mp2StartTs", "mpeg2-mp2-start1.4s.ts", ts_start},
      {Fixture::kRotated90Mp4, "Rotated90Mp4", "h264-aac-rotate90.mp4", rotated},
      {Fixture::kH264High10Mkv, "H264High10Mkv", "h264-10bit-aac.mkv", high10},
      {Fixture::kLateAudioMp4, "LateAudioMp4", "h264-aac-late-audio.mp4", late_audio},
      {Fixture::kSubripMkv, "SubripMkv", "h264-aac-subrip.mkv", subrip},
      {Fixture::kH264Aac720pMp4, "H264Aac720pMp4", "h264-aac-720p.mp4", hd},
      {Fixture::kMpeg2WidePixelsTs, "Mpeg2WidePixelsTs", "mpeg2-mp2-wide-pixels.ts", wide_pixels},
      {Fixture::kNotMedia, "NotMedia", "not-media.mp4", ClipSpec{}, Fixture::kH264AacMp4, 1.0,
       kNotMediaText},
      // Playback quirks.
      {Fixture::kAudioFormatChangeTs, "AudioFormatChangeTs", "mpeg2-mp2-format-change.ts",
       mpeg2_mp2, Fixture::kH264AacMp4, 1.0, nullptr, MakeAudioFormatChange},
      {Fixture::kDamagedVideoMkv, "DamagedVideoMkv", "h264-damaged-aac.mkv", h264_aac,
       Fixture::kH264AacMp4, 1.0, nullptr, MakeDamagedVideo},
      {Fixture::kRotatedMp4, "RotatedMp4", "h264-rotated-90.mp4", Clip("mp4", "libx264", ""),
       Fixture::kH264AacMp4, 1.0, nullptr, MakeRotated},
      // Colours.
      {Fixture::kBt709HdMkv, "Bt709HdMkv", "h264-bt709-720p.mkv", bt709_hd},
      {Fixture::kUntaggedHdMkv, "UntaggedHdMkv", "h264-untagged-720p.mkv", untagged_hd},
      {Fixture::kFullRangeMjpegAvi, "FullRangeMjpegAvi", "mjpeg-full-range.avi", mjpeg},
      {Fixture::kFullRangeBt709Mkv, "FullRangeBt709Mkv", "h264-full-range-bt709-720p.mkv",
       full_bt709},
      // What a conversion keeps.
      {Fixture::kMultiTrackMkv, "MultiTrackMkv", "h264-aac-mp3-srt-ass-chapters.mkv", multi_track},
      {Fixture::kPhoneMp4, "PhoneMp4", "h264-aac-phone.mp4", phone},
      {Fixture::kInterlaced576iTs, "Interlaced576iTs", "mpeg2-mp2-576i-tff.ts", interlaced},
  };
}

// Built on first use and kept until the process ends, so references and pointers into it stay
// valid. The language makes the first call from several threads build it once.
const std::vector<FixtureEntry>& FixtureTable() {
  static const std::vector<FixtureEntry> table = MakeFixtureTable();
  return table;
}

// Returns a reference into the table. An id that has no row is an error in the calling code and
// throws invalid_argument, not runtime_error.
const FixtureEntry& Entry(Fixture f) {
  for (const FixtureEntry& e : FixtureTable()) {
    if (e.id == f) return e;
  }
  throw std::invalid_argument("unknown fixture " + std::to_string(static_cast<int>(f)));
}

fs::path MediaFolder() {
  const char* env = std::getenv("VANTELLO_TEST_MEDIA");
  // A variable set to empty text counts as unset.
  return (env != nullptr && *env != '\0') ? fs::path(env) : fs::path(VANTELLO_TEST_MEDIA_DIR);
}

// Creates an empty file with a unique name in `folder` and returns its path.
fs::path UniqueTempFile(const fs::path& folder, const std::string& base) {
  // The leading dot hides the file, and mkstemp replaces the six X in place while it creates it,
  // so no other process can get the same name. The name ends in that suffix and not in a media
  // extension, so a muxer can't be guessed from it: fixture specs must name their format.
  std::string pattern = (folder / ("." + base + ".tmp-XXXXXX")).string();
  const int fd = mkstemp(pattern.data());
  if (fd < 0) {
    throw std::runtime_error("creating a temporary file in " + folder.string() + ": " +
                             std::strerror(errno));
  }
  // Just the name is needed; whoever fills the file opens it again by path.
  close(fd);
  return pattern;
}

}  // namespace

// ---------------------------------------------------------------------------

ClipSpec SmallMp4Clip(double seconds) {
  ClipSpec clip;
  clip.format = "mp4";
  clip.video_codec = "libx264";
  clip.audio_codec = "aac";
  clip.width = 320;
  clip.height = 240;
  clip.seconds = seconds;
  return clip;
}

// WriteClip's objects are gone by the time the handler runs, so the file is closed before it is
// removed. The removal reports into an error code that is dropped, so it can't replace the
// exception being passed on.
void MakeClip(const std::string& path, const ClipSpec& clip) {
  bool created = false;
  try {
    WriteClip(path, clip, &created);
  } catch (...) {
    if (created) {
      std::error_code ignored;
      fs::remove(path, ignored);
    }
    throw;
  }
}

// Copies the first part of a file: with 1000 bytes and 0.6, 600 are kept, and fractions of a byte
// are dropped. The cut ignores the container's structure, so an MP4 loses its index, which the
// muxer writes last unless told otherwise.
void TruncatedCopy(const std::string& source, const std::string& destination, double fraction) {
  // Negated so that a NaN fails as well.
  if (!(fraction >= 0.0 && fraction <= 1.0)) {
    throw std::runtime_error("the fraction to keep must be within 0..1");
  }
  std::ifstream in(source, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + source);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto keep = static_cast<std::streamsize>(static_cast<double>(bytes.size()) * fraction);
  std::ofstream out(destination, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), keep);
  // Closing flushes, so a write error shows in the stream's state before it is tested.
  out.close();
  if (!out) throw std::runtime_error("cannot write " + destination);
}

namespace {

// An empty file gives an empty vector; one that can't be opened throws.
std::vector<char> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return std::vector<char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const std::vector<char>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace

// Flips single bits at pseudo-random places behind the given fraction of the file, leaving the
// size as it is. The same source, flips, start and seed give the same damage, and a start above 0
// can spare the headers.
void BitFlippedCopy(const std::string& source, const std::string& destination, int flips,
                    double from, uint32_t seed) {
  if (!(from >= 0.0 && from < 1.0) || flips < 0) {
    throw std::runtime_error("the damage must start within 0..1 and flip no fewer than 0 bits");
  }
  std::vector<char> bytes = ReadBytes(source);
  const auto first = static_cast<std::size_t>(static_cast<double>(bytes.size()) * from);
  // An empty source stops here too, as 0 >= 0; otherwise the modulo below would divide by zero.
  if (first >= bytes.size()) throw std::runtime_error(source + " is too short to damage");
  // A small linear congruential generator: the same damage on every machine.
  uint32_t state = seed;
  for (int i = 0; i < flips; ++i) {
    state = state * 1664525u + 1013904223u;
    // The upper bits choose the byte and the low three the bit within it. For 1000 bytes and a
    // start of 0.5, the byte is 500 plus 0 to 499. The same bit can be hit twice and return to its
    // old value, so flips is an upper bound on the bits that differ.
    const std::size_t at = first + (state >> 8) % (bytes.size() - first);
    bytes[at] = static_cast<char>(bytes[at] ^ (1 << (state & 7)));
  }
  WriteBytes(destination, bytes);
}

// Overwrites a range and keeps the size, as in a download with a hole. The end is exclusive: for
// 1000 bytes, 0.25 to 0.5 clears bytes 250 to 499. Equal fractions change nothing.
void ZeroFilledCopy(const std::string& source, const std::string& destination, double from,
                    double to) {
  if (!(from >= 0.0 && from <= to && to <= 1.0)) {
    throw std::runtime_error("the zeroed range must lie within 0..1");
  }
  std::vector<char> bytes = ReadBytes(source);
  const auto begin = static_cast<std::size_t>(static_cast<double>(bytes.size()) * from);
  const auto end = static_cast<std::size_t>(static_cast<double>(bytes.size()) * to);
  std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(begin),
            bytes.begin() + static_cast<std::ptrdiff_t>(end), '\0');
  WriteBytes(destination, bytes);
}

// Encodes a one-frame clip through the image2 muxer, which opens its files itself, so WriteClip
// opens no output for it and MakeClip removes nothing if it fails.
void MakePicture(const std::string& path, const std::string& codec) {
  ClipSpec picture;
  picture.format = "image2";
  picture.video_codec = codec;
  picture.seconds = 1.0 / 25;  // one frame
  MakeClip(path, picture);
}

void CoverArtCopy(const std::string& mp3, const std::string& picture,
                  const std::string& destination) {
  const std::vector<char> image = ReadBytes(picture);
  const std::vector<char> sound = ReadBytes(mp3);
  // Looks at the letters in the PNG signature. Any other content is labelled as JPEG without a
  // test.
  const bool png = image.size() > 4 && image[1] == 'P' && image[2] == 'N' && image[3] == 'G';
  // An ID3v2.3 APIC frame: text encoding, MIME type, picture type 3 (front
  // cover), an empty description, the picture's bytes.
  std::vector<char> frame;
  frame.push_back('\0');
  const std::string mime = png ? "image/png" : "image/jpeg";
  frame.insert(frame.end(), mime.begin(), mime.end());
  // Ends the MIME type; the zero two lines below is the end of the empty description.
  frame.push_back('\0');
  frame.push_back('\3');
  frame.push_back('\0');
  frame.insert(frame.end(), image.begin(), image.end());
  const auto size = static_cast<uint32_t>(frame.size());
  // The identifier, version 2.3.0 in two bytes, and no flags.
  std::vector<char> tag = {'I', 'D', '3', 3, 0, 0};
  // The tag's size counts 7 bits a byte; the frame's does not.
  const uint32_t tag_size = size + 10;
  // For 1000 bytes of frame content the tag size is 1010, the 10 being the frame's own header, and
  // it is stored as 0, 0, 7, 114, since 7 * 128 + 114 = 1010. The frame's size follows in plain
  // bytes as 0, 0, 3, 232. The tag's own header isn't counted.
  for (int shift : {21, 14, 7, 0}) tag.push_back(static_cast<char>((tag_size >> shift) & 0x7f));
  for (char c : {'A', 'P', 'I', 'C'}) tag.push_back(c);
  for (int shift : {24, 16, 8, 0}) tag.push_back(static_cast<char>((size >> shift) & 0xff));
  // The frame's two flag bytes, part of the 10 counted above.
  tag.push_back('\0');
  tag.push_back('\0');
  tag.insert(tag.end(), frame.begin(), frame.end());
  // The sound file follows whole, with any tag of its own still in front of its audio.
  tag.insert(tag.end(), sound.begin(), sound.end());
  WriteBytes(destination, tag);
}

// The ids in the order of the table, collected once.
const std::vector<Fixture>& AllFixtures() {
  static const std::vector<Fixture> all = [] {
    std::vector<Fixture> ids;
    for (const FixtureEntry& e : FixtureTable()) ids.push_back(e.id);
    return ids;
  }();
  return all;
}

const char* FixtureName(Fixture f) {
  return Entry(f).name;
}

const ClipSpec& FixtureSpec(Fixture f) {
  return Entry(f).clip;
}

// Returns the path of a fixture and makes the file if it isn't there. A file that exists is
// returned as it is, without a look at its content; the tag in its name is what ties it to this
// generator. It may call itself, directly or through make, for fixtures that are built from
// others.
std::string FixturePath(Fixture f) {
  const FixtureEntry& e = Entry(f);
  const fs::path folder = MediaFolder();
  std::error_code ec;
  // A folder that exists already is no error.
  fs::create_directories(folder, ec);
  if (ec) throw std::runtime_error("creating " + folder.string() + ": " + ec.message());
  const std::string file = std::string(VANTELLO_TEST_MEDIA_TAG) + "-" + e.file;
  const fs::path target = folder / file;
  if (fs::exists(target)) return target.string();

  // Made under a name of its own and renamed into place, so another process
  // never sees a half-written file, and two that make it at once both end
  // with a whole one.
  const fs::path temp = UniqueTempFile(folder, file);
  try {
    if (e.make != nullptr) {
      e.make(temp.string());
    } else if (e.text != nullptr) {
      std::ofstream out(temp, std::ios::binary | std::ios::trunc);
      out << e.text;
      out.close();
      if (!out) throw std::runtime_error("cannot write " + temp.string());
    } else if (e.keep < 1.0) {
      // The source fixture is made first if needed. This ends after one step because the table
      // cuts from fixtures that are encoded themselves.
      TruncatedCopy(FixturePath(e.source), temp.string(), e.keep);
    } else {
      MakeClip(temp.string(), e.clip);
    }
    // Renaming replaces the target in one step only within one file system, which is why the
    // temporary file lies in the same folder.
    fs::rename(temp, target);
  } catch (...) {
    // Uses the error code form, so a failed removal can't hide the exception being rethrown.
    fs::remove(temp, ec);
    throw;
  }
  return target.string();
}

// Where the bitmap subtitle lies, so a test can tell which pixels it covers. All values are
// rounded down to even numbers by / 2 * 2, and the size is at least 2x2. For 320x240 the box is
// 80x30 at (120, 180).
Box SubtitleBox(const ClipSpec& clip) {
  Box box;
  box.width = std::max(2, clip.width / 4 / 2 * 2);
  box.height = std::max(2, clip.height / 8 / 2 * 2);
  box.x = std::max(0, (clip.width - box.width) / 2 / 2 * 2);
  box.y = clip.height * 3 / 4 / 2 * 2;
  return box;
}

// A sixteenth of the width, 20 pixels for 320, and at least one pixel in very narrow clips.
int BarWidth(const ClipSpec& clip) {
  return std::max(1, clip.width / 16);
}

// The bar moves evenly from the left edge at 0 to the right edge at the clip's end: with 320
// columns and 2 s it can travel 300 pixels and stands at 150 after 1 s. The clamp holds it inside
// the picture for times outside the clip, and a clip without a length keeps it at 0.
int BarLeft(const ClipSpec& clip, double t) {
  const int travel = clip.width - BarWidth(clip);
  const double where = clip.seconds > 0 ? t / clip.seconds : 0.0;
  return std::clamp(static_cast<int>(std::lround(travel * where)), 0, travel);
}

// Converts the whole frame to packed RGB once, so that At is just a lookup. The frame isn't needed
// afterwards.
RgbPicture::RgbPicture(const AVFrame* frame) : width_(frame->width), height_(frame->height) {
  const auto format = static_cast<AVPixelFormat>(frame->format);
  // Picks the nearest sample instead of blending, so colours at the edges of the quadrants mix
  // less, and computes chroma for every pixel across.
  SwsContextPtr sws(sws_getContext(
      frame->width, frame->height, format, frame->width, frame->height, AV_PIX_FMT_RGB24,
      SWS_POINT | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr));
  if (!sws) {
    const char* name = av_get_pix_fmt_name(format);
    throw std::runtime_error(std::string("no conversion from ") + (name ? name : "?") +
                             " to rgb24");
  }
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
  if (desc != nullptr && !(desc->flags & AV_PIX_FMT_FLAG_RGB)) {
    // Untagged pictures are read as players read them: BT.709 for HD (wider
    // than 1024 or taller than 576), else BT.601.
    int space = frame->width > 1024 || frame->height > 576 ? SWS_CS_ITU709 : SWS_CS_ITU601;
    // A matrix named by the frame overrules the guess by size. Values not listed keep the guess:
    // an untagged 720x576 picture is read as BT.601 and an untagged 1280x720 one as BT.709.
    switch (frame->colorspace) {
      case AVCOL_SPC_BT709:
        space = SWS_CS_ITU709;
        break;
      case AVCOL_SPC_FCC:
        space = SWS_CS_FCC;
        break;
      case AVCOL_SPC_SMPTE240M:
        space = SWS_CS_SMPTE240M;
        break;
      case AVCOL_SPC_BT2020_NCL:
      case AVCOL_SPC_BT2020_CL:
        space = SWS_CS_BT2020;
        break;
      case AVCOL_SPC_BT470BG:
      case AVCOL_SPC_SMPTE170M:
        space = SWS_CS_ITU601;
        break;
      default:
        break;
    }
    // The yuvj formats are full range even when the frame's range isn't set, the same rule that
    // FullRange applies when writing.
    const bool full = frame->color_range == AVCOL_RANGE_JPEG || format == AV_PIX_FMT_YUVJ420P ||
                      format == AV_PIX_FMT_YUVJ422P || format == AV_PIX_FMT_YUVJ444P;
    // The reverse of the setup in PictureSource: YUV with its own matrix and range in, full-range
    // RGB out. With the wrong range, limited-range white, stored as 235, would come out as 235 and
    // not as 255.
    sws_setColorspaceDetails(sws.get(), sws_getCoefficients(space), full ? 1 : 0,
                             sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
  }
  // Room past the last row: the converter may write whole vectors.
  rgb_.resize(static_cast<size_t>(3 * width_) * height_ + 64);
  uint8_t* dst[1] = {rgb_.data()};
  const int dst_linesize[1] = {3 * width_};
  sws_scale(sws.get(), frame->data, frame->linesize, 0, height_, dst, dst_linesize);
}

// Refuses points outside the picture instead of reading past the rows. Rows follow each other
// without padding, so the pixel (2, 1) in a picture 320 wide starts at byte (320 + 2) * 3 = 966.
Rgb RgbPicture::At(int x, int y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) {
    throw std::out_of_range("pixel (" + std::to_string(x) + "," + std::to_string(y) +
                            ") is outside the " + std::to_string(width_) + "x" +
                            std::to_string(height_) + " picture");
  }
  const uint8_t* p = rgb_.data() + (static_cast<size_t>(y) * width_ + x) * 3;
  return {p[0], p[1], p[2]};
}

// Converts the whole frame for one pixel; to look at several, keep an RgbPicture and ask it.
Rgb SamplePixel(const AVFrame* frame, int x, int y) {
  return RgbPicture(frame).At(x, y);
}

std::vector<FramePtr> DecodeVideo(const std::string& path, int max_frames) {
  std::vector<FramePtr> frames;
  // Returns before the file is opened, so 0 frames of a missing file is no error. A negative
  // number means all frames.
  if (max_frames == 0) return frames;
  DecodeStream(path, AVMEDIA_TYPE_VIDEO, -1, [&](AVFrame* f) {
    FramePtr copy(CheckAlloc(av_frame_alloc(), "allocating a frame"));
    // Takes over the frame's buffers without copying the picture and leaves the decoder's frame
    // blank.
    av_frame_move_ref(copy.get(), f);
    frames.push_back(std::move(copy));
    return max_frames < 0 || static_cast<int>(frames.size()) < max_frames;
  });
  return frames;
}

// The negative track number lets the library pick the best audio stream.
std::vector<int16_t> DecodeAudioS16(const std::string& path, int* sample_rate, int* channels) {
  return DecodeAudioS16(path, -1, sample_rate, channels);
}

std::vector<int16_t> DecodeAudioS16(const std::string& path, int track, int* sample_rate,
                                    int* channels) {
  std::vector<int16_t> samples;
  SwrContextPtr swr;
  int rate = 0, count = 0;
  DecodeStream(path, AVMEDIA_TYPE_AUDIO, track, [&](AVFrame* f) {
    // Set up from the first decoded frame and not from the file's header, because the decoder's
    // own format is the one to convert from. Without any frame, the rate and the count stay 0 and
    // the result is empty.
    if (!swr) {
      rate = f->sample_rate;
      count = f->ch_layout.nb_channels;
      SwrContext* raw = nullptr;
      Check(swr_alloc_set_opts2(&raw, &f->ch_layout, AV_SAMPLE_FMT_S16, rate, &f->ch_layout,
                                static_cast<AVSampleFormat>(f->format), rate, 0, nullptr),
            "setting up the sample converter");
      swr.reset(raw);
      Check(swr_init(swr.get()), "setting up the sample converter");
    }
    // The converter is configured for one rate and channel count, and the result has room for one
    // of each, so a stream that changes either of them throws.
    if (f->sample_rate != rate || f->ch_layout.nb_channels != count) {
      throw std::runtime_error(path + ": the audio format changes midway");
    }
    const size_t at = samples.size();
    // Grows by the whole frame first, so the converter can write directly behind the samples so
    // far, and then shrinks to what it delivered. The pointer is taken after the resize because
    // that may move the data.
    samples.resize(at + static_cast<size_t>(f->nb_samples) * count);
    uint8_t* out[1] = {reinterpret_cast<uint8_t*>(samples.data() + at)};
    const int done = Check(swr_convert(swr.get(), out, f->nb_samples,
                                       const_cast<const uint8_t**>(f->data), f->nb_samples),
                           "converting samples");
    samples.resize(at + static_cast<size_t>(done) * count);
    return true;
  });
  // Either pointer may be null when the caller doesn't need the value.
  if (sample_rate != nullptr) *sample_rate = rate;
  if (channels != nullptr) *channels = count;
  return samples;
}

// Returns the bitmap rectangles of the first subtitle stream with their times. Subtitles go
// through a decoding call of their own, which is why DecodeStream isn't used here.
std::vector<SubtitleBitmap> DecodeBitmapSubtitles(const std::string& path) {
  InputContextPtr in = OpenInput(path);
  const AVCodec* codec = nullptr;
  const int index = FindStream(in.get(), AVMEDIA_TYPE_SUBTITLE, 0, &codec, path);
  const AVStream* st = in->streams[index];
  CodecContextPtr ctx = OpenDecoder(codec, st);

  // A decoded subtitle, freed with the library's own function.
  struct Decoded {
    AVSubtitle sub{};
    Decoded() = default;
    Decoded(const Decoded&) = delete;
    Decoded& operator=(const Decoded&) = delete;
    ~Decoded() { avsubtitle_free(&sub); }
  };
  std::vector<SubtitleBitmap> bitmaps;
  PacketPtr pkt(CheckAlloc(av_packet_alloc(), "allocating a packet"));
  for (;;) {
    const int ret = av_read_frame(in.get(), pkt.get());
    if (ret == AVERROR_EOF) break;
    Check(ret, "reading " + path);
    if (pkt->stream_index != index) {
      av_packet_unref(pkt.get());
      continue;
    }
    const double at = pkt->pts == AV_NOPTS_VALUE ? 0.0 : pkt->pts * av_q2d(st->time_base);
    // A new one for each packet, so its rectangles are freed on every way out of the loop body, by
    // continue or by exception.
    Decoded decoded;
    int got = 0;
    const int used = avcodec_decode_subtitle2(ctx.get(), &decoded.sub, &got, pkt.get());
    av_packet_unref(pkt.get());
    Check(used, "decoding a subtitle of " + path);
    // The packet was accepted but yielded no subtitle.
    if (!got) continue;
    for (unsigned r = 0; r < decoded.sub.num_rects; ++r) {
      const AVSubtitleRect* rect = decoded.sub.rects[r];
      if (rect->type != SUBTITLE_BITMAP) continue;
      SubtitleBitmap& b = bitmaps.emplace_back();
      // The display times are in milliseconds after the packet's time: a packet at 2 s with 0 and
      // 800 is shown from 2.0 to 2.8 s.
      b.start_seconds = at + decoded.sub.start_display_time / 1000.0;
      b.end_seconds = at + decoded.sub.end_display_time / 1000.0;
      b.box = {rect->x, rect->y, rect->w, rect->h};
      b.argb.reserve(static_cast<size_t>(rect->w) * rect->h);
      // data[1] holds the palette as native 32-bit ARGB words.
      std::vector<uint32_t> palette(static_cast<size_t>(std::max(rect->nb_colors, 0)));
      std::memcpy(palette.data(), rect->data[1], palette.size() * sizeof(uint32_t));
      for (int y = 0; y < rect->h; ++y) {
        // Rows may be padded, so the step is linesize and not the width.
        const uint8_t* row = rect->data[0] + static_cast<ptrdiff_t>(y) * rect->linesize[0];
        for (int x = 0; x < rect->w; ++x) {
          // An index beyond the palette would read outside the vector.
          if (row[x] >= palette.size()) throw std::runtime_error("a subtitle pixel has no colour");
          b.argb.push_back(palette[row[x]]);
        }
      }
    }
  }
  return bitmaps;
}

// Describes each stream from the header and then reads all packets, without decoding, to count
// them and measure the duration, so the length comes from the packets and not from what the file
// claims.
std::vector<StreamInfo> Probe(const std::string& path) {
  InputContextPtr in = OpenInput(path);
  const unsigned n = in->nb_streams;
  std::vector<StreamInfo> infos(n);
  // Starts with the extremes reversed, so the first timestamp replaces both, and a stream without
  // any keeps its end before its start and a duration of 0.
  std::vector<int64_t> start(n, std::numeric_limits<int64_t>::max());
  std::vector<int64_t> end(n, std::numeric_limits<int64_t>::min());
  for (unsigned i = 0; i < n; ++i) {
    AVStream* st = in->streams[i];
    const AVCodecParameters* par = st->codecpar;
    StreamInfo& s = infos[i];
    s.type = par->codec_type;
    s.codec = avcodec_get_name(par->codec_id);
    s.width = par->width;
    s.height = par->height;
    s.sample_rate = par->sample_rate;
    s.channels = par->ch_layout.nb_channels;
    s.duration_seconds = 0;
    s.frames_or_packets = 0;
    s.avg_frame_rate = st->avg_frame_rate;
    s.sample_aspect_ratio = av_guess_sample_aspect_ratio(in.get(), st, nullptr);
    s.time_base = st->time_base;
    s.start_seconds =
        st->start_time == AV_NOPTS_VALUE ? 0.0 : st->start_time * av_q2d(st->time_base);
    // A pixel format for video, but a sample format for audio.
    s.pixel_format = par->format;
  }
  PacketPtr pkt(CheckAlloc(av_packet_alloc(), "allocating a packet"));
  for (;;) {
    const int ret = av_read_frame(in.get(), pkt.get());
    if (ret == AVERROR_EOF) break;
    Check(ret, "reading " + path);
    const auto i = static_cast<unsigned>(pkt->stream_index);
    // A stream that turns up only while reading has no entry and is passed over.
    if (i < n) {
      ++infos[i].frames_or_packets;
      const int64_t ts = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
      if (ts != AV_NOPTS_VALUE) {
        start[i] = std::min(start[i], ts);
        // With reordered pictures the last packet in the file needn't be the last one shown, so
        // the maximum is kept.
        end[i] = std::max(end[i], ts + pkt->duration);
      }
    }
    av_packet_unref(pkt.get());
  }
  for (unsigned i = 0; i < n; ++i) {
    if (end[i] > start[i]) {
      infos[i].duration_seconds =
          static_cast<double>(end[i] - start[i]) * av_q2d(in->streams[i]->time_base);
    }
  }
  return infos;
}

// Reads every packet and reports how the timestamps of each stream behave. Broken rules clear a
// flag in the result and don't throw, so a test can look at all the streams of a bad file.
std::vector<StreamTimestamps> ReadTimestamps(const std::string& path) {
  InputContextPtr in = OpenInput(path);
  const unsigned n = in->nb_streams;
  std::vector<StreamTimestamps> out(n);
  // The special value means that no packet with a decoding time has come yet, so the first one has
  // nothing to be compared with.
  std::vector<int64_t> last_dts(n, AV_NOPTS_VALUE);
  std::vector<std::vector<int64_t>> pts(n);
  std::vector<int64_t> first(n, std::numeric_limits<int64_t>::max());
  std::vector<int64_t> end(n, std::numeric_limits<int64_t>::min());
  for (unsigned i = 0; i < n; ++i) {
    StreamTimestamps& t = out[i];
    t.type = in->streams[i]->codecpar->codec_type;
    t.time_base = in->streams[i]->time_base;
    t.packets = 0;
    t.packets_without_dts = 0;
    t.dts_increasing = true;
    t.pts_increasing = true;
    t.first_seconds = 0;
    t.end_seconds = 0;
  }
  auto fail = [](StreamTimestamps& t, bool* rule, const std::string& what) {
    *rule = false;
    // The text keeps the first problem of the stream, while the flags record later ones as well.
    // packets is raised at the end of the loop, so the number is the packet's position counted
    // from 0.
    if (t.problem.empty()) t.problem = "packet " + std::to_string(t.packets) + ": " + what;
  };
  PacketPtr pkt(CheckAlloc(av_packet_alloc(), "allocating a packet"));
  for (;;) {
    const int ret = av_read_frame(in.get(), pkt.get());
    if (ret == AVERROR_EOF) break;
    Check(ret, "reading " + path);
    const auto i = static_cast<unsigned>(pkt->stream_index);
    if (i >= n) {
      av_packet_unref(pkt.get());
      continue;
    }
    StreamTimestamps& t = out[i];
    const int64_t dts = pkt->dts, p = pkt->pts;
    if (dts == AV_NOPTS_VALUE) {
      // Counted, but not treated as a broken rule. The last known value stays, so the next step
      // spans the gap.
      ++t.packets_without_dts;
    } else {
      if (last_dts[i] != AV_NOPTS_VALUE) {
        // Recorded before the test, so steps of zero or less are in the list too.
        t.dts_steps.push_back(dts - last_dts[i]);
        if (dts <= last_dts[i]) {
          fail(t, &t.dts_increasing,
               "dts " + std::to_string(dts) + " after " + std::to_string(last_dts[i]));
        }
      }
      last_dts[i] = dts;
    }
    if (p == AV_NOPTS_VALUE) {
      fail(t, &t.pts_increasing, "no pts");
    } else {
      // Only collected here: packets come in decoding order, so presentation times such as 0, 3,
      // 1, 2 are normal. The check for doubles follows after the loop.
      pts[i].push_back(p);
      // A packet can't be shown before it is decoded. This counts against the flag for
      // presentation times.
      if (dts != AV_NOPTS_VALUE && p < dts) {
        fail(t, &t.pts_increasing, "pts " + std::to_string(p) + " < dts " + std::to_string(dts));
      }
    }
    const int64_t ts = p != AV_NOPTS_VALUE ? p : dts;
    if (ts != AV_NOPTS_VALUE) {
      first[i] = std::min(first[i], ts);
      end[i] = std::max(end[i], ts + pkt->duration);
    }
    ++t.packets;
    av_packet_unref(pkt.get());
  }
  for (unsigned i = 0; i < n; ++i) {
    StreamTimestamps& t = out[i];
    std::vector<int64_t>& sorted = pts[i];
    // Once sorted, the times can fail to increase just by being equal, and equal ones are
    // neighbours.
    std::sort(sorted.begin(), sorted.end());
    const auto twice = std::adjacent_find(sorted.begin(), sorted.end());
    if (twice != sorted.end()) {
      t.pts_increasing = false;
      if (t.problem.empty()) t.problem = "two packets with pts " + std::to_string(*twice);
    }
    // Leaves the zeros in place for a stream whose packets had no timestamps, where the reversed
    // extremes remain.
    if (t.packets > 0 && first[i] <= end[i]) {
      const double tb = av_q2d(t.time_base);
      t.first_seconds = static_cast<double>(first[i]) * tb;
      t.end_seconds = static_cast<double>(end[i]) * tb;
    }
  }
  return out;
}

// Returns the clockwise turn a player has to apply, in whole degrees from 0 to 359, or 0 for a
// stream without a usable matrix.
int DisplayRotation(const std::string& path, int stream_index) {
  InputContextPtr in = OpenInput(path);
  if (stream_index < 0 || static_cast<unsigned>(stream_index) >= in->nb_streams) {
    throw std::runtime_error(path + " has no stream " + std::to_string(stream_index));
  }
  size_t size = 0;
  const uint8_t* data =
      av_stream_get_side_data(in->streams[stream_index], AV_PKT_DATA_DISPLAYMATRIX, &size);
  if (data == nullptr || size < 9 * sizeof(int32_t)) return 0;
  // The matrix gives a counterclockwise angle.
  const double angle = -av_display_rotation_get(reinterpret_cast<const int32_t*>(data));
  // The library answers NaN when the matrix can't be read as a rotation.
  if (std::isnan(angle)) return 0;
  // The remainder keeps its sign, so -90 stays -90 and becomes 270 on the next line, while 360
  // becomes 0.
  const int degrees = static_cast<int>(std::lround(angle)) % 360;
  return degrees < 0 ? degrees + 360 : degrees;
}

// k is the second at which the subtitle starts, so each text in a clip differs.
std::string TextSubtitle(int k) {
  return "Subtitle " + std::to_string(k);
}

std::string AccentedTextSubtitle(int k) {
  // UTF-8 bytes written out: both accented letters start with C3, the form that SubtitleSource can
  // narrow to Windows-1252. A hex escape takes in every hex digit that follows, so a change must
  // not put one right behind it.
  return "D\xC3\xA9j\xC3\xA0 vu " + std::to_string(k);
}

// ---------------------------------------------------------------------------
// Playback quirks: fixtures made by copying the packets of others

namespace {

// Either function may be left empty, and Remux then skips it.
struct StreamEdit {
  // Called for each output stream once it is set up, before the header.
  std::function<void(AVStream*)> stream;
  // Called for each packet before it is written (timestamps in the output
  // stream's time base).
  std::function<void(AVStream*, AVPacket*)> packet;
};

// Copies the packets of `inputs`, one file after the other, into `path` in
// the muxer `format`, with the streams of the first input (the others must
// have the same streams in the same order). Each input's timestamps follow on
// from the end of the one before.
void Remux(const std::vector<std::string>& inputs, const std::string& path, const char* format,
           const StreamEdit& edit) {
  OutputFile out;
  AVFormatContext* raw = nullptr;
  Check(avformat_alloc_output_context2(&raw, nullptr, format, path.c_str()),
        "choosing a muxer for " + path);
  out.ctx.reset(raw);
  AVFormatContext* oc = out.ctx.get();
  oc->flags |= AVFMT_FLAG_BITEXACT;
  int64_t offset = 0;  // microseconds added to the input's timestamps
  for (size_t k = 0; k < inputs.size(); ++k) {
    InputContextPtr in = OpenInput(inputs[k]);
    if (k == 0) {
      for (unsigned i = 0; i < in->nb_streams; ++i) {
        AVStream* st = CheckAlloc(avformat_new_stream(oc, nullptr), "adding a stream");
        Check(avcodec_parameters_copy(st->codecpar, in->streams[i]->codecpar),
              "copying the stream parameters");
        // Tags are numbers that belong to one container; 0 lets the new muxer choose its own.
        st->codecpar->codec_tag = 0;
        st->time_base = in->streams[i]->time_base;
        if (edit.stream) edit.stream(st);
      }
      Check(avio_open(&oc->pb, path.c_str(), AVIO_FLAG_WRITE), "creating " + path);
      Check(avformat_write_header(oc, nullptr), "writing the header of " + path);
    } else if (in->nb_streams != oc->nb_streams) {
      throw std::runtime_error(inputs[k] + " has other streams than " + inputs[0]);
    }
    int64_t start = std::numeric_limits<int64_t>::max();
    int64_t end = 0;
    PacketPtr pkt(CheckAlloc(av_packet_alloc(), "allocating a packet"));
    std::vector<PacketPtr> packets;
    while (av_read_frame(in.get(), pkt.get()) >= 0) {
      const AVRational tb = in->streams[pkt->stream_index]->time_base;
      if (pkt->dts != AV_NOPTS_VALUE)
        start = std::min(start, av_rescale_q(pkt->dts, tb, AV_TIME_BASE_Q));
      if (pkt->pts != AV_NOPTS_VALUE)
        end = std::max(end, av_rescale_q(pkt->pts + pkt->duration, tb, AV_TIME_BASE_Q));
      // All packets of an input are held until its end, because its earliest decoding time must be
      // known before the first one can be shifted. A clone shares the data and copies just the
      // description; a failed one is null and is caught in the loop below.
      packets.emplace_back(av_packet_clone(pkt.get()));
      av_packet_unref(pkt.get());
    }
    if (start == std::numeric_limits<int64_t>::max()) start = 0;
    // The first input keeps its times. A later one moves so that its earliest decoding time falls
    // on the end of what came before: if that is 1.5 s and the input starts at 1.4 s, the shift is
    // 0.1 s.
    const int64_t shift = (k == 0 ? 0 : offset - start);
    for (PacketPtr& p : packets) {
      if (!p) throw std::runtime_error("copying a packet");
      AVStream* ist = in->streams[p->stream_index];
      AVStream* ost = oc->streams[p->stream_index];
      // Applied in the input's units before the conversion to the output's, which the muxer may
      // have changed with the header.
      const int64_t shift_in = av_rescale_q(shift, AV_TIME_BASE_Q, ist->time_base);
      if (p->pts != AV_NOPTS_VALUE) p->pts += shift_in;
      if (p->dts != AV_NOPTS_VALUE) p->dts += shift_in;
      av_packet_rescale_ts(p.get(), ist->time_base, ost->time_base);
      // The position in the old file means nothing in the new one.
      p->pos = -1;
      if (edit.packet) edit.packet(ost, p.get());
      Check(av_interleaved_write_frame(oc, p.get()), "writing a packet");
    }
    // The end was measured in the input's own times, so the shift is added to get the time in the
    // output.
    offset = end + shift;
  }
  Check(av_write_trailer(oc), "finishing " + path);
  Check(avio_closep(&oc->pb), "closing " + path);
}

// A temporary file next to `path`, removed when it goes.
struct SideFile {
  // Just remembers the path; the file itself is made by others. Its removal happens on leaving the
  // scope, also by an exception, and a file that was never made is no error.
  explicit SideFile(const std::string& path) : path(path) {}
  ~SideFile() {
    std::error_code ignored;
    fs::remove(path, ignored);
  }
  std::string path;
};

// Joins two clips whose sound differs in rate and channel count, while the pictures are alike. The
// stream's description comes from the first, so the change shows up only once decoding reaches the
// second.
void MakeAudioFormatChange(const std::string& path) {
  ClipSpec first = Clip("mpegts", "mpeg2video", "mp2");
  first.seconds = 1.0;
  ClipSpec second = first;
  second.sample_rate = 22050;
  second.channels = 1;
  // Named after the target, which FixturePath makes unique, so two processes don't share them.
  // They must live until Remux is done.
  SideFile a(path + ".1.ts"), b(path + ".2.ts");
  MakeClip(a.path, first);
  MakeClip(b.path, second);
  Remux({a.path, b.path}, path, "mpegts", {});
}

// Copies the intact clip and overwrites the content of its video packets. The stream's description
// and the sound stay as they were, so the file opens normally and fails only in the video decoder.
void MakeDamagedVideo(const std::string& path) {
  StreamEdit edit;
  edit.packet = [](AVStream* st, AVPacket* pkt) {
    if (st->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) return;
    // The data is shared with other references to the packet, so it is copied before it is
    // overwritten. The first four bytes become F0 F7 FE F5, a length far larger than the packet.
    Check(av_packet_make_writable(pkt), "making a packet writable");
    // Every NAL unit length becomes impossible, and what follows is junk.
    for (int i = 0; i < pkt->size; ++i) pkt->data[i] = static_cast<uint8_t>(0xF0 | (i * 7));
  };
  Remux({FixturePath(Fixture::kH264AacMp4)}, path, "matroska", edit);
}

// Copies the packets unchanged and adds a display matrix to the stream, so the turn exists in the
// metadata alone. The matrix is set before the header is written, since that is where the muxer
// stores it.
void MakeRotated(const std::string& path) {
  StreamEdit edit;
  edit.stream = [](AVStream* st) {
    auto* matrix = reinterpret_cast<int32_t*>(
        CheckAlloc(av_stream_new_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(int32_t)),
                   "adding a display matrix"));
    // A quarter turn clockwise (the library reads it back as -90, its
    // angles being counter-clockwise).
    av_display_rotation_set(matrix, 90);
  };
  Remux({FixturePath(Fixture::kVideoOnlyMp4)}, path, "mp4", edit);
}

}  // namespace

}  // namespace test_media
