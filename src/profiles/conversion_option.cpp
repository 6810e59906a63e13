#include "profiles/conversion_option.h"

#include "profiles/ini.h"
#include "profiles/option_fields.h"

void ReadProfile(const char* quality, ConversionOption* record, const char* path) {
  // The file is read once (and again only when it changed since): a missing
  // profile is reported once, not for every key.
  const std::shared_ptr<const CfgDocument> file = LoadCfg(path);
  if (!file) return;

  // The profile's keys are the fields' names (matched in any case).
  for (const OptionField& field : OptionFields()) {
    if (field.origin != FieldOrigin::kProfile) continue;
    char value[kCfgLineSize] = "";
    switch (field.type) {
      case FieldType::kText:
        // Read straight into the field: a longer value is cut to its width.
        SearchCfg(*file, quality, field.name, reinterpret_cast<char*>(record) + field.offset,
                  kCfgText, field.width);
        break;
      case FieldType::kFlag:
      case FieldType::kInt: {
        // A flag takes the integer read, true when not 0.
        int32_t number = 0;
        if (SearchCfg(*file, quality, field.name, &number, kCfgInt32) > 0)
          SetFieldNumber(record, field, number);
        break;
      }
      case FieldType::kReal:
        // Read as text, each into a text of its own, and converted.
        if (SearchCfg(*file, quality, field.name, value) > 0)
          SetFieldNumber(record, field, CfgAtof(value));
        break;
    }
  }
}
