#include "log/log.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace vlog {
namespace {

// The host's sink, behind its lock; calls copy the pointer and run outside
// the lock, so a sink that is replaced lives until its last call returns.
std::mutex g_sink_mutex;
std::shared_ptr<const Sink> g_sink;  // guarded by g_sink_mutex; null: the default

std::atomic<int> g_default_level{AV_LOG_INFO};

// The calling thread's level; kDefaultLevel: the process default.
thread_local int t_level = kDefaultLevel;
// Whether the libraries' messages of this thread are program output.
thread_local bool t_library_output = false;

void DefaultSink(Kind kind, std::string_view text) {
  std::FILE* out = kind == Kind::kOutput ? stdout : stderr;
  std::fwrite(text.data(), 1, text.size(), out);
  if (kind == Kind::kStatus) std::fflush(out);
}

void Deliver(int level, Kind kind, std::string_view text) {
  std::shared_ptr<const Sink> sink;
  {
    std::lock_guard lock(g_sink_mutex);
    sink = g_sink;
  }
  if (sink) {
    (*sink)(level, kind, text);
  } else {
    DefaultSink(kind, text);
  }
}

std::string Format(const char* format, va_list args) {
  va_list sizing;
  va_copy(sizing, args);
  const int length = std::vsnprintf(nullptr, 0, format, sizing);
  va_end(sizing);
  std::string text;
  if (length > 0) {
    text.resize(static_cast<std::size_t>(length));
    std::vsnprintf(text.data(), text.size() + 1, format, args);
  }
  return text;
}

// The libraries' av_log callback. It may run on any thread, the libraries'
// own among them; it throws nothing.
void LibraryCallback(void* avcl, int level, const char* format, va_list args) noexcept {
  // As the libraries' default callback: colour bits above the level.
  if (level >= 0) level &= 0xff;
  if (t_library_output) {
    // Program output (the help page's option lists): the text as it is,
    // without the "[name @ ptr] " prefix.
    try {
      Deliver(level, Kind::kOutput, Format(format, args));
    } catch (...) {
    }
    return;
  }
  if (level > ThreadLevel()) return;
  // Whether the next part starts a line, which then gets the "[name @ ptr] "
  // prefix: per thread, as each thread prints its own lines.
  thread_local int print_prefix = 1;
  try {
    char line[1024];
    va_list copy;
    va_copy(copy, args);
    int prefix = print_prefix;
    const int length = av_log_format_line2(avcl, level, format, copy, line, sizeof line, &prefix);
    va_end(copy);
    if (length < 0) return;
    if (static_cast<std::size_t>(length) < sizeof line) {
      print_prefix = prefix;
      Deliver(level, Kind::kMessage, std::string_view(line, length));
      return;
    }
    std::string longer(static_cast<std::size_t>(length) + 1, '\0');
    prefix = print_prefix;
    av_log_format_line2(avcl, level, format, args, longer.data(), length + 1, &prefix);
    print_prefix = prefix;
    longer.resize(static_cast<std::size_t>(length));
    Deliver(level, Kind::kMessage, longer);
  } catch (...) {
    // Out of memory, or a sink that threw: the message is lost, the library
    // goes on.
  }
}

}  // namespace

void SetSink(Sink sink) {
  std::shared_ptr<const Sink> next;
  if (sink) next = std::make_shared<const Sink>(std::move(sink));
  std::shared_ptr<const Sink> previous;
  {
    std::lock_guard lock(g_sink_mutex);
    previous = std::exchange(g_sink, std::move(next));
  }
  // `previous` is released here, outside the lock; calls still running hold
  // their own reference.
}

void SetDefaultLevel(int level) {
  g_default_level.store(level, std::memory_order_relaxed);
}

int DefaultLevel() {
  return g_default_level.load(std::memory_order_relaxed);
}

int ThreadLevel() {
  return t_level != kDefaultLevel ? t_level : DefaultLevel();
}

LevelScope::LevelScope(int level) : previous_(t_level) {
  t_level = level;
}

LevelScope::~LevelScope() {
  t_level = previous_;
}

void SetThreadLevel(int level) {
  t_level = level;
}

LibraryOutputScope::LibraryOutputScope() : previous_(t_library_output) {
  t_library_output = true;
}

LibraryOutputScope::~LibraryOutputScope() {
  t_library_output = previous_;
}

void InstallLibraryCallback() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_callback(LibraryCallback); });
}

void VPrint(int level, const char* format, va_list args) {
  if (!Enabled(level)) return;
  Deliver(level, Kind::kMessage, Format(format, args));
}

void Print(int level, const char* format, ...) {
  if (!Enabled(level)) return;
  va_list args;
  va_start(args, format);
  std::string text = Format(format, args);
  va_end(args);
  Deliver(level, Kind::kMessage, text);
}

void Write(int level, std::string_view text) {
  if (Enabled(level)) Deliver(level, Kind::kMessage, text);
}

void WriteStatus(int level, std::string_view text) {
  if (Enabled(level)) Deliver(level, Kind::kStatus, text);
}

void PrintStatus(int level, const char* format, ...) {
  if (!Enabled(level)) return;
  va_list args;
  va_start(args, format);
  std::string text = Format(format, args);
  va_end(args);
  Deliver(level, Kind::kStatus, text);
}

void PrintOutput(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = Format(format, args);
  va_end(args);
  Deliver(AV_LOG_INFO, Kind::kOutput, text);
}

void WriteOutput(std::string_view text) {
  Deliver(AV_LOG_INFO, Kind::kOutput, text);
}

}  // namespace vlog
