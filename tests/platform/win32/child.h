#pragma once
// A second process for the tests: this test program started again with a role
// ("--child=ROLE NAME"), its standard input and output pipes to the parent. The contract's
// roles (contract/roles.h) and the Win32 suite's own (child.cpp) both run this way. Killed and
// waited for when the handle goes.

#include <windows.h>

#include <string>
#include <string_view>

#include "platform/contract/backend.h"

namespace platform_test {

class Child final : public platform_contract::Peer {
 public:
  Child(std::string_view role, std::string_view name);
  ~Child() override;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  void say(std::string_view line) override;
  // The next line the child printed ("" once it ended).
  std::string hear() override;
  void kill() override;
  int wait() override;  // its exit code
  std::uint32_t pid() const override { return pid_; }

 private:
  HANDLE process_ = nullptr;
  HANDLE input_ = nullptr;
  HANDLE output_ = nullptr;
  DWORD pid_ = 0;
};

// In main: runs the child's role when the command line names one; false when it names none.
bool run_child_role(int argc, char** argv, int& exit_code);

}  // namespace platform_test
