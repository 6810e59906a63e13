// Every quality of every shipped profile converts a real clip into a file
// with the streams, codecs, size and duration the profile asks for.
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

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
#include "transcoder/engine.h"

namespace {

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

class ProfileConversion : public ::testing::TestWithParam<std::string> {};

TEST_P(ProfileConversion, EveryQualityConverts) {
  const std::string profile = GetParam();
  const std::string source = test_media::FixturePath(test_media::Fixture::kH264AacMp4);
  const test_media::ClipSpec& clip = test_media::FixtureSpec(test_media::Fixture::kH264AacMp4);
  TempDir dir;
  for (const std::string& quality : ProfileMenuModel::SetOutputQualities(profile)) {
    SCOPED_TRACE(profile + " [" + quality + "]");
    ConversionOption option{};
    ReadProfile(quality.c_str(), &option, profile.c_str());
    option.nOriginalBitRate = 0;  // what sources that declare no bit rate give
    option.nSourceWidth = clip.width;
    option.nSourceHeight = clip.height;
    const std::string output = (dir.path() / ("out." + std::string(option.TargetType))).string();
    std::filesystem::remove(output);

    const std::vector<std::string> arguments = Conversion::MakeArguments(option, source, output);
    std::vector<const char*> argv;
    for (const std::string& a : arguments) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    std::string failure;
    int reports = 0;
    FFMpeg_StartConvert(static_cast<int>(arguments.size()), argv.data(),
                        [&](const char*, int64_t, double, double, int failed, const char* text) {
                          if (failed) failure = text;
                          ++reports;
                        });
    ASSERT_EQ(failure, "");
    EXPECT_GE(reports, 1);

    const auto streams = test_media::Probe(output);
    const StreamInfo* video = Find(streams, AVMEDIA_TYPE_VIDEO);
    const StreamInfo* audio = Find(streams, AVMEDIA_TYPE_AUDIO);
    ASSERT_TRUE(audio);
    EXPECT_EQ(audio->codec, CodecOf(option.cAudioCodec));
    EXPECT_NEAR(audio->duration_seconds, clip.seconds, 0.1);
    if (option.bAudioCustomSampleRate) {
      EXPECT_EQ(audio->sample_rate, option.nAudioCustomSampleRate);
    }
    if (option.nAudioChannel) {
      EXPECT_EQ(audio->channels, option.nAudioChannel);
    }
    if (option.bDisableVideo) {
      EXPECT_FALSE(video);
      continue;
    }
    ASSERT_TRUE(video);
    EXPECT_EQ(video->codec, CodecOf(option.cVideoCodec));
    EXPECT_NEAR(video->duration_seconds, clip.seconds, 0.1);
    const std::string size = Conversion::FrameSize(option);
    if (size.empty()) {
      EXPECT_EQ(video->width, clip.width);
      EXPECT_EQ(video->height, clip.height);
    } else if (option.nVideoRiszeOption == 9) {
      EXPECT_EQ(video->width, option.nVideoCustomSizeX);
      EXPECT_EQ(video->height, option.nVideoCustomSizeY);
    }
    const auto frames = test_media::DecodeVideo(output, 1);
    ASSERT_EQ(frames.size(), 1u);
    const test_media::Rgb top_left =
        test_media::SamplePixel(frames[0].get(), frames[0]->width / 4, frames[0]->height / 4);
    EXPECT_GT(top_left.r, 180);
    EXPECT_LT(top_left.g, 80);
  }
}

std::string TestName(const ::testing::TestParamInfo<std::string>& info) {
  std::string name = std::filesystem::path(info.param).stem().string();
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Shipped, ProfileConversion, ::testing::ValuesIn(ProfileFiles()), TestName);

}  // namespace
