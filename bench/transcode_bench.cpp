// transcode-bench: how fast, and in how much memory, the engine converts a clip
// with the program's default profile, next to the same conversion done by the
// shortest loop the media libraries allow (decode, scale only when needed,
// encode, mux). That loop is the floor the engine is measured against. Its
// audio takes the engine's data path: decoded samples become interleaved
// 16-bit samples, the engine's working format, before they are converted to
// the encoder's, so that both sides give the encoder the same samples.
//
//   transcode-bench engine CLIP OUT   convert through FFMpeg_StartConvert, every
//                                     stream encoded
//   transcode-bench copy CLIP OUT     the same with what fits copied as it is;
//                                     also says whether the video packets are
//                                     the source's, bit for bit
//   transcode-bench size CLIP OUT MB  the default profile with a size limit of
//                                     MB (of 1,000,000 bytes), in two passes
//   transcode-bench make-grain CLIP SECONDS  a grainy 1920x1080 clip
//   transcode-bench floor CLIP OUT    convert with the minimal loop
//   transcode-bench make CLIP SECONDS write a 1280x720 25 fps H.264/AAC 48 kHz
//                                     stereo MP4 test clip
//
// engine and floor print one line of key=value fields: the mode, wall
// seconds, video frames written per wall second, CPU seconds (user + system
// of every thread), peak resident memory in MiB and the output's size.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libavutil/parseutils.h>
#include <libavutil/pixdesc.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "jobs/ffmpeg_thread.h"
#include "profiles/conversion.h"
#include "profiles/conversion_option.h"
#include "profiles/ini.h"
#include "profiles/profile_menu.h"
#include "profiles/resource_path.h"
#include "support/test_media.h"
#include "transcoder/av_ptr.h"
#include "transcoder/engine.h"

namespace {

constexpr const char* kUsage =
    "usage: transcode-bench engine CLIP OUT\n"
    "       transcode-bench copy CLIP OUT\n"
    "       transcode-bench size CLIP OUT MB\n"
    "       transcode-bench make-grain CLIP SECONDS\n"
    "       transcode-bench floor CLIP OUT\n"
    "       transcode-bench make CLIP SECONDS\n";

std::string ErrorText(int err) {
  char text[AV_ERROR_MAX_STRING_SIZE] = "";
  av_strerror(err, text, sizeof text);
  return text;
}

int Check(int ret, const std::string& step) {
  if (ret < 0) throw std::runtime_error(step + ": " + ErrorText(ret));
  return ret;
}

template <typename T>
T* CheckAlloc(T* p, const std::string& what) {
  if (!p) throw std::runtime_error(what + ": out of memory");
  return p;
}

// Closes an output file's byte stream.
struct AvioContextDeleter {
  void operator()(AVIOContext* p) const { avio_closep(&p); }
};
using AvioContextPtr = std::unique_ptr<AVIOContext, AvioContextDeleter>;

InputContextPtr OpenSource(const std::string& path) {
  AVFormatContext* raw = nullptr;
  Check(avformat_open_input(&raw, path.c_str(), nullptr, nullptr), "opening " + path);
  InputContextPtr ic(raw);
  Check(avformat_find_stream_info(ic.get(), nullptr), "reading the streams of " + path);
  return ic;
}

// --- the default profile ---

// The record the application builds for converting `clip` with the first
// quality of the launch default profile, the source's fields filled in from
// the clip as the application's probe does.
ConversionOption DefaultProfileRecord(const std::string& clip) {
  const std::string folder = ProfileFolder();
  const std::string launch = folder + "Launchdef.ini";
  char name[256] = "";
  if (SearchCfg(launch.c_str(), "LaunchDef", "DefaultProfile", name) <= 0 || !name[0])
    throw std::runtime_error("no DefaultProfile in " + launch);
  const std::string profile = folder + name;
  const std::vector<std::string> qualities = ProfileMenuModel::SetOutputQualities(profile);
  if (qualities.empty()) throw std::runtime_error("no quality in " + profile);

  ConversionOption option{};
  ReadProfile(qualities.front().c_str(), &option, profile.c_str());
  const InputContextPtr ic = OpenSource(clip);
  const int video = av_find_best_stream(ic.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (video >= 0) {
    const AVCodecParameters* par = ic->streams[video]->codecpar;
    option.nOriginalBitRate = static_cast<int32_t>(par->bit_rate / 1024);
    option.nSourceWidth = par->width;
    option.nSourceHeight = par->height;
  }
  if (ic->duration > 0) option.fSourceDuration = static_cast<float>(ic->duration / 1e6);
  return option;
}

// The default profile's arguments for converting `clip`: every stream
// encoded, or, with `pass_through`, what fits copied.
std::vector<std::string> DefaultProfileArguments(const std::string& clip, const std::string& out,
                                                 bool pass_through) {
  ConversionOption option = DefaultProfileRecord(clip);
  option.bAlwaysReencode = !pass_through;
  std::vector<std::string> arguments = Conversion::MakeArguments(option, clip, out);
  // The engine and the floor encode alike: no cap from the source's rate.
  if (!pass_through) std::erase(arguments, std::string("-cap_to_source"));
  return arguments;
}

// --- the engine ---

void ConvertWithEngine(const std::vector<std::string>& arguments) {
  std::vector<const char*> argv;
  for (const std::string& a : arguments) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  std::string failure;
  FFMpeg_StartConvert(static_cast<int>(arguments.size()), argv.data(),
                      [&](const char*, int64_t, double, double, int failed, const char* text) {
                        if (failed) failure = text && *text ? text : "failed";
                      });
  if (!failure.empty()) throw std::runtime_error("engine: " + failure);
}

// --- the floor ---

// What the argument vector asks for, as the engine reads it.
struct FloorSettings {
  std::string input, output, format;
  int decoder_threads = 1;  // the engine's count when no -threads comes before the input
  int encoder_threads = 1;
  std::string video_encoder, audio_encoder;  // empty: the format's default
  int64_t video_bit_rate = 0, audio_bit_rate = 0;
  int sample_rate = 0, channels = 0;  // 0: the source's
  int width = 0, height = 0;          // 0: the source's
  AVRational frame_rate{0, 0};        // 0: the source's
  bool no_video = false, no_audio = false;
  AVPixelFormat pix_fmt = AV_PIX_FMT_NONE;  // none: the source's, if the encoder takes it
  // Options of the encoders' own (-preset, -crf), set on whichever encoder
  // knows them, as the engine does.
  std::vector<std::pair<std::string, std::string>> encoder_options;
};

// A bit rate with the libraries' unit suffixes, read as the engine reads it:
// through the generic codec option "b".
int64_t ParseBitRate(const std::string& option, const std::string& value) {
  CodecContextPtr holder(CheckAlloc(avcodec_alloc_context3(nullptr), "codec context"));
  int64_t rate = 0;
  if (av_opt_set(holder.get(), "b", value.c_str(), 0) < 0 ||
      av_opt_get_int(holder.get(), "b", 0, &rate) < 0)
    throw std::runtime_error("bad value for " + option + ": " + value);
  return rate;
}

int ParseCount(const std::string& option, const std::string& value) {
  char* end = nullptr;
  const long n = std::strtol(value.c_str(), &end, 10);
  if (end == value.c_str() || *end || n < 0) {
    throw std::runtime_error("bad value for " + option + ": " + value);
  }
  return static_cast<int>(n);
}

// Reads the options a profile's argument vector uses; anything else is
// refused rather than silently left out of the comparison.
FloorSettings ReadArguments(const std::vector<std::string>& argv) {
  FloorSettings s;
  int threads = 1;
  bool after_input = false;
  for (std::size_t i = 1; i < argv.size(); ++i) {
    const std::string& a = argv[i];
    if (a.size() < 2 || a[0] != '-') {
      if (!after_input) throw std::runtime_error("no input before " + a);
      if (!s.output.empty()) throw std::runtime_error("more than one output: " + a);
      s.output = a;
      s.encoder_threads = threads;
      continue;
    }
    if (a == "-an" || a == "-vn") {
      (a == "-an" ? s.no_audio : s.no_video) = true;
      continue;
    }
    // What a conversion keeps changes nothing in a clip of one picture and
    // one sound track without tags.
    if (a == "-keep_metadata" || a == "-all_tracks") continue;
    if (i + 1 >= argv.size()) throw std::runtime_error(a + " needs a value");
    const std::string& v = argv[++i];
    if (a == "-threads") {
      threads = ParseCount(a, v);
    } else if (a == "-i") {
      if (after_input) throw std::runtime_error("more than one input");
      s.input = v;
      s.decoder_threads = threads;
      after_input = true;
    } else if (!after_input) {
      // Before the input the engine takes most settings for the input, or
      // lets the source's values replace them.
      throw std::runtime_error("the floor does not take " + a + " before the input");
    } else if (a == "-f") {
      s.format = v;
    } else if (a == "-vcodec") {
      s.video_encoder = v;
    } else if (a == "-acodec") {
      s.audio_encoder = v;
    } else if (a == "-b" || a == "-vb") {
      s.video_bit_rate = ParseBitRate(a, v);
    } else if (a == "-ab") {
      s.audio_bit_rate = ParseBitRate(a, v);
    } else if (a == "-ar") {
      s.sample_rate = ParseCount(a, v);
    } else if (a == "-ac") {
      s.channels = ParseCount(a, v);
    } else if (a == "-ac_max") {
      // The bench clip is stereo: within any limit the profiles set.
      if (ParseCount(a, v) < 2) throw std::runtime_error("the floor keeps two channels");
    } else if (a == "-s") {
      Check(av_parse_video_size(&s.width, &s.height, v.c_str()), "frame size " + v);
    } else if (a == "-r") {
      Check(av_parse_video_rate(&s.frame_rate, v.c_str()), "frame rate " + v);
    } else if (a == "-pix_fmt") {
      s.pix_fmt = av_get_pix_fmt(v.c_str());
      if (s.pix_fmt == AV_PIX_FMT_NONE) throw std::runtime_error("bad pixel format " + v);
    } else {
      s.encoder_options.emplace_back(a.substr(1), v);  // checked when the encoders open
    }
  }
  if (s.output.empty()) throw std::runtime_error("no output");
  return s;
}

bool ListsPixelFormat(const AVCodec* codec, AVPixelFormat format) {
  if (!codec->pix_fmts) return true;
  for (const AVPixelFormat* p = codec->pix_fmts; *p != AV_PIX_FMT_NONE; ++p) {
    if (*p == format) return true;
  }
  return false;
}

bool ListsSampleFormat(const AVCodec* codec, AVSampleFormat format) {
  if (!codec->sample_fmts) return true;
  for (const AVSampleFormat* f = codec->sample_fmts; *f != AV_SAMPLE_FMT_NONE; ++f) {
    if (*f == format) return true;
  }
  return false;
}

int NearestSampleRate(const AVCodec* codec, int rate) {
  if (!codec->supported_samplerates) return rate;
  int best = codec->supported_samplerates[0];
  for (const int* p = codec->supported_samplerates; *p; ++p) {
    if (std::abs(*p - rate) < std::abs(best - rate)) best = *p;
  }
  return best;
}

// The source's layout when it has `channels` channels, else the default one;
// an encoder that lists layouts gets the closest it takes.
void ChooseLayout(const AVCodec* codec, int channels, const AVChannelLayout& source,
                  AVChannelLayout* layout) {
  av_channel_layout_uninit(layout);
  if (source.order == AV_CHANNEL_ORDER_NATIVE && source.nb_channels == channels) {
    av_channel_layout_copy(layout, &source);
  } else {
    av_channel_layout_default(layout, channels);
  }
  if (!codec->ch_layouts) return;
  const AVChannelLayout* best = nullptr;
  for (const AVChannelLayout* l = codec->ch_layouts; l->nb_channels; ++l) {
    if (!av_channel_layout_compare(l, layout)) return;
    if (l->nb_channels <= channels && (!best || l->nb_channels > best->nb_channels)) best = l;
  }
  av_channel_layout_copy(layout, best ? best : codec->ch_layouts);
}

const AVCodec* FindEncoder(const std::string& name, AVCodecID fallback) {
  const AVCodec* codec =
      name.empty() ? avcodec_find_encoder(fallback) : avcodec_find_encoder_by_name(name.c_str());
  if (!codec) throw std::runtime_error("no encoder " + (name.empty() ? "for the format" : name));
  return codec;
}

// A frame of samples whose buffer is reused from one call to the next.
class SampleBuffer {
 public:
  // A writable frame of `samples` samples; a new buffer only when the one it
  // has is too small.
  AVFrame* Get(AVSampleFormat format, int rate, const AVChannelLayout& layout, int samples) {
    if (!frame_ || capacity_ < samples) {
      frame_.reset(CheckAlloc(av_frame_alloc(), "frame"));
      frame_->format = format;
      frame_->sample_rate = rate;
      frame_->nb_samples = samples;
      Check(av_channel_layout_copy(&frame_->ch_layout, &layout), "frame layout");
      Check(av_frame_get_buffer(frame_.get(), 0), "sample buffer");
      capacity_ = samples;
    }
    // A frame the encoder still holds gets a new buffer of the full size.
    frame_->nb_samples = capacity_;
    Check(av_frame_make_writable(frame_.get()), "sample buffer");
    frame_->nb_samples = samples;
    return frame_.get();
  }

 private:
  FramePtr frame_;
  int capacity_ = 0;
};

// One source stream with its decoder, and the output stream it becomes.
struct Path {
  AVStream* in = nullptr;
  AVStream* out = nullptr;
  CodecContextPtr dec;
  CodecContextPtr enc;
  FramePtr decoded;
  int64_t offset = 0;  // the file's start time in the stream's time base
};

class FloorConversion {
 public:
  explicit FloorConversion(const FloorSettings& s) : s_(s) {}

  void Run() {
    ic_ = OpenSource(s_.input);
    pkt_.reset(CheckAlloc(av_packet_alloc(), "packet"));
    out_pkt_.reset(CheckAlloc(av_packet_alloc(), "packet"));
    AVFormatContext* raw = nullptr;
    Check(avformat_alloc_output_context2(
              &raw, nullptr, s_.format.empty() ? nullptr : s_.format.c_str(), s_.output.c_str()),
          "output format");
    oc_.reset(raw);

    AVStream* video = FirstStream(AVMEDIA_TYPE_VIDEO);
    AVStream* audio = FirstStream(AVMEDIA_TYPE_AUDIO);
    if (video && !s_.no_video && oc_->oformat->video_codec != AV_CODEC_ID_NONE) OpenVideo(video);
    if (audio && !s_.no_audio && oc_->oformat->audio_codec != AV_CODEC_ID_NONE) OpenAudio(audio);
    if (!video_.enc && !audio_.enc) throw std::runtime_error("nothing to convert");
    for (const auto& option : s_.encoder_options) {
      if (!applied_.count(option.first))
        throw std::runtime_error("the floor does not take -" + option.first);
    }

    if (!(oc_->oformat->flags & AVFMT_NOFILE)) {
      AVIOContext* pb = nullptr;
      Check(avio_open(&pb, s_.output.c_str(), AVIO_FLAG_WRITE), "opening " + s_.output);
      pb_.reset(pb);
      oc_->pb = pb;
    }
    Check(avformat_write_header(oc_.get(), nullptr), "writing the header");

    while (av_read_frame(ic_.get(), pkt_.get()) >= 0) {
      if (video_.enc && pkt_->stream_index == video_.in->index) {
        DecodeVideo(pkt_.get());
      } else if (audio_.enc && pkt_->stream_index == audio_.in->index) {
        DecodeAudio(pkt_.get());
      }
      av_packet_unref(pkt_.get());
    }
    if (video_.enc) {
      DecodeVideo(nullptr);
      Encode(video_, nullptr);
    }
    if (audio_.enc) {
      DecodeAudio(nullptr);
      if (swr_) {
        const int pending = swr_get_out_samples(swr_.get(), 0);
        if (pending > 0) ConvertAudio(nullptr, 0, pending);
      }
      EncodeAudio(true);
      Encode(audio_, nullptr);
    }
    Check(av_write_trailer(oc_.get()), "writing the trailer");
  }

 private:
  AVStream* FirstStream(AVMediaType type) const {
    for (unsigned i = 0; i < ic_->nb_streams; ++i) {
      if (ic_->streams[i]->codecpar->codec_type == type) return ic_->streams[i];
    }
    return nullptr;
  }

  void OpenDecoder(Path& p, AVStream* st) {
    p.in = st;
    const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
    if (!codec) throw std::runtime_error("no decoder for stream " + std::to_string(st->index));
    p.dec.reset(CheckAlloc(avcodec_alloc_context3(codec), "decoder context"));
    Check(avcodec_parameters_to_context(p.dec.get(), st->codecpar), "decoder parameters");
    p.dec->pkt_timebase = st->time_base;
    p.dec->thread_count = s_.decoder_threads;
    Check(avcodec_open2(p.dec.get(), codec, nullptr), "opening the decoder");
    p.decoded.reset(CheckAlloc(av_frame_alloc(), "frame"));
    if (ic_->start_time != AV_NOPTS_VALUE)
      p.offset = av_rescale_q(ic_->start_time, AV_TIME_BASE_Q, st->time_base);
  }

  void OpenEncoder(Path& p, const AVCodec* codec) {
    if (oc_->oformat->flags & AVFMT_GLOBALHEADER) p.enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    for (const auto& [name, value] : s_.encoder_options) {
      if (p.enc->priv_data && av_opt_set(p.enc->priv_data, name.c_str(), value.c_str(), 0) >= 0)
        applied_.insert(name);
    }
    Check(avcodec_open2(p.enc.get(), codec, nullptr), "opening the encoder");
    p.out = CheckAlloc(avformat_new_stream(oc_.get(), nullptr), "output stream");
    Check(avcodec_parameters_from_context(p.out->codecpar, p.enc.get()), "stream parameters");
    p.out->time_base = p.enc->time_base;
  }

  void OpenVideo(AVStream* st) {
    OpenDecoder(video_, st);
    const AVCodec* codec = FindEncoder(s_.video_encoder, oc_->oformat->video_codec);
    video_.enc.reset(CheckAlloc(avcodec_alloc_context3(codec), "encoder context"));
    AVCodecContext* enc = video_.enc.get();
    const AVCodecParameters* par = st->codecpar;
    const auto source_format = static_cast<AVPixelFormat>(par->format);
    const AVPixelFormat wanted = s_.pix_fmt != AV_PIX_FMT_NONE ? s_.pix_fmt : source_format;
    enc->pix_fmt = ListsPixelFormat(codec, wanted) ? wanted : codec->pix_fmts[0];
    enc->width = s_.width ? s_.width : par->width;
    enc->height = s_.height ? s_.height : par->height;
    if (const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(enc->pix_fmt)) {
      const int align_x = 1 << d->log2_chroma_w, align_y = 1 << d->log2_chroma_h;
      if (enc->width > align_x) enc->width -= enc->width % align_x;
      if (enc->height > align_y) enc->height -= enc->height % align_y;
    }
    AVRational fps =
        s_.frame_rate.num ? s_.frame_rate : av_guess_frame_rate(ic_.get(), st, nullptr);
    if (!fps.num || !fps.den) fps = AVRational{25, 1};
    if (codec->supported_framerates)
      fps = codec->supported_framerates[av_find_nearest_q_idx(fps, codec->supported_framerates)];
    enc->time_base = av_inv_q(fps);
    enc->framerate = fps;
    enc->sample_aspect_ratio = av_guess_sample_aspect_ratio(ic_.get(), st, nullptr);
    if (s_.video_bit_rate > 0) enc->bit_rate = s_.video_bit_rate;
    enc->thread_count = s_.encoder_threads;
    OpenEncoder(video_, codec);
    video_.out->avg_frame_rate = fps;
    video_.out->sample_aspect_ratio = enc->sample_aspect_ratio;
  }

  void OpenAudio(AVStream* st) {
    OpenDecoder(audio_, st);
    const AVCodec* codec = FindEncoder(s_.audio_encoder, oc_->oformat->audio_codec);
    audio_.enc.reset(CheckAlloc(avcodec_alloc_context3(codec), "encoder context"));
    AVCodecContext* enc = audio_.enc.get();
    const AVCodecParameters* par = st->codecpar;
    const auto source_format = static_cast<AVSampleFormat>(par->format);
    enc->sample_fmt =
        ListsSampleFormat(codec, source_format) ? source_format : codec->sample_fmts[0];
    enc->sample_rate = NearestSampleRate(codec, s_.sample_rate ? s_.sample_rate : par->sample_rate);
    ChooseLayout(codec, s_.channels ? s_.channels : par->ch_layout.nb_channels, par->ch_layout,
                 &enc->ch_layout);
    enc->time_base = AVRational{1, enc->sample_rate};
    if (s_.audio_bit_rate > 0) enc->bit_rate = s_.audio_bit_rate;
    enc->thread_count = s_.encoder_threads;
    OpenEncoder(audio_, codec);
    fifo_.reset(CheckAlloc(av_audio_fifo_alloc(enc->sample_fmt, enc->ch_layout.nb_channels, 1024),
                           "audio FIFO"));
  }

  // Sends a frame (null: drain) and writes every packet the encoder has ready.
  void Encode(Path& p, AVFrame* frame) {
    AVCodecContext* enc = p.enc.get();
    Check(avcodec_send_frame(enc, frame), "encoding");
    for (;;) {
      const int ret = avcodec_receive_packet(enc, out_pkt_.get());
      if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return;
      Check(ret, "encoding");
      av_packet_rescale_ts(out_pkt_.get(), enc->time_base, p.out->time_base);
      out_pkt_->stream_index = p.out->index;
      Check(av_interleaved_write_frame(oc_.get(), out_pkt_.get()), "writing");
    }
  }

  // --- video ---

  void DecodeVideo(const AVPacket* pkt) {
    AVCodecContext* dec = video_.dec.get();
    Check(avcodec_send_packet(dec, pkt), "decoding video");
    AVFrame* frame = video_.decoded.get();
    for (;;) {
      const int ret = avcodec_receive_frame(dec, frame);
      if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return;
      Check(ret, "decoding video");
      AVFrame* picture = Scaled(frame);
      const int64_t ts = frame->best_effort_timestamp;
      picture->pts = ts == AV_NOPTS_VALUE ? next_video_pts_
                                          : av_rescale_q(ts - video_.offset, video_.in->time_base,
                                                         video_.enc->time_base);
      next_video_pts_ = picture->pts + 1;
      picture->pict_type = AV_PICTURE_TYPE_NONE;
      Encode(video_, picture);
      av_frame_unref(frame);
    }
  }

  // The decoded picture, or a copy scaled to the encoder's size and format
  // when they differ.
  AVFrame* Scaled(AVFrame* frame) {
    AVCodecContext* enc = video_.enc.get();
    const auto format = static_cast<AVPixelFormat>(frame->format);
    if (frame->width == enc->width && frame->height == enc->height && format == enc->pix_fmt)
      return frame;
    sws_.reset(sws_getCachedContext(sws_.release(), frame->width, frame->height, format, enc->width,
                                    enc->height, enc->pix_fmt, SWS_BICUBIC, nullptr, nullptr,
                                    nullptr));
    if (!sws_) throw std::runtime_error("no scaler for the picture");
    if (!scaled_) {
      scaled_.reset(CheckAlloc(av_frame_alloc(), "frame"));
      scaled_->format = enc->pix_fmt;
      scaled_->width = enc->width;
      scaled_->height = enc->height;
      Check(av_frame_get_buffer(scaled_.get(), 0), "picture buffer");
    }
    Check(av_frame_make_writable(scaled_.get()), "picture buffer");
    sws_scale(sws_.get(), frame->data, frame->linesize, 0, frame->height, scaled_->data,
              scaled_->linesize);
    return scaled_.get();
  }

  // --- audio ---

  // The engine's audio path: decoded samples -> interleaved 16-bit samples
  // at the decoder's rate and channels -> the encoder's format, rate and
  // channels -> FIFO -> whole encoder frames.
  void DecodeAudio(const AVPacket* pkt) {
    AVCodecContext* dec = audio_.dec.get();
    Check(avcodec_send_packet(dec, pkt), "decoding audio");
    AVFrame* frame = audio_.decoded.get();
    for (;;) {
      const int ret = avcodec_receive_frame(dec, frame);
      if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return;
      Check(ret, "decoding audio");
      if (!audio_started_) StartAudio(frame);
      const uint8_t* s16 = frame->extended_data[0];
      int samples = frame->nb_samples;
      if (frame->format != AV_SAMPLE_FMT_S16) {
        if (!to_s16_) {
          SwrContext* swr = nullptr;
          Check(swr_alloc_set_opts2(&swr, &frame->ch_layout, AV_SAMPLE_FMT_S16, frame->sample_rate,
                                    &frame->ch_layout, static_cast<AVSampleFormat>(frame->format),
                                    frame->sample_rate, 0, nullptr),
                "16-bit conversion");
          to_s16_.reset(swr);
          Check(swr_init(swr), "16-bit conversion");
        }
        AVFrame* out = s16_.Get(AV_SAMPLE_FMT_S16, frame->sample_rate, frame->ch_layout, samples);
        samples = Check(swr_convert(to_s16_.get(), out->data, samples,
                                    const_cast<const uint8_t**>(frame->extended_data), samples),
                        "16-bit conversion");
        s16 = out->data[0];
      }
      if (swr_) {
        ConvertAudio(&s16, samples, swr_get_out_samples(swr_.get(), samples));
      } else {
        Check(av_audio_fifo_write(fifo_.get(),
                                  reinterpret_cast<void**>(const_cast<uint8_t**>(&s16)), samples),
              "audio FIFO");
      }
      av_frame_unref(frame);
      EncodeAudio(false);
    }
  }

  // At the first decoded samples: the encoder's first time stamp, and the
  // converter from 16-bit samples to the encoder's format, rate and channels,
  // with the engine's settings. As in the engine, there is none when the
  // encoder takes 16-bit samples at the decoder's rate and channel count.
  void StartAudio(AVFrame* frame) {
    AVCodecContext* enc = audio_.enc.get();
    audio_started_ = true;
    const int64_t ts = frame->best_effort_timestamp;
    if (ts != AV_NOPTS_VALUE)
      next_audio_pts_ = av_rescale_q(ts - audio_.offset, audio_.in->time_base, enc->time_base);
    if (frame->ch_layout.nb_channels == enc->ch_layout.nb_channels &&
        frame->sample_rate == enc->sample_rate && enc->sample_fmt == AV_SAMPLE_FMT_S16)
      return;
    SwrContext* swr = nullptr;
    Check(swr_alloc_set_opts2(&swr, &enc->ch_layout, enc->sample_fmt, enc->sample_rate,
                              &frame->ch_layout, AV_SAMPLE_FMT_S16, frame->sample_rate, 0, nullptr),
          "audio conversion");
    swr_.reset(swr);
    av_opt_set_int(swr, "filter_size", 16, 0);
    av_opt_set_int(swr, "phase_shift", 10, 0);
    av_opt_set_int(swr, "linear_interp", 0, 0);
    av_opt_set_double(swr, "cutoff", 0.8, 0);
    Check(swr_init(swr), "audio conversion");
  }

  // Converts 16-bit samples (null: what the converter still holds) into the
  // FIFO.
  void ConvertAudio(const uint8_t** in, int in_samples, int out_max) {
    AVCodecContext* enc = audio_.enc.get();
    if (out_max <= 0) return;
    AVFrame* out = converted_.Get(enc->sample_fmt, enc->sample_rate, enc->ch_layout, out_max);
    const int n = Check(swr_convert(swr_.get(), out->extended_data, out_max, in, in_samples),
                        "audio conversion");
    if (n > 0)
      Check(av_audio_fifo_write(fifo_.get(), reinterpret_cast<void**>(out->extended_data), n),
            "audio FIFO");
  }

  // Encodes whole encoder frames from the FIFO; with `last`, also a short
  // final one when the encoder takes it.
  void EncodeAudio(bool last) {
    AVCodecContext* enc = audio_.enc.get();
    const bool any_size =
        enc->frame_size <= 0 || (enc->codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE);
    for (;;) {
      const int available = av_audio_fifo_size(fifo_.get());
      if (available <= 0) return;
      int n = any_size ? available : enc->frame_size;
      if (available < n) {
        if (!last || !(enc->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME)) return;
        n = available;
      }
      AVFrame* chunk = chunk_.Get(enc->sample_fmt, enc->sample_rate, enc->ch_layout, n);
      Check(av_audio_fifo_read(fifo_.get(), reinterpret_cast<void**>(chunk->data), n),
            "audio FIFO");
      chunk->pts = next_audio_pts_;
      next_audio_pts_ += n;
      Encode(audio_, chunk);
    }
  }

  const FloorSettings& s_;
  std::set<std::string> applied_;  // encoder options some encoder took
  InputContextPtr ic_;
  FormatContextPtr oc_;
  AvioContextPtr pb_;
  PacketPtr pkt_, out_pkt_;
  Path video_, audio_;
  SwsContextPtr sws_;
  FramePtr scaled_;
  int64_t next_video_pts_ = 0;
  SwrContextPtr to_s16_, swr_;  // decoded -> 16-bit, 16-bit -> the encoder's format
  AudioFifoPtr fifo_;
  SampleBuffer s16_, converted_, chunk_;
  bool audio_started_ = false;
  int64_t next_audio_pts_ = 0;
};

// --- measuring ---

struct Usage {
  double cpu_seconds;  // user + system, every thread of the process
  double peak_mib;
};

Usage ProcessUsage() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return {seconds(u.ru_utime) + seconds(u.ru_stime), static_cast<double>(u.ru_maxrss) / 1024.0};
}

int64_t VideoPackets(const std::string& path) {
  int64_t n = 0;
  for (const test_media::StreamInfo& s : test_media::Probe(path)) {
    if (s.type == AVMEDIA_TYPE_VIDEO) n += s.frames_or_packets;
  }
  return n;
}

// The payloads of the first video stream's packets, in file order.
std::vector<std::string> VideoPayloads(const std::string& path) {
  std::vector<std::string> payloads;
  const InputContextPtr ic = OpenSource(path);
  const int video = av_find_best_stream(ic.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  PacketPtr pkt(av_packet_alloc());
  while (pkt && av_read_frame(ic.get(), pkt.get()) >= 0) {
    if (pkt->stream_index == video)
      payloads.emplace_back(reinterpret_cast<const char*>(pkt->data), pkt->size);
    av_packet_unref(pkt.get());
  }
  return payloads;
}

int Convert(const std::string& mode, const std::string& clip, const std::string& out) {
  std::filesystem::remove(out);
  const std::vector<std::string> arguments = DefaultProfileArguments(clip, out, mode == "copy");
  FloorSettings floor;
  if (mode == "floor") floor = ReadArguments(arguments);

  const Usage before = ProcessUsage();
  const auto start = std::chrono::steady_clock::now();
  if (mode == "engine" || mode == "copy") {
    ConvertWithEngine(arguments);
  } else {
    FloorConversion(floor).Run();
  }
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const Usage after = ProcessUsage();

  const int64_t frames = VideoPackets(out);
  const auto bytes = static_cast<long long>(std::filesystem::file_size(out));
  std::printf("mode=%s wall_s=%.3f fps=%.1f cpu_s=%.3f peak_mib=%.1f bytes=%lld frames=%lld",
              mode.c_str(), wall, wall > 0 ? static_cast<double>(frames) / wall : 0.0,
              after.cpu_seconds - before.cpu_seconds, after.peak_mib, bytes,
              static_cast<long long>(frames));
  if (mode == "copy") {
    const bool same = VideoPayloads(out) == VideoPayloads(clip);
    std::printf(" video_identical=%s", same ? "yes" : "no");
  }
  std::printf("\n");
  return 0;
}

// A test clip: 25 fps H.264 with AAC 48000 Hz stereo in MP4, `width` x
// `height`, with grain over the picture when `grain` is not 0.
int MakeBenchClip(const std::string& path, const std::string& seconds_text, int width, int height,
                  int grain) {
  char* end = nullptr;
  const double seconds = std::strtod(seconds_text.c_str(), &end);
  if (end == seconds_text.c_str() || *end || !(seconds > 0))
    throw std::runtime_error("bad length: " + seconds_text);
  test_media::ClipSpec clip;
  clip.format = "mp4";
  clip.video_codec = "libx264";
  clip.audio_codec = "aac";
  clip.width = width;
  clip.height = height;
  clip.frame_rate = AVRational{25, 1};
  clip.seconds = seconds;
  clip.sample_rate = 48000;
  clip.channels = 2;
  clip.grain = grain;
  test_media::MakeClip(path, clip);
  std::printf("made %s: %g s of %s%dx%d 25 fps H.264, AAC 48000 Hz stereo\n", path.c_str(), seconds,
              grain ? "grainy " : "", width, height);
  return 0;
}

}  // namespace

// A size limit: the default profile's job with `mb` as its limit, in two
// passes as the worker runs it. Prints the size reached next to the limit.
int ConvertToSize(const std::string& clip, const std::string& out, const std::string& mb_text) {
  const int mb = std::atoi(mb_text.c_str());
  if (mb <= 0) throw std::runtime_error("bad size: " + mb_text);
  std::filesystem::remove(out);
  ConversionOption option = DefaultProfileRecord(clip);
  option.nSizeLimitMB = mb;
  const Conversion::SizeBudget budget = Conversion::SizeLimitBudget(option);
  if (!budget.problem.empty()) throw std::runtime_error(budget.problem);
  const std::vector<std::string> arguments = Conversion::MakeArguments(option, clip, out);
  const std::string log_prefix = out + ".pass";
  const Usage before = ProcessUsage();
  const auto start = std::chrono::steady_clock::now();
  ConvertWithEngine(PassArguments(arguments, 1, log_prefix));
  ConvertWithEngine(PassArguments(arguments, 2, log_prefix));
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const Usage after = ProcessUsage();
  const auto bytes = static_cast<long long>(std::filesystem::file_size(out));
  std::printf(
      "mode=size limit_bytes=%lld bytes=%lld of_limit=%.4f video_kbits=%d wall_s=%.3f "
      "cpu_s=%.3f\n",
      mb * 1000000LL, bytes, static_cast<double>(bytes) / (mb * 1e6), budget.video_kbits, wall,
      after.cpu_seconds - before.cpu_seconds);
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "size") {
    try {
      return ConvertToSize(argv[2], argv[3], argv[4]);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "transcode-bench size: %s\n", e.what());
      return 1;
    }
  }
  if (argc != 4) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const std::string mode = argv[1];
  av_log_set_level(AV_LOG_ERROR);
  try {
    if (mode == "engine" || mode == "copy" || mode == "floor")
      return Convert(mode, argv[2], argv[3]);
    if (mode == "make") return MakeBenchClip(argv[2], argv[3], 1280, 720, 0);
    // Grain that changes in every picture, as film's does: what an encoder
    // cannot shrink much.
    if (mode == "make-grain") return MakeBenchClip(argv[2], argv[3], 1920, 1080, 12);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "transcode-bench %s: %s\n", mode.c_str(), e.what());
    return 1;
  }
  std::fputs(kUsage, stderr);
  return 2;
}
