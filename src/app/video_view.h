// The player's video view: the playback engine's output in a Qt widget. The
// engine's pictures are converted to RGB at the size they are shown and
// painted with the black around them. The player's wake-up and refresh
// timer reach it as a queued call and timers on Qt's main thread, where it
// has the player handle its pending events.
#pragma once

#include <QImage>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "player/player_output.h"
#include "player/rgb_scaler.h"

class Player;

class VideoView : public QWidget, public PlayerOutput {
  Q_OBJECT
 public:
  explicit VideoView(QWidget* parent = nullptr);
  ~VideoView() override;

  // The player that draws here (it must outlive its use; nullptr: none).
  // Its events, timers, the view's new sizes and the keys go to it.
  void SetPlayer(Player* player) { player_ = player; }
  // Hands a key of the player's own (EngineKey) to the player.
  void PressKey(int key);

  // Called with the reason a file ended (on the main thread, after the
  // engine's event); and when the engine ends the program (its quit key,
  // or its quit event): the application's quit path, never for a file that
  // ended or failed.
  void SetFileEndedHandler(std::function<void(const PlayerEnd&)> handler) {
    file_ended_ = std::move(handler);
  }
  void SetQuitHandler(std::function<void()> handler) { quit_ = std::move(handler); }
  // Told whether the current file's sound device opened (SoundDevice).
  void SetSoundDeviceHandler(
      std::function<void(const std::string&, bool, const std::string&)> handler) {
    sound_device_ = std::move(handler);
  }
  // A double click on the picture.
  void SetDoubleClickHandler(std::function<void()> handler) { double_click_ = std::move(handler); }

  // How many pictures were drawn; for the tests.
  int pictures_drawn() const { return pictures_drawn_; }

  // --- PlayerOutput ---
  bool SetVideoMode(int width, int height, bool full_screen, int* surface_width,
                    int* surface_height, std::string* error) override;
  void SetCaption(const std::string& title, const std::string& icon_title) override;
  void DrawPicture(const AVFrame* picture, PlayerRect rect) override;
  void DrawPictureRotated(const AVFrame* picture, PlayerRect rect, int rotation) override;
  void FillRect(PlayerRect rect, PlayerColor color) override;
  void Present() override;
  bool WakeUp() override;
  void ArmRefreshTimer(std::shared_ptr<VideoState> is, int ms) override;
  bool WaitEvent(PlayerEvent* event) override;
  void Exit(int status) override;
  void FileEnded(const PlayerEnd& end) override;
  void SoundDevice(const std::string& filename, bool opened, const std::string& error) override;
  bool UsableArea(int* width, int* height) override;
  bool SizedByPicture() const override { return false; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  // One drawing step of a frame: a filled rectangle, or the picture.
  struct Op {
    bool picture = false;
    QRect rect;
    QColor color;
    int rotation = 0;
  };

  // Converts `picture` to RGB at `width` x `height` into image_.
  bool Convert(const AVFrame* picture, int width, int height);

  Player* player_ = nullptr;  // main thread
  RgbScaler scaler_;
  QImage image_;  // the picture as shown: RGB32 in scaler_'s buffer
  std::vector<Op> ops_, shown_ops_;
  bool failure_pending_ = false;  // FileEnded told of a failure; its Exit is no quit
  int pictures_drawn_ = 0;
  std::function<void(const PlayerEnd&)> file_ended_;
  std::function<void()> quit_;
  std::function<void(const std::string&, bool, const std::string&)> sound_device_;
  std::function<void()> double_click_;
};
