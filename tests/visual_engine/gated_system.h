#pragma once
// A system whose apartment join waits until the test opens the gate: a worker held in its set-up,
// over the system of any port (the simulated one here, the Win32 one under wine), and that port
// with the gate in place of its own system.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>

#include "visual_engine/port.h"

class GatedSystem final : public visual_engine::SystemInfo {
 public:
  explicit GatedSystem(visual_engine::SystemInfo& inner) : inner_(inner) {}
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  // True once a worker waits at the gate, within the patience given.
  bool wait_entered(std::chrono::milliseconds patience) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, patience, [this] { return entered_; });
  }
  visual_engine::HResult join_apartment() override {
    std::unique_lock lock(mutex_);
    entered_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
    return inner_.join_apartment();
  }
  void leave_apartment() override { inner_.leave_apartment(); }
  std::optional<std::uint32_t> windows_build() override { return inner_.windows_build(); }
  bool capture_supported() override { return inner_.capture_supported(); }
  visual_engine::HResult set_dpi_awareness() override { return inner_.set_dpi_awareness(); }
  std::optional<visual_engine::ScreenRect> primary_monitor() override { return inner_.primary_monitor(); }
  visual_engine::OutputInfo primary_output() override { return inner_.primary_output(); }

 private:
  visual_engine::SystemInfo& inner_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
  bool entered_ = false;
};

// The port with the gated system in place of its own.
inline visual_engine::Port gated_port(const visual_engine::Port& port, GatedSystem& system) {
  return {port.clock, system, port.windows, port.capture, port.presenter, port.compiler, port.hook};
}
