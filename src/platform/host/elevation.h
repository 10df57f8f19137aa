#pragma once
// The elevation prompt of this machine, answered by the simulated system state (state file
// "elevation", one record: the answer and its value):
//   accept    (also when nothing is scripted) the program is started as asked: this program's
//             own executable, with the parameters split at spaces, detached from the caller, its
//             standard streams on the null device and PYLARIX_ELEVATED=1 in its environment
//             (the mark of an elevated token that the PresentMon stand-in reads);
//   decline   the user said no: 5 (SE_ERR_ACCESSDENIED);
//   fail      nothing started: the value (a code of 32 or less);
//   nothing   reported as started (42), but nothing starts;
//   impostor  another local program connects first to the port of a collector command line and
//             sends a wrong first line, then the program is started as for accept.
// A file other than this program's executable (its Windows path, and a running file of the same
// name less ".exe") gives 2 (SE_ERR_FNF). Each prompt is recorded in
// "elevation.prompts" as the file and the answer (never the parameters, which carry a secret).

#include <string>

#include "platform/elevation.h"
#include "platform/host/state_folder.h"

namespace platform::host {

inline constexpr std::string_view elevated_mark = "PYLARIX_ELEVATED";

class HostElevation final : public Elevation {
 public:
  HostElevation(StateFolder folder, std::string executable_path);
  std::intptr_t run_as_administrator(const std::string& file, const std::string& parameters) override;

 private:
  StateFolder folder_;
  std::string executable_path_;
};

}  // namespace platform::host
