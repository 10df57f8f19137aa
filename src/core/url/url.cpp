/*
 * Turns text into a Url and a Url back into text. parse reads a stripped copy of its input from
 * left to right: scheme, authority, path, query and fragment, each step starting where the one
 * before stopped. Once the authority has been accepted, nothing later can fail. The private
 * helpers serve these steps: host picks the IPv6 reader, the IPv4 reader or a plain domain, and
 * the byte sets tell append_encoded what to escape. href joins the stored parts without encoding
 * them, so it relies on parse having done so.
 */
#include "core/url/url.h"

#include <array>
#include <vector>

#include "core/unicode/unicode.h"

namespace url {
namespace {

// The standard's percent-encode sets, for one byte of UTF-8 (every byte of a character beyond
// ASCII is above 0x7E, so every one is encoded).
bool in_c0_control_set(unsigned char b) { return b < 0x20 || b > 0x7E; }
// A "#" is left bare here, because a fragment runs to the end of the text: "#a#b" gives the
// fragment "a#b".
bool in_fragment_set(unsigned char b) {
  return in_c0_control_set(b) || b == ' ' || b == '"' || b == '<' || b == '>' || b == '`';
}
bool in_query_set(unsigned char b) {
  return in_c0_control_set(b) || b == ' ' || b == '"' || b == '#' || b == '<' || b == '>';
}
bool in_special_query_set(unsigned char b) { return in_query_set(b) || b == '\''; }
// No set holds "%", so escapes already in the text pass through unchanged and encoding twice gives
// the same result as encoding once: a space becomes "%20", and "%20" stays "%20".
bool in_path_set(unsigned char b) {
  return in_query_set(b) || b == '?' || b == '^' || b == '`' || b == '{' || b == '}';
}
// A bare delimiter would shift the borders between the parts when the output of href is parsed
// again, so a password "a:b" is stored as "a%3Ab".
bool in_userinfo_set(unsigned char b) {
  return in_path_set(b) || b == '/' || b == ':' || b == ';' || b == '=' || b == '@' || (b >= '[' && b <= '^') ||
         b == '|';
}

void append_encoded(std::string& out, unsigned char b, bool (*in_set)(unsigned char)) {
  if (!in_set(b)) {
    out += static_cast<char>(b);
    return;
  }
  constexpr std::string_view kHex = "0123456789ABCDEF";
  out += '%';
  out += kHex[b >> 4];
  out += kHex[b & 15];
}

std::string encoded(std::string_view text, bool (*in_set)(unsigned char)) {
  std::string out;
  for (char c : text) append_encoded(out, static_cast<unsigned char>(c), in_set);
  return out;
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
int hex_value(char c) {
  if (is_ascii_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes in one pass and copies incomplete escapes as they are: "%4" stays "%4", and "%2541"
// becomes "%41" without being decoded again. host then refuses any "%" that is left.
std::string percent_decoded(std::string_view text) {
  std::string out;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] == '%' && at + 2 < text.size() && hex_value(text[at + 1]) >= 0 && hex_value(text[at + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[at + 1]) * 16 + hex_value(text[at + 2]));
      at += 2;
    } else {
      out += text[at];
    }
  }
  return out;
}

// Doubles as the list of accepted schemes: parse gives up when this returns nothing. The
// comparison is exact, so the scheme must be in lower case by then.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// Gives at least one part, so callers may use back() without a check; "1.2." gives "1", "2" and
// "". The parts are views into the text, which must outlive them.
std::vector<std::string_view> split(std::string_view text, char at) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto next = text.find(at);
    parts.push_back(text.substr(0, next));
    if (next == std::string_view::npos) return parts;
    text.remove_prefix(next + 1);
  }
}

// An IPv4 number: decimal, octal after "0", hexadecimal after "0x"; saturates well above 2^32.
std::optional<std::uint64_t> ipv4_number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  unsigned radix = 10;
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    radix = 16;
  } else if (text.size() >= 2 && text[0] == '0') {
    text.remove_prefix(1);
    radix = 8;
  }
  // With nothing after "0x" the loop does not run and the number is 0. "010" is 8, and "08" is
  // refused because 8 is not an octal digit.
  std::uint64_t value = 0;
  for (char c : text) {
    const int digit = hex_value(c);
    if (digit < 0 || static_cast<unsigned>(digit) >= radix) return std::nullopt;
    // Once past 2^40 the value is held, so a long number can't wrap round to a small one that the
    // range checks would accept. The remaining digits are still checked.
    value = value > (1ull << 40) ? value : value * radix + static_cast<unsigned>(digit);
  }
  return value;
}

bool ends_in_a_number(std::string_view domain) {
  auto parts = split(domain, '.');
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  // Digits alone settle it, even when they are no valid number: "09" fails as octal, yet counts as
  // numeric, so the host is refused as an IPv4 address instead of passing as a domain.
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return ipv4_number(last).has_value();
}

std::optional<std::string> ipv4_host(std::string_view domain) {
  auto parts = split(domain, '.');
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  // More than four parts would also make the shift below, 8 * (5 - size), fall to zero or wrap.
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (std::string_view part : parts) {
    auto number = ipv4_number(part);
    if (!number) return std::nullopt;
    numbers.push_back(*number);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  // The last number fills all the bytes that the others leave. "127.1" has two numbers, so the
  // last must be below 2^24, and the sum is 127 << 24 plus 1, written as 127.0.0.1.
  if (numbers.back() >= (1ull << (8 * (5 - numbers.size())))) return std::nullopt;
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (!out.empty()) out += '.';
    out += std::to_string((address >> shift) & 255);
  }
  return out;
}

std::optional<std::array<std::uint16_t, 8>> ipv6_address(std::string_view text) {
  std::array<std::uint16_t, 8> address{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t at = 0;
  // The current byte, or -1 at the end, which lets the tests below skip a bounds check. Going
  // through unsigned char keeps the byte 0xFF from looking like that -1.
  auto c = [&]() -> int { return at < text.size() ? static_cast<unsigned char>(text[at]) : -1; };
  if (c() == ':') {
    if (at + 1 >= text.size() || text[at + 1] != ':') return std::nullopt;
    at += 2;
    // The "::" itself takes one zero piece, and compress holds the index just after it.
    compress = ++piece;
  }
  while (c() != -1) {
    if (piece == 8) return std::nullopt;
    if (c() == ':') {
      if (compress) return std::nullopt;
      ++at;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    // Stops after four digits; a fifth is then neither ":" nor the end and is refused below.
    while (length < 4 && c() != -1 && hex_value(static_cast<char>(c())) >= 0) {
      value = value * 16 + static_cast<unsigned>(hex_value(static_cast<char>(c())));
      ++at;
      ++length;
    }
    if (c() == '.') {
      // The last 32 bits written as an IPv4 address.
      if (length == 0) return std::nullopt;
      // The digits were read as hexadecimal, so step back and read them again as decimal. The
      // address fills two pieces, hence at most six before it.
      at -= length;
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (c() != -1) {
        std::optional<unsigned> number;
        if (numbers_seen > 0) {
          if (c() == '.' && numbers_seen < 4) {
            ++at;
          } else {
            return std::nullopt;
          }
        }
        if (c() == -1 || !is_ascii_digit(static_cast<char>(c()))) return std::nullopt;
        while (c() != -1 && is_ascii_digit(static_cast<char>(c()))) {
          const unsigned digit = static_cast<unsigned>(c() - '0');
          if (!number) {
            number = digit;
          } else if (*number == 0) {
            return std::nullopt;
          } else {
            number = *number * 10 + digit;
          }
          if (*number > 255) return std::nullopt;
          ++at;
        }
        // Two numbers share a piece: 192 and then 168 give 192 * 256 + 168, which is 0xC0A8.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *number);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (c() == ':') {
      ++at;
      // A single colon at the end is an error, while in "1::" the second colon is still there for
      // the next round.
      if (c() == -1) return std::nullopt;
    } else if (c() != -1) {
      return std::nullopt;
    }
    address[piece++] = static_cast<std::uint16_t>(value);
  }
  if (compress) {
    // Moves the pieces read after "::" to the end, last one first, leaving zeros in the gap. For
    // "1::2" compress is 2 and piece is 3, so one swap takes the 2 from index 2 to index 7.
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

std::string ipv6_text(const std::array<std::uint16_t, 8>& address) {
  // The first longest run of two or more zero pieces becomes "::".
  std::optional<std::size_t> compress;
  // Starting at 1 keeps a lone zero piece from being shortened, and the strict comparison below
  // lets the first of two equal runs win.
  std::size_t best = 1;
  for (std::size_t i = 0; i < 8;) {
    std::size_t end = i;
    while (end < 8 && address[end] == 0) ++end;
    if (end - i > best) {
      best = end - i;
      compress = i;
    }
    i = end == i ? i + 1 : end;
  }
  std::string out;
  bool skipping_zeros = false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (skipping_zeros && address[i] == 0) continue;
    skipping_zeros = false;
    // A piece before the run has already written its own ":", so one more completes the "::"; only
    // a run at the very start needs both.
    if (compress == i) {
      out += i == 0 ? "::" : ":";
      skipping_zeros = true;
      continue;
    }
    constexpr std::string_view kHex = "0123456789abcdef";
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned digit = (address[i] >> shift) & 15;
      // Skips leading zeros but keeps the last digit, so 0x00a0 gives "a0" and a zero piece gives
      // "0".
      if (digit == 0 && !started && shift > 0) continue;
      started = true;
      out += kHex[digit];
    }
    if (i != 7) out += ':';
  }
  return out;
}

bool forbidden_in_domain(unsigned char b) {
  constexpr std::string_view kForbidden = " #/:<>?@[\\]^|%";
  return b <= 0x1F || b == 0x7F || kForbidden.find(static_cast<char>(b)) != std::string_view::npos;
}

std::optional<std::string> host(std::string_view text) {
  if (text.starts_with('[')) {
    // A lone "[" fails here, so the size - 2 below can't wrap.
    if (!text.ends_with(']')) return std::nullopt;
    auto address = ipv6_address(text.substr(1, text.size() - 2));
    if (!address) return std::nullopt;
    return "[" + ipv6_text(*address) + "]";
  }
  // Decoding comes before the checks so that they see the real name: "a%2Fb" becomes "a/b" and is
  // refused for its slash.
  std::string domain = percent_decoded(text);
  if (domain.empty()) return std::nullopt;
  for (char c : domain) {
    // Beyond ASCII the standard maps the name through IDNA, which is not done here.
    if (static_cast<unsigned char>(c) > 0x7F) return std::nullopt;
  }
  // Lower case must come before the label test, or "XN--" would slip past it.
  domain = unicode::ascii_lower(domain);
  for (std::string_view label : split(domain, '.')) {
    if (label.starts_with("xn--")) return std::nullopt;
  }
  for (char c : domain) {
    if (forbidden_in_domain(static_cast<unsigned char>(c))) return std::nullopt;
  }
  if (ends_in_a_number(domain)) return ipv4_host(domain);
  return domain;
}

bool single_dot(std::string_view segment) {
  return segment == "." || unicode::equal_ignoring_ascii_case(segment, "%2e");
}
bool double_dot(std::string_view segment) {
  return segment == ".." || unicode::equal_ignoring_ascii_case(segment, ".%2e") ||
         unicode::equal_ignoring_ascii_case(segment, "%2e.") || unicode::equal_ignoring_ascii_case(segment, "%2e%2e");
}

}  // namespace

std::string Url::href() const {
  std::string out = scheme + "://";
  if (!username.empty() || !password.empty()) {
    out += username;
    if (!password.empty()) out += ":" + password;
    out += '@';
  }
  out += host;
  if (port) out += ":" + std::to_string(*port);
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

std::optional<Url> parse(std::string_view text) {
  if (!unicode::is_valid_utf8(text)) return std::nullopt;
  // Leading and trailing C0 controls and spaces go, and so does every tab and line break.
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  // The views below point into this copy, so it must live until the parts have been stored in the
  // Url.
  std::string input;
  for (char c : text) {
    if (c != '\t' && c != '\n' && c != '\r') input += c;
  }
  const std::string_view in(input);

  Url url;
  const auto colon = in.find(':');
  if (colon == std::string_view::npos || colon == 0 || !is_ascii_alpha(in[0])) return std::nullopt;
  for (char c : in.substr(0, colon)) {
    if (!is_ascii_alpha(c) && !is_ascii_digit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  url.scheme = unicode::ascii_lower(in.substr(0, colon));
  const auto scheme_port = default_port(url.scheme);
  if (!scheme_port) return std::nullopt;

  // Any number of slashes and back-slashes, even none, lead to the authority.
  std::size_t at = colon + 1;
  while (at < in.size() && (in[at] == '/' || in[at] == '\\')) ++at;
  const std::size_t authority_end = std::min(in.find_first_of("/\\?#", at), in.size());
  std::string_view authority = in.substr(at, authority_end - at);

  if (const auto last_at = authority.rfind('@'); last_at != std::string_view::npos) {
    // An "@" of the user name or password is one that a later "@" follows.
    std::string userinfo;
    // The escapes made here survive the encoding below, so "a@b@h" gives the user name "a%40b" and
    // the host "h". Only the first ":" separates the password.
    for (char c : authority.substr(0, last_at)) userinfo += c == '@' ? std::string("%40") : std::string(1, c);
    const auto split_at = userinfo.find(':');
    url.username = encoded(std::string_view(userinfo).substr(0, split_at), in_userinfo_set);
    if (split_at != std::string::npos) {
      url.password = encoded(std::string_view(userinfo).substr(split_at + 1), in_userinfo_set);
    }
    authority.remove_prefix(last_at + 1);
    if (authority.empty()) return std::nullopt;
  }

  std::size_t port_colon = std::string_view::npos;
  bool in_brackets = false;
  // Colons inside brackets belong to an IPv6 address: in "[::1]:8080" only the last one starts the
  // port.
  for (std::size_t i = 0; i < authority.size(); ++i) {
    if (authority[i] == '[') in_brackets = true;
    if (authority[i] == ']') in_brackets = false;
    if (authority[i] == ':' && !in_brackets) {
      port_colon = i;
      break;
    }
  }
  const std::string_view host_text = authority.substr(0, port_colon);
  if (host_text.empty()) return std::nullopt;
  auto parsed_host = host(host_text);
  if (!parsed_host) return std::nullopt;
  url.host = std::move(*parsed_host);
  if (port_colon != std::string_view::npos) {
    const std::string_view digits = authority.substr(port_colon + 1);
    std::uint32_t port = 0;
    for (char c : digits) {
      if (!is_ascii_digit(c)) return std::nullopt;
      port = port * 10 + static_cast<std::uint32_t>(c - '0');
      // Testing after each digit keeps the 32-bit value from overflowing, while leading zeros
      // still pass: "00080" is 80. A ":" with no digits means no port.
      if (port > 65535) return std::nullopt;
    }
    if (!digits.empty() && port != *scheme_port) url.port = static_cast<std::uint16_t>(port);
  }

  // The path: segments split at slashes and back-slashes, up to a "?" or "#".
  at = authority_end;
  if (at < in.size() && (in[at] == '/' || in[at] == '\\')) ++at;
  std::vector<std::string> segments;
  std::string segment;
  // The break skips the increment, so the query step finds "at" on the "?", the "#" or the end.
  for (;; ++at) {
    const char c = at < in.size() ? in[at] : '\0';
    const bool end = at >= in.size() || c == '?' || c == '#';
    if (!end && c != '/' && c != '\\') {
      append_encoded(segment, static_cast<unsigned char>(c), in_path_set);
      continue;
    }
    // Going up from the root is ignored. A dot segment at the end leaves an empty one, which keeps
    // the closing slash: "/a/b/.." becomes "/a/".
    if (double_dot(segment)) {
      if (!segments.empty()) segments.pop_back();
      if (end) segments.emplace_back();
    } else if (single_dot(segment)) {
      if (end) segments.emplace_back();
    } else {
      segments.push_back(std::move(segment));
    }
    segment.clear();
    if (end) break;
  }
  for (const std::string& part : segments) url.path += "/" + part;

  if (at < in.size() && in[at] == '?') {
    const std::size_t query_end = std::min(in.find('#', at + 1), in.size());
    url.query = encoded(in.substr(at + 1, query_end - at - 1), in_special_query_set);
    at = query_end;
  }
  if (at < in.size() && in[at] == '#') url.fragment = encoded(in.substr(at + 1), in_fragment_set);
  return url;
}

}  // namespace url
