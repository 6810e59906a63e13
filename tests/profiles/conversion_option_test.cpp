/*
 * Checks how a section of an INI profile file fills a ConversionOption record, and how the parsed
 * file is kept between reads. The fixture writes kProfile into a temporary folder, and the tests
 * call ReadProfile with a section name, a record and a path, then compare the fields. The caller
 * clears the record first, since a file that can't be opened leaves it as it was. LoadCfg is
 * called directly to show that an unchanged file gives the same parsed object. The last test swaps
 * the file under two reading threads.
 */
#include "profiles/conversion_option.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "profiles/ini.h"
#include "support/locale_guard.h"
#include "support/temp_dir.h"

namespace {

// Holds the cases the parser must get right: a semicolon inside quotes belongs to the value, one
// after a bare value starts a comment, a flag may be 2, nvideoriszeoption is written without
// capitals, and TargetType stands twice in the last section.
constexpr const char* kProfile =
    "; a profile\n"
    "[High Quality]\n"
    "FormatName = MP4 Video\n"
    "FormatHint = \"H.264; AAC\"\n"
    "TargetType = mp4\n"
    "BeforePara = -threads 0\n"
    "Para = -f mp4  -g 250\n"
    "PostProcess = post\n"
    "bCanBurn = 1\n"
    "BurnType = dvd\n"
    "bDisableAudio = 1 ; comment\n"
    "bAudioCustomSampleRate = 1\n"
    "nAudioCustomSampleRate = 44100\n"
    "bAudioCustomBitRate = 2\n"
    "nAudioCustomBitRate = 128.5\n"
    "nAudioChannel = 2\n"
    "bAudioCustomVolume = 1\n"
    "nAudioVolume = 512\n"
    "cAudioCodec = aac\n"
    "bDisableVideo = 0\n"
    "bVideoHighQuality = 1\n"
    "bVideoCustomFrameRate = 1\n"
    "nVideoCustomFrameRate = 29.97\n"
    "bVideoCustomBitRate = 1\n"
    "nVideoCustomBitRate = 768\n"
    "nVideoBitRateLevel = 600\n"
    "nVideoBitRateLevel2 = 1200.25\n"
    "nVideoBitRateLevel3 = 2500\n"
    "cVideoCodec = libx264\n"
    "bVideoEnableCrop = 1\n"
    "nVideoCropLeft = 2\n"
    "nVideoCropRight = 4\n"
    "nVideoCropTop = 6\n"
    "nVideoCropBottom = 8\n"
    "bVideoEnablePad = 1\n"
    "nVideoPadLeft = 10\n"
    "nVideoPadRight = 12\n"
    "nVideoPadTop = 14\n"
    "nVideoPadBottom = 16\n"
    "nVideoPadColor = 16744448\n"
    "nvideoriszeoption = 9\n"
    "nVideoCustomSizeX = 640\n"
    "nVideoCustomSizeY = 360\n"
    "nAspect = 2\n"
    "[Low Quality]\n"
    "TargetType = mp4\n"
    "nVideoBitRateLevel = 300\n"
    "TargetType = a-type-name-much-longer-than-its-field\n";

class ReadProfileTest : public ::testing::Test {
 protected:
  // Must stay above path_: members are built in this order, and path_ writes its file into dir_.
  TempDir dir_;
  std::string path_ = dir_.Write("mp4.ini", kProfile);
};

TEST_F(ReadProfileTest, ReadsEveryKeyOfTheSection) {
  ConversionOption o{};
  // The section is written High Quality in the file, so its name is matched without regard to
  // case.
  ReadProfile("high quality", &o, path_.c_str());
  EXPECT_STREQ(o.FormatName, "MP4 Video");
  EXPECT_STREQ(o.FormatHint, "H.264; AAC");
  EXPECT_STREQ(o.TargetType, "mp4");
  EXPECT_STREQ(o.BeforePara, "-threads 0");
  EXPECT_STREQ(o.Para, "-f mp4  -g 250");
  EXPECT_STREQ(o.PostProcess, "post");
  EXPECT_TRUE(o.bCanBurn);
  EXPECT_STREQ(o.BurnType, "dvd");
  EXPECT_TRUE(o.bDisableAudio);
  EXPECT_TRUE(o.bAudioCustomSampleRate);
  EXPECT_EQ(o.nAudioCustomSampleRate, 44100);
  EXPECT_TRUE(o.bAudioCustomBitRate);
  EXPECT_FLOAT_EQ(o.nAudioCustomBitRate, 128.5f);
  EXPECT_EQ(o.nAudioChannel, 2);
  EXPECT_TRUE(o.bAudioCustomVolume);
  EXPECT_EQ(o.nAudioVolume, 512);
  EXPECT_STREQ(o.cAudioCodec, "aac");
  EXPECT_FALSE(o.bDisableVideo);
  EXPECT_TRUE(o.bVideoHighQuality);
  EXPECT_TRUE(o.bVideoCustomFrameRate);
  // Compared exactly: the result must be the double 29.97 narrowed to a float, here and under the
  // locale of the next test.
  EXPECT_EQ(o.nVideoCustomFrameRate, static_cast<float>(29.97));
  EXPECT_TRUE(o.bVideoCustomBitRate);
  EXPECT_EQ(o.nVideoCustomBitRate, 768);
  EXPECT_FLOAT_EQ(o.nVideoBitRateLevel, 600.0f);
  EXPECT_FLOAT_EQ(o.nVideoBitRateLevel2, 1200.25f);
  EXPECT_FLOAT_EQ(o.nVideoBitRateLevel3, 2500.0f);
  EXPECT_EQ(o.nOriginalBitRate, 0);
  EXPECT_EQ(o.nSourceHeight, 0);
  EXPECT_EQ(o.nSourceWidth, 0);
  EXPECT_STREQ(o.cVideoCodec, "libx264");
  EXPECT_TRUE(o.bVideoEnableCrop);
  EXPECT_EQ(o.nVideoCropLeft, 2);
  EXPECT_EQ(o.nVideoCropRight, 4);
  EXPECT_EQ(o.nVideoCropTop, 6);
  EXPECT_EQ(o.nVideoCropBottom, 8);
  EXPECT_TRUE(o.bVideoEnablePad);
  EXPECT_EQ(o.nVideoPadLeft, 10);
  EXPECT_EQ(o.nVideoPadRight, 12);
  EXPECT_EQ(o.nVideoPadTop, 14);
  EXPECT_EQ(o.nVideoPadBottom, 16);
  // 16744448 in the file is 255 * 65536 + 128 * 256, the same number in decimal.
  EXPECT_EQ(o.nVideoPadColor, 0xFF8000);
  EXPECT_EQ(o.nVideoRiszeOption, 9);
  EXPECT_EQ(o.nVideoCustomSizeX, 640);
  EXPECT_EQ(o.nVideoCustomSizeY, 360);
  EXPECT_EQ(o.nAspect, 2);
}

TEST_F(ReadProfileTest, ReadsTheSameUnderADecimalCommaLocale) {
  // Set before the read: a parser that follows the locale would stop at the dot and read 29.97 as
  // 29.
  DecimalCommaLocale locale;
  if (!locale.active()) GTEST_SKIP() << "de_DE.UTF-8 locale missing (scripts/setup makes it)";
  ConversionOption o{};
  ReadProfile("High Quality", &o, path_.c_str());
  EXPECT_EQ(o.nVideoCustomFrameRate, static_cast<float>(29.97));
  EXPECT_FLOAT_EQ(o.nAudioCustomBitRate, 128.5f);
}

TEST_F(ReadProfileTest, MissingKeysStayZeroAndLongTextsAreCut) {
  ConversionOption o{};
  ReadProfile("Low Quality", &o, path_.c_str());
  EXPECT_FLOAT_EQ(o.nVideoBitRateLevel, 300.0f);
  EXPECT_EQ(o.nVideoBitRateLevel2, 0.0f);             // never inherits another key's text
  EXPECT_STREQ(o.TargetType, "a-type-name-much-lo");  // the last occurrence, cut to 19
  EXPECT_STREQ(o.cVideoCodec, "");
}

TEST_F(ReadProfileTest, UnknownQualityGivesAClearedRecord) {
  ConversionOption o{};
  ReadProfile("Medium Quality", &o, path_.c_str());
  const ConversionOption cleared{};
  // Compares the whole record at once, so a field added later is covered too.
  EXPECT_EQ(std::memcmp(&o, &cleared, sizeof o), 0);
}

TEST_F(ReadProfileTest, MissingFileIsReportedOnceAndChangesNothing) {
  const std::string missing = (dir_.path() / "gone.ini").string();
  ConversionOption o{};
  // Not zero, so that a record cleared on failure would show.
  o.nAspect = 1;
  testing::internal::CaptureStderr();
  ReadProfile("High Quality", &o, missing.c_str());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Can't open " + missing + ": " + std::strerror(ENOENT) + "\n");
  EXPECT_EQ(o.nAspect, 1);
  EXPECT_STREQ(o.TargetType, "");
}

// The profile file is read once and kept: unchanged, the same parsed file
// serves every read; changed (its size, or only its time), it is read again.
TEST_F(ReadProfileTest, AChangedFileIsReadAgain) {
  const auto first = LoadCfg(path_.c_str());
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(LoadCfg(path_.c_str()), first);

  const struct {
    const char* what;
    const char* content;
    bool later_time;
    const char* target;
  } cases[] = {
      {"longer", "[High Quality]\nTargetType = mkv\nnAspect = 3\n", false, "mkv"},
      // The same size as the one before, written within the file system's
      // clock tick: only the time set later tells.
      {"same size", "[High Quality]\nTargetType = avi\nnAspect = 3\n", true, "avi"},
  };
  // The rows run in order on one file: the first changes the size of what kProfile left, the
  // second swaps mkv for avi and so keeps the size the first row wrote.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Read before the write, so that two seconds more gives a time different from the one the kept
    // file was read with.
    const auto before = std::filesystem::last_write_time(path_);
    dir_.Write("mp4.ini", c.content);
    if (c.later_time) std::filesystem::last_write_time(path_, before + std::chrono::seconds(2));
    ConversionOption o{};
    ReadProfile("High Quality", &o, path_.c_str());
    EXPECT_STREQ(o.TargetType, c.target);
    EXPECT_EQ(o.nAspect, 3);
  }
}

// Records read on several threads while the file is rewritten: each read
// gives one version of the file or the other, never a mix.
TEST_F(ReadProfileTest, ThreadsReadWhileTheFileChanges) {
  // 22 makes the second text one byte longer, so a swap between the two changes the size even when
  // the times are equal.
  const std::string versions[] = {"[q]\nTargetType = mp4\nnAspect = 1\n",
                                  "[q]\nTargetType = mkv\nnAspect = 22\n"};
  // Must exist before the threads start: a read without the file leaves the record cleared, which
  // counts as mixed.
  dir_.Write("q.ini", versions[0]);
  const std::string path = (dir_.path() / "q.ini").string();
  std::atomic<int> mixed{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 2; ++t) {
    readers.emplace_back([&] {
      for (int n = 0; n < 300; ++n) {
        ConversionOption o{};
        ReadProfile("q", &o, path.c_str());
        const std::string target = o.TargetType;
        const bool ok = (target == "mp4" && o.nAspect == 1) || (target == "mkv" && o.nAspect == 22);
        if (!ok) ++mixed;
      }
    });
  }
  for (int n = 0; n < 50; ++n) {
    const std::string temporary = path + ".new";
    // The unnamed stream closes at the end of this statement, so the whole text is in the file
    // before the rename.
    std::ofstream(temporary) << versions[n % 2];
    // On POSIX systems rename puts the new file in place in one step, so a reader opens the old
    // one or the new one whole.
    std::filesystem::rename(temporary, path);
  }
  // The threads hold mixed and path by reference, so they must end before the count is read and
  // the locals go.
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(mixed, 0);
}

}  // namespace
