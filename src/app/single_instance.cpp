#include "app/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QThread>
#include <QTimer>
#include <QtEndian>
#include <algorithm>
#include <cstring>
#include <memory>

namespace {

constexpr char kFormat[] = "vantello-start";
constexpr char kTaken = 'k';     // the running instance has the request
constexpr char kDeclined = 'n';  // it is quitting and will not act on it
// How long a connection may take to deliver its message.
constexpr int kReadPatienceMs = 10000;
// Connections open at once: beyond them the oldest goes.
constexpr int kMaxConnections = 32;

// The flock()ed file beside the socket, held while a start decides;
// released when it goes.
class DecisionLock {
 public:
  explicit DecisionLock(const QString& path)
      : fd_(open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {}
  ~DecisionLock() {
    if (fd_ >= 0) close(fd_);
  }
  DecisionLock(const DecisionLock&) = delete;
  DecisionLock& operator=(const DecisionLock&) = delete;

  // False when the file could not be made (the start goes on without it).
  bool opened() const { return fd_ >= 0; }
  // Waits up to `timeout_ms` for the lock.
  bool Take(int timeout_ms) {
    const QDeadlineTimer deadline(timeout_ms);
    while (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK && errno != EINTR) return false;
      if (deadline.hasExpired()) return false;
      QThread::msleep(10);
    }
    return true;
  }

 private:
  int fd_;
};

// A path as JSON: its text when it is UTF-8, else {"bytes": "<hex>"}, so
// that a name in another encoding arrives as it is.
QJsonValue PathJson(const std::string& path) {
  const QByteArray bytes = QByteArray::fromStdString(path);
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QString text = utf8.decode(bytes);
  if (!utf8.hasError()) return text;
  return QJsonObject{{"bytes", QString::fromLatin1(bytes.toHex())}};
}

QJsonArray PathArray(const std::vector<std::string>& paths) {
  QJsonArray array;
  for (const std::string& p : paths) array.append(PathJson(p));
  return array;
}

// The absolute path `value` holds (as PathJson writes it), or nothing.
std::optional<std::string> ReadPath(const QJsonValue& value) {
  std::string path;
  if (value.isString()) {
    path = value.toString().toStdString();
  } else if (value.isObject() && value.toObject().value("bytes").isString()) {
    const QByteArray hex = value.toObject().value("bytes").toString().toLatin1();
    path = QByteArray::fromHex(hex).toStdString();
    if (path.size() * 2 != static_cast<std::size_t>(hex.size())) return std::nullopt;
  } else {
    return std::nullopt;
  }
  if (!path.starts_with('/') || path.find('\0') != std::string::npos) return std::nullopt;
  return path;
}

// The paths of `value` (absent: none); false when it is not an array of
// absolute paths.
bool ReadPaths(const QJsonValue& value, std::vector<std::string>* paths) {
  if (value.isUndefined()) return true;
  if (!value.isArray()) return false;
  for (const QJsonValue& item : value.toArray()) {
    std::optional<std::string> path = ReadPath(item);
    if (!path) return false;
    paths->push_back(std::move(*path));
  }
  return true;
}

// The user id of the process at the other end of a connected socket, or -1.
long long PeerUid(qintptr fd) {
  ucred peer{};
  socklen_t size = sizeof(peer);
  if (fd < 0 || getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0)
    return -1;
  return peer.uid;
}

// Whether `path` is a folder of this user's own that nobody else may write
// in (not a link to one). With `make`, it is made (0700) when missing and
// closed to others when it is this user's but open to them.
bool PrivateFolder(const QString& path, bool make, QString* error) {
  const QByteArray name = QFile::encodeName(path);
  if (make && mkdir(name.constData(), 0700) != 0 && errno != EEXIST) {
    *error = QString("cannot make %1: %2").arg(path, QString::fromLocal8Bit(strerror(errno)));
    return false;
  }
  struct stat info {};
  if (lstat(name.constData(), &info) != 0) {
    *error = QString("%1: %2").arg(path, QString::fromLocal8Bit(strerror(errno)));
    return false;
  }
  if (!S_ISDIR(info.st_mode)) {
    *error = QString("%1 is not a folder").arg(path);
    return false;
  }
  if (info.st_uid != getuid()) {
    *error = QString("%1 belongs to another user (uid %2)").arg(path).arg(info.st_uid);
    return false;
  }
  if ((info.st_mode & (make ? 077 : 022)) != 0 && !(make && chmod(name.constData(), 0700) == 0)) {
    *error = QString("%1 is open to other users").arg(path);
    return false;
  }
  return true;
}

}  // namespace

QByteArray EncodeStartRequest(const StartRequest& request) {
  QJsonObject object{{"format", kFormat},
                     {"version", kStartMessageVersion},
                     {"play", PathArray(request.play)},
                     {"add", PathArray(request.add)}};
  if (!request.destination.empty()) object.insert("dest", PathJson(request.destination));
  return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<StartRequest> DecodeStartRequest(const QByteArray& json) {
  if (json.size() > kMaxStartMessage) return std::nullopt;
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(json, &error);
  if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
  const QJsonObject object = document.object();
  if (object.value("format").toString() != QLatin1String(kFormat) ||
      object.value("version").toInt(-1) != kStartMessageVersion)
    return std::nullopt;
  StartRequest request;
  if (!ReadPaths(object.value("play"), &request.play) ||
      !ReadPaths(object.value("add"), &request.add))
    return std::nullopt;
  const QJsonValue dest = object.value("dest");
  if (!dest.isUndefined()) {
    std::optional<std::string> path = ReadPath(dest);
    if (!path) return std::nullopt;
    request.destination = std::move(*path);
  }
  return request;
}

QString SingleInstance::DefaultSocketPath(QString* error) {
  QString ignored;
  if (!error) error = &ignored;
  QString display = qEnvironmentVariable("WAYLAND_DISPLAY");
  if (display.isEmpty()) display = qEnvironmentVariable("DISPLAY");
  if (display.isEmpty()) display = "none";
  display.replace(QRegularExpression("[^A-Za-z0-9._-]"), "_");
  const QString name = QString("vantello-%1-%2").arg(getuid()).arg(display);
  // The runtime folder is the user's own. Without one, a folder of the
  // user's own in the temporary folder: a name there anyone could take
  // first.
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  QString runtime_error;
  if (!runtime.isEmpty() && PrivateFolder(runtime, false, &runtime_error) &&
      QFileInfo(runtime).isWritable())
    return QDir(runtime).filePath(name);
  const QString own = QDir(QDir::tempPath()).filePath(QString("vantello-%1").arg(getuid()));
  if (!PrivateFolder(own, true, error)) return QString();
  return QDir(own).filePath(name);
}

SingleInstance::SingleInstance(QString socket_path, QObject* parent)
    : QObject(parent), socket_path_(std::move(socket_path)) {}

SingleInstance::~SingleInstance() {
  Close();
}

void SingleInstance::Close() {
  if (server_) server_->close();
}

SingleInstance::Outcome SingleInstance::Claim(const StartRequest& request,
                                              std::function<bool(const StartRequest&)> received,
                                              int timeout_ms, QString* error) {
  QString ignored;
  if (!error) error = &ignored;
  if (socket_path_.isEmpty()) {
    if (error->isEmpty()) *error = "there is no private folder for the socket";
    return Outcome::kAlone;
  }
  // A socket file of another user's is never talked to nor taken over.
  struct stat info {};
  const QByteArray socket_name = QFile::encodeName(socket_path_);
  if (lstat(socket_name.constData(), &info) == 0 && info.st_uid != getuid()) {
    *error = QString("%1 belongs to another user (uid %2)").arg(socket_path_).arg(info.st_uid);
    return Outcome::kAlone;
  }
  // A start that holds the lock waits at most for its connection, its
  // message and the answer.
  DecisionLock lock(socket_path_ + ".lock");
  if (lock.opened() && !lock.Take(3 * timeout_ms + 1000)) {
    *error =
        QString("another start of vantello did not finish deciding (%1.lock)").arg(socket_path_);
    return Outcome::kRefused;
  }

  QLocalSocket socket;
  socket.connectToServer(socket_path_);
  if (socket.waitForConnected(timeout_ms)) {
    // Only to an instance of this user: another user's would receive the
    // paths, and this start would end.
    const long long peer = PeerUid(socket.socketDescriptor());
    if (peer != static_cast<long long>(getuid())) {
      socket.abort();
      *error = QString("%1 is listened on by another user (uid %2)").arg(socket_path_).arg(peer);
      return Outcome::kAlone;
    }
    return Send(socket, request, timeout_ms, error) ? Outcome::kHandedOver : Outcome::kRefused;
  }
  const QLocalSocket::LocalSocketError failure = socket.error();
  if (failure != QLocalSocket::ServerNotFoundError &&
      failure != QLocalSocket::ConnectionRefusedError) {
    // Something is there (busy, or not ours to talk to): not ours to take.
    *error = QString("%1: %2").arg(socket_path_, socket.errorString());
    return Outcome::kRefused;
  }
  // Nobody answers: a socket file left by an instance that ended without
  // removing it goes. The lock keeps any other start out until this one
  // listens.
  received_ = std::move(received);
  return Listen(error) ? Outcome::kListening : Outcome::kAlone;
}

bool SingleInstance::Send(QLocalSocket& socket, const StartRequest& request, int timeout_ms,
                          QString* error) {
  const QByteArray json = EncodeStartRequest(request);
  if (json.size() > kMaxStartMessage) {
    *error = "the command line is too long to hand over";
    return false;
  }
  QByteArray message(4, '\0');
  qToBigEndian(static_cast<quint32>(json.size()), message.data());
  message += json;
  socket.write(message);
  while (socket.bytesToWrite() > 0) {
    if (!socket.waitForBytesWritten(timeout_ms)) {
      *error = "it did not take the message: " + socket.errorString();
      return false;
    }
  }
  // The answer comes once the running instance has the request.
  while (socket.bytesAvailable() < 1) {
    if (!socket.waitForReadyRead(timeout_ms)) {
      *error = socket.state() == QLocalSocket::ConnectedState
                   ? QString("it did not answer")
                   : QString("it closed the connection without taking the request");
      return false;
    }
  }
  char answer = 0;
  socket.getChar(&answer);
  if (answer == kTaken) return true;
  *error = answer == kDeclined ? QString("it is quitting") : QString("it gave no valid answer");
  return false;
}

bool SingleInstance::Listen(QString* error) {
  server_ = new QLocalServer(this);
  // Only this user may hand work over.
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  QLocalServer::removeServer(socket_path_);
  if (!server_->listen(socket_path_)) {
    *error = QString("could not listen on %1: %2").arg(socket_path_, server_->errorString());
    return false;
  }
  connect(server_, &QLocalServer::newConnection, this, &SingleInstance::Accept);
  return true;
}

void SingleInstance::Accept() {
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    // Only this user's own starts hand work over.
    if (PeerUid(socket->socketDescriptor()) != static_cast<long long>(getuid())) {
      socket->abort();
      socket->deleteLater();
      continue;
    }
    // Starts that connect and wait take no more than a few descriptors.
    connections_.erase(std::remove_if(connections_.begin(), connections_.end(),
                                      [](const QPointer<QLocalSocket>& c) { return c.isNull(); }),
                       connections_.end());
    if (connections_.size() >= static_cast<size_t>(kMaxConnections)) {
      if (QLocalSocket* oldest = connections_.front()) {
        oldest->abort();
        oldest->deleteLater();
      }
      connections_.erase(connections_.begin());
    }
    connections_.push_back(socket);
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] { Read(socket); });
    // A start that connects and never finishes its message is let go.
    QTimer::singleShot(kReadPatienceMs, socket, [socket] {
      socket->abort();
      socket->deleteLater();
    });
  }
}

void SingleInstance::Read(QLocalSocket* socket) {
  const auto drop = [socket] {
    socket->abort();
    socket->deleteLater();
  };
  if (socket->bytesAvailable() < 4) return;
  char head[4];
  socket->peek(head, 4);
  const quint32 length = qFromBigEndian<quint32>(head);
  if (length == 0 || length > kMaxStartMessage) return drop();
  const qint64 available = socket->bytesAvailable() - 4;
  if (available < length) return;
  // One message per connection: anything after it is not a hand-over.
  if (available > length) return drop();
  socket->skip(4);
  const std::optional<StartRequest> request = DecodeStartRequest(socket->read(length));
  if (!request) return drop();
  const bool taken = received_ && received_(*request);
  socket->putChar(taken ? kTaken : kDeclined);
  socket->flush();
  socket->disconnectFromServer();
}
