#pragma once
// What the engines' tests under Windows share: a borderless game window over the primary monitor,
// in front, and a wait for an event with a patience that only a failing test waits out.

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <thread>

namespace engines_test {

using namespace std::chrono_literals;

inline constexpr std::chrono::milliseconds patience = 120s;

template <class F>
bool eventually(F condition, std::chrono::milliseconds timeout = patience) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return condition();
    std::this_thread::sleep_for(2ms);
  }
}

// A visible popup exactly over the primary monitor, brought to the front; this process owns it.
class GameWindow {
 public:
  GameWindow() {
    WNDCLASSW type{};
    type.lpfnWndProc = DefWindowProcW;
    type.hInstance = ::GetModuleHandleW(nullptr);
    type.lpszClassName = L"PylarixTestGame";
    ::RegisterClassW(&type);  // a class left by an earlier test is reused
    MONITORINFO info{};
    info.cbSize = sizeof info;
    ::GetMonitorInfoW(::MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &info);
    const RECT r = info.rcMonitor;
    window_ = ::CreateWindowExW(0, L"PylarixTestGame", L"Test Game", WS_POPUP | WS_VISIBLE, r.left, r.top,
                                r.right - r.left, r.bottom - r.top, nullptr, nullptr, ::GetModuleHandleW(nullptr),
                                nullptr);
    ::SetForegroundWindow(window_);
    pump();
  }
  ~GameWindow() {
    if (window_ != nullptr) ::DestroyWindow(window_);
    pump();
  }
  GameWindow(const GameWindow&) = delete;
  GameWindow& operator=(const GameWindow&) = delete;

  std::uint64_t id() const { return reinterpret_cast<std::uint64_t>(window_); }
  std::uint32_t pid() const { return ::GetCurrentProcessId(); }
  bool in_front() const { return ::GetForegroundWindow() == window_; }
  static void pump() {
    MSG message;
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
  }

 private:
  HWND window_ = nullptr;
};

}  // namespace engines_test
