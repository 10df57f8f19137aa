#pragma once
// Pictures the engines draw, written as PNG for tests and for a person to look at.

#include <cstdint>
#include <filesystem>
#include <vector>

namespace gpu {

// The PNG file of 8-bit RGBA rows top to bottom; empty when the sizes do not match.
std::vector<std::uint8_t> encode_png_rgba(std::int32_t width, std::int32_t height, const std::vector<std::uint8_t>& rgba);
// 8-bit RGBA rows top to bottom; stored (uncompressed) deflate blocks, so no codec is needed.
bool write_png_rgba(const std::filesystem::path& path, std::int32_t width, std::int32_t height,
                    const std::vector<std::uint8_t>& rgba);

}  // namespace gpu
