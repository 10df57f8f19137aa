// X11 of the gtk host: global shortcuts as key grabs on the root window, and the message by which
// a second instance asks for a window to come back.

#include <gdk/gdkx.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <cstring>
#include <map>

#include "shell/gtk_host.h"

namespace shell::detail {

namespace {

// Sent straight to a window of ours (not to the window manager, which cannot show a hidden
// window): its program shows, restores and focuses it.
constexpr const char* kRestoreMessage = "_PYLARIX_RESTORE_WINDOW";

// Gives the unshifted symbol for a key name, so "C" becomes XK_a + 2, which is XK_c; Shift counts
// as a modifier and never changes the symbol. A name that no branch knows yields NoSymbol, which
// grab turns into a failure.
KeySym keysym_of(const std::string& key) {
  if (key.size() == 1 && key[0] >= 'A' && key[0] <= 'Z') return XK_a + (key[0] - 'A');
  if (key.size() == 1 && key[0] >= '0' && key[0] <= '9') return XK_0 + (key[0] - '0');
  // F12 is read as 12 and becomes XK_F1 + 11. A number past 24, as in F25, falls through to the
  // table, is not found there and ends as NoSymbol.
  if (key.size() >= 2 && key[0] == 'F' && key[1] >= '1' && key[1] <= '9') {
    int n = std::atoi(key.c_str() + 1);
    if (n >= 1 && n <= 24) return XK_F1 + (n - 1);
  }
  // The exact length of seven keeps names such as NumpadAdd out of this branch; those are looked
  // up in the table.
  if (key.size() == 7 && key.rfind("Numpad", 0) == 0 && key[6] >= '0' && key[6] <= '9') return XK_KP_0 + (key[6] - '0');
  static const std::map<std::string, KeySym> named = {
      {"Space", XK_space},           {"Tab", XK_Tab},
      {"Enter", XK_Return},          {"Escape", XK_Escape},
      {"Backspace", XK_BackSpace},   {"Delete", XK_Delete},
      {"Insert", XK_Insert},         {"Home", XK_Home},
      {"End", XK_End},               {"PageUp", XK_Prior},
      {"PageDown", XK_Next},         {"ArrowUp", XK_Up},
      {"ArrowDown", XK_Down},        {"ArrowLeft", XK_Left},
      {"ArrowRight", XK_Right},      {"Minus", XK_minus},
      {"Equal", XK_equal},           {"BracketLeft", XK_bracketleft},
      {"BracketRight", XK_bracketright}, {"Backslash", XK_backslash},
      {"Semicolon", XK_semicolon},   {"Quote", XK_apostrophe},
      {"Backquote", XK_grave},       {"Comma", XK_comma},
      {"Period", XK_period},         {"Slash", XK_slash},
      {"NumpadAdd", XK_KP_Add},      {"NumpadSubtract", XK_KP_Subtract},
      {"NumpadMultiply", XK_KP_Multiply}, {"NumpadDivide", XK_KP_Divide},
      {"NumpadDecimal", XK_KP_Decimal}, {"NumpadEnter", XK_KP_Enter},
      {"PrintScreen", XK_Print},     {"ScrollLock", XK_Scroll_Lock},
      {"Pause", XK_Pause},           {"CapsLock", XK_Caps_Lock},
      {"NumLock", XK_Num_Lock},
  };
  auto it = named.find(key);
  return it == named.end() ? NoSymbol : it->second;
}

// GDK's own connection: the events of a key grab go to the client that made it, so grabs made on
// another connection would not reach root_filter.
Display* xdisplay() { return GDK_DISPLAY_XDISPLAY(gdk_display_get_default()); }

// Asks the current keyboard map which modifier bit the key sets; a key bound to no modifier gives
// 0, and then the conventional bit is used.
unsigned modifier_of(Display* display, KeySym sym, unsigned fallback) {
  unsigned mask = XkbKeysymToModifiers(display, sym);
  return mask ? mask : fallback;
}

}  // namespace

// Must run before grab, which refuses until keys_started_ is set. The masks are read once here, so
// that grab, release and root_filter all work with the same bits.
void GtkHost::start_keys() {
  Display* display = xdisplay();
  // Has no fallback, unlike the two below: with no Num Lock modifier the mask is 0, and the lock
  // lists in grab and release merely repeat two of their entries.
  num_lock_mask_ = XkbKeysymToModifiers(display, XK_Num_Lock);
  alt_mask_ = modifier_of(display, XK_Alt_L, Mod1Mask);
  super_mask_ = modifier_of(display, XK_Super_L, Mod4Mask);
  GdkWindow* root = gdk_get_default_root_window();
  // The root's children coming up or moving in the stack: the overlays may have been covered.
  gdk_window_set_events(root, static_cast<GdkEventMask>(gdk_window_get_events(root) | GDK_SUBSTRUCTURE_MASK));
  gdk_window_add_filter(root, &GtkHost::root_filter, this);
  keys_started_ = true;
}

// Does nothing unless start_keys ran, so a second call is harmless. Each release removes one entry
// from grabs_, which is what ends the loop.
void GtkHost::stop_keys() {
  if (!keys_started_) return;
  keys_started_ = false;
  gdk_window_remove_filter(gdk_get_default_root_window(), &GtkHost::root_filter, this);
  while (!grabs_.empty()) release(grabs_.back().shortcut);
  // A shortcut still held down at this point gets no Released event.
  pressed_.clear();
}

// The combination is grabbed with every state of the lock keys (Caps Lock, Num Lock), which X
// counts as modifiers. A grab another program holds fails with BadAccess: the registration fails.
Result<void> GtkHost::grab(const Shortcut& shortcut) {
  if (!keys_started_) return Failure{"Failed to register shortcut " + shortcut.text() + ": the event loop is not running"};
  Display* display = xdisplay();
  // The symbol must also exist on this keyboard. Stopping at key code 0 matters beyond the
  // message: X reads 0 as AnyKey, so passing it on would grab every key.
  KeySym sym = keysym_of(shortcut.key);
  KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(display, sym);
  if (code == 0) {
    return Failure{"Failed to register shortcut " + shortcut.text() + ": the key has no key code on this keyboard"};
  }
  unsigned modifiers = 0;
  if (shortcut.modifiers & kCtrl) modifiers |= ControlMask;
  if (shortcut.modifiers & kShift) modifiers |= ShiftMask;
  if (shortcut.modifiers & kAlt) modifiers |= alt_mask_;
  if (shortcut.modifiers & kSuper) modifiers |= super_mask_;
  // X matches a grab's modifiers exactly, so each lock state needs a grab of its own. For Ctrl (4)
  // with Num Lock on bit 16 and Caps Lock on bit 2, the four grabs are 4, 6, 20 and 22.
  const unsigned locks[] = {0, LockMask, num_lock_mask_, LockMask | num_lock_mask_};
  ::Window root = DefaultRootWindow(display);
  GdkDisplay* gdk = gdk_display_get_default();
  // XGrabKey reports failure only later, as an X error, which GDK would treat as fatal outside a
  // trap. Popping the trap waits for the server, so the error of any of the four grabs is known
  // there.
  gdk_x11_display_error_trap_push(gdk);
  // The asynchronous modes let keyboard and pointer events go on flowing while the grab is active.
  for (unsigned lock : locks) XGrabKey(display, code, modifiers | lock, root, False, GrabModeAsync, GrabModeAsync);
  int error = gdk_x11_display_error_trap_pop(gdk);
  if (error) {
    // Some of the four grabs may have succeeded before one failed; all are taken back, so a failed
    // registration leaves nothing grabbed. Ungrabbing one that was not held does no harm.
    gdk_x11_display_error_trap_push(gdk);
    for (unsigned lock : locks) XUngrabKey(display, code, modifiers | lock, root);
    gdk_x11_display_error_trap_pop_ignored(gdk);
    if (error == BadAccess) {
      return Failure{"Failed to register shortcut " + shortcut.text() + ": Hot key is already registered. (os error 1409)"};
    }
    char text[128] = "";
    XGetErrorText(display, error, text, sizeof text);
    return Failure{"Failed to register shortcut " + shortcut.text() + ": " + text};
  }
  // The key code and modifiers are kept as they were grabbed, without the lock bits: release needs
  // the same values to undo the grabs, and root_filter compares key presses with them.
  grabs_.push_back({shortcut, code, modifiers});
  return {};
}

// An unknown shortcut is ignored. pressed_ is left alone, so a shortcut released while its key is
// down can still report the key coming up.
void GtkHost::release(const Shortcut& shortcut) {
  auto it = std::find_if(grabs_.begin(), grabs_.end(), [&](const KeyGrab& g) { return g.shortcut == shortcut; });
  if (it == grabs_.end()) return;
  Display* display = xdisplay();
  const unsigned locks[] = {0, LockMask, num_lock_mask_, LockMask | num_lock_mask_};
  GdkDisplay* gdk = gdk_display_get_default();
  gdk_x11_display_error_trap_push(gdk);
  for (unsigned lock : locks) XUngrabKey(display, it->keycode, it->modifiers | lock, DefaultRootWindow(display));
  gdk_x11_display_error_trap_pop_ignored(gdk);
  // stop_keys passes a reference into this very vector, so the shortcut argument must not be read
  // after the erase.
  grabs_.erase(it);
}

// A grabbed key goes down with its modifiers; it comes up to us as well (the grab holds the
// keyboard until then), whatever modifiers were let go before it.
GdkFilterReturn GtkHost::root_filter(GdkXEvent* xevent, GdkEvent*, gpointer data) {
  auto* self = static_cast<GtkHost*>(data);
  auto* event = static_cast<XEvent*>(xevent);
  // These arrive because start_keys asked for the root's substructure events. Changes to the
  // host's own windows are skipped: raising an overlay is itself a ConfigureNotify, and reacting
  // to it could raise the overlays again without end.
  if (event->type == MapNotify || event->type == ConfigureNotify) {
    const ::Window changed = event->type == MapNotify ? event->xmap.window : event->xconfigure.window;
    if (!self->is_ours(changed)) self->keep_overlays_on_top();
    return GDK_FILTER_CONTINUE;
  }
  if (event->type != KeyPress && event->type != KeyRelease) return GDK_FILTER_CONTINUE;
  const unsigned keycode = event->xkey.keycode;
  if (event->type == KeyPress) {
    // Drops the lock and pointer button bits from the state so that it compares with the stored
    // grab: Ctrl with Num Lock on may arrive as 20 and is compared as 4.
    const unsigned modifiers = event->xkey.state & (ControlMask | ShiftMask | self->alt_mask_ | self->super_mask_);
    for (const KeyGrab& grab : self->grabs_) {
      if (grab.keycode == keycode && grab.modifiers == modifiers) {
        self->pressed_[keycode] = grab.shortcut;
        (void)self->core_.shortcuts.deliver(grab.shortcut, ShortcutState::Pressed);
        return GDK_FILTER_REMOVE;
      }
    }
    return GDK_FILTER_CONTINUE;
  }
  // Looked up by key code alone, since the modifiers may have changed since the press. A key that
  // went down without matching a grab is passed on to GDK.
  auto pressed = self->pressed_.find(keycode);
  if (pressed == self->pressed_.end()) return GDK_FILTER_CONTINUE;
  // Copied out first, because erasing the entry destroys the shortcut it holds.
  Shortcut shortcut = pressed->second;
  self->pressed_.erase(pressed);
  (void)self->core_.shortcuts.deliver(shortcut, ShortcutState::Released);
  return GDK_FILTER_REMOVE;
}

// Needs a realized widget; without a GdkWindow nothing is watched. The filter keeps the address of
// the NativeWindow, so that record must stay in place for as long as the filter can run.
void GtkHost::watch_window_messages(NativeWindow& native) {
  if (GdkWindow* gdk = gtk_widget_get_window(native.widget)) gdk_window_add_filter(gdk, &GtkHost::window_filter, &native);
}

GdkFilterReturn GtkHost::window_filter(GdkXEvent* xevent, GdkEvent*, gpointer data) {
  auto* native = static_cast<NativeWindow*>(data);
  auto* event = static_cast<XEvent*>(xevent);
  if (event->type != ClientMessage) return GDK_FILTER_CONTINUE;
  // The sender interns the same name on the same X server, so both sides get the same atom even
  // though they are different programs.
  if (event->xclient.message_type != XInternAtom(event->xclient.display, kRestoreMessage, False)) {
    return GDK_FILTER_CONTINUE;
  }
  native->host->core_.handle().restore_and_focus(native->window.label());
  return GDK_FILTER_REMOVE;
}

}  // namespace shell::detail

namespace shell {

namespace {

// Prefers the UTF-8 title and falls back to the older WM_NAME. A window with neither gives
// nullopt, which differs from one whose title is empty.
std::optional<std::string> title_of(Display* display, ::Window window) {
  Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  Atom net_name = XInternAtom(display, "_NET_WM_NAME", False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  // The length is counted in units of 32 bits, so 1 << 16 allows titles of up to 262144 bytes.
  if (XGetWindowProperty(display, window, net_name, 0, 1 << 16, False, utf8, &type, &format, &count, &after, &data) ==
          Success &&
      type == utf8 && data) {
    std::string title(reinterpret_cast<char*>(data), count);
    XFree(data);
    return title;
  }
  if (data) XFree(data);
  char* name = nullptr;
  if (XFetchName(display, window, &name) && name) {
    std::string title(name);
    XFree(name);
    return title;
  }
  return std::nullopt;
}

// Depth first, front to back, so that the frontmost match wins (as FindWindow finds it); a
// window manager's frames hold the program windows below the root.
::Window find_titled(Display* display, ::Window parent, const std::string& title, int depth) {
  ::Window root = 0, up = 0;
  ::Window* children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, parent, &root, &up, &children, &count)) return 0;
  ::Window found = 0;
  // XQueryTree lists children from bottom to top, so counting down visits the topmost first: with
  // three children the order is 2, 1, 0. The depth limit lets the search look at four levels below
  // the root.
  for (unsigned i = count; i-- > 0 && !found;) {
    auto name = title_of(display, children[i]);
    if (name && *name == title) {
      found = children[i];
    } else if (depth < 3) {
      found = find_titled(display, children[i], title, depth + 1);
    }
  }
  if (children) XFree(children);
  return found;
}

// The receiver and the window the message speaks of are separate, because a request to the window
// manager goes to the root but names another window.
void send_message(Display* display, ::Window to, ::Window about, Atom type, long mask, long source) {
  XEvent event;
  std::memset(&event, 0, sizeof event);
  event.xclient.type = ClientMessage;
  event.xclient.window = about;
  event.xclient.message_type = type;
  event.xclient.format = 32;
  event.xclient.data.l[0] = source;
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, to, False, mask, &event);
}

// Opens and closes a connection of its own, so it needs no running GTK. Finding no such window is
// a false result; only a display that cannot be opened is a failure.
Result<bool> raise_titled_window(std::string_view title) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    const char* name = std::getenv("DISPLAY");
    return Failure{"cannot open the display " + std::string(name && *name ? name : "(DISPLAY is not set)")};
  }
  ::Window root = DefaultRootWindow(display);
  ::Window window = find_titled(display, root, std::string(title), 0);
  if (window) {
    // Source 2: a request on the user's behalf, which window managers let take the focus.
    send_message(display, root, window, XInternAtom(display, "_NET_ACTIVE_WINDOW", False),
                 SubstructureRedirectMask | SubstructureNotifyMask, 2);
    // With an empty event mask X delivers the message to the client that created the window, where
    // window_filter picks it up.
    send_message(display, window, window, XInternAtom(display, detail::kRestoreMessage, False), NoEventMask, 0);
    XSync(display, False);
  }
  XCloseDisplay(display);
  return window != 0;
}

}  // namespace

}  // namespace shell

// C linkage and default visibility export the function under its plain name; the C++ result
// travels through the reference.
extern "C" __attribute__((visibility("default"))) void pylarix_raise_desktop_window(std::string_view title,
                                                                                   shell::Result<bool>& out) {
  out = shell::raise_titled_window(title);
}
