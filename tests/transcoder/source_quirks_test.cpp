// Files from other encoders convert correctly: with the default profile and
// with stream copy into Matroska, the output's timestamps go forward, every
// stream lasts as long as in the source, the sound starts where it started
// next to the picture, and pictures stored turned come out upright.
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/avutil.h>
}

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "profiles/conversion.h"
#include "profiles/conversion_option.h"
#include "profiles/profile_menu.h"
#include "profiles/resource_path.h"
#include "support/temp_dir.h"
#include "support/test_media.h"
#include "transcoder/av_ptr.h"
#include "transcoder/engine.h"

namespace {

using test_media::Fixture;
using test_media::StreamTimestamps;

// Runs one conversion in this process; the failure text, empty on success.
std::string Convert(const std::vector<std::string>& arguments, double* last_seconds = nullptr) {
  std::vector<const char*> argv;
  for (const std::string& a : arguments) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  std::string failure;
  FFMpeg_StartConvert(
      static_cast<int>(arguments.size()), argv.data(),
      [&](const char*, int64_t, double seconds, double, int failed, const char* text) {
        if (failed) failure = text;
        if (last_seconds && !failed) *last_seconds = seconds;
      });
  return failure;
}

// The arguments of the default profile's first quality, as the converter
// builds them for a source of this shown size, every stream encoded (what
// is tested here is the encoding's timing).
std::vector<std::string> DefaultProfileArguments(const std::string& source,
                                                 const std::string& output, int width, int height) {
  ProfileMenuModel menu;
  if (!menu.Build(ProfileFolder())) return {};
  const std::string profile = menu.items().at(0).profile_path;  // the launch default
  const std::vector<std::string> qualities = ProfileMenuModel::SetOutputQualities(profile);
  ConversionOption option{};
  ReadProfile(qualities.at(0).c_str(), &option, profile.c_str());
  option.nSourceWidth = width;
  option.nSourceHeight = height;
  option.bAlwaysReencode = true;
  return Conversion::MakeArguments(option, source, output);
}

const StreamTimestamps* Find(const std::vector<StreamTimestamps>& streams, AVMediaType type) {
  for (const StreamTimestamps& s : streams) {
    if (s.type == type) return &s;
  }
  return nullptr;
}

// The usual length of one packet of the stream, in seconds.
double PacketSeconds(const StreamTimestamps& s) {
  std::vector<int64_t> steps = s.dts_steps;
  if (steps.empty()) return 0;
  std::nth_element(steps.begin(), steps.begin() + steps.size() / 2, steps.end());
  return static_cast<double>(steps[steps.size() / 2]) * av_q2d(s.time_base);
}

// When the first decoded picture or sound of the file is shown or heard,
// in seconds: after the decoder's own delay (WMA gives nothing for its first
// packets) and the encoder's priming that the file says to skip.
double FirstDecodedSeconds(const std::string& path, AVMediaType type) {
  AVFormatContext* opened = nullptr;
  if (avformat_open_input(&opened, path.c_str(), nullptr, nullptr) < 0) return NAN;
  const InputContextPtr format(opened);
  if (avformat_find_stream_info(format.get(), nullptr) < 0) return NAN;
  const AVCodec* codec = nullptr;
  const int index = av_find_best_stream(format.get(), type, -1, -1, &codec, 0);
  if (index < 0) return NAN;
  const AVStream* st = format->streams[index];
  CodecContextPtr decoder(avcodec_alloc_context3(codec));
  if (!decoder || avcodec_parameters_to_context(decoder.get(), st->codecpar) < 0) return NAN;
  decoder->pkt_timebase = st->time_base;
  if (avcodec_open2(decoder.get(), codec, nullptr) < 0) return NAN;
  PacketPtr packet(av_packet_alloc());
  FramePtr frame(av_frame_alloc());
  while (av_read_frame(format.get(), packet.get()) >= 0) {
    if (packet->stream_index == index) avcodec_send_packet(decoder.get(), packet.get());
    av_packet_unref(packet.get());
    if (avcodec_receive_frame(decoder.get(), frame.get()) >= 0)
      return static_cast<double>(frame->best_effort_timestamp) * av_q2d(st->time_base);
  }
  return NAN;
}

// A source: a fixture with a quirk, or a real file made by another encoder.
struct Quirk {
  const char* name;
  Fixture fixture;
  const char* real_file = nullptr;  // in the folder of real files, instead of the fixture

  std::string Path() const {
    return real_file ? std::string(VANTELLO_REAL_MEDIA_DIR) + "/" + real_file
                     : test_media::FixturePath(fixture);
  }
};

const Quirk kQuirks[] = {
    {"Wmv2Wma2Asf", Fixture::kWmv2Wma2Asf},
    {"Vp8VorbisWebm", Fixture::kVp8VorbisWebm},
    {"H264AacFlv", Fixture::kH264AacFlv},
    {"Flv1Mp3Flv", Fixture::kFlv1Mp3Flv},
    {"Mpeg2Mp2StartTs", Fixture::kMpeg2Mp2StartTs},
    {"Rotated90Mp4", Fixture::kRotated90Mp4},
    {"H264High10Mkv", Fixture::kH264High10Mkv},
    {"LateAudioMp4", Fixture::kLateAudioMp4},
    {"SubripMkv", Fixture::kSubripMkv},
    {"H264AacMp4", Fixture::kH264AacMp4},
    {"Mpeg2Mp2Ts", Fixture::kMpeg2Mp2Ts},
    {"RealAvi", Fixture::kNotMedia, "exo_avi_sample.avi"},
    {"RealFlv", Fixture::kNotMedia, "exo_flv_sample.flv"},
    {"RealFragmentedMp4", Fixture::kNotMedia, "exo_mp4_sample_fragmented.mp4"},
    {"RealMpegPs", Fixture::kNotMedia, "exo_ts_sample_h262_mpeg_audio.ps"},
};

enum class Mode { kDefaultProfile, kCopyToMatroska };

struct Case {
  Quirk quirk;
  Mode mode;
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.quirk.name << (c.mode == Mode::kDefaultProfile ? " default profile" : " copy");
}

std::vector<Case> AllCases() {
  std::vector<Case> cases;
  for (const Quirk& q : kQuirks) {
    cases.push_back({q, Mode::kDefaultProfile});
    cases.push_back({q, Mode::kCopyToMatroska});
  }
  return cases;
}

class SourceQuirks : public ::testing::TestWithParam<Case> {};

TEST_P(SourceQuirks, ConvertsWithTimesLengthsAndOrientationKept) {
  const Case& c = GetParam();
  const std::string source = c.quirk.Path();
  if (c.quirk.real_file && !std::filesystem::exists(source)) GTEST_SKIP() << source;
  // The size as stored, and how far it is turned for showing.
  int width = 0, height = 0, video_index = -1, index = 0;
  for (const test_media::StreamInfo& s : test_media::Probe(source)) {
    if (s.type == AVMEDIA_TYPE_VIDEO && video_index < 0) {
      width = s.width, height = s.height, video_index = index;
    }
    ++index;
  }
  ASSERT_GE(video_index, 0);
  const int rotation = test_media::DisplayRotation(source, video_index);
  const bool across = rotation == 90 || rotation == 270;
  TempDir dir;
  const bool copy = c.mode == Mode::kCopyToMatroska;
  const std::string output = (dir.path() / (copy ? "out.mkv" : "out.mp4")).string();
  const std::vector<std::string> arguments =
      copy ? std::vector<std::string>{"vantello-transcode",
                                      "-i",
                                      source,
                                      "-vcodec",
                                      "copy",
                                      "-acodec",
                                      "copy",
                                      output}
           : DefaultProfileArguments(source, output, across ? height : width,
                                     across ? width : height);
  ASSERT_EQ(Convert(arguments), "");

  const auto in = test_media::ReadTimestamps(source);
  const auto out = test_media::ReadTimestamps(output);
  for (const StreamTimestamps& s : out) {
    EXPECT_TRUE(s.dts_increasing) << av_get_media_type_string(s.type) << ": " << s.problem;
    EXPECT_TRUE(s.pts_increasing) << av_get_media_type_string(s.type) << ": " << s.problem;
  }

  const StreamTimestamps* in_video = Find(in, AVMEDIA_TYPE_VIDEO);
  const StreamTimestamps* in_audio = Find(in, AVMEDIA_TYPE_AUDIO);
  const StreamTimestamps* out_video = Find(out, AVMEDIA_TYPE_VIDEO);
  const StreamTimestamps* out_audio = Find(out, AVMEDIA_TYPE_AUDIO);
  ASSERT_TRUE(in_video && in_audio);
  ASSERT_TRUE(out_video && out_audio);

  const double picture = PacketSeconds(*in_video);
  const double sound = std::max(PacketSeconds(*in_audio), PacketSeconds(*out_audio));
  auto length = [](const StreamTimestamps& s) { return s.end_seconds - s.first_seconds; };
  EXPECT_NEAR(length(*out_video), length(*in_video), picture + 0.002);
  EXPECT_NEAR(length(*out_audio), length(*in_audio), sound + 0.002);

  // Encoded sound runs on its own sample count: every packet follows the
  // one before without a gap or an overlap.
  if (!copy) {
    const std::vector<int64_t>& steps = out_audio->dts_steps;
    for (std::size_t i = 1; i + 1 < steps.size(); ++i) {
      ASSERT_EQ(steps[i], steps[0]) << "audio packet " << i + 1 << " of " << steps.size() + 1;
    }
  }

  // Where the sound starts next to the first picture: as in the source,
  // within one audio frame.
  auto offset = [](const std::string& path) {
    return FirstDecodedSeconds(path, AVMEDIA_TYPE_AUDIO) -
           FirstDecodedSeconds(path, AVMEDIA_TYPE_VIDEO);
  };
  EXPECT_NEAR(offset(output), offset(source), sound + 0.002);

  const auto streams = test_media::Probe(output);
  for (const test_media::StreamInfo& s : streams) {
    if (s.type != AVMEDIA_TYPE_VIDEO) continue;
    const bool turned = !copy && across;
    EXPECT_EQ(s.width, turned ? height : width);
    EXPECT_EQ(s.height, turned ? width : height);
  }
  if (!copy) {
    EXPECT_EQ(test_media::DisplayRotation(output, 0), 0);
  }
}

std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
  return std::string(info.param.quirk.name) +
         (info.param.mode == Mode::kDefaultProfile ? "_DefaultProfile" : "_CopyToMatroska");
}

INSTANTIATE_TEST_SUITE_P(Fixtures, SourceQuirks, ::testing::ValuesIn(AllCases()), CaseName);

// Turned pictures: re-encoded they come out upright (the quadrant that is
// top-right as stored is top-left when shown); copied into MP4 they keep
// their display matrix; -noautorotate keeps them as stored, with the matrix.
TEST(SourceQuirksRotation, UprightWhenEncodedMatrixKeptWhenCopied) {
  const std::string source = test_media::FixturePath(Fixture::kRotated90Mp4);
  const test_media::ClipSpec& clip = test_media::FixtureSpec(Fixture::kRotated90Mp4);
  TempDir dir;
  const std::string upright = (dir.path() / "upright.mkv").string();
  ASSERT_EQ(Convert({"vantello-transcode", "-i", source, "-vcodec", "libx264", "-an", upright}),
            "");
  const auto frames = test_media::DecodeVideo(upright, 1);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0]->width, clip.height);
  EXPECT_EQ(frames[0]->height, clip.width);
  const test_media::Rgb top_left =
      test_media::SamplePixel(frames[0].get(), frames[0]->width / 4, frames[0]->height / 4);
  // Stored top-left is red; turned 90 degrees clockwise it moves top-right,
  // and the stored bottom-left (blue) comes top-left.
  EXPECT_LT(top_left.r, 80);
  EXPECT_GT(top_left.b, 180);

  const std::string copied = (dir.path() / "copied.mp4").string();
  ASSERT_EQ(
      Convert({"vantello-transcode", "-i", source, "-vcodec", "copy", "-acodec", "copy", copied}),
      "");
  EXPECT_EQ(test_media::DisplayRotation(copied, 0), clip.rotation);

  const std::string stored = (dir.path() / "stored.mp4").string();
  ASSERT_EQ(Convert({"vantello-transcode", "-noautorotate", "-i", source, "-vcodec", "libx264",
                     "-an", stored}),
            "");
  const auto kept = test_media::Probe(stored);
  EXPECT_EQ(kept.at(0).width, clip.width);
  EXPECT_EQ(test_media::DisplayRotation(stored, 0), clip.rotation);
}

// A sparse subtitle stream neither holds back -t nor the progress report.
TEST(SourceQuirksSubtitles, DoNotHoldBackTheRecordingTimeOrTheProgress) {
  const std::string source = test_media::FixturePath(Fixture::kSubripMkv);
  TempDir dir;
  const std::string output = (dir.path() / "out.mkv").string();
  double reported = 0;
  ASSERT_EQ(Convert({"vantello-transcode", "-i", source, "-vcodec", "copy", "-acodec", "copy",
                     "-scodec", "copy", "-t", "1", output},
                    &reported),
            "");
  const auto out = test_media::ReadTimestamps(output);
  const StreamTimestamps* video = Find(out, AVMEDIA_TYPE_VIDEO);
  ASSERT_TRUE(video);
  // Copied pictures end at the last one decoded before 1 s; reordered ones
  // are shown up to a few frames later.
  EXPECT_NEAR(video->end_seconds - video->first_seconds, 1.0, 0.25);
  EXPECT_NEAR(reported, 1.0, 0.1);
  EXPECT_TRUE(Find(out, AVMEDIA_TYPE_SUBTITLE));
}

}  // namespace
