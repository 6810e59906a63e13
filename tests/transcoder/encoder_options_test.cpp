// Options that only the chosen encoder knows (libx264's -preset and -crf,
// libvpx's -deadline, ...) reach that encoder, before or after -vcodec.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
}

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "support/test_media.h"
#include "transcoder/engine.h"
#include "transcoder/engine_internal.h"

namespace {

using test_media::Fixture;
using test_media::FixturePath;

// Filled by Convert: a run that succeeds leaves `failures` at 0 and `failure` empty, and a run
// with several failing reports keeps the text of the last one.
struct Result {
  int failures = 0;
  std::string failure;
  // The video encoder's own options at the final report, by name.
  std::map<std::string, std::string> values;
};

// Calls RunConversion on an EngineRun of its own, so that the callback can reach
// run.output_streams and read the options from the encoder while it is still there. Each report
// that is not a failure writes over the values of the one before, which leaves those of the last
// report.
Result Convert(const std::vector<std::string>& args, const std::vector<std::string>& names) {
  std::vector<const char*> argv{"ffmain"};
  for (const std::string& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  Result result;
  EngineRun run;
  run.callback = [&](const char*, int64_t, double, double, int failed, const char* message) {
    if (failed) {
      ++result.failures;
      result.failure = message;
      return;
    }
    for (const OutputStream& ost : run.output_streams) {
      // A stream may have no encoder. Audio encoders are passed over so that an option of the same
      // name cannot replace the video encoder's value.
      if (!ost.enc || ost.enc->codec_type != AVMEDIA_TYPE_VIDEO) continue;
      for (const std::string& name : names) {
        // av_opt_get allocates the text and the caller frees it. Looking in priv_data with no
        // search flags finds the encoder's private options, not the general ones of the codec
        // context; a name it does not know leaves no entry in `values`.
        uint8_t* value = nullptr;
        if (av_opt_get(ost.enc->priv_data, name.c_str(), 0, &value) >= 0 && value)
          result.values[name] = reinterpret_cast<char*>(value);
        av_free(value);
      }
    }
  };
  // The count leaves out the closing null pointer.
  RunConversion(run, static_cast<int>(argv.size()) - 1, argv.data());
  return result;
}

// `expected` holds the values as av_opt_get prints them, which may differ from what was given:
// -crf 30 reads back as 30.000000 where the option is a floating-point number, and -deadline
// realtime as 1.
struct EncoderCase {
  const char* encoder;
  std::vector<std::string> options;  // given before -vcodec, as a profile may
  std::map<std::string, std::string> expected;
};

TEST(EncoderOptionsTest, ReachTheChosenEncoder) {
  const EncoderCase cases[] = {
      {"libx264",
       {"-preset", "ultrafast", "-crf", "30"},
       {{"preset", "ultrafast"}, {"crf", "30.000000"}}},
      {"libx264", {"-tune", "film", "-profile", "high"}, {{"tune", "film"}, {"profile", "high"}}},
      {"libvpx-vp9",
       {"-deadline", "realtime", "-cpu-used", "8", "-row-mt", "1", "-tile-columns", "1"},
       {{"deadline", "1"}, {"cpu-used", "8"}, {"row-mt", "true"}, {"tile-columns", "1"}}},
      {"libvpx",
       {"-deadline", "realtime", "-cpu-used", "8"},
       {{"deadline", "1"}, {"cpu-used", "8"}}},
      {"libx265",
       {"-preset", "ultrafast", "-crf", "30"},
       {{"preset", "ultrafast"}, {"crf", "30.000000"}}},
      {"libsvtav1", {"-preset", "12", "-crf", "40"}, {{"preset", "12"}, {"crf", "40"}}},
  };
  TempDir dir;
  for (const EncoderCase& c : cases) {
    SCOPED_TRACE(c.encoder);
    if (!avcodec_find_encoder_by_name(c.encoder)) {
      std::printf("skipped: no %s in this build of the libraries\n", c.encoder);
      // Goes on to the next encoder; GTEST_SKIP would leave the whole test here.
      continue;
    }
    std::vector<std::string> names;
    for (const auto& [name, value] : c.expected) names.push_back(name);
    const std::string out = (dir.path() / (std::string(c.encoder) + ".mkv")).string();
    // The table has libx264 twice and the output is named after the encoder, so the second case
    // needs -y to write over the first one's file.
    std::vector<std::string> args{"-y", "-i", FixturePath(Fixture::kH264AacMp4), "-an"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    for (const std::string& a : {std::string("-vcodec"), std::string(c.encoder), out})
      args.push_back(a);
    const Result result = Convert(args, names);
    EXPECT_EQ(result.failures, 0) << result.failure;
    EXPECT_EQ(result.values, c.expected);
  }
}

TEST(EncoderOptionsTest, X264WritesTheSettingsItGotIntoTheStream) {
  if (!avcodec_find_encoder_by_name("libx264")) GTEST_SKIP() << "no libx264";
  TempDir dir;
  const std::string out = (dir.path() / "x264.mp4").string();
  // After -vcodec this time.
  const Result result = Convert({"-i", FixturePath(Fixture::kH264AacMp4), "-an", "-vcodec",
                                 "libx264", "-preset", "ultrafast", "-crf", "30", out},
                                {});
  ASSERT_EQ(result.failures, 0) << result.failure;
  std::ifstream in(out, std::ios::binary);
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // libx264's own record of its settings, in the first picture.
  EXPECT_NE(data.find("subme=0"), std::string::npos);  // the ultrafast preset
  EXPECT_NE(data.find("me=dia"), std::string::npos);
  EXPECT_NE(data.find("crf=30.0"), std::string::npos);
}

struct RefusedCase {
  std::vector<std::string> options;
  std::string message;
};

// The options are unknown to the engine itself, belong to another encoder, or have a value that
// cannot be read. The message is compared whole, line end included, and has to come exactly once.
TEST(EncoderOptionsTest, OptionsNoEncoderTakesFail) {
  if (!avcodec_find_encoder_by_name("libx264")) GTEST_SKIP() << "no libx264";
  const RefusedCase cases[] = {
      {{"-nosuchoption", "1", "-vcodec", "libx264"},
       "ffmain: unrecognized option '-nosuchoption'\n"},
      // libvpx's option, but the encoder is libx264.
      {{"-deadline", "realtime", "-vcodec", "libx264"},
       "ffmain: unrecognized option '-deadline'\n"},
      {{"-vcodec", "libx264", "-cpu-used", "8"}, "ffmain: unrecognized option '-cpu-used'\n"},
      {{"-crf", "abc", "-vcodec", "libx264"}, "Invalid value 'abc' for option 'crf'\n"},
  };
  TempDir dir;
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.message);
    const std::string out = (dir.path() / "never.mkv").string();
    std::vector<std::string> args{"-i", FixturePath(Fixture::kH264AacMp4), "-an"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(out);
    const Result result = Convert(args, {});
    EXPECT_EQ(result.failures, 1);
    EXPECT_EQ(result.failure, c.message);
    EXPECT_FALSE(std::filesystem::exists(out));  // refused before the file was made
  }
}

}  // namespace
