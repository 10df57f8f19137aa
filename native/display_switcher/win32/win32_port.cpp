/*
 * Carries out the switcher's port with Win32 calls and keeps the session record as one line of
 * text in the user's registry. Mode reads and changes pass through the platform's display
 * functions, with two converters translating between its record and the switcher's. Events and
 * processes are wrapped handles that are polled with zero-length waits or waited on together.
 * keep_session() writes the line through session_text(), and kept_session() reads it back through
 * session_of(), so those two must agree on the order and number of parts. Most failures come back
 * as an empty optional, a null pointer or false, while a session that cannot be written is passed
 * over silently.
 */
#include "display_switcher/win32/win32_port.h"

#include <windows.h>
#include <bcrypt.h>

#include <string_view>
#include <vector>

#include "platform/win32/displays.h"
#include "platform/win32/handle.h"

namespace display_switcher {
namespace {

constexpr const wchar_t* kSessionKey = L"Software\\Pylarix\\ScreenFit";
constexpr const wchar_t* kSessionValue = L"session";

// Windows' wide characters are UTF-16 units, as the port's texts are.
const wchar_t* wide(const std::u16string& text) { return reinterpret_cast<const wchar_t*>(text.c_str()); }
// Copies up to the first zero, so the source has to be zero-terminated.
std::u16string text16(const wchar_t* text) { return std::u16string(reinterpret_cast<const char16_t*>(text)); }
std::wstring widen_ascii(std::string_view text) { return std::wstring(text.begin(), text.end()); }

class Win32Event final : public Event {
 public:
  explicit Win32Event(HANDLE handle) : handle_(handle) {}
  bool set() override { return ::SetEvent(handle_.get()) != 0; }
  // A zero timeout makes this a poll. create_event() makes manual-reset events, so looking does
  // not clear the signal and later polls still see it.
  bool is_set() override { return ::WaitForSingleObject(handle_.get(), 0) == WAIT_OBJECT_0; }
  HANDLE handle() const { return handle_.get(); }

 private:
  platform::win32::Handle handle_;
};

class Win32Process final : public Process {
 public:
  explicit Win32Process(HANDLE handle) : handle_(handle) {}
  bool ended() override { return ::WaitForSingleObject(handle_.get(), 0) == WAIT_OBJECT_0; }
  bool wait(std::chrono::milliseconds timeout) override {
    return ::WaitForSingleObject(handle_.get(), static_cast<DWORD>(timeout.count())) == WAIT_OBJECT_0;
  }
  // A process that is still running yields STILL_ACTIVE (259) here, so the code means something
  // only after ended() or wait() has returned true.
  std::optional<std::uint32_t> exit_code() override {
    DWORD code = 0;
    if (!::GetExitCodeProcess(handle_.get(), &code)) return std::nullopt;
    return code;
  }
  std::optional<std::u16string> image_path() override {
    // The longest path the system has.
    std::wstring path(32768, L'\0');
    // Goes in as the buffer's capacity and comes back as the path's length without the terminating
    // zero, which is why the result is built from the pointer and this size.
    DWORD size = static_cast<DWORD>(path.size());
    if (!::QueryFullProcessImageNameW(handle_.get(), 0, path.data(), &size)) return std::nullopt;
    return std::u16string(reinterpret_cast<const char16_t*>(path.data()), size);
  }
  HANDLE handle() const { return handle_.get(); }

 private:
  platform::win32::Handle handle_;
};

// The switcher's record of a mode and the platform's, whose DEVMODEW conversion both go through.
DevMode devmode_of(const platform::DisplayMode& mode) {
  // The values are matched by position, so their order must follow the member order of DevMode;
  // most are plain 32-bit numbers and a swap would still compile.
  return DevMode{mode.fields,        mode.bits_per_pixel, mode.width,       mode.height,
                 mode.display_flags, mode.frequency,      mode.orientation, mode.fixed_output,
                 mode.system_record};
}

platform::DisplayMode display_mode_of(const DevMode& mode) {
  platform::DisplayMode out;
  out.fields = mode.fields;
  out.bits_per_pixel = mode.bits_per_pel;
  out.width = mode.pels_width;
  out.height = mode.pels_height;
  out.display_flags = mode.display_flags;
  out.frequency = mode.display_frequency;
  out.orientation = mode.display_orientation;
  out.fixed_output = mode.display_fixed_output;
  out.system_record = mode.system_record;
  return out;
}

// The index is either a position in the device's mode list or ENUM_CURRENT_SETTINGS for the mode
// now shown.
std::optional<DevMode> enum_settings(const std::u16string& device, DWORD index) {
  auto mode = platform::win32::display_settings(wide(device), index);
  if (!mode) return std::nullopt;
  return devmode_of(*mode);
}

std::wstring hex_of(const std::vector<std::uint8_t>& bytes) {
  static constexpr wchar_t digits[] = L"0123456789abcdef";
  std::wstring text;
  for (std::uint8_t b : bytes) {
    // The high half goes first, so the byte 0xA7 becomes "a7"; bytes_of_hex() relies on this
    // order.
    text += digits[b >> 4];
    text += digits[b & 15];
  }
  return text;
}

// Reverses hex_of(): "a7" gives 10 * 16 + 7 = 167. An odd length or any character outside 0-9 and
// a-f, capitals included, rejects the whole text, while empty text gives an empty vector, as for a
// mode without a system record.
std::optional<std::vector<std::uint8_t>> bytes_of_hex(std::wstring_view text) {
  if (text.size() % 2) return std::nullopt;
  const auto digit = [](wchar_t c) -> int {
    if (c >= L'0' && c <= L'9') return c - L'0';
    if (c >= L'a' && c <= L'f') return c - L'a' + 10;
    return -1;
  };
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = digit(text[i]), low = digit(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
  }
  return bytes;
}

// The record as one line: token, watchdog id, device, the two modes' eight fields each, then the
// two modes' whole system records in hexadecimal (a record of an earlier version lacks them).
std::wstring session_text(const SessionRecord& record) {
  std::wstring text = widen_ascii(record.token) + L'\t' + std::to_wstring(record.watchdog_pid) + L'\t' +
                      reinterpret_cast<const wchar_t*>(record.device.c_str());
  // Previous comes before target, and the eight fields follow DevMode's member order. session_of()
  // reads them by position, so a change here has to be made there as well.
  for (const DevMode& m : {record.previous, record.target}) {
    for (std::uint32_t field : {m.fields, m.bits_per_pel, m.pels_width, m.pels_height, m.display_flags,
                                m.display_frequency, m.display_orientation, m.display_fixed_output}) {
      text += L'\t' + std::to_wstring(field);
    }
  }
  for (const DevMode& m : {record.previous, record.target}) text += L'\t' + hex_of(m.system_record);
  return text;
}

// Parses a plain decimal without sign or spaces. The limit of ten digits keeps the 64-bit sum from
// overflowing; 4294967295 is then accepted and 4294967296 refused.
std::optional<std::uint32_t> number(std::wstring_view text) {
  if (text.empty() || text.size() > 10) return std::nullopt;
  std::uint64_t value = 0;
  for (wchar_t c : text) {
    if (c < L'0' || c > L'9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - L'0');
  }
  if (value > 0xFFFFFFFFu) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

// Splits at tabs and rejects the record as a whole if any part is malformed, so a caller gets
// either a fully parsed session or nothing.
std::optional<SessionRecord> session_of(std::wstring_view text) {
  std::vector<std::wstring_view> parts;
  while (true) {
    const std::size_t tab = text.find(L'\t');
    parts.push_back(text.substr(0, tab));
    if (tab == std::wstring_view::npos) break;
    text.remove_prefix(tab + 1);
  }
  // Token, id and device make 3 parts and the two modes 16 more, giving 19; the two system records
  // bring it to 21.
  if (parts.size() != 19 && parts.size() != 21) return std::nullopt;
  std::uint32_t fields[17];
  for (std::size_t i = 0; i < 17; ++i) {
    // Skips the token and the device, which are not numbers: fields[0] comes from part 1,
    // fields[1] from part 3 and fields[16] from part 18.
    const auto value = number(parts[i == 0 ? 1 : i + 2]);
    if (!value) return std::nullopt;
    fields[i] = *value;
  }
  SessionRecord record;
  for (wchar_t c : parts[0]) {
    if (c > 0x7F) return std::nullopt;
    record.token.push_back(static_cast<char>(c));
  }
  record.watchdog_pid = fields[0];
  record.device.assign(reinterpret_cast<const char16_t*>(parts[2].data()), parts[2].size());
  // Builds a mode from eight consecutive numbers: previous takes fields 1 to 8 and target 9 to 16.
  // The system record stays empty unless the hexadecimal parts follow.
  const auto mode = [&](std::size_t at) {
    return DevMode{fields[at], fields[at + 1], fields[at + 2], fields[at + 3],
                   fields[at + 4], fields[at + 5], fields[at + 6], fields[at + 7]};
  };
  record.previous = mode(1);
  record.target = mode(9);
  if (parts.size() == 21) {
    auto previous = bytes_of_hex(parts[19]);
    auto target = bytes_of_hex(parts[20]);
    if (!previous || !target) return std::nullopt;
    record.previous.system_record = std::move(*previous);
    record.target.system_record = std::move(*target);
  }
  return record;
}

std::optional<std::wstring> read_session_text() {
  HKEY key = nullptr;
  if (::RegOpenKeyExW(HKEY_CURRENT_USER, kSessionKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return std::nullopt;
  // Two whole DEVMODEW records in hexadecimal beside the fields.
  std::wstring text(4096, L'\0');
  DWORD type = 0;
  // The size is counted in bytes, not characters: 4096 characters are 8192 bytes. A longer value
  // makes the query fail, which reads as no session.
  DWORD bytes = static_cast<DWORD>(text.size() * sizeof(wchar_t));
  const LSTATUS status =
      ::RegQueryValueExW(key, kSessionValue, nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &bytes);
  ::RegCloseKey(key);
  if (status != ERROR_SUCCESS || type != REG_SZ) return std::nullopt;
  // The stored size normally includes the terminating zero: a two-character text comes back as 6
  // bytes, so 3 characters, and the loop below trims it to 2.
  text.resize(bytes / sizeof(wchar_t));
  while (!text.empty() && text.back() == L'\0') text.pop_back();
  return text;
}

}  // namespace

// The 64-bit tick does not wrap after about 49.7 days as the 32-bit one does, so deadlines can be
// formed by plain addition.
std::uint64_t Win32Port::tick_ms() { return ::GetTickCount64(); }

void Win32Port::sleep_ms(std::uint32_t milliseconds) { ::Sleep(milliseconds); }

bool Win32Port::random_bytes(std::span<std::uint8_t> out) {
  // The null algorithm handle is valid only together with the flag for the system's preferred
  // generator.
  return BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, out.data(), static_cast<ULONG>(out.size()),
                                          BCRYPT_USE_SYSTEM_PREFERRED_RNG));
}

std::optional<Device> Win32Port::display_device(std::uint32_t index) {
  DISPLAY_DEVICEW device{};
  // Windows requires the structure's size to be filled in before the call.
  device.cb = sizeof device;
  // With a null device name the index counts display adapters; an index past the last one fails,
  // which tells a caller to stop enumerating.
  if (!::EnumDisplayDevicesW(nullptr, index, &device, 0)) return std::nullopt;
  return Device{text16(device.DeviceName), text16(device.DeviceString), device.StateFlags};
}

std::optional<DevMode> Win32Port::current_mode(const std::u16string& device) {
  return enum_settings(device, ENUM_CURRENT_SETTINGS);
}

std::optional<DevMode> Win32Port::listed_mode(const std::u16string& device, std::uint32_t index) {
  return enum_settings(device, index);
}

std::int32_t Win32Port::change_mode(const std::u16string& device, const DevMode& mode, std::uint32_t flags) {
  return platform::win32::change_display_settings(wide(device), display_mode_of(mode), flags);
}

std::optional<EventCreation> Win32Port::create_event(const std::string& name) {
  // Manual-reset and initially unset. If the name is already in use, the handle refers to the
  // existing event in its present state, and `existed` tells the caller so.
  HANDLE handle = ::CreateEventW(nullptr, TRUE, FALSE, widen_ascii(name).c_str());
  if (!handle) return std::nullopt;
  const bool existed = ::GetLastError() == ERROR_ALREADY_EXISTS;
  return EventCreation{std::make_unique<Win32Event>(handle), existed};
}

std::unique_ptr<Event> Win32Port::open_event(const std::string& name) {
  // Opens an existing event and does not create one. The two rights match the wrapper: modifying
  // for set(), synchronizing for is_set() and waits.
  HANDLE handle = ::OpenEventW(EVENT_MODIFY_STATE | SYNCHRONIZE, FALSE, widen_ascii(name).c_str());
  if (!handle) return nullptr;
  return std::make_unique<Win32Event>(handle);
}

// Returns the position of the signalled handle, with the process placed after the events: for two
// events, 0 and 1 are the events and 2 is the process. The lowest position wins if several are
// signalled. A timeout and a failed wait both give nothing. The casts require objects made by this
// port.
std::optional<std::size_t> Win32Port::wait_any(std::span<Event* const> events, Process& process,
                                               std::chrono::milliseconds timeout) {
  std::vector<HANDLE> handles;
  for (Event* event : events) handles.push_back(static_cast<Win32Event*>(event)->handle());
  handles.push_back(static_cast<Win32Process&>(process).handle());
  const DWORD done = ::WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE,
                                              static_cast<DWORD>(timeout.count()));
  if (done >= WAIT_OBJECT_0 && done < WAIT_OBJECT_0 + handles.size()) return done - WAIT_OBJECT_0;
  return std::nullopt;
}

std::uint32_t Win32Port::current_process_id() { return ::GetCurrentProcessId(); }

std::optional<std::u16string> Win32Port::executable_path() {
  std::wstring path(MAX_PATH, L'\0');
  while (true) {
    const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return std::nullopt;
    // A result shorter than the buffer is complete; one that fills it was cut off, so the buffer
    // doubles from 260 (520, 1040 and so on) and the call is repeated until the size has passed
    // 32768.
    if (length < path.size()) return std::u16string(reinterpret_cast<const char16_t*>(path.data()), length);
    if (path.size() >= 32768) return std::nullopt;
    path.resize(path.size() * 2);
  }
}

std::unique_ptr<Process> Win32Port::open_process(std::uint32_t pid) {
  // Synchronizing allows the waits, and the limited query right is what image_path() and
  // exit_code() need.
  HANDLE handle = ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!handle) return nullptr;
  return std::make_unique<Win32Process>(handle);
}

std::unique_ptr<Process> Win32Port::open_process_to_wait(std::uint32_t pid) {
  // A game may grant no more than this.
  HANDLE handle = ::OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (!handle) return nullptr;
  // This handle supports ended() and wait(); image_path() and exit_code() lack the query right on
  // it and return nothing.
  return std::make_unique<Win32Process>(handle);
}

std::unique_ptr<Process> Win32Port::create_process(const std::u16string& application,
                                                   const std::u16string& command_line) {
  std::wstring line(reinterpret_cast<const wchar_t*>(command_line.c_str()));  // CreateProcessW may write to it
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  // Handles are not inherited, so the child has to open shared events by name. Of the two handles
  // returned, the thread's is closed at once and the process's goes into the result.
  if (!::CreateProcessW(wide(application), line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                        nullptr, &startup, &info)) {
    return nullptr;
  }
  ::CloseHandle(info.hThread);
  return std::make_unique<Win32Process>(info.hProcess);
}

void Win32Port::keep_session(const SessionRecord& record) {
  HKEY key = nullptr;
  if (::RegCreateKeyExW(HKEY_CURRENT_USER, kSessionKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) !=
      ERROR_SUCCESS) {
    return;  // without the record only a killed watchdog's mode stays unrestored
  }
  // There is one value for the user, so a new session replaces an older record. The size written
  // below counts the terminating zero, as REG_SZ data requires.
  const std::wstring text = session_text(record);
  ::RegSetValueExW(key, kSessionValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                   static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  ::RegCloseKey(key);
}

std::optional<SessionRecord> Win32Port::kept_session() {
  const std::optional<std::wstring> text = read_session_text();
  if (!text) return std::nullopt;
  return session_of(*text);
}

void Win32Port::drop_session(const std::string& token) {
  const std::optional<SessionRecord> kept = kept_session();
  // Deletes the record only if it still carries this token, so a session that ends late leaves a
  // newer session's record in place.
  if (!kept || kept->token != token) return;
  HKEY key = nullptr;
  if (::RegOpenKeyExW(HKEY_CURRENT_USER, kSessionKey, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) return;
  ::RegDeleteValueW(key, kSessionValue);
  ::RegCloseKey(key);
}

}  // namespace display_switcher
