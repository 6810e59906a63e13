#include "player/text_subtitles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace {

// UTF-16 of plain ASCII text: each character followed or preceded by a zero.
std::string Utf16(const std::string& ascii, bool big_endian) {
  std::string out;
  for (const char c : ascii) {
    if (big_endian) out += '\0';
    out += c;
    if (!big_endian) out += '\0';
  }
  return out;
}

TEST(SubtitleTextToUtf8, ReadsEachCharacterSetAsUtf8) {
  // "Café" in the ways subtitle files come: from Windows editors in their
  // 8-bit set or as "Unicode" (UTF-16LE with a mark), from others as UTF-8.
  const std::string cafe_utf8 = "Caf\xC3\xA9";
  const std::string utf16le_mark = std::string("\xFF\xFE", 2) + Utf16("Caf", false) + "\xE9" + '\0';
  const std::string utf16be_mark = std::string("\xFE\xFF", 2) + Utf16("Caf", true) + '\0' + "\xE9";
  const struct {
    const char* name;
    std::string bytes;
    std::string text;
  } cases[] = {
      {"UTF-8", cafe_utf8, cafe_utf8},
      {"UTF-8 with a mark", "\xEF\xBB\xBF" + cafe_utf8, "\xEF\xBB\xBF" + cafe_utf8},
      {"plain ASCII", "Cafe", "Cafe"},
      {"Latin-1", "Caf\xE9", cafe_utf8},
      // Windows-1252's own characters: curly quotes, the euro sign, a dash.
      {"Windows-1252",
       "\x93"
       "Caf\xE9\x94 \x80 5 \x96 6",
       "\xE2\x80\x9C" + cafe_utf8 + "\xE2\x80\x9D \xE2\x82\xAC 5 \xE2\x80\x93 6"},
      // 0x81 is not a Windows-1252 character: read as Latin-1.
      {"Latin-1 with a C1 control", "Caf\xE9\x81", cafe_utf8 + "\xC2\x81"},
      // Long enough for the character set to be told: Polish from Windows.
      {"Windows-1250",
       "Za\xBF\xF3\xB3\xE6 g\xEA\x9C"
       "l\xB9 ja\x9F\xF1.\r\n"
       "Dzi\xEAkuj\xEA bardzo, to by\xB3o mi\xB3"
       "e.\r\nNie wiem, gdzie s\xB9 klucze.\r\n",
       "Za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87 g\xC4\x99\xC5\x9Bl\xC4\x85 ja\xC5\xBA\xC5\x84.\r\n"
       "Dzi\xC4\x99kuj\xC4\x99 bardzo, to by\xC5\x82o mi\xC5\x82"
       "e.\r\n"
       "Nie wiem, gdzie s\xC4\x85 klucze.\r\n"},
      {"UTF-16LE with a mark", utf16le_mark, cafe_utf8},
      {"UTF-16BE with a mark", utf16be_mark, cafe_utf8},
      {"UTF-16LE without a mark", Utf16("1\r\nHello\r\n", false), "1\r\nHello\r\n"},
      // A copy cut in the middle of the last character.
      {"UTF-16LE cut short", utf16le_mark + "A", cafe_utf8},
      {"UTF-32LE with a mark",
       std::string("\xFF\xFE\0\0"
                   "A\0\0\0",
                   8),
       "A"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text, charset;
    ASSERT_TRUE(SubtitleTextToUtf8(c.bytes, &text, &charset));
    EXPECT_EQ(text, c.text) << charset;
  }
}

TEST(SubtitleTextToUtf8, RefusesBrokenUnicode) {
  // A UTF-16 high surrogate followed by an ordinary character.
  const std::string bytes(
      "\xFF\xFE\x3D\xD8"
      "A\0",
      6);
  std::string text = "stale", charset;
  EXPECT_FALSE(SubtitleTextToUtf8(bytes, &text, &charset));
  EXPECT_EQ(charset, "UTF-16");
  EXPECT_TRUE(text.empty());
}

TEST(LoadSubtitleFile, ReadsTheCuesOfFilesInAnyCharacterSet) {
  // Three SubRip cues as a Windows editor writes them (CRLF lines), in
  // Latin-1 with French and German text, in Windows-1252 with its quotes,
  // and as UTF-16LE with a byte order mark.
  const std::string latin1 =
      "1\r\n00:00:01,000 --> 00:00:02,500\r\nD\xE9j\xE0 vu, ma\xEEtre ?\r\n\r\n"
      "2\r\n00:00:03,000 --> 00:00:04,000\r\nGr\xFC\xDF"
      "e aus K\xF6ln!\r\n\r\n"
      "3\r\n00:00:05,000 --> 00:00:06,000\r\n\x93\xC7\x61 va\x94, dit-il.\r\n\r\n";
  const std::string cues[] = {"D\xC3\xA9j\xC3\xA0 vu, ma\xC3\xAEtre ?",
                              "Gr\xC3\xBC\xC3\x9F"
                              "e aus K\xC3\xB6ln!",
                              "\xE2\x80\x9C\xC3\x87"
                              "a va\xE2\x80\x9D, dit-il."};
  std::string utf16 = "\xFF\xFE";
  {
    // The same text, the accented letters from Latin-1 (all below U+0100)
    // and the quotes as U+201C and U+201D.
    for (const unsigned char c : latin1) {
      if (c == 0x93 || c == 0x94) {
        utf16 += static_cast<char>(c == 0x93 ? 0x1C : 0x1D);
        utf16 += '\x20';
      } else {
        utf16 += static_cast<char>(c);
        utf16 += '\0';
      }
    }
  }
  const struct {
    const char* name;
    std::string bytes;
  } files[] = {{"latin1.srt", latin1}, {"unicode.srt", utf16}};
  TempDir dir;
  for (const auto& f : files) {
    SCOPED_TRACE(f.name);
    std::string error;
    auto subs = LoadSubtitleFile(dir.Write(f.name, f.bytes), 0, &error);
    ASSERT_TRUE(subs) << error;
    ASSERT_EQ(subs->EventCount(), 3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(subs->EventText(i), cues[i]) << i;
  }
}

TEST(LoadSubtitleFile, SaysWhyAFileCannotBeRead) {
  TempDir dir;
  const struct {
    const char* name;
    std::string bytes;
    const char* why;
  } cases[] = {
      {"broken.srt",
       std::string("\xFF\xFE\x3D\xD8"
                   "A\0",
                   6),
       "not valid UTF-16 text"},
      {"notes.srt", "just a few words, no cues\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    EXPECT_FALSE(LoadSubtitleFile(dir.Write(c.name, c.bytes), 0, &error));
    EXPECT_NE(error.find(c.name), std::string::npos) << error;
    EXPECT_NE(error.find(c.why), std::string::npos) << error;
  }
  std::string error;
  EXPECT_FALSE(LoadSubtitleFile((dir.path() / "missing.srt").string(), 0, &error));
  EXPECT_NE(error.find("missing.srt"), std::string::npos);
  // Larger than any subtitle file (it would hold up the video): not read.
  const std::string large = dir.Write("large.srt", "1\n00:00:00,000 --> 00:00:01,000\nHi\n\n");
  std::filesystem::resize_file(large, 17 << 20);
  EXPECT_FALSE(LoadSubtitleFile(large, 0, &error));
  EXPECT_NE(error.find("too large"), std::string::npos) << error;
}

}  // namespace

namespace {

// A drawing of `points` points, as typesetting tools write them.
std::string Drawing(int points) {
  std::string d = "{\\p1}m 0 0 l";
  for (int i = 0; i < points; ++i)
    d += " " + std::to_string(i % 700) + " " + std::to_string(i % 13);
  return d + "{\\p0}";
}

std::string Cue(const std::string& text) {
  return "0,0,Default,,0,0,0,," + text;
}

}  // namespace

TEST(TextSubtitleLimits, CuesBeyondWhatCanBeDrawnDropTheTrack) {
  const struct {
    std::string text;
    bool dropped;
  } cases[] = {
      {"Hello there", false},
      {"{\\fs40\\blur2\\be1\\fscx120\\fscy80\\bord3\\shad2}Sign", false},
      {"{\\fs4000\\blur200\\be100}Big", true},
      {"{\\fs4000}Big", true},
      {"{\\blur200}Blurred", true},
      {"{\\be100}Blurred", true},
      {"{\\fscx100000}Wide", true},
      {"{\\fscy1e9}Tall", true},
      {"{\\t(0,500,\\fs4000)}Growing", true},
      {"{\\bord5000}Outlined", true},
      {Drawing(500), false},
      {Drawing(200000), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 60));
    EXPECT_EQ(!CueOverLimits(Cue(c.text)).empty(), c.dropped) << CueOverLimits(Cue(c.text));
    TextSubtitles subs("");
    subs.AddEvent(Cue("Before").c_str(), 0, 1000);
    subs.AddEvent(Cue(c.text).c_str(), 0, 1000);
    EXPECT_EQ(subs.dropped(), c.dropped) << subs.dropped_reason();
  }
}

TEST(TextSubtitleLimits, AStyleBeyondTheLimitsDropsTheTrack) {
  const std::string header =
      "[Script Info]\nScriptType: v4.00+\nPlayResX: 384\nPlayResY: 288\n\n[V4+ Styles]\n"
      "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, "
      "BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, "
      "BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, Encoding\n"
      "Style: Default,Sans,16,&Hffffff,&Hffffff,&H0,&H0,0,0,0,0,100,100,0,0,1,1,0,2,10,10,10,0\n"
      "Style: Huge,Sans,4000,&Hffffff,&Hffffff,&H0,&H0,0,0,0,0,100,100,0,0,1,1,0,2,10,10,10,0\n"
      "\n[Events]\n"
      "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n";
  const TextSubtitles subs(header);
  EXPECT_TRUE(subs.dropped());
  EXPECT_NE(subs.dropped_reason().find("style Huge"), std::string::npos) << subs.dropped_reason();
}
