#pragma once
// The visual engine's port on Windows: the Win32 clock, system information, windows with key
// state, the low-level mouse hook, D3DCompile, and the GPU on Direct3D 11.
//
// Graphics Capture and DirectComposition cannot be built with this tool chain's headers (it has
// no declarations of the capture interop nor of Windows.Graphics.Capture) and do not run under
// wine: the port then says that capture is not supported, and a start ends as the engine's own
// rule has it for a system without capture ("Visual capture stopped (0x80004001)"). Given a test
// frame source instead, the port captures the known test frames and presents into a texture
// whose last picture it gives back for reading.

#include <windows.h>
#include <d3d11.h>

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine_shell/win32/texture_presentation.h"
#include "visual_engine/host/drawn_present.h"
#include "visual_engine/port.h"

namespace visual_engine::win32 {

// Which Direct3D 11 device a port opens.
enum class Driver {
  primary_adapter,  // the adapter driving the primary monitor (the driver decides the rest)
  warp,             // the software rasteriser, for tests that want it whatever the adapter
};

// Milliseconds from QueryPerformanceCounter; the short wait on a high-resolution waitable timer.
class Win32Clock final : public Clock {
 public:
  Win32Clock();
  ~Win32Clock() override;
  Win32Clock(const Win32Clock&) = delete;
  Win32Clock& operator=(const Win32Clock&) = delete;
  double now_ms() override;
  void short_wait() override;

 private:
  HANDLE timer_ = nullptr;
  double ticks_per_ms_ = 1;
};

class Win32System final : public SystemInfo {
 public:
  // capture: whether Graphics Capture is there for the port (only through a test frame source).
  explicit Win32System(bool capture) : capture_(capture) {}
  HResult join_apartment() override;
  void leave_apartment() override;
  std::optional<std::uint32_t> windows_build() override;
  bool capture_supported() override { return capture_; }
  HResult set_dpi_awareness() override;
  std::optional<ScreenRect> primary_monitor() override;
  OutputInfo primary_output() override;

 private:
  bool capture_;
};

class Win32Windows final : public WindowSystem {
 public:
  std::optional<WindowFacts> window(WindowId window) override;
  WindowId foreground() override;
  std::uint64_t open_process(std::uint32_t pid) override;
  bool process_ended(std::uint64_t process) override;
  void close_process(std::uint64_t process) override;
  bool key_down(std::uint32_t vk) override;
  std::optional<ScreenPoint> cursor() override;
  std::vector<WindowId> own_topmost_windows() override;
};

class Win32MouseHook final : public MouseHook {
 public:
  std::uint32_t current_thread_id() override;
  bool install(WheelProcedure procedure) override;
  void run_messages() override;
  void uninstall() override;
  void post_quit(std::uint32_t thread_id) override;
};

// D3DCompile from d3dcompiler_47: no source name, macros nor include handler, optimisation level 3.
class D3DCompiler final : public ShaderCompiler {
 public:
  std::vector<std::uint8_t> compile(std::string_view source, std::string_view entry, std::string_view target) override;
};

// The test frame source: stands for Graphics Capture of the game window. Its item is the window's
// size; once started it has a new frame of visual_engine::test_pattern (or the painter's) every
// interval on the clock, stamped with the time it was made, at most two waiting as in a pool of
// two buffers.
class TestFrameSource final : public CaptureSource {
 public:
  using Painter = std::vector<std::uint8_t> (*)(std::uint64_t index, std::int32_t width, std::int32_t height);
  TestFrameSource(Clock& clock, Painter painter);
  void set_interval(double ms);

  std::pair<std::int32_t, std::int32_t> create_item(WindowId window) override;
  void create_session() override;
  void start_capture() override;
  void close_session() override;
  bool session_open() override;
  std::optional<CapturedFrame> try_next_frame() override;
  void release() override;

 private:
  Clock& clock_;
  Painter painter_;
  std::mutex mutex_;
  double interval_ = 1000.0 / 60;
  std::pair<std::int32_t, std::int32_t> item_{0, 0};
  bool open_ = false, started_ = false;
  double next_ = 0;
  std::uint64_t index_ = 0;
};

// What the texture presentation shows of a present, as on this machine.
using Presented = host::DrawnPresent;

// The GPU on Direct3D 11 as the engine lays it out: picture at t0, colour table at t1, the
// 160-byte settings at b0, the linear clamped sampler at s0, one full-screen triangle, an event
// query fencing each draw. It presents through the engines' texture presentation: a present reads
// the picture back and keeps it for reading, and the overlay is only recorded.
class D3D11Presenter final : public Presenter {
 public:
  explicit D3D11Presenter(Driver driver);
  ~D3D11Presenter() override;
  D3D11Presenter(const D3D11Presenter&) = delete;
  D3D11Presenter& operator=(const D3D11Presenter&) = delete;

  // The last present; none since the last start.
  std::optional<Presented> last_present();
  std::string adapter();  // the device's adapter description, once created
  bool overlay_visible();

  void create_device() override;
  void create_overlay(const ScreenRect& monitor) override;
  void create_swap_chain(std::int32_t width, std::int32_t height) override;
  void create_lut(std::uint32_t size, const std::vector<float>& rgba) override;
  void create_picture(std::int32_t width, std::int32_t height) override;
  void create_pipeline(const std::vector<std::uint8_t>& vs, const std::vector<std::uint8_t>& ps) override;
  void copy_frame(const CapturedFrame& frame) override;
  void draw(const std::array<std::uint8_t, 160>& constants) override;
  bool draw_finished() override;
  bool latency_ready() override;
  HResult present() override;
  HResult removed_reason() override;
  void show_overlay(WindowId insert_after) override;
  void hide_overlay() override;
  void release() override;
  void destroy_overlay() override;

 private:
  struct Objects;
  Driver driver_;
  engine_shell::win32::TexturePresentation presentation_;
  std::unique_ptr<Objects> gpu_;
  std::mutex mutex_;  // over what the readers see
  std::optional<Presented> last_;
  std::string adapter_;
};

// The whole port: a test frame source makes one that captures and presents as above; without one
// the port has no capture, and the engine's start answers E_NOTIMPL.
struct Win32PortOptions {
  bool test_frames = false;
  Driver driver = Driver::primary_adapter;
  std::unique_ptr<Clock> clock;  // default: Win32Clock
};

class Win32Port {
 public:
  explicit Win32Port(Win32PortOptions options);
  Win32Port(const Win32Port&) = delete;
  Win32Port& operator=(const Win32Port&) = delete;

  Port& port() { return port_; }
  D3D11Presenter& presenter() { return presenter_; }
  TestFrameSource& frames() { return frames_; }

 private:
  std::unique_ptr<Clock> clock_;
  Win32System system_;
  Win32Windows windows_;
  TestFrameSource frames_;
  D3D11Presenter presenter_;
  D3DCompiler compiler_;
  Win32MouseHook hook_;
  Port port_;
};

// The Direct3D 11 device and its immediate context, one reference each, with the adapter's
// description: on the adapter that drives the primary monitor (driver type unknown, BGRA support,
// the default feature levels; none found: E_FAIL), or on WARP. A failing call throws PortFailure.
struct Device {
  ID3D11Device* device = nullptr;
  ID3D11DeviceContext* context = nullptr;
  std::string adapter;
};
Device create_device(Driver driver);

// A failing HRESULT thrown as the engine's PortFailure.
inline void check(HRESULT hr) {
  if (FAILED(hr)) throw PortFailure{static_cast<HResult>(hr)};
}

// UTF-8 of a wide text.
std::string utf8(const wchar_t* text);

}  // namespace visual_engine::win32
