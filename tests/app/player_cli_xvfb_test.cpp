// vantello-play's window under its own Xvfb and openbox: the size it opens
// at for the picture's true shape, for -x and -y, and -fs, which fills the
// screen with the picture.

#include <QColor>
#include <QImage>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "support/temp_dir.h"
#include "support/test_media.h"
#include "xwd.h"

namespace {

namespace fs = std::filesystem;
using test_process::Child;
using test_process::Eventually;
using test_process::ReadFile;
using test_process::RunTool;

// Runs the real player against a private X server and judges it from outside, through X
// command-line tools. The fixture brings up the server and then a window manager; each test
// describes a clip, and Play encodes it, starts the player on it and finds its window. The tests
// then poll the window's size, or a capture of the screen, until it matches or time runs out,
// because the player is a separate process that reaches its final state at its own pace.
constexpr int kScreenW = 1024, kScreenH = 768;

class PlayCliWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    // The server comes first because the window manager needs its display name. A failed assertion
    // here keeps the test body from running.
    xvfb_.emplace(std::to_string(kScreenW) + "x" + std::to_string(kScreenH) + "x24",
                  dir_.path() / "xvfb.log");
    window_manager_ = test_process::StartWindowManager(xvfb_->name(), dir_.path());
    ASSERT_TRUE(window_manager_) << ReadFile(dir_.path() / "openbox.log");
  }

  std::optional<std::string> Tool(const std::vector<std::string>& argv) {
    return RunTool(argv, {"DISPLAY=" + xvfb_->name()}, dir_.path() / "tool.out");
  }

  // Plays a 10 s clip of `clip`'s pictures with `options` and waits for its
  // window; answers the window's id.
  std::string Play(test_media::ClipSpec clip, const std::vector<std::string>& options) {
    // Container, codecs and length are overwritten whatever the caller set, while size and aspect
    // ratio pass through. The fixed file name matters, since the window is found by it.
    const fs::path file = dir_.path() / "clip.mkv";
    clip.format = "matroska";
    clip.video_codec = "mpeg4";
    clip.audio_codec = "";
    clip.seconds = 10;
    test_media::MakeClip(file.string(), clip);
    std::vector<std::string> argv{VANTELLO_PLAY_PATH};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(file.string());
    player_.emplace(argv,
                    std::vector<std::string>{"DISPLAY=" + xvfb_->name(), "SDL_AUDIODRIVER=dummy"},
                    dir_.path() / "play.log");
    std::string id;
    EXPECT_TRUE(Eventually([&] {
      const auto out = Tool({"xdotool", "search", "--onlyvisible", "--name", "^clip\\.mkv$"});
      if (!out || out->empty()) return false;
      // Keeps the first id if several windows match; with no newline, find gives npos and substr
      // takes the whole output.
      id = out->substr(0, out->find('\n'));
      return true;
    })) << ReadFile(dir_.path() / "play.log");
    return id;
  }

  // The inside size of window `id`.
  std::optional<std::pair<int, int>> SizeOf(const std::string& id) {
    const auto info = Tool({"xwininfo", "-id", id});
    if (!info) return std::nullopt;
    // A missing label gives -1, which matches no expected size, so a caller that polls simply
    // tries again.
    const auto field = [&](const std::string& name) {
      const size_t at = info->find(name + ":");
      return at == std::string::npos ? -1 : std::atoi(info->c_str() + at + name.size() + 1);
    };
    return std::make_pair(field("Width"), field("Height"));
  }

  QImage Screen() {
    const fs::path file = dir_.path() / "screen.xwd";
    EXPECT_TRUE(Tool({"xwd", "-root", "-silent", "-out", file.string()}));
    return xvfb_screen::ParseXwd(ReadFile(file));
  }

  // Members are destroyed in reverse order: the player goes first, then the window manager, the
  // server, and last the directory holding their logs.
  TempDir dir_;
  std::optional<test_process::Xvfb> xvfb_;
  std::unique_ptr<Child> window_manager_;
  std::optional<Child> player_;
};

// The tolerance, under 48 per channel, absorbs the loss from encoding and colour conversion: a red
// of 208 still passes for 255, 207 does not.
bool Near(QColor c, int r, int g, int b) {
  return std::abs(c.red() - r) < 48 && std::abs(c.green() - g) < 48 && std::abs(c.blue() - b) < 48;
}

TEST_F(PlayCliWindow, OpensAtTheSizeThePictureIsShownOrAsAsked) {
  // Expected sizes follow the shown shape: 352 * 64 / 45 is 500.6, so 500 wide; at height 144 that
  // halves to 250.3, so 250. For -x 480, 480 * 240 / 320 gives 360.
  const struct {
    const char* label;
    int width, height;
    AVRational sar;
    std::vector<std::string> options;
    int window_w, window_h;
  } cases[] = {
      {"square", 320, 240, {1, 1}, {}, 320, 240},
      {"64:45, stored 352x288", 352, 288, {64, 45}, {}, 500, 288},
      {"-x and -y", 320, 240, {1, 1}, {"-x", "400", "-y", "200"}, 400, 200},
      {"-x alone keeps the shape", 320, 240, {1, 1}, {"-x", "480"}, 480, 360},
      {"-y alone keeps the true shape", 352, 288, {64, 45}, {"-y", "144"}, 250, 144},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    test_media::ClipSpec clip;
    clip.width = c.width;
    clip.height = c.height;
    clip.sample_aspect_ratio = c.sar;
    const std::string id = Play(clip, c.options);
    ASSERT_FALSE(id.empty());
    // Declared outside the lambda so the failure message can print the last size read.
    std::optional<std::pair<int, int>> size;
    EXPECT_TRUE(Eventually(
        [&] {
          size = SizeOf(id);
          return size && size->first == c.window_w && size->second == c.window_h;
        },
        std::chrono::seconds(10)))
        << (size ? std::to_string(size->first) + "x" + std::to_string(size->second) : "none");
    // Ends this player before the next case, whose window has the same title and could otherwise
    // be confused with this one.
    player_.reset();
  }
}

TEST_F(PlayCliWindow, FullScreenFromTheStartShowsThePictureOverTheWholeScreen) {
  test_media::ClipSpec clip;  // 4:3, as the screen
  clip.width = 320;
  clip.height = 240;
  const std::string id = Play(clip, {"-fs"});
  ASSERT_FALSE(id.empty());
  EXPECT_TRUE(Eventually([&] {
    const auto size = SizeOf(id);
    return size && size->first == kScreenW && size->second == kScreenH;
  }));
  // The quadrants' centres, at a quarter and three quarters of the screen.
  QImage screen;
  // The window can reach full size before a frame is drawn, so the capture is polled too. 320x240
  // scales by 3.2 to exactly 1024x768, which puts the samples at x 256 and 768, y 192 and 576.
  EXPECT_TRUE(Eventually([&] {
    screen = Screen();
    return Near(screen.pixelColor(kScreenW / 4, kScreenH / 4), 255, 0, 0) &&
           Near(screen.pixelColor(3 * kScreenW / 4, kScreenH / 4), 0, 255, 0) &&
           Near(screen.pixelColor(kScreenW / 4, 3 * kScreenH / 4), 0, 0, 255) &&
           Near(screen.pixelColor(3 * kScreenW / 4, 3 * kScreenH / 4), 255, 255, 255);
  }));
}

}  // namespace
