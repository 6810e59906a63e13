#include "converter_ui/options_form.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <set>

#include "jobs/preflight.h"
#include "profiles/conversion.h"
#include "profiles/ini.h"
#include "transcoder/encoder_catalog.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace {

using K = OptionKeyType;
namespace k = options_key;

const std::vector<OptionKey> kKeys = {
    {k::kDisableVideo, K::kBool, 0},
    {k::kHighQuality, K::kBool, 0},
    {k::kFrameRate, K::kInt, 0},
    {k::kCustomFrameRate, K::kFloat, 4100},
    {k::kBitRate, K::kInt, 0},
    {k::kOriginalBitRate, K::kInt, 4200},
    {k::kCustomBitRate, K::kInt, 4300},
    {k::kAdvBitRate, K::kBool, 0},
    {k::kVideoBitRateLevel, K::kFloat, 4400},
    {k::kVideoBitRateLevel2, K::kFloat, 4500},
    {k::kVideoBitRateLevel3, K::kFloat, 4600},
    {k::kDisableAudio, K::kBool, 0},
    {k::kOptionSampleRate, K::kInt, 0},
    {k::kAudioCustomSampleRate, K::kInt, 5100},
    {k::kOptionBitRate, K::kInt, 0},
    {k::kAudioCustomBitRate, K::kFloat, 5200},
    {k::kAudioCustomVolume, K::kInt, 0},
    {k::kAudioVolume, K::kInt, 5300},
    {k::kOptionResize, K::kInt, 0},
    {k::kOptionAspect, K::kInt, 0},
    {k::kCustomWidth, K::kInt, 6100},
    {k::kCustomHeight, K::kInt, 6200},
    {k::kSizeFit, K::kInt, 0},
    {k::kEnableCrop, K::kBool, 0},
    {k::kCropLeft, K::kInt, 7100},
    {k::kCropRight, K::kInt, 7200},
    {k::kCropTop, K::kInt, 7300},
    {k::kCropBottom, K::kInt, 7400},
    {k::kEnablePad, K::kBool, 0},
    {k::kPadLeft, K::kInt, 7500},
    {k::kPadRight, K::kInt, 7600},
    {k::kPadTop, K::kInt, 7700},
    {k::kPadBottom, K::kInt, 7800},
    {k::kPadColor, K::kString, 0},
    {k::kAlwaysReencode, K::kBool, 0},
    {k::kSizeLimit, K::kInt, 8100},
    {k::kBurnSubtitles, K::kBool, 0},
    {k::kDeinterlace, K::kInt, 0},
};

template <std::size_t N>
void SetText(char (&field)[N], const std::string& text) {
  const std::size_t n = std::min(text.size(), N - 1);
  std::memcpy(field, text.data(), n);
  std::memset(field + n, 0, N - n);
}

// The index of `value` among `items`, or -1.
int IndexOf(const std::vector<std::string>& items, std::string_view value) {
  const auto it = std::find(items.begin(), items.end(), value);
  return it == items.end() ? -1 : static_cast<int>(it - items.begin());
}

}  // namespace

const std::vector<OptionKey>& OptionKeys() {
  return kKeys;
}

const OptionKey* KeyForTag(int tag) {
  if (tag == 0) return nullptr;
  for (const OptionKey& key : kKeys) {
    if (key.tag == tag) return &key;
  }
  return nullptr;
}

double FieldFloatValue(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  if (i < text.size() && text[i] == '+') ++i;
  double value = 0;
  const auto result = std::from_chars(text.data() + i, text.data() + text.size(), value);
  if (result.ec != std::errc() || !std::isfinite(value)) return 0;
  return value;
}

int32_t FieldIntValue(const std::string& text) {
  const double value = std::trunc(FieldFloatValue(text));
  constexpr double kMin = std::numeric_limits<int32_t>::min();
  constexpr double kMax = std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(std::clamp(value, kMin, kMax));
}

std::string PadColorTextOnLoad(int32_t color) {
  char text[16];
  std::snprintf(text, sizeof text, "0x00%02x%02x%02x", (color >> 16) & 0xff, (color >> 8) & 0xff,
                color & 0xff);
  return text;
}

std::string PadColorTextFromWell(int red, int green, int blue) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%02x%02x%02x", red & 0xff, green & 0xff, blue & 0xff);
  return text;
}

const std::vector<std::string>& FrameSizeChoices() {
  static const std::vector<std::string> choices = {
      "Same as source", "sqcif (128x96)", "qcif (176x144)", "cif (352x288)", "4cif (704x576)",
      "320x240",        "640x480",        "720x480",        "720x576",       "Custom size"};
  return choices;
}

const std::vector<std::string>& ChannelChoices() {
  static const std::vector<std::string> choices = {
      "Same as source", "1 (mono)", "2 (stereo)", "3", "4", "5", "6 (5.1)", "7", "8 (7.1)"};
  return choices;
}

void OptionsForm::InitOptionsWnd(const ConversionOption* record, OptionsCombos* combos) {
  if (!record) return;
  loaded_ = true;
  const ConversionOption& o = *record;
  UserDefaults& d = defaults_;
  d.SetBool(k::kDisableVideo, o.bDisableVideo == 1);
  video_codec_ = std::string(FieldText(o.cVideoCodec));
  combos->video_codec = IndexOf(combos->video_codecs, video_codec_);
  d.SetBool(k::kHighQuality, o.bVideoHighQuality == 1);
  d.SetInt(k::kFrameRate, o.bVideoCustomFrameRate == 1 ? 1 : 0);
  d.SetDouble(k::kCustomFrameRate, o.nVideoCustomFrameRate);
  d.SetInt(k::kBitRate, o.bVideoCustomBitRate == 1 ? 1 : 0);
  d.SetInt(k::kOriginalBitRate, o.nOriginalBitRate);
  d.SetInt(k::kCustomBitRate, o.nVideoCustomBitRate);
  d.SetBool(k::kAdvBitRate, false);
  d.SetDouble(k::kVideoBitRateLevel, o.nVideoBitRateLevel);
  d.SetDouble(k::kVideoBitRateLevel2, o.nVideoBitRateLevel2);
  d.SetDouble(k::kVideoBitRateLevel3, o.nVideoBitRateLevel3);
  d.SetBool(k::kDisableAudio, o.bDisableAudio == 1);
  audio_channel_ = o.nAudioChannel;
  combos->audio_channel =
      o.nAudioChannel >= 0 && o.nAudioChannel < combos->channel_items ? o.nAudioChannel : -1;
  audio_codec_ = std::string(FieldText(o.cAudioCodec));
  combos->audio_codec = IndexOf(combos->audio_codecs, audio_codec_);
  d.SetInt(k::kOptionSampleRate, o.bAudioCustomSampleRate == 1 ? 1 : 0);
  d.SetInt(k::kAudioCustomSampleRate, o.nAudioCustomSampleRate);
  d.SetInt(k::kOptionBitRate, o.bAudioCustomBitRate == 1 ? 1 : 0);
  d.SetDouble(k::kAudioCustomBitRate, o.nAudioCustomBitRate);
  d.SetInt(k::kAudioCustomVolume, o.bAudioCustomVolume == 1 ? 1 : 0);
  d.SetInt(k::kAudioVolume, o.nAudioVolume);
  d.SetInt(k::kOptionResize, o.nVideoRiszeOption);
  d.SetInt(k::kOptionAspect, o.nAspect);
  d.SetInt(k::kCustomWidth, o.nVideoCustomSizeX);
  d.SetInt(k::kCustomHeight, o.nVideoCustomSizeY);
  d.SetInt(k::kSizeFit, o.nVideoSizeFit);
  d.SetBool(k::kAlwaysReencode, o.bAlwaysReencode);
  d.SetInt(k::kSizeLimit, o.nSizeLimitMB);
  d.SetBool(k::kBurnSubtitles, o.bBurnSubtitles);
  d.SetInt(k::kDeinterlace, o.nDeinterlace);
  d.SetBool(k::kEnableCrop, o.bVideoEnableCrop != 0);
  d.SetInt(k::kCropLeft, o.nVideoCropLeft);
  d.SetInt(k::kCropRight, o.nVideoCropRight);
  d.SetInt(k::kCropTop, o.nVideoCropTop);
  d.SetInt(k::kCropBottom, o.nVideoCropBottom);
  d.SetBool(k::kEnablePad, o.bVideoEnablePad != 0);
  d.SetInt(k::kPadLeft, o.nVideoPadLeft);
  d.SetInt(k::kPadRight, o.nVideoPadRight);
  d.SetInt(k::kPadTop, o.nVideoPadTop);
  d.SetInt(k::kPadBottom, o.nVideoPadBottom);
  color_ = o.nVideoPadColor;
  d.SetString(k::kPadColor, PadColorTextOnLoad(color_));
}

void OptionsForm::SaveOptions(const OptionsCombos& combos, ConversionOption* record) const {
  if (!loaded_ || !record) return;
  ConversionOption& o = *record;
  const UserDefaults& d = defaults_;
  const auto flag = [&](const char* key) { return d.GetInt(key) == 1; };
  const auto codec = [](const std::vector<std::string>& items, int selected,
                        const std::string& loaded) {
    return selected >= 0 && selected < static_cast<int>(items.size()) ? items[selected] : loaded;
  };
  o.bDisableVideo = d.GetBool(k::kDisableVideo);
  SetText(o.cVideoCodec, codec(combos.video_codecs, combos.video_codec, video_codec_));
  o.bVideoHighQuality = d.GetBool(k::kHighQuality);
  o.bVideoCustomFrameRate = flag(k::kFrameRate);
  o.nVideoCustomFrameRate = static_cast<float>(d.GetDouble(k::kCustomFrameRate));
  o.bVideoCustomBitRate = flag(k::kBitRate);
  o.nOriginalBitRate = d.GetInt(k::kOriginalBitRate);
  o.nVideoCustomBitRate = d.GetInt(k::kCustomBitRate);
  if (d.GetBool(k::kAdvBitRate)) {
    o.nVideoBitRateLevel = static_cast<float>(d.GetDouble(k::kVideoBitRateLevel));
    o.nVideoBitRateLevel2 = static_cast<float>(d.GetDouble(k::kVideoBitRateLevel2));
    o.nVideoBitRateLevel3 = static_cast<float>(d.GetDouble(k::kVideoBitRateLevel3));
  }
  o.bDisableAudio = d.GetBool(k::kDisableAudio);
  o.nAudioChannel = combos.audio_channel >= 0 && combos.audio_channel < combos.channel_items
                        ? combos.audio_channel
                        : audio_channel_;
  SetText(o.cAudioCodec, codec(combos.audio_codecs, combos.audio_codec, audio_codec_));
  o.bAudioCustomSampleRate = flag(k::kOptionSampleRate);
  o.nAudioCustomSampleRate = d.GetInt(k::kAudioCustomSampleRate);
  o.bAudioCustomBitRate = flag(k::kOptionBitRate);
  o.nAudioCustomBitRate = static_cast<float>(d.GetDouble(k::kAudioCustomBitRate));
  o.bAudioCustomVolume = flag(k::kAudioCustomVolume);
  o.nAudioVolume = d.GetInt(k::kAudioVolume);
  o.nVideoRiszeOption = d.GetInt(k::kOptionResize);
  o.nAspect = d.GetInt(k::kOptionAspect);
  o.nVideoCustomSizeX = d.GetInt(k::kCustomWidth);
  o.nVideoCustomSizeY = d.GetInt(k::kCustomHeight);
  o.nVideoSizeFit = d.GetInt(k::kSizeFit);
  o.bAlwaysReencode = d.GetBool(k::kAlwaysReencode);
  o.nSizeLimitMB = std::max(0, d.GetInt(k::kSizeLimit));
  o.bBurnSubtitles = d.GetBool(k::kBurnSubtitles);
  const int deinterlace = d.GetInt(k::kDeinterlace);
  o.nDeinterlace = deinterlace == kDeinterlaceOn || deinterlace == kDeinterlaceOff
                       ? deinterlace
                       : kDeinterlaceAuto;
  o.bVideoEnableCrop = d.GetBool(k::kEnableCrop);
  o.nVideoCropLeft = d.GetInt(k::kCropLeft);
  o.nVideoCropRight = d.GetInt(k::kCropRight);
  o.nVideoCropTop = d.GetInt(k::kCropTop);
  o.nVideoCropBottom = d.GetInt(k::kCropBottom);
  o.bVideoEnablePad = d.GetBool(k::kEnablePad);
  o.nVideoPadLeft = d.GetInt(k::kPadLeft);
  o.nVideoPadRight = d.GetInt(k::kPadRight);
  o.nVideoPadTop = d.GetInt(k::kPadTop);
  o.nVideoPadBottom = d.GetInt(k::kPadBottom);
  o.nVideoPadColor = color_;
}

void OptionsForm::controlTextDidChange(int tag, const std::string& text) {
  const OptionKey* key = KeyForTag(tag);
  if (!key) return;
  if (key->type == OptionKeyType::kFloat) {
    // Stored as the 32-bit value the record keeps.
    defaults_.SetDouble(key->key, static_cast<float>(FieldFloatValue(text)));
  } else {
    defaults_.SetInt(key->key, FieldIntValue(text));
  }
}

void OptionsForm::takeColorFrom(double red, double green, double blue) {
  // The well's components are fractions of 255 that floating point may put
  // a hair below the whole number: rounded, so that a colour comes back as
  // it went in.
  const auto byte = [](double c) {
    return static_cast<int>(std::lround(std::clamp(c, 0.0, 1.0) * 255));
  };
  const int r = byte(red), g = byte(green), b = byte(blue);
  defaults_.SetString(k::kPadColor, PadColorTextFromWell(r, g, b));
  color_ = r << 16 | g << 8 | b;
}

// --- codec lists ---

namespace {

std::vector<std::string> CodecChoices(const ConversionOption& record, encoders::Kind kind) {
  constexpr std::size_t kFieldWidth = sizeof record.cVideoCodec;
  static_assert(sizeof record.cVideoCodec == sizeof record.cAudioCodec);
  const std::string own(kind == encoders::Kind::kVideo ? FieldText(record.cVideoCodec)
                                                       : FieldText(record.cAudioCodec));
  std::vector<std::string> items{"auto"};
  for (const encoders::Encoder& e : encoders::ForFormat(OutputFormatName(record), kind, own)) {
    if (e.name.empty() || e.name.size() >= kFieldWidth) continue;
    if (std::find(items.begin(), items.end(), e.name) == items.end()) items.push_back(e.name);
  }
  return items;
}

}  // namespace

std::string OutputFormatName(const ConversionOption& record) {
  const AVOutputFormat* format = OutputFormatOf(record);
  return format ? format->name : std::string();
}

std::vector<std::string> VideoCodecChoices(const ConversionOption& record,
                                           const std::string& /*profile_folder*/) {
  return CodecChoices(record, encoders::Kind::kVideo);
}

std::vector<std::string> AudioCodecChoices(const ConversionOption& record,
                                           const std::string& /*profile_folder*/) {
  return CodecChoices(record, encoders::Kind::kAudio);
}
