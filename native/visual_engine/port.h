#pragma once
// What the engine needs of the system, in the narrowest form the worker uses it: a clock, system
// information, the window system with key state, a capture source, the GPU with the overlay, a
// shader compiler and a low-level mouse hook. A Windows back end implements it with D3D11, DXGI,
// DirectComposition and Graphics Capture; visual_engine/host implements it on this machine.
//
// Failing calls throw PortFailure with their HRESULT (a failed Win32 call: its last error as an
// HRESULT); the worker turns it into its status text.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "visual_engine/visual_engine.h"

namespace visual_engine {

using HResult = std::int32_t;

inline constexpr HResult s_ok = 0;
inline constexpr HResult e_notimpl = static_cast<HResult>(0x80004001u);
inline constexpr HResult e_fail = static_cast<HResult>(0x80004005u);
inline constexpr HResult e_accessdenied = static_cast<HResult>(0x80070005u);
inline constexpr HResult e_invalidarg = static_cast<HResult>(0x80070057u);
inline constexpr HResult dxgi_error_was_still_drawing = static_cast<HResult>(0x887A000Au);
inline constexpr HResult dxgi_error_device_removed = static_cast<HResult>(0x887A0005u);

// HRESULT_FROM_WIN32
constexpr HResult hresult_from_win32(std::uint32_t code) {
  return code == 0 ? s_ok : static_cast<HResult>((code & 0xFFFFu) | 0x80070000u);
}

struct PortFailure {
  HResult hr;
};

struct ScreenRect {  // physical pixels, right and bottom exclusive
  std::int32_t left = 0, top = 0, right = 0, bottom = 0;
  std::int32_t width() const { return right - left; }
  std::int32_t height() const { return bottom - top; }
  friend bool operator==(const ScreenRect&, const ScreenRect&) = default;
};

struct ScreenPoint {
  std::int32_t x = 0, y = 0;
};

using WindowId = std::uint64_t;               // HWND value; 0 is none
inline constexpr WindowId insert_topmost = ~0ull;  // HWND_TOPMOST as an insert-after place

// Milliseconds as a double (QueryPerformanceCounter) and the worker's idle wait.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual double now_ms() = 0;
  // About 0.5 ms on a high-resolution timer, at most 1 ms; a yield without one.
  virtual void short_wait() = 0;
};

struct OutputInfo {
  bool found = false;             // an output of some adapter drives the primary monitor
  bool identity_rotation = true;  // DXGI_MODE_ROTATION_IDENTITY (or unspecified)
  bool has_output6 = true;        // IDXGIOutput6 offered
  std::uint32_t colour_space = 0; // DXGI_COLOR_SPACE_TYPE; 0 is SDR sRGB
  std::string adapter;            // adapter description, UTF-8
};

class SystemInfo {
 public:
  virtual ~SystemInfo() = default;
  // Joins the multithreaded COM apartment on the calling thread; leave() undoes it.
  virtual HResult join_apartment() = 0;
  virtual void leave_apartment() = 0;
  virtual std::optional<std::uint32_t> windows_build() = 0;  // nullopt: RtlGetVersion missing or failing
  virtual bool capture_supported() = 0;                       // GraphicsCaptureSession.IsSupported
  virtual HResult set_dpi_awareness() = 0;                    // per-monitor v2, on the calling thread
  virtual std::optional<ScreenRect> primary_monitor() = 0;    // nullopt: GetMonitorInfoW failed
  virtual OutputInfo primary_output() = 0;                    // throws on a failing DXGI call
};

struct WindowFacts {
  std::uint32_t pid = 0;
  bool visible = false;
  bool minimised = false;
  std::optional<ScreenRect> rect;  // nullopt: GetWindowRect failed
  bool on_primary = false;         // MonitorFromWindow (no default) is the primary monitor
};

class WindowSystem {
 public:
  virtual ~WindowSystem() = default;
  virtual std::optional<WindowFacts> window(WindowId window) = 0;  // nullopt: IsWindow false
  virtual WindowId foreground() = 0;                              // 0: none
  // OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION); throws on failure.
  virtual std::uint64_t open_process(std::uint32_t pid) = 0;
  // The process handle is signalled (ended); throws when it cannot be waited on.
  virtual bool process_ended(std::uint64_t process) = 0;
  virtual void close_process(std::uint64_t process) = 0;
  virtual bool key_down(std::uint32_t vk) = 0;               // GetAsyncKeyState high bit
  virtual std::optional<ScreenPoint> cursor() = 0;           // nullopt: GetCursorPos failed
  // The program's own visible topmost top-level windows, top of the Z order first.
  virtual std::vector<WindowId> own_topmost_windows() = 0;
};

struct CapturedFrame {
  double capture_ms = 0;          // SystemRelativeTime / 10,000
  std::int32_t content_width = 0;  // ContentSize
  std::int32_t content_height = 0;
  bool bgra = true;               // surface format B8G8R8A8
  std::int32_t surface_width = 0;
  std::int32_t surface_height = 0;
  std::shared_ptr<const std::vector<std::uint8_t>> pixels;  // BGRA rows of surface_width
  // Or those rows where the source keeps them (a shared-memory segment it reuses once no frame
  // holds it), so that the one copy made of them is the upload.
  std::shared_ptr<const std::uint8_t> mapped{};

  const std::uint8_t* bytes() const { return mapped ? mapped.get() : pixels ? pixels->data() : nullptr; }
  // Whether the frame carries all its rows.
  bool has_pixels() const {
    const std::size_t size = static_cast<std::size_t>(surface_width) * static_cast<std::size_t>(surface_height) * 4;
    return mapped ? true : pixels && pixels->size() >= size && size > 0;
  }
};

// Graphics Capture of one window: item, free-threaded frame pool of two buffers and session.
class CaptureSource {
 public:
  virtual ~CaptureSource() = default;
  // Creates the capture item for the window and answers its size.
  virtual std::pair<std::int32_t, std::int32_t> create_item(WindowId window) = 0;
  virtual void create_session() = 0;  // frame pool and session, cursor capture off
  virtual void start_capture() = 0;
  virtual void close_session() = 0;   // session first, then the pool; harmless when closed
  virtual bool session_open() = 0;
  virtual std::optional<CapturedFrame> try_next_frame() = 0;
  virtual void release() = 0;         // the item and everything of the capture
};

// The device, the overlay window with its composition swap chain, the textures, shaders,
// constant buffer, sampler and the draw fence.
class Presenter {
 public:
  virtual ~Presenter() = default;
  virtual void create_device() = 0;
  // The overlay window over the rectangle: layered, topmost, click-through, no-activate,
  // excluded from capture (the affinity read back), hidden.
  virtual void create_overlay(const ScreenRect& monitor) = 0;
  // Composition swap chain of the size, latency 1 with its waitable object, the composition
  // target and visual, the render target on back buffer 0.
  virtual void create_swap_chain(std::int32_t width, std::int32_t height) = 0;
  virtual void create_lut(std::uint32_t size, const std::vector<float>& rgba) = 0;  // bound to t1
  virtual void create_picture(std::int32_t width, std::int32_t height) = 0;         // t0
  virtual void create_pipeline(const std::vector<std::uint8_t>& vs, const std::vector<std::uint8_t>& ps) = 0;
  // Copies (0, 0) to (width, height) of the frame into the picture.
  virtual void copy_frame(const CapturedFrame& frame) = 0;
  virtual void draw(const std::array<std::uint8_t, 160>& constants) = 0;  // fenced, flushed
  virtual bool draw_finished() = 0;         // polls the fence without flushing
  virtual bool latency_ready() = 0;         // waits 0 ms on the latency object
  virtual HResult present() = 0;            // sync 0, do-not-wait
  virtual HResult removed_reason() = 0;
  virtual void show_overlay(WindowId insert_after) = 0;
  virtual void hide_overlay() = 0;
  virtual void release() = 0;               // every graphics object
  virtual void destroy_overlay() = 0;       // hide and destroy, when it exists
};

class ShaderCompiler {
 public:
  virtual ~ShaderCompiler() = default;
  // Compiles one entry point of the source; throws with the compiler's HRESULT.
  virtual std::vector<std::uint8_t> compile(std::string_view source, std::string_view entry,
                                            std::string_view target) = 0;
};

// A low-level mouse hook on a thread of its own (WH_MOUSE_LL with a message loop).
class MouseHook {
 public:
  virtual ~MouseHook() = default;
  // Called on the hook thread for every wheel message with its signed delta; true swallows it.
  using WheelProcedure = std::function<bool(std::int32_t delta)>;
  virtual std::uint32_t current_thread_id() = 0;
  virtual bool install(WheelProcedure procedure) = 0;  // SetWindowsHookExW
  virtual void run_messages() = 0;                     // until a quit arrives for this thread
  virtual void uninstall() = 0;
  virtual void post_quit(std::uint32_t thread_id) = 0;
};

struct Port {
  Clock& clock;
  SystemInfo& system;
  WindowSystem& windows;
  CaptureSource& capture;
  Presenter& presenter;
  ShaderCompiler& compiler;
  MouseHook& hook;
};

}  // namespace visual_engine
