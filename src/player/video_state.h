// The playback engine's per-file state, its clocks and the pause toggle.
#pragma once

extern "C" {
#include <libavformat/avformat.h>
}

#include <cstdint>
#include <vector>

#include "player/packet_queue.h"
#include "transcoder/av_ptr.h"

// The state of the one file being played. The demux, video and subtitle
// threads, the audio callback and the main thread share it; which fields
// each writes is noted by the code that writes them. Fields read across
// threads without a lock are whole aligned values where a slightly stale
// value is acceptable (the clocks).
struct VideoState {
  int abort_flag = 0;  // main thread: every engine thread of the file ends
  int paused = 0;      // main thread (and the video thread when single-stepping)
  int sync_mode = 0;   // 0 audio, 1 video, 2 external master clock

  // External clock: both bases stay 0, so it is the wall clock in seconds.
  double ext_clock = 0;
  int64_t ext_clock_time = 0;  // microseconds

  // Audio, written by the audio callback.
  AVStream* audio_stream = nullptr;  // the open audio stream, or none
  int audio_device_rate = 0;         // the device's samples per second
  int audio_device_channels = 0;     // the device's channels (1 or 2)
  double audio_clock = 0;            // presentation time of the end of the last decoded block
  unsigned out_size = 0;             // bytes in the block being played
  int out_pos = 0;                   // bytes of it already handed to the device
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
  SwrContextPtr audio_converter;   // decoded samples to 16-bit, at most 2 channels
  std::vector<uint8_t> audio_buf;  // the block being played, 16-bit interleaved
  int volume = 128;                // mixing volume 0-128 (main thread)
  int show_waves = 0;              // the display draws the audio waveform
  std::vector<int16_t> wave_samples = std::vector<int16_t>(131072);  // recent samples
  int wave_write_pos = 0;
  int64_t audio_callback_time = 0;  // microseconds, when the device last asked

  // Video, written by the main thread.
  AVStream* video_stream = nullptr;
  double frame_timer = 0;      // wall-clock seconds at which the next picture is due
  double shown_pts = 0;        // presentation time of the picture on screen
  int64_t shown_pts_time = 0;  // microseconds: when shown_pts was set
  PacketQueue video_queue;

  AVStream* subtitle_stream = nullptr;
  PacketQueue subtitle_queue;
};

// The clocks, in seconds; `now` is the wall clock in microseconds.
double get_audio_clock(const VideoState* is);
double get_video_clock(const VideoState* is, int64_t now);
double get_video_clock(const VideoState* is);
double get_external_clock(const VideoState* is, int64_t now);
double get_master_clock(const VideoState* is, int64_t now);
double get_master_clock(const VideoState* is);

// Pauses or resumes; resuming carries the video clock and the next
// picture's due time over the paused interval.
void stream_pause(VideoState* is, int64_t now);
void stream_pause(VideoState* is);
