// Small real media clips made at test time with the media libraries, and the
// helpers that tests use to look inside what the converter and the player
// produce.
//
// Every picture is four solid quadrants, top-left red (255,0,0), top-right
// green (0,255,0), bottom-left blue (0,0,255) and bottom-right white, with a
// grey (128,128,128) vertical bar 1/16 of the width wide that moves from the
// left edge to the right edge over the clip's length. The bar only covers the
// middle band (rows from 40% to 60% of the height), so the quadrant centres
// (25% and 75% of the width and height) always show their solid colour.
// Every audio channel carries the same sine tone.
#pragma once

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
#include <libavutil/rational.h>
}

#include <cstdint>
#include <string>
#include <vector>

#include "transcoder/av_ptr.h"

namespace test_media {

struct ClipSpec {
  std::string format;       // muxer name: "mp4", "avi", "matroska", "webm", "mpegts", "mp3", ...
  std::string video_codec;  // encoder name, empty for no video
  std::string audio_codec;  // encoder name, empty for no audio
  int width = 160, height = 120;
  AVRational frame_rate{25, 1};
  // NONE: yuv420p or yuvj420p, whichever the encoder lists first, else its first format.
  AVPixelFormat pix_fmt = AV_PIX_FMT_NONE;
  double seconds = 2.0;
  int sample_rate = 44100;
  int channels = 2;
  double amplitude = 0.25;  // peak of the sine tone, full scale = 1.0
  double tone_hz = 440.0;
};

// Writes a clip to `path`; throws std::runtime_error naming the step and the
// library's error text on failure, removing the file if it had been created.
// On one machine, clips of the same ClipSpec come out byte for byte the same
// (pictures of 640x360 and more are encoded on every core, and their bytes
// depend on the core count).
void MakeClip(const std::string& path, const ClipSpec& clip);

// Copies the first `fraction` (0..1) of the bytes of `source` to
// `destination`: a file cut short, as a broken download leaves it.
void TruncatedCopy(const std::string& source, const std::string& destination, double fraction);

// Ready-made clips, 2 seconds of 160x120 at 25 fps and 44100 Hz stereo
// unless the name says otherwise.
enum class Fixture {
  kH264AacMp4,
  kMpeg4Mp3Avi,
  kVp9OpusWebm,  // Opus at 48000 Hz
  kVp8VorbisMkv,
  kMpeg2Mp2Ts,
  kMp3Audio,      // audio only
  kWavAudio,      // pcm_s16le, audio only
  kVideoOnlyMp4,  // H.264, no audio
  kOddSizeMkv,    // 321x241 FFV1 with FLAC audio
  kTruncatedMp4,  // kH264AacMp4 cut to 60%: no moov atom, does not open
  k50FpsMp4,      // H.264/AAC at 50 fps
  k12_5FpsMp4,    // H.264/AAC at 12.5 fps
  kTruncatedTs,   // kMpeg2Mp2Ts cut to 60%: opens, but the data ends early
};

// Every fixture, in declaration order.
const std::vector<Fixture>& AllFixtures();
const char* FixtureName(Fixture f);

// The path of the ready file. Fixtures are made once and kept in a folder
// shared by all test processes of the build: $VANTELLO_TEST_MEDIA if set,
// else <build>/test-media. Several processes may ask for the same fixture at
// once: each writes a temporary file and renames it into place.
std::string FixturePath(Fixture f);
// What the fixture was made from; for a truncated one, what its source was made from.
const ClipSpec& FixtureSpec(Fixture f);

// The left column of the moving bar in the frame shown `t` seconds into a
// clip made from `clip`, and the bar's width.
int BarLeft(const ClipSpec& clip, double t);
int BarWidth(const ClipSpec& clip);

struct Rgb {
  int r, g, b;
};
// A decoded picture of any pixel format converted to 8-bit RGB once, for
// looking at many of its pixels. YUV pictures are converted with the
// coefficients and range they are tagged with (BT.601 when untagged).
class RgbPicture {
 public:
  explicit RgbPicture(const AVFrame* frame);
  // Throws std::out_of_range outside the picture.
  Rgb At(int x, int y) const;
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  int width_ = 0, height_ = 0;
  std::vector<uint8_t> rgb_;  // rows of 3 * width bytes
};

// One pixel of a decoded frame of any pixel format, as 8-bit RGB.
Rgb SamplePixel(const AVFrame* frame, int x, int y);

// The decoded pictures of the best video stream, in presentation order, at
// most `max_frames` of them (all when negative). Throws on failure.
std::vector<FramePtr> DecodeVideo(const std::string& path, int max_frames = -1);

// All samples of the best audio stream as interleaved signed 16-bit at the
// stream's own rate and channel count, which are stored in the out
// parameters (either may be null). Throws on failure.
std::vector<int16_t> DecodeAudioS16(const std::string& path, int* sample_rate, int* channels);

struct StreamInfo {
  AVMediaType type;
  std::string codec;  // the codec's short name, e.g. "h264", "aac"
  int width, height;
  int sample_rate, channels;
  double duration_seconds;    // from the packets: end of the last one - start of the first
  int64_t frames_or_packets;  // packets read from the stream
  AVRational avg_frame_rate;
  AVRational sample_aspect_ratio;  // {0,1} when unknown
};

// The streams of a file, in file order. Reads every packet. Throws when the
// file does not open.
std::vector<StreamInfo> Probe(const std::string& path);

}  // namespace test_media
