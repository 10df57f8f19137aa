#include "platform/host/keyboard.h"

#include <string>
#include <system_error>

namespace platform::host {

bool HostKeyboard::key_down(std::uint32_t virtual_key) {
  const std::string code = std::to_string(virtual_key);
  try {
    for (const Record& record : folder_.read("keys")) {
      if (!record.empty() && record[0] == code) return true;
    }
  } catch (const std::system_error&) {
    // An unreadable state reads as no key held, as a failed query does.
  }
  return false;
}

}  // namespace platform::host
