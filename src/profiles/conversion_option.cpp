#include "profiles/conversion_option.h"

#include "profiles/ini.h"

void ReadProfile(const char* quality, ConversionOption* record, const char* path) {
  // The file is read once (and again only when it changed since): a missing
  // profile is reported once, not for every key.
  const std::shared_ptr<const CfgDocument> file = LoadCfg(path);
  if (!file) return;

  ConversionOption& o = *record;
  auto text = [&](const char* key, auto& field) { SearchCfg(*file, quality, key, field); };
  auto integer = [&](const char* key, int32_t& field, int32_t type = kCfgInt32) {
    SearchCfg(*file, quality, key, &field, type);
  };
  auto flag = [&](const char* key, bool& field) {
    int32_t value = 0;
    if (SearchCfg(*file, quality, key, &value, kCfgInt32) > 0) field = value != 0;
  };
  // Reals are read as text, each into a text of its own, and converted.
  auto real = [&](const char* key, float& field) {
    char value[kCfgLineSize] = "";
    if (SearchCfg(*file, quality, key, value) > 0) field = static_cast<float>(CfgAtof(value));
  };

  text("FormatName", o.FormatName);
  text("FormatHint", o.FormatHint);
  text("TargetType", o.TargetType);
  text("BeforePara", o.BeforePara);
  text("Para", o.Para);
  text("PostProcess", o.PostProcess);
  flag("bCanBurn", o.bCanBurn);
  text("BurnType", o.BurnType);
  flag("bDisableAudio", o.bDisableAudio);
  flag("bAudioCustomSampleRate", o.bAudioCustomSampleRate);
  integer("nAudioCustomSampleRate", o.nAudioCustomSampleRate);
  flag("bAudioCustomBitRate", o.bAudioCustomBitRate);
  real("nAudioCustomBitRate", o.nAudioCustomBitRate);
  integer("nAudioChannel", o.nAudioChannel);
  flag("bAudioCustomVolume", o.bAudioCustomVolume);
  integer("nAudioVolume", o.nAudioVolume);
  text("cAudioCodec", o.cAudioCodec);
  flag("bDisableVideo", o.bDisableVideo);
  flag("bVideoHighQuality", o.bVideoHighQuality);
  flag("bVideoCustomFrameRate", o.bVideoCustomFrameRate);
  real("nVideoCustomFrameRate", o.nVideoCustomFrameRate);
  flag("bVideoCustomBitRate", o.bVideoCustomBitRate);
  integer("nVideoCustomBitRate", o.nVideoCustomBitRate, kCfgLong);
  real("nVideoBitRateLevel", o.nVideoBitRateLevel);
  real("nVideoBitRateLevel2", o.nVideoBitRateLevel2);
  real("nVideoBitRateLevel3", o.nVideoBitRateLevel3);
  text("cVideoCodec", o.cVideoCodec);
  flag("bVideoEnableCrop", o.bVideoEnableCrop);
  integer("nVideoCropLeft", o.nVideoCropLeft);
  integer("nVideoCropRight", o.nVideoCropRight);
  integer("nVideoCropTop", o.nVideoCropTop);
  integer("nVideoCropBottom", o.nVideoCropBottom);
  flag("bVideoEnablePad", o.bVideoEnablePad);
  integer("nVideoPadLeft", o.nVideoPadLeft);
  integer("nVideoPadRight", o.nVideoPadRight);
  integer("nVideoPadTop", o.nVideoPadTop);
  integer("nVideoPadBottom", o.nVideoPadBottom);
  integer("nVideoPadColor", o.nVideoPadColor);
  integer("nVideoRiszeOption", o.nVideoRiszeOption);
  integer("nVideoCustomSizeX", o.nVideoCustomSizeX);
  integer("nVideoCustomSizeY", o.nVideoCustomSizeY);
  integer("nAspect", o.nAspect);
  integer("nVideoSizeFit", o.nVideoSizeFit);
  integer("nAudioMaxChannel", o.nAudioMaxChannel);
}
