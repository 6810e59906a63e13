// The threads of one open file: the demux thread that reads packets into
// the queues, the video thread that decodes pictures into the ring of pictures
// and the subtitle thread that decodes subtitles into their ring; and the
// opening, closing and switching of the streams they decode.
#include <SDL.h>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/time.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "log/log.h"
#include "player/audio_output.h"
#include "player/audio_sync.h"
#include "player/display.h"
#include "player/ffplay.h"
#include "player/player_internal.h"

namespace {

// The queues' capacities (bytes as the queues count them): the demux
// thread reads no more while a queue holds more than this.
constexpr int kMaxAudioQueueSize = 81920;
constexpr int kMaxVideoQueueSize = 1310720;
constexpr int kMaxSubtitleQueueSize = 81920;

// The error recognition levels of the player's -er option as the decoder's
// error recognition flags: 0 none, 1 the decoder's default (careful), 2 also
// bitstream checks, 3 also buffer checks, 4 also stop at the first error.
void SetErrorRecognition(AVCodecContext* dec, int level) {
  switch (level) {
    case 0:
      dec->err_recognition = 0;
      break;
    case 1:
      break;
    case 2:
      dec->err_recognition |= AV_EF_CRCCHECK | AV_EF_BITSTREAM;
      break;
    case 3:
      dec->err_recognition |= AV_EF_CRCCHECK | AV_EF_BITSTREAM | AV_EF_BUFFER;
      break;
    default:
      dec->err_recognition |= AV_EF_CRCCHECK | AV_EF_BITSTREAM | AV_EF_BUFFER | AV_EF_EXPLODE;
      break;
  }
}

// Whether pictures follow the master clock (late ones are shown at once or
// dropped) rather than the video clock.
bool PicturesFollowMaster(const VideoState* is) {
  return (is->sync_mode == 0 && is->audio_stream.load()) || is->sync_mode == 2;
}

// How long decoding may go without a single picture before the sound stops
// waiting for one (seconds of the stream's packets).
constexpr double kNoPictureGiveUp = 1.0;
// Pictures dropped one after the other before one is shown anyway, so that
// a machine that cannot keep up still shows something.
constexpr int kMaxDropsInARow = 12;
// When decoded pictures are this late, the decoder skips the pictures no
// other refers to until they are on time again (seconds).
constexpr double kSkipFramesWhenLate = 0.1;
constexpr double kStopSkippingWhenLate = 0.02;

// Deinterlacing at the field rate is given up for the picture rate when more
// than this many of kFieldRateLook pictures had to be dropped.
constexpr int64_t kFieldRateLook = 100;
constexpr int64_t kFieldRateDropsAllowed = 4;

// The video thread: decodes every packet of the video queue into the ring
// of pictures. Interlaced pictures are made whole before they are shown; at
// the field rate until pictures have to be dropped, then at the picture
// rate.
class VideoDecoder {
 public:
  explicit VideoDecoder(VideoState* is);
  // Decodes until the queue aborts (the stream or the file closes).
  void Run();

 private:
  // Paused, the thread rests; but the first picture of a seek is still
  // decoded, to be shown.
  void WaitWhilePaused();
  // A seek: the decoder starts afresh at the new serial.
  void Flush();
  // One packet to the decoder, or the end of the input (an empty packet).
  void Send(const AVPacket* pkt);
  // Hands on every picture the decoder gives out now; false when the file
  // is closing.
  bool ReceivePictures();
  // The decoder has given out its last picture.
  bool FinishInput();
  // One decoded picture, through the deinterlacer when it wants it.
  bool HandOn(AVFrame* picture);
  // The picture's time in seconds (counted on from the last one when it has
  // none); `*ts` is its timestamp in the stream's time base.
  double PictureTime(const AVFrame* picture, int64_t* ts);
  // Whether the picture at `pts` is to be dropped rather than shown.
  bool DropPicture(double pts);
  // Hands on what the deinterlacer gives out; false when closing.
  bool ShowWholePictures(double pts);
  // Hands one picture to the ring; false when the file is closing.
  bool QueuePicture(AVFrame* picture, double pts);
  // Waits for a free slot and for the window of the picture's shape;
  // false when the file is closing.
  bool WaitForSlot(const AVFrame* picture);
  // Puts the picture into `dst` as planar YUV 4:2:0: 1 done, 0 skipped
  // (no memory), -1 when no converter can be made.
  int StorePicture(AVFrame* dst, AVFrame* picture);

  VideoState* is_;
  AVCodecContext* dec_;
  AVStream* st_;
  AVRational frame_rate_;
  double frame_delay_;  // seconds per picture, for pictures without a time
  AVDiscard own_skip_frame_;
  FramePtr frame_{av_frame_alloc()};
  PacketPtr pkt_{av_packet_alloc()};
  SwsContextPtr scaler_;
  Deinterlacer deinterlacer_;
  FramePtr whole_{av_frame_alloc()};
  bool draining_ = false;  // the decoder was given the end of the input
  int serial_;
  bool first_ = true;            // the next picture is the first of the stream or of a seek
  int delivered_serial_ = -1;    // the serial of the last picture handed to the ring
  double skip_until_ = kNoTime;  // after a track switch: pictures before this are dropped
  bool decoded_any_ = false;     // a picture has come out of the decoder
  double first_sent_ = kNoTime;  // time of the first packet sent while none came out
  int drops_in_a_row_ = 0;
  int64_t field_rate_shown_ = 0;    // pictures handed on since the last look
  int64_t field_rate_dropped_ = 0;  // is->pictures_dropped then
  double pts_of_last_ = 0;          // the time of the last picture decoded
};

VideoDecoder::VideoDecoder(VideoState* is)
    : is_(is),
      dec_(is->video_dec.get()),
      st_(is->video_stream.load()),
      frame_rate_(av_guess_frame_rate(is->format_ctx.get(), st_, nullptr)),
      frame_delay_(frame_rate_.num && frame_rate_.den ? av_q2d(av_inv_q(frame_rate_))
                                                      : av_q2d(dec_->time_base)),
      own_skip_frame_(static_cast<AVDiscard>(is->settings.skip_frame)),
      deinterlacer_(st_->time_base, frame_rate_),
      serial_(is->seek_serial) {}

void VideoDecoder::Run() {
  if (!frame_ || !pkt_ || !whole_) return;
  for (;;) {
    WaitWhilePaused();
    if (packet_queue_get(&is_->video_queue, pkt_.get(), 1) < 0) return;
    if (IsFlushPacket(pkt_.get())) {
      Flush();
      av_packet_unref(pkt_.get());
      continue;
    }
    Send(pkt_.get());
    av_packet_unref(pkt_.get());
    if (!ReceivePictures()) return;
  }
}

void VideoDecoder::WaitWhilePaused() {
  std::unique_lock lock(is_->wakeup.lock);
  is_->wakeup.cond.wait(lock, [&] {
    return !is_->paused || is_->video_queue.abort || delivered_serial_ != is_->seek_serial;
  });
}

void VideoDecoder::Flush() {
  avcodec_flush_buffers(dec_);
  deinterlacer_.Reset();
  dec_->skip_frame = own_skip_frame_;
  draining_ = false;
  serial_ = is_->seek_serial;
  // Pictures without a time count on from where the seek went.
  if (!std::isnan(is_->seek_clock.load())) is_->video_clock = is_->seek_clock;
  first_ = true;
  skip_until_ = is_->seek_exact;
  drops_in_a_row_ = 0;
  is_->video_drained = 0;
}

void VideoDecoder::Send(const AVPacket* pkt) {
  if (pkt->size == 0) {
    // The end of the input: the decoder gives out the pictures it holds.
    if (!draining_) avcodec_send_packet(dec_, nullptr);
    draining_ = true;
    return;
  }
  if (draining_) return;
  if (!decoded_any_ && pkt->pts != AV_NOPTS_VALUE) {
    // Sound does not wait for ever for a picture that does not come.
    const double t = static_cast<double>(pkt->pts) * av_q2d(st_->time_base);
    if (std::isnan(first_sent_)) first_sent_ = t;
    if (t - first_sent_ > kNoPictureGiveUp) StartAudio(is_);
  }
  avcodec_send_packet(dec_, pkt);  // a packet the decoder refuses is dropped
}

bool VideoDecoder::ReceivePictures() {
  int errors = 0;
  for (;;) {
    const int ret = avcodec_receive_frame(dec_, frame_.get());
    // While draining, a picture that fails to decode is passed over: the
    // end still has to come out.
    if (draining_ && ret < 0 && ret != AVERROR_EOF && ret != AVERROR(EAGAIN) && ++errors < 1000)
      continue;
    if (ret == AVERROR_EOF) return FinishInput();
    if (ret < 0) return true;
    if (!HandOn(frame_.get())) return false;
  }
}

bool VideoDecoder::FinishInput() {
  // The picture the deinterlacer holds comes out last.
  if (deinterlacer_.active()) {
    deinterlacer_.PushEnd();
    if (!ShowWholePictures(pts_of_last_)) return false;
  }
  // Every picture is out: the file can end, and its sound plays on.
  StartAudio(is_);
  is_->video_drained = 1;
  WakeRefresh(is_);
  return true;
}

double VideoDecoder::PictureTime(const AVFrame* picture, int64_t* ts) {
  // The decoder's own timestamp of the picture: its reordered time when
  // asked for, else the libraries' best guess from the packets.
  *ts = is_->settings.decoder_reorder_pts ? picture->pts : picture->best_effort_timestamp;
  if (*ts == AV_NOPTS_VALUE) *ts = picture->pts;
  double pts = *ts == AV_NOPTS_VALUE ? 0 : *ts * av_q2d(st_->time_base);
  if (pts != 0) {
    is_->video_clock = pts;
  } else {
    pts = is_->video_clock;
  }
  is_->video_clock += frame_delay_ + picture->repeat_pict * frame_delay_ / 2;
  return pts;
}

bool VideoDecoder::HandOn(AVFrame* picture) {
  decoded_any_ = true;
  int64_t ts = AV_NOPTS_VALUE;
  const double pts = PictureTime(picture, &ts);
  pts_of_last_ = pts;
  const auto mode = static_cast<DeinterlaceMode>(is_->deinterlace.load());
  if (deinterlacer_.Wants(picture, mode)) {
    picture->pts = ts;
    if (deinterlacer_.Push(picture, mode)) {
      av_frame_unref(picture);
      return ShowWholePictures(pts);
    }
  }
  // A late picture is dropped before it is converted and drawn.
  const bool going_on = DropPicture(pts) || QueuePicture(picture, pts);
  av_frame_unref(picture);
  return going_on;
}

// A picture is dropped when it lies before the place a track switch went on
// from, or its time has passed by more than a picture. This also sets the
// decoder to skip the pictures nothing refers to while decoding lags behind.
bool VideoDecoder::DropPicture(double pts) {
  if (!std::isnan(skip_until_)) {
    if (pts + frame_delay_ / 2 < skip_until_) return true;
    skip_until_ = kNoTime;
  }
  if (first_ || !PicturesFollowMaster(is_) || !is_->audio_started || is_->paused) {
    drops_in_a_row_ = 0;
    return false;
  }
  const double late = get_master_clock(is_) + is_->display_cost.load() - pts;
  if (std::fabs(late) >= 10.0) return false;  // a clock that is off: no judgement
  if (late > kSkipFramesWhenLate && dec_->skip_frame < AVDISCARD_NONREF) {
    dec_->skip_frame = AVDISCARD_NONREF;
  } else if (late < kStopSkippingWhenLate && dec_->skip_frame != own_skip_frame_) {
    dec_->skip_frame = own_skip_frame_;
  }
  if (late > frame_delay_ && drops_in_a_row_ < kMaxDropsInARow) {
    ++drops_in_a_row_;
    is_->pictures_dropped = is_->pictures_dropped + 1;
    return true;
  }
  drops_in_a_row_ = 0;
  return false;
}

// Each picture goes at its own time (`pts` for one without). Pictures at
// the field rate that have to be dropped turn the rate down to the picture
// rate.
bool VideoDecoder::ShowWholePictures(double pts) {
  double seconds = NAN;
  while (deinterlacer_.Pull(whole_.get(), &seconds)) {
    const double at = std::isnan(seconds) ? pts : seconds;
    if (!DropPicture(at) && !QueuePicture(whole_.get(), at)) return false;
    if (deinterlacer_.field_rate() && ++field_rate_shown_ >= kFieldRateLook) {
      const int64_t dropped = is_->pictures_dropped;
      if (dropped - field_rate_dropped_ > kFieldRateDropsAllowed) {
        deinterlacer_.SetFieldRate(false);
        vlog::Print(AV_LOG_VERBOSE, "Deinterlacing at the picture rate: fields come too fast\n");
      }
      field_rate_shown_ = 0;
      field_rate_dropped_ = dropped;
    }
  }
  av_frame_unref(whole_.get());
  return true;
}

bool VideoDecoder::WaitForSlot(const AVFrame* picture) {
  std::unique_lock lock(is_->pict_lock);
  is_->pict_cond.wait(
      lock, [&] { return is_->pict_count < kPictureQueueSize || is_->video_queue.abort; });
  if (is_->video_queue.abort) return false;
  if (is_->video_width != picture->width || is_->video_height != picture->height ||
      av_cmp_q(is_->video_sar, picture->sample_aspect_ratio) != 0) {
    // The main thread makes the window for the new shape first.
    is_->window_made = 0;
    is_->video_width = picture->width;
    is_->video_height = picture->height;
    is_->video_sar = picture->sample_aspect_ratio;
    if (AskForPictureWindow(is_))
      is_->pict_cond.wait(lock, [&] { return is_->window_made || is_->video_queue.abort; });
    if (is_->video_queue.abort) return false;
  }
  return true;
}

int VideoDecoder::StorePicture(AVFrame* dst, AVFrame* picture) {
  if (picture->format == AV_PIX_FMT_YUV420P) {
    // The decoder's own picture is shown as it is: no copy.
    av_frame_unref(dst);
    return av_frame_ref(dst, picture) < 0 ? 0 : 1;
  }
  // A buffer of its own to convert into; the one shown last may still be
  // kept for drawing again, then a new one is taken.
  if (!dst->buf[0] || !av_frame_is_writable(dst) || dst->format != AV_PIX_FMT_YUV420P ||
      dst->width != picture->width || dst->height != picture->height) {
    av_frame_unref(dst);
    dst->format = AV_PIX_FMT_YUV420P;
    dst->width = picture->width;
    dst->height = picture->height;
    if (av_frame_get_buffer(dst, 0) < 0) return 0;
  }
  int64_t flags = 0;
  const auto& holders = is_->settings.holders;
  if (!holders || av_opt_get_int(holders->sws_opts.get(), "sws_flags", 0, &flags) < 0)
    flags = is_->settings.sws_flags;
  SwsContext* ctx =
      sws_getCachedContext(scaler_.release(), picture->width, picture->height,
                           static_cast<AVPixelFormat>(picture->format), dst->width, dst->height,
                           AV_PIX_FMT_YUV420P, static_cast<int>(flags), nullptr, nullptr, nullptr);
  scaler_.reset(ctx);
  if (!ctx) {
    vlog::Print(AV_LOG_ERROR, "Cannot initialize the conversion context\n");
    return -1;
  }
  // The picture keeps its range (and matrix): the output shows it as the
  // source meant it, and a full-range picture is not squeezed.
  const PictureColors colors = ColorsOf(picture);
  int *inv_table = nullptr, *table = nullptr;
  int src_range = 0, dst_range = 0, brightness = 0, contrast = 0, saturation = 0;
  if (sws_getColorspaceDetails(ctx, &inv_table, &src_range, &table, &dst_range, &brightness,
                               &contrast, &saturation) >= 0 &&
      (src_range != colors.full_range || dst_range != colors.full_range)) {
    sws_setColorspaceDetails(ctx, inv_table, colors.full_range, table, colors.full_range,
                             brightness, contrast, saturation);
  }
  sws_scale(ctx, picture->data, picture->linesize, 0, picture->height, dst->data, dst->linesize);
  av_frame_copy_props(dst, picture);
  dst->color_range = colors.full_range ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
  return 1;
}

bool VideoDecoder::QueuePicture(AVFrame* picture, double pts) {
  if (!WaitForSlot(picture)) return false;
  // The free slot is this thread's until it is counted in.
  PictureSlot& slot = is_->pictures[is_->pict_write];
  if (!slot.picture) slot.picture.reset(av_frame_alloc());
  if (!slot.picture) return true;  // no memory: skip this one
  slot.width = picture->width;
  slot.height = picture->height;
  const int stored = StorePicture(slot.picture.get(), picture);
  if (stored <= 0) return stored == 0;  // skipped, or no converter: the thread ends
  slot.pts = pts;
  slot.sar = picture->sample_aspect_ratio;
  slot.serial = serial_;
  slot.first = first_;
  first_ = false;
  delivered_serial_ = serial_;
  is_->pict_write = (is_->pict_write + 1) % kPictureQueueSize;
  {
    std::lock_guard lock(is_->pict_lock);
    is_->pict_count = is_->pict_count + 1;
  }
  WakeRefresh(is_);
  return true;
}

void video_thread(VideoState* is) {
  const vlog::LevelScope log_level(is->settings.log_level);
  VideoDecoder(is).Run();
}

// Decodes every packet of the subtitle queue into the ring of subpictures.
void subtitle_thread(VideoState* is) {
  const vlog::LevelScope log_level(is->settings.log_level);
  PacketPtr pkt(av_packet_alloc());
  if (!pkt) return;
  AVCodecContext* dec = is->subtitle_dec.get();
  AVStream* st = is->subtitle_stream.load();
  std::shared_ptr<TextSubtitles> text;
  {
    std::lock_guard lock(is->subpic_lock);
    text = is->text_subtitles;
  }
  if (text) text->PrepareFonts();
  for (;;) {
    // Text cues are taken while paused too, so that a seek while paused
    // shows its place's subtitle once it comes.
    if (!text) {
      std::unique_lock lock(is->wakeup.lock);
      is->wakeup.cond.wait(lock, [&] { return !is->paused || is->subtitle_queue.abort; });
    }
    if (packet_queue_get(&is->subtitle_queue, pkt.get(), 1) < 0) break;
    if (IsFlushPacket(pkt.get())) {
      avcodec_flush_buffers(dec);
      // A seek: the cues come again from the new place.
      if (text) text->Clear();
      av_packet_unref(pkt.get());
      continue;
    }
    {
      std::unique_lock lock(is->subpic_lock);
      is->subpic_cond.wait(lock, [&] {
        return is->subpic_count < kSubPictureQueueSize || is->subtitle_queue.abort;
      });
      if (is->subtitle_queue.abort) break;
    }
    SubPicture* sp = &is->subpictures[is->subpic_write];
    const double pts = pkt->pts != AV_NOPTS_VALUE ? pkt->pts * av_q2d(st->time_base) : 0;
    int got = 0;
    if (text) TextPacketToUtf8(pkt.get(), st->codecpar->codec_id);
    if (avcodec_decode_subtitle2(dec, &sp->sub, &got, pkt.get()) >= 0 && got) {
      if (sp->sub.format == 0) {
        sp->pts = pts;
        ConvertSubtitlePalette(&sp->sub);
        is->subpic_write = (is->subpic_write + 1) % kSubPictureQueueSize;
        std::lock_guard lock(is->subpic_lock);
        is->subpic_count = is->subpic_count + 1;
      } else {
        // Text cues go to the libass track, not the ring.
        if (text && pkt->pts != AV_NOPTS_VALUE) {
          AddTextSubtitle(text.get(), sp->sub, av_rescale_q(pkt->pts, st->time_base, {1, 1000}),
                          av_rescale_q(pkt->duration, st->time_base, {1, 1000}));
        }
        avsubtitle_free(&sp->sub);
      }
    }
    av_packet_unref(pkt.get());
  }
}

}  // namespace

namespace {

// Lists the file's sound and subtitle streams for the main thread.
void ListTracks(VideoState* is, const AVFormatContext* ic) {
  std::vector<VideoState::Track> tracks;
  for (unsigned i = 0; i < ic->nb_streams; ++i) {
    const AVStream* st = ic->streams[i];
    const int kind = st->codecpar->codec_type;
    if (kind != AVMEDIA_TYPE_AUDIO && kind != AVMEDIA_TYPE_SUBTITLE) continue;
    VideoState::Track track;
    track.index = static_cast<int>(i);
    track.kind = kind;
    if (const AVDictionaryEntry* e = av_dict_get(st->metadata, "language", nullptr, 0))
      track.language = e->value;
    if (const AVDictionaryEntry* e = av_dict_get(st->metadata, "title", nullptr, 0))
      track.title = e->value;
    tracks.push_back(std::move(track));
  }
  std::lock_guard lock(is->tracks_lock);
  is->tracks = std::move(tracks);
}

}  // namespace

int decode_interrupt_cb(void* opaque) {
  const auto* is = static_cast<const VideoState*>(opaque);
  return is && is->abort_flag ? 1 : 0;
}

CodecContextPtr OpenStreamDecoder(const VideoState* is, AVStream* st) {
  const PlayerSettings& s = is->settings;
  const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
  if (!codec) return nullptr;
  CodecContextPtr dec(avcodec_alloc_context3(codec));
  if (!dec || avcodec_parameters_to_context(dec.get(), st->codecpar) < 0) return nullptr;
  dec->pkt_timebase = st->time_base;
  dec->debug = s.debug;
  dec->workaround_bugs = s.workaround_bugs;
  dec->lowres = std::min(s.lowres, static_cast<int>(codec->max_lowres));
  dec->idct_algo = s.idct;
  if (s.fast) dec->flags2 |= AV_CODEC_FLAG2_FAST;
  dec->skip_frame = static_cast<AVDiscard>(s.skip_frame);
  dec->skip_idct = static_cast<AVDiscard>(s.skip_idct);
  dec->skip_loop_filter = static_cast<AVDiscard>(s.skip_loop_filter);
  SetErrorRecognition(dec.get(), s.error_recognition);
  dec->error_concealment = s.error_concealment;
  // The library's frame threads (and slice threads where a codec has only
  // those), as many as the machine has cores unless -threads says.
  dec->thread_count = s.thread_count_given ? s.thread_count : 0;
  dec->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
  if (s.holders) {
    const auto type = static_cast<int>(st->codecpar->codec_type);
    if (type >= 0 && type < AVMEDIA_TYPE_NB && s.holders->avctx_opts[type])
      set_context_opts(dec.get(), s.holders->avctx_opts[type].get(), 0, s.holders->opt_names);
  }
  if (avcodec_open2(dec.get(), codec, nullptr) < 0) return nullptr;
  return dec;
}

int stream_component_open(VideoState* is, int stream_index) {
  AVFormatContext* ic = is->format_ctx.get();
  if (!ic || stream_index < 0 || stream_index >= static_cast<int>(ic->nb_streams)) return -1;
  AVStream* st = ic->streams[stream_index];
  const AVMediaType type = st->codecpar->codec_type;

  switch (type) {
    case AVMEDIA_TYPE_AUDIO: {
      if (!is->player->audio_available()) return -1;
      if (!OpenAudioDecoder(is, st)) {
        is->audio_stream = nullptr;
        return -1;
      }
      SDL_AudioSpec wanted{};
      SDL_AudioSpec obtained{};
      wanted.freq = is->audio_device_rate;
      wanted.format = AUDIO_S16SYS;
      wanted.channels = static_cast<Uint8>(is->audio_device_channels);
      wanted.silence = 0;
      wanted.samples = 1024;
      wanted.callback = sdl_audio_callback;
      wanted.userdata = is;
      // SDL converts to whatever the device plays.
      const SDL_AudioDeviceID dev = SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, 0);
      if (!dev) {
        const std::string error = SDL_GetError();
        vlog::Print(AV_LOG_ERROR, "SDL_OpenAudio: %s\n", error.c_str());
        is->audio_stream = nullptr;
        is->audio_dec.reset();
        // The file goes on with its pictures; the program may say so.
        PostPlayerEvent(kPlayerSoundFailedEvent, is,
                        error.empty() ? "the device did not open" : error);
        return -1;
      }
      PostPlayerEvent(kPlayerSoundOpenedEvent, is);
      is->audio_device_bytes = static_cast<int>(obtained.size);
      {
        std::lock_guard lock(is->audio_device_lock);
        is->audio_device = dev;
      }
      st->discard = AVDISCARD_DEFAULT;
      is->audio_index = stream_index;
      packet_queue_init(&is->audio_queue, kMaxAudioQueueSize, &is->wakeup);
      // A file with pictures starts its sound with the first one.
      if (is->audio_started) SDL_PauseAudioDevice(dev, 0);
      return 0;
    }
    case AVMEDIA_TYPE_VIDEO: {
      CodecContextPtr dec = OpenStreamDecoder(is, st);
      if (!dec) return -1;
      is->video_dec = std::move(dec);
      st->discard = AVDISCARD_DEFAULT;
      is->video_index = stream_index;
      is->video_stream = st;
      is->rotation = StreamRotation(st);
      // The picture timing starts with the stream's first picture, on the
      // main thread (the slot marks it).
      is->video_drained = 0;
      packet_queue_init(&is->video_queue, kMaxVideoQueueSize, &is->wakeup);
      is->video_decoder_thread = std::thread(video_thread, is);
      return 0;
    }
    case AVMEDIA_TYPE_SUBTITLE: {
      CodecContextPtr dec = OpenStreamDecoder(is, st);
      if (!dec) return -1;
      std::shared_ptr<TextSubtitles> text;
      if (IsTextSubtitleCodec(st->codecpar)) {
        try {
          std::string header;
          if (dec->subtitle_header && dec->subtitle_header_size > 0)
            header.assign(reinterpret_cast<const char*>(dec->subtitle_header),
                          static_cast<size_t>(dec->subtitle_header_size));
          text = std::make_shared<TextSubtitles>(header);
        } catch (const std::exception&) {
          vlog::Print(AV_LOG_ERROR, "Text subtitles cannot be shown: libass did not start\n");
          return -1;
        }
      }
      {
        std::lock_guard lock(is->subpic_lock);
        is->text_subtitles = std::move(text);
      }
      is->subtitle_dec = std::move(dec);
      st->discard = AVDISCARD_DEFAULT;
      is->subtitle_index = stream_index;
      is->subtitle_stream = st;
      packet_queue_init(&is->subtitle_queue, kMaxSubtitleQueueSize, &is->wakeup);
      is->subtitle_decoder_thread = std::thread(subtitle_thread, is);
      return 0;
    }
    default:
      return 0;
  }
}

void stream_component_close(VideoState* is, int stream_index) {
  AVFormatContext* ic = is->format_ctx.get();
  if (!ic || stream_index < 0 || stream_index >= static_cast<int>(ic->nb_streams)) return;
  AVStream* st = ic->streams[stream_index];
  switch (st->codecpar->codec_type) {
    case AVMEDIA_TYPE_AUDIO:
      packet_queue_abort(&is->audio_queue);
      // Closing the device waits for a running callback.
      {
        std::lock_guard lock(is->audio_device_lock);
        if (is->audio_device) SDL_CloseAudioDevice(is->audio_device);
        is->audio_device = 0;
      }
      packet_queue_end(&is->audio_queue);
      is->audio_converter.reset();
      is->audio_dec.reset();
      is->audio_stream = nullptr;
      is->audio_index = -1;
      break;
    case AVMEDIA_TYPE_SUBTITLE:
      packet_queue_abort(&is->subtitle_queue);
      {
        std::lock_guard lock(is->subpic_lock);
        is->subtitle_closed = 1;
        is->subpic_cond.notify_all();
      }
      if (is->subtitle_decoder_thread.joinable()) is->subtitle_decoder_thread.join();
      {
        std::lock_guard lock(is->subpic_lock);
        is->text_subtitles.reset();
      }
      packet_queue_end(&is->subtitle_queue);
      is->subtitle_dec.reset();
      is->subtitle_stream = nullptr;
      is->subtitle_index = -1;
      break;
    case AVMEDIA_TYPE_VIDEO:
      packet_queue_abort(&is->video_queue);
      {
        std::lock_guard lock(is->pict_lock);
        is->pict_cond.notify_all();
      }
      if (is->video_decoder_thread.joinable()) is->video_decoder_thread.join();
      packet_queue_end(&is->video_queue);
      is->video_dec.reset();
      is->video_stream = nullptr;
      is->video_index = -1;
      break;
    default:
      break;
  }
  st->discard = AVDISCARD_ALL;
}

namespace {

// The stream of `codec_type` playing now (-1: none), or -2 for the subtitle
// file beside the video.
int CurrentChoice(VideoState* is, int codec_type) {
  if (codec_type == AVMEDIA_TYPE_VIDEO) return is->video_index;
  if (codec_type == AVMEDIA_TYPE_AUDIO) return is->audio_index;
  return is->sidecar_shown ? kSubtitleFileTrack : is->subtitle_index.load();
}

// Whether `index` names a stream of `codec_type` that can be played.
bool Playable(AVFormatContext* ic, int codec_type, int index) {
  if (index < 0 || index >= static_cast<int>(ic->nb_streams)) return false;
  const AVCodecParameters* par = ic->streams[index]->codecpar;
  if (par->codec_type != codec_type) return false;
  // An audio stream is only taken with a known rate and channel count.
  return codec_type != AVMEDIA_TYPE_AUDIO ||
         (par->sample_rate != 0 && par->ch_layout.nb_channels != 0);
}

}  // namespace

void stream_switch_channel(VideoState* is, int codec_type, int target) {
  AVFormatContext* ic = is->format_ctx.get();
  if (!ic) return;
  const int current = CurrentChoice(is, codec_type);
  if (target == current) return;
  if (target == kSubtitleFileTrack) {
    std::lock_guard lock(is->subpic_lock);
    if (codec_type != AVMEDIA_TYPE_SUBTITLE || !is->sidecar_subtitles) return;
  } else if (target == kNoTrack) {
    if (codec_type != AVMEDIA_TYPE_SUBTITLE) return;
  } else if (!Playable(ic, codec_type, target)) {
    return;
  }
  // The new stream's packets are read from where the demuxer is, ahead of
  // what is being played: the file is read again from the place playing,
  // and what lies before it is dropped, so that the sound (or the pictures,
  // or the subtitles) go on from there.
  const double position = get_master_clock(is);
  const int open_stream = codec_type == AVMEDIA_TYPE_VIDEO   ? is->video_index.load()
                          : codec_type == AVMEDIA_TYPE_AUDIO ? is->audio_index.load()
                                                             : is->subtitle_index.load();
  if (open_stream >= 0) stream_component_close(is, open_stream);
  if (codec_type == AVMEDIA_TYPE_SUBTITLE) is->sidecar_shown = target == kSubtitleFileTrack;
  if (target >= 0) {
    stream_component_open(is, target);
    if (!std::isnan(position)) is->switch_position = position;
  }
}

void stream_cycle_channel(VideoState* is, int codec_type) {
  AVFormatContext* ic = is->format_ctx.get();
  if (!ic) return;
  const int current = CurrentChoice(is, codec_type);
  if (codec_type != AVMEDIA_TYPE_SUBTITLE && current < 0) return;
  // The file's streams of the kind in order; for subtitles then the file
  // beside the video and none.
  std::vector<int> choices;
  for (int i = 0; i < static_cast<int>(ic->nb_streams); ++i)
    if (Playable(ic, codec_type, i)) choices.push_back(i);
  if (codec_type == AVMEDIA_TYPE_SUBTITLE) {
    std::lock_guard lock(is->subpic_lock);
    if (is->sidecar_subtitles) choices.push_back(kSubtitleFileTrack);
    choices.push_back(kNoTrack);
  }
  const auto at = std::find(choices.begin(), choices.end(), current);
  const int next = at == choices.end() || at + 1 == choices.end() ? choices.front() : *(at + 1);
  stream_switch_channel(is, codec_type, next);
}

namespace {

// The demux thread's work on one file: opening it and its streams, then
// reading packets into the queues until the file closes.
class Demuxer {
 public:
  explicit Demuxer(VideoState* is) : is_(is), s_(is->settings) {}
  // Opens the file and the streams to play; false when it cannot be
  // played, with the reason in failure() (empty when none is known).
  bool Open();
  // Reads the file into the queues until it closes or reading fails; the
  // file stays open at its end, so that a seek plays it again.
  void Run();
  const std::string& failure() const { return failure_; }

 private:
  // The streams chosen to play, -1 for none of a kind.
  struct Choice {
    int audio = -1, video = -1, subtitle = -1;
    // The first subtitle stream flagged to be shown, for a file with
    // pictures and no subtitle stream asked for.
    int default_subtitle = -1;
  };

  bool OpenFile();
  Choice ChooseStreams() const;
  // Opens the chosen streams and the subtitle file beside the video.
  bool OpenStreams(Choice choice);
  // Reads a subtitle file beside the video; it is shown unless a subtitle
  // stream of the file was asked for.
  void LoadSidecarSubtitles(const Choice& choice);
  // Carries out the track switches asked for.
  void TakeTrackRequests();
  // Passes a pause change on to the demuxer (network streams stop reading).
  void PassOnPause();
  // Carries out a seek asked for, or the return to the place playing after
  // a track switch.
  void TakeSeek();
  void Seek(int mode, int64_t target, double exact);
  // Whether the main thread asked for something this thread carries out,
  // or the file is closing.
  bool Asked() const;
  // Whether a queue holds enough: nothing more is read until it has room.
  bool QueuesFull() const;
  // Sleeps until a queue has room (at the end of the input: until a seek)
  // or something is asked for.
  void WaitForWork();
  // Sleeps a while after a read error that may pass, or until asked for
  // something.
  void WaitAfterReadError();
  // Queues the end of the input: the decoders give out what they still hold.
  void QueueEndOfInput();
  // Queues the packet read for its stream's decoder, or drops it.
  void QueuePacket();

  VideoState* is_;
  const PlayerSettings& s_;
  AVFormatContext* ic_ = nullptr;  // owned by is_->format_ctx once open
  PacketPtr pkt_;
  bool end_of_input_ = false;
  std::string failure_;
};

bool Demuxer::Open() {
  if (!OpenFile()) return false;
  const Choice choice = ChooseStreams();
  if (s_.show_status) {
    av_dump_format(ic_, 0, is_->filename.c_str(), 0);
    const AVDictionaryEntry* tag = nullptr;
    while ((tag = av_dict_get(ic_->metadata, "", tag, AV_DICT_IGNORE_SUFFIX)))
      vlog::Print(AV_LOG_INFO, "%s: %s\n", tag->key, tag->value);
  }
  if (!OpenStreams(choice)) return false;
  pkt_.reset(av_packet_alloc());
  return pkt_ != nullptr;
}

bool Demuxer::OpenFile() {
  AVFormatContext* ic = avformat_alloc_context();
  if (!ic) return false;
  // A blocking read gives up once the file is being closed.
  ic->interrupt_callback.callback = decode_interrupt_cb;
  ic->interrupt_callback.opaque = is_;
  AVDictionary* raw_options = nullptr;
  if (s_.frame_width && s_.frame_height) {
    const std::string size = std::to_string(s_.frame_width) + "x" + std::to_string(s_.frame_height);
    av_dict_set(&raw_options, "video_size", size.c_str(), 0);
  }
  if (s_.frame_pix_fmt != AV_PIX_FMT_NONE)
    av_dict_set(&raw_options, "pixel_format", av_get_pix_fmt_name(s_.frame_pix_fmt), 0);
  // The file as a local file only: no part of its name is read as a
  // protocol, and what it refers to stays in its folder.
  is_->input_guard = std::make_unique<InputGuard>(LocalFileUrl(is_->filename));
  const int opened = OpenGuardedInput(&ic, *is_->input_guard, s_.file_iformat,
                                      &raw_options);  // frees ic on failure
  av_dict_free(&raw_options);
  if (opened < 0) {
    // Say why: the program ends on it.
    char reason[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(opened, reason, sizeof reason);
    vlog::Print(AV_LOG_ERROR, "%s: %s\n", is_->filename.c_str(), reason);
    failure_ = is_->filename + ": " + reason;
    return false;
  }
  is_->format_ctx.reset(ic);
  ic_ = ic;
  if (s_.genpts) ic->flags |= AVFMT_FLAG_GENPTS;
  if (avformat_find_stream_info(ic, nullptr) < 0) {
    vlog::Print(AV_LOG_ERROR, "%s: could not find codec parameters\n", is_->filename.c_str());
    failure_ = is_->filename + ": could not find codec parameters";
    return false;
  }
  if (ic->pb) ic->pb->eof_reached = 0;
  ListTracks(is_, ic);
  is_->file_duration = ic->duration;
  is_->file_start_time = ic->start_time;
  is_->file_bit_rate = ic->bit_rate;
  is_->file_open = 1;

  if (s_.start_time != AV_NOPTS_VALUE) {
    int64_t target = s_.start_time;
    if (ic->start_time != AV_NOPTS_VALUE) target += ic->start_time;
    if (av_seek_frame(ic, -1, target, AVSEEK_FLAG_BACKWARD) < 0) {
      vlog::Print(AV_LOG_WARNING, "%s: could not seek to position %0.3f\n", is_->filename.c_str(),
                  static_cast<double>(target) / 1000000.0);
    }
  }
  return true;
}

// The wanted ordinal of each kind, or the last one.
Demuxer::Choice Demuxer::ChooseStreams() const {
  int wanted_audio = s_.wanted_audio_stream;
  int wanted_video = s_.wanted_video_stream;
  int wanted_subtitle = s_.wanted_subtitle_stream;
  constexpr int kShownByDefault = AV_DISPOSITION_DEFAULT | AV_DISPOSITION_FORCED;
  Choice choice;
  for (unsigned i = 0; i < ic_->nb_streams; ++i) {
    AVStream* st = ic_->streams[i];
    st->discard = AVDISCARD_ALL;
    switch (st->codecpar->codec_type) {
      case AVMEDIA_TYPE_AUDIO:
        if (wanted_audio-- >= 0 && !s_.audio_disable) choice.audio = static_cast<int>(i);
        break;
      case AVMEDIA_TYPE_VIDEO:
        if (wanted_video-- >= 0 && !s_.video_disable) choice.video = static_cast<int>(i);
        break;
      case AVMEDIA_TYPE_SUBTITLE:
        if (wanted_subtitle-- >= 0 && !s_.video_disable) choice.subtitle = static_cast<int>(i);
        if (choice.default_subtitle < 0 && (st->disposition & kShownByDefault))
          choice.default_subtitle = static_cast<int>(i);
        break;
      default:
        break;
    }
  }
  return choice;
}

bool Demuxer::OpenStreams(Choice choice) {
  if (choice.audio >= 0) stream_component_open(is_, choice.audio);
  if (choice.video >= 0) {
    stream_component_open(is_, choice.video);
    LoadSidecarSubtitles(choice);
  } else if (!s_.display_disable) {
    is_->show_waves = 1;
  }
  // The subtitle file beside the video wins over the file's own default.
  if (choice.subtitle < 0 && is_->video_index >= 0 && !is_->sidecar_shown)
    choice.subtitle = choice.default_subtitle;
  if (choice.subtitle >= 0) stream_component_open(is_, choice.subtitle);
  if (is_->video_index < 0 && is_->audio_index < 0) {
    vlog::Print(AV_LOG_ERROR, "%s: could not open codecs\n", is_->filename.c_str());
    failure_ = is_->filename + ": could not open codecs";
    return false;
  }
  if (is_->video_index < 0) StartAudio(is_);
  return true;
}

void Demuxer::LoadSidecarSubtitles(const Choice& choice) {
  std::string video = is_->filename;
  if (video.rfind("file:", 0) == 0) video.erase(0, 5);
  const std::string sidecar = SidecarSubtitlePath(video);
  if (sidecar.empty()) return;
  const int64_t offset_ms = ic_->start_time != AV_NOPTS_VALUE ? ic_->start_time / 1000 : 0;
  std::string error;
  std::shared_ptr<TextSubtitles> subs;
  try {
    subs = LoadSubtitleFile(sidecar, offset_ms, &error);
  } catch (const std::exception&) {
    error = sidecar + ": libass did not start";
  }
  if (!subs) {
    vlog::Print(AV_LOG_WARNING, "%s\n", error.c_str());
    return;
  }
  subs->PrepareFonts();
  {
    std::lock_guard lock(is_->tracks_lock);
    is_->sidecar_name = std::filesystem::path(sidecar).filename().string();
  }
  std::lock_guard lock(is_->subpic_lock);
  is_->sidecar_subtitles = std::move(subs);
  is_->sidecar_shown = choice.subtitle < 0;
}

void Demuxer::Run() {
  for (;;) {
    if (is_->abort_flag) return;
    TakeTrackRequests();
    PassOnPause();
    TakeSeek();
    if (end_of_input_ || QueuesFull()) {
      WaitForWork();
      continue;
    }
    const int ret = av_read_frame(ic_, pkt_.get());
    if (ret >= 0) {
      QueuePacket();
    } else if (ret == AVERROR_EOF || (ic_->pb && avio_feof(ic_->pb))) {
      QueueEndOfInput();
    } else if (ic_->pb && ic_->pb->error) {
      return;
    } else {
      WaitAfterReadError();
    }
  }
}

void Demuxer::TakeTrackRequests() {
  for (int kind : {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO, AVMEDIA_TYPE_SUBTITLE}) {
    if (is_->cycle_request[kind].exchange(0)) stream_cycle_channel(is_, kind);
    const int choice = is_->choice_request[kind].exchange(VideoState::kNoChoice);
    if (choice != VideoState::kNoChoice) stream_switch_channel(is_, kind, choice);
  }
}

void Demuxer::PassOnPause() {
  if (is_->paused == is_->paused_seen) return;
  is_->paused_seen = is_->paused.load();
  if (is_->paused_seen) {
    av_read_pause(ic_);
  } else {
    av_read_play(ic_);
  }
}

void Demuxer::TakeSeek() {
  double exact = kNoTime;  // a seek that drops what lies before its target
  if (!std::isnan(is_->switch_position) && !is_->seek_pending) {
    // Back to the place playing after a track switch.
    exact = is_->switch_position;
    is_->seek_target = static_cast<int64_t>(exact * 1000000.0);
    is_->seek_mode = AVSEEK_FLAG_BACKWARD;
    is_->seek_pending = 1;
  }
  is_->switch_position = kNoTime;
  if (!is_->seek_pending) return;
  Seek(is_->seek_mode, is_->seek_target, exact);
  is_->seek_pending = 0;
}

void Demuxer::Seek(int mode, int64_t wanted, double exact) {
  int64_t target = wanted;
  int stream_index = -1;
  if (!(mode & AVSEEK_FLAG_BYTE)) {
    // Seek on the stream the pictures (or else the sound) come from.
    if (is_->video_index >= 0) {
      stream_index = is_->video_index;
    } else if (is_->audio_index >= 0) {
      stream_index = is_->audio_index;
    } else if (is_->subtitle_index >= 0) {
      stream_index = is_->subtitle_index;
    }
    if (stream_index >= 0)
      target = av_rescale_q(target, AV_TIME_BASE_Q, ic_->streams[stream_index]->time_base);
  }
  // The nearest point the file can be entered at, on either side of the
  // target: a file with few keyframes has none on the asked side. A switch
  // goes back to a point at or before its target, to drop what lies between.
  const int64_t max_ts = std::isnan(exact) ? INT64_MAX : target;
  if (avformat_seek_file(ic_, stream_index, INT64_MIN, target, max_ts, mode & AVSEEK_FLAG_BYTE) <
      0) {
    vlog::Print(AV_LOG_ERROR, "%s: error while seeking\n", ic_->url);
    return;
  }
  is_->input_ended = 0;
  if (is_->audio_index >= 0) packet_queue_flush(&is_->audio_queue);
  if (is_->subtitle_index >= 0) packet_queue_flush(&is_->subtitle_queue);
  if (is_->video_index >= 0) packet_queue_flush(&is_->video_queue);
  // What was decoded before is stale from here on; the flush packets carry
  // the new serial to the decoders.
  is_->seek_clock = (mode & AVSEEK_FLAG_BYTE) ? kNoTime : static_cast<double>(wanted) / 1000000.0;
  is_->seek_exact = exact;
  is_->seek_serial = is_->seek_serial + 1;
  if (is_->audio_index >= 0) packet_queue_put(&is_->audio_queue, flush_pkt());
  if (is_->subtitle_index >= 0) packet_queue_put(&is_->subtitle_queue, flush_pkt());
  if (is_->video_index >= 0) packet_queue_put(&is_->video_queue, flush_pkt());
  end_of_input_ = false;
  // A paused video thread decodes the first picture of the new place.
  WakeThreads(is_);
  WakeRefresh(is_);
}

bool Demuxer::Asked() const {
  if (is_->abort_flag || is_->seek_pending || is_->paused != is_->paused_seen) return true;
  for (int kind : {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO, AVMEDIA_TYPE_SUBTITLE}) {
    if (is_->cycle_request[kind] || is_->choice_request[kind] != VideoState::kNoChoice) return true;
  }
  return false;
}

bool Demuxer::QueuesFull() const {
  return packet_queue_full(&is_->audio_queue) || packet_queue_full(&is_->video_queue) ||
         packet_queue_full(&is_->subtitle_queue);
}

void Demuxer::WaitForWork() {
  std::unique_lock lock(is_->wakeup.lock);
  is_->wakeup.cond.wait(lock, [&] { return Asked() || (!end_of_input_ && !QueuesFull()); });
}

void Demuxer::WaitAfterReadError() {
  std::unique_lock lock(is_->wakeup.lock);
  is_->wakeup.cond.wait_for(lock, std::chrono::milliseconds(100), [&] { return Asked(); });
}

void Demuxer::QueueEndOfInput() {
  end_of_input_ = true;
  if (is_->video_index >= 0) {
    pkt_->stream_index = is_->video_index;
    packet_queue_put(&is_->video_queue, pkt_.get());
  }
  if (is_->audio_index >= 0) {
    pkt_->stream_index = is_->audio_index;
    packet_queue_put(&is_->audio_queue, pkt_.get());
  }
  is_->input_ended = 1;
  WakeRefresh(is_);
}

void Demuxer::QueuePacket() {
  if (pkt_->pos >= 0) is_->file_position = pkt_->pos;
  if (pkt_->stream_index == is_->audio_index) {
    packet_queue_put(&is_->audio_queue, pkt_.get());
  } else if (pkt_->stream_index == is_->video_index) {
    packet_queue_put(&is_->video_queue, pkt_.get());
  } else if (pkt_->stream_index == is_->subtitle_index) {
    packet_queue_put(&is_->subtitle_queue, pkt_.get());
  } else {
    av_packet_unref(pkt_.get());
  }
}

}  // namespace

void decode_thread(VideoState* is) {
  // SDL keeps an error text per thread (a sound device that did not open
  // leaves one here); a thread SDL did not start frees it itself, last.
  struct SdlThreadData {
    ~SdlThreadData() { SDL_TLSCleanup(); }
  } sdl_thread_data;
  const vlog::LevelScope log_level(is->settings.log_level);
  is->video_index = -1;
  is->audio_index = -1;
  is->subtitle_index = -1;

  Demuxer demuxer(is);
  const bool opened = demuxer.Open();
  if (opened) demuxer.Run();
  is->demux_loop_left = 1;
  if (opened) {
    // The last picture stays up and the file stays open until it is closed.
    std::unique_lock lock(is->wakeup.lock);
    is->wakeup.cond.wait(lock, [&] { return is->abort_flag.load() != 0; });
  }
  if (is->audio_index >= 0) stream_component_close(is, is->audio_index);
  if (is->video_index >= 0) stream_component_close(is, is->video_index);
  if (is->subtitle_index >= 0) stream_component_close(is, is->subtitle_index);
  is->file_open = 0;
  is->format_ctx.reset();
  // A file closed while it was still opening has not failed: it was stopped.
  if (!opened && !is->abort_flag) {
    std::string failure = demuxer.failure();
    if (failure.empty()) failure = is->filename + ": could not start playing";
    PostPlayerEvent(kPlayerQuitEvent, is, failure);
  } else {
    PostPlayerEvent(kPlayerDemuxEndEvent, is);
  }
}
