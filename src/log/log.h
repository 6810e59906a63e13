// The one log sink of the transcoder and the player.
//
// Every message of the engines, and every message of the media libraries
// (their av_log callback goes here too), reaches one function that the host
// sets: the command-line programs print to standard error, the desktop
// application keeps a log per job. Nothing in the engines writes to the
// standard streams itself.
//
// Levels are the media libraries' AV_LOG_* values (AV_LOG_ERROR,
// AV_LOG_WARNING, AV_LOG_INFO, ...). Each thread has its own level: a message
// above the calling thread's level is dropped before it reaches the sink. The
// transcoder sets it for the duration of a conversion from the run's -v, the
// player for its threads from the settings the file was opened with; threads
// that set nothing (those the libraries start themselves among them) use the
// process default. No part of the program changes the libraries' process-wide
// log level.
//
// Ownership and threads:
// - The sink is the host's: SetSink may be called from any thread at any
//   time. The library keeps the function it was given alive until the last
//   call in progress into it has returned; a call that has started when
//   SetSink replaces it may still finish with the old one.
// - The sink is called from any thread, several at once: it must be
//   thread-safe itself, and must not log (no call back into this library).
// - A thread's level belongs to that thread (thread-local); LevelScope sets
//   it for a scope and puts the earlier one back.
// - The process default is an atomic: any thread may read or change it.
#pragma once

extern "C" {
#include <libavutil/log.h>
}

#include <climits>
#include <cstdarg>
#include <functional>
#include <string_view>

namespace vlog {

// What a text is, beside its level.
enum class Kind {
  kMessage,  // a diagnostic: an error, a warning, a note
  kStatus,   // the command-line status line: a text that ends with '\r' is
             // the line now shown (rewritten in place); one that ends with
             // '\n' ends the status line and leaves it on screen
  kOutput,   // what a command-line program prints on standard output (help,
             // -version, -formats, listings); never dropped by the level
};

// The host's sink: the message's level, its kind and its text (a whole
// line with its '\n', a part of a line, or several lines, as the engine
// printed it).
using Sink = std::function<void(int level, Kind kind, std::string_view text)>;

// Sets the sink; an empty function brings back the default, which writes
// messages and status lines to standard error and output to standard output.
void SetSink(Sink sink);

// The level of "use the process default" for LevelScope.
inline constexpr int kDefaultLevel = INT_MIN;

// The process default (AV_LOG_INFO at start-up): the level of threads that
// set none.
void SetDefaultLevel(int level);
int DefaultLevel();

// The calling thread's level.
int ThreadLevel();
// Whether a message of `level` from the calling thread would reach the sink.
inline bool Enabled(int level) {
  return level <= ThreadLevel();
}

// Sets the calling thread's level while it lives (kDefaultLevel: the process
// default) and puts the earlier level back when it goes.
class LevelScope {
 public:
  explicit LevelScope(int level);
  ~LevelScope();
  LevelScope(const LevelScope&) = delete;
  LevelScope& operator=(const LevelScope&) = delete;

 private:
  int previous_;
};

// Changes the calling thread's level inside the innermost LevelScope (which
// puts the level from before the scope back). Outside a scope the change
// stays with the thread.
void SetThreadLevel(int level);

// The media libraries' messages printed by the calling thread go out as
// program output (Kind::kOutput) while this lives: the help page prints the
// libraries' option lists that way.
class LibraryOutputScope {
 public:
  LibraryOutputScope();
  ~LibraryOutputScope();
  LibraryOutputScope(const LibraryOutputScope&) = delete;
  LibraryOutputScope& operator=(const LibraryOutputScope&) = delete;

 private:
  bool previous_;
};

// Installs the libraries' av_log callback, which formats each message with
// the libraries' own prefix ("[h264 @ 0x...] ") and hands it to the sink at
// the calling thread's level. Done once per process; later calls do
// nothing. The engines call it before they start work.
void InstallLibraryCallback();

// A message: printf-style, and plain text.
void Print(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void VPrint(int level, const char* format, va_list args) __attribute__((format(printf, 2, 0)));
void Write(int level, std::string_view text);

// The status line (Kind::kStatus), plain and printf-style.
void WriteStatus(int level, std::string_view text);
void PrintStatus(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Program output (Kind::kOutput), printf-style and plain.
void PrintOutput(const char* format, ...) __attribute__((format(printf, 1, 2)));
void WriteOutput(std::string_view text);

}  // namespace vlog
