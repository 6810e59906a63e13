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

// Milliseconds before a newly opened file's first refresh; Open hands it to the output's timer.
constexpr int kFirstRefreshMs = 40;

// Copies `text` into a fixed field, cut to fit.
template <std::size_t N>
void CopyField(char (&field)[N], const char* text) {
  // The array reference gives N, so a plain pointer does not compile here. snprintf always
  // terminates the text: a 100-byte field keeps at most 99 characters.
  std::snprintf(field, N, "%s", text ? text : "");
}

// Whole seconds of a time in microseconds, truncated toward zero; `unknown`
// when the time is.
double WholeSeconds(int64_t us, double unknown) {
  // The division is done on integers, so the fraction is gone before the conversion: 90700000
  // gives 90, and -1500000 gives -1.
  return us == AV_NOPTS_VALUE ? unknown : static_cast<double>(us / 1000000);
}

// The application's player, the one the FFplay_* functions work on (main
// thread).
Player* app_player = nullptr;

// A player must have been named with FFplay_SetPlayer before this is called. FFplay_stop and
// FFplay_CurrentStream test app_player themselves and so work without one.
Player& AppPlayer() {
  return *app_player;
}

// Hands the demux thread a seek to `target` (microseconds, or bytes when
// `by_bytes`); false, and nothing asked, while an earlier one is pending.
bool RequestSeek(VideoState* is, int64_t target, bool backward, bool by_bytes) {
  if (is->seek_pending) return false;
  is->seek_target = target;
  is->seek_mode = (backward ? AVSEEK_FLAG_BACKWARD : 0) | (by_bytes ? AVSEEK_FLAG_BYTE : 0);
  // The flag is raised after the target and the mode, so that whoever acts on it finds both filled
  // in; waking the threads before it would let them go back to sleep without seeing the seek.
  is->seek_pending = 1;
  WakeThreads(is);
  return true;
}

// Seeks `incr` seconds on from the place playing (back when negative), by
// bytes when the file was opened with -bytes.
void SeekRelative(VideoState* is, double incr) {
  const bool by_bytes = is->settings.seek_by_bytes != 0;
  int64_t target = 0;
  if (by_bytes) {
    // Seconds to bytes by the file's bit rate (bits per second, 8 to a byte).
    const int64_t bit_rate = is->file_bit_rate;
    // From here on `incr` is in bytes: 10 seconds at 1000000 bit/s become 1250000. A file without
    // a known bit rate is taken at 180000 bytes a second.
    incr = bit_rate ? incr * static_cast<double>(bit_rate) / 8.0 : incr * 180000.0;
    target = static_cast<int64_t>(static_cast<double>(is->file_position) + incr);
  } else {
    target = static_cast<int64_t>((get_master_clock(is) + incr) * 1000000.0);
  }
  // The sign of `incr` gives the direction, in bytes as in seconds. The result is not looked at: a
  // step asked for while another seek is pending is dropped.
  RequestSeek(is, target, static_cast<int64_t>(incr) < 0, by_bytes);
}

// Pauses or resumes; a resumed file's refresh chain starts again.
void TogglePause(VideoState* is) {
  stream_pause(is);
  if (!is->paused) WakeRefresh(is);
}

}  // namespace

int64_t SystemPlayerClock::Now() const {
  return av_gettime_relative();
}

Player::Player(std::shared_ptr<PlayerClock> clock)
    : clock_(clock ? std::move(clock) : std::make_shared<SystemPlayerClock>()),
      base_settings_(DefaultPlayerSettings()) {}

Player::~Player() {
  // Stop joins the file's demux thread, so it comes before the audio subsystem is shut down and
  // while the members the thread reaches through its player still exist.
  Stop();
  if (app_player == this) app_player = nullptr;
  if (audio_started_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

void Player::Post(int type, VideoState* is, std::string text) {
  if (!output || !is) return;
  PlayerEvent event;
  event.type = type;
  event.text = std::move(text);
  // The event holds a shared reference, which keeps the file's state alive until the event is
  // handled even if the file is closed meanwhile. A state already being destroyed gives none, and
  // nothing is queued.
  event.is = is->self.lock();
  if (!event.is) return;
  bool first = false;
  try {
    std::lock_guard lock(events_lock_);
    // Tested before the push: only the event that finds the queue empty wakes the main thread.
    // HandlePendingEvents takes the whole queue at once, so the next event posted after that finds
    // it empty and wakes the thread again.
    first = events_.empty();
    events_.push_back(std::move(event));
  } catch (...) {
    return;  // engine threads call this: nothing may escape; the event is lost
  }
  // One wake-up for a run of events: the main thread drains them all.
  if (first) output->WakeUp();
}

void PostPlayerEvent(int type, VideoState* is, std::string text) {
  if (is->player) is->player->Post(type, is, std::move(text));
}

// Queues the request for HandleEvent, which calls alloc_picture on the main thread. False tells
// the caller that nothing was asked, because there is no output or it is not sized by the picture.
bool AskForPictureWindow(VideoState* is) {
  Player* player = is->player;
  if (!player || !player->output || !player->output->SizedByPicture()) return false;
  player->Post(kPlayerAllocEvent, is);
  return true;
}

// Ends in a fixed order: the flag is set before the wake-up so that woken threads see it, and the
// pictures are released only after the join. It must not run on the demux thread, which cannot
// join itself. A second call finds nothing to join and is harmless.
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

void Player::ReportEnd(VideoState* is, PlayerEndReason reason, const std::string& error) {
  if (!output || !is) return;
  PlayerEnd end;
  end.reason = reason;
  end.filename = is->filename;
  end.error = error;
  output->FileEnded(end);
}

void Player::Quit() {
  // Reported before Exit, which lets go of the file; ReportEnd does nothing without one.
  ReportEnd(cur_stream.get(), PlayerEndReason::kQuit);
  Exit();
}

void Player::Exit() {
  if (cur_stream) {
    stream_close(cur_stream.get());
    // Read while the file's state is still held; the line break is written only after the close,
    // when the demux thread has ended.
    const bool show_status = cur_stream->settings.show_status != 0;
    cur_stream.reset();
    if (show_status) vlog::WriteStatus(AV_LOG_INFO, "\n");
  }
  if (output) output->Exit(0);
}

void Player::HandleKey(int key) {
  VideoState* cur = cur_stream.get();
  switch (key) {
    case kKeyEscape:
    case 'q':
      Quit();
      break;
    case 'p':
    case ' ':
      if (cur) TogglePause(cur);
      // Cancels a single step still under way, so that the key alone decides whether the file
      // plays.
      step_to_next_picture = false;
      break;
    case 's':
      // Single step: play on until the next picture, then pause again.
      if (cur) {
        if (cur->paused) TogglePause(cur);
        step_to_next_picture = true;
      }
      break;
    case 'a':
      if (cur) {
        // Only a request is left here, one flag per media type, and the file's threads are woken
        // to find it. Pressing the key again before it is taken up asks for nothing more.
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
      // The next mode follows from the player's own setting, not the file's, so the key works with
      // no file open too.
      const DeinterlaceMode mode = NextDeinterlaceMode(deinterlace);
      SetDeinterlace(mode);
      vlog::Print(AV_LOG_INFO, "Deinterlace: %s\n",
                  mode == DeinterlaceMode::kAutomatic ? "automatic"
                  : mode == DeinterlaceMode::kOn      ? "on"
                                                      : "off");
      break;
    }
    case kKeyUp:
      SeekBy(60.0);
      break;
    case kKeyDown:
      SeekBy(-60.0);
      break;
    case kKeyRight:
      SeekBy(10.0);
      break;
    case kKeyLeft:
      SeekBy(-10.0);
      break;
    default:
      break;  // f too: full screen is the window's business
  }
}

// Applies the newest size Resize stored. After two resizes in a row the first event applies the
// second size and clears the flag, and the second event returns at once.
void Player::ApplyResize(VideoState* is) {
  std::lock_guard lock(control_lock);
  if (!resize_pending) return;
  resize_pending = false;
  int surface_w = 0, surface_h = 0;
  std::string error;
  if (output &&
      output->SetVideoMode(resize_width, resize_height, false, &surface_w, &surface_h, &error)) {
    // The file keeps the size of the surface actually obtained, while screen_width and
    // screen_height keep the size asked for.
    is->width = surface_w;
    is->height = surface_h;
    screen_width = resize_width;
    screen_height = resize_height;
    DrawShownPicture(is);
  } else {
    vlog::Print(AV_LOG_ERROR, "SDL: could not set video mode (%s) - exiting\n", error.c_str());
    // Posted instead of exiting here: the quit event is handled after this method has returned and
    // released control_lock, and it carries the text for ReportEnd.
    Post(kPlayerQuitEvent, is, "SDL: could not set video mode (" + error + ")");
  }
}

int Player::Start(PlayerOutput* out, int width, int height) {
  vlog::InstallLibraryCallback();
  output = out;
  // Started at most once per player, however often Start is called, so the destructor has one
  // subsystem start to undo. After a failure the next Start tries again.
  if (!audio_started_) {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) < 0) {
      // Without a sound device files still play, silently.
      vlog::Print(AV_LOG_WARNING, "SDL: could not initialize audio (%s); playing without sound\n",
                  SDL_GetError());
    } else {
      audio_started_ = true;
    }
  }
  audio_available_ = audio_started_;
  int surface_w = 0, surface_h = 0;
  std::string error;
  // A width or height that is not positive falls back on its own: 0 x 300 asks for 640 x 300.
  if (!output->SetVideoMode(width > 0 ? width : 640, height > 0 ? height : 480, false, &surface_w,
                            &surface_h, &error)) {
    vlog::Print(AV_LOG_ERROR, "SDL: could not set video mode (%s) - exiting\n", error.c_str());
    output->Exit(1);
    return -1;
  }
  return 0;
}

// Takes the whole queue under the lock and handles it without the lock, so that a handler may post
// new events. Events already taken are out of reach of Stop's clean-up, which is why HandleEvent
// compares an event's file with cur_stream.
void Player::HandlePendingEvents() {
  std::deque<PlayerEvent> events;
  {
    std::lock_guard lock(events_lock_);
    events.swap(events_);
  }
  for (const PlayerEvent& event : events) HandleEvent(event);
}

void Player::HandleEvent(const PlayerEvent& event) {
  switch (event.type) {
    case kPlayerPendingEvents:
      HandlePendingEvents();
      break;
    case kPlayerKeyDown:
      HandleKey(event.key);
      break;
    case kPlayerQuit:
      Quit();
      break;
    case kPlayerQuitEvent:
      // Only the current file's failure ends the program: one closed since
      // (stopped while it opened, or replaced) is of no concern any more.
      if (event.is && cur_stream == event.is) {
        ReportEnd(event.is.get(), PlayerEndReason::kFailure, event.text);
        Exit();
      }
      break;
    case kPlayerResize:
      Resize(event.width, event.height);
      // Set even when no file is open and Resize has returned -1; TakeResizeFlag reports it.
      window_resized = 1;
      break;
    case kPlayerResizeApplyEvent:
      if (event.is && cur_stream == event.is) ApplyResize(event.is.get());
      break;
    case kPlayerAllocEvent:
      // A request of a file closed since is stale: its window is gone.
      if (event.is && cur_stream == event.is && !event.is->closed && !event.is->abort_flag)
        alloc_picture(event.is.get());
      break;
    case kPlayerRefreshEvent:
      if (event.is) video_refresh_timer(event.is);
      break;
    case kPlayerSoundOpenedEvent:
    case kPlayerSoundFailedEvent:
      if (event.is && cur_stream == event.is && output)
        output->SoundDevice(event.is->filename, event.type == kPlayerSoundOpenedEvent, event.text);
      break;
    case kPlayerDemuxEndEvent:
      if (event.is && cur_stream == event.is) {
        // The event still holds a reference, so the state outlives this reset until the event
        // itself is gone.
        stream_close(cur_stream.get());
        cur_stream.reset();
      }
      break;
    default:
      break;
  }
}

// Parses the command line into a fresh copy of the settings, builds the file's state and starts
// its demux thread. Returning 0 means that the thread runs, not that the file could be opened. On
// each -1 no file is current, since the one before has been stopped.
int Player::Open(int argc, const char* const* argv, int width, int height) {
  // A file still open is closed first: left running it could not be stopped.
  if (cur_stream) Stop();
  step_to_next_picture = false;
  // Each file starts from the owner's settings, with option holders of its
  // own: nothing of the file before carries over.
  PlayerSettings s = base_settings_;
  s.holders.reset();
  input_filename_.clear();
  screen = false;
  screen_width = width;
  screen_height = height;
  fs_screen_width = 0;
  fs_screen_height = 0;
  try {
    // Options can end the run by throwing OptionExit; its status goes to the output, and no file
    // state has been made yet.
    ParsePlayerOptions(argc, argv, &s);
  } catch (const OptionExit& exit) {
    if (output) output->Exit(exit.status);
    return -1;
  }
  input_filename_ = s.input_filename;
  if (s.input_filename.empty()) return -1;
  if (s.display_disable) s.video_disable = 1;
  is_full_screen = s.is_full_screen;
  // Giving either size replaces both, so the other one becomes whatever the settings hold.
  if (s.screen_width || s.screen_height) {
    screen_width = s.screen_width;
    screen_height = s.screen_height;
  }

  // Held until cur_stream names the new file: anyone taking the lock sees either no file or one
  // whose fields are filled in. Stop takes this lock itself and is therefore called before it.
  std::lock_guard lock(control_lock);
  auto is = std::make_shared<VideoState>();
  // A weak reference to itself, from which Post makes a shared one out of a plain pointer. It is
  // set before the thread starts, since engine threads post events.
  is->self = is;
  is->player = this;
  is->settings = std::move(s);
  is->filename = is->settings.input_filename;
  is->left = is->top = 0;
  is->sync_mode = is->settings.av_sync_type;
  is->deinterlace = static_cast<int>(deinterlace);
  try {
    // The thread gets a plain pointer and does not keep the state alive. cur_stream does that, and
    // stream_close joins the thread before cur_stream is given up.
    is->demux_thread = std::thread(decode_thread, is.get());
  } catch (const std::system_error&) {
    return -1;
  }
  if (output) output->ArmRefreshTimer(is, kFirstRefreshMs);
  cur_stream = std::move(is);
  return 0;
}

int Player::Pause() {
  std::lock_guard lock(control_lock);
  if (!cur_stream) return -1;
  TogglePause(cur_stream.get());
  return 0;
}

int Player::Stop() {
  std::shared_ptr<VideoState> closing;
  {
    std::lock_guard lock(control_lock);
    if (cur_stream) {
      stream_close(cur_stream.get());
      // Keeps the state alive past both locks: erasing its events below cannot drop the last
      // reference, so the state is not destroyed while events_lock_ is held.
      closing = std::move(cur_stream);
    }
  }
  // Events still queued for the closed file are stale: dropped with it.
  if (closing) {
    std::lock_guard lock(events_lock_);
    events_.erase(std::remove_if(events_.begin(), events_.end(),
                                 [&](const PlayerEvent& e) { return e.is == closing; }),
                  events_.end());
  }
  return 0;
}

// Seconds since the file's start, or -1 while no file is open. With a start time of 5 and a master
// clock of 12.3 the result is 7.3.
double Player::Position() {
  std::lock_guard lock(control_lock);
  VideoState* is = cur_stream.get();
  if (!is || !is->file_open) return -1;
  const double duration = WholeSeconds(is->file_duration, AV_NOPTS_VALUE / 1000000);
  const double start = WholeSeconds(is->file_start_time, 0);
  // The cap is in whole seconds: a file of 90.7 seconds never reports more than 90.
  return std::min(duration, get_master_clock(is) - start);
}

// An unknown duration comes back as AV_NOPTS_VALUE / 1000000, a huge negative number, which a
// caller can tell from the -1 for no open file.
double Player::Duration() {
  std::lock_guard lock(control_lock);
  VideoState* is = cur_stream.get();
  if (!is || !is->file_open) return -1;
  return WholeSeconds(is->file_duration, AV_NOPTS_VALUE / 1000000);
}

int Player::PlayState() {
  std::lock_guard lock(control_lock);
  VideoState* is = cur_stream.get();
  if (!is) return kPlayStateClosed;
  // Tested before the pause, so a paused file that is being closed counts as closing.
  if (is->abort_flag) return kPlayStateClosing;
  if (is->paused) return kPlayStatePaused;
  return kPlayStatePlaying;
}

int Player::Volume() {
  std::lock_guard lock(control_lock);
  if (!cur_stream) return -1;
  // The file's volume is on a scale where 128 is 100 percent: 64 reads as 50.
  return cur_stream->volume * 100 / 128;
}

int Player::SetVolume(int volume) {
  std::lock_guard lock(control_lock);
  if (!cur_stream) return -1;
  // Percent to the 128 scale, cut to a whole number: 50 is stored as 64, and 33 as 42.
  cur_stream->volume = volume * 128 / 100;
  return volume;
}

int Player::SetSpeed(double speed) {
  std::lock_guard lock(control_lock);
  if (!cur_stream) return -1;
  // A speed outside the limits is not an error: it is moved to the nearer limit, and the call
  // still returns 0.
  cur_stream->speed = std::clamp(speed, kMinSpeed, kMaxSpeed);
  return 0;
}

// Copies the list so that the caller holds no lock while using it. control_lock is taken before
// tracks_lock, as in SelectTrack; keep that order wherever both are needed, or two threads could
// block each other.
std::vector<PlayerTrack> Player::Tracks() {
  std::lock_guard lock(control_lock);
  VideoState* is = cur_stream.get();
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
    // While the subtitle file is shown, no subtitle stream counts as current, even though
    // subtitle_index may still name one.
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

// Checks the choice against the file's tracks, then leaves it as a request; 0 means that it was
// accepted. A later choice of the same kind replaces one not yet taken up.
int Player::SelectTrack(TrackKind kind, int index) {
  std::lock_guard lock(control_lock);
  VideoState* is = cur_stream.get();
  if (!is || !is->file_open) return -1;
  // Choosing no track is accepted for subtitles only. The kind must match as well as the index, so
  // a sound track's number is refused as a subtitle.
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

int Player::ToggleFullScreen() {
  is_full_screen = !is_full_screen;
  // The picture is drawn again at once on the reopened surface and not left to the next refresh,
  // which a paused file would not get.
  if (cur_stream && video_open(cur_stream.get()) == 0) DrawShownPicture(cur_stream.get());
  return 0;
}

// Kept in two places: the player's copy is what Open gives to later files, and the file's copy
// changes the one playing.
void Player::SetDeinterlace(DeinterlaceMode mode) {
  deinterlace = mode;
  if (cur_stream) cur_stream->deinterlace = static_cast<int>(mode);
}

// Reading clears the flag, so several resizes between two calls are reported as one.
int Player::TakeResizeFlag() {
  if (!window_resized) return 0;
  window_resized = 0;
  return 1;
}

int Player::SetPosition(double seconds) {
  std::lock_guard lock(control_lock);
  VideoState* is = cur_stream.get();
  if (!is) return -1;
  const double master = get_master_clock(is);
  const double start = is->file_open ? WholeSeconds(is->file_start_time, 0) : 0;
  const auto relative = static_cast<int64_t>(seconds - master - start);
  const bool by_bytes = is->settings.seek_by_bytes != 0;
  int64_t target = 0;
  // By bytes, 30 seconds at 800000 bit/s lead to byte 3000000. By time, 30 seconds in a file
  // starting at 5 lead to 35000000 microseconds.
  if (by_bytes) {
    // Positions are times; a byte target comes from the file's bit rate.
    target = static_cast<int64_t>(seconds * static_cast<double>(is->file_bit_rate) / 8);
  } else {
    // The position counts from the file's start time, the seek from zero.
    target = static_cast<int64_t>((seconds + start) * 1000000);
  }
  return RequestSeek(is, target, relative < 0, by_bytes) ? 0 : -1;
}

void Player::SeekBy(double seconds) {
  if (VideoState* is = cur_stream.get()) SeekRelative(is, seconds);
}

// Only the newest size is kept; each call posts an event, and ApplyResize skips those left over.
// Without a file nothing is stored and the result is -1.
int Player::Resize(int width, int height) {
  std::lock_guard lock(control_lock);
  if (!cur_stream) return -1;
  // Carried out on the next event: the caller (a window's resize handler)
  // never waits for the surface.
  resize_width = width;
  resize_height = height;
  resize_pending = true;
  Post(kPlayerResizeApplyEvent, cur_stream.get());
  return 0;
}

// --- the control interface over the application's player ---

void FFplay_SetPlayer(Player* player) {
  app_player = player;
}

Player* FFplay_GetPlayer() {
  return app_player;
}

std::shared_ptr<VideoState> FFplay_CurrentStream() {
  return app_player ? app_player->CurrentStream() : nullptr;
}

void do_exit() {
  AppPlayer().Exit();
}

int FFplay_Start(PlayerOutput* output, int width, int height) {
  return AppPlayer().Start(output, width, height);
}

void FFplay_init(PlayerOutput* output, int width, int height) {
  Player& player = AppPlayer();
  if (player.Start(output, width, height) < 0) return;
  PlayerEvent event;
  while (output->WaitEvent(&event)) {
    player.HandleEvent(event);
    // Clears the fields for the next event and drops the reference to the file, which would
    // otherwise keep a closed file's state alive while WaitEvent blocks.
    event = PlayerEvent();
  }
}

void FFplay_HandleEvent(const PlayerEvent& event) {
  AppPlayer().HandleEvent(event);
}

int FFplay_Open(int argc, const char* const* argv, int width, int height) {
  return AppPlayer().Open(argc, argv, width, height);
}

int FFplay_pause() {
  return AppPlayer().Pause();
}

int FFplay_stop() {
  return app_player ? app_player->Stop() : 0;
}

double FFplay_get_position() {
  return AppPlayer().Position();
}

double FFplay_get_duration() {
  return AppPlayer().Duration();
}

int FFplay_get_play_state() {
  return AppPlayer().PlayState();
}

int FFplay_get_volume() {
  return AppPlayer().Volume();
}

int FFpaly_set_volume(int volume) {
  return AppPlayer().SetVolume(volume);
}

int FFplay_set_speed(double speed) {
  return AppPlayer().SetSpeed(speed);
}

std::vector<PlayerTrack> FFplay_tracks() {
  return AppPlayer().Tracks();
}

int FFplay_select_track(TrackKind kind, int index) {
  return AppPlayer().SelectTrack(kind, index);
}

int FFplay_FullSceen() {
  return AppPlayer().ToggleFullScreen();
}

void FFplay_set_deinterlace(DeinterlaceMode mode) {
  AppPlayer().SetDeinterlace(mode);
}

DeinterlaceMode FFplay_get_deinterlace() {
  return AppPlayer().Deinterlace();
}

int FFplay_ResizeFlag() {
  return AppPlayer().TakeResizeFlag();
}

int FFplay_set_position(double seconds) {
  return AppPlayer().SetPosition(seconds);
}

void FFplay_stream_Incr_seek(double seconds) {
  AppPlayer().SeekBy(seconds);
}

int FFplay_resize(int width, int height) {
  return AppPlayer().Resize(width, height);
}

int FFplay_AVInfo(AVInfo* info) {
  // The converter's probe; the player shows the picture as decoded and an
  // unknown duration the way FFplay_get_duration does.
  MediaProbe probe;
  // A name that is not terminated inside its field names no file.
  const bool named = std::memchr(info->filename, '\0', sizeof info->filename) != nullptr;
  // The fields below are filled in whatever the result: for a name that is not terminated they get
  // the defaults of MediaProbe.
  const int result = named ? ProbeMediaFile(info->filename, &probe) : -1;
  CopyField(info->video_codec, probe.video_codec.c_str());
  CopyField(info->audio_codec, probe.audio_codec.c_str());
  info->video_framerate = probe.frame_rate;
  info->width = probe.coded_width;
  info->height = probe.coded_height;
  // 1920 x 1080 gives about 1.78; a height of 0 gives 0 and no division.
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
