#include "player/audio_sync.h"

#include <cmath>
#include <cstring>

void ResetAudioSync(VideoState* is, int sample_rate) {
  is->audio_drift_coef = std::exp(std::log(0.01) / kAudioDiffAverageCount);
  is->audio_drift_count = 0;
  is->audio_drift_sum = 0;
  is->audio_sync_limit = sample_rate > 0 ? 2048.0 / sample_rate : 0;
}

int synchronize_audio(VideoState* is, std::vector<uint8_t>& block, int size, int64_t now) {
  // With audio as the master clock the audio is never changed.
  if (!((is->video_stream && is->sync_mode == 1) || is->sync_mode == 2)) return size;
  const int n = 2 * is->audio_device_channels;  // bytes per sample frame
  if (n <= 0 || size < n) return size;

  const double diff = get_audio_clock(is) - get_master_clock(is, now);
  // Too far off either way (or not a number): start measuring again. (An
  // external clock far from the sound's time must not reach the arithmetic
  // below: it would overflow.)
  if (!(std::fabs(diff) < 10.0)) {
    is->audio_drift_count = 0;
    is->audio_drift_sum = 0;
    return size;
  }
  is->audio_drift_sum = diff + is->audio_drift_coef * is->audio_drift_sum;
  if (is->audio_drift_count < kAudioDiffAverageCount) {
    ++is->audio_drift_count;
    return size;
  }
  const double average = is->audio_drift_sum * (1.0 - is->audio_drift_coef);
  if (std::fabs(average) < is->audio_sync_limit) return size;

  const int frames = size / n;
  const int min_size = (frames * 90 / 100) * n;
  const int max_size = (frames * 110 / 100) * n;
  // Worked out in 64 bits, then clamped: the change is at most 10 %.
  int64_t wanted64 =
      size + static_cast<int64_t>(diff * static_cast<double>(is->audio_device_rate.load())) * n;
  if (wanted64 < min_size) wanted64 = min_size;
  if (wanted64 > max_size) wanted64 = max_size;
  const int wanted = static_cast<int>(wanted64);
  if (wanted > size) {
    // Repeat the last sample frame over the added part.
    if (block.size() < static_cast<std::size_t>(wanted))
      block.resize(static_cast<std::size_t>(wanted));
    const uint8_t* last = block.data() + size - n;
    for (int at = size; at < wanted; at += n)
      std::memcpy(block.data() + at, last, static_cast<std::size_t>(n));
  }
  return wanted;
}

uint32_t RgbaToYuva(uint32_t rgba) {
  const int a = static_cast<int>(rgba >> 24);
  const int r = static_cast<int>((rgba >> 16) & 0xff);
  const int g = static_cast<int>((rgba >> 8) & 0xff);
  const int b = static_cast<int>(rgba & 0xff);
  const int y = (263 * r + 516 * g + 100 * b + 16896) >> 10;
  const int u = ((-152 * r - 298 * g + 450 * b + 511) >> 10) + 128;
  const int v = ((450 * r - 377 * g - 73 * b + 511) >> 10) + 128;
  return static_cast<uint32_t>(a) << 24 | static_cast<uint32_t>(y) << 16 |
         static_cast<uint32_t>(u) << 8 | static_cast<uint32_t>(v);
}

void ConvertSubtitlePalette(AVSubtitle* sub) {
  for (unsigned i = 0; i < sub->num_rects; ++i) {
    AVSubtitleRect* rect = sub->rects[i];
    if (rect->type != SUBTITLE_BITMAP || !rect->data[1]) continue;
    auto* palette = reinterpret_cast<uint32_t*>(rect->data[1]);
    for (int j = 0; j < rect->nb_colors; ++j) palette[j] = RgbaToYuva(palette[j]);
  }
}
