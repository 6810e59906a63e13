// vantello-convert: the converter on the command line. A thin front end over
// the converter window's logic (ConvertController) with a terminal for a
// window: the files are added as the window adds them, converted one after
// another into the destination folder with the progress on standard error,
// and can be paused and stopped from the keyboard.
extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "converter_ui/cli/progress.h"
#include "converter_ui/cli/terminal.h"
#include "converter_ui/command_line.h"
#include "converter_ui/convert_controller.h"
#include "log/log.h"
#include "profiles/conversion.h"
#include "profiles/resource_path.h"
#include "toolkit/memory.h"
#include "transcoder/encoder_catalog.h"
#include "transcoder/engine.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kProgram = "vantello-convert";

// Exit statuses.
constexpr int kSucceeded = 0;
constexpr int kFailed = 1;
constexpr int kUsageError = 2;

// The window's toolbar buttons, by their tags.
constexpr int kStartTool = 3;
constexpr int kPauseTool = 4;

void Usage(std::FILE* out) {
  std::fprintf(
      out,
      "usage: vantello-convert [--profile NAME] [--quality NAME] [--dest DIR] [--jobs N]\n"
      "                        [--always-reencode] [--max-size SIZE] FILE...\n"
      "       vantello-convert --print-command [--profile NAME] [--quality NAME] [--dest DIR] "
      "FILE...\n"
      "       vantello-convert --info FILE...\n"
      "       vantello-convert --list-profiles\n"
      "       vantello-convert --list-encoders [FORMAT]\n"
      "       vantello-convert --help\n"
      "\n"
      "Converts the files into a folder with an output profile and one of its quality\n"
      "levels, as the converter window does: each in a process of its own, in the\n"
      "order given, and the next one after a file that fails.\n"
      "\n"
      "  --profile NAME   the output profile: a title of the profile menu, e.g.\n"
      "                   \"MP4 Video (H.264 + AAC)\", a file of the profile folder,\n"
      "                   e.g. mp3.ini, or the path of a profile file (default: the\n"
      "                   start-up profile)\n"
      "  --quality NAME   one of the profile's quality levels (default: the first)\n"
      "  --dest DIR       the folder for the converted files, made when missing\n"
      "                   (default: the videos folder)\n"
      "  --jobs N, -j N   convert N files at once (1 to the number of cores; default 1)\n"
      "  --always-reencode  encode every stream, also one that already is what the\n"
      "                   profile asks for (which is otherwise copied as it is)\n"
      "  --max-size SIZE  make each output at most SIZE: 25M or 25MB (of 1,000,000\n"
      "                   bytes), 1G; the video is encoded in two passes to fill it\n"
      "  --print-command  print each file's transcoder command; convert nothing\n"
      "  --info           print each file's media properties\n"
      "  --list-profiles  print the profile menu with the quality levels\n"
      "  --list-encoders [FORMAT]  print the video and audio encoders that work on\n"
      "                   this machine, for files of FORMAT (e.g. mp4, matroska,\n"
      "                   webm) or for any format\n"
      "  --help           print this text\n"
      "\n"
      "On a terminal, p pauses and resumes the conversion, q or Ctrl-C stops it.\n"
      "Exit status: 0 when every file was converted, 1 when one was not,\n"
      "2 for a wrong command line.\n"
      "\n"
      "The profile folder: %s\n",
      ProfileFolder().c_str());
}

// --- the command line ---

enum class Mode { kConvert, kPrintCommand, kInfo, kListProfiles, kListEncoders, kHelp };

struct Options {
  Mode mode = Mode::kConvert;
  std::optional<std::string> profile, quality, dest;
  int jobs = 1;
  bool always_reencode = false;
  int size_limit_mb = 0;  // 0: none
  std::vector<std::string> files;
};

// A size as "25M", "25MB", "25" (megabytes of 1,000,000 bytes) or "1.5G";
// 0 when it is not one.
int ParseSizeMb(const std::string& text) {
  std::size_t end = 0;
  double value = 0;
  try {
    value = std::stod(text, &end);
  } catch (const std::exception&) {
    return 0;
  }
  std::string unit = text.substr(end);
  for (char& c : unit) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  double factor = 0;
  if (unit.empty() || unit == "M" || unit == "MB") factor = 1;
  if (unit == "G" || unit == "GB") factor = 1000;
  const double mb = value * factor;
  if (!(mb >= 1) || mb > 1e9) return 0;
  return static_cast<int>(mb);
}

// Reads the command line into `options`; returns what is wrong with it, an
// empty text when there is nothing at all.
std::optional<std::string> ParseCommandLine(int argc, char** argv, Options& options) {
  if (argc < 2) return std::string();
  std::optional<std::string> mode_option;
  bool files_only = false;
  bool jobs_given = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (files_only || arg.size() < 2 || arg[0] != '-') {
      options.files.push_back(arg);
      continue;
    }
    if (arg == "--") {
      files_only = true;
      continue;
    }
    const std::size_t equals = arg.find('=');
    const std::string name = arg.starts_with("--") ? arg.substr(0, equals) : arg;
    std::optional<std::string> value;
    if (name.size() < arg.size()) value = arg.substr(equals + 1);

    std::optional<std::string>* target = name == "--profile"   ? &options.profile
                                         : name == "--quality" ? &options.quality
                                         : name == "--dest"    ? &options.dest
                                                               : nullptr;
    if (target) {
      if (!value) {
        if (i + 1 >= argc) return name + " needs a value";
        value = argv[++i];
      }
      *target = *value;
      continue;
    }

    if (name == "--jobs" || name == "-j") {
      if (!value) {
        if (i + 1 >= argc) return name + " needs a value";
        value = argv[++i];
      }
      const int most = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
      int jobs = 0;
      const auto [end, error] = std::from_chars(value->data(), value->data() + value->size(), jobs);
      if (error != std::errc() || end != value->data() + value->size() || jobs < 1 || jobs > most)
        return name + " takes a number from 1 to " + std::to_string(most);
      options.jobs = jobs;
      jobs_given = true;
      continue;
    }

    Mode mode = Mode::kConvert;
    if (name == "--max-size") {
      if (!value) {
        if (i + 1 >= argc) return name + " needs a value";
        value = argv[++i];
      }
      options.size_limit_mb = ParseSizeMb(*value);
      if (options.size_limit_mb <= 0) return name + " takes a size such as 25M or 1G";
      continue;
    }
    if (name == "--always-reencode") {
      if (value) return name + " takes no value";
      options.always_reencode = true;
      continue;
    }
    if (name == "--keep-going") {
      // What every run does now; kept so that older scripts still work.
      if (value) return name + " takes no value";
      continue;
    } else if (name == "--print-command") {
      mode = Mode::kPrintCommand;
    } else if (name == "--info") {
      mode = Mode::kInfo;
    } else if (name == "--list-profiles") {
      mode = Mode::kListProfiles;
    } else if (name == "--list-encoders") {
      mode = Mode::kListEncoders;
      // The format may follow after "=".
      if (value) options.files.push_back(*value);
      value.reset();
    } else if (name == "--help" || name == "-h") {
      options.mode = Mode::kHelp;
      return std::nullopt;
    } else {
      return "unknown option '" + arg + "'";
    }
    if (value) return name + " takes no value";
    if (mode_option && *mode_option != name)
      return *mode_option + " and " + name + " exclude each other";
    mode_option = name;
    options.mode = mode;
  }

  const bool conversion_options =
      options.profile || options.quality || options.dest || jobs_given || options.always_reencode;
  if ((options.mode == Mode::kInfo || options.mode == Mode::kListProfiles ||
       options.mode == Mode::kListEncoders) &&
      conversion_options) {
    return *mode_option + " takes no --profile, --quality, --dest or --jobs";
  }
  if (options.mode == Mode::kListProfiles) {
    if (!options.files.empty()) return "--list-profiles takes no files";
  } else if (options.mode == Mode::kListEncoders) {
    if (options.files.size() > 1) return "--list-encoders takes one format at most";
  } else if (options.files.empty()) {
    return "no files given";
  }
  return std::nullopt;
}

// --- profile, quality and destination ---

std::string FileName(const std::string& path) {
  return fs::path(path).filename().string();
}

std::vector<const ProfileMenuItem*> MenuEntries(const ProfileMenuModel& menu) {
  std::vector<const ProfileMenuItem*> entries;
  for (std::size_t i = 1; i < menu.items().size(); ++i) {
    for (const ProfileMenuItem& entry : menu.items()[i].submenu) {
      if (entry.kind == ProfileMenuItem::Kind::kEntry) entries.push_back(&entry);
    }
  }
  return entries;
}

// The profile `name` stands for: a title of the menu, a profile file of the
// profile folder, or the path of a profile file. A file that is an entry of
// the menu is that entry, another one is titled with its file name.
std::optional<ProfileMenuItem> FindProfile(const ProfileMenuModel& menu, const std::string& name) {
  const auto entries = MenuEntries(menu);
  for (const ProfileMenuItem* entry : entries) {
    if (entry->title == name) return *entry;
  }
  std::error_code error;
  std::string path;
  if (name.find('/') == std::string::npos && fs::is_regular_file(ProfileFolder() + name, error)) {
    path = ProfileFolder() + name;
  } else if (fs::is_regular_file(name, error)) {
    path = fs::absolute(name, error).lexically_normal().string();
  } else {
    return std::nullopt;
  }
  for (const ProfileMenuItem* entry : entries) {
    if (fs::equivalent(entry->profile_path, path, error)) return *entry;
  }
  ProfileMenuItem file;
  file.kind = ProfileMenuItem::Kind::kEntry;
  file.title = FileName(path);
  file.profile_path = path;
  return file;
}

// Chooses the profile and quality of the jobs still to be added; an error
// text when the options name none.
std::optional<std::string> ChooseProfile(ConvertController& controller, const Options& options) {
  if (options.profile) {
    const auto entry = FindProfile(controller.profileMenu(), *options.profile);
    if (!entry) {
      return "unknown profile '" + *options.profile +
             "': not a title of the profile menu, a file of " + ProfileFolder() +
             " or a profile file (--list-profiles shows the menu)";
    }
    controller.SelectOutputProfile(*entry);
  }
  const std::string title = controller.profileMenu().current().title;
  const std::vector<std::string>& qualities = controller.qualities();
  if (qualities.empty()) return "the profile '" + title + "' has no quality levels";
  if (options.quality) {
    if (std::find(qualities.begin(), qualities.end(), *options.quality) == qualities.end()) {
      std::string text =
          "unknown quality '" + *options.quality + "' for '" + title + "'; its qualities are:";
      for (const std::string& q : qualities) text += "\n  " + q;
      return text;
    }
    // With no job selected this sets the quality that new jobs get.
    controller.SelectNone();
    controller.updateSelectItemQuality(*options.quality);
  }
  return std::nullopt;
}

struct Failure {
  int status;
  std::string text;
};

// Sets the destination folder before the files are added: their outputs are
// named in it. Converting makes the folder when it is missing.
std::optional<Failure> ChooseDestination(ConvertController& controller, FileSystem& files,
                                         const Options& options) {
  const bool convert = options.mode == Mode::kConvert;
  std::string folder;
  if (options.dest) {
    folder = *options.dest;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    bool is_folder = false;
    if (files.Exists(folder, &is_folder)) {
      if (!is_folder) return Failure{kUsageError, "'" + folder + "' is not a folder"};
    } else if (convert && !files.CreateFolder(folder)) {
      return Failure{kFailed, "cannot make the folder '" + folder + "'"};
    }
    if (convert && access(folder.c_str(), W_OK | X_OK) != 0)
      return Failure{kFailed, "the destination folder '" + folder + "' is not writable"};
    controller.SetDestination(folder);
    return std::nullopt;
  }
  if (convert) {
    controller.InitDefaultDestination();  // shows its own alert when the folder cannot be made
    folder = controller.destination();
  } else {
    folder = VideosFolder();
    controller.SetDestination(folder);
  }
  if (folder.empty()) return Failure{kUsageError, "no videos folder without HOME: give --dest"};
  bool is_folder = false;
  if (convert && files.Exists(folder, &is_folder) && !is_folder)
    return Failure{kFailed, "the destination '" + folder + "' is a file, not a folder"};
  // (A folder that could not be made was reported by the controller's alert.)
  if (convert && !is_folder) return Failure{kFailed, ""};
  if (convert && access(folder.c_str(), W_OK | X_OK) != 0)
    return Failure{kFailed, "the destination folder '" + folder + "' is not writable"};
  return std::nullopt;
}

// --- the files ---

struct Source {
  std::string path;                    // as given
  std::shared_ptr<EncodingTask> task;  // null when the file was refused
};

std::vector<Source> AddFiles(ConvertController& controller, const Options& options) {
  std::vector<Source> sources;
  for (const std::string& path : options.files) {
    // As the open panel adds files; a refused file shows the controller's alert.
    const bool added = controller.AddFile(path, false);
    sources.push_back({path, added ? controller.tasks().back() : nullptr});
    if (added && (options.always_reencode || options.size_limit_mb > 0)) {
      ConversionOption option = controller.tasks().back()->OptionSnapshot();
      option.bAlwaysReencode = options.always_reencode;
      option.nSizeLimitMB = options.size_limit_mb;
      controller.tasks().back()->setOutputOption(&option);
    }
  }
  return sources;
}

bool AllAdded(const std::vector<Source>& sources) {
  return std::all_of(sources.begin(), sources.end(), [](const Source& s) { return s.task; });
}

int PrintCommands(const ConvertController& controller, const std::vector<Source>& sources) {
  // The names a run would write: each job's name is derived again as it
  // starts, when the jobs before it have written theirs.
  for (const auto& task : controller.tasks()) {
    const std::string line =
        CommandLineText(PlannedArguments(controller, *task, task->OptionSnapshot()));
    std::printf("%s\n", line.c_str());
  }
  return AllAdded(sources) ? kSucceeded : kFailed;
}

int PrintInfo(ConvertController& controller, const std::vector<std::string>& paths) {
  int status = kSucceeded;
  bool first = true;
  for (const std::string& path : paths) {
    if (!controller.AddFile(path, false)) {
      status = kFailed;
      continue;
    }
    std::printf("%s%s:\n", first ? "" : "\n", path.c_str());
    first = false;
    // The window's media property command on the file's row; the view prints.
    controller.SetSelection({static_cast<int>(controller.tasks().size()) - 1});
    controller.ShowMediaProperty();
  }
  return status;
}

int ListProfiles(const ProfileMenuModel& menu) {
  const auto print_entry = [](const ProfileMenuItem& entry) {
    std::printf("  %s [%s]\n", entry.title.c_str(), FileName(entry.profile_path).c_str());
    for (const std::string& quality : ProfileMenuModel::SetOutputQualities(entry.profile_path)) {
      std::printf("      %s\n", quality.c_str());
    }
  };
  std::printf("Default:\n");
  print_entry(menu.current());
  for (std::size_t i = 1; i < menu.items().size(); ++i) {
    const ProfileMenuItem& group = menu.items()[i];
    std::printf("\n%s\n", group.title.c_str());
    for (const ProfileMenuItem& entry : group.submenu) {
      if (entry.kind == ProfileMenuItem::Kind::kEntry) print_entry(entry);
    }
  }
  return kSucceeded;
}

// The encoders for files of `format` (any format when empty), as the
// options dialog offers them.
int ListEncoders(const std::string& format) {
  if (!format.empty() && !av_guess_format(format.c_str(), nullptr, nullptr)) {
    std::fprintf(stderr, "%s: unknown format '%s'\n", kProgram, format.c_str());
    return kUsageError;
  }
  // SVT-AV1 reports its set-up on standard error by itself, below errors
  // only (no other thread runs yet).
  setenv("SVT_LOG", "1", 0);
  const std::string files = format.empty() ? std::string() : " for " + format + " files";
  const auto print = [](const std::vector<encoders::Encoder>& list) {
    std::size_t width = 0;
    for (const auto& e : list) width = std::max(width, e.name.size());
    for (const auto& e : list)
      std::printf("  %-*s  %s\n", static_cast<int>(width), e.name.c_str(), e.label.c_str());
  };
  std::printf("Video encoders%s:\n", files.c_str());
  print(encoders::ForFormat(format, encoders::Kind::kVideo));
  std::printf("\nAudio encoders%s:\n", files.c_str());
  print(encoders::ForFormat(format, encoders::Kind::kAudio));
  return kSucceeded;
}

// --- converting ---

// The messages of the libraries (the probe's among them) go through
// `console` while this lives.
class LogToConsole {
 public:
  explicit LogToConsole(Console& console) { vlog::SetSink(ConsoleLogSink(console)); }
  ~LogToConsole() { vlog::SetSink({}); }
  LogToConsole(const LogToConsole&) = delete;
  LogToConsole& operator=(const LogToConsole&) = delete;
};

// As the window's Pause and Start buttons: pauses the running jobs or resumes
// them.
void PauseOrResume(ConvertController& controller) {
  if (controller.validateToolbarItem(kPauseTool)) {
    controller.PauseConvert();
  } else if (controller.isRunning() && controller.validateToolbarItem(kStartTool)) {
    controller.StartConvert();
  }
}

// Converts the checked jobs, showing the progress, until they are done or
// the user stops; true when stopped. A job that fails does not end the run.
bool RunQueue(ConvertController& controller, QueuedInterfaceThread& ui, Console& console,
              Wakeup& wake, ProgressReport& report) {
  // Blocked while the run lasts: a stop is read from the signal's file.
  StopSignals signals;
  KeyInput keys;
  if (keys.Readable()) console.Line("p pauses and resumes, q or Ctrl-C stops");

  bool stopping = false;
  int requests_seen = 0;
  double seconds = 0;
  for (const auto& task : controller.tasks()) {
    if (task->bForConvert()) seconds += task->dbDuration();
  }
  report.BeginRun(seconds);
  controller.StartConvert();
  report.ReportJobs();
  while (!controller.IsIdle()) {
    std::vector<pollfd> fds{{wake.fd(), POLLIN, 0}};
    if (keys.Readable()) fds.push_back({STDIN_FILENO, POLLIN, 0});
    signals.Wait(fds, 250);
    wake.Drain();
    // The workers' events: the queue runs here, on the main thread.
    ui.RunPending();
    report.ReportJobs();

    bool redraw = false;
    int stop_requests = signals.requests() - requests_seen;
    requests_seen = signals.requests();
    if (fds.size() > 1 && fds[1].revents != 0) {
      for (char key : keys.Read()) {
        if (key == 'q' || key == 'Q') {
          ++stop_requests;
        } else if ((key == 'p' || key == 'P') && !stopping) {
          PauseOrResume(controller);
          redraw = true;
        }
      }
    }
    if (stop_requests > 0 && (stopping || stop_requests > 1)) {
      // Asked again while stopping: leave at once.
      keys.Restore();
      console.ClearStatus();
      console.Line(std::string(kProgram) + ": stopped at once");
      std::_Exit(kFailed);
    }
    if (stop_requests > 0) {
      stopping = true;
      report.SetStopping();
      controller.StopConvert();  // the terminal answers its question with OK
      redraw = true;
    }
    report.Update(redraw);
  }
  ui.RunPending();
  report.ReportJobs();
  report.Update(true);
  console.ClearStatus();
  return stopping;
}

int Convert(ConvertController& controller, QueuedInterfaceThread& ui, Console& console,
            Wakeup& wake, const std::vector<Source>& sources) {
  ProgressReport report(console, controller);
  const bool stopped =
      !controller.tasks().empty() && RunQueue(controller, ui, console, wake, report);

  // The summary, with each file that was not converted and why.
  const auto tasks = controller.tasks();
  int converted = 0;
  std::string missing;
  for (const Source& source : sources) {
    std::string why = "not media";
    if (source.task) {
      const auto row = std::find(tasks.begin(), tasks.end(), source.task) - tasks.begin();
      why = report.Outcome(static_cast<std::size_t>(row));
      if (why == "done") {
        ++converted;
        continue;
      }
      if (why.empty()) why = "not started";
    }
    missing += (missing.empty() ? "" : ", ") + source.path + " (" + why + ")";
  }
  std::printf("Converted %d of %zu file%s into %s\n", converted, sources.size(),
              sources.size() == 1 ? "" : "s", controller.destination().c_str());
  if (!missing.empty()) std::printf("Not converted: %s\n", missing.c_str());
  std::fflush(stdout);
  return missing.empty() && !stopped ? kSucceeded : kFailed;
}

int Run(int argc, char** argv) {
  Options options;
  if (const auto error = ParseCommandLine(argc, argv, options)) {
    if (error->empty()) {
      Usage(stderr);
    } else {
      std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", kProgram, error->c_str(), kProgram);
    }
    return kUsageError;
  }
  if (options.mode == Mode::kHelp) {
    Usage(stdout);
    return kSucceeded;
  }

  // The libraries' own messages, each probed file's summary among them, stay
  // off the terminal; what goes wrong reaches the user through the alerts.
  // What is printed still goes above the status line, never through it.
  vlog::SetDefaultLevel(AV_LOG_QUIET);

  Console console(isatty(STDERR_FILENO) == 1);
  const LogToConsole log_to_console(console);
  TerminalAlerts alerts(console);
  NoOpenPanels panels;
  LocalFileSystem files;
  Wakeup wake;
  // The queue's own events come back to the main thread through it.
  QueuedInterfaceThread ui([&wake] { wake.Notify(); });
  TerminalView view(wake, stdout);
  // Declared last: its destructor ends a job still running while the
  // services it uses are still there.
  ConverterServices services{alerts, panels, files, ui, nullptr, &view, nullptr, nullptr, ""};
  // What goes wrong is said on the terminal; no logs are kept.
  services.log_folder = "-";
  ConvertController controller(services);
  controller.SetMaxJobs(options.jobs);
  if (!controller.LoadProfiles(ProfileFolder())) return kFailed;

  switch (options.mode) {
    case Mode::kListEncoders:
      return ListEncoders(options.files.empty() ? std::string() : options.files.front());
    case Mode::kListProfiles:
      return ListProfiles(controller.profileMenu());
    case Mode::kInfo:
      return PrintInfo(controller, options.files);
    default:
      break;
  }
  if (const auto error = ChooseProfile(controller, options)) {
    std::fprintf(stderr, "%s: %s\n", kProgram, error->c_str());
    return kUsageError;
  }
  if (const auto failure = ChooseDestination(controller, files, options)) {
    if (!failure->text.empty()) std::fprintf(stderr, "%s: %s\n", kProgram, failure->text.c_str());
    return failure->status;
  }
  const std::vector<Source> sources = AddFiles(controller, options);
  if (options.mode == Mode::kPrintCommand) return PrintCommands(controller, sources);
  return Convert(controller, ui, console, wake, sources);
}

}  // namespace

int main(int argc, char** argv) {
  LimitMallocArenas();  // before any thread: memory stays flat from job to job
  try {
    const int status = Run(argc, argv);
    std::fflush(stdout);
    return status;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", kProgram, e.what());
  } catch (...) {
    std::fprintf(stderr, "%s: unexpected failure\n", kProgram);
  }
  return kFailed;
}
