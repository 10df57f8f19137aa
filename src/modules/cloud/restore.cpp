/*
 * Serves the backup copies kept for the connected account: it passes their list on, and fetches
 * one copy either to show it or to apply it. Preview and restore share one path, which checks the
 * id, sends the request, reads the body strictly and validates the result. Restore wraps that path
 * in a busy flag and compares the account before and after the fetch.
 */
#include "modules/cloud/restore.h"

#include "modules/cloud/connection.h"

// GCC 12 takes the frames of Asio's awaitable coroutines for memory freed by a mismatched
// operator delete once two such coroutines share a file.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace cloud {
using shell::failure;

shell::Task<shell::Result<json::AsReceived>> cloud_list(shell::AppHandle app) {
  auto request = cloud_request(app, "GET", "", std::nullopt, std::nullopt);
  auto body = co_await std::move(request);
  if (!body) co_return failure(body.error());
  auto list = json::parse_as_received(*body);
  if (!list) co_return failure(kDamagedListText);
  co_return json::AsReceived{std::move(*list)};
}

shell::Task<shell::Result<Snapshot>> fetch_backup_copy(shell::AppHandle app, std::string id) {
  // The id becomes part of the request path, so its form is checked before the path is built.
  if (!is_copy_id(id)) co_return failure(kBadCopyIdText);
  auto request = cloud_request(app, "GET", "/" + id, std::nullopt, std::nullopt);
  auto body = co_await std::move(request);
  if (!body) co_return failure(body.error());
  auto copy = deserialize_snapshot(*body);
  if (!copy) co_return failure(kDamagedCopyText);
  SettingsModules& modules = *app.state<CloudState>().modules;
  if (auto message = validate_backup_copy(*copy, [&](const auto& p) { return modules.validate_profiles(p); })) {
    co_return failure(*message);
  }
  co_return std::move(*copy);
}

shell::Task<shell::Result<Snapshot>> cloud_preview(shell::AppHandle app, std::string id) {
  auto fetch = fetch_backup_copy(app, std::move(id));
  co_return co_await std::move(fetch);
}

shell::Task<shell::Result<AppSettings>> cloud_restore(shell::AppHandle app, std::string id,
                                                      json::Object current_storage) {
  // Kept as a local of the coroutine, so it stays held across the await below; a call that cannot
  // take it ends with kBusyText.
  auto busy = shell::BusyFlag::take(app.state<CloudState>().busy);
  if (!busy) co_return failure(kBusyText);
  auto before = cloud_connection(app);
  if (!before) co_return failure(before.error());
  // Remembered before the coroutine suspends, since the connection may change while the fetch
  // runs.
  const std::string account = std::move(before->account);

  auto fetch = fetch_backup_copy(app, std::move(id));
  auto copy = co_await std::move(fetch);
  if (!copy) co_return failure(copy.error());

  // A copy of one account is never applied while another is connected.
  auto after = cloud_connection(app);
  if (!after) co_return failure(after.error());
  if (after->account != account) co_return failure(kAccountChangedRestoreText);
  co_return apply_backup_copy(app, *copy, current_storage);
}

}  // namespace cloud
