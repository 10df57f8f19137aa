#include "core/json/writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

// Header-only: the shortest-digits search inlines into the writer, and the Windows build links no
// library of {fmt}'s.
#define FMT_HEADER_ONLY
#include <fmt/format.h>

namespace json {

namespace {

// Two decimal digits for each value 0..99.
constexpr char digit_pairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// The number of decimal digits of n.
inline int digit_count(uint64_t n) {
  int count = 1;
  for (uint64_t bound = 10; count < 20 && n >= bound; bound *= 10) ++count;
  return count;
}

// The `count` decimal digits of n, written at t two at a time from the last, straight where they
// belong: bytes put there in small stores and read back in a wider piece would stall the copy.
inline void write_digits(char* t, uint64_t n, int count) {
  char* p = t + count;
  while (p - t >= 2) {
    p -= 2;
    std::memcpy(p, digit_pairs + (n % 100) * 2, 2);
    n /= 100;
  }
  if (p > t) *--p = static_cast<char>('0' + n);
}

// Lays out the shortest round-trip digits of value (Dragonbox, as {fmt} finds them; the same digits
// std::to_chars gives): plain notation while the decimal exponent of the first digit lies within
// [min_exponent, max_exponent], scientific notation otherwise. Writes at most format_room bytes
// at t, of which the fixed-size pieces (the leading "0.0000", the trailing zeros) may fill more
// than the text keeps; returns the text's end.
constexpr size_t format_room = 48;

template <class F>
char* format_float(char* t, F value, int min_exponent, int max_exponent) {
  if (!std::isfinite(value)) {
    std::memcpy(t, "null", 4);
    return t + 4;
  }
  if (value == 0) {
    if (std::signbit(value)) {
      std::memcpy(t, "-0.0", 4);
      return t + 4;
    }
    std::memcpy(t, "0.0", 3);
    return t + 3;
  }
  if (value < 0) {
    *t++ = '-';
    value = -value;
  }
  const auto decimal = fmt::detail::dragonbox::to_decimal(value);
  const uint64_t significand = decimal.significand;
  const int count = digit_count(significand);  // at most 17
  const int exponent = decimal.exponent + count - 1;  // of the first digit

  if (exponent >= min_exponent && exponent <= max_exponent) {
    if (exponent < 0) {
      // "0." and up to five zeros before the digits
      std::memcpy(t, "0.000000", 8);
      t += 1 - exponent;
      write_digits(t, significand, count);
      return t + count;
    }
    if (count > exponent + 1) {
      // the digits one place on, then the integer part (at most 16 digits) moved before the point
      write_digits(t + 1, significand, count);
      for (int k = 0; k <= exponent; ++k) t[k] = t[k + 1];
      t[exponent + 1] = '.';
      return t + count + 1;
    }
    write_digits(t, significand, count);
    std::memset(t + count, '0', 16);
    t += exponent + 1;
    std::memcpy(t, ".0", 2);
    return t + 2;
  }
  write_digits(t + 1, significand, count);
  t[0] = t[1];
  if (count > 1) {
    t[1] = '.';
    t += count + 1;
  } else {
    t += 1;
  }
  *t++ = 'e';
  int magnitude = exponent;
  if (magnitude < 0) {
    *t++ = '-';
    magnitude = -magnitude;
  } else {
    *t++ = '+';
  }
  if (magnitude >= 100) {
    *t++ = static_cast<char>('0' + magnitude / 100);
    std::memcpy(t, digit_pairs + (magnitude % 100) * 2, 2);
    return t + 2;
  }
  if (magnitude >= 10) {
    std::memcpy(t, digit_pairs + magnitude * 2, 2);
    return t + 2;
  }
  *t++ = static_cast<char>('0' + magnitude);
  return t;
}

template <class F>
void append_float(std::string& out, F value, int min_exponent, int max_exponent) {
  const size_t at = out.size();
  out.resize(at + format_room);
  char* begin = out.data() + at;
  out.resize(static_cast<size_t>(format_float(begin, value, min_exponent, max_exponent) - out.data()));
}

// 0: written as is; otherwise the character after the backslash ('u' for \u00xx).
constexpr auto escape_table = [] {
  struct Table {
    char code[256];
  } t{};
  for (int c = 0; c < 0x20; ++c) t.code[c] = 'u';
  t.code[static_cast<unsigned char>('\b')] = 'b';
  t.code[static_cast<unsigned char>('\f')] = 'f';
  t.code[static_cast<unsigned char>('\n')] = 'n';
  t.code[static_cast<unsigned char>('\r')] = 'r';
  t.code[static_cast<unsigned char>('\t')] = 't';
  t.code[static_cast<unsigned char>('"')] = '"';
  t.code[static_cast<unsigned char>('\\')] = '\\';
  return t;
}();

}  // namespace

void append_f64(std::string& out, double value) { append_float(out, value, -5, 15); }
void append_f32(std::string& out, float value) { append_float(out, value, -6, 12); }

void append_string(std::string& out, std::string_view text) {
  static const char hex[] = "0123456789abcdef";
  out += '"';
  size_t run = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    char code = escape_table.code[c];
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
  char buffer[24];
  out_.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, n).ptr);
}

void Writer::signed_integer(int64_t n) {
  char buffer[24];
  out_.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, n).ptr);
}

void Writer::any_value(const Value& v, bool as_received) {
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
        any_value(array[i], as_received);
      }
      end_array(array.size());
      return;
    }
    case Value::Kind::object: {
      const Object& object = *v.as_object();
      const std::vector<std::string>* order = as_received ? v.received_order() : nullptr;
      begin_object();
      size_t i = 0;
      if (order) {
        for (const std::string& k : *order) {
          auto member = object.find(k);
          if (member == object.end()) continue;  // taken out since it was read
          item(i++);
          key(k);
          any_value(member->second, true);
        }
      }
      // Members without a noted place (all of them, but for an object read as received; those put
      // in since, for one that was) follow in byte order.
      if (i < object.size()) {
        for (const auto& [k, member] : object) {
          if (order && std::find(order->begin(), order->end(), k) != order->end()) continue;
          item(i++);
          key(k);
          any_value(member, as_received);
        }
      }
      end_object(object.size());
      return;
    }
  }
}

}  // namespace json
