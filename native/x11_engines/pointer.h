#pragma once
// Where the X display's pointer is (GetCursorPos): its connection opens with the first question
// and stays for the rest of the owner's life.

#include <memory>
#include <mutex>
#include <optional>

#include "visual_engine/port.h"
#include "x11_engines/connection.h"

namespace x11_engines {

class Pointer {
 public:
  // nothing: the display cannot be reached.
  std::optional<visual_engine::ScreenPoint> position();

 private:
  std::mutex mutex_;
  std::unique_ptr<Connection> connection_;
};

}  // namespace x11_engines
