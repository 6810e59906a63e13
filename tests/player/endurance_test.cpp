// The short form of the player's endurance run (bench/endurance.h): many
// opens and stops in one process leave no descriptor or thread behind and
// the process's memory flat.
#include <gtest/gtest.h>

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

TEST(PlayerEnduranceTest, OpensAndStopsInOneProcessKeepMemoryFlat) {
  LimitMallocArenas();  // as the programs do
  vlog::SetSink([](int, vlog::Kind, std::string_view) {});
  TempDir dir;
  const std::string clip = (dir.path() / "tiny.mp4").string();
  endurance::MakeTinyClip(clip);
  const endurance::MemoryFigures f = endurance::PlayerOpens(20, 5, clip);
  vlog::SetSink({});
  EXPECT_EQ(f.failures, 0);
  EXPECT_EQ(f.last.descriptors, f.warm.descriptors);
  EXPECT_EQ(f.last.threads, f.warm.threads);
  if (kMeasuresMemory) {
    EXPECT_LT(f.last.rss_kb - f.warm.rss_kb, 5 * 1024);
    EXPECT_LT(f.max_peak_kb - f.warm_peak_kb, 5 * 1024);
  }
}

}  // namespace
