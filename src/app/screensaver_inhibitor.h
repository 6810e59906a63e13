// Keeps the screensaver and the desktop's sleep away while a film plays,
// through the freedesktop screensaver service (org.freedesktop.ScreenSaver
// on the session bus: Inhibit gives a cookie, UnInhibit with it lets go).
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <optional>

class ScreenSaverInhibitor : public QObject {
  Q_OBJECT
 public:
  // On the session bus; a process without one (see DesktopNotifier) asks
  // nothing and nothing fails.
  explicit ScreenSaverInhibitor(QObject* parent = nullptr);
  // On `bus` (a bus of the tests' own).
  ScreenSaverInhibitor(const QDBusConnection& bus, QObject* parent);
  // Lets go of an inhibition still held.
  ~ScreenSaverInhibitor() override;

  // Asks for the inhibition when `inhibit` and none is held or asked for,
  // lets go of it when not. The answer with the cookie comes later; a
  // release asked for meanwhile is carried out when it comes.
  void SetInhibited(bool inhibit);
  bool inhibited() const { return wanted_; }

 private:
  void Release();

  std::optional<QDBusConnection> bus_;  // none: no session bus
  bool wanted_ = false;                 // the last SetInhibited
  bool asking_ = false;                 // an Inhibit call waits for its answer
  std::optional<uint> cookie_;          // the inhibition held
};
