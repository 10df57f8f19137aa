#pragma once
// Named mutexes and events as the kernel keeps them (CreateMutexW, CreateEventW, OpenEventW,
// SetEvent, ResetEvent, WaitForSingleObject, WaitForMultipleObjects). A name without a prefix is
// in the session's namespace, as "Local\" is.

#include "platform/kernel_objects.h"

namespace platform::win32 {

class Win32KernelObjects final : public KernelObjects {
 public:
  Result<MutexCreation> create_mutex(std::string_view name) override;
  Result<EventCreation> create_event(std::string_view name, EventReset reset, bool initially_set) override;
  Result<std::unique_ptr<NamedEvent>> open_event(std::string_view name) override;
  Result<std::optional<std::size_t>> wait_any(std::span<NamedEvent* const> events,
                                              std::chrono::milliseconds timeout) override;
};

}  // namespace platform::win32
