#include "transcoder/subtitle_text.h"

extern "C" {
#include <iconv.h>
#include <libavcodec/avcodec.h>
#include <uchardet/uchardet.h>
}

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <system_error>
#include <vector>

namespace {

struct IconvCloser {
  void operator()(void* cd) const { iconv_close(static_cast<iconv_t>(cd)); }
};

// `in`, text in the character set `from`, as UTF-8; false when it is not
// valid text of that set (or the set is not known here).
bool IconvToUtf8(const std::string& in, const char* from, std::string* out) {
  const iconv_t cd = iconv_open("UTF-8", from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  const std::unique_ptr<void, IconvCloser> closer(cd);
  std::string result(in.size() + in.size() / 2 + 16, '\0');
  char* in_ptr = const_cast<char*>(in.data());
  size_t in_left = in.size();
  size_t done = 0;
  for (;;) {
    char* out_ptr = result.data() + done;
    size_t out_left = result.size() - done;
    // Once the input is used up, the converter is flushed.
    const bool flushing = in_left == 0;
    errno = 0;
    const size_t ret = flushing ? iconv(cd, nullptr, nullptr, &out_ptr, &out_left)
                                : iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left);
    const int err = errno;
    done = result.size() - out_left;
    if (ret == static_cast<size_t>(-1)) {
      if (err != E2BIG) return false;  // EILSEQ, or EINVAL: cut in the middle of a character
      result.resize(result.size() * 2);
    } else if (flushing) {
      break;
    }
  }
  result.resize(done);
  *out = std::move(result);
  return true;
}

// UTF-16 without a byte order mark, told by its zero bytes: "UTF-16LE",
// "UTF-16BE" or nullptr. Text in any 8-bit set or UTF-8 has no zero bytes.
const char* Utf16WithoutMark(const std::string& bytes) {
  const size_t pairs = std::min<size_t>(bytes.size() / 2, 4096);
  if (pairs < 2) return nullptr;
  size_t zero_even = 0, zero_odd = 0;
  for (size_t i = 0; i < pairs; ++i) {
    zero_even += bytes[2 * i] == '\0';
    zero_odd += bytes[2 * i + 1] == '\0';
  }
  // Latin text: most characters have a zero high byte, and no low byte is zero.
  if (zero_odd * 2 > pairs && zero_even == 0) return "UTF-16LE";
  if (zero_even * 2 > pairs && zero_odd == 0) return "UTF-16BE";
  return nullptr;
}

// The character set uchardet takes the bytes to be in; "" when it has no guess.
std::string GuessCharset(const std::string& bytes) {
  const uchardet_t detector = uchardet_new();
  if (!detector) return "";
  std::string charset;
  if (uchardet_handle_data(detector, bytes.data(), bytes.size()) == 0) {
    uchardet_data_end(detector);
    charset = uchardet_get_charset(detector);
  }
  uchardet_delete(detector);
  return charset;
}

bool StartsWith(const std::string& bytes, const char* mark, size_t length) {
  return bytes.size() >= length && std::memcmp(bytes.data(), mark, length) == 0;
}

}  // namespace

bool SubtitleTextToUtf8(const std::string& bytes, std::string* text, std::string* charset) {
  auto unicode = [&](const char* set, size_t mark, size_t unit) {
    *charset = set;
    // A last character cut short (a broken copy) is left out.
    const std::string whole = bytes.substr(0, mark + (bytes.size() - mark) / unit * unit);
    if (IconvToUtf8(whole, set, text)) return true;
    text->clear();
    return false;
  };
  // Byte order marks; UTF-32's starts like UTF-16's little-endian one.
  if (StartsWith(bytes, "\xFF\xFE\x00\x00", 4) || StartsWith(bytes, "\x00\x00\xFE\xFF", 4))
    return unicode("UTF-32", 0, 4);
  if (StartsWith(bytes, "\xFF\xFE", 2) || StartsWith(bytes, "\xFE\xFF", 2))
    return unicode("UTF-16", 0, 2);
  if (const char* set = Utf16WithoutMark(bytes)) return unicode(set, 0, 2);
  std::string converted;
  if (IconvToUtf8(bytes, "UTF-8", &converted)) {
    *charset = "UTF-8";
    *text = bytes;
    return true;
  }
  // Not UTF-8: the likeliest set, then Windows-1252, then Latin-1 (which
  // takes every byte; Windows-1252 leaves five of them undefined). Text
  // said to be Latin-1 is read as Windows-1252, its superset, as files
  // labelled Latin-1 mostly are.
  std::vector<std::string> sets;
  std::string guess = GuessCharset(bytes);
  std::transform(guess.begin(), guess.end(), guess.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  if (!guess.empty() && guess != "UTF-8" && guess != "ASCII" && guess != "ISO-8859-1")
    sets.push_back(guess);
  sets.push_back("WINDOWS-1252");
  sets.push_back("ISO-8859-1");
  for (const std::string& set : sets) {
    if (IconvToUtf8(bytes, set.c_str(), &converted)) {
      *charset = set;
      *text = std::move(converted);
      return true;
    }
  }
  *charset = "ISO-8859-1";  // not reached: every byte is a Latin-1 character
  text->clear();
  return false;
}

bool TextPacketToUtf8(AVPacket* pkt, AVCodecID codec) {
  if (!pkt || !pkt->data || pkt->size <= 0) return false;
  switch (codec) {
    case AV_CODEC_ID_SUBRIP:
    case AV_CODEC_ID_SRT:
    case AV_CODEC_ID_TEXT:
    case AV_CODEC_ID_ASS:
    case AV_CODEC_ID_SSA:
      break;
    default:
      return false;  // others are UTF-8 by their format, or not plain text (mov_text)
  }
  const std::string bytes(reinterpret_cast<const char*>(pkt->data), static_cast<size_t>(pkt->size));
  std::string text;
  if (IconvToUtf8(bytes, "UTF-8", &text)) return false;
  if (!IconvToUtf8(bytes, "WINDOWS-1252", &text) && !IconvToUtf8(bytes, "ISO-8859-1", &text))
    return false;
  if (text.size() > static_cast<size_t>(INT_MAX - AV_INPUT_BUFFER_PADDING_SIZE)) return false;
  AVBufferRef* buf = av_buffer_alloc(text.size() + AV_INPUT_BUFFER_PADDING_SIZE);
  if (!buf) return false;
  std::memcpy(buf->data, text.data(), text.size());
  std::memset(buf->data + text.size(), 0, AV_INPUT_BUFFER_PADDING_SIZE);
  av_buffer_unref(&pkt->buf);
  pkt->buf = buf;
  pkt->data = buf->data;
  pkt->size = static_cast<int>(text.size());
  return true;
}

std::string SidecarSubtitlePath(const std::string& video) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path path(video);
  if (video.empty() || !fs::is_regular_file(path, ec)) return "";
  for (const char* ext : {".srt", ".ass", ".ssa", ".vtt", ".SRT", ".ASS", ".SSA", ".VTT"}) {
    fs::path candidate = path;
    candidate.replace_extension(ext);
    if (candidate != path && fs::is_regular_file(candidate, ec)) return candidate.string();
  }
  return "";
}

std::optional<std::string> SubtitleFileCharset(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec || !fs::is_regular_file(path, ec) || size > (16u << 20)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string text, charset;
  if (!SubtitleTextToUtf8(bytes, &text, &charset)) return std::nullopt;
  if (charset == "UTF-8" || charset == "UTF-16" || charset == "UTF-32") return std::string();
  return charset;
}
