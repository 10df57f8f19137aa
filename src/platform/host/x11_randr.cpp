/*
 * Talks RandR to an X server over one xcb connection: it reads the screen's layout, changes the
 * mode of a CRTC, and reads and writes gamma ramps. The constructor keeps the connection only when
 * the server has RandR 1.2 or later; otherwise the methods report failure at once. layout() gives
 * a snapshot that callers search by id or name and hand back to set_crtc_mode(), which computes
 * the new screen size from it. Mode changes run one at a time under a mutex and a server grab,
 * while gamma calls are single requests.
 */
#include "platform/host/x11_randr.h"

#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace platform::host {
namespace {

// xcb hands out replies allocated with malloc, so they must go back through free and not delete.
template <class T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

// A failed request is no reply.
template <class T>
Reply<T> checked(T* reply, xcb_generic_error_t* error) {
  std::free(error);
  return Reply<T>(reply, &std::free);
}

// Waits for the server's answer to a request that has no reply of its own. The cookie must come
// from a _checked request, or the error would go to the event queue instead.
bool succeeded(xcb_connection_t* c, xcb_void_cookie_t cookie) {
  xcb_generic_error_t* error = xcb_request_check(c, cookie);
  std::free(error);
  return error == nullptr;
}

// Asks for an atom without creating it: if nobody on the server has used the name yet, the result
// is XCB_ATOM_NONE.
std::uint32_t intern(xcb_connection_t* c, std::string_view name) {
  xcb_generic_error_t* error = nullptr;
  auto reply = checked(
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, static_cast<std::uint16_t>(name.size()), name.data()), &error),
      error);
  return reply ? reply->atom : std::uint32_t{XCB_ATOM_NONE};
}

// The server's sizes in millimetres follow its pixels at the density it started with.
std::uint32_t millimetres(std::uint32_t pixels, std::uint32_t base_mm, std::uint32_t base_pixels) {
  // Without a usable base the size assumes 96 pixels per inch, so 1920 pixels give 508 mm. With a
  // base of 508 mm for 1920 pixels, 3840 pixels give 1016 mm; the product is formed in 64 bits so
  // that it cannot overflow.
  if (base_mm == 0 || base_pixels == 0) return static_cast<std::uint32_t>(pixels * 25.4 / 96 + 0.5);
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(pixels) * base_mm / base_pixels);
}

}  // namespace

// The pointers given by these three lookups lead into the layout's vectors and hold only while
// that layout exists unchanged.
const RandrOutput* RandrLayout::output(std::string_view name) const {
  for (const RandrOutput& o : outputs) {
    if (o.name == name) return &o;
  }
  return nullptr;
}

const RandrCrtc* RandrLayout::crtc(std::uint32_t id) const {
  for (const RandrCrtc& c : crtcs) {
    if (c.id == id) return &c;
  }
  return nullptr;
}

const RandrMode* RandrLayout::mode(std::uint32_t id) const {
  for (const RandrMode& m : modes) {
    if (m.id == id) return &m;
  }
  return nullptr;
}

// Pixels per second divided by pixels per frame: 148.5 MHz over 2200 × 1125 is 60 Hz. An
// interlaced field has half the lines, so 74.25 MHz over 2200 × 562.5 is 60 as well, while double
// scan sends the lines twice. Zero totals give 0 instead of a division by zero.
double refresh_rate(const RandrMode& mode) {
  double lines = mode.vtotal;
  if (mode.flags & XCB_RANDR_MODE_FLAG_DOUBLE_SCAN) lines *= 2;
  if (mode.flags & XCB_RANDR_MODE_FLAG_INTERLACE) lines /= 2;
  if (mode.htotal == 0 || lines == 0) return 0;
  return static_cast<double>(mode.dot_clock) / (static_cast<double>(mode.htotal) * lines);
}

// Only a quarter turn swaps width and height; 180 degrees and reflections keep them.
bool turned(std::uint16_t rotation) {
  return (rotation & (XCB_RANDR_ROTATION_ROTATE_90 | XCB_RANDR_ROTATION_ROTATE_270)) != 0;
}

std::string edid_monitor_name(const std::vector<std::uint8_t>& edid) {
  // The descriptors lie in the first 128-byte block, so anything shorter cannot be read to their
  // end.
  if (edid.size() < 128) return {};
  // Four 18-byte descriptors; a display descriptor (it starts with three zero bytes) of tag 0xFC
  // holds up to 13 characters of the name, ended by a line feed and padded with spaces.
  for (std::size_t at = 54; at + 18 <= 126; at += 18) {
    // A detailed timing starts with its pixel clock, which is not zero, so the leading zeros tell
    // it from a display descriptor.
    if (edid[at] != 0 || edid[at + 1] != 0 || edid[at + 2] != 0 || edid[at + 3] != 0xFC) continue;
    std::string name;
    // The text takes the last 13 of the 18 bytes, after a 5-byte header. The bound ends a name
    // that fills them all and so has no line feed.
    for (std::size_t i = at + 5; i < at + 18 && edid[i] != 0x0A; ++i) {
      const std::uint8_t c = edid[i];
      if (c >= 0x20 && c < 0x7F) name.push_back(static_cast<char>(c));
    }
    while (!name.empty() && name.back() == ' ') name.pop_back();
    return name;
  }
  return {};
}

RandrScreen::RandrScreen(const std::string& display_name) {
  if (display_name.empty()) {
    if (const char* named = std::getenv("DISPLAY")) display_name_ = named;
  } else {
    display_name_ = display_name;
  }
  int screen = 0;
  // The call also fills in the screen number from the display string, so ":0.1" gives 1. It
  // returns an object even on failure, which still has to be disconnected.
  xcb_connection_t* c = xcb_connect(display_name.empty() ? nullptr : display_name.c_str(), &screen);
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return;
  }
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; i < screen && it.rem; ++i) xcb_screen_next(&it);
  // This answer belongs to xcb's cache and must not be freed, unlike the replies around it.
  const xcb_query_extension_reply_t* extension = xcb_get_extension_data(c, &xcb_randr_id);
  xcb_generic_error_t* error = nullptr;
  // Names 1.5 as the highest version this client speaks, and the server answers with the one to be
  // used. The request is sent only if the extension is present.
  auto version = extension && extension->present
                     ? checked(xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 5), &error), error)
                     : Reply<xcb_randr_query_version_reply_t>(nullptr, &std::free);
  if (!it.rem || !version || (version->major_version == 1 && version->minor_version < 2)) {
    xcb_disconnect(c);
    return;
  }
  // Set after the last check, so a non-null connection_ means that the root window is known and
  // RandR is usable.
  connection_ = c;
  root_ = it.data->root;
  depth_ = it.data->root_depth;
  edid_atom_ = intern(c, "EDID");
}

RandrScreen::~RandrScreen() {
  if (connection_) xcb_disconnect(connection_);
}

std::optional<RandrLayout> RandrScreen::layout() {
  if (!connection_) return std::nullopt;
  xcb_connection_t* c = connection_;
  xcb_generic_error_t* error = nullptr;
  auto resources = checked(
      xcb_randr_get_screen_resources_current_reply(c, xcb_randr_get_screen_resources_current(c, root_), &error), error);
  if (!resources) return std::nullopt;
  if (xcb_randr_get_screen_resources_current_outputs_length(resources.get()) == 0) {
    // Nothing found yet: the server has not looked at its outputs since it started.
    auto probed = checked(xcb_randr_get_screen_resources_reply(c, xcb_randr_get_screen_resources(c, root_), &error), error);
    // The probe's reply is used only as a sign of success; the current resources are then read
    // again, so the code below handles one reply type. If the probe fails, the empty first reply
    // is kept.
    if (probed) resources = checked(xcb_randr_get_screen_resources_current_reply(
                                        c, xcb_randr_get_screen_resources_current(c, root_), &error),
                                    error);
    if (!resources) return std::nullopt;
  }

  RandrLayout layout;
  layout.timestamp = resources->timestamp;
  layout.config_timestamp = resources->config_timestamp;
  layout.depth = depth_;
  const xcb_randr_mode_info_t* infos = xcb_randr_get_screen_resources_current_modes(resources.get());
  for (int i = 0; i < xcb_randr_get_screen_resources_current_modes_length(resources.get()); ++i) {
    const xcb_randr_mode_info_t& m = infos[i];
    layout.modes.push_back({m.id, m.width, m.height, m.dot_clock, m.htotal, m.vtotal, m.mode_flags});
  }

  // From here the requests are sent without waiting, and their replies are collected further down.
  // The waiting then stays near one round trip, however many CRTCs and outputs the server has.
  const auto size_cookie = xcb_randr_get_screen_size_range(c, root_);
  const auto primary_cookie = xcb_randr_get_output_primary(c, root_);
  const auto geometry_cookie = xcb_get_geometry(c, root_);

  const xcb_randr_crtc_t* crtcs = xcb_randr_get_screen_resources_current_crtcs(resources.get());
  const int crtc_count = xcb_randr_get_screen_resources_current_crtcs_length(resources.get());
  std::vector<xcb_randr_get_crtc_info_cookie_t> crtc_cookies;
  std::vector<xcb_randr_get_crtc_gamma_size_cookie_t> gamma_cookies;
  for (int i = 0; i < crtc_count; ++i) {
    crtc_cookies.push_back(xcb_randr_get_crtc_info(c, crtcs[i], layout.config_timestamp));
    gamma_cookies.push_back(xcb_randr_get_crtc_gamma_size(c, crtcs[i]));
  }
  const xcb_randr_output_t* outputs = xcb_randr_get_screen_resources_current_outputs(resources.get());
  const int output_count = xcb_randr_get_screen_resources_current_outputs_length(resources.get());
  std::vector<xcb_randr_get_output_info_cookie_t> output_cookies;
  std::vector<xcb_randr_get_output_property_cookie_t> edid_cookies;
  for (int i = 0; i < output_count; ++i) {
    output_cookies.push_back(xcb_randr_get_output_info(c, outputs[i], layout.config_timestamp));
    // The length counts units of four bytes, so up to 256 bytes are fetched, enough for the
    // 128-byte block that holds the name.
    edid_cookies.push_back(xcb_randr_get_output_property(c, outputs[i], edid_atom_, XCB_ATOM_ANY, 0, 64, 0, 0));
  }

  if (auto range = checked(xcb_randr_get_screen_size_range_reply(c, size_cookie, &error), error)) {
    layout.min_width = range->min_width;
    layout.min_height = range->min_height;
    layout.max_width = range->max_width;
    layout.max_height = range->max_height;
  }
  // A reply that fails here leaves its fields at their defaults and does not fail the whole
  // layout.
  if (auto primary = checked(xcb_randr_get_output_primary_reply(c, primary_cookie, &error), error)) {
    layout.primary = primary->output;
  }
  if (auto geometry = checked(xcb_get_geometry_reply(c, geometry_cookie, &error), error)) {
    layout.screen_width = geometry->width;
    layout.screen_height = geometry->height;
  }
  const xcb_screen_t* screen = nullptr;
  for (auto it = xcb_setup_roots_iterator(xcb_get_setup(c)); it.rem; xcb_screen_next(&it)) {
    // Finds the setup data of the chosen screen by its root window, for the size in millimetres
    // and pixels that millimetres() takes as its base.
    if (it.data->root == root_) screen = it.data;
  }
  if (screen) {
    layout.mm_width = millimetres(layout.screen_width, screen->width_in_millimeters, screen->width_in_pixels);
    layout.mm_height = millimetres(layout.screen_height, screen->height_in_millimeters, screen->height_in_pixels);
  }

  for (int i = 0; i < crtc_count; ++i) {
    auto info = checked(xcb_randr_get_crtc_info_reply(c, crtc_cookies[i], &error), error);
    // Taken before the check of info, so that the reply is collected even when this CRTC is
    // skipped; otherwise it would stay queued in the connection.
    auto gamma = checked(xcb_randr_get_crtc_gamma_size_reply(c, gamma_cookies[i], &error), error);
    if (!info) continue;
    RandrCrtc crtc;
    crtc.id = crtcs[i];
    crtc.x = info->x;
    crtc.y = info->y;
    crtc.width = info->width;
    crtc.height = info->height;
    crtc.mode = info->mode;
    crtc.rotation = info->rotation;
    const xcb_randr_output_t* shown = xcb_randr_get_crtc_info_outputs(info.get());
    // Kept for set_crtc_mode(), which has to name the CRTC's outputs again when it sets a mode.
    crtc.outputs.assign(shown, shown + xcb_randr_get_crtc_info_outputs_length(info.get()));
    // Zero stands for a CRTC without a ramp and for a failed query alike.
    crtc.gamma_size = gamma ? gamma->size : 0;
    layout.crtcs.push_back(std::move(crtc));
  }
  for (int i = 0; i < output_count; ++i) {
    auto info = checked(xcb_randr_get_output_info_reply(c, output_cookies[i], &error), error);
    auto edid = checked(xcb_randr_get_output_property_reply(c, edid_cookies[i], &error), error);
    if (!info) continue;
    RandrOutput output;
    output.id = outputs[i];
    // The name comes with a length and no closing zero, so it cannot be read as a C string.
    output.name.assign(reinterpret_cast<const char*>(xcb_randr_get_output_info_name(info.get())),
                       static_cast<std::size_t>(xcb_randr_get_output_info_name_length(info.get())));
    output.connected = info->connection == XCB_RANDR_CONNECTION_CONNECTED;
    output.crtc = info->crtc;
    const xcb_randr_mode_t* modes = xcb_randr_get_output_info_modes(info.get());
    output.modes.assign(modes, modes + xcb_randr_get_output_info_modes_length(info.get()));
    // EDID is a byte array, hence format 8. An output without the property answers with format 0
    // and keeps an empty monitor name.
    if (edid && edid->format == 8) {
      const auto* bytes = xcb_randr_get_output_property_data(edid.get());
      output.monitor_name =
          edid_monitor_name({bytes, bytes + xcb_randr_get_output_property_data_length(edid.get())});
    }
    layout.outputs.push_back(std::move(output));
  }
  return layout;
}

bool RandrScreen::set_crtc_mode(const RandrLayout& layout, std::uint32_t crtc_id, std::uint32_t mode_id) {
  if (!connection_) return false;
  const RandrCrtc* crtc = layout.crtc(crtc_id);
  const RandrMode* mode = layout.mode(mode_id);
  if (!crtc || !mode) return false;
  const std::uint32_t width = turned(crtc->rotation) ? mode->height : mode->width;
  const std::uint32_t height = turned(crtc->rotation) ? mode->width : mode->height;

  // The screen after the change: the bounding box of every CRTC that shows something.
  std::uint32_t right = crtc->x + width, bottom = crtc->y + height;
  for (const RandrCrtc& other : layout.crtcs) {
    // The changing CRTC was already counted with its new size; its old size must not hold the
    // screen large.
    if (other.id == crtc_id || other.mode == 0) continue;
    right = std::max<std::uint32_t>(right, other.x + other.width);
    bottom = std::max<std::uint32_t>(bottom, other.y + other.height);
  }
  right = std::max<std::uint32_t>(right, layout.min_width);
  bottom = std::max<std::uint32_t>(bottom, layout.min_height);
  // Refused before anything is sent, so a change that cannot fit leaves the server untouched.
  if (right > layout.max_width || bottom > layout.max_height) return false;

  std::lock_guard lock(change_mutex_);
  xcb_connection_t* c = connection_;
  // Both sizes in millimetres are scaled from the layout's present ones, which keeps the density
  // clients compute from them. The server can refuse a size that leaves an active CRTC outside the
  // screen.
  const auto resize = [&](std::uint32_t w, std::uint32_t h) {
    return succeeded(c, xcb_randr_set_screen_size_checked(
                            c, root_, static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h),
                            millimetres(w, layout.mm_width, layout.screen_width),
                            millimetres(h, layout.mm_height, layout.screen_height)));
  };
  // Other clients see the screen either before or after, never a CRTC outside it.
  xcb_grab_server(c);
  xcb_generic_error_t* error = nullptr;
  // The server refuses a change made with an outdated configuration time. It is read again under
  // the grab, where no other client can alter it before the change arrives.
  auto now = checked(xcb_randr_get_screen_resources_current_reply(c, xcb_randr_get_screen_resources_current(c, root_), &error),
                     error);
  bool done = false;
  // The screen must contain the CRTC at each step, so it grows first and shrinks last. From 1920 ×
  // 1080 to 2560 × 1440 it is enlarged before the mode is set; on the way back no growth is
  // needed, and it is reduced after the mode is set. Taking the larger value per axis covers a
  // change that widens one and narrows the other.
  const std::uint32_t grown_width = std::max<std::uint32_t>(right, layout.screen_width);
  const std::uint32_t grown_height = std::max<std::uint32_t>(bottom, layout.screen_height);
  const bool grow = grown_width != layout.screen_width || grown_height != layout.screen_height;
  if (now && (!grow || resize(grown_width, grown_height))) {
    // The request replaces the CRTC's whole configuration, so place, rotation and outputs are sent
    // again unchanged. Leaving out the outputs would not keep them.
    auto set = checked(xcb_randr_set_crtc_config_reply(
                           c,
                           xcb_randr_set_crtc_config(c, crtc_id, XCB_CURRENT_TIME, now->config_timestamp, crtc->x,
                                                     crtc->y, mode_id, crtc->rotation,
                                                     static_cast<std::uint32_t>(crtc->outputs.size()),
                                                     crtc->outputs.data()),
                           &error),
                       error);
    // A reply alone is no success, since the server reports a refused configuration in its status.
    done = set && set->status == XCB_RANDR_SET_CONFIG_SUCCESS;
    // A shrink that fails leaves a larger screen but does not undo the mode, so the result stays
    // true. If the mode was refused after the screen had grown, the old size is asked for again.
    if (done) {
      if (right != grown_width || bottom != grown_height) (void)resize(right, bottom);
    } else if (grow) {
      (void)resize(layout.screen_width, layout.screen_height);
    }
  }
  // The ungrab is merely queued in the client's buffer. Without the flush the other clients would
  // stay locked out until something else was sent.
  xcb_ungrab_server(c);
  xcb_flush(c);
  return done;
}

std::optional<GammaChannels> RandrScreen::gamma(std::uint32_t crtc) {
  if (!connection_) return std::nullopt;
  xcb_generic_error_t* error = nullptr;
  auto reply =
      checked(xcb_randr_get_crtc_gamma_reply(connection_, xcb_randr_get_crtc_gamma(connection_, crtc), &error), error);
  if (!reply) return std::nullopt;
  GammaChannels channels;
  // Copies the values out, because the pointers lead into the reply, which is freed on return.
  const auto take = [&](const std::uint16_t* values, int length) {
    return std::vector<std::uint16_t>(values, values + std::max(0, length));
  };
  channels.red = take(xcb_randr_get_crtc_gamma_red(reply.get()), xcb_randr_get_crtc_gamma_red_length(reply.get()));
  channels.green =
      take(xcb_randr_get_crtc_gamma_green(reply.get()), xcb_randr_get_crtc_gamma_green_length(reply.get()));
  channels.blue = take(xcb_randr_get_crtc_gamma_blue(reply.get()), xcb_randr_get_crtc_gamma_blue_length(reply.get()));
  return channels;
}

bool RandrScreen::set_gamma(std::uint32_t crtc, const GammaChannels& channels) {
  // The request carries one 16-bit size for the three channels, so they must be equally long and
  // at most 65535 entries. Shorter vectors would be read past their end.
  if (!connection_ || channels.red.empty() || channels.red.size() != channels.green.size() ||
      channels.red.size() != channels.blue.size() || channels.red.size() > 0xFFFF) {
    return false;
  }
  // The server also refuses a size other than the CRTC's own, which comes back as false through
  // the checked request.
  return succeeded(connection_,
                   xcb_randr_set_crtc_gamma_checked(connection_, crtc, static_cast<std::uint16_t>(channels.red.size()),
                                                    channels.red.data(), channels.green.data(), channels.blue.data()));
}

}  // namespace platform::host
