// The look at a job before it starts: a job that cannot succeed on this
// machine, with this source, is told apart so that the queue can skip it
// and say why instead of running it into an engine failure.
#pragma once

#include <string>
#include <string_view>

#include "profiles/conversion_option.h"

struct AVOutputFormat;

enum class JobProblem {
  kNone,
  kNothingToWrite,      // the settings leave out both the picture and the sound
  kSourceHasNoSound,    // an output of sound alone from a source without sound
  kSourceHasNoPicture,  // an output that needs a picture from a source without one
  kEncoderUnavailable,  // an encoder the settings name is missing here or does not open
  kSizeLimitTooSmall,   // the size limit cannot hold the sound, or a watchable picture
};

struct Preflight {
  JobProblem problem = JobProblem::kNone;
  std::string reason;  // a short English sentence; empty with kNone
};

// Looks at a job's record (its settings and the facts of its source, from
// the probe) and tells whether the job cannot succeed, and why. What the
// record does not know (a record saved before the source's streams were
// kept) is taken to be fine. The encoders the record names, for the kinds
// of stream the output will have, are looked up and opened once per name
// (EncoderOpens). Any thread, several at once.
Preflight PreflightJob(const ConversionOption& record);

// Whether this machine has the encoder `name` and it opens with small
// plausible settings (a hardware encoder without its device does not).
// Empty, "auto" (the format's default) and "copy" are always true. The
// answer is found once per name and kept for the process; thread-safe.
// The encoder's own messages are not shown.
bool EncoderOpens(std::string_view name);

// The output format a job's engine will write: the one its arguments name
// with -f, else the one its extension stands for; null when neither tells.
const AVOutputFormat* OutputFormatOf(const ConversionOption& record);
