// The transcoding engine's run and the functions its parts share.
//
// Each call of FFMpeg_StartConvert makes its own EngineRun and gives it to
// every function that reads or changes the run; the run belongs to the
// thread that made that call and nothing of it outlives the call. Several
// runs can go on at once on different threads.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/pixdesc.h>
}

#include <climits>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

extern "C" {
#include <libavfilter/avfilter.h>
}

#include "transcoder/av_ptr.h"
#include "transcoder/cmdutils.h"
#include "transcoder/engine.h"
#include "transcoder/local_input.h"
#include "transcoder/orientation.h"

struct StdioFileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using StdioFilePtr = std::unique_ptr<std::FILE, StdioFileCloser>;

// An explicit stream mapping of -map.
struct StreamMap {
  int file_index;
  int stream_index;
  int sync_file_index;
  int sync_stream_index;
};

// A -map_meta_data mapping.
struct MetadataMap {
  int out_file;
  int in_file;
};

// A chain of libavfilter filters from decoded pictures of one size and
// format to filtered ones (the graph owns its source and sink).
struct FrameFilter {
  FilterGraphPtr graph;
  AVFilterContext* source = nullptr;
  AVFilterContext* sink = nullptr;
  FramePtr result;  // the picture last taken from the sink
  int width = 0, height = 0, format = -1;

  // Builds the chain (libavfilter syntax) for pictures like `frame`.
  bool Open(const AVFrame* frame, AVRational time_base, const char* chain);
  // Builds a chain that draws the text subtitles of subtitle stream
  // `subtitle_index` (counted among the subtitle streams) of the file `url`
  // into pictures like `frame`, which keep their pixel format. The file name
  // goes to the filter as an option value, never through a chain's syntax.
  bool OpenSubtitles(const AVFrame* frame, AVRational time_base, const std::string& url,
                     int subtitle_index, const std::string& charset);
  // Whether the chain was built for pictures of this size and format.
  bool Fits(const AVFrame* frame) const;

 private:
  // Takes over a configured graph from `in` to `out` for pictures like `frame`.
  bool Adopt(FilterGraphPtr g, AVFilterContext* in, AVFilterContext* out, const AVFrame* frame);
};

// The filter chain that turns pictures upright, null for 0.
const char* UprightFilterChain(int clockwise);
// Gives `to` the display matrix of `from`, if it has one. Negative on an
// allocation failure.
int CopyDisplayMatrix(const AVStream* from, AVStream* to);

// The frame rate to encode a stream at when the user names none: the
// libraries' guess, or the stream's real average rate where the guess is a
// multiple of it.
AVRational SourceFrameRate(AVFormatContext* ic, AVStream* st);
// Whether the output format keeps each picture's own time, so that pictures
// of a source with an uneven rate need neither doubling nor dropping.
bool StoresFrameTimes(const AVOutputFormat* format);

// One stream of an input file, with its decoder.
struct InputStream {
  int file_index = 0;
  AVStream* st = nullptr;           // owned by the file's format context
  CodecContextPtr dec;              // decoder context, parameters from the stream
  const AVCodec* forced = nullptr;  // decoder chosen by name before -i, if any

  // Loop state.
  bool discard = true;  // not yet the source of any output stream
  bool decoding_needed = false;
  int64_t next_pts = AV_NOPTS_VALUE;  // microseconds
  int64_t pts = 0;                    // microseconds
  bool is_start = true;
  int64_t start = 0;  // wall clock at the start of reading, for -re
  FramePtr frame;     // decoded picture or samples
  // -deinterlace: a filter graph from the decoded pictures to deinterlaced
  // ones (the filter's source and sink belong to the graph).
  FrameFilter deinterlacer;
  bool deinterlace_failed = false;
  // Pictures stored turned (a phone held upright) are turned upright before
  // they are cropped and scaled, unless -noautorotate keeps them as stored.
  int rotation = 0;  // clockwise degrees, 0 when they are used as stored
  FrameFilter upright;
  // -burn_subtitles: the subtitle stream drawn into these pictures (an index
  // into the run's input streams, -1 for none) and its filter.
  int burn_source = -1;
  FrameFilter burner;
  SwrContextPtr to_s16;          // decoded audio to interleaved 16-bit, when needed
  std::vector<uint8_t> samples;  // decoded audio as interleaved 16-bit
  float quality = 0;
};

struct InputFile {
  std::unique_ptr<InputGuard> guard;  // what the file may open besides itself; outlives ctx
  InputContextPtr ctx;
  int64_t ts_offset = 0;         // microseconds, added to every timestamp read
  std::string subtitle_charset;  // -sub_charenc given for it, empty for none
  std::vector<double> ts_scale;  // per stream, 0 = none
  int ist_index = 0;             // index of its first stream in the run's stream table
  bool eof_reached = false;
  bool seeked = false;  // opened at a start time (-ss): what lies before it is dropped
};

// One stream of an output file, with its encoder.
struct OutputStream {
  int file_index = 0;
  int index = 0;                    // within its file
  AVStream* st = nullptr;           // owned by the file's format context
  CodecContextPtr enc;              // encoder context; null for stream copy
  const AVCodec* forced = nullptr;  // encoder chosen by name
  bool stream_copy = false;
  std::vector<std::string> bsf_names;  // bitstream filters asked for, in order
  std::vector<BSFContextPtr> bsfs;     // the same, set up once the codec is known

  // Loop state.
  int source_index = -1;  // input stream feeding it
  int sync_index = -1;
  bool encoding_needed = false;
  int64_t frame_number = 0;
  int64_t sync_opts = 0;                 // output timestamp counter, encoder time base
  int64_t last_dts = 0;                  // timestamp of the last packet written, stream time base
  int64_t written_dts = AV_NOPTS_VALUE;  // decoding time of the last packet written
  bool timestamp_fixed = false;          // a packet's timestamps had to be mended (warned once)
  // Encoded interlaced with its source's field order (KeepInterlacedFields).
  bool keeps_fields = false;
  int last_quality = -1;  // quantizer of the last coded picture, in lambda units
  char last_picture_type = '?';
  uint64_t last_error[3] = {};   // squared error of the last coded picture, per plane (-psnr)
  uint64_t total_error[3] = {};  // the same summed over the stream
  // Video.
  bool rate_from_source = false;  // no -r: the rate is the source's own
  bool video_crop = false;
  int topBand = 0, leftBand = 0;
  bool video_pad = false;
  int padtop = 0, padbottom = 0, padleft = 0, padright = 0;
  bool video_resample = false;
  FramePtr pict_tmp;  // scaled and/or padded picture in the output format
  // The last picture given to the encoder, as it came from the source; held
  // to the source's end by HoldLastPicture.
  FramePtr last_picture;
  SwsContextPtr img_resample_ctx;
  int resample_height = 0;
  // The matrix the source's pictures are made with and the one the output's
  // are (CarryColours): they differ when the scaler takes a picture from SD
  // to HD or back; equal, the scaler keeps the pictures' matrix.
  AVColorSpace matrix_from = AVCOL_SPC_UNSPECIFIED, matrix_to = AVCOL_SPC_UNSPECIFIED;
  // The scaler's context the matrices were last given to.
  const SwsContext* matrices_set_on = nullptr;
  // Audio: what -ac, -ar and -sample_fmt asked for when the stream was made
  // (0 and NONE: the source's own), and -ac_max.
  int asked_channels = 0;
  int asked_sample_rate = 0;
  AVSampleFormat asked_sample_fmt = AV_SAMPLE_FMT_NONE;
  int max_channels = 0;
  bool audio_clock_started = false;  // the sample clock has been placed on the input's time
  bool audio_resample = false;
  SwrContextPtr swr;       // 16-bit input samples to the encoder's format, rate and channels
  AudioFifoPtr fifo;       // encoder-format samples waiting for a whole frame
  StdioFilePtr logfile;    // first pass statistics
  std::string last_stats;  // the statistics text written last
  std::string stats_in;    // second pass statistics, kept alive while the encoder runs
};

struct OutputFile {
  FormatContextPtr ctx;
  bool header_written = false;
  DictionaryPtr muxer_options;
  // The regular file this run created or emptied for it; removed when the
  // run fails before any packet reached it. Empty otherwise.
  std::string created_path;
};

// At most this many streams per input file take an -itsscale.
inline constexpr int kMaxStreams = 20;

// Every setting of a run, with its default.
struct Settings {
  const AVInputFormat* file_iformat = nullptr;
  const AVOutputFormat* file_oformat = nullptr;
  int frame_width = 0, frame_height = 0;
  float frame_aspect_ratio = 0;
  AVPixelFormat frame_pix_fmt = AV_PIX_FMT_NONE;
  AVSampleFormat audio_sample_fmt = AV_SAMPLE_FMT_NONE;
  int frame_topBand = 0, frame_bottomBand = 0, frame_leftBand = 0, frame_rightBand = 0;
  int frame_padtop = 0, frame_padbottom = 0, frame_padleft = 0, frame_padright = 0;
  int padcolor[3] = {16, 128, 128};                          // Y, U, V
  int max_frames[4] = {INT_MAX, INT_MAX, INT_MAX, INT_MAX};  // video, audio, data, spare
  AVRational frame_rate = {0, 0};
  bool frame_rate_from_source = false;  // frame_rate was taken from an input, not -r
  float video_qscale = 0;
  int64_t video_bit_rate = 0, audio_bit_rate = 0;  // bit/s, 0 = the encoder's default
  std::vector<uint16_t> intra_matrix, inter_matrix;
  std::string video_rc_override_string;
  std::string video_codec_name, audio_codec_name, subtitle_codec_name;
  std::string audio_language, subtitle_language;
  // -sub_charenc: the character set of the next input's text subtitles.
  std::string subtitle_charset;
  std::string video_standard;
  std::string pass_logfilename_prefix;
  std::string vstats_filename;
  StdioFilePtr vstats_file;
  std::vector<std::pair<std::string, std::string>> metadata;
  int video_disable = 0, audio_disable = 0, subtitle_disable = 0;
  int video_stream_copy = 0, audio_stream_copy = 0, subtitle_stream_copy = 0;
  int top_field_first = -1;
  int intra_dc_precision = 8;
  int loop_output = -1;
  int audio_sample_rate = 44100;
  int audio_channels = 1;
  // Whether -ac, -ar and -sample_fmt (or -target) set the values above since
  // the last input was opened; otherwise each audio stream takes its own
  // source's.
  bool audio_channels_set = false, audio_rate_set = false, audio_sample_fmt_set = false;
  int audio_max_channels = 0;  // -ac_max: each audio stream keeps at most this many, 0 = any
  // -all_tracks: every audio and subtitle stream of the inputs goes into the
  // next output file, each converted (or copied) on its own.
  int all_tracks = 0;
  // -keep_metadata: the tags that describe the content (file and streams) and
  // the chapters of the first input go to every output.
  int keep_metadata = 0;
  // -copy_if_fits: a stream that already is what its encoder would make of
  // it is copied instead.
  int copy_if_fits = 0;
  // -cap_to_source: a video encoded at its source's size never takes much
  // more bit rate than the source's own (from a codec of the same or an
  // older family).
  int cap_to_source = 0;
  // -burn_subtitles: the text subtitles that would play (a subtitle file
  // given as an input of its own first, else the track flagged default,
  // else the first) are drawn into the pictures.
  int burn_subtitles = 0;
  uint64_t channel_layout = 0;  // channel mask of the last input audio stream, 0 = unknown
  float audio_qscale = -99999;
  float mux_preload = 0.5f;
  float mux_max_delay = 0.7f;
  int64_t recording_time = INT64_MAX;
  int64_t start_time = 0;
  int64_t rec_timestamp = 0;
  int64_t input_ts_offset = 0;
  int video_sync_method = -1;
  int audio_sync_method = 0;
  float audio_drift_threshold = 0.1f;
  float dts_delta_threshold = 10;
  int audio_volume = 256;
  int verbose = 1;
  int thread_count = 1;
  int sws_flags = 4;  // bicubic
  int file_overwrite = 0;
  int do_benchmark = 0, do_pkt_dump = 0, do_hex_dump = 0, do_psnr = 0, do_pass = 0;
  int no_autorotate = 0;  // -noautorotate: turned pictures are encoded as stored
  // -deinterlace: every picture is deinterlaced; -nodeinterlace: none is;
  // neither: interlaced sources of progressive outputs are.
  int do_deinterlace = 0, no_deinterlace = 0;
  // -keep_interlaced: an interlaced source whose pictures keep their rows and
  // rate is encoded interlaced, with its field order (DVD).
  int keep_interlaced = 0;
  int same_quality = 0, intra_only = 0, qp_hist = 0, copy_ts = 0;
  int opt_shortest = 0, video_global_header = 0, opt_programid = 0;
  int copy_initial_nonkeyframes = 0, rate_emu = 0, loop_input = 0, input_sync = 0;
  int force_fps = 0, exit_on_error = 0;
  int64_t limit_filesize = 0;
  int me_threshold = 0;
  int video_discard = 0;
  int video_channel = 0;
  unsigned video_codec_tag = 0, audio_codec_tag = 0;
  int using_stdin = 0;
  int q_pressed = 0;
  uint64_t video_size = 0, audio_size = 0, extra_size = 0;
  int nb_frames_dup = 0, nb_frames_drop = 0;
  int64_t timer_start = 0;
  std::vector<StreamMap> stream_maps;
  std::vector<MetadataMap> meta_data_maps;
  std::vector<std::string> video_bitstream_filters, audio_bitstream_filters,
      subtitle_bitstream_filters;  // pending chains, taken by the next stream of their type
  // Timestamp scales given with -itsscale for the next input file, by stream.
  std::vector<double> next_ts_scale;
  // Options for the next output file's muxer and the next video encoder
  // itself, set by -target where the generic option holders lack them.
  std::vector<std::pair<std::string, std::string>> muxer_options;
  std::vector<std::pair<std::string, std::string>> video_private_options;
  // Options that only encoders' own option sets know, for the streams of
  // the next output file: each goes to the encoders of the kinds whose
  // encoders know the name, once they are chosen (-vcodec may come after).
  struct EncoderOption {
    std::string name, value;
    unsigned kinds = 0;    // bit (1 << AVMediaType) per kind of encoder that knows the name
    bool reached = false;  // a stream of one of those kinds got an encoder
    bool taken = false;    // and one of the encoders took it
  };
  std::vector<EncoderOption> encoder_options;
  std::string program_name;  // argv[0], for option messages
};

// One conversion, from FFMpeg_StartConvert's call to its return. Belongs to
// the thread inside that call.
struct EngineRun {
  Settings settings;
  ProgressCallback callback;
  // Whether the run is the command-line program's (FFMpeg_SetCommandLineMode
  // when the run began): the terminal, the signals and the question before
  // an overwrite are its own.
  bool command_line = false;
  // The status a command-line program ends with: 0 done (or an information
  // option shown), 1 failed, 255 stopped by a signal or by the callback.
  int exit_status = 0;
  std::optional<OptionHolders> holders;  // made when the run begins
  std::vector<InputFile> input_files;
  std::vector<InputStream> input_streams;  // every stream of every input file, in order
  std::vector<OutputFile> output_files;
  std::vector<OutputStream> output_streams;  // every stream of every output file, in order
  // Packets reused for every encoded and every copied packet of the run.
  PacketPtr encoded_packet;
  PacketPtr copied_packet;
  // Wall clock of the last progress report, microseconds (-1: none yet).
  int64_t last_report_time = -1;
  // -qphist: how many coded pictures had each quantizer.
  int qp_histogram[52] = {};

  // The generic codec, format and scaler options of the run.
  OptionHolders& option_holders() { return *holders; }
};

// Runs the conversion argv describes in `run` (its callback and mode set) to
// its end, as FFMpeg_StartConvert does, and releases it; how it ended is in
// run.exit_status. For tests that look into a run from its callback.
void RunConversion(EngineRun& run, int argc, const char* const* argv);

// Thrown to end a run that failed; FFMpeg_StartConvert catches it, releases
// the run and reports `message` through the callback.
struct RunFailed {
  std::string message;
};
// Thrown to end a run that has nothing more to do (a listing option shown):
// released without a report, like a finished run.
struct RunEnded {};

// A run-ending failure: logs `text` as it is and ends the run with it.
[[noreturn]] void Fatal(const std::string& text);
// The same for a constant text given without its line break: logs the text
// and a line break, and reports the text alone.
[[noreturn]] void FatalLine(const char* text);

// printf into a std::string.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Ends the run for a feature this build of the engine does not offer yet.
[[noreturn]] void NotSupportedYetText(const char* feature);

// The open-error text for `filename` and a library error code.
std::string OpenErrorText(const std::string& filename, int err);
// Logs the open-error text.
void print_error(const std::string& filename, int err);
// Ends the run with the open-error text (not logged).
[[noreturn]] void printError(const std::string& filename, int err);

// The library's text for an error code.
std::string ErrorText(int err);

// Keyboard stop and signals, for the command-line program on a terminal:
// "Press [q] to stop encoding", the terminal in raw mode while the loop runs
// (restored at its end, at exit and on a signal), and SIGINT, SIGQUIT and
// SIGTERM recorded to end the run. Nothing of this for a run inside the
// application.
void term_init(const EngineRun& run);
void term_exit();
int read_key();
// The signal that stops the command-line program's run, 0 for none (always
// 0 for a run inside the application).
int ReceivedSignal(const EngineRun& run);
// Whether the keyboard stop applies to this run (a terminal on standard input
// that is not an input of the run, in the command-line program).
bool KeyboardStopActive(const EngineRun& run);

// The statistics line of -vstats for a coded video frame of `frame_size` bytes.
void do_video_stats(EngineRun& run, OutputStream& ost, int frame_size);

// The option table of `run`: its variable rows point into the run's
// settings, its handlers are given the run (parse_options with a context).
std::vector<OptionSpec> OptionTable(EngineRun& run);
void opt_input_file(EngineRun& run, const char* filename);
// -newvideo, -newaudio, -newsubtitle: one more stream in the last output.
void AddStreamToLastOutput(EngineRun& run, AVMediaType type);
void opt_output_file(EngineRun& run, const char* filename);
// Once the whole command line is read and every input is open: refuses an
// output that is one of the inputs (even with -y) and asks before an
// existing file is overwritten. Writes nothing.
void CheckOutputFiles(EngineRun& run);
// Creates (or empties) the output files; called just before their headers
// are written, once the encoders are open.
void OpenOutputFiles(EngineRun& run);
AVCodecID find_codec_or_die(const std::string& name, AVMediaType type, bool encoder,
                            const AVCodec** found = nullptr);
// Gives `enc`, just made for `codec` (null: none found), the encoder options
// of its kind; a value the encoder refuses ends the run.
void ApplyEncoderOptions(EngineRun& run, AVCodecContext* enc, const AVCodec* codec,
                         AVMediaType type);
// Once the output file's streams are made: an encoder option that reached
// encoders none of which knew it is an unrecognized option. Clears them.
void CheckEncoderOptions(EngineRun& run);
void show_help_text(EngineRun& run);
void show_version(const char*);
void show_license(const char*);
void show_formats(const char*);
void print_all_lib_versions(const char* indent);

// Opens an encoder, shielding the process from the failures of libavcodec's
// own second-pass set-up (codec_open.cpp). The result of avcodec_open2.
int OpenEncoder(AVCodecContext* enc, const AVCodec* codec);
// Whether the encoder must be given its end of stream, after at least one
// picture, before it is freed (freeing it waits for that end for ever).
bool WaitsForEndOfStream(const AVCodec* codec);
// Before an open encoder is freed: gives it its end of stream and drains
// (and drops) what it still holds, where freeing it would wait for that;
// `fed`: it has been sent a picture or samples. Anything else is left as
// it is.
void EndEncoder(AVCodecContext* enc, bool fed);
// Whether the two-pass log text `log` can have been written by `codec` in
// the first pass; an encoder given another one's log may end the process.
bool PassLogFitsEncoder(const AVCodec* codec, const std::string& log);

// One more audio stream in `oc`, made from the settings in force.
void new_audio_stream(EngineRun& run, AVFormatContext* oc);
// The rate nearest to `rate` that `codec` takes (`rate` when any).
int NearestSampleRate(const AVCodec* codec, int rate);
// The layout for `channels`: the input's (`input_mask`, 0 for none) when it
// has that many, else the default one; an encoder that cannot take it gets
// the one it takes with the most channels not above it.
void ChooseChannelLayout(const AVCodec* codec, int channels, uint64_t input_mask,
                         AVChannelLayout* layout);

// Keeping tracks, tags and chapters, and copying what fits (engine_tracks.cpp).
//
// Adds to `oc` one audio stream per audio stream of the inputs (made as
// new_audio_stream makes them, each fed by its own source), for -all_tracks.
void AddEveryAudioTrack(EngineRun& run, AVFormatContext* oc);
// Adds one subtitle stream per subtitle stream of the inputs that the format
// can hold, copied or converted; a stream it cannot hold is left out with a
// warning.
void AddEverySubtitleTrack(EngineRun& run, AVFormatContext* oc);
// The audio stream's channels, layout, rate and sample format from its own
// source, within what was asked and what the encoder takes.
void FitAudioToSource(OutputStream& ost, const InputStream& ist);
// Lowers an audio encoder's bit rate, before it is opened, to the highest
// common rate it takes for the stream's channels and sample rate (libvorbis
// takes far less for one channel at 16 kHz than for two at 44.1 kHz), with a
// line saying so. Leaves it alone when the encoder opens at the rate asked,
// encodes by quality, or opens at no rate below it.
void FitAudioBitRate(OutputStream& ost, const AVCodec* codec);
// -copy_if_fits: turns encoded streams whose source already fits into copies,
// each with a line saying so. Once the streams are mapped.
void CopyWhatFits(EngineRun& run);
// Ends the run before anything is written when a stream is to be copied
// into a format whose muxer cannot hold its codec ("The MP4 format cannot
// hold flv1 video; ..."). Once the copied streams' parameters are set.
void RefuseCopiesTheFormatCannotHold(EngineRun& run);
// -burn_subtitles: chooses the subtitle stream each encoded video stream
// draws. Once the streams are mapped.
void ChooseSubtitlesToBurn(EngineRun& run);
// -cap_to_source: caps the bit rate of each video encoded at its source's
// size near the source's. Once the streams are mapped.
void CapToSource(EngineRun& run);
// -keep_metadata: the content tags of each stream's source and of the first
// input, and its chapters, onto the outputs. Once the streams are mapped.
int KeepMetadata(EngineRun& run);
// Whether a tag describes how a file was made (encoder, brands, statistics)
// rather than its content.
bool IsTechnicalTag(const char* key);

// Interlaced sources (engine_interlace.cpp).
//
// -keep_interlaced: marks the video outputs of interlaced sources whose
// pictures keep their rows and rate to be encoded interlaced, with the
// source's field order shown first. Once the streams' sizes are set.
void KeepInterlacedFields(EngineRun& run);
// Whether the decoded pictures of `ist` (index `ist_index`; `frame` the one
// decoded now, may be null) go through the deinterlacer: always with
// -deinterlace, never with -nodeinterlace; otherwise when the stream or the
// picture says it is interlaced and a progressive video output takes it, and
// from then on.
bool WantsDeinterlacing(EngineRun& run, const InputStream& ist, int ist_index,
                        const AVFrame* frame);
// The libavfilter chain that deinterlaces pictures like `first`, one picture
// out for each picture in (the rate kept).
const char* DeinterlaceChain(EngineRun& run, const AVFrame* first);
// Gives the picture `out`, made from `in`, the field flags its encoder
// writes: those of the source, or for outputs that keep the fields, the
// source's field order.
void MarkFields(EngineRun& run, const OutputStream& ost, const AVFrame* in, AVFrame* out);

// Gives the video encoder of `ost` the colour description of its source's
// pictures as they reach it (engine_colour.cpp): range, matrix, primaries,
// transfer and chroma siting. An untagged source is described by its size,
// as the player reads it (BT.709 above 1024x576). Once the pixel format is
// known.
void CarryColours(OutputStream& ost, const InputStream& ist);
// Gives the scaler `sws` of `ost` the source's and the output's matrices and
// ranges when CarryColours chose a new matrix (`in`: a picture the scaler
// takes). Once for each new scaler context.
void ConvertMatrix(OutputStream& ost, SwsContext* sws, const AVFrame* in);

// The transcoding loop.
int av_encode(EngineRun& run);
// The picture to encode for the video stream `ost` from the decoded picture
// `in`: `in` itself, or the stream's own picture holding it cropped, scaled
// and padded. Ends the run when that picture cannot be made.
AVFrame* PreparePicture(EngineRun& run, OutputStream& ost, AVFrame* in);
void print_report(EngineRun& run, bool is_last_report);
