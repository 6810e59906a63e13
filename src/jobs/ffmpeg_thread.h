// The conversion worker: runs one job's conversion on a thread of its own,
// reports its progress, holds still while the job is paused and ends the job
// on a cancel or an engine error.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "jobs/encoding_task.h"
#include "jobs/output_names.h"
#include "toolkit/toolkit.h"
#include "transcoder/engine.h"

class FfmpegThread;

// What the worker asks of the queue that started it. Called on the worker's
// thread; whatever shows on the window is the host's to carry to the
// interface thread.
class WorkerHost {
 public:
  virtual ~WorkerHost() = default;
  virtual void setTotalProgress(double seconds) = 0;
  virtual void setIsPause(bool paused) = 0;
  virtual void setIsRunning(bool running) = 0;
  virtual void stopProgressAnimation() = 0;
  // Drops the host's reference to the worker `finished` (when it still holds it).
  virtual void setFfMpegThread(const FfmpegThread* finished) = 0;
  virtual void addConvertedDuration(double seconds) = 0;
  virtual void runNextThread() = 0;
  virtual Alerts& alerts() = 0;
  // The worker's thread has ended (its very last call).
  virtual void workerEnded() {}
};

// The engine entry a job runs; the transcoder's by default, a stand-in in tests.
using ConversionEngine =
    std::function<void(int argc, const char* const* argv, ProgressCallback callback)>;
void SetConversionEngine(ConversionEngine engine);
const ConversionEngine& GetConversionEngine();

// Runs the job's conversion into `output` (the job's settings, its source).
// `claimed`: `output` is an empty file the job made (ClaimTemporaryOutput),
// to be written over.
int ConvertInto(EncodingTask* task, const std::string& output, bool claimed = false);

class FfmpegThread : public std::enable_shared_from_this<FfmpegThread> {
 public:
  FfmpegThread(std::shared_ptr<EncodingTask> task, WorkerHost* host);
  ~FfmpegThread();
  FfmpegThread(const FfmpegThread&) = delete;
  FfmpegThread& operator=(const FfmpegThread&) = delete;

  // Starts the job's thread. The thread keeps the worker alive until it ends.
  void start();

  // The two requests of the queue; the worker never changes them. Setting
  // either wakes a paused job at once.
  bool bPause() const;
  void setPause(bool pause);
  bool bCancel() const;
  void setCancel(bool cancel);

  EncodingTask* encodingTask() const { return task_.get(); }

  // Whether the thread has ended; WaitUntilFinished blocks until it has.
  bool finished() const;
  void WaitUntilFinished() const;

  // The progress callback handed to the engine, for the worker of the
  // calling thread; -1 (nothing done) on any other thread.
  static int updateProgression(const char* text, int64_t total_size, double time, double bitrate,
                               int failed, const char* message);

 private:
  void main();
  void startEncoding();
  int Progress(double time, int failed, const char* message);
  void EndInsideCallback();

  std::shared_ptr<EncodingTask> task_;
  WorkerHost* host_;

  mutable std::mutex mutex_;              // guards the members below
  mutable std::condition_variable wake_;  // pause, cancel and finished changes
  bool pause_ = false;
  bool cancel_ = false;
  bool finished_ = false;
  bool started_ = false;

  // Owned by the worker's thread.
  using Clock = std::chrono::steady_clock;
  bool ended_in_callback_ = false;
  Clock::time_point work_start_{};  // when the job began
  Clock::duration paused_{};        // time spent paused since
};
