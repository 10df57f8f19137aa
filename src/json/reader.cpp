/*
 * Reads JSON text in one forward pass by recursive descent, with a single position shared by the
 * parsing steps. The next byte selects the branch; arrays and objects loop on next_element or
 * next_key until the closing bracket, which end_array or end_object then consumes. Building a
 * value, skipping one and naming one of the wrong type go through the same scalar readers, so they
 * agree on syntax. Problems leave as Failure exceptions: the reader's own carry a position, while
 * those from fail get theirs later through place.
 */
#include "json/reader.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "json/writer.h"
#include "unicode/unicode.h"

namespace json::detail {

// For code that has no reader at hand: the false flag tells TextReader::place that the position is
// still to be added.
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

// Gives `a` for one name, `a` or `b` for two, and one of `a`, `b`, `c` for more. A count of zero
// yields just the lead-in words.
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

// Scalars are quoted with their value, containers only named. The wording matches
// TextReader::invalid_type, so a type error reads the same from a parsed Value as from text. Each
// dereference relies on the kind just tested.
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

// For a byte already consumed: pos_ is one past it, which is its column counted from 1.
void TextReader::error(std::string message) const {
  throw Failure{with_position(std::move(message), {data_, size_}, pos_), true};
}

// For a byte that was looked at but not consumed, hence the extra one. At the end of the text the
// index stays at size_, so with_position does not read beyond the data.
void TextReader::peek_error(std::string message) const {
  throw Failure{with_position(std::move(message), {data_, size_}, pos_ + 1 < size_ ? pos_ + 1 : size_), true};
}

void TextReader::place(Failure& failure) const {
  // Keeps a message from getting a second position suffix.
  if (failure.positioned) return;
  failure.message = with_position(std::move(failure.message), {data_, size_}, pos_);
  failure.positioned = true;
}

// Expects the first letter to be consumed already. What follows the word is not checked here: in
// `nullx` the x is left for the next step, such as finish, to refuse.
void TextReader::literal(const char* rest) {
  for (; *rest; ++rest) {
    if (pos_ == size_) error("EOF while parsing a value");
    if (data_[pos_++] != *rest) error("expected ident");
  }
}

// Starts on the minus sign or first digit and ends just past the number. The form is checked in
// one scan that also gathers the integer value; anything that is not an exact u64 or i64 is then
// converted from the same characters by from_chars. With convert false only the position moves on,
// and the returned value means nothing.
Number TextReader::number(bool convert) {
  const size_t start = pos_;
  const bool negative = data_[pos_] == '-';
  if (negative) ++pos_;
  if (pos_ == size_) error("EOF while parsing a value");

  // Integer part, collected as long as it fits in u64.
  uint64_t significand = 0;
  bool overflow = false;
  int integer_digits = 0;  // after leading zeros
  char c = data_[pos_++];
  if (c == '0') {
    // JSON allows no leading zeros, so `01` fails at the 1 instead of ending the number after the
    // 0.
    if (pos_ < size_ && is_digit(data_[pos_])) peek_error("invalid number");
  } else if (c >= '1' && c <= '9') {
    significand = static_cast<uint64_t>(c - '0');
    integer_digits = 1;
    while (pos_ < size_ && is_digit(data_[pos_])) {
      uint64_t digit = static_cast<uint64_t>(data_[pos_] - '0');
      // Holds exactly at the limit: from 1844674407370955161 a further 5 still fits as the u64
      // maximum, while a 6 overflows. The flag stays set even if later digits would fit again, so
      // the partial significand is never used as a result.
      if (significand > (std::numeric_limits<uint64_t>::max() - digit) / 10) overflow = true;
      else significand = significand * 10 + digit;
      // Counted even after overflow, because the magnitude below needs the full number of digits.
      ++integer_digits;
      ++pos_;
    }
  } else {
    error("invalid number");
  }

  bool integer = true;
  int leading_fraction_zeros = 0;  // before the first non-zero digit, when the integer part is 0
  // The integer part counts digits only when it starts with 1 to 9, so any count above zero means
  // a non-zero number.
  bool nonzero = integer_digits > 0;
  if (pos_ < size_ && data_[pos_] == '.') {
    integer = false;
    ++pos_;
    size_t digits_start = pos_;
    while (pos_ < size_ && is_digit(data_[pos_])) {
      if (!nonzero) {
        if (data_[pos_] == '0') ++leading_fraction_zeros;
        else nonzero = true;
      }
      ++pos_;
    }
    // At least one digit must follow the point: `1.` and `1.e5` are both refused.
    if (pos_ == digits_start) {
      if (pos_ == size_) peek_error("EOF while parsing a value");
      peek_error("invalid number");
    }
  }
  int64_t exponent = 0;
  if (pos_ < size_ && (data_[pos_] == 'e' || data_[pos_] == 'E')) {
    integer = false;
    ++pos_;
    bool exponent_negative = false;
    if (pos_ < size_ && (data_[pos_] == '+' || data_[pos_] == '-')) exponent_negative = data_[pos_++] == '-';
    if (pos_ == size_) error("EOF while parsing a value");
    if (!is_digit(data_[pos_++])) error("invalid number");
    exponent = data_[pos_ - 1] - '0';
    bool huge = false;
    while (pos_ < size_ && is_digit(data_[pos_])) {
      ++pos_;
      // Remaining digits are consumed but no longer added, which keeps the exponent from
      // overflowing i64 however long it is.
      if (huge) continue;
      exponent = exponent * 10 + (data_[pos_ - 1] - '0');
      // An exponent beyond i32 means infinity (an error) or zero, decided at once.
      if (exponent > std::numeric_limits<int32_t>::max()) {
        if (!exponent_negative && nonzero && convert) error("number out of range");
        huge = true;
      }
    }
    if (exponent_negative) exponent = -exponent;
  }

  // Non-integers are rounded correctly (std::from_chars); an f32 field then rounds that f64.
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
      // The magnitude 2^63 has no positive i64 counterpart, so it cannot be cast and negated like
      // the others; -9223372036854775808 is therefore given directly.
      n.i = significand == uint64_t{1} << 63 ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(significand);
      return n;
    }
  }
  // Settles every spelling of zero, whatever its exponent: `0e999` is 0.0 and `-0` keeps its sign
  // as -0.0.
  if (!nonzero) {
    n.d = negative ? -0.0 : 0.0;
    return n;
  }
  double d = 0;
  auto [end, ec] = std::from_chars(data_ + start, data_ + pos_, d);
  (void)end;
  // from_chars reports too large and too small with the same code and leaves d unset. For `1e400`
  // the magnitude is 0 + 400, an error; for `0.001e-400` it is -3 - 400, which becomes zero.
  if (ec == std::errc::result_out_of_range) {
    // Decimal exponent of the first significant digit decides between overflow and underflow.
    int64_t magnitude = (integer_digits > 0 ? integer_digits - 1 : -(leading_fraction_zeros + 1)) + exponent;
    if (magnitude > 0) error("number out of range");
    d = negative ? -0.0 : 0.0;
  } else if (std::isinf(d)) {
    error("number out of range");
  }
  n.d = d;
  return n;
}

unsigned TextReader::hex4() {
  // Moving to the end first makes the error point at the end of the text instead of at the start
  // of the digits.
  if (pos_ + 4 > size_) {
    pos_ = size_;
    error("EOF while parsing a string");
  }
  unsigned n = 0;
  bool valid = true;
  for (int k = 0; k < 4; ++k) {
    int v = hex_digit(data_[pos_ + k]);
    // A bad digit is only noted here, so the error is raised with all four consumed and points at
    // the last of them.
    if (v < 0) valid = false;
    n = (n << 4) | static_cast<unsigned>(v & 15);
  }
  pos_ += 4;
  if (!valid) error("invalid escape");
  return n;
}

// Called with the backslash consumed; appends the decoded character to scratch_, which string has
// prepared.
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

// Starts after the opening quote and consumes the closing one. Without escapes the view points
// straight into the input; with escapes it points into scratch_, which the next string containing
// an escape overwrites. Callers that keep the text must copy it before reading on.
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
      // Cleared at the first escape only; later ones append to what this string has gathered so
      // far.
      if (!copied) scratch_.clear();
      copied = true;
      // Copies the plain bytes since the last escape. In `ab\ncd`, ab is added here and cd at the
      // closing quote.
      scratch_.append(data_ + start, pos_ - start);
      ++pos_;
      escape();
      ascii = false;  // an escape may have added non-ASCII bytes (always well formed)
      start = pos_;
      continue;
    }
    // Steps over the control character so that the error's column is its own.
    ++pos_;
    error("control character (\\u0000-\\u001F) found while parsing a string");
  }
}

// Returns true with the element still unread, and false with the `]` unread for end_array. The
// caller passes first as true before the first call; it makes a comma required between elements.
// In `[,1]` the comma is left in place and fails when it is read as a value.
bool TextReader::next_element(bool& first) {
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
  // Reached with `]` only after a comma, since an immediate `]` has already returned.
  if (c == ']') peek_error("trailing comma");
  if (c == end_of_text) peek_error("EOF while parsing a value");
  return true;
}

// Works like next_element, but true also promises that a quote comes next, so callers consume it
// and go directly to string.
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

// After a loop that ran until next_element returned false, `]` is certain to be next. The other
// branches answer a caller that stops earlier: `,]` is a trailing comma, and further elements are
// trailing characters.
void TextReader::end_array() {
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

// Always throws. Scalars are consumed so that the message can quote them, and a malformed one
// raises its own error instead. Arrays and objects are named from their bracket, which stays
// unread, so the column is one before it.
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
  // Qualified because the member of the same name would otherwise hide the free function.
  error(detail::invalid_type(what, expected));
}

// Recurses once for each level of nesting. The failing branches need no return or break, since
// peek_error throws.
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
      return Value(n.d);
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
      bool first = true;
      while (next_key(first)) {
        eat();
        // Copied before the member's value is read, because that value may reuse scratch_ and
        // change the key under the view.
        std::string key(string());
        colon();
        // A repeated key keeps its last value.
        object.insert_or_assign(std::move(key), value());
      }
      leave();
      end_object();
      return Value(std::move(object));
    }
    default: peek_error("expected value");
  }
}

// Walks the same grammar as value without building anything, so bad escapes, invalid UTF-8 or
// missing commas in dropped data still fail.
void TextReader::skip() {
  switch (peek()) {
    case end_of_text: peek_error("EOF while parsing a value");
    case 'n': eat(); literal("ull"); return;
    case 't': eat(); literal("rue"); return;
    case 'f': eat(); literal("alse"); return;
    case '-': case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9':
      number(false);  // dropped numbers are checked for their form only, not their range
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
