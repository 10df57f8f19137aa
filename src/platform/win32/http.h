#pragma once
// HTTP over WinHTTP, synchronous: a session and a connection made for each exchange, no proxy,
// redirects refused unless asked for, the system's certificate verification, and one deadline
// for the whole exchange, counted from its start, given to every blocking call as its time-out.
// The exchanges run on a small pool of the facility's own threads, none on the caller's; the
// exit's cancel closes their request handles, which ends the blocking call on each. A thread
// beyond the kept few ends after a while without work, so a burst leaves no crowd behind.

#include <chrono>
#include <cstddef>
#include <memory>

#include "platform/http.h"

namespace platform::win32 {

// How the pool shrinks back: an idle thread ends after `idle_for` without work while more than
// `kept` threads are there.
struct HttpPool {
  std::chrono::milliseconds idle_for = std::chrono::seconds(60);
  std::size_t kept = 2;
};

class Win32Http final : public Http {
 public:
  explicit Win32Http(HttpPool pool = {});
  ~Win32Http() override;  // cancels what is in flight, then joins the pool
  Win32Http(const Win32Http&) = delete;
  Win32Http& operator=(const Win32Http&) = delete;

  void start(HttpRequest request, HttpReceiver& receiver, HttpDone done) override;
  void cancel_all() override;
  std::optional<UrlParts> parse_url(std::string_view text) override;

  // The pool's threads now, busy or idle; for the tests.
  std::size_t threads() const;

  struct Transfers;

 private:
  std::unique_ptr<Transfers> transfers_;
};

}  // namespace platform::win32
