/*
 * Loads and saves the protected connection record, turns it into a checked base address, account
 * and token, and carries requests to the web service over it. A cloud request re-reads the
 * connection, compares the account if the caller expects one, builds a ServiceRequest, performs
 * the exchange and turns the outcome into a body or a message for the user. The blocking and the
 * awaited path share these steps and differ only in how they wait. Reading and replacing the file
 * both happen under the connection lock of CloudState, which is released before any network
 * traffic.
 */
#include "modules/cloud/connection.h"

#include "modules/cloud/cloud.h"
#include "core/data_files/data_files.h"
#include "platform/platform.h"
#include "shell/http_task.h"

namespace cloud {
using shell::failure;

// The unnamed pointer only selects the overload by type. The record is built on the first call and
// shared afterwards, and a connection without a base is written without that key.
const json::Record<StoredConnection>& json_record(const StoredConnection*) {
  static const json::Record<StoredConnection> record = json::Record<StoredConnection>("StoredConnection")
                                                           .field("base", &StoredConnection::base, json::absent_omitted)
                                                           .field("account", &StoredConnection::account)
                                                           .field("token", &StoredConnection::token);
  return record;
}

// The lock is held until the write has returned, so cloud_connection cannot read the file halfway
// through a replacement. Nothing is checked here: a bad base or an empty account is only refused
// when the connection is next read.
shell::Result<void> store_connection(const shell::AppHandle& app, const StoredConnection& connection) {
  auto& state = app.state<CloudState>();
  auto held = state.connection.lock();
  if (!held) return failure(kConnectionUnavailableText);
  auto path = data_files::app_data_file(kConnectionFileName);
  if (!path) return failure(path.error());
  return write_protected_file(app.state<platform::Platform>(), *path, json::write(connection));
}

shell::Result<ServiceConnection> cloud_connection(const shell::AppHandle& app) {
  StoredConnection stored;
  {
    auto held = app.state<CloudState>().connection.lock();
    if (!held) return failure(kConnectionUnavailableText);
    auto path = data_files::app_data_file(kConnectionFileName);
    if (!path) return failure(path.error());
    // With an error code given, exists does not throw. It returns false when the look-up itself
    // fails, so that case is reported as no account too.
    std::error_code missing;
    if (!std::filesystem::exists(*path, missing)) return failure(kNoAccountText);
    auto bytes = read_protected_file(app.state<platform::Platform>().data_protection, *path);
    if (!bytes) return failure(bytes.error());
    auto record = json::read<StoredConnection>(*bytes);
    if (!record) return failure(kConnectionUnavailableText);
    stored = std::move(*record);
  }
  // The lock is already released: from here on only the local copy is used. A record that reads
  // well but has an empty account counts as no account.
  if (stored.account.empty()) return failure(kNoAccountText);
  // The configured address stands in only when the key is absent. A stored empty base is kept as
  // it is and goes on to the URL checks below.
  ServiceConnection connection{stored.base.value_or(app.context().web_service_base), std::move(stored.token),
                               std::move(stored.account)};

  auto parts = app.state<platform::Platform>().http.parse_url(connection.base);
  if (!parts) return failure(kBadBaseText);
  // Every request carries the bearer token, so a base with any other scheme is refused before
  // something is sent to it.
  if (parts->scheme != "https" || parts->host.empty() || !parts->user.empty() || !parts->password.empty()) {
    return failure(kHttpsRequiredText);
  }
  return connection;
}

// Expects a status outside 200 to 299. Redirects are not followed, so a 302 arrives here as an
// ordinary answer and takes the default text, as a 500 does.
std::string_view status_message(std::uint16_t status) {
  switch (status) {
    case 400:
    case 401:
    case 403:
      return kCopyRejectedText;
    case 404:
    case 503:
      return kCloudNotEnabledText;
    case 413:
      return kCopyTooLargeText;
    case 429:
      return kServerBusyText;
    default:
      return kCloudUnavailableText;
  }
}

// All trailing slashes go, so a base ending in "//" still joins a path starting with "/" by a
// single one. The path is not given a slash if it lacks one.
std::string service_url(std::string_view base, std::string_view path) {
  while (base.ends_with('/')) base.remove_suffix(1);
  return std::string(base) + std::string(path);
}

platform::HttpRequest service_http_request(const ServiceConnection& connection, const ServiceRequest& request) {
  platform::HttpRequest http;
  http.method = request.method;
  http.url = service_url(connection.base, request.path);
  http.headers.push_back({"Authorization", "Bearer " + connection.token});
  // Presence decides, not length: an empty string still counts as a body and gets the content
  // type.
  if (request.body) {
    http.headers.push_back({"Content-Type", "application/json"});
    http.body = request.body;
  }
  http.timeout = request.timeout;
  // Following a redirect could take the request to an address that never went through the checks
  // of cloud_connection.
  http.follow_redirects = false;
  return http;
}

std::variant<platform::CappedResponse, platform::CappedError> service_fetch(platform::Http& http,
                                                                            const ServiceConnection& connection,
                                                                            const ServiceRequest& request) {
  return platform::fetch_capped(http, service_http_request(connection, request), request.cap, request.read_body,
                                request.declared);
}

ServiceRequest cloud_service_request(std::string_view method, std::string_view suffix, std::optional<std::string> body,
                                     std::chrono::milliseconds timeout) {
  ServiceRequest request;
  request.method = std::string(method);
  // Nothing is put between the two, so a suffix has to bring its own "/" or "?".
  request.path = std::string(kCloudPath) + std::string(suffix);
  request.body = std::move(body);
  request.timeout = timeout;
  request.cap = kMaxResponseBytes;
  request.read_body = [](std::uint16_t status) { return status >= 200 && status <= 299; };
  return request;
}

namespace {

// What the cloud copies resource answered, or its message.
shell::Result<std::string> cloud_answer(std::string_view method,
                                        std::variant<platform::CappedResponse, platform::CappedError> answer) {
  // Each listed kind returns from the switch. A new kind needs its own case, because falling out
  // of the switch would reach std::get below with an error held, and that throws.
  if (auto* error = std::get_if<platform::CappedError>(&answer)) {
    switch (error->kind) {
      case platform::CappedFailure::no_client:
        return failure(error->text);
      case platform::CappedFailure::no_answer:
        // Only an upload leaves a queued copy behind to be sent again.
        return failure(method == "PUT" ? kUploadNoConnectionText : kNoConnectionText);
      case platform::CappedFailure::over_cap:
        return failure(kResponseTooLargeText);
      case platform::CappedFailure::broken:
        return failure(kTransferBrokenText);
    }
  }
  auto& response = std::get<platform::CappedResponse>(answer);
  if (response.head.status < 200 || response.head.status > 299) return failure(status_message(response.head.status));
  return std::move(response.body);
}

// The connection the request goes over, the account checked.
shell::Result<ServiceConnection> request_connection(const shell::AppHandle& app,
                                                    const std::optional<std::string>& expected_account) {
  // The connection is read again for each request, so an account replaced since the caller noted
  // its own is noticed before anything is sent. Without an expected account, whichever one is
  // stored is used.
  auto connection = cloud_connection(app);
  if (!connection) return failure(connection.error());
  if (expected_account && *expected_account != connection->account) return failure(kAccountChangedText);
  return connection;
}

}  // namespace

// A coroutine does not copy what its reference parameters refer to. The caller must keep the HTTP
// facility, the connection and the request alive until the task has finished.
shell::Task<std::variant<platform::CappedResponse, platform::CappedError>> awaited_service_fetch(
    platform::Http& http, const ServiceConnection& connection, const ServiceRequest& request) {
  auto pending = shell::http_fetch_capped(http, service_http_request(connection, request), request.cap,
                                          request.read_body, request.declared);
  co_return co_await std::move(pending);
}

shell::Result<std::string> cloud_request_blocking(const shell::AppHandle& app, std::string_view method,
                                                  std::string_view suffix, std::optional<std::string> body,
                                                  std::optional<std::string> expected_account) {
  auto connection = request_connection(app, expected_account);
  if (!connection) return failure(connection.error());
  auto answer = service_fetch(app.state<platform::Platform>().http, *connection,
                              cloud_service_request(method, suffix, std::move(body),
                                                    app.state<CloudState>().request_timeout.load()));
  return cloud_answer(method, std::move(answer));
}

// The parameters are taken by value so that they live in the coroutine's frame. The method is
// still needed after the wait, when the caller's own strings may be gone.
shell::Task<shell::Result<std::string>> cloud_request(shell::AppHandle app, std::string method, std::string suffix,
                                                      std::optional<std::string> body,
                                                      std::optional<std::string> expected_account) {
  auto connection = request_connection(app, expected_account);
  if (!connection) co_return failure(connection.error());
  // The connection and this request stay in the frame across the co_await below, as
  // awaited_service_fetch holds only references to them.
  const ServiceRequest request =
      cloud_service_request(method, suffix, std::move(body), app.state<CloudState>().request_timeout.load());
  auto pending = awaited_service_fetch(app.state<platform::Platform>().http, *connection, request);
  auto answer = co_await std::move(pending);
  co_return cloud_answer(method, std::move(answer));
}

}  // namespace cloud
