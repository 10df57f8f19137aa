// The semantic-version reader on any bytes, as up to three lines: a version that reads is written
// back as the very text it was read from, and the update order over the three is a strict weak
// order in which two versions rank the same only when they differ in their build part alone.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

#include "shell/updater.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

bool same_rank(const shell::SemanticVersion& a, const shell::SemanticVersion& b) {
  return !shell::updater::is_newer(a, b) && !shell::updater::is_newer(b, a);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using shell::updater::is_newer;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<shell::SemanticVersion> versions;
  for (int line = 0; line < 3; ++line) {
    const std::size_t end = text.find('\n');
    const std::string_view piece = text.substr(0, end);
    if (auto version = shell::parse_semantic_version(piece)) {
      check(version->text() == piece);
      check(shell::parse_semantic_version(version->text()) == version);
      versions.push_back(*version);
    }
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  for (const auto& a : versions) {
    check(!is_newer(a, a));
    for (const auto& b : versions) {
      if (is_newer(a, b)) check(!is_newer(b, a));
      if (same_rank(a, b)) {
        check(a.major == b.major && a.minor == b.minor && a.patch == b.patch && a.pre_release == b.pre_release);
      }
      for (const auto& c : versions) {
        if (is_newer(a, b) && is_newer(b, c)) check(is_newer(a, c));
        if (same_rank(a, b) && same_rank(b, c)) check(same_rank(a, c));
      }
    }
  }
  return 0;
}
