#pragma once
// The community preset library on the web service: list, publish, like, install, report and
// delete colour presets. The core keeps nothing of the library; each command is one exchange made
// with the account's service connection, and the service's JSON goes back to the page as it came,
// its members in the service's order.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/json.h"
#include "shell/app_handle.h"
#include "shell/result.h"
#include "shell/runtime.h"

namespace community {

// What community_publish sends: the page's preset ({title, game, process, note, values}),
// never looked into, its members in the page's order.
using CommunityPreset = json::AsReceived;

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

inline constexpr std::string_view kLibraryPath = "/api/community/presets";
inline constexpr std::chrono::milliseconds kRequestTimeout = std::chrono::seconds(20);
// The most of a reply that is held, whatever its status.
inline constexpr std::size_t kMaxResponseBytes = 262'144;
inline constexpr std::uint32_t kMaxOffset = 10'000;
inline constexpr std::string_view kPageSize = "30";
inline constexpr std::size_t kMaxProcessFilterBytes = 60;
// The most of a service's "error" text that is shown, in characters.
inline constexpr std::size_t kMaxServiceErrorCharacters = 200;

inline constexpr std::string_view kBadRequestText = "Неверный запрос";
inline constexpr std::string_view kBadPresetText = "Неверный пресет";
inline constexpr std::string_view kBadActionText = "Неверное действие";
inline constexpr std::string_view kNoConnectionText = "Нет связи с библиотекой. Проверьте интернет";
inline constexpr std::string_view kTransferBrokenText = "Загрузка прервалась";
inline constexpr std::string_view kResponseTooLargeText = "Ответ библиотеки слишком велик";
inline constexpr std::string_view kReconnectText = "Подключите аккаунт заново";
inline constexpr std::string_view kNotEnabledText = "Библиотека ещё не включена на сервере или пресет удалён";
inline constexpr std::string_view kTooManyRequestsText = "Слишком много запросов — подождите минуту";
inline constexpr std::string_view kUnavailableText = "Библиотека временно недоступна";

// A game's executable name as a filter: at most 60 bytes of A-Z, a-z, 0-9, "-", "." and "_"; the
// empty text passes.
bool is_valid_process_filter(std::string_view filter);
// 32 characters of 0-9 and a-f.
bool is_valid_preset_id(std::string_view id);

// The pairs as an application/x-www-form-urlencoded query, in their order.
std::string form_urlencoded(const QueryPairs& pairs);
// The library's address: the base without its trailing "/", the library path, the suffix, and
// the query when there are pairs.
std::string library_url(std::string_view base, std::string_view suffix, const QueryPairs& pairs);

// The message of a non-2xx answer; `reply` is the body read as JSON (null when it was none).
std::string status_message(std::uint16_t status, const json::Value& reply);

// One exchange with the library: the bearer token, the body as compact JSON, no redirects, the
// time-out from the start to the end of the body. The reply as JSON as it came (null for an empty
// or non-JSON body) or a message. Blocks the calling thread.
shell::Result<json::AsReceived> community_request_blocking(const shell::AppHandle& app, std::string_view method,
                                                           std::string_view suffix, const QueryPairs& query,
                                                           const std::optional<json::AsReceived>& body,
                                                           std::chrono::milliseconds timeout = kRequestTimeout);
// The same awaited from a task; the exchange runs on the blocking pool.
shell::Task<shell::Result<json::AsReceived>> community_request(shell::AppHandle app, std::string method,
                                                               std::string suffix, QueryPairs query,
                                                               std::optional<json::AsReceived> body);

// The commands; the command table lets only the main window call them.
shell::Task<shell::Result<json::AsReceived>> community_list(shell::AppHandle app, std::optional<std::string> process,
                                                            std::string sort, std::uint32_t offset);
shell::Task<shell::Result<json::AsReceived>> community_publish(shell::AppHandle app, CommunityPreset preset);
shell::Task<shell::Result<json::AsReceived>> community_action(shell::AppHandle app, std::string id,
                                                              std::string action);

}  // namespace community
