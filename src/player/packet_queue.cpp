#include "player/packet_queue.h"

namespace {

// The flush packet's payload: only its address matters.
const uint8_t kFlushData[] = "FLUSH";

}  // namespace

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

void packet_queue_init(PacketQueue* q) {
  std::lock_guard guard(q->lock);
  q->packets.clear();
  q->count = 0;
  q->size = 0;
  q->abort = 0;
}

int packet_queue_put(PacketQueue* q, AVPacket* pkt) {
  // Allocation and copying happen before the lock: the audio queue is read
  // inside the audio device's callback.
  AVPacket* node = av_packet_alloc();
  if (!node) return -1;
  if (IsFlushPacket(pkt)) {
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
      q->size -= node->size + kPacketOverhead;
      guard.unlock();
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
}

void packet_queue_end(PacketQueue* q) {
  packet_queue_flush(q);
}
