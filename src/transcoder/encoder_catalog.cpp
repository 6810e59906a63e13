#include "transcoder/encoder_catalog.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <mutex>
#include <string_view>

#include "log/log.h"
#include "transcoder/av_ptr.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/samplefmt.h>
}

namespace encoders {
namespace {

struct Known {
  std::string_view name;
  std::string_view label;
};

// The encoders people pick, most picked first, with the names they know
// them by. Their place here is their place in the lists.
constexpr Known kCommonVideo[] = {
    {"libx264", "H.264 (x264)"},
    {"libx265", "H.265 (x265)"},
    {"libsvtav1", "AV1 (SVT-AV1)"},
    {"libvpx-vp9", "VP9"},
    {"libaom-av1", "AV1 (libaom)"},
    {"librav1e", "AV1 (rav1e)"},
    {"libvpx", "VP8"},
    {"mpeg4", "MPEG-4 Part 2"},
    {"libxvid", "MPEG-4 Part 2 (Xvid)"},
    {"mpeg2video", "MPEG-2"},
    {"libtheora", "Theora"},
    {"mpeg1video", "MPEG-1"},
    {"h263", "H.263"},
    {"h263p", "H.263+"},
    {"flv", "Flash Video (Sorenson H.263)"},
    {"libx264rgb", "H.264 RGB (x264)"},
    {"ffv1", "FFV1 (lossless)"},
    {"prores_ks", "ProRes"},
    {"prores", "ProRes (fast)"},
    {"prores_aw", "ProRes (aw)"},
    {"huffyuv", "HuffYUV (lossless)"},
    {"ffvhuff", "FFV HuffYUV (lossless)"},
    {"utvideo", "Ut Video (lossless)"},
    {"msmpeg4", "MS MPEG-4 v3"},
    {"msmpeg4v2", "MS MPEG-4 v2"},
    {"wmv2", "Windows Media Video 8"},
    {"wmv1", "Windows Media Video 7"},
    {"h261", "H.261"},
};
constexpr Known kCommonAudio[] = {
    {"aac", "AAC"},
    {"libopus", "Opus"},
    {"libmp3lame", "MP3 (LAME)"},
    {"libfdk_aac", "AAC (Fraunhofer)"},
    {"libvorbis", "Vorbis"},
    {"flac", "FLAC (lossless)"},
    {"ac3", "Dolby Digital (AC-3)"},
    {"eac3", "Dolby Digital Plus (E-AC-3)"},
    {"alac", "Apple Lossless"},
    {"pcm_s16le", "PCM 16-bit"},
    {"pcm_s24le", "PCM 24-bit"},
    {"mp2", "MPEG Audio Layer 2"},
    {"libtwolame", "MPEG Audio Layer 2 (TwoLAME)"},
    {"opus", "Opus (built-in)"},
    {"vorbis", "Vorbis (built-in)"},
    {"wmav2", "Windows Media Audio 2"},
    {"libopencore_amrnb", "AMR-NB"},
    {"libvo_amrwbenc", "AMR-WB"},
};

// Intra-only codecs that are still video (editing and archive formats);
// other intra-only codecs are picture formats (PNG, JPEG 2000, ...).
constexpr std::string_view kIntraVideo[] = {"ffv1",    "prores_ks", "prores", "prores_aw",
                                            "huffyuv", "ffvhuff",   "utvideo"};

// Picture codecs that libavcodec does not flag as intra-only: a video of
// them is a sequence of images few players show.
constexpr std::string_view kPictureCodecs[] = {
    "png",   "apng",   "gif",     "vc2",          "jpeg2000",  "libopenjpeg", "mjpeg",
    "ljpeg", "jpegls", "libwebp", "libwebp_anim", "bmp",       "tiff",        "libjxl",
    "qoi",   "targa",  "sgi",     "pcx",          "dpx",       "exr",         "hdr",
    "xbm",   "xwd",    "sunrast", "pam",          "pbm",       "pgm",         "pgmyuv",
    "ppm",   "phm",    "pfm",     "fits",         "alias_pix", "a64multi",    "a64multi5"};

// Hardware encoders that libavcodec does not flag as such: they fail
// without their device, some only after a long wait.
constexpr std::string_view kHardwareSuffixes[] = {
    "_omx",          "_v4l2m2m", "_qsv",        "_vaapi",  "_nvenc", "_amf",
    "_videotoolbox", "_mf",      "_mediacodec", "_vulkan", "_cuvid", "_rkmpp"};

bool EndsWith(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// Whether `codec` may be offered at all, before it is tried.
bool Candidate(const AVCodec* codec) {
  if (!av_codec_is_encoder(codec)) return false;
  if (codec->type != AVMEDIA_TYPE_VIDEO && codec->type != AVMEDIA_TYPE_AUDIO) return false;
  if (codec->capabilities & (AV_CODEC_CAP_EXPERIMENTAL | AV_CODEC_CAP_HARDWARE)) return false;
  if (avcodec_get_hw_config(codec, 0) != nullptr) return false;
  const std::string_view name = codec->name;
  for (std::string_view end : kHardwareSuffixes) {
    if (EndsWith(name, end)) return false;
  }
  if (codec->type == AVMEDIA_TYPE_VIDEO) {
    if (std::find(std::begin(kPictureCodecs), std::end(kPictureCodecs), name) !=
        std::end(kPictureCodecs))
      return false;
    const AVCodecDescriptor* descriptor = avcodec_descriptor_get(codec->id);
    const bool intra = descriptor && (descriptor->props & AV_CODEC_PROP_INTRA_ONLY);
    if (intra &&
        std::find(std::begin(kIntraVideo), std::end(kIntraVideo), name) == std::end(kIntraVideo))
      return false;
    if (codec->id == AV_CODEC_ID_RAWVIDEO || codec->id == AV_CODEC_ID_WRAPPED_AVFRAME) return false;
  }
  return true;
}

void Drain(AVCodecContext* context, AVPacket* packet) {
  while (avcodec_receive_packet(context, packet) >= 0) av_packet_unref(packet);
}

// Encodes `frame`, then ends the stream (an encoder freed without its end
// may wait for it for ever), dropping what comes out.
bool EncodeAndEnd(AVCodecContext* context, AVFrame* frame, AVPacket* packet) {
  if (avcodec_send_frame(context, frame) < 0) return false;
  Drain(context, packet);
  if (avcodec_send_frame(context, nullptr) < 0) return false;
  Drain(context, packet);
  return true;
}

// Opens `codec` for a 176x144 picture (a size every video encoder of the
// lists takes, H.261 and H.263 among them) and encodes one frame.
bool TryVideo(const AVCodec* codec) {
  CodecContextPtr context(avcodec_alloc_context3(codec));
  if (!context) return false;
  context->width = 176;
  context->height = 144;
  context->time_base = {1, 25};
  context->framerate = {25, 1};
  context->pix_fmt = codec->pix_fmts ? codec->pix_fmts[0] : AV_PIX_FMT_YUV420P;
  context->thread_count = 1;
  context->bit_rate = 200000;
  context->gop_size = 12;
  AVDictionary* options = nullptr;
  // Encoders that report on standard error by themselves.
  if (std::strcmp(codec->name, "libx265") == 0)
    av_dict_set(&options, "x265-params", "log-level=none", 0);
  const int opened = avcodec_open2(context.get(), codec, &options);
  av_dict_free(&options);
  if (opened < 0) return false;
  FramePtr frame(av_frame_alloc());
  PacketPtr packet(av_packet_alloc());
  if (!frame || !packet) return false;
  frame->format = context->pix_fmt;
  frame->width = context->width;
  frame->height = context->height;
  if (av_frame_get_buffer(frame.get(), 0) < 0) return false;
  for (int plane = 0; plane < AV_NUM_DATA_POINTERS && frame->buf[plane]; ++plane)
    std::memset(frame->buf[plane]->data, 0x80, frame->buf[plane]->size);
  frame->pts = 0;
  return EncodeAndEnd(context.get(), frame.get(), packet.get());
}

// Opens `codec` for stereo sound (or the first layout it takes) and encodes
// one frame of silence.
bool TryAudio(const AVCodec* codec) {
  CodecContextPtr context(avcodec_alloc_context3(codec));
  if (!context) return false;
  context->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
  int rate = 48000;
  if (const int* rates = codec->supported_samplerates) {
    rate = rates[0];
    for (const int* r = rates; *r; ++r) {
      if (*r == 48000 || *r == 44100) {
        rate = *r;
        break;
      }
    }
  }
  context->sample_rate = rate;
  context->time_base = {1, rate};
  if (codec->ch_layouts && codec->ch_layouts[0].nb_channels > 0) {
    av_channel_layout_copy(&context->ch_layout, &codec->ch_layouts[0]);
  } else {
    av_channel_layout_default(&context->ch_layout, 2);
  }
  if (avcodec_open2(context.get(), codec, nullptr) < 0) return false;
  FramePtr frame(av_frame_alloc());
  PacketPtr packet(av_packet_alloc());
  if (!frame || !packet) return false;
  frame->format = context->sample_fmt;
  frame->sample_rate = context->sample_rate;
  frame->nb_samples = context->frame_size > 0 ? context->frame_size : 1024;
  if (av_channel_layout_copy(&frame->ch_layout, &context->ch_layout) < 0) return false;
  if (av_frame_get_buffer(frame.get(), 0) < 0) return false;
  av_samples_set_silence(frame->extended_data, 0, frame->nb_samples, context->ch_layout.nb_channels,
                         context->sample_fmt);
  frame->pts = 0;
  return EncodeAndEnd(context.get(), frame.get(), packet.get());
}

// What the tries found, by encoder. Guarded by its mutex; a try runs
// outside it, so two threads may try the same encoder once each.
struct Answers {
  std::mutex mutex;
  std::map<const AVCodec*, bool> opens;  // guarded by mutex
  bool probed = false;                   // guarded by mutex
};

Answers& TheAnswers() {
  static Answers answers;
  return answers;
}

bool TryOnce(const AVCodec* codec) {
  Answers& answers = TheAnswers();
  {
    std::lock_guard lock(answers.mutex);
    if (const auto it = answers.opens.find(codec); it != answers.opens.end()) return it->second;
  }
  vlog::InstallLibraryCallback();
  bool opens = false;
  {
    // A failed try is an answer, not a message for anyone.
    vlog::LevelScope quiet(AV_LOG_QUIET);
    opens = codec->type == AVMEDIA_TYPE_VIDEO ? TryVideo(codec) : TryAudio(codec);
  }
  std::lock_guard lock(answers.mutex);
  answers.opens.emplace(codec, opens);
  return opens;
}

// The place of `name` among the common encoders, or the table's size.
std::size_t Rank(std::string_view name, Kind kind) {
  const auto rank = [&](const auto& table) {
    const auto it = std::find_if(std::begin(table), std::end(table),
                                 [&](const Known& k) { return k.name == name; });
    return static_cast<std::size_t>(it - std::begin(table));
  };
  return kind == Kind::kVideo ? rank(kCommonVideo) : rank(kCommonAudio);
}

// Whether files of `format` hold `id`. Formats that cannot tell hold
// their own default codecs.
bool FormatHolds(const AVOutputFormat* format, AVCodecID id) {
  const int answer = avformat_query_codec(format, id, FF_COMPLIANCE_NORMAL);
  if (answer >= 0) return answer > 0;
  return id == format->video_codec || id == format->audio_codec;
}

bool IsAutoOrEmpty(std::string_view name) {
  if (name.empty()) return true;
  if (name.size() != 4) return false;
  for (std::size_t i = 0; i < 4; ++i) {
    if ((name[i] | 0x20) != "auto"[i]) return false;
  }
  return true;
}

}  // namespace

std::string Label(const std::string& name) {
  for (const auto* table : {std::begin(kCommonVideo), std::begin(kCommonAudio)}) {
    const Known* end =
        table == std::begin(kCommonVideo) ? std::end(kCommonVideo) : std::end(kCommonAudio);
    for (const Known* k = table; k != end; ++k) {
      if (k->name == name) return std::string(k->label);
    }
  }
  if (const AVCodec* codec = avcodec_find_encoder_by_name(name.c_str());
      codec && codec->long_name && *codec->long_name)
    return codec->long_name;
  return name;
}

bool Opens(const std::string& name) {
  const AVCodec* codec = avcodec_find_encoder_by_name(name.c_str());
  return codec && Candidate(codec) && TryOnce(codec);
}

void Probe() {
  void* state = nullptr;
  while (const AVCodec* codec = av_codec_iterate(&state)) {
    if (Candidate(codec)) TryOnce(codec);
  }
  Answers& answers = TheAnswers();
  std::lock_guard lock(answers.mutex);
  answers.probed = true;
}

bool Probed() {
  Answers& answers = TheAnswers();
  std::lock_guard lock(answers.mutex);
  return answers.probed;
}

std::vector<Encoder> ForFormat(const std::string& format_name, Kind kind,
                               const std::string& first) {
  const AVMediaType type = kind == Kind::kVideo ? AVMEDIA_TYPE_VIDEO : AVMEDIA_TYPE_AUDIO;
  const AVOutputFormat* format =
      format_name.empty() ? nullptr : av_guess_format(format_name.c_str(), nullptr, nullptr);
  std::vector<Encoder> list;
  void* state = nullptr;
  while (const AVCodec* codec = av_codec_iterate(&state)) {
    if (codec->type != type || !Candidate(codec)) continue;
    if (format && !FormatHolds(format, codec->id)) continue;
    if (!TryOnce(codec)) continue;
    list.push_back({codec->name, Label(codec->name), true});
  }
  std::stable_sort(list.begin(), list.end(), [kind](const Encoder& a, const Encoder& b) {
    const std::size_t ra = Rank(a.name, kind), rb = Rank(b.name, kind);
    if (ra != rb) return ra < rb;
    return a.label < b.label;
  });
  if (!IsAutoOrEmpty(first)) {
    const auto it =
        std::find_if(list.begin(), list.end(), [&](const Encoder& e) { return e.name == first; });
    Encoder kept = it != list.end() ? *it : Encoder{first, Label(first), Opens(first)};
    if (it != list.end()) list.erase(it);
    list.insert(list.begin(), kept);
  }
  return list;
}

QualityScale QualityOf(const std::string& name) {
  if (name == "libx264" || name == "libx264rgb" || name == "libx265")
    return {"-crf", 0, 51, true, 23};
  if (name == "libsvtav1" || name == "libaom-av1") return {"-crf", 0, 63, true, 35};
  if (name == "libvpx-vp9" || name == "libvpx") return {"-crf", 4, 63, true, 32};
  if (name == "libtheora") return {"-qscale", 1, 10, false, 6};
  for (std::string_view q : {"mpeg4", "libxvid", "mpeg2video", "mpeg1video", "h263", "h263p", "flv",
                             "msmpeg4", "msmpeg4v2", "wmv1", "wmv2"}) {
    if (name == q) return {"-qscale", 1, 31, true, 4};
  }
  return {};
}

}  // namespace encoders
