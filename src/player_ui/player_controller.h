// The player window's logic: the transport buttons, the position and volume
// sliders, the time display, the window sizes, the media properties and how
// a file starts, without any window toolkit. The window (a Qt widget in the
// desktop application, a fake in the tests) implements PlayerWindowView and
// forwards its controls here; the engine is reached through PlayerEngine.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "converter_ui/property_texts.h"
#include "player/ffplay.h"
#include "player_ui/player_memory.h"
#include "player_ui/playlist.h"
#include "toolkit/toolkit.h"

// The engine's control interface as the window uses it (FFplay_* in the
// program, a fake in the tests).
class PlayerEngine {
 public:
  virtual ~PlayerEngine() = default;
  // Opens `path` with a surface of `width` x `height`; 0 or -1.
  virtual int Open(const std::string& path, int width, int height) = 0;
  virtual int Pause() = 0;
  virtual int Stop() = 0;
  virtual double Position() = 0;
  virtual double Duration() = 0;
  virtual int PlayState() = 0;
  virtual int SetVolume(int volume) = 0;
  // Seeks to `seconds`: 0, or -1 when no file is open or a seek asked
  // before is still under way (this one is then dropped).
  virtual int SetPosition(double seconds) = 0;
  virtual void IncrSeek(double seconds) = 0;
  // Plays at `speed` (0.5-2), the sound's pitch kept: 0, or -1 without a file.
  virtual int SetSpeed(double speed) = 0;
  // When pictures are deinterlaced, for the file playing and the next ones.
  virtual void SetDeinterlace(DeinterlaceMode mode) = 0;
  // What a probe gives: 0 or -1, and the file's record.
  using ProbeDone = std::function<void(int result, const AVInfo& info)>;
  // Probes `path` away from the interface thread (a slow disk or mount must
  // not stall the windows) and hands the result to `done` on the interface
  // thread. `done` may run after its caller is gone, so it holds only what
  // stays valid; a request still waiting when a newer one comes may be
  // dropped without `done`.
  virtual void ProbeAsync(const std::string& path, ProbeDone done) = 0;
  virtual int FullScreen() = 0;
  virtual int ResizeFlag() = 0;
  // The current file's volume 0-100, or -1 with none.
  virtual int Volume() = 0;
  // The current file's sound and subtitle tracks, and the choice of one
  // (FFplay_tracks, FFplay_select_track).
  virtual std::vector<PlayerTrack> Tracks() = 0;
  virtual int SelectTrack(TrackKind kind, int index) = 0;
};

// The engine of this process. Probes run one at a time on a thread of its
// own; their results reach the interface thread through `ui`.
class FFplayEngine : public PlayerEngine {
 public:
  explicit FFplayEngine(InterfaceThread& ui);
  // Waits a little for a probe under way (its result is dropped), then
  // leaves it behind; one still waiting is dropped.
  ~FFplayEngine() override;
  FFplayEngine(const FFplayEngine&) = delete;
  FFplayEngine& operator=(const FFplayEngine&) = delete;

  int Open(const std::string& path, int width, int height) override;
  int Pause() override { return FFplay_pause(); }
  int Stop() override { return FFplay_stop(); }
  double Position() override { return FFplay_get_position(); }
  double Duration() override { return FFplay_get_duration(); }
  int PlayState() override { return FFplay_get_play_state(); }
  int SetVolume(int volume) override { return FFpaly_set_volume(volume); }
  int SetPosition(double seconds) override { return FFplay_set_position(seconds); }
  void IncrSeek(double seconds) override { FFplay_stream_Incr_seek(seconds); }
  int SetSpeed(double speed) override { return FFplay_set_speed(speed); }
  void SetDeinterlace(DeinterlaceMode mode) override { FFplay_set_deinterlace(mode); }
  void ProbeAsync(const std::string& path, ProbeDone done) override;
  int FullScreen() override { return FFplay_FullSceen(); }
  int ResizeFlag() override { return FFplay_ResizeFlag(); }
  int Volume() override;
  std::vector<PlayerTrack> Tracks() override { return FFplay_tracks(); }
  int SelectTrack(TrackKind kind, int index) override { return FFplay_select_track(kind, index); }

 private:
  struct ProbeRequest {
    std::string path;
    ProbeDone done;
  };

  // Shared with the probe thread, which may outlive the engine: a probe
  // stuck on a stalled disk is not waited for at the end.
  struct ProbeState {
    std::mutex lock;
    std::condition_variable wake;
    InterfaceThread* ui = nullptr;     // lock: null once the engine is gone
    std::optional<ProbeRequest> next;  // lock: the one to run next
    bool finished = false;             // lock: the thread has ended
  };
  static void ProbeLoop(const std::shared_ptr<ProbeState>& state);

  std::shared_ptr<ProbeState> probe_;
  std::thread probe_thread_;
};

// A window rectangle in screen coordinates, y growing downwards.
struct WindowFrame {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const WindowFrame&) const = default;
};

// What the logic asks of the window.
class PlayerWindowView {
 public:
  virtual ~PlayerWindowView() = default;
  // The window's frame, and the size of its video view inside it.
  virtual WindowFrame Frame() const = 0;
  virtual void ViewSize(int* width, int* height) const = 0;
  virtual void SetFrame(const WindowFrame& frame) = 0;
  // The part of the screen a window may take; false when not known.
  virtual bool UsableArea(WindowFrame* area) const = 0;
  // The play/pause button: "pause.png" while playing, "play.png" while paused.
  virtual void ShowPlaying(bool playing) = 0;
  // Play/pause, rewind, forward and size.
  virtual void EnableTransport(bool enabled) = 0;
  // The position slider, 0.0-1.0.
  virtual void SetPositionSlider(double fraction) = 0;
  virtual void SetTimeText(const std::string& text) = 0;
  // The volume slider and the value beside it.
  virtual void SetVolume(int volume) = 0;
  virtual void EnableVolumeSlider(bool enabled) = 0;
  // The mute button's meter image ("VolumeMeter3.tif", ...).
  virtual void SetVolumeImage(const std::string& image) = 0;
  // The size button's image ("full.png" or "nofull.png").
  virtual void SetSizeImage(const std::string& image) = 0;
  // Zoom: toggles between the window's largest size and the user's size.
  virtual bool IsZoomed() const = 0;
  virtual void Zoom() = 0;
  // The window covers the whole screen with the controls and the pointer
  // hidden, or is back as it was with its controls below the picture.
  virtual void ShowFullScreen(bool full) = 0;
  // In full screen: the control bar (with the time) over the bottom of the
  // picture and the pointer shown, or both hidden.
  virtual void ShowControlsOverPicture(bool shown) = 0;
  // Whether the pointer rests on the control bar shown over the picture.
  virtual bool PointerOnControls() const = 0;
  virtual void RedrawControlBar() = 0;
  // A line of the window that does not interrupt playback (no sound, ...);
  // empty hides it.
  virtual void ShowNotice(const std::string& text) = 0;
  // A short text over the picture (a seek's place, the volume, the speed, a
  // track), gone by itself after a moment.
  virtual void ShowMessage(const std::string& text) = 0;
  // The position timer: `tick` every `seconds` until stopped.
  virtual void StartPositionTimer(double seconds, std::function<void()> tick) = 0;
  virtual void StopPositionTimer() = 0;
  // The player's property window, centred over the player window.
  virtual void ShowProperties(const PropertyTexts& texts) = 0;
  virtual void ShowOrderFront() = 0;
  virtual bool IsVisible() const = 0;
  virtual void Hide() = 0;
  // Runs `work` on the interface thread after the current event.
  virtual void Later(std::function<void()> work) = 0;
  // The window's title for the file playing ("name (2/5)" in a list); empty
  // leaves the title to the engine (the file's name).
  virtual void SetTitle(const std::string& title) { (void)title; }
};

// The window's smallest width for a file's size, and its least size.
inline constexpr int kPlayerMinWidth = 471;
inline constexpr int kPlayerWindowMinWidth = 450;
inline constexpr int kPlayerWindowMinHeight = 100;
inline constexpr double kPositionTimerSeconds = 0.04;
inline constexpr double kSeekStepSeconds = 10.0;
inline constexpr double kLongSeekStepSeconds = 60.0;
// What 9 and 0 (and a step of the mouse wheel) change the volume by.
inline constexpr int kVolumeStep = 5;
// Position ticks (about 2 s) the controls stay over a full-screen picture
// after the pointer last moved.
inline constexpr int kControlsShownTicks = 50;

// "elapsed / length", each as H:MM:SS in whole seconds, the elapsed time held
// within 0 and the length; empty when the length is not known (negative).
std::string TimeText(double position, double duration);
// The mute button's image for the volume slider's value.
std::string VolumeImage(int volume);
// The size a file's picture is shown at: its decoded size stretched to its
// pixels' shape (ShownPictureSize), turned when its rotation is a quarter or
// three quarters.
void ShownSize(const AVInfo& info, int* width, int* height);
// The properties in the player's probe record, the size and the aspect as
// the picture is shown (as the converter's property window has them).
MediaProperties FromAVInfo(const AVInfo& info);
// The notice for a file whose sound device did not open.
std::string SoundFailedNotice(const std::string& error);
// The texts shown over the picture: "Volume 45%", "Mute", "Speed 1.25x".
std::string VolumeMessage(int volume, bool muted);
std::string SpeedMessage(double speed);
// "Deinterlace: Automatic", "Deinterlace: On", "Deinterlace: Off".
std::string DeinterlaceMessage(DeinterlaceMode mode);
// A track as the menus and the text over the picture name it: its language
// ("German", or the code when not known) with its title in brackets, the
// subtitle file by its name, else "Track N" (`number` counts from 1).
std::string TrackName(const PlayerTrack& track, int number);
// "Audio 2/3: German", "Subtitles 1/2: French", "Subtitles off".
std::string TrackMessage(TrackKind kind, int number, int count, const std::string& name);

// One entry of the Audio or Subtitles menu.
struct TrackChoice {
  int index = kNoTrack;  // for ChooseTrack
  std::string text;
  bool current = false;
};

// The speeds [ and ] step through, slowest first; 1 is among them.
inline constexpr double kSpeeds[] = {0.5, 0.67, 0.75, 0.8, 0.9, 1.0, 1.1, 1.25, 1.5, 1.75, 2.0};

class PlayerController {
 public:
  PlayerController(PlayerEngine& engine, PlayerWindowView& view, Alerts& alerts,
                   OpenPanels& panels);
  ~PlayerController();
  PlayerController(const PlayerController&) = delete;
  PlayerController& operator=(const PlayerController&) = delete;

  // The window's state before any file: transport off, not muted, the
  // volume slider at `volume`.
  void Setup(int volume = 100);

  // Plays `path`: probes it away from the interface thread, then (back on
  // it, unless a newer StartPlay, a stop or a closed window came meanwhile)
  // stops the file playing or paused, sizes the window for its video, opens
  // it at the slider's volume and starts the position timer. A file the
  // probe refuses gets an alert, and nothing else changes.
  // The list becomes this one file.
  void StartPlay(const std::string& path);
  // Plays `paths` as a list: the first now, each next one at the end of the
  // one before. A file the probe refuses is taken out of the list with a
  // notice, and the next one starts. One path is StartPlay; none changes
  // nothing.
  void PlayFiles(const std::vector<std::string>& paths);
  // Starts the next (the previous) file of the list; false, and nothing
  // done, at its end (its start).
  bool PlayNext();
  bool PlayPrevious();
  const Playlist& playlist() const { return playlist_; }

  // The volume and mute come from `memory` now and are kept there; where a
  // long file is stopped is kept, and offered again with a notice when that
  // file opens next ("Resume from 0:41:05"). Null forgets nothing and keeps
  // nothing. `memory` outlives the controller.
  void SetMemory(PlayerMemory* memory);
  // Goes to where the current file was stopped last time; false when there
  // is nothing to resume.
  bool Resume();
  std::optional<double> resume_position() const { return resume_position_; }
  // Whether a file given to StartPlay is still being probed.
  bool starting() const { return starting_; }
  // The open panel, then StartPlay with the chosen file.
  void OpenFile();

  // Play/pause; at the end of the file, plays it again from its start.
  void OnPause();
  void OnStop();
  void OnForward();
  void OnRewind();
  // Seeks `seconds` forward (back when negative) from the place playing and
  // shows the place it goes to.
  void SeekBy(double seconds);
  // The volume up or down by `change` (a muted player is unmuted first),
  // shown over the picture.
  void StepVolume(int change);
  // The user's position slider, 0.0-1.0, playing or paused (a paused file
  // shows the picture of the new place). A click or a key step seeks at
  // once; a drag seeks as the handle moves, at most once per position tick,
  // and where it is let go (the place then shown over the picture). A seek
  // the engine drops while it carries out the one before is asked again at
  // the next tick.
  void VideoSlider(double fraction);
  void VideoSliderPressed();
  void VideoSliderMoved(double fraction);
  void VideoSliderReleased(double fraction);
  // The user moved the volume slider to `volume`.
  void VolumeSlider(int volume);
  // The next speed of kSpeeds up (`steps` > 0) or down, and back to the
  // normal speed; shown over the picture. The speed holds for the next files.
  void StepSpeed(int steps);
  void ResetSpeed();
  // When pictures are deinterlaced: the mode chosen (from the menu), or the
  // next one (the d key), told over the picture. It holds for the next files.
  void SetDeinterlace(DeinterlaceMode mode);
  void StepDeinterlace();
  DeinterlaceMode Deinterlace() const { return deinterlace_; }
  // The Audio or Subtitles menu of the current file: its tracks (for
  // subtitles the subtitle file beside the video, then "Off"), the one
  // playing checked. Empty without a file.
  std::vector<TrackChoice> TrackChoices(TrackKind kind);
  // Plays (shows) track `index` of the menu, telling it over the picture.
  void ChooseTrack(TrackKind kind, int index);
  // The next track of the kind (a, t; subtitles go on to "Off" after the
  // last), told over the picture.
  void NextTrack(TrackKind kind);
  // Mutes, or unmutes back to the volume before; shown over the picture.
  void OnCloseVolume();
  void SetVideoPosTimer();
  // The window sized for the video at `percent` (50, 100, 200) of its size.
  void ResizeMovie(int percent);
  // Full screen and back; the window comes back at the place and size it
  // had before.
  void ResizeMovieFullScreen();
  // The pointer moved over the picture: in full screen the controls and the
  // pointer show, and hide again after kControlsShownTicks without a move
  // (not while the pointer rests on them).
  void PointerMoved();
  bool controls_over_picture() const { return controls_shown_; }
  void ResizeMovieFitScreen();
  void ShowPlayingInfo();
  void ShowOrderFront();
  // Hides a visible window, shows a hidden one.
  void ShowOrvanePlayer();
  // The window was closed: playback stops, the window stays for later.
  void WindowClosed();
  // The engine's word that the current file ended (its end, a failure, the
  // user's quit). At its end the file stays open and the button shows Play.
  // Reports of another file than the one started last are stale and change
  // nothing.
  void FileEnded(const PlayerEnd& end);
  // The engine's word on the current file's sound device. A failure shows
  // one notice (the file plays its pictures only), kept while the device
  // stays unavailable and taken away once a file's sound opens again.
  void SoundDevice(const std::string& filename, bool opened, const std::string& error);

  bool full_screen() const { return full_screen_; }
  bool muted() const { return muted_; }
  int volume() const { return volume_; }
  int saved_volume() const { return saved_volume_; }
  double speed() const { return speed_; }
  const AVInfo& av_info() const { return av_info_; }
  const std::string& current_path() const { return current_path_; }
  bool timer_running() const { return timer_running_; }
  // The current file has played to its end (and not been sought since).
  bool ended() const { return ended_; }

 private:
  // The window for a picture of `width` x `height`: the new frame.
  WindowFrame FrameForVideo(int width, int height) const;
  // `frame` moved back into the screen's usable part where it sticks out.
  WindowFrame OnScreen(WindowFrame frame) const;
  void StopTimer();
  // Keeps where the current file is in the memory.
  void RememberPosition();
  void SaveVolume();
  // Takes the resume notice away, when shown.
  void DropResume();
  // Starts the list's current file.
  void StartCurrent();
  // Asks the engine for the seek in seek_wanted_; kept when it is dropped.
  void TrySeek();
  void LeaveFullScreen();
  // The tracks of `kind`, the current one marked as chosen last.
  std::vector<PlayerTrack> TracksOf(TrackKind kind);
  // Counts the controls over a full-screen picture down to their hiding.
  void ControlsTick();
  // StartPlay's second half, when the probe of request `request` is back.
  void ProbeFinished(uint64_t request, const std::string& path, int result, const AVInfo& info);

  PlayerEngine& engine_;
  PlayerWindowView& view_;
  Alerts& alerts_;
  OpenPanels& panels_;
  AVInfo av_info_{};                       // the file last started
  PlayerMemory* memory_ = nullptr;         // what is kept from start to start, or none
  std::optional<double> resume_position_;  // the current file's last stop, offered in a notice
  Playlist playlist_;           // the files to play, the current one last given to the probe
  std::string current_path_;    // the file last opened, empty when none
  uint64_t generation_ = 0;     // counts started files, to drop stale work
  uint64_t probe_request_ = 0;  // counts StartPlay; a probe of an older one is dropped
  bool starting_ = false;       // a probe of the latest StartPlay is under way
  bool sound_notice_ = false;   // the window shows that the sound device failed
  bool ended_ = false;          // the current file has played to its end
  // Expires with the controller: probes that come back later are dropped.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  bool timer_running_ = false;
  bool muted_ = false;
  int volume_ = 100;        // the volume slider's value
  int saved_volume_ = 100;  // restored when unmuting
  double speed_ = 1.0;      // one of kSpeeds
  DeinterlaceMode deinterlace_ = DeinterlaceMode::kAutomatic;
  // The track last chosen of each kind in this file (the engine switches a
  // moment later), or nothing.
  std::optional<int> chosen_audio_, chosen_subtitle_;
  bool full_screen_ = false;
  WindowFrame frame_before_full_screen_;  // restored when full screen ends
  bool controls_shown_ = false;           // over the full-screen picture
  int controls_ticks_left_ = 0;           // until they hide again
  // The position slider: held by the user, the place last asked for and not
  // yet taken by the engine, and whether this tick has seeked already.
  bool slider_down_ = false;
  std::optional<double> seek_wanted_;
  bool seeked_this_tick_ = false;
};
