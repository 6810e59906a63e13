// Small real media clips made at test time with the media libraries, and the
// helpers that tests use to look inside what the converter and the player
// produce.
//
// Every picture is four solid quadrants, top-left red (255,0,0), top-right
// green (0,255,0), bottom-left blue (0,0,255) and bottom-right white, with a
// grey (128,128,128) vertical bar 1/16 of the width wide that moves from the
// left edge to the right edge over the clip's length. The bar only covers the
// middle band (rows from 40% to 60% of the height), so the quadrant centres
// (25% and 75% of the width and height) always show their solid colour.
// Every audio channel carries the same sine tone; a clip with several audio
// streams gives each stream a tone of its own (see ClipSpec::audio_tracks).
// A clip with bitmap subtitles shows a white box at whole seconds (see
// SubtitleBox).
#pragma once

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
#include <libavutil/rational.h>
}

#include <cstdint>
#include <string>
#include <vector>

#include "transcoder/av_ptr.h"

namespace test_media {

// The tags of one stream of a clip, by its index in the file.
struct StreamTags {
  int stream = 0;
  std::string language;  // ISO 639-2, "ger"; empty: none
  std::string title;     // empty: none
  bool is_default = false;
};

struct ClipSpec {
  std::string format;       // muxer name: "mp4", "avi", "matroska", "webm", "mpegts", "mp3", ...
  std::string video_codec;  // encoder name, empty for no video
  std::string audio_codec;  // encoder name, empty for no audio
  int width = 160, height = 120;
  AVRational frame_rate{25, 1};
  // NONE: yuv420p or yuvj420p, whichever the encoder lists first, else its first format.
  AVPixelFormat pix_fmt = AV_PIX_FMT_NONE;
  double seconds = 2.0;
  int sample_rate = 44100;
  int channels = 2;
  // The channels' layout as a channel mask (AV_CH_LAYOUT_5POINT1 for
  // 5.1(side)); 0: the libraries' default layout for `channels`.
  uint64_t channel_mask = 0;
  double amplitude = 0.25;  // peak of the sine tone, full scale = 1.0
  double tone_hz = 440.0;
  // Audio streams, each made with audio_codec and carrying its tone on every
  // channel. Stream k (0-based, in file order) plays tone_hz * (k + 1), so
  // tests can tell the streams apart. Ignored without audio_codec.
  int audio_tracks = 1;
  // Adds one DVD (bitmap) subtitle stream, made with the "dvdsub" encoder,
  // after the video and audio streams. Subtitle k (0-based) starts at k
  // seconds, for every whole second before the clip's end, and is shown for
  // kSubtitleSeconds (or to the clip's end, if sooner): it starts with the
  // picture shown k seconds into the clip, at the same timestamp (a muxer may
  // shift all the streams alike, as Matroska does by the AAC encoder's 23 ms
  // of priming). Each is one solid, opaque box of colour kSubtitleArgb at
  // SubtitleBox(clip), drawn with a four-entry palette (0 transparent, 1 the
  // box's colour).
  bool bitmap_subtitles = false;

  // The quirks of files from other encoders.
  //
  // Added to every timestamp in the file, so that the first picture is shown
  // at this time rather than at 0 (broadcast MPEG-TS files start at 1.4 s or
  // so).
  double start_seconds = 0.0;
  // The audio streams start this much after the first picture and end with
  // the clip, so they last seconds - audio_delay_seconds (as camera and phone
  // recordings often do). The tone keeps its phase as if it had started at 0.
  double audio_delay_seconds = 0.0;
  // A clockwise turn in degrees (0, 90, 180 or 270) for showing the pictures,
  // stored as a display matrix on the video stream as phones tag their
  // portrait clips: with 90, pictures stored 160x120 are shown 120x160. The
  // pictures themselves are drawn as stored. 0: no display matrix.
  int rotation = 0;
  // Adds one text subtitle stream, made with this encoder ("subrip" or
  // "ass"), after every other stream. It is timed like the bitmap subtitles
  // (subtitle k starts at k seconds and is shown for kSubtitleSeconds) and
  // subtitle k reads TextSubtitle(k). Empty: none.
  std::string text_subtitle_codec;
  // When the last text subtitle ends, in seconds, if after the clip's end
  // (a cue left on screen past the pictures, which makes the container last
  // longer than the picture and sound); 0: like the others.
  double last_text_subtitle_until = 0.0;
  // The text subtitles' words written in Windows-1252 rather than UTF-8, as
  // old muxers left SubRip in Matroska and AVI files: subtitle k then reads
  // AccentedTextSubtitle(k), stored in that character set.
  bool text_subtitles_windows_1252 = false;
  // Tracks described one by one, with tags of their own.
  struct Track {
    std::string codec;     // encoder; empty: the clip's audio_codec (audio tracks)
    int channels = 0;      // 0: the clip's
    int sample_rate = 0;   // 0: the clip's
    std::string language;  // ISO 639-2, e.g. "eng"; empty: none
    std::string title;     // empty: none
    bool is_default = false;
  };
  // The audio streams, in file order, in place of audio_tracks when not
  // empty; track k still plays tone_hz * (k + 1).
  std::vector<Track> audio_track_list;
  // More text subtitle streams ("subrip" or "ass"), after the one of
  // text_subtitle_codec, timed and worded like it.
  std::vector<Track> text_subtitle_tracks;
  // The file's tags, and chapters: `chapters` of equal length over the clip,
  // chapter k (0-based) titled "Chapter k+1".
  std::vector<std::pair<std::string, std::string>> tags;
  int chapters = 0;
  // Grain over the whole picture, new in every picture (as film and camera
  // noise are), so that encoders must spend bits on it: each pixel's colour
  // moves by up to `grain` levels either way, from a fixed pseudo-random
  // sequence. 0: the clean quadrants.
  int grain = 0;
  // Interlaced pictures, as TV and camcorder clips are: each picture holds
  // two fields shot half a picture's time apart, the top one (even rows)
  // first, so the bar of the odd rows stands where it is half a picture
  // later. Encoded interlaced and flagged top field first.
  bool interlaced = false;
  // Interlaced video as a camera records it: each picture woven from two
  // fields half a picture apart, the top field (even rows) drawn at the
  // picture's time and the bottom field (odd rows) half a picture later, so
  // the moving bar's edges comb; stored and flagged interlaced, top field
  // first (use "mpeg2video").
  bool woven = false;
  // The woven pictures stored as progressive ones, as a file that does not
  // say it is interlaced.
  bool woven_unflagged = false;
  // The shape of the stored pixels; {1, 1} is square.
  AVRational sample_aspect_ratio{1, 1};
  // How the pictures' colours are stored: the matrix (AVCOL_SPC_SMPTE170M
  // for BT.601, or AVCOL_SPC_BT709), whether the file says so (untagged
  // files leave players to guess from the size), and full range (0-255)
  // rather than limited (16-235; pixel formats named yuvj are always full).
  AVColorSpace colour_matrix = AVCOL_SPC_SMPTE170M;
  bool colours_tagged = true;
  bool full_range = false;
  // Languages, titles and the default flag of some streams; the others keep
  // the muxer's own.
  std::vector<StreamTags> stream_tags;
};

// The text of text subtitle k (0-based): "Subtitle k".
std::string TextSubtitle(int k);
// The text of text subtitle k of a clip whose subtitles are in
// Windows-1252, as UTF-8: "Déjà vu k".
std::string AccentedTextSubtitle(int k);

// How long each bitmap subtitle is shown, and its colour as ARGB.
constexpr double kSubtitleSeconds = 0.8;
constexpr uint32_t kSubtitleArgb = 0xFFFFFFFF;  // opaque white

struct Box {
  int x, y, width, height;
};
// Where the bitmap subtitles of a clip made from `clip` sit on its picture:
// width/4 wide and height/8 high (each rounded down to an even number, at
// least 2), centred across the picture (x = (width - box width) / 2, rounded
// down to an even column) with its top at 3/4 of the height (rounded down to
// an even row). In a 320x240 picture that is x 120, y 180, 80x30: its left
// half lies over the blue quadrant, where it shows; its right half lies over
// the white one.
Box SubtitleBox(const ClipSpec& clip);

// A 320x240 H.264/AAC MP4 clip of `seconds`, the size window tests use.
ClipSpec SmallMp4Clip(double seconds);

// Writes a clip to `path`; throws std::runtime_error naming the step and the
// library's error text on failure, removing the file if it had been created.
// On one machine, clips of the same ClipSpec come out byte for byte the same
// (pictures of 640x360 and more are encoded on every core, and their bytes
// depend on the core count).
void MakeClip(const std::string& path, const ClipSpec& clip);

// Copies the first `fraction` (0..1) of the bytes of `source` to
// `destination`: a file cut short, as a broken download leaves it.
void TruncatedCopy(const std::string& source, const std::string& destination, double fraction);

// Copies `source` to `destination` with `flips` single bits flipped at
// places spread over the bytes from `from` (0..1, a fraction of the size) to
// the end, as a bad disk or a broken transfer leaves a file. The places
// follow from `seed` alone: the same on every machine.
void BitFlippedCopy(const std::string& source, const std::string& destination, int flips,
                    double from, uint32_t seed);

// Copies `source` to `destination` with the bytes from `from` to `to`
// (fractions of the size, 0..1) set to zero, as an interrupted copy or a
// disk's lost blocks leave a file. 0 to 1 zeroes the whole file.
void ZeroFilledCopy(const std::string& source, const std::string& destination, double from,
                    double to);

// Writes one picture of the quadrants as an image file: `codec` "mjpeg"
// gives a JPEG, "png" a PNG.
void MakePicture(const std::string& path, const std::string& codec);

// Copies the MP3 file `mp3` to `destination` with the image file `picture`
// (JPEG or PNG) as its cover art, in an ID3v2.3 tag put before it as
// taggers do. The demuxer shows it as an attached picture.
void CoverArtCopy(const std::string& mp3, const std::string& picture,
                  const std::string& destination);

// Ready-made clips, 2 seconds of 160x120 at 25 fps and 44100 Hz stereo
// unless the name says otherwise.
enum class Fixture {
  kH264AacMp4,
  kMpeg4Mp3Avi,
  kVp9OpusWebm,  // Opus at 48000 Hz
  kVp8VorbisMkv,
  kMpeg2Mp2Ts,
  kMp3Audio,      // audio only
  kWavAudio,      // pcm_s16le, audio only
  kVideoOnlyMp4,  // H.264, no audio
  kOddSizeMkv,    // 321x241 FFV1 with FLAC audio
  kTruncatedMp4,  // kH264AacMp4 cut to 60%: no moov atom, does not open
  k50FpsMp4,      // H.264/AAC at 50 fps
  k12_5FpsMp4,    // H.264/AAC at 12.5 fps
  kTruncatedTs,   // kMpeg2Mp2Ts cut to 60%: opens, but the data ends early
  kTwoAudioMkv,   // H.264 with two AAC streams: 440 Hz, then 880 Hz
  kDvdSubMkv,     // 320x240, 3 s, H.264/AAC with DVD bitmap subtitles
  // Quirks of files from other encoders:
  kWmv2Wma2Asf,      // ASF (millisecond timestamps, preroll) with WMV2 and WMA2
  kVp8VorbisWebm,    // WebM (millisecond timestamps)
  kH264AacFlv,       // FLV (millisecond timestamps) with H.264 and AAC
  kFlv1Mp3Flv,       // FLV1 (Sorenson H.263) and MP3 at 30000/1001 fps: frames 33 or 34 ms apart
  kMpeg2Mp2StartTs,  // MPEG-TS MPEG-2 and MP2 whose first picture is at 1.4 s
  kRotated90Mp4,   // H.264/AAC stored 160x120 with a display matrix turning it 90 degrees clockwise
  kH264High10Mkv,  // 10-bit H.264 (yuv420p10le) with AAC
  kLateAudioMp4,   // H.264/AAC whose audio starts 0.5 s after the first picture
  kSubripMkv,      // H.264/AAC with a SubRip text subtitle stream (2 cues)
  kH264Aac720pMp4,     // 1 s of 1280x720 16:9 H.264/AAC, larger than the small profile sizes
  kMpeg2WidePixelsTs,  // MPEG-2/MP2 stored 352x288 with 16:11 pixels: shown 16:9
  kNotMedia,           // a few lines of plain text named .mp4; does not open

  // Playback quirks of files from other encoders.
  // MPEG-2/MP2 in MPEG-TS whose one audio stream changes format halfway, as
  // broadcast recordings do: 1 s of 44100 Hz stereo, then 1 s of 22050 Hz
  // mono, the timestamps running on.
  kAudioFormatChangeTs,
  // kH264AacMp4 remuxed to Matroska with junk in place of every video
  // packet's payload: the sound decodes, the video gives no picture.
  kDamagedVideoMkv,
  // kVideoOnlyMp4 tagged to be shown turned 90 degrees clockwise (the
  // display matrix of a phone held upright).
  kRotatedMp4,
  // Colours as players must read them: each a short 160x120 (SD) or
  // 1280x720 (HD) clip of the four quadrants, without sound.
  kBt709HdMkv,         // HD H.264 in BT.709, tagged so
  kUntaggedHdMkv,      // HD H.264 in BT.709 that does not say so
  kFullRangeMjpegAvi,  // MJPEG (yuvj420p, full range BT.601)
  kFullRangeBt709Mkv,  // HD H.264 in full-range BT.709, tagged so

  // What a conversion must keep.
  // 3 s of Matroska: H.264; AAC stereo 48000 Hz "eng" "English" (default)
  // and MP3 mono 44100 Hz "ger" "Deutsch"; SubRip "eng" and ASS "ger"
  // subtitles; two chapters; the tags title, creation_time, comment and a
  // camera's encoder tag.
  kMultiTrackMkv,
  // A phone's MP4: H.264/AAC shown turned 90 degrees, with creation_time,
  // location and title tags.
  kPhoneMp4,
  // 1 s of a 576i 4:3 TV clip: 720x576 MPEG-2 (16:15 pixels) with MP2 in
  // MPEG-TS at 25 fps, interlaced top field first (ClipSpec::interlaced).
  kInterlaced576iTs,
};

// Every fixture, in declaration order.
const std::vector<Fixture>& AllFixtures();
const char* FixtureName(Fixture f);

// The path of the ready file. Fixtures are made once and kept in a folder
// shared by all test processes of the build: $VANTELLO_TEST_MEDIA if set,
// else <build>/test-media. Several processes may ask for the same fixture at
// once: each writes a temporary file and renames it into place.
std::string FixturePath(Fixture f);
// What the fixture was made from; for a truncated one, what its source was
// made from; for kNotMedia, a ClipSpec with no format and no codecs.
const ClipSpec& FixtureSpec(Fixture f);

// The left column of the moving bar in the frame shown `t` seconds into a
// clip made from `clip`, and the bar's width. In an interlaced clip, that is
// the top field's bar; the bottom field's is BarLeft(clip, t + half a
// picture's time).
int BarLeft(const ClipSpec& clip, double t);
int BarWidth(const ClipSpec& clip);

struct Rgb {
  int r, g, b;
};
// A decoded picture of any pixel format converted to 8-bit RGB once, for
// looking at many of its pixels. YUV pictures are converted with the
// coefficients and range they are tagged with (untagged: BT.709 for HD,
// BT.601 below).
class RgbPicture {
 public:
  explicit RgbPicture(const AVFrame* frame);
  // Throws std::out_of_range outside the picture.
  Rgb At(int x, int y) const;
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  int width_ = 0, height_ = 0;
  std::vector<uint8_t> rgb_;  // rows of 3 * width bytes
};

// One pixel of a decoded frame of any pixel format, as 8-bit RGB.
Rgb SamplePixel(const AVFrame* frame, int x, int y);

// The decoded pictures of the best video stream, in presentation order, at
// most `max_frames` of them (all when negative). Throws on failure.
std::vector<FramePtr> DecodeVideo(const std::string& path, int max_frames = -1);

// All samples of the best audio stream as interleaved signed 16-bit at the
// stream's own rate and channel count, which are stored in the out
// parameters (either may be null). Throws on failure.
std::vector<int16_t> DecodeAudioS16(const std::string& path, int* sample_rate, int* channels);
// The same for the audio stream `track` (0-based, counting audio streams
// only, in file order).
std::vector<int16_t> DecodeAudioS16(const std::string& path, int track, int* sample_rate,
                                    int* channels);

// One rectangle of a decoded bitmap subtitle, its pixels resolved through its
// palette.
struct SubtitleBitmap {
  // When it is shown: the packet's timestamp plus the decoder's display
  // times, which DVD subtitles keep in steps of 1024/90000 s.
  double start_seconds, end_seconds;
  Box box;
  std::vector<uint32_t> argb;  // box.height rows of box.width pixels
};
// Every bitmap rectangle of the first subtitle stream, in file order. Throws
// on failure.
std::vector<SubtitleBitmap> DecodeBitmapSubtitles(const std::string& path);

struct StreamInfo {
  AVMediaType type;
  std::string codec;  // the codec's short name, e.g. "h264", "aac"
  int width, height;
  int sample_rate, channels;
  double duration_seconds;    // from the packets: end of the last one - start of the first
  int64_t frames_or_packets;  // packets read from the stream
  AVRational avg_frame_rate;
  AVRational sample_aspect_ratio;  // {0,1} when unknown
  AVRational time_base;            // the stream's, as the demuxer gives it
  // The stream's start time as the demuxer gives it, in seconds; 0 when unknown.
  double start_seconds;
  int pixel_format;  // video: AVPixelFormat of the stream; audio: AVSampleFormat
};

// The streams of a file, in file order. Reads every packet. Throws when the
// file does not open.
std::vector<StreamInfo> Probe(const std::string& path);

// The timestamps of one stream's packets, for checking what a muxer was given.
struct StreamTimestamps {
  AVMediaType type;
  AVRational time_base;
  int64_t packets;
  // Packets the demuxer gives without a decoding timestamp (Matroska keeps
  // none, and its reader cannot tell it for the first packets of a stream
  // with reordered pictures).
  int64_t packets_without_dts;
  // Each decoding timestamp is above the one before it, in file order.
  bool dts_increasing;
  // Every packet has a presentation timestamp, no two packets share one (so
  // in presentation order they strictly increase), and none lies below its
  // packet's decoding timestamp.
  bool pts_increasing;
  // The first offence against either rule, for the failure message; empty
  // when there is none.
  std::string problem;
  // The smallest presentation timestamp (decoding timestamp for packets
  // without one) and the end of the last packet (its timestamp plus its
  // duration), in seconds; 0 for a stream without packets.
  double first_seconds;
  double end_seconds;
  // Differences between consecutive decoding timestamps, in time-base units,
  // in file order.
  std::vector<int64_t> dts_steps;
};
// The timestamps of every stream of a file, in stream order. Reads every
// packet. Throws when the file does not open.
std::vector<StreamTimestamps> ReadTimestamps(const std::string& path);

// The clockwise turn in degrees, 0 to 359, with which the display matrix of
// stream `stream_index` asks for its pictures to be shown; 0 when the stream
// has no display matrix. Throws when the file does not open or has no such
// stream.
int DisplayRotation(const std::string& path, int stream_index);

}  // namespace test_media
