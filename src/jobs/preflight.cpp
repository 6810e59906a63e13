#include "jobs/preflight.h"

extern "C" {
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "log/log.h"
#include "profiles/conversion.h"
#include "transcoder/av_ptr.h"

namespace {

// A format whose files hold sound alone: no picture, or a picture only as
// cover art (MP3, FLAC).
bool HoldsOnlySound(const AVOutputFormat* format) {
  if (!format || format->audio_codec == AV_CODEC_ID_NONE) return false;
  return format->video_codec == AV_CODEC_ID_NONE || format->video_codec == AV_CODEC_ID_PNG ||
         format->video_codec == AV_CODEC_ID_MJPEG;
}

// A format whose files cannot hold sound alone: pictures (image files,
// GIF).
bool NeedsPicture(const AVOutputFormat* format) {
  return format && format->audio_codec == AV_CODEC_ID_NONE &&
         format->video_codec != AV_CODEC_ID_NONE;
}

bool NamesNoEncoder(std::string_view name) {
  return name.empty() || name == "auto" || name == "copy";
}

// The first pixel format of the encoder's list the engine can give it
// (not one that lives on a device).
AVPixelFormat SoftwarePixelFormat(const AVCodec* codec) {
  if (!codec->pix_fmts) return AV_PIX_FMT_YUV420P;
  for (const AVPixelFormat* f = codec->pix_fmts; *f != AV_PIX_FMT_NONE; ++f) {
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(*f);
    if (descriptor && !(descriptor->flags & AV_PIX_FMT_FLAG_HWACCEL)) return *f;
  }
  return AV_PIX_FMT_NONE;
}

// Gives an open encoder one blank frame and the end of the stream, and
// takes what it makes: some encoders (SVT-AV1) wait for a frame and the
// end of the stream when they are closed, and would wait for ever.
void EncodeOneFrame(AVCodecContext* context) {
  const FramePtr frame(av_frame_alloc());
  if (!frame) return;
  if (context->codec_type == AVMEDIA_TYPE_VIDEO) {
    frame->format = context->pix_fmt;
    frame->width = context->width;
    frame->height = context->height;
  } else {
    frame->format = context->sample_fmt;
    frame->sample_rate = context->sample_rate;
    frame->nb_samples = context->frame_size > 0 ? context->frame_size : 1024;
    if (av_channel_layout_copy(&frame->ch_layout, &context->ch_layout) < 0) return;
  }
  frame->pts = 0;
  if (av_frame_get_buffer(frame.get(), 0) < 0) return;
  for (int plane = 0; plane < AV_NUM_DATA_POINTERS && frame->buf[plane]; ++plane)
    std::memset(frame->buf[plane]->data, 0, frame->buf[plane]->size);
  if (avcodec_send_frame(context, frame.get()) < 0) return;
  if (avcodec_send_frame(context, nullptr) < 0) return;
  const PacketPtr packet(av_packet_alloc());
  for (int i = 0; packet && i < 64; ++i) {
    if (avcodec_receive_packet(context, packet.get()) < 0) break;
    av_packet_unref(packet.get());
  }
}

// Opens `codec` once with small settings of its kind, and releases it.
bool TryOpen(const AVCodec* codec, int width, int height) {
  CodecContextPtr context(avcodec_alloc_context3(codec));
  if (!context) return false;
  context->thread_count = 1;
  // What only -strict would allow is the user's to ask for: not a reason
  // to skip the job.
  context->strict_std_compliance = FF_COMPLIANCE_EXPERIMENTAL;
  if (codec->type == AVMEDIA_TYPE_VIDEO) {
    context->pix_fmt = SoftwarePixelFormat(codec);
    if (context->pix_fmt == AV_PIX_FMT_NONE) return false;  // frames on a device only
    context->width = width;
    context->height = height;
    context->time_base = AVRational{1, 25};
    context->framerate = AVRational{25, 1};
    context->bit_rate = 400000;
    if (std::string_view(codec->name) == "libx265")
      av_opt_set(context->priv_data, "x265-params", "log-level=none", 0);
  } else if (codec->type == AVMEDIA_TYPE_AUDIO) {
    context->sample_rate = codec->supported_samplerates ? codec->supported_samplerates[0] : 48000;
    context->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
    if (codec->ch_layouts && codec->ch_layouts[0].nb_channels > 0) {
      if (av_channel_layout_copy(&context->ch_layout, &codec->ch_layouts[0]) < 0) return false;
    } else {
      av_channel_layout_default(&context->ch_layout, 2);
    }
    context->time_base = AVRational{1, context->sample_rate};
    context->bit_rate = 128000;
  } else {
    return false;
  }
  if (avcodec_open2(context.get(), codec, nullptr) < 0) return false;
  EncodeOneFrame(context.get());
  return true;
}

bool FindAndOpen(const std::string& name) {
  const AVCodec* codec = avcodec_find_encoder_by_name(name.c_str());
  if (!codec) return false;
  vlog::InstallLibraryCallback();
  // A refusal is the answer here, not a message for the user.
  const vlog::LevelScope quiet(AV_LOG_QUIET);
  // Some encoders take only certain sizes (H.263: CIF and its parts; DV:
  // the television sizes).
  return TryOpen(codec, 176, 144) || TryOpen(codec, 720, 576);
}

Preflight Problem(JobProblem problem, std::string reason) {
  return Preflight{problem, std::move(reason)};
}

}  // namespace

bool EncoderOpens(std::string_view name) {
  if (NamesNoEncoder(name)) return true;
  static std::mutex mutex;
  static std::map<std::string, bool, std::less<>> answers;  // behind `mutex`
  // The lock is held while an encoder opens, so each name is tried once.
  std::lock_guard lock(mutex);
  if (const auto found = answers.find(name); found != answers.end()) return found->second;
  const std::string key(name);
  const bool opens = FindAndOpen(key);
  answers.emplace(key, opens);
  return opens;
}

Preflight PreflightJob(const ConversionOption& record) {
  const AVOutputFormat* format = OutputFormatOf(record);
  const bool sound_only = record.bDisableVideo || HoldsOnlySound(format);
  const bool picture_only = record.bDisableAudio || NeedsPicture(format);
  if (record.bDisableVideo && record.bDisableAudio)
    return Problem(JobProblem::kNothingToWrite,
                   "The settings leave out both the picture and the sound.");

  const bool known = record.nSourceStreams & kSourceProbed;
  const bool picture = !known || (record.nSourceStreams & kSourceHasPicture);
  const bool sound = !known || (record.nSourceStreams & kSourceHasSound);
  if (sound_only && !sound)
    return Problem(JobProblem::kSourceHasNoSound, "The source has no sound for an audio output.");
  if (picture_only && !picture)
    return Problem(JobProblem::kSourceHasNoPicture,
                   "The source has no picture, and this output needs one.");

  // Only the encoders of the streams the output will have are opened.
  const auto unavailable = [](std::string_view name) {
    return Problem(JobProblem::kEncoderUnavailable,
                   "The encoder '" + std::string(name) + "' is not available on this machine.");
  };
  const std::string_view video = FieldText(record.cVideoCodec);
  const std::string_view audio = FieldText(record.cAudioCodec);
  if (!sound_only && picture && !EncoderOpens(video)) return unavailable(video);
  if (!picture_only && sound && !EncoderOpens(audio)) return unavailable(audio);
  if (!sound_only && picture) {
    if (const Conversion::SizeBudget budget = Conversion::SizeLimitBudget(record);
        !budget.problem.empty())
      return Problem(JobProblem::kSizeLimitTooSmall, budget.problem);
  }
  return {};
}

const AVOutputFormat* OutputFormatOf(const ConversionOption& record) {
  std::vector<std::string> words;
  Conversion::SplitWords(FieldText(record.Para), words);
  std::string name;
  for (std::size_t i = 0; i + 1 < words.size(); ++i) {
    if (words[i] == "-f") name = words[i + 1];
  }
  if (!name.empty()) {
    if (const AVOutputFormat* format = av_guess_format(name.c_str(), nullptr, nullptr))
      return format;
  }
  const std::string type(FieldText(record.TargetType));
  if (type.empty()) return nullptr;
  return av_guess_format(nullptr, ("output." + type).c_str(), nullptr);
}
