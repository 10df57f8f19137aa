#pragma once
// The run numbers of a module that starts and stops something: every start and every stop moves
// the number on, so a start (or its reader) that finds it moved knows a later start or stop came,
// and gives up.

#include <atomic>
#include <cstdint>

namespace shell {

class RunCounter {
 public:
  RunCounter() = default;
  RunCounter(const RunCounter&) = delete;
  RunCounter& operator=(const RunCounter&) = delete;

  // A start's own step: the number the start holds.
  std::uint64_t begin() { return value_.fetch_add(1) + 1; }
  // A stop's step: every start in flight gives up at its next look.
  void cancel() { value_.fetch_add(1); }
  // Another start or a stop came after the start that holds `run`.
  bool moved(std::uint64_t run) const { return value_.load() != run; }

  std::uint64_t load() const { return value_.load(); }
  operator std::uint64_t() const { return load(); }

 private:
  std::atomic<std::uint64_t> value_{0};
};

}  // namespace shell
