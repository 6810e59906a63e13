// The media probe on real clips: what it fills, what it clears, what it
// leaves alone, and that it runs on several threads at once.
#include "transcoder/probe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "support/temp_dir.h"
#include "support/test_media.h"
#include "transcoder/av_ptr.h"

namespace {

using test_media::ClipSpec;
using test_media::Fixture;
using test_media::FixturePath;

// A record for `path` with every other field holding leftovers of an earlier
// probe, so that the tests see what the probe clears.
ConvertAVInfo Stale(const std::string& path) {
  ConvertAVInfo info;
  // Fills numbers and text alike with a nonzero pattern, so a field the probe forgets to write
  // cannot pass for a cleared one.
  std::memset(&info, 0x5a, sizeof info);
  std::snprintf(info.file_path, sizeof info.file_path, "%s", path.c_str());
  std::snprintf(info.video_codec, sizeof info.video_codec, "stale");
  std::snprintf(info.audio_codec, sizeof info.audio_codec, "stale");
  // The tests expect these two to come back as 7: the probe must not touch them, neither on
  // success nor on failure.
  info.reserved1 = 7;
  info.reserved2 = 7;
  return info;
}

// Every field the probe writes, for comparing whole results.
auto Fields(const ConvertAVInfo& i) {
  // The codec names go in as strings, so they compare by content up to the first NUL; bytes after
  // it are left to AllZero. file_path, reserved1 and reserved2 are left out because the probe
  // keeps them as the caller set them.
  return std::make_tuple(std::string(i.video_codec), std::string(i.audio_codec), i.frame_rate,
                         i.display_ratio, i.video_bit_rate, i.width, i.height, i.audio_bit_rate,
                         i.sample_rate, i.channels, i.file_size, i.duration, i.reserved3,
                         i.picture_kind);
}

// The codec names must be cleared over their whole length, not just their first byte.
bool AllZero(const char (&field)[100]) {
  for (char c : field) {
    if (c != '\0') return false;
  }
  return true;
}

// Declared by the file; the exact value is the encoder's choice.
constexpr double kDeclared = -1;

// Only kDeclared relaxes the check to "above zero". An expected 0 is still compared exactly, so a
// case can also demand that no bit rate is reported.
void ExpectBitRate(double actual, double expected) {
  if (expected == kDeclared) {
    EXPECT_GT(actual, 0);
  } else {
    EXPECT_EQ(actual, expected);
  }
}

// What the record must hold for one fixture. An empty codec name means the file has no such
// stream, and the numbers that belong to that stream are then 0.
struct FixtureCase {
  Fixture fixture;
  const char* video_codec;
  double frame_rate;
  int width, height;
  double video_bit_rate;
  const char* audio_codec;
  int channels;
  double sample_rate;
  double audio_bit_rate;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the fixture's name in
// failure messages instead of the struct's raw bytes.
void PrintTo(const FixtureCase& c, std::ostream* os) {
  *os << test_media::FixtureName(c.fixture);
}

class ProbeFixtureTest : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(ProbeFixtureTest, FillsTheRecord) {
  const FixtureCase& c = GetParam();
  const std::string path = FixturePath(c.fixture);
  // The path is the probe's only input; the rest of the record starts as leftovers that it has to
  // overwrite or clear.
  ConvertAVInfo info = Stale(path);
  ASSERT_EQ(FFMpeg_AVInfo(&info), 0);

  EXPECT_STREQ(info.video_codec, c.video_codec);
  EXPECT_EQ(info.frame_rate, c.frame_rate);
  EXPECT_EQ(info.width, c.width);
  EXPECT_EQ(info.height, c.height);
  // The ratio is plain width over height, 160 / 120 = 1.33 for instance. Files without video have
  // height 0 and must give 0 rather than a division by zero.
  EXPECT_EQ(info.display_ratio, c.height ? static_cast<double>(c.width) / c.height : 0.0);
  ExpectBitRate(info.video_bit_rate, c.video_bit_rate);
  EXPECT_STREQ(info.audio_codec, c.audio_codec);
  EXPECT_EQ(info.channels, c.channels);
  EXPECT_EQ(info.sample_rate, c.sample_rate);
  ExpectBitRate(info.audio_bit_rate, c.audio_bit_rate);
  EXPECT_EQ(info.duration, 2);
  EXPECT_EQ(info.file_size, static_cast<int64_t>(std::filesystem::file_size(path)));

  // Of the three reserved fields only this one is the probe's to write, so its leftover pattern
  // must be gone while the other two keep their 7.
  EXPECT_EQ(info.reserved3, 0);
  EXPECT_EQ(info.reserved1, 7);
  EXPECT_EQ(info.reserved2, 7);
  EXPECT_EQ(std::string(info.file_path), path);
  // EXPECT_STREQ above stops at the first NUL, so it would accept a name with only its first byte
  // cleared and "tale" still behind it. AllZero looks at the whole field.
  if (*c.video_codec == '\0') {
    EXPECT_TRUE(AllZero(info.video_codec));
  }
  if (*c.audio_codec == '\0') {
    EXPECT_TRUE(AllZero(info.audio_codec));
  }
}

// The names are the decoders' own: MP3 is decoded by "mp3float".
INSTANTIATE_TEST_SUITE_P(
    Fixtures, ProbeFixtureTest,
    ::testing::Values(
        FixtureCase{Fixture::kH264AacMp4, "h264", 25, 160, 120, kDeclared, "aac", 2, 44100,
                    kDeclared},
        FixtureCase{Fixture::kMp3Audio, "", 0, 0, 0, 0, "mp3float", 2, 44100, 128000},
        FixtureCase{Fixture::kWavAudio, "", 0, 0, 0, 0, "pcm_s16le", 2, 44100, 1411200},
        FixtureCase{Fixture::kVideoOnlyMp4, "h264", 25, 160, 120, kDeclared, "", 0, 0, 0},
        FixtureCase{Fixture::kOddSizeMkv, "ffv1", 25, 321, 241, 0, "flac", 2, 44100, 0},
        FixtureCase{Fixture::kVp9OpusWebm, "vp9", 25, 160, 120, 0, "opus", 2, 48000, 0},
        FixtureCase{Fixture::k12_5FpsMp4, "h264", 12, 160, 120, kDeclared, "aac", 2, 44100,
                    kDeclared}),
    [](const auto& info) { return std::string(test_media::FixtureName(info.param.fixture)); });

// Clips made here: a frame rate that is not whole, a raw stream whose length
// the container cannot tell, and a length with a fraction above one half.
struct MadeCase {
  // Also the file's name inside the temporary directory, extension included, and the source of the
  // test's name.
  const char* name;
  ClipSpec clip;
  double frame_rate;
  int64_t duration;
};

void PrintTo(const MadeCase& c, std::ostream* os) {
  *os << c.name;
}

class ProbeMadeClipTest : public ::testing::TestWithParam<MadeCase> {};

// Both values are cut down to whole numbers, not rounded: 30000/1001 is about 29.97 and gives 29,
// and 1.75 seconds give 1. The raw H.264 stream carries no length and gives 0.
TEST_P(ProbeMadeClipTest, FrameRateAndDuration) {
  const MadeCase& c = GetParam();
  TempDir dir;
  const std::string path = (dir.path() / c.name).string();
  test_media::MakeClip(path, c.clip);
  ConvertAVInfo info = Stale(path);
  ASSERT_EQ(FFMpeg_AVInfo(&info), 0);
  EXPECT_EQ(info.frame_rate, c.frame_rate);
  EXPECT_EQ(info.duration, c.duration);
}

// Callers pass an empty codec name for the kind of stream the clip does not have. Fields not set
// here keep ClipSpec's defaults, and some tests change them afterwards.
ClipSpec Clip(const char* format, const char* video, const char* audio, AVRational rate,
              double seconds) {
  ClipSpec clip;
  clip.format = format;
  clip.video_codec = video;
  clip.audio_codec = audio;
  clip.frame_rate = rate;
  clip.seconds = seconds;
  return clip;
}

INSTANTIATE_TEST_SUITE_P(
    Clips, ProbeMadeClipTest,
    ::testing::Values(MadeCase{"ntsc.mp4", Clip("mp4", "libx264", "", {30000, 1001}, 2), 29, 2},
                      MadeCase{"raw.h264", Clip("h264", "libx264", "", {25, 1}, 2), 25, 0},
                      MadeCase{"short.wav", Clip("wav", "", "pcm_s16le", {25, 1}, 1.75), 0, 1}),
    [](const auto& info) {
      // GoogleTest allows only letters, digits and underscores in parameter names, so "ntsc.mp4"
      // becomes "ntsc_mp4".
      std::string name = info.param.name;
      for (char& ch : name) {
        if (ch == '.') ch = '_';
      }
      return name;
    });

// Three ways to fail: a file that is no media, a path that does not exist, and a clip that is cut
// short. Each must return -1 and leave the same empty record, with nothing half filled.
TEST(ProbeTest, FailuresClearTheRecord) {
  TempDir dir;
  const std::vector<std::string> paths{
      dir.Write("notes.txt", "Shopping list:\n- milk\n- bread\n"),
      (dir.path() / "missing.mp4").string(),
      FixturePath(Fixture::kTruncatedMp4),
  };
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    ConvertAVInfo info = Stale(path);
    EXPECT_EQ(FFMpeg_AVInfo(&info), -1);
    EXPECT_TRUE(AllZero(info.video_codec));
    EXPECT_TRUE(AllZero(info.audio_codec));
    // Compares with a fresh record, which also covers the numbers and the picture kind, while the
    // path and two reserved fields are checked separately below.
    EXPECT_EQ(Fields(info), Fields(ConvertAVInfo{}));
    EXPECT_EQ(info.reserved1, 7);
    EXPECT_EQ(info.reserved2, 7);
    EXPECT_EQ(std::string(info.file_path), path);
  }
}

// What the video streams hold, from what the probe reads: an image file is
// one picture, text files read by the tty demuxer are text, cover art is an
// attached picture beside the sound.
TEST(ProbeTest, TellsStillPicturesAndTextFromMovingPictures) {
  TempDir dir;
  const std::string jpeg = (dir.path() / "cover.jpg").string();
  const std::string png = (dir.path() / "shot.png").string();
  test_media::MakePicture(jpeg, "mjpeg");
  test_media::MakePicture(png, "png");
  const std::string tagged = (dir.path() / "song.mp3").string();
  // The sound comes from the MP3 fixture and the cover from the PNG made above, which is why the
  // case below expects a "png" video codec beside "mp3float".
  test_media::CoverArtCopy(FixturePath(Fixture::kMp3Audio), png, tagged);
  // An animated GIF: pictures that follow each other, though an image format.
  ClipSpec animation = Clip("gif", "gif", "", {25, 1}, 0.4);
  // The GIF encoder takes 8-bit pixel formats only. At 25 pictures a second, 0.4 seconds make 10
  // pictures, enough to count as moving.
  animation.pix_fmt = AV_PIX_FMT_RGB8;
  const std::string gif = (dir.path() / "wave.gif").string();
  test_media::MakeClip(gif, animation);
  // The result is part of each case because not every readable file succeeds: the .srt file has
  // neither video nor audio and must give -1, while the .nfo file is read as text video and gives
  // 0.
  const struct {
    std::string path;
    int result;
    PictureKind kind;
    const char* video_codec;
    const char* audio_codec;
  } cases[] = {
      {jpeg, 0, PictureKind::kStill, "mjpeg", ""},
      {png, 0, PictureKind::kStill, "png", ""},
      // Named .jpg, two bytes long: the image reader still makes a picture of it.
      {dir.Write("stub.jpg", "\xff\xd8"), 0, PictureKind::kStill, "mjpeg", ""},
      {dir.Write("notes.nfo", "Release notes\n  Group: none\n"), 0, PictureKind::kText, "ansi", ""},
      {dir.Write("film.srt", "1\n00:00:01,000 --> 00:00:02,000\nHello\n\n"), -1, PictureKind::kNone,
       "", ""},
      {tagged, 0, PictureKind::kStill, "png", "mp3float"},
      {FixturePath(Fixture::kMp3Audio), 0, PictureKind::kNone, "", "mp3float"},
      {FixturePath(Fixture::kH264AacMp4), 0, PictureKind::kMoving, "h264", "aac"},
      {FixturePath(Fixture::kVideoOnlyMp4), 0, PictureKind::kMoving, "h264", ""},
      {gif, 0, PictureKind::kMoving, "gif", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    ConvertAVInfo info = Stale(c.path);
    EXPECT_EQ(FFMpeg_AVInfo(&info), c.result);
    // The record stores the kind as a plain 32-bit integer, hence the cast of the enum.
    EXPECT_EQ(info.picture_kind, static_cast<int32_t>(c.kind));
    EXPECT_STREQ(info.video_codec, c.video_codec);
    EXPECT_STREQ(info.audio_codec, c.audio_codec);
  }
}

// Writes a Matroska file holding the audio stream of each source, in order,
// with their packets copied unchanged.
void MuxAudioStreams(const std::vector<std::string>& sources, const std::string& path) {
  // The ASSERT macros return from this function only, so callers wrap it in
  // ASSERT_NO_FATAL_FAILURE to stop as well.
  AVFormatContext* made = nullptr;
  ASSERT_GE(avformat_alloc_output_context2(&made, nullptr, "matroska", path.c_str()), 0);
  // Ownership passes to the smart pointer at once, so a failed ASSERT further down still frees the
  // context. The inputs are handled the same way.
  const FormatContextPtr out(made);
  std::vector<InputContextPtr> inputs;
  // Entry i names the stream to copy from inputs[i]; it becomes output stream i, so the three
  // indices must stay in step.
  std::vector<int> source_stream;
  for (const std::string& source : sources) {
    AVFormatContext* opened = nullptr;
    ASSERT_GE(avformat_open_input(&opened, source.c_str(), nullptr, nullptr), 0);
    inputs.emplace_back(opened);
    ASSERT_GE(avformat_find_stream_info(opened, nullptr), 0);
    const int index = av_find_best_stream(opened, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    ASSERT_GE(index, 0);
    AVStream* stream = avformat_new_stream(out.get(), nullptr);
    ASSERT_NE(stream, nullptr);
    ASSERT_GE(avcodec_parameters_copy(stream->codecpar, opened->streams[index]->codecpar), 0);
    // A codec tag belongs to the source's container and may not be valid in Matroska. Zero lets
    // the muxer choose its own.
    stream->codecpar->codec_tag = 0;
    source_stream.push_back(index);
  }
  ASSERT_GE(avio_open(&out->pb, path.c_str(), AVIO_FLAG_WRITE), 0);
  // Freeing a format context does not close its file, so this guard does. It is declared after
  // `out` and is therefore destroyed first, while the context it points to still exists.
  struct CloseOutput {
    AVFormatContext* f;
    ~CloseOutput() { avio_closep(&f->pb); }
  } close_output{out.get()};
  // Writing the header may change the time bases of the output streams, so the packet loop reads
  // them only afterwards.
  ASSERT_GE(avformat_write_header(out.get(), nullptr), 0);
  const PacketPtr packet(av_packet_alloc());
  for (size_t i = 0; i < inputs.size(); ++i) {
    while (av_read_frame(inputs[i].get(), packet.get()) >= 0) {
      if (packet->stream_index == source_stream[i]) {
        // Timestamps count in the source's time base. With 1/22050 on the source side and 1/1000
        // on the output side, a timestamp of 22050 becomes 1000, still one second.
        av_packet_rescale_ts(packet.get(), inputs[i]->streams[source_stream[i]]->time_base,
                             out->streams[i]->time_base);
        packet->stream_index = static_cast<int>(i);
        // The byte position refers to the source file and means nothing in the new one; -1 marks
        // it as unknown.
        packet->pos = -1;
        // The sources are read one after the other, so the interleaving writer has to buffer
        // packets and order them by time. It also takes over the packet's data and leaves the
        // packet blank.
        ASSERT_GE(av_interleaved_write_frame(out.get(), packet.get()), 0);
      }
      // Releases packets of streams that are not copied; for a packet already written this does
      // nothing.
      av_packet_unref(packet.get());
    }
  }
  // Flushes the packets still buffered, so it has to come before the guard closes the file.
  ASSERT_GE(av_write_trailer(out.get()), 0);
}

// The mono 22050 Hz track differs from the stereo 44100 Hz MP3 track in codec, channels and rate,
// so any value taken from the second track shows up.
TEST(ProbeTest, FirstOfTwoAudioTracksWins) {
  TempDir dir;
  const std::string mono = (dir.path() / "mono.wav").string();
  ClipSpec clip = Clip("wav", "", "pcm_s16le", {25, 1}, 2);
  clip.channels = 1;
  clip.sample_rate = 22050;
  test_media::MakeClip(mono, clip);
  const std::string path = (dir.path() / "two-audio.mkv").string();
  // The muxer flags the first track of a type as default when none is.
  ASSERT_NO_FATAL_FAILURE(MuxAudioStreams({mono, FixturePath(Fixture::kMp3Audio)}, path));

  ConvertAVInfo info = Stale(path);
  ASSERT_EQ(FFMpeg_AVInfo(&info), 0);
  EXPECT_STREQ(info.audio_codec, "pcm_s16le");
  EXPECT_EQ(info.channels, 1);
  EXPECT_EQ(info.sample_rate, 22050);
  // PCM has a fixed rate: 22050 samples of 16 bits on one channel are 352800 bits per second.
  EXPECT_EQ(info.audio_bit_rate, 22050 * 16);
  EXPECT_STREQ(info.video_codec, "");
}

// One stream of a made file: which stream of which source, and how it is tagged.
struct Track {
  // An empty language or title writes no tag at all. The disposition is a set of AV_DISPOSITION
  // flags, 0 for none.
  std::string source;
  int stream;
  const char* language;
  const char* title;
  int disposition;
};

// Writes a Matroska file of the tracks, their packets copied unchanged, with
// exactly the given flags (the muxer flags nothing by itself).
void MuxTracks(const std::vector<Track>& tracks, const std::string& path) {
  AVFormatContext* made = nullptr;
  ASSERT_GE(avformat_alloc_output_context2(&made, nullptr, "matroska", path.c_str()), 0);
  const FormatContextPtr out(made);
  std::vector<InputContextPtr> inputs;
  // Opens the source anew for every track, even when two tracks share a file as the film's video
  // and SubRip do, so each has its own read position.
  for (const Track& track : tracks) {
    AVFormatContext* opened = nullptr;
    ASSERT_GE(avformat_open_input(&opened, track.source.c_str(), nullptr, nullptr), 0);
    inputs.emplace_back(opened);
    ASSERT_GE(avformat_find_stream_info(opened, nullptr), 0);
    // The stream number comes from the caller instead of a search, so it is checked before it is
    // used as an index.
    ASSERT_LT(track.stream, static_cast<int>(opened->nb_streams));
    AVStream* stream = avformat_new_stream(out.get(), nullptr);
    ASSERT_NE(stream, nullptr);
    ASSERT_GE(avcodec_parameters_copy(stream->codecpar, opened->streams[track.stream]->codecpar),
              0);
    stream->codecpar->codec_tag = 0;
    stream->time_base = opened->streams[track.stream]->time_base;
    if (*track.language) av_dict_set(&stream->metadata, "language", track.language, 0);
    if (*track.title) av_dict_set(&stream->metadata, "title", track.title, 0);
    stream->disposition = track.disposition;
  }
  av_dict_set(&out->metadata, "title", "Two languages", 0);
  ASSERT_GE(avio_open(&out->pb, path.c_str(), AVIO_FLAG_WRITE), 0);
  struct CloseOutput {
    AVFormatContext* f;
    ~CloseOutput() { avio_closep(&f->pb); }
  } close_output{out.get()};
  AVDictionary* options = nullptr;
  av_dict_set(&options, "default_mode", "passthrough", 0);
  // The muxer takes the options it knows and leaves the rest in the dictionary. It is freed before
  // the assertion, which could return and leak it.
  const int written = avformat_write_header(out.get(), &options);
  av_dict_free(&options);
  ASSERT_GE(written, 0);
  const PacketPtr packet(av_packet_alloc());
  for (size_t i = 0; i < inputs.size(); ++i) {
    const AVStream* source = inputs[i]->streams[tracks[i].stream];
    while (av_read_frame(inputs[i].get(), packet.get()) >= 0) {
      if (packet->stream_index == tracks[i].stream) {
        av_packet_rescale_ts(packet.get(), source->time_base, out->streams[i]->time_base);
        packet->stream_index = static_cast<int>(i);
        packet->pos = -1;
        ASSERT_GE(av_interleaved_write_frame(out.get(), packet.get()), 0);
      }
      av_packet_unref(packet.get());
    }
  }
  ASSERT_GE(av_write_trailer(out.get()), 0);
}

// A film with an English stereo 48 kHz AAC track and a German mono 44.1 kHz
// MP3 track, a SubRip, an ASS and a DVD subtitle track; `english` and
// `german` are the audio tracks' flags.
class MultiTrackFile {
 public:
  // Makes the three missing sources in `dir`, then muxes them with two fixtures. A fatal failure
  // inside MuxTracks does not stop the constructor, so tests wrap the construction in
  // ASSERT_NO_FATAL_FAILURE. The files live only as long as `dir`.
  MultiTrackFile(const TempDir& dir, int english, int german) {
    ClipSpec stereo = Clip("matroska", "", "aac", {25, 1}, 1);
    stereo.sample_rate = 48000;
    english_ = (dir.path() / "english.mka").string();
    test_media::MakeClip(english_, stereo);
    ClipSpec mono = Clip("mp3", "", "libmp3lame", {25, 1}, 1);
    mono.channels = 1;
    german_ = (dir.path() / "german.mp3").string();
    test_media::MakeClip(german_, mono);
    // The sound is stream 0 of this clip and is not used; the ASS subtitles are stream 1, which
    // the list below picks.
    ClipSpec ass = Clip("matroska", "", "pcm_s16le", {25, 1}, 1);
    ass.text_subtitle_codec = "ass";
    styled_ = (dir.path() / "styled.mkv").string();
    test_media::MakeClip(styled_, ass);
    path_ = (dir.path() / "film.mkv").string();
    const std::string film = FixturePath(Fixture::kSubripMkv);  // H.264, AAC, SubRip
    const std::string dvd = FixturePath(Fixture::kDvdSubMkv);   // H.264, AAC, DVD subtitles
    // The order here fixes the stream numbers the tests rely on: 0 is the video, 1 the English and
    // 2 the German sound, 3 to 5 the subtitles.
    MuxTracks({{film, 0, "", "", AV_DISPOSITION_DEFAULT},
               {english_, 0, "eng", "Stereo mix", english},
               {german_, 0, "ger", "", german},
               {film, 2, "ger", "Signs", AV_DISPOSITION_FORCED},
               {styled_, 1, "eng", "", 0},
               {dvd, 2, "fre", "", 0}},
              path_);
  }
  const std::string& path() const { return path_; }

 private:
  std::string english_, german_, styled_, path_;
};

// Every stream with its own facts, each told apart from the others.
TEST(ProbeTest, ReportsEveryStream) {
  TempDir dir;
  std::string path;
  // The object is a temporary, so its path is copied into a string before it goes away. The file
  // itself stays until `dir` is destroyed.
  ASSERT_NO_FATAL_FAILURE(path = MultiTrackFile(dir, AV_DISPOSITION_DEFAULT, 0).path());
  MediaProbe probe;
  ASSERT_EQ(ProbeMediaFile(path.c_str(), &probe), 0);

  struct Expected {
    StreamType type;
    const char* codec;
    int channels;
    const char* layout;
    int sample_rate;
    const char* language;
    const char* title;
    bool is_default, forced;
    SubtitleForm subtitle;
  };
  // The stream list gives the codec's name, "mp3", whereas the summary record gives the decoder's,
  // "mp3float".
  const Expected expected[] = {
      {StreamType::kVideo, "h264", 0, "", 0, "", "", true, false, SubtitleForm::kNone},
      {StreamType::kAudio, "aac", 2, "stereo", 48000, "eng", "Stereo mix", true, false,
       SubtitleForm::kNone},
      {StreamType::kAudio, "mp3", 1, "mono", 44100, "ger", "", false, false, SubtitleForm::kNone},
      {StreamType::kSubtitle, "subrip", 0, "", 0, "ger", "Signs", false, true, SubtitleForm::kText},
      {StreamType::kSubtitle, "ass", 0, "", 0, "eng", "", false, false, SubtitleForm::kText},
      {StreamType::kSubtitle, "dvd_subtitle", 0, "", 0, "fre", "", false, false,
       SubtitleForm::kBitmap},
  };
  // Fatal, because the loop below indexes the probed streams by the expected count.
  ASSERT_EQ(probe.streams.size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(i);
    const ProbedStream& s = probe.streams[i];
    const Expected& e = expected[i];
    EXPECT_EQ(s.index, static_cast<int>(i));
    EXPECT_EQ(s.type, e.type);
    EXPECT_EQ(s.codec, e.codec);
    EXPECT_EQ(s.channels, e.channels);
    EXPECT_EQ(s.channel_layout, e.layout);
    EXPECT_EQ(s.sample_rate, e.sample_rate);
    EXPECT_EQ(s.language, e.language);
    EXPECT_EQ(s.title, e.title);
    EXPECT_EQ(s.is_default, e.is_default);
    EXPECT_EQ(s.forced, e.forced);
    EXPECT_EQ(s.subtitle, e.subtitle);
    EXPECT_FALSE(s.attached_picture);
  }
  const ProbedStream& video = probe.streams[0];
  EXPECT_EQ(video.width, 160);
  EXPECT_EQ(video.height, 120);
  EXPECT_EQ(video.pixel_format, "yuv420p");
  EXPECT_EQ(video.frame_rate, 25);
  EXPECT_EQ(video.profile, "High");
  // The exact level is the encoder's choice, so only its presence is checked.
  EXPECT_GT(video.level, 0);
  EXPECT_EQ(probe.streams[1].profile, "LC");
  EXPECT_EQ(probe.video_stream, 0);
  const std::pair<std::string, std::string> title{"title", "Two languages"};
  EXPECT_NE(std::find(probe.tags.begin(), probe.tags.end(), title), probe.tags.end());
}

// The summary's audio is the default track, else the first; never the last
// because it is last.
TEST(ProbeTest, SummaryTakesTheDefaultAudioTrack) {
  // `stream` is the expected index in the finished file, where English is 1 and German 2. With
  // both flagged or neither, the first of the two wins.
  const struct {
    const char* name;
    int english, german;
    int stream;
    const char* codec;
    int channels;
    double sample_rate;
  } cases[] = {
      {"English default", AV_DISPOSITION_DEFAULT, 0, 1, "aac", 2, 48000},
      {"German default", 0, AV_DISPOSITION_DEFAULT, 2, "mp3float", 1, 44100},
      {"both default", AV_DISPOSITION_DEFAULT, AV_DISPOSITION_DEFAULT, 1, "aac", 2, 48000},
      {"neither default", 0, 0, 1, "aac", 2, 48000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new directory for each case, since MultiTrackFile uses the same file names every time.
    TempDir dir;
    std::string path;
    ASSERT_NO_FATAL_FAILURE(path = MultiTrackFile(dir, c.english, c.german).path());
    MediaProbe probe;
    ASSERT_EQ(ProbeMediaFile(path.c_str(), &probe), 0);
    EXPECT_EQ(probe.audio_stream, c.stream);
    // The same choice is checked through the summary record too. Codec, channels and rate all
    // differ between the tracks, so a mix of the two would fail.
    ConvertAVInfo info = Stale(path);
    ASSERT_EQ(FFMpeg_AVInfo(&info), 0);
    EXPECT_STREQ(info.audio_codec, c.codec);
    EXPECT_EQ(info.channels, c.channels);
    EXPECT_EQ(info.sample_rate, c.sample_rate);
    EXPECT_STREQ(info.video_codec, "h264");
  }
}

// Two threads probe different files at once; each must get what a probe
// alone gives for its file.
TEST(ProbeTest, ThreadsProbeAtOnce) {
  const std::vector<std::string> paths{FixturePath(Fixture::kH264AacMp4),
                                       FixturePath(Fixture::kMp3Audio)};
  // The reference results are complete before any thread starts and are only read from then on, so
  // they need no lock.
  std::vector<ConvertAVInfo> alone;
  for (const std::string& path : paths) {
    alone.push_back(Stale(path));
    ASSERT_EQ(FFMpeg_AVInfo(&alone.back()), 0);
  }
  // One counter per thread: each thread writes only its own element, and the test looks at them
  // after the join.
  std::vector<int> mismatches(paths.size(), 0);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < paths.size(); ++t) {
    // `t` is captured by value because the loop goes on changing it. The vectors are captured by
    // reference and outlive the threads, which are joined below.
    threads.emplace_back([&, t] {
      // Repeating the probe makes it likely that the two threads overlap, which a single short
      // probe each might not.
      for (int n = 0; n < 20; ++n) {
        ConvertAVInfo info = Stale(paths[t]);
        if (FFMpeg_AVInfo(&info) != 0 || Fields(info) != Fields(alone[t])) ++mismatches[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(mismatches, std::vector<int>(paths.size(), 0));
}

}  // namespace
