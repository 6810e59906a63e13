// The saved conversion queue: the jobs of the source list with their option
// records, check boxes and states, kept in a versioned JSON file (in the
// user's data folder for the desktop application) so that the list comes
// back when the program starts again.
//
// Saving writes a temporary file beside the real one, flushes it to the
// disk and renames it over the real one, on a thread of its own: a crash or
// a full disk never leaves a half-written queue, and the interface thread
// never waits for the disk. Saving the same queue again writes nothing.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "jobs/encoding_task.h"
#include "profiles/conversion_option.h"

inline constexpr int kQueueFileVersion = 1;

struct LoadedQueue {
  std::vector<std::shared_ptr<EncodingTask>> tasks;
  // What went wrong with the file, for the log; empty when it was read (or
  // there was none). The file itself was then kept aside under `kept_as`.
  std::string note;
  std::string kept_as;
};

class QueueStore {
 public:
  explicit QueueStore(std::string path);
  // Writes what is still pending.
  ~QueueStore();
  QueueStore(const QueueStore&) = delete;
  QueueStore& operator=(const QueueStore&) = delete;

  const std::string& path() const { return path_; }

  // Reads the saved queue. Jobs that were converting when it was saved come
  // back as not converted. A file that cannot be read, is damaged or was
  // written by a newer version is renamed aside (nothing is lost) and the
  // queue starts empty; the note says so.
  LoadedQueue Load();

  // Saves `tasks` when they differ from what was saved last (their progress
  // aside). Returns at once; the file is written on the store's thread.
  // Interface thread.
  void Save(const std::vector<std::shared_ptr<EncodingTask>>& tasks);
  // Blocks until everything handed to Save is on the disk. True when the
  // last write succeeded.
  bool Flush();

  // Called on the store's thread when saving starts failing, with why
  // ("Cannot save the queue to '...': No space left on device"), and with
  // "" when a save succeeds again. Null: none (also while one is called).
  void SetProblemHandler(std::function<void(const std::string&)> handler);

 private:
  // One job as last saved.
  struct Saved {
    std::shared_ptr<EncodingTask> task;
    uint64_t revision = 0;
    ConversionOption option{};
    std::string json;
  };
  static std::string JobJson(const EncodingTask& task, const ConversionOption& option);
  void WriterLoop();
  // Writes `document`; "" when done, else why not.
  std::string WriteNow(const std::string& document);

  const std::string path_;
  std::vector<Saved> saved_;  // interface thread
  bool saved_once_ = false;   // interface thread

  std::mutex mutex_;  // guards the members below
  std::condition_variable wake_;
  std::optional<std::string> pending_;
  bool writing_ = false;
  bool quit_ = false;
  bool last_write_ok_ = true;
  std::function<void(const std::string&)> problem_handler_;
  std::thread writer_;  // started by the first Save
};

// The file as the desktop application keeps it in `data_folder`.
std::string QueueFilePath(const std::string& data_folder);
