// The text reader's building blocks: tokens, positions and the reading-error texts. The record
// readers in record.h drive it; most code uses json::parse and json::read instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/json/value.h"

namespace json::detail {

// A reading error on its way out. Errors raised while a record is being assembled (missing,
// duplicate or unknown field, invalid length, invalid value) know no position yet; the text reader
// gives them the position at which it stands when they leave the record, as serde_json does.
struct Failure {
  std::string message;
  bool positioned = false;
};

[[noreturn]] void fail(std::string message);
std::string invalid_type(std::string_view found, std::string_view expected);
std::string invalid_value(std::string_view found, std::string_view expected);
std::string invalid_length(size_t n, std::string_view expected);
// "`a`", "`a` or `b`", "one of `a`, `b`, `c`"
std::string one_of(const std::string_view* names, size_t count);

// {found} texts of the reading errors.
std::string found_unsigned(uint64_t n);
std::string found_signed(int64_t n);
std::string found_float(double x);
std::string found_string(std::string_view s);
std::string found(const Value& v);

// A number token: integers that fit stay integers, everything else is read as f64, and also as f32
// straight from the text, since rounding the f64 again can miss the nearest f32.
struct Number {
  enum Kind { unsigned_integer, signed_integer, floating } kind;
  uint64_t u = 0;
  int64_t i = 0;
  double d = 0;
  float f = 0;
  double to_double() const {
    return kind == unsigned_integer ? static_cast<double>(u) : kind == signed_integer ? static_cast<double>(i) : d;
  }
  std::string found() const;
};

constexpr int end_of_text = -1;

class TextReader {
 public:
  explicit TextReader(std::string_view text) : data_(text.data()), size_(text.size()) {}

  // Skips whitespace and returns the next byte without taking it, or end_of_text.
  int peek() {
    while (pos_ < size_) {
      char c = data_[pos_];
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return static_cast<unsigned char>(c);
      ++pos_;
    }
    return end_of_text;
  }
  void eat() { ++pos_; }
  // Bytes taken so far, and those still to read.
  size_t offset() const { return pos_; }
  size_t remaining() const { return size_ - pos_; }

  // Positions follow serde_json's reader, which the error texts come from: "line L column C" counts
  // lines from 1 and bytes from the start of the line; an error found at a byte already taken
  // points at it, one found on a byte only peeked at points at that byte (one further).
  // Fails with the position of the last byte taken ...
  [[noreturn]] void error(std::string message) const;
  // ... or of the byte just peeked at.
  [[noreturn]] void peek_error(std::string message) const;
  // Gives an error raised without a position the current one.
  void place(Failure& failure) const;

  // The rest of `true`, `false` or `null` after its first letter was taken.
  void literal(const char* rest);
  // A number starting at the peeked '-' or digit: only its form checked, or read as a Number
  // (for an f32 field its f alone is certain to be set for a non-integer).
  enum class Want { form, f64, f32 };
  Number number(Want want = Want::f64);
  // A string whose opening quote was taken; the view lives until the next string is read.
  std::string_view string();
  // Opening and closing of arrays and objects, with the nesting limit: 128 may be open at once,
  // the 129th fails (serde_json itself already fails at the 128th). The limit holds for values that
  // are skipped too, so no text, however deep, can exhaust the stack.
  void enter() {
    if (++depth_ > max_depth) peek_error("recursion limit exceeded");
  }
  void leave() { --depth_; }
  // Element and member iteration; `first` starts true. Return false at the closing bracket, which
  // stays unread for end_array / end_object.
  bool next_element(bool& first) {
    // Compact text takes the short way: a value right after '[' or right after ','.
    if (pos_ + 1 < size_) {
      char c = data_[pos_];
      if (first) {
        if (c != ']' && !is_space(c)) {
          first = false;
          return true;
        }
      } else if (c == ',' && data_[pos_ + 1] != ']' && !is_space(data_[pos_ + 1])) {
        ++pos_;
        return true;
      }
    }
    return next_element_slowly(first);
  }
  bool next_key(bool& first);  // true when a key string follows (its quote unread)
  void colon();
  void end_array() {
    if (pos_ < size_ && data_[pos_] == ']') ++pos_;
    else end_array_slowly();
  }
  void end_object();
  // The invalid-type error for the peeked value (which is read to name it); at the end of the text
  // "EOF while parsing a value", where no value can start "expected value".
  [[noreturn]] void invalid_type(std::string_view expected);
  // Whatever the value is: kept as a Value, or read and dropped. A dropped value must be well formed
  // with the same syntax texts as a kept one ("trailing comma" included), but its numbers are not
  // converted, so a dropped 1e400 is no error.
  Value value();
  // While on, the objects that value() reads note the order of their members
  // (Value::received_order), for a value that is passed on as it came. Returns the former state.
  bool keep_member_order(bool on) {
    const bool before = keep_order_;
    keep_order_ = on;
    return before;
  }
  void skip();
  // Only whitespace may remain.
  void finish();

  // After a record failed with an unplaced error: whitespace and the record's closing bracket, when
  // it stands next, are taken before the error is placed (the reader's order of steps).
  void settle(char closing) {
    if (peek() == closing) eat();
  }

  static constexpr int max_depth = 128;

 private:
  static bool is_space(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }
  bool next_element_slowly(bool& first);
  [[noreturn, gnu::cold, gnu::noinline]] void error_at_byte(const char* at, const char* message);
  [[noreturn, gnu::cold, gnu::noinline]] void peek_error_at_byte(const char* at, const char* message);
  void end_array_slowly();
  void escape();
  unsigned hex4();

  const char* data_;
  size_t size_;
  size_t pos_ = 0;
  int depth_ = 0;
  bool keep_order_ = false;
  std::string scratch_;
};

}  // namespace json::detail
