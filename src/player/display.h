// What one display pass draws, apart from the timing: the rectangle that
// keeps the picture's aspect ratio, bitmap subtitles blended into the
// picture, and the oscilloscope view of the audio for files without video.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libavutil/rational.h>
}

#include <cstdint>

#include "player/player_output.h"

struct VideoState;

// The shown picture's width / height (single precision): the stream's sample
// aspect ratio if its numerator is not 0, else the decoder's, else 1; a
// value <= 0 counts as 1; times width / height.
float DisplayAspectRatio(AVRational stream_sar, AVRational codec_sar, int width, int height);

// The size, in screen pixels, of a picture stored `width` x `height` when
// nothing else limits it: its stored pixels stretched to their shape (the
// stream's sample aspect if set, else the decoder's, else square) without
// losing any, so wide pixels widen the picture and narrow ones make it taller
// (the stretched side made even); then turned `rotation` degrees clockwise (a quarter turn
// swaps the two). 720x576 of 64:45 is shown 1024x576, turned 90 576x1024.
PlayerRect ShownPictureSize(int width, int height, AVRational stream_sar, AVRational codec_sar,
                            int rotation);

// The largest rectangle of that aspect ratio, centred in the area, with even
// width and height (the area's own width when that limits it).
PlayerRect DisplayRect(int left, int top, int area_width, int area_height, float aspect);

// A picture as it is shown turned `rotation` degrees clockwise (90, 180 or
// 270; anything else leaves it as it is): the turned frame's size, and
// which pixel of the picture shows which pixel of the frame. Subtitles are
// laid out upright in the turned frame and blended into the picture as it
// is stored, so that the picture is never copied to be turned.
class TurnedFrame {
 public:
  TurnedFrame(int picture_width, int picture_height, int rotation);
  int width() const { return quarter_ ? picture_h_ : picture_w_; }
  int height() const { return quarter_ ? picture_w_ : picture_h_; }
  int rotation() const { return rotation_; }
  // Turned a quarter: the frame has the other shape.
  bool quarter() const { return quarter_; }
  // The pixel of the turned frame that shows pixel (x, y) of the picture.
  void FromPicture(int x, int y, int* frame_x, int* frame_y) const {
    switch (rotation_) {
      case 90:
        *frame_x = picture_h_ - 1 - y;
        *frame_y = x;
        break;
      case 180:
        *frame_x = picture_w_ - 1 - x;
        *frame_y = picture_h_ - 1 - y;
        break;
      case 270:
        *frame_x = y;
        *frame_y = picture_w_ - 1 - x;
        break;
      default:
        *frame_x = x;
        *frame_y = y;
    }
  }
  // The rectangle of the picture that shows the turned frame's rectangle
  // `frame` (whose pixels lie inside the frame).
  PlayerRect ToPicture(PlayerRect frame) const;

 private:
  int picture_w_, picture_h_, rotation_;
  bool quarter_;
};

// Blends one bitmap subtitle rectangle, whose palette is already YUVA
// (A, Y, U, V from the highest byte down), into a planar YUV 4:2:0 picture
// shown turned `rotation` degrees clockwise: the rectangle is drawn upright
// on screen and clipped to the turned frame. Its place is given on the
// picture as stored; turned a quarter, it keeps its middle across and its
// bottom edge at the same share of the frame's width and height.
void BlendSubtitleRect(AVFrame* picture, const AVSubtitleRect* rect, int rotation = 0);

// The first sample of the waveform to draw now, `now` in microseconds, and
// stores it in is->wave_last_start; while paused, is->wave_last_start.
int WaveformStart(VideoState* is, int64_t now);

// Draws the waveform of `channels` channels from the sample ring, starting
// at `start`, into the drawing area of `is` (black ground, white bars, blue
// lines between the channels), then presents it.
void DrawWaveform(PlayerOutput* output, const VideoState* is, int start, int channels);

// How a picture's YUV values become colours: its range (full or limited)
// and its matrix. Pictures that say BT.709 (or BT.2020, shown with BT.709's
// matrix) use BT.709, those that say BT.601 use it; untagged ones go by their
// size: HD (wider than 1024 or taller than 576) BT.709, else BT.601.
struct PictureColors {
  bool full_range = false;
  bool bt709 = false;
};
PictureColors ColorsOf(const AVFrame* picture);

// Sets a YUV to RGB converter for pictures of these colours (RGB full range).
void SetRgbConversion(struct SwsContext* ctx, PictureColors colors);

// The clockwise turn (0, 90, 180 or 270 degrees) a stream's display matrix
// asks for; 0 without one.
int StreamRotation(const AVStream* st);
