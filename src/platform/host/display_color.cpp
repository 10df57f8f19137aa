/*
 * Answers colour and monitor-control calls from records in the state folder. A colour setter first
 * looks for its refusal switch, then replaces the stored record, and last logs the call with the
 * outcome, so the log shows what the caller was told. HostMonitorControl turns a monitor handle
 * into a device name through Displays and walks that device's records in the ddc file. The handles
 * it gives out carry the monitor handle and a position, so it keeps no table of open monitors.
 */
#include "platform/host/display_color.h"

#include <charconv>
#include <system_error>

namespace platform::host {
namespace {

constexpr std::string_view color_file = "display-color";
constexpr std::string_view color_calls_file = "display-color-calls";
constexpr std::string_view ddc_file = "ddc";
constexpr std::string_view ddc_calls_file = "ddc-calls";
constexpr DeviceContext screen_dc = 0x5C0001;

std::string number(float value) {
  char buffer[32];
  auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  return std::string(buffer, end);
}

template <class T>
std::optional<T> parse(const std::string& text) {
  T value{};
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be a number: "12x" stops early and an empty text is an error, and both
  // give nothing. As a ramp entry, "65536" does not fit 16 bits and gives nothing either.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

void append(const StateFolder& folder, std::string_view file, Record record) {
  folder.update(file, [&](Records& records) {
    records.push_back(std::move(record));
    return true;
  });
}

// Keeps one record per kind; `record` replaces the one of its kind.
void put(const StateFolder& folder, Record record) {
  folder.update(color_file, [&](Records& records) {
    // Must run before the move below, which empties the record it compares with. Switches share
    // this file under their own first field, so a new matrix or ramp leaves them in place.
    std::erase_if(records, [&](const Record& r) { return !r.empty() && r[0] == record[0]; });
    records.push_back(std::move(record));
    return true;
  });
}

}  // namespace

SimulatedDisplayColor read_display_color(const StateFolder& folder) {
  SimulatedDisplayColor color;
  for (const Record& record : folder.read(color_file)) {
    if (record.size() == 26 && record[0] == "matrix") {
      ColorMatrix matrix{};
      bool whole = true;
      for (std::size_t i = 0; i < 25; ++i) {
        auto v = parse<float>(record[i + 1]);
        whole = whole && v;
        if (v) matrix[i] = *v;
      }
      // One unreadable number drops the whole record, so a half-read matrix is never reported. Of
      // several whole records the last one counts.
      if (whole) color.matrix = matrix;
    } else if (record.size() == 769 && record[0] == "ramp") {
      GammaRamp ramp{};
      bool whole = true;
      for (std::size_t i = 0; i < 768; ++i) {
        auto v = parse<std::uint16_t>(record[i + 1]);
        whole = whole && v;
        if (v) ramp[i] = *v;
      }
      if (whole) color.ramp = ramp;
    }
  }
  return color;
}

void set_display_color_switch(const StateFolder& folder, std::string_view name, bool on) {
  folder.update(color_file, [&](Records& records) {
    // Erasing first keeps a switch from being listed twice when it is turned on again; turning it
    // off is the erase alone.
    std::erase_if(records, [&](const Record& r) { return r.size() == 2 && r[0] == "switch" && r[1] == name; });
    if (on) records.push_back({"switch", std::string(name)});
    return true;
  });
}

HostDisplayColor::HostDisplayColor(StateFolder folder) : folder_(std::move(folder)) {}

bool HostDisplayColor::switched(std::string_view name) const {
  // A color file that cannot be read counts as the switch being off.
  try {
    for (const Record& record : folder_.read(color_file)) {
      if (record.size() == 2 && record[0] == "switch" && record[1] == name) return true;
    }
  } catch (const std::system_error&) {
  }
  return false;
}

void HostDisplayColor::record_call(std::string_view name, bool outcome) const {
  // A failure to write the log is swallowed, so it does not change the answer the caller gets.
  try {
    append(folder_, color_calls_file, {std::string(name), outcome ? "1" : "0"});
  } catch (const std::system_error&) {
  }
}

bool HostDisplayColor::load_magnification() {
  const bool found = !switched("no-library");
  record_call("LoadLibraryW", found);
  return found;
}

bool HostDisplayColor::mag_initialize() {
  const bool ok = !switched("no-library") && !switched("init-fails");
  record_call("MagInitialize", ok);
  return ok;
}

bool HostDisplayColor::store(std::string_view call, std::string_view refusal, Record record) const {
  bool ok = !switched(refusal);
  if (ok) {
    try {
      put(folder_, std::move(record));
    } catch (const std::system_error&) {
      ok = false;
    }
  }
  // Logged after the write, because a write that throws turns the outcome into a failure.
  record_call(call, ok);
  return ok;
}

bool HostDisplayColor::mag_set_fullscreen_color_effect(const ColorMatrix& matrix) {
  Record record{"matrix"};
  for (float v : matrix) record.push_back(number(v));
  return store("MagSetFullscreenColorEffect", "matrix-refused", std::move(record));
}

std::optional<DeviceContext> HostDisplayColor::get_screen_dc() {
  const bool ok = !switched("no-dc");
  record_call("GetDC", ok);
  if (!ok) return std::nullopt;
  return screen_dc;
}

bool HostDisplayColor::set_device_gamma_ramp(DeviceContext context, const GammaRamp& ramp) {
  // Only the context that get_screen_dc() hands out is accepted. Any other fails before the stored
  // ramp is touched, but is still logged.
  if (context != screen_dc) {
    record_call("SetDeviceGammaRamp", false);
    return false;
  }
  Record record{"ramp"};
  for (std::uint16_t v : ramp) record.push_back(std::to_string(v));
  return store("SetDeviceGammaRamp", "ramp-refused", std::move(record));
}

void HostDisplayColor::release_dc(DeviceContext context) { record_call("ReleaseDC", context == screen_dc); }

HostMonitorControl::HostMonitorControl(StateFolder folder, Displays& displays)
    : folder_(std::move(folder)), displays_(displays) {}

std::optional<std::string> HostMonitorControl::device_of(MonitorHandle monitor) {
  for (const Monitor& m : displays_.monitors()) {
    if (m.handle == monitor) return m.device;
  }
  return std::nullopt;
}

std::optional<std::uint32_t> HostMonitorControl::physical_monitor_count(MonitorHandle monitor) {
  const auto device = device_of(monitor);
  if (!device) return std::nullopt;
  std::uint32_t count = 0;
  for (const Record& record : folder_.read(ddc_file)) {
    // This record wins wherever it stands, as the return drops the count so far. A known device
    // without monitor records gives 0, not nothing.
    if (record.size() == 2 && record[0] == "count-fails" && record[1] == *device) return std::nullopt;
    if (record.size() == 4 && record[0] == "monitor" && record[1] == *device) ++count;
  }
  return count;
}

std::optional<std::vector<PhysicalMonitor>> HostMonitorControl::physical_monitors(MonitorHandle monitor,
                                                                                  std::uint32_t count) {
  const auto device = device_of(monitor);
  if (!device) return std::nullopt;
  std::vector<PhysicalMonitor> found;
  for (const Record& record : folder_.read(ddc_file)) {
    if (record.size() == 2 && record[0] == "open-fails" && record[1] == *device) return std::nullopt;
    if (record.size() == 4 && record[0] == "monitor" && record[1] == *device) {
      // Packs the monitor handle and a position that starts at 1: for monitor 0x10001 the first is
      // 0x1000101, the second 0x1000102. set_vcp_feature() takes it apart with the same 256.
      found.push_back({monitor * 256 + found.size() + 1, record[2]});
    }
  }
  // The caller's count must still match, so a list that changed since physical_monitor_count()
  // fails as a whole.
  if (found.size() != count) return std::nullopt;
  return found;
}

bool HostMonitorControl::set_vcp_feature(PhysicalMonitorHandle monitor, std::uint8_t code, std::uint32_t value) {
  const auto device = device_of(monitor / 256);
  // Positions start at 1, so a remainder of 0 names no physical monitor. This refusal is not
  // logged.
  if (!device || monitor % 256 == 0) return false;
  const std::size_t index = monitor % 256 - 1;
  bool accepts = false;
  std::size_t seen = 0;
  for (const Record& record : folder_.read(ddc_file)) {
    // The increment stands last in the chain, so it counts only this device's monitors. A position
    // past the end leaves the answer at false, and the call is still logged.
    if (record.size() == 4 && record[0] == "monitor" && record[1] == *device && seen++ == index) {
      accepts = record[3] == "1";
    }
  }
  append(folder_, ddc_calls_file,
         {"set", *device, std::to_string(index), std::to_string(code), std::to_string(value), accepts ? "1" : "0"});
  return accepts;
}

bool HostMonitorControl::destroy_physical_monitors(std::span<const PhysicalMonitor> monitors) {
  if (monitors.empty()) return true;
  // The first handle names the device for the whole span; if its display is gone, the log entry
  // has an empty name.
  const auto device = device_of(monitors.front().handle / 256);
  append(folder_, ddc_calls_file, {"destroy", device.value_or(""), std::to_string(monitors.size())});
  return true;
}

}  // namespace platform::host
