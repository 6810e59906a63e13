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
  // Every stream of the file; its audio and subtitle tracks are listed.
  std::vector<ProbedStream> streams{};
};

// The window's eight texts, in window order, and a line for each track.
struct PropertyTexts {
  std::string video_codec, frame_rate, resolution, aspect_ratio, audio_codec, channels, sample_rate,
      audio_bit_rate;
  // Each audio track, then each subtitle track, in file order, as label and
  // text: {"Audio 1", "AAC, 2 channels, 48000 Hz, English"},
  // {"Subtitle 2", "SubRip, German (forced)"}.
  std::vector<std::pair<std::string, std::string>> tracks{};
  // Whether the file has video (a video codec) and audio: the window shows
  // the four video texts, and the four audio texts, only for what it has.
  bool has_video = true, has_audio = true;
};

// The texts for `p`: the codec names unchanged, "25.0 pfs", "640 * 480",
// "4 : 3" or "16 : 9" for those shapes (within a thousandth) and otherwise
// the ratio with two decimals, "2", "44100 Hz" and "125 kbps" (kilo being
// 1024). Numbers look the same in every locale. The tracks are numbered
// from 1 by kind; a track's text is its codec ("AAC", "SubRip", else the
// codec's short name), for audio its channels and rate, its language by
// name ("English"; a code the list does not know as written; none when
// untagged or "und"), its title in quotes, then "(default)" for the default
// track when there are several audio tracks and "(forced)" for a forced one.
PropertyTexts FormatProperties(const MediaProperties& p);

// The track line's text of one audio or subtitle stream, as above, without
// the "(default)" mark.
std::string TrackText(const ProbedStream& stream);

// The properties the probe found; the record holds no tracks.
MediaProperties FromConvertAVInfo(const ConvertAVInfo& info);
// The same from the whole probe, tracks included.
MediaProperties FromMediaProbe(const MediaProbe& probe);

// The texts with their labels, in window order: "Video codec", "Frame rate",
// "Resolution", "Aspect ratio", "Audio codec", "Channels", "Sample rate",
// "Audio bit rate", then the tracks.
std::vector<std::pair<std::string, std::string>> PropertyLines(const PropertyTexts& t);
