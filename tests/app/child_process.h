// Child processes for the Xvfb tests: a program started with extra
// environment variables and its output appended to a file, waited for with
// a patience, stopped and reaped when it goes; short tools run to their end
// with their output captured; a private Xvfb on a free display and a window
// manager on it; and waiting for a condition.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace test_process {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

inline constexpr auto kPatience = 60s;

inline std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A child process with extra environment variables, standard input from
// /dev/null, its output and errors appended to `log`, and `pass_fd` (when
// given) as its descriptor 3. Stopped (SIGTERM, then SIGKILL) and reaped
// when it goes.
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
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Its exit status (128 + the signal when a signal ended it), or nothing
  // while it still runs after `patience`.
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

// Runs a short tool to its end with `extra_env`; its output (written to
// `out`, replaced), or nothing when it failed or did not end in time.
inline std::optional<std::string> RunTool(const std::vector<std::string>& argv,
                                          const std::vector<std::string>& extra_env,
                                          const fs::path& out) {
  std::error_code ignored;
  fs::remove(out, ignored);
  Child child(argv, extra_env, out);
  if (child.Wait(kPatience) != 0) return std::nullopt;
  return ReadFile(out);
}

// An Xvfb of one screen of `geometry` ("1024x768x24") on a display it
// chooses itself (free, so tests never meet another run's server), its
// output in `log`. Throws when it does not start.
class Xvfb {
 public:
  Xvfb(const std::string& geometry, const fs::path& log) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    // Xvfb writes the display's number to descriptor 3 once it listens.
    // -noreset: an X server resets when its last client leaves, and a
    // program connecting meanwhile (the window under test, while a tool
    // that looked for it has just gone) is refused.
    try {
      server_ = std::make_unique<Child>(
          std::vector<std::string>{"Xvfb", "-displayfd", "3", "-screen", "0", geometry, "-nolisten",
                                   "tcp", "-noreset"},
          std::vector<std::string>{}, log, fds[1]);
    } catch (...) {
      close(fds[0]);
      close(fds[1]);
      throw;
    }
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
    if (number.size() < 2) throw std::runtime_error("Xvfb did not start: " + ReadFile(log));
    number.pop_back();
    name_ = ":" + number;
  }
  // ":N", for DISPLAY.
  const std::string& name() const { return name_; }

 private:
  std::unique_ptr<Child> server_;
  std::string name_;
};

// Looks at `condition` every few milliseconds until it holds or `patience`
// has passed; answers whether it held.
inline bool Eventually(const std::function<bool()>& condition,
                       Clock::duration patience = kPatience) {
  const auto deadline = Clock::now() + patience;
  while (Clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return condition();
}

// Starts openbox on `display`, a window manager as users have one (full
// screen and placement are its to grant), and waits until it manages the
// screen; null when it does not. On a loaded machine openbox has been seen
// to fail at once to open a new display: it is started again then. Its
// output goes to <dir>/openbox.log.
inline std::unique_ptr<Child> StartWindowManager(const std::string& display, const fs::path& dir) {
  const fs::path config = dir / "wm-config";
  fs::create_directories(config);
  for (int attempt = 0; attempt < 3; ++attempt) {
    auto window_manager = std::make_unique<Child>(
        std::vector<std::string>{"openbox", "--sm-disable"},
        std::vector<std::string>{"DISPLAY=" + display, "XDG_CONFIG_HOME=" + config.string()},
        dir / "openbox.log");
    bool ended = false;
    const bool managed = Eventually([&] {
      if (window_manager->Wait(Clock::duration::zero())) {
        ended = true;
        return true;
      }
      const auto out = RunTool({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"},
                               {"DISPLAY=" + display}, dir / "xprop.out");
      return out && out->find("window id") != std::string::npos;
    });
    if (managed && !ended) return window_manager;
    if (!ended) return nullptr;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  return nullptr;
}

}  // namespace test_process
