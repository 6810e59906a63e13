// vantello's player on the desktop, under its own Xvfb and session bus:
// several files play as a list, playerctl sees the player (MPRIS), reads its
// position and metadata, pauses and seeks it and sets its volume, which the
// next start keeps; a stand-in screensaver service is asked to stay away
// while the player plays and let go on pause.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "support/temp_dir.h"
#include "support/test_media.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_process::Child;
using test_process::Eventually;
using test_process::kPatience;
using test_process::ReadFile;
using test_process::RunTool;

// A session bus of the test's own.
class SessionBus {
 public:
  explicit SessionBus(const fs::path& dir)
      : log_(dir / "dbus.log"),
        daemon_({"dbus-daemon", "--session", "--nofork", "--print-address"}, {}, log_) {
    Eventually([&] {
      const std::string out = ReadFile(log_);
      const size_t at = out.find("unix:");
      if (at == std::string::npos) return false;
      const size_t end = out.find('\n', at);
      if (end == std::string::npos) return false;
      address_ = out.substr(at, end - at);
      return true;
    });
  }
  std::string Variable() const { return "DBUS_SESSION_BUS_ADDRESS=" + address_; }
  bool ok() const { return !address_.empty(); }

 private:
  fs::path log_;
  Child daemon_;
  std::string address_;
};

std::string Trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

TEST(PlayerDesktop, PlaylistMediaPlayerServiceAndScreensaver) {
  TempDir dir;
  const fs::path first = dir.path() / "first.mp4", second = dir.path() / "second.mp4";
  test_media::MakeClip(first.string(), test_media::SmallMp4Clip(2));
  test_media::MakeClip(second.string(), test_media::SmallMp4Clip(30));
  const fs::path home = dir.path() / "home", runtime = dir.path() / "runtime";
  fs::create_directories(home);
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all);

  test_process::Xvfb xvfb("1024x768x24", dir.path() / "xvfb.log");
  SessionBus bus(dir.path());
  ASSERT_TRUE(bus.ok()) << "dbus-daemon is missing (scripts/setup installs it)";
  const fs::path saver_log = dir.path() / "screensaver.log";
  Child saver({FAKE_SCREENSAVER_PATH}, {bus.Variable()}, saver_log);
  ASSERT_TRUE(Eventually([&] { return ReadFile(saver_log).find("ready") != std::string::npos; }));

  const std::vector<std::string> env{"DISPLAY=" + xvfb.name(),
                                     "HOME=" + home.string(),
                                     "XDG_CONFIG_HOME=" + (home / ".config").string(),
                                     "XDG_RUNTIME_DIR=" + runtime.string(),
                                     "SDL_AUDIODRIVER=dummy",
                                     bus.Variable()};
  const auto tool = [&](const std::vector<std::string>& argv) {
    const auto out = RunTool(argv, env, dir.path() / "tool.out");
    return out ? Trimmed(*out) : std::string("(failed)");
  };
  const auto ctl = [&](const std::vector<std::string>& args) {
    std::vector<std::string> argv{"playerctl", "--player=vantello"};
    argv.insert(argv.end(), args.begin(), args.end());
    return tool(argv);
  };
  const fs::path log = dir.path() / "vantello.log";
  {
    Child app({VANTELLO_PATH, first.string(), second.string()}, env, log);
    ASSERT_TRUE(Eventually([&] {
      return tool({"playerctl", "--list-all"}) == "vantello";
    })) << ReadFile(log);
    // Playing keeps the screensaver away.
    EXPECT_TRUE(Eventually([&] {
      return ReadFile(saver_log).find("Inhibit 1") != std::string::npos;
    })) << ReadFile(saver_log);

    // The short first file ends and the list goes on to the second, its
    // place in the window's title.
    ASSERT_TRUE(Eventually([&] {
      return ctl({"metadata", "xesam:title"}) == "second.mp4";
    })) << ReadFile(log);
    EXPECT_TRUE(Eventually([&] {
      return tool({"xdotool", "search", "--name", "^second\\.mp4 \\(2/2\\)$"}) != "(failed)";
    }));
    EXPECT_EQ(ctl({"metadata", "xesam:url"}), "file://" + second.string());
    const std::string length = ctl({"metadata", "mpris:length"});
    EXPECT_NEAR(std::stod(length), 30e6, 0.5e6) << length;
    EXPECT_EQ(ctl({"status"}), "Playing");
    EXPECT_TRUE(Eventually([&] { return std::stod(ctl({"position"})) > 0.2; }));

    // Paused: the player says so, and the screensaver may come again.
    ASSERT_EQ(ctl({"pause"}), "");
    EXPECT_TRUE(Eventually([&] { return ctl({"status"}) == "Paused"; }));
    EXPECT_TRUE(Eventually([&] {
      return ReadFile(saver_log).find("UnInhibit 1") != std::string::npos;
    })) << ReadFile(saver_log);

    // Seeking to a place, paused.
    ASSERT_EQ(ctl({"position", "12"}), "");
    EXPECT_TRUE(Eventually([&] {
      const double p = std::stod(ctl({"position"}));
      return p > 11.5 && p < 12.6;
    })) << ctl({"position"});

    // Playing again asks again.
    ASSERT_EQ(ctl({"play"}), "");
    EXPECT_TRUE(Eventually([&] {
      return ReadFile(saver_log).find("Inhibit 2") != std::string::npos;
    })) << ReadFile(saver_log);

    ASSERT_EQ(ctl({"volume", "0.4"}), "");
    EXPECT_TRUE(Eventually([&] { return ctl({"volume"}) == "0.400000"; })) << ctl({"volume"});
    // The system's quit (SIGTERM) ends it; what it held is let go.
  }
  EXPECT_NE(ReadFile(saver_log).find("UnInhibit 2"), std::string::npos) << ReadFile(saver_log);

  // The next start has the volume the last one ended with.
  Child again({VANTELLO_PATH}, env, log);
  ASSERT_TRUE(Eventually([&] { return tool({"playerctl", "--list-all"}) == "vantello"; }));
  EXPECT_EQ(ctl({"volume"}), "0.400000");
  EXPECT_EQ(ctl({"status"}), "Stopped");
}

}  // namespace
