// The transcoding loop: stream mapping, codec set-up, the read loop that
// always reads from the input whose output lags most, decoding, frame output
// (video sync, crop, scale, pad; audio volume, sync, resampling, framing),
// stream copy, writing, flushing and the progress report.
extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/avassert.h>
#include <libavutil/avstring.h>
#include <libavutil/imgutils.h>
#include <libavutil/intreadwrite.h>
#include <libavutil/opt.h>
#include <libavutil/time.h>
}

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "log/log.h"
#include "transcoder/engine_internal.h"

namespace {

// The bound applies to the incoming samples and the silence put before them together, in bytes of
// the input's interleaved format. With 4096 bytes of samples at hand, do_audio_out adds at most
// 126976 bytes of silence when -async is on.
constexpr int kMaxAudioPacketSize = 131072;  // bytes of 16-bit samples the sync may build

// The returned pointer is borrowed: the run's output file keeps ownership of the context, so
// callers must not free it or keep it beyond the run.
AVFormatContext* OutputContext(EngineRun& run, const OutputStream& ost) {
  return run.output_files[ost.file_index].ctx.get();
}

void WritePacket(EngineRun& run, OutputStream& ost, AVPacket* pkt);

// A write to an output file failed (a full disk, a lost network share): the
// run fails with the system's reason; the file is not complete.
[[noreturn]] void WriteFailed(const AVFormatContext* oc, int err) {
  Fatal(Format("%s: %s\n", oc->url, ErrorText(err).c_str()));
}

// Runs the packet through the stream's bitstream filters, then writes what
// comes out. A filter that fails passes the packet on unfiltered.
void write_frame(EngineRun& run, OutputStream& ost, AVPacket* pkt, std::size_t first_filter = 0) {
  // Each filter may turn one packet into none, one or several, so every packet that comes out
  // restarts this function at the next filter. The recursion depth is therefore the number of
  // filters left, and WritePacket is reached once per packet that leaves the last one.
  for (std::size_t i = first_filter; i < ost.bsfs.size(); ++i) {
    AVBSFContext* bsf = ost.bsfs[i].get();
    // av_bsf_send_packet takes the contents of pkt on success and leaves it blank. This second
    // reference is what allows the unfiltered packet to be passed on if the filter fails later,
    // while receiving. The clone shares the data and can be null when memory is short, hence the
    // test before it is moved back.
    PacketPtr unfiltered(av_packet_clone(pkt));
    int ret = av_bsf_send_packet(bsf, pkt);
    if (ret >= 0) {
      PacketPtr out(av_packet_alloc());
      if (!out) FatalLine("Could not allocate packet");
      while ((ret = av_bsf_receive_packet(bsf, out.get())) >= 0) {
        write_frame(run, ost, out.get(), i + 1);
        av_packet_unref(out.get());
      }
      // Both codes mean that the filter took the packet and has nothing more to give for now. The
      // loop above has already passed its output on, so going further would write the unfiltered
      // packet as well.
      if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return;  // what came out is written
    }
    vlog::Print(AV_LOG_ERROR, "%s failed for stream %d, codec %s: %s\n", ost.bsf_names[i].c_str(),
                ost.index, ost.enc && ost.enc->codec ? ost.enc->codec->name : "copy",
                ErrorText(ret).c_str());
    if (run.settings.exit_on_error) {
      Fatal(Format("%s failed for stream %d\n", ost.bsf_names[i].c_str(), ost.index));
    }
    // Go on with the packet as it was.
    av_packet_unref(pkt);
    if (unfiltered) av_packet_move_ref(pkt, unfiltered.get());
  }
  WritePacket(run, ost, pkt);
}

// Muxers refuse decoding times that go back, and write files that players
// stumble on when a packet is presented before it is decoded. Sources have
// both (edited MOV files, streams cut together); the packet is mended here,
// with one warning per stream, so that the muxer only ever sees times that
// go forward.
void MendTimestamps(EngineRun& run, OutputStream& ost, AVPacket* pkt) {
  // Formats flagged AVFMT_TS_NONSTRICT accept equal decoding times in a row; the others need each
  // one to be greater than the last. After a packet with dts 100, a strict format gets at least
  // 101 and a nonstrict one at least 100.
  const bool strict = !(OutputContext(run, ost)->oformat->flags & AVFMT_TS_NONSTRICT);
  const int64_t before = pkt->dts, before_pts = pkt->pts;
  // The decoding time is lowered first and only then raised to the earliest one allowed, taking
  // the presentation time with it if needed. With dts 120, pts 110 and 115 written last in a
  // strict format, dts becomes 110, then 116, and pts follows to 116. The other order could bring
  // the decoding time back below the one already written.
  if (pkt->dts != AV_NOPTS_VALUE && pkt->pts != AV_NOPTS_VALUE && pkt->pts < pkt->dts)
    pkt->dts = pkt->pts;
  if (pkt->dts != AV_NOPTS_VALUE && ost.written_dts != AV_NOPTS_VALUE) {
    const int64_t earliest = ost.written_dts + (strict ? 1 : 0);
    if (pkt->dts < earliest) pkt->dts = earliest;
    if (pkt->pts != AV_NOPTS_VALUE && pkt->pts < pkt->dts) pkt->pts = pkt->dts;
  }
  if ((pkt->dts != before || pkt->pts != before_pts) && !ost.timestamp_fixed) {
    ost.timestamp_fixed = true;
    vlog::Print(AV_LOG_WARNING,
                "Stream #%d.%d: packet timestamps out of order (pts %lld, dts %lld), "
                "written as pts %lld, dts %lld\n",
                ost.file_index, ost.index, static_cast<long long>(before_pts),
                static_cast<long long>(before), static_cast<long long>(pkt->pts),
                static_cast<long long>(pkt->dts));
  }
  // The mended value is remembered, not the source's, because the next packet has to follow what
  // the muxer was really given. A packet without a decoding time leaves the mark where it was.
  if (pkt->dts != AV_NOPTS_VALUE) ost.written_dts = pkt->dts;
}

// The end of the way for encoded, copied and subtitle packets alike, with times already in the
// stream's time base. The times are mended before last_dts is taken, so OutputTime works from the
// time that is really written. av_interleaved_write_frame takes over the packet's reference, which
// leaves callers a blank packet they can unref without harm.
void WritePacket(EngineRun& run, OutputStream& ost, AVPacket* pkt) {
  pkt->stream_index = ost.index;
  MendTimestamps(run, ost, pkt);
  if (pkt->dts != AV_NOPTS_VALUE) {
    ost.last_dts = pkt->dts;
  } else if (pkt->pts != AV_NOPTS_VALUE) {
    // A packet with only a presentation time still moves the stream's clock. Without this, the
    // read loop would see a copied stream standing still and keep choosing its input.
    ost.last_dts = pkt->pts;
  }
  const int ret = av_interleaved_write_frame(OutputContext(run, ost), pkt);
  if (ret < 0) WriteFailed(OutputContext(run, ost), ret);
}

// Appends the encoder's statistics text to the first-pass log, once each.
void WriteFirstPassStats(OutputStream& ost) {
  const char* stats = ost.enc->stats_out;
  // stats_out keeps its text until the encoder replaces it, so the same text can be seen after
  // several packets. Comparing it with the text written last keeps it from going into the log
  // twice.
  if (!ost.logfile || !stats || ost.last_stats == stats) return;
  ost.last_stats = stats;
  std::fputs(stats, ost.logfile.get());
}

// Sends `frame` (null: drain) to the encoder and writes every packet it has
// ready. Returns the bytes written.
int EncodeAndWrite(EngineRun& run, OutputStream& ost, AVFrame* frame, const char* failure) {
  AVCodecContext* enc = ost.enc.get();
  int ret = avcodec_send_frame(enc, frame);
  // AVERROR_EOF means that the encoder has already been told of its end, which is harmless here:
  // the loop below then finds nothing left. Any other refusal ends the run with the caller's text.
  if (ret < 0 && ret != AVERROR_EOF) FatalLine(failure);
  // The packet is shared by all encoders of the run. That works because each turn of the loop
  // hands its contents on and unrefs it before the next packet is received, and nothing called in
  // between encodes another frame.
  AVPacket* pkt = run.encoded_packet.get();
  int written = 0;
  for (;;) {
    ret = avcodec_receive_packet(enc, pkt);
    // EAGAIN means that the encoder wants more input, EOF that it is fully drained. One frame sent
    // can yield no packet at all, as with encoders that look ahead, or several, so the loop asks
    // until one of these codes comes.
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) break;
    if (ret < 0) FatalLine(failure);
    size_t side_size = 0;
    if (const uint8_t* stats = av_packet_get_side_data(pkt, AV_PKT_DATA_QUALITY_STATS, &side_size);
        stats && side_size >= 4) {
      // quality (32 bits), picture type, error count, 2 spare, errors (64 bits each)
      ost.last_quality = static_cast<int>(AV_RL32(stats));
      if (side_size >= 5)
        ost.last_picture_type = av_get_picture_type_char(static_cast<AVPictureType>(stats[4]));
      // The packet says itself how many error values it carries; the count is limited to the three
      // planes kept and again by the real size of the side data. Value i ends at byte 8 + 8 * (i +
      // 1), so three values need 32 bytes.
      const int errors = side_size >= 6 ? std::min<int>(stats[5], 3) : 0;
      for (int i = 0; i < errors && side_size >= 8 + 8 * static_cast<size_t>(i + 1); ++i) {
        ost.last_error[i] = AV_RL64(stats + 8 + 8 * i);
        ost.total_error[i] += ost.last_error[i];
      }
    }
    if (enc->codec_type == AVMEDIA_TYPE_VIDEO && !run.settings.vstats_filename.empty()) {
      // The callers raise frame_number only after this function returns, so it is raised for the
      // length of the call and put back. Left raised, the picture would be counted twice against
      // -vframes and in the report.
      ++ost.frame_number;  // the statistics count this frame
      do_video_stats(run, ost, pkt->size);
      --ost.frame_number;
    }
    if (enc->codec_type == AVMEDIA_TYPE_AUDIO && enc->initial_padding > 0 &&
        !(OutputContext(run, ost)->oformat->flags & AVFMT_TS_NEGATIVE)) {
      // The encoder's priming samples come before the first input sample.
      // A format that cannot store negative timestamps would shift every
      // stream to make room, rounding the video's timestamps into gaps; the
      // audio starts at the input's time instead.
      const int64_t priming =
          av_rescale_q(enc->initial_padding, AVRational{1, enc->sample_rate}, enc->time_base);
      if (pkt->pts != AV_NOPTS_VALUE) pkt->pts += priming;
      if (pkt->dts != AV_NOPTS_VALUE) pkt->dts += priming;
    }
    // The encoder counts in its own time base, while the muxer may have chosen another for the
    // stream when the header was written. A pts of 50 at 1/25 becomes 2000 at 1/1000.
    av_packet_rescale_ts(pkt, enc->time_base, ost.st->time_base);
    written += pkt->size;
    WriteFirstPassStats(ost);
    write_frame(run, ost, pkt);
    av_packet_unref(pkt);
  }
  // Some encoders (libvpx) only give their statistics once drained.
  if (!frame) WriteFirstPassStats(ost);
  return written;
}

// --- video ---

struct PictureSource {
  // These point into the planes of the decoded frame and hold no reference, so a view is valid
  // only as long as that frame is. Planes the format does not have stay null.
  const uint8_t* data[4] = {};
  int linesize[4] = {};
  int width = 0;
  int height = 0;
};

// The decoded picture without its crop bands.
PictureSource CroppedView(EngineRun& run, const OutputStream& ost, const AVFrame* in) {
  PictureSource view;
  const AVPixelFormat format = static_cast<AVPixelFormat>(in->format);
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
  // The bands are limited to the picture's size, so that a picture smaller than the crop cannot
  // move the plane pointers beyond its data. Its view then gets a width or height of 0 further
  // down.
  const int top = ost.video_crop ? std::min(ost.topBand, in->height) : 0;
  const int left = ost.video_crop ? std::min(ost.leftBand, in->width) : 0;
  for (int p = 0; p < 4 && in->data[p]; ++p) {
    // Planes 1 and 2 of a YUV picture may be subsampled, so the bands shrink with them. Cropping
    // 16 rows and 16 columns of yuv420p moves luma by 16 rows and 16 bytes, and each chroma plane
    // by 8 rows and 8 bytes. RGB planes are all of full size and take the bands as they are.
    const bool chroma = d && (p == 1 || p == 2) && !(d->flags & AV_PIX_FMT_FLAG_RGB);
    const int rows = chroma ? top >> d->log2_chroma_h : top;
    const int bytes = std::max(av_image_get_linesize(format, left, p), 0);
    view.data[p] = in->data[p] + static_cast<ptrdiff_t>(rows) * in->linesize[p] + bytes;
    view.linesize[p] = in->linesize[p];
  }
  const Settings& settings = run.settings;
  // The left and top bands have moved the pointers; the right and bottom ones are cut off simply
  // by making the view smaller. 720x576 with 8 columns off each side and 16 rows off top and
  // bottom gives a view of 704x544.
  view.width = std::max(
      in->width - (ost.video_crop ? settings.frame_leftBand + settings.frame_rightBand : 0), 0);
  view.height = std::max(
      in->height - (ost.video_crop ? settings.frame_topBand + settings.frame_bottomBand : 0), 0);
  return view;
}

// Fills the whole picture with the pad colour (the picture itself is drawn
// over it afterwards).
void FillPadColour(EngineRun& run, AVFrame* frame) {
  const AVPixelFormat format = static_cast<AVPixelFormat>(frame->format);
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
  const bool planar_yuv = d && (d->flags & AV_PIX_FMT_FLAG_PLANAR) &&
                          !(d->flags & AV_PIX_FMT_FLAG_RGB) && d->nb_components >= 3 &&
                          d->comp[0].depth == 8;
  // The pad colour is given as 8-bit Y, U and V values, which can be set byte by byte only in
  // planar 8-bit YUV. Other formats, such as RGB or 10-bit YUV, get black bars in place of the
  // chosen colour.
  if (!planar_yuv) {
    ptrdiff_t linesizes[4];
    for (int p = 0; p < 4; ++p) linesizes[p] = frame->linesize[p];
    av_image_fill_black(frame->data, linesizes, format, AVCOL_RANGE_MPEG, frame->width,
                        frame->height);
    return;
  }
  const int* colour = run.settings.padcolor;
  for (int p = 0; p < 4 && frame->data[p]; ++p) {
    const bool chroma = p == 1 || p == 2;
    // The chroma height is rounded up, so that an odd last row is filled too: 5 luma rows of 4:2:0
    // have 3 chroma rows, where a plain shift would stop after 2.
    const int h = chroma ? AV_CEIL_RSHIFT(frame->height, d->log2_chroma_h) : frame->height;
    // A fourth plane is the alpha channel; 255 makes the bars opaque.
    const int value = p < 3 ? colour[p] : 255;
    const int bytes = av_image_get_linesize(format, frame->width, p);
    for (int y = 0; y < h; ++y) std::memset(frame->data[p] + y * frame->linesize[p], value, bytes);
  }
}

}  // namespace

// Crops through a view of the source, so that no pixels are copied for it, then scales or copies
// that view into the inner area of the stream's own picture. The result is borrowed: it is either
// the caller's frame or ost.pict_tmp, which the next call for this stream overwrites. Callers
// stamp the time and picture type on it themselves.
AVFrame* PreparePicture(EngineRun& run, OutputStream& ost, AVFrame* in) {
  AVCodecContext* enc = ost.enc.get();
  const Settings& settings = run.settings;
  const PictureSource src = CroppedView(run, ost, in);
  // The encoder's size includes the bars. With an encoder of 720x576 and 72 rows of padding above
  // and below, the source has to fill 720x432.
  const int inner_width = enc->width - ost.padleft - ost.padright;
  const int inner_height = enc->height - ost.padtop - ost.padbottom;
  const AVPixelFormat in_format = static_cast<AVPixelFormat>(in->format);
  const bool resample =
      src.width != inner_width || src.height != inner_height || in_format != enc->pix_fmt;
  // A picture that already fits is passed on without a copy. The caller then writes its pts and
  // picture type into the source's own frame.
  if (!resample && !ost.video_pad && !ost.video_crop) return in;

  // The picture is allocated once, for the encoder's format and full size, and serves the stream
  // to its end. Its size never follows the source: a source that changes size is scaled to the
  // same inner area.
  if (!ost.pict_tmp) {
    FramePtr picture(av_frame_alloc());
    if (!picture) FatalLine("Cannot allocate temp picture, check pix fmt");
    picture->format = enc->pix_fmt;
    picture->width = enc->width;
    picture->height = enc->height;
    if (av_frame_get_buffer(picture.get(), 0) < 0)
      FatalLine("Cannot allocate temp picture, check pix fmt");
    ost.pict_tmp = std::move(picture);
  }
  // The encoder may still hold a reference to the picture sent before. Writing into shared buffers
  // would change a picture it has yet to encode, so the frame gets buffers of its own first if
  // they are shared.
  if (av_frame_make_writable(ost.pict_tmp.get()) < 0)
    FatalLine("Cannot allocate temp picture, check pix fmt");
  AVFrame* out = ost.pict_tmp.get();
  av_frame_copy_props(out, in);
  // The bars have to be laid before the picture is drawn, because the fill covers the whole frame.
  // It is repeated for each picture, since av_frame_make_writable may have brought in other
  // buffers.
  if (ost.video_pad) FillPadColour(run, out);

  uint8_t* dst[4] = {};
  int dst_linesize[4] = {};
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(enc->pix_fmt);
  // The inner area starts below the top bar and right of the left one, with both reduced for
  // subsampled chroma: a top bar of 72 rows is 36 rows in the chroma planes of yuv420p.
  for (int p = 0; p < 4 && out->data[p]; ++p) {
    const bool chroma = d && (p == 1 || p == 2) && !(d->flags & AV_PIX_FMT_FLAG_RGB);
    const int rows = chroma ? ost.padtop >> d->log2_chroma_h : ost.padtop;
    const int bytes = std::max(av_image_get_linesize(enc->pix_fmt, ost.padleft, p), 0);
    dst[p] = out->data[p] + static_cast<ptrdiff_t>(rows) * out->linesize[p] + bytes;
    dst_linesize[p] = out->linesize[p];
  }

  if (resample) {
    // sws_getCachedContext returns the old context when all parameters match and otherwise frees
    // it and makes a new one. Ownership is therefore released to it and taken back from its
    // result; keeping the old pointer as well would free it twice. A source that changes size or
    // format midway gets its new scaler here.
    SwsContext* sws = sws_getCachedContext(
        ost.img_resample_ctx.release(), src.width, src.height, in_format, inner_width, inner_height,
        enc->pix_fmt, static_cast<int>(settings.sws_flags), nullptr, nullptr, nullptr);
    ost.img_resample_ctx.reset(sws);
    if (!sws) FatalLine("Cannot get resampling context");
    // This has to come between getting the context and scaling with it, since a context that has
    // just been made knows nothing of the matrices chosen for the stream.
    ConvertMatrix(ost, sws, in);
    ost.resample_height = src.height;
    sws_scale(sws, src.data, src.linesize, 0, ost.resample_height, dst, dst_linesize);
  } else {
    av_image_copy(dst, dst_linesize, const_cast<const uint8_t**>(src.data), src.linesize,
                  enc->pix_fmt, src.width, src.height);
  }
  return out;
}

namespace {

// Keeps a reference to the source's picture encoded last.
void KeepLastPicture(OutputStream& ost, const AVFrame* in_picture) {
  if (!ost.last_picture) ost.last_picture.reset(av_frame_alloc());
  if (!ost.last_picture) return;
  // Only a reference is kept, so the pixels are not copied. If it cannot be taken, the frame is
  // left empty, which HoldLastPicture recognises by its missing data and then repeats nothing.
  av_frame_unref(ost.last_picture.get());
  if (av_frame_ref(ost.last_picture.get(), in_picture) < 0) av_frame_unref(ost.last_picture.get());
}

int64_t FrameDuration(const InputStream& ist, const AVFrame* frame);

// At the end of the stream, an output at a rate of its own repeats the last
// picture until it reaches the time the source's last picture ends (25 to
// 29.97 pictures a second would end almost a picture early), within -t.
void HoldLastPicture(EngineRun& run, OutputStream& ost, const InputStream& ist) {
  Settings& settings = run.settings;
  AVCodecContext* enc = ost.enc.get();
  AVFrame* last = ost.last_picture.get();
  // Nothing is held when no picture was encoded or the source's clock never started. The same goes
  // for encoder time bases of a millisecond or finer, where one tick is not the length of a
  // picture and filling up tick by tick would make a flood of pictures.
  if (!last || !last->data[0] || ist.next_pts == AV_NOPTS_VALUE ||
      av_q2d(enc->time_base) <= 0.001) {
    return;
  }
  // next_pts is the time at which the source's last picture ends. It is taken relative to the
  // start time and limited by -t, then counted in pictures of the output.
  int64_t end_time = ist.next_pts - settings.start_time;
  if (settings.recording_time != INT64_MAX) end_time = std::min(end_time, settings.recording_time);
  const double end = static_cast<double>(end_time) / AV_TIME_BASE / av_q2d(enc->time_base);
  // A picture of the source lasts at most this many of the output's.
  const double per_picture = std::ceil(FrameDuration(ist, last) / 1e6 / av_q2d(enc->time_base)) + 1;
  // A picture is added only while at least half of it lies before the end. One second at 25
  // pictures ends at 29.97 in pictures of 30000/1001: with 29 written, 29.5 is below that and one
  // more goes out; at 30 the loop stops. per_picture is 3 here and keeps a wrong end time from
  // causing a long run of repeats.
  for (int n = 0; ost.sync_opts + 0.5 < end && n < per_picture &&
                  ost.frame_number < settings.max_frames[AVMEDIA_TYPE_VIDEO];
       ++n) {
    AVFrame* picture = PreparePicture(run, ost, last);
    picture->pts = ost.sync_opts;
    picture->pict_type = AV_PICTURE_TYPE_NONE;
    MarkFields(run, ost, last, picture);
    settings.video_size += EncodeAndWrite(run, ost, picture, "Video encoding failed");
    ++ost.sync_opts;
    ++ost.frame_number;
    ++settings.nb_frames_dup;
  }
}

// Decides how often one decoded picture is encoded: not at all when the output is ahead, several
// times when it has fallen behind. ost.sync_opts is the number of the next output picture and the
// source's time is brought into the same unit to compare them. The limits of -vframes and -t are
// applied afterwards, and the picture is prepared once however often it is sent.
void do_video_out(EngineRun& run, OutputStream& ost, InputStream& ist, AVFrame* in_picture) {
  Settings& settings = run.settings;
  AVCodecContext* enc = ost.enc.get();
  const AVOutputFormat* format = OutputContext(run, ost)->oformat;
  int nb_frames = 1;
  const double sync_ipts =
      static_cast<double>(ist.pts - settings.start_time) / AV_TIME_BASE / av_q2d(enc->time_base);

  // With no -vsync given, this correction applies only to time bases coarser than a millisecond,
  // such as 1/25. In finer ones the input's time can be stored nearly as it is, which the last
  // branch does.
  if (settings.video_sync_method > 0 ||
      (settings.video_sync_method < 0 && av_q2d(enc->time_base) > 0.001)) {
    // Positive when the source is ahead of the output. At 1/25 a picture at 0.4 s is number 10; if
    // the output is to write number 8 next, vdelta is 2. At a constant rate the picture is then
    // sent twice, as 8 and 9, and the counter arrives at 10.
    const double vdelta = sync_ipts - static_cast<double>(ost.sync_opts);
    // More than a picture behind the output: its place has already been filled, so it is dropped.
    // Smaller differences are put up with, since rounding of the source's times makes them common.
    if (vdelta < -1.1) {
      nb_frames = 0;
    } else if (settings.video_sync_method == 2 ||
               (settings.video_sync_method < 0 && (format->flags & AVFMT_VARIABLE_FPS)) ||
               (settings.video_sync_method < 0 && ost.rate_from_source &&
                StoresFrameTimes(format))) {
      // At a variable rate nothing is repeated: the counter jumps to the picture's own time and
      // leaves a gap. A picture that lies more than about half a place behind is dropped, because
      // its slot is taken. With number 8 due and a picture at 10.0, it is encoded once, as number
      // 10.
      if (vdelta <= -0.6) {
        nb_frames = 0;
      } else if (vdelta > 0.6) {
        ost.sync_opts = lrintf(static_cast<float>(sync_ipts));
      }
    } else if (vdelta > 1.1) {
      nb_frames = lrintf(static_cast<float>(vdelta));
    }
    if (nb_frames == 0) {
      ++settings.nb_frames_drop;
      if (settings.verbose > 2) vlog::Print(AV_LOG_VERBOSE, "*** drop!\n");
    } else if (nb_frames > 1) {
      settings.nb_frames_dup += nb_frames - 1;
      if (settings.verbose > 2) vlog::Print(AV_LOG_VERBOSE, "*** %d dup!\n", nb_frames - 1);
    }
  } else {
    ost.sync_opts = lrintf(static_cast<float>(sync_ipts));
  }

  // Cuts the repeats down to what -vframes still allows. With 100 pictures asked for and 99
  // written, a picture due three times is sent once.
  nb_frames = static_cast<int>(
      std::min<int64_t>(nb_frames, settings.max_frames[AVMEDIA_TYPE_VIDEO] - ost.frame_number));
  if (settings.recording_time != INT64_MAX) {
    // No picture starts at or after the end of the recording time.
    const int64_t end =
        av_rescale_q_rnd(settings.recording_time, AV_TIME_BASE_Q, enc->time_base, AV_ROUND_UP);
    nb_frames = static_cast<int>(std::min<int64_t>(nb_frames, end - ost.sync_opts));
  }
  if (nb_frames <= 0) return;

  // Only pictures that are really encoded are remembered, so dropped ones never become the picture
  // held at the end. The untouched source picture is kept, and PreparePicture crops and scales it
  // again when it is repeated.
  KeepLastPicture(ost, in_picture);
  AVFrame* picture = PreparePicture(run, ost, in_picture);
  for (int i = 0; i < nb_frames; ++i) {
    picture->pts = ost.sync_opts;
    // The decoder leaves the source's picture type in the frame, and an encoder would take it as
    // an order to use that type. Cleared, the encoder chooses its own key frames.
    picture->pict_type = AV_PICTURE_TYPE_NONE;
    picture->quality = settings.same_quality ? static_cast<int>(ist.quality) : 0;
    MarkFields(run, ost, in_picture, picture);
    settings.video_size += EncodeAndWrite(run, ost, picture, "Video encoding failed");
    ++ost.sync_opts;
    ++ost.frame_number;
  }
}

// --- audio ---

double SyncIpts(EngineRun& run, const InputStream& ist) {
  return static_cast<double>(ist.pts - run.settings.start_time) / AV_TIME_BASE;
}

// Encodes whole encoder frames from the FIFO (all of it for encoders that
// take any number of samples, also a short last frame when `last` is set and
// the encoder accepts one).
void EncodeAudioFrames(EngineRun& run, OutputStream& ost, bool last) {
  Settings& settings = run.settings;
  AVCodecContext* enc = ost.enc.get();
  // Encoders of raw samples report a frame size of 0 or 1 and take any number at once, so all that
  // is waiting goes out as a single frame.
  const bool any_size = enc->frame_size <= 1;
  for (;;) {
    // -aframes: no more encoder frames than asked for.
    if (ost.frame_number >= settings.max_frames[AVMEDIA_TYPE_AUDIO]) break;
    const int available = av_audio_fifo_size(ost.fifo.get());
    int samples = any_size ? available : enc->frame_size;
    if (available <= 0) break;
    if (available < samples) {
      // A short rest waits in the FIFO for more samples. With 2500 waiting and frames of 1024, two
      // are encoded and 452 stay; at the end of the stream those 452 go out as one short frame if
      // the encoder accepts that.
      if (!last || !(enc->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME)) break;
      samples = available;
    }
    FramePtr frame(av_frame_alloc());
    if (!frame) FatalLine("Audio encoding failed");
    frame->nb_samples = samples;
    frame->format = enc->sample_fmt;
    frame->sample_rate = enc->sample_rate;
    if (av_channel_layout_copy(&frame->ch_layout, &enc->ch_layout) < 0 ||
        av_frame_get_buffer(frame.get(), 0) < 0)
      FatalLine("Audio encoding failed");
    av_audio_fifo_read(ost.fifo.get(), reinterpret_cast<void**>(frame->data), samples);
    // The audio counter counts samples, not frames, so it moves on by as many samples as were just
    // encoded. The samples still in the FIFO are not part of it, which is why do_audio_out adds
    // them when it works out where the next sample belongs.
    frame->pts = ost.sync_opts;
    settings.audio_size += EncodeAndWrite(run, ost, frame.get(), "Audio encoding failed");
    ost.sync_opts += samples;
    ++ost.frame_number;
  }
}

// Adds interleaved 16-bit samples at the decoder's rate and channels to the
// output stream: sync correction, conversion to the encoder's format, rate
// and channels, then whole encoder frames.
void do_audio_out(EngineRun& run, OutputStream& ost, InputStream& ist, const uint8_t* buf, int size,
                  const AVChannelLayout& in_layout, int in_rate) {
  Settings& settings = run.settings;
  AVCodecContext* enc = ost.enc.get();
  const int dec_channels = in_layout.nb_channels;
  const int enc_channels = enc->ch_layout.nb_channels;
  if (dec_channels <= 0) return;

  // Once set, the flag stays on for the stream. It can already be on from the set-up when -async
  // is above 1: a converter is then made even for equal rates, since the drift correction further
  // down works through it.
  if (dec_channels != enc_channels || in_rate != enc->sample_rate) ost.audio_resample = true;
  // The converter is made with the first samples that need it and kept, because it holds samples
  // between calls that belong to the next ones. Without any resampling it only changes the sample
  // format, for instance to the planar floats many encoders take.
  if (!ost.swr && (ost.audio_resample || enc->sample_fmt != AV_SAMPLE_FMT_S16)) {
    if (ost.audio_resample && ist.dec->sample_fmt != AV_SAMPLE_FMT_S16) {
      vlog::Print(AV_LOG_WARNING, "Warning, using s16 intermediate sample format for resampling\n");
    }
    SwrContext* swr = nullptr;
    int ret = swr_alloc_set_opts2(&swr, &enc->ch_layout, enc->sample_fmt, enc->sample_rate,
                                  const_cast<AVChannelLayout*>(&in_layout), AV_SAMPLE_FMT_S16,
                                  in_rate, 0, nullptr);
    ost.swr.reset(swr);
    if (ret >= 0) {
      av_opt_set_int(swr, "filter_size", 16, 0);
      av_opt_set_int(swr, "phase_shift", 10, 0);
      av_opt_set_int(swr, "linear_interp", 0, 0);
      av_opt_set_double(swr, "cutoff", 0.8, 0);
      ret = swr_init(swr);
    }
    if (ret < 0) {
      if (ost.audio_resample) {
        Fatal(Format("Can not resample %d channels @ %d Hz to %d channels @ %d Hz\n", dec_channels,
                     in_rate, enc_channels, enc->sample_rate));
      }
      Fatal(Format("Cannot convert %s sample format to %s sample format\n",
                   av_get_sample_fmt_name(ist.dec->sample_fmt),
                   av_get_sample_fmt_name(enc->sample_fmt)));
    }
  }

  // The output keeps its own clock, counted in samples: the input's
  // timestamps place the first samples and are followed again only where they
  // leave the sample count by more than the drift threshold (a real gap or
  // overlap in the input). Re-reading them for every frame would move the
  // clock back and forth by the rounding of millisecond time bases.
  std::vector<uint8_t> with_silence;
  const int fifo_samples = av_audio_fifo_size(ost.fifo.get());
  // Where the first of these samples belongs, in samples of the output. The output's own count is
  // sync_opts plus what waits in the FIFO, so that sum is what the position is compared with
  // below.
  const double position = SyncIpts(run, ist) * enc->sample_rate;
  // Formats without timestamps of their own (AVI) play the first sample at
  // the start: a late start is filled with silence there.
  bool at_start = settings.audio_sync_method && ist.is_start;
  if (!settings.audio_sync_method && !ost.audio_clock_started) {
    ost.audio_clock_started = true;
    const AVOutputFormat* format = OutputContext(run, ost)->oformat;
    if (av_match_name(format->name, "avi") || (format->flags & AVFMT_NOTIMESTAMPS))
      at_start = true;
    else
      ost.sync_opts = llrint(position) - fifo_samples;
  }
  const double delta = position - static_cast<double>(ost.sync_opts) - fifo_samples;
  // At 48000 Hz with a threshold of 0.1 s, only differences above 4800 samples count. A packet at
  // 2.0 s belongs at 96000; with 95232 encoded and 512 waiting the difference is 256, and nothing
  // is done. At the start of a stream, more than 50 samples are enough.
  if (std::fabs(delta) > 50 &&
      (at_start || std::fabs(delta) > settings.audio_drift_threshold * enc->sample_rate)) {
    // The difference is in output samples, but the silence or the cut is made in the input's,
    // before conversion. 9856 samples at 48000 Hz are 9055 at 44100 Hz, or 36220 bytes of 16-bit
    // stereo. The cast to whole samples before multiplying keeps the channels in step.
    const double idelta = delta * in_rate / enc->sample_rate;
    int64_t byte_delta = static_cast<int64_t>(idelta) * 2 * dec_channels;
    if (byte_delta < 0) {
      // The output is ahead of the input, so samples are taken off the front of the packet, at
      // most the whole of it. If the overlap is longer than the packet, the next ones are measured
      // anew and cut as well. Subtracting the negative number moves buf forward.
      byte_delta = std::max<int64_t>(byte_delta, -size);
      size += static_cast<int>(byte_delta);
      buf -= byte_delta;
      if (settings.verbose > 2)
        vlog::Print(AV_LOG_VERBOSE, "discarding %d audio samples\n", static_cast<int>(-delta));
      if (!size) return;
      ist.is_start = false;
    } else {
      // -async limits the silence to one packet's worth; the default clock
      // fills gaps of up to the discontinuity threshold and jumps over longer
      // ones.
      const int64_t limit =
          settings.audio_sync_method
              ? kMaxAudioPacketSize
              : static_cast<int64_t>(settings.dts_delta_threshold * in_rate) * 2 * dec_channels;
      if (byte_delta + size <= limit) {
        ist.is_start = false;
      } else if (settings.audio_sync_method) {
        byte_delta = std::max<int64_t>(limit - size, 0);
      } else {
        // The gap is too long to fill, so the clock jumps over it and the output's timestamps show
        // the gap. With the default threshold of 10 s, a gap of 4 s becomes silence and one of 30
        // s is jumped.
        ost.sync_opts += llrint(delta);
        byte_delta = 0;
      }
      if (byte_delta > 0) {
        with_silence.assign(static_cast<std::size_t>(byte_delta), 0);
        with_silence.insert(with_silence.end(), buf, buf + size);
        // The vector lives outside these blocks because buf points into it until the samples have
        // been converted at the end of the function.
        buf = with_silence.data();
        size += static_cast<int>(byte_delta);
        if (settings.verbose > 2)
          vlog::Print(AV_LOG_VERBOSE, "adding %d audio samples of silence\n",
                      static_cast<int>(delta));
      }
    }
  } else if (std::fabs(delta) > 50 && settings.audio_sync_method > 1 && ost.swr) {
    // Small drift is stretched or squeezed away instead of being cut. The correction is at most
    // the -async value, spread over one second of output: with -async 1000 and a drift of 300
    // samples, 300 are added over the next second's worth of samples.
    const int comp =
        av_clip(static_cast<int>(delta), -settings.audio_sync_method, settings.audio_sync_method);
    if (settings.verbose > 2) {
      vlog::Print(AV_LOG_VERBOSE, "compensating audio timestamp drift:%f compensation:%d in:%d\n",
                  delta, comp, enc->sample_rate);
    }
    swr_set_compensation(ost.swr.get(), comp, enc->sample_rate);
  }

  // Samples past the end of the recording time are not encoded.
  int64_t room = INT64_MAX;
  if (settings.recording_time != INT64_MAX) {
    // The samples waiting in the FIFO use up the recording time as well. With -t 2 at 48000 Hz,
    // 95232 encoded and 512 waiting, 256 more fit, and whatever lies beyond them is left out
    // below.
    room = av_rescale(settings.recording_time, enc->sample_rate, AV_TIME_BASE) - ost.sync_opts -
           av_audio_fifo_size(ost.fifo.get());
    if (room <= 0) return;
  }

  const int in_samples = size / (2 * dec_channels);
  if (ost.swr) {
    // An upper bound that includes what the converter still holds from earlier calls; swr_convert
    // reports how many samples it really gave, and only those go into the FIFO.
    const int out_max = swr_get_out_samples(ost.swr.get(), in_samples);
    if (out_max > 0) {
      uint8_t** out = nullptr;
      if (av_samples_alloc_array_and_samples(&out, nullptr, enc_channels, out_max, enc->sample_fmt,
                                             0) < 0)
        FatalLine("Audio encoding failed");
      const int n = swr_convert(ost.swr.get(), out, out_max, &buf, in_samples);
      if (n > 0) {
        av_audio_fifo_write(ost.fifo.get(), reinterpret_cast<void**>(out),
                            static_cast<int>(std::min<int64_t>(n, room)));
      }
      av_freep(&out[0]);
      av_freep(&out);
    }
  } else {
    // Without a converter the input already has the encoder's format, rate and channels.
    // Interleaved samples use a single plane, so the address of buf serves as the list of planes
    // the FIFO expects.
    av_audio_fifo_write(ost.fifo.get(),
                        const_cast<void**>(reinterpret_cast<const void* const*>(&buf)),
                        static_cast<int>(std::min<int64_t>(in_samples, room)));
  }
  EncodeAudioFrames(run, ost, false);
}

// The decoded frame as interleaved 16-bit samples in ist.samples.
bool ToS16(InputStream& ist, const AVFrame* frame) {
  const int channels = frame->ch_layout.nb_channels;
  const std::size_t bytes = static_cast<std::size_t>(frame->nb_samples) * channels * 2;
  // Kept at one byte or more, so that data() is a usable pointer even for a frame without samples.
  ist.samples.resize(std::max<std::size_t>(bytes, 1));
  if (frame->format == AV_SAMPLE_FMT_S16) {
    std::memcpy(ist.samples.data(), frame->extended_data[0], bytes);
    return true;
  }
  if (!ist.to_s16) {
    SwrContext* swr = nullptr;
    // The same layout and rate on both sides, so only the sample format changes and a frame keeps
    // its number of samples. Changes of rate and channels are left to each output's own converter,
    // as one input may feed several outputs.
    AVChannelLayout* layout = const_cast<AVChannelLayout*>(&frame->ch_layout);
    if (swr_alloc_set_opts2(&swr, layout, AV_SAMPLE_FMT_S16, frame->sample_rate, layout,
                            static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0,
                            nullptr) < 0 ||
        swr_init(swr) < 0) {
      swr_free(&swr);
      return false;
    }
    ist.to_s16.reset(swr);
  }
  uint8_t* out = ist.samples.data();
  const int n = swr_convert(ist.to_s16.get(), &out, frame->nb_samples,
                            const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
  if (n < 0) return false;
  // Shrinks the buffer to what was really converted, since OutputFrame takes its length as the
  // number of samples to pass on.
  ist.samples.resize(static_cast<std::size_t>(n) * channels * 2);
  return true;
}

// The volume is in 256ths, so 256 leaves the samples alone. Adding 128 rounds to the nearest value
// and the clip keeps loud samples from wrapping round: at volume 512 a sample of 20000 would be
// 40000 and becomes 32767.
void ApplyVolume(std::vector<uint8_t>& samples, int volume) {
  auto* s = reinterpret_cast<int16_t*>(samples.data());
  const std::size_t n = samples.size() / 2;
  for (std::size_t i = 0; i < n; ++i) {
    const int v = (s[i] * volume + 128) >> 8;
    s[i] = static_cast<int16_t>(av_clip_int16(v));
  }
}

// --- subtitles ---

void do_subtitle_out(EngineRun& run, OutputStream& ost, InputStream& ist, AVSubtitle* sub,
                     const AVPacket* pkt) {
  Settings& settings = run.settings;
  if (pkt->pts == AV_NOPTS_VALUE) {
    vlog::Print(AV_LOG_ERROR, "Subtitle packets must have a pts\n");
    if (settings.exit_on_error) Fatal("Subtitle packets must have a pts\n");
    return;
  }
  AVCodecContext* enc = ost.enc.get();
  static constexpr int kSubtitleOutSize = 65536;
  std::vector<uint8_t> buffer(kSubtitleOutSize);
  // DVB subtitles go out twice: the picture, then its removal.
  const bool dvb = enc->codec_id == AV_CODEC_ID_DVB_SUBTITLE;
  const unsigned rects = sub->num_rects;
  for (int i = 0; i < (dvb ? 2 : 1); ++i) {
    // A DVB subtitle without rectangles clears the screen. The count is put back right after
    // encoding, because other outputs encode the same subtitle and avsubtitle_free needs the true
    // number to free the rectangles.
    if (i == 1) sub->num_rects = 0;
    sub->pts = av_rescale_q(pkt->pts, ist.st->time_base, AV_TIME_BASE_Q);
    const int size = avcodec_encode_subtitle(enc, buffer.data(), kSubtitleOutSize, sub);
    sub->num_rects = rects;
    if (size < 0) Fatal("Subtitle encoding failed\n");
    PacketPtr out(av_packet_alloc());
    if (!out || av_new_packet(out.get(), size) < 0) FatalLine("Subtitle encoding failed");
    std::memcpy(out->data, buffer.data(), static_cast<std::size_t>(size));
    out->pts = av_rescale_q(pkt->pts, ist.st->time_base, ost.st->time_base);
    // The display times are milliseconds after the packet's time. A packet at 10 s, shown from 0
    // to 2500, gives DVB a picture at 10 s and its removal at 12.5 s. Other formats get one packet
    // at 10 s that lasts 2.5 s.
    const uint32_t shown = i == 0 ? sub->start_display_time : sub->end_display_time;
    if (dvb) out->pts += av_rescale_q(shown, AVRational{1, 1000}, ost.st->time_base);
    out->dts = out->pts;
    if (!dvb || i == 0) {
      out->duration = av_rescale_q(sub->end_display_time - sub->start_display_time,
                                   AVRational{1, 1000}, ost.st->time_base);
    }
    write_frame(run, ost, out.get());
  }
}

// --- stream copy ---

void CopyPacket(EngineRun& run, OutputStream& ost, InputStream& ist, const AVPacket* pkt) {
  Settings& settings = run.settings;
  // A copy has to begin with a key frame, because the pictures before it cannot be decoded on
  // their own. frame_number stays 0 while packets are skipped, so the test holds until the first
  // key frame has gone out.
  if (ost.frame_number == 0 && !(pkt->flags & AV_PKT_FLAG_KEY) &&
      !settings.copy_initial_nonkeyframes)
    return;
  if (settings.recording_time != INT64_MAX &&
      ist.pts - settings.start_time >= settings.recording_time)
    return;
  AVPacket* opkt = run.copied_packet.get();
  if (av_packet_ref(opkt, pkt) < 0) FatalLine("Could not copy packet");
  const AVMediaType type = ist.st->codecpar->codec_type;
  if (type == AVMEDIA_TYPE_AUDIO) {
    settings.audio_size += pkt->size;
  } else if (type == AVMEDIA_TYPE_VIDEO) {
    settings.video_size += pkt->size;
    ++ost.sync_opts;
  }
  const AVRational in_tb = ist.st->time_base;
  const AVRational out_tb = ost.st->time_base;
  // The missing value is tested for because av_rescale_q would convert it like any other number
  // and make a meaningless time of it. A pts of 90000 at 1/90000 becomes 1000 at 1/1000.
  opkt->pts = pkt->pts != AV_NOPTS_VALUE ? av_rescale_q(pkt->pts, in_tb, out_tb) : AV_NOPTS_VALUE;
  // The source's times pass as they are; a missing one stays missing for
  // the muxer to derive, instead of being made up from the read position.
  opkt->dts = pkt->dts != AV_NOPTS_VALUE ? av_rescale_q(pkt->dts, in_tb, out_tb) : AV_NOPTS_VALUE;
  opkt->duration = av_rescale_q(pkt->duration, in_tb, out_tb);
  write_frame(run, ost, opkt);
  av_packet_unref(opkt);
  ++ost.frame_number;
}

// --- decoding ---

// Microseconds a decoded picture lasts, from the stream's frame rate.
int64_t FrameDuration(const InputStream& ist, const AVFrame* frame) {
  // The average rate is preferred; the other rate and then the packet's own duration are used only
  // when it is unknown. 0 means that nothing is known, and the input clock then waits for the next
  // timestamp.
  AVRational rate = ist.st->avg_frame_rate;
  if (!rate.num || !rate.den) rate = ist.st->r_frame_rate;
  if (rate.num && rate.den) {
    const int64_t one = av_rescale_q(1, av_inv_q(rate), AV_TIME_BASE_Q);
    // repeat_pict counts extra half pictures. At 25 pictures a second, one lasts 40000
    // microseconds, and with a repeat_pict of 1 it lasts 60000.
    return frame ? one + one * frame->repeat_pict / 2 : one;
  }
  if (frame && frame->pkt_duration > 0)
    return av_rescale_q(frame->pkt_duration, ist.st->time_base, AV_TIME_BASE_Q);
  return 0;
}

void FlushEncoders(EngineRun& run, int ist_index);

// The picture turned upright (the filter's own picture, valid until the
// next one), or the picture as it is when it cannot be turned.
AVFrame* Upright(InputStream& ist, AVFrame* frame) {
  FrameFilter& filter = ist.upright;
  // The graph is built for the first picture and again whenever the size or format changes.
  if (!filter.Fits(frame) &&
      !filter.Open(frame, ist.st->time_base, UprightFilterChain(ist.rotation))) {
    vlog::Print(AV_LOG_WARNING, "Could not turn the pictures of stream #%d.%d upright\n",
                ist.file_index, ist.st->index);
    // Clearing the rotation keeps the following pictures from trying again and repeating the
    // warning.
    ist.rotation = 0;
    return frame;
  }
  av_frame_unref(filter.result.get());
  // The filter takes a reference of its own, so the decoded frame stays whole and can be returned
  // if filtering fails.
  if (av_buffersrc_add_frame_flags(filter.source, frame, AV_BUFFERSRC_FLAG_KEEP_REF) < 0 ||
      av_buffersink_get_frame(filter.sink, filter.result.get()) < 0) {
    return frame;
  }
  return filter.result.get();
}

// The picture with the chosen subtitles drawn into it (the filter's own
// picture, valid until the next one), or the picture as it is when they
// cannot be drawn: a failure is told once and the pictures go on without.
AVFrame* BurnSubtitles(EngineRun& run, InputStream& ist, AVFrame* frame) {
  const InputStream& subtitles = run.input_streams[ist.burn_source];
  const InputFile& file = run.input_files[subtitles.file_index];
  FrameFilter& filter = ist.burner;
  if (!filter.Fits(frame)) {
    int index = 0;  // among the subtitle streams of its file
    // The subtitle filter counts only subtitle streams. In a file with video, two audio tracks and
    // two subtitle tracks, the last stream has index 4 in the file but 1 here.
    for (unsigned i = 0; i < file.ctx->nb_streams && file.ctx->streams[i] != subtitles.st; ++i)
      index += file.ctx->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE;
    if (!filter.OpenSubtitles(frame, ist.st->time_base, file.ctx->url, index,
                              file.subtitle_charset)) {
      vlog::Print(AV_LOG_WARNING,
                  "Could not draw the subtitles of stream #%d.%d into the picture\n",
                  subtitles.file_index, subtitles.st->index);
      ist.burn_source = -1;
      return frame;
    }
  }
  // The filter reads the subtitles from their file, on that file's own clock.
  FramePtr timed(av_frame_clone(frame));
  if (!timed) return frame;
  // Takes back the offset that was added to times when the file was read. With an offset of -60 s,
  // a picture at 5 s in the output is looked up at 65 s in the subtitle file.
  if (timed->pts != AV_NOPTS_VALUE)
    timed->pts -= av_rescale_q(file.ts_offset, AV_TIME_BASE_Q, ist.st->time_base);
  av_frame_unref(filter.result.get());
  if (av_buffersrc_add_frame(filter.source, timed.get()) < 0 ||
      av_buffersink_get_frame(filter.sink, filter.result.get()) < 0)
    return frame;
  // Back to the time on the run's clock, which the filter's output does not carry because it was
  // fed with the subtitle file's.
  filter.result->pts = frame->pts;
  return filter.result.get();
}

// Hands one decoded frame to every output stream fed by the input stream.
void OutputFrame(EngineRun& run, int ist_index, AVFrame* frame) {
  Settings& settings = run.settings;
  InputStream& ist = run.input_streams[ist_index];
  const AVMediaType type = ist.st->codecpar->codec_type;

  // The input clock: the frame's own time when the decoder knows it.
  ist.pts = ist.next_pts;
  if (frame->best_effort_timestamp != AV_NOPTS_VALUE)
    ist.pts = av_rescale_q(frame->best_effort_timestamp, ist.st->time_base, AV_TIME_BASE_Q);

  const bool seeked = run.input_files[ist.file_index].seeked;
  if (type == AVMEDIA_TYPE_AUDIO) {
    if (frame->sample_rate > 0)
      ist.next_pts = ist.pts + av_rescale(frame->nb_samples, AV_TIME_BASE, frame->sample_rate);
    if (!ToS16(ist, frame)) return;
    if (seeked && ist.pts < 0) {
      // The seek landed before the start asked for: drop what lies before it.
      const int channels = frame->ch_layout.nb_channels;
      // At 44100 Hz, a frame that starts 10000 microseconds before the start loses 441 samples,
      // which is 1764 bytes in stereo. If the whole frame lies before it, nothing is left and the
      // frame is dropped. Otherwise the rest starts exactly at 0.
      const int64_t early = av_rescale(-ist.pts, frame->sample_rate, AV_TIME_BASE);
      const std::size_t bytes =
          std::min<std::size_t>(ist.samples.size(), static_cast<std::size_t>(early) * channels * 2);
      ist.samples.erase(ist.samples.begin(), ist.samples.begin() + static_cast<ptrdiff_t>(bytes));
      if (ist.samples.empty()) return;
      ist.pts = 0;
    }
    if (settings.audio_volume != 256) ApplyVolume(ist.samples, settings.audio_volume);
  } else if (type == AVMEDIA_TYPE_VIDEO) {
    // Turned first and drawn on afterwards, so that the subtitles stand upright. Both work before
    // the outputs are served, and all of them get the same picture.
    if (ist.rotation) frame = Upright(ist, frame);
    if (ist.burn_source >= 0) frame = BurnSubtitles(run, ist, frame);
    const int64_t duration = FrameDuration(ist, frame);
    ist.next_pts = ist.pts + duration;
    ist.quality = static_cast<float>(frame->quality);
    // A picture is kept when at least half of it lies after the start: one of 40 ms at -15 ms
    // stays, one at -25 ms goes. next_pts has been moved on before this return, so the clock goes
    // on through the dropped pictures.
    if (seeked && ist.pts + duration / 2 < 0) return;  // before the start asked for
  }

  if (settings.rate_emu) {
    const int64_t pts = av_rescale(ist.pts, 1000000, AV_TIME_BASE);
    const int64_t now = av_gettime_relative() - ist.start;
    // Reading at the source's own speed: the thread sleeps until as much wall clock has passed as
    // the frame's time says. Since this is the thread that reads, decodes and writes, the whole
    // run is held back.
    if (pts > now) av_usleep(static_cast<unsigned>(pts - now));
  }

  // The frame has been decoded and the clock moved on before this test, because later pictures may
  // need earlier ones as references.
  if (settings.start_time != 0 && ist.pts < settings.start_time) return;
  for (OutputStream& ost : run.output_streams) {
    if (ost.source_index != ist_index || !ost.encoding_needed) continue;
    if (type == AVMEDIA_TYPE_AUDIO) {
      do_audio_out(run, ost, ist, ist.samples.data(), static_cast<int>(ist.samples.size()),
                   frame->ch_layout, frame->sample_rate);
    } else if (type == AVMEDIA_TYPE_VIDEO) {
      do_video_out(run, ost, ist, frame);
    }
  }
}

// Passes the decoded picture (null: the end of the stream) through the
// deinterlacer, when it is to be deinterlaced (WantsDeinterlacing), and hands what comes out on.
// False when the picture is to go on as it was decoded.
bool Deinterlace(EngineRun& run, int ist_index, AVFrame* frame) {
  InputStream& ist = run.input_streams[ist_index];
  if (!WantsDeinterlacing(run, ist, ist_index, frame)) return false;
  FrameFilter& filter = ist.deinterlacer;
  if (!filter.graph) {
    // The end of the stream came before any picture was filtered, so there is no graph and nothing
    // held in it.
    if (!frame) return false;
    if (!filter.Open(frame, ist.st->time_base, DeinterlaceChain(run, frame))) {
      vlog::Print(AV_LOG_ERROR, "Deinterlacing failed\n");
      ist.deinterlace_failed = true;
      return false;
    }
  }
  // The reference is kept because the caller still owns the frame and unrefs it. A null frame
  // tells the filter that the stream has ended, so that it releases the pictures it was holding
  // back.
  if (av_buffersrc_add_frame_flags(filter.source, frame, AV_BUFFERSRC_FLAG_KEEP_REF) < 0) {
    if (!frame) return true;
    vlog::Print(AV_LOG_ERROR, "Deinterlacing failed\n");
    return false;
  }
  // A deinterlacer may need the next picture before it can finish the present one, so one picture
  // in can give none out now and the rest at the end. Whatever comes out goes through OutputFrame
  // just like a decoded picture.
  while (av_buffersink_get_frame(filter.sink, filter.result.get()) >= 0) {
    OutputFrame(run, ist_index, filter.result.get());
    av_frame_unref(filter.result.get());
  }
  return true;
}

// Decodes a packet (null: drains the decoder, then the encoders) and hands
// the results on. 0 on success, -1 when the decoder fails.
int output_packet(EngineRun& run, int ist_index, const AVPacket* pkt) {
  Settings& settings = run.settings;
  InputStream& ist = run.input_streams[ist_index];

  if (ist.next_pts == AV_NOPTS_VALUE) ist.next_pts = ist.pts;
  // The packet's decoding time sets the clock, as it goes forward even where pictures are stored
  // out of order. OutputFrame replaces it with the picture's own time when the decoder knows one.
  if (pkt && pkt->dts != AV_NOPTS_VALUE)
    ist.next_pts = ist.pts = av_rescale_q(pkt->dts, ist.st->time_base, AV_TIME_BASE_Q);

  if (ist.decoding_needed && ist.st->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE) {
    // Subtitles are encoded as soon as they are decoded, so neither side has anything to give at
    // the end.
    if (!pkt) return 0;
    AVSubtitle subtitle{};
    int got = 0;
    if (avcodec_decode_subtitle2(ist.dec.get(), &subtitle, &got, const_cast<AVPacket*>(pkt)) < 0)
      return -1;
    if (got) {
      ist.pts = ist.next_pts;
      if (settings.start_time == 0 || ist.pts >= settings.start_time) {
        for (OutputStream& ost : run.output_streams) {
          if (ost.source_index == ist_index && ost.encoding_needed)
            do_subtitle_out(run, ost, ist, &subtitle, pkt);
        }
      }
      avsubtitle_free(&subtitle);
    }
    return 0;
  }
  if (ist.decoding_needed) {
    AVCodecContext* dec = ist.dec.get();
    int ret = avcodec_send_packet(dec, pkt);
    if (pkt && ret < 0 && ret != AVERROR_EOF && ret != AVERROR(EAGAIN)) return -1;
    // While draining, a damaged last picture (a file cut short) must not
    // keep back the pictures after it, nor what the encoders still hold.
    int errors = 0;
    for (;;) {
      // One packet may hold several frames or none, so the decoder is emptied completely after
      // each packet. That is also what leaves it ready to take the next one.
      ret = avcodec_receive_frame(dec, ist.frame.get());
      if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) break;
      if (ret < 0) {
        if (pkt) return -1;
        // Bounds the drain: a decoder that did nothing but fail would otherwise keep the loop
        // going for ever.
        if (++errors > 64) break;
        continue;
      }
      if (!Deinterlace(run, ist_index, ist.frame.get()))
        OutputFrame(run, ist_index, ist.frame.get());
      av_frame_unref(ist.frame.get());
    }
    if (!pkt) {
      // The filter has to be emptied before the encoders are: its last pictures still go to them,
      // and an encoder takes nothing more after its end of stream.
      Deinterlace(run, ist_index, nullptr);  // what the filter still holds
      FlushEncoders(run, ist_index);
    }
    return errors ? -1 : 0;
  }

  if (!pkt) return 0;
  // Stream copy: the packet itself goes out.
  ist.pts = ist.next_pts;
  const AVCodecParameters* par = ist.st->codecpar;
  if (pkt->duration > 0) {
    ist.next_pts += av_rescale_q(pkt->duration, ist.st->time_base, AV_TIME_BASE_Q);
  } else if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
    ist.next_pts += FrameDuration(ist, nullptr);
  } else if (par->codec_type == AVMEDIA_TYPE_AUDIO && par->sample_rate > 0) {
    ist.next_pts += av_rescale(par->frame_size, AV_TIME_BASE, par->sample_rate);
  }
  if (settings.start_time != 0 && ist.pts < settings.start_time) return 0;
  for (OutputStream& ost : run.output_streams) {
    if (ost.source_index == ist_index && ost.stream_copy) CopyPacket(run, ost, ist, pkt);
  }
  return 0;
}

// An encoder that got no picture and whose end of stream would wait for one
// for ever: it has nothing to write, and the run's release ends it.
bool NeverFed(const OutputStream& ost) {
  return ost.frame_number == 0 && WaitsForEndOfStream(ost.enc->codec);
}

// Writes what the encoders fed by the input stream still hold.
void FlushEncoders(EngineRun& run, int ist_index) {
  Settings& settings = run.settings;
  for (OutputStream& ost : run.output_streams) {
    if (ost.source_index != ist_index || !ost.encoding_needed) continue;
    AVCodecContext* enc = ost.enc.get();
    if (enc->codec_type == AVMEDIA_TYPE_AUDIO) {
      if (ost.swr) {
        // Samples the resampler still holds.
        const int pending = swr_get_out_samples(ost.swr.get(), 0);
        if (pending > 0) {
          uint8_t** out = nullptr;
          if (av_samples_alloc_array_and_samples(&out, nullptr, enc->ch_layout.nb_channels, pending,
                                                 enc->sample_fmt, 0) >= 0) {
            const int n = swr_convert(ost.swr.get(), out, pending, nullptr, 0);
            if (n > 0) av_audio_fifo_write(ost.fifo.get(), reinterpret_cast<void**>(out), n);
            av_freep(&out[0]);
            av_freep(&out);
          }
        }
      }
      // The order matters: the converter's rest goes into the FIFO, the FIFO is encoded down to a
      // short last frame, and only then is the encoder told of the end. Samples that arrived later
      // would be refused.
      EncodeAudioFrames(run, ost, true);
      settings.audio_size += EncodeAndWrite(run, ost, nullptr, "Audio encoding failed");
    } else if (enc->codec_type == AVMEDIA_TYPE_VIDEO && !NeverFed(ost)) {
      // The repeated pictures have to go in before the null frame that drains the encoder.
      HoldLastPicture(run, ost, run.input_streams[ist_index]);
      settings.video_size += EncodeAndWrite(run, ost, nullptr, "Video encoding failed");
    }
  }
}

// --- set-up ---

void DumpOutput(EngineRun& run, int file_index) {
  AVFormatContext* oc = run.output_files[file_index].ctx.get();
  av_dump_format(oc, file_index, oc->url, 1);
}

// Chooses the input stream for every output stream.
void MapStreams(EngineRun& run) {
  Settings& settings = run.settings;
  const std::vector<StreamMap>& maps = settings.stream_maps;
  if (!maps.empty()) {
    // Maps and output streams are matched by position: the first -map feeds the first output
    // stream, and so on over all output files. Each stream therefore needs exactly one map.
    if (maps.size() != run.output_streams.size())
      Fatal("Number of stream maps must match number of output streams\n");
    // All maps are checked before any is used, because the loop below indexes the tables with
    // their numbers directly.
    auto exists = [&run](int file, int stream) {
      return file >= 0 && file < static_cast<int>(run.input_files.size()) && stream >= 0 &&
             stream < static_cast<int>(run.input_files[file].ctx->nb_streams);
    };
    for (const StreamMap& m : maps) {
      if (!exists(m.file_index, m.stream_index))
        Fatal(Format("Could not find input stream #%d.%d\n", m.file_index, m.stream_index));
      if (!exists(m.sync_file_index, m.sync_stream_index)) {
        Fatal(
            Format("Could not find sync stream #%d.%d\n", m.sync_file_index, m.sync_stream_index));
      }
    }
  }
  // Streams made for a source of their own (-all_tracks) keep it.
  if (maps.empty()) {
    for (OutputStream& ost : run.output_streams) {
      if (ost.source_index < 0) continue;
      // Marked as used before the other streams are chosen, so that the search for an unused
      // source passes over these. The read loop also throws away the packets of every stream that
      // is still marked as unused.
      run.input_streams[ost.source_index].discard = false;
      ost.sync_index = ost.source_index;
    }
  }
  for (std::size_t k = 0; k < run.output_streams.size(); ++k) {
    OutputStream& ost = run.output_streams[k];
    if (maps.empty() && ost.source_index >= 0) continue;
    const AVMediaType type = ost.enc ? ost.enc->codec_type : ost.st->codecpar->codec_type;
    int found = -1;
    if (!maps.empty()) {
      const StreamMap& m = maps[k];
      // input_streams holds the streams of all files one after the other, and ist_index is where a
      // file's own begin. If the first file has 3 streams, stream 1 of the second one is number 4.
      found = run.input_files[m.file_index].ist_index + m.stream_index;
      if (run.input_streams[found].st->codecpar->codec_type != type) {
        DumpOutput(run, ost.file_index);
        Fatal(Format("Codec type mismatch for mapping #%d.%d -> #%d.%d\n", m.file_index,
                     m.stream_index, ost.file_index, ost.index));
      }
      run.input_streams[found].discard = false;
      ost.source_index = found;
      ost.sync_index = run.input_files[m.sync_file_index].ist_index + m.sync_stream_index;
      continue;
    }
    if (settings.opt_programid) {
      for (const InputFile& f : run.input_files) {
        for (unsigned p = 0; p < f.ctx->nb_programs && found < 0; ++p) {
          const AVProgram* program = f.ctx->programs[p];
          if (program->id != settings.opt_programid) continue;
          for (unsigned k = 0; k < program->nb_stream_indexes; ++k) {
            const int j = f.ist_index + static_cast<int>(program->stream_index[k]);
            if (run.input_streams[j].discard &&
                run.input_streams[j].st->codecpar->codec_type == type) {
              found = j;
              break;
            }
          }
        }
        if (found >= 0) break;
      }
    } else {
      // The first unused stream of the kind; of several sound or subtitle
      // tracks, the one flagged to play by default.
      for (std::size_t j = 0; j < run.input_streams.size(); ++j) {
        const InputStream& ist = run.input_streams[j];
        if (!ist.discard || ist.st->codecpar->codec_type != type) continue;
        if (found < 0) found = static_cast<int>(j);
        if (type == AVMEDIA_TYPE_VIDEO) break;
        // The first unused track is only a stand-by until one flagged as default turns up. With
        // tracks A (not flagged) and B (flagged), found is A at first and then B; if A is flagged
        // itself, the search ends there. Without any flag the first unused track stays chosen.
        if (ist.st->disposition & AV_DISPOSITION_DEFAULT) {
          if (!(run.input_streams[found].st->disposition & AV_DISPOSITION_DEFAULT))
            found = static_cast<int>(j);
          break;
        }
      }
      // Every source of the kind is in use already, so one is shared: the last of that kind. This
      // is how two video outputs can be made from a single video track.
      if (found < 0) {
        for (std::size_t j = run.input_streams.size(); j-- > 0;) {
          if (run.input_streams[j].st->codecpar->codec_type == type) {
            found = static_cast<int>(j);
            break;
          }
        }
      }
    }
    if (found < 0) {
      DumpOutput(run, ost.file_index);
      Fatal(Format("Could not find input stream matching output stream #%d.%d\n", ost.file_index,
                   ost.index));
    }
    run.input_streams[found].discard = false;
    ost.source_index = ost.sync_index = found;
  }
}

// Derives the output codec parameters from the source (stream copy) or
// prepares the encoding. Negative on an allocation failure.
int SetUpCodecParameters(EngineRun& run) {
  Settings& settings = run.settings;
  for (OutputStream& ost : run.output_streams) {
    InputStream& ist = run.input_streams[ost.source_index];
    AVStream* ist_st = ist.st;
    // A language set for the output stream wins; only where there is none does the source's go
    // along.
    if (!av_dict_get(ost.st->metadata, "language", nullptr, 0)) {
      if (const AVDictionaryEntry* lang = av_dict_get(ist_st->metadata, "language", nullptr, 0))
        av_dict_set(&ost.st->metadata, "language", lang->value, 0);
    }
    ost.st->disposition = ist_st->disposition;

    if (ost.stream_copy) {
      AVCodecParameters* par = ost.st->codecpar;
      const AVRational sar = ost.st->sample_aspect_ratio;
      // Saved before the copy, which overwrites all parameters, the tag included. A tag already
      // chosen for the output is put back afterwards and takes precedence over the source's.
      const uint32_t own_tag = par->codec_tag;
      if (avcodec_parameters_copy(par, ist_st->codecpar) < 0) return AVERROR(ENOMEM);
      // The source's codec tag goes along only where the output format
      // knows it for this codec (an MPEG-TS stream type or an AVI fourcc
      // means nothing to Matroska); otherwise the muxer picks its own.
      par->codec_tag = own_tag;
      if (!par->codec_tag) {
        const AVCodecTag* const* tags = OutputContext(run, ost)->oformat->codec_tag;
        const uint32_t tag = ist_st->codecpar->codec_tag;
        if (tags && av_codec_get_id(tags, tag) == par->codec_id) par->codec_tag = tag;
      }
      // Only a wish: the muxer may settle on another time base when the header is written.
      // CopyPacket therefore converts to whatever the stream has by then.
      ost.st->time_base = ist_st->time_base;
      ost.st->avg_frame_rate = ist_st->avg_frame_rate;
      ost.st->r_frame_rate = ist_st->r_frame_rate;
      switch (par->codec_type) {
        case AVMEDIA_TYPE_AUDIO:
          if (settings.audio_volume != 256)
            FatalLine("-acodec copy and -vol are incompatible (frames are not decoded)");
          if ((par->block_align == 1 && par->codec_id == AV_CODEC_ID_MP3) ||
              par->codec_id == AV_CODEC_ID_AC3)
            par->block_align = 0;
          break;
        case AVMEDIA_TYPE_VIDEO:
          ost.st->sample_aspect_ratio = sar.num ? sar : ist_st->sample_aspect_ratio;
          par->sample_aspect_ratio = ost.st->sample_aspect_ratio;
          // Copied pictures keep their orientation: the display matrix goes with them.
          if (CopyDisplayMatrix(ist_st, ost.st) < 0) return AVERROR(ENOMEM);
          break;
        default:
          break;
      }
      continue;
    }

    AVCodecContext* enc = ost.enc.get();
    if (enc->codec_type == AVMEDIA_TYPE_AUDIO) {
      FitAudioToSource(ost, ist);
      ost.fifo.reset(av_audio_fifo_alloc(enc->sample_fmt, enc->ch_layout.nb_channels, 1024));
      if (!ost.fifo) return AVERROR(ENOMEM);
      // Resampling is also switched on for -async above 1, even at equal rates, because
      // do_audio_out corrects drift only through a converter.
      ost.audio_resample =
          enc->sample_rate != ist.dec->sample_rate || settings.audio_sync_method > 1;
    } else if (enc->codec_type == AVMEDIA_TYPE_VIDEO) {
      if (enc->flags & (AV_CODEC_FLAG_PASS1 | AV_CODEC_FLAG_PASS2)) {
        // Two-pass log "<prefix>-<stream>.log", the stream counted over all outputs.
        const std::string prefix = settings.pass_logfilename_prefix.empty()
                                       ? "ffmpeg2pass"
                                       : settings.pass_logfilename_prefix;
        const std::string logname =
            Format("%s-%d.log", prefix.c_str(), static_cast<int>(&ost - run.output_streams.data()));
        // Encoders that keep their own statistics file are pointed at it.
        av_opt_set(enc, "stats", logname.c_str(), AV_OPT_SEARCH_CHILDREN);
        if (enc->flags & AV_CODEC_FLAG_PASS1) {
          ost.logfile.reset(std::fopen(logname.c_str(), "wb"));
          if (!ost.logfile) {
            Fatal(Format("Cannot write log file '%s' for pass-1 encoding: %s\n", logname.c_str(),
                         std::strerror(errno)));
          }
        } else {
          StdioFilePtr log(std::fopen(logname.c_str(), "rb"));
          if (!log) {
            Fatal(Format("Cannot read log file '%s' for pass-2 encoding: %s\n", logname.c_str(),
                         std::strerror(errno)));
          }
          char buffer[65536];
          std::size_t n;
          ost.stats_in.clear();
          while ((n = std::fread(buffer, 1, sizeof buffer, log.get())) > 0)
            ost.stats_in.append(buffer, n);
          const AVCodec* codec = ost.forced ? ost.forced : avcodec_find_encoder(enc->codec_id);
          if (!PassLogFitsEncoder(codec, ost.stats_in)) {
            Fatal(
                Format("Cannot use log file '%s' for pass-2 encoding: the %s encoder did not "
                       "write it\n",
                       logname.c_str(), codec->name));
          }
          // The encoder gets a pointer to the text, not a copy. ost.stats_in must therefore stay
          // unchanged, and the stream must stay where it is in memory, until the encoder is
          // closed.
          enc->stats_in = ost.stats_in.data();
        }
      }
      ost.video_crop = settings.frame_topBand || settings.frame_bottomBand ||
                       settings.frame_leftBand || settings.frame_rightBand;
      ost.topBand = settings.frame_topBand;
      ost.leftBand = settings.frame_leftBand;
      ost.video_pad = settings.frame_padtop || settings.frame_padbottom || settings.frame_padleft ||
                      settings.frame_padright;
      ost.padtop = settings.frame_padtop;
      ost.padbottom = settings.frame_padbottom;
      ost.padleft = settings.frame_padleft;
      ost.padright = settings.frame_padright;
      CarryColours(ost, ist);
      // Pictures kept as stored (-noautorotate) keep their display matrix.
      if (!ist.rotation && CopyDisplayMatrix(ist_st, ost.st) < 0) return AVERROR(ENOMEM);
      // Starts from the setting in force, which stays as it is if the option cannot be read from
      // the scaler's option holder.
      int64_t flags = settings.sws_flags;
      av_opt_get_int(run.holders->sws_opts.get(), "sws_flags", 0, &flags);
      settings.sws_flags = static_cast<int>(flags);
    }
    if (enc->codec_type == AVMEDIA_TYPE_SUBTITLE) {
      // Bitmap subtitles keep the source's picture size; text ones its style header.
      enc->width = ist.st->codecpar->width;
      enc->height = ist.st->codecpar->height;
    }
    // These two flags steer the rest of the run: OpenCodecs opens just the codecs marked here, and
    // decoded frames are handed only to outputs that are to be encoded. An input that is only
    // copied never gets its decoder opened here.
    ost.encoding_needed = true;
    ist.decoding_needed = true;
    avcodec_parameters_from_context(ost.st->codecpar, enc);  // for the format dump
  }
  return 0;
}

// Text subtitle encoders take the style header the source's decoder makes
// when it opens; the decoder is opened here for that.
void CopySubtitleHeader(EngineRun& run, OutputStream& ost) {
  InputStream& ist = run.input_streams[ost.source_index];
  AVCodecContext* dec = ist.dec.get();
  // Several outputs may share the source, so the decoder can be open already. OpenCodecs makes the
  // same test later and does not open it a second time.
  if (!avcodec_is_open(dec)) {
    const AVCodec* codec =
        ist.forced ? ist.forced : avcodec_find_decoder(ist.st->codecpar->codec_id);
    if (!codec || avcodec_open2(dec, codec, nullptr) < 0) return;  // reported when decoders open
  }
  AVCodecContext* enc = ost.enc.get();
  if (!dec->subtitle_header || dec->subtitle_header_size <= 0 || enc->subtitle_header) return;
  // Allocated with libavutil, because the encoder's context takes ownership and frees it that way.
  // The extra byte, already zero, ends the text for code that reads it as a string.
  enc->subtitle_header = static_cast<uint8_t*>(av_mallocz(dec->subtitle_header_size + 1));
  if (!enc->subtitle_header) return;
  std::memcpy(enc->subtitle_header, dec->subtitle_header, dec->subtitle_header_size);
  enc->subtitle_header_size = dec->subtitle_header_size;
}

// Opens the encoders first and the decoders after them, then resets the input clocks. Any failure
// ends the run, and at this point no output file has been created yet. A decoder that
// CopySubtitleHeader had to open early is left as it is.
void OpenCodecs(EngineRun& run) {
  Settings& settings = run.settings;
  for (OutputStream& ost : run.output_streams) {
    if (!ost.encoding_needed) continue;
    AVCodecContext* enc = ost.enc.get();
    const AVCodec* codec = ost.forced ? ost.forced : avcodec_find_encoder(enc->codec_id);
    if (!codec) {
      Fatal(Format("Unsupported codec for output stream #%d.%d\n", ost.file_index, ost.index));
    }
    if (enc->codec_type == AVMEDIA_TYPE_SUBTITLE) CopySubtitleHeader(run, ost);
    FitAudioBitRate(ost, codec);
    if (OpenEncoder(enc, codec) < 0) {
      Fatal(
          Format("Error while opening codec for output stream #%d.%d - maybe incorrect "
                 "parameters such as bit_rate, rate, width or height\n",
                 ost.file_index, ost.index));
    }
    // Repeated now that the encoder is open, because only opening it settles things the muxer
    // needs for its header, such as the extradata. The values set earlier served just the printed
    // format description.
    avcodec_parameters_from_context(ost.st->codecpar, enc);
    ost.st->time_base = enc->time_base;
    if (enc->codec_type == AVMEDIA_TYPE_VIDEO) {
      ost.st->avg_frame_rate = enc->framerate;
      ost.st->sample_aspect_ratio = enc->sample_aspect_ratio;
    }
    settings.extra_size += enc->extradata_size;
  }
  for (std::size_t i = 0; i < run.input_streams.size(); ++i) {
    InputStream& ist = run.input_streams[i];
    if (!ist.decoding_needed) continue;
    const AVCodec* codec =
        ist.forced ? ist.forced : avcodec_find_decoder(ist.st->codecpar->codec_id);
    if (!codec) {
      Fatal(Format("Unsupported codec (id=%d) for input stream #%d.%d\n",
                   ist.st->codecpar->codec_id, ist.file_index, ist.st->index));
    }
    if (!avcodec_is_open(ist.dec.get()) && avcodec_open2(ist.dec.get(), codec, nullptr) < 0) {
      Fatal(Format("Error while opening codec for input stream #%d.%d\n", ist.file_index,
                   ist.st->index));
    }
    ist.frame.reset(av_frame_alloc());
    if (!ist.frame)
      Fatal(Format("Error while opening codec for input stream #%d.%d\n", ist.file_index,
                   ist.st->index));
  }
  for (InputStream& ist : run.input_streams) {
    ist.pts = 0;
    // With no expected time, FixTimestamps cannot take the first packet for a jump, and
    // output_packet starts the clock from that packet's decoding time.
    ist.next_pts = AV_NOPTS_VALUE;
    ist.is_start = true;
  }
}

// The output time of an output stream, in seconds.
double OutputTime(const OutputStream& ost) {
  // An encoded video counts pictures, so 50 at a time base of 1/25 are 2 seconds. Everything else,
  // a copied video included, goes by the last packet written.
  if (ost.enc && ost.enc->codec_type == AVMEDIA_TYPE_VIDEO)
    return static_cast<double>(ost.sync_opts) * av_q2d(ost.enc->time_base);
  return static_cast<double>(ost.last_dts) * av_q2d(ost.st->time_base);
}

// Adds the file's offset and scale to a packet's timestamps and keeps them
// continuous across jumps in formats that have them.
void FixTimestamps(EngineRun& run, InputFile& file, InputStream& ist, AVPacket* pkt) {
  Settings& settings = run.settings;
  const AVRational tb = ist.st->time_base;
  const int64_t offset = av_rescale_q(file.ts_offset, AV_TIME_BASE_Q, tb);
  if (pkt->dts != AV_NOPTS_VALUE) pkt->dts += offset;
  if (pkt->pts != AV_NOPTS_VALUE) pkt->pts += offset;
  const double scale = file.ts_scale[pkt->stream_index];
  if (scale != 0) {
    // The scale is applied after the offset, so it stretches the shifted time. The bound lies just
    // below the largest 64-bit number; a product beyond it, or one that is not a number, becomes a
    // missing time, since converting it would be undefined.
    auto scaled = [scale](int64_t ts) {
      if (ts == AV_NOPTS_VALUE) return ts;
      const double v = static_cast<double>(ts) * scale;
      return std::fabs(v) < 9.2e18 ? static_cast<int64_t>(v) : AV_NOPTS_VALUE;
    };
    pkt->dts = scaled(pkt->dts);
    pkt->pts = scaled(pkt->pts);
  }

  // Only formats whose times may jump, such as MPEG-TS, are corrected, and only once a previous
  // packet has given an expected time. Elsewhere a jump is taken as a real gap.
  if (pkt->dts != AV_NOPTS_VALUE && ist.next_pts != AV_NOPTS_VALUE &&
      (file.ctx->iformat->flags & AVFMT_TS_DISCONT)) {
    const int64_t pkt_dts = av_rescale_q(pkt->dts, tb, AV_TIME_BASE_Q);
    const int64_t delta = pkt_dts - ist.next_pts;
    // A jump is a distance above the threshold in either direction, or any step back behind the
    // current time by more than the microsecond that rounding can cost. With 5 s expected and a
    // packet at 95 s, the difference of 90 s exceeds the default of 10 s.
    if ((std::llabs(delta) >
             1LL * static_cast<int64_t>(settings.dts_delta_threshold * AV_TIME_BASE) ||
         pkt_dts + 1 < ist.pts) &&
        !settings.copy_ts) {
      // The offset belongs to the file, so the packets that follow in all its streams are moved by
      // the same amount and stay in step with each other. The packet at hand already had the old
      // offset added, so the difference is taken off it directly.
      file.ts_offset -= delta;
      if (settings.verbose > 2) {
        vlog::Print(AV_LOG_VERBOSE, "timestamp discontinuity %lld, new offset= %lld\n",
                    static_cast<long long>(delta), static_cast<long long>(file.ts_offset));
      }
      pkt->dts -= av_rescale_q(delta, AV_TIME_BASE_Q, tb);
      if (pkt->pts != AV_NOPTS_VALUE) pkt->pts -= av_rescale_q(delta, AV_TIME_BASE_Q, tb);
    }
  }
}

AVMediaType OutputType(const OutputStream& ost) {
  return ost.enc ? ost.enc->codec_type : ost.st->codecpar->codec_type;
}

// Whether the stream's output time paces reading, the progress report and
// -t. Subtitles are sparse (a cue every few seconds, none for minutes): their
// time would hold everything back, so only audio and video count, unless the
// run has neither.
bool PacesTheRun(EngineRun& run, const OutputStream& ost) {
  const AVMediaType type = OutputType(ost);
  if (type == AVMEDIA_TYPE_AUDIO || type == AVMEDIA_TYPE_VIDEO) return true;
  for (const OutputStream& other : run.output_streams) {
    const AVMediaType t = OutputType(other);
    if (t == AVMEDIA_TYPE_AUDIO || t == AVMEDIA_TYPE_VIDEO) return false;
  }
  return true;
}

// Each turn picks the input whose output is furthest behind, reads one packet from it and takes
// that packet all the way to the muxer. This keeps the outputs close together in time, so that the
// muxer has little to hold back for interleaving. Leaving the loop does not finish the files:
// av_encode then drains the codecs and writes the trailers.
void ReadLoop(EngineRun& run) {
  Settings& settings = run.settings;
  PacketPtr pkt(av_packet_alloc());
  if (!pkt) FatalLine("Could not allocate packet");
  const bool keyboard = KeyboardStopActive(run);
  while (!ReceivedSignal(run)) {
    if (keyboard && (settings.q_pressed || read_key() == 'q')) break;
    // The input file whose output lags most.
    // A sparse stream (subtitles) is read up to the time the others have
    // reached; only audio and video decide when -t is over.
    double opts_min = 1e100, paced_min = 1e100;
    int file_index = -1;
    for (const OutputStream& ost : run.output_streams) {
      const InputStream& ist = run.input_streams[ost.source_index];
      const bool paces = PacesTheRun(run, ost);
      const double ipts = static_cast<double>(ist.pts);
      double t = settings.input_sync ? ipts : OutputTime(ost);
      // Subtitles are measured by how far their input has been read, in seconds. Their output time
      // stands still between cues, and going by it would have this file read over and over while
      // the others wait.
      if (!paces && !settings.input_sync) t = ipts / AV_TIME_BASE;
      if (!run.input_files[ist.file_index].eof_reached) {
        if (t < opts_min) {
          opts_min = t;
          file_index = ist.file_index;
        }
        if (paces) paced_min = std::min(paced_min, t);
      }
      const AVMediaType type = OutputType(ost);
      // One stream that has all the frames asked for ends the reading for the whole run, not just
      // for itself. Overwriting file_index and leaving the search makes the test below stop the
      // loop.
      if (type >= 0 && type < 4 && ost.frame_number >= settings.max_frames[type]) {
        file_index = -1;
        break;
      }
    }
    // Also reached when every input that feeds an output has come to its end, since none was then
    // chosen.
    if (file_index < 0) break;
    if (paced_min >= static_cast<double>(settings.recording_time) / 1000000) break;
    if (settings.limit_filesize != 0) {
      // Only the first output file is measured, and only between packets, so the file can end
      // somewhat above the limit: the codecs are still drained and the trailer is written after
      // this.
      AVIOContext* pb = run.output_files[0].ctx->pb;
      if (pb && avio_tell(pb) >= settings.limit_filesize) break;
    }

    InputFile& file = run.input_files[file_index];
    if (av_read_frame(file.ctx.get(), pkt.get()) < 0) {
      // Any read error counts as the end of this file, a real end and a broken file alike. The
      // other inputs are read on unless -shortest is set.
      file.eof_reached = true;
      if (settings.opt_shortest) break;
      continue;
    }
    if (settings.do_pkt_dump)
      av_pkt_dump_log2(nullptr, AV_LOG_DEBUG, pkt.get(), settings.do_hex_dump,
                       file.ctx->streams[pkt->stream_index]);
    const int stream_count = static_cast<int>(file.ts_scale.size());
    // ts_scale has one entry for each stream known when the file was opened. Some formats reveal
    // further streams while they are read; those have no entry in the stream table, and an index
    // built from them would hit another file's stream.
    if (pkt->stream_index >= stream_count ||
        run.input_streams[file.ist_index + pkt->stream_index].discard) {
      av_packet_unref(pkt.get());
      continue;
    }
    const int ist_index = file.ist_index + pkt->stream_index;
    InputStream& ist = run.input_streams[ist_index];
    FixTimestamps(run, file, ist, pkt.get());

    if (output_packet(run, ist_index, pkt.get()) < 0) {
      if (settings.verbose >= 0) {
        vlog::Print(AV_LOG_ERROR, "Error while decoding stream #%d.%d\n", ist.file_index,
                    ist.st->index);
      }
      if (settings.exit_on_error)
        Fatal(Format("Error while decoding stream #%d.%d\n", ist.file_index, ist.st->index));
      // A packet that could not be decoded is skipped and reading goes on, so a damaged spot costs
      // only the frames around it.
      av_packet_unref(pkt.get());
      continue;
    }
    av_packet_unref(pkt.get());
    print_report(run, false);
  }
}

}  // namespace

// Runs the conversion in a fixed order: choose sources, settle parameters, open codecs, set up
// bitstream filters, create files and write headers, read, drain, write trailers, close. Each step
// uses what the one before has settled, and everything that can refuse the job early stands before
// the files are created. Returns 0 or a negative error code; many failures end the run through
// Fatal instead.
int av_encode(EngineRun& run) {
  Settings& settings = run.settings;
  run.encoded_packet.reset(av_packet_alloc());
  run.copied_packet.reset(av_packet_alloc());
  if (!run.encoded_packet || !run.copied_packet) return AVERROR(ENOMEM);

  for (std::size_t i = 0; i < run.output_files.size(); ++i) {
    if (run.output_files[i].ctx->nb_streams == 0) {
      DumpOutput(run, static_cast<int>(i));
      Fatal(Format("Output file #%d does not contain any stream\n", static_cast<int>(i)));
    }
  }
  if (settings.rate_emu) {
    for (InputStream& ist : run.input_streams) ist.start = av_gettime_relative();
  }
  // The sources have to be known first, as the steps after it look at them. CopyWhatFits must come
  // before the parameters are set, because SetUpCodecParameters takes a different path for copied
  // streams than for encoded ones.
  MapStreams(run);
  if (settings.copy_if_fits) CopyWhatFits(run);
  if (settings.cap_to_source) CapToSource(run);
  if (settings.burn_subtitles) ChooseSubtitlesToBurn(run);
  if (SetUpCodecParameters(run) < 0) return AVERROR(ENOMEM);
  RefuseCopiesTheFormatCannotHold(run);
  if (settings.keep_interlaced) KeepInterlacedFields(run);
  if (settings.keep_metadata && KeepMetadata(run) < 0) return AVERROR(ENOMEM);

  for (std::size_t i = 0; i < run.output_files.size(); ++i) DumpOutput(run, static_cast<int>(i));
  if (settings.verbose >= 0) {
    vlog::Print(AV_LOG_INFO, "Stream mapping:\n");
    for (const OutputStream& ost : run.output_streams) {
      const InputStream& ist = run.input_streams[ost.source_index];
      vlog::Print(AV_LOG_INFO, "  Stream #%d.%d -> #%d.%d", ist.file_index, ist.st->index,
                  ost.file_index, ost.index);
      if (ost.sync_index != ost.source_index) {
        const InputStream& sync = run.input_streams[ost.sync_index];
        vlog::Print(AV_LOG_INFO, " [sync #%d.%d]", sync.file_index, sync.st->index);
      }
      vlog::Write(AV_LOG_INFO, "\n");
    }
  }

  OpenCodecs(run);

  // Bitstream filters, now that every stream's codec is known.
  for (OutputStream& ost : run.output_streams) {
    for (const std::string& name : ost.bsf_names) {
      AVBSFContext* bsf = nullptr;
      // The filters form a chain: the first takes the stream's parameters and time base, each
      // further one the output of the filter before it. That output is known only after
      // av_bsf_init, so they are set up one at a time, in the order given.
      const AVCodecParameters* in = ost.bsfs.empty() ? ost.st->codecpar : ost.bsfs.back()->par_out;
      const AVRational tb = ost.bsfs.empty() ? ost.st->time_base : ost.bsfs.back()->time_base_out;
      if (av_bsf_alloc(av_bsf_get_by_name(name.c_str()), &bsf) < 0) return AVERROR(ENOMEM);
      ost.bsfs.emplace_back(bsf);
      avcodec_parameters_copy(bsf->par_in, in);
      bsf->time_base_in = tb;
      if (av_bsf_init(bsf) < 0) Fatal(Format("Unknown bitstream filter %s\n", name.c_str()));
    }
  }

  // Metadata taken from an input file.
  for (const MetadataMap& m : settings.meta_data_maps) {
    if (m.out_file < 0 || m.out_file >= static_cast<int>(run.output_files.size())) {
      vlog::Print(AV_LOG_ERROR, "Invalid output file index %d map_meta_data(%d,%d)\n", m.out_file,
                  m.out_file, m.in_file);
      return AVERROR(EINVAL);
    }
    if (m.in_file < 0 || m.in_file >= static_cast<int>(run.input_files.size())) {
      vlog::Print(AV_LOG_ERROR, "Invalid input file index %d map_meta_data(%d,%d)\n", m.in_file,
                  m.out_file, m.in_file);
      return AVERROR(EINVAL);
    }
    av_dict_copy(&run.output_files[m.out_file].ctx->metadata,
                 run.input_files[m.in_file].ctx->metadata, 0);
  }

  OpenOutputFiles(run);  // nothing is created before the run is ready to write
  for (std::size_t i = 0; i < run.output_files.size(); ++i) {
    OutputFile& of = run.output_files[i];
    // avformat_write_header frees the dictionary it is given and puts one with the unused options
    // in its place. Ownership is therefore handed over for the call and taken back from the
    // changed pointer, also when the call fails.
    AVDictionary* muxer_options = of.muxer_options.release();
    const int ret = avformat_write_header(of.ctx.get(), &muxer_options);
    of.muxer_options.reset(muxer_options);
    if (ret < 0) {
      vlog::Print(AV_LOG_ERROR,
                  "Could not write header for output file #%d (incorrect codec parameters ?)\n",
                  static_cast<int>(i));
      return AVERROR(EINVAL);
    }
    of.header_written = true;
  }

  // RTP outputs: the session description the receivers need.
  bool all_rtp = !run.output_files.empty();
  for (const OutputFile& of : run.output_files)
    all_rtp = all_rtp && std::strcmp(of.ctx->oformat->name, "rtp") == 0;
  if (all_rtp) {
    std::vector<AVFormatContext*> contexts;
    for (const OutputFile& of : run.output_files) contexts.push_back(of.ctx.get());
    char sdp[2048];
    av_sdp_create(contexts.data(), static_cast<int>(contexts.size()), sdp, sizeof sdp);
    vlog::PrintOutput("SDP:\n%s\n", sdp);
  }

  // The keyboard stop and the signals of the command-line program.
  const bool keyboard = KeyboardStopActive(run);
  if (keyboard && settings.verbose >= 0) vlog::Print(AV_LOG_INFO, "Press [q] to stop encoding\n");
  // Directly before the loop, with term_exit directly after it, so that the terminal is in raw
  // mode only while keys are being read.
  term_init(run);

  settings.timer_start = av_gettime_relative();
  ReadLoop(run);
  term_exit();

  for (std::size_t i = 0; i < run.input_streams.size(); ++i) {
    InputStream& ist = run.input_streams[i];
    // The null packet drains the decoder, the deinterlacer and the encoders fed by this input. It
    // is sent even when the loop was stopped early, so that what was read so far still makes a
    // complete file. A decoding error here is only logged, because the rest has been written.
    if (ist.decoding_needed && output_packet(run, static_cast<int>(i), nullptr) < 0 &&
        settings.verbose >= 0)
      vlog::Print(AV_LOG_ERROR, "Error while decoding stream #%d.%d\n", ist.file_index,
                  ist.st->index);
  }
  // The file is complete only once its trailer is written and it is closed:
  // a full disk often shows only there.
  for (OutputFile& of : run.output_files) {
    const int ret = av_write_trailer(of.ctx.get());
    if (ret < 0) WriteFailed(of.ctx.get(), ret);
  }
  // Placed after the trailers so that the size is final, and before the files are closed, as the
  // report reads the size from the open file.
  print_report(run, true);
  for (OutputFile& of : run.output_files) {
    AVFormatContext* oc = of.ctx.get();
    // Formats flagged AVFMT_NOFILE do their own input and output and have no file to close here.
    if (oc->oformat->flags & AVFMT_NOFILE || !oc->pb) continue;
    avio_flush(oc->pb);
    // Read before closing, because avio_closep frees the context and clears the pointer. An error
    // met while writing is reported in preference to that of the close, being the earlier cause.
    const int error = oc->pb->error;
    const int ret = avio_closep(&oc->pb);
    if (error < 0 || ret < 0) WriteFailed(oc, error < 0 ? error : ret);
  }
  return 0;
}

// --- progress ---

namespace {

// Takes the mean squared error as a share of the squared peak value and gives decibels: 0.0001 is
// 40 dB, 0.001 is 30 dB. An error of 0 gives infinity, not a failure.
double psnr(double d) {
  return -10.0 * std::log(d) / std::log(10.0);
}
}  // namespace

void do_video_stats(EngineRun& run, OutputStream& ost, int frame_size) {
  Settings& settings = run.settings;
  // The file is made when the first coded picture arrives and stays open for the run; all video
  // streams write their lines into it.
  if (!settings.vstats_file) {
    settings.vstats_file.reset(std::fopen(settings.vstats_filename.c_str(), "w"));
    if (!settings.vstats_file) {
      vlog::Print(AV_LOG_ERROR, "fopen: %s\n", std::strerror(errno));
      FatalLine("fopen");
    }
  }
  const AVCodecContext* enc = ost.enc.get();
  if (!enc || enc->codec_type != AVMEDIA_TYPE_VIDEO) return;
  std::FILE* f = settings.vstats_file.get();
  std::fprintf(f, "frame= %5d q= %2.1f ", static_cast<int>(ost.frame_number),
               ost.last_quality / static_cast<float>(FF_QP2LAMBDA));
  if (enc->flags & AV_CODEC_FLAG_PSNR) {
    std::fprintf(f, "PSNR= %6.2f ",
                 psnr(static_cast<double>(ost.last_error[0]) /
                      (static_cast<double>(enc->width) * enc->height * 255.0 * 255.0)));
  }
  std::fprintf(f, "f_size= %6d ", frame_size);
  double ti1 = static_cast<double>(ost.sync_opts) * av_q2d(enc->time_base);
  // Keeps the average below from being divided by zero for the first picture, whose time is 0.
  if (ti1 < 0.01) ti1 = 0.01;
  // The rate the stream would have if every picture were as large as this one: 5000 bytes at 25
  // pictures a second are 1000 kbit/s.
  const double bitrate = frame_size * 8 / av_q2d(enc->time_base) / 1000.0;
  const double avg_bitrate = static_cast<double>(settings.video_size) * 8 / ti1 / 1000.0;
  std::fprintf(f, "s_size= %8.0fkB time= %0.3f br= %7.1fkbits/s avg_br= %7.1fkbits/s ",
               static_cast<double>(settings.video_size) / 1024, ti1, bitrate, avg_bitrate);
  std::fprintf(f, "type= %c\n", ost.last_picture_type);
}

void print_report(EngineRun& run, bool is_last_report) {
  Settings& settings = run.settings;
  if (!is_last_report) {
    const int64_t now = av_gettime_relative();
    // The first call only starts the clock. After that a report comes at most every half second,
    // however often the loop calls, and the last one is never held back.
    if (run.last_report_time == -1) {
      run.last_report_time = now;
      return;
    }
    if (now - run.last_report_time < 500000) return;
    run.last_report_time = now;
  }

  AVFormatContext* oc = run.output_files[0].ctx.get();
  int64_t total_size = oc->pb ? avio_size(oc->pb) : 0;
  // The size cannot be asked of an output that does not allow seeking, such as a pipe. The write
  // position is the same number there.
  if (total_size < 0 && oc->pb) total_size = avio_tell(oc->pb);

  std::string line;
  constexpr double kNoTimeYet = 1e10;
  double ti1 = kNoTimeYet;
  bool first_video = true;
  for (const OutputStream& ost : run.output_streams) {
    const AVMediaType type = ost.enc ? ost.enc->codec_type : ost.st->codecpar->codec_type;
    const float q =
        ost.enc ? (ost.last_quality >= 0 ? ost.last_quality / static_cast<float>(FF_QP2LAMBDA) : 0)
                : -1;
    if (type == AVMEDIA_TYPE_VIDEO) {
      if (first_video) {
        const float elapsed =
            static_cast<float>(av_gettime_relative() - settings.timer_start) / 1000000.0f;
        const int fps = elapsed > 1 ? static_cast<int>(ost.frame_number / elapsed + 0.5) : 0;
        line += Format("frame=%5d fps=%3d q=%3.1f ", static_cast<int>(ost.frame_number), fps, q);
        if (is_last_report) line += "L";
        if (settings.qp_hist) {
          // Each of the 32 digits stands for one quantizer and shows the logarithm of its count,
          // which keeps the line short: a count of 0 is shown as 0, 1 as 1, 7 as 3 and 255 as 8.
          const int qp = static_cast<int>(lrintf(q));
          if (qp >= 0 && qp < static_cast<int>(std::size(run.qp_histogram))) ++run.qp_histogram[qp];
          for (int j = 0; j < 32; ++j)
            line += Format("%X", static_cast<int>(lrint(std::log2(run.qp_histogram[j] + 1))));
        }
        if (ost.enc && (ost.enc->flags & AV_CODEC_FLAG_PSNR)) {
          const AVCodecContext* enc = ost.enc.get();
          double error_sum = 0, scale_sum = 0;
          line += "PSNR=";
          for (int j = 0; j < 3; ++j) {
            // While the run goes on, the figures are those of the last picture. The last report
            // takes the errors summed over the stream, so the scale is multiplied by the number of
            // pictures as well.
            const double error =
                static_cast<double>(is_last_report ? ost.total_error[j] : ost.last_error[j]);
            double scale = static_cast<double>(enc->width) * enc->height * 255.0 * 255.0;
            if (is_last_report) scale *= static_cast<double>(ost.frame_number);
            // The chroma planes are counted with a quarter of the luma samples each, as in 4:2:0
            // pictures.
            if (j) scale /= 4;
            error_sum += error;
            scale_sum += scale;
            line += Format("%c:%2.2f ", "YUV"[j], psnr(error / scale));
          }
          line += Format("*:%2.2f ", psnr(error_sum / scale_sum));
        }
        first_video = false;
      } else {
        line += Format("q=%2.1f ", q);
      }
    }
    const double t = OutputTime(ost);
    // The report shows the time of the stream that is furthest behind, which is how far the output
    // is complete. Streams still at 0 are passed over, as are subtitles next to audio or video.
    if (t > 0 && t < ti1 && PacesTheRun(run, ost)) ti1 = t;
  }
  // Until a stream has a time, the output time is 0 and there is no rate.
  const bool timed = ti1 < kNoTimeYet;
  if (!timed) ti1 = 0;
  if (timed && ti1 < 0.01) ti1 = 0.01;

  if (is_last_report || settings.verbose) {
    // For example, 1000000 bytes at 8 seconds are 1000 kbit/s.
    const double bitrate = timed ? static_cast<double>(total_size) * 8 / ti1 / 1000.0 : 0.0;
    line += Format("size=%8.0fkB time=%0.2f bitrate=%6.1fkbits/s",
                   static_cast<double>(total_size) / 1024.0, ti1, bitrate);
    // The callback is served from the same place as the status line. With verbose at 0 it
    // therefore hears only the last report, while a negative value silences the line but not the
    // callback.
    if (run.callback) run.callback("", total_size, ti1, bitrate, 0, "");
    if (settings.verbose > 1)
      line += Format(" dup=%d drop=%d", settings.nb_frames_dup, settings.nb_frames_drop);
    if (settings.verbose >= 0) {
      // The carriage return puts the cursor back to the start, so the next report overwrites this
      // one; the spaces cover the end of a longer line before it.
      vlog::WriteStatus(AV_LOG_INFO, line.substr(0, 1023) + "    \r");
    }
  }

  if (is_last_report && settings.verbose >= 0) {
    const double raw =
        static_cast<double>(settings.audio_size + settings.video_size + settings.extra_size);
    vlog::WriteStatus(AV_LOG_INFO, "\n");
    vlog::Print(
        AV_LOG_INFO, "video:%1.0fkB audio:%1.0fkB global headers:%1.0fkB muxing overhead %f%%\n",
        settings.video_size / 1024.0, settings.audio_size / 1024.0, settings.extra_size / 1024.0,
        raw > 0 ? 100.0 * (static_cast<double>(total_size) - raw) / raw : 0.0);
  }
}
