// A conversion keeps what users care about: every sound track with its own
// channels, rate, language and title, the subtitles in the container's own
// kind, the chapters and the tags that describe the content; and a stream
// that already is what the profile asks for is copied as it is.
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "profiles/conversion.h"
#include "profiles/conversion_option.h"
#include "profiles/resource_path.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/test_media.h"
#include "transcoder/av_ptr.h"
#include "transcoder/convert_in_process.h"
#include "transcoder/engine.h"
#include "transcoder/subtitle_text.h"

namespace {

using test_media::Fixture;

std::string Convert(const std::vector<std::string>& arguments) {
  return ConvertInProcess(arguments);
}

// What a file holds, as a player or a photo library reads it.
struct Track {
  AVMediaType type;
  std::string codec;
  int channels = 0, sample_rate = 0;
  std::string language, title;
  bool is_default = false;
};
struct Contents {
  std::vector<Track> tracks;  // audio and subtitles, in file order
  std::vector<std::string> chapters;
  std::map<std::string, std::string> tags;
  int width = 0, height = 0;
};

std::string Tag(const AVDictionary* tags, const char* key) {
  const AVDictionaryEntry* e = av_dict_get(tags, key, nullptr, 0);
  return e ? e->value : "";
}

Contents Read(const std::string& path) {
  Contents c;
  AVFormatContext* raw = nullptr;
  if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) {
    ADD_FAILURE() << "cannot open " << path;
    return c;
  }
  InputContextPtr in(raw);
  avformat_find_stream_info(in.get(), nullptr);
  for (unsigned i = 0; i < in->nb_streams; ++i) {
    const AVStream* st = in->streams[i];
    const AVCodecParameters* par = st->codecpar;
    if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
      c.width = par->width;
      c.height = par->height;
      continue;
    }
    if (par->codec_type != AVMEDIA_TYPE_AUDIO && par->codec_type != AVMEDIA_TYPE_SUBTITLE) continue;
    // MP4 names a track by its handler.
    const std::string title = Tag(st->metadata, "title").empty() ? Tag(st->metadata, "handler_name")
                                                                 : Tag(st->metadata, "title");
    c.tracks.push_back({par->codec_type, avcodec_get_name(par->codec_id),
                        par->ch_layout.nb_channels, par->sample_rate, Tag(st->metadata, "language"),
                        title, (st->disposition & AV_DISPOSITION_DEFAULT) != 0});
  }
  for (unsigned i = 0; i < in->nb_chapters; ++i)
    c.chapters.push_back(Tag(in->chapters[i]->metadata, "title"));
  const AVDictionaryEntry* e = nullptr;
  while ((e = av_dict_get(in->metadata, "", e, AV_DICT_IGNORE_SUFFIX))) c.tags[e->key] = e->value;
  return c;
}

ConversionOption Profile(const std::string& file, const std::string& quality) {
  ConversionOption option{};
  ReadProfile(quality.c_str(), &option, (ProfileFolder() + file).c_str());
  return option;
}

struct ProfileCase {
  const char* name;
  const char* profile;
  const char* quality;
  // The sound tracks: codec, channels and rate, language; then the
  // subtitle codecs.
  std::vector<Track> audio;
  std::vector<std::string> subtitles;
};

// The packets of the first stream of `type`: when each is shown, in
// seconds, and its payload.
std::vector<std::pair<double, std::string>> TimedPackets(const std::string& path,
                                                         AVMediaType type) {
  std::vector<std::pair<double, std::string>> packets;
  AVFormatContext* raw = nullptr;
  if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) return packets;
  InputContextPtr in(raw);
  avformat_find_stream_info(in.get(), nullptr);
  const int index = av_find_best_stream(in.get(), type, -1, -1, nullptr, 0);
  PacketPtr pkt(av_packet_alloc());
  while (index >= 0 && av_read_frame(in.get(), pkt.get()) >= 0) {
    if (pkt->stream_index == index) {
      packets.emplace_back(pkt->pts * av_q2d(in->streams[index]->time_base),
                           std::string(reinterpret_cast<const char*>(pkt->data), pkt->size));
    }
    av_packet_unref(pkt.get());
  }
  return packets;
}

// The payloads of the first stream of `type`, in file order.
std::vector<std::string> Packets(const std::string& path, AVMediaType type) {
  std::vector<std::string> payloads;
  for (auto& [seconds, payload] : TimedPackets(path, type)) payloads.push_back(std::move(payload));
  return payloads;
}

TEST(KeepTracks, EveryTrackTagAndChapterReachesTheOutput) {
  const std::string source = test_media::FixturePath(Fixture::kMultiTrackMkv);
  using T = Track;
  const auto a = AVMEDIA_TYPE_AUDIO;
  const ProfileCase cases[] = {
      {"mp4",
       "mp4_h264.ini",
       "Same as Source",
       {T{a, "aac", 2, 48000, "eng", "English", true}, T{a, "aac", 1, 44100, "ger", "Deutsch"}},
       {"mov_text", "mov_text"}},
      {"matroska",
       "mkv_h264.ini",
       "Same as Source",
       {T{a, "aac", 2, 48000, "eng", "English", true}, T{a, "aac", 1, 44100, "ger", "Deutsch"}},
       {"subrip", "ass"}},
      {"webm",
       "webm_vp9.ini",
       "Same as Source",
       {T{a, "opus", 2, 48000, "eng", "English", true}, T{a, "opus", 1, 48000, "ger", "Deutsch"}},
       {"webvtt", "webvtt"}},
      // One track only: the default one, at the profile's rate.
      {"mp3",
       "mp3.ini",
       "High Quality (320 kbit/s)",
       {T{a, "mp3", 2, 44100, "eng", "English"}},
       {}},
  };
  for (const ProfileCase& c : cases) {
    SCOPED_TRACE(c.name);
    ConversionOption option = Profile(c.profile, c.quality);
    ASSERT_NE(option.TargetType[0], '\0') << "no quality " << c.quality << " in " << c.profile;
    TempDir dir;
    const std::string output = (dir.path() / ("out." + std::string(option.TargetType))).string();
    ASSERT_EQ(Convert(Conversion::MakeArguments(option, source, output)), "");
    const Contents out = Read(output);

    std::vector<Track> audio;
    std::vector<std::string> subtitles;
    for (const Track& t : out.tracks) {
      if (t.type == AVMEDIA_TYPE_AUDIO) audio.push_back(t);
      if (t.type == AVMEDIA_TYPE_SUBTITLE) subtitles.push_back(t.codec);
    }
    ASSERT_EQ(audio.size(), c.audio.size());
    for (std::size_t k = 0; k < audio.size(); ++k) {
      SCOPED_TRACE("audio track " + std::to_string(k));
      EXPECT_EQ(audio[k].codec, c.audio[k].codec);
      EXPECT_EQ(audio[k].channels, c.audio[k].channels);
      EXPECT_EQ(audio[k].sample_rate, c.audio[k].sample_rate);
      if (c.audio.size() > 1) {
        EXPECT_EQ(audio[k].language, c.audio[k].language);
        EXPECT_EQ(audio[k].title, c.audio[k].title);
      }
    }
    if (c.audio.size() > 1) {
      EXPECT_TRUE(audio[0].is_default);
      EXPECT_FALSE(audio[1].is_default);
      // Each track is its own source's: the first plays 440 Hz, the second 880 Hz.
      int rate = 0, channels = 0;
      const auto second = test_media::DecodeAudioS16(output, 1, &rate, &channels);
      EXPECT_EQ(channels, 1);
      EXPECT_GT(second.size(), 0u);
    }
    EXPECT_EQ(subtitles, c.subtitles);
    EXPECT_EQ(out.chapters, (std::vector<std::string>{"Chapter 1", "Chapter 2"}));
    EXPECT_EQ(out.tags.count("title") ? out.tags.at("title") : "", "Family holiday");
    if (std::string(c.name) != "mp3") {
      ASSERT_TRUE(out.tags.count("creation_time"));
      EXPECT_EQ(out.tags.at("creation_time").substr(0, 19), "2021-07-14T09:30:00");
    }
    // The camera's encoder tag is not ours to repeat.
    EXPECT_NE(out.tags.count("encoder") ? out.tags.at("encoder") : "", "SomeCam 1.0");
  }
}

TEST(KeepTracks, WhatAlreadyFitsIsCopiedUnlessAskedToEncode) {
  struct Case {
    const char* name;
    Fixture fixture;
    const char* profile;
    const char* quality;
    bool always_reencode;
    bool video_copied;
  };
  const Case cases[] = {
      {"720p H.264/AAC into MP4", Fixture::kH264Aac720pMp4, "mp4_h264.ini", "Same as Source", false,
       true},
      {"the same, always re-encoded", Fixture::kH264Aac720pMp4, "mp4_h264.ini", "Same as Source",
       true, false},
      {"a box smaller than the picture", Fixture::kH264Aac720pMp4, "mp4_h264.ini",
       "480p (SD, 480 lines at most)", false, false},
      {"10-bit into an 8-bit profile", Fixture::kH264High10Mkv, "mp4_h264.ini", "Same as Source",
       false, false},
      {"MPEG-4 part 2 from AVI into MP4", Fixture::kMpeg4Mp3Avi, "mp4_mpeg4.ini", "Same as Source",
       false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConversionOption option = Profile(c.profile, c.quality);
    ASSERT_NE(option.TargetType[0], '\0') << "no quality " << c.quality << " in " << c.profile;
    option.bAlwaysReencode = c.always_reencode;
    const std::string source = test_media::FixturePath(c.fixture);
    TempDir dir;
    const std::string output = (dir.path() / ("out." + std::string(option.TargetType))).string();
    LogCapture log;
    ASSERT_EQ(Convert(Conversion::MakeArguments(option, source, output)), "");
    const bool identical =
        Packets(output, AVMEDIA_TYPE_VIDEO) == Packets(source, AVMEDIA_TYPE_VIDEO);
    EXPECT_EQ(identical, c.video_copied);
    EXPECT_EQ(log.Find("-> #0.0 copied: it already fits") != nullptr, c.video_copied);
  }
}

TEST(KeepTracks, APhoneClipKeepsItsDatePlaceAndTurn) {
  const std::string source = test_media::FixturePath(Fixture::kPhoneMp4);
  for (const bool reencode : {false, true}) {
    SCOPED_TRACE(reencode ? "re-encoded" : "copied");
    ConversionOption option = Profile("mp4_h264.ini", "Same as Source");
    option.bAlwaysReencode = reencode;
    TempDir dir;
    const std::string output = (dir.path() / "out.mp4").string();
    ASSERT_EQ(Convert(Conversion::MakeArguments(option, source, output)), "");
    const Contents out = Read(output);
    ASSERT_TRUE(out.tags.count("creation_time"));
    EXPECT_EQ(out.tags.at("creation_time").substr(0, 19), "2024-05-01T12:34:56");
    EXPECT_EQ(out.tags.count("location") ? out.tags.at("location") : "", "+48.8584+002.2945/");
    EXPECT_EQ(out.tags.count("title") ? out.tags.at("title") : "", "Eiffel tower");
    // Shown upright either way: copied with its turn, or turned when encoded.
    if (reencode) {
      EXPECT_EQ(test_media::DisplayRotation(output, 0), 0);
      EXPECT_EQ(out.width, 120);
      EXPECT_EQ(out.height, 160);
    } else {
      EXPECT_EQ(test_media::DisplayRotation(output, 0), 90);
    }
  }
}

// A source of a studio's bit rate (here MJPEG at over 100 Mbit/s) sets no
// peak rate an encoder refuses: SVT-AV1 takes at most 100 Mbit/s.
TEST(KeepTracks, AStudioRateSourceConvertsToAv1) {
  TempDir dir;
  test_media::ClipSpec clip;
  clip.format = "avi";
  clip.video_codec = "mjpeg";
  clip.width = 1920;
  clip.height = 1080;
  clip.frame_rate = {30, 1};
  clip.seconds = 0.1;
  clip.grain = 40;
  const std::string source = (dir.path() / "studio.avi").string();
  test_media::MakeClip(source, clip);
  ConversionOption option = Profile("mkv_av1.ini", "Same as Source");
  const std::string output = (dir.path() / "out.mkv").string();
  const std::vector<std::string> arguments = Conversion::MakeArguments(option, source, output);
  ASSERT_NE(std::find(arguments.begin(), arguments.end(), "-cap_to_source"), arguments.end());
  EXPECT_EQ(Convert(arguments), "");
}

// Subtitles drawn into the picture, for players that show none: the
// frames differ from the plain conversion's in the lower part of the
// picture, where the text is, and the output has no subtitle track.
TEST(KeepTracks, BurntInSubtitlesAreInThePicture) {
  const std::string source = test_media::FixturePath(Fixture::kSubripMkv);
  TempDir dir;
  std::vector<std::vector<FramePtr>> frames;
  for (const bool burn : {false, true}) {
    ConversionOption option = Profile("mp4_h264.ini", "Same as Source");
    option.bBurnSubtitles = burn;
    const std::string output = (dir.path() / (burn ? "burnt.mp4" : "plain.mp4")).string();
    ASSERT_EQ(Convert(Conversion::MakeArguments(option, source, output)), "");
    frames.push_back(test_media::DecodeVideo(output, 15));
    if (burn) {
      for (const Track& t : Read(output).tracks) EXPECT_NE(t.type, AVMEDIA_TYPE_SUBTITLE);
    }
  }
  ASSERT_EQ(frames[0].size(), 15u);
  ASSERT_EQ(frames[1].size(), 15u);
  // 0.4 s in, while the first subtitle shows.
  const AVFrame* plain = frames[0][10].get();
  const AVFrame* burnt = frames[1][10].get();
  int changed_low = 0, changed_high = 0;
  for (int y = 0; y < plain->height; y += 2) {
    for (int x = 0; x < plain->width; x += 2) {
      const test_media::Rgb a = test_media::SamplePixel(plain, x, y);
      const test_media::Rgb b = test_media::SamplePixel(burnt, x, y);
      const bool differs = std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b) > 60;
      (y > plain->height * 2 / 3 ? changed_low : changed_high) += differs;
    }
  }
  EXPECT_GT(changed_low, 20);
  EXPECT_LT(changed_high, changed_low / 4);
}

// A subtitle file beside the video, written by an old Windows program in
// its code page, becomes a track of the output in the container's own kind,
// its text in UTF-8, its cues where they were.
TEST(KeepTracks, ASubtitleFileBesideTheVideoBecomesATrack) {
  TempDir dir;
  const std::string video = (dir.path() / "clip.mp4").string();
  std::filesystem::copy_file(test_media::FixturePath(Fixture::kH264AacMp4), video);
  const std::string subtitles =
      dir.Write("clip.srt", "1\r\n00:00:00,500 --> 00:00:01,500\r\nD\xe9j\xe0 vu\r\n\r\n");
  ASSERT_EQ(SidecarSubtitlePath(video), subtitles);
  const std::optional<std::string> charset = SubtitleFileCharset(subtitles);
  ASSERT_TRUE(charset);
  EXPECT_EQ(*charset, "WINDOWS-1252");
  const struct {
    const char* profile;
    const char* extension;
    const char* codec;
  } cases[] = {{"mkv_h264.ini", "mkv", "subrip"}, {"mp4_h264.ini", "mp4", "mov_text"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.profile);
    const ConversionOption option = Profile(c.profile, "Same as Source");
    const std::string output = (dir.path() / (std::string("out.") + c.extension)).string();
    ASSERT_EQ(
        Convert(Conversion::MakeArguments(option, video, output, {"file:" + subtitles, *charset})),
        "");
    std::vector<std::string> codecs;
    for (const Track& t : Read(output).tracks) {
      if (t.type == AVMEDIA_TYPE_SUBTITLE) codecs.push_back(t.codec);
    }
    EXPECT_EQ(codecs, std::vector<std::string>{c.codec});
    // The cue with the text (MP4 fills the time before it with an empty one).
    bool found = false;
    for (const auto& [seconds, text] : TimedPackets(output, AVMEDIA_TYPE_SUBTITLE)) {
      if (text.find("D\xc3\xa9j\xc3\xa0 vu") == std::string::npos) continue;
      found = true;
      EXPECT_NEAR(seconds, 0.5, 0.05);
    }
    EXPECT_TRUE(found);
  }
}

// A file from another program with two sound tracks of different codecs
// (AC-3 and AAC): both reach a Matroska output.
TEST(KeepTracks, ARealFileKeepsBothItsSoundTracks) {
  const std::string source = VANTELLO_REAL_MEDIA_DIR "/exo_mp4_sample_ac3_aac.mp4";
  if (!std::filesystem::exists(source)) GTEST_SKIP() << "no " << source;
  ConversionOption option = Profile("mkv_h264.ini", "Same as Source");
  TempDir dir;
  const std::string output = (dir.path() / "out.mkv").string();
  ASSERT_EQ(Convert(Conversion::MakeArguments(option, source, output)), "");
  const Contents in = Read(source);
  const Contents out = Read(output);
  std::size_t in_audio = 0, out_audio = 0;
  for (const Track& t : in.tracks) in_audio += t.type == AVMEDIA_TYPE_AUDIO;
  for (const Track& t : out.tracks) out_audio += t.type == AVMEDIA_TYPE_AUDIO;
  EXPECT_EQ(in_audio, 2u);
  EXPECT_EQ(out_audio, in_audio);
}

}  // namespace
