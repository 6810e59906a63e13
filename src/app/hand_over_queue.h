// What later starts hand over to the running vantello, on its way to the
// windows. A hand-over may come thousands of times a minute: names that are
// no file are left out with a line in the log, and what remains reaches
// the windows one merged request at a time, never while an alert is open,
// so that alerts do not pile up inside each other.
#pragma once

#include <QObject>
#include <functional>
#include <string>
#include <vector>

#include "app/single_instance.h"

// Whether `path` may be handed to the windows: an existing regular file or
// folder. Otherwise what it is ("missing", "a named pipe", ...).
std::string HandOverRefusal(const std::string& path);

class HandOverQueue : public QObject {
  Q_OBJECT
 public:
  using Deliver = std::function<void(const StartRequest&)>;
  explicit HandOverQueue(Deliver deliver, QObject* parent = nullptr);

  // Takes `request` (interface thread); it is delivered after the current
  // event, merged with those still waiting: the files to add one after the
  // other, the last files to play and the last destination. A request that
  // named files of which none is left is not delivered.
  void Add(StartRequest request);

  // Requests waiting, for tests.
  int waiting() const { return static_cast<int>(waiting_.size()); }

 private:
  void Run();
  void Schedule(int ms);

  Deliver deliver_;
  std::vector<StartRequest> waiting_;  // interface thread
  bool scheduled_ = false;             // interface thread
};
