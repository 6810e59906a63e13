// The audio callback on a real clip, called directly as the device would.
#include "player/audio_output.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "support/test_media.h"

namespace {

using test_media::Fixture;

class AudioOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    packet_queue_init(&is_.audio_queue);
    AVFormatContext* ic = nullptr;
    const std::string path = test_media::FixturePath(Fixture::kWavAudio);
    ASSERT_EQ(avformat_open_input(&ic, path.c_str(), nullptr, nullptr), 0);
    input_.reset(ic);
    ASSERT_GE(avformat_find_stream_info(ic, nullptr), 0);
    // Queue every packet, as the demux thread does.
    PacketPtr pkt(av_packet_alloc());
    while (av_read_frame(ic, pkt.get()) >= 0) packet_queue_put(&is_.audio_queue, pkt.get());
    ASSERT_TRUE(OpenAudioDecoder(&is_, ic->streams[0]));
    expected_ = test_media::DecodeAudioS16(path, nullptr, nullptr);
  }
  void TearDown() override { packet_queue_end(&is_.audio_queue); }

  // Asks the callback for `bytes` in device-sized pieces.
  std::vector<int16_t> Play(std::size_t bytes) {
    std::vector<int16_t> out(bytes / 2);
    auto* at = reinterpret_cast<uint8_t*>(out.data());
    for (std::size_t done = 0; done < bytes;) {
      const int piece = static_cast<int>(std::min<std::size_t>(4096, bytes - done));
      sdl_audio_callback(&is_, at + done, piece);
      done += static_cast<std::size_t>(piece);
    }
    return out;
  }

  VideoState is_;
  InputContextPtr input_;
  std::vector<int16_t> expected_;
};

TEST_F(AudioOutputTest, PlaysEverySampleAtFullVolume) {
  is_.show_waves = 1;
  const std::vector<int16_t> played = Play(expected_.size() * 2);
  EXPECT_EQ(played, expected_);
  EXPECT_EQ(is_.audio_device_channels, 2);
  EXPECT_NEAR(get_audio_clock(&is_), 2.0, 0.001);
  // The waveform ring holds the most recent samples.
  EXPECT_EQ(is_.wave_samples[is_.wave_write_pos - 1], expected_.back());
}

TEST_F(AudioOutputTest, VolumeScalesAndPauseIsSilence) {
  is_.volume = 64;
  const std::vector<int16_t> half = Play(8192);
  for (std::size_t i = 0; i < half.size(); ++i) EXPECT_NEAR(half[i], expected_[i] / 2, 1) << i;

  is_.paused = 1;
  is_.out_pos = static_cast<int>(is_.out_size);  // the current block is used up
  for (int16_t sample : Play(4096)) EXPECT_EQ(sample, 0);
}

}  // namespace
