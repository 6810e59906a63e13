/*
 * Finds the data folder from the environment or the program's location and derives the profile
 * folder from it.
 */
#include "profiles/resource_path.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

std::string ResourceFolder() {
  if (const char* env = std::getenv("VANTELLO_DATA_DIR"); env != nullptr && *env != '\0') {
    std::string folder = env;
    if (folder.back() != '/') folder += '/';
    return folder;
  }
  std::error_code error;
  fs::path program = fs::read_symlink("/proc/self/exe", error);
  // The file name is a placeholder that parent_path strips off below.
  if (error) program = fs::current_path(error) / "program";
  return (program.parent_path() / ".." / "share" / "vantello").lexically_normal().string() + "/";
}

std::string ProfileFolder() {
  return ResourceFolder() + "profile/";
}
