// The player's settings: what its command line (the argument vector of
// FFplay_Open) chose, and the generic decoder, format and scaler options it
// named. They are the player's own, apart from the transcoder's, so opening a
// file never changes a conversion that is setting itself up.
#pragma once

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/pixfmt.h>
}

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "log/log.h"
#include "transcoder/cmdutils.h"

struct PlayerSettings {
  // Format parameters for raw inputs.
  int frame_width = 0, frame_height = 0;
  AVPixelFormat frame_pix_fmt = AV_PIX_FMT_NONE;
  const AVInputFormat* file_iformat = nullptr;  // forced by -f
  std::string input_filename;                   // the first argument that is no option

  int is_full_screen = 0;
  // -x, -y: the window's size; 0 for a side not given (it then follows the
  // picture's shape, or the picture's own size when neither is given).
  int screen_width = 0, screen_height = 0;
  int audio_disable = 0;
  int video_disable = 0;
  // The ordinal of the stream of each kind to play (the last one when there
  // are fewer); a negative value plays none.
  int wanted_audio_stream = 0;
  int wanted_video_stream = 0;
  int wanted_subtitle_stream = -1;
  int64_t start_time = AV_NOPTS_VALUE;  // microseconds, from -ss

  int seek_by_bytes = 0;
  int display_disable = 0;
  int show_status = 0;

  // The log level of the file's threads (vlog::kDefaultLevel: the process
  // default); -debug shows every message.
  int log_level = vlog::kDefaultLevel;

  // Decoder settings.
  int debug = 0;
  int debug_mv = 0;
  int workaround_bugs = 1;
  int fast = 0;
  int genpts = 0;
  int decoder_reorder_pts = 0;
  int lowres = 0;
  int skip_loop_filter = 0;
  int skip_frame = 0;
  int skip_idct = 0;
  int idct = 0;
  int error_recognition = 1;
  int error_concealment = 3;
  int thread_count = 1;
  // -threads was given: decoders use thread_count threads. Without it they
  // use the library's frame threads, one per core.
  bool thread_count_given = false;

  int av_sync_type = 0;  // 0 audio, 1 video, 2 external master clock
  int sws_flags = 4;     // bicubic

  // The generic options named on the command line. Each open file keeps the
  // holders it was opened with; the next FFplay_Open makes new ones.
  std::shared_ptr<OptionHolders> holders;
};

// The defaults, with option holders of their own.
PlayerSettings DefaultPlayerSettings();

// Walks a player command line (argv[0] is the program name) into `settings`,
// which it starts from: each option sets its field, the first argument that
// is no option names the file ("-" is standard input, stored as "pipe:"),
// generic options go into the settings' holders (made when it has none). An
// option that prints (-h, -version) or an error ends the walk with
// OptionExit. Main thread.
void ParsePlayerOptions(int argc, const char* const* argv, PlayerSettings* settings);
// The help page of the player's command line, on standard output.
void show_player_help();
