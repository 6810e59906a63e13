// How long each picture stays on screen, against the master clock.
#include <gtest/gtest.h>

#include "player/player_internal.h"

namespace {

struct TimingCase {
  const char* name;
  double last_pts, last_delay;  // the previous picture and the last good interval
  double pts;                   // this picture
  bool follow_master;
  double master;
  double delay;       // how long it stays
  double kept_delay;  // the last good interval afterwards
  bool late;
};

class PictureTiming : public ::testing::TestWithParam<TimingCase> {};

TEST_P(PictureTiming, Delay) {
  const TimingCase& c = GetParam();
  double last_pts = c.last_pts, last_delay = c.last_delay;
  bool late = false;
  EXPECT_NEAR(PictureDelay(c.pts, &last_pts, &last_delay, c.follow_master, c.master, &late),
              c.delay, 1e-9);
  EXPECT_DOUBLE_EQ(last_pts, c.pts);
  EXPECT_NEAR(last_delay, c.kept_delay, 1e-9);
  EXPECT_EQ(late, c.late);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PictureTiming,
    ::testing::Values(
        TimingCase{"OnTime", 1.0, 0.04, 1.04, true, 1.04, 0.04, 0.04, false},
        TimingCase{"SameTimeAsBefore", 1.0, 0.04, 1.0, true, 1.0, 0.04, 0.04, false},
        TimingCase{"BackwardsInTime", 2.0, 0.05, 1.0, false, 0, 0.05, 0.05, false},
        TimingCase{"GapOfTenSeconds", 1.0, 0.04, 11.0, false, 0, 0.04, 0.04, false},
        TimingCase{"HalfASecondLate", 1.0, 0.04, 1.04, true, 1.54, 0.0, 0.04, true},
        TimingCase{"HalfASecondEarly", 1.0, 0.04, 1.04, true, 0.54, 0.08, 0.04, false},
        TimingCase{"TenSecondsOffIsNotCorrected", 1.0, 0.04, 1.04, true, 20.0, 0.04, 0.04, false},
        TimingCase{"WithinTheThreshold", 1.0, 0.04, 1.04, true, 1.07, 0.04, 0.04, false},
        TimingCase{"NoMasterToFollow", 1.0, 0.04, 1.04, false, 5.0, 0.04, 0.04, false},
        // A 5 ms interval still needs 10 ms of difference to count as late.
        TimingCase{"ShortIntervalMinimumThreshold", 1.0, 0.04, 1.005, true, 1.012, 0.005, 0.005,
                   false}),
    [](const ::testing::TestParamInfo<TimingCase>& info) { return info.param.name; });

// How long a picture waits in the queue for a running master clock.
struct WaitCase {
  const char* name;
  double pts, master, display_cost;
  double wait;
};

class PictureWaiting : public ::testing::TestWithParam<WaitCase> {};

TEST_P(PictureWaiting, Wait) {
  const WaitCase& c = GetParam();
  EXPECT_NEAR(PictureWait(c.pts, c.master, c.display_cost), c.wait, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PictureWaiting,
    ::testing::Values(WaitCase{"Early", 2.0, 1.97, 0, 0.03},
                      // Drawing takes 12 ms: the picture is drawn that much ahead.
                      WaitCase{"EarlyLessTheDrawing", 2.0, 1.97, 0.012, 0.018},
                      WaitCase{"DueNow", 2.0, 2.0, 0, 0},
                      WaitCase{"WithinTheLastMillisecond", 2.0, 1.999, 0, 0},
                      WaitCase{"Late", 2.0, 2.1, 0, 0},
                      // A clock ten seconds off is not waited for.
                      WaitCase{"ClockFarBehind", 20.0, 5.0, 0, 0}),
    [](const ::testing::TestParamInfo<WaitCase>& info) { return info.param.name; });

TEST(DisplayCost, FollowsTheDrawingTimeAndIgnoresStalls) {
  double cost = 0;
  for (int i = 0; i < 100; ++i) cost = NextDisplayCost(cost, 0.015);
  EXPECT_NEAR(cost, 0.015, 0.001);
  // One draw held up by a second (the window being dragged) moves it by a
  // tenth of the bound only.
  EXPECT_LT(NextDisplayCost(cost, 1.0), 0.03);
}

}  // namespace
