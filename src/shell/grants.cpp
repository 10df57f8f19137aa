/*
 * Decides which windows may call which framework commands. The manifests give named sets of
 * commands, and the grants give such sets to window labels. The constructor joins the two once
 * into a map from command to grant indexes, and later queries read only that map and the grants.
 * Whatever no grant opens is refused, and a grant that names an unknown set stops construction
 * with an exception.
 */
#include "shell/grants.h"

#include <algorithm>
#include <stdexcept>

namespace shell {

namespace {

// Builds both names from the module: "event" with "listen" gives the set "core:event:default"
// holding "plugin:event|listen". The spelling must match what the page sends, because commands are
// compared as whole strings.
PermissionSet core_set(std::string module, std::initializer_list<const char*> commands) {
  PermissionSet set{"core:" + module + ":default", {}};
  for (const char* c : commands) set.commands.push_back("plugin:" + module + "|" + c);
  return set;
}

}  // namespace

// Identifiers must stay unique, since the lookup takes the first match. A set may be empty:
// granting "global-shortcut:default" is valid but opens nothing. Listing a command here only makes
// it grantable; answering it is up to framework_command.
std::vector<PermissionSet> framework_manifests() {
  return {
      core_set("app", {"version", "name", "framework_version", "identifier", "bundle_type",
                       "supports_multiple_windows", "register_listener", "remove_listener"}),
      core_set("event", {"listen", "unlisten", "emit", "emit_to"}),
      core_set("image", {"new", "from_bytes", "from_path", "rgba", "size"}),
      core_set("menu", {"new", "append", "prepend", "insert", "remove", "remove_at", "items", "get", "popup",
                        "create_default", "set_as_app_menu", "set_as_window_menu", "set_as_windows_menu_for_nsapp",
                        "set_as_help_menu_for_nsapp", "text", "set_text", "is_enabled", "set_enabled",
                        "set_accelerator", "is_checked", "set_checked", "set_icon"}),
      core_set("path", {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename",
                        "is_absolute"}),
      core_set("resources", {"close"}),
      core_set("tray", {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title",
                        "set_visible", "set_temp_dir_path", "set_icon_as_template", "set_icon_with_as_template",
                        "set_show_menu_on_left_click"}),
      core_set("webview", {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"}),
      core_set("window", {"get_all_windows", "scale_factor", "inner_position", "outer_position", "inner_size",
                          "outer_size", "is_fullscreen", "is_minimized", "is_maximized", "is_focused", "is_decorated",
                          "is_resizable", "is_maximizable", "is_minimizable", "is_closable", "is_visible",
                          "is_enabled", "is_always_on_top", "title", "theme", "current_monitor", "primary_monitor",
                          "monitor_from_point", "available_monitors", "cursor_position", "activity_name",
                          "scene_identifier", "internal_toggle_maximize"}),
      {"dialog:allow-open", {"plugin:dialog|open"}},
      {"dialog:allow-save", {"plugin:dialog|save"}},
      {"dialog:default", {"plugin:dialog|open", "plugin:dialog|save", "plugin:dialog|message", "plugin:dialog|ask",
                          "plugin:dialog|confirm"}},
      {"global-shortcut:default", {}},
      {"global-shortcut:allow-register", {"plugin:global-shortcut|register"}},
      {"global-shortcut:allow-unregister", {"plugin:global-shortcut|unregister"}},
      {"global-shortcut:allow-is-registered", {"plugin:global-shortcut|is_registered"}},
      {"updater:default", {"plugin:updater|check", "plugin:updater|download", "plugin:updater|install",
                           "plugin:updater|download_and_install"}},
  };
}

// The body reads the members because the parameters have been moved from by then.
PermissionAuthority::PermissionAuthority(std::vector<PermissionSet> manifests, std::vector<Grant> grants)
    : manifests_(std::move(manifests)), grants_(std::move(grants)) {
  for (std::size_t g = 0; g < grants_.size(); ++g) {
    for (const std::string& permission : grants_[g].permissions) {
      auto set = std::find_if(manifests_.begin(), manifests_.end(),
                              [&](const PermissionSet& s) { return s.identifier == permission; });
      // A misspelt permission fails at construction instead of silently leaving a window without
      // its commands.
      if (set == manifests_.end()) throw std::runtime_error("unknown permission " + permission);
      for (const std::string& command : set->commands) {
        auto& entry = resolved_[command];
        // Sets can overlap within one grant: "dialog:default" and "dialog:allow-open" both hold
        // "plugin:dialog|open", and the grant's index is still entered once. As g only rises, each
        // list stays in grant order.
        if (std::find(entry.begin(), entry.end(), g) == entry.end()) entry.push_back(g);
      }
    }
  }
}

// One matching grant is enough, and no grant can take away what another gives. Labels match
// exactly, so a grant for "main" does not cover "main-2", and a grant whose local is false opens
// nothing here although it is in the map.
bool PermissionAuthority::allows(std::string_view window_label, std::string_view command) const {
  auto it = resolved_.find(command);
  if (it == resolved_.end()) return false;
  for (std::size_t g : it->second) {
    const Grant& grant = grants_[g];
    if (grant.local && std::find(grant.windows.begin(), grant.windows.end(), window_label) != grant.windows.end()) {
      return true;
    }
  }
  return false;
}

// Asks allows for each command, so the list cannot disagree with the check made on a call. The
// name order comes from the map.
std::vector<std::string> PermissionAuthority::commands_for(std::string_view window_label) const {
  std::vector<std::string> out;
  for (const auto& [command, grants] : resolved_) {
    if (allows(window_label, command)) out.push_back(command);
  }
  return out;
}

std::string acl_refusal(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by ACL";
}

// Looks at the prefix only: "plugin:" alone passes and is rejected later by framework_command for
// having no bar.
bool is_framework_command(std::string_view command) { return command.starts_with("plugin:"); }

}  // namespace shell
