// Batches through the queue as the window runs them: each job in a worker
// process of its own (vantello-worker), on small real clips, with the real
// engine and output check; and the worker protocol itself.
#include <signal.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "converter_ui/convert_controller.h"
#include "jobs/worker_protocol.h"
#include "profiles/resource_path.h"
#include "support/temp_dir.h"
#include "support/test_media.h"

namespace {

namespace fs = std::filesystem;
using test_media::Fixture;
using test_media::FixturePath;

class Alerts0 : public Alerts {
 public:
  int RunAlert(const AlertText& alert) override {
    shown.push_back(alert);
    return 0;  // "OK"
  }
  std::vector<AlertText> shown;
};

class NoPanels : public OpenPanels {
 public:
  std::vector<std::string> RunOpenPanel(const OpenPanelRequest&) override { return {}; }
};

class SummaryView : public ConverterView {
 public:
  void setProgress(double) override {}
  void setTotalPercentText(const std::string& text) override { last_percent = text; }
  void reloadList() override {}
  void startProgressAnimation() override {}
  void stopProgressAnimation() override {}
  void setDestinationText(const std::string&) override {}
  void setQualities(const std::vector<std::string>&) override {}
  void selectQuality(const std::string&) override {}
  void showCurrentProfile(const ProfileMenuItem&) override {}
  void bringToFront() override {}
  void showProperties(const PropertyTexts&) override {}
  void commandsChanged() override {}
  void runFinished(const RunSummary& summary) override { runs.push_back(summary); }
  std::string last_percent;
  std::vector<RunSummary> runs;
};

// The process launcher, keeping the workers' process ids for the test.
class WatchedLauncher : public JobLauncher {
 public:
  std::unique_ptr<RunningJob> Launch(const JobSpec& job_spec, JobEvents events) override {
    auto job = launcher_->Launch(job_spec, std::move(events));
    std::lock_guard lock(mutex_);
    pids_.push_back(job->pid());
    return job;
  }
  pid_t pid(std::size_t n) {
    std::lock_guard lock(mutex_);
    return n < pids_.size() ? pids_[n] : 0;
  }

 private:
  std::unique_ptr<JobLauncher> launcher_ = MakeProcessLauncher();
  std::mutex mutex_;
  std::vector<pid_t> pids_;
};

class BatchTest : public ::testing::Test {
 protected:
  BatchTest() {
    controller_.LoadProfiles(ProfileFolder());
    controller_.SetDestination(dest_.path().string());
  }

  // A copy of `fixture` named `name` in the sources folder, added to the list.
  std::shared_ptr<EncodingTask> Add(Fixture fixture, const std::string& name) {
    const fs::path copy = sources_.path() / name;
    fs::copy_file(FixturePath(fixture), copy);
    EXPECT_TRUE(controller_.AddFile(copy.string(), false)) << name;
    return controller_.tasks().back();
  }
  void Profile(const std::string& file) {
    for (const ProfileMenuItem& group : controller_.profileMenu().items()) {
      for (const ProfileMenuItem& entry : group.submenu) {
        if (entry.profile_path.ends_with("/" + file)) controller_.SelectOutputProfile(entry);
      }
    }
  }
  bool RunUntil(const std::function<bool()>& done) { return ui_.RunUntil(done, 60); }
  void RunUntilIdle() {
    ASSERT_TRUE(RunUntil([this] { return controller_.IsIdle() && !controller_.isRunning(); }));
  }
  std::string LogOf(const EncodingTask& task) { return FileText(task.logfile()); }

  TempDir sources_, dest_, logs_;
  Alerts0 alerts_;
  NoPanels panels_;
  LocalFileSystem files_;
  QueuedInterfaceThread ui_;
  SummaryView view_;
  WatchedLauncher launcher_;
  ConvertController controller_{ConverterServices{alerts_, panels_, files_, ui_, nullptr, &view_,
                                                  nullptr, &launcher_, logs_.path().string()}};
};

TEST_F(BatchTest, AFailureInTheMiddleFailsItsJobOnlyAndIsLogged) {
  Profile("mp3.ini");
  const auto a = Add(Fixture::kMp3Audio, "a.mp3");
  const auto b = Add(Fixture::kWavAudio, "b.wav");
  const auto c = Add(Fixture::kMpeg4Mp3Avi, "c.avi");
  // The source is damaged after it was added: the engine cannot read it.
  std::ofstream(b->fullName(), std::ios::trunc) << "not media any more";
  controller_.StartConvert();
  RunUntilIdle();

  EXPECT_EQ(a->state(), JobState::kCompleted);
  EXPECT_EQ(c->state(), JobState::kCompleted);
  EXPECT_EQ(b->state(), JobState::kFailed);
  // The reason, without the file name the row already shows.
  EXPECT_TRUE(b->status().starts_with("Error: ")) << b->status();
  EXPECT_EQ(b->status().find("b.wav"), std::string::npos) << b->status();
  EXPECT_FALSE(b->bForConvert());
  EXPECT_TRUE(alerts_.shown.empty());
  for (const auto& done : {a, c}) EXPECT_TRUE(fs::exists(done->outputName()));
  ASSERT_EQ(view_.runs.size(), 1u);
  EXPECT_EQ(RunSummaryText(view_.runs[0]), "2 converted, 1 failed.");
  EXPECT_EQ(view_.last_percent, "100.00%");

  // Each job kept its log: the command line, the engine's words, the result.
  const std::string log = LogOf(*b);
  EXPECT_NE(log.find("Command: "), std::string::npos) << log;
  EXPECT_NE(log.find(b->status()), std::string::npos) << log;
  EXPECT_NE(LogOf(*a).find("Completed: " + a->outputName()), std::string::npos);
  // Logs of rows removed from the list go with them.
  const std::string b_log = b->logfile();
  controller_.SetSelection({1});
  controller_.DeleteInputVideos();
  EXPECT_FALSE(fs::exists(b_log));
  EXPECT_TRUE(fs::exists(a->logfile()));
}

// A source that already is what the profile asks for is copied, and the
// row says so; every output is dated as its source.
TEST_F(BatchTest, WhatFitsIsCopiedAndOutputsKeepTheirSourcesDates) {
  Profile("mp4_h264.ini");
  const auto fits = Add(Fixture::kH264AacMp4, "fits.mp4");
  const auto other = Add(Fixture::kMpeg4Mp3Avi, "other.avi");
  controller_.StartConvert();
  RunUntilIdle();
  EXPECT_EQ(fits->status(), "Completed (copied)");
  EXPECT_EQ(other->status(), "Completed");
  EXPECT_NE(LogOf(*fits).find("copied: it already fits"), std::string::npos) << LogOf(*fits);
  for (const auto& task : {fits, other}) {
    ASSERT_TRUE(fs::exists(task->outputName())) << task->name();
    EXPECT_EQ(fs::last_write_time(task->outputName()), fs::last_write_time(task->fullName()));
  }
}

// A '%' in a name is a '%': the job writes under its hidden temporary name
// and its output takes the name it shows, in a folder with "%d" in its name
// too.
TEST_F(BatchTest, PercentSignsInNamesAreNoPattern) {
  Profile("mp3.ini");
  const fs::path folder = dest_.path() / "out %d %s %%";
  fs::create_directory(folder);
  controller_.SetDestination(folder.string());
  const auto job = Add(Fixture::kWavAudio, "take %d 100%.wav");
  EXPECT_EQ(job->outputName(), (folder / "take %d 100%.mp3").string());
  controller_.StartConvert();
  RunUntilIdle();
  EXPECT_EQ(job->state(), JobState::kCompleted) << job->status();
  EXPECT_TRUE(fs::exists(folder / "take %d 100%.mp3"));
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"take %d 100%.mp3"});
}

TEST_F(BatchTest, AJobThatCannotSucceedIsSkippedBeforeItStarts) {
  Profile("mp3.ini");
  const auto silent = Add(Fixture::kVideoOnlyMp4, "silent.mp4");
  const auto sound = Add(Fixture::kWavAudio, "sound.wav");
  controller_.StartConvert();
  EXPECT_EQ(silent->state(), JobState::kSkipped);  // at once, no worker started
  EXPECT_EQ(launcher_.pid(1), 0);
  EXPECT_TRUE(silent->status().starts_with("Skipped: ")) << silent->status();
  RunUntilIdle();
  EXPECT_EQ(sound->state(), JobState::kCompleted);
  ASSERT_EQ(view_.runs.size(), 1u);
  EXPECT_EQ(RunSummaryText(view_.runs[0]), "1 converted, 0 failed, 1 skipped.");
  EXPECT_EQ(view_.last_percent, "100.00%");
}

TEST_F(BatchTest, AWorkerThatCrashesFailsItsJobAndTheNextOneConverts) {
  Profile("mp3.ini");
  const auto first = Add(Fixture::kMp3Audio, "first.mp3");
  const auto second = Add(Fixture::kWavAudio, "second.wav");
  controller_.StartConvert();
  // Held at its first report, then killed as a library crash would end it.
  controller_.PauseConvert();
  ASSERT_TRUE(RunUntil([&] { return first->state() == JobState::kPaused; }));
  ASSERT_GT(launcher_.pid(0), 0);
  kill(launcher_.pid(0), SIGSEGV);
  ASSERT_TRUE(RunUntil([&] { return first->state() == JobState::kFailed; }));
  // "(signal 11)"; in a build with a sanitizer its handler ends the worker
  // instead (an abort, or ThreadSanitizer's exit status).
  EXPECT_TRUE(first->status().starts_with("Error: the conversion stopped unexpectedly ("))
      << first->status();
  controller_.StartConvert();  // resume
  RunUntilIdle();
  EXPECT_EQ(second->state(), JobState::kCompleted);
  EXPECT_TRUE(fs::exists(second->outputName()));
  // The crashed job left nothing in the destination, not even its temporary file.
  int files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dest_.path())) ++files;
  EXPECT_EQ(files, 1);
}

TEST_F(BatchTest, AStopDuringTheSecondOfThreeJobs) {
  Profile("mp3.ini");
  const auto a = Add(Fixture::kMp3Audio, "a.mp3");
  const auto b = Add(Fixture::kWavAudio, "b.wav");
  const auto c = Add(Fixture::kMp3Audio, "c.mp3");
  controller_.StartConvert();
  // The second job is held as soon as it starts, at its first report.
  ASSERT_TRUE(RunUntil([&] {
    if (a->state() == JobState::kCompleted && !controller_.isPause()) controller_.PauseConvert();
    return b->state() == JobState::kPaused;
  }));
  controller_.StopConvert();  // answered "OK"
  RunUntilIdle();
  EXPECT_EQ(a->state(), JobState::kCompleted);
  EXPECT_EQ(b->state(), JobState::kCancelled);
  EXPECT_TRUE(b->bForConvert());  // the next Start converts it again
  EXPECT_EQ(c->state(), JobState::kNone);
  EXPECT_FALSE(fs::exists(b->outputName()));
  ASSERT_EQ(view_.runs.size(), 1u);
  EXPECT_EQ(RunSummaryText(view_.runs[0]), "1 converted, 0 failed, 1 stopped, 1 not started.");
}

TEST_F(BatchTest, TwoAtOnceStartInListOrder) {
  Profile("mp3.ini");
  controller_.SetMaxJobs(2);
  const auto a = Add(Fixture::kMp3Audio, "clip.mp3");
  const auto b = Add(Fixture::kWavAudio, "clip.wav");
  const auto c = Add(Fixture::kMpeg4Mp3Avi, "other.avi");
  controller_.StartConvert();
  EXPECT_EQ(a->state(), JobState::kConverting);
  EXPECT_EQ(b->state(), JobState::kConverting);
  EXPECT_EQ(c->state(), JobState::kNone);
  // The two running at once do not take the same name.
  EXPECT_NE(a->outputName(), b->outputName());
  RunUntilIdle();
  for (const auto& task : {a, b, c}) {
    EXPECT_EQ(task->state(), JobState::kCompleted) << task->status();
    EXPECT_TRUE(fs::exists(task->outputName())) << task->outputName();
  }
  EXPECT_EQ(fs::path(a->outputName()).filename(), "clip.mp3");
  EXPECT_EQ(fs::path(b->outputName()).filename(), "clip1.mp3");
}

// --- the worker process ---

// Runs `job_spec` with a worker program of the test's own and waits for its end
// (stopping it first when `stop`).
std::optional<JobOutcome> RunWorker(const fs::path& program, double hang_seconds,
                                    const JobSpec& job_spec, bool stop = false) {
  const auto launcher = MakeProcessLauncher({program.string(), hang_seconds});
  std::mutex mutex;
  std::condition_variable ended_cv;
  std::optional<JobOutcome> ended;
  auto job = launcher->Launch(job_spec, [&](const JobEvent& event) {
    if (event.kind != JobEvent::Kind::kEnded) return;
    std::lock_guard lock(mutex);
    ended = event.outcome;
    ended_cv.notify_all();
  });
  if (stop) job->Stop();
  std::unique_lock lock(mutex);
  ended_cv.wait_for(lock, std::chrono::seconds(30), [&] { return ended.has_value(); });
  return ended;
}

// A worker program that is a shell script.
fs::path Script(const TempDir& dir, const std::string& name, const std::string& body) {
  const fs::path program = dir.path() / name;
  std::ofstream(program) << "#!/bin/sh\n" << body << "\n";
  fs::permissions(program, fs::perms::owner_all);
  return program;
}

// What a broken or stuck worker does.
TEST(ProcessLauncher, AWorkerThatFailsToReportEndsItsJobAsFailed) {
  TempDir dir;
  const struct {
    const char* name;
    const char* script;  // empty: no such program
    const char* reason;
  } cases[] = {
      {"silent-exit", "exit 3", "the conversion stopped unexpectedly (exit status 3)"},
      {"killed", "kill -9 $$", "the conversion stopped unexpectedly (signal 9)"},
      {"hung", "exec sleep 30", "the conversion made no progress for 1 s and was ended"},
      {"garbage", "echo hello; echo progress x y; exit 0",
       "the conversion stopped unexpectedly (exit status 0)"},
      {"missing", "", "cannot start the worker"},
  };
  for (const auto& c : cases) {
    const fs::path program = *c.script ? Script(dir, c.name, c.script) : dir.path() / c.name;
    JobSpec job_spec;
    job_spec.output = (dir.path() / "out.mp3").string();
    job_spec.temporary = dir.Write(std::string(".part-") + c.name, "");
    job_spec.arguments = {"x"};
    const auto ended = RunWorker(program, 1.0, job_spec);
    ASSERT_TRUE(ended) << c.name;
    EXPECT_EQ(ended->result, JobResult::kFailed) << c.name;
    EXPECT_TRUE(ended->reason.starts_with(c.reason)) << c.name << ": " << ended->reason;
    EXPECT_FALSE(fs::exists(job_spec.temporary)) << c.name << ": the temporary file is left";
  }
}

TEST(ProcessLauncher, AStopEndsAWorkerThatDoesNotListen) {
  TempDir dir;
  JobSpec job_spec;
  job_spec.output = (dir.path() / "out.mp3").string();
  const auto ended =
      RunWorker(Script(dir, "deaf", "exec sleep 30 </dev/null"), 300, job_spec, true);
  // Ended by the launcher about a second after the stop.
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->result, JobResult::kCancelled);
}

// --- the worker protocol ---

TEST(WorkerProtocol, LinesComeBackAsTheyWereSent) {
  using namespace worker_protocol;
  JobEvent event;
  std::string line = ProgressLine(59.9, 123456);
  EXPECT_EQ(line, "progress 59.9 123456\n");
  line.pop_back();
  ASSERT_TRUE(ParseWorkerLine(line, &event));
  EXPECT_EQ(event.kind, JobEvent::Kind::kProgress);
  EXPECT_DOUBLE_EQ(event.seconds, 59.9);
  EXPECT_EQ(event.bytes, 123456);

  const std::string text = "two\nlines \\ with a\r";
  line = LogLine(24, text);
  ASSERT_EQ(line.find('\n'), line.size() - 1);  // one line
  line.pop_back();
  ASSERT_TRUE(ParseWorkerLine(line, &event));
  EXPECT_EQ(event.kind, JobEvent::Kind::kLog);
  EXPECT_EQ(event.level, 24);
  EXPECT_EQ(event.text, text);

  const JobOutcome outcomes[] = {{JobResult::kCompleted, "", "/out/clip\n1.mp3"},
                                 {JobResult::kFailed, "Invalid data\nfound", ""},
                                 {JobResult::kCancelled, "", ""}};
  for (const JobOutcome& outcome : outcomes) {
    line = EndLine(outcome);
    line.pop_back();
    ASSERT_TRUE(ParseWorkerLine(line, &event)) << line;
    EXPECT_EQ(event.kind, JobEvent::Kind::kEnded);
    EXPECT_EQ(event.outcome.result, outcome.result);
    EXPECT_EQ(event.outcome.reason, outcome.reason);
    EXPECT_EQ(event.outcome.output, outcome.output);
  }
  for (const char* bad : {"", "progress", "progress x 1", "paused 2", "log x text", "hello"})
    EXPECT_FALSE(ParseWorkerLine(bad, &event)) << bad;
}

}  // namespace
