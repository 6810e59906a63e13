// The sink of the command-line programs: messages on standard error as they
// always were, and a status line that stays readable. A message that comes
// while the status line is shown takes the line away, is printed, and the
// status line is drawn again below it.
#pragma once

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "log/log.h"

namespace vlog {

class TerminalSink {
 public:
  // Messages go to `messages`, the status line to `status` and program
  // output to `output`.
  explicit TerminalSink(std::FILE* messages = stderr, std::FILE* status = stderr,
                        std::FILE* output = stdout)
      : messages_(messages), status_out_(status), output_(output) {}
  TerminalSink(const TerminalSink&) = delete;
  TerminalSink& operator=(const TerminalSink&) = delete;

  // Any thread.
  void Write(int level, Kind kind, std::string_view text);

  // A sink that owns a TerminalSink on these streams (the sink and every
  // copy of it share the one object, and its status line).
  static Sink Make(std::FILE* messages, std::FILE* status, std::FILE* output);

 private:
  void Put(std::FILE* out, std::string_view text);
  void ClearStatus();

  std::FILE* const messages_;
  std::FILE* const status_out_;
  std::FILE* const output_;
  std::mutex mutex_;       // guards the fields below and the writes
  std::string status_;     // the status line on screen, with its '\r'; empty: none
  bool mid_line_ = false;  // a message without its line end was written last
};

}  // namespace vlog
