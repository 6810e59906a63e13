// app-bench: the desktop application's start-up and its list under load
// (bench/README.md, bench/run_app_bench).
//
//   app-bench startup CLIP   from the process's start to the converter window
//                            shown, its profile menus built (as vantello
//                            starts, with CLIP on its command line)
//   app-bench list CLIP [N]  N jobs (default 500) in the list: the cost of
//                            one progress update (the engine's report, the
//                            row's and the total's update, the saved queue's
//                            check, the repaint) and of scrolling a page
//
// Each run prints one line of "name=value" figures.
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QScrollBar>
#include <QTableView>
#include <QWindow>
#include <algorithm>
#include <cinttypes>
#include <clocale>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/converter_widgets.h"
#include "app/converter_window.h"
#include "app/task_table_model.h"
#include "profiles/resource_path.h"
#include "support/temp_dir.h"
#include "toolkit/qt/qt_toolkit.h"

namespace {

// Seconds since the system booted, on the clock /proc counts process
// starts with.
double BootSeconds() {
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  return static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9;
}

// When this process started, in seconds since boot (field 22 of
// /proc/self/stat, in clock ticks).
double ProcessStartSeconds() {
  std::ifstream in("/proc/self/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  for (int i = 3; i <= 22; ++i) fields >> field;
  return std::stod(field) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Waits until the window is on screen and has been painted once.
class FirstPaint : public QObject {
 public:
  bool painted = false;
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) painted = true;
    return QObject::eventFilter(watched, event);
  }
};

void SetUpApplication() {
  QApplication::setOrganizationName("Vantello");
  QApplication::setApplicationName("Vantello");
  std::setlocale(LC_NUMERIC, "C");
  SetImageFolder(QString::fromStdString(ResourceFolder()) + "/images");
  QApplication::setWindowIcon(ImageNamed("vantello"));
}

double CpuMs();

int Startup(int argc, char** argv, const std::string& clip) {
  const double start = ProcessStartSeconds();
  const double at_main = BootSeconds();
  const double main_cpu = CpuMs();
  QApplication app(argc, argv);
  SetUpApplication();
  TempDir dir;
  QtServices services;
  ConverterWindow window(services, ProfileFolder(), dir.path().string(),
                         (dir.path() / "queue.json").string());
  const double built = BootSeconds();
  FirstPaint paint;
  window.installEventFilter(&paint);
  window.show();
  window.AddFiles({clip}, false);
  while (!paint.painted || !window.windowHandle() || !window.windowHandle()->isExposed())
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  const double shown = BootSeconds();
  const double shown_cpu = CpuMs();
  // The clip's row: probed off the window's thread.
  while (window.model().rowCount() == 0) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  const double row = BootSeconds();
  std::printf(
      "startup platform=%s to_main_ms=%.1f main_cpu_ms=%.1f window_built_ms=%.1f shown_ms=%.1f "
      "shown_cpu_ms=%.1f "
      "first_row_ms=%.1f menu_groups=%zu\n",
      QGuiApplication::platformName().toUtf8().constData(), (at_main - start) * 1e3, main_cpu,
      (built - start) * 1e3, (shown - start) * 1e3, shown_cpu, (row - start) * 1e3,
      window.controller().profileMenu().items().size());
  return 0;
}

// Processor time of the process so far (user + system), in ms.
double CpuMs() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

double Percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[std::min(v.size() - 1, static_cast<std::size_t>(p * v.size()))];
}

int List(int argc, char** argv, const std::string& clip, int jobs) {
  QApplication app(argc, argv);
  SetUpApplication();
  TempDir dir;
  QtServices services;
  ConverterWindow window(services, ProfileFolder(), dir.path().string(),
                         (dir.path() / "queue.json").string());
  window.show();
  ConvertController& controller = window.controller();
  const std::shared_ptr<const MediaProbe> info = ConvertController::ProbeFile(clip);
  QElapsedTimer timer;
  timer.start();
  for (int i = 0; i < jobs; ++i) {
    // Names of their own, all made from the one probe.
    controller.AddProbedFile(dir.path().string() + "/clip" + std::to_string(i) + ".mp4", info,
                             false);
  }
  const double add_ms = timer.nsecsElapsed() / 1e6;
  window.SaveQueueNow();
  QCoreApplication::processEvents();

  // A run over every job, the middle one converting: its reports arrive as
  // the worker sends them, each one a queued update of the window.
  QTableView& table = window.table();
  table.selectRow(jobs / 2);
  table.scrollTo(window.model().index(jobs / 2, 0));
  const auto tasks = controller.tasks();
  EncodingTask& running = *tasks[static_cast<std::size_t>(jobs / 2)];
  running.setIsRunning(true);
  running.setStatus("Starting...");
  std::vector<double> update_us, repaint_us;
  const double seconds = running.dbDuration() > 0 ? running.dbDuration() : 100;
  for (int i = 1; i <= 400; ++i) {
    timer.restart();
    const double t = seconds * (i % 100) / 100.0;
    running.setProgression(static_cast<int>(t * 100 / seconds));
    running.setSpeed(2.5);
    running.setSecondsLeft((seconds - t) / 2.5);
    // What the queue does with a worker's report: the total and the rows.
    window.setProgress(t * 100 / seconds);
    window.setTotalPercentText(std::to_string(t * 100 / seconds) + "%");
    window.reloadList();
    // The window repaints what changed (the row, the total) as it handles
    // the events the update posted.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    update_us.push_back(timer.nsecsElapsed() / 1e3);
    // The whole visible list painted again, for comparison.
    timer.restart();
    table.viewport()->repaint();
    repaint_us.push_back(timer.nsecsElapsed() / 1e3);
  }
  window.SaveQueueNow();

  // Scrolling a page at a time through the whole list, and back.
  std::vector<double> scroll_us;
  QScrollBar* bar = table.verticalScrollBar();
  for (int pass = 0; pass < 2; ++pass) {
    bar->setValue(pass == 0 ? bar->minimum() : bar->maximum());
    for (int step = 0; step < 40; ++step) {
      timer.restart();
      bar->triggerAction(pass == 0 ? QAbstractSlider::SliderPageStepAdd
                                   : QAbstractSlider::SliderPageStepSub);
      QCoreApplication::processEvents();
      QCoreApplication::processEvents();
      scroll_us.push_back(timer.nsecsElapsed() / 1e3);
    }
  }
  std::printf(
      "list platform=%s jobs=%d add_all_ms=%.1f update_median_us=%.0f update_p95_us=%.0f "
      "list_repaint_median_us=%.0f scroll_page_median_us=%.0f scroll_page_p95_us=%.0f\n",
      QGuiApplication::platformName().toUtf8().constData(), jobs, add_ms, Median(update_us),
      Percentile(update_us, 0.95), Median(repaint_us), Median(scroll_us),
      Percentile(scroll_us, 0.95));
  running.setIsRunning(false);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 2 ? argv[1] : "";
  if (mode == "startup") return Startup(argc, argv, argv[2]);
  if (mode == "list") return List(argc, argv, argv[2], argc > 3 ? std::atoi(argv[3]) : 500);
  std::fprintf(stderr, "usage: app-bench startup CLIP | app-bench list CLIP [JOBS]\n");
  return 2;
}
