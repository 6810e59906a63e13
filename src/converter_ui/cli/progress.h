// What vantello-convert shows of the converter window: the view the
// controller draws on, and the progress of a run on standard error.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "converter_ui/cli/terminal.h"
#include "converter_ui/convert_controller.h"

// The converter window's view for a terminal. The progress it is told of
// wakes the main thread, which draws it from the controller's state; the media properties are
// printed to `out` as "label: value" lines. Called on any thread.
class TerminalView : public ConverterView {
 public:
  TerminalView(Wakeup& wake, std::FILE* out) : wake_(wake), out_(out) {}

  void setProgress(double) override { wake_.Notify(); }
  void setTotalPercentText(const std::string&) override { wake_.Notify(); }
  void reloadList() override { wake_.Notify(); }
  void startProgressAnimation() override {}
  void stopProgressAnimation() override { wake_.Notify(); }
  void setDestinationText(const std::string&) override {}
  void setQualities(const std::vector<std::string>&) override {}
  void selectQuality(const std::string&) override {}
  void showCurrentProfile(const ProfileMenuItem&) override {}
  void bringToFront() override {}
  void showProperties(const PropertyTexts& texts) override;
  void commandsChanged() override { wake_.Notify(); }

 private:
  Wakeup& wake_;
  std::FILE* const out_;
};

// "0:01:05": hours, minutes and seconds.
std::string ClockText(double seconds);
// Seconds of media converted per second of work: "2.5x", "12x".
std::string SpeedText(double speed);

// The progress of the conversion on standard error: one line for each job
// that starts (not on a terminal) and ends, and the running job, the total
// percentage, the speed and the time left, as the status line on a
// terminal, else as a line for each tenth of the total.
class ProgressReport {
 public:
  ProgressReport(Console& console, const ConvertController& controller)
      : console_(console), controller_(controller) {}

  // A run of the queue is about to start over `seconds` of media. Main thread.
  void BeginRun(double seconds);
  // From now on a job that ends undone was stopped rather than failed.
  void SetStopping() { stopping_ = true; }
  // Writes a line for each job that started or ended since the last call.
  // Any thread: a worker calls it as its job starts, so that the job's line
  // comes before whatever the job shows.
  void ReportJobs();
  // Writes what changed, the jobs and the progress. Main thread. The status
  // line is redrawn at most four times a second unless `redraw`.
  void Update(bool redraw);
  // How the job of `row` ended: "done", "failed" or "stopped"; empty while
  // it has not ended.
  std::string Outcome(std::size_t row) const;

 private:
  enum class JobState { kWaiting, kStarted, kEnded };
  using Clock = std::chrono::steady_clock;

  std::string ProgressText() const;

  Console& console_;
  const ConvertController& controller_;
  std::atomic<bool> stopping_{false};

  mutable std::mutex jobs_mutex_;      // guards jobs_ and outcomes_
  std::vector<JobState> jobs_;         // by row
  std::vector<std::string> outcomes_;  // by row

  // The main thread's.
  double run_seconds_ = 0;      // media of the run
  double working_seconds_ = 0;  // wall time of the run, pauses left out
  Clock::time_point last_update_{};
  Clock::time_point last_status_{};
  bool was_paused_ = false;
  int tenths_seen_ = 0;  // of the total, at the last update
};
