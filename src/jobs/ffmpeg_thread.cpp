#include "jobs/ffmpeg_thread.h"

#include <syslog.h>

#include <cstdio>
#include <exception>
#include <thread>
#include <typeinfo>

#include "profiles/conversion.h"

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

int Conversion::Converting(EncodingTask* task) {
  const ConversionOption* option = task->outputOption();
  const ConversionOption empty{};
  const std::vector<std::string> arguments =
      MakeArguments(option ? *option : empty, task->fullName(), task->outputName());
  std::vector<const char*> argv;
  argv.reserve(arguments.size() + 1);
  for (const std::string& a : arguments) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  GetConversionEngine()(static_cast<int>(arguments.size()), argv.data(),
                        FfmpegThread::updateProgression);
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
  Conversion::Converting(task_.get());
  if (ended_in_callback_) return;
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
    // Resume and cancel wake the wait at once.
    wake_.wait(lock, [this] { return !pause_ || cancel_; });
    lock.unlock();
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
