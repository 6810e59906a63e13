// Entry, reset, clean-up and error exits of the transcoding engine.
#include <locale.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "log/log.h"
#include "transcoder/engine_internal.h"

// The engine's process-wide state, in one place: the run in progress and
// what the process's terminal and signals look like to it.
namespace engine_run {

// Belongs to the thread inside FFMpeg_StartConvert that holds the guard.
EngineRun g_run;
// Whether a run is in progress: taken by RunGuard, so that a second call
// while one runs is refused instead of resetting the first one's state.
std::atomic<bool> g_in_progress{false};
// Set before any run, by the command-line program's main.
bool g_command_line = false;

// Terminal state, shared with the signal handler: written before the
// handlers are installed, read there only.
struct termios g_oldtty;
volatile sig_atomic_t g_tty_saved = 0;
volatile sig_atomic_t g_received_sigterm = 0;

// Holds the engine for one run, if no other run holds it.
class RunGuard {
 public:
  RunGuard() : held_(!g_in_progress.exchange(true, std::memory_order_acquire)) {}
  ~RunGuard() {
    if (held_) g_in_progress.store(false, std::memory_order_release);
  }
  RunGuard(const RunGuard&) = delete;
  RunGuard& operator=(const RunGuard&) = delete;
  bool held() const { return held_; }

 private:
  const bool held_;
};

EngineRun& Current() {
  return g_run;
}

}  // namespace engine_run

using namespace engine_run;

namespace {

void sigterm_handler(int sig) {
  g_received_sigterm = sig;
  if (g_tty_saved) tcsetattr(STDIN_FILENO, TCSANOW, &g_oldtty);
}

// Makes the calling thread use the C locale for as long as it lives, so that
// numbers are read and written the same way whatever locale the process
// runs in (the desktop application runs in the user's).
class CLocaleScope {
 public:
  CLocaleScope() {
    c_locale_ = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    if (c_locale_) previous_ = uselocale(c_locale_);
  }
  ~CLocaleScope() {
    if (!c_locale_) return;
    uselocale(previous_);
    freelocale(c_locale_);
  }
  CLocaleScope(const CLocaleScope&) = delete;
  CLocaleScope& operator=(const CLocaleScope&) = delete;

 private:
  locale_t c_locale_ = nullptr;
  locale_t previous_ = nullptr;
};

int64_t UserCpuTime() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<int64_t>(usage.ru_utime.tv_sec) * 1000000 + usage.ru_utime.tv_usec;
}

// Puts every setting and table back to its default.
void init() {
  EngineRun& r = g_run;
  r.output_streams.clear();
  r.input_streams.clear();
  r.output_files.clear();
  r.input_files.clear();
  r.holders.reset();
  r.s = Settings{};
}

// Whether the muxer of output file `index` has written a packet of any of
// its streams.
bool AnythingWritten(std::size_t index) {
  const AVFormatContext* oc = g_run.output_files[index].ctx.get();
  if (!oc) return false;
  for (unsigned i = 0; i < oc->nb_streams; ++i) {
    if (oc->streams[i]->nb_frames > 0) return true;
  }
  return false;
}

// Releases what the run holds: output files (their byte outputs closed, no
// trailer written), input files, codec contexts and option holders. After
// a failure, a file the run created and never wrote to is removed again.
void ReleaseRun(bool failed = false) {
  EngineRun& r = g_run;
  std::vector<std::string> unused_files;
  for (std::size_t i = 0; i < r.output_files.size(); ++i) {
    const OutputFile& of = r.output_files[i];
    if (failed && !of.created_path.empty() && !AnythingWritten(i))
      unused_files.push_back(of.created_path);
  }
  for (OutputStream& ost : r.output_streams) EndEncoder(ost.enc.get(), ost.frame_number > 0);
  r.output_streams.clear();  // encoders, scalers, resamplers, FIFOs, logs
  for (OutputFile& of : r.output_files) {
    AVFormatContext* oc = of.ctx.get();
    if (oc && oc->oformat && !(oc->oformat->flags & AVFMT_NOFILE)) avio_closep(&oc->pb);
  }
  r.output_files.clear();
  for (const std::string& path : unused_files) std::remove(path.c_str());
  r.input_streams.clear();
  r.input_files.clear();
  r.s.intra_matrix.clear();
  r.s.inter_matrix.clear();
  r.s.vstats_file.reset();
  r.s.vstats_filename.clear();
  r.s.video_codec_name.clear();
  r.s.audio_codec_name.clear();
  r.s.subtitle_codec_name.clear();
  r.s.video_standard.clear();
  if (r.holders) r.holders->opt_names.clear();
}

}  // namespace

int ReceivedSignal() {
  return g_received_sigterm;
}

bool KeyboardStopActive() {
  return g_command_line && !g_run.s.using_stdin && isatty(STDIN_FILENO);
}

void term_exit() {
  if (g_tty_saved) tcsetattr(STDIN_FILENO, TCSANOW, &g_oldtty);
}

void term_init() {
  if (!g_command_line) return;  // inside the application the terminal is not ours
  if (isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &g_oldtty) == 0) {
    g_tty_saved = 1;
    struct termios tty = g_oldtty;
    tty.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    tty.c_oflag |= OPOST;
    tty.c_lflag &= ~(ECHO | ECHONL | ICANON | IEXTEN);
    tty.c_cflag &= ~(CSIZE | PARENB);
    tty.c_cflag |= CS8;
    tty.c_cc[VMIN] = 1;
    tty.c_cc[VTIME] = 0;
    tcsetattr(STDIN_FILENO, TCSANOW, &tty);
  }
  static bool installed = false;
  if (!installed) {
    installed = true;
    struct sigaction action {};
    action.sa_handler = sigterm_handler;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGQUIT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    std::atexit(term_exit);
  }
}

int read_key() {
  if (!isatty(STDIN_FILENO)) return -1;
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(STDIN_FILENO, &readable);
  struct timeval no_wait {};
  if (select(STDIN_FILENO + 1, &readable, nullptr, nullptr, &no_wait) <= 0) return -1;
  unsigned char ch = 0;
  const ssize_t n = read(STDIN_FILENO, &ch, 1);
  return n == 1 ? ch : static_cast<int>(n);
}

std::string Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  const int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text;
  if (n > 0) {
    text.resize(static_cast<std::size_t>(n));
    std::vsnprintf(text.data(), text.size() + 1, format, args);
  }
  va_end(args);
  return text;
}

std::string ErrorText(int err) {
  char buffer[AV_ERROR_MAX_STRING_SIZE] = "";
  av_strerror(err, buffer, sizeof buffer);
  return buffer;
}

int av_exit(int code, const std::string& message) {
  ReleaseRun(code != 0 || g_received_sigterm);
  if (const int sig = g_received_sigterm) {
    term_exit();
    const std::string text = Format("Received signal %d: terminating.\n", sig);
    vlog::Write(AV_LOG_ERROR, text);
    if (g_run.callback) g_run.callback("", 0, 0.0, 0.0, 1, text.c_str());
    std::exit(255);
  }
  if (code == 0) return 0;
  if (g_run.callback) g_run.callback("", 0, 0.0, 0.0, 1, message.c_str());
  throw RunEnded{};
}

void Fatal(const std::string& text) {
  vlog::Write(AV_LOG_ERROR, text);
  av_exit(1, text);
  throw RunEnded{};  // not reached: av_exit throws for a failure
}

void FatalLine(const char* text) {
  vlog::Print(AV_LOG_ERROR, "%s\n", text);
  av_exit(1, text);
  throw RunEnded{};
}

std::string OpenErrorText(const std::string& filename, int err) {
  const char* name = filename.c_str();
  switch (err) {
    case AVERROR_INVALIDDATA:
    case AVERROR(EINVAL):
      return Format("%s: Error while parsing header\n", name);
    case AVERROR(EDOM):
      return Format(
          "%s: Incorrect image filename syntax.\n"
          "Use '%%d' to specify the image number:\n"
          "  for img1.jpg, img2.jpg, ..., use 'img%%d.jpg';\n"
          "  for img001.jpg, img002.jpg, ..., use 'img%%03d.jpg'.\n",
          name);
    case AVERROR(EILSEQ):
    case AVERROR_DEMUXER_NOT_FOUND:
    case AVERROR_MUXER_NOT_FOUND:
      return Format("%s: Unknown format\n", name);
    case AVERROR(ENOMEM):
      return Format("%s: memory allocation error occurred\n", name);
    case AVERROR(EIO):
    case AVERROR_EOF:
      return Format(
          "%s: I/O error occurred\n"
          "Usually that means that input file is truncated and/or corrupted.\n",
          name);
    case AVERROR(ENOENT):
      return Format("%s: no such file or directory\n", name);
    case AVERROR(EPERM):
      return Format("%s: not opened: it refers to files it may not read\n", name);
    case AVERROR_EXIT:
      return Format("%s: interrupted\n", name);
    default:
      return Format("%s: Error while opening file\n", name);
  }
}

void print_error(const std::string& filename, int err) {
  vlog::Write(AV_LOG_ERROR, OpenErrorText(filename, err));
}

void printError(const std::string& filename, int err) {
  av_exit(1, OpenErrorText(filename, err));
  throw RunEnded{};
}

void FFMpeg_SetCommandLineMode(bool command_line) {
  g_command_line = command_line;
}

bool CommandLineMode() {
  return g_command_line;
}

void FFMpeg_StartConvert(int argc, const char* const* argv, ProgressCallback callback) {
  const RunGuard guard;
  if (!guard.held()) {
    // Another thread's run holds the engine: this one fails at once and
    // leaves that run alone.
    vlog::Print(AV_LOG_ERROR, "%s\n", kAnotherRunText);
    try {
      if (callback) callback("", 0, 0.0, 0.0, 1, kAnotherRunText);
    } catch (...) {
    }
    return;
  }
  CLocaleScope c_locale;
  vlog::InstallLibraryCallback();
  const vlog::LevelScope log_level(vlog::kDefaultLevel);  // until -v sets the run's own
  EngineRun& r = g_run;
  try {
    init();
    g_received_sigterm = 0;
    r.callback = std::move(callback);
    r.s.program_name = argc > 0 && argv[0] ? argv[0] : "";
    r.holders.emplace(OptionHolders::Make(r.s.sws_flags));

    try {
      parse_options(argc, argv, options, opt_output_file);
    } catch (const OptionExit& e) {
      if (g_command_line) {
        ReleaseRun();
        std::exit(e.status);
      }
      // Inside the application an option error or an information option
      // ends this run only.
      std::string text = e.message;
      if (text.empty()) text = "The options only asked for information; nothing was converted.";
      av_exit(1, text);
    }

    if (r.output_files.empty()) FatalLine("At least one output file must be specified");
    if (r.input_files.empty()) FatalLine("At least one input file must be specified");
    CheckOutputFiles();

    const int64_t ti = UserCpuTime();
    if (av_encode() < 0) av_exit(1, "av_encode failed");
    // An output that received nothing (a start time past the end of the
    // input, say) is no conversion: it fails, and the file goes.
    for (std::size_t i = 0; i < r.output_files.size(); ++i) {
      if (!AnythingWritten(i)) {
        Fatal(
            Format("Nothing was written to '%s': the input holds nothing in the chosen "
                   "time range\n",
                   r.output_files[i].ctx->url));
      }
    }
    const int64_t used = UserCpuTime() - ti;
    if (r.s.do_benchmark)
      vlog::PrintOutput("bench: utime=%0.3fs\n", static_cast<double>(used) / 1000000.0);
    av_exit(0, "");
  } catch (const RunEnded&) {
    // Reported and released by av_exit.
  } catch (const EndConversion&) {
    // Cancelled from a progress report: released without a further report.
    ReleaseRun();
  } catch (const std::exception& e) {
    // Out of memory and the like: the run fails like any other failure.
    ReleaseRun(true);
    std::fprintf(stderr, "%s\n", e.what());
    try {
      if (r.callback) r.callback("", 0, 0.0, 0.0, 1, e.what());
    } catch (...) {
    }
  } catch (...) {
    ReleaseRun(true);
  }
  r.callback = nullptr;
}
