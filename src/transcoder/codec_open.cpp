// Opening encoders safely, ending them safely, and telling a two-pass log
// from one written by another encoder.
//
// libavcodec 59 (FFmpeg 5.1) frees the rate-control expression of its own
// video encoders (MPEG-1/2/4, H.263, MJPEG and the rest of that family)
// twice when their second pass fails to set up, as it does when the bit
// rate asked for cannot be met with the first pass's statistics ("requested
// bitrate is too low", "bitrate too low for this video with these
// parameters"): once where the failure is found and again when the failed
// encoder is closed inside avcodec_open2. The C library then aborts the
// whole process ("corrupted size vs. prev_size in fastbins"). Which bit
// rates fail cannot be told beforehand without redoing the encoder's rate
// control, so while such an encoder opens, a second release of the same
// expression is skipped: av_expr_free is wrapped for the duration of that
// call on that thread, and passes everything else straight to the
// library.
extern "C" {
#include <libavutil/eval.h>
#include <libavutil/imgutils.h>
}

#include <dlfcn.h>

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "transcoder/engine_internal.h"

namespace {

// The expressions released during the guarded open on this thread; null
// when no open is guarded.
thread_local std::vector<const AVExpr*>* t_released_expressions = nullptr;

using ExprFreeFunction = void (*)(AVExpr*);

ExprFreeFunction LibraryExprFree() {
  static const ExprFreeFunction function =
      reinterpret_cast<ExprFreeFunction>(dlsym(RTLD_NEXT, "av_expr_free"));
  return function;
}

bool StartsWith(const char* text, const char* prefix) {
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// Whether the encoder is one of libavcodec's own that keep their two-pass
// statistics in its rate-control text format.
bool UsesLibavcodecRateControl(const AVCodec* codec) {
  if (StartsWith(codec->name, "lib")) return false;  // wrappers of other libraries
  switch (codec->id) {
    case AV_CODEC_ID_MPEG1VIDEO:
    case AV_CODEC_ID_MPEG2VIDEO:
    case AV_CODEC_ID_MPEG4:
    case AV_CODEC_ID_MSMPEG4V2:
    case AV_CODEC_ID_MSMPEG4V3:
    case AV_CODEC_ID_WMV1:
    case AV_CODEC_ID_WMV2:
    case AV_CODEC_ID_H261:
    case AV_CODEC_ID_H263:
    case AV_CODEC_ID_H263P:
    case AV_CODEC_ID_FLV1:
    case AV_CODEC_ID_RV10:
    case AV_CODEC_ID_RV20:
    case AV_CODEC_ID_MJPEG:
    case AV_CODEC_ID_AMV:
    case AV_CODEC_ID_SPEEDHQ:
    case AV_CODEC_ID_SNOW:
      return true;
    default:
      return false;
  }
}

// One picture's statistics, as those encoders write them, each entry ended
// by ';'. The encoder trusts the picture number and the picture type as
// table indices (a wrong one ends the process), so both are checked.
bool ValidRateControlLog(const std::string& text) {
  std::vector<std::string> entries;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find(';', start)) != std::string::npos; start = end + 1)
    entries.push_back(text.substr(start, end - start));
  if (entries.empty()) return false;
  const auto count = static_cast<long long>(entries.size());
  for (const std::string& entry : entries) {
    int picture = -1, coded = 0, type = 0, itex = 0, ptex = 0, mv = 0, misc = 0, fcode = 0,
        bcode = 0, icount = 0, skipcount = 0, hbits = 0;
    float q = 0;
    int64_t mc_var = 0, var = 0;
    const int fields = std::sscanf(entry.c_str(),
                                   " in:%d out:%d type:%d q:%f itex:%d ptex:%d mv:%d misc:%d "
                                   "fcode:%d bcode:%d mc-var:%" SCNd64 " var:%" SCNd64
                                   " icount:%d skipcount:%d hbits:%d",
                                   &picture, &coded, &type, &q, &itex, &ptex, &mv, &misc, &fcode,
                                   &bcode, &mc_var, &var, &icount, &skipcount, &hbits);
    if (fields != 15 || picture < 0 || picture >= count) return false;
    if (type < AV_PICTURE_TYPE_I || type > AV_PICTURE_TYPE_S || !(q > 0)) return false;
  }
  return true;
}

// The statistics of libvpx and libaom travel as base64 text.
bool ValidBase64(const std::string& text) {
  bool any = false;
  for (const char c : text) {
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || c == '=') {
      any = true;
    } else if (!std::isspace(static_cast<unsigned char>(c))) {
      return false;
    }
  }
  return any;
}

}  // namespace

// Takes the place of the library's function for the whole process; see the
// top of this file.
extern "C" void av_expr_free(AVExpr* e) {
  if (e && t_released_expressions) {
    std::vector<const AVExpr*>& released = *t_released_expressions;
    if (std::find(released.begin(), released.end(), e) != released.end()) return;
    released.push_back(e);
  }
  if (const ExprFreeFunction library = LibraryExprFree()) library(e);
}

int OpenEncoder(AVCodecContext* enc, const AVCodec* codec) {
  if (!(enc->flags & AV_CODEC_FLAG_PASS2) || !UsesLibavcodecRateControl(codec))
    return avcodec_open2(enc, codec, nullptr);
  std::vector<const AVExpr*> released;
  t_released_expressions = &released;
  const int ret = avcodec_open2(enc, codec, nullptr);
  t_released_expressions = nullptr;
  return ret;
}

// SVT-AV1 waits in its deinit for the end-of-stream picture to pass through
// its pipeline, for ever when it was never sent; and an end of stream with
// no picture before it never passes.
bool WaitsForEndOfStream(const AVCodec* codec) {
  return codec && std::strcmp(codec->name, "libsvtav1") == 0;
}

namespace {

// One black picture of the encoder's size and format, for a pipeline that
// needs a picture before its end of stream.
FramePtr BlackPicture(const AVCodecContext* enc) {
  FramePtr frame(av_frame_alloc());
  if (!frame) return nullptr;
  frame->format = enc->pix_fmt;
  frame->width = enc->width;
  frame->height = enc->height;
  frame->pts = 0;
  if (av_frame_get_buffer(frame.get(), 0) < 0) return nullptr;
  ptrdiff_t linesizes[4];
  for (int i = 0; i < 4; ++i) linesizes[i] = frame->linesize[i];
  if (av_image_fill_black(frame->data, linesizes, enc->pix_fmt, enc->color_range, enc->width,
                          enc->height) < 0)
    return nullptr;
  return frame;
}

}  // namespace

void EndEncoder(AVCodecContext* enc, bool fed) {
  if (!enc || !avcodec_is_open(enc) || !av_codec_is_encoder(enc->codec)) return;
  if (!WaitsForEndOfStream(enc->codec)) return;
  if (!fed && enc->codec_type == AVMEDIA_TYPE_VIDEO) {
    const FramePtr black = BlackPicture(enc);
    if (!black || avcodec_send_frame(enc, black.get()) < 0) return;
  }
  // AVERROR_EOF: the stream was ended already (the run flushed it).
  const int sent = avcodec_send_frame(enc, nullptr);
  if (sent < 0 && sent != AVERROR_EOF) return;
  PacketPtr pkt(av_packet_alloc());
  if (!pkt) return;
  while (avcodec_receive_packet(enc, pkt.get()) >= 0) av_packet_unref(pkt.get());
}

bool PassLogFitsEncoder(const AVCodec* codec, const std::string& log) {
  if (!codec) return true;
  if (UsesLibavcodecRateControl(codec)) return ValidRateControlLog(log);
  if (StartsWith(codec->name, "libx264") || StartsWith(codec->name, "libx265"))
    return StartsWith(log.c_str(), "#options:");
  if (StartsWith(codec->name, "libvpx") || StartsWith(codec->name, "libaom"))
    return ValidBase64(log);
  return true;  // a format this engine does not know: the encoder judges
}
