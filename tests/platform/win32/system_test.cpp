// The system's figures, processes and the display's colours.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "child.h"
#include "platform/win32/display_color.h"
#include "platform/win32/processes.h"
#include "platform/win32/system_info.h"

namespace platform::win32 {
namespace {

TEST(Win32SystemInfo, FiguresAreThoseOfARunningMachine) {
  Win32SystemInfo info;
  auto memory = info.memory_status();
  ASSERT_TRUE(memory.ok());
  EXPECT_GT(memory->total_bytes, 64ull << 20);
  EXPECT_GT(memory->available_bytes, 0u);
  EXPECT_LE(memory->available_bytes, memory->total_bytes);
  EXPECT_GE(info.processor_count(), 1u);

  auto before = info.system_times();
  auto own_before = info.current_process_times();
  ASSERT_TRUE(before.ok() && own_before.ok());
  // Busy until the process has used CPU time the system can see.
  volatile std::uint64_t sink = 0;
  for (;;) {
    for (int i = 0; i < 10'000'000; ++i) sink = sink + i;
    auto own = info.current_process_times();
    ASSERT_TRUE(own.ok());
    if (own->user + own->kernel > own_before->user + own_before->kernel) break;
  }
  auto after = info.system_times();
  ASSERT_TRUE(after.ok());
  EXPECT_GT(after->user + after->kernel, before->user + before->kernel);
  EXPECT_GE(after->kernel, after->idle);  // kernel time includes idle time
}

TEST(Win32SystemInfo, SystemFolderHoldsTheSystemsPrograms) {
  const std::filesystem::path folder = Win32SystemInfo().system_directory();
  EXPECT_TRUE(folder.is_absolute());
  std::wstring name = folder.filename().wstring();
  std::transform(name.begin(), name.end(), name.begin(), ::towlower);
  EXPECT_EQ(name, L"system32");
  EXPECT_TRUE(std::filesystem::exists(folder / "kernel32.dll"));
}

TEST(Win32Processes, ListNamesThisProcessAndItsChildren) {
  Win32Processes processes;
  const std::uint32_t own = processes.current_process_id();
  platform_test::Child child("hold-event", "Local\\PylarixListedChild");
  ASSERT_EQ(child.hear(), "created");

  const auto all = processes.list();
  const auto self = std::find_if(all.begin(), all.end(), [&](const ProcessInfo& p) { return p.pid == own; });
  ASSERT_NE(self, all.end());
  EXPECT_EQ(self->name, "platform_win32_tests.exe");
  EXPECT_GT(self->working_set_bytes, 0u);
  const auto listed = std::find_if(all.begin(), all.end(), [&](const ProcessInfo& p) { return p.pid == child.pid(); });
  ASSERT_NE(listed, all.end());
  EXPECT_EQ(listed->parent_pid, own);
  EXPECT_EQ(listed->name, "platform_win32_tests.exe");

  EXPECT_TRUE(processes.is_running(child.pid()));
  auto image = processes.image_path(child.pid());
  ASSERT_TRUE(image.ok()) << image.error().message;
  EXPECT_EQ(*image, *processes.executable_path());
  EXPECT_EQ(processes.user_sid(child.pid()).value(), processes.user_sid(own).value());
  EXPECT_EQ(processes.user_sid(own)->rfind("S-1-5-", 0), 0u);

  child.kill();
  child.wait();
  EXPECT_FALSE(processes.is_running(child.pid()));
  EXPECT_FALSE(processes.process(child.pid()).has_value());
  EXPECT_TRUE(processes.process(own).has_value());
}

TEST(Win32Processes, ExecutablePathIsTheFullWindowsPath) {
  Win32Processes processes;
  auto path = processes.executable_path();
  ASSERT_TRUE(path.ok());
  EXPECT_EQ(path->substr(1, 2), ":\\");
  EXPECT_TRUE(path->ends_with("\\platform_win32_tests.exe"));
  EXPECT_TRUE(std::filesystem::exists(*processes.executable_file()));
}

TEST(Win32Processes, RandomBytesDiffer) {
  Win32Processes processes;
  std::set<std::vector<std::uint8_t>> seen;
  for (int i = 0; i < 4; ++i) {
    std::vector<std::uint8_t> bytes(16);
    ASSERT_TRUE(processes.random_bytes(bytes).ok());
    seen.insert(bytes);
  }
  EXPECT_EQ(seen.size(), 4u);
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
