/*
 * Builds and parses the texts that the application and its collector exchange, keeping no state
 * between calls. helper_parameters writes the arguments that parse_helper_request reads back, and
 * classify_collector_line undoes error_line. Bad input is reported through the return value, as an
 * empty optional, a failure or an IgnoredLine.
 */
#include "modules/fps_broker/channel.h"

#include "platform/crypto.h"
#include "core/unicode/unicode.h"

namespace fps_broker {

namespace {

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The span borrows the text's bytes without a copy, so the text has to outlive it.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

std::string token_text(std::span<const std::uint8_t, kTokenBytes> bytes) { return platform::hex_lower(bytes); }

bool is_token(std::string_view text) {
  if (text.size() != 2 * kTokenBytes) return false;
  for (char c : text) {
    if (!is_hex(c)) return false;
  }
  return true;
}

// An empty text, a lone "+" and a second sign all give nothing. `largest` has to be 9 or more,
// since `largest - digit` is unsigned and would wrap below that.
std::optional<std::uint64_t> parse_decimal(std::string_view text, std::uint64_t largest) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so `value` cannot overflow. With `largest` 65535 and `value` 6553,
    // digit 5 passes (65530 / 10 = 6553), while digit 6 is refused (65529 / 10 = 6552).
    if (value > (largest - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// Nothing is quoted: the numbers and a hex token contain no spaces, so each stays one argument.
std::string helper_parameters(std::uint32_t target, std::uint16_t port, std::string_view token, std::uint32_t parent) {
  return std::string(kHelperSwitch) + " " + std::to_string(target) + " " + std::to_string(port) + " " +
         std::string(token) + " " + std::to_string(parent);
}

core::Result<HelperRequest> parse_helper_request(std::span<const std::string> args) {
  // The count includes the program path. A malformed token is reported here, before any number is
  // looked at.
  if (args.size() != 6 || args[1] != kHelperSwitch || !is_token(args[4])) return core::failure(kInvalidRequest);
  const auto target = parse_decimal(args[2], 0xFFFFFFFFu);
  if (!target) return core::failure(kInvalidPid);
  const auto port = parse_decimal(args[3], 0xFFFFu);
  if (!port) return core::failure(kInvalidPort);
  const auto parent = parse_decimal(args[5], 0xFFFFFFFFu);
  if (!parent) return core::failure(kInvalidParent);
  // Target 0 is allowed and means every process, but parent and port must be real. The casts below
  // lose nothing, because each limit above is the largest value of its field.
  if (*parent == 0 || *port == 0 || (*target != 0 && *target == *parent)) return core::failure(kInvalidRequest);
  return HelperRequest{static_cast<std::uint32_t>(*target), static_cast<std::uint16_t>(*port), args[4],
                       static_cast<std::uint32_t>(*parent)};
}

std::string auth_line(std::string_view token) { return "AUTH " + std::string(token) + "\n"; }

// Base64 contains no line feed, so a text of several lines still travels as one line.
std::string error_line(std::string_view text) { return "ERROR " + base64_encode(text) + "\n"; }

std::string base64_encode(std::string_view bytes) { return platform::base64(bytes_of(bytes)); }

std::optional<std::string> base64_decode(std::string_view text) {
  auto bytes = platform::from_base64(text);
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

bool is_stop_line(std::string_view line) { return unicode::trim_white_space(unicode::lossy_utf8(line)) == "STOP"; }

std::variant<CollectorMessage, IgnoredLine, DataLine> classify_collector_line(std::string_view line) {
  // Decoding leaves the leading white space and an ASCII word as they are, so a line whose bytes
  // do not begin with "ERROR " is data without a decoded copy (nearly every line).
  std::string_view lead = line;
  while (std::size_t n = unicode::white_space_prefix_length(lead)) lead.remove_prefix(n);
  if (!lead.starts_with("ERROR ")) return DataLine{};
  const std::string text = unicode::lossy_utf8(line);
  const std::string_view trimmed = unicode::trim_white_space(text);
  // Trimming can remove the space after the word: "ERROR " with nothing behind it becomes "ERROR"
  // and counts as data. The 6 below is the length of "ERROR " with its space.
  if (!trimmed.starts_with("ERROR ")) return DataLine{};
  auto decoded = base64_decode(trimmed.substr(6));
  if (!decoded) return IgnoredLine{};
  return CollectorMessage{unicode::lossy_utf8(*decoded)};
}

}  // namespace fps_broker
