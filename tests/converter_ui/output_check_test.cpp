// The check a finished conversion's output is held to, on generated clips
// standing in for what an engine may leave behind.
#include "jobs/output_check.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "support/test_media.h"
#include "transcoder/convert_in_process.h"

namespace {

using test_media::Fixture;
using test_media::FixturePath;

// The arguments the worker would run with, "-i" for the input as the engine
// takes it, with `extra` placed after the input.
std::vector<std::string> Arguments(const std::string& source, const std::string& output,
                                   std::vector<std::string> extra = {}) {
  std::vector<std::string> args{"vantello", "-i", "file:" + source};
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back("file:" + output);
  return args;
}

TEST(OutputCheck, AFileCheckedAgainstItselfPasses) {
  // Every kind of container, those that only estimate their length among
  // them, and a source that starts at 1.4 s.
  for (const Fixture f :
       {Fixture::kH264AacMp4, Fixture::kMpeg4Mp3Avi, Fixture::kVp9OpusWebm, Fixture::kMpeg2Mp2Ts,
        Fixture::kMp3Audio, Fixture::kWavAudio, Fixture::kMpeg2Mp2StartTs, Fixture::kLateAudioMp4,
        Fixture::kH264AacFlv, Fixture::kWmv2Wma2Asf}) {
    const std::string path = FixturePath(f);
    EXPECT_EQ(CheckOutput({path, path, Arguments(path, path)}), "") << test_media::FixtureName(f);
  }
}

TEST(OutputCheck, WhatAnEngineMayLeaveBehind) {
  TempDir dir;
  const std::string source = FixturePath(Fixture::kH264AacMp4);  // 2 s, video and audio
  const std::string missing = (dir.path() / "missing.mp4").string();
  const std::string empty = dir.Write("empty.mp4", "");
  const std::string text = dir.Write("text.mp4", "not a movie at all\n");
  const std::string truncated = FixturePath(Fixture::kTruncatedMp4);
  const std::string video_only = FixturePath(Fixture::kVideoOnlyMp4);
  const std::string short_clip = FixturePath(Fixture::kH264Aac720pMp4);  // 1 s
  const std::string audio_only = FixturePath(Fixture::kMp3Audio);        // 2 s
  const struct {
    const char* what;
    std::string output;
    std::vector<std::string> extra;
    std::string reason;  // empty: passes
  } cases[] = {
      {"nothing written", missing, {}, "The conversion wrote no output file."},
      {"an empty file", empty, {}, "The output file is empty."},
      {"not media", text, {}, "The output file cannot be read: "},
      {"cut short", truncated, {}, "The output file cannot be read: "},
      {"a stream missing", video_only, {}, "The output file has no audio stream."},
      {"the stream left out on purpose", video_only, {"-an"}, ""},
      {"too short", short_clip, {}, "The output lasts 1."},
      {"the length asked for", short_clip, {"-t", "1"}, ""},
      {"the length asked for, as a clock", short_clip, {"-t", "00:00:01.000"}, ""},
      {"started later", short_clip, {"-ss", "1"}, ""},
      {"frames counted", short_clip, {"-vframes", "25"}, ""},
      {"audio only by choice", audio_only, {"-vn"}, ""},
      {"a video stream missing", audio_only, {"-f", "mp4"}, "The output file has no video stream."},
  };
  for (const auto& c : cases) {
    const std::string reason =
        CheckOutput({source, c.output, Arguments(source, c.output, c.extra)});
    if (c.reason.empty()) {
      EXPECT_EQ(reason, "") << c.what;
    } else {
      EXPECT_EQ(reason.substr(0, c.reason.size()), c.reason) << c.what << ": " << reason;
    }
  }
}

TEST(OutputCheck, ASourceThatDeclaresALengthItDoesNotHold) {
  // A fragmented MP4 whose header gives no real length (it reads as almost
  // 40 hours): its output is held to what the source's packets hold.
  const std::string source =
      std::string(VANTELLO_REAL_MEDIA_DIR) + "/exo_mp4_sample_fragmented.mp4";
  if (!std::filesystem::exists(source)) GTEST_SKIP() << "no " << source;
  EXPECT_GT(MediaSeconds(source), 3600);
  EXPECT_EQ(CheckOutput({source, source, Arguments(source, source)}), "");
  // An output of the wrong length is still found out, measured against
  // what the source holds (about a second).
  const std::string clip = FixturePath(Fixture::kH264Aac720pMp4);  // 1 s
  EXPECT_EQ(CheckOutput({source, clip, Arguments(source, clip, {"-ss", "0.5"})}).substr(0, 37),
            "The output lasts 1.00 s instead of 0.");
}

TEST(OutputCheck, ASubtitleCuePastThePicturesDoesNotCount) {
  // Pictures and sound end at 2 s, the last subtitle cue at 4 s: the
  // container lasts 4 s, what an output keeps of it 2 s.
  TempDir dir;
  test_media::ClipSpec clip;
  clip.format = "matroska";
  clip.video_codec = "libx264";
  clip.audio_codec = "aac";
  clip.text_subtitle_codec = "subrip";
  clip.last_text_subtitle_until = 4.0;
  const std::string source = (dir.path() / "long-cue.mkv").string();
  test_media::MakeClip(source, clip);
  ASSERT_NEAR(test_media::ReadTimestamps(source).back().end_seconds, 4.0, 0.1);
  EXPECT_NEAR(MediaSeconds(source), 2.0, 0.1);

  const std::string mp4 = (dir.path() / "out.mp4").string();
  const std::vector<std::string> args = Arguments(source, mp4, {"-vcodec", "libx264"});
  ASSERT_EQ(ConvertInProcess(args), "");
  EXPECT_EQ(CheckOutput({source, mp4, args}), "");
  // The source itself, subtitle and all, against itself.
  EXPECT_EQ(CheckOutput({source, source, Arguments(source, source)}), "");
  // An output shorter than the pictures still fails.
  const std::string short_clip = FixturePath(Fixture::kH264Aac720pMp4);  // 1 s
  EXPECT_EQ(CheckOutput({source, short_clip, Arguments(source, short_clip)}).substr(0, 36),
            "The output lasts 1.00 s instead of 2");
}

TEST(OutputCheck, ImageSequences) {
  TempDir dir;
  const std::string source = FixturePath(Fixture::kH264AacMp4);
  const std::string pattern = (dir.path() / "movie%d.jpg").string();
  EXPECT_EQ(CheckOutput({source, pattern, Arguments(source, pattern)}),
            "The conversion wrote no images.");
  dir.Write("movie1.jpg", "");
  EXPECT_EQ(CheckOutput({source, pattern, Arguments(source, pattern)}),
            "The conversion wrote no images.");
  // A '%' of the names, doubled in the pattern.
  const std::string odd = dir.Write("100%1.jpg", "");
  const std::string escaped = (dir.path() / "100%%%d.jpg").string();
  EXPECT_EQ(CheckOutput({source, escaped, Arguments(source, escaped)}),
            "The conversion wrote no images.");
  std::filesystem::copy_file(FixturePath(Fixture::kWavAudio), odd,
                             std::filesystem::copy_options::overwrite_existing);
  EXPECT_NE(CheckOutput({source, escaped, Arguments(source, escaped)}),
            "The conversion wrote no images.");
}

TEST(OutputCheck, LengthsOfContainersThatOnlyEstimateIt) {
  // MP3 and MPEG-TS give their length from the bit rate or the timestamps;
  // the check counts the packets where the container only guesses.
  EXPECT_NEAR(MediaSeconds(FixturePath(Fixture::kMp3Audio)), 2.0, 0.1);
  EXPECT_NEAR(MediaSeconds(FixturePath(Fixture::kMpeg2Mp2Ts)), 2.0, 0.1);
  EXPECT_LT(MediaSeconds(FixturePath(Fixture::kNotMedia)), 0);
}

}  // namespace
