#pragma once
// HTTP over WinHTTP, synchronous: a session and a connection made for each exchange, no proxy,
// redirects refused unless asked for, the system's certificate verification, and one deadline
// for the whole exchange, counted from its start, given to every blocking call as its time-out.
// The exchanges run on a small pool of the facility's own threads, none on the caller's; the
// exit's cancel closes their request handles, which ends the blocking call on each.

#include <chrono>
#include <memory>

#include "platform/http.h"

namespace platform::win32 {

class Win32Http final : public Http {
 public:
  Win32Http();
  ~Win32Http() override;  // cancels what is in flight, then joins the pool
  Win32Http(const Win32Http&) = delete;
  Win32Http& operator=(const Win32Http&) = delete;

  void start(HttpRequest request, HttpReceiver& receiver, HttpDone done) override;
  void cancel_all() override;
  std::optional<UrlParts> parse_url(std::string_view text) override;

  struct Transfers;

 private:
  std::unique_ptr<Transfers> transfers_;
};

}  // namespace platform::win32
