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

}  // namespace
