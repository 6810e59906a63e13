// The playback engine's thread-safe queue of compressed packets, from the
// demux thread to one decoder each (audio, video, subtitle).
#pragma once

extern "C" {
#include <libavcodec/packet.h>
}

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>

// A condition several threads wait on for any of a set of changes (room in
// one of the queues, a request, an abort). Whoever changes something a
// waiter looks at calls Notify after the change; Notify takes the lock, so
// a waiter that checked just before does not miss it.
struct Wakeup {
  std::mutex lock;
  std::condition_variable cond;
  void Notify();
};

struct PacketQueue {
  // Guarded by `lock`; `size` is also read without it by the demux thread's
  // fill test and the status line, where a stale value is acceptable.
  std::deque<AVPacket*> packets;  // oldest first; each owns its payload
  int count = 0;
  std::atomic<int> size{0};   // payload bytes + 64 per packet
  std::atomic<int> abort{0};  // 1 once aborted; never reset while the queue lives
  // The bytes (as `size` counts them) beyond which the queue is full: 0 for
  // no limit. Set by packet_queue_init, before a consumer runs.
  std::atomic<int> capacity{0};
  // Notified when the queue stops being full (a packet taken, a flush) and
  // when it aborts; may be null. Set by packet_queue_init.
  std::atomic<Wakeup*> room{nullptr};
  std::mutex lock;
  std::condition_variable cond;       // a packet was added, or the queue aborted
  std::condition_variable room_cond;  // the queue stopped being full, or aborted
};

// Bytes counted per packet on top of its payload.
inline constexpr int kPacketOverhead = 64;

// The packet put into a queue after a seek: its payload pointer is unique,
// and a consumer that takes it flushes its decoder instead of decoding.
AVPacket* flush_pkt();
bool IsFlushPacket(const AVPacket* pkt);

// Empties the queue's counters and clears its abort state; `capacity` in
// bytes (0: none) and the wakeup told of room (may be null).
void packet_queue_init(PacketQueue* q, int capacity = 0, Wakeup* room = nullptr);
// Whether the queue holds more than its capacity: enough is buffered, the
// producer waits for room before it adds more. A queue with room takes one
// more packet of any size, so a packet larger than the capacity still goes.
bool packet_queue_full(const PacketQueue* q);
// Appends the packet, which the queue takes over (`pkt` is left blank). The
// flush packet is queued as it is. With `block`, first waits while the
// queue is full; -1 when it aborted meanwhile (the packet stays the
// caller's) or when the payload cannot be kept.
int packet_queue_put(PacketQueue* q, AVPacket* pkt, int block = 0);
// 1 with the oldest packet moved into `pkt` (the caller owns it), 0 when
// empty and not blocking, -1 once aborted (even with packets left).
int packet_queue_get(PacketQueue* q, AVPacket* pkt, int block);
// Releases every queued packet, which makes room; the abort state stays.
void packet_queue_flush(PacketQueue* q);
// Wakes every waiting get and put, and the room wakeup; they return -1.
void packet_queue_abort(PacketQueue* q);
void packet_queue_end(PacketQueue* q);
