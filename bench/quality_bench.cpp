// quality-bench: picture quality per byte of the shipped video profiles.
//
//   quality-bench make SOURCE WxH SECONDS
//       a textured, moving source without sound: scenes of fine detail at
//       several scales that the camera pans across, a cut every two
//       seconds, and grain that is new in every picture; stored losslessly
//       (x264 at quantiser 0, Matroska), 30 pictures a second.
//   quality-bench run SOURCE OUTDIR PROFILE.ini QUALITY VALUE [VALUE ...]
//       [-- OPTION VALUE ...]
//       converts SOURCE with the profile's QUALITY section, once for each
//       constant-quality VALUE (the profile's -crf, or -qscale, replaced),
//       with the options after "--" put in place of the profile's own (or
//       added), and prints for each: the video bit rate, luma SSIM (and in
//       dB) and PSNR against the source, frames paired by time through
//       libavfilter's ssim and psnr filters, and the conversion's CPU and
//       wall time. With two values or more it also prints the bit rate
//       needed for each SSIM given with TARGET=0.97,0.98 (interpolated
//       between the nearest points, log bit rate against SSIM).
//
// The output keeps the source's size only when the quality keeps it: use the
// "Same as Source" quality or a source of the quality's size.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
}

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "log/log.h"
#include "profiles/conversion.h"
#include "profiles/conversion_option.h"
#include "profiles/resource_path.h"
#include "transcoder/engine.h"
#include "transcoder/probe.h"

namespace {

std::string ErrorText(int err) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(err, text, sizeof text);
  return text;
}

// Hands a non-negative result back, so a call whose result matters, such as the stream index from
// av_find_best_stream, can be wrapped in place. A negative one becomes an exception that main
// prints, with the step's name in front of the library's text.
int Check(int ret, const char* step) {
  if (ret < 0) throw std::runtime_error(std::string(step) + ": " + ErrorText(ret));
  return ret;
}

template <typename T, void (*Free)(T**)>
struct Freer {
  // The libraries' free functions take the address of a pointer and set it to null. Here that is
  // the by-value parameter, so the owning unique_ptr is not touched while it is being destroyed.
  void operator()(T* p) const { Free(&p); }
};
using FramePtr = std::unique_ptr<AVFrame, Freer<AVFrame, av_frame_free>>;
using PacketPtr = std::unique_ptr<AVPacket, Freer<AVPacket, av_packet_free>>;
using CodecPtr = std::unique_ptr<AVCodecContext, Freer<AVCodecContext, avcodec_free_context>>;
using GraphPtr = std::unique_ptr<AVFilterGraph, Freer<AVFilterGraph, avfilter_graph_free>>;
struct InputCloser {
  void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
using InputPtr = std::unique_ptr<AVFormatContext, InputCloser>;

double CpuSeconds() {
  rusage usage{};
  // RUSAGE_SELF covers all threads of the process, the encoder's workers included. The figure is a
  // running total, so only the difference of two readings tells what one conversion cost.
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// --- the source ---

// A scene: detail at several scales (value noise, octaves summed), some hard
// edges, and a colour wash, on a canvas larger than the picture so that the
// camera can pan across it.
struct Scene {
  int width = 0, height = 0;
  std::vector<uint8_t> luma, cb, cr;  // canvas, chroma at half size
  int dx = 0, dy = 0;                 // the pan, pixels a picture
};

// Builds the whole canvas for one shot. The same seed and sizes give the same scene, because every
// choice is drawn from one generator in a fixed order; adding or moving a draw changes everything
// drawn after it.
Scene MakeScene(int picture_w, int picture_h, int frames, unsigned seed) {
  std::mt19937 random(seed);
  Scene scene;
  // The pan is -3 to 3 pixels across and -2 to 2 down for each picture. A scene that would stand
  // still gets dx = 2.
  scene.dx = static_cast<int>(random() % 7) - 3;
  scene.dy = static_cast<int>(random() % 5) - 2;
  if (scene.dx == 0 && scene.dy == 0) scene.dx = 2;
  // Room for the picture plus the full pan. With a 1280 wide picture, dx = 3 and 60 frames this is
  // 1280 + 180 + 2 = 1462.
  scene.width = picture_w + std::abs(scene.dx) * frames + 2;
  scene.height = picture_h + std::abs(scene.dy) * frames + 2;
  // Rounded up to even, so that the half-size chroma planes cover the canvas exactly.
  scene.width += scene.width & 1;
  scene.height += scene.height & 1;
  std::vector<float> value(static_cast<std::size_t>(scene.width) * scene.height, 0.0f);
  // Octaves of value noise: a lattice of random values, bilinear between.
  float amplitude = 64.0f;
  // Eight octaves, with cells from 256 down to 2 pixels. Each is three quarters as strong as the
  // one before, from 64 levels to about 8.5, so fine detail stays visible next to the large
  // shapes.
  for (int cell = 256; cell >= 2; cell /= 2, amplitude *= 0.75f) {
    // Each pixel reads the lattice points at lx, lx + 1, ly and ly + 1. The two extra columns and
    // rows keep those reads inside the lattice at the right and bottom edges, where lx + 1 can
    // reach width / cell + 1.
    const int lw = scene.width / cell + 2, lh = scene.height / cell + 2;
    std::vector<float> lattice(static_cast<std::size_t>(lw) * lh);
    // Lattice values lie between -1 and 1 in steps of 0.001: a draw of 0 gives -1 and a draw of
    // 2000 gives 1.
    for (float& v : lattice) v = static_cast<float>(random() % 2001) / 1000.0f - 1.0f;
    for (int y = 0; y < scene.height; ++y) {
      const int ly = y / cell;
      const float fy = static_cast<float>(y % cell) / static_cast<float>(cell);
      for (int x = 0; x < scene.width; ++x) {
        const int lx = x / cell;
        const float fx = static_cast<float>(x % cell) / static_cast<float>(cell);
        const float* row0 = &lattice[static_cast<std::size_t>(ly) * lw + lx];
        const float* row1 = row0 + lw;
        const float top = row0[0] + (row0[1] - row0[0]) * fx;
        const float bottom = row1[0] + (row1[1] - row1[0]) * fx;
        value[static_cast<std::size_t>(y) * scene.width + x] +=
            amplitude * (top + (bottom - top) * fy);
      }
    }
  }
  // Hard edges: filled rectangles and thin lines, as buildings, text and
  // branches give.
  for (int shape = 0; shape < 60; ++shape) {
    const int w = 4 + static_cast<int>(random() % 200), h = 2 + static_cast<int>(random() % 120);
    const int x0 = static_cast<int>(random() % static_cast<unsigned>(scene.width - w));
    const int y0 = static_cast<int>(random() % static_cast<unsigned>(scene.height - h));
    // A shift of -60 to 60 levels is added to the noise rather than replacing it, so the texture
    // goes on inside the shape and overlapping shapes add up.
    const float shift = static_cast<float>(random() % 121) - 60.0f;
    for (int y = y0; y < y0 + h; ++y)
      for (int x = x0; x < x0 + w; ++x)
        value[static_cast<std::size_t>(y) * scene.width + x] += shift;
  }
  scene.luma.resize(value.size());
  // The noise is centred on mid grey and held to 16..235, the luma range that goes with the
  // limited-range flag MakeSource sets on the encoder.
  for (std::size_t i = 0; i < value.size(); ++i)
    scene.luma[i] = static_cast<uint8_t>(std::clamp(128.0f + value[i], 16.0f, 235.0f));
  const int cw = scene.width / 2, ch = scene.height / 2;
  scene.cb.resize(static_cast<std::size_t>(cw) * ch);
  scene.cr.resize(scene.cb.size());
  // A starting angle between 0 and 6.27, about one full turn, so that each scene gets its own
  // colours.
  const float hue = static_cast<float>(random() % 628) / 100.0f;
  for (int y = 0; y < ch; ++y) {
    for (int x = 0; x < cw; ++x) {
      // Takes the luma detail at every second pixel and row, at a sixth of its strength. It is
      // added to cb and subtracted from cr, so chroma has edges in the same places as luma on top
      // of the slow colour wash.
      const float detail = value[static_cast<std::size_t>(2 * y) * scene.width + 2 * x] / 6.0f;
      const float angle = hue + static_cast<float>(x) / 400.0f + static_cast<float>(y) / 700.0f;
      const std::size_t i = static_cast<std::size_t>(y) * cw + x;
      scene.cb[i] = static_cast<uint8_t>(
          std::clamp(128.0f + 30.0f * std::cos(angle) + detail, 16.0f, 240.0f));
      scene.cr[i] = static_cast<uint8_t>(
          std::clamp(128.0f + 30.0f * std::sin(angle) - detail, 16.0f, 240.0f));
    }
  }
  return scene;
}

int MakeSource(const std::string& path, int width, int height, double seconds) {
  constexpr int kRate = 30;
  constexpr int kSceneFrames = 2 * kRate;
  // A part of a picture is dropped: 2.5 s gives 75 pictures, 2.51 s also gives 75.
  const int frames = static_cast<int>(seconds * kRate);
  AVFormatContext* raw = nullptr;
  Check(avformat_alloc_output_context2(&raw, nullptr, "matroska", path.c_str()), "output");
  // An output context does not close its file when it is freed, so the deleter closes the byte
  // stream first. This also runs when a later step throws, and pb is still null if the file was
  // never opened.
  std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> oc(raw, [](AVFormatContext* c) {
    if (c->pb) avio_closep(&c->pb);
    avformat_free_context(c);
  });
  const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
  if (!codec) throw std::runtime_error("no libx264");
  CodecPtr enc(avcodec_alloc_context3(codec));
  enc->width = width;
  enc->height = height;
  enc->pix_fmt = AV_PIX_FMT_YUV420P;
  enc->time_base = {1, kRate};
  enc->framerate = {kRate, 1};
  enc->color_range = AVCOL_RANGE_MPEG;
  enc->colorspace = AVCOL_SPC_BT709;
  enc->color_primaries = AVCOL_PRI_BT709;
  enc->color_trc = AVCOL_TRC_BT709;
  // Some containers keep the codec's headers once in the file header. The encoder has to know this
  // before it is opened, since it then puts them in its extradata instead of in the stream.
  if (oc->oformat->flags & AVFMT_GLOBALHEADER) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  AVDictionary* options = nullptr;
  av_dict_set(&options, "qp", "0", 0);
  // At quantiser 0 the preset changes only speed and file size, not the decoded pictures.
  av_dict_set(&options, "preset", "ultrafast", 0);
  // The result is kept and checked only after the dictionary is freed, so a failed open does not
  // leak the options.
  const int opened = avcodec_open2(enc.get(), codec, &options);
  av_dict_free(&options);
  Check(opened, "open libx264");
  AVStream* stream = avformat_new_stream(oc.get(), nullptr);
  Check(avcodec_parameters_from_context(stream->codecpar, enc.get()), "parameters");
  // A wish only: the muxer may choose another time base when the header is written, which is why
  // drain rescales each packet from the encoder's to the stream's.
  stream->time_base = enc->time_base;
  Check(avio_open(&oc->pb, path.c_str(), AVIO_FLAG_WRITE), "open file");
  Check(avformat_write_header(oc.get(), nullptr), "header");

  FramePtr frame(av_frame_alloc());
  frame->width = width;
  frame->height = height;
  frame->format = AV_PIX_FMT_YUV420P;
  Check(av_frame_get_buffer(frame.get(), 0), "frame");
  PacketPtr packet(av_packet_alloc());
  // Writes out every packet the encoder has ready. EAGAIN means it wants another picture, EOF that
  // the flush is complete; both end the loop without an error.
  const auto drain = [&] {
    for (;;) {
      const int ret = avcodec_receive_packet(enc.get(), packet.get());
      if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return;
      Check(ret, "encode");
      av_packet_rescale_ts(packet.get(), enc->time_base, stream->time_base);
      packet->stream_index = stream->index;
      // The muxer takes over the packet's data and leaves the packet blank, so the same one can be
      // used for the next round.
      Check(av_interleaved_write_frame(oc.get(), packet.get()), "write");
    }
  };
  // A fixed seed, so that the same command makes the same grain every time.
  std::mt19937 grain(7);
  Scene scene;
  for (int n = 0; n < frames; ++n) {
    // A new scene at pictures 0, 60, 120 and so on, seeded with 1000, 1060, 1120: the cuts fall at
    // the same places with the same content in every run.
    if (n % kSceneFrames == 0) scene = MakeScene(width, height, kSceneFrames, 1000u + n);
    const int t = n % kSceneFrames;
    // A pan to the left starts near the right end of the canvas. With width 1280 and dx = -3 the
    // canvas is 1462 wide: ox starts at 1462 - 1280 - 2 = 180 and is 180 - 177 = 3 at the scene's
    // last picture, so it never goes below 0.
    const int ox = (scene.dx >= 0 ? 0 : scene.width - width - 2) + scene.dx * t;
    const int oy = (scene.dy >= 0 ? 0 : scene.height - height - 2) + scene.dy * t;
    // The encoder may still hold a reference to the last picture's buffer. Without this, drawing
    // the next picture would change one that is still waiting to be encoded.
    Check(av_frame_make_writable(frame.get()), "writable");
    for (int y = 0; y < height; ++y) {
      const uint8_t* from = &scene.luma[static_cast<std::size_t>(oy + y) * scene.width + ox];
      uint8_t* to = frame->data[0] + static_cast<std::ptrdiff_t>(y) * frame->linesize[0];
      for (int x = 0; x < width; ++x) {
        // Grain: new in every picture, up to 1 level either way.
        const int g = static_cast<int>(grain() % 3) - 1;
        to[x] = static_cast<uint8_t>(std::clamp(from[x] + g, 16, 235));
      }
    }
    const int cw = scene.width / 2;
    for (int plane = 1; plane <= 2; ++plane) {
      const std::vector<uint8_t>& chroma = plane == 1 ? scene.cb : scene.cr;
      for (int y = 0; y < height / 2; ++y) {
        // Chroma moves in whole chroma samples, so odd offsets round down: ox = 3 starts at chroma
        // column 1.
        const uint8_t* from = &chroma[static_cast<std::size_t>(oy / 2 + y) * cw + ox / 2];
        uint8_t* to = frame->data[plane] + static_cast<std::ptrdiff_t>(y) * frame->linesize[plane];
        std::copy(from, from + width / 2, to);
      }
    }
    // Counted in the encoder's time base of 1/30 s, so the picture number is the time stamp.
    frame->pts = n;
    Check(avcodec_send_frame(enc.get(), frame.get()), "encode");
    drain();
  }
  // A null frame tells the encoder that no more pictures come; the drain after it collects those
  // it held back. The trailer must wait until they are written.
  Check(avcodec_send_frame(enc.get(), nullptr), "flush");
  drain();
  Check(av_write_trailer(oc.get()), "trailer");
  std::printf("%s: %dx%d, %d pictures at %d a second, lossless\n", path.c_str(), width, height,
              frames, kRate);
  return 0;
}

// --- measuring ---

// Decodes the video stream of a file, a picture at a time.
class VideoReader {
 public:
  explicit VideoReader(const std::string& path) {
    AVFormatContext* raw = nullptr;
    // On failure the library frees the context itself, so raw needs an owner only once the open
    // has succeeded.
    Check(avformat_open_input(&raw, path.c_str(), nullptr, nullptr), path.c_str());
    input_.reset(raw);
    Check(avformat_find_stream_info(input_.get(), nullptr), "stream info");
    const AVCodec* codec = nullptr;
    // Also picks the decoder that the lines below open; a file without a video stream throws here.
    stream_ = Check(av_find_best_stream(input_.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0),
                    "video stream");
    decoder_.reset(avcodec_alloc_context3(codec));
    Check(avcodec_parameters_to_context(decoder_.get(), input_->streams[stream_]->codecpar),
          "decoder parameters");
    // 0 lets the library choose the number of threads.
    decoder_->thread_count = 0;
    Check(avcodec_open2(decoder_.get(), codec, nullptr), "open decoder");
  }
  // The unit of the time stamps that Next gives its pictures; Measure passes it to the filter
  // graph's inputs.
  AVRational time_base() const { return input_->streams[stream_]->time_base; }
  const AVCodecContext& decoder() const { return *decoder_; }

  // The next picture, false at the end.
  bool Next(AVFrame* frame) {
    // Asks the decoder first and reads the file only when it needs more input. One packet may give
    // no picture or several, so the loop goes on until a picture or the end comes out.
    for (;;) {
      const int ret = avcodec_receive_frame(decoder_.get(), frame);
      if (ret == 0) {
        // The filters pair pictures by pts. The best-effort stamp is also there when the decoder
        // had to work the time out itself.
        frame->pts = frame->best_effort_timestamp;
        return true;
      }
      if (ret == AVERROR_EOF) return false;
      if (ret != AVERROR(EAGAIN)) Check(ret, "decode");
      // The file is used up but the decoder may still hold pictures. The null packet starts
      // draining, after which it returns those pictures and then EOF instead of asking for input.
      if (ended_) {
        Check(avcodec_send_packet(decoder_.get(), nullptr), "flush");
        continue;
      }
      PacketPtr packet(av_packet_alloc());
      const int read = av_read_frame(input_.get(), packet.get());
      if (read == AVERROR_EOF) {
        ended_ = true;
        continue;
      }
      Check(read, "read");
      if (packet->stream_index == stream_)
        Check(avcodec_send_packet(decoder_.get(), packet.get()), "decode");
    }
  }

 private:
  InputPtr input_;
  CodecPtr decoder_;
  int stream_ = -1;
  bool ended_ = false;
};

struct Quality {
  double ssim_y = 0, psnr_y = 0;
  int pictures = 0;
};

// Luma SSIM and PSNR of `output` against `source`, frames paired by time
// (libavfilter's ssim and psnr); the output is brought to the source's size
// and 8-bit 4:2:0 first when it differs.
Quality Measure(const std::string& source, const std::string& output) {
  // The order of names matters further on: the converted file is the main input, scaled to match,
  // and the source is the reference that stays at its own size.
  VideoReader main(output), reference(source);
  const AVCodecContext& ref = reference.decoder();
  GraphPtr graph(avfilter_graph_alloc());
  // A buffer source must know the pictures' size, format and time base before the first one
  // arrives. Both sides get the pixel aspect 1/1, so a differing aspect flag has no part in the
  // comparison.
  const auto source_args = [](const AVCodecContext& c, AVRational tb) {
    char args[256];
    std::snprintf(args, sizeof args, "video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:pixel_aspect=1/1",
                  c.width, c.height, c.pix_fmt, tb.num, tb.den);
    return std::string(args);
  };
  AVFilterContext *main_in = nullptr, *ref_in = nullptr, *ssim_out = nullptr, *psnr_out = nullptr;
  const AVFilter* buffer = avfilter_get_by_name("buffer");
  const AVFilter* sink = avfilter_get_by_name("buffersink");
  Check(avfilter_graph_create_filter(&main_in, buffer, "main",
                                     source_args(main.decoder(), main.time_base()).c_str(), nullptr,
                                     graph.get()),
        "main source");
  Check(avfilter_graph_create_filter(&ref_in, buffer, "reference",
                                     source_args(ref, reference.time_base()).c_str(), nullptr,
                                     graph.get()),
        "reference source");
  Check(avfilter_graph_create_filter(&ssim_out, sink, "ssim_out", nullptr, nullptr, graph.get()),
        "sink");
  Check(avfilter_graph_create_filter(&psnr_out, sink, "psnr_out", nullptr, nullptr, graph.get()),
        "sink");
  char chain[512];
  // Both branches are put on a 1/30 s clock that starts at 0, so a container's start offset or
  // finer time base does not shift the pairing. Each branch is then split, because ssim and psnr
  // both need a main and a reference picture.
  std::snprintf(
      chain, sizeof chain,
      "[m]scale=%d:%d:flags=bicubic,format=yuv420p,settb=1/30,setpts=PTS-STARTPTS,split[m1][m2];"
      "[r]format=yuv420p,settb=1/30,setpts=PTS-STARTPTS,split[r1][r2];"
      "[m1][r1]ssim[s];[m2][r2]psnr[p]",
      ref.width, ref.height);
  AVFilterInOut* inputs = avfilter_inout_alloc();
  AVFilterInOut* inputs2 = avfilter_inout_alloc();
  AVFilterInOut* outputs = avfilter_inout_alloc();
  AVFilterInOut* outputs2 = avfilter_inout_alloc();
  // Open ends of the chain: the two sources feed [m] and [r], the two sinks
  // take [s] and [p].
  outputs->name = av_strdup("m");
  outputs->filter_ctx = main_in;
  outputs->next = outputs2;
  outputs2->name = av_strdup("r");
  outputs2->filter_ctx = ref_in;
  inputs->name = av_strdup("s");
  inputs->filter_ctx = ssim_out;
  inputs->next = inputs2;
  inputs2->name = av_strdup("p");
  inputs2->filter_ctx = psnr_out;
  const int parsed = avfilter_graph_parse_ptr(graph.get(), chain, &inputs, &outputs, nullptr);
  // Parsing updates both lists to what is still unconnected, so they are freed from where they now
  // point, and before the check, which may throw.
  avfilter_inout_free(&inputs);
  avfilter_inout_free(&outputs);
  Check(parsed, "filter chain");
  Check(avfilter_graph_config(graph.get(), nullptr), "filter graph");

  Quality quality;
  double ssim_sum = 0, mse_sum = 0;
  int psnr_count = 0;
  FramePtr frame(av_frame_alloc());
  // Empties both sinks of what is ready. The filters attach their figures to each picture as
  // metadata, so the picture itself is dropped once the text has been read.
  const auto drain = [&] {
    for (;;) {
      const int ret = av_buffersink_get_frame(ssim_out, frame.get());
      if (ret < 0) break;
      if (const AVDictionaryEntry* e = av_dict_get(frame->metadata, "lavfi.ssim.Y", nullptr, 0)) {
        ssim_sum += std::atof(e->value);
        if (std::getenv("QUALITY_BENCH_FRAMES"))
          std::fprintf(stderr, "picture %d ssim_y %s\n", quality.pictures, e->value);
        ++quality.pictures;
      }
      av_frame_unref(frame.get());
    }
    for (;;) {
      const int ret = av_buffersink_get_frame(psnr_out, frame.get());
      if (ret < 0) break;
      if (const AVDictionaryEntry* e =
              av_dict_get(frame->metadata, "lavfi.psnr.mse.y", nullptr, 0)) {
        // Squared errors are added up instead of decibels, since the final figure is the PSNR of
        // their mean: a mean error of 6.5025 gives 10 * log10(65025 / 6.5025) = 40 dB.
        mse_sum += std::atof(e->value);
        ++psnr_count;
      }
      av_frame_unref(frame.get());
    }
  };
  bool main_open = true, ref_open = true;
  FramePtr picture(av_frame_alloc());
  // Feeds one picture from each file in turn, so that neither side piles up in the graph waiting
  // for its partner. When one file ends first, the other is still read to its end.
  while (main_open || ref_open) {
    if (main_open) {
      main_open = main.Next(picture.get());
      // The graph takes over the picture's reference, leaving picture free for the next decode. A
      // null marks the end of this input and is sent once, as main_open is false from then on.
      Check(av_buffersrc_add_frame(main_in, main_open ? picture.get() : nullptr), "filter");
      av_frame_unref(picture.get());
    }
    if (ref_open) {
      ref_open = reference.Next(picture.get());
      Check(av_buffersrc_add_frame(ref_in, ref_open ? picture.get() : nullptr), "filter");
      av_frame_unref(picture.get());
    }
    drain();
  }
  drain();
  if (quality.pictures > 0) quality.ssim_y = ssim_sum / quality.pictures;
  // PSNR of the mean squared error over all pictures.
  if (psnr_count > 0 && mse_sum > 0)
    quality.psnr_y = 10 * std::log10(255.0 * 255.0 / (mse_sum / psnr_count));
  return quality;
}

struct Point {
  std::string value;
  double kbits = 0, ssim = 0, psnr = 0, cpu = 0, wall = 0;
};

double SsimDb(double ssim) {
  // Spreads out the values close to 1, where SSIM hardly moves: 0.99 becomes 20 dB and 0.999
  // becomes 30 dB. An SSIM of 1 would need the logarithm of 0, so it gives 99.
  return ssim < 1 ? -10 * std::log10(1 - ssim) : 99;
}

// The bit rate at which the points reach `ssim`: log bit rate taken as
// linear in SSIM dB between the two nearest points (beyond them, along the
// line through the two at that end).
double BitsFor(std::vector<Point> points, double ssim) {
  // Needs at least two points, which Run checks. The list is the function's own copy, so sorting
  // leaves the caller's order alone.
  std::sort(points.begin(), points.end(),
            [](const Point& a, const Point& b) { return a.ssim < b.ssim; });
  std::size_t upper = 1;
  while (upper + 1 < points.size() && points[upper].ssim < ssim) ++upper;
  const Point& a = points[upper - 1];
  const Point& b = points[upper];
  const double da = SsimDb(a.ssim), db = SsimDb(b.ssim);
  // Two points of equal quality give no slope to follow and would divide by zero below.
  if (db == da) return a.kbits;
  // With 1000 kbit/s at SSIM 0.96 and 2000 at 0.98, a target of 0.97 lies at 15.23 dB between
  // 13.98 and 16.99. That makes t = 0.415 and the result 1000 * 2^0.415, about 1333 kbit/s.
  // Outside the points t is below 0 or above 1.
  const double t = (SsimDb(ssim) - da) / (db - da);
  return std::exp(std::log(a.kbits) + t * (std::log(b.kbits) - std::log(a.kbits)));
}

int Run(const std::string& source, const std::filesystem::path& out_dir, const std::string& profile,
        const std::string& quality_name, const std::vector<std::string>& values,
        const std::vector<std::pair<std::string, std::string>>& overrides) {
  std::filesystem::create_directories(out_dir);
  ConvertAVInfo info{};
  std::snprintf(info.file_path, sizeof info.file_path, "%s", source.c_str());
  if (FFMpeg_AVInfo(&info) < 0) throw std::runtime_error(source + ": not a media file");
  // A bare file name is looked up in the profile folder; anything with a slash is used as a path.
  const std::string profile_path =
      profile.find('/') == std::string::npos ? ProfileFolder() + profile : profile;
  std::vector<Point> points;
  std::printf("%-14s %-8s %9s %8s %8s %7s %8s %7s  %s\n", "profile", "value", "kbit/s", "ssim_y",
              "ssim_db", "psnr_y", "cpu_s", "wall_s", "options");
  for (const std::string& value : values) {
    // The record is read afresh for each value, so nothing carries over from the conversion
    // before.
    ConversionOption option{};
    ReadProfile(quality_name.c_str(), &option, profile_path.c_str());
    option.nOriginalBitRate = static_cast<int32_t>(info.video_bit_rate / 1024);
    option.nSourceWidth = info.width;
    option.nSourceHeight = info.height;
    option.fSourceAspect = static_cast<float>(info.display_ratio);
    // The source is H.264 too: it is converted, never copied.
    option.bAlwaysReencode = true;
    // The value is part of the name, so the results of one run stay side by side in the output
    // folder.
    const std::string output = (out_dir / (std::filesystem::path(profile_path).stem().string() +
                                           "-" + value + "." + option.TargetType))
                                   .string();
    std::filesystem::remove(output);
    std::vector<std::string> args = Conversion::MakeArguments(option, source, output);
    // Everything before the last argument (the output) applies to it.
    const auto set = [&args](const std::string& name, const std::string& to) {
      // The bound stops before the last pair, so the output path is never taken for an option's
      // value and overwritten.
      for (std::size_t i = 0; i + 2 < args.size(); ++i) {
        if (args[i] == name) {
          args[i + 1] = to;
          return true;
        }
      }
      // A missing option goes in just before the output path, which stays the last argument.
      args.insert(args.end() - 1, {name, to});
      return false;
    };
    bool quality_set = false;
    // Only the first of these options found gets the value. A profile with none of them gets -crf
    // added.
    for (const char* name : {"-crf", "-qscale", "-q:v"}) {
      if (std::find(args.begin(), args.end(), name) != args.end()) {
        set(name, value);
        quality_set = true;
        break;
      }
    }
    if (!quality_set) set("-crf", value);
    std::string shown;
    // Applied after the quality value, so a -crf given after "--" takes the place of VALUE. If an
    // option is given twice, the later one wins.
    for (const auto& [name, to] : overrides) {
      set(name, to);
      shown += name + " " + to + " ";
    }
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    std::string failure;
    const double cpu_before = CpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    FFMpeg_StartConvert(static_cast<int>(args.size()), argv.data(),
                        [&](const char*, int64_t, double, double, int failed, const char* text) {
                          // The text is copied into the string. An empty or null message becomes
                          // "failed", because an empty string is what marks success below.
                          if (failed) failure = text && *text ? text : "failed";
                        });
    Point point;
    point.value = value;
    point.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    point.cpu = CpuSeconds() - cpu_before;
    if (!failure.empty()) {
      std::printf("%-14s %-8s failed: %s\n", std::filesystem::path(profile_path).stem().c_str(),
                  value.c_str(), failure.c_str());
      // A failed value is reported but leaves no point behind, so it takes no part in the
      // interpolation, and the remaining values are still tried.
      continue;
    }
    const Quality q = Measure(source, output);
    // When the probe gives no length, it is worked out from the pictures compared, at the 30 a
    // second of sources made with "make".
    const double seconds = info.duration > 0 ? info.duration : q.pictures / 30.0;
    // Uses the size of the whole file, the container's own bytes included.
    point.kbits = static_cast<double>(std::filesystem::file_size(output)) * 8 / 1000 / seconds;
    point.ssim = q.ssim_y;
    point.psnr = q.psnr_y;
    points.push_back(point);
    std::printf("%-14s %-8s %9.0f %8.5f %8.3f %7.3f %8.1f %7.1f  %s\n",
                std::filesystem::path(profile_path).stem().c_str(), value.c_str(), point.kbits,
                point.ssim, SsimDb(point.ssim), point.psnr, point.cpu, point.wall, shown.c_str());
    std::fflush(stdout);
  }
  if (points.size() >= 2) {
    if (const char* targets = std::getenv("TARGET")) {
      std::stringstream list(targets);
      for (std::string item; std::getline(list, item, ',');) {
        // Each target is an SSIM such as 0.97, not decibels; BitsFor converts it.
        const double ssim = std::atof(item.c_str());
        std::printf("needs %.0f kbit/s for SSIM %.4f\n", BitsFor(points, ssim), ssim);
      }
    }
  }
  return 0;
}

int Usage() {
  std::fprintf(stderr,
               "usage: quality-bench make SOURCE WxH SECONDS\n"
               "       quality-bench compare SOURCE OUTPUT\n"
               "       quality-bench run SOURCE OUTDIR PROFILE.ini QUALITY VALUE [VALUE ...] "
               "[-- OPTION VALUE ...]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return Usage();
  vlog::SetSink([](int, vlog::Kind, std::string_view) {});  // the table only
  vlog::InstallLibraryCallback();
  const std::string mode = argv[1];
  try {
    if (mode == "make") {
      int width = 0, height = 0;
      // Both sides must be even, because 4:2:0 chroma has half the width and height.
      if (std::sscanf(argv[3], "%dx%d", &width, &height) != 2 || width < 16 || height < 16 ||
          width % 2 || height % 2)
        return Usage();
      return MakeSource(argv[2], width, height, std::atof(argv[4]));
    }
    if (mode == "compare") {
      const Quality q = Measure(argv[2], argv[3]);
      std::printf("%d pictures, ssim_y %.5f, psnr_y %.3f\n", q.pictures, q.ssim_y, q.psnr_y);
      return 0;
    }
    if (mode != "run" || argc < 7) return Usage();
    std::vector<std::string> values;
    std::vector<std::pair<std::string, std::string>> overrides;
    // The values begin at argv[6], after the mode, source, output folder, profile and quality; the
    // check on argc above ensures that this argument exists.
    int i = 6;
    for (; i < argc && std::string(argv[i]) != "--"; ++i) values.push_back(argv[i]);
    // Steps over the "--" and reads pairs. Without a "--" the index is already at argc, so the
    // loop does not run.
    for (++i; i + 1 < argc; i += 2) overrides.emplace_back(argv[i], argv[i + 1]);
    return Run(argv[2], argv[3], argv[4], argv[5], values, overrides);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quality-bench: %s\n", e.what());
    return 1;
  }
}
