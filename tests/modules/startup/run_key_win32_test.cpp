// The start-with-Windows entry in the real Run key of the user, with the running program's own
// path.
#include <gtest/gtest.h>

#include "platform/win32/handle.h"
#include "platform/win32/processes.h"
#include "platform/win32/registry.h"
#include "modules/startup/startup.h"

namespace startup {
namespace {

// RRF_RT_ANY accepts any stored type, so a value of the wrong type comes back as a marker text
// that no expected string equals, instead of looking like a missing entry. RRF_NOEXPAND hands over
// the raw text. A value larger than the buffer makes the call fail and reads as nullopt.
std::optional<std::wstring> run_value() {
  wchar_t buffer[2048];
  DWORD size = sizeof buffer;
  DWORD type = 0;
  if (::RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run", L"Pylarix",
                     RRF_RT_ANY | RRF_NOEXPAND, &type, buffer, &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  if (type != REG_SZ) return L"<not REG_SZ>";
  return std::wstring(buffer);
}

TEST(RunKeyOnWindows, EnablingWritesTheQuotedPathWithTrayAndDisablingRemovesIt) {
  platform::win32::Win32Registry registry;
  platform::win32::Win32Processes processes;
  // Clears an entry left in the user's real Run key, so that the first status starts from a known
  // state.
  ASSERT_TRUE(startup_set(false, registry, processes).ok());
  EXPECT_FALSE(startup_status(registry, processes)->enabled);

  auto on = startup_set(true, registry, processes);
  ASSERT_TRUE(on.ok()) << on.error().message;
  EXPECT_TRUE(on->enabled);
  const std::wstring own = platform::win32::wide(*processes.executable_path());
  EXPECT_EQ(run_value(), L"\"" + own + L"\" --tray");

  // an entry that differs in any byte reads as off
  ASSERT_EQ(::RegSetKeyValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run", L"Pylarix",
                              REG_EXPAND_SZ, (L"\"" + own + L"\" --tray").c_str(),
                              static_cast<DWORD>((own.size() + 10) * sizeof(wchar_t))),
            ERROR_SUCCESS);
  // The text is the same as before and the type alone differs. The length passed, own.size() + 10,
  // counts two quotes, the seven characters of " --tray" and the terminating zero.
  EXPECT_FALSE(startup_status(registry, processes)->enabled);

  auto off = startup_set(false, registry, processes);
  ASSERT_TRUE(off.ok());
  EXPECT_FALSE(off->enabled);
  EXPECT_EQ(run_value(), std::nullopt);
  EXPECT_TRUE(startup_set(false, registry, processes).ok());  // removing what is not there
}

}  // namespace
}  // namespace startup
