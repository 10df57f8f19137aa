#include <gtest/gtest.h>

#include "child.h"
#include "platform/win32/children.h"
#include "platform/win32/kernel_objects.h"

namespace platform::win32 {
namespace {

using namespace std::chrono_literals;

std::filesystem::path own_program() {
  std::wstring path(32768, L'\0');
  path.resize(::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  return path;
}

std::string read_all(ReadPipe& pipe) {
  std::string text;
  std::uint8_t buffer[256];
  for (;;) {
    auto got = pipe.read(buffer);
    if (!got.ok() || *got == 0) return text;
    text.append(reinterpret_cast<char*>(buffer), *got);
  }
}

TEST(Win32Children, ArgumentsArriveAsGivenAndBothPipesCarryOutput) {
  Win32Children children;
  auto program = children.open_program(own_program());
  ASSERT_TRUE(program.ok()) << program.error().message;
  const std::vector<std::string> arguments{"--child=echo", "plain", "two words", "", "quote\"inside",
                                           "trailing\\", "back\\\\slash\\\"quote", "Привет"};
  auto child = children.start(**program, arguments, ChildOptions{});
  ASSERT_TRUE(child.ok()) << child.error().message;
  auto out = (*child)->take_stdout();
  auto err = (*child)->take_stderr();
  ASSERT_TRUE(out && err);
  EXPECT_EQ((*child)->take_stdout(), nullptr);  // handed out once
  std::string expected;
  for (std::size_t i = 1; i < arguments.size(); ++i) expected += "[" + arguments[i] + "]\r\n";
  EXPECT_EQ(read_all(*out), expected);
  EXPECT_EQ(read_all(*err), "to error\r\n");
  EXPECT_EQ(*(*child)->wait(), 7);
  EXPECT_EQ(*(*child)->try_wait(), std::optional<int>(7));
}

// Only an x64 PE image counts as a program: this test program's own bytes do, cut or altered
// ones do not.
TEST(Win32Children, OnlyAnX64ImageIsAProgram) {
  auto program = Win32Children().open_program(own_program());
  ASSERT_TRUE(program.ok());
  auto bytes = (*program)->read_all();
  ASSERT_TRUE(bytes.ok());
  Win32Children children;
  std::vector<std::uint8_t> image = *bytes;
  EXPECT_TRUE(children.is_program_image(image));
  EXPECT_FALSE(children.is_program_image(std::vector<std::uint8_t>(image.begin(), image.begin() + 0x3c)));
  std::vector<std::uint8_t> other = image;
  other[0] = 'Z';
  EXPECT_FALSE(children.is_program_image(other));
  other = image;
  const std::size_t pe = image[0x3c] | image[0x3d] << 8 | image[0x3e] << 16 | std::size_t{image[0x3f]} << 24;
  other[pe + 4] = 0x4c;  // i386
  other[pe + 5] = 0x01;
  EXPECT_FALSE(children.is_program_image(other));
  const std::uint8_t script[] = {'#', '!', '/', 'b', 'i', 'n', '/', 's', 'h'};
  EXPECT_FALSE(children.is_program_image(script));
}

TEST(Win32Children, ProgramFileIsHeldAgainstWritesUntilItGoes) {
  const auto copy = std::filesystem::temp_directory_path() / "pylarix-held-program.exe";
  std::filesystem::copy_file(own_program(), copy, std::filesystem::copy_options::overwrite_existing);
  Win32Children children;
  auto program = children.open_program(copy);
  ASSERT_TRUE(program.ok());
  Handle writer(::CreateFileW(copy.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              0, nullptr));
  EXPECT_FALSE(writer);
  EXPECT_EQ(::GetLastError(), DWORD(ERROR_SHARING_VIOLATION));
  auto bytes = (*program)->read_all();
  ASSERT_TRUE(bytes.ok());
  EXPECT_EQ(bytes->size(), std::filesystem::file_size(copy));
  program->reset();
  std::filesystem::remove(copy);
  EXPECT_EQ(children.open_program(copy).error().code, 2);
}

TEST(Win32Children, KilledChildReportsItsEndAndARunningOneNone) {
  Win32Children children;
  auto program = children.open_program(own_program());
  ASSERT_TRUE(program.ok());
  auto child = children.start(**program, {"--child=hold-event", "Local\\PylarixKilled"}, ChildOptions{});
  ASSERT_TRUE(child.ok());
  auto out = (*child)->take_stdout();
  std::uint8_t first[8];
  ASSERT_GT(*out->read(first), 0u);  // it runs
  EXPECT_EQ(*(*child)->try_wait(), std::nullopt);
  ASSERT_TRUE((*child)->kill().ok());
  EXPECT_EQ(*(*child)->wait(), 1);
  EXPECT_TRUE((*child)->kill().ok());  // an ended child is no error
}

// A program started for this process's work ends when this process is killed; one started to
// outlive it does not.
TEST(Win32Children, ChildrenInTheJobEndWithTheirParentOthersOutliveIt) {
  Win32KernelObjects objects;
  for (const bool ends : {true, false}) {
    const std::string event = ends ? "Local\\PylarixJobHolder" : "Local\\PylarixSurvivor";
    platform_test::Child parent(ends ? "start-holder" : "start-survivor", event);
    const DWORD grandchild = static_cast<DWORD>(std::stoul(parent.hear()));
    Handle process(::OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, grandchild));
    ASSERT_TRUE(process);
    parent.kill();
    parent.wait();
    if (ends) {
      EXPECT_EQ(::WaitForSingleObject(process.get(), 60'000), WAIT_OBJECT_0);
    } else {
      EXPECT_EQ(::WaitForSingleObject(process.get(), 0), DWORD(WAIT_TIMEOUT));
      ::TerminateProcess(process.get(), 0);
      ::WaitForSingleObject(process.get(), 60'000);
    }
  }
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
