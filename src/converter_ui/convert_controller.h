// The converter window's logic, without any toolkit: the source list (adding
// files with their probe, naming the outputs, removing, selecting, checking),
// the conversion queue (start, pause, resume, stop, each job in a worker of
// its own, several at once if asked, total progress), the command enabling,
// the profile and quality choices applied to the jobs, and the destination
// folder.
//
// Everything runs on the interface thread: the window calls the actions, and
// the workers' events (progress, pauses, ends) arrive there as posted work.
// The queue alone starts jobs, counts them and raises notices; a worker
// only reports.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "converter_ui/property_texts.h"
#include "jobs/encoding_task.h"
#include "jobs/ffmpeg_thread.h"
#include "jobs/job_runner.h"
#include "profiles/profile_menu.h"
#include "toolkit/toolkit.h"

// How a run of the queue ended: its jobs that converted, failed (an engine
// error, a crashed worker, an output that failed its check), were skipped
// before they started (they could not succeed), were stopped, and, after a
// stop, were left without being started.
struct RunSummary {
  int converted = 0;
  int failed = 0;
  int skipped = 0;
  int stopped = 0;
  int not_started = 0;
  std::string destination;
};
// "2 converted, 1 failed." (", 1 skipped", ", 1 stopped", ", 3 not started"
// when there are such jobs).
std::string RunSummaryText(const RunSummary& summary);

// Whether a probed file is video or audio the converter can take: it has
// sound, or moving pictures. A still picture (a photo, cover art without
// sound), text the probe reads as pictures (a .nfo file), a subtitle file
// and a file the probe cannot read are not.
bool IsVideoOrAudio(const ConvertAVInfo& info);
bool IsVideoOrAudio(const MediaProbe& probe);

// Files given to the list together: a drop, the open panel's choice, the
// files of a folder. Used on the interface thread only.
class SourceBatch {
 public:
  // `files`: how many, folders walked. `alone`: one file given by itself
  // (not found in a folder), which is refused with an alert when it is not
  // video or audio; in a batch such files are skipped and named once.
  SourceBatch(int files, bool alone) : remaining_(files), alone_(alone) {}
  bool alone() const { return alone_; }
  // One file of the batch was added, found in the list already, or skipped.
  void Handled() {
    if (remaining_ > 0) --remaining_;
  }
  void Skip(const std::string& path) { skipped_.push_back(path); }
  // Every file of the batch was handled.
  bool Done() const { return remaining_ == 0; }
  const std::vector<std::string>& skipped() const { return skipped_; }

 private:
  int remaining_;
  bool alone_;
  std::vector<std::string> skipped_;  // paths, in the order given
};

// The one line that tells what a batch skipped and why, empty when nothing
// was: "3 files skipped: not video or audio (notes.nfo, cover.jpg, …)",
// naming the first two files.
std::string SkippedFilesText(const std::vector<std::string>& skipped);

// What became of a file given to the list.
enum class AddOutcome { kAdded, kAlreadyListed, kSkipped };

// The window's side. Called on the interface thread only.
class ConverterView {
 public:
  virtual ~ConverterView() = default;
  virtual void setProgress(double percent) = 0;  // the total progress bar, 0 to 100
  virtual void setTotalPercentText(const std::string& text) = 0;
  virtual void reloadList() = 0;
  virtual void startProgressAnimation() = 0;
  virtual void stopProgressAnimation() = 0;
  virtual void setDestinationText(const std::string& folder) = 0;
  // Refills the quality pop-up; its first item becomes the selected one.
  virtual void setQualities(const std::vector<std::string>& qualities) = 0;
  virtual void selectQuality(const std::string& quality) = 0;
  virtual void showCurrentProfile(const ProfileMenuItem& current) = 0;
  virtual void bringToFront() = 0;
  virtual void showProperties(const PropertyTexts& texts) = 0;
  // The running or paused state changed: commands may be enabled differently.
  virtual void commandsChanged() = 0;
  // The estimate of the run's remaining time ("0:01:05 left"); empty when
  // there is none (no run, paused, or too early to tell).
  virtual void setTimeLeftText(const std::string& /*text*/) {}
  // A run that started at least one job has ended (done, failed or stopped).
  virtual void runFinished(const RunSummary& /*summary*/) {}
  // Files given together were skipped: the line that says so
  // (SkippedFilesText).
  virtual void showSkippedFiles(const std::string& /*text*/) {}
};

// The player window, for the play commands.
class PlayerHost {
 public:
  virtual ~PlayerHost() = default;
  virtual void ShowOrderFront() = 0;
  virtual void StartPlay(const std::string& path) = 0;
};

struct ConverterServices {
  Alerts& alerts;
  OpenPanels& panels;
  FileSystem& files;
  InterfaceThread& ui;
  Workspace* workspace = nullptr;
  ConverterView* view = nullptr;
  PlayerHost* player = nullptr;
  // Runs the jobs; worker processes (MakeProcessLauncher) when none is given.
  JobLauncher* launcher = nullptr;
  // The folder of the jobs' logs (JobLogFolder() when empty); "-" keeps none.
  std::string log_folder;
};

inline constexpr const char* kVantelloVersion = "2.3.1";
inline constexpr const char* kConverterWindowTitle = "Vantello 2.3.1";
// The help page shipped with the program (share/vantello/help/index.html
// beside the build or under the install prefix).
std::string HelpPagePath();

class ConvertController {
 public:
  explicit ConvertController(ConverterServices services);
  // Stops the running jobs and waits for their workers.
  ~ConvertController();
  ConvertController(const ConvertController&) = delete;
  ConvertController& operator=(const ConvertController&) = delete;

  // --- start-up ---
  // Builds the profile menu from `profile_folder` and the quality list of the
  // start-up profile. An unreadable menu shows its alert; false then.
  bool LoadProfiles(const std::string& profile_folder);
  // Sets the user's videos folder as destination, creating it when missing.
  void InitDefaultDestination();

  // --- the source list ---
  // The open panel: the chosen files as one batch (files already listed
  // are not added again).
  void AddInputVideo();
  // Adds one file as a drop does (true when added); refuses files that are
  // not video or audio with an alert. A file already listed is added again.
  bool acceptFilenameDrag(const std::string& path);
  bool AddFile(const std::string& path, bool dropped);
  // The two halves of AddFile: the probe, which may take long and runs on
  // any thread, and the new row made from its result on the interface
  // thread (true when added). The probe is never null: a file that cannot
  // be read (or a path too long to name one) gives an empty probe. The row
  // keeps it (EncodingTask::sourceProbe): a file is probed once.
  static std::shared_ptr<const MediaProbe> ProbeFile(const std::string& path);
  bool AddProbedFile(const std::string& path, const std::shared_ptr<const MediaProbe>& probe,
                     bool dropped);
  // Adds a probed file of `batch`, the way the window adds what the user
  // gives it: a file whose absolute path is in the list already is not
  // added again (its row in `listed_row`, for the window to select); a file
  // that is not video or audio is refused with the alert when given alone,
  // else skipped into the batch without one. Counts the file as handled.
  AddOutcome AddToList(const std::string& path, const std::shared_ptr<const MediaProbe>& probe,
                       bool dropped, SourceBatch& batch, int* listed_row = nullptr);
  // The row of the job whose source is `path` (made absolute), or -1.
  int RowOfSource(const std::string& path) const;
  // The output path for a source file name in `folder` with extension
  // `target`: never a path that exists already.
  // `taken`, when given, names paths to count as existing (the names that
  // jobs converted before this one will have written).
  std::string OnlyOneFileName(const std::string& file_name, const std::string& folder,
                              const std::string& target,
                              const std::set<std::string>* taken = nullptr) const;
  // Appends jobs read back from the saved queue. Jobs not yet converted get
  // output names in the current destination.
  void RestoreTasks(const std::vector<std::shared_ptr<EncodingTask>>& restored);
  void DeleteInputVideos();
  // Removes every job that is not converting. The jobs cleared can be
  // brought back (UndoClear) until the next change: rows added or removed,
  // a run started, a profile, quality or destination chosen. Their logs are
  // kept until then.
  void ClearAllInputVideos();
  bool CanUndoClear() const;
  // The list as it was before the last clear; false when there is nothing
  // to undo (or a run is going).
  bool UndoClear();
  void SelectAll();
  void SelectNone();
  // The selection as row indices (in selection order).
  void SetSelection(const std::vector<int>& rows);
  void CheckAll();
  void UnCheckAll();
  void CheckSelected();
  void UncheckSelected();
  void PlaySourceFile();
  void PlayDestinationFile();
  // The properties of the first selected job's source, every audio and
  // subtitle track listed, from the probe kept with the job (a job restored
  // from the saved queue is probed now, once).
  void ShowMediaProperty();
  // The log file of the first selected job when it exists, else empty.
  std::string SelectedLogFile() const;
  std::shared_ptr<EncodingTask> getSelectEncodingTask() const;
  std::vector<std::shared_ptr<EncodingTask>> tasks() const;
  std::vector<std::shared_ptr<EncodingTask>> selectedTasks() const;

  // --- the queue ---
  // Starts the checked jobs (or resumes a paused run). kNothingChecked: no
  // job is checked, and the run ended at once; kBusy: a run is going, or a
  // stopped one has not ended yet.
  enum class StartOutcome { kStarted, kResumed, kNothingChecked, kBusy };
  StartOutcome StartConvert();
  // Pauses the running jobs, or resumes them (Pause is enabled in both).
  void PauseConvert();
  void StopConvert();  // asks for confirmation first
  // Stops the run without asking: the running jobs are stopped (also when
  // paused) and no further job starts.
  void CancelRun();
  // Whether no job runs any more (a stopped job runs until its worker ends).
  bool IsIdle() const;
  bool isRunning() const { return is_running_; }
  bool isPause() const { return is_pause_; }
  // How many jobs may convert at once (at least 1).
  void SetMaxJobs(int jobs);
  int maxJobs() const { return max_jobs_; }
  // Whether finished outputs take their sources' modification time (the
  // default) for the jobs started from now on.
  void SetKeepSourceTime(bool keep) { keep_source_time_ = keep; }
  bool keepSourceTime() const { return keep_source_time_; }
  // The first job in list order that is converting, or null.
  std::shared_ptr<EncodingTask> getEncodingTask() const;
  double totalPercent() const { return total_percent_; }

  // --- command enabling, by the commands' numeric tags ---
  bool validateToolbarItem(int tag) const;
  bool validateMenuItem(int tag) const;

  // --- profile and quality ---
  const ProfileMenuModel& profileMenu() const { return profile_menu_; }
  // The user chose a profile menu entry.
  void SelectOutputProfile(const ProfileMenuItem& entry);
  void SetArrayQualitys(const std::vector<std::string>& qualities);
  const std::vector<std::string>& qualities() const { return qualities_; }
  std::string currentQuality() const { return quality_; }
  void updateSelectItemProfile();
  void updateSelectItemQuality(const std::string& quality);
  void tableViewSelectAction();
  void ApplyProfileToAllItems();

  // --- destination ---
  void SelectDestination();  // the folder panel
  void SetDestination(const std::string& folder);
  std::string destination() const;
  void OpenDestination();

 private:
  // The new row for a probed file, without any check.
  void AddJob(const std::string& path, const std::shared_ptr<const MediaProbe>& probe,
              bool dropped);
  void RefuseAlone(const std::string& path);
  // A fresh record: the profile's settings for `quality` plus the source's
  // probe values kept from `previous`.
  ConversionOption BuildRecord(const std::string& profile_path, const std::string& quality,
                               const ConversionOption* previous) const;
  // Work for the view from another thread: dropped once the controller is
  // gone.
  void Post(std::function<void()> work) {
    services_.ui.Post([alive = alive_, work = std::move(work)] {
      if (*alive) work();
    });
  }
  struct Running;
  // Rows left the list: their logs go (unless kept for an undo), and an
  // empty list shows no progress.
  void ListShrank(const std::vector<std::shared_ptr<EncodingTask>>& removed,
                  bool keep_logs = false);
  void RemoveLogs(const std::vector<std::shared_ptr<EncodingTask>>& removed);
  // The last clear can no longer be undone: its jobs' logs go.
  void ForgetClear();
  // Starts checked jobs, in list order, while there is room.
  void FillSlots();
  // Starts one job (false when it was skipped instead).
  bool StartJob(const std::shared_ptr<EncodingTask>& task);
  void OnJobEvent(uint64_t id, const JobEvent& event);
  void JobEnded(Running& running, const JobOutcome& outcome);
  void UpdateTotal();
  std::string TimeLeftText(double done_seconds) const;
  void FinishRun();
  void SetPaused(bool paused);
  void CommandsChanged();

  using Clock = std::chrono::steady_clock;
  const std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);

  ConverterServices services_;
  std::unique_ptr<JobLauncher> own_launcher_;  // when the services bring none
  JobLauncher* launcher_ = nullptr;
  ProfileMenuModel profile_menu_;       // interface thread
  std::vector<std::string> qualities_;  // interface thread
  std::string quality_;                 // interface thread: the selected quality

  mutable std::mutex mutex_;  // guards the list, the selection and the destination
  std::vector<std::shared_ptr<EncodingTask>> tasks_;
  std::vector<EncodingTask*> selection_;
  std::string destination_;
  // The last clear, while it can be undone: the list before it and the jobs
  // it removed. Interface thread.
  std::vector<std::shared_ptr<EncodingTask>> before_clear_;
  std::vector<std::shared_ptr<EncodingTask>> cleared_;

  // The run: interface thread only.
  struct Running {
    uint64_t id = 0;
    std::shared_ptr<EncodingTask> task;
    std::unique_ptr<RunningJob> job;
    double seconds = 0;  // converted so far
    Clock::time_point started{};
    Clock::duration paused_for{};  // time spent paused, pauses that ended
    Clock::time_point pause_began{};
    bool paused = false;
    int copied_streams = 0;  // streams the engine copied as they were
  };
  std::vector<std::unique_ptr<Running>> running_;
  uint64_t next_job_id_ = 1;
  int max_jobs_ = 1;
  bool keep_source_time_ = true;
  bool is_running_ = false;  // a run is in progress and not stopped
  bool is_pause_ = false;    // the run is paused
  bool run_active_ = false;  // a run started and has not ended yet
  bool stop_requested_ = false;
  double total_duration_ = 0;      // seconds of the run's jobs
  double converted_duration_ = 0;  // seconds of its jobs that completed
  double total_percent_ = 0;
  // The jobs the run took up (started or skipped), in order.
  std::vector<std::shared_ptr<EncodingTask>> run_jobs_;
  std::set<const EncodingTask*> counted_;  // jobs whose length is in total_duration_
  Clock::time_point run_start_{};
  Clock::duration run_paused_{};  // time spent paused, pauses that ended
  Clock::time_point pause_began_{};
};

// "1:02:05": hours, minutes and seconds.
std::string ClockTimeText(double seconds);

// `path` made absolute against the working folder (as given when that fails).
std::string AbsolutePath(const std::string& path);

// Display texts of a source file.
std::string DurationText(int64_t seconds);
// "500 bytes", "417.6 KB", "1.8 MB", "2.3 GB" (powers of 1000).
std::string SizeText(int64_t bytes);
