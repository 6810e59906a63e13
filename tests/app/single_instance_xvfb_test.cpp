// One vantello per user and display, with the real program under its own
// Xvfb: a later start, whatever its command line, hands it to the running
// vantello and ends with status 0, leaving that one process listening on
// the socket; the work shows in the running one (the file plays in the
// player window, the converter's list in queue.json, the destination in
// what the window remembers at quit). A socket file nobody answers on is
// taken over, one whose listener does not answer is not, two starts at
// once leave one vantello, and a malformed message is ignored.
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "support/temp_dir.h"
#include "support/test_media.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using test_process::Child;
using test_process::Eventually;
using test_process::kPatience;
using test_process::ReadFile;

// A unix socket address for `path`.
sockaddr_un Address(const fs::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  return address;
}

// A descriptor closed when it goes.
struct Fd {
  explicit Fd(int fd) : fd(fd) {}
  ~Fd() {
    if (fd >= 0) close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int fd;
};

// A socket listening on `path` that never accepts: the kernel takes the
// connections, nobody answers them.
Fd DeafListener(const fs::path& path) {
  Fd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const sockaddr_un address = Address(path);
  EXPECT_EQ(bind(fd.fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
  EXPECT_EQ(listen(fd.fd, 8), 0);
  return Fd(std::exchange(fd.fd, -1));
}

// The process that listens on the socket at `path` (its credentials as the
// kernel gives them to a client), or nothing when none does.
std::optional<pid_t> ListenerOf(const fs::path& path) {
  const Fd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const sockaddr_un address = Address(path);
  if (connect(fd.fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
    return std::nullopt;
  ucred peer{};
  socklen_t size = sizeof(peer);
  if (getsockopt(fd.fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) return std::nullopt;
  return peer.pid;
}

// A private X server, and a user of the application's own: home,
// configuration, data and runtime folders in the test's folder.
class User {
 public:
  explicit User(const fs::path& folder)
      : folder_(folder), xvfb_("1024x768x24", folder / "xvfb.log") {
    fs::create_directories(home());
    fs::create_directories(runtime());
    fs::permissions(runtime(), fs::perms::owner_all);
  }
  fs::path home() const { return folder_ / "home"; }
  fs::path runtime() const { return folder_ / "runtime"; }
  fs::path log() const { return folder_ / "vantello.log"; }
  fs::path queue_file() const { return home() / ".local/share/Vantello/Vantello/queue.json"; }
  // Where a vantello of this user listens: its runtime folder, named for
  // the user and the display.
  fs::path socket() const {
    std::string display = xvfb_.name();
    std::replace(display.begin(), display.end(), ':', '_');
    return runtime() / ("vantello-" + std::to_string(getuid()) + "-" + display);
  }
  std::vector<std::string> Environment() const {
    return {"DISPLAY=" + xvfb_.name(),
            "HOME=" + home().string(),
            "XDG_CONFIG_HOME=" + (home() / ".config").string(),
            "XDG_DATA_HOME=" + (home() / ".local/share").string(),
            "XDG_RUNTIME_DIR=" + runtime().string(),
            "SDL_AUDIODRIVER=dummy"};
  }
  // vantello started in `folder` with `args`, its output in `log`.
  std::unique_ptr<Child> Start(const fs::path& folder, const std::vector<std::string>& args,
                               const fs::path& log) const {
    std::vector<std::string> argv{"env", "-C", folder.string(), VANTELLO_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return std::make_unique<Child>(argv, Environment(), log);
  }
  // Whether a window titled `title` is on this user's display.
  bool HasWindow(const std::string& title) const {
    return test_process::RunTool({"xdotool", "search", "--name", "^" + title + "$"},
                                 {"DISPLAY=" + xvfb_.name()}, folder_ / "xdotool.out")
        .has_value();
  }
  // The vantello processes of this user (found by their runtime folder).
  std::vector<pid_t> Running() const {
    std::vector<pid_t> pids;
    const fs::path program = fs::canonical(VANTELLO_PATH);
    const std::string marker = "XDG_RUNTIME_DIR=" + runtime().string();
    for (const auto& entry : fs::directory_iterator("/proc")) {
      const std::string name = entry.path().filename();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::error_code error;
      if (fs::read_symlink(entry.path() / "exe", error) != program) continue;
      std::string environment = ReadFile(entry.path() / "environ");
      std::replace(environment.begin(), environment.end(), '\0', '\n');
      if (("\n" + environment).find("\n" + marker + "\n") != std::string::npos)
        pids.push_back(std::stoi(name));
    }
    return pids;
  }
  // The sources of the converter's saved list, in order.
  std::vector<std::string> Queued(std::vector<std::string>* outputs = nullptr) const {
    const QJsonDocument saved =
        QJsonDocument::fromJson(QByteArray::fromStdString(ReadFile(queue_file())));
    std::vector<std::string> sources;
    for (const QJsonValue job : saved["jobs"].toArray()) {
      sources.push_back(job["source"].toString().toStdString());
      if (outputs) outputs->push_back(job["output"].toString().toStdString());
    }
    return sources;
  }
  // The destination the converter window remembered when it quit.
  std::string RememberedDestination() const {
    QSettings settings(QString::fromStdString((home() / ".config/Vantello/Vantello.conf")),
                       QSettings::IniFormat);
    return settings.value("converter/destination").toString().toStdString();
  }

 private:
  fs::path folder_;
  test_process::Xvfb xvfb_;
};

// The running vantello of `user`, started with no arguments: its process,
// once it listens and shows its converter window.
std::optional<pid_t> StartFirst(const User& user, std::unique_ptr<Child>* first,
                                const fs::path& folder) {
  *first = user.Start(folder, {}, user.log());
  if (!Eventually([&] { return user.HasWindow("Vantello 2.3.1"); })) return std::nullopt;
  // Without a session bus, a library's D-Bus autolaunch forks the program
  // for a moment (the child execs dbus-launch): one process, once it is gone.
  std::vector<pid_t> running;
  if (!Eventually([&] { return (running = user.Running()).size() == 1; }, 5s)) return std::nullopt;
  return running.front();
}

// Ends `pid` as the system would (SIGTERM: the quit path, which remembers
// the window's choices); true when `child` then ends with status 0.
bool Quit(pid_t pid, Child& child) {
  kill(pid, SIGTERM);
  return child.Wait(kPatience) == 0;
}

// Two small clips, a.mp4 and b.mp4, and a folder "out" in `folder`.
void MakeMedia(const fs::path& folder) {
  fs::create_directories(folder / "out");
  const std::string clip = test_media::FixturePath(test_media::Fixture::kH264AacMp4);
  fs::copy_file(clip, folder / "a.mp4");
  fs::copy_file(clip, folder / "b.mp4");
}

struct HandOverCase {
  const char* name;
  // The later start's arguments, relative to the media folder it runs in.
  std::vector<std::string> args;
  const char* plays;               // the player window's title afterwards, or null
  std::vector<std::string> added;  // the converter's list afterwards
  bool sets_destination;           // the destination becomes the folder "out"
};

void PrintTo(const HandOverCase& c, std::ostream* out) {
  *out << c.name;
}

class HandOver : public testing::TestWithParam<HandOverCase> {};

TEST_P(HandOver, GoesToTheRunningInstance) {
  const HandOverCase& c = GetParam();
  TempDir dir;
  const User user(dir.path());
  const fs::path media = dir.path() / "media";
  MakeMedia(media);
  std::unique_ptr<Child> first;
  const std::optional<pid_t> pid = StartFirst(user, &first, dir.path());
  ASSERT_TRUE(pid) << ReadFile(user.log());

  const fs::path log = dir.path() / "second.log";
  EXPECT_EQ(user.Start(media, c.args, log)->Wait(kPatience), 0) << ReadFile(log);
  EXPECT_TRUE(Eventually([&] { return user.Running() == std::vector<pid_t>{*pid}; }, 5s));
  EXPECT_EQ(ListenerOf(user.socket()), pid);

  if (c.plays) {
    EXPECT_TRUE(Eventually([&] { return user.HasWindow(c.plays); })) << ReadFile(user.log());
  }
  std::vector<std::string> expected;
  for (const std::string& name : c.added) expected.push_back((media / name).string());
  if (!expected.empty()) {
    EXPECT_TRUE(Eventually([&] { return user.Queued() == expected; })) << ReadFile(user.log());
  }

  ASSERT_TRUE(Quit(*pid, *first)) << ReadFile(user.log());
  std::vector<std::string> outputs;
  EXPECT_EQ(user.Queued(&outputs), expected);
  if (c.sets_destination) {
    EXPECT_EQ(user.RememberedDestination(), (media / "out").string());
    for (const std::string& output : outputs)
      EXPECT_EQ(fs::path(output).parent_path(), media / "out") << output;
  } else {
    EXPECT_NE(user.RememberedDestination(), (media / "out").string());
  }
}

INSTANTIATE_TEST_SUITE_P(
    EveryCommandLine, HandOver,
    testing::Values(
        HandOverCase{"File", {"a.mp4"}, "a.mp4", {}, false},
        // Two files play as a list: the window is titled with the place
        // in it (the title is a regular expression).
        HandOverCase{"TwoFiles", {"b.mp4", "a.mp4"}, "b\\.mp4 \\(1/2\\)", {}, false},
        HandOverCase{"AddFile", {"--add", "a.mp4"}, nullptr, {"a.mp4"}, false},
        HandOverCase{
            "AddTwoFiles", {"--add", "a.mp4", "b.mp4"}, nullptr, {"a.mp4", "b.mp4"}, false},
        HandOverCase{"Destination", {"--dest", "out"}, nullptr, {}, true},
        HandOverCase{
            "DestinationAndAdd", {"--dest", "out", "--add", "b.mp4"}, nullptr, {"b.mp4"}, true},
        HandOverCase{"Nothing", {}, nullptr, {}, false}),
    [](const testing::TestParamInfo<HandOverCase>& info) { return info.param.name; });

// A socket file left by an instance that crashed (nobody listens) is taken
// over, and later starts find the new instance there.
TEST(SingleInstance, TakesOverAStaleSocket) {
  TempDir dir;
  const User user(dir.path());
  const fs::path media = dir.path() / "media";
  MakeMedia(media);
  { const Fd closed = DeafListener(user.socket()); }
  ASSERT_TRUE(fs::exists(user.socket()));
  ASSERT_FALSE(ListenerOf(user.socket()));

  std::unique_ptr<Child> first;
  const std::optional<pid_t> pid = StartFirst(user, &first, dir.path());
  ASSERT_TRUE(pid) << ReadFile(user.log());
  EXPECT_EQ(ListenerOf(user.socket()), pid);
  const fs::path log = dir.path() / "second.log";
  EXPECT_EQ(user.Start(media, {"--add", "a.mp4"}, log)->Wait(kPatience), 0) << ReadFile(log);
  EXPECT_TRUE(Eventually([&] {
    return user.Queued() == std::vector<std::string>{(media / "a.mp4").string()};
  })) << ReadFile(user.log());
  EXPECT_TRUE(Eventually([&] { return user.Running() == std::vector<pid_t>{*pid}; }, 5s));
  EXPECT_TRUE(Quit(*pid, *first)) << ReadFile(user.log());
}

// A listener that takes connections but never answers is somebody's: the
// start says so and ends with an error instead of taking the socket.
TEST(SingleInstance, LeavesASocketWhoseListenerDoesNotAnswer) {
  TempDir dir;
  const User user(dir.path());
  const fs::path media = dir.path() / "media";
  MakeMedia(media);
  const Fd deaf = DeafListener(user.socket());

  const fs::path log = dir.path() / "start.log";
  const std::optional<int> status = user.Start(media, {"--add", "a.mp4"}, log)->Wait(kPatience);
  ASSERT_TRUE(status);
  EXPECT_NE(*status, 0);
  EXPECT_NE(ReadFile(log).find("could not hand its work over"), std::string::npos) << ReadFile(log);
  EXPECT_TRUE(user.Running().empty());
  EXPECT_EQ(ListenerOf(user.socket()), getpid());
}

// Two starts at the same moment, none running before: one becomes the
// running instance and the other hands its files to it.
TEST(SingleInstance, TwoStartsAtOnceLeaveOneInstance) {
  TempDir dir;
  const User user(dir.path());
  const fs::path media = dir.path() / "media";
  MakeMedia(media);
  auto one = user.Start(media, {"--add", "a.mp4"}, dir.path() / "one.log");
  auto two = user.Start(media, {"--add", "b.mp4"}, dir.path() / "two.log");

  std::vector<std::string> both{(media / "a.mp4").string(), (media / "b.mp4").string()};
  EXPECT_TRUE(Eventually([&] {
    std::vector<std::string> queued = user.Queued();
    std::sort(queued.begin(), queued.end());
    return queued == both;
  })) << ReadFile(dir.path() / "one.log")
      << ReadFile(dir.path() / "two.log");
  // The one that handed over ends with status 0; the other runs on.
  EXPECT_TRUE(Eventually([&] { return one->Wait(0s) || two->Wait(0s); }));
  const std::optional<int> one_status = one->Wait(0s), two_status = two->Wait(0s);
  std::vector<pid_t> running;
  EXPECT_TRUE(Eventually([&] { return (running = user.Running()).size() == 1; }, 5s));
  ASSERT_EQ(running.size(), 1u);
  EXPECT_EQ(ListenerOf(user.socket()), running.front());
  EXPECT_TRUE(one_status.has_value() != two_status.has_value());
  EXPECT_EQ(one_status.value_or(0) + two_status.value_or(0), 0);
  kill(running.front(), SIGTERM);
  EXPECT_EQ((one_status ? two : one)->Wait(kPatience), 0);
}

// What a running vantello ignores: each message is dropped without an
// answer, and the instance goes on taking well-formed hand-overs.
TEST(SingleInstance, IgnoresMalformedMessages) {
  TempDir dir;
  const User user(dir.path());
  const fs::path media = dir.path() / "media";
  MakeMedia(media);
  std::unique_ptr<Child> first;
  const std::optional<pid_t> pid = StartFirst(user, &first, dir.path());
  ASSERT_TRUE(pid) << ReadFile(user.log());

  const auto framed = [](const std::string& json) {
    const uint32_t n = static_cast<uint32_t>(json.size());
    std::string message{static_cast<char>(n >> 24), static_cast<char>(n >> 16),
                        static_cast<char>(n >> 8), static_cast<char>(n)};
    return message + json;
  };
  const std::string a = (media / "a.mp4").string();
  const struct {
    const char* what;
    std::string bytes;
  } messages[] = {
      {"not framed", "hello, vantello\n"},
      {"empty", framed("")},
      {"longer than allowed", std::string("\x7f\xff\xff\xff", 4) + std::string(1000, 'x')},
      {"not JSON", framed("{\"play\": [")},
      {"another format", framed(R"({"format":"other","version":1,"add":[")" + a + "\"]}")},
      {"a later version",
       framed(R"({"format":"vantello-start","version":2,"add":[")" + a + "\"]}")},
      {"a relative path", framed(R"({"format":"vantello-start","version":1,"add":["a.mp4"]})")},
      {"a list that is not one",
       framed(R"({"format":"vantello-start","version":1,"add":")" + a + "\"}")},
      {"a number for a path", framed(R"({"format":"vantello-start","version":1,"play":[7]})")},
      {"bytes after the message",
       framed(R"({"format":"vantello-start","version":1,"add":[")" + a + "\"]}") + "more"},
  };
  for (const auto& m : messages) {
    SCOPED_TRACE(m.what);
    const Fd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_un address = Address(user.socket());
    ASSERT_EQ(connect(fd.fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(send(fd.fd, m.bytes.data(), m.bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(m.bytes.size()));
    // The connection ends without an answer.
    timeval patience{60, 0};
    setsockopt(fd.fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof(patience));
    char answer = 0;
    EXPECT_LE(recv(fd.fd, &answer, 1, 0), 0) << "answered " << answer;
  }
  EXPECT_TRUE(Eventually([&] { return user.Running() == std::vector<pid_t>{*pid}; }, 5s));
  EXPECT_TRUE(user.Queued().empty());

  const fs::path log = dir.path() / "second.log";
  EXPECT_EQ(user.Start(media, {"--add", "a.mp4"}, log)->Wait(kPatience), 0) << ReadFile(log);
  EXPECT_TRUE(Eventually([&] { return user.Queued() == std::vector<std::string>{a}; }))
      << ReadFile(user.log());
  EXPECT_TRUE(Quit(*pid, *first)) << ReadFile(user.log());
}

}  // namespace
