/*
 * Implements the toolkit interfaces with Qt and carries work from other threads to the interface
 * thread. RunAlert and QtInterfaceThread::Post run at once when already on the right thread and
 * otherwise go through PostQueued, sharing state with the queued call so that it stays alive as
 * long as the call does. Both hand-overs are ordered by a mutex that the poster holds while
 * posting and the call takes before it runs. Paths travel as percent-encoded URLs to keep their
 * bytes.
 */
#include "toolkit/qt/qt_toolkit.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <condition_variable>
#include <filesystem>
#include <optional>

#include "toolkit/qt/queued_call.h"

namespace {

bool OnInterfaceThread() {
  return QCoreApplication::instance() &&
         QThread::currentThread() == QCoreApplication::instance()->thread();
}

QString Q(const std::string& s) {
  return QString::fromStdString(s);
}

QString& ImageFolder() {
  static QString folder;
  return folder;
}

}  // namespace

// {"OK", "Cancel"} gives 1, and so does {"Yes", "No"} by falling back to the last button. An empty
// list gives 0, which matches the single OK button Show adds in that case.
int EscapeAnswer(const AlertText& alert) {
  for (std::size_t i = 0; i < alert.buttons.size(); ++i) {
    if (alert.buttons[i] == "Cancel") return static_cast<int>(i);
  }
  return alert.buttons.empty() ? 0 : static_cast<int>(alert.buttons.size()) - 1;
}

int QtAlerts::RunAlert(const AlertText& alert) {
  if (aborted_) return EscapeAnswer(alert);
  if (OnInterfaceThread() || !QCoreApplication::instance()) return Show(alert);
  // The worker waits here until the interface thread has run the box. The
  // wait is ours rather than a blocking queued call's, so that the hand-over
  // (the alert there, the answer back) is ordered by a lock that every
  // checker sees. A call that Qt drops unrun answers Escape as it goes.
  struct Reply {
    std::mutex posting;  // held while posting; the call takes it before it runs
    std::mutex mutex;
    std::condition_variable answered;
    std::optional<int> answer;  // behind mutex
  };
  // Owned by the queued call through a shared_ptr, so its destructor runs once the last copy of
  // that call is gone. If Show ran, the destructor's Give finds an answer and returns; if the call
  // was dropped, it supplies Escape and wakes the worker, which would otherwise wait forever.
  struct Answerer {
    Answerer(std::shared_ptr<Reply> r, int e) : reply(std::move(r)), escape(e) {}
    Answerer(const Answerer&) = delete;
    Answerer& operator=(const Answerer&) = delete;
    const std::shared_ptr<Reply> reply;
    const int escape;
    void Give(int answer) const {
      {
        std::lock_guard lock(reply->mutex);
        if (reply->answer) return;
        reply->answer = answer;
      }
      reply->answered.notify_all();
    }
    ~Answerer() { Give(escape); }
  };
  const auto reply = std::make_shared<Reply>();
  {
    std::lock_guard posting(reply->posting);
    PostQueued(QCoreApplication::instance(),
               [this, alert, answerer = std::make_shared<Answerer>(reply, EscapeAnswer(alert))] {
                 { std::lock_guard order(answerer->reply->posting); }
                 answerer->Give(Show(alert));
               });
  }
  std::unique_lock lock(reply->mutex);
  reply->answered.wait(lock, [&] { return reply->answer.has_value(); });
  return *reply->answer;
}

void QtAlerts::Abort() {
  // Set before the reject, so that when exec returns in Show the flag is already up and the answer
  // is Escape whatever was clicked.
  aborted_ = true;
  if (showing_) showing_->reject();
}

int QtAlerts::Show(const AlertText& alert) {
  // Checked again here because Abort may have been called between the worker's post and this call.
  if (aborted_) return EscapeAnswer(alert);
  QMessageBox box(parent_);
  box.setWindowTitle(Q(alert.title));
  // File names are never read as markup.
  box.setTextFormat(Qt::PlainText);
  box.setText(Q(alert.message));
  box.setIcon(alert.title == "Error Message" ? QMessageBox::Critical : QMessageBox::Warning);
  std::vector<QPushButton*> buttons;
  std::vector<std::string> texts = alert.buttons;
  if (texts.empty()) texts.push_back("OK");
  const int escape = EscapeAnswer(alert);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // AcceptRole for all keeps the buttons in the given order on every
    // style; Escape and the default are set explicitly.
    buttons.push_back(box.addButton(Q(texts[i]), QMessageBox::AcceptRole));
  }
  box.setDefaultButton(buttons.front());
  box.setEscapeButton(buttons[static_cast<std::size_t>(escape)]);
  // exec runs a nested event loop, in which another queued alert can open a second box. The outer
  // pointer is put back afterwards so that showing_ does not keep pointing at a box that has left
  // the stack.
  QMessageBox* outer = showing_;
  showing_ = &box;
  box.exec();
  showing_ = outer;
  if (aborted_) return escape;
  for (std::size_t i = 0; i < buttons.size(); ++i) {
    if (box.clickedButton() == buttons[i]) return static_cast<int>(i);
  }
  return escape;
}

// FullyEncoded leaves only ASCII, so toLatin1 loses nothing and the decoding restores the raw
// bytes: %E9 becomes the single byte 0xE9, even where that is not valid UTF-8.
std::string LocalPathOfUrl(const QUrl& url) {
  if (!url.isLocalFile()) return {};
  return QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()).toStdString();
}

// Slashes stay as separators and a literal percent sign becomes %25, so a file named "50%20" keeps
// its name instead of having the end decoded to a space.
QUrl UrlOfLocalPath(const std::string& path) {
  QUrl url;
  url.setScheme("file");
  url.setPath(QString::fromLatin1(QByteArray::fromStdString(path).toPercentEncoding("/")),
              QUrl::TolerantMode);
  return url;
}

std::vector<std::string> QtOpenPanels::RunOpenPanel(const OpenPanelRequest& request) {
  std::vector<std::string> chosen;
  if (request.folders && !request.files) {
    QFileDialog::Options options = QFileDialog::ShowDirsOnly;
    // Opens in the folder itself (not its parent, with it selected).
    const QString start = request.start_folder.empty()
                              ? QDir::homePath()
                              : QString::fromStdString(request.start_folder);
    const QString folder =
        QFileDialog::getExistingDirectory(parent_, QObject::tr("Choose Folder"), start, options);
    if (!folder.isEmpty()) chosen.push_back(folder.toStdString());
    return chosen;
  }
  // As addresses: a desktop's own dialog hands names over byte for byte.
  QList<QUrl> files;
  if (request.multiple) {
    files = QFileDialog::getOpenFileUrls(parent_, QObject::tr("Add Files"));
  } else {
    const QUrl file = QFileDialog::getOpenFileUrl(parent_, QObject::tr("Open File"));
    if (!file.isEmpty()) files << file;
  }
  for (const QUrl& f : files) {
    if (std::string path = LocalPathOfUrl(f); !path.empty()) chosen.push_back(std::move(path));
  }
  return chosen;
}

bool QtWorkspace::OpenPath(const std::string& path) {
  if (path.empty()) return false;
  std::error_code error;
  // A file URL needs an absolute path; a relative one is resolved against the current directory.
  const std::filesystem::path absolute = std::filesystem::absolute(path, error);
  return !error && QDesktopServices::openUrl(UrlOfLocalPath(absolute.string()));
}

bool QtWorkspace::OpenUrl(const std::string& url) {
  const QUrl address(Q(url), QUrl::StrictMode);
  // Only web addresses get through: a file: or mailto: URL is refused instead of being handed to
  // the desktop.
  if (!address.isValid() || (address.scheme() != "https" && address.scheme() != "http"))
    return false;
  return QDesktopServices::openUrl(address);
}

QtUserDefaults::QtUserDefaults() : settings_(std::make_unique<QSettings>("Vantello", "Vantello")) {}
QtUserDefaults::QtUserDefaults(const QString& ini_file)
    : settings_(std::make_unique<QSettings>(ini_file, QSettings::IniFormat)) {}
QtUserDefaults::~QtUserDefaults() = default;

void QtUserDefaults::SetString(const std::string& key, const std::string& value) {
  settings_->setValue(Q(key), Q(value));
}
std::string QtUserDefaults::GetString(const std::string& key, const std::string& fallback) const {
  return settings_->value(Q(key), Q(fallback)).toString().toStdString();
}
void QtUserDefaults::SetBool(const std::string& key, bool value) {
  settings_->setValue(Q(key), value);
}
bool QtUserDefaults::GetBool(const std::string& key, bool fallback) const {
  return settings_->value(Q(key), fallback).toBool();
}
void QtUserDefaults::SetInt(const std::string& key, int value) {
  settings_->setValue(Q(key), value);
}
int QtUserDefaults::GetInt(const std::string& key, int fallback) const {
  bool ok = false;
  // Stored text that is not a number, such as "abc", clears ok and gives the fallback; for a
  // missing key the fallback itself is converted.
  const int value = settings_->value(Q(key), fallback).toInt(&ok);
  return ok ? value : fallback;
}
void QtUserDefaults::SetDouble(const std::string& key, double value) {
  settings_->setValue(Q(key), value);
}
double QtUserDefaults::GetDouble(const std::string& key, double fallback) const {
  bool ok = false;
  const double value = settings_->value(Q(key), fallback).toDouble(&ok);
  return ok ? value : fallback;
}

QtInterfaceThread::QtInterfaceThread(QObject* context) : gate_(std::make_shared<Gate>()) {
  gate_->context = context;
  if (!context) return;
  // Closed from the context's destructor, before Qt drops the calls still
  // queued for it: nothing is posted to it from then on.
  destroyed_ = QObject::connect(context, &QObject::destroyed, [gate = gate_] {
    std::lock_guard lock(gate->mutex);
    gate->closed = true;
  });
}

QtInterfaceThread::~QtInterfaceThread() {
  Close();
}

// Queued calls hold their own reference to the gate, so they can still read `closed` after this
// object is gone and drop their work. Taking the mutex also waits out a Post that is in the middle
// of posting.
void QtInterfaceThread::Close() {
  QObject::disconnect(destroyed_);
  std::lock_guard lock(gate_->mutex);
  gate_->closed = true;
}

QObject* QtInterfaceThread::Target(const Gate& gate) {
  if (gate.closed) return nullptr;
  return gate.context ? gate.context : QCoreApplication::instance();
}

void QtInterfaceThread::Post(std::function<void()> work) {
  std::unique_lock lock(gate_->mutex);
  QObject* target = Target(*gate_);
  if (!target) return;
  if (QThread::currentThread() == target->thread()) {
    // Released before running: the mutex is not recursive, and the work may itself call Post or
    // Close.
    lock.unlock();
    work();
    return;
  }
  // Posted under the gate's lock, so the context cannot go away meanwhile;
  // the call takes the same lock before it runs, which also orders the work
  // after everything the poster did before posting.
  PostQueued(target, [gate = gate_, work = std::move(work)] {
    {
      std::lock_guard lock(gate->mutex);
      // The gate may have closed since the call was posted. The lock ends with this block, so the
      // work runs unlocked here too.
      if (!Target(*gate)) return;
    }
    work();
  });
}

QtTimers::~QtTimers() {
  for (auto& [id, timer] : timers_) delete timer;
}

// The interval is cut to whole milliseconds: 0.25 gives 250, and anything under 0.001 gives 0,
// which fires as often as the event loop allows. The timer has no parent; the map owns it until
// Stop or the destructor. Ids count up from 1 and are not reused after Stop.
int QtTimers::StartRepeating(double seconds, std::function<void()> tick) {
  auto* timer = new QTimer;
  timer->setInterval(static_cast<int>(seconds * 1000));
  QObject::connect(timer, &QTimer::timeout, std::move(tick));
  timer->start();
  const int id = next_id_++;
  timers_[id] = timer;
  return id;
}

void QtTimers::Stop(int id) {
  const auto it = timers_.find(id);
  if (it == timers_.end()) return;
  delete it->second;
  timers_.erase(it);
}

void SetImageFolder(const QString& folder) {
  ImageFolder() = folder;
}

QIcon ImageNamed(const std::string& name) {
  if (name.empty()) return {};
  // The names the profile files and the windows use, and the freedesktop
  // icons that stand for them.
  static const std::map<std::string, QStringList> kTheme = {
      {"video", {"video-x-generic"}},
      {"web", {"applications-internet", "web-browser"}},
      {"device", {"phone", "multimedia-player", "smartphone"}},
      {"audio", {"audio-x-generic"}},
      {"add", {"list-add"}},
      {"remove", {"list-remove"}},
      {"start", {"media-playback-start"}},
      {"pause", {"media-playback-pause"}},
      {"stop", {"media-playback-stop"}},
      {"folder", {"folder"}},
      {"properties", {"document-properties"}},
      {"clear", {"edit-clear"}},
  };
  static std::map<std::string, QIcon> cache;
  const auto cached = cache.find(name);
  if (cached != cache.end()) return cached->second;
  QIcon icon;
  const auto theme = kTheme.find(name);
  if (theme != kTheme.end()) {
    // The first name the current theme has wins: "web" tries applications-internet, then
    // web-browser. With neither, the SVG below is tried.
    for (const QString& n : theme->second) {
      if (QIcon::hasThemeIcon(n)) {
        icon = QIcon::fromTheme(n);
        break;
      }
    }
  }
  if (icon.isNull() && !ImageFolder().isEmpty()) {
    const QString svg = ImageFolder() + "/" + Q(name) + ".svg";
    if (QFileInfo::exists(svg)) icon = QIcon(svg);
  }
  // An empty icon is cached as well, so the image folder has to be set before a name is first
  // asked for; setting it later does not change icons already looked up.
  cache[name] = icon;
  return icon;
}
