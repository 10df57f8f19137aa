#pragma once
// The real keyboard and mouse buttons of an X display, for the gtk host: XQueryKeymap for the
// keys, the pointer's button state (XInput 2 where the server has it, so the extra buttons count
// too) for the mouse "keys". Each virtual key stands for the X keys whose key symbols Windows
// gives that code (VK_CONTROL: either Control key; VK_LCONTROL: the left one), found by walking
// the display's keyboard mapping, which is walked again when the mapping changes.
//
// Its own display connection, used under the reading's lock only, so any thread may poll.

#include <array>
#include <string>
#include <vector>

#include "platform/host/keyboard.h"

typedef struct _XDisplay Display;

namespace platform::host {

class X11Keyboard final : public PolledKeyboard {
 public:
  // display_name empty: $DISPLAY. A display that cannot be opened is a keyboard with nothing held.
  explicit X11Keyboard(const std::string& display_name = {});
  ~X11Keyboard() override;
  X11Keyboard(const X11Keyboard&) = delete;
  X11Keyboard& operator=(const X11Keyboard&) = delete;

  bool connected() const { return display_ != nullptr; }

 private:
  KeySet read_keys() override;
  void read_mapping();
  void follow_mapping_changes();

  Display* display_ = nullptr;
  int pointer_ = -1;     // the XInput 2 master pointer; -1: the core pointer's five buttons only
  int xkb_event_ = -1;   // XKB's event code; -1: the core protocol's mapping events only
  std::array<std::vector<unsigned char>, 256> keycodes_;  // by virtual-key code
};

}  // namespace platform::host
