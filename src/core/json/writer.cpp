#include "core/json/writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace json {

namespace {

// The smallest value written in plain notation (decimal exponent -6 for f32, -5 for f64) and 2^24
// and 2^53, the first whole numbers above which not every integer is exact.
template <class F>
constexpr F plain_from = sizeof(F) == 4 ? F(1e-6f) : F(1e-5);
template <class F>
constexpr F exact_below = sizeof(F) == 4 ? F(16777216.0f) : F(9007199254740992.0);

// Lays out the shortest digits that std::to_chars finds: plain notation while the decimal exponent
// of the first digit lies within [min_exponent, max_exponent], scientific notation otherwise.
template <class F>
void append_float(std::string& out, F value, int min_exponent, int max_exponent) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  if (value == 0) {
    out += std::signbit(value) ? "-0.0" : "0.0";
    return;
  }
  // Between the plain range's lower end and the first value whose integer part the precision no
  // longer holds exactly, std::to_chars's shortest fixed form is already the plain form.
  const F magnitude = value < 0 ? -value : value;
  if (magnitude >= plain_from<F> && magnitude < exact_below<F>) {
    char text[64];
    char* t = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed).ptr;
    if (std::trunc(value) == value) {
      *t++ = '.';
      *t++ = '0';
    }
    out.append(text, static_cast<size_t>(t - text));
    return;
  }
  char scientific[48];
  const char* end = std::to_chars(scientific, scientific + sizeof scientific, value, std::chars_format::scientific).ptr;
  // scientific holds [-]d[.ddd]e(+|-)dd
  const char* p = scientific;
  char text[64];  // the longest form is 0.0000 and 17 digits
  char* t = text;
  if (*p == '-') *t++ = *p++;
  char digits[32];
  int count = 0;
  while (*p != 'e') {
    if (*p != '.') digits[count++] = *p;
    ++p;
  }
  ++p;
  const bool negative_exponent = *p++ == '-';
  const char* exponent_digits = p;
  int exponent = 0;
  for (; p < end; ++p) exponent = exponent * 10 + (*p - '0');
  if (negative_exponent) exponent = -exponent;

  if (exponent >= min_exponent && exponent <= max_exponent) {
    if (exponent < 0) {
      *t++ = '0';
      *t++ = '.';
      for (int k = -exponent - 1; k > 0; --k) *t++ = '0';
      for (int k = 0; k < count; ++k) *t++ = digits[k];
    } else if (count > exponent + 1) {
      for (int k = 0; k < count; ++k) {
        if (k == exponent + 1) *t++ = '.';
        *t++ = digits[k];
      }
    } else {
      for (int k = 0; k < count; ++k) *t++ = digits[k];
      for (int k = exponent + 1 - count; k > 0; --k) *t++ = '0';
      *t++ = '.';
      *t++ = '0';
    }
  } else {
    *t++ = digits[0];
    if (count > 1) {
      *t++ = '.';
      for (int k = 1; k < count; ++k) *t++ = digits[k];
    }
    *t++ = 'e';
    *t++ = negative_exponent ? '-' : '+';
    while (exponent_digits < end - 1 && *exponent_digits == '0') ++exponent_digits;  // "e-07" -> "e-7"
    while (exponent_digits < end) *t++ = *exponent_digits++;
  }
  out.append(text, static_cast<size_t>(t - text));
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
