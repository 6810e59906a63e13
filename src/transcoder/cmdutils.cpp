/*
 * Walks an argument vector over an option table, storing values or calling handlers, and keeps
 * generic library options until a real context exists to receive them. Names the table lacks go to
 * its "default" row, whose handler can pass them to opt_default; that sets the value on a holder
 * and records the name. set_context_opts later replays the recorded names from a holder onto a
 * context, so it must run after the options have been parsed. Errors leave by way of Exit, which
 * logs the text and throws OptionExit, so callers must be ready to unwind.
 */
#include "transcoder/cmdutils.h"

extern "C" {
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libavutil/parseutils.h>
}

#include <locale.h>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <new>
#include <string>
#include <utility>

#include "log/log.h"

namespace {

// The "C" locale, made once, for reading and printing numbers the same way
// whatever locale the process runs under.
locale_t CLocale() {
  struct Holder {
    locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    ~Holder() {
      if (loc) freelocale(loc);
    }
  };
  // Initialization of a static local is thread-safe, so threads may arrive here together. If
  // newlocale failed, the null stays and every later call throws as well.
  static const Holder holder;
  if (!holder.loc) throw std::bad_alloc();
  return holder.loc;
}

// Switches the calling thread to the "C" locale for its lifetime.
class ScopedCLocale {
 public:
  // uselocale affects the calling thread alone and returns what was set before, which the
  // destructor puts back. Instances must therefore end on the thread that made them, in reverse
  // order.
  ScopedCLocale() : previous_(uselocale(CLocale())) {}
  ~ScopedCLocale() { uselocale(previous_); }
  ScopedCLocale(const ScopedCLocale&) = delete;
  ScopedCLocale& operator=(const ScopedCLocale&) = delete;

 private:
  locale_t previous_;
};

// Prints the message to standard error, as the command-line program does
// before ending, and ends the walk with `status`.
[[noreturn]] __attribute__((format(printf, 2, 3))) void Exit(int status, const char* fmt, ...) {
  std::string text;
  {
    // Keeps the decimal point a point in messages with %f. The block ends before the text is
    // logged, so the logging runs under the caller's locale.
    ScopedCLocale c_locale;
    va_list args;
    va_start(args, fmt);
    va_list sizing;
    // The measuring pass uses up its argument list, so it gets a copy and `args` stays fresh for
    // the real one.
    va_copy(sizing, args);
    const int length = std::vsnprintf(nullptr, 0, fmt, sizing);
    va_end(sizing);
    if (length > 0) {
      // One byte more than the length, for the terminating zero vsnprintf writes; the second
      // resize drops it again.
      text.resize(static_cast<std::size_t>(length) + 1);
      std::vsnprintf(text.data(), text.size(), fmt, args);
      text.resize(static_cast<std::size_t>(length));
    }
    va_end(args);
  }
  vlog::Write(AV_LOG_ERROR, text);
  // The throw lets destructors run up to the catcher, which finds the same text in `message` as
  // was logged.
  throw OptionExit{status, std::move(text)};
}

const OptionSpec* FindOption(const OptionSpec* options, const char* name) {
  for (const OptionSpec* po = options; po->name; ++po) {
    if (std::strcmp(po->name, name) == 0) return po;
  }
  return nullptr;
}

// True when `d` converts to int64_t without loss. The int64_t range is
// [-2^63, 2^63); 2^63 itself is the double nearest INT64_MAX and must be
// refused before converting, since the conversion would overflow.
bool IsWholeInt64(double d) {
  constexpr double kTwoPow63 = 9223372036854775808.0;
  if (!(d >= -kTwoPow63 && d < kTwoPow63)) return false;  // also NaN
  // Converting there and back shows a lost fraction: 2.5 becomes 2, then 2.0, which differs.
  return static_cast<double>(static_cast<int64_t>(d)) == d;
}

}  // namespace

// Allocation failure throws, and the holders made so far are released by their owning pointers.
OptionHolders OptionHolders::Make(int sws_flags) {
  OptionHolders holders;
  for (int type = 0; type < AVMEDIA_TYPE_NB; ++type) {
    holders.avctx_opts[type].reset(avcodec_alloc_context3(nullptr));
    if (!holders.avctx_opts[type]) throw std::bad_alloc();
    // The contexts are allocated without a codec, so the type has to be set by hand to match the
    // index.
    holders.avctx_opts[type]->codec_type = static_cast<AVMediaType>(type);
  }
  holders.avformat_opts.reset(avformat_alloc_context());
  if (!holders.avformat_opts) throw std::bad_alloc();
  holders.sws_opts.reset(sws_getContext(16, 16, AV_PIX_FMT_YUV420P, 16, 16, AV_PIX_FMT_YUV420P,
                                        sws_flags, nullptr, nullptr, nullptr));
  if (!holders.sws_opts) throw std::bad_alloc();
  return holders;
}

namespace {

// The walk of both parse_options: `context` null for a table of plain
// handlers, else the one every handler row gets.
void WalkOptions(int argc, const char* const* argv, const OptionSpec* options, void* context,
                 const std::function<void(const char*)>& parse_arg_function) {
  bool handle_options = true;
  int optindex = 1;
  while (optindex < argc) {
    const char* const written = argv[optindex++];
    // A lone "-" is an argument, not an option, and after "--" so is everything else, even text
    // such as "-x".
    if (!handle_options || written[0] != '-' || written[1] == '\0') {
      parse_arg_function(written);
      continue;
    }
    if (std::strcmp(written, "--") == 0) {
      handle_options = false;
      continue;
    }

    const char* const opt = written + 1;
    const OptionSpec* po = FindOption(options, opt);
    // `opt` keeps the name as written, so the fallback row's handler learns which option was
    // meant. Whether an argument follows is decided by the flags of that row.
    if (!po) po = FindOption(options, "default");
    if (!po) Exit(1, "%s: unrecognized option '%s'\n", argv[0], written);

    const char* arg = nullptr;
    if (po->flags & HAS_ARG) {
      // The next element is taken whatever it looks like, so "-5" can be a value. At the end of
      // the vector the null stops the walk before optindex can move further.
      arg = argv[optindex++];  // argv[argc] is null
      if (!arg) Exit(1, "%s: missing argument for option '%s'\n", argv[0], written);
    }

    // Variable rows are tested before `context`, so they work the same in both walks. String and
    // number rows need HAS_ARG, since otherwise `arg` is null here. Integer rows parse as
    // OPT_INT64, so "1.5" is refused rather than cut to 1, and the int limits refuse 3000000000
    // before the cast.
    if (po->flags & OPT_STRING) {
      *static_cast<std::string*>(po->u.dst_ptr) = arg;
    } else if (po->flags & OPT_BOOL) {
      *static_cast<int*>(po->u.dst_ptr) = 1;
    } else if (po->flags & OPT_INT) {
      *static_cast<int*>(po->u.dst_ptr) =
          static_cast<int>(parse_number_or_die(opt, arg, OPT_INT64, INT_MIN, INT_MAX));
    } else if (po->flags & OPT_INT64) {
      *static_cast<int64_t*>(po->u.dst_ptr) = static_cast<int64_t>(parse_number_or_die(
          opt, arg, OPT_INT64, static_cast<double>(INT64_MIN), static_cast<double>(INT64_MAX)));
    } else if (po->flags & OPT_FLOAT) {
      *static_cast<float*>(po->u.dst_ptr) =
          static_cast<float>(parse_number_or_die(opt, arg, OPT_FLOAT, -INFINITY, INFINITY));
    } else if (context) {
      if (po->u.func_context(context, opt, arg) < 0) {
        Exit(1, "%s: unrecognized option '%s'\n", argv[0], written);
      }
    } else if (po->flags & OPT_FUNC2) {
      if (po->u.func2_arg(opt, arg) < 0) {
        Exit(1, "%s: unrecognized option '%s'\n", argv[0], written);
      }
    } else {
      po->u.func_arg(arg);
    }
    // Tested after the handler has run, so the option does its printing first. Status 0 and an
    // empty message mark a normal end.
    if (po->flags & OPT_EXIT) throw OptionExit{0, std::string()};
  }
}

}  // namespace

void parse_options(int argc, const char* const* argv, const OptionSpec* options,
                   void (*parse_arg_function)(const char*)) {
  WalkOptions(argc, argv, options, nullptr, parse_arg_function);
}

// `context` must not be null: a null one makes the walk treat handler rows as the plain kinds and
// call them through the wrong union member.
void parse_options(int argc, const char* const* argv, const OptionSpec* options, void* context,
                   void (*parse_arg_function)(void* context, const char*)) {
  WalkOptions(argc, argv, options, context,
              [&](const char* arg) { parse_arg_function(context, arg); });
}

// Tries the codec holders first, then format, then scaler, then the media-type prefixes, and stops
// at the first group that knows the name. A name known to both codec and format options thus
// reaches the codec holders only.
int opt_default(OptionHolders& holders, const char* opt, const char* arg) {
  // Which generic options each media type's holder takes; 0 takes all.
  static constexpr int kTypeMasks[] = {AV_OPT_FLAG_VIDEO_PARAM, AV_OPT_FLAG_AUDIO_PARAM, 0,
                                       AV_OPT_FLAG_SUBTITLE_PARAM, 0};
  static_assert(std::size(kTypeMasks) == AVMEDIA_TYPE_NB);

  // All codec contexts share one option table, so the video holder can answer the lookup for every
  // type.
  AVCodecContext* const generic = holders.avctx_opts[AVMEDIA_TYPE_VIDEO].get();
  const AVOption* found = nullptr;
  int ret = 0;
  for (int type = 0; type < AVMEDIA_TYPE_NB && ret >= 0; ++type) {
    const AVOption* o = av_opt_find(generic, opt, nullptr, 0, 0);
    // An option flagged for video and audio is set on the video, audio, data and attachment
    // holders but not on the subtitle one. The first refused value ends the loop.
    if (o && (kTypeMasks[type] == 0 || (o->flags & kTypeMasks[type]))) {
      found = o;
      ret = av_opt_set(holders.avctx_opts[type].get(), opt, arg, 0);
    }
  }

  // Find the name on one holder and set the value there.
  auto try_holder = [&](void* holder, const char* name) {
    if (const AVOption* o = av_opt_find(holder, name, nullptr, 0, 0)) {
      found = o;
      ret = av_opt_set(holder, name, arg, 0);
    }
  };
  if (!found) try_holder(holders.avformat_opts.get(), opt);
  if (!found) try_holder(holders.sws_opts.get(), opt);
  if (!found) {
    // -aNAME, -vNAME and -sNAME set NAME on one media type's holder only.
    switch (opt[0]) {
      case 'a':
        // If no holder knows "ab", the name "b" is looked up and set on the audio holder alone.
        try_holder(holders.avctx_opts[AVMEDIA_TYPE_AUDIO].get(), opt + 1);
        break;
      case 'v':
        try_holder(holders.avctx_opts[AVMEDIA_TYPE_VIDEO].get(), opt + 1);
        break;
      case 's':
        try_holder(holders.avctx_opts[AVMEDIA_TYPE_SUBTITLE].get(), opt + 1);
        break;
      default:
        break;
    }
  }

  if (found && ret < 0) Exit(1, "Invalid value '%s' for option '%s'\n", arg, opt);
  if (!found) return -1;

  // The name recorded is the option's own, without any media prefix, because set_context_opts
  // looks it up again on a holder.
  holders.opt_names.emplace_back(found->name);
  return 0;
}

void set_context_opts(void* ctx, void* holder, int flags,
                      const std::vector<std::string>& opt_names) {
  for (const std::string& name : opt_names) {
    const AVOption* o = av_opt_find(holder, name.c_str(), nullptr, 0, 0);
    uint8_t* raw = nullptr;
    const int got = av_opt_get(holder, name.c_str(), 0, &raw);
    // av_opt_get allocates the string; owning it from here frees it on the `continue` path too.
    const AvBuffer<uint8_t> value(raw);
    // Every bit of `flags` is required: asking for encoding and video parameters skips an option
    // marked for encoding and audio.
    if (got < 0 || !value || !o || (o->flags & flags) != flags) continue;
    // Values are carried through a 256-byte buffer: at most 255 characters.
    const std::string text(reinterpret_cast<const char*>(value.get()),
                           strnlen(reinterpret_cast<const char*>(value.get()), 255));
    av_opt_set(ctx, name.c_str(), text.c_str(), 0);
  }
}

double parse_number_or_die(const char* context, const char* numstr, int type, double min,
                           double max) {
  char* tail = nullptr;
  // The locale is passed explicitly, so "0.5" reads the same where the process locale has a
  // decimal comma. Exponents work too: "1e3" gives 1000.
  const double d = strtod_l(numstr, &tail, CLocale());
  // `tail` points at the first character not read, so "12x" stops at the x and is refused.
  if (*tail) Exit(1, "Expected number for %s but found: %s\n", context, numstr);
  if (d < min || d > max) {
    Exit(1, "The value for %s was %s which is not within %f - %f\n", context, numstr, min, max);
  }
  // The range test alone would let 2^63 through, because INT64_MAX as a double rounds up to that
  // same value.
  if (type == OPT_INT64 && !IsWholeInt64(d)) {
    Exit(1, "Expected int64 for %s but found %s\n", context, numstr);
  }
  return d;
}

// Exit does not return, so `us` is handed back only after a successful parse.
int64_t parse_time_or_die(const char* context, const char* timestr, int is_duration) {
  int64_t us = 0;
  if (av_parse_time(&us, timestr, is_duration) < 0) {
    Exit(1, "Invalid %s specification for %s: %s\n", is_duration ? "duration" : "date", context,
         timestr);
  }
  return us;
}

void show_help_options(const OptionSpec* options, const char* msg, int mask, int value) {
  bool first = true;
  for (const OptionSpec* po = options; po->name; ++po) {
    // With mask OPT_AUDIO | OPT_VIDEO and value OPT_AUDIO, a row with both bits is left out; a
    // value of 0 picks the rows with neither.
    if ((po->flags & mask) != value) continue;
    if (first) {
      vlog::WriteOutput(msg);
      first = false;
    }
    std::string label = po->name;
    if (po->flags & HAS_ARG) {
      label += ' ';
      if (po->argname) label += po->argname;
    }
    if (label.size() > 63) label.resize(63);
    // Labels are padded to 17 characters to line up the help texts; a longer one, up to the 63
    // kept above, pushes its text to the right.
    vlog::PrintOutput("-%-17s  %s\n", label.c_str(), po->help ? po->help : "");
  }
}

void show_license_text(const char* program) {
  vlog::PrintOutput(
      "%s is free software; you can redistribute it and/or\n"
      "modify it under the terms of the GNU Lesser General Public\n"
      "License as published by the Free Software Foundation; either\n"
      "version 2.1 of the License, or (at your option) any later version.\n"
      "\n"
      "%s is distributed in the hope that it will be useful,\n"
      "but WITHOUT ANY WARRANTY; without even the implied warranty of\n"
      "MERCHANTABILITY or FITNESS FOR A PARTICULAR PURPOSE.  See the GNU\n"
      "Lesser General Public License for more details.\n"
      "\n"
      "You should have received a copy of the GNU Lesser General Public\n"
      "License along with %s; if not, write to the Free Software\n"
      "Foundation, Inc., 51 Franklin Street, Fifth Floor, Boston, MA 02110-1301 USA\n",
      program, program, program);
}
