// Interlaced pictures made whole for display: libavfilter's bwdif filter
// fills each field's missing rows from its neighbours in space and time, so
// that moving edges do not comb.
#pragma once

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/rational.h>
}

#include "transcoder/av_ptr.h"

// When pictures are deinterlaced: those flagged interlaced (kAutomatic),
// every picture (kOn), none (kOff).
enum class DeinterlaceMode : int { kAutomatic = 0, kOn = 1, kOff = 2 };

// The next mode of the d key and the menu: Automatic, On, Off, Automatic...
DeinterlaceMode NextDeinterlaceMode(DeinterlaceMode mode);

// The deinterlacing of one video stream, used by one thread (the video
// thread). A picture goes in with Push and one (at the frame rate) or two
// (at the field rate: one per field) come out with Pull, a picture later
// (the filter looks at the next picture too).
class Deinterlacer {
 public:
  // `time_base`: that of the pictures' times; `frame_rate`: the stream's
  // (0/1 when not known).
  Deinterlacer(AVRational time_base, AVRational frame_rate)
      : time_base_(time_base), frame_rate_(frame_rate) {}
  Deinterlacer(const Deinterlacer&) = delete;
  Deinterlacer& operator=(const Deinterlacer&) = delete;

  // Whether `picture` goes through the filter in `mode`: kOn every picture;
  // kAutomatic every picture once one flagged interlaced has come (the
  // filter then leaves the unflagged ones as they are), kOff none. A
  // change to kOff, or a picture of another kind, drops what was held.
  bool Wants(const AVFrame* picture, DeinterlaceMode mode);
  // Hands `picture` in (its pts in the stream's time base) for `mode`;
  // false when the filter could not take it (the picture is then to be
  // shown as it is).
  bool Push(const AVFrame* picture, DeinterlaceMode mode);
  // The end of the stream: the picture held comes out.
  void PushEnd();
  // The next picture out into `out` (unreferenced first), its time in
  // seconds in `*seconds` (NAN when it has none); false when none is ready.
  bool Pull(AVFrame* out, double* seconds);
  // Drops the pictures held (a seek); the next picture starts afresh.
  void Reset();

  // Two pictures a picture (one per field) or one. Field rate is the start.
  void SetFieldRate(bool field_rate);
  bool field_rate() const { return field_rate_; }
  bool active() const { return graph_ != nullptr; }

 private:
  bool Build(const AVFrame* picture, DeinterlaceMode mode);

  AVRational time_base_, frame_rate_;
  bool field_rate_ = true;
  bool seen_interlaced_ = false;  // kAutomatic: a flagged picture has come
  FilterGraphPtr graph_;
  struct AVFilterContext* source_ = nullptr;  // owned by graph_
  struct AVFilterContext* sink_ = nullptr;    // owned by graph_
  // What the graph was made for.
  int width_ = 0, height_ = 0, format_ = -1;
  AVRational sar_{0, 1};
  DeinterlaceMode mode_ = DeinterlaceMode::kOff;
  bool built_field_rate_ = true;
};
