/*
 * Writes bytes as lower-case hex or padded Base64, reads Base64 back, and hashes text by viewing
 * it as bytes. Base64 works on 24-bit groups, three bytes on one side and four six-bit characters
 * on the other. The encoder's table and the decoder's ranges describe the same alphabet and must
 * change together.
 */
#include "platform/crypto.h"

namespace platform {

namespace {

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::optional<Sha256Digest> sha256(std::string_view bytes) {
  // The span type selects the byte overload, so this does not call itself.
  return sha256(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::string hex_lower(std::span<const std::uint8_t> bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * bytes.size());
  for (const std::uint8_t b : bytes) {
    text.push_back(kHex[b >> 4]);
    text.push_back(kHex[b & 15]);
  }
  return text;
}

std::string base64(std::span<const std::uint8_t> bytes) {
  std::string text;
  // Rounds up to whole groups: 4 bytes give 2 groups, so 8 characters.
  text.reserve(4 * ((bytes.size() + 2) / 3));
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t group = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    // The bytes 4D 61 6E split into 19, 22, 5 and 46, which gives "TWFu".
    for (int shift = 18; shift >= 0; shift -= 6) text.push_back(kBase64[(group >> shift) & 63]);
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    // Missing bytes count as zero bits: a lone 4D gives 19 and 16, so "TQ==".
    std::uint32_t group = std::uint32_t{bytes[i]} << 16;
    if (rest == 2) group |= std::uint32_t{bytes[i + 1]} << 8;
    text.push_back(kBase64[(group >> 18) & 63]);
    text.push_back(kBase64[(group >> 12) & 63]);
    text.push_back(rest == 2 ? kBase64[(group >> 6) & 63] : '=');
    text.push_back('=');
  }
  return text;
}

std::optional<std::vector<std::uint8_t>> from_base64(std::string_view text) {
  // Empty text passes and decodes to an empty vector, not to nothing.
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  if (text.ends_with("==")) padding = 2;
  else if (text.ends_with('=')) padding = 1;
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t at = 0; at < text.size(); at += 4) {
    const bool last = at + 4 == text.size();
    std::uint32_t group = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const char c = text[at + k];
      int value = 0;
      // Only the counted padding places skip the lookup; an "=" anywhere else gets -1 and the text
      // is refused. "TR==" passes here but leaves 0x1000 in the low bits, so the check after the
      // loop refuses it.
      if (last && k >= 4 - padding) {
        value = 0;
      } else {
        value = base64_value(c);
        if (value < 0) return std::nullopt;
      }
      group = (group << 6) | static_cast<std::uint32_t>(value);
    }
    // Bits beyond the encoded bytes must be zero, or the text is not the canonical one.
    if (last && ((padding == 1 && (group & 0xFF) != 0) || (padding == 2 && (group & 0xFFFF) != 0))) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(group >> 16));
    if (!(last && padding == 2)) out.push_back(static_cast<std::uint8_t>(group >> 8));
    if (!(last && padding >= 1)) out.push_back(static_cast<std::uint8_t>(group));
  }
  return out;
}

}  // namespace platform
