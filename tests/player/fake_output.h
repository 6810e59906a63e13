// A PlayerOutput without a window: it records what the engine draws, keeps
// the engine's events and timers in its own queue, and lets a test run the
// engine's main thread for a while (Pump) instead of a real event loop.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
}

#include "player/ffplay.h"
#include "player/player_output.h"
#include "transcoder/av_ptr.h"

class FakeOutput : public PlayerOutput {
 public:
  using Clock = std::chrono::steady_clock;

  bool SetVideoMode(int width, int height, bool full_screen, int* surface_width,
                    int* surface_height, std::string* error) override {
    if (fail_video_mode) {
      *error = "no display here";
      return false;
    }
    ++video_modes;
    *surface_width = width;
    *surface_height = height;
    last_mode_width = width;
    last_mode_height = height;
    last_full_screen = full_screen;
    return true;
  }
  void SetCaption(const std::string& title, const std::string&) override { caption = title; }
  void DrawPicture(const AVFrame* picture, PlayerRect rect) override {
    ++pictures_drawn;
    last_rect = rect;
    if (keep_last_picture) {
      last_picture.reset(av_frame_clone(picture));
      // The engine reuses its picture: keep a copy of the pixels.
      if (last_picture) av_frame_make_writable(last_picture.get());
    }
  }
  void DrawPictureRotated(const AVFrame* picture, PlayerRect rect, int rotation) override {
    DrawPicture(picture, rect);
    last_rotation = rotation;
  }
  void FillRect(PlayerRect rect, PlayerColor color) override {
    ++rects_filled;
    if (color.r == 255 && color.g == 255 && color.b == 255) ++white_rects;
    (void)rect;
  }
  void Present() override { ++presents; }

  bool PostEvent(PlayerEvent event) override {
    std::lock_guard lock(mutex_);
    queue_.push_back({Clock::now(), std::move(event)});
    cond_.notify_all();
    return true;
  }
  void ArmRefreshTimer(std::shared_ptr<VideoState> is, int ms) override {
    PlayerEvent event;
    event.type = kPlayerRefreshEvent;
    event.is = std::move(is);
    std::lock_guard lock(mutex_);
    queue_.push_back({Clock::now() + std::chrono::milliseconds(ms), std::move(event)});
    cond_.notify_all();
  }
  bool WaitEvent(PlayerEvent* event) override {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (!queue_.empty()) {
        auto next = std::min_element(queue_.begin(), queue_.end(),
                                     [](const Timed& a, const Timed& b) { return a.due < b.due; });
        if (next->due <= Clock::now()) {
          *event = std::move(next->event);
          queue_.erase(next);
          return true;
        }
        cond_.wait_until(lock, next->due);
      } else if (cond_.wait_for(lock, std::chrono::milliseconds(5)) == std::cv_status::timeout) {
        return false;
      }
    }
  }
  void Exit(int status) override { exits.push_back(status); }
  void FileEnded(const PlayerEnd& end) override { ends.push_back(end); }
  struct SoundReport {
    std::string filename;
    bool opened = false;
    std::string error;
  };
  void SoundDevice(const std::string& filename, bool opened, const std::string& error) override {
    sounds.push_back({filename, opened, error});
  }
  bool UsableArea(int* width, int* height) override {
    if (usable_width <= 0) return false;
    *width = usable_width;
    *height = usable_height;
    return true;
  }

  // Runs the main thread's event handling until `done` holds or `seconds`
  // have passed; whether `done` held.
  bool PumpUntil(const std::function<bool()>& done, double seconds) {
    const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                        std::chrono::duration<double>(seconds));
    while (!done()) {
      if (Clock::now() >= end) return false;
      PlayerEvent event;
      if (WaitEvent(&event)) FFplay_HandleEvent(event);
    }
    return true;
  }
  void PumpFor(double seconds) {
    PumpUntil([] { return false; }, seconds);
  }
  // Handles every queued event that is due, and drops the timers not due
  // yet, so that nothing names a closed file any more.
  void Drain() {
    PlayerEvent event;
    while (WaitEvent(&event)) FFplay_HandleEvent(event);
    std::lock_guard lock(mutex_);
    queue_.clear();
  }
  void Key(int key) {
    PlayerEvent event;
    event.type = kPlayerKeyDown;
    event.key = key;
    FFplay_HandleEvent(event);
  }

  bool fail_video_mode = false;
  bool keep_last_picture = false;
  int video_modes = 0;
  int last_mode_width = 0, last_mode_height = 0;
  bool last_full_screen = false;
  std::string caption;
  int pictures_drawn = 0;
  int rects_filled = 0;
  int white_rects = 0;
  int presents = 0;
  PlayerRect last_rect;
  int last_rotation = 0;
  FramePtr last_picture;
  std::vector<int> exits;
  std::vector<PlayerEnd> ends;
  std::vector<SoundReport> sounds;
  int usable_width = 0, usable_height = 0;  // 0: the screen's area is not known

 private:
  struct Timed {
    Clock::time_point due;
    PlayerEvent event;
  };
  std::mutex mutex_;
  std::condition_variable cond_;
  std::deque<Timed> queue_;  // under mutex_
};
