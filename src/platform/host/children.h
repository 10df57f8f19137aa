#pragma once
// Real child processes of this machine. The program runs from the descriptor that was read
// (execveat on the open file), so replacing the file after its check changes nothing. A child's
// PYLARIX_PLATFORM_STATE names this platform's state folder, so the stand-ins of system programs
// answer from the same simulated system. Fault names: "process.create" (errno codes).
//
// A child that ends with this process gets a parent-death signal (SIGKILL). Linux sends it when
// the thread that forked ends, so such children are forked on a thread of this object's own,
// which lives as long as the object; short-lived threads may start long-lived children.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/children.h"
#include "platform/host/state_folder.h"

namespace platform::host {

class HostChildren final : public Children {
 public:
  explicit HostChildren(StateFolder folder) : folder_(std::move(folder)) {}
  ~HostChildren() override;
  HostChildren(const HostChildren&) = delete;
  HostChildren& operator=(const HostChildren&) = delete;

  Result<std::unique_ptr<ProgramFile>> open_program(const std::filesystem::path& path) override;
  // An ELF executable of this machine's processor.
  bool is_program_image(std::span<const std::uint8_t> bytes) override;
  Result<std::unique_ptr<Child>> start(ProgramFile& program, const std::vector<std::string>& arguments,
                                       const ChildOptions& options) override;

 private:
  // Runs the fork on the forking thread (started on first use) and waits for it.
  void on_forking_thread(const std::function<void()>& fork);
  void forking_thread();

  StateFolder folder_;
  std::mutex mutex_;
  std::condition_variable wake_;
  struct Fork {
    const std::function<void()>* work;
    bool done = false;
  };
  std::deque<Fork*> forks_;
  bool stopping_ = false;
  std::thread forker_;
};

}  // namespace platform::host
