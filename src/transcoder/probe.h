// The media probe: what the converter shows and uses about a source file.
//
// FFMpeg_AVInfo opens the file named in info->file_path, reads its stream
// parameters and fills the rest of the record. It keeps no state of its own
// and changes no process-wide library settings, so it may run on any thread,
// also while a conversion runs on another one. It prints the library's
// summary of the file to standard error and nothing else.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

struct AVFormatContext;

// What the video streams of a file hold, as the probe finds them.
enum class PictureKind : int32_t {
  kNone = 0,    // no video stream
  kMoving = 1,  // pictures that follow each other, or too many packets read to tell
  kStill = 2,   // one picture only: an image file (JPEG, PNG, ...) or cover art beside sound
  kText = 3,    // text drawn as pictures: what the tty and text-art readers make of text files
};

// A file's media properties. The layout is fixed: fields stay in this order.
// The video and audio fields describe one stream each, the one MediaProbe
// below sums up: the default stream of its type, else the first.
struct ConvertAVInfo {
  char file_path[1024];   // set by the caller, zero-terminated; kept
  char video_codec[100];  // the video decoder's short name, e.g. "mpeg4"; empty without video
  char audio_codec[100];  // the audio decoder's short name; empty without audio
  int32_t reserved1;      // never touched
  int32_t reserved2;      // never touched
  double frame_rate;      // whole frames per second: the base frame rate's num / den, truncated
  double display_ratio;   // width / height as shown (sample aspect included), 0 without a height
  double video_bit_rate;  // bit/s, 0 when the file does not declare it
  int32_t width;
  int32_t height;
  double audio_bit_rate;  // bit/s
  double sample_rate;     // Hz
  int32_t channels;
  int64_t file_size;     // bytes, 0 when unknown
  int64_t duration;      // whole seconds, truncated; 0 when the file cannot tell
  int64_t reserved3;     // cleared, never set
  int32_t picture_kind;  // a PictureKind: what the video streams hold
};
static_assert(std::is_standard_layout_v<ConvertAVInfo> &&
              std::is_trivially_copyable_v<ConvertAVInfo>);

// Clears the codec names and every field from frame_rate on, then fills the
// record from the file. Returns 0 when at least one video or audio stream was
// read, -1 when the file does not open, has no video or audio stream, or a
// stream's decoder is missing or does not open. A decoder failure ends the
// probe there: the fields filled before it keep their values.
int FFMpeg_AVInfo(ConvertAVInfo* info);

// What a stream is.
enum class StreamType : int32_t { kVideo, kAudio, kSubtitle, kData, kAttachment, kOther };

// How a subtitle stream keeps its words.
enum class SubtitleForm : int32_t {
  kNone = 0,    // not a subtitle stream
  kText = 1,    // text (SubRip, ASS, WebVTT, mov_text, ...)
  kBitmap = 2,  // pictures (DVD, Blu-ray PGS, DVB)
};

// One stream of a file as its parameters and the container tell it; no
// decoder is opened for these facts. Values the file does not tell are 0,
// empty or as noted.
struct ProbedStream {
  int index = -1;  // the stream's index in the file
  StreamType type = StreamType::kOther;
  std::string codec;  // the codec's short name ("h264", "aac", "mp3", "subrip"), not the decoder's
  std::string profile;  // the codec profile's name, e.g. "High", "LC"
  int level = -1;       // in the codec's own count (H.264 31 is 3.1); -1 when not told
  // Video.
  std::string pixel_format;   // e.g. "yuv420p"
  int width = 0, height = 0;  // as stored, before any turn
  int rotation = 0;           // clockwise degrees it is shown turned with
  double frame_rate = 0;      // frames per second, not rounded (29.97...)
  int64_t bit_rate = 0;       // bit/s
  // Audio.
  int channels = 0;
  std::string channel_layout;  // "mono", "stereo", "5.1(side)"; empty when the order is not told
  int sample_rate = 0;         // Hz
  // Tags and flags.
  std::string language;  // as the file tags it, e.g. "eng", "ger"; empty without a tag
  std::string title;
  bool is_default = false;
  bool forced = false;
  bool attached_picture = false;  // cover art: one picture beside the sound
  SubtitleForm subtitle = SubtitleForm::kNone;
};

// What the probe reads from a file, before a caller turns it into its own
// record: the converter's ConvertAVInfo above, the player's AVInfo.
//
// The summary fields (video_codec to channels) describe one video and one
// audio stream: of each type the first stream flagged default, else the
// first; a moving picture stream comes before cover art. `video_stream` and
// `audio_stream` name them; `streams` holds every stream of the file.
struct MediaProbe {
  std::string video_codec;  // the decoder's short name; empty without video
  std::string audio_codec;
  double frame_rate = 0;  // whole frames per second, truncated
  int coded_width = 0;    // the picture as decoded
  int coded_height = 0;
  int width = 0;  // the picture as shown (a turned clip counts as upright)
  int height = 0;
  int rotation = 0;          // clockwise degrees it is shown turned with: 0, 90, 180 or 270
  double display_ratio = 0;  // width / height as shown, sample aspect included
  // The shape of the stored pixels (the stream's, else the codec's); 0/1
  // when the file does not say.
  int sample_aspect_num = 0, sample_aspect_den = 1;
  double video_bit_rate = 0;
  double audio_bit_rate = 0;
  double sample_rate = 0;
  int channels = 0;
  int64_t file_size = 0;            // bytes, 0 when unknown
  int64_t duration_us = INT64_MIN;  // microseconds, INT64_MIN (AV_NOPTS_VALUE) when unknown
  // Told by the video streams' codecs and dispositions, and for pictures
  // that could be a single image by reading packets: a file that ends after
  // one picture holds a still picture.
  PictureKind picture_kind = PictureKind::kNone;
  int video_stream = -1;  // the index in the file of the stream summed up, -1 for none
  int audio_stream = -1;
  std::vector<ProbedStream> streams;  // every stream, in file order
  // The container's tags (title, date, creation_time, ...), in file order.
  std::vector<std::pair<std::string, std::string>> tags;
  // A subtitle file beside it (SidecarSubtitlePath) and its character set
  // when that is not UTF-8 (SubtitleFileCharset); empty for none. Filled in
  // by callers that look for one (the converter's), not by the probe.
  std::string subtitle_file;
  std::string subtitle_file_charset;
};

// Reads the streams of an input the caller opened (its own byte input, say)
// into `probe`, naming it `name` in the libraries' summary. It reads packets
// from `format` (a few, at most a few hundred) to tell a still picture. 0 when at least
// one video or audio stream was read; -1 when the stream information cannot
// be read, there is no video or audio stream, or a video or audio stream's
// decoder is missing or does not open, in which case what was read before
// stays in `probe`. Decoders are opened for the two streams summed up, and
// for another stream only when its parameters leave its picture size or its
// channels and rate untold.
int ProbeInput(AVFormatContext* format, const char* name, MediaProbe* probe);

// Opens the file at `path` and reads it with ProbeInput. -1 as well when the
// file does not open. The one probe of the converter and the player.
int ProbeMediaFile(const char* path, MediaProbe* probe);

// The name of a language tag ("eng", "ger", "deu", "de" are English and
// German), or the tag itself when the list does not know it.
std::string LanguageName(const std::string& tag);
