#include "app/hand_over_queue.h"

#include <sys/stat.h>

#include <QApplication>
#include <QTimer>
#include <algorithm>

#include "log/log.h"

namespace {

// How often a hand-over looks again whether the alert in its way is gone.
constexpr int kAlertPollMs = 250;

// `paths` without those that name no file, each told in the log.
std::vector<std::string> Usable(const std::vector<std::string>& paths) {
  std::vector<std::string> usable;
  for (const std::string& path : paths) {
    const std::string refusal = HandOverRefusal(path);
    if (refusal.empty()) {
      usable.push_back(path);
    } else {
      vlog::Print(AV_LOG_WARNING, "A later start handed over %s, which is %s: left out\n",
                  path.c_str(), refusal.c_str());
    }
  }
  return usable;
}

}  // namespace

std::string HandOverRefusal(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return "missing";
  if (S_ISREG(info.st_mode) || S_ISDIR(info.st_mode)) return "";
  if (S_ISFIFO(info.st_mode)) return "a named pipe";
  if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode)) return "a device";
  return "not a regular file";
}

HandOverQueue::HandOverQueue(Deliver deliver, QObject* parent)
    : QObject(parent), deliver_(std::move(deliver)) {}

void HandOverQueue::Add(StartRequest request) {
  const bool named_files = !request.play.empty() || !request.add.empty();
  request.play = Usable(request.play);
  request.add = Usable(request.add);
  if (named_files && request.play.empty() && request.add.empty() && request.destination.empty())
    return;
  waiting_.push_back(std::move(request));
  Schedule(0);
}

void HandOverQueue::Schedule(int ms) {
  if (scheduled_) return;
  scheduled_ = true;
  QTimer::singleShot(ms, this, [this] {
    scheduled_ = false;
    Run();
  });
}

void HandOverQueue::Run() {
  if (waiting_.empty()) return;
  // An alert is open (perhaps for the last hand-over): later, once it is
  // gone, all that came meanwhile at once.
  if (QApplication::activeModalWidget()) return Schedule(kAlertPollMs);
  StartRequest merged;
  for (StartRequest& r : waiting_) {
    for (std::string& path : r.add) {
      if (std::find(merged.add.begin(), merged.add.end(), path) == merged.add.end())
        merged.add.push_back(std::move(path));
    }
    if (!r.play.empty()) merged.play = std::move(r.play);
    if (!r.destination.empty()) merged.destination = std::move(r.destination);
  }
  waiting_.clear();
  if (deliver_) deliver_(merged);
}
