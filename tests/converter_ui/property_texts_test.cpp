// The property window's texts: number formats, the named shapes, the
// locale, and a probed file shown end to end.
#include "converter_ui/property_texts.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "support/locale_guard.h"
#include "support/test_media.h"
#include "transcoder/probe.h"

namespace {

using Field = std::string PropertyTexts::*;

// One row checks one text. The pointer to member picks which, so a single table can cover all the
// fields.
struct TextCase {
  const char* what;
  MediaProperties properties;
  Field field;
  std::string text;
};

// Takes the pixels as square. The cast keeps the division from being done in integers, where 640 /
// 480 would give 1 and not 1.33.
MediaProperties Video(int width, int height) {
  MediaProperties p;
  p.width = width;
  p.height = height;
  p.aspect_ratio = static_cast<double>(width) / height;
  return p;
}

// Leaves width and height at their defaults, so a row made with it tests the ratio alone.
MediaProperties Ratio(double r) {
  MediaProperties p;
  p.aspect_ratio = r;
  return p;
}

// The ratio rows bracket the tolerance for a named shape: 1.3340 is 0.0007 from 4/3 and gets the
// name, while 1.3360 is 0.0027 away and 1.7800 is 0.0022 from 16/9, and both stay numbers. The
// shown size is the height times the ratio: 576 * 16 / 9 = 1024 differs from 720 and is added, 480
// * 4 / 3 = 640 is the stored width and is not. Bit rates are divided by 1024: 128000 gives 125.
TEST(PropertyTextsTest, Texts) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<TextCase> cases{
      {"640x480", Video(640, 480), &PropertyTexts::aspect_ratio, "4 : 3"},
      {"640x480", Video(640, 480), &PropertyTexts::resolution, "640 * 480"},
      {"1920x1080", Video(1920, 1080), &PropertyTexts::aspect_ratio, "16 : 9"},
      {"720x480", Video(720, 480), &PropertyTexts::aspect_ratio, "1.50"},
      {"near 4:3", Ratio(1.3340), &PropertyTexts::aspect_ratio, "4 : 3"},
      {"off 4:3", Ratio(1.3360), &PropertyTexts::aspect_ratio, "1.34"},
      {"off 16:9", Ratio(1.7800), &PropertyTexts::aspect_ratio, "1.78"},
      {"ratio NaN", Ratio(nan), &PropertyTexts::aspect_ratio, "nan"},
      {"anamorphic 16:9 576i",
       {.width = 720, .height = 576, .aspect_ratio = 16.0 / 9},
       &PropertyTexts::resolution,
       "720 * 576 (shown 1024 * 576)"},
      {"square NTSC 4:3 within rounding",
       {.width = 640, .height = 480, .aspect_ratio = 4.0 / 3},
       &PropertyTexts::resolution,
       "640 * 480"},
      {"ratio NaN",
       {.width = 720, .height = 576, .aspect_ratio = nan},
       &PropertyTexts::resolution,
       "720 * 576"},
      {"no video", {}, &PropertyTexts::aspect_ratio, "0.00"},
      {"no video", {}, &PropertyTexts::resolution, "0 * 0"},
      {"no video", {}, &PropertyTexts::frame_rate, "0.0 pfs"},
      {"no video", {}, &PropertyTexts::video_codec, ""},
      {"29 fps", {.frame_rate = 29}, &PropertyTexts::frame_rate, "29.0 pfs"},
      {"23.976 fps", {.frame_rate = 23.976}, &PropertyTexts::frame_rate, "24.0 pfs"},
      {"codec", {.video_codec = "h264"}, &PropertyTexts::video_codec, "h264"},
      {"codec", {.audio_codec = "aac"}, &PropertyTexts::audio_codec, "aac"},
      {"stereo", {.channels = 2}, &PropertyTexts::channels, "2"},
      {"44100 Hz", {.sample_rate = 44100}, &PropertyTexts::sample_rate, "44100 Hz"},
      {"128000 bit/s", {.audio_bit_rate = 128000}, &PropertyTexts::audio_bit_rate, "125 kbps"},
      // 2.5 kbps: printf rounds a half to even.
      {"2560 bit/s", {.audio_bit_rate = 2560}, &PropertyTexts::audio_bit_rate, "2 kbps"},
  };
  for (const TextCase& c : cases) {
    // Several rows share a label, so a failure is told apart by its expected text as well.
    SCOPED_TRACE(c.what);
    EXPECT_EQ(FormatProperties(c.properties).*c.field, c.text);
  }
}

// The texts must not follow the user's locale, which would turn 29.0 into 29,0.
TEST(PropertyTextsTest, DecimalCommaLocaleKeepsThePoint) {
  DecimalCommaLocale locale;
  // A machine need not have such a locale installed. Without one the checks below would pass and
  // prove nothing.
  if (!locale.active()) GTEST_SKIP() << "no decimal-comma locale on this machine";
  char printed[16];
  std::snprintf(printed, sizeof printed, "%0.1f", 29.0);
  ASSERT_STREQ(printed, "29,0");  // the locale is really in effect

  // 720 / 480 is 1.5, which is no named shape, so the ratio is printed with a decimal separator
  // that the locale could change.
  MediaProperties p = Video(720, 480);
  p.frame_rate = 29;
  const PropertyTexts t = FormatProperties(p);
  EXPECT_EQ(t.frame_rate, "29.0 pfs");
  EXPECT_EQ(t.aspect_ratio, "1.50");
}

TEST(PropertyTextsTest, LinesInWindowOrder) {
  // Filled by position, so this also fixes the order in which the fields are declared. Each value
  // is a different letter, which shows at once if two lines were swapped.
  const PropertyTexts t{"v", "r", "s", "a", "c", "n", "h", "b", {{"Audio 1", "t"}}};
  const std::vector<std::pair<std::string, std::string>> expected{
      {"Video codec", "v"},  {"Frame rate", "r"},     {"Resolution", "s"},
      {"Aspect ratio", "a"}, {"Audio codec", "c"},    {"Channels", "n"},
      {"Sample rate", "h"},  {"Audio bit rate", "b"}, {"Audio 1", "t"},
  };
  EXPECT_EQ(PropertyLines(t), expected);
}

TEST(PropertyTextsTest, ProbedFile) {
  ConvertAVInfo info{};
  const std::string path = test_media::FixturePath(test_media::Fixture::kMpeg4Mp3Avi);
  // Bounded by the field's size and always terminated; a longer path would be cut.
  std::snprintf(info.file_path, sizeof info.file_path, "%s", path.c_str());
  // The fields mean nothing after a failed probe, so the test stops here.
  ASSERT_EQ(FFMpeg_AVInfo(&info), 0);

  // The last member, the tracks, is not given and stays empty, so the comparison also demands that
  // a summary from ConvertAVInfo brings no track lines.
  const PropertyTexts expected{"mpeg4",    "25.0 pfs", "160 * 120", "4 : 3",
                               "mp3float", "2",        "44100 Hz",  "125 kbps"};
  EXPECT_EQ(PropertyLines(FormatProperties(FromConvertAVInfo(info))), PropertyLines(expected));
}

ProbedStream Stream(StreamType type, const char* codec, const char* language) {
  ProbedStream s;
  s.type = type;
  s.codec = codec;
  s.language = language;
  return s;
}

// Adds to Stream what only sound has. The title and the flags keep their defaults, and the tests
// set them on the stream just added.
ProbedStream Audio(const char* codec, int channels, int rate, const char* language) {
  ProbedStream s = Stream(StreamType::kAudio, codec, language);
  s.channels = channels;
  s.sample_rate = rate;
  return s;
}

// A film with two audio and three subtitle tracks: each track gets its own
// line, numbered by kind, in file order, whatever the summary shows.
TEST(PropertyTextsTest, EveryAudioAndSubtitleTrack) {
  MediaProperties p;
  p.streams.push_back(Stream(StreamType::kVideo, "h264", ""));
  p.streams.push_back(Audio("aac", 2, 48000, "eng"));
  p.streams.back().title = "Stereo mix";
  p.streams.push_back(Audio("mp3", 1, 44100, "ger"));
  // The second audio track carries the flag, so the mark has to follow the flag and not the
  // position.
  p.streams.back().is_default = true;
  p.streams.push_back(Stream(StreamType::kSubtitle, "ass", "und"));
  p.streams.push_back(Stream(StreamType::kSubtitle, "subrip", "deu"));
  p.streams.back().forced = true;
  // An attachment gets no line and uses up no number: the subtitle after it is still Subtitle 3.
  p.streams.push_back(Stream(StreamType::kAttachment, "ttf", ""));
  p.streams.push_back(Stream(StreamType::kSubtitle, "dvd_subtitle", "tlh"));
  p.streams.push_back(Audio("adpcm_ima_wav", 1, 22050, "EN"));
  // The language codes cover the forms a file may hold: "ger" and "deu" both become German, "EN"
  // is read like "eng", "und" is left out, and "tlh" is shown as it stands.
  const std::vector<std::pair<std::string, std::string>> expected{
      {"Audio 1", "AAC, 2 channels, 48000 Hz, English, \"Stereo mix\""},
      {"Audio 2", "MP3, 1 channel, 44100 Hz, German (default)"},
      {"Audio 3", "ADPCM, 1 channel, 22050 Hz, English"},
      {"Subtitle 1", "ASS"},
      {"Subtitle 2", "SubRip, German (forced)"},
      {"Subtitle 3", "DVD, tlh"},
  };
  EXPECT_EQ(FormatProperties(p).tracks, expected);
}

// "(default)" tells which of several audio tracks a one-track output takes:
// the first flagged default, else the first; one track needs no mark.
TEST(PropertyTextsTest, DefaultMarkOnlyAmongSeveralAudioTracks) {
  const struct {
    const char* what;
    // One entry for each audio track, matched by position with the texts.
    std::vector<bool> defaults;
    std::vector<std::string> texts;
  } cases[] = {
      {"one track", {true}, {"AAC, 2 channels, 48000 Hz"}},
      {"none flagged",
       {false, false},
       {"AAC, 2 channels, 48000 Hz (default)", "AAC, 2 channels, 48000 Hz"}},
      {"both flagged",
       {true, true},
       {"AAC, 2 channels, 48000 Hz (default)", "AAC, 2 channels, 48000 Hz"}},
      {"second flagged",
       {false, true},
       {"AAC, 2 channels, 48000 Hz", "AAC, 2 channels, 48000 Hz (default)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MediaProperties p;
    for (const bool flagged : c.defaults) {
      // The tracks are alike except for the flag, so only the mark can make their texts differ.
      p.streams.push_back(Audio("aac", 2, 48000, ""));
      p.streams.back().is_default = flagged;
    }
    std::vector<std::string> texts;
    for (const auto& [label, text] : FormatProperties(p).tracks) texts.push_back(text);
    EXPECT_EQ(texts, c.texts);
  }
}

}  // namespace
