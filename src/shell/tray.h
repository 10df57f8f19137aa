#pragma once
// The tray icon service: icons with an id, an image, a tooltip and a menu; icon events (clicks,
// double clicks, the pointer entering, moving, leaving) and menu events go to the icon's handlers.

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/context.h"
#include "shell/geometry.h"
#include "shell/result.h"

namespace shell {

struct MenuItem {
  std::string id;
  std::string text;
  bool enabled = true;
  std::optional<std::string> accelerator;
};

enum class MouseButton { Left, Right, Middle };
enum class MouseButtonState { Up, Down };

struct TrayIconEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave };
  Kind kind = Kind::Click;
  std::string id;  // the icon's id
  MouseButton button = MouseButton::Left;
  MouseButtonState button_state = MouseButtonState::Up;  // Click only
  PhysicalPosition position;
};

struct TrayIconOptions {
  std::string id;
  std::optional<Icon> icon;
  std::string tooltip;
  std::vector<MenuItem> menu;
  bool show_menu_on_left_click = true;
  std::function<void(const TrayIconEvent&)> on_icon_event;
  std::function<void(const std::string& menu_item_id)> on_menu_event;
};

struct TrayIconState {
  std::string id;
  bool has_icon = false;
  std::string tooltip;
  std::vector<MenuItem> menu;
  bool show_menu_on_left_click = true;
  unsigned menu_opened = 0;  // how often the menu was shown
};

class TrayService {
 public:
  // Fails with "a tray icon with id `<id>` already exists" for a taken id.
  Result<void> create(TrayIconOptions options);
  bool remove(std::string_view id);
  std::optional<TrayIconState> state(std::string_view id) const;
  std::vector<std::string> ids() const;
  Result<void> set_tooltip(std::string_view id, std::string tooltip);
  Result<void> set_icon(std::string_view id, std::optional<Icon> icon);
  Result<void> set_menu(std::string_view id, std::vector<MenuItem> menu);

  // Host side, on the UI thread. A button release that opens the menu (right button, or left
  // with show_menu_on_left_click) counts a menu opening; the icon handler gets every event.
  // False when there is no such icon.
  bool deliver_icon_event(const TrayIconEvent& event);
  // A click on a menu item: false when the icon, its menu or an enabled item of that id is missing.
  bool deliver_menu_click(std::string_view icon_id, std::string_view item_id);

 private:
  struct Entry {
    TrayIconOptions options;
    unsigned menu_opened = 0;
  };
  mutable std::mutex mutex_;
  std::map<std::string, Entry, std::less<>> icons_;
};

}  // namespace shell
