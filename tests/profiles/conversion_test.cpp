#include "profiles/conversion.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "support/locale_guard.h"

namespace {

using Args = std::vector<std::string>;

template <std::size_t N>
void Set(char (&field)[N], const char* text) {
  std::strncpy(field, text, N - 1);
  field[N - 1] = '\0';
}

// A record with codecs left to the format and nothing else asked for.
ConversionOption Plain() {
  ConversionOption o{};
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
  const Args argv = Conversion::MakeArguments(o, "/in/a.avi", "/out/a.mp4");
  EXPECT_EQ(argv, Args({"ffmain", "-i",      "/in/a.avi", "-f",          "mp4",
                        "-ac",    "2",       "-ab",       "128.000000k", "-b",
                        "768k",   "-acodec", "aac",       "-vcodec",     "mpeg4",
                        "-s",     "640x480", "-aspect",   "4:3",         "/out/a.mp4"}));
  EXPECT_EQ(argv.size(), 20u);
}

struct OptionCase {
  const char* name;
  std::function<void(ConversionOption&)> change;
  Args expected;  // what ConvertPara writes
};

TEST(ConversionTest, ConvertParaGroups) {
  const OptionCase cases[] = {
      {"nothing asked: only the source bit rate", [](ConversionOption&) {}, {"-b", "0k"}},
      {"source bit rate", [](ConversionOption& o) { o.nOriginalBitRate = 1953; }, {"-b", "1953k"}},
      {"every group in order",
       [](ConversionOption& o) {
         o.bDisableAudio = true;
         o.bAudioCustomSampleRate = true;
         o.nAudioCustomSampleRate = 44100;
         o.nAudioChannel = 1;
         o.bAudioCustomVolume = true;
         o.nAudioVolume = 512;
         o.bAudioCustomBitRate = true;
         o.nAudioCustomBitRate = 96.5f;
         o.bDisableVideo = true;
         o.bVideoHighQuality = true;
         o.bVideoCustomFrameRate = true;
         o.nVideoCustomFrameRate = 29.97f;
         o.bVideoCustomBitRate = true;
         o.nVideoCustomBitRate = 1200;
         o.nOriginalBitRate = 5000;
         Set(o.cAudioCodec, "libmp3lame");
         Set(o.cVideoCodec, "libx264");
         o.bVideoEnableCrop = true;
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
         o.nVideoRiszeOption = 5;
         o.nAspect = 2;
       },
       // clang-format off
       {"-an",
        "-ar", "44100",
        "-ac", "1",
        "-vol", "512",
        "-ab", "96.500000k",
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
       {"-ab", "128.000000k", "-b", "0k"}},
  };
  for (const OptionCase& c : cases) {
    ConversionOption o = Plain();
    c.change(o);
    Args argv;
    EXPECT_EQ(Conversion::ConvertPara(0, argv, &o), static_cast<int>(c.expected.size())) << c.name;
    EXPECT_EQ(argv, c.expected) << c.name;
  }
}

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
      {10, "", ""},
      {-1, "", ""},
  };
  for (const SizeCase& c : cases) {
    ConversionOption o = Plain();
    o.nVideoRiszeOption = c.choice;
    o.nVideoCustomSizeX = 100;
    o.nVideoCustomSizeY = 50;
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
  o.nVideoRiszeOption = 1;
  o.nVideoPadLeft = 200;
  EXPECT_EQ(Conversion::FrameSize(o), "-72x96");
}

TEST(ConversionTest, ConvertParaWritesFromTheIndexOn) {
  ConversionOption o = Plain();
  o.nAspect = 1;
  Args argv{"ffmain", "-i", "in", "stale", "stale"};
  EXPECT_EQ(Conversion::ConvertPara(3, argv, &o), 7);
  EXPECT_EQ(argv, Args({"ffmain", "-i", "in", "-b", "0k", "-aspect", "4:3"}));
}

TEST(ConversionTest, SplitsProfileArgumentsAtSpacesOnly) {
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
  EXPECT_EQ(argv, Args({"ffmain", "-threads", "0", "-i", source, "-f", "mp4", "-b", "0k", output}));

  std::string many;
  for (int i = 0; i < 200; ++i) many += "-x" + std::to_string(i) + " ";
  many.resize(sizeof o.Para - 1);
  Set(o.Para, many.c_str());
  const Args long_argv = Conversion::MakeArguments(o, "in", "out");
  EXPECT_GT(long_argv.size(), 100u);
  EXPECT_EQ(long_argv.back(), "out");
}

TEST(ConversionTest, NumbersIgnoreADecimalCommaLocale) {
  DecimalCommaLocale locale;
  if (!locale.active()) GTEST_SKIP() << "de_DE.UTF-8 locale missing (scripts/setup makes it)";
  ConversionOption o = Plain();
  o.bAudioCustomBitRate = true;
  o.nAudioCustomBitRate = 128;
  o.bVideoCustomFrameRate = true;
  o.nVideoCustomFrameRate = 29.97f;
  Args argv;
  Conversion::ConvertPara(0, argv, &o);
  EXPECT_EQ(argv, Args({"-ab", "128.000000k", "-r", "29.970", "-b", "0k"}));
}

}  // namespace
