/*
 * Starts child programs with CreateProcessW and hands back objects that own their handles. A
 * caller opens the file with open_program, can read its bytes and test them with is_program_image,
 * then passes it to start. That prepares the pipes, the inherited handles and the command line,
 * creates the process suspended, puts it in the job if asked, and only then lets it run. The
 * returned Win32Child gives out the read ends of the pipes and waits for, resumes or ends the
 * process. The job handle is the state that starts share, guarded by a mutex.
 */
#include "platform/win32/children.h"

#include <span>
#include <vector>

namespace platform::win32 {
namespace {

class Win32ProgramFile final : public ProgramFile {
 public:
  Win32ProgramFile(std::filesystem::path path, Handle handle) : path_(std::move(path)), handle_(std::move(handle)) {}

  const std::filesystem::path& path() const override { return path_; }

  // Rewinds first, so each call returns the whole file wherever an earlier read left the file
  // pointer.
  Result<std::vector<std::uint8_t>> read_all() override {
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(handle_.get(), &size)) return last_error();
    LARGE_INTEGER start{};
    if (!::SetFilePointerEx(handle_.get(), start, nullptr, FILE_BEGIN)) return last_error();
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size.QuadPart));
    std::size_t done = 0;
    while (done < bytes.size()) {
      DWORD got = 0;
      // ReadFile counts in a DWORD, so a larger file is read in chunks of at most 1 GiB.
      const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
      if (!::ReadFile(handle_.get(), bytes.data() + done, chunk, &got, nullptr)) return last_error();
      if (got == 0) break;
      done += got;
    }
    bytes.resize(done);
    return bytes;
  }

 private:
  std::filesystem::path path_;
  Handle handle_;
};

class Win32ReadPipe final : public ReadPipe {
 public:
  explicit Win32ReadPipe(Handle handle) : handle_(std::move(handle)) {}

  Result<std::size_t> read(std::span<std::uint8_t> buffer) override {
    DWORD got = 0;
    const DWORD size = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), 1u << 30));
    if (!::ReadFile(handle_.get(), buffer.data(), size, &got, nullptr)) {
      if (::GetLastError() == ERROR_BROKEN_PIPE) return std::size_t{0};  // the writer has gone
      return last_error();
    }
    return std::size_t{got};
  }

 private:
  Handle handle_;
};

class Win32Child final : public Child {
 public:
  // thread: the main thread of a child started held, still suspended; empty for one that runs.
  Win32Child(Handle process, Handle thread, DWORD pid, Handle out, Handle err)
      : process_(std::move(process)),
        thread_(std::move(thread)),
        pid_(pid),
        out_(std::move(out)),
        err_(std::move(err)) {}

  std::uint32_t pid() const override { return pid_; }
  std::unique_ptr<ReadPipe> take_stdout() override { return take(out_); }
  std::unique_ptr<ReadPipe> take_stderr() override { return take(err_); }

  // TerminateProcess does not wait for the end, so a caller that needs the process gone calls wait
  // afterwards. The exit code it sets is 1.
  Result<void> kill() override {
    if (::TerminateProcess(process_.get(), 1)) return {};
    // Taken before the wait below, which could overwrite the thread's last error.
    const Error error = last_error();
    if (::WaitForSingleObject(process_.get(), 0) == WAIT_OBJECT_0) return {};  // it had ended already
    return error;
  }

  Result<int> wait() override {
    if (::WaitForSingleObject(process_.get(), INFINITE) != WAIT_OBJECT_0) return last_error();
    return exit_code();
  }

  Result<void> resume() override {
    if (!thread_) return windows_error(win::access_denied);  // as for a child that was not held
    if (::ResumeThread(thread_.get()) == static_cast<DWORD>(-1)) return last_error();
    // With the thread handle gone, a second resume gets the access-denied error above.
    thread_.reset();
    return {};
  }

  Result<std::optional<int>> try_wait() override {
    switch (::WaitForSingleObject(process_.get(), 0)) {
      // Still running is a success with an empty optional, not an error.
      case WAIT_TIMEOUT: return std::optional<int>();
      case WAIT_OBJECT_0: {
        auto code = exit_code();
        if (!code) return code.error();
        return std::optional<int>(*code);
      }
      default: return last_error();
    }
  }

 private:
  // Moves the handle out, so the pipe then belongs to the returned reader; a stream that was not
  // piped gives null.
  static std::unique_ptr<ReadPipe> take(Handle& pipe) {
    if (!pipe) return nullptr;
    return std::make_unique<Win32ReadPipe>(std::move(pipe));
  }

  // Called only after a wait has seen the process end, because GetExitCodeProcess reports
  // STILL_ACTIVE for one that still runs. Codes above INT_MAX turn negative: 0xC0000005 becomes
  // -1073741819.
  Result<int> exit_code() {
    DWORD code = 0;
    if (!::GetExitCodeProcess(process_.get(), &code)) return last_error();
    return static_cast<int>(code);
  }

  Handle process_;
  Handle thread_;
  DWORD pid_;
  Handle out_;
  Handle err_;
};

// A pipe whose write end the child inherits.
Result<void> make_pipe(Handle& read_end, Handle& write_end) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE r = nullptr, w = nullptr;
  if (!::CreatePipe(&r, &w, &inherit, 0)) return last_error();
  // Both ends have owners before the next call, so a failure there still closes them.
  read_end.reset(r);
  write_end.reset(w);
  // CreatePipe made both ends inheritable; the read end is for this process alone.
  if (!::SetHandleInformation(r, HANDLE_FLAG_INHERIT, 0)) return last_error();
  return {};
}

// An argument without blanks or quotes goes in as it is; an empty one must become "" or it would
// vanish from the line. For a\"b the one back-slash before the quote becomes three, giving
// "a\\\"b", which reads back as the original.
void append_quoted(std::wstring& line, const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += argument;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // back-slashes count only before a quote: double them there, and escape the quote
    line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

}  // namespace

std::wstring command_line(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
  std::wstring line;
  append_quoted(line, program.wstring());
  for (const std::string& argument : arguments) {
    line += L' ';
    append_quoted(line, wide(argument));
  }
  return line;
}

Result<HANDLE> Win32Children::job() {
  // Two starts at once must not each make a job: storing the second would close the first, and
  // closing a job with this limit kills the processes in it.
  std::lock_guard lock(mutex_);
  if (job_) return job_.get();
  Handle job(::CreateJobObjectW(nullptr, nullptr));
  if (!job) return last_error();
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    return last_error();
  }
  // Stored only once the limit is set, so after a failure job_ stays empty and the next start
  // tries again.
  job_ = std::move(job);
  return job_.get();
}

Result<std::unique_ptr<ProgramFile>> Win32Children::open_program(const std::filesystem::path& path) {
  // No write sharing: the bytes checked are the bytes that run.
  Handle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!file) return last_error();
  return std::unique_ptr<ProgramFile>(std::make_unique<Win32ProgramFile>(path, std::move(file)));
}

Result<std::unique_ptr<Child>> Win32Children::start(ProgramFile& program, const std::vector<std::string>& arguments,
                                                    const ChildOptions& options) {
  HANDLE job_handle = nullptr;
  if (options.end_with_this_process) {
    auto made = job();
    if (!made) return made.error();
    // Borrowed: job_ keeps the ownership, so this handle must not be closed here.
    job_handle = *made;
  }
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  Handle null_device(::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                   OPEN_EXISTING, 0, nullptr));
  if (!null_device) return last_error();
  // The write ends stay local and close when this function returns. The child then holds the only
  // ones made here, so the reader sees the end of the stream once the child's copies are closed; a
  // write end kept open in this process would leave it waiting.
  Handle out_read, out_write, err_read, err_write;
  if (options.pipe_output) {
    if (auto made = make_pipe(out_read, out_write); !made) return made.error();
    // Standard error gets a pipe only along with standard output; without one it goes to NUL.
    if (options.pipe_error) {
      if (auto made = make_pipe(err_read, err_write); !made) return made.error();
    }
  }
  STARTUPINFOEXW startup{};
  // The size of the extended structure, as EXTENDED_STARTUPINFO_PRESENT below requires.
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = null_device.get();
  startup.StartupInfo.hStdOutput = out_write ? out_write.get() : null_device.get();
  startup.StartupInfo.hStdError = err_write ? err_write.get() : null_device.get();

  // The child inherits its three standard handles and nothing else: not the program's sockets,
  // nor the pipes of another child being started at the same time, whose reader would then wait
  // for this child's end as well.
  std::vector<HANDLE> inherited{null_device.get()};
  if (out_write) inherited.push_back(out_write.get());
  if (err_write) inherited.push_back(err_write.get());
  SIZE_T list_size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
  // The first call, made without a buffer, only reports the size needed; its failure is expected
  // and its result is not looked at.
  std::vector<std::uint8_t> list_bytes(list_size);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_bytes.data());
  if (!::InitializeProcThreadAttributeList(list, 1, 0, &list_size)) return last_error();
  // Frees the list on every return below. Declared after list_bytes, it is destroyed first, while
  // the buffer still exists.
  struct ListEnd {
    LPPROC_THREAD_ATTRIBUTE_LIST list;
    ~ListEnd() { ::DeleteProcThreadAttributeList(list); }
  } list_end{list};
  // The list keeps a pointer to the handle array, not a copy, so inherited must stay alive and
  // unchanged until CreateProcessW has returned.
  if (!::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                   inherited.size() * sizeof(HANDLE), nullptr, nullptr)) {
    return last_error();
  }
  startup.lpAttributeList = list;

  // A local, writable string, because CreateProcessW may modify the command line it is given.
  std::wstring line = command_line(program.path(), arguments);
  // With no working directory, or an empty one, the child starts in this process's current
  // directory.
  const std::wstring folder = options.working_directory ? options.working_directory->wstring() : std::wstring();
  PROCESS_INFORMATION started{};
  if (!::CreateProcessW(program.path().c_str(), line.data(), nullptr, nullptr, TRUE,
                        CREATE_NO_WINDOW | CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT,
                        nullptr, folder.empty() ? nullptr : folder.c_str(), &startup.StartupInfo, &started)) {
    return last_error();
  }
  Handle process(started.hProcess);
  Handle thread(started.hThread);
  // Done while the child is still suspended, so it cannot start processes of its own before it
  // belongs to the job.
  if (job_handle && !::AssignProcessToJobObject(job_handle, process.get())) {
    const Error error = last_error();
    ::TerminateProcess(process.get(), 1);  // never left running outside the job
    return error;
  }
  // A held child keeps its thread handle for Win32Child::resume; for a running one the handle is
  // dropped, which is how resume tells them apart.
  if (!options.held) {
    ::ResumeThread(thread.get());
    thread.reset();
  }
  return std::unique_ptr<Child>(std::make_unique<Win32Child>(std::move(process), std::move(thread), started.dwProcessId,
                                                             std::move(out_read), std::move(err_read)));
}

// An x64 PE image: the "MZ" header, the PE signature where it points, and the AMD64 machine.
bool Win32Children::is_program_image(std::span<const std::uint8_t> bytes) {
  auto at = [&](std::size_t offset, std::size_t size) -> std::uint32_t {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < size; ++i) value |= std::uint32_t{bytes[offset + i]} << (8 * i);
    return value;
  };
  // 0x40 bytes are the least that let the four-byte offset at 0x3c be read; the lambda itself
  // checks no bounds.
  if (bytes.size() < 0x40 || bytes[0] != 'M' || bytes[1] != 'Z') return false;
  const std::size_t pe = at(0x3c, 4);
  // Six bytes are needed at pe: four of signature and two of machine. Subtracting after the first
  // test avoids the overflow that pe + 6 could have where size_t has 32 bits.
  if (pe > bytes.size() || bytes.size() - pe < 6) return false;
  return at(pe, 4) == 0x00004550 && at(pe + 4, 2) == IMAGE_FILE_MACHINE_AMD64;
}

}  // namespace platform::win32
