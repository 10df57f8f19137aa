// The writers' building blocks: compact or two-space indented layout, string escapes and the
// number forms. Most code uses json::write / json::write_indented instead.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/json/value.h"

namespace json {

// Numbers as the record fields write them: shortest round-trip digits in the field's precision,
// plain notation for decimal exponents -5..15 (f64) or -6..12 (f32), otherwise "1.5e-7" / "1e+16";
// zero as 0.0 / -0.0; null when not finite.
void append_f64(std::string& out, double value);
void append_f32(std::string& out, float value);
// A JSON string with the escapes \" \\ \b \f \n \r \t and \u00xx for the other control characters.
void append_string(std::string& out, std::string_view text);

class Writer {
 public:
  Writer(std::string& out, bool indented) : out_(out), indented_(indented) {}

  // Room for `bytes` more of compact text (indented text may take more).
  void reserve(size_t bytes) {
    if (!indented_) out_.reserve(out_.size() + bytes);
  }

  void null() { out_ += "null"; }
  void boolean(bool b) { out_ += b ? "true" : "false"; }
  void unsigned_integer(uint64_t n);
  void signed_integer(int64_t n);
  void f32(float x) { append_f32(out_, x); }
  void f64(double x) { append_f64(out_, x); }
  void string(std::string_view s) { append_string(out_, s); }
  // A value with each object's members in ascending byte order of their keys ...
  void value(const Value& v) { any_value(v, false); }
  // ... or, where an object was read with its order noted (Value::received_order), in that order.
  void value_as_received(const Value& v) { any_value(v, true); }

  // A container: begin, then item() before each element (key() after it for a member), then end
  // with the number of items written.
  void begin_array() { open('['); }
  void begin_object() { open('{'); }
  void item(size_t index) {
    if (index) out_ += ',';
    if (indented_) newline();
  }
  void key(std::string_view k) {
    append_string(out_, k);
    out_ += indented_ ? ": " : ":";
  }
  void end_array(size_t count) { close(']', count); }
  void end_object(size_t count) { close('}', count); }

 private:
  void any_value(const Value& v, bool as_received);
  void open(char bracket) {
    out_ += bracket;
    ++depth_;
  }
  void close(char bracket, size_t count) {
    --depth_;
    if (indented_ && count) newline();
    out_ += bracket;
  }
  void newline() {
    out_ += '\n';
    out_.append(static_cast<size_t>(depth_) * 2, ' ');
  }

  std::string& out_;
  bool indented_;
  int depth_ = 0;
};

}  // namespace json
