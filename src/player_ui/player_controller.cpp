#include "player_ui/player_controller.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

#include "player/display.h"
#include "transcoder/probe.h"

namespace {

constexpr const char* kPauseImage = "pause.png";  // shown while playing

// The volume the engine reports after being set to `volume`: it keeps
// 128ths, so some values come back one lower.
int EngineVolume(int volume) {
  return volume * 128 / 100 * 100 / 128;
}

// How long quitting waits for a probe under way.
constexpr std::chrono::seconds kProbeQuitPatience{2};

}  // namespace

FFplayEngine::FFplayEngine(InterfaceThread& ui) : probe_(std::make_shared<ProbeState>()) {
  probe_->ui = &ui;
  probe_thread_ = std::thread([state = probe_] { ProbeLoop(state); });
}

FFplayEngine::~FFplayEngine() {
  std::unique_lock lock(probe_->lock);
  probe_->ui = nullptr;
  probe_->next.reset();
  probe_->wake.notify_all();
  // A probe reading a stalled network mount cannot be interrupted: quitting
  // does not wait for it beyond a moment, and the thread ends on its own.
  const bool ended =
      probe_->wake.wait_for(lock, kProbeQuitPatience, [this] { return probe_->finished; });
  lock.unlock();
  if (ended) {
    probe_thread_.join();
  } else {
    probe_thread_.detach();
  }
}

void FFplayEngine::ProbeAsync(const std::string& path, ProbeDone done) {
  {
    std::lock_guard lock(probe_->lock);
    // Only the latest request matters: one still waiting is replaced.
    probe_->next = ProbeRequest{path, std::move(done)};
  }
  probe_->wake.notify_all();
}

void FFplayEngine::ProbeLoop(const std::shared_ptr<ProbeState>& state) {
  std::unique_lock lock(state->lock);
  for (;;) {
    state->wake.wait(lock, [&] { return !state->ui || state->next.has_value(); });
    if (!state->ui) break;
    ProbeRequest request = std::move(*state->next);
    state->next.reset();
    lock.unlock();
    try {
      auto info = std::make_shared<AVInfo>();
      std::snprintf(info->filename, sizeof info->filename, "%s", request.path.c_str());
      const int result = FFplay_AVInfo(info.get());
      lock.lock();
      // Posted under the lock, so the engine (and its poster) is still there.
      if (state->ui)
        state->ui->Post([done = std::move(request.done), result, info] { done(result, *info); });
    } catch (...) {
      // Out of memory: the request is lost, the thread stays for the next.
      if (!lock.owns_lock()) lock.lock();
    }
  }
  state->finished = true;
  state->wake.notify_all();
}

int FFplayEngine::Open(const std::string& path, int width, int height) {
  // The engine does not look at argv[0].
  const char* argv[] = {"vantello", path.c_str(), nullptr};
  return FFplay_Open(2, argv, width, height);
}

int FFplayEngine::Volume() {
  return FFplay_get_volume();
}

namespace {

std::string ClockText(int seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%d:%02d:%02d", seconds / 3600, seconds % 3600 / 60,
                seconds % 60);
  return text;
}

}  // namespace

std::string TimeText(double position, double duration) {
  if (!(duration >= 0)) return {};
  const int length = static_cast<int>(std::min(duration, 1e9));
  const int elapsed = std::clamp(static_cast<int>(std::max(position, 0.0)), 0, length);
  return ClockText(elapsed) + " / " + ClockText(length);
}

std::string VolumeImage(int volume) {
  if (volume > 49) return volume >= 100 ? "VolumeMeter3.tif" : "VolumeMeter2.tif";
  if (volume >= 1) return "VolumeMeter1.tif";
  return "VolumeMeterMute.tif";
}

void ShownSize(const AVInfo& info, int* width, int* height) {
  const PlayerRect shown =
      ShownPictureSize(info.width, info.height, {info.sample_aspect_num, info.sample_aspect_den},
                       {0, 1}, info.rotation);
  *width = shown.w;
  *height = shown.h;
}

MediaProperties FromAVInfo(const AVInfo& info) {
  MediaProperties p;
  p.video_codec = std::string(info.video_codec, strnlen(info.video_codec, sizeof info.video_codec));
  p.frame_rate = info.video_framerate;
  // The size as decoded (turned), as the converter's property window has it.
  const bool across = info.rotation == 90 || info.rotation == 270;
  p.width = across ? info.height : info.width;
  p.height = across ? info.width : info.height;
  p.aspect_ratio = across && p.height != 0
                       ? static_cast<double>(p.width) / static_cast<double>(p.height)
                       : info.aspectratio;
  p.audio_codec = std::string(info.audio_codec, strnlen(info.audio_codec, sizeof info.audio_codec));
  p.channels = info.audio_channels;
  p.sample_rate = info.audio_samplerate;
  p.audio_bit_rate = info.audio_bitrate;
  return p;
}

std::string SoundFailedNotice(const std::string& error) {
  return "The sound device could not be opened (" + error + "): playing pictures only.";
}

std::string VolumeMessage(int volume, bool muted) {
  return muted ? std::string("Mute") : "Volume " + std::to_string(volume) + "%";
}

std::string TrackName(const PlayerTrack& track, int number) {
  if (track.index == kSubtitleFileTrack) return track.language;
  std::string name = track.language == "und" ? "" : LanguageName(track.language);
  if (!track.title.empty()) name = name.empty() ? track.title : name + " (" + track.title + ")";
  return name.empty() ? "Track " + std::to_string(number) : name;
}

std::string TrackMessage(TrackKind kind, int number, int count, const std::string& name) {
  const std::string what = kind == TrackKind::kAudio ? "Audio" : "Subtitles";
  if (number <= 0) return what + " off";
  return what + " " + std::to_string(number) + "/" + std::to_string(count) + ": " + name;
}

std::string SpeedMessage(double speed) {
  char text[32];
  std::snprintf(text, sizeof text, "Speed %gx", speed);
  return text;
}

std::string DeinterlaceMessage(DeinterlaceMode mode) {
  switch (mode) {
    case DeinterlaceMode::kOn:
      return "Deinterlace: On";
    case DeinterlaceMode::kOff:
      return "Deinterlace: Off";
    default:
      return "Deinterlace: Automatic";
  }
}

PlayerController::PlayerController(PlayerEngine& engine, PlayerWindowView& view, Alerts& alerts,
                                   OpenPanels& panels)
    : engine_(engine), view_(view), alerts_(alerts), panels_(panels) {}

PlayerController::~PlayerController() {
  StopTimer();
}

void PlayerController::Setup(int volume) {
  volume_ = std::clamp(volume, 0, 100);
  saved_volume_ = volume_;
  muted_ = false;
  view_.ShowPlaying(true);
  view_.EnableTransport(false);
  view_.SetVolume(volume_);
  view_.EnableVolumeSlider(true);
  view_.SetVolumeImage(VolumeImage(volume_));
  view_.SetSizeImage("full.png");
}

WindowFrame PlayerController::FrameForVideo(int width, int height) const {
  const WindowFrame frame = view_.Frame();
  int view_w = 0, view_h = 0;
  view_.ViewSize(&view_w, &view_h);
  const int extra_w = frame.width - view_w, extra_h = frame.height - view_h;
  // A picture larger than the screen's usable part is shown smaller, in
  // its own shape.
  WindowFrame area;
  if (view_.UsableArea(&area) && width > 0 && height > 0) {
    const int room_w = area.width - extra_w, room_h = area.height - extra_h;
    if (room_w > 0 && room_h > 0 && (width > room_w || height > room_h)) {
      // Whichever side is the tighter fit takes all its room.
      if (int64_t{room_w} * height <= int64_t{room_h} * width) {
        height = std::max<int>(2, static_cast<int>(int64_t{height} * room_w / width));
        width = room_w;
      } else {
        width = std::max<int>(2, static_cast<int>(int64_t{width} * room_h / height));
        height = room_h;
      }
    }
  }
  WindowFrame result = frame;
  result.width = width + extra_w;
  if (result.width <= kPlayerMinWidth - 1) result.width = kPlayerMinWidth;
  result.height = height + extra_h;
  return result;
}

WindowFrame PlayerController::OnScreen(WindowFrame frame) const {
  WindowFrame area;
  if (!view_.UsableArea(&area)) return frame;
  frame.x = std::max(std::min(frame.x, area.x + area.width - frame.width), area.x);
  frame.y = std::max(std::min(frame.y, area.y + area.height - frame.height), area.y);
  return frame;
}

void PlayerController::StartPlay(const std::string& path) {
  PlayFiles({path});
}

void PlayerController::PlayFiles(const std::vector<std::string>& paths) {
  if (paths.empty()) return;
  playlist_.Set(paths);
  StartCurrent();
}

bool PlayerController::PlayNext() {
  if (!playlist_.Next()) return false;
  StartCurrent();
  return true;
}

bool PlayerController::PlayPrevious() {
  if (!playlist_.Previous()) return false;
  StartCurrent();
  return true;
}

void PlayerController::SetMemory(PlayerMemory* memory) {
  memory_ = memory;
  if (!memory_) return;
  const bool muted = memory_->Muted();
  if (muted_) OnCloseVolume();
  VolumeSlider(memory_->Volume());
  if (muted) OnCloseVolume();
}

void PlayerController::SaveVolume() {
  if (memory_) memory_->SaveVolume(muted_ ? saved_volume_ : volume_, muted_);
}

void PlayerController::RememberPosition() {
  if (!memory_ || current_path_.empty()) return;
  const int state = engine_.PlayState();
  if (state != kPlayStatePlaying && state != kPlayStatePaused) return;
  memory_->SavePosition(current_path_, engine_.Position(), engine_.Duration());
}

bool PlayerController::Resume() {
  if (!resume_position_ || current_path_.empty()) return false;
  engine_.SetPosition(*resume_position_);
  DropResume();
  return true;
}

void PlayerController::DropResume() {
  if (!resume_position_) return;
  resume_position_.reset();
  if (!sound_notice_) view_.ShowNotice({});
}

void PlayerController::StartCurrent() {
  const std::string path = playlist_.Current();
  const uint64_t request = ++probe_request_;
  starting_ = true;
  const std::weak_ptr<int> alive = alive_;
  auto done = [this, alive, request, path](int result, const AVInfo& info) {
    if (!alive.expired()) ProbeFinished(request, path, result, info);
  };
  if (path.size() >= sizeof(AVInfo::filename)) {
    // A name the record cannot hold names no file the engine could open;
    // refused like any other, after the current event.
    view_.Later([done] { done(-1, AVInfo{}); });
    return;
  }
  engine_.ProbeAsync(path, std::move(done));
}

void PlayerController::ProbeFinished(uint64_t request, const std::string& path, int result,
                                     const AVInfo& probed) {
  // A newer StartPlay, a stop or a closed window came meanwhile.
  if (request != probe_request_ || !starting_) return;
  starting_ = false;
  // A file the probe refuses leaves the one playing as it is. In a list it
  // is taken out, said in a notice, and the one after it plays.
  if (result < 0) {
    if (playlist_.size() > 1 && playlist_.Current() == path) {
      const size_t index = playlist_.index();
      playlist_.Remove(index);
      view_.ShowNotice(path + " isn't valid: skipped.");
      if (playlist_.index() == index) StartCurrent();
      return;
    }
    alerts_.RunAlert(AlertText{"Alert", path + " isn't valid !", {"OK", "Cancel"}});
    return;
  }
  AVInfo info = probed;
  std::snprintf(info.filename, sizeof info.filename, "%s", path.c_str());
  // A playing or a paused file is stopped: a paused one would stay open.
  RememberPosition();
  DropResume();
  const int state = engine_.PlayState();
  if (state == kPlayStatePlaying || state == kPlayStatePaused) engine_.Stop();
  StopTimer();
  ++generation_;
  current_path_.clear();
  seek_wanted_.reset();
  ended_ = false;
  chosen_audio_.reset();
  chosen_subtitle_.reset();
  av_info_ = info;

  int view_w = 0, view_h = 0;
  view_.ViewSize(&view_w, &view_h);
  if (av_info_.width != 0 && !full_screen_) {
    // The window takes the picture's shape as shown: a phone clip stored
    // turned gets a tall window.
    int shown_w = 0, shown_h = 0;
    ShownSize(av_info_, &shown_w, &shown_h);
    const WindowFrame frame = view_.Frame();
    const WindowFrame wanted = OnScreen(FrameForVideo(shown_w, shown_h));
    view_w += wanted.width - frame.width;
    view_h += wanted.height - frame.height;
    view_.SetFrame(wanted);
  }
  if (engine_.Open(path, std::max(view_w, 1), std::max(view_h, 1)) < 0) return;
  current_path_ = path;
  view_.SetTitle(playlist_.Title());
  // A long file stopped before its end last time: offered, not imposed.
  if (memory_ && (resume_position_ = memory_->ResumePosition(path)))
    view_.ShowNotice(ResumeNotice(*resume_position_) + " (R)");
  // The file plays at the volume the window shows, not at full level, and
  // at the speed chosen.
  engine_.SetVolume(volume_);
  if (speed_ != 1.0) engine_.SetSpeed(speed_);
  // Nothing of the file before stays on show until this one's length is known.
  view_.SetPositionSlider(0);
  view_.SetTimeText(TimeText(0, 0));

  timer_running_ = true;
  view_.StartPositionTimer(kPositionTimerSeconds, [this] { SetVideoPosTimer(); });
  view_.EnableTransport(true);
  view_.ShowPlaying(true);
}

void PlayerController::OpenFile() {
  OpenPanelRequest request;
  request.files = true;
  request.folders = false;
  request.multiple = true;
  // Several files chosen play as a list.
  PlayFiles(panels_.RunOpenPanel(request));
}

void PlayerController::OnPause() {
  if (ended_) {
    // Play at the end starts the file again from its beginning.
    ended_ = false;
    if (engine_.PlayState() == kPlayStatePaused) engine_.Pause();
    seek_wanted_ = 0.0;
    TrySeek();
    view_.ShowPlaying(engine_.PlayState() == kPlayStatePlaying);
    return;
  }
  engine_.Pause();
  const int state = engine_.PlayState();
  if (state == kPlayStatePlaying) view_.ShowPlaying(true);
  if (state == kPlayStatePaused) view_.ShowPlaying(false);
}

void PlayerController::OnStop() {
  // A file still being probed does not start after the stop.
  starting_ = false;
  RememberPosition();
  DropResume();
  seek_wanted_.reset();
  ended_ = false;
  engine_.Stop();
  StopTimer();
  current_path_.clear();
}

void PlayerController::OnForward() {
  SeekBy(kSeekStepSeconds);
}

void PlayerController::OnRewind() {
  SeekBy(-kSeekStepSeconds);
}

void PlayerController::SeekBy(double seconds) {
  const int state = engine_.PlayState();
  if (state != kPlayStatePlaying && state != kPlayStatePaused) return;
  const double position = engine_.Position();
  const double duration = engine_.Duration();
  engine_.IncrSeek(seconds);
  if (duration >= 0 && position >= 0) {
    view_.ShowMessage(TimeText(position + seconds, duration));
  }
  if (ended_ && seconds < 0) {
    // Back from the end: the file plays again.
    ended_ = false;
    view_.ShowPlaying(state == kPlayStatePlaying);
  }
}

std::vector<PlayerTrack> PlayerController::TracksOf(TrackKind kind) {
  std::vector<PlayerTrack> tracks;
  if (current_path_.empty()) return tracks;
  const std::optional<int>& chosen = kind == TrackKind::kAudio ? chosen_audio_ : chosen_subtitle_;
  for (PlayerTrack& t : engine_.Tracks()) {
    if (t.kind != kind) continue;
    if (chosen) t.current = t.index == *chosen;
    tracks.push_back(std::move(t));
  }
  return tracks;
}

std::vector<TrackChoice> PlayerController::TrackChoices(TrackKind kind) {
  std::vector<TrackChoice> choices;
  const std::vector<PlayerTrack> tracks = TracksOf(kind);
  bool any_current = false;
  for (size_t i = 0; i < tracks.size(); ++i) {
    choices.push_back(
        {tracks[i].index, TrackName(tracks[i], static_cast<int>(i) + 1), tracks[i].current});
    any_current |= tracks[i].current;
  }
  if (kind == TrackKind::kSubtitle && !current_path_.empty())
    choices.push_back({kNoTrack, "Off", !any_current});
  return choices;
}

void PlayerController::ChooseTrack(TrackKind kind, int index) {
  const std::vector<PlayerTrack> tracks = TracksOf(kind);
  if (engine_.SelectTrack(kind, index) < 0) return;
  (kind == TrackKind::kAudio ? chosen_audio_ : chosen_subtitle_) = index;
  const int count = static_cast<int>(tracks.size());
  for (int i = 0; i < count; ++i) {
    if (tracks[i].index == index) {
      view_.ShowMessage(TrackMessage(kind, i + 1, count, TrackName(tracks[i], i + 1)));
      return;
    }
  }
  view_.ShowMessage(TrackMessage(kind, 0, count, {}));
}

void PlayerController::NextTrack(TrackKind kind) {
  const std::vector<PlayerTrack> tracks = TracksOf(kind);
  if (tracks.empty()) return;
  const auto current =
      std::find_if(tracks.begin(), tracks.end(), [](const PlayerTrack& t) { return t.current; });
  int next = tracks.front().index;
  if (current != tracks.end()) {
    if (current + 1 != tracks.end()) {
      next = (current + 1)->index;
    } else if (kind == TrackKind::kSubtitle) {
      next = kNoTrack;  // after the last, none
    }
  }
  if (kind == TrackKind::kAudio && current != tracks.end() && next == current->index) return;
  ChooseTrack(kind, next);
}

void PlayerController::StepSpeed(int steps) {
  const auto* at = std::find(std::begin(kSpeeds), std::end(kSpeeds), speed_);
  const int index = at == std::end(kSpeeds) ? 5 : static_cast<int>(at - std::begin(kSpeeds));
  const int last = static_cast<int>(std::size(kSpeeds)) - 1;
  speed_ = kSpeeds[std::clamp(index + steps, 0, last)];
  engine_.SetSpeed(speed_);
  view_.ShowMessage(SpeedMessage(speed_));
}

void PlayerController::ResetSpeed() {
  speed_ = 1.0;
  engine_.SetSpeed(speed_);
  view_.ShowMessage(SpeedMessage(speed_));
}

void PlayerController::SetDeinterlace(DeinterlaceMode mode) {
  deinterlace_ = mode;
  engine_.SetDeinterlace(mode);
  view_.ShowMessage(DeinterlaceMessage(mode));
}

void PlayerController::StepDeinterlace() {
  SetDeinterlace(NextDeinterlaceMode(deinterlace_));
}

void PlayerController::StepVolume(int change) {
  if (muted_) OnCloseVolume();
  VolumeSlider(std::clamp(volume_ + change, 0, 100));
  view_.ShowMessage(VolumeMessage(volume_, false));
}

void PlayerController::VideoSlider(double fraction) {
  seek_wanted_ = std::clamp(fraction, 0.0, 1.0);
  const double duration = engine_.Duration();
  const int state = engine_.PlayState();
  if (duration >= 0 && (state == kPlayStatePlaying || state == kPlayStatePaused))
    view_.ShowMessage(TimeText(*seek_wanted_ * duration, duration));
  TrySeek();
}

void PlayerController::VideoSliderPressed() {
  slider_down_ = true;
}

void PlayerController::VideoSliderMoved(double fraction) {
  seek_wanted_ = std::clamp(fraction, 0.0, 1.0);
  // Seeking on every pixel would flush the decoders faster than they give a
  // picture: one seek per tick, the latest place wins.
  if (!seeked_this_tick_) TrySeek();
}

void PlayerController::VideoSliderReleased(double fraction) {
  slider_down_ = false;
  VideoSlider(fraction);
}

void PlayerController::TrySeek() {
  if (!seek_wanted_) return;
  const int state = engine_.PlayState();
  if (state != kPlayStatePlaying && state != kPlayStatePaused) {
    seek_wanted_.reset();
    return;
  }
  const double duration = engine_.Duration();
  if (duration < 0) {
    seek_wanted_.reset();
    return;
  }
  if (engine_.SetPosition(*seek_wanted_ * duration) < 0) return;  // again at the next tick
  seek_wanted_.reset();
  seeked_this_tick_ = true;
  if (ended_) {
    // The file plays again from the new place.
    ended_ = false;
    view_.ShowPlaying(state == kPlayStatePlaying);
  }
}

void PlayerController::VolumeSlider(int volume) {
  volume_ = volume;
  view_.SetVolume(volume);
  engine_.SetVolume(volume);
  view_.SetVolumeImage(VolumeImage(volume));
  SaveVolume();
}

void PlayerController::OnCloseVolume() {
  if (muted_) {
    view_.EnableVolumeSlider(true);
    volume_ = saved_volume_;
    view_.SetVolume(volume_);
    engine_.SetVolume(volume_);
    muted_ = false;
    view_.SetVolumeImage(VolumeImage(volume_));
  } else {
    muted_ = true;
    engine_.SetVolume(0);
    saved_volume_ = volume_;
    volume_ = 0;
    view_.SetVolume(0);
    view_.EnableVolumeSlider(false);
    view_.SetVolumeImage("VolumeMeterMute.tif");
  }
  SaveVolume();
  view_.ShowMessage(VolumeMessage(volume_, muted_));
}

void PlayerController::SetVideoPosTimer() {
  seeked_this_tick_ = false;
  TrySeek();
  ControlsTick();
  const double position = engine_.Position();
  const double duration = engine_.Duration();
  // Without a known duration (not open yet, or a stream) the slider and the
  // display keep what they show; a file under a second long has a length
  // of 0.
  if (duration < 0) return;
  view_.SetPositionSlider(
      duration > 0 ? std::clamp(static_cast<float>(position / duration), 0.0f, 1.0f) : 0.0);
  view_.SetTimeText(TimeText(position, duration));
  if (engine_.ResizeFlag()) view_.RedrawControlBar();
  // The engine goes back to full level whenever it makes its surface again
  // (the first picture, full screen): the window's volume holds.
  const int engine_volume = engine_.Volume();
  if (engine_volume >= 0 && engine_volume != EngineVolume(volume_)) engine_.SetVolume(volume_);
}

void PlayerController::ResizeMovie(int percent) {
  if (av_info_.width == 0 || full_screen_) return;
  int s = 0, t = 0;
  ShownSize(av_info_, &s, &t);
  if (percent == 50) {
    s /= 2;
    t /= 2;
  } else if (percent == 200) {
    s *= 2;
    t *= 2;
  }
  const WindowFrame old = view_.Frame();
  WindowFrame frame = FrameForVideo(s, t);
  // The top-right corner stays where it is.
  frame.x = old.x - (frame.width - old.width);
  frame.y = old.y;
  view_.SetFrame(OnScreen(frame));
}

void PlayerController::ResizeMovieFullScreen() {
  if (av_info_.width == 0) return;
  if (!full_screen_) {
    full_screen_ = true;
    frame_before_full_screen_ = view_.Frame();
    view_.ShowFullScreen(true);
    engine_.FullScreen();
  } else {
    LeaveFullScreen();
  }
}

void PlayerController::LeaveFullScreen() {
  if (!full_screen_) return;
  full_screen_ = false;
  controls_shown_ = false;
  engine_.FullScreen();
  view_.ShowFullScreen(false);
  view_.SetFrame(frame_before_full_screen_);
}

void PlayerController::PointerMoved() {
  if (!full_screen_) return;
  controls_ticks_left_ = kControlsShownTicks;
  if (controls_shown_) return;
  controls_shown_ = true;
  view_.ShowControlsOverPicture(true);
}

void PlayerController::ControlsTick() {
  if (!controls_shown_ || --controls_ticks_left_ > 0) return;
  if (view_.PointerOnControls()) {
    controls_ticks_left_ = kControlsShownTicks;
    return;
  }
  controls_shown_ = false;
  view_.ShowControlsOverPicture(false);
}

void PlayerController::ResizeMovieFitScreen() {
  view_.SetSizeImage(view_.IsZoomed() ? "full.png" : "nofull.png");
  view_.Zoom();
}

void PlayerController::ShowPlayingInfo() {
  view_.ShowProperties(FormatProperties(FromAVInfo(av_info_)));
}

void PlayerController::ShowOrderFront() {
  view_.ShowOrderFront();
}

void PlayerController::ShowOrvanePlayer() {
  if (view_.IsVisible()) {
    view_.Hide();
  } else {
    view_.ShowOrderFront();
  }
}

void PlayerController::WindowClosed() {
  LeaveFullScreen();
  OnStop();
}

void PlayerController::FileEnded(const PlayerEnd& end) {
  if (current_path_.empty() || end.filename != current_path_) return;
  if (end.reason == PlayerEndReason::kEndOfFile) {
    // A file played to its end starts from the beginning next time.
    if (memory_) memory_->Forget(current_path_);
    // At the end of a file of a list the next one plays, after the engine's
    // event; the last one stays open at its end: Play starts it again.
    if (playlist_.HasNext()) {
      const uint64_t generation = generation_;
      view_.Later([this, generation] {
        if (generation == generation_) PlayNext();
      });
      return;
    }
    ended_ = true;
    view_.ShowPlaying(false);
    return;
  }
  if (end.reason != PlayerEndReason::kFailure) return;
  // The file is closed: nothing is left to play or to move.
  StopTimer();
  current_path_.clear();
  view_.EnableTransport(false);
  const uint64_t generation = generation_;
  const std::string message =
      end.error.empty() ? end.filename + " could not be played." : end.filename + ": " + end.error;
  // Told after the engine's event, never inside it.
  view_.Later([this, generation, message] {
    if (generation == generation_) alerts_.RunAlert(AlertText{"Error Message", message, {"OK"}});
  });
}

void PlayerController::SoundDevice(const std::string& filename, bool opened,
                                   const std::string& error) {
  if (current_path_.empty() || filename != current_path_) return;
  if (opened) {
    if (sound_notice_) view_.ShowNotice({});
    sound_notice_ = false;
  } else if (!sound_notice_) {
    // Told once, not again for every file while the device stays away.
    sound_notice_ = true;
    view_.ShowNotice(SoundFailedNotice(error));
  }
}

void PlayerController::StopTimer() {
  if (!timer_running_) return;
  timer_running_ = false;
  view_.StopPositionTimer();
}
