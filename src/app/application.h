// The desktop application's start-up and its one quit path. The converter
// window comes first, then the player window and the playback engine on
// Qt's event loop; files reach the player from the command line, from a
// second start (SingleInstance) and from the platform's open requests.
#pragma once

#include <QObject>
#include <QStringList>
#include <memory>
#include <string>
#include <vector>

#include "app/converter_window.h"
#include "app/mpris_service.h"
#include "app/player_window.h"

class Player;

class Application : public QObject {
  Q_OBJECT
 public:
  // `engine` and `services` outlive the application.
  // The converter's list is saved to and restored from `queue_file` (none:
  // not kept).
  Application(PlayerEngine& engine, QtServices& services, const std::string& profile_folder,
              const std::string& destination = {}, const std::string& queue_file = {});
  ~Application() override;

  // Shows the converter window, makes the player window and starts
  // `player` on its view (before any file opens), adds `add` to the
  // converter's list and plays `play` as a list. False when the player
  // cannot start. `player` outlives the application.
  bool Start(Player& player, const std::vector<std::string>& play,
             const std::vector<std::string>& add);
  // Files handed over by the platform: Open with `files` to play.
  void OpenDocuments(const QStringList& files);
  // A later start's command line, done as a first start would: the
  // destination is set, `add` goes to the converter's list, `play` plays at
  // once as a list and the player comes to the front; otherwise the
  // converter window comes to the front. Paths are absolute. False, and
  // nothing done, once the application is quitting.
  bool Open(const std::vector<std::string>& play, const std::vector<std::string>& add,
            const std::string& destination);

  // The one quit path (the Quit command, closing the converter window,
  // Ctrl+Q, the engine's quit key, the system). While a conversion runs it
  // asks first when `ask`; then stops the job, closes the player and ends
  // the event loop with status 0.
  void RequestQuit(bool ask = true);
  // The player stopped and the engine's output gone from the engine's view;
  // called once the event loop has ended.
  void Shutdown();

  ConverterWindow& converter() { return *converter_; }
  PlayerWindow& player() { return *player_; }
  bool quitting() const { return quitting_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Puts the player beside the converter window, on the screen.
  void PlacePlayer();

  PlayerEngine& engine_;
  QtServices& services_;
  std::unique_ptr<PlayerMemory> player_memory_;  // the volume and stopped places, kept
  std::unique_ptr<PlayerWindow> player_;
  std::unique_ptr<ConverterWindow> converter_;
  // The player on the session bus; gone before the player window.
  std::unique_ptr<MprisService> mpris_;
  bool started_ = false;
  Player* started_player_ = nullptr;  // the player Start started
  bool quitting_ = false;
  bool quit_asking_ = false;  // a quit question is on screen
};
