// The look at a job before it starts: records made from the shipped
// profiles, for sources with and without sound or a picture, and encoders
// this machine does not have.
#include "jobs/preflight.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "profiles/ini.h"
#include "profiles/resource_path.h"

namespace {

// A record read from the first section of a shipped profile, for a source
// with the given streams (0: not known).
ConversionOption Shipped(const std::string& file, int32_t streams) {
  // The name is appended without a separator, so this relies on ProfileFolder() ending in one.
  const std::string path = ProfileFolder() + file;
  std::vector<std::string> sections;
  // Not an ASSERT, because a fatal assertion returns without a value and this function must return
  // a record.
  EXPECT_GT(GetAllSetions(path.c_str(), sections), 0) << path;
  ConversionOption record{};
  // Set before the profile is read, so the tests rely on ReadProfile leaving this field alone.
  record.nSourceStreams = streams;
  // front() on an empty list is undefined. Without a section the record goes back unread, and the
  // check above has already failed the test.
  if (!sections.empty()) ReadProfile(sections.front().c_str(), &record, path.c_str());
  return record;
}

// N is deduced from the array itself, so a plain pointer does not compile here. Text longer than N
// - 1 characters is cut.
template <std::size_t N>
void Put(char (&field)[N], const char* text) {
  // strncpy below never touches the last byte. Clearing the field first makes sure there is a
  // terminator even when the text fills it.
  std::memset(field, 0, N);
  std::strncpy(field, text, N - 1);
}

// The first argument stands for the picture, the second for the sound.
const int32_t kBoth = SourceStreams(true, true);
const int32_t kPictureOnly = SourceStreams(true, false);
const int32_t kSoundOnly = SourceStreams(false, true);

// A missing stream is a problem only when the output would keep nothing else: mp4 from a silent
// clip passes, mp3 from the same source does not.
TEST(PreflightJob, TellsJobsThatCannotSucceedFromTheSourceAndTheSettings) {
  const auto no_audio = [] {
    // With the sound switched off only the picture could be written, and a song has none. The
    // answer blames the source, not the settings.
    ConversionOption r = Shipped("mp4_h264.ini", kSoundOnly);
    r.bDisableAudio = true;
    return r;
  };
  const auto pictures = [] {  // the options dialog's image sequence
    ConversionOption r = Shipped("mp4_h264.ini", kSoundOnly);
    Put(r.TargetType, "jpg");
    // With the mp4 profile's arguments emptied, the target type alone marks the job as pictures.
    Put(r.Para, "");
    return r;
  };
  const auto nothing = [] {
    // The source has both streams, so the problem can come only from the two flags.
    ConversionOption r = Shipped("mkv_h264.ini", kBoth);
    r.bDisableAudio = r.bDisableVideo = true;
    return r;
  };
  const auto wav_no_flag = [] {  // sound alone by its format, not by the flag
    ConversionOption r = Shipped("wav.ini", kPictureOnly);
    r.bDisableVideo = false;
    return r;
  };
  const struct {
    const char* what;
    ConversionOption record;
    JobProblem expected;
  } cases[] = {
      {"mp3 from a clip", Shipped("mp3.ini", kBoth), JobProblem::kNone},
      {"mp3 from a silent clip", Shipped("mp3.ini", kPictureOnly), JobProblem::kSourceHasNoSound},
      {"m4a from a silent clip", Shipped("m4a_aac.ini", kPictureOnly),
       JobProblem::kSourceHasNoSound},
      {"flac from a song", Shipped("flac.ini", kSoundOnly), JobProblem::kNone},
      {"wav format from a silent clip", wav_no_flag(), JobProblem::kSourceHasNoSound},
      {"mp4 from a silent clip", Shipped("mp4_h264.ini", kPictureOnly), JobProblem::kNone},
      {"mp4 from a song", Shipped("mp4_h264.ini", kSoundOnly), JobProblem::kNone},
      {"mp4 without sound from a song", no_audio(), JobProblem::kSourceHasNoPicture},
      {"pictures from a song", pictures(), JobProblem::kSourceHasNoPicture},
      {"nothing kept", nothing(), JobProblem::kNothingToWrite},
      {"mp3, the source not known", Shipped("mp3.ini", 0), JobProblem::kNone},
      {"a size limit that holds it",
       [] {
         ConversionOption r = Shipped("mp4_h264.ini", kBoth);
         // 25 MB over 60 seconds leaves about 3.3 Mbit/s for picture and sound together.
         r.nSizeLimitMB = 25, r.fSourceDuration = 60;
         r.nSourceWidth = 1920, r.nSourceHeight = 1080;
         return r;
       }(),
       JobProblem::kNone},
      {"a size limit smaller than the sound",
       [] {
         ConversionOption r = Shipped("mp4_h264.ini", kBoth);
         // 1 MB over an hour is about 2.3 kbit/s for the whole file. The source's width and height
         // stay unset, so the refusal does not hang on the picture's size.
         r.nSizeLimitMB = 1, r.fSourceDuration = 3600;
         return r;
       }(),
       JobProblem::kSizeLimitTooSmall},
      {"a size limit too small for the picture",
       [] {
         ConversionOption r = Shipped("mp4_h264.ini", kBoth);
         // 8 MB over 300 seconds is a little over 200 kbit/s, which has to carry a 1920x1080
         // picture besides the sound.
         r.nSizeLimitMB = 8, r.fSourceDuration = 300;
         r.nSourceWidth = 1920, r.nSourceHeight = 1080;
         return r;
       }(),
       JobProblem::kSizeLimitTooSmall},
      {"a size limit on sound alone is left to the encoder",
       [] {
         ConversionOption r = Shipped("mp3.ini", kBoth);
         // The same limit and length that are refused for mp4 above pass here, because no picture
         // is written.
         r.nSizeLimitMB = 1, r.fSourceDuration = 3600;
         return r;
       }(),
       JobProblem::kNone},
      {"mp4 without sound, the source not known",
       [&] {
         ConversionOption r = no_audio();
         // The same settings are refused for a known song. With the streams unknown the lack of a
         // picture cannot be told, so the job is let through.
         r.nSourceStreams = 0;
         return r;
       }(),
       JobProblem::kNone},
  };
  for (const auto& c : cases) {
    const Preflight answer = PreflightJob(c.record);
    EXPECT_EQ(answer.problem, c.expected) << c.what << ": " << answer.reason;
    // Checks both directions: a problem must come with a reason, and a job without a problem must
    // not carry one.
    EXPECT_EQ(answer.reason.empty(), c.expected == JobProblem::kNone) << c.what;
  }
}

// The names are written out by hand, so a new profile is covered only once it is added to the
// list.
TEST(PreflightJob, EveryShippedProfileCanRunHere) {
  // The shipped encoders open with the look's small settings (H.263 takes
  // only certain sizes, the DVD's MPEG-2 only certain rates).
  const char* files[] = {"3gp.ini",      "avi_xvid.ini",  "dvd_ntsc.ini",   "dvd_pal.ini",
                         "flac.ini",     "flv.ini",       "m4a_aac.ini",    "mkv_av1.ini",
                         "mkv_h264.ini", "mkv_h265.ini",  "mp3.ini",        "mp4_h264.ini",
                         "mp4_h265.ini", "mp4_mpeg4.ini", "ogg_vorbis.ini", "ogv_theora.ini",
                         "phone.ini",    "tablet.ini",    "wav.ini",        "webm_av1.ini",
                         "webm_vp9.ini"};
  for (const char* file : files) {
    // With both streams in the source, no encoder of a profile is passed over for want of
    // something to encode.
    const Preflight answer = PreflightJob(Shipped(file, kBoth));
    EXPECT_EQ(answer.problem, JobProblem::kNone) << file << ": " << answer.reason;
  }
}

// The h264_qsv and hevc_vaapi rows presume a machine without that hardware encoding.
TEST(PreflightJob, AnEncoderThisMachineCannotOpenIsNamed) {
  const struct {
    const char* profile;
    // True puts the name in the video codec field, false in the audio one.
    bool video;
    const char* encoder;
    int32_t streams;
    JobProblem expected;
  } cases[] = {
      {"mp4_h264.ini", true, "h264_qsv", kBoth, JobProblem::kEncoderUnavailable},
      {"mkv_h265.ini", true, "hevc_vaapi", kBoth, JobProblem::kEncoderUnavailable},
      {"mp4_h264.ini", true, "no_such_encoder", kPictureOnly, JobProblem::kEncoderUnavailable},
      {"mp4_h264.ini", false, "no_such_encoder", kBoth, JobProblem::kEncoderUnavailable},
      // Not used: the source has no picture, or the output no sound.
      {"mp4_h264.ini", true, "hevc_vaapi", kSoundOnly, JobProblem::kNone},
      {"mp3.ini", true, "no_such_encoder", kBoth, JobProblem::kNone},
      // Names that name no encoder.
      {"mp4_h264.ini", true, "copy", kBoth, JobProblem::kNone},
      {"mp4_h264.ini", false, "auto", kBoth, JobProblem::kNone},
      {"mp4_h264.ini", false, "", kBoth, JobProblem::kNone},
  };
  for (const auto& c : cases) {
    ConversionOption record = Shipped(c.profile, c.streams);
    // Both fields must be arrays of the same length. Only then does the conditional yield the
    // array itself, whose size Put needs.
    Put(c.video ? record.cVideoCodec : record.cAudioCodec, c.encoder);
    const Preflight answer = PreflightJob(record);
    EXPECT_EQ(answer.problem, c.expected) << c.profile << " with " << c.encoder;
    if (c.expected == JobProblem::kEncoderUnavailable) {
      EXPECT_NE(answer.reason.find(std::string("'") + c.encoder + "'"), std::string::npos)
          << answer.reason;
    }
  }
}

TEST(EncoderOpens, AnswersTheSameFromSeveralThreadsAtOnce) {
  // Matched by position with the answers in the next array.
  const char* names[] = {"libmp3lame", "aac", "h264_qsv", "no_such_encoder", "libx264"};
  const bool expected[] = {true, true, false, false, true};
  // Sized before the threads start, so the elements never move. Each thread fills a list of its
  // own and needs no lock.
  std::vector<std::vector<bool>> answers(4);
  std::vector<std::thread> threads;
  for (auto& mine : answers) {
    // mine is a reference, so the capture refers to the element of answers and stays valid after
    // the loop step ends.
    threads.emplace_back([&names, &mine] {
      for (const char* name : names) mine.push_back(EncoderOpens(name));
    });
  }
  // The answers may be read only after the joins, and a thread still joinable when destroyed would
  // end the program.
  for (auto& t : threads) t.join();
  for (const auto& mine : answers)
    EXPECT_EQ(mine, std::vector<bool>(std::begin(expected), std::end(expected)));
}

}  // namespace
