// The playback engine's output in an SDL window: an SDL renderer draws the
// pictures, SDL's event queue carries the engine's events to the main thread
// and SDL timers drive the refresh.
#pragma once

#include <SDL.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "player/player_output.h"
#include "player/rgb_scaler.h"

extern "C" {
#include <libswscale/swscale.h>
}

struct SdlWindowDeleter {
  void operator()(SDL_Window* w) const { SDL_DestroyWindow(w); }
};
struct SdlRendererDeleter {
  void operator()(SDL_Renderer* r) const { SDL_DestroyRenderer(r); }
};
struct SdlTextureDeleter {
  void operator()(SDL_Texture* t) const { SDL_DestroyTexture(t); }
};
using SdlWindowPtr = std::unique_ptr<SDL_Window, SdlWindowDeleter>;
using SdlRendererPtr = std::unique_ptr<SDL_Renderer, SdlRendererDeleter>;
using SdlTexturePtr = std::unique_ptr<SDL_Texture, SdlTextureDeleter>;
struct SdlSwsDeleter {
  void operator()(SwsContext* c) const { sws_freeContext(c); }
};
struct SdlFrameDeleter {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};

// Made after SDL_Init(SDL_INIT_VIDEO | SDL_INIT_TIMER | SDL_INIT_EVENTS), on
// the main thread, which makes every call but WakeUp and ArmRefreshTimer.
// Exit and the destructor end SDL: the timers and queued events the output
// handed to SDL live until SDL does, and are freed only then.
class SdlOutput final : public PlayerOutput {
 public:
  // Registers the SDL event type that carries the engine's events; throws
  // std::runtime_error when SDL has none left.
  SdlOutput();
  ~SdlOutput() override;
  SdlOutput(const SdlOutput&) = delete;
  SdlOutput& operator=(const SdlOutput&) = delete;

  bool SetVideoMode(int width, int height, bool full_screen, int* surface_width,
                    int* surface_height, std::string* error) override;
  void SetCaption(const std::string& title, const std::string& icon_title) override;
  void DrawPicture(const AVFrame* picture, PlayerRect rect) override;
  void DrawPictureRotated(const AVFrame* picture, PlayerRect rect, int rotation) override;
  bool UsableArea(int* width, int* height) override;
  void FillRect(PlayerRect rect, PlayerColor color) override;
  void Present() override;
  bool WakeUp() override;
  void ArmRefreshTimer(std::shared_ptr<VideoState> is, int ms) override;
  bool WaitEvent(PlayerEvent* event) override;
  // Ends SDL, then the process with `status`; with 1 for a 0 when the file
  // could not be played.
  [[noreturn]] void Exit(int status) override;
  // Remembers a file that could not be played, for the exit status.
  void FileEnded(const PlayerEnd& end) override;

  // Called from WaitEvent for a left click in the window, with the click's
  // place across the window's width (0 at the left edge, 1 at the right).
  void SetClickHandler(std::function<void(double fraction)> handler) {
    click_handler_ = std::move(handler);
  }

 private:
  // One of the engine's events on its way through SDL: a timer's parameter
  // while it waits, then a user event's data1 until WaitEvent takes it.
  struct Carried {
    PlayerEvent event;
    SdlOutput* output = nullptr;  // for the timer callback
  };

  static Uint32 RefreshTimerCallback(Uint32 interval, void* param);
  // Queues `carried` as the engine's user event; on failure it is freed.
  // Called with lock_ held.
  bool PushLocked(std::unique_ptr<Carried> carried);
  // Frees the engine's events still queued and the pending timers' events,
  // and ends SDL; the output then makes no more calls into SDL.
  void Shutdown();
  // One drawing step of a frame: a filled rectangle, or the picture texture
  // (turned `rotation` degrees clockwise) into `rect`.
  struct Op {
    bool picture = false;
    SDL_Rect rect{};
    PlayerColor color;
    int rotation = 0;
  };
  void Render(const Op& op);
  // The picture as the texture can take it: SDL's renderers know full-range
  // BT.601 and limited BT.601 and BT.709; a full-range BT.709 picture is
  // brought to limited range first. Sets the conversion mode it needs.
  const AVFrame* TexturePicture(const AVFrame* picture, SDL_YUV_CONVERSION_MODE* mode);
  // The picture converted to RGB at `width` x `height` into picture_.
  bool UpdateRgbTexture(const AVFrame* picture, int width, int height);
  // Draws the picture texture made last into `rect`, turned by `rotation`,
  // and keeps it to draw again after an exposure.
  void DrawPictureOp(PlayerRect rect, int rotation);
  // Draws the frame last shown again and shows it (the window was uncovered).
  void Repaint();

  Uint32 event_type_ = 0;  // the registered SDL event type (set once)

  // Shared with the threads that post events and with SDL's timer thread.
  std::mutex lock_;
  // Under lock_: the events of timers that have not fired yet, keyed by the
  // timer's parameter. A timer's callback takes its own out; the rest are
  // freed after SDL's timer thread has ended.
  std::unordered_map<const Carried*, std::unique_ptr<Carried>> pending_timers_;
  bool closing_ = false;  // under lock_: no more events are queued

  // Main thread only.
  SdlWindowPtr window_;
  SdlRendererPtr renderer_;
  // The steps of the frame being drawn, and of the one last shown (to paint
  // an uncovered window again from the picture texture).
  std::vector<Op> ops_, shown_ops_;
  // SDL's software renderer converts and scales on one thread with a slow
  // filter: for it, pictures are converted to RGB at their size on screen
  // in slices on every core (rgb_), and only copied by SDL.
  bool rgb_pictures_ = false;
  RgbScaler rgb_;
  // Streaming texture of picture_width_ x picture_height_: IYUV, or RGB888
  // at the size on screen when rgb_pictures_.
  SdlTexturePtr picture_;
  int picture_width_ = 0, picture_height_ = 0;
  // The colour conversion picture_ was made for (an OpenGL renderer keeps
  // the one in force when the texture is made).
  SDL_YUV_CONVERSION_MODE picture_mode_ = SDL_YUV_CONVERSION_BT601;
  // Full-range BT.709 pictures, brought to limited range.
  std::unique_ptr<SwsContext, SdlSwsDeleter> range_scaler_;
  std::unique_ptr<AVFrame, SdlFrameDeleter> limited_;
  // The window size the last SetVideoMode left: a size-changed event for
  // this size is the output's own doing and not passed on.
  int mode_width_ = 0, mode_height_ = 0;
  bool full_screen_ = false;
  bool shown_ = false;   // the window is made hidden and shown with its first frame
  bool ended_ = false;   // Shutdown has run
  bool failed_ = false;  // a file could not be played (FileEnded)
  std::function<void(double)> click_handler_;
};
