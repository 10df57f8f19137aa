// The platform's HTTP client against the loopback test service: the name table and certificate
// store of the simulated platform, redirects, header values, and the receiver deciding what is read.
#include <gtest/gtest.h>

#include <array>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "platform/host/http.h"
#include "platform/host/scripting.h"
#include "web_service/web_service.h"

namespace {

using namespace std::chrono_literals;
using web_service_test::WebService;

// One service process serves the whole suite, while each test gets its own state folder and
// client. SetUp therefore clears the rules and the request log, so that the counts below start
// from zero in every test.
struct HttpClient : ::testing::Test {
  static inline std::unique_ptr<WebService> service;
  static void SetUpTestSuite() { service = std::make_unique<WebService>(std::vector<std::string>{"updates.pylarix.app"}); }
  static void TearDownTestSuite() { service.reset(); }

  platform::host::TestState state;
  // Built from the folder of state, which must be declared before it.
  platform::host::HostHttp http{platform::host::StateFolder(state.folder())};

  void SetUp() override {
    service->reset();
    // The client already exists when the certificate and the name entry are written, so it cannot
    // depend on having read them in its constructor.
    service->serve(state.state(), "updates.pylarix.app");
  }
  platform::HttpRequest request(std::string url) {
    platform::HttpRequest made;
    made.url = std::move(url);
    made.timeout = 5s;
    return made;
  }
  // Accepts every status, so a 302 or 403 comes back as a response and not as an error. An error
  // here means that the exchange failed or that the body broke the cap.
  std::variant<platform::CappedResponse, platform::CappedError> fetch(const platform::HttpRequest& made, std::size_t cap = 1000) {
    return platform::fetch_capped(http, made, cap, [](std::uint16_t) { return true; });
  }
  // Counts what reached the service, which also shows when the client refused a request before
  // sending it.
  std::size_t request_count() { return service->requests().as_array()->size(); }
};

TEST_F(HttpClient, RedirectFollowedOnlyWhenAsked) {
  // A times value of -1 keeps the rule in force for repeated requests; /from is fetched twice in
  // this test.
  service->respond(R"({"path":"/from","status":302,"times":-1,"headers":{"Location":"https://updates.pylarix.app/to"}})");
  service->respond(R"({"path":"/to","status":200,"body":"arrived","times":-1})");
  auto kept = fetch(request("https://updates.pylarix.app/from"));
  ASSERT_TRUE(std::holds_alternative<platform::CappedResponse>(kept));
  EXPECT_EQ(std::get<platform::CappedResponse>(kept).head.status, 302);
  EXPECT_EQ(request_count(), 1u);

  auto asked = request("https://updates.pylarix.app/from");
  asked.follow_redirects = true;
  auto followed = fetch(asked);
  ASSERT_TRUE(std::holds_alternative<platform::CappedResponse>(followed));
  EXPECT_EQ(std::get<platform::CappedResponse>(followed).body, "arrived");
  // One request from the first fetch, then two from the second: /from and the /to it leads to.
  EXPECT_EQ(request_count(), 3u);
}

// A header value cannot start a header of its own.
TEST_F(HttpClient, HeaderTextWithLineBreaksIsRefusedUnsent) {
  // The last value is given its length of 3, because a plain literal would end at the zero byte
  // and the test would send a harmless "a".
  for (const std::string& value : std::vector<std::string>{"a\r\nX-Injected: 1", "a\nb", std::string("a\0b", 3)}) {
    auto made = request("https://updates.pylarix.app/x");
    made.headers.push_back({"Authorization", value});
    auto outcome = fetch(made);
    ASSERT_TRUE(std::holds_alternative<platform::CappedError>(outcome));
    EXPECT_EQ(std::get<platform::CappedError>(outcome).kind, platform::CappedFailure::no_answer);
  }
  // Checked after all three values: none of them caused a request.
  EXPECT_EQ(request_count(), 0u);
}

// The receiver sees the head first and may leave the body unread; the read body is capped.
TEST_F(HttpClient, ReceiverDecidesWhatIsRead) {
  service->respond(R"({"path":"/e","status":403,"body":"{\"error\":\"denied\"}","times":-1})");
  // The callback is asked with the status before the body is read. It wants only 200, so the 403
  // is still a response, but with its body left unread.
  auto unread = platform::fetch_capped(http, request("https://updates.pylarix.app/e"), 1000,
                                       [](std::uint16_t status) { return status == 200; });
  ASSERT_TRUE(std::holds_alternative<platform::CappedResponse>(unread));
  EXPECT_FALSE(std::get<platform::CappedResponse>(unread).body_read);
  // The length comes from the head, so it is known without the body: {"error":"denied"} has 18
  // bytes.
  EXPECT_EQ(std::get<platform::CappedResponse>(unread).head.content_length, 18u);
  auto read = fetch(request("https://updates.pylarix.app/e"));
  EXPECT_EQ(std::get<platform::CappedResponse>(read).body, R"({"error":"denied"})");

  // A chunked answer declares no length, so the cap can only act on arriving bytes. The first
  // chunk of 1000 just fits and the single byte after it goes over.
  service->respond(R"({"path":"/big","body_size":1001,"length":"chunked","chunks":[1000,1]})");
  auto over = fetch(request("https://updates.pylarix.app/big"));
  ASSERT_TRUE(std::holds_alternative<platform::CappedError>(over));
  EXPECT_EQ(std::get<platform::CappedError>(over).kind, platform::CappedFailure::over_cap);
}

// A declared length over the cap refuses the body unread, unless the caller does not consult it;
// then only the bytes that arrive count.
TEST_F(HttpClient, DeclaredLengthOverTheCap) {
  // Five bytes are sent under a declared length of 5000. By default the declaration alone is over
  // the cap of 1000 and decides the outcome.
  service->respond(R"({"path":"/declared","body":"short","length":5000,"times":-1})");
  auto refused = fetch(request("https://updates.pylarix.app/declared"));
  ASSERT_TRUE(std::holds_alternative<platform::CappedError>(refused));
  EXPECT_EQ(std::get<platform::CappedError>(refused).kind, platform::CappedFailure::over_cap);

  // With the declaration left out of the cap check, the five bytes are well within 1000. The
  // exchange then fails because the body ends 4995 bytes early, which is a different kind of
  // failure.
  auto read = platform::fetch_capped(http, request("https://updates.pylarix.app/declared"), 1000,
                                     [](std::uint16_t) { return true; }, platform::DeclaredLength::not_consulted);
  ASSERT_TRUE(std::holds_alternative<platform::CappedError>(read));
  EXPECT_EQ(std::get<platform::CappedError>(read).kind, platform::CappedFailure::broken) << "the body came short";

  // Here the declared length is true. Ignoring it does not lift the cap: byte 1001 still ends the
  // read with over_cap.
  service->respond(R"({"path":"/honest","body_size":1001,"times":-1})");
  auto over = platform::fetch_capped(http, request("https://updates.pylarix.app/honest"), 1000,
                                     [](std::uint16_t) { return true; }, platform::DeclaredLength::not_consulted);
  ASSERT_TRUE(std::holds_alternative<platform::CappedError>(over));
  EXPECT_EQ(std::get<platform::CappedError>(over).kind, platform::CappedFailure::over_cap);
}

// A name outside the table goes nowhere.
TEST_F(HttpClient, NamesOnlyFromTheTable) {
  auto outcome = fetch(request("https://example.com/"));
  ASSERT_TRUE(std::holds_alternative<platform::CappedError>(outcome));
  EXPECT_EQ(std::get<platform::CappedError>(outcome).text, "Could not resolve host: example.com");
  // The port is part of the entry.
  auto other_port = fetch(request("https://updates.pylarix.app:8443/"));
  ASSERT_TRUE(std::holds_alternative<platform::CappedError>(other_port));
  EXPECT_EQ(request_count(), 0u);
}

// A redirect does not lead out of the table, and an entry that leads beyond loopback counts as none.
TEST_F(HttpClient, NothingBeyondTheTableAndLoopback) {
  service->respond(R"({"path":"/from","status":302,"times":-1,"headers":{"Location":"https://elsewhere.example/to"}})");
  auto asked = request("https://updates.pylarix.app/from");
  asked.follow_redirects = true;
  auto followed = fetch(asked);
  ASSERT_TRUE(std::holds_alternative<platform::CappedError>(followed));
  // Only /from arrived. The redirect target has no entry in the table, so following it ends in an
  // error and not in the 302 itself.
  EXPECT_EQ(request_count(), 1u);

  // This name does have an entry, but its address is not a loopback one. The client reports it
  // with the same text as a name that is missing.
  platform::host::map_host_name(state.state(), "far.example", 443, "192.0.2.1", 443);
  auto far = fetch(request("https://far.example/"));
  ASSERT_TRUE(std::holds_alternative<platform::CappedError>(far));
  EXPECT_EQ(std::get<platform::CappedError>(far).text, "Could not resolve host: far.example");
}

// A state that has no table yet has an empty one: the maker's hosts, and every other name, fail
// as unresolvable, while loopback stays reachable.
TEST_F(HttpClient, AFreshStateReachesNoName) {
  // A second state on which serve is never called; the fixture's own state already has a table.
  platform::host::TestState fresh;
  ASSERT_FALSE(fresh.state().exists("network-names"));
  // Hides the fixture's client on purpose of scope: the fetches below must go through the state
  // without a table.
  platform::host::HostHttp http{platform::host::StateFolder(fresh.folder())};
  for (const std::string host : {"api.pylarix.app", "updates.pylarix.app", "example.com"}) {
    platform::HttpRequest made;
    made.url = "https://" + host + "/";
    made.timeout = 5s;
    auto outcome = platform::fetch_capped(http, made, 1000, [](std::uint16_t) { return true; });
    ASSERT_TRUE(std::holds_alternative<platform::CappedError>(outcome)) << host;
    EXPECT_EQ(std::get<platform::CappedError>(outcome).text, "Could not resolve host: " + host);
  }
  // Loopback needs no name entry, but the certificate must still be trusted. This call adds the CA
  // without creating a table, as the last check confirms.
  platform::host::trust_root_certificate(fresh.state(), service->ca_pem());
  for (const std::string host : {"127.0.0.1", "localhost"}) {
    platform::HttpRequest made;
    // The service's real port is written out, since no entry maps 443 to it here.
    made.url = "https://" + host + ":" + std::to_string(service->port()) + "/loopback";
    made.timeout = 5s;
    auto outcome = platform::fetch_capped(http, made, 1000, [](std::uint16_t) { return true; });
    // The error text is evaluated only when the check fails, and in that case the outcome does
    // hold an error.
    EXPECT_TRUE(std::holds_alternative<platform::CappedResponse>(outcome))
        << host << ": " << std::get<platform::CappedError>(outcome).text;
  }
  EXPECT_FALSE(fresh.state().exists("network-names"));
}

// The exchanges share the facility's one network thread: one the service holds keeps no other one
// waiting, and the exit's cancel ends what is held and everything started after it.
TEST_F(HttpClient, HeldExchangesHoldNoOtherAndTheCancelEndsThem) {
  service->respond(R"({"path":"/held","hold":"h","times":-1,"status":200,"body":"late"})");
  service->respond(R"({"path":"/quick","status":200,"body":"quick","times":-1})");
  // One exchange in flight with the place for its result. The completion captures this and uses
  // the receiver, so the object must neither move nor go away before the exchange has ended.
  struct Started {
    platform::CappedReceiver receiver{1000, [](std::uint16_t) { return true; }};
    std::mutex mutex;
    std::condition_variable ended;
    std::optional<std::variant<platform::CappedResponse, platform::CappedError>> result;
    void start(platform::Http& http, platform::HttpRequest made) {
      http.start(std::move(made), receiver, [this](platform::Result<platform::HttpOutcome> outcome) {
        // The result is stored and announced under the lock, so wait cannot return and let the
        // object go while the completion is still using it.
        std::lock_guard lock(mutex);
        result = receiver.result(std::move(outcome));
        ended.notify_all();
      });
    }
    std::variant<platform::CappedResponse, platform::CappedError> wait() {
      std::unique_lock lock(mutex);
      // The condition also covers a completion that ran before wait was called.
      ended.wait(lock, [this] { return result.has_value(); });
      return *result;
    }
  };
  std::array<Started, 3> held;
  for (Started& one : held) one.start(http, request("https://updates.pylarix.app/held"));
  // Returns once the service holds all three requests. Without this the quick fetch could run
  // before they arrive and prove nothing about waiting.
  ASSERT_EQ(*service->command(R"({"op":"wait_held","name":"h","count":3})").find("ok"), json::Value(true));

  auto quick = fetch(request("https://updates.pylarix.app/quick"));
  ASSERT_TRUE(std::holds_alternative<platform::CappedResponse>(quick));
  EXPECT_EQ(std::get<platform::CappedResponse>(quick).body, "quick");

  http.cancel_all();
  for (Started& one : held) {
    auto ended = one.wait();  // cancel_all returned after every completion: no wait here
    ASSERT_TRUE(std::holds_alternative<platform::CappedError>(ended));
    EXPECT_EQ(std::get<platform::CappedError>(ended).kind, platform::CappedFailure::no_answer);
    EXPECT_EQ(std::get<platform::CappedError>(ended).text, platform::kHttpCancelledText);
  }
  // Taken after the cancel, so the three held requests and the quick one are already included.
  const std::size_t seen = request_count();
  auto after = fetch(request("https://updates.pylarix.app/quick"));
  ASSERT_TRUE(std::holds_alternative<platform::CappedError>(after));
  EXPECT_EQ(std::get<platform::CappedError>(after).text, platform::kHttpCancelledText);
  EXPECT_EQ(request_count(), seen) << "nothing is sent after the cancel";
  (void)service->command(R"({"op":"release","name":"h"})");
}

TEST_F(HttpClient, UrlParts) {
  // The scheme comes back in lower case, while the user and password keep theirs.
  auto parts = http.parse_url("HTTPS://User:Pw@Host.example:8443/p?q#f");
  ASSERT_TRUE(parts);
  EXPECT_EQ(parts->scheme, "https");
  EXPECT_EQ(parts->user, "User");
  EXPECT_EQ(parts->password, "Pw");
  EXPECT_FALSE(http.parse_url("no scheme"));
  // An https address needs a host; the file address below is accepted with an empty one.
  EXPECT_FALSE(http.parse_url("https://"));
  EXPECT_EQ(http.parse_url("file:///tmp")->host, "");
}

}  // namespace
