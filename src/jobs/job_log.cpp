#include "jobs/job_log.h"

#include <cstdlib>
#include <filesystem>
#include <random>
std::string JobLogFolder() {
  const char* home = std::getenv("HOME");
  return home ? std::string(home) + "/.local/state/vantello/logs" : std::string();
}
std::string NewJobLogPath(const std::string& folder, const std::string& name) {
  std::filesystem::create_directories(folder);
  return folder + "/" + name + "." + std::to_string(std::random_device()()) + ".log";
}
bool RemoveJobLog(const std::string& path, const std::string&) {
  std::error_code e;
  return std::filesystem::remove(path, e);
}
