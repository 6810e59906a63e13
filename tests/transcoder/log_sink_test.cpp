// The engine's messages, and the libraries' messages during a run, reach the
// host's log sink at the run's level; the run's -v is its own.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "log/log.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/test_media.h"
#include "transcoder/engine.h"

namespace {

using test_media::Fixture;
using test_media::FixturePath;

using Entry = LogEntry;
using Capture = LogCapture;

// Runs one conversion; `report` runs on the engine's thread at each report.
int Convert(const std::vector<std::string>& args, const std::function<void()>& report = {}) {
  std::vector<const char*> argv{"ffmain"};
  for (const std::string& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  int failures = 0;
  FFMpeg_StartConvert(static_cast<int>(argv.size()) - 1, argv.data(),
                      [&](const char*, int64_t, double, double, int failed, const char*) {
                        if (failed) ++failures;
                        if (!failed && report) report();
                      });
  return failures;
}

class LogSinkTest : public ::testing::Test {
 protected:
  std::string Out(const std::string& name) const { return (dir_.path() / name).string(); }
  TempDir dir_;
};

TEST_F(LogSinkTest, OptionErrorsReachTheSink) {
  Capture capture;
  EXPECT_EQ(Convert({"-vol", "3.5"}), 1);
  EXPECT_EQ(Convert({"-nosuchoption", "1"}), 1);
  const auto entries = capture.entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].text, "Expected int64 for vol but found 3.5\n");
  EXPECT_EQ(entries[0].level, AV_LOG_ERROR);
  EXPECT_EQ(entries[0].kind, vlog::Kind::kMessage);
  EXPECT_EQ(entries[1].text, "ffmain: unrecognized option '-nosuchoption'\n");
}

// A bit rate given in kbit/s by mistake: the engine warns, and so does the
// encoder through the libraries' log.
struct VerbosityCase {
  std::vector<std::string> verbosity;
  bool messages;  // the warnings, the stream mapping and the status line arrive
};

TEST_F(LogSinkTest, EngineAndLibraryMessagesFollowTheRunsLevel) {
  const VerbosityCase cases[] = {
      {{}, true},
      {{"-v", "1"}, true},
      {{"-v", "0"}, true},
      {{"-v", "-1"}, false},
  };
  for (const VerbosityCase& c : cases) {
    Capture capture;
    std::vector<std::string> args = c.verbosity;
    for (const char* a : {"-y", "-i"}) args.push_back(a);
    args.push_back(FixturePath(Fixture::kH264AacMp4));
    for (const char* a : {"-an", "-vcodec", "mpeg4", "-b", "500"}) args.push_back(a);
    args.push_back(Out("low.avi"));
    EXPECT_EQ(Convert(args), 0);
    const std::string name = c.verbosity.empty() ? "no -v" : c.verbosity[1];

    const auto engine = capture.Find("WARNING: The bitrate parameter is set too low");
    const auto library = capture.Find("Bitrate 500 is extremely low, maybe you mean 500k");
    const auto mapping = capture.Find("Stream mapping:\n");
    EXPECT_EQ(engine != nullptr, c.messages) << name;
    EXPECT_EQ(library != nullptr, c.messages) << name;
    EXPECT_EQ(mapping != nullptr, c.messages) << name;
    if (!c.messages) {
      EXPECT_TRUE(capture.entries().empty()) << name;
      continue;
    }
    EXPECT_EQ(engine->level, AV_LOG_WARNING);
    EXPECT_EQ(engine->text,
              "WARNING: The bitrate parameter is set too low. It takes bits/s as argument, not "
              "kbits/s\n");
    EXPECT_EQ(library->level, AV_LOG_WARNING);
    EXPECT_EQ(library->text.rfind("[mpeg4 @ 0x", 0), 0u) << library->text;
    EXPECT_EQ(library->thread, std::this_thread::get_id());
    // The status line, and its end before the summary.
    bool status = false, ended = false;
    for (const Entry& e : capture.entries()) {
      if (e.kind != vlog::Kind::kStatus) continue;
      if (e.text.rfind("frame=", 0) == 0 && e.text.ends_with("    \r")) status = true;
      if (e.text == "\n") ended = status;
    }
    EXPECT_TRUE(status && ended) << name;
    const auto summary = capture.Find("video:");
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->kind, vlog::Kind::kMessage);
  }
  EXPECT_EQ(vlog::ThreadLevel(), vlog::DefaultLevel());  // the run's level ended with it
}

TEST_F(LogSinkTest, DecodeErrorsOfTheEngineAndTheDecoder) {
  // A clip with a stretch of its media data overwritten.
  const std::string src = FixturePath(Fixture::kH264AacMp4);
  std::ifstream in(src, std::ios::binary);
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(data.size(), 10000u);
  for (std::size_t i = data.size() * 3 / 10; i < data.size() * 3 / 10 + 3000; ++i)
    data[i] = static_cast<char>((i * 37) & 0xff);
  const std::string damaged = dir_.Write("damaged.mp4", data);

  Capture capture;
  EXPECT_EQ(Convert({"-i", damaged, "-an", "-vcodec", "mpeg4", Out("out.avi")}), 0);
  const auto engine = capture.Find("Error while decoding stream #0.0\n");
  ASSERT_TRUE(engine);
  EXPECT_EQ(engine->level, AV_LOG_ERROR);
  const auto decoder = capture.Find("[h264 @ 0x");
  ASSERT_TRUE(decoder);
  EXPECT_LE(decoder->level, AV_LOG_WARNING);
}

TEST_F(LogSinkTest, OneRunsVerbosityIsNotAnotherThreads) {
  Capture capture;
  int reports = 0;
  // -v 3: the run shows its detail messages; a thread beside it keeps the
  // process default, and the run's thread its own.
  Convert({"-v", "3", "-y", "-i", FixturePath(Fixture::kH264AacMp4), "-an", "-vcodec", "mpeg4",
           Out("a.avi")},
          [&reports] {
            ++reports;
            vlog::Print(AV_LOG_VERBOSE, "run detail\n");
            std::thread beside([] {
              vlog::Print(AV_LOG_VERBOSE, "beside detail\n");
              vlog::Print(AV_LOG_INFO, "beside info\n");
            });
            beside.join();
          });
  ASSERT_GE(reports, 1);
  EXPECT_TRUE(capture.Find("run detail\n"));
  EXPECT_FALSE(capture.Find("beside detail\n"));
  EXPECT_TRUE(capture.Find("beside info\n"));

  // -v -1: the run is quiet, the thread beside it is not.
  Capture quiet;
  Convert({"-v", "-1", "-y", "-i", FixturePath(Fixture::kH264AacMp4), "-an", "-vcodec", "mpeg4",
           Out("b.avi")},
          [] {
            vlog::Print(AV_LOG_ERROR, "run error\n");
            std::thread beside([] { vlog::Print(AV_LOG_INFO, "beside info\n"); });
            beside.join();
          });
  EXPECT_FALSE(quiet.Find("run error\n"));
  EXPECT_TRUE(quiet.Find("beside info\n"));
  EXPECT_EQ(vlog::ThreadLevel(), vlog::DefaultLevel());
}

TEST_F(LogSinkTest, HelpIsProgramOutput) {
  Capture capture;
  EXPECT_EQ(Convert({"-v", "-1", "-h"}), 1);  // inside the application it ends the run
  const auto usage = capture.Find("usage: vantello-transcode");
  ASSERT_TRUE(usage);
  EXPECT_EQ(usage->kind, vlog::Kind::kOutput);
  // The libraries' option lists, as output and without their log prefix.
  const auto codec_options = capture.Find("AVCodecContext AVOptions:");
  ASSERT_TRUE(codec_options);
  EXPECT_EQ(codec_options->kind, vlog::Kind::kOutput);
  EXPECT_EQ(codec_options->text.find("] "), std::string::npos) << codec_options->text;
}

}  // namespace
