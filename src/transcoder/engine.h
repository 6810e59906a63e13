// The transcoding engine: a command-line transcoder callable as a routine.
//
// FFMpeg_StartConvert runs one conversion described by a command-line style
// argument vector, on the calling thread, and returns when it is over. Each
// call is a run of its own: calls on different threads convert at the same
// time, and nothing of one run reaches the next. Progress and failures leave
// the engine through the callback:
//
// - Progress: at most twice a second and once at the end, with failed = 0,
//   the bytes written to output file 0, the output time reached in seconds
//   and the bit rate in kbit/s. Blocking inside the callback pauses the
//   conversion; nothing in the engine times out.
// - Failure: once, with failed = 1 and the error text, after the run's files
//   and contexts have been released. When the callback returns, the run is
//   over: FFMpeg_StartConvert returns without writing any trailer (the output
//   file stays unfinished).
// - Cancel: a callback may end the run from inside a progress report by
//   throwing EndConversion. FFMpeg_StartConvert catches it, releases
//   everything without writing trailers and without a further callback, and
//   returns. No exception leaves FFMpeg_StartConvert: one that comes from
//   inside the run (an allocation failure, say) ends it as a failure.
//
// Messages, the status line and what -h, -version, -formats and -L print go
// through the log sink (log/log.h), never to the standard streams. For the
// duration of the run the calling thread logs at the run's level: the
// process default, or what -v says (below 0 quiet, 0 and 1 the usual
// messages, 2 more detail, 3 and up everything); other threads keep theirs.
//
// Option errors and the options that print and stop (-h, -version, -formats,
// -L) end the run with a failure report, unless the engine runs as a
// command-line program (FFMpeg_SetCommandLineMode). The engine never ends
// the process: how a run ended is its exit status, which a command-line
// program exits with.
#pragma once

#include <cstdint>
#include <functional>

using ProgressCallback =
    std::function<void(const char* text, int64_t bytes, double seconds, double kbits_per_second,
                       int failed, const char* message)>;

// Thrown by a progress callback to cancel the run.
struct EndConversion {};

// Runs one conversion. argv[0] is the program name used in messages,
// argv[argc] is null. Returns the run's exit status: 0 for a conversion done
// (or, for a command-line program, an information option shown), 1 for a
// failure, 255 for a run stopped by a signal (command-line program) or
// cancelled by its callback.
int FFMpeg_StartConvert(int argc, const char* const* argv, ProgressCallback callback);

// When set, runs that begin afterwards behave as the command-line program's:
// an option error ends the run with status 1 after its message and no
// report, -h, -version, -formats and -L with status 0, SIGINT, SIGQUIT and
// SIGTERM stop the run (status 255), 'q' on the terminal ends the
// conversion, and an existing output file is only overwritten when the
// user answers 'y' on a terminal (or gave -y). Off by default, as inside
// the application. The mode is the process's: set it once, before any run.
void FFMpeg_SetCommandLineMode(bool command_line);
