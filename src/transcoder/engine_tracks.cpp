// What a conversion keeps of its source beyond one picture and one sound:
// each audio track with its own channels and rate, the tags and chapters,
// and streams that already are what the encoder would make, copied as they
// are.
extern "C" {
#include <libavutil/avstring.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <string>

#include "log/log.h"
#include "transcoder/engine_internal.h"

namespace {

bool Listed(const AVSampleFormat* formats, AVSampleFormat format) {
  for (const AVSampleFormat* f = formats; *f != AV_SAMPLE_FMT_NONE; ++f) {
    if (*f == format) return true;
  }
  return false;
}

const AVCodec* EncoderOf(const OutputStream& ost) {
  return ost.forced ? ost.forced : avcodec_find_encoder(ost.enc->codec_id);
}

// --- copying what fits ---

// The stream's bit rate in bit/s: the one it declares, else the file's less
// what its other streams declare; 0 when neither tells.
int64_t BitRateOf(EngineRun& run, const InputStream& ist) {
  const AVCodecParameters* par = ist.st->codecpar;
  if (par->bit_rate > 0) return par->bit_rate;
  const AVFormatContext* ic = run.input_files[ist.file_index].ctx.get();
  if (ic->bit_rate <= 0) return 0;
  int64_t others = 0;
  for (unsigned i = 0; i < ic->nb_streams; ++i) {
    const AVStream* st = ic->streams[i];
    if (st == ist.st) continue;
    const AVMediaType type = st->codecpar->codec_type;
    if (type == AVMEDIA_TYPE_VIDEO && !(st->disposition & AV_DISPOSITION_ATTACHED_PIC)) return 0;
    if (type == AVMEDIA_TYPE_AUDIO) {
      if (st->codecpar->bit_rate <= 0) return 0;
      others += st->codecpar->bit_rate;
    }
  }
  return std::max<int64_t>(0, ic->bit_rate - others);
}

// The H.264 profiles in the order each takes the ones before it.
int H264ProfileRank(int profile) {
  switch (profile) {
    case FF_PROFILE_H264_CONSTRAINED_BASELINE:
    case FF_PROFILE_H264_BASELINE:
      return 0;
    case FF_PROFILE_H264_MAIN:
      return 1;
    case FF_PROFILE_H264_HIGH:
      return 2;
    case FF_PROFILE_H264_HIGH_10:
      return 3;
    case FF_PROFILE_H264_HIGH_422:
      return 4;
    default:
      return 5;
  }
}
int H264ProfileRank(const std::string& name) {
  if (name == "baseline") return 0;
  if (name == "main") return 1;
  if (name == "high") return 2;
  if (name == "high10") return 3;
  if (name == "high422") return 4;
  return 5;
}

// A string option of the encoder or its own options; empty when unset.
std::string EncoderOption(AVCodecContext* enc, const char* name) {
  uint8_t* value = nullptr;
  if (av_opt_get(enc, name, AV_OPT_SEARCH_CHILDREN, &value) < 0 || !value) return {};
  std::string text = reinterpret_cast<char*>(value);
  av_free(value);
  return text;
}

// Whether the encoder was asked for a constant quality rather than a bit rate.
bool ConstantQuality(AVCodecContext* enc) {
  if (enc->flags & AV_CODEC_FLAG_QSCALE) return true;
  double crf = -1;
  return av_opt_get_double(enc, "crf", AV_OPT_SEARCH_CHILDREN, &crf) >= 0 && crf >= 0;
}

// Whether the format stores a stream's display matrix (the turn a phone
// clip is shown with): the MP4 and QuickTime family.
bool KeepsDisplayMatrix(const AVOutputFormat* format) {
  for (const char* name : {"mp4", "mov", "3gp", "3g2", "ipod", "psp", "ismv", "f4v"}) {
    if (std::strcmp(format->name, name) == 0) return true;
  }
  return false;
}

// Why the video stream would not come out as it is; empty when it would.
std::string VideoMisfit(EngineRun& run, OutputStream& ost, const InputStream& ist) {
  const Settings& settings = run.settings;
  AVCodecContext* enc = ost.enc.get();
  const AVCodecParameters* in = ist.st->codecpar;
  const AVFormatContext* ic = run.input_files[ist.file_index].ctx.get();
  const AVFormatContext* oc = run.output_files[ost.file_index].ctx.get();
  if (in->codec_id != enc->codec_id) return "another codec";
  if (ist.st->disposition & AV_DISPOSITION_ATTACHED_PIC) return "a still picture";
  if (settings.frame_topBand || settings.frame_bottomBand || settings.frame_leftBand ||
      settings.frame_rightBand)
    return "cropped";
  if (settings.frame_padtop || settings.frame_padbottom || settings.frame_padleft ||
      settings.frame_padright)
    return "padded";
  if (settings.do_deinterlace) return "deinterlaced";
  if (settings.burn_subtitles) return "subtitles drawn in";
  if (settings.do_pass) return "two passes";
  // A turned picture copied keeps its turn only where the format stores it.
  if (ist.rotation != 0 && !KeepsDisplayMatrix(oc->oformat)) return "turned";
  const bool across = ist.rotation == 90 || ist.rotation == 270;
  const int width = across ? in->height : in->width;
  const int height = across ? in->width : in->height;
  if (std::abs(enc->width - width) > 1 || std::abs(enc->height - height) > 1) return "resized";
  const AVRational in_sar =
      in->sample_aspect_ratio.num > 0 ? in->sample_aspect_ratio : ist.st->sample_aspect_ratio;
  const double source_shape = in_sar.num > 0 ? av_q2d(in_sar) : 1.0;
  const double shape = enc->sample_aspect_ratio.num > 0 ? av_q2d(enc->sample_aspect_ratio) : 1.0;
  if (std::fabs(shape - source_shape) > 0.01 * source_shape) return "another aspect";
  const auto format = static_cast<AVPixelFormat>(in->format);
  const bool both_420 = (format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVJ420P) &&
                        (enc->pix_fmt == AV_PIX_FMT_YUV420P || enc->pix_fmt == AV_PIX_FMT_YUVJ420P);
  if (format != enc->pix_fmt && !both_420) return "another pixel format";
  if (!ost.rate_from_source && enc->framerate.num > 0) {
    const AVRational rate = av_guess_frame_rate(const_cast<AVFormatContext*>(ic), ist.st, nullptr);
    if (rate.num <= 0 || av_q2d(rate) > av_q2d(enc->framerate) * 1.001) return "another frame rate";
  }
  // Formats with global headers need the codec's parameter sets up front.
  if ((oc->oformat->flags & AVFMT_GLOBALHEADER) &&
      (in->codec_id == AV_CODEC_ID_H264 || in->codec_id == AV_CODEC_ID_HEVC) &&
      in->extradata_size <= 0)
    return "no parameter sets";
  // MPEG-4 part 2 from AVI may pack its B-frames, which only AVI keeps.
  if (in->codec_id == AV_CODEC_ID_MPEG4 && std::strcmp(ic->iformat->name, oc->oformat->name) != 0)
    return "another container";
  if (enc->codec_id == AV_CODEC_ID_H264) {
    const std::string profile = EncoderOption(enc, "profile");
    if (!profile.empty() && H264ProfileRank(in->profile) > H264ProfileRank(profile))
      return "a higher profile";
    const std::string level = EncoderOption(enc, "level");
    if (!level.empty() && in->level > 0 &&
        in->level > static_cast<int>(std::lround(std::atof(level.c_str()) * 10)))
      return "a higher level";
  }
  const int64_t bit_rate = BitRateOf(run, ist);
  int64_t cap = enc->rc_max_rate;
  if (!ConstantQuality(enc) && enc->bit_rate > 0)
    cap = cap > 0 ? std::min(cap, enc->bit_rate * 21 / 20) : enc->bit_rate * 21 / 20;
  if (cap > 0 && (bit_rate <= 0 || bit_rate > cap)) return "a higher bit rate";
  return {};
}

// Why the audio stream would not come out as it is; empty when it would.
std::string AudioMisfit(EngineRun& run, OutputStream& ost, const InputStream& ist) {
  const Settings& settings = run.settings;
  AVCodecContext* enc = ost.enc.get();
  const AVCodecParameters* in = ist.st->codecpar;
  if (in->codec_id != enc->codec_id) return "another codec";
  if (settings.audio_volume != 256) return "another volume";
  if (settings.audio_sync_method > 1) return "resampled";
  const int channels = in->ch_layout.nb_channels;
  if (channels < 1) return "unknown channels";
  if (ost.asked_channels > 0 ? channels != ost.asked_channels
                             : (ost.max_channels > 0 && channels > ost.max_channels))
    return "other channels";
  if (ost.asked_sample_rate > 0 && in->sample_rate != ost.asked_sample_rate)
    return "another sample rate";
  const AVCodec* codec = EncoderOf(ost);
  if (codec && NearestSampleRate(codec, in->sample_rate) != in->sample_rate)
    return "another sample rate";
  if (!ConstantQuality(enc) && enc->bit_rate > 0 && in->bit_rate > enc->bit_rate * 5 / 4)
    return "a higher bit rate";
  return {};
}

// The name users know a format by, for messages: "MP4", "Matroska".
std::string FormatTitle(const AVOutputFormat* format) {
  static const std::pair<const char*, const char*> kTitles[] = {
      {"matroska", "Matroska"}, {"webm", "WebM"},      {"ogg", "Ogg"},   {"ogv", "Ogg"},
      {"ipod", "M4A"},          {"mpegts", "MPEG-TS"}, {"mpeg", "MPEG"}, {"dvd", "DVD"}};
  std::string name(format->name, std::strcspn(format->name, ","));
  for (const auto& [short_name, title] : kTitles) {
    if (name == short_name) return title;
  }
  for (char& ch : name) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return name;
}

void TurnIntoCopy(OutputStream& ost) {
  const AVMediaType type = ost.enc->codec_type;
  const uint32_t tag = ost.enc->codec_tag;
  ost.enc.reset();
  ost.forced = nullptr;
  ost.stream_copy = true;
  ost.st->codecpar->codec_type = type;
  ost.st->codecpar->codec_tag = tag;
  ost.st->sample_aspect_ratio = AVRational{0, 1};  // the source's
}

// How new a video codec's family is: a newer one makes a picture as good
// from fewer bits. -1 for lossless and unknown codecs.
int CodecGeneration(AVCodecID id) {
  switch (id) {
    case AV_CODEC_ID_MJPEG:
    case AV_CODEC_ID_MPEG1VIDEO:
    case AV_CODEC_ID_MPEG2VIDEO:
    case AV_CODEC_ID_H263:
    case AV_CODEC_ID_H263P:
    case AV_CODEC_ID_FLV1:
    case AV_CODEC_ID_MSMPEG4V1:
    case AV_CODEC_ID_MSMPEG4V2:
    case AV_CODEC_ID_MSMPEG4V3:
    case AV_CODEC_ID_WMV1:
    case AV_CODEC_ID_WMV2:
    case AV_CODEC_ID_MPEG4:
    case AV_CODEC_ID_THEORA:
    case AV_CODEC_ID_VP6:
    case AV_CODEC_ID_VP6F:
    case AV_CODEC_ID_RV10:
    case AV_CODEC_ID_RV20:
    case AV_CODEC_ID_RV30:
    case AV_CODEC_ID_RV40:
    case AV_CODEC_ID_SVQ3:
      return 0;
    case AV_CODEC_ID_WMV3:
    case AV_CODEC_ID_VC1:
    case AV_CODEC_ID_VP8:
    case AV_CODEC_ID_H264:
      return 1;
    case AV_CODEC_ID_HEVC:
    case AV_CODEC_ID_VP9:
      return 2;
    case AV_CODEC_ID_AV1:
      return 3;
    default:
      return -1;
  }
}

// --- tags and chapters ---

std::string TagValue(const AVDictionary* tags, const char* key) {
  const AVDictionaryEntry* e = av_dict_get(tags, key, nullptr, 0);
  return e ? e->value : "";
}

// Whether an MP4 track's handler name is only the kind of track the writing
// program names them all by ("SoundHandler", "Core Media Video"), not a title.
bool IsGenericHandlerName(const std::string& name) {
  if (name.empty()) return true;
  std::string lower = name;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower.ends_with("handler") || lower.rfind("core media", 0) == 0 ||
         lower.find("handler ") != std::string::npos;
}

void CopyContentTags(const AVDictionary* from, AVDictionary** to) {
  const AVDictionaryEntry* tag = nullptr;
  while ((tag = av_dict_get(from, "", tag, AV_DICT_IGNORE_SUFFIX))) {
    if (!IsTechnicalTag(tag->key)) av_dict_set(to, tag->key, tag->value, AV_DICT_DONT_OVERWRITE);
  }
}

// The chapters of `in` on the output's time line (what -ss cuts off and
// what lies beyond -t left out). 0, or negative on an allocation failure.
int CopyChapters(EngineRun& run, const InputFile& in, AVFormatContext* oc) {
  if (oc->nb_chapters > 0) return 0;
  const int64_t limit = run.settings.recording_time;
  int count = 0;
  for (unsigned i = 0; i < in.ctx->nb_chapters; ++i) {
    const AVChapter* ch = in.ctx->chapters[i];
    int64_t start = av_rescale_q(ch->start, ch->time_base, AV_TIME_BASE_Q) + in.ts_offset;
    int64_t end = av_rescale_q(ch->end, ch->time_base, AV_TIME_BASE_Q) + in.ts_offset;
    end = std::max(end, start);
    if ((end > start && end <= 0) || (limit != INT64_MAX && start >= limit)) continue;
    start = std::max<int64_t>(start, 0);
    end = std::max(end, start);
    if (limit != INT64_MAX) end = std::min(end, limit);
    auto* copy = static_cast<AVChapter*>(av_mallocz(sizeof(AVChapter)));
    if (!copy) return AVERROR(ENOMEM);
    copy->id = ch->id;
    copy->time_base = ch->time_base;
    copy->start = av_rescale_q(start, AV_TIME_BASE_Q, ch->time_base);
    copy->end = av_rescale_q(end, AV_TIME_BASE_Q, ch->time_base);
    count = static_cast<int>(oc->nb_chapters);
    if (av_dict_copy(&copy->metadata, ch->metadata, 0) < 0 ||
        av_dynarray_add_nofree(&oc->chapters, &count, copy) < 0) {
      av_dict_free(&copy->metadata);
      av_free(copy);
      return AVERROR(ENOMEM);
    }
    oc->nb_chapters = static_cast<unsigned>(count);
  }
  return 0;
}

}  // namespace

bool IsTechnicalTag(const char* key) {
  std::string name = key;
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Matroska writers add the language to some: "BPS-eng".
  if (const std::size_t dash = name.rfind('-');
      dash != std::string::npos && dash + 4 == name.size())
    name.resize(dash);
  if (name.rfind("_statistics_", 0) == 0) return true;
  static const char* const kTechnical[] = {
      "encoder",       "encoder_options",   "encoder_settings", "major_brand",
      "minor_version", "compatible_brands", "handler_name",     "vendor_id",
      "duration",      "number_of_frames",  "number_of_bytes",  "bps",
      "timecode",      "itunsmpb",          "itunnorm",
  };
  for (const char* technical : kTechnical) {
    if (name == technical) return true;
  }
  return false;
}

namespace {

// The most AC-3 and E-AC-3 take (bit/s).
constexpr int64_t kMaxDolbyBitRate = 640000;

// A bit rate given for sound whose channels follow the source is a rate for
// a stereo mix: more channels get as much each (5.1 at 192 kbit/s would
// leave each 32 kbit/s), within what the encoder takes.
void BitRateForChannels(OutputStream& ost) {
  AVCodecContext* enc = ost.enc.get();
  const int channels = enc->ch_layout.nb_channels;
  if (ost.asked_channels > 0 || channels <= 2 || enc->bit_rate <= 0) return;
  int64_t rate = std::max(enc->bit_rate, enc->bit_rate / 2 * channels);
  if (enc->codec_id == AV_CODEC_ID_AC3 || enc->codec_id == AV_CODEC_ID_EAC3)
    rate = std::min(rate, std::max(enc->bit_rate, kMaxDolbyBitRate));
  enc->bit_rate = rate;
}

}  // namespace

void FitAudioToSource(OutputStream& ost, const InputStream& ist) {
  AVCodecContext* enc = ost.enc.get();
  const AVCodecParameters* in = ist.st->codecpar;
  const AVCodec* codec = EncoderOf(ost);
  int channels = ost.asked_channels;
  if (channels <= 0) {
    channels =
        in->ch_layout.nb_channels > 0 ? in->ch_layout.nb_channels : enc->ch_layout.nb_channels;
    if (ost.max_channels > 0) channels = std::min(channels, ost.max_channels);
  }
  const uint64_t mask = in->ch_layout.order == AV_CHANNEL_ORDER_NATIVE ? in->ch_layout.u.mask : 0;
  if (channels > 0) ChooseChannelLayout(codec, channels, mask, &enc->ch_layout);
  const int rate = ost.asked_sample_rate > 0 ? ost.asked_sample_rate : in->sample_rate;
  if (rate > 0) {
    enc->sample_rate = NearestSampleRate(codec, rate);
    enc->time_base = AVRational{1, enc->sample_rate};
  }
  AVSampleFormat format = ost.asked_sample_fmt != AV_SAMPLE_FMT_NONE
                              ? ost.asked_sample_fmt
                              : static_cast<AVSampleFormat>(in->format);
  if (codec && codec->sample_fmts && !Listed(codec->sample_fmts, format))
    format = codec->sample_fmts[0];
  if (format != AV_SAMPLE_FMT_NONE) enc->sample_fmt = format;
  BitRateForChannels(ost);
}

void RefuseCopiesTheFormatCannotHold(EngineRun& run) {
  for (const OutputStream& ost : run.output_streams) {
    if (!ost.stream_copy) continue;
    const AVCodecParameters* par = ost.st->codecpar;
    const char* kind = par->codec_type == AVMEDIA_TYPE_VIDEO   ? "video"
                       : par->codec_type == AVMEDIA_TYPE_AUDIO ? "audio"
                                                               : nullptr;
    if (!kind) continue;
    const AVOutputFormat* format = run.output_files[ost.file_index].ctx->oformat;
    // 0: the format cannot hold it in any way it knows (Matroska holds any
    // video and audio through its compatibility modes: asked at the least
    // strict level); a negative answer (the format keeps no list) leaves it
    // to the muxer.
    if (avformat_query_codec(format, par->codec_id, FF_COMPLIANCE_EXPERIMENTAL) != 0) continue;
    Fatal(Format("The %s format cannot hold %s %s; choose a profile that converts it\n",
                 FormatTitle(format).c_str(), avcodec_get_name(par->codec_id), kind));
  }
}

namespace {

// Whether `codec` opens with the sound settings and own options of `enc` at
// `bit_rate` (bit/s); tried on a scratch encoder, without messages.
bool OpensAt(const AVCodecContext* enc, const AVCodec* codec, int64_t bit_rate) {
  CodecContextPtr scratch(avcodec_alloc_context3(codec));
  if (!scratch || av_channel_layout_copy(&scratch->ch_layout, &enc->ch_layout) < 0) return false;
  scratch->sample_fmt = enc->sample_fmt;
  scratch->sample_rate = enc->sample_rate;
  scratch->time_base = enc->time_base;
  scratch->flags = enc->flags;
  scratch->bit_rate = bit_rate;
  if (codec->priv_class && enc->priv_data && scratch->priv_data)
    av_opt_copy(scratch->priv_data, enc->priv_data);
  const vlog::LevelScope quiet(AV_LOG_QUIET);
  return avcodec_open2(scratch.get(), codec, nullptr) >= 0;
}

}  // namespace

void FitAudioBitRate(OutputStream& ost, const AVCodec* codec) {
  AVCodecContext* enc = ost.enc.get();
  if (!enc || enc->codec_type != AVMEDIA_TYPE_AUDIO || enc->bit_rate <= 0 ||
      (enc->flags & AV_CODEC_FLAG_QSCALE) || OpensAt(enc, codec, enc->bit_rate)) {
    return;
  }
  static constexpr int64_t kRates[] = {320, 256, 224, 192, 160, 128, 112, 96,
                                       80,  64,  56,  48,  40,  32,  24,  16};
  for (const int64_t kbits : kRates) {
    const int64_t rate = kbits * 1000;
    if (rate >= enc->bit_rate || !OpensAt(enc, codec, rate)) continue;
    vlog::Print(AV_LOG_INFO,
                "Stream #%d.%d: %s takes at most %lld kbit/s for %d channel(s) at %d Hz, "
                "not %lld kbit/s\n",
                ost.file_index, ost.index, codec->name, static_cast<long long>(kbits),
                enc->ch_layout.nb_channels, enc->sample_rate,
                static_cast<long long>(enc->bit_rate / 1000));
    enc->bit_rate = rate;
    return;
  }
}

void CopyWhatFits(EngineRun& run) {
  for (OutputStream& ost : run.output_streams) {
    if (ost.stream_copy || !ost.enc) continue;
    const AVMediaType type = ost.enc->codec_type;
    if (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO) continue;
    const InputStream& ist = run.input_streams[ost.source_index];
    const std::string misfit =
        type == AVMEDIA_TYPE_VIDEO ? VideoMisfit(run, ost, ist) : AudioMisfit(run, ost, ist);
    if (!misfit.empty()) {
      vlog::Print(AV_LOG_VERBOSE, "Stream #%d.%d -> #%d.%d encoded: %s\n", ist.file_index,
                  ist.st->index, ost.file_index, ost.index, misfit.c_str());
      continue;
    }
    TurnIntoCopy(ost);
    if (run.settings.verbose >= 0) {
      vlog::Print(AV_LOG_INFO, "Stream #%d.%d -> #%d.%d copied: it already fits\n", ist.file_index,
                  ist.st->index, ost.file_index, ost.index);
    }
  }
}

constexpr int64_t kHighestCap = 100'000'000;

void CapToSource(EngineRun& run) {
  for (OutputStream& ost : run.output_streams) {
    if (ost.stream_copy || !ost.enc || ost.enc->codec_type != AVMEDIA_TYPE_VIDEO) continue;
    AVCodecContext* enc = ost.enc.get();
    const InputStream& ist = run.input_streams[ost.source_index];
    const AVCodecParameters* in = ist.st->codecpar;
    const int source = CodecGeneration(in->codec_id);
    const int target = CodecGeneration(enc->codec_id);
    if (source < 0 || target < source) continue;
    // Only a picture of the source's size: a smaller one needs fewer bits.
    const bool across = ist.rotation == 90 || ist.rotation == 270;
    if (enc->width < (across ? in->height : in->width) - 1 ||
        enc->height < (across ? in->width : in->height) - 1)
      continue;
    const int64_t source_rate = BitRateOf(run, ist);
    if (source_rate <= 0) continue;
    // The same family gets a tenth more for the loss of a second encoding; a
    // newer one makes a better picture from the source's own bits.
    const int64_t cap = target == source ? source_rate * 11 / 10 : source_rate;
    // A studio or lossless rate is no cap a consumer format reaches, and
    // some encoders refuse a peak that high (SVT-AV1 takes 100 Mbit/s).
    if (cap > kHighestCap) continue;
    const AVCodec* codec = EncoderOf(ost);
    if (codec && std::strncmp(codec->name, "libvpx", 6) == 0) {
      // libvpx caps a constant quality by its bit rate (its constrained
      // quality mode), and takes no peak rate without one.
      if (enc->bit_rate <= 0 || enc->bit_rate > cap) enc->bit_rate = cap;
    } else {
      if (enc->rc_max_rate > 0 && enc->rc_max_rate <= cap) continue;
      enc->rc_max_rate = cap;
      if (!enc->rc_buffer_size || enc->rc_buffer_size > 2 * cap)
        enc->rc_buffer_size = static_cast<int>(std::min<int64_t>(2 * cap, INT_MAX));
      if (enc->bit_rate > cap) enc->bit_rate = cap;
    }
    vlog::Print(AV_LOG_VERBOSE, "Stream #%d.%d: at most %lld kbit/s, as its source\n",
                ost.file_index, ost.index, static_cast<long long>(cap / 1000));
  }
}

void ChooseSubtitlesToBurn(EngineRun& run) {
  // A subtitle file given as an input of its own first: the user put it
  // there for this; then the track flagged default, then the first.
  int chosen = -1;
  int rank = 0;
  for (std::size_t j = 0; j < run.input_streams.size(); ++j) {
    const InputStream& ist = run.input_streams[j];
    const AVCodecParameters* par = ist.st->codecpar;
    if (par->codec_type != AVMEDIA_TYPE_SUBTITLE) continue;
    const AVCodecDescriptor* d = avcodec_descriptor_get(par->codec_id);
    if (!d || !(d->props & AV_CODEC_PROP_TEXT_SUB)) continue;
    const int this_rank = ist.file_index > 0                               ? 3
                          : (ist.st->disposition & AV_DISPOSITION_DEFAULT) ? 2
                                                                           : 1;
    if (this_rank > rank) {
      rank = this_rank;
      chosen = static_cast<int>(j);
    }
  }
  if (chosen < 0) {
    vlog::Print(AV_LOG_WARNING,
                "No subtitles drawn into the picture: the source has no text subtitles\n");
    return;
  }
  for (const OutputStream& ost : run.output_streams) {
    if (ost.stream_copy || !ost.enc || ost.enc->codec_type != AVMEDIA_TYPE_VIDEO) continue;
    run.input_streams[ost.source_index].burn_source = chosen;
  }
}

int KeepMetadata(EngineRun& run) {
  if (run.input_files.empty()) return 0;
  const InputFile& first = run.input_files[0];
  for (OutputFile& of : run.output_files) {
    CopyContentTags(first.ctx->metadata, &of.ctx->metadata);
    if (CopyChapters(run, first, of.ctx.get()) < 0) return AVERROR(ENOMEM);
  }
  for (OutputStream& ost : run.output_streams) {
    const AVDictionary* from = run.input_streams[ost.source_index].st->metadata;
    CopyContentTags(from, &ost.st->metadata);
    // MP4 and MOV name a track by its handler; Matroska by its title.
    std::string title = TagValue(from, "title");
    if (title.empty() && !IsGenericHandlerName(TagValue(from, "handler_name")))
      title = TagValue(from, "handler_name");
    if (title.empty()) continue;
    const bool by_handler = avformat_query_codec(run.output_files[ost.file_index].ctx->oformat,
                                                 AV_CODEC_ID_MOV_TEXT, FF_COMPLIANCE_NORMAL) == 1;
    av_dict_set(&ost.st->metadata, by_handler ? "handler_name" : "title", title.c_str(),
                AV_DICT_DONT_OVERWRITE);
  }
  return 0;
}
