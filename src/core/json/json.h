// JSON for every settings file, command argument, reply and event payload.
//
// Values
//   json::Value                   null, bool, integer (u64 / i64), f64, string, array, object
//                                 (members in ascending byte order of their keys)
//   json::parse(text)             text -> Result<Value>; errors end " at line L column C"
//   json::write(x)                compact text, no whitespace          (x: a Value or any type below)
//   json::write_indented(x)       two-space indentation, no final line feed
//   json::compact(text)           text -> Result<string>: write(parse(text)) in one pass, no Value built
//   json::parse_as_received(text) as parse, each object noting the order of its members;
//   json::AsReceived{value}       written with the members in that order (a value passed on as it
//                                 came: a service's reply, the page's object for a service)
//
// Records
//   json::read<T>(text)           settings-file text straight into T, one pass; positioned errors
//   json::from_value<T>(value)    a parsed value (a command argument) into T; errors without position
//   json::argument<T>(args, command, key)
//                                 the argument under `key`, or "invalid args `key` for command ..."
//
// Errors are the one-line English texts of serde_json; Result<T>::error() holds the text. Readers
// yield the whole value or an error, never a partly read one. T may be a declared record or
// enumeration, bool, u8..u64, i32/i64, float (f32), double (f64), std::string, json::Value, or
// std::optional / std::vector / std::map<std::string, X> / std::array<X, N> of those.
//
// Declaring a record: a function json_record(const T*) next to the type (found by argument-dependent
// lookup) returns one static json::Record<T> listing the fields in declaration order. Declare a
// record's nested records and enumerations before it.
//
//   struct Settings { bool enabled; uint16_t start; std::optional<float> x; Kind kind; };
//
//   inline const json::Record<Settings>& json_record(const Settings*) {
//     static const json::Record<Settings> record = json::Record<Settings>("Settings")  // "struct Settings"
//         .field("enabled", &Settings::enabled)                          // required
//         .field("start", &Settings::start, json::default_value(1320))   // default 1320
//         .field("x", &Settings::x)                                      // optional: absent, written null
//         .field("kind", &Settings::kind);                               // a declared enumeration
//     return record;
//   }
//   inline const json::Enum<Kind>& json_enum(const Kind*) {
//     static const json::Enum<Kind> e{{Kind::added, "new"}, {Kind::fixed, "fixed"}};
//     return e;
//   }
//
// When a key is missing (and when the array form ends before the field):
//   (nothing)                     required: "missing field `key`" / "invalid length N, expected
//                                 struct Settings with 4 elements"; in a record that has
//                                 .default_record(make) the field comes from that record instead
//   json::default_value(v)        the field's own default
//   json::absent                  std::optional fields (the default for them): absent; the array
//                                 form must still hold the element (null allowed); in a record
//                                 with a default record, that record's value
//   json::absent_omitted          absent, the array form may end before it, and the writers leave
//                                 the key out while it is absent
// Record options: .default_record(make) (a function returning the default record; missing fields
// take its values), .strict() (unknown keys fail: "unknown field `k`, expected ..."; otherwise they
// are read and dropped). Array form: both readers accept the field values in declaration order.
#pragma once

#include <string>
#include <string_view>

#include "core/json/reader.h"
#include "core/json/record.h"
#include "core/json/value.h"
#include "core/json/writer.h"

namespace json {

Result<Value> parse(std::string_view text);
// The same, noting each object's member order for the writers of AsReceived (record.h): for a
// value that is passed on unchanged.
Result<Value> parse_as_received(std::string_view text);
// The compact text json::write gives for json::parse(text), with the same errors, read straight
// into its written form: members in ascending byte order of their keys, a repeated key keeping
// its last value.
Result<std::string> compact(std::string_view text);
std::string write(const Value& value);
std::string write_indented(const Value& value);

}  // namespace json
