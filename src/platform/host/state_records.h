#pragma once
// The text form of the simulated platform's state files, shared by the platform and the Windows
// builds of the stand-in programs: one record a line, fields separated by tabs, each field with
// '%', the control characters and DEL written as %XX. Empty lines hold no record.

#include <string>
#include <string_view>
#include <vector>

namespace platform::host {

using Record = std::vector<std::string>;
using Records = std::vector<Record>;

std::string escape_field(std::string_view field);
std::string unescape_field(std::string_view field);

Records parse_records(std::string_view text);
std::string format_records(const Records& records);

}  // namespace platform::host
