#include "transcoder/probe.h"

#include <cstring>

#include "transcoder/av_ptr.h"
#include "transcoder/local_input.h"
#include "transcoder/orientation.h"

namespace {

// Copies a decoder name into a record field, cut to fit and zero-terminated.
void SetName(char (&field)[100], const char* name) {
  const size_t length = strnlen(name, sizeof field - 1);
  std::memcpy(field, name, length);
  field[length] = '\0';
}

// A decoder opened on the stream's parameters (on the calling thread only),
// with the decoder itself in `decoder`; null when there is none or it fails.
CodecContextPtr OpenDecoder(const AVCodecParameters* parameters, const AVCodec** decoder) {
  *decoder = avcodec_find_decoder(parameters->codec_id);
  if (*decoder == nullptr) return nullptr;
  CodecContextPtr context(avcodec_alloc_context3(*decoder));
  if (!context || avcodec_parameters_to_context(context.get(), parameters) < 0 ||
      avcodec_open2(context.get(), *decoder, nullptr) < 0) {
    return nullptr;
  }
  return context;
}

void Clear(ConvertAVInfo* info) {
  std::memset(info->video_codec, 0, sizeof info->video_codec);
  std::memset(info->audio_codec, 0, sizeof info->audio_codec);
  info->frame_rate = 0;
  info->display_ratio = 0;
  info->video_bit_rate = 0;
  info->width = 0;
  info->height = 0;
  info->audio_bit_rate = 0;
  info->sample_rate = 0;
  info->channels = 0;
  info->file_size = 0;
  info->duration = 0;
  info->reserved3 = 0;
}

// Whole seconds, truncated toward zero; 0 when the container cannot tell.
int64_t DurationSeconds(int64_t microseconds) {
  return microseconds == AV_NOPTS_VALUE ? 0 : microseconds / 1000000;
}

}  // namespace

int FFMpeg_AVInfo(ConvertAVInfo* info) {
  if (info == nullptr) return -1;
  Clear(info);
  // A path that is not terminated inside its field names no file.
  if (std::memchr(info->file_path, '\0', sizeof info->file_path) == nullptr) return -1;

  // As a local file only: no part of the name is read as a protocol, and
  // what the file refers to stays in its folder.
  AVFormatContext* opened = nullptr;
  InputGuard guard(LocalFileUrl(info->file_path));
  if (OpenGuardedInput(&opened, guard, nullptr, nullptr) < 0) return -1;
  const InputContextPtr format(opened);
  if (avformat_find_stream_info(format.get(), nullptr) < 0) return -1;

  info->duration = DurationSeconds(format->duration);
  const int64_t size = format->pb != nullptr ? avio_size(format->pb) : 0;
  info->file_size = size > 0 ? size : 0;
  av_dump_format(format.get(), 0, info->file_path, 0);

  bool handled = false;
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    const AVStream* stream = format->streams[i];
    const AVCodecParameters* parameters = stream->codecpar;
    const AVCodec* decoder = nullptr;
    if (parameters->codec_type == AVMEDIA_TYPE_VIDEO) {
      const AVRational rate = stream->r_frame_rate;
      // Whole frames per second; 64-bit so that no num / den pair overflows.
      info->frame_rate =
          rate.den != 0 ? static_cast<double>(static_cast<int64_t>(rate.num) / rate.den) : 0.0;
      const CodecContextPtr context = OpenDecoder(parameters, &decoder);
      if (!context) return -1;
      // The size as the picture is shown: a phone clip stored turned counts
      // as upright.
      const int turn = DisplayRotation(stream);
      const bool across = turn == 90 || turn == 270;
      info->width = across ? context->height : context->width;
      info->height = across ? context->width : context->height;
      info->video_bit_rate = static_cast<double>(context->bit_rate);
      // As shown: pixels of an unknown shape count as square.
      AVRational sar = stream->sample_aspect_ratio;
      if (sar.num <= 0 || sar.den <= 0) sar = parameters->sample_aspect_ratio;
      if (sar.num <= 0 || sar.den <= 0) sar = AVRational{1, 1};
      if (across) sar = av_inv_q(sar);
      info->display_ratio = info->height != 0 ? av_q2d(sar) * info->width / info->height : 0.0;
      SetName(info->video_codec, decoder->name);
      handled = true;
    } else if (parameters->codec_type == AVMEDIA_TYPE_AUDIO) {
      const CodecContextPtr context = OpenDecoder(parameters, &decoder);
      if (!context) return -1;
      SetName(info->audio_codec, decoder->name);
      info->channels = context->ch_layout.nb_channels;
      info->sample_rate = context->sample_rate;
      info->audio_bit_rate = static_cast<double>(context->bit_rate);
      handled = true;
    }
  }
  return handled ? 0 : -1;
}
