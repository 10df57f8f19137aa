#pragma once
// What changed in each release: the service's changelog merged with the one built into the
// program, which alone answers whenever the service gives nothing usable. No state, no files.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "modules/changelog/records.h"
#include "platform/http.h"
#include "shell/app_handle.h"
#include "shell/result.h"
#include "shell/runtime.h"

namespace changelog {

// The most of a changelog text that is read, and the most releases it may hold.
inline constexpr std::size_t kMaxTextBytes = 65'536;
inline constexpr std::size_t kMaxEntries = 64;
inline constexpr std::size_t kMaxTitleCharacters = 160;
inline constexpr std::size_t kMaxItemCharacters = 500;
inline constexpr std::size_t kMaxItems = 32;
inline constexpr std::string_view kServicePath = "/api/changelog";

// A hung service costs the page no more than this.
struct FetchLimits {
  std::chrono::milliseconds connect{2000};
  std::chrono::milliseconds total{3000};
};

inline constexpr std::string_view kTooLargeText = "Слишком большой список изменений";
inline constexpr std::string_view kBadFormatText = "Неверный формат изменений";
inline constexpr std::string_view kTooManyText = "Слишком много версий";
inline constexpr std::string_view kBadEntryText = "Некорректная запись изменений";
inline constexpr std::string_view kServerSource = "server";
inline constexpr std::string_view kBundledSource = "bundled";
inline constexpr std::string_view kServerMessage = "Список с сервера и изменения этой версии";
inline constexpr std::string_view kBundledMessage = "Локальная копия из этой версии приложения";

// Three dot-separated numbers of 1 to 5 digits without leading zeros; a trailing "-realese" is
// not part of the number.
bool is_valid_version(std::string_view version);
// YYYY-MM-DD, a real Gregorian date from year 1.
bool is_valid_date(std::string_view date);
// Not blank, at most `limit` characters, no control character below U+0020.
bool is_valid_text(std::string_view text, std::size_t limit);

// A changelog text checked whole: size, form, count, then every release.
shell::Result<std::vector<Entry>> parse_entries(std::string_view text);

// The changelog built into this version, as stored.
std::string_view builtin_text();

// The changelog address from a service configuration text: its https base without user,
// password, query or fragment, then kServicePath. Nothing when the text or the address is unusable.
std::optional<std::string> service_url_from(platform::Http& http, std::string_view configuration);
// The same from the built-in service configuration.
std::optional<std::string> service_url(platform::Http& http);

// The request changelog_fetch sends: no headers, no redirects, the limits.
platform::HttpRequest changelog_http_request(std::string url, FetchLimits limits = {});

// The service's releases, or nothing for any failure on the way: no answer, 400 to 599, over the
// cap declared or streamed, a broken body, an unusable changelog. Blocks the calling thread.
// Whether a status may carry a changelog, and the entries of the service's answer.
bool changelog_status(std::uint16_t status);
std::optional<std::vector<Entry>> service_entries(const std::variant<platform::CappedResponse, platform::CappedError>& answer);
std::optional<std::vector<Entry>> fetch_service_entries(platform::Http& http, std::string url, FetchLimits limits = {});
// The same awaited from a task, no thread of the runtime waiting for it.
shell::Task<std::optional<std::vector<Entry>>> awaited_service_entries(platform::Http& http, std::string url,
                                                                      FetchLimits limits = {});

// The built-in list alone ("bundled") without service entries; with them, the service's releases
// and the built-in ones it lacks (by exact version text), newest first, at most kMaxEntries
// ("server"). Fails only when the built-in changelog does.
shell::Result<ChangelogList> merge_with_builtin(std::optional<std::vector<Entry>> service_entries);

// changelog_fetch, from any window.
shell::Task<shell::Result<ChangelogList>> changelog_fetch(shell::AppHandle app);

}  // namespace changelog
