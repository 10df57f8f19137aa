// The platform contract's back end on Windows (wine here): the Win32 facilities over the system
// itself, a folder and a registry key of the case's own, and this program started again as the
// second process.
#include <windows.h>

#include "child.h"
#include "platform/contract/backend.h"
#include "platform/win32/win32_platform.h"

namespace platform_contract {
namespace {

// The cases the Win32 back end cannot pass, on Windows or under wine (each reason says which).
constexpr NotHere win32_cannot[] = {
    {"FilesContract", "SyncingAFileAsAFolderFails",
     "a file opened with backup semantics flushes as a folder does: Windows refuses no folder sync of a file"},
    {"RegistryContract", "AnEmptyComponentIsAMalformedPath",
     "wine opens a key path with two back-slashes in a row as if it had one"},
    {"DataProtectionContract", "AnyDamagedByteIsRefused",
     "wine's CryptUnprotectData passes over much of a blob's header (the master key's id among it): a blob damaged "
     "there still opens, and other damage answers codes other than 13"},
    {"ProcessControlContract", "EfficiencyModeIsTaken",
     "wine has no power throttling class: SetProcessInformation answers \"Incorrect function.\" (1)"},
    {"DesktopContract", "TheInboxSaysWhichProcessAsked",
     "the inbox hears of requests through the window's own messages, which do not say who sent them"},
    {"DesktopContract", "TheSecondInstanceRaisesTheWindowOfTheRunningOne",
     "the inbox infers requests from what changed on the window: a restore of a hidden window is heard as a show, "
     "and the activation that comes with it before it"},
    {"DesktopContract", "FindWindowTellsLettersCaseApart",
     "FindWindowW compares class names and titles without regard to letter case, as Windows does"},
};

// The running case's name, for what it leaves on the system; a second process has none.
std::string case_name() {
  // The test framework has no current test outside a running case. A process started in a child
  // role runs none, so it gets the fixed name.
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return info ? std::string(info->test_suite_name()) + "." + info->name() : "second-process";
}

// Widens char by char, which is right for ASCII alone; the registry paths passed here are built
// from literals and test names.
std::wstring wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

class Win32Backend final : public Backend {
 public:
  ~Win32Backend() override {
    // An empty path or key name means that the case never asked for it, so there is nothing to
    // remove. The error_code overload keeps a failed removal from throwing out of a destructor.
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
      // The process id keeps test programs that run at the same time apart, and the case name
      // keeps the cases apart, as in pylarix-1234-FilesContract.SomeCase.
      folder_ = std::filesystem::temp_directory_path() /
                ("pylarix-" + std::to_string(::GetCurrentProcessId()) + "-" + case_name());
      // Process ids are used again, so a folder of the same name may be left from an earlier run
      // that was cut short. Clearing it first gives the case an empty folder.
      std::filesystem::remove_all(folder_);
      std::filesystem::create_directories(folder_);
    }
    return folder_;
  }

  // A key of the case's own under one that the run shares: what a case leaves goes with it.
  const std::string& registry_base() override {
    if (registry_base_.empty()) {
      // The tree is deleted before the name is handed out, so a case does not see values left by a
      // run that never reached the destructor. The key itself is not created here.
      registry_base_ = "Software\\PylarixTests\\" + case_name();
      ::RegDeleteTreeW(HKEY_CURRENT_USER, wide(registry_base_).c_str());
    }
    return registry_base_;
  }

  platform::Error error(Failure failure) override {
    // Windows tells a missing file (2) from a missing folder on the way (3), where Linux has one
    // code for both. The two connection failures carry Winsock numbers, which start at 10000.
    switch (failure) {
      case Failure::file_exists: return {80, "The file exists. (os error 80)"};
      case Failure::no_such_file: return {2, "The system cannot find the file specified. (os error 2)"};
      case Failure::no_such_folder: return {3, "The system cannot find the path specified. (os error 3)"};
      case Failure::not_a_folder: return {267, "The directory name is invalid. (os error 267)"};
      case Failure::address_in_use:
        return {10048,
                "Only one usage of each socket address (protocol/network address/port) is normally permitted. (os error "
                "10048)"};
      case Failure::connection_refused:
        return {10061, "No connection could be made because the target machine actively refused it. (os error 10061)"};
    }
    return {};
  }

  std::unique_ptr<Peer> start(std::string_view role, std::string_view argument) override {
    // Child puts its second argument on the command line unchanged, so the quotes are added here.
    // They keep "a b" one argument and let an empty one still arrive as argv[2]. The argument must
    // hold no quote of its own.
    return std::make_unique<platform_test::Child>(role, "\"" + std::string(argument) + "\"");
  }

  std::uint32_t own_pid() override { return ::GetCurrentProcessId(); }
  std::string own_process_name() override { return "platform_win32_tests.exe"; }

  platform::LocalTime system_local_time() override {
    SYSTEMTIME now{};
    ::GetLocalTime(&now);
    return {now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond, now.wMilliseconds};
  }

  std::chrono::milliseconds system_ticks() override { return std::chrono::milliseconds(::GetTickCount64()); }

  // Goes into the system's own input stream, so a press lasts beyond this call until the matching
  // call with down false sends the key up.
  void press(std::uint32_t virtual_key, bool down) override {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = static_cast<WORD>(virtual_key);
    input.ki.dwFlags = down ? 0 : KEYEVENTF_KEYUP;
    ::SendInput(1, &input, sizeof input);
  }

  // This program again, in the roles of child.cpp and contract/roles.cpp.
  Program program(Task task) override {
    switch (task) {
      case Task::echo: return {own_program(), {"--child=echo"}};
      case Task::hold: return {own_program(), {"--child=hold-event", "Local\\PylarixHeldChild"}};
      case Task::touch: return {own_program(), {"--child=touch"}};
    }
    return {};
  }

  std::filesystem::path own_program() override {
    // 32768 characters hold the longest path Windows allows. The call returns the length without
    // the closing null, and resize cuts the buffer to it; a failure returns 0 and so gives an
    // empty path.
    std::wstring path(32768, L'\0');
    path.resize(::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
    return path;
  }

  std::vector<std::uint8_t> for_another_processor(std::vector<std::uint8_t> image) override {
    // The four bytes at 0x3c, low byte first, give the offset of the PE signature. With 80 00 00
    // 00 it is 0x80; the signature takes four bytes, so the machine number lies at 0x84 and 0x85.
    // Nothing is checked against the size, so the image must be a whole PE file.
    const std::size_t pe = image[0x3c] | image[0x3d] << 8 | image[0x3e] << 16 | std::size_t{image[0x3f]} << 24;
    image[pe + 4] = 0x4c;  // IMAGE_FILE_MACHINE_I386
    image[pe + 5] = 0x01;
    return image;
  }

  bool ended(std::uint32_t pid, std::chrono::milliseconds within) override {
    // A pid that cannot be opened is taken as ended, which is what a process already gone looks
    // like. While the handle is open, the pid cannot pass to another process.
    const HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (!process) return true;
    // A wait of zero only looks and returns at once. within has to stay below 0xFFFFFFFF
    // milliseconds, the value that means waiting without end.
    const bool done = ::WaitForSingleObject(process, static_cast<DWORD>(within.count())) == WAIT_OBJECT_0;
    ::CloseHandle(process);
    return done;
  }

  void end(std::uint32_t pid) override {
    // A process that can no longer be opened is left alone, so ending one twice does no harm.
    if (const HANDLE process = ::OpenProcess(PROCESS_TERMINATE, FALSE, pid)) {
      ::TerminateProcess(process, 1);
      ::CloseHandle(process);
    }
  }

 private:
  std::optional<platform::win32::Win32Platform> platform_;
  // Empty until folder() is first called; the destructor reads that as nothing to remove.
  // registry_base_ follows the same rule.
  std::filesystem::path folder_;
  std::string registry_base_;
};

}  // namespace

std::unique_ptr<Backend> make_backend() { return std::make_unique<Win32Backend>(); }

std::span<const NotHere> not_here() { return win32_cannot; }

}  // namespace platform_contract
