// The metrics settings (the file "system-metrics.json", the metrics_configure argument and the
// member `settings` of every sample) and the metrics sample.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "modules/frames/records.h"
#include "core/json/json.h"

namespace system_metrics {

// The metrics the HUD can show.
enum class Field { frames, cpu, ram, gpu, gpuTemp, vram, ping };

inline const json::Enum<Field>& json_enum(const Field*) {
  static const json::Enum<Field> variants{{Field::frames, "frames"}, {Field::cpu, "cpu"},         {Field::ram, "ram"},
                                          {Field::gpu, "gpu"},       {Field::gpuTemp, "gpuTemp"}, {Field::vram, "vram"},
                                          {Field::ping, "ping"}};
  return variants;
}

// The initial values are the default record. The readers take no ranges into account; the metrics
// module checks and normalises a record where it enters.
struct Settings {
  uint64_t intervalMs = 1000;
  std::string pingHost = "1.1.1.1";
  bool perCore = false;
  std::vector<Field> overlay = {Field::frames, Field::cpu, Field::gpu, Field::ram, Field::ping};
  std::string corner = "top-left";
  float backgroundOpacity = 86;
  std::string font = "Segoe UI";
  float fontSize = 12;
  bool graph = true;
  bool thresholdColors = true;
  bool hideZoom = false;
  bool holdOnly = false;
  std::string holdKey = "F12";
  bool highlightLow = true;
  bool highlightDrop = true;
  float dropPercent = 25;
  float fpsWarning = 60;
  float fpsCritical = 30;
  std::optional<float> customX;
  std::optional<float> customY;
  bool clockEnabled = false;
  bool clockSeconds = false;
  bool clockDate = false;
  float clockScale = 1;
  std::optional<float> clockX;
  std::optional<float> clockY;
  friend bool operator==(const Settings&, const Settings&) = default;
};

Settings default_settings();

inline const json::Record<Settings>& json_record(const Settings*) {
  // customX to clockY have defaults of their own, independent of the default record.
  static const json::Record<Settings> record =
      json::Record<Settings>("Settings")
          .default_record(default_settings)
          .field("intervalMs", &Settings::intervalMs)
          .field("pingHost", &Settings::pingHost)
          .field("perCore", &Settings::perCore)
          .field("overlay", &Settings::overlay)
          .field("corner", &Settings::corner)
          .field("backgroundOpacity", &Settings::backgroundOpacity)
          .field("font", &Settings::font)
          .field("fontSize", &Settings::fontSize)
          .field("graph", &Settings::graph)
          .field("thresholdColors", &Settings::thresholdColors)
          .field("hideZoom", &Settings::hideZoom)
          .field("holdOnly", &Settings::holdOnly)
          .field("holdKey", &Settings::holdKey)
          .field("highlightLow", &Settings::highlightLow)
          .field("highlightDrop", &Settings::highlightDrop)
          .field("dropPercent", &Settings::dropPercent)
          .field("fpsWarning", &Settings::fpsWarning)
          .field("fpsCritical", &Settings::fpsCritical)
          .field("customX", &Settings::customX, json::default_value(std::nullopt))
          .field("customY", &Settings::customY, json::default_value(std::nullopt))
          .field("clockEnabled", &Settings::clockEnabled, json::default_value(false))
          .field("clockSeconds", &Settings::clockSeconds, json::default_value(false))
          .field("clockDate", &Settings::clockDate, json::default_value(false))
          .field("clockScale", &Settings::clockScale, json::default_value(1.0f))
          .field("clockX", &Settings::clockX, json::default_value(std::nullopt))
          .field("clockY", &Settings::clockY, json::default_value(std::nullopt));
  return record;
}

// Compact: the settings file, the replies and the compact sample.
std::string serialize_settings(const Settings& settings);
// Indented into the enclosing document (the metrics export), one level deeper than its parent.
void serialize_settings_pretty(json::Writer& writer, const Settings& settings);
// Settings-file text; errors carry their line and column.
json::Result<Settings> deserialize_settings(std::string_view text);
// A parsed value (the metrics_configure argument); errors carry no position.
json::Result<Settings> settings_from_value(const json::Value& value);

// One metrics sample.
struct Sample {
  uint64_t timestamp = 0;  // milliseconds since 1970
  std::optional<float> cpu;
  double ram = 0;
  std::vector<float> cpuCores;
  std::optional<double> gpuLoad;
  std::optional<double> gpuTemp;
  std::string gpuName;
  std::optional<double> vramUsed;
  std::optional<double> vramTotal;
  std::optional<double> cpuTemp;
  std::optional<float> ping;
  std::optional<float> packetLoss;
  std::vector<std::optional<float>> pingHistory;  // oldest first; null for an attempt without a time
  std::string pingMessage;
  std::optional<double> ownCpu;
  uint64_t sampleMs = 0;
  Settings settings;
  frames::Snapshot frames;
  friend bool operator==(const Sample&, const Sample&) = default;
};

inline const json::Record<Sample>& json_record(const Sample*) {
  static const json::Record<Sample> record = json::Record<Sample>("Sample")
                                                 .field("timestamp", &Sample::timestamp)
                                                 .field("cpu", &Sample::cpu)
                                                 .field("ram", &Sample::ram)
                                                 .field("cpuCores", &Sample::cpuCores)
                                                 .field("gpuLoad", &Sample::gpuLoad)
                                                 .field("gpuTemp", &Sample::gpuTemp)
                                                 .field("gpuName", &Sample::gpuName)
                                                 .field("vramUsed", &Sample::vramUsed)
                                                 .field("vramTotal", &Sample::vramTotal)
                                                 .field("cpuTemp", &Sample::cpuTemp)
                                                 .field("ping", &Sample::ping)
                                                 .field("packetLoss", &Sample::packetLoss)
                                                 .field("pingHistory", &Sample::pingHistory)
                                                 .field("pingMessage", &Sample::pingMessage)
                                                 .field("ownCpu", &Sample::ownCpu)
                                                 .field("sampleMs", &Sample::sampleMs)
                                                 .field("settings", &Sample::settings)
                                                 .field("frames", &Sample::frames, json::default_value(frames::Snapshot{}));
  return record;
}

// Compact: the "metrics-update" payload and the collect_metrics reply.
std::string serialize_sample(const Sample& sample);
// Indented into the enclosing document: an element of the metrics export's array.
void serialize_sample_pretty(json::Writer& writer, const Sample& sample);
// A sample the page sends back (update_fps_overlay, export_metrics); there is no text reader.
json::Result<Sample> sample_from_value(const json::Value& value);

}  // namespace system_metrics
