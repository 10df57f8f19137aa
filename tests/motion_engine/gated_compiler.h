#pragma once
// A shader compiler that holds the worker's set-up until a test opens it.

#include <condition_variable>
#include <mutex>

#include "motion_engine/host/host_port.h"

class GatedCompiler final : public visual_engine::ShaderCompiler {
 public:
  explicit GatedCompiler(motion_engine::host::Faults& faults) : inner_(faults) {}
  std::vector<std::uint8_t> compile(std::string_view source, std::string_view entry, std::string_view target) override {
    {
      std::unique_lock lock(mutex_);
      reached_ = true;
      changed_.notify_all();
      changed_.wait(lock, [&] { return open_; });
    }
    return inner_.compile(source, entry, target);
  }
  void wait_reached() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return reached_; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  motion_engine::host::BuiltShaders inner_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool reached_ = false;
  bool open_ = false;
};

// The game's port with the gated compiler in place of the built shaders.
inline motion_engine::Port gated_port(motion_engine::host::HostPort& host, GatedCompiler& compiler) {
  motion_engine::Port p = host.port();
  return {p.clock, p.system, p.windows, p.capture, p.gpu, compiler};
}
