#pragma once
// Small pieces the contract's cases (and the back ends' own tests beside them) share.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/desktop.h"

namespace platform_contract {

inline std::string contents_of(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void put(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A shown, overlapped top-level window of this process, as the cases publish them.
inline platform::WindowInfo shown_window(std::string title, std::string class_name = "PylarixTestWindow") {
  platform::WindowInfo info;
  info.title = std::move(title);
  info.class_name = std::move(class_name);
  info.visible = true;
  info.rect = {100, 120, 500, 420};
  info.style = 0x00CF0000;  // WS_OVERLAPPEDWINDOW
  return info;
}

}  // namespace platform_contract
