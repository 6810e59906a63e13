// vantello: the desktop application. The converter window, then the player
// window; files named on the command line play at start-up as a list, files after
// --add go to the converter's list. A later start hands its command line
// to the one running for the same user and display, and ends.
//   vantello [--dest FOLDER] [FILE...] [--add FILE...]
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QIcon>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/application.h"
#include "app/hand_over_queue.h"
#include "app/single_instance.h"
#include "app/video_view.h"
#include "log/log.h"
#include "player/ffplay.h"
#include "profiles/resource_path.h"
#include "toolkit/memory.h"
#include "toolkit/qt/qt_toolkit.h"

namespace {

int g_signal_pipe[2] = {-1, -1};

// The system's request to end (SIGTERM, SIGINT, SIGHUP) reaches the event
// loop through a socket pair.
void OnSignal(int) {
  const char c = 1;
  [[maybe_unused]] const ssize_t n = write(g_signal_pipe[1], &c, 1);
}

void CatchQuitSignals() {
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signal_pipe) != 0) return;
  struct sigaction action = {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaction(s, &action, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  LimitMallocArenas();  // before any thread: memory stays flat from job to job
  QApplication app(argc, argv);
  QApplication::setOrganizationName("Vantello");
  QApplication::setApplicationName("Vantello");
  QApplication::setApplicationVersion("2.3.1");
  QApplication::setDesktopFileName("vantello");
  // Only the quit path ends the application, not the last window closed.
  QApplication::setQuitOnLastWindowClosed(false);
  // Numbers in the engines' texts are formatted the same in every locale.
  std::setlocale(LC_NUMERIC, "C");
  // The probe's summary of every file added or played is for the command-line
  // programs; here only warnings and errors reach standard error.
  vlog::SetDefaultLevel(AV_LOG_WARNING);

  // Names are the user's, relative to where this vantello was started:
  // made absolute here, before they are handed over.
  StartRequest request;
  bool adding = false;
  // The arguments as bytes (QApplication has taken its own options out of
  // them): a name that is not UTF-8 is still the file's name.
  const auto absolute = [](const char* name) {
    std::error_code error;
    const std::filesystem::path path = std::filesystem::absolute(name, error);
    std::string text = error ? std::string(name) : path.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
  };
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--dest" && i + 1 < argc) {
      request.destination = absolute(argv[++i]);
    } else if (a == "--add") {
      adding = true;
    } else if (!a.empty()) {
      (adding ? request.add : request.play).push_back(absolute(argv[i]));
    }
  }

  // Everything goes to the vantello already running for this user and
  // display; without one this start becomes it. The socket is listened on
  // at once, so that a start soon after this one finds it; what arrives
  // before the windows are there waits for them.
  Application* running = nullptr;
  std::vector<StartRequest> early;
  QString problem;
  SingleInstance instance(SingleInstance::DefaultSocketPath(&problem));
  // Once the windows are there, hand-overs reach them through a queue that
  // leaves out names of no file and holds them while an alert is open.
  HandOverQueue hand_overs([&running](const StartRequest& r) {
    if (running) running->Open(r.play, r.add, r.destination);
  });
  const auto received = [&running, &early, &hand_overs](const StartRequest& r) {
    if (!running) {
      early.push_back(r);
      return true;
    }
    if (running->quitting()) return false;
    hand_overs.Add(r);
    return true;
  };
  switch (instance.Claim(request, received, 10000, &problem)) {
    case SingleInstance::Outcome::kHandedOver:
      return 0;
    case SingleInstance::Outcome::kRefused:
      std::fprintf(stderr,
                   "vantello: a vantello is running but this start could not hand its work "
                   "over: %s\n",
                   qPrintable(problem));
      return 1;
    case SingleInstance::Outcome::kAlone:
      std::fprintf(stderr, "vantello: %s; every start runs on its own\n", qPrintable(problem));
      break;
    case SingleInstance::Outcome::kListening:
      break;
  }

  SetImageFolder(QString::fromStdString(ResourceFolder()) + "/images");
  QApplication::setWindowIcon(ImageNamed("vantello"));

  QtServices services;
  // The list is kept in the user's data folder from one start to the next.
  const std::string data_folder =
      QStandardPaths::writableLocation(QStandardPaths::AppDataLocation).toStdString();
  // The engine's probe answers on the main thread; the controller drops an
  // answer that comes after its window is gone.
  QtInterfaceThread engine_ui(&app);
  // The application's player: the FFplay_* functions the player window's
  // engine calls work on it.
  Player player;
  FFplay_SetPlayer(&player);
  FFplayEngine engine(engine_ui);
  Application shell(engine, services, ProfileFolder(), request.destination,
                    data_folder.empty() ? std::string() : QueueFilePath(data_folder));

  CatchQuitSignals();
  QSocketNotifier* notifier = nullptr;
  if (g_signal_pipe[0] >= 0) {
    notifier = new QSocketNotifier(g_signal_pipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &shell, [&shell] {
      char c = 0;
      [[maybe_unused]] const ssize_t n = read(g_signal_pipe[0], &c, 1);
      // Nobody may be there to answer: the system's quit does not ask.
      shell.RequestQuit(false);
    });
  }

  if (!shell.Start(player, request.play, request.add)) return 1;
  running = &shell;
  for (const StartRequest& r : early) hand_overs.Add(r);
  early.clear();
  const int status = app.exec();
  // A start from now on becomes the running instance itself.
  instance.Close();
  running = nullptr;  // the windows go now
  shell.Shutdown();
  // For the playback benchmark: how many pictures reached the screen.
  if (qEnvironmentVariableIsSet("VANTELLO_PICTURE_COUNT"))
    std::fprintf(stderr, "vantello: pictures_drawn=%d\n", shell.player().view().pictures_drawn());
  return status;
}
