// Tray icons of the win32 host: notification-area icons (Shell_NotifyIconW, version 4) of a
// window that is never shown, their menus (TrackPopupMenuEx) on a right click, and the icons
// added again when the shell restarts (TaskbarCreated).

#include <windows.h>
// shellapi.h needs windows.h before it
#include <shellapi.h>

#include <algorithm>

#include "platform/win32/handle.h"
#include "shell/host_win32.h"

namespace shell::detail {

namespace {

bool same_icon(const std::optional<Icon>& a, const std::optional<Icon>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || (a->width == b->width && a->height == b->height && a->rgba == b->rgba);
}

// The picture at the system's small-icon size, each pixel the average of those it covers (the
// colours weighed by their alpha), as a 32-bit icon with its alpha.
HICON icon_of(const Icon& picture) {
  if (picture.width == 0 || picture.height == 0 || picture.rgba.size() != std::size_t(picture.width) * picture.height * 4) {
    return nullptr;
  }
  const int size = std::max(::GetSystemMetrics(SM_CXSMICON), 1);
  BITMAPV5HEADER header{};
  header.bV5Size = sizeof header;
  header.bV5Width = size;
  header.bV5Height = -size;  // top row first
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_BITFIELDS;
  header.bV5RedMask = 0x00FF0000;
  header.bV5GreenMask = 0x0000FF00;
  header.bV5BlueMask = 0x000000FF;
  header.bV5AlphaMask = 0xFF000000;
  void* bits = nullptr;
  HDC screen = ::GetDC(nullptr);
  HBITMAP colour =
      ::CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS, &bits, nullptr, 0);
  ::ReleaseDC(nullptr, screen);
  if (!colour || !bits) return nullptr;
  auto* out = static_cast<std::uint8_t*>(bits);
  for (int y = 0; y < size; ++y) {
    const std::uint32_t top = std::uint32_t(y) * picture.height / size;
    const std::uint32_t bottom = std::max(top + 1, std::uint32_t(y + 1) * picture.height / size);
    for (int x = 0; x < size; ++x) {
      const std::uint32_t left = std::uint32_t(x) * picture.width / size;
      const std::uint32_t right = std::max(left + 1, std::uint32_t(x + 1) * picture.width / size);
      std::uint64_t r = 0, g = 0, b = 0, a = 0, n = 0;
      for (std::uint32_t sy = top; sy < bottom; ++sy) {
        for (std::uint32_t sx = left; sx < right; ++sx) {
          const std::uint8_t* p = &picture.rgba[(std::size_t(sy) * picture.width + sx) * 4];
          r += std::uint64_t(p[0]) * p[3];
          g += std::uint64_t(p[1]) * p[3];
          b += std::uint64_t(p[2]) * p[3];
          a += p[3];
          ++n;
        }
      }
      std::uint8_t* q = &out[(std::size_t(y) * size + x) * 4];
      q[0] = a ? static_cast<std::uint8_t>(b / a) : 0;
      q[1] = a ? static_cast<std::uint8_t>(g / a) : 0;
      q[2] = a ? static_cast<std::uint8_t>(r / a) : 0;
      q[3] = static_cast<std::uint8_t>(a / n);
    }
  }
  // The mask is not used where the colour has alpha; it must still be there, and be blank.
  const std::vector<std::uint8_t> blank(std::size_t((size + 15) / 16 * 2) * size, 0);
  HBITMAP mask = ::CreateBitmap(size, size, 1, 1, blank.data());
  ICONINFO info{};
  info.fIcon = TRUE;
  info.hbmMask = mask;
  info.hbmColor = colour;
  HICON icon = mask ? ::CreateIconIndirect(&info) : nullptr;
  ::DeleteObject(colour);
  if (mask) ::DeleteObject(mask);
  return icon;
}

// At most the 127 characters the shell keeps, never half of a surrogate pair.
void copy_tip(const std::wstring& text, WCHAR (&tip)[128]) {
  std::size_t length = std::min<std::size_t>(text.size(), 127);
  if (length < text.size() && length > 0 && IS_HIGH_SURROGATE(text[length - 1])) --length;
  std::copy_n(text.begin(), length, tip);
  tip[length] = L'\0';
}

}  // namespace

void Win32Host::tray_changed(const std::string& id) {
  if (applying_now()) return sync_tray(id);
  post([this, id] {
    if (applying_now()) sync_tray(id);
  });
}

bool Win32Host::notify(NativeTray& tray, DWORD action) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = tray_window_;
  data.uID = tray.number;
  if (action == NIM_SETVERSION) {
    data.uVersion = NOTIFYICON_VERSION_4;
  } else if (action != NIM_DELETE) {
    // Version 4 shows the plain tooltip only when asked to.
    data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP;
    data.uCallbackMessage = kTrayMessage;
    data.hIcon = tray.icon;
    copy_tip(tray.tooltip, data.szTip);
  }
  return ::Shell_NotifyIconW(action, &data) != FALSE;
}

void Win32Host::sync_tray(const std::string& id) {
  auto state = core_.tray.state(id);
  auto found = trays_.find(id);
  if (!state) {
    if (found == trays_.end()) return;
    if (found->second.added) notify(found->second, NIM_DELETE);
    if (found->second.icon) ::DestroyIcon(found->second.icon);
    trays_.erase(found);
    return;
  }
  if (found == trays_.end()) {
    NativeTray tray;
    tray.id = id;
    tray.number = next_tray_number_++;
    found = trays_.emplace(id, std::move(tray)).first;
  }
  NativeTray& tray = found->second;
  if (!same_icon(tray.picture, state->icon) || (state->icon && !tray.icon)) {
    if (tray.icon) ::DestroyIcon(tray.icon);
    tray.icon = state->icon ? icon_of(*state->icon) : nullptr;
    tray.picture = state->icon;
  }
  tray.tooltip = platform::win32::wide(state->tooltip);
  tray.menu = state->menu;
  if (tray.added) {
    notify(tray, NIM_MODIFY);
    return;
  }
  // Without a notification area (the shell not started yet) the icon comes with TaskbarCreated.
  tray.added = notify(tray, NIM_ADD);
  if (tray.added) notify(tray, NIM_SETVERSION);
}

void Win32Host::shell_restarted() {
  std::vector<std::string> ids;
  for (auto& [id, tray] : trays_) {
    tray.added = false;
    ids.push_back(id);
  }
  for (const std::string& id : ids) sync_tray(id);
}

void Win32Host::remove_trays() {
  for (auto& [id, tray] : trays_) {
    if (tray.added) notify(tray, NIM_DELETE);
    if (tray.icon) ::DestroyIcon(tray.icon);
  }
  trays_.clear();
}

void Win32Host::icon_message(UINT number, UINT event, int x, int y) {
  auto found = std::find_if(trays_.begin(), trays_.end(), [&](const auto& entry) { return entry.second.number == number; });
  if (found == trays_.end()) return;
  const std::string id = found->first;
  TrayIconEvent delivered;
  delivered.id = id;
  delivered.position = {x, y};
  auto click = [&](MouseButton button, MouseButtonState state) {
    delivered.kind = TrayIconEvent::Kind::Click;
    delivered.button = button;
    delivered.button_state = state;
  };
  auto double_click = [&](MouseButton button) {
    delivered.kind = TrayIconEvent::Kind::DoubleClick;
    delivered.button = button;
  };
  switch (event) {
    case WM_LBUTTONDOWN: click(MouseButton::Left, MouseButtonState::Down); break;
    case WM_LBUTTONUP: click(MouseButton::Left, MouseButtonState::Up); break;
    case WM_LBUTTONDBLCLK: double_click(MouseButton::Left); break;
    case WM_RBUTTONDOWN: click(MouseButton::Right, MouseButtonState::Down); break;
    case WM_RBUTTONUP: click(MouseButton::Right, MouseButtonState::Up); break;
    case WM_RBUTTONDBLCLK: double_click(MouseButton::Right); break;
    case WM_MBUTTONDOWN: click(MouseButton::Middle, MouseButtonState::Down); break;
    case WM_MBUTTONUP: click(MouseButton::Middle, MouseButtonState::Up); break;
    case WM_MBUTTONDBLCLK: double_click(MouseButton::Middle); break;
    case WM_MOUSEMOVE: delivered.kind = TrayIconEvent::Kind::Move; break;
    case NIN_POPUPOPEN: delivered.kind = TrayIconEvent::Kind::Enter; break;
    case NIN_POPUPCLOSE: delivered.kind = TrayIconEvent::Kind::Leave; break;
    // The right button's release (or the keyboard's menu key): the menu, after the release.
    case WM_CONTEXTMENU: show_menu(id, x, y); return;
    default: return;  // NIN_SELECT and NIN_KEYSELECT repeat the click
  }
  const bool second_click = event == WM_LBUTTONDBLCLK || (event == WM_LBUTTONUP && double_clicking_);
  if (event == WM_LBUTTONDBLCLK || event == WM_LBUTTONUP) double_clicking_ = event == WM_LBUTTONDBLCLK;
  repeated_click_ = second_click;
  (void)core_.tray.deliver_icon_event(delivered);
  repeated_click_ = false;
  if (delivered.kind == TrayIconEvent::Kind::Click && delivered.button == MouseButton::Left &&
      delivered.button_state == MouseButtonState::Up && applying_now()) {
    if (auto state = core_.tray.state(id); state && state->show_menu_on_left_click) show_menu(id, x, y);
  }
}

void Win32Host::show_menu(const std::string& id, int x, int y) {
  auto state = core_.tray.state(id);
  if (!state || state->menu.empty() || !tray_window_) return;
  HMENU menu = ::CreatePopupMenu();
  if (!menu) return;
  std::vector<std::string> items;
  for (const MenuItem& item : state->menu) {
    items.push_back(item.id);
    ::AppendMenuW(menu, MF_STRING | (item.enabled ? MF_ENABLED : MF_GRAYED), items.size(),
                  platform::win32::wide(item.text).c_str());
  }
  // The menu closes on a click elsewhere only when its window is the foreground one, and the
  // message after it lets the shell see that it closed (TrackPopupMenu's remarks).
  ::SetForegroundWindow(tray_window_);
  open_menu_ = OpenMenu{id, menu, items};
  ++menus_shown_;
  const UINT align = ::GetSystemMetrics(SM_MENUDROPALIGNMENT) ? TPM_RIGHTALIGN : TPM_LEFTALIGN;
  const int chosen =
      ::TrackPopupMenuEx(menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON | TPM_BOTTOMALIGN | align, x, y,
                         tray_window_, nullptr);
  ::PostMessageW(tray_window_, WM_NULL, 0, 0);
  open_menu_.reset();
  ::DestroyMenu(menu);
  if (chosen > 0 && std::size_t(chosen) <= items.size() && applying_now()) {
    (void)core_.tray.deliver_menu_click(id, items[std::size_t(chosen) - 1]);
  }
}

// What the notification area was given, and the menu while it shows: each item's text as the
// menu holds it and its place on the screen.
json::Value Win32Host::tray_report(const std::string& id) {
  auto found = trays_.find(id);
  if (found == trays_.end()) return json::Object{{"added", false}};
  const NativeTray& tray = found->second;
  json::Value menu;
  if (open_menu_ && open_menu_->tray == id) {
    json::Array items;
    const int count = ::GetMenuItemCount(open_menu_->menu);
    for (int i = 0; i < count; ++i) {
      WCHAR text[256] = {};
      ::GetMenuStringW(open_menu_->menu, static_cast<UINT>(i), text, 256, MF_BYPOSITION);
      RECT r{};
      // no window: the function finds the menu's own, and answers in screen coordinates
      ::GetMenuItemRect(nullptr, open_menu_->menu, static_cast<UINT>(i), &r);
      const bool enabled = !(::GetMenuState(open_menu_->menu, static_cast<UINT>(i), MF_BYPOSITION) & MF_GRAYED);
      items.push_back(json::Object{{"text", platform::win32::narrow(text)},
                                   {"enabled", enabled},
                                   {"left", static_cast<std::int64_t>(r.left)},
                                   {"top", static_cast<std::int64_t>(r.top)},
                                   {"right", static_cast<std::int64_t>(r.right)},
                                   {"bottom", static_cast<std::int64_t>(r.bottom)}});
    }
    menu = std::move(items);
  }
  WCHAR tip[128];
  copy_tip(tray.tooltip, tip);
  return json::Object{{"added", tray.added},
                      {"hasIcon", tray.icon != nullptr},
                      {"tooltip", platform::win32::narrow(tip)},
                      {"menusShown", menus_shown_},
                      {"menu", std::move(menu)}};
}

}  // namespace shell::detail
