// Conversions that must fail: each ends with a failure report (through the
// callback, and as a nonzero exit status of vantello-transcode), says why,
// leaves the user's files as they were and leaves no empty output behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "support/test_media.h"
#include "transcoder/engine.h"

namespace {

namespace fs = std::filesystem;
using test_media::Fixture;
using test_media::FixturePath;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string LogPrefix(const fs::path& folder) {
  return (folder / "log").string();
}

struct Outcome {
  int failures = 0;
  std::string message;  // the failure report; for the program, what it wrote to standard error
  int status = 0;       // the program's exit status
};

Outcome ConvertInProcess(const std::vector<std::string>& args) {
  std::vector<const char*> argv{"ffmain"};
  for (const std::string& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  Outcome outcome;
  FFMpeg_StartConvert(
      static_cast<int>(argv.size()) - 1, argv.data(),
      [&outcome](const char*, int64_t, double, double, int failed, const char* message) {
        if (!failed) return;
        ++outcome.failures;
        outcome.message = message;
      });
  return outcome;
}

// Runs vantello-transcode with standard input from /dev/null (no terminal,
// so nobody answers its questions) and standard error captured.
Outcome ConvertWithProgram(const std::vector<std::string>& args, const fs::path& folder) {
  const std::string errors = (folder / "stderr.txt").string();
  std::vector<std::string> all{VANTELLO_TRANSCODE, "-v", "0"};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int in = open("/dev/null", O_RDONLY);
    const int err = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || err < 0 || dup2(in, STDIN_FILENO) < 0 || dup2(err, STDERR_FILENO) < 0) _exit(126);
    execv(argv[0], argv.data());
    _exit(127);
  }
  Outcome outcome;
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) {
    outcome.status = -1;
    return outcome;
  }
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  outcome.message = ReadFile(errors);
  fs::remove(errors);
  return outcome;
}

// One way to fail. In `args`, "IN" stands for a private copy of the input
// clip, "OUT" for the output path (in the same folder, not there yet) and
// "LOG" for the two-pass log prefix (in the same folder).
struct FailureRow {
  const char* name;
  std::vector<std::string> args;
  std::string message;  // a part of the failure text
  // Made before the run with the files in place (folder, input, output).
  void (*prepare)(const fs::path&, const std::string&, const std::string&) = nullptr;
  Fixture input = Fixture::kH264AacMp4;
  // Not checked yet, and why.
  const char* pending = nullptr;
};

void PrintTo(const FailureRow& row, std::ostream* os) {
  *os << row.name;
}

class FailureTest : public ::testing::TestWithParam<FailureRow> {
 protected:
  void Run(bool in_process) {
    const FailureRow& row = GetParam();
    if (row.pending != nullptr) GTEST_SKIP() << row.pending;
    const TempDir dir;
    const std::string input = (dir.path() / "precious.mp4").string();
    const std::string output = (dir.path() / "out.mkv").string();
    fs::copy_file(FixturePath(row.input), input);
    if (row.prepare != nullptr) row.prepare(dir.path(), input, output);
    const auto files_before = Snapshot(dir.path());

    std::vector<std::string> args = row.args;
    for (std::string& a : args) {
      if (a == "IN") a = input;
      if (a == "OUT") a = output;
      if (a == "LOG") a = LogPrefix(dir.path());
    }
    const Outcome outcome =
        in_process ? ConvertInProcess(args) : ConvertWithProgram(args, dir.path());
    if (in_process) {
      EXPECT_EQ(outcome.failures, 1);
    } else {
      EXPECT_NE(outcome.status, 0);
      EXPECT_LT(outcome.status, 128) << "ended by a signal";
      EXPECT_EQ(outcome.message.find("Sanitizer"), std::string::npos) << outcome.message;
    }
    EXPECT_NE(outcome.message.find(row.message), std::string::npos)
        << "message: " << outcome.message;
    // The input and every other file are as they were, and the run left no
    // file behind.
    const auto files_after = Snapshot(dir.path());
    EXPECT_EQ(files_after.size(), files_before.size());
    for (const auto& [name, bytes] : files_before) {
      const auto now = files_after.find(name);
      if (now == files_after.end()) {
        ADD_FAILURE() << name << " is gone";
      } else {
        EXPECT_TRUE(now->second == bytes) << name << " changed";
      }
    }
    for (const auto& [name, bytes] : files_after) {
      EXPECT_TRUE(files_before.count(name)) << name << " was left behind";
    }
  }

  // Every file of `folder` by name, with its contents.
  static std::map<std::string, std::string> Snapshot(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(folder)) {
      files[entry.path().filename().string()] = ReadFile(entry.path().string());
    }
    return files;
  }
};

TEST_P(FailureTest, ThroughTheCallback) {
  Run(true);
}

TEST_P(FailureTest, ThroughTheProgram) {
  Run(false);
}

// The first pass with `encoder`, writing the log the second pass reads.
void FirstPass(const fs::path& folder, const std::string& input, const char* encoder) {
  const Outcome first =
      ConvertInProcess({"-i", input, "-an", "-vcodec", encoder, "-b", "300k", "-pass", "1",
                        "-passlogfile", LogPrefix(folder), (folder / "first-pass.mkv").string()});
  ASSERT_EQ(first.failures, 0) << first.message;
}

void FirstPassMpeg4(const fs::path& folder, const std::string& input, const std::string&) {
  FirstPass(folder, input, "mpeg4");
}

void FirstPassX264(const fs::path& folder, const std::string& input, const std::string&) {
  FirstPass(folder, input, "libx264");
}

void LinkToInput(const fs::path&, const std::string& input, const std::string& output) {
  fs::create_symlink(input, output);
}

void OutputExists(const fs::path&, const std::string&, const std::string& output) {
  std::ofstream(output, std::ios::binary) << "an earlier conversion the user keeps\n";
}

void HardLinkToInput(const fs::path&, const std::string& input, const std::string& output) {
  fs::create_hard_link(input, output);
}

const FailureRow kRows[] = {
    {"OutputOnAFullDisk",
     {"-i", "IN", "-y", "-f", "matroska", "/dev/full"},
     "No space left on device",
     nullptr,
     Fixture::kH264AacMp4},
    // Only the input's name, as when -i is forgotten: it is not taken for
    // the output and emptied.
    {"NoInput", {"IN"}, "At least one input file must be specified"},
    {"NoInputWithOverwrite",
     {"-y", "-vcodec", "mpeg4", "IN"},
     "At least one input file must be specified"},
    {"OutputIsTheInput", {"-i", "IN", "-y", "IN"}, "is the same file as input file"},
    // An output named before an error later on the line is not created, and
    // an existing one is not emptied.
    {"LaterErrorCreatesNoOutput",
     {"-i", "IN", "OUT", "-croptop", "7", "OUT"},
     "Top crop size must be a multiple of 2"},
    {"LaterErrorKeepsAnExistingOutput",
     {"-i", "IN", "-y", "OUT", "-padleft", "-2", "OUT"},
     "Incorrect left pad size",
     OutputExists},
    {"OutputLinksToTheInput",
     {"-i", "IN", "-y", "OUT"},
     "is the same file as input file",
     LinkToInput},
    {"OutputIsAHardLinkOfTheInput",
     {"-i", "IN", "-y", "OUT"},
     "is the same file as input file",
     HardLinkToInput},
    // Nothing of the input lies after 10 s: no empty file is left.
    {"StartPastTheEnd", {"-i", "IN", "-ss", "10", "OUT"}, "Nothing was written to"},
    {"ZeroAudioChannels", {"-i", "IN", "-ac", "0", "OUT"}, "Incorrect audio channel count 0"},
    {"ZeroSampleRate", {"-i", "IN", "-ar", "0", "OUT"}, "Incorrect audio sample rate 0"},
    // A stream copied into a format that cannot hold its codec is refused
    // before the output is created, in words the user can act on.
    {"CopyTheFormatCannotHold",
     {"-i", "IN", "-vcodec", "copy", "-acodec", "copy", "-f", "mp4", "OUT"},
     "The MP4 format cannot hold flv1 video; choose a profile that converts it",
     nullptr,
     Fixture::kFlv1Mp3Flv},
    {"EncoderRefusesToOpen",
     {"-i", "IN", "-vcodec", "mpeg4", "-r", "1000000", "OUT"},
     "Error while opening codec for output stream #0.0"},
    // A log the encoder did not write is refused before it reaches the
    // encoder, which would end the process on it.
    {"X264LogForMpeg4",
     {"-i", "IN", "-an", "-vcodec", "mpeg4", "-pass", "2", "-passlogfile", "LOG", "OUT"},
     "the mpeg4 encoder did not write it",
     FirstPassX264},
    {"Mpeg4LogForX264",
     {"-i", "IN", "-an", "-vcodec", "libx264", "-b", "300k", "-pass", "2", "-passlogfile", "LOG",
      "OUT"},
     "the libx264 encoder did not write it",
     FirstPassMpeg4},
    // The encoder's own log, but a bit rate it cannot reach: the encoder
    // refuses to open (and libavcodec must not take the process down).
    {"SecondPassBitRateTooLow",
     {"-i", "IN", "-an", "-vcodec", "mpeg4", "-b", "2000", "-pass", "2", "-passlogfile", "LOG",
      "OUT"},
     "Error while opening codec for output stream #0.0",
     FirstPassMpeg4},
};

INSTANTIATE_TEST_SUITE_P(Rows, FailureTest, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<FailureRow>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace

namespace {

// While no output stream has a time, the report gives 0 s, not the
// engine's "no time yet" mark.
TEST(ProgressReport, NoTimeYetIsNotATime) {
  const TempDir dir;
  const std::string output = (dir.path() / "out.mkv").string();
  const std::string input = FixturePath(Fixture::kH264AacMp4);
  const char* argv[] = {"ffmain", "-v", "-1",           "-i",   input.c_str(),
                        "-t",     "0",  output.c_str(), nullptr};
  std::vector<double> times;
  FFMpeg_StartConvert(
      8, argv,
      [&times](const char*, int64_t, double seconds, double kbits, int failed,
               const char* message) {
        if (failed) {
          EXPECT_NE(std::string(message).find("Nothing was written"), std::string::npos) << message;
          return;
        }
        times.push_back(seconds);
        EXPECT_GE(kbits, 0.0);
      });
  ASSERT_FALSE(times.empty());
  for (double t : times) EXPECT_EQ(t, 0.0);  // nothing was written
}

}  // namespace
