/*
 * Turns the controller's state into console text. BeginRun() resets the timing, then each Update()
 * adds to the working time, lets ReportJobs() write the lines of jobs that changed, and shows the
 * total through ProgressText(). Job states and outcomes are kept by row under a mutex, because
 * workers may report too.
 */
#include "converter_ui/cli/progress.h"

#include <algorithm>
#include <cmath>

// --- TerminalView ---

void TerminalView::showProperties(const PropertyTexts& texts) {
  // An empty value leaves "label:" with no space after it.
  for (const auto& [label, value] : PropertyLines(texts)) {
    std::fprintf(out_, "%s:%s%s\n", label.c_str(), value.empty() ? "" : " ", value.c_str());
  }
}

// --- texts ---

std::string ClockText(double seconds) {
  // Negative times count as zero. 3725.4 rounds to 3725 and gives "1:02:05".
  const long long s = std::llround(std::max(0.0, seconds));
  char text[64];
  std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
  return text;
}

std::string SpeedText(double speed) {
  char text[64];
  std::snprintf(text, sizeof text, speed < 10 ? "%.1fx" : "%.0fx", speed);
  return text;
}

// --- ProgressReport ---

void ProgressReport::BeginRun(double seconds) {
  run_seconds_ = seconds;
  working_seconds_ = 0;
  // Starting from now keeps the time before the run out of the first Update()'s interval.
  last_update_ = Clock::now();
  last_status_ = {};
  was_paused_ = false;
  tenths_seen_ = 0;
}

void ProgressReport::Update(bool redraw) {
  const Clock::time_point now = Clock::now();
  // was_paused_ still holds the state at the previous call, so an interval counts as work or pause
  // by how it began.
  if (!was_paused_) working_seconds_ += std::chrono::duration<double>(now - last_update_).count();
  last_update_ = now;
  was_paused_ = controller_.isPause();

  ReportJobs();
  if (console_.terminal()) {
    if (redraw || now - last_status_ >= std::chrono::milliseconds(250)) {
      console_.Status(ProgressText());
      last_status_ = now;
    }
    return;
  }
  // A line when the total passes into a higher tenth. The tenth seen last is
  // kept even when it was lower: an engine report made before a job's first
  // output may give a time past the job's end for a moment.
  const int tenths = static_cast<int>(controller_.totalPercent() / 10);
  // The end of the run shows in the jobs' lines.
  if (tenths > tenths_seen_ && tenths < 10) console_.Line(ProgressText());
  // A jump from 15% to 47% between calls moves this from 1 to 4 and writes one line.
  tenths_seen_ = tenths;
}

namespace {

std::string JobLabel(std::size_t row, std::size_t count, const EncodingTask& task) {
  return "[" + std::to_string(row + 1) + "/" + std::to_string(count) + "] " + task.name();
}

}  // namespace

void ProgressReport::ReportJobs() {
  // Held while the lines are written too, so two threads cannot both report the same change.
  std::lock_guard lock(jobs_mutex_);
  const auto tasks = controller_.tasks();
  // Entries are matched to tasks by row alone, so a reordered list would pair a task with
  // another's state.
  jobs_.resize(tasks.size(), JobState::kWaiting);
  outcomes_.resize(tasks.size());
  for (std::size_t row = 0; row < tasks.size(); ++row) {
    const EncodingTask& task = *tasks[row];
    JobState& state = jobs_[row];
    if (state == JobState::kEnded) continue;
    // A job runs once; what it leaves when it ends stays.
    const ::JobState job = task.state();
    if (job == ::JobState::kNone) continue;
    // Any state not named here counts as ended, and one without its own case below is reported as
    // failed.
    const bool ended = job != ::JobState::kConverting && job != ::JobState::kPaused;
    const std::string label = JobLabel(row, tasks.size(), task);
    // A job that started and ended between two calls gets both lines in this pass; a skipped one
    // gets only its end line.
    if (state == JobState::kWaiting && job != ::JobState::kSkipped) {
      state = JobState::kStarted;
      if (!console_.terminal()) console_.Line(label + ": converting to " + task.outputName());
    }
    if (!ended) continue;
    state = JobState::kEnded;
    std::string& outcome = outcomes_[row];
    std::string detail;
    switch (job) {
      case ::JobState::kCompleted:
        outcome = "done";
        detail = ", " + task.outputName();
        break;
      case ::JobState::kSkipped:
        outcome = "skipped";
        detail = " (" + task.reason() + ")";
        break;
      case ::JobState::kCancelled:
        outcome = "stopped";
        break;
      default:
        outcome = "failed";
        detail = " (" + task.reason() + ")";
        break;
    }
    console_.Line(label + ": " + outcome + detail);
  }
}

// A row not reported on yet, or out of range, gives an empty string.
std::string ProgressReport::Outcome(std::size_t row) const {
  std::lock_guard lock(jobs_mutex_);
  return row < outcomes_.size() ? outcomes_[row] : std::string();
}

std::string ProgressReport::ProgressText() const {
  std::string text;
  const auto tasks = controller_.tasks();
  // Every job converting now.
  for (std::size_t row = 0; row < tasks.size(); ++row) {
    if (!tasks[row]->isRunning()) continue;
    text += JobLabel(row, tasks.size(), *tasks[row]) + " " +
            std::to_string(tasks[row]->progression()) + "% | ";
  }
  // The percentage as the window's total text shows it.
  const double percent = controller_.totalPercent();
  char total[32];
  std::snprintf(total, sizeof total, "total %0.2f%%", percent);
  text += total;
  if (controller_.isPause()) return text + " | paused";
  const double converted = percent / 100.0 * run_seconds_;
  // Both must be above zero, as each ends up as a divisor. With 600 s of media at 25% after 60 s
  // of work, 150 s are converted, the speed is 2.5x, and the remaining 450 s take 180 s: "0:03:00
  // left".
  if (converted > 0 && working_seconds_ > 0) {
    const double speed = converted / working_seconds_;
    text +=
        " | " + SpeedText(speed) + " | " + ClockText((run_seconds_ - converted) / speed) + " left";
  }
  return text;
}
