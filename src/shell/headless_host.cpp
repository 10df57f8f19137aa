// The headless window host: an Asio io_context is the UI thread's loop; windows, tray icons and
// shortcuts are the framework's state only.

#include <atomic>
#include <memory>
#include <mutex>

#include "shell/asio.h"
#include "shell/host.h"

namespace shell::detail {

namespace {

class HeadlessHost final : public WindowHost {
 public:
  Result<void> start() override { return {}; }

  void post(std::function<void()> job) override {
    std::lock_guard lock(mutex_);
    if (loop_) boost::asio::post(*loop_, std::move(job));
  }

  void run() override {
    auto work = boost::asio::make_work_guard(*loop_);
    if (!stopped_) loop_->run();
  }

  void stop() override {
    stopped_ = true;
    std::lock_guard lock(mutex_);
    if (loop_) loop_->stop();
  }

  // The jobs still queued go with the loop, and so does what they hold (the application's core
  // among it, which owns this host: kept, it would never be freed).
  void finish() override {
    std::unique_ptr<boost::asio::io_context> ended;
    std::lock_guard lock(mutex_);
    ended = std::move(loop_);
  }

 private:
  std::mutex mutex_;
  std::unique_ptr<boost::asio::io_context> loop_ = std::make_unique<boost::asio::io_context>(1);
  std::atomic<bool> stopped_{false};
};

}  // namespace

std::unique_ptr<WindowHost> make_headless_host() { return std::make_unique<HeadlessHost>(); }

}  // namespace shell::detail
