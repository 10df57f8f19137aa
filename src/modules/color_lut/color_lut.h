#pragma once
// 3D colour look-up tables: the record the zoom settings carry, its check, and the .cube text
// reader behind the import command.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace color_lut {

using Rgb = std::array<float, 3>;

struct Lut {
  std::string title;
  std::uint32_t size = 0;           // grid points per axis
  Rgb domainMin = {0.0f, 0.0f, 0.0f};
  Rgb domainMax = {1.0f, 1.0f, 1.0f};
  std::vector<Rgb> values;          // size³ colours, red index fastest, then green, then blue
  friend bool operator==(const Lut&, const Lut&) = default;
};

inline constexpr std::size_t kMaxCubeTextBytes = 6'000'000;
inline constexpr std::string_view kDefaultTitle = "Пользовательский LUT";

// Nothing for a table the engine can sample, else the refusal text.
std::optional<std::string> validate_lut(const Lut& lut);

// Three number words of a .cube line as 32-bit floats, or the refusal text. Range is not checked.
core::Result<Rgb> parse_rgb(std::string_view red, std::string_view green, std::string_view blue);

// The table of a whole .cube text, checked by validate_lut, or the first refusal text.
core::Result<Lut> parse_cube(std::string_view text);

// The import command (the command table lets only the main window call it): the table of a
// .cube text.
core::Result<Lut> import_color_lut(std::string_view text);

// parse_cube over a file's bytes; a file over the size limit is refused without being read whole.
core::Result<Lut> read_cube_file(const std::filesystem::path& path);

}  // namespace color_lut
