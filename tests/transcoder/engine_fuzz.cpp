// libFuzzer target for the transcoding engine's option walk: the fuzzer's
// bytes are a command line, one argument a line, walked and run by
// FFMpeg_StartConvert on two tiny inputs made at start-up: the arguments
// "in.wav" and "in.y4m" name them (in a folder of the target's own).
//
// The output goes nowhere. While a run is in progress this program refuses,
// for the whole process, every file opened for writing, every file created,
// removed or renamed, every socket, and every read of /dev, /proc and /sys;
// standard input is empty. Names of the pipe protocol (and "-") are replaced
// before the run, so nothing reaches an inherited descriptor either. Only
// muxers that write no file (-f null, say) get to the end of a run. A run
// that takes more than two seconds is cancelled from its progress report.
// Built with -DVANTELLO_FUZZ=ON and clang; run by scripts/fuzz.
#include <dlfcn.h>
#include <fcntl.h>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "log/log.h"
#include "transcoder/engine.h"

namespace {

std::atomic<bool> g_guard{false};  // a run is in progress: refuse

template <typename F>
F Real(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

bool Writes(int flags) {
  return (flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC | O_APPEND)) != 0 ||
         (flags & O_TMPFILE) == O_TMPFILE;
}

bool WritesMode(const char* mode) {
  return mode == nullptr || std::strpbrk(mode, "wa+") != nullptr;
}

bool SystemPath(const char* path) {
  if (path == nullptr) return true;
  for (const char* prefix : {"/dev", "/proc", "/sys"}) {
    const std::size_t n = std::strlen(prefix);
    if (std::strncmp(path, prefix, n) == 0 && (path[n] == '/' || path[n] == '\0')) return true;
  }
  return false;
}

bool Refused(const char* path, int flags) {
  return g_guard.load() && (Writes(flags) || SystemPath(path));
}

int Refuse(int err = EACCES) {
  errno = err;
  return -1;
}

mode_t ModeArgument(int flags, va_list args) {
  return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(args, mode_t) : 0;
}

}  // namespace

// The process's own definitions of the C library's file and socket calls,
// in front of the library's (and the sanitizers' interceptors).
extern "C" {

int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeArgument(flags, args);
  va_end(args);
  if (Refused(path, flags)) return Refuse();
  static const auto real = Real<int (*)(const char*, int, ...)>("open");
  return real(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeArgument(flags, args);
  va_end(args);
  if (Refused(path, flags)) return Refuse();
  static const auto real = Real<int (*)(const char*, int, ...)>("open64");
  return real(path, flags, mode);
}

int openat(int dir, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeArgument(flags, args);
  va_end(args);
  if (Refused(path, flags)) return Refuse();
  static const auto real = Real<int (*)(int, const char*, int, ...)>("openat");
  return real(dir, path, flags, mode);
}

int openat64(int dir, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeArgument(flags, args);
  va_end(args);
  if (Refused(path, flags)) return Refuse();
  static const auto real = Real<int (*)(int, const char*, int, ...)>("openat64");
  return real(dir, path, flags, mode);
}

int creat(const char* path, mode_t mode) {
  if (g_guard.load()) return Refuse();
  static const auto real = Real<int (*)(const char*, mode_t)>("creat");
  return real(path, mode);
}

int creat64(const char* path, mode_t mode) {
  if (g_guard.load()) return Refuse();
  static const auto real = Real<int (*)(const char*, mode_t)>("creat64");
  return real(path, mode);
}

FILE* fopen(const char* path, const char* mode) {
  if (g_guard.load() && (WritesMode(mode) || SystemPath(path))) {
    errno = EACCES;
    return nullptr;
  }
  static const auto real = Real<FILE* (*)(const char*, const char*)>("fopen");
  return real(path, mode);
}

FILE* fopen64(const char* path, const char* mode) {
  if (g_guard.load() && (WritesMode(mode) || SystemPath(path))) {
    errno = EACCES;
    return nullptr;
  }
  static const auto real = Real<FILE* (*)(const char*, const char*)>("fopen64");
  return real(path, mode);
}

#define VANTELLO_REFUSE_WHILE_RUNNING(ret, name, params, args) \
  ret name params {                                            \
    if (g_guard.load()) return Refuse();                       \
    static const auto real = Real<ret(*) params>(#name);       \
    return real args;                                          \
  }

VANTELLO_REFUSE_WHILE_RUNNING(int, mkdir, (const char* p, mode_t m), (p, m))
VANTELLO_REFUSE_WHILE_RUNNING(int, mkdirat, (int d, const char* p, mode_t m), (d, p, m))
VANTELLO_REFUSE_WHILE_RUNNING(int, unlink, (const char* p), (p))
VANTELLO_REFUSE_WHILE_RUNNING(int, unlinkat, (int d, const char* p, int f), (d, p, f))
VANTELLO_REFUSE_WHILE_RUNNING(int, remove, (const char* p), (p))
VANTELLO_REFUSE_WHILE_RUNNING(int, rmdir, (const char* p), (p))
VANTELLO_REFUSE_WHILE_RUNNING(int, rename, (const char* a, const char* b), (a, b))
VANTELLO_REFUSE_WHILE_RUNNING(int, renameat, (int d, const char* a, int e, const char* b),
                              (d, a, e, b))
VANTELLO_REFUSE_WHILE_RUNNING(int, link, (const char* a, const char* b), (a, b))
VANTELLO_REFUSE_WHILE_RUNNING(int, symlink, (const char* a, const char* b), (a, b))
VANTELLO_REFUSE_WHILE_RUNNING(int, truncate, (const char* p, off_t n), (p, n))
VANTELLO_REFUSE_WHILE_RUNNING(int, socket, (int d, int t, int p), (d, t, p))

// Temporary files (an encoder's two-pass statistics, say) and special files.
VANTELLO_REFUSE_WHILE_RUNNING(int, mkstemp, (char* t), (t))
VANTELLO_REFUSE_WHILE_RUNNING(int, mkstemp64, (char* t), (t))
VANTELLO_REFUSE_WHILE_RUNNING(int, mkostemp, (char* t, int f), (t, f))
VANTELLO_REFUSE_WHILE_RUNNING(int, mkstemps, (char* t, int n), (t, n))
VANTELLO_REFUSE_WHILE_RUNNING(int, mkfifo, (const char* p, mode_t m), (p, m))
VANTELLO_REFUSE_WHILE_RUNNING(int, mknod, (const char* p, mode_t m, dev_t d), (p, m, d))

FILE* tmpfile() {
  if (g_guard.load()) {
    errno = EACCES;
    return nullptr;
  }
  static const auto real = Real<FILE* (*)()>("tmpfile");
  return real();
}

FILE* tmpfile64() {
  if (g_guard.load()) {
    errno = EACCES;
    return nullptr;
  }
  static const auto real = Real<FILE* (*)()>("tmpfile64");
  return real();
}

FILE* freopen(const char* path, const char* mode, FILE* stream) {
  if (g_guard.load()) {
    errno = EACCES;
    return nullptr;
  }
  static const auto real = Real<FILE* (*)(const char*, const char*, FILE*)>("freopen");
  return real(path, mode, stream);
}

int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints,
                struct addrinfo** result) {
  if (g_guard.load()) return EAI_FAIL;
  static const auto real =
      Real<int (*)(const char*, const char*, const struct addrinfo*, struct addrinfo**)>(
          "getaddrinfo");
  return real(node, service, hints, result);
}

}  // extern "C"

namespace {

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* file = fopen(path.c_str(), "wb");
  if (file == nullptr) std::abort();
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
}

void Put(std::vector<uint8_t>& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// 0.2 s of a 16-bit mono tone at 8 kHz.
std::vector<uint8_t> TinyWav() {
  const uint32_t samples = 1600;
  std::vector<uint8_t> out;
  auto text = [&](const char* t) { out.insert(out.end(), t, t + 4); };
  text("RIFF");
  Put(out, 36 + samples * 2, 4);
  text("WAVE");
  text("fmt ");
  Put(out, 16, 4);
  Put(out, 1, 2);  // PCM
  Put(out, 1, 2);  // mono
  Put(out, 8000, 4);
  Put(out, 16000, 4);
  Put(out, 2, 2);
  Put(out, 16, 2);
  text("data");
  Put(out, samples * 2, 4);
  for (uint32_t i = 0; i < samples; ++i) Put(out, (i % 40) < 20 ? 3000 : -3000, 2);
  return out;
}

// Five 32x24 pictures at 25 per second, 4:2:0.
std::vector<uint8_t> TinyY4m() {
  const std::string header = "YUV4MPEG2 W32 H24 F25:1 Ip A1:1 C420jpeg\n";
  std::vector<uint8_t> out(header.begin(), header.end());
  for (int frame = 0; frame < 5; ++frame) {
    const std::string mark = "FRAME\n";
    out.insert(out.end(), mark.begin(), mark.end());
    for (int i = 0; i < 32 * 24; ++i)
      out.push_back(static_cast<uint8_t>(16 + (i + frame * 7) % 200));
    out.insert(out.end(), 2 * 16 * 12, static_cast<uint8_t>(128 + frame));
  }
  return out;
}

std::string g_folder;

void RemoveFolder() {
  if (g_folder.empty()) return;
  for (const char* name : {"in.wav", "in.y4m"}) unlink((g_folder + "/" + name).c_str());
  rmdir(g_folder.c_str());
}

// Whether an argument names the pipe protocol, standard input or output.
bool NamesPipe(const std::string& argument) {
  return argument == "-" || argument.find("pipe:") != std::string::npos ||
         argument.find("fd:") != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char folder[] = "/tmp/vantello-engine-fuzz-XXXXXX";
  if (mkdtemp(folder) == nullptr) std::abort();
  g_folder = folder;
  std::atexit(RemoveFolder);
  WriteFile(g_folder + "/in.wav", TinyWav());
  WriteFile(g_folder + "/in.y4m", TinyY4m());
  // Standard input is empty, and no display is reached.
  const int empty = ::open("/dev/null", O_RDONLY);
  if (empty < 0 || dup2(empty, STDIN_FILENO) < 0) std::abort();
  close(empty);
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  // VANTELLO_FUZZ_LOG=1 shows the engine's messages (to look at one input).
  if (std::getenv("VANTELLO_FUZZ_LOG") == nullptr) {
    vlog::SetSink([](int, vlog::Kind, std::string_view) {});
    vlog::SetDefaultLevel(AV_LOG_QUIET);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr std::size_t kMaxArguments = 48;
  std::vector<std::string> arguments{"vantello-transcode"};
  std::string current;
  for (std::size_t i = 0; i < size && arguments.size() < kMaxArguments; ++i) {
    const char c = static_cast<char>(data[i]);
    if (c == '\n') {
      arguments.push_back(current);
      current.clear();
    } else if (c != '\0') {
      current += c;
    }
  }
  if (!current.empty() && arguments.size() < kMaxArguments) arguments.push_back(current);
  for (std::string& argument : arguments) {
    if (NamesPipe(argument)) argument = "nowhere";
    if (argument == "in.wav" || argument == "in.y4m") argument = g_folder + "/" + argument;
  }
  std::vector<const char*> argv;
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());
  argv.push_back(nullptr);

  const auto start = std::chrono::steady_clock::now();
  g_guard = true;
  FFMpeg_StartConvert(
      static_cast<int>(arguments.size()), argv.data(),
      [start](const char*, int64_t, double, double, int failed, const char*) {
        if (!failed && std::chrono::steady_clock::now() - start > std::chrono::seconds(2))
          throw EndConversion{};
      });
  g_guard = false;
  return 0;
}
