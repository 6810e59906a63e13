#include "player/cli/sdl_output.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <utility>

#include "player/display.h"

namespace {

constexpr Uint32 kFullScreenFlag = SDL_WINDOW_FULLSCREEN_DESKTOP;

bool Fail(std::string* error) {
  if (error) *error = SDL_GetError();
  return false;
}

// The engine's key code of an SDL key, 0 for keys the engine has no use for.
int KeyCode(SDL_Keycode sym) {
  switch (sym) {
    case SDLK_ESCAPE:
      return kKeyEscape;
    case SDLK_UP:
      return kKeyUp;
    case SDLK_DOWN:
      return kKeyDown;
    case SDLK_RIGHT:
      return kKeyRight;
    case SDLK_LEFT:
      return kKeyLeft;
    default:
      // Printable keys are their (unshifted) ASCII character.
      return sym >= 32 && sym < 127 ? static_cast<int>(sym) : 0;
  }
}

// Whether the renderer draws with an OpenGL that runs on the processor
// (Mesa's llvmpipe or softpipe, as on machines without a graphics card or
// under Xvfb): there, every picture's colour conversion and scaling costs
// about twice what SDL's own software renderer takes.
bool SoftwareOpenGl(SDL_Renderer* renderer) {
  SDL_RendererInfo info;
  if (SDL_GetRendererInfo(renderer, &info) < 0 || std::strncmp(info.name, "opengl", 6) != 0)
    return false;
  using GetString = const unsigned char* (*)(unsigned int);
  constexpr unsigned int kGlRenderer = 0x1F01;  // GL_RENDERER
  const auto get_string = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
  if (!get_string) return false;
  const auto* name = reinterpret_cast<const char*>(get_string(kGlRenderer));
  return name && (std::strstr(name, "llvmpipe") || std::strstr(name, "softpipe") ||
                  std::strstr(name, "Software Rasterizer"));
}

// Whether the machine has a graphics device OpenGL could run on: a DRM
// render node this user may open. Without one OpenGL is drawn by the
// processor, and merely loading it (Mesa with LLVM) costs the process some
// 45 MB of memory.
bool HasRenderNode() {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", error)) {
    if (entry.path().filename().string().rfind("renderD", 0) == 0 &&
        access(entry.path().c_str(), R_OK | W_OK) == 0)
      return true;
  }
  return false;
}

}  // namespace

SdlOutput::SdlOutput() {
  event_type_ = SDL_RegisterEvents(1);
  if (event_type_ == static_cast<Uint32>(-1))
    throw std::runtime_error("SDL has no event type left for the player");
}

SdlOutput::~SdlOutput() {
  Shutdown();
}

bool SdlOutput::SetVideoMode(int width, int height, bool full_screen, int* surface_width,
                             int* surface_height, std::string* error) {
  if (!window_) {
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "linear");
    // Made hidden: it is shown with its first frame, at the size the file
    // wants by then, and never if the file does not play.
    SdlWindowPtr window(SDL_CreateWindow(
        "Vantello", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height,
        SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIDDEN | (full_screen ? kFullScreenFlag : 0)));
    if (!window) return Fail(error);
    // Unless the user chose a renderer, OpenGL drawn by the processor is
    // left for SDL's own software renderer, which is twice as fast at it;
    // without a graphics device it is not even tried.
    const char* chosen = SDL_GetHint(SDL_HINT_RENDER_DRIVER);
    const bool user_chose = chosen && *chosen;
    SdlRendererPtr renderer;
    if (user_chose || HasRenderNode())
      renderer.reset(SDL_CreateRenderer(window.get(), -1, SDL_RENDERER_ACCELERATED));
    if (renderer && !user_chose && SoftwareOpenGl(renderer.get())) renderer.reset();
    if (!renderer && !user_chose) {
      // SDL would otherwise hand the software renderer's frames to the
      // window through an OpenGL texture, drawn by that same processor-run
      // OpenGL: four fifths of the player's processor time at 1080p. The
      // window's own frame buffer (shared memory on X11) takes them as they
      // are. The environment's SDL_FRAMEBUFFER_ACCELERATION still decides.
      SDL_SetHintWithPriority(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0", SDL_HINT_NORMAL);
    }
    if (!renderer) renderer.reset(SDL_CreateRenderer(window.get(), -1, SDL_RENDERER_SOFTWARE));
    if (!renderer) return Fail(error);
    SDL_RendererInfo info;
    rgb_pictures_ =
        SDL_GetRendererInfo(renderer.get(), &info) == 0 && std::strcmp(info.name, "software") == 0;
    window_ = std::move(window);
    renderer_ = std::move(renderer);
  } else {
    if (full_screen != full_screen_ &&
        SDL_SetWindowFullscreen(window_.get(), full_screen ? kFullScreenFlag : 0) < 0)
      return Fail(error);
    if (!full_screen) SDL_SetWindowSize(window_.get(), width, height);
    // Not shown yet: it appears in the middle of the screen at its new size.
    if (!shown_)
      SDL_SetWindowPosition(window_.get(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
  }
  full_screen_ = full_screen;

  int w = 0, h = 0;
  if (SDL_GetRendererOutputSize(renderer_.get(), &w, &h) < 0) return Fail(error);
  SDL_GetWindowSize(window_.get(), &mode_width_, &mode_height_);
  // A window made full screen while hidden keeps its first size until it is
  // shown: the surface is the screen's.
  SDL_DisplayMode desktop;
  const int display = SDL_GetWindowDisplayIndex(window_.get());
  if (full_screen && SDL_GetDesktopDisplayMode(display < 0 ? 0 : display, &desktop) == 0 &&
      desktop.w > 0 && desktop.h > 0) {
    w = desktop.w;
    h = desktop.h;
    mode_width_ = w;
    mode_height_ = h;
  }
  // What was shown was for the old size.
  shown_ops_.clear();
  *surface_width = w;
  *surface_height = h;
  return true;
}

void SdlOutput::SetCaption(const std::string& title, const std::string& /*icon_title*/) {
  if (window_) SDL_SetWindowTitle(window_.get(), title.c_str());
}

void SdlOutput::DrawPicture(const AVFrame* picture, PlayerRect rect) {
  DrawPictureRotated(picture, rect, 0);
}

bool SdlOutput::UpdateRgbTexture(const AVFrame* picture, int width, int height) {
  const uint8_t* bits = rgb_.Scale(picture, width, height);
  if (!bits) return false;
  if (!picture_ || width != picture_width_ || height != picture_height_) {
    picture_width_ = width;
    picture_height_ = height;
    picture_.reset(SDL_CreateTexture(renderer_.get(), SDL_PIXELFORMAT_RGB888,
                                     SDL_TEXTUREACCESS_STREAMING, width, height));
    if (!picture_) return false;
  }
  return SDL_UpdateTexture(picture_.get(), nullptr, bits, RgbScaler::Stride(width)) == 0;
}

void SdlOutput::DrawPictureRotated(const AVFrame* picture, PlayerRect rect, int rotation) {
  if (!renderer_ || !picture) return;
  if (rgb_pictures_) {
    // Made at the size it takes on screen (before a quarter turn, the
    // other shape): SDL only copies it.
    const bool quarter = rotation == 90 || rotation == 270;
    if (rect.w <= 0 || rect.h <= 0 ||
        !UpdateRgbTexture(picture, quarter ? rect.h : rect.w, quarter ? rect.w : rect.h))
      return;
    DrawPictureOp(rect, rotation);
    return;
  }
  SDL_YUV_CONVERSION_MODE mode = SDL_YUV_CONVERSION_BT601;
  picture = TexturePicture(picture, &mode);
  if (!picture) return;
  // Set for every picture: the software renderer converts when the texture
  // is updated, OpenGL with what was in force when the texture was made.
  SDL_SetYUVConversionMode(mode);
  if (!picture_ || picture->width != picture_width_ || picture->height != picture_height_ ||
      mode != picture_mode_) {
    picture_width_ = picture->width;
    picture_height_ = picture->height;
    picture_mode_ = mode;
    picture_.reset(SDL_CreateTexture(renderer_.get(), SDL_PIXELFORMAT_IYUV,
                                     SDL_TEXTUREACCESS_STREAMING, picture_width_, picture_height_));
    if (!picture_) {
      // Told once per picture size; the pictures of this size are not shown.
      std::fprintf(stderr, "SDL: could not make a %dx%d picture texture (%s)\n", picture_width_,
                   picture_height_, SDL_GetError());
    }
  }
  if (!picture_) return;
  SDL_UpdateYUVTexture(picture_.get(), nullptr, picture->data[0], picture->linesize[0],
                       picture->data[1], picture->linesize[1], picture->data[2],
                       picture->linesize[2]);
  DrawPictureOp(rect, rotation);
}

void SdlOutput::DrawPictureOp(PlayerRect rect, int rotation) {
  Op op;
  op.picture = true;
  op.rect = {rect.x, rect.y, rect.w, rect.h};
  op.rotation = rotation;
  ops_.push_back(op);
  Render(op);
}

const AVFrame* SdlOutput::TexturePicture(const AVFrame* picture, SDL_YUV_CONVERSION_MODE* mode) {
  const PictureColors colors = ColorsOf(picture);
  if (!colors.full_range) {
    *mode = colors.bt709 ? SDL_YUV_CONVERSION_BT709 : SDL_YUV_CONVERSION_BT601;
    return picture;
  }
  if (!colors.bt709) {
    *mode = SDL_YUV_CONVERSION_JPEG;
    return picture;
  }
  *mode = SDL_YUV_CONVERSION_BT709;
  if (!limited_) limited_.reset(av_frame_alloc());
  if (!limited_) return nullptr;
  AVFrame* dst = limited_.get();
  if (dst->width != picture->width || dst->height != picture->height) {
    av_frame_unref(dst);
    dst->format = AV_PIX_FMT_YUV420P;
    dst->width = picture->width;
    dst->height = picture->height;
    if (av_frame_get_buffer(dst, 0) < 0) return nullptr;
  }
  SwsContext* ctx = sws_getCachedContext(range_scaler_.release(), picture->width, picture->height,
                                         AV_PIX_FMT_YUV420P, dst->width, dst->height,
                                         AV_PIX_FMT_YUV420P, SWS_POINT, nullptr, nullptr, nullptr);
  range_scaler_.reset(ctx);
  if (!ctx) return nullptr;
  const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
  sws_setColorspaceDetails(ctx, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
  sws_scale(ctx, picture->data, picture->linesize, 0, picture->height, dst->data, dst->linesize);
  return dst;
}

void SdlOutput::Render(const Op& op) {
  if (!op.picture) {
    SDL_SetRenderDrawColor(renderer_.get(), op.color.r, op.color.g, op.color.b, 255);
    SDL_RenderFillRect(renderer_.get(), &op.rect);
    return;
  }
  if (!picture_) return;
  if (op.rotation == 0) {
    SDL_RenderCopy(renderer_.get(), picture_.get(), nullptr, &op.rect);
    return;
  }
  // The renderer turns the picture about the centre of its target: for a
  // quarter turn the target is the rectangle of the other shape with the
  // same centre.
  SDL_Rect dst = op.rect;
  if (op.rotation == 90 || op.rotation == 270) {
    dst.w = op.rect.h;
    dst.h = op.rect.w;
    dst.x = op.rect.x + (op.rect.w - dst.w) / 2;
    dst.y = op.rect.y + (op.rect.h - dst.h) / 2;
  }
  SDL_RenderCopyEx(renderer_.get(), picture_.get(), nullptr, &dst, op.rotation, nullptr,
                   SDL_FLIP_NONE);
}

void SdlOutput::FillRect(PlayerRect rect, PlayerColor color) {
  if (!renderer_) return;
  Op op;
  op.rect = {rect.x, rect.y, rect.w, rect.h};
  op.color = color;
  ops_.push_back(op);
  Render(op);
}

void SdlOutput::Present() {
  if (!renderer_) return;
  if (!shown_) {
    SDL_ShowWindow(window_.get());
    shown_ = true;
  }
  // Drawn once, straight into the window's back buffer; what was drawn is
  // kept as a list to paint the window again when it is uncovered.
  SDL_RenderPresent(renderer_.get());
  shown_ops_.swap(ops_);
  ops_.clear();
}

void SdlOutput::Repaint() {
  if (!renderer_ || shown_ops_.empty()) return;
  for (const Op& op : shown_ops_) Render(op);
  SDL_RenderPresent(renderer_.get());
}

bool SdlOutput::UsableArea(int* width, int* height) {
  const int display = window_ ? SDL_GetWindowDisplayIndex(window_.get()) : 0;
  SDL_Rect area;
  if (SDL_GetDisplayUsableBounds(display < 0 ? 0 : display, &area) < 0) return false;
  // Room for the window's frame and title bar.
  *width = area.w - 16;
  *height = area.h - 48;
  return *width > 0 && *height > 0;
}

bool SdlOutput::PushLocked(std::unique_ptr<Carried> carried) {
  SDL_Event ev{};
  ev.type = event_type_;
  ev.user.code = carried->event.type;
  ev.user.data1 = carried.release();  // the queued event owns it until WaitEvent
  if (SDL_PushEvent(&ev) == 1) return true;
  carried.reset(static_cast<Carried*>(ev.user.data1));
  return false;
}

bool SdlOutput::WakeUp() {
  try {
    auto carried = std::make_unique<Carried>();
    carried->event.type = kPlayerPendingEvents;
    std::lock_guard lock(lock_);
    if (closing_) return false;
    return PushLocked(std::move(carried));
  } catch (...) {
    return false;  // engine threads call this: nothing may escape
  }
}

void SdlOutput::ArmRefreshTimer(std::shared_ptr<VideoState> is, int ms) {
  try {
    auto carried = std::make_unique<Carried>();
    carried->event.type = kPlayerRefreshEvent;
    carried->event.is = std::move(is);
    carried->output = this;
    Carried* key = carried.get();
    std::lock_guard lock(lock_);
    if (closing_) return;
    pending_timers_.emplace(key, std::move(carried));
    // The callback waits for lock_, so it finds its event in the map.
    if (SDL_AddTimer(static_cast<Uint32>(std::max(ms, 0)), &RefreshTimerCallback, key) == 0) {
      pending_timers_.erase(key);
      std::fprintf(stderr, "SDL: could not start the refresh timer (%s)\n", SDL_GetError());
    }
  } catch (...) {
    std::fprintf(stderr, "SDL: could not start the refresh timer\n");
  }
}

Uint32 SdlOutput::RefreshTimerCallback(Uint32 /*interval*/, void* param) {
  try {
    // The parameter stays valid while the timer thread runs: only this
    // callback, or Shutdown once SDL has ended that thread, frees it.
    const auto* key = static_cast<const Carried*>(param);
    SdlOutput* self = key->output;
    std::lock_guard lock(self->lock_);
    if (self->closing_) return 0;  // Shutdown frees it
    const auto it = self->pending_timers_.find(key);
    if (it == self->pending_timers_.end()) return 0;
    std::unique_ptr<Carried> carried = std::move(it->second);
    self->pending_timers_.erase(it);
    self->PushLocked(std::move(carried));
  } catch (...) {
    // Nothing may leave SDL's timer thread; the refresh is lost.
  }
  return 0;  // one shot
}

bool SdlOutput::WaitEvent(PlayerEvent* event) {
  SDL_Event ev;
  while (SDL_WaitEvent(&ev)) {
    if (ev.type == event_type_) {
      std::unique_ptr<Carried> carried(static_cast<Carried*>(ev.user.data1));
      if (!carried) continue;
      *event = std::move(carried->event);
      return true;
    }
    PlayerEvent translated;
    switch (ev.type) {
      case SDL_QUIT:
        translated.type = kPlayerQuit;
        break;
      case SDL_KEYDOWN:
        translated.type = kPlayerKeyDown;
        translated.key = KeyCode(ev.key.keysym.sym);
        if (!translated.key) continue;
        break;
      case SDL_MOUSEBUTTONDOWN: {
        int w = 0;
        if (window_) SDL_GetWindowSize(window_.get(), &w, nullptr);
        if (ev.button.button == SDL_BUTTON_LEFT && click_handler_ && w > 0)
          click_handler_(static_cast<double>(ev.button.x) / w);
        continue;
      }
      case SDL_WINDOWEVENT:
        if (ev.window.event == SDL_WINDOWEVENT_EXPOSED) {
          // Repaint what was last shown: a presented window's contents are
          // not kept by the renderer.
          if (shown_) Repaint();
          continue;
        }
        // The output's own resizes come back as size changes too, and a full
        // screen stays as large as the screen.
        if (ev.window.event != SDL_WINDOWEVENT_SIZE_CHANGED || full_screen_ ||
            (ev.window.data1 == mode_width_ && ev.window.data2 == mode_height_))
          continue;
        translated.type = kPlayerResize;
        translated.width = ev.window.data1;
        translated.height = ev.window.data2;
        break;
      default:
        continue;
    }
    *event = std::move(translated);
    return true;
  }
  return false;
}

void SdlOutput::Shutdown() {
  if (ended_) return;
  ended_ = true;
  {
    std::lock_guard lock(lock_);
    closing_ = true;
  }
  // Nothing queues the engine's events any more: free those still queued.
  SDL_Event ev;
  while (SDL_PeepEvents(&ev, 1, SDL_GETEVENT, event_type_, event_type_) == 1)
    std::unique_ptr<Carried> queued(static_cast<Carried*>(ev.user.data1));
  picture_.reset();
  renderer_.reset();
  window_.reset();
  SDL_Quit();  // also ends the timer thread
  std::lock_guard lock(lock_);
  pending_timers_.clear();
}

void SdlOutput::Exit(int status) {
  Shutdown();
  // The engine ends with 0 also when the file could not be played; the
  // program says it failed.
  std::exit(status == 0 && failed_ ? 1 : status);
}

void SdlOutput::FileEnded(const PlayerEnd& end) {
  if (end.reason == PlayerEndReason::kFailure) failed_ = true;
}
