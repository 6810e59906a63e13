/*
 * Holds a job's option record and its state, and translates between states and the status texts
 * shown and saved. JobStatusText and JobStateOfStatus are a pair whose wordings and prefix lengths
 * must change together. The mutex covers the record, state, reason and text, and the setters here
 * raise revision_, by which the queue store notices changes.
 */
#include "jobs/encoding_task.h"

void EncodingTask::setOutputOption(const ConversionOption* option) {
  auto copy = std::make_unique<ConversionOption>();
  // Declared before the lock, so it is destroyed after the unlock and the old record is freed
  // outside the mutex.
  std::unique_ptr<ConversionOption> previous;
  std::lock_guard lock(mutex_);
  // Passing the task's own record changes nothing and leaves the revision as it was.
  if (option == outputOption_.get()) return;
  // A null option stores a default record.
  if (option) *copy = *option;
  previous = std::move(outputOption_);
  outputOption_ = std::move(copy);
  ++revision_;
}

ConversionOption EncodingTask::OptionSnapshot() const {
  std::lock_guard lock(mutex_);
  return outputOption_ ? *outputOption_ : ConversionOption{};
}

std::string JobStatusText(JobState state, const std::string& reason) {
  switch (state) {
    case JobState::kNone:
      return {};
    case JobState::kConverting:
      return "Starting...";
    case JobState::kPaused:
      return "Pause";
    case JobState::kCompleted:
      // A note on how it was done: "Completed (copied)".
      return reason.empty() ? "Completed" : "Completed (" + reason + ")";
    case JobState::kCancelled:
      return "Cancelled";
    case JobState::kFailed:
      return "Error: " + reason;
    case JobState::kSkipped:
      return "Skipped: " + reason;
  }
  return {};
}

JobState JobStateOfStatus(const std::string& status, std::string* reason) {
  const auto with_reason = [&](JobState state, std::size_t prefix) {
    if (reason) *reason = status.substr(prefix);
    return state;
  };
  if (reason) reason->clear();
  if (status == "Starting...") return JobState::kConverting;
  if (status == "Pause") return JobState::kPaused;
  if (status == "Completed") return JobState::kCompleted;
  if (status.starts_with("Completed (") && status.ends_with(")")) {
    // "Completed (copied)" has 18 characters: 11 are skipped, and 18 - 12 = 6 are taken, giving
    // "copied".
    if (reason) *reason = status.substr(11, status.size() - 12);
    return JobState::kCompleted;
  }
  if (status == "Cancelled") return JobState::kCancelled;
  if (status.starts_with("Error: ")) return with_reason(JobState::kFailed, 7);
  if (status.starts_with("Skipped: ")) return with_reason(JobState::kSkipped, 9);
  return JobState::kNone;
}

void EncodingTask::setState(JobState state, const std::string& reason) {
  {
    std::lock_guard lock(mutex_);
    state_ = state;
    reason_ = reason;
    status_ = JobStatusText(state, reason);
  }
  isRunning_ = state == JobState::kConverting || state == JobState::kPaused;
  isCompleted_ = state == JobState::kCompleted;
  // A cancelled job counts as failed; a skipped one sets none of the three flags.
  hasFailed_ = state == JobState::kCancelled || state == JobState::kFailed;
  ++revision_;
}

void EncodingTask::setStatus(const std::string& v) {
  std::string reason;
  const JobState state = JobStateOfStatus(v, &reason);
  std::lock_guard lock(mutex_);
  // An unknown text is kept as written, with the state kNone.
  state_ = state;
  reason_ = reason;
  status_ = v;
  ++revision_;
}
