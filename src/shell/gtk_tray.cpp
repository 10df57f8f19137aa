// Tray icons of the gtk host. Where a status-notifier host shows items (a panel registered with
// the watcher on the session bus), each icon is a status-notifier item of the host's own with its
// menu over dbusmenu; the item says it is no menu, so the panel activates it on a left click and
// shows the menu on a right one. Where only an XEmbed tray exists (trayer, older panels), the
// icon is an XEmbed icon whose button events the host reads itself. Either way icon events reach
// the icon's handler and menu clicks its menu handler.

#include <gdk/gdkx.h>
#include <glib/gstdio.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <X11/Xlib.h>

#include <cerrno>

#include "shell/gtk_host.h"

namespace shell::detail {

namespace {

// Serves both as the bus name of the watcher and as the name of its interface.
constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kItem = "org.kde.StatusNotifierItem";

// GLib checks calls and property reads against this description before they reach kItemCalls, so a
// property added to item_property must be declared here too. The interface name has to match
// kItem, under which the signals are sent.
constexpr const char* kItemInterface = R"xml(<node><interface name="org.kde.StatusNotifierItem">
  <property name="Category" type="s" access="read"/>
  <property name="Id" type="s" access="read"/>
  <property name="Title" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="WindowId" type="i" access="read"/>
  <property name="IconThemePath" type="s" access="read"/>
  <property name="IconName" type="s" access="read"/>
  <property name="IconPixmap" type="a(iiay)" access="read"/>
  <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
  <property name="ItemIsMenu" type="b" access="read"/>
  <property name="Menu" type="o" access="read"/>
  <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
  <signal name="NewTitle"/>
  <signal name="NewIcon"/>
  <signal name="NewToolTip"/>
  <signal name="NewStatus"><arg name="status" type="s"/></signal>
</interface></node>)xml";

// Compares the fields build_menus uses, in order, so a reordered menu counts as changed. A further
// field shown in the menus has to be compared here, or changes to it would not rebuild them.
bool same_items(const std::vector<MenuItem>& a, const std::vector<MenuItem>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].id != b[i].id || a[i].text != b[i].text || a[i].enabled != b[i].enabled) return false;
  }
  return true;
}

// Two missing icons are the same. The sizes are compared besides the pixels, since a 2 by 8 and a
// 4 by 4 picture have equally many bytes.
bool same_icon(const std::optional<Icon>& a, const std::optional<Icon>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || (a->width == b->width && a->height == b->height && a->rgba == b->rgba);
}

// Holds when there are exactly four bytes for each pixel, so 16 by 16 needs 1024. The code that
// reads pixels by width and height checks this first, as a shorter buffer would be read past its
// end.
bool whole(const Icon& icon) {
  return icon.width > 0 && icon.height > 0 && icon.rgba.size() == std::size_t(icon.width) * icon.height * 4;
}

// An object path element: letters, digits and underscores only.
std::string path_element(const std::string& id) {
  // An empty path element is not allowed, so an empty id becomes an underscore; "my-icon.1"
  // becomes "my_icon_1".
  std::string out = id.empty() ? "_" : id;
  for (char& c : out) {
    if (!g_ascii_isalnum(c)) c = '_';
  }
  return out;
}

// The id travels on the widget itself, where build_menus put it, so the handler does not depend on
// positions in tray.items.
void on_menu_item(GtkMenuItem* item, gpointer tray) {
  auto* native = static_cast<GtkHost::NativeTray*>(tray);
  const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "pylarix-item"));
  native->host->menu_item_activated(*native, id ? id : "");
}

void on_bus_menu_item(DbusmenuMenuitem* item, guint, gpointer tray) {
  auto* native = static_cast<GtkHost::NativeTray*>(tray);
  const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "pylarix-item"));
  native->host->menu_item_activated(*native, id ? id : "");
}

// The panel is about to show the item's menu: for the icon that is a right click.
gboolean on_bus_menu_shown(DbusmenuMenuitem*, gpointer tray) {
  auto* native = static_cast<GtkHost::NativeTray*>(tray);
  TrayIconEvent event;
  event.id = native->id;
  event.button = MouseButton::Right;
  // The last argument says that the panel shows the menu, which keeps icon_clicked from popping up
  // a second one.
  native->host->icon_clicked(*native, event, nullptr, true);
  return FALSE;
}

// The panel's calls on the item: a left click activates it, a middle click is the secondary
// activation, and a panel that shows no dbusmenu asks for the context menu.
void on_item_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                  GVariant* parameters, GDBusMethodInvocation* invocation, gpointer tray) {
  auto* native = static_cast<GtkHost::NativeTray*>(tray);
  TrayIconEvent event;
  event.id = native->id;
  const std::string name = method;
  if (name == "Activate" || name == "SecondaryActivate" || name == "ContextMenu") {
    gint32 x = 0, y = 0;
    g_variant_get(parameters, "(ii)", &x, &y);
    event.position = {x, y};
    event.button = name == "Activate" ? MouseButton::Left
                   : name == "SecondaryActivate" ? MouseButton::Middle
                                                 : MouseButton::Right;
    // Answered before the handler runs, so the panel does not wait for it. The handler may also
    // remove this icon, so the tray is not touched after icon_clicked returns.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    native->host->icon_clicked(*native, event, nullptr, false);
    return;
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);  // Scroll: nothing to do
}

GVariant* on_item_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                           gpointer tray) {
  auto* native = static_cast<GtkHost::NativeTray*>(tray);
  return native->host->item_property(*native, name);
}

// There is no setter, as the interface declares its properties read-only.
const GDBusInterfaceVTable kItemCalls = {on_item_call, on_item_property, nullptr, {}};

G_GNUC_BEGIN_IGNORE_DEPRECATIONS
// The XEmbed icon's button events, as the tray delivers them to its plug.
gboolean on_embedded_button(GtkStatusIcon*, GdkEventButton* button, gpointer tray) {
  auto* native = static_cast<GtkHost::NativeTray*>(tray);
  TrayIconEvent event;
  event.id = native->id;
  switch (button->button) {
    case 1: event.button = MouseButton::Left; break;
    case 2: event.button = MouseButton::Middle; break;
    case 3: event.button = MouseButton::Right; break;
    default: return TRUE;
  }
  // GDK reports a double click as press, release, press, double press, release; the handler
  // therefore gets the ordinary events as well as one DoubleClick. A triple press is dropped, and
  // a release leaves kind and state at the event's defaults.
  if (button->type == GDK_BUTTON_PRESS) {
    event.button_state = MouseButtonState::Down;
  } else if (button->type == GDK_2BUTTON_PRESS) {
    event.kind = TrayIconEvent::Kind::DoubleClick;
  } else if (button->type != GDK_BUTTON_RELEASE) {
    return TRUE;
  }
  // GDK gives logical coordinates, while the event carries physical pixels: 100 at a scale of 2
  // becomes 200.
  const int scale = button->window ? gdk_window_get_scale_factor(button->window) : 1;
  event.position = {static_cast<std::int32_t>(button->x_root * scale), static_cast<std::int32_t>(button->y_root * scale)};
  native->host->icon_clicked(*native, event, reinterpret_cast<const GdkEvent*>(button), false);
  return TRUE;
}
G_GNUC_END_IGNORE_DEPRECATIONS

GdkPixbuf* pixbuf_of(const Icon& icon) {
  // The pixels are copied and the pixbuf holds its own reference to the copy, so it stays valid
  // after the icon changes or goes away.
  GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                                static_cast<int>(icon.height), static_cast<int>(icon.width * 4));
  g_bytes_unref(bytes);
  return pixbuf;
}

// A panel that shows status-notifier items has registered with the watcher on the session bus.
bool status_notifier_host_present(GDBusConnection* bus) {
  if (!bus) return false;
  // Blocks the calling thread for at most a second and does not start a watcher that is not
  // running. Later changes are followed by ask_for_notifier_host, which does not block.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, kWatcher, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", kWatcher, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, 1000, nullptr, nullptr);
  // No watcher, an error and a timeout all count as no host.
  if (!reply) return false;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  const bool registered = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
  g_variant_unref(value);
  g_variant_unref(reply);
  return registered;
}

// An XEmbed system tray owns the screen's tray selection.
bool xembed_tray_present() {
  GdkDisplay* display = gdk_display_get_default();
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  // The selection carries the screen number, for instance _NET_SYSTEM_TRAY_S0 on screen 0. An
  // owner means that a tray is running.
  const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(x));
  return XGetSelectionOwner(x, XInternAtom(x, selection.c_str(), False)) != None;
}

}  // namespace

// The status-notifier item and its menu live on the session bus, and GLib warns at every start
// when there is none (a bare X session, a terminal over ssh -X). A bus of the host's own then
// stands in: nothing on it shows the item, so the icon goes to an XEmbed tray.
void GtkHost::start_session_bus_if_missing() {
  // With a session bus already reachable nothing is started and session_bus_ stays 0, so
  // stop_session_bus has nothing to end.
  if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
    keep_running_without_bus(bus);
    g_object_unref(bus);
    return;
  }
  // Without forking, the daemon keeps the process id that the spawn returns, which
  // stop_session_bus needs. It prints its address to standard output, which is the pipe read
  // below.
  gchar* argv[] = {const_cast<gchar*>("dbus-daemon"), const_cast<gchar*>("--session"), const_cast<gchar*>("--nofork"),
                   const_cast<gchar*>("--nopidfile"), const_cast<gchar*>("--print-address=1"), nullptr};
  // A group of its own keeps the terminal's Ctrl+C, meant for the program, from the bus (the
  // program ends it itself); and it ends with the program, however the program ends.
  pid_t parent = ::getpid();
  auto own_group_with_parent = +[](gpointer parent) {
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The death signal covers only a parent that ends after prctl. Had the program ended just
    // before, the child would already have another parent, so it checks and leaves by itself.
    if (::getppid() != *static_cast<pid_t*>(parent)) ::_exit(1);
  };
  GPid pid = 0;
  gint out = -1;
  // Leaving the child unreaped lets stop_session_bus wait for it. It also makes the daemon a
  // direct child of the program, which the parent check above relies on.
  if (!g_spawn_async_with_pipes(nullptr, argv, nullptr,
                                static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                                                         G_SPAWN_STDERR_TO_DEV_NULL),
                                own_group_with_parent, &parent, &pid, nullptr, &out, nullptr, nullptr)) {
    return;  // then the icon goes to an XEmbed tray only
  }
  session_bus_ = pid;
  GIOChannel* channel = g_io_channel_unix_new(out);
  g_io_channel_set_close_on_unref(channel, TRUE);
  gchar* line = nullptr;
  // Waits until the daemon has printed its address, or has closed the pipe by ending. The address
  // must be in the environment before the session bus is asked for again, as that is where GLib
  // looks for it.
  if (g_io_channel_read_line(channel, &line, nullptr, nullptr, nullptr) == G_IO_STATUS_NORMAL && line) {
    g_strstrip(line);
    g_setenv("DBUS_SESSION_BUS_ADDRESS", line, TRUE);
  }
  g_free(line);
  g_io_channel_unref(channel);
  if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
    keep_running_without_bus(bus);
    g_object_unref(bus);
  }
}

// GLib raises SIGTERM when the shared session connection closes; the program goes on without it
// (only the tray icon needs it) and ends when the user quits.
void GtkHost::keep_running_without_bus(GDBusConnection* bus) { g_dbus_connection_set_exit_on_close(bus, FALSE); }

// The check on the id also protects the program itself: kill with 0 would signal its whole process
// group. Clearing the id at the end makes a second call do nothing.
void GtkHost::stop_session_bus() {
  if (session_bus_ <= 0) return;
  ::kill(session_bus_, SIGTERM);
  // Collects the ended daemon so that it does not remain as a zombie; a wait interrupted by a
  // signal is taken up again.
  while (::waitpid(session_bus_, nullptr, 0) < 0 && errno == EINTR) {
  }
  g_spawn_close_pid(session_bus_);
  session_bus_ = 0;
}

bool GtkHost::desktop_tray_present() { return status_notifier_host_present(bus_) || xembed_tray_present(); }

// On the UI thread the change is applied at once; otherwise it is posted with a copy of the id.
// The job checks again, since the host may have finished before its turn comes.
void GtkHost::tray_changed(const std::string& id) {
  if (applying_now()) return sync_tray(id);
  post([this, id] {
    if (applying_now()) sync_tray(id);
  });
}

void GtkHost::menu_item_activated(NativeTray& tray, const std::string& item) {
  (void)core_.tray.deliver_menu_click(tray.id, item);
}

void GtkHost::icon_clicked(NativeTray& tray, const TrayIconEvent& event, const GdkEvent* trigger,
                           bool panel_shows_menu) {
  // Copied because the handler can remove the icon and with it the tray reference. After delivery
  // only the fresh lookup is used, and the state is read anew so that changes made by the handler
  // count.
  const std::string id = tray.id;
  (void)core_.tray.deliver_icon_event(event);
  // The handler may have removed the icon.
  auto found = trays_.find(id);
  auto state = core_.tray.state(id);
  if (panel_shows_menu || found == trays_.end() || !state || !found->second->menu || state->menu.empty()) return;
  // The menu opens when the button comes up, not when it goes down, and not on a double click. The
  // left button opens it only where the icon's state asks for that.
  const bool opens_menu =
      event.kind == TrayIconEvent::Kind::Click && event.button_state == MouseButtonState::Up &&
      (event.button == MouseButton::Right || (event.button == MouseButton::Left && state->show_menu_on_left_click));
  if (opens_menu) gtk_menu_popup_at_pointer(GTK_MENU(found->second->menu), trigger);
}

// Answers from the fields of the tray at the time of asking, which is why sync_tray updates them
// before it signals a change.
GVariant* GtkHost::item_property(NativeTray& tray, const char* name) {
  const std::string property = name;
  if (property == "Category") return g_variant_new_string("ApplicationStatus");
  if (property == "Id") return g_variant_new_string(tray.id.c_str());
  if (property == "Title") return g_variant_new_string(tray.tooltip.c_str());
  if (property == "Status") return g_variant_new_string("Active");
  if (property == "WindowId") return g_variant_new_int32(0);
  if (property == "IconThemePath") return g_variant_new_string(tray.icon_name.empty() ? "" : tray_icon_folder_.c_str());
  if (property == "IconName") return g_variant_new_string(tray.icon_name.c_str());
  if (property == "ItemIsMenu") return g_variant_new_boolean(FALSE);
  // Must be the path at which export_item places the menu server.
  if (property == "Menu") return g_variant_new_object_path((tray.item_path + "/Menu").c_str());
  // Pixels as the panels take them: ARGB, each channel a byte, in that order.
  GVariantBuilder pixmaps;
  g_variant_builder_init(&pixmaps, G_VARIANT_TYPE("a(iiay)"));
  // A missing or incomplete picture leaves the list empty, which is still a valid answer. The
  // tooltip uses the same builder without any picture in it.
  if (property == "IconPixmap" && tray.icon && whole(*tray.icon)) {
    const std::vector<std::uint8_t>& rgba = tray.icon->rgba;
    std::vector<std::uint8_t> argb(rgba.size());
    // Moves alpha to the front: the bytes 10, 20, 30, 255 become 255, 10, 20, 30.
    for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
      argb[i] = rgba[i + 3];
      argb[i + 1] = rgba[i];
      argb[i + 2] = rgba[i + 1];
      argb[i + 3] = rgba[i + 2];
    }
    g_variant_builder_add(&pixmaps, "(ii@ay)", static_cast<gint32>(tray.icon->width),
                          static_cast<gint32>(tray.icon->height),
                          g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1));
  }
  if (property == "IconPixmap") return g_variant_builder_end(&pixmaps);
  if (property == "ToolTip") return g_variant_new("(s@a(iiay)ss)", "", g_variant_builder_end(&pixmaps), tray.tooltip.c_str(), "");
  // The declared properties have all been answered by now. For any other name the builder was not
  // used up, so its memory is released here.
  g_variant_builder_clear(&pixmaps);
  return nullptr;
}

// Brings the native icon in line with the framework's state, creating, updating or removing it.
// Running it again without a change sends no signals and rebuilds nothing.
void GtkHost::sync_tray(const std::string& id) {
  auto state = core_.tray.state(id);
  auto found = trays_.find(id);
  if (!state) {
    if (found == trays_.end()) return;
    destroy_tray(*found->second);
    trays_.erase(found);
    return;
  }
  bool created = false;
  if (found == trays_.end()) {
    // The bus is looked for once, with the first icon. If there is none, bus_ stays null and the
    // functions that export, register and signal return early, which leaves the XEmbed icon.
    if (!bus_looked_up_) {
      bus_looked_up_ = true;
      bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
      tray_calls_ = g_cancellable_new();
      notifier_host_ = status_notifier_host_present(bus_);
    }
    // Allocated on its own because its address is handed to D-Bus and GTK handlers as their data;
    // it must not move while they are connected.
    auto tray = std::make_unique<NativeTray>();
    tray->host = this;
    tray->id = id;
    tray->item_path = "/org/pylarix/StatusNotifierItem/" + path_element(id);
    found = trays_.emplace(id, std::move(tray)).first;
    created = true;
  }
  NativeTray& tray = *found->second;
  // Compared before the new value is stored. A new icon needs no change signal, as its first
  // values are read when the panel takes it up.
  const bool tooltip_changed = !created && tray.tooltip != state->tooltip;
  tray.tooltip = state->tooltip;
  const bool icon_changed = created || !same_icon(tray.icon, state->icon);
  if (icon_changed) {
    tray.icon = state->icon;
    tray.icon_name = tray.icon ? write_tray_icon(tray, *tray.icon) : std::string();
  }
  // A new icon gets its menus even when they are empty, because export_item passes menu_root on to
  // the menu server.
  if (created || !same_items(tray.items, state->menu)) {
    tray.items = state->menu;
    build_menus(tray);
  }
  if (created) {
    // The order matters: registering needs an exported item and a known watcher. For the first
    // icon the watcher's owner is not known yet, so register_item does nothing and the appeared
    // callback registers it later; further icons can register right away.
    export_item(tray);
    watch_notifier_watcher();
    register_item(tray);
  } else {
    // Title and tooltip are both filled from the same text, so a change concerns both.
    if (tooltip_changed) emit_item_signal(tray, "NewTitle"), emit_item_signal(tray, "NewToolTip");
    if (icon_changed) emit_item_signal(tray, "NewIcon");
  }
  place_embedded(tray, created || tooltip_changed || icon_changed);
  // Told at most once, with the first icon, when neither kind of tray is there to show it.
  if (created && !tray_host_checked_) {
    tray_host_checked_ = true;
    if (!notifier_host_ && !xembed_tray_present() && core_.options.on_no_desktop_tray) {
      core_.options.on_no_desktop_tray();
    }
  }
}

// Builds the same entries twice: a GTK menu that the host pops up itself and a dbusmenu tree that
// the panel reads. Both carry the entry's id, so a click in either ends in menu_item_activated.
void GtkHost::build_menus(NativeTray& tray) {
  GtkWidget* menu = gtk_menu_new();
  g_object_ref_sink(menu);
  DbusmenuMenuitem* root = dbusmenu_menuitem_new();
  for (const MenuItem& entry : tray.items) {
    GtkWidget* item = gtk_menu_item_new_with_label(entry.text.c_str());
    g_object_set_data_full(G_OBJECT(item), "pylarix-item", g_strdup(entry.id.c_str()), g_free);
    gtk_widget_set_sensitive(item, entry.enabled);
    g_signal_connect(item, "activate", G_CALLBACK(on_menu_item), &tray);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);

    DbusmenuMenuitem* shared = dbusmenu_menuitem_new();
    dbusmenu_menuitem_property_set(shared, DBUSMENU_MENUITEM_PROP_LABEL, entry.text.c_str());
    dbusmenu_menuitem_property_set_bool(shared, DBUSMENU_MENUITEM_PROP_ENABLED, entry.enabled);
    g_object_set_data_full(G_OBJECT(shared), "pylarix-item", g_strdup(entry.id.c_str()), g_free);
    g_signal_connect(shared, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(on_bus_menu_item), &tray);
    dbusmenu_menuitem_child_append(root, shared);
    // The root holds its own reference to the entry, so the one from its creation is given up.
    g_object_unref(shared);
  }
  gtk_widget_show_all(menu);
  g_signal_connect(root, DBUSMENU_MENUITEM_SIGNAL_ABOUT_TO_SHOW, G_CALLBACK(on_bus_menu_shown), &tray);
  // Destroying takes the old menu apart, and the unref then drops the reference taken when it was
  // built.
  if (tray.menu) {
    gtk_widget_destroy(tray.menu);
    g_object_unref(tray.menu);
  }
  tray.menu = menu;
  // The server gets the new root before the old one is released. On the first build there is no
  // server yet, and export_item sets the root.
  if (tray.menu_server) dbusmenu_server_set_root(tray.menu_server, root);
  if (tray.menu_root) g_object_unref(tray.menu_root);
  tray.menu_root = root;
}

// On failure item_registration stays 0. The other functions take that as a sign that there is no
// item: nothing is registered or signalled, and place_embedded keeps the XEmbed icon.
void GtkHost::export_item(NativeTray& tray) {
  if (!bus_) return;
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kItemInterface, nullptr);
  if (!node) return;
  tray.item_registration = g_dbus_connection_register_object(bus_, tray.item_path.c_str(), node->interfaces[0],
                                                             &kItemCalls, &tray, nullptr, nullptr);
  // The registration keeps its own reference to the interface description, so the parsed node can
  // go.
  g_dbus_node_info_unref(node);
  if (!tray.item_registration) return;
  tray.menu_server = dbusmenu_server_new((tray.item_path + "/Menu").c_str());
  dbusmenu_server_set_root(tray.menu_server, tray.menu_root);
}

// The signal carries no value; it tells the panel to read the property again.
void GtkHost::emit_item_signal(NativeTray& tray, const char* signal) {
  if (!bus_ || !tray.item_registration) return;
  g_dbus_connection_emit_signal(bus_, nullptr, tray.item_path.c_str(), kItem, signal, nullptr, nullptr);
}

// The item goes to the watcher by its path; the watcher takes the connection's name with it.
void GtkHost::register_item(NativeTray& tray) {
  // Without a known watcher this does nothing; once one appears, its callback registers the items
  // of all the trays.
  if (!bus_ || watcher_owner_.empty() || !tray.item_registration) return;
  g_dbus_connection_call(bus_, kWatcher, kWatcherPath, kWatcher, "RegisterStatusNotifierItem",
                         g_variant_new("(s)", tray.item_path.c_str()), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1,
                         tray_calls_, nullptr, nullptr);
}

// Panels come and go: a watcher that appears takes the items, and whether a host shows them
// decides between the item and the XEmbed icon.
void GtkHost::watch_notifier_watcher() {
  // One watch serves all the icons, so later calls return here.
  if (!bus_ || watcher_watch_) return;
  auto appeared = +[](GDBusConnection* bus, const gchar*, const gchar* owner, gpointer self) {
    auto* host = static_cast<GtkHost*>(self);
    host->watcher_owner_ = owner;
    // A watcher that restarts has a new owner name, so the subscription to the earlier owner is
    // dropped before the next one is made.
    if (host->host_registered_signal_) g_dbus_connection_signal_unsubscribe(bus, host->host_registered_signal_);
    host->host_registered_signal_ = g_dbus_connection_signal_subscribe(
        bus, owner, kWatcher, nullptr, kWatcherPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal, GVariant*, gpointer self) {
          const std::string name = signal;
          if (name == "StatusNotifierHostRegistered" || name == "StatusNotifierHostUnregistered") {
            static_cast<GtkHost*>(self)->ask_for_notifier_host();
          }
        },
        host, nullptr);
    // A watcher that has just appeared knows none of the items, so each is registered again.
    for (auto& [id, tray] : host->trays_) host->register_item(*tray);
    host->ask_for_notifier_host();
  };
  // GLib also calls this when the name has no owner at the start, and with a null bus when the
  // connection has closed, hence the check before unsubscribing.
  auto vanished = +[](GDBusConnection* bus, const gchar*, gpointer self) {
    auto* host = static_cast<GtkHost*>(self);
    if (host->host_registered_signal_ && bus) g_dbus_connection_signal_unsubscribe(bus, host->host_registered_signal_);
    host->host_registered_signal_ = 0;
    host->watcher_owner_.clear();
    host->set_notifier_host(false);
  };
  watcher_watch_ = g_bus_watch_name_on_connection(bus_, kWatcher, G_BUS_NAME_WATCHER_FLAGS_NONE, appeared, vanished,
                                                  this, nullptr);
}

// Asks for the current state instead of relying on the signal's name: with two hosts registered,
// one leaving does not mean that none is left. The answer comes later, without blocking the UI
// thread.
void GtkHost::ask_for_notifier_host() {
  if (!bus_) return;
  g_dbus_connection_call(
      bus_, kWatcher, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", kWatcher, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, tray_calls_,
      +[](GObject* bus, GAsyncResult* result, gpointer self) {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
        if (error) {
          // A cancelled call must not touch the host, which may be gone by the time the callback
          // runs. Any other error counts as no host.
          const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
          g_error_free(error);
          if (!cancelled) static_cast<GtkHost*>(self)->set_notifier_host(false);
          return;  // cancelled: the host is finishing
        }
        GVariant* value = nullptr;
        g_variant_get(reply, "(v)", &value);
        const bool registered = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
        g_variant_unref(value);
        g_variant_unref(reply);
        static_cast<GtkHost*>(self)->set_notifier_host(registered);
      },
      this);
}

void GtkHost::set_notifier_host(bool present) {
  if (notifier_host_ == present) return;
  notifier_host_ = present;
  // The pictures and texts have not changed, so false is passed; an icon created by the switch is
  // filled in all the same.
  for (auto& [id, tray] : trays_) place_embedded(*tray, false);
}

G_GNUC_BEGIN_IGNORE_DEPRECATIONS
// The XEmbed icon shows while no status-notifier host shows the item; it docks in an XEmbed tray
// whenever one runs.
void GtkHost::place_embedded(NativeTray& tray, bool changed) {
  // Both conditions are needed: an item that could not be exported stays visible as an XEmbed icon
  // even when a host is present.
  if (notifier_host_ && tray.item_registration) {
    if (tray.embedded) g_object_unref(tray.embedded), tray.embedded = nullptr;
    return;
  }
  const bool created = !tray.embedded;
  if (created) {
    tray.embedded = gtk_status_icon_new();
    gtk_status_icon_set_name(tray.embedded, tray.id.c_str());
    g_signal_connect(tray.embedded, "button-press-event", G_CALLBACK(on_embedded_button), &tray);
    g_signal_connect(tray.embedded, "button-release-event", G_CALLBACK(on_embedded_button), &tray);
  }
  if (created || changed) {
    gtk_status_icon_set_title(tray.embedded, tray.tooltip.c_str());
    gtk_status_icon_set_tooltip_text(tray.embedded, tray.tooltip.c_str());
    // Only a complete picture is handed over; otherwise the icon is cleared, so that an earlier
    // picture does not remain.
    if (tray.icon && whole(*tray.icon)) {
      GdkPixbuf* pixbuf = pixbuf_of(*tray.icon);
      gtk_status_icon_set_from_pixbuf(tray.embedded, pixbuf);
      g_object_unref(pixbuf);
    } else {
      gtk_status_icon_set_from_pixbuf(tray.embedded, nullptr);
    }
  }
  gtk_status_icon_set_visible(tray.embedded, TRUE);
}

// Needs bus_ to be alive while the item is registered. The object is taken off the bus before the
// caller frees the tray, since D-Bus calls receive its address. Fields are reset as they are
// released, so a second call does nothing.
void GtkHost::destroy_tray(NativeTray& tray) {
  if (tray.embedded) g_object_unref(tray.embedded), tray.embedded = nullptr;
  G_GNUC_END_IGNORE_DEPRECATIONS
  if (tray.item_registration) g_dbus_connection_unregister_object(bus_, tray.item_registration);
  tray.item_registration = 0;
  if (tray.menu_server) g_object_unref(tray.menu_server), tray.menu_server = nullptr;
  if (tray.menu_root) g_object_unref(tray.menu_root), tray.menu_root = nullptr;
  if (tray.menu) {
    gtk_widget_destroy(tray.menu);
    g_object_unref(tray.menu);
    tray.menu = nullptr;
  }
}

void GtkHost::stop_trays() {
  // The trays go first because unregistering their items uses bus_, which is dropped further down.
  for (auto& [id, tray] : trays_) destroy_tray(*tray);
  trays_.clear();
  if (watcher_watch_) g_bus_unwatch_name(watcher_watch_), watcher_watch_ = 0;
  if (host_registered_signal_) g_dbus_connection_signal_unsubscribe(bus_, host_registered_signal_);
  host_registered_signal_ = 0;
  // Cancels calls still on their way, so that their callbacks see the cancellation and leave the
  // host alone.
  if (tray_calls_) g_cancellable_cancel(tray_calls_), g_object_unref(tray_calls_), tray_calls_ = nullptr;
  // Messages still queued are written out before the connection is given up.
  if (bus_) g_dbus_connection_flush_sync(bus_, nullptr, nullptr), g_object_unref(bus_), bus_ = nullptr;
  if (!tray_icon_folder_.empty()) {
    // The folder has to be emptied first, as g_rmdir removes only empty directories.
    if (GDir* dir = g_dir_open(tray_icon_folder_.c_str(), 0, nullptr)) {
      while (const char* name = g_dir_read_name(dir)) g_remove((tray_icon_folder_ + "/" + name).c_str());
      g_dir_close(dir);
    }
    g_rmdir(tray_icon_folder_.c_str());
  }
}

// The item names its picture in a folder besides sending its pixels, for the panels that take
// icons by name: each new picture gets a new name, since the panels keep the picture of a name
// they have seen.
std::string GtkHost::write_tray_icon(NativeTray& tray, const Icon& icon) {
  // Every failure gives an empty name, and item_property then leaves out the folder as well.
  // Panels can still take the pixels from IconPixmap.
  if (!whole(icon)) return {};
  // Created with the first picture and shared by all the icons; stop_trays removes it.
  if (tray_icon_folder_.empty()) {
    gchar* folder = g_dir_make_tmp("pylarix-tray-XXXXXX", nullptr);
    if (!folder) return {};
    tray_icon_folder_ = folder;
    g_free(folder);
  }
  // The counter belongs to the icon and only grows, so the pictures of an icon "app" are named
  // app-1, app-2 and so on.
  std::string name = tray.id + "-" + std::to_string(++tray.icon_serial);
  // This pixbuf borrows the icon's pixels without copying them, so it must be released before the
  // icon can change; it is saved and dropped within this call.
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                               static_cast<int>(icon.height), static_cast<int>(icon.width * 4), nullptr, nullptr);
  const std::string path = tray_icon_folder_ + "/" + name + ".png";
  const bool saved = gdk_pixbuf_save(pixbuf, path.c_str(), "png", nullptr, nullptr);
  g_object_unref(pixbuf);
  return saved ? name : std::string();
}

}  // namespace shell::detail
