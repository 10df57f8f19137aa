// The service connection and the cloud request against the loopback HTTPS test service, reached
// through the simulated platform's name table and trusted through its certificate store.
#include <gtest/gtest.h>

#include "app/running.h"
#include "modules/cloud/cloud.h"
#include "modules/cloud/connection.h"
#include "core/data_files/data_files.h"
#include "web_service/web_service.h"

namespace cloud {
namespace {

using namespace std::chrono_literals;
using web_service_test::WebService;

const std::string kToken = "tok-0123456789";

struct CloudRequest : ::testing::Test {
  static inline std::unique_ptr<WebService> service;
  static void SetUpTestSuite() { service = std::make_unique<WebService>(std::vector<std::string>{"api.pylarix.app"}); }
  static void TearDownTestSuite() { service.reset(); }

  app_test::Running r;

  void SetUp() override {
    service->reset();
    service->serve(r.state.state(), "api.pylarix.app");
    // The shipped time-out: a TLS request on a loaded machine under the sanitizers may take seconds.
    r.app.state<CloudState>().request_timeout = kRequestTimeout;
    connect("https://api.pylarix.app");
  }
  void connect(std::optional<std::string> base, std::string account = "acc-1") {
    ASSERT_TRUE(store_connection(r.app, StoredConnection{std::move(base), std::move(account), kToken}));
  }
  shell::Result<std::string> get(std::string suffix = "") {
    return cloud_request_blocking(r.app, "GET", suffix, std::nullopt, std::nullopt);
  }
  static std::string outcome(const shell::Result<std::string>& result) { return result ? "body:" + *result : result.error(); }
  // The service's list of copies while it holds none.
  static constexpr std::string_view kEmptyList = R"(body:{"used": 0, "quota": 10485760, "history": 5, "snapshots": []})";
  json::Value requests() { return service->requests(); }
  std::size_t request_count() { return requests().as_array()->size(); }
  std::string path_of(std::size_t index) { return *(*requests().as_array())[index].find("path")->as_string(); }
};

// Every check of the connection happens before anything is sent.
TEST_F(CloudRequest, ConnectionChecks) {
  struct Case {
    std::optional<std::string> base;
    std::string account;
    std::string expected;  // "" when the request is sent
  };
  const std::string https(kHttpsRequiredText), damaged(kBadBaseText);
  const std::vector<Case> cases = {
      {"https://api.pylarix.app", "acc-1", ""},
      {std::nullopt, "acc-1", ""},  // the configured service address
      {"HTTPS://api.pylarix.app", "acc-1", ""},
      {"http://api.pylarix.app", "acc-1", https},
      {"https://user:secret@api.pylarix.app", "acc-1", https},
      {"https://user@api.pylarix.app", "acc-1", https},
      {"file:///etc/hosts", "acc-1", https},
      {"ftp://api.pylarix.app", "acc-1", https},
      {"https://", "acc-1", damaged},
      {"api.pylarix.app", "acc-1", damaged},
      {"https://api.pylarix.app:99999", "acc-1", damaged},
      {"", "acc-1", damaged},
      {"https://api.pylarix.app", "", std::string(kNoAccountText)},
  };
  for (const Case& test : cases) {
    service->clear_log();
    connect(test.base, test.account);
    auto result = get();
    EXPECT_EQ(result ? "" : result.error(), test.expected) << test.base.value_or("(none)");
    EXPECT_EQ(request_count(), test.expected.empty() ? 1u : 0u) << test.base.value_or("(none)");
  }
}

TEST_F(CloudRequest, NoStoredConnectionOrUnreadableOne) {
  auto path = data_files::app_data_file(kConnectionFileName);
  ASSERT_TRUE(path);
  std::filesystem::remove(*path);
  EXPECT_EQ(outcome(get()), kNoAccountText);
  // Protected for another user of the machine.
  platform::host::HostDataProtection other(r.state.state(), "uid-someone-else");
  const std::string text = R"({"account":"a","token":"t"})";
  auto blob = other.protect(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  ASSERT_TRUE(blob);
  app_test::write_file(*path, std::string(blob->begin(), blob->end()));
  EXPECT_EQ(outcome(get()), data_files::protection_failed_text);
  // A lock left by a failed holder.
  try {
    auto held = r.app.state<CloudState>().connection.lock();
    throw std::runtime_error("failed holder");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(outcome(get()), kConnectionUnavailableText);
  EXPECT_EQ(request_count(), 0u);
}

// The stored base, trailing slashes dropped, then the resource and the suffix; the bearer token.
TEST_F(CloudRequest, UrlAndHeaders) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://api.pylarix.app", "/api/cloud/settings"},
      {"https://api.pylarix.app/", "/api/cloud/settings"},
      {"https://api.pylarix.app//", "/api/cloud/settings"},
      {"https://api.pylarix.app/v1/pylarix//", "/v1/pylarix/api/cloud/settings"},
      {"HTTPS://api.pylarix.app/v1", "/v1/api/cloud/settings"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    connect(cases[i].first);
    EXPECT_EQ(outcome(get()), kEmptyList) << cases[i].first;
    EXPECT_EQ(path_of(i), cases[i].second);
  }
  const json::Value listed = (*requests().as_array())[0];
  EXPECT_EQ(WebService::header(listed, "Authorization"), "Bearer " + kToken);
  EXPECT_EQ(WebService::header(listed, "Host"), "api.pylarix.app");
  EXPECT_EQ(WebService::header(listed, "Content-Type"), "");
  EXPECT_EQ(*listed.find("method")->as_string(), "GET");

  // An upload: the body as it is, typed as JSON; the service's echo is the answer.
  const std::string copy = "{\"v\":3,\"app\":{\"x\":\"\xc3\xa9\"}}";
  auto put = cloud_request_blocking(r.app, "PUT", "/0123456789abcdef0123456789abcdef", copy, "acc-1");
  ASSERT_TRUE(put) << put.error();
  EXPECT_NE(put->find("\"id\": \"0123456789abcdef0123456789abcdef\""), std::string::npos) << *put;
  const json::Value uploaded = (*requests().as_array())[cases.size()];
  EXPECT_EQ(*uploaded.find("body")->as_string(), copy);
  EXPECT_EQ(WebService::header(uploaded, "Content-Type"), "application/json");
  EXPECT_EQ(*service->copies(kToken).find("0123456789abcdef0123456789abcdef")->as_string(), copy);
}

TEST_F(CloudRequest, ExpectedAccountComparedByteForByte) {
  auto put = cloud_request_blocking(r.app, "PUT", "/0123456789abcdef0123456789abcdef", "{}", "ACC-1");
  EXPECT_EQ(outcome(put), kAccountChangedText);
  EXPECT_EQ(request_count(), 0u);
  EXPECT_TRUE(cloud_request_blocking(r.app, "PUT", "/0123456789abcdef0123456789abcdef", "{}", "acc-1"));
}

TEST_F(CloudRequest, StatusTable) {
  const std::vector<std::pair<int, std::string_view>> cases = {
      {400, kCopyRejectedText},    {401, kCopyRejectedText},     {403, kCopyRejectedText},
      {404, kCloudNotEnabledText}, {503, kCloudNotEnabledText},  {413, kCopyTooLargeText},
      {429, kServerBusyText},      {302, kCloudUnavailableText}, {301, kCloudUnavailableText},
      {402, kCloudUnavailableText}, {405, kCloudUnavailableText}, {412, kCloudUnavailableText},
      {414, kCloudUnavailableText}, {422, kCloudUnavailableText}, {428, kCloudUnavailableText},
      {430, kCloudUnavailableText}, {500, kCloudUnavailableText}, {502, kCloudUnavailableText},
  };
  for (const auto& [status, text] : cases) {
    service->respond(R"({"path":"/api/cloud/settings","status":)" + std::to_string(status) +
                     R"(,"body":"{\"error\":\"no\"}","headers":{"Location":"https://api.pylarix.app/elsewhere"}})");
    EXPECT_EQ(outcome(get()), text) << status;
  }
  // Not one request went to the Location.
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(path_of(i), "/api/cloud/settings");
  EXPECT_EQ(request_count(), cases.size());

  service->respond(R"({"path":"/api/cloud/settings","status":204,"length":"absent"})");
  EXPECT_EQ(outcome(get()), "body:");
  service->respond(R"({"path":"/api/cloud/settings","status":201,"body":""})");
  EXPECT_EQ(outcome(get()), "body:");
}

// 10 MiB is read whole; a byte more is refused, declared or streamed.
TEST_F(CloudRequest, ResponseSizeCap) {
  const std::string cap = std::to_string(kMaxResponseBytes), over = std::to_string(kMaxResponseBytes + 1);
  const std::string too_large(kResponseTooLargeText);
  struct Case {
    std::string rule;
    std::size_t body;  // 0: refused
  };
  const std::vector<Case> cases = {
      {R"("body_size":)" + cap, kMaxResponseBytes},
      {R"("body_size":)" + over, 0},
      {R"("body_size":)" + cap + R"(,"length":"absent","chunks":[1,4096,1000000])", kMaxResponseBytes},
      {R"("body_size":)" + over + R"(,"length":"absent")", 0},
      {R"("body_size":)" + cap + R"(,"length":"chunked","chunks":[10485759,1])", kMaxResponseBytes},
      {R"("body_size":)" + over + R"(,"length":"chunked","chunks":[10485760,1])", 0},
  };
  for (const Case& test : cases) {
    service->respond(R"({"path":"/api/cloud/settings",)" + test.rule + "}");
    auto result = get();
    if (test.body) {
      ASSERT_TRUE(result) << test.rule << ": " << result.error();
      EXPECT_EQ(result->size(), test.body);
    } else {
      EXPECT_EQ(outcome(result), too_large) << test.rule;
    }
  }
}

// Broken or stalled transfers; a stall ends with the test's short time-out, long enough for the
// answer's first bytes on a loaded machine.
TEST_F(CloudRequest, StallsResetsAndShortBodies) {
  const std::string broken(kTransferBrokenText);
  auto& timeout = r.app.state<CloudState>().request_timeout;
  timeout = 5s;
  service->respond(R"({"path":"/api/cloud/settings","body_size":1000,"stall":"body","stall_after":10})");
  EXPECT_EQ(outcome(get()), broken);
  timeout = kRequestTimeout;
  service->respond(R"({"path":"/api/cloud/settings","body_size":100000,"reset_after":5000})");
  EXPECT_EQ(outcome(get()), broken);
  service->respond(R"({"path":"/api/cloud/settings","body":"short","length":100})");
  EXPECT_EQ(outcome(get()), broken);
  // Nothing came back at all: the list and a fetch say so; an upload says its copy stays queued.
  timeout = 2s;
  service->respond(R"({"path":"/api/cloud/settings","stall":"headers"})");
  EXPECT_EQ(outcome(get()), kNoConnectionText);
  service->respond(R"({"path":"/0123456789abcdef0123456789abcdef","stall":"headers"})");
  EXPECT_EQ(outcome(get("/0123456789abcdef0123456789abcdef")), kNoConnectionText);
  service->respond(R"({"method":"PUT","stall":"headers"})");
  EXPECT_EQ(outcome(cloud_request_blocking(r.app, "PUT", "/0123456789abcdef0123456789abcdef", "{}", std::nullopt)),
            kUploadNoConnectionText);
  // Slow pieces within the time-out arrive whole.
  timeout = kRequestTimeout;
  service->respond(R"({"path":"/api/cloud/settings","body_size":30,"length":"chunked","chunks":[10,10,10],"pause_ms":50})");
  EXPECT_EQ(outcome(get()), "body:" + std::string(30, 'a'));
}

// A server the platform does not trust, or one whose certificate names another host, is no
// answer; nothing is sent to it in the clear.
TEST_F(CloudRequest, UntrustedOrWrongNameCertificate) {
  service->serve(r.state.state(), "api.pylarix.app", service->untrusted_port());
  const std::int64_t failures = service->tls_failures();
  EXPECT_EQ(outcome(get()), kNoConnectionText);
  EXPECT_GT(service->wait_tls_failures(failures), failures);
  // The handshake itself succeeds here; the name is checked before any request is sent.
  service->serve(r.state.state(), "api.pylarix.app", service->wrong_name_port());
  EXPECT_EQ(outcome(get()), kNoConnectionText);
  EXPECT_EQ(request_count(), 0u);
}

// A name the platform's table does not list is not looked up anywhere else.
TEST_F(CloudRequest, UnlistedHostIsNoConnection) {
  connect("https://other.pylarix.app");
  EXPECT_EQ(outcome(get()), kNoConnectionText);
  EXPECT_EQ(request_count(), 0u);
}

TEST_F(CloudRequest, ClientThatCannotBeMade) {
  r.state.fail_call("http.client", 1, 1);
  EXPECT_EQ(outcome(get()), "Failed initialization");
  EXPECT_EQ(request_count(), 0u);
}

TEST_F(CloudRequest, AwaitedFromATask) {
  auto promise = std::make_shared<std::promise<shell::Result<std::string>>>();
  auto future = promise->get_future();
  r.app.runtime().spawn([promise, app = r.app]() -> shell::Task<void> {
    promise->set_value(co_await cloud_request(app, "GET", "", std::nullopt, std::nullopt));
  });
  EXPECT_EQ(outcome(future.get()), kEmptyList);
}

// What the program gives each request, whatever the tests set.
TEST(CloudRequestSettings, ShippedValues) {
  EXPECT_EQ(kRequestTimeout, std::chrono::seconds(45));
  CloudState state;
  EXPECT_EQ(state.request_timeout.load(), std::chrono::seconds(45));
  const ServiceRequest cloud = cloud_service_request("GET", "", std::nullopt, state.request_timeout.load());
  EXPECT_EQ(cloud.cap, kMaxResponseBytes);
  EXPECT_EQ(cloud.declared, platform::DeclaredLength::refused_over_cap);
  const auto request = service_http_request({"https://h/", "t", "a"}, cloud);
  EXPECT_EQ(request.timeout, std::chrono::seconds(45));
  EXPECT_FALSE(request.connect_timeout);
  EXPECT_FALSE(request.follow_redirects);
  EXPECT_EQ(request.url, "https://h/api/cloud/settings");
  // The shipped service address is the maker's, never this machine.
  auto context = shell::build_app_context({});
  EXPECT_EQ(context.web_service_base, "https://api.pylarix.app");
}

}  // namespace
}  // namespace cloud
