#include "app/rgb_scaler.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/mem.h>
#include <libswscale/swscale.h>
}

#include <limits>

#include "player/display.h"

namespace {

// Row alignment, and the room past the last row: libswscale's vector
// output writes up to a block of 16 pixels (64 bytes) at once, and its
// last row may start such a block before the row's end.
constexpr int kAlign = 64;
constexpr size_t kSlack = 256;

// The scaler's matrix for a picture: its own, else the engine's guess from
// its size (BT.709 for HD, BT.601 below), as every output of the player.
int SwsColorspace(const AVFrame* picture) {
  switch (picture->colorspace) {
    case AVCOL_SPC_BT709:
      return SWS_CS_ITU709;
    case AVCOL_SPC_FCC:
      return SWS_CS_FCC;
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M:
      return SWS_CS_ITU601;
    case AVCOL_SPC_SMPTE240M:
      return SWS_CS_SMPTE240M;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL:
      return SWS_CS_BT2020;
    default:
      return ColorsOf(picture).bt709 ? SWS_CS_ITU709 : SWS_CS_ITU601;
  }
}

}  // namespace

RgbScaler::~RgbScaler() {
  sws_freeContext(sws_);
}

void RgbScaler::BufferFree::operator()(uint8_t* p) const {
  av_free(p);
}

int RgbScaler::Stride(int width) {
  // The widest a stride may be, and still a multiple of kAlign.
  constexpr int kMaxWidth = (std::numeric_limits<int>::max() - kAlign) / 4;
  if (width <= 0 || width > kMaxWidth) return 0;
  return (width * 4 + kAlign - 1) / kAlign * kAlign;
}

size_t RgbScaler::BufferSize(int width, int height) {
  const int stride = Stride(width);
  if (stride == 0 || height <= 0) return 0;
  const size_t rows = static_cast<size_t>(height);
  if (rows > (std::numeric_limits<size_t>::max() - kSlack) / static_cast<size_t>(stride)) return 0;
  return static_cast<size_t>(stride) * rows + kSlack;
}

bool RgbScaler::Scale(const AVFrame* picture, int width, int height, uint8_t* dst, int dst_stride) {
  if (!picture || !dst || BufferSize(width, height) == 0) return false;
  if (dst_stride < Stride(width) || dst_stride % kAlign != 0) return false;
  const auto format = static_cast<AVPixelFormat>(picture->format);
  sws_ = sws_getCachedContext(sws_, picture->width, picture->height, format, width, height,
                              AV_PIX_FMT_RGB32, SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (!sws_) return false;
  const int colorspace = SwsColorspace(picture);
  const int range = ColorsOf(picture).full_range ? 1 : 0;
  // sws_getCachedContext keeps the context while the sizes hold; a new one
  // starts with the default details again.
  int* inv_table = nullptr;
  int* table = nullptr;
  int src_range = 0, dst_range = 0, brightness = 0, contrast = 0, saturation = 0;
  sws_getColorspaceDetails(sws_, &inv_table, &src_range, &table, &dst_range, &brightness, &contrast,
                           &saturation);
  if (colorspace != colorspace_ || range != range_ || src_range != range ||
      inv_table != sws_getCoefficients(colorspace)) {
    sws_setColorspaceDetails(sws_, sws_getCoefficients(colorspace), range,
                             sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
    colorspace_ = colorspace;
    range_ = range;
  }
  uint8_t* planes[4] = {dst, nullptr, nullptr, nullptr};
  const int strides[4] = {dst_stride, 0, 0, 0};
  return sws_scale(sws_, picture->data, picture->linesize, 0, picture->height, planes, strides) > 0;
}

const uint8_t* RgbScaler::Scale(const AVFrame* picture, int width, int height) {
  const size_t size = BufferSize(width, height);
  if (size == 0) return nullptr;
  if (!buffer_ || buffer_width_ != width || buffer_height_ != height) {
    buffer_.reset();
    buffer_width_ = buffer_height_ = 0;
    // av_malloc aligns to what the scaler's vector code wants.
    buffer_.reset(static_cast<uint8_t*>(av_mallocz(size)));
    if (!buffer_) return nullptr;
    buffer_width_ = width;
    buffer_height_ = height;
  }
  if (!Scale(picture, width, height, buffer_.get(), Stride(width))) return nullptr;
  return buffer_.get();
}
