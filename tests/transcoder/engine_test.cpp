// The transcoding engine end to end: argument vectors in, files and callback
// reports out, checked by opening the outputs with the media libraries.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/locale_guard.h"
#include "support/temp_dir.h"
#include "support/test_media.h"
#include "transcoder/engine.h"
#include "transcoder/engine_internal.h"

namespace {

using test_media::Fixture;
using test_media::FixturePath;
using test_media::Probe;
using test_media::StreamInfo;

// The -1 values mean that no progress report has come yet, since a real size or time is not
// negative.
struct Reports {
  int progress = 0;
  int failures = 0;
  std::string failure;
  int64_t last_bytes = -1;
  double last_time = -1;
};

// What a conversion reported, collected in `reports`.
ProgressCallback Collect(Reports& reports) {
  // The callback holds a reference, so `reports` has to live until the conversion has returned.
  return [&reports](const char* text, int64_t bytes, double seconds, double, int failed,
                    const char* message) {
    EXPECT_STREQ(text, "");
    if (failed) {
      ++reports.failures;
      reports.failure = message;
    } else {
      // Failing reports leave the size and time alone, so after a run that succeeded these are the
      // values of its final report.
      ++reports.progress;
      reports.last_bytes = bytes;
      reports.last_time = seconds;
    }
  };
}

// "ffmain" and `args`, as a null-ended argument vector.
std::vector<const char*> Argv(const std::vector<std::string>& args) {
  // The pointers lead into the strings of `args`, which therefore have to outlive the vector and
  // the run that reads it.
  std::vector<const char*> argv{"ffmain"};
  for (const std::string& a : args) argv.push_back(a.c_str());
  // The null pointer counts in argv.size(), which is why the callers pass the size less one as the
  // argument count.
  argv.push_back(nullptr);
  return argv;
}

// Runs one conversion with `args` in `run`, collecting the reports; the run
// stays readable afterwards.
Reports ConvertIn(EngineRun& run, const std::vector<std::string>& args) {
  const std::vector<const char*> argv = Argv(args);
  Reports reports;
  // The callback left in `run` refers to the local `reports`. After the return the run is there to
  // be read, not to be started again.
  run.callback = Collect(reports);
  RunConversion(run, static_cast<int>(argv.size()) - 1, argv.data());
  return reports;
}

// The same through FFMpeg_StartConvert, as the application runs it.
Reports Convert(const std::vector<std::string>& args) {
  const std::vector<const char*> argv = Argv(args);
  Reports reports;
  FFMpeg_StartConvert(static_cast<int>(argv.size()) - 1, argv.data(), Collect(reports));
  return reports;
}

// Find returns a pointer into the vector. This deleted overload makes Find(Probe(path), type) a
// compile error, because the temporary vector would be gone at the end of the statement and the
// pointer with it.
const StreamInfo* Find(const std::vector<StreamInfo>&&, AVMediaType) = delete;
// Gives the first stream of the type, or null when there is none. The pointer holds as long as the
// vector is kept and not changed.
const StreamInfo* Find(const std::vector<StreamInfo>& streams, AVMediaType type) {
  for (const StreamInfo& s : streams) {
    if (s.type == type) return &s;
  }
  return nullptr;
}

// Compares channel by channel, since lossy coding and the way through YUV shift the colours a
// little. With the default tolerance, red (255, 0, 0) is matched by a red of 215 or more with
// green and blue of at most 40.
bool Near(const test_media::Rgb& c, int r, int g, int b, int tolerance = 40) {
  return std::abs(c.r - r) <= tolerance && std::abs(c.g - g) <= tolerance &&
         std::abs(c.b - b) <= tolerance;
}

// GoogleTest builds a new fixture object for each test, so each test has a folder of its own and
// may use plain file names. Out only forms a path and creates nothing.
class EngineTest : public ::testing::Test {
 protected:
  std::string Out(const std::string& name) const { return (dir_.path() / name).string(); }
  TempDir dir_;
};

// --- failures and their texts ---

struct FailureCase {
  std::vector<std::string> args;  // "SRC" stands for a real clip, "OUT" for an output path
  std::string message;
};

// Each case has to give exactly one failing report, with the whole text equal, and no progress
// report. Cases without files, such as -s 641x480, fail while their option is read, before the
// engine can complain about missing files.
TEST_F(EngineTest, FailuresEndTheRunWithTheirText) {
  const std::string src = FixturePath(Fixture::kH264AacMp4);
  const std::string text_file = dir_.Write("notes.txt", "just some text, not media\n");
  // No file is written under this name, so opening it has to fail.
  const std::string missing = Out("missing.mp4");
  const std::string truncated = FixturePath(Fixture::kTruncatedMp4);
  const std::string xyz = Out("out.xyz");
  const std::string range =
      "Vertical crop dimensions are outside the range of the original image.\n"
      "Remember to crop first and scale second.\n";
  // The numbers fit the source, a 160x120 clip with video as stream 0 and audio as stream 1. A
  // right crop of 160 leaves no width, the pair of maps 0:1 and 0:0 swaps the types, and a lone
  // -map 0:0 leaves the audio stream without a map. The text for -newaudio ends in a line break,
  // which tells it from the otherwise equal text of the first two cases.
  const FailureCase cases[] = {
      {{}, "At least one output file must be specified"},
      {{"-i", "SRC"}, "At least one output file must be specified"},
      {{"OUT"}, "At least one input file must be specified"},
      // Decoders named before -i are checked before the input is opened
      // (nothing is left allocated: the sanitizer build checks for leaks).
      {{"-vcodec", "mpeg5", "-i", "SRC", "OUT"}, "Unknown decoder 'mpeg5'\n"},
      {{"-acodec", "mpeg4", "-i", "SRC", "OUT"}, "Invalid decoder type 'mpeg4'\n"},
      {{"-i", "SRC", xyz}, "Unable to find a suitable output format for '" + xyz + "'\n"},
      {{"-croptop", "8", "-i", "SRC", "OUT"}, range},
      {{"-i", "SRC", "-croptop", "7", "OUT"}, "Top crop size must be a multiple of 2\n"},
      {{"-i", "SRC", "-cropbottom", "-2", "OUT"}, "Incorrect bottom crop size\n"},
      {{"-i", "SRC", "-cropleft", "7", "OUT"}, "Left crop size must be a multiple of 2\n"},
      {{"-i", "SRC", "-cropright", "160", "OUT"},
       "Horizontal crop dimensions are outside the range of the original image.\n"
       "Remember to crop first and scale second.\n"},
      {{"-i", "SRC", "-padtop", "7", "OUT"}, "Top pad size must be a multiple of 2\n"},
      {{"-i", "SRC", "-padright", "-2", "OUT"}, "Incorrect right pad size\n"},
      {{"-s", "641x480"}, "Frame size must be a multiple of 2\n"},
      {{"-s", "big"}, "Incorrect frame size\n"},
      {{"-aspect", "4:0"}, "Incorrect aspect ratio specification.\n"},
      {{"-aspect", "0"}, "Incorrect aspect ratio specification.\n"},
      {{"-aspect", "4x3"}, "Incorrect aspect ratio specification.\n"},
      {{"-r", "fast"}, "Incorrect value for r: fast\n"},
      {{"-qscale", "0"}, "qscale must be > 0.0 and <= 255\n"},
      {{"-f", "nosuchformat"}, "Unknown input or output format: nosuchformat\n"},
      {{"-vol", "3.5"}, "Expected int64 for vol but found 3.5\n"},
      {{"-nosuchoption", "1"}, "ffmain: unrecognized option '-nosuchoption'\n"},
      {{"-i", "SRC", "-vcodec", "nosuchcodec", "OUT"}, "Unknown encoder 'nosuchcodec'\n"},
      {{"-i", "SRC", "-acodec", "libx264", "OUT"}, "Invalid encoder type 'libx264'\n"},
      {{"-i", missing, "OUT"}, missing + ": no such file or directory\n"},
      {{"-i", text_file, "OUT"}, text_file + ": Unknown format\n"},
      {{"-i", truncated, "OUT"}, truncated + ": Error while parsing header\n"},
      {{"-i", "SRC", "-acodec", "copy", "-vol", "512", "OUT"},
       "-acodec copy and -vol are incompatible (frames are not decoded)"},
      {{"-i", "SRC", "-y", "-h"}, "The options only asked for information; nothing was converted."},
      {{"-i", "SRC", "-map", "0:5", "-map", "0:1", "OUT"}, "Could not find input stream #0.5\n"},
      {{"-i", "SRC", "-map", "0:0", "-map", "0:1:1:7", "OUT"}, "Could not find sync stream #1.7\n"},
      {{"-i", "SRC", "-map", "0:1", "-map", "0:0", "OUT"},
       "Codec type mismatch for mapping #0.1 -> #0.0\n"},
      {{"-i", "SRC", "-map", "0:0", "OUT"},
       "Number of stream maps must match number of output streams\n"},
      {{"-metadata", "novalue"}, "Missing =\n"},
      {{"-intra_matrix", "1,2,3"}, "Syntax error in matrix \"1,2,3\" at coeff 2\n"},
      {{"-vbsf", "nosuchfilter"}, "Unknown bitstream filter nosuchfilter\n"},
      {{"-target", "vcd"},
       "Could not determine norm (PAL/NTSC/NTSC-Film) for target.\n"
       "Please prefix target with \"pal-\", \"ntsc-\" or \"film-\",\n"
       "or set a framerate with \"-r xxx\".\n"},
      {{"-target", "pal-xyz"}, "Unknown target: xyz\n"},
      {{"-vpre", "nothere"}, "File for preset 'nothere' not found\n"},
      {{"-newaudio"}, "At least one output file must be specified\n"},
      {{"-itsscale", "25:2"}, "stream >= MAX_STREAMS"},
  };
  for (const FailureCase& c : cases) {
    std::vector<std::string> args = c.args;
    // Only an argument that is the placeholder as a whole is replaced. Cases whose message
    // contains a path use the real string in both places instead.
    for (std::string& a : args) {
      if (a == "SRC") a = src;
      if (a == "OUT") a = Out("out.mp4");
    }
    const Reports reports = Convert(args);
    EXPECT_EQ(reports.failures, 1) << c.message;
    EXPECT_EQ(reports.failure, c.message);
    EXPECT_EQ(reports.progress, 0) << c.message;
  }
}

// A listing is a third way for a run to end: neither a failure nor a progress report, just text on
// standard output and no output file.
TEST_F(EngineTest, ListingPixelFormatsEndsWithoutAReport) {
  testing::internal::CaptureStdout();
  const Reports reports =
      Convert({"-pix_fmt", "list", "-i", FixturePath(Fixture::kH264AacMp4), Out("never.mp4")});
  // Ends the capture, so that whatever the checks below print goes to the real standard output
  // again.
  const std::string listing = testing::internal::GetCapturedStdout();
  EXPECT_EQ(reports.failures, 0);
  EXPECT_EQ(reports.progress, 0);
  EXPECT_NE(listing.find("yuv420p"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(Out("never.mp4")));
}

// --- settings recorded by the handlers ---

TEST_F(EngineTest, PadColourBecomesYuv) {
  struct Colour {
    const char* hex;
    int y, u, v;
  };
  // Full-range values: black is 0 and white 255, not 16 and 235 as in the limited video range. Red
  // gives Y = 0.299 x 255 = 76 and green Y = 0.587 x 255 = 150, both rounded.
  const Colour colours[] = {
      {"000000", 0, 128, 128}, {"FFFFFF", 255, 128, 128}, {"FF0000", 76, 85, 255},
      {"00FF00", 150, 44, 21}, {"0000FF", 29, 255, 107},
  };
  for (const Colour& c : colours) {
    EngineRun run;
    ConvertIn(run, {"-padcolor", c.hex});  // ends for want of files; the setting stays readable
    const int* yuv = run.settings.padcolor;
    // Comparing vectors shows all three components when one of them is wrong.
    EXPECT_EQ(std::vector<int>(yuv, yuv + 3), std::vector<int>({c.y, c.u, c.v})) << c.hex;
  }
}

// Needs the EngineRun itself, as the settings are checked after the run has ended, with or without
// a failure.
TEST_F(EngineTest, AspectAndFrameSizeSettings) {
  for (const char* aspect : {"4:3", "1.3333"}) {
    EngineRun run;
    ConvertIn(run, {"-aspect", aspect});
    EXPECT_NEAR(run.settings.frame_aspect_ratio, 1.3333, 0.001) << aspect;
  }
  // Cropping after -s reduces the size -s gave.
  EngineRun cropped;
  ConvertIn(cropped, {"-s", "640x480", "-croptop", "8", "-cropleft", "16"});
  // 640 - 16 = 624 wide and 480 - 8 = 472 high.
  EXPECT_EQ(cropped.settings.frame_width, 624);
  EXPECT_EQ(cropped.settings.frame_height, 472);
  // After an input, the crop reduces the input's size.
  EngineRun after_input;
  ConvertIn(after_input,
            {"-i", FixturePath(Fixture::kH264AacMp4), "-croptop", "8", "-cropbottom", "8"});
  // The clip is 160x120: the width stays, and the two crops add up, 120 - 8 - 8 = 104.
  EXPECT_EQ(after_input.settings.frame_width, 160);
  EXPECT_EQ(after_input.settings.frame_height, 104);
}

TEST_F(EngineTest, HandlersRecordTheirSettings) {
  // `check` gets the settings as the run left them, and `what` names the case in a failed
  // expectation.
  struct SettingCase {
    std::vector<std::string> args;
    std::function<bool(const Settings&)> check;
    const char* what;
  };
  // Some cases fix a choice between two readings. 0x55 has four characters like XVID but is taken
  // as a number, and a tag of two letters is filled up with zeros. A later -vcodec mpeg4 does not
  // undo the stream copy that an earlier -vcodec copy switched on, and -itsscale 1:0.5 grows the
  // list to two entries to reach index 1.
  const SettingCase cases[] = {
      {{"-vtag", "XVID"},
       [](const Settings& s) { return s.video_codec_tag == MKTAG('X', 'V', 'I', 'D'); },
       "tag from letters"},
      {{"-atag", "0x55"},
       [](const Settings& s) { return s.audio_codec_tag == 0x55; },
       "tag from a number"},
      {{"-vtag", "ab"},
       [](const Settings& s) { return s.video_codec_tag == MKTAG('a', 'b', 0, 0); },
       "short tag"},
      {{"-map", "0:1", "-map", "1.2:3.4"},
       [](const Settings& s) {
         // A map without a sync part is synchronised to its own stream, so 0:1 gives sync file 0
         // and sync stream 1. The second map shows that a point separates file and stream as well
         // as a colon does.
         return s.stream_maps.size() == 2 && s.stream_maps[0].sync_file_index == 0 &&
                s.stream_maps[0].sync_stream_index == 1 && s.stream_maps[1].file_index == 1 &&
                s.stream_maps[1].stream_index == 2 && s.stream_maps[1].sync_file_index == 3 &&
                s.stream_maps[1].sync_stream_index == 4;
       },
       "maps"},
      {{"-map_meta_data", "1:0"},
       [](const Settings& s) {
         // The output file comes first in the argument and the input file second.
         return s.meta_data_maps.size() == 1 && s.meta_data_maps[0].out_file == 1 &&
                s.meta_data_maps[0].in_file == 0;
       },
       "metadata map"},
      {{"-itsscale", "1:0.5"},
       [](const Settings& s) { return s.next_ts_scale.size() == 2 && s.next_ts_scale[1] == 0.5; },
       "timestamp scale"},
      {{"-metadata", "title=a=b"},
       [](const Settings& s) {
         return s.metadata.size() == 1 && s.metadata[0].first == "title" &&
                s.metadata[0].second == "a=b";
       },
       "metadata split at the first ="},
      {{"-vcodec", "copy", "-vcodec", "mpeg4"},
       [](const Settings& s) { return s.video_stream_copy == 1; },
       "copy stays on"},
      {{"-qscale", "3.5", "-top", "1", "-threads", "2", "-vsync", "0", "-ar", "22050", "-ac", "1"},
       [](const Settings& s) {
         // 3.5 has an exact binary form, so comparing floats with == is reliable here.
         return s.video_qscale == 3.5f && s.top_field_first == 1 && s.thread_count == 2 &&
                s.video_sync_method == 0 && s.audio_sample_rate == 22050 && s.audio_channels == 1;
       },
       "numbers"},
  };
  for (const SettingCase& c : cases) {
    // A new run for each case, so a setting left by one case cannot satisfy the check of the next.
    EngineRun run;
    ConvertIn(run, c.args);  // ends for want of files; the settings stay readable
    EXPECT_TRUE(c.check(run.settings)) << c.what;
  }
}

TEST_F(EngineTest, FrameLimitsAndShortest) {
  const std::string src = FixturePath(Fixture::kH264AacMp4);
  // The source has 50 pictures, so a count of 10 can only come from -vframes.
  ASSERT_EQ(Convert({"-i", src, "-vframes", "10", "-vcodec", "mpeg4", Out("ten.mkv")}).failures, 0);
  const auto ten = Probe(Out("ten.mkv"));
  const StreamInfo* video = Find(ten, AVMEDIA_TYPE_VIDEO);
  ASSERT_TRUE(video);
  EXPECT_EQ(video->frames_or_packets, 10);

  // -shortest ends with the shorter input: a second of video with the audio.
  ASSERT_EQ(Convert({"-i", src, "-t", "1", "-an", "-vcodec", "mpeg4", Out("short.mkv")}).failures,
            0);
  ASSERT_EQ(Convert({"-i", Out("short.mkv"), "-i", FixturePath(Fixture::kWavAudio), "-vcodec",
                     "mpeg4", "-shortest", Out("both.mkv")})
                .failures,
            0);
  const auto both = Probe(Out("both.mkv"));
  const StreamInfo* audio = Find(both, AVMEDIA_TYPE_AUDIO);
  ASSERT_TRUE(audio);
  // The video lasts 1 s and the WAV file 2 s. The limit of 1.5 lies between them and leaves room
  // for the last audio packets after the video's end.
  EXPECT_LT(audio->duration_seconds, 1.5);
}

TEST_F(EngineTest, OptionsThatShapeTheOutput) {
  const std::string src = FixturePath(Fixture::kH264AacMp4);
  // An ASSERT inside `check` leaves that lambda only; the loop then goes on with the next case.
  struct ShapeCase {
    std::vector<std::string> args;  // between the input and the output
    const char* output;
    std::function<void(const std::string& path)> check;
  };
  // The limits are looser than the options. -fs 20000 is checked against 60000 bytes and -aframes
  // 20 against 22 packets, because the checks ask whether the limit took effect, not where exactly
  // the engine stopped.
  const ShapeCase cases[] = {
      {{"-vcodec", "mpeg4", "-fs", "20000"},
       "limited.mkv",
       [](const std::string& path) { EXPECT_LT(std::filesystem::file_size(path), 60000u); }},
      {{"-vcodec", "mpeg4", "-alang", "fra"},
       "french.mkv",
       [](const std::string& path) {
         AVFormatContext* ic = nullptr;
         // The owner is made after the open succeeded. On failure avformat_open_input frees the
         // context itself and sets the pointer to null, so there is nothing to own.
         ASSERT_EQ(avformat_open_input(&ic, path.c_str(), nullptr, nullptr), 0);
         InputContextPtr owner(ic);
         // Without -map the output has the video as stream 0 and the audio as stream 1, and -alang
         // concerns the audio.
         const AVDictionaryEntry* lang =
             av_dict_get(ic->streams[1]->metadata, "language", nullptr, 0);
         ASSERT_TRUE(lang);
         EXPECT_STREQ(lang->value, "fra");
       }},
      {{"-vcodec", "mpeg4", "-aframes", "20"},
       "few.mkv",
       [](const std::string& path) {
         const auto streams = Probe(path);
         const StreamInfo* audio = Find(streams, AVMEDIA_TYPE_AUDIO);
         ASSERT_TRUE(audio);
         EXPECT_LE(audio->frames_or_packets, 22);
       }},
      {{"-vcodec", "mpeg4", "-async", "1", "-vsync", "1", "-vglobal", "1", "-dump"},
       "synced.mkv",
       [](const std::string& path) {
         const auto streams = Probe(path);
         const StreamInfo* audio = Find(streams, AVMEDIA_TYPE_AUDIO);
         ASSERT_TRUE(audio);
         // The timing options must not stretch or shorten the sound of the 2 s source.
         EXPECT_NEAR(audio->duration_seconds, 2.0, 0.1);
       }},
      {{"-an", "-vcodec", "gif", "-pix_fmt", "rgb8", "-loop_output", "0", "-t", "0.2"},
       "loop.gif",
       [](const std::string& path) {
         const auto streams = Probe(path);
         ASSERT_EQ(streams.size(), 1u);
         EXPECT_EQ(streams[0].codec, "gif");
       }},
  };
  for (const ShapeCase& c : cases) {
    std::vector<std::string> args{"-i", src};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back(Out(c.output));
    const Reports reports = Convert(args);
    // Stops the test here, as `check` would otherwise open a file that may not exist.
    ASSERT_EQ(reports.failures, 0) << c.output << ": " << reports.failure;
    c.check(Out(c.output));
  }
  // -itsoffset delays the input's timestamps; -copyts keeps them.
  ASSERT_EQ(
      Convert({"-itsoffset", "1", "-i", src, "-an", "-vcodec", "mpeg4", "-copyts", Out("late.mkv")})
          .failures,
      0);
  // -programid takes the streams of that program of a transport stream.
  ASSERT_EQ(Convert({"-i", FixturePath(Fixture::kMpeg2Mp2Ts), "-programid", "1", "-vcodec", "mpeg4",
                     "-isync", Out("program.mkv")})
                .failures,
            0);
  const auto program = Probe(Out("program.mkv"));
  // The program's video and its audio.
  EXPECT_EQ(program.size(), 2u);
}

// --- conversions ---

TEST_F(EngineTest, ConvertsWithProgressAndAFinalReport) {
  const std::string out = Out("a.avi");
  const Reports reports = Convert({"-i", FixturePath(Fixture::kH264AacMp4), "-f", "avi", "-b",
                                   "800k", "-acodec", "libmp3lame", "-vcodec", "mpeg4", out});
  EXPECT_EQ(reports.failures, 0);
  // Without a progress report the size and time below would still be -1.
  ASSERT_GE(reports.progress, 1);
  // The final report has to give the finished file's size, including what the muxer writes at the
  // end.
  EXPECT_EQ(reports.last_bytes, static_cast<int64_t>(std::filesystem::file_size(out)));
  EXPECT_NEAR(reports.last_time, 2.0, 0.1);

  const auto streams = Probe(out);
  const StreamInfo* video = Find(streams, AVMEDIA_TYPE_VIDEO);
  const StreamInfo* audio = Find(streams, AVMEDIA_TYPE_AUDIO);
  ASSERT_TRUE(video && audio);
  EXPECT_EQ(video->codec, "mpeg4");
  EXPECT_EQ(audio->codec, "mp3");
  EXPECT_EQ(video->width, 160);
  EXPECT_EQ(video->height, 120);
  // 2 s at 25 pictures a second.
  EXPECT_EQ(video->frames_or_packets, 50);
  EXPECT_NEAR(video->duration_seconds, 2.0, 0.001);
  // The MP3 encoder adds its priming and pads the last frame: under three
  // packets of 1152 samples.
  EXPECT_NEAR(audio->duration_seconds, 2.0, 3 * 1152 / 44100.0);

  // The source is made of four quadrants of 80x60: red and green above, blue and white below. The
  // points checked are their centres, far from the edges where coding mixes the colours.
  const auto frames = test_media::DecodeVideo(out, 1);
  ASSERT_EQ(frames.size(), 1u);
  test_media::RgbPicture picture(frames[0].get());
  EXPECT_TRUE(Near(picture.At(40, 30), 255, 0, 0));
  EXPECT_TRUE(Near(picture.At(120, 30), 0, 255, 0));
  EXPECT_TRUE(Near(picture.At(40, 90), 0, 0, 255));
  EXPECT_TRUE(Near(picture.At(120, 90), 255, 255, 255));
}

TEST_F(EngineTest, CropPadAndScaleGeometry) {
  // 160x120 source: crop 40 off the left (the red quadrant keeps 40 columns),
  // scale the remaining 120x120 to 100x100, pad 10 on each side in red.
  const std::string out = Out("geometry.mkv");
  // ffv1 is lossless, so differences in colour come from the scaling and the pixel format
  // conversion, not from the encoder.
  const Reports reports = Convert({"-i",         FixturePath(Fixture::kH264AacMp4),
                                   "-cropleft",  "40",
                                   "-s",         "100x100",
                                   "-padtop",    "10",
                                   "-padbottom", "10",
                                   "-padleft",   "10",
                                   "-padright",  "10",
                                   "-padcolor",  "FF0000",
                                   "-vcodec",    "ffv1",
                                   "-an",        out});
  ASSERT_EQ(reports.failures, 0) << reports.failure;
  const auto frames = test_media::DecodeVideo(out, 1);
  ASSERT_EQ(frames.size(), 1u);
  test_media::RgbPicture picture(frames[0].get());
  // 10 + 100 + 10. Padding is added outside the size given with -s, so the result happens to equal
  // the cropped source's 120x120.
  ASSERT_EQ(picture.width(), 120);
  ASSERT_EQ(picture.height(), 120);
  // The padding is one flat colour that is not scaled, hence the tighter tolerance of 20.
  EXPECT_TRUE(Near(picture.At(2, 60), 255, 0, 0, 20));   // pad band
  EXPECT_TRUE(Near(picture.At(60, 3), 255, 0, 0, 20));   // pad band
  // Traced back: less the pad this is (10, 15), times 1.2 it is (12, 18), and with the 40 cropped
  // columns (52, 18) in the source, left of the red and green border at 80. In the output that
  // border lies at 40 / 1.2 + 10, about x = 43.
  EXPECT_TRUE(Near(picture.At(20, 25), 255, 0, 0));      // what is left of the red quadrant
  EXPECT_TRUE(Near(picture.At(70, 25), 0, 255, 0));      // green quadrant
  EXPECT_TRUE(Near(picture.At(20, 95), 0, 0, 255));      // blue quadrant
  EXPECT_TRUE(Near(picture.At(95, 95), 255, 255, 255));  // white quadrant
}

// H.264 with 4:2:0 colour needs an even width and height, so a source of odd size can be encoded
// only after the engine has brought it to an even one.
TEST_F(EngineTest, OddSourceSizesStillConvert) {
  const std::string out = Out("odd.mp4");
  const Reports reports = Convert(
      {"-i", FixturePath(Fixture::kOddSizeMkv), "-vcodec", "libx264", "-acodec", "aac", out});
  ASSERT_EQ(reports.failures, 0) << reports.failure;
  const auto streams = Probe(out);
  const StreamInfo* video = Find(streams, AVMEDIA_TYPE_VIDEO);
  ASSERT_TRUE(video);
  EXPECT_EQ(video->width, 320);
  EXPECT_EQ(video->height, 240);
}

// A rate of zero must not reach the encoder as a target to meet. The run has to succeed and the
// first picture still has to show its red quadrant.
TEST_F(EngineTest, NoBitRateLeavesTheEncoderItsDefaultQuality) {
  // Sources that declare no bit rate give "-b 0k".
  for (const char* codec : {"libx264", "mpeg4"}) {
    const std::string out = Out(std::string("zero-") + codec + ".mkv");
    const Reports reports = Convert(
        {"-i", FixturePath(Fixture::kVp8VorbisMkv), "-b", "0k", "-vcodec", codec, "-an", out});
    ASSERT_EQ(reports.failures, 0) << reports.failure;
    const auto frames = test_media::DecodeVideo(out, 1);
    ASSERT_EQ(frames.size(), 1u) << codec;
    EXPECT_TRUE(Near(test_media::SamplePixel(frames[0].get(), 40, 30), 255, 0, 0)) << codec;
  }
}

// On the scale of -vol, 256 leaves the sound as it is, so 512 doubles each sample.
TEST_F(EngineTest, VolumeChannelsAndRate) {
  const std::string src = FixturePath(Fixture::kWavAudio);
  int src_rate = 0, src_channels = 0;
  const auto source = test_media::DecodeAudioS16(src, &src_rate, &src_channels);
  // The largest distance from zero. Widening to int first matters for -32768, whose absolute value
  // does not fit into 16 bits.
  auto peak = [](const std::vector<int16_t>& s) {
    int p = 0;
    for (int16_t v : s) p = std::max(p, std::abs(static_cast<int>(v)));
    return p;
  };

  const std::string louder = Out("louder.wav");
  ASSERT_EQ(Convert({"-i", src, "-vol", "512", louder}).failures, 0);
  int rate = 0, channels = 0;
  const auto doubled = test_media::DecodeAudioS16(louder, &rate, &channels);
  // A change of volume must not add or lose samples.
  EXPECT_EQ(doubled.size(), source.size());
  EXPECT_NEAR(peak(doubled), 2 * peak(source), 4);

  const std::string mono = Out("mono.wav");
  ASSERT_EQ(Convert({"-i", src, "-ac", "1", "-ar", "22050", mono}).failures, 0);
  const auto resampled = test_media::DecodeAudioS16(mono, &rate, &channels);
  EXPECT_EQ(rate, 22050);
  EXPECT_EQ(channels, 1);
  // With one channel the number of samples is the number of sample times, so dividing by the rate
  // gives seconds.
  EXPECT_NEAR(static_cast<double>(resampled.size()) / 22050, 2.0, 0.02);
  // Mixing down to one channel and resampling may move the peak by 5 percent at most; adding the
  // channels without scaling them would show here.
  EXPECT_NEAR(peak(resampled), peak(source), peak(source) / 20);
}

TEST_F(EngineTest, FrameRateConversionDropsAndDuplicates) {
  struct RateCase {
    Fixture source;
    int expected_drops;
    int expected_dups;
    int expected_frames;
  };
  // 2 seconds at 50 fps: after the first pictures every second one is dropped
  // (the output runs one picture behind the input). At 12.5 fps: from the
  // third picture on every picture written twice, and the last one held to
  // the end of the source (2 s, 50 pictures).
  const RateCase cases[] = {{Fixture::k50FpsMp4, 49, 0, 51}, {Fixture::k12_5FpsMp4, 0, 25, 50}};
  // Both cases write to the same name, hence -y in the arguments.
  for (const RateCase& c : cases) {
    const std::string out = Out("rate.mp4");
    EngineRun run;
    ASSERT_EQ(ConvertIn(run, {"-y", "-i", FixturePath(c.source), "-r", "25", "-vcodec", "mpeg4",
                              "-an", out})
                  .failures,
              0);
    // The counters live in the run's settings, the reason for ConvertIn here. They agree with the
    // picture counts: 100 pictures less 49 dropped gives 51, and 25 pictures plus 25 duplicates
    // gives 50.
    EXPECT_EQ(run.settings.nb_frames_drop, c.expected_drops);
    EXPECT_EQ(run.settings.nb_frames_dup, c.expected_dups);
    const auto streams = Probe(out);
    const StreamInfo* video = Find(streams, AVMEDIA_TYPE_VIDEO);
    ASSERT_TRUE(video);
    EXPECT_EQ(video->frames_or_packets, c.expected_frames);
  }
}

// Cuts the 2 s source in two ways: -t after the input limits the output to the first second, and
// -ss before the input starts reading at the second one. Both files should last one second.
TEST_F(EngineTest, DurationAndStartTime) {
  const std::string src = FixturePath(Fixture::kH264AacMp4);
  const std::string first = Out("first.mp4");
  ASSERT_EQ(Convert({"-i", src, "-t", "1", "-vcodec", "mpeg4", first}).failures, 0);
  const std::string last = Out("last.mp4");
  ASSERT_EQ(Convert({"-ss", "1", "-i", src, "-vcodec", "mpeg4", last}).failures, 0);
  for (const std::string& out : {first, last}) {
    const auto streams = Probe(out);
    const StreamInfo* video = Find(streams, AVMEDIA_TYPE_VIDEO);
    const StreamInfo* audio = Find(streams, AVMEDIA_TYPE_AUDIO);
    ASSERT_TRUE(video && audio) << out;
    EXPECT_NEAR(video->duration_seconds, 1.0, 0.001) << out;
    // AAC priming (1024 samples) and at most one packet more.
    EXPECT_NEAR(audio->duration_seconds, 1.0 + 1024 / 44100.0, 1024 / 44100.0) << out;
  }
}

// Copied packets are not decoded, so codec and packet count have to be equal exactly, for video
// and for audio.
TEST_F(EngineTest, StreamCopyKeepsEveryPacket) {
  const std::string src = FixturePath(Fixture::kH264AacMp4);
  const std::string out = Out("copy.mkv");
  ASSERT_EQ(Convert({"-i", src, "-vcodec", "copy", "-acodec", "copy", out}).failures, 0);
  const auto in_streams = Probe(src);
  const auto out_streams = Probe(out);
  for (AVMediaType type : {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO}) {
    const StreamInfo* a = Find(in_streams, type);
    const StreamInfo* b = Find(out_streams, type);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->codec, b->codec);
    EXPECT_EQ(a->frames_or_packets, b->frames_or_packets);
    // MP4 and Matroska keep time in different units, so the durations may differ slightly. The
    // tolerance is less than one picture at 25 per second (0.04 s).
    EXPECT_NEAR(a->duration_seconds, b->duration_seconds, 0.03);
  }
}

TEST_F(EngineTest, EveryInputKindConverts) {
  for (Fixture f : {Fixture::kMpeg4Mp3Avi, Fixture::kVp9OpusWebm, Fixture::kVp8VorbisMkv,
                    Fixture::kMpeg2Mp2Ts, Fixture::kMp3Audio, Fixture::kVideoOnlyMp4}) {
    // Named after the fixture, so each input kind has an output of its own and no -y is needed.
    const std::string out = Out(std::string(test_media::FixtureName(f)) + ".mkv");
    const Reports reports =
        Convert({"-i", FixturePath(f), "-vcodec", "mpeg4", "-acodec", "aac", out});
    ASSERT_EQ(reports.failures, 0) << test_media::FixtureName(f) << ": " << reports.failure;
    const auto in_streams = Probe(FixturePath(f));
    const auto out_streams = Probe(out);
    for (AVMediaType type : {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO}) {
      const StreamInfo* a = Find(in_streams, type);
      const StreamInfo* b = Find(out_streams, type);
      // Null on both sides or on neither: a source without video must give an output without
      // video, and likewise for audio.
      EXPECT_EQ(a == nullptr, b == nullptr) << test_media::FixtureName(f);
      if (a && b) {
        EXPECT_NEAR(a->duration_seconds, b->duration_seconds, 0.1) << test_media::FixtureName(f);
      }
    }
  }
  // A transport stream cut short converts what it holds.
  const std::string out = Out("truncated.mkv");
  EXPECT_EQ(Convert({"-i", FixturePath(Fixture::kTruncatedTs), "-vcodec", "mpeg4", out}).failures,
            0);
}

// Runs twice in one process. A size of 80x60 or a -an that outlived the first run would show in
// the second output as a wrong width or a missing audio stream.
TEST_F(EngineTest, SecondRunStartsFromTheDefaults) {
  const std::string src = FixturePath(Fixture::kH264AacMp4);
  const std::string small = Out("small.mkv");
  ASSERT_EQ(Convert({"-i", src, "-s", "80x60", "-an", "-vcodec", "mpeg4", small}).failures, 0);
  const std::string plain = Out("plain.mkv");
  ASSERT_EQ(Convert({"-i", src, "-vcodec", "mpeg4", plain}).failures, 0);
  const auto streams = Probe(plain);
  const StreamInfo* video = Find(streams, AVMEDIA_TYPE_VIDEO);
  ASSERT_TRUE(video);
  EXPECT_EQ(video->width, 160);
  EXPECT_TRUE(Find(streams, AVMEDIA_TYPE_AUDIO));
  // Shows that -an did work in the first run, without which the audio check above would prove
  // little.
  const auto small_streams = Probe(small);
  EXPECT_FALSE(Find(small_streams, AVMEDIA_TYPE_AUDIO));
}

// One conversion run on a thread of its own, for runs at the same time.
struct ConcurrentRun {
  std::vector<std::string> args;  // without the program name
  std::string output;
  // 0 is the status of a good run, so -1 shows a run that never returned one.
  int status = -1;
  int failures = 0;
  std::string failure = {};
};

TEST_F(EngineTest, TwoRunsAtOnceEachMakeTheirOwnOutput) {
  // Each run waits in its first report until the other one has reported
  // too, so both are in progress together; their settings (a size, no
  // video) and their outputs stay their own.
  const std::string video_source = FixturePath(Fixture::kH264AacMp4);
  const std::string audio_source = FixturePath(Fixture::kMpeg4Mp3Avi);
  ConcurrentRun runs[] = {
      {{"-i", video_source, "-s", "160x120", "-vcodec", "mpeg4", "-acodec", "flac"},
       Out("first.mkv")},
      {{"-i", audio_source, "-vn", "-acodec", "pcm_s16le", "-ar", "22050"}, Out("second.wav")},
  };
  // Guards `reported` and `met`, the state the two threads share. Each thread writes to its own
  // ConcurrentRun without a lock.
  std::mutex mutex;
  std::condition_variable changed;
  int reported = 0;  // runs that have reported at least once; under `mutex`
  bool met = false;  // both were in progress together; under `mutex`
  auto convert = [&](ConcurrentRun& r) {
    std::vector<const char*> argv{"ffmain"};
    for (const std::string& a : r.args) argv.push_back(a.c_str());
    argv.push_back(r.output.c_str());
    argv.push_back(nullptr);
    // One flag for each call of the lambda, so each run takes part in the meeting once.
    bool first = true;
    r.status = FFMpeg_StartConvert(
        static_cast<int>(argv.size()) - 1, argv.data(),
        [&](const char*, int64_t, double, double, int failed, const char* message) {
          // Counted before the meeting, and a failing report takes part in it too, so a run that
          // fails early does not keep the other one waiting.
          if (failed) {
            ++r.failures;
            r.failure = message;
          }
          // std::exchange returns the old value: true on the first report, which goes on to the
          // meeting, and false on later ones, which return at once.
          if (!std::exchange(first, false)) return;
          std::unique_lock lock(mutex);
          ++reported;
          // Wakes the run that came first. The one that comes second finds `reported` at 2 already
          // and does not wait; wait_for gives up the mutex while it waits, which is what lets the
          // second one in.
          changed.notify_all();
          // Not a measure of speed: only keeps a faulty engine that runs one
          // conversion after the other from waiting here for ever.
          if (changed.wait_for(lock, std::chrono::minutes(2), [&] { return reported == 2; }))
            met = true;
        });
  };
  // std::thread copies its arguments, and std::ref makes it pass on the real element, whose fields
  // are read below.
  std::thread other(convert, std::ref(runs[1]));
  convert(runs[0]);
  // After the join both runs are over, so their results and `met` can be read without the mutex.
  other.join();

  EXPECT_TRUE(met);
  for (const ConcurrentRun& r : runs) {
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.failures, 0) << r.output << ": " << r.failure;
  }
  const auto video_in = Probe(video_source);
  const auto first = Probe(runs[0].output);
  ASSERT_EQ(first.size(), 2u);
  const StreamInfo* video = Find(first, AVMEDIA_TYPE_VIDEO);
  const StreamInfo* sound = Find(first, AVMEDIA_TYPE_AUDIO);
  ASSERT_TRUE(video && sound);
  EXPECT_EQ(video->codec, "mpeg4");
  EXPECT_EQ(video->width, 160);
  EXPECT_EQ(video->height, 120);
  EXPECT_NEAR(video->duration_seconds, Find(video_in, AVMEDIA_TYPE_VIDEO)->duration_seconds, 0.1);
  EXPECT_EQ(sound->codec, "flac");
  EXPECT_NEAR(sound->duration_seconds, Find(video_in, AVMEDIA_TYPE_AUDIO)->duration_seconds, 0.1);

  const auto audio_in = Probe(audio_source);
  const auto second = Probe(runs[1].output);
  // -vn leaves just the sound, although the source has video too.
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].codec, "pcm_s16le");
  EXPECT_EQ(second[0].sample_rate, 22050);
  EXPECT_NEAR(second[0].duration_seconds, Find(audio_in, AVMEDIA_TYPE_AUDIO)->duration_seconds,
              0.1);
}

// Makes libavutil's allocations above `limit` bytes fail while it lives.
class AllocationLimit {
 public:
  // The limit holds for the whole process, not for one thread or context, so an object of this
  // class should cover no more than the call under test.
  explicit AllocationLimit(std::size_t limit) { av_max_alloc(limit); }
  ~AllocationLimit() { av_max_alloc(INT_MAX); }  // the library's default
  // A copy would lift the limit when it is destroyed, while the first object still stands for it.
  AllocationLimit(const AllocationLimit&) = delete;
  AllocationLimit& operator=(const AllocationLimit&) = delete;
};

TEST(PreparePictureTest, APictureThatCannotBeMadeEndsTheRun) {
  // 32x24 pictures scaled to 64x48: the stream's own picture is made on
  // the first call. Its frame (a few hundred bytes) or its buffer (a few
  // kilobytes) cannot be allocated; the run ends with its text and the
  // stream is left without a half-made picture, so that a later call,
  // with memory to spare, makes a whole one.
  for (const std::size_t limit : {std::size_t{64}, std::size_t{2048}}) {
    SCOPED_TRACE(limit);
    EngineRun run;
    OutputStream ost;
    // The context is never opened as an encoder. It only carries the size and pixel format that
    // PreparePicture has to scale to.
    ost.enc.reset(avcodec_alloc_context3(nullptr));
    ASSERT_TRUE(ost.enc);
    ost.enc->width = 64;
    ost.enc->height = 48;
    ost.enc->pix_fmt = AV_PIX_FMT_YUV420P;
    FramePtr in(av_frame_alloc());
    ASSERT_TRUE(in);
    in->format = AV_PIX_FMT_YUV420P;
    in->width = 32;
    in->height = 24;
    // The source picture gets its memory before the limit is set, so only the allocations inside
    // PreparePicture can fail.
    ASSERT_GE(av_frame_get_buffer(in.get(), 0), 0);

    std::string failure;
    try {
      // Leaving the try block by the exception destroys this object, so the limit is lifted before
      // the handler runs and before the second call. At 2048 bytes the frame itself fits, but a
      // 64x48 picture in 4:2:0 needs at least 64 x 48 x 1.5 = 4608 bytes.
      const AllocationLimit no_room(limit);
      PreparePicture(run, ost, in.get());
    } catch (const RunFailed& e) {
      failure = e.message;
    }
    EXPECT_EQ(failure, "Cannot allocate temp picture, check pix fmt");
    // A frame kept without its buffer would be taken for a finished picture by the next call.
    EXPECT_FALSE(ost.pict_tmp);

    // The same stream again, now without a limit: the earlier failure must not have left anything
    // in the way.
    const AVFrame* out = PreparePicture(run, ost, in.get());
    ASSERT_TRUE(out);
    EXPECT_EQ(out->width, 64);
    EXPECT_EQ(out->height, 48);
  }
}

// Matroska can hold PCM sound and takes video, so a -vn or a codec name carried over would not
// fail the run but show in the streams of the second file.
TEST_F(EngineTest, SettingsOfOneOutputDoNotReachTheNext) {
  // -vn and the codec names apply to the first output only; both outputs
  // take the one input's streams.
  const std::string sound = Out("sound.wav");
  const std::string film = Out("film.mkv");
  ASSERT_EQ(Convert({"-i", FixturePath(Fixture::kH264AacMp4), "-vn", "-acodec", "pcm_s16le", sound,
                     "-vcodec", "mpeg4", film})
                .failures,
            0);
  const auto sound_streams = Probe(sound);
  const auto film_streams = Probe(film);
  EXPECT_FALSE(Find(sound_streams, AVMEDIA_TYPE_VIDEO));
  EXPECT_TRUE(Find(sound_streams, AVMEDIA_TYPE_AUDIO));
  const StreamInfo* video = Find(film_streams, AVMEDIA_TYPE_VIDEO);
  const StreamInfo* audio = Find(film_streams, AVMEDIA_TYPE_AUDIO);
  ASSERT_TRUE(video && audio);
  EXPECT_EQ(video->codec, "mpeg4");
  EXPECT_EQ(audio->codec, "vorbis");  // Matroska's own default, not the first output's codec
}

TEST_F(EngineTest, NumbersReadTheSameUnderADecimalCommaLocale) {
  // Has to live through the conversion. With a decimal comma, strtod would stop at the point and
  // read 12.500 as 12 and 96.000000k as 96 with an unread rest.
  DecimalCommaLocale locale;
  if (!locale.active()) GTEST_SKIP() << "de_DE.UTF-8 locale missing (scripts/setup makes it)";
  const std::string out = Out("rate.mkv");
  const Reports reports = Convert({"-i", FixturePath(Fixture::kH264AacMp4), "-r", "12.500", "-ab",
                                   "96.000000k", "-vcodec", "mpeg4", "-acodec", "aac", out});
  ASSERT_EQ(reports.failures, 0) << reports.failure;
  const auto streams = Probe(out);
  const StreamInfo* video = Find(streams, AVMEDIA_TYPE_VIDEO);
  ASSERT_TRUE(video);
  EXPECT_EQ(video->frames_or_packets, 26);  // 12.5 fps from 25: one picture behind, as ever
}

// The output gets its default video and audio streams and a third one from -newaudio, so three
// maps are needed, as their number has to match the number of output streams. The input's audio is
// used twice.
TEST_F(EngineTest, MapsMetadataStreamsAndFilters) {
  const std::string src = FixturePath(Fixture::kH264AacMp4);
  // Maps in output order, metadata and a recording date, and one more stream
  // added to the output after its name.
  const std::string out = Out("mapped.mkv");
  ASSERT_EQ(Convert({"-i", src, "-map", "0:0", "-map", "0:1", "-map", "0:1", "-vcodec", "mpeg4",
                     "-metadata", "title=My clip", "-timestamp", "2020-01-02 03:04:05", out,
                     "-acodec", "libmp3lame", "-newaudio"})
                .failures,
            0);
  const auto streams = Probe(out);
  ASSERT_EQ(streams.size(), 3u);
  // -acodec libmp3lame stands after the output's name and so applies to the stream that -newaudio
  // adds, not to this one.
  EXPECT_EQ(streams[1].codec, "vorbis");  // Matroska's own default
  EXPECT_EQ(streams[2].codec, "mp3");
  AVFormatContext* ic = nullptr;
  ASSERT_EQ(avformat_open_input(&ic, out.c_str(), nullptr, nullptr), 0);
  InputContextPtr owner(ic);
  const AVDictionaryEntry* title = av_dict_get(ic->metadata, "title", nullptr, 0);
  const AVDictionaryEntry* when = av_dict_get(ic->metadata, "creation_time", nullptr, 0);
  ASSERT_TRUE(title && when);
  EXPECT_STREQ(title->value, "My clip");
  // The time given is written as UTC, hour unchanged.
  EXPECT_STREQ(when->value, "2020-01-02T03:04:05.000000Z");

  // A bitstream filter on copied H.264 for a transport stream.
  const std::string ts = Out("copy.ts");
  // MP4 stores H.264 units with their length in front, while a transport stream needs start codes.
  // The filter rewrites the packets without decoding them, and all 50 have to come through.
  ASSERT_EQ(
      Convert({"-i", src, "-vcodec", "copy", "-vbsf", "h264_mp4toannexb", "-an", ts}).failures, 0);
  const auto ts_streams = Probe(ts);
  const StreamInfo* video = Find(ts_streams, AVMEDIA_TYPE_VIDEO);
  ASSERT_TRUE(video);
  EXPECT_EQ(video->frames_or_packets, 50);
}

TEST_F(EngineTest, TargetsSetTheirFormat) {
  struct TargetCase {
    const char* target;
    int width, height;
    AVRational rate;
  };
  // Plain dvd names no norm, so the engine has to find it from the input, whose 25 pictures a
  // second mean PAL and 576 lines. This is why -target comes after -i here; without an input, a
  // target with no prefix is refused.
  const TargetCase cases[] = {{"dvd", 720, 576, {25, 1}},
                              {"ntsc-dvd", 720, 480, {30000, 1001}},
                              {"film-dvd", 720, 480, {24000, 1001}}};
  for (const TargetCase& c : cases) {
    const std::string out = Out(std::string(c.target) + ".mpg");
    const Reports reports =
        Convert({"-i", FixturePath(Fixture::kH264AacMp4), "-t", "0.5", "-target", c.target, out});
    ASSERT_EQ(reports.failures, 0) << c.target << ": " << reports.failure;
    const auto streams = Probe(out);
    const StreamInfo* video = Find(streams, AVMEDIA_TYPE_VIDEO);
    const StreamInfo* audio = Find(streams, AVMEDIA_TYPE_AUDIO);
    ASSERT_TRUE(video && audio) << c.target;
    EXPECT_EQ(video->codec, "mpeg2video");
    EXPECT_EQ(video->width, c.width) << c.target;
    EXPECT_EQ(video->height, c.height) << c.target;
    // Rates are compared as fractions, because 30000/1001 is not the same as a rounded 29.97.
    EXPECT_EQ(av_cmp_q(video->avg_frame_rate, c.rate), 0) << c.target;
    EXPECT_EQ(audio->codec, "ac3");
    EXPECT_EQ(audio->sample_rate, 48000);
  }
}

TEST_F(EngineTest, PresetFilesFromHome) {
  const char* old_home = std::getenv("HOME");
  // A copy, as the pointer from getenv may no longer be good after setenv has changed the
  // variable.
  const std::string saved = old_home ? old_home : "";
  std::filesystem::create_directories(dir_.path() / ".ffmpeg");
  // The comment and the empty line have to be skipped. No -vcodec is given on the command line, so
  // the codec checked below comes from this file.
  dir_.Write(".ffmpeg/small.ffpreset", "# a comment\n\ng=5\nvcodec=mpeg4\n");
  dir_.Write(".ffmpeg/broken.ffpreset", "g 5\n");
  setenv("HOME", dir_.path().c_str(), 1);
  const Reports good =
      Convert({"-i", FixturePath(Fixture::kH264AacMp4), "-vpre", "small", "-an", Out("p.mkv")});
  const Reports bad =
      Convert({"-i", FixturePath(Fixture::kH264AacMp4), "-vpre", "broken", Out("q.mkv")});
  // Put back before the first check, since an ASSERT that fails leaves the test at once and would
  // keep the changed HOME for later tests.
  if (old_home) setenv("HOME", saved.c_str(), 1);
  EXPECT_EQ(good.failures, 0) << good.failure;
  const auto streams = Probe(Out("p.mkv"));
  const StreamInfo* video = Find(streams, AVMEDIA_TYPE_VIDEO);
  ASSERT_TRUE(video);
  EXPECT_EQ(video->codec, "mpeg4");
  EXPECT_EQ(bad.failure,
            (dir_.path() / ".ffmpeg/broken.ffpreset").string() + ": Invalid syntax: 'g 5'\n");
}

TEST_F(EngineTest, TwoPassEncodingUsesItsLog) {
  const std::string src = FixturePath(Fixture::kH264AacMp4);
  const std::string log = Out("two");
  // Has to come before the loop: there is no log yet, so a second pass must fail and name the file
  // it looked for. The engine adds -0.log to the name given with -passlogfile.
  const Reports missing = Convert(
      {"-i", src, "-an", "-vcodec", "mpeg4", "-pass", "2", "-passlogfile", log, Out("none.mkv")});
  EXPECT_EQ(missing.failure, "Cannot read log file '" + log +
                                 "-0.log' for pass-2 encoding: No such file or directory\n");
  // The order counts, as pass 2 reads the log that pass 1 wrote. Both write the same output, hence
  // -y.
  for (const char* pass : {"1", "2"}) {
    const Reports reports = Convert({"-y", "-i", src, "-an", "-vcodec", "mpeg4", "-b", "300k",
                                     "-pass", pass, "-passlogfile", log, Out("pass.mkv")});
    ASSERT_EQ(reports.failures, 0) << "pass " << pass << ": " << reports.failure;
    if (std::string(pass) == "1") {
      // One line of statistics per picture.
      std::ifstream in(log + "-0.log");
      int lines = 0;
      for (std::string line; std::getline(in, line);) ++lines;
      EXPECT_EQ(lines, 50);
    }
  }
  const auto streams = Probe(Out("pass.mkv"));
  const StreamInfo* video = Find(streams, AVMEDIA_TYPE_VIDEO);
  ASSERT_TRUE(video);
  EXPECT_EQ(video->frames_or_packets, 50);
}

TEST_F(EngineTest, DeinterlacingAndVideoStatistics) {
  const std::string stats = Out("stats.log");
  const std::string out = Out("stats.mkv");
  ASSERT_EQ(Convert({"-i", FixturePath(Fixture::kH264AacMp4), "-an", "-deinterlace", "-psnr",
                     "-qphist", "-vcodec", "mpeg4", "-vstats_file", stats, out})
                .failures,
            0);
  const auto streams = Probe(out);
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_EQ(streams[0].frames_or_packets, 50);
  std::ifstream in(stats);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // Asserted, because the checks after it read lines[0].
  ASSERT_EQ(lines.size(), 50u);
  // rfind with position 0 can match only at the start, so this asks whether the line begins with
  // the text.
  EXPECT_EQ(lines[0].rfind("frame=     1 q=", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find("PSNR="), std::string::npos);
  // The first picture has none before it to be predicted from, so it has to be an intra picture.
  EXPECT_NE(lines[0].find("type= I"), std::string::npos);
}

TEST_F(EngineTest, SubtitlesAreConvertedAndCopied) {
  // Both lines lie within the 2 s of the clip, so neither is lost at its end.
  const std::string srt = dir_.Write("lines.srt",
                                     "1\n00:00:00,500 --> 00:00:01,200\nHello there\n\n"
                                     "2\n00:00:01,300 --> 00:00:01,900\nSecond line\n\n");
  const std::string src = FixturePath(Fixture::kH264AacMp4);
  const struct {
    const char* output;
    std::vector<std::string> codec;  // options naming the subtitle codec
    const char* expected;
  } cases[] = {
      {"subs.mp4", {"-scodec", "mov_text"}, "mov_text"},
      {"subs.mkv", {}, "ass"},  // the format's own subtitle codec
  };
  for (const auto& c : cases) {
    // Picture and sound come from the first input and the subtitles from the second. The maps name
    // the streams in the order of the output: video, audio, subtitle.
    std::vector<std::string> args{"-i",   src,   "-i",   srt,   "-map",    "0:0",
                                  "-map", "0:1", "-map", "1:0", "-vcodec", "mpeg4"};
    args.insert(args.end(), c.codec.begin(), c.codec.end());
    args.push_back(Out(c.output));
    const Reports reports = Convert(args);
    ASSERT_EQ(reports.failures, 0) << c.output << ": " << reports.failure;
    const auto streams = Probe(Out(c.output));
    const StreamInfo* subtitle = Find(streams, AVMEDIA_TYPE_SUBTITLE);
    ASSERT_TRUE(subtitle) << c.output;
    EXPECT_EQ(subtitle->codec, c.expected);
  }
  // Stream copy keeps both lines.
  ASSERT_EQ(Convert({"-i", Out("subs.mkv"), "-vcodec", "mpeg4", "-scodec", "copy", Out("copy.mkv")})
                .failures,
            0);
  const auto streams = Probe(Out("copy.mkv"));
  const StreamInfo* subtitle = Find(streams, AVMEDIA_TYPE_SUBTITLE);
  ASSERT_TRUE(subtitle);
  // One packet for each of the two lines in the SRT text. The input is the subs.mkv that the loop
  // above made.
  EXPECT_EQ(subtitle->frames_or_packets, 2);
}

TEST_F(EngineTest, CancelFromAProgressReportEndsTheRun) {
  test_media::ClipSpec clip;
  clip.format = "avi";
  clip.video_codec = "mpeg4";
  clip.audio_codec = "";
  clip.width = 320;
  clip.height = 240;
  // A long clip, read at its own speed because of -re, so the first report comes while most of the
  // work is still ahead.
  clip.seconds = 30;
  const std::string src = Out("long.avi");
  test_media::MakeClip(src, clip);

  const std::string out = Out("cancelled.mkv");
  std::vector<const char*> argv{"ffmain", "-i",  src.c_str(), "-vcodec",
                                "mpeg4",  "-re", out.c_str(), nullptr};
  int reports = 0;
  int failures = 0;
  EngineRun run;
  // Throwing EndConversion is how a callback cancels a run. Reports are counted before the throw,
  // so a further one after the cancel would make the count 2.
  run.callback = [&](const char*, int64_t, double, double, int failed, const char*) {
    if (failed) ++failures;
    if (++reports == 1) throw EndConversion{};
  };
  RunConversion(run, static_cast<int>(argv.size()) - 1, argv.data());
  EXPECT_EQ(reports, 1);
  // A cancel is the user's wish and must not be reported as a failure.
  EXPECT_EQ(failures, 0);
  // The run stays readable after the cancel: its output files have been let go, and exit status
  // 255 tells it from the 0 of a finished run.
  EXPECT_TRUE(run.output_files.empty());
  EXPECT_EQ(run.exit_status, 255);

  // The engine stays usable.
  EXPECT_EQ(Convert({"-i", FixturePath(Fixture::kWavAudio), Out("after.wav")}).failures, 0);
}

}  // namespace
