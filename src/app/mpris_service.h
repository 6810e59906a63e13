// The player as a desktop media player (MPRIS 2, org.mpris.MediaPlayer2.vantello
// on the session bus): media keys, sound applets and playerctl see what
// plays and control it. While a file plays (not paused) the screensaver and
// sleep are kept away (ScreenSaverInhibitor).
#pragma once

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QObject>
#include <QTimer>
#include <QVariantMap>
#include <functional>
#include <optional>

#include "app/screensaver_inhibitor.h"

class PlayerController;
class PlayerEngine;

// What the bus sees of the player, read from the controller and the engine
// a few times a second; a change is told with PropertiesChanged.
struct MprisState {
  QString status = "Stopped";  // "Playing", "Paused" or "Stopped"
  QString path;                // the file, empty when none
  qlonglong length_us = 0;
  double volume = 1.0;  // 0.0-1.0
  bool can_next = false, can_previous = false;
  bool operator==(const MprisState&) const = default;
};

class MprisService : public QObject {
  Q_OBJECT
 public:
  // `controller` and `engine` outlive the service. `raise` brings the
  // player to the front, `quit` is the application's quit path.
  MprisService(PlayerController& controller, PlayerEngine& engine, std::function<void()> raise,
               std::function<void()> quit, QObject* parent = nullptr);
  ~MprisService() override;

  // Takes the name on the session bus (or `bus`) and starts watching the
  // player; false, and nothing else done, without a bus or when the name is
  // taken.
  bool Register();
  bool Register(const QDBusConnection& bus);

  // The adaptors' work.
  const MprisState& state() const { return state_; }
  qlonglong PositionUs() const;
  void Raise();
  void Quit();
  void PlayPause();
  void Play();
  void Pause();
  void Stop();
  void Next();
  void Previous();
  void Seek(qlonglong offset_us);
  void SetPosition(const QDBusObjectPath& track, qlonglong position_us);
  void SetVolume(double volume);
  QVariantMap Metadata() const;

 signals:
  void Seeked(qlonglong position_us);

 private:
  // Reads the player's state; tells the bus and the screensaver what changed.
  void Poll();
  void TellChanged(const QString& interface, const QVariantMap& changed);

  PlayerController& controller_;
  PlayerEngine& engine_;
  std::function<void()> raise_, quit_;
  std::optional<QDBusConnection> bus_;
  QTimer poll_;
  MprisState state_;
  ScreenSaverInhibitor* inhibitor_ = nullptr;
};

// org.mpris.MediaPlayer2
class MprisRootAdaptor : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2")
  Q_PROPERTY(bool CanQuit READ CanQuit)
  Q_PROPERTY(bool CanRaise READ CanRaise)
  Q_PROPERTY(bool HasTrackList READ HasTrackList)
  Q_PROPERTY(QString Identity READ Identity)
  Q_PROPERTY(QString DesktopEntry READ DesktopEntry)
  Q_PROPERTY(QStringList SupportedUriSchemes READ SupportedUriSchemes)
  Q_PROPERTY(QStringList SupportedMimeTypes READ SupportedMimeTypes)
 public:
  explicit MprisRootAdaptor(MprisService* service);
  bool CanQuit() const { return true; }
  bool CanRaise() const { return true; }
  bool HasTrackList() const { return false; }
  QString Identity() const { return "Vantello"; }
  QString DesktopEntry() const { return "vantello"; }
  QStringList SupportedUriSchemes() const { return {"file"}; }
  QStringList SupportedMimeTypes() const { return {}; }

 public slots:
  void Raise() { service_->Raise(); }
  void Quit() { service_->Quit(); }

 private:
  MprisService* service_;
};

// org.mpris.MediaPlayer2.Player
class MprisPlayerAdaptor : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
  Q_PROPERTY(QString PlaybackStatus READ PlaybackStatus)
  Q_PROPERTY(double Rate READ Rate WRITE SetRate)
  Q_PROPERTY(double MinimumRate READ Rate)
  Q_PROPERTY(double MaximumRate READ Rate)
  Q_PROPERTY(QVariantMap Metadata READ Metadata)
  Q_PROPERTY(double Volume READ Volume WRITE SetVolume)
  Q_PROPERTY(qlonglong Position READ Position)
  Q_PROPERTY(bool CanGoNext READ CanGoNext)
  Q_PROPERTY(bool CanGoPrevious READ CanGoPrevious)
  Q_PROPERTY(bool CanPlay READ CanPlay)
  Q_PROPERTY(bool CanPause READ CanPause)
  Q_PROPERTY(bool CanSeek READ CanSeek)
  Q_PROPERTY(bool CanControl READ CanControl)
 public:
  explicit MprisPlayerAdaptor(MprisService* service);
  QString PlaybackStatus() const { return service_->state().status; }
  double Rate() const { return 1.0; }
  void SetRate(double) {}
  QVariantMap Metadata() const { return service_->Metadata(); }
  double Volume() const { return service_->state().volume; }
  void SetVolume(double volume) { service_->SetVolume(volume); }
  qlonglong Position() const { return service_->PositionUs(); }
  bool CanGoNext() const { return service_->state().can_next; }
  bool CanGoPrevious() const { return service_->state().can_previous; }
  bool CanPlay() const { return !service_->state().path.isEmpty(); }
  bool CanPause() const { return !service_->state().path.isEmpty(); }
  bool CanSeek() const { return service_->state().length_us > 0; }
  bool CanControl() const { return true; }

 public slots:
  void Next() { service_->Next(); }
  void Previous() { service_->Previous(); }
  void Pause() { service_->Pause(); }
  void PlayPause() { service_->PlayPause(); }
  void Stop() { service_->Stop(); }
  void Play() { service_->Play(); }
  void Seek(qlonglong offset) { service_->Seek(offset); }
  void SetPosition(const QDBusObjectPath& track, qlonglong position) {
    service_->SetPosition(track, position);
  }
  void OpenUri(const QString&) {}

 signals:
  void Seeked(qlonglong position);

 private:
  MprisService* service_;
};
