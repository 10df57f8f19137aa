/*
 * Builds and reads the texts that the two ends of the channel exchange: the helper's command line,
 * the AUTH line with its token, and the STOP and ERROR lines. Each format has its writer and
 * reader here, so a change to one side has to be matched on the other. helper_parameters pairs
 * with parse_helper_request, and error_line pairs with classify_collector_line through the base64
 * functions, which keep any line break in a message from ending the line early. The functions keep
 * no state.
 */
#include "fps_broker/channel.h"

#include "unicode/unicode.h"

namespace fps_broker {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

std::string token_text(std::span<const std::uint8_t, kTokenBytes> bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (std::uint8_t b : bytes) {
    text.push_back(kHex[b >> 4]);
    text.push_back(kHex[b & 15]);
  }
  return text;
}

// Accepts capital hex digits too, although token_text writes small ones.
bool is_token(std::string_view text) {
  if (text.size() != 2 * kTokenBytes) return false;
  for (char c : text) {
    if (!is_hex(c)) return false;
  }
  return true;
}

std::optional<std::uint64_t> parse_decimal(std::string_view text, std::uint64_t largest) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, so the value can't wrap. With a largest of 65535 and a value of
    // 6553, a digit 5 passes (65530 / 10 is 6553) and a 6 fails (65529 / 10 is 6552). The largest
    // must be at least 9, or the subtraction itself would wrap.
    if (value > (largest - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::string helper_parameters(std::uint32_t target, std::uint16_t port, std::string_view token, std::uint32_t parent) {
  return std::string(kHelperSwitch) + " " + std::to_string(target) + " " + std::to_string(port) + " " +
         std::string(token) + " " + std::to_string(parent);
}

std::variant<HelperRequest, std::string_view> parse_helper_request(std::span<const std::string> args) {
  // The positions follow the order that helper_parameters writes, with args[0] left unread:
  // switch, target, port, token, parent.
  if (args.size() != 6 || args[1] != kHelperSwitch || !is_token(args[4])) return kInvalidRequest;
  const auto target = parse_decimal(args[2], 0xFFFFFFFFu);
  if (!target) return kInvalidPid;
  const auto port = parse_decimal(args[3], 0xFFFFu);
  if (!port) return kInvalidPort;
  const auto parent = parse_decimal(args[5], 0xFFFFFFFFu);
  if (!parent) return kInvalidParent;
  // A target of 0 is allowed, whereas a zero parent or port is not.
  if (*parent == 0 || *port == 0 || (*target != 0 && *target == *parent)) return kInvalidRequest;
  return HelperRequest{static_cast<std::uint32_t>(*target), static_cast<std::uint16_t>(*port), args[4],
                       static_cast<std::uint32_t>(*parent)};
}

std::string auth_line(std::string_view token) { return "AUTH " + std::string(token) + "\n"; }

std::string error_line(std::string_view text) { return "ERROR " + base64_encode(text) + "\n"; }

std::string base64_encode(std::string_view bytes) {
  std::string text;
  text.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t n = static_cast<std::uint8_t>(bytes[i]) << 16 | static_cast<std::uint8_t>(bytes[i + 1]) << 8 |
                            static_cast<std::uint8_t>(bytes[i + 2]);
    for (int shift = 18; shift >= 0; shift -= 6) text.push_back(kAlphabet[(n >> shift) & 63]);
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    // The missing bytes count as zero bits and "=" fills the group: the single byte 0x41 gives the
    // sextets 16 and 16, so "QQ==".
    std::uint32_t n = static_cast<std::uint8_t>(bytes[i]) << 16;
    if (rest == 2) n |= static_cast<std::uint8_t>(bytes[i + 1]) << 8;
    text.push_back(kAlphabet[(n >> 18) & 63]);
    text.push_back(kAlphabet[(n >> 12) & 63]);
    text.push_back(rest == 2 ? kAlphabet[(n >> 6) & 63] : '=');
    text.push_back('=');
  }
  return text;
}

std::optional<std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string bytes;
  bytes.reserve(text.size() / 4 * 3);
  for (std::size_t at = 0; at < text.size(); at += 4) {
    const bool last = at + 4 == text.size();
    int padding = 0;
    // Padding is recognised only at the end of the last group; elsewhere "=" reaches sextet and
    // fails. "QR==" fails as well, because its n is 0x411000 and the low 16 bits are not zero.
    if (last && text[at + 3] == '=') padding = text[at + 2] == '=' ? 2 : 1;
    std::uint32_t n = 0;
    for (int k = 0; k < 4; ++k) {
      const int value = k >= 4 - padding ? 0 : sextet(text[at + k]);
      if (value < 0) return std::nullopt;
      n = n << 6 | static_cast<std::uint32_t>(value);
    }
    // Bits beyond the encoded bytes must be zero, or the text is not the canonical one.
    if ((padding == 1 && (n & 0xFF) != 0) || (padding == 2 && (n & 0xFFFF) != 0)) return std::nullopt;
    bytes.push_back(static_cast<char>(n >> 16));
    if (padding < 2) bytes.push_back(static_cast<char>(n >> 8 & 0xFF));
    if (padding < 1) bytes.push_back(static_cast<char>(n & 0xFF));
  }
  return bytes;
}

// The trimmed view points into a temporary string, which lasts until the comparison is done.
bool is_stop_line(std::string_view line) { return unicode::trim_white_space(unicode::lossy_utf8(line)) == "STOP"; }

std::variant<CollectorMessage, IgnoredLine, DataLine> classify_collector_line(std::string_view line) {
  // Decoding leaves the leading white space and an ASCII word as they are, so a line whose bytes
  // do not begin with "ERROR " is data without a decoded copy (nearly every line).
  std::string_view lead = line;
  while (std::size_t n = unicode::white_space_prefix_length(lead)) lead.remove_prefix(n);
  if (!lead.starts_with("ERROR ")) return DataLine{};
  const std::string text = unicode::lossy_utf8(line);
  const std::string_view trimmed = unicode::trim_white_space(text);
  // Trimming removes the blank from a line that holds only "ERROR ", so such a line passes the
  // first test but counts as data here.
  if (!trimmed.starts_with("ERROR ")) return DataLine{};
  auto decoded = base64_decode(trimmed.substr(6));
  if (!decoded) return IgnoredLine{};
  // The decoded bytes can be anything, so they are made valid UTF-8 a second time.
  return CollectorMessage{unicode::lossy_utf8(*decoded)};
}

}  // namespace fps_broker
