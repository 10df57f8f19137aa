/*
 * Gives each pool at least one thread, since a count of 0 becomes 1, and ends both in stop, which
 * the destructor also calls.
 */
#include "shell/runtime.h"

namespace shell {

Runtime::Runtime(unsigned worker_threads, unsigned blocking_threads)
    : workers_(worker_threads ? worker_threads : 1), blocking_(blocking_threads ? blocking_threads : 1) {}

Runtime::~Runtime() { stop(); }

void Runtime::stop() {
  if (stopped_) return;
  stopped_ = true;
  // Both are told to stop before either is joined, so they wind down side by side.
  workers_.stop();
  blocking_.stop();
  workers_.join();
  blocking_.join();
}

bool Runtime::on_worker_thread() { return workers_.get_executor().running_in_this_thread(); }
bool Runtime::on_blocking_thread() { return blocking_.get_executor().running_in_this_thread(); }

}  // namespace shell
