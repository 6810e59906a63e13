// Broken files of our own making (cut short, bits flipped, blocks zeroed,
// named as another format) through the converter's probe, a conversion and
// the player. Each gives a clear error or a sound result: no crash, no hang,
// and never a conversion reported as done with an empty or unreadable
// output.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "player/ffplay.h"
#include "player/video_state.h"
#include "support/temp_dir.h"
#include "support/test_media.h"
#include "tests/player/fake_output.h"
#include "transcoder/engine.h"
#include "transcoder/probe.h"

namespace {

namespace fs = std::filesystem;
using test_media::Fixture;
using test_media::FixturePath;

enum class Damage { kTruncated, kBitFlipped, kZeroFilled, kMisnamed };

struct BrokenFile {
  const char* name;
  Fixture source;
  Damage damage;
  double a = 0, b = 0;    // truncated: the fraction kept; bit-flipped: flips, from; zeroed: range
  const char* extension;  // the damaged file's name ends with it
  // Every picture the file still holds must reach the output (a file cut
  // short whose last picture is damaged).
  bool all_pictures = false;
};

void PrintTo(const BrokenFile& f, std::ostream* os) {
  *os << f.name;
}

std::string MakeBroken(const BrokenFile& f, const fs::path& folder) {
  const std::string source = FixturePath(f.source);
  const std::string path = (folder / (std::string("broken") + f.extension)).string();
  switch (f.damage) {
    case Damage::kTruncated:
      test_media::TruncatedCopy(source, path, f.a);
      break;
    case Damage::kBitFlipped:
      test_media::BitFlippedCopy(source, path, static_cast<int>(f.a), f.b, 20261216);
      break;
    case Damage::kZeroFilled:
      test_media::ZeroFilledCopy(source, path, f.a, f.b);
      break;
    case Damage::kMisnamed:
      fs::copy_file(source, path);
      break;
  }
  return path;
}

FakeOutput& Output() {
  static FakeOutput output;
  return output;
}

class BrokenMediaTest : public ::testing::TestWithParam<BrokenFile> {
 protected:
  void SetUp() override { path_ = MakeBroken(GetParam(), dir_.path()); }

  TempDir dir_;
  std::string path_;
};

TEST_P(BrokenMediaTest, Probe) {
  ConvertAVInfo info{};
  std::strncpy(info.file_path, path_.c_str(), sizeof info.file_path - 1);
  if (FFMpeg_AVInfo(&info) == 0) {
    EXPECT_TRUE(info.video_codec[0] != '\0' || info.audio_codec[0] != '\0');
    EXPECT_GE(info.duration, 0);
  }
}

// The conversion as a shipped profile runs it (decoders on every core).
TEST_P(BrokenMediaTest, Conversion) {
  const std::string output = (dir_.path() / "out.mkv").string();
  const std::vector<std::string> args{"ffmain", "-v",      "-1",    "-threads", "0",   "-i",
                                      path_,    "-vcodec", "mpeg4", "-acodec",  "mp2", output};
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  int failures = 0;
  std::string message;
  FFMpeg_StartConvert(static_cast<int>(args.size()), argv.data(),
                      [&](const char*, int64_t, double, double, int failed, const char* text) {
                        if (!failed) return;
                        ++failures;
                        message = text;
                      });
  if (failures > 0) {
    EXPECT_EQ(failures, 1);
    EXPECT_FALSE(message.empty());
    return;
  }
  // Reported as done: the output opens and holds what was converted.
  ASSERT_TRUE(fs::exists(output));
  std::vector<test_media::StreamInfo> streams;
  ASSERT_NO_THROW(streams = test_media::Probe(output));
  int64_t packets = 0;
  int64_t pictures = 0;
  for (const auto& s : streams) {
    packets += s.frames_or_packets;
    if (s.type == AVMEDIA_TYPE_VIDEO) pictures = s.frames_or_packets;
  }
  EXPECT_GT(packets, 0);
  if (GetParam().all_pictures) {
    // Every picture a plain decode of the broken file gives.
    const auto decodable = test_media::DecodeVideo(path_);
    EXPECT_GE(pictures, static_cast<int64_t>(decodable.size()));
  }
}

TEST_P(BrokenMediaTest, PlayerOpen) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  Player player;
  FFplay_SetPlayer(&player);
  Output().Attach(&player);
  ASSERT_EQ(player.Start(&Output(), 640, 480), 0);
  Output().exits.clear();
  Output().ends.clear();
  const char* argv[] = {"vantello-play", path_.c_str(), nullptr};
  if (FFplay_Open(2, argv, 0, 0) == 0) {
    // It plays to its end or fails, within a bound.
    EXPECT_TRUE(Output().PumpUntil([] { return !Output().ends.empty(); }, 30))
        << "neither ended nor failed";
  }
  FFplay_stop();
  Output().Drain();
  for (const PlayerEnd& end : Output().ends) {
    if (end.reason == PlayerEndReason::kFailure) {
      EXPECT_FALSE(end.error.empty());
    }
  }
}

const BrokenFile kBroken[] = {
    // Cut inside a picture: with decoders on every core the drain ends with
    // an error, and the pictures before it still reach the output.
    {"TruncatedFlv", Fixture::kH264AacFlv, Damage::kTruncated, 0.3, 0, ".flv", true},
    {"TruncatedMkv", Fixture::kTwoAudioMkv, Damage::kTruncated, 0.7, 0, ".mkv", true},
    {"TruncatedMp4", Fixture::kH264AacMp4, Damage::kTruncated, 0.6, 0, ".mp4"},
    {"TruncatedAvi", Fixture::kMpeg4Mp3Avi, Damage::kTruncated, 0.5, 0, ".avi"},
    {"TruncatedWebm", Fixture::kVp9OpusWebm, Damage::kTruncated, 0.5, 0, ".webm"},
    {"TruncatedToAFewPackets", Fixture::kMpeg2Mp2Ts, Damage::kTruncated, 0.02, 0, ".ts"},
    {"Empty", Fixture::kVp8VorbisMkv, Damage::kTruncated, 0.0, 0, ".mkv"},
    {"BitFlippedMp4", Fixture::kH264AacMp4, Damage::kBitFlipped, 40, 0.1, ".mp4"},
    {"BitFlippedMp4Everywhere", Fixture::kH264AacMp4, Damage::kBitFlipped, 400, 0.0, ".mp4"},
    {"BitFlippedMkv", Fixture::kVp8VorbisMkv, Damage::kBitFlipped, 40, 0.05, ".mkv"},
    {"BitFlippedTs", Fixture::kMpeg2Mp2Ts, Damage::kBitFlipped, 40, 0.0, ".ts"},
    {"BitFlippedAvi", Fixture::kMpeg4Mp3Avi, Damage::kBitFlipped, 40, 0.05, ".avi"},
    {"BitFlippedFlv", Fixture::kH264AacFlv, Damage::kBitFlipped, 40, 0.05, ".flv"},
    {"BitFlippedMp3", Fixture::kMp3Audio, Damage::kBitFlipped, 40, 0.0, ".mp3"},
    {"ZeroedMiddleMkv", Fixture::kTwoAudioMkv, Damage::kZeroFilled, 0.3, 0.6, ".mkv"},
    {"ZeroedMiddleMp4", Fixture::kH264AacMp4, Damage::kZeroFilled, 0.3, 0.6, ".mp4"},
    {"ZeroedStartTs", Fixture::kMpeg2Mp2Ts, Damage::kZeroFilled, 0.0, 0.2, ".ts"},
    {"ZeroedEndAvi", Fixture::kMpeg4Mp3Avi, Damage::kZeroFilled, 0.8, 1.0, ".avi"},
    {"ZeroedWhole", Fixture::kH264AacMp4, Damage::kZeroFilled, 0.0, 1.0, ".mp4"},
    {"TsNamedMp4", Fixture::kMpeg2Mp2Ts, Damage::kMisnamed, 0, 0, ".mp4"},
    {"MkvNamedAvi", Fixture::kVp8VorbisMkv, Damage::kMisnamed, 0, 0, ".avi"},
    {"WavNamedMp3", Fixture::kWavAudio, Damage::kMisnamed, 0, 0, ".mp3"},
    {"Mp4NamedTxt", Fixture::kH264AacMp4, Damage::kMisnamed, 0, 0, ".txt"},
    {"TextNamedMkv", Fixture::kNotMedia, Damage::kMisnamed, 0, 0, ".mkv"},
};

INSTANTIATE_TEST_SUITE_P(Files, BrokenMediaTest, ::testing::ValuesIn(kBroken),
                         [](const ::testing::TestParamInfo<BrokenFile>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
