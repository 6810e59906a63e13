// The sound's tempo change: the length follows the speed and the pitch stays.
#include "player/audio_tempo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

constexpr int kRate = 48000;
constexpr int kChannels = 2;
constexpr double kTone = 440;

// `seconds` of a tone in 16-bit stereo.
std::vector<uint8_t> Tone(double seconds) {
  const int samples = static_cast<int>(seconds * kRate);
  std::vector<int16_t> pcm(static_cast<std::size_t>(samples) * kChannels);
  for (int i = 0; i < samples; ++i) {
    const auto v = static_cast<int16_t>(12000 * std::sin(2 * M_PI * kTone * i / kRate));
    pcm[2 * i] = pcm[2 * i + 1] = v;
  }
  std::vector<uint8_t> bytes(pcm.size() * 2);
  std::memcpy(bytes.data(), pcm.data(), bytes.size());
  return bytes;
}

// The tone's frequency heard in the left channel: its sign changes per second.
double Frequency(const std::vector<uint8_t>& bytes) {
  std::vector<int16_t> pcm(bytes.size() / 2);
  std::memcpy(pcm.data(), bytes.data(), pcm.size() * 2);
  int changes = 0;
  const std::size_t samples = pcm.size() / kChannels;
  for (std::size_t i = 1; i < samples; ++i) changes += (pcm[2 * i] >= 0) != (pcm[2 * (i - 1)] >= 0);
  return changes / 2.0 / (static_cast<double>(samples) / kRate);
}

class AudioTempoTest : public testing::TestWithParam<double> {};

TEST_P(AudioTempoTest, TheLengthFollowsTheSpeedAndThePitchStays) {
  const double speed = GetParam();
  const std::vector<uint8_t> in = Tone(2.0);
  AudioTempo tempo;
  std::vector<uint8_t> out;
  // In the device's blocks, as the audio callback gives them.
  constexpr int kBlock = 1024 * kChannels * 2;
  for (std::size_t at = 0; at < in.size(); at += kBlock) {
    const int bytes = static_cast<int>(std::min<std::size_t>(kBlock, in.size() - at));
    ASSERT_TRUE(tempo.Process(in.data() + at, bytes, kRate, kChannels, speed, &out));
  }
  const double out_seconds = static_cast<double>(out.size()) / (kRate * kChannels * 2);
  // What came out stood for the input less what the filter still holds.
  EXPECT_NEAR(out_seconds * speed + tempo.held_seconds(), 2.0, 0.01);
  EXPECT_LT(tempo.held_seconds(), 0.2);
  EXPECT_NEAR(Frequency(out), kTone, kTone * 0.03);
  tempo.Reset();
  EXPECT_EQ(tempo.held_seconds(), 0);
}

INSTANTIATE_TEST_SUITE_P(Speeds, AudioTempoTest, testing::Values(0.5, 0.75, 1.25, 2.0));

// A change of speed while playing is taken without starting afresh: the
// first half at 2x, the second at 0.5x.
TEST(AudioTempo, ChangesSpeedOnTheWay) {
  const std::vector<uint8_t> in = Tone(1.0);
  AudioTempo tempo;
  std::vector<uint8_t> out;
  constexpr int kBlock = 1024 * kChannels * 2;
  for (std::size_t at = 0; at < in.size(); at += kBlock) {
    const int bytes = static_cast<int>(std::min<std::size_t>(kBlock, in.size() - at));
    const double speed = at < in.size() / 2 ? 2.0 : 0.5;
    ASSERT_TRUE(tempo.Process(in.data() + at, bytes, kRate, kChannels, speed, &out));
  }
  const double seconds = static_cast<double>(out.size()) / (kRate * kChannels * 2);
  // 0.25 s and 1 s, less what the filter holds at the end.
  EXPECT_NEAR(seconds + tempo.held_seconds() / 0.5, 1.25, 0.05);
  EXPECT_NEAR(Frequency(out), kTone, kTone * 0.03);
}

}  // namespace
