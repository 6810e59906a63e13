#include "jobs/output_names.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace fs = std::filesystem;

std::string TemporaryOutputName(const std::string& output) {
  // An image sequence names many files: it is written under its own names.
  if (output.find("%d") != std::string::npos) return output;
  const fs::path path(output);
  const std::string name = path.filename().string();
  const std::size_t dot = name.rfind('.');
  const std::string base = dot == std::string::npos ? name : name.substr(0, dot);
  const std::string ext = dot == std::string::npos ? std::string() : name.substr(dot);
  // Hidden, and with the real extension, which chooses the container.
  return (path.parent_path() / ("." + base + ".vantello-part" + ext)).string();
}

std::string ClaimTemporaryOutput(const std::string& output) {
  const std::string first = TemporaryOutputName(output);
  if (first == output) return output;
  const std::size_t dot = first.rfind('.');
  const bool has_ext = dot != std::string::npos && dot > first.rfind('/') + 1 &&
                       first.compare(dot, std::string::npos, ".vantello-part") != 0;
  const std::string head = has_ext ? first.substr(0, dot) : first;
  const std::string ext = has_ext ? first.substr(dot) : std::string();
  for (int n = 0;; ++n) {
    const std::string name = n == 0 ? first : head + std::to_string(n) + ext;
    const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      close(fd);
      return name;
    }
    if (errno != EEXIST) return first;
  }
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

// Renames without replacing a file that appeared meanwhile under the real
// name, also one another process wrote; such a name gets the next free
// number after `base` ("clip1.mp3", "clip2.mp3", ...). Returns the name used.
std::string MoveIntoPlace(const std::string& temporary, const std::string& output,
                          const std::string& base) {
  const fs::path path(output);
  const std::string ext = path.extension().string();
  std::string target = output;
  for (int n = 1;; ++n) {
    if (renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
      return target;
    const int error = errno;
    if (error == EINVAL || error == ENOSYS) {
      // A file system without the no-replace rename.
      std::error_code exists_error;
      if (!fs::exists(target, exists_error) && std::rename(temporary.c_str(), target.c_str()) == 0)
        return target;
    } else if (error != EEXIST) {
      throw std::runtime_error("cannot rename the output to '" + target +
                               "': " + std::strerror(error));
    }
    target = (path.parent_path() / (base + std::to_string(n) + ext)).string();
  }
}
