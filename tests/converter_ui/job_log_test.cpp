// A job's log file: where it is kept, how it is named, its bound, and
// which files may be removed as logs.
#include "jobs/job_log.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The numbered line `n` of a run (about 50 bytes with its line end).
std::string Numbered(int n) {
  char text[64];
  std::snprintf(text, sizeof text, "line %06d of the engine's messages, as it printed", n);
  return text;
}

// Reads the number of a line Numbered wrote; none for any other line.
std::optional<int> NumberOf(const std::string& line) {
  int n = 0;
  if (std::sscanf(line.c_str(), "line %d of", &n) == 1 && line == Numbered(n)) return n;
  return std::nullopt;
}

TEST(JobLog, KeepsTheBeginningAndTheEndWithinTheBound) {
  constexpr std::size_t kLimit = 4096;
  const std::size_t line = Numbered(0).size() + 1;
  // Numbered lines, then the result: a run well under the bound, one that
  // ends exactly at it, one a byte over, and runs far over it.
  const int at = static_cast<int>((kLimit - 40) / line);
  const std::size_t exact_result = kLimit - at * line - 1;
  const struct {
    int count;
    std::size_t result_size;
  } cases[] = {
      {1, 9}, {40, 9}, {at, exact_result}, {at, exact_result + 1}, {200, 9}, {20000, 9},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const fs::path path = dir.path() / "job.log";
    const std::string result = "Completed" + std::string(c.result_size - 9, '.');
    std::size_t written = result.size() + 1;
    {
      JobLog log(kLimit);
      ASSERT_TRUE(log.Open(path.string()));
      for (int n = 0; n < c.count; ++n) {
        log.AppendLine(Numbered(n));
        written += line;
      }
      log.AppendLine(result);
    }
    const std::string text = FileText(path);
    const std::string what = std::to_string(written) + " bytes written";
    EXPECT_LE(text.size(), kLimit) << what;
    const auto lines = Lines(text);
    ASSERT_GE(lines.size(), 2u) << what;
    EXPECT_EQ(lines.front(), Numbered(0)) << what;
    EXPECT_EQ(lines.back(), result) << "the result is kept, " << what;
    // The lines kept run on from the first and up to the last; between
    // the two runs one line tells how many were left out.
    int expected = 0;
    int notes = 0;
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
      if (const auto n = NumberOf(lines[i])) {
        EXPECT_EQ(*n, expected) << what << ": line " << i;
        expected = *n + 1;
        continue;
      }
      ++notes;
      unsigned long long left_lines = 0, left_bytes = 0;
      ASSERT_EQ(std::sscanf(lines[i].c_str(), "[... %llu lines (%llu bytes) left out here ...]",
                            &left_lines, &left_bytes),
                2)
          << lines[i];
      ASSERT_TRUE(NumberOf(lines[i + 1])) << lines[i + 1];
      EXPECT_EQ(static_cast<int>(left_lines), *NumberOf(lines[i + 1]) - expected) << what;
      EXPECT_EQ(left_bytes, left_lines * line) << what;
      expected = *NumberOf(lines[i + 1]);
    }
    EXPECT_EQ(expected, c.count) << "the last numbered line is kept, " << what;
    EXPECT_EQ(notes, written > kLimit ? 1 : 0) << what;
    if (written <= kLimit) {
      EXPECT_EQ(text.size(), written) << "kept whole";
    }
  }
}

TEST(JobLog, PartsOfLinesAndLongLines) {
  TempDir dir;
  const fs::path path = dir.path() / "job.log";
  {
    JobLog log(2048);
    ASSERT_TRUE(log.Open(path.string()));
    log.Append("frame=  10 ");
    log.Append("fps=25\nframe=  20");
    log.Append(" fps=25\n");
    log.AppendLine(std::string(5000, 'x'));  // far longer than the bound
    log.AppendLine("two\nlines");
    log.Append("the end without its line end");
  }
  const auto lines = Lines(FileText(path));
  ASSERT_EQ(lines.size(), 6u) << FileText(path);
  EXPECT_EQ(lines[0], "frame=  10 fps=25");
  EXPECT_EQ(lines[1], "frame=  20 fps=25");
  EXPECT_LT(lines[2].size(), 1024u);
  EXPECT_TRUE(lines[2].ends_with("x [...]")) << lines[2].substr(lines[2].size() - 20);
  EXPECT_EQ(lines[3], "two");
  EXPECT_EQ(lines[4], "lines");
  EXPECT_EQ(lines[5], "the end without its line end");
  EXPECT_LE(fs::file_size(path), 2048u);
}

TEST(JobLog, WriteErrorsAreIgnored) {
  // A full disk: every write fails, and the job's calls go on.
  JobLog full(1024);
  ASSERT_TRUE(full.Open("/dev/full"));
  for (int n = 0; n < 500; ++n) full.AppendLine(Numbered(n));
  full.Close();
  // A log that did not open does nothing.
  TempDir dir;
  JobLog missing;
  EXPECT_FALSE(missing.Open((dir.path() / "gone" / "job.log").string()));
  missing.AppendLine("nothing");
  missing.Close();
  EXPECT_FALSE(fs::exists(dir.path() / "gone"));
}

// Sets an environment variable for a scope, and puts it back.
class EnvScope {
 public:
  EnvScope(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~EnvScope() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(JobLogFolder, IsUnderTheUsersStateFolder) {
  const struct {
    const char* state;
    const char* home;
    std::string expected;
  } cases[] = {
      {"/state", "/home/u", "/state/vantello/logs"},
      {nullptr, "/home/u", "/home/u/.local/state/vantello/logs"},
      {"relative", "/home/u", "/home/u/.local/state/vantello/logs"},
      {"", "/home/u", "/home/u/.local/state/vantello/logs"},
      {nullptr, nullptr, ""},
  };
  for (const auto& c : cases) {
    const EnvScope state("XDG_STATE_HOME", c.state), home("HOME", c.home);
    EXPECT_EQ(JobLogFolder(), c.expected) << (c.state ? c.state : "(unset)");
  }
}

TEST(NewJobLogPath, NamesEachLogAfterItsSourceSafely) {
  TempDir dir;
  const fs::path folder = dir.path() / "state" / "vantello" / "logs";
  const struct {
    std::string source;
    std::string shows;  // what the name shows of the source
  } cases[] = {
      {"clip.mp4", "-clip.mp4.log"},
      {"/videos/holiday/trip.mp4", "-trip.mp4.log"},
      {"../../etc/passwd", "-passwd.log"},
      {".hidden.mkv", "-hidden.mkv.log"},
      {"a\nb\tc\x7f.avi", "-a_b_c_.avi.log"},
      {"caf\xc3\xa9 \xff\xfe.ts", "-caf\xc3\xa9 __.ts.log"},
      {"\xe2\x82\xac", "-\xe2\x82\xac.log"},
      {"", "-source.log"},
      {"...x", "-x.log"},
      {std::string(300, 'x') + ".mp4", "-" + std::string(100, 'x') + ".log"},
      {"clip.mp4", "-clip.mp4-2.log"},  // the same source again, within the second
  };
  std::set<std::string> made;
  for (const auto& c : cases) {
    const std::string path = NewJobLogPath(c.source, folder.string());
    ASSERT_FALSE(path.empty()) << c.source;
    const fs::path file(path);
    EXPECT_EQ(file.parent_path(), folder) << c.source;
    EXPECT_TRUE(made.insert(path).second) << "a new file each time: " << path;
    const std::string name = file.filename().string();
    EXPECT_NE(name[0], '.');
    EXPECT_LE(name.size(), 130u);
    // A second's change between two calls moves the number aside.
    if (c.shows.find("-2.log") == std::string::npos) {
      EXPECT_TRUE(name.ends_with(c.shows)) << name << " for " << c.source;
    }
    struct stat status {};
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode));
    EXPECT_EQ(status.st_mode & 0777, 0600u) << name;
    EXPECT_EQ(status.st_size, 0);
  }
  struct stat status {};
  ASSERT_EQ(stat(folder.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0700u);
  EXPECT_EQ(NewJobLogPath("clip.mp4", ""), "") << "no folder, no log";
}

TEST(RemoveJobLog, RemovesOnlyALogInsideTheFolder) {
  TempDir dir;
  const fs::path folder = dir.path() / "logs";
  const std::string log = NewJobLogPath("clip.mp4", folder.string());
  ASSERT_FALSE(log.empty());
  const std::string outside = dir.Write("precious.log", "keep me");
  const std::string not_a_log = (folder / "notes.txt").string();
  std::ofstream(not_a_log) << "keep me";
  fs::create_directory(folder / "sub");
  const std::string deeper = (folder / "sub" / "deeper.log").string();
  std::ofstream(deeper) << "keep me";
  const fs::path link = folder / "link.log";
  fs::create_symlink(outside, link);
  fs::create_directory(folder / "dir.log");

  const std::string refused[] = {
      outside,                                    // another folder
      (folder / ".." / "precious.log").string(),  // through the parent
      not_a_log,                                  // not a log
      deeper,                                     // below the folder
      link.string(),                              // a link out of it
      (folder / "dir.log").string(),              // a folder
      folder.string(),                            // the folder itself
      "clip.log",                                 // relative
      (folder / "missing.log").string(),          // nothing there
  };
  for (const std::string& path : refused) EXPECT_FALSE(RemoveJobLog(path, folder.string())) << path;
  EXPECT_EQ(FileText(outside), "keep me");
  EXPECT_TRUE(fs::exists(not_a_log));
  EXPECT_TRUE(fs::exists(deeper));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_TRUE(fs::is_directory(folder / "dir.log"));

  EXPECT_FALSE(RemoveJobLog(log, "")) << "no folder: nothing is a log";
  EXPECT_TRUE(RemoveJobLog(log, folder.string()));
  EXPECT_FALSE(fs::exists(log));
}

}  // namespace
