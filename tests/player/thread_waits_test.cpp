// Closing a file while each of its threads sleeps: the demux thread waiting
// for room in a queue or at the end of the input, the video and subtitle
// threads waiting while paused or for a packet. The close wakes every wait
// and returns (a wait nobody wakes would hang the test).
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "player/ffplay.h"
#include "player/packet_queue.h"
#include "player/player.h"
#include "player/video_state.h"
#include "support/temp_dir.h"
#include "support/test_media.h"
#include "tests/player/fake_output.h"

namespace {

// The output of the test running now.
FakeOutput* g_output = nullptr;
FakeOutput& Output() {
  return *g_output;
}

// H.264 with 16-bit PCM sound: 4 s of sound are far more than the sound
// queue holds, so the demux thread soon waits for room.
const std::string& PcmClip() {
  static TempDir dir;
  static const std::string path = [] {
    test_media::ClipSpec clip;
    clip.format = "matroska";
    clip.video_codec = "libx264";
    clip.audio_codec = "pcm_s16le";
    clip.seconds = 4.0;
    const std::string p = dir.folder() + "pcm.mkv";
    test_media::MakeClip(p, clip);
    return p;
  }();
  return path;
}

struct WaitCase {
  const char* name;
  std::function<std::string()> path;
  std::vector<std::string> options;
  bool pause;  // paused once it plays
  // The file's state in which the threads named sleep.
  std::function<bool(const VideoState&)> waiting;
};

class ThreadWaitsTest : public ::testing::TestWithParam<WaitCase> {
 protected:
  void SetUp() override {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    g_output = &output_;
    FFplay_SetPlayer(&player_);
    output_.Attach(&player_);
    ASSERT_EQ(player_.Start(&output_, 640, 480), 0);
  }
  void TearDown() override {
    player_.Stop();
    output_.Drain();
    g_output = nullptr;
  }

  FakeOutput output_;
  Player player_;
};

TEST_P(ThreadWaitsTest, ClosingWakesEveryWait) {
  const WaitCase& c = GetParam();
  ASSERT_EQ(OpenWithOptions(c.path(), c.options), 0);
  const std::shared_ptr<VideoState> is = FFplay_CurrentStream();
  ASSERT_TRUE(is);
  // Playing: a picture is shown, or the sound has started.
  ASSERT_TRUE(Output().PumpUntil(
      [&] { return is->pictures_shown > 0 || (is->audio_started && is->video_index < 0); }, 20));
  if (c.pause) {
    ASSERT_EQ(FFplay_pause(), 0);
  }
  ASSERT_TRUE(Output().PumpUntil([&] { return c.waiting(*is); }, 20));
  // The threads go to sleep soon after; closing before would find them
  // still awake and prove nothing.
  Output().PumpFor(0.3);
  EXPECT_EQ(FFplay_stop(), 0);
  EXPECT_TRUE(is->closed);
  EXPECT_FALSE(is->demux_thread.joinable());
}

bool SoundQueueFull(const VideoState& is) {
  return packet_queue_full(&is.audio_queue);
}

std::string Fixture(test_media::Fixture f) {
  return test_media::FixturePath(f);
}

const WaitCase kWaitCases[] = {
    // The demux thread waits for room; the video thread while paused (or
    // for a free picture slot).
    {"PausedWithTheSoundQueueFull", PcmClip, {}, true, SoundQueueFull},
    // Playing: the demux thread waits for the sound to take packets.
    {"PlayingWithTheSoundQueueFull", PcmClip, {}, false, SoundQueueFull},
    // Sound only, paused: nothing takes packets.
    {"SoundOnlyPausedWithItsQueueFull",
     [] { return Fixture(test_media::Fixture::kWavAudio); },
     {},
     true,
     SoundQueueFull},
    // The demux thread at the end of the input, the video thread paused.
    {"PausedAtTheEndOfTheInput",
     [] { return Fixture(test_media::Fixture::kH264AacMp4); },
     {},
     true,
     [](const VideoState& is) { return is.input_ended != 0; }},
    // Every picture is out: the video thread waits for a packet.
    {"EveryPictureDecoded",
     [] { return Fixture(test_media::Fixture::kH264AacMp4); },
     {},
     false,
     [](const VideoState& is) { return is.video_drained != 0; }},
    // The subtitle thread of bitmap subtitles waits while paused.
    {"PausedWithBitmapSubtitles",
     [] { return Fixture(test_media::Fixture::kDvdSubMkv); },
     {"-sst", "0"},
     true,
     [](const VideoState& is) { return is.subtitle_stream.load() && is.input_ended; }},
};

INSTANTIATE_TEST_SUITE_P(Waits, ThreadWaitsTest, ::testing::ValuesIn(kWaitCases),
                         [](const ::testing::TestParamInfo<WaitCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
