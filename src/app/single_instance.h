// One vantello per user and display: every later start hands its command
// line to the first one through a local socket, and ends.
//
// The decision (hand over, or become the running instance) is taken under
// an flock()ed file beside the socket, so two starts at the same moment
// never both listen. Only a socket nobody answers on (left by an instance
// that crashed) is taken over.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QLocalServer;
class QLocalSocket;

// What a start was asked to do: files to play, files for the converter's
// list, a destination folder. Paths are absolute.
struct StartRequest {
  std::vector<std::string> play;
  std::vector<std::string> add;
  std::string destination;  // empty: none given

  bool operator==(const StartRequest&) const = default;
};

// The message a start sends: a 4-byte big-endian length, then that many
// bytes of JSON {"format":"vantello-start","version":1,"play":[..],
// "add":[..],"dest":".."}. A message is at most kMaxStartMessage bytes.
inline constexpr int kStartMessageVersion = 1;
inline constexpr qint64 kMaxStartMessage = 4 << 20;
QByteArray EncodeStartRequest(const StartRequest& request);
// The request in `json` (the bytes after the length), or nothing when it is
// not one this version understands: another format or version, a field of
// the wrong type, a path that is empty, relative or holds a NUL.
std::optional<StartRequest> DecodeStartRequest(const QByteArray& json);

class SingleInstance : public QObject {
  Q_OBJECT
 public:
  // The socket of this user on this display: in the runtime folder when
  // there is one of the user's own, else in a folder of the user's own
  // (0700) in the temporary folder, made when missing. Empty, with the
  // reason in `error`, when that folder is another user's or a link.
  static QString DefaultSocketPath(QString* error = nullptr);

  explicit SingleInstance(QString socket_path, QObject* parent = nullptr);
  ~SingleInstance() override;

  enum class Outcome {
    kHandedOver,  // a running instance took the request
    kListening,   // this is the running instance now
    kRefused,     // an instance answers but did not take the request
    kAlone,       // no socket (none could be made, or another user's is there): run on its own
  };
  // Hands `request` to the running instance, or, when nobody answers on the
  // socket, becomes it: later requests go to `received` (from the event
  // loop), which answers whether it takes them. `timeout_ms` bounds each wait: for the lock, for
  // the connection, for the answer. `error` (when given) says what went wrong for kRefused and
  // kAlone.
  Outcome Claim(const StartRequest& request, std::function<bool(const StartRequest&)> received,
                int timeout_ms = 5000, QString* error = nullptr);

  // Stops listening (the socket file goes): a start from now on becomes
  // the running instance itself.
  void Close();

 private:
  // Sends `request` on a connected socket and waits for the answer.
  bool Send(QLocalSocket& socket, const StartRequest& request, int timeout_ms, QString* error);
  bool Listen(QString* error);
  void Accept();
  void Read(QLocalSocket* socket);

  QString socket_path_;
  QLocalServer* server_ = nullptr;
  std::vector<QPointer<QLocalSocket>> connections_;  // open now, oldest first
  std::function<bool(const StartRequest&)> received_;
};
