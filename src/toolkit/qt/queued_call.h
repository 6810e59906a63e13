// A call run later on the thread of a Qt object, posted from any thread.
#pragma once

#include <QMetaObject>
#include <QObject>
#include <type_traits>
#include <utility>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace queued_call_detail {

// What a call carries is written on the posting thread and read on the
// receiving one; Qt hands it over through its own locks, which
// ThreadSanitizer cannot see (Qt is not built with it). The mark tells it of
// the hand-over: released once the call is stored in the posted event, taken
// before the call runs or is dropped with its event.
class HandOverMark {
 public:
  HandOverMark() = default;
  HandOverMark(HandOverMark&&) noexcept { Release(); }
  HandOverMark& operator=(HandOverMark&&) = delete;
  ~HandOverMark() { Acquire(); }

  void Acquire() {
#if defined(__SANITIZE_THREAD__)
    __tsan_acquire(this);
#endif
  }

 private:
  void Release() {
#if defined(__SANITIZE_THREAD__)
    __tsan_release(this);
#endif
  }
};

template <typename F>
struct QueuedCall {
  F work;
  HandOverMark mark;  // after the work: released once the work is in place

  void operator()() {
    mark.Acquire();
    work();
  }
};

}  // namespace queued_call_detail

// Runs work on target's thread from its event loop; false when Qt refused
// the call. The work is dropped unrun if target is destroyed first.
template <typename F>
bool PostQueued(QObject* target, F&& work) {
  return QMetaObject::invokeMethod(
      target, queued_call_detail::QueuedCall<std::decay_t<F>>{std::forward<F>(work), {}},
      Qt::QueuedConnection);
}
