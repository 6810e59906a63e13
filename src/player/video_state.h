// The playback engine's per-file state, its clocks and the pause toggle.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "player/audio_tempo.h"
#include "player/packet_queue.h"
#include "player/player_settings.h"
#include "player/text_subtitles.h"
#include "transcoder/av_ptr.h"
#include "transcoder/local_input.h"

class Player;

// One slot of the ring of decoded pictures between the video thread and the
// main thread.
struct PictureSlot {
  // Written by the video thread while the slot is free, read by the main
  // thread while it is queued (counted in pict_count).
  double pts = 0;
  AVRational sar{0, 1};  // the picture's sample aspect ratio, {0,1} when unknown
  int serial = 0;        // the seek serial the picture was decoded under
  bool first = false;    // the first picture of its stream or after a seek
  // A planar YUV 4:2:0 picture of width x height, put in by the video
  // thread (the decoder's own, or a converted one).
  FramePtr picture;
  int width = 0, height = 0;
};

// Decoded pictures waiting for their time: a few, so that a picture that
// takes long to decode (a keyframe) does not make the next ones late.
inline constexpr int kPictureQueueSize = 3;

// One decoded subtitle of the ring (subtitle thread writes, main thread
// reads and frees, counted under subpic_lock).
struct SubPicture {
  double pts = 0;  // seconds, 0 when the packet had none
  AVSubtitle sub{};
};

inline constexpr int kSubPictureQueueSize = 4;
// A time that is not set.
inline constexpr double kNoTime = std::numeric_limits<double>::quiet_NaN();
inline constexpr int kWaveSamples = 131072;

// The state of one opened file. The demux, video and subtitle threads, the
// audio callback and the main thread share it; each field says who writes
// it. Fields read across threads without a lock are atomics; a slightly
// stale value is acceptable where they are read so (the clocks, the fill
// tests, the status line).
struct VideoState {
  VideoState() = default;
  // Stops the file's threads if they still run, and frees the subtitles.
  ~VideoState();
  VideoState(const VideoState&) = delete;
  VideoState& operator=(const VideoState&) = delete;

  // The settings the file was opened with (read-only once the demux thread
  // runs; the demux thread counts its copy of the wanted streams down).
  PlayerSettings settings;
  std::string filename;
  // The owner's handle on this state, for the events and timers that name it.
  std::weak_ptr<VideoState> self;
  // The player the file belongs to (set before the threads start, outlives
  // them): its output, its events and its clock. None in tests of parts.
  Player* player = nullptr;

  std::thread demux_thread;  // started and joined by the main thread
  std::thread video_decoder_thread;
  std::thread subtitle_decoder_thread;  // both started and joined by the demux thread

  std::atomic<int> abort_flag{0};  // main thread: every engine thread of the file ends
  // The file's threads sleep on this until something they wait for
  // changes: the demux thread for room in its queues (the queues notify
  // it), a seek or a track switch asked for, a pause change or the end; the
  // video and subtitle threads while paused, for the pause's end, a seek or
  // their queue's abort. Whoever changes one of those calls WakeThreads.
  Wakeup wakeup;
  std::atomic<int> paused{0};       // main thread (and the video thread when single-stepping)
  std::atomic<int> paused_seen{0};  // demux thread: the pause state passed on to the demuxer
  // The demux thread has left its reading loop (end of input, read error, or
  // closing), so it no longer passes pause changes on.
  std::atomic<int> demux_loop_left{0};
  std::atomic<int> closed{0};  // main thread: stream_close has run

  // Seek request: written by the main thread while seek_pending is 0, taken
  // by the demux thread, which clears seek_pending.
  std::atomic<int> seek_pending{0};
  std::atomic<int> seek_mode{0};  // 1: backward; 2: the target is a byte position
  std::atomic<int64_t> seek_target{0};
  // Stream switch request by kind (AVMEDIA_TYPE_VIDEO, _AUDIO, _SUBTITLE):
  // set by the main thread, carried out by the demux thread. A cycle goes
  // to the next stream of the kind; a choice to the stream it names
  // (kNoChoice: none asked for; -1 no stream, -2 the subtitle file).
  std::array<std::atomic<int>, AVMEDIA_TYPE_NB> cycle_request{};
  static constexpr int kNoChoice = -100;
  std::array<std::atomic<int>, AVMEDIA_TYPE_NB> choice_request{kNoChoice, kNoChoice, kNoChoice,
                                                               kNoChoice, kNoChoice};
  // The file's sound and subtitle streams (stream index, kind, language,
  // title), listed by the demux thread once the file is open, under
  // tracks_lock.
  struct Track {
    int index = -1;
    int kind = AVMEDIA_TYPE_UNKNOWN;
    std::string language, title;
  };
  std::mutex tracks_lock;
  std::vector<Track> tracks;
  std::string sidecar_name;  // tracks_lock: the subtitle file's name, empty when none

  // The open file, owned by the demux thread. What the main thread reads of
  // it is copied into the atomics below once the file is open. The guard
  // keeps the files it opens on its own inside its folder; it outlives the
  // context.
  std::unique_ptr<InputGuard> input_guard;
  InputContextPtr format_ctx;
  std::atomic<int> file_open{0};
  std::atomic<int64_t> file_duration{AV_NOPTS_VALUE};    // microseconds
  std::atomic<int64_t> file_start_time{AV_NOPTS_VALUE};  // microseconds
  std::atomic<int64_t> file_bit_rate{0};
  std::atomic<int64_t> file_position{0};  // byte position of the last packet read

  int sync_mode = 0;  // 0 audio, 1 video, 2 external master clock (set before the threads start)

  // External clock: media time ext_clock at wall-clock time ext_clock_time.
  // Set by the main thread when the first picture of a stream or a seek is
  // shown (or the sound starts, without pictures) and carried over pauses;
  // read by the audio callback.
  std::atomic<double> ext_clock{0};
  std::atomic<int64_t> ext_clock_time{0};  // PlayerNow microseconds
  std::atomic<int64_t> paused_at{0};       // microseconds: when the file was last paused

  // Audio. The stream and the device format are set by the demux thread
  // while the device is stopped; the rest is written by the audio callback.
  std::atomic<int> audio_index{-1};
  std::atomic<AVStream*> audio_stream{nullptr};
  // The SDL audio device, 0 when none: opened and closed by the demux
  // thread, started by whichever thread starts the sound; under
  // audio_device_lock.
  uint32_t audio_device = 0;
  std::mutex audio_device_lock;
  // The sound has started (with the first picture, or at once without
  // pictures); later devices of the file start when opened.
  std::atomic<int> audio_started{0};
  // The device's samples per second and channels (1 or 2): set by the demux
  // thread while the device is closed, read by every clock.
  std::atomic<int> audio_device_rate{0};
  std::atomic<int> audio_device_channels{0};
  // Bytes the device takes at each call of the audio callback (it plays
  // them while the next call comes): set with the device, like the above.
  std::atomic<int> audio_device_bytes{0};
  std::atomic<double> audio_clock{0};  // presentation time of the end of the last decoded block
  std::atomic<unsigned> out_size{0};   // bytes in the block being played
  std::atomic<int> out_pos{0};         // bytes of it already handed to the device
  // The block being played is silence put in for want of sound (paused, or
  // the queue ran dry): the clock stands at the end of the sound heard.
  std::atomic<int> out_silence{0};
  PacketQueue audio_queue;
  // The audio-minus-master differences, for correcting audio that is not the
  // master clock (audio callback).
  double audio_drift_sum = 0;
  double audio_drift_coef = 0;  // exp(ln(0.01) / 20) once audio opens
  double audio_sync_limit = 0;  // 2048 / sample rate once audio opens
  int audio_drift_count = 0;
  // The audio decoding of the callback (audio callback; opened and closed
  // by the demux thread while the device is stopped).
  CodecContextPtr audio_dec;
  FramePtr audio_frame;
  PacketPtr audio_pkt;
  SwrContextPtr audio_converter;  // decoded samples to 16-bit, at most 2 channels
  // What the converter was built for: the decoded frames' sample format,
  // rate and channel layout.
  int audio_src_format = AV_SAMPLE_FMT_NONE;
  int audio_src_rate = 0;
  AVChannelLayout audio_src_layout{};
  std::vector<uint8_t> audio_buf;  // the block being played, 16-bit interleaved
  std::atomic<int> volume{128};    // mixing volume 0-128 and beyond (main thread)
  // The speed the user asked for, kMinSpeed to kMaxSpeed (main thread). The
  // audio callback plays the sound at it through audio_tempo (its own, with
  // tempo_buf), and keeps for the clocks the speed of the block being
  // played and the seconds of sound the filter holds.
  std::atomic<double> speed{1.0};
  AudioTempo audio_tempo;
  std::vector<uint8_t> tempo_buf;
  std::atomic<double> out_speed{1.0};
  std::atomic<double> tempo_held{0};
  std::atomic<int> show_waves{0};  // main thread: the display draws the audio waveform
  // The most recent samples played, as a ring (audio callback writes, the
  // display reads without a lock).
  std::vector<int16_t> wave_samples = std::vector<int16_t>(kWaveSamples);
  std::atomic<int> wave_write_pos{0};
  int wave_last_start = 0;                      // main thread
  std::atomic<int64_t> audio_callback_time{0};  // microseconds, when the device last asked

  // Subtitles: stream set by the demux thread; the ring under subpic_lock.
  std::atomic<int> subtitle_index{-1};
  std::atomic<AVStream*> subtitle_stream{nullptr};
  CodecContextPtr subtitle_dec;  // subtitle thread
  PacketQueue subtitle_queue;
  std::array<SubPicture, kSubPictureQueueSize> subpictures;
  std::mutex subpic_lock;
  std::condition_variable subpic_cond;
  std::atomic<int> subpic_count{0};  // under subpic_lock; read without it by the main thread
  int subpic_read = 0;               // main thread
  int subpic_write = 0;              // subtitle thread
  int subtitle_closed = 0;           // under subpic_lock
  // Text subtitles: the track of the open text subtitle stream (made with
  // the stream, filled by the subtitle thread) and the one read from a
  // subtitle file beside the video (made by the demux thread before any
  // stream opens). The pointers under subpic_lock; the tracks lock
  // themselves. Whether the file's track is the one shown: main thread,
  // and the demux thread before the file plays.
  std::shared_ptr<TextSubtitles> text_subtitles;
  std::shared_ptr<TextSubtitles> sidecar_subtitles;
  std::atomic<int> sidecar_shown{0};

  // Video. Timing fields belong to the main thread; shown_pts and
  // shown_pts_time are read by the clocks on other threads.
  std::atomic<int> video_index{-1};
  std::atomic<AVStream*> video_stream{nullptr};
  // How far the pictures are to be turned clockwise when shown (0, 90, 180,
  // 270), from the stream's display matrix: set by the demux thread when the
  // stream opens.
  std::atomic<int> rotation{0};
  // When pictures are deinterlaced (a DeinterlaceMode): set by the main
  // thread, read by the video thread for each picture.
  std::atomic<int> deinterlace{0};
  CodecContextPtr video_dec;  // video thread
  // Main thread only; reset when the first picture of a stream or of a seek
  // is shown.
  double frame_timer = 0;            // wall-clock seconds at which the next picture is due
  double last_frame_pts = 0;         // presentation time of the previous picture
  double last_frame_delay = 0.04;    // last accepted interval between pictures
  double video_clock = 0;            // video thread: predicted time of the next decoded picture
  std::atomic<double> shown_pts{0};  // presentation time of the picture on screen
  std::atomic<int64_t> shown_pts_time{
      0};  // microseconds: when shown_pts was set, moved on by pauses
  PacketQueue video_queue;
  // The ring of decoded pictures: the video thread fills the slot at
  // pict_write, the main thread shows the one at pict_read.
  PictureSlot pictures[kPictureQueueSize];
  int pict_read = 0;   // main thread
  int pict_write = 0;  // video thread
  std::mutex pict_lock;
  std::condition_variable pict_cond;
  std::atomic<int> pict_count{0};  // pictures queued; changed under pict_lock
  // Under pict_lock: the picture size and sample aspect the video thread
  // hands over (the window is made for them), and whether the main thread
  // has made the window for the size last asked for.
  int video_width = 0, video_height = 0;
  AVRational video_sar{0, 1};
  int window_made = 0;
  int64_t last_status_time = 0;  // main thread: when the status line was last printed
  int drops_in_a_row = 0;        // main thread: late pictures left undrawn in a row
  // Seconds from starting to draw a picture to its being on screen (a
  // running average of drawing and presenting): pictures are drawn this
  // much ahead of their time. Written by the main thread, read by the
  // video thread.
  std::atomic<double> display_cost{0};
  // Main thread: the master clock last read for waiting pictures, and when
  // (monotonic seconds) it last moved.
  double clock_seen = 0;
  double clock_seen_time = 0;

  // The picture on screen and its aspect ratio (main thread), drawn again
  // when the surface changes between two pictures.
  FramePtr shown_picture;
  float shown_aspect = 1;
  int shown_rotation = 0;  // degrees clockwise

  // The drawing area: origin 0,0 and the surface's size (main thread).
  int left = 0, top = 0, width = 0, height = 0;

  // Seeks. Each seek carried out counts seek_serial up (demux thread, after
  // flushing the queues and before queueing the flush packets); pictures
  // and sound carry the serial they were decoded under, so that what was
  // decoded before a seek is never shown and timing starts afresh after it.
  std::atomic<int> seek_serial{0};
  std::atomic<double> seek_clock{
      0};  // demux thread: where the last seek went, seconds; NaN for bytes
  std::atomic<double> seek_exact{
      kNoTime};  // demux thread: pictures and sound before this are dropped (NaN: none)
  double switch_position = kNoTime;   // demux thread: a track switch goes on from here
  std::atomic<int> audio_serial{0};   // audio callback: the serial of the sound being played
  double audio_skip_until = kNoTime;  // audio callback: sound before this is dropped (NaN: none)
  std::atomic<int> shown_serial{-1};  // main thread: the serial of the picture on screen
  std::atomic<double> shown_frame_pts{0};  // main thread: the time of the picture on screen

  // The end of the file: the demux thread has queued the end of the input;
  // the decoders have given out everything (cleared by the flush packet).
  std::atomic<int> input_ended{0};
  std::atomic<int> video_drained{0};
  std::atomic<int> audio_drained{0};
  int ended_serial = -1;  // main thread: the serial whose end was reported

  // The refresh chain is parked (no timer runs) until something changes:
  // whoever changes it takes the flag and restarts the chain.
  std::atomic<int> refresh_parked{0};

  // Counters for the playback benchmark and the tests, and for the sound's
  // start after the first picture (main thread writes the shown and late
  // ones, either thread the dropped one).
  std::atomic<int64_t> pictures_shown{0};
  std::atomic<int64_t> pictures_late{0};
  std::atomic<int64_t> pictures_dropped{0};
};

// "Now" in microseconds by the clock of the file's player (the monotonic
// system clock without one); any thread.
int64_t PlayerNow(const VideoState* is);

// The clocks, in seconds; `now` is PlayerNow's time in microseconds.
double get_audio_clock(const VideoState* is);
double get_video_clock(const VideoState* is, int64_t now);
double get_video_clock(const VideoState* is);
double get_external_clock(const VideoState* is, int64_t now);
double get_master_clock(const VideoState* is, int64_t now);
double get_master_clock(const VideoState* is);

// Tells the file's waiting threads that abort_flag, paused, seek_pending,
// seek_serial or a track request changed (after the change).
void WakeThreads(VideoState* is);

// Pauses or resumes; resuming carries the video clock and the next
// picture's due time over the paused interval.
void stream_pause(VideoState* is, int64_t now);
void stream_pause(VideoState* is);
