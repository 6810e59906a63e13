// vantello's player in a real X window (its own Xvfb), driven with xdotool
// as a user would: a file named on the command line plays with moving
// pictures and sound (SDL's disk audio driver), Space pauses it, a second
// `vantello OTHER` plays OTHER in the first instance and ends, and Ctrl+Q
// ends the application with status 0. A screenshot of the player is kept as
// <build>/test-screens/player-window.png.

#include <QImage>
#include <array>
#include <bit>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "support/temp_dir.h"
#include "support/test_media.h"
#include "xwd.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using test_process::Child;
using test_process::Eventually;
using test_process::kPatience;
using test_process::ReadFile;
using xvfb_screen::ParseXwd;

// A private X server on a free display, with the tools that drive it.
class Display {
 public:
  explicit Display(const fs::path& dir)
      : dir_(dir), xvfb_("1600x900x24", dir / "xvfb.log"), name_(xvfb_.name()) {}
  const std::string& name() const { return name_; }
  static constexpr QSize kScreen{1600, 900};

  // Starts openbox, a window manager as users have one (full screen is the
  // window manager's to grant), and waits until it manages the screen.
  bool StartWindowManager() {
    window_manager_ = test_process::StartWindowManager(name_, dir_);
    return window_manager_ != nullptr;
  }

  // Runs a short tool to its end; its output, or nothing when it failed.
  std::optional<std::string> Run(const std::vector<std::string>& argv) {
    return test_process::RunTool(argv, {"DISPLAY=" + name_}, dir_ / "tool.out");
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
  fs::path dir_;
  test_process::Xvfb xvfb_;
  std::string name_;
  std::unique_ptr<Child> window_manager_;  // stopped before the server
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

// A user of the application's own: home, configuration and runtime folders
// in the test's folder, and the application's log there.
struct User {
  explicit User(const fs::path& folder)
      : home(folder / "home"), runtime(folder / "runtime"), log(folder / "vantello.log") {
    fs::create_directories(home);
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
  }
  // The application's environment on `display`, with SDL's sound settings.
  std::vector<std::string> Environment(const Display& display,
                                       const std::vector<std::string>& sound) const {
    std::vector<std::string> env{"DISPLAY=" + display.name(), "HOME=" + home.string(),
                                 "XDG_CONFIG_HOME=" + (home / ".config").string(),
                                 "XDG_RUNTIME_DIR=" + runtime.string()};
    env.insert(env.end(), sound.begin(), sound.end());
    return env;
  }
  fs::path home, runtime, log;
};

TEST(PlayerWindow, PlaysPausesTakesAnotherFileAndQuits) {
  TempDir dir;
  const User user(dir.path());
  const fs::path& log = user.log;
  const fs::path sound = dir.path() / "sound.raw";
  test_media::ClipSpec clip = test_media::SmallMp4Clip(30);
  const fs::path first = dir.path() / "first.mp4", other = dir.path() / "other clip.mp4";
  test_media::MakeClip(first.string(), clip);
  clip.width = 480;
  clip.height = 270;
  test_media::MakeClip(other.string(), clip);

  Display display(dir.path());
  const std::vector<std::string> env =
      user.Environment(display, {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + sound.string()});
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
  const User user(dir.path());
  const fs::path& log = user.log;
  const fs::path file = dir.path() / "silent.mp4";
  test_media::MakeClip(file.string(), test_media::SmallMp4Clip(20));

  Display display(dir.path());
  Child app({VANTELLO_PATH, file.string()},
            user.Environment(display, {"SDL_AUDIODRIVER=no-such-driver"}), log);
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

// Full screen under a window manager: the player covers the whole screen,
// its control bar shows over the picture when the pointer moves and hides
// again, and Escape brings the window back exactly where and as it was.
TEST(PlayerWindow, FullScreenCoversTheScreenAndEscapeLeavesIt) {
  TempDir dir;
  const User user(dir.path());
  const fs::path& log = user.log;
  const fs::path file = dir.path() / "wide.mp4";
  test_media::MakeClip(file.string(), test_media::SmallMp4Clip(30));

  Display display(dir.path());
  ASSERT_TRUE(display.StartWindowManager()) << ReadFile(dir.path() / "openbox.log");
  Child app({VANTELLO_PATH, file.string()}, user.Environment(display, {"SDL_AUDIODRIVER=dummy"}),
            log);
  std::optional<QRect> normal;
  ASSERT_TRUE(Eventually([&] { return (normal = display.Window("wide.mp4")).has_value(); }))
      << ReadFile(log);
  // Settled: the window manager has placed it and the size fits the video.
  std::this_thread::sleep_for(1000ms);
  normal = display.Window("wide.mp4");
  ASSERT_TRUE(normal.has_value());
  ASSERT_LT(normal->width(), Display::kScreen.width());

  const QRect screen(QPoint(0, 0), Display::kScreen);
  display.Key("ctrl+f");
  std::optional<QRect> full;
  EXPECT_TRUE(Eventually([&] {
    full = display.Window("wide.mp4");
    return full && *full == screen;
  })) << "full screen at "
      << (full ? full->x() : -1) << "," << (full ? full->y() : -1) << " "
      << (full ? full->width() : -1) << "x" << (full ? full->height() : -1);
  // The picture is drawn at the screen's size: lit across far more of a row
  // than the 320 pixels of the window it came from (4:3 in 16:9 leaves black
  // bars at the sides). The row crosses the fixture's red and green quarters.
  std::this_thread::sleep_for(700ms);
  const QImage shot = display.Screenshot();
  fs::create_directories(VANTELLO_SCREENS_DIR);
  shot.save(QString(VANTELLO_SCREENS_DIR) + "/player-full-screen.png");
  int lit = 0;
  for (int x = 0; x < shot.width(); x += 8) lit += qGray(shot.pixel(x, shot.height() / 4)) > 40;
  EXPECT_GT(lit, shot.width() / 8 / 2) << "the picture is not drawn at the screen's size";
  // No controls over the picture until the pointer moves: the black band at
  // the left of the 4:3 picture reaches the screen's bottom.
  const QPoint under_bar(40, Display::kScreen.height() - 12);
  EXPECT_LT(qGray(shot.pixel(under_bar)), 40) << "controls shown before any move";

  // A move shows the control bar (with the time) over the picture.
  ASSERT_TRUE(display.Run({"xdotool", "mousemove", "800", "450"}));
  ASSERT_TRUE(display.Run({"xdotool", "mousemove", "820", "460"}));
  QImage with_controls;
  EXPECT_TRUE(Eventually([&] {
    with_controls = display.Screenshot();
    return qGray(with_controls.pixel(under_bar)) > 100;
  })) << "no controls after a move";
  with_controls.save(QString(VANTELLO_SCREENS_DIR) + "/player-full-screen-controls.png");
  // And hides them again once the pointer rests.
  EXPECT_TRUE(Eventually([&] { return qGray(display.Screenshot().pixel(under_bar)) < 40; }))
      << "the controls stay";

  display.Key("Escape");
  std::optional<QRect> back;
  EXPECT_TRUE(Eventually([&] {
    back = display.Window("wide.mp4");
    return back && *back == *normal;
  })) << "after Escape "
      << (back ? back->x() : -1) << "," << (back ? back->y() : -1) << " "
      << (back ? back->width() : -1) << "x" << (back ? back->height() : -1) << ", before "
      << normal->x() << "," << normal->y() << " " << normal->width() << "x" << normal->height();
  // Escape again: the player stays, the application goes on.
  display.Key("Escape");
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(display.Window("wide.mp4").has_value());

  display.Key("ctrl+q");
  EXPECT_EQ(app.Wait(kPatience), 0) << ReadFile(log);
}

}  // namespace
