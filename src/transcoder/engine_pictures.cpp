// Picture filters of the transcoding loop (deinterlacing, turning pictures
// upright) and the orientation of video streams.
extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/avstring.h>
#include <libavutil/display.h>
#include <libavutil/opt.h>
}

#include <cmath>
#include <cstring>

#include "transcoder/engine_internal.h"

namespace {

// The graph's source of pictures like `frame`, named "in"; null on failure.
AVFilterContext* BufferSource(AVFilterGraph* graph, const AVFrame* frame, AVRational time_base) {
  if (!graph) return nullptr;
  // A zero numerator means the aspect is unknown; the filter is told square pixels instead.
  const AVRational sar =
      frame->sample_aspect_ratio.num ? frame->sample_aspect_ratio : AVRational{1, 1};
  const std::string args =
      Format("video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:pixel_aspect=%d/%d", frame->width,
             frame->height, frame->format, time_base.num, time_base.den, sar.num, sar.den);
  AVFilterContext* in = nullptr;
  if (avfilter_graph_create_filter(&in, avfilter_get_by_name("buffer"), "in", args.c_str(), nullptr,
                                   graph) < 0)
    return nullptr;
  return in;
}

}  // namespace

// Builds source, chain and sink in a local graph and hands it to Adopt only once configured. The
// old graph is dropped first, so after a failure Fits answers false and no stale source or sink
// pointer remains. The graph owns its filter contexts, so each early return frees them with it.
bool FrameFilter::Open(const AVFrame* frame, AVRational time_base, const char* chain) {
  graph.reset();
  source = sink = nullptr;
  FilterGraphPtr g(avfilter_graph_alloc());
  if (!g) return false;
  AVFilterContext* in = BufferSource(g.get(), frame, time_base);
  AVFilterContext* out = nullptr;
  if (!in || avfilter_graph_create_filter(&out, avfilter_get_by_name("buffersink"), "out", nullptr,
                                          nullptr, g.get()) < 0) {
    return false;
  }
  AVFilterInOut* outputs = avfilter_inout_alloc();
  AVFilterInOut* inputs = avfilter_inout_alloc();
  bool ok = outputs && inputs;
  if (ok) {
    // The lists are named from the chain's surroundings: the source's open output feeds the
    // chain's start, and the sink's open input takes its end. The names are duplicated because
    // avfilter_inout_free frees them.
    outputs->name = av_strdup("in");
    outputs->filter_ctx = in;
    inputs->name = av_strdup("out");
    inputs->filter_ctx = out;
    ok = avfilter_graph_parse_ptr(g.get(), chain, &inputs, &outputs, nullptr) >= 0 &&
         avfilter_graph_config(g.get(), nullptr) >= 0;
  }
  // Parsing updates both pointers to whatever stayed unlinked, so they are freed on success and
  // failure alike; null is accepted.
  avfilter_inout_free(&outputs);
  avfilter_inout_free(&inputs);
  if (!ok) return false;
  return Adopt(std::move(g), in, out, frame);
}

// Does Open's work by hand for the subtitles filter. Setting the options one by one spares the
// path the escaping a chain string needs for colons, quotes and backslashes.
bool FrameFilter::OpenSubtitles(const AVFrame* frame, AVRational time_base, const std::string& url,
                                int subtitle_index, const std::string& charset) {
  graph.reset();
  source = sink = nullptr;
  FilterGraphPtr g(avfilter_graph_alloc());
  const AVFilter* subtitles = avfilter_get_by_name("subtitles");
  if (!g || !subtitles) return false;
  AVFilterContext* in = BufferSource(g.get(), frame, time_base);
  AVFilterContext* out = nullptr;
  if (!in) return false;
  // Allocated without initialising, since the options below have to be set before
  // avfilter_init_str.
  out = avfilter_graph_alloc_filter(g.get(), avfilter_get_by_name("buffersink"), "out");
  AVFilterContext* draw = avfilter_graph_alloc_filter(g.get(), subtitles, "subtitles");
  if (!out || !draw) return false;
  // The pictures leave as they came: the loop's scaler expects the decoder's format.
  const AVPixelFormat formats[] = {static_cast<AVPixelFormat>(frame->format), AV_PIX_FMT_NONE};
  if (av_opt_set_int_list(out, "pix_fmts", formats, AV_PIX_FMT_NONE, AV_OPT_SEARCH_CHILDREN) < 0 ||
      avfilter_init_str(out, nullptr) < 0)
    return false;
  if (av_opt_set(draw, "filename", url.c_str(), AV_OPT_SEARCH_CHILDREN) < 0 ||
      av_opt_set_int(draw, "stream_index", subtitle_index, AV_OPT_SEARCH_CHILDREN) < 0 ||
      (!charset.empty() &&
       av_opt_set(draw, "charenc", charset.c_str(), AV_OPT_SEARCH_CHILDREN) < 0) ||
      avfilter_init_str(draw, nullptr) < 0)
    return false;
  if (avfilter_link(in, 0, draw, 0) < 0 || avfilter_link(draw, 0, out, 0) < 0 ||
      avfilter_graph_config(g.get(), nullptr) < 0)
    return false;
  return Adopt(std::move(g), in, out, frame);
}

// The result frame is allocated before any member changes, so a failure leaves the filter closed
// and frees `g`. The frame is reused when the filter is opened again. The size and format kept are
// those going in, which Fits compares, not those the chain puts out.
bool FrameFilter::Adopt(FilterGraphPtr g, AVFilterContext* in, AVFilterContext* out,
                        const AVFrame* frame) {
  if (!result) result.reset(av_frame_alloc());
  if (!result) return false;
  graph = std::move(g);
  source = in;
  sink = out;
  width = frame->width;
  height = frame->height;
  format = frame->format;
  return true;
}

bool FrameFilter::Fits(const AVFrame* frame) const {
  return graph && frame->width == width && frame->height == height && frame->format == format;
}

// Gives 0, 90, 180 or 270 degrees clockwise; a missing or unusable matrix counts as 0.
int DisplayRotation(const AVStream* st) {
  const uint8_t* matrix = av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, nullptr);
  if (!matrix) return 0;
  const double angle = av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix));
  if (std::isnan(angle)) return 0;
  // The matrix turns counterclockwise; players turn the picture clockwise by
  // the opposite angle. Only quarter turns are kept.
  int clockwise = static_cast<int>(std::lround(-angle / 90.0)) * 90 % 360;
  // The remainder keeps its sign in C++: an angle of 90 gives -90, hence 270, while -90 gives 90
  // directly.
  if (clockwise < 0) clockwise += 360;
  return clockwise;
}

// Null means no filter is needed. The two transposes swap width and height; the flips keep them.
const char* UprightFilterChain(int clockwise) {
  switch (clockwise) {
    case 90:
      return "transpose=clock";
    case 180:
      return "hflip,vflip";
    case 270:
      return "transpose=cclock";
    default:
      return nullptr;
  }
}

// A source without a matrix is a success with nothing to do. The target stream owns the new copy.
int CopyDisplayMatrix(const AVStream* from, AVStream* to) {
  std::size_t size = 0;
  const uint8_t* matrix = av_stream_get_side_data(from, AV_PKT_DATA_DISPLAYMATRIX, &size);
  if (!matrix) return 0;
  uint8_t* copy = av_stream_new_side_data(to, AV_PKT_DATA_DISPLAYMATRIX, size);
  if (!copy) return AVERROR(ENOMEM);
  std::memcpy(copy, matrix, size);
  return 0;
}

AVRational SourceFrameRate(AVFormatContext* ic, AVStream* st) {
  AVRational rate = av_guess_frame_rate(ic, st, nullptr);
  const AVRational avg = st->avg_frame_rate;
  // Without two valid rates there is nothing to compare, so the guess is returned even if it is
  // itself invalid.
  if (rate.num <= 0 || rate.den <= 0 || avg.num <= 0 || avg.den <= 0) return rate;
  // Timestamps in milliseconds (FLV, ASF, WebM) make the guessed base rate a
  // multiple of the real one (33/34 ms steps read as 60 per second); encoded
  // at that rate every picture would be doubled.
  const double ratio = av_q2d(rate) / av_q2d(avg);
  const double whole = std::round(ratio);
  // A guess of 60 over an average of 29.97 gives 2.002, within 0.04 of 2, so it is a false
  // multiple. 60 over 25 gives 2.4, and the guess stands.
  if (whole < 2 || std::fabs(ratio - whole) > 0.02 * whole) return rate;
  static constexpr AVRational kCommon[] = {
      {24000, 1001}, {24, 1}, {25, 1}, {30000, 1001}, {30, 1}, {48, 1}, {50, 1}, {60000, 1001},
      {60, 1},       {15, 1}, {25, 2}, {12, 1},       {10, 1}, {20, 1}, {120, 1}};
  for (const AVRational& common : kCommon) {
    // Measured averages drift a little: 29.95 is within 0.5% of 30000/1001 and becomes exactly
    // that. An average near none of these, such as 18, is returned unchanged.
    if (std::fabs(av_q2d(avg) / av_q2d(common) - 1) < 0.005) return common;
  }
  return avg;
}

// The listed names count with or without the flag; av_match_name compares whole names between the
// commas.
bool StoresFrameTimes(const AVOutputFormat* format) {
  return (format->flags & AVFMT_VARIABLE_FPS) ||
         av_match_name(format->name, "mov,mp4,ipod,3gp,3g2,psp,ismv,f4v");
}
