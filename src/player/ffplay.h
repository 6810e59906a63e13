// The playback engine's control interface: thin functions over the
// application's player (player.h), the Player the program made and named
// with FFplay_SetPlayer. Everything here is called on the main thread, which
// also runs the player's event handling: either the blocking loop of
// FFplay_init (vantello-play), or the player's HandleEvent and
// HandlePendingEvents called from another program's own main loop.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "player/deinterlace.h"
#include "player/player.h"
#include "player/player_output.h"

// The media information of a file, for the player window and the property
// window.
struct AVInfo {
  char filename[1024] = {};  // input: the file's path
  char video_codec[100] = {};
  char audio_codec[100] = {};
  double video_framerate = 0;  // whole frames per second (30000/1001 gives 29)
  double aspectratio = 0;      // width / height of the decoded picture
  int width = 0;
  int height = 0;
  double audio_bitrate = 0;  // bit/s, 0 when unknown
  double audio_samplerate = 0;
  int audio_channels = 0;
  int64_t filesize = 0;  // bytes
  int64_t duration = 0;  // whole seconds
  // Clockwise quarter turns the picture is shown with (its display matrix):
  // 0, 90, 180 or 270. width and height stay those of the decoded picture.
  int rotation = 0;
  // The shape of the stored pixels; 0/1 when the file does not say (square).
  int sample_aspect_num = 0, sample_aspect_den = 1;
};

// A sound or subtitle track a file offers, for the player's menus.
enum class TrackKind : int { kAudio, kSubtitle };
// The track numbers beside the file's stream indices: no subtitles, and the
// subtitle file beside the video.
inline constexpr int kNoTrack = -1;
inline constexpr int kSubtitleFileTrack = -2;
struct PlayerTrack {
  TrackKind kind = TrackKind::kAudio;
  int index = kNoTrack;  // the stream's index in the file, or kSubtitleFileTrack
  std::string language;  // as tagged ("ger"), or the subtitle file's name
  std::string title;
  bool current = false;  // the track playing or shown
};

// Play states of FFplay_get_play_state.
enum : int {
  kPlayStateClosed = 1,
  kPlayStatePaused = 2,
  kPlayStateClosing = 3,
  kPlayStatePlaying = 4,
};

// Names the application's player, the one every function below works on
// (nullptr: none). The player stays its owner's; destroying it unnames it.
void FFplay_SetPlayer(Player* player);
Player* FFplay_GetPlayer();

// Starts the engine on `output` (which must outlive it): SDL's audio and the
// first drawing surface of width x height. 0, or -1 when SDL's audio cannot
// start (the output's Exit(1) has then been called).
int FFplay_Start(PlayerOutput* output, int width, int height);
// FFplay_Start, then the blocking event loop; returns only if the output
// delivers no more events.
void FFplay_init(PlayerOutput* output, int width, int height);
// Handles one event on the main thread (Player::HandleEvent).
void FFplay_HandleEvent(const PlayerEvent& event);

// Opens the file an engine command line names (argv[0] is the program name);
// 0, or -1 when no file is named or the engine could not start. The file
// playing before is forgotten, not closed: stop it first.
int FFplay_Open(int argc, const char* const* argv, int width, int height);
int FFplay_pause();
int FFplay_stop();
double FFplay_get_position();
double FFplay_get_duration();
int FFplay_get_play_state();
int FFplay_get_volume();
int FFpaly_set_volume(int volume);
int FFplay_FullSceen();
// The current file's sound and subtitle tracks in file order (the subtitle
// file beside the video last), once it is open; none without a file.
std::vector<PlayerTrack> FFplay_tracks();
// Plays the sound track, or shows the subtitle track (kNoTrack: none),
// `index` of FFplay_tracks, going on from the place playing: 0, or -1
// without a file or such a track. Carried out by the file's demux thread.
int FFplay_select_track(TrackKind kind, int index);
// Plays the current file's sound and pictures at `speed` (held within 0.5
// and 2), the sound's pitch kept: 0, or -1 without a file. Each file opens
// at the normal speed.
int FFplay_set_speed(double speed);
// When pictures are deinterlaced, from the next picture decoded on and for
// the files opened later (Automatic at the start).
void FFplay_set_deinterlace(DeinterlaceMode mode);
DeinterlaceMode FFplay_get_deinterlace();
int FFplay_ResizeFlag();
// Seeks to `seconds` from the file's start: 0, or -1 when no file is open or
// the seek asked before has not been carried out yet (this one is dropped).
int FFplay_set_position(double seconds);
void FFplay_stream_Incr_seek(double seconds);
int FFplay_AVInfo(AVInfo* info);
int FFplay_resize(int width, int height);

// The engine's exit: closes the current file and asks the output to end the
// program with status 0.
void do_exit();

// The file being played, or none; for the tests and the playback benchmark.
std::shared_ptr<VideoState> FFplay_CurrentStream();
