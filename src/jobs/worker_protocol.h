// The lines a worker process and the queue that started it exchange (see
// docs/worker-protocol.md). Every line is a word, a space and its value, and
// ends in '\n'; texts are escaped so that they stay on one line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "jobs/job_runner.h"

namespace worker_protocol {

// The commands the queue sends on the worker's standard input.
inline constexpr std::string_view kPause = "pause\n";
inline constexpr std::string_view kResume = "resume\n";
inline constexpr std::string_view kStop = "stop\n";

// A text on one line: '\\' becomes "\\\\", a line feed "\\n", a carriage
// return "\\r"; Unescape reverses it.
std::string Escape(std::string_view text);
std::string Unescape(std::string_view text);

// The worker's lines on its standard output.
std::string ProgressLine(double seconds, int64_t bytes);
std::string PausedLine(bool paused);
std::string LogLine(int level, std::string_view text);
std::string EndLine(const JobOutcome& outcome);

// Reads one line of a worker (without its '\n') into `event`; false when it
// is not a line of the protocol.
bool ParseWorkerLine(std::string_view line, JobEvent* event);

}  // namespace worker_protocol
