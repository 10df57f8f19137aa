#pragma once
// The engine's port on this machine, apart from the GPU: a simulated millisecond clock, system
// information and windows from the simulated platform state (the game window, its process, the
// foreground and the primary display), key state from the platform's keyboard (or scripted by
// tests) and a scripted cursor, a simulated capture
// source producing frames on the clock, the built shaders and a scripted mouse hook.
//
// Every creation step can be made to fail with a chosen HRESULT through Faults; step names:
// "apartment", "dpi", "process.open", "output", "device", "capture.item", "capture.session",
// "capture.start", "overlay", "swap_chain", "lut", "picture", "compile", "pipeline", "query",
// "present", "removed"; "hook.install" makes the hook's installation fail.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "platform/desktop.h"
#include "platform/displays.h"
#include "platform/keyboard.h"
#include "platform/processes.h"
#include "visual_engine/port.h"
#include "visual_engine/test_frames.h"

namespace visual_engine::host {

class Faults {
 public:
  void fail(const std::string& step, HResult hr);
  void clear();
  void check(const std::string& step);  // throws PortFailure when the step is set to fail
  std::optional<HResult> fault(const std::string& step);

 private:
  std::mutex mutex_;
  std::map<std::string, HResult> faults_;
};

// Milliseconds that move only when told: each short wait moves them by half a millisecond, so a
// worker thread runs through simulated time as fast as it can.
class SimulatedClock final : public Clock {
 public:
  explicit SimulatedClock(double start_ms = 1000) : now_(start_ms) {}
  double now_ms() override;
  void short_wait() override;
  void advance(double ms);

 private:
  std::mutex mutex_;
  double now_;
};

// What the graphics stack of the simulated machine reports.
struct GraphicsFacts {
  std::optional<std::uint32_t> windows_build = 19045;
  bool capture_supported = true;
  bool has_output6 = true;
  std::uint32_t colour_space = 0;  // 12: HDR10 (G2084, P2020)
  bool output_found = true;
};

class SimulatedSystem final : public SystemInfo {
 public:
  SimulatedSystem(platform::Displays& displays, Faults& faults) : displays_(displays), faults_(faults) {}
  void set_facts(const GraphicsFacts& facts);

  HResult join_apartment() override;
  void leave_apartment() override;
  std::optional<std::uint32_t> windows_build() override;
  bool capture_supported() override;
  HResult set_dpi_awareness() override;
  std::optional<ScreenRect> primary_monitor() override;
  OutputInfo primary_output() override;  // rotation from the primary display's orientation

 private:
  platform::Displays& displays_;
  Faults& faults_;
  std::mutex mutex_;
  GraphicsFacts facts_;
};

class SimulatedWindows final : public WindowSystem {
 public:
  // keyboard: where key_down reads; none: the keys set_key scripts.
  SimulatedWindows(platform::Desktop& desktop, platform::Processes& processes, Faults& faults,
                   platform::Keyboard* keyboard = nullptr)
      : desktop_(desktop), processes_(processes), faults_(faults), keyboard_(keyboard) {}
  void set_key(std::uint32_t vk, bool down);
  void release_keys();
  void set_cursor(std::optional<ScreenPoint> point);
  // Where the pointer is read from in place of the scripted cursor.
  void set_pointer(std::function<std::optional<ScreenPoint>()> pointer);

  std::optional<WindowFacts> window(WindowId window) override;
  WindowId foreground() override;
  std::uint64_t open_process(std::uint32_t pid) override;
  bool process_ended(std::uint64_t process) override;
  void close_process(std::uint64_t process) override;
  bool key_down(std::uint32_t vk) override;
  std::optional<ScreenPoint> cursor() override;
  std::vector<WindowId> own_topmost_windows() override;

 private:
  platform::Desktop& desktop_;
  platform::Processes& processes_;
  Faults& faults_;
  platform::Keyboard* keyboard_;
  std::mutex mutex_;
  std::set<std::uint32_t> keys_;
  std::optional<ScreenPoint> cursor_ = ScreenPoint{960, 540};
  std::function<std::optional<ScreenPoint>()> pointer_;
};

// Frames of the game window, produced on the clock into a pool of two buffers (new frames are
// dropped while both are taken), plus frames a test pushes itself.
class SimulatedCapture final : public CaptureSource {
 public:
  using Painter = std::function<std::vector<std::uint8_t>(std::uint64_t index, std::int32_t width, std::int32_t height)>;

  SimulatedCapture(Clock& clock, platform::Desktop& desktop, Faults& faults);
  void set_frame_interval(double ms);  // 0: no frames of its own
  void set_content_size(std::optional<std::pair<std::int32_t, std::int32_t>> size);  // default: the item's
  void set_painter(Painter painter);  // none: frames without pixels (nothing draws them)
  void push_frame(CapturedFrame frame);  // queued as the next frame, whatever the pool holds
  std::int32_t sessions_created();
  std::int32_t captures_started();
  std::int32_t sessions_closed();

  std::pair<std::int32_t, std::int32_t> create_item(WindowId window) override;
  void create_session() override;
  void start_capture() override;
  void close_session() override;
  bool session_open() override;
  std::optional<CapturedFrame> try_next_frame() override;
  void release() override;

 private:
  Clock& clock_;
  platform::Desktop& desktop_;
  Faults& faults_;
  std::mutex mutex_;
  double interval_ = 1000.0 / 60;
  std::optional<std::pair<std::int32_t, std::int32_t>> content_;
  Painter painter_;
  std::pair<std::int32_t, std::int32_t> item_{0, 0};
  bool open_ = false;
  bool started_ = false;
  double next_frame_ = 0;
  std::uint64_t produced_ = 0;
  std::deque<CapturedFrame> pool_;
  std::int32_t created_ = 0, starts_ = 0, closes_ = 0;
};

using visual_engine::test_pattern;

// Hands out the shaders compiled from the built-in source when the engine was built (glslang is
// a tool here, not a library).
class BuiltShaders final : public ShaderCompiler {
 public:
  explicit BuiltShaders(Faults& faults) : faults_(faults) {}
  std::vector<std::uint8_t> compile(std::string_view source, std::string_view entry, std::string_view target) override;

 private:
  Faults& faults_;
};

// The SPIR-V of one entry point of the zoom shader ("vs", "effect", "process").
const std::vector<std::uint8_t>& zoom_shader_spirv(std::string_view entry);

// A mouse hook driven by tests: wheel() delivers one wheel message to the installed hook on its
// thread and answers whether the hook swallowed it (nullopt: no hook, the game gets it).
class ScriptedMouseHook final : public MouseHook {
 public:
  explicit ScriptedMouseHook(Faults& faults) : faults_(faults) {}
  std::optional<bool> wheel(std::int32_t delta);
  bool installed();

  std::uint32_t current_thread_id() override;
  bool install(WheelProcedure procedure) override;
  void run_messages() override;
  void uninstall() override;
  void post_quit(std::uint32_t thread_id) override;

 private:
  struct Message {
    bool quit = false;
    std::int32_t delta = 0;
    std::uint64_t serial = 0;
  };
  Faults& faults_;
  std::mutex mutex_;
  std::condition_variable changed_;
  WheelProcedure procedure_;
  bool installed_ = false;
  std::uint32_t hook_thread_ = 0;
  std::deque<Message> queue_;
  std::uint64_t serial_ = 0;
  std::map<std::uint64_t, bool> answers_;
};

}  // namespace visual_engine::host
