#pragma once
// A visual engine for the zoom commands' tests. It keeps the real engine's handshake: a start
// mutex held for the whole start, a stop flag that a stop raises before it takes that mutex and
// that a start lowers again just before it runs its worker, and a worker that runs until the flag
// is raised. A test can park a start at the point where it is about to lower the flag.

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "modules/visual_capture/visual_capture.h"

namespace zoom_test {

class ScriptedEngine : public visual_capture::Engine {
 public:
  ~ScriptedEngine() override { stop(); }

  struct Start {
    std::uint64_t window = 0;
    std::uint32_t pid = 0;
    VisualParams params{};
    std::vector<float> lut;
  };

  std::int32_t start(std::uint64_t window, std::uint32_t pid, const VisualParams& params, const float* lut) override {
    std::lock_guard start_lock(start_mutex_);
    stop_flag_ = true;
    active_ = false;
    if (worker_.joinable()) worker_.join();
    std::int32_t result = 0;
    {
      std::unique_lock lock(mutex_);
      Start call{window, pid, params, {}};
      if (lut) call.lut.assign(lut, lut + params.lutSize * params.lutSize * params.lutSize * 3);
      starts_.push_back(std::move(call));
      parked_ = park_next_;
      changed_.notify_all();
      changed_.wait(lock, [&] { return !parked_; });
      park_next_ = false;
      result = start_result_;
    }
    if (result != 0) return result;
    stop_flag_ = false;
    worker_ = std::thread([this] {
      running_ = true;
      while (!stop_flag_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      running_ = false;
    });
    while (!running_) std::this_thread::yield();
    return 0;
  }

  void activate() override {
    active_ = true;
    ++activations_;
  }

  void stop() override {
    stop_flag_ = true;
    active_ = false;
    ++stops_;
    std::lock_guard start_lock(start_mutex_);
    if (worker_.joinable()) worker_.join();
  }

  VisualStatusRecord status() override {
    std::lock_guard lock(mutex_);
    VisualStatusRecord record = status_;
    record.running = running_ ? 1 : 0;
    return record;
  }

  std::int32_t probe(std::uint64_t window, VisualProbeReport& report) override {
    std::lock_guard lock(mutex_);
    probed_.push_back(window);
    report = probe_report_;
    return probe_result_;
  }

  std::vector<visual_capture::CaptureTarget> targets() override {
    std::lock_guard lock(mutex_);
    return targets_;
  }

  // Scripting.
  void set_targets(std::vector<visual_capture::CaptureTarget> targets) {
    std::lock_guard lock(mutex_);
    targets_ = std::move(targets);
  }
  // A failing start: the result, and the message it leaves with that result as its code.
  void fail_start(std::int32_t result, std::string_view message) {
    std::lock_guard lock(mutex_);
    start_result_ = result;
    status_.code = result;
    set_message(message);
  }
  // A start whose worker does not report in time: -1, with the worker's last text and no code.
  void time_out_start(std::string_view last_message) {
    std::lock_guard lock(mutex_);
    start_result_ = -1;
    status_.code = 0;
    set_message(last_message);
  }
  void set_status(const VisualStatusRecord& record) {
    std::lock_guard lock(mutex_);
    status_ = record;
  }
  void set_probe(std::int32_t result, const VisualProbeReport& report) {
    std::lock_guard lock(mutex_);
    probe_result_ = result;
    probe_report_ = report;
  }
  // The next start waits, once it has joined the previous worker, until release().
  void park_next_start() {
    std::lock_guard lock(mutex_);
    park_next_ = true;
  }
  bool wait_parked(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return parked_; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    parked_ = false;
    changed_.notify_all();
  }

  // What happened.
  std::vector<Start> starts() {
    std::lock_guard lock(mutex_);
    return starts_;
  }
  std::vector<std::uint64_t> probed() {
    std::lock_guard lock(mutex_);
    return probed_;
  }
  bool running() const { return running_; }
  bool active() const { return active_; }
  int activations() const { return activations_; }
  int stops() const { return stops_; }

 private:
  void set_message(std::string_view message) {
    std::memset(status_.message, 0, sizeof status_.message);
    std::memcpy(status_.message, message.data(), std::min(message.size(), sizeof status_.message - 1));
  }

  std::mutex start_mutex_;
  std::thread worker_;
  std::atomic<bool> stop_flag_{true};
  std::atomic<bool> running_{false};
  std::atomic<bool> active_{false};
  std::atomic<int> activations_{0};
  std::atomic<int> stops_{0};

  std::mutex mutex_;
  std::condition_variable changed_;
  bool park_next_ = false;
  bool parked_ = false;
  std::int32_t start_result_ = 0;
  VisualStatusRecord status_{};
  std::int32_t probe_result_ = 0;
  VisualProbeReport probe_report_{};
  std::vector<Start> starts_;
  std::vector<std::uint64_t> probed_;
  std::vector<visual_capture::CaptureTarget> targets_;
};

}  // namespace zoom_test
