/*
 * Encodes, checks and repairs UTF-8, and trims, splits and compares text held as byte views.
 * Validation and repair both walk the text through one decoder step, which yields either a whole
 * sequence or the length of the bad piece to skip. Trimming and word splitting rest on two
 * functions that measure a single white space character at the start or end of a view and give 0
 * when there is none, which ends their loops. The views returned point into the caller's bytes, so
 * they last only as long as those do.
 */
#include "core/unicode/unicode.h"

#include <array>

namespace unicode {
namespace {

// Every White_Space character outside ASCII, UTF-8 encoded. None of them begins with a continuation
// byte, so matching them at either end of a byte view never splits another character.
constexpr std::array<std::string_view, 19> kWideWhiteSpace = {
    "\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003",
    "\u2004", "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200A",
    "\u2028", "\u2029", "\u202F", "\u205F", "\u3000",
};

bool is_ascii_white_space(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Lead bytes of the characters in kWideWhiteSpace; a quick filter before the table is searched.
bool may_begin_wide_white_space(char c) {
  // Plain char may be signed, which would make 0xC2 negative and fail these comparisons.
  const auto b = static_cast<unsigned char>(c);
  return b == 0xC2 || (b >= 0xE1 && b <= 0xE3);
}

}  // namespace

// The lead byte carries the top bits and each later byte six more: U+20AC becomes E2 82 AC.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

namespace {

// Bytes of the well-formed sequence at p; otherwise 0 and, in `bad`, the length of its maximal
// ill-formed prefix (at least 1), which stands for one replacement character.
std::size_t sequence_length(const unsigned char* p, const unsigned char* end, std::size_t& bad) {
  const unsigned char lead = *p;
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  // Only the second byte ever has a narrower range than 80..BF, so the lead byte settles these
  // bounds and later bytes need just the continuation test.
  unsigned char second_min = 0x80, second_max = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) second_min = 0xA0;  // overlong
    if (lead == 0xED) second_max = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) second_min = 0x90;  // overlong
    if (lead == 0xF4) second_max = 0x8F;  // above U+10FFFF
  } else {
    bad = 1;
    return 0;
  }
  const std::size_t available = static_cast<std::size_t>(end - p);
  bad = 1;
  if (available < 2 || p[1] < second_min || p[1] > second_max) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    // The i bytes before this one fit, so they form the bad prefix if it fails: E2 82 41 gives 2,
    // and the 41 is then read afresh as a letter.
    bad = i;
    if (i >= available || !is_continuation(p[i])) return 0;
  }
  return length;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  std::size_t bad = 0;
  while (p < end) {
    const std::size_t length = sequence_length(p, end, bad);
    if (length == 0) return false;
    p += length;
  }
  return true;
}

std::string lossy_utf8(std::string_view text) {
  std::string out;
  // A starting size only: a single bad byte grows to the three bytes of U+FFFD.
  out.reserve(text.size());
  const auto* begin = reinterpret_cast<const unsigned char*>(text.data());
  const auto* p = begin;
  const auto* end = p + text.size();
  std::size_t bad = 0;
  while (p < end) {
    const std::size_t length = sequence_length(p, end, bad);
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      p += bad;
      continue;
    }
    out.append(reinterpret_cast<const char*>(p), length);
    p += length;
  }
  return out;
}

std::size_t white_space_prefix_length(std::string_view text) {
  if (text.empty()) return 0;
  if (is_ascii_white_space(text.front())) return 1;
  if (!may_begin_wide_white_space(text.front())) return 0;
  for (std::string_view space : kWideWhiteSpace) {
    if (text.starts_with(space)) return space.size();
  }
  return 0;
}

std::size_t white_space_suffix_length(std::string_view text) {
  if (text.empty()) return 0;
  if (is_ascii_white_space(text.back())) return 1;
  // Each wide white space character ends in a continuation byte, so any other last byte rules out
  // a match without searching the table.
  if (!is_continuation(static_cast<unsigned char>(text.back()))) return 0;
  for (std::string_view space : kWideWhiteSpace) {
    if (text.ends_with(space)) return space.size();
  }
  return 0;
}

std::string_view trim_white_space(std::string_view text) {
  while (std::size_t n = white_space_prefix_length(text)) text.remove_prefix(n);
  while (std::size_t n = white_space_suffix_length(text)) text.remove_suffix(n);
  return text;
}

// Skips leading white space, then cuts the word off the front of `rest`, leaving the white space
// after it for the next call. An empty result means no words remain.
std::string_view take_word(std::string_view& rest) {
  while (std::size_t n = white_space_prefix_length(rest)) rest.remove_prefix(n);
  // Stepping by bytes is enough, as a match cannot start inside a character: a continuation byte
  // is neither ASCII white space nor a lead byte of the table.
  std::size_t length = 0;
  while (length < rest.size() && white_space_prefix_length(rest.substr(length)) == 0) ++length;
  std::string_view word = rest.substr(0, length);
  rest.remove_prefix(length);
  return word;
}

std::string_view first_characters(std::string_view text, std::size_t count) {
  std::size_t i = 0;
  for (std::size_t seen = 0; i < text.size(); ++i) {
    if (!is_continuation(static_cast<unsigned char>(text[i]))) {
      // Stops at the lead byte of the character after the last one wanted, so that one keeps all
      // its bytes: "aéb" with count 2 gives the three bytes of "aé".
      if (seen == count) break;
      ++seen;
    }
  }
  return text.substr(0, i);
}

std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = ascii_lower(c);
  return lower;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  // Folding works byte for byte, so texts of different sizes cannot match, and the loop may index
  // both with i.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

}  // namespace unicode
