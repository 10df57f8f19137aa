// Tray icons of the gtk host: Ayatana AppIndicator icons (StatusNotifierItem over D-Bus) with
// their menus. The indicator reports no clicks on the icon itself: the panel shows the menu on a
// click, so icon events (left click, double click) never reach the icon's handler here; the
// menu items do.

#include <gdk/gdkx.h>
#include <libayatana-appindicator/app-indicator.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <X11/Xlib.h>

#include <cerrno>

#include "shell/gtk_host.h"

namespace shell::detail {

namespace {

bool same_items(const std::vector<MenuItem>& a, const std::vector<MenuItem>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].id != b[i].id || a[i].text != b[i].text || a[i].enabled != b[i].enabled) return false;
  }
  return true;
}

bool same_icon(const std::optional<Icon>& a, const std::optional<Icon>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || (a->width == b->width && a->height == b->height && a->rgba == b->rgba);
}

void on_menu_item(GtkMenuItem* item, gpointer tray) {
  auto* native = static_cast<GtkHost::NativeTray*>(tray);
  const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "pylarix-item"));
  native->host->menu_item_activated(*native, id ? id : "");
}

// A panel that shows status-notifier items has registered with the watcher on the session bus.
bool status_notifier_host_present() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.kde.StatusNotifierWatcher", "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, 1000, nullptr, nullptr);
  g_object_unref(bus);
  if (!reply) return false;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  const bool registered = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
  g_variant_unref(value);
  g_variant_unref(reply);
  return registered;
}

// An XEmbed system tray owns the screen's tray selection; the indicator falls back to it.
bool xembed_tray_present() {
  GdkDisplay* display = gdk_display_get_default();
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(x));
  return XGetSelectionOwner(x, XInternAtom(x, selection.c_str(), False)) != None;
}

}  // namespace

// The indicator and its menu talk to the panels over the session bus and warn at every start
// when there is none (a bare X session, a terminal over ssh -X). A bus of the host's own then
// stands in: nothing on it shows the icon, and the indicator falls back to an XEmbed tray.
void GtkHost::start_session_bus_if_missing() {
  if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
    keep_running_without_bus(bus);
    g_object_unref(bus);
    return;
  }
  gchar* argv[] = {const_cast<gchar*>("dbus-daemon"), const_cast<gchar*>("--session"), const_cast<gchar*>("--nofork"),
                   const_cast<gchar*>("--nopidfile"), const_cast<gchar*>("--print-address=1"), nullptr};
  // A group of its own keeps the terminal's Ctrl+C, meant for the program, from the bus (the
  // program ends it itself); and it ends with the program, however the program ends.
  pid_t parent = ::getpid();
  auto own_group_with_parent = +[](gpointer parent) {
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != *static_cast<pid_t*>(parent)) ::_exit(1);
  };
  GPid pid = 0;
  gint out = -1;
  if (!g_spawn_async_with_pipes(nullptr, argv, nullptr,
                                static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                                                         G_SPAWN_STDERR_TO_DEV_NULL),
                                own_group_with_parent, &parent, &pid, nullptr, &out, nullptr, nullptr)) {
    return;  // then the indicator says itself that it has no bus
  }
  session_bus_ = pid;
  GIOChannel* channel = g_io_channel_unix_new(out);
  g_io_channel_set_close_on_unref(channel, TRUE);
  gchar* line = nullptr;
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

void GtkHost::stop_session_bus() {
  if (session_bus_ <= 0) return;
  ::kill(session_bus_, SIGTERM);
  while (::waitpid(session_bus_, nullptr, 0) < 0 && errno == EINTR) {
  }
  g_spawn_close_pid(session_bus_);
  session_bus_ = 0;
}

bool GtkHost::desktop_tray_present() { return status_notifier_host_present() || xembed_tray_present(); }

void GtkHost::tray_changed(const std::string& id) {
  if (applying_now()) return sync_tray(id);
  post([this, id] {
    if (applying_now()) sync_tray(id);
  });
}

void GtkHost::menu_item_activated(NativeTray& tray, const std::string& item) {
  (void)core_.tray.deliver_menu_click(tray.id, item);
}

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
    auto tray = std::make_unique<NativeTray>();
    tray->host = this;
    tray->id = id;
    tray->indicator = app_indicator_new(id.c_str(), "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    found = trays_.emplace(id, std::move(tray)).first;
    created = true;
  }
  NativeTray& tray = *found->second;
  // The panels show the title as the icon's tooltip.
  app_indicator_set_title(tray.indicator, state->tooltip.c_str());
  if (created || !same_icon(tray.icon, state->icon)) {
    tray.icon = state->icon;
    if (tray.icon) {
      std::string name = write_tray_icon(tray, *tray.icon);
      if (!name.empty()) {
        app_indicator_set_icon_theme_path(tray.indicator, tray_icon_folder_.c_str());
        app_indicator_set_icon_full(tray.indicator, name.c_str(), state->tooltip.c_str());
      }
    }
  }
  if (created || !same_items(tray.items, state->menu)) {
    tray.items = state->menu;
    GtkWidget* menu = gtk_menu_new();
    g_object_ref_sink(menu);
    for (const MenuItem& entry : tray.items) {
      GtkWidget* item = gtk_menu_item_new_with_label(entry.text.c_str());
      g_object_set_data_full(G_OBJECT(item), "pylarix-item", g_strdup(entry.id.c_str()), g_free);
      gtk_widget_set_sensitive(item, entry.enabled);
      g_signal_connect(item, "activate", G_CALLBACK(on_menu_item), &tray);
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    }
    gtk_widget_show_all(menu);
    app_indicator_set_menu(tray.indicator, GTK_MENU(menu));
    if (tray.menu) {
      gtk_widget_destroy(tray.menu);
      g_object_unref(tray.menu);
    }
    tray.menu = menu;
  }
  if (created) app_indicator_set_status(tray.indicator, APP_INDICATOR_STATUS_ACTIVE);
  if (created && !tray_host_checked_) {
    tray_host_checked_ = true;
    if (!desktop_tray_present() && core_.options.on_no_desktop_tray) core_.options.on_no_desktop_tray();
  }
}

void GtkHost::destroy_tray(NativeTray& tray) {
  app_indicator_set_status(tray.indicator, APP_INDICATOR_STATUS_PASSIVE);
  g_object_unref(tray.indicator);
  tray.indicator = nullptr;
  if (tray.menu) {
    gtk_widget_destroy(tray.menu);
    g_object_unref(tray.menu);
    tray.menu = nullptr;
  }
}

// The indicator takes icons by name from a folder: each new picture gets a new name, since the
// panels keep the picture of a name they have seen.
std::string GtkHost::write_tray_icon(NativeTray& tray, const Icon& icon) {
  if (icon.width == 0 || icon.height == 0 || icon.rgba.size() != std::size_t(icon.width) * icon.height * 4) return {};
  if (tray_icon_folder_.empty()) {
    gchar* folder = g_dir_make_tmp("pylarix-tray-XXXXXX", nullptr);
    if (!folder) return {};
    tray_icon_folder_ = folder;
    g_free(folder);
  }
  std::string name = tray.id + "-" + std::to_string(++tray.icon_serial);
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                               static_cast<int>(icon.height), static_cast<int>(icon.width * 4), nullptr, nullptr);
  const std::string path = tray_icon_folder_ + "/" + name + ".png";
  const bool saved = gdk_pixbuf_save(pixbuf, path.c_str(), "png", nullptr, nullptr);
  g_object_unref(pixbuf);
  return saved ? name : std::string();
}

}  // namespace shell::detail
