#include "converter_ui/property_texts.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>
#include <system_error>

namespace {

// `value` as printf's "%0.<precision>f" writes it in the C locale, whatever
// the process locale is: to_chars never looks at the locale.
std::string Fixed(double value, int precision) {
  char buffer[400];  // the longest double with a few decimals takes some 320 characters
  const auto result = std::to_chars(std::begin(buffer), std::end(buffer), value,
                                    std::chars_format::fixed, precision);
  if (result.ec != std::errc()) return {};
  return std::string(buffer, result.ptr);
}

std::string Integer(int value) {
  char buffer[16];
  const auto result = std::to_chars(std::begin(buffer), std::end(buffer), value);
  return std::string(buffer, result.ptr);
}

// "4 : 3" and "16 : 9" for ratios within a thousandth (relative) of those
// shapes, else the ratio itself. A NaN matches neither shape.
std::string AspectRatio(double r) {
  if (std::fabs(r * 3 * 0.25 - 1) < 0.001) return "4 : 3";
  if (std::fabs(r * 9 * 0.0625 - 1) < 0.001) return "16 : 9";
  return Fixed(r, 2);
}

std::string Name(const char (&field)[100]) {
  return std::string(field, strnlen(field, sizeof field));
}

}  // namespace

PropertyTexts FormatProperties(const MediaProperties& p) {
  PropertyTexts t;
  t.video_codec = p.video_codec;
  t.frame_rate = Fixed(p.frame_rate, 1) + " pfs";
  t.resolution = Integer(p.width) + " * " + Integer(p.height);
  t.aspect_ratio = AspectRatio(p.aspect_ratio);
  t.audio_codec = p.audio_codec;
  t.channels = Integer(p.channels);
  t.sample_rate = Fixed(p.sample_rate, 0) + " Hz";
  t.audio_bit_rate = Fixed(p.audio_bit_rate * 0.0009765625, 0) + " kbps";
  return t;
}

MediaProperties FromConvertAVInfo(const ConvertAVInfo& info) {
  MediaProperties p;
  p.video_codec = Name(info.video_codec);
  p.frame_rate = info.frame_rate;
  p.width = info.width;
  p.height = info.height;
  p.aspect_ratio = info.display_ratio;
  p.audio_codec = Name(info.audio_codec);
  p.channels = info.channels;
  p.sample_rate = info.sample_rate;
  p.audio_bit_rate = info.audio_bit_rate;
  return p;
}

std::vector<std::pair<std::string, std::string>> PropertyLines(const PropertyTexts& t) {
  return {{"Video codec", t.video_codec}, {"Frame rate", t.frame_rate},
          {"Resolution", t.resolution},   {"Aspect ratio", t.aspect_ratio},
          {"Audio codec", t.audio_codec}, {"Channels", t.channels},
          {"Sample rate", t.sample_rate}, {"Audio bit rate", t.audio_bit_rate}};
}
