#include "player/audio_sync.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

TEST(SubtitlePalette, RgbaBecomesYuva) {
  const struct {
    uint32_t rgba, yuva;
  } colours[] = {
      {0xffffffff, 0xffeb8080},  // white: Y 235, U 128, V 128
      {0xff000000, 0xff108080},  // black: Y 16
      {0x80ff0000, 0x80515af0},  // half-transparent red
  };
  for (const auto& c : colours) EXPECT_EQ(RgbaToYuva(c.rgba), c.yuva) << std::hex << c.rgba;
}

// A video-master state with 16-bit stereo at 44100 Hz (corrections start at
// an average difference of 2048 / 44100 s), the audio clock `ahead` seconds
// ahead of the video clock.
void Synced(VideoState& is, double ahead) {
  static AVStream stream{};
  is.audio_stream = &stream;
  is.video_stream = &stream;
  is.sync_mode = 1;
  is.audio_device_rate = 44100;
  is.audio_device_channels = 2;
  ResetAudioSync(&is, 44100);
  is.shown_pts = 10.0;
  is.shown_pts_time = 0;
  is.audio_clock = 10.0 + ahead;
}

TEST(AudioSync, CorrectsOnlyAfterTwentyDifferencesAndAtMostTenPercent) {
  const struct {
    double ahead;
    int size;      // bytes of the block (4 per sample frame)
    int expected;  // after the correction
  } cases[] = {
      {0.05, 400, 440},        // ahead: lengthened, capped at +10 %
      {-0.05, 400, 360},       // behind: shortened, capped at -10 %
      {0.05, 400000, 408820},  // 2205 frames added, within 10 %
      {0.01, 400, 400},        // below the threshold: unchanged
  };
  for (const auto& c : cases) {
    VideoState is;
    Synced(is, c.ahead);
    std::vector<uint8_t> block(static_cast<std::size_t>(c.size));
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i);
    for (int i = 0; i < kAudioDiffAverageCount; ++i) {
      EXPECT_EQ(synchronize_audio(&is, block, c.size, 0), c.size) << "still measuring";
    }
    const int size = synchronize_audio(&is, block, c.size, 0);
    EXPECT_EQ(size, c.expected) << c.ahead << " " << c.size;
    ASSERT_GE(block.size(), static_cast<std::size_t>(size));
    // Added frames repeat the last one.
    for (int at = c.size; at < size; at += 4) {
      ASSERT_EQ(std::memcmp(&block[at], &block[c.size - 4], 4), 0);
    }
  }
}

TEST(AudioSync, AudioMasterAndFarOffAreLeftAlone) {
  VideoState is;
  Synced(is, 0.05);
  is.sync_mode = 0;
  std::vector<uint8_t> block(400);
  for (int i = 0; i < 30; ++i) EXPECT_EQ(synchronize_audio(&is, block, 400, 0), 400);

  VideoState far;
  Synced(far, 12.0);
  for (int i = 0; i < 30; ++i) EXPECT_EQ(synchronize_audio(&far, block, 400, 0), 400);
  EXPECT_EQ(far.audio_drift_count, 0);
}

}  // namespace
