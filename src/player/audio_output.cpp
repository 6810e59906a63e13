#include "player/audio_output.h"

#include <SDL.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libavutil/time.h>
}

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "log/log.h"
#include "player/audio_sync.h"

namespace {

constexpr int kSilenceBlock = 1024;

// Whether the converter was built for frames like `frame`.
bool ConverterFits(const VideoState* is, const AVFrame* frame) {
  return is->audio_converter && is->audio_src_format == frame->format &&
         is->audio_src_rate == frame->sample_rate &&
         av_channel_layout_compare(&is->audio_src_layout, &frame->ch_layout) == 0;
}

// Converts the decoded frame into is->audio_buf as 16-bit samples of the
// device's channels and rate; the size in bytes, or -1. The converter is
// built again whenever the decoded format, rate or channel layout changes
// (broadcast recordings change them mid-stream); the device keeps its own.
int ConvertFrame(VideoState* is, const AVFrame* frame) {
  if (!ConverterFits(is, frame)) {
    is->audio_converter.reset();
    av_channel_layout_uninit(&is->audio_src_layout);
    AVChannelLayout out_layout;
    av_channel_layout_default(&out_layout, is->audio_device_channels);
    SwrContext* swr = nullptr;
    if (swr_alloc_set_opts2(&swr, &out_layout, AV_SAMPLE_FMT_S16, is->audio_device_rate,
                            const_cast<AVChannelLayout*>(&frame->ch_layout),
                            static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0,
                            nullptr) < 0 ||
        swr_init(swr) < 0) {
      swr_free(&swr);
      return -1;
    }
    if (av_channel_layout_copy(&is->audio_src_layout, &frame->ch_layout) < 0) {
      swr_free(&swr);
      return -1;
    }
    is->audio_converter.reset(swr);
    is->audio_src_format = frame->format;
    is->audio_src_rate = frame->sample_rate;
  }
  const int out_samples = swr_get_out_samples(is->audio_converter.get(), frame->nb_samples);
  if (out_samples <= 0) return -1;
  const std::size_t capacity =
      static_cast<std::size_t>(out_samples) * is->audio_device_channels * 2;
  // Room for the synchronisation correction to grow the block by 10 %.
  if (is->audio_buf.size() < capacity + capacity / 8) is->audio_buf.resize(capacity + capacity / 8);
  uint8_t* out = is->audio_buf.data();
  const int n = swr_convert(is->audio_converter.get(), &out, out_samples,
                            const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
  if (n < 0) return -1;
  return n * is->audio_device_channels * 2;
}

// Plays the `size` bytes of is->audio_buf at the speed asked for, keeping
// their pitch; the bytes to play now (0 while the filter gathers sound).
int ApplySpeed(VideoState* is, int size) {
  const double speed = is->speed;
  if (speed == 1.0) {
    if (is->audio_tempo.active()) {
      // Back to the normal speed: what the filter held is let go.
      is->audio_tempo.Reset();
      is->tempo_held = 0;
    }
    is->out_speed = 1.0;
    return size;
  }
  is->tempo_buf.clear();
  if (!is->audio_tempo.Process(is->audio_buf.data(), size, is->audio_device_rate,
                               is->audio_device_channels, speed, &is->tempo_buf)) {
    // The filter failed: this block plays at the normal speed.
    is->audio_tempo.Reset();
    is->tempo_held = 0;
    is->out_speed = 1.0;
    return size;
  }
  const std::size_t n = is->tempo_buf.size();
  // Room for the synchronisation correction, as ConvertFrame leaves.
  if (is->audio_buf.size() < n + n / 8) is->audio_buf.resize(n + n / 8);
  std::copy(is->tempo_buf.begin(), is->tempo_buf.end(), is->audio_buf.begin());
  is->tempo_held = is->audio_tempo.held_seconds();
  is->out_speed = speed;
  return static_cast<int>(n);
}

}  // namespace

bool OpenAudioDecoder(VideoState* is, AVStream* stream) {
  const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
  if (!codec) return false;
  CodecContextPtr dec(avcodec_alloc_context3(codec));
  if (!dec || avcodec_parameters_to_context(dec.get(), stream->codecpar) < 0) return false;
  dec->pkt_timebase = stream->time_base;
  if (avcodec_open2(dec.get(), codec, nullptr) < 0) return false;
  const int channels = dec->ch_layout.nb_channels;
  is->audio_device_channels = channels <= 0 ? 2 : std::min(channels, 2);
  is->audio_device_rate = dec->sample_rate;
  is->audio_dec = std::move(dec);
  is->audio_frame.reset(av_frame_alloc());
  is->audio_pkt.reset(av_packet_alloc());
  is->audio_converter.reset();
  is->audio_tempo.Reset();
  is->tempo_held = 0;
  is->audio_stream = stream;
  is->out_size = 0;
  is->out_pos = 0;
  is->out_silence = 0;
  ResetAudioSync(is, is->audio_device_rate);
  return is->audio_frame && is->audio_pkt;
}

int audio_decode_frame(VideoState* is) {
  AVCodecContext* dec = is->audio_dec.get();
  if (!dec) return -1;
  for (;;) {
    const int ret = avcodec_receive_frame(dec, is->audio_frame.get());
    if (ret >= 0 && !std::isnan(is->audio_skip_until)) {
      // After a track switch the sound goes on from where it was: what comes
      // before that place is dropped.
      const AVFrame* f = is->audio_frame.get();
      const int64_t ts = f->best_effort_timestamp;
      if (ts != AV_NOPTS_VALUE && f->sample_rate > 0) {
        const double end = static_cast<double>(ts) * av_q2d(is->audio_stream.load()->time_base) +
                           static_cast<double>(f->nb_samples) / f->sample_rate;
        if (end < is->audio_skip_until) {
          av_frame_unref(is->audio_frame.get());
          continue;
        }
        // The clock goes on from the first sound kept.
        is->audio_clock = static_cast<double>(ts) * av_q2d(is->audio_stream.load()->time_base);
      }
      is->audio_skip_until = kNoTime;
    }
    if (ret >= 0) {
      int size = ConvertFrame(is, is->audio_frame.get());
      av_frame_unref(is->audio_frame.get());
      if (size < 0) continue;  // this frame cannot be played: the next one
      const int bytes_per_second = is->audio_device_rate * is->audio_device_channels * 2;
      if (bytes_per_second > 0) is->audio_clock += static_cast<double>(size) / bytes_per_second;
      size = ApplySpeed(is, size);
      if (size == 0) continue;
      return size;
    }
    if (ret != AVERROR(EAGAIN)) {
      // End of a flushed stream, or a broken decoder: start again afresh.
      if (ret == AVERROR_EOF) is->audio_drained = 1;
      avcodec_flush_buffers(dec);
    }
    // The decoder wants the next packet.
    if (is->paused || is->audio_queue.abort) return -1;
    AVPacket* pkt = is->audio_pkt.get();
    av_packet_unref(pkt);
    // An empty queue gives silence rather than holding up the device: the
    // last block of a file is then heard, and the device never waits on the
    // demux thread.
    if (packet_queue_get(&is->audio_queue, pkt, 0) <= 0) return -1;
    if (IsFlushPacket(pkt)) {
      // A seek: the sound now comes from where it went.
      avcodec_flush_buffers(dec);
      is->audio_tempo.Reset();
      is->tempo_held = 0;
      av_packet_unref(pkt);
      is->audio_drained = 0;
      const double target = is->seek_clock;
      if (!std::isnan(target)) is->audio_clock = target;
      is->audio_skip_until = is->seek_exact;
      is->audio_serial = is->seek_serial.load();
      continue;
    }
    // While the sound before a switch's place is dropped, the clock stays at
    // that place rather than running through the dropped part.
    if (pkt->pts != AV_NOPTS_VALUE && std::isnan(is->audio_skip_until))
      is->audio_clock = av_q2d(is->audio_stream.load()->time_base) * pkt->pts;
    if (pkt->size == 0) {
      // The end of the input: the decoder gives out what it still holds.
      avcodec_send_packet(dec, nullptr);
    } else {
      avcodec_send_packet(dec, pkt);  // a packet the decoder refuses is dropped
    }
    av_packet_unref(pkt);
  }
}

void sdl_audio_callback(void* opaque, uint8_t* stream, int len) {
  auto* is = static_cast<VideoState*>(opaque);
  const vlog::LevelScope log_level(is->settings.log_level);
  std::memset(stream, 0, static_cast<std::size_t>(len));
  try {
    is->audio_callback_time = PlayerNow(is);
    while (len > 0) {
      if (is->out_pos >= static_cast<int>(is->out_size)) {
        int size = audio_decode_frame(is);
        if (size < 0) {
          // Nothing to play: a block of silence.
          size = kSilenceBlock;
          if (is->audio_buf.size() < static_cast<std::size_t>(size)) is->audio_buf.resize(size);
          std::memset(is->audio_buf.data(), 0, static_cast<std::size_t>(size));
          is->out_silence = 1;
        } else {
          is->out_silence = 0;
          if (is->show_waves) {
            // The waveform keeps the most recent samples, as a ring.
            const auto* samples = reinterpret_cast<const int16_t*>(is->audio_buf.data());
            int count = size / 2;
            const int ring = static_cast<int>(is->wave_samples.size());
            while (count > 0) {
              const int piece = std::min(count, ring - is->wave_write_pos);
              // The display reads the ring while it is written: sample by
              // sample, each whole.
              int16_t* ring_at = &is->wave_samples[is->wave_write_pos];
              for (int k = 0; k < piece; ++k)
                std::atomic_ref<int16_t>(ring_at[k]).store(samples[k], std::memory_order_relaxed);
              samples += piece;
              count -= piece;
              is->wave_write_pos = (is->wave_write_pos + piece) % ring;
            }
          }
          size = synchronize_audio(is, is->audio_buf, size, PlayerNow(is));
        }
        is->out_size = static_cast<unsigned>(size);
        is->out_pos = 0;
      }
      const int n = std::min(static_cast<int>(is->out_size) - is->out_pos, len);
      SDL_MixAudioFormat(stream, is->audio_buf.data() + is->out_pos, AUDIO_S16SYS,
                         static_cast<Uint32>(n), is->volume);
      stream += n;
      len -= n;
      is->out_pos += n;
    }
  } catch (...) {
    // Whatever went wrong, the device plays what was mixed, then silence.
  }
}
