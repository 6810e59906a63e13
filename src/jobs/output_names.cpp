#include "jobs/output_names.h"

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <stdexcept>
#include <vector>

#include "log/log.h"

namespace fs = std::filesystem;

namespace {

constexpr const char kTemporaryPrefix[] = ".vantello-";
constexpr std::size_t kHashDigits = 8;
// How many names are tried before a job gives up: far more than jobs and
// leftovers of failed runs ever hold at once.
constexpr int kTemporaryTries = 1000;
constexpr int kNumberedTries = 10000;

// The extension of a file name with its dot; empty without one (a leading
// dot starts a hidden name, not an extension).
std::string ExtensionOf(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  return dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot);
}

// FNV-1a: a short number of its own for each output name in a folder.
std::string HashText(const std::string& text) {
  std::uint64_t hash = 14695981039346656037ULL;
  for (const unsigned char c : text) {
    hash ^= c;
    hash *= 1099511628211ULL;
  }
  char digits[kHashDigits + 1];
  std::snprintf(digits, sizeof digits, "%08x",
                static_cast<unsigned>((hash >> 32) ^ (hash & 0xffffffffU)));
  return digits;
}

bool IsContinuationByte(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

enum class MoveResult { kMoved, kTaken };

[[noreturn]] void Fail(const std::string& what, const std::string& target, int error) {
  throw std::runtime_error(what + " '" + target + "': " + std::strerror(error));
}

// One try of the move to `target`: moved, or the name was taken. Throws
// when the file cannot be moved at all.
MoveResult TryMove(const std::string& temporary, const std::string& target,
                   const MoveSupport& support) {
  if (support.no_replace_rename) {
    if (renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
      return MoveResult::kMoved;
    const int error = errno;
    if (error == EEXIST) return MoveResult::kTaken;
    // EINVAL and ENOSYS: a file system or kernel without the no-replace
    // rename; the ways below do without it.
    if (error != EINVAL && error != ENOSYS) Fail("cannot rename the output to", target, error);
  }
  if (support.hard_links) {
    // A second name for the file, made only where none is; then the
    // temporary one goes.
    if (link(temporary.c_str(), target.c_str()) == 0) {
      if (unlink(temporary.c_str()) != 0)
        vlog::Print(AV_LOG_WARNING, "cannot remove the temporary file '%s': %s\n",
                    temporary.c_str(), std::strerror(errno));
      return MoveResult::kMoved;
    }
    if (errno == EEXIST) return MoveResult::kTaken;
    // No hard links here (EPERM, ENOTSUP, ...): the name is taken by
    // creating it.
  }
  const int fd = open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    const int error = errno;
    if (error == EEXIST) return MoveResult::kTaken;
    Fail("cannot move the output to", target, error);
  }
  close(fd);
  // The name is this job's now: the file goes over the empty one it made.
  if (std::rename(temporary.c_str(), target.c_str()) == 0) return MoveResult::kMoved;
  const int error = errno;
  unlink(target.c_str());
  Fail("cannot rename the output to", target, error);
}

}  // namespace

std::string BaseThatFits(const std::string& base, std::size_t tail_bytes) {
  if (tail_bytes >= NAME_MAX) return std::string();
  const std::size_t room = NAME_MAX - tail_bytes;
  if (base.size() <= room) return base;
  std::size_t cut = room;
  // Back to the start of the character the limit falls in; a run of more
  // continuation bytes than a character has is no UTF-8 and is cut where
  // the limit falls.
  for (int back = 0; back < 4 && cut > 0 && IsContinuationByte(base[cut]); ++back) --cut;
  if (IsContinuationByte(base[cut])) cut = room;
  return base.substr(0, cut);
}

bool IsImageSequenceType(const std::string& type) {
  return type == "jpg";
}

bool IsImagePattern(const std::string& output) {
  const std::string extension = ExtensionOf(fs::path(output).filename().string());
  return !extension.empty() && IsImageSequenceType(extension.substr(1));
}

std::string EscapePattern(const std::string& text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    escaped += c;
    if (c == '%') escaped += '%';
  }
  return escaped;
}

std::string ImagePattern(const std::string& folder, const std::string& base,
                         const std::string& extension) {
  return EscapePattern(folder + "/" + base) + "%d" + EscapePattern(extension);
}

bool PicturesExist(const std::string& pattern) {
  // The file name's parts around the frame number, as the files have them.
  const fs::path path(pattern);
  const std::string name = path.filename().string();
  std::string before, after;
  bool number_seen = false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    std::string& part = number_seen ? after : before;
    if (name[i] == '%' && i + 1 < name.size() && name[i + 1] == '%') {
      part += '%';
      ++i;
    } else if (!number_seen && name.compare(i, 2, "%d") == 0) {
      number_seen = true;
      ++i;
    } else {
      part += name[i];
    }
  }
  if (!number_seen) return false;
  // The folder as it is named on the disk.
  std::string folder;
  const std::string escaped_folder = path.parent_path().string();
  for (std::size_t i = 0; i < escaped_folder.size(); ++i) {
    folder += escaped_folder[i];
    if (escaped_folder[i] == '%' && i + 1 < escaped_folder.size() && escaped_folder[i + 1] == '%')
      ++i;
  }
  std::error_code error;
  for (fs::directory_iterator it(folder.empty() ? "." : folder, error), end; !error && it != end;
       it.increment(error)) {
    const std::string file = it->path().filename().string();
    if (file.size() <= before.size() + after.size() ||
        file.compare(0, before.size(), before) != 0 ||
        file.compare(file.size() - after.size(), after.size(), after) != 0)
      continue;
    const std::string number =
        file.substr(before.size(), file.size() - before.size() - after.size());
    if (number.find_first_not_of("0123456789") == std::string::npos) return true;
  }
  return false;
}

std::string TemporaryOutputName(const std::string& output) {
  // An image sequence names many files: it is written under its own names.
  if (IsImagePattern(output)) return output;
  const fs::path path(output);
  const std::string name = path.filename().string();
  // Hidden, and with the real extension, which chooses the container.
  return (path.parent_path() / (kTemporaryPrefix + HashText(name) + ExtensionOf(name))).string();
}

bool IsTemporaryOutputName(const std::string& path) {
  const std::string name = fs::path(path).filename().string();
  const std::size_t prefix = sizeof kTemporaryPrefix - 1;
  if (name.compare(0, prefix, kTemporaryPrefix) != 0) return false;
  std::size_t i = prefix;
  for (; i < prefix + kHashDigits; ++i) {
    if (i >= name.size() || !std::isxdigit(static_cast<unsigned char>(name[i]))) return false;
  }
  if (i < name.size() && name[i] == '-') {
    const std::size_t digits = ++i;
    while (i < name.size() && std::isdigit(static_cast<unsigned char>(name[i]))) ++i;
    if (i == digits) return false;
  }
  return i == name.size() || (name[i] == '.' && name.find('.', i + 1) == std::string::npos);
}

std::string ClaimTemporaryOutput(const std::string& output) {
  const std::string first = TemporaryOutputName(output);
  if (first == output) return output;
  {
    // Once a folder for each run of the program: leftovers come from runs
    // that ended before this one.
    static std::mutex swept_mutex;
    static std::set<std::string> swept;  // guarded by swept_mutex
    const std::string folder = fs::path(first).parent_path().string();
    bool first_claim = false;
    {
      std::lock_guard lock(swept_mutex);
      first_claim = swept.insert(folder).second;
    }
    if (first_claim) RemoveLeftoverTemporaries(folder.empty() ? "." : folder);
  }
  const std::string ext = ExtensionOf(fs::path(first).filename().string());
  const std::string head = first.substr(0, first.size() - ext.size());
  for (int n = 0; n < kTemporaryTries; ++n) {
    const std::string name = n == 0 ? first : head + "-" + std::to_string(n) + ext;
    const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      close(fd);
      return name;
    }
    if (errno != EEXIST) return first;
  }
  throw std::runtime_error("cannot take a temporary name beside '" + output +
                           "': " + std::to_string(kTemporaryTries) + " names are taken");
}

int RemoveLeftoverTemporaries(const std::string& folder, std::chrono::seconds min_age) {
  const auto now = std::chrono::system_clock::now();
  const auto untouched = [&](const struct stat& st) {
    const auto written = std::chrono::system_clock::time_point(
        std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec));
    return now - written >= min_age;
  };
  std::vector<std::string> outputs, pass_logs;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(kTemporaryPrefix)) continue;
    const std::size_t pass = name.find(".pass-");
    if (IsTemporaryOutputName(name))
      outputs.push_back(it->path().string());
    else if (pass != std::string::npos && IsTemporaryOutputName(name.substr(0, pass)))
      pass_logs.push_back(it->path().string());
  }
  int removed = 0;
  for (const std::string& path : outputs) {
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    // A job that writes the file holds a shared lock on it: taken here,
    // nobody does, and nobody can start to while it is held.
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && untouched(st) &&
        flock(fd, LOCK_EX | LOCK_NB) == 0 && unlink(path.c_str()) == 0) {
      vlog::Print(AV_LOG_INFO, "removed '%s', left behind by an earlier conversion\n",
                  path.c_str());
      ++removed;
    }
    close(fd);
  }
  // First-pass statistics go with their output: a second pass reads them for
  // as long as its output is held.
  for (const std::string& path : pass_logs) {
    const std::string name = fs::path(path).filename().string();
    const fs::path output = fs::path(path).parent_path() / name.substr(0, name.find(".pass-"));
    struct stat st {};
    if (fs::exists(fs::symlink_status(output, error)) || lstat(path.c_str(), &st) != 0 ||
        !S_ISREG(st.st_mode) || !untouched(st))
      continue;
    if (unlink(path.c_str()) == 0) ++removed;
  }
  return removed;
}

TemporaryHold::TemporaryHold(const std::string& path)
    : fd_(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) {
  if (fd_ >= 0) flock(fd_, LOCK_SH);
}

TemporaryHold::~TemporaryHold() {
  if (fd_ >= 0) close(fd_);
}

// The name an output's numbered names are made from: the source's name
// without its extension (and without leading dots), as the converter names
// outputs "clip.mp3", "clip1.mp3", ...; the output's own stem when it was
// named otherwise.
std::string NumberingBase(const std::string& source_name, const std::string& output) {
  const std::string stem = fs::path(output).stem().string();
  std::string base = source_name.substr(0, source_name.rfind('.'));
  base.erase(0, base.find_first_not_of('.'));
  if (base.empty() || stem.compare(0, base.size(), base) != 0) return stem;
  const std::string number = stem.substr(base.size());
  return number.find_first_not_of("0123456789") == std::string::npos ? base : stem;
}

std::string MoveIntoPlace(const std::string& temporary, const std::string& output,
                          const std::string& base, MoveSupport support) {
  const fs::path path(output);
  const std::string ext = path.extension().string();
  std::string target = output;
  for (int n = 1; n <= kNumberedTries; ++n) {
    if (TryMove(temporary, target, support) == MoveResult::kMoved) return target;
    const std::string number = std::to_string(n);
    target = (path.parent_path() / (BaseThatFits(base, number.size() + ext.size()) + number + ext))
                 .string();
  }
  throw std::runtime_error("cannot give the output a name of its own: '" + output +
                           "' and its numbered names are taken");
}
