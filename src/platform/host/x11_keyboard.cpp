/*
 * Reads which keys and mouse buttons are held on an X display and reports them as a set of
 * virtual-key codes. The constructor picks the pointer, subscribes to mapping changes and then
 * builds a table from virtual key to X key codes. A reading first handles waiting events and
 * rebuilds that table if the mapping changed, then tests the server's key bits against it and adds
 * the buttons. Without a display the set stays empty.
 */
#include "platform/host/x11_keyboard.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>

#include <algorithm>
#include <utility>

namespace platform::host {
namespace {

// The key symbols Windows gives each virtual-key code (group 1, first two levels of X).
std::vector<std::pair<std::uint32_t, KeySym>> bindings() {
  // The relation goes both ways: one virtual key may have several symbols, and one symbol may
  // serve several virtual keys. The left Control key thus sets both vk::control and
  // vk::left_control.
  std::vector<std::pair<std::uint32_t, KeySym>> b = {
      {0x08, XK_BackSpace},     {0x09, XK_Tab},           {0x09, XK_ISO_Left_Tab}, {0x0D, XK_Return},
      {0x0D, XK_KP_Enter},      {vk::shift, XK_Shift_L},  {vk::shift, XK_Shift_R}, {vk::left_shift, XK_Shift_L},
      {vk::right_shift, XK_Shift_R}, {vk::control, XK_Control_L}, {vk::control, XK_Control_R},
      {vk::left_control, XK_Control_L}, {vk::right_control, XK_Control_R}, {vk::menu, XK_Alt_L},
      {vk::menu, XK_Alt_R},     {vk::menu, XK_ISO_Level3_Shift}, {vk::left_menu, XK_Alt_L},
      {vk::right_menu, XK_Alt_R}, {vk::right_menu, XK_ISO_Level3_Shift}, {0x13, XK_Pause},
      {0x14, XK_Caps_Lock},     {0x1B, XK_Escape},        {vk::space, XK_space},   {0x21, XK_Prior},
      {0x22, XK_Next},          {0x23, XK_End},           {0x24, XK_Home},         {0x25, XK_Left},
      {vk::up, XK_Up},          {0x27, XK_Right},         {vk::down, XK_Down},     {0x2C, XK_Print},
      {0x2D, XK_Insert},        {0x2E, XK_Delete},        {vk::left_windows, XK_Super_L},
      {vk::right_windows, XK_Super_R}, {0x5D, XK_Menu},   {0x6A, XK_KP_Multiply},  {0x6B, XK_KP_Add},
      {0x6D, XK_KP_Subtract},   {0x6E, XK_KP_Decimal},    {0x6F, XK_KP_Divide},    {0x90, XK_Num_Lock},
      {0x91, XK_Scroll_Lock},   {0xBA, XK_semicolon},     {0xBB, XK_equal},        {0xBC, XK_comma},
      {0xBD, XK_minus},         {0xBE, XK_period},        {0xBF, XK_slash},        {0xC0, XK_grave},
      {0xDB, XK_bracketleft},   {0xDC, XK_backslash},     {0xDD, XK_bracketright}, {0xDE, XK_apostrophe},
  };
  // The keypad digits usually sit on the second level of their keys, which is why read_mapping()
  // looks at two levels.
  for (std::uint32_t i = 0; i < 10; ++i) {
    b.emplace_back('0' + i, XK_0 + i);
    b.emplace_back(0x60 + i, XK_KP_0 + i);  // VK_NUMPAD0 …
  }
  // Lower-case symbols are matched, as letter keys carry them on the first level.
  for (std::uint32_t i = 0; i < 26; ++i) b.emplace_back('A' + i, XK_a + i);
  for (std::uint32_t i = 0; i < 24; ++i) b.emplace_back(vk::f1 + i, XK_F1 + i);
  return b;
}

// X button numbers of the mouse "keys".
constexpr std::pair<std::uint32_t, int> kButtons[] = {
    {vk::left_button, 1}, {vk::middle_button, 2}, {vk::right_button, 3}, {vk::x_button1, 8}, {vk::x_button2, 9}};

// The master pointer whose buttons count: the client pointer, else the first one.
int master_pointer(Display* display) {
  int opcode = 0, event = 0, error = 0;
  if (!XQueryExtension(display, "XInputExtension", &opcode, &event, &error)) return -1;
  int major = 2, minor = 0;
  // XInput 2 expects the client to announce its version before its other requests, so this comes
  // ahead of the pointer queries.
  if (XIQueryVersion(display, &major, &minor) != Success) return -1;
  int device = 0;
  if (XIGetClientPointer(display, None, &device) && device > 0) return device;
  int count = 0;
  XIDeviceInfo* devices = XIQueryDevice(display, XIAllMasterDevices, &count);
  if (!devices) return -1;
  device = -1;
  for (int i = 0; i < count && device < 0; ++i) {
    if (devices[i].use == XIMasterPointer) device = devices[i].deviceid;
  }
  XIFreeDeviceInfo(devices);
  return device;
}

// XKB tells of a changed mapping only to whoever asks; the asking must reach the server before
// the first change.
int watch_mapping(Display* display) {
  int opcode = 0, event = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
  if (!XkbQueryExtension(display, &opcode, &event, &error, &major, &minor)) return -1;
  const unsigned int changes = XkbMapNotifyMask | XkbNewKeyboardNotifyMask;
  XkbSelectEvents(display, XkbUseCoreKbd, changes, changes);
  // Waits until the server has handled the selection. The constructor reads the mapping
  // afterwards, so a change made during that reading still arrives as an event.
  XSync(display, False);
  return event;
}

}  // namespace

X11Keyboard::X11Keyboard(const std::string& display_name)
    : display_(XOpenDisplay(display_name.empty() ? nullptr : display_name.c_str())) {
  if (!display_) return;
  pointer_ = master_pointer(display_);
  xkb_event_ = watch_mapping(display_);
  read_mapping();
}

X11Keyboard::~X11Keyboard() {
  if (display_) XCloseDisplay(display_);
}

void X11Keyboard::read_mapping() {
  for (auto& codes : keycodes_) codes.clear();
  int min = 0, max = 0;
  XDisplayKeycodes(display_, &min, &max);
  int per_code = 0;
  // The table holds per_code symbols for each key code, starting at min. With min 8 and 7 symbols
  // per code, the second level of code 38 is at (38 - 8) × 7 + 1 = 211.
  KeySym* map = XGetKeyboardMapping(display_, static_cast<KeyCode>(min), max - min + 1, &per_code);
  if (!map) return;
  const auto known = bindings();
  for (int code = min; code <= max; ++code) {
    for (int level = 0; level < std::min(per_code, 2); ++level) {
      const KeySym sym = map[(code - min) * per_code + level];
      if (sym == NoSymbol) continue;
      for (const auto& [virtual_key, bound] : known) {
        auto& codes = keycodes_[virtual_key];
        // Codes are visited in rising order, so a repeat can only be the last one stored. A Tab
        // key with Tab and ISO_Left_Tab on its two levels enters 0x09 once.
        if (bound == sym && (codes.empty() || codes.back() != code)) codes.push_back(static_cast<unsigned char>(code));
      }
    }
  }
  XFree(map);
}

// The server tells every client when the keyboard mapping changes (another layout, xmodmap).
void X11Keyboard::follow_mapping_changes() {
  bool changed = false;
  // Empties the queue without blocking, since XNextEvent would wait if nothing were pending. Many
  // changes in one batch cost a single rebuild at the end.
  while (XPending(display_) > 0) {
    XEvent event;
    XNextEvent(display_, &event);
    if (event.type == MappingNotify) {
      // Brings Xlib's own cached mapping up to date. Modifier and pointer mappings arrive as the
      // same event type but do not alter the key table.
      XRefreshKeyboardMapping(&event.xmapping);
      if (event.xmapping.request == MappingKeyboard) changed = true;
    } else if (xkb_event_ >= 0 && event.type == xkb_event_) {
      // XKB's events share one event code, and the kind within it tells them apart.
      const int kind = reinterpret_cast<const XkbAnyEvent*>(&event)->xkb_type;
      if (kind == XkbMapNotify || kind == XkbNewKeyboardNotify) changed = true;
    }
  }
  if (changed) read_mapping();
}

KeySet X11Keyboard::read_keys() {
  KeySet down;
  if (!display_) return down;
  // Comes before the key query, so that the bits are read with the current table.
  follow_mapping_changes();
  char keys[32] = {};
  XQueryKeymap(display_, keys);
  for (std::size_t virtual_key = 0; virtual_key < keycodes_.size(); ++virtual_key) {
    for (unsigned char code : keycodes_[virtual_key]) {
      // One bit per key code, 256 in all: code 38 is bit 6 of byte 4. Several X keys may hold one
      // virtual key down.
      if (keys[code / 8] & (1 << (code % 8))) down.set(virtual_key);
    }
  }

  const ::Window root = DefaultRootWindow(display_);
  ::Window root_back = 0, child = 0;
  int root_x = 0, root_y = 0, x = 0, y = 0;
  if (pointer_ >= 0) {
    XIButtonState buttons{};
    XIModifierState modifiers{};
    XIGroupState group{};
    double rx = 0, ry = 0, wx = 0, wy = 0;
    if (XIQueryPointer(display_, pointer_, root, &root_back, &child, &rx, &ry, &wx, &wy, &buttons, &modifiers,
                       &group)) {
      for (const auto& [virtual_key, button] : kButtons) {
        // mask_len counts bytes, so the test keeps button 9 from reading past a mask of one byte.
        if (button < buttons.mask_len * 8 && XIMaskIsSet(buttons.mask, button)) down.set(virtual_key);
      }
    }
    // Xlib allocates the mask, and the caller frees it whatever the query returned; the zeroed
    // start leaves it null when nothing was filled in.
    if (buttons.mask) XFree(buttons.mask);
    return down;
  }
  unsigned int mask = 0;
  if (XQueryPointer(display_, root, &root_back, &child, &root_x, &root_y, &x, &y, &mask)) {
    for (const auto& [virtual_key, button] : kButtons) {
      // The core protocol's state has bits for five buttons, so 8 and 9 are skipped here. Button 3
      // tests Button1Mask shifted by 2, which is Button3Mask.
      if (button <= 5 && (mask & (Button1Mask << (button - 1)))) down.set(virtual_key);
    }
  }
  return down;
}

}  // namespace platform::host
