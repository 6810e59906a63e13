// probe-bench: what adding many files costs besides the list: the probe of
// each file and the read of its profile record. See bench/README.md.
//
//   probe-bench DIR [N]   makes a set of clips in DIR once (kept there), then
//                         times N probes over them and N profile reads
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "log/log.h"
#include "profiles/conversion_option.h"
#include "profiles/resource_path.h"
#include "support/test_media.h"
#include "transcoder/probe.h"

namespace {

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The kinds of files people add: phone and camera clips, films with several
// tracks, songs.
std::vector<std::pair<std::string, test_media::ClipSpec>> Clips() {
  using test_media::ClipSpec;
  auto clip = [](const char* format, const char* video, const char* audio) {
    ClipSpec c;
    c.format = format;
    c.video_codec = video;
    c.audio_codec = audio;
    c.seconds = 2;
    return c;
  };
  ClipSpec film = clip("matroska", "libx264", "aac");
  film.audio_tracks = 3;
  film.text_subtitle_codec = "subrip";
  ClipSpec hd = clip("mp4", "libx264", "aac");
  hd.width = 1280;
  hd.height = 720;
  hd.seconds = 1;
  return {{"phone.mp4", clip("mp4", "libx264", "aac")},
          {"film.mkv", film},
          {"hd.mp4", hd},
          {"old.avi", clip("avi", "mpeg4", "libmp3lame")},
          {"song.mp3", clip("mp3", "", "libmp3lame")},
          {"web.webm", clip("webm", "libvpx", "libvorbis")}};
}

double Milliseconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: probe-bench DIR [N]\n");
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  const int n = argc > 2 ? std::atoi(argv[2]) : 500;
  std::filesystem::create_directories(dir);
  vlog::SetSink([](int, vlog::Kind, std::string_view) {});  // the figures only

  std::vector<std::string> files;
  for (const auto& [name, clip] : Clips()) {
    const std::string path = (dir / name).string();
    if (!std::filesystem::exists(path)) test_media::MakeClip(path, clip);
    files.push_back(path);
  }

  // Once over every file first: what the disk cache holds is the same for
  // both rounds that follow.
  for (const std::string& file : files) {
    MediaProbe probe;
    ProbeMediaFile(file.c_str(), &probe);
  }
  double cpu = CpuSeconds();
  auto start = std::chrono::steady_clock::now();
  int failed = 0;
  for (int i = 0; i < n; ++i) {
    MediaProbe probe;
    if (ProbeMediaFile(files[static_cast<std::size_t>(i) % files.size()].c_str(), &probe) != 0)
      ++failed;
  }
  const double probe_ms = Milliseconds(start);
  const double probe_cpu = CpuSeconds() - cpu;

  const std::string profile = ProfileFolder() + "mp4_h264.ini";
  cpu = CpuSeconds();
  start = std::chrono::steady_clock::now();
  for (int i = 0; i < n; ++i) {
    ConversionOption record{};
    ReadProfile("Same as Source", &record, profile.c_str());
  }
  const double profile_ms = Milliseconds(start);
  const double profile_cpu = CpuSeconds() - cpu;

  std::printf(
      "probe files=%zu probes=%d failed=%d wall_ms=%.1f cpu_ms=%.1f per_probe_ms=%.3f\n"
      "profile reads=%d wall_ms=%.1f cpu_ms=%.1f per_read_us=%.1f\n",
      files.size(), n, failed, probe_ms, probe_cpu * 1e3, probe_ms / n, n, profile_ms,
      profile_cpu * 1e3, profile_ms * 1e3 / n);
  return failed == 0 ? 0 : 1;
}
