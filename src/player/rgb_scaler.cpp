#include "player/rgb_scaler.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <limits>

#include "player/display.h"
#include "transcoder/av_ptr.h"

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

bool RgbScaler::MakeContext(const AVFrame* picture, int width, int height) {
  const int format = picture->format;
  // A picture made smaller (the usual case for 4K on a smaller screen)
  // takes the fast filter: on a shrunk picture it looks the same, at a
  // fraction of the time.
  const int flags = width <= picture->width && height <= picture->height &&
                            (width < picture->width || height < picture->height)
                        ? SWS_FAST_BILINEAR
                        : SWS_BILINEAR;
  if (sws_ && picture->width == src_width_ && picture->height == src_height_ &&
      format == src_format_ && width == dst_width_ && height == dst_height_ && flags == flags_)
    return true;
  sws_freeContext(sws_);
  sws_ = sws_alloc_context();
  src_width_ = src_height_ = dst_width_ = dst_height_ = 0;
  src_format_ = -1;
  colorspace_ = range_ = -1;
  if (!sws_) return false;
  // Converted in slices on as many threads as there are cores.
  if (av_opt_set_int(sws_, "srcw", picture->width, 0) < 0 ||
      av_opt_set_int(sws_, "srch", picture->height, 0) < 0 ||
      av_opt_set_int(sws_, "src_format", format, 0) < 0 ||
      av_opt_set_int(sws_, "dstw", width, 0) < 0 || av_opt_set_int(sws_, "dsth", height, 0) < 0 ||
      av_opt_set_int(sws_, "dst_format", AV_PIX_FMT_RGB32, 0) < 0 ||
      av_opt_set_int(sws_, "sws_flags", flags, 0) < 0 ||
      av_opt_set_int(sws_, "threads", threads_, 0) < 0 ||
      sws_init_context(sws_, nullptr, nullptr) < 0) {
    sws_freeContext(sws_);
    sws_ = nullptr;
    return false;
  }
  src_width_ = picture->width;
  src_height_ = picture->height;
  src_format_ = format;
  dst_width_ = width;
  dst_height_ = height;
  flags_ = flags;
  return true;
}

bool RgbScaler::Scale(const AVFrame* picture, int width, int height, uint8_t* dst, int dst_stride) {
  if (!picture || !dst || BufferSize(width, height) == 0) return false;
  if (dst_stride < Stride(width) || dst_stride % kAlign != 0) return false;
  if (!MakeContext(picture, width, height)) return false;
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
  // The slices go to the scaler's threads through its frame interface: the
  // buffer is lent to a frame (freed by its owner, never by the frame).
  AVBufferRef* lent = av_buffer_create(
      dst, static_cast<int>(BufferSize(width, height)), [](void*, uint8_t*) {}, nullptr, 0);
  if (!lent) return false;
  FramePtr out(av_frame_alloc());
  if (!out) {
    av_buffer_unref(&lent);
    return false;
  }
  out->buf[0] = lent;
  out->data[0] = dst;
  out->linesize[0] = dst_stride;
  out->width = width;
  out->height = height;
  out->format = AV_PIX_FMT_RGB32;
  // The scaler keeps a reference to the picture while it works: one that
  // is not reference counted is lent the same way.
  if (picture->buf[0]) return sws_scale_frame(sws_, out.get(), picture) >= 0;
  FramePtr in(av_frame_alloc());
  if (!in || av_frame_ref(in.get(), picture) < 0) return false;
  return sws_scale_frame(sws_, out.get(), in.get()) >= 0;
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
