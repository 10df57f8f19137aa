/*
 * Starts this program again as a second process and plays the role it is given there. Child joins
 * the new process's standard input and output to two pipes and passes the role as --child=ROLE. In
 * the new process run_child_role offers the role to the contract's shared roles first and then
 * tries the Win32 ones here. Both sides speak in lines, so a writer must flush each line before
 * the other side can hear it.
 */
#include "child.h"

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <stdexcept>
#include <thread>

#include <windows.h>
// shellapi.h needs windows.h before it
#include <shellapi.h>

#include "platform/contract/roles.h"
#include "platform/win32/kernel_objects.h"

namespace platform_test {
namespace {

std::wstring own_path() {
  std::wstring path(32768, L'\0');
  path.resize(::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  return path;
}

void say(const char* line) {
  std::printf("%s\n", line);
  // Output to a pipe is held in a buffer until it fills, so without the flush the parent would
  // wait for a line that has not left this process.
  std::fflush(stdout);
}

std::string read_line_from(HANDLE pipe) {
  std::string line;
  char c = 0;
  DWORD got = 0;
  // One byte at a time, so that the start of the next line stays in the pipe for the next call.
  // Once the writing end is closed ReadFile fails, and what was read so far is returned.
  while (::ReadFile(pipe, &c, 1, &got, nullptr) && got == 1) {
    if (c == '\n') return line;
    // Standard output in text mode sends "\r\n" for "\n"; dropping the '\r' makes lines compare
    // equal however they were written.
    if (c != '\r') line += c;
  }
  return line;
}

// A child's side: its standard output and input.
class StandardLine final : public platform_contract::Line {
 public:
  void say(std::string_view line) override {
    // A string_view need not end in a null, so its length is passed as the precision.
    std::printf("%.*s\n", static_cast<int>(line.size()), line.data());
    std::fflush(stdout);
  }
  std::string hear() override { return read_line_from(::GetStdHandle(STD_INPUT_HANDLE)); }
};

}  // namespace

Child::Child(std::string_view role, std::string_view name) {
  // TRUE makes both ends of each pipe inheritable. The parent's own ends are then taken out again,
  // since a child holding a copy of input_ would never see its standard input end.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE write_end = nullptr;
  HANDLE read_end = nullptr;
  if (!::CreatePipe(&output_, &write_end, &inherit, 0)) throw std::runtime_error("CreatePipe");
  ::SetHandleInformation(output_, HANDLE_FLAG_INHERIT, 0);
  if (!::CreatePipe(&read_end, &input_, &inherit, 0)) throw std::runtime_error("CreatePipe");
  ::SetHandleInformation(input_, HANDLE_FLAG_INHERIT, 0);
  // The program path is quoted because it may hold spaces. name goes in as it is, so a caller
  // quotes it when needed and can also use it to pass several arguments.
  std::wstring line = L"\"" + own_path() + L"\" --child=" + std::wstring(role.begin(), role.end()) + L" " +
                      std::wstring(name.begin(), name.end());
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = write_end;
  startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  startup.hStdInput = read_end;
  PROCESS_INFORMATION started{};
  // CreateProcessW may write into the command line, hence data() of a string that is not const.
  // Handles must be inherited for the pipe ends to reach the child. The parent closes its copies
  // straight after, or hear() would not see the output end with the child.
  const BOOL ok =
      ::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &started);
  ::CloseHandle(write_end);
  ::CloseHandle(read_end);
  if (!ok) throw std::runtime_error("CreateProcessW");
  ::CloseHandle(started.hThread);
  // Kept open until the destructor, so the exit code can still be read after the child has ended,
  // and more than once.
  process_ = started.hProcess;
  pid_ = started.dwProcessId;
}

Child::~Child() {
  // On a child that has already ended the kill fails without effect and the wait returns at once,
  // so no record of an earlier wait() is needed.
  kill();
  wait();
  ::CloseHandle(process_);
  ::CloseHandle(input_);
  ::CloseHandle(output_);
}

void Child::say(std::string_view line) {
  const std::string text = std::string(line) + "\n";
  DWORD written = 0;
  ::WriteFile(input_, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

std::string Child::hear() { return read_line_from(output_); }

// The 9 becomes the exit code, and so what wait() returns for a child killed this way.
void Child::kill() { ::TerminateProcess(process_, 9); }

int Child::wait() {
  ::WaitForSingleObject(process_, INFINITE);
  DWORD code = 0;
  ::GetExitCodeProcess(process_, &code);
  return static_cast<int>(code);
}

// True means that a role was played and exit_code is set. False means that the arguments named no
// role known here, and exit_code is untouched.
bool run_child_role(int argc, char** argv, int& exit_code) {
  if (argc < 2) return false;
  const std::string role = argv[1];
  const std::string name = argc > 2 ? argv[2] : "";
  constexpr std::string_view prefix = "--child=";
  if (role.rfind(prefix, 0) != 0) return false;
  {
    // The block ends the back end's life before the Win32 roles start. One of them sleeps until it
    // is killed, and a killed process runs no destructors.
    const auto own = platform_contract::make_backend();
    StandardLine line;
    // The role goes on without its prefix: --child=echo is offered as "echo". No value back means
    // that the contract has no such role, and the search goes on below.
    if (auto code = platform_contract::run_role(std::string_view(role).substr(prefix.size()), name, *own, line)) {
      exit_code = *code;
      return true;
    }
  }
  platform::win32::Win32KernelObjects objects;
  if (role == "--child=publish-text") {
    // publishes the next argument under NAME, until killed
    auto published = platform::win32::SharedText::publish(name, argc > 3 ? argv[3] : "");
    if (!published) {
      exit_code = 1;
      return true;
    }
    say("published");
    ::Sleep(INFINITE);
  } else if (role == "--child=echo") {
    // every argument after the role on a line of its own, as the system split the command line;
    // the line ends as the other systems' do
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    int count = 0;
    // Splits the wide command line again instead of using argv, whose narrow characters may have
    // lost what the code page cannot hold. Counting from 2 passes over the program and the role.
    LPWSTR* words = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    for (int i = 2; i < count; ++i) std::printf("[%s]\n", platform::win32::narrow(words[i]).c_str());
    ::LocalFree(words);
    std::fprintf(stderr, "to error\n");
    std::fflush(stdout);
    exit_code = 7;
    return true;
  } else if (role == "--child=signal") {
    // sets the named event: proof that this process ran
    auto opened = objects.open_event(name);
    // 0 only if the event could be both opened and set, otherwise 2, so the parent can tell from
    // the exit code.
    exit_code = opened && (*opened)->set().ok() ? 0 : 2;
    return true;
  } else if (role == "--child=exit") {
    exit_code = std::stoi(name);
    return true;
  }
  return false;
}

}  // namespace platform_test
