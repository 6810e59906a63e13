// One vantello per user and display: a second start hands its files to the
// first one through a local socket, and ends.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>

class QLocalServer;

class SingleInstance : public QObject {
  Q_OBJECT
 public:
  // The socket of this user on this display (its runtime folder when it
  // has one, else the temporary folder).
  static QString DefaultSocketPath();

  explicit SingleInstance(QString socket_path, QObject* parent = nullptr);
  ~SingleInstance() override;

  // Hands `files` (absolute paths) to a running instance and waits for its
  // answer: true when one took them.
  bool HandOver(const QStringList& files, int timeout_ms = 5000);
  // Becomes the running instance: `received` gets the files each later
  // start hands over. False when the socket cannot be made (the
  // application then runs on its own).
  bool Listen(std::function<void(const QStringList&)> received);

 private:
  void Accept();

  QString socket_path_;
  QLocalServer* server_ = nullptr;
  std::function<void(const QStringList&)> received_;
};
