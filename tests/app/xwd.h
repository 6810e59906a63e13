// Screenshots of an Xvfb screen: xwd dumps read into a QImage.
#pragma once

#include <QImage>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace xvfb_screen {

// Decodes an xwd dump held in memory: ParseXwd reads 25 big-endian header words through
// BigEndian32, which does no bounds check, then uses them to locate, assemble and unmask each
// pixel.
inline uint32_t BigEndian32(const std::string& d, size_t at) {
  const auto* b = reinterpret_cast<const uint8_t*>(d.data() + at);
  return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
}

// The screen from an xwd dump of a true-colour Xvfb screen, pixels of 24 or
// 32 bits as its header says.
inline QImage ParseXwd(const std::string& d) {
  // The 25 header words of 4 bytes read below take exactly 100 bytes.
  if (d.size() < 100) throw std::runtime_error("xwd: file too short");
  std::array<uint32_t, 25> h{};
  for (size_t i = 0; i < h.size(); ++i) h[i] = BigEndian32(d, 4 * i);
  const int width = static_cast<int>(h[4]), height = static_cast<int>(h[5]);
  const uint32_t byte_order = h[7], bits_per_pixel = h[11], bytes_per_line = h[12];
  // Pixels follow the header (h[0] bytes, window name included) and h[19] colour entries of 12
  // bytes: 160 + 256 * 12 = 3232.
  const size_t pixels = h[0] + static_cast<size_t>(h[19]) * 12;
  const int bytes = static_cast<int>(bits_per_pixel / 8);
  if (width <= 0 || (bytes != 3 && bytes != 4) ||
      d.size() < pixels + static_cast<size_t>(bytes_per_line) * height)
    throw std::runtime_error("xwd: not a dump of 24- or 32-bit pixels");
  const std::array<uint32_t, 3> masks{h[14], h[15], h[16]};
  QImage image(width, height, QImage::Format_RGB32);
  for (int y = 0; y < height; ++y) {
    // Rows advance by the header's stride, since they may be padded beyond width * bytes.
    const auto* row = reinterpret_cast<const uint8_t*>(d.data() + pixels + y * bytes_per_line);
    for (int x = 0; x < width; ++x) {
      uint32_t p = 0;
      // Bytes 11 22 33 (hex) give 0x112233 for byte order 1, otherwise 0x332211.
      for (int b = 0; b < bytes; ++b)
        p |= byte_order == 1 ? uint32_t{row[x * bytes + b]} << (8 * (bytes - 1 - b))
                             : uint32_t{row[x * bytes + b]} << (8 * b);
      int c[3];
      // Mask 0x00ff00 on 0x112233 leaves 0x2200, shifted down 8 to 0x22.
      for (int i = 0; i < 3; ++i)
        c[i] = static_cast<int>((p & masks[i]) >> std::countr_zero(masks[i]));
      image.setPixel(x, y, qRgb(c[0], c[1], c[2]));
    }
  }
  return image;
}

}  // namespace xvfb_screen
