#include "jobs/output_check.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/parseutils.h>
}

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <mutex>

#include "jobs/output_names.h"
#include "transcoder/av_ptr.h"

namespace fs = std::filesystem;

namespace {

std::string ErrorText(int error) {
  char text[AV_ERROR_MAX_STRING_SIZE] = "";
  av_strerror(error, text, sizeof text);
  return text;
}

std::string Seconds(double s) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", s);
  return text;
}

// A file opened for reading with its streams looked at.
struct Media {
  InputContextPtr context;
  int error = 0;  // why it did not open
  bool video = false, audio = false;
};

Media Open(const std::string& path) {
  Media media;
  std::error_code ignored;
  fs::path absolute = fs::absolute(path, ignored);
  if (ignored) absolute = path;
  // Marked as a local file: a colon in a name is never read as a protocol.
  const std::string url = "file:" + absolute.lexically_normal().string();
  AVFormatContext* raw = nullptr;
  media.error = avformat_open_input(&raw, url.c_str(), nullptr, nullptr);
  if (media.error < 0) return media;
  media.context.reset(raw);
  media.error = avformat_find_stream_info(raw, nullptr);
  if (media.error < 0) {
    media.context.reset();
    return media;
  }
  media.error = 0;
  for (unsigned i = 0; i < raw->nb_streams; ++i) {
    const AVStream* s = raw->streams[i];
    if (s->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
        !(s->disposition & AV_DISPOSITION_ATTACHED_PIC))
      media.video = true;
    if (s->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) media.audio = true;
  }
  return media;
}

constexpr long kNoLimit = std::numeric_limits<long>::max();

// Reads the packets from where the stream info left off (the packets it read
// are handed out again): how many there are, and the time they span.
struct Span {
  long packets = 0;
  double seconds = -1;
};

// The streams whose packets make a file's length: its pictures and sound
// (a subtitle left on screen past them, or cover art, does not count).
struct Kinds {
  bool video = true, audio = true;
  bool Count(const AVStream* s) const {
    if (s->disposition & AV_DISPOSITION_ATTACHED_PIC) return false;
    const AVMediaType type = s->codecpar->codec_type;
    return (video && type == AVMEDIA_TYPE_VIDEO) || (audio && type == AVMEDIA_TYPE_AUDIO);
  }
};

Span ScanPackets(AVFormatContext* f, long limit, Kinds kinds = {}) {
  Span span;
  PacketPtr packet(av_packet_alloc());
  if (!packet) return span;
  double first = std::numeric_limits<double>::infinity(), last = -first;
  while (span.packets < limit && av_read_frame(f, packet.get()) >= 0) {
    ++span.packets;
    const AVStream* s = f->streams[packet->stream_index];
    const int64_t ts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
    if (ts != AV_NOPTS_VALUE && kinds.Count(s)) {
      const double start = static_cast<double>(ts) * av_q2d(s->time_base);
      const double end =
          static_cast<double>(ts + std::max<int64_t>(packet->duration, 0)) * av_q2d(s->time_base);
      first = std::min(first, start);
      last = std::max(last, end);
    }
    av_packet_unref(packet.get());
  }
  if (last >= first) span.seconds = last - first;
  return span;
}

// Whether the file holds streams other than those of `kinds` (subtitles,
// data, a kind left out) that may make the container last longer.
bool HoldsOtherStreams(const AVFormatContext* f, Kinds kinds) {
  for (unsigned i = 0; i < f->nb_streams; ++i) {
    const AVStream* s = f->streams[i];
    if (!(s->disposition & AV_DISPOSITION_ATTACHED_PIC) && !kinds.Count(s)) return true;
  }
  return false;
}

// How long the streams of `kinds` last: the container's length where it
// knows it and holds nothing else; counted from those streams' packets where
// it only guesses from the bit rate, or where another stream (a subtitle
// cue past the last picture) may make it longer.
double Length(AVFormatContext* f, Span* scanned, Kinds kinds = {}) {
  if (f->duration != AV_NOPTS_VALUE && f->duration > 0 &&
      f->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE && !HoldsOtherStreams(f, kinds))
    return static_cast<double>(f->duration) / AV_TIME_BASE;
  *scanned = ScanPackets(f, kNoLimit, kinds);
  return scanned->seconds;
}

bool Has(const std::vector<std::string>& args, const std::string& word) {
  return std::find(args.begin(), args.end(), word) != args.end();
}

// The value of the last `option` in the arguments, as seconds (negative
// when absent or unreadable).
double TimeOption(const std::vector<std::string>& args, const std::string& option) {
  double seconds = -1;
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] != option) continue;
    int64_t us = 0;
    if (av_parse_time(&us, args[i + 1].c_str(), 1) == 0) seconds = static_cast<double>(us) / 1e6;
  }
  return seconds;
}

// Whether the arguments end the output early by a count of frames or a
// file size: its length is then the job's choice.
bool LimitsOutput(const std::vector<std::string>& args) {
  return std::any_of(args.begin(), args.end(), [](const std::string& a) {
    return a == "-vframes" || a == "-aframes" || a == "-dframes" || a.starts_with("-frames") ||
           a == "-fs";
  });
}

// The output format the job asked for: "-f" after the input, else the name's.
const AVOutputFormat* OutputFormat(const std::vector<std::string>& args,
                                   const std::string& output) {
  const auto input = std::find(args.begin(), args.end(), "-i");
  std::string name;
  for (auto it = input; it != args.end() && it + 1 != args.end(); ++it) {
    if (*it == "-f") name = *(it + 1);
  }
  return av_guess_format(name.empty() ? nullptr : name.c_str(), output.c_str(), nullptr);
}

std::string CheckImages(const std::string& pattern) {
  char first[4096];
  if (av_get_frame_filename(first, sizeof first, pattern.c_str(), 1) < 0)
    return "The conversion wrote no images.";
  struct stat info {};
  if (stat(first, &info) != 0 || info.st_size == 0) return "The conversion wrote no images.";
  const Media media = Open(first);
  if (!media.context) return "The first image cannot be read: " + ErrorText(media.error) + ".";
  return {};
}

std::mutex g_check_mutex;
OutputCheck g_check;  // guarded by g_check_mutex; null: CheckOutput

}  // namespace

std::string CheckOutput(const OutputCheckRequest& request) {
  const std::string& output = request.output;
  if (IsImagePattern(output)) return CheckImages(output);

  struct stat info {};
  if (stat(output.c_str(), &info) != 0) return "The conversion wrote no output file.";
  if (info.st_size == 0) return "The output file is empty.";
  Media out = Open(output);
  if (!out.context) return "The output file cannot be read: " + ErrorText(out.error) + ".";

  Span scanned;
  const double length = Length(out.context.get(), &scanned);
  if (scanned.packets == 0 && ScanPackets(out.context.get(), 1).packets == 0)
    return "The output file holds no audio or video.";

  const std::vector<std::string>& args = request.arguments;
  const Media source = Open(request.source);
  if (!source.context) return {};  // nothing to measure against (it was read before)

  const AVOutputFormat* format = OutputFormat(args, output);
  // The streams the engine writes: the kinds the source has and the output
  // format takes (or a codec was named for), unless the job leaves them out.
  const bool video_wanted =
      source.video && !Has(args, "-vn") &&
      (!format || format->video_codec != AV_CODEC_ID_NONE || Has(args, "-vcodec"));
  const bool audio_wanted =
      source.audio && !Has(args, "-an") &&
      (!format || format->audio_codec != AV_CODEC_ID_NONE || Has(args, "-acodec"));
  if (video_wanted && !out.video) return "The output file has no video stream.";
  if (audio_wanted && !out.audio) return "The output file has no audio stream.";

  if (LimitsOutput(args)) return {};
  // The output's length expected from the source's: less what -ss skips,
  // at most what -t asks for.
  const double start = TimeOption(args, "-ss"), chosen = TimeOption(args, "-t");
  const auto expected_from = [&](double source_length) {
    double expected = source_length;
    if (start > 0) expected = std::max(0.0, expected - start);
    if (chosen >= 0) expected = std::min(expected, chosen);
    return expected;
  };
  const auto fits = [&](double expected) {
    return std::fabs(length - expected) <=
           std::max(expected * kLengthTolerance, kLengthSlackSeconds);
  };
  // The source is measured by the streams the output keeps.
  Kinds kept;
  kept.video = video_wanted;
  kept.audio = audio_wanted;
  if (!kept.video && !kept.audio) kept = Kinds{};
  Span source_scanned;
  const double declared = Length(source.context.get(), &source_scanned, kept);
  if (declared <= 0) return {};  // the source does not tell its length
  if (length < 0) return "The output file does not tell its length.";
  if (fits(expected_from(declared))) return {};
  // Some files declare a length their packets do not have (a fragmented
  // MP4's empty header, a file cut short): the packets the source holds
  // are what the output is held to.
  double held = source_scanned.seconds;
  if (source_scanned.packets == 0) {
    const Media again = Open(request.source);
    if (again.context) held = ScanPackets(again.context.get(), kNoLimit, kept).seconds;
  }
  if (held > 0 && fits(expected_from(held))) return {};
  const double expected = expected_from(held > 0 ? held : declared);
  return "The output lasts " + Seconds(length) + " s instead of " + Seconds(expected) + " s.";
}

void SetOutputCheck(OutputCheck check) {
  std::lock_guard lock(g_check_mutex);
  g_check = std::move(check);
}

OutputCheck GetOutputCheck() {
  std::lock_guard lock(g_check_mutex);
  return g_check ? g_check : OutputCheck(CheckOutput);
}

double MediaSeconds(const std::string& path) {
  Media media = Open(path);
  if (!media.context) return -1;
  Span scanned;
  return Length(media.context.get(), &scanned);
}
