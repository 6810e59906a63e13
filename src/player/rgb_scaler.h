// A picture of the player converted to RGB32 at the size it is shown, into
// a buffer with the room libswscale needs: its vector code writes whole
// blocks of pixels, past a row's last pixel and past the last row, so a
// buffer of exactly width x height pixels is too small for many widths.
// Without Qt, so that the buffer's bounds can be checked without a window.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

struct AVFrame;
struct SwsContext;

class RgbScaler {
 public:
  // `threads`: how many threads convert a picture's slices; 0 one per core.
  explicit RgbScaler(int threads = 0) : threads_(threads) {}
  ~RgbScaler();
  RgbScaler(const RgbScaler&) = delete;
  RgbScaler& operator=(const RgbScaler&) = delete;

  // The distance between rows of a buffer for `width` pixels (64-byte
  // aligned) and the bytes such a buffer takes for `height` rows, the room
  // past the last row included. 0 for a size that cannot be one.
  static int Stride(int width);
  static size_t BufferSize(int width, int height);

  // Converts `picture` to RGB32 at `width` x `height` into `dst`, which
  // holds BufferSize(width, height) bytes with rows `dst_stride` bytes apart
  // (at least Stride(width), a multiple of 64). Nothing outside those bytes
  // is written. False when the sizes or the picture cannot be converted.
  bool Scale(const AVFrame* picture, int width, int height, uint8_t* dst, int dst_stride);

  // Converts `picture` into a buffer of its own (kept while the size holds)
  // and returns its first byte; rows are Stride(width) bytes apart. Null on
  // failure. The buffer stays valid until the next call or the scaler's end.
  const uint8_t* Scale(const AVFrame* picture, int width, int height);

 private:
  struct BufferFree {
    void operator()(uint8_t* p) const;
  };

  // Makes sws_ for converting `picture` to `width` x `height`, unless it is
  // made for that already.
  bool MakeContext(const AVFrame* picture, int width, int height);

  int threads_ = 0;
  SwsContext* sws_ = nullptr;
  // What sws_ was made for.
  int src_width_ = 0, src_height_ = 0, src_format_ = -1;
  int dst_width_ = 0, dst_height_ = 0, flags_ = 0;
  // The colour details sws_ was set up with.
  int colorspace_ = -1, range_ = -1;
  std::unique_ptr<uint8_t, BufferFree> buffer_;
  int buffer_width_ = 0, buffer_height_ = 0;
};
