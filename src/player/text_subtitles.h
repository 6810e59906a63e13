// Text subtitles (SubRip, ASS/SSA, mov_text, WebVTT) drawn with libass. The
// libraries' text subtitle decoders give every cue as an ASS event line;
// the events are kept in one libass track per subtitle source and rendered
// into the picture for the time it is shown.
#pragma once

extern "C" {
#include <libavcodec/packet.h>
#include <libavutil/frame.h>
}

#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "player/display.h"
#include "transcoder/subtitle_text.h"

// Text subtitles are drawn by libass on a thread of their own: a cue that
// asks for more than libass can draw in reasonable time and memory (a huge
// font, blur or scale, a drawing of a great many points) must not hold up
// the pictures or the interface. A track with such a cue, or whose drawing
// of one picture takes longer than kTextSubtitleBudgetMs, is dropped: it
// draws nothing more, and a warning says why.
constexpr int kTextSubtitleBudgetMs = 750;

// Why an ASS event line (or a style's values, see the .cpp) asks for more
// than is drawn: "" when it is within the limits. The text names the tag
// and the limit.
std::string CueOverLimits(const std::string& line);

class TextSubtitles {
 public:
  // A track with the decoder's ASS header (styles and script size), or the
  // default one when `header` is empty. Throws std::bad_alloc when libass
  // or its thread cannot start.
  explicit TextSubtitles(const std::string& header);
  // Does not wait for a drawing that has run past its time: its thread
  // ends by itself once libass returns.
  ~TextSubtitles();
  TextSubtitles(const TextSubtitles&) = delete;
  TextSubtitles& operator=(const TextSubtitles&) = delete;

  // Finds the fonts (fontconfig may take a while the first time): called on
  // the thread that adds the events, before any picture needs them.
  void PrepareFonts();

  // One decoded cue: an ASS event line as the decoders give it ("ReadOrder,
  // Layer,Style,Name,MarginL,MarginR,MarginV,Effect,Text"), shown from
  // `start_ms` for `duration_ms` on the file's timeline. Never waits for a
  // drawing in progress. A cue over the limits drops the track.
  void AddEvent(const char* line, int64_t start_ms, int64_t duration_ms);
  // Forgets every cue (after a seek the decoder gives them again).
  void Clear();

  // Blends the cues shown at `time_ms` into a planar YUV 4:2:0 picture
  // that is shown turned `rotation` degrees clockwise (0, 90, 180, 270): the
  // text is laid out upright for the turned frame's size. The picture is
  // made writable first only if something is to be drawn. Does nothing
  // until the fonts are ready, nor once the track is dropped. Waits for the
  // drawing thread at most kTextSubtitleBudgetMs.
  void Blend(AVFrame* picture, int64_t time_ms, int rotation = 0);

  // Whether the track was dropped, and why ("" while it is not).
  bool dropped() const;
  std::string dropped_reason() const;

  // The number of cues held, and the text of cue `i` in the order read
  // ("" past the end), for tests.
  int EventCount();
  std::string EventText(int i);

 private:
  struct Drawing;  // libass and what the threads share, with its lock
  std::shared_ptr<Drawing> drawing_;
  std::thread thread_;  // draws; joined, or let go when stuck in libass
};

// Adds the text cues of one decoded subtitle whose packet starts at
// `pts_ms` on the file's timeline and lasts `packet_ms` (0: not known).
void AddTextSubtitle(TextSubtitles* subs, const struct AVSubtitle& sub, int64_t pts_ms,
                     int64_t packet_ms);

// Whether packets of this codec are text subtitles.
bool IsTextSubtitleCodec(const struct AVCodecParameters* par);

// Reads a whole subtitle file (SubRip, ASS/SSA, WebVTT) into a track; its
// times are moved by `offset_ms` (the video's start time). Its text is read
// as SubtitleTextToUtf8 finds it. Null with the reason in `error` when the
// file cannot be read.
std::unique_ptr<TextSubtitles> LoadSubtitleFile(const std::string& path, int64_t offset_ms,
                                                std::string* error);

// One RGB colour in the picture's YUV (for blending), exposed for tests.
struct YuvColor {
  int y, u, v;
};
YuvColor RgbToYuv(int r, int g, int b, PictureColors colors);
