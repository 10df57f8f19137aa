#pragma once
// ScreenFit's records: a display mode, the per-game profile table ("screenfit.json"), the status
// reply and the elements of the display and mode lists, with the order of the mode list.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.h"

namespace screenfit {

// One display mode: the `config` argument of screenfit_apply and each profile's value. The readers
// test JSON types only; the module tests the ranges.
struct Config {
  std::string device;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t hz = 0;
  std::uint32_t scaling = 0;  // 0 unchanged, 1 stretched, 2 centred
  friend bool operator==(const Config&, const Config&) = default;
};
const json::Record<Config>& json_record(const Config*);
json::Result<Config> config_from_value(const json::Value& value);
json::Result<Config> deserialize_config(std::string_view text);
std::string serialize_config(const Config& config);

// Game executable name to its mode; written in ascending byte order of the names, a name that
// repeats in the text keeps its last value.
struct Profiles {
  std::map<std::string, Config> entries;
  friend bool operator==(const Profiles&, const Profiles&) = default;
};
const json::Record<Profiles>& json_record(const Profiles*);
json::Result<Profiles> deserialize_profiles(std::string_view text);
std::string serialize_profiles(const Profiles& profiles);

// Reply of screenfit_status.
struct ScreenFitStatus {
  bool active = false;
  bool confirmed = false;
  std::uint32_t seconds_left = 0;
  bool automatic = false;  // key `auto`
  Profiles profiles;
  std::string message;
};
const json::Record<ScreenFitStatus>& json_record(const ScreenFitStatus*);
std::string serialize_status(const ScreenFitStatus& status);

// One element of the reply of screenfit_monitors.
struct MonitorInfo {
  std::string device;
  std::string name;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t hz = 0;
};
const json::Record<MonitorInfo>& json_record(const MonitorInfo*);
std::string serialize_monitor(const MonitorInfo& monitor);

// One element of the reply of screenfit_modes.
struct DisplayMode {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t hz = 0;
  friend bool operator==(const DisplayMode&, const DisplayMode&) = default;
};
const json::Record<DisplayMode>& json_record(const DisplayMode*);
std::string serialize_display_mode(const DisplayMode& mode);

// Ascending by width, then height, then refresh rate. Allocates nothing.
bool mode_before(const DisplayMode& a, const DisplayMode& b);
// Stable: equal modes keep their order (the module drops the repeats afterwards).
void sort_display_modes(std::vector<DisplayMode>& modes);

}  // namespace screenfit
