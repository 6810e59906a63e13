// The colour description of encoded pictures: range, matrix, primaries,
// transfer and chroma siting, carried from the source to the encoder (and
// from there to the container).
#include "transcoder/engine_internal.h"

namespace {

// Whether the pixel format stores full-range (0-255) YUV by its name.
bool FullRangeFormat(AVPixelFormat format) {
  switch (format) {
    case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_YUVJ422P:
    case AV_PIX_FMT_YUVJ444P:
    case AV_PIX_FMT_YUVJ440P:
    case AV_PIX_FMT_YUVJ411P:
      return true;
    default:
      return false;
  }
}

bool IsYuv(AVPixelFormat format) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
  return d && !(d->flags & AV_PIX_FMT_FLAG_RGB) && d->nb_components >= 3;
}

// The player's rule for pictures that do not say: BT.709 above SD sizes.
bool HdBySize(int width, int height) {
  return width > 1024 || height > 576;
}

}  // namespace

bool FullRange(AVPixelFormat format, AVColorRange range) {
  return FullRangeFormat(format) || range == AVCOL_RANGE_JPEG;
}

void ConvertMatrix(OutputStream& ost, SwsContext* sws, const AVFrame* in) {
  if (ost.matrix_from == ost.matrix_to || sws == ost.matrices_set_on) return;
  const AVCodecContext* enc = ost.enc.get();
  sws_setColorspaceDetails(
      sws, sws_getCoefficients(ost.matrix_from),
      FullRange(static_cast<AVPixelFormat>(in->format), in->color_range) ? 1 : 0,
      sws_getCoefficients(ost.matrix_to), FullRange(enc->pix_fmt, enc->color_range) ? 1 : 0, 0,
      1 << 16, 1 << 16);
  ost.matrices_set_on = sws;
}

void CarryColours(OutputStream& ost, const InputStream& ist) {
  AVCodecContext* enc = ost.enc.get();
  const AVCodecParameters* in = ist.st->codecpar;
  if (!IsYuv(enc->pix_fmt)) return;
  // Range: the scaler turns a full-range format into a limited one (and the
  // other way); the same format is copied as it is and keeps the source's.
  const auto in_format = static_cast<AVPixelFormat>(in->format);
  if (FullRangeFormat(enc->pix_fmt)) {
    enc->color_range = AVCOL_RANGE_JPEG;
  } else if (FullRangeFormat(in_format)) {
    enc->color_range = AVCOL_RANGE_MPEG;
  } else {
    enc->color_range = in->color_range == AVCOL_RANGE_JPEG ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
  }
  // The scaler keeps the matrix the pictures were made with, whatever the
  // size: the output says which one. A source that does not say is read as
  // the player reads it, by its own size.
  if (in->color_space != AVCOL_SPC_UNSPECIFIED && in->color_space != AVCOL_SPC_RESERVED) {
    enc->colorspace = in->color_space;
    enc->color_primaries = in->color_primaries;
    enc->color_trc = in->color_trc;
  } else if (HdBySize(in->width, in->height)) {
    enc->colorspace = AVCOL_SPC_BT709;
    enc->color_primaries = AVCOL_PRI_BT709;
    enc->color_trc = AVCOL_TRC_BT709;
  } else {
    enc->colorspace = AVCOL_SPC_SMPTE170M;
    enc->color_primaries = AVCOL_PRI_SMPTE170M;
    enc->color_trc = AVCOL_TRC_SMPTE170M;
  }
  // Pictures taken from SD to HD or back are converted to the matrix of
  // their new size, as players that read no tags (DVD players, TVs) assume.
  ost.matrix_from = ost.matrix_to = enc->colorspace;
  const bool sd_matrix =
      enc->colorspace == AVCOL_SPC_BT470BG || enc->colorspace == AVCOL_SPC_SMPTE170M;
  if (enc->colorspace == AVCOL_SPC_BT709 && !HdBySize(enc->width, enc->height)) {
    ost.matrix_to = enc->colorspace = AVCOL_SPC_SMPTE170M;
    enc->color_primaries = AVCOL_PRI_SMPTE170M;
    enc->color_trc = AVCOL_TRC_SMPTE170M;
  } else if (sd_matrix && HdBySize(enc->width, enc->height)) {
    ost.matrix_to = enc->colorspace = AVCOL_SPC_BT709;
    enc->color_primaries = AVCOL_PRI_BT709;
    enc->color_trc = AVCOL_TRC_BT709;
  }
  // A matrix without primaries or transfer (JPEG pictures): those of its family.
  const bool hd = enc->colorspace == AVCOL_SPC_BT709;
  if (enc->color_primaries == AVCOL_PRI_UNSPECIFIED)
    enc->color_primaries = hd ? AVCOL_PRI_BT709 : AVCOL_PRI_SMPTE170M;
  if (enc->color_trc == AVCOL_TRC_UNSPECIFIED)
    enc->color_trc = hd ? AVCOL_TRC_BT709 : AVCOL_TRC_SMPTE170M;
  enc->chroma_sample_location = in->chroma_location;
}
