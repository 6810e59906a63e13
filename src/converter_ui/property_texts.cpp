/*
 * Formats a media file's properties as label and text pairs for display. Either source, a
 * ConvertAVInfo or a MediaProbe, is first copied into one MediaProperties; FormatProperties turns
 * that into texts, and PropertyLines lays them out in display order. Numbers go through to_chars,
 * so their look does not change with the process locale.
 */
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

// The longest int, "-2147483648", takes 11 characters, so the buffer suffices and the result needs
// no check.
std::string Integer(int value) {
  char buffer[16];
  const auto result = std::to_chars(std::begin(buffer), std::end(buffer), value);
  return std::string(buffer, result.ptr);
}

// "4 : 3" and "16 : 9" for ratios within a thousandth (relative) of those
// shapes, else the ratio itself. A NaN matches neither shape.
std::string AspectRatio(double r) {
  // Multiplying by the inverse shape gives 1 on an exact match. 1366x768 has the ratio 1.7786, and
  // 1.7786 * 9 / 16 = 1.0005, so it still reads "16 : 9"; a ratio of 1.85 gives 1.04 and prints as
  // "1.85".
  if (std::fabs(r * 3 * 0.25 - 1) < 0.001) return "4 : 3";
  if (std::fabs(r * 9 * 0.0625 - 1) < 0.001) return "16 : 9";
  return Fixed(r, 2);
}

// Names users know codecs by (every PCM and ADPCM kind by its family); other
// codecs keep their short names.
std::string CodecName(const std::string& codec) {
  static const struct {
    const char* codec;
    const char* name;
  } kNames[] = {
      {"aac", "AAC"},          {"mp3", "MP3"},           {"mp2", "MP2"},
      {"ac3", "AC-3"},         {"eac3", "E-AC-3"},       {"dts", "DTS"},
      {"truehd", "TrueHD"},    {"opus", "Opus"},         {"vorbis", "Vorbis"},
      {"flac", "FLAC"},        {"alac", "ALAC"},         {"wmav1", "WMA"},
      {"wmav2", "WMA"},        {"wmapro", "WMA Pro"},    {"amr_nb", "AMR"},
      {"amr_wb", "AMR-WB"},    {"subrip", "SubRip"},     {"ass", "ASS"},
      {"ssa", "SSA"},          {"webvtt", "WebVTT"},     {"mov_text", "MP4 text"},
      {"text", "Text"},        {"dvd_subtitle", "DVD"},  {"hdmv_pgs_subtitle", "PGS"},
      {"dvb_subtitle", "DVB"}, {"microdvd", "MicroDVD"},
  };
  for (const auto& n : kNames) {
    if (codec == n.codec) return n.name;
  }
  if (codec.rfind("pcm_", 0) == 0) return "PCM";
  if (codec.rfind("adpcm_", 0) == 0) return "ADPCM";
  return codec;
}

// A field filled to its last byte has no terminator; strnlen then stops at the 100 bytes.
std::string Name(const char (&field)[100]) {
  return std::string(field, strnlen(field, sizeof field));
}

}  // namespace

PropertyTexts FormatProperties(const MediaProperties& p) {
  PropertyTexts t;
  t.video_codec = p.video_codec;
  t.frame_rate = Fixed(p.frame_rate, 1) + " pfs";
  t.resolution = Integer(p.width) + " * " + Integer(p.height);
  // Pixels that are not square (an anamorphic DVD or camcorder picture):
  // also the size it is shown at, as wide as its aspect ratio asks.
  if (p.width > 0 && p.height > 0 && std::isfinite(p.aspect_ratio) && p.aspect_ratio > 0) {
    // Rounded to an even width: 720x576 at 16:9 gives 576 * 1.7778 = 1024, so the text becomes
    // "720 * 576 (shown 1024 * 576)". A difference of up to 2 is put down to rounding and not
    // shown, and the 1e6 bound keeps the cast to int in range.
    const double shown_width = std::round(p.height * p.aspect_ratio / 2) * 2;
    if (std::fabs(shown_width - p.width) > 2 && shown_width < 1e6) {
      t.resolution +=
          " (shown " + Integer(static_cast<int>(shown_width)) + " * " + Integer(p.height) + ")";
    }
  }
  t.aspect_ratio = AspectRatio(p.aspect_ratio);
  t.audio_codec = p.audio_codec;
  t.channels = Integer(p.channels);
  t.sample_rate = Fixed(p.sample_rate, 0) + " Hz";
  // The factor is 1/1024, so 131072 reads "128 kbps".
  t.audio_bit_rate = Fixed(p.audio_bit_rate * 0.0009765625, 0) + " kbps";
  t.has_video = !p.video_codec.empty();
  t.has_audio = !p.audio_codec.empty();
  // Counted before the tracks are written, because whether the first track gets the mark depends
  // on no later one being a default.
  int audio_tracks = 0, defaults = 0;
  for (const ProbedStream& s : p.streams) {
    if (s.type != StreamType::kAudio) continue;
    ++audio_tracks;
    if (s.is_default) ++defaults;
  }
  // The track a one-track output takes: the first default, else the first.
  const bool mark_default = audio_tracks > 1;
  bool marked = false;
  for (const StreamType kind : {StreamType::kAudio, StreamType::kSubtitle}) {
    int number = 0;
    for (const ProbedStream& s : p.streams) {
      if (s.type != kind) continue;
      std::string text = TrackText(s);
      // At most one track is marked, even if several are flagged: with flags on the second and
      // third audio tracks, only "Audio 2" gets it. A lone audio track gets no mark.
      if (kind == StreamType::kAudio && mark_default && !marked &&
          (s.is_default || defaults == 0)) {
        text += " (default)";
        marked = true;
      }
      // The number counts within its kind, not the stream's index in the file, and starts again at
      // 1 for subtitles.
      t.tracks.emplace_back(
          (kind == StreamType::kAudio ? "Audio " : "Subtitle ") + Integer(++number), text);
    }
  }
  return t;
}

// Unknown parts are left out instead of shown empty: an "ac3" track with 6 channels, 48000 Hz and
// no language or title reads "AC-3, 6 channels, 48000 Hz".
std::string TrackText(const ProbedStream& s) {
  std::string text = CodecName(s.codec);
  if (s.type == StreamType::kAudio) {
    text += ", " + Integer(s.channels) + (s.channels == 1 ? " channel" : " channels");
    if (s.sample_rate > 0) text += ", " + Integer(s.sample_rate) + " Hz";
  }
  // "und" is the ISO 639 code for an undetermined language, so it tells the user nothing.
  if (!s.language.empty() && s.language != "und") text += ", " + LanguageName(s.language);
  if (!s.title.empty()) text += ", \"" + s.title + "\"";
  if (s.forced) text += " (forced)";
  return text;
}

// Sets no streams, so properties from this source yield no track lines.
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

MediaProperties FromMediaProbe(const MediaProbe& probe) {
  MediaProperties p;
  p.video_codec = probe.video_codec;
  p.frame_rate = probe.frame_rate;
  p.width = probe.width;
  p.height = probe.height;
  p.aspect_ratio = probe.display_ratio;
  p.audio_codec = probe.audio_codec;
  p.channels = probe.channels;
  p.sample_rate = probe.sample_rate;
  p.audio_bit_rate = probe.audio_bit_rate;
  p.streams = probe.streams;
  return p;
}

// The eight fixed lines come first, whether or not the file has picture or sound; has_video and
// has_audio are not consulted here. The track lines follow.
std::vector<std::pair<std::string, std::string>> PropertyLines(const PropertyTexts& t) {
  std::vector<std::pair<std::string, std::string>> lines{
      {"Video codec", t.video_codec}, {"Frame rate", t.frame_rate},
      {"Resolution", t.resolution},   {"Aspect ratio", t.aspect_ratio},
      {"Audio codec", t.audio_codec}, {"Channels", t.channels},
      {"Sample rate", t.sample_rate}, {"Audio bit rate", t.audio_bit_rate}};
  lines.insert(lines.end(), t.tracks.begin(), t.tracks.end());
  return lines;
}
