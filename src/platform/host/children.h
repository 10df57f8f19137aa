#pragma once
// Real child processes of this machine. The program runs from the descriptor that was read
// (execveat on the open file), so replacing the file after its check changes nothing. Fault
// names: "process.create" (errno codes).

#include "platform/children.h"
#include "platform/host/state_folder.h"

namespace platform::host {

class HostChildren final : public Children {
 public:
  explicit HostChildren(StateFolder folder) : folder_(std::move(folder)) {}
  Result<std::unique_ptr<ProgramFile>> open_program(const std::filesystem::path& path) override;
  Result<std::unique_ptr<Child>> start(ProgramFile& program, const std::vector<std::string>& arguments,
                                       const ChildOptions& options) override;

 private:
  StateFolder folder_;
};

}  // namespace platform::host
