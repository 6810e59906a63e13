#include "player/packet_queue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "player/video_state.h"

namespace {

AVPacket* Packet(int size) {
  AVPacket* p = av_packet_alloc();
  av_new_packet(p, size);
  std::memset(p->data, 7, static_cast<std::size_t>(size));
  return p;
}

class PacketQueueTest : public ::testing::Test {
 protected:
  PacketQueueTest() { packet_queue_init(&q_); }
  ~PacketQueueTest() override {
    packet_queue_end(&q_);
    av_packet_free(&out_);
  }
  PacketQueue q_;
  AVPacket* out_ = av_packet_alloc();
};

TEST_F(PacketQueueTest, CountsPacketsAndBytesInOrder) {
  for (int i = 0; i < 10; ++i) {
    AVPacket* p = Packet(100);
    p->pts = i;
    ASSERT_EQ(packet_queue_put(&q_, p), 0);
    EXPECT_EQ(p->data, nullptr);  // the queue took it over
    av_packet_free(&p);
  }
  EXPECT_EQ(q_.count, 10);
  EXPECT_EQ(q_.size, 1640);
  ASSERT_EQ(packet_queue_get(&q_, out_, 0), 1);
  EXPECT_EQ(out_->pts, 0);
  EXPECT_EQ(out_->size, 100);
  EXPECT_EQ(q_.count, 9);
  EXPECT_EQ(q_.size, 1476);
  packet_queue_flush(&q_);
  EXPECT_EQ(q_.count, 0);
  EXPECT_EQ(q_.size, 0);
  EXPECT_EQ(packet_queue_get(&q_, out_, 0), 0);
}

TEST_F(PacketQueueTest, TheFlushPacketIsQueuedAsItIs) {
  ASSERT_EQ(packet_queue_put(&q_, flush_pkt()), 0);
  EXPECT_EQ(q_.size, 64);
  EXPECT_TRUE(IsFlushPacket(flush_pkt()));
  ASSERT_EQ(packet_queue_get(&q_, out_, 0), 1);
  EXPECT_TRUE(IsFlushPacket(out_));
  EXPECT_EQ(out_->data, flush_pkt()->data);
  av_packet_unref(out_);
  EXPECT_TRUE(IsFlushPacket(flush_pkt()));  // still usable
}

TEST_F(PacketQueueTest, ABlockedReaderWakesForAPacketOrAnAbort) {
  int result = 0;
  std::thread reader([&] { result = packet_queue_get(&q_, out_, 1); });
  AVPacket* p = Packet(10);
  packet_queue_put(&q_, p);
  av_packet_free(&p);
  reader.join();
  EXPECT_EQ(result, 1);

  std::thread waiting([&] { result = packet_queue_get(&q_, out_, 1); });
  packet_queue_abort(&q_);
  waiting.join();
  EXPECT_EQ(result, -1);

  // Aborted: packets stay queued but no get returns them.
  p = Packet(10);
  EXPECT_EQ(packet_queue_put(&q_, p), 0);
  av_packet_free(&p);
  EXPECT_EQ(q_.count, 1);
  EXPECT_EQ(packet_queue_get(&q_, out_, 0), -1);
}

// Full is more than the capacity: a queue with room takes one more packet
// of any size, so a packet larger than the capacity still goes through.
TEST_F(PacketQueueTest, FullMeansMoreThanTheCapacity) {
  struct Case {
    const char* what;
    int capacity;
    std::vector<int> payloads;  // each counts 64 bytes more
    bool full;
  };
  const Case cases[] = {
      {"no capacity", 0, {100000, 100000}, false},
      {"below it", 200, {100}, false},
      {"exactly at it", 164, {100}, false},
      {"beyond it", 200, {100, 100}, true},
      {"one packet larger than it", 100, {1000}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    packet_queue_init(&q_, c.capacity);
    for (int size : c.payloads) {
      AVPacket* p = Packet(size);
      ASSERT_EQ(packet_queue_put(&q_, p, 1), 0);  // never waits with room
      av_packet_free(&p);
    }
    EXPECT_EQ(packet_queue_full(&q_), c.full);
    packet_queue_flush(&q_);
    EXPECT_FALSE(packet_queue_full(&q_));
  }
}

// A put that waits on a full queue goes on once a packet is taken or the
// queue is flushed (a seek), and gives up when the queue aborts; a thread
// waiting on the queue's wakeup for room is woken each time.
TEST_F(PacketQueueTest, AWaitingPutAndTheWakeupAreWokenByRoomOrAnAbort) {
  struct Case {
    const char* what;
    std::function<void(PacketQueue*, AVPacket*)> make_room;
    int put_result;
    int count_after;
  };
  const Case cases[] = {
      {"a packet taken", [](PacketQueue* q, AVPacket* out) { packet_queue_get(q, out, 0); }, 0, 1},
      {"a flush", [](PacketQueue* q, AVPacket*) { packet_queue_flush(q); }, 0, 1},
      // The waiting packet stays the caller's; the queued one stays queued.
      {"an abort", [](PacketQueue* q, AVPacket*) { packet_queue_abort(q); }, -1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Wakeup wakeup;
    PacketQueue q;
    packet_queue_init(&q, 150, &wakeup);
    AVPacket* first = Packet(100);
    ASSERT_EQ(packet_queue_put(&q, first, 1), 0);
    av_packet_free(&first);
    ASSERT_TRUE(packet_queue_full(&q));

    AVPacket* waiting = Packet(20);  // leaves the queue with room once in
    int put_result = 1;
    std::thread producer([&] { put_result = packet_queue_put(&q, waiting, 1); });
    std::thread watcher([&] {
      std::unique_lock lock(wakeup.lock);
      wakeup.cond.wait(lock, [&] { return !packet_queue_full(&q) || q.abort; });
    });
    // Most often both wait by now; either way the outcome is the same.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    c.make_room(&q, out_);
    producer.join();
    watcher.join();
    EXPECT_EQ(put_result, c.put_result);
    EXPECT_EQ(q.count, c.count_after);
    EXPECT_EQ(waiting->data == nullptr, c.put_result == 0);  // taken over when queued
    av_packet_free(&waiting);
    av_packet_unref(out_);
    packet_queue_end(&q);
  }
}

TEST(Clocks, MasterClockFollowsTheSyncModeAndTheOpenStreams) {
  VideoState is;
  AVStream stream{};
  is.audio_clock = 5.0;
  is.shown_pts = 2.0;
  is.shown_pts_time = 1000000;
  const int64_t now = 1500000;  // half a second after the picture was shown
  is.sync_mode = 0;
  EXPECT_DOUBLE_EQ(get_master_clock(&is, now), 2.5);  // no audio: the video clock
  is.audio_stream = &stream;
  is.audio_device_rate = 44100;
  is.audio_device_channels = 2;
  is.out_size = 17640;  // 0.1 s of 16-bit stereo
  is.out_pos = 8820;    // half of it heard
  EXPECT_DOUBLE_EQ(get_master_clock(&is, now), 4.95);
  is.sync_mode = 1;
  EXPECT_DOUBLE_EQ(get_master_clock(&is, now), 4.95);  // no video: the audio clock
  is.video_stream = &stream;
  EXPECT_DOUBLE_EQ(get_master_clock(&is, now), 2.5);
  is.sync_mode = 2;
  EXPECT_DOUBLE_EQ(get_master_clock(&is, now), 1.5);  // the wall clock
  is.audio_stream = nullptr;
  EXPECT_DOUBLE_EQ(get_audio_clock(&is), 5.0);  // no audio stream: unchanged
}

TEST(Clocks, PauseFreezesTheVideoClockAndResumeCarriesItOver) {
  VideoState is;
  is.shown_pts = 10.0;
  is.shown_pts_time = 1000000;
  is.frame_timer = 3.0;
  stream_pause(&is, 2000000);  // a second after the picture was shown
  EXPECT_EQ(is.paused, 1);
  EXPECT_DOUBLE_EQ(get_video_clock(&is, 5000000), 11.0);
  stream_pause(&is, 5000000);  // resumed three seconds later
  EXPECT_EQ(is.paused, 0);
  // The clock goes on from 11.0, the next picture is due three seconds later.
  EXPECT_DOUBLE_EQ(get_video_clock(&is, 5000000), 11.0);
  EXPECT_DOUBLE_EQ(get_video_clock(&is, 6000000), 12.0);
  EXPECT_DOUBLE_EQ(is.frame_timer, 6.0);
}

}  // namespace
