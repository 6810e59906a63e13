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
  if (!(diff < 10.0)) {  // too far off (or not a number): start measuring again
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

  int wanted = size + static_cast<int>(diff * is->audio_device_rate) * n;
  const int frames = size / n;
  const int min_size = (frames * 90 / 100) * n;
  const int max_size = (frames * 110 / 100) * n;
  if (wanted < min_size) wanted = min_size;
  if (wanted > max_size) wanted = max_size;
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
