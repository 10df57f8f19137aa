// changelog_fetch: the service's list fetched on the blocking pool, then merged.
#include "modules/changelog/changelog.h"
#include "platform/platform.h"

namespace changelog {

shell::Task<shell::Result<ChangelogList>> changelog_fetch(shell::AppHandle app) {
  auto fetch = [app]() -> std::optional<std::vector<Entry>> {
    platform::Http& http = app.state<platform::Platform>().http;
    auto url = service_url(http);
    if (!url) return std::nullopt;
    return fetch_service_entries(http, std::move(*url));
  };
  auto pending = app.runtime().blocking(fetch);
  auto service_entries = co_await std::move(pending);
  co_return merge_with_builtin(std::move(service_entries));
}

}  // namespace changelog
