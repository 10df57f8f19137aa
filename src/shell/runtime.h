#pragma once
// The async runtime: a pool of worker threads for tasks and a separate pool for their blocking
// parts. Tasks are Asio coroutines on the workers; a task awaits a blocking job without holding a
// worker meanwhile.

#include <exception>
#include <functional>
#include <optional>
#include <type_traits>

#include "shell/asio.h"

namespace shell {

template <class T>
using Task = boost::asio::awaitable<T>;

class Runtime {
 public:
  Runtime(unsigned worker_threads, unsigned blocking_threads);
  ~Runtime();  // stops and joins both pools
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Starts a task on a worker; nobody waits for it. An exception that leaves the task ends only
  // the task.
  template <class F>
  void spawn(F make_task) {
    boost::asio::co_spawn(workers_.get_executor(), std::move(make_task), [](std::exception_ptr) {});
  }
  // Runs a plain function on a worker.
  void post(std::function<void()> job) { boost::asio::post(workers_, std::move(job)); }

  // Awaited from a task: runs job on the blocking pool and resumes the task on a worker with its
  // result; an exception of the job is rethrown in the task. The job is taken (moved) from a named
  // variable: GCC 12 gives a temporary in a co_await expression a bitwise twin and destroys both,
  // so a temporary job's captures would be released twice.
  template <class F>
  auto blocking(F& job) -> Task<std::invoke_result_t<F&>>;

  void stop();  // idempotent

  boost::asio::thread_pool& workers() { return workers_; }
  boost::asio::thread_pool& blocking_pool() { return blocking_; }
  bool on_worker_thread();
  bool on_blocking_thread();

 private:
  boost::asio::thread_pool workers_;
  boost::asio::thread_pool blocking_;
  bool stopped_ = false;
};

template <class F>
auto Runtime::blocking(F& job) -> Task<std::invoke_result_t<F&>> {
  using R = std::invoke_result_t<F&>;
  using Value = std::conditional_t<std::is_void_v<R>, bool, R>;
  auto resume_on = co_await boost::asio::this_coro::executor;
  auto initiation = [this, resume_on](auto handler, F work) {
    boost::asio::post(blocking_, [handler = std::move(handler), work = std::move(work), resume_on]() mutable {
      std::exception_ptr error;
      std::optional<Value> value;
      try {
        if constexpr (std::is_void_v<R>) {
          work();
          value.emplace(true);
        } else {
          value.emplace(work());
        }
      } catch (...) {
        error = std::current_exception();
      }
      boost::asio::post(resume_on, [handler = std::move(handler), error, value = std::move(value)]() mutable {
        std::move(handler)(error, std::move(value));
      });
    });
  };
  std::optional<Value> result =
      co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(std::exception_ptr, std::optional<Value>)>(
          initiation, boost::asio::use_awaitable, std::move(job));
  if constexpr (!std::is_void_v<R>) co_return std::move(*result);
}

}  // namespace shell
