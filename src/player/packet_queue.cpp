/*
 * Passes packets in order from a producer to a consumer, counting their bytes plus a fixed
 * overhead so that a full queue can hold the producer back. After packet_queue_init,
 * packet_queue_put takes over the caller's packet and packet_queue_get moves it out, telling the
 * producer when there is room again. A flush packet travels the same way as a marker, known by its
 * data address. packet_queue_abort makes waiting calls return -1.
 */
#include "player/packet_queue.h"

namespace {

// The flush packet's payload: only its address matters.
const uint8_t kFlushData[] = "FLUSH";

// A capacity of 0 means no limit. A size equal to the capacity is not yet full, so one more packet
// may carry it past.
bool Over(int size, int capacity) {
  return capacity > 0 && size > capacity;
}

void NotifyRoom(PacketQueue* q) {
  q->room_cond.notify_all();
  if (Wakeup* room = q->room.load()) room->Notify();
}

}  // namespace

// The empty locked block matters: a waiter that has tested its condition under the lock but does
// not sleep yet would otherwise miss the notification.
void Wakeup::Notify() {
  { std::lock_guard guard(lock); }
  cond.notify_all();
}

AVPacket* flush_pkt() {
  static AVPacket* packet = [] {
    AVPacket* p = av_packet_alloc();
    if (p) p->data = const_cast<uint8_t*>(kFlushData);
    return p;
  }();
  return packet;
}

bool IsFlushPacket(const AVPacket* pkt) {
  return pkt && pkt->data == kFlushData;
}

void packet_queue_init(PacketQueue* q, int capacity, Wakeup* room) {
  std::lock_guard guard(q->lock);
  q->packets.clear();
  q->count = 0;
  q->size = 0;
  q->abort = 0;
  q->capacity = capacity;
  q->room = room;
}

bool packet_queue_full(const PacketQueue* q) {
  return Over(q->size, q->capacity);
}

int packet_queue_put(PacketQueue* q, AVPacket* pkt, int block) {
  if (block) {
    std::unique_lock guard(q->lock);
    q->room_cond.wait(guard, [&] { return q->abort || !Over(q->size, q->capacity); });
    if (q->abort) return -1;
  }
  // Allocation and copying happen before the lock: the audio queue is read
  // inside the audio device's callback.
  AVPacket* node = av_packet_alloc();
  if (!node) return -1;
  if (IsFlushPacket(pkt)) {
    // The marker only borrows the static bytes, so it must not be made refcounted, which would
    // copy them to another address.
    node->data = pkt->data;
  } else {
    if (av_packet_make_refcounted(pkt) < 0) {
      av_packet_free(&node);
      return -1;
    }
    av_packet_move_ref(node, pkt);
  }
  {
    std::lock_guard guard(q->lock);
    q->packets.push_back(node);
    ++q->count;
    q->size += node->size + kPacketOverhead;
  }
  q->cond.notify_one();
  return 0;
}

int packet_queue_get(PacketQueue* q, AVPacket* pkt, int block) {
  std::unique_lock guard(q->lock);
  for (;;) {
    if (q->abort) return -1;
    if (!q->packets.empty()) {
      AVPacket* node = q->packets.front();
      q->packets.pop_front();
      --q->count;
      // With a capacity of 100, going from 120 to 90 notifies the producer; going from 90 to 60
      // does not.
      const int before = q->size;
      q->size -= node->size + kPacketOverhead;
      // Only the step from full to not full is told: the producer waits
      // for nothing else.
      const bool made_room = Over(before, q->capacity) && !Over(q->size, q->capacity);
      guard.unlock();
      if (made_room) NotifyRoom(q);
      av_packet_unref(pkt);
      if (IsFlushPacket(node)) {
        pkt->data = node->data;
        node->data = nullptr;
      } else {
        av_packet_move_ref(pkt, node);
      }
      av_packet_free(&node);
      return 1;
    }
    if (!block) return 0;
    q->cond.wait(guard);
  }
}

void packet_queue_flush(PacketQueue* q) {
  std::deque<AVPacket*> released;
  {
    std::lock_guard guard(q->lock);
    released.swap(q->packets);
    q->count = 0;
    q->size = 0;
  }
  NotifyRoom(q);
  for (AVPacket* node : released) {
    if (IsFlushPacket(node)) node->data = nullptr;
    av_packet_free(&node);
  }
}

void packet_queue_abort(PacketQueue* q) {
  {
    std::lock_guard guard(q->lock);
    q->abort = 1;
  }
  q->cond.notify_all();
  NotifyRoom(q);
}

void packet_queue_end(PacketQueue* q) {
  packet_queue_flush(q);
}
