#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/http.h"
#include "core/unicode/unicode.h"

namespace platform::win32 {
namespace {

using namespace std::chrono_literals;

bool send_all(SOCKET socket, std::string_view bytes) {
  while (!bytes.empty()) {
    const int sent = ::send(socket, bytes.data(), static_cast<int>(bytes.size()), 0);
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// An HTTP server on 127.0.0.1 that answers each connection with `answer`, one at a time, and
// keeps every request it read (head and body).
class LoopbackServer {
 public:
  // The answer gets the connection and may hold it until the server goes (`released`).
  using Answer = std::function<void(SOCKET connection, LoopbackServer& server)>;

  // `reads_request` false: the answer goes out as soon as the connection is in.
  explicit LoopbackServer(Answer answer, bool reads_request = true)
      : answer_(std::move(answer)), reads_request_(reads_request) {
    WSADATA data;
    ::WSAStartup(MAKEWORD(2, 2), &data);
    released_ = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    listener_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 8);
    int size = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~LoopbackServer() {
    ::SetEvent(released_);
    ::closesocket(listener_);
    thread_.join();
    ::CloseHandle(released_);
    ::WSACleanup();
  }

  std::string url(std::string_view path) const { return "http://127.0.0.1:" + std::to_string(port_) + std::string(path); }
  std::vector<std::string> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  // Waits until the server goes; true then, false when the time passed first.
  bool held(std::chrono::milliseconds at_most) {
    return ::WaitForSingleObject(released_, static_cast<DWORD>(at_most.count())) == WAIT_OBJECT_0;
  }
  void hold() { held(std::chrono::milliseconds(INFINITE)); }

 private:
  void serve() {
    while (true) {
      SOCKET connection = ::accept(listener_, nullptr, nullptr);
      if (connection == INVALID_SOCKET) return;
      std::string request = reads_request_ ? read_request(connection) : std::string();
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
      }
      answer_(connection, *this);
      ::shutdown(connection, SD_SEND);
      ::closesocket(connection);
    }
  }

  static std::string read_request(SOCKET connection) {
    std::string text;
    char buffer[4096];
    std::size_t wanted = std::string::npos;
    while (wanted == std::string::npos || text.size() < wanted) {
      const int got = ::recv(connection, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      text.append(buffer, static_cast<std::size_t>(got));
      const auto end = text.find("\r\n\r\n");
      if (wanted == std::string::npos && end != std::string::npos) {
        std::size_t length = 0;
        const std::string lower = unicode::ascii_lower(text.substr(0, end));
        if (const auto at = lower.find("content-length:"); at != std::string::npos) {
          length = std::stoul(lower.substr(at + 15));
        }
        wanted = end + 4 + length;
      }
    }
    return text;
  }

  Answer answer_;
  bool reads_request_;
  HANDLE released_;
  SOCKET listener_;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> requests_;
};

LoopbackServer::Answer replying(std::string bytes) {
  return [bytes](SOCKET connection, LoopbackServer&) { send_all(connection, bytes); };
}

std::string response(std::string_view status, std::string_view body, std::string_view extra = "") {
  return "HTTP/1.1 " + std::string(status) + "\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n" + std::string(extra) + "\r\n" + std::string(body);
}

std::string chunked(std::string_view body) {
  std::string text = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
  for (std::size_t at = 0; at < body.size(); at += 1000) {
    const std::string_view piece = body.substr(at, 1000);
    char size[16];
    std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
    text += size + std::string(piece) + "\r\n";
  }
  return text + "0\r\n\r\n";
}

HttpRequest get(std::string url, std::chrono::milliseconds timeout = 20s) {
  HttpRequest request;
  request.url = std::move(url);
  request.timeout = timeout;
  return request;
}

const auto read_all = [](std::uint16_t) { return true; };

// Counts what reached the receiver; ends the exchange at the head when told to.
struct CountingReceiver final : HttpReceiver {
  bool take_body = true;
  int heads = 0;
  std::size_t body_bytes = 0;
  bool on_head(const HttpHead&) override {
    ++heads;
    return take_body;
  }
  bool on_body(std::span<const std::uint8_t> piece) override {
    body_bytes += piece.size();
    return true;
  }
};

TEST(Win32Http, TheRequestGoesAsGivenAndTheAnswerComesBackWhole) {
  LoopbackServer server(replying(response("201 Created", "{\"id\":\"a1\"}", "X-Copy: yes\r\n")));
  Win32Http http;
  HttpRequest request = get(server.url("/api/cloud/settings/a1?x=1#part"));
  request.method = "PUT";
  request.headers = {{"Authorization", "Bearer token-1"}, {"Content-Type", "application/json"}};
  request.body = "{\"копия\":1}";
  auto fetched = fetch_capped(http, request, 1024, read_all);
  ASSERT_TRUE(std::holds_alternative<CappedResponse>(fetched)) << std::get<CappedError>(fetched).text;
  const auto& answer = std::get<CappedResponse>(fetched);
  EXPECT_EQ(answer.head.status, 201);
  EXPECT_EQ(answer.head.content_length, std::optional<std::uint64_t>(11));
  EXPECT_TRUE(answer.body_read);
  EXPECT_EQ(answer.body, "{\"id\":\"a1\"}");
  EXPECT_TRUE(std::any_of(answer.head.headers.begin(), answer.head.headers.end(),
                          [](const HttpHeader& h) { return h.name == "X-Copy" && h.value == "yes"; }));

  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].rfind("PUT /api/cloud/settings/a1?x=1 HTTP/1.1\r\n", 0), 0u) << seen[0];
  EXPECT_NE(seen[0].find("\r\nAuthorization: Bearer token-1\r\n"), std::string::npos);
  EXPECT_NE(seen[0].find("\r\nContent-Type: application/json\r\n"), std::string::npos);
  EXPECT_TRUE(seen[0].ends_with("\r\n\r\n{\"копия\":1}")) << seen[0];
}

TEST(Win32Http, ARedirectIsAStatusLikeAnyOther) {
  LoopbackServer server(replying(""));
  LoopbackServer redirecting(replying(response("302 Found", "", "Location: " + server.url("/elsewhere") + "\r\n")));
  Win32Http http;
  CountingReceiver receiver;
  auto outcome = http.exchange(get(redirecting.url("/api/changelog")), receiver);
  ASSERT_TRUE(outcome.ok());
  EXPECT_EQ(outcome->end, HttpEnd::complete);
  auto fetched = fetch_capped(http, get(redirecting.url("/api/changelog")), 1024, read_all);
  ASSERT_TRUE(std::holds_alternative<CappedResponse>(fetched));
  EXPECT_EQ(std::get<CappedResponse>(fetched).head.status, 302);
  EXPECT_EQ(redirecting.requests().size(), 2u);
  EXPECT_TRUE(server.requests().empty());
}

TEST(Win32Http, ARedirectIsFollowedOnlyWhenAskedFor) {
  LoopbackServer target(replying(response("200 OK", "moved here")));
  LoopbackServer redirecting(replying(response("302 Found", "", "Location: " + target.url("/elsewhere") + "\r\n")));
  Win32Http http;
  HttpRequest request = get(redirecting.url("/download"));
  request.follow_redirects = true;
  auto fetched = fetch_capped(http, request, 1024, read_all);
  ASSERT_TRUE(std::holds_alternative<CappedResponse>(fetched)) << std::get<CappedError>(fetched).text;
  EXPECT_EQ(std::get<CappedResponse>(fetched).head.status, 200);
  EXPECT_EQ(std::get<CappedResponse>(fetched).body, "moved here");
  ASSERT_EQ(target.requests().size(), 1u);
  EXPECT_EQ(target.requests()[0].rfind("GET /elsewhere HTTP/1.1\r\n", 0), 0u);
}

TEST(Win32Http, TheBodyIsKeptUpToTheCapAndRefusedBeyondIt) {
  constexpr std::size_t cap = 4096;
  const std::string exact(cap, 'a');
  const std::string over(cap + 1, 'b');
  struct Case {
    const char* name;
    std::string answer;
    bool kept;
  };
  const Case cases[] = {
      {"declared, at the cap", response("200 OK", exact), true},
      {"declared, over the cap", response("200 OK", over), false},
      {"streamed, at the cap", chunked(exact), true},
      {"streamed, over the cap", chunked(over), false},
  };
  Win32Http http;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer server(replying(c.answer));
    auto fetched = fetch_capped(http, get(server.url("/")), cap, read_all);
    if (c.kept) {
      ASSERT_TRUE(std::holds_alternative<CappedResponse>(fetched)) << std::get<CappedError>(fetched).text;
      EXPECT_EQ(std::get<CappedResponse>(fetched).body.size(), cap);
    } else {
      ASSERT_TRUE(std::holds_alternative<CappedError>(fetched));
      EXPECT_EQ(std::get<CappedError>(fetched).kind, CappedFailure::over_cap);
    }
  }
}

TEST(Win32Http, ABodyTheReceiverDeclinesIsNotRead) {
  LoopbackServer server(replying(response("200 OK", std::string(100000, 'x'))));
  Win32Http http;
  CountingReceiver receiver;
  receiver.take_body = false;
  auto outcome = http.exchange(get(server.url("/")), receiver);
  ASSERT_TRUE(outcome.ok());
  EXPECT_EQ(outcome->end, HttpEnd::stopped);
  EXPECT_EQ(receiver.heads, 1);
  EXPECT_EQ(receiver.body_bytes, 0u);

  // An error status's body is left unread by the services.
  LoopbackServer refusing(replying(response("404 Not Found", "missing")));
  auto fetched = fetch_capped(http, get(refusing.url("/")), 1024, [](std::uint16_t status) { return status < 300; });
  ASSERT_TRUE(std::holds_alternative<CappedResponse>(fetched));
  EXPECT_EQ(std::get<CappedResponse>(fetched).head.status, 404);
  EXPECT_FALSE(std::get<CappedResponse>(fetched).body_read);
  EXPECT_TRUE(std::get<CappedResponse>(fetched).body.empty());
}

TEST(Win32Http, AnEmptyBodyIsComplete) {
  LoopbackServer server(replying("HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n"));
  Win32Http http;
  auto fetched = fetch_capped(http, get(server.url("/"), 0ms), 1024, read_all);  // no time-out at all
  ASSERT_TRUE(std::holds_alternative<CappedResponse>(fetched)) << std::get<CappedError>(fetched).text;
  EXPECT_EQ(std::get<CappedResponse>(fetched).head.status, 204);
  EXPECT_TRUE(std::get<CappedResponse>(fetched).body.empty());
}

TEST(Win32Http, TheTimeOutCoversTheWholeExchange) {
  Win32Http http;
  {
    SCOPED_TRACE("no answer at all");
    LoopbackServer server([](SOCKET, LoopbackServer& self) { self.hold(); });
    CountingReceiver receiver;
    auto outcome = http.exchange(get(server.url("/"), 500ms), receiver);
    ASSERT_TRUE(outcome.ok());
    EXPECT_EQ(outcome->end, HttpEnd::no_answer);
    EXPECT_FALSE(outcome->error.empty());
    EXPECT_EQ(receiver.heads, 0);
  }
  {
    SCOPED_TRACE("the body stalls");
    LoopbackServer server([](SOCKET connection, LoopbackServer& self) {
      send_all(connection, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789");
      self.hold();
    });
    CountingReceiver receiver;
    auto outcome = http.exchange(get(server.url("/"), 500ms), receiver);
    ASSERT_TRUE(outcome.ok());
    EXPECT_EQ(outcome->end, HttpEnd::broken);
    EXPECT_EQ(receiver.heads, 1);
  }
  {
    // Each piece comes well within any per-read limit; only a total one ends it.
    SCOPED_TRACE("the body trickles");
    LoopbackServer server([](SOCKET connection, LoopbackServer& self) {
      send_all(connection, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
      while (!self.held(20ms) && send_all(connection, "1\r\nx\r\n")) {
      }
    });
    CountingReceiver receiver;
    auto outcome = http.exchange(get(server.url("/"), 700ms), receiver);
    ASSERT_TRUE(outcome.ok());
    EXPECT_EQ(outcome->end, HttpEnd::broken);
    EXPECT_GT(receiver.body_bytes, 0u);
  }
}

TEST(Win32Http, FailuresBeforeAStatusLineAreNoAnswer) {
  Win32Http http;
  std::uint16_t closed_port = 0;
  {
    LoopbackServer gone(replying(""));
    closed_port = static_cast<std::uint16_t>(std::stoi(gone.url("").substr(17)));
  }
  LoopbackServer plain(replying(response("200 OK", "plain")));
  LoopbackServer not_tls(replying(response("200 OK", "plain")), false);
  HttpRequest bad_header = get(plain.url("/"));
  bad_header.headers = {{"X-Bad", "a\r\nInjected: 1"}};
  struct Case {
    const char* name;
    HttpRequest request;
  };
  const Case cases[] = {
      {"refused connection", get("http://127.0.0.1:" + std::to_string(closed_port) + "/")},
      {"header with a line break", bad_header},
      {"not a URL", get("not a url")},
      {"TLS to a plain server", get("https://127.0.0.1:" + not_tls.url("").substr(17) + "/")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CountingReceiver receiver;
    auto outcome = http.exchange(c.request, receiver);
    ASSERT_TRUE(outcome.ok());
    EXPECT_EQ(outcome->end, HttpEnd::no_answer);
    EXPECT_FALSE(outcome->error.empty());
    EXPECT_EQ(receiver.heads, 0);
    if (std::string_view(c.name) == "refused connection") {
      EXPECT_EQ(outcome->error, "A connection with the server could not be established (os error 12029)");
    }
  }
  for (const std::string& request : plain.requests()) EXPECT_EQ(request.find("Injected"), std::string::npos);
}

// The exit's cancel ends an exchange the server holds (its handle closed under the blocking call),
// and every one started after it ends at once, unsent.
TEST(Win32Http, TheCancelEndsAHeldExchangeAndRefusesLaterOnes) {
  HANDLE arrived = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  LoopbackServer server([arrived](SOCKET, LoopbackServer& self) {
    ::SetEvent(arrived);
    self.hold();
  });
  Win32Http http;
  CappedReceiver receiver(1024, read_all);
  std::mutex mutex;
  std::optional<Result<HttpOutcome>> ended;
  http.start(get(server.url("/held")), receiver, [&](Result<HttpOutcome> outcome) {
    std::lock_guard lock(mutex);
    ended.emplace(std::move(outcome));
  });
  ASSERT_EQ(::WaitForSingleObject(arrived, 20000), WAIT_OBJECT_0);
  http.cancel_all();
  {
    std::lock_guard lock(mutex);
    ASSERT_TRUE(ended) << "cancel_all returns once the held exchange has ended";
    ASSERT_TRUE(*ended);
    EXPECT_EQ((*ended)->end, HttpEnd::no_answer);
    EXPECT_EQ((*ended)->error, kHttpCancelledText);
  }
  auto after = fetch_capped(http, get(server.url("/after")), 1024, read_all);
  ASSERT_TRUE(std::holds_alternative<CappedError>(after));
  EXPECT_EQ(std::get<CappedError>(after).text, kHttpCancelledText);
  EXPECT_EQ(server.requests().size(), 1u);
  ::CloseHandle(arrived);
}

// Polls until `condition` holds; false when `at_most` passed first.
template <class F>
bool soon(F condition, std::chrono::milliseconds at_most = 60s) {
  const auto deadline = std::chrono::steady_clock::now() + at_most;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// Exchanges a server holds until the test lets them go; then each gets its answer in turn.
class HeldBurst {
 public:
  HeldBurst()
      : go_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)),
        server_([this](SOCKET connection, LoopbackServer&) {
          ::WaitForSingleObject(go_, INFINITE);
          send_all(connection, response("200 OK", "burst"));
        }) {}
  ~HeldBurst() { ::CloseHandle(go_); }

  // Starts `count` exchanges on `http` and waits for none of them.
  void start(Win32Http& http, int count) {
    for (int i = 0; i < count; ++i) {
      receivers_.push_back(std::make_unique<CappedReceiver>(1024, read_all));
      http.start(get(server_.url("/burst")), *receivers_.back(), [this](Result<HttpOutcome> outcome) {
        std::lock_guard lock(mutex_);
        ++done_;
        completed_ += outcome && outcome->end == HttpEnd::complete;
        changed_.notify_all();
      });
    }
  }
  void release() { ::SetEvent(go_); }
  // Waits until `count` exchanges have ended; how many of them whole.
  int wait_ended(int count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return done_ >= count; });
    return completed_;
  }

 private:
  HANDLE go_;
  LoopbackServer server_;
  std::vector<std::unique_ptr<CappedReceiver>> receivers_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int done_ = 0;
  int completed_ = 0;
};

// A burst takes a thread for each exchange it holds at once; once idle, the threads beyond the
// kept few end and the kept ones serve what comes next; a later burst grows the pool again.
TEST(Win32Http, IdleThreadsBeyondTheKeptFewEnd) {
  struct Case {
    const char* name;
    std::size_t kept;
  };
  for (const Case& c : {Case{"two kept", 2}, Case{"none kept", 0}}) {
    SCOPED_TRACE(c.name);
    Win32Http http(HttpPool{20ms, c.kept});
    HeldBurst burst;
    burst.start(http, 5);
    EXPECT_EQ(http.threads(), 5u) << "every held exchange has a thread of its own";
    burst.release();
    EXPECT_EQ(burst.wait_ended(5), 5);
    EXPECT_TRUE(soon([&] { return http.threads() == c.kept; })) << http.threads() << " threads";

    // The kept threads take the next exchanges, and no more are started for them.
    for (int i = 0; i < 2; ++i) {
      LoopbackServer server(replying(response("200 OK", "again")));
      auto fetched = fetch_capped(http, get(server.url("/again")), 1024, read_all);
      ASSERT_TRUE(std::holds_alternative<CappedResponse>(fetched)) << std::get<CappedError>(fetched).text;
      EXPECT_EQ(std::get<CappedResponse>(fetched).body, "again");
    }
    if (c.kept >= 1) {
      EXPECT_EQ(http.threads(), c.kept);
    }

    HeldBurst again;
    again.start(http, 4);
    EXPECT_GE(http.threads(), 4u);
    again.release();
    EXPECT_EQ(again.wait_ended(4), 4);
    EXPECT_TRUE(soon([&] { return http.threads() == c.kept; })) << http.threads() << " threads";
  }
}

// Threads that would stay idle for long, and threads still busy, are all stopped and joined by
// the owner.
TEST(Win32Http, TheOwnerJoinsIdleAndBusyThreads) {
  {
    Win32Http http(HttpPool{std::chrono::hours(1), 0});
    HeldBurst burst;
    burst.start(http, 3);
    burst.release();
    EXPECT_EQ(burst.wait_ended(3), 3);
    EXPECT_EQ(http.threads(), 3u) << "an hour has not passed";
  }
  {
    HANDLE arrived = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    LoopbackServer server([arrived](SOCKET, LoopbackServer& self) {
      ::SetEvent(arrived);
      self.hold();
    });
    std::mutex mutex;
    int cancelled = 0;
    {
      Win32Http http(HttpPool{1ms, 0});
      CappedReceiver receiver(1024, read_all);
      // Under wine the closed handle does not end the blocking call; the deadline does.
      http.start(get(server.url("/held"), 2s), receiver, [&](Result<HttpOutcome> outcome) {
        std::lock_guard lock(mutex);
        cancelled += outcome && outcome->error == kHttpCancelledText;
      });
      ASSERT_EQ(::WaitForSingleObject(arrived, 20000), WAIT_OBJECT_0);
    }
    EXPECT_EQ(cancelled, 1);
    ::CloseHandle(arrived);
  }
}

TEST(Win32Http, UrlsAreTakenApart) {
  Win32Http http;
  struct Case {
    const char* text;
    std::optional<UrlParts> parts;
  };
  const Case cases[] = {
      {"HTTPS://Api.Example.COM:443/a/./b/../c?q#f", UrlParts{"https", "api.example.com", "", "", "", "/a/c", true, true}},
      {"https://user:secret@host:8443", UrlParts{"https", "host", "user", "secret", "8443", "/", false, false}},
      {"http://host/path?", UrlParts{"http", "host", "", "", "", "/path", true, false}},
      {"ftp://files.example/x", UrlParts{"ftp", "files.example", "", "", "", "/x", false, false}},
      {"https://[::1]:9000/", UrlParts{"https", "[::1]", "", "", "9000", "/", false, false}},
      {"not a url", std::nullopt},
      {"https:///nohost", std::nullopt},
      {"https://host:99999/", std::nullopt},
      {"mailto:someone", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = http.parse_url(c.text);
    ASSERT_EQ(parsed.has_value(), c.parts.has_value());
    if (!parsed) continue;
    EXPECT_EQ(parsed->scheme, c.parts->scheme);
    EXPECT_EQ(parsed->host, c.parts->host);
    EXPECT_EQ(parsed->user, c.parts->user);
    EXPECT_EQ(parsed->password, c.parts->password);
    EXPECT_EQ(parsed->port, c.parts->port);
    EXPECT_EQ(parsed->path, c.parts->path);
    EXPECT_EQ(parsed->has_query, c.parts->has_query);
    EXPECT_EQ(parsed->has_fragment, c.parts->has_fragment);
  }
}

}  // namespace
}  // namespace platform::win32
