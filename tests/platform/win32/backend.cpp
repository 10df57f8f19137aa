// The platform contract's back end on Windows (wine here): the Win32 facilities over the system
// itself, a folder and a registry key of the case's own, and this program started again as the
// second process.
#include <windows.h>

#include "child.h"
#include "platform/contract/backend.h"
#include "platform/win32/win32_platform.h"

namespace platform_contract {
namespace {

// The cases the Win32 back end cannot pass, and why.
constexpr NotHere win32_cannot[] = {
    {"FilesContract", "SyncingAFileAsAFolderFails",
     "a file opened with backup semantics flushes as a folder does: Windows refuses no folder sync of a file"},
    {"RegistryContract", "AnEmptyComponentIsAMalformedPath",
     "wine opens a key path with two back-slashes in a row as if it had one"},
    {"DataProtectionContract", "AnyDamagedByteIsRefused",
     "wine's CryptUnprotectData passes over much of a blob's header (the master key's id among it): a blob damaged "
     "there still opens, and other damage answers codes other than 13"},
};

// The running case's name, for what it leaves on the system; a second process has none.
std::string case_name() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return info ? std::string(info->test_suite_name()) + "." + info->name() : "second-process";
}

std::wstring wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

class Win32Backend final : public Backend {
 public:
  ~Win32Backend() override {
    if (!folder_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(folder_, ignored);
    }
    if (!registry_base_.empty()) ::RegDeleteTreeW(HKEY_CURRENT_USER, wide(registry_base_).c_str());
  }

  platform::Platform& platform() override {
    if (!platform_) platform_.emplace();
    return platform_->platform();
  }

  const std::filesystem::path& folder() override {
    if (folder_.empty()) {
      folder_ = std::filesystem::temp_directory_path() /
                ("pylarix-" + std::to_string(::GetCurrentProcessId()) + "-" + case_name());
      std::filesystem::remove_all(folder_);
      std::filesystem::create_directories(folder_);
    }
    return folder_;
  }

  // A key of the case's own under one that the run shares: what a case leaves goes with it.
  const std::string& registry_base() override {
    if (registry_base_.empty()) {
      registry_base_ = "Software\\PylarixTests\\" + case_name();
      ::RegDeleteTreeW(HKEY_CURRENT_USER, wide(registry_base_).c_str());
    }
    return registry_base_;
  }

  platform::Error error(Failure failure) override {
    switch (failure) {
      case Failure::file_exists: return {80, "The file exists. (os error 80)"};
      case Failure::no_such_file: return {2, "The system cannot find the file specified. (os error 2)"};
      case Failure::no_such_folder: return {3, "The system cannot find the path specified. (os error 3)"};
      case Failure::not_a_folder: return {267, "The directory name is invalid. (os error 267)"};
    }
    return {};
  }

  std::unique_ptr<Peer> start(std::string_view role, std::string_view argument) override {
    return std::make_unique<platform_test::Child>(role, argument);
  }

  std::uint32_t own_pid() override { return ::GetCurrentProcessId(); }

  platform::LocalTime system_local_time() override {
    SYSTEMTIME now{};
    ::GetLocalTime(&now);
    return {now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond, now.wMilliseconds};
  }

  std::chrono::milliseconds system_ticks() override { return std::chrono::milliseconds(::GetTickCount64()); }

 private:
  std::optional<platform::win32::Win32Platform> platform_;
  std::filesystem::path folder_;
  std::string registry_base_;
};

}  // namespace

std::unique_ptr<Backend> make_backend() { return std::make_unique<Win32Backend>(); }

std::span<const NotHere> not_here() { return win32_cannot; }

}  // namespace platform_contract
