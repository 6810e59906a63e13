/*
 * Pictures go through a libavfilter graph of three filters, buffer, bwdif and buffersink, which
 * turns interlaced video into whole pictures. Wants decides per picture whether the graph is
 * needed, Push feeds it, building it when missing or no longer matching, and Pull takes results
 * out. The source and sink pointers belong to the graph, so the three are set and cleared
 * together, and a null graph means the next Push builds one. At the end of the stream PushEnd
 * comes before the last Pull calls.
 */
#include "player/deinterlace.h"

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include <cmath>
#include <cstdio>

#include "log/log.h"

DeinterlaceMode NextDeinterlaceMode(DeinterlaceMode mode) {
  switch (mode) {
    case DeinterlaceMode::kAutomatic:
      return DeinterlaceMode::kOn;
    case DeinterlaceMode::kOn:
      return DeinterlaceMode::kOff;
    default:
      return DeinterlaceMode::kAutomatic;
  }
}

// One flagged picture is enough in automatic mode: later unflagged ones are wanted too, since
// Reset leaves seen_interlaced_ set. When the answer is no, the graph goes at once, with the
// pictures it still holds.
bool Deinterlacer::Wants(const AVFrame* picture, DeinterlaceMode mode) {
  if (picture->interlaced_frame) seen_interlaced_ = true;
  const bool wanted =
      mode == DeinterlaceMode::kOn || (mode == DeinterlaceMode::kAutomatic && seen_interlaced_);
  if (!wanted && graph_) Reset();
  return wanted;
}

void Deinterlacer::Reset() {
  graph_.reset();
  source_ = sink_ = nullptr;
}

// Takes effect at the next Push, which sees that the graph was built for the other rate and
// rebuilds it.
void Deinterlacer::SetFieldRate(bool field_rate) {
  field_rate_ = field_rate;
}

bool Deinterlacer::Build(const AVFrame* picture, DeinterlaceMode mode) {
  Reset();
  FilterGraphPtr graph(avfilter_graph_alloc());
  if (!graph) return false;
  // The filter runs on the video thread's own time: one thread of its own.
  graph->nb_threads = 1;
  // An unknown ratio such as 0/1 is given to the filter as 1/1.
  const AVRational sar =
      picture->sample_aspect_ratio.num > 0 ? picture->sample_aspect_ratio : AVRational{1, 1};
  char source_args[256];
  std::snprintf(source_args, sizeof source_args,
                "video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:pixel_aspect=%d/%d:frame_rate=%d/%d",
                picture->width, picture->height, picture->format, time_base_.num, time_base_.den,
                sar.num, sar.den, frame_rate_.num > 0 ? frame_rate_.num : 25,
                frame_rate_.den > 0 ? frame_rate_.den : 1);
  // bwdif: mode 1 sends a picture per field, 0 one per picture; parity from
  // each picture's flags; deint 0 treats every picture, 1 only those
  // flagged interlaced.
  char filter_args[64];
  std::snprintf(filter_args, sizeof filter_args, "mode=%d:parity=-1:deint=%d", field_rate_ ? 1 : 0,
                mode == DeinterlaceMode::kOn ? 0 : 1);
  AVFilterContext *source = nullptr, *filter = nullptr, *sink = nullptr;
  if (avfilter_graph_create_filter(&source, avfilter_get_by_name("buffer"), "in", source_args,
                                   nullptr, graph.get()) < 0 ||
      avfilter_graph_create_filter(&filter, avfilter_get_by_name("bwdif"), "deinterlace",
                                   filter_args, nullptr, graph.get()) < 0 ||
      avfilter_graph_create_filter(&sink, avfilter_get_by_name("buffersink"), "out", nullptr,
                                   nullptr, graph.get()) < 0 ||
      avfilter_link(source, 0, filter, 0) < 0 || avfilter_link(filter, 0, sink, 0) < 0 ||
      avfilter_graph_config(graph.get(), nullptr) < 0) {
    vlog::Print(AV_LOG_WARNING, "Cannot deinterlace %dx%d %s pictures: shown as they are\n",
                picture->width, picture->height,
                av_get_pix_fmt_name(static_cast<AVPixelFormat>(picture->format)));
    return false;
  }
  // Members change only once the whole graph is configured; after a failure the local graph frees
  // its filters and graph_ stays null.
  graph_ = std::move(graph);
  source_ = source;
  sink_ = sink;
  width_ = picture->width;
  height_ = picture->height;
  format_ = picture->format;
  // The picture's own ratio, not the 1/1 used above: otherwise Push would find 0/1 different each
  // time and rebuild for every picture.
  sar_ = picture->sample_aspect_ratio;
  mode_ = mode;
  built_field_rate_ = field_rate_;
  return true;
}

bool Deinterlacer::Push(const AVFrame* picture, DeinterlaceMode mode) {
  if (!graph_ || picture->width != width_ || picture->height != height_ ||
      picture->format != format_ || av_cmp_q(picture->sample_aspect_ratio, sar_) != 0 ||
      mode != mode_ || field_rate_ != built_field_rate_) {
    if (!Build(picture, mode)) return false;
  }
  // The source takes a reference: the decoder's picture is not copied.
  if (av_buffersrc_add_frame_flags(source_, const_cast<AVFrame*>(picture),
                                   AV_BUFFERSRC_FLAG_KEEP_REF) < 0) {
    // A graph that refused a picture is dropped, so the next Push starts with a new one.
    Reset();
    return false;
  }
  return true;
}

void Deinterlacer::PushEnd() {
  // A filter that cannot take the end gives out what it has with Pull.
  if (source_ && av_buffersrc_add_frame_flags(source_, nullptr, 0) < 0) return;
}

// One Push can yield no picture, one or two, so call this until it returns false, which covers
// "needs more input", the end and errors alike. Times use the sink's time base because bwdif
// halves the input's: with 1/25 going in, a pts of 3 is 3/50, or 0.06 seconds.
bool Deinterlacer::Pull(AVFrame* out, double* seconds) {
  av_frame_unref(out);
  if (!sink_ || av_buffersink_get_frame(sink_, out) < 0) return false;
  *seconds = out->pts == AV_NOPTS_VALUE
                 ? NAN
                 : static_cast<double>(out->pts) * av_q2d(av_buffersink_get_time_base(sink_));
  return true;
}
