// One player: an instance of the playback engine that its owner creates and
// destroys. It owns the file being played, the output it draws through, the
// settings each file starts from, the single-step request and the clock it
// keeps time by. The desktop application and vantello-play each make one;
// the FFplay_* functions (ffplay.h) work on the one the program named.
//
// Everything here is called on the main thread (the thread that handles the
// player's events), unless it says otherwise.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "player/deinterlace.h"
#include "player/player_clock.h"
#include "player/player_output.h"
#include "player/player_settings.h"

struct VideoState;
struct PlayerTrack;
enum class TrackKind : int;

class Player {
 public:
  // Keeps time by `clock`; the monotonic system clock when none is given.
  explicit Player(std::shared_ptr<PlayerClock> clock = nullptr);
  // Closes the file playing; ends SDL's audio if Start began it.
  ~Player();
  Player(const Player&) = delete;
  Player& operator=(const Player&) = delete;

  // Starts the player on `output` (which must outlive it): SDL's audio and
  // the first drawing surface of width x height. 0, or -1 when the surface
  // cannot be made (the output's Exit(1) has then been called).
  int Start(PlayerOutput* output, int width, int height);

  // Handles one event of the host: a key, the window's close or new size, or
  // a refresh timer that fired (kPlayerRefreshEvent); and
  // kPlayerPendingEvents, the host's answer to PlayerOutput::WakeUp.
  void HandleEvent(const PlayerEvent& event);
  // Handles every event the player's threads queued since the last call: the
  // host calls it on the main thread after PlayerOutput::WakeUp.
  void HandlePendingEvents();

  // Opens the file a player command line names (argv[0] is the program
  // name), starting from the owner's settings; 0, or -1 when no file is
  // named or it could not start. A file still open is closed first.
  int Open(int argc, const char* const* argv, int width, int height);
  int Pause();
  int Stop();
  double Position();
  double Duration();
  int PlayState();
  int Volume();
  int SetVolume(int volume);
  int ToggleFullScreen();
  std::vector<PlayerTrack> Tracks();
  int SelectTrack(TrackKind kind, int index);
  int SetSpeed(double speed);
  void SetDeinterlace(DeinterlaceMode mode);
  DeinterlaceMode Deinterlace() const { return deinterlace; }
  // Whether the window was resized since the last call.
  int TakeResizeFlag();
  int SetPosition(double seconds);
  void SeekBy(double seconds);
  int Resize(int width, int height);
  // Closes the current file and asks the output to end the program (status 0).
  void Exit();

  std::shared_ptr<VideoState> CurrentStream() const { return cur_stream; }
  // The file the last Open named, as its command line gave it.
  const std::string& input_filename() const { return input_filename_; }
  // What every file starts from: the owner's settings, which Open's command
  // line changes for that file only.
  PlayerSettings& base_settings() { return base_settings_; }
  // "Now" for this player, in microseconds (any thread).
  int64_t Now() const { return clock_->Now(); }
  // False when SDL's audio could not start: files then play without sound.
  bool audio_available() const { return audio_available_; }

  // Queues one of the player's own events for `is` and wakes the main
  // thread (any thread).
  void Post(int type, VideoState* is, std::string text = {});

  // --- the engine's own state, for its parts (player_internal.h) ---

  // Set by Start before any file opens; read by every engine thread.
  PlayerOutput* output = nullptr;

  // The control lock: serialises the control interface against itself and
  // covers cur_stream while it is replaced.
  std::mutex control_lock;
  // The file being played (main thread; replaced under control_lock).
  std::shared_ptr<VideoState> cur_stream;

  // The drawing surface (main thread).
  bool screen = false;                            // a surface has been made for the current file
  int screen_width = 0, screen_height = 0;        // requested window size; 0: the video's own
  int fs_screen_width = 0, fs_screen_height = 0;  // full-screen size; 0: the video's own
  int is_full_screen = 0;
  int window_resized = 0;  // the host's window changed size since TakeResizeFlag
  // When pictures are deinterlaced, for this file and the next (main thread).
  DeinterlaceMode deinterlace = DeinterlaceMode::kAutomatic;
  // A window size Resize asked for, made on the next event (under
  // control_lock).
  bool resize_pending = false;
  int resize_width = 0, resize_height = 0;
  // The single-step request ('s'): play on until the next picture is shown,
  // then pause again (main thread).
  bool step_to_next_picture = false;

 private:
  void HandleKey(int key);
  void ApplyResize(VideoState* is);
  void Quit();
  void ReportEnd(VideoState* is, PlayerEndReason reason, const std::string& error = {});

  std::shared_ptr<PlayerClock> clock_;
  PlayerSettings base_settings_;
  std::string input_filename_;    // main thread
  bool audio_available_ = false;  // set by Start
  bool audio_started_ = false;    // Start initialised SDL's audio, the destructor ends it

  // The player's own events, queued by its threads (under events_lock_).
  std::mutex events_lock_;
  std::deque<PlayerEvent> events_;
};
