// The desktop application's Qt pieces on the offscreen platform: the alert
// service, the source list's model, the profile and quality pop-ups, the
// command enabling through a run, the probing of added files and quitting
// while a worker waits in an alert.
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QFileDialog>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTableView>
#include <QTest>
#include <QTextBrowser>
#include <QThread>
#include <QTimer>
#include <QToolBar>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "app/converter_widgets.h"
#include "app/converter_window.h"
#include "app/help_and_about.h"
#include "app/log_window.h"
#include "app/property_window.h"
#include "app/task_table_model.h"
#include "jobs/output_check.h"
#include "profiles/resource_path.h"
#include "support/temp_dir.h"
#include "support/test_media.h"

using test_media::Fixture;
using test_media::FixturePath;

namespace {

// Calls `answer` with the next message box once it is on screen (from a
// timer of this thread, which the box's own event loop runs).
void AnswerNextBox(std::function<void(QMessageBox*)> answer) {
  // The timer has no parent and no owner. It lives until it finds a box and then deletes itself,
  // so one call answers exactly one box, whichever comes first.
  auto* timer = new QTimer;
  timer->setInterval(5);
  QObject::connect(timer, &QTimer::timeout, [timer, answer] {
    // The cast gives null for other modal widgets, such as a file dialog, so the timer polls on
    // until a message box that is already visible comes up.
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible()) return;
    // Stopped before the answer, since the answer may close the box or run events and must not be
    // given twice. The deletion is deferred because this lambda, with its captured answer, still
    // runs from the timer's own signal.
    timer->stop();
    timer->deleteLater();
    answer(box);
  });
  timer->start();
}

// The box's buttons, left to right as shown.
QList<QAbstractButton*> ButtonsInOrder(QMessageBox* box) {
  // QMessageBox does not promise its buttons in layout order, so they are sorted by the screen x
  // of their top left corners. The box must be laid out on screen for these positions to mean
  // anything.
  QList<QAbstractButton*> buttons = box->buttons();
  std::sort(buttons.begin(), buttons.end(), [](QAbstractButton* a, QAbstractButton* b) {
    return a->mapToGlobal(QPoint()).x() < b->mapToGlobal(QPoint()).x();
  });
  return buttons;
}

// A stand-in for the engine: each run reports once, then waits until let go
// (or reports a failure, when told to).
class GateEngine {
 public:
  // Opens the gate for one run. The flag stays set when no run waits yet, so a release that comes
  // early still lets the next run through without stopping.
  void Release() {
    std::lock_guard lock(mutex_);
    open_ = true;
    cv_.notify_all();
  }
  // True from the moment a run has made its first report and reached the gate until it wakes after
  // a release. Tests poll this before they pause or stop, so that the job is known to be in the
  // middle of its work.
  bool Waiting() const {
    std::lock_guard lock(mutex_);
    return waiting_;
  }
  // Set this before a run starts: the worker reads the text without the mutex.
  void FailWith(const std::string& text) { failure_ = text; }
  int runs() const { return runs_; }

  // Runs on a job's worker thread, called through the function that init() installs. A failing run
  // makes a single report carrying the text and returns at once, without touching the gate. A
  // normal run reports 0.5, waits at the gate, then reports 1.0.
  void Run(int, const char* const*, ProgressCallback callback) {
    // Counted before any report, so a count of 1 says that a worker has come in, not that its
    // report has been dealt with.
    ++runs_;
    if (!failure_.empty()) {
      callback("", 0, 0, 0, 1, failure_.c_str());
      return;
    }
    // The callback stops a run by throwing EndConversion. It is caught here so that a stopped run
    // returns like a finished one.
    try {
      // Reported before the mutex is taken. A callback that blocks, as in a pause, would otherwise
      // hold up Release() and Waiting() on the interface thread.
      callback("", 100, 0.5, 1, 0, "");
      {
        // Both flags change under the lock, and the wait gives the lock up while it sleeps, so the
        // test's thread can read one flag and set the other.
        std::unique_lock lock(mutex_);
        waiting_ = true;
        // The condition covers both a release made before the wait began and a wake-up without a
        // cause.
        cv_.wait(lock, [this] { return open_; });
        waiting_ = false;
        // Shuts the gate behind this run, so that a second run needs a release of its own.
        open_ = false;
      }
      // A pause or stop asked for while the run stood at the gate takes effect in this call, the
      // first contact with the job after the release. That is why the tests pause first and
      // release afterwards.
      callback("", 100, 1.0, 1, 0, "");
    } catch (const EndConversion&) {
    }
  }

 private:
  // Guards the two flags below. It is mutable so that the const Waiting() can lock it.
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false, waiting_ = false;
  std::string failure_;
  // Atomic because the worker counts while the test's thread reads, without the mutex.
  std::atomic<int> runs_{0};
};

}  // namespace

// A window stand-in: posted work touches its members.
struct PostTarget : QObject {
  // Bound to the target itself, so posted work belongs to the target's thread. As a member it is
  // destroyed with the target, before the QObject base, which is the case the first row of the
  // went-away test relies on.
  QtInterfaceThread ui{this};
  std::vector<int> seen;  // interface thread
  bool on_its_thread = true;
};

class WindowLogicTest : public QObject {
  Q_OBJECT

 private:
  // Kept for the whole run, unlike dir_, which cleanup() drops after each test.
  std::unique_ptr<TempDir> settings_dir_;
  std::unique_ptr<TempDir> dir_;
  // The window is given a reference to these services, so they must outlive it. cleanup() resets
  // the window first for that reason.
  std::unique_ptr<QtServices> services_;
  std::unique_ptr<ConverterWindow> window_;
  std::unique_ptr<GateEngine> engine_ptr_;
  // One launcher serves all the tests. The services get a bare pointer to it, while the ownership
  // stays here.
  std::unique_ptr<JobLauncher> launcher_ = MakeThreadLauncher();
  GateEngine& engine() { return *engine_ptr_; }

  // Makes the window under test. A second call in the same test replaces the window, so references
  // from the first call are dead afterwards, but the folder and the services are kept.
  ConverterWindow& MakeWindow(const std::string& queue_file = {}) {
    // The old window must be gone before the new one is built. A test that reopens the same queue
    // file then reads what the first window left there, and two windows do not work on one file.
    window_.reset();
    if (!dir_) dir_ = std::make_unique<TempDir>();
    if (!services_) {
      services_ = std::make_unique<QtServices>();
      // Jobs on threads of this process, so that the stand-in engine runs them.
      services_->launcher = launcher_.get();
      services_->log_folder = "-";
    }
    window_ = std::make_unique<ConverterWindow>(*services_, ProfileFolder(), dir_->path().string(),
                                                queue_file);
    return *window_;
  }
  // Adds a file through the controller, which has the task listed when the call returns. The
  // window's AddFiles() probes in the background instead and has to be waited for.
  std::shared_ptr<EncodingTask> Add(Fixture f) {
    // QVERIFY leaves its function with a plain return, which does not compile in one that returns
    // a value, hence the lambda. A failure is recorded, but only the lambda is left.
    [&] { QVERIFY(window_->controller().AddFile(FixturePath(f), true)); }();
    return window_->controller().tasks().back();
  }

 private slots:
  // Runs once, before the first test.
  void initTestCase() {
    // What a window remembers stays with this run's own settings.
    settings_dir_ = std::make_unique<TempDir>();
    // QSettings keeps a separate path for each format, so both are redirected. This must happen
    // before a window first opens its settings, or the developer's own would be read and changed.
    for (auto format : {QSettings::NativeFormat, QSettings::IniFormat})
      QSettings::setPath(format, QSettings::UserScope,
                         QString::fromStdString(settings_dir_->path().string()));
  }
  // Runs before each test. The engine is new each time, so its run count starts at 0, its gate is
  // shut and no failure text is set.
  void init() {
    engine_ptr_ = std::make_unique<GateEngine>();
    // The lambda looks the engine up when a job calls it rather than holding a pointer to it, so
    // the function must be taken out again before the engine is freed.
    SetConversionEngine([this](int argc, const char* const* argv, ProgressCallback callback) {
      engine().Run(argc, argv, std::move(callback));
    });
    // The stand-in engine writes no media: its outputs are not checked.
    SetOutputCheck([](const OutputCheckRequest&) { return std::string(); });
  }
  // Runs after each test, also after one that failed halfway, so it must cope with a run still
  // standing at the gate. The order goes from the user to the used: the window, its services, its
  // folder, the installed functions and last the engine.
  void cleanup() {
    // Must come first: destroying the window waits for its worker, and a worker held at the gate
    // would not come to an end.
    engine().Release();
    window_.reset();
    services_.reset();
    dir_.reset();
    SetConversionEngine(nullptr);
    SetOutputCheck(nullptr);
    // Freed last, once the window's workers have ended and the installed function that reaches it
    // is gone.
    engine_ptr_.reset();
  }

  // --- the alert service ---

  void alertShowsButtonsInOrderAsPlainText() {
    QtAlerts alerts;
    const AlertText alert{"Alert", "'<b>a&b</b>.mp4' isn't valid", {"OK", "Cancel"}};
    int answer = -1;
    // Set up before RunAlert(), which does not return until the box is closed. The checks run
    // inside the box's own event loop.
    AnswerNextBox([&](QMessageBox* box) {
      QCOMPARE(box->windowTitle(), QString("Alert"));
      // With automatic detection the tags in the file name would be taken as markup and vanish
      // from the text. Plain text shows the name as it is, tags and ampersand included.
      QCOMPARE(box->textFormat(), Qt::PlainText);
      QCOMPARE(box->text(), QString("'<b>a&b</b>.mp4' isn't valid"));
      const auto buttons = ButtonsInOrder(box);
      QCOMPARE(buttons.size(), 2);
      QCOMPARE(buttons[0]->text(), QString("OK"));
      QCOMPARE(buttons[1]->text(), QString("Cancel"));
      QCOMPARE(box->defaultButton()->text(), QString("OK"));
      QTest::keyClick(box, Qt::Key_Escape);
    });
    // The answer is the button's index in the alert's list: OK is 0 and Cancel is 1.
    answer = alerts.RunAlert(alert);
    QCOMPARE(answer, 1);  // Escape answers Cancel

    // The first helper was used up by the first box, so this one needs its own.
    AnswerNextBox([&](QMessageBox* box) {
      QTest::keyClick(box, Qt::Key_Return);  // the default button
    });
    QCOMPARE(alerts.RunAlert(AlertText{"Warning", "Three", {"OK", "Cancel", "Later"}}), 0);
  }

  // The answer follows the button's name, not its place: Cancel gives 1 in the first list and 0 in
  // the second. Where no button is called Cancel, these cases give the last one, 0 of one button
  // and 1 of two.
  void escapeAnswersCancelWhereverItIs() {
    QCOMPARE(EscapeAnswer(AlertText{"", "", {"OK", "Cancel"}}), 1);
    QCOMPARE(EscapeAnswer(AlertText{"", "", {"Cancel", "OK", "Retry"}}), 0);
    QCOMPARE(EscapeAnswer(AlertText{"", "", {"OK"}}), 0);
    QCOMPARE(EscapeAnswer(AlertText{"", "", {"Stop", "Go on"}}), 1);
  }

  void alertFromAWorkerIsShownOnTheInterfaceThreadAndWaits() {
    QtAlerts alerts;
    std::atomic<int> answer{-1};
    std::atomic<bool> shown_on_interface{false}, waited{false};
    std::thread worker([&] {
      answer = alerts.RunAlert(AlertText{"Error Message", "failed\n", {"OK", "Cancel"}});
    });
    // It does no harm to arrange this after the worker has started. The box can only be shown by
    // this thread, which runs no events before the wait below.
    AnswerNextBox([&](QMessageBox* box) {
      shown_on_interface = box->thread() == QThread::currentThread();
      // Read while the box is still open: -1 shows that RunAlert() has not yet returned on the
      // worker.
      waited = answer.load() == -1;  // the worker waits for the answer
      ButtonsInOrder(box)[1]->click();
    });
    // Runs this thread's events, which is what brings the box up. Joining the worker first would
    // block both threads, each waiting for the other.
    QTRY_VERIFY_WITH_TIMEOUT(answer.load() != -1, 10000);
    worker.join();
    QVERIFY(shown_on_interface);
    QVERIFY(waited);
    QCOMPARE(answer.load(), 1);
  }

  void anAbortedServiceAnswersAWaitingWorkerWithoutShowing() {
    QtAlerts alerts;
    std::atomic<int> answer{-1};
    // Aborted before the worker asks, so the request meets a service that is already closed.
    alerts.Abort();
    std::thread worker([&] {
      answer = alerts.RunAlert(AlertText{"Error Message", "x", {"OK", "Cancel"}});
    });
    // No events are run here, so this join would hang if the worker waited for the interface
    // thread. The answer is 1, the place of Cancel, as for Escape.
    worker.join();
    QCOMPARE(answer.load(), 1);
    QVERIFY(!QApplication::activeModalWidget());
  }

  // --- posting to the interface thread ---

  void postedWorkRunsOnTheContextsThreadInOrder() {
    PostTarget target;
    std::thread worker([&] {
      for (int i = 0; i < 3; ++i)
        target.ui.Post([&target, i] {
          target.seen.push_back(i);
          target.on_its_thread &= QThread::currentThread() == target.thread();
        });
    });
    // Joined without running events, so all three pieces of work are queued and none has run.
    worker.join();
    QVERIFY(target.seen.empty());  // nothing runs before the event loop
    // Delivers the queue on this thread, which is the target's own. The order 0, 1, 2 must be the
    // order of posting.
    QCoreApplication::sendPostedEvents();
    QCOMPARE(target.seen, (std::vector<int>{0, 1, 2}));
    QVERIFY(target.on_its_thread);
    // Posted on the interface thread itself: at once.
    target.ui.Post([&target] { target.seen.push_back(3); });
    // The fourth entry is there although no events have run since the post, so work posted from
    // the target's own thread does not go through the queue.
    QCOMPARE(target.seen.size(), std::size_t{4});
  }

  // The rows differ in what ends first: the target together with its own poster, the target alone,
  // or the poster alone.
  void workPostedToAContextThatWentAwayNeverRuns_data() {
    QTest::addColumn<int>("how");
    QTest::newRow("window deleted, its poster with it") << 0;
    QTest::newRow("window deleted, the poster lives on") << 1;
    QTest::newRow("poster closed, window alive") << 2;
  }
  void workPostedToAContextThatWentAwayNeverRuns() {
    QFETCH(int, how);
    // The work touches the window's members: run after the window is gone,
    // AddressSanitizer would report it even where the count did not.
    auto ran = std::make_shared<std::atomic<int>>(0);
    // Allocated by hand because the test deletes it halfway. The counter above is shared instead,
    // so that it can still be read when the target is gone.
    auto* target = new PostTarget;
    QtInterfaceThread outside(target);
    // Row 1 posts through an object on the stack that outlives the target. Rows 0 and 2 use the
    // target's own member.
    InterfaceThread& poster = how == 1 ? static_cast<InterfaceThread&>(outside) : target->ui;
    auto post = [&poster, target, ran] {
      poster.Post([target, ran] {
        target->seen.push_back(1);
        ++*ran;
      });
    };
    // Posted from another thread on purpose: from this one the work would run at once and there
    // would be nothing left to drop.
    std::thread before([&] { post(); });
    before.join();  // queued, the event loop has not run yet
    if (how == 2) {
      target->ui.Close();
    } else {
      delete target;
    }
    // Row 0 is left out because its poster was deleted with the target, so there is nothing to
    // post through.
    if (how != 0) {
      // Posted after: dropped at once, not queued for an object that is gone.
      std::thread after([&] { post(); });
      after.join();
    }
    // Gives the queued work its chance to run. The count is 0 only if deleting or closing dropped
    // what was already in the queue.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    QCOMPARE(ran->load(), 0);
    if (how == 2) {
      QVERIFY(target->seen.empty());
      // In the other two rows the target was deleted above.
      delete target;
    }
  }

  // --- the source list ---

  void rowUpdatesKeepTheSelectionAndChangeOnlyTheirRow() {
    ConverterWindow& w = MakeWindow();
    const auto a = Add(Fixture::kH264AacMp4);
    const auto b = Add(Fixture::kMp3Audio);
    const auto c = Add(Fixture::kWavAudio);
    QCOMPARE(w.model().rowCount(), 3);
    // Rows 0 and 2 are selected and row 1, between them, is the one that changes. A model that
    // reset itself or announced too much would show in the selection or in the spies.
    w.table().selectRow(0);
    w.table().selectionModel()->select(w.model().index(2, 0),
                                       QItemSelectionModel::Select | QItemSelectionModel::Rows);
    QCOMPARE(w.controller().selectedTasks().size(), std::size_t{2});

    QSignalSpy changed(&w.model(), &QAbstractItemModel::dataChanged);
    QSignalSpy reset(&w.model(), &QAbstractItemModel::modelReset);
    b->setProgression(42);
    b->setStatus("Starting...");
    // The task was changed directly, so the model learns of it here. It must announce a single
    // range that begins and ends at row 1.
    w.reloadList();
    QCOMPARE(reset.count(), 0);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed[0][0].toModelIndex().row(), 1);
    QCOMPARE(changed[0][1].toModelIndex().row(), 1);
    QCOMPARE(
        w.model().index(1, TaskTableModel::kProgress).data(TaskTableModel::kProgressRole).toInt(),
        42);
    QCOMPARE(w.model().index(1, TaskTableModel::kStatus).data().toString(), QString("Starting..."));
    // Nothing changed: nothing announced.
    w.reloadList();
    QCOMPARE(changed.count(), 1);
    const auto rows = w.table().selectionModel()->selectedRows();
    QCOMPARE(rows.size(), 2);
    QVERIFY(w.table().selectionModel()->isRowSelected(0, {}));
    QVERIFY(w.table().selectionModel()->isRowSelected(2, {}));

    // The check box.
    const QModelIndex check = w.model().index(0, TaskTableModel::kCheck);
    QCOMPARE(check.data(Qt::CheckStateRole).toInt(), int(Qt::Checked));
    QVERIFY(w.model().flags(check) & Qt::ItemIsUserCheckable);
    // Ticking goes through the model to the task itself, so the job's own flag changes along with
    // the box.
    QVERIFY(w.model().setData(check, Qt::Unchecked, Qt::CheckStateRole));
    QVERIFY(!a->bForConvert());
    QCOMPARE(check.data(Qt::CheckStateRole).toInt(), int(Qt::Unchecked));

    // Removing the selected rows keeps the other one and its state.
    w.controller().DeleteInputVideos();
    // Rows 0 and 2 were selected and are removed, so the former row 1 moves up to row 0. It must
    // be the same task object, not a copy.
    QCOMPARE(w.model().rowCount(), 1);
    QCOMPARE(w.model().TaskAt(0), b);
    (void)c;
  }

  void addedFilesAreProbedAwayFromTheWindowAndKeepTheirOrder() {
    ConverterWindow& w = MakeWindow();
    const std::vector<std::string> files = {FixturePath(Fixture::kWavAudio),
                                            FixturePath(Fixture::kH264AacMp4),
                                            FixturePath(Fixture::kMp3Audio)};
    // Returns before the files are probed. The rows must follow the order given here, whichever
    // probe ends first.
    w.AddFiles(files, true);
    QTRY_COMPARE_WITH_TIMEOUT(w.model().rowCount(), 3, 20000);
    QVERIFY(!w.Probing());
    for (int i = 0; i < 3; ++i)
      QCOMPARE(w.model().TaskAt(i)->fullName(), files[static_cast<std::size_t>(i)]);
  }

  // The property window lists every audio track of the selected file; the
  // next file's tracks replace them.
  void propertyWindowListsEachTrack() {
    ConverterWindow& w = MakeWindow();
    w.AddFiles({FixturePath(Fixture::kTwoAudioMkv), FixturePath(Fixture::kWavAudio)}, true);
    QTRY_COMPARE_WITH_TIMEOUT(w.model().rowCount(), 2, 20000);
    w.controller().SetSelection({0});
    // The property window takes its content from the controller's selection, which is set by row
    // number just before.
    w.controller().ShowMediaProperty();
    QCOMPARE(w.propertyWindow().TrackTexts(),
             QStringList({"Audio 1: AAC, 2 channels, 44100 Hz (default)",
                          "Audio 2: AAC, 2 channels, 44100 Hz"}));
    // Index 4 follows the four video texts, so it is the first of the audio texts.
    QCOMPARE(w.propertyWindow().Texts().at(4), QString("aac"));
    w.controller().SetSelection({1});
    w.controller().ShowMediaProperty();
    QCOMPARE(w.propertyWindow().TrackTexts(), QStringList({"Audio 1: PCM, 2 channels, 44100 Hz"}));
    // A sound file shows no video texts.
    QCOMPARE(w.propertyWindow().ShownLabels(),
             QStringList({"Audio codec:", "Channels:", "Sample rate:", "Audio bit rate:"}));
  }

  void propertyWindowShowsOnlyWhatTheFileHas_data() {
    QTest::addColumn<QString>("video");
    QTest::addColumn<QString>("audio");
    QTest::addColumn<QStringList>("shown");
    const QStringList video{"Video codec:", "Frame rate:", "Resolution:", "Aspect ratio:"};
    const QStringList audio{"Audio codec:", "Channels:", "Sample rate:", "Audio bit rate:"};
    QTest::newRow("both") << "h264"
                          << "aac" << video + audio;
    QTest::newRow("video alone") << "h264"
                                 << "" << video;
    QTest::newRow("audio alone") << ""
                                 << "mp3" << audio;
  }
  void propertyWindowShowsOnlyWhatTheFileHas() {
    QFETCH(QString, video);
    QFETCH(QString, audio);
    QFETCH(QStringList, shown);
    QWidget owner;
    PropertyWindow window(&owner);
    // What the last file showed goes with the next one.
    window.ShowMediaInfomation(FormatProperties(MediaProperties{}));
    // Only the codec names are filled in. That is enough to decide which group of four labels is
    // shown, and an absent codec hides its whole group.
    MediaProperties p;
    p.video_codec = video.toStdString();
    p.audio_codec = audio.toStdString();
    window.ShowMediaInfomation(FormatProperties(p));
    QCOMPARE(window.ShownLabels(), shown);
  }

  // A folder with media and files that are not: the media are added, the
  // rest named once in the status bar, without an alert; given again,
  // nothing is added twice. A file given alone keeps its alert.
  void aFolderAddsItsMediaAndSkipsTheRestInOneLine() {
    ConverterWindow& w = MakeWindow();
    TempDir folder;
    // This picture serves twice: as the cover put into song.mp3 and as a file of its own that must
    // be skipped. The song must still count as audio although it holds a picture.
    const std::string cover = (folder.path() / "cover.jpg").string();
    test_media::MakePicture(cover, "mjpeg");
    test_media::CoverArtCopy(FixturePath(Fixture::kMp3Audio), cover,
                             (folder.path() / "song.mp3").string());
    std::filesystem::copy_file(FixturePath(Fixture::kH264AacMp4), folder.path() / "talk.mp4");
    folder.Write("film.srt", "1\n00:00:01,000 --> 00:00:02,000\nHello\n\n");
    const std::string notes = folder.Write("notes.nfo", "Release notes\n");
    QStringList alerts;
    const auto answer_alerts = [&] {
      AnswerNextBox([&](QMessageBox* box) {
        alerts << box->text();
        box->defaultButton()->click();
      });
    };
    // Armed once for the whole test. It stays waiting through the folder additions, so an unwanted
    // alert there would be caught in the list and fail the checks that it is empty.
    answer_alerts();

    w.AddFiles({folder.path().string()}, true);
    QTRY_VERIFY_WITH_TIMEOUT(!w.Probing(), 20000);
    QCOMPARE(w.model().rowCount(), 2);
    QCOMPARE(w.model().TaskAt(0)->name(), std::string("song.mp3"));
    QCOMPARE(w.model().TaskAt(1)->name(), std::string("talk.mp4"));
    // Five files lie in the folder and two are media, so three are skipped. The message names the
    // first two and shortens the rest to an ellipsis.
    QCOMPARE(w.statusBar()->currentMessage(),
             QString("3 files skipped: not video or audio (cover.jpg, film.srt, \u2026)"));
    QVERIFY(alerts.isEmpty());

    // Again, with a listed file alone: nothing new, its row is selected.
    w.AddFiles({folder.path().string()}, true);
    QTRY_VERIFY_WITH_TIMEOUT(!w.Probing(), 20000);
    w.AddFiles({(folder.path() / "song.mp3").string()}, false);
    QTRY_VERIFY_WITH_TIMEOUT(!w.Probing(), 20000);
    QCOMPARE(w.model().rowCount(), 2);
    // Adding a file that is already listed selects its row instead of making a second one, so the
    // count stays at 2.
    QCOMPARE(w.controller().selectedTasks(),
             std::vector<std::shared_ptr<EncodingTask>>{w.model().TaskAt(0)});
    QVERIFY(alerts.isEmpty());

    w.AddFiles({notes}, true);
    // The alert comes up after the probe, from the event loop that this wait runs, and the helper
    // armed at the start answers it.
    QTRY_COMPARE_WITH_TIMEOUT(alerts.size(), 1, 20000);
    QCOMPARE(alerts[0], QString::fromStdString("'" + notes +
                                               "' isn't valid video or audio file and "
                                               "cannot be added."));
    QTRY_VERIFY(!w.Probing());
    QCOMPARE(w.model().rowCount(), 2);
  }

  void addFolderChoosesAFolderAndAddsItsFiles() {
    ConverterWindow& w = MakeWindow();
    using namespace command_tag;
    QAction* add_folder = w.Command(kMenuAddFolder);
    QVERIFY(add_folder);
    // Menu entry and tool button share one action, so enabling or triggering one covers both.
    QCOMPARE(add_folder, w.Command(kToolAddFolder));
    QVERIFY(add_folder->isEnabled());
    QVERIFY(w.menuBar()->actions()[0]->menu()->actions().contains(add_folder));
    TempDir folder;
    std::filesystem::copy_file(FixturePath(Fixture::kWavAudio), folder.path() / "take.wav");
    auto* timer = new QTimer(&w);
    timer->setInterval(5);
    // Triggering the action blocks in the dialog's own event loop, so the dialog has to be worked
    // from a timer that was started before.
    QObject::connect(timer, &QTimer::timeout, [timer, &folder] {
      auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      if (!dialog || !dialog->isVisible()) return;
      timer->stop();
      QVERIFY(dialog->fileMode() == QFileDialog::Directory);
      // The dialog is taken to the parent folder and the wanted folder is selected in it, as a
      // user would choose it.
      dialog->setDirectory(QString::fromStdString(folder.path().parent_path().string()));
      dialog->selectFile(QString::fromStdString(folder.path().string()));
      // QFileDialog declares this slot protected, so it is called by name through the meta-object.
      QMetaObject::invokeMethod(dialog, "accept");
    });
    timer->start();
    add_folder->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(w.model().rowCount(), 1, 20000);
    QCOMPARE(w.model().TaskAt(0)->fullName(), (folder.path() / "take.wav").string());
  }

  // --- a job's log and its failure ---

  void showLogOpensOneWindowPerLogAndReloads() {
    ConverterWindow& w = MakeWindow();
    const auto task = Add(Fixture::kH264AacMp4);
    QAction* show_log = w.Command(command_tag::kMenuShowLog);
    QVERIFY(show_log);
    w.table().selectRow(0);
    QVERIFY(!show_log->isEnabled());  // no log yet
    const std::string log = dir_->Write("job.log", "Input #0\nError: out of space\n");
    // A path alone is not enough: while the file does not exist there is nothing to show and the
    // command stays off.
    task->setLogfile(dir_->path().string() + "/missing.log");
    // The log path was set directly on the task, so the commands have to be worked out again
    // before the check. The same holds for the existing log below.
    w.UpdateCommands();
    QVERIFY(!show_log->isEnabled());
    task->setLogfile(log);
    w.UpdateCommands();
    QVERIFY(show_log->isEnabled());

    show_log->trigger();
    LogWindow* shown = w.LogWindowOf(log);
    QVERIFY(shown);
    QVERIFY(shown->isVisible());
    QVERIFY(shown->windowTitle().startsWith(QString::fromStdString(task->name())));
    QCOMPARE(shown->text().toPlainText(), QString("Input #0\nError: out of space\n"));
    QVERIFY(shown->text().isReadOnly());
    QVERIFY(shown->text().textInteractionFlags() & Qt::TextSelectableByKeyboard);
    QVERIFY(QFontInfo(shown->text().font()).fixedPitch());
    // Windows are kept by log path, so the second trigger finds the open one.
    show_log->trigger();  // the same window again
    QCOMPARE(w.findChildren<LogWindow*>().size(), 1);

    // The file is now 9 bytes longer than the most that is shown. The beginning is left out, with
    // a note in its place, and the end stays, since that is where a failure is reported.
    dir_->Write("job.log", std::string(LogWindow::kMostShown, 'x') + "\nthe end\n");
    shown->findChild<QPushButton*>("logReload")->click();
    QVERIFY(shown->text().toPlainText().startsWith("[the first"));
    QVERIFY(shown->text().toPlainText().endsWith("the end\n"));
    shown->close();
    // The closed window is taken away through the event loop, hence the wait.
    QTRY_VERIFY(!w.LogWindowOf(log));
  }

  void theStatusTooltipShowsTheWholeText() {
    ConverterWindow& w = MakeWindow();
    const auto task = Add(Fixture::kH264AacMp4);
    const QModelIndex status = w.model().index(0, TaskTableModel::kStatus);
    QVERIFY(status.data(Qt::ToolTipRole).isNull());
    const std::string reason =
        "Error: the output failed its check: 12 of 50 pictures written, the disk is full";
    task->setStatus(reason);
    // Read without reloading the model: the tooltip comes from the task at the moment it is asked
    // for.
    QCOMPARE(status.data(Qt::ToolTipRole).toString(), QString::fromStdString(reason));
  }

  // --- profile and quality ---

  void theProfileMenuHasTheCurrentProfileAndGroups() {
    ConverterWindow& w = MakeWindow();
    const auto task = Add(Fixture::kH264AacMp4);
    w.table().selectRow(0);
    QMenu* menu = w.profileButton().profileMenu();
    const QList<QAction*> actions = menu->actions();
    QVERIFY(actions.size() >= 2);
    QCOMPARE(actions[0]->text(), QString("MP4 Video (H.264 + AAC)"));
    QVERIFY(!actions[0]->icon().isNull());
    QVERIFY(!actions[0]->isEnabled());  // shows the current profile only
    QStringList groups;
    QMenu* audio = nullptr;
    for (QAction* a : actions) {
      // Groups are the entries with a submenu. This also skips the first entry, which shows the
      // current profile.
      if (!a->menu()) continue;
      groups << a->text();
      QVERIFY(!a->icon().isNull());
      if (a->text() == "Audio Only") audio = a->menu();
    }
    QCOMPARE(groups,
             (QStringList{"General Video", "Web Video", "Phones and Tablets", "Audio Only"}));
    QVERIFY(audio);
    QAction* entry = nullptr;
    for (QAction* a : audio->actions()) {
      if (a->text().startsWith("MP3")) entry = a;
    }
    QVERIFY(entry);
    entry->trigger();
    // Item 0 and the button show the choice; the quality box holds its
    // qualities; the selected job takes it.
    QCOMPARE(menu->actions()[0]->text(), entry->text());
    QCOMPARE(w.profileButton().text(), entry->text());
    QCOMPARE(task->profile(), entry->text().toStdString());
    QVERIFY(w.qualityBox().count() > 0);
    // A new profile brings its own list of qualities, so the job takes the first of the new list
    // instead of keeping its former one.
    QCOMPARE(task->quality(), w.qualityBox().itemText(0).toStdString());
    QVERIFY(task->outputName().ends_with(".mp3"));
  }

  void refillingTheQualityBoxAppliesNothing() {
    ConverterWindow& w = MakeWindow();
    const auto task = Add(Fixture::kH264AacMp4);
    w.table().selectRow(0);
    QVERIFY(w.qualityBox().count() >= 2);
    const std::string before = task->quality();
    // A refill, as a selection or a new profile brings, changes the box's
    // current item but not the job.
    w.qualityBox().SetQualities({"Something Else", before});
    // Changes the box by program, which must not reach the job. If it did, the mere selection of
    // another row could change that row's quality.
    w.qualityBox().setCurrentIndex(0);
    QCOMPARE(task->quality(), before);
    w.setQualities(w.controller().qualities());
    // The user's choice does.
    const QString second = w.qualityBox().itemText(1);
    w.qualityBox().setCurrentIndex(1);
    // QComboBox sends this signal for a user's choice but not for setCurrentIndex(), so the test
    // sends it itself to stand for the user.
    emit w.qualityBox().activated(1);
    QCOMPARE(task->quality(), second.toStdString());
  }

  // --- commands through a run ---

  void commandsFollowTheRun() {
    ConverterWindow& w = MakeWindow();
    const auto enabled = [&](int tag) { return w.Command(tag)->isEnabled(); };
    using namespace command_tag;
    QVERIFY(!enabled(kToolStart));  // an empty list
    QVERIFY(enabled(kToolAdd));
    QVERIFY(enabled(kMenuAddFolder));
    const auto task = Add(Fixture::kH264AacMp4);
    QVERIFY(enabled(kToolStart));
    QVERIFY(!enabled(kToolPause));
    QVERIFY(!enabled(kToolStop));
    QVERIFY(!enabled(kToolRemove));  // nothing selected
    w.table().selectRow(0);
    QVERIFY(enabled(kToolRemove));
    QVERIFY(enabled(kMenuProperties));
    QVERIFY(!enabled(kMenuPlaySource));  // no player window yet

    w.Command(command_tag::kToolStart)->trigger();
    // The run is now held between its two reports, so the states checked below cannot pass by
    // before they are looked at.
    QTRY_VERIFY_WITH_TIMEOUT(engine().Waiting(), 10000);
    // The worker's state reaches the commands through the event loop, so the first check waits.
    // The ones after it can then look directly.
    QTRY_VERIFY(enabled(kToolPause));
    QVERIFY(!enabled(kToolStart));
    QVERIFY(enabled(kToolStop));
    QVERIFY(!enabled(kToolAdd));
    QVERIFY(!enabled(kMenuAddFolder));
    QVERIFY(!enabled(kToolRemove));
    QVERIFY(enabled(kMenuProperties));

    w.Command(kToolPause)->trigger();
    // While paused, the Start command carries on the run, so it is enabled again and its text
    // changes.
    QVERIFY(enabled(kToolStart));
    QCOMPARE(w.Command(command_tag::kToolStart)->text(), QString("Resume"));
    // Pause stays pressed and enabled: Ctrl+P again resumes.
    QVERIFY(enabled(kToolPause));
    QVERIFY(w.Command(kToolPause)->isChecked());
    QCOMPARE(w.Command(kToolPause)->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_P));
    w.Command(kToolPause)->trigger();
    QVERIFY(!w.controller().isPause());
    QCOMPARE(w.Command(command_tag::kToolStart)->text(), QString("Start"));
    QVERIFY(!w.Command(kToolPause)->isChecked());
    // The engine has stood at the gate through the pause, the resume and this second pause. The
    // job meets the pause only after the release, at its next report.
    w.Command(kToolPause)->trigger();
    QVERIFY(w.controller().isPause());
    engine().Release();
    QTRY_COMPARE_WITH_TIMEOUT(task->status(), std::string("Pause"), 10000);
    // No second release is made: the same run goes on from its last report. A run started afresh
    // would stop at the shut gate and time out here.
    w.Command(command_tag::kToolStart)->trigger();  // resume
    QTRY_VERIFY_WITH_TIMEOUT(w.controller().IsIdle(), 10000);
    QTRY_COMPARE(task->status(), std::string("Completed"));
    QTRY_VERIFY(enabled(kToolAdd));
    QCOMPARE(w.Command(command_tag::kToolStart)->text(), QString("Start"));
    QVERIFY(!enabled(kToolPause));
    QVERIFY(!enabled(kToolStop));
    QTRY_COMPARE(w.totalPercent().text(), QString("100.00%"));
    QCOMPARE(w.totalProgress().value(), w.totalProgress().maximum());
    QCOMPARE(
        w.model().index(0, TaskTableModel::kProgress).data(TaskTableModel::kProgressRole).toInt(),
        100);
    // One notice of the run's end, which the next Start takes away.
    QTRY_VERIFY(!w.runNotice().isHidden());
    QCOMPARE(w.runNoticeText().text(), QString("Conversion finished: 1 converted, 0 failed."));
    QCOMPARE(w.timeLeft().text(), QString());
    w.Command(command_tag::kToolStart)->trigger();  // nothing checked: no run, no notice
    // Asks for hidden rather than visible because this window is not shown, and a child of a
    // window that is not shown does not count as visible.
    QVERIFY(w.runNotice().isHidden());
    QCOMPARE(w.statusBar()->currentMessage(),
             QString("Nothing to convert: check the files to convert first."));
  }

  void theListIsSavedOnEveryChangeAndComesBack() {
    TempDir data;
    // The subfolder does not exist yet, so saving has to create it.
    const std::string file = (data.path() / "Vantello" / "queue.json").string();
    {
      ConverterWindow& w = MakeWindow(file);
      QCOMPARE(w.model().rowCount(), 0);
      Add(Fixture::kH264AacMp4);
      QTRY_VERIFY(std::filesystem::exists(file));  // saved by itself
      Add(Fixture::kWavAudio);
      w.model().setData(w.model().index(1, TaskTableModel::kCheck), Qt::Unchecked,
                        Qt::CheckStateRole);
      // Writes the list now, so the unticked box is on disk without waiting for the automatic
      // save.
      QVERIFY(w.SaveQueueNow());
    }
    // The first window is destroyed inside this call, before the new one reads the file. The block
    // above keeps its reference from being used any longer.
    ConverterWindow& again = MakeWindow(file);
    QCOMPARE(again.model().rowCount(), 2);
    const auto tasks = again.controller().tasks();
    QCOMPARE(tasks[0]->fullName(), FixturePath(Fixture::kH264AacMp4));
    QVERIFY(tasks[0]->bForConvert());
    QCOMPARE(tasks[1]->fullName(), FixturePath(Fixture::kWavAudio));
    QVERIFY(!tasks[1]->bForConvert());
    QCOMPARE(again.model().index(1, TaskTableModel::kCheck).data(Qt::CheckStateRole).toInt(),
             int(Qt::Unchecked));
    // A restored job converts like any other.
    again.Command(command_tag::kToolStart)->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(engine().Waiting(), 10000);
    engine().Release();
    QTRY_VERIFY_WITH_TIMEOUT(again.controller().IsIdle(), 10000);
    QCOMPARE(tasks[0]->status(), std::string("Completed"));
  }

  void aJobConvertingAtQuitComesBackNotConverted() {
    TempDir data;
    const std::string file = (data.path() / "queue.json").string();
    {
      ConverterWindow& w = MakeWindow(file);
      Add(Fixture::kH264AacMp4);
      w.Command(command_tag::kToolStart)->trigger();
      QTRY_VERIFY_WITH_TIMEOUT(engine().Waiting(), 10000);
      QTRY_VERIFY(w.controller().isRunning());
      // Quitting stops the job; the stand-in engine sees the stop at its
      // next report, once let go from within the quit's wait.
      QTimer::singleShot(0, [this] { engine().Release(); });
      // Destroying the window is the quit. The release above must fire from the event loop that
      // this runs while it waits, because the test cannot go on to release the engine itself.
      window_.reset();
    }
    ConverterWindow& again = MakeWindow(file);
    const auto tasks = again.controller().tasks();
    QCOMPARE(tasks.size(), std::size_t{1});
    // The stopped job is saved as one not yet begun: no status, no failure and still ticked, so
    // the next Start converts it.
    QCOMPARE(tasks[0]->status(), std::string());
    QVERIFY(!tasks[0]->hasFailed());
    QVERIFY(tasks[0]->bForConvert());
  }

  void aDamagedQueueFileStartsAnEmptyListAndIsKept() {
    TempDir data;
    // The text breaks off in the middle of an object, as after an interrupted write.
    const std::string file = data.Write("queue.json", "{\"format\":\"vantello-queue\",");
    ConverterWindow& w = MakeWindow(file);
    QCOMPARE(w.model().rowCount(), 0);
    // The unreadable file is kept under another name, so the next save of the now empty list does
    // not destroy what was in it.
    QVERIFY(std::filesystem::exists(file + ".damaged"));
    QVERIFY(w.statusBar()->currentMessage().contains("is damaged"));
  }

  void aListThatCannotBeSavedIsSaidInTheStatusBar() {
    TempDir data;
    // A file where the folder should be.
    const std::filesystem::path blocker = data.Write("data", "not a folder");
    // The queue's folder would have to be a regular file, so the queue can neither be read nor
    // written there.
    ConverterWindow& w = MakeWindow((blocker / "queue.json").string());
    Add(Fixture::kWavAudio);
    QVERIFY(!w.SaveQueueNow());
    QTRY_VERIFY(w.statusBar()->currentMessage().startsWith("Cannot save the queue to"));
  }

  void aRunningJobShowsItsPaceAndTimeLeft() {
    ConverterWindow& w = MakeWindow();
    const auto task = Add(Fixture::kH264AacMp4);
    const auto shown = [&] {
      // The tasks are changed directly in this test, so the model is told to look again before
      // each reading.
      w.model().Reload();
      return w.model().index(0, TaskTableModel::kTimeLeft).data(Qt::DisplayRole).toString();
    };
    QCOMPARE(shown(), QString());
    task->setIsRunning(true);
    QCOMPARE(shown(), QString());  // the pace is not known yet
    task->setSpeed(2.345);
    task->setSecondsLeft(65.2);
    // 2.345 is shown with one decimal as 2.3x, and 65.2 seconds become 0:01:05. From the next
    // case, 14.6 is rounded to a whole number, 15x.
    QCOMPARE(shown(), QString("2.3x, 0:01:05 left"));
    task->setSpeed(14.6);
    QCOMPARE(shown(), QString("15x, 0:01:05 left"));
    task->setState(JobState::kPaused);
    QCOMPARE(shown(), QString());
    // Resumed: the pace shows again.
    task->setState(JobState::kConverting);
    // The speed is given again after the resume. The seconds left are not, and still show the
    // earlier value.
    task->setSpeed(14.6);
    QCOMPARE(shown(), QString("15x, 0:01:05 left"));
    task->setIsRunning(false);
    QCOMPARE(shown(), QString());
  }

  void aDestinationThatIsAFileIsRefusedBeforeAnythingStarts() {
    ConverterWindow& w = MakeWindow();
    Add(Fixture::kH264AacMp4);
    const std::string file = dir_->Write("not-a-folder", "x");
    w.controller().SetDestination(file);
    QString message;
    AnswerNextBox([&](QMessageBox* box) {
      message = box->text();
      box->defaultButton()->click();
    });
    // The check and its box belong to this call, so the message is there when it returns and no
    // job has been launched.
    w.Command(command_tag::kToolStart)->trigger();
    QCOMPARE(message,
             QString::fromStdString("The destination '" + file + "' is a file, not a folder."));
    QCOMPARE(engine().runs(), 0);
    QVERIFY(!w.controller().isRunning());
  }

  // --- quitting ---

  void quittingJoinsAWorkerThatWaitsInAnAlert() {
    ConverterWindow& w = MakeWindow();
    Add(Fixture::kH264AacMp4);
    engine().FailWith("Conversion failed\n");
    w.controller().StartConvert();
    // The worker now waits for its error alert, which this thread has not
    // shown yet: stopping must neither wait for it for ever nor show it.
    // (Waited for without running this thread's events, which would show it.)
    for (int i = 0; i < 10000 && engine().runs() < 1; ++i) QThread::msleep(1);
    QCOMPARE(engine().runs(), 1);
    // The engine counts a run before it reports the failure. This pause gives the worker time to
    // get from the one to the other, without events being run here.
    QThread::msleep(50);
    // Must return although the worker may depend on this thread, which is no longer running events
    // for it.
    w.StopAndJoin();
    QVERIFY(w.controller().IsIdle());
    QVERIFY(!QApplication::activeModalWidget());
  }

  void aFailedJobShowsNoAlertAndItsRowSaysWhy() {
    ConverterWindow& w = MakeWindow();
    const auto task = Add(Fixture::kH264AacMp4);
    engine().FailWith("Conversion failed\n");
    // The notice is checked with isVisible() below, which needs its window to be shown.
    w.show();
    w.controller().StartConvert();
    QTRY_VERIFY_WITH_TIMEOUT(w.controller().IsIdle() && !w.controller().isRunning(), 10000);
    QCoreApplication::processEvents();
    QVERIFY(!QApplication::activeModalWidget());
    // The row shows the engine's text after a prefix and without its line break.
    QCOMPARE(task->status(), std::string("Error: Conversion failed"));
    QVERIFY(w.runNotice().isVisible());
    QVERIFY(w.runNoticeText().text().contains("0 converted, 1 failed"));
  }

  // The window's finish: the columns, the keyboard, the destination and
  // the toolbar.
  void theNameStretchesAndTabLeavesTheList() {
    ConverterWindow& w = MakeWindow();
    Add(Fixture::kH264AacMp4);
    w.resize(900, 500);
    w.show();
    // The column widths are settled only once the window has been laid out on screen.
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    const QHeaderView* header = w.table().horizontalHeader();
    QCOMPARE(header->sectionResizeMode(TaskTableModel::kName), QHeaderView::Stretch);
    QCOMPARE(header->sectionResizeMode(TaskTableModel::kProgress), QHeaderView::Fixed);
    QCOMPARE(header->sectionSize(TaskTableModel::kProgress), kProgressColumnWidth);
    const int name = header->sectionSize(TaskTableModel::kName);
    w.resize(w.width() + 200, w.height());
    // All 200 added pixels must go to the name column, while the progress column keeps its fixed
    // width.
    QTRY_COMPARE(header->sectionSize(TaskTableModel::kName), name + 200);
    QCOMPARE(header->sectionSize(TaskTableModel::kProgress), kProgressColumnWidth);
    QVERIFY(!w.table().tabKeyNavigation());
    // Each label's mnemonic leads to its control.
    const std::map<QString, QWidget*> buddies = {
        {"&Profile:", &w.profileButton()},
        {"&Quality:", &w.qualityBox()},
        {"&Destination:", w.findChild<QLineEdit*>("destination")}};
    for (const auto& [text, control] : buddies) {
      const QList<QLabel*> labels = w.findChildren<QLabel*>();
      const auto label =
          std::find_if(labels.begin(), labels.end(), [&](QLabel* l) { return l->text() == text; });
      // The label's text is the failure message, so the output tells which one is missing.
      QVERIFY2(label != labels.end(), qPrintable(text));
      QCOMPARE((*label)->buddy(), control);
    }
    // Start keeps its width when it reads Resume.
    auto* tools = w.findChild<QToolBar*>("commands");
    QWidget* start = tools->widgetForAction(w.Command(command_tag::kToolStart));
    const int width = start->sizeHint().width();
    w.Command(command_tag::kToolStart)->setText("Resume");
    // The button must have room for the longer text and be no narrower than it was with the
    // shorter one, so the tools beside it do not move when the text changes.
    QVERIFY(start->minimumWidth() >= start->sizeHint().width());
    QVERIFY(start->minimumWidth() >= width);
  }

  void aTypedDestinationIsCheckedWhenStartIsPressed() {
    ConverterWindow& w = MakeWindow();
    Add(Fixture::kH264AacMp4);
    auto* destination = w.findChild<QLineEdit*>("destination");
    QVERIFY(!destination->isReadOnly());
    destination->setText("relative/out");
    QString said;
    AnswerNextBox([&](QMessageBox* box) {
      said = box->text();
      box->defaultButton()->click();
    });
    w.Command(command_tag::kToolStart)->trigger();
    QVERIFY(said.contains("'relative/out' is not a full path"));
    QVERIFY(!w.controller().isRunning());
    // A full path is taken, made when missing, and the outputs go there.
    const std::string typed = (dir_->path() / "typed" / "out").string();
    // A trailing slash and blank are added on purpose. The controller must end up with the plain
    // path, as compared below.
    destination->setText(QString::fromStdString(typed) + "/ ");
    w.Command(command_tag::kToolStart)->trigger();
    QCOMPARE(w.controller().destination(), typed);
    QVERIFY(std::filesystem::is_directory(typed));
    QTRY_VERIFY_WITH_TIMEOUT(engine().Waiting(), 10000);
    QCOMPARE(std::filesystem::path(w.controller().tasks()[0]->outputName()).parent_path().string(),
             typed);
    QVERIFY(destination->isReadOnly());  // not while a run goes
    engine().Release();
    QTRY_VERIFY_WITH_TIMEOUT(w.controller().IsIdle(), 10000);
  }

  void clearListCanBeUndoneUntilTheNextChange() {
    ConverterWindow& w = MakeWindow();
    Add(Fixture::kH264AacMp4);
    Add(Fixture::kMp3Audio);
    auto* undo = w.findChild<QAction*>("undoClear");
    QVERIFY(undo);
    QCOMPARE(undo->shortcut(), QKeySequence(QKeySequence::Undo));
    QVERIFY(!undo->isEnabled());
    w.Command(command_tag::kMenuClear)->trigger();
    QCOMPARE(w.model().rowCount(), 0);
    QVERIFY(undo->isEnabled());
    QVERIFY(w.statusBar()->currentMessage().startsWith("List cleared."));
    undo->trigger();
    QCOMPARE(w.model().rowCount(), 2);
    QVERIFY(!undo->isEnabled());
    // A file added after the clear: the clear stays.
    w.Command(command_tag::kMenuClear)->trigger();
    Add(Fixture::kWavAudio);
    w.UpdateCommands();
    QVERIFY(!undo->isEnabled());
    // The later addition has made the clear final: the list keeps its 1 new row and does not grow
    // to 3.
    undo->trigger();
    QCOMPARE(w.model().rowCount(), 1);
  }

  // F1 opens the help page shipped with the program; without a browser in
  // a window of its own.
  void helpOpensTheShippedPage() {
    QWidget owner;
    qputenv("BROWSER", "");
    ShowHelp(&owner, nullptr);
    auto* window = owner.findChild<QDialog*>("helpWindow");
    QVERIFY(window);
    QVERIFY(window->isVisible());
    auto* browser = window->findChild<QTextBrowser*>("helpBrowser");
    QVERIFY(browser->toPlainText().contains("Vantello Help"));
    QVERIFY(browser->toPlainText().contains("Ctrl+Z"));
    // Once: F1 again brings the same window forward.
    ShowHelp(&owner, nullptr);
    QCOMPARE(owner.findChildren<QDialog*>("helpWindow").size(), 1);
    ConverterWindow& w = MakeWindow();
    QAction* help = nullptr;
    // The help action is looked up by the platform's standard help key, which is then checked to
    // be F1.
    for (QAction* a : w.findChildren<QAction*>())
      if (a->shortcut() == QKeySequence(QKeySequence::HelpContents)) help = a;
    QVERIFY(help);
    QCOMPARE(help->shortcut(), QKeySequence(Qt::Key_F1));
  }

  // With a workspace, the desktop is asked for a browser without waiting
  // for the answer: a desktop that names none (no xdg-mime here, or no
  // default) gets the window once it has answered; $BROWSER opens the page
  // in the browser at once.
  void helpAsksTheDesktopWithoutWaiting() {
#if defined(__SANITIZE_THREAD__)
    // The query runs xdg-mime in a process of its own, and ThreadSanitizer
    // ends a program whose forked child starts a thread.
    QSKIP("the desktop's answer comes from a child process");
#endif
    // Records the paths it is asked to open instead of starting a browser.
    struct Pages : Workspace {
      std::vector<std::string> opened;
      bool OpenPath(const std::string& path) override {
        opened.push_back(path);
        return true;
      }
      bool OpenUrl(const std::string&) override { return false; }
    } pages;
    QWidget owner;
    qputenv("BROWSER", "");
    // No desktop entries can be found under these folders, so the query cannot come back with a
    // browser installed on the test machine.
    qputenv("XDG_DATA_DIRS", "/nonexistent");
    qputenv("XDG_DATA_HOME", "/nonexistent");
    ShowHelp(&owner, &pages);
    // The desktop's answer arrives through the event loop, so the window appears some time after
    // the call has returned.
    QTRY_VERIFY(owner.findChild<QDialog*>("helpWindow"));
    QVERIFY(pages.opened.empty());
    qputenv("BROWSER", "firefox");
    ShowHelp(&owner, &pages);
    // Checked without running events: with a browser named in the environment, the page is opened
    // within the call.
    QCOMPARE(pages.opened.size(), 1u);
    // The environment belongs to the whole process, so it is cleared here for the tests that
    // follow.
    qunsetenv("BROWSER");
    qunsetenv("XDG_DATA_DIRS");
    qunsetenv("XDG_DATA_HOME");
  }

  void aboutNamesTheVersionsAndTheLicence() {
    const QString text = AboutText();
    QVERIFY(text.contains("Vantello 2.3.1"));
    const QStringList libraries = LibraryVersions();
    QCOMPARE(libraries.size(), 9);
    // qVersion() gives the version of the Qt library loaded at run time, not the one the test was
    // built with.
    QCOMPARE(libraries[0], QString("Qt ") + qVersion());
    for (const QString& library : libraries) {
      // A name of letters, then a version of two or three numbers. The library's text is the
      // failure message.
      QVERIFY2(QRegularExpression("^[A-Za-z]+ \\d+\\.\\d+(\\.\\d+)?$").match(library).hasMatch(),
               qPrintable(library));
      QVERIFY(text.contains(library));
    }
    QVERIFY(libraries.join(" ").contains("libavcodec 59."));
    QVERIFY(text.contains("GNU Lesser General Public License"));
    ConverterWindow& w = MakeWindow();
    QVERIFY(w.findChild<QAction*>("about"));
  }

  void quittingStopsAPausedConversion() {
    ConverterWindow& w = MakeWindow();
    const auto task = Add(Fixture::kH264AacMp4);
    w.controller().StartConvert();
    QTRY_VERIFY_WITH_TIMEOUT(engine().Waiting(), 10000);
    // Asked for while the run stands at the gate. It takes effect after the release, which the
    // status shows.
    w.controller().PauseConvert();
    engine().Release();
    QTRY_COMPARE_WITH_TIMEOUT(task->status(), std::string("Pause"), 10000);
    // The paused worker waits for a resume that will not come. Stopping has to wake it and end the
    // job as cancelled, or this join would not return.
    w.StopAndJoin();
    QVERIFY(w.controller().IsIdle());
    QCOMPARE(task->status(), std::string("Cancelled"));
  }
};

// Supplies main() with a QApplication and runs the class's slots. The include after it is needed
// because a class with Q_OBJECT is declared in a source file, so its generated code has to be
// compiled here.
QTEST_MAIN(WindowLogicTest)
#include "window_logic_test.moc"
