#include "player/display.h"

extern "C" {
#include <libavutil/display.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdint>
#include <utility>

#include "player/video_state.h"

namespace {

// The trigger search looks this many samples back from the start.
constexpr int kTriggerSearch = 1000;

constexpr PlayerColor kBlack{0, 0, 0};
constexpr PlayerColor kWhite{255, 255, 255};
constexpr PlayerColor kBlue{0, 0, 255};

// The waveform's samples, read while the audio callback writes them: each
// sample whole (a stale one is fine).
struct WaveRing {
  const std::vector<int16_t>& samples;
  int operator[](std::size_t i) const {
    return std::atomic_ref<int16_t>(const_cast<int16_t&>(samples[i]))
        .load(std::memory_order_relaxed);
  }
};

// `index` brought into the sample ring, [0, kWaveSamples).
int RingIndex(int64_t index) {
  const int64_t wrapped = index % kWaveSamples;
  return static_cast<int>(wrapped < 0 ? wrapped + kWaveSamples : wrapped);
}

}  // namespace

float DisplayAspectRatio(AVRational stream_sar, AVRational codec_sar, int width, int height) {
  float aspect = 1.0f;
  if (stream_sar.num != 0) {
    aspect = static_cast<float>(av_q2d(stream_sar));
  } else if (codec_sar.num != 0) {
    aspect = static_cast<float>(av_q2d(codec_sar));
  }
  // Non-positive ratios, and the infinite or undefined ones of a zero
  // denominator, are not usable: square pixels then.
  if (!(aspect > 0.0f) || !std::isfinite(aspect)) aspect = 1.0f;
  // A picture without a size has no shape of its own beyond its pixels'.
  if (width <= 0 || height <= 0) return aspect;
  return aspect * (static_cast<float>(width) / static_cast<float>(height));
}

PlayerRect ShownPictureSize(int width, int height, AVRational stream_sar, AVRational codec_sar,
                            int rotation) {
  if (width <= 0 || height <= 0) return {};
  // The pixels' shape alone: DisplayAspectRatio of a 1x1 picture.
  const double sar = DisplayAspectRatio(stream_sar, codec_sar, 1, 1);
  // Only the side that is stretched is made even; square pixels keep the size.
  auto even = [](double v) { return std::max(2, 2 * static_cast<int>(std::lround(v / 2))); };
  PlayerRect size{0, 0, width, height};
  if (sar > 1) {
    size.w = even(width * sar);
  } else if (sar < 1) {
    size.h = even(height / sar);
  }
  if (rotation == 90 || rotation == 270) std::swap(size.w, size.h);
  return size;
}

PlayerRect DisplayRect(int left, int top, int area_width, int area_height, float aspect) {
  if (!(aspect > 0.0f) || !std::isfinite(aspect)) aspect = 1.0f;
  // Fit the height first; if the picture is then too wide, fit the width.
  // Both computed sizes are made even for the overlay's 2x2 chroma blocks.
  int h = area_height;
  int w = static_cast<int>(lrintf(static_cast<float>(h) * aspect)) & ~1;
  if (w > area_width) {
    w = area_width;
    h = static_cast<int>(lrintf(static_cast<float>(w) / aspect)) & ~1;
  }
  return PlayerRect{left + (area_width - w) / 2, top + (area_height - h) / 2, w, h};
}

TurnedFrame::TurnedFrame(int picture_width, int picture_height, int rotation)
    : picture_w_(std::max(picture_width, 0)),
      picture_h_(std::max(picture_height, 0)),
      rotation_(rotation == 90 || rotation == 180 || rotation == 270 ? rotation : 0),
      quarter_(rotation_ == 90 || rotation_ == 270) {}

PlayerRect TurnedFrame::ToPicture(PlayerRect frame) const {
  const int x0 = frame.x, y0 = frame.y, x1 = frame.x + frame.w, y1 = frame.y + frame.h;
  switch (rotation_) {
    case 90:
      return {y0, picture_h_ - x1, frame.h, frame.w};
    case 180:
      return {picture_w_ - x1, picture_h_ - y1, frame.w, frame.h};
    case 270:
      return {picture_w_ - y1, x0, frame.h, frame.w};
    default:
      return frame;
  }
}

void BlendSubtitleRect(AVFrame* picture, const AVSubtitleRect* rect, int rotation) {
  if (!picture || !rect || !rect->data[0] || !rect->data[1]) return;
  const TurnedFrame turned(picture->width, picture->height, rotation);
  const int frame_w = turned.width();
  const int frame_h = turned.height();
  // Where the rectangle goes in the turned frame. Its place is given on the
  // picture as stored: turned a quarter, the frame has the other shape, and
  // the rectangle keeps its middle across and its bottom edge in proportion.
  int64_t place_x = rect->x, place_y = rect->y;
  if (turned.quarter() && picture->width > 0 && picture->height > 0) {
    place_x = (2 * place_x + rect->w) * frame_w / (2 * int64_t{picture->width}) - rect->w / 2;
    place_y = (place_y + rect->h) * frame_h / picture->height - rect->h;
  }
  // The rectangle is clipped to the frame's size and moved inside it; its
  // pixels are always taken from its own top-left corner, so a rectangle
  // that hangs over an edge is shown whole (as far as it fits), shifted in.
  const int w = std::clamp(rect->w, 0, std::max(frame_w, 0));
  const int h = std::clamp(rect->h, 0, std::max(frame_h, 0));
  if (w == 0 || h == 0) return;
  const int x = static_cast<int>(std::clamp<int64_t>(place_x, 0, frame_w - w));
  const int y = static_cast<int>(std::clamp<int64_t>(place_y, 0, frame_h - h));

  const uint8_t* pixels = rect->data[0];
  const int pixel_stride = rect->linesize[0];
  const auto* palette = reinterpret_cast<const uint32_t*>(rect->data[1]);
  // Palette entry (A, Y, U, V) shown at pixel (px, py) of the picture, which
  // lies in the rectangle; an index past the palette counts as fully
  // transparent.
  auto entry = [&](int px, int py) -> uint32_t {
    int fx = 0, fy = 0;
    turned.FromPicture(px, py, &fx, &fy);
    const int index = pixels[static_cast<ptrdiff_t>(fy - y) * pixel_stride + (fx - x)];
    return index < rect->nb_colors ? palette[index] : 0u;
  };
  // The pixels of the picture under the rectangle.
  const PlayerRect area = turned.ToPicture({x, y, w, h});
  const int left = area.x, top = area.y, right = area.x + area.w, bottom = area.y + area.h;

  // Luma: every covered pixel on its own.
  for (int py = top; py < bottom; ++py) {
    uint8_t* row = picture->data[0] + static_cast<ptrdiff_t>(py) * picture->linesize[0];
    for (int px = left; px < right; ++px) {
      const uint32_t e = entry(px, py);
      const int a = static_cast<int>(e >> 24);
      const int luma = static_cast<int>((e >> 16) & 0xff);
      row[px] = static_cast<uint8_t>((row[px] * (255 - a) + luma * a) / 255);
    }
  }

  // Chroma: each sample covers a 2x2 block of pixels, of which 1, 2 or 4 may
  // lie in the rectangle; their alphas and chroma are summed and blended in
  // with the old value weighted by the same count.
  for (int cy = top / 2; cy <= (bottom - 1) / 2; ++cy) {
    const int row0 = std::max(2 * cy, top), row1 = std::min(2 * cy + 1, bottom - 1);
    uint8_t* u_row = picture->data[1] + static_cast<ptrdiff_t>(cy) * picture->linesize[1];
    uint8_t* v_row = picture->data[2] + static_cast<ptrdiff_t>(cy) * picture->linesize[2];
    for (int cx = left / 2; cx <= (right - 1) / 2; ++cx) {
      const int col0 = std::max(2 * cx, left), col1 = std::min(2 * cx + 1, right - 1);
      int count = 0, sum_a = 0, sum_u = 0, sum_v = 0;
      for (int py = row0; py <= row1; ++py) {
        for (int px = col0; px <= col1; ++px) {
          const uint32_t e = entry(px, py);
          sum_a += static_cast<int>(e >> 24);
          sum_u += static_cast<int>((e >> 8) & 0xff);
          sum_v += static_cast<int>(e & 0xff);
          ++count;
        }
      }
      const int shift = count == 4 ? 2 : count == 2 ? 1 : 0;
      const int a = sum_a >> 2;
      u_row[cx] =
          static_cast<uint8_t>(((u_row[cx] << shift) * (255 - a) + sum_u * a) / (255 << shift));
      v_row[cx] =
          static_cast<uint8_t>(((v_row[cx] << shift) * (255 - a) + sum_v * a) / (255 << shift));
    }
  }
}

int WaveformStart(VideoState* is, int64_t now) {
  const int c = is->audio_device_channels;
  if (is->paused || c <= 0) return is->wave_last_start;

  // How far behind the newest sample the device is playing, in sample
  // frames: what is left of the block being played, plus what the device
  // has played since it last asked. That elapsed time is taken as a signed
  // 16-bit count of microseconds, so past about 33 ms it wraps round.
  int64_t delay = (static_cast<int64_t>(is->out_size) - is->out_pos) / (2 * c);
  const int64_t callback_time = is->audio_callback_time;
  if (callback_time != 0) {
    const auto elapsed = static_cast<int16_t>(now - callback_time);
    delay += static_cast<int64_t>(elapsed) * is->audio_device_rate / 1000000;
  }
  // Centre the drawn window on the sample being heard, with at least a
  // screen width of samples behind it.
  delay -= is->width / 2;
  delay = std::max<int64_t>(delay, is->width);
  const int start = RingIndex(is->wave_write_pos - delay * c);

  // Trigger: over the samples before the start, the start's channel's steepest
  // fall across 9 frames among those that cross zero between frames 4 and
  // 5, so that a periodic signal stands still from one pass to the next.
  const WaveRing s{is->wave_samples};
  int best_score = INT_MIN;
  int best = start;
  for (int i = 0; i < kTriggerSearch; i += c) {
    const int idx = RingIndex(static_cast<int64_t>(kWaveSamples) + start - i);
    const int a = s[static_cast<size_t>(idx)];
    const int b = s[static_cast<size_t>(RingIndex(idx + 4 * c))];
    const int cc = s[static_cast<size_t>(RingIndex(idx + 5 * c))];
    const int d = s[static_cast<size_t>(RingIndex(idx + 9 * c))];
    const int score = a - d;
    if (best_score < score && (b ^ cc) < 0) {
      best_score = score;
      best = idx;
    }
  }
  is->wave_last_start = best;
  return best;
}

void DrawWaveform(PlayerOutput* output, const VideoState* is, int start, int channels) {
  output->FillRect(PlayerRect{is->left, is->top, is->width, is->height}, kBlack);
  if (channels > 0) {
    const WaveRing s{is->wave_samples};
    const int h = is->height / channels;  // each channel's band
    const int h2 = h * 9 / 20;            // full scale reaches 45 % of the band
    for (int ch = 0; ch < channels; ++ch) {
      int i = RingIndex(static_cast<int64_t>(start) + ch);
      const int y1 = is->top + ch * h + h / 2;  // the band's centre line
      for (int x = 0; x < is->width; ++x) {
        // Positive samples hang below the centre line, negative ones above.
        int y = (s[static_cast<size_t>(i)] * h2) >> 15;
        int ys = y1;
        if (y < 0) {
          y = -y;
          ys = y1 - y;
        }
        if (y > 0) output->FillRect(PlayerRect{is->left + x, ys, 1, y}, kWhite);
        i = RingIndex(static_cast<int64_t>(i) + channels);
      }
    }
    for (int ch = 1; ch < channels; ++ch) {
      output->FillRect(PlayerRect{is->left, is->top + ch * h, is->width, 1}, kBlue);
    }
  }
  output->Present();
}

PictureColors ColorsOf(const AVFrame* picture) {
  PictureColors colors;
  if (!picture) return colors;
  const auto format = static_cast<AVPixelFormat>(picture->format);
  colors.full_range = picture->color_range == AVCOL_RANGE_JPEG || format == AV_PIX_FMT_YUVJ420P ||
                      format == AV_PIX_FMT_YUVJ422P || format == AV_PIX_FMT_YUVJ444P ||
                      format == AV_PIX_FMT_YUVJ440P || format == AV_PIX_FMT_YUVJ411P;
  switch (picture->colorspace) {
    case AVCOL_SPC_BT709:
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL:
      colors.bt709 = true;
      break;
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M:
    case AVCOL_SPC_SMPTE240M:
    case AVCOL_SPC_FCC:
      colors.bt709 = false;
      break;
    default:
      colors.bt709 = picture->width > 1024 || picture->height > 576;
      break;
  }
  return colors;
}

void SetRgbConversion(SwsContext* ctx, PictureColors colors) {
  if (!ctx) return;
  sws_setColorspaceDetails(ctx, sws_getCoefficients(colors.bt709 ? SWS_CS_ITU709 : SWS_CS_ITU601),
                           colors.full_range ? 1 : 0, sws_getCoefficients(SWS_CS_DEFAULT), 1, 0,
                           1 << 16, 1 << 16);
}

int StreamRotation(const AVStream* st) {
  const auto* matrix = reinterpret_cast<const int32_t*>(
      av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, nullptr));
  if (!matrix) return 0;
  const double angle = av_display_rotation_get(matrix);  // counter-clockwise
  if (std::isnan(angle)) return 0;
  // Clockwise, to the nearest quarter turn.
  int quarter = static_cast<int>(std::lround(-angle / 90.0)) % 4;
  if (quarter < 0) quarter += 4;
  return quarter * 90;
}
