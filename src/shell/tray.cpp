/*
 * Keeps the state of the tray icons in a map keyed by id, with one mutex over every access.
 * Changes replace a field of the stored options, and readers get copies, so no reference into the
 * map leaves the lock. Events from the host look the icon up, copy its handler under the lock and
 * call it after the lock is released.
 */
#include "shell/tray.h"

#include <algorithm>

namespace shell {

Result<void> TrayService::create(TrayIconOptions options) {
  std::lock_guard lock(mutex_);
  if (icons_.count(options.id)) return Failure{"a tray icon with id `" + options.id + "` already exists"};
  // The key is copied first because the options are moved into the entry in the same call that
  // takes the key.
  std::string id = options.id;
  icons_.emplace(std::move(id), Entry{std::move(options), 0});
  return {};
}

bool TrayService::remove(std::string_view id) {
  std::lock_guard lock(mutex_);
  auto it = icons_.find(id);
  if (it == icons_.end()) return false;
  // A delivery that has already copied its handler can still call it after this.
  icons_.erase(it);
  return true;
}

std::optional<TrayIconState> TrayService::state(std::string_view id) const {
  std::lock_guard lock(mutex_);
  auto it = icons_.find(id);
  if (it == icons_.end()) return std::nullopt;
  const TrayIconOptions& o = it->second.options;
  return TrayIconState{o.id, o.icon.has_value(), o.tooltip, o.menu, o.show_menu_on_left_click, it->second.menu_opened};
}

std::vector<std::string> TrayService::ids() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& [id, entry] : icons_) out.push_back(id);
  return out;
}

namespace {
Failure no_icon(std::string_view id) { return Failure{"tray icon `" + std::string(id) + "` not found"}; }
}  // namespace

Result<void> TrayService::set_tooltip(std::string_view id, std::string tooltip) {
  std::lock_guard lock(mutex_);
  auto it = icons_.find(id);
  if (it == icons_.end()) return no_icon(id);
  it->second.options.tooltip = std::move(tooltip);
  return {};
}

Result<void> TrayService::set_icon(std::string_view id, std::optional<Icon> icon) {
  std::lock_guard lock(mutex_);
  auto it = icons_.find(id);
  if (it == icons_.end()) return no_icon(id);
  it->second.options.icon = std::move(icon);
  return {};
}

Result<void> TrayService::set_menu(std::string_view id, std::vector<MenuItem> menu) {
  std::lock_guard lock(mutex_);
  auto it = icons_.find(id);
  if (it == icons_.end()) return no_icon(id);
  it->second.options.menu = std::move(menu);
  return {};
}

bool TrayService::deliver_icon_event(const TrayIconEvent& event) {
  std::function<void(const TrayIconEvent&)> handler;
  {
    std::lock_guard lock(mutex_);
    auto it = icons_.find(event.id);
    if (it == icons_.end()) return false;
    const TrayIconOptions& o = it->second.options;
    // With a non-empty menu, a right release counts; a left release counts only with
    // show_menu_on_left_click. A press, a double click or the middle button does not.
    bool opens_menu = event.kind == TrayIconEvent::Kind::Click && event.button_state == MouseButtonState::Up &&
                      !o.menu.empty() &&
                      (event.button == MouseButton::Right ||
                       (event.button == MouseButton::Left && o.show_menu_on_left_click));
    if (opens_menu) ++it->second.menu_opened;
    // The copy outlives a removal of the icon, and calling it unlocked lets the handler use this
    // service: the mutex is not recursive.
    handler = o.on_icon_event;
  }
  if (handler) handler(event);
  return true;
}

bool TrayService::deliver_menu_click(std::string_view icon_id, std::string_view item_id) {
  std::function<void(const std::string&)> handler;
  {
    std::lock_guard lock(mutex_);
    auto it = icons_.find(icon_id);
    if (it == icons_.end()) return false;
    const auto& menu = it->second.options.menu;
    // Disabled items are passed over, so among items with the same id the first enabled one
    // matches.
    auto item = std::find_if(menu.begin(), menu.end(), [&](const MenuItem& m) { return m.id == item_id && m.enabled; });
    if (item == menu.end()) return false;
    handler = it->second.options.on_menu_event;
  }
  if (handler) handler(std::string(item_id));
  // True means that the item was found, even when no handler is set.
  return true;
}

}  // namespace shell
