// The saved conversion queue: what comes back, what is written when, and
// files that are damaged or from a newer version.
#include "converter_ui/queue_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Binary, so the bytes can be compared exactly. A file that cannot be opened gives an empty text.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Tells a replaced file from an untouched one: a new file renamed into place has another inode,
// while no write leaves the number alone. 0 means that stat failed.
ino_t Inode(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// A directory is listed in no particular order, so the names are sorted to be comparable.
std::vector<std::string> FilesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Gives the fields values of their own, so that one lost in saving shows up. The numbers agree
// with the texts: 0:1:5 is 65 seconds, and 1.50MB is 1.5 * 1024 * 1024 = 1572864 bytes.
std::shared_ptr<EncodingTask> Job(const std::string& name, const std::string& status) {
  auto task = std::make_shared<EncodingTask>();
  task->setName(name);
  task->setFullName("/videos/" + name);
  task->setOutputName("/out/" + name + ".mp4");
  task->setDuration("0:1:5");
  task->setSize("1.50MB");
  task->setDbDuration(65);
  task->setTotalSize(1572864);
  task->setProfile("MP4 Video (H.264 + AAC)");
  task->setIniFileName("/share/profile/mp4_h264.ini");
  task->setProfileImage("mp4");
  task->setQuality("High Quality");
  task->setBForConvert(true);
  task->setStatus(status);
  // Starts from known values. The round trip is compared with memcmp, where leftover bytes behind
  // a short text would count as a difference.
  ConversionOption option{};
  std::strcpy(option.TargetType, "mp4");
  // Quotes, a backslash and letters outside ASCII have to survive the escaping in the JSON text.
  std::strcpy(option.Para, "-f mp4 -preset \"fast\" \\ ünïcode");
  option.bVideoCustomBitRate = true;
  option.nVideoCustomBitRate = 2500;
  option.nAudioCustomBitRate = 128.5f;
  option.fSourceAspect = 16.0f / 9.0f;
  option.nSourceWidth = 1280;
  // The record is a local that ends with this function, so the tests rely on the task keeping a
  // copy of its own.
  task->setOutputOption(&option);
  return task;
}

TEST(QueueStore, JobsComeBackWithTheirSettingsAndStates) {
  TempDir dir;
  // The folder "data" does not exist yet; saving has to create it.
  const std::string file = (dir.path() / "data" / "queue.json").string();
  auto waiting = Job("a.avi", "");
  waiting->setLevelCell(true);
  // A file name that is not UTF-8 comes back byte for byte.
  auto unchecked = Job("b\xff\xfe.avi", "");
  unchecked->setBForConvert(false);
  auto done = Job("c.avi", "Completed");
  done->setIsCompleted(true);
  done->setBForConvert(false);
  auto failed = Job("d.avi", "Error: The output file is empty.");
  failed->setHasFailed(true);
  auto converting = Job("e.avi", "Starting...");
  converting->setIsRunning(true);
  converting->setProgression(40);
  auto paused = Job("f.avi", "Pause");
  paused->setIsRunning(true);
  {
    // This store is gone before the next one loads, so the jobs can come back only from the file.
    QueueStore store(file);
    store.Save({waiting, unchecked, done, failed, converting, paused});
    EXPECT_TRUE(store.Flush());
  }
  QueueStore store(file);
  const LoadedQueue loaded = store.Load();
  EXPECT_EQ(loaded.note, "");
  // Stops here on a wrong count, since the lines below index the list.
  ASSERT_EQ(loaded.tasks.size(), 6u);
  const auto& a = *loaded.tasks[0];
  EXPECT_EQ(a.name(), "a.avi");
  EXPECT_EQ(a.fullName(), "/videos/a.avi");
  EXPECT_EQ(a.outputName(), "/out/a.avi.mp4");
  EXPECT_EQ(a.duration(), "0:1:5");
  EXPECT_EQ(a.size(), "1.50MB");
  EXPECT_EQ(a.dbDuration(), 65);
  EXPECT_EQ(a.totalSize(), 1572864);
  EXPECT_EQ(a.profile(), "MP4 Video (H.264 + AAC)");
  EXPECT_EQ(a.iniFileName(), "/share/profile/mp4_h264.ini");
  EXPECT_EQ(a.profileImage(), "mp4");
  EXPECT_EQ(a.quality(), "High Quality");
  EXPECT_TRUE(a.levelCell());
  EXPECT_TRUE(a.bForConvert());
  const ConversionOption saved = waiting->OptionSnapshot(), back = a.OptionSnapshot();
  // Comparing the whole memory also covers fields added to the record later, which a list of
  // single checks would miss.
  EXPECT_EQ(std::memcmp(&saved, &back, sizeof saved), 0) << "the whole record, field by field";

  EXPECT_FALSE(loaded.tasks[1]->bForConvert());
  EXPECT_EQ(loaded.tasks[1]->fullName(), "/videos/b\xff\xfe.avi");
  EXPECT_EQ(loaded.tasks[2]->status(), "Completed");
  EXPECT_TRUE(loaded.tasks[2]->isCompleted());
  EXPECT_EQ(loaded.tasks[3]->status(), "Error: The output file is empty.");
  EXPECT_TRUE(loaded.tasks[3]->hasFailed());
  // Converting or paused when the program ended: not converted, still checked.
  for (int i : {4, 5}) {
    const auto& t = *loaded.tasks[static_cast<std::size_t>(i)];
    EXPECT_EQ(t.status(), "") << t.name();
    EXPECT_FALSE(t.isRunning());
    EXPECT_FALSE(t.isCompleted());
    EXPECT_FALSE(t.hasFailed());
    // The job was saved at 40; a conversion that was cut off starts again from nothing.
    EXPECT_EQ(t.progression(), 0);
    EXPECT_TRUE(t.bForConvert());
  }
}

TEST(QueueStore, WritesOnlyWhatChangedAndLeavesNoTemporaryFile) {
  TempDir dir;
  const std::string file = (dir.path() / "queue.json").string();
  QueueStore store(file);
  auto job = Job("a.avi", "");
  store.Save({job});
  // Flush comes before each look at the file, so that the inode read is that of the finished save.
  ASSERT_TRUE(store.Flush());
  const ino_t first = Inode(file);
  // 0 would mean there is no file, and the comparisons below would then say nothing.
  ASSERT_NE(first, 0u);

  // Progress is not part of the saved queue: nothing is written.
  job->setProgression(50);
  job->setSpeed(2.5);
  job->setSecondsLeft(12);
  job->setLevelCellTitle("50%");
  store.Save({job});
  ASSERT_TRUE(store.Flush());
  EXPECT_EQ(Inode(file), first);

  // Each change is a new file renamed into place.
  job->setStatus("Starting...");
  store.Save({job});
  ASSERT_TRUE(store.Flush());
  // The new file exists beside the old one until the rename, so the two cannot share an inode
  // number.
  const ino_t second = Inode(file);
  EXPECT_NE(second, first);
  // A record edited in place counts too.
  job->outputOption()->nVideoCustomBitRate = 800;
  store.Save({job});
  ASSERT_TRUE(store.Flush());
  EXPECT_NE(Inode(file), second);
  // A job removed.
  store.Save({});
  ASSERT_TRUE(store.Flush());
  EXPECT_EQ(QueueStore(file).Load().tasks.size(), 0u);
  EXPECT_EQ(FilesIn(dir.path()), std::vector<std::string>{"queue.json"});
}

TEST(QueueStore, AFileThatCannotBeWrittenIsReportedNotFatal) {
  TempDir dir;
  // A regular file in the place of the folder makes the write fail for root too, which withdrawn
  // permissions would not.
  const std::string blocker = dir.Write("file", "a file where a folder should be");
  QueueStore store(blocker + "/queue.json");
  store.Save({Job("a.avi", "")});
  EXPECT_FALSE(store.Flush());
}

// The window hears when saving starts failing, and when it works again.
TEST(QueueStore, SavingProblemsAreToldOnceAndTheirEnd) {
  TempDir dir;
  const std::string blocker = dir.Write("data", "a file where a folder should be");
  QueueStore store(blocker + "/queue.json");
  // Guards the list of messages, so the handler may be called from a thread other than the test's.
  std::mutex mutex;
  std::vector<std::string> told;
  store.SetProblemHandler([&](const std::string& problem) {
    std::lock_guard lock(mutex);
    told.push_back(problem);
  });
  store.Save({Job("a.avi", "")});
  EXPECT_FALSE(store.Flush());
  // The list differs from the one before, so this is a second attempt to write and not a save
  // skipped as unchanged. It fails as well, but adds no message.
  store.Save({Job("a.avi", ""), Job("b.avi", "")});
  EXPECT_FALSE(store.Flush());
  // With the file out of the way the folder can be made, and the next save succeeds.
  fs::remove(blocker);
  store.Save({Job("a.avi", "")});
  EXPECT_TRUE(store.Flush());
  std::lock_guard lock(mutex);
  // Three saves give two messages: the first failure, and an empty text once saving works again.
  ASSERT_EQ(told.size(), 2u);
  EXPECT_EQ(told[0], "Cannot save the queue to '" + blocker + "/queue.json': Not a directory");
  EXPECT_EQ(told[1], "");
}

TEST(QueueStore, ADamagedOrNewerFileIsKeptAsideAndTheListStartsEmpty) {
  TempDir dir;
  const std::string file = (dir.path() / "queue.json").string();
  // The damaged contents are made from a file the store wrote itself, so each differs from a good
  // one in just the point it tests.
  std::string valid;
  {
    QueueStore store(file);
    store.Save({Job("a.avi", "")});
    ASSERT_TRUE(store.Flush());
    valid = ReadFile(file);
  }
  std::string newer = valid;
  // 11 is the length of the text searched for. If the store wrote it differently, find would give
  // npos and replace would throw, so the case cannot silently test an unchanged file.
  newer.replace(newer.find("\"version\":1"), 11, "\"version\":7");
  std::string wrong_type = valid;
  wrong_type.replace(wrong_type.find("\"checked\":true"), 14, "\"checked\":\"yes\"");
  const struct {
    const char* what;
    std::string content;
    const char* aside;  // the name it is kept under
    const char* note;   // part of the note
  } cases[] = {
      {"garbage", "\x01\x02 not json at all", "queue.json.damaged", "is damaged"},
      {"cut short", valid.substr(0, valid.size() / 2), "queue.json.damaged", "is damaged"},
      {"empty", "", "queue.json.damaged", "is damaged"},
      {"a field of the wrong type", wrong_type, "queue.json.damaged", "is damaged"},
      {"another kind of file", "{\"jobs\": []}", "queue.json.damaged", "is not a queue file"},
      {"a newer version", newer, "queue.json.v7", "newer version of Vantello (file version 7)"},
  };
  for (const auto& c : cases) {
    { std::ofstream(file, std::ios::binary) << c.content; }
    QueueStore store(file);
    const LoadedQueue loaded = store.Load();
    EXPECT_TRUE(loaded.tasks.empty()) << c.what;
    EXPECT_NE(loaded.note.find(c.note), std::string::npos) << c.what << ": " << loaded.note;
    EXPECT_EQ(fs::path(loaded.kept_as).filename(), c.aside) << c.what;
    // Setting a file aside must keep its bytes as they were, so that its owner can still recover
    // the jobs.
    EXPECT_EQ(ReadFile(loaded.kept_as), c.content) << c.what << ": nothing is lost";
    EXPECT_FALSE(fs::exists(file)) << c.what;
    // Frees the name for the next row, which would otherwise be kept under a numbered one.
    fs::remove(loaded.kept_as);
  }
  // A second damaged file does not replace the first one kept aside.
  std::ofstream(file) << "junk 1";
  // The stream above is a temporary and is closed at the end of its statement, so the text is on
  // disk before this load.
  EXPECT_EQ(fs::path(QueueStore(file).Load().kept_as).filename(), "queue.json.damaged");
  std::ofstream(file) << "junk 2";
  EXPECT_EQ(fs::path(QueueStore(file).Load().kept_as).filename(), "queue.json.damaged1");
  EXPECT_EQ(ReadFile(dir.path() / "queue.json.damaged"), "junk 1");
}

// A named pipe would hold every start waiting for a writer; /dev/zero never
// ends. They are not read, and set aside like a damaged file.
TEST(QueueStore, WhatIsNotARegularFileOfSaneSizeIsNotRead) {
  TempDir dir;
  const fs::path file = dir.path() / "queue.json";
  const struct {
    const char* what;
    // Makes the object at the queue's path. Each row leaves that path free again for the next.
    std::function<void()> make;
    const char* note;
  } cases[] = {
      {"a named pipe", [&] { ASSERT_EQ(mkfifo(file.c_str(), 0600), 0); }, "not a regular file"},
      {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", file); }, "not a regular file"},
      {"a folder", [&] { fs::create_directory(file); }, "not a regular file"},
      {"65 MB",
       [&] {
         { std::ofstream(file) << "{"; }
         // Grows the file to 65 * 1024 * 1024 bytes without writing them, so the case is quick and
         // takes hardly any disk space.
         fs::resize_file(file, 65 << 20);
       },
       "too large"},
  };
  for (const auto& c : cases) {
    c.make();
    QueueStore store(file.string());
    const LoadedQueue loaded = store.Load();
    EXPECT_TRUE(loaded.tasks.empty()) << c.what;
    EXPECT_NE(loaded.note.find(c.note), std::string::npos) << c.what << ": " << loaded.note;
    EXPECT_FALSE(loaded.kept_as.empty()) << c.what;
    // symlink_status looks at the link itself. A plain exists would follow it to its target.
    EXPECT_FALSE(fs::exists(fs::symlink_status(file))) << c.what << ": set aside";
    // remove_all, since what was set aside may be a folder. For a link it removes the link and not
    // the target, which the check after the loop confirms.
    fs::remove_all(loaded.kept_as);
    // Saving makes a regular file again.
    store.Save({Job("a.avi", "")});
    ASSERT_TRUE(store.Flush()) << c.what;
    EXPECT_EQ(QueueStore(file.string()).Load().tasks.size(), 1u) << c.what;
    fs::remove(file);
  }
  EXPECT_TRUE(fs::exists("/dev/zero"));
}

// A first start is no fault, so a missing file gives no note, unlike the existing but empty file
// above, which counts as damaged.
TEST(QueueStore, NoFileIsAnEmptyQueueWithoutANote) {
  TempDir dir;
  const LoadedQueue loaded = QueueStore((dir.path() / "queue.json").string()).Load();
  EXPECT_TRUE(loaded.tasks.empty());
  EXPECT_EQ(loaded.note, "");
}

}  // namespace
