// make-test-media: writes one test clip (four coloured quadrants with a moving
// bar, and a sine tone), e.g. as input for benchmarks.
//
//   make-test-media OUTPUT [--format mp4] [--video libx264] [--audio aac]
//                   [--size 1280x720] [--rate 25] [--seconds 30]
//                   [--sample-rate 48000] [--channels 2] [--pix-fmt yuv420p]
//                   [--amplitude 0.25] [--tone 440] [--start 1.4]
//                   [--audio-delay 0.5] [--rotate 90] [--text-subtitles subrip]
extern "C" {
#include <libavutil/parseutils.h>
#include <libavutil/pixdesc.h>
}

#include <chrono>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>

#include "support/test_media.h"

namespace {

constexpr const char* kUsage =
    "usage: make-test-media OUTPUT [--format NAME] [--video ENCODER|none] [--audio ENCODER|none]\n"
    "                       [--size WxH] [--rate FPS] [--seconds S] [--sample-rate HZ]\n"
    "                       [--channels N] [--pix-fmt NAME] [--amplitude A] [--tone HZ]\n"
    "                       [--start S] [--audio-delay S] [--rotate DEGREES]\n"
    "                       [--text-subtitles subrip|ass]\n"
    "The format defaults to the one the output's extension names; the clip has video\n"
    "and audio only when their encoders are given.\n";

// std::stod stops at the first character it can't use and reports how many it read, so comparing
// that count with the length refuses "30s" (2 of 3 characters used). Empty text and numbers out of
// range make it throw, and the empty handler sends those cases to the one message below, which
// names the option.
double ParseNumber(const std::string& option, const std::string& text) {
  try {
    size_t used = 0;
    const double v = std::stod(text, &used);
    if (used == text.size()) return v;
  } catch (const std::exception&) {
  }
  throw std::runtime_error(option + ": not a number: " + text);
}

// Goes through ParseNumber, so "48000", "48000.0" and "4.8e4" all give 48000, while "1.5" is
// refused because its cast back to int gives 1.
int ParseInt(const std::string& option, const std::string& text) {
  const double v = ParseNumber(option, text);
  if (v != static_cast<int>(v)) throw std::runtime_error(option + ": not a whole number: " + text);
  return static_cast<int>(v);
}

// Fills the spec from the command line, starting from ClipSpec's defaults, so an option left out
// keeps its default. An option given twice takes its last value, but a second output name is an
// error. Names of encoders and formats are passed on as they are and judged later by MakeClip.
test_media::ClipSpec ParseArguments(int argc, char** argv, std::string* output) {
  test_media::ClipSpec clip;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Anything without two leading dashes counts as the output, even a word with a single dash.
    if (arg.rfind("--", 0) != 0) {
      if (!output->empty()) throw std::runtime_error("more than one output: " + arg);
      *output = arg;
      continue;
    }
    if (i + 1 >= argc) throw std::runtime_error(arg + " needs a value");
    // The increment consumes the value, whatever it looks like: in "--start --rate" the text
    // "--rate" is the value of --start and then fails as a number.
    const std::string value = argv[++i];
    if (arg == "--format") {
      clip.format = value;
    } else if (arg == "--video") {
      // An empty encoder name is how a ClipSpec says that it has no such stream.
      clip.video_codec = value == "none" ? "" : value;
    } else if (arg == "--audio") {
      clip.audio_codec = value == "none" ? "" : value;
    } else if (arg == "--size") {
      if (av_parse_video_size(&clip.width, &clip.height, value.c_str()) < 0) {
        throw std::runtime_error("--size: not a picture size: " + value);
      }
    } else if (arg == "--rate") {
      // Fractions are accepted as well as decimals, so 30000/1001 can be given exactly.
      if (av_parse_video_rate(&clip.frame_rate, value.c_str()) < 0) {
        throw std::runtime_error("--rate: not a frame rate: " + value);
      }
    } else if (arg == "--seconds") {
      clip.seconds = ParseNumber(arg, value);
    } else if (arg == "--sample-rate") {
      clip.sample_rate = ParseInt(arg, value);
    } else if (arg == "--channels") {
      clip.channels = ParseInt(arg, value);
    } else if (arg == "--pix-fmt") {
      clip.pix_fmt = av_get_pix_fmt(value.c_str());
      if (clip.pix_fmt == AV_PIX_FMT_NONE) throw std::runtime_error("--pix-fmt: unknown: " + value);
    } else if (arg == "--amplitude") {
      clip.amplitude = ParseNumber(arg, value);
    } else if (arg == "--tone") {
      clip.tone_hz = ParseNumber(arg, value);
    } else if (arg == "--start") {
      clip.start_seconds = ParseNumber(arg, value);
    } else if (arg == "--audio-delay") {
      clip.audio_delay_seconds = ParseNumber(arg, value);
    } else if (arg == "--rotate") {
      clip.rotation = ParseInt(arg, value);
    } else if (arg == "--text-subtitles") {
      clip.text_subtitle_codec = value;
    } else {
      throw std::runtime_error("unknown option " + arg);
    }
  }
  if (output->empty()) throw std::runtime_error("no output file given");
  return clip;
}

}  // namespace

int main(int argc, char** argv) {
  // Help asked for goes to stdout and succeeds; the same text after a bad argument goes to stderr
  // with exit code 2. A failure while the clip is made exits with 1 and leaves the usage out.
  if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  std::string output;
  test_media::ClipSpec clip;
  try {
    clip = ParseArguments(argc, argv, &output);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make-test-media: %s\n%s", e.what(), kUsage);
    return 2;
  }
  av_log_set_level(AV_LOG_WARNING);
  // A steady clock, so that a change of the system time can't distort the figure.
  const auto start = std::chrono::steady_clock::now();
  try {
    test_media::MakeClip(output, clip);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make-test-media: %s\n", e.what());
    return 1;
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  std::printf("%s: %dx%d, %.3g s, made in %.2f s\n", output.c_str(), clip.width, clip.height,
              clip.seconds, took.count());
  return 0;
}
