/*
 * Runs the real conversion engine and player inside this process and reads its figures from /proc
 * before, between and after the jobs. The two queue runs wrap FFMpeg_StartConvert in a function
 * given to SetConversionEngine, so they count and sample right around each job, while the calling
 * thread drives the controller and its interface queue. The player run measures around each open
 * in its own loop. The engine, the resident peak and the player belong to the whole process, so
 * runs must follow one another, not overlap.
 */
#include "endurance.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "converter_ui/convert_controller.h"
#include "player/fake_output.h"
#include "player/ffplay.h"
#include "player/video_state.h"
#include "profiles/resource_path.h"
#include "support/test_media.h"
#include "transcoder/engine.h"

namespace fs = std::filesystem;

namespace endurance {

namespace {

using Clock = std::chrono::steady_clock;

// The newline before the name ties the match to the start of a line, so the text must begin with
// one too. For "\nVmRSS:\t 5120 kB" the number is read from 5 + 2 characters on; stoll skips the
// blanks and stops at " kB", giving 5120. A missing field gives 0.
int64_t StatusField(const std::string& status, const char* name) {
  const std::size_t at = status.find(std::string("\n") + name + ":");
  if (at == std::string::npos) return 0;
  return std::stoll(status.substr(at + std::strlen(name) + 2));
}

// Waits up to `seconds` for `done`; whether it came.
bool WaitFor(const std::function<bool()>& done, double seconds) {
  const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                      std::chrono::duration<double>(seconds));
  // The condition is tested before the deadline, so it gets one try even with zero seconds.
  while (!done()) {
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Answers every alert with its first button ("OK") and counts the errors.
class CountingAlerts : public Alerts {
 public:
  int RunAlert(const AlertText& alert) override {
    if (alert.title == "Error Message") ++errors;
    return 0;
  }
  std::atomic<int> errors{0};
};

class NoPanels : public OpenPanels {
 public:
  std::vector<std::string> RunOpenPanel(const OpenPanelRequest&) override { return {}; }
};

// A converter without a window, as vantello-convert runs it.
struct Converter {
  explicit Converter(const std::string& destination) {
    controller.LoadProfiles(ProfileFolder());
    controller.SetDestination(destination);
  }
  CountingAlerts alerts;
  NoPanels panels;
  LocalFileSystem files;
  QueuedInterfaceThread ui;
  // The jobs run in this process: its memory is what is measured.
  std::unique_ptr<JobLauncher> launcher = MakeThreadLauncher();
  // Declared last because it is built from the members above: they exist before it and are
  // destroyed after it.
  ConvertController controller{
      ConverterServices{alerts, panels, files, ui, nullptr, nullptr, nullptr, launcher.get(), "-"}};
  bool RunUntilIdle(double seconds) {
    return ui.RunUntil([this] { return controller.IsIdle(); }, seconds);
  }
};

// Removes what the jobs wrote.
void EmptyFolder(const std::string& folder) {
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(folder, ignored)) fs::remove_all(entry, ignored);
}

}  // namespace

ProcessSample Sample() {
  ProcessSample sample;
  std::ifstream in("/proc/self/status");
  const std::string status =
      "\n" + std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  sample.rss_kb = StatusField(status, "VmRSS");
  sample.peak_kb = StatusField(status, "VmHWM");
  sample.threads = static_cast<int>(StatusField(status, "Threads"));
  std::error_code error;
  // The count includes the status file still open above and the descriptor that lists this folder.
  // Both are in every sample, so differences between samples are not affected.
  for (auto it = fs::directory_iterator("/proc/self/fd", error); !error && it != fs::end(it);
       it.increment(error)) {
    ++sample.descriptors;
  }
  return sample;
}

void ResetPeak() {
  // The temporary stream is flushed and closed at the end of this statement, so the reset is done
  // before the caller goes on. A failed write goes unreported and leaves the old peak.
  std::ofstream("/proc/self/clear_refs") << "5";
}

int WaitForThreads(int threads, double seconds) {
  int now = Sample().threads;
  WaitFor(
      [&] {
        now = Sample().threads;
        return now <= threads;
      },
      seconds);
  // After a timeout this is the last count read, still above the limit.
  return now;
}

QueueFigures QueueCycles(int cycles, const std::string& clip, const std::string& destination) {
  QueueFigures figures;
  Converter converter(destination);
  ConvertController& c = converter.controller;
  std::atomic<int> active{0}, most{0}, runs{0};
  SetConversionEngine([&](int argc, const char* const* argv, ProgressCallback callback) {
    const int now = ++active;
    int seen = most.load();
    // Raises the maximum without a lock: a failed exchange reloads seen. With now 2 and seen 1,
    // another run storing 3 first makes seen 3 and ends the loop.
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
    ++runs;
    FFMpeg_StartConvert(argc, argv, std::move(callback));
    --active;
  });
  c.AddFile(clip, false);
  c.AddFile(clip, false);
  figures.before = Sample();
  for (int i = 0; i < cycles; ++i) {
    c.CheckAll();
    c.StartConvert();
    c.PauseConvert();
    // Held at a report, or the whole run was over before the pause came.
    const auto held = [&] {
      for (const auto& task : c.tasks()) {
        if (task->status() == "Pause") return true;
      }
      return c.IsIdle();
    };
    if (!converter.ui.RunUntil(held, 60)) {
      figures.hang = true;
      break;
    }
    c.StartConvert();  // resumes
    c.StopConvert();   // answered "OK"
    if (!converter.RunUntilIdle(60)) {
      figures.hang = true;
      break;
    }
    EmptyFolder(destination);
    // Reached only when the queue came to rest, so a hung cycle is not counted.
    ++figures.cycles;
  }
  if (!figures.hang) converter.RunUntilIdle(600);
  // The engine function refers to locals of this call, so it is taken out before they go.
  SetConversionEngine(nullptr);
  figures.max_workers = most;
  figures.engine_runs = runs;
  figures.error_alerts = converter.alerts.errors;
  WaitForThreads(figures.before.threads, 5);
  figures.after = Sample();
  return figures;
}

MemoryFigures Conversions(int jobs, int warmup, const std::string& clip,
                          const std::string& destination) {
  MemoryFigures figures;
  figures.jobs = jobs;
  Converter converter(destination);
  ConvertController& c = converter.controller;
  int job = 0;  // the workers run one after another; the queue orders them
  SetConversionEngine([&](int argc, const char* const* argv, ProgressCallback callback) {
    const ProcessSample at_start = Sample();
    figures.rss_kb.push_back(at_start.rss_kb);
    // With 10 warm-up jobs, jobs 0 to 9 feed warm_peak_kb; job 10 gives the warm sample and is the
    // first to feed max_peak_kb. The warm sample stays zero unless there are more jobs than
    // warm-ups.
    if (job == warmup) figures.warm = at_start;
    // Without this, VmHWM would still hold the highest peak of the earlier jobs.
    ResetPeak();
    FFMpeg_StartConvert(argc, argv, std::move(callback));
    const int64_t peak = Sample().peak_kb;
    int64_t& highest = job < warmup ? figures.warm_peak_kb : figures.max_peak_kb;
    highest = std::max(highest, peak);
    ++job;
  });
  for (int i = 0; i < jobs; ++i) c.AddFile(clip, false);
  c.CheckAll();
  c.StartConvert();
  converter.RunUntilIdle(3600);
  SetConversionEngine(nullptr);
  for (const auto& task : c.tasks()) {
    // A job unfinished when the hour above runs out counts as failed too.
    if (!task->isCompleted()) ++figures.failures;
  }
  EmptyFolder(destination);
  WaitForThreads(figures.warm.threads, 5);
  figures.last = Sample();
  return figures;
}

MemoryFigures PlayerOpens(int opens, int warmup, const std::string& clip) {
  static FakeOutput output;
  static Player player;
  // Started once per process and kept for later calls; a failed start is remembered as well, and
  // then every open counts as a failure.
  static const bool started = [] {
    // The last argument keeps a driver already set in the environment.
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    FFplay_SetPlayer(&player);
    output.Attach(&player);
    return FFplay_Start(&output, 640, 480) == 0;
  }();
  MemoryFigures figures;
  figures.jobs = opens;
  if (!started) {
    figures.failures = opens;
    return figures;
  }
  for (int i = 0; i < opens; ++i) {
    const ProcessSample at_start = Sample();
    figures.rss_kb.push_back(at_start.rss_kb);
    if (i == warmup) figures.warm = at_start;
    ResetPeak();
    const char* argv[] = {"vantello-play", clip.c_str(), nullptr};
    if (FFplay_Open(2, argv, 0, 0) != 0) {
      ++figures.failures;
      continue;
    }
    const bool played = output.PumpUntil(
        [] {
          const auto is = FFplay_CurrentStream();
          return is && is->pictures_shown.load() >= 3;
        },
        10);
    // An open that shows too few pictures in time is still stopped, and its peak still counts.
    if (!played) ++figures.failures;
    FFplay_stop();
    output.Drain();
    const int64_t peak = Sample().peak_kb;
    int64_t& highest = i < warmup ? figures.warm_peak_kb : figures.max_peak_kb;
    highest = std::max(highest, peak);
  }
  WaitForThreads(figures.warm.threads, 5);
  figures.last = Sample();
  return figures;
}

void MakeTinyClip(const std::string& path) {
  // Fields not set here, such as the frame rate, keep the defaults of ClipSpec.
  test_media::ClipSpec clip;
  clip.format = "mp4";
  clip.video_codec = "libx264";
  clip.audio_codec = "aac";
  clip.width = 96;
  clip.height = 64;
  clip.seconds = 1.0;
  clip.sample_rate = 22050;
  clip.channels = 1;
  test_media::MakeClip(path, clip);
}

}  // namespace endurance
