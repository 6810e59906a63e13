// A stand-in for the desktop's screensaver service on the session bus
// (org.freedesktop.ScreenSaver): answers Inhibit with a new cookie and
// writes one line per call ("Inhibit 1", "UnInhibit 1") to standard output.
// `--own NAME` also takes NAME on the bus, so that a program that wants it
// goes without (the playback benchmark runs the player without its MPRIS
// service that way).
#include <QCoreApplication>
#include <QDBusConnection>
#include <QObject>
#include <cstdio>

class ScreenSaver : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
 public slots:
  uint Inhibit(const QString&, const QString&) {
    std::printf("Inhibit %u\n", ++cookie_);
    std::fflush(stdout);
    return cookie_;
  }
  void UnInhibit(uint cookie) {
    std::printf("UnInhibit %u\n", cookie);
    std::fflush(stdout);
  }

 private:
  uint cookie_ = 0;
};

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ScreenSaver saver;
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.registerObject("/org/freedesktop/ScreenSaver", &saver,
                          QDBusConnection::ExportAllSlots) ||
      !bus.registerService("org.freedesktop.ScreenSaver"))
    return 1;
  for (int i = 1; i + 1 < argc; ++i) {
    if (QString(argv[i]) == "--own" && !bus.registerService(argv[i + 1])) return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  return app.exec();
}

#include "fake_screensaver.moc"
