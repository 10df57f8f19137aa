/*
 * Lays the windows of a real X display over a simulated desktop. Bit 40 of a handle decides the
 * path: with it set, the question goes to the X server, without it to the simulated desktop.
 * Windows whose process id is our own are reported under their published handles, so callers meet
 * each of them once. If the connection cannot be opened, the foreground also comes from the
 * simulated desktop. The X connection is set up once in the constructor and shared by the queries;
 * the mutex guards only the note of the foreground last asked for.
 */
#include "platform/host/x11_desktop.h"

#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <string_view>

namespace platform::host {
namespace {

// xcb allocates replies with malloc and leaves them to the caller, so they are released with free
// and not with delete.
template <class T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

template <class T>
Reply<T> owned(T* reply) {
  return Reply<T>(reply, &std::free);
}

// A failed request is no reply.
template <class T>
Reply<T> checked(T* reply, xcb_generic_error_t* error) {
  // free accepts null, so this serves a successful request too; the reply is then the only thing
  // left to own.
  std::free(error);
  return owned(reply);
}

// The 0 asks the server to create the atom if it does not exist yet, so XCB_ATOM_NONE comes back
// only for a failed request. Each call waits for its answer, which is why the constructor does
// this once and keeps the results.
std::uint32_t intern(xcb_connection_t* c, std::string_view name) {
  xcb_generic_error_t* error = nullptr;
  auto reply = checked(
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.data()), &error),
      error);
  return reply ? reply->atom : std::uint32_t{XCB_ATOM_NONE};
}

// The property's value, up to 64 KiB; nothing when the window or the property is missing.
Reply<xcb_get_property_reply_t> property(xcb_connection_t* c, std::uint32_t window, std::uint32_t atom,
                                         std::uint32_t type) {
  xcb_generic_error_t* error = nullptr;
  // The length is counted in units of four bytes: 16384 of them are the 64 KiB.
  auto reply = checked(xcb_get_property_reply(c, xcb_get_property(c, 0, window, atom, type, 0, 16384), &error), error);
  if (!reply || reply->type == XCB_ATOM_NONE) return owned<xcb_get_property_reply_t>(nullptr);
  return reply;
}

std::optional<std::uint32_t> cardinal(xcb_connection_t* c, std::uint32_t window, std::uint32_t atom,
                                      std::uint32_t type) {
  auto reply = property(c, window, atom, type);
  // When the property has another type than the one asked for, the server sends no value, so the
  // length check turns that case away as well.
  if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4) return std::nullopt;
  return *static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
}

std::string text(const xcb_get_property_reply_t& reply) {
  const auto* bytes = static_cast<const char*>(xcb_get_property_value(&reply));
  // The value has no terminating zero of its own, so its length must come from the reply.
  std::string value(bytes, static_cast<std::size_t>(xcb_get_property_value_length(&reply)));
  if (const auto end = value.find('\0'); end != std::string::npos) value.resize(end);
  return value;
}

}  // namespace

// xcb_connect returns a connection object even when it fails, so the error has to be asked for,
// and the object is released in both cases.
bool x11_display_opens() {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  const bool opened = !xcb_connection_has_error(c);
  xcb_disconnect(c);
  return opened;
}

// On any failure connection_ stays null, which is what the other methods test before they talk to
// the server.
X11Desktop::X11Desktop(Desktop& simulated, const std::string& display_name, Displays* displays)
    : simulated_(simulated), displays_(displays), own_pid_(static_cast<std::uint32_t>(::getpid())) {
  int screen = 0;
  xcb_connection_t* c = xcb_connect(display_name.empty() ? nullptr : display_name.c_str(), &screen);
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return;
  }
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
  // xcb_connect reports the number of the screen the display name picked; ":0.1" gives 1, so the
  // iterator moves on by one. Running out of screens leaves rem at 0.
  for (int i = 0; i < screen && it.rem; ++i) xcb_screen_next(&it);
  if (!it.rem) {
    xcb_disconnect(c);
    return;
  }
  // Stored only once a root window is known, so a non-null connection_ implies a valid root_.
  connection_ = c;
  root_ = it.data->root;
  atoms_.active = intern(c, "_NET_ACTIVE_WINDOW");
  atoms_.pid = intern(c, "_NET_WM_PID");
  atoms_.name = intern(c, "_NET_WM_NAME");
  atoms_.utf8 = intern(c, "UTF8_STRING");
  atoms_.state = intern(c, "_NET_WM_STATE");
  atoms_.hidden = intern(c, "_NET_WM_STATE_HIDDEN");
  atoms_.stacking = intern(c, "_NET_CLIENT_LIST_STACKING");
}

X11Desktop::~X11Desktop() {
  if (connection_) xcb_disconnect(connection_);
}

std::optional<std::uint32_t> X11Desktop::active_window() {
  if (!connection_ || atoms_.active == XCB_ATOM_NONE) return std::nullopt;
  return cardinal(connection_, root_, atoms_.active, XCB_ATOM_WINDOW);
}

namespace {
// How long foreground() goes on naming the window we asked for while the active window is still
// the old one.
constexpr auto kManagerDelay = std::chrono::seconds(1);
}  // namespace

// A handle the simulated desktop does not know is not ours.
bool X11Desktop::ours(WindowHandle handle) {
  const auto info = simulated_.window(handle);
  return info && info->process_id == own_pid_;
}

// A window of ours the window manager does not manage (the in-game panel) takes the keyboard
// itself and is never the active window: holding the keyboard, it is in front.
bool X11Desktop::keyboard_on_ours() {
  xcb_generic_error_t* error = nullptr;
  auto focus = checked(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), &error), error);
  // With no focus, or focus on the root or following the pointer, no particular window holds the
  // keyboard.
  if (!focus || focus->focus == XCB_WINDOW_NONE || focus->focus == root_ || focus->focus == XCB_INPUT_FOCUS_POINTER_ROOT)
    return false;
  xcb_window_t w = focus->focus;
  // The focus may be on a child window that carries no process id, so the parents are tried too,
  // four windows at most, stopping at the root.
  for (int depth = 0; depth < 4 && w != root_ && w != XCB_WINDOW_NONE; ++depth) {
    if (cardinal(connection_, w, atoms_.pid, XCB_ATOM_CARDINAL) == own_pid_) return true;
    error = nullptr;
    auto tree = checked(xcb_query_tree_reply(connection_, xcb_query_tree(connection_, w), &error), error);
    if (!tree) return false;
    w = tree->parent;
  }
  return false;
}

// The sources are tried in order: our window holding the keyboard, the window we just asked for,
// then the one the window manager calls active. Without an active window to go by, the simulated
// desktop answers.
std::optional<WindowHandle> X11Desktop::foreground() {
  if (connection_ && keyboard_on_ours()) {
    if (auto front = simulated_.foreground(); front && ours(*front)) return front;
  }
  const auto active = active_window();
  if (!active) return simulated_.foreground();
  {
    std::lock_guard lock(asked_mutex_);
    if (asked_) {
      // The request stands only while all three hold: the active window is unchanged, less than a
      // second has passed and the window is still ours. Otherwise it is dropped for good, so a
      // later return to the old active window cannot revive it.
      if (*active == asked_->active_before && std::chrono::steady_clock::now() - asked_->at < kManagerDelay &&
          ours(asked_->window))
        return asked_->window;
      asked_.reset();
    }
  }
  // The window manager did answer here, and said that no window is active; that differs from
  // having no answer above.
  if (*active == XCB_WINDOW_NONE) return std::nullopt;
  if (cardinal(connection_, *active, atoms_.pid, XCB_ATOM_CARDINAL) == own_pid_) {
    // The active X window is ours, so the published handle is given in place of the X one.
    if (auto front = simulated_.foreground(); front && ours(*front)) return front;
  }
  // X window 0x1C00003 becomes handle 0x10001C00003.
  return x11_handle_bit | *active;
}

std::optional<WindowInfo> X11Desktop::window(WindowHandle handle) {
  if (!(handle & x11_handle_bit)) return simulated_.window(handle);
  const WindowHandle id = handle & ~x11_handle_bit;
  // X ids have 32 bits; a handle with other high bits set names no X window, and the cast below
  // would cut it down to a wrong one.
  if (!connection_ || id > UINT32_MAX) return std::nullopt;
  return x_window(static_cast<std::uint32_t>(id));
}

std::optional<WindowInfo> X11Desktop::x_window(std::uint32_t id) {
  xcb_connection_t* c = connection_;
  // Every question asked before the first answer is read: one round trip, as the engines ask it
  // of their window with every pass of their frame loops.
  const auto attributes_asked = xcb_get_window_attributes(c, id);
  const auto geometry_asked = xcb_get_geometry(c, id);
  // The geometry gives a position relative to the parent, which may be a window manager's frame,
  // so the window's origin is translated to the root for its place on the screen.
  const auto place_asked = xcb_translate_coordinates(c, id, root_, 0, 0);
  auto ask = [&](std::uint32_t atom, std::uint32_t type) { return xcb_get_property(c, 0, id, atom, type, 0, 16384); };
  const xcb_get_property_cookie_t properties_asked[] = {
      ask(atoms_.pid, XCB_ATOM_CARDINAL),          ask(atoms_.name, atoms_.utf8),
      ask(XCB_ATOM_WM_NAME, XCB_ATOM_STRING),      ask(XCB_ATOM_WM_CLASS, XCB_ATOM_STRING),
      ask(XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW), ask(atoms_.state, XCB_ATOM_ATOM)};
  xcb_generic_error_t* error = nullptr;
  auto attributes = checked(xcb_get_window_attributes_reply(c, attributes_asked, &error), error);
  error = nullptr;
  auto geometry = checked(xcb_get_geometry_reply(c, geometry_asked, &error), error);
  error = nullptr;
  auto place = checked(xcb_translate_coordinates_reply(c, place_asked, &error), error);
  Reply<xcb_get_property_reply_t> properties[std::size(properties_asked)] = {
      owned<xcb_get_property_reply_t>(nullptr), owned<xcb_get_property_reply_t>(nullptr),
      owned<xcb_get_property_reply_t>(nullptr), owned<xcb_get_property_reply_t>(nullptr),
      owned<xcb_get_property_reply_t>(nullptr), owned<xcb_get_property_reply_t>(nullptr)};
  // All replies are collected before any is judged, so none is left waiting in the connection when
  // the window turns out to be closed.
  for (std::size_t i = 0; i < std::size(properties_asked); ++i) {
    error = nullptr;
    properties[i] = checked(xcb_get_property_reply(c, properties_asked[i], &error), error);
    // A missing property is a successful reply of type none; dropping it here lets the code below
    // test for null alone.
    if (properties[i] && properties[i]->type == XCB_ATOM_NONE) properties[i].reset();
  }
  if (!attributes || !geometry || !place) return std::nullopt;  // closed meanwhile
  const auto number = [](const Reply<xcb_get_property_reply_t>& reply) -> std::optional<std::uint32_t> {
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4) return std::nullopt;
    return *static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
  };
  // These names follow the order of properties_asked; a change to one needs the same change to the
  // other.
  const auto& [pid, name, old_name, names, owner, state] = properties;

  WindowInfo info;
  info.handle = x11_handle_bit | id;
  // Viewable means that the window and all its ancestors are mapped.
  info.visible = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
  // Right and bottom lie just past the last pixel: 800 by 600 at (100, 50) gives (100, 50, 900,
  // 650).
  info.rect = {place->dst_x, place->dst_y, place->dst_x + geometry->width, place->dst_y + geometry->height};
  // 0 stands for a window that does not name its process.
  info.process_id = number(pid).value_or(0);
  if (name) {
    info.title = text(*name);
  } else if (old_name) {
    info.title = text(*old_name);
  }
  // WM_CLASS holds the instance, a zero byte, then the class.
  if (names) {
    const auto* bytes = static_cast<const char*>(xcb_get_property_value(names.get()));
    const std::string_view both(bytes, static_cast<std::size_t>(xcb_get_property_value_length(names.get())));
    // "xterm", zero, "XTerm", zero gives the class "XTerm"; without the first zero the class name
    // stays empty.
    if (const auto split = both.find('\0'); split != std::string_view::npos) {
      const std::string_view rest = both.substr(split + 1);
      info.class_name = std::string(rest.substr(0, rest.find('\0')));
    }
  }
  // A dialog or palette names the window it belongs to.
  if (const auto belongs = number(owner); belongs && *belongs != XCB_WINDOW_NONE) info.owner = x11_handle_bit | *belongs;
  if (state && state->format == 32) {
    const auto* atoms = static_cast<const std::uint32_t*>(xcb_get_property_value(state.get()));
    const int count = xcb_get_property_value_length(state.get()) / 4;
    // The state is a list of atoms, and one match anywhere in it is enough.
    for (int i = 0; i < count; ++i) info.minimised = info.minimised || atoms[i] == atoms_.hidden;
  }
  return info;
}

std::vector<std::uint32_t> X11Desktop::x_windows_in_front_order() {
  std::vector<std::uint32_t> ids;
  if (!connection_) return ids;
  // Bottom to top, either way.
  if (auto stacking = property(connection_, root_, atoms_.stacking, XCB_ATOM_WINDOW); stacking && stacking->format == 32) {
    const auto* w = static_cast<const std::uint32_t*>(xcb_get_property_value(stacking.get()));
    // The length is in bytes and each window id takes four of them.
    ids.assign(w, w + xcb_get_property_value_length(stacking.get()) / 4);
  } else {
    xcb_generic_error_t* error = nullptr;
    auto tree = checked(xcb_query_tree_reply(connection_, xcb_query_tree(connection_, root_), &error), error);
    if (!tree) return ids;
    const auto* w = xcb_query_tree_children(tree.get());
    ids.assign(w, w + xcb_query_tree_children_length(tree.get()));
  }
  std::reverse(ids.begin(), ids.end());
  return ids;
}

std::vector<WindowInfo> X11Desktop::windows() {
  std::vector<WindowInfo> all;
  for (const std::uint32_t id : x_windows_in_front_order()) {
    auto info = x_window(id);
    // Ours are the published windows below; a window closed meanwhile is none.
    if (info && info->process_id != own_pid_) all.push_back(std::move(*info));
  }
  // Moved from the vector windows() returned, after the X windows, so these come last whatever the
  // real stacking is.
  for (WindowInfo& w : simulated_.windows()) all.push_back(std::move(w));
  return all;
}

std::optional<Monitor> X11Desktop::monitor_from_window(WindowHandle handle, MonitorDefault fallback) {
  if (!(handle & x11_handle_bit) || !displays_) return simulated_.monitor_from_window(handle, fallback);
  const auto info = window(handle);
  // The window may have closed since the caller got its handle; then there is no rectangle to
  // place.
  if (!info) return std::nullopt;
  return displays_->monitor_from_rect(info->rect, fallback);
}

bool X11Desktop::set_foreground(WindowHandle handle) {
  if (!(handle & x11_handle_bit)) {
    if (!simulated_.set_foreground(handle)) return false;
    // Ours reaches the display through the window host, which asks the window manager.
    if (const auto active = active_window(); active && ours(handle)) {
      std::lock_guard lock(asked_mutex_);
      // The window active before the request is kept, since a change from it is how foreground()
      // sees that the window manager has acted. When no active window is known nothing is noted,
      // as foreground() then asks the simulated desktop anyway.
      asked_ = Asked{handle, *active, std::chrono::steady_clock::now()};
    }
    return true;
  }
  // This also covers a missing connection, as window() finds no X window without one; the code
  // below relies on that.
  if (!window(handle)) return false;
  // As a pager asks it (source 2), which window managers grant without their focus-stealing rules.
  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = static_cast<std::uint32_t>(handle & ~x11_handle_bit);
  message.type = atoms_.active;
  message.data.data32[0] = 2;
  message.data.data32[1] = XCB_CURRENT_TIME;
  // The event goes to the root window, where the window manager listens through these masks; the
  // window to activate is named inside the message.
  xcb_send_event(connection_, 0, root_, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&message));
  // xcb buffers requests, so without the flush this one could wait until something else is sent.
  // True means the request was made, not that it was granted.
  xcb_flush(connection_);
  return true;
}

}  // namespace platform::host
