#pragma once
// pylarix.exe started beside this test (in its wine prefix, so under its wine server and on its
// desktop) as the Linux process tests start the program: a fresh data folder, the run's platform
// state folder (PYLARIX_PLATFORM_STATE, named by the ctest entry) with an empty name table for
// the loopback guard, a free loopback port, the control channel under a fresh token and the main
// window's channel open. Its standard output and error go to files of its data folder's parent.

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/json/json.h"
#include "platform/crypto.h"
#include "shell/client.h"

namespace app_win32_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline constexpr std::chrono::milliseconds kPatience = 120s;

inline json::Value member(const json::Value& value, std::string_view key) {
  const json::Value* found = value.find(std::string(key));
  return found ? *found : json::Value();
}

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class Program {
 public:
  // env: more NAME=value entries of the program's environment.
  explicit Program(std::vector<std::pair<std::wstring, std::wstring>> env = {}) {
    const char* state = std::getenv("PYLARIX_PLATFORM_STATE");
    if (state == nullptr) throw std::runtime_error("run the suite through ctest, which names the state folder");
    fs::create_directories(state);
    // the loopback guard in the program's wine process reads it: no name is looked up
    std::ofstream(fs::path(state) / "network-names", std::ios::binary | std::ios::trunc);

    wchar_t temp[MAX_PATH];
    ::GetTempPathW(MAX_PATH, temp);
    folder_ = fs::path(temp) / ("pylarix-program-" + std::to_string(::GetCurrentProcessId()) + "-" +
                                std::to_string(::GetTickCount64()));
    fs::create_directories(folder_ / "data");
    std::uint8_t bytes[16];
    if (!platform::random_bytes(bytes)) throw std::runtime_error("no random bytes");
    token_ = platform::hex_lower(bytes);

    env.emplace_back(L"PYLARIX_DATA_DIR", (folder_ / "data").wstring());
    env.emplace_back(L"PYLARIX_HOST", L"headless");
    env.emplace_back(L"PYLARIX_PORT", L"0");
    env.emplace_back(L"PYLARIX_CONTROL_TOKEN", std::wstring(token_.begin(), token_.end()));
    start(env);
    if (!wait_ready()) throw std::runtime_error("not ready: " + standard_error());
    const json::Value main_window = control(json::Object{{"op", "window"}, {"label", "main"}});
    const json::Value url = member(main_window, "url");
    if (!url.as_string() || !main.open(port_, shell_test::token_of(*url.as_string()))) {
      throw std::runtime_error("cannot open main: " + json::write(main_window));
    }
  }
  ~Program() {
    main.close();
    if (process_ != nullptr) {
      if (::WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) {
        ::TerminateProcess(process_, 1);
        ::WaitForSingleObject(process_, INFINITE);
      }
      ::CloseHandle(process_);
    }
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // One request of the control channel; its JSON answer (a JSON string for a refusal).
  json::Value control(const json::Value& request) const {
    const auto answer =
        shell_test::http_request(port_, shell_test::http::verb::post, "/__control/" + token_, {}, json::write(request));
    auto value = json::parse(answer.body);
    if (!value) return json::Value("unreadable control answer: " + answer.body);
    return *value;
  }
  // Quits through the tray menu and waits for the exit code.
  std::optional<int> quit() {
    control(json::Object{{"op", "tray_menu"}, {"id", "pylar-main"}, {"item", "velk-quit"}});
    if (::WaitForSingleObject(process_, static_cast<DWORD>(kPatience.count())) != WAIT_OBJECT_0) return std::nullopt;
    DWORD code = 0;
    ::GetExitCodeProcess(process_, &code);
    return static_cast<int>(code);
  }
  std::string standard_output() const { return read_file(folder_ / "stdout"); }
  std::string standard_error() const { return read_file(folder_ / "stderr"); }

  shell_test::Channel main;

 private:
  // the program beside this test's own executable
  static fs::path executable() {
    wchar_t own[MAX_PATH];
    ::GetModuleFileNameW(nullptr, own, MAX_PATH);
    return fs::path(own).parent_path() / "pylarix.exe";
  }

  void start(const std::vector<std::pair<std::wstring, std::wstring>>& env) {
    // this process's environment with the entries given in place of its own of the same names
    std::vector<std::wstring> entries;
    wchar_t* block = ::GetEnvironmentStringsW();
    for (const wchar_t* at = block; *at != 0; at += entries.back().size() + 1) {
      entries.emplace_back(at);
    }
    ::FreeEnvironmentStringsW(block);
    for (const auto& [name, value] : env) {
      const std::wstring prefix = name + L"=";
      std::erase_if(entries, [&](const std::wstring& e) { return _wcsnicmp(e.c_str(), prefix.c_str(), prefix.size()) == 0; });
      entries.push_back(prefix + value);
    }
    std::wstring environment;
    for (const std::wstring& e : entries) environment += e + L'\0';
    environment += L'\0';

    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    const auto open = [&](const char* name) {
      HANDLE file = ::CreateFileW((folder_ / name).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (file == INVALID_HANDLE_VALUE) throw std::runtime_error(std::string("cannot open ") + name);
      return file;
    };
    HANDLE out = open("stdout"), err = open("stderr");
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullptr;
    startup.hStdOutput = out;
    startup.hStdError = err;
    std::wstring command = L"\"" + executable().wstring() + L"\" --tray";
    PROCESS_INFORMATION info{};
    const BOOL started = ::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                                          environment.data(), folder_.c_str(), &startup, &info);
    ::CloseHandle(out);
    ::CloseHandle(err);
    if (!started) throw std::runtime_error("pylarix.exe did not start (" + std::to_string(::GetLastError()) + ")");
    ::CloseHandle(info.hThread);
    process_ = info.hProcess;
  }

  // The main window's address line: "Pylarix main window: http://127.0.0.1:PORT/...".
  bool wait_ready() {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    const std::string line = "Pylarix main window: http://127.0.0.1:";
    while (std::chrono::steady_clock::now() < deadline) {
      const std::string out = standard_output();
      if (const auto at = out.find(line); at != std::string::npos) {
        const auto end = out.find('/', at + line.size());
        if (end != std::string::npos) {
          port_ = static_cast<std::uint16_t>(std::stoul(out.substr(at + line.size(), end - at - line.size())));
          return true;
        }
      }
      if (::WaitForSingleObject(process_, 0) == WAIT_OBJECT_0) return false;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  fs::path folder_;
  std::string token_;
  HANDLE process_ = nullptr;
  std::uint16_t port_ = 0;
};

// A PNG as the program writes it (8-bit RGBA, rows unfiltered, stored deflate blocks), as BGRA
// rows: this tool chain has no zlib.
struct Png {
  std::int32_t width = 0, height = 0;
  std::vector<std::uint8_t> bgra;
};

inline Png decode_stored_png(const std::vector<std::uint8_t>& file) {
  const auto big_endian = [&](std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | file.at(at + i);
    return v;
  };
  Png png;
  std::vector<std::uint8_t> z;
  for (std::size_t at = 8; at + 12 <= file.size();) {
    const std::uint32_t length = big_endian(at);
    const std::string type(file.begin() + static_cast<std::ptrdiff_t>(at + 4), file.begin() + static_cast<std::ptrdiff_t>(at + 8));
    if (type == "IHDR") {
      png.width = static_cast<std::int32_t>(big_endian(at + 8));
      png.height = static_cast<std::int32_t>(big_endian(at + 12));
      if (file.at(at + 16) != 8 || file.at(at + 17) != 6) throw std::runtime_error("not 8-bit RGBA");
    }
    if (type == "IDAT") z.insert(z.end(), file.begin() + static_cast<std::ptrdiff_t>(at + 8), file.begin() + static_cast<std::ptrdiff_t>(at + 8 + length));
    at += 12 + length;
  }
  std::vector<std::uint8_t> raw;
  for (std::size_t at = 2;;) {  // past the zlib header
    if (at + 5 > z.size() || (z[at] & 0x06) != 0) throw std::runtime_error("not a stored block");
    const bool last = (z[at] & 1) != 0;
    const std::size_t n = z[at + 1] | (std::size_t{z[at + 2]} << 8);
    if (at + 5 + n > z.size()) throw std::runtime_error("a short block");
    raw.insert(raw.end(), z.begin() + static_cast<std::ptrdiff_t>(at + 5), z.begin() + static_cast<std::ptrdiff_t>(at + 5 + n));
    at += 5 + n;
    if (last) break;
  }
  const std::size_t row = static_cast<std::size_t>(png.width) * 4;
  if (raw.size() != (row + 1) * static_cast<std::size_t>(png.height)) throw std::runtime_error("bad image data");
  for (std::int32_t y = 0; y < png.height; ++y) {
    const std::uint8_t* line = &raw[static_cast<std::size_t>(y) * (row + 1)];
    if (line[0] != 0) throw std::runtime_error("a filtered row");
    for (std::size_t x = 0; x < row; x += 4) {
      for (std::uint8_t c : {line[1 + x + 2], line[1 + x + 1], line[1 + x], line[1 + x + 3]}) png.bgra.push_back(c);
    }
  }
  return png;
}

}  // namespace app_win32_test
