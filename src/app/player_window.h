// The player window: the video view above a control bar (play/pause, stop,
// rewind, forward, open, size, information, the position slider with the
// time, mute with the volume meter and the volume slider with its value).
// A thin front end over PlayerController, which holds the logic.
#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "converter_ui/convert_controller.h"
#include "player_ui/player_controller.h"

class QLabel;
class QMenu;
class QSlider;
class QTimer;
class QToolButton;
class PropertyWindow;
class VideoView;

class PlayerWindow : public QWidget, public PlayerWindowView, public PlayerHost {
  Q_OBJECT
 public:
  PlayerWindow(PlayerEngine& engine, Alerts& alerts, OpenPanels& panels);
  ~PlayerWindow() override;

  PlayerController& controller() { return *controller_; }
  VideoView& view() { return *view_; }
  QToolButton& button(const char* name) const;
  QSlider& positionSlider() { return *position_slider_; }
  QSlider& volumeSlider() { return *volume_slider_; }
  QLabel& timeLabel() { return *time_; }
  QLabel& volumeLabel() { return *volume_value_; }
  QLabel& noticeLabel() { return *notice_; }
  // The short text over the picture, empty when none shows.
  QString message() const;
  PropertyWindow& propertyWindow() { return *property_window_; }
  // The image name the mute button shows ("VolumeMeter2.tif", ...) and the
  // play/pause button's ("pause.png" or "play.png").
  const std::string& volumeImage() const { return volume_image_; }
  const std::string& playImage() const { return play_image_; }
  const std::string& sizeImage() const { return size_image_; }

  // Ctrl+Q in this window: the application's quit path.
  void SetQuitHandler(std::function<void()> handler) { quit_ = std::move(handler); }
  // A line under the controls (no sound device, ...); empty hides it.
  void ShowNotice(const QString& text);
  QString notice() const;

  // --- PlayerHost (the converter's play commands) ---
  void ShowOrderFront() override;
  void StartPlay(const std::string& path) override;

  // --- PlayerWindowView ---
  WindowFrame Frame() const override;
  void ViewSize(int* width, int* height) const override;
  void SetFrame(const WindowFrame& frame) override;
  bool UsableArea(WindowFrame* area) const override;
  void ShowPlaying(bool playing) override;
  void EnableTransport(bool enabled) override;
  void SetPositionSlider(double fraction) override;
  void SetTimeText(const std::string& text) override;
  void SetVolume(int volume) override;
  void EnableVolumeSlider(bool enabled) override;
  void SetVolumeImage(const std::string& image) override;
  void SetSizeImage(const std::string& image) override;
  bool IsZoomed() const override;
  void Zoom() override;
  void ShowFullScreen(bool full) override;
  void ShowControlsOverPicture(bool shown) override;
  bool PointerOnControls() const override;
  void RedrawControlBar() override;
  void ShowNotice(const std::string& text) override;
  void ShowMessage(const std::string& text) override;
  void StartPositionTimer(double seconds, std::function<void()> tick) override;
  void StopPositionTimer() override;
  void ShowProperties(const PropertyTexts& texts) override;
  bool IsVisible() const override;
  void Hide() override;
  void Later(std::function<void()> work) override;
  void SetTitle(const std::string& title) override;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  QToolButton* MakeButton(const char* name, const QString& tip, void (PlayerWindow::*slot)());
  void SetButtonImage(QToolButton* button, const std::string& image);
  void PositionSliderMoved(int value);
  // The control bar over the bottom of the full-screen picture.
  void PlaceControlsOverPicture();
  // The Audio or Subtitles menu made afresh from the current file's tracks.
  void FillTrackMenu(QMenu* menu, TrackKind kind);

  void OnPlayPause() { controller_->OnPause(); }
  void OnStop() { controller_->OnStop(); }
  void OnRewind() { controller_->OnRewind(); }
  void OnForward() { controller_->OnForward(); }
  void OnOpen() { controller_->OpenFile(); }
  void OnSize() { controller_->ResizeMovieFitScreen(); }
  void OnInfo() { controller_->ShowPlayingInfo(); }
  void OnMute() { controller_->OnCloseVolume(); }

  VideoView* view_ = nullptr;
  QWidget* control_bar_ = nullptr;
  bool controls_float_ = false;  // full screen: the bar lies over the picture
  QSlider* position_slider_ = nullptr;
  QSlider* volume_slider_ = nullptr;
  QLabel* time_ = nullptr;
  QLabel* volume_value_ = nullptr;
  QLabel* notice_ = nullptr;
  QLabel* message_ = nullptr;  // over the picture's top-left corner
  QMenu* audio_menu_ = nullptr;
  QMenu* subtitle_menu_ = nullptr;
  QTimer* message_timer_ = nullptr;
  int wheel_turn_ = 0;  // the mouse wheel's eighths of a degree not yet used
  QToolButton* play_ = nullptr;
  QToolButton* stop_ = nullptr;
  QToolButton* back_ = nullptr;
  QToolButton* forward_ = nullptr;
  QToolButton* open_ = nullptr;
  QToolButton* size_ = nullptr;
  QToolButton* info_ = nullptr;
  QToolButton* mute_ = nullptr;
  PropertyWindow* property_window_ = nullptr;
  QTimer* position_timer_ = nullptr;
  std::function<void()> tick_;
  std::function<void()> quit_;
  std::string volume_image_, play_image_, size_image_;
  QString list_title_;  // "name (2/5)" while a list plays, else empty (the engine's caption)
  std::unique_ptr<PlayerController> controller_;
};
