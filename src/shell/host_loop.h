#pragma once
// What the hosts with a native loop of their own (gtk, win32) share: a call that runs on the UI
// thread and waits for its outcome.

#include <functional>
#include <future>
#include <memory>
#include <thread>

#include "shell/app_core.h"
#include "shell/host.h"

namespace shell::detail {

// The job's outcome, run on the host's UI thread: at once when called there, else posted and
// waited for. A failure when the loop is not running, or ends before the job ran.
template <class T>
Result<T> call_on_ui(WindowHost& host, const AppCore& core, bool running, std::function<Result<T>()> job) {
  if (core.ui_thread.load() == std::this_thread::get_id()) return job();
  if (!running) return Failure{"the event loop is not running"};
  auto promise = std::make_shared<std::promise<Result<T>>>();
  auto future = promise->get_future();
  host.post([promise, job = std::move(job)] { promise->set_value(job()); });
  try {
    return future.get();
  } catch (const std::future_error&) {
    return Failure{"the event loop ended"};
  }
}

}  // namespace shell::detail
