// A parsed JSON value, and the result type every reader returns.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/result.h"

namespace json {

class Value;
using Array = std::vector<Value>;
// std::string compares its bytes as unsigned char, so members stand in ascending byte order of
// their keys, a key that is a prefix of another first.
using Object = std::map<std::string, Value, std::less<>>;

// Null, a boolean, an integer (non-negative ones as u64, negative ones as i64), a non-integer number
// (f64), a string, an array or an object. Integers and non-integers stay apart: 1 and 1.0 differ.
class Value {
 public:
  enum class Kind { null, boolean, unsigned_integer, signed_integer, number, string, array, object };

  Value() { u_ = 0; }
  Value(std::nullptr_t) : Value() {}
  Value(bool b) : kind_(Kind::boolean) { b_ = b; }
  Value(double d) : kind_(Kind::number), f32_(static_cast<float>(d)) { d_ = d; }
  Value(float f) : Value(static_cast<double>(f)) {}
  // A number read from text: its nearest f64 and its own nearest f32, which rounding d can miss.
  Value(double d, float nearest_f32) : kind_(Kind::number), f32_(nearest_f32) { d_ = d; }
  Value(const char* s) : Value(std::string(s)) {}
  Value(std::string_view s) : Value(std::string(s)) {}
  Value(std::string s) : kind_(Kind::string) { new (&s_) std::string(std::move(s)); }
  Value(Array a) : kind_(Kind::array) { new (&a_) Array(std::move(a)); }
  Value(Object o) : kind_(Kind::object) { new (&o_) Object(std::move(o)); }
  // Any integer type; a non-negative one is kept as u64, a negative one as i64.
  template <class I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>, int> = 0>
  Value(I i) : kind_(Kind::unsigned_integer) {
    u_ = static_cast<uint64_t>(i);
    if constexpr (std::is_signed_v<I>) {
      if (i < 0) {
        kind_ = Kind::signed_integer;
        i_ = static_cast<int64_t>(i);
      }
    }
  }
  Value(const Value& other) { copy_from(other); }
  Value(Value&& other) noexcept { move_from(std::move(other)); }
  Value& operator=(const Value& other) {
    if (this != &other) {
      Value copy(other);
      destroy();
      move_from(std::move(copy));
    }
    return *this;
  }
  Value& operator=(Value&& other) noexcept {
    if (this != &other) {
      destroy();
      move_from(std::move(other));
    }
    return *this;
  }
  ~Value() { destroy(); }

  Kind kind() const { return kind_; }
  bool is_null() const { return kind_ == Kind::null; }
  bool is_bool() const { return kind_ == Kind::boolean; }
  bool is_integer() const { return kind_ == Kind::unsigned_integer || kind_ == Kind::signed_integer; }
  bool is_number() const { return is_integer() || kind_ == Kind::number; }
  bool is_string() const { return kind_ == Kind::string; }
  bool is_array() const { return kind_ == Kind::array; }
  bool is_object() const { return kind_ == Kind::object; }

  // Each getter returns nullptr when the value is of another kind.
  const bool* as_bool() const { return kind_ == Kind::boolean ? &b_ : nullptr; }
  const uint64_t* as_unsigned() const { return kind_ == Kind::unsigned_integer ? &u_ : nullptr; }
  const int64_t* as_signed() const { return kind_ == Kind::signed_integer ? &i_ : nullptr; }
  const double* as_double() const { return kind_ == Kind::number ? &d_ : nullptr; }  // non-integers only
  const std::string* as_string() const { return kind_ == Kind::string ? &s_ : nullptr; }
  const Array* as_array() const { return kind_ == Kind::array ? &a_ : nullptr; }
  const Object* as_object() const { return kind_ == Kind::object ? &o_ : nullptr; }
  Array* as_array() { return kind_ == Kind::array ? &a_ : nullptr; }
  Object* as_object() { return kind_ == Kind::object ? &o_ : nullptr; }

  // Any number as f64 (integers converted); 0 for other kinds.
  double to_double() const;
  // Any number rounded once to f32; 0 for other kinds.
  float to_f32() const;
  // The member under `key` of an object; nullptr when absent or when this is not an object.
  const Value* find(std::string_view key) const;
  // The keys an object's text held more than once (the object keeps each one's last value), or
  // nullptr. A record read from the value refuses a repeated key of its own, as from its file.
  const std::vector<std::string>* repeated_keys() const;
  void set_repeated_keys(std::vector<std::string> keys);
  // An object's keys in the order its text first gave them, when it was read by parse_as_received;
  // nullptr otherwise. Only the writers of AsReceived follow it; equality ignores it.
  const std::vector<std::string>* received_order() const;
  void set_received_order(std::vector<std::string> keys);

  friend bool operator==(const Value& a, const Value& b);
  friend bool operator!=(const Value& a, const Value& b) { return !(a == b); }

 private:
  void copy_from(const Value& other);
  void move_from(Value&& other) noexcept;
  void destroy() noexcept;

  // What an object's text said beyond its members; shared by copies, replaced whole when set.
  struct Read {
    std::vector<std::string> repeated_keys;
    std::vector<std::string> order;
  };
  void set_read(std::vector<std::string> Read::*part, std::vector<std::string> keys);

  Kind kind_ = Kind::null;
  float f32_ = 0;  // numbers only
  std::shared_ptr<const Read> read_;  // objects read from text only
  union {
    bool b_;
    uint64_t u_;
    int64_t i_;
    double d_;
    std::string s_;
    Array a_;
    Object o_;
  };
};

// A reading error: one line of text, positioned (" at line L column C") when read from text.
using Error = core::Failure;

// The whole value or the reading error's text, never both.
template <class T>
using Result = core::Result<T>;

}  // namespace json
