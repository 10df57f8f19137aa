/*
 * Turns numeric failure codes into errors whose text ends with the code, and maps errno values
 * onto Windows codes. Windows codes take their wording from a fixed table, so the text is the same
 * on any machine and in any locale, while errno values take theirs from the C library. Both routes
 * end in the same suffix helper. Nothing here reads errno itself: callers pass the value in.
 */
#include "platform/error.h"

#include <cerrno>
#include <cstring>
#include <string>

namespace platform {
namespace {

// The literals have static storage, so the pointer stays valid and needs no freeing. A null result
// means the code has no entry, and the caller must supply a text.
const char* windows_message(std::int32_t code) {
  switch (code) {
    case 0: return "The operation completed successfully.";
    case 1: return "Incorrect function.";
    case 2: return "The system cannot find the file specified.";
    case 3: return "The system cannot find the path specified.";
    case 5: return "Access is denied.";
    case 6: return "The handle is invalid.";
    case 8: return "Not enough memory resources are available to process this command.";
    case 13: return "The data is invalid.";
    case 31: return "A device attached to the system is not functioning.";
    case 32: return "The process cannot access the file because it is being used by another process.";
    case 80: return "The file exists.";
    case 87: return "The parameter is incorrect.";
    case 112: return "There is not enough space on the disk.";
    case 122: return "The data area passed to a system call is too small.";
    case 161: return "The specified path is invalid.";
    case 183: return "Cannot create a file when that file already exists.";
    case 206: return "The filename or extension is too long.";
    case 234: return "More data is available.";
    case 258: return "The wait operation timed out.";
    case 259: return "No more data is available.";
    case 1009: return "The configuration registry database is corrupt.";
    case 1010: return "The configuration registry key is invalid.";
    case 1011: return "The configuration registry key could not be opened.";
    case 1012: return "The configuration registry key could not be read.";
    case 1013: return "The configuration registry key could not be written.";
    case 1018: return "Illegal operation attempted on a registry key that has been marked for deletion.";
    case 1400: return "Invalid window handle.";
    case 10035: return "A non-blocking socket operation could not be completed immediately.";
    case 10048: return "Only one usage of each socket address (protocol/network address/port) is normally permitted.";
    case 10053: return "An established connection was aborted by the software in your host machine.";
    case 10054: return "An existing connection was forcibly closed by the remote host.";
    case 10060: return "A connection attempt failed because the connected party did not properly respond after a period of time, or established connection failed because connected host has failed to respond.";
    case 10061: return "No connection could be made because the target machine actively refused it.";
    case 1460: return "This operation returned because the timeout period expired.";
    default: return nullptr;
  }
}

std::string with_code(std::string text, std::int32_t code) {
  return text + " (os error " + std::to_string(code) + ")";
}

}  // namespace

Error windows_error(std::int32_t code) {
  const char* text = windows_message(code);
  // Without a table entry the number itself becomes the text: 9999 gives "Unknown error 9999 (os
  // error 9999)".
  std::string message = text ? text : "Unknown error " + std::to_string(code);
  return {code, with_code(std::move(message), code)};
}

Error posix_error(int code) {
  char buffer[256];
#ifdef _WIN32
  // On failure the buffer is emptied, so the code below reads a terminated string and the message
  // is only the suffix.
  if (::strerror_s(buffer, sizeof buffer, code) != 0) buffer[0] = 0;
  const char* text = buffer;
#else
  // GNU strerror_r returns the text, which may or may not live in the buffer.
  const char* text = strerror_r(code, buffer, sizeof buffer);
#endif
  // The text may point into the local buffer; passing it as a std::string copies it before the
  // buffer goes away.
  return {code, with_code(text, code)};
}

// Several errno values share one code, so the original cannot be recovered from the result. Each
// code returned here has an entry in windows_message: EROFS becomes 5, which windows_error words
// as "Access is denied. (os error 5)".
std::int32_t windows_code_from_errno(int code) {
  switch (code) {
    case EACCES:
    case EPERM:
    case EROFS: return win::access_denied;
    case ENOENT:
    case ENOTDIR: return win::path_not_found;
    case ENOSPC: return 112;
    case EEXIST: return win::already_exists;
    case ENAMETOOLONG: return win::filename_too_long;
    case ENOMEM: return 8;
    // Zero also lands here and becomes 31, so call this only after a real failure.
    default: return 31;
  }
}

}  // namespace platform
