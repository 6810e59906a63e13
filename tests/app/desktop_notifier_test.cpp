// The desktop notification at the end of a run, sent to a stand-in for the
// notification service on a bus of the test's own (dbus-daemon --session).
#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>
#include <QSettings>
#include <QTest>
#include <QWidget>
#include <memory>

#include "app/converter_window.h"
#include "app/desktop_notifier.h"
#include "profiles/resource_path.h"
#include "support/temp_dir.h"

// What the notification service was asked, one entry a call.
class FakeNotifications : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
 public:
  struct Call {
    QString app_name;
    uint replaces_id;
    QString app_icon, summary, body;
    QStringList actions;
    QVariantMap hints;
    int expire_timeout;
  };
  QList<Call> calls;

 public slots:
  uint Notify(const QString& app_name, uint replaces_id, const QString& app_icon,
              const QString& summary, const QString& body, const QStringList& actions,
              const QVariantMap& hints, int expire_timeout) {
    calls.append({app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout});
    return static_cast<uint>(calls.size());
  }
};

class DesktopNotifierTest : public QObject {
  Q_OBJECT

 private:
  QProcess daemon_;
  QString address_;
  FakeNotifications fake_;
  std::unique_ptr<TempDir> settings_dir_;

 private slots:
  void initTestCase() {
    settings_dir_ = std::make_unique<TempDir>();
    for (auto format : {QSettings::NativeFormat, QSettings::IniFormat})
      QSettings::setPath(format, QSettings::UserScope,
                         QString::fromStdString(settings_dir_->path().string()));
    daemon_.start("dbus-daemon", {"--session", "--nofork", "--print-address"});
    QVERIFY2(daemon_.waitForStarted(), "dbus-daemon is missing (scripts/setup installs it)");
    QTRY_VERIFY_WITH_TIMEOUT(daemon_.canReadLine(), 20000);
    address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
    // The application's own session bus is this one from now on.
    qputenv("DBUS_SESSION_BUS_ADDRESS", address_.toUtf8());
    QDBusConnection service = QDBusConnection::connectToBus(address_, "notifications");
    QVERIFY(service.isConnected());
    QVERIFY(service.registerObject("/org/freedesktop/Notifications", &fake_,
                                   QDBusConnection::ExportAllSlots));
    QVERIFY(service.registerService("org.freedesktop.Notifications"));
  }
  void cleanupTestCase() {
    QDBusConnection::disconnectFromBus("notifications");
    daemon_.terminate();
    daemon_.waitForFinished();
  }
  void init() { fake_.calls.clear(); }

  void theCallCarriesTheApplicationAndTheText() {
    DesktopNotifier notifier(QDBusConnection::connectToBus(address_, "sender"));
    QVERIFY(notifier.Notify("Conversion finished", "2 converted, 1 failed."));
    QTRY_COMPARE_WITH_TIMEOUT(fake_.calls.size(), 1, 20000);
    const FakeNotifications::Call& call = fake_.calls[0];
    QCOMPARE(call.app_name, QString("Vantello"));
    QCOMPARE(call.replaces_id, 0u);
    QCOMPARE(call.app_icon, QString("vantello"));
    QCOMPARE(call.summary, QString("Conversion finished"));
    QCOMPARE(call.body, QString("2 converted, 1 failed."));
    QVERIFY(call.actions.isEmpty());
    QCOMPARE(call.hints.value("desktop-entry").toString(), QString("vantello"));
    QCOMPARE(call.expire_timeout, -1);
    QDBusConnection::disconnectFromBus("sender");
  }

  void withoutABusNothingIsSent() {
    DesktopNotifier unconnected(QDBusConnection("no such connection"));
    QVERIFY(!unconnected.Notify("Conversion finished", "x"));
    // A process without a session bus: no bus is started for it.
    const QByteArray address = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    qputenv("XDG_RUNTIME_DIR", "/nonexistent");
    const bool sent = DesktopNotifier().Notify("Conversion finished", "x");
    qputenv("DBUS_SESSION_BUS_ADDRESS", address);
    qputenv("XDG_RUNTIME_DIR", runtime);
    QVERIFY(!sent);
  }

  // The window tells the end of a run on the desktop only when the user is
  // in another window; calls from one connection arrive in order, so the
  // one call seen is the only one sent.
  void theWindowNotifiesOnlyWhenItIsNotActive() {
    TempDir dir;
    QtServices services;
    ConverterWindow w(services, ProfileFolder(), dir.path().string());
    w.show();
    w.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    RunSummary first;
    first.converted = 3;
    w.runFinished(first);

    QWidget other;
    other.show();
    other.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&other));
    QVERIFY(!w.isActiveWindow());
    RunSummary second;
    second.converted = 1;
    second.failed = 1;
    second.stopped = 1;
    w.runFinished(second);
    QTRY_COMPARE_WITH_TIMEOUT(fake_.calls.size(), 1, 20000);
    QCOMPARE(fake_.calls[0].summary, QString("Conversion finished"));
    QCOMPARE(fake_.calls[0].body, QString::fromStdString(RunSummaryText(second)));
    QCOMPARE(fake_.calls[0].body, QString("1 converted, 1 failed, 1 stopped."));
  }
};

QTEST_MAIN(DesktopNotifierTest)
#include "desktop_notifier_test.moc"
