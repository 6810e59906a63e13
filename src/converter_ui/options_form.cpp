/*
 * Moves a conversion record's settings into the options dialog's keyed store and back, and
 * supplies the dialog's choices. One field table drives the key list, the load and the save, so a
 * table field goes through all three in the same form. InitOptionsWnd must load a record before
 * SaveOptions writes anything; between them, typed text and picked colours change the store.
 * Codecs, channel count and colour are also kept as members, so values the combos can't show
 * survive a save. The codec lists come from the encoders offered for the record's output format.
 */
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
#include "profiles/option_fields.h"
#include "transcoder/encoder_catalog.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace {

using K = OptionKeyType;
namespace k = options_key;

// The record's fields that the dialog keeps in keys (the field table), and
// the one key of its own: whether the bit rate levels are edited.
std::vector<OptionKey> MakeKeys() {
  // Combo fields get no key because their values travel through OptionsCombos. Flags and plain
  // integers share the integer type; the difference between them matters only on load and save.
  std::vector<OptionKey> keys;
  for (const OptionField& field : OptionFields()) {
    switch (field.form) {
      case FormStore::kNone:
      case FormStore::kCombo:
        continue;
      case FormStore::kBool:
        keys.push_back({field.form_key, K::kBool, field.form_tag});
        break;
      case FormStore::kIntFlag:
      case FormStore::kInt:
        keys.push_back({field.form_key, K::kInt, field.form_tag});
        break;
      case FormStore::kReal:
        keys.push_back({field.form_key, K::kFloat, field.form_tag});
        break;
      case FormStore::kColor:
        keys.push_back({field.form_key, K::kString, field.form_tag});
        break;
    }
  }
  // Tag 0 means no control reports this key by tag, and KeyForTag never returns it.
  keys.push_back({k::kAdvBitRate, K::kBool, 0});
  return keys;
}

const std::vector<OptionKey> kKeys = MakeKeys();

// Copies at most N - 1 bytes and zeroes the rest, so the field is always terminated and keeps no
// tail of a longer earlier text. With N = 8, "abcdefghij" is stored as "abcdefg".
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

// Tag 0 is shared by keys without a tagged control, so it must be turned away before the search,
// which would otherwise return the first of them. Null means no key has the tag.
const OptionKey* KeyForTag(int tag) {
  if (tag == 0) return nullptr;
  for (const OptionKey& key : kKeys) {
    if (key.tag == tag) return &key;
  }
  return nullptr;
}

// Reads the number at the start of the text and ignores what follows: " +12.5 fps" gives 12.5, and
// "1,5" gives 1 whatever the locale. Empty text, text without a number, overflow, "inf" and "nan"
// all give 0.
double FieldFloatValue(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  // from_chars accepts a minus sign but neither leading blanks nor a plus, so those are stepped
  // over first.
  if (i < text.size() && text[i] == '+') ++i;
  double value = 0;
  const auto result = std::from_chars(text.data() + i, text.data() + text.size(), value);
  if (result.ec != std::errc() || !std::isfinite(value)) return 0;
  return value;
}

// Drops the fraction toward zero, so "-2.9" gives -2. The clamp comes before the cast because
// converting an out-of-range double to an integer is undefined; "3000000000" gives 2147483647.
int32_t FieldIntValue(const std::string& text) {
  const double value = std::trunc(FieldFloatValue(text));
  constexpr double kMin = std::numeric_limits<int32_t>::min();
  constexpr double kMax = std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(std::clamp(value, kMin, kMax));
}

// Writes eight digits, the first two always 00: 0x102030 becomes "0x00102030". Bits above the low
// 24 don't show in the text, though color_ still holds them.
std::string PadColorTextOnLoad(int32_t color) {
  char text[16];
  std::snprintf(text, sizeof text, "0x00%02x%02x%02x", (color >> 16) & 0xff, (color >> 8) & 0xff,
                color & 0xff);
  return text;
}

// Six digits here, against eight on load: 16, 32, 48 gives "0x102030".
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

// Each position equals its channel count, with 0 for the source's own, matching the way
// nAudioChannel is used directly as the combo index. Reordering the entries would change what a
// selection means.
const std::vector<std::string>& ChannelChoices() {
  static const std::vector<std::string> choices = {
      "Same as source", "1 (mono)", "2 (stereo)", "3", "4", "5", "6 (5.1)", "7", "8 (7.1)"};
  return choices;
}

// A null record changes nothing. The codec lists and channel_items in `combos` must be filled
// beforehand, since the selections are looked up in them.
void OptionsForm::InitOptionsWnd(const ConversionOption* record, OptionsCombos* combos) {
  if (!record) return;
  loaded_ = true;
  const ConversionOption& o = *record;
  UserDefaults& d = defaults_;
  for (const OptionField& field : OptionFields()) {
    const double number = FieldNumber(o, field);
    switch (field.form) {
      case FormStore::kNone:
      case FormStore::kCombo:
        break;
      case FormStore::kBool:
        d.SetBool(field.form_key, number != 0);
        break;
      case FormStore::kIntFlag:
        // Any value other than 1 loads as off, and SaveOptions applies the same test.
        d.SetInt(field.form_key, number == 1 ? 1 : 0);
        break;
      case FormStore::kInt:
        d.SetInt(field.form_key, static_cast<int32_t>(number));
        break;
      case FormStore::kReal:
        d.SetDouble(field.form_key, number);
        break;
      case FormStore::kColor:
        color_ = static_cast<int32_t>(number);
        d.SetString(field.form_key, PadColorTextOnLoad(color_));
        break;
    }
  }
  // Every load starts with the bit rate levels locked, so a save leaves the record's kWhenAdvanced
  // fields alone until this key is turned on.
  d.SetBool(k::kAdvBitRate, false);
  // The combos the dialog fills itself.
  video_codec_ = std::string(FieldText(o.cVideoCodec));
  // A codec missing from the list selects -1; its name stays in video_codec_ for the save.
  combos->video_codec = IndexOf(combos->video_codecs, video_codec_);
  audio_codec_ = std::string(FieldText(o.cAudioCodec));
  combos->audio_codec = IndexOf(combos->audio_codecs, audio_codec_);
  audio_channel_ = o.nAudioChannel;
  combos->audio_channel =
      o.nAudioChannel >= 0 && o.nAudioChannel < combos->channel_items ? o.nAudioChannel : -1;
}

void OptionsForm::SaveOptions(const OptionsCombos& combos, ConversionOption* record) const {
  // Before a load the store doesn't reflect any record, so saving then would overwrite good
  // settings.
  if (!loaded_ || !record) return;
  ConversionOption& o = *record;
  const UserDefaults& d = defaults_;
  const bool advanced = d.GetBool(k::kAdvBitRate);
  for (const OptionField& field : OptionFields()) {
    if (field.form_rule == FormRule::kWhenAdvanced && !advanced) continue;
    double number = 0;
    switch (field.form) {
      case FormStore::kNone:
      case FormStore::kCombo:
        continue;
      case FormStore::kBool:
        number = d.GetBool(field.form_key) ? 1 : 0;
        break;
      case FormStore::kIntFlag:
        number = d.GetInt(field.form_key) == 1 ? 1 : 0;
        break;
      case FormStore::kInt:
        number = d.GetInt(field.form_key);
        break;
      case FormStore::kReal:
        // Narrowed to the record's 32-bit precision, as controlTextDidChange does.
        number = static_cast<float>(d.GetDouble(field.form_key));
        break;
      case FormStore::kColor:
        // The number is saved from color_, never parsed back from the stored text.
        number = color_;
        break;
    }
    if (field.form_rule == FormRule::kNotNegative) number = std::max(0.0, number);
    // Any value besides on and off is saved as automatic.
    if (field.form_rule == FormRule::kDeinterlaceChoice && number != kDeinterlaceOn &&
        number != kDeinterlaceOff)
      number = kDeinterlaceAuto;
    SetFieldNumber(record, field, number);
  }
  // With no valid selection the loaded name is written back, so a codec the list doesn't offer
  // isn't lost by opening and saving the dialog.
  const auto codec = [](const std::vector<std::string>& items, int selected,
                        const std::string& loaded) {
    return selected >= 0 && selected < static_cast<int>(items.size()) ? items[selected] : loaded;
  };
  SetText(o.cVideoCodec, codec(combos.video_codecs, combos.video_codec, video_codec_));
  SetText(o.cAudioCodec, codec(combos.audio_codecs, combos.audio_codec, audio_codec_));
  // Same fallback for channels: with 9 items, a record asking for 10 shows no selection and still
  // saves 10.
  o.nAudioChannel = combos.audio_channel >= 0 && combos.audio_channel < combos.channel_items
                        ? combos.audio_channel
                        : audio_channel_;
}

// Unknown tags and tag 0 are ignored. Text that isn't a number is stored as 0 by the parsers, so a
// half-typed entry never fails.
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
    // Clamped first, so a component slightly outside 0 to 1 can't spill into a neighbouring byte
    // when the colour is packed.
    return static_cast<int>(std::lround(std::clamp(c, 0.0, 1.0) * 255));
  };
  const int r = byte(red), g = byte(green), b = byte(blue);
  // Text and number must change together, because the save reads only color_.
  defaults_.SetString(k::kPadColor, PadColorTextFromWell(r, g, b));
  color_ = r << 16 | g << 8 | b;
}

// --- codec lists ---

namespace {

// Lists "auto" first, then the encoders in catalog order without duplicates. The record's own
// codec is handed to the catalog along with the format.
std::vector<std::string> CodecChoices(const ConversionOption& record, encoders::Kind kind) {
  constexpr std::size_t kFieldWidth = sizeof record.cVideoCodec;
  static_assert(sizeof record.cVideoCodec == sizeof record.cAudioCodec);
  const std::string own(kind == encoders::Kind::kVideo ? FieldText(record.cVideoCodec)
                                                       : FieldText(record.cAudioCodec));
  std::vector<std::string> items{"auto"};
  for (const encoders::Encoder& e : encoders::ForFormat(OutputFormatName(record), kind, own)) {
    // A name needs room for its terminator; a longer one would be cut by SetText on save and name
    // a different encoder or none.
    if (e.name.empty() || e.name.size() >= kFieldWidth) continue;
    if (std::find(items.begin(), items.end(), e.name) == items.end()) items.push_back(e.name);
  }
  return items;
}

}  // namespace

// Empty when no output format is found for the record.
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
