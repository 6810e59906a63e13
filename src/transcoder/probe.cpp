#include "transcoder/probe.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <cstring>
#include <vector>

#include "log/log.h"
#include "transcoder/av_ptr.h"
#include "transcoder/local_input.h"
#include "transcoder/orientation.h"

namespace {

// Copies a decoder name into a record field, cut to fit and zero-terminated.
void SetName(char (&field)[100], const std::string& name) {
  const size_t length = std::min(name.size(), sizeof field - 1);
  std::memcpy(field, name.data(), length);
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
  info->picture_kind = static_cast<int32_t>(PictureKind::kNone);
}

// Whole seconds, truncated toward zero; 0 when the container cannot tell.
int64_t DurationSeconds(int64_t microseconds) {
  return microseconds == AV_NOPTS_VALUE ? 0 : microseconds / 1000000;
}

// Codecs that draw text as pictures: the tty reader makes ANSI art of any
// text file it is given (.nfo, .diz, .asc), the others read text-mode art.
bool IsTextCodec(AVCodecID id) {
  return id == AV_CODEC_ID_ANSI || id == AV_CODEC_ID_BINTEXT || id == AV_CODEC_ID_XBIN ||
         id == AV_CODEC_ID_IDF;
}

// Packets read at most to find the second picture of a stream. A moving
// picture stream shows it within a few packets; past this many the file
// counts as moving pictures.
constexpr int kPacketsToTellStill = 256;

// What the video streams hold. Cover art is marked as an attached picture;
// an image file (JPEG, PNG, a 2-byte stub named .jpg) reads as one picture
// and then the end of the file, which only reading its packets tells.
PictureKind PictureKindOf(AVFormatContext* format) {
  std::vector<int> pictures(format->nb_streams, -1);  // packets of the streams to count
  bool any_video = false, text = false, moving_unknown = false;
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    const AVStream* stream = format->streams[i];
    if (stream->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) continue;
    any_video = true;
    if (IsTextCodec(stream->codecpar->codec_id)) {
      text = true;
    } else if (!(stream->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
      pictures[i] = 0;
      moving_unknown = true;
    }
  }
  if (!any_video) return PictureKind::kNone;
  if (!moving_unknown) return text ? PictureKind::kText : PictureKind::kStill;

  PacketPtr packet(av_packet_alloc());
  if (!packet) return PictureKind::kMoving;
  for (int read = 0; read < kPacketsToTellStill; ++read) {
    const int result = av_read_frame(format, packet.get());
    if (result == AVERROR_EOF) return text ? PictureKind::kText : PictureKind::kStill;
    // A damaged file may hold more: it is not called a picture.
    if (result < 0) return PictureKind::kMoving;
    const int index = packet->stream_index;
    av_packet_unref(packet.get());
    if (index < 0 || index >= static_cast<int>(pictures.size()) || pictures[index] < 0) continue;
    if (++pictures[index] > 1) return PictureKind::kMoving;
  }
  return PictureKind::kMoving;
}

std::string TagValue(const AVDictionary* tags, const char* key) {
  const AVDictionaryEntry* entry = av_dict_get(tags, key, nullptr, 0);
  return entry != nullptr && entry->value != nullptr ? entry->value : "";
}

std::vector<std::pair<std::string, std::string>> Tags(const AVDictionary* tags) {
  std::vector<std::pair<std::string, std::string>> list;
  const AVDictionaryEntry* entry = nullptr;
  while ((entry = av_dict_get(tags, "", entry, AV_DICT_IGNORE_SUFFIX)) != nullptr) {
    list.emplace_back(entry->key, entry->value != nullptr ? entry->value : "");
  }
  return list;
}

StreamType TypeOf(AVMediaType type) {
  switch (type) {
    case AVMEDIA_TYPE_VIDEO:
      return StreamType::kVideo;
    case AVMEDIA_TYPE_AUDIO:
      return StreamType::kAudio;
    case AVMEDIA_TYPE_SUBTITLE:
      return StreamType::kSubtitle;
    case AVMEDIA_TYPE_DATA:
      return StreamType::kData;
    case AVMEDIA_TYPE_ATTACHMENT:
      return StreamType::kAttachment;
    default:
      return StreamType::kOther;
  }
}

// What the stream's parameters and the container tell, without a decoder.
ProbedStream Describe(const AVStream* stream) {
  const AVCodecParameters* parameters = stream->codecpar;
  ProbedStream s;
  s.index = stream->index;
  s.type = TypeOf(parameters->codec_type);
  s.codec = avcodec_get_name(parameters->codec_id);
  if (const char* profile = avcodec_profile_name(parameters->codec_id, parameters->profile)) {
    s.profile = profile;
  }
  s.level = parameters->level >= 0 ? parameters->level : -1;
  s.bit_rate = parameters->bit_rate > 0 ? parameters->bit_rate : 0;
  if (s.type == StreamType::kVideo) {
    if (const char* format = av_get_pix_fmt_name(static_cast<AVPixelFormat>(parameters->format))) {
      s.pixel_format = format;
    }
    s.width = parameters->width;
    s.height = parameters->height;
    s.rotation = DisplayRotation(stream);
    AVRational rate = stream->avg_frame_rate;
    if (rate.num <= 0 || rate.den <= 0) rate = stream->r_frame_rate;
    s.frame_rate = rate.num > 0 && rate.den > 0 ? av_q2d(rate) : 0.0;
  } else if (s.type == StreamType::kAudio) {
    s.channels = parameters->ch_layout.nb_channels;
    if (parameters->ch_layout.order != AV_CHANNEL_ORDER_UNSPEC && s.channels > 0) {
      char layout[64] = "";
      if (av_channel_layout_describe(&parameters->ch_layout, layout, sizeof layout) > 0) {
        s.channel_layout = layout;
      }
    }
    s.sample_rate = parameters->sample_rate;
  } else if (s.type == StreamType::kSubtitle) {
    const AVCodecDescriptor* descriptor = avcodec_descriptor_get(parameters->codec_id);
    const int properties = descriptor != nullptr ? descriptor->props : 0;
    s.subtitle = (properties & AV_CODEC_PROP_BITMAP_SUB) ? SubtitleForm::kBitmap
                 : (properties & AV_CODEC_PROP_TEXT_SUB) ? SubtitleForm::kText
                                                         : SubtitleForm::kNone;
  }
  s.language = TagValue(stream->metadata, "language");
  s.title = TagValue(stream->metadata, "title");
  s.is_default = (stream->disposition & AV_DISPOSITION_DEFAULT) != 0;
  s.forced = (stream->disposition & AV_DISPOSITION_FORCED) != 0;
  s.attached_picture = (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0;
  return s;
}

// The index of the stream of `type` that sums the file up: the first one
// flagged default, else the first; for video a moving picture stream before
// cover art. -1 when there is none.
int SummedUp(const std::vector<ProbedStream>& streams, StreamType type) {
  int best = -1, best_rank = 0;
  for (const ProbedStream& s : streams) {
    if (s.type != type) continue;
    const int rank = (s.attached_picture ? 0 : 2) + (s.is_default ? 1 : 0) + 1;
    if (rank > best_rank) {
      best = s.index;
      best_rank = rank;
    }
  }
  return best;
}

bool SumUpVideo(const AVStream* stream, MediaProbe* probe) {
  const AVCodec* decoder = nullptr;
  const CodecContextPtr context = OpenDecoder(stream->codecpar, &decoder);
  if (!context) return false;
  const AVRational rate = stream->r_frame_rate;
  // Whole frames per second; 64-bit so that no num / den pair overflows.
  probe->frame_rate =
      rate.den != 0 ? static_cast<double>(static_cast<int64_t>(rate.num) / rate.den) : 0.0;
  probe->coded_width = context->width;
  probe->coded_height = context->height;
  // The size as the picture is shown: a phone clip stored turned counts
  // as upright.
  const int turn = DisplayRotation(stream);
  probe->rotation = turn;
  const bool across = turn == 90 || turn == 270;
  probe->width = across ? context->height : context->width;
  probe->height = across ? context->width : context->height;
  probe->video_bit_rate = static_cast<double>(context->bit_rate);
  // As shown: pixels of an unknown shape count as square.
  AVRational sar = stream->sample_aspect_ratio;
  if (sar.num <= 0 || sar.den <= 0) sar = stream->codecpar->sample_aspect_ratio;
  if (sar.num > 0 && sar.den > 0) {
    probe->sample_aspect_num = sar.num;
    probe->sample_aspect_den = sar.den;
  }
  if (sar.num <= 0 || sar.den <= 0) sar = AVRational{1, 1};
  if (across) sar = av_inv_q(sar);
  probe->display_ratio = probe->height != 0 ? av_q2d(sar) * probe->width / probe->height : 0.0;
  probe->video_codec = decoder->name;
  return true;
}

bool SumUpAudio(const AVStream* stream, MediaProbe* probe) {
  const AVCodec* decoder = nullptr;
  const CodecContextPtr context = OpenDecoder(stream->codecpar, &decoder);
  if (!context) return false;
  probe->audio_codec = decoder->name;
  probe->channels = context->ch_layout.nb_channels;
  probe->sample_rate = context->sample_rate;
  probe->audio_bit_rate = static_cast<double>(context->bit_rate);
  return true;
}

}  // namespace

int ProbeInput(AVFormatContext* format, const char* name, MediaProbe* probe) {
  // The libraries' messages (the summary below among them) go through the
  // host's sink at the calling thread's level, not to standard error.
  vlog::InstallLibraryCallback();
  if (avformat_find_stream_info(format, nullptr) < 0) return -1;

  probe->duration_us = format->duration;
  const int64_t size = format->pb != nullptr ? avio_size(format->pb) : 0;
  probe->file_size = size > 0 ? size : 0;
  av_dump_format(format, 0, name, 0);
  probe->picture_kind = PictureKindOf(format);
  probe->tags = Tags(format->metadata);
  probe->streams.clear();
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    probe->streams.push_back(Describe(format->streams[i]));
  }
  probe->video_stream = SummedUp(probe->streams, StreamType::kVideo);
  probe->audio_stream = SummedUp(probe->streams, StreamType::kAudio);
  if (probe->video_stream < 0 && probe->audio_stream < 0) return -1;

  if (probe->video_stream >= 0 && !SumUpVideo(format->streams[probe->video_stream], probe)) {
    return -1;
  }
  if (probe->audio_stream >= 0 && !SumUpAudio(format->streams[probe->audio_stream], probe)) {
    return -1;
  }
  // The other video and audio streams need a decoder as well; it is opened
  // only when their parameters leave something untold.
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    const int index = static_cast<int>(i);
    const AVCodecParameters* parameters = format->streams[i]->codecpar;
    const bool video = parameters->codec_type == AVMEDIA_TYPE_VIDEO;
    const bool audio = parameters->codec_type == AVMEDIA_TYPE_AUDIO;
    if (!video && !audio) continue;
    if (index == probe->video_stream || index == probe->audio_stream) continue;
    if (avcodec_find_decoder(parameters->codec_id) == nullptr) return -1;
    const bool told = video ? parameters->width > 0 && parameters->height > 0
                            : parameters->ch_layout.nb_channels > 0 && parameters->sample_rate > 0;
    const AVCodec* decoder = nullptr;
    if (!told && !OpenDecoder(parameters, &decoder)) return -1;
  }
  return 0;
}

int ProbeMediaFile(const char* path, MediaProbe* probe) {
  // As a local file only: no part of the name is read as a protocol, and
  // what the file refers to stays in its folder.
  AVFormatContext* opened = nullptr;
  InputGuard guard(LocalFileUrl(path));
  if (OpenGuardedInput(&opened, guard, nullptr, nullptr) < 0) return -1;
  const InputContextPtr format(opened);
  return ProbeInput(format.get(), path, probe);
}

int FFMpeg_AVInfo(ConvertAVInfo* info) {
  if (info == nullptr) return -1;
  Clear(info);
  // A path that is not terminated inside its field names no file.
  if (std::memchr(info->file_path, '\0', sizeof info->file_path) == nullptr) return -1;

  MediaProbe probe;
  const int result = ProbeMediaFile(info->file_path, &probe);
  // What was read before a failure stays in the record.
  SetName(info->video_codec, probe.video_codec);
  SetName(info->audio_codec, probe.audio_codec);
  info->frame_rate = probe.frame_rate;
  info->display_ratio = probe.display_ratio;
  info->video_bit_rate = probe.video_bit_rate;
  info->width = probe.width;
  info->height = probe.height;
  info->audio_bit_rate = probe.audio_bit_rate;
  info->sample_rate = probe.sample_rate;
  info->channels = probe.channels;
  info->file_size = probe.file_size;
  info->duration = DurationSeconds(probe.duration_us);
  info->picture_kind = static_cast<int32_t>(probe.picture_kind);
  return result;
}

namespace {

// ISO 639 codes (both three-letter forms and the two-letter one) of the
// languages films come in most.
const char* KnownLanguage(const std::string& tag) {
  static const struct {
    const char* codes[3];
    const char* name;
  } kLanguages[] = {
      {{"eng", "en"}, "English"},
      {{"ger", "deu", "de"}, "German"},
      {{"fre", "fra", "fr"}, "French"},
      {{"spa", "es"}, "Spanish"},
      {{"ita", "it"}, "Italian"},
      {{"por", "pt"}, "Portuguese"},
      {{"dut", "nld", "nl"}, "Dutch"},
      {{"rus", "ru"}, "Russian"},
      {{"jpn", "ja"}, "Japanese"},
      {{"chi", "zho", "zh"}, "Chinese"},
      {{"kor", "ko"}, "Korean"},
      {{"ara", "ar"}, "Arabic"},
      {{"pol", "pl"}, "Polish"},
      {{"swe", "sv"}, "Swedish"},
      {{"nor", "nob", "no"}, "Norwegian"},
      {{"dan", "da"}, "Danish"},
      {{"fin", "fi"}, "Finnish"},
      {{"tur", "tr"}, "Turkish"},
      {{"gre", "ell", "el"}, "Greek"},
      {{"cze", "ces", "cs"}, "Czech"},
      {{"hun", "hu"}, "Hungarian"},
      {{"heb", "he"}, "Hebrew"},
      {{"hin", "hi"}, "Hindi"},
      {{"ukr", "uk"}, "Ukrainian"},
      {{"rum", "ron", "ro"}, "Romanian"},
      {{"tha", "th"}, "Thai"},
      {{"vie", "vi"}, "Vietnamese"},
      {{"ind", "id"}, "Indonesian"},
      {{"cat", "ca"}, "Catalan"},
      {{"hrv", "hr"}, "Croatian"},
      {{"srp", "sr"}, "Serbian"},
      {{"bul", "bg"}, "Bulgarian"},
      {{"slo", "slk", "sk"}, "Slovak"},
      {{"slv", "sl"}, "Slovenian"},
  };
  std::string lower = tag;
  for (char& c : lower) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  for (const auto& language : kLanguages) {
    for (const char* code : language.codes) {
      if (code != nullptr && lower == code) return language.name;
    }
  }
  return nullptr;
}

}  // namespace

std::string LanguageName(const std::string& tag) {
  const char* name = KnownLanguage(tag);
  return name != nullptr ? name : tag;
}
