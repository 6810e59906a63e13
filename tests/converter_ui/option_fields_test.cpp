// The field table of the conversion record: it names every member, and every
// field makes the round trip through a profile file, the record, the
// argument vector, the options dialog's keys and the saved queue.
#include "profiles/option_fields.h"
#include "support/memory_defaults.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "converter_ui/options_form.h"
#include "converter_ui/queue_store.h"
#include "profiles/conversion.h"
#include "support/temp_dir.h"

namespace {

std::size_t AlignmentOf(FieldType type) {
  return type == FieldType::kInt || type == FieldType::kReal ? 4 : 1;
}

// Every field at a value of its own: texts "v<row>", flags set, integers
// 1000 + row (a choice: its last), reals row + 0.5 (exact in 32 bits).
ConversionOption Sample() {
  ConversionOption record = DefaultOption();
  int row = 0;
  for (const OptionField& field : OptionFields()) {
    if (field.type == FieldType::kText) {
      SetFieldText(&record, field, "v" + std::to_string(row));
    } else if (field.type == FieldType::kFlag) {
      SetFieldNumber(&record, field, 1);
    } else if (field.form_rule == FormRule::kDeinterlaceChoice) {
      SetFieldNumber(&record, field, kDeinterlaceOff);
    } else if (field.type == FieldType::kInt) {
      SetFieldNumber(&record, field, 1000 + row);
    } else {
      SetFieldNumber(&record, field, row + 0.5);
    }
    ++row;
  }
  return record;
}

bool SameField(const ConversionOption& a, const ConversionOption& b, const OptionField& field) {
  return FieldTextValue(a, field) == FieldTextValue(b, field) &&
         FieldNumber(a, field) == FieldNumber(b, field);
}

std::string ValueText(const ConversionOption& record, const OptionField& field) {
  if (field.type == FieldType::kText) return FieldTextValue(record, field);
  char text[64];
  std::snprintf(text, sizeof text, "%.9g", FieldNumber(record, field));
  return text;
}

TEST(OptionFields, NameEveryMemberOnceInTheRecordsOrder) {
  const auto fields = OptionFields();
  std::set<std::string> names, keys;
  std::set<int> tags;
  std::size_t end = 0;
  for (const OptionField& field : fields) {
    SCOPED_TRACE(field.name);
    EXPECT_TRUE(names.insert(field.name).second);
    // Right after the field before, with no more than the padding its type
    // needs: a member left out of the table leaves a gap.
    const std::size_t align = AlignmentOf(field.type);
    EXPECT_EQ(field.offset, (end + align - 1) / align * align);
    end = field.offset + field.width;
    if (field.form_key) {
      EXPECT_TRUE(keys.insert(field.form_key).second);
    }
    if (field.form_tag) {
      EXPECT_TRUE(tags.insert(field.form_tag).second);
    }
    EXPECT_EQ(field.form_key != nullptr,
              field.form != FormStore::kNone && field.form != FormStore::kCombo);
    if (field.argument.gate) {
      const OptionField* gate = FindOptionField(field.argument.gate);
      ASSERT_NE(gate, nullptr);
      EXPECT_EQ(gate->type, FieldType::kFlag);
    }
    EXPECT_EQ(field.argument.step > 0, field.argument.format != ArgFormat::kNone &&
                                           field.argument.format != ArgFormat::kAssembled);
  }
  EXPECT_EQ((end + 3) / 4 * 4, sizeof(ConversionOption));
  EXPECT_EQ(FindOptionField("nVideoCustomBitRate")->offset,
            offsetof(ConversionOption, nVideoCustomBitRate));
  EXPECT_EQ(FindOptionField("nvideocustombitrate"), nullptr);
}

TEST(OptionFields, RoundTripThroughProfileRecordArgumentsFormAndQueue) {
  const ConversionOption sample = Sample();
  TempDir dir;

  // A profile section that holds every profile key, one line each.
  std::string ini = "[Q]\n";
  for (const OptionField& field : OptionFields()) {
    if (field.origin == FieldOrigin::kProfile)
      ini += std::string(field.name) + " = " + ValueText(sample, field) + "\n";
  }
  const std::string profile = dir.Write("p.ini", ini);
  ConversionOption read = DefaultOption();
  ReadProfile("Q", &read, profile.c_str());
  const ConversionOption defaults = DefaultOption();
  for (const OptionField& field : OptionFields()) {
    SCOPED_TRACE(field.name);
    // Only profile keys come from a profile; the others keep their default.
    EXPECT_TRUE(SameField(read, field.origin == FieldOrigin::kProfile ? sample : defaults, field));
  }

  // The arguments: each field's option with its value, in the order of the
  // steps, and nothing when its gate is off.
  const std::vector<std::string> argv = Conversion::MakeArguments(sample, "/in.avi", "/out.mp4");
  std::vector<std::pair<int, std::ptrdiff_t>> places;
  for (const OptionField& field : OptionFields()) {
    const ArgumentRule& rule = field.argument;
    if (rule.step == 0) continue;
    SCOPED_TRACE(field.name);
    const auto at = std::find(argv.begin(), argv.end(), rule.option);
    ASSERT_NE(at, argv.end());
    places.emplace_back(rule.step, at - argv.begin());
    const double number = FieldNumber(sample, field);
    char expected[64] = "";
    switch (rule.format) {
      case ArgFormat::kInteger:
        std::snprintf(expected, sizeof expected, "%d", static_cast<int>(number));
        break;
      case ArgFormat::kKbits:
        std::snprintf(expected, sizeof expected, "%ldk", std::lround(number));
        break;
      case ArgFormat::kFixed3:
        std::snprintf(expected, sizeof expected, "%.3f", number);
        break;
      case ArgFormat::kCodec:
        std::snprintf(expected, sizeof expected, "%s", FieldTextValue(sample, field).c_str());
        break;
      default:
        if (rule.value) std::snprintf(expected, sizeof expected, "%s", rule.value);
    }
    if (expected[0] != '\0') {
      ASSERT_NE(at + 1, argv.end());
      EXPECT_EQ(at[1], expected);
    }
    if (rule.gate || rule.format == ArgFormat::kFlag) {
      ConversionOption off = sample;
      SetFieldNumber(&off, rule.gate ? *FindOptionField(rule.gate) : field, 0);
      const std::vector<std::string> without = Conversion::MakeArguments(off, "/in", "/out");
      EXPECT_EQ(std::find(without.begin(), without.end(), rule.option), without.end());
    }
  }
  std::sort(places.begin(), places.end());
  for (std::size_t i = 1; i < places.size(); ++i)
    EXPECT_LT(places[i - 1].second, places[i].second) << "step " << places[i].first;

  // The options dialog: every key holds its field, and OK gives it back.
  MemoryDefaults keys;
  OptionsForm form(keys);
  OptionsCombos combos;
  combos.video_codecs = {"auto", FieldTextValue(sample, *FindOptionField("cVideoCodec"))};
  combos.audio_codecs = {"auto", FieldTextValue(sample, *FindOptionField("cAudioCodec"))};
  form.InitOptionsWnd(&sample, &combos);
  EXPECT_EQ(combos.video_codec, 1);
  EXPECT_EQ(combos.audio_codec, 1);
  keys.SetBool(options_key::kAdvBitRate, true);
  ConversionOption edited = DefaultOption();
  const UserDefaults& stored = keys;
  form.SaveOptions(combos, &edited);
  for (const OptionField& field : OptionFields()) {
    SCOPED_TRACE(field.name);
    const bool shown = field.form != FormStore::kNone;
    EXPECT_TRUE(SameField(edited, shown ? sample : defaults, field));
    const double number = FieldNumber(sample, field);
    switch (field.form) {
      case FormStore::kBool:
      case FormStore::kIntFlag:
      case FormStore::kInt:
      case FormStore::kReal:
        EXPECT_EQ(stored.GetDouble(field.form_key), number);
        break;
      case FormStore::kColor:
        EXPECT_EQ(stored.GetString(field.form_key), PadColorTextOnLoad(static_cast<int>(number)));
        break;
      default:
        break;
    }
    if (field.form_tag) {
      ASSERT_NE(KeyForTag(field.form_tag), nullptr);
      EXPECT_STREQ(KeyForTag(field.form_tag)->key, field.form_key);
    }
  }

  // The saved queue gives every field back.
  const std::string queue_file = (dir.path() / "queue.json").string();
  {
    auto task = std::make_shared<EncodingTask>();
    task->setName("in.avi");
    task->setFullName("/in.avi");
    task->setOutputOption(&sample);
    QueueStore store(queue_file);
    store.Save({task});
    ASSERT_TRUE(store.Flush());
  }
  QueueStore store(queue_file);
  const LoadedQueue loaded = store.Load();
  ASSERT_EQ(loaded.tasks.size(), 1u) << loaded.note;
  const ConversionOption restored = loaded.tasks[0]->OptionSnapshot();
  for (const OptionField& field : OptionFields()) {
    SCOPED_TRACE(field.name);
    EXPECT_TRUE(SameField(restored, sample, field));
  }
}

// A queue saved before the table: the keys and value forms it has always
// had still read, and keys it lacks keep their defaults.
TEST(OptionFields, QueueOfEarlierVersionsStillReads) {
  TempDir dir;
  const std::string file = dir.Write("queue.json", R"({"format":"vantello-queue","version":1,
    "jobs":[{"name":"a.avi","source":"/v/a.avi","output":"/o/a.mp4","checked":true,
    "option":{"TargetType":"mp4","cVideoCodec":"libx264","bVideoCustomBitRate":true,
    "nVideoCustomBitRate":2500,"nAudioCustomBitRate":128.0,"Para":{"hex":"2d66206d7034"}}}]})");
  QueueStore store(file);
  const LoadedQueue loaded = store.Load();
  ASSERT_EQ(loaded.tasks.size(), 1u) << loaded.note;
  const ConversionOption o = loaded.tasks[0]->OptionSnapshot();
  EXPECT_STREQ(o.TargetType, "mp4");
  EXPECT_STREQ(o.cVideoCodec, "libx264");
  EXPECT_STREQ(o.Para, "-f mp4");
  EXPECT_TRUE(o.bVideoCustomBitRate);
  EXPECT_EQ(o.nVideoCustomBitRate, 2500);
  EXPECT_EQ(o.nAudioCustomBitRate, 128.0f);
  EXPECT_EQ(o.nAudioVolume, 0);
}

}  // namespace
