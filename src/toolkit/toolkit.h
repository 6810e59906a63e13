// The window-toolkit seam: the few services of the desktop toolkit that the
// converter's and the player's logic use, as small interfaces. The desktop
// application implements them with Qt, the command-line programs for a
// terminal, and the tests with fakes; the logic itself needs no toolkit.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// An alert panel: a title, a message, and the button texts, the first being
// the default one.
struct AlertText {
  std::string title;
  std::string message;
  std::vector<std::string> buttons;
};

class Alerts {
 public:
  virtual ~Alerts() = default;
  // Shows the alert modally and returns the index of the button pressed.
  // Blocks the calling thread until it is answered, also when called from a
  // thread other than the interface thread.
  virtual int RunAlert(const AlertText& alert) = 0;
};

struct OpenPanelRequest {
  bool files = true;      // files can be chosen
  bool folders = false;   // folders can be chosen
  bool multiple = false;  // several at once
  bool can_create_folders = false;
  std::string start_folder;  // the folder the panel opens in; empty: the user's home
};

class OpenPanels {
 public:
  virtual ~OpenPanels() = default;
  // The chosen paths in order; empty when the panel was cancelled.
  virtual std::vector<std::string> RunOpenPanel(const OpenPanelRequest& request) = 0;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // Whether a file or folder exists at `path`; `is_folder` tells which.
  virtual bool Exists(const std::string& path, bool* is_folder = nullptr) const = 0;
  // Creates the folder (and its parents); false on failure.
  virtual bool CreateFolder(const std::string& path) = 0;
};

class Workspace {
 public:
  virtual ~Workspace() = default;
  // Opens a file or folder in its default application (a folder in the file
  // browser), or a web address in the browser.
  virtual bool OpenPath(const std::string& path) = 0;
  virtual bool OpenUrl(const std::string& url) = 0;
};

class UserDefaults {
 public:
  virtual ~UserDefaults() = default;
  // A value written is read back unchanged by key; a key never written
  // reads as the fallback.
  virtual void SetString(const std::string& key, const std::string& value) = 0;
  virtual std::string GetString(const std::string& key, const std::string& fallback = {}) const = 0;
  virtual void SetBool(const std::string& key, bool value) = 0;
  virtual bool GetBool(const std::string& key, bool fallback = false) const = 0;
  virtual void SetInt(const std::string& key, int value) = 0;
  virtual int GetInt(const std::string& key, int fallback = 0) const = 0;
  virtual void SetDouble(const std::string& key, double value) = 0;
  virtual double GetDouble(const std::string& key, double fallback = 0) const = 0;
};

// Repeating timers that fire on the interface thread between events.
class Timers {
 public:
  virtual ~Timers() = default;
  // Calls `tick` every `seconds` until stopped; returns the timer's id.
  virtual int StartRepeating(double seconds, std::function<void()> tick) = 0;
  virtual void Stop(int id) = 0;
};

class InterfaceThread {
 public:
  virtual ~InterfaceThread() = default;
  // Runs `work` on the interface thread, in the order of the calls, without
  // waiting for it (at once when called there).
  virtual void Post(std::function<void()> work) = 0;
};

// The file system of this machine.
class LocalFileSystem : public FileSystem {
 public:
  bool Exists(const std::string& path, bool* is_folder = nullptr) const override;
  bool CreateFolder(const std::string& path) override;
};

// Runs posted work at once, on the calling thread: for programs whose
// "interface" is a terminal that any thread may write to.
class DirectInterfaceThread : public InterfaceThread {
 public:
  void Post(std::function<void()> work) override { work(); }
};

// Work posted from any thread, run by the thread that made this object when
// it asks for it: for programs and tests whose interface thread runs a loop
// of its own. Work posted on that thread itself runs at once.
class QueuedInterfaceThread : public InterfaceThread {
 public:
  // `wake` is called after each post from another thread (e.g. to wake a
  // poll); it must be thread-safe.
  explicit QueuedInterfaceThread(std::function<void()> wake = {});
  void Post(std::function<void()> work) override;
  // Runs the work posted so far, in order; returns how much ran.
  int RunPending();
  // Runs posted work as it comes until `done` holds (looked at after each
  // post and every few milliseconds), or `seconds` have passed; answers
  // whether it held.
  bool RunUntil(const std::function<bool()>& done, double seconds = 60);

 private:
  const std::thread::id owner_ = std::this_thread::get_id();
  const std::function<void()> wake_;
  std::mutex mutex_;  // guards queue_
  std::condition_variable posted_;
  std::deque<std::function<void()>> queue_;
};

// The user's videos folder: XDG_VIDEOS_DIR of the XDG user-dirs file, else
// "Videos" in HOME; empty without HOME.
std::string VideosFolder();
