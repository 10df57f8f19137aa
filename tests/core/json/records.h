// Records shaped like the system's own, declared here only to exercise the mapping.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json/json.h"

namespace metrics {

// Enumerator order carries no meaning for JSON: json_enum below pairs each enumerator with its
// text explicitly, so reordering here leaves the text forms alone.
enum class Field { frames, cpu, ram, gpu, gpu_temp, vram, ping };

// The pointer parameter is unnamed and never read. Its type alone picks the overload, so a null
// const Field* is enough to reach this table.
inline const json::Enum<Field>& json_enum(const Field*) {
  // Built on the first call and kept until the program ends, which makes the returned reference
  // valid for callers to hold. A new enumerator needs its own pair here; note that gpu_temp is
  // written in camel case as gpuTemp.
  static const json::Enum<Field> e{{Field::frames, "frames"}, {Field::cpu, "cpu"},   {Field::ram, "ram"},
                                   {Field::gpu, "gpu"},       {Field::gpu_temp, "gpuTemp"}, {Field::vram, "vram"},
                                   {Field::ping, "ping"}};
  return e;
}

// The member initializers give a plain zeroed or empty state, not the usable defaults: a bare
// Settings has interval_ms 0, while default_settings returns 1000. Keep the two apart when
// building expected values in tests.
struct Settings {
  uint64_t interval_ms = 0;
  std::string ping_host;
  bool per_core = false;
  // A vector keeps both order and duplicates, so two settings showing the same fields in a
  // different order compare unequal.
  std::vector<Field> overlay;
  std::string corner;
  float background_opacity = 0;
  std::string font;
  float font_size = 0;
  bool graph = false;
  bool threshold_colors = false;
  bool hide_zoom = false;
  bool hold_only = false;
  std::string hold_key;
  bool highlight_low = false;
  bool highlight_drop = false;
  float drop_percent = 0;
  float fps_warning = 0;
  float fps_critical = 0;
  // Empty is a separate state from 0, so a position of exactly 0 can still be told from no custom
  // position.
  std::optional<float> custom_x;
  std::optional<float> custom_y;
  bool clock_enabled = false;
  bool clock_seconds = false;
  bool clock_date = false;
  float clock_scale = 0;
  std::optional<float> clock_x;
  std::optional<float> clock_y;
  // Compares member by member in declaration order, with exact float comparison. A float that
  // changes by one rounding step in a round trip makes the records unequal, and a NaN is unequal
  // even to itself.
  bool operator==(const Settings&) const = default;
};

// Starts from the member initializers and overwrites just what differs. Members not named here,
// such as per_core, hide_zoom, hold_only and the optional positions, stay false or empty.
inline Settings default_settings() {
  Settings s;
  s.interval_ms = 1000;
  s.ping_host = "1.1.1.1";
  // The order is deliberate data: gpu comes before ram here although the enumeration lists ram
  // first, and gpu_temp and vram are left out.
  s.overlay = {Field::frames, Field::cpu, Field::gpu, Field::ram, Field::ping};
  s.corner = "top-left";
  s.background_opacity = 86;
  s.font = "Segoe UI";
  s.font_size = 12;
  s.graph = true;
  s.threshold_colors = true;
  s.hold_key = "F12";
  s.highlight_low = true;
  s.highlight_drop = true;
  s.drop_percent = 25;
  // The warning level lies above the critical one: with these values a rate of 45 is under 60 but
  // not under 30.
  s.fps_warning = 60;
  s.fps_critical = 30;
  // The member initializer is 0, so this line is needed to agree with the 1.0f given for
  // clockScale in json_record. Change both together.
  s.clock_scale = 1;
  return s;
}

// Two sources of defaults meet here: default_record takes the function default_settings for the
// record as a whole, and the fields from customX onward also carry a default of their own. The two
// agree for those fields, for example false for clockEnabled and 1 for clockScale. A new member
// needs its own field call, since the mapping knows a member just through the pointer passed to
// it.
inline const json::Record<Settings>& json_record(const Settings*) {
  static const json::Record<Settings> r = json::Record<Settings>("Settings")
                                              .default_record(default_settings)
                                              .field("intervalMs", &Settings::interval_ms)
                                              .field("pingHost", &Settings::ping_host)
                                              .field("perCore", &Settings::per_core)
                                              .field("overlay", &Settings::overlay)
                                              .field("corner", &Settings::corner)
                                              .field("backgroundOpacity", &Settings::background_opacity)
                                              .field("font", &Settings::font)
                                              .field("fontSize", &Settings::font_size)
                                              .field("graph", &Settings::graph)
                                              .field("thresholdColors", &Settings::threshold_colors)
                                              .field("hideZoom", &Settings::hide_zoom)
                                              .field("holdOnly", &Settings::hold_only)
                                              .field("holdKey", &Settings::hold_key)
                                              .field("highlightLow", &Settings::highlight_low)
                                              .field("highlightDrop", &Settings::highlight_drop)
                                              .field("dropPercent", &Settings::drop_percent)
                                              .field("fpsWarning", &Settings::fps_warning)
                                              .field("fpsCritical", &Settings::fps_critical)
                                              .field("customX", &Settings::custom_x, json::default_value(std::nullopt))
                                              .field("customY", &Settings::custom_y, json::default_value(std::nullopt))
                                              .field("clockEnabled", &Settings::clock_enabled, json::default_value(false))
                                              .field("clockSeconds", &Settings::clock_seconds, json::default_value(false))
                                              .field("clockDate", &Settings::clock_date, json::default_value(false))
                                              .field("clockScale", &Settings::clock_scale, json::default_value(1.0f))
                                              .field("clockX", &Settings::clock_x, json::default_value(std::nullopt))
                                              .field("clockY", &Settings::clock_y, json::default_value(std::nullopt));
  return r;
}

}  // namespace metrics

namespace vision {

// No equality operator is declared, so unlike metrics::Settings two of these cannot be compared
// with ==; a test has to compare the members.
struct VisionSettings {
  float brightness = 0, contrast = 0, gamma = 0, saturation = 0, hue = 0, temperature = 0;
};

// Neither a record default nor a field default is given, in contrast to EffectsConfig below. The
// zeros in the struct are C++ initial values and are not handed to the mapping as defaults.
inline const json::Record<VisionSettings>& json_record(const VisionSettings*) {
  static const json::Record<VisionSettings> r = json::Record<VisionSettings>("VisionSettings")
                                                    .field("brightness", &VisionSettings::brightness)
                                                    .field("contrast", &VisionSettings::contrast)
                                                    .field("gamma", &VisionSettings::gamma)
                                                    .field("saturation", &VisionSettings::saturation)
                                                    .field("hue", &VisionSettings::hue)
                                                    .field("temperature", &VisionSettings::temperature);
  return r;
}

// default_effects fills this by position, so the member order is part of its contract.
struct EffectsConfig {
  bool focus = false;
  float focus_radius = 0, dim = 0;
  std::string shape;
  float x = 0, y = 0, softness = 0;
};

// Aggregate initialization by position: focus false, focus_radius 55, dim 35, shape ellipse, x 50,
// y 50, softness 15. Swapping two float members would still compile and silently swap their
// defaults.
inline EffectsConfig default_effects() { return {false, 55, 35, "ellipse", 50, 50, 15}; }

// Passes default_effects itself rather than its result, so the record holds a way to make the
// defaults and no field repeats them.
inline const json::Record<EffectsConfig>& json_record(const EffectsConfig*) {
  static const json::Record<EffectsConfig> r = json::Record<EffectsConfig>("EffectsConfig")
                                                   .default_record(default_effects)
                                                   .field("focus", &EffectsConfig::focus)
                                                   .field("focusRadius", &EffectsConfig::focus_radius)
                                                   .field("dim", &EffectsConfig::dim)
                                                   .field("shape", &EffectsConfig::shape)
                                                   .field("x", &EffectsConfig::x)
                                                   .field("y", &EffectsConfig::y)
                                                   .field("softness", &EffectsConfig::softness);
  return r;
}

}  // namespace vision

namespace night {

// A different type from metrics::Settings despite the shared name. The namespace keeps the two
// json_record overloads apart, as each takes a pointer to its own type.
struct Settings {
  bool enabled = false;
  // Sixteen bits hold 0 to 65535. Nothing in the struct requires start to be below end, and the
  // defaults in the mapping have start 1320 and end 420.
  uint16_t start = 0, end = 0;
  float strength = 0;
  uint16_t ramp = 0;
};

// Here every field has its own default and there is no record default. These values differ from
// the member initializers: Settings{} has strength 0 and ramp 0, while the mapping carries 35 and
// 20. The integer literals are ints meant for uint16_t members, so a new one must fit that range.
inline const json::Record<Settings>& json_record(const Settings*) {
  static const json::Record<Settings> r = json::Record<Settings>("Settings")
                                              .field("enabled", &Settings::enabled, json::default_value(false))
                                              .field("start", &Settings::start, json::default_value(1320))
                                              .field("end", &Settings::end, json::default_value(420))
                                              .field("strength", &Settings::strength, json::default_value(35.0f))
                                              .field("ramp", &Settings::ramp, json::default_value(20));
  return r;
}

// Holds the settings by value, so a Status is a self-contained copy that does not follow later
// changes to another Settings object.
struct Status {
  Settings settings;
  bool active = false, paused = false;
  std::string message;
};

// The record name is NightStatus, not the C++ type name, so the text must be kept in step by hand.
// The settings field has no default of its own, even though every field inside the nested record
// has one.
inline const json::Record<Status>& json_record(const Status*) {
  static const json::Record<Status> r = json::Record<Status>("NightStatus")
                                            .field("settings", &Status::settings)
                                            .field("active", &Status::active)
                                            .field("paused", &Status::paused)
                                            .field("message", &Status::message);
  return r;
}

}  // namespace night

// Array-form defaults: two texts with a default between required ones.
struct HotkeySettings {
  std::string velk, crosshair, hide_overlays, fps, quick_panel, full_panel, replay, screenshot;
};

// Order matters in the array form, where values are matched by position: quickPanel and fullPanel
// are fifth and sixth, and the required replay and screenshot follow. An array therefore cannot
// stop after the fourth element and rely on the two defaults.
inline const json::Record<HotkeySettings>& json_record(const HotkeySettings*) {
  static const json::Record<HotkeySettings> r = json::Record<HotkeySettings>("HotkeySettings")
                                                    .field("velk", &HotkeySettings::velk)
                                                    .field("crosshair", &HotkeySettings::crosshair)
                                                    .field("hideOverlays", &HotkeySettings::hide_overlays)
                                                    .field("fps", &HotkeySettings::fps)
                                                    .field("quickPanel", &HotkeySettings::quick_panel, json::default_value(""))
                                                    .field("fullPanel", &HotkeySettings::full_panel, json::default_value(""))
                                                    .field("replay", &HotkeySettings::replay)
                                                    .field("screenshot", &HotkeySettings::screenshot);
  return r;
}

// Arrays of 3 f32 and an optional nested record.
struct Lut {
  std::string title;
  uint32_t size = 0;
  // The empty braces zero all three floats of both arrays; without them a default-built Lut would
  // hold indeterminate values.
  std::array<float, 3> domain_min{}, domain_max{};
  // Each element is a fixed group of three floats, so the inner length is part of the type while
  // the outer one is free. The vector length is separate from size: setting one does not change
  // the other.
  std::vector<std::array<float, 3>> values;
};

inline const json::Record<Lut>& json_record(const Lut*) {
  static const json::Record<Lut> r = json::Record<Lut>("Lut")
                                         .field("title", &Lut::title)
                                         .field("size", &Lut::size)
                                         .field("domainMin", &Lut::domain_min)
                                         .field("domainMax", &Lut::domain_max)
                                         .field("values", &Lut::values);
  return r;
}

// Nests an optional Lut, so an empty lut is distinct from a Lut whose title and values are empty.
struct ZoomConfig {
  bool zoom = false;
  float scale = 0;
  std::optional<Lut> lut;
  std::vector<float> zoom_steps;
};

// Positional like default_effects: zoom false, scale 2, no lut, then steps 1.5, 2 and 3. The
// whole-number constants convert exactly to float, so the braces accept them.
inline ZoomConfig default_zoom() { return {false, 2, std::nullopt, {1.5f, 2, 3}}; }

// Named Config in the mapping, the same text as screenfit::Config. The C++ types stay distinct, so
// the record name alone does not identify a type.
inline const json::Record<ZoomConfig>& json_record(const ZoomConfig*) {
  static const json::Record<ZoomConfig> r = json::Record<ZoomConfig>("Config")
                                                .default_record(default_zoom)
                                                .field("zoom", &ZoomConfig::zoom)
                                                .field("scale", &ZoomConfig::scale)
                                                .field("lut", &ZoomConfig::lut)
                                                .field("zoomSteps", &ZoomConfig::zoom_steps);
  return r;
}

// Maps of text to a record.
namespace screenfit {

// Its own namespace lets it use the short name Config.
struct Config {
  std::string device;
  uint32_t width = 0, height = 0, hz = 0, scaling = 0;
};

inline const json::Record<Config>& json_record(const Config*) {
  static const json::Record<Config> r = json::Record<Config>("Config")
                                            .field("device", &Config::device)
                                            .field("width", &Config::width)
                                            .field("height", &Config::height)
                                            .field("hz", &Config::hz)
                                            .field("scaling", &Config::scaling);
  return r;
}

// A std::map holds one Config per key and iterates in sorted key order, not insertion order.
// Entries added as b then a are visited as a, b, which matters when comparing written text.
struct Profiles {
  std::map<std::string, Config> entries;
};

// The map is wrapped in a record with a single field, so the profiles sit under the key entries
// and not at the top level.
inline const json::Record<Profiles>& json_record(const Profiles*) {
  static const json::Record<Profiles> r = json::Record<Profiles>("Profiles").field("entries", &Profiles::entries);
  return r;
}

}  // namespace screenfit

// Strict records, a map of JSON values and keys left out when absent.
namespace cloud {

// Here corner is a number from 0 to 255, whereas metrics::Settings keeps its corner as text; the
// two are not interchangeable.
struct LegacyBattery {
  bool enabled = false;
  uint8_t threshold = 0, corner = 0;
};

// Strictness is requested by each record for itself. The records in this namespace all call
// strict, while those they borrow from elsewhere, such as ZoomConfig and metrics::Settings, do
// not.
inline const json::Record<LegacyBattery>& json_record(const LegacyBattery*) {
  static const json::Record<LegacyBattery> r = json::Record<LegacyBattery>("LegacyBattery")
                                                   .strict()
                                                   .field("enabled", &LegacyBattery::enabled)
                                                   .field("threshold", &LegacyBattery::threshold)
                                                   .field("corner", &LegacyBattery::corner);
  return r;
}

// Uses 32-bit start and end where night::Settings uses 16-bit ones, so copying a value across can
// truncate: 65536 would become 0.
struct LegacySchedule {
  uint32_t mode = 0, start = 0, end = 0;
};

inline const json::Record<LegacySchedule>& json_record(const LegacySchedule*) {
  static const json::Record<LegacySchedule> r = json::Record<LegacySchedule>("LegacySchedule")
                                                    .strict()
                                                    .field("mode", &LegacySchedule::mode)
                                                    .field("start", &LegacySchedule::start)
                                                    .field("end", &LegacySchedule::end);
  return r;
}

// Mixes typed records with raw json::Value, which lets storage and crosshair carry JSON with no
// C++ type described for it. The member night is a LegacySchedule, not a night::Settings, and the
// last three members can be empty.
struct AppSettings {
  std::map<std::string, json::Value> storage;
  json::Value crosshair;
  LegacyBattery battery;
  LegacySchedule night;
  std::optional<ZoomConfig> zoom;
  std::optional<metrics::Settings> metrics;
  std::optional<screenfit::Profiles> screenfit;
};

// The optional fields come last, after the four without any absence option, and use absent_omitted
// so that an empty one leaves no key behind. That differs from customX in metrics::Settings, which
// is given an empty default instead.
inline const json::Record<AppSettings>& json_record(const AppSettings*) {
  static const json::Record<AppSettings> r = json::Record<AppSettings>("AppSettings")
                                                 .strict()
                                                 .field("storage", &AppSettings::storage)
                                                 .field("crosshair", &AppSettings::crosshair)
                                                 .field("battery", &AppSettings::battery)
                                                 .field("night", &AppSettings::night)
                                                 .field("zoom", &AppSettings::zoom, json::absent_omitted)
                                                 .field("metrics", &AppSettings::metrics, json::absent_omitted)
                                                 .field("screenfit", &AppSettings::screenfit, json::absent_omitted);
  return r;
}

struct Snapshot {
  uint32_t v = 0;
  AppSettings app;
};

// The outermost record of the nesting: app leads to AppSettings and through it to the battery,
// schedule, zoom, metrics and screenfit records, which makes one Snapshot exercise most mapping
// forms together.
inline const json::Record<Snapshot>& json_record(const Snapshot*) {
  static const json::Record<Snapshot> r =
      json::Record<Snapshot>("Snapshot").strict().field("v", &Snapshot::v).field("app", &Snapshot::app);
  return r;
}

}  // namespace cloud

// A single enumeration in a strict record.
namespace changelog {

// The first enumerator is also the initial kind of an Item.
enum class ChangeKind { added, improved, fixed };

// The text for added is new, a C++ keyword that could not serve as an enumerator name. Code
// matching on the JSON text must look for new, not added.
inline const json::Enum<ChangeKind>& json_enum(const ChangeKind*) {
  static const json::Enum<ChangeKind> e{{ChangeKind::added, "new"}, {ChangeKind::improved, "improved"}, {ChangeKind::fixed, "fixed"}};
  return e;
}

struct Item {
  ChangeKind kind = ChangeKind::added;
  std::string text;
};

// The kind field goes through the enumeration table above and text is plain, so an Item with kind
// fixed carries the text fixed in JSON.
inline const json::Record<Item>& json_record(const Item*) {
  static const json::Record<Item> r =
      json::Record<Item>("Item").strict().field("kind", &Item::kind).field("text", &Item::text);
  return r;
}

}  // namespace changelog

// Optional fields without a default, whose array element must still be there.
struct TweaksBackup {
  std::optional<uint32_t> app_capture_enabled, game_dvr_enabled;
  std::optional<std::string> dx_global_settings;
};

// Uses absent where AppSettings uses absent_omitted. The difference is in the handling of an empty
// value: here its place in the array form has to be present, so that later elements keep their
// positions.
inline const json::Record<TweaksBackup>& json_record(const TweaksBackup*) {
  static const json::Record<TweaksBackup> r = json::Record<TweaksBackup>("TweaksBackup")
                                                  .field("appCaptureEnabled", &TweaksBackup::app_capture_enabled, json::absent)
                                                  .field("gameDvrEnabled", &TweaksBackup::game_dvr_enabled, json::absent)
                                                  .field("dxGlobalSettings", &TweaksBackup::dx_global_settings, json::absent);
  return r;
}
