/*
 * Turns a callback-driven exchange into a blocking call and collects a response in memory under a
 * byte cap. fetch_capped passes a CappedReceiver to exchange(), which sleeps until the callback
 * delivers an outcome; result() then weighs that outcome against what the receiver stored. Each
 * receiver serves one exchange, since result() moves its response out.
 */
#include "platform/http.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>

namespace platform {

Result<HttpOutcome> Http::exchange(const HttpRequest& request, HttpReceiver& receiver) {
  std::mutex mutex;
  std::condition_variable ended;
  std::optional<Result<HttpOutcome>> outcome;
  start(request, receiver, [&](Result<HttpOutcome> result) {
    std::lock_guard lock(mutex);
    outcome.emplace(std::move(result));
    // Notified under the lock, so the waiter cannot return and destroy these locals while the
    // callback still uses them.
    ended.notify_one();
  });
  // Locked only after start(), which may run the callback on this thread and would otherwise
  // deadlock.
  std::unique_lock lock(mutex);
  ended.wait(lock, [&] { return outcome.has_value(); });
  return std::move(*outcome);
}

bool CappedReceiver::on_head(const HttpHead& head) {
  response_.head = head;
  if (!read_body_(head.status)) return false;
  if (declared_ == DeclaredLength::refused_over_cap && head.content_length && *head.content_length > cap_) {
    over_cap_ = true;
    return false;
  }
  response_.body_read = true;
  return true;
}

bool CappedReceiver::on_body(std::span<const std::uint8_t> piece) {
  // The body never exceeds cap_, so the subtraction cannot wrap. With cap 10 and 8 bytes held, 2
  // more fit; a piece of 3 is refused whole.
  if (piece.size() > cap_ - response_.body.size()) {
    over_cap_ = true;
    return false;
  }
  response_.body.append(reinterpret_cast<const char*>(piece.data()), piece.size());
  return true;
}

std::variant<CappedResponse, CappedError> CappedReceiver::result(Result<HttpOutcome> outcome) {
  if (!outcome) return CappedError{CappedFailure::no_client, outcome.error().message};
  switch (outcome->end) {
    case HttpEnd::complete:
      return std::move(response_);
    case HttpEnd::stopped:
      // Without over_cap_, read_body_ declined the status: a success carrying only the head.
      if (over_cap_) return CappedError{CappedFailure::over_cap, {}};
      response_.body_read = false;
      response_.body.clear();
      return std::move(response_);
    case HttpEnd::no_answer:
      return CappedError{CappedFailure::no_answer, outcome->error};
    case HttpEnd::broken:
      return CappedError{CappedFailure::broken, outcome->error};
  }
  return CappedError{CappedFailure::no_answer, outcome->error};
}

std::variant<CappedResponse, CappedError> fetch_capped(Http& http, const HttpRequest& request, std::size_t cap,
                                                       const std::function<bool(std::uint16_t status)>& read_body,
                                                       DeclaredLength declared) {
  CappedReceiver receiver(cap, read_body, declared);
  return receiver.result(http.exchange(request, receiver));
}

std::string_view trim_header_text(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

bool plain_header_text(std::string_view text) {
  // The explicit length keeps the NUL in the search set.
  return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

}  // namespace platform
