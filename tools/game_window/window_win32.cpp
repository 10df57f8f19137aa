// The stand-in game's window on Windows: a borderless top-level window of the class "GameWindow",
// put in front as a game that starts puts itself, painted with SetDIBitsToDevice.
#include "game_window/window.h"

#include <windows.h>

#include <atomic>
#include <cstdio>

namespace game_window {
namespace {

constexpr wchar_t kClass[] = L"GameWindow";

std::atomic<bool> stop{false};

std::wstring wide(const std::string& text) {
  if (text.empty()) return {};
  const int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_CLOSE) {
    // the loop sees the window gone and ends, as a game ends when its window is closed
    ::DestroyWindow(hwnd);
    return 0;
  }
  return ::DefWindowProcW(hwnd, message, wparam, lparam);
}

class Win32Window final : public Window {
 public:
  Win32Window(HWND hwnd, int width, int height) : hwnd_(hwnd), width_(width), height_(height) {}
  ~Win32Window() override {
    if (::IsWindow(hwnd_)) ::DestroyWindow(hwnd_);
    handle_events();
  }

  bool handle_events() override {
    MSG message;
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
    return ::IsWindow(hwnd_) != FALSE;
  }

  bool shown() const override { return ::IsWindowVisible(hwnd_) != FALSE; }
  std::uint64_t id() const override { return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(hwnd_)); }

  void paint(const std::vector<std::uint8_t>& bgra) override {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width_;
    info.bmiHeader.biHeight = -height_;  // rows top down, as the frames are
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    HDC dc = ::GetDC(hwnd_);
    if (!dc) return;
    ::SetDIBitsToDevice(dc, 0, 0, static_cast<DWORD>(width_), static_cast<DWORD>(height_), 0, 0, 0,
                        static_cast<UINT>(height_), bgra.data(), &info, DIB_RGB_COLORS);
    ::ReleaseDC(hwnd_, dc);
  }

  void wait(std::chrono::steady_clock::time_point until) override {
    for (;;) {
      handle_events();
      const auto now = std::chrono::steady_clock::now();
      if (now >= until || stop) return;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count();
      ::MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(left + 1), QS_ALLINPUT);
    }
  }

 private:
  HWND hwnd_;
  int width_;
  int height_;
};

}  // namespace

std::uint32_t process_id() { return ::GetCurrentProcessId(); }

void watch_stop_requests() {
  ::SetConsoleCtrlHandler(
      [](DWORD) -> BOOL {
        stop = true;
        return TRUE;
      },
      TRUE);
}

bool stop_requested() { return stop; }

// A borderless window at the top left is what a full-screen or borderless game has: `frame` adds
// nothing.
std::unique_ptr<Window> Window::open(const std::string& title, int width, int height, Frame /*frame*/) {
  HINSTANCE instance = ::GetModuleHandleW(nullptr);
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = &window_proc;
  window_class.hInstance = instance;
  window_class.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  window_class.hbrBackground = static_cast<HBRUSH>(::GetStockObject(BLACK_BRUSH));
  window_class.lpszClassName = kClass;
  // a second window of the process finds the class there already
  if (!::RegisterClassExW(&window_class) && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    std::fprintf(stderr, "game-window: no window class (%lu)\n", ::GetLastError());
    return nullptr;
  }
  HWND hwnd = ::CreateWindowExW(0, kClass, wide(title).c_str(), WS_POPUP, 0, 0, width, height, nullptr, nullptr,
                                instance, nullptr);
  if (!hwnd) {
    std::fprintf(stderr, "game-window: no window (%lu)\n", ::GetLastError());
    return nullptr;
  }
  ::ShowWindow(hwnd, SW_SHOW);
  ::SetForegroundWindow(hwnd);
  return std::make_unique<Win32Window>(hwnd, width, height);
}

}  // namespace game_window
