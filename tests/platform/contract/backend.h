#pragma once
// The contract of the platform facilities: for each facility one table of cases that every back
// end must pass. A test program compiles the cases (tests/platform/contract/*.cpp) with one back
// end (tests/platform/host_backend.cpp, tests/platform/win32/backend.cpp), which gives each case
// fresh facilities, a second process to play the other side, its system's texts where the two
// systems word an error differently, and the list of the cases that cannot pass on it and why.
//
// A case names no back end: what it needs of one it asks here. What only one back end has (the
// simulated state's scripting, a Win32 call the interface wraps) is tested beside that back end.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace platform_contract {

// The errors whose code or text is the system's own, so differs between back ends.
enum class Failure {
  file_exists,          // a new file's name is taken
  no_such_file,         // a file that is not there
  no_such_folder,       // a path whose folder is not there
  not_a_folder,         // a folder operation on a file
  address_in_use,       // a listener on a port that another has
  connection_refused,   // a connection to a port that no one listens on
};

// What a program of the system does, for the child-process cases.
enum class Task {
  echo,   // each argument after its own on a line, as "[argument]"; "to error" on standard error; exit code 7
  hold,   // a line on standard output, then runs until killed
  touch,  // creates the file its argument names; exit code 0
};

struct Program {
  std::filesystem::path path;
  std::vector<std::string> arguments;  // those that make it do its task
};

// A line each way between a case and its second process (one line a message, no line breaks).
class Line {
 public:
  virtual ~Line() = default;
  virtual void say(std::string_view line) = 0;
  // The next line from the other side; "" once it has gone.
  virtual std::string hear() = 0;
};

// The second process of a case: this test program again, running a role (roles.h) over its own
// instance of the back end. Killed and waited for when it goes.
class Peer : public Line {
 public:
  virtual void kill() = 0;  // at once, as a crash
  virtual int wait() = 0;   // its exit code
  virtual std::uint32_t pid() const = 0;
};

class Backend {
 public:
  virtual ~Backend() = default;
  // Every facility, made for this case.
  virtual platform::Platform& platform() = 0;
  // An empty folder of the case's own, removed afterwards.
  virtual const std::filesystem::path& folder() = 0;
  // A registry key path under HKEY_CURRENT_USER that the case may fill; empty at first, and
  // removed afterwards.
  virtual const std::string& registry_base() = 0;
  virtual platform::Error error(Failure failure) = 0;
  // Starts the second process with its role and the role's argument.
  virtual std::unique_ptr<Peer> start(std::string_view role, std::string_view argument) = 0;
  // The id of this process as the facilities report it, and the name of its program there.
  virtual std::uint32_t own_pid() = 0;
  virtual std::string own_process_name() = 0;
  // The local time and the time since the system started, as the system's own calls read them.
  virtual platform::LocalTime system_local_time() = 0;
  virtual std::chrono::milliseconds system_ticks() = 0;

  // Presses or lets go of the key with this virtual-key code, for every process.
  virtual void press(std::uint32_t virtual_key, bool down) = 0;

  // A program that does the task, and this test program's own file.
  virtual Program program(Task task) = 0;
  virtual std::filesystem::path own_program() = 0;
  // The same image, marked for another processor.
  virtual std::vector<std::uint8_t> for_another_processor(std::vector<std::uint8_t> image) = 0;
  // Whether the process has ended, waiting for it as long as `within`; and ending it.
  virtual bool ended(std::uint32_t pid, std::chrono::milliseconds within) = 0;
  virtual void end(std::uint32_t pid) = 0;
};

// A case this back end cannot pass, and why.
struct NotHere {
  const char* suite;
  const char* test;
  const char* why;
};

// Defined by each back end.
std::unique_ptr<Backend> make_backend();
std::span<const NotHere> not_here();

// The fixture of every contract case: skips the case where its back end lists it (unless
// PYLARIX_CONTRACT_ALL is set, to see whether a listed case still fails there).
class Contract : public ::testing::Test {
 protected:
  void SetUp() override;
  Backend& backend() { return *backend_; }
  platform::Platform& system() { return backend_->platform(); }

 private:
  std::unique_ptr<Backend> backend_;
};

}  // namespace platform_contract
