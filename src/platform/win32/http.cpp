/*
 * Runs HTTP exchanges through WinHTTP's blocking calls on a pool of threads, and splits URLs into
 * parts. start queues a job, a pool thread takes it in run, and run_exchange and exchange_on carry
 * it through: the receiver gets the head, then the body in pieces, and done gets the outcome. One
 * mutex guards the queue, the thread list and the request handles in flight, and is released while
 * an exchange or its callbacks run. cancel_all closes those handles, refuses later starts and
 * waits for the rest to end; the destructor calls it before the threads are joined.
 */
#include "platform/win32/http.h"

#include "platform/win32/handle.h"
#include "core/unicode/unicode.h"

#include <winhttp.h>

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace platform::win32 {
namespace {

// unique_ptr skips its deleter for null, so a handle that failed to open is not closed.
struct InternetCloser {
  void operator()(HINTERNET handle) const { ::WinHttpCloseHandle(handle); }
};
using Internet = std::unique_ptr<void, InternetCloser>;

// WinHTTP's own text for its codes; wine's winhttp.dll carries none, so the common ones are
// spelled out here as Windows words them.
std::string client_text(DWORD code) {
  std::string text;
  wchar_t* buffer = nullptr;
  const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM |
                      FORMAT_MESSAGE_FROM_HMODULE;
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the call stores a pointer to its own buffer, which is why
  // the address of the pointer is passed under a cast and the text is released with LocalFree.
  if (::FormatMessageW(flags, ::GetModuleHandleW(L"winhttp.dll"), code, 0, reinterpret_cast<wchar_t*>(&buffer), 0,
                       nullptr) &&
      buffer) {
    text = narrow(buffer);
    ::LocalFree(buffer);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  }
  if (text.empty()) {
    switch (code) {
      case ERROR_WINHTTP_TIMEOUT: text = "The operation timed out"; break;
      case ERROR_WINHTTP_INVALID_URL: text = "The URL is invalid"; break;
      case ERROR_WINHTTP_UNRECOGNIZED_SCHEME: text = "The URL does not use a recognized protocol"; break;
      case ERROR_WINHTTP_NAME_NOT_RESOLVED: text = "The server name or address could not be resolved"; break;
      case ERROR_WINHTTP_CANNOT_CONNECT: text = "A connection with the server could not be established"; break;
      case ERROR_WINHTTP_CONNECTION_ERROR: text = "The connection with the server was reset or terminated"; break;
      case ERROR_WINHTTP_INVALID_SERVER_RESPONSE: text = "The server response could not be parsed"; break;
      case ERROR_WINHTTP_SECURE_FAILURE: text = "A security error occurred"; break;
      case ERROR_WINHTTP_OPERATION_CANCELLED: text = "The operation was canceled"; break;
      default: text = "WinHTTP error"; break;
    }
  }
  // The number stays beside the text, so an unlisted code can still be told apart: a time-out
  // reads "The operation timed out (os error 12002)".
  return text + " (os error " + std::to_string(code) + ")";
}

HttpOutcome failed(HttpEnd end, DWORD code) { return HttpOutcome{end, client_text(code)}; }

// One deadline for the whole exchange, given in turn to each blocking call.
class Deadline {
 public:
  // A total of zero or less means no limit, and at_ is then not looked at.
  Deadline(std::chrono::milliseconds total, std::chrono::steady_clock::time_point from)
      : limited_(total.count() > 0), at_(from + total) {}
  bool passed() const { return limited_ && std::chrono::steady_clock::now() >= at_; }
  // 0 is no limit, as WinHTTP takes it.
  int left_ms() const {
    if (!limited_) return 0;
    // Rounded up and held to at least 1, since 0 would tell WinHTTP to wait without limit just
    // when the time has run out. With a total of 30000 ms and 12000 ms gone, this gives 18000;
    // past the deadline it gives 1.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(at_ - std::chrono::steady_clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 1, 0x7FFFFFFF));
  }
  // The smaller of the connect limit and the time left: 5000 ms with 18000 left gives 5000, with
  // 3000 left it gives 3000. A connect limit that is absent or not positive leaves only the
  // deadline.
  int connect_ms(std::optional<std::chrono::milliseconds> connect) const {
    if (!connect || connect->count() <= 0) return left_ms();
    const int own = static_cast<int>(std::min<long long>(connect->count(), 0x7FFFFFFF));
    return limited_ ? std::min(own, left_ms()) : own;
  }

 private:
  bool limited_;
  std::chrono::steady_clock::time_point at_;
};

// Called again before each blocking step, because the time-outs WinHTTP holds are lengths counted
// anew for each operation and would otherwise add up past the deadline. A false return leaves the
// reason in GetLastError.
bool give_time(HINTERNET request, const Deadline& deadline, std::optional<std::chrono::milliseconds> connect) {
  const int left = deadline.left_ms();
  const int to_connect = deadline.connect_ms(connect);
  // The wait for the response head has a time-out of its own, beside the one for each read.
  DWORD for_head = static_cast<DWORD>(left == 0 ? INFINITE : left);
  // The four times are for resolving, connecting, sending and receiving, in that order. The
  // connect limit bounds name resolution and connecting separately.
  if (!::WinHttpSetTimeouts(request, to_connect, to_connect, left, left)) return false;
  // Without it the receive time-out still bounds the wait where the option is unknown.
  ::WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &for_head, sizeof for_head);
  return true;
}

std::optional<std::wstring> query_text(HINTERNET request, DWORD what) {
  // Asks twice: the first call has no buffer and is expected to fail with the size needed, in
  // bytes; the second fills the text. Its size then leaves out the terminator, so the resize cuts
  // the spare characters.
  DWORD size = 0;
  ::WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size,
                        WINHTTP_NO_HEADER_INDEX);
  if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return std::nullopt;
  std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
  if (!::WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, text.data(), &size,
                             WINHTTP_NO_HEADER_INDEX)) {
    return std::nullopt;
  }
  text.resize(size / sizeof(wchar_t));
  return text;
}

// Builds the head from two queries: the status as a number, and the raw header text split into
// lines. If the status query fails, head.status keeps its default.
HttpHead head_of(HINTERNET request) {
  HttpHead head;
  DWORD status = 0;
  DWORD size = sizeof status;
  if (::WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                            WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
    head.status = static_cast<std::uint16_t>(status);
  }
  const std::string raw = narrow(query_text(request, WINHTTP_QUERY_RAW_HEADERS_CRLF).value_or(L""));
  std::string_view rest = raw;
  bool status_line = true;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const std::string_view line = trim_header_text(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    // The raw text begins with the status line, which is not a header.
    if (status_line) {
      status_line = false;
      continue;
    }
    const auto colon = line.find(':');
    // This also drops the empty line that closes the headers. Repeated names stay separate entries
    // in the order received.
    if (line.empty() || colon == std::string_view::npos) continue;
    HttpHeader header{std::string(trim_header_text(line.substr(0, colon))),
                      std::string(trim_header_text(line.substr(colon + 1)))};
    if (unicode::equal_ignoring_ascii_case(header.name, "content-length")) {
      std::uint64_t declared = 0;
      const char* last = header.value.data() + header.value.size();
      auto [stop, error] = std::from_chars(header.value.data(), last, declared);
      // The whole value has to be a number: "12" sets the length to 12, while "12, 12" stops at
      // the comma and leaves it unset. The header itself is kept either way.
      if (error == std::errc() && stop == last && !header.value.empty()) head.content_length = declared;
    }
    head.headers.push_back(std::move(header));
  }
  return head;
}

// Resolves "." and ".." by moving one segment at a time from input to output, a ".." taking the
// last segment back off. For "/a/b/../c" the output grows to "/a/b", drops to "/a" at "/../c" and
// ends as "/a/c".
std::string remove_dot_segments(std::string_view path) {
  std::string output;
  std::string input(path);
  while (!input.empty()) {
    if (input.starts_with("../")) {
      input.erase(0, 3);
    } else if (input.starts_with("./")) {
      input.erase(0, 2);
    } else if (input.starts_with("/./")) {
      input.erase(0, 2);
    } else if (input == "/.") {
      input = "/";
    } else if (input.starts_with("/../") || input == "/..") {
      // Keeps the slash that begins the next segment. At the root there is nothing to take off, so
      // "/../x" gives "/x".
      input = input == "/.." ? "/" : input.substr(3);
      const auto last = output.rfind('/');
      output.erase(last == std::string::npos ? 0 : last);
    } else if (input == "." || input == "..") {
      input.clear();
    } else {
      // The search starts at 1 to pass the segment's own leading slash.
      const auto next = input.find('/', 1);
      output += input.substr(0, next);
      input.erase(0, next == std::string::npos ? input.size() : next);
    }
  }
  return output;
}

std::string_view default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return "80";
  if (scheme == "https" || scheme == "wss") return "443";
  if (scheme == "ftp") return "21";
  return {};
}

}  // namespace

std::optional<UrlParts> Win32Http::parse_url(std::string_view text) {
  for (unsigned char c : text) {
    // Spaces and control characters are refused anywhere in the text; bytes from 0x80 up pass this
    // test.
    if (c <= 0x20 || c == 0x7F) return std::nullopt;
  }
  const auto colon = text.find(':');
  if (colon == 0 || colon == std::string_view::npos) return std::nullopt;
  UrlParts parts;
  for (std::size_t i = 0; i < colon; ++i) {
    const char c = text[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    // The first character must be a letter; digits, "+", "-" and "." may only follow it.
    if (!letter && (i == 0 || !other)) return std::nullopt;
    parts.scheme += unicode::ascii_lower(c);
  }
  std::string_view rest = text.substr(colon + 1);
  if (!rest.starts_with("//")) return std::nullopt;
  rest.remove_prefix(2);

  const auto authority_end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authority_end);
  rest = authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);
  // The last "@" ends the user information, and the first ":" in it ends the user name:
  // "a:b:c@host" gives user "a" and password "b:c".
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    const std::string_view user_info = authority.substr(0, at);
    const auto split = user_info.find(':');
    parts.user = std::string(user_info.substr(0, split));
    if (split != std::string_view::npos) parts.password = std::string(user_info.substr(split + 1));
    authority.remove_prefix(at + 1);
  }
  std::string_view host = authority;
  std::string_view port;
  // An address in brackets has colons of its own, so the port is looked for only after the closing
  // bracket.
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(0, close + 1);
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      port = after.substr(1);
    }
  } else if (const auto port_colon = authority.rfind(':'); port_colon != std::string_view::npos) {
    host = authority.substr(0, port_colon);
    port = authority.substr(port_colon + 1);
  }
  // The brackets are in the refused set as well, so a bracketed host gets here and is let through
  // by its first character.
  if (host.empty() || host.find_first_of("<>\"{}|\\^`%[]") != std::string_view::npos) {
    if (!host.starts_with('[')) return std::nullopt;
  }
  parts.host += unicode::ascii_lower(host);
  // An empty port, as in "host:", counts as none. Writing the number out again drops leading
  // zeros, so "0443" under https becomes "443" and is cleared as the default. 65536 is refused.
  if (!port.empty()) {
    unsigned number = 0;
    auto [stop, error] = std::from_chars(port.data(), port.data() + port.size(), number);
    if (error != std::errc() || stop != port.data() + port.size() || number > 65535) return std::nullopt;
    parts.port = std::to_string(number);
    if (parts.port == default_port(parts.scheme)) parts.port.clear();
  }

  // The fragment is cut off first, so a "?" after the "#" is not taken for a query.
  const auto hash = rest.find('#');
  parts.has_fragment = hash != std::string_view::npos;
  const std::string_view before_fragment = rest.substr(0, hash);
  const auto question = before_fragment.find('?');
  parts.has_query = question != std::string_view::npos;
  parts.path = remove_dot_segments(before_fragment.substr(0, question));
  if (parts.path.empty()) parts.path = "/";
  return parts;
}

namespace {

// One exchange in flight: its request handle, which cancel_all closes to end the blocking call
// on it. Under the pool's lock.
struct Flight {
  // Null before hold and again once either side has closed it, so that the handle is closed once.
  HINTERNET request = nullptr;
  bool cancelled = false;
};

// Owns the request handle until cancel_all takes it: then the handle is already closed.
class FlightHandle {
 public:
  FlightHandle(std::mutex& mutex, Flight& flight) : mutex_(mutex), flight_(flight) {}
  ~FlightHandle() { close(); }
  // May be called again after the handle is gone: the null left behind makes a second call, or one
  // after cancel_all, do nothing.
  void close() {
    std::lock_guard lock(mutex_);
    if (flight_.request) ::WinHttpCloseHandle(flight_.request);
    flight_.request = nullptr;
  }
  FlightHandle(const FlightHandle&) = delete;
  FlightHandle& operator=(const FlightHandle&) = delete;
  // false: cancelled before it could be held (the handle is closed here).
  bool hold(HINTERNET request) {
    std::lock_guard lock(mutex_);
    if (flight_.cancelled) {
      ::WinHttpCloseHandle(request);
      return false;
    }
    flight_.request = request;
    return true;
  }
  bool cancelled() {
    std::lock_guard lock(mutex_);
    return flight_.cancelled;
  }

 private:
  std::mutex& mutex_;
  Flight& flight_;
};

Result<HttpOutcome> exchange_on(const HttpRequest& request, HttpReceiver& receiver,
                                std::chrono::steady_clock::time_point started, FlightHandle& held,
                                bool& head_delivered);

// The exchange; once cancelled, its failure is the cancel's.
Result<HttpOutcome> run_exchange(const HttpRequest& request, HttpReceiver& receiver,
                                 std::chrono::steady_clock::time_point started, std::mutex& mutex, Flight& flight) {
  FlightHandle held(mutex, flight);
  bool head_delivered = false;
  auto outcome = exchange_on(request, receiver, started, held, head_delivered);
  // Closing the handle makes the blocking call fail with a code that says nothing of the cancel,
  // so that failure is replaced. An exchange that was complete, or that the receiver stopped,
  // keeps its own outcome.
  if (held.cancelled() && outcome && outcome->end != HttpEnd::complete && outcome->end != HttpEnd::stopped) {
    return HttpOutcome{head_delivered ? HttpEnd::broken : HttpEnd::no_answer, std::string(kHttpCancelledText)};
  }
  return outcome;
}

}  // namespace

// The facility's threads, each running one exchange at a time; a thread is added only when every
// other one is busy, so that no exchange waits for another (its deadline counts from its start),
// and kept for the next one until it has been idle for the pool's while with more than the kept
// few there. A thread that ends so takes the place of the one that ended before it and joins that
// one; the owner joins the rest.
struct Win32Http::Transfers {
  struct Job {
    HttpRequest request;
    // Not owned: the receiver has to live until done has been called.
    HttpReceiver* receiver;
    HttpDone done;
    std::chrono::steady_clock::time_point started;
  };

  explicit Transfers(HttpPool pool) : pool(pool) {}

  const HttpPool pool;
  mutable std::mutex mutex;
  std::condition_variable work;   // a job came, or the facility goes
  std::condition_variable ended;  // a flight ended
  std::deque<Job> jobs;
  std::vector<std::thread> threads;
  std::thread retired;  // the last thread that ended for want of work
  // These point at objects on the stacks of the pool's threads; run takes each one out under the
  // lock before it goes.
  std::set<Flight*> flights;
  // Threads waiting in run; start compares it with the queue's length.
  std::size_t idle = 0;
  // Set by cancel_all and never cleared: no new exchange is taken, and those still queued end as
  // cancelled. The threads themselves end only with stopping.
  bool closed = false;
  bool stopping = false;

  ~Transfers() {
    {
      // Set under the lock, so that a thread about to wait cannot test the flag before the change
      // and then miss the wake-up.
      std::lock_guard lock(mutex);
      stopping = true;
    }
    work.notify_all();
    // No thread leaves `threads` or touches `retired` once `stopping` is set.
    for (std::thread& thread : threads) thread.join();
    if (retired.joinable()) retired.join();
  }

  void run() {
    std::unique_lock lock(mutex);
    const auto ready = [this] { return stopping || !jobs.empty(); };
    while (true) {
      ++idle;
      bool woken = true;
      // Only a thread above the kept number waits with a limit; the others wait for work or the
      // end however long it takes.
      if (threads.size() > pool.kept) {
        woken = work.wait_for(lock, pool.idle_for, ready);
      } else {
        work.wait(lock, ready);
      }
      --idle;
      if (!woken) {
        // Counted again, because others may have retired during the wait. With 4 kept and 5
        // threads, the first to time out leaves, and the next finds 4 and stays.
        if (threads.size() > pool.kept) return retire(lock);
        continue;
      }
      // Awake with no job means stopping. Jobs still queued are run down first, so each one's done
      // is called.
      if (jobs.empty()) return;
      Job job = std::move(jobs.front());
      jobs.pop_front();
      Flight flight;
      // A job taken from the queue after cancel_all went through the flights would otherwise miss
      // the cancel.
      flight.cancelled = closed;
      flights.insert(&flight);
      lock.unlock();
      Result<HttpOutcome> outcome =
          flight.cancelled ? Result<HttpOutcome>(HttpOutcome{HttpEnd::no_answer, std::string(kHttpCancelledText)})
                           : run_exchange(job.request, *job.receiver, job.started, mutex, flight);
      // The lock is not held here, so done may call start. An exception leaving the thread's
      // function would end the process, so it is dropped.
      try {
        job.done(std::move(outcome));
      } catch (...) {
      }
      lock.lock();
      // Only after done has returned: cancel_all waits for this, and so returns when no queued or
      // running exchange will use its receiver again.
      flights.erase(&flight);
      ended.notify_all();
    }
  }

  // Under the lock, not stopping: this thread leaves the pool.
  void retire(std::unique_lock<std::mutex>& lock) {
    const auto self = std::find_if(threads.begin(), threads.end(),
                                   [](const std::thread& t) { return t.get_id() == std::this_thread::get_id(); });
    // The thread cannot join itself, so it leaves its own object in retired for the next one to
    // join, and takes over the one it finds there. The join comes after the unlock, so that the
    // pool goes on meanwhile.
    std::thread before = std::move(retired);
    retired = std::move(*self);
    threads.erase(self);
    lock.unlock();
    // That one has left the lock for good and is ending, or has ended.
    if (before.joinable()) before.join();
  }
};

Win32Http::Win32Http(HttpPool pool) : transfers_(std::make_unique<Transfers>(pool)) {}

Win32Http::~Win32Http() {
  // First, because joining alone would wait for each blocking call to finish by itself.
  cancel_all();
  transfers_.reset();
}

// Returns at once; done is called later on a pool thread. After cancel_all it is called here
// instead, on the caller's thread and with the lock released.
void Win32Http::start(HttpRequest request, HttpReceiver& receiver, HttpDone done) {
  std::unique_lock lock(transfers_->mutex);
  if (transfers_->closed) {
    lock.unlock();
    done(HttpOutcome{HttpEnd::no_answer, std::string(kHttpCancelledText)});
    return;
  }
  transfers_->jobs.push_back({std::move(request), &receiver, std::move(done), std::chrono::steady_clock::now()});
  // Queued jobs count against the idle threads, as a woken thread may not have taken its job yet:
  // with one idle thread and one job waiting, a second job makes 1 < 2 and adds a thread.
  if (transfers_->idle < transfers_->jobs.size()) {
    Transfers* transfers = transfers_.get();
    transfers_->threads.emplace_back([transfers] { transfers->run(); });
  }
  // A new thread needs no wake-up, since it tests the queue before it waits.
  transfers_->work.notify_one();
}

std::size_t Win32Http::threads() const {
  std::lock_guard lock(transfers_->mutex);
  return transfers_->threads.size();
}

// Final for this object, since closed stays set. It must not be called from a receiver or a done
// of this pool: that exchange would still be in flight, and the wait would not end.
void Win32Http::cancel_all() {
  std::unique_lock lock(transfers_->mutex);
  transfers_->closed = true;
  for (Flight* flight : transfers_->flights) {
    flight->cancelled = true;
    if (flight->request) ::WinHttpCloseHandle(flight->request);
    flight->request = nullptr;
  }
  // Queued jobs are waited for too; the pool's threads take them and end them as cancelled without
  // touching the network.
  transfers_->ended.wait(lock, [this] { return transfers_->flights.empty() && transfers_->jobs.empty(); });
}

namespace {

Result<HttpOutcome> exchange_on(const HttpRequest& request, HttpReceiver& receiver,
                                std::chrono::steady_clock::time_point started, FlightHandle& held,
                                bool& head_delivered) {
  const Deadline deadline(request.timeout, started);
  Internet session(::WinHttpOpen(L"Pylarix", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                 WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) {
    const DWORD code = ::GetLastError();
    // Without a session there was no exchange at all, so this is an Error; later failures are
    // outcomes with an HttpEnd.
    return Error{static_cast<std::int32_t>(code), client_text(code)};
  }

  const std::wstring url = wide(request.url);
  // The host and target are passed on as C strings, which would end at a NUL and so name something
  // other than the URL.
  if (request.url.find('\0') != std::string::npos) return failed(HttpEnd::no_answer, ERROR_WINHTTP_INVALID_URL);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  // A length of -1 asks for a pointer into url instead of a copy, so url must outlive parts, and
  // each piece is read with its length because no NUL ends it.
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!::WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts)) {
    return failed(HttpEnd::no_answer, ::GetLastError());
  }
  const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  std::wstring target(parts.lpszUrlPath, parts.dwUrlPathLength);
  // WinHTTP hands the fragment back with the query; it never goes on the wire.
  std::wstring extra(parts.lpszExtraInfo ? parts.lpszExtraInfo : L"", parts.dwExtraInfoLength);
  // "?a=1#top" becomes "?a=1"; without a "#" the whole text is kept.
  extra = extra.substr(0, extra.find(L'#'));
  target += extra;
  if (target.empty()) target = L"/";
  const bool secure = parts.nScheme == INTERNET_SCHEME_HTTPS;

  std::wstring header_block;
  for (const HttpHeader& header : request.headers) {
    // A colon in the name would move the place where the name ends: "a:b" with value "c" would go
    // out as header "a".
    if (header.name.empty() || !plain_header_text(header.name) || !plain_header_text(header.value) ||
        header.name.find(':') != std::string::npos) {
      return HttpOutcome{HttpEnd::no_answer, "Invalid header: " + header.name};
    }
    header_block += wide(header.name + ": " + header.value + "\r\n");
  }

  Internet connection(::WinHttpConnect(session.get(), host.c_str(), parts.nPort, 0));
  if (!connection) return failed(HttpEnd::no_answer, ::GetLastError());
  HINTERNET handle = ::WinHttpOpenRequest(connection.get(), wide(request.method).c_str(), target.c_str(), nullptr,
                                          WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                          secure ? WINHTTP_FLAG_SECURE : 0);
  if (!handle) return failed(HttpEnd::no_answer, ::GetLastError());
  if (!held.hold(handle)) return HttpOutcome{HttpEnd::no_answer, std::string(kHttpCancelledText)};
  // The request's handle goes before its connection's and session's.
  struct Closer {
    FlightHandle& held;
    ~Closer() { held.close(); }
  } closer{held};
  // WinHTTP follows redirects by itself unless told not to; with this set, the receiver gets the
  // redirect's own head.
  if (!request.follow_redirects) {
    DWORD disable = WINHTTP_DISABLE_REDIRECTS;
    if (!::WinHttpSetOption(handle, WINHTTP_OPTION_DISABLE_FEATURE, &disable, sizeof disable)) {
      return failed(HttpEnd::no_answer, ::GetLastError());
    }
  }
  // The two flags together replace a header of the same name or add it where there is none.
  if (!header_block.empty() &&
      !::WinHttpAddRequestHeaders(handle, header_block.c_str(), static_cast<DWORD>(header_block.size()),
                                  WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE)) {
    return failed(HttpEnd::no_answer, ::GetLastError());
  }

  if (!give_time(handle, deadline, request.connect_timeout)) return failed(HttpEnd::no_answer, ::GetLastError());
  // The reference holds a temporary string, a copy of the body if there is one, until the function
  // returns, so the bytes outlast both the send and the wait for the response.
  const std::string& body = request.body ? *request.body : std::string();
  LPVOID body_data = body.empty() ? WINHTTP_NO_REQUEST_DATA : const_cast<char*>(body.data());
  const auto body_size = static_cast<DWORD>(body.size());
  if (!::WinHttpSendRequest(handle, WINHTTP_NO_ADDITIONAL_HEADERS, 0, body_data, body_size, body_size, 0)) {
    return failed(HttpEnd::no_answer, ::GetLastError());
  }
  // A call is made of steps with a time-out each, so it can succeed after the deadline; this check
  // catches that.
  if (deadline.passed()) return failed(HttpEnd::no_answer, ERROR_WINHTTP_TIMEOUT);
  if (!give_time(handle, deadline, request.connect_timeout) || !::WinHttpReceiveResponse(handle, nullptr)) {
    return failed(HttpEnd::no_answer, ::GetLastError());
  }
  if (deadline.passed()) return failed(HttpEnd::no_answer, ERROR_WINHTTP_TIMEOUT);

  // Set before the receiver is called: a cancel from here on is reported as broken, one before it
  // as no_answer.
  head_delivered = true;
  if (!receiver.on_head(head_of(handle))) return HttpOutcome{HttpEnd::stopped, {}};
  std::vector<std::uint8_t> piece;
  while (true) {
    if (deadline.passed()) return failed(HttpEnd::broken, ERROR_WINHTTP_TIMEOUT);
    DWORD available = 0;
    // The time left shrinks with every piece, so a server that sends slowly but steadily still
    // meets the deadline.
    if (!give_time(handle, deadline, request.connect_timeout) || !::WinHttpQueryDataAvailable(handle, &available)) {
      return failed(HttpEnd::broken, ::GetLastError());
    }
    if (available == 0) return HttpOutcome{HttpEnd::complete, {}};
    // At most 64 KiB at a time: with 200000 bytes available, the first read takes 65536 and the
    // rest follows in later rounds.
    piece.resize(std::min<DWORD>(available, 65536));
    DWORD got = 0;
    if (!::WinHttpReadData(handle, piece.data(), static_cast<DWORD>(piece.size()), &got)) {
      return failed(HttpEnd::broken, ::GetLastError());
    }
    if (got == 0) return HttpOutcome{HttpEnd::complete, {}};
    // The buffer is used again for the next piece, so the receiver must copy what it wants to
    // keep.
    if (!receiver.on_body(std::span<const std::uint8_t>(piece.data(), got))) return HttpOutcome{HttpEnd::stopped, {}};
  }
}

}  // namespace

}  // namespace platform::win32

