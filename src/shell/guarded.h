#pragma once
// A module state behind one mutex that marks itself poisoned when an exception leaves a critical
// section, so later callers answer their module's "busy" or "poisoned" text instead of working on
// a half-changed value. The one way a module guards its state or a step of its own.
//
//   shell::Guarded<std::optional<Config>> applied;
//   if (auto held = applied.lock()) { **held = config; } else { return poisoned_text; }
//
//   shell::GuardedLock start;                       // a step, not a value: one start at a time
//   auto held = start.lock();
//   if (!held) return failure(kBusyText);

#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

namespace shell {

template <class T>
class Guarded {
 public:
  template <class... Args>
  explicit Guarded(Args&&... args) : value_(std::forward<Args>(args)...) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  // The value under the lock for as long as the access lives.
  class Access {
   public:
    Access(Guarded& owner, std::unique_lock<std::mutex> lock)
        : owner_(owner), lock_(std::move(lock)), exceptions_(std::uncaught_exceptions()) {}
    Access(const Access&) = delete;
    Access& operator=(const Access&) = delete;
    ~Access() {
      if (std::uncaught_exceptions() > exceptions_) owner_.poisoned_ = true;
    }
    T& operator*() { return owner_.value_; }
    T* operator->() { return &owner_.value_; }

   private:
    Guarded& owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  // Nothing when the lock is found poisoned; it is released again at once.
  std::optional<Access> lock() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (poisoned_) return std::nullopt;
    return std::optional<Access>(std::in_place, *this, std::move(lock));
  }

  // Nothing when the lock is held elsewhere or found poisoned.
  std::optional<Access> try_lock() {
    std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock() || poisoned_) return std::nullopt;
    return std::optional<Access>(std::in_place, *this, std::move(lock));
  }

  bool poisoned() const { return poisoned_; }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  T value_;
};

// A lock that guards a step rather than a value (a start, an opening, the stored connection),
// poisoned as any other.
using GuardedLock = Guarded<std::monostate>;

}  // namespace shell
