// vantello-play in a real X window. The test runs its own Xvfb when there is
// no display (or when VANTELLO_TEST_XVFB=1), plays generated clips with SDL's
// dummy sound driver, and looks at what the X server shows through
// screenshots of the whole screen taken with xwd.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/temp_dir.h"
#include "support/test_media.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using test_media::Fixture;
using test_media::Rgb;

constexpr const char* kPlayer = VANTELLO_PLAY_PATH;
// How long to wait for a picture on screen, a server to start or a program
// to end. Generous: sanitizer builds on a busy machine are slow.
constexpr auto kPatience = std::chrono::seconds(30);
constexpr auto kPollInterval = std::chrono::milliseconds(250);

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The test's own environment with `overrides` (name, value) replacing or
// adding variables.
std::vector<std::string> Environment(
    const std::vector<std::pair<std::string, std::string>>& overrides) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    const bool replaced = std::any_of(overrides.begin(), overrides.end(),
                                      [&](const auto& o) { return o.first == name; });
    if (!replaced) env.push_back(entry);
  }
  for (const auto& [name, value] : overrides) env.push_back(name + "=" + value);
  return env;
}

std::vector<char*> CStrings(const std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (const std::string& s : strings) pointers.push_back(const_cast<char*>(s.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

// A child process; one still running when it goes is stopped and reaped.
class Child {
 public:
  // Starts argv (argv[0] looked up in PATH) with `env`, standard input from
  // /dev/null and standard output and error into the files `out` and `err`.
  // `pass_fd`, unless -1, becomes the child's descriptor 3. Throws
  // std::runtime_error when the program cannot be started.
  Child(const std::vector<std::string>& argv, const std::vector<std::string>& env,
        const fs::path& out, const fs::path& err, int pass_fd = -1) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (err == out) {
      posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    } else {
      posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(),
                                       O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    if (pass_fd >= 0) posix_spawn_file_actions_adddup2(&actions, pass_fd, 3);
    std::vector<char*> args = CStrings(argv);
    std::vector<char*> envp = CStrings(env);
    const int error =
        posix_spawnp(&pid_, argv[0].c_str(), &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
      pid_ = -1;
      throw std::runtime_error("could not start " + argv[0] + ": " + std::strerror(error));
    }
  }
  ~Child() { Stop(); }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Waits at most `patience` for the end: the exit status, 128 + the signal
  // number when a signal ended it, nothing while it still runs.
  std::optional<int> Wait(Clock::duration patience) {
    const Clock::time_point deadline = Clock::now() + patience;
    while (pid_ > 0) {
      int status = 0;
      const pid_t done = waitpid(pid_, &status, WNOHANG);
      if (done == pid_ || (done < 0 && errno != EINTR)) {
        pid_ = -1;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      if (Clock::now() >= deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return status_;
  }
  bool Running() { return !Wait(Clock::duration::zero()).has_value(); }
  void Signal(int signal) {
    if (pid_ > 0) kill(pid_, signal);
  }
  // Asks the program to end, and kills it if it does not.
  void Stop() {
    if (pid_ <= 0) return;
    Signal(SIGTERM);
    if (Wait(std::chrono::seconds(5))) return;
    Signal(SIGKILL);
    Wait(kPatience);
  }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// The X display the tests draw on: the one DISPLAY names, or a new Xvfb.
class XServer {
 public:
  // Throws std::runtime_error when no server can be had.
  XServer() {
    const char* display = std::getenv("DISPLAY");
    const char* own = std::getenv("VANTELLO_TEST_XVFB");
    if (display && *display && !(own && std::string(own) == "1")) {
      display_ = display;
      return;
    }
    // Xvfb picks a free display number and writes it to the pipe once it
    // accepts connections.
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    const fs::path log = dir_.path() / "xvfb.log";
    try {
      xvfb_ = std::make_unique<Child>(
          std::vector<std::string>{"Xvfb", "-displayfd", "3", "-screen", "0", "1024x768x24",
                                   "-nolisten", "tcp", "-nocursor"},
          Environment({}), log, log, fds[1]);
    } catch (const std::exception& e) {
      close(fds[0]);
      close(fds[1]);
      throw std::runtime_error(std::string(e.what()) + " (scripts/setup installs Xvfb)");
    }
    close(fds[1]);
    std::string number;
    const Clock::time_point deadline = Clock::now() + kPatience;
    while (number.empty() || number.back() != '\n') {
      pollfd p{fds[0], POLLIN, 0};
      if (Clock::now() >= deadline) break;
      if (poll(&p, 1, 100) <= 0) continue;
      char c = 0;
      if (read(fds[0], &c, 1) != 1) break;  // Xvfb ended
      number += c;
    }
    close(fds[0]);
    if (number.size() < 2 || number.back() != '\n')
      throw std::runtime_error("Xvfb did not start: " + ReadFile(log));
    number.pop_back();
    display_ = ":" + number;
  }

  const std::string& display() const { return display_; }

 private:
  TempDir dir_;
  std::unique_ptr<Child> xvfb_;
  std::string display_;
};

// The whole screen as 8-bit RGB.
struct Screen {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;  // rows of 3 * width bytes

  Rgb At(int x, int y) const {
    const uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
    return Rgb{p[0], p[1], p[2]};
  }
};

uint32_t BigEndian32(const std::string& data, size_t offset) {
  const auto* b = reinterpret_cast<const uint8_t*>(data.data() + offset);
  return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
}

// An X window dump (xwd's file format) of a true- or direct-colour screen.
// Throws std::runtime_error for anything else.
Screen ParseXwd(const std::string& data) {
  // The header: 25 big-endian 32-bit fields, then the window name.
  enum Field {
    kHeaderSize = 0,
    kVersion = 1,
    kFormat = 2,
    kWidth = 4,
    kHeight = 5,
    kByteOrder = 7,
    kBitsPerPixel = 11,
    kBytesPerLine = 12,
    kVisualClass = 13,
    kRedMask = 14,
    kGreenMask = 15,
    kBlueMask = 16,
    kColors = 19,
  };
  constexpr uint32_t kZPixmap = 2, kTrueColor = 4, kDirectColor = 5, kMsbFirst = 1;
  if (data.size() < 100) throw std::runtime_error("xwd: file too short");
  std::array<uint32_t, 25> h{};
  for (size_t i = 0; i < h.size(); ++i) h[i] = BigEndian32(data, 4 * i);
  const uint32_t bpp = h[kBitsPerPixel];
  if (h[kVersion] != 7 || h[kFormat] != kZPixmap ||
      (h[kVisualClass] != kTrueColor && h[kVisualClass] != kDirectColor) ||
      (bpp != 16 && bpp != 24 && bpp != 32))
    throw std::runtime_error("xwd: not a true-colour ZPixmap dump");
  const std::array<uint32_t, 3> masks{h[kRedMask], h[kGreenMask], h[kBlueMask]};
  if (std::find(masks.begin(), masks.end(), 0u) != masks.end())
    throw std::runtime_error("xwd: a colour mask is empty");

  // Direct colour goes through the colormap, channel by channel; the
  // entries are 12 bytes: pixel, red, green, blue (16 bits each), flags, pad.
  const size_t colors_at = h[kHeaderSize];
  const size_t pixels_at = colors_at + static_cast<size_t>(h[kColors]) * 12;
  const size_t bytes_per_line = h[kBytesPerLine];
  if (data.size() < pixels_at + bytes_per_line * h[kHeight])
    throw std::runtime_error("xwd: pixel data cut short");
  std::array<std::map<uint32_t, uint8_t>, 3> colormap;
  if (h[kVisualClass] == kDirectColor) {
    for (uint32_t i = 0; i < h[kColors]; ++i) {
      const size_t at = colors_at + static_cast<size_t>(i) * 12;
      const uint32_t pixel = BigEndian32(data, at);
      const auto* v = reinterpret_cast<const uint8_t*>(data.data() + at + 4);
      for (int c = 0; c < 3; ++c)
        colormap[c][(pixel & masks[c]) >> std::countr_zero(masks[c])] = v[2 * c];
    }
  }

  Screen screen;
  screen.width = static_cast<int>(h[kWidth]);
  screen.height = static_cast<int>(h[kHeight]);
  screen.rgb.resize(static_cast<size_t>(screen.width) * screen.height * 3);
  const size_t bytes = bpp / 8;
  for (int y = 0; y < screen.height; ++y) {
    const auto* row =
        reinterpret_cast<const uint8_t*>(data.data() + pixels_at + y * bytes_per_line);
    for (int x = 0; x < screen.width; ++x) {
      uint32_t pixel = 0;
      for (size_t b = 0; b < bytes; ++b) {
        const uint32_t byte = row[x * bytes + b];
        pixel |= h[kByteOrder] == kMsbFirst ? byte << (8 * (bytes - 1 - b)) : byte << (8 * b);
      }
      for (int c = 0; c < 3; ++c) {
        const uint32_t value = (pixel & masks[c]) >> std::countr_zero(masks[c]);
        const int bits = std::popcount(masks[c]);
        uint8_t out = bits >= 8 ? static_cast<uint8_t>(value >> (bits - 8))
                                : static_cast<uint8_t>(value * 255 / ((1u << bits) - 1));
        if (!colormap[c].empty()) {
          const auto it = colormap[c].find(value);
          if (it != colormap[c].end()) out = it->second;
        }
        screen.rgb[(static_cast<size_t>(y) * screen.width + x) * 3 + c] = out;
      }
    }
  }
  return screen;
}

Screen TakeScreenshot(const std::string& display, const fs::path& dir) {
  const fs::path file = dir / "screen.xwd", log = dir / "xwd.log";
  fs::remove(file);
  Child xwd({"xwd", "-root", "-silent", "-display", display, "-out", file.string()},
            Environment({}), log, log);
  const std::optional<int> status = xwd.Wait(kPatience);
  if (status != 0) throw std::runtime_error("xwd failed: " + ReadFile(log));
  return ParseXwd(ReadFile(file));
}

bool Near(Rgb p, Rgb want, int tolerance = 64) {
  return std::abs(p.r - want.r) <= tolerance && std::abs(p.g - want.g) <= tolerance &&
         std::abs(p.b - want.b) <= tolerance;
}

std::string Describe(Rgb p) {
  return "(" + std::to_string(p.r) + "," + std::to_string(p.g) + "," + std::to_string(p.b) + ")";
}

constexpr Rgb kRed{255, 0, 0}, kGreen{0, 255, 0}, kBlue{0, 0, 255}, kWhite{255, 255, 255},
    kBlack{0, 0, 0};

// Whether the screen shows a test clip's picture (four quadrants: red, green
// / blue, white) at `width` x `height` (any size when 0), its quadrants'
// centres within `tolerance` of their colours: "" when it does, else what is
// wrong. The picture is found from its red quadrant, the top-left quarter.
std::string CheckQuadrantPicture(const Screen& s, int width, int height, int tolerance = 64) {
  int x0 = s.width, y0 = s.height, x1 = -1, y1 = -1;
  int64_t red = 0;
  for (int y = 0; y < s.height; ++y) {
    for (int x = 0; x < s.width; ++x) {
      if (!Near(s.At(x, y), kRed)) continue;
      x0 = std::min(x0, x);
      y0 = std::min(y0, y);
      x1 = std::max(x1, x);
      y1 = std::max(y1, y);
      ++red;
    }
  }
  if (red == 0) return "no red on screen";
  const int qw = x1 - x0 + 1, qh = y1 - y0 + 1;
  // A solid block, apart from the grey bar that crosses the middle band.
  if (red < static_cast<int64_t>(qw) * qh * 85 / 100)
    return "the red pixels do not form a block: " + std::to_string(red) + " in " +
           std::to_string(qw) + "x" + std::to_string(qh);
  const int w = 2 * qw, h = 2 * qh;
  // The quadrants' edges are blurred by scaling and by the colour planes'
  // half resolution: the size is known to a few pixels.
  if (width > 0 && (std::abs(w - width) > 8 || std::abs(h - height) > 8))
    return "the picture is " + std::to_string(w) + "x" + std::to_string(h) + ", not " +
           std::to_string(width) + "x" + std::to_string(height);
  if (x0 + w > s.width || y0 + h > s.height) return "the picture does not fit on the screen";
  const struct {
    int x, y;
    Rgb want;
  } centres[] = {{x0 + w / 4, y0 + h / 4, kRed},
                 {x0 + 3 * w / 4, y0 + h / 4, kGreen},
                 {x0 + w / 4, y0 + 3 * h / 4, kBlue},
                 {x0 + 3 * w / 4, y0 + 3 * h / 4, kWhite}};
  for (const auto& c : centres) {
    const Rgb p = s.At(c.x, c.y);
    if (!Near(p, c.want, tolerance))
      return "at " + std::to_string(c.x) + "," + std::to_string(c.y) + " " + Describe(p) +
             " instead of " + Describe(c.want);
  }
  return "";
}

// Whether the screen shows the waveform of a two-channel sine tone: "" when
// it does, else what is wrong. The window is found from the blue line
// between the channels' bands; each band shows white bars that hang from its
// centre line, so its white pixels are symmetric about that line, and the
// rest of the window is black.
std::string CheckStereoWaveform(const Screen& s) {
  // The blue line: the longest run of blue on one row.
  int line_y = -1, x0 = 0, x1 = -1;
  for (int y = 0; y < s.height; ++y) {
    for (int x = 0; x < s.width;) {
      int end = x;
      while (end < s.width && Near(s.At(end, y), kBlue, 40)) ++end;
      if (end - x > x1 - x0 + 1) {
        line_y = y;
        x0 = x;
        x1 = end - 1;
      }
      x = end + 1;
    }
  }
  if (x1 - x0 + 1 < 320) return "no line between the channels";

  // Each band: the rows its white pixels span, and the columns that have any.
  struct Band {
    int top = 1 << 30, bottom = -1, columns = 0;
  } bands[2];
  for (int x = x0; x <= x1; ++x) {
    bool seen[2] = {false, false};
    for (int y = 0; y < s.height; ++y) {
      if (y == line_y || !Near(s.At(x, y), kWhite)) continue;
      Band& b = bands[y > line_y ? 1 : 0];
      b.top = std::min(b.top, y);
      b.bottom = std::max(b.bottom, y);
      seen[y > line_y ? 1 : 0] = true;
    }
    for (int i = 0; i < 2; ++i) bands[i].columns += seen[i] ? 1 : 0;
  }
  const int width = x1 - x0 + 1;
  for (const Band& b : bands) {
    // A sine tone is away from zero in most columns.
    if (b.columns < width / 2)
      return "white bars in only " + std::to_string(b.columns) + " of " + std::to_string(width) +
             " columns of a band";
  }
  // The centre lines lie as far above the blue line as below it.
  const int centre_above = (bands[0].top + bands[0].bottom) / 2;
  const int centre_below = (bands[1].top + bands[1].bottom) / 2;
  const int half_band = line_y - centre_above;
  if (half_band <= 0 || std::abs((centre_below - line_y) - half_band) > 3)
    return "the bands' centre lines are at " + std::to_string(centre_above) + " and " +
           std::to_string(centre_below) + " around the line at " + std::to_string(line_y);
  // The tone fills a part of each band, neither nothing nor all of it.
  for (const Band& b : bands) {
    const int reach = b.bottom - b.top + 1;
    if (reach < 4 || reach > half_band)
      return "the bars reach over " + std::to_string(reach) + " rows of a band of " +
             std::to_string(2 * half_band);
  }
  // The window around the bands is black apart from the bars.
  const int top = line_y - 2 * half_band, bottom = line_y + 2 * half_band;
  if (top < 0 || bottom > s.height) return "the bands do not fit on the screen";
  int64_t black = 0, all = 0;
  for (int y = top; y < bottom; ++y) {
    for (int x = x0; x <= x1; ++x, ++all) black += Near(s.At(x, y), kBlack, 40) ? 1 : 0;
  }
  if (black < all * 80 / 100)
    return "only " + std::to_string(black * 100 / all) + "% of the window is black";
  return "";
}

class PlayerWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    try {
      server_ = std::make_unique<XServer>();
    } catch (const std::exception& e) {
      server_error_ = e.what();
    }
  }
  static void TearDownTestSuite() { server_.reset(); }
  void SetUp() override { ASSERT_TRUE(server_) << server_error_; }

  // The player's environment: the test's display and no sound device. SDL
  // draws with its software renderer straight into the X window, the same on
  // every machine, with or without an OpenGL driver (whose unloading at the
  // end also hides the leak reports of sanitizer builds from suppression). The
  // system's D-Bus library, which SDL starts, keeps memory to the end: no leak
  // report about it.
  std::vector<std::string> PlayerEnvironment(
      std::vector<std::pair<std::string, std::string>> more = {}) const {
    const std::string suppressions = dir_.Write("lsan.supp", "leak:libdbus-1.so\n");
    const char* lsan = std::getenv("LSAN_OPTIONS");
    std::vector<std::pair<std::string, std::string>> env{
        {"DISPLAY", server_->display()},
        {"SDL_VIDEODRIVER", "x11"},
        {"SDL_AUDIODRIVER", "dummy"},
        {"SDL_RENDER_DRIVER", "software"},
        {"SDL_FRAMEBUFFER_ACCELERATION", "0"},
        {"LSAN_OPTIONS",
         (lsan && *lsan ? std::string(lsan) + ":" : "") + "suppressions=" + suppressions}};
    for (auto& [name, value] : more) {
      auto it =
          std::find_if(env.begin(), env.end(), [&](const auto& e) { return e.first == name; });
      if (it == env.end()) {
        env.emplace_back(name, std::move(value));
      } else {
        it->second = std::move(value);
      }
    }
    return Environment(env);
  }

  std::unique_ptr<Child> StartPlayer(const std::vector<std::string>& args,
                                     std::vector<std::pair<std::string, std::string>> env = {}) {
    std::vector<std::string> argv{kPlayer};
    argv.insert(argv.end(), args.begin(), args.end());
    return std::make_unique<Child>(argv, PlayerEnvironment(std::move(env)), out_, err_);
  }

  // Screenshots until `check` finds what it looks for (returns ""); its last
  // complaint when the patience runs out or the player ends first.
  std::string WaitForScreen(Child& player, const std::function<std::string(const Screen&)>& check) {
    const Clock::time_point deadline = Clock::now() + kPatience;
    for (;;) {
      if (!player.Running()) return "the player ended";
      const std::string complaint = check(TakeScreenshot(server_->display(), dir_.path()));
      if (complaint.empty() || Clock::now() >= deadline) return complaint;
      std::this_thread::sleep_for(kPollInterval);
    }
  }

  // The player's standard error so far.
  std::string Err() const { return ReadFile(err_); }

  static inline std::unique_ptr<XServer> server_;
  static inline std::string server_error_;
  TempDir dir_;
  const fs::path out_ = dir_.path() / "player.out";
  const fs::path err_ = dir_.path() / "player.err";
};

struct PictureCase {
  Fixture clip;
};
void PrintTo(const PictureCase& c, std::ostream* os) {
  *os << test_media::FixtureName(c.clip);
}

class PlayerWindowPicture : public PlayerWindow,
                            public ::testing::WithParamInterface<PictureCase> {};

TEST_P(PlayerWindowPicture, ShowsTheVideoAtItsOwnSizeAndEndsOnTermination) {
  const test_media::ClipSpec& clip = test_media::FixtureSpec(GetParam().clip);
  std::unique_ptr<Child> player = StartPlayer({test_media::FixturePath(GetParam().clip)});
  EXPECT_EQ(WaitForScreen(
                *player,
                [&](const Screen& s) { return CheckQuadrantPicture(s, clip.width, clip.height); }),
            "")
      << Err();
  // SDL turns the signal into a quit request, on which the engine ends the
  // program.
  player->Signal(SIGTERM);
  EXPECT_EQ(player->Wait(kPatience), std::optional<int>(0)) << Err();
}

// An H.264 clip, and an FFV1 one of odd width and height with sound.
INSTANTIATE_TEST_SUITE_P(Clips, PlayerWindowPicture,
                         ::testing::Values(PictureCase{Fixture::kVideoOnlyMp4},
                                           PictureCase{Fixture::kOddSizeMkv}),
                         [](const ::testing::TestParamInfo<PictureCase>& info) {
                           return std::string(test_media::FixtureName(info.param.clip));
                         });

class PlayerWindowColours : public PlayerWindow,
                            public ::testing::WithParamInterface<PictureCase> {};

TEST_P(PlayerWindowColours, ShowTheColoursTheFileHolds) {
  // The last picture stays on screen at the end.
  std::unique_ptr<Child> player = StartPlayer({test_media::FixturePath(GetParam().clip)});
  // A picture read with the wrong matrix or range is off by 15 to 40 levels
  // on these primaries; an HD clip is shrunk to fit the screen.
  EXPECT_EQ(
      WaitForScreen(*player, [](const Screen& s) { return CheckQuadrantPicture(s, 0, 0, 8); }), "")
      << Err();
  player->Signal(SIGTERM);
  EXPECT_EQ(player->Wait(kPatience), std::optional<int>(0)) << Err();
}

// Limited BT.601 (SD), BT.709 said and guessed from the size (HD), full
// range BT.601 converted by the engine (MJPEG) and full-range BT.709, which
// SDL cannot show as it is.
INSTANTIATE_TEST_SUITE_P(Clips, PlayerWindowColours,
                         ::testing::Values(PictureCase{Fixture::kVideoOnlyMp4},
                                           PictureCase{Fixture::kBt709HdMkv},
                                           PictureCase{Fixture::kUntaggedHdMkv},
                                           PictureCase{Fixture::kFullRangeMjpegAvi},
                                           PictureCase{Fixture::kFullRangeBt709Mkv}),
                         [](const ::testing::TestParamInfo<PictureCase>& info) {
                           return std::string(test_media::FixtureName(info.param.clip));
                         });

TEST_F(PlayerWindow, AudioOnlyFileShowsTheWaveformOfEachChannel) {
  ASSERT_EQ(test_media::FixtureSpec(Fixture::kWavAudio).channels, 2);
  std::unique_ptr<Child> player = StartPlayer({test_media::FixturePath(Fixture::kWavAudio)});
  EXPECT_EQ(WaitForScreen(*player, CheckStereoWaveform), "") << Err();
  player->Signal(SIGTERM);
  EXPECT_EQ(player->Wait(kPatience), std::optional<int>(0)) << Err();
}

TEST_F(PlayerWindow, CommandLineFailuresEndWithStatusOne) {
  const std::string clip = test_media::FixturePath(Fixture::kVideoOnlyMp4);
  // Files that cannot be opened are refused on the open's own word (its
  // reason is the message), not after waiting for anything.
  const std::string empty = dir_.Write("empty.mp4", "");
  const std::string text = dir_.Write("text.avi", std::string(2000, 'x') + "\nnot a video\n");
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
    std::vector<std::string> messages;
  } cases[] = {
      {"no file",
       {},
       {},
       {"usage: vantello-play [options] input_file\n", "Use -h to get full help\n"}},
      {"no video driver",
       {clip},
       {{"SDL_VIDEODRIVER", "no-such-driver"}},
       {"Could not initialize SDL - "}},
      {"empty file", {empty}, {}, {"empty.mp4: Invalid data found when processing input"}},
      {"text named as a video", {text}, {}, {"text.avi: Invalid data found when processing input"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<Child> player = StartPlayer(c.args, c.env);
    EXPECT_EQ(player->Wait(kPatience), std::optional<int>(1));
    const std::string err = Err();
    for (const std::string& m : c.messages) EXPECT_NE(err.find(m), std::string::npos) << err;
  }
}

}  // namespace
