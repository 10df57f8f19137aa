#pragma once
// Absolute URLs of the special schemes (http, https, ws, wss, ftp) parsed as the WHATWG URL
// standard parses them with no base: tabs and line breaks dropped, leading and trailing controls
// and spaces trimmed, back-slashes read as slashes, dot segments (percent-encoded ones included,
// in any case) resolved, the scheme and host in lower case, IPv4 hosts in every written form and
// IPv6 hosts in their shortest form, a default port dropped, and the userinfo, path, query and
// fragment percent-encoded with the standard's sets. An address that checks a path or a host
// must check these parts: they are what a browser or a server that follows the standard makes of
// the same text.
//
// Not parsed (nothing is returned): relative references, other schemes ("file" among them),
// text that is not UTF-8, and hosts that would need IDNA processing (characters beyond ASCII
// after percent-decoding, or a label that starts "xn--"), which the program's own hosts never do.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace url {

struct Url {
  std::string scheme;    // lower case, without ":"
  std::string username;  // percent-encoded
  std::string password;
  std::string host;      // a domain in lower case, a dotted IPv4 address, or "[" IPv6 "]"
  std::optional<std::uint16_t> port;  // none when absent or the scheme's default
  std::string path;      // "/" and the segments joined by "/", dot segments resolved
  std::optional<std::string> query;     // without "?"; "" when the "?" has nothing after it
  std::optional<std::string> fragment;  // without "#"

  // The standard's serialisation; parsing it gives the same Url.
  std::string href() const;
  bool operator==(const Url&) const = default;
};

std::optional<Url> parse(std::string_view text);

}  // namespace url
