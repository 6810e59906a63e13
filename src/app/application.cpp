#include "app/application.h"

#include <SDL.h>

#include <QApplication>
#include <QFileOpenEvent>
#include <QScreen>
#include <QTimer>
#include <cstdio>

#include "app/property_window.h"
#include "app/video_view.h"
#include "player/player.h"

Application::Application(PlayerEngine& engine, QtServices& services,
                         const std::string& profile_folder, const std::string& destination,
                         const std::string& queue_file)
    : engine_(engine), services_(services) {
  // The player first, so that the converter's play commands have it.
  player_ = std::make_unique<PlayerWindow>(engine_, services_.alerts, services_.panels);
  player_memory_ = std::make_unique<PlayerMemory>(services_.defaults);
  player_->controller().SetMemory(player_memory_.get());
  services_.player = player_.get();
  converter_ =
      std::make_unique<ConverterWindow>(services_, profile_folder, destination, queue_file);
  converter_->SetQuitHandler([this] { RequestQuit(); });
  player_->SetQuitHandler([this] { RequestQuit(); });
  player_->view().SetQuitHandler([this] { RequestQuit(); });
  player_->view().SetFileEndedHandler(
      [this](const PlayerEnd& end) { player_->controller().FileEnded(end); });
  if (qApp) qApp->installEventFilter(this);
}

Application::~Application() {
  if (qApp) qApp->removeEventFilter(this);
  Shutdown();
  mpris_.reset();
  converter_.reset();
  services_.player = nullptr;
  player_.reset();
}

bool Application::Start(Player& player, const std::vector<std::string>& play,
                        const std::vector<std::string>& add) {
  converter_->show();
  PlacePlayer();
  // The engine needs its output before the first file opens: opening arms
  // its first refresh through it.
  player_->view().SetPlayer(&player);
  if (player.Start(&player_->view(), player_->view().width(), player_->view().height()) < 0)
    return false;
  started_ = true;
  started_player_ = &player;
  // Media keys, sound applets and the screensaver: only with a session bus.
  mpris_ = std::make_unique<MprisService>(
      player_->controller(), engine_, [this] { player_->ShowOrderFront(); },
      [this] { RequestQuit(); });
  mpris_->Register();
  if (!SDL_WasInit(SDL_INIT_AUDIO)) {
    const QString notice = tr("No sound device could be opened: playing pictures only.");
    player_->ShowNotice(notice);
    std::fprintf(stderr, "vantello: %s\n", qPrintable(notice));
  }
  if (!add.empty()) converter_->AddFiles(add, false);
  if (!play.empty()) {
    player_->ShowOrderFront();
    player_->controller().PlayFiles(play);
  }
  return true;
}

void Application::PlacePlayer() {
  const QScreen* screen = converter_->screen();
  if (!screen) return;
  const QRect area = screen->availableGeometry();
  const QRect c = converter_->frameGeometry();
  const QSize size = player_->size();
  int x = c.right() + 1;
  if (x + size.width() > area.right() + 1)
    x = std::max(area.left(), area.right() + 1 - size.width());
  const int y = std::max(area.top(), c.top());
  player_->move(x, y);
}

void Application::OpenDocuments(const QStringList& files) {
  std::vector<std::string> play;
  for (const QString& f : files) play.push_back(f.toStdString());
  Open(play, {}, {});
}

bool Application::Open(const std::vector<std::string>& play, const std::vector<std::string>& add,
                       const std::string& destination) {
  if (quitting_) return false;
  // After the event that brought them: an alert must not run inside it.
  QTimer::singleShot(0, this, [this, play, add, destination] {
    if (quitting_) return;
    // The destination first: the added files take their output names in it.
    if (!destination.empty()) converter_->controller().SetDestination(destination);
    if (!add.empty()) converter_->AddFiles(add, false);
    if (!play.empty()) {
      player_->controller().PlayFiles(play);
      player_->ShowOrderFront();
      return;
    }
    converter_->show();
    converter_->raise();
    converter_->activateWindow();
  });
  return true;
}

void Application::RequestQuit(bool ask) {
  if (quitting_ || quit_asking_) return;
  quit_asking_ = true;
  const ConverterWindow::QuitAnswer answer = converter_->ConfirmQuit(ask);
  quit_asking_ = false;
  if (answer == ConverterWindow::QuitAnswer::kCancel) return;
  if (answer == ConverterWindow::QuitAnswer::kLater) {
    // Asked from inside an alert's event loop: again once it has ended.
    QTimer::singleShot(0, this, [this] { RequestQuit(false); });
    return;
  }
  quitting_ = true;
  player_->controller().WindowClosed();
  player_->hide();
  player_->propertyWindow().hide();
  converter_->CloseForQuit();
  QCoreApplication::exit(0);
}

void Application::Shutdown() {
  // Off the bus first; a screensaver inhibition still held is let go.
  mpris_.reset();
  if (!started_) return;
  started_ = false;
  // The engine's threads end with the file; nothing posts to the view after.
  started_player_->Stop();
  player_->view().SetPlayer(nullptr);
}

bool Application::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::FileOpen) {
    const QString file = static_cast<QFileOpenEvent*>(event)->file();
    if (!file.isEmpty()) OpenDocuments({file});
    return true;
  }
  return QObject::eventFilter(watched, event);
}
