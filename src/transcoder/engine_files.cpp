// Opening input files and creating output files and their streams, as the
// option walk meets their names.
extern "C" {
#include <libavutil/avstring.h>
#include <libavutil/opt.h>
}

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "log/log.h"
#include "transcoder/engine_internal.h"

namespace {

bool StartsWith(const std::string& text, const char* prefix) {
  return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// How long a read from an input that is not a local file may wait.
constexpr int64_t kNetworkReadTimeout = 5000000;  // microseconds

// The engine's interrupt callback (its opaque pointer is the run): a
// blocking read gives up once a signal asks the program to end.
int InterruptRun(void* opaque) {
  return ReceivedSignal(*static_cast<const EngineRun*>(opaque)) != 0;
}

// Opens an input, telling a file whose format nothing recognises ("Unknown
// format") from one whose header is broken, as the open alone no longer does.
int OpenInput(AVFormatContext** ic, InputGuard& guard, const AVInputFormat* forced,
              AVDictionary** options) {
  bool unknown = false;
  const int err = OpenGuardedInput(ic, guard, forced, options, &unknown);
  return unknown ? AVERROR(EILSEQ) : err;
}

// Whether the opened input files hold a stream of each kind.
void InputStreamTypes(EngineRun& run, bool* video, bool* audio, bool* subtitle) {
  *video = *audio = *subtitle = false;
  for (const InputFile& f : run.input_files) {
    for (unsigned i = 0; i < f.ctx->nb_streams; ++i) {
      switch (f.ctx->streams[i]->codecpar->codec_type) {
        case AVMEDIA_TYPE_VIDEO:
          *video = true;
          break;
        case AVMEDIA_TYPE_AUDIO:
          *audio = true;
          break;
        case AVMEDIA_TYPE_SUBTITLE:
          *subtitle = true;
          break;
        default:
          break;
      }
    }
  }
}

// The chroma alignment a pixel format asks of picture sizes (2 for 4:2:0
// width and height, for example).
void SizeAlignment(AVPixelFormat format, int* x, int* y) {
  *x = *y = 1;
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
  if (!d) return;
  *x = 1 << d->log2_chroma_w;
  *y = 1 << d->log2_chroma_h;
}

OutputStream& NewStream(EngineRun& run, AVFormatContext* oc, AVMediaType type) {
  Settings& settings = run.settings;
  AVStream* st = avformat_new_stream(oc, nullptr);
  if (!st) FatalLine("Could not alloc stream");
  OutputStream ost;
  ost.file_index = static_cast<int>(run.output_files.size()) - 1;  // the file being created
  ost.index = st->index;
  ost.st = st;
  // The pending bitstream filters of this kind go with the new stream.
  std::vector<std::string>& pending = type == AVMEDIA_TYPE_VIDEO ? settings.video_bitstream_filters
                                      : type == AVMEDIA_TYPE_AUDIO
                                          ? settings.audio_bitstream_filters
                                          : settings.subtitle_bitstream_filters;
  ost.bsf_names = std::move(pending);
  pending.clear();
  run.output_streams.push_back(std::move(ost));
  return run.output_streams.back();
}

const AVCodec* ChooseEncoder(AVFormatContext* oc, const std::string& name, AVMediaType type,
                             const AVCodec** forced) {
  const AVCodec* codec = nullptr;
  if (!name.empty()) {
    find_codec_or_die(name, type, true, &codec);
    *forced = codec;
    return codec;
  }
  const AVCodecID id = av_guess_codec(oc->oformat, nullptr, oc->url, nullptr, type);
  return avcodec_find_encoder(id);
}

CodecContextPtr NewEncoderContext(const AVCodec* codec, AVMediaType type, AVFormatContext* oc) {
  CodecContextPtr enc(avcodec_alloc_context3(codec));
  if (!enc) FatalLine("Could not alloc stream");
  enc->codec_type = type;
  enc->codec_id = codec ? codec->id : av_guess_codec(oc->oformat, nullptr, oc->url, nullptr, type);
  return enc;
}

void new_video_stream(EngineRun& run, AVFormatContext* oc) {
  Settings& settings = run.settings;
  OutputStream& ost = NewStream(run, oc, AVMEDIA_TYPE_VIDEO);
  AVStream* st = ost.st;
  AVCodecContext* video_holder = run.option_holders().avctx_opts[AVMEDIA_TYPE_VIDEO].get();

  const bool global_header =
      (settings.video_global_header & 1) ||
      (!settings.video_global_header && (oc->oformat->flags & AVFMT_GLOBALHEADER));

  if (settings.video_stream_copy) {
    ost.stream_copy = true;
    st->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    st->codecpar->codec_tag = settings.video_codec_tag;
    if (settings.frame_width > 0) {
      st->sample_aspect_ratio =
          av_d2q(settings.frame_aspect_ratio * settings.frame_height / settings.frame_width, 255);
      st->codecpar->sample_aspect_ratio = st->sample_aspect_ratio;
    }
  } else {
    AVRational fps = settings.frame_rate.num ? settings.frame_rate : AVRational{25, 1};
    ost.rate_from_source = settings.frame_rate_from_source;
    const AVCodec* codec =
        ChooseEncoder(oc, settings.video_codec_name, AVMEDIA_TYPE_VIDEO, &ost.forced);
    ost.enc = NewEncoderContext(codec, AVMEDIA_TYPE_VIDEO, oc);
    AVCodecContext* enc = ost.enc.get();
    ApplyEncoderOptions(run, enc, codec, AVMEDIA_TYPE_VIDEO);
    if (settings.video_codec_tag) enc->codec_tag = settings.video_codec_tag;
    for (const auto& [key, value] : settings.video_private_options)
      av_opt_set(enc, key.c_str(), value.c_str(), AV_OPT_SEARCH_CHILDREN);
    settings.video_private_options.clear();
    if (global_header) {
      enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
      video_holder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    if (settings.video_global_header & 2) {
      enc->flags2 |= AV_CODEC_FLAG2_LOCAL_HEADER;
      video_holder->flags2 |= AV_CODEC_FLAG2_LOCAL_HEADER;
    }
    set_context_opts(enc, video_holder, AV_OPT_FLAG_VIDEO_PARAM | AV_OPT_FLAG_ENCODING_PARAM,
                     run.option_holders().opt_names);
    if (settings.video_bit_rate > 0) enc->bit_rate = settings.video_bit_rate;

    if (codec && codec->supported_framerates && !settings.force_fps)
      fps = codec->supported_framerates[av_find_nearest_q_idx(fps, codec->supported_framerates)];
    enc->time_base = av_inv_q(fps);
    enc->framerate = fps;
    enc->width = settings.frame_width + settings.frame_padright + settings.frame_padleft;
    enc->height = settings.frame_height + settings.frame_padtop + settings.frame_padbottom;

    enc->pix_fmt = settings.frame_pix_fmt;
    if (codec && codec->pix_fmts) {
      bool listed = false;
      for (const AVPixelFormat* p = codec->pix_fmts; *p != AV_PIX_FMT_NONE; ++p)
        listed = listed || *p == enc->pix_fmt;
      if (!listed) enc->pix_fmt = codec->pix_fmts[0];
    }
    // Real sources have sizes such as 321x241; the encoder gets the nearest
    // size its pixel format allows, and the picture is scaled to it.
    int align_x = 1, align_y = 1;
    SizeAlignment(enc->pix_fmt, &align_x, &align_y);
    if (enc->width > align_x) enc->width -= enc->width % align_x;
    if (enc->height > align_y) enc->height -= enc->height % align_y;

    if (enc->width > 0 && enc->height > 0) {
      st->sample_aspect_ratio = enc->sample_aspect_ratio =
          av_d2q(settings.frame_aspect_ratio * enc->height / enc->width, 255);
    }
    if (settings.intra_only) enc->gop_size = 0;
    if (settings.video_qscale || settings.same_quality) {
      enc->flags |= AV_CODEC_FLAG_QSCALE;
      enc->global_quality = static_cast<int>(FF_QP2LAMBDA * settings.video_qscale);
    }
    enc->thread_count = settings.thread_count;
    auto matrix = [](const std::vector<uint16_t>& m) {
      auto* copy = static_cast<uint16_t*>(av_malloc(64 * sizeof(uint16_t)));
      if (copy) std::copy(m.begin(), m.end(), copy);
      return copy;
    };
    if (!settings.intra_matrix.empty()) enc->intra_matrix = matrix(settings.intra_matrix);
    if (!settings.inter_matrix.empty()) enc->inter_matrix = matrix(settings.inter_matrix);
    if (!settings.video_rc_override_string.empty()) {
      // Entries "start,end,q" separated by '/'.
      const char* p = settings.video_rc_override_string.c_str();
      for (int i = 0; p; ++i) {
        int start = 0, end = 0, q = 0;
        if (std::sscanf(p, "%d,%d,%d", &start, &end, &q) != 3) Fatal("error parsing rc_override\n");
        auto* grown =
            static_cast<RcOverride*>(av_realloc_array(enc->rc_override, i + 1, sizeof(RcOverride)));
        if (!grown) Fatal("error parsing rc_override\n");
        enc->rc_override = grown;
        enc->rc_override[i].start_frame = start;
        enc->rc_override[i].end_frame = end;
        if (q > 0) {
          enc->rc_override[i].qscale = q;
          enc->rc_override[i].quality_factor = 1.0f;
        } else {
          enc->rc_override[i].qscale = 0;
          enc->rc_override[i].quality_factor = -q / 100.0f;
        }
        enc->rc_override_count = i + 1;
        p = std::strchr(p, '/');
        if (p) ++p;
      }
    }
    if (!enc->rc_initial_buffer_occupancy)
      enc->rc_initial_buffer_occupancy = enc->rc_buffer_size * 3 / 4;
    enc->intra_dc_precision = settings.intra_dc_precision - 8;
    if (settings.do_psnr) enc->flags |= AV_CODEC_FLAG_PSNR;
    if (settings.do_pass == 1) enc->flags |= AV_CODEC_FLAG_PASS1;
    if (settings.do_pass == 2) enc->flags |= AV_CODEC_FLAG_PASS2;
  }
}

}  // namespace

// The supported rate nearest to `rate`.
int NearestSampleRate(const AVCodec* codec, int rate) {
  if (!codec || !codec->supported_samplerates) return rate;
  int best = codec->supported_samplerates[0];
  for (const int* p = codec->supported_samplerates; *p; ++p) {
    if (std::abs(*p - rate) < std::abs(best - rate)) best = *p;
  }
  return best;
}

namespace {

// The layouts of the Vorbis channel orders, one for each count from 1 to 8:
// the only ones libopus takes above two channels (and the order libvorbis
// writes whatever it is told).
const AVChannelLayout* VorbisLayouts() {
  static const std::vector<AVChannelLayout> layouts = [] {
    const uint64_t masks[] = {AV_CH_LAYOUT_MONO,         AV_CH_LAYOUT_STEREO,
                              AV_CH_LAYOUT_SURROUND,     AV_CH_LAYOUT_QUAD,
                              AV_CH_LAYOUT_5POINT0_BACK, AV_CH_LAYOUT_5POINT1_BACK,
                              AV_CH_LAYOUT_6POINT1,      AV_CH_LAYOUT_7POINT1};
    std::vector<AVChannelLayout> list(std::size(masks) + 1);  // the last one empty
    for (std::size_t i = 0; i < std::size(masks); ++i)
      av_channel_layout_from_mask(&list[i], masks[i]);
    return list;
  }();
  return layouts.data();
}

// The layouts AAC names by a channel configuration of its own; any other
// gets a program config element that players read as channels without
// names ("6 channels").
const AVChannelLayout* AacLayouts() {
  static const std::vector<AVChannelLayout> layouts = [] {
    const uint64_t masks[] = {AV_CH_LAYOUT_MONO,
                              AV_CH_LAYOUT_STEREO,
                              AV_CH_LAYOUT_SURROUND,
                              AV_CH_LAYOUT_4POINT0,
                              AV_CH_LAYOUT_5POINT0_BACK,
                              AV_CH_LAYOUT_5POINT1_BACK,
                              AV_CH_LAYOUT_7POINT1_WIDE_BACK};
    std::vector<AVChannelLayout> list(std::size(masks) + 1);  // the last one empty
    for (std::size_t i = 0; i < std::size(masks); ++i)
      av_channel_layout_from_mask(&list[i], masks[i]);
    return list;
  }();
  return layouts.data();
}

// The layouts the encoder takes, ended by one of no channels; null when it
// takes any.
const AVChannelLayout* TakenLayouts(const AVCodec* codec) {
  if (!codec) return nullptr;
  if (codec->ch_layouts) return codec->ch_layouts;
  if (std::strcmp(codec->name, "libopus") == 0 || std::strcmp(codec->name, "libvorbis") == 0)
    return VorbisLayouts();
  if (std::strcmp(codec->name, "aac") == 0) return AacLayouts();
  return nullptr;
}

}  // namespace

// The channel layout for `channels`, taken from the input when it has that
// many channels; an encoder that cannot take it gets the layout it takes
// with that many channels (5.1 for 5.1(side)), else the one with the most
// channels below (a downmix), else its first.
void ChooseChannelLayout(const AVCodec* codec, int channels, uint64_t input_mask,
                         AVChannelLayout* layout) {
  av_channel_layout_uninit(layout);
  if (input_mask && av_popcount64(input_mask) == channels) {
    av_channel_layout_from_mask(layout, input_mask);
  } else {
    av_channel_layout_default(layout, channels);
  }
  const AVChannelLayout* taken = TakenLayouts(codec);
  if (!taken) return;
  const AVChannelLayout* best = nullptr;
  for (const AVChannelLayout* l = taken; l->nb_channels; ++l) {
    if (!av_channel_layout_compare(l, layout)) return;
    if (l->nb_channels <= channels && (!best || l->nb_channels > best->nb_channels)) best = l;
  }
  if (!best) best = taken;
  av_channel_layout_copy(layout, best);
}

void new_audio_stream(EngineRun& run, AVFormatContext* oc) {
  Settings& settings = run.settings;
  OutputStream& ost = NewStream(run, oc, AVMEDIA_TYPE_AUDIO);
  AVStream* st = ost.st;
  AVCodecContext* audio_holder = run.option_holders().avctx_opts[AVMEDIA_TYPE_AUDIO].get();
  const bool global_header = oc->oformat->flags & AVFMT_GLOBALHEADER;

  if (settings.audio_stream_copy) {
    ost.stream_copy = true;
    st->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
    st->codecpar->codec_tag = settings.audio_codec_tag;
  } else {
    const AVCodec* codec =
        ChooseEncoder(oc, settings.audio_codec_name, AVMEDIA_TYPE_AUDIO, &ost.forced);
    ost.enc = NewEncoderContext(codec, AVMEDIA_TYPE_AUDIO, oc);
    AVCodecContext* enc = ost.enc.get();
    ApplyEncoderOptions(run, enc, codec, AVMEDIA_TYPE_AUDIO);
    if (settings.audio_codec_tag) enc->codec_tag = settings.audio_codec_tag;
    if (global_header) {
      enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
      audio_holder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    set_context_opts(enc, audio_holder, AV_OPT_FLAG_AUDIO_PARAM | AV_OPT_FLAG_ENCODING_PARAM,
                     run.option_holders().opt_names);
    if (settings.audio_bit_rate > 0) enc->bit_rate = settings.audio_bit_rate;
    if (settings.audio_qscale > -99999) {
      enc->flags |= AV_CODEC_FLAG_QSCALE;
      enc->global_quality = static_cast<int>(FF_QP2LAMBDA * settings.audio_qscale);
    }
    enc->thread_count = settings.thread_count;
    if (settings.audio_channels < 1)
      Fatal(Format("Incorrect audio channel count %d\n", settings.audio_channels));
    if (settings.audio_sample_rate < 1)
      Fatal(Format("Incorrect audio sample rate %d\n", settings.audio_sample_rate));
    ChooseChannelLayout(codec, settings.audio_channels, settings.channel_layout, &enc->ch_layout);
    enc->sample_fmt = settings.audio_sample_fmt;
    if (codec && codec->sample_fmts) {
      bool listed = false;
      for (const AVSampleFormat* f = codec->sample_fmts; *f != AV_SAMPLE_FMT_NONE; ++f)
        listed = listed || *f == enc->sample_fmt;
      if (!listed) enc->sample_fmt = codec->sample_fmts[0];
    }
    // An encoder that cannot take the rate gets the nearest one it can.
    enc->sample_rate = NearestSampleRate(codec, settings.audio_sample_rate);
    enc->time_base = AVRational{1, enc->sample_rate};
    // What was asked for this stream; the rest follows its own source once
    // the streams are mapped (FitAudioToSource).
    ost.asked_channels = settings.audio_channels_set ? settings.audio_channels : 0;
    ost.asked_sample_rate = settings.audio_rate_set ? settings.audio_sample_rate : 0;
    ost.asked_sample_fmt =
        settings.audio_sample_fmt_set ? settings.audio_sample_fmt : AV_SAMPLE_FMT_NONE;
    ost.max_channels = settings.audio_max_channels;
  }
  if (!settings.audio_language.empty()) {
    av_dict_set(&st->metadata, "language", settings.audio_language.c_str(), 0);
    settings.audio_language.clear();
  }
}

namespace {

// Whether a subtitle of the first input subtitle stream can be turned into
// `codec`'s: bitmaps stay bitmaps and texts stay texts.
bool SubtitleConvertible(EngineRun& run, const AVCodec* codec) {
  const AVCodecDescriptor* out = codec ? avcodec_descriptor_get(codec->id) : nullptr;
  if (!out) return false;
  for (const InputStream& ist : run.input_streams) {
    if (ist.st->codecpar->codec_type != AVMEDIA_TYPE_SUBTITLE) continue;
    const AVCodecDescriptor* in = avcodec_descriptor_get(ist.st->codecpar->codec_id);
    if (!in) return false;
    const int kinds = AV_CODEC_PROP_BITMAP_SUB | AV_CODEC_PROP_TEXT_SUB;
    return (in->props & kinds) == (out->props & kinds);
  }
  return true;
}

void new_subtitle_stream(EngineRun& run, AVFormatContext* oc) {
  Settings& settings = run.settings;
  const AVCodec* codec = nullptr;
  const AVCodec* forced = nullptr;
  if (!settings.subtitle_stream_copy) {
    codec = ChooseEncoder(oc, settings.subtitle_codec_name, AVMEDIA_TYPE_SUBTITLE, &forced);
    // Without a codec named, the format's own subtitle codec is used when the
    // source's subtitles can be turned into it; otherwise they are left out
    // rather than failing the whole conversion.
    if (settings.subtitle_codec_name.empty() && !SubtitleConvertible(run, codec)) {
      if (settings.verbose >= 0) {
        vlog::Print(AV_LOG_WARNING,
                    "Subtitles left out of '%s': the format cannot take them as they are "
                    "(-scodec copy or -scodec with a codec of its kind keeps them)\n",
                    oc->url);
      }
      return;
    }
  }
  OutputStream& ost = NewStream(run, oc, AVMEDIA_TYPE_SUBTITLE);
  if (settings.subtitle_stream_copy) {
    ost.stream_copy = true;
    ost.st->codecpar->codec_type = AVMEDIA_TYPE_SUBTITLE;
  } else {
    ost.forced = forced;
    ost.enc = NewEncoderContext(codec, AVMEDIA_TYPE_SUBTITLE, oc);
    set_context_opts(ost.enc.get(), run.option_holders().avctx_opts[AVMEDIA_TYPE_SUBTITLE].get(),
                     AV_OPT_FLAG_SUBTITLE_PARAM | AV_OPT_FLAG_ENCODING_PARAM,
                     run.option_holders().opt_names);
    ost.enc->time_base = AVRational{1, 1000};
  }
  if (!settings.subtitle_language.empty()) {
    av_dict_set(&ost.st->metadata, "language", settings.subtitle_language.c_str(), 0);
    settings.subtitle_language.clear();
  }
}

// What kind of subtitles a codec makes: text, bitmaps, or neither known.
enum class SubtitleKind { kUnknown, kText, kBitmap };
SubtitleKind KindOf(AVCodecID id) {
  const AVCodecDescriptor* d = avcodec_descriptor_get(id);
  if (!d) return SubtitleKind::kUnknown;
  if (d->props & AV_CODEC_PROP_TEXT_SUB) return SubtitleKind::kText;
  if (d->props & AV_CODEC_PROP_BITMAP_SUB) return SubtitleKind::kBitmap;
  return SubtitleKind::kUnknown;
}

bool FormatIs(const AVOutputFormat* format, const char* name) {
  return std::strcmp(format->name, name) == 0;
}

// Whether the format holds subtitles of `id` as they are. Matroska takes
// SubRip, ASS and WebVTT text and the common bitmap kinds; MPEG-TS the DVB
// ones; every format its own subtitle codec.
bool HoldsAsTheyAre(const AVOutputFormat* format, AVCodecID id) {
  if (id == format->subtitle_codec) return true;
  if (id == AV_CODEC_ID_MOV_TEXT)
    return avformat_query_codec(format, id, FF_COMPLIANCE_NORMAL) == 1;
  if (FormatIs(format, "matroska")) {
    switch (id) {
      case AV_CODEC_ID_SUBRIP:
      case AV_CODEC_ID_ASS:
      case AV_CODEC_ID_SSA:
      case AV_CODEC_ID_WEBVTT:
      case AV_CODEC_ID_DVD_SUBTITLE:
      case AV_CODEC_ID_HDMV_PGS_SUBTITLE:
      case AV_CODEC_ID_DVB_SUBTITLE:
        return avformat_query_codec(format, id, FF_COMPLIANCE_NORMAL) == 1;
      default:
        return false;
    }
  }
  if (FormatIs(format, "mpegts"))
    return id == AV_CODEC_ID_DVB_SUBTITLE || id == AV_CODEC_ID_DVB_TELETEXT;
  return false;
}

// The text subtitle codec the format writes: its own, else one it holds
// (MP4 and MOV name none of their own but hold MPEG-4 timed text).
AVCodecID TextSubtitleCodec(const AVOutputFormat* format) {
  if (KindOf(format->subtitle_codec) == SubtitleKind::kText) return format->subtitle_codec;
  for (const AVCodecID id : {AV_CODEC_ID_MOV_TEXT, AV_CODEC_ID_SUBRIP}) {
    if (avformat_query_codec(format, id, FF_COMPLIANCE_NORMAL) == 1) return id;
  }
  return AV_CODEC_ID_NONE;
}

}  // namespace

void AddEveryAudioTrack(EngineRun& run, AVFormatContext* oc) {
  for (std::size_t j = 0; j < run.input_streams.size(); ++j) {
    if (run.input_streams[j].st->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) continue;
    new_audio_stream(run, oc);
    run.output_streams.back().source_index = static_cast<int>(j);
  }
}

void AddEverySubtitleTrack(EngineRun& run, AVFormatContext* oc) {
  Settings& settings = run.settings;
  const AVOutputFormat* format = oc->oformat;
  for (std::size_t j = 0; j < run.input_streams.size(); ++j) {
    const InputStream& ist = run.input_streams[j];
    const AVCodecID id = ist.st->codecpar->codec_id;
    if (ist.st->codecpar->codec_type != AVMEDIA_TYPE_SUBTITLE) continue;
    const SubtitleKind kind = KindOf(id);
    bool copy = false;
    const AVCodec* codec = nullptr;
    const AVCodec* forced = nullptr;
    if (settings.subtitle_stream_copy) {
      copy = HoldsAsTheyAre(format, id) || avformat_query_codec(format, id, 0) == 1;
    } else if (!settings.subtitle_codec_name.empty()) {
      find_codec_or_die(settings.subtitle_codec_name, AVMEDIA_TYPE_SUBTITLE, true, &codec);
      forced = codec;
      if (KindOf(codec->id) != kind) codec = nullptr;
    } else if (HoldsAsTheyAre(format, id)) {
      // Text read in another character set is decoded into UTF-8 and
      // written again, not copied as it was.
      const bool recode =
          !run.input_files[ist.file_index].subtitle_charset.empty() && kind == SubtitleKind::kText;
      if (recode) codec = avcodec_find_encoder(id);
      copy = codec == nullptr;
    } else if (kind == SubtitleKind::kText && TextSubtitleCodec(format) != AV_CODEC_ID_NONE) {
      // Text becomes the format's own kind of text.
      codec = avcodec_find_encoder(TextSubtitleCodec(format));
    }
    if (!copy && !codec) {
      if (settings.verbose >= 0) {
        vlog::Print(AV_LOG_WARNING, "Subtitle stream #%d.%d (%s) left out: %s cannot hold it\n",
                    ist.file_index, ist.st->index, avcodec_get_name(id),
                    format->long_name ? format->long_name : format->name);
      }
      continue;
    }
    OutputStream& ost = NewStream(run, oc, AVMEDIA_TYPE_SUBTITLE);
    ost.source_index = static_cast<int>(j);
    if (copy) {
      ost.stream_copy = true;
      ost.st->codecpar->codec_type = AVMEDIA_TYPE_SUBTITLE;
      continue;
    }
    ost.forced = forced;
    ost.enc = NewEncoderContext(codec, AVMEDIA_TYPE_SUBTITLE, oc);
    set_context_opts(ost.enc.get(), run.option_holders().avctx_opts[AVMEDIA_TYPE_SUBTITLE].get(),
                     AV_OPT_FLAG_SUBTITLE_PARAM | AV_OPT_FLAG_ENCODING_PARAM,
                     run.option_holders().opt_names);
    ost.enc->time_base = AVRational{1, 1000};
  }
}

namespace {

// The local path an input or output name stands for: the name itself, or
// what follows "file:". Empty for names of other protocols ("pipe:",
// "http://..."); a one-letter prefix ("c:") counts as a local path.
std::string LocalPath(const std::string& filename) {
  if (StartsWith(filename, "file:")) return filename.substr(5);
  const std::size_t colon = filename.find(':');
  if (colon == std::string::npos || colon == 1) return filename;
  return std::string();
}

// MP4, MOV, M4A and 3GP files written to a local file get their index (the
// moov box) in front of the media, so that a player or a web page can start
// before it has the whole file. The muxer writes the index at the end as
// usual and, with the trailer, moves the media up by the index's size within
// the same file (reading it back in two buffers), then writes the index in
// the space made: no second copy of the file is made. An output that cannot
// be read back (a pipe) keeps its index at the end; -movflags in the
// profile's words wins.
void AskIndexFirst(const AVOutputFormat* format, const std::string& filename,
                   AVDictionary** muxer_options) {
  static const char* const kMovFamily[] = {"mp4", "mov", "ipod", "3gp", "3g2", "psp"};
  const bool mov_family = std::any_of(std::begin(kMovFamily), std::end(kMovFamily),
                                      [&](const char* name) { return FormatIs(format, name); });
  if (!mov_family || LocalPath(filename).empty() ||
      av_dict_get(*muxer_options, "movflags", nullptr, 0))
    return;
  av_dict_set(muxer_options, "movflags", "+faststart", 0);
}

// Whether the input named `filename` reads standard input.
bool ReadsStandardInput(const std::string& filename) {
  return filename == "pipe:" || filename == "pipe:0" || filename == "/dev/stdin";
}

// Whether writing `output` (a local path) would write over the input named
// `input`: the same file (device and inode) or, when either cannot be
// looked at, the same resolved path.
bool SameFile(const std::string& output, const std::string& input) {
  struct stat out_st {};
  if (stat(output.c_str(), &out_st) != 0) {
    const std::string in_path = LocalPath(input);
    if (in_path.empty()) return false;
    std::error_code ec1, ec2;
    const auto a = std::filesystem::weakly_canonical(output, ec1);
    const auto b = std::filesystem::weakly_canonical(in_path, ec2);
    return !ec1 && !ec2 && a == b;
  }
  struct stat in_st {};
  if (ReadsStandardInput(input)) {
    if (fstat(STDIN_FILENO, &in_st) != 0) return false;
  } else {
    const std::string in_path = LocalPath(input);
    if (in_path.empty() || stat(in_path.c_str(), &in_st) != 0) return false;
  }
  return out_st.st_dev == in_st.st_dev && out_st.st_ino == in_st.st_ino;
}

// Asks on the terminal whether to overwrite `filename`; true for 'y'.
// vantello-transcode without a terminal to ask on (standard input a pipe or
// a file) never overwrites: only -y does. The engine run by the converter
// overwrites (its own temporary file).
bool AskOverwrite(EngineRun& run, const std::string& filename) {
  if (!run.command_line) return true;
  if (!isatty(STDIN_FILENO)) {
    vlog::Print(AV_LOG_ERROR,
                "File '%s' already exists, and there is no terminal to ask whether to overwrite "
                "it (-y overwrites).\n",
                filename.c_str());
    return false;
  }
  vlog::Print(AV_LOG_QUIET, "File '%s' already exists. Overwrite ? [y/N] ", filename.c_str());
  int c = std::getchar();
  const bool yes = c == 'y' || c == 'Y';
  while (c != '\n' && c != EOF) c = std::getchar();
  return yes;
}

}  // namespace

void AddStreamToLastOutput(EngineRun& run, AVMediaType type) {
  Settings& settings = run.settings;
  if (run.output_files.empty()) Fatal("At least one output file must be specified\n");
  AVFormatContext* oc = run.output_files.back().ctx.get();
  switch (type) {
    case AVMEDIA_TYPE_VIDEO:
      new_video_stream(run, oc);
      settings.video_disable = settings.video_stream_copy = 0;
      settings.video_codec_name.clear();
      break;
    case AVMEDIA_TYPE_AUDIO:
      new_audio_stream(run, oc);
      settings.audio_disable = settings.audio_stream_copy = 0;
      settings.audio_codec_name.clear();
      break;
    default:
      new_subtitle_stream(run, oc);
      settings.subtitle_disable = settings.subtitle_stream_copy = 0;
      settings.subtitle_codec_name.clear();
      break;
  }
}

void NotSupportedYetText(const char* feature) {
  FatalLine(Format("%s is not supported yet", feature).c_str());
}

void opt_input_file(EngineRun& run, const char* arg) {
  Settings& settings = run.settings;
  std::string filename = std::strcmp(arg, "-") == 0 ? "pipe:" : arg;
  if (StartsWith(filename, "pipe:") || filename == "/dev/stdin") settings.using_stdin = 1;

  // The decoders named before -i, checked before anything is allocated: an
  // unknown name ends the run.
  const AVCodec* forced_video = nullptr;
  const AVCodec* forced_audio = nullptr;
  const AVCodec* forced_subtitle = nullptr;
  const AVCodecID video_codec_id =
      find_codec_or_die(settings.video_codec_name, AVMEDIA_TYPE_VIDEO, false, &forced_video);
  const AVCodecID audio_codec_id =
      find_codec_or_die(settings.audio_codec_name, AVMEDIA_TYPE_AUDIO, false, &forced_audio);
  const AVCodecID subtitle_codec_id = find_codec_or_die(
      settings.subtitle_codec_name, AVMEDIA_TYPE_SUBTITLE, false, &forced_subtitle);

  // Parameters for formats that cannot tell them themselves (raw audio and
  // video, grab devices).
  AVDictionary* raw_options = nullptr;
  av_dict_set_int(&raw_options, "sample_rate", settings.audio_sample_rate, 0);
  av_dict_set_int(&raw_options, "channels", settings.audio_channels, 0);
  if (settings.frame_rate.num && settings.frame_rate.den) {
    av_dict_set(&raw_options, "framerate",
                Format("%d/%d", settings.frame_rate.num, settings.frame_rate.den).c_str(), 0);
  }
  const int width = settings.frame_width + settings.frame_padleft + settings.frame_padright;
  const int height = settings.frame_height + settings.frame_padtop + settings.frame_padbottom;
  if (width > 0 && height > 0)
    av_dict_set(&raw_options, "video_size", Format("%dx%d", width, height).c_str(), 0);
  if (settings.frame_pix_fmt != AV_PIX_FMT_NONE)
    av_dict_set(&raw_options, "pixel_format", av_get_pix_fmt_name(settings.frame_pix_fmt), 0);
  if (settings.video_channel) av_dict_set_int(&raw_options, "channel", settings.video_channel, 0);
  if (!settings.video_standard.empty())
    av_dict_set(&raw_options, "standard", settings.video_standard.c_str(), 0);
  if (settings.loop_input) av_dict_set_int(&raw_options, "loop", 1, 0);
  DictionaryPtr raw_options_owner(raw_options);

  // Nothing between here and the open ends the run: the open owns the
  // context from then on and frees it when it fails.
  AVFormatContext* ic = avformat_alloc_context();
  if (!ic) print_error(filename, AVERROR(ENOMEM)), printError(filename, AVERROR(ENOMEM));
  set_context_opts(ic, run.option_holders().avformat_opts.get(), AV_OPT_FLAG_DECODING_PARAM,
                   run.option_holders().opt_names);
  // Inputs are local files and standard input, their names paths as they
  // stand (a colon in one is never a protocol), unless the command line
  // gave a protocol whitelist of its own: then names are URLs, and reads
  // from anything but a local file time out.
  std::string url = filename;
  if (!ic->protocol_whitelist) {
    if (StartsWith(filename, "pipe:")) {
      ic->protocol_whitelist = av_strdup("pipe");
    } else {
      url = LocalFileUrl(filename);
    }
  } else if (!IsLocalFileUrl(filename)) {
    av_dict_set_int(&raw_options, "rw_timeout", kNetworkReadTimeout, AV_DICT_DONT_OVERWRITE);
    raw_options_owner.release();
    raw_options_owner.reset(raw_options);
  }
  ic->interrupt_callback.callback = InterruptRun;
  ic->interrupt_callback.opaque = &run;
  auto guard = std::make_unique<InputGuard>(url);
  ic->video_codec_id = video_codec_id;
  ic->audio_codec_id = audio_codec_id;
  ic->subtitle_codec_id = subtitle_codec_id;
  ic->video_codec = forced_video;
  ic->audio_codec = forced_audio;
  ic->subtitle_codec = forced_subtitle;

  raw_options = raw_options_owner.release();
  int err = OpenInput(&ic, *guard, settings.file_iformat, &raw_options);
  raw_options_owner.reset(raw_options);
  if (err < 0) {
    print_error(filename, err);
    printError(filename, err);
  }
  InputFile file;
  file.guard = std::move(guard);
  file.ctx.reset(ic);

  if (settings.opt_programid) {
    for (unsigned i = 0; i < ic->nb_programs; ++i) {
      if (ic->programs[i]->id != settings.opt_programid) ic->programs[i]->discard = AVDISCARD_ALL;
    }
  }

  err = avformat_find_stream_info(ic, nullptr);
  if (err < 0 && settings.verbose >= 0)
    Fatal(Format("%s: could not find codec parameters\n", filename.c_str()));

  int64_t timestamp = settings.start_time;
  if (ic->start_time != AV_NOPTS_VALUE) timestamp += ic->start_time;
  if (settings.start_time != 0) {
    file.seeked = true;
    if (av_seek_frame(ic, -1, timestamp, AVSEEK_FLAG_BACKWARD) < 0) {
      vlog::Print(AV_LOG_WARNING, "%s: could not seek to position %0.3f\n", filename.c_str(),
                  static_cast<double>(timestamp) / AV_TIME_BASE);
    }
    settings.start_time = 0;
  }

  const int file_index = static_cast<int>(run.input_files.size());
  file.ist_index = static_cast<int>(run.input_streams.size());
  file.ts_scale = std::move(settings.next_ts_scale);
  settings.next_ts_scale.clear();
  file.ts_scale.resize(ic->nb_streams, 0.0);
  for (unsigned i = 0; i < ic->nb_streams; ++i) {
    AVStream* st = ic->streams[i];
    AVCodecParameters* par = st->codecpar;
    InputStream ist;
    ist.file_index = file_index;
    ist.st = st;
    switch (par->codec_type) {
      case AVMEDIA_TYPE_VIDEO:
        ist.forced = forced_video;
        break;
      case AVMEDIA_TYPE_AUDIO:
        ist.forced = forced_audio;
        break;
      case AVMEDIA_TYPE_SUBTITLE:
        ist.forced = forced_subtitle;
        break;
      default:
        break;
    }
    const AVCodec* decoder = ist.forced ? ist.forced : avcodec_find_decoder(par->codec_id);
    ist.dec.reset(avcodec_alloc_context3(decoder));
    if (!ist.dec || avcodec_parameters_to_context(ist.dec.get(), par) < 0)
      printError(filename, AVERROR(ENOMEM));
    AVCodecContext* dec = ist.dec.get();
    dec->pkt_timebase = st->time_base;
    dec->thread_count = settings.thread_count;

    switch (par->codec_type) {
      case AVMEDIA_TYPE_VIDEO: {
        set_context_opts(dec, run.option_holders().avctx_opts[AVMEDIA_TYPE_VIDEO].get(),
                         AV_OPT_FLAG_VIDEO_PARAM | AV_OPT_FLAG_DECODING_PARAM,
                         run.option_holders().opt_names);
        settings.frame_height = par->height;
        settings.frame_width = par->width;
        settings.frame_pix_fmt = static_cast<AVPixelFormat>(par->format);
        const AVRational sar =
            st->sample_aspect_ratio.num ? st->sample_aspect_ratio : par->sample_aspect_ratio;
        settings.frame_aspect_ratio =
            par->height ? static_cast<float>(av_q2d(sar)) * par->width / par->height : 0;
        if (!settings.no_autorotate) ist.rotation = DisplayRotation(st);
        if (ist.rotation == 90 || ist.rotation == 270) {
          // What follows (-s, -aspect, crop and pad) sees the upright picture.
          std::swap(settings.frame_width, settings.frame_height);
          if (settings.frame_aspect_ratio > 0)
            settings.frame_aspect_ratio = 1 / settings.frame_aspect_ratio;
        }
        // The stream's base frame rate, as the libraries best guess it.
        const AVRational rfps = av_guess_frame_rate(ic, st, nullptr);
        const AVRational codec_rate = st->avg_frame_rate;
        if (codec_rate.num && rfps.num && av_cmp_q(codec_rate, rfps) != 0 &&
            settings.verbose >= 0) {
          vlog::Print(AV_LOG_INFO,
                      "\nSeems stream %d codec frame rate differs from container frame rate: "
                      "%2.2f (%d/%d) -> %2.2f (%d/%d)\n",
                      i, static_cast<float>(av_q2d(codec_rate)), codec_rate.num, codec_rate.den,
                      static_cast<float>(av_q2d(rfps)), rfps.num, rfps.den);
        }
        settings.frame_rate = SourceFrameRate(ic, st);
        settings.frame_rate_from_source = true;
        if (settings.video_disable) {
          st->discard = AVDISCARD_ALL;
        } else if (settings.video_discard) {
          st->discard = static_cast<AVDiscard>(settings.video_discard);
        }
        break;
      }
      case AVMEDIA_TYPE_AUDIO:
        set_context_opts(dec, run.option_holders().avctx_opts[AVMEDIA_TYPE_AUDIO].get(),
                         AV_OPT_FLAG_AUDIO_PARAM | AV_OPT_FLAG_DECODING_PARAM,
                         run.option_holders().opt_names);
        settings.channel_layout =
            par->ch_layout.order == AV_CHANNEL_ORDER_NATIVE ? par->ch_layout.u.mask : 0;
        settings.audio_channels = par->ch_layout.nb_channels;
        settings.audio_sample_rate = par->sample_rate;
        settings.audio_sample_fmt = static_cast<AVSampleFormat>(par->format);
        settings.audio_channels_set = settings.audio_rate_set = settings.audio_sample_fmt_set =
            false;
        if (settings.audio_disable) st->discard = AVDISCARD_ALL;
        break;
      case AVMEDIA_TYPE_SUBTITLE:
        if (!settings.subtitle_charset.empty() &&
            av_opt_set(dec, "sub_charenc", settings.subtitle_charset.c_str(), 0) < 0)
          printError(filename, AVERROR(ENOMEM));
        if (settings.subtitle_disable) st->discard = AVDISCARD_ALL;
        break;
      default:
        break;
    }
    run.input_streams.push_back(std::move(ist));
  }

  file.ts_offset = settings.input_ts_offset - (settings.copy_ts ? 0 : timestamp);
  file.subtitle_charset = settings.subtitle_charset;
  // A subtitle file given beside a video counts from the video's start: its
  // first cue is no start of its own.
  bool subtitles_only = ic->nb_streams > 0;
  for (unsigned i = 0; i < ic->nb_streams; ++i)
    subtitles_only =
        subtitles_only && ic->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE;
  if (subtitles_only && !run.input_files.empty() && !settings.copy_ts &&
      ic->start_time != AV_NOPTS_VALUE)
    file.ts_offset += ic->start_time;
  if (settings.verbose >= 0) av_dump_format(ic, file_index, filename.c_str(), 0);
  run.input_files.push_back(std::move(file));

  settings.file_iformat = nullptr;
  settings.file_oformat = nullptr;
  settings.video_channel = 0;
  settings.video_codec_name.clear();
  settings.audio_codec_name.clear();
  settings.subtitle_codec_name.clear();
  settings.subtitle_charset.clear();
}

void CheckOutputFiles(EngineRun& run) {
  const Settings& settings = run.settings;
  for (const OutputFile& of : run.output_files) {
    const AVFormatContext* oc = of.ctx.get();
    if (oc->oformat->flags & AVFMT_NOFILE) continue;
    const std::string filename = oc->url;
    const std::string path = LocalPath(filename);
    if (path.empty()) continue;
    // Never, not even with -y: the input would be destroyed while it is read.
    for (const InputFile& in : run.input_files) {
      if (SameFile(path, in.ctx->url)) {
        Fatal(
            Format("Output file '%s' is the same file as input file '%s'; "
                   "give the output another name\n",
                   filename.c_str(), in.ctx->url));
      }
    }
    if (!settings.file_overwrite && access(path.c_str(), F_OK) == 0) {
      if (settings.using_stdin)
        Fatal(Format("File '%s' already exists. Exiting.\n", filename.c_str()));
      if (!AskOverwrite(run, filename)) Fatal("Not overwriting - exiting\n");
    }
  }
}

void OpenOutputFiles(EngineRun& run) {
  for (OutputFile& of : run.output_files) {
    AVFormatContext* oc = of.ctx.get();
    if ((oc->oformat->flags & AVFMT_NOFILE) || oc->pb) continue;
    if (avio_open(&oc->pb, oc->url, AVIO_FLAG_WRITE) < 0)
      Fatal(Format("Could not open '%s'\n", oc->url));
    // A regular file made (or emptied) by this run is removed again when the
    // run fails before anything was written to it.
    const std::string path = LocalPath(oc->url);
    struct stat st {};
    if (!path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
      of.created_path = path;
  }
}

void opt_output_file(EngineRun& run, const char* arg) {
  Settings& settings = run.settings;
  const std::string filename = std::strcmp(arg, "-") == 0 ? "pipe:" : arg;

  OutputFile of;
  of.ctx.reset(avformat_alloc_context());
  AVFormatContext* oc = of.ctx.get();
  if (!oc) Fatal(Format("%s: memory allocation error occurred\n", filename.c_str()));

  const AVOutputFormat* file_oformat = settings.file_oformat;
  if (!file_oformat) file_oformat = av_guess_format(nullptr, filename.c_str(), nullptr);
  if (!file_oformat)
    Fatal(Format("Unable to find a suitable output format for '%s'\n", filename.c_str()));
  oc->oformat = file_oformat;
  oc->url = av_strdup(filename.c_str());

  if (std::strcmp(file_oformat->name, "ffm") == 0 && StartsWith(filename, "http:"))
    Fatal(
        Format("%s: streaming to a feed server is not available: the libraries no longer "
               "have the feed format\n",
               filename.c_str()));

  bool use_video = file_oformat->video_codec != AV_CODEC_ID_NONE || settings.video_stream_copy ||
                   !settings.video_codec_name.empty();
  bool use_audio = file_oformat->audio_codec != AV_CODEC_ID_NONE || settings.audio_stream_copy ||
                   !settings.audio_codec_name.empty();
  bool use_subtitle = file_oformat->subtitle_codec != AV_CODEC_ID_NONE ||
                      settings.subtitle_stream_copy || !settings.subtitle_codec_name.empty();
  if (!run.input_files.empty()) {
    bool has_video, has_audio, has_subtitle;
    InputStreamTypes(run, &has_video, &has_audio, &has_subtitle);
    use_video = use_video && has_video;
    use_audio = use_audio && has_audio;
    use_subtitle = use_subtitle && has_subtitle;
  }

  // The output file counts from here on for the streams' file index.
  run.output_files.push_back(std::move(of));
  // -all_tracks with streams chosen by -map keeps to the maps.
  const bool every_track =
      settings.all_tracks && settings.stream_maps.empty() && !run.input_files.empty();
  if (use_video && !settings.video_disable) new_video_stream(run, oc);
  if (use_audio && !settings.audio_disable) {
    if (every_track) {
      AddEveryAudioTrack(run, oc);
    } else {
      new_audio_stream(run, oc);
    }
  }
  if (every_track && !settings.subtitle_disable) {
    AddEverySubtitleTrack(run, oc);
  } else if (use_subtitle && !settings.subtitle_disable) {
    new_subtitle_stream(run, oc);
  }
  CheckEncoderOptions(run);
  if (settings.rec_timestamp) {
    // The recording time, as the formats of today keep it.
    char when[64];
    const time_t seconds = static_cast<time_t>(settings.rec_timestamp);
    tm utc{};
    gmtime_r(&seconds, &utc);
    std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%S.000000Z", &utc);
    av_dict_set(&oc->metadata, "creation_time", when, 0);
  }
  for (auto it = settings.metadata.rbegin(); it != settings.metadata.rend(); ++it)
    av_dict_set(&oc->metadata, it->first.c_str(), it->second.c_str(), 0);
  settings.metadata.clear();

  if ((file_oformat->flags & AVFMT_NEEDNUMBER) && !av_filename_number_test(filename.c_str())) {
    print_error(filename, AVERROR(EDOM));
    printError(filename, AVERROR(EDOM));
  }

  // The file itself is neither created nor truncated here: that waits until
  // the whole command line has been read and every input opened
  // (CheckOutputFiles, OpenOutputFiles).

  oc->max_delay = static_cast<int>(settings.mux_max_delay * AV_TIME_BASE);
  AVDictionary* muxer_options = nullptr;
  av_dict_set_int(&muxer_options, "preload",
                  static_cast<int64_t>(settings.mux_preload * AV_TIME_BASE), 0);
  if (settings.loop_output >= 0) av_dict_set_int(&muxer_options, "loop", settings.loop_output, 0);
  for (const auto& [key, value] : settings.muxer_options)
    av_dict_set(&muxer_options, key.c_str(), value.c_str(), 0);
  settings.muxer_options.clear();
  AskIndexFirst(file_oformat, filename, &muxer_options);
  run.output_files.back().muxer_options.reset(muxer_options);
  set_context_opts(oc, run.option_holders().avformat_opts.get(), AV_OPT_FLAG_ENCODING_PARAM,
                   run.option_holders().opt_names);

  // Settings that belong to this output only.
  settings.file_oformat = nullptr;
  settings.file_iformat = nullptr;
  settings.video_disable = settings.audio_disable = settings.subtitle_disable = 0;
  settings.video_stream_copy = settings.audio_stream_copy = settings.subtitle_stream_copy = 0;
  settings.video_codec_name.clear();
  settings.audio_codec_name.clear();
  settings.subtitle_codec_name.clear();
  settings.audio_language.clear();
  settings.subtitle_language.clear();
  settings.all_tracks = 0;
}

void show_help_text(EngineRun& run) {
  const std::vector<OptionSpec> table = OptionTable(run);
  const OptionSpec* options = table.data();
  const vlog::LibraryOutputScope library_output;  // the option lists below
  vlog::PrintOutput(
      "usage: vantello-transcode [[infile options] -i infile]... {[outfile options] outfile}...\n"
      "Vantello audio and video transcoder\n"
      "\n");
  show_help_options(options, "Main options:\n",
                    OPT_EXPERT | OPT_AUDIO | OPT_VIDEO | OPT_SUBTITLE | OPT_GRAB, 0);
  show_help_options(options, "\nAdvanced options:\n",
                    OPT_EXPERT | OPT_AUDIO | OPT_VIDEO | OPT_SUBTITLE | OPT_GRAB, OPT_EXPERT);
  show_help_options(options, "\nVideo options:\n", OPT_EXPERT | OPT_AUDIO | OPT_VIDEO | OPT_GRAB,
                    OPT_VIDEO);
  show_help_options(options, "\nAdvanced Video options:\n",
                    OPT_EXPERT | OPT_AUDIO | OPT_VIDEO | OPT_GRAB, OPT_VIDEO | OPT_EXPERT);
  show_help_options(options, "\nAudio options:\n", OPT_EXPERT | OPT_AUDIO | OPT_VIDEO | OPT_GRAB,
                    OPT_AUDIO);
  show_help_options(options, "\nAdvanced Audio options:\n",
                    OPT_EXPERT | OPT_AUDIO | OPT_VIDEO | OPT_GRAB, OPT_AUDIO | OPT_EXPERT);
  show_help_options(options, "\nSubtitle options:\n", OPT_SUBTITLE | OPT_GRAB, OPT_SUBTITLE);
  show_help_options(options, "\nAudio/Video grab options:\n", OPT_GRAB, OPT_GRAB);
  vlog::PrintOutput("\n");
  const AVClass* codec_class = avcodec_get_class();
  const AVClass* format_class = avformat_get_class();
  const AVClass* scaler_class = sws_get_class();
  av_opt_show2(&codec_class, nullptr, AV_OPT_FLAG_ENCODING_PARAM | AV_OPT_FLAG_DECODING_PARAM, 0);
  vlog::PrintOutput("\n");
  av_opt_show2(&format_class, nullptr, AV_OPT_FLAG_ENCODING_PARAM | AV_OPT_FLAG_DECODING_PARAM, 0);
  vlog::PrintOutput("\n");
  av_opt_show2(&scaler_class, nullptr, AV_OPT_FLAG_ENCODING_PARAM | AV_OPT_FLAG_DECODING_PARAM, 0);
}
