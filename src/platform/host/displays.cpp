/*
 * Keeps a set of simulated displays in one state file and derives device lists, monitors and mode
 * changes from it. The HostDisplays queries go through displays(), which rereads the file when its
 * stamp has changed and hands out a copy. change_mode() alters such a copy and writes the whole
 * set back; the replaced file then carries a new stamp, so the next query sees it. monitors()
 * turns the displays into rectangles, and monitor_at() and monitor_over() choose among those by
 * containment, overlap or distance.
 */
#include "platform/host/displays.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <limits>
#include <system_error>

#include <sys/stat.h>

namespace platform::host {
namespace {

constexpr std::string_view file = "displays";
// The fields a stored mode carries, one bit for each of the seven values put_mode() writes. The
// mask itself is not stored; get_mode() adds it back.
constexpr std::uint32_t listed_fields = mode_field::orientation | mode_field::bits_per_pixel | mode_field::width |
                                        mode_field::height | mode_field::display_flags | mode_field::frequency |
                                        mode_field::fixed_output;
constexpr std::uint32_t interlaced = 2;

// Appends seven values in the order get_mode() reads them. A change of order or number must be
// made in both, and in the record sizes that read_displays() checks.
void put_mode(Record& record, const DisplayMode& mode) {
  for (std::uint32_t field : {mode.width, mode.height, mode.frequency, mode.bits_per_pixel, mode.orientation,
                              mode.display_flags, mode.fixed_output}) {
    record.push_back(std::to_string(field));
  }
}

DisplayMode get_mode(const Record& record, std::size_t at) {
  // A missing field and a text that is no number both throw a std::logic_error, which
  // read_displays() catches for each record.
  const auto field = [&](std::size_t i) { return static_cast<std::uint32_t>(std::stoul(record.at(at + i))); };
  return DisplayMode{field(0), field(1), field(2), field(3), field(4), field(5), field(6), listed_fields};
}

// The result points into the given vector, so callers keep that vector in a named local for as
// long as they use it.
const SimulatedDisplay* find(const std::vector<SimulatedDisplay>& displays, std::string_view name) {
  for (const SimulatedDisplay& display : displays) {
    if (display.name == name) return &display;
  }
  return nullptr;
}

std::int64_t distance_squared(const Rect& a, const Rect& b) {
  // The gap along each axis, 0 where the spans meet or overlap. For a monitor from 0 to 1920 and a
  // rectangle from 2000 to 2001, dx is 80, and with dy 0 the result is 6400. Widening to 64 bits
  // comes before the subtraction, as coordinates far apart would overflow 32 bits.
  const std::int64_t dx = std::max<std::int64_t>({0, std::int64_t(a.left) - b.right, std::int64_t(b.left) - a.right});
  const std::int64_t dy = std::max<std::int64_t>({0, std::int64_t(a.top) - b.bottom, std::int64_t(b.top) - a.bottom});
  return dx * dx + dy * dy;
}

std::int64_t overlap(const Rect& a, const Rect& b) {
  const std::int64_t w = std::int64_t(std::min(a.right, b.right)) - std::max(a.left, b.left);
  const std::int64_t h = std::int64_t(std::min(a.bottom, b.bottom)) - std::max(a.top, b.top);
  // Both sides must be positive: two rectangles apart on both axes give two negative numbers,
  // whose product would look like an area. Rectangles that only share an edge give 0.
  return w > 0 && h > 0 ? w * h : 0;
}

std::optional<Monitor> fallback_monitor(const std::vector<Monitor>& monitors, const Rect& rect, MonitorDefault fallback) {
  if (monitors.empty() || fallback == MonitorDefault::none) return std::nullopt;
  if (fallback == MonitorDefault::primary) {
    for (const Monitor& monitor : monitors) {
      if (monitor.primary) return monitor;
    }
    // With no monitor marked primary, the first one stands in.
    return monitors.front();
  }
  const Monitor* nearest = &monitors.front();
  std::int64_t best = std::numeric_limits<std::int64_t>::max();
  for (const Monitor& monitor : monitors) {
    const std::int64_t d = distance_squared(monitor.bounds, rect);
    // The strict comparison leaves a tie with the monitor listed first.
    if (d < best) best = d, nearest = &monitor;
  }
  return *nearest;
}

}  // namespace

std::optional<Monitor> monitor_at(const std::vector<Monitor>& monitors, Point point, MonitorDefault fallback) {
  for (const Monitor& monitor : monitors) {
    if (monitor.bounds.contains(point)) return monitor;
  }
  // The point becomes a rectangle of one pixel, so that the distance can be measured the same way
  // as for a window.
  return fallback_monitor(monitors, Rect{point.x, point.y, point.x + 1, point.y + 1}, fallback);
}

std::optional<Monitor> monitor_over(const std::vector<Monitor>& monitors, const Rect& rect, MonitorDefault fallback) {
  const Monitor* best = nullptr;
  std::int64_t most = 0;
  for (const Monitor& monitor : monitors) {
    const std::int64_t area = overlap(monitor.bounds, rect);
    // Starting from 0 with a strict comparison, a monitor that is merely touched does not count,
    // and a tie stays with the earlier one. A rectangle from 1800 to 2200, 100 high, covers 12000
    // pixels of a monitor ending at 1920 and 28000 of its right neighbour, so the neighbour is
    // chosen.
    if (area > most) most = area, best = &monitor;
  }
  if (best) return *best;
  return fallback_monitor(monitors, rect, fallback);
}

std::vector<SimulatedDisplay> default_displays() {
  SimulatedDisplay display;
  // The last two entries differ only in frequency, so there is one size at which a change of
  // frequency alone can succeed.
  for (auto [w, h, hz] : std::initializer_list<std::array<std::uint32_t, 3>>{
           {640, 480, 60}, {800, 600, 60}, {1024, 768, 60}, {1280, 720, 60}, {1280, 1024, 60},
           {1600, 900, 60}, {1920, 1080, 60}, {1920, 1080, 144}}) {
    display.modes.push_back(DisplayMode{w, h, hz, 32});
  }
  return {display};
}

std::vector<SimulatedDisplay> read_displays(const StateFolder& folder) {
  // Only a missing file gives the defaults. A file that exists but holds no display records means
  // a desktop without displays.
  if (!folder.exists(file)) return default_displays();
  std::vector<SimulatedDisplay> displays;
  for (const Record& record : folder.read(file)) {
    try {
      // 21 fields are the tag, 13 values of the display and the seven of its current mode; a
      // "mode" record has the tag, the device name and seven values, 9 in all.
      if (record.size() == 21 && record[0] == "display") {
        SimulatedDisplay d;
        d.name = record[1];
        d.description = record[2];
        d.position = {std::stoi(record[3]), std::stoi(record[4])};
        d.scale_factor = std::stod(record[5]);
        d.taskbar = {std::stoi(record[6]), std::stoi(record[7]), std::stoi(record[8]), std::stoi(record[9])};
        d.primary = record[10] == "1";
        d.attached = record[11] == "1";
        d.mirroring = record[12] == "1";
        d.current_mode_readable = record[13] == "1";
        d.current = get_mode(record, 14);
        // Added only once every field has been parsed, so a damaged record leaves no half-filled
        // display behind.
        displays.push_back(std::move(d));
      } else if (record.size() == 9 && record[0] == "mode") {
        // A mode goes to displays already read, so it is lost if it stands before its display.
        // write_displays() therefore writes all the displays first and the modes after them.
        for (SimulatedDisplay& d : displays) {
          if (d.name == record[1]) d.modes.push_back(get_mode(record, 2));
        }
      }
    } catch (const std::logic_error&) {
      // A damaged line is left out.
    }
  }
  return displays;
}

void write_displays(const StateFolder& folder, const std::vector<SimulatedDisplay>& displays) {
  folder.update(file, [&](Records& records) {
    records.clear();
    for (const SimulatedDisplay& d : displays) {
      Record record{"display", d.name, d.description, std::to_string(d.position.x), std::to_string(d.position.y),
                    std::to_string(d.scale_factor), std::to_string(d.taskbar.left), std::to_string(d.taskbar.top),
                    std::to_string(d.taskbar.right), std::to_string(d.taskbar.bottom), d.primary ? "1" : "0",
                    d.attached ? "1" : "0", d.mirroring ? "1" : "0", d.current_mode_readable ? "1" : "0"};
      put_mode(record, d.current);
      records.push_back(std::move(record));
    }
    for (const SimulatedDisplay& d : displays) {
      std::vector<DisplayMode> modes = d.modes;
      const auto same = [&](const DisplayMode& m) {
        return m.width == d.current.width && m.height == d.current.height && m.frequency == d.current.frequency &&
               m.bits_per_pixel == d.current.bits_per_pixel;
      };
      // The current mode is added to the written list if it is not there, so that change_mode()
      // can later return to it after switching away.
      if (std::none_of(modes.begin(), modes.end(), same)) modes.push_back(d.current);
      for (const DisplayMode& mode : modes) {
        Record record{"mode", d.name};
        put_mode(record, mode);
        records.push_back(std::move(record));
      }
    }
    return true;
  });
}

HostDisplays::HostDisplays(StateFolder folder) : folder_(std::move(folder)) {}

std::vector<SimulatedDisplay> HostDisplays::displays() {
  try {
    struct stat info {};
    // The stamp is taken before the read. If the file is replaced in between, newer contents are
    // kept under the older stamp, and the next call merely reads once more; the other order could
    // keep old contents under a new stamp.
    if (::stat((folder_.root() / file).c_str(), &info) == 0) {
      const Stamp stamp{info.st_ino, std::int64_t(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec,
                        std::int64_t(info.st_size)};
      std::lock_guard lock(cache_mutex_);
      if (stamp != cached_stamp_) {
        cached_ = read_displays(folder_);
        // Set after the read has succeeded, so a read that throws leaves the old stamp and the
        // next call tries again.
        cached_stamp_ = stamp;
      }
      return cached_;
    }
    return read_displays(folder_);
  } catch (const std::system_error&) {
    // An unreadable file looks like a desktop without displays, so later lookups by name find
    // nothing.
    return {};
  }
}

std::vector<DisplayDevice> HostDisplays::devices() {
  std::vector<DisplayDevice> devices;
  // Detached and mirroring displays are listed too, told apart by their flags; monitors() leaves
  // them out.
  for (const SimulatedDisplay& d : displays()) {
    std::uint32_t flags = 0;
    if (d.attached) flags |= device_state::attached_to_desktop;
    if (d.primary) flags |= device_state::primary;
    if (d.mirroring) flags |= device_state::mirroring_driver;
    devices.push_back({d.name, d.description, flags});
  }
  return devices;
}

std::optional<DisplayMode> HostDisplays::current_mode(std::string_view device) {
  if (folder_.take_fault("displays.current_mode")) return std::nullopt;
  const std::vector<SimulatedDisplay> all = displays();
  const SimulatedDisplay* display = find(all, device);
  if (!display || !display->current_mode_readable) return std::nullopt;
  DisplayMode mode = display->current;
  mode.fields = listed_fields;
  return mode;
}

std::vector<DisplayMode> HostDisplays::modes(std::string_view device) {
  const std::vector<SimulatedDisplay> all = displays();
  const SimulatedDisplay* display = find(all, device);
  return display ? display->modes : std::vector<DisplayMode>{};
}

std::int32_t HostDisplays::change_mode(std::string_view device, const DisplayMode& mode, std::uint32_t flags) {
  if (auto code = folder_.take_fault("displays.change_mode")) return *code;
  // Of the accepted flags only test changes what happens here; the other two are let through
  // without effect.
  if (flags & ~(change_flag::update_registry | change_flag::test | change_flag::fullscreen)) return disp_change::bad_flags;
  std::vector<SimulatedDisplay> all = displays();
  auto display = std::find_if(all.begin(), all.end(), [&](const SimulatedDisplay& d) { return d.name == device; });
  if (display == all.end() || !display->attached) return disp_change::bad_param;

  // Fields the caller did not mark keep their current value. From 1920x1080 at 144 Hz, a request
  // marking only width and height as 1280x720 asks for 1280x720 at 144 Hz, which
  // default_displays() does not list, so the answer is bad_mode.
  DisplayMode wanted = display->current;
  if (mode.fields & mode_field::width) wanted.width = mode.width;
  if (mode.fields & mode_field::height) wanted.height = mode.height;
  if (mode.fields & mode_field::frequency) wanted.frequency = mode.frequency;
  if (mode.fields & mode_field::bits_per_pixel) wanted.bits_per_pixel = mode.bits_per_pixel;
  if (mode.fields & mode_field::orientation) wanted.orientation = mode.orientation;
  if (mode.fields & mode_field::display_flags) wanted.display_flags = mode.display_flags;
  if (mode.fields & mode_field::fixed_output) wanted.fixed_output = mode.fixed_output;
  // Orientation and fixed output are not compared, and of the display flags only the interlaced
  // bit is, so those values are taken as asked.
  const bool listed = std::any_of(display->modes.begin(), display->modes.end(), [&](const DisplayMode& m) {
    return m.width == wanted.width && m.height == wanted.height && m.frequency == wanted.frequency &&
           m.bits_per_pixel == wanted.bits_per_pixel && (m.display_flags & interlaced) == (wanted.display_flags & interlaced);
  });
  if (!listed) return disp_change::bad_mode;
  // A test ends after all the checks but before the display is altered, so it gives the same
  // refusals as a real change.
  if (flags & change_flag::test) return disp_change::successful;
  wanted.fields = listed_fields;
  display->current = wanted;
  try {
    // Until this write succeeds only the local copy has changed, so after a failure the queries
    // still report the old mode.
    write_displays(folder_, all);
  } catch (const std::system_error&) {
    return disp_change::failed;
  }
  return disp_change::successful;
}

std::vector<Monitor> HostDisplays::monitors() {
  std::vector<Monitor> monitors;
  const std::vector<SimulatedDisplay> all = displays();
  for (std::size_t i = 0; i < all.size(); ++i) {
    const SimulatedDisplay& d = all[i];
    // A display whose current mode cannot be read has no known size, so it yields no monitor.
    if (!d.attached || d.mirroring || !d.current_mode_readable) continue;
    Monitor monitor;
    // Numbered by place among all displays, not among the monitors kept: if the first display is
    // detached, the second still gets 0x10002. Adding or removing a display earlier in the file
    // shifts the handles after it.
    monitor.handle = 0x10001 + i;
    monitor.device = d.name;
    // The size is made signed before it is added, because a position left of or above the origin
    // is negative: x -1920 and width 1920 give a right edge of 0.
    monitor.bounds = {d.position.x, d.position.y, d.position.x + static_cast<std::int32_t>(d.current.width),
                      d.position.y + static_cast<std::int32_t>(d.current.height)};
    // The taskbar rectangle holds a margin for each side, not coordinates: a bottom of 40 on a
    // monitor ending at 1080 gives a work area ending at 1040.
    monitor.work_area = {monitor.bounds.left + d.taskbar.left, monitor.bounds.top + d.taskbar.top,
                         monitor.bounds.right - d.taskbar.right, monitor.bounds.bottom - d.taskbar.bottom};
    monitor.scale_factor = d.scale_factor;
    monitor.primary = d.primary;
    monitors.push_back(std::move(monitor));
  }
  return monitors;
}

std::optional<Monitor> HostDisplays::monitor_from_point(Point point, MonitorDefault fallback) {
  return monitor_at(monitors(), point, fallback);
}

std::optional<Monitor> HostDisplays::monitor_from_rect(const Rect& rect, MonitorDefault fallback) {
  return monitor_over(monitors(), rect, fallback);
}

}  // namespace platform::host
