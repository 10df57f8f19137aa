// changelog_fetch: the service's list awaited on the network, then merged.
#include "modules/changelog/changelog.h"
#include "platform/platform.h"

namespace changelog {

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
