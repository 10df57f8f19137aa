// Tray icons of the gtk host: Ayatana AppIndicator icons (StatusNotifierItem over D-Bus) with
// their menus. The indicator reports no clicks on the icon itself: the panel shows the menu on a
// click, so icon events (left click, double click) never reach the icon's handler here; the
// menu items do.

#include <libayatana-appindicator/app-indicator.h>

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

}  // namespace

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
