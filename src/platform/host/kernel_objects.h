#pragma once
// Named mutexes and events for this machine. Each object is a few files in
// "objects/global" or "objects/local" of the state folder: every open handle holds a shared
// flock on "<name>.handles" (so the object exists exactly while some live process holds a
// handle, and a crashed process's handles vanish with it) and "<name>.state" keeps the kind and,
// for an event, whether it is set. One flock on the namespace's ".guard" serialises creation,
// opening, closing and state changes. Waits poll the state every few milliseconds.
//
// Fault names: "mutex.create", "event.create", "event.open", "event.set", "event.reset".

#include "platform/host/state_folder.h"
#include "platform/kernel_objects.h"

namespace platform::host {

class HostKernelObjects final : public KernelObjects {
 public:
  explicit HostKernelObjects(StateFolder folder);

  Result<MutexCreation> create_mutex(std::string_view name) override;
  Result<EventCreation> create_event(std::string_view name, EventReset reset, bool initially_set) override;
  Result<std::unique_ptr<NamedEvent>> open_event(std::string_view name) override;
  Result<std::optional<std::size_t>> wait_any(std::span<NamedEvent* const> events,
                                              std::chrono::milliseconds timeout) override;

 private:
  StateFolder folder_;
};

}  // namespace platform::host
