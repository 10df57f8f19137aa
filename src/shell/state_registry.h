#pragma once
// The typed state registry: one object per type, registered once each at start, found by type
// from any thread for the rest of the process.

#include <any>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <typeinfo>

namespace shell {

std::string type_name(const std::type_info& type);
// Ends the process (exit code 101) with the message on the standard error stream.
[[noreturn]] void fatal_programming_error(const std::string& message);

class StateRegistry {
 public:
  // A type registered twice is a fatal programming error.
  template <class T, class... Args>
  T& manage(Args&&... args) {
    auto object = std::make_shared<T>(std::forward<Args>(args)...);
    T& ref = *object;
    std::lock_guard lock(mutex_);
    auto [it, inserted] = states_.emplace(std::type_index(typeid(T)), std::shared_ptr<void>(object));
    if (!inserted) fatal_programming_error("state for type '" + type_name(typeid(T)) + "' is already being managed");
    return ref;
  }

  // nullptr when the type was never registered
  template <class T>
  T* try_get() const {
    std::lock_guard lock(mutex_);
    auto it = states_.find(std::type_index(typeid(T)));
    return it == states_.end() ? nullptr : static_cast<T*>(it->second.get());
  }

  // A type that was never registered is a fatal programming error naming the type.
  template <class T>
  T& get() const {
    if (T* state = try_get<T>()) return *state;
    fatal_programming_error("state() called before manage() for " + type_name(typeid(T)));
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace shell
