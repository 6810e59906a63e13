#include "log/terminal_sink.h"

namespace vlog {

Sink TerminalSink::Make(std::FILE* messages, std::FILE* status, std::FILE* output) {
  auto terminal = std::make_shared<TerminalSink>(messages, status, output);
  return [terminal](int level, Kind kind, std::string_view text) {
    terminal->Write(level, kind, text);
  };
}

void TerminalSink::Put(std::FILE* out, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), out);
  std::fflush(out);
}

void TerminalSink::ClearStatus() {
  // The status line ends with '\r': the cursor is at its start. Blanks over
  // it and back to the start, so that the message begins on a clean line.
  std::string blank = "\r";
  blank.append(status_.size() - 1, ' ');
  blank += '\r';
  Put(status_out_, blank);
}

void TerminalSink::Write(int, Kind kind, std::string_view text) {
  if (text.empty()) return;
  std::lock_guard lock(mutex_);
  switch (kind) {
    case Kind::kStatus:
      if (mid_line_) {
        Put(messages_, "\n");
        mid_line_ = false;
      }
      Put(status_out_, text);
      if (text.back() == '\r') {
        status_ = text;
      } else {
        status_.clear();  // ended, and left on screen
      }
      return;
    case Kind::kOutput:
    case Kind::kMessage: {
      // A message continued over several calls clears the line once, before
      // its first part, and gets the status line back after its last.
      if (!status_.empty() && !mid_line_) ClearStatus();
      Put(kind == Kind::kOutput ? output_ : messages_, text);
      mid_line_ = text.back() != '\n';
      if (!status_.empty() && !mid_line_) Put(status_out_, status_);
      return;
    }
  }
}

}  // namespace vlog
