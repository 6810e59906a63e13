/*
 * Carries work from any thread to the one that owns a queue, and answers questions about local
 * paths. Work posted by the owner runs on the spot; work from other threads waits under a mutex
 * until the owner calls RunPending, directly or through RunUntil. The path functions keep no state
 * between calls and report file system errors through their results.
 */
#include "toolkit/toolkit.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace fs = std::filesystem;

QueuedInterfaceThread::QueuedInterfaceThread(std::function<void()> wake) : wake_(std::move(wake)) {}

void QueuedInterfaceThread::Post(std::function<void()> work) {
  if (std::this_thread::get_id() == owner_) {
    work();
    return;
  }
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(work));
  }
  // Both calls come after the lock is released, so a woken waiter can take the mutex at once and
  // wake_ may itself call Post.
  posted_.notify_all();
  if (wake_) wake_();
}

int QueuedInterfaceThread::RunPending() {
  std::deque<std::function<void()>> ready;
  {
    std::lock_guard lock(mutex_);
    // The swap takes the whole batch under the lock, and the batch then runs without it. Work that
    // other threads post meanwhile lands in the emptied queue_ and waits for the next call.
    ready.swap(queue_);
  }
  for (auto& work : ready) work();
  return static_cast<int>(ready.size());
}

bool QueuedInterfaceThread::RunUntil(const std::function<bool()>& done, double seconds) {
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(seconds));
  for (;;) {
    // Pending work and `done` come before the deadline test, so even with `seconds` at 0 each gets
    // one turn.
    RunPending();
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // What `done` looks at may change on another thread without a post:
    // it is looked at again every few milliseconds.
    std::unique_lock lock(mutex_);
    // The predicate catches a post made since RunPending, whose notification came before this
    // wait. With 3 ms left the wait lasts at most 3 ms, not 5.
    posted_.wait_until(
        lock, std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(5)),
        [this] { return !queue_.empty(); });
  }
}

bool LocalFileSystem::Exists(const std::string& path, bool* is_folder) const {
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  const bool exists = !error && fs::exists(status);
  // Written on failure too, so the caller never reads a stale value.
  if (is_folder) *is_folder = exists && fs::is_directory(status);
  return exists;
}

bool LocalFileSystem::CreateFolder(const std::string& path) {
  std::error_code error;
  fs::create_directories(path, error);
  // create_directories returns false for a folder that already exists, so its result is ignored
  // and the folder itself is looked for.
  return !error && fs::is_directory(path, error);
}

std::string VideosFolder() {
  const char* home = std::getenv("HOME");
  if (!home || !*home) return {};
  const std::string home_dir = home;
  // XDG_VIDEOS_DIR="$HOME/Videos" in the user-dirs file.
  const char* config = std::getenv("XDG_CONFIG_HOME");
  const std::string config_dir = config && *config ? config : home_dir + "/.config";
  std::ifstream dirs(config_dir + "/user-dirs.dirs");
  for (std::string line; std::getline(dirs, line);) {
    const std::string key = "XDG_VIDEOS_DIR=";
    if (line.compare(0, key.size(), key) != 0) continue;
    std::string value = line.substr(key.size());
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
      value = value.substr(1, value.size() - 2);
    // With HOME=/home/u, "$HOME/Films" becomes /home/u/Films. A value that is still relative after
    // this falls through to the default.
    if (value.compare(0, 5, "$HOME") == 0) value = home_dir + value.substr(5);
    // A videos folder set to HOME itself means "none" to the XDG tools.
    if (!value.empty() && value[0] == '/' && fs::path(value) != fs::path(home_dir)) return value;
    break;
  }
  return home_dir + "/Videos";
}
