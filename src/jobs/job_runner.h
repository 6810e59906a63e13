// Running one conversion job, apart from the queue that decides which job
// runs: a launcher starts a job and reports what happens to it as events,
// and the queue answers with pause, resume and stop.
//
// The desktop application and vantello-convert run each job in a worker
// process of its own (vantello-worker, MakeProcessLauncher): a library that
// crashes on a hostile file takes only that job with it, and several jobs
// can run at once. MakeThreadLauncher runs a job on a thread of this
// process instead, through the engine that SetConversionEngine chose (tests
// script the engine that way).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// What a job converts, and how.
struct JobSpec {
  std::string source;       // the source file
  std::string source_name;  // its file name, which numbered output names are made from
  std::string output;       // the real output name
  // The hidden name the engine writes to until the output is complete and
  // checked (ClaimTemporaryOutput); equal to `output` for an image sequence,
  // which is written under its own names.
  std::string temporary;
  // The transcoder's argument vector, the program name first, writing
  // `temporary`.
  std::vector<std::string> arguments;
  double duration = 0;  // the source's length in seconds; 0 when unknown
  // The finished output takes the source's modification time, so that file
  // managers and photo libraries sort it where the source was.
  bool keep_source_time = true;
  // 2: the video is encoded in two passes (a size limit): a first run that
  // only measures, then the real one (PassArguments).
  int passes = 1;
};

// How a job ended.
enum class JobResult { kCompleted, kCancelled, kFailed };
struct JobOutcome {
  JobResult result = JobResult::kFailed;
  std::string reason;  // why it failed
  std::string output;  // the name it was written under (the real name, or a numbered one)
};

struct JobEvent {
  enum class Kind {
    kProgress,  // `seconds` of the output converted, `bytes` written
    kPaused,    // the engine holds still (`paused`) or goes on
    kLog,       // a message of the conversion: `level` (AV_LOG_*) and `text`
    kEnded,     // the last event: `outcome`
  };
  Kind kind = Kind::kProgress;
  double seconds = 0;
  int64_t bytes = 0;
  bool paused = false;
  int level = 0;
  std::string text;
  JobOutcome outcome;
};

// Receives a job's events in order, on a thread of the launcher's (never the
// caller's): it must be thread-safe towards the rest of the caller. kEnded
// is the last call.
using JobEvents = std::function<void(const JobEvent& event)>;

class RunningJob {
 public:
  // Stops a job that has not ended and waits until its events have ended.
  virtual ~RunningJob() = default;
  // Holds the conversion still at its next progress report, or lets it go on.
  virtual void Pause(bool pause) = 0;
  // Ends the job: it ends as cancelled within about a second, leaving no
  // output behind.
  virtual void Stop() = 0;
  // The worker process, or 0 for a job in this process.
  virtual pid_t pid() const { return 0; }
};

class JobLauncher {
 public:
  virtual ~JobLauncher() = default;
  // Starts `job_spec`. The launcher owns the temporary file from here on: it is
  // gone when the job ends unless it became the output.
  virtual std::unique_ptr<RunningJob> Launch(const JobSpec& job_spec, JobEvents events) = 0;
};

// Jobs in worker processes of their own. `program`: the worker program,
// by default vantello-worker beside this program (or $VANTELLO_WORKER). A
// worker that crashes or is killed ends its job as failed ("the conversion
// stopped unexpectedly (signal 11)"); one that reports nothing for
// `hang_seconds` while not paused is killed and fails its job.
struct ProcessLauncherOptions {
  std::string program;
  double hang_seconds = 300;
};
std::unique_ptr<JobLauncher> MakeProcessLauncher(ProcessLauncherOptions options = {});

// Jobs on a thread of this process, through GetConversionEngine(): each job
// is a run of its own, so several may convert at once.
std::unique_ptr<JobLauncher> MakeThreadLauncher();

// The worker program's path as MakeProcessLauncher finds it by default.
std::string DefaultWorkerProgram();
