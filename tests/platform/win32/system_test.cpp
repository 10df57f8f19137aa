// The system folder, the user's account and the display's colours as the system has them; what
// every back end does with processes and the system's figures is in contract/processes.cpp.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>

#include "platform/win32/display_color.h"
#include "platform/win32/processes.h"
#include "platform/win32/system_info.h"

namespace platform::win32 {
namespace {

TEST(Win32SystemInfo, SystemFolderHoldsTheSystemsPrograms) {
  const std::filesystem::path folder = Win32SystemInfo().system_directory();
  EXPECT_TRUE(folder.is_absolute());
  std::wstring name = folder.filename().wstring();
  std::transform(name.begin(), name.end(), name.begin(), ::towlower);
  EXPECT_EQ(name, L"system32");
  EXPECT_TRUE(std::filesystem::exists(folder / "kernel32.dll"));
}

// The test bed's prefix is the Windows the program needs (capture wants build 19041 or later):
// Windows 10 22H2, as scripts/windows10.reg sets it.
TEST(Win32SystemInfo, TheSystemIsWindows10Build19045) {
  using RtlGetVersion = LONG(WINAPI*)(OSVERSIONINFOW*);
  const auto get_version =
      reinterpret_cast<RtlGetVersion>(reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion")));
  ASSERT_NE(get_version, nullptr);
  OSVERSIONINFOW version{};
  version.dwOSVersionInfoSize = sizeof version;
  ASSERT_EQ(get_version(&version), 0);
  EXPECT_EQ(version.dwMajorVersion, 10u);
  EXPECT_EQ(version.dwMinorVersion, 0u);
  EXPECT_EQ(version.dwBuildNumber, 19045u);
}

TEST(Win32Processes, TheUserIsAWindowsAccount) {
  Win32Processes processes;
  const auto sid = processes.user_sid(processes.current_process_id());
  ASSERT_TRUE(sid.ok()) << sid.error().message;
  EXPECT_EQ(sid->rfind("S-1-5-", 0), 0u) << *sid;
}

// wine's own export: the system under the tests is wine, not Windows
bool under_wine() { return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

TEST(Win32DisplayColor, GammaRampSetIsTheRampReadOnWindowsAndRefusedUnderWine) {
  Win32DisplayColor color;
  auto dc = color.get_screen_dc();
  ASSERT_TRUE(dc.has_value());
  GammaRamp warm{};
  for (int i = 0; i < 256; ++i) {
    warm[i] = static_cast<std::uint16_t>(i * 257);
    warm[256 + i] = static_cast<std::uint16_t>(i * 240);
    warm[512 + i] = static_cast<std::uint16_t>(i * 200);
  }
  const auto before = color.device_gamma_ramp(*dc);
  const bool set = color.set_device_gamma_ramp(*dc, warm);
  if (under_wine()) {
    EXPECT_FALSE(set);  // wine's display drivers take no gamma ramp, with an X server or without
  } else {
    ASSERT_TRUE(set);
    EXPECT_EQ(color.device_gamma_ramp(*dc), std::optional<GammaRamp>(warm));
    if (before) color.set_device_gamma_ramp(*dc, *before);
  }
  color.release_dc(*dc);
}

TEST(Win32DisplayColor, MagnificationIsFoundOnWindowsAndAbsentUnderWine) {
  Win32DisplayColor color;
  EXPECT_EQ(color.load_magnification(), !under_wine());
  if (under_wine()) {
    EXPECT_FALSE(color.mag_initialize());
    EXPECT_FALSE(color.mag_set_fullscreen_color_effect(ColorMatrix{}));
  }
}

}  // namespace
}  // namespace platform::win32
