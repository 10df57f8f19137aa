/*
 * Turns .cube text into a colour table and refuses whatever breaks the table's limits. A file is
 * read into memory up to just past the size limit and then takes the same path as imported text:
 * size and UTF-8 checks, a split into lines, and one pass that tells directives from colour rows.
 * The pass fills a single table and stops at the first error. The size directive must come before
 * the colour rows, because it fixes how many are accepted. The finished table goes through
 * validate_lut, which catches what no single line can show, such as missing rows.
 */
#include "modules/color_lut/color_lut.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <limits>

#include "core/unicode/unicode.h"

namespace color_lut {
namespace {

constexpr std::string_view kTooLarge = "LUT больше 6 МБ";
constexpr std::string_view kNotUtf8 = "LUT: файл должен быть в кодировке UTF-8";
constexpr std::string_view kUnreadableFile = "LUT: не удалось прочитать файл";
constexpr std::string_view kBadDomainLine = "LUT: неверный DOMAIN";
constexpr std::string_view kBadNumber = "LUT: неверное число RGB";
constexpr std::string_view kRepeatedDomainMin = "LUT: повторный DOMAIN_MIN";
constexpr std::string_view kRepeatedDomainMax = "LUT: повторный DOMAIN_MAX";
constexpr std::string_view kBadSizeLine = "LUT: повторный или неверный размер";
constexpr std::string_view kBadSize = "LUT: неверный размер";
constexpr std::string_view kSizeOutOfRange = "Поддерживаются .cube размером от 2 до 33";
constexpr std::string_view kNot3dCube = "Нужен 3D .cube без дополнительных директив";
constexpr std::string_view kExtraValues = "LUT содержит лишние значения";
constexpr std::string_view kIncompleteCube = "LUT: нужен куб 2–33 с полным набором RGB";
constexpr std::string_view kBadDomain = "LUT: некорректный DOMAIN";
constexpr std::string_view kValueOutOfRange = "LUT: значения RGB должны быть в диапазоне 0–1";

constexpr std::uint32_t kMinSize = 2;
constexpr std::uint32_t kMaxSize = 33;
constexpr std::size_t kMaxTitleBytes = 160;
constexpr std::size_t kMaxTitleCharacters = 80;
constexpr float kMinDomainWidth = 0.0001f;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Counts the run of digits that starts at `from`; a start at the end of the text gives 0, so
// callers need no bounds test of their own.
std::size_t count_digits(std::string_view text, std::size_t from) {
  std::size_t n = 0;
  while (from + n < text.size() && is_digit(text[from + n])) ++n;
  return n;
}

// A decimal number in the usual text form, or inf / infinity / nan in any case, each with an
// optional sign. Out-of-range numbers round to infinity or zero rather than being refused.
std::optional<float> read_float(std::string_view word) {
  bool negative = false;
  if (!word.empty() && (word.front() == '+' || word.front() == '-')) {
    negative = word.front() == '-';
    // The sign is taken off here and put back at the end, because std::from_chars refuses a
    // leading plus. A second sign, as in "+-1", then fails the digit count below.
    word.remove_prefix(1);
  }
  if (unicode::equal_ignoring_ascii_case(word, "inf") || unicode::equal_ignoring_ascii_case(word, "infinity")) {
    return negative ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
  }
  if (unicode::equal_ignoring_ascii_case(word, "nan")) return std::numeric_limits<float>::quiet_NaN();

  // The form is checked by hand before the conversion, and the digit counts are kept for the
  // out-of-range case. "5." and ".5" pass, while "." has no digit on either side and is refused.
  const std::size_t integer_digits = count_digits(word, 0);
  std::size_t at = integer_digits;
  std::size_t fraction_digits = 0;
  if (at < word.size() && word[at] == '.') {
    fraction_digits = count_digits(word, at + 1);
    at += 1 + fraction_digits;
  }
  if (integer_digits + fraction_digits == 0) return std::nullopt;
  std::int64_t exponent = 0;
  if (at < word.size() && (word[at] == 'e' || word[at] == 'E')) {
    ++at;
    bool negative_exponent = false;
    if (at < word.size() && (word[at] == '+' || word[at] == '-')) {
      negative_exponent = word[at] == '-';
      ++at;
    }
    const std::size_t exponent_digits = count_digits(word, at);
    if (exponent_digits == 0) return std::nullopt;
    for (std::size_t i = 0; i < exponent_digits; ++i) {
      // The cap keeps a very long exponent from overflowing the 64-bit integer, and is still far
      // beyond what a float can hold.
      exponent = std::min<std::int64_t>(exponent * 10 + (word[at + i] - '0'), 1'000'000'000);
    }
    if (negative_exponent) exponent = -exponent;
    at += exponent_digits;
  }
  // Anything left over refuses the word, so "1.0f" is not read as 1.
  if (at != word.size()) return std::nullopt;

  float value = 0.0f;
  const char* end = word.data() + word.size();
  // On an out-of-range result std::from_chars leaves `value` unchanged, so the branch below has to
  // set it.
  const auto [stop, error] = std::from_chars(word.data(), end, value, std::chars_format::general);
  if (error == std::errc::result_out_of_range) {
    // Too large or too small for a float: find which from the place of the first non-zero digit.
    std::int64_t magnitude = exponent;
    std::size_t first = 0;
    while (first < integer_digits && word[first] == '0') ++first;
    if (first < integer_digits) {
      // The power of ten of the leading digit: "1e39" gives 39 + 1 - 0 - 1 = 39, hence infinity.
      magnitude += static_cast<std::int64_t>(integer_digits - first) - 1;
    } else {
      std::size_t zeros = 0;
      while (zeros < fraction_digits && word[integer_digits + 1 + zeros] == '0') ++zeros;
      // The same for a number whose integer part is empty or all zeros: "0.001e-50" has two zeros
      // after the point, so -50 - 3 = -53, hence zero.
      magnitude -= static_cast<std::int64_t>(zeros) + 1;
    }
    // The sign of the magnitude is enough, since a number near 1 converts normally and does not
    // get here.
    value = magnitude > 0 ? std::numeric_limits<float>::infinity() : 0.0f;
  } else if (error != std::errc() || stop != end) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

// An unsigned decimal below 2^32 with an optional leading plus sign.
std::optional<std::uint32_t> read_size(std::string_view word) {
  if (!word.empty() && word.front() == '+') word.remove_prefix(1);
  if (word.empty() || count_digits(word, 0) != word.size()) return std::nullopt;
  std::uint32_t value = 0;
  const char* end = word.data() + word.size();
  // A number of 2^32 or more fails here and ends as kBadSize, whereas 34 is read and then refused
  // by parse_cube as kSizeOutOfRange.
  const auto [stop, error] = std::from_chars(word.data(), end, value);
  if (error != std::errc() || stop != end) return std::nullopt;
  return value;
}

// The first words of a line and how many words it has in all.
struct Words {
  std::array<std::string_view, 4> first;
  std::size_t count = 0;
};

Words split_words(std::string_view line) {
  Words words;
  for (std::string_view word = unicode::take_word(line); !word.empty(); word = unicode::take_word(line)) {
    // Words past the fourth are counted but not kept, which lets the caller refuse a DOMAIN line
    // with a fifth word by its count alone.
    if (words.count < words.first.size()) words.first[words.count] = word;
    ++words.count;
  }
  return words;
}

// Expects a line whose first word is TITLE, so cutting that many bytes is within range. All quotes
// at both ends go, not just one pair, and the result is a view into the caller's line.
std::string_view title_of(std::string_view trimmed_line) {
  std::string_view title = unicode::trim_white_space(trimmed_line.substr(std::string_view("TITLE").size()));
  while (!title.empty() && title.front() == '"') title.remove_prefix(1);
  while (!title.empty() && title.back() == '"') title.remove_suffix(1);
  return unicode::first_characters(title, kMaxTitleCharacters);
}

// Splits at line feeds; a carriage return before the feed belongs to the break, and text after
// the last feed is a line only when there is some.
class Lines {
 public:
  explicit Lines(std::string_view text) : rest_(text) {}
  std::optional<std::string_view> next() {
    if (rest_.empty()) return std::nullopt;
    const std::size_t feed = rest_.find('\n');
    std::string_view line = rest_.substr(0, feed);
    // Without a feed the whole rest is consumed, so the following call returns nothing and the
    // loop in parse_cube ends.
    rest_.remove_prefix(feed == std::string_view::npos ? rest_.size() : feed + 1);
    if (feed != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    return line;
  }

 private:
  // The text not yet handed out. It is only a view, as are the returned lines, so the text must
  // outlive them.
  std::string_view rest_;
};

}  // namespace

std::optional<std::string> validate_lut(const Lut& lut) {
  // The size range is tested first, so the cube is at most 33 * 33 * 33 = 35,937 when it is
  // compared with the number of values.
  if (lut.size < kMinSize || lut.size > kMaxSize ||
      lut.values.size() != static_cast<std::size_t>(lut.size) * lut.size * lut.size ||
      lut.title.size() > kMaxTitleBytes) {
    return std::string(kIncompleteCube);
  }
  for (std::size_t channel = 0; channel < 3; ++channel) {
    const float low = lut.domainMin[channel];
    const float high = lut.domainMax[channel];
    // A reversed or empty domain fails the width test as well: low 1 and high 0 give -1, below the
    // minimum.
    if (!std::isfinite(low) || !std::isfinite(high) || !(high - low >= kMinDomainWidth)) {
      return std::string(kBadDomain);
    }
  }
  for (const Rgb& colour : lut.values) {
    for (float v : colour) {
      // Written so that NaN fails too; -0 passes as not below zero.
      if (!(std::isfinite(v) && v >= 0.0f && v <= 1.0f)) return std::string(kValueOutOfRange);
    }
  }
  return std::nullopt;
}

core::Result<Rgb> parse_rgb(std::string_view red, std::string_view green, std::string_view blue) {
  Rgb colour{};
  const std::array<std::string_view, 3> words = {red, green, blue};
  for (std::size_t i = 0; i < 3; ++i) {
    const std::optional<float> value = read_float(words[i]);
    if (!value) return core::failure(kBadNumber);
    colour[i] = *value;
  }
  return colour;
}

core::Result<Lut> parse_cube(std::string_view text) {
  // The length is tested first, so oversized text is refused without the UTF-8 scan.
  if (text.size() > kMaxCubeTextBytes) return core::failure(kTooLarge);
  // The title is kept as text and cut by characters, so the bytes must be UTF-8.
  if (!unicode::is_valid_utf8(text)) return core::failure(kNotUtf8);

  Lut lut;
  lut.title = kDefaultTitle;
  bool have_domain_min = false;
  bool have_domain_max = false;
  std::size_t expected_values = 0;

  Lines lines(text);
  while (const std::optional<std::string_view> raw_line = lines.next()) {
    // The comment is cut before anything else is looked at, even inside a quoted title. Without a
    // '#', find returns npos and substr keeps the whole line.
    const std::string_view line = unicode::trim_white_space(raw_line->substr(0, raw_line->find('#')));
    if (line.empty()) continue;
    const Words words = split_words(line);
    const std::string_view keyword = words.first[0];

    if (keyword == "TITLE") {
      // A later TITLE replaces an earlier one; unlike the domain and size lines, a repeat is no
      // error.
      lut.title = title_of(line);
    } else if (keyword == "DOMAIN_MIN" || keyword == "DOMAIN_MAX") {
      if (words.count != 4) return core::failure(kBadDomainLine);
      auto colour = parse_rgb(words.first[1], words.first[2], words.first[3]);
      if (!colour) return core::failure(colour.error());
      const bool is_min = keyword == "DOMAIN_MIN";
      bool& given = is_min ? have_domain_min : have_domain_max;
      // Tested after the numbers are parsed, so a repeated line with a bad number reports the
      // number.
      if (given) return core::failure(is_min ? kRepeatedDomainMin : kRepeatedDomainMax);
      given = true;
      (is_min ? lut.domainMin : lut.domainMax) = *colour;
    } else if (keyword == "LUT_3D_SIZE") {
      // A size of 0 means that no size line has been accepted yet, which works because accepted
      // sizes start at 2.
      if (lut.size != 0 || words.count != 2) return core::failure(kBadSizeLine);
      const std::optional<std::uint32_t> size = read_size(words.first[1]);
      if (!size) return core::failure(kBadSize);
      if (*size < kMinSize || *size > kMaxSize) return core::failure(kSizeOutOfRange);
      lut.size = *size;
      expected_values = static_cast<std::size_t>(lut.size) * lut.size * lut.size;
      lut.values.reserve(expected_values);
    } else {
      // Every other line must be a colour row. A row before the size line ends here, and so does
      // an unknown two-word directive such as LUT_1D_SIZE 16.
      if (lut.size == 0 || words.count != 3) return core::failure(kNot3dCube);
      // Size 2 expects 8 rows, so a ninth is refused before it is parsed or stored.
      if (lut.values.size() == expected_values) return core::failure(kExtraValues);
      auto colour = parse_rgb(words.first[0], words.first[1], words.first[2]);
      if (!colour) return core::failure(colour.error());
      lut.values.push_back(*colour);
    }
  }
  // Too few rows, or no size line at all, show only once the text has ended.
  if (std::optional<std::string> refusal = validate_lut(lut)) return core::failure(*refusal);
  return lut;
}

core::Result<Lut> read_cube_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return core::failure(kUnreadableFile);
  // Read one byte past the limit at most, so that a huge file is refused without being loaded.
  std::string text(kMaxCubeTextBytes + 1, '\0');
  file.read(text.data(), static_cast<std::streamsize>(text.size()));
  // A file shorter than the buffer sets the end and fail bits, which is the normal case, so only
  // the bad bit counts as an error.
  if (file.bad()) return core::failure(kUnreadableFile);
  // Cut to the bytes really read. An oversized file keeps the one extra byte, and that makes
  // parse_cube refuse it with kTooLarge.
  text.resize(static_cast<std::size_t>(file.gcount()));
  return parse_cube(text);
}

core::Result<Lut> import_color_lut(std::string_view text) { return parse_cube(text); }

}  // namespace color_lut
