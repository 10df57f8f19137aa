/*
 * Assembles a full Port from simulated parts over one platform state, putting the caller's clock,
 * capture, presenter or window system in place where the options supply them. The replacements are
 * built around the simulated parts, which therefore exist in either case. program_port_options
 * fills in the options for running in real time with a drawing renderer.
 */
#include "visual_engine/host/host_port.h"

#include <chrono>
#include <thread>

#include "visual_engine/host/vulkan_renderer.h"

namespace visual_engine::host {

// Members are built in the order the class declares them, and this list relies on it: the clock
// and faults precede the parts that refer to them, own_capture_ precedes the presenter and window
// system that receive it, and port_ comes last.
HostPort::HostPort(platform::Desktop& desktop, platform::Displays& displays, platform::Processes& processes,
                   HostPortOptions options)
    : clock_(options.clock ? std::move(options.clock) : std::make_unique<SimulatedClock>()),
      system_(displays, faults_),
      windows_(desktop, processes, faults_, options.keyboard),
      capture_(*clock_, desktop, faults_),
      presenter_(*clock_, faults_, std::move(options.renderer)),
      compiler_(faults_),
      hook_(faults_),
      own_capture_(options.capture ? options.capture(*clock_, capture_) : nullptr),
      own_presenter_(options.presenter ? options.presenter(presenter_, own_capture_ ? *own_capture_ : capture_) : nullptr),
      own_windows_(options.windows ? options.windows(windows_, own_capture_ ? *own_capture_ : capture_, system_) : nullptr),
      port_{*clock_,
            system_,
            own_windows_ ? *own_windows_ : static_cast<WindowSystem&>(windows_),
            own_capture_ ? *own_capture_ : static_cast<CaptureSource&>(capture_),
            own_presenter_ ? *own_presenter_ : static_cast<Presenter&>(presenter_),
            compiler_,
            hook_} {
  if (options.pointer) windows_.set_pointer(std::move(options.pointer));
  if (!options.paint_frames) {
    capture_.set_painter(nullptr);
  } else if (Renderer* renderer = presenter_.renderer()) {
    // Painting a frame nothing will draw only costs the frame loop its time.
    capture_.set_painter([renderer](std::uint64_t index, std::int32_t width, std::int32_t height) {
      return renderer->drawing() ? test_pattern(index, width, height) : std::vector<std::uint8_t>{};
    });
  }
  presenter_.keep_presents(options.kept_presents);
}

double SteadyClock::now_ms() {
  using namespace std::chrono;
  // The clock's starting point is arbitrary, so only differences between two readings mean
  // anything.
  return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

void SteadyClock::short_wait() { std::this_thread::sleep_for(std::chrono::microseconds(500)); }

HostPortOptions program_port_options(platform::Platform& platform,
                                     std::function<void(const std::string& reason)> on_no_device) {
  HostPortOptions options;
  options.renderer = std::make_unique<ProgramRenderer>(std::move(on_no_device));
  options.clock = std::make_unique<SteadyClock>();
  // Borrowed, so the platform must outlive the port built from these options.
  options.keyboard = &platform.keyboard;
  options.kept_presents = 64;
  return options;
}

}  // namespace visual_engine::host
