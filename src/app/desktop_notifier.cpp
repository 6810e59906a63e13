#include "app/desktop_notifier.h"

#include <QDBusMessage>
#include <QFileInfo>
#include <QStringList>
#include <QVariantMap>

namespace {

// Whether the process has a session bus to talk to; asked before Qt
// connects, since libdbus would otherwise try to start a bus of its own.
bool HasSessionBus() {
  if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) return true;
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  return !runtime.isEmpty() && QFileInfo::exists(runtime + "/bus");
}

}  // namespace

bool DesktopNotifier::Notify(const QString& summary, const QString& body) {
  if (!bus_ && !HasSessionBus()) return false;
  QDBusConnection bus = bus_ ? *bus_ : QDBusConnection::sessionBus();
  if (!bus.isConnected()) return false;
  QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.Notifications",
                                                     "/org/freedesktop/Notifications",
                                                     "org.freedesktop.Notifications", "Notify");
  QVariantMap hints;
  hints.insert("desktop-entry", QString("vantello"));
  // app_name, replaces_id, app_icon, summary, body, actions, hints,
  // expire_timeout (-1: the service's own).
  call << QString("Vantello") << 0u << QString("vantello") << summary << body << QStringList()
       << hints << -1;
  return bus.send(call);
}
