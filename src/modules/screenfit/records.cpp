/*
 * Ties each record struct to its JSON keys and puts modes in order. Every json_record overload
 * returns a table that pairs a key with a member pointer, and the one-line read and write
 * functions hand the work to the json library for that type. The unnamed pointer argument is not
 * used: its type alone picks the overload. Nothing here tests ranges, so a record that reads well
 * can still hold a mode the module refuses.
 */
#include "modules/screenfit/records.h"

#include <algorithm>
#include <tuple>

namespace screenfit {

const json::Record<Config>& json_record(const Config*) {
  // Built on the first call and kept until the program ends, so the returned reference stays good.
  // C++ guards the first initialisation of a local static, so calls from several threads need no
  // lock here.
  static const json::Record<Config> record = json::Record<Config>("Config")
                                                 .field("device", &Config::device)
                                                 .field("width", &Config::width)
                                                 .field("height", &Config::height)
                                                 .field("hz", &Config::hz)
                                                 .field("scaling", &Config::scaling);
  return record;
}

json::Result<Config> config_from_value(const json::Value& value) { return json::from_value<Config>(value); }
json::Result<Config> deserialize_config(std::string_view text) { return json::read<Config>(text); }
std::string serialize_config(const Config& config) { return json::write(config); }

const json::Record<Profiles>& json_record(const Profiles*) {
  static const json::Record<Profiles> record = json::Record<Profiles>("Profiles").field("entries", &Profiles::entries);
  return record;
}

json::Result<Profiles> deserialize_profiles(std::string_view text) { return json::read<Profiles>(text); }
std::string serialize_profiles(const Profiles& profiles) { return json::write(profiles); }

const json::Record<ScreenFitStatus>& json_record(const ScreenFitStatus*) {
  // The keys are spelled out apart from the member names: secondsLeft for seconds_left, and auto,
  // a C++ keyword, for automatic. Renaming a member leaves the reply alone; changing a string
  // changes what its reader must look for.
  static const json::Record<ScreenFitStatus> record = json::Record<ScreenFitStatus>("ScreenFitStatus")
                                                          .field("active", &ScreenFitStatus::active)
                                                          .field("confirmed", &ScreenFitStatus::confirmed)
                                                          .field("secondsLeft", &ScreenFitStatus::seconds_left)
                                                          .field("auto", &ScreenFitStatus::automatic)
                                                          .field("profiles", &ScreenFitStatus::profiles)
                                                          .field("message", &ScreenFitStatus::message);
  return record;
}

std::string serialize_status(const ScreenFitStatus& status) { return json::write(status); }

const json::Record<MonitorInfo>& json_record(const MonitorInfo*) {
  static const json::Record<MonitorInfo> record = json::Record<MonitorInfo>("MonitorInfo")
                                                      .field("device", &MonitorInfo::device)
                                                      .field("name", &MonitorInfo::name)
                                                      .field("width", &MonitorInfo::width)
                                                      .field("height", &MonitorInfo::height)
                                                      .field("hz", &MonitorInfo::hz);
  return record;
}

std::string serialize_monitor(const MonitorInfo& monitor) { return json::write(monitor); }

const json::Record<DisplayMode>& json_record(const DisplayMode*) {
  static const json::Record<DisplayMode> record = json::Record<DisplayMode>("DisplayMode")
                                                      .field("width", &DisplayMode::width)
                                                      .field("height", &DisplayMode::height)
                                                      .field("hz", &DisplayMode::hz);
  return record;
}

std::string serialize_display_mode(const DisplayMode& mode) { return json::write(mode); }

// The tuples compare field by field: 1920x1080 at 60 comes before 1920x1080 at 144, and both
// before 2560x1440 at 60. All three fields take part, so modes that tie here are also equal by ==,
// and sorting puts repeats side by side.
bool mode_before(const DisplayMode& a, const DisplayMode& b) {
  return std::tie(a.width, a.height, a.hz) < std::tie(b.width, b.height, b.hz);
}

void sort_display_modes(std::vector<DisplayMode>& modes) { std::stable_sort(modes.begin(), modes.end(), mode_before); }

}  // namespace screenfit
