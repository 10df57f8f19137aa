/*
 * Turns RandR layouts into Windows-style display devices, modes and monitors, and carries mode
 * changes back to the server. The public queries start from a layout read anew from the
 * RandrScreen, so nothing about the displays is cached between calls. One conversion,
 * display_mode(), serves the lists, the current mode and the matching in change_mode(), so a mode
 * taken from a list matches itself when asked for. A successful change writes the previous mode's
 * id to the state file, and a later change reads it there to find the way back.
 */
#include "platform/host/x11_displays.h"

#include <xcb/randr.h>

#include <algorithm>
#include <cmath>
#include <system_error>

#include "platform/host/displays.h"

namespace platform::host {
namespace {

constexpr std::string_view kModesFile = "x11-modes";
// fixed_output is marked as given although display_mode() leaves it at its default, so a listed
// mode handed back to change_mode() asks for no scaling.
constexpr std::uint32_t kListedFields = mode_field::orientation | mode_field::bits_per_pixel | mode_field::width |
                                        mode_field::height | mode_field::display_flags | mode_field::frequency |
                                        mode_field::fixed_output;
constexpr std::uint32_t kInterlaced = 2;  // DM_INTERLACED

// Depth 24 becomes 32, while 16 or 30 pass through as they are.
std::uint32_t bits_per_pixel(std::uint8_t depth) { return depth == 24 ? 32 : depth; }

// The rotation is a bit mask that can carry reflection bits too, so single bits are tested instead
// of comparing the whole value. A picture that is merely mirrored counts as orientation 0.
std::uint32_t orientation(std::uint16_t rotation) {
  if (rotation & XCB_RANDR_ROTATION_ROTATE_90) return 1;
  if (rotation & XCB_RANDR_ROTATION_ROTATE_180) return 2;
  if (rotation & XCB_RANDR_ROTATION_ROTATE_270) return 3;
  return 0;
}

DisplayMode display_mode(const RandrMode& mode, std::uint16_t rotation, std::uint8_t depth) {
  DisplayMode out;
  // RandR stores a mode as the unrotated picture. Turned by 90 degrees, a 1920 × 1080 mode is
  // given as 1080 × 1920.
  out.width = turned(rotation) ? mode.height : mode.width;
  out.height = turned(rotation) ? mode.width : mode.height;
  out.frequency = whole_hertz(mode);
  out.bits_per_pixel = bits_per_pixel(depth);
  out.orientation = orientation(rotation);
  out.display_flags = (mode.flags & XCB_RANDR_MODE_FLAG_INTERLACE) ? kInterlaced : 0;
  out.fields = kListedFields;
  return out;
}

// An output can name a CRTC the layout lacks, because RandrScreen::layout() leaves out those whose
// details it could not get; such an output counts as not attached, as does one whose CRTC has no
// mode. Callers rely on this check before they dereference the CRTC.
bool attached(const RandrLayout& layout, const RandrOutput& output) {
  const RandrCrtc* crtc = output.crtc ? layout.crtc(output.crtc) : nullptr;
  return crtc && crtc->mode != 0;
}

// The outputs a display list shows, the primary first.
std::vector<const RandrOutput*> listed(const RandrLayout& layout) {
  std::vector<const RandrOutput*> out;
  for (const RandrOutput& output : layout.outputs) {
    if (output.connected || attached(layout, output)) out.push_back(&output);
  }
  // RandR's primary counts only while it is attached; otherwise the search below takes the first
  // attached output, and with none attached the order stays the server's.
  auto primary = std::find_if(out.begin(), out.end(), [&](const RandrOutput* o) {
    return o->id == layout.primary && attached(layout, *o);
  });
  if (primary == out.end()) {
    primary = std::find_if(out.begin(), out.end(), [&](const RandrOutput* o) { return attached(layout, *o); });
  }
  // Moves the one element to the front and keeps the order of the rest: A, B, C with C as primary
  // becomes C, A, B.
  if (primary != out.end()) std::rotate(out.begin(), primary, primary + 1);
  return out;
}

// listed() puts an attached output in front whenever there is one, so looking at the first entry
// is enough. The pointer leads into the layout and lives no longer than it.
const RandrOutput* primary_output(const RandrLayout& layout) {
  const std::vector<const RandrOutput*> all = listed(layout);
  return !all.empty() && attached(layout, *all.front()) ? all.front() : nullptr;
}

}  // namespace

// A rate of 59.94 becomes 60, so modes of 59.94 and 60.00 Hz look the same to callers.
std::uint32_t whole_hertz(const RandrMode& mode) {
  return static_cast<std::uint32_t>(std::lround(refresh_rate(mode)));
}

X11Displays::X11Displays(RandrScreen& screen, StateFolder folder) : screen_(screen), folder_(std::move(folder)) {}

std::vector<DisplayDevice> X11Displays::devices() {
  std::vector<DisplayDevice> devices;
  const auto layout = screen_.layout();
  if (!layout) return devices;
  const RandrOutput* primary = primary_output(*layout);
  for (const RandrOutput* output : listed(*layout)) {
    std::uint32_t flags = 0;
    if (attached(*layout, *output)) flags |= device_state::attached_to_desktop;
    // Comparing addresses works because both pointers come from the same layout's outputs.
    if (output == primary) flags |= device_state::primary;
    devices.push_back({output->name, output->monitor_name.empty() ? output->name : output->monitor_name, flags});
  }
  return devices;
}

std::optional<DisplayMode> X11Displays::current_mode(std::string_view device) {
  const auto layout = screen_.layout();
  if (!layout) return std::nullopt;
  const RandrOutput* output = layout->output(device);
  if (!output || !attached(*layout, *output)) return std::nullopt;
  const RandrCrtc* crtc = layout->crtc(output->crtc);
  const RandrMode* mode = layout->mode(crtc->mode);
  if (!mode) return std::nullopt;
  return display_mode(*mode, crtc->rotation, layout->depth);
}

std::vector<DisplayMode> X11Displays::modes(std::string_view device) {
  std::vector<DisplayMode> modes;
  const auto layout = screen_.layout();
  if (!layout) return modes;
  const RandrOutput* output = layout->output(device);
  if (!output) return modes;
  const RandrCrtc* crtc = output->crtc ? layout->crtc(output->crtc) : nullptr;
  // An output without a CRTC has no rotation yet, so its modes are listed unturned.
  const std::uint16_t rotation = crtc ? crtc->rotation : std::uint16_t{XCB_RANDR_ROTATION_ROTATE_0};
  for (std::uint32_t id : output->modes) {
    if (const RandrMode* mode = layout->mode(id)) modes.push_back(display_mode(*mode, rotation, layout->depth));
  }
  return modes;
}

std::int32_t X11Displays::change_mode(std::string_view device, const DisplayMode& mode, std::uint32_t flags) {
  if (flags & ~(change_flag::update_registry | change_flag::test | change_flag::fullscreen)) return disp_change::bad_flags;
  const auto layout = screen_.layout();
  if (!layout) return disp_change::failed;
  const RandrOutput* output = layout->output(device);
  if (!output || !attached(*layout, *output)) return disp_change::bad_param;
  const RandrCrtc* crtc = layout->crtc(output->crtc);
  const RandrMode* shown = layout->mode(crtc->mode);
  if (!shown) return disp_change::bad_param;
  const DisplayMode current = display_mode(*shown, crtc->rotation, layout->depth);

  // Fields the caller did not mark keep the values now shown: asking for a frequency alone keeps
  // the size.
  DisplayMode wanted = current;
  if (mode.fields & mode_field::width) wanted.width = mode.width;
  if (mode.fields & mode_field::height) wanted.height = mode.height;
  if (mode.fields & mode_field::frequency) wanted.frequency = mode.frequency;
  if (mode.fields & mode_field::bits_per_pixel) wanted.bits_per_pixel = mode.bits_per_pixel;
  if (mode.fields & mode_field::orientation) wanted.orientation = mode.orientation;
  if (mode.fields & mode_field::display_flags) wanted.display_flags = mode.display_flags;
  if (mode.fields & mode_field::fixed_output) wanted.fixed_output = mode.fixed_output;
  if (wanted.fixed_output != 0 || wanted.orientation != current.orientation ||
      wanted.bits_per_pixel != current.bits_per_pixel) {
    return disp_change::bad_mode;
  }

  // The mode must belong to this output, since the layout also holds modes of the others. Of the
  // display flags, the interlace bit alone is compared.
  const auto fits = [&](std::uint32_t id) {
    const RandrMode* m = layout->mode(id);
    if (!m || std::find(output->modes.begin(), output->modes.end(), id) == output->modes.end()) return false;
    const DisplayMode listed_mode = display_mode(*m, crtc->rotation, layout->depth);
    return listed_mode.width == wanted.width && listed_mode.height == wanted.height &&
           listed_mode.frequency == wanted.frequency &&
           (listed_mode.display_flags & kInterlaced) == (wanted.display_flags & kInterlaced);
  };
  // Rounding can make several modes match, so the order decides. With 59.94 and 60.00 Hz both
  // listed as 60, asking for 60 keeps the one shown, then prefers the remembered one, and only
  // then takes the first in the list.
  std::uint32_t target = 0;
  if (fits(crtc->mode)) {
    target = crtc->mode;
  } else if (auto before = mode_before_change(output->name); before && fits(*before)) {
    target = *before;
  } else {
    const auto first = std::find_if(output->modes.begin(), output->modes.end(), fits);
    if (first == output->modes.end()) return disp_change::bad_mode;
    target = *first;
  }
  const RandrMode* chosen = layout->mode(target);
  // The CRTC keeps its place, so its offset counts: at x = 1920 a mode 2560 wide needs a screen of
  // 4480 pixels.
  const std::uint32_t right = crtc->x + (turned(crtc->rotation) ? chosen->height : chosen->width);
  const std::uint32_t bottom = crtc->y + (turned(crtc->rotation) ? chosen->width : chosen->height);
  if (right > layout->max_width || bottom > layout->max_height) return disp_change::bad_mode;
  // A test passes through the same checks as a real change and stops just before the server is
  // asked. A mode already shown needs no request and leaves the remembered one untouched.
  if ((flags & change_flag::test) || target == crtc->mode) return disp_change::successful;

  if (!screen_.set_crtc_mode(*layout, crtc->id, target)) return disp_change::failed;
  // Written only after success; crtc still describes the layout read before the change, so this is
  // the old mode.
  remember_mode_before_change(output->name, crtc->mode);
  return disp_change::successful;
}

std::vector<Monitor> X11Displays::monitors() {
  std::vector<Monitor> monitors;
  const auto layout = screen_.layout();
  if (!layout) return monitors;
  const RandrOutput* primary = primary_output(*layout);
  for (const RandrOutput* output : listed(*layout)) {
    if (!attached(*layout, *output)) continue;
    const RandrCrtc* crtc = layout->crtc(output->crtc);
    Monitor monitor;
    monitor.handle = output->id;
    monitor.device = output->name;
    // The CRTC's size is already the turned one, unlike a mode's, so nothing is swapped here.
    monitor.bounds = {crtc->x, crtc->y, crtc->x + crtc->width, crtc->y + crtc->height};
    monitor.work_area = monitor.bounds;
    monitor.primary = output == primary;
    monitors.push_back(std::move(monitor));
  }
  return monitors;
}

std::optional<Monitor> X11Displays::monitor_from_point(Point point, MonitorDefault fallback) {
  return monitor_at(monitors(), point, fallback);
}

std::optional<Monitor> X11Displays::monitor_from_rect(const Rect& rect, MonitorDefault fallback) {
  return monitor_over(monitors(), rect, fallback);
}

// A record that does not parse as a number, or a folder that cannot be read, ends as nothing
// remembered. The id may be stale after a server restart, which is why change_mode() tests it with
// fits before using it.
std::optional<std::uint32_t> X11Displays::mode_before_change(const std::string& output) {
  try {
    for (const Record& r : folder_.read(kModesFile)) {
      if (r.size() == 3 && r[0] == screen_.display_name() && r[1] == output) return std::stoul(r[2]);
    }
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

void X11Displays::remember_mode_before_change(const std::string& output, std::uint32_t mode) {
  try {
    folder_.update(kModesFile, [&](Records& records) {
      // Drops malformed records along with the old entry for this display and output, so that one
      // entry per pair remains after the push.
      std::erase_if(records, [&](const Record& r) {
        return r.size() != 3 || (r[0] == screen_.display_name() && r[1] == output);
      });
      records.push_back({screen_.display_name(), output, std::to_string(mode)});
      return true;
    });
  } catch (const std::system_error&) {
    // Then a later change back picks the first listed mode of that size and rate.
  }
}

}  // namespace platform::host
