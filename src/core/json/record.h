// Declared records and enumerations, and the readers and writers that come from the declaration.
// See json.h for how to declare one.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/json/reader.h"
#include "core/json/value.h"
#include "core/json/writer.h"

namespace json {

template <class T>
class Record;
template <class E>
class Enum;

// When a key is missing (see json.h).
template <class V>
struct DefaultValue {
  V value;
};
template <class V>
DefaultValue<std::decay_t<V>> default_value(V&& value) {
  return {std::forward<V>(value)};
}
struct Absent {};
inline constexpr Absent absent{};
struct AbsentOmitted {};
inline constexpr AbsentOmitted absent_omitted{};

// How each type is read and written. Declared records and enumerations are found through the
// functions json_record(const T*) and json_enum(const E*) next to their type.
template <class T>
struct Codec;

// What a type's JSON looks like, as Codec<T>::shape() describes it: the declarations say it once,
// and the checks that hold the page's own types against them read it.
//   {"type": "boolean" | "string" | "any" | "null"}
//   {"type": "number", "name": "u32" …}
//   {"type": "optional" | "array" | "map", "of": shape}       (map: an object with any keys)
//   {"type": "tuple", "of": shape, "length": N}
//   {"type": "enum", "variants": [text …]}
//   {"type": "record", "name": name, "strict": bool, "fields": [{"key", "absent", "shape"} …]}
// A field's "absent" says what reading an object without its key does: "required" (refused),
// "default" (a default value), "null" (absent), "omitted" (absent, and written without the key
// while absent).
Value shape_of(std::string_view type);

template <class T>
concept DeclaredRecord = requires(const T* p) {
  { json_record(p) } -> std::same_as<const Record<T>&>;
};
template <class T>
concept DeclaredEnum = requires(const T* p) {
  { json_enum(p) } -> std::same_as<const Enum<T>&>;
};

// The texts with which a command answers an argument that is missing or does not read:
//   "invalid args `{key}` for command `{command}`: {error}"
//   "invalid args `{key}` for command `{command}`: command {command} missing required key {key}"
std::string argument_error(std::string_view command, std::string_view key, std::string_view error);
std::string missing_argument_error(std::string_view command, std::string_view key);

namespace detail {

std::string unknown_field(std::string_view key, const std::vector<std::string_view>& keys);
std::string unknown_variant(std::string_view text, const std::vector<std::string_view>& variants);
std::string duplicate_field(std::string_view key);
std::string missing_field(std::string_view key);

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

enum class WhenAbsent { unset, required, own_default, default_record, absent, absent_omitted };

template <class T>
struct FieldBase {
  std::string key;
  WhenAbsent when_absent = WhenAbsent::unset;

  virtual ~FieldBase() = default;
  virtual void read(TextReader& reader, T& record) const = 0;
  virtual void read(const Value& value, T& record) const = 0;
  virtual void write(Writer& writer, const T& record) const = 0;
  virtual bool omitted(const T& record) const = 0;
  // The field's own default, or absent.
  virtual void settle(T& record) const = 0;
  virtual Value shape() const = 0;
};

template <class T, class M>
struct MemberField final : FieldBase<T> {
  M T::*member;
  std::optional<M> own_default;

  void read(TextReader& reader, T& record) const override { Codec<M>::read(reader, record.*member); }
  void read(const Value& value, T& record) const override { Codec<M>::read(value, record.*member); }
  void write(Writer& writer, const T& record) const override { Codec<M>::write(writer, record.*member); }
  bool omitted(const T& record) const override {
    if constexpr (IsOptional<M>::value) return this->when_absent == WhenAbsent::absent_omitted && !(record.*member);
    else return false;
  }
  void settle(T& record) const override {
    if (own_default) record.*member = *own_default;
    else record.*member = M{};
  }
  Value shape() const override { return Codec<M>::shape(); }
};

}  // namespace detail

template <class T>
class Record {
 public:
  // The record's type name, as "struct {name}" and "struct {name} with N elements" name it.
  explicit Record(std::string_view name) : name_(name) {}

  // Missing fields without a when-absent rule of their own take this record's value.
  Record& default_record(T (*make)()) {
    make_default_ = make;
    return *this;
  }
  // Unknown keys fail the read instead of being skipped.
  Record& strict() {
    strict_ = true;
    return *this;
  }

  template <class M>
  Record& field(std::string_view key, M T::*member) {
    // An optional field is absent when its key is missing, as json::absent says.
    return add(key, member, detail::IsOptional<M>::value ? detail::WhenAbsent::absent : detail::WhenAbsent::unset, std::optional<M>());
  }
  template <class M, class V>
  Record& field(std::string_view key, M T::*member, DefaultValue<V> value) {
    return add(key, member, detail::WhenAbsent::own_default, std::optional<M>(M(std::move(value.value))));
  }
  template <class M>
  Record& field(std::string_view key, std::optional<M> T::*member, Absent) {
    return add(key, member, detail::WhenAbsent::absent, std::optional<std::optional<M>>());
  }
  template <class M>
  Record& field(std::string_view key, std::optional<M> T::*member, AbsentOmitted) {
    return add(key, member, detail::WhenAbsent::absent_omitted, std::optional<std::optional<M>>());
  }

  std::string type_text() const { return "struct " + name_; }
  std::string length_text() const {
    return type_text() + " with " + std::to_string(fields_.size()) + (fields_.size() == 1 ? " element" : " elements");
  }

  void read(detail::TextReader& reader, T& out) const {
    int c = reader.peek();
    if (c != '{' && c != '[') reader.invalid_type(type_text());
    const char closing = c == '{' ? '}' : ']';
    reader.enter();
    reader.eat();
    out = initial();
    try {
      if (closing == '}') read_object(reader, out);
      else read_array(reader, out);
    } catch (detail::Failure& failure) {
      if (!failure.positioned) {
        reader.settle(closing);
        reader.place(failure);
      }
      throw;
    }
    reader.leave();
    if (closing == '}') reader.end_object();
    else reader.end_array();
  }

  void read(const Value& value, T& out) const {
    out = initial();
    if (const Object* object = value.as_object()) {
      // Members in key order: the first faulty one in that order is the one reported.
      const std::vector<std::string>* repeated = value.repeated_keys();
      uint64_t seen = 0;
      for (const auto& [key, member] : *object) {
        int index = find(key, 0);
        if (index < 0) {
          if (strict_) detail::fail(detail::unknown_field(key, keys_));
          continue;
        }
        if (repeated && std::find(repeated->begin(), repeated->end(), key) != repeated->end()) {
          detail::fail(detail::duplicate_field(key));
        }
        seen |= uint64_t{1} << index;
        fields_[static_cast<size_t>(index)]->read(member, out);
      }
      finish_object(seen, out);
    } else if (const Array* array = value.as_array()) {
      for (size_t i = 0; i < fields_.size(); ++i) {
        if (i < array->size()) fields_[i]->read((*array)[i], out);
        else settle_array_end(i, out);
      }
      if (array->size() > fields_.size()) detail::fail(detail::invalid_length(array->size(), "fewer elements in array"));
    } else {
      detail::fail(detail::invalid_type(detail::found(value), type_text()));
    }
  }

  Value shape() const {
    Array fields;
    for (size_t i = 0; i < fields_.size(); ++i) {
      const char* absent = "required";
      switch (rule(i)) {
        case detail::WhenAbsent::own_default:
        case detail::WhenAbsent::default_record: absent = "default"; break;
        case detail::WhenAbsent::absent: absent = "null"; break;
        case detail::WhenAbsent::absent_omitted: absent = "omitted"; break;
        default: break;
      }
      fields.push_back(Object{{"key", fields_[i]->key}, {"absent", absent}, {"shape", fields_[i]->shape()}});
    }
    return Object{{"type", "record"}, {"name", name_}, {"strict", strict_}, {"fields", std::move(fields)}};
  }

  void write(Writer& writer, const T& record) const {
    writer.begin_object();
    size_t count = 0;
    for (const auto& field : fields_) {
      if (field->omitted(record)) continue;
      writer.item(count++);
      writer.key(field->key);
      field->write(writer, record);
    }
    writer.end_object(count);
  }

 private:
  template <class M>
  Record& add(std::string_view key, M T::*member, detail::WhenAbsent when_absent, std::optional<M> own_default) {
    static_assert(sizeof(M) > 0, "field type must be complete");
    if (fields_.size() == 64) throw std::length_error("json::Record: more than 64 fields");
    auto field = std::make_shared<detail::MemberField<T, M>>();
    field->key = std::string(key);
    field->when_absent = when_absent;
    field->member = member;
    field->own_default = std::move(own_default);
    fields_.push_back(std::move(field));
    keys_.clear();
    for (const auto& f : fields_) keys_.push_back(f->key);
    return *this;
  }

  T initial() const { return make_default_ ? make_default_() : T{}; }

  detail::WhenAbsent rule(size_t index) const {
    detail::WhenAbsent w = fields_[index]->when_absent;
    if (w == detail::WhenAbsent::unset) return make_default_ ? detail::WhenAbsent::default_record : detail::WhenAbsent::required;
    // A record with a default record takes every field without a default of its own from it.
    if (w == detail::WhenAbsent::absent && make_default_) return detail::WhenAbsent::default_record;
    return w;
  }

  // Keys usually come in declaration order, so the search starts after the previous field.
  int find(std::string_view key, size_t hint) const {
    const size_t n = fields_.size();
    for (size_t k = 0; k < n; ++k) {
      size_t i = hint + k < n ? hint + k : hint + k - n;
      if (fields_[i]->key == key) return static_cast<int>(i);
    }
    return -1;
  }

  void read_object(detail::TextReader& reader, T& out) const {
    uint64_t seen = 0;
    bool first = true;
    size_t hint = 0;
    while (reader.next_key(first)) {
      reader.eat();
      std::string_view key = reader.string();
      int index = find(key, hint);
      if (index < 0) {
        if (strict_) detail::fail(detail::unknown_field(key, keys_));
        reader.colon();
        reader.skip();
        continue;
      }
      const uint64_t bit = uint64_t{1} << index;
      if (seen & bit) detail::fail(detail::duplicate_field(key));
      seen |= bit;
      reader.colon();
      fields_[static_cast<size_t>(index)]->read(reader, out);
      hint = static_cast<size_t>(index) + 1;
    }
    finish_object(seen, out);
  }

  void read_array(detail::TextReader& reader, T& out) const {
    bool first = true;
    bool ended = false;
    for (size_t i = 0; i < fields_.size(); ++i) {
      if (!ended && reader.next_element(first)) {
        fields_[i]->read(reader, out);
      } else {
        ended = true;
        settle_array_end(i, out);
      }
    }
  }

  void finish_object(uint64_t seen, T& out) const {
    for (size_t i = 0; i < fields_.size(); ++i) {
      if (seen & (uint64_t{1} << i)) continue;
      switch (rule(i)) {
        case detail::WhenAbsent::required: detail::fail(detail::missing_field(fields_[i]->key));
        case detail::WhenAbsent::default_record: break;  // out started as the default record
        default: fields_[i]->settle(out);
      }
    }
  }

  // The array ended before field `index`.
  void settle_array_end(size_t index, T& out) const {
    switch (rule(index)) {
      case detail::WhenAbsent::required:
      case detail::WhenAbsent::absent: detail::fail(detail::invalid_length(index, length_text()));
      case detail::WhenAbsent::default_record: break;
      default: fields_[index]->settle(out);
    }
  }

  std::string name_;
  T (*make_default_)() = nullptr;
  bool strict_ = false;
  std::vector<std::shared_ptr<const detail::FieldBase<T>>> fields_;
  std::vector<std::string_view> keys_;
};

template <class E>
class Enum {
 public:
  // The variants with their texts, in declaration order.
  Enum(std::initializer_list<std::pair<E, std::string_view>> variants) {
    for (const auto& [value, text] : variants) variants_.push_back({value, std::string(text)});
    for (const auto& v : variants_) texts_.push_back(v.second);
  }

  std::string_view text(E value) const {
    for (const auto& v : variants_)
      if (v.first == value) return v.second;
    return {};
  }

  void read(detail::TextReader& reader, E& out) const {
    int c = reader.peek();
    if (c == '"') {
      reader.eat();
      out = variant(reader, reader.string());
      return;
    }
    if (c == '{') {
      // The one-member object form {"variant": null}. Its faults use serde_json's texts: a key that
      // is not a string expects "variant identifier", a value other than null expects "unit", and a
      // second member fails with "expected value".
      reader.enter();
      reader.eat();
      if (reader.peek() != '"') reader.invalid_type("variant identifier");
      reader.eat();
      out = variant(reader, reader.string());
      reader.colon();
      if (reader.peek() != 'n') reader.invalid_type("unit");
      reader.eat();
      reader.literal("ull");
      reader.leave();
      c = reader.peek();
      if (c == '}') {
        reader.eat();
        return;
      }
      if (c == detail::end_of_text) reader.error("EOF while parsing an object");
      reader.error("expected value");
    }
    if (c == detail::end_of_text) reader.peek_error("EOF while parsing a value");
    reader.peek_error("expected value");
  }

  void read(const Value& value, E& out) const {
    if (const std::string* s = value.as_string()) {
      out = variant(*s);
      return;
    }
    if (const Object* object = value.as_object()) {
      // No member or several: serde_json's "invalid value: map, expected map with a single key".
      if (object->size() != 1) detail::fail(detail::invalid_value("map", "map with a single key"));
      out = variant(object->begin()->first);
      const Value& unit = object->begin()->second;
      if (!unit.is_null()) detail::fail(detail::invalid_type(detail::found(unit), "unit"));
      return;
    }
    detail::fail(detail::invalid_type(detail::found(value), "string or map"));
  }

  void write(Writer& writer, E value) const { writer.string(text(value)); }

  Value shape() const {
    Array texts;
    for (const auto& v : variants_) texts.push_back(v.second);
    return Object{{"type", "enum"}, {"variants", std::move(texts)}};
  }

 private:
  const std::pair<E, std::string>* find(std::string_view text) const {
    for (const auto& v : variants_)
      if (v.second == text) return &v;
    return nullptr;
  }
  E variant(std::string_view text) const {
    if (auto* v = find(text)) return v->first;
    detail::fail(detail::unknown_variant(text, texts_));
  }
  E variant(detail::TextReader& reader, std::string_view text) const {
    if (auto* v = find(text)) return v->first;
    reader.error(detail::unknown_variant(text, texts_));
  }

  std::vector<std::pair<E, std::string>> variants_;
  std::vector<std::string_view> texts_;
};

// ---- written size -------------------------------------------------------------------------------

namespace detail {

// The most bytes one value of X takes written compact, where that is known from its type alone
// (0 where it is not): a list of such values reserves its output once.
template <class X>
constexpr size_t bound_of = 0;
template <>
inline constexpr size_t bound_of<bool> = 5;
template <class I>
  requires(std::is_integral_v<I> && !std::is_same_v<I, bool>)
constexpr size_t bound_of<I> = 20;
template <>
inline constexpr size_t bound_of<float> = 16;  // -1.17549435e-38
template <>
inline constexpr size_t bound_of<double> = 24;  // -2.2250738585072014e-308
template <class X>
constexpr size_t bound_of<std::optional<X>> = bound_of<X> ? std::max<size_t>(bound_of<X>, 4) : 0;
template <class X, size_t N>
constexpr size_t bound_of<std::array<X, N>> = bound_of<X> ? N * (bound_of<X> + 1) + 1 : 0;

}  // namespace detail

// ---- codecs -------------------------------------------------------------------------------------

template <>
struct Codec<bool> {
  static void read(detail::TextReader& reader, bool& out) {
    switch (reader.peek()) {
      case 't': reader.eat(); reader.literal("rue"); out = true; return;
      case 'f': reader.eat(); reader.literal("alse"); out = false; return;
      default: reader.invalid_type("a boolean");
    }
  }
  static void read(const Value& value, bool& out) {
    if (const bool* b = value.as_bool()) out = *b;
    else detail::fail(detail::invalid_type(detail::found(value), "a boolean"));
  }
  static void write(Writer& writer, bool b) { writer.boolean(b); }
  static Value shape() { return shape_of("boolean"); }
};

namespace detail {

inline bool is_number_start(int c) { return c == '-' || (c >= '0' && c <= '9'); }

// The {expected} texts of the integer fields; the signed ones (only ever written) name i8..i64.
template <class I>
constexpr const char* integer_name() {
  return std::is_signed_v<I> ? (sizeof(I) == 1 ? "i8" : sizeof(I) == 2 ? "i16" : sizeof(I) == 4 ? "i32" : "i64")
                             : (sizeof(I) == 1 ? "u8" : sizeof(I) == 2 ? "u16" : sizeof(I) == 4 ? "u32" : "u64");
}

// Stores the number, or returns the text of its refusal.
template <class I>
std::string convert_integer(const Number& n, I& out) {
  constexpr const char* name = integer_name<I>();
  switch (n.kind) {
    case Number::unsigned_integer:
      if (n.u <= static_cast<uint64_t>(std::numeric_limits<I>::max())) {
        out = static_cast<I>(n.u);
        return {};
      }
      return invalid_value(found_unsigned(n.u), name);
    case Number::signed_integer:
      if constexpr (std::is_signed_v<I>) {
        if (n.i >= static_cast<int64_t>(std::numeric_limits<I>::min())) {
          out = static_cast<I>(n.i);
          return {};
        }
      }
      return invalid_value(found_signed(n.i), name);
    case Number::floating: return invalid_type(found_float(n.d), name);
  }
  return {};
}

// Each conversion rounds once: integers straight to F, non-integers from the text's own nearest f32
// or f64.
template <class F>
void convert_float(const Number& n, F& out) {
  switch (n.kind) {
    case Number::unsigned_integer: out = static_cast<F>(n.u); return;
    case Number::signed_integer: out = static_cast<F>(n.i); return;
    case Number::floating:
      if constexpr (sizeof(F) == 4) out = n.f;
      else out = static_cast<F>(n.d);
      return;
  }
}

inline bool number_of(const Value& value, Number& n) {
  if (const uint64_t* u = value.as_unsigned()) n = Number{Number::unsigned_integer, *u};
  else if (const int64_t* i = value.as_signed()) n = Number{Number::signed_integer, 0, *i};
  else if (const double* d = value.as_double()) n = Number{Number::floating, 0, 0, *d, value.to_f32()};
  else return false;
  return true;
}

}  // namespace detail

template <class I>
  requires(std::is_integral_v<I> && !std::is_same_v<I, bool>)
struct Codec<I> {
  static constexpr const char* name() { return detail::integer_name<I>(); }
  static void read(detail::TextReader& reader, I& out) {
    if (!detail::is_number_start(reader.peek())) reader.invalid_type(name());
    std::string refusal = detail::convert_integer(reader.number(), out);
    if (!refusal.empty()) reader.error(std::move(refusal));
  }
  static void read(const Value& value, I& out) {
    detail::Number n{detail::Number::floating};
    if (!detail::number_of(value, n)) detail::fail(detail::invalid_type(detail::found(value), name()));
    std::string refusal = detail::convert_integer(n, out);
    if (!refusal.empty()) detail::fail(std::move(refusal));
  }
  static void write(Writer& writer, I n) {
    if constexpr (std::is_signed_v<I>) writer.signed_integer(n);
    else writer.unsigned_integer(n);
  }
  static Value shape() { return Object{{"type", "number"}, {"name", name()}}; }
};

template <class F>
  requires std::is_floating_point_v<F>
struct Codec<F> {
  static constexpr const char* name() { return sizeof(F) == 4 ? "f32" : "f64"; }
  static void read(detail::TextReader& reader, F& out) {
    if (!detail::is_number_start(reader.peek())) reader.invalid_type(name());
    detail::convert_float(reader.number(sizeof(F) == 4 ? detail::TextReader::Want::f32 : detail::TextReader::Want::f64), out);
  }
  static void read(const Value& value, F& out) {
    detail::Number n{detail::Number::floating};
    if (!detail::number_of(value, n)) detail::fail(detail::invalid_type(detail::found(value), name()));
    detail::convert_float(n, out);
  }
  static void write(Writer& writer, F x) {
    if constexpr (sizeof(F) == 4) writer.f32(x);
    else writer.f64(static_cast<double>(x));
  }
  static Value shape() { return Object{{"type", "number"}, {"name", name()}}; }
};

template <>
struct Codec<std::string> {
  static void read(detail::TextReader& reader, std::string& out) {
    if (reader.peek() != '"') reader.invalid_type("a string");
    reader.eat();
    out.assign(reader.string());
  }
  static void read(const Value& value, std::string& out) {
    if (const std::string* s = value.as_string()) out = *s;
    else detail::fail(detail::invalid_type(detail::found(value), "a string"));
  }
  static void write(Writer& writer, const std::string& s) { writer.string(s); }
  static Value shape() { return shape_of("string"); }
};

template <>
struct Codec<Value> {
  static void read(detail::TextReader& reader, Value& out) { out = reader.value(); }
  static void read(const Value& value, Value& out) { out = value; }
  static void write(Writer& writer, const Value& value) { writer.value(value); }
  static Value shape() { return shape_of("any"); }
};

// A value passed on as it came (a service's reply, the page's object for a service): written with
// each object's members in the order its text gave them, where every other writer of a Value puts
// them in ascending byte order. The order is the one json::parse_as_received noted; a command
// argument carries the order of the page's text.
struct AsReceived {
  Value value;
  friend bool operator==(const AsReceived& a, const AsReceived& b) { return a.value == b.value; }
};

template <>
struct Codec<AsReceived> {
  static void read(detail::TextReader& reader, AsReceived& out) {
    const bool before = reader.keep_member_order(true);
    out.value = reader.value();
    reader.keep_member_order(before);
  }
  static void read(const Value& value, AsReceived& out) { out.value = value; }
  static void write(Writer& writer, const AsReceived& x) { writer.value_as_received(x.value); }
  static Value shape() { return shape_of("any"); }
};

template <class X>
struct Codec<std::optional<X>> {
  static void read(detail::TextReader& reader, std::optional<X>& out) {
    if (reader.peek() == 'n') {
      reader.eat();
      reader.literal("ull");
      out.reset();
      return;
    }
    out.emplace();
    Codec<X>::read(reader, *out);
  }
  static void read(const Value& value, std::optional<X>& out) {
    if (value.is_null()) {
      out.reset();
      return;
    }
    out.emplace();
    Codec<X>::read(value, *out);
  }
  static void write(Writer& writer, const std::optional<X>& x) {
    if (x) Codec<X>::write(writer, *x);
    else writer.null();
  }
  static Value shape() { return Object{{"type", "optional"}, {"of", Codec<X>::shape()}}; }
};

template <class X, class A>
struct Codec<std::vector<X, A>> {
  static void read(detail::TextReader& reader, std::vector<X, A>& out) {
    if (reader.peek() != '[') reader.invalid_type("a sequence");
    reader.enter();
    reader.eat();
    out.clear();
    bool first = true;
    bool estimated = false;
    while (reader.next_element(first)) {
      out.emplace_back();
      const size_t before = reader.offset();
      Codec<X>::read(reader, out.back());
      if constexpr (detail::bound_of<X> != 0) {
        // A long list of small values alike in size (a colour table) takes its room at once, as
        // if the rest of the text were all such elements, rather than growing through the
        // doublings; a list that ends far short of that gives the surplus back (pages of it never
        // touched cost no memory).
        if (out.size() == 1 && reader.remaining() >= 4096) {
          out.reserve(1 + reader.remaining() / (reader.offset() - before + 1));
          estimated = true;
        }
      }
    }
    if (estimated && out.capacity() / 4 > out.size() + 16) out.shrink_to_fit();
    reader.leave();
    reader.end_array();
  }
  static void read(const Value& value, std::vector<X, A>& out) {
    const Array* array = value.as_array();
    if (!array) detail::fail(detail::invalid_type(detail::found(value), "a sequence"));
    out.clear();
    out.resize(array->size());
    for (size_t i = 0; i < array->size(); ++i) Codec<X>::read((*array)[i], out[i]);
  }
  static void write(Writer& writer, const std::vector<X, A>& list) {
    if constexpr (detail::bound_of<X> != 0) writer.reserve(list.size() * (detail::bound_of<X> + 1) + 2);
    writer.begin_array();
    for (size_t i = 0; i < list.size(); ++i) {
      writer.item(i);
      Codec<X>::write(writer, list[i]);
    }
    writer.end_array(list.size());
  }
  static Value shape() { return Object{{"type", "array"}, {"of", Codec<X>::shape()}}; }
};

template <class X, size_t N>
struct Codec<std::array<X, N>> {
  static std::string expected() { return "an array of length " + std::to_string(N); }
  static void read(detail::TextReader& reader, std::array<X, N>& out) {
    if (reader.peek() != '[') reader.invalid_type(expected());
    reader.enter();
    reader.eat();
    bool first = true;
    for (size_t i = 0; i < N; ++i) {
      if (!reader.next_element(first)) {
        reader.settle(']');
        reader.error(detail::invalid_length(i, expected()));
      }
      Codec<X>::read(reader, out[i]);
    }
    reader.leave();
    reader.end_array();
  }
  static void read(const Value& value, std::array<X, N>& out) {
    const Array* array = value.as_array();
    if (!array) detail::fail(detail::invalid_type(detail::found(value), expected()));
    for (size_t i = 0; i < N; ++i) {
      if (i == array->size()) detail::fail(detail::invalid_length(i, expected()));
      Codec<X>::read((*array)[i], out[i]);
    }
    if (array->size() > N) detail::fail(detail::invalid_length(array->size(), "fewer elements in array"));
  }
  static void write(Writer& writer, const std::array<X, N>& a) {
    writer.begin_array();
    for (size_t i = 0; i < N; ++i) {
      writer.item(i);
      Codec<X>::write(writer, a[i]);
    }
    writer.end_array(N);
  }
  static Value shape() { return Object{{"type", "tuple"}, {"of", Codec<X>::shape()}, {"length", uint64_t{N}}}; }
};

template <class X, class C, class A>
struct Codec<std::map<std::string, X, C, A>> {
  using Map = std::map<std::string, X, C, A>;
  static void read(detail::TextReader& reader, Map& out) {
    if (reader.peek() != '{') reader.invalid_type("a map");
    reader.enter();
    reader.eat();
    out.clear();
    bool first = true;
    while (reader.next_key(first)) {
      reader.eat();
      std::string key(reader.string());
      reader.colon();
      X x{};
      Codec<X>::read(reader, x);
      out.insert_or_assign(std::move(key), std::move(x));  // a repeated key keeps its last value
    }
    reader.leave();
    reader.end_object();
  }
  static void read(const Value& value, Map& out) {
    const Object* object = value.as_object();
    if (!object) detail::fail(detail::invalid_type(detail::found(value), "a map"));
    out.clear();
    for (const auto& [key, member] : *object) Codec<X>::read(member, out[key]);
  }
  static void write(Writer& writer, const Map& map) {
    writer.begin_object();
    size_t i = 0;
    for (const auto& [key, x] : map) {
      writer.item(i++);
      writer.key(key);
      Codec<X>::write(writer, x);
    }
    writer.end_object(map.size());
  }
  static Value shape() { return Object{{"type", "map"}, {"of", Codec<X>::shape()}}; }
};

template <DeclaredRecord T>
struct Codec<T> {
  static const Record<T>& record() { return json_record(static_cast<const T*>(nullptr)); }
  static void read(detail::TextReader& reader, T& out) { record().read(reader, out); }
  static void read(const Value& value, T& out) { record().read(value, out); }
  static void write(Writer& writer, const T& x) { record().write(writer, x); }
  static Value shape() { return record().shape(); }
};

template <DeclaredEnum E>
struct Codec<E> {
  static const Enum<E>& declared() { return json_enum(static_cast<const E*>(nullptr)); }
  static void read(detail::TextReader& reader, E& out) { declared().read(reader, out); }
  static void read(const Value& value, E& out) { declared().read(value, out); }
  static void write(Writer& writer, E e) { declared().write(writer, e); }
  static Value shape() { return declared().shape(); }
};

// ---- entry points -------------------------------------------------------------------------------

// Settings-file text (or text from the web service) straight into T, in one pass.
template <class T>
Result<T> read(std::string_view text) {
  detail::TextReader reader(text);
  try {
    T value{};
    Codec<T>::read(reader, value);
    reader.finish();
    return value;
  } catch (detail::Failure& failure) {
    reader.place(failure);
    return Error{std::move(failure.message)};
  }
}

// An already parsed value (a command argument) into T; errors carry no position.
template <class T>
Result<T> from_value(const Value& value) {
  try {
    T out{};
    Codec<T>::read(value, out);
    return out;
  } catch (detail::Failure& failure) {
    return Error{std::move(failure.message)};
  }
}

template <class T>
concept Writable = requires(Writer& writer, const T& x) { Codec<T>::write(writer, x); };

template <Writable T>
std::string write(const T& x) {
  std::string out;
  Writer writer(out, false);
  Codec<T>::write(writer, x);
  return out;
}

template <Writable T>
std::string write_indented(const T& x) {
  std::string out;
  Writer writer(out, true);
  Codec<T>::write(writer, x);
  return out;
}

// The command argument under `key` of the arguments object, or the command's argument error.
template <class T>
Result<T> argument(const Value& arguments, std::string_view command, std::string_view key) {
  const Value* value = arguments.find(key);
  if (!value) return Error{missing_argument_error(command, key)};
  Result<T> result = from_value<T>(*value);
  if (!result) return Error{argument_error(command, key, result.error())};
  return result;
}

}  // namespace json
