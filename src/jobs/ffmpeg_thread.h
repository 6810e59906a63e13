// The conversion worker: runs one job's conversion on a thread of its own,
// reports its progress, holds still while the job is paused, ends the job on
// a stop or an engine error, checks the output and gives it its real name.
// It decides nothing about other jobs: the queue that started it learns how
// the job ended and goes on from there.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "jobs/job_runner.h"
#include "jobs/output_names.h"
#include "transcoder/engine.h"

class FfmpegThread;

// Where the worker reports. Called on the worker's thread.
class WorkerHost {
 public:
  virtual ~WorkerHost() = default;
  // At each progress report: seconds of output converted, bytes written.
  virtual void setTotalProgress(double seconds, int64_t bytes) = 0;
  // The engine holds still for a pause, or goes on after it.
  virtual void setIsPause(bool paused) = 0;
  // The job is over; the worker's last call.
  virtual void jobEnded(const JobOutcome& outcome) = 0;
};

// The engine entry a job runs; the transcoder's by default, a stand-in in tests.
using ConversionEngine =
    std::function<void(int argc, const char* const* argv, ProgressCallback callback)>;
void SetConversionEngine(ConversionEngine engine);
const ConversionEngine& GetConversionEngine();

// The arguments of one pass of a two-pass job: `pass` 1 only measures the
// video (no sound, no subtitles, nothing written), 2 writes the output; both
// keep their statistics in files named from `log_prefix`.
std::vector<std::string> PassArguments(const std::vector<std::string>& arguments, int pass,
                                       const std::string& log_prefix);

class FfmpegThread : public std::enable_shared_from_this<FfmpegThread> {
 public:
  FfmpegThread(JobSpec job_spec, WorkerHost* host);
  ~FfmpegThread();
  FfmpegThread(const FfmpegThread&) = delete;
  FfmpegThread& operator=(const FfmpegThread&) = delete;

  // Starts the job's thread. The thread keeps the worker alive until it ends.
  void start();
  // Runs the job on the calling thread instead, until it ends.
  void run();

  // The two requests of the queue; the worker never changes them. Setting
  // either wakes a paused job at once.
  bool bPause() const;
  void setPause(bool pause);
  bool bCancel() const;
  void setCancel(bool cancel);

  const JobSpec& job_spec() const { return spec_; }

  // Whether the job has ended; WaitUntilFinished blocks until it has.
  bool finished() const;
  void WaitUntilFinished() const;

  // The progress callback handed to the engine, for the worker of the
  // calling thread; -1 (nothing done) on any other thread.
  static int updateProgression(const char* text, int64_t total_size, double time, double bitrate,
                               int failed, const char* message);

 private:
  void main();
  JobOutcome startEncoding();
  int Progress(double time, int64_t bytes, int failed, const char* message);
  // An engine failure's text without the file name it starts with.
  std::string WithoutFileName(const std::string& message) const;

  const JobSpec spec_;
  WorkerHost* const host_;

  mutable std::mutex mutex_;              // guards the members below
  mutable std::condition_variable wake_;  // pause, cancel and finished changes
  bool pause_ = false;
  bool cancel_ = false;
  bool finished_ = false;
  bool started_ = false;

  // Owned by the worker's thread: the pass running (1 or 2, 0 for a job of
  // one pass), and how the engine's run ended inside the callback (a
  // failure report or a stop), if it did.
  int pass_ = 0;
  bool ended_in_callback_ = false;
  JobOutcome callback_outcome_;
};
