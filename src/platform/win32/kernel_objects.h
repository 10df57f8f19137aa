#pragma once
// Named mutexes and events as the kernel keeps them (CreateMutexW, CreateEventW, OpenEventW,
// SetEvent, ResetEvent, WaitForSingleObject, WaitForMultipleObjects). A name without a prefix is
// in the session's namespace, as "Local\" is.

#include <string>
#include <string_view>

#include "platform/kernel_objects.h"
#include "platform/win32/handle.h"

namespace platform::win32 {

class Win32KernelObjects final : public KernelObjects {
 public:
  Result<MutexCreation> create_mutex(std::string_view name) override;
  Result<EventCreation> create_event(std::string_view name, EventReset reset, bool initially_set) override;
  Result<std::unique_ptr<NamedEvent>> open_event(std::string_view name) override;
  Result<std::optional<std::size_t>> wait_any(std::span<NamedEvent* const> events,
                                              std::chrono::milliseconds timeout) override;
};

// A short text under a name of the session ("Local\..."), in a section of the page file that
// other processes read while any handle to it is open: it goes with the process that published
// it, a killed one included, so no reader ever finds a dead process's text.
class SharedText {
 public:
  static constexpr std::size_t capacity = 4096 - sizeof(LONG);
  // Errors: 122 for a text over the capacity, 183 when the name is published already, and those
  // of the kernel objects' names.
  static Result<SharedText> publish(std::string_view name, std::string_view text);
  // nullopt when no process holds the name, or its text is empty or not written yet.
  static Result<std::optional<std::string>> read(std::string_view name);

 private:
  explicit SharedText(Handle section) : section_(std::move(section)) {}
  Handle section_;
};

}  // namespace platform::win32
