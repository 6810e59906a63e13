// A desktop notification through the freedesktop notification service
// (org.freedesktop.Notifications on the session bus), as the desktop shows
// it in its own corner: the converter tells the end of a run this way while
// the user works in another window.
#pragma once

#include <QDBusConnection>
#include <QString>
#include <optional>

class DesktopNotifier {
 public:
  // Notifications go to the session bus, connected to at the first one. A
  // process without one (no DBUS_SESSION_BUS_ADDRESS, no bus socket in
  // XDG_RUNTIME_DIR) sends nothing: no bus is started for it.
  DesktopNotifier() = default;
  // Notifications go to `bus` (a bus of the tests' own).
  explicit DesktopNotifier(const QDBusConnection& bus) : bus_(bus) {}

  // Sends a notification from "Vantello" with the application's icon, and
  // does not wait for the service's answer (the interface thread goes on at
  // once; an error answer, no notification service say, is dropped). False
  // when there is no bus to send it on.
  bool Notify(const QString& summary, const QString& body);

 private:
  std::optional<QDBusConnection> bus_;  // the session bus when empty
};
