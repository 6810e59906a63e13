// A batch spread over processes, as docs/scaling.md shows: GNU parallel runs
// vantello-convert two at a time on clips that all have the same name, into
// one folder. No process writes over another's output, and each job's exit
// status says how its file went.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "support/test_media.h"

namespace {

namespace fs = std::filesystem;
using test_media::Fixture;
using test_media::FixturePath;

constexpr const char* kParallel = "/usr/bin/parallel";

TEST(Scaling, GnuParallelIntoOneFolder) {
  ASSERT_EQ(access(kParallel, X_OK), 0) << "GNU parallel is missing: run scripts/setup";
  const TempDir dir;
  const fs::path out = dir.path() / "out";
  // Six clips of the same name from six folders, and one that is no media.
  std::vector<std::string> inputs;
  for (int i = 0; i < 6; ++i) {
    const fs::path folder = dir.path() / ("card" + std::to_string(i));
    fs::create_directories(folder);
    fs::copy_file(FixturePath(Fixture::kWavAudio), folder / "clip.wav");
    inputs.push_back((folder / "clip.wav").string());
  }
  const fs::path broken = dir.path() / "broken";
  fs::create_directories(broken);
  fs::copy_file(FixturePath(Fixture::kNotMedia), broken / "clip.wav");
  inputs.push_back((broken / "clip.wav").string());

  std::ostringstream command;
  // parallel keeps its notes in HOME; --will-cite keeps it quiet.
  command << "HOME='" << dir.path().string() << "' " << kParallel
          << " --will-cite --halt never -j2 --joblog '" << (dir.path() / "jobs.log").string()
          << "' '" << VANTELLO_CONVERT << "' --profile mp3.ini --dest '" << out.string()
          << "' {} ::: ";
  for (const std::string& input : inputs) command << "'" << input << "' ";
  command << "> '" << (dir.path() / "parallel.out").string() << "' 2>&1";
  const int status = std::system(command.str().c_str());
  ASSERT_TRUE(WIFEXITED(status));
  // parallel's status is the number of jobs that failed.
  EXPECT_EQ(WEXITSTATUS(status), 1);

  // Every job's exit status, by its input: the six clips 0, the broken one 1.
  std::ifstream log(dir.path() / "jobs.log");
  std::string line;
  std::getline(log, line);  // the heading
  std::map<std::string, int> exits;
  while (std::getline(log, line)) {
    // Seq Host Starttime JobRuntime Send Receive Exitval Signal Command
    std::istringstream fields(line);
    std::string seq, host, start, runtime, send, receive, signal, program, word, input;
    int exit_value = -1;
    fields >> seq >> host >> start >> runtime >> send >> receive >> exit_value >> signal;
    while (fields >> word) input = word;  // the last word is the input
    exits[input] = exit_value;
  }
  ASSERT_EQ(exits.size(), inputs.size());
  for (const std::string& input : inputs) {
    EXPECT_EQ(exits[input], input.find("broken") == std::string::npos ? 0 : 1) << input;
  }

  // Six outputs, each under a name of its own, none left unfinished.
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(out)) {
    const std::string name = entry.path().filename().string();
    EXPECT_NE(name[0], '.') << "a temporary file was left: " << name;
    if (name[0] == '.') continue;
    names.insert(name);
    EXPECT_NO_THROW({
      const auto streams = test_media::Probe(entry.path().string());
      ASSERT_EQ(streams.size(), 1u);
      EXPECT_EQ(streams[0].codec, "mp3");
      EXPECT_NEAR(streams[0].duration_seconds, 2.0, 0.1);
    }) << name;
  }
  EXPECT_EQ(names, (std::set<std::string>{"clip.mp3", "clip1.mp3", "clip2.mp3", "clip3.mp3",
                                          "clip4.mp3", "clip5.mp3"}));
}

}  // namespace
