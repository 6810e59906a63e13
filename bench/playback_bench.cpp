// playback-bench: how well the player keeps up with a clip in real time.
//
//   playback-bench make CLIP WIDTHxHEIGHT SECONDS [ENCODER]   (libx264 by default)
//       write a 30 fps H.264/AAC 48 kHz stereo MP4 test clip
//   playback-bench play CLIP SECONDS [PLAYER OPTION...]
//       play CLIP for SECONDS in a real window (SDL's video driver: X11
//       under Xvfb, or offscreen) with sound to SDL's dummy driver, then
//       seek back to 1 s into the clip
//
// play prints one line of key=value fields: pictures shown, pictures shown
// late (after their time against the sound), pictures dropped (too late to
// be drawn), pictures the clip has in the played time, the share of them
// late or dropped, the picture-minus-sound difference when each picture is
// shown (median and worst, in milliseconds), CPU seconds per second of
// playback and while paused, and the time from a seek request to the first
// picture of the new place (median of five seeks).
#include <SDL.h>
#include <sys/resource.h>

extern "C" {
#include <libavutil/time.h>
}

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "player/cli/sdl_output.h"
#include "player/ffplay.h"
#include "player/video_state.h"
#include "support/test_media.h"

namespace {

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double Now() {
  return static_cast<double>(av_gettime_relative()) / 1e6;
}

int Make(const std::string& path, const std::string& size, double seconds,
         const std::string& encoder) {
  test_media::ClipSpec clip;
  // VP9 and AV1 go in Matroska with Opus, the others in MP4 with AAC.
  const bool mkv = encoder.find("vpx") != std::string::npos ||
                   encoder.find("av1") != std::string::npos ||
                   encoder.find("aom") != std::string::npos;
  clip.format = mkv ? "matroska" : "mp4";
  clip.video_codec = encoder;
  clip.audio_codec = mkv ? "libopus" : "aac";
  if (std::sscanf(size.c_str(), "%dx%d", &clip.width, &clip.height) != 2) {
    std::fprintf(stderr, "playback-bench: size must be WIDTHxHEIGHT\n");
    return 2;
  }
  clip.frame_rate = {30, 1};
  clip.sample_rate = 48000;
  clip.seconds = seconds;
  test_media::MakeClip(path, clip);
  return 0;
}

int Play(const std::string& path, double seconds, std::vector<const char*> options) {
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_TIMER | SDL_INIT_EVENTS) < 0) {
    std::fprintf(stderr, "Could not initialize SDL - %s\n", SDL_GetError());
    return 1;
  }
  SdlOutput output;
  Player player;
  FFplay_SetPlayer(&player);
  if (FFplay_Start(&output, 640, 480) < 0) return 1;
  std::vector<const char*> argv{"playback-bench"};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back(path.c_str());
  const int argc = static_cast<int>(argv.size());
  argv.push_back(nullptr);
  if (FFplay_Open(argc, argv.data(), 0, 0) < 0) return 1;
  std::shared_ptr<VideoState> is = FFplay_CurrentStream();

  std::vector<double> diffs_ms;
  int64_t shown_before = 0;
  double start = 0;
  double cpu_start = 0;
  int64_t counted_from = 0;
  PlayerEvent event;
  // Plays until the first picture, then for `seconds` more.
  auto run_until = [&](auto done) {
    while (!done() && output.WaitEvent(&event)) {
      player.HandleEvent(event);
      event = PlayerEvent();
      const int64_t shown = is->pictures_shown;
      if (shown != shown_before) {
        shown_before = shown;
        if (start > 0 && is->audio_stream.load())
          diffs_ms.push_back((is->shown_pts - get_audio_clock(is.get())) * 1000);
        if (getenv("BENCH_TRACE") && start > 0)
          fprintf(stderr, "T %.3f %.3f %.1f late=%lld dropped=%lld draw=%.1fms\n", Now() - start,
                  is->shown_pts.load(), diffs_ms.empty() ? 0 : diffs_ms.back(),
                  (long long)is->pictures_late.load(), (long long)is->pictures_dropped.load(),
                  is->display_cost.load() * 1000);
      }
    }
  };
  const double opened = Now();
  run_until([&] { return is->pictures_shown > 0; });
  if (getenv("BENCH_TRACE"))
    fprintf(stderr, "first picture after %.3f s, audio clock %.3f, pts %.3f\n", Now() - opened,
            get_audio_clock(is.get()), is->shown_pts.load());
  start = Now();
  cpu_start = CpuSeconds();
  counted_from = is->pictures_shown;
  const int64_t late_from = is->pictures_late;
  const int64_t dropped_from = is->pictures_dropped;
  run_until([&] { return Now() - start >= seconds; });
  const double wall = Now() - start;
  const double cpu = CpuSeconds() - cpu_start;
  const int64_t shown = is->pictures_shown - counted_from;
  const int64_t late = is->pictures_late - late_from;
  const int64_t dropped = is->pictures_dropped - dropped_from;
  const double fps = is->video_stream.load() ? av_q2d(is->video_stream.load()->avg_frame_rate) : 0;

  // Paused for a while: what standing still costs.
  start = 0;  // no more sync figures: pausing and seeking are not steady playback
  FFplay_pause();
  const double pause_start = Now();
  const double pause_cpu_start = CpuSeconds();
  // Nothing is sent while a file stands still (no refresh timer runs), so
  // this waits without taking events.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const double paused_cpu = (CpuSeconds() - pause_cpu_start) / (Now() - pause_start);
  FFplay_pause();

  // Seeks to places in the played part, each waiting for a picture from there.
  std::vector<double> seeks_ms;
  for (const double target : {1.0, seconds * 0.75, seconds * 0.25, seconds * 0.5, 2.0}) {
    const int64_t shown_at_ask = is->pictures_shown;
    const double asked = Now();
    FFplay_set_position(target);
    run_until([&] {
      return (is->pictures_shown > shown_at_ask && std::fabs(is->shown_pts - target) < 1.0) ||
             Now() - asked > 10;
    });
    seeks_ms.push_back((Now() - asked) * 1000);
    const double settle = Now();
    run_until([&] { return Now() - settle >= 0.5; });
  }
  std::sort(seeks_ms.begin(), seeks_ms.end());
  const double seek_ms = seeks_ms[seeks_ms.size() / 2];

  std::sort(diffs_ms.begin(), diffs_ms.end());
  double worst = 0;
  for (double d : diffs_ms) worst = std::max(worst, std::fabs(d));
  const double median = diffs_ms.empty() ? 0 : diffs_ms[diffs_ms.size() / 2];
  const double expected = wall * fps;
  std::printf(
      "clip=%s seconds=%.1f shown=%lld late=%lld dropped=%lld expected=%.0f "
      "late_or_dropped_pct=%.2f av_diff_median_ms=%.1f av_diff_worst_ms=%.1f "
      "cpu_per_second=%.3f paused_cpu_per_second=%.4f seek_median_ms=%.0f\n",
      path.c_str(), wall, static_cast<long long>(shown), static_cast<long long>(late),
      static_cast<long long>(dropped), expected,
      expected > 0 ? 100.0 * static_cast<double>(late + dropped) / expected : 0, median, worst,
      cpu / wall, paused_cpu, seek_ms);
  std::fflush(stdout);
  FFplay_stop();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "make" && (argc == 5 || argc == 6))
      return Make(argv[2], argv[3], std::atof(argv[4]), argc == 6 ? argv[5] : "libx264");
    if (mode == "play" && argc >= 4)
      return Play(argv[2], std::atof(argv[3]), std::vector<const char*>(argv + 4, argv + argc));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "playback-bench: %s\n", e.what());
    return 1;
  }
  std::fprintf(stderr,
               "usage: playback-bench make CLIP WIDTHxHEIGHT SECONDS [ENCODER]\n"
               "       playback-bench play CLIP SECONDS [PLAYER OPTION...]\n");
  return 2;
}
