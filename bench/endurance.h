// Endurance runs (bench/README.md): the conversion queue started, paused,
// resumed and stopped over and over; many conversions in one process; many
// player opens and stops in one process. Each gives figures on the
// process's resident memory, its peak between jobs, its descriptors and its
// threads. endurance-bench runs them at length, the tests in a short form.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace endurance {

// What /proc tells about this process now.
struct ProcessSample {
  int64_t rss_kb = 0;   // resident memory
  int64_t peak_kb = 0;  // resident peak since the last ResetPeak
  int descriptors = 0;
  int threads = 0;
};
ProcessSample Sample();
// Starts a new resident peak (VmHWM) from the memory resident now.
void ResetPeak();
// Waits (up to `seconds`) until the process runs at most `threads` threads:
// a worker that has ended its job may still be leaving its thread.
int WaitForThreads(int threads, double seconds);

// Start, pause, resume and stop of the conversion queue on two jobs of a
// tiny clip, `cycles` times, with the real engine.
struct QueueFigures {
  int cycles = 0;       // cycles completed
  bool hang = false;    // a cycle did not come to rest within a minute
  int max_workers = 0;  // engine runs in progress at once, at most
  int engine_runs = 0;
  int error_alerts = 0;  // failures shown to the user (none expected)
  ProcessSample before, after;
};
QueueFigures QueueCycles(int cycles, const std::string& clip, const std::string& destination);

// Memory and descriptors, sampled at each job's start (between jobs) and its
// peak during each job, after `warmup` jobs.
struct MemoryFigures {
  int jobs = 0;
  int failures = 0;
  ProcessSample warm;           // at the start of the first job after the warm-up
  ProcessSample last;           // after the last job
  int64_t warm_peak_kb = 0;     // the highest peak of a warm-up job
  int64_t max_peak_kb = 0;      // the highest peak of a job after the warm-up
  std::vector<int64_t> rss_kb;  // at each job's start
};

// `jobs` conversions of `clip` with the default profile, one run of the
// queue (a worker thread per job), into `destination`.
MemoryFigures Conversions(int jobs, int warmup, const std::string& clip,
                          const std::string& destination);
// `opens` player opens of `clip`, each played until a few pictures are
// shown (or its sound has started), then stopped.
MemoryFigures PlayerOpens(int opens, int warmup, const std::string& clip);

// A tiny clip for these runs: 1 s of 96x64 H.264 and AAC.
void MakeTinyClip(const std::string& path);

}  // namespace endurance
