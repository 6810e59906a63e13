// Every output says how its colours are stored: range, matrix, primaries
// and transfer carried from the source, the range following what the scaler
// made of the pixels, an untagged source described as the player reads it.
#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
}

#include <ostream>
#include <string>

#include "support/temp_dir.h"
#include "support/test_media.h"
#include "transcoder/av_ptr.h"
#include "transcoder/convert_in_process.h"

namespace {

using test_media::Fixture;

struct Colours {
  std::string range, matrix, primaries, transfer;
};

Colours ReadColours(const std::string& path) {
  Colours c;
  AVFormatContext* raw = nullptr;
  if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) return c;
  InputContextPtr in(raw);
  if (avformat_find_stream_info(in.get(), nullptr) < 0) return c;
  const int index = av_find_best_stream(in.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (index < 0) return c;
  const AVCodecParameters* par = in->streams[index]->codecpar;
  c.range = av_color_range_name(par->color_range);
  c.matrix = av_color_space_name(par->color_space);
  c.primaries = av_color_primaries_name(par->color_primaries);
  c.transfer = av_color_transfer_name(par->color_trc);
  return c;
}

struct Case {
  const char* name;
  Fixture source;
  const char* container;  // output file extension
  Colours expected;
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

class ColourTags : public ::testing::TestWithParam<Case> {};

TEST_P(ColourTags, OutputSaysHowItsColoursAreStored) {
  const Case& c = GetParam();
  TempDir dir;
  const std::string out = dir.folder() + "out." + c.container;
  ASSERT_EQ(ConvertInProcess({"ffmain", "-i", test_media::FixturePath(c.source), "-vcodec",
                              "libx264", "-pix_fmt", "yuv420p", "-an", "-y", out}),
            "");
  const Colours got = ReadColours(out);
  EXPECT_EQ(got.range, c.expected.range);
  EXPECT_EQ(got.matrix, c.expected.matrix);
  EXPECT_EQ(got.primaries, c.expected.primaries);
  EXPECT_EQ(got.transfer, c.expected.transfer);
}

const Colours kSd{"tv", "smpte170m", "smpte170m", "smpte170m"};
const Colours kHd{"tv", "bt709", "bt709", "bt709"};

INSTANTIATE_TEST_SUITE_P(
    Sources, ColourTags,
    ::testing::Values(Case{"Bt601SdMkv", Fixture::kH264AacMp4, "mkv", kSd},
                      Case{"Bt601SdMp4", Fixture::kH264AacMp4, "mp4", kSd},
                      Case{"Bt709HdMp4", Fixture::kBt709HdMkv, "mp4", kHd},
                      // Full-range JPEG pictures become limited range in yuv420p.
                      Case{"FullRangeMjpeg",
                           Fixture::kFullRangeMjpegAvi,
                           "mkv",
                           {"tv", "bt470bg", "smpte170m", "smpte170m"}},
                      // Full-range H.264 decodes as yuvj420p: limited once scaled to yuv420p.
                      Case{"FullRangeBt709", Fixture::kFullRangeBt709Mkv, "mkv", kHd},
                      // Untagged HD is BT.709 to the player: the output says so.
                      Case{"UntaggedHd", Fixture::kUntaggedHdMkv, "mkv", kHd}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Scaled from HD to SD or back, the pictures take the matrix of their new
// size, as a player that reads no tags assumes: the colours read the same
// either way, and the output says which matrix it has.
TEST(ColourMatrix, ScalingAcrossSdAndHdConvertsTheMatrix) {
  const struct {
    const char* name;
    Fixture source;
    const char* size;
    const char* matrix;
  } cases[] = {
      {"HD to SD", Fixture::kBt709HdMkv, "640x360", "smpte170m"},
      {"untagged HD to SD", Fixture::kUntaggedHdMkv, "640x360", "smpte170m"},
      {"SD to HD", Fixture::kH264AacMp4, "1280x720", "bt709"},
      {"HD kept HD", Fixture::kBt709HdMkv, "1024x600", "bt709"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string out = dir.folder() + "out.mkv";
    ASSERT_EQ(ConvertInProcess({"vantello-transcode", "-i", test_media::FixturePath(c.source),
                                "-vcodec", "libx264", "-crf", "12", "-pix_fmt", "yuv420p", "-s",
                                c.size, "-an", "-y", out}),
              "");
    EXPECT_EQ(ReadColours(out).matrix, c.matrix);
    const auto frames = test_media::DecodeVideo(out, 1);
    ASSERT_EQ(frames.size(), 1u);
    const test_media::RgbPicture picture(frames[0].get());
    // The middle of the red (top left) and green (top right) quadrants.
    const test_media::Rgb red = picture.At(picture.width() / 4, picture.height() / 8);
    const test_media::Rgb green = picture.At(picture.width() * 3 / 4, picture.height() / 8);
    EXPECT_GE(red.r, 243);
    EXPECT_LE(red.g, 12);
    EXPECT_LE(red.b, 12);
    EXPECT_LE(green.r, 12);
    EXPECT_GE(green.g, 243);
    EXPECT_LE(green.b, 12);
  }
}

}  // namespace
