#pragma once
// What every Win32 facility shares: an owned HANDLE, the last error as a platform Error, and
// UTF-8 texts as the wide strings the W calls take.

#include <windows.h>

#include <string>
#include <string_view>

#include "platform/error.h"

namespace platform::win32 {

class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE handle) : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
  Handle(Handle&& other) noexcept : handle_(other.release()) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }

  HANDLE get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }
  HANDLE release() {
    HANDLE handle = handle_;
    handle_ = nullptr;
    return handle;
  }
  void reset(HANDLE handle = nullptr) {
    if (handle_) ::CloseHandle(handle_);
    handle_ = handle;
  }

 private:
  HANDLE handle_ = nullptr;
};

// GetLastError() as the error the user sees.
Error last_error();
Error error_of(DWORD code);

std::wstring wide(std::string_view utf8);
std::string narrow(std::wstring_view wide);

}  // namespace platform::win32
