// The player's notion of "now": every time the engine keeps (the clocks,
// when a picture is due, the sound's last call, pauses) is read from one
// clock object its owner can replace, so that a test can hold time still
// and move it on by hand.
#pragma once

#include <atomic>
#include <cstdint>

class PlayerClock {
 public:
  virtual ~PlayerClock() = default;
  // Microseconds on a clock that never goes back; any thread.
  virtual int64_t Now() const = 0;
};

// The monotonic system clock (av_gettime_relative).
class SystemPlayerClock : public PlayerClock {
 public:
  int64_t Now() const override;
};

// A clock that moves only when told to (tests, benchmarks that step time).
class ManualPlayerClock : public PlayerClock {
 public:
  explicit ManualPlayerClock(int64_t start = 1000000) : now_(start) {}
  int64_t Now() const override { return now_.load(); }
  void Advance(int64_t microseconds) { now_.fetch_add(microseconds); }
  void Set(int64_t microseconds) { now_.store(microseconds); }

 private:
  std::atomic<int64_t> now_;
};
