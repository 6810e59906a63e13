#include "player/display.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "player/video_state.h"
#include "transcoder/av_ptr.h"

namespace {

TEST(DisplayRect, KeepsTheAspectRatioCentredWithEvenSizes) {
  const struct {
    AVRational stream_sar, codec_sar;
    int pic_w, pic_h;
    int left, top, area_w, area_h;
    PlayerRect expected;
  } cases[] = {
      // 16/15 x 720/576 = 4:3, exactly the area: no bars.
      {{16, 15}, {0, 1}, 720, 576, 0, 0, 640, 480, {0, 0, 640, 480}},
      // 16:9 in 471x300: too wide when fitted to the height, so fitted to
      // the width; 471 / 1.7778 = 265, made even: 264, letter-boxed.
      {{0, 1}, {0, 1}, 1920, 1080, 0, 0, 471, 300, {0, 18, 471, 264}},
      // The decoder's 2:1 when the stream has none: 2 x 240/640 = 0.75, so
      // 360x480, pillar-boxed, offset by the area's origin.
      {{0, 1}, {2, 1}, 240, 640, 5, 7, 640, 480, {5 + 140, 7, 360, 480}},
      // A negative ratio counts as square pixels (and wins over the decoder's).
      {{-4, 3}, {2, 1}, 640, 480, 10, 20, 640, 480, {10, 20, 640, 480}},
      // An odd product is made even: 301 x 1 = 301 -> 300.
      {{0, 1}, {0, 1}, 301, 301, 0, 0, 400, 301, {50, 0, 300, 301}},
  };
  for (const auto& c : cases) {
    const float aspect = DisplayAspectRatio(c.stream_sar, c.codec_sar, c.pic_w, c.pic_h);
    const PlayerRect r = DisplayRect(c.left, c.top, c.area_w, c.area_h, aspect);
    const std::string label = std::to_string(c.pic_w) + "x" + std::to_string(c.pic_h);
    EXPECT_EQ(r.x, c.expected.x) << label;
    EXPECT_EQ(r.y, c.expected.y) << label;
    EXPECT_EQ(r.w, c.expected.w) << label;
    EXPECT_EQ(r.h, c.expected.h) << label;
  }
}

TEST(ShownPictureSize, StretchesStoredPixelsToTheirShapeThenTurns) {
  const struct {
    const char* label;
    int width, height;
    AVRational stream_sar, codec_sar;
    int rotation;
    int shown_w, shown_h;
  } cases[] = {
      {"square", 720, 576, {1, 1}, {0, 1}, 0, 720, 576},
      {"unknown: square", 721, 577, {0, 1}, {0, 1}, 0, 721, 577},
      // PAL 4:3 and 16:9 as DVDs store them: the width widens, the height stays.
      {"16:11", 720, 576, {16, 11}, {0, 1}, 0, 1048, 576},
      {"64:45", 720, 576, {64, 45}, {0, 1}, 0, 1024, 576},
      {"64:45 from the decoder", 720, 576, {0, 1}, {64, 45}, 0, 1024, 576},
      {"the stream wins over the decoder", 720, 576, {64, 45}, {16, 11}, 0, 1024, 576},
      // Narrow pixels make the picture taller rather than narrower.
      {"8:9", 720, 480, {8, 9}, {0, 1}, 0, 720, 540},
      {"rotated 90, 64:45", 720, 576, {64, 45}, {0, 1}, 90, 576, 1024},
      {"rotated 270, square", 1920, 1080, {1, 1}, {0, 1}, 270, 1080, 1920},
      {"rotated 180 keeps the shape", 720, 576, {16, 11}, {0, 1}, 180, 1048, 576},
      {"no picture", 0, 0, {64, 45}, {0, 1}, 0, 0, 0},
  };
  for (const auto& c : cases) {
    const PlayerRect r = ShownPictureSize(c.width, c.height, c.stream_sar, c.codec_sar, c.rotation);
    EXPECT_EQ(r.w, c.shown_w) << c.label;
    EXPECT_EQ(r.h, c.shown_h) << c.label;
  }
}

// A planar YUV 4:2:0 picture filled with luma 100, U 50 and V 200.
FramePtr GreyPicture(int width, int height) {
  FramePtr f(av_frame_alloc());
  f->format = AV_PIX_FMT_YUV420P;
  f->width = width;
  f->height = height;
  EXPECT_GE(av_frame_get_buffer(f.get(), 0), 0);
  const int cw = (width + 1) / 2, ch = (height + 1) / 2;
  for (int y = 0; y < height; ++y) std::memset(f->data[0] + y * f->linesize[0], 100, width);
  for (int y = 0; y < ch; ++y) {
    std::memset(f->data[1] + y * f->linesize[1], 50, cw);
    std::memset(f->data[2] + y * f->linesize[2], 200, cw);
  }
  return f;
}

int Luma(const AVFrame* f, int x, int y) {
  return f->data[0][y * f->linesize[0] + x];
}
int U(const AVFrame* f, int cx, int cy) {
  return f->data[1][cy * f->linesize[1] + cx];
}
int V(const AVFrame* f, int cx, int cy) {
  return f->data[2][cy * f->linesize[2] + cx];
}

constexpr uint32_t Yuva(int a, int y, int u, int v) {
  return static_cast<uint32_t>(a) << 24 | static_cast<uint32_t>(y) << 16 |
         static_cast<uint32_t>(u) << 8 | static_cast<uint32_t>(v);
}

// A bitmap subtitle rectangle with its own storage; its rows are 3 bytes
// longer than its width, and its palette has all 256 entries.
struct SubRect {
  std::vector<uint8_t> pixels;
  std::vector<uint32_t> palette = std::vector<uint32_t>(256);
  AVSubtitleRect rect{};

  SubRect(int x, int y, int w, int h) : pixels(static_cast<size_t>((w + 3) * h)) {
    rect.x = x;
    rect.y = y;
    rect.w = w;
    rect.h = h;
    rect.nb_colors = 256;
    rect.type = SUBTITLE_BITMAP;
    rect.linesize[0] = w + 3;
    rect.data[0] = pixels.data();
    rect.data[1] = reinterpret_cast<uint8_t*>(palette.data());
  }
  void Fill(uint32_t entry) {
    palette[1] = entry;
    for (auto& p : pixels) p = 1;
  }
};

TEST(BlendSubtitleRect, OpaqueRectOnWholeChromaBlocksReplacesThePicture) {
  FramePtr pic = GreyPicture(8, 6);
  SubRect sub(2, 2, 4, 2);
  sub.Fill(Yuva(255, 30, 60, 90));
  BlendSubtitleRect(pic.get(), &sub.rect);
  for (int y = 0; y < 6; ++y) {
    for (int x = 0; x < 8; ++x) {
      const bool inside = x >= 2 && x < 6 && y >= 2 && y < 4;
      EXPECT_EQ(Luma(pic.get(), x, y), inside ? 30 : 100) << x << "," << y;
    }
  }
  for (int cy = 0; cy < 3; ++cy) {
    for (int cx = 0; cx < 4; ++cx) {
      const bool inside = (cx == 1 || cx == 2) && cy == 1;
      EXPECT_EQ(U(pic.get(), cx, cy), inside ? 60 : 50) << cx << "," << cy;
      EXPECT_EQ(V(pic.get(), cx, cy), inside ? 90 : 200) << cx << "," << cy;
    }
  }
}

TEST(BlendSubtitleRect, HalfTransparentRectOnPartialChromaBlocks) {
  // A 3x3 rectangle at (1, 1): the chroma block (0,0) holds 1 of its pixels,
  // (1,0) and (0,1) hold 2, (1,1) holds 4.
  FramePtr pic = GreyPicture(8, 6);
  SubRect sub(1, 1, 3, 3);
  sub.Fill(Yuva(128, 200, 100, 0));
  BlendSubtitleRect(pic.get(), &sub.rect);

  // Luma: (100 x 127 + 200 x 128) / 255 = 150.
  for (int y = 0; y < 6; ++y) {
    for (int x = 0; x < 8; ++x) {
      const bool inside = x >= 1 && x < 4 && y >= 1 && y < 4;
      EXPECT_EQ(Luma(pic.get(), x, y), inside ? 150 : 100) << x << "," << y;
    }
  }
  // Chroma: a is the alpha sum / 4; the old value weighs as many pixels as
  // are covered.
  //   1 pixel:  a = 32,  U = (50 x 223 + 100 x 32) / 255 = 56,
  //                      V = (200 x 223) / 255 = 174
  //   2 pixels: a = 64,  U = (100 x 191 + 200 x 64) / 510 = 62,
  //                      V = (400 x 191) / 510 = 149
  //   4 pixels: a = 128, U = (200 x 127 + 400 x 128) / 1020 = 75,
  //                      V = (800 x 127) / 1020 = 99
  const struct {
    int cx, cy, u, v;
  } blocks[] = {{0, 0, 56, 174}, {1, 0, 62, 149}, {0, 1, 62, 149},
                {1, 1, 75, 99},  {2, 1, 50, 200}, {1, 2, 50, 200}};
  for (const auto& b : blocks) {
    EXPECT_EQ(U(pic.get(), b.cx, b.cy), b.u) << b.cx << "," << b.cy;
    EXPECT_EQ(V(pic.get(), b.cx, b.cy), b.v) << b.cx << "," << b.cy;
  }
}

TEST(BlendSubtitleRect, RectOverAnEdgeIsMovedInsideFromItsTopLeftPixel) {
  // Every rectangle pixel (i, j) is opaque with luma 10 + i + 20 j; the
  // clipped rectangle lands at (px, py) and shows the rectangle's pixels from
  // its own top-left corner.
  const struct {
    int x, y, w, h;  // the rectangle
    int px, py;      // where its top-left pixel lands
    int shown_w, shown_h;
  } cases[] = {
      {5, -3, 6, 4, 1, 0, 6, 4},    // over the right and top edges: moved in
      {-2, -1, 10, 8, 0, 0, 7, 5},  // larger than the picture: cut to its size
      {3, 4, 2, 2, 3, 3, 2, 2},     // over the bottom edge, odd position
  };
  for (const auto& c : cases) {
    FramePtr pic = GreyPicture(7, 5);  // odd sizes: chroma planes 4x3
    SubRect sub(c.x, c.y, c.w, c.h);
    for (int j = 0; j < c.h; ++j) {
      for (int i = 0; i < c.w; ++i) {
        const int index = 1 + i + 20 * j;
        sub.pixels[static_cast<size_t>(j * sub.rect.linesize[0] + i)] = static_cast<uint8_t>(index);
        sub.palette[static_cast<size_t>(index)] = Yuva(255, 9 + index, 128, 128);
      }
    }
    BlendSubtitleRect(pic.get(), &sub.rect);
    for (int y = 0; y < 5; ++y) {
      for (int x = 0; x < 7; ++x) {
        const int i = x - c.px, j = y - c.py;
        const bool inside = i >= 0 && i < c.shown_w && j >= 0 && j < c.shown_h;
        EXPECT_EQ(Luma(pic.get(), x, y), inside ? 10 + i + 20 * j : 100)
            << c.x << "," << c.y << " at " << x << "," << y;
      }
    }
  }
}

// The luma of pixel (x, y) of the picture as it is shown turned `rotation`
// degrees clockwise: turning 90 degrees puts the picture's bottom-left
// pixel at the top-left of the screen.
int ShownLuma(const AVFrame* pic, int rotation, int x, int y) {
  const int w = pic->width, h = pic->height;
  switch (rotation) {
    case 90:
      return Luma(pic, y, h - 1 - x);
    case 180:
      return Luma(pic, w - 1 - x, h - 1 - y);
    case 270:
      return Luma(pic, w - 1 - y, x);
    default:
      return Luma(pic, x, y);
  }
}

TEST(BlendSubtitleRect, IsUprightOnScreenInATurnedPicture) {
  // A 16x12 picture; the 4x2 rectangle at (6, 8), placed for the picture as
  // stored, reads 10 + i + 20 j at its pixel (i, j), so that the test sees
  // which way up it is. Turned a quarter (shown 12x16), it keeps its middle
  // across (8 of 16: 6 of 12) and its bottom (10 of 12: 13 of 16).
  const struct {
    int rotation;
    int x, y;  // where its top-left pixel lands on screen
  } cases[] = {{0, 6, 8}, {90, 4, 11}, {180, 6, 8}, {270, 4, 11}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rotation);
    FramePtr pic = GreyPicture(16, 12);
    SubRect sub(6, 8, 4, 2);
    for (int j = 0; j < 2; ++j) {
      for (int i = 0; i < 4; ++i) {
        const int index = 1 + i + 20 * j;
        sub.pixels[static_cast<size_t>(j * sub.rect.linesize[0] + i)] = static_cast<uint8_t>(index);
        sub.palette[static_cast<size_t>(index)] = Yuva(255, 9 + index, 128, 128);
      }
    }
    BlendSubtitleRect(pic.get(), &sub.rect, c.rotation);
    const bool quarter = c.rotation == 90 || c.rotation == 270;
    const int shown_w = quarter ? 12 : 16, shown_h = quarter ? 16 : 12;
    for (int y = 0; y < shown_h; ++y) {
      for (int x = 0; x < shown_w; ++x) {
        const int i = x - c.x, j = y - c.y;
        const bool inside = i >= 0 && i < 4 && j >= 0 && j < 2;
        EXPECT_EQ(ShownLuma(pic.get(), c.rotation, x, y), inside ? 10 + i + 20 * j : 100)
            << x << "," << y;
      }
    }
    // The chroma follows the luma: untouched far from the rectangle.
    EXPECT_EQ(U(pic.get(), 0, 0), 50);
    EXPECT_EQ(V(pic.get(), 7, 5), 200);
  }
}

TEST(TurnedFrame, MapsRectanglesBackToThePicture) {
  // Every pixel of a frame rectangle maps into the picture rectangle given
  // for it, for even and odd sizes.
  for (const int rotation : {0, 90, 180, 270}) {
    const TurnedFrame turned(7, 4, rotation);
    const PlayerRect frame{1, 2, 3, 2};
    const PlayerRect area = turned.ToPicture(frame);
    EXPECT_EQ(area.w * area.h, 6) << rotation;
    for (int py = 0; py < 4; ++py) {
      for (int px = 0; px < 7; ++px) {
        int fx = 0, fy = 0;
        turned.FromPicture(px, py, &fx, &fy);
        ASSERT_TRUE(fx >= 0 && fx < turned.width() && fy >= 0 && fy < turned.height());
        const bool in_frame = fx >= 1 && fx < 4 && fy >= 2 && fy < 4;
        const bool in_area =
            px >= area.x && px < area.x + area.w && py >= area.y && py < area.y + area.h;
        EXPECT_EQ(in_frame, in_area) << rotation << ": " << px << "," << py;
      }
    }
  }
}

// Records the drawing calls of the waveform, Present as a zero-sized rect
// in an impossible colour.
class RecordingOutput : public PlayerOutput {
 public:
  struct Call {
    PlayerRect rect;
    PlayerColor color;
    bool present = false;
  };
  std::vector<Call> calls;

  bool SetVideoMode(int, int, bool, int*, int*, std::string*) override { return false; }
  void SetCaption(const std::string&, const std::string&) override {}
  void DrawPicture(const AVFrame*, PlayerRect) override {}
  void FillRect(PlayerRect rect, PlayerColor color) override { calls.push_back({rect, color}); }
  void Present() override { calls.push_back({{}, {}, true}); }
  bool WakeUp() override { return false; }
  void ArmRefreshTimer(std::shared_ptr<VideoState>, int) override {}
  bool WaitEvent(PlayerEvent*) override { return false; }
  void Exit(int) override {}
};

TEST(DrawWaveform, BarsAroundEachBandsCentreThenLinesBetweenBands) {
  VideoState is;
  is.left = 10;
  is.top = 20;
  is.width = 8;
  is.height = 100;  // two bands of 50 rows, scale 22, centres at rows 45 and 95
  // Starting 3 sample frames before the end of the ring, so that it wraps.
  const int start = kWaveSamples - 6;
  for (int f = 0; f < 8; ++f) {
    const int at = (start + 2 * f) % kWaveSamples;
    // Channel 0: a square wave of full-scale extremes, 2 frames up, 2 down.
    is.wave_samples[static_cast<size_t>(at)] = f % 4 < 2 ? 32767 : -32768;
    // Channel 1: 0 and -1, alternately: (-1 x 22) >> 15 is -1, a 1-row bar.
    is.wave_samples[static_cast<size_t>(at + 1)] = f % 2 == 0 ? 0 : -1;
  }
  RecordingOutput out;
  DrawWaveform(&out, &is, start, 2);

  const PlayerColor black{0, 0, 0}, white{255, 255, 255}, blue{0, 0, 255};
  std::vector<RecordingOutput::Call> expected = {{{10, 20, 8, 100}, black}};
  for (int x = 0; x < 8; ++x) {
    // 32767 x 22 >> 15 = 21 rows below the centre; -32768 gives 22 above.
    expected.push_back(
        {x % 4 < 2 ? PlayerRect{10 + x, 45, 1, 21} : PlayerRect{10 + x, 23, 1, 22}, white});
  }
  for (int x = 1; x < 8; x += 2) expected.push_back({{10 + x, 94, 1, 1}, white});
  expected.push_back({{10, 70, 8, 1}, blue});
  expected.push_back({{}, {}, true});

  ASSERT_EQ(out.calls.size(), expected.size());
  for (size_t n = 0; n < expected.size(); ++n) {
    const auto& got = out.calls[n];
    const auto& want = expected[n];
    EXPECT_EQ(got.present, want.present) << "call " << n;
    EXPECT_EQ(got.rect.x, want.rect.x) << "call " << n;
    EXPECT_EQ(got.rect.y, want.rect.y) << "call " << n;
    EXPECT_EQ(got.rect.w, want.rect.w) << "call " << n;
    EXPECT_EQ(got.rect.h, want.rect.h) << "call " << n;
    EXPECT_EQ(got.color.r, want.color.r) << "call " << n;
    EXPECT_EQ(got.color.g, want.color.g) << "call " << n;
    EXPECT_EQ(got.color.b, want.color.b) << "call " << n;
  }
}

// Stereo at 48000 Hz in a 100-pixel-wide area.
void WaveState(VideoState& is) {
  is.audio_device_channels = 2;
  is.audio_device_rate = 48000;
  is.width = 100;
  is.height = 50;
}

TEST(WaveformStart, LagsTheWritePositionByWhatTheDeviceHasNotPlayed) {
  // A silent ring: no trigger qualifies, so the start itself is returned.
  const struct {
    unsigned out_size;
    int out_pos;
    int64_t callback_time, now;
    int write_pos;
    int paused;
    int expected;
  } cases[] = {
      // 3600 bytes left = 900 frames, less half the width: 850 frames back.
      {4000, 400, 0, 5'000'000, 10000, 0, 10000 - 2 * 850},
      // 70000 us since the callback, as 16 bits: 4464 us = 214 more frames.
      {4000, 0, 1'000'000, 1'070'000, 10000, 0, 10000 - 2 * (1000 + 214 - 50)},
      // 40000 us as 16 bits is -25536 us = -1225 frames; the delay is then
      // below the width, which is the least it can be.
      {4000, 0, 1'000'000, 1'040'000, 10000, 0, 10000 - 2 * 100},
      // Before the ring's beginning: wraps round its end.
      {4000, 0, 0, 0, 100, 0, kWaveSamples + 100 - 2 * 950},
      // Paused: the last start, whatever the device says.
      {4000, 0, 0, 0, 10000, 1, 1234},
  };
  for (const auto& c : cases) {
    VideoState is;
    WaveState(is);
    is.out_size = c.out_size;
    is.out_pos = c.out_pos;
    is.audio_callback_time = c.callback_time;
    is.wave_write_pos = c.write_pos;
    is.paused = c.paused;
    is.wave_last_start = 1234;
    EXPECT_EQ(WaveformStart(&is, c.now), c.expected) << c.now << " " << c.write_pos;
    EXPECT_EQ(is.wave_last_start, c.expected);
  }
}

TEST(WaveformStart, TriggersOnTheNearestFallingZeroCrossing) {
  VideoState is;
  WaveState(is);
  is.out_size = 4000;  // 1000 frames, so the search starts at frame 4050
  is.wave_write_pos = 10000;
  // Channel 0: a square wave of 40 frames, +1000 for frames 0-19 of each
  // period, -1000 for 20-39; channel 1 the opposite, which must not count.
  for (int f = 0; f < kWaveSamples / 2; ++f) {
    const int16_t v = (f / 20) % 2 == 0 ? 1000 : -1000;
    is.wave_samples[static_cast<size_t>(2 * f)] = v;
    is.wave_samples[static_cast<size_t>(2 * f + 1)] = static_cast<int16_t>(-v);
  }
  // The candidates (frames 4050 back to 3551) whose frames +4 and +5 cross
  // zero: a fall scores 2000 and a rise -2000. The nearest fall is at frame
  // 4020 (first negative frame), so the trigger is frame 4015.
  EXPECT_EQ(WaveformStart(&is, 0), 2 * 4015);
  EXPECT_EQ(is.wave_last_start, 2 * 4015);
}

}  // namespace
