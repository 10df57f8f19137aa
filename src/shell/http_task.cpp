/*
 * Turns the HTTP facility's callback interface into awaitable tasks: the basic exchange suspends
 * its coroutine until the completion arrives, and the capped fetch builds on it with a receiver of
 * its own.
 */
#include "shell/http_task.h"

namespace shell {

Task<platform::Result<platform::HttpOutcome>> http_exchange(platform::Http& http, platform::HttpRequest request,
                                                            platform::HttpReceiver& receiver) {
  using Outcome = platform::Result<platform::HttpOutcome>;
  auto resume_on = co_await boost::asio::this_coro::executor;
  auto initiation = [&http, &receiver, resume_on](auto handler, platform::HttpRequest started) {
    // The facility's completion is copyable; the task's resumption is not.
    auto resume = std::make_shared<decltype(handler)>(std::move(handler));
    http.start(std::move(started), receiver, [resume, resume_on](Outcome outcome) {
      // The completion only posts here, so the coroutine resumes on the executor it was awaited
      // from and not on the thread that called the completion.
      boost::asio::post(resume_on, [resume, outcome = std::move(outcome)]() mutable {
        std::move(*resume)(std::move(outcome));
      });
    });
  };
  Outcome outcome = co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(Outcome)>(
      initiation, boost::asio::use_awaitable, std::move(request));
  co_return outcome;
}

Task<std::variant<platform::CappedResponse, platform::CappedError>> http_fetch_capped(
    platform::Http& http, platform::HttpRequest request, std::size_t cap,
    std::function<bool(std::uint16_t status)> read_body, platform::DeclaredLength declared) {
  platform::CappedReceiver receiver(cap, std::move(read_body), declared);
  auto pending = http_exchange(http, std::move(request), receiver);
  auto outcome = co_await std::move(pending);
  // Asked for its result only after the await, since the receiver may still be filling until the
  // exchange has ended.
  co_return receiver.result(std::move(outcome));
}

}  // namespace shell
