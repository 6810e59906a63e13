// The converter window's logic, without any toolkit: the source list (adding
// files with their probe, naming the outputs, removing, selecting, checking),
// the conversion queue (start, pause, resume, stop, one job after another on
// its own worker thread, total progress), the command enabling, the profile
// and quality choices applied to the jobs, and the destination folder.
//
// The window calls the actions on the interface thread. The worker threads
// call the WorkerHost methods; whatever they change on the window reaches the
// ConverterView through the interface thread.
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
#include "profiles/profile_menu.h"
#include "toolkit/toolkit.h"

// How a run of the queue ended: its jobs that converted, failed (an engine
// error, an exception, an output that failed its check) and were stopped.
struct RunSummary {
  int converted = 0;
  int failed = 0;
  int stopped = 0;
  std::string destination;
};
// "2 converted, 1 failed." (", 1 stopped" when there is one).
std::string RunSummaryText(const RunSummary& summary);

// Whether a probed file is video or audio the converter can take: it has
// sound, or moving pictures. A still picture (a photo, cover art without
// sound), text the probe reads as pictures (a .nfo file), a subtitle file
// and a file the probe cannot read are not.
bool IsVideoOrAudio(const ConvertAVInfo& info);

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
};

inline constexpr const char* kConverterWindowTitle = "Vantello 2.3.1";
inline constexpr const char* kHelpUrl = "https://vantello.example.org/help";

class ConvertController : public WorkerHost {
 public:
  explicit ConvertController(ConverterServices services);
  // Cancels a running job and waits for its worker.
  ~ConvertController() override;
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
  // thread (true when added).
  static ConvertAVInfo ProbeFile(const std::string& path);
  bool AddProbedFile(const std::string& path, const ConvertAVInfo& info, bool dropped);
  // Adds a probed file of `batch`, the way the window adds what the user
  // gives it: a file whose absolute path is in the list already is not
  // added again (its row in `listed_row`, for the window to select); a file
  // that is not video or audio is refused with the alert when given alone,
  // else skipped into the batch without one. Counts the file as handled.
  AddOutcome AddToList(const std::string& path, const ConvertAVInfo& info, bool dropped,
                       SourceBatch& batch, int* listed_row = nullptr);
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
  void ClearAllInputVideos();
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
  void ShowMediaProperty();
  // The log file of the first selected job when it exists, else empty.
  std::string SelectedLogFile() const;
  std::shared_ptr<EncodingTask> getSelectEncodingTask() const;
  std::vector<std::shared_ptr<EncodingTask>> tasks() const;
  std::vector<std::shared_ptr<EncodingTask>> selectedTasks() const;

  // --- the queue ---
  void StartConvert();
  void PauseConvert();
  void StopConvert();  // asks for confirmation first
  // Stops the run without asking: the running job is cancelled (also when
  // paused) and no further job starts.
  void CancelRun();
  // Whether no worker thread runs any more.
  bool IsIdle() const;
  void runNextThread() override;
  void setTotalProgress(double seconds) override;
  void addConvertedDuration(double seconds) override;
  bool isRunning() const { return is_running_; }
  void setIsRunning(bool running) override;
  bool isPause() const { return is_pause_; }
  void setIsPause(bool paused) override;
  void setFfMpegThread(const FfmpegThread* finished) override;
  void startProgressAnimation();
  void stopProgressAnimation() override;
  Alerts& alerts() override { return services_.alerts; }
  void workerEnded() override;
  // The first job in list order that is converting, or null.
  std::shared_ptr<EncodingTask> getEncodingTask() const;
  // Blocks until no worker runs any more (for the command-line program and
  // the tests).
  void WaitUntilIdle() const;
  double totalPercent() const;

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
  void OpenHelpURL();

 private:
  // The new row for a probed file, without any check.
  void AddJob(const std::string& path, const ConvertAVInfo& info, bool dropped);
  void RefuseAlone(const std::string& path);
  // A fresh record: the profile's settings for `quality` plus the source's
  // probe values kept from `previous`.
  ConversionOption BuildRecord(const std::string& profile_path, const std::string& quality,
                               const ConversionOption* previous) const;
  // Work for the view: dropped once the controller is gone (a worker's last
  // calls may still be queued then).
  void Post(std::function<void()> work) {
    services_.ui.Post([alive = alive_, work = std::move(work)] {
      if (*alive) work();
    });
  }
  void PostCommandsChanged();
  // The run is over once no worker is left: its summary, for the view (none
  // when it started no job). Called with mutex_ held.
  std::optional<RunSummary> FinishRunLocked();
  void PostRunFinished(const std::optional<RunSummary>& summary);
  std::string TimeLeftTextLocked(double done_seconds) const;

  using Clock = std::chrono::steady_clock;
  const std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);

  ConverterServices services_;
  ProfileMenuModel profile_menu_;       // interface thread
  std::vector<std::string> qualities_;  // interface thread
  std::string quality_;                 // interface thread: the selected quality

  mutable std::mutex mutex_;  // guards the members below
  std::vector<std::shared_ptr<EncodingTask>> tasks_;
  std::vector<EncodingTask*> selection_;
  std::string destination_;
  std::shared_ptr<FfmpegThread> convert_thread_;  // the worker of the job started last
  double total_duration_ = 0;                     // seconds checked at Start
  double converted_duration_ = 0;                 // seconds of jobs finished since Start
  double total_percent_ = 0;
  int live_workers_ = 0;                  // worker threads started and not yet ended
  mutable std::condition_variable idle_;  // live_workers_ reached 0

  std::atomic<bool> is_running_{false};
  std::atomic<bool> is_pause_{false};
  bool stop_requested_ = false;  // guarded by mutex_: Stop since the last Start
  // Guarded by mutex_: the run since the last Start.
  bool run_active_ = false;
  std::vector<std::shared_ptr<EncodingTask>> run_jobs_;  // the jobs it started
  Clock::time_point run_start_{};
  Clock::duration run_paused_{};     // time spent paused, pauses that ended
  Clock::time_point pause_began_{};  // while paused
  bool run_is_paused_ = false;
};

// "1:02:05": hours, minutes and seconds.
std::string ClockTimeText(double seconds);

// `path` made absolute against the working folder (as given when that fails).
std::string AbsolutePath(const std::string& path);

// Display texts of a source file.
std::string DurationText(int64_t seconds);
std::string SizeText(int64_t bytes, bool dropped);
