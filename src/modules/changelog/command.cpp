// changelog_fetch: the service's list awaited on the network, then merged.
#include "modules/changelog/changelog.h"
#include "platform/platform.h"
#include "shell/http_task.h"

namespace changelog {

// Uses the same request, cap and status test as fetch_service_entries, but suspends at co_await
// instead of blocking.
shell::Task<std::optional<std::vector<Entry>>> awaited_service_entries(platform::Http& http, std::string url,
                                                                      FetchLimits limits) {
  auto pending = shell::http_fetch_capped(http, changelog_http_request(std::move(url), limits), kMaxTextBytes,
                                          changelog_status);
  auto answer = co_await std::move(pending);
  co_return service_entries(answer);
}

// The handle is taken by value, so the coroutine holds its own copy across the suspension. Without
// a usable address no request is made, and entries stays empty, which makes the merge answer with
// the built-in list.
shell::Task<shell::Result<ChangelogList>> changelog_fetch(shell::AppHandle app) {
  platform::Http& http = app.state<platform::Platform>().http;
  std::optional<std::vector<Entry>> entries;
  if (auto url = service_url(http)) {
    auto pending = awaited_service_entries(http, std::move(*url));
    entries = co_await std::move(pending);
  }
  co_return merge_with_builtin(std::move(entries));
}

}  // namespace changelog
