// The player view's conversion to RGB: libswscale's writes stay inside the
// buffer the scaler asks for, for widths its vector code handles in part
// blocks, and the colours come out right.
#include "player/rgb_scaler.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/mem.h>
}

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

namespace {

struct FrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;

struct MemFree {
  void operator()(uint8_t* p) const { av_free(p); }
};

// A mid-grey picture (every plane's samples in the middle of their range).
FramePtr GreyPicture(AVPixelFormat format, int width, int height) {
  FramePtr f(av_frame_alloc());
  f->format = format;
  f->width = width;
  f->height = height;
  if (av_frame_get_buffer(f.get(), 0) < 0) return nullptr;
  for (int p = 0; p < AV_NUM_DATA_POINTERS && f->buf[p]; ++p) {
    AVBufferRef* buf = f->buf[p];
    if (format == AV_PIX_FMT_YUV420P10LE) {
      auto* samples = reinterpret_cast<uint16_t*>(buf->data);
      std::fill_n(samples, buf->size / 2, uint16_t{512});
    } else {
      std::fill_n(buf->data, buf->size, uint8_t{0x80});
    }
  }
  return f;
}

struct ScaleCase {
  AVPixelFormat format;
  int src_width, src_height;
  int width, height;  // as shown
};

std::string Name(const ScaleCase& c) {
  return std::to_string(c.src_width) + "x" + std::to_string(c.src_height) + " -> " +
         std::to_string(c.width) + "x" + std::to_string(c.height) + " " +
         std::to_string(static_cast<int>(c.format));
}

constexpr uint8_t kGuard = 0xA5;
constexpr size_t kGuardBytes = 4096;

TEST(RgbScalerTest, WritesNothingPastTheBufferItAsksFor) {
  const ScaleCase cases[] = {
      // Shown at their own size: multiples of 8 but not of 16, odd widths.
      {AV_PIX_FMT_YUV420P, 1080, 720, 1080, 720},
      {AV_PIX_FMT_YUV420P, 1000, 562, 1000, 562},
      {AV_PIX_FMT_YUV420P, 24, 8, 24, 8},
      {AV_PIX_FMT_YUV420P, 1920, 1080, 1920, 1080},
      {AV_PIX_FMT_YUV420P, 3840, 2160, 3840, 2160},
      {AV_PIX_FMT_YUV420P, 161, 91, 161, 91},
      {AV_PIX_FMT_NV12, 1080, 720, 1080, 720},
      {AV_PIX_FMT_YUV422P, 1000, 300, 1000, 300},
      {AV_PIX_FMT_YUV420P10LE, 1080, 720, 1080, 720},
      {AV_PIX_FMT_YUV444P, 1080, 8, 1080, 8},
      {AV_PIX_FMT_RGB24, 1080, 16, 1080, 16},
      // Scaled to the window's size.
      {AV_PIX_FMT_YUV420P, 1920, 1080, 1080, 608},
      {AV_PIX_FMT_YUV420P, 1920, 1080, 1, 1},
      {AV_PIX_FMT_YUV420P, 1920, 1080, 3, 2},
      {AV_PIX_FMT_YUV420P, 1920, 1080, 17, 9},
      {AV_PIX_FMT_YUV420P, 1920, 1080, 33, 19},
      {AV_PIX_FMT_YUV420P, 1920, 1080, 719, 405},
      {AV_PIX_FMT_YUV420P, 1920, 1080, 1279, 719},
      {AV_PIX_FMT_YUV420P, 3840, 2160, 2552, 1436},
      {AV_PIX_FMT_YUV420P, 640, 360, 1928, 1084},
      {AV_PIX_FMT_YUV420P, 320, 240, 3848, 2888},
      {AV_PIX_FMT_NV12, 3840, 2160, 1352, 760},
  };
  RgbScaler scaler;  // one scaler through every size, as the view keeps one
  for (const ScaleCase& c : cases) {
    SCOPED_TRACE(Name(c));
    FramePtr picture = GreyPicture(c.format, c.src_width, c.src_height);
    ASSERT_TRUE(picture);
    const int stride = RgbScaler::Stride(c.width);
    const size_t size = RgbScaler::BufferSize(c.width, c.height);
    ASSERT_GE(stride, c.width * 4);
    ASSERT_GE(size, static_cast<size_t>(stride) * c.height);
    std::unique_ptr<uint8_t, MemFree> buffer(static_cast<uint8_t*>(av_malloc(size + kGuardBytes)));
    ASSERT_TRUE(buffer);
    std::fill_n(buffer.get(), size + kGuardBytes, kGuard);

    ASSERT_TRUE(scaler.Scale(picture.get(), c.width, c.height, buffer.get(), stride));

    size_t overwritten = 0;
    for (size_t i = size; i < size + kGuardBytes; ++i) overwritten += buffer.get()[i] != kGuard;
    EXPECT_EQ(overwritten, 0u) << "bytes past the buffer written";
    // Mid-grey comes out grey, in the last pixel of the last row too.
    const uint8_t* last = buffer.get() + static_cast<size_t>(stride) * (c.height - 1) +
                          static_cast<size_t>(c.width - 1) * 4;
    for (int channel = 0; channel < 3; ++channel) {
      EXPECT_NEAR(last[channel], 0x80, 12) << "channel " << channel;
    }
  }
}

TEST(RgbScalerTest, OwnBufferFollowsTheSize) {
  RgbScaler scaler;
  FramePtr hd = GreyPicture(AV_PIX_FMT_YUV420P, 1920, 1080);
  FramePtr small = GreyPicture(AV_PIX_FMT_YUV420P, 1080, 720);
  ASSERT_TRUE(hd && small);
  // A 1920x1080 clip, then a 1080x720 one, then back.
  for (const AVFrame* picture : {hd.get(), small.get(), hd.get()}) {
    const uint8_t* bits = scaler.Scale(picture, picture->width, picture->height);
    ASSERT_NE(bits, nullptr);
    const int stride = RgbScaler::Stride(picture->width);
    EXPECT_NEAR(bits[static_cast<size_t>(stride) * (picture->height - 1) + 4], 0x80, 8);
  }
}

TEST(RgbScalerTest, RefusesSizesThatCannotBe) {
  RgbScaler scaler;
  FramePtr picture = GreyPicture(AV_PIX_FMT_YUV420P, 64, 64);
  ASSERT_TRUE(picture);
  EXPECT_EQ(RgbScaler::Stride(0), 0);
  EXPECT_EQ(RgbScaler::Stride(2147483647), 0);
  EXPECT_EQ(RgbScaler::BufferSize(64, 0), 0u);
  EXPECT_EQ(scaler.Scale(picture.get(), 0, 10), nullptr);
  EXPECT_EQ(scaler.Scale(picture.get(), 10, -1), nullptr);
  uint8_t row[64 * 4 + 256];
  // A stride below the one it asks for.
  EXPECT_FALSE(scaler.Scale(picture.get(), 64, 1, row, 60 * 4));
}

// A limited-range BT.709 picture, pure red on the left half and pure blue on
// the right.
FramePtr RedBluePicture(int width, int height) {
  FramePtr f(av_frame_alloc());
  f->format = AV_PIX_FMT_YUV420P;
  f->width = width;
  f->height = height;
  f->colorspace = AVCOL_SPC_BT709;
  f->color_range = AVCOL_RANGE_MPEG;
  if (av_frame_get_buffer(f.get(), 0) < 0) return nullptr;
  const uint8_t red[3] = {63, 102, 240}, blue[3] = {32, 240, 118};
  for (int plane = 0; plane < 3; ++plane) {
    const int w = plane ? width / 2 : width, h = plane ? height / 2 : height;
    for (int y = 0; y < h; ++y) {
      uint8_t* row = f->data[plane] + static_cast<ptrdiff_t>(y) * f->linesize[plane];
      std::fill_n(row, w / 2, red[plane]);
      std::fill_n(row + w / 2, w - w / 2, blue[plane]);
    }
  }
  return f;
}

// Converted in slices on two threads, shrunk or enlarged, the picture comes
// out as on one thread, with the picture's own matrix in every slice.
TEST(RgbScalerTest, SlicesOnThreadsGiveThePictureOfOneThread) {
  const struct {
    int src_width, src_height, width, height;
  } cases[] = {{1920, 1080, 960, 540}, {3840, 2160, 1920, 1080}, {320, 180, 640, 360}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.src_width) + " -> " + std::to_string(c.width));
    FramePtr picture = RedBluePicture(c.src_width, c.src_height);
    ASSERT_TRUE(picture);
    RgbScaler one(1), two(2);
    const uint8_t* a = one.Scale(picture.get(), c.width, c.height);
    const uint8_t* b = two.Scale(picture.get(), c.width, c.height);
    ASSERT_TRUE(a && b);
    const int stride = RgbScaler::Stride(c.width);
    for (int y = 0; y < c.height; ++y) {
      const size_t at = static_cast<size_t>(stride) * y;
      ASSERT_TRUE(std::equal(a + at, a + at + static_cast<size_t>(c.width) * 4, b + at))
          << "row " << y;
    }
    // RGB32 is B, G, R, A in memory.
    for (const int y : {0, c.height / 2, c.height - 1}) {
      const uint8_t* left =
          b + static_cast<size_t>(stride) * y + static_cast<size_t>(c.width / 4) * 4;
      const uint8_t* right =
          b + static_cast<size_t>(stride) * y + static_cast<size_t>(3 * c.width / 4) * 4;
      EXPECT_NEAR(left[2], 255, 6) << "row " << y;
      EXPECT_NEAR(left[1], 0, 6) << "row " << y;
      EXPECT_NEAR(left[0], 0, 6) << "row " << y;
      EXPECT_NEAR(right[2], 0, 6) << "row " << y;
      EXPECT_NEAR(right[1], 0, 6) << "row " << y;
      EXPECT_NEAR(right[0], 255, 6) << "row " << y;
    }
  }
}

}  // namespace
