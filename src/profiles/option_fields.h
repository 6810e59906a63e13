// The fields of ConversionOption, described once: each field's name (which
// is also its profile key and its key in the saved queue), its type, its
// default, where its value comes from, the options dialog's key for it and
// the transcoder option it turns into. Every place that walks the record's
// fields (reading a profile, the saved queue, the options dialog, the
// simple part of the argument assembly, the source facts a job keeps)
// iterates this table instead of listing the fields itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "profiles/conversion_option.h"

// The member's C++ type: a NUL-terminated text of `width` bytes, a flag
// (bool), a 32-bit integer or a 32-bit real.
enum class FieldType { kText, kFlag, kInt, kReal };

// Where a field's value comes from.
enum class FieldOrigin {
  kProfile,  // a key of the profile's section (ReadProfile)
  kSource,   // the source file's probe; kept when the profile changes (CopySourceFacts)
  kJob,      // set for the job by the user (dialog, command line); never in a profile
  kCarried,  // never set: copied and saved with the record as it is
};

// How the options dialog keeps a field in its user-defaults key.
enum class FormStore {
  kNone,     // not shown by a key (or not shown at all)
  kCombo,    // a combo box the dialog fills and reads itself (codecs, channels)
  kBool,     // a flag as a boolean
  kIntFlag,  // a flag as the integer 0 or 1 (read back as set only for 1)
  kInt,      // an integer
  kReal,     // a real, as a double holding the 32-bit value
  kColor,    // the pad colour, as the text "0x00RRGGBB"
};

// What the dialog does on OK beyond storing the key's value.
enum class FormRule {
  kPlain,
  kWhenAdvanced,  // stored only when the "advanced bit rate" box is checked
  kNotNegative,   // a negative value is stored as 0
  // kDeinterlaceAuto, On or Off; anything else is stored as Automatic
  kDeinterlaceChoice,
};

// How a field becomes transcoder arguments.
enum class ArgFormat {
  kNone,       // no argument
  kFlag,       // the option alone (and `value` after it, when given) when the field is set
  kInteger,    // the option and the value as "%d"
  kKbits,      // the option and the value in whole kbit/s, "160k"
  kFixed3,     // the option and the value as "%.3f"
  kCodec,      // the option and the text, unless the text is "auto" in any case
  kAssembled,  // made by Conversion::ConvertPara from several fields (sizes, bands, bit rate)
};

struct ArgumentRule {
  ArgFormat format = ArgFormat::kNone;
  const char* option = nullptr;  // "-ar"
  // The flag field that turns the option on; null when the field is its own
  // flag (kFlag) or the option is always there (kCodec).
  const char* gate = nullptr;
  const char* value = nullptr;  // a fixed word after a kFlag option ("rd")
  // The option's place among the record's options: rules with lower steps
  // come first. 0 for none.
  int step = 0;
};

struct OptionField {
  const char* name;  // the member's name, the profile key and the saved queue's key
  FieldType type;
  std::size_t offset;
  std::size_t width;      // the member's size in bytes (a text's includes its terminator)
  double default_number;  // the default of a number or flag (a text's default is empty)
  FieldOrigin origin;
  const char* form_key;  // the options dialog's user-defaults key, null without one
  FormStore form;
  int form_tag;  // the tag of the dialog's text field, 0 without one
  FormRule form_rule;
  ArgumentRule argument;
};

// Every field of the record, in the record's order.
std::span<const OptionField> OptionFields();
// The field named `name` (exactly), or null.
const OptionField* FindOptionField(std::string_view name);

// A field's value. Texts: the text up to its terminator. Numbers and flags:
// the value (a flag as 0 or 1, a real as its 32-bit value widened).
std::string FieldTextValue(const ConversionOption& record, const OptionField& field);
double FieldNumber(const ConversionOption& record, const OptionField& field);
// Sets a field. A text longer than the field is cut to fit (the rest of the
// field is cleared); a flag becomes true for any non-zero number; an integer
// keeps the whole part, within 32 bits; a real is narrowed to 32 bits.
void SetFieldText(ConversionOption* record, const OptionField& field, std::string_view text);
void SetFieldNumber(ConversionOption* record, const OptionField& field, double number);

// A record with every field at the table's default.
ConversionOption DefaultOption();
