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

struct PacketQueue {
  // Guarded by `lock`; `size` is also read without it by the demux thread's
  // fill test and the status line, where a stale value is acceptable.
  std::deque<AVPacket*> packets;  // oldest first; each owns its payload
  int count = 0;
  std::atomic<int> size{0};   // payload bytes + 64 per packet
  std::atomic<int> abort{0};  // 1 once aborted; never reset while the queue lives
  std::mutex lock;
  std::condition_variable cond;  // a packet was added, or the queue aborted
};

// Bytes counted per packet on top of its payload.
inline constexpr int kPacketOverhead = 64;

// The packet put into a queue after a seek: its payload pointer is unique,
// and a consumer that takes it flushes its decoder instead of decoding.
AVPacket* flush_pkt();
bool IsFlushPacket(const AVPacket* pkt);

void packet_queue_init(PacketQueue* q);
// Appends the packet, which the queue takes over (`pkt` is left blank). The
// flush packet is queued as it is. -1 when the payload cannot be kept.
int packet_queue_put(PacketQueue* q, AVPacket* pkt);
// 1 with the oldest packet moved into `pkt` (the caller owns it), 0 when
// empty and not blocking, -1 once aborted (even with packets left).
int packet_queue_get(PacketQueue* q, AVPacket* pkt, int block);
// Releases every queued packet; the abort state stays.
void packet_queue_flush(PacketQueue* q);
void packet_queue_abort(PacketQueue* q);
void packet_queue_end(PacketQueue* q);
