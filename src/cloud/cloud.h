#pragma once
// Settings backup to the web service.

#include <atomic>
#include <string>

namespace cloud {

struct CloudState {
  std::string message;
  bool busy = false;
  // Read by the upload thread; the exit step raises it without a lock.
  std::atomic<bool> stop{false};
};

}  // namespace cloud
