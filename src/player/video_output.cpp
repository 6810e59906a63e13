// The main thread's side of showing a file: the drawing surface, the
// picture slot's picture, the refresh timer that decides when each picture
// is shown, and one display pass.
extern "C" {
#include <libavutil/time.h>
}

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include <SDL.h>

#include "log/log.h"
#include "player/display.h"
#include "player/ffplay.h"
#include "player/player_internal.h"

namespace {

// A file without pictures (or whose pictures are over while its sound
// plays on): how soon to look again (ms).
constexpr int kAudioOnlyRefreshMs = 40;
constexpr int kNothingOpenRefreshMs = 100;
// Pictures further than this from the master clock are shown on their own
// timing, and intervals this long are not believed.
constexpr double kNoSyncThreshold = 10.0;
constexpr double kSyncThresholdMin = 0.01;
// How far the picture schedule may lag the wall clock before it restarts.
constexpr double kScheduleMaxLag = 0.1;
// Late pictures left undrawn one after the other before one is drawn anyway.
constexpr int kMaxDrawDropsInARow = 5;
// A picture this close to its time is drawn rather than waited for (s).
constexpr double kWaitAtLeast = 0.002;
// A master clock that has not moved for this long (sound starved of
// packets) is not waited for (s).
constexpr double kClockStallSeconds = 0.5;
// The display cost's running average takes this share of each new draw,
// and is believed only up to the upper bound (s).
constexpr double kDisplayCostWeight = 0.1;
constexpr double kDisplayCostMax = 0.1;

// The output of the file's player, or none.
PlayerOutput* OutputOf(const VideoState* is) {
  return is->player ? is->player->output : nullptr;
}

void ArmTimer(const std::shared_ptr<VideoState>& is, int ms) {
  if (PlayerOutput* out = OutputOf(is.get())) out->ArmRefreshTimer(is, ms);
}

// Stops the refresh chain until something changes: `changed` is asked once
// more after parking, since a change made just before would have found the
// chain running and not restarted it.
template <typename Changed>
void Park(const std::shared_ptr<VideoState>& is, Changed changed) {
  is->refresh_parked = 1;
  if (changed() && is->refresh_parked.exchange(0)) ArmTimer(is, 0);
}

// Gives the picture shown (or passed over) back to the video thread.
void ReleasePicture(VideoState* is) {
  is->pict_read = (is->pict_read + 1) % kPictureQueueSize;
  std::lock_guard lock(is->pict_lock);
  is->pict_count = is->pict_count - 1;
  is->pict_cond.notify_all();
}

// Whether everything of the file has been played: its input has ended and
// its decoders have given out all they held. Reports the end to the program
// once per seek serial.
bool CheckEnd(VideoState* is) {
  if (!is->input_ended) return false;
  if (is->video_stream.load() && (!is->video_drained || is->pict_count > 0)) return false;
  if (is->audio_stream.load() && !is->audio_drained) return false;
  const int serial = is->seek_serial;
  if (is->ended_serial == serial) return true;
  is->ended_serial = serial;
  if (PlayerOutput* out = OutputOf(is)) {
    PlayerEnd end;
    end.reason = PlayerEndReason::kEndOfFile;
    end.filename = is->filename;
    out->FileEnded(end);
  }
  return true;
}

// The subtitle shown with the picture at `pts`, or none.
SubPicture* ShownSubPicture(VideoState* is, double pts) {
  if (!is->subtitle_stream.load() || is->subpic_count <= 0) return nullptr;
  SubPicture* sp = &is->subpictures[is->subpic_read];
  if (pts >= sp->pts + static_cast<float>(sp->sub.start_display_time) / 1000) return sp;
  return nullptr;
}

void PrintStatus(VideoState* is) {
  const int64_t now = PlayerNow(is);
  if (is->last_status_time && now - is->last_status_time < 500000) return;
  const bool audio = is->audio_stream.load() != nullptr;
  const bool video = is->video_stream.load() != nullptr;
  const double av_diff = audio && video ? get_audio_clock(is) - get_video_clock(is) : 0;
  vlog::PrintStatus(AV_LOG_INFO, "%7.2f A-V:%7.3f aq=%5dKB vq=%5dKB sq=%5dB    \r",
                    get_master_clock(is), av_diff, audio ? is->audio_queue.size / 1024 : 0,
                    video ? is->video_queue.size / 1024 : 0,
                    is->subtitle_stream.load() ? is->subtitle_queue.size.load() : 0);
  is->last_status_time = now;
}

}  // namespace

void WakeRefresh(VideoState* is) {
  if (!is->refresh_parked.exchange(0)) return;
  if (std::shared_ptr<VideoState> self = is->self.lock()) ArmTimer(self, 0);
}

void StartAudio(VideoState* is) {
  if (is->audio_started.exchange(1)) return;
  if (is->sync_mode == 2 && !is->video_stream.load()) {
    // Without pictures the external clock starts with the sound.
    is->ext_clock = get_audio_clock(is);
    is->ext_clock_time = PlayerNow(is);
  }
  std::lock_guard lock(is->audio_device_lock);
  if (is->audio_device) SDL_PauseAudioDevice(is->audio_device, 0);
}

double PictureDelay(double pts, double* last_frame_pts, double* last_frame_delay,
                    bool follow_master, double master_clock, bool* late) {
  double delay = pts - *last_frame_pts;
  if (delay <= 0 || delay >= kNoSyncThreshold) {
    delay = *last_frame_delay;  // a wrong interval: use the last good one
  } else {
    *last_frame_delay = delay;
  }
  *last_frame_pts = pts;
  *late = false;
  if (follow_master) {
    // Show a late picture at once, hold an early one twice as long.
    const double diff = pts - master_clock;
    const double threshold = std::max(kSyncThresholdMin, delay);
    if (std::fabs(diff) < kNoSyncThreshold) {
      if (diff <= -threshold) {
        delay = 0;
        *late = true;
      } else if (diff >= threshold) {
        delay = 2 * delay;
      }
    }
  }
  return delay;
}

double PictureWait(double pts, double master_clock, double display_cost) {
  const double wait = pts - master_clock - display_cost;
  if (wait < kWaitAtLeast || wait >= kNoSyncThreshold) return 0;
  return wait;
}

double NextDisplayCost(double average, double seconds) {
  seconds = std::clamp(seconds, 0.0, kDisplayCostMax);
  return average + kDisplayCostWeight * (seconds - average);
}

int video_open(VideoState* is) {
  Player& player = *is->player;
  int w = 640, h = 480;
  // The video's own size: what the video thread asked for, else the stream's.
  int video_w = 0, video_h = 0;
  AVRational video_sar{0, 1}, stream_sar{0, 1};
  {
    std::lock_guard lock(is->pict_lock);
    video_w = is->video_width;
    video_h = is->video_height;
    video_sar = is->video_sar;
  }
  if (AVStream* st = is->video_stream.load()) {
    stream_sar = st->sample_aspect_ratio;
    if (!video_w) {
      video_w = st->codecpar->width;
      video_h = st->codecpar->height;
      video_sar = st->codecpar->sample_aspect_ratio;
    }
  }
  // The picture's true shape: its pixels' aspect, and turned a quarter the
  // other way round.
  const PlayerRect shown = ShownPictureSize(video_w, video_h, stream_sar, video_sar, is->rotation);
  video_w = shown.w;
  video_h = shown.h;
  if (player.is_full_screen && player.fs_screen_width) {
    w = player.fs_screen_width;
    h = player.fs_screen_height;
  } else if (!player.is_full_screen && player.screen_width && player.screen_height) {
    w = player.screen_width;
    h = player.screen_height;
  } else if (!player.is_full_screen && (player.screen_width || player.screen_height)) {
    // One side asked for (-x or -y): the other keeps the picture's shape.
    const double aspect = video_w && video_h ? static_cast<double>(video_w) / video_h : 4.0 / 3;
    w = player.screen_width
            ? player.screen_width
            : std::max(2, static_cast<int>(std::lround(player.screen_height * aspect)));
    h = player.screen_height
            ? player.screen_height
            : std::max(2, static_cast<int>(std::lround(player.screen_width / aspect)));
  } else if (video_w) {
    w = video_w;
    h = video_h;
    // The first window of a file fits the screen's usable area, keeping
    // the picture's shape.
    int area_w = 0, area_h = 0;
    if (!player.is_full_screen && player.output && player.output->UsableArea(&area_w, &area_h) &&
        area_w > 0 && area_h > 0 && (w > area_w || h > area_h)) {
      const double scale =
          std::min(static_cast<double>(area_w) / w, static_cast<double>(area_h) / h);
      w = std::max(2, static_cast<int>(w * scale) & ~1);
      h = std::max(2, static_cast<int>(h * scale) & ~1);
    }
  }
  int surface_w = 0, surface_h = 0;
  std::string error;
  if (!player.output || !player.output->SetVideoMode(w, h, player.is_full_screen != 0, &surface_w,
                                                     &surface_h, &error)) {
    vlog::Print(AV_LOG_ERROR, "SDL: could not set video mode (%s) - exiting\n", error.c_str());
    return -1;
  }
  const std::size_t slash = is->filename.rfind('/');
  player.output->SetCaption(
      slash == std::string::npos ? is->filename : is->filename.substr(slash + 1), "Vantello");
  player.screen = true;
  is->width = surface_w;
  is->height = surface_h;
  is->volume = 128;
  return 0;
}

void alloc_picture(VideoState* is) {
  video_open(is);
  std::lock_guard lock(is->pict_lock);
  is->window_made = 1;
  is->pict_cond.notify_all();
}

void free_subpicture(SubPicture* sp) {
  avsubtitle_free(&sp->sub);
}

void video_display(VideoState* is) {
  Player& player = *is->player;
  if (!player.screen) {
    if (player.cur_stream) video_open(player.cur_stream.get());
    if (!player.screen) return;
  }
  if (is->audio_stream.load() && is->show_waves) {
    const int start = WaveformStart(is, PlayerNow(is));
    DrawWaveform(player.output, is, start, is->audio_device_channels);
    return;
  }
  AVStream* st = is->video_stream.load();
  PictureSlot& slot = is->pictures[is->pict_read];
  if (!st || !slot.picture) return;
  float aspect = DisplayAspectRatio(st->sample_aspect_ratio, slot.sar, slot.width, slot.height);
  const int rotation = is->rotation;
  if ((rotation == 90 || rotation == 270) && aspect > 0) aspect = 1 / aspect;
  // Subtitles are blended into a picture of the slot's own (the decoder
  // may still refer to its picture), upright for the picture as turned.
  SubPicture* sp = ShownSubPicture(is, slot.pts);
  if (sp && av_frame_make_writable(slot.picture.get()) >= 0) {
    for (unsigned i = 0; i < sp->sub.num_rects; ++i)
      BlendSubtitleRect(slot.picture.get(), sp->sub.rects[i], rotation);
  }
  std::shared_ptr<TextSubtitles> text;
  {
    std::lock_guard lock(is->subpic_lock);
    text = is->sidecar_shown ? is->sidecar_subtitles : is->text_subtitles;
  }
  if (text) text->Blend(slot.picture.get(), std::llround(slot.pts * 1000), rotation);
  // The picture on screen is kept (a reference, no copy) to be drawn again
  // when the surface changes while no new picture comes (paused, or ended).
  if (!is->shown_picture) is->shown_picture.reset(av_frame_alloc());
  if (is->shown_picture) {
    av_frame_unref(is->shown_picture.get());
    if (av_frame_ref(is->shown_picture.get(), slot.picture.get()) < 0) is->shown_picture.reset();
  }
  is->shown_aspect = aspect;
  is->shown_rotation = rotation;
  DrawShownPicture(is, slot.picture.get());
}

void DrawShownPicture(VideoState* is, const AVFrame* picture) {
  PlayerOutput* out = OutputOf(is);
  if (!picture) picture = is->shown_picture.get();
  if (!out || !picture || !picture->buf[0]) return;
  const PlayerRect rect = DisplayRect(is->left, is->top, is->width, is->height, is->shown_aspect);
  // A renderer draws every frame whole: the bands around the picture are black.
  out->FillRect({is->left, is->top, is->width, is->height}, {0, 0, 0});
  if (is->shown_rotation) {
    out->DrawPictureRotated(picture, rect, is->shown_rotation);
  } else {
    out->DrawPicture(picture, rect);
  }
  out->Present();
}

namespace {

// Whether the master clock moves on by itself, so that a picture can wait
// for it: the sound plays from the current place (not paused, not ended, past
// the last seek) and has moved lately, or the external clock runs.
bool MasterClockRuns(VideoState* is) {
  if (is->paused) return false;
  if (is->sync_mode == 2) return true;
  if (!is->audio_started || is->audio_drained || is->audio_serial != is->seek_serial) return false;
  const double clock = get_audio_clock(is);
  const double wall = static_cast<double>(PlayerNow(is)) / 1000000.0;
  if (clock != is->clock_seen) {
    is->clock_seen = clock;
    is->clock_seen_time = wall;
  }
  return wall - is->clock_seen_time < kClockStallSeconds;
}

// How fast the master clock runs against the wall clock: the speed of the
// sound when the pictures follow it.
double ClockSpeed(const VideoState* is) {
  if (is->sync_mode != 0 || !is->audio_stream.load()) return 1.0;
  const double speed = is->out_speed;
  return speed > 0 ? speed : 1.0;
}

// One refresh of a file with pictures.
void RefreshVideo(const std::shared_ptr<VideoState>& is) {
  // The sound starts at the first refresh after the first picture, so that
  // neither waits for the other: not with the picture itself, since a new
  // window's first showing (and the repaint it asks for) can hold the main
  // thread for a while, and the next pictures would start late.
  if (is->pictures_shown > 0 || is->pictures_dropped > 0) StartAudio(is.get());
  if (is->pict_count == 0) {
    if (CheckEnd(is.get())) {
      // Nothing more to show until a seek.
      Park(is, [&] { return is->ended_serial != is->seek_serial || is->pict_count > 0; });
    } else if (is->video_drained) {
      // The pictures are over; the sound may still play on.
      ArmTimer(is, kAudioOnlyRefreshMs);
    } else {
      // The video thread restarts the chain with the next picture.
      Park(is, [&] { return is->pict_count > 0 || is->video_drained; });
    }
    return;
  }
  // Pictures decoded before the last seek are never shown.
  while (is->pict_count > 0 && is->pictures[is->pict_read].serial != is->seek_serial)
    ReleasePicture(is.get());
  if (is->pict_count == 0) {
    Park(is, [&] { return is->pict_count > 0; });
    return;
  }
  PictureSlot& slot = is->pictures[is->pict_read];
  // The first picture of a stream or after a seek is shown even while
  // paused, and so is a single step's.
  const bool fresh = slot.first || slot.serial != is->shown_serial;
  bool& stepping = is->player->step_to_next_picture;
  if (is->paused && !fresh && !stepping) {
    Park(is, [&] { return !is->paused; });
    return;
  }
  const bool follow_master = (is->sync_mode == 0 && is->audio_stream.load()) || is->sync_mode == 2;
  const bool clock_runs = follow_master && MasterClockRuns(is.get());
  int64_t now = PlayerNow(is.get());
  if (!fresh && clock_runs) {
    // A picture that comes before its time waits for it in the slot: the
    // pictures follow the sound as it is heard, with no dead band.
    const double wait =
        PictureWait(slot.pts, get_master_clock(is.get(), now), is->display_cost.load()) /
        ClockSpeed(is.get());
    if (wait > 0) {
      ArmTimer(is, std::max(1, static_cast<int>(wait * 1000)));
      return;
    }
  }
  const double wall = static_cast<double>(now) / 1000000.0;
  if (fresh) {
    // Timing starts afresh here: the picture is due now, and its interval
    // to the one before does not count.
    is->frame_timer = wall;
    is->last_frame_pts = slot.pts;
    is->shown_serial = slot.serial;
    if (is->sync_mode == 2) {
      is->ext_clock = slot.pts;
      is->ext_clock_time = now;
    }
  }
  is->shown_pts = slot.pts;
  is->shown_pts_time = now;
  is->shown_frame_pts = slot.pts;

  bool late = false;
  // The master clock when this picture will be on screen.
  const double master =
      follow_master ? get_master_clock(is.get(), now) + is->display_cost.load() : 0;
  double delay = PictureDelay(slot.pts, &is->last_frame_pts, &is->last_frame_delay, follow_master,
                              master, &late);
  // Without sound to follow, the pictures keep the time themselves, at the
  // speed asked for.
  if (!follow_master && is->speed > 0) delay /= is->speed;
  // Waits come from an absolute schedule, so their rounding does not add up.
  // A schedule that has fallen well behind (a stall of the window) starts
  // again from now, or the next pictures would rush by until it caught up.
  if (wall - is->frame_timer > kScheduleMaxLag) is->frame_timer = wall;
  is->frame_timer += delay;

  // A closed subtitle stream leaves its subtitles to be dropped here.
  bool subtitle_closed = false;
  {
    std::lock_guard lock(is->subpic_lock);
    subtitle_closed = is->subtitle_closed != 0;
    if (subtitle_closed) {
      while (is->subpic_count > 0) {
        free_subpicture(&is->subpictures[is->subpic_read]);
        is->subpic_read = (is->subpic_read + 1) % kSubPictureQueueSize;
        is->subpic_count = is->subpic_count - 1;
      }
      is->subtitle_closed = 0;
      is->subpic_cond.notify_all();
    }
  }
  if (is->subtitle_stream.load() && !subtitle_closed) {
    if (is->subpic_count > 0) {
      SubPicture* sp = &is->subpictures[is->subpic_read];
      SubPicture* sp2 = is->subpic_count > 1
                            ? &is->subpictures[(is->subpic_read + 1) % kSubPictureQueueSize]
                            : nullptr;
      const double shown = is->shown_pts;
      if (shown > sp->pts + static_cast<float>(sp->sub.end_display_time) / 1000 ||
          (sp2 && shown > sp2->pts + static_cast<float>(sp2->sub.start_display_time) / 1000)) {
        free_subpicture(sp);
        is->subpic_read = (is->subpic_read + 1) % kSubPictureQueueSize;
        std::lock_guard lock(is->subpic_lock);
        is->subpic_count = is->subpic_count - 1;
        is->subpic_cond.notify_all();
      }
    }
  }

  // A picture whose time passed by more than its interval is not drawn
  // (the video thread drops most such ones before converting them), unless
  // it is the first after a seek.
  const double passed = follow_master ? master - slot.pts : 0;
  const bool drop = late && !fresh && passed > is->last_frame_delay && passed < kNoSyncThreshold &&
                    is->drops_in_a_row < kMaxDrawDropsInARow;
  if (drop) {
    ++is->drops_in_a_row;
    is->pictures_dropped = is->pictures_dropped + 1;
  } else {
    is->drops_in_a_row = 0;
    const int64_t draw_start = PlayerNow(is.get());
    video_display(is.get());
    const double took = static_cast<double>(PlayerNow(is.get()) - draw_start) / 1000000.0;
    is->display_cost = NextDisplayCost(is->display_cost.load(), took);
    is->pictures_shown = is->pictures_shown + 1;
    // A dropped picture counts as dropped only, a late one drawn as late.
    if (late) is->pictures_late = is->pictures_late + 1;
  }
  ReleasePicture(is.get());
  if (stepping && !is->paused && !drop) {
    // A single step: this was its picture.
    stream_pause(is.get());
    stepping = false;
  }

  if (is->paused) {
    // A step or the picture of a seek while paused: nothing more until the
    // file resumes or seeks again.
    Park(is, [&] { return !is->paused || is->pict_count > 0; });
    return;
  }
  now = PlayerNow(is.get());
  double actual_delay = is->frame_timer - static_cast<double>(now) / 1000000.0;
  if (clock_runs && !drop) {
    // The next picture is looked at when it is due by the clock (it waits
    // further if it is early), not by a schedule that drifts from it.
    actual_delay = PictureWait(is->shown_pts + is->last_frame_delay,
                               get_master_clock(is.get(), now), is->display_cost.load()) /
                   ClockSpeed(is.get());
    ArmTimer(is, std::max(1, static_cast<int>(actual_delay * 1000)));
    return;
  }
  if (drop || actual_delay < 0.010) actual_delay = drop ? 0 : 0.010;
  const int ms = static_cast<int>(actual_delay * 1000 + 0.5);
  ArmTimer(is, drop ? 0 : (ms ? ms : 1));
}

}  // namespace

void video_refresh_timer(const std::shared_ptr<VideoState>& is) {
  if (is->closed || is->abort_flag) return;  // the chain ends with the file
  if (is->video_stream.load()) {
    RefreshVideo(is);
  } else if (is->audio_stream.load()) {
    if (is->paused) {
      // The waveform stands still while paused.
      Park(is, [&] { return !is->paused; });
    } else if (CheckEnd(is.get())) {
      video_display(is.get());
      Park(is, [&] { return is->ended_serial != is->seek_serial || is->paused; });
    } else {
      ArmTimer(is, kAudioOnlyRefreshMs);
      video_display(is.get());
    }
  } else {
    ArmTimer(is, kNothingOpenRefreshMs);
  }
  if (is->settings.show_status) PrintStatus(is.get());
}
