#include "app/single_instance.h"

#include <unistd.h>

#include <QDataStream>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QRegularExpression>

namespace {

constexpr quint32 kMagic = 0x56414e31;  // "VAN1"
constexpr char kAnswer = 'k';

}  // namespace

QString SingleInstance::DefaultSocketPath() {
  QString display = qEnvironmentVariable("WAYLAND_DISPLAY");
  if (display.isEmpty()) display = qEnvironmentVariable("DISPLAY");
  if (display.isEmpty()) display = "none";
  display.replace(QRegularExpression("[^A-Za-z0-9._-]"), "_");
  const QString name = QString("vantello-%1-%2").arg(getuid()).arg(display);
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (!runtime.isEmpty() && QFileInfo(runtime).isDir() && QFileInfo(runtime).isWritable())
    return QDir(runtime).filePath(name);
  return QDir(QDir::tempPath()).filePath(name);
}

SingleInstance::SingleInstance(QString socket_path, QObject* parent)
    : QObject(parent), socket_path_(std::move(socket_path)) {}

SingleInstance::~SingleInstance() {
  if (server_) server_->close();
}

bool SingleInstance::HandOver(const QStringList& files, int timeout_ms) {
  QLocalSocket socket;
  socket.connectToServer(socket_path_);
  if (!socket.waitForConnected(timeout_ms)) return false;
  QByteArray message;
  {
    QDataStream out(&message, QIODevice::WriteOnly);
    out << kMagic << files;
  }
  socket.write(message);
  if (!socket.waitForBytesWritten(timeout_ms)) return false;
  // The answer comes once the running instance has the files.
  while (socket.bytesAvailable() < 1) {
    if (!socket.waitForReadyRead(timeout_ms)) return false;
  }
  char answer = 0;
  return socket.getChar(&answer) && answer == kAnswer;
}

bool SingleInstance::Listen(std::function<void(const QStringList&)> received) {
  received_ = std::move(received);
  server_ = new QLocalServer(this);
  // Only this user may hand files over.
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_->listen(socket_path_)) {
    // A socket nobody answers on was left by an instance that ended without
    // closing it; one that answers belongs to a running instance.
    QLocalSocket probe;
    probe.connectToServer(socket_path_);
    if (probe.waitForConnected(1000)) return false;
    QLocalServer::removeServer(socket_path_);
    if (!server_->listen(socket_path_)) return false;
  }
  connect(server_, &QLocalServer::newConnection, this, &SingleInstance::Accept);
  return true;
}

void SingleInstance::Accept() {
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    auto stream = std::make_shared<QDataStream>(socket);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket, stream] {
      stream->startTransaction();
      quint32 magic = 0;
      QStringList files;
      *stream >> magic >> files;
      if (!stream->commitTransaction()) {
        // Not all there yet; a message this large is no hand-over.
        if (socket->bytesAvailable() > (1 << 20)) socket->abort();
        return;
      }
      if (magic != kMagic) {
        socket->abort();
        return;
      }
      socket->putChar(kAnswer);
      socket->flush();
      socket->disconnectFromServer();
      if (received_) received_(files);
    });
  }
}
