/*
 * Checks how a command line becomes player settings: which field an option sets, which generic
 * libav options go to the holders, and which walks end early with a status and a message. The
 * walks go through Parse, mostly into one settings object shared by the tests; the fixture puts
 * the defaults back before each test, so the tests don't depend on their order. A walk that ends
 * early does so by throwing OptionExit, which ParseExpectingExit turns into a value to compare.
 * Tables of cases hold the plain options and the errors, and separate tests cover log levels,
 * fresh defaults, holders and printed help.
 */
#include "player/player_settings.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

// The settings the walks of a test go into.
PlayerSettings& Walked() {
  // One object for the whole process, so it outlives the test that filled it. Code outside the
  // fixture's SetUp must assign defaults to it before relying on its values.
  static PlayerSettings settings;
  return settings;
}

// Walks the player's table over "vantello-play <args...>" into Walked().
void Parse(const std::vector<std::string>& args, PlayerSettings* settings = &Walked()) {
  // The pointers are borrowed from args, which must stay unchanged until the walk is over.
  std::vector<const char*> argv{"vantello-play"};
  for (const std::string& a : args) argv.push_back(a.c_str());
  // Counted before the closing null is added, as for main: {"-an"} gives argc 2 and an array of
  // three pointers.
  const int argc = static_cast<int>(argv.size());
  argv.push_back(nullptr);
  ParsePlayerOptions(argc, argv.data(), settings);
}

// Runs Parse, which must end the walk; returns how.
OptionExit ParseExpectingExit(const std::vector<std::string>& args) {
  try {
    // Whatever the walk stored before it threw stays in Walked(), so a test can still check how
    // far it got.
    Parse(args);
  } catch (const OptionExit& e) {
    return e;
  }
  ADD_FAILURE() << "the option walk did not end";
  // ADD_FAILURE lets the test go on, so a result is still needed. Status -1 matches neither the 0
  // nor the 1 the callers expect.
  return OptionExit{-1, ""};
}

int64_t HolderInt(void* holder, const char* name) {
  // A failed lookup leaves this number in place, so the caller's own comparison fails too instead
  // of passing on a plausible 0, which is the value of AVDISCARD_DEFAULT.
  int64_t value = -12345;
  EXPECT_GE(av_opt_get_int(holder, name, 0, &value), 0) << name;
  return value;
}

// Field values as text, so that one table holds fields of every type.
std::string Text(int64_t v) {
  // Integer fields of any width and plain enums such as the pixel format convert to this one
  // parameter. Negative values keep their sign, so AV_PIX_FMT_NONE reads as "-1".
  return std::to_string(v);
}
std::string Text(const std::string& s) {
  return s;
}

class PlayerOptions : public ::testing::Test {
 protected:
  void SetUp() override {
    log_level_ = av_log_get_level();  // some tests below set it
    // Assigning a whole new settings object also replaces the holders, so generic options of an
    // earlier test are gone as well.
    Walked() = DefaultPlayerSettings();
  }
  void TearDown() override { av_log_set_level(log_level_); }

  int log_level_ = 0;
};

// -debug and the generic debug options make the file's threads show every
// message; the process's level and the threads of anything else keep theirs.
TEST_F(PlayerOptions, DebugRaisesTheFilesLogLevelOnly) {
  const int before = av_log_get_level();
  EXPECT_EQ(Walked().log_level, vlog::kDefaultLevel);
  Parse({"-debug", "1"});
  EXPECT_EQ(Walked().log_level, 99);
  EXPECT_EQ(av_log_get_level(), before);
  // The raised level is only stored in the settings: the thread that ran the walk still logs at
  // the default level.
  EXPECT_EQ(vlog::ThreadLevel(), vlog::DefaultLevel());
  // Without this reset the 99 from -debug would still be there, and the next check could not show
  // what -fdebug does by itself.
  Walked() = DefaultPlayerSettings();
  EXPECT_EQ(Walked().log_level, vlog::kDefaultLevel);
  Parse({"-fdebug", "ts"});
  EXPECT_EQ(Walked().log_level, AV_LOG_DEBUG);
  EXPECT_EQ(av_log_get_level(), before);
}

// Every walk into fresh defaults starts from them: nothing of a walk before
// carries over (seeking by bytes, no display and the status line included).
TEST_F(PlayerOptions, FreshDefaultsKeepNothingOfTheWalkBefore) {
  // The values given here differ from the defaults checked below, for example -er 0 against 1 and
  // -ec 0 against 3, so that anything carried over shows. Note -skipframe and -skip_frame: the
  // first sets a field of the settings, the second is a generic option kept in the holders.
  Parse({"-s",        "vga",      "-fs",        "-an",     "-vn",       "-ast",        "2",
         "-vst",      "2",        "-sst",       "2",       "-ss",       "5",           "-f",
         "wav",       "-pix_fmt", "rgb24",      "-debug",  "1",         "-bug",        "0",
         "-vismv",    "1",        "-fast",      "-genpts", "-drp",      "-lowres",     "1",
         "-skiploop", "1",        "-skipframe", "1",       "-skipidct", "1",           "-idct",
         "1",         "-er",      "0",          "-ec",     "0",         "-sync",       "ext",
         "-threads",  "0",        "-bytes",     "-nodisp", "-stats",    "-skip_frame", "nokey",
         "movie.mkv"});
  // Shares ownership, so the old holders can still be read at the end and the new ones cannot
  // happen to get the same address.
  const std::shared_ptr<OptionHolders> used = Walked().holders;

  // A second object beside Walked(), which keeps the values of the long walk meanwhile. State kept
  // outside the settings would therefore show up here.
  PlayerSettings s = DefaultPlayerSettings();
  Parse({}, &s);

  EXPECT_EQ(s.frame_width, 0);
  EXPECT_EQ(s.frame_height, 0);
  EXPECT_EQ(s.frame_pix_fmt, AV_PIX_FMT_NONE);
  EXPECT_EQ(s.file_iformat, nullptr);
  EXPECT_EQ(s.input_filename, "");
  EXPECT_EQ(s.is_full_screen, 0);
  EXPECT_EQ(s.audio_disable, 0);
  EXPECT_EQ(s.video_disable, 0);
  EXPECT_EQ(s.wanted_audio_stream, 0);
  EXPECT_EQ(s.wanted_video_stream, 0);
  EXPECT_EQ(s.wanted_subtitle_stream, -1);
  EXPECT_EQ(s.start_time, AV_NOPTS_VALUE);
  EXPECT_EQ(s.debug, 0);
  EXPECT_EQ(s.debug_mv, 0);
  EXPECT_EQ(s.workaround_bugs, 1);
  EXPECT_EQ(s.fast, 0);
  EXPECT_EQ(s.genpts, 0);
  EXPECT_EQ(s.decoder_reorder_pts, 0);
  EXPECT_EQ(s.lowres, 0);
  EXPECT_EQ(s.skip_loop_filter, 0);
  EXPECT_EQ(s.skip_frame, 0);
  EXPECT_EQ(s.skip_idct, 0);
  EXPECT_EQ(s.idct, 0);
  EXPECT_EQ(s.error_recognition, 1);
  EXPECT_EQ(s.error_concealment, 3);
  EXPECT_EQ(s.thread_count, 1);
  // Without -threads the decoders take the library's frame threads.
  EXPECT_FALSE(s.thread_count_given);
  EXPECT_EQ(s.av_sync_type, 0);
  EXPECT_EQ(s.seek_by_bytes, 0);
  EXPECT_EQ(s.display_disable, 0);
  EXPECT_EQ(s.show_status, 0);
  // New holders with the libraries' defaults; the file opened with the old
  // ones keeps its generic options.
  ASSERT_NE(s.holders, nullptr);
  EXPECT_NE(s.holders, used);
  EXPECT_TRUE(s.holders->opt_names.empty());
  EXPECT_EQ(HolderInt(s.holders->avctx_opts[AVMEDIA_TYPE_VIDEO].get(), "skip_frame"),
            AVDISCARD_DEFAULT);
  EXPECT_EQ(HolderInt(used->avctx_opts[AVMEDIA_TYPE_VIDEO].get(), "skip_frame"), AVDISCARD_NONKEY);
}

// One option and the field it should set. The name becomes part of the test's name, so it has to
// be unique in the table and made of letters, digits and underscores.
struct FieldCase {
  const char* name;
  std::vector<std::string> args;
  std::function<std::string(const PlayerSettings&)> field;
  std::string expected;
};
// GoogleTest finds this by argument-dependent lookup and prints the name where it would otherwise
// dump the bytes of the struct.
void PrintTo(const FieldCase& c, std::ostream* os) {
  *os << c.name;
}

// Takes the parameter through WithParamInterface because PlayerOptions already derives from Test;
// TestWithParam would bring in a second Test base.
class PlayerOptionsSetsField : public PlayerOptions,
                               public ::testing::WithParamInterface<FieldCase> {};

TEST_P(PlayerOptionsSetsField, FromTheCommandLine) {
  Parse(GetParam().args);
  EXPECT_EQ(GetParam().field(Walked()), GetParam().expected);
}

// The type of the field picks the Text overload, so number and string fields share one macro.
#define FIELD(f) [](const PlayerSettings& s) { return Text(s.f); }

// Start times are kept in microseconds: "1:30.5" is 90.5 seconds, hence 90500000. The sync_audio
// case sets ext first because audio is the default 0, and alone it would pass even if the option
// did nothing. A lone "-" is standard input and becomes "pipe:", while after "--" even "-an" is
// taken as a file name.
INSTANTIATE_TEST_SUITE_P(
    PlayerOptions, PlayerOptionsSetsField,
    ::testing::Values(
        FieldCase{"fs", {"-fs"}, FIELD(is_full_screen), "1"},
        FieldCase{"an", {"-an"}, FIELD(audio_disable), "1"},
        FieldCase{"vn", {"-vn"}, FIELD(video_disable), "1"},
        FieldCase{"bytes", {"-bytes"}, FIELD(seek_by_bytes), "1"},
        FieldCase{"nodisp", {"-nodisp"}, FIELD(display_disable), "1"},
        FieldCase{"stats", {"-stats"}, FIELD(show_status), "1"},
        FieldCase{"fast", {"-fast"}, FIELD(fast), "1"},
        FieldCase{"genpts", {"-genpts"}, FIELD(genpts), "1"},
        FieldCase{"drp", {"-drp"}, FIELD(decoder_reorder_pts), "1"},
        FieldCase{"ast", {"-ast", "2"}, FIELD(wanted_audio_stream), "2"},
        FieldCase{"vst", {"-vst", "3"}, FIELD(wanted_video_stream), "3"},
        FieldCase{"sst", {"-sst", "1"}, FIELD(wanted_subtitle_stream), "1"},
        FieldCase{"bug", {"-bug", "0"}, FIELD(workaround_bugs), "0"},
        FieldCase{"lowres", {"-lowres", "1"}, FIELD(lowres), "1"},
        FieldCase{"skiploop", {"-skiploop", "48"}, FIELD(skip_loop_filter), "48"},
        FieldCase{"skipframe", {"-skipframe", "8"}, FIELD(skip_frame), "8"},
        FieldCase{"skipidct", {"-skipidct", "16"}, FIELD(skip_idct), "16"},
        FieldCase{"idct", {"-idct", "3"}, FIELD(idct), "3"},
        FieldCase{"er", {"-er", "4"}, FIELD(error_recognition), "4"},
        FieldCase{"ec", {"-ec", "1"}, FIELD(error_concealment), "1"},
        FieldCase{"debug", {"-debug", "1"}, FIELD(debug), "1"},
        FieldCase{"vismv", {"-vismv", "-7"}, FIELD(debug_mv), "-7"},
        FieldCase{"threads", {"-threads", "4"}, FIELD(thread_count), "4"},
        FieldCase{"ss_seconds", {"-ss", "2.5"}, FIELD(start_time), "2500000"},
        FieldCase{"ss_clock", {"-ss", "1:30.5"}, FIELD(start_time), "90500000"},
        FieldCase{"sync_video", {"-sync", "video"}, FIELD(av_sync_type), "1"},
        FieldCase{"sync_ext", {"-sync", "ext"}, FIELD(av_sync_type), "2"},
        FieldCase{"sync_audio", {"-sync", "ext", "-sync", "audio"}, FIELD(av_sync_type), "0"},
        FieldCase{"size_width", {"-s", "vga"}, FIELD(frame_width), "640"},
        FieldCase{"size_height", {"-s", "vga"}, FIELD(frame_height), "480"},
        FieldCase{"size_wxh", {"-s", "352x288"}, FIELD(frame_width), "352"},
        FieldCase{"pix_fmt", {"-pix_fmt", "rgb24"}, FIELD(frame_pix_fmt), Text(AV_PIX_FMT_RGB24)},
        FieldCase{"pix_fmt_unknown",
                  {"-pix_fmt", "nosuchfmt"},
                  FIELD(frame_pix_fmt),
                  Text(AV_PIX_FMT_NONE)},
        FieldCase{"format",
                  {"-f", "wav"},
                  [](const PlayerSettings& s) {
                    // A std::string must not be built from a null pointer, so an unset format
                    // gives "(none)" and a readable mismatch.
                    return std::string(s.file_iformat ? s.file_iformat->name : "(none)");
                  },
                  "wav"},
        // -x and -y are the window's width and height; the file still follows.
        FieldCase{"x", {"-x", "640", "-y", "480", "movie.mkv"}, FIELD(screen_width), "640"},
        FieldCase{"y", {"-x", "640", "-y", "480", "movie.mkv"}, FIELD(screen_height), "480"},
        FieldCase{"x_y_then_the_file",
                  {"-x", "640", "-y", "480", "movie.mkv"},
                  FIELD(input_filename),
                  "movie.mkv"},
        FieldCase{"input", {"-an", "movie.mkv"}, FIELD(input_filename), "movie.mkv"},
        FieldCase{
            "input_first_kept", {"first.mkv", "second.mkv"}, FIELD(input_filename), "first.mkv"},
        FieldCase{"input_stdin", {"-"}, FIELD(input_filename), "pipe:"},
        FieldCase{"input_after_double_dash", {"--", "-an"}, FIELD(input_filename), "-an"}),
    [](const ::testing::TestParamInfo<FieldCase>& info) { return std::string(info.param.name); });

#undef FIELD

// The message is compared whole, with its final newline.
struct ErrorCase {
  const char* name;
  std::vector<std::string> args;
  std::string message;
};
void PrintTo(const ErrorCase& c, std::ostream* os) {
  *os << c.name;
}

class PlayerOptionsError : public PlayerOptions, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(PlayerOptionsError, PrintsTheMessageAndEndsWithStatusOne) {
  av_log_set_level(AV_LOG_QUIET);  // only the player's own text on standard error
  // Capturing has to begin before the walk, since the message is printed before the exception gets
  // here.
  testing::internal::CaptureStderr();
  const OptionExit e = ParseExpectingExit(GetParam().args);
  const std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_EQ(e.status, 1);
  EXPECT_EQ(e.message, GetParam().message);
  EXPECT_EQ(printed, GetParam().message);
}

// The two size cases fail at different steps: "wide" cannot be parsed, while 321x240 parses and is
// then refused for its odd width. The last case names a known generic option with a bad value,
// unlike the unknown option before it.
INSTANTIATE_TEST_SUITE_P(
    PlayerOptions, PlayerOptionsError,
    ::testing::Values(
        ErrorCase{"size_unparsable", {"-s", "wide"}, "Incorrect frame size\n"},
        ErrorCase{"size_odd", {"-s", "321x240"}, "Frame size must be a multiple of 2\n"},
        ErrorCase{"format_unknown", {"-f", "nosuchformat"}, "Unknown input format: nosuchformat\n"},
        ErrorCase{"sync_unknown", {"-sync", "clock"}, "Unknown value for sync: clock\n"},
        ErrorCase{"threads_negative",
                  {"-threads", "-1"},
                  "The value for threads was -1 which is not within 0.000000 - "
                  "2147483647.000000\n"},
        ErrorCase{
            "ss_unparsable", {"-ss", "soon"}, "Invalid duration specification for ss: soon\n"},
        ErrorCase{"option_unknown",
                  {"-nosuchoption", "1"},
                  "vantello-play: unrecognized option '-nosuchoption'\n"},
        ErrorCase{"generic_bad_value",
                  {"-skip_frame", "sometimes"},
                  "Invalid value 'sometimes' for option 'skip_frame'\n"}),
    [](const ::testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });

TEST_F(PlayerOptions, ThreadsOptionIsRemembered) {
  Parse({"-threads", "3"});
  EXPECT_EQ(Walked().thread_count, 3);
  // The count alone cannot tell -threads 1 from no option at all, as 1 is also the default.
  EXPECT_TRUE(Walked().thread_count_given);
}

TEST_F(PlayerOptions, GenericOptionsGoToThePlayersOwnHolders) {
  Parse({"-skip_frame", "nokey", "-probesize", "6000000"});

  const OptionHolders& mine = *Walked().holders;
  EXPECT_EQ(HolderInt(mine.avctx_opts[AVMEDIA_TYPE_VIDEO].get(), "skip_frame"), AVDISCARD_NONKEY);
  EXPECT_EQ(HolderInt(mine.avformat_opts.get(), "probesize"), 6000000);
  // Names are kept without the dash, in the order of the command line.
  EXPECT_EQ(mine.opt_names, (std::vector<std::string>{"skip_frame", "probesize"}));

  // Holders made elsewhere (the transcoder's, say) are untouched.
  OptionHolders other = OptionHolders::Make(Walked().sws_flags);
  // These holders are made after the walk, so a value written to defaults common to all holders
  // would be seen here.
  EXPECT_EQ(HolderInt(other.avctx_opts[AVMEDIA_TYPE_VIDEO].get(), "skip_frame"), AVDISCARD_DEFAULT);
  EXPECT_NE(HolderInt(other.avformat_opts.get(), "probesize"), 6000000);
  EXPECT_TRUE(other.opt_names.empty());
}

TEST_F(PlayerOptions, HelpPrintsMainThenAdvancedOptionsThenKeysAndEnds) {
  testing::internal::CaptureStdout();
  const OptionExit e = ParseExpectingExit({"-h", "-an"});
  const std::string help = testing::internal::GetCapturedStdout();

  EXPECT_EQ(e.status, 0);
  EXPECT_EQ(e.message, "");
  EXPECT_EQ(Walked().audio_disable, 0);  // the walk stopped at -h

  // Searching backwards from position 0 can match only at the very start, so this tests the
  // beginning of the text.
  EXPECT_EQ(help.rfind("usage: vantello-play [options] input_file\nSimple media player\n\n"
                       "Main options:\n",
                       0),
            0u)
      << help;
  // The leading newline ties the match to the start of a row, so the same words inside a
  // description don't count.
  const auto main_row = help.find("\n-s size ");
  const auto advanced = help.find("\n\nAdvanced options:\n");
  const auto expert_row = help.find("\n-sync type ");
  const auto keys = help.find("\n\nWhile playing:\nq, ESC              quit\n");
  // These checks must stop the test: npos is the largest value, so a missing later heading would
  // pass the order comparisons below.
  ASSERT_NE(main_row, std::string::npos) << help;
  ASSERT_NE(advanced, std::string::npos) << help;
  ASSERT_NE(expert_row, std::string::npos) << help;
  ASSERT_NE(keys, std::string::npos) << help;
  EXPECT_LT(main_row, advanced);
  EXPECT_LT(advanced, expert_row);
  EXPECT_LT(expert_row, keys);
  const std::string last = "seek to percentage in file corresponding to fraction of width\n";
  // With a shorter text the subtraction below would wrap around and substr would throw.
  ASSERT_GE(help.size(), last.size());
  EXPECT_EQ(help.substr(help.size() - last.size()), last);
}

TEST_F(PlayerOptions, InformationOptionsPrintAndEndWithStatusZero) {
  // The spaces around wav keep a longer format name that contains it from matching.
  const std::pair<const char*, const char*> cases[] = {
      {"-version", "libavcodec"}, {"-L", "GNU Lesser General Public"}, {"-formats", " wav "}};
  for (const auto& [option, expected] : cases) {
    SCOPED_TRACE(option);
    // Started and ended once in each round, as GoogleTest allows one capture of a stream at a
    // time.
    testing::internal::CaptureStdout();
    const OptionExit e = ParseExpectingExit({option, "-an"});
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(e.status, 0);
    EXPECT_NE(printed.find(expected), std::string::npos);
    // Walked() is not reset between rounds, so this holds only as long as no round gets to -an.
    EXPECT_EQ(Walked().audio_disable, 0);
  }
}

}  // namespace
