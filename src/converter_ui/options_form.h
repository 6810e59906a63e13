// The options dialog's logic, without any toolkit: the user-defaults keys
// that its controls are bound to, moving a job's record into those keys and
// back, the typing rule of its text fields, the pad colour, and the lists of
// its codec combos. The Qt dialog only shows controls bound to the keys.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "profiles/conversion_option.h"
#include "toolkit/toolkit.h"

// The keys by name. Which record field each key holds, and how, is told by
// the field table (profiles/option_fields.h), which OptionKeys() follows;
// m_bAdvBitRate is the dialog's own.
namespace options_key {
inline constexpr const char* kDisableVideo = "m_bDisableVideo";
inline constexpr const char* kHighQuality = "m_bHighQuality";
inline constexpr const char* kFrameRate = "m_nFrameRate";
inline constexpr const char* kCustomFrameRate = "m_nCustomFrameRate";
inline constexpr const char* kBitRate = "m_nBitRate";
inline constexpr const char* kOriginalBitRate = "m_nOriginalBitRate";
inline constexpr const char* kCustomBitRate = "m_nCustomBitRate";
inline constexpr const char* kAdvBitRate = "m_bAdvBitRate";
inline constexpr const char* kVideoBitRateLevel = "m_nVideoBitRateLevel";
inline constexpr const char* kVideoBitRateLevel2 = "m_nVideoBitRateLevel2";
inline constexpr const char* kVideoBitRateLevel3 = "m_nVideoBitRateLevel3";
inline constexpr const char* kDisableAudio = "m_bDisableAudio";
inline constexpr const char* kOptionSampleRate = "m_nOptionSampleRate";
inline constexpr const char* kAudioCustomSampleRate = "m_nAudioCustomSampleRate";
inline constexpr const char* kOptionBitRate = "m_nOptionBitRate";
inline constexpr const char* kAudioCustomBitRate = "m_nAudioCustomBitRate";
inline constexpr const char* kAudioCustomVolume = "m_bAudioCustomVolume";
inline constexpr const char* kAudioVolume = "m_nAudioVolume";
inline constexpr const char* kOptionResize = "m_nOptionResize";
inline constexpr const char* kOptionAspect = "m_nOptionAspect";
inline constexpr const char* kCustomWidth = "m_nCustomWidth";
inline constexpr const char* kCustomHeight = "m_nCustomHeight";
// How the chosen size applies (stretched, fitted inside, a fixed frame).
inline constexpr const char* kSizeFit = "m_nVideoSizeFit";
inline constexpr const char* kEnableCrop = "m_bEnableCrop";
inline constexpr const char* kCropLeft = "m_nCropLeft";
inline constexpr const char* kCropRight = "m_nCropRight";
inline constexpr const char* kCropTop = "m_nCropTop";
inline constexpr const char* kCropBottom = "m_nCropBottom";
inline constexpr const char* kEnablePad = "m_bEnablePad";
inline constexpr const char* kPadLeft = "m_nPadLeft";
inline constexpr const char* kPadRight = "m_nPadRight";
inline constexpr const char* kPadTop = "m_nPadTop";
inline constexpr const char* kPadBottom = "m_nPadBottom";
inline constexpr const char* kPadColor = "m_PadColor";
inline constexpr const char* kAlwaysReencode = "m_bAlwaysReencode";
inline constexpr const char* kSizeLimit = "m_nSizeLimitMB";
inline constexpr const char* kBurnSubtitles = "m_bBurnSubtitles";
// Deinterlace: 0 automatic, 1 on, 2 off (ConversionOption::nDeinterlace).
inline constexpr const char* kDeinterlace = "m_nDeinterlace";
}  // namespace options_key

// How a key is stored in the user defaults.
enum class OptionKeyType { kBool, kInt, kFloat, kString };

struct OptionKey {
  const char* key;
  OptionKeyType type;
  int tag;  // the tag of its text field, 0 for keys without one
};

// Every key: the field table's form keys in the record's order, then
// m_bAdvBitRate.
const std::vector<OptionKey>& OptionKeys();
// The key of the text field with `tag`, or null for a tag that stores nothing.
const OptionKey* KeyForTag(int tag);

// The leading number of a text field's text, as the field reads it: 0 when
// the text does not start with a number. Integers drop the fraction and
// stay within 32 bits.
double FieldFloatValue(const std::string& text);
int32_t FieldIntValue(const std::string& text);

// The pad colour as text: on loading "0x00RRGGBB", from the colour well
// "0xRRGGBB".
std::string PadColorTextOnLoad(int32_t color);
std::string PadColorTextFromWell(int red, int green, int blue);

// The frame sizes of the size combo (index = nVideoRiszeOption) and the
// choices of the channel combo (index = channel count).
const std::vector<std::string>& FrameSizeChoices();
const std::vector<std::string>& ChannelChoices();

// The combo boxes the dialog sets and reads itself.
struct OptionsCombos {
  std::vector<std::string> video_codecs, audio_codecs;
  int video_codec = -1;  // selected item, -1 for none
  int audio_codec = -1;
  int audio_channel = -1;
  int channel_items = static_cast<int>(ChannelChoices().size());
};

class OptionsForm {
 public:
  // The keys live in `defaults`, the exchange area between the record and
  // the controls.
  explicit OptionsForm(UserDefaults& defaults) : defaults_(defaults) {}

  // Writes the keys from `record` and selects the combo items that show it.
  // Without a record (nothing selected) nothing is written: the controls
  // show whatever the keys hold.
  void InitOptionsWnd(const ConversionOption* record, OptionsCombos* combos);
  // Reads the keys and the combos back into `record`. A codec combo
  // without a valid selection keeps the codec the record had when the dialog
  // was loaded (not item 0, which would change the job behind the user's
  // back); so does the channel combo.
  void SaveOptions(const OptionsCombos& combos, ConversionOption* record) const;
  // A text field with `tag` changed (also while it is being edited).
  void controlTextDidChange(int tag, const std::string& text);
  // The colour well was given a colour (components 0 to 1).
  void takeColorFrom(double red, double green, double blue);

  int32_t color() const { return color_; }  // 0xRRGGBB
  const std::string& loadedVideoCodec() const { return video_codec_; }
  const std::string& loadedAudioCodec() const { return audio_codec_; }

 private:
  UserDefaults& defaults_;
  bool loaded_ = false;
  int32_t color_ = 0;                      // m_nColor
  std::string video_codec_, audio_codec_;  // the record's codecs when loaded
  int32_t audio_channel_ = 0;              // the record's channel count when loaded
};

// The output format a record writes: the name after "-f" in its arguments,
// else the one its file type suggests; empty when neither is known.
std::string OutputFormatName(const ConversionOption& record);

// The items of a codec combo for a record: "auto" (the format's own
// choice), the record's own codec, then the encoders that open on this
// machine for the record's output format, as encoders::ForFormat orders
// them, without repeats. Names that do not fit the record's field are left
// out. (The profile folder is no longer read.)
std::vector<std::string> VideoCodecChoices(const ConversionOption& record,
                                           const std::string& profile_folder);
std::vector<std::string> AudioCodecChoices(const ConversionOption& record,
                                           const std::string& profile_folder);
