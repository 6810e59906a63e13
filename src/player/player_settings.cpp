// The player's settings, its command-line option table and the handlers the
// table names.
#include "player/player_settings.h"
#include "log/log.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/log.h>
#include <libavutil/parseutils.h>
#include <libavutil/pixdesc.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

PlayerSettings DefaultPlayerSettings() {
  PlayerSettings fresh;
  fresh.holders = std::make_shared<OptionHolders>(OptionHolders::Make(fresh.sws_flags));
  return fresh;
}

namespace {

constexpr const char* kProgramName = "vantello-play";

// The settings a ParsePlayerOptions call walks into: the context every
// handler of its table is given.
PlayerSettings& Walked(void* context) {
  return *static_cast<PlayerSettings*>(context);
}

// The first argument that is no option: the file to play. One file is
// played: later arguments that are no option are ignored.
void player_opt_input_file(void* context, const char* filename) {
  std::string& input = Walked(context).input_filename;
  if (!input.empty()) return;
  input = std::strcmp(filename, "-") == 0 ? "pipe:" : filename;
}

// An option error: the text goes to standard error as the command-line
// program prints it, and the walk over the options ends with status 1.
[[noreturn]] void Fail(const std::string& text) {
  vlog::Write(AV_LOG_ERROR, text);
  throw OptionExit{1, text};
}

// --- the raw input's options ---

// -s: the picture size of a raw input, "WxH" or a name such as "vga".
int opt_frame_size(void* context, const char*, const char* arg) {
  int width = 0, height = 0;
  if (av_parse_video_size(&width, &height, arg) < 0) Fail("Incorrect frame size\n");
  if (width % 2 != 0 || height % 2 != 0) Fail("Frame size must be a multiple of 2\n");
  PlayerSettings& s = Walked(context);
  s.frame_width = width;
  s.frame_height = height;
  return 0;
}

// -f: the input format, instead of the one probing would find.
int opt_format(void* context, const char*, const char* arg) {
  const AVInputFormat* format = av_find_input_format(arg);
  if (!format) Fail(std::string("Unknown input format: ") + arg + "\n");
  Walked(context).file_iformat = format;
  return 0;
}

// -pix_fmt: the pixel format of a raw input; an unknown name gives none.
int opt_frame_pix_fmt(void* context, const char*, const char* arg) {
  Walked(context).frame_pix_fmt = av_get_pix_fmt(arg);
  return 0;
}

// --- the options that print and end the command line ---
// parse_options ends the walk with status 0 after each of them.

int show_help(void*, const char*, const char*) {
  show_player_help();
  return 0;
}

void PrintLibVersion(const char* name, int built, unsigned running) {
  vlog::PrintOutput("lib%-10s %2d.%2d.%2d / %2d.%2d.%2d\n", name, built >> 16, (built >> 8) & 0xff,
                    built & 0xff, static_cast<int>(running >> 16),
                    static_cast<int>((running >> 8) & 0xff), static_cast<int>(running & 0xff));
}

// The program and the versions of the libraries it was built with and runs on.
int show_version(void*, const char*, const char*) {
  vlog::PrintOutput("%s (libraries %s)\n", kProgramName, av_version_info());
  PrintLibVersion("avutil", LIBAVUTIL_VERSION_INT, avutil_version());
  PrintLibVersion("avcodec", LIBAVCODEC_VERSION_INT, avcodec_version());
  PrintLibVersion("avformat", LIBAVFORMAT_VERSION_INT, avformat_version());
  PrintLibVersion("swscale", LIBSWSCALE_VERSION_INT, swscale_version());
  PrintLibVersion("swresample", LIBSWRESAMPLE_VERSION_INT, swresample_version());
  return 0;
}

int show_license(void*, const char*, const char*) {
  show_license_text(kProgramName);
  return 0;
}

// What the player can read: the input formats, the decoders and the input
// protocols of the libraries it runs on.
int show_formats(void*, const char*, const char*) {
  std::map<std::string, std::string> formats;  // name -> long name
  void* opaque = nullptr;
  while (const AVInputFormat* f = av_demuxer_iterate(&opaque)) {
    formats[f->name] = f->long_name ? f->long_name : "";
  }
  vlog::PrintOutput("File formats:\n");
  for (const auto& [name, long_name] : formats) {
    vlog::PrintOutput(" D %-15s %s\n", name.c_str(), long_name.c_str());
  }

  struct Decoder {
    AVMediaType type = AVMEDIA_TYPE_UNKNOWN;
    std::string long_name;
  };
  std::map<std::string, Decoder> decoders;
  opaque = nullptr;
  while (const AVCodec* c = av_codec_iterate(&opaque)) {
    if (av_codec_is_decoder(c))
      decoders[c->name] = Decoder{c->type, c->long_name ? c->long_name : ""};
  }
  vlog::PrintOutput("\nDecoders:\n");
  for (const auto& [name, d] : decoders) {
    const char* type = d.type == AVMEDIA_TYPE_VIDEO      ? "V"
                       : d.type == AVMEDIA_TYPE_AUDIO    ? "A"
                       : d.type == AVMEDIA_TYPE_SUBTITLE ? "S"
                                                         : "?";
    vlog::PrintOutput(" D%s %-15s %s\n", type, name.c_str(), d.long_name.c_str());
  }

  std::set<std::string> protocols;
  opaque = nullptr;
  while (const char* name = avio_enum_protocols(&opaque, 0)) protocols.insert(name);
  vlog::PrintOutput("\nSupported file protocols:\n");
  for (const std::string& name : protocols) vlog::PrintOutput(" %s:", name.c_str());
  vlog::PrintOutput("\n");
  return 0;
}

// --- playback options ---

// -x and -y: the window's width and height in pixels; given alone, the
// other side follows the picture's shape.
int opt_width(void* context, const char* opt, const char* arg) {
  Walked(context).screen_width =
      static_cast<int>(parse_number_or_die(opt, arg, OPT_INT64, 1, INT_MAX));
  return 0;
}
int opt_height(void* context, const char* opt, const char* arg) {
  Walked(context).screen_height =
      static_cast<int>(parse_number_or_die(opt, arg, OPT_INT64, 1, INT_MAX));
  return 0;
}

// -ss: where playback starts, a duration such as "90" or "1:30.5", in µs.
int opt_seek(void* context, const char* opt, const char* arg) {
  Walked(context).start_time = parse_time_or_die(opt, arg, 1);
  return 0;
}

// -sync: the master clock: audio, video or an external clock.
int opt_sync(void* context, const char* opt, const char* arg) {
  int type = 0;
  if (std::strcmp(arg, "audio") == 0) {
    type = 0;
  } else if (std::strcmp(arg, "video") == 0) {
    type = 1;
  } else if (std::strcmp(arg, "ext") == 0) {
    type = 2;
  } else {
    Fail(std::string("Unknown value for ") + opt + ": " + arg + "\n");
  }
  Walked(context).av_sync_type = type;
  return 0;
}

// -debug: the decoders' debug flags; the libraries' log then shows everything.
int opt_debug(void* context, const char* opt, const char* arg) {
  Walked(context).log_level = 99;  // every message of the file's threads
  Walked(context).debug = static_cast<int>(parse_number_or_die(opt, arg, OPT_INT64, 0, INT_MAX));
  return 0;
}

int opt_vismv(void* context, const char* opt, const char* arg) {
  Walked(context).debug_mv =
      static_cast<int>(parse_number_or_die(opt, arg, OPT_INT64, INT_MIN, INT_MAX));
  return 0;
}

// -threads: decoding threads per stream.
int opt_thread_count(void* context, const char* opt, const char* arg) {
  Walked(context).thread_count =
      static_cast<int>(parse_number_or_die(opt, arg, OPT_INT64, 0, INT_MAX));
  Walked(context).thread_count_given = true;
  return 0;
}

// Every name no row has: a generic codec, format or scaler option kept in the
// player's own holders. A negative result makes parse_options report the
// option as unrecognised.
int player_opt_default(void* context, const char* opt, const char* arg) {
  PlayerSettings& s = Walked(context);
  const int ret = opt_default(*s.holders, opt, arg);
  // Decoder or demuxer debugging shows the libraries' debug messages.
  const OptionHolders& h = *s.holders;
  if (ret == 0 && (h.avctx_opts[AVMEDIA_TYPE_VIDEO]->debug || h.avformat_opts->debug))
    s.log_level = std::max(s.log_level, static_cast<int>(AV_LOG_DEBUG));
  return ret;
}

}  // namespace

namespace {

// The option table over `s`: the variable rows point at its fields.
std::vector<OptionSpec> OptionTable(PlayerSettings& s) {
  return {
      {"h", OPT_EXIT, FnContext(show_help), "show help", nullptr},
      {"version", OPT_EXIT, FnContext(show_version), "show version", nullptr},
      {"L", OPT_EXIT, FnContext(show_license), "show license", nullptr},
      {"formats", OPT_EXIT, FnContext(show_formats),
       "show available formats, codecs, protocols, ...", nullptr},
      {"x", OPT_FUNC2 | HAS_ARG, FnContext(opt_width), "force displayed width", "width"},
      {"y", OPT_FUNC2 | HAS_ARG, FnContext(opt_height), "force displayed height", "height"},
      {"s", HAS_ARG | OPT_VIDEO, FnContext(opt_frame_size), "set frame size (WxH or abbreviation)",
       "size"},
      {"fs", OPT_BOOL, Var(&s.is_full_screen), "force full screen", nullptr},
      {"an", OPT_BOOL, Var(&s.audio_disable), "disable audio", nullptr},
      {"vn", OPT_BOOL, Var(&s.video_disable), "disable video", nullptr},
      {"ast", OPT_INT | HAS_ARG | OPT_EXPERT, Var(&s.wanted_audio_stream),
       "select desired audio stream", "stream_number"},
      {"vst", OPT_INT | HAS_ARG | OPT_EXPERT, Var(&s.wanted_video_stream),
       "select desired video stream", "stream_number"},
      {"sst", OPT_INT | HAS_ARG | OPT_EXPERT, Var(&s.wanted_subtitle_stream),
       "select desired subtitle stream", "stream_number"},
      {"ss", OPT_FUNC2 | HAS_ARG, FnContext(opt_seek), "seek to a given position in seconds",
       "pos"},
      {"bytes", OPT_BOOL, Var(&s.seek_by_bytes), "seek by bytes", nullptr},
      {"nodisp", OPT_BOOL, Var(&s.display_disable), "disable graphical display", nullptr},
      {"f", HAS_ARG, FnContext(opt_format), "force format", "fmt"},
      {"pix_fmt", HAS_ARG | OPT_EXPERT | OPT_VIDEO, FnContext(opt_frame_pix_fmt),
       "set pixel format", "format"},
      {"stats", OPT_BOOL | OPT_EXPERT, Var(&s.show_status), "show status", nullptr},
      {"debug", OPT_FUNC2 | HAS_ARG | OPT_EXPERT, FnContext(opt_debug), "print specific debug info",
       nullptr},
      {"bug", OPT_INT | HAS_ARG | OPT_EXPERT, Var(&s.workaround_bugs), "workaround bugs", nullptr},
      {"vismv", OPT_FUNC2 | HAS_ARG | OPT_EXPERT, FnContext(opt_vismv), "visualize motion vectors",
       nullptr},
      {"fast", OPT_BOOL | OPT_EXPERT, Var(&s.fast), "non spec compliant optimizations", nullptr},
      {"genpts", OPT_BOOL | OPT_EXPERT, Var(&s.genpts), "generate pts", nullptr},
      {"drp", OPT_BOOL | OPT_EXPERT, Var(&s.decoder_reorder_pts), "let decoder reorder pts",
       nullptr},
      {"lowres", OPT_INT | HAS_ARG | OPT_EXPERT, Var(&s.lowres), nullptr, nullptr},
      {"skiploop", OPT_INT | HAS_ARG | OPT_EXPERT, Var(&s.skip_loop_filter), nullptr, nullptr},
      {"skipframe", OPT_INT | HAS_ARG | OPT_EXPERT, Var(&s.skip_frame), nullptr, nullptr},
      {"skipidct", OPT_INT | HAS_ARG | OPT_EXPERT, Var(&s.skip_idct), nullptr, nullptr},
      {"idct", OPT_INT | HAS_ARG | OPT_EXPERT, Var(&s.idct), "set idct algo", "algo"},
      {"er", OPT_INT | HAS_ARG | OPT_EXPERT, Var(&s.error_recognition),
       "set error detection threshold (0-4)", "threshold"},
      {"ec", OPT_INT | HAS_ARG | OPT_EXPERT, Var(&s.error_concealment),
       "set error concealment options", "bit_mask"},
      {"sync", OPT_FUNC2 | HAS_ARG | OPT_EXPERT, FnContext(opt_sync),
       "set audio-video sync. type (type=audio/video/ext)", "type"},
      {"threads", OPT_FUNC2 | HAS_ARG | OPT_EXPERT, FnContext(opt_thread_count), "thread count",
       "count"},
      {"default", OPT_FUNC2 | HAS_ARG | OPT_AUDIO | OPT_VIDEO | OPT_EXPERT,
       FnContext(player_opt_default), "generic catch all option", nullptr},
      {nullptr, 0, {nullptr}, nullptr, nullptr},
  };
}

}  // namespace

void ParsePlayerOptions(int argc, const char* const* argv, PlayerSettings* settings) {
  if (!settings->holders)
    settings->holders = std::make_shared<OptionHolders>(OptionHolders::Make(settings->sws_flags));
  const std::vector<OptionSpec> table = OptionTable(*settings);
  parse_options(argc, argv, table.data(), settings, player_opt_input_file);
}

void show_player_help() {
  PlayerSettings shown;
  const std::vector<OptionSpec> table = OptionTable(shown);
  vlog::PrintOutput("usage: %s [options] input_file\nSimple media player\n\n", kProgramName);
  show_help_options(table.data(), "Main options:\n", OPT_EXPERT, 0);
  show_help_options(table.data(), "\nAdvanced options:\n", OPT_EXPERT, OPT_EXPERT);
  vlog::PrintOutput(
      "\nWhile playing:\n"
      "q, ESC              quit\n"
      "f                   toggle full screen\n"
      "p, SPC              pause\n"
      "a                   cycle audio channel\n"
      "v                   cycle video channel\n"
      "t                   cycle subtitle channel\n"
      "w                   show audio waves\n"
      "d                   deinterlace: automatic, on, off\n"
      "left/right          seek backward/forward 10 seconds\n"
      "down/up             seek backward/forward 1 minute\n"
      "mouse click         seek to percentage in file corresponding to fraction of width\n");
}
