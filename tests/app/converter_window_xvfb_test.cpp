// vantello in a real X window (its own Xvfb), driven with xdotool as a user
// would: three generated files, two profiles, a pause and a resume, a
// stopped job, the outputs, the saved queue and the list it brings back at
// the next start, and a screenshot of the rows (kept as
// <build>/test-screens/converter-window.png). Then, under openbox, a batch
// whose middle source was damaged after it was added: the others convert,
// its row tells the error and its log opens from the row's context menu
// (screenshots converter-window-error.png and log-window.png).
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "support/temp_dir.h"
#include "support/test_media.h"
#include "xwd.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using test_process::Child;
using test_process::Eventually;
using test_process::kPatience;
using test_process::ReadFile;
using test_process::StartWindowManager;
using xvfb_screen::ParseXwd;

// Runs a short command to its end; true on status 0.
bool RunTool(const std::vector<std::string>& argv, const std::string& display,
             const fs::path& log) {
  Child child(argv, {"DISPLAY=" + display}, log);
  return child.Wait(kPatience) == 0;
}

// How many distinct colours a strip of the image shows: text and bars
// give many, an empty row of the list one or two.
int Colours(const QImage& image, int top, int bottom, int left, int right) {
  std::vector<QRgb> seen;
  for (int y = top; y < bottom; ++y)
    for (int x = left; x < right; ++x) {
      const QRgb c = image.pixel(x, y);
      if (std::find(seen.begin(), seen.end(), c) == seen.end()) seen.push_back(c);
      if (seen.size() > 64) return 64;
    }
  return static_cast<int>(seen.size());
}

std::vector<fs::path> FilesIn(const fs::path& folder) {
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(folder)) files.push_back(e.path().filename());
  std::sort(files.begin(), files.end());
  return files;
}

int64_t SizeOf(const fs::path& p) {
  std::error_code error;
  const auto size = fs::file_size(p, error);
  return error ? -1 : static_cast<int64_t>(size);
}

// The output of a tool run on `display`, or nothing when it failed.
std::optional<std::string> ToolOutput(const std::vector<std::string>& argv,
                                      const std::string& display, const fs::path& out) {
  return test_process::RunTool(argv, {"DISPLAY=" + display}, out);
}

// Where window `id` is on the screen, from xwininfo (xdotool's place counts
// the window manager's frame twice).
std::optional<QRect> PlaceOf(const std::string& id, const std::string& display,
                             const fs::path& out) {
  const auto info = ToolOutput({"xwininfo", "-id", id}, display, out);
  if (!info) return std::nullopt;
  const auto field = [&](const std::string& name) {
    const size_t at = info->find(name + ":");
    return at == std::string::npos ? -1 : std::atoi(info->c_str() + at + name.size() + 1);
  };
  const QRect place(field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"),
                    field("Height"));
  if (place.left() < 0 || place.top() < 0 || place.width() <= 0) return std::nullopt;
  return place;
}

// The saved queue's jobs, empty while the file is missing or not yet whole.
QJsonArray SavedJobs(const fs::path& queue_file) {
  return QJsonDocument::fromJson(QByteArray::fromStdString(ReadFile(queue_file)))["jobs"].toArray();
}

// The temporary file a running job writes in `folder`: hidden, named
// ".vantello-..." with the output's extension. Empty when there is none.
fs::path TemporaryFileIn(const fs::path& folder, const std::string& extension) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(".vantello-") && name.ends_with(extension)) return entry.path();
  }
  return {};
}

TEST(ConverterWindow, ConvertsPausesStopsAndShowsTheRows) {
  TempDir dir;
  const fs::path sources = dir.path() / "sources", dest = dir.path() / "out",
                 home = dir.path() / "home", log = dir.path() / "log.txt";
  fs::create_directories(sources);
  fs::create_directories(dest);
  fs::create_directories(home);

  // Long enough that a pause and a stop land inside a conversion; MPEG-4
  // part 2, so that the H.264 profile encodes it rather than copying it.
  test_media::ClipSpec clip;
  clip.format = "mp4";
  clip.video_codec = "mpeg4";
  clip.audio_codec = "aac";
  clip.width = 640;
  clip.height = 360;
  clip.seconds = 40;
  test_media::MakeClip((sources / "first.mp4").string(), clip);
  test_media::MakeClip((sources / "second.mp4").string(), clip);
  test_media::ClipSpec tone;
  tone.format = "wav";
  tone.audio_codec = "pcm_s16le";
  tone.seconds = 5;
  test_media::MakeClip((sources / "third.wav").string(), tone);

  // Xvfb on a free display.
  const test_process::Xvfb xvfb("1024x768x24", dir.path() / "xvfb.log");
  const std::string display = xvfb.name();
  const auto key = [&](const std::string& keys) {
    ASSERT_TRUE(RunTool({"xdotool", "key", "--delay", "60", keys}, display, log)) << ReadFile(log);
    std::this_thread::sleep_for(150ms);
  };
  const auto click = [&](int x, int y) {
    ASSERT_TRUE(
        RunTool({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "1"},
                display, log));
    std::this_thread::sleep_for(300ms);
  };
  const auto screenshot = [&] {
    const fs::path file = dir.path() / "screen.xwd";
    EXPECT_TRUE(RunTool({"xwd", "-root", "-silent", "-out", file.string()}, display, log));
    return ParseXwd(ReadFile(file));
  };

  const std::vector<std::string> env{"DISPLAY=" + display, "HOME=" + home.string(),
                                     "XDG_CONFIG_HOME=" + (home / ".config").string(),
                                     "XDG_DATA_HOME=" + (home / ".local/share").string()};
  const fs::path queue_file = home / ".local/share/Vantello/Vantello/queue.json";
  Child app({VANTELLO_PATH, "--dest", dest.string(), "--add", (sources / "first.mp4").string(),
             (sources / "second.mp4").string(), (sources / "third.wav").string()},
            env, log);
  ASSERT_TRUE(Eventually([&] {
    return RunTool({"xdotool", "search", "--sync", "--name", "Vantello 2.3.1"}, display, log);
  })) << ReadFile(log);
  std::this_thread::sleep_for(2s);  // the three probes

  // With no window manager the window sits at the screen's corner: the
  // third row, then the profile button's menu: its last group (audio),
  // its first entry (MP3).
  click(100, 202);
  click(280, 98);
  key("Up");
  key("Right");
  key("Return");

  // Start, and pause the first job while it runs.
  key("ctrl+Return");
  fs::path first_part;
  ASSERT_TRUE(Eventually([&] {
    first_part = TemporaryFileIn(dest, ".mp4");
    return SizeOf(first_part) > 0;
  })) << ReadFile(log);
  key("ctrl+p");
  std::this_thread::sleep_for(1500ms);  // the pause lands at the next report
  const int64_t held = SizeOf(first_part);
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(SizeOf(first_part), held) << "the paused job went on writing";
  EXPECT_FALSE(fs::exists(dest / "first.mp4"));
  key("ctrl+Return");  // resume

  // Stop the second job once it writes.
  // Once the first is in place, the temporary file is the second's.
  fs::path second_part;
  ASSERT_TRUE(Eventually(
      [&] {
        if (!fs::exists(dest / "first.mp4")) return false;
        second_part = TemporaryFileIn(dest, ".mp4");
        return SizeOf(second_part) > 0;
      },
      180s))
      << ReadFile(log);
  EXPECT_GT(SizeOf(dest / "first.mp4"), 0);
  key("ctrl+period");
  std::this_thread::sleep_for(500ms);
  key("Return");  // "Are you sure to stop converting?": OK
  ASSERT_TRUE(Eventually([&] { return !fs::exists(second_part); })) << ReadFile(log);

  // The stopped job stays checked; uncheck it and convert the third alone.
  click(15, 176);
  key("ctrl+Return");
  ASSERT_TRUE(Eventually([&] { return SizeOf(dest / "third.mp3") > 0; })) << ReadFile(log);
  std::this_thread::sleep_for(1500ms);

  const QImage screen = screenshot();
  fs::create_directories(VANTELLO_SCREENS_DIR);
  screen.save(QString(VANTELLO_SCREENS_DIR) + "/converter-window.png");
  // Three rows with their texts and progress, then the empty list.
  for (int row = 0; row < 3; ++row) {
    const int top = 140 + 26 * row;
    EXPECT_GT(Colours(screen, top, top + 20, 30, 700), 8) << "row " << row;
  }
  EXPECT_LE(Colours(screen, 300, 420, 30, 600), 3) << "the list below the rows";

  EXPECT_EQ(FilesIn(dest), (std::vector<fs::path>{"first.mp4", "third.mp3"}));
  EXPECT_FALSE(fs::exists(dest / "second.mp4"));

  {
    // The options dialog: the first job, checked again, gets the size
    // 320x240 (the size combo, reached with its mnemonic, found by typing)
    // and converts at that size.
    click(100, 150);
    click(15, 150);
    key("ctrl+e");
    std::this_thread::sleep_for(1s);
    key("alt+z");
    ASSERT_TRUE(RunTool({"xdotool", "type", "--delay", "60", "320"}, display, log));
    std::this_thread::sleep_for(500ms);
    screenshot().save(QString(VANTELLO_SCREENS_DIR) + "/options-dialog.png");
    key("Return");  // OK
    std::this_thread::sleep_for(500ms);
    click(100, 150);  // the converter window has the keyboard again
    key("ctrl+Return");
    const fs::path resized = dest / "first1.mp4";
    ASSERT_TRUE(Eventually([&] { return SizeOf(resized) > 0; }, 180s)) << ReadFile(log);
    bool has_video = false;
    for (const test_media::StreamInfo& stream : test_media::Probe(resized.string())) {
      if (stream.type != AVMEDIA_TYPE_VIDEO) continue;
      has_video = true;
      EXPECT_EQ(stream.width, 320);
      EXPECT_EQ(stream.height, 240);
    }
    EXPECT_TRUE(has_video);
  }

  key("ctrl+q");
  EXPECT_EQ(app.Wait(kPatience), 0) << ReadFile(log);

  // The saved queue: the three jobs with their profiles, check boxes and
  // states.
  const QJsonDocument saved =
      QJsonDocument::fromJson(QByteArray::fromStdString(ReadFile(queue_file)));
  ASSERT_TRUE(saved.isObject()) << ReadFile(queue_file);
  EXPECT_EQ(saved["version"].toInt(), 1);
  const QJsonArray jobs = saved["jobs"].toArray();
  ASSERT_EQ(jobs.size(), 3) << ReadFile(queue_file);
  const struct {
    const char* name;
    const char* status;
    bool checked;
    const char* target;
  } expected[] = {
      {"first.mp4", "Completed", false, "mp4"},
      {"second.mp4", "Cancelled", false, "mp4"},
      {"third.wav", "Completed", false, "mp3"},
  };
  for (int i = 0; i < 3; ++i) {
    const QJsonObject job = jobs[i].toObject();
    EXPECT_EQ(job["name"].toString().toStdString(), expected[i].name);
    EXPECT_EQ(job["source"].toString().toStdString(), (sources / expected[i].name).string());
    // "Completed", or "Completed (copied)" when a stream already fitted.
    EXPECT_TRUE(job["status"].toString().toStdString().starts_with(expected[i].status))
        << expected[i].name << ": " << job["status"].toString().toStdString();
    EXPECT_EQ(job["checked"].toBool(), expected[i].checked) << expected[i].name;
    EXPECT_EQ(job["option"]["TargetType"].toString().toStdString(), expected[i].target);
  }
  EXPECT_EQ(jobs[2].toObject()["output"].toString().toStdString(), (dest / "third.mp3").string());

  // The next start brings the list back.
  Child again({VANTELLO_PATH, "--dest", dest.string()}, env, log);
  ASSERT_TRUE(Eventually([&] {
    return RunTool({"xdotool", "search", "--sync", "--name", "Vantello 2.3.1"}, display, log);
  })) << ReadFile(log);
  std::this_thread::sleep_for(1500ms);
  const QImage restored = screenshot();
  restored.save(QString(VANTELLO_SCREENS_DIR) + "/converter-window-restored.png");
  for (int row = 0; row < 3; ++row) {
    const int top = 140 + 26 * row;
    EXPECT_GT(Colours(restored, top, top + 20, 30, 700), 8) << "restored row " << row;
  }
  click(400, 400);  // the keyboard's focus left with the first window
  key("ctrl+q");
  EXPECT_EQ(again.Wait(kPatience), 0) << ReadFile(log);
}

TEST(ConverterWindow, AFailedJobShowsItsErrorAndItsLogAndTheOthersConvert) {
  TempDir dir;
  const fs::path sources = dir.path() / "sources", dest = dir.path() / "out",
                 home = dir.path() / "home", runtime = dir.path() / "runtime",
                 log = dir.path() / "log.txt";
  for (const fs::path& folder : {sources, dest, home, runtime}) fs::create_directories(folder);
  fs::permissions(runtime, fs::perms::owner_all);
  test_media::ClipSpec clip;
  clip.format = "mp4";
  clip.video_codec = "mpeg4";  // encoded, not copied, by the H.264 profile
  clip.audio_codec = "aac";
  clip.width = 320;
  clip.height = 240;
  clip.seconds = 4;
  for (const char* name : {"first.mp4", "second.mp4", "third.mp4"})
    test_media::MakeClip((sources / name).string(), clip);

  const test_process::Xvfb xvfb("1024x768x24", dir.path() / "xvfb.log");
  const std::string display = xvfb.name();
  const std::unique_ptr<Child> window_manager = StartWindowManager(display, dir.path());
  ASSERT_TRUE(window_manager) << ReadFile(dir.path() / "openbox.log");
  const auto key = [&](const std::string& keys) {
    ASSERT_TRUE(RunTool({"xdotool", "key", "--delay", "60", keys}, display, log)) << ReadFile(log);
    std::this_thread::sleep_for(150ms);
  };
  const auto screenshot = [&](const std::string& name) {
    const fs::path file = dir.path() / "screen.xwd";
    EXPECT_TRUE(RunTool({"xwd", "-root", "-silent", "-out", file.string()}, display, log));
    const QImage image = ParseXwd(ReadFile(file));
    fs::create_directories(VANTELLO_SCREENS_DIR);
    image.save(QString::fromStdString(std::string(VANTELLO_SCREENS_DIR) + "/" + name));
    return image;
  };
  const auto window_of = [&](const std::string& title) {
    const auto id = ToolOutput({"xdotool", "search", "--name", "^" + title + "$"}, display,
                               dir.path() / "search.out");
    return id ? id->substr(0, id->find('\n')) : std::string();
  };

  const std::vector<std::string> env{"DISPLAY=" + display,
                                     "HOME=" + home.string(),
                                     "XDG_CONFIG_HOME=" + (home / ".config").string(),
                                     "XDG_DATA_HOME=" + (home / ".local/share").string(),
                                     "XDG_STATE_HOME=" + (home / ".local/state").string(),
                                     "XDG_RUNTIME_DIR=" + runtime.string()};
  const fs::path queue_file = home / ".local/share/Vantello/Vantello/queue.json";
  Child app({VANTELLO_PATH, "--dest", dest.string(), "--add", (sources / "first.mp4").string(),
             (sources / "second.mp4").string(), (sources / "third.mp4").string()},
            env, log);
  std::string converter;
  ASSERT_TRUE(Eventually([&] { return !(converter = window_of("Vantello 2.3.1")).empty(); }))
      << ReadFile(log);
  ASSERT_TRUE(Eventually([&] { return SavedJobs(queue_file).size() == 3; })) << ReadFile(log);

  // The second source is overwritten once it is listed, as a file still
  // being downloaded or replaced meanwhile would be.
  std::ofstream(sources / "second.mp4", std::ios::trunc) << std::string(4096, 'x');
  ASSERT_TRUE(RunTool({"xdotool", "windowactivate", "--sync", converter}, display, log));
  key("ctrl+Return");

  QJsonArray jobs;
  ASSERT_TRUE(Eventually(
      [&] {
        jobs = SavedJobs(queue_file);
        return jobs.size() == 3 && std::all_of(jobs.begin(), jobs.end(), [](const QJsonValue& job) {
                 const QString status = job["status"].toString();
                 return status.startsWith("Completed") || status.startsWith("Error: ");
               });
      },
      180s))
      << ReadFile(log) << ReadFile(queue_file);
  for (const int i : {0, 2})
    EXPECT_TRUE(jobs[i].toObject()["status"].toString().startsWith("Completed")) << i;
  const std::string error = jobs[1].toObject()["status"].toString().toStdString();
  EXPECT_TRUE(error.starts_with("Error: ")) << error;
  EXPECT_GT(error.size(), std::string("Error: ").size()) << "an error without its reason";
  // Two outputs and nothing else: no temporary file left behind.
  ASSERT_TRUE(Eventually([&] {
    return FilesIn(dest) == std::vector<fs::path>{"first.mp4", "third.mp4"};
  })) << FilesIn(dest).size()
      << " files";
  for (const char* name : {"first.mp4", "third.mp4"}) EXPECT_GT(SizeOf(dest / name), 0) << name;

  // The rows with their texts, the failed one included.
  std::this_thread::sleep_for(1s);
  const QImage rows = screenshot("converter-window-error.png");
  const std::optional<QRect> place = PlaceOf(converter, display, dir.path() / "xwininfo.out");
  ASSERT_TRUE(place);
  for (int row = 0; row < 3; ++row) {
    const int y = place->top() + 140 + 26 * row;
    EXPECT_GT(Colours(rows, y, y + 20, place->left() + 30, place->left() + 700), 8)
        << "row " << row;
  }

  // Its log, from the row's context menu: Show Log is above Play Source and
  // Play Output, which is disabled without an output.
  ASSERT_TRUE(RunTool({"xdotool", "mousemove", "--window", converter, "100", "176", "click", "3"},
                      display, log));
  std::this_thread::sleep_for(500ms);
  key("Up");
  key("Up");
  key("Return");
  std::string log_window;
  ASSERT_TRUE(Eventually([&] {
    return !(log_window = window_of("second.mp4 \u2013 Log")).empty();
  })) << ReadFile(log);
  std::this_thread::sleep_for(1s);
  const QImage shown = screenshot("log-window.png");
  const std::optional<QRect> text_area = PlaceOf(log_window, display, dir.path() / "xwininfo.out");
  ASSERT_TRUE(text_area);
  EXPECT_GT(Colours(shown, text_area->top() + 10, text_area->center().y(), text_area->left() + 10,
                    text_area->right() - 30),
            8)
      << "an empty log window";

  // The log file the window shows: the command line and the error.
  const fs::path job_log = jobs[1].toObject()["logfile"].toString().toStdString();
  EXPECT_EQ(job_log.parent_path(), home / ".local/state/vantello/logs");
  const std::string text = ReadFile(job_log);
  EXPECT_NE(text.find("Command: "), std::string::npos) << text;
  EXPECT_NE(text.find(error), std::string::npos) << text;

  ASSERT_TRUE(RunTool({"xdotool", "windowactivate", "--sync", converter}, display, log));
  key("ctrl+q");
  EXPECT_EQ(app.Wait(kPatience), 0) << ReadFile(log);
}

}  // namespace
