// libFuzzer target for the media probe: the fuzzer's bytes are the file,
// read through a byte input of our own over memory. Demuxers that would open
// further files (playlists, references) are refused: nothing outside the
// bytes is read. Built with -DVANTELLO_FUZZ=ON and clang; run by scripts/fuzz.
extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "log/log.h"
#include "transcoder/probe.h"

namespace {

// Borrowed view of the fuzzer's bytes, given to both callbacks as their opaque pointer. They keep
// position within 0..size, so ReadPacket can subtract it from size without going negative.
struct Memory {
  const uint8_t* data;
  int64_t size;
  int64_t position = 0;
};

// Hands out at most what is left: with 10 bytes left and 4096 wanted it returns 10, and the next
// call returns AVERROR_EOF, which tells AVIO that the data has ended.
int ReadPacket(void* opaque, uint8_t* buffer, int wanted) {
  Memory& m = *static_cast<Memory*>(opaque);
  const int64_t left = m.size - m.position;
  if (left <= 0) return AVERROR_EOF;
  const int n = static_cast<int>(std::min<int64_t>(left, wanted));
  std::memcpy(buffer, m.data + m.position, static_cast<std::size_t>(n));
  m.position += n;
  return n;
}

int64_t Seek(void* opaque, int64_t offset, int whence) {
  Memory& m = *static_cast<Memory*>(opaque);
  // A size query moves nothing and is no seek origin, so it is answered before the switch.
  if (whence & AVSEEK_SIZE) return m.size;
  int64_t target;
  switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET:
      target = offset;
      break;
    case SEEK_CUR:
      target = m.position + offset;
      break;
    case SEEK_END:
      target = m.size + offset;
      break;
    default:
      return AVERROR(EINVAL);
  }
  // A target equal to size is allowed; the next read then reports the end.
  if (target < 0 || target > m.size) return AVERROR(EINVAL);
  m.position = target;
  return target;
}

int RefuseOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
  return AVERROR(EPERM);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vlog::InstallLibraryCallback();
  vlog::SetSink([](int, vlog::Kind, std::string_view) {});
  vlog::SetDefaultLevel(AV_LOG_QUIET);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Memory memory{data, static_cast<int64_t>(size)};
  constexpr int kBufferSize = 4096;
  auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferSize));
  if (buffer == nullptr) return 0;
  AVIOContext* pb = avio_alloc_context(buffer, kBufferSize, 0, &memory, ReadPacket, nullptr, Seek);
  if (pb == nullptr) {
    av_free(buffer);
    return 0;
  }
  AVFormatContext* format = avformat_alloc_context();
  if (format != nullptr) {
    format->pb = pb;
    format->flags |= AVFMT_FLAG_CUSTOM_IO;
    format->io_open = RefuseOpen;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "none", 0);
    // On failure avformat_open_input frees the context and nulls the pointer, so closing is needed
    // only after success. The custom input stays ours either way.
    if (avformat_open_input(&format, "memory", nullptr, &options) == 0) {
      MediaProbe probe;
      ProbeInput(format, "memory", &probe);
      avformat_close_input(&format);
    }
    av_dict_free(&options);
  }
  // libavformat may have replaced the buffer since its allocation, so the current one is freed
  // through pb.
  av_freep(&pb->buffer);
  avio_context_free(&pb);
  return 0;
}
