/*
 * Starts a program through the system's elevation prompt and hands back ShellExecuteW's own
 * result, where a value above 32 means it was started.
 */
#include "platform/win32/elevation.h"

#include "platform/win32/handle.h"

#include <windows.h>
// shellapi.h needs windows.h before it
#include <shellapi.h>

namespace platform::win32 {

std::intptr_t Win32Elevation::run_as_administrator(const std::string& file, const std::string& parameters) {
  const HINSTANCE result =
      ::ShellExecuteW(nullptr, L"runas", wide(file).c_str(), wide(parameters).c_str(), nullptr, SW_HIDE);
  return reinterpret_cast<std::intptr_t>(result);
}

}  // namespace platform::win32
