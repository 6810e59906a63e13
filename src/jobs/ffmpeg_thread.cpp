#include "jobs/ffmpeg_thread.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "jobs/output_check.h"
#include "log/log.h"

namespace fs = std::filesystem;

namespace {

// The worker running on this thread, if any.
thread_local FfmpegThread* t_current = nullptr;

ConversionEngine& Engine() {
  static ConversionEngine engine = FFMpeg_StartConvert;
  return engine;
}

void RunEngine(const std::vector<std::string>& arguments) {
  std::vector<const char*> argv;
  argv.reserve(arguments.size() + 1);
  for (const std::string& a : arguments) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  GetConversionEngine()(static_cast<int>(arguments.size()), argv.data(),
                        FfmpegThread::updateProgression);
}

// The engine's failure texts may end in a line break; the job's reason is
// one line.
std::string Reason(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.pop_back();
  return text.empty() ? std::string("the conversion failed") : text;
}

JobOutcome Failed(const std::string& reason) {
  return JobOutcome{JobResult::kFailed, Reason(reason), {}};
}

}  // namespace

void SetConversionEngine(ConversionEngine engine) {
  Engine() = engine ? std::move(engine) : ConversionEngine(FFMpeg_StartConvert);
}

const ConversionEngine& GetConversionEngine() {
  return Engine();
}

FfmpegThread::FfmpegThread(JobSpec job_spec, WorkerHost* host)
    : spec_(std::move(job_spec)), host_(host) {}

FfmpegThread::~FfmpegThread() = default;

void FfmpegThread::start() {
  {
    std::lock_guard lock(mutex_);
    if (started_) return;
    started_ = true;
  }
  std::thread([self = shared_from_this()] { self->main(); }).detach();
}

void FfmpegThread::run() {
  {
    std::lock_guard lock(mutex_);
    if (started_) return;
    started_ = true;
  }
  main();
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
  t_current = this;
  JobOutcome outcome;
  try {
    outcome = startEncoding();
  } catch (const std::exception& e) {
    outcome = Failed(e.what());
  } catch (...) {
    outcome = Failed("unknown failure");
  }
  t_current = nullptr;
  // Marked before the last report: whoever learns of the end from the host
  // finds the worker finished.
  {
    std::lock_guard lock(mutex_);
    finished_ = true;
  }
  wake_.notify_all();
  host_->jobEnded(outcome);
}

std::vector<std::string> PassArguments(const std::vector<std::string>& arguments, int pass,
                                       const std::string& log_prefix) {
  std::vector<std::string> result = arguments;
  if (result.size() < 2) return result;
  const std::string output = result.back();
  result.pop_back();
  result.insert(result.end(), {"-pass", std::to_string(pass), "-passlogfile", log_prefix});
  if (pass == 1) {
    result.insert(result.end(), {"-an", "-sn", "-f", "null", "-"});
  } else {
    result.push_back(output);
  }
  return result;
}

namespace {

// Gives `output` the modification time of `source`. A file system that
// refuses it leaves the output as it is: the conversion itself is done.
void KeepSourceTime(const std::string& source, const std::string& output) {
  struct stat source_stat {};
  if (stat(source.c_str(), &source_stat) != 0) return;
  const timespec times[2] = {{0, UTIME_NOW}, source_stat.st_mtim};
  utimensat(AT_FDCWD, output.c_str(), times, 0);
}

}  // namespace

JobOutcome FfmpegThread::startEncoding() {
  const std::string& source = spec_.source;
  const std::string& output = spec_.output;
  const std::string& temporary = spec_.temporary.empty() ? output : spec_.temporary;
  // The job writes under a temporary name beside the real one, and the real
  // name appears only once the conversion is complete and checked: a
  // stopped or failed job leaves no broken file behind.
  struct RemoveUnlessDone {
    const std::string& path;
    bool keep = false;
    ~RemoveUnlessDone() {
      std::error_code ignored;
      if (!keep) fs::remove(path, ignored);
    }
  } cleanup{temporary, temporary == output};
  // While it is written, nobody takes the file for a leftover of a run that
  // ended without cleaning up.
  std::optional<TemporaryHold> hold;
  if (temporary != output) hold.emplace(temporary);

  {
    std::lock_guard lock(mutex_);
    if (cancel_) return JobOutcome{JobResult::kCancelled, {}, {}};
  }
  std::error_code error;
  if (!fs::exists(source, error)) {
    // Gone since it was added.
    return Failed("The source file '" + source + "' no longer exists.");
  }

  if (spec_.passes == 2) {
    // The statistics of the first pass, beside the temporary file, go with
    // the job.
    const std::string log_prefix = temporary + ".pass";
    struct RemovePassLogs {
      fs::path prefix;
      ~RemovePassLogs() {
        std::error_code ignored;
        const std::string name = prefix.filename().string() + "-";
        for (const auto& entry : fs::directory_iterator(prefix.parent_path(), ignored)) {
          if (entry.path().filename().string().starts_with(name)) fs::remove(entry.path(), ignored);
        }
      }
    } pass_logs{log_prefix};
    pass_ = 1;
    RunEngine(PassArguments(spec_.arguments, 1, log_prefix));
    if (ended_in_callback_) return callback_outcome_;
    pass_ = 2;
    RunEngine(PassArguments(spec_.arguments, 2, log_prefix));
  } else {
    RunEngine(spec_.arguments);
  }
  if (ended_in_callback_) return callback_outcome_;

  // An engine that ended without a failure may still have written nothing,
  // or a file that does not play: the output is looked at before it counts.
  const std::string problem =
      GetOutputCheck()(OutputCheckRequest{source, temporary, spec_.arguments});
  if (!problem.empty()) return Failed(problem);

  JobOutcome done{JobResult::kCompleted, {}, output};
  std::error_code size_error;
  if (temporary != output && fs::file_size(temporary, size_error) > 0 && !size_error) {
    // From here the file is a complete, checked conversion: it is never
    // removed, also when it cannot take its name (a folder that turned
    // read-only, a disk gone); the user is told where it is.
    cleanup.keep = true;
    try {
      done.output = MoveIntoPlace(temporary, output, NumberingBase(spec_.source_name, output));
    } catch (const std::exception& e) {
      return Failed("The conversion is complete but could not be given its name (" +
                    std::string(e.what()) + "); it is kept as '" +
                    fs::path(temporary).filename().string() + "' in the same folder.");
    }
    if (spec_.keep_source_time) KeepSourceTime(source, done.output);
  }
  return done;
}

std::string FfmpegThread::WithoutFileName(const std::string& message) const {
  // The engine names the file it failed on as the libraries read it
  // ("file:/.../clip.avi: Invalid data found when processing input"); the
  // row already says which file it is, and the hidden temporary name means
  // nothing to the user. The log keeps the whole text.
  for (const std::string& path : {spec_.source, spec_.temporary, spec_.output}) {
    if (path.empty()) continue;
    for (const std::string& name : {"file:" + path + ": ", path + ": "}) {
      if (message.starts_with(name) && message.size() > name.size())
        return message.substr(name.size());
    }
  }
  return message;
}

int FfmpegThread::updateProgression(const char*, int64_t total_size, double time, double,
                                    int failed, const char* message) {
  FfmpegThread* worker = t_current;
  if (!worker) return -1;
  return worker->Progress(time, total_size, failed, message ? message : "");
}

int FfmpegThread::Progress(double time, int64_t bytes, int failed, const char* message) {
  if (failed) {
    // The engine has released its run and returns once this call does.
    ended_in_callback_ = true;
    callback_outcome_ = Failed(WithoutFileName(message));
    return 0;
  }
  // Two passes share the job's progress: the first half, then the second.
  if (pass_ > 0 && spec_.duration > 0)
    time = pass_ == 1 ? time / 2 : spec_.duration / 2 + std::min(time, spec_.duration) / 2;
  host_->setTotalProgress(time, bytes);

  std::unique_lock lock(mutex_);
  if (pause_ && !cancel_) {
    lock.unlock();
    host_->setIsPause(true);
    lock.lock();
    // Resume and stop wake the wait at once.
    wake_.wait(lock, [this] { return !pause_ || cancel_; });
    lock.unlock();
    host_->setIsPause(false);
    lock.lock();
  }
  if (cancel_) {
    lock.unlock();
    ended_in_callback_ = true;
    callback_outcome_ = JobOutcome{JobResult::kCancelled, {}, {}};
    throw EndConversion{};  // the engine ends the run here, without a trailer
  }
  return 0;
}
