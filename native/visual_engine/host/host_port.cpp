#include "visual_engine/host/host_port.h"

#include <chrono>
#include <thread>

namespace visual_engine::host {

HostPort::HostPort(platform::Desktop& desktop, platform::Displays& displays, platform::Processes& processes,
                   HostPortOptions options)
    : clock_(options.clock ? std::move(options.clock) : std::make_unique<SimulatedClock>()),
      system_(displays, faults_),
      windows_(desktop, processes, faults_, options.keyboard),
      capture_(*clock_, desktop, faults_),
      presenter_(*clock_, faults_, std::move(options.renderer)),
      compiler_(faults_),
      hook_(faults_),
      port_{*clock_, system_, windows_, capture_, presenter_, compiler_, hook_} {
  if (!options.paint_frames) capture_.set_painter(nullptr);
  presenter_.keep_presents(options.kept_presents);
}

double SteadyClock::now_ms() {
  using namespace std::chrono;
  return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

void SteadyClock::short_wait() { std::this_thread::sleep_for(std::chrono::microseconds(500)); }

HostPortOptions program_port_options(platform::Platform& platform) {
  HostPortOptions options;
  options.clock = std::make_unique<SteadyClock>();
  options.keyboard = &platform.keyboard;
  options.paint_frames = false;
  options.kept_presents = 64;
  return options;
}

}  // namespace visual_engine::host
