#pragma once
// Errors of the platform facilities and the result type they return.
//
// An error carries the system's code and the text the user sees: the system's message for the
// code followed by " (os error " + code + ")". Facilities that simulate Windows use Windows codes
// and Windows' English messages; facilities that are real on this machine (files, random bytes)
// use errno and strerror.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace platform {

struct Error {
  std::int32_t code = 0;
  std::string message;  // full user text, "… (os error N)"
};

// Windows error code -> Error with Windows' message, e.g. 5 -> "Access is denied. (os error 5)".
Error windows_error(std::int32_t code);
// errno value -> Error with strerror's text, e.g. 2 -> "No such file or directory (os error 2)".
Error posix_error(int code);
// The Windows code for a failure of the simulated state's own files (EACCES -> 5, ENOENT -> 3 …).
std::int32_t windows_code_from_errno(int code);

// The text a command answers with for a system input/output error.
inline std::string io_error_message(Error error) { return std::move(error.message); }

// Windows error codes the facilities report.
namespace win {
inline constexpr std::int32_t file_not_found = 2;
inline constexpr std::int32_t path_not_found = 3;
inline constexpr std::int32_t access_denied = 5;
inline constexpr std::int32_t invalid_handle = 6;
inline constexpr std::int32_t invalid_data = 13;
inline constexpr std::int32_t invalid_parameter = 87;
inline constexpr std::int32_t bad_pathname = 161;
inline constexpr std::int32_t already_exists = 183;
inline constexpr std::int32_t filename_too_long = 206;
inline constexpr std::int32_t invalid_window_handle = 1400;
}  // namespace win

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const Error& error() const { return std::get<1>(state_); }

 private:
  std::variant<T, Error> state_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)) {}

  bool ok() const { return !error_; }
  explicit operator bool() const { return ok(); }
  const Error& error() const { return *error_; }

 private:
  std::optional<Error> error_;
};

}  // namespace platform
