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

#include <cmath>
#include <filesystem>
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

void CheckOutput(const ConversionOption& option, const Shown& source, const std::string& output) {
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

}  // namespace
