// The converter's logic driven through fakes of the toolkit seam, with a
// scripted stand-in for the engine where timing matters and the real engine
// on small generated clips end to end.
#include "converter_ui/convert_controller.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "jobs/ffmpeg_thread.h"
#include "jobs/output_check.h"
#include "profiles/resource_path.h"
#include "support/temp_dir.h"
#include "support/test_media.h"

namespace {

using test_media::Fixture;
using test_media::FixturePath;

// Shows nothing: it keeps each alert and answers with a button index chosen beforehand. The
// starting answer 0 is the first button, "OK", so a test that sets nothing agrees to the stop
// warning, while answer(1) plays "Cancel". The lock allows an alert from another thread while the
// test reads, and shown() returns a copy so that the caller holds no reference into a list that
// may still grow.
class FakeAlerts : public Alerts {
 public:
  int RunAlert(const AlertText& alert) override {
    std::lock_guard lock(mutex_);
    shown_.push_back(alert);
    return answer_;
  }
  std::vector<AlertText> shown() const {
    std::lock_guard lock(mutex_);
    return shown_;
  }
  void answer(int button) {
    std::lock_guard lock(mutex_);
    answer_ = button;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<AlertText> shown_;
  int answer_ = 0;
};

// Answers every request with whatever the test put in `paths`, or with no path at all if it put
// nothing there. The request is kept in `last`, so a test can check which kind of panel was asked
// for. There is no lock, since the tests open panels from their own thread.
class FakePanels : public OpenPanels {
 public:
  std::vector<std::string> RunOpenPanel(const OpenPanelRequest& request) override {
    last = request;
    return paths;
  }
  std::vector<std::string> paths;
  OpenPanelRequest last;
};

// Records what reaches the window; the workers call it from their threads.
class FakeView : public ConverterView {
 public:
  void setProgress(double percent) override {
    Record([&] { progress = percent; });
  }
  void setTotalPercentText(const std::string& text) override {
    Record([&] { percent_texts.push_back(text); });
  }
  void reloadList() override {}
  void startProgressAnimation() override {
    Record([&] { ++animations_started; });
  }
  void stopProgressAnimation() override {
    Record([&] { ++animations_stopped; });
  }
  void setDestinationText(const std::string& folder) override {
    Record([&] { destination = folder; });
  }
  void setQualities(const std::vector<std::string>& q) override {
    Record([&] { qualities = q; });
  }
  void selectQuality(const std::string& q) override {
    Record([&] { selected_quality = q; });
  }
  void showCurrentProfile(const ProfileMenuItem& item) override {
    Record([&] { profile_title = item.title; });
  }
  void bringToFront() override {
    Record([&] { ++brought_to_front; });
  }
  void showProperties(const PropertyTexts& texts) override {
    Record([&] { properties = texts; });
  }
  void commandsChanged() override {}
  void runFinished(const RunSummary& summary) override {
    Record([&] { runs.push_back(summary); });
  }
  void showSkippedFiles(const std::string& text) override {
    Record([&] { skipped_lines.push_back(text); });
  }
  // Returns a copy made under the lock, so it can be polled from Eventually while a run is still
  // finishing. The other fields have no such accessor: tests read them directly, which is sound
  // when no worker is reporting, as after RunUntilIdle.
  std::vector<RunSummary> finishedRuns() {
    std::lock_guard lock(mutex);
    return runs;
  }

  // Runs `f` with the lock held. The mutex is not recursive, so `f` must not call Record,
  // finishedRuns or a setter of this view, or it would deadlock. Tests use it as well when they
  // change a field themselves, as the summary check does to clear `runs`.
  template <typename F>
  void Record(F f) {
    std::lock_guard lock(mutex);
    f();
  }

  std::mutex mutex;
  // Starts below the range of a percentage, so a value of -1 means that no progress was ever
  // shown.
  double progress = -1;
  std::vector<std::string> percent_texts;
  int animations_started = 0, animations_stopped = 0, brought_to_front = 0;
  std::string destination, profile_title, selected_quality;
  std::vector<std::string> qualities;
  PropertyTexts properties;
  std::vector<RunSummary> runs;
  std::vector<std::string> skipped_lines;
};

// Source and destination calls share one list, so a test can check the order between showing the
// player and starting the file, and not just that both happened.
class FakePlayer : public PlayerHost {
 public:
  void ShowOrderFront() override { calls.push_back("front"); }
  void StartPlay(const std::string& path) override { calls.push_back("play " + path); }
  std::vector<std::string> calls;
};

// A stand-in for the engine: each run follows the next script of steps.
class ScriptedEngine {
 public:
  // One action of a run. `time` matters for kReport alone and is in seconds of media, so
  // Report(30) in a 60 second job is half way. `text` is the message for kFail and kThrow and the
  // file to copy for kCopy; a gate uses neither.
  struct Step {
    enum Kind { kReport, kFail, kThrow, kGate, kCopy } kind;
    double time = 0;
    std::string text;
  };
  static Step Report(double t) { return {Step::kReport, t, ""}; }
  static Step Fail(const std::string& text) { return {Step::kFail, 0, text}; }
  static Step Throw(const std::string& text) { return {Step::kThrow, 0, text}; }
  static Step Gate() { return {Step::kGate, 0, ""}; }
  // Writes the file at `path` as the run's output.
  static Step Copy(const std::string& path) { return {Step::kCopy, 0, path}; }

  // Scripts are taken in the order of adding, one per run, and the count goes on over several
  // Starts of the same test: after a run of three jobs, the first job of the next Start follows
  // the fourth script. A script must be added before its run begins, as Run picks it up on entry.
  void Add(std::vector<Step> script) {
    std::lock_guard lock(mutex_);
    scripts_.push_back(std::move(script));
  }
  // Adds one passage rather than setting a flag. An opening that comes before the run reaches its
  // gate is therefore not lost: gates_ becomes 1, the wait finds it above 0 and returns at once,
  // and the count drops back to 0. One call lets one gate pass, so a second gate needs a second
  // call.
  void OpenGate() {
    std::lock_guard lock(mutex_);
    ++gates_;
    cv_.notify_all();
  }
  std::vector<std::string> outputs() const {
    std::lock_guard lock(mutex_);
    return outputs_;
  }
  // Whether a run waits at a gate.
  bool AtGate() const {
    std::lock_guard lock(mutex_);
    return at_gate_;
  }

  // Runs write a few bytes to their output first, as the engine writes the
  // header before any report.
  void WriteOutputs() {
    std::lock_guard lock(mutex_);
    write_outputs_ = true;
  }

  // Plays one run on the calling thread. The script is copied under the lock and then followed
  // without it, because a callback may hold the thread for as long as a pause lasts, and the test
  // must still be able to call AtGate, OpenGate and outputs meanwhile. Falling off the end of the
  // script is a run that ended without a failure.
  void Run(int argc, const char* const* argv, ProgressCallback callback) {
    std::vector<Step> script;
    {
      std::lock_guard lock(mutex_);
      // The last argument is the output, as on an ffmpeg command line. It is recorded before any
      // step, so outputs().size() counts the runs that were begun, including those that fail,
      // throw or are cancelled later.
      outputs_.push_back(argv[argc - 1]);
      if (write_outputs_) {
        std::string path = argv[argc - 1];
        // The output may be given as a "file:" URL, which std::ofstream would take as part of the
        // name. Cutting the five characters turns "file:/tmp/a.mp4" into "/tmp/a.mp4"; a name
        // without the prefix stays as it is.
        if (path.rfind("file:", 0) == 0) path = path.substr(5);
        std::ofstream(path) << "header";
      }
      // A run beyond the last script gets an empty one: it sends no report and succeeds at once.
      // Tests rely on this for jobs whose course does not matter, such as the one that follows a
      // vanished source.
      if (runs_ < scripts_.size()) script = scripts_[runs_];
      ++runs_;
    }
    for (const Step& step : script) {
      switch (step.kind) {
        case Step::kReport:
          // The callback is also the way a stop gets into the engine: it throws EndConversion out
          // of a report. A script that sends no report after the stop thus never notices it and
          // ends as if nothing had happened, which is the race that some tests set up on purpose.
          try {
            callback("", 1000, step.time, 128.0, 0, "");
          } catch (const EndConversion&) {
            return;  // cancelled: the run ends here, as the engine's does
          }
          break;
        case Step::kFail:
          // A failure is told through the callback, with 1 in place of the 0 that reports carry
          // and the message as the last argument, and then the run returns normally. kThrow covers
          // the other way out, an exception that leaves the engine.
          callback("", 0, 0.0, 0.0, 1, step.text.c_str());
          return;
        case Step::kThrow:
          throw std::runtime_error(step.text);
        case Step::kCopy: {
          std::string path = argv[argc - 1];
          if (path.rfind("file:", 0) == 0) path = path.substr(5);
          // Overwriting is needed because the job has already created its temporary file to claim
          // the name; a plain copy_file would report an error for an existing target.
          std::filesystem::copy_file(step.text, path,
                                     std::filesystem::copy_options::overwrite_existing);
          break;
        }
        case Step::kGate: {
          std::unique_lock lock(mutex_);
          at_gate_ = true;
          // Waiting releases the mutex, so AtGate and OpenGate can get in while the run is held
          // here. at_gate_ is set before the wait under the same lock, so a test that sees it true
          // knows that all the earlier steps of the script are over.
          cv_.wait(lock, [this] { return gates_ > 0; });
          at_gate_ = false;
          --gates_;
          break;
        }
      }
    }
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::vector<Step>> scripts_;
  std::size_t runs_ = 0;
  int gates_ = 0;
  bool at_gate_ = false;
  bool write_outputs_ = false;
  std::vector<std::string> outputs_;
};

class ConvertControllerTest : public ::testing::Test {
 protected:
  ConvertControllerTest() {
    controller_.LoadProfiles(ProfileFolder());
    controller_.SetDestination(dir_.path().string());
    SetConversionEngine([this](int argc, const char* const* argv, ProgressCallback callback) {
      engine_.Run(argc, argv, std::move(callback));
    });
    // The stand-in engine writes no media: its outputs are not checked.
    SetOutputCheck([](const OutputCheckRequest&) { return std::string(); });
  }
  ~ConvertControllerTest() override {
    SetConversionEngine(nullptr);
    SetOutputCheck(nullptr);
  }
  // The real engine, with the real output check.
  static void UseRealEngine() {
    SetConversionEngine(nullptr);
    SetOutputCheck(nullptr);
  }

  // Runs the queue's events (the workers post them to this thread) until
  // `condition` holds, with a generous limit against a hang.
  bool Eventually(const std::function<bool()>& condition) { return ui_.RunUntil(condition, 30); }
  // The assertion leaves this helper but not the test that called it, so after a timeout the test
  // goes on and its own expectations fail as well.
  void RunUntilIdle() {
    ASSERT_TRUE(ui_.RunUntil([this] { return controller_.IsIdle(); }, 60));
  }

  // Adds a generated clip the way a drop on the window does and returns its row, the last one. A
  // positive `seconds` replaces the probed duration, so that shares of the total come out as round
  // numbers whatever the clip's real length. Zero keeps the probed value, so a test that wants a
  // length of zero has to set it on the task itself.
  std::shared_ptr<EncodingTask> Add(Fixture f = Fixture::kH264AacMp4, double seconds = 0) {
    EXPECT_TRUE(controller_.acceptFilenameDrag(FixturePath(f)));
    auto task = controller_.tasks().back();
    if (seconds > 0) task->setDbDuration(seconds);
    return task;
  }

  TempDir dir_;
  // Logs get a folder of their own because some tests check that the destination, dir_, is empty
  // or holds exactly one file.
  TempDir logs_;
  FakeAlerts alerts_;
  FakePanels panels_;
  LocalFileSystem files_;
  QueuedInterfaceThread ui_;
  FakeView view_;
  FakePlayer player_;
  ScriptedEngine engine_;
  // Jobs on threads of this process, so that the stand-in engine runs them.
  std::unique_ptr<JobLauncher> launcher_ = MakeThreadLauncher();
  // Declared last on purpose. Members are built in order of declaration, so the fakes and the
  // launcher exist when their references and pointers are taken here, and they are destroyed in
  // reverse, so the controller goes before anything it points to. A new fake that it uses belongs
  // above this line.
  ConvertController controller_{ConverterServices{alerts_, panels_, files_, ui_, nullptr, &view_,
                                                  &player_, launcher_.get(),
                                                  logs_.path().string()}};
};

// --- the source list ---

TEST(SourceListTexts, DurationAndSize) {
  // Hours, minutes and seconds without padding: 3725 = 1 * 3600 + 2 * 60 + 5 gives "1:2:5".
  // ClockTimeText, tested further down, pads the same time to "1:02:05".
  EXPECT_EQ(DurationText(7), "0:0:7");
  EXPECT_EQ(DurationText(3725), "1:2:5");
  const struct {
    int64_t bytes;
    const char* text;
  } sizes[] = {
      {0, "0 bytes"},       {1, "1 byte"},          {999, "999 bytes"}, {1000, "1.0 KB"},
      {417600, "417.6 KB"}, {999949, "999.9 KB"},   {999950, "1.0 MB"}, {1800000, "1.8 MB"},
      {1048577, "1.0 MB"},  {2345678901, "2.3 GB"}, {-5, "-5 bytes"},
  };
  // Units go by 1000, not 1024, and the step to the next unit looks at the rounded figure. 999949
  // bytes is 999.949 KB and shows as "999.9 KB", while 999950 would round to "1000.0 KB" and so
  // becomes "1.0 MB". A negative size is printed in plain bytes.
  for (const auto& s : sizes) EXPECT_EQ(SizeText(s.bytes), s.text) << s.bytes;
}

// The number is the first free one: movie.mp4 and movie1.mp4 are taken, so movie.avi becomes
// movie2.mp4. Just the last extension is replaced, which keeps the dots in a.b.c. For pictures the
// result is a pattern, and movie.jpg does not stand in its way, since a file of the sequence has a
// frame number before the extension.
TEST_F(ConvertControllerTest, OutputNamesNeverNameAnExistingFile) {
  const std::string p = dir_.path().string();
  dir_.Write("movie.mp4", "x");
  dir_.Write("movie1.mp4", "x");
  dir_.Write("movie.jpg", "x");
  std::filesystem::create_directory(dir_.path() / "folder.mkv");
  const struct {
    const char* file;
    const char* target;
    std::string expected;
  } cases[] = {
      {"movie.avi", "mp4", p + "/movie2.mp4"},
      {"a.b.c.mov", "mp4", p + "/a.b.c.mp4"},
      {"noextension", "mkv", p + "/noextension.mkv"},
      {"folder.avi", "mkv", p + "/folder1.mkv"},  // a folder of that name counts too
      {"movie.avi", "jpg", p + "/movie%d.jpg"},
      {"other.avi", "jpg", p + "/other%d.jpg"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(controller_.OnlyOneFileName(c.file, p, c.target), c.expected) << c.file;
  }
}

// A '%' in a source's or a folder's name: a plain output keeps it as it
// is; an image sequence's pattern doubles it, keeps one "%d" for the frame
// number, and never writes over pictures that are there.
TEST_F(ConvertControllerTest, PercentSignsInNamesAndImageSequences) {
  const std::string p = dir_.path().string();
  const std::string odd = p + "/100% %d";
  std::filesystem::create_directory(odd);
  dir_.Write("shot1.jpg", "x");
  dir_.Write("still-1-7.jpg", "x");
  // The doubled sign survives the pattern's expansion: "a%%d%d.jpg" gives "a%d1.jpg" for frame 1.
  // The folder is part of the pattern, so its signs are doubled too. shot1.jpg could be frame 1 of
  // "shot%d.jpg", hence "shot-1-%d.jpg"; still-1-7.jpg has no plain number after "still", so it
  // does not block "still%d.jpg".
  const struct {
    const char* file;
    std::string folder;
    const char* target;
    std::string expected;
  } cases[] = {
      {"a%d.avi", p, "mp4", p + "/a%d.mp4"},
      {"a%d.avi", odd, "mp4", odd + "/a%d.mp4"},
      {"a%d.avi", p, "jpg", p + "/a%%d%d.jpg"},
      {"clip.avi", odd, "jpg", p + "/100%% %%d/clip%d.jpg"},
      // Pictures of the first name are there: the next.
      {"shot.avi", p, "jpg", p + "/shot-1-%d.jpg"},
      {"still.avi", p, "jpg", p + "/still%d.jpg"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(controller_.OnlyOneFileName(c.file, c.folder, c.target), c.expected) << c.file;
  }
  // Now the opposite case: still12.jpg matches "still%d.jpg" as frame 12, so the first pattern is
  // taken. The earlier picture has to go first, because still-1-7.jpg would match the second
  // pattern, which is the one expected here.
  std::filesystem::remove(dir_.path() / "still-1-7.jpg");
  dir_.Write("still12.jpg", "x");
  EXPECT_EQ(controller_.OnlyOneFileName("still.avi", p, "jpg"), p + "/still-1-%d.jpg");
}

TEST_F(ConvertControllerTest, OutputNamesStayWithinTheNameLimit) {
  // Sources with names near the limit whose outputs have longer extensions:
  // the base is cut, at a character's start, rather than the name refused.
  const std::string p = dir_.path().string();
  const std::string x251(251, 'x');
  std::string e125;  // 250 bytes of two-byte characters
  for (int i = 0; i < 125; ++i) e125 += "\u00e9";
  dir_.Write(std::string(250, 'y') + ".webm", "x");
  // The limit is 255 bytes for the whole name. 250 'x' and ".webm" make exactly 255. In the second
  // case 250 bytes would end inside a two-byte character, so the cut falls back to "a" and 248
  // bytes, 254 in all. In the third the full name exists, so one 'y' gives way to the "1". In the
  // pattern, 241 bytes and ".jpg" leave ten for the digits of the frame number.
  const struct {
    std::string file;
    const char* target;
    std::string expected;
  } cases[] = {
      {x251 + ".ts", "webm", std::string(250, 'x') + ".webm"},
      {"a" + e125 + ".ts", "webm", "a" + e125.substr(0, 248) + ".webm"},
      {std::string(250, 'y') + ".ts", "webm", std::string(249, 'y') + "1.webm"},
      {x251 + ".ts", "jpg", std::string(241, 'x') + "%d.jpg"},
  };
  for (const auto& c : cases) {
    const std::string name = controller_.OnlyOneFileName(c.file, p, c.target);
    EXPECT_EQ(name, p + "/" + c.expected) << c.file;
    EXPECT_LE(std::filesystem::path(name).filename().string().size(), 255u) << c.file;
  }
}

// One good and one bad file through the panel, then a look at everything the new row must hold:
// the probe's facts, the current profile and first quality as defaults, and an output name made
// from the source's stem, the destination and the profile's type. The name carries no number
// because nothing in the destination has it yet.
TEST_F(ConvertControllerTest, AddingAFileFillsItsJob) {
  const std::string path = FixturePath(Fixture::kH264AacMp4);
  panels_.paths = {path, dir_.Write("notes.txt", "not media")};
  controller_.AddInputVideo();
  EXPECT_TRUE(panels_.last.multiple);
  EXPECT_FALSE(panels_.last.folders);
  EXPECT_EQ(view_.brought_to_front, 1);
  // One of several files: skipped without an alert, and told in one line.
  EXPECT_TRUE(alerts_.shown().empty());
  EXPECT_EQ(view_.skipped_lines,
            std::vector<std::string>{"1 file skipped: not video or audio (notes.txt)"});

  const auto tasks = controller_.tasks();
  ASSERT_EQ(tasks.size(), 1u);
  const EncodingTask& task = *tasks[0];
  EXPECT_TRUE(task.bForConvert());
  EXPECT_EQ(task.fullName(), path);
  EXPECT_EQ(task.name(), std::filesystem::path(path).filename().string());
  EXPECT_EQ(task.duration(), "0:0:2");
  EXPECT_EQ(task.dbDuration(), 2.0);
  EXPECT_EQ(task.totalSize(), static_cast<int64_t>(std::filesystem::file_size(path)));
  EXPECT_EQ(task.size(), SizeText(task.totalSize()));
  EXPECT_EQ(task.profile(), controller_.profileMenu().current().title);
  EXPECT_EQ(task.iniFileName(), controller_.profileMenu().current().profile_path);
  EXPECT_EQ(task.quality(), controller_.qualities().front());
  EXPECT_FALSE(task.levelCell());
  ASSERT_TRUE(task.outputOption());
  EXPECT_STREQ(task.outputOption()->TargetType, "mp4");
  EXPECT_EQ(task.outputOption()->nSourceWidth, 160);
  EXPECT_EQ(task.outputOption()->nSourceHeight, 120);
  EXPECT_EQ(task.outputOption()->nSourceStreams, SourceStreams(true, true));
  const std::string stem = std::filesystem::path(path).stem().string();
  EXPECT_EQ(task.outputName(), dir_.path().string() + "/" + stem + ".mp4");
}

// What a batch of files (a folder, several files) keeps and skips, from what
// the probe finds in each.
TEST_F(ConvertControllerTest, ABatchAddsVideoAndSoundAndSkipsTheRest) {
  const std::string jpeg = (dir_.path() / "cover.jpg").string();
  test_media::MakePicture(jpeg, "mjpeg");
  const std::string png = (dir_.path() / "shot.png").string();
  test_media::MakePicture(png, "png");
  const std::string song = (dir_.path() / "song.mp3").string();
  test_media::CoverArtCopy(FixturePath(Fixture::kMp3Audio), jpeg, song);
  const std::string clip = FixturePath(Fixture::kH264AacMp4);
  const struct {
    std::string path;
    AddOutcome outcome;
  } files[] = {
      {clip, AddOutcome::kAdded},
      {dir_.Write("notes.nfo", "Release notes\n"), AddOutcome::kSkipped},
      {jpeg, AddOutcome::kSkipped},
      {dir_.Write("film.srt", "1\n00:00:01,000 --> 00:00:02,000\nHello\n\n"), AddOutcome::kSkipped},
      {song, AddOutcome::kAdded},  // cover art beside sound is sound
      {dir_.Write("stub.jpg", "\xff\xd8"), AddOutcome::kSkipped},
      {png, AddOutcome::kSkipped},
      {dir_.Write("empty.mkv", ""), AddOutcome::kSkipped},
      {clip, AddOutcome::kAlreadyListed},
  };
  // The batch is told how many files to expect, and each AddToList counts one off whatever its
  // outcome, so Done() turns true after the ninth. The second argument says whether the file was
  // given alone; false here, which keeps the alerts away.
  SourceBatch batch(static_cast<int>(std::size(files)), false);
  for (const auto& f : files) {
    EXPECT_FALSE(batch.Done());
    // -2 is a value AddToList never gives here, so the check below proves that `row` was written:
    // 0, the row of the first clip, for the repeated file, and -1 for files that were added or
    // skipped.
    int row = -2;
    EXPECT_EQ(
        controller_.AddToList(f.path, ConvertController::ProbeFile(f.path), true, batch, &row),
        f.outcome)
        << f.path;
    EXPECT_EQ(row, f.outcome == AddOutcome::kAlreadyListed ? 0 : -1) << f.path;
  }
  EXPECT_TRUE(batch.Done());
  EXPECT_TRUE(alerts_.shown().empty());
  const auto tasks = controller_.tasks();
  ASSERT_EQ(tasks.size(), 2u);
  EXPECT_EQ(tasks[0]->fullName(), clip);
  EXPECT_EQ(tasks[1]->fullName(), song);
  // A file that is listed already is not a skipped one: nine files less two added and one repeated
  // leave six.
  EXPECT_EQ(batch.skipped().size(), 6u);
  EXPECT_EQ(SkippedFilesText(batch.skipped()),
            "6 files skipped: not video or audio (notes.nfo, cover.jpg, \u2026)");
}

TEST_F(ConvertControllerTest, AFileGivenAloneIsRefusedWithAnAlert) {
  const std::string text = dir_.Write("notes.nfo", "Release notes\n");
  SourceBatch alone(1, true);
  EXPECT_EQ(controller_.AddToList(text, ConvertController::ProbeFile(text), true, alone),
            AddOutcome::kSkipped);
  EXPECT_TRUE(alone.skipped().empty());
  ASSERT_EQ(alerts_.shown().size(), 1u);
  EXPECT_EQ(alerts_.shown()[0].title, "Alert");
  EXPECT_EQ(alerts_.shown()[0].message,
            "'" + text + "' isn't valid video or audio file and cannot be added.");
  EXPECT_EQ(alerts_.shown()[0].buttons, std::vector<std::string>({"OK", "Cancel"}));
  // The same file listed already is selected, also when given alone; by a
  // relative name too.
  const std::string clip = FixturePath(Fixture::kWavAudio);
  SourceBatch first(1, true), again(1, true);
  controller_.AddToList(clip, ConvertController::ProbeFile(clip), true, first);
  // The working directory belongs to the whole process. It is put back before anything is checked,
  // and the outcome is stored in a variable until then, so a failed expectation cannot leave later
  // tests in another folder. The probe has to run inside the change too, as it opens the relative
  // name.
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(std::filesystem::path(clip).parent_path());
  const std::string relative = std::filesystem::path(clip).filename().string();
  int row = -1;
  const AddOutcome outcome =
      controller_.AddToList(relative, ConvertController::ProbeFile(relative), true, again, &row);
  std::filesystem::current_path(previous);
  EXPECT_EQ(outcome, AddOutcome::kAlreadyListed);
  EXPECT_EQ(row, 0);
  EXPECT_EQ(controller_.tasks().size(), 1u);
}

// A file is probed once, when added: its row keeps what was read, and the
// property window shows that (every track listed) even after the file went.
TEST_F(ConvertControllerTest, PropertiesComeFromTheProbeKeptWithTheRow) {
  const std::string clip = (dir_.path() / "clip.mkv").string();
  std::filesystem::copy_file(FixturePath(Fixture::kTwoAudioMkv), clip);
  ASSERT_TRUE(controller_.AddFile(clip, true));
  const auto task = controller_.tasks().back();
  ASSERT_NE(task->sourceProbe(), nullptr);
  EXPECT_EQ(task->sourceProbe()->streams.size(), 3u);
  // With the file gone, a second probe could not succeed, so the codecs and tracks below can come
  // just from the probe stored with the row. The three streams are one video and two audio, and
  // the window lists the two audio tracks by number.
  std::filesystem::remove(clip);

  controller_.SetSelection({0});
  controller_.ShowMediaProperty();
  EXPECT_EQ(view_.properties.video_codec, "h264");
  EXPECT_EQ(view_.properties.audio_codec, "aac");
  ASSERT_EQ(view_.properties.tracks.size(), 2u);
  EXPECT_EQ(view_.properties.tracks[0].first, "Audio 1");
  EXPECT_EQ(view_.properties.tracks[1].first, "Audio 2");
}

TEST(SkippedFilesText, CountsAndNamesTheFirstTwo) {
  const struct {
    std::vector<std::string> skipped;
    const char* text;
  } cases[] = {
      {{}, ""},
      {{"/a/notes.nfo"}, "1 file skipped: not video or audio (notes.nfo)"},
      {{"/a/notes.nfo", "/b/cover.jpg"},
       "2 files skipped: not video or audio (notes.nfo, cover.jpg)"},
      {{"/a/notes.nfo", "/b/cover.jpg", "/c/film.srt"},
       "3 files skipped: not video or audio (notes.nfo, cover.jpg, \u2026)"},
  };
  for (const auto& c : cases) EXPECT_EQ(SkippedFilesText(c.skipped), c.text);
}

TEST_F(ConvertControllerTest, TheSelectedJobsLogIsOfferedWhenItExists) {
  const auto task = Add();
  const std::string log = dir_.Write("job.log", "frame=1\n");
  // A log is offered when three things hold together: a row is selected, its task names a log, and
  // that name is a regular file at the moment of asking. Each case after the first breaks one of
  // them and expects an empty string.
  const struct {
    std::string logfile;
    bool selected;
    std::string offered;
  } cases[] = {
      {log, true, log},
      {log, false, ""},
      {"", true, ""},
      {(dir_.path() / "gone.log").string(), true, ""},
      {dir_.path().string(), true, ""},  // a folder is no log
  };
  for (const auto& c : cases) {
    task->setLogfile(c.logfile);
    controller_.SetSelection(c.selected ? std::vector<int>{0} : std::vector<int>{});
    EXPECT_EQ(controller_.SelectedLogFile(), c.offered) << c.logfile << " " << c.selected;
  }
}

TEST_F(ConvertControllerTest, SelectingCheckingRemovingAndPlaying) {
  const auto a = Add();
  const auto b = Add(Fixture::kMp3Audio);
  const auto c = Add(Fixture::kWavAudio);
  controller_.PlaySourceFile();  // nothing selected: nothing happens
  EXPECT_TRUE(player_.calls.empty());

  // The order of the selection counts. Commands for a single job take its first entry, row 2, and
  // not the lowest row, while unchecking and deleting act on all selected rows. Deleting rows 0
  // and 2 leaves `b` and an empty selection, so no other job inherits it by its row number.
  controller_.SetSelection({2, 0});
  EXPECT_EQ(controller_.getSelectEncodingTask(), c);
  controller_.PlaySourceFile();
  controller_.PlayDestinationFile();
  EXPECT_EQ(player_.calls, std::vector<std::string>({"front", "play " + c->fullName(),
                                                     "play " + c->outputName(), "front"}));
  controller_.UncheckSelected();
  EXPECT_EQ(std::vector<bool>({a->bForConvert(), b->bForConvert(), c->bForConvert()}),
            std::vector<bool>({false, true, false}));
  controller_.CheckAll();
  EXPECT_TRUE(a->bForConvert() && b->bForConvert() && c->bForConvert());
  controller_.DeleteInputVideos();
  ASSERT_EQ(controller_.tasks().size(), 1u);
  EXPECT_EQ(controller_.tasks()[0], b);
  EXPECT_EQ(controller_.getSelectEncodingTask(), nullptr);
  controller_.ClearAllInputVideos();
  EXPECT_TRUE(controller_.tasks().empty());
}

// --- the queue ---

TEST_F(ConvertControllerTest, JobsRunOneAfterAnotherWithTheTotal) {
  const auto first = Add(Fixture::kH264AacMp4, 60);
  const auto second = Add(Fixture::kMp3Audio, 120);
  const auto third = Add(Fixture::kWavAudio, 20);
  // The shares follow from 60 + 120 + 20 = 200 seconds: 30 / 200 is 15 %, and (60 + 59.9) / 200 is
  // 59.95 %. Each finished job adds its full length whatever its last report said, so the third
  // one, which sends none, still takes the total from 90 to 100 %.
  engine_.Add({ScriptedEngine::Report(30), ScriptedEngine::Report(10000000000.0)});
  engine_.Add({ScriptedEngine::Report(30), ScriptedEngine::Report(59.9)});
  engine_.Add({});
  controller_.StartConvert();
  RunUntilIdle();

  for (const auto& task : {first, second, third}) {
    EXPECT_EQ(task->status(), "Completed");
    EXPECT_EQ(task->progression(), 100);
    EXPECT_TRUE(task->isCompleted());
    EXPECT_FALSE(task->bForConvert());
    EXPECT_FALSE(task->isRunning());
  }
  EXPECT_FALSE(controller_.isRunning());
  // 200 seconds in all: 30 s of the first, a time that is no time yet
  // (the engine's before any timestamp: left out), the first done, 60 + 30,
  // 60 + 59.9, the second done, the third done.
  const std::vector<std::string> expected{"0.00%",  "15.00%", "30.00%", "45.00%",
                                          "59.95%", "90.00%", "100.00%"};
  EXPECT_EQ(view_.percent_texts, expected);
  EXPECT_EQ(view_.animations_started, 1);
  EXPECT_EQ(view_.animations_stopped, 1);
}

TEST_F(ConvertControllerTest, PauseHoldsTheJobAndStartResumes) {
  const auto task = Add(Fixture::kH264AacMp4, 120);
  engine_.Add({ScriptedEngine::Report(10), ScriptedEngine::Gate(), ScriptedEngine::Report(59.9)});
  controller_.StartConvert();
  // Past the first report (10 of 120 s), waiting before the next one.
  ASSERT_TRUE(Eventually([&] { return engine_.AtGate(); }));
  // 10 of 120 seconds is 8.33 %, kept as a whole number. It can be read without waiting, because
  // the run reaches its gate after the report has been handled.
  EXPECT_EQ(task->progression(), 8);
  controller_.PauseConvert();
  EXPECT_TRUE(controller_.isPause());
  EXPECT_TRUE(controller_.validateToolbarItem(3));  // start becomes resume
  EXPECT_TRUE(controller_.validateToolbarItem(4));  // pressed again, pause resumes
  // The pause shows on the job with its next report, so the gate must open before the status can
  // become "Pause". Waiting for that status while the gate is closed would run into the time
  // limit.
  engine_.OpenGate();
  ASSERT_TRUE(Eventually([&] { return task->status() == "Pause"; }));
  EXPECT_EQ(task->progression(), 49);  // 59.9 of 120 seconds, truncated
  controller_.StartConvert();          // resume
  RunUntilIdle();
  EXPECT_EQ(task->status(), "Completed");
  EXPECT_FALSE(controller_.isPause());
}

TEST_F(ConvertControllerTest, StopEndsAPausedJobAndStartsNoOther) {
  const auto first = Add();
  const auto second = Add(Fixture::kMp3Audio);
  // The gate comes before any report, so the pause below is in place before the engine first calls
  // back, and the job is held at that report rather than running through.
  engine_.Add({ScriptedEngine::Gate(), ScriptedEngine::Report(1), ScriptedEngine::Report(1.5)});
  controller_.StartConvert();
  controller_.PauseConvert();
  engine_.OpenGate();
  ASSERT_TRUE(Eventually([&] { return first->status() == "Pause"; }));

  alerts_.answer(1);  // "Cancel": the job goes on being paused
  controller_.StopConvert();
  EXPECT_TRUE(controller_.isRunning());
  alerts_.answer(0);
  controller_.StopConvert();
  RunUntilIdle();
  EXPECT_EQ(alerts_.shown().back().title, "Warning");
  EXPECT_EQ(alerts_.shown().back().message, "Are you sure to stop converting?");
  EXPECT_EQ(first->status(), "Cancelled");
  EXPECT_TRUE(first->hasFailed());
  // Stopped and failed jobs differ here: both count as hasFailed(), but a stopped one keeps its
  // check mark, while a failed one loses it.
  EXPECT_TRUE(first->bForConvert());  // still checked: the next Start takes it again
  EXPECT_EQ(second->status(), "");
  EXPECT_EQ(engine_.outputs().size(), 1u);
  EXPECT_FALSE(controller_.isRunning());
}

TEST_F(ConvertControllerTest, APauseAsAJobEndsHoldsTheNextOne) {
  Add();
  const auto second = Add(Fixture::kMp3Audio);
  // The pause finds no report left to act on in the first job, so it has to outlive that job and
  // take hold at the first report of the second. Were it dropped with the job, the second would
  // run to its end and never show "Pause".
  engine_.Add({ScriptedEngine::Gate()});  // ends without another report
  engine_.Add({ScriptedEngine::Report(1)});
  controller_.StartConvert();
  controller_.PauseConvert();
  engine_.OpenGate();
  ASSERT_TRUE(Eventually([&] { return second->status() == "Pause"; }));
  EXPECT_TRUE(controller_.isPause());
  controller_.StartConvert();  // resume
  RunUntilIdle();
  EXPECT_EQ(second->status(), "Completed");
}

TEST_F(ConvertControllerTest, AFailureFailsItsJobAndTheRunGoesOn) {
  const auto first = Add();
  const auto second = Add(Fixture::kMp3Audio);
  engine_.Add({ScriptedEngine::Report(1), ScriptedEngine::Fail("Video encoding failed\n")});
  engine_.Add({ScriptedEngine::Report(1)});
  controller_.StartConvert();
  RunUntilIdle();
  EXPECT_TRUE(alerts_.shown().empty());  // no alert per failure: the row says it
  EXPECT_EQ(first->state(), JobState::kFailed);
  // The newline that ends the engine's message is removed, since the status is a single line in
  // the list.
  EXPECT_EQ(first->status(), "Error: Video encoding failed");
  EXPECT_TRUE(first->hasFailed());
  EXPECT_FALSE(first->bForConvert());  // the next Start does not begin with it
  EXPECT_EQ(second->status(), "Completed");
  EXPECT_FALSE(controller_.isRunning());
  EXPECT_EQ(view_.animations_stopped, 1);
  // The failed job's length left the total: the run ends at 100 %.
  EXPECT_EQ(view_.percent_texts.back(), "100.00%");
  const auto runs = view_.finishedRuns();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(RunSummaryText(runs[0]), "1 converted, 1 failed.");
}

TEST_F(ConvertControllerTest, EachRunEndsWithOneSummary) {
  Add();
  Add(Fixture::kMp3Audio);
  Add(Fixture::kWavAudio);
  engine_.Add({ScriptedEngine::Report(1)});
  engine_.Add({ScriptedEngine::Throw("disk on fire")});
  engine_.Add({ScriptedEngine::Report(1)});
  // Done, failed, done; then a stop during the first of three jobs.
  engine_.Add({ScriptedEngine::Report(0.5), ScriptedEngine::Gate(), ScriptedEngine::Report(1)});
  // Demands exactly one summary, checks its counts and clears the list, so that the next call sees
  // just the next run. Clearing goes through Record because the view's lock guards `runs`.
  const auto summary = [&](int converted, int failed, int stopped, int not_started) {
    ASSERT_TRUE(Eventually([&] { return !view_.finishedRuns().empty(); }));
    const auto runs = view_.finishedRuns();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].converted, converted);
    EXPECT_EQ(runs[0].failed, failed);
    EXPECT_EQ(runs[0].stopped, stopped);
    EXPECT_EQ(runs[0].not_started, not_started);
    EXPECT_EQ(runs[0].destination, dir_.path().string());
    view_.Record([&] { view_.runs.clear(); });
  };
  controller_.StartConvert();
  RunUntilIdle();
  summary(2, 1, 0, 0);

  // All three jobs lost their check marks in the first run, the done ones and the failed one
  // alike, so they must be checked again for the second. It is stopped at its first job, which
  // gives one stopped and two not started.
  controller_.CheckAll();
  controller_.StartConvert();
  ASSERT_TRUE(Eventually([&] { return engine_.AtGate(); }));
  controller_.StopConvert();
  engine_.OpenGate();
  RunUntilIdle();
  summary(0, 0, 1, 2);

  // A Start with nothing checked runs nothing and says nothing.
  controller_.UnCheckAll();
  controller_.StartConvert();
  RunUntilIdle();
  EXPECT_TRUE(view_.finishedRuns().empty());
}

// The fields are filled by position: converted, failed, skipped, stopped, not started, then the
// destination. Converted and failed are printed even at zero, and the other counts just when there
// is something to tell. A negative clock time is shown as zero.
TEST(RunSummaryText, CountsWhatConvertedFailedAndStopped) {
  EXPECT_EQ(RunSummaryText({2, 1, 0, 0, 0, "/x"}), "2 converted, 1 failed.");
  EXPECT_EQ(RunSummaryText({0, 0, 0, 1, 3, "/x"}),
            "0 converted, 0 failed, 1 stopped, 3 not started.");
  EXPECT_EQ(RunSummaryText({1, 0, 2, 0, 0, "/x"}), "1 converted, 0 failed, 2 skipped.");
  EXPECT_EQ(ClockTimeText(3725.4), "1:02:05");
  EXPECT_EQ(ClockTimeText(-3), "0:00:00");
}

TEST_F(ConvertControllerTest, AnExceptionFailsItsJobOnceAndTheNextRuns) {
  const auto first = Add();
  const auto second = Add(Fixture::kMp3Audio);
  engine_.Add({ScriptedEngine::Throw("disk on fire")});
  engine_.Add({});
  controller_.StartConvert();
  RunUntilIdle();
  EXPECT_EQ(first->status(), "Error: disk on fire");
  EXPECT_TRUE(first->hasFailed());
  EXPECT_FALSE(first->bForConvert());  // not taken again and again
  EXPECT_EQ(second->status(), "Completed");
  // Two runs for two jobs: the one that threw was not tried again. Had it stayed checked, the
  // queue could pick it up once more in the same run.
  EXPECT_EQ(engine_.outputs().size(), 2u);
}

TEST_F(ConvertControllerTest, JobsCheckedDuringARunJoinIt) {
  const auto first = Add(Fixture::kH264AacMp4, 10);
  const auto second = Add(Fixture::kMp3Audio, 10);
  second->setBForConvert(false);
  engine_.Add({ScriptedEngine::Gate(), ScriptedEngine::Report(5)});
  engine_.Add({ScriptedEngine::Report(5)});
  controller_.StartConvert();
  // Checked while the first job cannot end yet, because the gate is still closed. Opened first,
  // the queue might finish with nothing left to do before the second job gets its check mark.
  second->setBForConvert(true);
  engine_.OpenGate();
  RunUntilIdle();
  EXPECT_EQ(second->status(), "Completed");
  // The total is fixed at the start, when the second job was unchecked. Both jobs together bring
  // 20 seconds against 10 counted, which would be 200 % without the cap.
  EXPECT_EQ(view_.percent_texts.back(), "100.00%");  // capped: only 10 s were counted
  EXPECT_LE(view_.progress, 100.0);
}

TEST_F(ConvertControllerTest, NothingToMeasureShowsNoPercentage) {
  const auto task = Add(Fixture::kH264AacMp4);
  task->setDbDuration(0);
  engine_.Add({ScriptedEngine::Report(1)});
  controller_.StartConvert();
  RunUntilIdle();
  EXPECT_EQ(task->status(), "Completed");
  // With a total of 0 seconds there is nothing to divide by, so the text stays at zero, also when
  // the job completes, instead of showing a meaningless number.
  for (const std::string& text : view_.percent_texts) EXPECT_EQ(text, "0.00%");
}

TEST_F(ConvertControllerTest, StartWithNothingCheckedEndsAtOnce) {
  Add()->setBForConvert(false);
  controller_.StartConvert();
  RunUntilIdle();
  EXPECT_FALSE(controller_.isRunning());
  // An empty run still starts and stops the animation once each. The two must stay in pairs, or
  // the window would go on showing activity after a Start that did nothing.
  EXPECT_EQ(view_.animations_started, 1);
  EXPECT_EQ(view_.animations_stopped, 1);
  EXPECT_TRUE(engine_.outputs().empty());
}

TEST_F(ConvertControllerTest, CommandsAreEnabledByTag) {
  // One row per command: its tag, whether the toolbar or the menu is asked, and whether it is
  // enabled in four states. Some tags form pairs for the same rule, such as 4 and 204 for pausing,
  // and these must agree once there is a job.
  struct Expect {
    int tag;
    bool toolbar;
    bool idle_empty, idle_selected, running, paused;
  };
  const Expect table[] = {
      {1, true, true, true, false, false},     {2, true, false, true, false, false},
      {3, true, false, true, false, true},     {4, true, false, false, true, true},
      {5, true, false, false, true, true},     {9, true, true, true, true, true},
      {100, false, false, true, false, false}, {101, false, false, true, false, false},
      {200, false, true, true, false, false},  {203, false, false, true, false, true},
      {204, false, false, false, true, true},  {205, false, false, false, true, true},
      {206, false, false, true, true, true},   {300, false, true, true, true, true},
  };
  auto enabled = [this](const Expect& e) {
    return e.toolbar ? controller_.validateToolbarItem(e.tag) : controller_.validateMenuItem(e.tag);
  };
  for (const Expect& e : table) EXPECT_EQ(enabled(e), e.idle_empty) << "idle, empty: " << e.tag;
  Add();
  controller_.SelectAll();
  for (const Expect& e : table) EXPECT_EQ(enabled(e), e.idle_selected) << "selected: " << e.tag;
  engine_.Add({ScriptedEngine::Gate(), ScriptedEngine::Report(0.5)});
  controller_.StartConvert();
  // The gate keeps the job unfinished while the table is gone through, once running and once
  // paused; without it the state could change between two rows.
  ASSERT_TRUE(Eventually([&] { return engine_.AtGate(); }));
  for (const Expect& e : table) EXPECT_EQ(enabled(e), e.running) << "running: " << e.tag;
  controller_.PauseConvert();
  for (const Expect& e : table) EXPECT_EQ(enabled(e), e.paused) << "paused: " << e.tag;
  // Cancelled before the gate opens. If it were opened with the pause still in force, the job
  // would be held at its next report and never become idle.
  controller_.CancelRun();
  engine_.OpenGate();
  RunUntilIdle();
}

TEST_F(ConvertControllerTest, PauseTogglesAndStartSaysWhenNothingIsChecked) {
  Add()->setBForConvert(false);
  EXPECT_EQ(controller_.StartConvert(), ConvertController::StartOutcome::kNothingChecked);
  RunUntilIdle();
  controller_.tasks().front()->setBForConvert(true);
  engine_.Add({ScriptedEngine::Gate(), ScriptedEngine::Report(0.5)});
  EXPECT_EQ(controller_.StartConvert(), ConvertController::StartOutcome::kStarted);
  ASSERT_TRUE(Eventually([&] { return engine_.AtGate(); }));
  EXPECT_EQ(controller_.StartConvert(), ConvertController::StartOutcome::kBusy);
  // Pause (Ctrl+P) stays enabled while paused, and a second press resumes.
  for (const bool paused : {true, false, true}) {
    ASSERT_TRUE(controller_.validateMenuItem(204));
    controller_.PauseConvert();
    EXPECT_EQ(controller_.isPause(), paused);
  }
  EXPECT_EQ(controller_.StartConvert(), ConvertController::StartOutcome::kResumed);
  EXPECT_FALSE(controller_.isPause());
  controller_.CancelRun();
  engine_.OpenGate();
  RunUntilIdle();
}

TEST_F(ConvertControllerTest, AClearCanBeUndoneUntilTheNextChange) {
  Add();
  Add(Fixture::kMp3Audio);
  Add(Fixture::kWavAudio);
  const std::vector<std::shared_ptr<EncodingTask>> before = controller_.tasks();
  // Each pass clears the full list, makes one change and expects the undo to be gone. Two cases
  // are easy to miss: choosing the destination that is already set counts as a change, and so does
  // clearing a list that is already empty, which must not bring back the older one.
  EXPECT_FALSE(controller_.CanUndoClear());
  // Each kind of change ends the undo.
  const struct {
    const char* change;
    std::function<void()> make;
  } changes[] = {
      {"nothing", nullptr},
      {"a file added", [&] { Add(); }},
      {"a destination chosen", [&] { controller_.SetDestination(dir_.path().string()); }},
      {"cleared again", [&] { controller_.ClearAllInputVideos(); }},
  };
  for (const auto& c : changes) {
    SCOPED_TRACE(c.change);
    // The passes that end without an undo leave another list behind, so the original jobs are put
    // back first. The vectors compare by pointer, which means the same task objects in the same
    // order and not merely equal ones.
    if (controller_.tasks() != before) {
      controller_.ClearAllInputVideos();
      controller_.RestoreTasks(before);
    }
    controller_.ClearAllInputVideos();
    EXPECT_TRUE(controller_.tasks().empty());
    ASSERT_TRUE(controller_.CanUndoClear());
    if (!c.make) {
      ASSERT_TRUE(controller_.UndoClear());
      EXPECT_EQ(controller_.tasks(), before);  // the same jobs, in their order
      EXPECT_FALSE(controller_.CanUndoClear());
      continue;
    }
    c.make();
    EXPECT_FALSE(controller_.UndoClear());
  }
  EXPECT_FALSE(controller_.UndoClear());
}

TEST_F(ConvertControllerTest, TheFolderPanelOpensInTheDestination) {
  const std::string folder = (dir_.path() / "out").string();
  controller_.SetDestination(folder);
  controller_.SelectDestination();
  // `paths` is empty, so the panel chooses nothing and the test is just about the request. The
  // folder was never created, and its name is passed on all the same.
  EXPECT_EQ(panels_.last.start_folder, folder);
  EXPECT_TRUE(panels_.last.folders);
}

// --- profiles, qualities and the destination ---

TEST_F(ConvertControllerTest, ProfileAndQualityChangesRebuildTheJobs) {
  const auto a = Add();
  const auto b = Add(Fixture::kMpeg4Mp3Avi);
  const int32_t a_bit_rate = a->outputOption()->nOriginalBitRate;
  controller_.SetSelection({0, 1});

  ProfileMenuItem mp3;
  // Profiles sit one level down, in the submenus of groups. The entry is looked up by the file
  // name of its profile, which does not depend on its title or its place in the menu.
  for (const ProfileMenuItem& group : controller_.profileMenu().items()) {
    for (const ProfileMenuItem& entry : group.submenu) {
      if (entry.profile_path.ends_with("/mp3.ini")) mp3 = entry;
    }
  }
  ASSERT_FALSE(mp3.profile_path.empty());
  controller_.SelectOutputProfile(mp3);
  for (const auto& task : {a, b}) {
    EXPECT_EQ(task->profile(), mp3.title);
    EXPECT_EQ(task->quality(), controller_.qualities().front());
    EXPECT_TRUE(task->outputOption()->bDisableVideo);
    EXPECT_TRUE(task->outputName().ends_with(".mp3"));
  }
  // Changing the profile builds a new record for the job, but the bit rate measured in the source
  // must carry over, as nothing reads the file again. The same is checked after applying to all,
  // where `a` takes over b's settings and still has to keep its own source values.
  EXPECT_EQ(a->outputOption()->nOriginalBitRate, a_bit_rate);  // the probe values stay
  EXPECT_NE(a->outputName(), b->outputName());
  EXPECT_EQ(view_.profile_title, mp3.title);

  controller_.SetSelection({1});
  const std::string low = controller_.qualities().back();
  controller_.updateSelectItemQuality(low);
  EXPECT_EQ(b->quality(), low);
  EXPECT_EQ(a->quality(), controller_.qualities().front());
  EXPECT_FLOAT_EQ(b->outputOption()->nAudioCustomBitRate, 128.0f);

  // Selecting a row shows its profile and quality.
  controller_.tableViewSelectAction();
  EXPECT_EQ(controller_.currentQuality(), low);
  EXPECT_EQ(view_.selected_quality, low);

  // Apply to all: the first selected job's settings for every job.
  controller_.ApplyProfileToAllItems();
  EXPECT_EQ(a->quality(), low);
  EXPECT_FLOAT_EQ(a->outputOption()->nAudioCustomBitRate, 128.0f);
  EXPECT_EQ(a->outputOption()->nOriginalBitRate, a_bit_rate);
}

TEST_F(ConvertControllerTest, ANewDestinationRenamesEveryOutput) {
  const auto a = Add();
  TempDir other;
  // The natural output name is taken in the new folder, so the "1" at the end shows that names are
  // worked out afresh against the new destination and not just given another folder.
  other.Write(a->name().substr(0, a->name().rfind('.')) + ".mp4", "taken");
  panels_.paths = {other.path().string()};
  controller_.SelectDestination();
  EXPECT_TRUE(panels_.last.folders);
  EXPECT_FALSE(panels_.last.files);
  EXPECT_EQ(view_.destination, other.path().string());
  const std::string stem = a->name().substr(0, a->name().rfind('.'));
  EXPECT_EQ(a->outputName(), other.path().string() + "/" + stem + "1.mp4");
}

TEST_F(ConvertControllerTest, RealConversionsEndToEnd) {
  UseRealEngine();
  const auto a = Add(Fixture::kH264AacMp4);
  const auto b = Add(Fixture::kWavAudio);
  controller_.StartConvert();
  RunUntilIdle();
  for (const auto& task : {a, b}) {
    EXPECT_EQ(task->state(), JobState::kCompleted) << task->name();
    EXPECT_TRUE(std::filesystem::exists(task->outputName())) << task->outputName();
    // Dated as its source, for file managers and photo libraries.
    EXPECT_EQ(std::filesystem::last_write_time(task->outputName()),
              std::filesystem::last_write_time(task->fullName()));
  }
  EXPECT_EQ(view_.percent_texts.back(), "100.00%");
  EXPECT_NE(a->outputName(), b->outputName());

  // Converting the same files again never overwrites the first outputs.
  const std::string first_output = a->outputName();
  // Completed jobs are unchecked, so they have to be checked again. Their names are now taken by
  // the first outputs, and each must move to a free one. With the source's time no longer kept,
  // the new files carry the time of writing, which is later than that of the clips.
  controller_.CheckAll();
  controller_.SetKeepSourceTime(false);
  controller_.StartConvert();
  RunUntilIdle();
  EXPECT_NE(a->outputName(), first_output);
  EXPECT_TRUE(std::filesystem::exists(first_output));
  EXPECT_GT(std::filesystem::last_write_time(a->outputName()),
            std::filesystem::last_write_time(a->fullName()));
}

TEST(PassArguments, TheFirstPassMeasuresTheSecondWrites) {
  const std::vector<std::string> job = {"ffmain", "-y", "-i", "in.mp4", "-b", "884k", "out.mp4"};
  // ffmpeg applies options to the file that follows them, so the pass options go in front of the
  // output. The first pass exists for its statistics and its result is thrown away: sound and
  // subtitles are left out, and the null format with "-" replaces the output, so out.mp4 is not
  // touched.
  EXPECT_EQ(
      PassArguments(job, 1, "/d/.out.pass"),
      (std::vector<std::string>{"ffmain", "-y", "-i", "in.mp4", "-b", "884k", "-pass", "1",
                                "-passlogfile", "/d/.out.pass", "-an", "-sn", "-f", "null", "-"}));
  EXPECT_EQ(PassArguments(job, 2, "/d/.out.pass"),
            (std::vector<std::string>{"ffmain", "-y", "-i", "in.mp4", "-b", "884k", "-pass", "2",
                                      "-passlogfile", "/d/.out.pass", "out.mp4"}));
}

// Outputs that must fit a mail or chat limit: two lengths of grainy video
// (which an encoder cannot shrink) into 1 MB each, within 3 % below it.
TEST_F(ConvertControllerTest, ASizeLimitIsReachedFromBelow) {
  UseRealEngine();
  // The sources have their own folder, so the search of the destination below sees outputs and
  // leftovers and nothing else.
  TempDir sources;
  std::vector<std::shared_ptr<EncodingTask>> tasks;
  // The limit means 1,000,000 bytes, that is 8,000,000 bits: about 2 Mbit/s for 4 seconds but 1
  // Mbit/s for 8, sound included. The two lengths thus need different rates, and a fixed one could
  // not land both between 970,000 and 1,000,000 bytes.
  for (const double seconds : {4.0, 8.0}) {
    test_media::ClipSpec clip = test_media::SmallMp4Clip(seconds);
    clip.grain = 40;
    const std::string path =
        (sources.path() / ("grain" + std::to_string(static_cast<int>(seconds)) + ".mp4")).string();
    test_media::MakeClip(path, clip);
    ASSERT_TRUE(controller_.acceptFilenameDrag(path));
    auto task = controller_.tasks().back();
    ConversionOption option = task->OptionSnapshot();
    option.nSizeLimitMB = 1;
    task->setOutputOption(&option);
    tasks.push_back(task);
  }
  controller_.StartConvert();
  RunUntilIdle();
  for (const auto& task : tasks) {
    ASSERT_EQ(task->status(), "Completed") << task->name();
    const auto bytes = std::filesystem::file_size(task->outputName());
    EXPECT_LE(bytes, 1000000u) << task->name();
    EXPECT_GE(bytes, 970000u) << task->name();
    // The first pass's statistics are gone with the job.
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
      EXPECT_EQ(entry.path().string().find(".pass"), std::string::npos) << entry.path();
  }
}

// --- races and faults ---

TEST_F(ConvertControllerTest, AStopAsAJobEndsIsKeptAndAStartWaitsForTheWorker) {
  Add();
  const auto second = Add(Fixture::kMp3Audio);
  engine_.Add({ScriptedEngine::Report(1), ScriptedEngine::Gate()});  // no report after the stop
  engine_.Add({ScriptedEngine::Report(1)});
  controller_.StartConvert();
  ASSERT_TRUE(Eventually([&] { return engine_.AtGate(); }));
  controller_.StopConvert();
  // isRunning() turns false as soon as the stop is accepted, although the engine has not returned.
  // It tells what the window should show, not whether a worker is still busy, so code that needs
  // the engine free has to look at IsIdle().
  EXPECT_FALSE(controller_.isRunning());
  // The stopped job's worker is still inside the engine: a Start now must
  // not start a second conversion beside it.
  controller_.StartConvert();
  engine_.OpenGate();
  RunUntilIdle();
  // The Start was not kept for later either: the second job has no status and is still checked,
  // ready for a Start made once the queue is idle.
  EXPECT_EQ(engine_.outputs().size(), 1u);
  EXPECT_EQ(second->status(), "");
  EXPECT_TRUE(second->bForConvert());
  EXPECT_FALSE(controller_.isRunning());
}

TEST_F(ConvertControllerTest, ARecordSwappedWhileJobsStartIsNeverReadHalfWay) {
  // The window gives the jobs new records while the workers start them:
  // each worker converts with its own copy (run under ASan, a record freed
  // while read shows here).
  for (int i = 0; i < 4; ++i) Add();
  controller_.SelectAll();
  for (int i = 0; i < 4; ++i) engine_.Add({ScriptedEngine::Report(0.5)});
  controller_.StartConvert();
  const std::vector<std::string> qualities = controller_.qualities();
  ASSERT_GE(qualities.size(), 2u);
  int n = 0;
  while (!controller_.IsIdle()) {
    for (const auto& task : controller_.tasks()) {
      const ConversionOption record = task->OptionSnapshot();
      task->setOutputOption(&record);  // a new record, as the quality pop-up gives
    }
    // Every eighth turn changes the quality of the selected jobs: n = 8 takes entry 1, n = 16
    // entry 2 or, with two qualities, entry 0 again. At least two are needed for the value to
    // change at all.
    if (++n % 8 == 0) controller_.updateSelectItemQuality(qualities[n / 8 % qualities.size()]);
    // The workers' events wait for this thread, so the loop has to run them itself for the queue
    // to move on to the next job and become idle.
    ui_.RunPending();
  }
  RunUntilIdle();
  EXPECT_EQ(engine_.outputs().size(), 4u);
}

TEST_F(ConvertControllerTest, OutputsAppearUnderTheirNamesOnlyWhenComplete) {
  engine_.WriteOutputs();
  const auto done = Add();
  const auto stopped = Add(Fixture::kMp3Audio);
  engine_.Add({ScriptedEngine::Report(1)});
  engine_.Add({ScriptedEngine::Report(0.5), ScriptedEngine::Gate(), ScriptedEngine::Report(1)});
  controller_.StartConvert();
  ASSERT_TRUE(Eventually([&] { return engine_.AtGate(); }));
  // While a job runs, only its temporary file exists.
  const std::string running_output = stopped->outputName();
  EXPECT_FALSE(std::filesystem::exists(running_output));
  EXPECT_TRUE(std::filesystem::exists(TemporaryOutputName(running_output)));
  controller_.StopConvert();
  engine_.OpenGate();
  RunUntilIdle();

  EXPECT_EQ(done->status(), "Completed");
  EXPECT_TRUE(std::filesystem::exists(done->outputName()));
  EXPECT_EQ(stopped->status(), "Cancelled");
  EXPECT_FALSE(std::filesystem::exists(running_output));
  EXPECT_FALSE(std::filesystem::exists(TemporaryOutputName(running_output)));
  // Nothing else is left in the destination.
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    (void)entry;
    ++files;
  }
  EXPECT_EQ(files, 1);
}

TEST_F(ConvertControllerTest, EveryOutputIsCheckedBeforeItCounts) {
  SetOutputCheck(nullptr);  // the real check, on what the stand-in engine writes
  const auto nothing = Add(Fixture::kMpeg4Mp3Avi);
  const auto short_one = Add(Fixture::kH264AacMp4);
  const auto good = Add(Fixture::kVideoOnlyMp4);
  engine_.Add({ScriptedEngine::Report(1)});  // ends without a failure, writes nothing
  // Each script ends without a failure, so the engine's word alone would make all three jobs
  // complete. The second copies a clip half as long as its source, and the third copies its own
  // source, whose length has to match.
  engine_.Add({ScriptedEngine::Report(1),
               ScriptedEngine::Copy(FixturePath(Fixture::kH264Aac720pMp4))});  // 1 s of 2
  engine_.Add(
      {ScriptedEngine::Report(2), ScriptedEngine::Copy(FixturePath(Fixture::kVideoOnlyMp4))});
  controller_.StartConvert();
  RunUntilIdle();

  // The job takes its temporary name by making the file: the engine left it empty.
  EXPECT_EQ(nothing->status(), "Error: The output file is empty.");
  // The first 26 characters reach just past "1.", so the exact fraction, which depends on how the
  // clip's streams end, is left open.
  EXPECT_EQ(short_one->status().substr(0, 26), "Error: The output lasts 1.");
  for (const auto& failed : {nothing, short_one}) {
    EXPECT_TRUE(failed->hasFailed());
    EXPECT_FALSE(failed->isCompleted());
    EXPECT_FALSE(failed->bForConvert()) << "a failed check is not converted again and again";
    EXPECT_FALSE(std::filesystem::exists(failed->outputName()));
    EXPECT_FALSE(std::filesystem::exists(TemporaryOutputName(failed->outputName())));
  }
  // The run goes on after a failed check.
  EXPECT_EQ(good->status(), "Completed");
  EXPECT_TRUE(std::filesystem::exists(good->outputName()));
  EXPECT_EQ(engine_.outputs().size(), 3u);
}

TEST_F(ConvertControllerTest, AFailedJobLeavesNoFile) {
  engine_.WriteOutputs();
  const auto task = Add();
  // The header is on disk when the failure arrives, so the empty folder at the end proves that the
  // job removed its temporary file and not merely that none was made.
  engine_.Add({ScriptedEngine::Report(0.5), ScriptedEngine::Fail("No space left on device\n")});
  controller_.StartConvert();
  RunUntilIdle();
  EXPECT_EQ(task->status(), "Error: No space left on device");
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));
}

TEST_F(ConvertControllerTest, ASourceThatVanishedFailsItsJobWithAClearMessage) {
  TempDir sources;
  const std::string copy = (sources.path() / "clip.mp4").string();
  std::filesystem::copy_file(FixturePath(Fixture::kH264AacMp4), copy);
  ASSERT_TRUE(controller_.acceptFilenameDrag(copy));
  const auto gone = controller_.tasks().back();
  const auto next = Add(Fixture::kMp3Audio);
  // Removed after adding and before Start: the row is valid, and the loss is found when the job's
  // turn comes.
  std::filesystem::remove(copy);
  controller_.StartConvert();
  RunUntilIdle();
  EXPECT_EQ(gone->status(), "Error: The source file '" + copy + "' no longer exists.");
  EXPECT_TRUE(gone->hasFailed());
  EXPECT_TRUE(alerts_.shown().empty());
  EXPECT_EQ(engine_.outputs().size(), 1u);  // the engine never ran for it
  EXPECT_EQ(next->status(), "Completed");   // the run goes on
}

TEST_F(ConvertControllerTest, HiddenSourcesGiveVisibleNames) {
  const std::string folder = dir_.path().string();
  // Leading dots are dropped before the extension is changed, so ".clip.avi" becomes "clip" and
  // ".hidden" is all name and no extension. "..." has nothing left after that and falls back to
  // "output".
  const struct {
    const char* source;
    const char* output;
  } cases[] = {
      {".hidden", "hidden.mp4"}, {".clip.avi", "clip.mp4"},  {"..x", "x.mp4"},
      {"...", "output.mp4"},     {"a.b.c.mov", "a.b.c.mp4"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(controller_.OnlyOneFileName(c.source, folder, "mp4"), folder + "/" + c.output)
        << c.source;
}

TEST_F(ConvertControllerTest, RelativeNamesWithAColonAreLocalFiles) {
  UseRealEngine();
  TempDir sources;
  std::filesystem::copy_file(FixturePath(Fixture::kWavAudio), sources.path() / "take:2.wav");
  const std::filesystem::path previous = std::filesystem::current_path();
  // ffmpeg takes the part before a colon for a protocol, so "take:2.wav" tests that the name is
  // handled as a file. The name is resolved while this folder is current: the task must keep the
  // absolute path, since the conversion runs after the old directory is back.
  std::filesystem::current_path(sources.path());
  const bool added = controller_.acceptFilenameDrag("take:2.wav");
  std::filesystem::current_path(previous);
  ASSERT_TRUE(added) << (alerts_.shown().empty() ? "" : alerts_.shown()[0].message);
  const auto task = controller_.tasks().back();
  EXPECT_EQ(task->fullName(), (sources.path() / "take:2.wav").string());
  controller_.StartConvert();
  RunUntilIdle();
  EXPECT_EQ(task->status(), "Completed");
  EXPECT_TRUE(std::filesystem::exists(task->outputName())) << task->outputName();
  EXPECT_EQ(std::filesystem::path(task->outputName()).filename(), "take:2.mp4");
}

}  // namespace
