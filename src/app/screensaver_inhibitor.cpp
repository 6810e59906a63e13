/*
 * Keeps one screensaver inhibition in step with the last wish, held in wanted_. Inhibit is asked
 * for asynchronously, and its reply is checked against wanted_, because the wish may have changed
 * meanwhile. Without a connected bus, bus_ stays empty and only wanted_ changes.
 */
#include "app/screensaver_inhibitor.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFileInfo>

namespace {

constexpr const char* kService = "org.freedesktop.ScreenSaver";
constexpr const char* kPath = "/org/freedesktop/ScreenSaver";
constexpr const char* kInterface = "org.freedesktop.ScreenSaver";

// Looks only for signs of a bus, an address or a socket file, so the constructor still checks that
// the connection was made.
bool HasSessionBus() {
  if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) return true;
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  return !runtime.isEmpty() && QFileInfo::exists(runtime + "/bus");
}

}  // namespace

ScreenSaverInhibitor::ScreenSaverInhibitor(QObject* parent) : QObject(parent) {
  if (HasSessionBus()) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) bus_ = bus;
  }
}

ScreenSaverInhibitor::ScreenSaverInhibitor(const QDBusConnection& bus, QObject* parent)
    : QObject(parent) {
  if (bus.isConnected()) bus_ = bus;
}

ScreenSaverInhibitor::~ScreenSaverInhibitor() {
  wanted_ = false;
  // At quit the call must leave before the connection goes: waited for, a
  // moment at most.
  if (!bus_ || !cookie_) return;
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, "UnInhibit");
  call << *cookie_;
  cookie_.reset();
  bus_->call(call, QDBus::Block, 500);
}

void ScreenSaverInhibitor::SetInhibited(bool inhibit) {
  wanted_ = inhibit;
  if (!bus_) return;
  if (!inhibit) {
    Release();
    return;
  }
  // Calling with true, false, true before the answer sends a single Inhibit: the false finds no
  // cookie to release, the second true stops here, and the reply then keeps its cookie.
  if (cookie_ || asking_) return;
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, "Inhibit");
  call << QString("Vantello") << QString("Playing a video");
  asking_ = true;
  auto* watcher = new QDBusPendingCallWatcher(bus_->asyncCall(call), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* done) {
    done->deleteLater();
    // Cleared before the error check, so that after a failed call a later SetInhibited(true) can
    // ask again.
    asking_ = false;
    const QDBusPendingReply<uint> reply = *done;
    // No screensaver service: there is nothing to keep away.
    if (reply.isError()) return;
    cookie_ = reply.value();
    // Paused or stopped while the answer came.
    if (!wanted_) Release();
  });
}

void ScreenSaverInhibitor::Release() {
  if (!bus_ || !cookie_) return;
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, "UnInhibit");
  call << *cookie_;
  // Forgotten without waiting for a reply, so a cookie is released only once and the next
  // SetInhibited(true) asks for a new one.
  cookie_.reset();
  bus_->send(call);
}
