// A PlayerOutput without a window: it records what the engine draws, keeps
// the player's wake-ups and timers in its own queue, and lets a test run the
// player's main thread for a while (Pump) instead of a real event loop.
//
// Timers fall due by the steady clock, or, when the output is given the
// player's manual clock, by that clock: the output then moves the clock on
// to the next timer whenever nothing else is to be done (no wake-up comes
// within a moment), so that time passes only while the player waits for it.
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
#include "player/player.h"
#include "player/player_clock.h"
#include "player/player_output.h"
#include "transcoder/av_ptr.h"

class FakeOutput : public PlayerOutput {
 public:
  using Clock = std::chrono::steady_clock;

  // The player the pump hands the events to, and the manual clock it keeps
  // time by (none: timers go by the steady clock).
  void Attach(Player* player, ManualPlayerClock* clock = nullptr) {
    std::lock_guard lock(mutex_);
    player_ = player;
    manual_clock_ = clock;
    queue_.clear();
  }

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

  bool WakeUp() override {
    PlayerEvent event;
    event.type = kPlayerPendingEvents;
    std::lock_guard lock(mutex_);
    queue_.push_back({NowLocked(), std::move(event)});
    cond_.notify_all();
    return true;
  }
  void ArmRefreshTimer(std::shared_ptr<VideoState> is, int ms) override {
    PlayerEvent event;
    event.type = kPlayerRefreshEvent;
    event.is = std::move(is);
    std::lock_guard lock(mutex_);
    queue_.push_back({NowLocked() + int64_t{ms} * 1000, std::move(event)});
    cond_.notify_all();
  }
  bool WaitEvent(PlayerEvent* event) override {
    std::unique_lock lock(mutex_);
    for (;;) {
      const int64_t now = NowLocked();
      if (!queue_.empty()) {
        auto next = std::min_element(queue_.begin(), queue_.end(),
                                     [](const Timed& a, const Timed& b) { return a.due < b.due; });
        if (next->due <= now) {
          *event = std::move(next->event);
          queue_.erase(next);
          return true;
        }
        if (!manual_clock_) {
          cond_.wait_for(lock, std::chrono::microseconds(next->due - now));
        } else if (!cond_.wait_for(lock, kIdle, [&] { return Due(NowLocked()); })) {
          // Nothing came meanwhile: the player waits for time to pass.
          manual_clock_->Set(next->due);
        }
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
  // have passed; whether `done` held. With a manual clock these are seconds
  // of that clock, which moves on to each timer when nothing else comes, and
  // slowly while nothing is queued at all; whatever the clock does, the pump
  // gives up after kPatience of real time.
  bool PumpUntil(const std::function<bool()>& done, double seconds) {
    const auto real_end = Clock::now() + kPatience;
    const int64_t end = Now() + static_cast<int64_t>(seconds * 1e6);
    while (!done()) {
      if (Now() >= end || Clock::now() >= real_end) return false;
      PlayerEvent event;
      if (WaitEvent(&event)) {
        Handle(event);
      } else if (ManualClock()) {
        ManualClock()->Set(std::min(end, Now() + kIdleMicroseconds));
      }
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
    while (WaitEvent(&event)) Handle(event);
    std::lock_guard lock(mutex_);
    queue_.clear();
  }
  void Key(int key) {
    PlayerEvent event;
    event.type = kPlayerKeyDown;
    event.key = key;
    Handle(event);
  }
  // Hands `event` to the attached player (the application's without one).
  void Handle(const PlayerEvent& event) {
    Player* player = nullptr;
    {
      std::lock_guard lock(mutex_);
      player = player_;
    }
    if (player) {
      player->HandleEvent(event);
    } else {
      FFplay_HandleEvent(event);
    }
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
  // How long the pump waits for a wake-up before it moves a manual clock on.
  static constexpr std::chrono::milliseconds kIdle{5};
  // How far a manual clock moves on each time the pump finds nothing queued
  // at all (the player waits for its threads): a fifth of the real time.
  static constexpr int64_t kIdleMicroseconds = 1000;
  // The most real time one pump takes with a manual clock.
  static constexpr std::chrono::seconds kPatience{30};

  int64_t Now() {
    std::lock_guard lock(mutex_);
    return NowLocked();
  }
  ManualPlayerClock* ManualClock() {
    std::lock_guard lock(mutex_);
    return manual_clock_;
  }

  struct Timed {
    int64_t due = 0;  // microseconds on the output's clock
    PlayerEvent event;
  };
  int64_t NowLocked() const {
    if (manual_clock_) return manual_clock_->Now();
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch())
        .count();
  }
  bool Due(int64_t now) const {
    return std::any_of(queue_.begin(), queue_.end(), [&](const Timed& t) { return t.due <= now; });
  }

  Player* player_ = nullptr;                   // under mutex_
  ManualPlayerClock* manual_clock_ = nullptr;  // under mutex_
  std::mutex mutex_;
  std::condition_variable cond_;
  std::deque<Timed> queue_;  // under mutex_
};

// Opens `path` in the current player as vantello-play would, with the
// player's options before it.
inline int OpenWithOptions(const std::string& path, const std::vector<std::string>& options = {}) {
  std::vector<std::string> args{"vantello-play"};
  args.insert(args.end(), options.begin(), options.end());
  args.push_back(path);
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  return FFplay_Open(static_cast<int>(args.size()), argv.data(), 0, 0);
}
