// The single-instance socket in this process: its folder when there is no
// runtime folder, other users' sockets and connections, malformed and idle
// connections. The tests with a second user run only as root (a forked
// child takes the uid of "nobody").
#include "app/single_instance.h"

#include "app/hand_over_queue.h"
#include "toolkit/qt/qt_toolkit.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QUrl>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;

// An environment variable set (or unset, for nullptr) for one test.
class EnvironmentVariable {
 public:
  EnvironmentVariable(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old, had_ = true;
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~EnvironmentVariable() {
    if (had_) {
      setenv(name_.c_str(), old_.c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_, old_;
  bool had_ = false;
};

sockaddr_un Address(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  return address;
}

int Connect(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_un address = Address(path);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Sends `bytes` and reads until the other end closes: the answer byte, 0
// for none. Gives up after 30 s (-1).
int SendAndRead(int fd, const std::string& bytes) {
  if (send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size()))
    return -1;
  timeval patience{30, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof(patience));
  char answer = 0;
  const ssize_t n = recv(fd, &answer, 1, 0);
  return n == 1 ? answer : n == 0 ? 0 : -1;
}

std::string Framed(const std::string& json) {
  const auto n = static_cast<uint32_t>(json.size());
  return std::string{static_cast<char>(n >> 24), static_cast<char>(n >> 16),
                     static_cast<char>(n >> 8), static_cast<char>(n)} +
         json;
}

const std::string kValid = Framed(R"({"format":"vantello-start","version":1,"add":["/a.mp4"]})");

// Runs the event loop until `work` (on a thread of its own) is done.
void PumpWhile(const std::function<void()>& work) {
  std::atomic<bool> done{false};
  std::thread thread([&] {
    work();
    done = true;
  });
  while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  thread.join();
}

// The exit status of `child` run in a forked process as the user "nobody".
int AsNobody(const std::function<int()>& child) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(120);
    _exit(child());
  }
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

mode_t Mode(const fs::path& path) {
  struct stat info {};
  lstat(path.c_str(), &info);
  return info.st_mode & 07777;
}

TEST(SingleInstanceSocket, WithoutARuntimeFolderAFolderOfTheUsersOwn) {
  const TempDir tmp;
  const EnvironmentVariable tmpdir("TMPDIR", tmp.path().c_str());
  const EnvironmentVariable runtime("XDG_RUNTIME_DIR", nullptr);
  const fs::path own = tmp.path() / ("vantello-" + std::to_string(getuid()));

  QString error;
  const fs::path socket = SingleInstance::DefaultSocketPath(&error).toStdString();
  EXPECT_EQ(socket.parent_path(), own) << error.toStdString();
  EXPECT_EQ(Mode(own), 0700u);
  // Opened to others since: closed again.
  chmod(own.c_str(), 0777);
  EXPECT_EQ(fs::path(SingleInstance::DefaultSocketPath().toStdString()).parent_path(), own);
  EXPECT_EQ(Mode(own), 0700u);

  // A link in its place (someone else's doing) is not followed.
  fs::remove(own);
  const TempDir elsewhere;
  fs::create_directory_symlink(elsewhere.path(), own);
  error.clear();
  EXPECT_EQ(SingleInstance::DefaultSocketPath(&error), QString());
  EXPECT_FALSE(error.isEmpty());
  fs::remove(own);

  // A runtime folder open to all is not the user's own either.
  const TempDir open_runtime;
  chmod(open_runtime.path().c_str(), 0777);
  const EnvironmentVariable shared("XDG_RUNTIME_DIR", open_runtime.path().c_str());
  EXPECT_EQ(fs::path(SingleInstance::DefaultSocketPath().toStdString()).parent_path(), own);

  if (getuid() != 0) GTEST_SKIP() << "another user's folder needs root";
  fs::remove(own);
  fs::create_directory(own);
  ASSERT_EQ(chown(own.c_str(), kNobody, kNobody), 0);
  chmod(own.c_str(), 0700);
  error.clear();
  EXPECT_EQ(SingleInstance::DefaultSocketPath(&error), QString());
  EXPECT_NE(error.toStdString().find("another user"), std::string::npos) << error.toStdString();
  StartRequest request;
  request.add = {"/a.mp4"};
  SingleInstance instance(QString(), nullptr);
  QString problem = error;
  EXPECT_EQ(instance.Claim(request, nullptr, 500, &problem), SingleInstance::Outcome::kAlone);
}

// Another user's listener never gets the request, whether the socket file
// is theirs or not: this start runs on its own.
TEST(SingleInstanceSocket, NeverHandsOverToAnotherUser) {
  if (getuid() != 0) GTEST_SKIP() << "a second user needs root";
  for (const bool file_is_theirs : {true, false}) {
    SCOPED_TRACE(file_is_theirs ? "their socket file" : "our socket file, their listener");
    const TempDir dir;
    chmod(dir.path().c_str(), 0777);
    const std::string path = (dir.path() / "socket").string();
    int ready[2], got[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(got), 0);
    const pid_t pid = fork();
    if (pid == 0) {
      // Bound before or after taking the other uid: the file's owner.
      const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      const sockaddr_un address = Address(path);
      const auto bind_it = [&] {
        return bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
      };
      if (!file_is_theirs && !bind_it()) _exit(1);
      if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(2);
      if (file_is_theirs && !bind_it()) _exit(3);
      // Credentials are taken at listen(): the listener is "nobody".
      if (listen(fd, 4) != 0) _exit(4);
      [[maybe_unused]] ssize_t n = write(ready[1], "r", 1);
      const int client = accept(fd, nullptr, nullptr);
      char bytes[64];
      timeval patience{5, 0};
      setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof(patience));
      const ssize_t received = client >= 0 ? recv(client, bytes, sizeof bytes, 0) : 0;
      n = write(got[1], received > 0 ? "y" : "n", 1);
      _exit(0);
    }
    close(ready[1]);
    close(got[1]);
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    StartRequest request;
    request.add = {"/secret/plans.mp4"};
    SingleInstance instance(QString::fromStdString(path));
    QString error;
    EXPECT_EQ(instance.Claim(request, nullptr, 2000, &error), SingleInstance::Outcome::kAlone);
    EXPECT_NE(error.toStdString().find("another user"), std::string::npos) << error.toStdString();
    // The listener is let go: it saw a connection at most, and no bytes.
    if (!file_is_theirs) {
      ASSERT_EQ(read(got[0], &c, 1), 1);
      EXPECT_EQ(c, 'n');
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    close(ready[0]);
    close(got[0]);
  }
}

class ListeningInstance : public ::testing::Test {
 protected:
  void SetUp() override {
    chmod(dir_.path().c_str(), 0755);
    ASSERT_EQ(instance_.Claim(
                  {}, [this](const StartRequest& r) { return Take(r); }, 2000),
              SingleInstance::Outcome::kListening);
  }
  bool Take(const StartRequest& r) {
    taken_.push_back(r);
    return true;
  }
  // Hands a valid request over while the event loop runs: the answer byte.
  int HandOverValid() {
    int answer = -2;
    PumpWhile([&] {
      const int fd = Connect(path_);
      answer = SendAndRead(fd, kValid);
      close(fd);
    });
    return answer;
  }

  TempDir dir_;
  const std::string path_ = (dir_.path() / "socket").string();
  SingleInstance instance_{QString::fromStdString(path_)};
  std::vector<StartRequest> taken_;
};

// Short messages of every kind: each connection is dropped unanswered, and
// the instance goes on taking hand-overs.
TEST_F(ListeningInstance, ShortMessagesAreDropped) {
  const std::string messages[] = {
      std::string("\0\0\0\4null", 8),         std::string("\0\0\0\4[1,2", 8),
      std::string("\0\0\0\4\"\\ud8", 8),      std::string("\0\0\0\4{}{}", 8),
      std::string("\0\0\0\0\0\0\0\0", 8),     std::string("\xff\xff\xff\xff\0\0\0\0", 8),
      std::string("\0\0\0\x08{\"a\":", 8),    std::string("\0\0\0\3{}]x", 8),
      std::string("\0\0\0\4\xff\xfe\0\0", 8), "12345678",
  };
  for (const std::string& m : messages) {
    int answer = -2;
    PumpWhile([&] {
      const int fd = Connect(path_);
      if (fd < 0) return;
      // A message shorter than it says is cut off by the end of sending.
      if (m[3] == '\x08') {
        send(fd, m.data(), m.size(), MSG_NOSIGNAL);
        shutdown(fd, SHUT_WR);
        char c;
        answer = recv(fd, &c, 1, 0) == 1 ? c : 0;
      } else {
        answer = SendAndRead(fd, m);
      }
      close(fd);
    });
    EXPECT_EQ(answer, 0) << testing::PrintToString(m);
  }
  EXPECT_TRUE(taken_.empty());
  EXPECT_EQ(HandOverValid(), 'k');
  ASSERT_EQ(taken_.size(), 1u);
  EXPECT_EQ(taken_[0].add, std::vector<std::string>{"/a.mp4"});
}

// Starts that connect and say nothing hold a few descriptors at most: the
// oldest go, and a hand-over still gets through.
TEST_F(ListeningInstance, IdleConnectionsDoNotCrowdOutHandOvers) {
  std::vector<int> idle;
  PumpWhile([&] {
    for (int i = 0; i < 100; ++i) idle.push_back(Connect(path_));
  });
  EXPECT_EQ(HandOverValid(), 'k');
  EXPECT_EQ(taken_.size(), 1u);
  // The first of them were let go.
  int closed = 0;
  PumpWhile([&] {
    char c;
    timeval patience{5, 0};
    setsockopt(idle.front(), SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof(patience));
    closed = recv(idle.front(), &c, 1, 0) == 0;
  });
  EXPECT_EQ(closed, 1);
  for (int fd : idle) close(fd);
}

// Another user who may reach the socket is dropped before a byte is read.
TEST_F(ListeningInstance, ConnectionsOfAnotherUserAreDropped) {
  if (getuid() != 0) GTEST_SKIP() << "a second user needs root";
  chmod(path_.c_str(), 0777);
  const std::string path = path_;
  const int status = AsNobody([&] {
    const int fd = Connect(path);
    if (fd < 0) return 3;
    // Closed unanswered (possibly before all was sent).
    const int answer = SendAndRead(fd, kValid);
    return answer == 0 || answer == -1 ? 0 : 4;
  });
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(taken_.empty());
}

TEST(HandOverQueue, NamesOfNoFileAreLeftOut) {
  const TempDir dir;
  const std::string file = dir.Write("a.mp4", "x");
  const std::string pipe = (dir.path() / "pipe").string();
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  const struct {
    std::string path;
    std::string refusal;
  } cases[] = {
      {file, ""},
      {dir.path().string(), ""},
      {(dir.path() / "missing.mp4").string(), "missing"},
      {pipe, "a named pipe"},
      {"/dev/zero", "a device"},
  };
  for (const auto& c : cases) EXPECT_EQ(HandOverRefusal(c.path), c.refusal) << c.path;

  std::vector<StartRequest> delivered;
  HandOverQueue queue([&](const StartRequest& r) { delivered.push_back(r); });
  for (int i = 0; i < 300; ++i) {
    StartRequest r;
    r.add = {(dir.path() / ("missing" + std::to_string(i) + ".mp4")).string()};
    r.play = {pipe};
    queue.Add(r);
  }
  QCoreApplication::processEvents();
  EXPECT_TRUE(delivered.empty());
  // A start with nothing to hand over still brings the window forward.
  queue.Add(StartRequest{});
  QCoreApplication::processEvents();
  EXPECT_EQ(delivered.size(), 1u);
}

// A name that is not UTF-8 (Latin-1 from an old archive) is the file's name
// all the way: from a file URL, through a hand-over, back to a URL.
TEST(HandOverQueue, NamesThatAreNotUtf8ArriveAsTheyAre) {
  const std::string latin1 = "/tmp/caf\xe9 \xe0 la cr\xe8me.avi";
  const std::string names[] = {latin1, "/tmp/caf\u00e9.mp4", "/tmp/100% \"odd\" #1?.mkv",
                               "/tmp/\xff\xfe"};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    EXPECT_EQ(LocalPathOfUrl(UrlOfLocalPath(name)), name);
    StartRequest request;
    request.play = {name};
    request.add = {name, "/tmp/plain.mp4"};
    request.destination = name;
    const std::optional<StartRequest> decoded = DecodeStartRequest(EncodeStartRequest(request));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->play, request.play);
    EXPECT_EQ(decoded->add, request.add);
    EXPECT_EQ(decoded->destination, name);
  }
  // As a file manager's drop has it.
  EXPECT_EQ(LocalPathOfUrl(QUrl::fromEncoded("file:///tmp/caf%E9%20%E0%20la%20cr%E8me.avi")),
            latin1);
  EXPECT_EQ(LocalPathOfUrl(QUrl("https://example.org/a.mp4")), "");
  // Bytes that are no absolute path are refused, as a relative path is.
  const auto with_bytes = [](const char* hex) {
    return QByteArray(R"({"format":"vantello-start","version":1,"play":[{"bytes":")") + hex +
           R"("}]})";
  };
  EXPECT_EQ(DecodeStartRequest(with_bytes("2f61e9"))->play, std::vector<std::string>{"/a\xe9"});
  for (const char* hex : {"61e9", "2fzz", "2f0061", "2f6"})
    EXPECT_FALSE(DecodeStartRequest(with_bytes(hex))) << hex;
}

// Hand-overs that come while an alert is open wait for it to close, then
// reach the windows at once: alerts never open inside each other.
TEST(HandOverQueue, WaitsForAnOpenAlertThenDeliversEverythingAtOnce) {
  const TempDir dir;
  std::vector<std::string> files;
  for (int i = 0; i < 5; ++i) files.push_back(dir.Write(std::to_string(i) + ".mp4", "x"));
  std::vector<StartRequest> delivered;
  HandOverQueue queue([&](const StartRequest& r) { delivered.push_back(r); });
  size_t delivered_while_open = 0;
  QMessageBox alert(QMessageBox::Warning, "Alert", "isn't valid !");
  QTimer::singleShot(0, [&] {
    for (int i = 0; i < 5; ++i) {
      StartRequest r;
      r.add = {files[i], files[0]};
      if (i == 3) r.play = {files[3]};
      if (i == 1) r.destination = dir.path().string();
      queue.Add(r);
    }
    // Events run inside the alert's loop for a while.
    QTimer::singleShot(600, [&] {
      delivered_while_open = delivered.size();
      alert.done(0);
    });
  });
  alert.exec();
  while (queue.waiting() > 0) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_EQ(delivered_while_open, 0u);
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0].add, files);
  EXPECT_EQ(delivered[0].play, std::vector<std::string>{files[3]});
  EXPECT_EQ(delivered[0].destination, dir.path().string());
}

}  // namespace

int main(int argc, char** argv) {
  // No window is shown: Qt's offscreen platform, also when the tests are listed.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
