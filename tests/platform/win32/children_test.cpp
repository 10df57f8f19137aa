// What only the Win32 children have: the handles a child inherits, and the command line the
// arguments become. What every back end does is in contract/children.cpp.
#include <gtest/gtest.h>

#include "platform/win32/children.h"
#include "platform/win32/handle.h"

namespace platform::win32 {
namespace {

std::filesystem::path own_program() {
  std::wstring path(32768, L'\0');
  path.resize(::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  return path;
}

TEST(Win32Children, AChildInheritsOnlyItsStandardHandles) {
  // an inheritable pipe of this process's own, as a second child's pipe is while it starts
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  ASSERT_TRUE(::CreatePipe(&read_end, &write_end, &inherit, 0));
  Handle reader(read_end);
  Handle writer(write_end);
  Win32Children children;
  auto program = children.open_program(own_program());
  ASSERT_TRUE(program.ok());
  auto child = children.start(**program, {"--child=hold-event", "Local\\PylarixInheritor"}, ChildOptions{});
  ASSERT_TRUE(child.ok()) << child.error().message;
  auto out = (*child)->take_stdout();
  std::uint8_t first[8];
  ASSERT_GT(*out->read(first), 0u);  // it runs
  writer.reset();
  // with no writer left anywhere the pipe is broken at once
  DWORD available = 0;
  EXPECT_FALSE(::PeekNamedPipe(reader.get(), nullptr, 0, nullptr, &available, nullptr));
  EXPECT_EQ(::GetLastError(), DWORD(ERROR_BROKEN_PIPE));
  ASSERT_TRUE((*child)->kill().ok());
}

TEST(Win32Children, CommandLinesQuoteAsTheSystemSplitsThem) {
  EXPECT_EQ(command_line(L"C:\\Windows\\System32\\PING.EXE", {"-n", "1", "-w", "1000", "192.0.2.1"}),
            L"C:\\Windows\\System32\\PING.EXE -n 1 -w 1000 192.0.2.1");
  EXPECT_EQ(command_line(L"C:\\Program Files\\a.exe", {"", "a b", "x\\\"y", "end\\"}),
            L"\"C:\\Program Files\\a.exe\" \"\" \"a b\" \"x\\\\\\\"y\" end\\");
}

}  // namespace
}  // namespace platform::win32
