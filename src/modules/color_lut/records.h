#pragma once
// The JSON form of a colour table: the reply of the import command and the `lut` of the zoom
// settings. The readers test JSON types only; validate_lut enforces the table's limits.

#include <string>
#include <string_view>

#include "modules/color_lut/color_lut.h"
#include "core/json/json.h"

namespace color_lut {

// "struct Lut", five required fields; a triple must hold exactly three numbers.
const json::Record<Lut>& json_record(const Lut*);

// Compact text: title, size, domainMin, domainMax, values.
std::string serialize_lut(const Lut& lut);
// Settings-file text, errors with their line and column.
json::Result<Lut> deserialize_lut(std::string_view text);
// A parsed value (a command argument), errors without position.
json::Result<Lut> lut_from_value(const json::Value& value);

}  // namespace color_lut
