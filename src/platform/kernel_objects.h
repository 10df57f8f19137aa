#pragma once
// Named kernel objects shared between processes: mutexes (CreateMutex) and events (CreateEvent,
// OpenEvent, SetEvent, ResetEvent, WaitForSingleObject / WaitForMultipleObjects).
//
// Names follow Windows: an optional "Global\" or "Local\" prefix (no prefix means "Local\"),
// then any text without a back-slash; names are case-sensitive. An object lives while any
// process holds a handle to it; a handle ends with its object here or with its process, so a
// crashed holder never keeps a name alive.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "platform/error.h"

namespace platform {

// A handle to a named mutex. The creating thread owned it from creation; destroying the handle
// (or ending the process) releases it.
class NamedMutex {
 public:
  virtual ~NamedMutex() = default;
};

struct MutexCreation {
  std::unique_ptr<NamedMutex> handle;
  bool already_existed = false;  // ERROR_ALREADY_EXISTS: another handle held the name
};

enum class EventReset { manual, automatic };

// A handle to a named event.
class NamedEvent {
 public:
  virtual ~NamedEvent() = default;
  virtual Result<void> set() = 0;
  virtual Result<void> reset() = 0;
  // true when signalled within the time-out (0 = just look); an automatic-reset event is
  // reset by the wait that sees it.
  virtual Result<bool> wait(std::chrono::milliseconds timeout) = 0;
};

struct EventCreation {
  std::unique_ptr<NamedEvent> handle;
  bool already_existed = false;  // the existing event is opened; reset kind and state are kept
};

class KernelObjects {
 public:
  virtual ~KernelObjects() = default;
  // Errors: 3 for a back-slash after the prefix, 206 for a name over 260 characters, and the
  // codes of an unusable object store.
  virtual Result<MutexCreation> create_mutex(std::string_view name) = 0;
  virtual Result<EventCreation> create_event(std::string_view name, EventReset reset, bool initially_set) = 0;
  // 2 when no event of that name exists.
  virtual Result<std::unique_ptr<NamedEvent>> open_event(std::string_view name) = 0;
  // Index of the first signalled event (in the order given), or nullopt when the time ran out.
  virtual Result<std::optional<std::size_t>> wait_any(std::span<NamedEvent* const> events,
                                                      std::chrono::milliseconds timeout) = 0;
};

}  // namespace platform
