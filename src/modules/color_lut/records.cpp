/*
 * Maps the colour table to and from JSON through one field description, which the writer and both
 * readers rely on.
 */
#include "modules/color_lut/records.h"

namespace color_lut {

const json::Record<Lut>& json_record(const Lut*) {
  // Built on the first call and shared afterwards; the pointer argument is unused and only selects
  // the overload by type.
  static const json::Record<Lut> record = json::Record<Lut>("Lut")
                                              .field("title", &Lut::title)
                                              .field("size", &Lut::size)
                                              .field("domainMin", &Lut::domainMin)
                                              .field("domainMax", &Lut::domainMax)
                                              .field("values", &Lut::values);
  return record;
}

std::string serialize_lut(const Lut& lut) { return json::write(lut); }
json::Result<Lut> deserialize_lut(std::string_view text) { return json::read<Lut>(text); }
json::Result<Lut> lut_from_value(const json::Value& value) { return json::from_value<Lut>(value); }

}  // namespace color_lut
