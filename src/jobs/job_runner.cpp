/*
 * Runs one conversion job either on a thread of this process or in a spawned worker process, and
 * turns what it does into JobEvent callbacks. In the worker case commands go down a socket, while
 * a watching thread reads the worker's output lines, applies the hang and stop deadlines, reaps
 * the process and only then reports the end. The caller's thread and the watching thread share the
 * pause, stop and timing state under one mutex, and an eventfd wakes the watcher when a stop
 * changes its deadline. Destroying a job asks it to stop and then joins its thread.
 */
#include "jobs/job_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern "C" {
#include <libavutil/log.h>
}

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "jobs/ffmpeg_thread.h"
#include "jobs/worker_protocol.h"

extern char** environ;

namespace fs = std::filesystem;

// The environment variable wins over the path beside the running executable. For a program at
// /opt/app/bin/convert the second choice gives /opt/app/bin/vantello-worker.
std::string DefaultWorkerProgram() {
  // A variable that is set but empty counts as not set.
  if (const char* program = std::getenv("VANTELLO_WORKER"); program && *program) return program;
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (error) return "vantello-worker";
  return (self.parent_path() / "vantello-worker").string();
}

namespace {

// --- a job on a thread of this process ---

class ThreadJob : public RunningJob, public WorkerHost {
 public:
  // The thread starts in the body, once events_ and worker_ are built, because run() may report
  // through this object straight away.
  ThreadJob(const JobSpec& job_spec, JobEvents events)
      : events_(std::move(events)), worker_(std::make_shared<FfmpegThread>(job_spec, this)) {
    thread_ = std::thread([this] { worker_->run(); });
  }
  // Cancelling comes first so that the join has an end to wait for. The join keeps events_ and
  // this object alive until the last report has returned, so a job must not be destroyed from
  // inside its own event callback.
  ~ThreadJob() override {
    worker_->setCancel(true);
    thread_.join();
  }
  void Pause(bool pause) override { worker_->setPause(pause); }
  void Stop() override { worker_->setCancel(true); }

  // The worker's reports, on its thread.
  void setTotalProgress(double seconds, int64_t bytes) override {
    JobEvent event;
    event.kind = JobEvent::Kind::kProgress;
    event.seconds = seconds;
    event.bytes = bytes;
    events_(event);
  }
  void setIsPause(bool paused) override {
    JobEvent event;
    event.kind = JobEvent::Kind::kPaused;
    event.paused = paused;
    events_(event);
  }
  void jobEnded(const JobOutcome& outcome) override {
    JobEvent event;
    event.kind = JobEvent::Kind::kEnded;
    event.outcome = outcome;
    events_(event);
  }

 private:
  const JobEvents events_;
  const std::shared_ptr<FfmpegThread> worker_;
  std::thread thread_;
};

class ThreadLauncher : public JobLauncher {
 public:
  std::unique_ptr<RunningJob> Launch(const JobSpec& job_spec, JobEvents events) override {
    return std::make_unique<ThreadJob>(job_spec, std::move(events));
  }
};

// --- a job in a worker process ---

// A file descriptor that closes itself.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  // The source is left at -1, so just one of the two objects closes the descriptor.
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// Reads whole lines out of what comes in bits.
class LineBuffer {
 public:
  // Appends `data` and calls `line` for every complete line (without '\n').
  template <typename F>
  void Add(const char* data, std::size_t size, F&& line) {
    // Example: with "ab" held over, adding "c\nde" hands out "abc" and keeps "de" for the next
    // call.
    buffer_.append(data, size);
    std::size_t start = 0;
    for (std::size_t end; (end = buffer_.find('\n', start)) != std::string::npos; start = end + 1)
      line(std::string_view(buffer_).substr(start, end - start));
    // Erased once, after the loop, because the views handed to `line` point into buffer_. A
    // callback that needs the text later must copy it.
    buffer_.erase(0, start);
    // A line without an end that grows past all reason is cut.
    if (buffer_.size() > kLongestLine) {
      // What follows of such a line arrives as a line of its own, since nothing marks the cut.
      line(std::string_view(buffer_));
      buffer_.clear();
    }
  }
  // Hands out a last line that had no '\n'. Calling it with nothing buffered reports nothing.
  template <typename F>
  void Finish(F&& line) {
    if (!buffer_.empty()) line(std::string_view(buffer_));
    buffer_.clear();
  }

 private:
  // 1 << 20 is 1,048,576 bytes. The limit applies to the unfinished rest only, after the complete
  // lines have been taken out.
  static constexpr std::size_t kLongestLine = 1 << 20;
  std::string buffer_;
};

// Commands come from the caller's thread, while reading, killing, reaping and reporting happen on
// thread_. Once the constructor is done, the two meet only in the members guarded by mutex_ and in
// the eventfd.
class ProcessJob : public RunningJob {
 public:
  ProcessJob(const JobSpec& job_spec, JobEvents events, const ProcessLauncherOptions& options)
      : spec_(job_spec), events_(std::move(events)), options_(options) {
    // Spawning happens on the caller's thread, so pid() is valid as soon as the constructor
    // returns.
    const std::string error = Spawn();
    if (!error.empty()) {
      // Nothing runs: the job fails at once, from a thread as always.
      thread_ = std::thread([this, error] {
        RemoveTemporary();
        End(JobOutcome{JobResult::kFailed, error, {}});
      });
      return;
    }
    thread_ = std::thread([this] { Watch(); });
  }

  // Stop() is harmless on a job that has already ended: the command is lost and the watcher no
  // longer looks at the flag. The join then returns once the kEnded callback has.
  ~ProcessJob() override {
    Stop();
    thread_.join();
  }

  void Pause(bool pause) override {
    std::lock_guard lock(mutex_);
    paused_ = pause;
    // Restarting the silence clock keeps the time spent paused from counting towards hang_seconds
    // after a resume.
    last_sign_ = Clock::now();
    Send(pause ? worker_protocol::kPause : worker_protocol::kResume);
  }

  void Stop() override {
    {
      std::lock_guard lock(mutex_);
      // A repeated stop keeps the first stop_time_, so calling it again cannot push the kill
      // further away.
      if (stop_requested_) return;
      stop_requested_ = true;
      stop_time_ = Clock::now();
      Send(worker_protocol::kStop);
    }
    // The watcher may be asleep in poll with a timeout worked out before the stop, or with none at
    // all. Waking it makes it take up the shorter stop deadline.
    Wake();
  }

  pid_t pid() const override { return pid_; }

 private:
  using Clock = std::chrono::steady_clock;

  // Starts the worker with its standard input on a socket (commands; a
  // socket, so that writing to a worker that is gone raises no SIGPIPE),
  // its standard output and error on pipes. Returns what went wrong.
  std::string Spawn() {
    // Each descriptor goes into an Fd as soon as it exists, so the early returns below close what
    // was already opened.
    int commands[2], out[2], err[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, commands) != 0)
      return std::string("cannot start the worker: ") + std::strerror(errno);
    commands_ = Fd(commands[0]);
    // The child's ends are locals and close here when Spawn() returns. If this process kept a
    // write end open, the pipes would not reach their end when the worker exits and Watch() would
    // not finish.
    Fd child_in(commands[1]);
    if (pipe2(out, O_CLOEXEC) != 0)
      return std::string("cannot start the worker: ") + std::strerror(errno);
    out_ = Fd(out[0]);
    Fd child_out(out[1]);
    if (pipe2(err, O_CLOEXEC) != 0)
      return std::string("cannot start the worker: ") + std::strerror(errno);
    err_ = Fd(err[0]);
    Fd child_err(err[1]);
    wake_ = Fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    // Only this end becomes non-blocking; the worker's end of the pair is a separate open file and
    // still blocks on reads.
    fcntl(commands_.get(), F_SETFL, fcntl(commands_.get(), F_GETFL) | O_NONBLOCK);

    const std::string program =
        options_.program.empty() ? DefaultWorkerProgram() : options_.program;
    char duration[64];
    // to_chars ignores the locale, so 12.5 is written "12.5" even where the decimal sign is a
    // comma. The size passed leaves one byte for the terminating zero.
    const auto written = std::to_chars(duration, duration + sizeof duration - 1, spec_.duration);
    *written.ptr = '\0';
    std::vector<std::string> words{program,
                                   "--source",
                                   spec_.source,
                                   "--source-name",
                                   spec_.source_name,
                                   "--output",
                                   spec_.output,
                                   "--temporary",
                                   spec_.temporary,
                                   "--duration",
                                   duration,
                                   "--source-time",
                                   spec_.keep_source_time ? "keep" : "now",
                                   "--passes",
                                   spec_.passes == 2 ? "2" : "1",
                                   "--"};
    words.insert(words.end(), spec_.arguments.begin(), spec_.arguments.end());
    std::vector<char*> argv;
    // argv points into the strings of `words`, which must therefore not change or go away until
    // posix_spawn has returned.
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 clears close-on-exec on the copy, so the three standard descriptors survive the exec
    // although the originals are marked to close.
    posix_spawn_file_actions_adddup2(&actions, child_in.get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, child_out.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, child_err.get(), STDERR_FILENO);
    // Nothing else of this process reaches the worker.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A group of its own: a terminal's Ctrl-C is the queue's to handle.
    posix_spawnattr_setpgroup(&attributes, 0);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGCHLD}) sigaddset(&defaults, s);
    // Blocked and ignored signals are both inherited across exec. The empty mask and the default
    // actions give the worker normal signal handling whatever this process has set up.
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // Without its flag, each of the attributes set above would be ignored.
    posix_spawnattr_setflags(
        &attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    const int error =
        posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // posix_spawn returns the error number itself, so errno is not consulted here.
    if (error != 0) return "cannot start the worker '" + program + "': " + std::strerror(error);
    pid_ = pid;
    return {};
  }

  // Writes a command; called with mutex_ held. A worker that is gone or
  // reads nothing loses it: its end is watched for anyway.
  void Send(std::string_view command) {
    // After a failed Spawn() there may be no socket, yet Pause() and Stop() can still be called.
    if (commands_.get() < 0) return;
    [[maybe_unused]] const ssize_t n =
        send(commands_.get(), command.data(), command.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  }

  void Wake() {
    if (wake_.get() < 0) return;
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = write(wake_.get(), &one, sizeof one);
  }

  // The watching thread: forwards the worker's lines until both its
  // outputs end, kills it when it hangs or does not stop in time, and
  // reports how it ended.
  void Watch() {
    LineBuffer out_lines, err_lines;
    bool out_open = true, err_open = true, killed = false;
    std::string kill_reason;
    std::optional<JobOutcome> reported;
    const auto out_line = [&](std::string_view line) {
      JobEvent event;
      if (!worker_protocol::ParseWorkerLine(line, &event)) {
        // A line the protocol does not know becomes a log message and does not count as a sign of
        // life, so stray output cannot hold off the hang limit.
        Log(AV_LOG_WARNING, line);
        return;
      }
      {
        std::lock_guard lock(mutex_);
        last_sign_ = Clock::now();
      }
      if (event.kind == JobEvent::Kind::kEnded) {
        // The worker's own report is held back until its exit status is known, which keeps kEnded
        // the last event even if more lines follow.
        reported = event.outcome;
      } else {
        events_(event);
      }
    };
    const auto err_line = [&](std::string_view line) { Log(AV_LOG_ERROR, line); };
    {
      std::lock_guard lock(mutex_);
      last_sign_ = Clock::now();
    }
    while (out_open || err_open) {
      int timeout_ms = -1;
      // After a kill there is no deadline left: poll waits without a timeout for the outputs to
      // close.
      if (!killed) {
        std::lock_guard lock(mutex_);
        const Clock::time_point now = Clock::now();
        Clock::time_point deadline = Clock::time_point::max();
        // A stop replaces the hang limit, even while paused. A paused job without a stop has no
        // deadline. Example: a last sign at 100 s with hang_seconds 300 gives a deadline of 400 s,
        // so at 150 s poll waits 250,000 ms.
        if (stop_requested_) deadline = stop_time_ + kStopGrace;
        if (!paused_ && !stop_requested_)
          deadline = last_sign_ + std::chrono::duration_cast<Clock::duration>(
                                      std::chrono::duration<double>(options_.hang_seconds));
        if (deadline <= now) {
          kill_reason = stop_requested_ ? std::string()
                                        : "the conversion made no progress for " +
                                              std::to_string(std::lround(options_.hang_seconds)) +
                                              " s and was ended";
          kill(pid_, SIGKILL);
          killed = true;
        } else if (deadline != Clock::time_point::max()) {
          timeout_ms = static_cast<int>(
              std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count());
        }
      }
      // poll skips negative descriptors and leaves their revents at 0, so a closed output is
      // neither waited for nor read again.
      pollfd fds[3] = {{out_open ? out_.get() : -1, POLLIN, 0},
                       {err_open ? err_.get() : -1, POLLIN, 0},
                       {wake_.get(), POLLIN, 0}};
      if (poll(fds, 3, timeout_ms) < 0 && errno != EINTR) break;
      // Reads what an output has; at its end the last partial line goes too.
      const auto drain = [](const pollfd& fd, LineBuffer& lines, const auto& line, bool& open) {
        // Any event leads to a read, including a hang-up without data, because it is the read
        // returning 0 that marks the end.
        if (fd.revents == 0) return;
        char buffer[16384];
        const ssize_t n = read(fd.fd, buffer, sizeof buffer);
        if (n > 0) {
          lines.Add(buffer, static_cast<std::size_t>(n), line);
        } else if (n == 0 || errno != EINTR) {
          lines.Finish(line);
          open = false;
        }
      };
      drain(fds[0], out_lines, out_line, out_open);
      drain(fds[1], err_lines, err_line, err_open);
      if (fds[2].revents != 0) {
        uint64_t count;
        // Reading resets the eventfd's counter; left unread, it would make each later poll return
        // at once.
        [[maybe_unused]] const ssize_t n = read(wake_.get(), &count, sizeof count);
      }
    }
    int status = 0;
    // The process is reaped here and nowhere else, after the last possible kill(), so pid_ still
    // names this worker whenever it is signalled.
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    bool stopped;
    {
      std::lock_guard lock(mutex_);
      stopped = stop_requested_;
    }
    JobOutcome outcome;
    // A report counts only with a clean exit: "completed" followed by signal 11 becomes a failure.
    // It also comes before the stop, so a job that finished just as Stop() was called keeps its
    // real outcome.
    const bool worker_ended = reported && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (worker_ended) {
      outcome = *reported;
    } else if (stopped) {
      outcome = JobOutcome{JobResult::kCancelled, {}, {}};
    } else if (!kill_reason.empty()) {
      outcome = JobOutcome{JobResult::kFailed, kill_reason, {}};
    } else if (WIFSIGNALED(status)) {
      outcome = JobOutcome{
          JobResult::kFailed,
          "the conversion stopped unexpectedly (signal " + std::to_string(WTERMSIG(status)) + ")",
          {}};
    } else {
      outcome = JobOutcome{JobResult::kFailed,
                           "the conversion stopped unexpectedly (exit status " +
                               std::to_string(WEXITSTATUS(status)) + ")",
                           {}};
    }
    // A worker that ended by itself has cleaned up: what it left is a
    // complete conversion it could not name, which it reported.
    if (!worker_ended && outcome.result != JobResult::kCompleted) RemoveTemporary();
    End(outcome);
  }

  void Log(int level, std::string_view text) {
    JobEvent event;
    event.kind = JobEvent::Kind::kLog;
    event.level = level;
    // LineBuffer took the newline off; log messages carry it again.
    event.text = std::string(text) + "\n";
    events_(event);
  }

  // A worker that crashed or was killed left its temporary file behind.
  void RemoveTemporary() {
    // When both names are equal the files are the output itself, so nothing is deleted.
    if (spec_.temporary.empty() || spec_.temporary == spec_.output) return;
    std::error_code ignored;
    fs::remove(spec_.temporary, ignored);
  }

  void End(const JobOutcome& outcome) {
    JobEvent event;
    event.kind = JobEvent::Kind::kEnded;
    event.outcome = outcome;
    events_(event);
  }

  // How long a worker has to end by itself after a stop before it is killed.
  static constexpr Clock::duration kStopGrace = std::chrono::seconds(1);

  // Held as copies, because the thread uses them long after the constructor's references may be
  // gone.
  const JobSpec spec_;
  const JobEvents events_;
  const ProcessLauncherOptions options_;
  pid_t pid_ = 0;  // set before the watching thread starts
  Fd commands_, out_, err_, wake_;

  mutable std::mutex mutex_;  // guards the members below and writes to commands_
  bool paused_ = false;
  bool stop_requested_ = false;
  Clock::time_point stop_time_{};
  Clock::time_point last_sign_{};  // the worker's last line, or the last pause change

  std::thread thread_;  // the watching thread
};

class ProcessLauncher : public JobLauncher {
 public:
  explicit ProcessLauncher(ProcessLauncherOptions options) : options_(std::move(options)) {}
  std::unique_ptr<RunningJob> Launch(const JobSpec& job_spec, JobEvents events) override {
    return std::make_unique<ProcessJob>(job_spec, std::move(events), options_);
  }

 private:
  // Each job takes its own copy, so a running job does not depend on the launcher staying alive.
  const ProcessLauncherOptions options_;
};

}  // namespace

std::unique_ptr<JobLauncher> MakeProcessLauncher(ProcessLauncherOptions options) {
  return std::make_unique<ProcessLauncher>(std::move(options));
}

std::unique_ptr<JobLauncher> MakeThreadLauncher() {
  return std::make_unique<ThreadLauncher>();
}
