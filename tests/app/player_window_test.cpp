// The player window on the offscreen platform: its sizes, the position
// slider moved by the timer and by the user, volume and mute, the time
// display, a file the probe refuses, a stale end report, the quit path with
// a conversion running, and the video view's colours.
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QSlider>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QWheelEvent>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavutil/frame.h>
}

#include "app/application.h"
#include "app/player_window.h"
#include "app/video_view.h"
#include "jobs/ffmpeg_thread.h"
#include "profiles/resource_path.h"
#include "support/temp_dir.h"
#include "support/test_media.h"
#include "toolkit/qt/qt_toolkit.h"

using test_media::Fixture;
using test_media::FixturePath;

namespace {

// The engine as the window sees it, with the answers the test sets.
class FakeEngine : public PlayerEngine {
 public:
  // Below 0, Answer reports -1 with nothing but the filename filled in. It is read when the answer
  // is given, not when the probe is asked, so a test can settle the result of a held probe late.
  int probe_result = 0;
  // The size as stored, before any turn. Setting both to 0 makes the file audio only.
  int probe_width = 320, probe_height = 240, probe_rotation = 0;
  AVRational probe_sar{0, 1};
  bool hold = false;
  std::vector<std::pair<std::string, ProbeDone>> held;
  // Open, Pause and Stop move this, and tests also write it directly to put the engine in a state
  // without going through the window.
  int state = kPlayStateClosed;
  // Nothing here advances the time or resets it on Open. A test sets both, and values left from
  // one file are still reported for the next.
  double position = 0, duration = 0;
  int volume = -1;  // as the engine reports it, -1 with no file
  // Reading it through ResizeFlag clears it, so one request is seen once.
  int resize_flag = 0;
  std::vector<std::string> opened;
  int open_width = 0, open_height = 0;
  int stops = 0, pauses = 0;
  // Holds the seeks the engine accepted; one refused by SetPosition leaves no trace, which is how
  // the tests tell a retry from a lost seek.
  std::vector<double> positions_set, seeks;
  std::vector<int> volumes_set;
  int full_screens = 0;

  // Every open succeeds and puts the level back to 100, whatever was set before. The controller
  // therefore has to send its own volume again after each open.
  int Open(const std::string& path, int width, int height) override {
    opened.push_back(path);
    open_width = width;
    open_height = height;
    state = kPlayStatePlaying;
    volume = 100;  // the engine starts at full level
    return 0;
  }
  // A toggle, like the pause key: a second call resumes. With nothing open it counts the call and
  // leaves the state closed.
  int Pause() override {
    ++pauses;
    if (state == kPlayStatePlaying) {
      state = kPlayStatePaused;
    } else if (state == kPlayStatePaused) {
      state = kPlayStatePlaying;
    }
    return 0;
  }
  // Volume goes back to -1 along with the state, so SetVolume refuses again until the next Open.
  int Stop() override {
    ++stops;
    state = kPlayStateClosed;
    volume = -1;
    return 0;
  }
  double Position() override { return position; }
  double Duration() override { return duration; }
  int PlayState() override { return state; }
  // The request is noted before the check, so volumes_set also shows those refused with no file
  // open.
  int SetVolume(int v) override {
    volumes_set.push_back(v);
    if (volume < 0) return -1;
    // Imitates a mixer with 128 steps, where integer division loses a little each way: 40 becomes
    // 5120 / 100 = 51 steps and reads back as 5100 / 128 = 39, while 50 and 100 survive unchanged.
    // The caller gets back the value asked for, so the difference shows up in Volume() alone.
    volume = v * 128 / 100 * 100 / 128;
    return v;
  }
  bool seek_busy = false;  // a seek asked before is still under way
  // Refuses while busy or closed and records nothing then, so the caller has to ask again if the
  // place still matters.
  int SetPosition(double seconds) override {
    if (seek_busy || state == kPlayStateClosed) return -1;
    positions_set.push_back(seconds);
    return 0;
  }
  void IncrSeek(double seconds) override { seeks.push_back(seconds); }
  std::vector<DeinterlaceMode> deinterlace_modes;
  void SetDeinterlace(DeinterlaceMode mode) override { deinterlace_modes.push_back(mode); }
  std::vector<double> speeds;
  // Noted even when refused with nothing open, so the list counts requests and not changes of
  // speed.
  int SetSpeed(double speed) override {
    speeds.push_back(speed);
    return state == kPlayStateClosed ? -1 : 0;
  }
  // The probe's answer at once, or with `hold` kept in `held` until the
  // test hands it back (a slow disk).
  void ProbeAsync(const std::string& path, ProbeDone done) override {
    // The callback is moved into `held` and may be called long after the window that asked is
    // gone; the engine must outlive that window for this to be tested.
    if (hold) {
      held.push_back({path, std::move(done)});
      return;
    }
    // Runs the callback before ProbeAsync returns, so StartPlay has finished opening the file by
    // the time it comes back. Plays depends on this.
    Answer(path, done);
  }
  // Builds the answer from the probe fields as they are now. Calling it with an entry of `held`
  // plays the part of a slow probe coming back.
  void Answer(const std::string& path, const ProbeDone& done) const {
    AVInfo info;
    std::snprintf(info.filename, sizeof info.filename, "%s", path.c_str());
    // A refusal leaves before any size or codec is set, so a window that stored this info anyway
    // would lose the details of the file it is playing.
    if (probe_result < 0) {
      done(-1, info);
      return;
    }
    info.width = probe_width;
    info.height = probe_height;
    info.rotation = probe_rotation;
    info.sample_aspect_num = probe_sar.num;
    info.sample_aspect_den = probe_sar.den;
    // Guards the division for audio-only files, whose height is 0. The ratio is of the stored
    // size: neither the sample aspect nor the rotation enters it.
    info.aspectratio = probe_height ? double(probe_width) / probe_height : 0;
    std::snprintf(info.video_codec, sizeof info.video_codec, "%s", probe_width ? "h264" : "");
    std::snprintf(info.audio_codec, sizeof info.audio_codec, "aac");
    info.video_framerate = 25;
    info.audio_channels = 2;
    info.audio_samplerate = 48000;
    info.audio_bitrate = 128000;
    done(0, info);
  }
  int FullScreen() override {
    ++full_screens;
    return 0;
  }
  // Hands out the flag and clears it in one go, so a second call without a new request gives 0.
  int ResizeFlag() override {
    const int flag = resize_flag;
    resize_flag = 0;
    return flag;
  }
  int Volume() override { return volume; }
  // Sound 1 (English) playing, sound 2 (German, a commentary), subtitles 3
  // (French) and a subtitle file, none shown.
  std::vector<PlayerTrack> tracks = {
      {TrackKind::kAudio, 1, "eng", "", true},
      {TrackKind::kAudio, 2, "ger", "Commentary", false},
      {TrackKind::kSubtitle, 3, "fre", "", false},
      {TrackKind::kSubtitle, kSubtitleFileTrack, "clip.srt", "", false},
  };
  // SelectTrack only writes the choice down here and leaves the `current` marks in `tracks` alone.
  // A menu mark that moves after a choice therefore comes from the window's side, not from asking
  // this engine again.
  std::vector<std::pair<TrackKind, int>> selected;
  std::vector<PlayerTrack> Tracks() override { return tracks; }
  int SelectTrack(TrackKind kind, int index) override {
    selected.push_back({kind, index});
    return 0;
  }
};

// Returns at once instead of opening a modal box, so a test can count the alerts and read their
// texts without an event loop.
class FakeAlerts : public Alerts {
 public:
  std::vector<AlertText> shown;
  // The button index given back for each alert; 0 is the first button.
  int answer = 0;
  int RunAlert(const AlertText& alert) override {
    shown.push_back(alert);
    return answer;
  }
};

// An empty `chosen` stands for a cancelled panel.
class FakePanels : public OpenPanels {
 public:
  std::vector<std::string> chosen;
  std::vector<std::string> RunOpenPanel(const OpenPanelRequest&) override { return chosen; }
};

// A window of `frame` whose view is smaller by `extra` (the control bar).
class FakeView : public PlayerWindowView {
 public:
  // With the default bar of 60 the view starts at 400 x 280.
  WindowFrame frame{100, 50, 400, 340};
  // The size tests count on this 60: a window height is the picture height plus 60, as in 240 + 60
  // = 300.
  int extra_w = 0, extra_h = 60;
  // Work put off by the controller piles up here and does not run by itself. A test calls an entry
  // when it wants the later moment to come, which lets it change the file in between.
  std::vector<std::function<void()>> later;
  bool timer = false;

  WindowFrame Frame() const override { return frame; }
  void ViewSize(int* w, int* h) const override {
    *w = frame.width - extra_w;
    *h = frame.height - extra_h;
  }
  void SetFrame(const WindowFrame& f) override { frame = f; }
  // Unset, UsableArea returns false and the size tests get frames no screen limits, even with a
  // negative x. Set, it is the room the window has to fit.
  std::optional<WindowFrame> area;
  bool UsableArea(WindowFrame* a) const override {
    if (area) *a = *area;
    return area.has_value();
  }
  void ShowPlaying(bool) override {}
  void EnableTransport(bool) override {}
  void SetPositionSlider(double) override {}
  void SetTimeText(const std::string&) override {}
  void SetVolume(int) override {}
  void EnableVolumeSlider(bool) override {}
  void SetVolumeImage(const std::string&) override {}
  void SetSizeImage(const std::string&) override {}
  bool IsZoomed() const override { return false; }
  void Zoom() override {}
  bool full = false, controls_over_picture = false, pointer_on_controls = false;
  // Drops the floating controls in both directions, so a test that finds them shown afterwards
  // knows that a pointer move brought them.
  void ShowFullScreen(bool f) override {
    full = f;
    controls_over_picture = false;
  }
  void ShowControlsOverPicture(bool shown) override { controls_over_picture = shown; }
  bool PointerOnControls() const override { return pointer_on_controls; }
  void RedrawControlBar() override {}
  std::vector<std::string> notices;  // every text shown, "" when hidden
  void ShowNotice(const std::string& text) override { notices.push_back(text); }
  std::vector<std::string> messages;
  void ShowMessage(const std::string& text) override { messages.push_back(text); }
  // Keeps only that the timer runs and throws the callback away. Ticks come from the tests calling
  // SetVideoPosTimer, so no test of this view depends on real time.
  void StartPositionTimer(double, std::function<void()>) override { timer = true; }
  void StopPositionTimer() override { timer = false; }
  void ShowProperties(const PropertyTexts&) override {}
  void ShowOrderFront() override {}
  bool IsVisible() const override { return true; }
  void Hide() override {}
  // Queues the work; see `later`.
  void Later(std::function<void()> work) override { later.push_back(std::move(work)); }
};

// StartPlay, and whether the file is open once its probe is back.
bool Plays(PlayerController& c, const std::string& path) {
  // Works with an engine that answers inside StartPlay. With `hold` set the controller is still
  // starting on return, and this gives false even if the file opens later.
  c.StartPlay(path);
  return !c.starting() && c.current_path() == path;
}

// A stand-in for the conversion engine: reports once, then waits until let go.
class GateEngine {
 public:
  // The flag stays up once set, so a release before the worker gets to its wait is not lost and a
  // second one changes nothing.
  void Release() {
    std::lock_guard lock(mutex_);
    open_ = true;
    cv_.notify_all();
  }
  // True from the moment the worker stands at the gate until it is let go. A test polls this to
  // know that the job is really running before it asks to quit.
  bool Waiting() const {
    std::lock_guard lock(mutex_);
    return waiting_;
  }
  // Runs on the job's thread. Either report may throw EndConversion to stop the job; catching it
  // here ends the run as a normal return, so the exception does not leave the engine.
  void Run(ProgressCallback callback) {
    try {
      callback("", 100, 0.5, 1, 0, "");
      {
        // The lock is held only within this block. The second report is made without it, so a
        // callback that takes its time cannot hold up Release or Waiting on the other thread.
        std::unique_lock lock(mutex_);
        waiting_ = true;
        // The predicate covers a wake-up without a release, and a release that came before the
        // wait began.
        cv_.wait(lock, [this] { return open_; });
        waiting_ = false;
      }
      callback("", 100, 1.0, 1, 0, "");
    } catch (const EndConversion&) {
    }
  }

 private:
  // Mutable because Waiting is const and still has to lock.
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false, waiting_ = false;
};

// Calls `answer` with the next message box once it is on screen.
void AnswerNextBox(std::function<void(QMessageBox*)> answer) {
  // Must be called before the code that opens the box, because that code blocks in the box's own
  // event loop. The timer lives on the heap and fires inside that loop, after this function has
  // long returned.
  auto* timer = new QTimer;
  timer->setInterval(5);
  QObject::connect(timer, &QTimer::timeout, [timer, answer] {
    // Gives null while no modal widget is up or when it is not a message box; the timer then tries
    // again 5 ms later.
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible()) return;
    // Stopped before the answer is given, since the answer may close the box or run events, and
    // another tick would answer twice. The timer is being called from its own signal here, so it
    // is deleted later and not on the spot.
    timer->stop();
    timer->deleteLater();
    answer(box);
  });
  timer->start();
}

// A planar YUV 4:2:0 picture of one colour.
struct Picture {
  // Owned by this object and freed with it. Views are lent the pointer for the length of a draw
  // call.
  AVFrame* frame = av_frame_alloc();
  // Width and height must be even, as each chroma plane has half of both. The values y, u and v
  // fill their planes whole; range and space are only labels that tell the view how to turn them
  // into RGB.
  Picture(int w, int h, int y, int u, int v, AVColorRange range, AVColorSpace space) {
    // Format and size have to be in place before av_frame_get_buffer, which works out the planes
    // from them.
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = w;
    frame->height = h;
    frame->color_range = range;
    frame->colorspace = space;
    av_frame_get_buffer(frame, 0);
    // Filled row by row because linesize can be larger than the width: FFmpeg pads rows for
    // alignment, so the next row starts at linesize and not at w.
    for (int row = 0; row < h; ++row) std::memset(frame->data[0] + row * frame->linesize[0], y, w);
    // The chroma planes have h / 2 rows of w / 2 bytes; going on to h would write past their end.
    for (int row = 0; row < h / 2; ++row) {
      std::memset(frame->data[1] + row * frame->linesize[1], u, w / 2);
      std::memset(frame->data[2] + row * frame->linesize[2], v, w / 2);
    }
  }
  // Releases the planes together with the frame and sets the pointer to null.
  ~Picture() { av_frame_free(&frame); }
};

}  // namespace

// Qt Test runs each private slot as a test of its own. A slot named with _data is no test: it
// fills the table for the slot of the same name, which then runs once per row and reads the row
// with QFETCH. Each test builds its own engine, alerts and panels, so the order of the slots does
// not matter. The fakes are declared before the controller or window that refers to them and are
// destroyed after it.
class PlayerWindowTest : public QObject {
  Q_OBJECT

 private slots:
  // --- sizes ---

  void sizesFollowTheExampleAndKeepTheTopRightCorner() {
    // Drives the controller with a fake view, so the frames can be compared to the pixel without a
    // window system that might adjust them.
    FakeEngine engine;
    FakeView view;
    FakeAlerts alerts;
    FakePanels panels;
    PlayerController c(engine, view, alerts, panels);
    c.Setup();
    QVERIFY(Plays(c, "/clips/a.mp4"));
    // 320 x 240 with a bar of 60: the width is raised to 471; the origin stays.
    QCOMPARE(view.frame, (WindowFrame{100, 50, 471, 300}));
    // The engine is opened with the size of the view, not of the file: 471 wide after the minimum,
    // and 300 - 60 = 240 high.
    QCOMPARE(engine.open_width, 471);
    QCOMPARE(engine.open_height, 240);
    // 100 + 471 = 571. At double size the window is 640 wide, so x has to become 571 - 640 = -69
    // to keep this edge.
    const int right = view.frame.x + view.frame.width;
    c.ResizeMovie(200);
    QCOMPARE(view.frame.width, 640);
    QCOMPARE(view.frame.height, 540);
    QCOMPARE(view.frame.x + view.frame.width, right);
    QCOMPARE(view.frame.y, 50);
    // Half of 320 x 240 is 160 x 120. The height follows, 120 + 60 = 180, while the width stops at
    // 471, so x is back at 100.
    c.ResizeMovie(50);
    QCOMPARE(view.frame.width, 471);
    QCOMPARE(view.frame.height, 180);
    QCOMPARE(view.frame.x + view.frame.width, right);
    QCOMPARE(view.frame.y, 50);
    c.ResizeMovie(100);
    QCOMPARE(view.frame.width, 471);
    QCOMPARE(view.frame.height, 300);
  }

  void aLargeVideoFitsTheScreen() {
    // A picture larger than the screen: 1920 x 1080 in a usable area of 1280 x 770 that starts 30
    // below the top.
    FakeEngine engine;
    engine.probe_width = 1920;
    engine.probe_height = 1080;
    FakeView view;
    view.area = WindowFrame{0, 30, 1280, 770};
    // Placed so that the enlarged window would reach over the right and lower edges if it kept its
    // origin.
    view.frame = {900, 400, 471, 300};
    FakeAlerts alerts;
    FakePanels panels;
    PlayerController c(engine, view, alerts, panels);
    QVERIFY(Plays(c, "/clips/hd.mp4"));
    // The picture's shape in the room the bar leaves, and the whole window
    // on the screen.
    QCOMPARE(view.frame, (WindowFrame{18, 30, 1262, 770}));
    // The bar leaves 770 - 60 = 710 for the picture, and 710 x 16 / 9 = 1262 is the width that
    // goes with it. The window then has to move left to 1280 - 1262 = 18 and up to 30.
    QCOMPARE(engine.open_width, 1262);
    QCOMPARE(engine.open_height, 710);
    // Double size is as large as the screen allows.
    c.ResizeMovie(200);
    // Double size would be 3840 x 2160, which meets the same limit, so the frame does not change
    // at all.
    QCOMPARE(view.frame, (WindowFrame{18, 30, 1262, 770}));
  }

  void sizeCommandsDoNothingForAudioOnly() {
    FakeEngine engine;
    // No picture size means there is nothing to scale. Opening the file, a size command and the
    // full-screen command must all leave the frame alone.
    engine.probe_width = engine.probe_height = 0;
    FakeView view;
    FakeAlerts alerts;
    FakePanels panels;
    PlayerController c(engine, view, alerts, panels);
    const WindowFrame before = view.frame;
    QVERIFY(Plays(c, "/clips/tone.wav"));
    c.ResizeMovie(200);
    c.ResizeMovieFullScreen();
    QCOMPARE(view.frame, before);
    QCOMPARE(engine.full_screens, 0);
  }

  void theRealWindowKeepsItsTopRightCorner() {
    // The same rule on a real window, where the layout and the window system take part. Sizes are
    // awaited with QTRY because a resize may take effect only after events have run.
    FakeEngine engine;
    FakeAlerts alerts;
    FakePanels panels;
    PlayerWindow w(engine, alerts, panels);
    w.move(300, 200);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QVERIFY(Plays(w.controller(), "/clips/a.mp4"));
    QTRY_COMPARE(w.view().width(), 471);
    QTRY_COMPARE(w.view().height(), 240);
    // Taken once the size has settled; taken earlier, it could hold the frame from before the file
    // opened and the right edge would be compared with the wrong place.
    const QRect before = w.geometry();
    w.controller().ResizeMovie(200);
    QTRY_COMPARE(w.view().size(), QSize(640, 480));
    QCOMPARE(w.geometry().right(), before.right());
    QCOMPARE(w.geometry().top(), before.top());
  }

  // --- keys ---

  void theKeys_data() {
    // Keys and modifiers travel as plain int, which QFETCH can read without registering a type,
    // and are cast back when the key is pressed.
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<bool>("startMuted");
    QTest::addColumn<int>("volume");
    QTest::addColumn<bool>("muted");
    // The increments passed to IncrSeek, not places in the file.
    QTest::addColumn<QList<double>>("seeks");
    // Left blank where the row makes no claim about the text over the picture.
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("visible");
    QTest::addColumn<bool>("quit");
    const int none = Qt::NoModifier;
    // The volume starts at 50, the file 20 s into its 100.
    QTest::newRow("m mutes") << int(Qt::Key_M) << none << false << 0 << true << QList<double>{}
                             << "Mute" << true << false;
    QTest::newRow("m unmutes") << int(Qt::Key_M) << none << true << 50 << false << QList<double>{}
                               << "Volume 50%" << true << false;
    QTest::newRow("9 lowers") << int(Qt::Key_9) << none << false << 45 << false << QList<double>{}
                              << "Volume 45%" << true << false;
    QTest::newRow("0 raises") << int(Qt::Key_0) << none << false << 55 << false << QList<double>{}
                              << "Volume 55%" << true << false;
    // The muted volume of 50 comes back first and the step of 5 is taken from there, giving 45. A
    // step from the 0 the mute had set would have nowhere to go.
    QTest::newRow("9 unmutes first") << int(Qt::Key_9) << none << true << 45 << false
                                     << QList<double>{} << "Volume 45%" << true << false;
    QTest::newRow("right") << int(Qt::Key_Right) << none << false << 50 << false
                           << QList<double>{10} << "0:00:30 / 0:01:40" << true << false;
    QTest::newRow("left") << int(Qt::Key_Left) << none << false << 50 << false << QList<double>{-10}
                          << "0:00:10 / 0:01:40" << true << false;
    QTest::newRow("up") << int(Qt::Key_Up) << none << false << 50 << false << QList<double>{60}
                        << "0:01:20 / 0:01:40" << true << false;
    // The engine is asked for the full -60, but 20 - 60 = -40 lies before the start, so the
    // message shows 0:00:00.
    QTest::newRow("down") << int(Qt::Key_Down) << none << false << 50 << false << QList<double>{-60}
                          << "0:00:00 / 0:01:40" << true << false;
    // The window hides and playback stops, while the quit handler is not called. With Ctrl, the
    // same key calls the handler and leaves the window as it is.
    QTest::newRow("q closes the player only") << int(Qt::Key_Q) << none << false << 50 << false
                                              << QList<double>{} << "" << false << false;
    QTest::newRow("Escape does not quit") << int(Qt::Key_Escape) << none << false << 50 << false
                                          << QList<double>{} << "" << true << false;
    QTest::newRow("Ctrl+Q quits") << int(Qt::Key_Q) << int(Qt::ControlModifier) << false << 50
                                  << false << QList<double>{} << "" << true << true;
  }
  void theKeys() {
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(bool, startMuted);
    QFETCH(int, volume);
    QFETCH(bool, muted);
    QFETCH(QList<double>, seeks);
    QFETCH(QString, message);
    QFETCH(bool, visible);
    QFETCH(bool, quit);
    FakeEngine engine;
    FakeAlerts alerts;
    FakePanels panels;
    PlayerWindow w(engine, alerts, panels);
    bool quit_asked = false;
    // Takes the place of the real quit, so that Ctrl+Q only raises a flag.
    w.SetQuitHandler([&] { quit_asked = true; });
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.activateWindow();
    QVERIFY(Plays(w.controller(), "/clips/a.mp4"));
    // Set after the file is open, when the engine accepts a volume.
    w.controller().VolumeSlider(50);
    // Toggles the mute, so one call from the unmuted start makes it muted.
    if (startMuted) w.controller().OnCloseVolume();
    engine.position = 20;
    engine.duration = 100;
    QTest::keyClick(&w, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QCOMPARE(w.controller().muted(), muted);
    QCOMPARE(w.controller().volume(), volume);
    // Checked only where the key changed the volume or the mute. "m unmutes" ends at 50 as it
    // began, and it is the second condition that has it checked.
    if (volume != 50 || muted != startMuted) QCOMPARE(engine.volumes_set.back(), volume);
    QCOMPARE(QList<double>(engine.seeks.begin(), engine.seeks.end()), seeks);
    if (!message.isEmpty()) QCOMPARE(w.message(), message);
    QCOMPARE(w.isVisible(), visible);
    // Closing the window is what stops playback: one stop if the key hid it, none otherwise.
    QCOMPARE(engine.stops, visible ? 0 : 1);
    QCOMPARE(quit_asked, quit);
  }

  // d steps through Automatic, On and Off, the menu chooses one; each is
  // told over the picture and holds for the next file.
  void theDeinterlaceKeyAndMenu() {
    // The mode begins at Automatic, so the first press gives On and the third comes round to
    // Automatic again.
    FakeEngine engine;
    FakeAlerts alerts;
    FakePanels panels;
    PlayerWindow w(engine, alerts, panels);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.activateWindow();
    QVERIFY(Plays(w.controller(), "/clips/a.mp4"));
    const QStringList said[] = {
        {"Deinterlace: On"}, {"Deinterlace: Off"}, {"Deinterlace: Automatic"}};
    for (const QStringList& message : said) {
      QTest::keyClick(&w, Qt::Key_D);
      QCOMPARE(w.message(), message.front());
    }
    QCOMPARE(engine.deinterlace_modes,
             (std::vector<DeinterlaceMode>{DeinterlaceMode::kOn, DeinterlaceMode::kOff,
                                           DeinterlaceMode::kAutomatic}));
    auto* menu = w.findChild<QMenu*>("deinterlaceMenu");
    QVERIFY(menu);
    QVERIFY(w.view().actions().contains(menu->menuAction()));
    // Emits aboutToShow by hand, as a menu does just before it opens, so that the marks read are
    // those a user would see without popping the menu up.
    const auto checked = [&] {
      emit menu->aboutToShow();
      QStringList texts;
      for (QAction* a : menu->actions())
        if (a->isChecked()) texts << a->text();
      return texts;
    };
    QCOMPARE(checked(), QStringList{"Automatic"});
    // The entries stand in the order Automatic, On, Off, so index 2 is Off.
    menu->actions().at(2)->trigger();
    QCOMPARE(engine.deinterlace_modes.back(), DeinterlaceMode::kOff);
    QCOMPARE(w.message(), QString("Deinterlace: Off"));
    QVERIFY(Plays(w.controller(), "/clips/b.mp4"));
    // The choice belongs to the window and not to the file, so opening b.mp4 must not take it back
    // to Automatic.
    QCOMPARE(checked(), QStringList{"Off"});
  }

  // [ and ] step the speed within 0.5x and 2x, Backspace goes back to 1x;
  // the speed holds for the next file.
  void theSpeedKeys_data() {
    // The keys in order: [, ], and b for Backspace.
    QTest::addColumn<QString>("keys");
    // Every call to SetSpeed, one for each key. The steps are 0.5, 0.67, 0.75, 0.8, 0.9, 1, 1.1,
    // 1.25, 1.5, 1.75 and 2.
    QTest::addColumn<QList<double>>("speeds");
    QTest::addColumn<QString>("message");
    QTest::newRow("up") << "]" << QList<double>{1.1} << "Speed 1.1x";
    QTest::newRow("down") << "[" << QList<double>{0.9} << "Speed 0.9x";
    // Five presses reach 2. The last two have no step left and send 2 again, so there are seven
    // entries for seven keys.
    QTest::newRow("up to the top")
        << "]]]]]]]" << QList<double>{1.1, 1.25, 1.5, 1.75, 2, 2, 2} << "Speed 2x";
    QTest::newRow("down to the bottom")
        << "[[[[[[[" << QList<double>{0.9, 0.8, 0.75, 0.67, 0.5, 0.5, 0.5} << "Speed 0.5x";
    // Backspace jumps from 1.25 straight to 1 without passing 1.1.
    QTest::newRow("back to normal") << "]]b" << QList<double>{1.1, 1.25, 1} << "Speed 1x";
  }
  void theSpeedKeys() {
    QFETCH(QString, keys);
    QFETCH(QList<double>, speeds);
    QFETCH(QString, message);
    FakeEngine engine;
    FakeAlerts alerts;
    FakePanels panels;
    PlayerWindow w(engine, alerts, panels);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QVERIFY(Plays(w.controller(), "/clips/a.mp4"));
    QVERIFY(engine.speeds.empty());  // a file at the normal speed is left so
    for (const QChar key : keys) {
      // 'b' is Backspace and '[' the left bracket; whatever else stands in the row is taken as the
      // right bracket.
      QTest::keyClick(&w, key == 'b'   ? Qt::Key_Backspace
                          : key == '[' ? Qt::Key_BracketLeft
                                       : Qt::Key_BracketRight);
    }
    QCOMPARE(QList<double>(engine.speeds.begin(), engine.speeds.end()), speeds);
    QCOMPARE(w.message(), message);
    QCOMPARE(w.controller().speed(), speeds.back());
    QVERIFY(Plays(w.controller(), "/clips/b.mp4"));
    // At any other speed the last value the engine heard must be the chosen one. At 1x nothing is
    // sent for the new file, so the number of calls stays equal to the number of keys.
    if (speeds.back() != 1.0) {
      QCOMPARE(engine.speeds.back(), speeds.back());
    } else {
      QCOMPARE(engine.speeds.size(), size_t(speeds.size()));
    }
  }

  // --- tracks ---

  // a and t go through the tracks (subtitles on to none after the last) and
  // tell the one chosen over the picture.
  void theTrackKeys_data() {
    QTest::addColumn<QString>("keys");
    // The engine's own track indexes, which differ from the places told in the message: subtitle
    // index 3 is "Subtitles 1/2".
    QTest::addColumn<QList<int>>("chosen");
    QTest::addColumn<QString>("message");
    QTest::newRow("a") << "a" << QList<int>{2} << "Audio 2/2: German (Commentary)";
    // Sound has no "none" entry, so after the second of two tracks the key wraps to the first.
    QTest::newRow("a a") << "aa" << QList<int>{2, 1} << "Audio 1/2: English";
    // No subtitle is shown at the start, so the first press chooses the first one and does not
    // skip to the second.
    QTest::newRow("t") << "t" << QList<int>{3} << "Subtitles 1/2: French";
    QTest::newRow("t t") << "tt" << QList<int>{3, kSubtitleFileTrack} << "Subtitles 2/2: clip.srt";
    QTest::newRow("t t t") << "ttt" << QList<int>{3, kSubtitleFileTrack, kNoTrack}
                           << "Subtitles off";
    // Off counts as a place in the round: first, file, off, and then the first again.
    QTest::newRow("t t t t") << "tttt" << QList<int>{3, kSubtitleFileTrack, kNoTrack, 3}
                             << "Subtitles 1/2: French";
  }
  void theTrackKeys() {
    QFETCH(QString, keys);
    QFETCH(QList<int>, chosen);
    QFETCH(QString, message);
    FakeEngine engine;
    FakeAlerts alerts;
    FakePanels panels;
    PlayerWindow w(engine, alerts, panels);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QVERIFY(Plays(w.controller(), "/clips/a.mp4"));
    for (const QChar key : keys) QTest::keyClick(&w, key == 'a' ? Qt::Key_A : Qt::Key_T);
    QList<int> got;
    for (const auto& [kind, index] : engine.selected) {
      // Each row uses a single letter, so the first one tells the kind expected of all the
      // choices.
      QCOMPARE(kind, keys[0] == 'a' ? TrackKind::kAudio : TrackKind::kSubtitle);
      got.push_back(index);
    }
    QCOMPARE(got, chosen);
    QCOMPARE(w.message(), message);
  }

  // The picture's menu lists the tracks with the current one checked, and
  // chooses one.
  void theTrackMenus() {
    FakeEngine engine;
    FakeAlerts alerts;
    FakePanels panels;
    PlayerWindow w(engine, alerts, panels);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // Found by object name, which the window has to keep. A missing menu gives null, hence the
    // check before use.
    auto* audio = w.findChild<QMenu*>("audioMenu");
    auto* subtitles = w.findChild<QMenu*>("subtitleMenu");
    QVERIFY(audio && subtitles);
    QVERIFY(w.view().actions().contains(audio->menuAction()));
    // Turns a menu into one text per entry, with "* " before a checked one and " (off)" after a
    // disabled one. The signal comes first so that the window brings the entries up to date.
    const auto entries = [](QMenu* menu) {
      emit menu->aboutToShow();
      QStringList list;
      for (QAction* a : menu->actions())
        list << (a->isChecked() ? "* " : "") + a->text() + (a->isEnabled() ? "" : " (off)");
      return list;
    };
    // The fake lists its tracks even with nothing open, so this lone disabled entry shows that the
    // menu goes by whether a file is open.
    QCOMPARE(entries(audio), QStringList{"None (off)"});  // no file
    QVERIFY(Plays(w.controller(), "/clips/a.mp4"));
    QCOMPARE(entries(audio), (QStringList{"* English", "German (Commentary)"}));
    // Off is an entry here and carries the mark while no subtitle is shown; the sound menu has no
    // such entry.
    QCOMPARE(entries(subtitles), (QStringList{"French", "clip.srt", "* Off"}));
    audio->actions()[1]->trigger();
    QCOMPARE(engine.selected.back(), std::make_pair(TrackKind::kAudio, 2));
    QCOMPARE(w.message(), QString("Audio 2/2: German (Commentary)"));
    // The fake still marks English as current, so the mark on German shows that the choice made
    // here counts.
    QCOMPARE(entries(audio), (QStringList{"English", "* German (Commentary)"}));
    subtitles->actions()[1]->trigger();
    QCOMPARE(engine.selected.back(), std::make_pair(TrackKind::kSubtitle, kSubtitleFileTrack));
    QCOMPARE(entries(subtitles), (QStringList{"French", "* clip.srt", "Off"}));
    // A new file starts with what the engine chose for it.
    QVERIFY(Plays(w.controller(), "/clips/b.mp4"));
    // The choice of German belonged to a.mp4. For b.mp4 the marks come from the engine's list
    // again, where English is current.
    QCOMPARE(entries(audio), (QStringList{"* English", "German (Commentary)"}));
  }

  void trackNames_data() {
    // A name is made of the language and, in brackets, the title. With one of them missing the
    // other stands alone, and with neither the track's number is used.
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("name");
    QTest::newRow("known code") << "deu"
                                << ""
                                << "German";
    QTest::newRow("with a title") << "eng"
                                  << "Director"
                                  << "English (Director)";
    // A code with no known name is shown as it is, which still tells two tracks apart.
    QTest::newRow("unknown code") << "tlh"
                                  << ""
                                  << "tlh";
    QTest::newRow("title only") << ""
                                << "Commentary"
                                << "Commentary";
    // "und" is the standard's code for an undetermined language and counts as having none.
    QTest::newRow("undetermined") << "und"
                                  << ""
                                  << "Track 3";
    QTest::newRow("nothing") << ""
                             << ""
                             << "Track 3";
  }
  void trackNames() {
    QFETCH(QString, language);
    QFETCH(QString, title);
    QFETCH(QString, name);
    // The index is 4 while the number passed below is 3, so a name built from the wrong one of the
    // two would show.
    const PlayerTrack track{TrackKind::kAudio, 4, language.toStdString(), title.toStdString(),
                            false};
    QCOMPARE(QString::fromStdString(TrackName(track, 3)), name);
  }

  // A notch of the wheel over the picture is a volume step; a touchpad's
  // small turns add up to one.
  void theWheelOverThePictureSetsTheVolume() {
    FakeEngine engine;
    FakeAlerts alerts;
    FakePanels panels;
    PlayerWindow w(engine, alerts, panels);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QVERIFY(Plays(w.controller(), "/clips/a.mp4"));
    w.controller().VolumeSlider(50);
    // Takes eighths of a degree, the unit of Qt's wheel events, in which a usual notch is 120. The
    // event is sent and not posted, so the volume can be read on the next line.
    const auto turn = [&w](int eighths) {
      const QPointF at(50, 50);
      QWheelEvent wheel(at, w.view().mapToGlobal(at), QPoint(), QPoint(0, eighths), Qt::NoButton,
                        Qt::NoModifier, Qt::NoScrollPhase, false);
      QApplication::sendEvent(&w.view(), &wheel);
    };
    turn(120);
    QCOMPARE(w.controller().volume(), 55);
    QCOMPARE(w.message(), QString("Volume 55%"));
    // Two notches down in one event are two steps: 55 - 10 = 45.
    turn(-240);
    QCOMPARE(w.controller().volume(), 45);
    // Half a notch is kept and changes nothing yet; the second half makes 120 and the volume goes
    // from 45 to 50.
    turn(60);
    QCOMPARE(w.controller().volume(), 45);
    turn(60);
    QCOMPARE(w.controller().volume(), 50);
  }

  // --- full screen ---

  // The controls show over the full-screen picture when the pointer moves
  // and hide after kControlsShownTicks ticks without a move, not while the
  // pointer rests on them.
  void theControlsShowOverTheFullScreenPictureForAWhile() {
    // Uses the fake view and counts ticks by hand, so how long the controls stay is tested exactly
    // and without waiting.
    FakeEngine engine;
    FakeView view;
    FakeAlerts alerts;
    FakePanels panels;
    PlayerController c(engine, view, alerts, panels);
    QVERIFY(Plays(c, "/clips/a.mp4"));
    c.PointerMoved();  // not in full screen: nothing
    QVERIFY(!view.controls_over_picture);
    // What the second full-screen command has to bring back.
    const WindowFrame before = view.frame;
    c.ResizeMovieFullScreen();
    QVERIFY(view.full);
    QVERIFY(!view.controls_over_picture);
    // The fake does not resize itself for full screen. The test gives it a screen-sized frame, or
    // the comparison with `before` at the end would hold even if nothing were restored.
    view.frame = {0, 0, 1600, 900};
    c.PointerMoved();
    QVERIFY(view.controls_over_picture);
    // Starts at 1 and so gives one tick fewer than the limit, after which the controls must still
    // be there.
    for (int i = 1; i < kControlsShownTicks; ++i) c.SetVideoPosTimer();
    QVERIFY(view.controls_over_picture);
    c.PointerMoved();  // a move starts the count again
    // Again one tick short of the limit. Together with the ticks before the move it is well past
    // it, so the controls are still shown only if the move began a new count.
    for (int i = 1; i < kControlsShownTicks; ++i) c.SetVideoPosTimer();
    QVERIFY(view.controls_over_picture);
    view.pointer_on_controls = true;
    // Three times the limit passes with the pointer at rest on the controls, and they must stay.
    for (int i = 0; i < 3 * kControlsShownTicks; ++i) c.SetVideoPosTimer();
    QVERIFY(view.controls_over_picture);
    view.pointer_on_controls = false;
    // Once the pointer is off them, a full count is enough to hide them.
    for (int i = 0; i < kControlsShownTicks; ++i) c.SetVideoPosTimer();
    QVERIFY(!view.controls_over_picture);
    // Back: the window where and as large as it was.
    c.ResizeMovieFullScreen();
    QVERIFY(!view.full);
    QCOMPARE(view.frame, before);
    c.PointerMoved();
    QVERIFY(!view.controls_over_picture);
  }

  // The real window: a double click on the picture goes full screen, the
  // bar lies over the picture once the pointer moves, Escape comes back.
  void theWindowFloatsItsControlsInFullScreenAndComesBackAsItWas() {
    FakeEngine engine;
    FakeAlerts alerts;
    FakePanels panels;
    PlayerWindow w(engine, alerts, panels);
    w.move(120, 90);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QVERIFY(Plays(w.controller(), "/clips/a.mp4"));
    QTRY_COMPARE(w.view().size(), QSize(471, 240));
    const QRect before = w.geometry();
    QWidget& bar = *w.findChild<QWidget*>("controlBar");
    // The point lies on the picture and away from the controls.
    QTest::mouseDClick(&w.view(), Qt::LeftButton, {}, QPoint(100, 100));
    QVERIFY(w.controller().full_screen());
    QTRY_VERIFY(w.isFullScreen());
    // In full screen the view has the whole window and the bar takes no room from it; in the
    // normal window the two share the height.
    QTRY_COMPARE(w.view().geometry(), w.rect());
    QVERIFY(!bar.isVisible());
    // The pointer is hidden along with the bar and comes back with it.
    QCOMPARE(w.cursor().shape(), Qt::BlankCursor);
    QTest::mouseMove(&w.view(), QPoint(200, 150));
    QTRY_VERIFY(bar.isVisible());
    QCOMPARE(bar.geometry().bottom(), w.rect().bottom());
    QCOMPARE(bar.width(), w.width());
    // Had the bar gone back into the layout, the view would have shrunk and the picture would jump
    // at each move of the pointer.
    QCOMPARE(w.view().geometry(), w.rect());  // the picture keeps the screen
    QVERIFY(w.cursor().shape() != Qt::BlankCursor);
    QTest::keyClick(&w, Qt::Key_Escape);
    QVERIFY(!w.controller().full_screen());
    QTRY_COMPARE(w.geometry(), before);
    QVERIFY(bar.isVisible());
    // The geometry alone would not show a bar still lying over the picture; the view's size does.
    QCOMPARE(w.view().size(), QSize(471, 240));
    QVERIFY(w.cursor().shape() != Qt::BlankCursor);
    // Escape out of full screen leaves the window open.
    QTest::keyClick(&w, Qt::Key_Escape);
    QVERIFY(w.isVisible());
  }

  // --- the position slider ---

  void theTimerMovesTheSliderWithoutSeeking() {
    // Moving the slider from code must not be taken for a move by the user, or every tick would
    // seek to the place just reported.
    FakeEngine engine;
    FakeAlerts alerts;
    FakePanels panels;
    PlayerWindow w(engine, alerts, panels);
    w.show();
    QVERIFY(Plays(w.controller(), "/clips/a.mp4"));
    engine.position = 25;
    engine.duration = 100;
    w.controller().SetVideoPosTimer();
    // The slider runs from 0 to 10000 for the whole file: 25 s of 100 s is 2500.
    QCOMPARE(w.positionSlider().value(), 2500);
    QCOMPARE(w.timeLabel().text(), QString("0:00:25 / 0:01:40"));
    QVERIFY(engine.positions_set.empty());
    // Its own timer too.
    engine.position = 50;
    // No tick is given here. Waiting lets the timer that opening the file started reach its next
    // turn.
    QTRY_COMPARE(w.positionSlider().value(), 5000);
    QVERIFY(engine.positions_set.empty());
  }

  // The user's click or drag, playing or paused: where the engine is asked
  // to go (seconds of a 200 s file). A drag seeks once per position tick
  // (the latest place wins) and where it is let go.
  void theUsersClickOrDragSeeks_data() {
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("drag");
    QTest::addColumn<bool>("busyAtRelease");
    QTest::addColumn<QList<double>>("seeks");
    for (const int state : {int{kPlayStatePlaying}, int{kPlayStatePaused}}) {
      const char* name = state == kPlayStatePlaying ? "playing" : "paused";
      QTest::addRow("click, %s", name) << state << false << false << QList<double>{150.0};
      // At 200 s, 2000 on the slider is 40 s. The first move seeks at once; 3000 and 4000 wait for
      // the tick, which sends only 80 s. 4500 is overtaken by 5000, so 90 s is never asked for,
      // and the drag ends at 100 s.
      QTest::addRow("drag, %s", name) << state << true << false << QList<double>{40, 80, 100};
      QTest::addRow("drag, engine busy at the release, %s", name)
          << state << true << true << QList<double>{40, 80, 100};
    }
    QTest::newRow("click, nothing open")
        << int{kPlayStateClosed} << false << false << QList<double>{};
  }
  void theUsersClickOrDragSeeks() {
    QFETCH(int, state);
    QFETCH(bool, drag);
    QFETCH(bool, busyAtRelease);
    QFETCH(QList<double>, seeks);
    FakeEngine engine;
    FakeAlerts alerts;
    FakePanels panels;
    PlayerWindow w(engine, alerts, panels);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QVERIFY(Plays(w.controller(), "/clips/a.mp4"));
    // Stops the window's own timer, whose ticks would send extra seeks at times the test does not
    // control. It also closes the fake, so the state is set after it and not before.
    w.controller().OnStop();  // the test gives the ticks
    engine.state = state;
    engine.duration = 200;
    QSlider& slider = w.positionSlider();
    if (!drag) {
      // A click on the groove's point three quarters along jumps there.
      QTest::mouseClick(&slider, Qt::LeftButton, {},
                        QPoint(slider.width() * 3 / 4, slider.height() / 2));
      // One click gives one seek, or none with nothing open.
      QCOMPARE(engine.positions_set.size(), size_t(seeks.size()));
      // The handle and the groove's margins shift the place a little with the style, so 3 per cent
      // of the file, 6 s, is allowed.
      if (!seeks.empty()) QVERIFY(std::abs(engine.positions_set[0] - seeks[0]) < 200 * 0.03);
    } else {
      // While the slider counts as held down, Qt reports changes of its position as moves by the
      // user; this is a drag without mouse events.
      slider.setSliderDown(true);
      slider.setSliderPosition(2000);
      slider.setSliderPosition(3000);
      slider.setSliderPosition(4000);
      // Sends the latest waiting place, 4000, and drops 3000.
      w.controller().SetVideoPosTimer();
      slider.setSliderPosition(4500);
      // From here the engine refuses seeks, so both the last move and the release find it busy.
      engine.seek_busy = busyAtRelease;
      slider.setSliderPosition(5000);
      slider.setSliderDown(false);
      if (busyAtRelease) {
        // Only 40 and 80 have been accepted. The place of the release must be remembered and asked
        // for at a later tick, or the file would go on from the wrong spot.
        QCOMPARE(engine.positions_set.size(), size_t{2});
        engine.seek_busy = false;
        w.controller().SetVideoPosTimer();
      }
      QCOMPARE(QList<double>(engine.positions_set.begin(), engine.positions_set.end()), seeks);
    }
    // Seeking leaves a paused file paused, and tells the place.
    QCOMPARE(engine.state, state);
    if (!seeks.empty())
      QCOMPARE(w.message(), QString::fromStdString(TimeText(engine.positions_set.back(), 200)));
  }

  // --- time display ---

  void timeDisplay_data() {
    // Whole seconds, cut and not rounded, with the position held between 0 and the length. The
    // hours are not padded to two digits.
    QTest::addColumn<double>("position");
    QTest::addColumn<double>("duration");
    QTest::addColumn<QString>("text");
    // 1862.5 s is 31 minutes and 2 seconds with the half dropped, and 3725 s is 1 hour, 2 minutes
    // and 5 seconds.
    QTest::newRow("the example") << 1862.5 << 3725.0 << "0:31:02 / 1:02:05";
    QTest::newRow("start") << 0.0 << 10.0 << "0:00:00 / 0:00:10";
    QTest::newRow("ten hours") << 36000.0 << 40000.0 << "10:00:00 / 11:06:40";
    QTest::newRow("before the start") << -1.0 << 10.0 << "0:00:00 / 0:00:10";
    // 12.4 lies past the length of 10 and is shown as 10, so the first time never exceeds the
    // second.
    QTest::newRow("past the end") << 12.4 << 10.0 << "0:00:10 / 0:00:10";
    QTest::newRow("under a second") << 0.5 << 0.0 << "0:00:00 / 0:00:00";
    // A negative length means that it is not known, and then there is no text at all, not a row of
    // zeros.
    QTest::newRow("length unknown") << 5.0 << -1.0 << "";
  }
  void timeDisplay() {
    QFETCH(double, position);
    QFETCH(double, duration);
    QFETCH(QString, text);
    QCOMPARE(QString::fromStdString(TimeText(position, duration)), text);
  }

  // A clip under a second long after a long file: its own time, never the
  // one before.
  void aShortFileAfterALongOneShowsItsOwnTime() {
    // The window is never shown; its labels and sliders are up to date without that.
    FakeEngine engine;
    FakeAlerts alerts;
    FakePanels panels;
    PlayerWindow w(engine, alerts, panels);
    QVERIFY(Plays(w.controller(), "/clips/long.mp4"));
    engine.position = 3000;
    engine.duration = 3725;
    w.controller().SetVideoPosTimer();
    QCOMPARE(w.timeLabel().text(), QString("0:50:00 / 1:02:05"));
    // 3000 / 3725 of 10000 is 8053.7, rounded to 8054.
    QCOMPARE(w.positionSlider().value(), 8054);
    QVERIFY(Plays(w.controller(), "/clips/short.mp4"));
    // The fake still reports 3000 of 3725 here. Zeros can therefore come only from the window
    // clearing its display when a file opens.
    QCOMPARE(w.timeLabel().text(), QString("0:00:00 / 0:00:00"));
    QCOMPARE(w.positionSlider().value(), 0);
    // Not open yet, then open: the engine counts whole seconds.
    engine.position = engine.duration = -1;
    // With the length unknown the tick leaves the display as it was, so the zeros stay and no
    // empty text appears.
    w.controller().SetVideoPosTimer();
    QCOMPARE(w.timeLabel().text(), QString("0:00:00 / 0:00:00"));
    engine.position = 0.6;
    engine.duration = 0;
    // A length of 0 gives no proportion to work out; the slider has to rest at 0 though the
    // position is 0.6.
    w.controller().SetVideoPosTimer();
    QCOMPARE(w.timeLabel().text(), QString("0:00:00 / 0:00:00"));
    QCOMPARE(w.positionSlider().value(), 0);
  }

  void noDurationLeavesTheSliderAlone() {
    FakeEngine engine;
    FakeAlerts alerts;
    FakePanels panels;
    PlayerWindow w(engine, alerts, panels);
    QVERIFY(Plays(w.controller(), "/clips/a.mp4"));
    engine.position = -1;
    engine.duration = -1;  // not open yet
    // An arbitrary place that no position would give. A tick that wrote anything to the slider
    // would move it.
    w.positionSlider().setValue(1234);
    w.controller().SetVideoPosTimer();
    QCOMPARE(w.positionSlider().value(), 1234);
  }

  // --- volume and mute ---

  void volumeMeter_data() {
    // Full level has a picture of its own, 50 to 99 share one, 1 to 49 another, and 0 shows the
    // mute picture. The rows stand on both sides of each border.
    QTest::addColumn<int>("volume");
    QTest::addColumn<QString>("image");
    QTest::newRow("100") << 100 << "VolumeMeter3.tif";
    QTest::newRow("99") << 99 << "VolumeMeter2.tif";
    QTest::newRow("50") << 50 << "VolumeMeter2.tif";
    QTest::newRow("49") << 49 << "VolumeMeter1.tif";
    QTest::newRow("1") << 1 << "VolumeMeter1.tif";
    QTest::newRow("0") << 0 << "VolumeMeterMute.tif";
  }
  void volumeMeter() {
    QFETCH(int, volume);
    QFETCH(QString, image);
    FakeEngine engine;
    FakeAlerts alerts;
    FakePanels panels;
    PlayerWindow w(engine, alerts, panels);
    QVERIFY(Plays(w.controller(), "/clips/a.mp4"));
    w.volumeSlider().setSliderPosition(volume);
    w.volumeSlider().triggerAction(QAbstractSlider::SliderNoAction);
    // The user's move (a drag).
    w.volumeSlider().setSliderDown(true);
    // The slider reports a move only if its position changes, and it may already stand at
    // `volume`. One step aside makes the next line a real move; for 0 the step goes up, since -1
    // is out of range.
    w.volumeSlider().setSliderPosition(volume == 0 ? 1 : volume - 1);
    w.volumeSlider().setSliderPosition(volume);
    w.volumeSlider().setSliderDown(false);
    QCOMPARE(QString::fromStdString(w.volumeImage()), image);
    QCOMPARE(w.volumeLabel().text(), QString::number(volume));
    QCOMPARE(engine.volumes_set.back(), volume);
  }

  void muteAndUnmuteRestoreTheVolume() {
    FakeEngine engine;
    FakeAlerts alerts;
    FakePanels panels;
    PlayerWindow w(engine, alerts, panels);
    QVERIFY(Plays(w.controller(), "/clips/a.mp4"));
    // 37 does not survive the fake's 128 steps, which give back 36. The 37 expected after the mute
    // must therefore come from the number the window kept.
    w.controller().VolumeSlider(37);
    w.button("mute").click();
    QVERIFY(w.controller().muted());
    QCOMPARE(engine.volumes_set.back(), 0);
    QCOMPARE(w.volumeSlider().value(), 0);
    QCOMPARE(w.volumeLabel().text(), QString("0"));
    // Disabled while muted, so that the slider's 0 cannot be dragged into a new volume that would
    // replace the remembered one.
    QVERIFY(!w.volumeSlider().isEnabled());
    QCOMPARE(QString::fromStdString(w.volumeImage()), QString("VolumeMeterMute.tif"));
    w.button("mute").click();
    QVERIFY(!w.controller().muted());
    QCOMPARE(engine.volumes_set.back(), 37);
    QCOMPARE(w.volumeSlider().value(), 37);
    QCOMPARE(w.volumeLabel().text(), QString("37"));
    QVERIFY(w.volumeSlider().isEnabled());
    QCOMPARE(QString::fromStdString(w.volumeImage()), QString("VolumeMeter1.tif"));
  }

  void aNewFilePlaysAtTheSlidersVolume() {
    FakeEngine engine;
    FakeView view;
    FakeAlerts alerts;
    FakePanels panels;
    PlayerController c(engine, view, alerts, panels);
    c.Setup();
    // No file is open, so the engine refuses this volume. The controller has to remember it and
    // send it once the file has opened at 100.
    c.VolumeSlider(40);
    QVERIFY(Plays(c, "/clips/a.mp4"));
    QCOMPARE(engine.volumes_set.back(), 40);
    QCOMPARE(engine.volume, 39);  // 40 in 128ths
    // The engine goes back to full level when it remakes its surface: the
    // next tick sets the window's volume again.
    engine.volume = 100;
    engine.duration = 10;
    // The tick compares the engine's level with the window's and finds 100 in place of 40.
    c.SetVideoPosTimer();
    QCOMPARE(engine.volumes_set.back(), 40);
    // The engine now reads 39 for the 40 it was given. The comparison has to allow for that
    // rounding, or each tick would see a difference and set the volume again.
    const size_t sets = engine.volumes_set.size();
    c.SetVideoPosTimer();
    QCOMPARE(engine.volumes_set.size(), sets);  // no needless sets
    // Muted, a new file plays silent.
    c.OnCloseVolume();
    QVERIFY(Plays(c, "/clips/b.mp4"));
    // The engine opens b.mp4 at full level, so the mute has to be sent again as a 0 or the new
    // file would be heard.
    QCOMPARE(engine.volumes_set.back(), 0);
  }

  // --- starting files ---

  void aFileTheProbeRefusesChangesNothing() {
    FakeEngine engine;
    FakeView view;
    FakeAlerts alerts;
    FakePanels panels;
    PlayerController c(engine, view, alerts, panels);
    c.Setup();
    QVERIFY(Plays(c, "/clips/a.mp4"));
    // Compared after the refusal, to show that the window was not resized for the file that never
    // opened.
    const WindowFrame frame = view.frame;
    engine.probe_result = -1;
    engine.probe_width = 1920;
    // A name that looks like markup must reach the alert unaltered, as the message below expects.
    c.StartPlay("/clips/<b>notes.txt");
    QCOMPARE(alerts.shown.size(), size_t{1});
    QCOMPARE(alerts.shown[0].title, std::string("Alert"));
    QCOMPARE(alerts.shown[0].message, std::string("/clips/<b>notes.txt isn't valid !"));
    QCOMPARE(alerts.shown[0].buttons, (std::vector<std::string>{"OK", "Cancel"}));
    // The file playing plays on, in the same window.
    QCOMPARE(engine.stops, 0);
    QCOMPARE(engine.opened, std::vector<std::string>{"/clips/a.mp4"});
    QCOMPARE(engine.state, int{kPlayStatePlaying});
    QCOMPARE(view.frame, frame);
    QVERIFY(view.timer);
    QCOMPARE(c.current_path(), std::string("/clips/a.mp4"));
    // The refused probe carries an info too. It must not replace the one of the file still
    // playing.
    QCOMPARE(c.av_info().width, 320);
  }

  void aPausedFileIsStoppedBeforeTheNextStarts() {
    FakeEngine engine;
    FakeView view;
    FakeAlerts alerts;
    FakePanels panels;
    PlayerController c(engine, view, alerts, panels);
    QVERIFY(Plays(c, "/clips/a.mp4"));
    // A paused file counts as open: the next start has to stop it as it would a playing one.
    c.OnPause();
    QCOMPARE(engine.state, int{kPlayStatePaused});
    QVERIFY(Plays(c, "/clips/b.mp4"));
    // Exactly one: opening a.mp4 with nothing before it needed no stop.
    QCOMPARE(engine.stops, 1);
  }

  void theOpenPanelPlaysItsChoice() {
    FakeEngine engine;
    FakeView view;
    FakeAlerts alerts;
    FakePanels panels;
    PlayerController c(engine, view, alerts, panels);
    c.OpenFile();  // cancelled
    QVERIFY(engine.opened.empty());
    panels.chosen = {"/clips/c.mkv"};
    c.OpenFile();
    QCOMPARE(engine.opened, std::vector<std::string>{"/clips/c.mkv"});
  }

  // --- probes away from the window ---

  void aNewerStartWinsOverAnOlderProbe_data() {
    // Covers both orders of return and both results of the older probe. In all four rows the last
    // file asked for opens, and the older one leaves no trace.
    QTest::addColumn<int>("olderResult");
    QTest::addColumn<bool>("olderBackFirst");
    QTest::newRow("older back first") << 0 << true;
    QTest::newRow("older back last") << 0 << false;
    QTest::newRow("older refused, back first") << -1 << true;
    QTest::newRow("older refused, back last") << -1 << false;
  }
  void aNewerStartWinsOverAnOlderProbe() {
    QFETCH(int, olderResult);
    QFETCH(bool, olderBackFirst);
    FakeEngine engine;
    FakeView view;
    FakeAlerts alerts;
    FakePanels panels;
    PlayerController c(engine, view, alerts, panels);
    QVERIFY(Plays(c, "/clips/playing.mp4"));
    // Set only after the first file is open, so that just the next two probes are kept back.
    engine.hold = true;
    c.StartPlay("/clips/old.mp4");
    c.StartPlay("/clips/new.mp4");
    // While the probes run, what plays goes on.
    QVERIFY(c.starting());
    QCOMPARE(engine.stops, 0);
    QCOMPARE(c.current_path(), std::string("/clips/playing.mp4"));
    QVERIFY(view.timer);
    QCOMPARE(engine.held.size(), size_t{2});
    // Sets the result right before the answer, so the two held probes can end differently.
    const auto answer = [&engine](size_t i, int result) {
      engine.probe_result = result;
      engine.Answer(engine.held[i].first, engine.held[i].second);
    };
    if (olderBackFirst) {
      answer(0, olderResult);
      answer(1, 0);
    } else {
      answer(1, 0);
      answer(0, olderResult);
    }
    QCOMPARE(engine.opened, (std::vector<std::string>{"/clips/playing.mp4", "/clips/new.mp4"}));
    // One stop for the change from playing.mp4 to new.mp4. A second would mean that the older file
    // had been opened in between.
    QCOMPARE(engine.stops, 1);
    QCOMPARE(c.current_path(), std::string("/clips/new.mp4"));
    QVERIFY(!c.starting());
    // A refusal of a file no longer wanted must not be told to the user.
    QVERIFY(alerts.shown.empty());
  }

  void aStopOrAClosedWindowDropsTheFileBeingProbed() {
    // The engine is declared outside the block and keeps the callbacks, so the last one can be
    // called after the window has been destroyed.
    FakeEngine engine;
    engine.hold = true;
    FakeAlerts alerts;
    FakePanels panels;
    {
      PlayerWindow w(engine, alerts, panels);
      w.show();
      w.controller().StartPlay("/clips/a.mp4");
      w.close();
      // The window is closed but still exists. The answer arrives and has to be ignored, without
      // opening the file or starting the timer again.
      engine.Answer(engine.held[0].first, engine.held[0].second);
      QVERIFY(engine.opened.empty());
      QVERIFY(!w.controller().timer_running());
      // The stop button likewise.
      w.controller().StartPlay("/clips/b.mp4");
      w.controller().OnStop();
      engine.Answer(engine.held[1].first, engine.held[1].second);
      QVERIFY(engine.opened.empty());
      // Refused, after a stop: no alert either.
      w.controller().StartPlay("/clips/c.txt");
      w.controller().OnStop();
      engine.probe_result = -1;
      engine.Answer(engine.held[2].first, engine.held[2].second);
      QVERIFY(alerts.shown.empty());
      engine.probe_result = 0;
      // The window is destroyed while this one runs.
      w.controller().StartPlay("/clips/d.mp4");
    }
    QCOMPARE(engine.held.size(), size_t{4});
    // The callback now belongs to a controller that is gone; it has to notice that and touch
    // nothing.
    engine.Answer(engine.held[3].first, engine.held[3].second);
    QVERIFY(engine.opened.empty());
    QVERIFY(alerts.shown.empty());
  }

  void theEnginesProbeRunsAwayFromTheWindowAndTellsTheTurn_data() {
    // A fixture number, or -1 for a text file the test writes itself.
    QTest::addColumn<int>("fixture");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("rotation");
    // The size is told as stored, 160 x 120, and the turn apart from it. Whoever lays out the
    // window swaps the sides.
    QTest::newRow("phone clip turned 90") << int(Fixture::kRotated90Mp4) << 0 << 160 << 120 << 90;
    QTest::newRow("upright") << int(Fixture::kH264AacMp4) << 0 << 160 << 120 << 0;
    QTest::newRow("not media") << -1 << -1 << 0 << 0 << 0;
  }
  void theEnginesProbeRunsAwayFromTheWindowAndTellsTheTurn() {
    QFETCH(int, fixture);
    QFETCH(int, result);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, rotation);
    TempDir dir;
    std::string path = dir.folder() + "notes.txt";
    if (fixture >= 0) {
      path = FixturePath(Fixture(fixture));
    } else {
      std::FILE* f = std::fopen(path.c_str(), "w");
      QVERIFY(f);
      std::fputs("not a video\n", f);
      std::fclose(f);
    }
    QtInterfaceThread ui;
    FFplayEngine engine(ui);
    bool back = false, on_window_thread = false;
    // Neither of the two expected results, so a callback that never ran cannot pass for an answer.
    int got = -2;
    AVInfo info;
    // The callback writes to these locals by reference, so the test has to wait for it before it
    // reads them.
    engine.ProbeAsync(path, [&](int r, const AVInfo& i) {
      back = true;
      got = r;
      info = i;
      on_window_thread = QThread::currentThread() == qApp->thread();
    });
    // The call returns before the probe is back; the answer comes through
    // the window's event loop.
    QVERIFY(!back);
    QTRY_VERIFY_WITH_TIMEOUT(back, 60000);
    QVERIFY(on_window_thread);
    QCOMPARE(got, result);
    QCOMPARE(info.width, width);
    QCOMPARE(info.height, height);
    QCOMPARE(info.rotation, rotation);
  }

  // A probe still out when the engine ends does not hold up the end, and
  // its answer is never delivered. (A pipe, which once held a probe for
  // ever, is now refused before it is opened.)
  void aProbeOutAtTheEndIsNeverDelivered() {
    // Declared outside the block because the callback refers to it, and a late call would come
    // after the engine is gone.
    bool back = false;
    {
      QtInterfaceThread ui;
      FFplayEngine engine(ui);
      engine.ProbeAsync(FixturePath(Fixture::kH264AacMp4),
                        [&](int, const AVInfo&) { back = true; });
      // The engine ends before the window's event loop runs again.
    }
    // Runs the event loop for a while, so that an answer still queued for the window would have
    // its chance to arrive and be noticed.
    QTest::qWait(300);
    QVERIFY(!back);
  }

  void aVideoGetsAWindowOfItsTrueShape_data() {
    QTest::addColumn<int>("rotation");
    QTest::addColumn<int>("sarNum");
    QTest::addColumn<int>("sarDen");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<QString>("resolution");
    QTest::addColumn<QString>("aspect");
    // 640 x 480 stored, a bar of 60 under the picture.
    QTest::newRow("upright") << 0 << 1 << 1 << 640 << 540 << "640 * 480"
                             << "4 : 3";
    // A quarter turn swaps the sides: 480 wide, and 640 + 60 = 700 high.
    QTest::newRow("90") << 90 << 1 << 1 << 480 << 700 << "480 * 640"
                        << "0.75";
    QTest::newRow("180") << 180 << 1 << 1 << 640 << 540 << "640 * 480"
                         << "4 : 3";
    QTest::newRow("270") << 270 << 1 << 1 << 480 << 700 << "480 * 640"
                         << "0.75";
    // Wide pixels widen the window: 640 x 16/11 = 930.9, made even.
    QTest::newRow("16:11") << 0 << 16 << 11 << 930 << 540 << "640 * 480"
                           << "4 : 3";
    // 640 x 64 / 45 is 910.2, cut to 910. The sample aspect changes the window, not the resolution
    // or the aspect ratio in the properties.
    QTest::newRow("64:45") << 0 << 64 << 45 << 910 << 540 << "640 * 480"
                           << "4 : 3";
    // The pixels are widened first and the picture turned after that: 910 x 480 becomes 480 x 910,
    // and the bar makes the height 970.
    QTest::newRow("64:45 turned 90") << 90 << 64 << 45 << 480 << 970 << "480 * 640"
                                     << "0.75";
  }
  void aVideoGetsAWindowOfItsTrueShape() {
    QFETCH(int, rotation);
    QFETCH(int, sarNum);
    QFETCH(int, sarDen);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(QString, resolution);
    QFETCH(QString, aspect);
    FakeEngine engine;
    engine.probe_width = 640;
    engine.probe_height = 480;
    engine.probe_rotation = rotation;
    engine.probe_sar = {sarNum, sarDen};
    FakeView view;
    FakeAlerts alerts;
    FakePanels panels;
    PlayerController c(engine, view, alerts, panels);
    QVERIFY(Plays(c, "/clips/phone.mp4"));
    QCOMPARE(view.frame, (WindowFrame{100, 50, width, height}));
    QCOMPARE(engine.open_width, width);
    QCOMPARE(engine.open_height, height - 60);
    // The sizes keep the shape; the top-right corner stays.
    c.ResizeMovie(200);
    // The right edge is at 100 + width, so a window twice as wide starts at 100 - width. For the
    // row "90" that is 100 - 480 = -380. The bar's 60 is not doubled.
    QCOMPARE(view.frame, (WindowFrame{100 - width, 50, 2 * width, 2 * (height - 60) + 60}));
    c.ResizeMovie(50);
    // In every row half the width is below the minimum, 930 / 2 = 465 at the most, so 471 wins
    // while the height still halves.
    QCOMPARE(view.frame.width, std::max(width / 2, 471));
    QCOMPARE(view.frame.height, (height - 60) / 2 + 60);
    c.ResizeMovie(100);
    // Passing through the minimum width must not shift the window: the right edge was kept, so x
    // comes back to 100.
    QCOMPARE(view.frame, (WindowFrame{100, 50, width, height}));
    // The properties tell the size the picture is shown at, as the
    // converter's property window does for the same file.
    const PropertyTexts texts = FormatProperties(FromAVInfo(c.av_info()));
    QCOMPARE(QString::fromStdString(texts.resolution), resolution);
    QCOMPARE(QString::fromStdString(texts.aspect_ratio), aspect);
  }

  // --- the sound device ---

  void aSoundDeviceThatFailsIsToldOnce() {
    // The controller remembers that the failure has been told, across files, until a report of
    // working sound clears it.
    FakeEngine engine;
    FakeView view;
    FakeAlerts alerts;
    FakePanels panels;
    PlayerController c(engine, view, alerts, panels);
    QVERIFY(Plays(c, "/clips/a.mp4"));
    // The path tells which file the report is about, the flag whether the device opened, and the
    // text gives the reason if it did not.
    c.SoundDevice("/clips/a.mp4", false, "Couldn't open audio device");
    QCOMPARE(view.notices,
             std::vector<std::string>{SoundFailedNotice("Couldn't open audio device")});
    // The file plays on, pictures only, and nothing waits for an answer.
    QCOMPARE(engine.stops, 0);
    QCOMPARE(engine.state, int{kPlayStatePlaying});
    QVERIFY(alerts.shown.empty());
    // The next file while the device stays away: no second notice.
    QVERIFY(Plays(c, "/clips/b.mp4"));
    c.SoundDevice("/clips/b.mp4", false, "Couldn't open audio device");
    QCOMPARE(view.notices.size(), size_t{1});
    // A report of an earlier file changes nothing.
    c.SoundDevice("/clips/a.mp4", true, "");
    // A report of success for a.mp4 arrives while b.mp4 plays. Were it taken, the notice would be
    // hidden and the list would have a second entry.
    QCOMPARE(view.notices.size(), size_t{1});
    // The sound back: the notice goes; a later failure is told again.
    QVERIFY(Plays(c, "/clips/c.mp4"));
    c.SoundDevice("/clips/c.mp4", true, "");
    QCOMPARE(view.notices.back(), std::string());
    c.SoundDevice("/clips/c.mp4", true, "");
    // Two entries: the failure and the hiding. The repeated success adds none.
    QCOMPARE(view.notices.size(), size_t{2});
    c.SoundDevice("/clips/c.mp4", false, "gone");
    QCOMPARE(view.notices.back(), SoundFailedNotice("gone"));
  }

  void theWindowShowsTheSoundNoticeUnderItsControls() {
    FakeEngine engine;
    FakeAlerts alerts;
    FakePanels panels;
    PlayerWindow w(engine, alerts, panels);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QVERIFY(Plays(w.controller(), "/clips/a.mp4"));
    QTRY_COMPARE(w.view().size(), QSize(471, 240));
    QVERIFY(w.notice().isEmpty());
    // As the engine tells it, from its event on the main thread.
    w.view().SoundDevice("/clips/a.mp4", false, "Couldn't open audio device");
    QCOMPARE(w.notice(), QString::fromStdString(SoundFailedNotice("Couldn't open audio device")));
    // The label counts as visible only if the window around it is shown as well.
    QVERIFY(w.noticeLabel().isVisible());
    // The window grows for the notice's lines; the picture keeps its size.
    QTRY_COMPARE(w.view().size(), QSize(471, 240));
    w.view().SoundDevice("/clips/a.mp4", true, "");
    // Working sound takes the notice away again.
    QVERIFY(w.notice().isEmpty());
  }

  // --- end reports ---

  void aStaleEndReportChangesNothing() {
    FakeEngine engine;
    FakeView view;
    FakeAlerts alerts;
    FakePanels panels;
    PlayerController c(engine, view, alerts, panels);
    QVERIFY(Plays(c, "/clips/old.mp4"));
    QVERIFY(Plays(c, "/clips/new.mp4"));
    c.FileEnded(PlayerEnd{PlayerEndReason::kFailure, "/clips/old.mp4", "broken"});
    // Not even put off: a report whose path is not the current file's is dropped at once, and the
    // new file's timer runs on.
    QVERIFY(view.later.empty());
    QVERIFY(view.timer);
    QCOMPARE(c.current_path(), std::string("/clips/new.mp4"));
    // The end of the current file keeps it open; its failure is told.
    c.FileEnded(PlayerEnd{PlayerEndReason::kEndOfFile, "/clips/new.mp4", ""});
    // Reaching the end keeps the file open and the timer going, while a failure stops it.
    QVERIFY(view.timer);
    c.FileEnded(PlayerEnd{PlayerEndReason::kFailure, "/clips/new.mp4", "Invalid data"});
    QVERIFY(!view.timer);
    // The alert is put off and not raised inside the report, so the code that delivers the report
    // is not held up by a box waiting for an answer.
    QCOMPARE(view.later.size(), size_t{1});
    view.later[0]();
    QCOMPARE(alerts.shown.size(), size_t{1});
    QCOMPARE(alerts.shown[0].title, std::string("Error Message"));
    QCOMPARE(alerts.shown[0].message, std::string("/clips/new.mp4: Invalid data"));
  }

  // At the end the button shows Play; Play, Space or p start the file again
  // from its beginning, and so does a seek from the bar.
  void theEndOfTheFileOffersToPlayItAgain_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("pausedAtTheEnd");
    // The place in seconds the engine is sent to: 0 for playing again, and half of 100 s for the
    // bar.
    QTest::addColumn<double>("seek");
    QTest::newRow("play button") << "button" << false << 0.0;
    QTest::newRow("space") << "space" << false << 0.0;
    QTest::newRow("p") << "p" << false << 0.0;
    QTest::newRow("space, paused at the end") << "space" << true << 0.0;
    QTest::newRow("the bar") << "bar" << false << 50.0;
  }
  void theEndOfTheFileOffersToPlayItAgain() {
    QFETCH(QString, how);
    QFETCH(bool, pausedAtTheEnd);
    QFETCH(double, seek);
    FakeEngine engine;
    FakeAlerts alerts;
    FakePanels panels;
    PlayerWindow w(engine, alerts, panels);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QVERIFY(Plays(w.controller(), "/clips/a.mp4"));
    engine.duration = 100;
    engine.position = 100;
    QCOMPARE(w.playImage(), std::string("pause.png"));
    w.controller().FileEnded(PlayerEnd{PlayerEndReason::kEndOfFile, "/clips/a.mp4", ""});
    QVERIFY(w.controller().ended());
    QCOMPARE(w.playImage(), std::string("play.png"));
    // Without this line the engine still says "playing" at the end. Playing again then must not
    // call Pause, which would toggle it to paused; with this line it has to, or the file would
    // stay still after the seek.
    if (pausedAtTheEnd) engine.state = kPlayStatePaused;
    if (how == "button") {
      w.button("playPause").click();
    } else if (how == "space") {
      QTest::keyClick(&w, Qt::Key_Space);
    } else if (how == "p") {
      QTest::keyClick(&w, Qt::Key_P);
    } else {
      // Takes a fraction of the length, so 0.5 of 100 s asks for 50 s.
      w.controller().VideoSlider(0.5);
    }
    // One seek and no more.
    QCOMPARE(engine.positions_set, std::vector<double>{seek});
    QCOMPARE(engine.state, int{kPlayStatePlaying});
    QCOMPARE(w.playImage(), std::string("pause.png"));
    QVERIFY(!w.controller().ended());
    // The next press pauses as ever.
    w.button("playPause").click();
    QCOMPARE(engine.state, int{kPlayStatePaused});
    QCOMPARE(w.playImage(), std::string("play.png"));
    // The press after that is a plain pause and seeks nowhere, since the controller has left the
    // ended state.
    QCOMPARE(engine.positions_set.size(), size_t{1});
  }

  void aFailureToldAfterTheNextFileStartedIsDropped() {
    FakeEngine engine;
    FakeView view;
    FakeAlerts alerts;
    FakePanels panels;
    PlayerController c(engine, view, alerts, panels);
    QVERIFY(Plays(c, "/clips/a.mp4"));
    c.FileEnded(PlayerEnd{PlayerEndReason::kFailure, "/clips/a.mp4", "gone"});
    // Starts the next file between the failure and its alert, the gap that Later opens.
    QVERIFY(Plays(c, "/clips/b.mp4"));
    // The put-off work has to compare its file with the current one when it runs, and then keep
    // silent.
    view.later.at(0)();
    QVERIFY(alerts.shown.empty());
  }

  // --- the quit path ---

  void quittingWithAConversionRunningAsksFirst() {
    TempDir dir;
    GateEngine gate;
    // Replaces the engine for the whole process and keeps a reference to `gate`, so it has to be
    // taken back before this test returns.
    SetConversionEngine([&gate](int, const char* const*, ProgressCallback callback) {
      gate.Run(std::move(callback));
    });
    QtServices services;
    // The job on a thread of this process, so that the stand-in engine runs it.
    const std::unique_ptr<JobLauncher> launcher = MakeThreadLauncher();
    // A borrowed pointer. The launcher is declared outside the block of the application and so
    // outlives it.
    services.launcher = launcher.get();
    services.log_folder = std::string(1, '-');
    FakeEngine engine;
    {
      Application app(engine, services, ProfileFolder(), dir.path().string());
      QVERIFY(app.converter().controller().AddFile(FixturePath(Fixture::kH264AacMp4), true));
      QVERIFY(Plays(app.player().controller(), "/clips/a.mp4"));
      app.converter().controller().StartConvert();
      // From here on the job is known to be running and cannot finish by itself, so the question
      // must come up.
      QTRY_VERIFY_WITH_TIMEOUT(gate.Waiting(), 10000);
      app.converter().show();

      QString asked;
      // Prepared first, because RequestQuit does not return until its box has been answered.
      AnswerNextBox([&](QMessageBox* box) {
        asked = box->text();
        QTest::keyClick(box, Qt::Key_Escape);  // Cancel
      });
      app.RequestQuit();
      QCOMPARE(asked, QString("A conversion is running. Stop it and quit?"));
      QVERIFY(!app.quitting());
      QVERIFY(app.converter().controller().isRunning());
      // Cancel leaves everything as it was, the player's file included.
      QCOMPARE(engine.stops, 0);

      // Closing the converter window is the same path; OK stops the job
      // (which ends at its next report).
      AnswerNextBox([&gate](QMessageBox* box) {
        // The worker is asleep at the gate and cannot notice a stop there. It has to be let go to
        // reach its next report.
        gate.Release();
        QTest::keyClick(box, Qt::Key_Return);
      });
      app.converter().close();
      // Quitting waits for the job to end on its own thread, so it comes some time after the
      // window's close.
      QTRY_VERIFY_WITH_TIMEOUT(app.quitting(), 10000);
      QVERIFY(app.converter().controller().IsIdle());
      // The player's file is stopped as part of the quit, and only now.
      QCOMPARE(engine.stops, 1);
      QVERIFY(!app.converter().isVisible());
      QVERIFY(!app.player().isVisible());
      // What the worker posted before it ended goes to the window still there.
      QCoreApplication::sendPostedEvents();
    }
    gate.Release();
    SetConversionEngine(nullptr);
  }

  void closingThePlayerStopsPlaybackOnly() {
    TempDir dir;
    QtServices services;
    FakeEngine engine;
    Application app(engine, services, ProfileFolder(), dir.path().string());
    app.player().ShowOrderFront();
    QVERIFY(Plays(app.player().controller(), "/clips/a.mp4"));
    app.player().close();
    // Closing the player stops the file, and the application carries on.
    QCOMPARE(engine.stops, 1);
    QVERIFY(!app.quitting());
    // The engine's exit for a file that failed is no quit either.
    app.player().view().FileEnded(PlayerEnd{PlayerEndReason::kFailure, "/clips/a.mp4", "x"});
    // The same call as the one that quits further down. What differs is the failure reported just
    // before, which accounts for this exit and for no later one.
    app.player().view().Exit(0);
    // Runs the event loop so that a quit put off by the call would show itself before the check.
    QTest::qWait(20);
    QVERIFY(!app.quitting());
    // Its quit key is.
    app.player().view().Exit(0);
    QTRY_VERIFY(app.quitting());
  }

  // --- the video view ---

  void theViewPaintsThePictureInItsColoursWithBlackAround_data() {
    // The same red needs other YUV values under each matrix and range. Limited BT.601 gives 1.164
    // x (81 - 16) + 1.596 x (240 - 128), about 254, for its red; full-range BT.601 gives 76 +
    // 1.402 x 127 = 254.
    QTest::addColumn<int>("y");
    QTest::addColumn<int>("u");
    QTest::addColumn<int>("v");
    QTest::addColumn<int>("range");
    QTest::addColumn<int>("space");
    QTest::addColumn<int>("height");
    QTest::addColumn<QColor>("colour");
    // Red in limited-range BT.601, limited-range BT.709, full-range BT.601.
    QTest::newRow("601 limited") << 81 << 90 << 240 << int(AVCOL_RANGE_MPEG)
                                 << int(AVCOL_SPC_SMPTE170M) << 240 << QColor(255, 0, 0);
    QTest::newRow("709 limited") << 63 << 102 << 240 << int(AVCOL_RANGE_MPEG)
                                 << int(AVCOL_SPC_BT709) << 240 << QColor(255, 0, 0);
    // With nothing stated, a picture 720 high has to be taken as limited-range BT.709. These are
    // the values of the row above, so the result must be the same red.
    QTest::newRow("709 unspecified, HD") << 63 << 102 << 240 << int(AVCOL_RANGE_UNSPECIFIED)
                                         << int(AVCOL_SPC_UNSPECIFIED) << 720 << QColor(255, 0, 0);
    QTest::newRow("601 full") << 76 << 85 << 255 << int(AVCOL_RANGE_JPEG) << int(AVCOL_SPC_BT470BG)
                              << 240 << QColor(254, 0, 0);
    // Chroma of 128 is neutral, so the matrix makes no difference here and only the range counts:
    // 16 is the black of limited range.
    QTest::newRow("limited black") << 16 << 128 << 128 << int(AVCOL_RANGE_MPEG)
                                   << int(AVCOL_SPC_UNSPECIFIED) << 240 << QColor(0, 0, 0);
    QTest::newRow("full grey") << 128 << 128 << 128 << int(AVCOL_RANGE_JPEG)
                               << int(AVCOL_SPC_UNSPECIFIED) << 240 << QColor(128, 128, 128);
  }
  void theViewPaintsThePictureInItsColoursWithBlackAround() {
    QFETCH(int, y);
    QFETCH(int, u);
    QFETCH(int, v);
    QFETCH(int, range);
    QFETCH(int, space);
    QFETCH(int, height);
    QFETCH(QColor, colour);
    VideoView view;
    view.resize(400, 300);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    // The width for a 4:3 picture, brought down to an even number for the half-width chroma
    // planes: 240 gives 320 and 720 gives 960.
    const Picture picture(height * 4 / 3 / 2 * 2, height, y, u, v, AVColorRange(range),
                          AVColorSpace(space));
    // A 4:3 picture in the middle, bands left and right.
    view.FillRect({0, 0, 400, 300}, {0, 0, 0});
    // Covers x from 50 to 349 of the 400, which leaves a band of 50 on each side.
    view.DrawPicture(picture.frame, {50, 0, 300, 300});
    view.Present();
    const QImage shot = view.grab().toImage();
    QCOMPARE(view.pictures_drawn(), 1);
    // The middle of the picture, far from its edges, where scaling could mix in the black.
    const QColor inside = shot.pixelColor(200, 150);
    // Up to 3 per channel is allowed, because converters round differently.
    QVERIFY2(std::abs(inside.red() - colour.red()) <= 3 &&
                 std::abs(inside.green() - colour.green()) <= 3 &&
                 std::abs(inside.blue() - colour.blue()) <= 3,
             qPrintable(inside.name() + " for " + colour.name()));
    // x = 20 and x = 380 lie in the left and right bands, which FillRect painted and the picture
    // must not touch.
    QCOMPARE(shot.pixelColor(20, 150), QColor(Qt::black));
    QCOMPARE(shot.pixelColor(380, 150), QColor(Qt::black));
  }

  void aTurnedPictureTakesTheOtherShape() {
    // The fill from the constructor is black all over; the loops below then make the upper half
    // red, so that the direction of the turn can be seen.
    VideoView view;
    view.resize(400, 300);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    // Red top half, black bottom half; turned 90 degrees clockwise the red
    // is on the right.
    Picture picture(160, 120, 16, 128, 128, AVCOL_RANGE_MPEG, AVCOL_SPC_SMPTE170M);
    for (int row = 0; row < 60; ++row)
      std::memset(picture.frame->data[0] + row * picture.frame->linesize[0], 81, 160);
    // The 60 luma rows share 30 chroma rows of 80 bytes. Going on to 60 would colour the lower
    // half too.
    for (int row = 0; row < 30; ++row) {
      std::memset(picture.frame->data[1] + row * picture.frame->linesize[1], 90, 80);
      std::memset(picture.frame->data[2] + row * picture.frame->linesize[2], 240, 80);
    }
    // The rectangle is that of the turned picture: 160 x 120 becomes 120 x 160, and 150 x 200 has
    // the same 3:4 shape. It covers x from 125 to 274, with the border between red and black at
    // 200.
    view.DrawPictureRotated(picture.frame, {125, 0, 150, 200}, 90);
    view.Present();
    const QImage shot = view.grab().toImage();
    // The limits are loose, since only the side matters here; exact colours are the business of
    // the test before.
    QVERIFY(shot.pixelColor(240, 100).red() > 200);         // right half: red
    QVERIFY(shot.pixelColor(160, 100).red() < 40);          // left half: black
    QCOMPARE(shot.pixelColor(60, 100), QColor(Qt::black));  // beside it
  }
};

// Provides main with a QApplication, which the widgets need. The .moc line after it is required
// because a class with Q_OBJECT is defined in this source and not in a header; without it the
// class would lack its generated code.
QTEST_MAIN(PlayerWindowTest)
#include "player_window_test.moc"
