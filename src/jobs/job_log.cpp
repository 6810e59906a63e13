#include "jobs/job_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

// Room kept for the line that tells what was left out.
constexpr std::size_t kNoteRoom = 96;
constexpr std::size_t kSafeNameMax = 100;
constexpr int kNameTries = 1000;

// The length of the UTF-8 character at `text[i]`; 0 when the bytes there
// are not one.
std::size_t Utf8Length(std::string_view text, std::size_t i) {
  const auto c = static_cast<unsigned char>(text[i]);
  std::size_t length = 0;
  unsigned lowest = 0;
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF)
    length = 2, lowest = 0x80;
  else if (c >= 0xE0 && c <= 0xEF)
    length = 3, lowest = 0x800;
  else if (c >= 0xF0 && c <= 0xF4)
    length = 4, lowest = 0x10000;
  else
    return 0;
  if (i + length > text.size()) return 0;
  unsigned value = c & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[i + k]);
    if ((next & 0xC0) != 0x80) return 0;
    value = value << 6 | (next & 0x3F);
  }
  if (value < lowest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  return length;
}

// `text` cut to at most `most` bytes, at a character's start.
std::string_view CutAtCharacter(std::string_view text, std::size_t most) {
  if (text.size() <= most) return text;
  std::size_t cut = most;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

// A source's name as a part of a file name a person can read: UTF-8 with
// no control characters, no '/', not hidden, not too long.
std::string SafeName(const std::string& source_name) {
  std::string name = fs::path(source_name).filename().string();
  if (name.empty()) name = source_name;
  std::string safe;
  for (std::size_t i = 0; i < name.size();) {
    const std::size_t length = Utf8Length(name, i);
    const auto c = static_cast<unsigned char>(name[i]);
    if (length == 0 || c < 0x20 || c == 0x7F || c == '/') {
      safe += '_';
      i += length == 0 ? 1 : length;
    } else {
      safe.append(name, i, length);
      i += length;
    }
  }
  safe.erase(0, safe.find_first_not_of('.'));
  safe = std::string(CutAtCharacter(safe, kSafeNameMax));
  return safe.empty() ? "source" : safe;
}

// Makes `folder` and its missing parents, each 0700.
bool MakeFolder(const fs::path& folder) {
  std::error_code error;
  if (fs::is_directory(folder, error)) return true;
  if (folder.has_parent_path() && folder.parent_path() != folder &&
      !MakeFolder(folder.parent_path()))
    return false;
  return mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}

std::string TimeText() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
  return text;
}

bool EndsWith(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

}  // namespace

std::string JobLogFolder() {
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state && state[0] == '/') return std::string(state) + "/vantello/logs";
  const char* home = std::getenv("HOME");
  if (home && home[0] != '\0') return std::string(home) + "/.local/state/vantello/logs";
  return std::string();
}

std::string NewJobLogPath(const std::string& source_name, const std::string& folder) {
  if (folder.empty() || !MakeFolder(folder)) return std::string();
  const std::string stem = TimeText() + "-" + SafeName(source_name);
  for (int n = 1; n <= kNameTries; ++n) {
    const std::string name = n == 1 ? stem + ".log" : stem + "-" + std::to_string(n) + ".log";
    const std::string path = (fs::path(folder) / name).string();
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      close(fd);
      return path;
    }
    if (errno != EEXIST) return std::string();
  }
  return std::string();
}

bool RemoveJobLog(const std::string& path, const std::string& folder) {
  if (folder.empty()) return false;
  const fs::path file(path);
  const std::string name = file.filename().string();
  if (!file.is_absolute() || name.empty() || name == "." || name == ".." || !EndsWith(name, ".log"))
    return false;
  std::error_code error;
  const fs::path real_folder = fs::canonical(folder, error);
  if (error) return false;
  const fs::path real_parent = fs::canonical(file.parent_path(), error);
  if (error || real_parent != real_folder) return false;
  // The file is looked at and removed inside the folder itself, so that
  // nothing swapped into the path meanwhile is removed instead.
  const int dir = open(real_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return false;
  struct stat status {};
  const bool removed = fstatat(dir, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
                       S_ISREG(status.st_mode) && unlinkat(dir, name.c_str(), 0) == 0;
  close(dir);
  return removed;
}

JobLog::JobLog(std::size_t limit) {
  limit = std::max<std::size_t>(limit, 1024);
  limit_ = limit;
  head_limit_ = limit / 2;
  tail_keep_ = (limit - head_limit_ - kNoteRoom) / 2;
  line_max_ = tail_keep_;
}

JobLog::~JobLog() {
  Close();
}

bool JobLog::Open(const std::string& path) {
  Close();
  fd_ = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  end_ = head_end_ = 0;
  in_tail_ = false;
  tail_.clear();
  tail_bytes_ = 0;
  left_out_lines_ = left_out_bytes_ = 0;
  partial_.clear();
  return fd_ >= 0;
}

void JobLog::AppendLine(std::string_view line) {
  Append(line);
  Append("\n");
}

void JobLog::Append(std::string_view text) {
  if (fd_ < 0) return;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view part = text.substr(0, end);
    // A part of a line longer than a line may be is cut as it comes.
    const std::size_t room = partial_.size() > line_max_ ? 0 : line_max_ + 1 - partial_.size();
    partial_.append(part.substr(0, std::min(part.size(), room)));
    if (end == std::string_view::npos) break;
    WriteLine(std::move(partial_) + "\n");
    partial_.clear();
    text.remove_prefix(end + 1);
  }
}

void JobLog::Close() {
  if (fd_ < 0) return;
  if (!partial_.empty()) WriteLine(std::move(partial_) + "\n");
  partial_.clear();
  // What a failed write may have left past the end goes.
  (void)ftruncate(fd_, end_);
  close(fd_);
  fd_ = -1;
}

void JobLog::WriteLine(std::string line) {
  if (line.size() > line_max_) {
    line = std::string(CutAtCharacter(line, line_max_ - 7));
    line += " [...]\n";
  }
  if (!in_tail_ && static_cast<std::size_t>(end_) + line.size() <= head_limit_) {
    if (WriteAt(line, end_)) {
      end_ += static_cast<std::int64_t>(line.size());
      head_end_ = end_;
    }
    return;
  }
  in_tail_ = true;
  const std::size_t size = line.size();
  tail_.push_back(std::move(line));
  tail_bytes_ += size;
  // The whole log is kept while it fits; once lines were left out, room
  // stays for the line that says so.
  const std::size_t note = left_out_lines_ > 0 ? kNoteRoom : 0;
  if (static_cast<std::size_t>(head_end_) + note + tail_bytes_ <= limit_) {
    if (WriteAt(tail_.back(), end_)) {
      end_ += static_cast<std::int64_t>(size);
    } else {
      tail_bytes_ -= size;
      tail_.pop_back();
    }
    return;
  }
  // The tail is full: its oldest lines go, and the rest is written again
  // after the beginning, below the line that says what is missing.
  while (tail_bytes_ > tail_keep_ && tail_.size() > 1) {
    tail_bytes_ -= tail_.front().size();
    left_out_bytes_ += tail_.front().size();
    ++left_out_lines_;
    tail_.pop_front();
  }
  WriteTail();
}

void JobLog::WriteTail() {
  std::string text = "[... " + std::to_string(left_out_lines_) + " lines (" +
                     std::to_string(left_out_bytes_) + " bytes) left out here ...]\n";
  for (const std::string& line : tail_) text += line;
  if (WriteAt(text, head_end_)) {
    end_ = head_end_ + static_cast<std::int64_t>(text.size());
    (void)ftruncate(fd_, end_);
  }
}

bool JobLog::WriteAt(std::string_view bytes, std::int64_t offset) {
  while (!bytes.empty()) {
    const ssize_t written = pwrite(fd_, bytes.data(), bytes.size(), offset);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(written));
    offset += written;
  }
  return true;
}
