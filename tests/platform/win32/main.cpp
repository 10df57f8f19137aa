#include <gtest/gtest.h>

#include <windows.h>

#include "child.h"

namespace {

// Under wine, a window that the X server's window manager would manage waits up to 2 s on every
// hide for a manager the test display does not run. Unmanaged windows do not wait, but wine reads
// the setting when a process starts: the first run sets it and runs the suite again under it.
bool rerun_with_unmanaged_windows(int& exit_code) {
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  if (!ntdll || !::GetProcAddress(ntdll, "wine_get_version")) return false;
  HKEY key = nullptr;
  if (::RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Wine\\X11 Driver", 0, nullptr, 0,
                        KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS) {
    return false;
  }
  wchar_t value[8] = {};
  DWORD size = sizeof value - sizeof(wchar_t);
  const bool set = ::RegQueryValueExW(key, L"Managed", nullptr, nullptr, reinterpret_cast<BYTE*>(value), &size) ==
                       ERROR_SUCCESS &&
                   value[0] == L'N';
  const wchar_t no[] = L"N";
  if (!set) ::RegSetValueExW(key, L"Managed", 0, REG_SZ, reinterpret_cast<const BYTE*>(no), sizeof no);
  ::RegCloseKey(key);
  if (set) return false;

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  std::wstring line = ::GetCommandLineW();
  if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &started)) {
    return false;
  }
  ::CloseHandle(started.hThread);
  ::WaitForSingleObject(started.hProcess, INFINITE);
  DWORD code = 1;
  ::GetExitCodeProcess(started.hProcess, &code);
  ::CloseHandle(started.hProcess);
  exit_code = static_cast<int>(code);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int code = 0;
  if (platform_test::run_child_role(argc, argv, code)) return code;
  if (rerun_with_unmanaged_windows(code)) return code;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
