// What the options dialog shows a person beside the raw fields: the
// constant-quality setting of a profile, the frame sizes by their common
// names, and the one-line summary of what a job will write.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "profiles/conversion_option.h"
#include "transcoder/encoder_catalog.h"

// --- constant quality ---

// The value of the profile's constant-quality option ("-crf 21",
// "-qscale 4") in its words, -1 without one.
int ProfileQuality(const ConversionOption& record);
// Sets the profile's constant quality to `value` with `option` ("-crf",
// "-qscale"): the value is replaced where the option already stands, else
// any other quality option is taken out and `option value` added at the end.
void SetProfileQuality(ConversionOption* record, const std::string& option, int value);

// The encoder that writes the record's video: its own codec, or the
// format's default for "auto".
std::string VideoEncoderOf(const ConversionOption& record);

// A slider from 0 ("smaller file") to the scale's span ("better picture").
int SliderSpan(const encoders::QualityScale& scale);
int SliderFromQuality(const encoders::QualityScale& scale, int value);
int QualityFromSlider(const encoders::QualityScale& scale, int position);

// --- frame sizes ---

struct SizeChoice {
  std::string label;  // "1080p (1920×1080)"
  int32_t option;     // the record's nVideoRiszeOption
  bool common;        // the names people use today (2160p to 360p)
};
// In the order the size list shows them: the source's, 2160p to 360p, the
// older fixed sizes, and Custom.
const std::vector<SizeChoice>& SizeChoices();

// --- the summary ---

struct SummaryFacts {
  double source_fps = 0;  // the source's frames per second, 0 when unknown
  // Output bytes per second of source measured by a sample encode; 0 when
  // none has been made.
  double sampled_bytes_per_second = 0;
  bool sampling = false;  // a sample encode is running
};

// "MP4 · H.264 1280×720 30 fps · AAC stereo 160 kbit/s · about 40 MB": the
// format, the picture, the sound and the size to expect (from the bit rates,
// or for constant quality from the sample encode; left out when neither is
// known).
std::string SummaryText(const ConversionOption& record, const SummaryFacts& facts);
// A size in bytes as people read it: "850 KB", "4.2 MB", "40 MB", "1.3 GB".
std::string SizeText(double bytes);
