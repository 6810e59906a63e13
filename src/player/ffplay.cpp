// The playback engine's control interface, its event handling and the media
// information probe of the player.
#include "player/ffplay.h"

#include <SDL.h>

extern "C" {
#include <libavutil/time.h>
}

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "log/log.h"
#include "player/player_internal.h"
#include "transcoder/probe.h"

namespace {

constexpr int kFirstRefreshMs = 40;

// Copies `text` into a fixed field, cut to fit.
template <std::size_t N>
void CopyField(char (&field)[N], const char* text) {
  std::snprintf(field, N, "%s", text ? text : "");
}

// Whole seconds of a time in microseconds, truncated toward zero; `unknown`
// when the time is.
double WholeSeconds(int64_t us, double unknown) {
  return us == AV_NOPTS_VALUE ? unknown : static_cast<double>(us / 1000000);
}

void stream_Incr_seek(VideoState* is, double incr) {
  const bool by_bytes = is->settings.seek_by_bytes != 0;
  int64_t target = 0;
  if (by_bytes) {
    const int64_t bit_rate = is->file_bit_rate;
    incr = bit_rate ? incr * static_cast<double>(bit_rate) / 60.0 : incr * 180000.0;
    target = static_cast<int64_t>(static_cast<double>(is->file_position) + incr);
  } else {
    target = static_cast<int64_t>((get_master_clock(is) + incr) * 1000000.0);
  }
  if (is->seek_pending) return;  // a request while one is pending is dropped
  is->seek_target = target;
  is->seek_mode = (static_cast<int64_t>(incr) < 0 ? AVSEEK_FLAG_BACKWARD : 0) |
                  (by_bytes ? AVSEEK_FLAG_BYTE : 0);
  is->seek_pending = 1;
  WakeThreads(is);
}

// Pauses or resumes; a resumed file's refresh chain starts again.
void TogglePause(VideoState* is) {
  stream_pause(is);
  if (!is->paused) WakeRefresh(is);
}

// Tells the program why the current file ended.
void ReportEnd(VideoState* is, PlayerEndReason reason, const std::string& error = {}) {
  PlayerOutput* out = engine().output;
  if (!out || !is) return;
  PlayerEnd end;
  end.reason = reason;
  end.filename = is->filename;
  end.error = error;
  out->FileEnded(end);
}

// The user's quit: the file ends with it, then the program.
void Quit() {
  ReportEnd(engine().cur_stream.get(), PlayerEndReason::kQuit);
  do_exit();
}

void HandleKey(int key) {
  PlayerEngine& e = engine();
  VideoState* cur = e.cur_stream.get();
  switch (key) {
    case kKeyEscape:
    case 'q':
      Quit();
      break;
    case 'p':
    case ' ':
      if (cur) TogglePause(cur);
      step = 0;
      break;
    case 's':
      // Single step: play on until the next picture, then pause again.
      if (cur) {
        if (cur->paused) TogglePause(cur);
        step = 1;
      }
      break;
    case 'a':
      if (cur) {
        cur->cycle_request[AVMEDIA_TYPE_AUDIO] = 1;
        WakeThreads(cur);
      }
      break;
    case 'v':
      if (cur) {
        cur->cycle_request[AVMEDIA_TYPE_VIDEO] = 1;
        WakeThreads(cur);
      }
      break;
    case 't':
      if (cur) {
        cur->cycle_request[AVMEDIA_TYPE_SUBTITLE] = 1;
        WakeThreads(cur);
      }
      break;
    case 'w':
      if (cur) cur->show_waves = !cur->show_waves;
      break;
    case 'd': {
      const DeinterlaceMode mode = NextDeinterlaceMode(e.deinterlace);
      FFplay_set_deinterlace(mode);
      vlog::Print(AV_LOG_INFO, "Deinterlace: %s\n",
                  mode == DeinterlaceMode::kAutomatic ? "automatic"
                  : mode == DeinterlaceMode::kOn      ? "on"
                                                      : "off");
      break;
    }
    case kKeyUp:
      FFplay_stream_Incr_seek(60.0);
      break;
    case kKeyDown:
      FFplay_stream_Incr_seek(-60.0);
      break;
    case kKeyRight:
      FFplay_stream_Incr_seek(10.0);
      break;
    case kKeyLeft:
      FFplay_stream_Incr_seek(-10.0);
      break;
    default:
      break;  // f too: full screen is the window's business
  }
}

// Makes the surface of the size FFplay_resize asked for, and shows the
// picture again in it.
void ApplyResize(VideoState* is) {
  PlayerEngine& e = engine();
  std::lock_guard lock(e.control_lock);
  if (!e.resize_pending) return;
  e.resize_pending = false;
  int surface_w = 0, surface_h = 0;
  std::string error;
  if (e.output && e.output->SetVideoMode(e.resize_width, e.resize_height, false, &surface_w,
                                         &surface_h, &error)) {
    is->width = surface_w;
    is->height = surface_h;
    e.screen_width = e.resize_width;
    e.screen_height = e.resize_height;
    DrawShownPicture(is);
  } else {
    vlog::Print(AV_LOG_ERROR, "SDL: could not set video mode (%s) - exiting\n", error.c_str());
    PostPlayerEvent(kPlayerQuitEvent, is, "SDL: could not set video mode (" + error + ")");
  }
}

}  // namespace

PlayerEngine& engine() {
  static PlayerEngine instance;
  return instance;
}

std::shared_ptr<VideoState> FFplay_CurrentStream() {
  return engine().cur_stream;
}

void PostPlayerEvent(int type, VideoState* is, std::string text) {
  PlayerOutput* out = engine().output;
  if (!out || !is) return;
  PlayerEvent event;
  event.type = type;
  event.text = std::move(text);
  event.is = is->self.lock();
  if (event.is) out->PostEvent(std::move(event));
}

void stream_close(VideoState* is) {
  is->abort_flag = 1;
  WakeThreads(is);
  // The demux thread's end closes every stream and the file.
  if (is->demux_thread.joinable()) is->demux_thread.join();
  {
    std::lock_guard lock(is->pict_lock);
    for (PictureSlot& slot : is->pictures) slot.picture.reset();
    is->pict_count = 0;
  }
  is->shown_picture.reset();
  is->closed = 1;
}

void do_exit() {
  PlayerEngine& e = engine();
  if (e.cur_stream) {
    stream_close(e.cur_stream.get());
    const bool show_status = e.cur_stream->settings.show_status != 0;
    e.cur_stream.reset();
    if (show_status) vlog::WriteStatus(AV_LOG_INFO, "\n");
  } else if (player_settings().show_status) {
    vlog::WriteStatus(AV_LOG_INFO, "\n");
  }
  if (e.output) e.output->Exit(0);
}

int FFplay_Start(PlayerOutput* output, int width, int height) {
  vlog::InstallLibraryCallback();
  PlayerEngine& e = engine();
  e.output = output;
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) < 0) {
    // Without a sound device files still play, silently.
    vlog::Print(AV_LOG_WARNING, "SDL: could not initialize audio (%s); playing without sound\n",
                SDL_GetError());
    e.audio_available = false;
  } else {
    e.audio_available = true;
  }
  int surface_w = 0, surface_h = 0;
  std::string error;
  if (!output->SetVideoMode(width > 0 ? width : 640, height > 0 ? height : 480, false, &surface_w,
                            &surface_h, &error)) {
    vlog::Print(AV_LOG_ERROR, "SDL: could not set video mode (%s) - exiting\n", error.c_str());
    output->Exit(1);
    return -1;
  }
  return 0;
}

void FFplay_init(PlayerOutput* output, int width, int height) {
  if (FFplay_Start(output, width, height) < 0) return;
  PlayerEvent event;
  while (output->WaitEvent(&event)) {
    FFplay_HandleEvent(event);
    event = PlayerEvent();
  }
}

void FFplay_HandleEvent(const PlayerEvent& event) {
  PlayerEngine& e = engine();
  switch (event.type) {
    case kPlayerKeyDown:
      HandleKey(event.key);
      break;
    case kPlayerQuit:
      Quit();
      break;
    case kPlayerQuitEvent:
      // Only the current file's failure ends the program: one closed since
      // (stopped while it opened, or replaced) is of no concern any more.
      if (event.is && e.cur_stream == event.is) {
        ReportEnd(event.is.get(), PlayerEndReason::kFailure, event.text);
        do_exit();
      }
      break;
    case kPlayerResize:
      FFplay_resize(event.width, event.height);
      e.flag_resize = 1;
      break;
    case kPlayerResizeApplyEvent:
      if (event.is && e.cur_stream == event.is) ApplyResize(event.is.get());
      break;
    case kPlayerAllocEvent:
      // A request of a file closed since is stale: its window is gone.
      if (event.is && e.cur_stream == event.is && !event.is->closed && !event.is->abort_flag)
        alloc_picture(event.is.get());
      break;
    case kPlayerRefreshEvent:
      if (event.is) video_refresh_timer(event.is);
      break;
    case kPlayerSoundOpenedEvent:
    case kPlayerSoundFailedEvent:
      if (event.is && e.cur_stream == event.is && e.output)
        e.output->SoundDevice(event.is->filename, event.type == kPlayerSoundOpenedEvent,
                              event.text);
      break;
    case kPlayerDemuxEndEvent:
      if (event.is && e.cur_stream == event.is) {
        stream_close(e.cur_stream.get());
        e.cur_stream.reset();
      }
      break;
    default:
      break;
  }
}

int FFplay_Open(int argc, const char* const* argv, int width, int height) {
  PlayerEngine& e = engine();
  // A file still open is closed first: left running it could not be stopped.
  if (e.cur_stream) FFplay_stop();
  ResetPlayerSettings();
  e.screen = false;
  e.screen_width = width;
  e.screen_height = height;
  e.fs_screen_width = 0;
  e.fs_screen_height = 0;
  try {
    parse_options(argc, argv, PlayerOptionTable(), player_opt_input_file);
  } catch (const OptionExit& exit) {
    if (e.output) e.output->Exit(exit.status);
    return -1;
  }
  PlayerSettings& s = player_settings();
  if (s.input_filename.empty()) return -1;
  if (s.display_disable) s.video_disable = 1;
  e.is_full_screen = s.is_full_screen;
  if (s.screen_width || s.screen_height) {
    e.screen_width = s.screen_width;
    e.screen_height = s.screen_height;
  }

  std::lock_guard lock(e.control_lock);
  auto is = std::make_shared<VideoState>();
  is->self = is;
  is->settings = s;
  is->filename = s.input_filename;
  is->left = is->top = 0;
  is->sync_mode = s.av_sync_type;
  is->deinterlace = static_cast<int>(e.deinterlace);
  try {
    is->demux_thread = std::thread(decode_thread, is.get());
  } catch (const std::system_error&) {
    return -1;
  }
  if (e.output) e.output->ArmRefreshTimer(is, kFirstRefreshMs);
  e.cur_stream = std::move(is);
  return 0;
}

int FFplay_pause() {
  PlayerEngine& e = engine();
  std::lock_guard lock(e.control_lock);
  if (!e.cur_stream) return -1;
  TogglePause(e.cur_stream.get());
  return 0;
}

int FFplay_stop() {
  PlayerEngine& e = engine();
  std::lock_guard lock(e.control_lock);
  if (e.cur_stream) {
    stream_close(e.cur_stream.get());
    e.cur_stream.reset();
  }
  return 0;
}

double FFplay_get_position() {
  PlayerEngine& e = engine();
  std::lock_guard lock(e.control_lock);
  VideoState* is = e.cur_stream.get();
  if (!is || !is->file_open) return -1;
  const double duration = WholeSeconds(is->file_duration, AV_NOPTS_VALUE / 1000000);
  const double start = WholeSeconds(is->file_start_time, 0);
  return std::min(duration, get_master_clock(is) - start);
}

double FFplay_get_duration() {
  PlayerEngine& e = engine();
  std::lock_guard lock(e.control_lock);
  VideoState* is = e.cur_stream.get();
  if (!is || !is->file_open) return -1;
  return WholeSeconds(is->file_duration, AV_NOPTS_VALUE / 1000000);
}

int FFplay_get_play_state() {
  PlayerEngine& e = engine();
  std::lock_guard lock(e.control_lock);
  VideoState* is = e.cur_stream.get();
  if (!is) return kPlayStateClosed;
  if (is->abort_flag) return kPlayStateClosing;
  if (is->paused) return kPlayStatePaused;
  return kPlayStatePlaying;
}

int FFplay_get_volume() {
  PlayerEngine& e = engine();
  std::lock_guard lock(e.control_lock);
  if (!e.cur_stream) return -1;
  return e.cur_stream->volume * 100 / 128;
}

int FFpaly_set_volume(int volume) {
  PlayerEngine& e = engine();
  std::lock_guard lock(e.control_lock);
  if (!e.cur_stream) return -1;
  e.cur_stream->volume = volume * 128 / 100;
  return volume;
}

int FFplay_set_speed(double speed) {
  PlayerEngine& e = engine();
  std::lock_guard lock(e.control_lock);
  if (!e.cur_stream) return -1;
  e.cur_stream->speed = std::clamp(speed, kMinSpeed, kMaxSpeed);
  return 0;
}

std::vector<PlayerTrack> FFplay_tracks() {
  PlayerEngine& e = engine();
  std::lock_guard lock(e.control_lock);
  VideoState* is = e.cur_stream.get();
  std::vector<PlayerTrack> tracks;
  if (!is || !is->file_open) return tracks;
  const bool sidecar_shown = is->sidecar_shown != 0;
  std::lock_guard tracks_lock(is->tracks_lock);
  for (const VideoState::Track& t : is->tracks) {
    PlayerTrack track;
    track.kind = t.kind == AVMEDIA_TYPE_AUDIO ? TrackKind::kAudio : TrackKind::kSubtitle;
    track.index = t.index;
    track.language = t.language;
    track.title = t.title;
    track.current = t.kind == AVMEDIA_TYPE_AUDIO ? is->audio_index == t.index
                                                 : !sidecar_shown && is->subtitle_index == t.index;
    tracks.push_back(std::move(track));
  }
  if (!is->sidecar_name.empty()) {
    PlayerTrack track;
    track.kind = TrackKind::kSubtitle;
    track.index = kSubtitleFileTrack;
    track.language = is->sidecar_name;
    track.current = sidecar_shown;
    tracks.push_back(std::move(track));
  }
  return tracks;
}

int FFplay_select_track(TrackKind kind, int index) {
  PlayerEngine& e = engine();
  std::lock_guard lock(e.control_lock);
  VideoState* is = e.cur_stream.get();
  if (!is || !is->file_open) return -1;
  bool known = kind == TrackKind::kSubtitle && index == kNoTrack;
  {
    std::lock_guard tracks_lock(is->tracks_lock);
    if (kind == TrackKind::kSubtitle && index == kSubtitleFileTrack)
      known = !is->sidecar_name.empty();
    const int wanted = kind == TrackKind::kAudio ? AVMEDIA_TYPE_AUDIO : AVMEDIA_TYPE_SUBTITLE;
    for (const VideoState::Track& t : is->tracks) known |= t.index == index && t.kind == wanted;
  }
  if (!known) return -1;
  is->choice_request[kind == TrackKind::kAudio ? AVMEDIA_TYPE_AUDIO : AVMEDIA_TYPE_SUBTITLE] =
      index;
  WakeThreads(is);
  return 0;
}

int FFplay_FullSceen() {
  PlayerEngine& e = engine();
  e.is_full_screen = !e.is_full_screen;
  if (e.cur_stream && video_open(e.cur_stream.get()) == 0) DrawShownPicture(e.cur_stream.get());
  return 0;
}

void FFplay_set_deinterlace(DeinterlaceMode mode) {
  PlayerEngine& e = engine();
  e.deinterlace = mode;
  if (e.cur_stream) e.cur_stream->deinterlace = static_cast<int>(mode);
}

DeinterlaceMode FFplay_get_deinterlace() {
  return engine().deinterlace;
}

int FFplay_ResizeFlag() {
  PlayerEngine& e = engine();
  if (!e.flag_resize) return 0;
  e.flag_resize = 0;
  return 1;
}

int FFplay_set_position(double seconds) {
  PlayerEngine& e = engine();
  std::lock_guard lock(e.control_lock);
  VideoState* is = e.cur_stream.get();
  if (!is) return -1;
  const double master = get_master_clock(is);
  const double start = is->file_open ? WholeSeconds(is->file_start_time, 0) : 0;
  const auto relative = static_cast<int64_t>(seconds - master - start);
  if (is->seek_pending) return -1;  // a request while one is pending is dropped
  const bool by_bytes = is->settings.seek_by_bytes != 0;
  int64_t target = 0;
  if (by_bytes) {
    // Positions are times; a byte target comes from the file's bit rate.
    target = static_cast<int64_t>(seconds * static_cast<double>(is->file_bit_rate) / 8);
  } else {
    // The position counts from the file's start time, the seek from zero.
    target = static_cast<int64_t>((seconds + start) * 1000000);
  }
  is->seek_target = target;
  is->seek_mode = (relative < 0 ? AVSEEK_FLAG_BACKWARD : 0) | (by_bytes ? AVSEEK_FLAG_BYTE : 0);
  is->seek_pending = 1;
  WakeThreads(is);
  return 0;
}

void FFplay_stream_Incr_seek(double seconds) {
  if (VideoState* is = engine().cur_stream.get()) stream_Incr_seek(is, seconds);
}

int FFplay_resize(int width, int height) {
  PlayerEngine& e = engine();
  std::lock_guard lock(e.control_lock);
  if (!e.cur_stream) return -1;
  // Carried out on the next event: the caller (a window's resize handler)
  // never waits for the surface.
  e.resize_width = width;
  e.resize_height = height;
  e.resize_pending = true;
  PostPlayerEvent(kPlayerResizeApplyEvent, e.cur_stream.get());
  return 0;
}

int FFplay_AVInfo(AVInfo* info) {
  // The converter's probe; the player shows the picture as decoded and an
  // unknown duration the way FFplay_get_duration does.
  MediaProbe probe;
  // A name that is not terminated inside its field names no file.
  const bool named = std::memchr(info->filename, '\0', sizeof info->filename) != nullptr;
  const int result = named ? ProbeMediaFile(info->filename, &probe) : -1;
  CopyField(info->video_codec, probe.video_codec.c_str());
  CopyField(info->audio_codec, probe.audio_codec.c_str());
  info->video_framerate = probe.frame_rate;
  info->width = probe.coded_width;
  info->height = probe.coded_height;
  info->aspectratio = probe.coded_height != 0 ? static_cast<double>(probe.coded_width) /
                                                    static_cast<double>(probe.coded_height)
                                              : 0;
  info->rotation = probe.rotation;
  info->sample_aspect_num = probe.sample_aspect_num;
  info->sample_aspect_den = probe.sample_aspect_den;
  info->audio_channels = probe.channels;
  info->audio_samplerate = probe.sample_rate;
  info->audio_bitrate = probe.audio_bit_rate;
  info->filesize = probe.file_size;
  info->duration = static_cast<int64_t>(WholeSeconds(probe.duration_us, AV_NOPTS_VALUE / 1000000));
  return result;
}
