// A job's own log file: the command line, the engine's messages and the
// result, kept under the user's state folder and bounded in size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

// The folder the jobs' logs are kept in: $XDG_STATE_HOME/vantello/logs,
// else $HOME/.local/state/vantello/logs. Empty when neither is set (an
// XDG_STATE_HOME that is not an absolute path counts as not set). The
// folder may not exist yet.
std::string JobLogFolder();

// Makes a new, empty log file for a job whose source is named
// `source_name` (a file name or a path; any bytes) in `folder`, making the
// folder and its missing parents first (0700), and returns its path. The
// file is created exclusively (0600) and named after the time and the
// source ("20261218-011306-clip.mp4.log", a number added when the name is
// taken); the source's name is made safe (control characters and bytes
// that are not UTF-8 become '_', leading dots go, long names are cut).
// Empty when no file can be made (no folder, not writable).
std::string NewJobLogPath(const std::string& source_name,
                          const std::string& folder = JobLogFolder());

// Deletes the log at `path`, but only a regular file named *.log directly
// inside `folder` (the path may come from a saved queue file that names
// anything else: such a path is refused). True when it was removed.
bool RemoveJobLog(const std::string& path, const std::string& folder = JobLogFolder());

// Writes one job's log, bounded in size. Used from one thread at a time.
// Once what was written passes the bound, the beginning (the first half)
// and the latest lines are kept, with one line between them telling how
// many lines and bytes were left out: the file never grows past the bound
// and always ends with the last line written (the result). Every line is
// on disk when the call that wrote it returns (no buffering), so a job
// that dies leaves a readable log. Write errors (a full disk) are ignored:
// nothing throws, and the job goes on.
class JobLog {
 public:
  static constexpr std::size_t kDefaultLimit = std::size_t{1} << 20;  // 1 MiB
  // `limit`: the most bytes the file holds (at least 1024).
  explicit JobLog(std::size_t limit = kDefaultLimit);
  ~JobLog();  // closes
  JobLog(const JobLog&) = delete;
  JobLog& operator=(const JobLog&) = delete;

  // Opens `path` for a new log, emptying what it held (made 0600 when
  // missing; a symbolic link is not followed). False when it cannot be
  // opened: the log is then off and the calls below do nothing.
  bool Open(const std::string& path);
  bool is_open() const { return fd_ >= 0; }
  // Appends `line` and a line end (a line end inside it starts another
  // line).
  void AppendLine(std::string_view line);
  // Appends text as the engine gives it: parts of lines are kept until
  // their line end (or Close).
  void Append(std::string_view text);
  // Writes a part of a line still held, and closes the file.
  void Close();

 private:
  void WriteLine(std::string line);  // `line` ends with '\n'
  void WriteTail();
  bool WriteAt(std::string_view bytes, std::int64_t offset);

  std::size_t limit_, head_limit_, tail_keep_, line_max_;
  int fd_ = -1;
  std::int64_t end_ = 0;          // what the file holds, in bytes
  std::int64_t head_end_ = 0;     // the end of the beginning that is kept
  bool in_tail_ = false;          // the beginning is full: lines go to the tail
  std::deque<std::string> tail_;  // the latest lines, as on disk after the head
  std::size_t tail_bytes_ = 0;
  std::uint64_t left_out_lines_ = 0, left_out_bytes_ = 0;
  std::string partial_;  // a part of a line waiting for its end
};
