// The terminal side of vantello-convert: standard error shared by the
// threads, the toolkit seam for a terminal, single keys from standard input,
// and the signals that stop a conversion.
#pragma once

#include <poll.h>
#include <signal.h>
#include <termios.h>

#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "log/log.h"
#include "toolkit/toolkit.h"

// Standard error, written by any thread in whole lines. On a terminal a
// status line stays below those lines and is rewritten in place.
class Console {
 public:
  explicit Console(bool terminal) : terminal_(terminal) {}
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  bool terminal() const { return terminal_; }
  // Writes `text` and a newline (above the status line).
  void Line(const std::string& text);
  // Shows `text` as the status line, cut to the terminal's width; nothing
  // when standard error is no terminal.
  void Status(const std::string& text);
  // Takes the status line away.
  void ClearStatus();

 private:
  void WriteStatus();

  std::mutex mutex_;  // guards status_ and the writes
  const bool terminal_;
  std::string status_;  // shown when not empty
};

// The sink of the engines' and the libraries' messages: each whole line goes
// above the status line through `console` (the parts of a line printed in
// several calls are gathered per thread first), program output to standard
// output. The engines' own status line is not shown: the progress shown is
// this program's. `console` must outlive the sink's use.
vlog::Sink ConsoleLogSink(Console& console);

// Alerts on a terminal: "Title: message" on standard error, answered at once
// with the first (default) button.
class TerminalAlerts : public Alerts {
 public:
  explicit TerminalAlerts(Console& console) : console_(console) {}
  int RunAlert(const AlertText& alert) override;

 private:
  Console& console_;
};

// No open panels on a terminal: the files come from the command line.
class NoOpenPanels : public OpenPanels {
 public:
  std::vector<std::string> RunOpenPanel(const OpenPanelRequest&) override { return {}; }
};

// A pipe that wakes the main thread's wait; Notify may be called on any
// thread and never blocks.
class Wakeup {
 public:
  Wakeup();  // throws std::system_error
  ~Wakeup();
  Wakeup(const Wakeup&) = delete;
  Wakeup& operator=(const Wakeup&) = delete;

  void Notify();
  void Drain();
  int fd() const { return fds_[0]; }

 private:
  int fds_[2] = {-1, -1};
};

// Standard input of a terminal in the foreground, read key by key without
// echo while this object lives (or until Restore); anything else is left as
// it is and gives no keys.
class KeyInput {
 public:
  KeyInput();
  ~KeyInput() { Restore(); }
  KeyInput(const KeyInput&) = delete;
  KeyInput& operator=(const KeyInput&) = delete;

  // Whether keys can be read now (false while the program is in the
  // background of its terminal).
  bool Readable() const;
  // The keys typed; call when standard input is ready.
  std::string Read();
  // Gives the terminal its settings back; no more keys afterwards.
  void Restore();

 private:
  bool active_ = false;
  termios saved_{};
};

// SIGINT, SIGTERM, SIGHUP and SIGQUIT as requests to stop, while this object
// lives: they are blocked in the constructing thread and in every thread
// started after it, and arrive only while that thread waits in Wait(). Build
// it on the main thread before the conversion starts its threads.
class StopSignals {
 public:
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // The stop signals received so far.
  int requests() const;
  // Waits until one of `fds` is ready, a stop signal comes or `timeout_ms`
  // have passed.
  void Wait(std::vector<pollfd>& fds, int timeout_ms);

 private:
  static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
  sigset_t previous_mask_{};
  sigset_t wait_mask_{};
  struct sigaction previous_actions_[std::size(kSignals)]{};
};
