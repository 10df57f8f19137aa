// The Win32 side of the visual engine's port: clock, system information, windows, mouse hook and
// the shader compiler.
#include <windows.h>
#include <d3dcompiler.h>
#include <dxgi1_6.h>
#include <wrl/client.h>

#include <string>

#include "visual_engine/win32/win32_port.h"

namespace visual_engine::win32 {

using Microsoft::WRL::ComPtr;

namespace {

// Not in this tool chain's headers yet (Windows 10, version 1803).
constexpr DWORD high_resolution_timer = 0x00000002;

// Call it straight after the failing function, since a later API call may overwrite the thread's
// error code.
HResult last_error() { return hresult_from_win32(::GetLastError()); }

// The primary monitor's top left corner is the origin of the desktop's coordinates, so the point
// 0, 0 lies on it.
HMONITOR primary_handle() { return ::MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY); }

}  // namespace

std::string utf8(const wchar_t* text) {
  // With length -1 the count includes the terminator: "abc" gives 4, and the last byte is cut off
  // again below. A count of 0 is a failure and 1 an empty text; both return an empty string.
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return {};
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  out.resize(static_cast<std::size_t>(n - 1));
  return out;
}

// ---- clock

Win32Clock::Win32Clock() {
  LARGE_INTEGER frequency;
  ::QueryPerformanceFrequency(&frequency);
  // A counter of 10,000,000 ticks per second gives 10,000 ticks per millisecond.
  ticks_per_ms_ = static_cast<double>(frequency.QuadPart) / 1000.0;
  timer_ = ::CreateWaitableTimerExW(nullptr, nullptr, high_resolution_timer, TIMER_ALL_ACCESS);
  // wine has no high-resolution timers: a plain one still waits about a millisecond, where a
  // yield alone would spin a core
  if (timer_ == nullptr) timer_ = ::CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
}

Win32Clock::~Win32Clock() {
  if (timer_ != nullptr) ::CloseHandle(timer_);
}

double Win32Clock::now_ms() {
  LARGE_INTEGER now;
  ::QueryPerformanceCounter(&now);
  return static_cast<double>(now.QuadPart) / ticks_per_ms_;
}

void Win32Clock::short_wait() {
  LARGE_INTEGER due;
  // The unit is 100 ns and a negative value counts from now, so 5000 units make the half
  // millisecond.
  due.QuadPart = -5000;  // 0.5 ms, relative
  // The wait itself is capped at 1 ms. Without a timer, or when it cannot be set, the thread only
  // yields its time slice.
  if (timer_ != nullptr && ::SetWaitableTimer(timer_, &due, 0, nullptr, nullptr, FALSE)) {
    ::WaitForSingleObject(timer_, 1);
  } else {
    ::SwitchToThread();
  }
}

// ---- system

HResult Win32System::join_apartment() { return ::CoInitializeEx(nullptr, COINIT_MULTITHREADED); }

// COM counts initialisations per thread, so this must run on the thread that joined, once for each
// successful join.
void Win32System::leave_apartment() { ::CoUninitialize(); }

std::optional<std::uint32_t> Win32System::windows_build() {
  using RtlGetVersion = LONG(WINAPI*)(OSVERSIONINFOW*);
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  if (ntdll == nullptr) return std::nullopt;
  // RtlGetVersion reports the real build, where the documented version calls can answer according
  // to the program's manifest.
  const auto get = reinterpret_cast<RtlGetVersion>(reinterpret_cast<void*>(::GetProcAddress(ntdll, "RtlGetVersion")));
  if (get == nullptr) return std::nullopt;
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof info;
  if (get(&info) != 0) return std::nullopt;
  return static_cast<std::uint32_t>(info.dwBuildNumber);
}

// Changes the calling thread only, so each thread that needs physical pixels has to call it.
HResult Win32System::set_dpi_awareness() {
  if (::SetThreadDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2) != nullptr) return s_ok;
  // Saved before the second attempt, which would replace the error code; a double refusal thus
  // reports the first one.
  const HResult refused = last_error();
  // wine knows per-monitor awareness in its first version only; Windows 10 from 1703 on, which
  // the capture needs anyway, takes the second.
  if (::SetThreadDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE) != nullptr) return s_ok;
  return refused;
}

// Gives the whole monitor, taskbar included, rather than the work area. The coordinates follow the
// calling thread's DPI awareness, so set_dpi_awareness has to come first for physical pixels.
std::optional<ScreenRect> Win32System::primary_monitor() {
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (!::GetMonitorInfoW(primary_handle(), &info)) return std::nullopt;
  return ScreenRect{info.rcMonitor.left, info.rcMonitor.top, info.rcMonitor.right, info.rcMonitor.bottom};
}

namespace {

// The adapter and output whose monitor is the primary one, walked in DXGI's order.
struct PrimaryOutput {
  ComPtr<IDXGIAdapter1> adapter;
  ComPtr<IDXGIOutput> output;
};

// Matches outputs by monitor handle, adapter by adapter. DXGI_ERROR_NOT_FOUND is the normal end of
// either list, while other failures go through check. With no match both pointers come back empty.
PrimaryOutput find_primary_output() {
  ComPtr<IDXGIFactory1> factory;
  check(::CreateDXGIFactory1(__uuidof(IDXGIFactory1), reinterpret_cast<void**>(factory.GetAddressOf())));
  const HMONITOR primary = primary_handle();
  for (UINT a = 0;; ++a) {
    ComPtr<IDXGIAdapter1> adapter;
    const HRESULT found = factory->EnumAdapters1(a, adapter.GetAddressOf());
    if (found == DXGI_ERROR_NOT_FOUND) break;
    check(found);
    for (UINT o = 0;; ++o) {
      ComPtr<IDXGIOutput> output;
      const HRESULT listed = adapter->EnumOutputs(o, output.GetAddressOf());
      if (listed == DXGI_ERROR_NOT_FOUND) break;
      check(listed);
      DXGI_OUTPUT_DESC desc{};
      check(output->GetDesc(&desc));
      if (desc.Monitor == primary) return {adapter, output};
    }
  }
  return {};
}

}  // namespace

OutputInfo Win32System::primary_output() {
  OutputInfo info;
  const PrimaryOutput found = find_primary_output();
  info.found = found.output != nullptr;
  if (!info.found) return info;
  DXGI_ADAPTER_DESC1 adapter{};
  check(found.adapter->GetDesc1(&adapter));
  info.adapter = utf8(adapter.Description);
  DXGI_OUTPUT_DESC desc{};
  check(found.output->GetDesc(&desc));
  // An unspecified rotation counts as not rotated.
  info.identity_rotation = desc.Rotation == DXGI_MODE_ROTATION_IDENTITY || desc.Rotation == DXGI_MODE_ROTATION_UNSPECIFIED;
  ComPtr<IDXGIOutput6> output6;
  // Systems without this interface fail the query; colour_space then keeps its initial value, so
  // read it only when has_output6 is set.
  info.has_output6 = SUCCEEDED(found.output.As(&output6));
  if (info.has_output6) {
    DXGI_OUTPUT_DESC1 desc1{};
    check(output6->GetDesc1(&desc1));
    info.colour_space = static_cast<std::uint32_t>(desc1.ColorSpace);
  }
  return info;
}

// For the primary adapter, a machine on which no output matches the primary monitor ends in a
// PortFailure instead of falling back to another adapter.
Device create_device(Driver driver) {
  Device made;
  ComPtr<IDXGIAdapter1> adapter;
  if (driver == Driver::primary_adapter) {
    adapter = find_primary_output().adapter;
    if (!adapter) throw PortFailure{e_fail};
    DXGI_ADAPTER_DESC1 desc{};
    check(adapter->GetDesc1(&desc));
    made.adapter = utf8(desc.Description);
  } else {
    made.adapter = "WARP";
  }
  // Direct3D accepts an explicit adapter only with the UNKNOWN driver type, and WARP only with a
  // null adapter, which is what the pointer still is in that case.
  check(::D3D11CreateDevice(adapter.Get(), driver == Driver::warp ? D3D_DRIVER_TYPE_WARP : D3D_DRIVER_TYPE_UNKNOWN,
                            nullptr, D3D11_CREATE_DEVICE_BGRA_SUPPORT, nullptr, 0, D3D11_SDK_VERSION, &made.device,
                            nullptr, &made.context));
  return made;
}

// ---- windows

std::optional<WindowFacts> Win32Windows::window(WindowId id) {
  const HWND window = reinterpret_cast<HWND>(id);
  if (!::IsWindow(window)) return std::nullopt;
  WindowFacts facts;
  DWORD pid = 0;
  ::GetWindowThreadProcessId(window, &pid);
  facts.pid = pid;
  facts.visible = ::IsWindowVisible(window) != FALSE;
  facts.minimised = ::IsIconic(window) != FALSE;
  RECT rect;
  // The window may close after the check above; if its rectangle cannot be read, rect keeps its
  // initial value.
  if (::GetWindowRect(window, &rect)) facts.rect = ScreenRect{rect.left, rect.top, rect.right, rect.bottom};
  // A window that touches no monitor yields null here and so does not count as on the primary one.
  // One that spans several belongs to the monitor holding its largest part.
  facts.on_primary = ::MonitorFromWindow(window, MONITOR_DEFAULTTONULL) == primary_handle();
  return facts;
}

WindowId Win32Windows::foreground() { return reinterpret_cast<WindowId>(::GetForegroundWindow()); }

// The caller owns the returned handle and must give it to close_process. SYNCHRONIZE is the right
// that process_ended needs for its wait. While the handle is open, Windows does not reuse the
// process id.
std::uint64_t Win32Windows::open_process(std::uint32_t pid) {
  HANDLE process = ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (process == nullptr) throw PortFailure{last_error()};
  return reinterpret_cast<std::uint64_t>(process);
}

// A zero timeout makes this a poll: a process handle is signalled once the process has ended, and
// a timeout means it still runs.
bool Win32Windows::process_ended(std::uint64_t process) {
  const DWORD waited = ::WaitForSingleObject(reinterpret_cast<HANDLE>(process), 0);
  if (waited == WAIT_FAILED) throw PortFailure{last_error()};
  return waited == WAIT_OBJECT_0;
}

void Win32Windows::close_process(std::uint64_t process) { ::CloseHandle(reinterpret_cast<HANDLE>(process)); }

bool Win32Windows::key_down(std::uint32_t vk) {
  // The top bit says the key is down now; the lowest bit, about presses since an earlier call, is
  // masked out.
  return (static_cast<unsigned short>(::GetAsyncKeyState(static_cast<int>(vk))) & 0x8000u) != 0;
}

std::optional<ScreenPoint> Win32Windows::cursor() {
  POINT point;
  if (!::GetCursorPos(&point)) return std::nullopt;
  return ScreenPoint{point.x, point.y};
}

std::vector<WindowId> Win32Windows::own_topmost_windows() {
  std::vector<WindowId> found;
  const DWORD own = ::GetCurrentProcessId();
  // The walk follows the stacking order, so the result lists the front window first.
  for (HWND window = ::GetTopWindow(nullptr); window != nullptr; window = ::GetWindow(window, GW_HWNDNEXT)) {
    DWORD pid = 0;
    ::GetWindowThreadProcessId(window, &pid);
    if (pid != own || !::IsWindowVisible(window)) continue;
    if ((::GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_TOPMOST) == 0) continue;
    found.push_back(reinterpret_cast<WindowId>(window));
  }
  return found;
}

// ---- mouse hook

namespace {

// The hook procedure of this thread's hook; only the hook thread sets and reads it.
thread_local MouseHook::WheelProcedure* hook_procedure = nullptr;
// Being per thread, the hook can only be removed on the thread that installed it.
thread_local HHOOK hook_handle = nullptr;

LRESULT CALLBACK wheel_hook(int code, WPARAM message, LPARAM data) {
  if (code == HC_ACTION && message == WM_MOUSEWHEEL && hook_procedure != nullptr) {
    const auto* event = reinterpret_cast<const MSLLHOOKSTRUCT*>(data);
    // The wheel movement is the signed upper half of mouseData: 0xFF88 becomes -120, one notch
    // towards the user. Without the signed cast it would read as 65416.
    const auto delta = static_cast<std::int16_t>(HIWORD(event->mouseData));
    // A non-zero result swallows the event, so no window sees the wheel; otherwise it passes on
    // down the hook chain.
    if ((*hook_procedure)(delta)) return 1;
  }
  return ::CallNextHookEx(nullptr, code, message, data);
}

}  // namespace

std::uint32_t Win32MouseHook::current_thread_id() { return ::GetCurrentThreadId(); }

bool Win32MouseHook::install(WheelProcedure procedure) {
  MSG message;
  ::PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);  // the thread's queue, for the quit
  // Set before the hook exists, so the first event already finds it, and freed again if the
  // installation fails.
  hook_procedure = new WheelProcedure(std::move(procedure));
  hook_handle = ::SetWindowsHookExW(WH_MOUSE_LL, wheel_hook, ::GetModuleHandleW(nullptr), 0);
  if (hook_handle == nullptr) {
    delete hook_procedure;
    hook_procedure = nullptr;
    return false;
  }
  return true;
}

// Windows delivers low-level hook calls to the installing thread while it fetches messages, so the
// wheel procedure runs from inside this loop. Both WM_QUIT, which returns 0, and an error, which
// returns -1, end it.
void Win32MouseHook::run_messages() {
  MSG message;
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
}

// Unhooks before deleting, so that no event can reach a freed procedure. Call it on the installing
// thread; elsewhere both pointers are null and nothing happens, as on a second call.
void Win32MouseHook::uninstall() {
  if (hook_handle != nullptr) ::UnhookWindowsHookEx(hook_handle);
  hook_handle = nullptr;
  delete hook_procedure;
  hook_procedure = nullptr;
}

// The post fails if the target thread has no message queue yet, which is why install creates one
// first. The failure is not reported.
void Win32MouseHook::post_quit(std::uint32_t thread_id) { ::PostThreadMessageW(thread_id, WM_QUIT, 0, 0); }

// ---- shader compiler

std::vector<std::uint8_t> D3DCompiler::compile(std::string_view source, std::string_view entry,
                                               std::string_view target) {
  ComPtr<ID3DBlob> code, errors;
  // D3DCompile expects these two names to end in NUL, which a string_view does not promise; the
  // source is passed with its length instead.
  const std::string entry_text(entry), target_text(target);
  check(::D3DCompile(source.data(), source.size(), nullptr, nullptr, nullptr, entry_text.c_str(), target_text.c_str(),
                     D3DCOMPILE_OPTIMIZATION_LEVEL3, 0, code.GetAddressOf(), errors.GetAddressOf()));
  // The bytes are copied out because the blob is released on return.
  const auto* bytes = static_cast<const std::uint8_t*>(code->GetBufferPointer());
  return {bytes, bytes + code->GetBufferSize()};
}

}  // namespace visual_engine::win32
