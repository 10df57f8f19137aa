#pragma once
// The service connection (the web service's base address, the connected account and its bearer
// token), the one way a module sends a request over it (the cloud copies here, the community
// library beside), and the exchange with the cloud copies resource.
//
// The connection is kept in "cloud-connection.bin" of the data folder: the compact JSON of
// StoredConnection, protected for the current user. Without a stored base address the application
// context's configured service address is the base. The token never appears in a message.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/json/json.h"
#include "platform/http.h"
#include "shell/app_handle.h"
#include "shell/result.h"
#include "shell/runtime.h"

namespace cloud {

struct ServiceConnection {
  std::string base;  // as stored, not as parsed
  std::string token;
  std::string account;
};

// The file's record. Unknown keys are ignored.
struct StoredConnection {
  std::optional<std::string> base;
  std::string account;
  std::string token;
  friend bool operator==(const StoredConnection&, const StoredConnection&) = default;
};
const json::Record<StoredConnection>& json_record(const StoredConnection*);

inline constexpr std::string_view kConnectionFileName = "cloud-connection.bin";
inline constexpr std::string_view kCloudPath = "/api/cloud/settings";
// The most of a response body that is ever held.
inline constexpr std::size_t kMaxResponseBytes = 10'485'760;

inline constexpr std::string_view kConnectionUnavailableText = "Подключение недоступно";
inline constexpr std::string_view kNoAccountText = "Нет аккаунта";
inline constexpr std::string_view kBadBaseText = "Адрес сервера повреждён";
inline constexpr std::string_view kHttpsRequiredText = "Для облака требуется HTTPS";
inline constexpr std::string_view kAccountChangedText = "Аккаунт изменился; операция отменена";
inline constexpr std::string_view kUploadNoConnectionText =
    "Нет связи с облаком. Локальная копия сохранена; загрузка повторится автоматически";
inline constexpr std::string_view kNoConnectionText = "Нет связи с облаком";
inline constexpr std::string_view kResponseTooLargeText = "Ответ облака слишком велик";
inline constexpr std::string_view kTransferBrokenText = "Загрузка прервалась";
inline constexpr std::string_view kCopyRejectedText = "Сервер отклонил копию. Проверьте настройки";
inline constexpr std::string_view kCloudNotEnabledText = "Облако настроек ещё не включено на сервере";
inline constexpr std::string_view kCopyTooLargeText = "Копия больше лимита 10 МБ";
inline constexpr std::string_view kServerBusyText = "Сервер занят — повторим позже";
inline constexpr std::string_view kCloudUnavailableText = "Облако временно недоступно";

// Replaces the stored connection (a sign-in would; tests do).
shell::Result<void> store_connection(const shell::AppHandle& app, const StoredConnection& connection);

// The stored connection, checked: an account, and a base address that is an absolute https URL
// with a host and without user name or password.
shell::Result<ServiceConnection> cloud_connection(const shell::AppHandle& app);

// The message of a non-2xx status.
std::string_view status_message(std::uint16_t status);

// One request to the web service over the connection: the method, the path after the base
// address (a resource, its suffix and query), the body as JSON text when there is one, the
// time-out from the start of the connection to the body's end, and how much of the answer is read.
struct ServiceRequest {
  std::string method;
  std::string path;
  std::optional<std::string> body;
  std::chrono::milliseconds timeout{0};
  std::size_t cap = 0;  // the most of a body that is held
  // The statuses whose body is read; the body of any other stays unread.
  std::function<bool(std::uint16_t status)> read_body = [](std::uint16_t) { return true; };
  platform::DeclaredLength declared = platform::DeclaredLength::refused_over_cap;
};

// The base without its trailing "/", then the path.
std::string service_url(std::string_view base, std::string_view path);

// The HTTP request: service_url, the bearer token, the body as JSON when there is one, no
// redirects, the time-out.
platform::HttpRequest service_http_request(const ServiceConnection& connection, const ServiceRequest& request);

// The exchange, its answer read under the request's cap (platform::fetch_capped). Blocks the
// calling thread.
std::variant<platform::CappedResponse, platform::CappedError> service_fetch(platform::Http& http,
                                                                            const ServiceConnection& connection,
                                                                            const ServiceRequest& request);

// The same awaited from a task: the exchange runs on the HTTP facility's network thread.
shell::Task<std::variant<platform::CappedResponse, platform::CappedError>> awaited_service_fetch(
    platform::Http& http, const ServiceConnection& connection, const ServiceRequest& request);

// A request to the cloud copies resource: the resource path and the suffix, only a 2xx answer's
// body read, at most kMaxResponseBytes of it.
ServiceRequest cloud_service_request(std::string_view method, std::string_view suffix, std::optional<std::string> body,
                                     std::chrono::milliseconds timeout);

// One exchange with the cloud copies resource; the body of a 2xx answer (possibly empty) or a
// message. "PUT" is the upload of a queued copy, whose failure to reach the service says that the
// copy stays queued; the list and the fetch ("GET") only say that the service was not reached.
// Blocks the calling thread.
shell::Result<std::string> cloud_request_blocking(const shell::AppHandle& app, std::string_view method,
                                                  std::string_view suffix, std::optional<std::string> body,
                                                  std::optional<std::string> expected_account);
// The same awaited from a task; the exchange runs on the HTTP facility's network thread, and no
// thread of the runtime waits for it.
shell::Task<shell::Result<std::string>> cloud_request(shell::AppHandle app, std::string method, std::string suffix,
                                                      std::optional<std::string> body,
                                                      std::optional<std::string> expected_account);

}  // namespace cloud
