#include "modules/cloud/backup.h"

#include <algorithm>

#include "platform/crypto.h"

#include "modules/cloud/connection.h"
#include "core/data_files/data_files.h"

// GCC 12 takes the frames of Asio's awaitable coroutines for memory freed by a mismatched
// operator delete once two such coroutines share a file.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace cloud {
namespace {

using shell::failure;

shell::Result<std::filesystem::path> cloud_file(std::string_view name) {
  auto path = data_files::app_data_file(name);
  if (!path) return failure(path.error());
  return std::move(*path);
}

bool file_exists(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::exists(path, error) && !error;
}

// The queued copy as it goes out: its body and that body's digest.
struct Upload {
  Pending queued;
  std::string body;
  std::string digest;
};

// Everything before the request. A queued id goes into the request's path, so one this program
// cannot have made is dropped with its queue rather than sent.
shell::Result<Upload> prepare_upload(const shell::AppHandle& app) {
  auto queued = read_pending_copy(app);
  if (!queued) return failure(queued.error());
  if (!is_copy_id(queued->id)) {
    auto path = cloud_file(kPendingFileName);
    if (!path) return failure(path.error());
    if (auto removed = app.state<platform::Platform>().files.remove_file(*path); !removed) return failure(removed.error());
    return failure(kBadQueuedIdText);
  }
  auto connection = cloud_connection(app);
  if (!connection) return failure(connection.error());
  if (queued->account != connection->account) return failure(kQueueOfAnotherAccountText);
  SettingsModules& modules = *app.state<CloudState>().modules;
  Upload upload{std::move(*queued), {}, {}};
  if (auto message = validate_backup_copy(
          upload.queued.snapshot, [&](const auto& p) { return modules.validate_profiles(p); }, &upload.body)) {
    return failure(*message);
  }
  upload.digest = sha256_hex(upload.body);
  return upload;
}

// Everything after the service answered.
shell::Result<void> confirm_upload(const shell::AppHandle& app, const Upload& upload, std::string_view reply) {
  if (auto echoed = check_upload_echo(reply, upload.queued.id, upload.digest); !echoed) return echoed;
  platform::Platform& system = app.state<platform::Platform>();
  auto last = cloud_file(kLastUploadFileName);
  if (!last) return failure(last.error());
  // Until the queue is removed the next attempt sends the same copy under the same id.
  if (auto written = write_protected_file(system, *last, serialize_pending(upload.queued)); !written) return written;
  auto pending = cloud_file(kPendingFileName);
  if (!pending) return failure(pending.error());
  if (auto removed = system.files.remove_file(*pending); !removed) return failure(removed.error());
  return {};
}

std::string upload_suffix(const Upload& upload) { return "/" + upload.queued.id; }

// Whether the last confirmed upload holds this very copy for this account.
bool already_uploaded(const std::filesystem::path& last_upload, platform::DataProtection& protection,
                      const std::string& account, const Snapshot& copy) {
  auto bytes = read_protected_file(protection, last_upload);
  if (!bytes) return false;
  auto last = deserialize_pending(*bytes);
  if (!last) return false;
  return last->account == account && serialize_snapshot(last->snapshot) == serialize_snapshot(copy);
}

void run_uploader(const shell::AppHandle& app, platform::Clock& clock, std::stop_token stop) {
  CloudState& state = app.state<CloudState>();
  std::uint32_t counter = kTicksBetweenAttempts;
  while (!state.stop.load()) {
    (void)state.queued.take();  // a copy queued from here on is seen by this pass or ends the sleep
    uploader_tick(app, counter);
    // The passes before the next look only count, and once the looks have begun, a look while no
    // copy was queued finds none: the sleep lasts until the pass that can find one. Every pass
    // it sleeps through would have added one to the counter.
    const std::uint64_t periods =
        counter <= kTicksBetweenAttempts ? kTicksBetweenAttempts + 1 - counter : platform::Clock::kForever;
    const std::uint64_t slept = clock.sleep_periods(kUploaderTick, periods, stop, state.queued);
    if (slept == 0) return;
    counter += std::uint32_t(std::min<std::uint64_t>(slept - 1, UINT32_MAX - counter));
  }
}

}  // namespace

std::string sha256_hex(std::string_view bytes) {
  const auto digest = platform::sha256(bytes);
  if (!digest) return {};
  return platform::hex_lower(*digest);
}

shell::Result<void> check_upload_echo(std::string_view reply, std::string_view id, std::string_view digest) {
  auto echo = json::parse(reply);
  if (!echo) return failure(kDamagedReplyText);
  const json::Object* members = echo->as_object();
  const json::Value* echoed_id = members ? echo->find("id") : nullptr;
  const json::Value* echoed_digest = members ? echo->find("digest") : nullptr;
  const bool confirmed = echoed_id && echoed_id->is_string() && *echoed_id->as_string() == id && echoed_digest &&
                         echoed_digest->is_string() && *echoed_digest->as_string() == digest;
  if (!confirmed) return failure(kUnconfirmedText);
  return {};
}

shell::Task<shell::Result<void>> upload_pending_copy(shell::AppHandle app) {
  auto upload = prepare_upload(app);
  if (!upload) co_return failure(upload.error());
  auto request = cloud_request(app, "PUT", upload_suffix(*upload), upload->body, upload->queued.account);
  auto reply = co_await std::move(request);
  if (!reply) co_return failure(reply.error());
  co_return confirm_upload(app, *upload, *reply);
}

shell::Result<void> upload_pending_copy_blocking(const shell::AppHandle& app) {
  auto upload = prepare_upload(app);
  if (!upload) return failure(upload.error());
  auto reply = cloud_request_blocking(app, "PUT", upload_suffix(*upload), upload->body, upload->queued.account);
  if (!reply) return failure(reply.error());
  return confirm_upload(app, *upload, *reply);
}

shell::Task<shell::Result<std::string>> cloud_backup(shell::AppHandle app, json::Object storage) {
  CloudState& state = app.state<CloudState>();
  auto busy = shell::BusyFlag::take(state.busy);
  if (!busy) co_return failure(kBusyText);
  auto connection = cloud_connection(app);
  if (!connection) co_return failure(connection.error());
  const std::string account = std::move(connection->account);
  auto copy = build_backup_copy(app, std::map<std::string, json::Value>(storage.begin(), storage.end()));
  if (!copy) co_return failure(copy.error());
  auto last_upload = cloud_file(kLastUploadFileName);
  if (!last_upload) co_return failure(last_upload.error());
  auto pending = cloud_file(kPendingFileName);
  if (!pending) co_return failure(pending.error());

  platform::Platform& system = app.state<platform::Platform>();
  // A queued copy is always replaced, even by the same settings.
  if (!file_exists(*pending) && already_uploaded(*last_upload, system.data_protection, account, *copy)) {
    co_return std::string(kAlreadySavedText);
  }
  auto id = new_copy_id(system.processes);
  if (!id) co_return failure(id.error());
  if (auto queued = write_pending_copy(app, Pending{account, std::move(*id), std::move(*copy)}); !queued) {
    co_return failure(queued.error());
  }

  auto upload = upload_pending_copy(app);
  const shell::Result<void> uploaded = co_await std::move(upload);
  const std::string outcome = uploaded ? std::string(kUploadedText) : uploaded.error();
  if (auto message = state.message.lock()) {
    **message = outcome;
  } else {
    co_return failure(kStateUnavailableText);
  }
  // A failed upload is an error of the command, so the page can tell it from a copy that reached
  // the cloud; the copy stays queued for the upload thread.
  if (!uploaded) co_return failure(outcome);
  co_return outcome;
}

void uploader_tick(const shell::AppHandle& app, std::uint32_t& counter) {
  if (counter < kTicksBetweenAttempts) {
    ++counter;
    return;
  }
  auto pending = cloud_file(kPendingFileName);
  if (!pending || !file_exists(*pending)) {
    ++counter;
    return;
  }
  CloudState& state = app.state<CloudState>();
  if (auto busy = shell::BusyFlag::take(state.busy)) {
    const shell::Result<void> uploaded = upload_pending_copy_blocking(app);
    if (auto message = state.message.lock()) **message = uploaded ? std::string(kUploadedText) : uploaded.error();
  }
  counter = 1;
}

void start_cloud_uploader(const shell::AppHandle& app) {
  start_cloud_uploader(app, app.state<platform::Platform>().clock);
}

void start_cloud_uploader(const shell::AppHandle& app, platform::Clock& clock) {
  // The thread holds the application only while it runs; the exit step joins it.
  app.state<CloudState>().uploader.start([app, &clock](std::stop_token stop) { run_uploader(app, clock, stop); });
}

void stop_cloud_uploader(const shell::AppHandle& app) {
  CloudState& state = app.state<CloudState>();
  state.stop = true;
  state.uploader.stop();
}

}  // namespace cloud
