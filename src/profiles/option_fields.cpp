/*
 * Describes the conversion record as a table with a row for each member, and reads and writes
 * members through their rows instead of by name. A row holds the member's byte offset, width and
 * type, taken from the declaration at compile time, along with its origin and its form and
 * argument settings. Callers get a row by walking the table or by name, then pass it with a record
 * to the getters and setters, which choose the conversion by the row's type. The table is
 * constant, so the only data that changes is the caller's record. A member without a row would be
 * passed over by all code that walks the table.
 */
#include "profiles/option_fields.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

namespace {

// Maps a member's declared type to the code that the getters and setters switch on. It is worked
// out at compile time, so changing a member from int32_t to float in the record changes its row
// with it. A member of any other type, such as double or int64_t, stops the build instead of being
// read in the wrong way.
template <typename T>
constexpr FieldType TypeOf() {
  if constexpr (std::is_array_v<T>) {
    // An array has to be a plain char text, since the text functions take the field's width in
    // bytes as its length in characters.
    static_assert(std::is_same_v<std::remove_extent_t<T>, char>);
    return FieldType::kText;
  } else if constexpr (std::is_same_v<T, bool>) {
    return FieldType::kFlag;
  } else if constexpr (std::is_same_v<T, int32_t>) {
    return FieldType::kInt;
  } else {
    // What is left must be float: a real field is read and written as exactly that type, and a
    // double would not fit the four bytes accessed.
    static_assert(std::is_same_v<T, float>);
    return FieldType::kReal;
  }
}

using O = FieldOrigin;
using S = FormStore;
using R = FormRule;
using A = ArgFormat;

// Name, type, place and size come from the member itself: a row cannot name
// one member and point at another.
#define FIELD(member, origin, form_key, form, tag, rule, ...)                                    \
  OptionField {                                                                                  \
#member, TypeOf < decltype(ConversionOption::member)>(), offsetof(ConversionOption, member), \
        sizeof(ConversionOption::member), 0, origin, form_key, form, tag, rule, ArgumentRule {   \
      __VA_ARGS__                                                                                \
    }                                                                                            \
  }

// The argument steps in the order ConvertPara writes them; the steps it
// makes itself from several fields (3 channels, 9 bit rate, 16 bands, size
// and aspect) have no row of their own.
const OptionField kFields[] = {
    FIELD(Reserved1, O::kCarried, nullptr, S::kNone, 0, R::kPlain),
    FIELD(Reserved2, O::kCarried, nullptr, S::kNone, 0, R::kPlain),
    FIELD(FormatName, O::kProfile, nullptr, S::kNone, 0, R::kPlain),
    FIELD(FormatHint, O::kProfile, nullptr, S::kNone, 0, R::kPlain),
    FIELD(TargetType, O::kProfile, nullptr, S::kNone, 0, R::kPlain),
    // Split into words before and after "-i" (Conversion::MakeArguments).
    FIELD(BeforePara, O::kProfile, nullptr, S::kNone, 0, R::kPlain, A::kAssembled),
    FIELD(Para, O::kProfile, nullptr, S::kNone, 0, R::kPlain, A::kAssembled),
    FIELD(PostProcess, O::kProfile, nullptr, S::kNone, 0, R::kPlain),
    FIELD(bCanBurn, O::kProfile, nullptr, S::kNone, 0, R::kPlain),
    FIELD(BurnType, O::kProfile, nullptr, S::kNone, 0, R::kPlain),
    FIELD(bDisableAudio, O::kProfile, "m_bDisableAudio", S::kBool, 0, R::kPlain, A::kFlag, "-an",
          nullptr, nullptr, 1),
    FIELD(bAudioCustomSampleRate, O::kProfile, "m_nOptionSampleRate", S::kIntFlag, 0, R::kPlain),
    FIELD(nAudioCustomSampleRate, O::kProfile, "m_nAudioCustomSampleRate", S::kInt, 5100, R::kPlain,
          A::kInteger, "-ar", "bAudioCustomSampleRate", nullptr, 2),
    FIELD(bAudioCustomBitRate, O::kProfile, "m_nOptionBitRate", S::kIntFlag, 0, R::kPlain),
    FIELD(nAudioCustomBitRate, O::kProfile, "m_nAudioCustomBitRate", S::kReal, 5200, R::kPlain,
          A::kKbits, "-ab", "bAudioCustomBitRate", nullptr, 5),
    // "-ac", or "-ac_max" from nAudioMaxChannel.
    FIELD(nAudioChannel, O::kProfile, nullptr, S::kCombo, 0, R::kPlain, A::kAssembled, "-ac"),
    FIELD(bAudioCustomVolume, O::kProfile, "m_bAudioCustomVolume", S::kIntFlag, 0, R::kPlain),
    FIELD(nAudioVolume, O::kProfile, "m_nAudioVolume", S::kInt, 5300, R::kPlain, A::kInteger,
          "-vol", "bAudioCustomVolume", nullptr, 4),
    FIELD(cAudioCodec, O::kProfile, nullptr, S::kCombo, 0, R::kPlain, A::kCodec, "-acodec", nullptr,
          nullptr, 10),
    FIELD(bDisableVideo, O::kProfile, "m_bDisableVideo", S::kBool, 0, R::kPlain, A::kFlag, "-vn",
          nullptr, nullptr, 6),
    // High quality: macroblock decision by rate distortion, the encoders'
    // own high-quality mode (encoders without it ignore it).
    FIELD(bVideoHighQuality, O::kProfile, "m_bHighQuality", S::kBool, 0, R::kPlain, A::kFlag,
          "-mbd", nullptr, "rd", 7),
    FIELD(bVideoCustomFrameRate, O::kProfile, "m_nFrameRate", S::kIntFlag, 0, R::kPlain),
    FIELD(nVideoCustomFrameRate, O::kProfile, "m_nCustomFrameRate", S::kReal, 4100, R::kPlain,
          A::kFixed3, "-r", "bVideoCustomFrameRate", nullptr, 8),
    FIELD(bVideoCustomBitRate, O::kProfile, "m_nBitRate", S::kIntFlag, 0, R::kPlain),
    // "-b": this, or nOriginalBitRate without bVideoCustomBitRate.
    FIELD(nVideoCustomBitRate, O::kProfile, "m_nCustomBitRate", S::kInt, 4300, R::kPlain,
          A::kAssembled, "-b"),
    FIELD(nVideoBitRateLevel, O::kProfile, "m_nVideoBitRateLevel", S::kReal, 4400,
          R::kWhenAdvanced),
    FIELD(nVideoBitRateLevel2, O::kProfile, "m_nVideoBitRateLevel2", S::kReal, 4500,
          R::kWhenAdvanced),
    FIELD(nVideoBitRateLevel3, O::kProfile, "m_nVideoBitRateLevel3", S::kReal, 4600,
          R::kWhenAdvanced),
    FIELD(nOriginalBitRate, O::kSource, "m_nOriginalBitRate", S::kInt, 4200, R::kPlain,
          A::kAssembled, "-b"),
    FIELD(nSourceHeight, O::kSource, nullptr, S::kNone, 0, R::kPlain),
    FIELD(nSourceWidth, O::kSource, nullptr, S::kNone, 0, R::kPlain),
    FIELD(nReserved, O::kCarried, nullptr, S::kNone, 0, R::kPlain),
    FIELD(cVideoCodec, O::kProfile, nullptr, S::kCombo, 0, R::kPlain, A::kCodec, "-vcodec", nullptr,
          nullptr, 11),
    FIELD(bVideoEnableCrop, O::kProfile, "m_bEnableCrop", S::kBool, 0, R::kPlain),
    // The bands go top, bottom, left, right.
    FIELD(nVideoCropLeft, O::kProfile, "m_nCropLeft", S::kInt, 7100, R::kPlain, A::kInteger,
          "-cropleft", "bVideoEnableCrop", nullptr, 14),
    FIELD(nVideoCropRight, O::kProfile, "m_nCropRight", S::kInt, 7200, R::kPlain, A::kInteger,
          "-cropright", "bVideoEnableCrop", nullptr, 15),
    FIELD(nVideoCropTop, O::kProfile, "m_nCropTop", S::kInt, 7300, R::kPlain, A::kInteger,
          "-croptop", "bVideoEnableCrop", nullptr, 12),
    FIELD(nVideoCropBottom, O::kProfile, "m_nCropBottom", S::kInt, 7400, R::kPlain, A::kInteger,
          "-cropbottom", "bVideoEnableCrop", nullptr, 13),
    FIELD(bVideoEnablePad, O::kProfile, "m_bEnablePad", S::kBool, 0, R::kPlain),
    // The pad bands and the size depend on each other and on the fit.
    FIELD(nVideoPadLeft, O::kProfile, "m_nPadLeft", S::kInt, 7500, R::kPlain, A::kAssembled,
          "-padleft"),
    FIELD(nVideoPadRight, O::kProfile, "m_nPadRight", S::kInt, 7600, R::kPlain, A::kAssembled,
          "-padright"),
    FIELD(nVideoPadTop, O::kProfile, "m_nPadTop", S::kInt, 7700, R::kPlain, A::kAssembled,
          "-padtop"),
    FIELD(nVideoPadBottom, O::kProfile, "m_nPadBottom", S::kInt, 7800, R::kPlain, A::kAssembled,
          "-padbottom"),
    FIELD(nVideoPadColor, O::kProfile, "m_PadColor", S::kColor, 0, R::kPlain, A::kAssembled,
          "-padcolor"),
    FIELD(nVideoRiszeOption, O::kProfile, "m_nOptionResize", S::kInt, 0, R::kPlain, A::kAssembled,
          "-s"),
    FIELD(nVideoCustomSizeX, O::kProfile, "m_nCustomWidth", S::kInt, 6100, R::kPlain, A::kAssembled,
          "-s"),
    FIELD(nVideoCustomSizeY, O::kProfile, "m_nCustomHeight", S::kInt, 6200, R::kPlain,
          A::kAssembled, "-s"),
    FIELD(nAspect, O::kProfile, "m_nOptionAspect", S::kInt, 0, R::kPlain, A::kAssembled, "-aspect"),
    FIELD(nVideoSizeFit, O::kProfile, "m_nVideoSizeFit", S::kInt, 0, R::kPlain, A::kAssembled,
          "-s"),
    FIELD(nAudioMaxChannel, O::kProfile, nullptr, S::kNone, 0, R::kPlain, A::kAssembled, "-ac_max"),
    FIELD(fSourceAspect, O::kSource, nullptr, S::kNone, 0, R::kPlain),
    FIELD(nSourceChannels, O::kSource, nullptr, S::kNone, 0, R::kPlain),
    FIELD(nSourceStreams, O::kSource, nullptr, S::kNone, 0, R::kPlain),
    // "-copy_if_fits" unless set (Conversion::KeepOptions).
    FIELD(bAlwaysReencode, O::kJob, "m_bAlwaysReencode", S::kBool, 0, R::kPlain, A::kAssembled),
    // Two passes at the bit rate that fills it (Conversion::SizeLimitBudget).
    FIELD(nSizeLimitMB, O::kJob, "m_nSizeLimitMB", S::kInt, 8100, R::kNotNegative, A::kAssembled),
    FIELD(fSourceDuration, O::kSource, nullptr, S::kNone, 0, R::kPlain),
    FIELD(bBurnSubtitles, O::kJob, "m_bBurnSubtitles", S::kBool, 0, R::kPlain, A::kAssembled,
          "-burn_subtitles"),
    // "-deinterlace" (On) or "-nodeinterlace" (Off); Automatic gives none.
    FIELD(nDeinterlace, O::kJob, "m_nDeinterlace", S::kInt, 0, R::kDeinterlaceChoice, A::kAssembled,
          "-deinterlace"),
};

#undef FIELD

// T must be the type that the row's code stands for, as nothing is checked here: callers test or
// switch on field.type first. The row's offset comes from offsetof, which is well defined because
// the record is a standard-layout type. For a text field T is char, and the reference is to the
// first character.
template <typename T>
T& Member(ConversionOption* record, const OptionField& field) {
  return *reinterpret_cast<T*>(reinterpret_cast<char*>(record) + field.offset);
}

// The same access for a record that is only read; the reference points into the caller's record
// and lasts no longer than it does.
template <typename T>
const T& Member(const ConversionOption& record, const OptionField& field) {
  return *reinterpret_cast<const T*>(reinterpret_cast<const char*>(&record) + field.offset);
}

}  // namespace

// A view of the static table, good for the whole run. The rows come in the order of the record's
// members, which is not the order of the argument steps: the crop rows stand left, right, top,
// bottom but carry steps 14, 15, 12 and 13.
std::span<const OptionField> OptionFields() {
  return kFields;
}

// The name must match in full and in case, unlike a key in a profile file: "Para" is found and
// "para" is not. The result points into the static table, so it is never freed and stays valid; it
// is null for an unknown name, which callers have to test.
const OptionField* FindOptionField(std::string_view name) {
  for (const OptionField& field : kFields) {
    if (name == field.name) return &field;
  }
  return nullptr;
}

// A field that is not text gives an empty string, the same as an empty text, so a caller that must
// tell them apart looks at field.type.
std::string FieldTextValue(const ConversionOption& record, const OptionField& field) {
  if (field.type != FieldType::kText) return {};
  const char* text = &Member<char>(record, field);
  // The width bounds the search for the terminator, so a field filled to its last byte is read
  // whole and no byte of the next member is touched.
  return std::string(text, strnlen(text, field.width));
}

// One return type serves flags, whole numbers and reals: a double holds every int32_t and every
// float exactly, so nothing is lost on the way out. A flag gives 1 or 0.
double FieldNumber(const ConversionOption& record, const OptionField& field) {
  switch (field.type) {
    case FieldType::kFlag:
      return Member<bool>(record, field) ? 1 : 0;
    case FieldType::kInt:
      return Member<int32_t>(record, field);
    case FieldType::kReal:
      return Member<float>(record, field);
    // A text has no number and gives 0, as a cleared number does; its characters are not
    // converted.
    case FieldType::kText:
      break;
  }
  return 0;
}

// Does nothing for a field that is not text. A text that is too long is cut to leave room for the
// terminator: TargetType is 20 bytes wide, so 25 characters are cut to 19. The text must not lie
// inside the field being written, because memcpy does not allow overlap.
void SetFieldText(ConversionOption* record, const OptionField& field, std::string_view text) {
  if (field.type != FieldType::kText) return;
  char* destination = &Member<char>(record, field);
  const std::size_t n = std::min(text.size(), field.width - 1);
  std::memcpy(destination, text.data(), n);
  // Clears the whole rest of the field, not just one byte: "jpg" in TargetType is followed by 17
  // zeros. This writes the terminator and leaves nothing of a longer earlier text behind it.
  std::memset(destination + n, 0, field.width - n);
}

// Takes every number as a double and converts it to the member's own type, so callers such as
// ReadProfile need not know how the member is stored. A text field is left as it is.
void SetFieldNumber(ConversionOption* record, const OptionField& field, double number) {
  switch (field.type) {
    case FieldType::kFlag:
      // Any value other than zero sets the flag, also a negative one or a fraction: 0.5 is true,
      // although it would be 0 in a whole-number field.
      Member<bool>(record, field) = number != 0;
      return;
    case FieldType::kInt: {
      // Both limits are exact as doubles, so a clamped value always fits the cast below.
      constexpr double kMin = std::numeric_limits<int32_t>::min();
      constexpr double kMax = std::numeric_limits<int32_t>::max();
      // Converting a double outside the 32-bit range to an integer is undefined, so the value is
      // made finite and clamped first. The fraction is dropped towards zero: 29.97 gives 29 and
      // -1.9 gives -1. 3e9 gives 2147483647, but infinity and NaN give 0, not a limit.
      const double whole = std::isfinite(number) ? std::trunc(number) : 0;
      Member<int32_t>(record, field) = static_cast<int32_t>(std::clamp(whole, kMin, kMax));
      return;
    }
    case FieldType::kReal:
      // Rounded to the nearest float, so FieldNumber may give back a slightly different number:
      // 0.1 returns as about 0.1000000015.
      Member<float>(record, field) = static_cast<float>(number);
      return;
    case FieldType::kText:
      return;
  }
}

// Starts from a cleared record, which leaves every text empty, and then gives each number and flag
// its row's default_number. The defaults go through SetFieldNumber, so they are converted by the
// same rules as values read from a profile.
ConversionOption DefaultOption() {
  ConversionOption record{};
  for (const OptionField& field : kFields) {
    if (field.type != FieldType::kText) SetFieldNumber(&record, field, field.default_number);
  }
  return record;
}

// Selects the members by their row's origin, so a new member filled by the probe is carried along
// once its row says kSource. All other members of `to` keep their values. The two records must be
// different objects, because memcpy does not allow overlap.
void CopySourceFacts(const ConversionOption& from, ConversionOption* to) {
  for (const OptionField& field : kFields) {
    if (field.origin != FieldOrigin::kSource) continue;
    // Copies the member's bytes without looking at its type, which is allowed because the record
    // is trivially copyable. Taking offset and width from the row keeps the copy within that one
    // member: nSourceWidth moves four bytes and its neighbours stay as they were.
    std::memcpy(reinterpret_cast<char*>(to) + field.offset,
                reinterpret_cast<const char*>(&from) + field.offset, field.width);
  }
}
