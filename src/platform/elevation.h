#pragma once
// Starting a program with administrator rights through the elevation prompt
// (ShellExecuteW with the verb "runas", no owner window, no working directory, SW_HIDE).

#include <cstdint>
#include <string>

namespace platform {

class Elevation {
 public:
  virtual ~Elevation() = default;
  // ShellExecuteW's result: above 32 when the program was started, 32 or less when it was not
  // (the user declined the prompt or the start failed).
  virtual std::intptr_t run_as_administrator(const std::string& file, const std::string& parameters) = 0;
};

}  // namespace platform
