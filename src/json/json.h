// JSON for every settings file, command argument, reply and event payload.
//
//   json::Value                     null, bool, integer (u64 / i64), f64, string, array, object
//                                   (members in ascending byte order of their keys)
//   json::parse(text)               text -> Result<Value>; errors end " at line L column C"
//   json::write(value)              compact text, no whitespace
//   json::write_indented(value)     two-space indentation, "key": value, no final line feed
//
// Errors are one line of English text, the texts serde_json gives; Result<T>::error() holds it.
#pragma once

#include <string>
#include <string_view>

#include "json/reader.h"
#include "json/value.h"
#include "json/writer.h"

namespace json {

Result<Value> parse(std::string_view text);
std::string write(const Value& value);
std::string write_indented(const Value& value);

// The texts with which a command answers an argument that is missing or does not read:
//   "invalid args `{key}` for command `{command}`: {error}"
//   "invalid args `{key}` for command `{command}`: command {command} missing required key {key}"
std::string argument_error(std::string_view command, std::string_view key, std::string_view error);
std::string missing_argument_error(std::string_view command, std::string_view key);

}  // namespace json
