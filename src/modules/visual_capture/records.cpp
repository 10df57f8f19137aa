/*
 * Describes the module's records to the JSON library, one table of names and members per type, and
 * wraps the library's calls in plain functions. The json_record overloads differ only in their
 * pointer type, which selects the table; the pointer itself is not used. Config goes both ways, to
 * text and back, while the status, the window entry and the preflight report are only written
 * here. The names in the tables are what the other side of the JSON sees, so they have to change
 * together with it.
 */
#include "modules/visual_capture/records.h"

namespace visual_capture {

// Takes its values from the member initialisers of Config, so a default is changed there and not
// in this file.
Config default_config() { return Config{}; }

// The table is built on the first call and then shared. C++ makes the initialisation of a local
// static thread-safe, and the returned reference stays valid for as long as the program runs
// normally.
const json::Record<Config>& json_record(const Config*) {
  // Of the four tables only this one names a default record. A new member of Config needs its own
  // line here, or it is left out of the JSON in both directions. The JSON names are camel case
  // while the members use underscores, as in "releaseDuration" for release_duration; renaming a
  // member is harmless, but with a renamed string, text written earlier no longer matches that
  // field.
  static const json::Record<Config> record = json::Record<Config>("Config")
                                                 .default_record(default_config)
                                                 .field("zoom", &Config::zoom)
                                                 .field("mode", &Config::mode)
                                                 .field("anchor", &Config::anchor)
                                                 .field("trigger", &Config::trigger)
                                                 .field("hotkey", &Config::hotkey)
                                                 .field("scale", &Config::scale)
                                                 .field("width", &Config::width)
                                                 .field("height", &Config::height)
                                                 .field("x", &Config::x)
                                                 .field("y", &Config::y)
                                                 .field("duration", &Config::duration)
                                                 .field("sharpness", &Config::sharpness)
                                                 .field("shadows", &Config::shadows)
                                                 .field("releaseDuration", &Config::release_duration)
                                                 .field("clarity", &Config::clarity)
                                                 .field("haloGuard", &Config::halo_guard)
                                                 .field("vibrance", &Config::vibrance)
                                                 .field("shadowTemperature", &Config::shadow_temperature)
                                                 .field("highlightTemperature", &Config::highlight_temperature)
                                                 .field("highlights", &Config::highlights)
                                                 .field("lutStrength", &Config::lut_strength)
                                                 .field("lut", &Config::lut)
                                                 .field("compareHotkey", &Config::compare_hotkey)
                                                 .field("wheelZoom", &Config::wheel_zoom)
                                                 .field("wheelStep", &Config::wheel_step)
                                                 .field("cycleHotkey", &Config::cycle_hotkey)
                                                 .field("zoomSteps", &Config::zoom_steps)
                                                 .field("arrowZoom", &Config::arrow_zoom)
                                                 .field("arrowSpeed", &Config::arrow_speed)
                                                 .field("borderColor", &Config::border_color)
                                                 .field("borderWidth", &Config::border_width)
                                                 .field("outsideDim", &Config::outside_dim)
                                                 .field("feather", &Config::feather)
                                                 .field("lensCrosshair", &Config::lens_crosshair)
                                                 .field("whiteLimit", &Config::white_limit)
                                                 .field("whiteBalance", &Config::white_balance)
                                                 .field("edgeGlow", &Config::edge_glow);
  return record;
}

// Writes the config by the table above, so deserialize_zoom_config reads back the same names.
std::string serialize_config(const Config& config) { return json::write(config); }
// Starts from JSON text, and a failure comes back in the result. Nothing here looks at whether the
// values make sense together; a start passes the config through validate_zoom_settings for that.
json::Result<Config> deserialize_zoom_config(std::string_view text) { return json::read<Config>(text); }
// The same reading for JSON that has already been parsed, which saves writing it out to text and
// parsing it again.
json::Result<Config> config_from_value(const json::Value& value) { return json::from_value<Config>(value); }

// The fields that read_status fills from the engine's record. "ageMs" is the one name that differs
// from its member, and "error" carries the engine's code, where 0 means that it left none.
const json::Record<VisualStatus>& json_record(const VisualStatus*) {
  static const json::Record<VisualStatus> record = json::Record<VisualStatus>("VisualStatus")
                                                       .field("running", &VisualStatus::running)
                                                       .field("visible", &VisualStatus::visible)
                                                       .field("zooming", &VisualStatus::zooming)
                                                       .field("frames", &VisualStatus::frames)
                                                       .field("fps", &VisualStatus::fps)
                                                       .field("ageMs", &VisualStatus::age_ms)
                                                       .field("scale", &VisualStatus::scale)
                                                       .field("error", &VisualStatus::error)
                                                       .field("message", &VisualStatus::message);
  return record;
}

std::string serialize_status(const VisualStatus& status) { return json::write(status); }

// The id is the window handle as decimal text, not a JSON number: a reader that keeps numbers as
// doubles would round handles above 2^53. The same text comes back as the target of a start or
// preflight and is compared byte for byte, so it must not be reformatted on the way.
const json::Record<CaptureTarget>& json_record(const CaptureTarget*) {
  static const json::Record<CaptureTarget> record = json::Record<CaptureTarget>("CaptureTarget")
                                                        .field("id", &CaptureTarget::id)
                                                        .field("pid", &CaptureTarget::pid)
                                                        .field("title", &CaptureTarget::title)
                                                        .field("process", &CaptureTarget::process);
  return record;
}

std::string serialize_target(const CaptureTarget& target) { return json::write(target); }

// "canStart" is worked out in preflight_from_probe and not reported by the probe itself, so a
// reader should use it rather than combine the flags again. The flags beside it tell which
// condition failed, and the warnings keep the order in which that function adds them.
const json::Record<PreflightReport>& json_record(const PreflightReport*) {
  static const json::Record<PreflightReport> record = json::Record<PreflightReport>("PreflightReport")
                                                          .field("canStart", &PreflightReport::can_start)
                                                          .field("supported", &PreflightReport::supported)
                                                          .field("primary", &PreflightReport::primary)
                                                          .field("sdr", &PreflightReport::sdr)
                                                          .field("borderless", &PreflightReport::borderless)
                                                          .field("focused", &PreflightReport::focused)
                                                          .field("width", &PreflightReport::width)
                                                          .field("height", &PreflightReport::height)
                                                          .field("gpu", &PreflightReport::gpu)
                                                          .field("warnings", &PreflightReport::warnings);
  return record;
}

std::string serialize_preflight(const PreflightReport& report) { return json::write(report); }

}  // namespace visual_capture
