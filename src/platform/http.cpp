#include "platform/http.h"

#include <algorithm>

namespace platform {
namespace {

class CappedReceiver final : public HttpReceiver {
 public:
  CappedReceiver(std::size_t cap, const std::function<bool(std::uint16_t)>& read_body, DeclaredLength declared)
      : cap_(cap), read_body_(read_body), declared_(declared) {}

  bool on_head(const HttpHead& head) override {
    response.head = head;
    if (!read_body_(head.status)) return false;
    if (declared_ == DeclaredLength::refused_over_cap && head.content_length && *head.content_length > cap_) {
      over_cap = true;
      return false;
    }
    response.body_read = true;
    return true;
  }

  bool on_body(std::span<const std::uint8_t> piece) override {
    if (piece.size() > cap_ - response.body.size()) {
      over_cap = true;
      return false;
    }
    response.body.append(reinterpret_cast<const char*>(piece.data()), piece.size());
    return true;
  }

  CappedResponse response;
  bool over_cap = false;

 private:
  std::size_t cap_;
  const std::function<bool(std::uint16_t)>& read_body_;
  DeclaredLength declared_;
};

}  // namespace

std::variant<CappedResponse, CappedError> fetch_capped(Http& http, const HttpRequest& request, std::size_t cap,
                                                       const std::function<bool(std::uint16_t status)>& read_body,
                                                       DeclaredLength declared) {
  CappedReceiver receiver(cap, read_body, declared);
  Result<HttpOutcome> outcome = http.exchange(request, receiver);
  if (!outcome) return CappedError{CappedFailure::no_client, outcome.error().message};
  switch (outcome->end) {
    case HttpEnd::complete:
      return std::move(receiver.response);
    case HttpEnd::stopped:
      if (receiver.over_cap) return CappedError{CappedFailure::over_cap, {}};
      receiver.response.body_read = false;
      receiver.response.body.clear();
      return std::move(receiver.response);
    case HttpEnd::no_answer:
      return CappedError{CappedFailure::no_answer, outcome->error};
    case HttpEnd::broken:
      return CappedError{CappedFailure::broken, outcome->error};
  }
  return CappedError{CappedFailure::no_answer, outcome->error};
}

std::string_view trim_header_text(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

bool plain_header_text(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

}  // namespace platform
