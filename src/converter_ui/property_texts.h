// The texts of the media property window, built without the window toolkit,
// and the same texts as the "label: value" lines of the command-line converter.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "transcoder/probe.h"

// A file's media properties as both the converter's and the player's records
// provide them.
struct MediaProperties {
  std::string video_codec{};  // empty without video
  double frame_rate = 0;
  int width = 0, height = 0;
  double aspect_ratio = 0;
  std::string audio_codec{};  // empty without audio
  int channels = 0;
  double sample_rate = 0;     // Hz
  double audio_bit_rate = 0;  // bit/s
};

// The window's eight texts, in window order.
struct PropertyTexts {
  std::string video_codec, frame_rate, resolution, aspect_ratio, audio_codec, channels, sample_rate,
      audio_bit_rate;
};

// The texts for `p`: the codec names unchanged, "25.0 pfs", "640 * 480",
// "4 : 3" or "16 : 9" for those shapes (within a thousandth) and otherwise
// the ratio with two decimals, "2", "44100 Hz" and "125 kbps" (kilo being
// 1024). Numbers look the same in every locale.
PropertyTexts FormatProperties(const MediaProperties& p);

// The properties the probe found.
MediaProperties FromConvertAVInfo(const ConvertAVInfo& info);

// The texts with their labels, in window order: "Video codec", "Frame rate",
// "Resolution", "Aspect ratio", "Audio codec", "Channels", "Sample rate",
// "Audio bit rate".
std::vector<std::pair<std::string, std::string>> PropertyLines(const PropertyTexts& t);
