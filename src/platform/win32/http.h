#pragma once
// HTTP over WinHTTP, synchronous: a session and a connection made for each exchange, no proxy,
// redirects refused unless asked for, the system's certificate verification, and one deadline
// for the whole exchange given to every blocking call as its time-out.

#include "platform/http.h"

namespace platform::win32 {

class Win32Http final : public Http {
 public:
  Result<HttpOutcome> exchange(const HttpRequest& request, HttpReceiver& receiver) override;
  std::optional<UrlParts> parse_url(std::string_view text) override;
};

}  // namespace platform::win32
