// What the player keeps from start to start: the volume and mute, and where
// a long file was stopped before its end.

#include "player_ui/player_memory.h"
#include "support/memory_defaults.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <ostream>
#include <string>

namespace {

// One row of the table: a save with its length, and the position expected back. The name becomes
// part of the test's name, so it must be unique and made of letters, digits or underscores.
struct Stop {
  const char* name;
  double position, duration;
  std::optional<double> offered;  // what opening the file again offers
};

// GoogleTest finds this by argument lookup and prints the row's name in a failure instead of its
// bytes.
void PrintTo(const Stop& s, std::ostream* out) {
  *out << s.name;
}

const Stop kStops[] = {
    {"LongFileStoppedInTheMiddle", 2465.4, 5400, 2465.4},
    {"ShortFileIsNotKept", 300, 590, std::nullopt},
    {"JustOverTenMinutes", 100, 601, 100.0},
    {"StoppedAtTheVeryStart", 4, 5400, std::nullopt},
    {"StoppedAtTheVeryEnd", 5395, 5400, std::nullopt},
    {"UnknownLength", 500, 0, std::nullopt},
};

class PlayerMemoryStops : public testing::TestWithParam<Stop> {};

TEST_P(PlayerMemoryStops, OfferedWhenLongAndStoppedBeforeTheEnd) {
  MemoryDefaults defaults;
  PlayerMemory memory(defaults);
  const Stop& s = GetParam();
  memory.SavePosition("/films/a film.mkv", s.position, s.duration);
  // Another start reads the same defaults.
  PlayerMemory later(defaults);
  const std::optional<double> offered = later.ResumePosition("/films/a film.mkv");
  // Stops the test on a mismatch, so that the expected value below is not read from an empty
  // optional.
  ASSERT_EQ(offered.has_value(), s.offered.has_value());
  if (offered) {
    EXPECT_NEAR(*offered, *s.offered, 0.001);
  }
  // A position belongs to its path: a save for one file offers nothing for another.
  EXPECT_FALSE(later.ResumePosition("/films/another.mkv"));
}

INSTANTIATE_TEST_SUITE_P(Table, PlayerMemoryStops, testing::ValuesIn(kStops),
                         [](const testing::TestParamInfo<Stop>& info) { return info.param.name; });

TEST(PlayerMemory, ALaterStopReplacesTheEarlierAndAnEndForgetsIt) {
  MemoryDefaults defaults;
  PlayerMemory memory(defaults);
  memory.SavePosition("/f/a.mkv", 1000, 5400);
  memory.SavePosition("/f/b.mkv", 2000, 5400);
  memory.SavePosition("/f/a.mkv", 3000, 5400);
  EXPECT_EQ(memory.ResumePosition("/f/a.mkv"), 3000);
  EXPECT_EQ(memory.ResumePosition("/f/b.mkv"), 2000);
  memory.Forget("/f/a.mkv");
  EXPECT_FALSE(memory.ResumePosition("/f/a.mkv"));
  EXPECT_EQ(memory.ResumePosition("/f/b.mkv"), 2000);
}

TEST(PlayerMemory, KeepsOnlyTheLatestFiles) {
  MemoryDefaults defaults;
  PlayerMemory memory(defaults);
  // Runs once more than kResumeEntries, so the last save pushes out the oldest, file 0, and file 1
  // becomes the oldest one kept.
  for (size_t i = 0; i <= kResumeEntries; ++i)
    memory.SavePosition("/f/" + std::to_string(i) + ".mkv", 1000, 5400);
  EXPECT_FALSE(memory.ResumePosition("/f/0.mkv"));
  EXPECT_TRUE(memory.ResumePosition("/f/1.mkv"));
  EXPECT_TRUE(memory.ResumePosition("/f/" + std::to_string(kResumeEntries) + ".mkv"));
}

TEST(PlayerMemory, VolumeAndMuteFromStartToStart) {
  MemoryDefaults defaults;
  // Each line builds a new temporary PlayerMemory, so the values can pass between lines through
  // the defaults alone. An empty store gives volume 100, not muted.
  EXPECT_EQ(PlayerMemory(defaults).Volume(), 100);
  EXPECT_FALSE(PlayerMemory(defaults).Muted());
  PlayerMemory(defaults).SaveVolume(35, true);
  EXPECT_EQ(PlayerMemory(defaults).Volume(), 35);
  EXPECT_TRUE(PlayerMemory(defaults).Muted());
  // Written straight into the store, past SaveVolume, so the range is checked on reading: 250
  // comes back as 100.
  defaults.SetInt("player/volume", 250);  // edited by hand
  EXPECT_EQ(PlayerMemory(defaults).Volume(), 100);
}

TEST(PlayerMemory, ResumeNoticeReadsAsTheTimeDisplay) {
  // The fraction is dropped: 2465.9 is 41 minutes and 5.9 seconds. Minutes and seconds take two
  // digits, the hours here one.
  EXPECT_EQ(ResumeNotice(2465.9), "Resume from 0:41:05");
  EXPECT_EQ(ResumeNotice(3 * 3600 + 7), "Resume from 3:00:07");
}

}  // namespace
