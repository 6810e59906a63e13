// The transcoder's option table, its handlers, and the opening of input and
// output files as the option walk meets them.
extern "C" {
#include <libavdevice/avdevice.h>
#include <libavutil/avstring.h>
#include <libavutil/opt.h>
#include <libavutil/parseutils.h>
}

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

#include "log/log.h"
#include "transcoder/engine_internal.h"

// Turns command-line options into the settings of one EngineRun. OptionTable pairs option names
// with either a settings field or a handler, and Handle adapts the handlers' differing signatures
// to one callback form. Most handlers only check a value and store it, while bad input ends the
// run through Fatal or a thrown exit. The order of options matters: crops shrink the frame size
// known so far, presets look at the codec name chosen so far, and a target may take its norm from
// an earlier rate or input. Encoder-specific options are queued by engine_opt_default, handed to
// encoders by ApplyEncoderOptions, and settled by CheckEncoderOptions afterwards.
AVCodecID find_codec_or_die(const std::string& name, AVMediaType type, bool encoder,
                            const AVCodec** found) {
  // Cleared before the first return, so a caller that passed a pointer reads null when the name is
  // empty and AV_CODEC_ID_NONE comes back.
  if (found) *found = nullptr;
  if (name.empty()) return AV_CODEC_ID_NONE;
  const char* codec_string = encoder ? "encoder" : "decoder";
  const AVCodec* codec = encoder ? avcodec_find_encoder_by_name(name.c_str())
                                 : avcodec_find_decoder_by_name(name.c_str());
  // The next line dereferences codec, so this depends on Fatal not returning.
  if (!codec) Fatal(Format("Unknown %s '%s'\n", codec_string, name.c_str()));
  // A name can exist and still be of the wrong kind: "mp2" given as a video encoder is found by
  // the lookup but refused here.
  if (codec->type != type) Fatal(Format("Invalid %s type '%s'\n", codec_string, name.c_str()));
  if (found) *found = codec;
  return codec->id;
}

namespace {

// --- one-argument handlers ---

void opt_format(EngineRun& run, const char* arg) {
  // The same option serves inputs and outputs, and at this point it is not known which kind of
  // file comes next. The name is therefore looked up both as a demuxer and as a muxer; one of the
  // two may stay null, and only a name unknown to both is an error.
  Settings& settings = run.settings;
  std::string name = arg;
  if (name == "pgmyuv") {
    vlog::Print(AV_LOG_WARNING, "pgmyuv format is deprecated, use image2\n");
    name = "image2";
  }
  // Both fields are overwritten on each call, so a format that exists on one side only also resets
  // the other side to null.
  settings.file_iformat = av_find_input_format(name.c_str());
  settings.file_oformat = av_guess_format(name.c_str(), nullptr, nullptr);
  if (!settings.file_iformat && !settings.file_oformat)
    Fatal(Format("Unknown input or output format: %s\n", name.c_str()));
}

// Checks one crop band and takes it off the matching frame dimension at once, so the next crop on
// that axis is measured against what is left. With a height of 480, a top crop of 16 leaves 464
// and a bottom crop of 16 then leaves 448. The dimension has to be known beforehand: while it is
// 0, even a crop of 0 is refused as outside the image.
void crop(const char* arg, int* band, int* dimension, const char* incorrect, const char* multiple,
          const char* outside) {
  const int value = std::atoi(arg);
  if (value < 0) Fatal(incorrect);
  if (value % 2 != 0) Fatal(multiple);
  // Equality is refused too, so at least one row or column remains after the crop.
  if (value >= *dimension) Fatal(outside);
  *band = value;
  *dimension -= value;
}

constexpr const char* kVerticalCropRange =
    "Vertical crop dimensions are outside the range of the original image.\n"
    "Remember to crop first and scale second.\n";
constexpr const char* kHorizontalCropRange =
    "Horizontal crop dimensions are outside the range of the original image.\n"
    "Remember to crop first and scale second.\n";

void opt_frame_crop_top(EngineRun& run, const char* arg) {
  // Top and bottom both reduce frame_height, while left and right both reduce frame_width; the
  // band itself is kept in a field per side.
  crop(arg, &run.settings.frame_topBand, &run.settings.frame_height, "Incorrect top crop size\n",
       "Top crop size must be a multiple of 2\n", kVerticalCropRange);
}
void opt_frame_crop_bottom(EngineRun& run, const char* arg) {
  crop(arg, &run.settings.frame_bottomBand, &run.settings.frame_height,
       "Incorrect bottom crop size\n", "Bottom crop size must be a multiple of 2\n",
       kVerticalCropRange);
}
void opt_frame_crop_left(EngineRun& run, const char* arg) {
  crop(arg, &run.settings.frame_leftBand, &run.settings.frame_width, "Incorrect left crop size\n",
       "Left crop size must be a multiple of 2\n", kHorizontalCropRange);
}
void opt_frame_crop_right(EngineRun& run, const char* arg) {
  crop(arg, &run.settings.frame_rightBand, &run.settings.frame_width, "Incorrect right crop size\n",
       "Right crop size must be a multiple of 2\n", kHorizontalCropRange);
}

// Unlike crop, this leaves the frame size alone, so there is no dimension to compare with and no
// upper limit here. The side's name is passed twice because one message has it inside the sentence
// and the other begins with it.
void pad(const char* arg, int* band, const char* side, const char* Side) {
  const int value = std::atoi(arg);
  if (value < 0) Fatal(Format("Incorrect %s pad size\n", side));
  if (value % 2 != 0) Fatal(Format("%s pad size must be a multiple of 2\n", Side));
  *band = value;
}
void opt_frame_pad_top(EngineRun& run, const char* arg) {
  pad(arg, &run.settings.frame_padtop, "top", "Top");
}
void opt_frame_pad_bottom(EngineRun& run, const char* arg) {
  pad(arg, &run.settings.frame_padbottom, "bottom", "Bottom");
}
void opt_frame_pad_left(EngineRun& run, const char* arg) {
  pad(arg, &run.settings.frame_padleft, "left", "Left");
}
void opt_frame_pad_right(EngineRun& run, const char* arg) {
  pad(arg, &run.settings.frame_padright, "right", "Right");
}

void opt_frame_size(EngineRun& run, const char* arg) {
  Settings& settings = run.settings;
  // Accepts WxH or one of the library's size abbreviations and writes straight into the settings.
  // A size given after crop options therefore replaces the dimensions those crops had reduced.
  if (av_parse_video_size(&settings.frame_width, &settings.frame_height, arg) < 0)
    Fatal("Incorrect frame size\n");
  // Keeps both dimensions even, the same rule that the crop and pad bands follow, so cropping an
  // even size leaves an even size.
  if (settings.frame_width % 2 != 0 || settings.frame_height % 2 != 0)
    Fatal("Frame size must be a multiple of 2\n");
}

void opt_pad_color(EngineRun& run, const char* arg) {
  // BT.601 limited-range conversion of 0xRRGGBB; the shifts are arithmetic.
  const long value = std::strtol(arg, nullptr, 16);
  // Splits the number into its three bytes: FF0000 gives r = 255, g = 0, b = 0.
  const int r = static_cast<int>(value >> 16);
  const int g = static_cast<int>((value >> 8) & 0xff);
  const int b = static_cast<int>(value & 0xff);
  int* c = run.settings.padcolor;
  // The weights are fractions of 1024, hence the shift by 10, and 512 rounds to nearest. They add
  // up to 1024, so white (FFFFFF) gives 255 and black gives 0; FF0000 gives (78030 + 512) >> 10 =
  // 76.
  c[0] = (306 * r + 601 * g + 117 * b + 512) >> 10;
  // The two colour differences can be negative before 128 is added, and the shift rounds them
  // downwards. For FF0000 the first is (-44115 + 511) >> 10 = -43, stored as 85, and the second is
  // 131071 >> 10 = 127, stored as 255. For greys the weights cancel out and both are 128.
  c[1] = ((-173 * r - 339 * g + 512 * b + 511) >> 10) + 128;
  c[2] = ((512 * r - 429 * g - 83 * b + 511) >> 10) + 128;
}

void opt_frame_aspect_ratio(EngineRun& run, const char* arg) {
  // Zero doubles as the mark of a failed parse: each branch leaves or sets it to 0 on bad text,
  // and the single check at the end reports it.
  double ratio = 0;
  const char* colon = std::strchr(arg, ':');
  if (colon) {
    char* end = nullptr;
    const long x = std::strtol(arg, &end, 10);
    // The first number must run right up to the colon, so "16:9" passes and gives about 1.778,
    // while "16x:9" leaves the ratio at 0.
    if (end == colon) {
      const long y = std::strtol(colon + 1, &end, 10);
      // Requiring both parts to be positive also keeps the division away from a zero denominator.
      if (x > 0 && y > 0) ratio = static_cast<double>(x) / static_cast<double>(y);
    }
  } else {
    char* end = nullptr;
    ratio = std::strtod(arg, &end);
    if (*end != '\0') ratio = 0;  // "4x3" is no number
  }
  // strtod accepts words such as "inf" and "nan"; the finiteness test turns those away.
  if (!ratio || !std::isfinite(ratio)) Fatal("Incorrect aspect ratio specification.\n");
  run.settings.frame_aspect_ratio = static_cast<float>(ratio);
}

[[noreturn]] void list_and_finish() {
  // Ends the run like a finished run: released, no report, nothing converted.
  throw RunEnded{};
}

void opt_frame_pix_fmt(EngineRun& run, const char* arg) {
  if (std::strcmp(arg, "list") == 0) {
    char line[128];
    // A negative format makes the library write the column headings instead of a format's row, so
    // this prints the title line of the listing.
    vlog::PrintOutput("%s\n", av_get_pix_fmt_string(line, sizeof line, AV_PIX_FMT_NONE));
    // Passing null yields the first descriptor and null comes back after the last, which ends the
    // loop.
    for (const AVPixFmtDescriptor* d = nullptr; (d = av_pix_fmt_desc_next(d));) {
      vlog::PrintOutput("%s\n",
                        av_get_pix_fmt_string(line, sizeof line, av_pix_fmt_desc_get_id(d)));
    }
    // Does not return, so "list" is not looked up as a format name below.
    list_and_finish();
  }
  // A name the library does not know is stored as AV_PIX_FMT_NONE; no error is raised at this
  // point.
  run.settings.frame_pix_fmt = av_get_pix_fmt(arg);
}

void opt_audio_sample_fmt(EngineRun& run, const char* arg) {
  if (std::strcmp(arg, "list") == 0) {
    char line[128];
    // As with the pixel formats, the NONE value asks the library for the heading line.
    vlog::PrintOutput("%s\n", av_get_sample_fmt_string(line, sizeof line, AV_SAMPLE_FMT_NONE));
    for (int f = 0; f < AV_SAMPLE_FMT_NB; ++f) {
      vlog::PrintOutput(
          "%s\n", av_get_sample_fmt_string(line, sizeof line, static_cast<AVSampleFormat>(f)));
    }
    list_and_finish();
  }
  run.settings.audio_sample_fmt = av_get_sample_fmt(arg);
  // Records that the option was given, separately from the value, because the stored format alone
  // cannot tell an explicit choice from a default.
  run.settings.audio_sample_fmt_set = true;
}

void opt_qscale(EngineRun& run, const char* arg) {
  const double q = std::strtod(arg, nullptr);
  // Written as a negated comparison so that NaN, which compares false with everything, is refused
  // along with zero and negative numbers. Text without a number reads as 0 and is refused as well.
  if (!(q > 0.0) || q > 255) Fatal("qscale must be > 0.0 and <= 255\n");
  run.settings.video_qscale = static_cast<float>(q);
}

void opt_top_field_first(EngineRun& run, const char* arg) {
  run.settings.top_field_first = std::atoi(arg);
}

// Shared by the three codec options. The word "copy" is not a codec name: it raises the
// stream-copy flag and empties the name, which find_codec_or_die treats as no codec asked for.
// Other text is stored without being looked up here.
void opt_codec(int* stream_copy, std::string* name, const char* arg) {
  if (std::strcmp(arg, "copy") == 0) {
    *stream_copy = 1;
    name->clear();
  } else {
    *name = arg;
  }
}
void opt_video_codec(EngineRun& run, const char* arg) {
  opt_codec(&run.settings.video_stream_copy, &run.settings.video_codec_name, arg);
}
void opt_audio_codec(EngineRun& run, const char* arg) {
  opt_codec(&run.settings.audio_stream_copy, &run.settings.audio_codec_name, arg);
}
void opt_subtitle_codec(EngineRun& run, const char* arg) {
  opt_codec(&run.settings.subtitle_stream_copy, &run.settings.subtitle_codec_name, arg);
}

void opt_pass(EngineRun& run, const char* arg) {
  const int pass = std::atoi(arg);
  // Text without a number becomes 0 through atoi and is refused here like any other wrong pass.
  if (pass != 1 && pass != 2) Fatal("pass number can be only 1 or 2\n");
  run.settings.do_pass = pass;
}

void opt_video_rc_override_string(EngineRun& run, const char* arg) {
  run.settings.video_rc_override_string = arg;
}

// Reads "a<sep>b[<sep>c<sep>d]": numbers in any base notation, one
// separator character of any kind skipped after the first and the third.
std::vector<int> ReadNumbers(const char* arg, int count) {
  std::vector<int> numbers;
  const char* p = arg;
  // Stops early when the text ends, so the result may hold fewer than count numbers and callers
  // have to check its size before indexing. "0:1" read with a count of 4 gives just {0, 1}.
  for (int i = 0; i < count && *p; ++i) {
    char* end = nullptr;
    // Base 0 lets the prefix decide: "0x10" is 16 and "010" is 8. Where no number starts, strtol
    // yields 0 and does not advance.
    numbers.push_back(static_cast<int>(std::strtol(p, &end, 0)));
    p = end;
    // Skips one character after a number, whatever it is. This also guarantees progress when
    // strtol consumed nothing: "x1" reads as 0, then 1.
    if (*p) ++p;
  }
  return numbers;
}

void opt_map(EngineRun& run, const char* arg) {
  // "0:1" picks stream 1 of file 0 and synchronises it with itself, while "0:1:0:0" picks the same
  // stream but synchronises it with stream 0 of file 0.
  const std::vector<int> n = ReadNumbers(arg, 4);
  StreamMap map{};
  map.file_index = n.size() > 0 ? n[0] : 0;
  map.stream_index = n.size() > 1 ? n[1] : 0;
  // The sync pair counts only when both its numbers are present; with three numbers the third is
  // dropped and the stream is its own sync reference. The indices are not checked against the
  // inputs here.
  if (n.size() > 3) {
    map.sync_file_index = n[2];
    map.sync_stream_index = n[3];
  } else {
    map.sync_file_index = map.file_index;
    map.sync_stream_index = map.stream_index;
  }
  // Maps accumulate in the order given, one entry for each use of the option.
  run.settings.stream_maps.push_back(map);
}

void opt_map_meta_data(EngineRun& run, const char* arg) {
  const std::vector<int> n = ReadNumbers(arg, 2);
  // Numbers left out count as 0, so "1" means the pair 1, 0. The help text names the order as
  // outfile, then infile.
  run.settings.meta_data_maps.push_back(
      MetadataMap{n.size() > 0 ? n[0] : 0, n.size() > 1 ? n[1] : 0});
}

void opt_input_ts_scale(EngineRun& run, const char* arg) {
  char* end = nullptr;
  const long stream = std::strtol(arg, &end, 0);
  // Steps over whatever single separator follows the stream number. At the end of the text it
  // stays put, and the scale then reads as 0.
  if (*end) ++end;
  const double scale = std::strtod(end, nullptr);
  // Has to come before the resize below: it bounds how far the vector can grow and keeps a
  // negative index out of the unsigned cast.
  if (stream < 0 || stream >= kMaxStreams) throw RunFailed{"stream >= MAX_STREAMS"};
  std::vector<double>& scales = run.settings.next_ts_scale;
  // Grows the list only as far as needed and fills gaps with 0.0. "2:1.5" on an empty list gives
  // {0.0, 0.0, 1.5}; a lower stream number given later leaves the size alone.
  if (scales.size() <= static_cast<std::size_t>(stream)) scales.resize(stream + 1, 0.0);
  scales[stream] = scale;
}

void opt_vstats(EngineRun& run, const char*) {
  const time_t now = time(nullptr);
  tm local{};
  // The re-entrant form writes into a local struct, so runs on other threads do not share the
  // library's static buffer.
  localtime_r(&now, &local);
  // Built from the local time of day when the option is read: at 14:05:09 the name is
  // "vstats_140509.log". A later vstats_file option replaces it, and the other way round.
  run.settings.vstats_filename =
      Format("vstats_%02d%02d%02d.log", local.tm_hour, local.tm_min, local.tm_sec);
}
void opt_vstats_file(EngineRun& run, const char* arg) {
  run.settings.vstats_filename = arg;
}

// Reads 64 comma-separated coefficients in the order written. Too few is an error that names the
// last coefficient read: ten numbers stop at coeff 9, counted from 0. Text after the 64th number
// is ignored.
std::vector<uint16_t> parse_matrix_coeffs(const char* str) {
  std::vector<uint16_t> matrix(64, 0);
  const char* p = str;
  for (int i = 0; i < 64; ++i) {
    matrix[i] = static_cast<uint16_t>(std::atoi(p));
    p = std::strchr(p, ',');
    // The last coefficient needs no comma after it, so a null pointer is accepted only at index
    // 63, where the loop ends before it could be read through.
    if (!p && i < 63) Fatal(Format("Syntax error in matrix \"%s\" at coeff %d\n", str, i));
    if (p) ++p;
  }
  return matrix;
}
void opt_intra_matrix(EngineRun& run, const char* arg) {
  run.settings.intra_matrix = parse_matrix_coeffs(arg);
}
void opt_inter_matrix(EngineRun& run, const char* arg) {
  run.settings.inter_matrix = parse_matrix_coeffs(arg);
}

// A number in any base notation, or else the first four characters as a
// little-endian code (missing characters count as zero bytes).
unsigned CodecTag(const char* arg) {
  char* end = nullptr;
  const unsigned long value = std::strtoul(arg, &end, 0);
  // The whole text must be a number to be taken as one: "0x21" gives 33, but "3ivx" stops after
  // the 3 and is read as characters. A code made up only of digits therefore counts as a number.
  if (*end == '\0' && end != arg) return static_cast<unsigned>(value);
  unsigned tag = 0;
  // The first character lands in the lowest byte, so "avc1" becomes 0x31637661. Each character
  // goes through uint8_t first, since a signed char above 127 would otherwise spread its sign bit
  // over the higher bytes.
  for (int i = 0; i < 4 && arg[i]; ++i)
    tag |= static_cast<unsigned>(static_cast<uint8_t>(arg[i])) << (8 * i);
  return tag;
}
void opt_video_tag(EngineRun& run, const char* arg) {
  run.settings.video_codec_tag = CodecTag(arg);
}
void opt_audio_tag(EngineRun& run, const char* arg) {
  run.settings.audio_codec_tag = CodecTag(arg);
}

void opt_new_video_stream(EngineRun& run, const char*) {
  // Acts on the run during the option walk instead of storing a setting, so its position among the
  // options matters. The audio and subtitle versions differ only in the media type.
  AddStreamToLastOutput(run, AVMEDIA_TYPE_VIDEO);
}
void opt_new_audio_stream(EngineRun& run, const char*) {
  AddStreamToLastOutput(run, AVMEDIA_TYPE_AUDIO);
}
void opt_new_subtitle_stream(EngineRun& run, const char*) {
  AddStreamToLastOutput(run, AVMEDIA_TYPE_SUBTITLE);
}

void opt_video_channel(EngineRun& run, const char* arg) {
  run.settings.video_channel = static_cast<int>(std::strtol(arg, nullptr, 0));
}
void opt_video_standard(EngineRun& run, const char* arg) {
  run.settings.video_standard = arg;
}

void opt_loop_input(EngineRun& run, const char*) {
  run.settings.loop_input = 1;
}
void opt_target(EngineRun& run, const char* arg);

void show_help(EngineRun& run, const char*) {
  show_help_text(run);
}

// --- two-argument handlers ---

int opt_recording_time(EngineRun& run, const char* opt, const char* arg) {
  // parse_time_or_die receives the option's name as well as its text, which is why the time
  // options use the two-argument form.
  run.settings.recording_time = parse_time_or_die(opt, arg, 1);
  return 0;
}

int opt_start_time(EngineRun& run, const char* opt, const char* arg) {
  run.settings.start_time = parse_time_or_die(opt, arg, 1);
  return 0;
}

int opt_input_ts_offset(EngineRun& run, const char* opt, const char* arg) {
  run.settings.input_ts_offset = parse_time_or_die(opt, arg, 1);
  return 0;
}

int opt_rec_timestamp(EngineRun& run, const char* opt, const char* arg) {
  // Passes 0 where the duration and offset options pass 1, and divides by 1000000 to store whole
  // seconds.
  run.settings.rec_timestamp = parse_time_or_die(opt, arg, 0) / 1000000;
  return 0;
}

int opt_metadata(EngineRun& run, const char*, const char* arg) {
  // Splits at the first equals sign only, so "title=a=b" stores the key "title" and the value
  // "a=b". "title=" is accepted and stores an empty value.
  const char* equals = std::strchr(arg, '=');
  if (!equals) Fatal("Missing =\n");
  // Pairs are appended, so a repeated key is kept as a second entry and the order given is
  // preserved.
  run.settings.metadata.emplace_back(std::string(arg, equals), std::string(equals + 1));
  return 0;
}

// -movflags: the MP4 and MOV muxer's flags for the next output file
// ("+faststart", "-faststart", ...), in place of the engine's choice.
int opt_movflags(EngineRun& run, const char*, const char* arg) {
  run.settings.muxer_options.emplace_back("movflags", arg);
  return 0;
}

int opt_me_threshold(EngineRun& run, const char* opt, const char* arg) {
  // The value is still parsed and range-checked, so a malformed number ends the run even though
  // the option itself only brings a warning.
  run.settings.me_threshold =
      static_cast<int>(parse_number_or_die(opt, arg, OPT_INT64, INT_MIN, INT_MAX));
  vlog::Print(AV_LOG_WARNING,
              "Warning: -me_threshold has no effect: the encoders no longer offer a "
              "motion-estimation threshold\n");
  return 0;
}

int opt_bsf(EngineRun& run, const char* opt, const char* arg) {
  // The name is checked while the option is read, so a misspelt filter is reported before any
  // conversion begins.
  if (!av_bsf_get_by_name(arg)) Fatal(Format("Unknown bitstream filter %s\n", arg));
  Settings& settings = run.settings;
  // One handler serves vbsf, absf and sbsf and tells them apart by the option's first letter;
  // anything other than v or a goes to the subtitle list.
  std::vector<std::string>& chain = opt[0] == 'v'   ? settings.video_bitstream_filters
                                    : opt[0] == 'a' ? settings.audio_bitstream_filters
                                                    : settings.subtitle_bitstream_filters;
  // Repeated options add to the list in the order given rather than replacing the earlier filter.
  chain.push_back(arg);
  return 0;
}

int ApplyPreset(EngineRun& run, const char* opt, const char* arg);
int opt_preset(EngineRun& run, const char* opt, const char* arg) {
  return ApplyPreset(run, opt, arg);
}

// The run's log level for -v, whose numbers are those of the libraries'
// first log levels: below 0 quiet, 0 and 1 (the default) the usual messages,
// 2 more detail, 3 and up everything the engine and the libraries say.
int LogLevelOfVerbosity(int verbose) {
  if (verbose < 0) return AV_LOG_QUIET;
  if (verbose <= 1) return AV_LOG_INFO;
  if (verbose == 2) return AV_LOG_VERBOSE;
  return AV_LOG_DEBUG;
}

int opt_verbose(EngineRun& run, const char* opt, const char* arg) {
  run.settings.verbose = static_cast<int>(parse_number_or_die(opt, arg, OPT_INT64, -10, 10));
  // Applied at once, so messages from options further along the command line already follow the
  // new level.
  vlog::SetThreadLevel(LogLevelOfVerbosity(run.settings.verbose));
  return 0;
}

int opt_thread_count(EngineRun& run, const char* opt, const char* arg) {
  run.settings.thread_count =
      static_cast<int>(parse_number_or_die(opt, arg, OPT_INT64, 0, INT_MAX));
  return 0;
}

int opt_audio_rate(EngineRun& run, const char* opt, const char* arg) {
  run.settings.audio_sample_rate =
      static_cast<int>(parse_number_or_die(opt, arg, OPT_INT64, 0, INT_MAX));
  // Marks the rate as the user's own choice. opt_target writes the rate field directly and has to
  // raise this flag itself.
  run.settings.audio_rate_set = true;
  return 0;
}

int opt_audio_channels(EngineRun& run, const char* opt, const char* arg) {
  run.settings.audio_channels =
      static_cast<int>(parse_number_or_die(opt, arg, OPT_INT64, 0, INT_MAX));
  run.settings.audio_channels_set = true;
  return 0;
}

int opt_audio_max_channels(EngineRun& run, const char* opt, const char* arg) {
  run.settings.audio_max_channels =
      static_cast<int>(parse_number_or_die(opt, arg, OPT_INT64, 0, INT_MAX));
  return 0;
}

int opt_frame_rate(EngineRun& run, const char* opt, const char* arg) {
  // An explicit rate switches off taking it from the source. The option's name is used only in the
  // error message, which is why opt_target passes a literal "r".
  run.settings.frame_rate_from_source = false;
  if (av_parse_video_rate(&run.settings.frame_rate, arg) < 0)
    Fatal(Format("Incorrect value for %s: %s\n", opt, arg));
  return 0;
}

// -b and -vb set the video bit rate, -ab the audio one, in bits/s with the
// library's unit suffixes. The generic codec option "b" serves both kinds of
// stream today, so the value is kept per kind and given to the encoders of
// that kind only. A bit rate of 0 leaves the encoder its own default quality.
int opt_bitrate(EngineRun& run, const char* opt, const char* arg) {
  // The first letter separates -ab from -b and -vb. Renaming a row of the table or passing another
  // name from opt_target would change which stream kind gets the rate.
  const bool audio = opt[0] == 'a';
  AVCodecContext* holder =
      run.option_holders().avctx_opts[audio ? AVMEDIA_TYPE_AUDIO : AVMEDIA_TYPE_VIDEO].get();
  int64_t saved = 0;
  // The holder's own "b" option is borrowed as a parser, so that suffixes work as in the library:
  // "128k" yields 128000. Its previous value is saved here and put back afterwards.
  av_opt_get_int(holder, "b", 0, &saved);
  int64_t rate = 0;
  const bool valid = av_opt_set(holder, "b", arg, 0) >= 0;
  if (valid) av_opt_get_int(holder, "b", 0, &rate);
  // Restored before the validity check, because the error path throws and would otherwise leave
  // the holder changed.
  av_opt_set_int(holder, "b", saved, 0);
  if (!valid) {
    const std::string text = Format("Invalid value '%s' for option '%s'\n", arg, opt);
    vlog::Write(AV_LOG_ERROR, text);
    throw OptionExit{1, text};
  }
  (audio ? run.settings.audio_bit_rate : run.settings.video_bit_rate) = rate;
  // Catches values probably meant as kbits/s, such as "-b 800". The rate is still used as given,
  // and 0 is left out because it asks for the encoder's default.
  if (rate > 0 && rate < 1000) {
    vlog::Print(AV_LOG_WARNING,
                "WARNING: The bitrate parameter is set too low. It takes bits/s as argument, not "
                "kbits/s\n");
  }
  return 0;
}

// The kinds of encoder (bit 1 << AVMediaType) with an option of their own
// named `name`.
unsigned EncoderOptionKinds(const char* name) {
  unsigned kinds = 0;
  void* opaque = nullptr;
  while (const AVCodec* c = av_codec_iterate(&opaque)) {
    // Skips codecs without private options and those that only decode. A negative type has to be
    // skipped as well, since it cannot be used as a shift count below.
    if (!c->priv_class || !av_codec_is_encoder(c) || c->type < 0) continue;
    const AVClass* const* klass = &c->priv_class;  // searched as a fake object, never written
    if (av_opt_find(const_cast<AVClass**>(klass), name, nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ))
      kinds |= 1u << c->type;
  }
  // A name that belongs to both video and audio encoders gives 3, from bit 0 for video and bit 1
  // for audio. Zero means that no encoder in this build of the library has such an option.
  return kinds;
}

// Whether the generic codec, format or scaler options take `name` = `value`.
bool GenericOptionTakes(EngineRun& run, const char* name, const char* value) {
  // The value is tried on a throwaway context so that the run's real option holders stay unchanged
  // whatever the outcome.
  const CodecContextPtr scratch(avcodec_alloc_context3(nullptr));
  if (!scratch) throw std::bad_alloc();
  // For a codec option the value decides as well as the name: a generic option that exists but
  // refuses the value gives false, which lets an encoder's own option of the same name have it.
  // Format and scaler options below are matched by name alone.
  if (av_opt_find(scratch.get(), name, nullptr, 0, 0)) {
    const vlog::LevelScope quiet(AV_LOG_QUIET);  // a refused value is no error here
    return av_opt_set(scratch.get(), name, value, 0) >= 0;
  }
  return av_opt_find(run.option_holders().avformat_opts.get(), name, nullptr, 0, 0) ||
         av_opt_find(run.option_holders().sws_opts.get(), name, nullptr, 0, 0);
}

// An option error as the option walk reports it: the run (or the program)
// ends with status 1 after the message.
[[noreturn]] void OptionError(const std::string& text) {
  // The text is logged here and also carried in the exception, so whoever catches it has both the
  // status and the message.
  vlog::Write(AV_LOG_ERROR, text);
  throw OptionExit{1, text};
}

int engine_opt_default(EngineRun& run, const char* opt, const char* arg) {
  // Encoders' own options (libx264's -preset and -crf, libvpx's -deadline,
  // ...), unless the generic ones take the name and the value.
  if (const unsigned kinds = EncoderOptionKinds(opt); kinds && !GenericOptionTakes(run, opt, arg)) {
    // Queued because no encoder is at hand yet. The kinds mask travels with the entry so that
    // ApplyEncoderOptions can skip encoders of other media types.
    run.settings.encoder_options.push_back({opt, arg, kinds});
    return 0;
  }
  // Writes into the run's own option holders, so the setting stays with this run.
  const int ret = opt_default(run.option_holders(), opt, arg);
  // Decoder or demuxer debugging shows the libraries' debug messages.
  if (ret == 0 && (run.option_holders().avctx_opts[AVMEDIA_TYPE_VIDEO]->debug ||
                   run.option_holders().avformat_opts->debug))
    vlog::SetThreadLevel(AV_LOG_DEBUG);
  return ret;
}

// Generic options of a target or a preset: a codec, format or scaler option,
// else (for muxer settings the format holder lacks, such as "muxrate") an
// option of the next output file's muxer.
void TargetOption(EngineRun& run, const char* name, const char* value) {
  // A negative result means that neither an encoder nor the generic options took the name, and the
  // pair is then kept for the muxer without further checking.
  if (engine_opt_default(run, name, value) < 0)
    run.settings.muxer_options.emplace_back(name, value);
}

void opt_target(EngineRun& run, const char* arg) {
  Settings& settings = run.settings;
  // The first two values index kNormNames, so the order of this enum and of that array must stay
  // the same.
  enum { kPal, kNtsc, kFilm, kUnknown } norm = kUnknown;
  static const char* const kNormNames[] = {"PAL", "NTSC"};
  // A copy, because strip removes the norm prefix from it: "pal-vcd" leaves "vcd" for the
  // comparisons further down.
  std::string target = arg;
  auto strip = [&target](const char* prefix) {
    const std::size_t n = std::strlen(prefix);
    // Leaves the text untouched when the prefix does not match, so the prefixes can be tried one
    // after another.
    if (target.compare(0, n, prefix) != 0) return false;
    target.erase(0, n);
    return true;
  };
  if (strip("pal-")) {
    norm = kPal;
  } else if (strip("ntsc-")) {
    norm = kNtsc;
  } else if (strip("film-")) {
    norm = kFilm;
  } else {
    // Works on frames per 1000 seconds, truncated. 30000/1001 gives 29970 and 24000/1001 gives
    // 23976, and both count as NTSC; film is chosen only by its prefix. A plain 30 gives 30000 and
    // stays unknown.
    auto from_rate = [](int rate) {
      if (rate == 25000) return kPal;
      if (rate == 29970 || rate == 23976) return kNtsc;
      return kUnknown;
    };
    // A rate set earlier on the command line has priority over the inputs; they are searched only
    // while the norm is still unknown.
    if (settings.frame_rate.num && settings.frame_rate.den)
      norm =
          from_rate(static_cast<int>(settings.frame_rate.num * 1000.0 / settings.frame_rate.den));
    for (const InputFile& f : run.input_files) {
      // Inputs are searched in the order they were opened, and the first video stream with a
      // recognised rate decides. Only inputs named before the target option can be seen.
      for (unsigned i = 0; norm == kUnknown && i < f.ctx->nb_streams; ++i) {
        const AVStream* st = f.ctx->streams[i];
        if (st->codecpar->codec_type != AVMEDIA_TYPE_VIDEO || !st->r_frame_rate.den) continue;
        // The product is formed in 64 bits because a large numerator times 1000 can exceed an int.
        // Streams with a zero denominator were skipped above, which keeps this division valid.
        norm = from_rate(static_cast<int>(static_cast<int64_t>(st->r_frame_rate.num) * 1000 /
                                          st->r_frame_rate.den));
      }
      if (norm != kUnknown) break;
    }
    if (norm != kUnknown && settings.verbose) {
      // The name array has just two entries, which is enough here: a guessed norm is PAL or NTSC,
      // and film does not reach this line.
      vlog::Print(AV_LOG_INFO, "Assuming %s for target.\n", kNormNames[norm]);
    }
  }
  if (norm == kUnknown) {
    Fatal(
        "Could not determine norm (PAL/NTSC/NTSC-Film) for target.\n"
        "Please prefix target with \"pal-\", \"ntsc-\" or \"film-\",\n"
        "or set a framerate with \"-r xxx\".\n");
  }
  // Kept as text because the values go through the same handlers as typed options. Film shares the
  // NTSC picture sizes and GOP length and differs only in its rate of 24000/1001.
  const char* rate = norm == kPal ? "25" : norm == kNtsc ? "30000/1001" : "24000/1001";
  const char* gop = norm == kPal ? "15" : "18";
  auto size = [norm](const char* pal, const char* ntsc) { return norm == kPal ? pal : ntsc; };

  if (target == "vcd") {
    // Each target acts as if its options had been typed at this point. Options placed after it can
    // override values, and values set before it are overwritten. "pal-vcd", for instance, sets
    // 352x288 at 25 frames per second with a GOP of 15.
    opt_video_codec(run, "mpeg1video");
    opt_audio_codec(run, "mp2");
    opt_format(run, "vcd");
    opt_frame_size(run, size("352x288", "352x240"));
    opt_frame_rate(run, "r", rate);
    TargetOption(run, "g", gop);
    // The literal names select the stream kind inside opt_bitrate: "b" sets the video rate and
    // "ab" the audio rate.
    opt_bitrate(run, "b", "1150000");
    TargetOption(run, "maxrate", "1150000");
    TargetOption(run, "minrate", "1150000");
    TargetOption(run, "bufsize", "327680");
    opt_bitrate(run, "ab", "224000");
    settings.audio_sample_rate = 44100;
    settings.audio_channels = 2;
    // The fields above are written without their handlers, so the flags those handlers would raise
    // are raised here.
    settings.audio_rate_set = settings.audio_channels_set = true;
    TargetOption(run, "packetsize", "2324");
    TargetOption(run, "muxrate", "1411200");
    settings.mux_preload = 0.44f;
  } else if (target == "svcd") {
    opt_video_codec(run, "mpeg2video");
    opt_audio_codec(run, "mp2");
    opt_format(run, "svcd");
    opt_frame_size(run, size("480x576", "480x480"));
    opt_frame_rate(run, "r", rate);
    TargetOption(run, "g", gop);
    opt_bitrate(run, "b", "2040000");
    TargetOption(run, "maxrate", "2516000");
    TargetOption(run, "minrate", "0");
    TargetOption(run, "bufsize", "1835008");
    // Scan offsets are an option of the MPEG-2 encoder itself today.
    settings.video_private_options.emplace_back("scan_offset", "1");
    opt_bitrate(run, "ab", "224000");
    // Only the sample rate is fixed for this target and for dvd; the channel count keeps its
    // earlier setting, unlike for vcd and dv.
    settings.audio_sample_rate = 44100;
    settings.audio_rate_set = true;
    TargetOption(run, "packetsize", "2324");
  } else if (target == "dvd") {
    opt_video_codec(run, "mpeg2video");
    opt_audio_codec(run, "ac3");
    opt_format(run, "dvd");
    opt_frame_size(run, size("720x576", "720x480"));
    opt_frame_rate(run, "r", rate);
    TargetOption(run, "g", gop);
    opt_bitrate(run, "b", "6000000");
    TargetOption(run, "maxrate", "9000000");
    TargetOption(run, "minrate", "0");
    TargetOption(run, "bufsize", "1835008");
    TargetOption(run, "packetsize", "2048");
    TargetOption(run, "muxrate", "10080000");
    opt_bitrate(run, "ab", "448000");
    settings.audio_sample_rate = 48000;
    settings.audio_rate_set = true;
  } else if (target.compare(0, 2, "dv") == 0) {
    // This branch takes any remaining name that begins with "dv", so the exact test for "dvd" has
    // to stay ahead of it.
    opt_format(run, "dv");
    opt_frame_size(run, size("720x576", "720x480"));
    // "dv50" uses yuv422p for every norm. Other dv targets use yuv420p for PAL and yuv411p for
    // NTSC and film.
    opt_frame_pix_fmt(run, target.compare(0, 4, "dv50") == 0 ? "yuv422p"
                           : norm == kPal                    ? "yuv420p"
                                                             : "yuv411p");
    opt_frame_rate(run, "r", rate);
    settings.audio_sample_rate = 48000;
    settings.audio_channels = 2;
    settings.audio_rate_set = settings.audio_channels_set = true;
  } else {
    Fatal(Format("Unknown target: %s\n", target.c_str()));
  }
}

// Applies a preset file: "key=value" lines and '#' comments.
int ApplyPreset(EngineRun& run, const char* opt, const char* arg) {
  Settings& settings = run.settings;
  // The codec name is part of one candidate file name, so the codec option has to come before the
  // preset option for a codec-specific preset to be found.
  const std::string& codec_name = opt[0] == 'v'   ? settings.video_codec_name
                                  : opt[0] == 'a' ? settings.audio_codec_name
                                                  : settings.subtitle_codec_name;
  std::string found;
  const char* home = std::getenv("HOME");
  // Searched in this order, so a preset in the user's home directory hides a system-wide one of
  // the same name.
  const std::pair<std::string, std::string> bases[] = {{home ? home : "", "/.ffmpeg"},
                                                       {"/usr/local/share/ffmpeg", ""}};
  for (const auto& [base, sub] : bases) {
    // The binding refers to the array element itself, so comparing addresses identifies the home
    // entry. Without HOME it is skipped; otherwise its empty base would turn into the path
    // "/.ffmpeg".
    if (&base == &bases[0].first && !home) continue;
    // The plain name is tried before the codec-specific one in each directory. For "-vcodec
    // libx264 -vpre fast" that means fast.ffpreset, then libx264-fast.ffpreset.
    for (const std::string& candidate : {base + sub + "/" + arg + ".ffpreset",
                                         base + sub + "/" + codec_name + "-" + arg + ".ffpreset"}) {
      if (candidate.size() >= 1000) continue;
      // Opened only to see whether it can be read; the handle closes at the end of this statement
      // and the file is opened again below.
      if (StdioFilePtr f(std::fopen(candidate.c_str(), "r")); f) {
        found = candidate;
        break;
      }
    }
    if (!found.empty()) break;
  }
  // The argument is used as a path itself only after the search has failed, and only if it starts
  // with "/" or "./". A bare name therefore does not pick up a file from the working directory.
  if (found.empty() && (std::strncmp(arg, "/", 1) == 0 || std::strncmp(arg, "./", 2) == 0)) {
    if (StdioFilePtr f(std::fopen(arg, "r")); f) found = arg;
  }
  if (found.empty()) Fatal(Format("File for preset '%s' not found\n", arg));

  StdioFilePtr file(std::fopen(found.c_str(), "r"));
  // Checked again because the file may have vanished or become unreadable since the search opened
  // it.
  if (!file) Fatal(Format("File for preset '%s' not found\n", arg));
  char line[1000];
  while (std::fgets(line, sizeof line, file.get())) {
    std::string text = line;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    // A comment mark counts only in the first column, and spaces are not trimmed: "g = 15" would
    // give the key "g " with a trailing space.
    if (text.empty() || text[0] == '#') continue;
    // Only the first equals sign divides the line, so a value may itself contain one.
    const std::size_t equals = text.find('=');
    if (equals == std::string::npos) {
      Fatal(Format("%s: Invalid syntax: '%s'\n", found.c_str(), text.c_str()));
    }
    const std::string key = text.substr(0, equals);
    const std::string value = text.substr(equals + 1);
    // The three codec keys are passed to their handlers whatever kind of preset is being read, so
    // a video preset may also choose the audio codec. Other keys go the way of the catch-all
    // option.
    if (key == "acodec") {
      opt_audio_codec(run, value.c_str());
    } else if (key == "vcodec") {
      opt_video_codec(run, value.c_str());
    } else if (key == "scodec") {
      opt_subtitle_codec(run, value.c_str());
    } else if (engine_opt_default(run, key.c_str(), value.c_str()) < 0) {
      // Unlike TargetOption, a preset does not fall back to muxer options: a refused key ends the
      // run. Lines before it have already been applied by then.
      Fatal(Format("%s: Invalid option or argument: '%s', parsed as '%s' = '%s'\n", found.c_str(),
                   text.c_str(), key.c_str(), value.c_str()));
    }
  }
  return 0;
}

}  // namespace

// Offers the queued options to one encoder of the given type and records the outcome in each
// entry. It may be called for several encoders; the marks accumulate until CheckEncoderOptions
// reads and clears the queue.
void ApplyEncoderOptions(EngineRun& run, AVCodecContext* enc, const AVCodec* codec,
                         AVMediaType type) {
  for (Settings::EncoderOption& o : run.settings.encoder_options) {
    if (!(o.kinds & (1u << type))) continue;
    // Set before the lookup, so it means that an encoder of a fitting kind was met, whether or not
    // that encoder has the option.
    o.reached = true;
    // The encoder's own option first; a name the generic options also have
    // (-profile, -level) falls back to those.
    void* target = nullptr;
    // Private data can be searched only if the codec declares an option class for it and the
    // context has it allocated, hence the tests before the lookup.
    if (codec && codec->priv_class && enc->priv_data &&
        av_opt_find(enc->priv_data, o.name.c_str(), nullptr, 0, 0)) {
      target = enc->priv_data;
    } else if (av_opt_find(enc, o.name.c_str(), nullptr, 0, 0)) {
      target = enc;
    } else {
      // Not an error yet, because another encoder of this kind may still have the option.
      // CheckEncoderOptions decides once the encoders have been through here.
      continue;
    }
    // A name that matches with a value the encoder refuses ends the run at once, since no later
    // encoder could make up for it.
    if (av_opt_set(target, o.name.c_str(), o.value.c_str(), 0) < 0)
      OptionError(Format("Invalid value '%s' for option '%s'\n", o.value.c_str(), o.name.c_str()));
    o.taken = true;
  }
}

// Has to run after ApplyEncoderOptions has seen the encoders concerned; called earlier, it would
// find nothing reached and simply empty the queue.
void CheckEncoderOptions(EngineRun& run) {
  Settings& settings = run.settings;
  for (const Settings::EncoderOption& o : settings.encoder_options) {
    // One encoder that takes the option is enough. An option that met no encoder of its kind, such
    // as a video option when video is copied, is dropped without an error.
    if (o.reached && !o.taken) {
      OptionError(
          Format("%s: unrecognized option '-%s'\n", settings.program_name.c_str(), o.name.c_str()));
    }
  }
  // Emptied so that these options and their marks do not carry over to encoders set up later.
  settings.encoder_options.clear();
}

namespace {

// A handler row of the run's table: calls `handler` with the run when it
// takes one, and makes a one-argument handler's result 0.
template <auto handler>
int Handle(void* context, const char* opt, const char* arg) {
  // The context pointer must be the EngineRun that the table was built for, as the cast cannot
  // check it. The variable goes unused in instantiations whose handler takes no run.
  [[maybe_unused]] EngineRun& run = *static_cast<EngineRun*>(context);
  using Handler = decltype(handler);
  // The signature is chosen at compile time, so a handler that fits none of the four forms fails
  // to compile instead of being called wrongly. Only handlers with an option name return their own
  // status.
  if constexpr (std::is_invocable_v<Handler, EngineRun&, const char*, const char*>) {
    return handler(run, opt, arg);
  } else if constexpr (std::is_invocable_v<Handler, const char*, const char*>) {
    return handler(opt, arg);
  } else if constexpr (std::is_invocable_v<Handler, EngineRun&, const char*>) {
    handler(run, arg);
    return 0;
  } else {
    handler(arg);
    return 0;
  }
}

}  // namespace

// Builds a table bound to one run: rows hold addresses of fields inside run.settings, so the table
// must not be used after that run is gone, and another run needs a table of its own.
std::vector<OptionSpec> OptionTable(EngineRun& run) {
// Takes the field's address, so the flags in the row (OPT_BOOL, OPT_INT, OPT_FLOAT, OPT_STRING,
// OPT_INT64) have to match the field's real type; the macro does not check this.
#define VAR(field) Var(&run.settings.field)
// Creates a separate Handle instance for each handler, which gives them one common function type
// to store in the table.
#define FN(handler) FnContext(Handle<handler>)
  // Handlers that take the option's name need OPT_FUNC2 in their row, and HAS_ARG marks options
  // that consume the next word. The first letter of the bit rate, bitstream filter and preset
  // names selects the stream kind in their shared handlers, so those names cannot be changed
  // freely. The row with a null name ends the table and has to stay last.
  return {
      // main options
      {"L", OPT_EXIT, FN(show_license), "show license", nullptr},
      {"h", OPT_EXIT, FN(show_help), "show help", nullptr},
      {"version", OPT_EXIT, FN(show_version), "show version", nullptr},
      {"formats", OPT_EXIT, FN(show_formats), "show available formats, codecs, protocols, ...",
       nullptr},
      {"f", HAS_ARG, FN(opt_format), "force format", "fmt"},
      {"i", HAS_ARG, FN(opt_input_file), "input file name", "filename"},
      {"y", OPT_BOOL, VAR(file_overwrite), "overwrite output files", nullptr},
      {"map", HAS_ARG | OPT_EXPERT, FN(opt_map), "set input stream mapping",
       "file:stream[:syncfile:syncstream]"},
      {"map_meta_data", HAS_ARG | OPT_EXPERT, FN(opt_map_meta_data),
       "set meta data information of outfile from infile", "outfile:infile"},
      {"all_tracks", OPT_BOOL, VAR(all_tracks),
       "keep every audio and subtitle stream of the inputs in the next output", nullptr},
      {"keep_metadata", OPT_BOOL, VAR(keep_metadata),
       "keep the first input's content tags and chapters, and each stream's tags", nullptr},
      {"burn_subtitles", OPT_BOOL, VAR(burn_subtitles),
       "draw the text subtitles that would play into the pictures", nullptr},
      {"cap_to_source", OPT_BOOL, VAR(cap_to_source),
       "keep a video encoded at its source's size near the source's bit rate", nullptr},
      {"copy_if_fits", OPT_BOOL, VAR(copy_if_fits),
       "copy a stream instead of encoding it when it already fits its encoder's settings", nullptr},
      {"t", OPT_FUNC2 | HAS_ARG, FN(opt_recording_time),
       "record or transcode \"duration\" seconds of audio/video", "duration"},
      {"fs", HAS_ARG | OPT_INT64, VAR(limit_filesize), "set the limit file size in bytes",
       "limit_size"},
      {"ss", OPT_FUNC2 | HAS_ARG, FN(opt_start_time), "set the start time offset", "time_off"},
      {"itsoffset", OPT_FUNC2 | HAS_ARG, FN(opt_input_ts_offset), "set the input ts offset",
       "time_off"},
      {"itsscale", HAS_ARG, FN(opt_input_ts_scale), "set the input ts scale", "stream:scale"},
      {"timestamp", OPT_FUNC2 | HAS_ARG, FN(opt_rec_timestamp),
       "set the timestamp ('now' to set the current time)", "time"},
      {"metadata", OPT_FUNC2 | HAS_ARG, FN(opt_metadata), "add metadata", "string=string"},
      {"dframes", OPT_INT | HAS_ARG, VAR(max_frames[AVMEDIA_TYPE_DATA]),
       "set the number of data frames to record", "number"},
      {"benchmark", OPT_BOOL | OPT_EXPERT, VAR(do_benchmark), "add timings for benchmarking",
       nullptr},
      {"dump", OPT_BOOL | OPT_EXPERT, VAR(do_pkt_dump), "dump each input packet", nullptr},
      {"hex", OPT_BOOL | OPT_EXPERT, VAR(do_hex_dump),
       "when dumping packets, also dump the payload", nullptr},
      {"re", OPT_BOOL | OPT_EXPERT, VAR(rate_emu), "read input at native frame rate", nullptr},
      {"loop_input", OPT_EXPERT, FN(opt_loop_input), "loop (current only works with images)",
       nullptr},
      {"loop_output", HAS_ARG | OPT_INT | OPT_EXPERT, VAR(loop_output),
       "number of times to loop output in formats that support looping (0 loops forever)", "count"},
      {"v", HAS_ARG | OPT_FUNC2, FN(opt_verbose), "set the logging verbosity level", "number"},
      {"target", HAS_ARG, FN(opt_target),
       "specify target file type (\"vcd\", \"svcd\", \"dvd\", \"dv\", \"dv50\", \"pal-vcd\", "
       "\"ntsc-svcd\", ...)",
       "type"},
      {"threads", OPT_FUNC2 | HAS_ARG | OPT_EXPERT, FN(opt_thread_count), "thread count", "count"},
      {"vsync", HAS_ARG | OPT_INT | OPT_EXPERT, VAR(video_sync_method), "video sync method", ""},
      {"async", HAS_ARG | OPT_INT | OPT_EXPERT, VAR(audio_sync_method), "audio sync method", ""},
      {"adrift_threshold", HAS_ARG | OPT_FLOAT | OPT_EXPERT, VAR(audio_drift_threshold),
       "audio drift threshold", "threshold"},
      {"vglobal", OPT_INT | HAS_ARG | OPT_EXPERT, VAR(video_global_header),
       "video global header storage type", "type"},
      {"copyts", OPT_BOOL | OPT_EXPERT, VAR(copy_ts), "copy timestamps", nullptr},
      {"shortest", OPT_BOOL | OPT_EXPERT, VAR(opt_shortest),
       "finish encoding within shortest input", nullptr},
      {"dts_delta_threshold", HAS_ARG | OPT_FLOAT | OPT_EXPERT, VAR(dts_delta_threshold),
       "timestamp discontinuity delta threshold", "threshold"},
      {"programid", OPT_INT | HAS_ARG, VAR(opt_programid), "desired program number", "id"},
      {"xerror", OPT_BOOL, VAR(exit_on_error), "exit on error", nullptr},
      {"copyinkf", OPT_BOOL | OPT_EXPERT, VAR(copy_initial_nonkeyframes),
       "copy initial non-keyframes", nullptr},

      // video options
      {"b", OPT_FUNC2 | HAS_ARG | OPT_VIDEO, FN(opt_bitrate), "set bitrate (in bits/s)", "bitrate"},
      {"vb", OPT_FUNC2 | HAS_ARG | OPT_VIDEO, FN(opt_bitrate), "set bitrate (in bits/s)",
       "bitrate"},
      {"vframes", OPT_INT | HAS_ARG | OPT_VIDEO, VAR(max_frames[AVMEDIA_TYPE_VIDEO]),
       "set the number of video frames to record", "number"},
      {"r", OPT_FUNC2 | HAS_ARG | OPT_VIDEO, FN(opt_frame_rate),
       "set frame rate (Hz value, fraction or abbreviation)", "rate"},
      {"s", HAS_ARG | OPT_VIDEO, FN(opt_frame_size), "set frame size (WxH or abbreviation)",
       "size"},
      {"aspect", HAS_ARG | OPT_VIDEO, FN(opt_frame_aspect_ratio),
       "set aspect ratio (4:3, 16:9 or 1.3333, 1.7777)", "aspect"},
      {"pix_fmt", HAS_ARG | OPT_EXPERT | OPT_VIDEO, FN(opt_frame_pix_fmt),
       "set pixel format, 'list' as argument shows all the pixel formats supported", "format"},
      {"croptop", HAS_ARG | OPT_VIDEO, FN(opt_frame_crop_top), "set top crop band size (in pixels)",
       "size"},
      {"cropbottom", HAS_ARG | OPT_VIDEO, FN(opt_frame_crop_bottom),
       "set bottom crop band size (in pixels)", "size"},
      {"cropleft", HAS_ARG | OPT_VIDEO, FN(opt_frame_crop_left),
       "set left crop band size (in pixels)", "size"},
      {"cropright", HAS_ARG | OPT_VIDEO, FN(opt_frame_crop_right),
       "set right crop band size (in pixels)", "size"},
      {"padtop", HAS_ARG | OPT_VIDEO, FN(opt_frame_pad_top), "set top pad band size (in pixels)",
       "size"},
      {"padbottom", HAS_ARG | OPT_VIDEO, FN(opt_frame_pad_bottom),
       "set bottom pad band size (in pixels)", "size"},
      {"padleft", HAS_ARG | OPT_VIDEO, FN(opt_frame_pad_left), "set left pad band size (in pixels)",
       "size"},
      {"padright", HAS_ARG | OPT_VIDEO, FN(opt_frame_pad_right),
       "set right pad band size (in pixels)", "size"},
      {"padcolor", HAS_ARG | OPT_VIDEO, FN(opt_pad_color),
       "set color of pad bands (Hex 000000 thru FFFFFF)", "color"},
      {"intra", OPT_BOOL | OPT_EXPERT | OPT_VIDEO, VAR(intra_only), "use only intra frames",
       nullptr},
      {"vn", OPT_BOOL | OPT_VIDEO, VAR(video_disable), "disable video", nullptr},
      {"vdt", OPT_INT | HAS_ARG | OPT_EXPERT | OPT_VIDEO, VAR(video_discard), "discard threshold",
       "n"},
      {"qscale", HAS_ARG | OPT_EXPERT | OPT_VIDEO, FN(opt_qscale),
       "use fixed video quantizer scale (VBR)", "q"},
      {"rc_override", HAS_ARG | OPT_EXPERT | OPT_VIDEO, FN(opt_video_rc_override_string),
       "rate control override for specific intervals", "override"},
      {"vcodec", HAS_ARG | OPT_VIDEO, FN(opt_video_codec),
       "force video codec ('copy' to copy stream)", "codec"},
      {"me_threshold", HAS_ARG | OPT_FUNC2 | OPT_EXPERT | OPT_VIDEO, FN(opt_me_threshold),
       "motion estimaton threshold", "threshold"},
      {"sameq", OPT_BOOL | OPT_VIDEO, VAR(same_quality),
       "use same video quality as source (implies VBR)", nullptr},
      {"pass", HAS_ARG | OPT_VIDEO, FN(opt_pass), "select the pass number (1 or 2)", "n"},
      {"passlogfile", HAS_ARG | OPT_STRING | OPT_VIDEO, VAR(pass_logfilename_prefix),
       "select two pass log file name prefix", "prefix"},
      {"noautorotate", OPT_BOOL | OPT_EXPERT | OPT_VIDEO, VAR(no_autorotate),
       "keep turned pictures as they are stored, with their display matrix", nullptr},
      {"deinterlace", OPT_BOOL | OPT_EXPERT | OPT_VIDEO, VAR(do_deinterlace),
       "deinterlace every picture (by default interlaced sources of progressive outputs are)",
       nullptr},
      {"nodeinterlace", OPT_BOOL | OPT_EXPERT | OPT_VIDEO, VAR(no_deinterlace),
       "deinterlace no picture", nullptr},
      {"keep_interlaced", OPT_BOOL | OPT_EXPERT | OPT_VIDEO, VAR(keep_interlaced),
       "encode interlaced sources interlaced where the pictures keep their rows and rate", nullptr},
      {"movflags", OPT_FUNC2 | HAS_ARG | OPT_EXPERT, FN(opt_movflags),
       "MP4 and MOV muxer flags (the index is put first by default)", "flags"},
      {"psnr", OPT_BOOL | OPT_EXPERT | OPT_VIDEO, VAR(do_psnr),
       "calculate PSNR of compressed frames", nullptr},
      {"vstats", OPT_EXPERT | OPT_VIDEO, FN(opt_vstats), "dump video coding statistics to file",
       nullptr},
      {"vstats_file", HAS_ARG | OPT_EXPERT | OPT_VIDEO, FN(opt_vstats_file),
       "dump video coding statistics to file", "file"},
      {"intra_matrix", HAS_ARG | OPT_EXPERT | OPT_VIDEO, FN(opt_intra_matrix),
       "specify intra matrix coeffs", "matrix"},
      {"inter_matrix", HAS_ARG | OPT_EXPERT | OPT_VIDEO, FN(opt_inter_matrix),
       "specify inter matrix coeffs", "matrix"},
      {"top", HAS_ARG | OPT_EXPERT | OPT_VIDEO, FN(opt_top_field_first),
       "top=1/bottom=0/auto=-1 field first", "field"},
      {"dc", OPT_INT | HAS_ARG | OPT_EXPERT | OPT_VIDEO, VAR(intra_dc_precision),
       "intra_dc_precision", "precision"},
      {"vtag", HAS_ARG | OPT_EXPERT | OPT_VIDEO, FN(opt_video_tag), "force video tag/fourcc",
       "fourcc/tag"},
      {"newvideo", OPT_VIDEO, FN(opt_new_video_stream),
       "add a new video stream to the current output stream", nullptr},
      {"qphist", OPT_BOOL | OPT_EXPERT | OPT_VIDEO, VAR(qp_hist), "show QP histogram", nullptr},
      {"force_fps", OPT_BOOL | OPT_EXPERT | OPT_VIDEO, VAR(force_fps),
       "force the selected framerate, disable the best supported framerate selection", nullptr},

      // audio options
      {"ab", OPT_FUNC2 | HAS_ARG | OPT_AUDIO, FN(opt_bitrate), "set bitrate (in bits/s)",
       "bitrate"},
      {"aframes", OPT_INT | HAS_ARG | OPT_AUDIO, VAR(max_frames[AVMEDIA_TYPE_AUDIO]),
       "set the number of audio frames to record", "number"},
      {"aq", OPT_FLOAT | HAS_ARG | OPT_AUDIO, VAR(audio_qscale),
       "set audio quality (codec-specific)", "quality"},
      {"ar", HAS_ARG | OPT_FUNC2 | OPT_AUDIO, FN(opt_audio_rate), "set audio sampling rate (in Hz)",
       "rate"},
      {"ac", HAS_ARG | OPT_FUNC2 | OPT_AUDIO, FN(opt_audio_channels),
       "set number of audio channels", "channels"},
      {"ac_max", HAS_ARG | OPT_FUNC2 | OPT_AUDIO, FN(opt_audio_max_channels),
       "keep each audio stream's own channels, up to this many", "channels"},
      {"an", OPT_BOOL | OPT_AUDIO, VAR(audio_disable), "disable audio", nullptr},
      {"acodec", HAS_ARG | OPT_AUDIO, FN(opt_audio_codec),
       "force audio codec ('copy' to copy stream)", "codec"},
      {"atag", HAS_ARG | OPT_EXPERT | OPT_AUDIO, FN(opt_audio_tag), "force audio tag/fourcc",
       "fourcc/tag"},
      {"vol", OPT_INT | HAS_ARG | OPT_AUDIO, VAR(audio_volume), "change audio volume (256=normal)",
       "volume"},
      {"newaudio", OPT_AUDIO, FN(opt_new_audio_stream),
       "add a new audio stream to the current output stream", nullptr},
      {"alang", HAS_ARG | OPT_STRING | OPT_AUDIO, VAR(audio_language),
       "set the ISO 639 language code (3 letters) of the current audio stream", "code"},
      {"sample_fmt", HAS_ARG | OPT_EXPERT | OPT_AUDIO, FN(opt_audio_sample_fmt),
       "set sample format, 'list' as argument shows all the sample formats supported", "format"},

      // subtitle options
      {"sn", OPT_BOOL | OPT_SUBTITLE, VAR(subtitle_disable), "disable subtitle", nullptr},
      {"scodec", HAS_ARG | OPT_SUBTITLE, FN(opt_subtitle_codec),
       "force subtitle codec ('copy' to copy stream)", "codec"},
      {"sub_charenc", HAS_ARG | OPT_STRING | OPT_SUBTITLE, VAR(subtitle_charset),
       "set the character set of the next input's text subtitles", "charset"},
      {"newsubtitle", OPT_SUBTITLE, FN(opt_new_subtitle_stream),
       "add a new subtitle stream to the current output stream", nullptr},
      {"slang", HAS_ARG | OPT_STRING | OPT_SUBTITLE, VAR(subtitle_language),
       "set the ISO 639 language code (3 letters) of the current subtitle stream", "code"},

      // grab options
      {"vc", HAS_ARG | OPT_EXPERT | OPT_VIDEO | OPT_GRAB, FN(opt_video_channel),
       "set video grab channel (DV1394 only)", "channel"},
      {"tvstd", HAS_ARG | OPT_EXPERT | OPT_VIDEO | OPT_GRAB, FN(opt_video_standard),
       "set television standard (NTSC, PAL (SECAM))", "standard"},
      {"isync", OPT_BOOL | OPT_EXPERT | OPT_GRAB, VAR(input_sync), "sync read on input", nullptr},

      // muxer options
      {"muxdelay", OPT_FLOAT | HAS_ARG | OPT_EXPERT, VAR(mux_max_delay),
       "set the maximum demux-decode delay", "seconds"},
      {"muxpreload", OPT_FLOAT | HAS_ARG | OPT_EXPERT, VAR(mux_preload),
       "set the initial demux-decode delay", "seconds"},

      {"absf", OPT_FUNC2 | HAS_ARG | OPT_AUDIO | OPT_EXPERT, FN(opt_bsf), "", "bitstream_filter"},
      {"vbsf", OPT_FUNC2 | HAS_ARG | OPT_VIDEO | OPT_EXPERT, FN(opt_bsf), "", "bitstream_filter"},
      {"sbsf", OPT_FUNC2 | HAS_ARG | OPT_SUBTITLE | OPT_EXPERT, FN(opt_bsf), "",
       "bitstream_filter"},

      {"apre", OPT_FUNC2 | HAS_ARG | OPT_AUDIO | OPT_EXPERT, FN(opt_preset),
       "set the audio options to the indicated preset", "preset"},
      {"vpre", OPT_FUNC2 | HAS_ARG | OPT_VIDEO | OPT_EXPERT, FN(opt_preset),
       "set the video options to the indicated preset", "preset"},
      {"spre", OPT_FUNC2 | HAS_ARG | OPT_SUBTITLE | OPT_EXPERT, FN(opt_preset),
       "set the subtitle options to the indicated preset", "preset"},

      {"default", OPT_FUNC2 | HAS_ARG | OPT_AUDIO | OPT_VIDEO | OPT_EXPERT, FN(engine_opt_default),
       "generic catch all option", ""},
      {nullptr, 0, {nullptr}, nullptr, nullptr},
  };
#undef FN
#undef VAR
}
