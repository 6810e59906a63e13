// vantello-transcode on a terminal: the q key and the signals, driven
// through a pseudo-terminal.
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"
#include "support/test_media.h"

namespace {

struct Child {
  pid_t pid = -1;
  int terminal = -1;
};

// Starts the program on a new pseudo-terminal.
Child Start(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  Child child;
  child.pid = forkpty(&child.terminal, nullptr, nullptr, nullptr);
  if (child.pid == 0) {
    execv(argv[0], argv.data());
    _exit(127);
  }
  return child;
}

// Reads what the program wrote until `text` appears or it ends.
std::string ReadUntil(const Child& child, const std::string& text) {
  std::string seen;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(child.terminal, buffer, sizeof buffer);
    if (n <= 0) return seen;
    seen.append(buffer, static_cast<std::size_t>(n));
    if (seen.find(text) != std::string::npos) return seen;
  }
}

int Wait(const Child& child) {
  int status = 0;
  waitpid(child.pid, &status, 0);
  close(child.terminal);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class TerminalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test_media::ClipSpec clip;
    clip.format = "avi";
    clip.video_codec = "mpeg4";
    clip.audio_codec = "";
    clip.seconds = 60;
    source_ = (dir_.path() / "long.avi").string();
    test_media::MakeClip(source_, clip);
  }
  std::vector<std::string> Args(const std::string& output) const {
    // Reading at the input's own rate keeps the conversion going long enough.
    return {VANTELLO_TRANSCODE, "-re", "-i", source_, "-vcodec", "mpeg4", output};
  }
  TempDir dir_;
  std::string source_;
};

TEST_F(TerminalTest, QEndsTheConversionAsAtTheEndOfTheInput) {
  const std::string output = (dir_.path() / "q.mkv").string();
  const Child child = Start(Args(output));
  ASSERT_GT(child.pid, 0);
  const std::string seen = ReadUntil(child, "frame=");
  EXPECT_NE(seen.find("Press [q] to stop encoding"), std::string::npos);
  ASSERT_EQ(write(child.terminal, "q", 1), 1);
  ReadUntil(child, "muxing overhead");
  EXPECT_EQ(Wait(child), 0);
  // The output was finished: it opens and holds what was converted.
  const auto streams = test_media::Probe(output);
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_GT(streams[0].frames_or_packets, 0);
  EXPECT_LT(streams[0].duration_seconds, 30);
}

TEST_F(TerminalTest, ASignalEndsTheRunWithItsNumber) {
  const std::string output = (dir_.path() / "signal.mkv").string();
  const Child child = Start(Args(output));
  ASSERT_GT(child.pid, 0);
  ReadUntil(child, "frame=");
  kill(child.pid, SIGTERM);
  const std::string seen = ReadUntil(child, "terminating.");
  EXPECT_NE(seen.find("Received signal 15: terminating."), std::string::npos);
  EXPECT_EQ(Wait(child), 255);
}

// Runs vantello-transcode with `input` on its standard input (a pipe, not a
// terminal); its exit status.
int RunWithInput(const std::vector<std::string>& args, const std::string& input) {
  int in[2];
  if (pipe(in) != 0) return -1;
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], STDIN_FILENO);
    close(in[0]);
    close(in[1]);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(in[0]);
  [[maybe_unused]] const ssize_t n = write(in[1], input.data(), input.size());
  close(in[1]);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// An existing output is overwritten only with -y or a "y" typed on the
// terminal; standard input that is no terminal is not asked, whatever it
// holds.
TEST(OverwriteTest, AnExistingOutputIsKeptUnlessTheUserSaysSo) {
  const TempDir dir;
  const std::string source = test_media::FixturePath(test_media::Fixture::kWavAudio);
  const std::string output = (dir.path() / "out.wav").string();
  const struct {
    const char* what;
    bool terminal;
    bool yes_option;
    std::string typed;
    bool overwritten;
  } cases[] = {
      {"no terminal, nothing typed", false, false, "", false},
      {"no terminal, n", false, false, "n\n", false},
      {"no terminal, y", false, false, "y\n", false},
      {"no terminal, -y", false, true, "", true},
      {"terminal, n", true, false, "n\n", false},
      {"terminal, y", true, false, "y\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    dir.Write("out.wav", "keep me");
    std::vector<std::string> args{VANTELLO_TRANSCODE};
    if (c.yes_option) args.push_back("-y");
    args.insert(args.end(), {"-i", source, output});
    int status = -1;
    if (c.terminal) {
      const Child child = Start(args);
      ASSERT_GT(child.pid, 0);
      ReadUntil(child, "Overwrite ? [y/N] ");
      ASSERT_EQ(write(child.terminal, c.typed.data(), c.typed.size()),
                static_cast<ssize_t>(c.typed.size()));
      ReadUntil(child, "\x04");  // to the end of its output
      status = Wait(child);
    } else {
      status = RunWithInput(args, c.typed);
    }
    EXPECT_EQ(status == 0, c.overwritten) << status;
    std::ifstream in(output, std::ios::binary);
    const std::string content{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_EQ(content != "keep me", c.overwritten);
  }
}

}  // namespace
