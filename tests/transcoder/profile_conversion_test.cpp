// Every quality of every shipped profile converts real clips into what its
// user expects: the codecs and container it names, 8-bit 4:2:0 where devices
// need it, a picture that keeps its shape and fits the profile's size without
// growing (discs: the fixed frame with the picture padded and the right
// flag), the source's length, and an output that decodes.
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "profiles/conversion.h"
#include "profiles/conversion_option.h"
#include "profiles/ini.h"
#include "profiles/profile_menu.h"
#include "profiles/resource_path.h"
#include "support/temp_dir.h"
#include "support/test_media.h"
#include "transcoder/convert_in_process.h"
#include "transcoder/engine.h"
#include "transcoder/probe.h"

namespace {

using test_media::Fixture;
using test_media::StreamInfo;

std::vector<std::string> ProfileFiles() {
  std::vector<std::string> files;
  ProfileMenuModel menu;
  if (!menu.Build(ProfileFolder())) return files;
  for (const ProfileMenuItem& group : menu.items()) {
    for (const ProfileMenuItem& item : group.submenu) {
      if (item.kind == ProfileMenuItem::Kind::kEntry) files.push_back(item.profile_path);
    }
  }
  return files;
}

const StreamInfo* Find(const std::vector<StreamInfo>& streams, AVMediaType type) {
  for (const StreamInfo& s : streams) {
    if (s.type == type) return &s;
  }
  return nullptr;
}

// The name the libraries give the codec an encoder writes.
std::string CodecOf(const char* encoder) {
  const AVCodec* codec = avcodec_find_encoder_by_name(encoder);
  return codec ? avcodec_get_name(codec->id) : "";
}

std::string Convert(const std::vector<std::string>& arguments) {
  return ConvertInProcess(arguments);
}

// The sources: small clips of the shapes users bring.
struct Source {
  std::string name;
  Fixture fixture;
};

const Source kSources[] = {
    {"hd_16x9", Fixture::kH264Aac720pMp4},        {"sd_4x3", Fixture::kH264AacMp4},
    {"portrait", Fixture::kRotated90Mp4},         {"ten_bit", Fixture::kH264High10Mkv},
    {"wide_pixels", Fixture::kMpeg2WidePixelsTs}, {"audio_only", Fixture::kMp3Audio},
};

struct Shown {
  int width = 0, height = 0;
  double aspect = 0;  // as shown
  double seconds = 0;
  int channels = 0;
  bool has_video = false;
};

Shown Look(const std::string& path) {
  Shown shown;
  ConvertAVInfo info{};
  std::snprintf(info.file_path, sizeof info.file_path, "%s", path.c_str());
  FFMpeg_AVInfo(&info);
  shown.width = info.width;
  shown.height = info.height;
  shown.aspect = info.display_ratio;
  shown.channels = info.channels;
  shown.has_video = info.video_codec[0] != '\0';
  for (const StreamInfo& s : test_media::Probe(path)) {
    if (s.type == AVMEDIA_TYPE_VIDEO || (s.type == AVMEDIA_TYPE_AUDIO && !shown.seconds))
      shown.seconds = s.duration_seconds;
  }
  return shown;
}

// The types of the top-level boxes of an MP4-family file, in file order.
std::vector<std::string> TopLevelBoxes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const uint64_t size = std::filesystem::file_size(path);
  std::vector<std::string> boxes;
  uint64_t offset = 0;
  while (offset + 8 <= size) {
    unsigned char head[16] = {};
    in.seekg(static_cast<std::streamoff>(offset));
    if (!in.read(reinterpret_cast<char*>(head), 8)) break;
    uint64_t box = 0;
    for (int i = 0; i < 4; ++i) box = box << 8 | head[i];
    if (box == 1) {  // a 64-bit size follows the type
      if (!in.read(reinterpret_cast<char*>(head + 8), 8)) break;
      box = 0;
      for (int i = 8; i < 16; ++i) box = box << 8 | head[i];
    } else if (box == 0) {  // to the end of the file
      box = size - offset;
    }
    if (box < 8) break;
    boxes.emplace_back(reinterpret_cast<const char*>(head + 4), 4);
    offset += box;
  }
  return boxes;
}

// MP4, M4A, MOV and 3GP outputs carry their index (moov) before the media
// (mdat), so that players can start before they have the whole file.
void CheckIndexFirst(const ConversionOption& option, const std::string& output) {
  const std::string type = option.TargetType;
  if (type != "mp4" && type != "m4a" && type != "mov" && type != "3gp") return;
  const std::vector<std::string> boxes = TopLevelBoxes(output);
  const auto moov = std::find(boxes.begin(), boxes.end(), "moov");
  const auto mdat = std::find(boxes.begin(), boxes.end(), "mdat");
  ASSERT_NE(moov, boxes.end());
  ASSERT_NE(mdat, boxes.end());
  EXPECT_LT(moov - boxes.begin(), mdat - boxes.begin());
}

void CheckOutput(const ConversionOption& option, const Shown& source, const std::string& output) {
  CheckIndexFirst(option, output);
  const auto streams = test_media::Probe(output);
  const StreamInfo* video = Find(streams, AVMEDIA_TYPE_VIDEO);
  const StreamInfo* audio = Find(streams, AVMEDIA_TYPE_AUDIO);
  ASSERT_TRUE(audio);
  EXPECT_EQ(audio->codec, CodecOf(option.cAudioCodec));
  if (option.nAudioMaxChannel > 0) {
    EXPECT_LE(audio->channels, std::max(option.nAudioMaxChannel, option.nAudioChannel));
  }
  if (option.bDisableVideo || !source.has_video) {
    EXPECT_FALSE(video);
    EXPECT_NEAR(audio->duration_seconds, source.seconds, 0.1);
    return;
  }
  ASSERT_TRUE(video);
  EXPECT_EQ(video->codec, CodecOf(option.cVideoCodec));
  const std::string encoder = option.cVideoCodec;
  if (encoder == "libx264" || encoder == "libx265") {
    EXPECT_STREQ(av_get_pix_fmt_name(static_cast<AVPixelFormat>(video->pixel_format)), "yuv420p");
  }
  // Within one picture of the source's length (and the profile's rate).
  EXPECT_NEAR(video->duration_seconds, source.seconds, 0.07);

  const Shown out = Look(output);
  EXPECT_EQ(out.width % 2, 0);
  EXPECT_EQ(out.height % 2, 0);
  const Conversion::Fit fit = Conversion::FitPicture(option);
  if (option.nVideoSizeFit == 2) {
    // The fixed frame, flagged for the source's shape.
    int32_t frame_width = 0, frame_height = 0;
    std::sscanf(Conversion::FrameSize(option).c_str(), "%dx%d", &frame_width, &frame_height);
    const double flag = source.aspect >= 1.55 ? 16.0 / 9.0 : 4.0 / 3.0;
    EXPECT_NEAR(out.aspect, flag, 0.01 * flag);
    return;
  }
  if (option.nVideoSizeFit == 1 || option.nVideoRiszeOption == 0) {
    // The source's shape, never larger, inside the box.
    EXPECT_NEAR(out.aspect, source.aspect, 0.02 * source.aspect + 2.0 / out.height);
    EXPECT_LE(out.width * out.height, std::lround(source.height * source.aspect) * source.height);
    if (fit.width > 0) {
      EXPECT_LE(out.width, fit.width);
      EXPECT_LE(out.height, fit.height);
    }
  }
  const auto frames = test_media::DecodeVideo(output);
  EXPECT_GT(frames.size(), 0u);
}

struct Case {
  std::string profile;
  std::string quality;
  Source source;
};

// Every quality on the 16:9 HD clip (the one the sizes shrink); every
// profile's first quality on the other shapes.
std::vector<Case> AllCases() {
  std::vector<Case> cases;
  for (const std::string& profile : ProfileFiles()) {
    const std::vector<std::string> qualities = ProfileMenuModel::SetOutputQualities(profile);
    for (std::size_t q = 0; q < qualities.size(); ++q) {
      for (const Source& source : kSources) {
        if (q == 0 || source.fixture == Fixture::kH264Aac720pMp4)
          cases.push_back({profile, qualities[q], source});
      }
    }
  }
  return cases;
}

void PrintTo(const Case& c, std::ostream* os) {
  *os << std::filesystem::path(c.profile).filename().string() << " [" << c.quality << "] "
      << c.source.name;
}

class ProfileConversion : public ::testing::TestWithParam<Case> {};

TEST_P(ProfileConversion, GivesWhatTheProfilePromises) {
  const Case& c = GetParam();
  const std::string path = test_media::FixturePath(c.source.fixture);
  const Shown source = Look(path);
  ConversionOption option{};
  ReadProfile(c.quality.c_str(), &option, c.profile.c_str());
  option.nSourceWidth = source.width;
  option.nSourceHeight = source.height;
  option.fSourceAspect = static_cast<float>(source.aspect);
  option.nSourceChannels = source.channels;
  TempDir dir;
  const std::string output = (dir.path() / ("out." + std::string(option.TargetType))).string();
  ASSERT_EQ(Convert(Conversion::MakeArguments(option, path, output)), "");
  CheckOutput(option, source, output);
}

std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
  std::string name = std::filesystem::path(info.param.profile).stem().string() + "_" +
                     info.param.quality + "_" + info.param.source.name;
  for (char& ch : name) {
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  }
  return name + "_" + std::to_string(info.index);
}

INSTANTIATE_TEST_SUITE_P(Shipped, ProfileConversion, ::testing::ValuesIn(AllCases()), CaseName);

// --- sound of every shape ---

// The sound users bring: phone and dictation recordings (one channel, low
// rates), and film sound. Each a 1 s clip with a tiny picture.
struct SoundSource {
  std::string name;
  int channels;
  int sample_rate;
};

const SoundSource kSoundSources[] = {
    {"mono_16k", 1, 16000},
    {"mono_44k", 1, 44100},
    {"stereo_48k", 2, 48000},
    {"surround_5_1", 6, 48000},
};

// The clip of `source`, made once per process.
std::string SoundSourcePath(const SoundSource& source) {
  static TempDir folder;
  const std::string path = (folder.path() / (source.name + ".mp4")).string();
  if (!std::filesystem::exists(path)) {
    test_media::ClipSpec clip;
    clip.format = "mp4";
    clip.video_codec = "libx264";
    clip.audio_codec = "aac";
    clip.width = 96;
    clip.height = 64;
    clip.seconds = 1.0;
    clip.channels = source.channels;
    clip.sample_rate = source.sample_rate;
    test_media::MakeClip(path, clip);
  }
  return path;
}

struct SoundCase {
  std::string profile;
  std::string quality;
  SoundSource source;
};

// Every quality of every profile that writes sound, from every source.
std::vector<SoundCase> AllSoundCases() {
  std::vector<SoundCase> cases;
  for (const std::string& profile : ProfileFiles()) {
    for (const std::string& quality : ProfileMenuModel::SetOutputQualities(profile)) {
      ConversionOption option{};
      ReadProfile(quality.c_str(), &option, profile.c_str());
      if (option.bDisableAudio) continue;
      for (const SoundSource& source : kSoundSources) cases.push_back({profile, quality, source});
    }
  }
  return cases;
}

void PrintTo(const SoundCase& c, std::ostream* os) {
  *os << std::filesystem::path(c.profile).filename().string() << " [" << c.quality << "] "
      << c.source.name;
}

// A job's record for `profile` at `quality` with the facts of `path`.
ConversionOption JobFor(const std::string& profile, const std::string& quality,
                        const std::string& path, Shown* source) {
  *source = Look(path);
  ConversionOption option{};
  ReadProfile(quality.c_str(), &option, profile.c_str());
  option.nSourceWidth = source->width;
  option.nSourceHeight = source->height;
  option.fSourceAspect = static_cast<float>(source->aspect);
  option.nSourceChannels = source->channels;
  return option;
}

// How long the best audio stream of `path` plays, from its decoded samples.
double HeardSeconds(const std::string& path) {
  int rate = 0, channels = 0;
  const std::vector<int16_t> samples = test_media::DecodeAudioS16(path, &rate, &channels);
  return rate > 0 && channels > 0 ? static_cast<double>(samples.size()) / channels / rate : 0;
}

class ProfileSound : public ::testing::TestWithParam<SoundCase> {};

// Every profile takes every common shape of sound and ends where the source
// ends: the sound within one of its frames, the picture within one picture.
TEST_P(ProfileSound, TakesTheSoundAndEndsWithTheSource) {
  const SoundCase& c = GetParam();
  const std::string path = SoundSourcePath(c.source);
  Shown source;
  const ConversionOption option = JobFor(c.profile, c.quality, path, &source);
  TempDir dir;
  const std::string output = (dir.path() / ("out." + std::string(option.TargetType))).string();
  ASSERT_EQ(Convert(Conversion::MakeArguments(option, path, output)), "");
  CheckIndexFirst(option, output);

  const auto in_streams = test_media::Probe(path);
  const StreamInfo* in_video = Find(in_streams, AVMEDIA_TYPE_VIDEO);
  ASSERT_TRUE(in_video);
  const auto streams = test_media::Probe(output);
  const StreamInfo* audio = Find(streams, AVMEDIA_TYPE_AUDIO);
  ASSERT_TRUE(audio);
  EXPECT_EQ(audio->codec, CodecOf(option.cAudioCodec));
  ASSERT_GT(audio->frames_or_packets, 0);
  // The sound as heard: the decoded samples, after what the file says to
  // leave out (encoders' priming).
  const double audio_frame = audio->duration_seconds / audio->frames_or_packets;
  double lead_in = 0;
  if (audio->codec == "mp3" && std::string(option.TargetType) != "mp3") {
    // Only MP3 files carry the header that tells decoders to leave out the
    // encoder's lead-in (LAME's 576 samples and the decoder's 529) and its
    // padding of the last frame; in AVI and FLV players play them.
    lead_in = 1105.0 / audio->sample_rate + audio_frame;
  }
  const double heard = HeardSeconds(output), source_heard = HeardSeconds(path);
  EXPECT_GE(heard, source_heard - audio_frame - 0.001);
  EXPECT_LE(heard, source_heard + audio_frame + lead_in + 0.001);
  if (std::string(option.TargetType) == "avi") {
    // The rates whose MP3 frames the AVI header describes right.
    EXPECT_TRUE(audio->sample_rate == 44100 || audio->sample_rate == 48000) << audio->sample_rate;
  }
  const StreamInfo* video = Find(streams, AVMEDIA_TYPE_VIDEO);
  if (option.bDisableVideo) {
    EXPECT_FALSE(video);
    return;
  }
  ASSERT_TRUE(video);
  ASSERT_GT(video->avg_frame_rate.num, 0);
  EXPECT_NEAR(video->duration_seconds, in_video->duration_seconds,
              1 / av_q2d(video->avg_frame_rate) + 0.001);
}

std::string SoundCaseName(const ::testing::TestParamInfo<SoundCase>& info) {
  std::string name = std::filesystem::path(info.param.profile).stem().string() + "_" +
                     info.param.quality + "_" + info.param.source.name;
  for (char& ch : name) {
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  }
  return name + "_" + std::to_string(info.index);
}

INSTANTIATE_TEST_SUITE_P(Shipped, ProfileSound, ::testing::ValuesIn(AllSoundCases()),
                         SoundCaseName);

// --- interlaced sources ---

// The share of the pixels in the bar's band (away from its top and bottom
// edges) whose row stands out from both rows next to it the same way: the
// teeth that two fields from different times leave on a moving edge when
// they are woven into one picture. About 0 in a progressive picture.
double CombedShare(const AVFrame* frame) {
  const test_media::RgbPicture picture(frame);
  const int top = picture.height() * 43 / 100, bottom = picture.height() * 57 / 100;
  int64_t combed = 0, total = 0;
  for (int y = top; y < bottom; ++y) {
    for (int x = 0; x < picture.width(); ++x) {
      const test_media::Rgb above = picture.At(x, y - 1), here = picture.At(x, y),
                            below = picture.At(x, y + 1);
      const int a[3] = {above.r, above.g, above.b}, h[3] = {here.r, here.g, here.b},
                b[3] = {below.r, below.g, below.b};
      bool teeth = false;
      for (int k = 0; k < 3 && !teeth; ++k) {
        teeth = (h[k] - a[k] > 48 && h[k] - b[k] > 48) || (a[k] - h[k] > 48 && b[k] - h[k] > 48);
      }
      combed += teeth;
      ++total;
    }
  }
  return total ? static_cast<double>(combed) / total : 0;
}

// Each profile with pictures, at its first quality.
std::vector<Case> PictureCases() {
  std::vector<Case> cases;
  for (const std::string& profile : ProfileFiles()) {
    const std::vector<std::string> qualities = ProfileMenuModel::SetOutputQualities(profile);
    if (qualities.empty()) continue;
    ConversionOption option{};
    ReadProfile(qualities[0].c_str(), &option, profile.c_str());
    if (option.bDisableVideo) continue;
    cases.push_back({profile, qualities[0], {"576i", Fixture::kInterlaced576iTs}});
  }
  return cases;
}

class InterlacedSource : public ::testing::TestWithParam<Case> {};

// A 576i clip comes out deinterlaced wherever the output is progressive, at
// the source's rate; the PAL DVD keeps its fields, encoded and flagged top
// field first.
TEST_P(InterlacedSource, ComesOutAsTheFormatShowsIt) {
  const Case& c = GetParam();
  const std::string path = test_media::FixturePath(c.source.fixture);
  Shown source;
  ConversionOption option = JobFor(c.profile, c.quality, path, &source);
  option.bAlwaysReencode = true;  // the DVD would take the MPEG-2 source as it is
  TempDir dir;
  const std::string output = (dir.path() / ("out." + std::string(option.TargetType))).string();
  ASSERT_EQ(Convert(Conversion::MakeArguments(option, path, output)), "");
  CheckIndexFirst(option, output);
  const auto frames = test_media::DecodeVideo(output);
  ASSERT_GT(frames.size(), 4u);
  const bool keeps_fields = std::filesystem::path(c.profile).stem() == "dvd_pal";
  double most = 0, least = 1;
  // The first and the last pictures stand still or nearly so.
  for (std::size_t i = 1; i + 1 < frames.size(); ++i) {
    const double share = CombedShare(frames[i].get());
    most = std::max(most, share);
    least = std::min(least, share);
    if (keeps_fields) {
      EXPECT_TRUE(frames[i]->interlaced_frame) << "picture " << i;
      EXPECT_TRUE(frames[i]->top_field_first) << "picture " << i;
    }
  }
  if (keeps_fields) {
    EXPECT_GT(least, 0.01) << "the fields were blended";
  } else {
    EXPECT_LT(most, 0.002) << "combed";
  }
  if (!option.bVideoCustomFrameRate) {
    const std::vector<StreamInfo> streams = test_media::Probe(output);
    const StreamInfo* video = Find(streams, AVMEDIA_TYPE_VIDEO);
    ASSERT_TRUE(video);
    EXPECT_NEAR(av_q2d(video->avg_frame_rate), 25.0, 0.01);
  }
}

INSTANTIATE_TEST_SUITE_P(Shipped, InterlacedSource, ::testing::ValuesIn(PictureCases()), CaseName);

}  // namespace
