#include "player/video_state.h"

#include <algorithm>

#include <cmath>

extern "C" {
#include <libavutil/time.h>
}

#include "player/player.h"

int64_t PlayerNow(const VideoState* is) {
  return is->player ? is->player->Now() : av_gettime_relative();
}

double get_audio_clock(const VideoState* is) {
  const int serial = is->seek_serial;
  if (is->audio_serial != serial) {
    // The sound has not reached the place of the last seek yet: the time is
    // the picture's from there, else the place asked for.
    if (is->video_stream && is->shown_serial == serial) return is->shown_frame_pts;
    const double target = is->seek_clock;
    if (!std::isnan(target)) return target;
  }
  double pts = is->audio_clock;
  // Silence in place of sound (paused, or nothing decoded in time) moves no
  // time on: the clock stays where the sound heard ended, rather than
  // wavering with the device's calls.
  if (is->audio_stream && !is->out_silence) {
    // The device plays signed 16-bit samples: what is left of the current
    // block has not been heard yet.
    const int bytes_per_second = is->audio_device_rate * is->audio_device_channels * 2;
    if (bytes_per_second) {
      // Played faster or slower, a second of the device's sound stands for
      // `speed` seconds of the file; the tempo filter holds some more.
      const double speed = is->out_speed;
      pts -= is->tempo_held;
      pts -= static_cast<double>(static_cast<int64_t>(is->out_size.load()) - is->out_pos.load()) /
             bytes_per_second * speed;
      // What the device took at its last call is heard from then on, over
      // one device block: the clock moves on smoothly between the calls
      // instead of leaping a block ahead at each.
      const int64_t callback_time = is->audio_callback_time;
      const double block = static_cast<double>(is->audio_device_bytes) / bytes_per_second;
      if (block > 0 && callback_time != 0) {
        const double elapsed = static_cast<double>(PlayerNow(is) - callback_time) / 1000000.0;
        pts -= (block - std::clamp(elapsed, 0.0, block)) * speed;
      }
    }
  }
  return pts;
}

double get_video_clock(const VideoState* is, int64_t now) {
  // Paused, the clock stands where it was when the file paused (or at the
  // picture shown since, a seek's).
  if (is->paused) now = std::max(is->paused_at.load(), is->shown_pts_time.load());
  return is->shown_pts + static_cast<double>(now - is->shown_pts_time) / 1000000.0;
}

double get_video_clock(const VideoState* is) {
  return get_video_clock(is, PlayerNow(is));
}

double get_external_clock(const VideoState* is, int64_t now) {
  return is->ext_clock + static_cast<double>(now - is->ext_clock_time) * 0.000001;
}

double get_master_clock(const VideoState* is, int64_t now) {
  switch (is->sync_mode) {
    case 0:
      return is->audio_stream ? get_audio_clock(is) : get_video_clock(is, now);
    case 1:
      return is->video_stream ? get_video_clock(is, now) : get_audio_clock(is);
    default:
      return get_external_clock(is, now);
  }
}

double get_master_clock(const VideoState* is) {
  return get_master_clock(is, PlayerNow(is));
}

void stream_pause(VideoState* is, int64_t now) {
  if (is->paused) {
    // The video clock and the next picture's due time go on from where
    // they stood: they move on by the time they stood still.
    const int64_t stood = now - std::max(is->paused_at.load(), is->shown_pts_time.load());
    is->shown_pts_time = is->shown_pts_time + stood;
    is->frame_timer += static_cast<double>(stood) / 1000000.0;
    // The external clock stood still while paused.
    if (is->paused_at) {
      is->ext_clock = get_external_clock(is, is->paused_at);
      is->ext_clock_time = now;
    }
    is->paused = 0;
  } else {
    is->paused_at = now;
    is->paused = 1;
  }
  WakeThreads(is);
}

void WakeThreads(VideoState* is) {
  is->wakeup.Notify();
}

void stream_pause(VideoState* is) {
  stream_pause(is, PlayerNow(is));
}

VideoState::~VideoState() {
  if (demux_thread.joinable()) {
    abort_flag = 1;
    WakeThreads(this);
    if (demux_thread.get_id() == std::this_thread::get_id()) {
      demux_thread.detach();
    } else {
      demux_thread.join();
    }
  }
  for (SubPicture& sp : subpictures) avsubtitle_free(&sp.sub);
  av_channel_layout_uninit(&audio_src_layout);
}
