#include "support/test_media.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"
#include "transcoder/av_ptr.h"

namespace {

using namespace test_media;

// Keeps the encoders' notes out of the test output.
[[maybe_unused]] const bool kQuietLibraries = [] {
  av_log_set_level(AV_LOG_ERROR);
  return true;
}();

constexpr int kColourTolerance = 10;
// The bar is narrow, and lossy codecs bleed the colour of its neighbours
// into its halved chroma.
constexpr int kBarTolerance = 20;
// Lossy audio codecs move the tone's peaks by up to about 5%.
constexpr double kAmplitudeTolerance = 0.07;
// Audio streams may be longer than the clip by the encoder's priming and the
// padding of its last frame; two MP3 frames is the most any of them needs.
constexpr double kAudioSlack = 2 * 1152 / 44100.0;

// What each fixture must contain, written out independently of how it is made.
struct Expected {
  Fixture fixture;
  const char* video;  // codec name, "" for none
  const char* audio;
  int width, height;
  AVRational fps;
  int sample_rate;
  double seconds = 2.0;
  int audio_tracks = 1;       // of the audio codec, when there is one
  const char* subtitle = "";  // codec name, "" for none
  // The audio starts this much after the picture and ends with it.
  double audio_start = 0.0;
  // The container keeps only milliseconds: the demuxer's average rate is
  // worked out from rounded frame times and only comes near the real one.
  bool rate_from_ms = false;
  // The codec and the container keep no sample aspect ratio (FLV1).
  bool no_aspect = false;
  AVRational pixel_shape{1, 1};  // the sample aspect ratio otherwise

  double AudioSeconds() const { return seconds - audio_start; }
};

const Expected kFixtures[] = {
    {Fixture::kH264AacMp4, "h264", "aac", 160, 120, {25, 1}, 44100},
    {Fixture::kMpeg4Mp3Avi, "mpeg4", "mp3", 160, 120, {25, 1}, 44100},
    {Fixture::kVp9OpusWebm, "vp9", "opus", 160, 120, {25, 1}, 48000},
    {Fixture::kVp8VorbisMkv, "vp8", "vorbis", 160, 120, {25, 1}, 44100},
    {Fixture::kMpeg2Mp2Ts, "mpeg2video", "mp2", 160, 120, {25, 1}, 44100},
    {Fixture::kMp3Audio, "", "mp3", 0, 0, {0, 1}, 44100},
    {Fixture::kWavAudio, "", "pcm_s16le", 0, 0, {0, 1}, 44100},
    {Fixture::kVideoOnlyMp4, "h264", "", 160, 120, {25, 1}, 0},
    {Fixture::kOddSizeMkv, "ffv1", "flac", 321, 241, {25, 1}, 44100},
    {Fixture::k50FpsMp4, "h264", "aac", 160, 120, {50, 1}, 44100},
    {Fixture::k12_5FpsMp4, "h264", "aac", 160, 120, {25, 2}, 44100},
    {Fixture::kTwoAudioMkv, "h264", "aac", 160, 120, {25, 1}, 44100, 2.0, 2},
    {Fixture::kDvdSubMkv, "h264", "aac", 320, 240, {25, 1}, 44100, 3.0, 1, "dvd_subtitle"},
    {Fixture::kWmv2Wma2Asf, "wmv2", "wmav2", 160, 120, {25, 1}, 44100},
    {Fixture::kVp8VorbisWebm, "vp8", "vorbis", 160, 120, {25, 1}, 44100},
    {Fixture::kH264AacFlv, "h264", "aac", 160, 120, {25, 1}, 44100},
    {Fixture::kFlv1Mp3Flv,
     "flv1",
     "mp3",
     160,
     120,
     {30000, 1001},
     44100,
     2.0,
     1,
     "",
     0.0,
     true,
     true},
    {Fixture::kMpeg2Mp2StartTs, "mpeg2video", "mp2", 160, 120, {25, 1}, 44100},
    {Fixture::kRotated90Mp4, "h264", "aac", 160, 120, {25, 1}, 44100},
    {Fixture::kH264High10Mkv, "h264", "aac", 160, 120, {25, 1}, 44100},
    {Fixture::kLateAudioMp4, "h264", "aac", 160, 120, {25, 1}, 44100, 2.0, 1, "", 0.5},
    {Fixture::kSubripMkv, "h264", "aac", 160, 120, {25, 1}, 44100, 2.0, 1, "subrip"},
    {Fixture::kH264Aac720pMp4, "h264", "aac", 1280, 720, {25, 1}, 44100, 1.0},
    {.fixture = Fixture::kMpeg2WidePixelsTs,
     .video = "mpeg2video",
     .audio = "mp2",
     .width = 352,
     .height = 288,
     .fps = {25, 1},
     .sample_rate = 44100,
     .pixel_shape = {16, 11}},
    {Fixture::kBt709HdMkv, "h264", "", 1280, 720, {25, 1}, 0, 0.6},
    {Fixture::kUntaggedHdMkv, "h264", "", 1280, 720, {25, 1}, 0, 0.6},
    {Fixture::kFullRangeMjpegAvi, "mjpeg", "", 160, 120, {25, 1}, 0, 0.6},
    {Fixture::kFullRangeBt709Mkv, "h264", "", 1280, 720, {25, 1}, 0, 0.6},
};

int ExpectedFrames(const Expected& e) {
  return static_cast<int>(std::lround(e.seconds * av_q2d(e.fps)));
}

std::vector<StreamInfo> StreamsOf(const std::vector<StreamInfo>& streams, AVMediaType type) {
  std::vector<StreamInfo> chosen;
  for (const StreamInfo& s : streams) {
    if (s.type == type) chosen.push_back(s);
  }
  return chosen;
}

std::optional<StreamInfo> FindStream(const std::vector<StreamInfo>& streams, AVMediaType type) {
  const std::vector<StreamInfo> of_type = StreamsOf(streams, type);
  if (of_type.empty()) return std::nullopt;
  return of_type.front();
}

void PrintTo(const Expected& e, std::ostream* os) {
  *os << FixtureName(e.fixture);
}

void ExpectColour(const RgbPicture& picture, int x, int y, Rgb want, int tolerance) {
  const Rgb got = picture.At(x, y);
  EXPECT_NEAR(got.r, want.r, tolerance) << "red at " << x << "," << y;
  EXPECT_NEAR(got.g, want.g, tolerance) << "green at " << x << "," << y;
  EXPECT_NEAR(got.b, want.b, tolerance) << "blue at " << x << "," << y;
}

class FixtureTest : public ::testing::TestWithParam<Expected> {};
class PictureTest : public FixtureTest {};
class SoundTest : public FixtureTest {};

std::vector<Expected> FixturesWith(bool video, bool audio) {
  std::vector<Expected> chosen;
  for (const Expected& e : kFixtures) {
    if ((!video || *e.video) && (!audio || *e.audio)) chosen.push_back(e);
  }
  return chosen;
}

TEST_P(FixtureTest, HasTheExpectedStreams) {
  const Expected& want = GetParam();
  const std::vector<StreamInfo> streams = Probe(FixturePath(want.fixture));
  const int audio_streams = *want.audio ? want.audio_tracks : 0;
  ASSERT_EQ(streams.size(), (*want.video ? 1u : 0u) + audio_streams + (*want.subtitle ? 1u : 0u));

  if (*want.video) {
    const std::optional<StreamInfo> v = FindStream(streams, AVMEDIA_TYPE_VIDEO);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->codec, want.video);
    EXPECT_EQ(v->width, want.width);
    EXPECT_EQ(v->height, want.height);
    if (want.rate_from_ms) {
      EXPECT_NEAR(av_q2d(v->avg_frame_rate), av_q2d(want.fps), 0.01 * av_q2d(want.fps))
          << v->avg_frame_rate.num << "/" << v->avg_frame_rate.den;
    } else {
      EXPECT_EQ(av_cmp_q(v->avg_frame_rate, want.fps), 0)
          << v->avg_frame_rate.num << "/" << v->avg_frame_rate.den;
    }
    EXPECT_EQ(
        av_cmp_q(v->sample_aspect_ratio, want.no_aspect ? AVRational{0, 1} : want.pixel_shape), 0);
    EXPECT_EQ(v->frames_or_packets, ExpectedFrames(want));
    EXPECT_NEAR(v->duration_seconds, want.seconds, 1 / av_q2d(want.fps) + 1e-6);
  }
  const std::vector<StreamInfo> audio = StreamsOf(streams, AVMEDIA_TYPE_AUDIO);
  ASSERT_EQ(static_cast<int>(audio.size()), audio_streams);
  for (const StreamInfo& a : audio) {
    EXPECT_EQ(a.codec, want.audio);
    EXPECT_EQ(a.sample_rate, want.sample_rate);
    EXPECT_EQ(a.channels, 2);
    EXPECT_GT(a.frames_or_packets, 0);
    EXPECT_NEAR(a.duration_seconds, want.AudioSeconds(), kAudioSlack);
  }
  if (*want.subtitle) {
    // The last stream, one packet for each whole second.
    EXPECT_EQ(streams.back().type, AVMEDIA_TYPE_SUBTITLE);
    EXPECT_EQ(streams.back().codec, want.subtitle);
    EXPECT_EQ(streams.back().frames_or_packets, std::lround(want.seconds));
  }
}

// The quadrant centres keep their colours in every frame, and the grey bar
// sits where the frame's time puts it.
TEST_P(PictureTest, ShowsTheQuadrantsAndTheMovingBar) {
  const Expected& want = GetParam();
  const ClipSpec& clip = FixtureSpec(want.fixture);
  const std::vector<FramePtr> frames = DecodeVideo(FixturePath(want.fixture));
  ASSERT_EQ(static_cast<int>(frames.size()), ExpectedFrames(want));

  const int w = want.width, h = want.height;
  for (size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE("frame " + std::to_string(i));
    ASSERT_EQ(frames[i]->width, w);
    ASSERT_EQ(frames[i]->height, h);
    const RgbPicture picture(frames[i].get());
    ExpectColour(picture, w / 4, h / 4, {255, 0, 0}, kColourTolerance);
    ExpectColour(picture, 3 * w / 4, h / 4, {0, 255, 0}, kColourTolerance);
    ExpectColour(picture, w / 4, 3 * h / 4, {0, 0, 255}, kColourTolerance);
    ExpectColour(picture, 3 * w / 4, 3 * h / 4, {255, 255, 255}, kColourTolerance);

    // Along the middle row only the bar is grey.
    int first = -1, last = -1;
    for (int x = 0; x < w; ++x) {
      const Rgb c = picture.At(x, h / 2);
      if (std::max({std::abs(c.r - 128), std::abs(c.g - 128), std::abs(c.b - 128)}) < 40) {
        if (first < 0) first = x;
        last = x;
      }
    }
    const int left = BarLeft(clip, static_cast<double>(i) / av_q2d(want.fps));
    EXPECT_NEAR(first, left, 1);
    EXPECT_NEAR(last, left + BarWidth(clip) - 1, 1);
    const int middle = left + BarWidth(clip) / 2;
    ExpectColour(picture, middle, h / 2, {128, 128, 128}, kBarTolerance);
  }
}

// Every channel of audio track k carries the tone at (k + 1) times the
// clip's tone frequency.
TEST_P(SoundTest, IsTheTrackToneOnEveryChannel) {
  const Expected& want = GetParam();
  const ClipSpec& clip = FixtureSpec(want.fixture);
  for (int track = 0; track < want.audio_tracks; ++track) {
    SCOPED_TRACE("track " + std::to_string(track));
    int rate = 0, channels = 0;
    const std::vector<int16_t> samples =
        DecodeAudioS16(FixturePath(want.fixture), track, &rate, &channels);
    ASSERT_EQ(rate, want.sample_rate);
    ASSERT_EQ(channels, 2);
    const double seconds = static_cast<double>(samples.size()) / channels / rate;
    EXPECT_NEAR(seconds, want.AudioSeconds(), kAudioSlack);

    // The middle of the clip, clear of the encoders' start-up and tail.
    const size_t from = static_cast<size_t>(0.25 * rate);
    const size_t to = static_cast<size_t>((want.AudioSeconds() - 0.25) * rate);
    ASSERT_LT(to * channels, samples.size());
    const double hz = 440.0 * (track + 1);
    for (int c = 0; c < channels; ++c) {
      SCOPED_TRACE("channel " + std::to_string(c));
      int peak = 0, crossings = 0;
      for (size_t i = from; i < to; ++i) {
        const int v = samples[i * channels + c];
        peak = std::max(peak, std::abs(v));
        const int previous = samples[(i - 1) * channels + c];
        if ((previous < 0) != (v < 0)) ++crossings;
      }
      EXPECT_NEAR(peak / 32768.0, clip.amplitude, kAmplitudeTolerance * clip.amplitude);
      const double expected_crossings = 2 * hz * static_cast<double>(to - from) / rate;
      EXPECT_NEAR(crossings, expected_crossings, 0.02 * expected_crossings);
    }
  }
  // The best audio stream is the first track.
  int rate = 0, channels = 0;
  EXPECT_EQ(DecodeAudioS16(FixturePath(want.fixture), &rate, &channels),
            DecodeAudioS16(FixturePath(want.fixture), 0, &rate, &channels));
  EXPECT_THROW(DecodeAudioS16(FixturePath(want.fixture), want.audio_tracks, &rate, &channels),
               std::runtime_error);
}

std::string FixtureParamName(const ::testing::TestParamInfo<Expected>& info) {
  return FixtureName(info.param.fixture);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, FixtureTest, ::testing::ValuesIn(kFixtures), FixtureParamName);
INSTANTIATE_TEST_SUITE_P(Fixtures, PictureTest, ::testing::ValuesIn(FixturesWith(true, false)),
                         FixtureParamName);
INSTANTIATE_TEST_SUITE_P(Fixtures, SoundTest, ::testing::ValuesIn(FixturesWith(false, true)),
                         FixtureParamName);

// The 576i clip's two fields are shot half a picture apart: in a picture
// decoded as it is stored, the even rows show the bar where BarLeft puts it
// and the odd rows where it stands half a picture later; every picture is
// flagged interlaced, top field first.
TEST(InterlacedFixtureTest, FieldsMoveApartAndAreFlaggedTopFirst) {
  const ClipSpec& clip = FixtureSpec(Fixture::kInterlaced576iTs);
  const std::vector<FramePtr> frames = DecodeVideo(FixturePath(Fixture::kInterlaced576iTs));
  ASSERT_EQ(frames.size(), 25u);
  for (const FramePtr& frame : frames) {
    EXPECT_TRUE(frame->interlaced_frame);
    EXPECT_TRUE(frame->top_field_first);
  }
  const int n = 6;
  const double t = n / 25.0;
  const int top_bar = BarLeft(clip, t), bottom_bar = BarLeft(clip, t + 0.5 / 25);
  ASSERT_GE(bottom_bar - top_bar, 10);
  const RgbPicture picture(frames[n].get());
  const int y = clip.height / 2 - 20;  // in the band, over the red quadrant
  // Green alone: grey has half of it, red none, and it follows the rows'
  // brightness (the colour is shared by rows of both fields in 4:2:0).
  const auto green = [&](int x, int row) { return picture.At(x, row).g; };
  // Just inside the top field's bar, left of the bottom field's.
  EXPECT_NEAR(green(top_bar + 3, y), 128, 40);
  EXPECT_LT(green(top_bar + 3, y + 1), 50);
  // Just past the top field's bar, inside the bottom field's.
  EXPECT_LT(green(top_bar + BarWidth(clip) + 3, y), 50);
  EXPECT_NEAR(green(top_bar + BarWidth(clip) + 3, y + 1), 128, 40);
}

// Every whole fixture is in the table above; the two cut ones, the one that
// is not media and the playback quirks have tests of their own.
TEST(FixtureListTest, EveryWholeFixtureIsChecked) {
  const Fixture own_tests[] = {
      Fixture::kTruncatedMp4,        Fixture::kTruncatedTs,     Fixture::kNotMedia,
      Fixture::kAudioFormatChangeTs, Fixture::kDamagedVideoMkv, Fixture::kRotatedMp4,
      Fixture::kMultiTrackMkv,       Fixture::kPhoneMp4,        Fixture::kInterlaced576iTs};
  std::vector<Fixture> whole;
  for (Fixture f : AllFixtures()) {
    if (std::find(std::begin(own_tests), std::end(own_tests), f) == std::end(own_tests)) {
      whole.push_back(f);
    }
  }
  ASSERT_EQ(whole.size(), std::size(kFixtures));
  for (size_t i = 0; i < whole.size(); ++i) EXPECT_EQ(whole[i], kFixtures[i].fixture) << i;
}

// The tracks, tags and chapters a conversion has to keep are in the files.
TEST(KeepFixtureTest, MultiTrackFilmAndPhoneClipCarryWhatTheySay) {
  struct Stream {
    AVMediaType type;
    std::string codec;
    int channels, sample_rate;
    std::string language, title;
    bool is_default;
  };
  const auto read = [](Fixture f, std::vector<Stream>* streams, int* chapters,
                       AVDictionary** tags) {
    AVFormatContext* raw = nullptr;
    ASSERT_GE(avformat_open_input(&raw, FixturePath(f).c_str(), nullptr, nullptr), 0);
    InputContextPtr in(raw);
    ASSERT_GE(avformat_find_stream_info(in.get(), nullptr), 0);
    const auto tag = [](const AVDictionary* d, const char* key) {
      const AVDictionaryEntry* e = av_dict_get(d, key, nullptr, 0);
      return std::string(e ? e->value : "");
    };
    for (unsigned i = 0; i < in->nb_streams; ++i) {
      const AVStream* st = in->streams[i];
      streams->push_back({st->codecpar->codec_type, avcodec_get_name(st->codecpar->codec_id),
                          st->codecpar->ch_layout.nb_channels, st->codecpar->sample_rate,
                          tag(st->metadata, "language"), tag(st->metadata, "title"),
                          (st->disposition & AV_DISPOSITION_DEFAULT) != 0});
    }
    *chapters = static_cast<int>(in->nb_chapters);
    av_dict_copy(tags, in->metadata, 0);
  };
  std::vector<Stream> streams;
  int chapters = 0;
  AVDictionary* tags = nullptr;
  read(Fixture::kMultiTrackMkv, &streams, &chapters, &tags);
  ASSERT_EQ(streams.size(), 5u);
  EXPECT_EQ(streams[0].codec, "h264");
  const Stream& english = streams[1];
  const Stream& german = streams[2];
  EXPECT_EQ(english.codec, "aac");
  EXPECT_EQ(english.channels, 2);
  EXPECT_EQ(english.sample_rate, 48000);
  EXPECT_EQ(english.language, "eng");
  EXPECT_EQ(english.title, "English");
  EXPECT_TRUE(english.is_default);
  EXPECT_EQ(german.codec, "mp3");
  EXPECT_EQ(german.channels, 1);
  EXPECT_EQ(german.sample_rate, 44100);
  EXPECT_EQ(german.language, "ger");
  EXPECT_FALSE(german.is_default);
  EXPECT_EQ(streams[3].codec, "subrip");
  EXPECT_EQ(streams[4].codec, "ass");
  EXPECT_EQ(streams[4].language, "ger");
  EXPECT_EQ(chapters, 2);
  const AVDictionaryEntry* date = av_dict_get(tags, "creation_time", nullptr, 0);
  ASSERT_TRUE(date);
  EXPECT_EQ(std::string(date->value).substr(0, 19), "2021-07-14T09:30:00");
  av_dict_free(&tags);

  streams.clear();
  read(Fixture::kPhoneMp4, &streams, &chapters, &tags);
  EXPECT_EQ(DisplayRotation(FixturePath(Fixture::kPhoneMp4), 0), 90);
  const AVDictionaryEntry* place = av_dict_get(tags, "location", nullptr, 0);
  ASSERT_TRUE(place);
  EXPECT_STREQ(place->value, "+48.8584+002.2945/");
  av_dict_free(&tags);
}

TEST(BrokenFixtureTest, TruncatedMp4HasNoIndexAndDoesNotOpen) {
  const std::string whole = FixturePath(Fixture::kH264AacMp4);
  const std::string cut = FixturePath(Fixture::kTruncatedMp4);
  EXPECT_EQ(std::filesystem::file_size(cut),
            static_cast<uintmax_t>(0.6 * static_cast<double>(std::filesystem::file_size(whole))));
  EXPECT_EQ(FixtureSpec(Fixture::kTruncatedMp4).video_codec, "libx264");
  EXPECT_THROW(Probe(cut), std::runtime_error);
  EXPECT_THROW(DecodeVideo(cut), std::runtime_error);
}

TEST(BrokenFixtureTest, TruncatedTsOpensButEndsEarly) {
  const std::string cut = FixturePath(Fixture::kTruncatedTs);
  const std::optional<StreamInfo> v = FindStream(Probe(cut), AVMEDIA_TYPE_VIDEO);
  ASSERT_TRUE(v);
  EXPECT_GT(v->frames_or_packets, 10);
  EXPECT_LT(v->frames_or_packets, 40);
  EXPECT_LT(v->duration_seconds, 1.5);
  const size_t decoded = DecodeVideo(cut).size();
  EXPECT_GT(decoded, 10u);
  EXPECT_LT(decoded, 40u);
}

TEST(BrokenFixtureTest, NotMediaIsShortTextThatDoesNotOpen) {
  const std::string path = FixturePath(Fixture::kNotMedia);
  EXPECT_EQ(std::filesystem::path(path).extension(), ".mp4");
  std::ifstream in(path, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_GT(text.size(), 20u);
  EXPECT_LT(text.size(), 1000u);
  EXPECT_GE(std::count(text.begin(), text.end(), '\n'), 2);
  EXPECT_TRUE(std::all_of(text.begin(), text.end(),
                          [](char c) { return c == '\n' || (c >= ' ' && c <= '~'); }));
  EXPECT_THROW(Probe(path), std::runtime_error);
}

// The fixtures that copy the habits of other encoders really have them.

int StreamIndex(const std::vector<StreamInfo>& streams, AVMediaType type) {
  for (size_t i = 0; i < streams.size(); ++i) {
    if (streams[i].type == type) return static_cast<int>(i);
  }
  return -1;
}

// ASF, WebM and FLV count time in milliseconds.
TEST(QuirkFixtureTest, MillisecondContainersHaveMillisecondTimeBases) {
  for (Fixture f : {Fixture::kWmv2Wma2Asf, Fixture::kVp8VorbisWebm, Fixture::kH264AacFlv,
                    Fixture::kFlv1Mp3Flv}) {
    SCOPED_TRACE(FixtureName(f));
    const std::vector<StreamInfo> streams = Probe(FixturePath(f));
    ASSERT_EQ(streams.size(), 2u);
    for (const StreamInfo& s : streams) {
      EXPECT_EQ(av_cmp_q(s.time_base, AVRational{1, 1000}), 0)
          << s.time_base.num << "/" << s.time_base.den;
    }
  }
}

// 30000/1001 frames a second in whole milliseconds: the frames are 33 or
// 34 ms apart, never the same step throughout.
TEST(QuirkFixtureTest, Flv1FramesAre33Or34MillisecondsApart) {
  const std::string path = FixturePath(Fixture::kFlv1Mp3Flv);
  const int video = StreamIndex(Probe(path), AVMEDIA_TYPE_VIDEO);
  ASSERT_GE(video, 0);
  const StreamTimestamps t = ReadTimestamps(path)[static_cast<size_t>(video)];
  ASSERT_EQ(t.dts_steps.size(), 59u);
  const auto n33 = std::count(t.dts_steps.begin(), t.dts_steps.end(), 33);
  const auto n34 = std::count(t.dts_steps.begin(), t.dts_steps.end(), 34);
  EXPECT_EQ(n33 + n34, 59);
  EXPECT_GT(n33, 0);
  EXPECT_GT(n34, 0);
}

// Broadcast transport streams start at 1.4 s, not at 0.
TEST(QuirkFixtureTest, TransportStreamStartsAt1_4Seconds) {
  const std::string path = FixturePath(Fixture::kMpeg2Mp2StartTs);
  const std::vector<StreamInfo> streams = Probe(path);
  const std::vector<StreamTimestamps> ts = ReadTimestamps(path);
  ASSERT_EQ(streams.size(), 2u);
  for (size_t i = 0; i < streams.size(); ++i) {
    SCOPED_TRACE(streams[i].codec);
    EXPECT_NEAR(streams[i].start_seconds, 1.4, 0.02);
    EXPECT_NEAR(ts[i].first_seconds, 1.4, 0.02);
    EXPECT_NEAR(ts[i].end_seconds, 3.4, 0.05);
  }
  // The clean transport stream starts near 0.
  EXPECT_LT(Probe(FixturePath(Fixture::kMpeg2Mp2Ts))[0].start_seconds, 0.1);
}

// A portrait phone clip: pictures stored landscape, shown turned a quarter
// clockwise.
TEST(QuirkFixtureTest, RotatedMp4CarriesA90DegreeDisplayMatrix) {
  const std::string path = FixturePath(Fixture::kRotated90Mp4);
  const std::vector<StreamInfo> streams = Probe(path);
  const int video = StreamIndex(streams, AVMEDIA_TYPE_VIDEO);
  ASSERT_GE(video, 0);
  EXPECT_EQ(streams[static_cast<size_t>(video)].width, 160);
  EXPECT_EQ(streams[static_cast<size_t>(video)].height, 120);
  EXPECT_EQ(DisplayRotation(path, video), 90);
  // The pictures are stored as drawn: red top left.
  const std::vector<FramePtr> frames = DecodeVideo(path, 1);
  ASSERT_EQ(frames.size(), 1u);
  ExpectColour(RgbPicture(frames[0].get()), 40, 30, {255, 0, 0}, kColourTolerance);
  // Other clips carry no display matrix.
  EXPECT_EQ(DisplayRotation(FixturePath(Fixture::kH264AacMp4), 0), 0);
  EXPECT_THROW(DisplayRotation(path, 5), std::runtime_error);
}

TEST(QuirkFixtureTest, High10IsTenBitH264) {
  const std::string path = FixturePath(Fixture::kH264High10Mkv);
  const std::vector<StreamInfo> streams = Probe(path);
  const int video = StreamIndex(streams, AVMEDIA_TYPE_VIDEO);
  ASSERT_GE(video, 0);
  EXPECT_EQ(streams[static_cast<size_t>(video)].pixel_format, AV_PIX_FMT_YUV420P10LE);
  const std::vector<FramePtr> frames = DecodeVideo(path, 1);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0]->format, AV_PIX_FMT_YUV420P10LE);
}

// The audio starts half a second after the first picture (less the AAC
// encoder's 1024 samples of priming, which come before it).
TEST(QuirkFixtureTest, LateAudioStartsHalfASecondAfterThePicture) {
  const std::string path = FixturePath(Fixture::kLateAudioMp4);
  const std::vector<StreamInfo> streams = Probe(path);
  const std::vector<StreamTimestamps> ts = ReadTimestamps(path);
  const int video = StreamIndex(streams, AVMEDIA_TYPE_VIDEO);
  const int audio = StreamIndex(streams, AVMEDIA_TYPE_AUDIO);
  ASSERT_GE(video, 0);
  ASSERT_GE(audio, 0);
  constexpr double kPriming = 1024 / 44100.0;
  EXPECT_NEAR(ts[static_cast<size_t>(video)].first_seconds, 0.0, 1e-6);
  EXPECT_NEAR(ts[static_cast<size_t>(audio)].first_seconds, 0.5 - kPriming, 0.002);
  EXPECT_NEAR(streams[static_cast<size_t>(audio)].start_seconds, 0.5 - kPriming, 0.002);
  EXPECT_NEAR(ts[static_cast<size_t>(audio)].end_seconds, 2.0, kAudioSlack);
}

// A SubRip stream after the picture and the sound: one cue a second, each
// shown for kSubtitleSeconds, starting with the picture of its second.
TEST(QuirkFixtureTest, SubripMkvHasATextSubtitleStream) {
  const std::string path = FixturePath(Fixture::kSubripMkv);
  const std::vector<StreamInfo> streams = Probe(path);
  ASSERT_EQ(streams.size(), 3u);
  EXPECT_EQ(streams[2].type, AVMEDIA_TYPE_SUBTITLE);
  EXPECT_EQ(streams[2].codec, "subrip");
  const std::vector<StreamTimestamps> ts = ReadTimestamps(path);
  EXPECT_EQ(ts[2].packets, 2);
  EXPECT_TRUE(ts[2].dts_increasing);
  // Matroska shifts every stream alike past the AAC encoder's priming.
  EXPECT_NEAR(ts[2].first_seconds, ts[0].first_seconds, 1e-3);
  EXPECT_NEAR(ts[2].end_seconds, ts[2].first_seconds + 1 + kSubtitleSeconds, 1e-3);
  EXPECT_EQ(TextSubtitle(1), "Subtitle 1");
}

// Clean clips pass the timestamp checks that outputs are held to, pictures
// reordered by B-frames included.
TEST(TimestampTest, CleanClipsHaveIncreasingTimestamps) {
  for (Fixture f : {Fixture::kH264AacMp4, Fixture::kH264AacFlv, Fixture::kMpeg2Mp2Ts}) {
    SCOPED_TRACE(FixtureName(f));
    const std::vector<StreamTimestamps> ts = ReadTimestamps(FixturePath(f));
    ASSERT_EQ(ts.size(), 2u);
    for (const StreamTimestamps& t : ts) {
      EXPECT_TRUE(t.dts_increasing) << t.problem;
      EXPECT_TRUE(t.pts_increasing) << t.problem;
      EXPECT_EQ(t.packets_without_dts, 0);
      EXPECT_GT(t.packets, 40);
      EXPECT_NEAR(t.end_seconds - t.first_seconds, 2.0, kAudioSlack);
    }
  }
}

// Each whole second of the clip shows one opaque white box, 0.8 s long, in
// the lower middle of the picture.
TEST(SubtitleFixtureTest, DvdSubMkvShowsTheDocumentedBoxes) {
  const ClipSpec& clip = FixtureSpec(Fixture::kDvdSubMkv);
  const Box box = SubtitleBox(clip);
  EXPECT_EQ(box.x, 120);
  EXPECT_EQ(box.y, 180);
  EXPECT_EQ(box.width, 80);
  EXPECT_EQ(box.height, 30);
  EXPECT_EQ(kSubtitleArgb, 0xFFFFFFFFu);

  const std::vector<SubtitleBitmap> bitmaps =
      DecodeBitmapSubtitles(FixturePath(Fixture::kDvdSubMkv));
  ASSERT_EQ(bitmaps.size(), 3u);
  // The muxer shifts every stream alike past the audio encoder's priming:
  // the first subtitle starts with the first picture (Matroska counts in
  // milliseconds).
  const std::vector<FramePtr> first = DecodeVideo(FixturePath(Fixture::kDvdSubMkv), 1);
  ASSERT_EQ(first.size(), 1u);
  const double shift = bitmaps[0].start_seconds;
  EXPECT_NEAR(shift, static_cast<double>(first[0]->pts) / 1000, 1e-3);
  EXPECT_LT(shift, 0.05);
  // DVD subtitles keep their display times in steps of 1024/90000 s.
  constexpr double kTimeStep = 1024 / 90000.0;
  for (size_t k = 0; k < bitmaps.size(); ++k) {
    SCOPED_TRACE("subtitle " + std::to_string(k));
    const SubtitleBitmap& b = bitmaps[k];
    EXPECT_NEAR(b.start_seconds, shift + static_cast<double>(k), 1e-3);
    EXPECT_NEAR(b.end_seconds, b.start_seconds + kSubtitleSeconds, kTimeStep);
    EXPECT_EQ(b.box.x, box.x);
    EXPECT_EQ(b.box.y, box.y);
    EXPECT_EQ(b.box.width, box.width);
    EXPECT_EQ(b.box.height, box.height);
    ASSERT_EQ(b.argb.size(), static_cast<size_t>(box.width) * box.height);
    EXPECT_EQ(std::count(b.argb.begin(), b.argb.end(), kSubtitleArgb),
              static_cast<std::ptrdiff_t>(b.argb.size()));
  }
}

// Fixtures asked for at once by several threads (as by several processes)
// end as one whole file each, with no temporary file left.
TEST(FixturePathTest, ConcurrentRequestsLeaveWholeFiles) {
  const TempDir dir;
  const char* previous = std::getenv("VANTELLO_TEST_MEDIA");
  const std::string saved = previous ? previous : "";
  setenv("VANTELLO_TEST_MEDIA", dir.path().c_str(), 1);

  std::vector<std::string> paths(4);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < paths.size(); ++i) {
    // Half of them start from the truncated fixture, which makes its source first.
    const Fixture f = i % 2 ? Fixture::kTruncatedMp4 : Fixture::kH264AacMp4;
    threads.emplace_back([&paths, i, f] { paths[i] = FixturePath(f); });
  }
  for (std::thread& t : threads) t.join();
  if (previous) {
    setenv("VANTELLO_TEST_MEDIA", saved.c_str(), 1);
  } else {
    unsetenv("VANTELLO_TEST_MEDIA");
  }

  EXPECT_EQ(paths[0], paths[2]);
  EXPECT_EQ(paths[1], paths[3]);
  EXPECT_EQ(std::filesystem::path(paths[0]).parent_path(), dir.path());
  int files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    ++files;
  }
  EXPECT_EQ(files, 2);
  const std::optional<StreamInfo> v = FindStream(Probe(paths[0]), AVMEDIA_TYPE_VIDEO);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->frames_or_packets, 50);
  EXPECT_EQ(
      std::filesystem::file_size(paths[1]),
      static_cast<uintmax_t>(0.6 * static_cast<double>(std::filesystem::file_size(paths[0]))));
}

// Clips made straight from a ClipSpec follow every field of it.
struct DirectCase {
  const char* name;
  ClipSpec clip;
  const char* video;  // codec names, "" for none
  const char* audio;
  AVPixelFormat decoded_format;  // NONE: not checked
};

ClipSpec MonoVorbis() {
  ClipSpec s;
  s.format = "ogg";
  s.audio_codec = "libvorbis";
  s.sample_rate = 22050;
  s.channels = 1;
  s.seconds = 1.0;
  s.amplitude = 0.5;
  s.tone_hz = 1000;
  return s;
}

ClipSpec NtscYuv444() {
  ClipSpec s;
  s.format = "matroska";
  s.video_codec = "libx264";
  s.width = 64;
  s.height = 48;
  s.frame_rate = {30000, 1001};
  s.pix_fmt = AV_PIX_FMT_YUV444P;
  s.seconds = 1.0;
  return s;
}

ClipSpec MjpegPcm() {
  ClipSpec s;
  s.format = "avi";
  s.video_codec = "mjpeg";
  s.audio_codec = "pcm_s16le";
  s.sample_rate = 8000;
  s.channels = 6;
  s.seconds = 0.5;
  return s;
}

void PrintTo(const DirectCase& c, std::ostream* os) {
  *os << c.name;
}

class DirectClipTest : public ::testing::TestWithParam<DirectCase> {};

TEST_P(DirectClipTest, FollowsEveryField) {
  const DirectCase& c = GetParam();
  const ClipSpec& clip = c.clip;
  const TempDir dir;
  const std::string path = (dir.path() / "clip").string();
  MakeClip(path, clip);
  const std::vector<StreamInfo> streams = Probe(path);
  ASSERT_EQ(streams.size(), (*c.video ? 1u : 0u) + (*c.audio ? 1u : 0u));
  if (*c.video) {
    const std::optional<StreamInfo> v = FindStream(streams, AVMEDIA_TYPE_VIDEO);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->codec, c.video);
    EXPECT_EQ(v->width, clip.width);
    EXPECT_EQ(v->height, clip.height);
    EXPECT_EQ(v->frames_or_packets, std::lround(clip.seconds * av_q2d(clip.frame_rate)));
    EXPECT_NEAR(v->duration_seconds, clip.seconds, 1 / av_q2d(clip.frame_rate) + 1e-6);
    const std::vector<FramePtr> frames = DecodeVideo(path, 1);
    ASSERT_EQ(frames.size(), 1u);
    if (c.decoded_format != AV_PIX_FMT_NONE) {
      EXPECT_EQ(frames[0]->format, c.decoded_format);
    }
    ExpectColour(RgbPicture(frames[0].get()), clip.width / 4, clip.height / 4, {255, 0, 0},
                 kColourTolerance);
  }
  if (*c.audio) {
    const std::optional<StreamInfo> a = FindStream(streams, AVMEDIA_TYPE_AUDIO);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->codec, c.audio);
    EXPECT_EQ(a->sample_rate, clip.sample_rate);
    EXPECT_EQ(a->channels, clip.channels);
    int rate = 0, channels = 0;
    const std::vector<int16_t> samples = DecodeAudioS16(path, &rate, &channels);
    EXPECT_EQ(rate, clip.sample_rate);
    ASSERT_EQ(channels, clip.channels);
    EXPECT_NEAR(static_cast<double>(samples.size()) / channels / rate, clip.seconds, kAudioSlack);
    int peak = 0;
    for (int16_t s : samples) peak = std::max(peak, std::abs(static_cast<int>(s)));
    EXPECT_NEAR(peak / 32768.0, clip.amplitude, kAmplitudeTolerance * clip.amplitude);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Clips, DirectClipTest,
    ::testing::Values(DirectCase{"MonoVorbisOgg", MonoVorbis(), "", "vorbis", AV_PIX_FMT_NONE},
                      DirectCase{"NtscYuv444Mkv", NtscYuv444(), "h264", "", AV_PIX_FMT_YUV444P},
                      DirectCase{"MjpegSixChannelPcmAvi", MjpegPcm(), "mjpeg", "pcm_s16le",
                                 AV_PIX_FMT_NONE}),
    [](const ::testing::TestParamInfo<DirectCase>& info) { return std::string(info.param.name); });

// Requests the libraries cannot meet fail with a message that says why, and
// leave no file behind.
TEST(MakeClipTest, RefusesWhatCannotBeMade) {
  struct Case {
    ClipSpec clip;
    const char* message_part;
  };
  auto with = [](const char* format, const char* video, const char* audio) {
    ClipSpec s;
    s.format = format;
    s.video_codec = video;
    s.audio_codec = audio;
    s.seconds = 0.2;
    return s;
  };
  // (libx264 refuses odd sizes too, but leaks on that path, which the
  // sanitizer build reports.)
  ClipSpec surround_mp2 = with("mpegts", "", "mp2");
  surround_mp2.channels = 6;
  ClipSpec opus_44100 = with("ogg", "", "libopus");
  ClipSpec yuv444_mpeg4 = with("avi", "mpeg4", "");
  yuv444_mpeg4.pix_fmt = AV_PIX_FMT_YUV444P;
  ClipSpec no_tracks = with("matroska", "", "aac");
  no_tracks.audio_tracks = 0;
  ClipSpec webm_subtitles = with("webm", "libvpx", "");
  webm_subtitles.bitmap_subtitles = true;
  ClipSpec slanted = with("mp4", "libx264", "");
  slanted.rotation = 45;
  ClipSpec audio_after_end = with("matroska", "", "aac");
  audio_after_end.audio_delay_seconds = 0.2;
  ClipSpec bitmap_as_text = with("matroska", "libx264", "");
  bitmap_as_text.text_subtitle_codec = "dvdsub";
  const Case cases[] = {
      {with("no-such-format", "libx264", ""), "no muxer named \"no-such-format\""},
      {with("mp4", "no-such-codec", ""), "no encoder named \"no-such-codec\""},
      {with("mp4", "aac", ""), "\"aac\" is not a video encoder"},
      {with("webm", "libx264", ""), "the webm format does not take libx264"},
      // Refused only by the muxer's header, once the file exists.
      {with("ogg", "libx264", ""), "writing the ogg header"},
      {with("mp4", "", ""), "needs a video or an audio encoder"},
      {surround_mp2, "opening the mp2 encoder at 44100 Hz, 6 channels"},
      {opus_44100, "libopus does not take 44100 Hz"},
      {yuv444_mpeg4, "mpeg4 does not take pixel format yuv444p"},
      {no_tracks, "bad audio track count"},
      {webm_subtitles, "the webm format does not take dvdsub"},
      {slanted, "bad rotation"},
      {audio_after_end, "the audio must start within the clip"},
      {bitmap_as_text, "\"dvdsub\" is not a text subtitle encoder"},
  };
  const TempDir dir;
  const std::string path = (dir.path() / "clip").string();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message_part);
    try {
      MakeClip(path, c.clip);
      ADD_FAILURE() << "made a clip";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.message_part), std::string::npos) << e.what();
    }
    EXPECT_FALSE(std::filesystem::exists(path));
  }
}

TEST(TruncatedCopyTest, KeepsTheLeadingBytes) {
  const TempDir dir;
  const std::string source = dir.Write("source", "0123456789");
  const std::string destination = (dir.path() / "cut").string();
  TruncatedCopy(source, destination, 0.35);
  std::ifstream in(destination, std::ios::binary);
  const std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(kept, "012");
  EXPECT_THROW(TruncatedCopy(source, destination, 1.5), std::runtime_error);
  EXPECT_THROW(TruncatedCopy((dir.path() / "missing").string(), destination, 0.5),
               std::runtime_error);
}

TEST(DamagedCopyTest, FlipsBitsAndZeroesRanges) {
  const TempDir dir;
  const std::string source = dir.Write("source", std::string(1000, 'a'));
  const std::string flipped = (dir.path() / "flipped").string();
  BitFlippedCopy(source, flipped, 10, 0.5, 7);
  std::ifstream in(flipped, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(bytes.size(), 1000u);
  int changed = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == 'a') continue;
    ++changed;
    EXPECT_GE(i, 500u);
  }
  EXPECT_GT(changed, 0);
  EXPECT_LE(changed, 10);
  // The same seed, the same damage.
  const std::string again = (dir.path() / "again").string();
  BitFlippedCopy(source, again, 10, 0.5, 7);
  std::ifstream in2(again, std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in2)), std::istreambuf_iterator<char>()),
            bytes);

  const std::string zeroed = (dir.path() / "zeroed").string();
  ZeroFilledCopy(source, zeroed, 0.25, 0.5);
  std::ifstream in3(zeroed, std::ios::binary);
  const std::string z((std::istreambuf_iterator<char>(in3)), std::istreambuf_iterator<char>());
  ASSERT_EQ(z.size(), 1000u);
  EXPECT_EQ(z.substr(0, 250), std::string(250, 'a'));
  EXPECT_EQ(z.substr(250, 250), std::string(250, '\0'));
  EXPECT_EQ(z.substr(500), std::string(500, 'a'));
  EXPECT_THROW(ZeroFilledCopy(source, zeroed, 0.6, 0.5), std::runtime_error);
  EXPECT_THROW(BitFlippedCopy(source, flipped, 1, 1.0, 7), std::runtime_error);
}

}  // namespace

// The playback quirks hold what they are made to show.
TEST(PlaybackQuirkFixtureTest, AudioChangesFormatHalfwayWithTimestampsRunningOn) {
  const std::vector<StreamInfo> streams = Probe(FixturePath(Fixture::kAudioFormatChangeTs));
  const std::optional<StreamInfo> a = FindStream(streams, AVMEDIA_TYPE_AUDIO);
  const std::optional<StreamInfo> v = FindStream(streams, AVMEDIA_TYPE_VIDEO);
  ASSERT_TRUE(a);
  ASSERT_TRUE(v);
  EXPECT_EQ(a->sample_rate, 44100);  // what the stream says: the first half's
  EXPECT_NEAR(a->duration_seconds, 2.0, 0.1);
  EXPECT_EQ(v->frames_or_packets, 50);
}

TEST(PlaybackQuirkFixtureTest, DamagedVideoGivesNoPictureButSound) {
  const std::string path = FixturePath(Fixture::kDamagedVideoMkv);
  std::vector<FramePtr> pictures;
  try {
    pictures = DecodeVideo(path);
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(pictures.empty());
  int rate = 0;
  EXPECT_GT(DecodeAudioS16(path, &rate, nullptr).size(), 80000u);
  EXPECT_EQ(rate, 44100);
}

TEST(PlaybackQuirkFixtureTest, RotatedClipKeepsItsPictures) {
  const std::string path = FixturePath(Fixture::kRotatedMp4);
  const std::optional<StreamInfo> v = FindStream(Probe(path), AVMEDIA_TYPE_VIDEO);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->width, 160);
  EXPECT_EQ(v->height, 120);
  EXPECT_EQ(DecodeVideo(path).size(), 50u);
}
