/*
 * Keeps the list of conversion jobs and runs the checked ones, up to max_jobs_ at a time. Files
 * are probed and become tasks with settings and an output name; StartConvert opens a run and
 * FillSlots hands tasks to StartJob, which launches them. Worker events are posted back to
 * OnJobEvent, and each ended job frees a slot until FinishRun reports the summary. mutex_ guards
 * the list, the selection and the destination, so methods work on the copies that tasks() and
 * selectedTasks() return. A cleared list can be undone until ForgetClear, which changes to the
 * list or its settings call first.
 */
#include "converter_ui/convert_controller.h"

#include <locale.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "converter_ui/command_line.h"
#include "jobs/job_log.h"
#include "jobs/output_names.h"
#include "jobs/preflight.h"
#include "profiles/conversion.h"
#include "profiles/conversion_option.h"
#include "profiles/resource_path.h"
#include "transcoder/local_input.h"
#include "transcoder/probe.h"
#include "transcoder/subtitle_text.h"

namespace {

// printf in the C locale, whatever the process's locale.
std::string CFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string CFormat(const char* format, ...) {
  // The locale object is made once and kept for the life of the process. uselocale switches only
  // the calling thread, so other threads keep their own number format; if newlocale fails, the
  // text is printed in the current locale.
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  const locale_t previous = c_locale ? uselocale(c_locale) : nullptr;
  char buffer[256];
  va_list args;
  va_start(args, format);
  // Text beyond 255 characters is cut, so this suits short numbers and labels, not paths.
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (c_locale) uselocale(previous);
  return buffer;
}

std::string LastComponent(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Extension(const std::string& path) {
  // The folder part is removed first, so a dot in a folder name is not taken for the extension:
  // "/a.b/clip" gives an empty string.
  const std::string name = LastComponent(path);
  const std::size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

}  // namespace

std::string AbsolutePath(const std::string& path) {
  if (path.empty()) return path;
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(path, error);
  // The path is normalized as text only, so the file need not exist and symbolic links are not
  // resolved: "/a/../b" becomes "/b". On an error the path comes back as it was given.
  return error ? path : absolute.lexically_normal().string();
}

std::string DurationText(int64_t d) {
  // The parts are not padded: 3725 seconds gives "1:2:5", where ClockTimeText gives "1:02:05".
  return CFormat("%" PRId64 ":%" PRId64 ":%" PRId64, d / 3600, (d % 3600) / 60, d % 60);
}

std::string SizeText(int64_t bytes) {
  if (bytes < 1000) return CFormat("%" PRId64 " %s", bytes, bytes == 1 ? "byte" : "bytes");
  // Powers of 1000, as file managers show sizes (and as the size limit
  // counts them); the unit steps up where one decimal would round to 1000.
  static const char* const kUnits[] = {"KB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes) / 1000;
  std::size_t unit = 0;
  // 999,949 bytes stays "999.9 KB", while 999,950 would print as "1000.0 KB" and so becomes "1.0
  // MB". The bound on unit keeps the index inside kUnits, so very large sizes stay in TB.
  while (value >= 999.95 && unit + 1 < std::size(kUnits)) {
    value /= 1000;
    ++unit;
  }
  return CFormat("%.1f %s", value, kUnits[unit]);
}

std::string ClockTimeText(double seconds) {
  // Rounded to whole seconds before it is split, so 59.6 gives "0:01:00" and never a 60 in the
  // seconds place. Negative input counts as 0.
  const long long s = std::llround(std::max(0.0, seconds));
  return CFormat("%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
}

std::string RunSummaryText(const RunSummary& summary) {
  // The first two counts appear even when they are 0; the others only when there is something to
  // tell, as in "3 converted, 0 failed, 1 skipped."
  std::string text = CFormat("%d converted, %d failed", summary.converted, summary.failed);
  if (summary.skipped > 0) text += CFormat(", %d skipped", summary.skipped);
  if (summary.stopped > 0) text += CFormat(", %d stopped", summary.stopped);
  if (summary.not_started > 0) text += CFormat(", %d not started", summary.not_started);
  return text + ".";
}

bool IsVideoOrAudio(const ConvertAVInfo& info) {
  // Sound alone is enough, so a song with a still cover picture is accepted; a still picture
  // without sound is not.
  if (info.audio_codec[0] != '\0') return true;
  return info.video_codec[0] != '\0' &&
         info.picture_kind == static_cast<int32_t>(PictureKind::kMoving);
}

bool IsVideoOrAudio(const MediaProbe& probe) {
  if (!probe.audio_codec.empty()) return true;
  return !probe.video_codec.empty() && probe.picture_kind == PictureKind::kMoving;
}

std::string SkippedFilesText(const std::vector<std::string>& skipped) {
  if (skipped.empty()) return {};
  const std::size_t count = skipped.size();
  std::string text =
      std::to_string(count) + (count == 1 ? " file" : " files") + " skipped: not video or audio (";
  // Three skipped files give "3 files skipped: not video or audio (a.txt, b.txt, …)": the count is
  // the full one, the names stop after two.
  constexpr std::size_t kNamed = 2;
  for (std::size_t i = 0; i < count && i < kNamed; ++i)
    text += (i > 0 ? ", " : "") + LastComponent(skipped[i]);
  if (count > kNamed) text += ", \u2026";
  return text + ")";
}

ConvertController::ConvertController(ConverterServices services) : services_(services) {
  launcher_ = services_.launcher;
  // launcher_ is the pointer in use either way; own_launcher_ holds the object only when the
  // services bring none, and must then live as long as launcher_ is used.
  if (!launcher_) {
    own_launcher_ = MakeProcessLauncher();
    launcher_ = own_launcher_.get();
  }
}

ConvertController::~ConvertController() {
  // What the workers still post is dropped from here on.
  *alive_ = false;
  // The clear can no longer be undone, so the logs kept for it are removed now.
  ForgetClear();
  // Every job is told to stop before any is waited for, so they wind down side by side instead of
  // one after another.
  for (const auto& r : running_) r->job->Stop();
  // Each waits for its worker to end.
  running_.clear();
}

// --- start-up ---

bool ConvertController::LoadProfiles(const std::string& profile_folder) {
  if (!profile_menu_.Build(profile_folder)) {
    services_.alerts.RunAlert(*profile_menu_.alert());
    // The qualities are loaded even though the menu failed, so quality_ and the view's list are
    // filled in both cases; only the return value tells the caller of the failure.
    SetArrayQualitys(InitOutputQualities(profile_folder));
    return false;
  }
  if (services_.view) services_.view->showCurrentProfile(profile_menu_.current());
  SetArrayQualitys(InitOutputQualities(profile_folder));
  return true;
}

void ConvertController::InitDefaultDestination() {
  const std::string folder = VideosFolder();
  if (folder.empty()) return;
  // The destination is set before the folder is known to exist. If it cannot be created, the user
  // is told and the path stays chosen.
  SetDestination(folder);
  if (!services_.files.Exists(folder) && !services_.files.CreateFolder(folder)) {
    services_.alerts.RunAlert(
        AlertText{"File system error", "Unable to create directory\n" + folder, {"OK"}});
  }
}

// --- the source list ---

void ConvertController::AddInputVideo() {
  OpenPanelRequest request;
  request.files = true;
  request.folders = false;
  request.multiple = true;
  const std::vector<std::string> files = services_.panels.RunOpenPanel(request);
  if (files.empty()) return;
  // The batch decides how refused files are reported: a single file gets an alert of its own,
  // several are collected and named in one message after the loop.
  SourceBatch batch(static_cast<int>(files.size()), files.size() == 1);
  for (const std::string& file : files) AddToList(file, ProbeFile(file), false, batch);
  const std::string skipped = SkippedFilesText(batch.skipped());
  if (services_.view && !skipped.empty()) services_.view->showSkippedFiles(skipped);
  if (services_.view) services_.view->bringToFront();
}

bool ConvertController::acceptFilenameDrag(const std::string& path) {
  // The dropped flag ends up in the task's levelCell, which makes OnJobEvent write the percentage
  // into its cell title too.
  return AddFile(path, true);
}

bool ConvertController::AddFile(const std::string& path, bool dropped) {
  return AddProbedFile(path, ProbeFile(path), dropped);
}

std::shared_ptr<const MediaProbe> ConvertController::ProbeFile(const std::string& given) {
  // The result is never null. A file that could not be probed leaves the record without codec
  // names, which IsVideoOrAudio refuses.
  auto probe = std::make_shared<MediaProbe>();
  // Absolute, and marked as a local file: a colon in a file name is never
  // read as a protocol.
  const std::string path = "file:" + AbsolutePath(given);
  // A path too long for the probe's record is refused rather than cut, which
  // could name another file.
  if (path.size() < sizeof ConvertAVInfo::file_path) ProbeMediaFile(path.c_str(), probe.get());
  // A subtitle file beside it becomes a track of the output.
  if (std::string file = SidecarSubtitlePath(AbsolutePath(given)); !file.empty()) {
    // A subtitle file for which no charset is found is left out, and the media file is added
    // without it.
    if (std::optional<std::string> charset = SubtitleFileCharset(file)) {
      probe->subtitle_file = std::move(file);
      probe->subtitle_file_charset = std::move(*charset);
    }
  }
  return probe;
}

bool ConvertController::AddProbedFile(const std::string& given,
                                      const std::shared_ptr<const MediaProbe>& probe,
                                      bool dropped) {
  const std::string path = AbsolutePath(given);
  // Unlike AddToList, this does not look for the same source in the list, so a file given twice is
  // listed twice.
  if (!probe || !IsVideoOrAudio(*probe)) {
    RefuseAlone(path);
    return false;
  }
  AddJob(path, probe, dropped);
  return true;
}

void ConvertController::RefuseAlone(const std::string& path) {
  services_.alerts.RunAlert(
      AlertText{"Alert",
                "'" + path + "' isn't valid video or audio file and cannot be added.",
                {"OK", "Cancel"}});
}

AddOutcome ConvertController::AddToList(const std::string& given,
                                        const std::shared_ptr<const MediaProbe>& probe,
                                        bool dropped, SourceBatch& batch, int* listed_row) {
  // Counted before any return, so that the batch also knows of files that are refused or already
  // listed.
  batch.Handled();
  const std::string path = AbsolutePath(given);
  const int row = RowOfSource(path);
  // The caller gets the row of the existing job, or -1 when the source was not listed before the
  // call, also when it is added now.
  if (listed_row) *listed_row = row;
  // Tested before the probe, so a file that is already listed is never reported as skipped.
  if (row >= 0) return AddOutcome::kAlreadyListed;
  if (!probe || !IsVideoOrAudio(*probe)) {
    if (batch.alone()) {
      RefuseAlone(path);
    } else {
      batch.Skip(path);
    }
    return AddOutcome::kSkipped;
  }
  AddJob(path, probe, dropped);
  return AddOutcome::kAdded;
}

int ConvertController::RowOfSource(const std::string& given) const {
  const std::string path = AbsolutePath(given);
  std::lock_guard lock(mutex_);
  for (std::size_t row = 0; row < tasks_.size(); ++row) {
    // Compared as text: AddJob stores the path AbsolutePath gave it, so "./a.avi" and its full
    // path match, but a symbolic link to the same file counts as another source.
    if (tasks_[row]->fullName() == path) return static_cast<int>(row);
  }
  return -1;
}

void ConvertController::AddJob(const std::string& path,
                               const std::shared_ptr<const MediaProbe>& source, bool dropped) {
  // An undo puts the whole old list back, which would drop the job added here; so the clear
  // becomes final first.
  ForgetClear();
  // The probe is dereferenced without a test; both callers have refused a null one.
  const MediaProbe& info = *source;
  // Whole seconds, truncated; 0 when the file cannot tell.
  const int64_t duration = info.duration_us == INT64_MIN ? 0 : info.duration_us / 1000000;
  auto task = std::make_shared<EncodingTask>();
  task->setSourceProbe(source);
  task->setBForConvert(true);
  task->setTotalSize(info.file_size);
  task->setDbDuration(static_cast<double>(duration));
  task->setName(LastComponent(path));
  task->setFullName(path);
  task->setDuration(DurationText(duration));
  task->setSize(SizeText(info.file_size));
  task->setStatus("");
  const ProfileMenuItem& current = profile_menu_.current();
  task->setIniFileName(current.profile_path);
  task->setProfile(current.title);
  task->setProfileImage(current.image);
  task->setQuality(quality_);

  // This record only carries what is known of the source. BuildRecord copies those facts from it
  // and takes the rest from the profile.
  ConversionOption probe{};
  probe.nOriginalBitRate = static_cast<int32_t>(info.video_bit_rate / 1024);
  probe.nSourceWidth = info.width;
  probe.nSourceHeight = info.height;
  probe.fSourceAspect = static_cast<float>(info.display_ratio);
  probe.nSourceChannels = info.channels;
  // Unlike the job's own duration this keeps the fraction: 59,900,000 microseconds is 59.9 here
  // and 59 there.
  probe.fSourceDuration =
      info.duration_us == INT64_MIN ? 0.0f : static_cast<float>(info.duration_us / 1e6);
  probe.nSourceStreams = SourceStreams(!info.video_codec.empty(), !info.audio_codec.empty());
  const ConversionOption record = BuildRecord(current.profile_path, quality_, &probe);
  task->setOutputOption(&record);
  // A name for the list to show, free at this moment. StartJob derives it again, since other files
  // may have taken it by then.
  task->setOutputName(
      OnlyOneFileName(task->name(), destination(), std::string(FieldText(record.TargetType))));
  task->setLevelCell(dropped);
  {
    // Held for the insertion alone: destination() above and a view that asks for tasks() in
    // reloadList take the same lock.
    std::lock_guard lock(mutex_);
    tasks_.push_back(task);
  }
  if (services_.view) services_.view->reloadList();
}

std::string ConvertController::OnlyOneFileName(const std::string& file_name,
                                               const std::string& folder, const std::string& target,
                                               const std::set<std::string>* taken) const {
  // The names in taken need not be on disk yet; they are those that other jobs are going to write.
  const auto exists = [&](const std::string& path) {
    return (taken && taken->count(path)) || services_.files.Exists(path);
  };
  const std::size_t dot = file_name.rfind('.');
  // Only the last extension goes: "a.b.avi" keeps "a.b", and the leading dots are dealt with
  // below.
  std::string base = dot == std::string::npos ? file_name : file_name.substr(0, dot);
  // A hidden source (".clip", ".clip.avi") gives a visible output: without
  // its leading dots, and the whole name when nothing else is left.
  base.erase(0, base.find_first_not_of('.'));
  if (base.empty())
    base = file_name.substr(std::min(file_name.size(), file_name.find_first_not_of('.')));
  // Reached when the name is empty or made of dots alone, such as "...".
  if (base.empty()) base = "output";
  // Every name stays within the file system's limit: the base is cut to
  // leave room for the extension and the number.
  const std::string ext = "." + target;
  if (IsImageSequenceType(target)) {
    // A sequence names its pictures with a frame number (room for ten
    // digits), and writes none over a picture that is there: "clip1.jpg",
    // ... then "clip-1-1.jpg", ...
    for (int n = 0;; ++n) {
      // The number stands between dashes because the frame number follows it directly; without
      // them picture 1 of the second sequence and picture 11 of the first would share a name.
      const std::string number = n == 0 ? std::string() : "-" + std::to_string(n) + "-";
      // With ".jpg" the base leaves 14 characters free for a first try and 17 once "-1-" is added,
      // so the cut is made anew for each number.
      const std::string pattern =
          ImagePattern(folder, BaseThatFits(base, 10 + number.size() + ext.size()) + number, ext);
      if (!(taken && taken->count(pattern)) && !PicturesExist(pattern)) return pattern;
    }
  }
  const std::string candidate = folder + "/" + BaseThatFits(base, ext.size()) + ext;
  if (!exists(candidate)) return candidate;
  // "clip.mp4" is followed by "clip1.mp4", "clip2.mp4" and so on. The loop ends only on a free
  // name, and a longer number shortens the base again.
  for (int n = 1;; ++n) {
    const std::string number = std::to_string(n);
    const std::string numbered =
        folder + "/" + BaseThatFits(base, number.size() + ext.size()) + number + ext;
    if (!exists(numbered)) return numbered;
  }
}

void ConvertController::DeleteInputVideos() {
  ForgetClear();
  std::vector<std::shared_ptr<EncodingTask>> removed;
  {
    std::lock_guard lock(mutex_);
    std::erase_if(tasks_, [&](const std::shared_ptr<EncodingTask>& t) {
      const bool selected =
          std::find(selection_.begin(), selection_.end(), t.get()) != selection_.end();
      // A job that converts stays until it has ended.
      if (!selected || t->isRunning()) return false;
      removed.push_back(t);
      return true;
    });
    // The selection holds bare pointers, so it is emptied together with the erase; a job kept
    // because it runs loses its selection as well.
    selection_.clear();
  }
  // Called after the lock is released, because ListShrank reads tasks(), which takes it again.
  ListShrank(removed);
}

void ConvertController::RemoveLogs(const std::vector<std::shared_ptr<EncodingTask>>& removed) {
  // A log folder of "-" means that no logs are kept, and an empty one means the default folder;
  // OpenJobLog reads the setting the same way.
  const std::string folder = services_.log_folder.empty() ? JobLogFolder() : services_.log_folder;
  for (const auto& t : removed) {
    if (!t->logfile().empty() && folder != "-") RemoveJobLog(t->logfile(), folder);
  }
}

void ConvertController::ListShrank(const std::vector<std::shared_ptr<EncodingTask>>& removed,
                                   bool keep_logs) {
  // Their logs go with them (a clear's once it can no longer be undone).
  if (!keep_logs) RemoveLogs(removed);
  if (services_.view) {
    // An empty list has nothing converted.
    if (tasks().empty() && !run_active_) {
      total_percent_ = 0;
      services_.view->setProgress(0);
      services_.view->setTotalPercentText("0.00%");
    }
    services_.view->reloadList();
  }
}

void ConvertController::RestoreTasks(const std::vector<std::shared_ptr<EncodingTask>>& restored) {
  ForgetClear();
  const std::string folder = destination();
  for (const auto& task : restored) {
    if (task->isCompleted()) continue;  // its output is where it was written
    // Files may have appeared and the destination may have changed while the jobs were out of the
    // list, so unfinished ones get a fresh name with their old extension.
    task->setOutputName(OnlyOneFileName(task->name(), folder, Extension(task->outputName())));
  }
  {
    std::lock_guard lock(mutex_);
    tasks_.insert(tasks_.end(), restored.begin(), restored.end());
  }
  if (services_.view) services_.view->reloadList();
}

void ConvertController::ClearAllInputVideos() {
  // Makes an earlier clear final, so only the last one can be undone.
  ForgetClear();
  std::vector<std::shared_ptr<EncodingTask>> removed;
  {
    std::lock_guard lock(mutex_);
    // The whole list is copied, running jobs included, because an undo has to restore the order as
    // well as the removed jobs.
    before_clear_ = tasks_;
    std::erase_if(tasks_, [&](const std::shared_ptr<EncodingTask>& t) {
      if (t->isRunning()) return false;
      removed.push_back(t);
      return true;
    });
    selection_.clear();
  }
  cleared_ = removed;
  // When every job was running nothing was removed, so there is nothing to undo and the copy is
  // dropped.
  if (cleared_.empty()) before_clear_.clear();
  // The logs are kept for now, as an undo brings the jobs back with them; ForgetClear removes them
  // later.
  ListShrank(removed, true);
}

bool ConvertController::CanUndoClear() const {
  // No undo during a run, which goes through the list to find its next job.
  return !cleared_.empty() && !is_running_;
}

bool ConvertController::UndoClear() {
  if (!CanUndoClear()) return false;
  {
    std::lock_guard lock(mutex_);
    // Nothing changed the list since: what is left of it is in the old list,
    // in the old order.
    tasks_ = std::move(before_clear_);
  }
  before_clear_.clear();
  // Emptied here and not through ForgetClear, which would delete the logs of the jobs that have
  // just come back.
  cleared_.clear();
  if (services_.view) services_.view->reloadList();
  return true;
}

void ConvertController::ForgetClear() {
  // With no clear pending this does nothing, so any method may call it before it changes the list
  // or its settings.
  if (cleared_.empty()) return;
  RemoveLogs(cleared_);
  cleared_.clear();
  before_clear_.clear();
}

void ConvertController::SelectAll() {
  std::lock_guard lock(mutex_);
  selection_.clear();
  for (const auto& t : tasks_) selection_.push_back(t.get());
}

void ConvertController::SelectNone() {
  std::lock_guard lock(mutex_);
  selection_.clear();
}

void ConvertController::SetSelection(const std::vector<int>& rows) {
  std::lock_guard lock(mutex_);
  selection_.clear();
  // Rows outside the list are ignored. The given order is kept and matters: getSelectEncodingTask
  // takes the first selected job and tableViewSelectAction the last.
  for (int row : rows) {
    if (row >= 0 && row < static_cast<int>(tasks_.size())) selection_.push_back(tasks_[row].get());
  }
}

void ConvertController::CheckAll() {
  // During a run this has an effect at once on what comes next: FillSlots reads the marks anew
  // each time and takes up jobs checked in the meantime.
  for (const auto& t : tasks()) t->setBForConvert(true);
}

void ConvertController::UnCheckAll() {
  // Jobs already converting go on; those not yet taken up by a run are passed over by FillSlots.
  for (const auto& t : tasks()) t->setBForConvert(false);
}

void ConvertController::CheckSelected() {
  for (const auto& t : selectedTasks()) t->setBForConvert(true);
}

void ConvertController::UncheckSelected() {
  for (const auto& t : selectedTasks()) t->setBForConvert(false);
}

void ConvertController::PlaySourceFile() {
  const auto task = getSelectEncodingTask();
  if (!task || !services_.player) return;
  services_.player->ShowOrderFront();
  services_.player->StartPlay(task->fullName());
}

void ConvertController::PlayDestinationFile() {
  const auto task = getSelectEncodingTask();
  if (!task || !services_.player) return;
  services_.player->StartPlay(task->outputName());
  services_.player->ShowOrderFront();
}

void ConvertController::ShowMediaProperty() {
  const auto task = getSelectEncodingTask();
  if (!task) return;
  std::shared_ptr<const MediaProbe> probe = task->sourceProbe();
  // A job without a probe is read now and the result is kept with it, so the next call need not
  // read the file again.
  if (!probe) {
    probe = ProbeFile(task->fullName());
    task->setSourceProbe(probe);
  }
  if (services_.view) services_.view->showProperties(FormatProperties(FromMediaProbe(*probe)));
}

std::string ConvertController::SelectedLogFile() const {
  const auto task = getSelectEncodingTask();
  if (!task) return {};
  const std::string log = task->logfile();
  bool is_folder = false;
  // The log's path can outlive the file, so the path is returned only while a plain file is there;
  // in every other case the result is empty.
  if (log.empty() || !services_.files.Exists(log, &is_folder) || is_folder) return {};
  return log;
}

std::shared_ptr<EncodingTask> ConvertController::getSelectEncodingTask() const {
  const auto selected = selectedTasks();
  return selected.empty() ? nullptr : selected.front();
}

std::vector<std::shared_ptr<EncodingTask>> ConvertController::tasks() const {
  std::lock_guard lock(mutex_);
  // The copy shares ownership, so a caller can go through it without the lock even if a job leaves
  // the list meanwhile.
  return tasks_;
}

std::vector<std::shared_ptr<EncodingTask>> ConvertController::selectedTasks() const {
  std::lock_guard lock(mutex_);
  std::vector<std::shared_ptr<EncodingTask>> selected;
  // Selected pointers are only compared with the listed jobs, never followed, so one that is no
  // longer in the list drops out. The result is in selection order, not list order.
  for (EncodingTask* s : selection_) {
    for (const auto& t : tasks_) {
      if (t.get() == s) selected.push_back(t);
    }
  }
  return selected;
}

// --- the queue ---

namespace {

// A reported time that is no time: the engine reports a huge one before any
// output stream has a timestamp.
constexpr double kNoTimeYet = 1e9;

// The job's log: the command line, the engine's messages and the result.
// Written by one thread at a time: the interface thread before the job
// starts and after it ended, the launcher's thread while it runs.
std::shared_ptr<JobLog> OpenJobLog(const std::string& folder, EncodingTask& task) {
  // A null result means the job runs without a log, which StartJob accepts.
  if (folder == "-") return nullptr;
  const std::string dir = folder.empty() ? JobLogFolder() : folder;
  if (dir.empty()) return nullptr;
  // A new run of the job starts a new log.
  if (!task.logfile().empty()) RemoveJobLog(task.logfile(), dir);
  const std::string path = NewJobLogPath(task.name(), dir);
  if (path.empty()) return nullptr;
  auto log = std::make_shared<JobLog>();
  if (!log->Open(path)) return nullptr;
  // Recorded only once the file is open, so a job never points to a new log that could not be
  // made.
  task.setLogfile(path);
  return log;
}

std::string OutcomeLine(const JobOutcome& outcome) {
  switch (outcome.result) {
    case JobResult::kCompleted:
      return "Completed: " + outcome.output;
    case JobResult::kCancelled:
      return "Cancelled by the user.";
    case JobResult::kFailed:
      // Leaves the switch so that the function has a return after it, whatever the value of
      // result.
      break;
  }
  return "Error: " + outcome.reason;
}

}  // namespace

ConvertController::StartOutcome ConvertController::StartConvert() {
  // During a pause the start command means resume; the totals and the list of jobs taken up are
  // left as they are.
  if (is_running_ && is_pause_) {
    SetPaused(false);  // resume
    return StartOutcome::kResumed;
  }
  if (is_running_) return StartOutcome::kBusy;
  // A stopped job whose worker has not ended yet: its run is not over.
  if (!running_.empty()) return StartOutcome::kBusy;
  ForgetClear();
  bool checked = false;
  // Remembered now, because a job that fails to start is unchecked by StartJob before the result
  // is returned.
  for (const auto& t : tasks()) checked = checked || t->bForConvert();

  stop_requested_ = false;
  total_duration_ = 0;
  converted_duration_ = 0;
  total_percent_ = 0;
  run_jobs_.clear();
  counted_.clear();
  run_start_ = Clock::now();
  run_paused_ = Clock::duration::zero();
  for (const auto& t : tasks()) {
    if (!t->bForConvert()) continue;
    // The total is measured in seconds of source length, so a long job moves the progress more
    // than a short one. counted_ remembers whose length is already in it.
    total_duration_ += t->dbDuration();
    counted_.insert(t.get());
  }
  // Two flags, since a stop takes effect in steps: is_running_ falls as soon as the run is
  // cancelled, run_active_ only in FinishRun, once the last worker has ended. Both are set before
  // FillSlots, which may finish the run at once.
  run_active_ = true;
  is_running_ = true;
  is_pause_ = false;
  if (services_.view) {
    services_.view->startProgressAnimation();
    services_.view->setProgress(0);
    services_.view->setTotalPercentText("0.00%");
    services_.view->setTimeLeftText("");
  }
  FillSlots();
  CommandsChanged();
  return checked ? StartOutcome::kStarted : StartOutcome::kNothingChecked;
}

void ConvertController::FillSlots() {
  while (!stop_requested_ && static_cast<int>(running_.size()) < max_jobs_) {
    // The next checked job in list order that this run has not taken up.
    std::shared_ptr<EncodingTask> next;
    // Searched from the top each time, so jobs added, checked or unchecked during the run are
    // seen. With two slots and three checked jobs, the third starts when one of the first two
    // ends.
    for (const auto& t : tasks()) {
      if (t->bForConvert() && std::find(run_jobs_.begin(), run_jobs_.end(), t) == run_jobs_.end()) {
        next = t;
        break;
      }
    }
    if (!next) break;
    // Noted before the start is tried: a job that is skipped or fails to start is then not picked
    // again, and the loop moves on to the next one.
    run_jobs_.push_back(next);
    StartJob(next);
  }
  // Reached with no worker left when nothing could be started, or when the last job of a stopped
  // run has ended.
  if (running_.empty()) FinishRun();
}

bool ConvertController::StartJob(const std::shared_ptr<EncodingTask>& task) {
  // Checked during the run: it joins the total.
  if (counted_.insert(task.get()).second) total_duration_ += task->dbDuration();
  // Name, checks and arguments all follow this one copy of the settings.
  const ConversionOption option = task->OptionSnapshot();
  if (const Preflight problem = PreflightJob(option); problem.problem != JobProblem::kNone) {
    // A skipped job stays checked, unlike a failed one, so the next run tries it again. Its length
    // leaves the total, since it will never add to the work done.
    task->setState(JobState::kSkipped, problem.reason);
    total_duration_ -= task->dbDuration();
    if (services_.view) services_.view->reloadList();
    return false;
  }

  // The name is derived again now: earlier jobs may have written files
  // since, and the jobs running now will write theirs. It is derived from
  // the source's name (with the output's extension), so that a name
  // numbered once is not numbered again ("clip1" becoming "clip11"), and an
  // image sequence keeps one frame-number placeholder.
  std::set<std::string> taken;
  // A running job writes under a temporary name, so its final name is not on disk yet and has to
  // be listed here.
  for (const auto& r : running_) taken.insert(r->task->outputName());
  const std::string output =
      OnlyOneFileName(task->name(), destination(), Extension(task->outputName()), &taken);
  task->setOutputName(output);

  JobSpec job_spec;
  job_spec.source = task->fullName();
  job_spec.source_name = task->name();
  job_spec.output = output;
  job_spec.duration = task->dbDuration();
  job_spec.keep_source_time = keep_source_time_;
  job_spec.passes = Conversion::TwoPasses(option) ? 2 : 1;
  // Taken exclusively: another job or program writing the same name into
  // the same folder writes to a temporary file of its own.
  try {
    job_spec.temporary = ClaimTemporaryOutput(output);
  } catch (const std::exception& e) {
    task->setState(JobState::kFailed, e.what());
    task->setBForConvert(false);
    total_duration_ -= task->dbDuration();
    if (services_.view) services_.view->reloadList();
    return false;
  }
  Conversion::SubtitleFile subtitles;
  if (const auto probe = task->sourceProbe(); probe && !probe->subtitle_file.empty())
    subtitles = {LocalFileUrl(probe->subtitle_file), probe->subtitle_file_charset};
  job_spec.arguments = Conversion::MakeArguments(option, LocalFileUrl(job_spec.source),
                                                 LocalFileUrl(job_spec.temporary), subtitles);
  // The job made the temporary file (empty) itself, and writes over it.
  if (job_spec.temporary != output && !job_spec.arguments.empty())
    job_spec.arguments.insert(job_spec.arguments.begin() + 1, "-y");

  const std::shared_ptr<JobLog> log = OpenJobLog(services_.log_folder, *task);
  if (log) {
    log->AppendLine("Source: " + job_spec.source);
    log->AppendLine("Output: " + job_spec.output);
    log->AppendLine("Command: " + CommandLineText(job_spec.arguments));
  }

  auto running = std::make_unique<Running>();
  running->id = next_job_id_++;
  running->task = task;
  running->started = Clock::now();
  task->setProgression(0);
  task->setSpeed(0);
  task->setSecondsLeft(0);
  task->setState(JobState::kConverting);
  // The callback carries the id and not a pointer, because the Running entry can be gone by the
  // time a posted event is handled.
  const uint64_t id = running->id;
  // The callback holds its own share of the log, so the log stays open for late messages whatever
  // happens to the job's entry.
  running->job = launcher_->Launch(job_spec, [this, id, log](const JobEvent& event) {
    // On the launcher's thread: the messages go to the log, the rest to the
    // queue on the interface thread.
    if (event.kind == JobEvent::Kind::kLog) {
      if (log) log->Append(event.text);
      // The engine says which streams it copied as they were.
      if (event.text.find(" copied: it already fits") != std::string::npos)
        Post([this, id, event] { OnJobEvent(id, event); });
      return;
    }
    // The result is written and the log closed before the end is posted, so the interface thread
    // finds a finished file.
    if (event.kind == JobEvent::Kind::kEnded && log) {
      log->AppendLine(OutcomeLine(event.outcome));
      log->Close();
    }
    Post([this, id, event] { OnJobEvent(id, event); });
  });
  // A paused run holds its new jobs too.
  if (is_pause_) running->job->Pause(true);
  // OnJobEvent finds the job only from here on; an event handled earlier would be dropped.
  running_.push_back(std::move(running));
  if (services_.view) services_.view->reloadList();
  return true;
}

void ConvertController::OnJobEvent(uint64_t id, const JobEvent& event) {
  const auto it =
      std::find_if(running_.begin(), running_.end(), [id](const auto& r) { return r->id == id; });
  // Events of a job that has already been taken out of running_ are ignored.
  if (it == running_.end()) return;
  Running& r = **it;
  EncodingTask& task = *r.task;
  switch (event.kind) {
    case JobEvent::Kind::kProgress: {
      // Before the output has a timestamp the engine reports no real time:
      // such a report says nothing of the job's progress.
      if (event.seconds >= kNoTimeYet) return;
      const double duration = task.dbDuration();
      // Kept within the source's length, so a report that runs a little past the end never shows
      // more than 100%. With a length of 0 it is always 0, which also leaves the speed unset.
      const double t = std::clamp(event.seconds, 0.0, duration);
      r.seconds = t;
      // A job of no known length shows no percentage until it is done.
      const int percent = duration > 0 ? static_cast<int>(t * 100.0 / duration) : 0;
      task.setProgression(percent);
      // The speed over the work so far, pauses left out; the first half
      // second says too little to tell.
      const double working =
          std::chrono::duration<double>(Clock::now() - r.started - r.paused_for).count();
      if (working >= 0.5 && t > 0) {
        // 60 seconds converted in 20 seconds of work is a speed of 3; with a source of 120
        // seconds, the other 60 then take 20 more.
        const double speed = t / working;
        task.setSpeed(speed);
        task.setSecondsLeft(duration > t ? (duration - t) / speed : 0);
      }
      if (task.levelCell()) task.setLevelCellTitle(std::to_string(percent) + "%");
      UpdateTotal();
      return;
    }
    case JobEvent::Kind::kPaused:
      // Only a change of state counts. A repeated report of the same state would otherwise restart
      // the pause clock or add the pause twice.
      if (event.paused && !r.paused) {
        r.pause_began = Clock::now();
        task.setState(JobState::kPaused);
      } else if (!event.paused && r.paused) {
        r.paused_for += Clock::now() - r.pause_began;
        task.setState(JobState::kConverting);
      }
      r.paused = event.paused;
      if (services_.view) services_.view->reloadList();
      return;
    case JobEvent::Kind::kLog:
      // The callback in StartJob passes on only the log lines that tell of a copied stream, so
      // each one counts here. JobEnded turns the count into the "copied" remark.
      r.copied_streams += 1;
      return;
    case JobEvent::Kind::kEnded: {
      // The entry is moved out before the erase, so r and task remain valid for JobEnded; after
      // the reset below neither may be used.
      std::unique_ptr<Running> ended = std::move(*it);
      running_.erase(it);
      JobEnded(*ended, event.outcome);
      // Waits for the launcher's thread, which has made its last call.
      ended.reset();
      // The job's share has moved from its running entry to converted_duration_, if it completed,
      // so the sum is correct before the next job starts.
      UpdateTotal();
      // Must follow the erase, which is what frees the slot. With nothing left to start, this ends
      // the run.
      FillSlots();
      if (services_.view) services_.view->reloadList();
      CommandsChanged();
      return;
    }
  }
}

void ConvertController::JobEnded(Running& r, const JobOutcome& outcome) {
  EncodingTask& task = *r.task;
  task.setSpeed(0);
  task.setSecondsLeft(0);
  switch (outcome.result) {
    case JobResult::kCompleted:
      // The worker may report another path than the planned one; the task then follows the
      // reported one.
      if (!outcome.output.empty()) task.setOutputName(outcome.output);
      task.setProgression(100);
      if (task.levelCell()) task.setLevelCellTitle("100%");
      task.setState(JobState::kCompleted, r.copied_streams > 0 ? "copied" : "");
      // Unchecked, so that the next Start does not convert it again.
      task.setBForConvert(false);
      // The whole length is added, even if the last progress report stopped short of it.
      converted_duration_ += task.dbDuration();
      break;
    case JobResult::kCancelled:
      // Still checked: the next Start converts it again.
      task.setState(JobState::kCancelled);
      break;
    case JobResult::kFailed:
      task.setState(JobState::kFailed, outcome.reason);
      // Not taken again unless the user checks it again; its length leaves
      // the total.
      task.setBForConvert(false);
      // With jobs of 60 and 40 seconds of which the second fails, the total becomes 60, so the
      // finished first job brings the progress to 100%.
      total_duration_ -= task.dbDuration();
      break;
  }
}

void ConvertController::PauseConvert() {
  if (!is_running_) return;
  // Works as a toggle: a second call resumes.
  SetPaused(!is_pause_);
}

void ConvertController::SetPaused(bool paused) {
  // Without this test a repeated pause would restart pause_began_ and lose the time paused so far.
  if (paused == is_pause_) return;
  is_pause_ = paused;
  // The run's pace leaves its pauses out.
  if (paused) {
    pause_began_ = Clock::now();
  } else {
    run_paused_ += Clock::now() - pause_began_;
  }
  // The tasks' own state changes later, when each worker reports its pause to OnJobEvent.
  for (const auto& r : running_) r->job->Pause(paused);
  if (services_.view) services_.view->setTimeLeftText("");
  CommandsChanged();
}

void ConvertController::StopConvert() {
  const int answer = services_.alerts.RunAlert(
      AlertText{"Warning", "Are you sure to stop converting?", {"OK", "Cancel"}});
  // 0 is the first button, OK; any other answer lets the run go on.
  if (answer != 0) return;
  CancelRun();
}

bool ConvertController::IsIdle() const {
  // Asks for workers, not for is_running_: after a stop this stays false until the last worker has
  // ended.
  return running_.empty();
}

void ConvertController::SetMaxJobs(int jobs) {
  // At least one job must fit, or a run could never proceed. A lower limit stops nothing; jobs
  // already running finish, and FillSlots starts none until the number has fallen below it.
  max_jobs_ = std::max(1, jobs);
  // More room takes further jobs of a run at once.
  if (is_running_ && !stop_requested_) FillSlots();
}

void ConvertController::CancelRun() {
  if (!run_active_) return;
  // Set before the workers are stopped, so that their end events make FillSlots start no further
  // job.
  stop_requested_ = true;
  is_running_ = false;
  // The stop also ends a paused job: it wakes the pause wait.
  for (const auto& r : running_) r->job->Stop();
  // With workers still ending, the last of their end events finishes the run through FillSlots.
  if (running_.empty()) FinishRun();
  CommandsChanged();
}

void ConvertController::UpdateTotal() {
  // With 60 seconds completed and 30 of another job's 120 done, 90 of 180 gives 50%.
  double done = converted_duration_;
  for (const auto& r : running_) done += r->seconds;
  const double total = std::max(0.0, total_duration_);
  done = std::min(done, total);
  // Nothing to measure against when the run's jobs have no length.
  const double percent = total > 0 ? done * 100.0 / total : 0;
  total_percent_ = percent;
  if (!services_.view) return;
  services_.view->setProgress(percent);
  services_.view->setTotalPercentText(CFormat("%0.2f%%", percent));
  services_.view->setTimeLeftText(TimeLeftText(done));
  services_.view->reloadList();
}

std::string ConvertController::TimeLeftText(double done) const {
  if (!run_active_ || is_pause_ || total_duration_ <= 0 || done <= 0) return {};
  // The pace of the run so far, pauses left out; the first seconds say
  // too little.
  const double working =
      std::chrono::duration<double>(Clock::now() - run_start_ - run_paused_).count();
  if (working < 1.0) return {};
  // With 100 of 300 seconds done after 50 seconds of work, 200 * 50 / 100 gives "0:01:40 left".
  // Jobs running side by side are covered, as the pace is that of the whole run.
  return ClockTimeText((total_duration_ - done) * working / done) + " left";
}

void ConvertController::FinishRun() {
  // Several paths lead here, so only the first call of a run reports; later ones return at once.
  if (!run_active_) return;
  run_active_ = false;
  is_running_ = false;
  is_pause_ = false;
  RunSummary summary;
  summary.destination = destination();
  for (const auto& job : run_jobs_) {
    switch (job->state()) {
      case JobState::kCompleted:
        ++summary.converted;
        break;
      case JobState::kCancelled:
        ++summary.stopped;
        break;
      case JobState::kSkipped:
        ++summary.skipped;
        break;
      // Any state other than the three above counts as a failure.
      default:
        ++summary.failed;
        break;
    }
  }
  // Only a stop can leave checked jobs behind, for otherwise FillSlots goes on until none is left.
  // Those it never took up are counted as not started.
  if (stop_requested_) {
    for (const auto& t : tasks()) {
      if (t->bForConvert() && std::find(run_jobs_.begin(), run_jobs_.end(), t) == run_jobs_.end())
        ++summary.not_started;
    }
  }
  // Read before run_jobs_ is cleared. A run that took up no job ends without a summary.
  const bool any = !run_jobs_.empty();
  run_jobs_.clear();
  counted_.clear();
  if (!services_.view) return;
  services_.view->stopProgressAnimation();
  services_.view->setTimeLeftText("");
  if (any) services_.view->runFinished(summary);
  CommandsChanged();
}

void ConvertController::CommandsChanged() {
  if (services_.view) services_.view->commandsChanged();
}

std::shared_ptr<EncodingTask> ConvertController::getEncodingTask() const {
  for (const auto& t : tasks()) {
    // With several jobs running, the first in list order is returned; null when none is.
    if (t->isRunning()) return t;
  }
  return nullptr;
}

// --- command enabling ---

bool ConvertController::validateToolbarItem(int tag) const {
  // False from the moment a run is cancelled, even while its workers are still ending;
  // StartConvert answers kBusy in that time.
  const bool running = is_running_;
  const bool paused = is_pause_;
  const bool not_empty = !tasks().empty();
  const bool selected = !selectedTasks().empty();
  switch (tag) {
    case 1:
    case 6:
    case 7:
      return !running;
    case 2:
    case 8:
      return !running && selected;
    case 3:
      // Stays enabled during a pause, since StartConvert then resumes the run.
      return not_empty && (!running || paused);
    case 4:
      return running;
    case 5:
      return running;
    default:
      return true;
  }
}

bool ConvertController::validateMenuItem(int tag) const {
  const bool running = is_running_;
  const bool paused = is_pause_;
  const bool not_empty = !tasks().empty();
  const bool selected = !selectedTasks().empty();
  switch (tag) {
    case 100:
    case 104:
    case 105:
    case 201:
    case 207:
    case 209:
    case 212:
      return !running && selected;
    case 208: {
      // Play Output: only once there is an output to play.
      if (running || !selected) return false;
      // The pointer is not null here, because the empty selection has been ruled out just above.
      const std::string output = getSelectEncodingTask()->outputName();
      bool is_folder = false;
      // The output name of an image sequence is a pattern and not a file, so there is nothing to
      // play under it.
      return !IsImagePattern(output) && services_.files.Exists(output, &is_folder) && !is_folder;
    }
    case 101:
    case 102:
    case 103:
    case 106:
    case 107:
    case 202:
      return !running && not_empty;
    case 200:
    case 213:
      return !running;
    case 203:
      return not_empty && (!running || paused);
    case 204:
      return running;
    case 205:
      return running;
    case 206:
      return selected;
    default:
      return true;
  }
}

// --- profile and quality ---

ConversionOption ConvertController::BuildRecord(const std::string& profile_path,
                                                const std::string& quality,
                                                const ConversionOption* previous) const {
  ConversionOption record{};
  // Only the facts about the source survive from the previous record. They are copied first, so
  // ReadProfile gets the record with them already in it; previous may be null.
  if (previous) CopySourceFacts(*previous, &record);
  ReadProfile(quality.c_str(), &record, profile_path.c_str());
  return record;
}

void ConvertController::SelectOutputProfile(const ProfileMenuItem& entry) {
  const std::vector<std::string> qualities = profile_menu_.SelectOutputProfile(entry);
  if (services_.view) services_.view->showCurrentProfile(profile_menu_.current());
  // Has to come before the update below, which gives the selected jobs the quality_ set here, the
  // first of the new list.
  SetArrayQualitys(qualities);
  updateSelectItemProfile();
}

void ConvertController::SetArrayQualitys(const std::vector<std::string>& qualities) {
  qualities_ = qualities;
  // The first entry becomes the current quality, so a caller that wants another one must set it
  // after this call.
  quality_ = qualities_.empty() ? std::string() : qualities_.front();
  if (services_.view) services_.view->setQualities(qualities_);
}

void ConvertController::updateSelectItemProfile() {
  ForgetClear();
  const ProfileMenuItem& current = profile_menu_.current();
  const std::string folder = destination();
  for (const auto& task : selectedTasks()) {
    task->setIniFileName(current.profile_path);
    task->setProfile(current.title);
    task->setProfileImage(current.image);
    task->setQuality(quality_);
    // The old record supplies the source's facts; everything else comes from the newly chosen
    // profile.
    const ConversionOption record =
        BuildRecord(current.profile_path, quality_, task->outputOption());
    task->setOutputOption(&record);
    task->setOutputName(
        OnlyOneFileName(task->name(), folder, std::string(FieldText(record.TargetType))));
  }
  if (services_.view) services_.view->reloadList();
}

void ConvertController::updateSelectItemQuality(const std::string& quality) {
  ForgetClear();
  // Also kept as the current quality, which jobs added later receive.
  quality_ = quality;
  const std::string folder = destination();
  for (const auto& task : selectedTasks()) {
    task->setQuality(quality);
    // Each job keeps its own profile here, so a mixed selection changes its quality without being
    // moved to one common profile.
    const ConversionOption record = BuildRecord(task->iniFileName(), quality, task->outputOption());
    task->setOutputOption(&record);
    task->setOutputName(
        OnlyOneFileName(task->name(), folder, std::string(FieldText(record.TargetType))));
  }
  if (services_.view) services_.view->reloadList();
}

void ConvertController::tableViewSelectAction() {
  const auto selected = selectedTasks();
  if (selected.empty()) return;
  // The last job of the selection decides what the profile and quality controls show. No job's
  // settings are changed here.
  const auto& task = selected.back();
  ProfileMenuItem entry;
  entry.kind = ProfileMenuItem::Kind::kEntry;
  entry.title = task->profile();
  entry.image = task->profileImage();
  entry.profile_path = task->iniFileName();
  SetArrayQualitys(profile_menu_.SelectOutputProfile(entry));
  if (services_.view) services_.view->showCurrentProfile(profile_menu_.current());
  // Must follow SetArrayQualitys, which has reset quality_ to the first entry of the list.
  quality_ = task->quality();
  if (services_.view) services_.view->selectQuality(quality_);
}

void ConvertController::ApplyProfileToAllItems() {
  ForgetClear();
  const auto source = getSelectEncodingTask();
  if (!source) return;
  // Copied before the loop, because the loop also reaches the source job and replaces its record.
  const ConversionOption settings =
      source->outputOption() ? *source->outputOption() : ConversionOption{};
  const std::string folder = destination();
  for (const auto& task : tasks()) {
    task->setProfile(source->profile());
    task->setQuality(source->quality());
    task->setLogfile(source->logfile());
    task->setIniFileName(source->iniFileName());
    task->setProfileImage(source->profileImage());
    // The settings are the first selected job's; the values that describe
    // each job's own source stay its own.
    ConversionOption record = settings;
    if (const ConversionOption* own = task->outputOption()) CopySourceFacts(*own, &record);
    task->setOutputOption(&record);
    // The output name follows the new format.
    task->setOutputName(
        OnlyOneFileName(task->name(), folder, std::string(FieldText(record.TargetType))));
  }
  if (services_.view) services_.view->reloadList();
}

// --- destination ---

void ConvertController::SelectDestination() {
  OpenPanelRequest request;
  request.files = false;
  request.folders = true;
  request.multiple = false;
  request.can_create_folders = true;
  request.start_folder = destination();
  const std::vector<std::string> chosen = services_.panels.RunOpenPanel(request);
  // A cancelled panel leaves the destination as it was.
  if (chosen.empty()) return;
  SetDestination(chosen.front());
}

void ConvertController::SetDestination(const std::string& folder) {
  // The cleared jobs still carry names in the old folder, so they are not brought back after a
  // change of destination.
  ForgetClear();
  {
    std::lock_guard lock(mutex_);
    destination_ = folder;
  }
  if (services_.view) services_.view->setDestinationText(folder);
  for (const auto& task : tasks()) {
    // Derived from the source's name, so a number added for the old folder is not carried over;
    // only the extension is taken from the present output name.
    task->setOutputName(
        OnlyOneFileName(LastComponent(task->fullName()), folder, Extension(task->outputName())));
  }
  if (services_.view) services_.view->reloadList();
}

std::string ConvertController::destination() const {
  std::lock_guard lock(mutex_);
  return destination_;
}

void ConvertController::OpenDestination() {
  if (services_.workspace) services_.workspace->OpenPath(destination());
}

std::string HelpPagePath() {
  // No separator is added, so this relies on ResourceFolder ending in a slash.
  return ResourceFolder() + "help/index.html";
}
