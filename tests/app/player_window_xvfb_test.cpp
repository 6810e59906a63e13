// vantello's player in a real X window (its own Xvfb), driven with xdotool
// as a user would: a file named on the command line plays with moving
// pictures and sound (SDL's disk audio driver), Space pauses it, a second
// `vantello OTHER` plays OTHER in the first instance and ends, and Ctrl+Q
// ends the application with status 0. A screenshot of the player is kept as
// <build>/test-screens/player-window.png.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QImage>
#include <array>
#include <bit>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "support/test_media.h"
#include "xwd.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using xvfb_screen::ParseXwd;

constexpr auto kPatience = 60s;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A child process with extra environment variables, its output appended to
// `log` (or captured to `out`); stopped and reaped when it goes.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env,
        const fs::path& log, int pass_fd = -1) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.push_back(*e);
    for (const std::string& e : extra_env) env.push_back(e);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (pass_fd >= 0) posix_spawn_file_actions_adddup2(&actions, pass_fd, 3);
    std::vector<char*> args, envp;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    const int error =
        posix_spawnp(&pid_, argv[0].c_str(), &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) throw std::runtime_error("could not start " + argv[0]);
  }
  ~Child() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    if (!Wait(5s)) {
      kill(pid_, SIGKILL);
      Wait(kPatience);
    }
  }
  std::optional<int> Wait(Clock::duration patience) {
    const auto deadline = Clock::now() + patience;
    while (pid_ > 0) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      if (Clock::now() >= deadline) break;
      std::this_thread::sleep_for(20ms);
    }
    return status_;
  }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

bool Eventually(const std::function<bool()>& condition, Clock::duration patience = kPatience) {
  const auto deadline = Clock::now() + patience;
  while (Clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return condition();
}

// A private X server on a free display, with the tools that drive it.
class Display {
 public:
  explicit Display(const fs::path& dir) : dir_(dir), log_(dir / "tools.log") {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    xvfb_ =
        std::make_unique<Child>(std::vector<std::string>{"Xvfb", "-displayfd", "3", "-screen", "0",
                                                         "1600x900x24", "-nolisten", "tcp"},
                                std::vector<std::string>{}, dir / "xvfb.log", fds[1]);
    close(fds[1]);
    std::string number;
    while (number.empty() || number.back() != '\n') {
      pollfd p{fds[0], POLLIN, 0};
      if (poll(&p, 1, 30000) <= 0) break;
      char c = 0;
      if (read(fds[0], &c, 1) != 1) break;
      number += c;
    }
    close(fds[0]);
    if (number.size() < 2) throw std::runtime_error("Xvfb did not start");
    number.pop_back();
    name_ = ":" + number;
  }
  const std::string& name() const { return name_; }

  // Runs a short tool to its end; its output, or nothing when it failed.
  std::optional<std::string> Run(const std::vector<std::string>& argv) {
    const fs::path out = dir_ / "tool.out";
    fs::remove(out);
    Child child(argv, {"DISPLAY=" + name_}, out);
    if (child.Wait(kPatience) != 0) return std::nullopt;
    return ReadFile(out);
  }
  void Key(const std::string& keys) {
    ASSERT_TRUE(Run({"xdotool", "key", "--delay", "60", keys}));
    std::this_thread::sleep_for(200ms);
  }
  // The place of the window named `title` (its first match).
  std::optional<QRect> Window(const std::string& title) {
    const auto out = Run({"xdotool", "search", "--name", "^" + title + "$", "getwindowgeometry"});
    if (!out) return std::nullopt;
    std::smatch m;
    static const std::regex kGeometry(R"(Position: (-?\d+),(-?\d+)[\s\S]*Geometry: (\d+)x(\d+))");
    if (!std::regex_search(*out, m, kGeometry)) return std::nullopt;
    return QRect(std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4]));
  }
  QImage Screenshot() {
    const fs::path file = dir_ / "screen.xwd";
    EXPECT_TRUE(Run({"xwd", "-root", "-silent", "-out", file.string()}));
    return ParseXwd(ReadFile(file));
  }

 private:
  fs::path dir_, log_;
  std::unique_ptr<Child> xvfb_;
  std::string name_;
};

int64_t SizeOf(const fs::path& p) {
  std::error_code error;
  const auto size = fs::file_size(p, error);
  return error ? -1 : static_cast<int64_t>(size);
}

// Whether the raw sound holds anything but silence past `from`.
bool Sounds(const fs::path& raw, int64_t from) {
  const std::string data = ReadFile(raw);
  for (size_t i = static_cast<size_t>(std::max<int64_t>(from, 0)); i < data.size(); ++i)
    if (data[i] != 0) return true;
  return false;
}

TEST(PlayerWindow, PlaysPausesTakesAnotherFileAndQuits) {
  TempDir dir;
  const fs::path home = dir.path() / "home", runtime = dir.path() / "runtime",
                 log = dir.path() / "vantello.log", sound = dir.path() / "sound.raw";
  fs::create_directories(home);
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all);

  test_media::ClipSpec clip;
  clip.format = "mp4";
  clip.video_codec = "libx264";
  clip.audio_codec = "aac";
  clip.width = 320;
  clip.height = 240;
  clip.seconds = 30;
  const fs::path first = dir.path() / "first.mp4", other = dir.path() / "other clip.mp4";
  test_media::MakeClip(first.string(), clip);
  clip.width = 480;
  clip.height = 270;
  test_media::MakeClip(other.string(), clip);

  Display display(dir.path());
  const std::vector<std::string> env{"DISPLAY=" + display.name(),
                                     "HOME=" + home.string(),
                                     "XDG_CONFIG_HOME=" + (home / ".config").string(),
                                     "XDG_RUNTIME_DIR=" + runtime.string(),
                                     "SDL_AUDIODRIVER=disk",
                                     "SDL_DISKAUDIOFILE=" + sound.string()};
  Child app({VANTELLO_PATH, first.string()}, env, log);

  // The player shows the file, titled with its name, beside the converter.
  std::optional<QRect> player;
  ASSERT_TRUE(Eventually([&] { return (player = display.Window("first.mp4")).has_value(); }))
      << ReadFile(log);
  ASSERT_TRUE(display.Window("Vantello 2.3.1").has_value());
  // Its view: the window less the control bar below it.
  const auto view_of = [&](const QRect& window) {
    return QRect(window.x(), window.y(), window.width(), window.height() - 70);
  };
  std::this_thread::sleep_for(1500ms);
  const QImage a = display.Screenshot().copy(view_of(*player));
  std::this_thread::sleep_for(700ms);
  const QImage b = display.Screenshot().copy(view_of(*player));
  EXPECT_NE(a, b) << "the pictures do not move";
  // The picture is there: not all black.
  int lit = 0;
  for (int y = 0; y < a.height(); y += 4)
    for (int x = 0; x < a.width(); x += 4) lit += qGray(a.pixel(x, y)) > 40;
  EXPECT_GT(lit, 100);
  fs::create_directories(VANTELLO_SCREENS_DIR);
  display.Screenshot().copy(*player).save(QString(VANTELLO_SCREENS_DIR) + "/player-window.png");

  // Sound goes out.
  ASSERT_TRUE(Eventually([&] { return SizeOf(sound) > 44100; })) << ReadFile(log);
  EXPECT_TRUE(Sounds(sound, 0)) << "only silence was played";

  // Space pauses: the whole window (time display included) stands still.
  display.Key("space");
  std::this_thread::sleep_for(500ms);
  const QImage paused_a = display.Screenshot().copy(*player);
  std::this_thread::sleep_for(800ms);
  const QImage paused_b = display.Screenshot().copy(*player);
  EXPECT_EQ(paused_a, paused_b) << "the paused window changed";

  // A second start hands its file over and ends at once.
  {
    Child second({VANTELLO_PATH, other.string()}, env, dir.path() / "second.log");
    EXPECT_EQ(second.Wait(kPatience), 0) << ReadFile(dir.path() / "second.log");
  }
  std::optional<QRect> other_player;
  ASSERT_TRUE(Eventually([&] {
    return (other_player = display.Window("other clip.mp4")).has_value();
  })) << ReadFile(log);
  std::this_thread::sleep_for(1500ms);
  const QImage c = display.Screenshot().copy(view_of(*other_player));
  std::this_thread::sleep_for(700ms);
  const QImage d = display.Screenshot().copy(view_of(*other_player));
  EXPECT_NE(c, d) << "the other file's pictures do not move";

  // Ctrl+Q in the player window ends the application with status 0.
  display.Key("ctrl+q");
  EXPECT_EQ(app.Wait(kPatience), 0) << ReadFile(log);
}

TEST(PlayerWindow, PlaysPicturesOnlyWithoutASoundDevice) {
  TempDir dir;
  const fs::path home = dir.path() / "home", runtime = dir.path() / "runtime",
                 log = dir.path() / "vantello.log";
  fs::create_directories(home);
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all);
  test_media::ClipSpec clip;
  clip.format = "mp4";
  clip.video_codec = "libx264";
  clip.audio_codec = "aac";
  clip.width = 320;
  clip.height = 240;
  clip.seconds = 20;
  const fs::path file = dir.path() / "silent.mp4";
  test_media::MakeClip(file.string(), clip);

  Display display(dir.path());
  Child app({VANTELLO_PATH, file.string()},
            {"DISPLAY=" + display.name(), "HOME=" + home.string(),
             "XDG_CONFIG_HOME=" + (home / ".config").string(),
             "XDG_RUNTIME_DIR=" + runtime.string(), "SDL_AUDIODRIVER=no-such-driver"},
            log);
  std::optional<QRect> player;
  ASSERT_TRUE(Eventually([&] { return (player = display.Window("silent.mp4")).has_value(); }))
      << ReadFile(log);
  std::this_thread::sleep_for(1500ms);
  const QRect view(player->x(), player->y(), player->width(), player->height() - 90);
  const QImage a = display.Screenshot().copy(view);
  std::this_thread::sleep_for(700ms);
  const QImage b = display.Screenshot().copy(view);
  EXPECT_NE(a, b) << "the pictures do not move";
  EXPECT_NE(ReadFile(log).find("playing pictures only"), std::string::npos) << ReadFile(log);
  display.Key("ctrl+q");
  EXPECT_EQ(app.Wait(kPatience), 0) << ReadFile(log);
}

}  // namespace
