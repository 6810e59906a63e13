// Option machinery shared by the transcoder and the player: the walk of a
// command-line style argument vector over an option table, the holders of
// generic codec, format and scaler options, and the number and time parsers.
//
// Where a command-line program would end the process (an option error, or an
// option such as -h that ends it after printing), these functions print what
// the program prints and throw OptionExit. The command-line programs turn it
// into the process's exit status; an engine running inside the application
// turns it into the end of the run instead.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "transcoder/av_ptr.h"

// Flag bits of an option row. The kind bits are tested in the order
// OPT_STRING, OPT_BOOL, OPT_INT, OPT_INT64, OPT_FLOAT, OPT_FUNC2; a row with
// none of them has a one-argument handler.
enum : int {
  HAS_ARG = 0x0001,
  OPT_BOOL = 0x0002,
  OPT_EXPERT = 0x0004,
  OPT_STRING = 0x0008,
  OPT_VIDEO = 0x0010,
  OPT_AUDIO = 0x0020,
  OPT_GRAB = 0x0040,
  OPT_INT = 0x0080,
  OPT_FLOAT = 0x0100,
  OPT_SUBTITLE = 0x0200,
  OPT_FUNC2 = 0x0400,
  OPT_INT64 = 0x0800,
  OPT_EXIT = 0x1000,
};

// What an option row acts on, by its kind: a std::string (OPT_STRING), an int
// (OPT_BOOL, OPT_INT), an int64_t (OPT_INT64), a float (OPT_FLOAT), or a
// handler. A table walked with a context (the parse_options that takes one)
// has handlers of the last kind only: each gets the context, the option's
// name and its argument (null without HAS_ARG), and a negative result makes
// the option unrecognized.
union OptionTarget {
  void* dst_ptr;
  void (*func_arg)(const char* arg);
  int (*func2_arg)(const char* opt, const char* arg);
  int (*func_context)(void* context, const char* opt, const char* arg);
};

// The target of a row: a variable, a one-argument or a two-argument handler.
inline OptionTarget Var(void* p) {
  return OptionTarget{.dst_ptr = p};
}
inline OptionTarget Fn(void (*f)(const char*)) {
  return OptionTarget{.func_arg = f};
}
inline OptionTarget Fn2(int (*f)(const char*, const char*)) {
  return OptionTarget{.func2_arg = f};
}
inline OptionTarget FnContext(int (*f)(void*, const char*, const char*)) {
  return OptionTarget{.func_context = f};
}

struct OptionSpec {
  const char* name;  // without the leading dash; null ends a table
  int flags;
  OptionTarget u;
  const char* help;
  const char* argname;
};

// The process would end here with `status`; `message` is the text printed to
// standard error (empty when nothing was).
struct OptionExit {
  int status;
  std::string message;
};

// Generic option holders: one codec context per media type, a format context
// and a scaler context, which carry the values of generic options set by name,
// and the names set, in order, for set_context_opts.
struct OptionHolders {
  std::array<CodecContextPtr, AVMEDIA_TYPE_NB> avctx_opts;  // indexed by AVMediaType
  FormatContextPtr avformat_opts;
  SwsContextPtr sws_opts;
  std::vector<std::string> opt_names;

  // Fresh holders with the libraries' defaults; the scaler holder is a 16x16
  // yuv420p to 16x16 yuv420p context with the given scaler flags.
  static OptionHolders Make(int sws_flags);
};

// Applies `options` to argv[1] .. argv[argc - 1] (argv[argc] is null);
// every argument that is not an option goes to `parse_arg_function`. argv[0]
// is the program name used in messages.
void parse_options(int argc, const char* const* argv, const OptionSpec* options,
                   void (*parse_arg_function)(const char*));
// The same for a table whose handlers act on `context` (an engine's run):
// every handler row and `parse_arg_function` are given it.
void parse_options(int argc, const char* const* argv, const OptionSpec* options, void* context,
                   void (*parse_arg_function)(void* context, const char*));

// The catch-all for names no table row has: 0 when a generic option took the
// value, -1 when no holder knows the name.
int opt_default(OptionHolders& holders, const char* opt, const char* arg);

// Copies into `ctx` every option named in `opt_names` whose definition in
// `holder` carries all bits of `flags`, with the holder's value.
void set_context_opts(void* ctx, void* holder, int flags,
                      const std::vector<std::string>& opt_names);

// A number within [min, max] (type OPT_INT64 also requires a whole number),
// read as in the C locale.
double parse_number_or_die(const char* context, const char* numstr, int type, double min,
                           double max);

// A time in microseconds: a duration when is_duration is non-zero, else a date.
int64_t parse_time_or_die(const char* context, const char* timestr, int is_duration);

// The licence text of the -L option, naming `program`.
void show_license_text(const char* program);

// Prints, under the heading `msg` (once, before the first), every row whose
// flags masked with `mask` equal `value`.
void show_help_options(const OptionSpec* options, const char* msg, int mask, int value);
