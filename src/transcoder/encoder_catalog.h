// The encoders a person can choose for an output format: those of this
// machine's libraries that the format holds, that are neither hardware
// encoders, experimental nor picture codecs, and that actually open here
// (each is tried once per process with a tiny frame). The options dialog's
// codec lists and `vantello-convert --list-encoders` both come from here.
#pragma once

#include <string>
#include <vector>

namespace encoders {

enum class Kind { kVideo, kAudio };

struct Encoder {
  std::string name;   // the library's encoder name, as -vcodec / -acodec take it
  std::string label;  // a name a person reads: "H.264 (x264)", "AAC"
  bool opens = true;  // false only for a codec kept because a job has it
};

// The encoders of `kind` for files of the output format `format` (a muxer
// name such as "mp4"; empty or unknown: every format), in the order people
// pick them: `first` (a job's own codec, kept even when it does not open
// here or the format does not list it; "auto" and "" keep nothing), then the
// common encoders, then the rest by label. Safe from any thread; the first
// call tries every candidate (see Probe) and later calls reuse the answers.
std::vector<Encoder> ForFormat(const std::string& format, Kind kind, const std::string& first = {});

// Tries every encoder that could be offered once, so that later lists are
// quick; ForFormat does it itself when needed. Safe from any thread.
void Probe();
// Whether Probe has finished (the lists are then quick).
bool Probed();

// Whether the encoder `name` opens on this machine with a tiny frame (or,
// for sound, a short silence). Answered once per process and kept.
bool Opens(const std::string& name);

// The readable name of an encoder: "H.264 (x264)" for libx264; a name the
// table does not know is the library's long name, else the name itself.
std::string Label(const std::string& name);

// An encoder's constant-quality scale: the option that sets it, its range,
// and which end is the better picture.
struct QualityScale {
  std::string option;  // "-crf" or "-qscale"; empty: the encoder has none
  int least = 0, most = 0;
  bool lower_is_better = true;
  int preset = 0;  // a sensible middle, for a profile that names no value
};
QualityScale QualityOf(const std::string& name);

}  // namespace encoders
