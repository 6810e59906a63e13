/*
 * Checks how a ConversionOption record becomes the argument vector for vantello-transcode.
 * MakeArguments gives the whole command: the program, the words of BeforePara, the input, the
 * words of Para, the options that ConvertPara writes, the flags from KeepOptions and the output
 * last. FrameSize, FitPicture and SizeLimitBudget, whose results show up in those options, are
 * also called alone. Apart from the first test, the records come from Plain or Shaped and get a
 * few fields changed. Expected vectors are written out whole, so an extra, missing or misplaced
 * argument fails.
 */
#include "profiles/conversion.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "support/locale_guard.h"

namespace {

using Args = std::vector<std::string>;

// Taking the field as an array reference gives N, so its size can't be passed wrongly. strncpy
// writes no terminator when the text fills its limit, so the last byte is set by hand; a longer
// text is cut to N - 1 bytes.
template <std::size_t N>
void Set(char (&field)[N], const char* text) {
  std::strncpy(field, text, N - 1);
  field[N - 1] = '\0';
}

// A record with codecs left to the format and nothing else asked for.
ConversionOption Plain() {
  ConversionOption o{};
  // Without auto here, ConvertPara would add -acodec and -vcodec to the expected vectors.
  Set(o.cAudioCodec, "auto");
  Set(o.cVideoCodec, "auto");
  return o;
}

TEST(ConversionTest, BuildsTheWholeVectorInOrder) {
  ConversionOption o{};
  Set(o.Para, "-f mp4");
  Set(o.cAudioCodec, "aac");
  Set(o.cVideoCodec, "mpeg4");
  o.bVideoCustomBitRate = true;
  o.nVideoCustomBitRate = 768;
  o.nAudioChannel = 2;
  o.bAudioCustomBitRate = true;
  o.nAudioCustomBitRate = 128;
  o.nVideoRiszeOption = 6;
  o.nAspect = 1;
  // The text of Para comes apart into two arguments and stands right after the input. No
  // TargetType is set here, so -all_tracks follows from -f mp4 in Para.
  const Args argv = Conversion::MakeArguments(o, "/in/a.avi", "/out/a.mp4");
  EXPECT_EQ(argv, Args({"vantello-transcode",
                        "-i",
                        "/in/a.avi",
                        "-f",
                        "mp4",
                        "-ac",
                        "2",
                        "-ab",
                        "128k",
                        "-b",
                        "768k",
                        "-acodec",
                        "aac",
                        "-vcodec",
                        "mpeg4",
                        "-s",
                        "640x480",
                        "-aspect",
                        "4:3",
                        "-keep_metadata",
                        "-all_tracks",
                        "-copy_if_fits",
                        "-cap_to_source",
                        "/out/a.mp4"}));
  EXPECT_EQ(argv.size(), 24u);
}

struct OptionCase {
  const char* name;
  std::function<void(ConversionOption&)> change;
  Args expected;  // what ConvertPara writes
};

TEST(ConversionTest, ConvertParaGroups) {
  // The video bit rate is written in all these rows, even when nothing is asked: without a custom
  // rate it is nOriginalBitRate, so a cleared record gives 0k.
  const OptionCase cases[] = {
      {"nothing asked: only the source bit rate", [](ConversionOption&) {}, {"-b", "0k"}},
      {"source bit rate", [](ConversionOption& o) { o.nOriginalBitRate = 1953; }, {"-b", "1953k"}},
      {"every group in order",
       [](ConversionOption& o) {
         // Sound and picture are both turned off, and the options for them still follow -an and
         // -vn: the groups don't suppress each other.
         o.bDisableAudio = true;
         o.bAudioCustomSampleRate = true;
         o.nAudioCustomSampleRate = 44100;
         o.nAudioChannel = 1;
         o.bAudioCustomVolume = true;
         o.nAudioVolume = 512;
         o.bAudioCustomBitRate = true;
         // Rounded to a whole number with the half going up: 96.5 is exact in a float and gives
         // 97k.
         o.nAudioCustomBitRate = 96.5f;
         o.bDisableVideo = true;
         o.bVideoHighQuality = true;
         o.bVideoCustomFrameRate = true;
         o.nVideoCustomFrameRate = 29.97f;
         o.bVideoCustomBitRate = true;
         o.nVideoCustomBitRate = 1200;
         // Loses to the custom rate of 1200 above, which is the one written.
         o.nOriginalBitRate = 5000;
         Set(o.cAudioCodec, "libmp3lame");
         Set(o.cVideoCodec, "libx264");
         o.bVideoEnableCrop = true;
         // The crop bands are written top, bottom, left, right and, unlike the pad bands, are not
         // taken off the frame size.
         o.nVideoCropLeft = 1;
         o.nVideoCropRight = 2;
         o.nVideoCropTop = 3;
         o.nVideoCropBottom = 4;
         o.bVideoEnablePad = true;
         o.nVideoPadLeft = 5;
         o.nVideoPadRight = 6;
         o.nVideoPadTop = 7;
         o.nVideoPadBottom = 8;
         o.nVideoPadColor = 0xFF8000;
         // Choice 5 is 320x240. The pad bands come off it, so that picture and bands together make
         // the chosen frame: 320 - 5 - 6 is 309 and 240 - 7 - 8 is 225.
         o.nVideoRiszeOption = 5;
         o.nAspect = 2;
       },
       // clang-format off
       {"-an",
        "-ar", "44100",
        "-ac", "1",
        "-vol", "512",
        "-ab", "97k",
        "-vn",
        "-mbd", "rd",
        "-r", "29.970",
        "-b", "1200k",
        "-acodec", "libmp3lame",
        "-vcodec", "libx264",
        "-croptop", "3", "-cropbottom", "4", "-cropleft", "1", "-cropright", "2",
        "-padtop", "7", "-padbottom", "8", "-padleft", "5", "-padright", "6",
        "-padcolor", "0xff8000",
        "-s", "309x225",
        "-aspect", "16:9"}},
      // clang-format on
      {"Auto in any case leaves the codecs out",
       [](ConversionOption& o) {
         Set(o.cAudioCodec, "Auto");
         Set(o.cVideoCodec, "AUTO");
       },
       {"-b", "0k"}},
      {"empty codec names are passed on",
       [](ConversionOption& o) {
         Set(o.cAudioCodec, "");
         Set(o.cVideoCodec, "");
       },
       {"-b", "0k", "-acodec", "", "-vcodec", ""}},
      {"a codec name filling its whole field",
       [](ConversionOption& o) { std::memset(o.cVideoCodec, 'x', sizeof o.cVideoCodec); },
       {"-b", "0k", "-vcodec", std::string(sizeof(ConversionOption::cVideoCodec), 'x')}},
      {"black pad colour",
       [](ConversionOption& o) { o.bVideoEnablePad = true; },
       {"-b", "0k", "-padtop", "0", "-padbottom", "0", "-padleft", "0", "-padright", "0",
        "-padcolor", "0x0"}},
      {"custom size minus pad bands",
       [](ConversionOption& o) {
         o.bVideoEnablePad = true;
         o.nVideoPadLeft = o.nVideoPadRight = o.nVideoPadTop = o.nVideoPadBottom = 10;
         o.nVideoRiszeOption = 9;
         o.nVideoCustomSizeX = 640;
         o.nVideoCustomSizeY = 360;
       },
       {"-b", "0k", "-padtop", "10", "-padbottom", "10", "-padleft", "10", "-padright", "10",
        "-padcolor", "0x0", "-s", "620x340"}},
      {"custom size without pad bands",
       [](ConversionOption& o) {
         o.nVideoRiszeOption = 9;
         o.nVideoCustomSizeX = 1280;
         o.nVideoCustomSizeY = 720;
       },
       {"-b", "0k", "-s", "1280x720"}},
      {"aspect 1 is 4:3",
       [](ConversionOption& o) { o.nAspect = 1; },
       {"-b", "0k", "-aspect", "4:3"}},
      {"any other aspect is 16:9",
       [](ConversionOption& o) { o.nAspect = -3; },
       {"-b", "0k", "-aspect", "16:9"}},
      {"whole audio bit rate",
       [](ConversionOption& o) {
         o.bAudioCustomBitRate = true;
         o.nAudioCustomBitRate = 128;
       },
       {"-ab", "128k", "-b", "0k"}},
  };
  for (const OptionCase& c : cases) {
    ConversionOption o = Plain();
    c.change(o);
    Args argv;
    // ConvertPara returns the index after its last argument, which equals the number written when
    // it starts at 0.
    EXPECT_EQ(Conversion::ConvertPara(0, argv, &o), static_cast<int>(c.expected.size())) << c.name;
    EXPECT_EQ(argv, c.expected) << c.name;
  }
}

// Choices 0, 16 and -1 give an empty string, which stands for no size. With pads the named sizes
// turn into numbers, since the bands must come off: qcif is 176x144, so 176 - 1 - 2 is 173 and 144
// - 3 - 4 is 137.
TEST(ConversionTest, FrameSizeTable) {
  struct SizeCase {
    int32_t choice;
    const char* without_pads;
    const char* with_pads;  // bands left 1, right 2, top 3, bottom 4
  };
  const SizeCase cases[] = {
      {0, "", ""},
      {1, "sqcif", "125x89"},
      {2, "qcif", "173x137"},
      {3, "cif", "349x281"},
      {4, "4cif", "701x569"},
      {5, "320x240", "317x233"},
      {6, "640x480", "637x473"},
      {7, "720x480", "717x473"},
      {8, "720x576", "717x569"},
      {9, "100x50", "97x43"},
      {10, "3840x2160", "3837x2153"},
      {13, "1280x720", "1277x713"},
      {15, "640x360", "637x353"},
      {16, "", ""},
      {-1, "", ""},
  };
  for (const SizeCase& c : cases) {
    ConversionOption o = Plain();
    o.nVideoRiszeOption = c.choice;
    o.nVideoCustomSizeX = 100;
    o.nVideoCustomSizeY = 50;
    // The bands are in the record before the flag is set, so the first check shows that
    // bVideoEnablePad decides, not their values.
    o.nVideoPadLeft = 1;
    o.nVideoPadRight = 2;
    o.nVideoPadTop = 3;
    o.nVideoPadBottom = 4;
    EXPECT_EQ(Conversion::FrameSize(o), c.without_pads) << c.choice;
    o.bVideoEnablePad = true;
    EXPECT_EQ(Conversion::FrameSize(o), c.with_pads) << c.choice;
  }
  // Bands wider than the frame are passed on for the engine to refuse.
  ConversionOption o = Plain();
  o.bVideoEnablePad = true;
  // Choice 1 is 128x96, so the width is 128 - 200, or -72, and the height keeps its 96.
  o.nVideoRiszeOption = 1;
  o.nVideoPadLeft = 200;
  EXPECT_EQ(Conversion::FrameSize(o), "-72x96");
}

TEST(ConversionTest, ConvertParaWritesFromTheIndexOn) {
  ConversionOption o = Plain();
  o.nAspect = 1;
  // The first three entries must stay and the stale ones give way. Four arguments are written from
  // index 3, so the call returns 7 and the vector grows past its five entries.
  Args argv{"vantello-transcode", "-i", "in", "stale", "stale"};
  EXPECT_EQ(Conversion::ConvertPara(3, argv, &o), 7);
  EXPECT_EQ(argv, Args({"vantello-transcode", "-i", "in", "-b", "0k", "-aspect", "4:3"}));
}

TEST(ConversionTest, SplitsProfileArgumentsAtSpacesOnly) {
  // A run of spaces parts two words once, and trailing spaces add nothing after a word, but
  // leading spaces give one empty word first, even when the text is nothing but spaces. Tabs and
  // quotes have no meaning here: a quoted text with a space becomes two words, quotes included.
  const std::pair<const char*, Args> cases[] = {
      {"", {}},      {"-f mp4", {"-f", "mp4"}},      {"-f  mp4 ", {"-f", "mp4"}},
      {"   ", {""}}, {" -f mp4", {"", "-f", "mp4"}}, {"-vf\tx \"a b\"", {"-vf\tx", "\"a", "b\""}},
  };
  for (const auto& [text, expected] : cases) {
    Args argv;
    Conversion::SplitWords(text, argv);
    EXPECT_EQ(argv, expected) << '"' << text << '"';
  }
}

TEST(ConversionTest, ProfileArgumentsGoBeforeAndAfterTheInput) {
  ConversionOption o = Plain();
  Set(o.BeforePara, "-threads 0");
  Set(o.Para, "-f  mp4 ");
  // Paths far beyond 255 bytes and many arguments are kept whole.
  const std::string source = "/" + std::string(300, 's') + "/in put.avi";
  const std::string output = "/" + std::string(4000, 'o') + ".mp4";
  const Args argv = Conversion::MakeArguments(o, source, output);
  EXPECT_EQ(argv,
            Args({"vantello-transcode", "-threads", "0", "-i", source, "-f", "mp4", "-b", "0k",
                  "-keep_metadata", "-all_tracks", "-copy_if_fits", "-cap_to_source", output}));

  std::string many;
  for (int i = 0; i < 200; ++i) many += "-x" + std::to_string(i) + " ";
  // Brings the text to the longest the field can hold beside its terminator, so Set cuts nothing
  // more.
  many.resize(sizeof o.Para - 1);
  Set(o.Para, many.c_str());
  const Args long_argv = Conversion::MakeArguments(o, "in", "out");
  EXPECT_GT(long_argv.size(), 100u);
  EXPECT_EQ(long_argv.back(), "out");
}

TEST(ConversionTest, NumbersIgnoreADecimalCommaLocale) {
  // In force while ConvertPara formats: a formatter that follows the locale would write 29,970.
  DecimalCommaLocale locale;
  if (!locale.active()) GTEST_SKIP() << "de_DE.UTF-8 locale missing (scripts/setup makes it)";
  ConversionOption o = Plain();
  o.bAudioCustomBitRate = true;
  o.nAudioCustomBitRate = 128;
  o.bVideoCustomFrameRate = true;
  o.nVideoCustomFrameRate = 29.97f;
  Args argv;
  Conversion::ConvertPara(0, argv, &o);
  EXPECT_EQ(argv, Args({"-ab", "128k", "-r", "29.970", "-b", "0k"}));
}

}  // namespace

namespace {

// A record asking for `width` x `height` (custom size) applied as `fit`, for
// a source of `source_width` x `source_height` shown at `aspect` (0: unknown).
ConversionOption Shaped(int fit, int width, int height, int source_width, int source_height,
                        float aspect) {
  ConversionOption o = Plain();
  // 0 applies the size as it stands, 1 treats it as a box to fit inside, 2 as a fixed frame to
  // fill up with bands. Choice 9 below is the one that reads the custom size.
  o.nVideoSizeFit = fit;
  o.nVideoRiszeOption = 9;
  o.nVideoCustomSizeX = width;
  o.nVideoCustomSizeY = height;
  o.nSourceWidth = source_width;
  o.nSourceHeight = source_height;
  o.fSourceAspect = aspect;
  return o;
}

// The picture shrinks until both sides are inside the box. 1440x1080 at 4:3 is held by the height:
// 720 high and 720 * 4 / 3, or 960, wide. For 720x576 shown at 16:9 the width follows the shape:
// 576 * 16 / 9 is 1024, already inside. 720x480 in a 640 square would be 426.7 high and comes out
// as the even 426.
TEST(ConversionTest, BoxKeepsTheShapeNeverGrowsAndStaysEven) {
  struct Row {
    const char* what;
    ConversionOption o;
    int width, height;
  } rows[] = {
      {"small phone clip stays small", Shaped(1, 1280, 720, 161, 121, 0), 160, 120},
      {"full HD into 720p", Shaped(1, 1280, 720, 1920, 1080, 16.0f / 9), 1280, 720},
      {"4:3 keeps 4:3", Shaped(1, 1280, 720, 1440, 1080, 4.0f / 3), 960, 720},
      {"4:3 smaller than the box", Shaped(1, 1280, 720, 640, 480, 4.0f / 3), 640, 480},
      {"portrait turns the box", Shaped(1, 1280, 720, 1080, 1920, 0.5625f), 720, 1280},
      {"wide pixels shown square", Shaped(1, 1280, 720, 720, 576, 16.0f / 9), 1024, 576},
      {"unknown shape counts as square", Shaped(1, 640, 640, 720, 480, 0), 640, 426},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const Conversion::Fit fit = Conversion::FitPicture(r.o);
    EXPECT_EQ(fit.width, r.width);
    EXPECT_EQ(fit.height, r.height);
    EXPECT_EQ(fit.pad_top + fit.pad_bottom + fit.pad_left + fit.pad_right, 0);
  }
}

// The largest sizes and bands the options dialog takes, negative bands
// included: the arithmetic does not wrap (the engine refuses what makes no
// frame), and a box whose bands leave no picture, or a larger one, is no fit.
TEST(ConversionTest, ExtremeSizesAndBandsDoNotWrap) {
  constexpr int32_t kMax = 2147483647, kMin = -2147483647 - 1;
  // Results outside 32 bits show that the sums need a wider type: 2147483647 + 2 * 2147483648 is
  // 6442450943, and 100 - 2 * 2147483647 is -4294967194.
  const struct {
    int32_t width, height, left, right, top, bottom;
    const char* frame;
  } cases[] = {
      {kMax, kMax, -1, 0, 0, -1, "2147483648x2147483648"},
      {kMax, 100, kMin, kMin, 0, 0, "6442450943x100"},
      {100, 100, kMax, kMax, kMax, 0, "-4294967194x-2147483547"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frame);
    for (const int fit : {0, 1, 2}) {
      ConversionOption o = Shaped(fit, c.width, c.height, 1920, 1080, 16.0f / 9);
      o.bVideoEnablePad = true;
      o.nVideoPadLeft = c.left;
      o.nVideoPadRight = c.right;
      o.nVideoPadTop = c.top;
      o.nVideoPadBottom = c.bottom;
      EXPECT_EQ(Conversion::FrameSize(o), c.frame);
      // A width of 0 means no fit. ConvertPara then writes the size from FrameSize, as the search
      // below shows.
      const Conversion::Fit shaped = Conversion::FitPicture(o);
      EXPECT_EQ(shaped.width, 0) << fit;
      Args argv{"vantello-transcode", "-i", "in"};
      Conversion::ConvertPara(3, argv, &o);
      EXPECT_NE(std::find(argv.begin(), argv.end(), c.frame), argv.end()) << fit;
    }
  }
}

// The same 720x576 frame is flagged 4:3 or 16:9, so the sizes follow from the shapes, not from
// square pixels. At 2.35 in a 16:9 frame the height is 576 * 1.778 / 2.35, about 435.7, made 436;
// the 140 lines left give 70 above and below. At 0.5625 in a 4:3 frame the width is 720 * 0.5625 /
// 1.333, or 303.75, made 304, with 208 on either side.
TEST(ConversionTest, FixedFramePadsThePictureAndFlagsItsShape) {
  struct Row {
    const char* what;
    ConversionOption o;
    int width, height, top, bottom, left, right;
    bool wide;
  } rows[] = {
      {"16:9 fills a wide frame", Shaped(2, 720, 576, 1920, 1080, 16.0f / 9), 720, 576, 0, 0, 0, 0,
       true},
      {"4:3 fills a 4:3 frame", Shaped(2, 720, 576, 640, 480, 4.0f / 3), 720, 576, 0, 0, 0, 0,
       false},
      {"cinema letterboxed", Shaped(2, 720, 576, 1920, 816, 2.35f), 720, 436, 70, 70, 0, 0, true},
      {"portrait pillarboxed", Shaped(2, 720, 576, 1080, 1920, 0.5625f), 304, 576, 0, 0, 208, 208,
       false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const Conversion::Fit fit = Conversion::FitPicture(r.o);
    EXPECT_EQ(fit.width, r.width);
    EXPECT_EQ(fit.height, r.height);
    EXPECT_EQ(fit.pad_top, r.top);
    EXPECT_EQ(fit.pad_bottom, r.bottom);
    EXPECT_EQ(fit.pad_left, r.left);
    EXPECT_EQ(fit.pad_right, r.right);
    EXPECT_EQ(fit.wide, r.wide);
  }

  // On the command line: the bands, the inner size and the flag; the
  // profile's own aspect choice gives way to the source's shape.
  ConversionOption cinema = Shaped(2, 720, 576, 1920, 816, 2.35f);
  // Alone this would give -aspect 4:3; the fit is wide, so 16:9 is written in its place. The bands
  // are written too, though bVideoEnablePad is off.
  cinema.nAspect = 1;
  Args args;
  Conversion::ConvertPara(0, args, &cinema);
  EXPECT_EQ(args, (Args{"-b", "0k", "-padtop", "70", "-padbottom", "70", "-padleft", "0",
                        "-padright", "0", "-padcolor", "0x0", "-s", "720x436", "-aspect", "16:9"}));
}

TEST(ConversionTest, ShapedSizesNeedASourceAndAChoice) {
  // Without the source's size the profile's size applies as before.
  Args args;
  ConversionOption unknown = Shaped(1, 640, 480, 0, 0, 0);
  Conversion::ConvertPara(0, args, &unknown);
  EXPECT_EQ(args, (Args{"-b", "0k", "-s", "640x480"}));
  ConversionOption no_choice = Shaped(1, 0, 0, 1920, 1080, 16.0f / 9);
  no_choice.nVideoRiszeOption = 0;
  // args still holds the four arguments of the call above. Starting at 0 drops what lies past the
  // new end, which leaves two.
  Conversion::ConvertPara(0, args, &no_choice);
  EXPECT_EQ(args, (Args{"-b", "0k"}));
}

TEST(ConversionTest, BitRateForABoxFollowsThePictureSize) {
  ConversionOption o = Shaped(1, 1280, 720, 320, 240, 4.0f / 3);
  o.bVideoCustomBitRate = true;
  // More than the small picture is given: 320 * 240 * 30 * 0.15 is 345600 bits a second, written
  // as 345k with the fraction dropped. The 1280x720 box doesn't enlarge the picture, so the
  // source's size counts.
  o.nVideoCustomBitRate = 2500;
  Args args;
  Conversion::ConvertPara(0, args, &o);
  // 320x240 at 30 pictures a second and 0.15 bits per pixel.
  EXPECT_EQ(args, (Args{"-b", "345k", "-s", "320x240"}));
}

TEST(ConversionTest, EachTrackKeepsItsChannelsUpToTheLimit) {
  // The limit is written as -ac_max when no count is asked for; a 0 in either field means not set.
  struct Row {
    int channels, limit;
    Args expected;
  } rows[] = {
      {0, 2, {"-ac_max", "2", "-b", "0k"}},
      {0, 0, {"-b", "0k"}},
      {1, 2, {"-ac", "1", "-b", "0k"}},  // a channel count asked for wins
  };
  for (const Row& r : rows) {
    ConversionOption o = Plain();
    o.nAudioChannel = r.channels;
    o.nAudioMaxChannel = r.limit;
    Args args;
    Conversion::ConvertPara(0, args, &o);
    EXPECT_EQ(args, r.expected) << r.channels << " channels, at most " << r.limit;
  }
}

// The format can come from -f in Para or from TargetType: the second row has an empty Para and
// still gets -all_tracks. Turning the video off leaves out -cap_to_source and the deinterlace
// flags, turning the sound off leaves out -all_tracks even for mp4, and bAlwaysReencode leaves out
// -copy_if_fits.
TEST(ConversionTest, WhatIsKeptDependsOnTheFormat) {
  struct Row {
    const char* para;
    const char* type;
    bool no_audio, no_video, always_reencode;
    Args expected;
    bool burn = false;
    int32_t deinterlace = kDeinterlaceAuto;
  } rows[] = {
      {"-f matroska",
       "mkv",
       false,
       false,
       false,
       {"-keep_metadata", "-all_tracks", "-copy_if_fits", "-cap_to_source"}},
      {"",
       "mp4",
       false,
       false,
       false,
       {"-keep_metadata", "-all_tracks", "-copy_if_fits", "-cap_to_source"}},
      // One sound track only.
      {"-f ipod", "m4a", false, true, false, {"-keep_metadata", "-copy_if_fits"}},
      {"-f mp3", "mp3", false, true, false, {"-keep_metadata", "-copy_if_fits"}},
      {"-f avi", "avi", false, false, false, {"-keep_metadata", "-copy_if_fits", "-cap_to_source"}},
      {"-f mp4", "mp4", true, false, true, {"-keep_metadata", "-cap_to_source"}},
      // Subtitles in the picture, none beside it.
      {"-f mp4",
       "mp4",
       false,
       false,
       true,
       {"-keep_metadata", "-burn_subtitles", "-sn", "-all_tracks", "-cap_to_source"},
       true},
      // Deinterlacing on or off; automatic is the engine's default. Sound
      // alone has no pictures to deinterlace.
      {"-f mp4",
       "mp4",
       false,
       false,
       true,
       {"-keep_metadata", "-deinterlace", "-all_tracks", "-cap_to_source"},
       false,
       kDeinterlaceOn},
      {"-f mp4",
       "mp4",
       false,
       false,
       true,
       {"-keep_metadata", "-nodeinterlace", "-all_tracks", "-cap_to_source"},
       false,
       kDeinterlaceOff},
      {"-f mp3", "mp3", false, true, true, {"-keep_metadata"}, false, kDeinterlaceOn},
  };
  for (const Row& r : rows) {
    ConversionOption o = Plain();
    Set(o.Para, r.para);
    Set(o.TargetType, r.type);
    o.bDisableAudio = r.no_audio;
    o.bDisableVideo = r.no_video;
    o.bAlwaysReencode = r.always_reencode;
    o.bBurnSubtitles = r.burn;
    o.nDeinterlace = r.deinterlace;
    Args args;
    Conversion::KeepOptions(o, args);
    EXPECT_EQ(args, r.expected) << r.para << " " << r.type;
  }
}

// 25 MB over 60 seconds is 25 * 8000 / 60, about 3333 kbit/s; 160 go to the sound and about 57 to
// the container, which leaves 3116. 1 MB over an hour is 2.2 kbit/s, less than the sound alone. 8
// MB over 300 seconds is 213, and less 160 that is at most 53.
TEST(ConversionTest, ASizeLimitGivesTheVideoWhatTheSoundLeaves) {
  struct Row {
    int32_t limit_mb;
    float seconds;
    float audio_kbits;  // 0: no sound
    int32_t width, height;
    int32_t video_kbits;  // 0 for none
    bool problem;
  } rows[] = {
      // 25 MB over a minute: 3.3 Mbit/s for all of it, less 160 kbit/s of
      // sound and the container's share.
      {25, 60, 160, 1920, 1080, 3116, false}, {8, 60, 160, 1920, 1080, 884, false},
      {8, 60, 0, 1920, 1080, 1044, false},    {0, 60, 160, 1920, 1080, 0, false},  // no limit
      {25, 0, 160, 1920, 1080, 0, false},  // the length is not known
      {1, 3600, 160, 640, 360, 0, true},   // not even the sound fits
      {8, 300, 160, 1920, 1080, 0, true},  // a picture of blocks
      {8, 300, 160, 320, 240, 0, true},    // under 64 kbit/s
  };
  for (const Row& r : rows) {
    ConversionOption o = Plain();
    o.nSizeLimitMB = r.limit_mb;
    o.fSourceDuration = r.seconds;
    // A sound rate of 0 in a row stands for no sound, which hands its share to the picture: 1044
    // instead of 884 for 8 MB a minute.
    o.bDisableAudio = r.audio_kbits == 0;
    o.bAudioCustomBitRate = true;
    o.nAudioCustomBitRate = r.audio_kbits;
    o.nSourceWidth = r.width;
    o.nSourceHeight = r.height;
    const Conversion::SizeBudget budget = Conversion::SizeLimitBudget(o);
    EXPECT_NEAR(budget.video_kbits, r.video_kbits, 2) << r.limit_mb << " MB, " << r.seconds << " s";
    // A budget of 0 has two meanings: with an empty problem there is no limit or no known length,
    // with a text the limit can't be met.
    EXPECT_EQ(!budget.problem.empty(), r.problem) << budget.problem;
    EXPECT_EQ(Conversion::TwoPasses(o), r.video_kbits > 0);
  }
}

TEST(ConversionTest, ASizeLimitTakesABitRateInsteadOfAQuality) {
  ConversionOption o = Plain();
  // -crf and its 21 must go out together, or the value would be left as a stray word; -preset and
  // -pix_fmt stay.
  Set(o.Para, "-f mp4 -preset fast -crf 21 -pix_fmt yuv420p");
  Set(o.TargetType, "mp4");
  o.nSizeLimitMB = 8;
  o.fSourceDuration = 60;
  o.nSourceWidth = 1920;
  o.nSourceHeight = 1080;
  o.bAudioCustomBitRate = true;
  o.nAudioCustomBitRate = 160;
  // The 884 is the budget of the 8 MB row above. With a limit set, -copy_if_fits, -all_tracks and
  // -cap_to_source are left out, though bAlwaysReencode is not set.
  const Args argv = Conversion::MakeArguments(o, "in", "out");
  EXPECT_EQ(argv,
            Args({"vantello-transcode", "-i", "in", "-f", "mp4", "-preset", "fast", "-pix_fmt",
                  "yuv420p", "-ab", "160k", "-b", "884k", "-keep_metadata", "out"}));
}

}  // namespace
