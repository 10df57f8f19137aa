#pragma once
// A second process for the tests: this test program started again with a role
// ("--child=ROLE NAME"), its standard output a pipe the parent reads lines from. Killed and
// waited for when the handle goes.

#include <windows.h>

#include <string>
#include <string_view>

namespace platform_test {

class Child {
 public:
  Child(std::string_view role, std::string_view name);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // The next line the child printed ("" once it ended).
  std::string read_line();
  void kill();
  DWORD wait();  // its exit code
  DWORD pid() const { return pid_; }

 private:
  HANDLE process_ = nullptr;
  HANDLE output_ = nullptr;
  DWORD pid_ = 0;
};

// In main: runs the child's role when the command line names one; false when it names none.
bool run_child_role(int argc, char** argv, int& exit_code);

}  // namespace platform_test
