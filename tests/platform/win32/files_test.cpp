// How the file facility's sharing bits become the system's: what other handles, opened with the
// Win32 calls themselves, may do meanwhile. What every back end does is in contract/files.cpp.
#include <gtest/gtest.h>

#include "platform/win32/files.h"
#include "platform/win32/handle.h"

namespace platform::win32 {
namespace {

namespace fs = std::filesystem;

TEST(Win32Files, SharingBitsLimitWhatOtherHandlesMayDo) {
  const fs::path data =
      fs::temp_directory_path() / ("pylarix-files-" + std::to_string(::GetCurrentProcessId()) + "-sharing");
  fs::remove_all(data);
  fs::create_directories(data);
  Win32Files files;
  struct Case {
    std::uint32_t share;
    DWORD access;
    bool opens;
  };
  for (const Case& c : {Case{0, GENERIC_READ, false}, Case{file_share::read, GENERIC_READ, true},
                        Case{file_share::read, GENERIC_WRITE, false}, Case{file_share::write, GENERIC_WRITE, true},
                        Case{file_share::read, DELETE, false}, Case{file_share::remove, DELETE, true}}) {
    const fs::path path = data / ("shared-" + std::to_string(c.share) + "-" + std::to_string(c.access) + ".tmp");
    auto file = files.create_new(path, c.share);
    ASSERT_TRUE(file.ok()) << file.error().message;
    win32::Handle other(::CreateFileW(path.c_str(), c.access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, 0, nullptr));
    EXPECT_EQ(bool(other), c.opens) << path.string();
    if (!c.opens) {
      EXPECT_EQ(::GetLastError(), DWORD(ERROR_SHARING_VIOLATION));
    }
  }
  std::error_code ignored;
  fs::remove_all(data, ignored);
}

}  // namespace
}  // namespace platform::win32
