// What the player remembers from one start to the next, in the user's
// defaults: the volume and mute, and where long files were stopped before
// their end.
#pragma once

#include <optional>
#include <string>

#include "toolkit/toolkit.h"

// A file is remembered when it is longer than this and was stopped more than
// kResumeMargin from either end.
inline constexpr double kResumeMinDuration = 600.0;
inline constexpr double kResumeMargin = 10.0;
// How many files are remembered; the oldest goes first.
inline constexpr size_t kResumeEntries = 50;

// "Resume from 0:41:05".
std::string ResumeNotice(double position);

class PlayerMemory {
 public:
  // `defaults` outlives the memory.
  explicit PlayerMemory(UserDefaults& defaults) : defaults_(defaults) {}

  int Volume() const;  // 0-100, 100 when never set
  bool Muted() const;
  // `volume` is the slider's value before the mute when `muted`.
  void SaveVolume(int volume, bool muted);

  // The file `path` of `duration` s stopped at `position` s: remembered when
  // long and stopped before its end, forgotten otherwise.
  void SavePosition(const std::string& path, double position, double duration);
  void Forget(const std::string& path);
  // Where `path` was stopped, when remembered.
  std::optional<double> ResumePosition(const std::string& path) const;

 private:
  UserDefaults& defaults_;
};
