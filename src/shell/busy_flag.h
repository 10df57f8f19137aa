#pragma once
// The busy flag of an operation that must not run twice at once: a second start is refused with
// the module's busy text, never queued or waited for.
//
//   std::atomic<bool> busy{false};                          // in the module state
//   auto held = shell::BusyFlag::take(state.busy);
//   if (!held) return failure(kBusyText);                   // released when `held` goes

#include <atomic>
#include <optional>
#include <utility>

namespace shell {

// Holds the flag from a successful take to the end of its life, unwinding included.
class BusyFlag {
 public:
  // Nothing when the flag was already taken; taken by an atomic swap.
  static std::optional<BusyFlag> take(std::atomic<bool>& flag) {
    if (flag.exchange(true)) return std::nullopt;
    return BusyFlag(flag);
  }
  BusyFlag(BusyFlag&& other) noexcept : flag_(std::exchange(other.flag_, nullptr)) {}
  BusyFlag(const BusyFlag&) = delete;
  BusyFlag& operator=(const BusyFlag&) = delete;
  BusyFlag& operator=(BusyFlag&&) = delete;
  ~BusyFlag() {
    if (flag_) flag_->store(false);
  }

 private:
  explicit BusyFlag(std::atomic<bool>& flag) : flag_(&flag) {}
  std::atomic<bool>* flag_;
};

}  // namespace shell
