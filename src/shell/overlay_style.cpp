/*
 * Rewrites a window's two style words so that it becomes a bare overlay, then makes the system
 * apply them; apply_click_through does this for a framework window once its native handle exists.
 */
#include "shell/overlay_style.h"

#include <cstdint>

namespace shell {
namespace {

// Applied with AND, so other bits survive: 0x14CF0000 becomes 0x140B0000 before the pop-up bit is
// added.
constexpr std::uint32_t kClickThroughStyleMask = 0x7F3BFFFF;  // without caption and sizing frame
constexpr std::uint32_t kClickThroughExStyle =
    platform::window_style::ex_no_activate | platform::window_style::ex_layered |
    platform::window_style::ex_tool_window | platform::window_style::ex_transparent;
// The system caches frame data, so a style change shows fully only after frame_changed. The
// no_size and no_move flags make it ignore the empty rectangle passed along.
constexpr std::uint32_t kFrameRefresh = platform::window_pos::no_size | platform::window_pos::no_move |
                                        platform::window_pos::no_zorder | platform::window_pos::no_activate |
                                        platform::window_pos::frame_changed;

}  // namespace

void make_click_through(platform::Desktop& desktop, platform::WindowHandle window) {
  using platform::WindowLong;
  // GetWindowLongW answers 0 on failure, and the style is written from that.
  auto style = desktop.window_long(window, WindowLong::style);
  (void)desktop.set_window_long(window, WindowLong::style,
                                ((style ? *style : 0) & kClickThroughStyleMask) | platform::window_style::popup);
  auto ex_style = desktop.window_long(window, WindowLong::ex_style);
  (void)desktop.set_window_long(window, WindowLong::ex_style, (ex_style ? *ex_style : 0) | kClickThroughExStyle);
  (void)desktop.extend_frame_into_client_area(window);
  (void)desktop.set_window_pos(window, platform::Rect{}, kFrameRefresh);
}

void apply_click_through(platform::Desktop& desktop, const Window& window) {
  auto handle = window.native_handle();
  if (!handle || *handle == 0) return;
  make_click_through(desktop, *handle);
}

}  // namespace shell
