/*
 * Walks the chunks of a PNG held in a string, inflates the joined image data with zlib and
 * reorders each pixel, throwing on another pixel format, a filtered row or bad image data.
 */
#pragma once
// The pictures the control channel answers: PNG files as the program writes them, read back.

#include <zlib.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace app_test {

// A PNG as the program writes it (8-bit RGBA, rows unfiltered), as BGRA rows.
struct Png {
  std::int32_t width = 0, height = 0;
  std::vector<std::uint8_t> bgra;
};

inline std::uint32_t big_endian(const std::string& bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<std::uint8_t>(bytes.at(at + i));
  return v;
}

inline Png decode_png(const std::string& file) {
  Png png;
  std::string compressed;
  // Starts after the 8-byte signature. Length, type and checksum add 12 bytes to a chunk's data,
  // so a 13-byte IHDR moves the position from 8 to 33.
  for (std::size_t at = 8; at + 12 <= file.size();) {
    const std::uint32_t length = big_endian(file, at);
    const std::string type = file.substr(at + 4, 4);
    if (type == "IHDR") {
      png.width = static_cast<std::int32_t>(big_endian(file, at + 8));
      png.height = static_cast<std::int32_t>(big_endian(file, at + 12));
      if (file.at(at + 16) != 8 || file.at(at + 17) != 6) throw std::runtime_error("not 8-bit RGBA");
    }
    if (type == "IDAT") compressed += file.substr(at + 8, length);
    at += 12 + length;
  }
  const std::size_t row = static_cast<std::size_t>(png.width) * 4;
  // A filter byte leads each row: a 2 by 2 picture takes (8 + 1) * 2 = 18 bytes.
  std::vector<std::uint8_t> raw((row + 1) * static_cast<std::size_t>(png.height));
  uLongf size = raw.size();
  if (uncompress(raw.data(), &size, reinterpret_cast<const Bytef*>(compressed.data()), compressed.size()) != Z_OK ||
      size != raw.size())
    throw std::runtime_error("bad image data");
  for (std::int32_t y = 0; y < png.height; ++y) {
    const std::uint8_t* line = &raw[static_cast<std::size_t>(y) * (row + 1)];
    if (line[0] != 0) throw std::runtime_error("a filtered row");
    for (std::size_t x = 0; x < row; x += 4) {
      // Offsets 2, 1, 0, 3 turn RGBA into BGRA.
      for (std::uint8_t c : {line[1 + x + 2], line[1 + x + 1], line[1 + x], line[1 + x + 3]}) png.bgra.push_back(c);
    }
  }
  return png;
}

}  // namespace app_test
