/*
 * Changes the speed of blocks of interleaved 16-bit samples by running them through a libavfilter
 * graph: abuffer, atempo, abuffersink. Process builds the graph when there is none or the rate or
 * channel count changes, feeds it the block and drains what is ready, so a call may yield nothing
 * while the filter gathers sound. Counts of samples in and out, both on the input's time scale,
 * let held_seconds estimate what is still inside. Reset drops the graph together with that sound.
 */
#include "player/audio_tempo.h"

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include <cstdio>
#include <cstring>

namespace {

constexpr int kBytesPerSample = 2;

}  // namespace

void AudioTempo::Reset() {
  // The graph owns both filter contexts, so the pointers to them are cleared along with it.
  graph_.reset();
  source_ = sink_ = nullptr;
  samples_in_ = 0;
  samples_out_ = 0;
}

double AudioTempo::held_seconds() const {
  if (!graph_ || rate_ <= 0) return 0;
  const double held = static_cast<double>(samples_in_) - samples_out_;
  return held > 0 ? held / rate_ : 0;
}

// Works on a local graph and stores it only once it is configured: after a failure graph_ stays
// null, and the next Process call builds again.
bool AudioTempo::Build(int rate, int channels, double speed) {
  Reset();
  FilterGraphPtr graph(avfilter_graph_alloc());
  if (!graph) return false;
  AVChannelLayout layout;
  av_channel_layout_default(&layout, channels);
  char layout_name[64] = {};
  av_channel_layout_describe(&layout, layout_name, sizeof layout_name);
  char source_args[160];
  std::snprintf(source_args, sizeof source_args,
                "sample_rate=%d:sample_fmt=s16:channel_layout=%s:time_base=1/%d", rate, layout_name,
                rate);
  char tempo_args[32];
  std::snprintf(tempo_args, sizeof tempo_args, "tempo=%.4f", speed);
  AVFilterContext *source = nullptr, *tempo = nullptr, *sink = nullptr;
  // Process addresses its speed command to the instance name "tempo", so the two must match.
  if (avfilter_graph_create_filter(&source, avfilter_get_by_name("abuffer"), "in", source_args,
                                   nullptr, graph.get()) < 0 ||
      avfilter_graph_create_filter(&tempo, avfilter_get_by_name("atempo"), "tempo", tempo_args,
                                   nullptr, graph.get()) < 0 ||
      avfilter_graph_create_filter(&sink, avfilter_get_by_name("abuffersink"), "out", nullptr,
                                   nullptr, graph.get()) < 0)
    return false;
  // The device's format comes out: 16-bit samples, as they went in.
  const AVSampleFormat formats[] = {AV_SAMPLE_FMT_S16, AV_SAMPLE_FMT_NONE};
  if (av_opt_set_int_list(sink, "sample_fmts", formats, AV_SAMPLE_FMT_NONE,
                          AV_OPT_SEARCH_CHILDREN) < 0 ||
      avfilter_link(source, 0, tempo, 0) < 0 || avfilter_link(tempo, 0, sink, 0) < 0 ||
      avfilter_graph_config(graph.get(), nullptr) < 0)
    return false;
  if (!frame_) frame_.reset(av_frame_alloc());
  if (!frame_) return false;
  graph_ = std::move(graph);
  source_ = source;
  sink_ = sink;
  rate_ = rate;
  channels_ = channels;
  speed_ = speed;
  return true;
}

// Appends to `out` without clearing it. After false the graph may still exist, half fed;
// ApplySpeed then calls Reset.
bool AudioTempo::Process(const uint8_t* data, int bytes, int rate, int channels, double speed,
                         std::vector<uint8_t>* out) {
  if (rate <= 0 || channels <= 0) return false;
  if (!graph_ || rate != rate_ || channels != channels_) {
    if (!Build(rate, channels, speed)) return false;
  } else if (speed != speed_) {
    // The filter takes the new tempo as it goes, keeping what it holds.
    char value[32];
    std::snprintf(value, sizeof value, "%.4f", speed);
    if (avfilter_graph_send_command(graph_.get(), "tempo", "tempo", value, nullptr, 0, 0) < 0)
      return false;
    speed_ = speed;
  }
  const int frame_bytes = kBytesPerSample * channels;
  // Whole sample frames only: 4098 stereo bytes give 1024, and the last 2 bytes are left out.
  const int samples = bytes / frame_bytes;
  if (samples > 0) {
    AVFrame* in = frame_.get();
    av_frame_unref(in);
    in->format = AV_SAMPLE_FMT_S16;
    in->sample_rate = rate;
    in->nb_samples = samples;
    av_channel_layout_default(&in->ch_layout, channels);
    // The source's time base is 1/rate, so the running sample count is the timestamp.
    in->pts = samples_in_;
    if (av_frame_get_buffer(in, 0) < 0) return false;
    std::memcpy(in->data[0], data, static_cast<std::size_t>(samples) * frame_bytes);
    // Without the keep-reference flag the source takes over the frame's buffer, which leaves
    // frame_ free for the output below.
    if (av_buffersrc_add_frame_flags(source_, in, AV_BUFFERSRC_FLAG_PUSH) < 0) return false;
    samples_in_ += samples;
  }
  for (;;) {
    AVFrame* got = frame_.get();
    av_frame_unref(got);
    const int ret = av_buffersink_get_frame(sink_, got);
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) break;
    if (ret < 0) return false;
    const std::size_t size = static_cast<std::size_t>(got->nb_samples) * frame_bytes;
    out->insert(out->end(), got->data[0], got->data[0] + size);
    // Scaled back to input samples: at speed 1.5, 1000 samples out account for 1500 in.
    samples_out_ += got->nb_samples * speed_;
    av_frame_unref(got);
  }
  return true;
}
