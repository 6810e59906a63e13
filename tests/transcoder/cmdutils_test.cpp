/*
 * Exercises command-line option handling end to end: walking an argument list against an option
 * table, setting generic options on per-media-type holders, copying them to a codec context,
 * parsing times and numbers, and printing help. The table rows point at file-scope variables or at
 * small handlers that log their calls, so a test reads those variables to see what a parse did.
 * Parse runs one command line, captures stderr and turns an OptionExit into an Outcome the tests
 * can compare. The fixture resets the shared variables and publishes its holders before each of
 * its tests, which the handler for the "default" row depends on.
 */
#include "transcoder/cmdutils.h"

extern "C" {
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
}

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "support/locale_guard.h"

namespace {

// What the test table writes to and the handlers record.
std::string g_title;
int g_overwrite;
int g_vol;
int64_t g_limit;
float g_rate;
std::vector<std::string> g_files;
std::vector<std::string> g_calls;
// Borrowed pointer to the running fixture's holders, null outside a CmdutilsTest, so a table with
// the "default" row may only be parsed inside that fixture.
OptionHolders* g_holders;

void OnFile(const char* arg) {
  g_files.push_back(arg);
}
void OnMap(const char* arg) {
  g_calls.push_back(std::string("map ") + arg);
}
// The "version" row lacks HAS_ARG, so a null argument is expected here; the other string would
// show up in g_calls if the parser passed one.
void OnVersion(const char* arg) {
  g_calls.push_back(arg ? "version with arg" : "version");
}
// A negative return is how a two-argument handler refuses a value; "-tag bad" then ends as an
// unrecognized option, with nothing logged.
int OnTag(const char* opt, const char* arg) {
  if (std::strcmp(arg, "bad") == 0) return -1;
  g_calls.push_back(std::string(opt) + " " + arg);
  return 0;
}
int OnDefault(const char* opt, const char* arg) {
  return opt_default(*g_holders, opt, arg);
}

// Each row's flags decide which union member is read, so the two must agree: OPT_FUNC2 goes with
// func2_arg, a plain HAS_ARG or OPT_EXIT row with func_arg, and typed rows with a pointer to a
// variable of that type.
std::vector<OptionSpec> Table(bool with_default) {
  std::vector<OptionSpec> rows = {
      {"title", HAS_ARG | OPT_STRING, {&g_title}, "set the title", "string"},
      {"y", OPT_BOOL, {&g_overwrite}, "overwrite output files", nullptr},
      {"vol", HAS_ARG | OPT_INT, {&g_vol}, "change audio volume", "volume"},
      {"fs", HAS_ARG | OPT_INT64, {&g_limit}, "set the limit file size", "limit_size"},
      {"r", HAS_ARG | OPT_FLOAT, {&g_rate}, "set frame rate", "rate"},
      {"map", HAS_ARG, {.func_arg = OnMap}, "set input stream mapping", "file:stream"},
      {"tag", HAS_ARG | OPT_FUNC2, {.func2_arg = OnTag}, "force a tag", "fourcc"},
      {"version", OPT_EXIT, {.func_arg = OnVersion}, "show version", nullptr},
  };
  if (with_default) {
    // Catches names that match no other row, such as "-g", and hands them to opt_default. Without
    // it those names are errors.
    rows.push_back({"default", HAS_ARG | OPT_FUNC2, {.func2_arg = OnDefault}, "generic", "value"});
  }
  // The value-initialized row ends the table. parse_options gets only a pointer to the rows and no
  // count, so this must stay last.
  rows.push_back({});
  return rows;
}

struct Outcome {
  bool exited = false;
  // Stays -1 when nothing was thrown, which keeps a normal return distinct from exits with status
  // 0 and 1.
  int status = -1;
  std::string message;  // carried by OptionExit
  std::string printed;  // written to stderr
};

// Builds argv as main would receive it, program name first and a null pointer last, with the null
// left out of the count: {"-vol", "3.5"} makes four elements and an argc of 3.
Outcome Parse(const std::vector<const char*>& args, bool with_default = false) {
  std::vector<const char*> argv = {"ffmain"};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back(nullptr);
  const std::vector<OptionSpec> table = Table(with_default);
  Outcome out;
  testing::internal::CaptureStderr();
  try {
    parse_options(static_cast<int>(argv.size()) - 1, argv.data(), table.data(), OnFile);
  } catch (const OptionExit& e) {
    out.exited = true;
    out.status = e.status;
    out.message = e.message;
  } catch (...) {
    // googletest allows one stderr capture at a time, so it has to be closed before the exception
    // leaves, or the next capture would abort the run.
    testing::internal::GetCapturedStderr();
    throw;
  }
  out.printed = testing::internal::GetCapturedStderr();
  return out;
}

// Reads an option back as text. av_opt_get allocates the string, so the AvBuffer takes ownership
// and frees it after the copy into the result; flag options come back as hex, for example
// "0x00000004".
std::string Get(void* obj, const char* name) {
  uint8_t* raw = nullptr;
  if (av_opt_get(obj, name, 0, &raw) < 0) return "<unset>";
  const AvBuffer<uint8_t> value(raw);
  return reinterpret_cast<const char*>(value.get());
}

// The holders, the codec ones numbered as their media types.
enum Holder { kVideo, kAudio, kData, kSubtitle, kAttachment, kFormat, kSws };

class CmdutilsTest : public testing::Test {
 protected:
  void SetUp() override {
    g_title.clear();
    g_overwrite = 0;
    g_vol = 0;
    g_limit = 0;
    g_rate = 0;
    g_files.clear();
    g_calls.clear();
    // Points at the member itself, so it stays valid when a test assigns fresh holders to holders_
    // between cases.
    g_holders = &holders_;
  }
  void TearDown() override { g_holders = nullptr; }

  // The codec enumerators index avctx_opts directly, so kFormat and kSws, which lie past its end,
  // must be handled first. The result is borrowed and dies when holders_ is reassigned.
  void* Of(Holder h) {
    if (h == kFormat) return holders_.avformat_opts.get();
    if (h == kSws) return holders_.sws_opts.get();
    return holders_.avctx_opts[h].get();
  }

  OptionHolders holders_ = OptionHolders::Make(SWS_BICUBIC);
};

TEST_F(CmdutilsTest, HoldersAreTypedPerMediaType) {
  for (int type = 0; type < AVMEDIA_TYPE_NB; ++type) {
    ASSERT_TRUE(holders_.avctx_opts[type]);
    EXPECT_EQ(holders_.avctx_opts[type]->codec_type, type);
  }
  ASSERT_TRUE(holders_.avformat_opts);
  ASSERT_TRUE(holders_.sws_opts);
  EXPECT_EQ(Get(holders_.sws_opts.get(), "sws_flags"), "0x00000004");  // SWS_BICUBIC
  EXPECT_TRUE(holders_.opt_names.empty());
}

// Nine arguments give seven files: "-y" is consumed as an option and the first "--" only ends
// option parsing. The second "--" is already past that point and counts as a file name, while a
// lone "-" is a file name on either side.
TEST_F(CmdutilsTest, NonOptionsReachTheFileHandlerInOrder) {
  const Outcome out = Parse({"a.avi", "-", "-y", "b.avi", "--", "-vol", "--", "-", "c.avi"});
  EXPECT_FALSE(out.exited);
  EXPECT_EQ(g_files, (std::vector<std::string>{"a.avi", "-", "b.avi", "-vol", "--", "-", "c.avi"}));
  EXPECT_EQ(g_overwrite, 1);  // before "--"
  EXPECT_EQ(g_vol, 0);        // after it: a file name, not an option
  EXPECT_EQ(out.printed, "");
}

// The negative limits show that an argument starting with "-" is still taken as the value of the
// option before it. They are also the lowest values each integer type holds, and the repeated
// "-title" shows that the last one wins.
TEST_F(CmdutilsTest, EachKindAppliesItsArgument) {
  const Outcome out =
      Parse({"-title", "first", "-vol", "-2147483648", "-fs", "-9223372036854775808", "-r", "29.97",
             "-map", "0:1", "in.avi", "-tag", "xvid", "-y", "-title", "second"});
  EXPECT_FALSE(out.exited);
  EXPECT_EQ(g_title, "second");
  EXPECT_EQ(g_overwrite, 1);
  EXPECT_EQ(g_vol, INT32_MIN);
  EXPECT_EQ(g_limit, INT64_MIN);
  EXPECT_FLOAT_EQ(g_rate, 29.97f);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"map 0:1", "tag xvid"}));
  EXPECT_EQ(g_files, (std::vector<std::string>{"in.avi"}));
}

// "-y" and "file" follow the exit row, so the untouched g_overwrite and empty g_files prove that
// nothing after it was processed.
TEST_F(CmdutilsTest, ExitRowEndsTheWalkAfterItsHandler) {
  const Outcome out = Parse({"-version", "-y", "file"});
  EXPECT_TRUE(out.exited);
  EXPECT_EQ(out.status, 0);
  EXPECT_EQ(out.message, "");
  EXPECT_EQ(out.printed, "");
  EXPECT_EQ(g_calls, (std::vector<std::string>{"version"}));
  EXPECT_EQ(g_overwrite, 0);
  EXPECT_TRUE(g_files.empty());
}

struct ErrorCase {
  std::vector<const char*> args;
  bool with_default;
  const char* message;
};

// The numeric rows separate the failures: 3.5 is in range but not whole, 3000000000 is whole but
// too big for an int, and 12abc has trailing text. Further down, "-g" alone lacks an argument
// because the "default" row has HAS_ARG, and the "-vb" error keeps the name as typed although a
// successful set records "b".
TEST_F(CmdutilsTest, ErrorsPrintAndExitWithStatusOne) {
  const ErrorCase cases[] = {
      {{"-vol", "3.5"}, false, "Expected int64 for vol but found 3.5\n"},
      {{"-vol", "3000000000"},
       false,
       "The value for vol was 3000000000 which is not within -2147483648.000000 - "
       "2147483647.000000\n"},
      {{"-vol", "12abc"}, false, "Expected number for vol but found: 12abc\n"},
      {{"-vol", "nan"}, false, "Expected int64 for vol but found nan\n"},
      // 2^63: passes the range check against INT64_MAX as a double, yet is no int64.
      {{"-fs", "9223372036854775808"},
       false,
       "Expected int64 for fs but found 9223372036854775808\n"},
      {{"a.avi", "-vol", "1", "-title"}, false, "ffmain: missing argument for option '-title'\n"},
      {{"-foo"}, false, "ffmain: unrecognized option '-foo'\n"},
      {{"-tag", "bad"}, false, "ffmain: unrecognized option '-tag'\n"},
      {{"-nosuchoption", "x"}, true, "ffmain: unrecognized option '-nosuchoption'\n"},
      {{"-g"}, true, "ffmain: missing argument for option '-g'\n"},
      {{"-g", "abc"}, true, "Invalid value 'abc' for option 'g'\n"},
      {{"-vb", "abc"}, true, "Invalid value 'abc' for option 'vb'\n"},
  };
  // The libraries log their own complaint about refused values; only ours is checked.
  const int saved = av_log_get_level();
  // The default log callback writes to stderr, which Parse captures, so library messages would
  // otherwise end up in out.printed and break the exact comparison.
  av_log_set_level(AV_LOG_QUIET);
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.message);
    const Outcome out = Parse(c.args, c.with_default);
    EXPECT_TRUE(out.exited);
    EXPECT_EQ(out.status, 1);
    EXPECT_EQ(out.message, c.message);
    EXPECT_EQ(out.printed, c.message);
  }
  // The loop uses EXPECT rather than ASSERT, so a failed case still reaches this line and the
  // level is not left quiet for later tests.
  av_log_set_level(saved);
}

// One value to read back after a parse, written as Get returns it; rows for untouched holders
// carry the library default.
struct Stored {
  Holder holder;
  const char* name;
  const char* value;
};

struct DefaultCase {
  const char* opt;
  const char* value;
  const char* recorded;  // the name opt_default appends to opt_names
  std::vector<Stored> stored;
};

TEST_F(CmdutilsTest, DefaultRowSetsGenericOptionsOnTheRightHolders) {
  // Library defaults: g 12, bit rate 128000 ("ab" is set after "b"), threads 1.
  const DefaultCase cases[] = {
      // A video option goes to the video holder and to the types that take any option.
      {"g",
       "25",
       "g",
       {{kVideo, "g", "25"},
        {kData, "g", "25"},
        {kAttachment, "g", "25"},
        {kAudio, "g", "12"},
        {kSubtitle, "g", "12"}}},
      {"ar", "22050", "ar", {{kAudio, "ar", "22050"}, {kVideo, "ar", "0"}}},
      // "ab" is an audio codec option of its own, sharing the bit rate with "b".
      {"ab", "96000", "ab", {{kAudio, "b", "96000"}, {kVideo, "b", "128000"}}},
      // Prefixed names nobody knows set the rest on one media type's holder.
      {"vb", "500000", "b", {{kVideo, "b", "500000"}, {kAudio, "b", "128000"}}},
      {"ag", "50", "g", {{kAudio, "g", "50"}, {kVideo, "g", "12"}, {kData, "g", "12"}}},
      {"sthreads", "3", "threads", {{kSubtitle, "threads", "3"}, {kVideo, "threads", "1"}}},
      {"probesize", "1000000", "probesize", {{kFormat, "probesize", "1000000"}}},
      {"sws_flags", "bilinear", "sws_flags", {{kSws, "sws_flags", "0x00000002"}}},
  };
  for (const DefaultCase& c : cases) {
    SCOPED_TRACE(c.opt);
    // Every case starts from defaults; otherwise the 25 stored by the "g" case would still be on
    // the video holder when the "ag" case expects 12 there.
    holders_ = OptionHolders::Make(SWS_BICUBIC);
    // Kept in a named variable because Parse receives only the raw character pointer, which must
    // outlive the call.
    const std::string written = std::string("-") + c.opt;
    const Outcome out = Parse({written.c_str(), c.value}, true);
    EXPECT_FALSE(out.exited) << out.printed;
    // One name per option, however many holders took it: "g" lands on three holders but is
    // recorded once, and "vb" is recorded as "b".
    EXPECT_EQ(holders_.opt_names, (std::vector<std::string>{c.recorded}));
    for (const Stored& s : c.stored) {
      EXPECT_EQ(Get(Of(s.holder), s.name), s.value) << "holder " << s.holder;
    }
  }
}

// Calls opt_default directly, without the parser: a refused name returns -1 and leaves opt_names
// unchanged, so the list holds just the accepted names.
TEST_F(CmdutilsTest, OptDefaultRecordsNamesInOrderAndRefusesUnknownOnes) {
  EXPECT_EQ(opt_default(holders_, "g", "25"), 0);
  EXPECT_EQ(opt_default(holders_, "nosuchoption", "1"), -1);
  EXPECT_EQ(opt_default(holders_, "v", "1"), -1);  // a prefix with nothing after it
  EXPECT_EQ(opt_default(holders_, "ar", "44100"), 0);
  EXPECT_EQ(holders_.opt_names, (std::vector<std::string>{"g", "ar"}));
}

// Debug flags are recorded in the holders; the verbosity they bring belongs
// to the run that reads them (the engine and the player raise their own
// level), never to the whole process.
TEST_F(CmdutilsTest, DebugOptionsLeaveTheProcessLogLevelAlone) {
  const struct {
    const char* opt;
    const char* value;
    bool codec_debug, format_debug;
  } cases[] = {
      {"debug", "pict", true, false},  // the generic codec holder's debug field
      {"fdebug", "ts", false, true},   // the format holder's debug field
      {"g", "25", false, false},
  };
  const int saved = av_log_get_level();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.opt);
    holders_ = OptionHolders::Make(SWS_BICUBIC);
    // The log level is process-wide, so each case sets a known one first and any change made by
    // opt_default shows.
    av_log_set_level(AV_LOG_INFO);
    EXPECT_EQ(opt_default(holders_, c.opt, c.value), 0);
    EXPECT_EQ(av_log_get_level(), AV_LOG_INFO);
    EXPECT_EQ(holders_.avctx_opts[AVMEDIA_TYPE_VIDEO]->debug != 0, c.codec_debug);
    EXPECT_EQ(holders_.avformat_opts->debug != 0, c.format_debug);
  }
  av_log_set_level(saved);
}

TEST_F(CmdutilsTest, SetContextOptsCopiesOnlyOptionsCarryingAllFlags) {
  // g is a video encoding option, ar an audio one for both directions,
  // probesize no codec option at all; the data holder takes all three.
  const std::string separator(300, 'x');
  ASSERT_EQ(opt_default(holders_, "g", "25"), 0);
  ASSERT_EQ(opt_default(holders_, "ar", "22050"), 0);
  // A format option, yet its name joins opt_names too, so set_context_opts below meets a name that
  // it has to pass over.
  ASSERT_EQ(opt_default(holders_, "probesize", "5000"), 0);
  ASSERT_EQ(opt_default(holders_, "dump_separator", separator.c_str()), 0);

  // Both flags of a pair must be present on an option for it to be copied. With video plus
  // decoding, "g" has only the video flag, so gop_size keeps its default of 12, and "ar" has only
  // the decoding flag, so sample_rate stays 0.
  const struct {
    int flags;
    int gop_size;
    int sample_rate;
  } cases[] = {
      {AV_OPT_FLAG_VIDEO_PARAM | AV_OPT_FLAG_ENCODING_PARAM, 25, 0},
      {AV_OPT_FLAG_AUDIO_PARAM | AV_OPT_FLAG_ENCODING_PARAM, 12, 22050},
      {AV_OPT_FLAG_AUDIO_PARAM | AV_OPT_FLAG_DECODING_PARAM, 12, 22050},
      {AV_OPT_FLAG_VIDEO_PARAM | AV_OPT_FLAG_DECODING_PARAM, 12, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags);
    const CodecContextPtr ctx(avcodec_alloc_context3(nullptr));
    ASSERT_TRUE(ctx);
    set_context_opts(ctx.get(), holders_.avctx_opts[AVMEDIA_TYPE_DATA].get(), c.flags,
                     holders_.opt_names);
    EXPECT_EQ(ctx->gop_size, c.gop_size);
    EXPECT_EQ(ctx->sample_rate, c.sample_rate);
    // dump_separator is an option of every kind; its value is cut to 255 characters.
    ASSERT_NE(ctx->dump_separator, nullptr);
    EXPECT_EQ(reinterpret_cast<const char*>(ctx->dump_separator), separator.substr(0, 255));
  }
}

// Results are in microseconds: 00:01:02.5 is 62.5 seconds, hence 62500000. Dates count from the
// Unix epoch, and the trailing Z fixes the text to UTC so the machine's time zone cannot shift the
// result.
TEST(CmdutilsTimeTest, ParsesDurationsAndDates) {
  const struct {
    const char* text;
    int is_duration;
    int64_t us;
  } cases[] = {
      {"10", 1, 10000000},
      {"00:01:02.5", 1, 62500000},
      {"-1.5", 1, -1500000},
      {"1970-01-01T00:00:10Z", 0, 10000000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_time_or_die("ss", c.text, c.is_duration), c.us);
  }
}

// "10" is a valid duration but not a date, so the second case fails only because is_duration is 0.
TEST(CmdutilsTimeTest, RefusedTimesExit) {
  const struct {
    const char* text;
    int is_duration;
    const char* message;
  } cases[] = {
      {"garbage", 1, "Invalid duration specification for ss: garbage\n"},
      {"10", 0, "Invalid date specification for ss: 10\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    testing::internal::CaptureStderr();
    try {
      parse_time_or_die("ss", c.text, c.is_duration);
      ADD_FAILURE() << "no exit";
    } catch (const OptionExit& e) {
      EXPECT_EQ(e.status, 1);
      EXPECT_EQ(e.message, c.message);
    }
    // Placed after the try block so that the capture is closed whether or not the call threw.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
  }
}

// In a decimal-comma locale, plain C number parsing would stop at the dot in "29.97" and read 29,
// and printed bounds would contain commas. Both directions are checked, reading here and the error
// message below.
TEST(CmdutilsNumberTest, IgnoresTheProcessLocale) {
  DecimalCommaLocale locale;
  if (!locale.active()) GTEST_SKIP() << "no decimal-comma locale on this machine";

  EXPECT_DOUBLE_EQ(parse_number_or_die("r", "29.97", OPT_FLOAT, -INFINITY, INFINITY), 29.97);
  testing::internal::CaptureStderr();
  try {
    parse_number_or_die("vol", "3000000000", OPT_INT64, INT32_MIN, INT32_MAX);
    ADD_FAILURE() << "no exit";
  } catch (const OptionExit& e) {
    EXPECT_EQ(e.message,
              "The value for vol was 3000000000 which is not within -2147483648.000000 - "
              "2147483647.000000\n");
  }
  // Ends the capture and drops the text, since the message was already compared through the
  // exception.
  testing::internal::GetCapturedStderr();

  // The thread is back in the process's locale afterwards.
  char buf[16];
  std::snprintf(buf, sizeof buf, "%.1f", 1.5);
  EXPECT_STREQ(buf, "1,5");
}

// A row is listed when its flags, masked with mask, equal value: a value of 0 picks rows with none
// of the masked flags, and a value equal to a one-flag mask picks rows that have it. The heading
// appears only if some row matches, so OPT_GRAB prints nothing.
TEST(CmdutilsHelpTest, ListsMatchingRowsUnderOneHeading) {
  const std::string long_name(70, 'n');
  const OptionSpec rows[] = {
      {"title", HAS_ARG | OPT_STRING, {nullptr}, "set the title", "string"},
      {"y", OPT_BOOL, {nullptr}, "overwrite output files", nullptr},
      {"vcodec", HAS_ARG | OPT_VIDEO, {nullptr}, "force video codec", "codec"},
      {long_name.c_str(), HAS_ARG | OPT_EXPERT, {nullptr}, "long", "argument"},
      {},
  };
  const struct {
    int mask;
    int value;
    std::string expected;
  } cases[] = {
      {OPT_EXPERT | OPT_VIDEO, 0,
       "Main options:\n"
       "-title string       set the title\n"
       "-y                  overwrite output files\n"},
      {OPT_EXPERT | OPT_VIDEO, OPT_VIDEO, "Main options:\n-vcodec codec       force video codec\n"},
      {OPT_EXPERT, OPT_EXPERT, "Main options:\n-" + long_name.substr(0, 63) + "  long\n"},
      {OPT_GRAB, OPT_GRAB, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    testing::internal::CaptureStdout();
    show_help_options(rows, "Main options:\n", c.mask, c.value);
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.expected);
  }
}

}  // namespace
