#include "converter_ui/convert_controller.h"

#include <locale.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "profiles/conversion_option.h"
#include "transcoder/probe.h"

namespace {

// printf in the C locale, whatever the process's locale.
std::string CFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string CFormat(const char* format, ...) {
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  const locale_t previous = c_locale ? uselocale(c_locale) : nullptr;
  char buffer[256];
  va_list args;
  va_start(args, format);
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
  const std::string name = LastComponent(path);
  const std::size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

}  // namespace

std::string AbsolutePath(const std::string& path) {
  if (path.empty()) return path;
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(path, error);
  return error ? path : absolute.lexically_normal().string();
}

std::string DurationText(int64_t d) {
  return CFormat("%" PRId64 ":%" PRId64 ":%" PRId64, d / 3600, (d % 3600) / 60, d % 60);
}

std::string SizeText(int64_t s, bool dropped) {
  if (s > 1048576) return CFormat("%.2fMB", static_cast<double>(s / 1024) * 0.0009765625);
  if (s > 1024) return CFormat("%.2fKB", static_cast<double>(s) * 0.0009765625);
  return CFormat(dropped ? "%" PRId64 "Bytes" : "%" PRId64 "Byte", s);
}

std::string ClockTimeText(double seconds) {
  const long long s = std::llround(std::max(0.0, seconds));
  return CFormat("%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
}

std::string RunSummaryText(const RunSummary& summary) {
  std::string text = CFormat("%d converted, %d failed", summary.converted, summary.failed);
  if (summary.stopped > 0) text += CFormat(", %d stopped", summary.stopped);
  return text + ".";
}

ConvertController::ConvertController(ConverterServices services) : services_(services) {}

ConvertController::~ConvertController() {
  std::shared_ptr<FfmpegThread> worker;
  {
    std::lock_guard lock(mutex_);
    worker = convert_thread_;
    // No further job starts once the controller goes.
    for (const auto& task : tasks_) task->setBForConvert(false);
  }
  if (worker) {
    worker->setCancel(true);
    worker->setPause(false);
  }
  WaitUntilIdle();
  *alive_ = false;
}

// --- start-up ---

bool ConvertController::LoadProfiles(const std::string& profile_folder) {
  if (!profile_menu_.Build(profile_folder)) {
    services_.alerts.RunAlert(*profile_menu_.alert());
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
  for (const std::string& file : files) AddFile(file, false);
  if (services_.view) services_.view->bringToFront();
}

bool ConvertController::acceptFilenameDrag(const std::string& path) {
  return AddFile(path, true);
}

bool ConvertController::AddFile(const std::string& path, bool dropped) {
  return AddProbedFile(path, ProbeFile(path), dropped);
}

ConvertAVInfo ConvertController::ProbeFile(const std::string& given) {
  ConvertAVInfo info{};
  // Absolute, and marked as a local file: a colon in a file name is never
  // read as a protocol.
  const std::string path = "file:" + AbsolutePath(given);
  // A path too long for the probe's record is refused rather than cut, which
  // could name another file.
  if (path.size() < sizeof info.file_path) {
    std::memcpy(info.file_path, path.c_str(), path.size() + 1);
    FFMpeg_AVInfo(&info);
  }
  return info;
}

bool ConvertController::AddProbedFile(const std::string& given, const ConvertAVInfo& info,
                                      bool dropped) {
  const std::string path = AbsolutePath(given);
  if (info.video_codec[0] == '\0' && info.audio_codec[0] == '\0') {
    services_.alerts.RunAlert(
        AlertText{"Alert",
                  "'" + path + "' isn't valid video or audio file and cannot be added.",
                  {"OK", "Cancel"}});
    return false;
  }

  auto task = std::make_shared<EncodingTask>();
  task->setBForConvert(true);
  task->setTotalSize(info.file_size);
  task->setDbDuration(static_cast<double>(info.duration));
  task->setName(LastComponent(path));
  task->setFullName(path);
  task->setDuration(DurationText(info.duration));
  task->setSize(SizeText(info.file_size, dropped));
  task->setStatus("");
  const ProfileMenuItem& current = profile_menu_.current();
  task->setIniFileName(current.profile_path);
  task->setProfile(current.title);
  task->setProfileImage(current.image);
  task->setQuality(quality_);

  ConversionOption probe{};
  probe.nOriginalBitRate = static_cast<int32_t>(info.video_bit_rate / 1024);
  probe.nSourceWidth = info.width;
  probe.nSourceHeight = info.height;
  probe.fSourceAspect = static_cast<float>(info.display_ratio);
  probe.nSourceChannels = info.channels;
  probe.nSourceStreams = SourceStreams(info.video_codec[0] != '\0', info.audio_codec[0] != '\0');
  const ConversionOption record = BuildRecord(current.profile_path, quality_, &probe);
  task->setOutputOption(&record);
  task->setOutputName(
      OnlyOneFileName(task->name(), destination(), std::string(FieldText(record.TargetType))));
  task->setLevelCell(dropped);
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(task);
  }
  if (services_.view) services_.view->reloadList();
  return true;
}

std::string ConvertController::OnlyOneFileName(const std::string& file_name,
                                               const std::string& folder, const std::string& target,
                                               const std::set<std::string>* taken) const {
  const auto exists = [&](const std::string& path) {
    return (taken && taken->count(path)) || services_.files.Exists(path);
  };
  const std::size_t dot = file_name.rfind('.');
  std::string base = dot == std::string::npos ? file_name : file_name.substr(0, dot);
  // A hidden source (".clip", ".clip.avi") gives a visible output: without
  // its leading dots, and the whole name when nothing else is left.
  base.erase(0, base.find_first_not_of('.'));
  if (base.empty())
    base = file_name.substr(std::min(file_name.size(), file_name.find_first_not_of('.')));
  if (base.empty()) base = "output";
  const bool sequence = target == "jpg";
  // Every name stays within the file system's limit: the base is cut to
  // leave room for the extension and the number.
  const std::string ext = "." + target;
  // An image sequence names its pictures with a frame number (room for ten digits).
  const std::string pattern = folder + "/" + BaseThatFits(base, 10 + ext.size()) + "%d" + ext;
  const std::string candidate = folder + "/" + BaseThatFits(base, ext.size()) + ext;
  if (!exists(candidate)) return sequence ? pattern : candidate;
  for (int n = 1;; ++n) {
    const std::string number = std::to_string(n);
    const std::string numbered =
        folder + "/" + BaseThatFits(base, number.size() + ext.size()) + number + ext;
    if (!exists(numbered)) return sequence ? pattern : numbered;
  }
}

void ConvertController::DeleteInputVideos() {
  {
    std::lock_guard lock(mutex_);
    std::erase_if(tasks_, [this](const std::shared_ptr<EncodingTask>& t) {
      return std::find(selection_.begin(), selection_.end(), t.get()) != selection_.end();
    });
    selection_.clear();
  }
  if (services_.view) services_.view->reloadList();
}

void ConvertController::RestoreTasks(const std::vector<std::shared_ptr<EncodingTask>>& restored) {
  const std::string folder = destination();
  for (const auto& task : restored) {
    if (task->isCompleted()) continue;  // its output is where it was written
    task->setOutputName(OnlyOneFileName(task->name(), folder, Extension(task->outputName())));
  }
  {
    std::lock_guard lock(mutex_);
    tasks_.insert(tasks_.end(), restored.begin(), restored.end());
  }
  if (services_.view) services_.view->reloadList();
}

void ConvertController::ClearAllInputVideos() {
  {
    std::lock_guard lock(mutex_);
    tasks_.clear();
    selection_.clear();
  }
  if (services_.view) services_.view->reloadList();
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
  for (int row : rows) {
    if (row >= 0 && row < static_cast<int>(tasks_.size())) selection_.push_back(tasks_[row].get());
  }
}

void ConvertController::CheckAll() {
  for (const auto& t : tasks()) t->setBForConvert(true);
}

void ConvertController::UnCheckAll() {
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
  ConvertAVInfo info{};
  const std::string path = task->fullName();
  if (path.size() < sizeof info.file_path) {
    std::memcpy(info.file_path, path.c_str(), path.size() + 1);
    FFMpeg_AVInfo(&info);
  }
  if (services_.view) services_.view->showProperties(FormatProperties(FromConvertAVInfo(info)));
}

std::shared_ptr<EncodingTask> ConvertController::getSelectEncodingTask() const {
  const auto selected = selectedTasks();
  return selected.empty() ? nullptr : selected.front();
}

std::vector<std::shared_ptr<EncodingTask>> ConvertController::tasks() const {
  std::lock_guard lock(mutex_);
  return tasks_;
}

std::vector<std::shared_ptr<EncodingTask>> ConvertController::selectedTasks() const {
  std::lock_guard lock(mutex_);
  std::vector<std::shared_ptr<EncodingTask>> selected;
  for (EncodingTask* s : selection_) {
    for (const auto& t : tasks_) {
      if (t.get() == s) selected.push_back(t);
    }
  }
  return selected;
}

// --- the queue ---

void ConvertController::StartConvert() {
  std::shared_ptr<FfmpegThread> worker;
  {
    std::lock_guard lock(mutex_);
    worker = convert_thread_;
  }
  if (is_running_ && is_pause_ && worker && worker->bPause()) {
    worker->setPause(false);  // resume
    setIsPause(false);
    return;
  }
  if (is_running_) return;
  {
    // A stopped job whose worker has not ended yet, or a worker that is
    // finishing its job after a stop: the engine runs one conversion at a
    // time.
    std::lock_guard lock(mutex_);
    if (live_workers_ > 0) return;
  }

  {
    std::lock_guard lock(mutex_);
    stop_requested_ = false;
    total_duration_ = 0;
    converted_duration_ = 0;
    total_percent_ = 0;
    run_active_ = true;
    run_jobs_.clear();
    run_start_ = Clock::now();
    run_paused_ = Clock::duration::zero();
    run_is_paused_ = false;
    for (const auto& t : tasks_) {
      if (t->bForConvert()) total_duration_ += t->dbDuration();
    }
  }
  startProgressAnimation();
  Post([view = services_.view] {
    if (!view) return;
    view->setProgress(0);
    view->setTotalPercentText("0.00%");
    view->setTimeLeftText("");
  });
  runNextThread();
}

void ConvertController::runNextThread() {
  std::shared_ptr<EncodingTask> next;
  std::string folder;
  bool stopped = false;
  {
    std::lock_guard lock(mutex_);
    stopped = stop_requested_;
    for (const auto& t : tasks_) {
      if (!stopped && t->bForConvert()) {
        next = t;
        break;
      }
    }
    folder = destination_;
  }
  if (!next) {
    // Nothing left, or a stop came between two jobs: the run is over.
    if (stopped) setIsRunning(false);
    stopProgressAnimation();
    std::optional<RunSummary> finished;
    {
      // Called from Start with nothing to convert; else the ending worker's
      // own end finishes the run.
      std::lock_guard lock(mutex_);
      if (live_workers_ == 0) finished = FinishRunLocked();
    }
    PostRunFinished(finished);
    return;
  }
  // The name is derived again now: earlier jobs may have written files
  // since. It is derived from the source's name (with the output's
  // extension), so that a name numbered once is not numbered again
  // ("clip1" becoming "clip11"), and an image sequence keeps one
  // frame-number placeholder.
  next->setOutputName(OnlyOneFileName(next->name(), folder, Extension(next->outputName())));

  auto worker = std::make_shared<FfmpegThread>(next, this);
  // A pause asked for as the previous job ended holds the next one.
  if (is_pause_) worker->setPause(true);
  {
    // The stop is looked at again where the worker becomes visible to
    // StopConvert: a stop pressed since the check above finds either no
    // worker and the flag seen here, or this worker to cancel.
    std::lock_guard lock(mutex_);
    if (stop_requested_) {
      stopped = true;
    } else {
      convert_thread_ = worker;
      ++live_workers_;
      is_running_ = true;
      run_jobs_.push_back(next);
    }
  }
  if (stopped) {
    setIsRunning(false);
    stopProgressAnimation();
    std::optional<RunSummary> finished;
    {
      std::lock_guard lock(mutex_);
      if (live_workers_ == 0) finished = FinishRunLocked();
    }
    PostRunFinished(finished);
    return;
  }
  PostCommandsChanged();
  worker->start();
}

void ConvertController::PauseConvert() {
  std::shared_ptr<FfmpegThread> worker;
  {
    std::lock_guard lock(mutex_);
    worker = convert_thread_;
  }
  if (!worker) return;
  const bool pause = !worker->bPause();
  worker->setPause(pause);
  setIsPause(pause);
}

void ConvertController::StopConvert() {
  const int answer = services_.alerts.RunAlert(
      AlertText{"Warning", "Are you sure to stop converting?", {"OK", "Cancel"}});
  if (answer != 0) return;
  CancelRun();
}

bool ConvertController::IsIdle() const {
  std::lock_guard lock(mutex_);
  return live_workers_ == 0;
}

void ConvertController::CancelRun() {
  std::shared_ptr<FfmpegThread> worker;
  {
    // Under the lock runNextThread holds while it makes a worker visible:
    // a stop between two jobs keeps the next one from starting.
    std::lock_guard lock(mutex_);
    worker = convert_thread_;
    stop_requested_ = true;
    is_running_ = false;
  }
  // The cancel also ends a paused job: it wakes the pause wait.
  if (worker) worker->setCancel(true);
  setIsRunning(false);
}

void ConvertController::setTotalProgress(double seconds) {
  double percent = 0;
  std::string left;
  {
    std::lock_guard lock(mutex_);
    const double total = total_duration_;
    // Nothing to measure against when the checked jobs have no length.
    const double done = std::min(total, seconds + converted_duration_);
    if (total > 0) percent = done * 100.0 / total;
    total_percent_ = percent;
    left = TimeLeftTextLocked(done);
  }
  Post([view = services_.view, percent, left] {
    if (!view) return;
    view->setProgress(percent);
    view->setTotalPercentText(CFormat("%0.2f%%", percent));
    view->setTimeLeftText(left);
    view->reloadList();
  });
}

std::string ConvertController::TimeLeftTextLocked(double done) const {
  if (!run_active_ || run_is_paused_ || total_duration_ <= 0 || done <= 0) return {};
  // The pace of the run so far, pauses left out; the first seconds say
  // too little.
  const double working =
      std::chrono::duration<double>(Clock::now() - run_start_ - run_paused_).count();
  if (working < 1.0) return {};
  return ClockTimeText((total_duration_ - done) * working / done) + " left";
}

std::optional<RunSummary> ConvertController::FinishRunLocked() {
  if (!run_active_) return std::nullopt;
  run_active_ = false;
  if (run_jobs_.empty()) return std::nullopt;
  RunSummary summary;
  summary.destination = destination_;
  for (const auto& job : run_jobs_) {
    if (job->isCompleted()) {
      ++summary.converted;
    } else if (stop_requested_ && job->status() == "Cancelled") {
      ++summary.stopped;
    } else {
      ++summary.failed;
    }
  }
  run_jobs_.clear();
  return summary;
}

void ConvertController::PostRunFinished(const std::optional<RunSummary>& summary) {
  if (!summary) return;
  Post([view = services_.view, summary = *summary] {
    if (!view) return;
    view->setTimeLeftText("");
    view->runFinished(summary);
  });
}

void ConvertController::addConvertedDuration(double seconds) {
  {
    std::lock_guard lock(mutex_);
    converted_duration_ += seconds;
  }
  setTotalProgress(0);
}

double ConvertController::totalPercent() const {
  std::lock_guard lock(mutex_);
  return total_percent_;
}

void ConvertController::setIsRunning(bool running) {
  is_running_ = running;
  PostCommandsChanged();
}

void ConvertController::setIsPause(bool paused) {
  is_pause_ = paused;
  {
    // The run's pace leaves its pauses out.
    std::lock_guard lock(mutex_);
    if (paused && !run_is_paused_) {
      pause_began_ = Clock::now();
    } else if (!paused && run_is_paused_) {
      run_paused_ += Clock::now() - pause_began_;
    }
    run_is_paused_ = paused;
  }
  PostCommandsChanged();
}

void ConvertController::setFfMpegThread(const FfmpegThread* finished) {
  std::lock_guard lock(mutex_);
  if (convert_thread_.get() == finished) convert_thread_.reset();
}

void ConvertController::startProgressAnimation() {
  Post([view = services_.view] {
    if (view) view->startProgressAnimation();
  });
}

void ConvertController::stopProgressAnimation() {
  Post([view = services_.view] {
    if (view) view->stopProgressAnimation();
  });
}

void ConvertController::PostCommandsChanged() {
  Post([view = services_.view] {
    if (view) view->commandsChanged();
  });
}

std::shared_ptr<EncodingTask> ConvertController::getEncodingTask() const {
  for (const auto& t : tasks()) {
    if (t->isRunning()) return t;
  }
  return nullptr;
}

void ConvertController::WaitUntilIdle() const {
  // A finishing worker starts the next job before its own thread ends, so
  // the count only reaches 0 when the run is over.
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return live_workers_ == 0; });
}

void ConvertController::workerEnded() {
  std::optional<RunSummary> finished;
  {
    std::lock_guard lock(mutex_);
    if (live_workers_ == 1) finished = FinishRunLocked();
  }
  // The summary is posted before the count reaches 0: whoever waits for the
  // end of the run finds it posted.
  PostRunFinished(finished);
  // Notified under the lock: a waiting destructor cannot return (and free
  // the condition variable) before this call is done with it.
  std::lock_guard lock(mutex_);
  --live_workers_;
  idle_.notify_all();
}

// --- command enabling ---

bool ConvertController::validateToolbarItem(int tag) const {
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
      return not_empty && (!running || paused);
    case 4:
      return running && !paused;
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
    case 208:
    case 209:
    case 212:
      return !running && selected;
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
      return running && !paused;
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
  if (previous) CopySourceFacts(*previous, &record);
  ReadProfile(quality.c_str(), &record, profile_path.c_str());
  return record;
}

void ConvertController::SelectOutputProfile(const ProfileMenuItem& entry) {
  const std::vector<std::string> qualities = profile_menu_.SelectOutputProfile(entry);
  if (services_.view) services_.view->showCurrentProfile(profile_menu_.current());
  SetArrayQualitys(qualities);
  updateSelectItemProfile();
}

void ConvertController::SetArrayQualitys(const std::vector<std::string>& qualities) {
  qualities_ = qualities;
  quality_ = qualities_.empty() ? std::string() : qualities_.front();
  if (services_.view) services_.view->setQualities(qualities_);
}

void ConvertController::updateSelectItemProfile() {
  const ProfileMenuItem& current = profile_menu_.current();
  const std::string folder = destination();
  for (const auto& task : selectedTasks()) {
    task->setIniFileName(current.profile_path);
    task->setProfile(current.title);
    task->setProfileImage(current.image);
    task->setQuality(quality_);
    const ConversionOption record =
        BuildRecord(current.profile_path, quality_, task->outputOption());
    task->setOutputOption(&record);
    task->setOutputName(
        OnlyOneFileName(task->name(), folder, std::string(FieldText(record.TargetType))));
  }
  if (services_.view) services_.view->reloadList();
}

void ConvertController::updateSelectItemQuality(const std::string& quality) {
  quality_ = quality;
  const std::string folder = destination();
  for (const auto& task : selectedTasks()) {
    task->setQuality(quality);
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
  const auto& task = selected.back();
  ProfileMenuItem entry;
  entry.kind = ProfileMenuItem::Kind::kEntry;
  entry.title = task->profile();
  entry.image = task->profileImage();
  entry.profile_path = task->iniFileName();
  SetArrayQualitys(profile_menu_.SelectOutputProfile(entry));
  if (services_.view) services_.view->showCurrentProfile(profile_menu_.current());
  quality_ = task->quality();
  if (services_.view) services_.view->selectQuality(quality_);
}

void ConvertController::ApplyProfileToAllItems() {
  const auto source = getSelectEncodingTask();
  if (!source) return;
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
  const std::vector<std::string> chosen = services_.panels.RunOpenPanel(request);
  if (chosen.empty()) return;
  SetDestination(chosen.front());
}

void ConvertController::SetDestination(const std::string& folder) {
  {
    std::lock_guard lock(mutex_);
    destination_ = folder;
  }
  if (services_.view) services_.view->setDestinationText(folder);
  for (const auto& task : tasks()) {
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

void ConvertController::OpenHelpURL() {
  if (services_.workspace) services_.workspace->OpenUrl(kHelpUrl);
}
