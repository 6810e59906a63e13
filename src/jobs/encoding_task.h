// One conversion job, and one row of the converter's source list.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "profiles/conversion_option.h"

struct MediaProbe;

// Where a job stands. The list's status text is made from it (JobStatusText);
// logic looks at the state, never at the text.
enum class JobState {
  kNone,        // not converted yet
  kConverting,  // "Starting..."
  kPaused,      // "Pause"
  kCompleted,   // "Completed", or "Completed (<note>)" such as "Completed (copied)"
  kCancelled,   // "Cancelled": the user stopped it
  kFailed,      // "Error: <reason>"
  kSkipped,     // "Skipped: <reason>": it could not succeed, so it was not started
};

// The status text of a state ("Error: " and the reason for a failure).
std::string JobStatusText(JobState state, const std::string& reason);
// The state a status text stands for (a saved queue keeps the text), and its
// reason.
JobState JobStateOfStatus(const std::string& status, std::string* reason = nullptr);

// The texts, numbers and flags of a job. The conversion worker writes the
// status, the running/completed/failed flags, the percentage, the check box
// and the progress cell's title from its own thread while the interface
// thread reads them: texts are guarded by the task's lock, numbers and flags
// are atomic. The option record is read by the worker when the job starts
// and edited by the options dialog only while no conversion runs.
class EncodingTask {
 public:
  EncodingTask() = default;
  EncodingTask(const EncodingTask&) = delete;
  EncodingTask& operator=(const EncodingTask&) = delete;

  std::string quality() const { return Get(quality_); }
  void setQuality(const std::string& v) { Set(quality_, v); }
  std::string iniFileName() const { return Get(iniFileName_); }
  void setIniFileName(const std::string& v) { Set(iniFileName_, v); }
  std::string profileImage() const { return Get(profileImage_); }  // an image resource name
  void setProfileImage(const std::string& v) { Set(profileImage_, v); }
  bool isRunning() const { return isRunning_; }
  void setIsRunning(bool v) {
    isRunning_ = v;
    ++revision_;
  }
  // The job's state and, for a failed or skipped job, why. Sets the status
  // text and the running, completed and failed flags to match.
  JobState state() const {
    std::lock_guard lock(mutex_);
    return state_;
  }
  std::string reason() const { return Get(reason_); }
  void setState(JobState state, const std::string& reason = {});
  // Empty, "Starting...", "Pause", "Completed", "Cancelled", "Error: <reason>"
  // or "Skipped: <reason>".
  std::string status() const { return Get(status_); }
  // Sets the text and the state it stands for; the flags stay as they are
  // (a saved queue restores them on their own).
  void setStatus(const std::string& v);
  std::string logfile() const { return Get(logfile_); }
  void setLogfile(const std::string& v) { Set(logfile_, v); }
  bool isCompleted() const { return isCompleted_; }
  void setIsCompleted(bool v) {
    isCompleted_ = v;
    ++revision_;
  }
  bool hasFailed() const { return hasFailed_; }
  void setHasFailed(bool v) {
    hasFailed_ = v;
    ++revision_;
  }
  int progression() const { return progression_; }  // 0 to 100
  void setProgression(int v) { progression_ = v; }
  std::string outputName() const { return Get(outputName_); }
  void setOutputName(const std::string& v) { Set(outputName_, v); }
  std::string fullName() const { return Get(fullName_); }
  void setFullName(const std::string& v) { Set(fullName_, v); }
  // The title of the row's progress cell ("42%"), for rows that have one.
  bool levelCell() const { return levelCell_; }
  void setLevelCell(bool has_cell) {
    levelCell_ = has_cell;
    ++revision_;
  }
  std::string levelCellTitle() const { return Get(levelCellTitle_); }
  void setLevelCellTitle(const std::string& v) {
    std::lock_guard lock(mutex_);
    levelCellTitle_ = v;  // follows the progress: no new revision
  }
  std::string size() const { return Get(size_); }
  void setSize(const std::string& v) { Set(size_, v); }
  std::string profile() const { return Get(profile_); }
  void setProfile(const std::string& v) { Set(profile_, v); }
  std::string duration() const { return Get(duration_); }
  void setDuration(const std::string& v) { Set(duration_, v); }
  std::string name() const { return Get(name_); }
  void setName(const std::string& v) { Set(name_, v); }
  bool bForConvert() const { return bForConvert_; }
  void setBForConvert(bool v) {
    bForConvert_ = v;
    ++revision_;
  }
  int64_t totalSize() const { return totalSize_; }
  void setTotalSize(int64_t v) {
    totalSize_ = v;
    ++revision_;
  }
  double dbDuration() const { return dbDuration_; }
  void setDbDuration(double v) {
    dbDuration_ = v;
    ++revision_;
  }
  // While the job converts: seconds of media converted per second of work
  // (pauses left out), and the seconds of work still to go; 0 while not
  // known yet.
  double speed() const { return speed_; }
  void setSpeed(double v) { speed_ = v; }
  double secondsLeft() const { return secondsLeft_; }
  void setSecondsLeft(double v) { secondsLeft_ = v; }

  // The task's own record (null until one was given), edited in place by
  // the options dialog while no conversion runs.
  ConversionOption* outputOption() {
    std::lock_guard lock(mutex_);
    return outputOption_.get();
  }
  const ConversionOption* outputOption() const {
    std::lock_guard lock(mutex_);
    return outputOption_.get();
  }
  // Keeps a copy of `option`; the task's own record given back changes
  // nothing. The record is replaced under the task's lock.
  void setOutputOption(const ConversionOption* option);
  // A copy of the record taken under the task's lock (zeros without one):
  // what a starting job converts with, whatever the window does to the
  // task's record meanwhile.
  ConversionOption OptionSnapshot() const;

  // What the probe read of the source when it was added (every stream), so
  // that nothing probes it again; null for a job restored from the saved
  // queue until something asks. Not counted as a change.
  std::shared_ptr<const MediaProbe> sourceProbe() const {
    std::lock_guard lock(mutex_);
    return sourceProbe_;
  }
  void setSourceProbe(std::shared_ptr<const MediaProbe> probe) {
    std::lock_guard lock(mutex_);
    sourceProbe_ = std::move(probe);
  }

  // Counts the changes of everything but the progress (percentage, speed,
  // time left, the progress cell's title), so that the saved queue can tell
  // a job that changed from one that only moved on. The option record
  // edited in place is not counted: compare it as well.
  uint64_t revision() const { return revision_; }

 private:
  std::string Get(const std::string& field) const {
    std::lock_guard lock(mutex_);
    return field;
  }
  void Set(std::string& field, const std::string& value) {
    std::lock_guard lock(mutex_);
    field = value;
    ++revision_;
  }

  // Guards every text member below, the state, the record pointer and the
  // source's probe.
  mutable std::mutex mutex_;
  JobState state_ = JobState::kNone;
  std::string reason_;
  std::string quality_, iniFileName_, profileImage_, status_, logfile_, outputName_, fullName_,
      levelCellTitle_, size_, profile_, duration_, name_;
  std::atomic<bool> isRunning_{false}, isCompleted_{false}, hasFailed_{false}, levelCell_{false},
      bForConvert_{false};
  std::atomic<int> progression_{0};
  std::atomic<int64_t> totalSize_{0};
  std::atomic<double> dbDuration_{0};
  std::atomic<double> speed_{0}, secondsLeft_{0};
  std::atomic<uint64_t> revision_{0};
  std::unique_ptr<ConversionOption> outputOption_;
  std::shared_ptr<const MediaProbe> sourceProbe_;
};
