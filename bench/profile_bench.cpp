// profile-bench: converts one clip with every quality of every shipped
// profile and prints, per conversion, the speed (seconds of media per second
// of wall time), the processor time, and what came out (size, bit rate,
// picture size and pixel format). See bench/README.md.
extern "C" {
#include <libavutil/pixdesc.h>
}

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "log/log.h"
#include "profiles/conversion.h"
#include "profiles/conversion_option.h"
#include "profiles/profile_menu.h"
#include "profiles/resource_path.h"
#include "support/test_media.h"
#include "transcoder/engine.h"
#include "transcoder/probe.h"

namespace {

double CpuSeconds() {
  // The kernel counts user and system time for every thread since the process started, so callers
  // read this before and after a piece of work and subtract. A timeval of 3 s and 250000 us
  // becomes 3.25. With several threads busy the difference can exceed the wall time.
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Returns 2 so that main can pass it on as the exit status; a source that cannot be read ends with
// 1 instead.
int Usage() {
  std::fprintf(stderr,
               "usage: profile-bench make CLIP SECONDS   (1280x720 30 fps H.264/AAC)\n"
               "       profile-bench run CLIP OUTDIR [PROFILE.ini ...]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // Both modes take two arguments after the mode word, so argv[1] to argv[3] can be read from here
  // on.
  if (argc < 4) return Usage();
  const std::string mode = argv[1];
  if (mode == "make") {
    test_media::ClipSpec clip;
    clip.format = "mp4";
    clip.video_codec = "libx264";
    clip.audio_codec = "aac";
    clip.width = 1280;
    clip.height = 720;
    clip.frame_rate = {30, 1};
    clip.seconds = std::stod(argv[3]);
    clip.sample_rate = 48000;
    test_media::MakeClip(argv[2], clip);
    return 0;
  }
  if (mode != "run") return Usage();
  const std::string source = argv[2];
  const std::filesystem::path out_dir = argv[3];
  std::filesystem::create_directories(out_dir);
  vlog::SetSink([](int, vlog::Kind, std::string_view) {});  // the table only

  ConvertAVInfo info{};
  std::snprintf(info.file_path, sizeof info.file_path, "%s", source.c_str());
  if (FFMpeg_AVInfo(&info) < 0) {
    std::fprintf(stderr, "%s: not a media file\n", source.c_str());
    return 1;
  }
  const auto in_streams = test_media::Probe(source);
  // The length is that of the first stream listed. With no streams it is 0, and the table then
  // shows 0 for speed and bit rate.
  const double media_seconds = in_streams.empty() ? 0 : in_streams[0].duration_seconds;

  std::vector<std::string> profiles;
  // Names from the command line are appended to ProfileFolder(), so they are relative to that
  // folder.
  for (int i = 4; i < argc; ++i) profiles.push_back(ProfileFolder() + argv[i]);
  if (profiles.empty()) {
    ProfileMenuModel menu;
    if (!menu.Build(ProfileFolder())) return 1;
    for (const ProfileMenuItem& group : menu.items()) {
      for (const ProfileMenuItem& item : group.submenu) {
        if (item.kind == ProfileMenuItem::Kind::kEntry) profiles.push_back(item.profile_path);
      }
    }
  }

  std::printf("%-16s %-22s %7s %7s %9s %9s %-10s %-12s %s\n", "profile", "quality", "speed",
              "cpu s", "size kB", "kbit/s", "size", "pixels", "result");
  for (const std::string& profile : profiles) {
    const std::string name = std::filesystem::path(profile).filename().string();
    for (const std::string& quality : ProfileMenuModel::SetOutputQualities(profile)) {
      ConversionOption option{};
      ReadProfile(quality.c_str(), &option, profile.c_str());
      // These fields describe the source, so they are set after ReadProfile has filled the record
      // and before MakeArguments turns it into arguments.
      option.nOriginalBitRate = static_cast<int32_t>(info.video_bit_rate / 1024);
      option.nSourceWidth = info.width;
      option.nSourceHeight = info.height;
      option.fSourceAspect = static_cast<float>(info.display_ratio);
      option.nSourceChannels = info.channels;
      // The name holds the profile's stem but not the quality: qualities with the same TargetType
      // write to the same file, and each result must be measured before the next round removes it.
      const std::string output =
          (out_dir / (std::filesystem::path(profile).stem().string() + "." + option.TargetType))
              .string();
      std::filesystem::remove(output);
      const std::vector<std::string> args = Conversion::MakeArguments(option, source, output);
      std::vector<const char*> argv_run;
      // The pointers refer to the strings in args, which must stay alive and unchanged until the
      // conversion returns. The closing null is not part of the count passed on.
      for (const std::string& a : args) argv_run.push_back(a.c_str());
      argv_run.push_back(nullptr);

      std::string failure;
      const double cpu_before = CpuSeconds();
      const auto start = std::chrono::steady_clock::now();
      FFMpeg_StartConvert(static_cast<int>(args.size()), argv_run.data(),
                          [&](const char*, int64_t, double, double, int failed, const char* text) {
                            if (failed) failure = text;
                          });
      const double wall =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      const double cpu = CpuSeconds() - cpu_before;

      std::string size_text = "-", pixels = "-";
      double kbytes = 0, kbits = 0;
      if (failure.empty()) {
        kbytes = static_cast<double>(std::filesystem::file_size(output)) / 1024;
        // kbytes is in units of 1024 bytes while the rate is in units of 1000 bits, hence the
        // 1.024: 1000 kB over 10 s gives 1000 * 8 * 1.024 / 10 = 819.2 kbit/s.
        kbits = media_seconds > 0 ? kbytes * 8 * 1.024 / media_seconds : 0;
        for (const test_media::StreamInfo& s : test_media::Probe(output)) {
          if (s.type != AVMEDIA_TYPE_VIDEO) continue;
          size_text = std::to_string(s.width) + "x" + std::to_string(s.height);
          // The library returns null for a format number it does not know.
          const char* format = av_get_pix_fmt_name(static_cast<AVPixelFormat>(s.pixel_format));
          pixels = format ? format : "?";
        }
      }
      while (!failure.empty() && (failure.back() == '\n')) failure.pop_back();
      std::printf("%-16s %-22.22s %6.2fx %7.2f %9.0f %9.0f %-10s %-12s %s\n", name.c_str(),
                  quality.c_str(), wall > 0 ? media_seconds / wall : 0, cpu, kbytes, kbits,
                  size_text.c_str(), pixels.c_str(), failure.empty() ? "ok" : failure.c_str());
      // Shows each row as soon as its conversion ends, even when the output goes to a pipe or a
      // file.
      std::fflush(stdout);
    }
  }
  return 0;
}
