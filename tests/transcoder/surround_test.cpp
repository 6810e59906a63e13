// 5.1 sound through every shipped profile that keeps more than two
// channels: it keeps six channels, says which they are, and each channel
// gets at least the bit rate a channel of the profile's stereo mix gets.
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "profiles/conversion.h"
#include "profiles/conversion_option.h"
#include "profiles/profile_menu.h"
#include "profiles/resource_path.h"
#include "support/temp_dir.h"
#include "support/test_media.h"
#include "transcoder/av_ptr.h"
#include "transcoder/convert_in_process.h"

namespace {

struct Case {
  std::string profile;  // path of the profile file
  std::string quality;  // its first quality
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.profile << " [" << c.quality << "]";
}

// The first quality of every profile whose sound may keep more than two
// channels.
std::vector<Case> SurroundProfiles() {
  std::vector<Case> cases;
  ProfileMenuModel menu;
  if (!menu.Build(ProfileFolder())) return cases;
  for (const ProfileMenuItem& group : menu.items()) {
    for (const ProfileMenuItem& item : group.submenu) {
      if (item.kind != ProfileMenuItem::Kind::kEntry) continue;
      const std::vector<std::string> qualities =
          ProfileMenuModel::SetOutputQualities(item.profile_path);
      if (qualities.empty()) continue;
      ConversionOption option{};
      ReadProfile(qualities[0].c_str(), &option, item.profile_path.c_str());
      if (option.bDisableAudio || (option.nAudioChannel <= 2 && option.nAudioMaxChannel <= 2))
        continue;
      cases.push_back({item.profile_path, qualities[0]});
    }
  }
  return cases;
}

// What an output's first audio stream holds.
struct Sound {
  std::string codec;
  int64_t bytes = 0;
  std::string layout;  // as the libraries describe it: "5.1", "6 channels"
  int channels = 0;
  bool named_channels = false;  // the layout says which channel is which
  double bits_per_second = 0;   // from its packets
};

Sound ReadSound(const std::string& path) {
  Sound sound;
  AVFormatContext* raw = nullptr;
  if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) return sound;
  InputContextPtr in(raw);
  if (avformat_find_stream_info(in.get(), nullptr) < 0) return sound;
  const int index = av_find_best_stream(in.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (index < 0) return sound;
  const AVStream* st = in->streams[index];
  char text[128] = "";
  av_channel_layout_describe(&st->codecpar->ch_layout, text, sizeof text);
  sound.layout = text;
  sound.codec = avcodec_get_name(st->codecpar->codec_id);
  sound.channels = st->codecpar->ch_layout.nb_channels;
  sound.named_channels = st->codecpar->ch_layout.order == AV_CHANNEL_ORDER_NATIVE;
  PacketPtr pkt(av_packet_alloc());
  int64_t bytes = 0, first = AV_NOPTS_VALUE, end = 0;
  while (av_read_frame(in.get(), pkt.get()) >= 0) {
    if (pkt->stream_index == index && pkt->pts != AV_NOPTS_VALUE) {
      bytes += pkt->size;
      if (first == AV_NOPTS_VALUE) first = pkt->pts;
      end = std::max(end, pkt->pts + pkt->duration);
    }
    av_packet_unref(pkt.get());
  }
  const double seconds = static_cast<double>(end - first) * av_q2d(st->time_base);
  sound.bytes = bytes;
  if (seconds > 0) sound.bits_per_second = static_cast<double>(bytes) * 8 / seconds;
  return sound;
}

class Surround : public ::testing::TestWithParam<Case> {
 protected:
  static void SetUpTestSuite() {
    folder_ = std::make_unique<TempDir>();
    source_ = folder_->folder() + "side.mkv";
    test_media::ClipSpec clip;
    clip.format = "matroska";
    clip.video_codec = "libx264";
    clip.audio_codec = "ac3";
    clip.sample_rate = 48000;
    clip.channels = 6;
    clip.channel_mask = AV_CH_LAYOUT_5POINT1;  // 5.1(side), as DVDs and broadcasts have it
    clip.seconds = 1.0;
    test_media::MakeClip(source_, clip);
  }
  static void TearDownTestSuite() { folder_.reset(); }

  static std::unique_ptr<TempDir> folder_;
  static std::string source_;
};

std::unique_ptr<TempDir> Surround::folder_;
std::string Surround::source_;

TEST_P(Surround, KeepsSixNamedChannelsWithTheirShareOfBits) {
  const Case& c = GetParam();
  ConversionOption option{};
  ReadProfile(c.quality.c_str(), &option, c.profile.c_str());
  option.nSourceWidth = 160;
  option.nSourceHeight = 120;
  option.fSourceAspect = 4.0f / 3.0f;
  option.nSourceChannels = 6;
  TempDir dir;
  const std::string output = (dir.path() / ("out." + std::string(option.TargetType))).string();
  ASSERT_EQ(ConvertInProcess(Conversion::MakeArguments(option, source_, output)), "");

  const Sound sound = ReadSound(output);
  EXPECT_EQ(sound.channels, 6) << sound.layout;
  EXPECT_TRUE(sound.named_channels) << sound.layout;
  EXPECT_TRUE(sound.layout == "5.1" || sound.layout == "5.1(side)") << sound.layout;
  const Sound source = ReadSound(source_);
  const bool passed_through = sound.codec == source.codec && sound.bytes == source.bytes;
  if (option.bAudioCustomBitRate && !passed_through) {
    // What each channel of the stereo mix gets, less a margin for the
    // encoders that spend less than asked on a plain tone.
    const double stereo_channel = option.nAudioCustomBitRate * 1000.0 / 2;
    EXPECT_GE(sound.bits_per_second / sound.channels, 0.5 * stereo_channel)
        << sound.bits_per_second << " bit/s";
  }
}

std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
  std::string name = std::filesystem::path(info.param.profile).stem().string();
  for (char& ch : name) {
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Shipped, Surround, ::testing::ValuesIn(SurroundProfiles()), CaseName);

}  // namespace
