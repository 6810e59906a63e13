// The short form of the queue's endurance runs (bench/endurance.h): many
// start/pause/resume/stop cycles and many conversions in one process with
// the real engine leave no worker, descriptor or thread behind, and the
// process's memory flat.
#include <gtest/gtest.h>

#include <filesystem>

#include "endurance.h"
#include "log/log.h"
#include "support/temp_dir.h"
#include "toolkit/memory.h"

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kMeasuresMemory = false;  // the sanitizers keep memory of their own
#else
constexpr bool kMeasuresMemory = true;
#endif

class QueueEnduranceTest : public ::testing::Test {
 protected:
  QueueEnduranceTest() {
    LimitMallocArenas();  // as the programs do
    vlog::SetSink([](int, vlog::Kind, std::string_view) {});
    endurance::MakeTinyClip(clip_);
    std::filesystem::create_directory(out_);
  }
  ~QueueEnduranceTest() override { vlog::SetSink({}); }

  TempDir dir_;
  const std::string clip_ = (dir_.path() / "tiny.mp4").string();
  const std::string out_ = (dir_.path() / "out").string();
};

TEST_F(QueueEnduranceTest, StartPauseResumeStopCyclesLeaveNothingBehind) {
  const endurance::QueueFigures f = endurance::QueueCycles(20, clip_, out_);
  EXPECT_FALSE(f.hang);
  EXPECT_EQ(f.cycles, 20);
  EXPECT_EQ(f.max_workers, 1);
  EXPECT_EQ(f.error_alerts, 0);
  EXPECT_EQ(f.after.descriptors, f.before.descriptors);
  EXPECT_EQ(f.after.threads, f.before.threads);
  EXPECT_TRUE(std::filesystem::is_empty(out_));
}

TEST_F(QueueEnduranceTest, ConversionsInOneProcessKeepMemoryFlat) {
  const endurance::MemoryFigures f = endurance::Conversions(20, 5, clip_, out_);
  EXPECT_EQ(f.failures, 0);
  // The warm figures are taken while a job runs, which holds its temporary
  // output open (TemporaryHold); after the last job nothing is open.
  EXPECT_EQ(f.last.descriptors, f.warm.descriptors - 1);
  EXPECT_LE(f.last.threads, f.warm.threads);
  if (kMeasuresMemory) {
    EXPECT_LT(f.last.rss_kb - f.warm.rss_kb, 5 * 1024);
    EXPECT_LT(f.max_peak_kb - f.warm_peak_kb, 5 * 1024);
  }
}

}  // namespace
