// The headless window host: an Asio io_context is the UI thread's loop; windows, tray icons and
// shortcuts are the framework's state only.

#include <atomic>

#include "shell/asio.h"
#include "shell/host.h"

namespace shell::detail {

namespace {

class HeadlessHost final : public WindowHost {
 public:
  Result<void> start() override { return {}; }
  void post(std::function<void()> job) override { boost::asio::post(loop_, std::move(job)); }

  void run() override {
    auto work = boost::asio::make_work_guard(loop_);
    if (!stopped_) loop_.run();
  }

  void stop() override {
    stopped_ = true;
    loop_.stop();
  }

  void finish() override {}

 private:
  boost::asio::io_context loop_{1};
  std::atomic<bool> stopped_{false};
};

}  // namespace

std::unique_ptr<WindowHost> make_headless_host() { return std::make_unique<HeadlessHost>(); }

}  // namespace shell::detail
