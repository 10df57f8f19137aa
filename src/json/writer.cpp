/*
 * Turns values into JSON text by appending to a caller's string. Writer::value walks a tree
 * recursively and sends each scalar to a formatter for its kind, while the append functions also
 * serve callers without a Writer, such as the reader's error texts. Floats get a point or an
 * exponent, so the reader takes them back as floats and not as integers.
 */
#include "json/writer.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace json {

namespace {

// Lays out the shortest digits that std::to_chars finds: plain notation while the decimal exponent
// of the first digit lies within [min_exponent, max_exponent], scientific notation otherwise.
template <class F>
void append_float(std::string& out, F value, int min_exponent, int max_exponent) {
  // JSON has no spelling for NaN or infinity, so these do not survive a round trip as numbers.
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  if (value == 0) {
    out += std::signbit(value) ? "-0.0" : "0.0";
    return;
  }
  char buffer[64];
  char* end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific).ptr;
  // buffer holds [-]d[.ddd]e(+|-)dd
  const char* p = buffer;
  if (*p == '-') {
    out += '-';
    ++p;
  }
  char digits[32];
  int count = 0;
  // Gathers the digits without the point: 1500 arrives as 1.5e+03 and leaves digits 15, count 2
  // and exponent 3. The shortest form of a double has at most 17 digits, so the array is large
  // enough.
  while (*p != 'e') {
    if (*p != '.') digits[count++] = *p;
    ++p;
  }
  ++p;
  bool negative_exponent = *p == '-';
  ++p;
  int exponent = 0;
  for (; p < end; ++p) exponent = exponent * 10 + (*p - '0');
  if (negative_exponent) exponent = -exponent;

  if (exponent >= min_exponent && exponent <= max_exponent) {
    // For 0.00012 the digits are 12 and the exponent is -4, so three zeros go between the point
    // and the digits.
    if (exponent < 0) {
      out += "0.";
      out.append(static_cast<size_t>(-exponent - 1), '0');
      out.append(digits, static_cast<size_t>(count));
    } else if (count > exponent + 1) {
      out.append(digits, static_cast<size_t>(exponent + 1));
      out += '.';
      out.append(digits + exponent + 1, static_cast<size_t>(count - exponent - 1));
    } else {
      out.append(digits, static_cast<size_t>(count));
      // Fills up to the units place: 15 with exponent 3 needs two zeros and becomes 1500.0.
      out.append(static_cast<size_t>(exponent + 1 - count), '0');
      out += ".0";
    }
    return;
  }
  out += digits[0];
  if (count > 1) {
    out += '.';
    out.append(digits + 1, static_cast<size_t>(count - 1));
  }
  out += 'e';
  out += negative_exponent ? '-' : '+';
  char exponent_text[8];
  // Formatted anew to drop the padding of to_chars: 1.5e-07 is written as 1.5e-7.
  char* exponent_end = std::to_chars(exponent_text, exponent_text + sizeof exponent_text, negative_exponent ? -exponent : exponent).ptr;
  out.append(exponent_text, exponent_end);
}

// 0: written as is; otherwise the character after the backslash ('u' for \u00xx).
constexpr auto escape_table = [] {
  struct Table {
    char code[256];
  } t{};
  for (int c = 0; c < 0x20; ++c) t.code[c] = 'u';
  t.code['\b'] = 'b';
  t.code['\f'] = 'f';
  t.code['\n'] = 'n';
  t.code['\r'] = 'r';
  t.code['\t'] = 't';
  t.code['"'] = '"';
  t.code['\\'] = '\\';
  return t;
}();

}  // namespace

void append_f64(std::string& out, double value) { append_float(out, value, -5, 15); }
// Takes the float itself because the shortest digits depend on the type: 0.1f gives 0.1, but
// widened to double it would give 0.10000000149011612. The limits differ too: 0.000001 stays plain
// here and is 1e-6 in append_f64.
void append_f32(std::string& out, float value) { append_float(out, value, -6, 12); }

void append_string(std::string& out, std::string_view text) {
  static const char hex[] = "0123456789abcdef";
  out += '"';
  size_t run = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    char code = escape_table.code[c];
    // Unescaped bytes are not copied one by one; they wait in a run that is flushed at the next
    // escape or at the end. DEL and UTF-8 bytes pass through unchanged.
    if (!code) continue;
    out.append(text.data() + run, i - run);
    run = i + 1;
    out += '\\';
    out += code;
    if (code == 'u') {
      out += "00";
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  out.append(text.data() + run, text.size() - run);
  out += '"';
}

void Writer::unsigned_integer(uint64_t n) {
  // Enough for 20 characters, the length of both the largest u64 and the smallest i64.
  char buffer[24];
  out_.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, n).ptr);
}

void Writer::signed_integer(int64_t n) {
  char buffer[24];
  out_.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, n).ptr);
}

void Writer::value(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::null: null(); return;
    case Value::Kind::boolean: boolean(*v.as_bool()); return;
    case Value::Kind::unsigned_integer: unsigned_integer(*v.as_unsigned()); return;
    case Value::Kind::signed_integer: signed_integer(*v.as_signed()); return;
    case Value::Kind::number: f64(*v.as_double()); return;
    case Value::Kind::string: string(*v.as_string()); return;
    case Value::Kind::array: {
      const Array& array = *v.as_array();
      begin_array();
      for (size_t i = 0; i < array.size(); ++i) {
        item(i);
        value(array[i]);
      }
      end_array(array.size());
      return;
    }
    case Value::Kind::object: {
      const Object& object = *v.as_object();
      begin_object();
      size_t i = 0;
      for (const auto& [k, member] : object) {
        // The order matters: item comes before the key, and the key before its value.
        item(i++);
        key(k);
        value(member);
      }
      end_object(object.size());
      return;
    }
  }
}

}  // namespace json
