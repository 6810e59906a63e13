// The window-toolkit seam on Qt 6: alerts (QMessageBox), open panels
// (QFileDialog), user defaults (QSettings), the workspace (QDesktopServices),
// posting work to the interface thread, timers, and images by name.
#pragma once

#include <QIcon>
#include <QObject>
#include <QString>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "toolkit/toolkit.h"

class QMessageBox;
class QSettings;
class QTimer;
class QUrl;
class QWidget;

// File names are bytes: a name that is not UTF-8 (an old archive, a camera's
// card) stays percent-encoded in a file URL, and these keep its bytes where
// QUrl::toLocalFile and QString would replace them.
// The local path of a file URL; empty when the URL is not a local file.
std::string LocalPathOfUrl(const QUrl& url);
// The file URL of a local path.
QUrl UrlOfLocalPath(const std::string& path);

// The index RunAlert answers for Escape: the button titled "Cancel", else
// the last button.
int EscapeAnswer(const AlertText& alert);

// Alerts as QMessageBox. On the interface thread the box runs at once; from
// any other thread it is shown on the interface thread through a blocking
// queued call, and the calling thread waits for the answer.
class QtAlerts : public Alerts {
 public:
  // `parent`: the window the alerts belong to (may be null, or set later).
  explicit QtAlerts(QWidget* parent = nullptr) : parent_(parent) {}
  void SetParent(QWidget* parent) { parent_ = parent; }
  int RunAlert(const AlertText& alert) override;

  // From now on every alert answers Escape at once without showing, also
  // one that a worker asked for and that is still on its way: used when the
  // application quits while a worker may be waiting in an alert.
  // Called on the interface thread; closes a box on screen as Escape would.
  void Abort();
  bool aborted() const { return aborted_; }
  // Whether a box is on screen (its event loop runs below the caller's).
  bool Showing() const { return showing_ != nullptr; }

 private:
  int Show(const AlertText& alert);

  QWidget* parent_;                 // interface thread
  QMessageBox* showing_ = nullptr;  // interface thread: the box on screen
  std::atomic<bool> aborted_{false};
};

class QtOpenPanels : public OpenPanels {
 public:
  explicit QtOpenPanels(QWidget* parent = nullptr) : parent_(parent) {}
  void SetParent(QWidget* parent) { parent_ = parent; }
  std::vector<std::string> RunOpenPanel(const OpenPanelRequest& request) override;

 private:
  QWidget* parent_;
};

// Paths opened as local-file URLs, never parsed as addresses.
class QtWorkspace : public Workspace {
 public:
  bool OpenPath(const std::string& path) override;
  bool OpenUrl(const std::string& url) override;
};

// QSettings of the organisation "Vantello", application "Vantello" (or the
// given file), with typed values.
class QtUserDefaults : public UserDefaults {
 public:
  QtUserDefaults();
  explicit QtUserDefaults(const QString& ini_file);
  ~QtUserDefaults() override;
  void SetString(const std::string& key, const std::string& value) override;
  std::string GetString(const std::string& key, const std::string& fallback = {}) const override;
  void SetBool(const std::string& key, bool value) override;
  bool GetBool(const std::string& key, bool fallback = false) const override;
  void SetInt(const std::string& key, int value) override;
  int GetInt(const std::string& key, int fallback = 0) const override;
  void SetDouble(const std::string& key, double value) override;
  double GetDouble(const std::string& key, double fallback = 0) const override;

 private:
  std::unique_ptr<QSettings> settings_;
};

// Work posted from any thread runs on the thread of a context object (the
// window whose members the work touches) in the order posted, at once when
// posted there. Work that has not run when the context is destroyed, or when
// Close is called, is dropped, and so is everything posted after: a worker's
// last calls never reach a window that is gone. Without a context the work
// runs on the application's thread and is dropped once this poster is gone.
class QtInterfaceThread : public InterfaceThread {
 public:
  explicit QtInterfaceThread(QObject* context = nullptr);
  ~QtInterfaceThread() override;  // closes
  QtInterfaceThread(const QtInterfaceThread&) = delete;
  QtInterfaceThread& operator=(const QtInterfaceThread&) = delete;

  void Post(std::function<void()> work) override;
  // Drops what is queued and all later posts. Called on the context's thread,
  // e.g. first in the destructor of an owner that still runs the event loop
  // while it goes away.
  void Close();

 private:
  // Shared with the queued calls and the context's `destroyed` connection.
  struct Gate {
    std::mutex mutex;            // held while posting and while closing
    QObject* context = nullptr;  // behind mutex; null: the application's
    bool closed = false;         // behind mutex
  };
  // The object posted to (the application's, looked up when posting), or
  // null once closed. Called with the gate's lock held.
  static QObject* Target(const Gate& gate);
  std::shared_ptr<Gate> gate_;
  QMetaObject::Connection destroyed_;  // context's thread
};

class QtTimers : public Timers {
 public:
  ~QtTimers() override;
  int StartRepeating(double seconds, std::function<void()> tick) override;
  void Stop(int id) override;

 private:
  std::map<int, QTimer*> timers_;  // interface thread
  int next_id_ = 1;
};

// The image of a resource name ("video", "audio", ...): the freedesktop
// theme icon it stands for, else the project's own SVG under
// share/vantello/images, else an empty icon.
QIcon ImageNamed(const std::string& name);
// The folder the SVG fallbacks are read from (set by the application).
void SetImageFolder(const QString& folder);
