/*
 * Keeps the job list in a versioned JSON file and reads it back at the next start. Save turns
 * changed jobs into JSON text on the caller's thread, joins the texts into a document and leaves
 * it in pending_. WriterLoop takes it from there on its own thread and WriteNow replaces the file
 * by way of a temporary one. The mutex guards what the two threads share, and wake_ signals both
 * new work and finished writes, which is how Flush knows when to return. Load goes the other way
 * and moves a file it cannot use aside instead of overwriting it.
 */
#include "converter_ui/queue_store.h"

extern "C" {
#include <libavutil/log.h>
}

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <type_traits>

#include "log/log.h"
#include "profiles/option_fields.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// A text as JSON: a string when it is UTF-8, else its bytes in hex (file
// names on Linux may be any bytes, and must come back as they were).
json TextJson(const std::string& text) {
  // Building the json value does not check the bytes; dump() is what throws on invalid UTF-8, so
  // the text is dumped once and the result thrown away.
  try {
    (void)json(text).dump();
    return text;
  } catch (const json::exception&) {
    // The byte 0xE9 becomes "e9": its high half 14 picks 'e', its low half picks '9'. The unsigned
    // loop variable keeps the index from going negative for bytes above 127.
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : text) {
      hex += kDigits[c >> 4];
      hex += kDigits[c & 15];
    }
    return json{{"hex", hex}};
  }
}

// Reverses TextJson. A value that is neither a string nor an object with "hex" throws, and Load
// then treats the file as damaged.
std::string TextFrom(const json& j) {
  if (j.is_string()) return j.get<std::string>();
  const std::string hex = j.at("hex").get<std::string>();
  if (hex.size() % 2 != 0) throw std::runtime_error("a text in hex of odd length");
  std::string text;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const auto digit = [](char c) {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      throw std::runtime_error("a text in hex with a wrong digit");
    };
    // "e9" gives 14 * 16 + 9 = 233, the byte 0xE9 again.
    text += static_cast<char>(digit(hex[i]) * 16 + digit(hex[i + 1]));
  }
  return text;
}

// Every field of the record (the field table), by the name the profile
// files use for it: texts as TextJson, flags as booleans, numbers as
// numbers.
json OptionJson(const ConversionOption& option) {
  json j = json::object();
  for (const OptionField& field : OptionFields()) {
    const double number = FieldNumber(option, field);
    switch (field.type) {
      case FieldType::kText:
        j[field.name] = TextJson(FieldTextValue(option, field));
        break;
      case FieldType::kFlag:
        j[field.name] = number != 0;
        break;
      case FieldType::kInt:
        j[field.name] = static_cast<int32_t>(number);
        break;
      case FieldType::kReal:
        j[field.name] = static_cast<float>(number);
        break;
    }
  }
  return j;
}

// Throws json's own exceptions on a field of the wrong type.
ConversionOption OptionFrom(const json& j) {
  ConversionOption option = DefaultOption();
  if (!j.is_object()) throw std::runtime_error("an option record is not an object");
  // The loop follows the field table, not the JSON, so names in the file that the table lacks are
  // ignored.
  for (const OptionField& field : OptionFields()) {
    const auto it = j.find(field.name);
    if (it == j.end()) continue;  // a field this version had not: its default
    switch (field.type) {
      case FieldType::kText:
        SetFieldText(&option, field, TextFrom(*it));
        break;
      case FieldType::kFlag:
        SetFieldNumber(&option, field, it->get<bool>() ? 1 : 0);
        break;
      case FieldType::kInt:
        SetFieldNumber(&option, field, it->get<int32_t>());
        break;
      case FieldType::kReal:
        SetFieldNumber(&option, field, it->get<float>());
        break;
    }
  }
  return option;
}

// A missing key reads as an empty text, but a present key of the wrong type still throws.
std::string Text(const json& j, const char* key) {
  const auto it = j.find(key);
  return it == j.end() ? std::string() : TextFrom(*it);
}

// T follows the fallback, so its type matters: Load names int64_t for "bytes" because a plain 0
// would make T an int and cut off large file sizes.
template <typename T>
T Value(const json& j, const char* key, T fallback) {
  const auto it = j.find(key);
  return it == j.end() ? fallback : it->get<T>();
}

// A free name beside `path` for keeping a file aside: "<path>.<what>", then
// "<path>.<what>1", ...
std::string AsideName(const std::string& path, const std::string& what) {
  // With "damaged" the names tried are "queue.json.damaged", "queue.json.damaged1",
  // "queue.json.damaged2" and so on, so files kept earlier stay.
  std::error_code error;
  std::string name = path + "." + what;
  for (int n = 1; fs::exists(name, error); ++n) name = path + "." + what + std::to_string(n);
  return name;
}

// A queue of thousands of jobs takes a few megabytes.
constexpr off_t kMaxQueueFileBytes = 64 << 20;

enum class QueueRead { kRead, kUnreadable, kNotAFile, kTooLarge };

// Reads the queue file whole: only a regular file (a named pipe would hold
// the start for ever, a device such as /dev/zero never ends), and only up
// to kMaxQueueFileBytes.
QueueRead ReadQueueFile(const std::string& path, std::string* text) {
  // Not blocking: opening a named pipe waits for a writer otherwise.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return QueueRead::kUnreadable;
  // Closes the descriptor on whichever return is taken below.
  struct FdCloser {
    int fd;
    ~FdCloser() { close(fd); }
  } closer{fd};
  struct stat info {};
  // Asks about the open descriptor, not the path, so the checks apply to the very file that is
  // read even if the path is replaced meanwhile.
  if (fstat(fd, &info) != 0) return QueueRead::kUnreadable;
  if (!S_ISREG(info.st_mode)) return QueueRead::kNotAFile;
  if (info.st_size > kMaxQueueFileBytes) return QueueRead::kTooLarge;
  text->clear();
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return QueueRead::kUnreadable;
    if (n == 0) return QueueRead::kRead;
    // The file may grow while it is read.
    if (text->size() + static_cast<size_t>(n) > static_cast<size_t>(kMaxQueueFileBytes))
      return QueueRead::kTooLarge;
    text->append(buffer, static_cast<size_t>(n));
  }
}

}  // namespace

std::string QueueFilePath(const std::string& data_folder) {
  return (fs::path(data_folder) / "queue.json").string();
}

QueueStore::QueueStore(std::string path) : path_(std::move(path)) {}

QueueStore::~QueueStore() {
  // Without an earlier Save nothing is pending, so this returns at once and there is no thread to
  // join below.
  Flush();
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex, or the writer could test its condition just before the change, miss the
    // notification and sleep on, leaving join() waiting.
    quit_ = true;
  }
  wake_.notify_all();
  if (writer_.joinable()) writer_.join();
}

// The keys must match those Load reads: apart from "option", a missing key silently becomes a
// default there. Progress is not stored.
std::string QueueStore::JobJson(const EncodingTask& task, const ConversionOption& option) {
  json j = {
      {"name", TextJson(task.name())},
      {"source", TextJson(task.fullName())},
      {"output", TextJson(task.outputName())},
      {"duration", TextJson(task.duration())},
      {"size", TextJson(task.size())},
      {"seconds", task.dbDuration()},
      {"bytes", task.totalSize()},
      {"profile", TextJson(task.profile())},
      {"profileFile", TextJson(task.iniFileName())},
      {"profileImage", TextJson(task.profileImage())},
      {"quality", TextJson(task.quality())},
      {"logfile", TextJson(task.logfile())},
      {"dropped", task.levelCell()},
      {"checked", task.bForConvert()},
      {"status", TextJson(task.status())},
      {"running", task.isRunning()},
      {"completed", task.isCompleted()},
      {"failed", task.hasFailed()},
      {"option", OptionJson(option)},
  };
  return j.dump();
}

void QueueStore::Save(const std::vector<std::shared_ptr<EncodingTask>>& tasks) {
  // Only the jobs that changed since they were saved are written out again;
  // a progress update changes none of them.
  bool changed = !saved_once_ || saved_.size() != tasks.size();
  // Entries are matched by position. Removing the first of three jobs shifts the other two, so
  // their task pointers differ and they are written out anew.
  saved_.resize(tasks.size());
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    const EncodingTask& task = *tasks[i];
    Saved& saved = saved_[i];
    // Read before the rest of the job: if the revision rises while the job is being turned into
    // text, the next Save sees the difference and does it again.
    const uint64_t revision = task.revision();
    const ConversionOption option = task.OptionSnapshot();
    // The byte comparison also catches edits made directly in the option record. A difference in
    // mere padding bytes costs one extra JobJson, since the texts are compared afterwards.
    if (saved.task == tasks[i] && saved.revision == revision &&
        std::memcmp(&saved.option, &option, sizeof option) == 0)
      continue;
    std::string job = JobJson(task, option);
    if (job != saved.json) changed = true;
    // Holding the shared_ptr keeps the old task alive, so a new task cannot get its address and
    // pass for it.
    saved = Saved{tasks[i], revision, option, std::move(job)};
  }
  if (!changed) return;
  // Makes the first Save write even an empty list, which has the same size as the empty saved_.
  saved_once_ = true;
  // Joined by hand so that the stored text of unchanged jobs is reused; two jobs A and B give
  // "jobs":[A,\nB].
  std::string document =
      "{\"format\":\"vantello-queue\",\"version\":" + std::to_string(kQueueFileVersion) +
      ",\"jobs\":[";
  for (std::size_t i = 0; i < saved_.size(); ++i) {
    if (i > 0) document += ",\n";
    document += saved_[i].json;
  }
  document += "]}\n";
  {
    std::lock_guard lock(mutex_);
    // Replaces a document the writer has not yet taken, so during a slow write just the newest
    // queue waits.
    pending_ = std::move(document);
    if (!writer_.joinable()) writer_ = std::thread([this] { WriterLoop(); });
  }
  wake_.notify_all();
}

bool QueueStore::Flush() {
  std::unique_lock lock(mutex_);
  // Both tests are needed: pending_ is already empty while the writer is still busy with the
  // document it took.
  wake_.wait(lock, [this] { return !pending_ && !writing_; });
  return last_write_ok_;
}

void QueueStore::SetProblemHandler(std::function<void(const std::string&)> handler) {
  // The writer holds this mutex while calling the handler, so once this returns the old handler is
  // no longer running. A handler must not call Save, Flush or this method, which would lock the
  // mutex again on the same thread.
  std::lock_guard lock(mutex_);
  problem_handler_ = std::move(handler);
}

void QueueStore::WriterLoop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return quit_ || pending_; });
    // Pending work is checked ahead of quit_, so a document handed over before quitting is still
    // written.
    if (!pending_) return;  // quitting with nothing left
    std::string document = std::move(*pending_);
    pending_.reset();
    writing_ = true;
    lock.unlock();
    // Stands as the reason when WriteNow throws instead of returning one.
    std::string problem = "Cannot save the queue to '" + path_ + "'";
    try {
      problem = WriteNow(document);
    } catch (...) {
    }
    const bool ok = problem.empty();
    lock.lock();
    writing_ = false;
    // Reports changes, not single results: success, failure, failure, success calls the handler at
    // the first failure and at the last success.
    const bool changed = ok != last_write_ok_;
    last_write_ok_ = ok;
    wake_.notify_all();
    if (changed && problem_handler_) {
      // Called under the lock, so that it is never called once replaced.
      try {
        problem_handler_(problem);
      } catch (...) {
        // the writer's thread: nothing may escape
      }
    }
  }
}

std::string QueueStore::WriteNow(const std::string& document) {
  const auto fail = [this](int error) {
    const std::string problem = "Cannot save the queue to '" + path_ + "': " + std::strerror(error);
    vlog::Print(AV_LOG_ERROR, "%s\n", problem.c_str());
    return problem;
  };
  const fs::path path(path_);
  std::error_code error;
  // An error here is not examined; if the folder is missing, creating the temporary file fails and
  // gives the reason.
  if (path.has_parent_path()) fs::create_directories(path.parent_path(), error);
  // Beside the real file, hence on the same file system, which rename() needs to replace it in one
  // step. mkostemp fills in the X's with a unique ending.
  std::string temporary = path_ + ".XXXXXX";
  const int fd = mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return fail(errno);
  bool ok = true;
  const char* data = document.data();
  std::size_t left = document.size();
  while (ok && left > 0) {
    const ssize_t n = write(fd, data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  // Kept now because close() and unlink() below may change errno.
  int saved_errno = errno;
  // The data must be on the disk before the rename, or a crash could leave the real name on an
  // incomplete file.
  if (ok && fsync(fd) != 0) {
    ok = false;
    saved_errno = errno;
  }
  if (close(fd) != 0 && ok) {
    ok = false;
    saved_errno = errno;
  }
  if (ok && std::rename(temporary.c_str(), path_.c_str()) != 0) {
    ok = false;
    saved_errno = errno;
  }
  if (!ok) {
    // The previous queue file is still in place, since the rename is the last step that can fail.
    unlink(temporary.c_str());
    return fail(saved_errno);
  }
  // The rename itself reaches the disk with its folder.
  const std::string folder = path.has_parent_path() ? path.parent_path().string() : ".";
  const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
  return {};
}

LoadedQueue QueueStore::Load() {
  LoadedQueue loaded;
  std::error_code error;
  if (!fs::exists(path_, error)) return loaded;

  // Drops the jobs read so far, so a file damaged halfway gives an empty list, not part of one. If
  // the rename fails, kept_as is emptied and the note says the file stays where it is.
  const auto keep_aside = [&](const std::string& what, const std::string& why) {
    loaded.tasks.clear();
    loaded.kept_as = AsideName(path_, what);
    std::error_code rename_error;
    fs::rename(path_, loaded.kept_as, rename_error);
    if (rename_error) loaded.kept_as.clear();
    loaded.note = "The saved queue '" + path_ + "' " + why + "; " +
                  (loaded.kept_as.empty() ? "it is left as it is"
                                          : "it is kept as '" + loaded.kept_as + "'") +
                  " and the list starts empty.";
    vlog::Print(AV_LOG_WARNING, "%s\n", loaded.note.c_str());
    return loaded;
  };

  std::string text;
  switch (ReadQueueFile(path_, &text)) {
    case QueueRead::kRead:
      break;
    case QueueRead::kUnreadable:
      return keep_aside("unreadable", "cannot be read");
    case QueueRead::kNotAFile:
      return keep_aside("unreadable", "is not a regular file");
    case QueueRead::kTooLarge:
      return keep_aside("damaged", "is too large for a queue file");
  }
  try {
    const json document = json::parse(text);
    if (!document.is_object() || Text(document, "format") != "vantello-queue")
      return keep_aside("damaged", "is not a queue file");
    // Judged before the jobs are looked at, so a newer layout is kept as "queue.json.v2", say, and
    // not called damaged. A missing version reads as 0 and is refused.
    const int version = Value(document, "version", 0);
    if (version > kQueueFileVersion) {
      return keep_aside("v" + std::to_string(version),
                        "was written by a newer version of Vantello (file version " +
                            std::to_string(version) + ")");
    }
    if (version < 1) return keep_aside("damaged", "has no valid version");
    const json& jobs = document.at("jobs");
    if (!jobs.is_array()) return keep_aside("damaged", "is damaged");
    for (const json& j : jobs) {
      auto task = std::make_shared<EncodingTask>();
      task->setName(Text(j, "name"));
      task->setFullName(Text(j, "source"));
      task->setOutputName(Text(j, "output"));
      task->setDuration(Text(j, "duration"));
      task->setSize(Text(j, "size"));
      task->setDbDuration(Value(j, "seconds", 0.0));
      task->setTotalSize(Value<int64_t>(j, "bytes", 0));
      task->setProfile(Text(j, "profile"));
      task->setIniFileName(Text(j, "profileFile"));
      task->setProfileImage(Text(j, "profileImage"));
      task->setQuality(Text(j, "quality"));
      task->setLogfile(Text(j, "logfile"));
      task->setLevelCell(Value(j, "dropped", false));
      task->setBForConvert(Value(j, "checked", false));
      // at() throws when the record is missing, which rejects the whole file. The local record may
      // go out of scope, as setOutputOption copies it.
      const ConversionOption option = OptionFrom(j.at("option"));
      task->setOutputOption(&option);
      const bool completed = Value(j, "completed", false);
      const std::string status = Text(j, "status");
      if (Value(j, "running", false) || status == "Starting..." || status == "Pause") {
        // Converting when the program ended: not converted.
        task->setStatus("");
      } else {
        // setStatus derives the state and reason from the text but leaves the flags alone, so they
        // are restored separately.
        task->setStatus(status);
        task->setIsCompleted(completed);
        task->setHasFailed(Value(j, "failed", false));
        if (completed) task->setProgression(100);
      }
      if (task->fullName().empty()) return keep_aside("damaged", "names a job without a file");
      loaded.tasks.push_back(std::move(task));
    }
  } catch (const std::exception& e) {
    return keep_aside("damaged", std::string("is damaged (") + e.what() + ")");
  }
  return loaded;
}
