// How the playback engine reaches the program that shows it: a drawing
// surface, a wake-up of the main thread and a one-shot timer. vantello-play
// provides them with an SDL window and SDL's event queue; the desktop
// application with a Qt widget and queued calls onto Qt's main thread.
#pragma once

extern "C" {
#include <libavutil/frame.h>
}

#include <cstdint>
#include <memory>
#include <string>

struct VideoState;

struct PlayerRect {
  int x = 0, y = 0, w = 0, h = 0;
};

struct PlayerColor {
  uint8_t r = 0, g = 0, b = 0;
};

// The events the engine handles on the main thread.
enum PlayerEventType : int {
  kPlayerKeyDown = 2,
  kPlayerQuit = 12,              // the user closed the program
  kPlayerResize = 16,            // the window was resized to width x height
  kPlayerAllocEvent = 24,        // the window for the pictures of `is` (video thread)
  kPlayerRefreshEvent = 25,      // show the next picture of `is` (refresh timer)
  kPlayerQuitEvent = 26,         // the engine asks the program to end
  kPlayerDemuxEndEvent = 27,     // the demux thread of `is` has ended
  kPlayerResizeApplyEvent = 28,  // carry out the window size FFplay_resize asked for
  kPlayerSoundOpenedEvent = 29,  // the sound device of `is` opened (demux thread)
  kPlayerSoundFailedEvent = 30,  // the sound device of `is` did not open; `text` says why
  kPlayerPendingEvents = 31,     // the host's: the player woke it (PlayerOutput::WakeUp)
};

// Why a file stopped playing (PlayerOutput::FileEnded).
enum class PlayerEndReason : int {
  kEndOfFile,  // every picture and sound of the file has been played; it stays open
  kQuit,       // the user quit (the quit key, or the program's quit event)
  kFailure,    // the file could not be opened or played; `error` says why
};

struct PlayerEnd {
  PlayerEndReason reason = PlayerEndReason::kEndOfFile;
  std::string filename;  // the file as it was opened
  std::string error;     // kFailure: the reason, as the engine printed it
};

// Key codes of kPlayerKeyDown: characters are their ASCII codes.
enum PlayerKey : int {
  kKeyEscape = 27,
  kKeyUp = 273,
  kKeyDown = 274,
  kKeyRight = 275,
  kKeyLeft = 276,
};

struct PlayerEvent {
  int type = 0;
  int key = 0;                     // kPlayerKeyDown
  int width = 0, height = 0;       // kPlayerResize
  std::shared_ptr<VideoState> is;  // the engine's own events: the file they concern
  std::string text;                // kPlayerQuitEvent, kPlayerSoundFailedEvent: why
};

// All drawing calls come on the main thread; WakeUp and ArmRefreshTimer
// may come from any thread and must not block.
class PlayerOutput {
 public:
  virtual ~PlayerOutput() = default;

  // (Re)makes the drawing surface, `width` x `height` in a window, or the
  // whole screen when `full_screen` (the sizes are then a hint). Stores the
  // surface's real size. On failure returns false with the reason in `error`.
  virtual bool SetVideoMode(int width, int height, bool full_screen, int* surface_width,
                            int* surface_height, std::string* error) = 0;
  virtual void SetCaption(const std::string& title, const std::string& icon_title) = 0;

  // Draw calls for the next frame on screen, shown together by Present().
  // `picture` is planar YUV 4:2:0, scaled into `rect`.
  virtual void DrawPicture(const AVFrame* picture, PlayerRect rect) = 0;
  // The same for a picture to be shown turned `rotation` degrees clockwise
  // (90, 180 or 270): `rect` is where the turned picture goes. An output
  // that cannot turn pictures draws them as they are.
  virtual void DrawPictureRotated(const AVFrame* picture, PlayerRect rect, int rotation) {
    (void)rotation;
    DrawPicture(picture, rect);
  }
  virtual void FillRect(PlayerRect rect, PlayerColor color) = 0;
  virtual void Present() = 0;

  // The player has queued events of its own: the main thread is to call
  // Player::HandlePendingEvents soon (or hand kPlayerPendingEvents to
  // Player::HandleEvent). One wake-up may stand for several events. False
  // when the main thread cannot be reached.
  virtual bool WakeUp() = 0;
  // After `ms` milliseconds, hands one kPlayerRefreshEvent for `is` to the
  // player's HandleEvent on the main thread.
  virtual void ArmRefreshTimer(std::shared_ptr<VideoState> is, int ms) = 0;

  // For the blocking event loop of FFplay_init: waits for the next event.
  // False when no event can come any more.
  virtual bool WaitEvent(PlayerEvent* event) = 0;

  // Whether SetVideoMode makes the surface the picture's size. When not (a
  // window whose size is its own business), a new picture size needs no new
  // surface and the video thread does not wait for one.
  virtual bool SizedByPicture() const { return true; }

  // The engine's end of the program (the quit key, a quit event, a file that
  // cannot be played): vantello-play ends the process with `status`. A
  // program that goes on (the desktop application) learns from FileEnded,
  // called just before, why.
  virtual void Exit(int status) = 0;

  // On the main thread, once for each way the current file ends: at its end
  // (again after a seek that plays it to the end once more), on the user's
  // quit, or on a failure. Events of files closed since are not reported.
  virtual void FileEnded(const PlayerEnd& end) { (void)end; }

  // On the main thread, each time the current file's sound opens its device
  // (`opened`) or fails to (`error` says why; the file then plays its
  // pictures only). Not told for files closed since, nor when the sound
  // could not start at all (FFplay_Start's warning).
  virtual void SoundDevice(const std::string& filename, bool opened, const std::string& error) {
    (void)filename;
    (void)opened;
    (void)error;
  }

  // The part of the screen a window may take (without panels and docks);
  // false when not known. The first window of a file fits into it.
  virtual bool UsableArea(int* width, int* height) {
    (void)width;
    (void)height;
    return false;
  }
};
