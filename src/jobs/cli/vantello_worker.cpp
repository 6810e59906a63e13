// vantello-worker: runs one conversion job for the converter's queue, in a
// process of its own, and speaks the worker protocol (docs/worker-protocol.md)
// on its standard streams: the job's progress, pauses, messages and end on
// standard output; pause, resume and stop come on standard input, whose end
// stops the job too (the queue is gone).
//   vantello-worker --source FILE --source-name NAME --output FILE
//                   --temporary FILE --duration SECONDS -- ARGUMENT...
extern "C" {
#include <libavdevice/avdevice.h>
}

#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "jobs/ffmpeg_thread.h"
#include "jobs/worker_protocol.h"
#include "log/log.h"

namespace {

// Standard output, one whole line at a time from any thread.
class Reporter : public WorkerHost {
 public:
  void Write(const std::string& line) {
    std::lock_guard lock(mutex_);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  }
  void setTotalProgress(double seconds, int64_t bytes) override {
    Write(worker_protocol::ProgressLine(seconds, bytes));
  }
  void setIsPause(bool paused) override { Write(worker_protocol::PausedLine(paused)); }
  void jobEnded(const JobOutcome& outcome) override { Write(worker_protocol::EndLine(outcome)); }

 private:
  std::mutex mutex_;  // one line at a time
};

// Reads the queue's commands until the job ends or the input does.
void ReadCommands(FfmpegThread& worker) {
  std::string pending;
  char buffer[256];
  for (;;) {
    const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(n));
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
      const std::string command = pending.substr(0, end + 1);
      pending.erase(0, end + 1);
      if (command == worker_protocol::kPause) {
        worker.setPause(true);
      } else if (command == worker_protocol::kResume) {
        worker.setPause(false);
      } else if (command == worker_protocol::kStop) {
        worker.setCancel(true);
      }
    }
  }
  worker.setCancel(true);
}

int Usage() {
  std::fprintf(stderr,
               "usage: vantello-worker --source FILE --source-name NAME --output FILE "
               "--temporary FILE --duration SECONDS\n"
               "                      [--source-time keep|now] [--passes 1|2] -- ARGUMENT...\n"
               "Runs one conversion for the converter's queue.\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  JobSpec job_spec;
  int i = 1;
  for (; i + 1 < argc && std::strcmp(argv[i], "--") != 0; i += 2) {
    const std::string name = argv[i];
    const char* value = argv[i + 1];
    if (name == "--source") {
      job_spec.source = value;
    } else if (name == "--source-name") {
      job_spec.source_name = value;
    } else if (name == "--output") {
      job_spec.output = value;
    } else if (name == "--temporary") {
      job_spec.temporary = value;
    } else if (name == "--source-time") {
      if (std::strcmp(value, "keep") != 0 && std::strcmp(value, "now") != 0) return Usage();
      job_spec.keep_source_time = std::strcmp(value, "keep") == 0;
    } else if (name == "--passes") {
      if (std::strcmp(value, "1") != 0 && std::strcmp(value, "2") != 0) return Usage();
      job_spec.passes = value[0] - '0';
    } else if (name == "--duration") {
      const auto result = std::from_chars(value, value + std::strlen(value), job_spec.duration);
      if (result.ec != std::errc()) return Usage();
    } else {
      return Usage();
    }
  }
  if (i >= argc || std::strcmp(argv[i], "--") != 0 || i + 1 >= argc || job_spec.output.empty())
    return Usage();
  job_spec.arguments.assign(argv + i + 1, argv + argc);

  avdevice_register_all();
  Reporter reporter;
  // The engine's and the libraries' messages become the job's log; the
  // status line is what the progress lines already say.
  vlog::SetSink([&reporter](int level, vlog::Kind kind, std::string_view text) {
    if (kind == vlog::Kind::kStatus) return;
    reporter.Write(
        worker_protocol::LogLine(kind == vlog::Kind::kOutput ? AV_LOG_INFO : level, text));
  });

  auto worker = std::make_shared<FfmpegThread>(job_spec, &reporter);
  std::thread commands([&worker] { ReadCommands(*worker); });
  commands.detach();  // blocked in a read until the process ends
  worker->run();
  std::fflush(stdout);
  // The command thread may still be reading: leave without running
  // destructors under it.
  std::_Exit(0);
}
