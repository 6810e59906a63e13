// Owning pointers for the media libraries' objects, each released with the
// library's own free function.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavfilter/avfilter.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/frame.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <memory>

// The library takes the address of the pointer to null it; here that clears only the parameter.
// unique_ptr does not call a deleter for null.
struct AVCodecContextDeleter {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
// Freeing a frame drops its references first; data buffers that other frames refer to live on.
struct AVFrameDeleter {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
// As with frames, only this packet's reference to its data is dropped.
struct AVPacketDeleter {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
// A demuxer context opened with avformat_open_input.
struct AVInputContextDeleter {
  // Also closes the input's byte stream, unless the caller supplied its own.
  void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};
// A muxer (or unopened) format context; its byte output is closed separately.
struct AVFormatContextDeleter {
  // Frees the streams along with the context, so AVStream pointers taken from it end here.
  void operator()(AVFormatContext* f) const { avformat_free_context(f); }
};
struct SwsContextDeleter {
  void operator()(SwsContext* s) const { sws_freeContext(s); }
};
struct SwrContextDeleter {
  void operator()(SwrContext* s) const { swr_free(&s); }
};
// Frees the sample buffers together with the FIFO.
struct AVAudioFifoDeleter {
  void operator()(AVAudioFifo* f) const { av_audio_fifo_free(f); }
};
struct AVBSFContextDeleter {
  void operator()(AVBSFContext* b) const { av_bsf_free(&b); }
};
// Entries go with the dictionary. av_dict_set may replace the pointer, so ownership has to be
// released before such a call and taken again after it.
struct AVDictionaryDeleter {
  void operator()(AVDictionary* d) const { av_dict_free(&d); }
};
// The graph owns its filter contexts; pointers to them must not outlive it.
struct AVFilterGraphDeleter {
  void operator()(AVFilterGraph* g) const { avfilter_graph_free(&g); }
};
// For memory from the av_malloc family. Taking void* lets one deleter serve every element type.
struct AVFreeDeleter {
  void operator()(void* p) const { av_free(p); }
};

using CodecContextPtr = std::unique_ptr<AVCodecContext, AVCodecContextDeleter>;
using FramePtr = std::unique_ptr<AVFrame, AVFrameDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, AVPacketDeleter>;
using InputContextPtr = std::unique_ptr<AVFormatContext, AVInputContextDeleter>;
using FormatContextPtr = std::unique_ptr<AVFormatContext, AVFormatContextDeleter>;
using SwsContextPtr = std::unique_ptr<SwsContext, SwsContextDeleter>;
using SwrContextPtr = std::unique_ptr<SwrContext, SwrContextDeleter>;
using AudioFifoPtr = std::unique_ptr<AVAudioFifo, AVAudioFifoDeleter>;
using BSFContextPtr = std::unique_ptr<AVBSFContext, AVBSFContextDeleter>;
using DictionaryPtr = std::unique_ptr<AVDictionary, AVDictionaryDeleter>;
using FilterGraphPtr = std::unique_ptr<AVFilterGraph, AVFilterGraphDeleter>;
// No destructor of T runs, so T should be plain data.
template <typename T>
using AvBuffer = std::unique_ptr<T, AVFreeDeleter>;
