#include "converter_ui/cli/terminal.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>
#include <string_view>
#include <system_error>

namespace {

// Stop signals received; the handler only counts them.
volatile std::sig_atomic_t g_stop_requests = 0;

extern "C" void OnStopSignal(int) {
  g_stop_requests = g_stop_requests + 1;
}

// `text` cut to what fits on one row of the terminal on standard error,
// leaving the last column free so that the row never wraps.
std::string FitTerminalWidth(const std::string& text) {
  winsize size{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col < 2) return text;
  const std::size_t width = size.ws_col - 1u;
  if (text.size() <= width) return text;
  std::size_t cut = width;
  // Never in the middle of a UTF-8 character.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

}  // namespace

// --- Console ---

void Console::Line(const std::string& text) {
  std::lock_guard lock(mutex_);
  std::fflush(stdout);  // what came before on standard output shows first
  const bool status = terminal_ && !status_.empty();
  if (status) std::fputs("\r\x1b[K", stderr);
  std::fputs(text.c_str(), stderr);
  std::fputc('\n', stderr);
  if (status) WriteStatus();
  std::fflush(stderr);
}

void Console::Status(const std::string& text) {
  if (!terminal_) return;
  std::lock_guard lock(mutex_);
  status_ = text;
  WriteStatus();
  std::fflush(stderr);
}

void Console::ClearStatus() {
  std::lock_guard lock(mutex_);
  if (!terminal_ || status_.empty()) return;
  status_.clear();
  std::fputs("\r\x1b[K", stderr);
  std::fflush(stderr);
}

void Console::WriteStatus() {
  std::fputc('\r', stderr);
  std::fputs(FitTerminalWidth(status_).c_str(), stderr);
  std::fputs("\x1b[K", stderr);
}

vlog::Sink ConsoleLogSink(Console& console) {
  return [&console](int, vlog::Kind kind, std::string_view text) {
    if (kind == vlog::Kind::kStatus) return;
    if (kind == vlog::Kind::kOutput) {
      std::fwrite(text.data(), 1, text.size(), stdout);
      return;
    }
    thread_local std::string pending;  // a line begun without its end
    pending.append(text);
    std::size_t start = 0;
    for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
      console.Line(pending.substr(start, end - start));
    }
    pending.erase(0, start);
  };
}

// --- TerminalAlerts ---

int TerminalAlerts::RunAlert(const AlertText& alert) {
  std::string message = alert.message;
  while (!message.empty() && message.back() == '\n') message.pop_back();
  console_.Line(alert.title + ": " + message);
  return 0;
}

// --- Wakeup ---

Wakeup::Wakeup() {
  if (pipe2(fds_, O_NONBLOCK | O_CLOEXEC) != 0) {
    throw std::system_error(errno, std::generic_category(), "pipe");
  }
}

Wakeup::~Wakeup() {
  for (int fd : fds_) {
    if (fd >= 0) close(fd);
  }
}

void Wakeup::Notify() {
  const char byte = 1;
  // A full pipe already wakes the reader.
  [[maybe_unused]] const ssize_t written = write(fds_[1], &byte, 1);
}

void Wakeup::Drain() {
  char buffer[64];
  while (read(fds_[0], buffer, sizeof buffer) > 0) {
  }
}

// --- KeyInput ---

namespace {

bool InForeground() {
  return tcgetpgrp(STDIN_FILENO) == getpgrp();
}

}  // namespace

KeyInput::KeyInput() {
  if (!isatty(STDIN_FILENO) || !InForeground()) return;
  if (tcgetattr(STDIN_FILENO, &saved_) != 0) return;
  termios keys = saved_;
  keys.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  keys.c_cc[VMIN] = 1;
  keys.c_cc[VTIME] = 0;
  active_ = tcsetattr(STDIN_FILENO, TCSANOW, &keys) == 0;
}

bool KeyInput::Readable() const {
  return active_ && InForeground();
}

std::string KeyInput::Read() {
  if (!Readable()) return {};
  char buffer[32];
  const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
  if (n == 0) Restore();  // the terminal has gone
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

void KeyInput::Restore() {
  if (!active_) return;
  active_ = false;
  // A program sent to the background may still set its terminal back: with
  // SIGTTOU blocked the call is not stopped.
  sigset_t ttou, previous;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  pthread_sigmask(SIG_BLOCK, &ttou, &previous);
  tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

// --- StopSignals ---

StopSignals::StopSignals() {
  sigset_t blocked;
  sigemptyset(&blocked);
  for (int s : kSignals) sigaddset(&blocked, s);
  pthread_sigmask(SIG_BLOCK, &blocked, &previous_mask_);
  wait_mask_ = previous_mask_;
  for (int s : kSignals) sigdelset(&wait_mask_, s);

  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  action.sa_mask = blocked;
  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    sigaction(kSignals[i], &action, &previous_actions_[i]);
  }
}

StopSignals::~StopSignals() {
  // Signals still pending reach the counting handler before the previous
  // handlers come back.
  pthread_sigmask(SIG_SETMASK, &previous_mask_, nullptr);
  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    sigaction(kSignals[i], &previous_actions_[i], nullptr);
  }
}

int StopSignals::requests() const {
  return g_stop_requests;
}

void StopSignals::Wait(std::vector<pollfd>& fds, int timeout_ms) {
  const timespec timeout{timeout_ms / 1000, (timeout_ms % 1000) * 1000000L};
  // A signal ends the wait with EINTR; the caller looks at requests().
  ppoll(fds.data(), fds.size(), &timeout, &wait_mask_);
}
