/*
 * Puts the player on D-Bus as an MPRIS object and carries remote commands back to it. A timer
 * calls Poll, which takes a snapshot of controller and engine, compares it with the last one and
 * sends only the differences; the adaptors answer property reads mostly from that stored snapshot.
 * Commands go to the controller or the engine, and several poll at once so that the bus hears the
 * result without waiting for the timer. Nothing is exported or watched until Register succeeds.
 */
#include "app/mpris_service.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QFileInfo>
#include <QUrl>
#include <algorithm>
#include <cmath>
#include <utility>

#include "player_ui/player_controller.h"

namespace {

constexpr const char* kServiceName = "org.mpris.MediaPlayer2.vantello";
constexpr const char* kObjectPath = "/org/mpris/MediaPlayer2";
constexpr const char* kPlayerInterface = "org.mpris.MediaPlayer2.Player";
// How often the player's state is read: a pause reaches the applets and
// lets the screensaver go within this.
constexpr int kPollMs = 250;

// Asked before Qt's session connection is touched, since libdbus could otherwise try to start a
// bus. Either a set address or an existing socket named "bus" in the runtime folder will do.
bool HasSessionBus() {
  if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) return true;
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  return !runtime.isEmpty() && QFileInfo::exists(runtime + "/bus");
}

// The track's id: one per file, a valid object path.
QDBusObjectPath TrackId(const QString& path) {
  // The hash prints as decimal digits, which an object path may hold, unlike the dots and spaces
  // of a file name.
  return QDBusObjectPath(QString("/org/vantello/track/%1").arg(qHash(path)));
}

}  // namespace

MprisService::MprisService(PlayerController& controller, PlayerEngine& engine,
                           std::function<void()> raise, std::function<void()> quit, QObject* parent)
    : QObject(parent),
      controller_(controller),
      engine_(engine),
      raise_(std::move(raise)),
      quit_(std::move(quit)) {
  new MprisRootAdaptor(this);
  auto* player = new MprisPlayerAdaptor(this);
  // Position jumps reach the bus only through this connection, as the adaptor does not relay
  // signals by itself.
  connect(this, &MprisService::Seeked, player, &MprisPlayerAdaptor::Seeked);
  poll_.setInterval(kPollMs);
  connect(&poll_, &QTimer::timeout, this, &MprisService::Poll);
}

MprisService::~MprisService() {
  poll_.stop();
  // The bus is stored only once both object and name are registered, so when it is set there are
  // both to take back.
  if (bus_) {
    bus_->unregisterObject(kObjectPath);
    bus_->unregisterService(kServiceName);
  }
}

bool MprisService::Register() {
  if (!HasSessionBus()) return false;
  return Register(QDBusConnection::sessionBus());
}

bool MprisService::Register(const QDBusConnection& bus) {
  if (bus_ || !bus.isConnected()) return false;
  QDBusConnection connection = bus;
  // The object goes up before the name, so a client that sees the name appear finds the object
  // there. If the name is refused, the object is withdrawn again.
  if (!connection.registerObject(kObjectPath, this, QDBusConnection::ExportAdaptors)) return false;
  if (!connection.registerService(kServiceName)) {
    connection.unregisterObject(kObjectPath);
    return false;
  }
  // Bus and inhibitor must be in place before the first Poll: a file already playing is announced
  // and inhibits at once.
  bus_ = connection;
  inhibitor_ = new ScreenSaverInhibitor(connection, this);
  Poll();
  poll_.start();
  return true;
}

qlonglong MprisService::PositionUs() const {
  if (state_.path.isEmpty()) return 0;
  // Read live from the engine, not from the snapshot, since Poll does not track the position. A
  // position of 12.5 s gives 12500000; a negative or non-finite one gives 0.
  const double position = engine_.Position();
  return std::isfinite(position) && position > 0 ? static_cast<qlonglong>(position * 1e6) : 0;
}

void MprisService::Raise() {
  if (raise_) raise_();
}

void MprisService::Quit() {
  if (quit_) quit_();
}

void MprisService::PlayPause() {
  const int state = engine_.PlayState();
  // OnPause serves as a toggle, so Play and Pause check the state first: a second Pause must not
  // resume. When stopped, none of the three does anything but poll.
  if (state == kPlayStatePlaying || state == kPlayStatePaused) controller_.OnPause();
  Poll();
}

void MprisService::Play() {
  if (engine_.PlayState() == kPlayStatePaused) controller_.OnPause();
  Poll();
}

void MprisService::Pause() {
  if (engine_.PlayState() == kPlayStatePlaying) controller_.OnPause();
  Poll();
}

void MprisService::Stop() {
  controller_.OnStop();
  Poll();
}

void MprisService::Next() {
  controller_.PlayNext();
}

void MprisService::Previous() {
  controller_.PlayPrevious();
}

// Moves relative to the live position, held between 0 and the length: at 5 s an offset of -10 s
// lands on 0. Without a file or a known length nothing moves and no Seeked is sent.
void MprisService::Seek(qlonglong offset_us) {
  if (state_.path.isEmpty() || state_.length_us <= 0) return;
  const qlonglong target =
      std::clamp<qlonglong>(PositionUs() + offset_us, 0, std::max<qlonglong>(state_.length_us, 0));
  engine_.SetPosition(static_cast<double>(target) / 1e6);
  emit Seeked(target);
}

void MprisService::SetPosition(const QDBusObjectPath& track, qlonglong position_us) {
  // A request for another track than the one playing is stale.
  if (state_.path.isEmpty() || track != TrackId(state_.path)) return;
  // Unlike in Seek, a target out of range is ignored, not clamped.
  if (position_us < 0 || position_us > state_.length_us) return;
  engine_.SetPosition(static_cast<double>(position_us) / 1e6);
  emit Seeked(position_us);
}

void MprisService::SetVolume(double volume) {
  if (!std::isfinite(volume)) return;
  // Unmuted first, since Poll reports 0 for as long as the player is muted. The 0.0 to 1.0 scale
  // then becomes whole percent: 0.456 sets 46.
  if (controller_.muted()) controller_.OnCloseVolume();
  controller_.VolumeSlider(static_cast<int>(std::lround(std::clamp(volume, 0.0, 1.0) * 100)));
  Poll();
}

QVariantMap MprisService::Metadata() const {
  QVariantMap metadata;
  if (state_.path.isEmpty()) {
    metadata.insert(
        "mpris:trackid",
        QVariant::fromValue(QDBusObjectPath("/org/mpris/MediaPlayer2/TrackList/NoTrack")));
    return metadata;
  }
  metadata.insert("mpris:trackid", QVariant::fromValue(TrackId(state_.path)));
  metadata.insert("mpris:length", state_.length_us);
  metadata.insert("xesam:title", QFileInfo(state_.path).fileName());
  metadata.insert("xesam:url", QUrl::fromLocalFile(state_.path).toString(QUrl::FullyEncoded));
  return metadata;
}

void MprisService::Poll() {
  MprisState now;
  const int play_state = engine_.PlayState();
  if (!controller_.current_path().empty()) {
    if (play_state == kPlayStatePlaying) now.status = "Playing";
    if (play_state == kPlayStatePaused) now.status = "Paused";
  }
  // Path and length stay empty unless a file is playing or paused, so a stopped player looks to
  // the bus as if it had no file, even when the controller still holds a path.
  if (now.status != "Stopped") {
    now.path = QString::fromStdString(controller_.current_path());
    const double duration = engine_.Duration();
    // When the engine gives no usable duration, the controller's figure is taken instead, as
    // seconds turned into microseconds.
    now.length_us = std::isfinite(duration) && duration > 0
                        ? static_cast<qlonglong>(duration * 1e6)
                        : controller_.av_info().duration * 1000000;
  }
  now.volume = (controller_.muted() ? 0 : controller_.volume()) / 100.0;
  now.can_next = controller_.playlist().HasNext();
  now.can_previous = controller_.playlist().HasPrevious();
  if (now == state_) return;
  // The snapshot is stored before the signal is built, because Metadata reads it and would
  // otherwise describe the previous file.
  const MprisState before = std::exchange(state_, now);
  if (inhibitor_) inhibitor_->SetInhibited(now.status == "Playing");
  QVariantMap changed;
  if (now.status != before.status) changed.insert("PlaybackStatus", now.status);
  // The three abilities follow from path and length alone, so they travel with the metadata.
  if (now.path != before.path || now.length_us != before.length_us) {
    changed.insert("Metadata", Metadata());
    changed.insert("CanPlay", !now.path.isEmpty());
    changed.insert("CanPause", !now.path.isEmpty());
    changed.insert("CanSeek", now.length_us > 0);
  }
  if (now.volume != before.volume) changed.insert("Volume", now.volume);
  if (now.can_next != before.can_next) changed.insert("CanGoNext", now.can_next);
  if (now.can_previous != before.can_previous) changed.insert("CanGoPrevious", now.can_previous);
  TellChanged(kPlayerInterface, changed);
}

void MprisService::TellChanged(const QString& interface, const QVariantMap& changed) {
  if (!bus_ || changed.isEmpty()) return;
  // Qt does not send PropertiesChanged for adaptor properties, so it is built by hand. The empty
  // list at the end names no invalidated properties, as each change carries its new value.
  QDBusMessage signal = QDBusMessage::createSignal(kObjectPath, "org.freedesktop.DBus.Properties",
                                                   "PropertiesChanged");
  signal << interface << changed << QStringList();
  bus_->send(signal);
}

MprisRootAdaptor::MprisRootAdaptor(MprisService* service)
    : QDBusAbstractAdaptor(service), service_(service) {}

MprisPlayerAdaptor::MprisPlayerAdaptor(MprisService* service)
    : QDBusAbstractAdaptor(service), service_(service) {
  // The service's constructor connects Seeked by hand; automatic relaying on top would send it
  // twice.
  setAutoRelaySignals(false);
}
