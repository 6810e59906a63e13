// The player's speed for its sound: libavfilter's atempo filter changes the
// tempo of the 16-bit samples the device plays and keeps their pitch.
#pragma once

#include <cstdint>
#include <vector>

#include "transcoder/av_ptr.h"

// The speeds the player plays at.
inline constexpr double kMinSpeed = 0.5;
inline constexpr double kMaxSpeed = 2.0;

// One sound's tempo change, used by one thread (the audio callback).
class AudioTempo {
 public:
  AudioTempo() = default;
  AudioTempo(const AudioTempo&) = delete;
  AudioTempo& operator=(const AudioTempo&) = delete;

  // Plays `bytes` of 16-bit interleaved sound of `channels` (1 or 2) at
  // `rate` at `speed` (within kMinSpeed and kMaxSpeed) and appends what comes
  // out to `out`. The filter keeps some sound to work on, given out with the
  // next blocks. A change of rate or channels starts afresh; false when the
  // filter cannot be set up or fails (the sound is then lost).
  bool Process(const uint8_t* data, int bytes, int rate, int channels, double speed,
               std::vector<uint8_t>* out);
  // Drops the sound kept (a seek, or back to the normal speed).
  void Reset();
  // Whether sound has gone in since the last reset.
  bool active() const { return graph_ != nullptr; }
  // Seconds of the sound put in that have not come out yet.
  double held_seconds() const;

 private:
  bool Build(int rate, int channels, double speed);

  FilterGraphPtr graph_;
  struct AVFilterContext* source_ = nullptr;  // owned by graph_
  struct AVFilterContext* sink_ = nullptr;    // owned by graph_
  FramePtr frame_;
  int rate_ = 0, channels_ = 0;
  double speed_ = 1;
  // Samples put in, and the samples of the input the output stood for.
  int64_t samples_in_ = 0;
  double samples_out_ = 0;
};
