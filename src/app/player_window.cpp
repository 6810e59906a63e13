/*
 * Builds the player's window in Qt widgets and passes what happens in it to a PlayerController,
 * which drives the window back through the Show and Set methods here. Buttons, sliders, keys,
 * menus, the wheel and drops end as controller calls; the key codes that EngineKey picks go to the
 * video view instead. The widgets are made first and the controller last, so handlers look up
 * controller_ when they run. In full screen controls_float_ is set, and the control bar is then
 * placed by hand instead of by the layout. Work that must not run inside an event is put off with
 * Later.
 */
#include "app/player_window.h"

#include <QAction>
#include <QActionGroup>
#include <QCloseEvent>
#include <QCursor>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QMimeData>
#include <QProxyStyle>
#include <QScreen>
#include <QSlider>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <map>

#include "app/property_window.h"
#include "app/video_view.h"
#include "toolkit/qt/qt_toolkit.h"

namespace {

constexpr int kSliderSteps = 10000;  // the position slider's range for 0.0-1.0

// The player's image names, the freedesktop icon for each, and the
// project's own image when the theme has none.
QIcon PlayerImage(const std::string& name) {
  // Built once, at the first call. The keys are the names SetButtonImage receives; each pair holds
  // the theme icon first and the fallback image second.
  static const std::map<std::string, std::pair<const char*, const char*>> kImages = {
      {"pause.png", {"media-playback-pause", "pause"}},
      {"play.png", {"media-playback-start", "start"}},
      {"stop.png", {"media-playback-stop", "stop"}},
      {"back1.png", {"media-seek-backward", "back"}},
      {"fwd.png", {"media-seek-forward", "forward"}},
      {"full.png", {"view-fullscreen", "full"}},
      {"nofull.png", {"view-restore", "nofull"}},
      {"open.png", {"document-open", "open"}},
      {"info.png", {"dialog-information", "info"}},
      {"VolumeMeterMute.tif", {"audio-volume-muted", "volume-muted"}},
      {"VolumeMeter1.tif", {"audio-volume-low", "volume-low"}},
      {"VolumeMeter2.tif", {"audio-volume-medium", "volume-medium"}},
      {"VolumeMeter3.tif", {"audio-volume-high", "volume-high"}},
  };
  const auto it = kImages.find(name);
  // An unknown name gives a null icon, which SetButtonImage answers by writing the name on the
  // button.
  if (it == kImages.end()) return {};
  const QString theme = it->second.first;
  if (QIcon::hasThemeIcon(theme)) return QIcon::fromTheme(theme);
  return ImageNamed(it->second.second);
}

// The engine's key code of a Qt key the window leaves to the engine (single
// step, stream cycling, the waveform), 0 for the others.
int EngineKey(const QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_S:
    case Qt::Key_V:
    case Qt::Key_W:
      // Qt numbers its letter keys in alphabetical order, so the distance from Key_A carries over:
      // Key_S is 18 past it, and 'a' + 18 is 's'. The result is lower case even with Shift held.
      return 'a' + (event->key() - Qt::Key_A);
    default:
      return 0;
  }
}

// A slider whose left button puts the handle where it is clicked, instead
// of moving it a page towards there.
class ClickToPlaceStyle : public QProxyStyle {
 public:
  // QWidget::setStyle does not take ownership, so the style is made a child of its slider and is
  // deleted with it.
  explicit ClickToPlaceStyle(QObject* owner) { setParent(owner); }
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* returned) const override {
    // The hint's value is the set of mouse buttons that place the handle directly; other hints
    // keep the answer of the underlying style.
    if (hint == QStyle::SH_Slider_AbsoluteSetButtons) return Qt::LeftButton;
    return QProxyStyle::styleHint(hint, option, widget, returned);
  }
};

// The local files of a drop, in its order.
std::vector<std::string> LocalFiles(const QMimeData* data) {
  // Stays empty for null data or data without URLs, and remote URLs are skipped. The drag and drop
  // handlers read an empty list as "nothing to accept".
  std::vector<std::string> files;
  if (!data || !data->hasUrls()) return files;
  for (const QUrl& url : data->urls())
    if (url.isLocalFile()) files.push_back(LocalPathOfUrl(url));
  return files;
}

}  // namespace

PlayerWindow::PlayerWindow(PlayerEngine& engine, Alerts& alerts, OpenPanels& panels)
    : QWidget(nullptr, Qt::Window) {
  setObjectName("playerWindow");
  setWindowTitle("Vantello");
  setAcceptDrops(true);
  setFocusPolicy(Qt::StrongFocus);
  setMinimumSize(kPlayerWindowMinWidth, kPlayerWindowMinHeight);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  view_ = new VideoView(this);
  // controller_ is still null here. The lambda captures only the window and reads the pointer at
  // the double click, by which time the constructor has set it.
  view_->SetDoubleClickHandler([this] { controller_->ResizeMovieFullScreen(); });
  // Moves over the picture show the controls in full screen.
  view_->setMouseTracking(true);
  // From here on events can reach eventFilter before the controller exists, which is why it tests
  // controller_ first.
  view_->installEventFilter(this);
  view_->SetSoundDeviceHandler(
      [this](const std::string& filename, bool opened, const std::string& error) {
        controller_->SoundDevice(filename, opened, error);
      });
  // The stretch of 1 gives the picture the spare height; the control bar, added with none, keeps
  // the height it asks for.
  layout->addWidget(view_, 1);

  control_bar_ = new QWidget(this);
  control_bar_->setObjectName("controlBar");
  // Opaque, also where it lies over the full-screen picture.
  control_bar_->setAutoFillBackground(true);
  auto* bar = new QVBoxLayout(control_bar_);
  bar->setContentsMargins(6, 4, 6, 4);
  bar->setSpacing(2);
  auto* position_row = new QHBoxLayout;
  position_slider_ = new QSlider(Qt::Horizontal, control_bar_);
  position_slider_->setObjectName("positionSlider");
  position_slider_->setRange(0, kSliderSteps);
  // With the focus the slider would take the arrow keys for itself, and keyPressEvent would not
  // get them for seeking.
  position_slider_->setFocusPolicy(Qt::NoFocus);
  time_ = new QLabel(QString::fromStdString(TimeText(0, 0)), control_bar_);
  time_->setObjectName("timeDisplay");
  time_->setFont(QFont("monospace"));
  position_row->addWidget(position_slider_, 1);
  position_row->addWidget(time_);
  bar->addLayout(position_row);

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(2);
  play_ = MakeButton("playPause", tr("Play/Pause"), &PlayerWindow::OnPlayPause);
  stop_ = MakeButton("stop", tr("Stop"), &PlayerWindow::OnStop);
  back_ = MakeButton("rewind", tr("Back 10 s"), &PlayerWindow::OnRewind);
  forward_ = MakeButton("forward", tr("Forward 10 s"), &PlayerWindow::OnForward);
  open_ = MakeButton("open", tr("Open..."), &PlayerWindow::OnOpen);
  size_ = MakeButton("size", tr("Zoom"), &PlayerWindow::OnSize);
  info_ = MakeButton("info", tr("Media Information"), &PlayerWindow::OnInfo);
  mute_ = MakeButton("mute", tr("Mute"), &PlayerWindow::OnMute);
  // The mute button is left out on purpose: it goes after the stretch, beside the volume slider at
  // the right end.
  for (QToolButton* b : {play_, stop_, back_, forward_, open_, size_, info_}) buttons->addWidget(b);
  buttons->addStretch(1);
  volume_slider_ = new QSlider(Qt::Horizontal, control_bar_);
  volume_slider_->setObjectName("volumeSlider");
  volume_slider_->setRange(0, 100);
  volume_slider_->setFixedWidth(90);
  volume_slider_->setFocusPolicy(Qt::NoFocus);
  volume_value_ = new QLabel("100", control_bar_);
  volume_value_->setObjectName("volumeValue");
  volume_value_->setMinimumWidth(26);
  volume_value_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  buttons->addWidget(mute_);
  buttons->addWidget(volume_slider_);
  buttons->addWidget(volume_value_);
  bar->addLayout(buttons);
  notice_ = new QLabel(control_bar_);
  notice_->setObjectName("notice");
  // A long reason wraps: the window keeps the width its picture gave it.
  notice_->setWordWrap(true);
  notice_->hide();
  bar->addWidget(notice_);
  layout->addWidget(control_bar_);

  // Only the images that stay the same are set here. Play, size and mute change with the state and
  // get theirs from ShowPlaying, SetSizeImage and SetVolumeImage.
  SetButtonImage(stop_, "stop.png");
  SetButtonImage(back_, "back1.png");
  SetButtonImage(forward_, "fwd.png");
  SetButtonImage(open_, "open.png");
  SetButtonImage(info_, "info.png");

  // The slider seeks only on the user's own drag or click. A click puts the
  // handle where it lands and holds it there like a drag; letting go seeks.
  position_slider_->setStyle(new ClickToPlaceStyle(position_slider_));
  connect(position_slider_, &QSlider::sliderPressed, this,
          [this] { controller_->VideoSliderPressed(); });
  // sliderMoved comes only while the user holds the handle, so the timer's setValue calls never
  // arrive here. A position of 2500 is passed on as 0.25.
  connect(position_slider_, &QSlider::sliderMoved, this, [this](int value) {
    controller_->VideoSliderMoved(static_cast<double>(value) / kSliderSteps);
  });
  connect(position_slider_, &QSlider::sliderReleased, this, [this] {
    controller_->VideoSliderReleased(static_cast<double>(position_slider_->sliderPosition()) /
                                     kSliderSteps);
  });
  // Qt emits actionTriggered after the slider position is set but before the value follows, so
  // sliderPosition() is read; value() would still be the old one. SliderMove is left out because
  // the press, move and release handlers above cover the drag.
  connect(position_slider_, &QSlider::actionTriggered, this, [this](int action) {
    if (action != QAbstractSlider::SliderMove && action != QAbstractSlider::SliderNoAction)
      PositionSliderMoved(position_slider_->sliderPosition());
  });
  // Shared by drags and by page or single steps. It reads the position, not the value, since a
  // step reports itself before the value has changed.
  const auto volume_moved = [this] { controller_->VolumeSlider(volume_slider_->sliderPosition()); };
  connect(volume_slider_, &QSlider::sliderMoved, this, volume_moved);
  connect(volume_slider_, &QSlider::actionTriggered, this, [volume_moved](int action) {
    if (action != QAbstractSlider::SliderMove) volume_moved();
  });

  // The size commands, in the video's context menu and as shortcuts.
  const auto add_size = [this](const QString& text, const QKeySequence& key, auto action) {
    auto* a = new QAction(text, this);
    a->setShortcut(key);
    a->setShortcutContext(Qt::WindowShortcut);
    connect(a, &QAction::triggered, this, action);
    addAction(a);
    view_->addAction(a);
  };
  add_size(tr("Half Size"), QKeySequence(Qt::CTRL | Qt::Key_0),
           [this] { controller_->ResizeMovie(50); });
  add_size(tr("Actual Size"), QKeySequence(Qt::CTRL | Qt::Key_1),
           [this] { controller_->ResizeMovie(100); });
  add_size(tr("Double Size"), QKeySequence(Qt::CTRL | Qt::Key_2),
           [this] { controller_->ResizeMovie(200); });
  add_size(tr("Full Screen"), QKeySequence(Qt::CTRL | Qt::Key_F),
           [this] { controller_->ResizeMovieFullScreen(); });
  add_size(tr("Zoom"), QKeySequence(), [this] { controller_->ResizeMovieFitScreen(); });
  // The file's tracks, listed when the menu opens.
  const auto add_tracks = [this](const QString& title, const char* name, TrackKind kind) {
    auto* menu = new QMenu(title, this);
    menu->setObjectName(name);
    // Filled anew at each opening, because the tracks and the current choice can differ from one
    // opening to the next.
    connect(menu, &QMenu::aboutToShow, this, [this, menu, kind] { FillTrackMenu(menu, kind); });
    view_->addAction(menu->menuAction());
    return menu;
  };
  audio_menu_ = add_tracks(tr("Audio"), "audioMenu", TrackKind::kAudio);
  subtitle_menu_ = add_tracks(tr("Subtitles"), "subtitleMenu", TrackKind::kSubtitle);
  // Deinterlacing: Automatic, On, Off, the one chosen checked.
  auto* deinterlace_menu = new QMenu(tr("Deinterlace"), this);
  deinterlace_menu->setObjectName("deinterlaceMenu");
  // A QActionGroup is exclusive by default, so checking one mode unchecks the others.
  auto* deinterlace_group = new QActionGroup(deinterlace_menu);
  const std::pair<QString, DeinterlaceMode> deinterlace_modes[] = {
      {tr("Automatic"), DeinterlaceMode::kAutomatic},
      {tr("On"), DeinterlaceMode::kOn},
      {tr("Off"), DeinterlaceMode::kOff},
  };
  for (const auto& [text, mode] : deinterlace_modes) {
    QAction* a = deinterlace_menu->addAction(text);
    a->setCheckable(true);
    // The mode travels with the action as an int, so the aboutToShow handler below can compare it
    // without a second table.
    a->setData(static_cast<int>(mode));
    deinterlace_group->addAction(a);
    // mode is a structured binding; the init-capture makes a plain copy of it, which outlives the
    // loop and which compilers accept before C++20 too.
    connect(a, &QAction::triggered, this,
            [this, mode = mode] { controller_->SetDeinterlace(mode); });
  }
  // The check marks are taken from the controller at each opening, so a mode that was not chosen
  // through this menu shows correctly as well.
  connect(deinterlace_menu, &QMenu::aboutToShow, this, [this, deinterlace_menu] {
    for (QAction* a : deinterlace_menu->actions())
      a->setChecked(a->data().toInt() == static_cast<int>(controller_->Deinterlace()));
  });
  view_->addAction(deinterlace_menu->menuAction());
  add_size(tr("Media Information"), QKeySequence(Qt::CTRL | Qt::Key_I),
           [this] { controller_->ShowPlayingInfo(); });
  view_->setContextMenuPolicy(Qt::ActionsContextMenu);

  // Added to the window only, so Quit has its shortcut but no entry in the video's context menu.
  // Without a quit_ callback it does nothing.
  auto* quit = new QAction(tr("Quit"), this);
  quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
  quit->setShortcutContext(Qt::WindowShortcut);
  connect(quit, &QAction::triggered, this, [this] {
    if (quit_) quit_();
  });
  addAction(quit);

  position_timer_ = new QTimer(this);
  // Qt's default coarse timer may be off by five percent; the precise type keeps to the
  // millisecond where the system can.
  position_timer_->setTimerType(Qt::PreciseTimer);
  // Connected once for the window's life. StartPositionTimer and StopPositionTimer swap the
  // callback, and an empty one is skipped.
  connect(position_timer_, &QTimer::timeout, this, [this] {
    if (tick_) tick_();
  });

  // Not in the layout: it floats over the picture, so showing it never changes the picture's size.
  // ShowMessage sizes and places it.
  message_ = new QLabel(this);
  message_->setObjectName("message");
  message_->setStyleSheet(
      "QLabel { color: white; background: rgba(0, 0, 0, 160); padding: 4px 8px; "
      "font-weight: bold; }");
  // Clicks, moves and wheel turns go to the picture beneath, as if the label were not there.
  message_->setAttribute(Qt::WA_TransparentForMouseEvents);
  message_->hide();
  message_timer_ = new QTimer(this);
  message_timer_->setSingleShot(true);
  message_timer_->setInterval(1500);
  connect(message_timer_, &QTimer::timeout, message_, &QWidget::hide);

  property_window_ = new PropertyWindow(this);
  // Must follow the widgets: the controller is given this window, and the methods it can call use
  // the sliders, buttons and labels made above.
  controller_ = std::make_unique<PlayerController>(engine, *this, alerts, panels);
  controller_->Setup();
  // Leaves the picture 640 by 480 by adding the bar's own height to the window.
  resize(640, 480 + control_bar_->sizeHint().height());
}

PlayerWindow::~PlayerWindow() {
  // The timer stops first, so no tick can reach a controller that is going. The controller goes
  // next, while the child widgets still exist; Qt deletes those later, in the QWidget destructor.
  position_timer_->stop();
  controller_.reset();
}

QToolButton* PlayerWindow::MakeButton(const char* name, const QString& tip,
                                      void (PlayerWindow::*slot)()) {
  auto* b = new QToolButton(control_bar_);
  b->setObjectName(name);
  b->setToolTip(tip);
  b->setAutoRaise(true);
  b->setIconSize(QSize(22, 22));
  // Keys belong to the window (Space pauses): no button takes the focus.
  b->setFocusPolicy(Qt::NoFocus);
  connect(b, &QToolButton::clicked, this, slot);
  return b;
}

// The name must be one given to MakeButton, since the result of the search is dereferenced
// unchecked.
QToolButton& PlayerWindow::button(const char* name) const {
  return *findChild<QToolButton*>(name);
}

void PlayerWindow::SetButtonImage(QToolButton* button, const std::string& image) {
  const QIcon icon = PlayerImage(image);
  button->setIcon(icon);
  // A tool button shows its text when it has no icon, so a missing image still leaves something to
  // read.
  if (icon.isNull()) button->setText(QString::fromStdString(image));
}

void PlayerWindow::PositionSliderMoved(int value) {
  controller_->VideoSlider(static_cast<double>(value) / kSliderSteps);
}

// Keeps the picture's height by resizing the window. If the picture is 480 high and the notice
// takes 20, the layout leaves the picture 460; the change is 20 and the window grows by that.
// Clearing the notice gives a negative change and the window shrinks again. A hidden, full-screen
// or maximized window keeps its size.
void PlayerWindow::ShowNotice(const QString& text) {
  const int picture_height = view_->height();
  notice_->setText(text);
  notice_->setVisible(!text.isEmpty());
  // The notice takes its lines from the window, not from the picture.
  if (!isVisible() || isFullScreen() || isMaximized()) return;
  // Runs the layout now. Otherwise the view would still report its old height, and the change
  // would come out as 0.
  layout()->activate();
  const int change = picture_height - view_->height();
  if (change != 0) resize(width(), height() + change);
}

void PlayerWindow::ShowNotice(const std::string& text) {
  ShowNotice(QString::fromStdString(text));
}

void PlayerWindow::ShowMessage(const std::string& text) {
  message_->setText(QString::fromStdString(text));
  // No layout sizes this label, so it has to be fitted to the new text by hand.
  message_->adjustSize();
  const QPoint corner = view_->geometry().topLeft() + QPoint(12, 12);
  message_->move(corner);
  message_->show();
  message_->raise();
  // Starting a running timer restarts it, so a message that replaces another gets its full 1.5
  // seconds.
  message_timer_->start();
}

QString PlayerWindow::message() const {
  // isHidden() tells whether the label itself was hidden; isVisible() would also be false whenever
  // the window is not on screen.
  return message_->isHidden() ? QString() : message_->text();
}

QString PlayerWindow::notice() const {
  return notice_->isHidden() ? QString() : notice_->text();
}

void PlayerWindow::ShowOrderFront() {
  show();
  raise();
  activateWindow();
}

void PlayerWindow::StartPlay(const std::string& path) {
  controller_->StartPlay(path);
}

WindowFrame PlayerWindow::Frame() const {
  // The area inside the window manager's frame, the same one SetFrame sets, so a frame read here
  // can be put back unchanged.
  const QRect g = geometry();
  return {g.x(), g.y(), g.width(), g.height()};
}

void PlayerWindow::ViewSize(int* width, int* height) const {
  // A hidden window's layout runs only when asked.
  if (!isVisible()) layout()->activate();
  *width = view_->width();
  *height = view_->height();
}

void PlayerWindow::SetFrame(const WindowFrame& frame) {
  setGeometry(frame.x, frame.y, frame.width, frame.height);
}

// Gives the largest inner area for SetFrame that keeps the window's borders on the screen. On a
// free area of 1920 by 1080 at 0,0, with a title bar of 30 and borders of 2 on the other sides,
// that is 2,30 with 1916 by 1048. False means there is no screen or no room left.
bool PlayerWindow::UsableArea(WindowFrame* area) const {
  const QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
  if (!s) return false;
  const QRect r = s->availableGeometry();
  // Room for the window manager's frame around the window.
  const QRect frame = frameGeometry(), inside = geometry();
  const int left = inside.x() - frame.x(), top = inside.y() - frame.y();
  // QRect::right() and bottom() are one less than the true edge, but in both rectangles alike, so
  // the differences are exact.
  const int right = frame.right() - inside.right(), bottom = frame.bottom() - inside.bottom();
  *area = {r.x() + left, r.y() + top, r.width() - left - right, r.height() - top - bottom};
  return area->width > 0 && area->height > 0;
}

void PlayerWindow::ShowPlaying(bool playing) {
  // The button shows what a click will do, not the present state: the pause image while playing.
  play_image_ = playing ? "pause.png" : "play.png";
  SetButtonImage(play_, play_image_);
  play_->setToolTip(playing ? tr("Pause") : tr("Play"));
}

void PlayerWindow::EnableTransport(bool enabled) {
  // Stop, open, information and mute are not touched, so they stay usable with nothing to play.
  for (QToolButton* b : {play_, back_, forward_, size_}) b->setEnabled(enabled);
}

void PlayerWindow::SetPositionSlider(double fraction) {
  // The user's drag wins over the timer.
  if (position_slider_->isSliderDown()) return;
  // Keeps the change from being signalled as if it came from the user.
  const QSignalBlocker block(position_slider_);
  // Rounds to the nearest step: 0.12346 gives 1235.1 and so 1235. The slider itself limits values
  // outside its range.
  position_slider_->setValue(static_cast<int>(fraction * kSliderSteps + 0.5));
}

void PlayerWindow::SetTimeText(const std::string& text) {
  time_->setText(QString::fromStdString(text));
}

void PlayerWindow::SetVolume(int volume) {
  const QSignalBlocker block(volume_slider_);
  // The slider keeps to 0-100, while the label below shows the number exactly as given.
  volume_slider_->setValue(volume);
  volume_value_->setText(QString::number(volume));
}

void PlayerWindow::EnableVolumeSlider(bool enabled) {
  volume_slider_->setEnabled(enabled);
}

void PlayerWindow::SetVolumeImage(const std::string& image) {
  volume_image_ = image;
  SetButtonImage(mute_, image);
}

void PlayerWindow::SetSizeImage(const std::string& image) {
  size_image_ = image;
  SetButtonImage(size_, image);
}

bool PlayerWindow::IsZoomed() const {
  return isMaximized();
}

void PlayerWindow::Zoom() {
  if (isMaximized()) {
    showNormal();
  } else {
    showMaximized();
  }
}

void PlayerWindow::ShowFullScreen(bool full) {
  if (full == controls_float_) return;
  // Set before the window changes, because the resize that follows reads it to decide whether the
  // bar must be placed by hand.
  controls_float_ = full;
  auto* column = static_cast<QVBoxLayout*>(layout());
  if (full) {
    // The bar leaves the layout: shown, it lies over the picture, which
    // keeps the whole screen.
    column->removeWidget(control_bar_);
    control_bar_->hide();
    setCursor(Qt::BlankCursor);
    showFullScreen();
  } else {
    // Appended after the view, which puts the bar back below the picture. It remained a child of
    // the window all along, so only its place is restored.
    column->addWidget(control_bar_);
    control_bar_->show();
    unsetCursor();
    showNormal();
  }
}

void PlayerWindow::ShowControlsOverPicture(bool shown) {
  // Outside full screen the bar belongs to the layout and the cursor stays visible, so both are
  // left alone.
  if (!controls_float_) return;
  if (shown) {
    // Placed before it is shown, as the window may have changed size while the bar was hidden.
    PlaceControlsOverPicture();
    control_bar_->show();
    control_bar_->raise();
    unsetCursor();
  } else {
    control_bar_->hide();
    setCursor(Qt::BlankCursor);
  }
}

bool PlayerWindow::PointerOnControls() const {
  // A hidden bar still has a rectangle, so without the visibility test the pointer could count as
  // on it.
  return control_bar_->isVisible() &&
         control_bar_->rect().contains(control_bar_->mapFromGlobal(QCursor::pos()));
}

void PlayerWindow::FillTrackMenu(QMenu* menu, TrackKind kind) {
  menu->clear();
  auto* group = new QActionGroup(menu);
  for (const TrackChoice& choice : controller_->TrackChoices(kind)) {
    // Only the entry for no track is translated; a track that happens to be called "Off" keeps its
    // text.
    QAction* a = menu->addAction(choice.text == "Off" && choice.index == kNoTrack
                                     ? tr("Off")
                                     : QString::fromStdString(choice.text));
    a->setCheckable(true);
    a->setChecked(choice.current);
    group->addAction(a);
    // The index is copied into the lambda, as the list of choices is gone once the menu has been
    // filled.
    connect(a, &QAction::triggered, this,
            [this, kind, index = choice.index] { controller_->ChooseTrack(kind, index); });
  }
  // Qt does not open an empty menu, so a disabled entry stands in when there is nothing to choose.
  if (menu->isEmpty()) menu->addAction(tr("None"))->setEnabled(false);
}

void PlayerWindow::PlaceControlsOverPicture() {
  // Taken from the size hint, as no layout sizes the bar now. In a window 1080 high, a bar of 70
  // starts at 1010 and spans the full width.
  const int bar_height = control_bar_->sizeHint().height();
  control_bar_->setGeometry(0, height() - bar_height, width(), bar_height);
}

void PlayerWindow::RedrawControlBar() {
  control_bar_->update();
}

void PlayerWindow::StartPositionTimer(double seconds, std::function<void()> tick) {
  // The callback is replaced before the timer starts. Calling this while it runs replaces both
  // callback and interval; 0.5 seconds becomes 500 ms.
  tick_ = std::move(tick);
  position_timer_->start(static_cast<int>(seconds * 1000 + 0.5));
}

void PlayerWindow::StopPositionTimer() {
  position_timer_->stop();
  // Also releases whatever the callback had captured.
  tick_ = nullptr;
}

void PlayerWindow::ShowProperties(const PropertyTexts& texts) {
  property_window_->ShowMediaInfomation(texts);
  property_window_->Present();
}

bool PlayerWindow::IsVisible() const {
  return isVisible();
}

void PlayerWindow::Hide() {
  hide();
}

void PlayerWindow::Later(std::function<void()> work) {
  // A zero delay runs the work once control is back in the event loop. With the window as context,
  // the work is dropped if the window is destroyed first.
  QTimer::singleShot(0, this, std::move(work));
}

void PlayerWindow::SetTitle(const std::string& title) {
  // Stored before the title is set: setWindowTitle leads to changeEvent, which would otherwise put
  // the previous list title back. An empty title leaves the present one standing and lets later
  // changes through.
  list_title_ = QString::fromStdString(title);
  if (!list_title_.isEmpty()) setWindowTitle(list_title_);
}

// Setting the title here raises the same event once more; the comparison then finds the titles
// equal, which ends the recursion.
void PlayerWindow::changeEvent(QEvent* event) {
  // The engine names the window after its file when it makes its picture;
  // a file of a list keeps its place in the list in the title.
  if (event->type() == QEvent::WindowTitleChange && !list_title_.isEmpty() &&
      windowTitle() != list_title_)
    setWindowTitle(list_title_);
  QWidget::changeEvent(event);
}

// Reached by the window's close button and by the Q key through close(). Hide() does not pass
// here, so hiding the window does not report it as closed.
void PlayerWindow::closeEvent(QCloseEvent* event) {
  // Closing the player stops what it plays; the application goes on.
  controller_->WindowClosed();
  property_window_->hide();
  event->accept();
}

void PlayerWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (controls_float_) PlaceControlsOverPicture();
}

// Pointer moves are only noted and go on to the view. Wheel events end here, so the view never
// handles them itself.
bool PlayerWindow::eventFilter(QObject* watched, QEvent* event) {
  if (controller_ && watched == view_) {
    if (event->type() == QEvent::MouseMove) controller_->PointerMoved();
    if (event->type() == QEvent::Wheel) {
      // A notch (120 eighths of a degree) is one volume step; a touchpad's
      // small turns add up to one.
      wheel_turn_ += static_cast<QWheelEvent*>(event)->angleDelta().y();
      // What is left over is kept for the next event. Three turns of 50 make 150: one step up,
      // with 30 remaining. Turning back first uses up that remainder.
      for (; wheel_turn_ >= 120; wheel_turn_ -= 120) controller_->StepVolume(kVolumeStep);
      for (; wheel_turn_ <= -120; wheel_turn_ += 120) controller_->StepVolume(-kVolumeStep);
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void PlayerWindow::keyPressEvent(QKeyEvent* event) {
  // Ignoring the keypad flag lets keypad digits and arrows act like the main ones. Shift is
  // allowed too; combinations with Ctrl, Alt or Meta go to the base class.
  const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
  if (mods != Qt::NoModifier && mods != Qt::ShiftModifier) {
    QWidget::keyPressEvent(event);
    return;
  }
  switch (event->key()) {
    case Qt::Key_Escape:
      // Leaves full screen; never quits.
      if (controller_->full_screen()) controller_->ResizeMovieFullScreen();
      return;
    case Qt::Key_Space:
    case Qt::Key_P:
      controller_->OnPause();
      return;
    case Qt::Key_F:
      controller_->ResizeMovieFullScreen();
      return;
    case Qt::Key_R:
      // When Resume() returns false the key counts as unused: EngineKey has no code for R, so it
      // ends in the base class.
      if (controller_->Resume()) return;
      break;
    case Qt::Key_PageDown:
      controller_->PlayNext();
      return;
    case Qt::Key_PageUp:
      controller_->PlayPrevious();
      return;
    case Qt::Key_Q:
      // Closes the player (stopping what it plays); the converter goes on.
      close();
      return;
    case Qt::Key_M:
      controller_->OnCloseVolume();
      return;
    case Qt::Key_A:
      controller_->NextTrack(TrackKind::kAudio);
      return;
    case Qt::Key_T:
      controller_->NextTrack(TrackKind::kSubtitle);
      return;
    case Qt::Key_9:
      controller_->StepVolume(-kVolumeStep);
      return;
    case Qt::Key_0:
      controller_->StepVolume(kVolumeStep);
      return;
    case Qt::Key_BracketLeft:
      controller_->StepSpeed(-1);
      return;
    case Qt::Key_BracketRight:
      controller_->StepSpeed(1);
      return;
    case Qt::Key_Backspace:
      controller_->ResetSpeed();
      return;
    case Qt::Key_D:
      controller_->StepDeinterlace();
      return;
    case Qt::Key_Right:
      controller_->SeekBy(kSeekStepSeconds);
      return;
    case Qt::Key_Left:
      controller_->SeekBy(-kSeekStepSeconds);
      return;
    case Qt::Key_Up:
      controller_->SeekBy(kLongSeekStepSeconds);
      return;
    case Qt::Key_Down:
      controller_->SeekBy(-kLongSeekStepSeconds);
      return;
    default:
      break;
  }
  // Reached only by keys the switch did not handle; 0 means the engine has no use for the key
  // either.
  if (const int key = EngineKey(event)) {
    view_->PressKey(key);
    return;
  }
  QWidget::keyPressEvent(event);
}

void PlayerWindow::dragEnterEvent(QDragEnterEvent* event) {
  // Without this acceptance Qt sends the window no drop, so a drag with no local file is refused
  // from the start.
  if (!LocalFiles(event->mimeData()).empty()) event->acceptProposedAction();
}

void PlayerWindow::dragMoveEvent(QDragMoveEvent* event) {
  if (!LocalFiles(event->mimeData()).empty()) event->acceptProposedAction();
}

void PlayerWindow::dropEvent(QDropEvent* event) {
  // Copied out as plain strings, because the event's data no longer exists when the delayed work
  // runs.
  const std::vector<std::string> paths = LocalFiles(event->mimeData());
  if (paths.empty()) return;
  event->acceptProposedAction();
  // The drop ends before the file starts (an alert must not run inside it).
  // Several files play as a list.
  Later([this, paths] { controller_->PlayFiles(paths); });
}
