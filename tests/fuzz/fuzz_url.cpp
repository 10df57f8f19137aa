// Any text either is no URL here, or gives a URL whose serialisation reads back as the same URL,
// leaves nothing unencoded that the standard encodes, and has no dot segment left in its path.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/url/url.h"

namespace {

// No control, space, character beyond ASCII, quote or angle bracket stays unencoded; a path has
// no back-slash either, which separates its segments.
bool plain(std::string_view text, bool path = false) {
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte > 0x7E || c == '"' || c == '<' || c == '>' || (path && c == '\\')) return false;
  }
  return true;
}

bool dot_segment(std::string_view segment) {
  for (std::string_view dot : {".", "..", "%2e", "%2E", ".%2e", ".%2E", "%2e.", "%2E.", "%2e%2e", "%2E%2E", "%2e%2E", "%2E%2e"}) {
    if (segment == dot) return true;
  }
  return false;
}

// What a host never holds: the forbidden code points (a ":" only inside an IPv6 address).
bool plain_host(std::string_view host) {
  for (char c : host) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte > 0x7E || std::string_view("#/?@\\<>^|%").find(c) != std::string_view::npos) return false;
  }
  return !host.empty() && (host.front() == '[' || host.find(':') == std::string_view::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto parsed = url::parse(text);
  if (!parsed) return 0;
  const std::string href = parsed->href();
  const auto again = url::parse(href);
  if (!again || !(*again == *parsed) || again->href() != href) std::abort();
  if (!plain_host(parsed->host) || !plain(parsed->path, true) || !plain(parsed->username) || !plain(parsed->password)) std::abort();
  if (parsed->query && !plain(*parsed->query)) std::abort();
  if (parsed->fragment && !plain(*parsed->fragment)) std::abort();
  if (!parsed->path.starts_with('/')) std::abort();
  std::string_view rest = std::string_view(parsed->path).substr(1);
  for (;;) {
    const auto slash = rest.find('/');
    if (dot_segment(rest.substr(0, slash))) std::abort();
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return 0;
}
