/*
 * Converts, searches, compares, copies and destroys JSON values whose payload sits in a
 * hand-managed union. kind_ names the live union member: copying and moving construct that member
 * in a target that must hold no live string, array or object, and destroy() ends it. Notes about
 * an object's source text sit beside the payload in an immutable record that copies share.
 */
#include "core/json/value.h"

namespace json {

double Value::to_double() const {
  switch (kind()) {
    case Kind::unsigned_integer: return static_cast<double>(*as_unsigned());
    case Kind::signed_integer: return static_cast<double>(*as_signed());
    case Kind::number: return *as_double();
    default: return 0;
  }
}

// Integers go straight to float, since a stop at double could round twice: 2^60 + 2^36 + 1 gives
// 2^60 + 2^37 here, but through a double the final 1 is lost and the tie falls to 2^60.
float Value::to_f32() const {
  switch (kind()) {
    case Kind::unsigned_integer: return static_cast<float>(*as_unsigned());
    case Kind::signed_integer: return static_cast<float>(*as_signed());
    case Kind::number: return f32_;
    default: return 0;
  }
}

const Value* Value::find(std::string_view key) const {
  const Object* object = as_object();
  if (!object) return nullptr;
  auto it = object->find(key);
  return it == object->end() ? nullptr : &it->second;
}

const std::vector<std::string>* Value::repeated_keys() const {
  return read_ && !read_->repeated_keys.empty() ? &read_->repeated_keys : nullptr;
}

const std::vector<std::string>* Value::received_order() const {
  return read_ && !read_->order.empty() ? &read_->order : nullptr;
}

void Value::set_repeated_keys(std::vector<std::string> keys) { set_read(&Read::repeated_keys, std::move(keys)); }

void Value::set_received_order(std::vector<std::string> keys) { set_read(&Read::order, std::move(keys)); }

// Edits a private copy and installs it as a new record, so values sharing the old one keep their
// notes. `part` picks the list to replace; the other carries over.
void Value::set_read(std::vector<std::string> Read::*part, std::vector<std::string> keys) {
  Read read = read_ ? *read_ : Read{};
  read.*part = std::move(keys);
  if (read.repeated_keys.empty() && read.order.empty()) read_.reset();
  else read_ = std::make_shared<const Read>(std::move(read));
}

}  // namespace json

namespace json {

void Value::copy_from(const Value& other) {
  kind_ = other.kind_;
  f32_ = other.f32_;
  read_ = other.read_;
  switch (kind_) {
    case Kind::string: new (&s_) std::string(other.s_); break;
    case Kind::array: new (&a_) Array(other.a_); break;
    case Kind::object: new (&o_) Object(other.o_); break;
    case Kind::boolean: b_ = other.b_; break;
    case Kind::signed_integer: i_ = other.i_; break;
    case Kind::number: d_ = other.d_; break;
    default: u_ = other.u_; break;
  }
}

// The source keeps its kind, because its moved-from string, array or object must still be ended by
// its own destroy().
void Value::move_from(Value&& other) noexcept {
  kind_ = other.kind_;
  f32_ = other.f32_;
  read_ = std::move(other.read_);
  switch (kind_) {
    case Kind::string: new (&s_) std::string(std::move(other.s_)); break;
    case Kind::array: new (&a_) Array(std::move(other.a_)); break;
    case Kind::object: new (&o_) Object(std::move(other.o_)); break;
    case Kind::boolean: b_ = other.b_; break;
    case Kind::signed_integer: i_ = other.i_; break;
    case Kind::number: d_ = other.d_; break;
    default: u_ = other.u_; break;
  }
}

void Value::destroy() noexcept {
  switch (kind_) {
    case Kind::string: s_.~basic_string(); break;
    case Kind::array: a_.~Array(); break;
    case Kind::object: o_.~Object(); break;
    default: break;
  }
  // Null has no destructor to run, so a repeated destroy() does nothing.
  kind_ = Kind::null;
  read_.reset();
}

// f32_ and read_ take no part. Numbers compare as doubles, so 0.0 equals -0.0 and NaN differs from
// itself.
bool operator==(const Value& a, const Value& b) {
  if (a.kind_ != b.kind_) return false;
  switch (a.kind_) {
    case Value::Kind::null: return true;
    case Value::Kind::boolean: return a.b_ == b.b_;
    case Value::Kind::unsigned_integer: return a.u_ == b.u_;
    case Value::Kind::signed_integer: return a.i_ == b.i_;
    case Value::Kind::number: return a.d_ == b.d_;
    case Value::Kind::string: return a.s_ == b.s_;
    case Value::Kind::array: return a.a_ == b.a_;
    case Value::Kind::object: return a.o_ == b.o_;
  }
  return false;
}

}  // namespace json
