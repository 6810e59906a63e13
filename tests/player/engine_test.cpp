// The playback engine driven through its control interface, with SDL's
// dummy audio driver (real-time pacing, no sound card needed) and a fake
// output in place of the window.
#include <SDL.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "log/log.h"
#include "player/ffplay.h"
#include "player/player.h"
#include "player/player_clock.h"
#include "player/player_internal.h"
#include "player/video_state.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/test_media.h"
#include "tests/player/fake_output.h"

namespace {

using test_media::Fixture;
using test_media::FixturePath;

// The output of the test running: each test has its own, and its own player.
std::unique_ptr<FakeOutput>& OutputSlot() {
  static std::unique_ptr<FakeOutput> output;
  return output;
}
FakeOutput& Output() {
  return *OutputSlot();
}

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    StartPlayer();
  }
  void TearDown() override { EndPlayer(); }

  // Makes the test's player, keeping time by `clock` (the system clock when
  // none), the application's player on a fresh output.
  void StartPlayer(std::shared_ptr<ManualPlayerClock> clock = nullptr) {
    OutputSlot() = std::make_unique<FakeOutput>();
    player_ = std::make_unique<Player>(clock);
    FFplay_SetPlayer(player_.get());
    Output().Attach(player_.get(), clock.get());
    ASSERT_EQ(player_->Start(&Output(), 640, 480), 0);
  }
  void EndPlayer() {
    if (!player_) return;
    player_->Stop();
    Output().Drain();
    player_.reset();
    OutputSlot().reset();
  }
  // Plays the rest of the test on a player whose time moves only as the
  // fake output moves it on.
  std::shared_ptr<ManualPlayerClock> UseManualClock() {
    EndPlayer();
    auto clock = std::make_shared<ManualPlayerClock>();
    StartPlayer(clock);
    return clock;
  }

  // Opens `path` with the player's options before it.
  static int Open(const std::string& path, std::vector<std::string> options = {}) {
    return OpenWithOptions(path, options);
  }
  static std::shared_ptr<VideoState> Cur() { return FFplay_CurrentStream(); }

  std::unique_ptr<Player> player_;
  static int64_t Shown() {
    auto is = Cur();
    return is ? is->pictures_shown.load() : 0;
  }
};

TEST_F(EngineTest, ControlsWithoutAFile) {
  EXPECT_EQ(FFplay_get_play_state(), kPlayStateClosed);
  EXPECT_EQ(FFplay_get_position(), -1);
  EXPECT_EQ(FFplay_get_duration(), -1);
  EXPECT_EQ(FFplay_get_volume(), -1);
  EXPECT_EQ(FFpaly_set_volume(50), -1);
  EXPECT_EQ(FFplay_pause(), -1);
  EXPECT_EQ(FFplay_set_position(1.0), -1);
  EXPECT_EQ(FFplay_resize(320, 240), -1);
  EXPECT_EQ(FFplay_stop(), 0);
  // Without a file named there is nothing to open.
  const char* argv[] = {"vantello-play", "-an", nullptr};
  EXPECT_EQ(FFplay_Open(2, argv, 0, 0), -1);
}

// The file's threads log at the level of the settings it was opened with;
// the host's thread keeps its own.
TEST_F(EngineTest, TheFilesThreadsLogAtItsOwnLevel) {
  struct Seen {
    std::mutex mutex;
    std::vector<std::pair<int, std::thread::id>> debug;  // level, thread
  };
  auto seen = std::make_shared<Seen>();
  vlog::SetSink([seen](int level, vlog::Kind, std::string_view) {
    if (level < AV_LOG_DEBUG) return;
    std::lock_guard lock(seen->mutex);
    seen->debug.emplace_back(level, std::this_thread::get_id());
  });
  ASSERT_EQ(Open(FixturePath(Fixture::kH264AacMp4), {"-debug", "1"}), 0);
  ASSERT_TRUE(Output().PumpUntil([] { return Shown() >= 3; }, 10));
  av_log(nullptr, AV_LOG_DEBUG, "the host's thread: not shown\n");
  FFplay_stop();
  vlog::SetSink({});
  std::lock_guard lock(seen->mutex);
  EXPECT_FALSE(seen->debug.empty());  // the demuxer's and the decoders' detail
  for (const auto& [level, thread] : seen->debug) EXPECT_NE(thread, std::this_thread::get_id());

  // Opened again without -debug, the threads are back at the default level.
  seen->debug.clear();
  vlog::SetSink([seen](int level, vlog::Kind, std::string_view) {
    if (level < AV_LOG_DEBUG) return;
    std::lock_guard lock(seen->mutex);
    seen->debug.emplace_back(level, std::this_thread::get_id());
  });
  ASSERT_EQ(Open(FixturePath(Fixture::kH264AacMp4)), 0);
  ASSERT_TRUE(Output().PumpUntil([] { return Shown() >= 3; }, 10));
  FFplay_stop();
  vlog::SetSink({});
  EXPECT_TRUE(seen->debug.empty());
}

TEST_F(EngineTest, PlaysVideoWithSoundPausesAndStops) {
  ASSERT_EQ(Open(FixturePath(Fixture::kH264AacMp4)), 0);
  ASSERT_TRUE(Output().PumpUntil([] { return Shown() >= 10; }, 10));
  auto is = Cur();
  EXPECT_TRUE(is->audio_stream.load());
  EXPECT_TRUE(is->video_stream.load());
  const std::string path = FixturePath(Fixture::kH264AacMp4);
  EXPECT_EQ(Output().caption, path.substr(path.rfind('/') + 1));
  // The window takes the video's size; the picture fills it.
  EXPECT_EQ(Output().last_mode_width, 160);
  EXPECT_EQ(Output().last_mode_height, 120);
  EXPECT_EQ(Output().last_rect.w, 160);
  EXPECT_EQ(Output().last_rect.h, 120);
  EXPECT_EQ(FFplay_get_play_state(), kPlayStatePlaying);
  EXPECT_EQ(FFplay_get_duration(), 2);
  const double position = FFplay_get_position();
  EXPECT_GT(position, 0.2);
  EXPECT_LT(position, 2.0);

  // Pause freezes the position; resuming goes on from it.
  ASSERT_EQ(FFplay_pause(), 0);
  EXPECT_EQ(FFplay_get_play_state(), kPlayStatePaused);
  Output().PumpFor(0.1);  // the audio device plays out its current block
  const double paused_at = FFplay_get_position();
  Output().PumpFor(0.3);
  EXPECT_NEAR(FFplay_get_position(), paused_at, 0.03);
  ASSERT_EQ(FFplay_pause(), 0);
  EXPECT_EQ(FFplay_get_play_state(), kPlayStatePlaying);
  Output().PumpFor(0.3);
  EXPECT_GT(FFplay_get_position(), paused_at + 0.1);

  EXPECT_EQ(FFplay_stop(), 0);
  EXPECT_EQ(FFplay_get_play_state(), kPlayStateClosed);
  EXPECT_TRUE(is->closed);
}

TEST_F(EngineTest, VolumeArithmeticAndTheNewSurface) {
  ASSERT_EQ(Open(FixturePath(Fixture::kH264AacMp4)), 0);
  ASSERT_TRUE(Output().PumpUntil([] { return Shown() >= 1; }, 10));
  struct Case {
    int set, stored, read;
  } cases[] = {{50, 64, 50}, {33, 42, 32}, {150, 192, 150}, {0, 0, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(FFpaly_set_volume(c.set), c.set);
    EXPECT_EQ(Cur()->volume, c.stored) << c.set;
    EXPECT_EQ(FFplay_get_volume(), c.read) << c.set;
  }
  // Remaking the surface (here for full screen) puts the volume back to full.
  FFpaly_set_volume(50);
  EXPECT_EQ(FFplay_FullSceen(), 0);
  EXPECT_TRUE(Output().last_full_screen);
  EXPECT_EQ(FFplay_get_volume(), 100);
  FFplay_FullSceen();
  EXPECT_FALSE(Output().last_full_screen);
}

TEST_F(EngineTest, AudioOnlyDrawsTheWaveform) {
  ASSERT_EQ(Open(FixturePath(Fixture::kWavAudio)), 0);
  const int presents = Output().presents;
  ASSERT_TRUE(Output().PumpUntil([&] { return Output().presents >= presents + 5; }, 10));
  auto is = Cur();
  EXPECT_FALSE(is->video_stream.load());
  EXPECT_TRUE(is->show_waves);
  EXPECT_GT(Output().white_rects, 0);
  // Without a picture the window keeps the default size.
  EXPECT_EQ(Output().last_mode_width, 640);
  EXPECT_EQ(Output().last_mode_height, 480);
}

TEST_F(EngineTest, VideoOnlyRunsOnTheVideoClock) {
  ASSERT_EQ(Open(FixturePath(Fixture::kVideoOnlyMp4)), 0);
  ASSERT_TRUE(Output().PumpUntil([] { return Shown() >= 5; }, 10));
  auto is = Cur();
  EXPECT_FALSE(is->audio_stream.load());
  const double master = get_master_clock(is.get());
  EXPECT_NEAR(master, get_video_clock(is.get()), 0.01);
  EXPECT_FALSE(is->show_waves);
}

TEST_F(EngineTest, EndOfInputKeepsPlayingStateAndSeekingBackPlaysAgain) {
  ASSERT_EQ(Open(FixturePath(Fixture::kVideoOnlyMp4)), 0);
  // Every picture of the 2 s clip at 25 fps, the decoder's last ones too.
  ASSERT_TRUE(Output().PumpUntil([] { return Shown() >= 50; }, 10)) << Shown();
  Output().PumpFor(0.3);
  EXPECT_EQ(Shown(), 50);
  EXPECT_EQ(FFplay_get_play_state(), kPlayStatePlaying);
  EXPECT_TRUE(FFplay_CurrentStream()->file_open);

  FFplay_set_position(0);
  ASSERT_TRUE(Output().PumpUntil([] { return Shown() >= 60; }, 10));
  EXPECT_LT(FFplay_get_position(), 1.5);
}

TEST_F(EngineTest, RelativeSeekMovesThePosition) {
  // MPEG-4 part 2 puts a keyframe every 12 pictures.
  ASSERT_EQ(Open(FixturePath(Fixture::kMpeg4Mp3Avi), {"-an"}), 0);
  ASSERT_TRUE(Output().PumpUntil([] { return Shown() >= 3; }, 10));
  const double before = FFplay_get_position();
  // The demux thread is woken by the request and takes it at once, so a
  // second one made now may come before or after it was taken: one only.
  FFplay_stream_Incr_seek(1.0);
  ASSERT_TRUE(Output().PumpUntil([] { return Cur()->shown_pts > 1.0; }, 5));
  // Playing there would have shown 25 pictures; the seek skipped them.
  EXPECT_LT(Shown(), 20);
  EXPECT_GT(FFplay_get_position(), before + 0.8);
}

// After a seek the next picture is one of the new place, and comes at once:
// playing goes on from there, a paused file shows it and stays paused. The
// player keeps time by a manual clock, and the pictures by the player's time
// (-sync video): the times below are the player's, whatever the machine's
// pace.
TEST_F(EngineTest, ASeekShowsThePictureOfTheNewPlaceAtOnce) {
  for (const bool paused : {false, true}) {
    SCOPED_TRACE(paused ? "paused" : "playing");
    UseManualClock();
    // The clip's second keyframe is its picture 26 (1.04 s).
    ASSERT_EQ(Open(FixturePath(Fixture::kMpeg4Mp3Avi), {"-sync", "video"}), 0);
    ASSERT_TRUE(Output().PumpUntil([] { return Shown() >= 5; }, 10));
    if (paused) {
      ASSERT_EQ(FFplay_pause(), 0);
      Output().PumpFor(0.2);
    }
    const int64_t shown = Shown();
    FFplay_set_position(1.1);
    // Within 0.3 s, a picture of the new place.
    ASSERT_TRUE(Output().PumpUntil(
        [&] { return Shown() > shown && std::fabs(Cur()->shown_pts - 1.1) < 0.2; }, 0.3))
        << Cur()->shown_pts;
    // The picture and the position agree.
    EXPECT_NEAR(FFplay_get_position(), Cur()->shown_pts, 0.2);
    EXPECT_EQ(FFplay_get_play_state(), paused ? kPlayStatePaused : kPlayStatePlaying);
    if (paused) {
      const int64_t after = Shown();
      Output().PumpFor(0.3);
      EXPECT_EQ(Shown(), after);
      ASSERT_EQ(FFplay_pause(), 0);
    }
    // Playing goes on at its pace from there.
    const int64_t after = Shown();
    const double position = FFplay_get_position();
    Output().PumpFor(0.4);
    EXPECT_GE(Shown(), after + 4);
    EXPECT_GT(FFplay_get_position(), position + 0.3);
    EXPECT_NEAR(FFplay_get_position(), Cur()->shown_pts, 0.2);
    FFplay_stop();
  }
}

// -bytes: a relative seek goes as many bytes on as the file's bit rate
// gives for that time (8 bits to a byte).
TEST_F(EngineTest, ARelativeSeekByBytesGoesOnByTheBitRate) {
  ASSERT_EQ(Open(FixturePath(Fixture::kMpeg4Mp3Avi), {"-bytes", "-an"}), 0);
  ASSERT_TRUE(Output().PumpUntil([] { return Shown() >= 3; }, 10));
  const int64_t bit_rate = Cur()->file_bit_rate;
  ASSERT_GT(bit_rate, 0);
  const int64_t from = Cur()->file_position;
  FFplay_stream_Incr_seek(2.0);
  const int64_t to = Cur()->file_position;
  // Taken or not yet, the request stays as it was made.
  EXPECT_EQ(Cur()->seek_mode & AVSEEK_FLAG_BYTE, AVSEEK_FLAG_BYTE);
  // The demuxer may have read on meanwhile: the target lies in that range.
  EXPECT_GE(Cur()->seek_target, from + bit_rate * 2 / 8 - 1);
  EXPECT_LE(Cur()->seek_target, to + bit_rate * 2 / 8 + 1);
}

// A seek asked for is taken (0) and carried out; without a file there is
// nothing to seek (-1). (A request made while another is still pending is
// dropped with -1 too, but the demux thread takes a request as soon as it is
// made, so a test cannot hold one pending.)
TEST_F(EngineTest, SetPositionSaysWhetherTheSeekWasTaken) {
  ASSERT_EQ(Open(FixturePath(Fixture::kVideoOnlyMp4)), 0);
  ASSERT_TRUE(Output().PumpUntil([] { return Shown() >= 3; }, 10));
  EXPECT_EQ(FFplay_set_position(1.0), 0);
  EXPECT_EQ(Cur()->seek_target, 1000000);
  ASSERT_TRUE(Output().PumpUntil(
      [] { return !Cur()->seek_pending && std::fabs(FFplay_get_position() - 1.0) < 0.3; }, 10))
      << FFplay_get_position();
  EXPECT_EQ(FFplay_set_position(0.5), 0);
  FFplay_stop();
  EXPECT_EQ(FFplay_set_position(0.5), -1);
}

// Each file starts from the settings the player's owner gave, whatever the
// command line of the file before chose.
TEST_F(EngineTest, EachFileStartsFromTheOwnersSettings) {
  const std::string path = FixturePath(Fixture::kVideoOnlyMp4);
  ASSERT_EQ(Open(path, {"-bytes", "-nodisp", "-stats", "-an"}), 0);
  EXPECT_EQ(Cur()->settings.seek_by_bytes, 1);
  EXPECT_EQ(Cur()->settings.display_disable, 1);
  EXPECT_EQ(Cur()->settings.show_status, 1);
  const auto first_holders = Cur()->settings.holders;
  FFplay_stop();
  ASSERT_EQ(Open(path), 0);
  EXPECT_EQ(Cur()->settings.seek_by_bytes, 0);
  EXPECT_EQ(Cur()->settings.display_disable, 0);
  EXPECT_EQ(Cur()->settings.show_status, 0);
  EXPECT_EQ(Cur()->settings.audio_disable, 0);
  EXPECT_NE(Cur()->settings.holders, first_holders);
  FFplay_stop();
  // What the owner chose holds for every file.
  player_->base_settings().seek_by_bytes = 1;
  ASSERT_EQ(Open(path), 0);
  EXPECT_EQ(Cur()->settings.seek_by_bytes, 1);
  ASSERT_EQ(Open(path), 0);
  EXPECT_EQ(Cur()->settings.seek_by_bytes, 1);
}

// Two players in one process keep their own files, settings and events:
// stopping one leaves the other playing.
TEST_F(EngineTest, TwoPlayersKeepTheirOwnFiles) {
  FakeOutput other_output;
  Player other;
  other_output.Attach(&other);
  ASSERT_EQ(other.Start(&other_output, 640, 480), 0);
  const std::string path = FixturePath(Fixture::kH264AacMp4);
  ASSERT_EQ(Open(path), 0);  // the application's player
  const char* argv[] = {"vantello-play", "-an", path.c_str(), nullptr};
  ASSERT_EQ(other.Open(3, argv, 0, 0), 0);
  ASSERT_TRUE(Output().PumpUntil([] { return Shown() >= 3; }, 10));
  ASSERT_TRUE(
      other_output.PumpUntil([&] { return other.CurrentStream()->pictures_shown >= 3; }, 10));
  EXPECT_EQ(Cur()->player, player_.get());
  EXPECT_EQ(other.CurrentStream()->player, &other);
  EXPECT_EQ(Cur()->settings.audio_disable, 0);
  EXPECT_EQ(other.CurrentStream()->settings.audio_disable, 1);

  EXPECT_EQ(other.Stop(), 0);
  other_output.Drain();
  EXPECT_EQ(other.PlayState(), kPlayStateClosed);
  EXPECT_EQ(FFplay_get_play_state(), kPlayStatePlaying);
  const int64_t shown = Shown();
  EXPECT_TRUE(Output().PumpUntil([&] { return Shown() > shown + 3; }, 10));
}

TEST_F(EngineTest, StartPositionOption) {
  ASSERT_EQ(Open(FixturePath(Fixture::kVideoOnlyMp4), {"-ss", "1.2"}), 0);
  ASSERT_TRUE(Output().PumpUntil([] { return Shown() >= 1; }, 10));
  EXPECT_GE(Cur()->shown_pts, 1.0);
}

TEST_F(EngineTest, BrokenAndNonMediaFilesEndTheEngineCleanly) {
  TempDir dir;
  for (const std::string& path : {FixturePath(Fixture::kTruncatedMp4),
                                  FixturePath(Fixture::kNotMedia), dir.folder() + "missing.mp4"}) {
    SCOPED_TRACE(path);
    Output().exits.clear();
    ASSERT_EQ(Open(path), 0);  // the file is opened by the demux thread
    ASSERT_TRUE(Output().PumpUntil([] { return !Output().exits.empty(); }, 10));
    EXPECT_EQ(Output().exits, std::vector<int>{0});
    EXPECT_EQ(FFplay_get_play_state(), kPlayStateClosed);
  }
}

// The program learns why a file ended, and only of the file it plays.
TEST_F(EngineTest, TellsTheProgramWhyAFileEnded) {
  // The end of the file: once, and the file stays open to be sought in.
  ASSERT_EQ(Open(FixturePath(Fixture::kH264AacMp4)), 0);
  ASSERT_TRUE(Output().PumpUntil([] { return !Output().ends.empty(); }, 10));
  EXPECT_EQ(Output().ends[0].reason, PlayerEndReason::kEndOfFile);
  EXPECT_EQ(Output().ends[0].filename, FixturePath(Fixture::kH264AacMp4));
  EXPECT_GE(FFplay_get_position(), 1.9);
  Output().PumpFor(0.3);
  EXPECT_EQ(Output().ends.size(), 1u);
  EXPECT_EQ(FFplay_get_play_state(), kPlayStatePlaying);
  // Played to the end again after a seek: told again.
  FFplay_set_position(1.0);
  ASSERT_TRUE(Output().PumpUntil([] { return Output().ends.size() == 2; }, 10));
  EXPECT_TRUE(Output().exits.empty());
  FFplay_stop();

  // A failure, with its reason.
  TempDir dir;
  Output().ends.clear();
  ASSERT_EQ(Open(dir.folder() + "missing.mp4"), 0);
  ASSERT_TRUE(Output().PumpUntil([] { return !Output().exits.empty(); }, 10));
  ASSERT_EQ(Output().ends.size(), 1u);
  EXPECT_EQ(Output().ends[0].reason, PlayerEndReason::kFailure);
  EXPECT_NE(Output().ends[0].error.find("No such file"), std::string::npos)
      << Output().ends[0].error;

  // The user's quit.
  Output().ends.clear();
  Output().exits.clear();
  ASSERT_EQ(Open(FixturePath(Fixture::kVideoOnlyMp4)), 0);
  ASSERT_TRUE(Output().PumpUntil([] { return Shown() >= 1; }, 10));
  Output().Key('q');
  ASSERT_EQ(Output().ends.size(), 1u);
  EXPECT_EQ(Output().ends[0].reason, PlayerEndReason::kQuit);
  EXPECT_EQ(Output().exits, std::vector<int>{0});
}

// A named pipe waits for a writer and a device never ends: neither is
// opened, and the file ends with a failure that says so.
TEST_F(EngineTest, WhatIsNotARegularFileEndsWithAFailure) {
  TempDir dir;
  const std::filesystem::path pipe = dir.path() / "pipe.mp4";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  for (const std::string& file : {pipe.string(), std::string("/dev/zero")}) {
    Output().ends.clear();
    Output().exits.clear();
    ASSERT_EQ(Open(file), 0);
    ASSERT_TRUE(Output().PumpUntil([] { return !Output().exits.empty(); }, 10)) << file;
    ASSERT_EQ(Output().ends.size(), 1u) << file;
    EXPECT_EQ(Output().ends[0].reason, PlayerEndReason::kFailure) << file;
    FFplay_stop();
  }
}

// A stop while the file still opens, or a second open right after the
// first, leaves nothing behind that could end the next file.
TEST_F(EngineTest, StopWhileOpeningAndQuickOpensAreSafe) {
  TempDir dir;
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(Open(FixturePath(Fixture::kH264AacMp4)), 0);
    Output().PumpFor(0.01 * i);
    FFplay_stop();
    // Files that fail, each replaced at once by the next: their failures
    // come after they were closed.
    ASSERT_EQ(Open(FixturePath(Fixture::kNotMedia)), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(10 * i));
    ASSERT_EQ(Open(dir.folder() + "missing.mp4"), 0);
    ASSERT_EQ(Open(FixturePath(Fixture::kVideoOnlyMp4)), 0);
  }
  ASSERT_TRUE(Output().PumpUntil([] { return Shown() >= 5; }, 10));
  Output().PumpFor(0.2);
  EXPECT_TRUE(Output().exits.empty());
  EXPECT_TRUE(Output().ends.empty());
  for (const PlayerEnd& end : Output().ends)
    ADD_FAILURE() << static_cast<int>(end.reason) << " " << end.filename << " " << end.error;
  EXPECT_EQ(FFplay_get_play_state(), kPlayStatePlaying);
}

// Video that decodes to nothing: the sound plays all the same, and the file
// ends.
TEST_F(EngineTest, SoundPlaysAndEndsWhenTheVideoCannotBeDecoded) {
  ASSERT_EQ(Open(FixturePath(Fixture::kDamagedVideoMkv)), 0);
  ASSERT_TRUE(Output().PumpUntil([] { return Cur() && Cur()->audio_started; }, 5));
  ASSERT_TRUE(Output().PumpUntil([] { return FFplay_get_position() > 1.0; }, 5))
      << FFplay_get_position();
  ASSERT_TRUE(Output().PumpUntil([] { return !Output().ends.empty(); }, 5));
  EXPECT_EQ(Output().ends[0].reason, PlayerEndReason::kEndOfFile);
  EXPECT_EQ(Shown(), 0);
  EXPECT_TRUE(Output().exits.empty());
}

// Paused, nothing runs: no refresh comes until the file resumes.
TEST_F(EngineTest, PausedTheRefreshStops) {
  for (const Fixture f : {Fixture::kH264AacMp4, Fixture::kWavAudio}) {
    SCOPED_TRACE(test_media::FixtureName(f));
    ASSERT_EQ(Open(FixturePath(f)), 0);
    const int presents = Output().presents;
    ASSERT_TRUE(Output().PumpUntil([&] { return Output().presents >= presents + 3; }, 10));
    ASSERT_EQ(FFplay_pause(), 0);
    Output().PumpFor(0.2);
    // Nothing is due any more: the fake output's queue runs dry.
    PlayerEvent event;
    EXPECT_FALSE(Output().WaitEvent(&event)) << event.type;
    const int paused_presents = Output().presents;
    Output().PumpFor(0.2);
    EXPECT_EQ(Output().presents, paused_presents);
    ASSERT_EQ(FFplay_pause(), 0);
    ASSERT_TRUE(Output().PumpUntil([&] { return Output().presents > paused_presents + 2; }, 2));
    FFplay_stop();
  }
}

// The control calls never wait: a resize is made with the next event.
TEST_F(EngineTest, ResizeReturnsAtOnceAndIsMadeWithTheNextEvent) {
  ASSERT_EQ(Open(FixturePath(Fixture::kVideoOnlyMp4)), 0);
  ASSERT_TRUE(Output().PumpUntil([] { return Shown() >= 2; }, 10));
  const int modes = Output().video_modes;
  EXPECT_EQ(FFplay_resize(320, 200), 0);
  EXPECT_EQ(Output().video_modes, modes);
  EXPECT_FALSE(Cur()->paused);
  ASSERT_TRUE(Output().PumpUntil([&] { return Output().video_modes > modes; }, 1));
  EXPECT_EQ(Output().last_mode_width, 320);
  EXPECT_EQ(Cur()->height, 200);
  // Stopped before the event came: nothing is made for a closed file.
  EXPECT_EQ(FFplay_resize(100, 100), 0);
  FFplay_stop();
  Output().PumpFor(0.05);
  EXPECT_NE(Output().last_mode_width, 100);
}

// A picture larger than the screen opens a window that fits it.
TEST_F(EngineTest, TheFirstWindowFitsTheScreen) {
  Output().usable_width = 100;
  Output().usable_height = 200;
  ASSERT_EQ(Open(FixturePath(Fixture::kVideoOnlyMp4)), 0);
  ASSERT_TRUE(Output().PumpUntil([] { return Shown() >= 1; }, 10));
  // 160x120 into 100 wide: 100x75, even sizes.
  EXPECT_EQ(Output().last_mode_width, 100);
  EXPECT_EQ(Output().last_mode_height, 74);
}

// Pixels wider than high open a window of the picture's true shape, and the
// picture fills it: 352x288 of 16:11 is shown 512x288.
TEST_F(EngineTest, TheFirstWindowHasThePicturesTrueShape) {
  ASSERT_EQ(Open(FixturePath(Fixture::kMpeg2WidePixelsTs)), 0);
  ASSERT_TRUE(Output().PumpUntil([] { return Shown() >= 1; }, 10));
  EXPECT_EQ(Output().last_mode_width, 512);
  EXPECT_EQ(Output().last_mode_height, 288);
  EXPECT_EQ(Output().last_rect.w, 512);
  EXPECT_EQ(Output().last_rect.h, 288);
}

// A portrait phone clip is shown upright: turned, in a window of its shape.
TEST_F(EngineTest, RotatedVideoIsShownTurned) {
  ASSERT_EQ(Open(FixturePath(Fixture::kRotatedMp4)), 0);
  ASSERT_TRUE(Output().PumpUntil([] { return Shown() >= 1; }, 10));
  EXPECT_EQ(Output().last_rotation, 90);
  EXPECT_EQ(Output().last_mode_width, 120);
  EXPECT_EQ(Output().last_mode_height, 160);
  EXPECT_EQ(Output().last_rect.w, 120);
  EXPECT_EQ(Output().last_rect.h, 160);
  FFplay_stop();
  Output().last_rotation = 0;
  ASSERT_EQ(Open(FixturePath(Fixture::kVideoOnlyMp4)), 0);
  ASSERT_TRUE(Output().PumpUntil([] { return Shown() >= 1; }, 10));
  EXPECT_EQ(Output().last_rotation, 0);
}

TEST_F(EngineTest, ManyFilesOpenedAndStoppedAreReleased) {
  std::vector<std::weak_ptr<VideoState>> states;
  const Fixture fixtures[] = {Fixture::kH264AacMp4, Fixture::kWavAudio, Fixture::kVideoOnlyMp4,
                              Fixture::kVp8VorbisMkv};
  for (int i = 0; i < 12; ++i) {
    ASSERT_EQ(Open(FixturePath(fixtures[i % 4])), 0);
    states.push_back(Cur());
    Output().PumpFor(0.02 * (i % 3));
    FFplay_stop();
  }
  // Opening a file while another plays closes the other.
  ASSERT_EQ(Open(FixturePath(Fixture::kH264AacMp4)), 0);
  std::weak_ptr<VideoState> first = Cur();
  ASSERT_EQ(Open(FixturePath(Fixture::kWavAudio)), 0);
  {
    const std::shared_ptr<VideoState> closed = first.lock();
    ASSERT_NE(closed, nullptr);
    EXPECT_TRUE(closed->closed);
  }
  states.push_back(first);
  FFplay_stop();
  Output().Drain();
  for (const auto& state : states) EXPECT_TRUE(state.expired());
}

TEST_F(EngineTest, ResizeReturnsAfterTheEndOfInput) {
  ASSERT_EQ(Open(FixturePath(Fixture::kVideoOnlyMp4)), 0);
  ASSERT_TRUE(Output().PumpUntil([] { return Shown() >= 50; }, 10));
  EXPECT_EQ(FFplay_resize(400, 300), 0);
  // The window changes with the next event.
  ASSERT_TRUE(Output().PumpUntil([] { return Cur()->width == 400; }, 1));
  EXPECT_EQ(Cur()->width, 400);
  EXPECT_EQ(Cur()->height, 300);
  EXPECT_FALSE(Cur()->paused);
  EXPECT_EQ(FFplay_ResizeFlag(), 0);
  PlayerEvent resize;
  resize.type = kPlayerResize;
  resize.width = 320;
  resize.height = 200;
  FFplay_HandleEvent(resize);
  EXPECT_EQ(FFplay_ResizeFlag(), 1);
  EXPECT_EQ(FFplay_ResizeFlag(), 0);
}

TEST_F(EngineTest, KeysPauseStepAndQuit) {
  ASSERT_EQ(Open(FixturePath(Fixture::kVideoOnlyMp4)), 0);
  ASSERT_TRUE(Output().PumpUntil([] { return Shown() >= 2; }, 10));
  Output().Key('p');
  EXPECT_EQ(FFplay_get_play_state(), kPlayStatePaused);
  Output().PumpFor(0.1);
  const int64_t shown = Shown();
  // A single step shows one more picture and pauses again.
  Output().Key('s');
  ASSERT_TRUE(Output().PumpUntil([&] { return Shown() > shown; }, 5));
  Output().PumpFor(0.2);
  EXPECT_LE(Shown(), shown + 2);
  EXPECT_EQ(FFplay_get_play_state(), kPlayStatePaused);
  Output().Key(' ');
  EXPECT_EQ(FFplay_get_play_state(), kPlayStatePlaying);
  Output().Key('f');  // listed in the help, but the engine leaves it alone
  EXPECT_FALSE(Output().last_full_screen);
  Output().Key('q');
  EXPECT_EQ(Output().exits, std::vector<int>{0});
  EXPECT_EQ(FFplay_get_play_state(), kPlayStateClosed);
}

TEST_F(EngineTest, MediaInformation) {
  TempDir dir;
  test_media::ClipSpec clip;
  clip.format = "mp4";
  clip.video_codec = "libx264";
  clip.audio_codec = "aac";
  clip.frame_rate = {30000, 1001};
  clip.sample_rate = 48000;
  clip.channels = 1;
  const std::string path = dir.folder() + "ntsc.mp4";
  test_media::MakeClip(path, clip);

  AVInfo info;
  std::snprintf(info.filename, sizeof info.filename, "%s", path.c_str());
  ASSERT_EQ(FFplay_AVInfo(&info), 0);
  EXPECT_STREQ(info.video_codec, "h264");
  EXPECT_STREQ(info.audio_codec, "aac");
  EXPECT_EQ(info.video_framerate, 29);
  EXPECT_EQ(info.width, 160);
  EXPECT_EQ(info.height, 120);
  EXPECT_DOUBLE_EQ(info.aspectratio, 160.0 / 120.0);
  EXPECT_EQ(info.audio_channels, 1);
  EXPECT_EQ(info.audio_samplerate, 48000);
  EXPECT_GT(info.audio_bitrate, 0);
  EXPECT_EQ(info.duration, 2);
  EXPECT_GT(info.filesize, 1000);

  AVInfo broken;
  std::snprintf(broken.filename, sizeof broken.filename, "%s",
                FixturePath(Fixture::kTruncatedMp4).c_str());
  EXPECT_EQ(FFplay_AVInfo(&broken), -1);
  AVInfo audio;
  std::snprintf(audio.filename, sizeof audio.filename, "%s",
                FixturePath(Fixture::kMp3Audio).c_str());
  ASSERT_EQ(FFplay_AVInfo(&audio), 0);
  EXPECT_STREQ(audio.video_codec, "");
  EXPECT_EQ(audio.width, 0);
  EXPECT_STREQ(audio.audio_codec, "mp3float");
}

}  // namespace

// SDL's disk driver writes what the device is given into a file, as fast as
// it comes: what the engine mixed can be compared with the source.
class DiskAudioTest : public EngineTest {
 protected:
  void SetUp() override {
    // The test's player starts SDL's audio with this driver, and ends it.
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", (dir_.folder() + "sound.raw").c_str(), 1);
    // The driver writes silence without pause between the blocks: a small
    // delay per block keeps the file from growing by gigabytes on a busy
    // machine, and the file is read on from where the last look ended.
    setenv("SDL_DISKAUDIODELAY", "2", 1);
    StartPlayer();
  }
  void TearDown() override {
    EngineTest::TearDown();
    setenv("SDL_AUDIODRIVER", "dummy", 1);
  }
  // The samples the device got so far, without the silence between blocks.
  const std::vector<int16_t>& Heard() {
    FILE* f = std::fopen((dir_.folder() + "sound.raw").c_str(), "rb");
    if (!f) return heard_;
    if (std::fseek(f, read_, SEEK_SET) == 0) {
      int16_t buffer[4096];
      std::size_t n = 0;
      while ((n = std::fread(buffer, 2, 4096, f)) > 0) {
        read_ += static_cast<long>(n) * 2;
        for (std::size_t i = 0; i < n; ++i) {
          if (buffer[i] != 0) heard_.push_back(buffer[i]);
        }
      }
    }
    std::fclose(f);
    return heard_;
  }
  TempDir dir_;
  std::vector<int16_t> heard_;
  long read_ = 0;  // bytes of the file looked at
};

TEST_F(DiskAudioTest, TheDeviceGetsEverySampleOfTheSource) {
  const std::string path = FixturePath(Fixture::kWavAudio);
  std::vector<int16_t> expected = test_media::DecodeAudioS16(path, nullptr, nullptr);
  ASSERT_EQ(Open(path, {"-vn"}), 0);
  // The driver asks faster than the file is read, so silence comes between
  // the blocks whenever the queue runs dry; the sound itself is unchanged.
  expected.erase(std::remove(expected.begin(), expected.end(), 0), expected.end());
  ASSERT_TRUE(Output().PumpUntil([&] { return Heard().size() >= expected.size(); }, 10));
  Output().PumpFor(0.1);
  FFplay_stop();
  EXPECT_EQ(Heard(), expected);
}

// At twice (half) the speed the device gets half (twice) the samples of the
// source, played to its end.
TEST_F(DiskAudioTest, TheSpeedChangesTheLengthOfTheSound) {
  const std::string path = FixturePath(Fixture::kWavAudio);
  std::vector<int16_t> source = test_media::DecodeAudioS16(path, nullptr, nullptr);
  source.erase(std::remove(source.begin(), source.end(), 0), source.end());
  for (const double speed : {0.5, 2.0}) {
    SCOPED_TRACE(speed);
    // Each file's device writes the file afresh.
    heard_.clear();
    read_ = 0;
    Output().ends.clear();
    ASSERT_EQ(Open(path, {"-vn"}), 0);
    ASSERT_EQ(FFplay_set_speed(speed), 0);
    ASSERT_TRUE(Output().PumpUntil(
        [&] {
          return !Output().ends.empty() &&
                 Output().ends.back().reason == PlayerEndReason::kEndOfFile;
        },
        20));
    Output().PumpFor(0.1);
    FFplay_stop();
    const double heard = static_cast<double>(Heard().size());
    EXPECT_NEAR(heard / static_cast<double>(source.size()), 1 / speed, 0.05 / speed);
  }
  // Held within 0.5 and 2.
  ASSERT_EQ(Open(path, {"-vn"}), 0);
  ASSERT_EQ(FFplay_set_speed(8), 0);
  EXPECT_EQ(Cur()->speed.load(), 2.0);
}

// Broadcast recordings change the sound's format on the way: the device
// keeps its own, and the second half is converted to it.
TEST_F(DiskAudioTest, SoundThatChangesFormatHalfwayPlaysOn) {
  ASSERT_EQ(Open(FixturePath(Fixture::kAudioFormatChangeTs), {"-vn"}), 0);
  // 2 s at 44100 Hz stereo, the device's format all along (a sine tone has
  // a few zero samples).
  ASSERT_TRUE(Output().PumpUntil([&] { return Heard().size() >= 170000; }, 10)) << Heard().size();
  Output().PumpFor(0.2);
  FFplay_stop();
  EXPECT_LT(Heard().size(), 2.1 * 44100 * 2);
  EXPECT_TRUE(Output().exits.empty());
}

// A sound device that starts but will not open for a file (SDL's disk
// driver told to write into a folder that is not there): the file plays its
// pictures, and the program is told, once per file.
class FailingSoundTest : public EngineTest {
 protected:
  void SetUp() override {
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", (dir_.folder() + "no-such-folder/sound.raw").c_str(), 1);
    setenv("SDL_DISKAUDIODELAY", "2", 1);
    StartPlayer();
  }
  void TearDown() override {
    EngineTest::TearDown();
    setenv("SDL_AUDIODRIVER", "dummy", 1);
  }
  TempDir dir_;
};

TEST_F(FailingSoundTest, TheFilePlaysItsPicturesAndTheProgramIsTold) {
  const std::string path = FixturePath(Fixture::kH264AacMp4);
  ASSERT_EQ(Open(path), 0);
  ASSERT_TRUE(Output().PumpUntil([] { return !Output().sounds.empty() && Shown() >= 5; }, 20));
  ASSERT_EQ(Output().sounds.size(), 1u);
  EXPECT_EQ(Output().sounds[0].filename, path);
  EXPECT_FALSE(Output().sounds[0].opened);
  EXPECT_FALSE(Output().sounds[0].error.empty());
  EXPECT_EQ(FFplay_get_play_state(), kPlayStatePlaying);
  EXPECT_TRUE(Output().exits.empty());
  for (const PlayerEnd& end : Output().ends) EXPECT_NE(end.reason, PlayerEndReason::kFailure);
  FFplay_stop();
  Output().Drain();

  // The device back (its folder there): the next file's sound opens, and
  // the program hears of that too.
  setenv("SDL_DISKAUDIOFILE", (dir_.folder() + "sound.raw").c_str(), 1);
  Output().sounds.clear();
  ASSERT_EQ(Open(path), 0);
  ASSERT_TRUE(Output().PumpUntil([] { return !Output().sounds.empty(); }, 20));
  EXPECT_TRUE(Output().sounds[0].opened);
  EXPECT_EQ(Output().sounds[0].filename, path);
}

TEST_F(EngineTest, ChoosesTheWantedAudioTrackAndCyclesThem) {
  const std::string path = FixturePath(Fixture::kTwoAudioMkv);
  // Streams: video 0, audio 1 and 2.
  struct Case {
    std::vector<std::string> options;
    int audio_index;
  } cases[] = {{{}, 1}, {{"-ast", "1"}, 2}, {{"-ast", "5"}, 2}, {{"-ast", "-1"}, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options.empty() ? "default" : c.options[1]);
    ASSERT_EQ(Open(path, c.options), 0);
    ASSERT_TRUE(Output().PumpUntil([] { return Shown() >= 1; }, 10));
    EXPECT_EQ(Cur()->audio_index, c.audio_index);
    FFplay_stop();
  }
  ASSERT_EQ(Open(path), 0);
  ASSERT_TRUE(Output().PumpUntil([] { return Shown() >= 1; }, 10));
  Output().Key('a');
  ASSERT_TRUE(Output().PumpUntil([] { return Cur()->audio_index == 2; }, 5));
  Output().Key('a');
  ASSERT_TRUE(Output().PumpUntil([] { return Cur()->audio_index == 1; }, 5));
  // Pictures go on through the switches.
  const int64_t shown = Shown();
  ASSERT_TRUE(Output().PumpUntil([&] { return Shown() > shown + 3; }, 5));
}

// Switching the sound track goes on from the same place. The sound keeps
// the device's time, so the place is bounded by the time that passed,
// whatever the machine's pace: neither back to the start nor further on.
TEST_F(EngineTest, SwitchingTheAudioTrackKeepsThePosition) {
  TempDir dir;
  test_media::ClipSpec clip = test_media::FixtureSpec(Fixture::kTwoAudioMkv);
  clip.seconds = 8.0;
  const std::string path = dir.folder() + "two-audio.mkv";
  test_media::MakeClip(path, clip);
  ASSERT_EQ(Open(path), 0);
  ASSERT_TRUE(Output().PumpUntil([] { return FFplay_get_position() >= 0.6; }, 10));
  const double before = FFplay_get_position();
  const auto switched = std::chrono::steady_clock::now();
  Output().Key('a');
  ASSERT_TRUE(Output().PumpUntil([] { return Cur()->audio_index == 2; }, 10));
  // Until the new track plays, and a while after.
  ASSERT_TRUE(Output().PumpUntil([] { return Cur()->audio_serial == Cur()->seek_serial; }, 10));
  Output().PumpFor(0.2);
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - switched).count();
  const double position = FFplay_get_position();
  EXPECT_GE(position, before - 0.1);
  EXPECT_LE(position, before + elapsed + 0.1);
  EXPECT_NEAR(Cur()->shown_pts, position, 0.2);
  // The new track plays on.
  EXPECT_TRUE(Output().PumpUntil([&] { return FFplay_get_position() > position + 0.2; }, 10));
}

TEST_F(EngineTest, BitmapSubtitlesAreBlendedWhenAskedFor) {
  const std::string path = FixturePath(Fixture::kDvdSubMkv);
  const test_media::Box box = test_media::SubtitleBox(test_media::FixtureSpec(Fixture::kDvdSubMkv));
  Output().keep_last_picture = true;
  // Without -sst no subtitle stream plays.
  ASSERT_EQ(Open(path), 0);
  ASSERT_TRUE(Output().PumpUntil([] { return Shown() >= 5; }, 10));
  EXPECT_FALSE(Cur()->subtitle_stream.load());
  ASSERT_TRUE(Output().last_picture);
  // The box's left half lies over the blue quadrant.
  const int x = box.x + box.width / 4, y = box.y + box.height / 2;
  EXPECT_LT(test_media::SamplePixel(Output().last_picture.get(), x, y).r, 60);
  FFplay_stop();

  ASSERT_EQ(Open(path, {"-sst", "0"}), 0);
  ASSERT_TRUE(Output().PumpUntil([] { return Shown() >= 5; }, 10));
  EXPECT_TRUE(Cur()->subtitle_stream.load());
  const test_media::Rgb rgb = test_media::SamplePixel(Output().last_picture.get(), x, y);
  EXPECT_GT(rgb.r, 200);
  EXPECT_GT(rgb.g, 200);
  EXPECT_GT(rgb.b, 200);
  // Outside the box the picture is untouched.
  EXPECT_LT(test_media::SamplePixel(Output().last_picture.get(), x, box.y - 8).r, 60);

  // The 't' key goes past the only subtitle stream: none.
  Output().Key('t');
  ASSERT_TRUE(Output().PumpUntil([] { return !Cur()->subtitle_stream.load(); }, 5));
  // The subtitles it had decoded are dropped at the next refresh.
  ASSERT_TRUE(Output().PumpUntil([] { return Cur()->subpic_count == 0; }, 5));
}

// Pixels of text over the blue quadrant (bottom left) of a test clip's
// picture: white letters or their dark outline, which the blue has not.
int TextPixelsOverBlue(const AVFrame* picture) {
  // Converted once: the test stands in for the program's main thread, and a
  // long look here makes the pictures after it late.
  const test_media::RgbPicture rgb(picture);
  int count = 0;
  for (int y = picture->height * 3 / 4; y < picture->height - 1; ++y) {
    for (int x = 1; x < picture->width / 2 - 2; ++x) {
      const test_media::Rgb p = rgb.At(x, y);
      if (p.r > 120 || p.b < 120) ++count;
    }
  }
  return count;
}

// The file time of the picture drawn last (a busy machine drops some).
double LastDrawnTime() {
  const AVFrame* picture = Output().last_picture.get();
  const std::shared_ptr<VideoState> is = FFplay_CurrentStream();
  const AVStream* st = is ? is->video_stream.load() : nullptr;
  if (!picture || !st || picture->pts == AV_NOPTS_VALUE) return -1;
  return static_cast<double>(picture->pts) * av_q2d(st->time_base);
}

TEST_F(EngineTest, TextSubtitlesAreDrawnWhileTheirCueLasts) {
  // SubRip cues "Subtitle 0" from 0 to 0.8 s and "Subtitle 1" from 1 to 1.8 s
  // (all moved by the 23 ms the muxer gives the AAC encoder's priming).
  Output().keep_last_picture = true;
  ASSERT_EQ(Open(FixturePath(Fixture::kSubripMkv), {"-sst", "0"}), 0);
  const struct {
    double from, to;
    bool text;
  } moments[] = {{0.3, 0.75, true}, {0.86, 0.98, false}, {1.2, 1.75, true}};
  for (const auto& m : moments) {
    SCOPED_TRACE(m.from);
    ASSERT_TRUE(Output().PumpUntil([&] { return LastDrawnTime() >= m.from; }, 10))
        << LastDrawnTime() << " drawn " << Output().pictures_drawn;
    if (LastDrawnTime() > m.to) continue;  // passed by on a busy machine
    EXPECT_EQ(TextPixelsOverBlue(Output().last_picture.get()) > 5, m.text) << LastDrawnTime();
    if (m.text) continue;
    EXPECT_EQ(TextPixelsOverBlue(Output().last_picture.get()), 0) << LastDrawnTime();
  }
}

// Old muxers stored SubRip in Matroska in the Windows code page: the
// decoder refuses text that is not UTF-8, so the cues were lost.
TEST_F(EngineTest, EmbeddedSubripInTheWindowsCodePageIsRead) {
  TempDir dir;
  test_media::ClipSpec clip = test_media::FixtureSpec(Fixture::kSubripMkv);
  clip.audio_codec.clear();
  clip.text_subtitles_windows_1252 = true;
  const std::string path = (dir.path() / "old-muxer.mkv").string();
  test_media::MakeClip(path, clip);
  ASSERT_EQ(Open(path, {"-sst", "0"}), 0);
  const auto cues = [] {
    std::lock_guard lock(Cur()->subpic_lock);
    return Cur()->text_subtitles ? Cur()->text_subtitles->EventCount() : 0;
  };
  ASSERT_TRUE(Output().PumpUntil([&] { return cues() >= 2; }, 10));
  std::shared_ptr<TextSubtitles> text;
  {
    std::lock_guard lock(Cur()->subpic_lock);
    text = Cur()->text_subtitles;
  }
  for (int k = 0; k < 2; ++k) EXPECT_EQ(text->EventText(k), test_media::AccentedTextSubtitle(k));
}

TEST_F(EngineTest, ASubtitleFileBesideTheVideoIsShownAndCycledOff) {
  TempDir dir;
  const std::filesystem::path video = dir.path() / "holiday clip.mp4";
  std::filesystem::copy_file(FixturePath(Fixture::kVideoOnlyMp4), video);
  dir.Write("holiday clip.srt", "1\r\n00:00:00,000 --> 00:00:01,900\r\nHello there\r\n\r\n");
  Output().keep_last_picture = true;
  ASSERT_EQ(Open(video.string()), 0);
  ASSERT_TRUE(Output().PumpUntil([] { return LastDrawnTime() >= 0.2; }, 10));
  EXPECT_TRUE(Cur()->sidecar_shown);
  // Listed by its name, as the one shown.
  const std::vector<PlayerTrack> tracks = FFplay_tracks();
  ASSERT_FALSE(tracks.empty());
  EXPECT_EQ(tracks.back().index, kSubtitleFileTrack);
  EXPECT_EQ(tracks.back().language, "holiday clip.srt");
  EXPECT_TRUE(tracks.back().current);
  EXPECT_GT(TextPixelsOverBlue(Output().last_picture.get()), 5);
  // 't': the file's subtitles (there are no others) off.
  Output().Key('t');
  ASSERT_TRUE(Output().PumpUntil([] { return !Cur()->sidecar_shown; }, 5));
  const double at = LastDrawnTime();
  ASSERT_TRUE(Output().PumpUntil([&] { return LastDrawnTime() >= at + 0.1; }, 5));
  EXPECT_EQ(TextPixelsOverBlue(Output().last_picture.get()), 0);
  // And on again.
  Output().Key('t');
  ASSERT_TRUE(Output().PumpUntil([] { return Cur()->sidecar_shown.load() != 0; }, 5));
  const double later = LastDrawnTime();
  ASSERT_TRUE(Output().PumpUntil([&] { return LastDrawnTime() >= later + 0.1; }, 5));
  ASSERT_LT(LastDrawnTime(), 1.9);
  EXPECT_GT(TextPixelsOverBlue(Output().last_picture.get()), 5);
}

// A subtitle file that asks libass for seconds and gigabytes per picture:
// the pictures go on without it, a warning says why, and the user's quit
// ends the file. A watchdog ends the test if anything hangs.
TEST_F(EngineTest, AHostileSubtitleFileIsDroppedAndQuitStillWorks) {
  std::atomic<bool> finished{false};
  std::thread watchdog([&] {
    for (int i = 0; i < 1200 && !finished; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!finished) {
      std::fprintf(stderr, "hung: the hostile subtitles held up the player\n");
      std::_Exit(1);
    }
  });
  TempDir dir;
  // HD: libass took some 10 s a picture for each of these cues at 1280x720.
  const std::filesystem::path video = dir.path() / "clip.mp4";
  test_media::ClipSpec clip;
  clip.format = "mp4";
  clip.video_codec = "mpeg4";
  clip.width = 1280;
  clip.height = 720;
  test_media::MakeClip(video.string(), clip);
  std::string drawing = "{\\p1}m 0 0 l";
  for (int i = 0; i < 200000; ++i)
    drawing += " " + std::to_string(i % 640) + " " + std::to_string((i * 7) % 480);
  const std::string events[] = {"{\\fs4000\\blur200\\be100}Hello", "{\\fscx100000\\fscy100000}Wide",
                                drawing};
  std::string ass =
      "[Script Info]\nScriptType: v4.00+\nPlayResX: 384\nPlayResY: 288\n\n[V4+ Styles]\n"
      "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, "
      "BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, "
      "BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, Encoding\n"
      "Style: Default,Sans,16,&Hffffff,&Hffffff,&H0,&H0,0,0,0,0,100,100,0,0,1,1,0,2,10,10,10,0\n"
      "\n[Events]\n"
      "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n";
  for (const std::string& text : events)
    ass += "Dialogue: 0,0:00:00.00,0:00:05.00,Default,,0,0,0,," + text + "\n";
  dir.Write("clip.ass", ass);

  const LogCapture log;
  ASSERT_EQ(Open(video.string()), 0);
  ASSERT_TRUE(Output().PumpUntil([] { return Shown() >= 10; }, 30));
  std::shared_ptr<TextSubtitles> subs;
  {
    std::lock_guard lock(Cur()->subpic_lock);
    subs = Cur()->sidecar_subtitles;
  }
  ASSERT_TRUE(subs);
  EXPECT_TRUE(subs->dropped());
  const std::unique_ptr<LogEntry> notice = log.Find("Subtitles turned off");
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->level, AV_LOG_WARNING);

  Output().Key('q');
  EXPECT_EQ(Output().exits, std::vector<int>{0});
  finished = true;
  watchdog.join();
}

// The file's sound and subtitle tracks as tagged, the subtitle stream
// flagged default shown from the start, and a choice of track by its index.
TEST_F(EngineTest, ListsTheTracksShowsTheDefaultSubtitlesAndSwitches) {
  TempDir dir;
  test_media::ClipSpec clip = test_media::FixtureSpec(Fixture::kTwoAudioMkv);
  clip.seconds = 4;
  clip.text_subtitle_codec = "subrip";
  // Video 0, sound 1 and 2, subtitles 3.
  clip.stream_tags = {{1, "eng", "", false}, {2, "ger", "Commentary", false}, {3, "fre", "", true}};
  const std::string path = (dir.path() / "tagged.mkv").string();
  for (const bool flagged : {true, false}) {
    SCOPED_TRACE(flagged ? "flagged default" : "not flagged");
    clip.stream_tags[2].is_default = flagged;
    test_media::MakeClip(path, clip);
    ASSERT_EQ(Open(path), 0);
    ASSERT_TRUE(Output().PumpUntil([] { return Shown() >= 1; }, 10));
    EXPECT_EQ(Cur()->subtitle_index, flagged ? 3 : -1);
    const std::vector<PlayerTrack> tracks = FFplay_tracks();
    ASSERT_EQ(tracks.size(), 3u);
    EXPECT_EQ(tracks[0].kind, TrackKind::kAudio);
    EXPECT_EQ(tracks[0].index, 1);
    EXPECT_EQ(tracks[0].language, "eng");
    EXPECT_TRUE(tracks[0].current);
    EXPECT_EQ(tracks[1].language, "ger");
    EXPECT_EQ(tracks[1].title, "Commentary");
    EXPECT_FALSE(tracks[1].current);
    EXPECT_EQ(tracks[2].kind, TrackKind::kSubtitle);
    EXPECT_EQ(tracks[2].language, "fre");
    EXPECT_EQ(tracks[2].current, flagged);
    FFplay_stop();
  }
  ASSERT_EQ(Open(path), 0);
  ASSERT_TRUE(Output().PumpUntil([] { return Shown() >= 1; }, 10));
  EXPECT_EQ(FFplay_select_track(TrackKind::kAudio, 3), -1);  // not a sound track
  EXPECT_EQ(FFplay_select_track(TrackKind::kSubtitle, kSubtitleFileTrack), -1);  // no file
  ASSERT_EQ(FFplay_select_track(TrackKind::kAudio, 2), 0);
  ASSERT_TRUE(Output().PumpUntil([] { return Cur()->audio_index == 2; }, 5));
  ASSERT_EQ(FFplay_select_track(TrackKind::kSubtitle, 3), 0);
  ASSERT_TRUE(Output().PumpUntil([] { return Cur()->subtitle_index == 3; }, 5));
  EXPECT_TRUE(FFplay_tracks()[1].current);
  EXPECT_TRUE(FFplay_tracks()[2].current);
  ASSERT_EQ(FFplay_select_track(TrackKind::kSubtitle, kNoTrack), 0);
  ASSERT_TRUE(Output().PumpUntil([] { return Cur()->subtitle_index == -1; }, 5));
  EXPECT_FALSE(FFplay_tracks()[2].current);
}

// The dark outline of subtitle text in a picture shown turned `rotation`
// degrees clockwise, in screen coordinates: the smallest rectangle that
// holds it (w 0: none). None of the test clip's colours is that dark.
PlayerRect DarkPixelsOnScreen(const AVFrame* picture, int rotation) {
  const test_media::RgbPicture rgb(picture);
  const int w = rgb.width(), h = rgb.height();
  const bool quarter = rotation == 90 || rotation == 270;
  const int shown_w = quarter ? h : w, shown_h = quarter ? w : h;
  int x0 = shown_w, y0 = shown_h, x1 = -1, y1 = -1;
  for (int y = 0; y < shown_h; ++y) {
    for (int x = 0; x < shown_w; ++x) {
      // Turning 90 degrees clockwise puts the picture's bottom-left pixel at
      // the top-left of the screen.
      const test_media::Rgb p = rotation == 90    ? rgb.At(y, h - 1 - x)
                                : rotation == 180 ? rgb.At(w - 1 - x, h - 1 - y)
                                : rotation == 270 ? rgb.At(w - 1 - y, x)
                                                  : rgb.At(x, y);
      if (std::max({p.r, p.g, p.b}) > 50) continue;
      x0 = std::min(x0, x);
      y0 = std::min(y0, y);
      x1 = std::max(x1, x);
      y1 = std::max(y1, y);
    }
  }
  if (x1 < 0) return {};
  return {x0, y0, x1 - x0 + 1, y1 - y0 + 1};
}

// A phone clip held upright, or upside down: its subtitles are drawn upright
// on screen, across the bottom of the turned picture.
TEST_F(EngineTest, TextSubtitlesAreUprightOnATurnedPicture) {
  Output().keep_last_picture = true;
  for (const int rotation : {90, 180, 270}) {
    SCOPED_TRACE(rotation);
    TempDir dir;
    test_media::ClipSpec clip = test_media::FixtureSpec(Fixture::kVideoOnlyMp4);
    clip.rotation = rotation;
    const std::filesystem::path video = dir.path() / "phone.mp4";
    test_media::MakeClip(video.string(), clip);
    dir.Write("phone.srt", "1\r\n00:00:00,000 --> 00:00:01,900\r\nHello there\r\n\r\n");
    Output().last_picture.reset();
    Output().last_rotation = 0;
    ASSERT_EQ(Open(video.string()), 0);
    ASSERT_TRUE(Output().PumpUntil([] { return LastDrawnTime() >= 0.2; }, 10));
    ASSERT_LT(LastDrawnTime(), 1.9);
    EXPECT_EQ(Output().last_rotation, rotation);
    const bool quarter = rotation != 180;
    const int shown_w = quarter ? 120 : 160, shown_h = quarter ? 160 : 120;
    const PlayerRect text = DarkPixelsOnScreen(Output().last_picture.get(), rotation);
    // One line across the middle of the bottom: much wider than high, in
    // the lowest quarter, centred.
    EXPECT_GT(text.w, 2 * text.h) << text.x << "," << text.y << " " << text.w << "x" << text.h;
    EXPECT_GE(text.y, shown_h * 3 / 4);
    EXPECT_NEAR(text.x + text.w / 2, shown_w / 2, 6);
    FFplay_stop();
    Output().Drain();
  }
}

TEST_F(EngineTest, PlaysRealFilesFromOtherEncoders) {
  namespace fs = std::filesystem;
  const fs::path folder = VANTELLO_REAL_MEDIA_DIR;
  if (!fs::is_directory(folder)) GTEST_SKIP() << "no real files at " << folder;
  int played = 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string path = entry.path().string();
    if (entry.path().extension() == ".md") continue;
    SCOPED_TRACE(path);
    AVInfo info;
    std::snprintf(info.filename, sizeof info.filename, "%s", path.c_str());
    ASSERT_EQ(FFplay_AVInfo(&info), 0);
    const int presents = Output().presents;
    ASSERT_EQ(Open(path), 0);
    // Pictures (some files hold only a few), or the waveform of sound only.
    ASSERT_TRUE(Output().PumpUntil(
        [&] { return Shown() >= 1 || (info.width == 0 && Output().presents >= presents + 5); },
        10));
    Output().PumpFor(0.3);
    EXPECT_TRUE(Output().exits.empty());
    EXPECT_EQ(FFplay_get_play_state(), kPlayStatePlaying);
    EXPECT_EQ(FFplay_get_duration(), static_cast<double>(info.duration));
    FFplay_stop();
    ++played;
  }
  EXPECT_GT(played, 0);
}

TEST_F(EngineTest, ANewSurfaceShowsThePausedPictureAgain) {
  ASSERT_EQ(Open(FixturePath(Fixture::kVideoOnlyMp4)), 0);
  ASSERT_TRUE(Output().PumpUntil([] { return Shown() >= 3; }, 10));
  ASSERT_EQ(FFplay_pause(), 0);
  Output().PumpFor(0.1);
  const int drawn = Output().pictures_drawn;
  FFplay_FullSceen();
  EXPECT_EQ(Output().pictures_drawn, drawn + 1);
  FFplay_FullSceen();
  // A wider window: the picture keeps its 4:3 shape in the middle.
  EXPECT_EQ(FFplay_resize(640, 240), 0);
  ASSERT_TRUE(Output().PumpUntil([] { return Cur()->width == 640; }, 1));
  EXPECT_EQ(Output().pictures_drawn, drawn + 3);
  EXPECT_EQ(Output().last_rect.x, 160);
  EXPECT_EQ(Output().last_rect.w, 320);
  EXPECT_EQ(Output().last_rect.h, 240);
  EXPECT_EQ(FFplay_get_play_state(), kPlayStatePaused);
}

// Pixels of `picture`'s middle band (where the clip's bar moves) whose luma
// stands out from both the line above and the line below in the same
// direction: the teeth of two fields woven together from different times.
int CombedPixels(const AVFrame* picture) {
  int combed = 0;
  const int top = picture->height * 2 / 5, bottom = picture->height * 3 / 5;
  for (int y = top + 1; y < bottom - 1; ++y) {
    const uint8_t* above = picture->data[0] + (y - 1) * picture->linesize[0];
    const uint8_t* row = picture->data[0] + y * picture->linesize[0];
    const uint8_t* below = picture->data[0] + (y + 1) * picture->linesize[0];
    for (int x = 0; x < picture->width; ++x) {
      if ((row[x] - above[x]) * (row[x] - below[x]) > 400) ++combed;
    }
  }
  return combed;
}

TEST_F(EngineTest, InterlacedPicturesAreShownWholeAsTheModeSays) {
  const struct {
    const char* label;
    bool flagged;  // the file says its pictures are interlaced
    DeinterlaceMode mode;
    bool combed;
  } cases[] = {
      {"flagged, automatic", true, DeinterlaceMode::kAutomatic, false},
      {"flagged, on", true, DeinterlaceMode::kOn, false},
      {"flagged, off", true, DeinterlaceMode::kOff, true},
      {"not flagged, automatic", false, DeinterlaceMode::kAutomatic, true},
      {"not flagged, on", false, DeinterlaceMode::kOn, false},
  };
  TempDir dir;
  for (const bool flagged : {true, false}) {
    test_media::ClipSpec clip;
    clip.format = "matroska";
    clip.video_codec = "mpeg2video";
    clip.audio_codec = "";
    clip.width = 320;
    clip.height = 240;
    clip.seconds = 2;  // the bar moves 6 pixels a picture, 3 between the fields
    clip.woven = true;
    clip.woven_unflagged = !flagged;
    test_media::MakeClip((dir.path() / (flagged ? "flagged.mkv" : "unflagged.mkv")).string(), clip);
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    FFplay_set_deinterlace(c.mode);
    Output().keep_last_picture = true;
    ASSERT_EQ(Open((dir.path() / (c.flagged ? "flagged.mkv" : "unflagged.mkv")).string()), 0);
    ASSERT_TRUE(Output().PumpUntil([] { return Shown() >= 8; }, 20));
    ASSERT_TRUE(Output().last_picture);
    const int combed = CombedPixels(Output().last_picture.get());
    if (c.combed) {
      EXPECT_GT(combed, 100);
    } else {
      EXPECT_LT(combed, 10);
    }
    FFplay_stop();
    Output().Drain();
  }
  FFplay_set_deinterlace(DeinterlaceMode::kAutomatic);
}
