#include "jobs/ffmpeg_thread.h"

#include <fcntl.h>
#include <stdio.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <thread>
#include <typeinfo>

#include "jobs/output_check.h"
#include "log/log.h"
#include "profiles/conversion.h"

namespace fs = std::filesystem;

namespace {

// The worker running on this thread, if any.
thread_local FfmpegThread* t_current = nullptr;

ConversionEngine& Engine() {
  static ConversionEngine engine = FFMpeg_StartConvert;
  return engine;
}

}  // namespace

void SetConversionEngine(ConversionEngine engine) {
  Engine() = engine ? std::move(engine) : ConversionEngine(FFMpeg_StartConvert);
}

const ConversionEngine& GetConversionEngine() {
  return Engine();
}

namespace {

// A path as the media libraries read it: absolute, and marked as a local
// file so that a colon in a name is never taken for a protocol.
std::string LocalFileUrl(const std::string& path) {
  std::error_code error;
  fs::path absolute = fs::absolute(path, error);
  if (error) absolute = path;
  return "file:" + absolute.lexically_normal().string();
}

}  // namespace

int Conversion::Converting(EncodingTask* task) {
  return ConvertInto(task, task->outputName());
}

namespace {

// The transcoder arguments of a job that converts `source` into `output`.
// `claimed`: the job made the output (empty) itself to take its name, and
// writes over it.
std::vector<std::string> JobArguments(const ConversionOption& option, const std::string& source,
                                      const std::string& output, bool claimed) {
  std::vector<std::string> arguments =
      Conversion::MakeArguments(option, LocalFileUrl(source), LocalFileUrl(output));
  if (claimed && !arguments.empty()) arguments.insert(arguments.begin() + 1, "-y");
  return arguments;
}

void RunEngine(const std::vector<std::string>& arguments) {
  std::vector<const char*> argv;
  argv.reserve(arguments.size() + 1);
  for (const std::string& a : arguments) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  GetConversionEngine()(static_cast<int>(arguments.size()), argv.data(),
                        FfmpegThread::updateProgression);
}

}  // namespace

int ConvertInto(EncodingTask* task, const std::string& output, bool claimed) {
  // The worker's own copy, taken once under the task's lock: the window may
  // give the task a new record while the job runs.
  RunEngine(JobArguments(task->OptionSnapshot(), task->fullName(), output, claimed));
  return 0;
}

FfmpegThread::FfmpegThread(std::shared_ptr<EncodingTask> task, WorkerHost* host)
    : task_(std::move(task)), host_(host) {}

FfmpegThread::~FfmpegThread() = default;

void FfmpegThread::start() {
  {
    std::lock_guard lock(mutex_);
    if (started_) return;
    started_ = true;
  }
  std::thread([self = shared_from_this()] {
    t_current = self.get();
    self->main();
    t_current = nullptr;
    {
      std::lock_guard lock(self->mutex_);
      self->finished_ = true;
    }
    self->wake_.notify_all();
    self->host_->workerEnded();
  }).detach();
}

bool FfmpegThread::bPause() const {
  std::lock_guard lock(mutex_);
  return pause_;
}

void FfmpegThread::setPause(bool pause) {
  {
    std::lock_guard lock(mutex_);
    pause_ = pause;
  }
  wake_.notify_all();
}

bool FfmpegThread::bCancel() const {
  std::lock_guard lock(mutex_);
  return cancel_;
}

void FfmpegThread::setCancel(bool cancel) {
  {
    std::lock_guard lock(mutex_);
    cancel_ = cancel;
  }
  wake_.notify_all();
}

bool FfmpegThread::finished() const {
  std::lock_guard lock(mutex_);
  return finished_;
}

void FfmpegThread::WaitUntilFinished() const {
  std::unique_lock lock(mutex_);
  wake_.wait(lock, [this] { return finished_; });
}

void FfmpegThread::main() {
  try {
    startEncoding();
  } catch (const std::exception& e) {
    task_->setStatus(std::string("Error: ") + e.what());
    task_->setHasFailed(true);
    task_->setIsCompleted(false);
    task_->setIsRunning(false);
    // A job that failed this way is not taken again by the queue, which
    // would otherwise start it over and over.
    task_->setBForConvert(false);
    host_->setIsRunning(false);
    host_->setFfMpegThread(this);
    syslog(LOG_ERR, "Exception: ");
    syslog(LOG_ERR, "%s", typeid(e).name());
    syslog(LOG_ERR, "%s", e.what());
  } catch (...) {
    task_->setStatus("Error: unknown failure");
    task_->setHasFailed(true);
    task_->setIsRunning(false);
    task_->setBForConvert(false);
    host_->setIsRunning(false);
    host_->setFfMpegThread(this);
  }
  if (ended_in_callback_) return;  // cancelled, or the engine failed: no next job
  task_->setIsRunning(false);
  host_->setIsRunning(false);
  host_->setFfMpegThread(this);
  host_->addConvertedDuration(task_->dbDuration());
  host_->runNextThread();
}

void FfmpegThread::startEncoding() {
  task_->setIsRunning(true);
  task_->setStatus("Starting...");
  task_->setProgression(0);
  task_->setSpeed(0);
  task_->setSecondsLeft(0);
  work_start_ = Clock::now();
  paused_ = Clock::duration::zero();

  const std::string source = task_->fullName();
  std::error_code error;
  if (!fs::exists(source, error)) {
    // Gone since it was added: the job fails as on an engine error, with a
    // message that says why.
    Progress(0, 1, ("The source file '" + source + "' no longer exists.").c_str());
    return;
  }

  // The job writes under a temporary name beside the real one, and the
  // real name appears only once the conversion is complete: a stopped or
  // failed job leaves no broken file behind.
  const std::string output = task_->outputName();
  // Taken exclusively: another vantello-convert writing the same name into
  // the same folder writes to a temporary file of its own.
  const std::string temporary = ClaimTemporaryOutput(output);
  struct RemoveUnlessDone {
    const std::string& path;
    bool keep = false;
    ~RemoveUnlessDone() {
      std::error_code ignored;
      if (!keep) fs::remove(path, ignored);
    }
  } cleanup{temporary, temporary == output};
  // The worker's own copy of the settings, taken once under the task's
  // lock: the window may give the task a new record while the job runs.
  const std::vector<std::string> arguments =
      JobArguments(task_->OptionSnapshot(), source, temporary, temporary != output);
  RunEngine(arguments);
  if (ended_in_callback_) return;
  task_->setSpeed(0);
  task_->setSecondsLeft(0);

  // An engine that ended without a failure may still have written nothing,
  // or a file that does not play: the output is looked at before it counts.
  const std::string problem = GetOutputCheck()(OutputCheckRequest{source, temporary, arguments});
  if (!problem.empty()) {
    vlog::Print(AV_LOG_ERROR, "%s: %s\n", task_->name().c_str(), problem.c_str());
    task_->setStatus("Error: " + problem);
    task_->setHasFailed(true);
    task_->setIsCompleted(false);
    task_->setIsRunning(false);
    // The run goes on with the next job; this one is not taken again.
    task_->setBForConvert(false);
    return;
  }
  std::error_code size_error;
  if (temporary != output && fs::file_size(temporary, size_error) > 0 && !size_error) {
    task_->setOutputName(MoveIntoPlace(temporary, output, NumberingBase(task_->name(), output)));
    cleanup.keep = true;
  }
  task_->setProgression(100);
  task_->setStatus("Completed");
  task_->setIsCompleted(true);
  task_->setHasFailed(false);
  task_->setBForConvert(false);
  task_->setIsRunning(false);
}

int FfmpegThread::updateProgression(const char*, int64_t, double time, double, int failed,
                                    const char* message) {
  FfmpegThread* worker = t_current;
  if (!worker || !worker->task_) return -1;
  return worker->Progress(time, failed, message ? message : "");
}

void FfmpegThread::EndInsideCallback() {
  task_->setIsRunning(false);
  task_->setIsCompleted(false);
  task_->setHasFailed(true);
  task_->setStatus("Cancelled");
  host_->setIsRunning(false);
  host_->stopProgressAnimation();
  ended_in_callback_ = true;
}

int FfmpegThread::Progress(double time, int failed, const char* message) {
  EncodingTask& task = *task_;
  if (failed) {
    // The engine has released its run; once the user has read the error the
    // job is over, with no next job.
    EndInsideCallback();
    host_->alerts().RunAlert(AlertText{"Error Message", message, {"OK", "Cancel"}});
    return 0;
  }

  const double duration = task.dbDuration();
  const double t = time > duration ? duration : time;
  // A job of no known length shows no percentage until it is done.
  const int percent = duration > 0 ? static_cast<int>(t * 100.0 / duration) : 0;
  task.setProgression(percent);
  // The speed over the work so far, pauses left out; the first half second
  // says too little to tell.
  const double working =
      std::chrono::duration<double>(Clock::now() - work_start_ - paused_).count();
  if (working >= 0.5 && t > 0) {
    const double speed = t / working;
    task.setSpeed(speed);
    task.setSecondsLeft(duration > t ? (duration - t) / speed : 0);
  }
  if (task.levelCell()) task.setLevelCellTitle(std::to_string(percent) + "%");
  host_->setTotalProgress(t);

  std::unique_lock lock(mutex_);
  if (pause_ && !cancel_) {
    lock.unlock();
    host_->setIsPause(true);
    task.setStatus("Pause");
    task.setIsCompleted(false);
    task.setHasFailed(false);
    lock.lock();
    const Clock::time_point pause_began = Clock::now();
    // Resume and cancel wake the wait at once.
    wake_.wait(lock, [this] { return !pause_ || cancel_; });
    lock.unlock();
    paused_ += Clock::now() - pause_began;
    host_->setIsPause(false);
    lock.lock();
  }
  if (cancel_) {
    lock.unlock();
    EndInsideCallback();
    throw EndConversion{};  // the engine ends the run here, without a trailer
  }
  return 0;
}
