// Entry, clean-up and the ends of a run of the transcoding engine.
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

// What belongs to the process rather than to a run: whether the process is
// the command-line program, and the terminal and signals of that program.
namespace {

// Set by the command-line program's main before its run; read when a run
// begins.
std::atomic<bool> g_command_line{false};

// The command-line program's terminal state, shared with the signal handler:
// written by term_init before the handlers are installed, read there only.
struct termios g_oldtty;
volatile sig_atomic_t g_tty_saved = 0;
// The signal that stops the command-line program's run; set by the handler,
// which only the command-line program installs.
volatile sig_atomic_t g_received_sigterm = 0;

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

// Whether the muxer of output file `index` has written a packet of any of
// its streams.
bool AnythingWritten(const EngineRun& run, std::size_t index) {
  const AVFormatContext* oc = run.output_files[index].ctx.get();
  if (!oc) return false;
  for (unsigned i = 0; i < oc->nb_streams; ++i) {
    if (oc->streams[i]->nb_frames > 0) return true;
  }
  return false;
}

// Releases what the run holds: output files (their byte outputs closed, no
// trailer written), input files, codec contexts and option holders. After
// a failure, a file the run created and never wrote to is removed again.
void ReleaseRun(EngineRun& run, bool failed = false) {
  std::vector<std::string> unused_files;
  for (std::size_t i = 0; i < run.output_files.size(); ++i) {
    const OutputFile& of = run.output_files[i];
    if (failed && !of.created_path.empty() && !AnythingWritten(run, i))
      unused_files.push_back(of.created_path);
  }
  for (OutputStream& ost : run.output_streams) EndEncoder(ost.enc.get(), ost.frame_number > 0);
  run.output_streams.clear();  // encoders, scalers, resamplers, FIFOs, logs
  for (OutputFile& of : run.output_files) {
    AVFormatContext* oc = of.ctx.get();
    if (oc && oc->oformat && !(oc->oformat->flags & AVFMT_NOFILE)) avio_closep(&oc->pb);
  }
  run.output_files.clear();
  for (const std::string& path : unused_files) std::remove(path.c_str());
  run.input_streams.clear();
  run.input_files.clear();
  run.settings.vstats_file.reset();
}

}  // namespace

int ReceivedSignal(const EngineRun& run) {
  return run.command_line ? static_cast<int>(g_received_sigterm) : 0;
}

bool KeyboardStopActive(const EngineRun& run) {
  return run.command_line && !run.settings.using_stdin && isatty(STDIN_FILENO);
}

void term_exit() {
  if (g_tty_saved) tcsetattr(STDIN_FILENO, TCSANOW, &g_oldtty);
}

void term_init(const EngineRun& run) {
  if (!run.command_line) return;  // inside the application the terminal is not ours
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
  // Once for the process, whichever run comes first.
  [[maybe_unused]] static const bool installed = [] {
    struct sigaction action {};
    action.sa_handler = sigterm_handler;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGQUIT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    std::atexit(term_exit);
    return true;
  }();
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

void Fatal(const std::string& text) {
  vlog::Write(AV_LOG_ERROR, text);
  throw RunFailed{text};
}

void FatalLine(const char* text) {
  vlog::Print(AV_LOG_ERROR, "%s\n", text);
  throw RunFailed{text};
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
  throw RunFailed{OpenErrorText(filename, err)};
}

void FFMpeg_SetCommandLineMode(bool command_line) {
  g_command_line.store(command_line);
}

namespace {

// Reports the end of a failed run through its callback. A callback that
// throws here has nothing left to stop.
void ReportFailure(EngineRun& run, const std::string& message) {
  if (!run.callback) return;
  try {
    run.callback("", 0, 0.0, 0.0, 1, message.c_str());
  } catch (...) {
  }
}

// Ends the command-line program's run stopped by a signal: the terminal as
// it was, the message, the report. Whether it was.
bool EndedBySignal(EngineRun& run) {
  const int sig = ReceivedSignal(run);
  if (!sig) return false;
  term_exit();
  const std::string text = Format("Received signal %d: terminating.\n", sig);
  vlog::Write(AV_LOG_ERROR, text);
  run.exit_status = 255;
  ReportFailure(run, text);
  return true;
}

// Reads the options, opens the files and converts. Ends by returning (the
// run done) or by throwing RunFailed, RunEnded, OptionExit or whatever the
// callback throws; releases nothing itself.
void Convert(EngineRun& run, int argc, const char* const* argv) {
  run.settings.program_name = argc > 0 && argv[0] ? argv[0] : "";
  run.holders.emplace(OptionHolders::Make(run.settings.sws_flags));
  const std::vector<OptionSpec> options = OptionTable(run);
  parse_options(argc, argv, options.data(), &run, [](void* context, const char* filename) {
    opt_output_file(*static_cast<EngineRun*>(context), filename);
  });

  if (run.output_files.empty()) FatalLine("At least one output file must be specified");
  if (run.input_files.empty()) FatalLine("At least one input file must be specified");
  CheckOutputFiles(run);

  const int64_t ti = UserCpuTime();
  if (av_encode(run) < 0) throw RunFailed{"av_encode failed"};
  // An output that received nothing (a start time past the end of the
  // input, say) is no conversion: it fails, and the file goes.
  for (std::size_t i = 0; i < run.output_files.size(); ++i) {
    if (!AnythingWritten(run, i)) {
      Fatal(
          Format("Nothing was written to '%s': the input holds nothing in the chosen "
                 "time range\n",
                 run.output_files[i].ctx->url));
    }
  }
  const int64_t used = UserCpuTime() - ti;
  if (run.settings.do_benchmark)
    vlog::PrintOutput("bench: utime=%0.3fs\n", static_cast<double>(used) / 1000000.0);
}

// Runs `run` to its end and releases it; what went wrong becomes its exit
// status and, but for a cancel, its failure report.
void Execute(EngineRun& run, int argc, const char* const* argv) {
  try {
    Convert(run, argc, argv);
    const bool stopped = ReceivedSignal(run) != 0;
    ReleaseRun(run, stopped);
    EndedBySignal(run);
  } catch (const RunFailed& e) {
    ReleaseRun(run, true);
    if (EndedBySignal(run)) return;
    run.exit_status = 1;
    ReportFailure(run, e.message);
  } catch (const RunEnded&) {
    // A listing shown: released without a report.
    ReleaseRun(run);
  } catch (const OptionExit& e) {
    ReleaseRun(run);
    run.exit_status = e.status;
    if (run.command_line) return;  // the message is out; the status is the program's
    // Inside the application an option error or an information option
    // ends this run as a failure.
    std::string text = e.message;
    if (text.empty()) text = "The options only asked for information; nothing was converted.";
    run.exit_status = 1;
    ReportFailure(run, text);
  } catch (const EndConversion&) {
    // Cancelled from a progress report: released without a further report.
    ReleaseRun(run);
    run.exit_status = 255;
  } catch (const std::exception& e) {
    // Out of memory and the like: the run fails like any other failure.
    ReleaseRun(run, true);
    vlog::Print(AV_LOG_ERROR, "%s\n", e.what());
    run.exit_status = 1;
    ReportFailure(run, e.what());
  } catch (...) {
    ReleaseRun(run, true);
    run.exit_status = 1;
  }
}

}  // namespace

void RunConversion(EngineRun& run, int argc, const char* const* argv) {
  CLocaleScope c_locale;
  vlog::InstallLibraryCallback();
  const vlog::LevelScope log_level(vlog::kDefaultLevel);  // until -v sets the run's own
  Execute(run, argc, argv);
}

int FFMpeg_StartConvert(int argc, const char* const* argv, ProgressCallback callback) {
  EngineRun run;
  run.callback = std::move(callback);
  run.command_line = g_command_line.load();
  RunConversion(run, argc, argv);
  return run.exit_status;
}
