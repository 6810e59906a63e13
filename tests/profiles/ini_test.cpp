/*
 * Pins down how the INI reader treats ordinary and odd input: line splitting, section headers,
 * blanks, numbers, table-driven reads and section listing. The first tests call the helpers
 * directly on short strings; the fixture tests write a file into a temporary folder and read it
 * back with ReadCfg, SearchCfg and GetAllSetions. For ReadCfg and SearchCfg the result is the
 * number of matching lines, -1 for a file that does not open or an entry of invalid type, and -2
 * for a read error. The last tests load files with LoadCfg and expect the parsed document to give
 * what the file gives.
 */
#include "profiles/ini.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/locale_guard.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace {

struct ParseCase {
  const char* line;
  const char* key;
  const char* value;
};

// The comment is cut at the last semicolon, so a;b;c becomes a;b, and a quote after that semicolon
// keeps the whole text. Equals signs and blanks in a row count as one separator, while a later
// equals sign stays in the value, as in /a b/c=d. Without an equals sign the line becomes the key,
// trailing blanks included.
TEST(IniParseLine, SplitsKeyAndValue) {
  const ParseCase cases[] = {
      {"KEY=value", "KEY", "value"},
      {"  key   =   value  ", "key", "value"},
      {"key == value", "key", "value"},
      {"key = = value", "key", "value"},
      {"key = value ; comment", "key", "value"},
      {"key = a;b;c", "key", "a;b"},
      {"key = \"quoted ; text\"", "key", "\"quoted ; text\""},
      {"key = a ; \"b\"", "key", "a ; \"b\""},
      {"key =", "key", ""},
      {"= value", "", "value"},
      {"  no equals sign  ", "no equals sign  ", ""},
      {"path = /a b/c=d", "path", "/a b/c=d"},
  };
  for (const ParseCase& c : cases) {
    // Each buffer can hold a whole line, because either half may take up nearly all of it.
    char key[kCfgLineSize];
    char value[kCfgLineSize];
    ParseLine(c.line, key, value);
    EXPECT_STREQ(key, c.key) << c.line;
    EXPECT_STREQ(value, c.value) << c.line;
  }
}

// The current section is kept as a header with its brackets, and "[]" is the state that goes with
// an empty section name.
struct SectionCase {
  const char* line;
  const char* current_before;
  int kind;
  const char* current_after;
};

// The kinds are 0 for a blank line, 1 for a comment, 2 for a key line in the wanted section and 3
// for one elsewhere. Headers give 5 when they match, 6 when they leave the wanted section and 4
// otherwise. Only leading blanks are dropped before the comparison, which ignores case, so a blank
// or comment after the closing bracket makes it another section.
TEST(IniSectionLine, ClassifiesLines) {
  const SectionCase cases[] = {
      {"", "[]", 0, "[]"},
      {" \t ", "[]", 0, "[]"},
      {"# comment", "[Group]", 1, "[Group]"},
      {"   ; comment", "[Group]", 1, "[Group]"},
      {"% comment", "[Group]", 1, "[Group]"},
      {"key=1", "[group]", 2, "[group]"},
      {"key line without equals", "[GROUP]", 2, "[GROUP]"},
      {"key=1", "[Other]", 3, "[Other]"},
      {"[Other]", "[]", 4, "[Other]"},
      {"  [GROUP]", "[]", 5, "[GROUP]"},
      {"[Group]", "[Group]", 5, "[Group]"},
      {"[Group] ", "[]", 4, "[Group] "},
      {"[Group] ;x", "[]", 4, "[Group] ;x"},
      {"[Other]", "[Group]", 6, "[Other]"},
  };
  for (const SectionCase& c : cases) {
    // SectionLine changes this string when it meets a header, so each case starts from its own
    // copy.
    std::string current = c.current_before;
    EXPECT_EQ(SectionLine(c.line, "[Group]", current), c.kind) << c.line;
    EXPECT_EQ(current, c.current_after) << c.line;
  }
}

TEST(IniSupport, StripsBlanksAndComparesWithoutCase) {
  // Null and an empty string both give null, but a string of nothing but blanks gives an empty
  // string. A caller has to check the result before reading from it.
  EXPECT_EQ(StripLeadingSpaces(static_cast<const char*>(nullptr)), nullptr);
  EXPECT_EQ(StripLeadingSpaces(""), nullptr);
  EXPECT_STREQ(StripLeadingSpaces(" \t\v\f\r\nx "), "x ");
  EXPECT_STREQ(StripLeadingSpaces("   "), "");

  char blanks[] = " \t ";
  char text[] = " a b \r\n";
  char empty[] = "";
  EXPECT_STREQ(StripTrailingSpaces(blanks), "");
  // Only the end is trimmed; the leading blank stays.
  EXPECT_STREQ(StripTrailingSpaces(text), " a b");
  EXPECT_EQ(StripTrailingSpaces(empty), nullptr);
  EXPECT_EQ(StripTrailingSpaces(nullptr), nullptr);

  // StrEq returns 1 for equal texts, the opposite of strcmp, and ignores case.
  EXPECT_EQ(StrEq("Normal Quality", "nORMAL qUALITY"), 1);
  EXPECT_EQ(StrEq("abc", "abcd"), 0);
  EXPECT_EQ(StrEq("", ""), 1);
}

// Reading skips leading blanks, takes a sign and decimal digits and stops at the first other
// character, so 0x10 gives 0 and "1 ; comment" gives 1. Values out of range are held at the
// nearest 32-bit limit instead of wrapping: 2147483648 gives 2147483647.
TEST(IniSupport, NumbersAsTheCLibraryReadsThem) {
  const std::pair<const char*, int32_t> whole[] = {
      {"  +12abc", 12},
      {"-0", 0},
      {"abc", 0},
      {"", 0},
      {"\t\n 7", 7},
      {"0x10", 0},
      {"1 ; comment", 1},
      {"2147483647", 2147483647},
      {"2147483648", INT32_MAX},
      {"99999999999999999999999", INT32_MAX},
      {"-2147483648", INT32_MIN},
      {"-2147483649", INT32_MIN},
  };
  for (const auto& [text, expected] : whole) EXPECT_EQ(CfgAtoi(text), expected) << text;

  EXPECT_DOUBLE_EQ(CfgAtof(" 29.97fps"), 29.97);
  // A comma ends the number, so the 5 is ignored.
  EXPECT_DOUBLE_EQ(CfgAtof("1,5"), 1.0);
  EXPECT_DOUBLE_EQ(CfgAtof("-2.5e1"), -25.0);
  EXPECT_DOUBLE_EQ(CfgAtof("none"), 0.0);
}

// The C library's strtod takes its decimal mark from the locale, so under a comma locale it would
// stop at the point and turn 29.97 into 29. The value has to come out the same here, both from
// CfgAtof itself and through SearchCfg.
TEST(IniSupport, NumbersIgnoreADecimalCommaLocale) {
  DecimalCommaLocale locale;
  // Without the comma locale the checks would pass and prove nothing, so the test reports a skip.
  if (!locale.active()) GTEST_SKIP() << "de_DE.UTF-8 locale missing (scripts/setup makes it)";
  EXPECT_DOUBLE_EQ(CfgAtof("29.97"), 29.97);
  EXPECT_DOUBLE_EQ(CfgAtof("1,5"), 1.0);

  TempDir dir;
  const std::string path = dir.Write("rate.ini", "[s]\nrate = 29.97\n");
  double rate = 0;
  EXPECT_EQ(SearchCfg(path.c_str(), "s", "rate", &rate, kCfgDouble), 1);
  EXPECT_DOUBLE_EQ(rate, 29.97);
}

TEST(IniSupport, FerrorfAppendsTheSystemErrorText) {
  TempDir dir;
  const std::string path = (dir.path() / "out.txt").string();
  std::FILE* out = std::fopen(path.c_str(), "w+");
  ASSERT_NE(out, nullptr);
  // Set just before the call, because ferrorf takes its error text from errno and the fopen above
  // may have changed it.
  errno = ENOENT;
  const int written = ferrorf(out, "Can't open %s", "x.ini");
  const std::string expected = std::string("Can't open x.ini: ") + std::strerror(ENOENT) + "\n";
  // The returned count includes the appended error text and the line break.
  EXPECT_EQ(written, static_cast<int>(expected.size()));
  // A stream opened for update needs a repositioning call between writing and reading; this one
  // also goes back to the start.
  std::rewind(out);
  char buffer[256] = "";
  ASSERT_NE(std::fgets(buffer, sizeof buffer, out), nullptr);
  EXPECT_EQ(buffer, expected);
  std::fclose(out);
}

// GoogleTest builds a new fixture object for each test, so each one gets its own folder and file
// names can't clash.
class IniReadCfg : public ::testing::Test {
 protected:
  TempDir dir_;
};

// Used by ConvertsEachValueType and ParsedFileReadsAsTheFile. Adding or removing a line under
// [Group] or [group] can change the match count that the first of them expects.
constexpr const char* kValues =
    "top = before\n"
    "[Group]\n"
    "text = hello world ; comment\n"
    "quoted = \"quoted ; text\"\n"
    "emptyq = \"\"\n"
    "onequote = \"\n"
    "byte = 300\n"
    "int = -42xyz\n"
    "long = 99999999999\n"
    "real = 29.97\n"
    "yes = Yes\n"
    "true = true\n"
    "t = T\n"
    "one = 1\n"
    "on = on\n"
    "blank =\n"
    "list = 1, 2,,3\t4\n"
    "nolist =\n"
    "[Group] \n"
    "hidden = 1\n"
    "[Other]\n"
    "text = other\n"
    "[group]\n"
    "dup = first\n"
    "dup = second\n";

TEST_F(IniReadCfg, ConvertsEachValueType) {
  const std::string path = dir_.Write("values.ini", kValues);
  // The start values differ from what the file gives, so a target that was never written shows up:
  // emptyq must lose its x and the flags must change from 9 to 0 or 1. hidden and nolist work the
  // other way round and must keep theirs.
  char text[32] = "", quoted[32] = "", emptyq[8] = "x", onequote[8] = "x", dup[16] = "";
  char after_end[8] = "";
  int8_t byte = 0;
  int32_t integer = 0, longer = 0, hidden = 7;
  double real = 0;
  int32_t yes = 9, truth = 9, t = 9, one = 9, on = 9, blank = 9;
  // One element more than the table's size of 4; the -1 at the end shows a write past the limit.
  int32_t list[5] = {0, 0, 0, 0, -1};
  int32_t nolist[2] = {5, 5};
  const CfgEntry table[] = {
      CfgText("TEXT", text),
      CfgText("quoted", quoted),
      CfgText("emptyq", emptyq),
      CfgText("onequote", onequote),
      {"byte", &byte, kCfgInt8, 0},
      {"int", &integer, kCfgInt32, 0},
      {"long", &longer, kCfgLong, 0},
      {"real", &real, kCfgDouble, 0},
      {"yes", &yes, kCfgFlag, 0},
      {"true", &truth, kCfgFlag, 0},
      {"T", &t, kCfgFlag, 0},
      {"one", &one, kCfgFlag, 0},
      {"on", &on, kCfgFlag, 0},
      {"blank", &blank, kCfgFlag, 0},
      {"list", list, kCfgIntArray, 4},
      {"nolist", nolist, kCfgIntArray, 2},
      {"hidden", &hidden, kCfgInt32, 0},
      CfgText("dup", dup),
      {nullptr, nullptr, 0, 0},
      CfgText("text", after_end),  // past the end marker: never looked at
  };
  // 16 keys in the first [Group], plus dup twice in [group]; the lines under
  // "[Group] " (trailing blank) are in another section.
  EXPECT_EQ(ReadCfg(path.c_str(), "group", table), 18);
  EXPECT_STREQ(text, "hello world");
  EXPECT_STREQ(quoted, "quoted ; text");
  EXPECT_STREQ(emptyq, "");
  EXPECT_STREQ(onequote, "");
  EXPECT_EQ(byte, 44);  // low byte of 300
  EXPECT_EQ(integer, -42);
  // 99999999999 does not fit in 32 bits and is held at the maximum.
  EXPECT_EQ(longer, INT32_MAX);
  EXPECT_DOUBLE_EQ(real, 29.97);
  // Yes, true, T and 1 set a flag. The word on is not accepted and clears it, as an empty value
  // does.
  EXPECT_EQ(std::vector<int32_t>({yes, truth, t, one, on, blank}),
            std::vector<int32_t>({1, 1, 1, 0, 0, 0}));
  // Commas, blanks and tabs separate numbers, and several in a row count as one, so the double
  // comma adds no zero.
  EXPECT_EQ(std::vector<int32_t>(list, list + 5), std::vector<int32_t>({1, 2, 3, 4, -1}));
  // An empty list leaves the array as it was, yet its line still counts as a match.
  EXPECT_EQ(std::vector<int32_t>(nolist, nolist + 2), std::vector<int32_t>({5, 5}));
  EXPECT_EQ(hidden, 7);
  // Both dup lines are converted in file order, so the last one wins.
  EXPECT_STREQ(dup, "second");
  EXPECT_STREQ(after_end, "");

  char top[16] = "";
  // An empty section name reaches the lines above the first header.
  EXPECT_EQ(SearchCfg(path.c_str(), "", "top", top), 1);
  EXPECT_STREQ(top, "before");
  EXPECT_EQ(SearchCfg(path.c_str(), "group", "dup", dup), 2);
  // Zero means the file was read but holds no such key; failures are negative.
  EXPECT_EQ(SearchCfg(path.c_str(), "group", "absent", dup), 0);
}

// The fourth element lies outside the given size of 3 and must keep its 99. The result is 1
// because matching lines are counted, not numbers.
TEST_F(IniReadCfg, ArrayStopsAtItsCapacity) {
  const std::string path = dir_.Write("list.ini", "[s]\nlist = 1 2 3 4 5 6\n");
  int32_t list[4] = {0, 0, 0, 99};
  EXPECT_EQ(SearchCfg(path.c_str(), "s", "list", list, kCfgIntArray, 3), 1);
  EXPECT_EQ(std::vector<int32_t>(list, list + 4), std::vector<int32_t>({1, 2, 3, 99}));
}

// The header ends in a carriage return as well, which must be removed before the comparison, since
// extra characters after the bracket would make it another section.
TEST_F(IniReadCfg, LastLineWithoutLineBreakIsRead) {
  const std::string path = dir_.Write("eol.ini", "[s]\r\na = 1\r\nb = 2");
  int32_t a = 0, b = 0;
  EXPECT_EQ(SearchCfg(path.c_str(), "s", "a", &a, kCfgInt32), 1);
  EXPECT_EQ(SearchCfg(path.c_str(), "s", "b", &b, kCfgInt32), 1);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 2);
}

// Lines are converted as they are met, so a keeps its new value when the bad type of b ends the
// scan, and c is not reached.
TEST_F(IniReadCfg, InvalidTypeStopsTheScan) {
  const std::string path = dir_.Write("types.ini", "[s]\na = x\nb = y\nc = z\n");
  char a[4] = "", c[4] = "";
  int32_t b = 0;
  const CfgEntry table[] = {CfgText("a", a), {"b", &b, 9, 0}, CfgText("c", c)};
  EXPECT_EQ(ReadCfg(path.c_str(), "s", table), -1);
  EXPECT_STREQ(a, "x");
  EXPECT_STREQ(c, "");
}

TEST_F(IniReadCfg, MissingFileSaysWhyInTheLog) {
  const std::string path = (dir_.path() / "missing.ini").string();
  char value[8] = "keep";
  // A name left from earlier use must be gone after the call, even though the file can't be
  // opened.
  std::vector<std::string> names{"stale"};
  LogCapture log;
  testing::internal::CaptureStderr();
  EXPECT_EQ(SearchCfg(path.c_str(), "s", "k", value), -1);
  EXPECT_EQ(GetAllSetions(path.c_str(), names), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // nothing printed by itself
  const std::string expected = "Can't open " + path + ": " + std::strerror(ENOENT) + "\n";
  // Each of the two calls logs the message once.
  EXPECT_EQ(log.Text(), expected + expected);
  EXPECT_STREQ(value, "keep");
  EXPECT_TRUE(names.empty());
}

TEST_F(IniReadCfg, ReadErrorGivesMinusTwo) {
  // A folder opens for reading, but reading it fails.
  char value[8] = "keep";
  std::vector<std::string> names;
  // The read error shows only in SearchCfg's result; GetAllSetions returns 0 for the same folder.
  EXPECT_EQ(SearchCfg(dir_.path().c_str(), "s", "k", value), -2);
  EXPECT_EQ(GetAllSetions(dir_.path().c_str(), names), 0);
  EXPECT_STREQ(value, "keep");
}

// The rest of a long line is handled as further lines. Pieces made only of x or of equals signs
// match neither key, and the reader must still find the line that follows them.
TEST_F(IniReadCfg, LongLinesAreReadInPiecesAndValuesCutToFit) {
  const std::string long_value(3000, 'x');
  const std::string path = dir_.Write(
      "long.ini", "[s]\nk = " + long_value + "\n" + std::string(10000, '=') + "\nafter = ok\n");
  char small[16] = "";
  char after[4] = "";
  char big[kCfgLineSize] = "";
  const CfgEntry table[] = {CfgText("k", small), CfgText("after", after)};
  EXPECT_EQ(ReadCfg(path.c_str(), "s", table), 2);
  // The 16-byte buffer takes 15 characters and the terminating zero.
  EXPECT_EQ(std::string(small), std::string(15, 'x'));
  EXPECT_STREQ(after, "ok");
  // The first piece of the line holds "k = " and 1019 characters of the value.
  EXPECT_EQ(SearchCfg(path.c_str(), "s", "k", big), 1);
  EXPECT_EQ(std::string(big), std::string(1019, 'x'));
}

TEST_F(IniReadCfg, BinaryGarbageNeverBreaksTheReader) {
  // A fixed seed gives the same bytes on each run, so a failure can be repeated.
  std::mt19937 random(12345);
  const char alphabet[] = "[]=;\"#% \t\r\n,aZ09-\0\xff";
  std::string garbage;
  // The subtraction leaves out the literal's own terminating zero, while the zero byte written
  // inside the alphabet can still be drawn.
  for (int i = 0; i < 200000; ++i) garbage += alphabet[random() % (sizeof alphabet - 1)];
  const std::string path = dir_.Write("garbage.ini", garbage);

  // The values are not looked at. Small targets matter here, because random lines often hold more
  // than fits.
  char text[8];
  int8_t byte;
  int32_t number, flag, list[3];
  double real;
  for (const char* section : {"", "a", "aZ", "["}) {
    for (const char* key : {"", "a", "Z", "0", "-"}) {
      const CfgEntry table[] = {CfgText(key, text),           {key, &byte, kCfgInt8, 0},
                                {key, &number, kCfgInt32, 0}, {key, &real, kCfgDouble, 0},
                                {key, &flag, kCfgFlag, 0},    {key, list, kCfgIntArray, 3}};
      EXPECT_GE(ReadCfg(path.c_str(), section, table), 0);
    }
  }
  std::vector<std::string> names;
  EXPECT_GT(GetAllSetions(path.c_str(), names), 0);
}

// A name starts after the first bracket, ends at the last closing one and loses its outer blanks,
// so [a]b] gives a]b. A missing closing bracket is accepted, an empty name counts, and a bracket
// later in the line makes no header.
TEST_F(IniReadCfg, ListsSectionNamesLeniently) {
  const std::string path = dir_.Write("sections.ini",
                                      "key = before any header\n"
                                      "[Group]\n"
                                      "a = 1\n"
                                      "  [ Normal Quality ] ; x\n"
                                      "[]\n"
                                      "not [a header]\n"
                                      "[a]b]\n"
                                      "[unclosed\n");
  std::vector<std::string> names;
  EXPECT_EQ(GetAllSetions(path.c_str(), names), 5);
  EXPECT_EQ(names, std::vector<std::string>({"Group", "Normal Quality", "", "a]b", "unclosed"}));
  // The lenient name does not make the strict header match.
  char a[4] = "";
  EXPECT_EQ(SearchCfg(path.c_str(), "Normal Quality", "a", a), 0);
}

// A file parsed once reads as the file itself does: the same results and
// values for every section and key, the odd lines included.
TEST_F(IniReadCfg, ParsedFileReadsAsTheFile) {
  std::mt19937 random(777);
  const char alphabet[] = "[]=;\"#% \t\r\nagsZ09-";
  std::string garbage;
  for (int i = 0; i < 20000; ++i) garbage += alphabet[random() % (sizeof alphabet - 1)];
  const std::string contents[] = {
      kValues,
      "[s]\r\na = 1\r\nb = 2",
      "[s]\nk = " + std::string(3000, 'x') + "\n" + std::string(3000, '=') + "\nafter = ok\n",
      garbage,
  };
  int file = 0;
  for (const std::string& content : contents) {
    const std::string path = dir_.Write("file" + std::to_string(file++) + ".ini", content);
    SCOPED_TRACE(path);
    const auto document = LoadCfg(path.c_str());
    ASSERT_NE(document, nullptr);
    // Names that differ in case or by a trailing blank must match or miss in the same way on both
    // paths.
    for (const char* section : {"", "group", "Group ", "GROUP", "s", "a", "["}) {
      for (const char* key : {"", "top", "text", "dup", "list", "a", "b", "k", "after", "Z"}) {
        SCOPED_TRACE(std::string(section) + " / " + key);
        char from_file[kCfgLineSize] = "", parsed[kCfgLineSize] = "";
        int32_t list_from_file[3] = {}, list_parsed[3] = {};
        const CfgEntry file_table[] = {CfgText(key, from_file),
                                       {key, list_from_file, kCfgIntArray, 3}};
        const CfgEntry parsed_table[] = {CfgText(key, parsed), {key, list_parsed, kCfgIntArray, 3}};
        // The expected result comes from reading the file, not from a fixed number. All buffers
        // start out empty or zero, so a key that is not found leaves both sides equal too.
        EXPECT_EQ(ReadCfg(*document, section, parsed_table),
                  ReadCfg(path.c_str(), section, file_table));
        EXPECT_STREQ(parsed, from_file);
        EXPECT_EQ(std::vector<int32_t>(list_parsed, list_parsed + 3),
                  std::vector<int32_t>(list_from_file, list_from_file + 3));
      }
    }
  }
}

TEST_F(IniReadCfg, ParsedReadErrorGivesMinusTwo) {
  // A folder opens for reading, but reading it fails.
  const auto document = LoadCfg(dir_.path().c_str());
  // Loading still returns a document; the failed read is kept in it and reported by the lookup
  // below.
  ASSERT_NE(document, nullptr);
  char value[8] = "keep";
  EXPECT_EQ(SearchCfg(*document, "s", "k", value), -2);
  EXPECT_STREQ(value, "keep");
}

}  // namespace
