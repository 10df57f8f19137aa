/*
 * Wraps the kernel's named mutexes, events and page-file sections so that processes can find each
 * other by name. Calls that take a name convert and check it with object_name before the kernel
 * sees it, and a successful one puts the new handle into the returned object, which owns it from
 * then on. Failures come back as error values, while a timeout or an unpublished text is an
 * ordinary result. A shared text is laid out as a LONG length followed by the bytes, and that
 * length alone tells a reader whether the bytes are ready.
 */
#include "platform/win32/kernel_objects.h"

#include <atomic>
#include <cstring>
#include <vector>

#include "platform/win32/handle.h"

namespace platform::win32 {
namespace {

DWORD wait_time(std::chrono::milliseconds timeout) {
  // Negative values must leave here: -1 cast to DWORD would be 4294967295, which is INFINITE, and
  // a poll would become an endless wait.
  if (timeout.count() <= 0) return 0;
  // INFINITE is one more than any finite wait
  return timeout.count() >= INFINITE ? INFINITE - 1 : static_cast<DWORD>(timeout.count());
}

class Win32Mutex final : public NamedMutex {
 public:
  // On a thread that does not own the mutex ReleaseMutex fails and changes nothing, so its result
  // is ignored.
  explicit Win32Mutex(Handle handle) : handle_(std::move(handle)) {}
  // Released by the thread that owns it; on another thread closing the handle abandons it, which
  // frees the name all the same once every handle is gone.
  ~Win32Mutex() override { ::ReleaseMutex(handle_.get()); }

 private:
  // Members are destroyed after the destructor's body, so the handle is still open when
  // ReleaseMutex uses it.
  Handle handle_;
};

class Win32Event final : public NamedEvent {
 public:
  explicit Win32Event(Handle handle) : handle_(std::move(handle)) {}

  // Lent to wait_any; the event keeps ownership.
  HANDLE get() const { return handle_.get(); }

  Result<void> set() override {
    if (!::SetEvent(handle_.get())) return last_error();
    return {};
  }
  Result<void> reset() override {
    if (!::ResetEvent(handle_.get())) return last_error();
    return {};
  }
  // A successful wait on an auto-reset event also resets it, so each signal lets one waiter
  // through; a manual one stays set until reset().
  Result<bool> wait(std::chrono::milliseconds timeout) override {
    switch (::WaitForSingleObject(handle_.get(), wait_time(timeout))) {
      case WAIT_OBJECT_0: return true;
      case WAIT_TIMEOUT: return false;
      default: return last_error();
    }
  }

 private:
  Handle handle_;
};

// Windows refuses object names over MAX_PATH; checked here as well, since not every
// implementation of the calls (wine) does.
Result<std::wstring> object_name(std::string_view name) {
  std::wstring converted = wide(name);
  // Counted in UTF-16 units after the conversion: 260 units pass, 261 are refused.
  if (converted.size() > MAX_PATH) return error_of(ERROR_FILENAME_EXCED_RANGE);
  return converted;
}

// A view of a section, unmapped with it.
struct SectionView {
  explicit SectionView(void* at) : at(at) {}
  ~SectionView() {
    if (at) ::UnmapViewOfFile(at);
  }
  // A copy would unmap the same address twice.
  SectionView(const SectionView&) = delete;
  SectionView& operator=(const SectionView&) = delete;
  void* at;
};

// With a four-byte LONG this is 4092 + 4 = 4096 bytes.
constexpr DWORD kSectionSize = SharedText::capacity + sizeof(LONG);

}  // namespace

Result<SharedText> SharedText::publish(std::string_view name, std::string_view text) {
  if (text.size() > capacity) return error_of(ERROR_INSUFFICIENT_BUFFER);
  auto checked = object_name(name);
  if (!checked) return checked.error();
  // Backed by the page file, a new section starts zeroed, so its length reads 0 until the text is
  // in place.
  Handle section(::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kSectionSize, checked->c_str()));
  if (!section) return last_error();
  // An existing name also yields a valid handle, and only the last error tells the cases apart, so
  // it is read before any other call. Returning here leaves the other publisher's text untouched.
  if (::GetLastError() == ERROR_ALREADY_EXISTS) return error_of(ERROR_ALREADY_EXISTS);
  SectionView view(::MapViewOfFile(section.get(), FILE_MAP_WRITE, 0, 0, kSectionSize));
  if (!view.at) return last_error();
  // The length last: a reader that opens the section meanwhile sees none and no half text.
  auto* bytes = static_cast<char*>(view.at);
  // No terminator is stored; the reader relies on the length.
  std::memcpy(bytes + sizeof(LONG), text.data(), text.size());
  ::InterlockedExchange(reinterpret_cast<volatile LONG*>(bytes), static_cast<LONG>(text.size()));
  return SharedText(std::move(section));
}

Result<std::optional<std::string>> SharedText::read(std::string_view name) {
  auto checked = object_name(name);
  if (!checked) return checked.error();
  Handle section(::OpenFileMappingW(FILE_MAP_READ, FALSE, checked->c_str()));
  if (!section) {
    // Nobody holding the name is a normal answer, not an error.
    if (::GetLastError() == ERROR_FILE_NOT_FOUND) return std::optional<std::string>();
    return last_error();
  }
  SectionView view(::MapViewOfFile(section.get(), FILE_MAP_READ, 0, 0, kSectionSize));
  if (!view.at) return last_error();
  const auto* bytes = static_cast<const char*>(view.at);
  // Read once into a local, so the length that is checked is also the one used for the copy.
  const LONG length = *reinterpret_cast<const volatile LONG*>(bytes);
  std::atomic_thread_fence(std::memory_order_acquire);  // the text written before its length
  // The length comes from another process, so it is bounded before the copy: 5000 would run past
  // the 4096-byte view and gives nullopt instead.
  if (length <= 0 || static_cast<std::size_t>(length) > capacity) return std::optional<std::string>();
  return std::optional<std::string>(std::string(bytes + sizeof(LONG), static_cast<std::size_t>(length)));
}

Result<MutexCreation> Win32KernelObjects::create_mutex(std::string_view name) {
  auto checked = object_name(name);
  if (!checked) return checked.error();
  Handle handle(::CreateMutexW(nullptr, TRUE, checked->c_str()));
  if (!handle) return last_error();
  // The creating thread owns a mutex it made; an existing one it only opened.
  const bool existed = ::GetLastError() == ERROR_ALREADY_EXISTS;
  return MutexCreation{std::make_unique<Win32Mutex>(std::move(handle)), existed};
}

Result<EventCreation> Win32KernelObjects::create_event(std::string_view name, EventReset reset, bool initially_set) {
  auto checked = object_name(name);
  if (!checked) return checked.error();
  // When the name exists already, the system ignores both the reset mode and the initial state;
  // the event keeps those it has.
  Handle handle(::CreateEventW(nullptr, reset == EventReset::manual, initially_set, checked->c_str()));
  if (!handle) return last_error();
  const bool existed = ::GetLastError() == ERROR_ALREADY_EXISTS;
  return EventCreation{std::make_unique<Win32Event>(std::move(handle)), existed};
}

Result<std::unique_ptr<NamedEvent>> Win32KernelObjects::open_event(std::string_view name) {
  auto checked = object_name(name);
  if (!checked) return checked.error();
  // Setting and resetting need EVENT_MODIFY_STATE, waiting needs SYNCHRONIZE. A name nobody has
  // created is an error here, since opening makes nothing.
  Handle handle(::OpenEventW(EVENT_MODIFY_STATE | SYNCHRONIZE, FALSE, checked->c_str()));
  if (!handle) return last_error();
  return std::unique_ptr<NamedEvent>(std::make_unique<Win32Event>(std::move(handle)));
}

Result<std::optional<std::size_t>> Win32KernelObjects::wait_any(std::span<NamedEvent* const> events,
                                                                std::chrono::milliseconds timeout) {
  if (events.empty() || events.size() > MAXIMUM_WAIT_OBJECTS) return error_of(ERROR_INVALID_PARAMETER);
  std::vector<HANDLE> handles;
  for (NamedEvent* event : events) {
    // Only a Win32Event has a HANDLE to wait on; a null pointer or another implementation's event
    // casts to null and is refused.
    auto* own = dynamic_cast<Win32Event*>(event);
    if (!own) return error_of(ERROR_INVALID_HANDLE);
    handles.push_back(own->get());
  }
  const DWORD result =
      ::WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE, wait_time(timeout));
  if (result == WAIT_TIMEOUT) return std::optional<std::size_t>();
  // The result is offset by the event's position: of three events, the second gives WAIT_OBJECT_0
  // + 1 and so index 1. If several are set, the lowest index wins. WAIT_FAILED lies beyond the
  // range and falls through to the error.
  if (result < WAIT_OBJECT_0 + handles.size()) return std::optional<std::size_t>(result - WAIT_OBJECT_0);
  return last_error();
}

}  // namespace platform::win32
