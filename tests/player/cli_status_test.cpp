// vantello-play's exit status: a file that cannot be played ends the program
// with a nonzero status, as a command-line program should.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"
#include "support/test_media.h"

namespace {

using test_media::Fixture;
using test_media::FixturePath;

// The exit status of vantello-play on `file`, headless (SDL's dummy video and
// audio drivers), its output thrown away; -1 when it was still running after
// a minute (it is then killed).
int PlayStatus(const std::string& file) {
  std::vector<std::string> args{VANTELLO_PLAY_PATH, file};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    if (null < 0 || dup2(null, STDIN_FILENO) < 0 || dup2(null, STDOUT_FILENO) < 0 ||
        dup2(null, STDERR_FILENO) < 0) {
      _exit(126);
    }
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    execv(argv[0], argv.data());
    _exit(127);
  }
  if (pid < 0) return -2;
  int status = 0;
  for (int waited = 0; waitpid(pid, &status, WNOHANG) == 0; ++waited) {
    if (waited == 600) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(PlayerExitStatus, FilesThatCannotBePlayedEndWithAFailure) {
  const TempDir dir;
  const std::string empty = dir.Write("empty.mp4", "");
  for (const std::string& file :
       {(dir.path() / "missing.mp4").string(), empty, FixturePath(Fixture::kNotMedia),
        FixturePath(Fixture::kTruncatedMp4)}) {
    EXPECT_EQ(PlayStatus(file), 1) << file;
  }
}

}  // namespace
