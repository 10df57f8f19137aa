#include "visual_engine/host/host_port.h"

#include <chrono>
#include <mutex>
#include <thread>

namespace visual_engine::host {

HostPort::HostPort(platform::Desktop& desktop, platform::Displays& displays, platform::Processes& processes,
                   HostPortOptions options)
    : clock_(options.clock ? std::move(options.clock) : std::make_unique<SimulatedClock>()),
      system_(displays, faults_),
      windows_(desktop, processes, faults_),
      capture_(*clock_, desktop, faults_),
      presenter_(*clock_, faults_, std::move(options.renderer)),
      compiler_(faults_),
      hook_(faults_),
      port_{*clock_, system_, windows_, capture_, presenter_, compiler_, hook_} {}

double SteadyClock::now_ms() {
  using namespace std::chrono;
  return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

void SteadyClock::short_wait() { std::this_thread::sleep_for(std::chrono::microseconds(500)); }

Port& default_port(platform::Platform& platform) {
  static std::once_flag once;
  static std::unique_ptr<HostPort> port;
  std::call_once(once, [&] {
    HostPortOptions options;
    options.clock = std::make_unique<SteadyClock>();
    port = std::make_unique<HostPort>(platform.desktop, platform.displays, platform.processes, std::move(options));
  });
  return port->port();
}

}  // namespace visual_engine::host
