#include "core/json/reader.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>

#include "core/json/writer.h"
#include "core/unicode/unicode.h"

namespace json::detail {

void fail(std::string message) { throw Failure{std::move(message), false}; }

std::string invalid_type(std::string_view found, std::string_view expected) {
  std::string s = "invalid type: ";
  s.append(found).append(", expected ").append(expected);
  return s;
}

std::string invalid_value(std::string_view found, std::string_view expected) {
  std::string s = "invalid value: ";
  s.append(found).append(", expected ").append(expected);
  return s;
}

std::string invalid_length(size_t n, std::string_view expected) {
  std::string s = "invalid length ";
  s.append(std::to_string(n)).append(", expected ").append(expected);
  return s;
}

std::string one_of(const std::string_view* names, size_t count) {
  auto quoted = [](std::string_view n) { return "`" + std::string(n) + "`"; };
  if (count == 1) return quoted(names[0]);
  if (count == 2) return quoted(names[0]) + " or " + quoted(names[1]);
  std::string s = "one of ";
  for (size_t i = 0; i < count; ++i) {
    if (i) s += ", ";
    s += quoted(names[i]);
  }
  return s;
}

std::string found_unsigned(uint64_t n) { return "integer `" + std::to_string(n) + "`"; }
std::string found_signed(int64_t n) { return "integer `" + std::to_string(n) + "`"; }

std::string found_float(double x) {
  std::string s = "floating point `";
  append_f64(s, x);
  s += '`';
  return s;
}

// Quotes, backslashes and control characters are shown as backslash escapes: \" \\ \t \r \n \0,
// and \u{…} (lower-case hex, no leading zeros) for the other control characters and DEL. Every
// other byte stands as it is.
std::string found_string(std::string_view text) {
  static const char hex[] = "0123456789abcdef";
  std::string s = "string \"";
  for (char ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': s += "\\\""; break;
      case '\\': s += "\\\\"; break;
      case '\t': s += "\\t"; break;
      case '\r': s += "\\r"; break;
      case '\n': s += "\\n"; break;
      case 0: s += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          s += "\\u{";
          if (c >= 0x10) s += hex[c >> 4];
          s += hex[c & 15];
          s += '}';
        } else {
          s += ch;
        }
    }
  }
  s += '"';
  return s;
}

std::string found(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::null: return "null";
    case Value::Kind::boolean: return *v.as_bool() ? "boolean `true`" : "boolean `false`";
    case Value::Kind::unsigned_integer: return found_unsigned(*v.as_unsigned());
    case Value::Kind::signed_integer: return found_signed(*v.as_signed());
    case Value::Kind::number: return found_float(*v.as_double());
    case Value::Kind::string: return found_string(*v.as_string());
    case Value::Kind::array: return "sequence";
    case Value::Kind::object: return "map";
  }
  return "";
}

std::string Number::found() const {
  switch (kind) {
    case unsigned_integer: return found_unsigned(u);
    case signed_integer: return found_signed(i);
    case floating: return found_float(d);
  }
  return "";
}

namespace {

std::string with_position(std::string message, std::string_view text, size_t index) {
  size_t start_of_line = 0;
  size_t line = 1;
  for (size_t i = 0; i < index; ++i) {
    if (text[i] == '\n') {
      ++line;
      start_of_line = i + 1;
    }
  }
  message += " at line " + std::to_string(line) + " column " + std::to_string(index - start_of_line);
  return message;
}

bool is_digit(int c) { return c >= '0' && c <= '9'; }

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}


}  // namespace

void TextReader::error(std::string message) const {
  throw Failure{with_position(std::move(message), {data_, size_}, pos_), true};
}

void TextReader::peek_error(std::string message) const {
  throw Failure{with_position(std::move(message), {data_, size_}, pos_ + 1 < size_ ? pos_ + 1 : size_), true};
}

void TextReader::error_at_byte(const char* at, const char* message) {
  pos_ = static_cast<size_t>(at - data_);
  error(message);
}

void TextReader::peek_error_at_byte(const char* at, const char* message) {
  pos_ = static_cast<size_t>(at - data_);
  peek_error(message);
}

void TextReader::place(Failure& failure) const {
  if (failure.positioned) return;
  failure.message = with_position(std::move(failure.message), {data_, size_}, pos_);
  failure.positioned = true;
}

void TextReader::literal(const char* rest) {
  for (; *rest; ++rest) {
    if (pos_ == size_) error("EOF while parsing a value");
    if (data_[pos_++] != *rest) error("expected ident");
  }
}

namespace {

// 10^0 .. 10^22, each exact in f64.
constexpr double exact_powers_of_ten[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                          1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr uint64_t max_exact_significand = uint64_t{1} << 53;
// 10^0 .. 10^-22, each the f64 nearest to it.
constexpr double inverse_powers_of_ten[] = {1e-0,  1e-1,  1e-2,  1e-3,  1e-4,  1e-5,  1e-6,  1e-7,
                                            1e-8,  1e-9,  1e-10, 1e-11, 1e-12, 1e-13, 1e-14, 1e-15,
                                            1e-16, 1e-17, 1e-18, 1e-19, 1e-20, 1e-21, 1e-22};

// w * 10^-k for an f32, by a multiplication instead of a division. The product is within a few f64
// units of the exact value, so it rounds to the right f32 unless it lies that close to an f32
// midpoint (or below the f32 normal range); then false, and the exact way decides.
bool quick_f32(uint64_t w, int64_t k, float& out) {
  if (w > max_exact_significand || k < 1 || k > 22) return false;
  double approx = static_cast<double>(w) * inverse_powers_of_ten[k];
  constexpr uint64_t midpoint = uint64_t{1} << 28;  // f64 bits below an f32's 23 fraction bits
  constexpr uint64_t margin = 8;
  uint64_t low = std::bit_cast<uint64_t>(approx) & ((midpoint << 1) - 1);
  if (approx < 0x1p-126 || (low + margin >= midpoint && low <= midpoint + margin)) return false;
  out = static_cast<float>(approx);
  return true;
}

// w * 10^q correctly rounded, when one exact multiplication or division gives it; false otherwise.
bool exact_f64(uint64_t w, int64_t q, double& out) {
  if (w > max_exact_significand || q < -22 || q > 22 + 15) return false;
  if (q < 0) {
    out = static_cast<double>(w) / exact_powers_of_ten[-q];
    return true;
  }
  // Beyond 10^22 the surplus powers go into the significand while it stays exact.
  for (; q > 22; --q) {
    w *= 10;
    if (w > max_exact_significand) return false;
  }
  out = static_cast<double>(w) * exact_powers_of_ten[q];
  return true;
}

// 10^0 .. 10^8.
constexpr uint64_t powers_of_ten[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};

// The run of digits among the eight bytes at p: how many lead (0..8) and their value, read as one
// little-endian word instead of digit by digit.
[[gnu::always_inline]] inline int digit_run(const char* p, uint64_t& value) {
  uint64_t word = 0;
  std::memcpy(&word, p, 8);
  // A byte's high bit is set where it lies above '9' (the sum) or below '0' (the difference); a
  // carry or borrow between bytes comes only from a byte flagged already, so the lowest flagged
  // byte is the first that is no digit.
  const uint64_t flagged = ((word + 0x4646464646464646u) | (word - 0x3030303030303030u)) & 0x8080808080808080u;
  const int count = flagged ? std::countr_zero(flagged) >> 3 : 8;
  if (count == 0) {
    value = 0;
    return 0;
  }
  // The digits' values moved to the high bytes, the low ones zero: an eight-digit number with
  // leading zeros.
  word = (word - 0x3030303030303030u) << (8 * (8 - count));
  word = word * 10 + (word >> 8);  // byte pairs: each even byte holds two digits' value
  constexpr uint64_t pairs = 0x000000FF000000FFu;
  value = (((word & pairs) * 0x000F424000000064u) + (((word >> 16) & pairs) * 0x0000271000000001u)) >> 32;
  return count;
}

// Whether d lies exactly halfway between two neighbouring f32 values, where rounding d to f32 can
// differ from rounding the exact value d came from.
bool is_f32_midpoint(double d) {
  float f = static_cast<float>(d);
  if (static_cast<double>(f) == d || std::isinf(d)) return false;
  uint64_t bits = std::bit_cast<uint64_t>(d);
  int exponent = static_cast<int>((bits >> 52) & 0x7ff);
  // f32 normal range: an f32 keeps the upper 23 of f64's 52 fraction bits.
  if (exponent >= 1023 - 126) return (bits & ((uint64_t{1} << 29) - 1)) == uint64_t{1} << 28;
  float g = std::nextafter(f, d > static_cast<double>(f) ? std::numeric_limits<float>::infinity()
                                                          : -std::numeric_limits<float>::infinity());
  return d == (static_cast<double>(f) + static_cast<double>(g)) / 2;
}

// The f32 nearest to the text's value, given d, the f64 nearest to it. Rounding d again is right
// unless d is an f32 midpoint; then the text decides.
float nearest_f32(double d, const char* begin, const char* end) {
  if (!is_f32_midpoint(d)) return static_cast<float>(d);
  float f = 0;
  auto [stop, ec] = std::from_chars(begin, end, f);
  (void)stop;
  return ec == std::errc{} ? f : static_cast<float>(d);
}

}  // namespace

// One pass over the text: the grammar is checked, the significand and exponent collected on the
// way, and the value formed from them; only a number the exact fast path cannot form (more than 19
// significant digits, a significand beyond 2^53 or a far exponent) is handed to std::from_chars.
Number TextReader::number(Want want) {
  const bool convert = want != Want::form;
  const char* const text = data_;
  const char* const end = data_ + size_;
  const char* p = data_ + pos_;
  const char* const start = p;
  // Errors point where the reader stands; the cursor stays a local until the number ends.
  auto error_at = [this](const char* at, const char* message) { error_at_byte(at, message); };
  auto peek_error_at = [this](const char* at, const char* message) { peek_error_at_byte(at, message); };
  auto digit_at = [end](const char* at) { return at < end && is_digit(*at); };

  // The common f32 of a colour table, "0." and one to seven digits: read from one word of digits,
  // with the same rounding as below; anything else (or a value near an f32 midpoint) goes the
  // whole way.
  if (want == Want::f32 && end - p >= 16) {
    const char* q = p + (*p == '-');
    if (q[0] == '0' && q[1] == '.') {
      uint64_t digits = 0;
      const int count = digit_run(q + 2, digits);
      const char after = q[2 + count];
      float f = 0;
      if (count > 0 && count < 8 && digits != 0 && after != 'e' && after != 'E' && quick_f32(digits, count, f)) {
        pos_ = static_cast<size_t>(q + 2 + count - text);
        Number n{Number::floating};
        n.f = *p == '-' ? -f : f;
        return n;
      }
    }
  }

  const bool negative = *p == '-';
  if (negative) ++p;
  if (p == end) error_at(p, "EOF while parsing a value");

  // Integer part. Up to 19 digits always fit in u64; longer runs are collected again with a check.
  uint64_t significand = 0;
  bool overflow = false;
  int64_t integer_digits = 0;  // after the leading zero
  const char c = *p++;
  if (c == '0') {
    if (digit_at(p)) peek_error_at(p, "invalid number");
  } else if (c >= '1' && c <= '9') {
    const char* first = p - 1;
    significand = static_cast<uint64_t>(c - '0');
    for (uint64_t run = 0; end - p >= 8;) {
      const int count = digit_run(p, run);
      significand = significand * powers_of_ten[count] + run;
      p += count;
      if (count < 8) break;
    }
    while (digit_at(p)) significand = significand * 10 + static_cast<uint64_t>(*p++ - '0');
    integer_digits = p - first;
    if (integer_digits > 19) {
      significand = 0;
      for (const char* q = first; q < p; ++q) {
        uint64_t digit = static_cast<uint64_t>(*q - '0');
        if (significand > (std::numeric_limits<uint64_t>::max() - digit) / 10) {
          overflow = true;
          break;
        }
        significand = significand * 10 + digit;
      }
    }
  } else {
    error_at(p, "invalid number");
  }

  bool integer = true;
  bool long_significand = overflow || integer_digits > 19;  // digits the fast path cannot hold
  int64_t fraction_exponent = 0;
  int64_t leading_fraction_zeros = 0;  // before the first non-zero digit, when the integer part is 0
  bool nonzero = integer_digits > 0;
  if (p < end && *p == '.') {
    integer = false;
    const char* fraction = ++p;
    if (!nonzero) {
      while (p < end && *p == '0') ++p;
      leading_fraction_zeros = p - fraction;
    }
    const char* significant = p;
    for (uint64_t run = 0; end - p >= 8;) {
      const int count = digit_run(p, run);
      significand = significand * powers_of_ten[count] + run;
      p += count;
      if (count < 8) break;
    }
    while (digit_at(p)) significand = significand * 10 + static_cast<uint64_t>(*p++ - '0');
    if (p == fraction) {
      if (p == end) peek_error_at(p, "EOF while parsing a value");
      peek_error_at(p, "invalid number");
    }
    if (p > significant) nonzero = true;
    if (integer_digits + (p - significant) > 19) long_significand = true;
    fraction_exponent = -(p - fraction);
  }
  int64_t exponent = 0;
  bool huge = false;
  if (p < end && (*p == 'e' || *p == 'E')) {
    integer = false;
    ++p;
    bool exponent_negative = false;
    if (p < end && (*p == '+' || *p == '-')) exponent_negative = *p++ == '-';
    if (p == end) error_at(p, "EOF while parsing a value");
    if (!is_digit(*p)) error_at(p + 1, "invalid number");
    exponent = *p++ - '0';
    while (digit_at(p)) {
      ++p;
      if (huge) continue;
      exponent = exponent * 10 + (p[-1] - '0');
      // An exponent beyond i32 means infinity (an error) or zero, decided at once.
      if (exponent > std::numeric_limits<int32_t>::max()) {
        if (!exponent_negative && nonzero && convert) error_at(p, "number out of range");
        huge = true;
      }
    }
    if (exponent_negative) exponent = -exponent;
  }
  pos_ = static_cast<size_t>(p - text);

  Number n{Number::floating};
  if (!convert) return n;
  if (integer && !overflow) {
    if (!negative) {
      n.kind = Number::unsigned_integer;
      n.u = significand;
      return n;
    }
    // -0 and magnitudes beyond i64 are non-integers.
    if (significand != 0 && significand <= uint64_t{1} << 63) {
      n.kind = Number::signed_integer;
      n.i = significand == uint64_t{1} << 63 ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(significand);
      return n;
    }
  }
  if (!nonzero) {
    n.d = negative ? -0.0 : 0.0;
    n.f = negative ? -0.0f : 0.0f;
    return n;
  }
  if (want == Want::f32 && !long_significand && !huge && quick_f32(significand, -(fraction_exponent + exponent), n.f)) {
    if (negative) n.f = -n.f;
    return n;  // d is not needed for an f32
  }
  double d = 0;
  if (long_significand || huge || !exact_f64(significand, fraction_exponent + exponent, d)) {
    auto [stop, ec] = std::from_chars(start, p, d);
    (void)stop;
    if (ec == std::errc::result_out_of_range) {
      // Decimal exponent of the first significant digit decides between overflow and underflow.
      int64_t magnitude = (integer_digits > 0 ? integer_digits - 1 : -(leading_fraction_zeros + 1)) + exponent;
      if (magnitude > 0) error("number out of range");
      d = negative ? -0.0 : 0.0;
    } else if (std::isinf(d)) {
      error("number out of range");
    }
  } else if (negative) {
    d = -d;
  }
  n.d = d;
  n.f = nearest_f32(d, start, p);
  return n;
}

unsigned TextReader::hex4() {
  if (pos_ + 4 > size_) {
    pos_ = size_;
    error("EOF while parsing a string");
  }
  unsigned n = 0;
  bool valid = true;
  for (int k = 0; k < 4; ++k) {
    int v = hex_digit(data_[pos_ + k]);
    if (v < 0) valid = false;
    n = (n << 4) | static_cast<unsigned>(v & 15);
  }
  pos_ += 4;
  if (!valid) error("invalid escape");
  return n;
}

void TextReader::escape() {
  if (pos_ == size_) error("EOF while parsing a string");
  char c = data_[pos_++];
  switch (c) {
    case '"': scratch_ += '"'; return;
    case '\\': scratch_ += '\\'; return;
    case '/': scratch_ += '/'; return;
    case 'b': scratch_ += '\b'; return;
    case 'f': scratch_ += '\f'; return;
    case 'n': scratch_ += '\n'; return;
    case 'r': scratch_ += '\r'; return;
    case 't': scratch_ += '\t'; return;
    case 'u': break;
    default: error("invalid escape");
  }
  uint32_t cp = hex4();
  if (cp >= 0xDC00 && cp <= 0xDFFF) error("lone leading surrogate in hex escape");
  if (cp >= 0xD800 && cp <= 0xDBFF) {
    for (char expected : {'\\', 'u'}) {
      if (pos_ == size_) error("EOF while parsing a string");
      ++pos_;
      if (data_[pos_ - 1] != expected) error("unexpected end of hex escape");
    }
    uint32_t low = hex4();
    if (low < 0xDC00 || low > 0xDFFF) error("lone leading surrogate in hex escape");
    cp = (((cp - 0xD800) << 10) | (low - 0xDC00)) + 0x10000;
  }
  unicode::append_utf8(scratch_, cp);
}

std::string_view TextReader::string() {
  size_t start = pos_;
  bool copied = false;
  bool ascii = true;
  for (;;) {
    while (pos_ < size_) {
      unsigned char c = static_cast<unsigned char>(data_[pos_]);
      if (c == '"' || c == '\\' || c < 0x20) break;
      if (c >= 0x80) ascii = false;
      ++pos_;
    }
    if (pos_ == size_) error("EOF while parsing a string");
    char c = data_[pos_];
    if (c == '"') {
      std::string_view text;
      if (copied) {
        scratch_.append(data_ + start, pos_ - start);
        text = scratch_;
      } else {
        text = std::string_view(data_ + start, pos_ - start);
      }
      ++pos_;
      // Text that is not well-formed UTF-8 fails once the string is closed.
      if (!ascii && !unicode::is_valid_utf8(text)) error("invalid unicode code point");
      return text;
    }
    if (c == '\\') {
      if (!copied) scratch_.clear();
      copied = true;
      scratch_.append(data_ + start, pos_ - start);
      ++pos_;
      escape();
      ascii = false;  // an escape may have added non-ASCII bytes (always well formed)
      start = pos_;
      continue;
    }
    ++pos_;
    error("control character (\\u0000-\\u001F) found while parsing a string");
  }
}

bool TextReader::next_element_slowly(bool& first) {
  int c = peek();
  if (c == ']') return false;
  if (c == ',' && !first) {
    eat();
    c = peek();
  } else if (c == end_of_text) {
    peek_error("EOF while parsing a list");
  } else if (!first) {
    peek_error("expected `,` or `]`");
  }
  first = false;
  if (c == ']') peek_error("trailing comma");
  if (c == end_of_text) peek_error("EOF while parsing a value");
  return true;
}

bool TextReader::next_key(bool& first) {
  int c = peek();
  if (c == '}') return false;
  if (c == ',' && !first) {
    eat();
    c = peek();
  } else if (c == end_of_text) {
    peek_error("EOF while parsing an object");
  } else if (!first) {
    peek_error("expected `,` or `}`");
  }
  first = false;
  if (c == '"') return true;
  if (c == '}') peek_error("trailing comma");
  if (c == end_of_text) peek_error("EOF while parsing a value");
  peek_error("key must be a string");
}

void TextReader::colon() {
  int c = peek();
  if (c == ':') {
    eat();
    return;
  }
  if (c == end_of_text) peek_error("EOF while parsing an object");
  peek_error("expected `:`");
}

void TextReader::end_array_slowly() {
  int c = peek();
  if (c == ']') {
    eat();
    return;
  }
  if (c == ',') {
    eat();
    if (peek() == ']') peek_error("trailing comma");
    peek_error("trailing characters");
  }
  if (c == end_of_text) peek_error("EOF while parsing a list");
  peek_error("trailing characters");
}

void TextReader::end_object() {
  int c = peek();
  if (c == '}') {
    eat();
    return;
  }
  if (c == ',') peek_error("trailing comma");
  if (c == end_of_text) peek_error("EOF while parsing an object");
  peek_error("trailing characters");
}

void TextReader::invalid_type(std::string_view expected) {
  std::string what;
  switch (peek()) {
    case 'n': eat(); literal("ull"); what = "null"; break;
    case 't': eat(); literal("rue"); what = "boolean `true`"; break;
    case 'f': eat(); literal("alse"); what = "boolean `false`"; break;
    case '-': case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9':
      what = number().found();
      break;
    case '"': eat(); what = found_string(string()); break;
    case '[': what = "sequence"; break;
    case '{': what = "map"; break;
    case end_of_text: peek_error("EOF while parsing a value");
    default: peek_error("expected value");
  }
  error(detail::invalid_type(what, expected));
}

Value TextReader::value() {
  switch (peek()) {
    case end_of_text: peek_error("EOF while parsing a value");
    case 'n': eat(); literal("ull"); return Value();
    case 't': eat(); literal("rue"); return Value(true);
    case 'f': eat(); literal("alse"); return Value(false);
    case '-': case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9': {
      Number n = number();
      if (n.kind == Number::unsigned_integer) return Value(n.u);
      if (n.kind == Number::signed_integer) return Value(n.i);
      return Value(n.d, n.f);
    }
    case '"': eat(); return Value(std::string(string()));
    case '[': {
      enter();
      eat();
      Array array;
      bool first = true;
      while (next_element(first)) array.push_back(value());
      leave();
      end_array();
      return Value(std::move(array));
    }
    case '{': {
      enter();
      eat();
      Object object;
      std::vector<std::string> repeated, order;
      bool first = true;
      while (next_key(first)) {
        eat();
        std::string key(string());
        colon();
        // A repeated key keeps its last value, in its first place, and is noted for the record
        // readers.
        auto [at, added] = object.insert_or_assign(std::move(key), value());
        if (added && keep_order_) order.push_back(at->first);
        if (!added && std::find(repeated.begin(), repeated.end(), at->first) == repeated.end()) {
          repeated.push_back(at->first);
        }
      }
      leave();
      end_object();
      Value result(std::move(object));
      if (!repeated.empty()) result.set_repeated_keys(std::move(repeated));
      if (!order.empty()) result.set_received_order(std::move(order));
      return result;
    }
    default: peek_error("expected value");
  }
}

void TextReader::skip() {
  switch (peek()) {
    case end_of_text: peek_error("EOF while parsing a value");
    case 'n': eat(); literal("ull"); return;
    case 't': eat(); literal("rue"); return;
    case 'f': eat(); literal("alse"); return;
    case '-': case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9':
      number(Want::form);  // dropped numbers are checked for their form only, not their range
      return;
    case '"': eat(); string(); return;
    case '[': {
      enter();
      eat();
      bool first = true;
      while (next_element(first)) skip();
      leave();
      end_array();
      return;
    }
    case '{': {
      enter();
      eat();
      bool first = true;
      while (next_key(first)) {
        eat();
        string();
        colon();
        skip();
      }
      leave();
      end_object();
      return;
    }
    default: peek_error("expected value");
  }
}

void TextReader::finish() {
  if (peek() != end_of_text) peek_error("trailing characters");
}

}  // namespace json::detail
