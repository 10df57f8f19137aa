#pragma once
// Errors of the platform facilities and the result type they return.
//
// An error carries the system's code and the text the user sees: the system's message for the
// code followed by " (os error " + code + ")". Facilities that simulate Windows use Windows codes
// and Windows' English messages; facilities that are real on this machine (files, random bytes)
// use errno and strerror.

#include <cstdint>
#include <string>
#include <utility>

#include "core/result.h"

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
using Result = core::Result<T, Error>;

}  // namespace platform
