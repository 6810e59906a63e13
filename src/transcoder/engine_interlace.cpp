// Interlaced sources: deinterlaced for progressive outputs, or kept with
// their fields where the profile asks for it and the pictures keep their
// height and rate (-keep_interlaced, the DVD profiles).
#include <cmath>

#include "transcoder/engine_internal.h"

namespace {

// Whether a stream's field order says its pictures hold two fields.
bool InterlacedOrder(AVFieldOrder order) {
  return order == AV_FIELD_TT || order == AV_FIELD_BB || order == AV_FIELD_TB ||
         order == AV_FIELD_BT;
}

// Whether the field shown first is the top one.
bool TopShownFirst(AVFieldOrder order) {
  return order == AV_FIELD_TT || order == AV_FIELD_BT;
}

// Whether the encoded pictures of `ost` are the source's rows as they are:
// no vertical scaling, no crop or pad of an odd number of rows, no turn, and
// the source's picture rate.
bool KeepsRowsAndRate(EngineRun& run, const OutputStream& ost, const InputStream& ist) {
  const AVCodecContext* enc = ost.enc.get();
  const Settings& settings = run.settings;
  const int crop = ost.video_crop ? settings.frame_topBand + settings.frame_bottomBand : 0;
  const int source_rows = ist.st->codecpar->height - crop;
  const int output_rows = enc->height - ost.padtop - ost.padbottom;
  if (ist.rotation || source_rows != output_rows || ost.padtop % 2 != 0 ||
      (ost.video_crop && settings.frame_topBand % 2 != 0)) {
    return false;
  }
  const double source_rate =
      av_q2d(ist.st->avg_frame_rate.num ? ist.st->avg_frame_rate : ist.st->r_frame_rate);
  const double output_rate = enc->time_base.num ? 1 / av_q2d(enc->time_base) : 0;
  return source_rate > 0 && std::fabs(source_rate - output_rate) < 0.001 * source_rate;
}

}  // namespace

void KeepInterlacedFields(EngineRun& run) {
  for (OutputStream& ost : run.output_streams) {
    AVCodecContext* enc = ost.enc.get();
    if (!enc || enc->codec_type != AVMEDIA_TYPE_VIDEO || ost.source_index < 0) continue;
    const InputStream& ist = run.input_streams[ost.source_index];
    const AVFieldOrder order = ist.st->codecpar->field_order;
    if (!InterlacedOrder(order) || !KeepsRowsAndRate(run, ost, ist)) continue;
    enc->flags |= AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME;
    enc->field_order = TopShownFirst(order) ? AV_FIELD_TT : AV_FIELD_BB;
    ost.keeps_fields = true;
  }
}

bool WantsDeinterlacing(EngineRun& run, const InputStream& ist, int ist_index,
                        const AVFrame* frame) {
  const Settings& settings = run.settings;
  if (ist.st->codecpar->codec_type != AVMEDIA_TYPE_VIDEO || ist.deinterlace_failed) return false;
  if (settings.do_deinterlace || ist.deinterlacer.graph) return true;
  if (settings.no_deinterlace) return false;
  const bool interlaced =
      InterlacedOrder(ist.st->codecpar->field_order) || (frame && frame->interlaced_frame);
  if (!interlaced) return false;
  for (const OutputStream& ost : run.output_streams) {
    if (ost.source_index == ist_index && ost.enc && ost.enc->codec_type == AVMEDIA_TYPE_VIDEO &&
        !ost.keeps_fields) {
      return true;
    }
  }
  return false;
}

const char* DeinterlaceChain(EngineRun& run, const AVFrame* first) {
  if (run.settings.do_deinterlace) return "yadif=mode=send_frame:parity=auto:deint=all";
  // Pictures flagged one by one: those flagged progressive pass as they are.
  return first->interlaced_frame ? "bwdif=mode=send_frame:parity=auto:deint=interlaced"
                                 : "bwdif=mode=send_frame:parity=auto:deint=all";
}

void MarkFields(EngineRun& run, const OutputStream& ost, const AVFrame* in, AVFrame* out) {
  const AVCodecContext* enc = ost.enc.get();
  if (!(enc->flags & (AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME))) return;
  const int forced = run.settings.top_field_first;
  if (ost.keeps_fields) {
    out->interlaced_frame = 1;
    out->top_field_first = forced != -1           ? forced
                           : in->interlaced_frame ? in->top_field_first
                                                  : enc->field_order == AV_FIELD_TT;
    return;
  }
  out->interlaced_frame = in->interlaced_frame;
  out->top_field_first = forced == -1 ? in->top_field_first : forced;
}
