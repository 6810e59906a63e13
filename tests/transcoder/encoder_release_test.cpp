// A run that fails after some of its encoders opened still ends: each open
// encoder is given its end of stream and drained before it is freed (SVT-AV1
// waits for it for ever otherwise). And a channel layout an encoder refuses
// is turned into one it takes instead of failing the run.
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"
#include "support/test_media.h"
#include "transcoder/av_ptr.h"
#include "transcoder/convert_in_process.h"
#include "transcoder/engine.h"

namespace {

// Ends the whole test program with a message unless it is destroyed within
// `limit`: a run that hangs fails the test instead of stalling the suite.
class Watchdog {
 public:
  Watchdog(std::chrono::seconds limit, std::string what)
      : what_(std::move(what)), thread_([this, limit] { Watch(limit); }) {}
  ~Watchdog() {
    {
      const std::lock_guard lock(mutex_);
      done_ = true;
    }
    woken_.notify_one();
    thread_.join();
  }

 private:
  void Watch(std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    if (woken_.wait_for(lock, limit, [this] { return done_; })) return;
    std::fprintf(stderr, "Watchdog: %s did not end within %lld s; aborting\n", what_.c_str(),
                 static_cast<long long>(limit.count()));
    std::fflush(stderr);
    std::abort();
  }

  const std::string what_;
  std::mutex mutex_;
  std::condition_variable woken_;
  bool done_ = false;  // guarded by mutex_
  std::thread thread_;
};

bool HasEncoder(const char* name) {
  return avcodec_find_encoder_by_name(name) != nullptr;
}

// The channel layout of the first audio stream of `path`, as the libraries
// describe it ("5.1", "6 channels").
std::string AudioLayout(const std::string& path) {
  AVFormatContext* raw = nullptr;
  if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) return "unreadable";
  InputContextPtr in(raw);
  if (avformat_find_stream_info(in.get(), nullptr) < 0) return "unreadable";
  for (unsigned i = 0; i < in->nb_streams; ++i) {
    const AVCodecParameters* par = in->streams[i]->codecpar;
    if (par->codec_type != AVMEDIA_TYPE_AUDIO) continue;
    char text[128] = "";
    av_channel_layout_describe(&par->ch_layout, text, sizeof text);
    return text;
  }
  return "no audio";
}

test_media::ClipSpec SideSurroundClip() {
  test_media::ClipSpec clip;
  clip.format = "matroska";
  clip.video_codec = "libx264";
  clip.audio_codec = "ac3";
  clip.sample_rate = 48000;
  clip.channels = 6;
  clip.channel_mask = AV_CH_LAYOUT_5POINT1;  // 5.1(side)
  clip.seconds = 1.0;
  return clip;
}

// How a run with an open SVT-AV1 encoder ends early.
struct EarlyEnd {
  const char* name;
  std::vector<std::string> audio;  // the audio options
  bool stop_at_first_report;       // the user stops it from its first progress report
  const char* failure;             // part of the failure report; empty: no failure
};

class EncoderRelease : public ::testing::TestWithParam<EarlyEnd> {};

TEST_P(EncoderRelease, ARunWithSvtAv1OpenEndsEarly) {
  if (!HasEncoder("libsvtav1") || !HasEncoder("libopus")) GTEST_SKIP() << "no SVT-AV1 or Opus";
  const EarlyEnd& c = GetParam();
  TempDir dir;
  const std::string out = dir.folder() + "out.mkv";
  std::vector<std::string> arguments{
      "ffmain",  "-i",        test_media::FixturePath(test_media::Fixture::kH264AacMp4),
      "-vcodec", "libsvtav1", "-preset",
      "12"};
  arguments.insert(arguments.end(), c.audio.begin(), c.audio.end());
  arguments.insert(arguments.end(), {"-y", out});
  std::vector<const char*> argv;
  for (const std::string& a : arguments) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  std::string failure;
  int reports = 0;
  {
    const Watchdog watchdog(std::chrono::seconds(60), c.name);
    FFMpeg_StartConvert(static_cast<int>(arguments.size()), argv.data(),
                        [&](const char*, int64_t, double, double, int failed, const char* text) {
                          if (failed) failure = text;
                          if (++reports == 1 && c.stop_at_first_report) throw EndConversion{};
                        });
  }
  if (*c.failure) {
    EXPECT_NE(failure.find(c.failure), std::string::npos) << failure;
    EXPECT_FALSE(std::filesystem::exists(out));
  } else {
    EXPECT_EQ(failure, "");
  }
}

INSTANTIATE_TEST_SUITE_P(
    SvtAv1, EncoderRelease,
    ::testing::Values(
        // Opus takes no bit rate below 500 bit/s: the audio encoder fails to
        // open after the video encoder did.
        EarlyEnd{"a run whose audio encoder failed to open",
                 {"-acodec", "libopus", "-ab", "100"},
                 false,
                 "Error while opening codec for output stream #0.1"},
        EarlyEnd{"a run stopped at its first report", {"-acodec", "libopus"}, true, ""},
        // Every picture lies before the start: the video encoder never gets one.
        EarlyEnd{"a run that gave the video encoder no picture",
                 {"-acodec", "libopus", "-ss", "5"},
                 false,
                 "Nothing was written"}),
    [](const ::testing::TestParamInfo<EarlyEnd>& info) {
      if (info.param.stop_at_first_report) return "Stopped";
      return info.index == 0 ? "AudioEncoderFails" : "NoPicture";
    });

TEST(ChannelLayouts, SideSurroundBecomesALayoutOpusTakes) {
  if (!HasEncoder("libopus") || !HasEncoder("ac3")) GTEST_SKIP() << "no Opus or AC-3";
  TempDir dir;
  const std::string source = dir.folder() + "side.mkv";
  test_media::MakeClip(source, SideSurroundClip());
  ASSERT_EQ(AudioLayout(source), "5.1(side)");
  const std::string out = dir.folder() + "out.mkv";
  const std::string failure = ConvertInProcess(
      {"ffmain", "-i", source, "-vcodec", "libx264", "-acodec", "libopus", "-y", out});
  ASSERT_EQ(failure, "");
  EXPECT_EQ(AudioLayout(out), "5.1");
}

}  // namespace
