#pragma once
// HTTP over TLS for the online services (WinHTTP on Windows): a new client for every request,
// redirects followed only when asked, one total time-out from the start of the request to the
// last byte of the body, the system's certificate verification, and the response handed to the
// caller as it arrives so that the caller decides whether a body is read at all and how much of
// it is kept. The exchanges run on the facility's own network thread, none on the caller's: a
// caller starts one and hears of its end. Also the URL parser the services check their addresses
// with.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/error.h"

namespace platform {

struct HttpHeader {
  std::string name;
  std::string value;
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<HttpHeader> headers;
  std::optional<std::string> body;  // sent as it is
  std::chrono::milliseconds timeout{0};  // total: connection, request, status line and the whole body
  std::optional<std::chrono::milliseconds> connect_timeout;
  bool follow_redirects = false;
};

// The status line and headers of the final response.
struct HttpHead {
  std::uint16_t status = 0;
  std::optional<std::uint64_t> content_length;  // as declared
  std::vector<HttpHeader> headers;               // names as sent
};

// What the caller does with a response while it arrives.
class HttpReceiver {
 public:
  virtual ~HttpReceiver() = default;
  // The head is in. false: the body is not read and the exchange ends.
  virtual bool on_head(const HttpHead& head) = 0;
  // The next piece of the body. false: it is not kept, the rest is not read and the exchange ends.
  virtual bool on_body(std::span<const std::uint8_t> piece) = 0;
};

enum class HttpEnd {
  complete,   // the body was read to its end (or the response had none)
  stopped,    // the receiver ended the exchange
  no_answer,  // failed before a status line arrived: name, connection, TLS, time-out, refused URL or header
  broken,     // failed while the body was read: the connection lost or the time-out over
};

struct HttpOutcome {
  HttpEnd end = HttpEnd::complete;
  std::string error;  // the client's own text for no_answer and broken
};

// The parts of an absolute URL; the scheme and host in lower case, a default port dropped, dot
// segments of the path resolved, absent parts empty.
struct UrlParts {
  std::string scheme;
  std::string host;
  std::string user;
  std::string password;
  std::string port;
  std::string path;
  // A "?" or "#" counts even with nothing after it.
  bool has_query = false;
  bool has_fragment = false;
};

// How an exchange ended: a failure (with the client's own text) only when its client cannot be
// made; every other failure is the outcome's.
using HttpDone = std::function<void(Result<HttpOutcome>)>;

// The text of an exchange that the exit cancelled.
inline constexpr std::string_view kHttpCancelledText = "the exchange was cancelled";

class Http {
 public:
  virtual ~Http() = default;
  // Starts one exchange over a client made for it alone and returns at once. The receiver's calls
  // and then `done`, once, run on the facility's network thread (`done` at once on the calling
  // thread when the exchange cannot start); the receiver lives until `done` has run. Its time-out
  // counts from this call.
  virtual void start(HttpRequest request, HttpReceiver& receiver, HttpDone done) = 0;
  // The exit's step: every exchange in flight ends now (no_answer, or broken once its head was
  // delivered, with kHttpCancelledText), and every later one ends so at its start. Returns once
  // each one's `done` has run.
  virtual void cancel_all() = 0;
  // Nothing when the text is not an absolute URL.
  virtual std::optional<UrlParts> parse_url(std::string_view text) = 0;

  // start(), its end awaited on the calling thread: for plain threads, never a pool's.
  Result<HttpOutcome> exchange(const HttpRequest& request, HttpReceiver& receiver);
};

// A response read under a byte cap, for the services' common pattern.
struct CappedResponse {
  HttpHead head;
  bool body_read = false;  // false: the status said not to read it
  std::string body;
};

enum class CappedFailure {
  no_client,  // the client could not be made (text: its own)
  no_answer,
  over_cap,   // declared or streamed body over the cap, not kept
  broken,
};

struct CappedError {
  CappedFailure kind;
  std::string text;
};

// What fetch_capped makes of a declared Content-Length over the cap.
enum class DeclaredLength {
  refused_over_cap,  // the body is refused before any of it is read
  not_consulted,     // only the bytes that arrive count
};

// Reads the body only when read_body(status) says so: a declared Content-Length over `cap` is
// refused before any of it is read (unless `declared` says it is not consulted), and a streamed
// body as soon as the next piece would pass `cap`.
class CappedReceiver final : public HttpReceiver {
 public:
  CappedReceiver(std::size_t cap, std::function<bool(std::uint16_t status)> read_body,
                 DeclaredLength declared = DeclaredLength::refused_over_cap)
      : cap_(cap), read_body_(std::move(read_body)), declared_(declared) {}
  bool on_head(const HttpHead& head) override;
  bool on_body(std::span<const std::uint8_t> piece) override;
  // What the exchange's end makes of what was received.
  std::variant<CappedResponse, CappedError> result(Result<HttpOutcome> outcome);

 private:
  CappedResponse response_;
  bool over_cap_ = false;
  std::size_t cap_;
  std::function<bool(std::uint16_t)> read_body_;
  DeclaredLength declared_;
};

// Sends `request` through a CappedReceiver, waiting on the calling thread.
std::variant<CappedResponse, CappedError> fetch_capped(Http& http, const HttpRequest& request, std::size_t cap,
                                                       const std::function<bool(std::uint16_t status)>& read_body,
                                                       DeclaredLength declared = DeclaredLength::refused_over_cap);

// The header text rules both back ends share (names are compared without ASCII case, with
// unicode::equal_ignoring_ascii_case): values trimmed of blanks and line ends, and no CR, LF or
// NUL, which would let a value write headers of its own.
std::string_view trim_header_text(std::string_view text);
bool plain_header_text(std::string_view text);

}  // namespace platform
