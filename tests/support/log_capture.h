// Collects what reaches the log sink while it lives, from any thread.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "log/log.h"

struct LogEntry {
  int level;
  vlog::Kind kind;
  std::string text;
  std::thread::id thread;
};

class LogCapture {
 public:
  LogCapture() {
    vlog::SetSink(
        [entries = entries_, mutex = mutex_](int level, vlog::Kind kind, std::string_view text) {
          std::lock_guard lock(*mutex);
          entries->push_back({level, kind, std::string(text), std::this_thread::get_id()});
        });
  }
  ~LogCapture() { vlog::SetSink({}); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<LogEntry> entries() const {
    std::lock_guard lock(*mutex_);
    return *entries_;
  }
  // Every text, in the order it came.
  std::string Text() const {
    std::string all;
    for (const LogEntry& e : entries()) all += e.text;
    return all;
  }
  // The first entry whose text contains `part`, or null.
  std::unique_ptr<LogEntry> Find(const std::string& part) const {
    for (const LogEntry& e : entries()) {
      if (e.text.find(part) != std::string::npos) return std::make_unique<LogEntry>(e);
    }
    return nullptr;
  }

 private:
  // Shared with the sink, which may outlive a call in progress.
  std::shared_ptr<std::vector<LogEntry>> entries_ = std::make_shared<std::vector<LogEntry>>();
  std::shared_ptr<std::mutex> mutex_ = std::make_shared<std::mutex>();
};
