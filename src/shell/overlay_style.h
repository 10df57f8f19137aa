#pragma once
// The overlay window style: a pop-up without caption or sizing frame, layered, transparent to the
// mouse, never activated, kept off the taskbar; then the frame refreshed. No result is checked.

#include "platform/desktop.h"
#include "shell/windows.h"

namespace shell {

void make_click_through(platform::Desktop& desktop, platform::WindowHandle window);

// The style on a framework window; nothing while it has no native window.
void apply_click_through(platform::Desktop& desktop, const Window& window);

}  // namespace shell
