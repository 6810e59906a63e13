/*
 * Turns a job's progress, pauses, log messages and result into single lines of text, and such a
 * line back into a JobEvent. A line starts with a word for its kind; free text comes last and is
 * escaped, so a line break inside it cannot end the line early. The builders append the newline,
 * but ParseWorkerLine needs the line without it: "paused 1" parses, "paused 1\n" does not.
 */
#include "jobs/worker_protocol.h"

#include <charconv>
#include <cstdlib>

namespace worker_protocol {

namespace {

// to_chars writes the shortest digits that read back as the same double, with a point whatever the
// locale.
std::string Number(double value) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

template <typename T>
bool ReadNumber(std::string_view text, T* value) {
  const auto result = std::from_chars(text.data(), text.data() + text.size(), *value);
  // The number must fill the whole text: "12x" and an empty text are refused.
  return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

}  // namespace

std::string Escape(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text) {
    if (c == '\\') {
      escaped += "\\\\";
    } else if (c == '\n') {
      escaped += "\\n";
    } else if (c == '\r') {
      escaped += "\\r";
    } else {
      escaped += c;
    }
  }
  return escaped;
}

std::string Unescape(std::string_view text) {
  std::string plain;
  plain.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A backslash at the very end has no partner and is kept.
    if (text[i] != '\\' || i + 1 == text.size()) {
      plain += text[i];
      continue;
    }
    const char next = text[++i];
    // Pairs are taken left to right, so an escaped backslash before an 'n' gives those two
    // characters, not a newline.
    plain += next == 'n' ? '\n' : next == 'r' ? '\r' : next;
  }
  return plain;
}

std::string ProgressLine(double seconds, int64_t bytes) {
  return "progress " + Number(seconds) + " " + std::to_string(bytes) + "\n";
}

std::string PausedLine(bool paused) {
  return paused ? "paused 1\n" : "paused 0\n";
}

std::string LogLine(int level, std::string_view text) {
  return "log " + std::to_string(level) + " " + Escape(text) + "\n";
}

std::string EndLine(const JobOutcome& outcome) {
  switch (outcome.result) {
    case JobResult::kCompleted:
      return "completed " + Escape(outcome.output) + "\n";
    case JobResult::kCancelled:
      return "cancelled\n";
    case JobResult::kFailed:
      break;
  }
  return "failed " + Escape(outcome.reason) + "\n";
}

// The event is overwritten even when the result is false, so it counts only after true.
bool ParseWorkerLine(std::string_view line, JobEvent* event) {
  const std::size_t space = line.find(' ');
  const std::string_view word = line.substr(0, space);
  const std::string_view value =
      space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
  *event = JobEvent{};
  if (word == "progress") {
    const std::size_t gap = value.find(' ');
    if (gap == std::string_view::npos) return false;
    event->kind = JobEvent::Kind::kProgress;
    return ReadNumber(value.substr(0, gap), &event->seconds) &&
           ReadNumber(value.substr(gap + 1), &event->bytes);
  }
  if (word == "paused") {
    event->kind = JobEvent::Kind::kPaused;
    event->paused = value == "1";
    return value == "0" || value == "1";
  }
  if (word == "log") {
    const std::size_t gap = value.find(' ');
    event->kind = JobEvent::Kind::kLog;
    event->text =
        Unescape(gap == std::string_view::npos ? std::string_view() : value.substr(gap + 1));
    // Without a gap the whole value is the level: "log 16" gives 16 and an empty text.
    return ReadNumber(value.substr(0, gap), &event->level);
  }
  event->kind = JobEvent::Kind::kEnded;
  if (word == "completed") {
    event->outcome = JobOutcome{JobResult::kCompleted, {}, Unescape(value)};
    return true;
  }
  if (word == "failed") {
    event->outcome = JobOutcome{JobResult::kFailed, Unescape(value), {}};
    return true;
  }
  if (word == "cancelled") {
    event->outcome = JobOutcome{JobResult::kCancelled, {}, {}};
    return true;
  }
  return false;
}

}  // namespace worker_protocol
