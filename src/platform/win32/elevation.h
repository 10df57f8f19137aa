#pragma once
// ShellExecuteW with the verb "runas": the system's elevation prompt, then the program.

#include "platform/elevation.h"

namespace platform::win32 {

class Win32Elevation final : public Elevation {
 public:
  std::intptr_t run_as_administrator(const std::string& file, const std::string& parameters) override;
};

}  // namespace platform::win32
