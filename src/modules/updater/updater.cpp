/*
 * Checks for an update, downloads it and installs it, as three coroutines that pass their results
 * on through UpdateState. The check stores the update it found, the download turns that into a
 * package of the same version, and the install takes the package out and runs it. The version
 * given by the caller must match the stored one at each later step. All three take the same busy
 * flag, so one that starts while another runs is refused.
 */
#include "modules/updater/updater.h"

#include <exception>
#include <limits>
#include <utility>

#include "platform/platform.h"
#include "shell/busy_flag.h"
#include "shell/window_labels.h"

namespace updater {
namespace {

using shell::failure;

// The update host: the host of the manifest endpoint; empty when it cannot be read.
std::string update_host(const shell::AppHandle& app) {
  const auto& endpoints = app.context().updater.endpoints;
  // front() below needs at least one endpoint. The empty result makes allowed refuse every
  // address.
  if (endpoints.empty()) return {};
  auto parts = url::parse(endpoints.front());
  return parts ? parts->host : std::string();
}

bool allowed(const shell::AppHandle& app, const std::string& address) {
  const std::string host = update_host(app);
  auto parts = url::parse(address);
  return !host.empty() && parts && is_allowed_update_url(*parts, host);
}

shell::updater::BuildOptions build_options(const shell::AppHandle& app, std::chrono::milliseconds timeout) {
  shell::updater::BuildOptions options;
  options.settings = app.context().updater;
  options.runtime = &app.runtime();
  options.current_version = app.context().identity.version.text();
  options.timeout = timeout;
  options.before_exit = before_update_exit(app);
  return options;
}

// The stored form: the hook holds the application, which holds this state.
shell::updater::FoundUpdate without_hook(shell::updater::FoundUpdate update) {
  // updater_install puts a new hook on its own copy before it installs.
  update.before_exit = nullptr;
  return update;
}

}  // namespace

// The returned function owns its application handle, so it can run after the caller's has gone.
// The exit step, if one is set, runs before the application's own cleanup.
std::function<void()> before_update_exit(shell::AppHandle app) {
  return [app = std::move(app)] {
    auto& state = app.state<UpdateState>();
    if (state.exit_step) state.exit_step(app);
    app.cleanup_before_exit();
  };
}

ProgressReporter::ProgressReporter(platform::Clock& clock, std::string version,
                                   std::function<void(const UpdateProgress&)> emit)
    : clock_(clock),
      version_(std::move(version)),
      emit_(std::move(emit)),
      // A second in the past, so the first piece is always reported.
      last_(clock.now() - std::chrono::seconds(1)) {}

void ProgressReporter::on_chunk(std::size_t length, std::optional<std::uint64_t> total) {
  constexpr std::uint64_t kMost = std::numeric_limits<std::uint64_t>::max();
  // Stops at the largest value instead of wrapping. The room left is compared first, because the
  // sum itself could already have wrapped.
  downloaded_ = length > kMost - downloaded_ ? kMost : downloaded_ + length;
  const auto now = clock_.now();
  // A piece that comes too soon is still counted, and the next event carries the full sum. The
  // last pieces may get no event of their own.
  if (now - last_ < kProgressInterval) return;
  last_ = now;
  emit_(UpdateProgress{version_, "downloading", downloaded_, total});
}

// Skips the interval test, so the change of phase is sent even right after a download event.
void ProgressReporter::on_finish() { emit_(UpdateProgress{version_, "verifying", 0, std::nullopt}); }

shell::Task<shell::Result<UpdateCheck>> updater_check(shell::AppHandle app) {
  auto& state = app.state<UpdateState>();
  // The guard lives in the coroutine's frame, so it spans the co_await below and goes at whichever
  // co_return ends the command.
  auto busy = shell::BusyFlag::take(state.busy);
  if (!busy) co_return failure(kBusyText);

  shell::updater::Service* service = app.updater();
  if (!service) co_return failure(kCannotStartCheckText);
  auto built = service->build(build_options(app, kCheckTimeout));
  if (!built) co_return failure(kCannotStartCheckText);
  std::unique_ptr<shell::updater::Updater> service_updater = std::move(*built);
  auto pending = service_updater->check();
  shell::Result<std::optional<shell::updater::FoundUpdate>> checked = co_await std::move(pending);
  if (!checked) co_return failure(kCheckFailedText);
  std::optional<shell::updater::FoundUpdate> found = std::move(*checked);
  // Tested before anything is stored, so a refused address leaves the earlier update and package
  // in place.
  if (found && !allowed(app, found->download_url)) co_return failure(kBadUrlFromServerText);

  UpdateCheck reply;
  reply.available = found.has_value();
  reply.current_version = app.context().identity.version.text();
  // The reply is filled before the update is moved into the state below.
  if (found) {
    reply.version = found->version;
    reply.notes = cut_notes(found->notes.value_or(""));
  }
  {
    // Finding nothing also clears the slot, so that an update from an earlier check can no longer
    // be downloaded or installed.
    auto held = state.found_update.lock();
    if (!held) co_return failure(kCannotStoreFoundText);
    if (found) {
      **held = without_hook(std::move(*found));
    } else {
      (*held)->reset();
    }
  }
  {
    // A package from before this check is dropped even when the same version is found again, so it
    // has to be downloaded anew. By now the found update is already stored, and it stays so if
    // this lock fails.
    auto held = state.downloaded_package.lock();
    if (!held) co_return failure(kCannotClearPackageText);
    (*held)->reset();
  }
  co_return reply;
}

shell::Task<shell::Result<void>> updater_download(shell::AppHandle app, std::string version) {
  auto& state = app.state<UpdateState>();
  auto busy = shell::BusyFlag::take(state.busy);
  if (!busy) co_return failure(kBusyText);

  std::optional<shell::updater::FoundUpdate> update;
  {
    auto held = state.found_update.lock();
    if (!held) co_return failure(kCannotReadFoundText);
    // Works on a copy, so the lock is not held during the download and the timeout set below does
    // not touch the stored update.
    if (**held && (**held)->version == version) update = **held;
  }
  if (!update) co_return failure(kCheckFirstText);
  if (!allowed(app, update->download_url)) co_return failure(kBadUrlText);
  {
    auto held = state.downloaded_package.lock();
    if (!held) co_return failure(kCannotReadDownloadedText);
    // The package is already here: the command succeeds without a download and without progress
    // events.
    if (**held && (**held)->version == version) co_return shell::Result<void>();
  }

  shell::updater::Service* service = app.updater();
  if (!service) co_return failure(kDownloadFailedText);
  auto built = service->build(build_options(app, kDownloadTimeout));
  if (!built) co_return failure(kDownloadFailedText);
  std::unique_ptr<shell::updater::Updater> service_updater = std::move(*built);
  update->timeout = kDownloadTimeout;

  // The callbacks refer to app and progress, which stay alive in this coroutine's frame while the
  // download is awaited.
  ProgressReporter progress(app.state<platform::Platform>().clock, version, [&app](const UpdateProgress& event) {
    (void)app.emit_to_json(shell::labels::kMain, "updater-progress", serialize_progress(event));
  });
  auto pending = service_updater->download(
      *update, [&progress](std::size_t length, std::optional<std::uint64_t> total) { progress.on_chunk(length, total); },
      [&progress] { progress.on_finish(); });
  shell::Result<std::unique_ptr<shell::updater::PackageFile>> downloaded = co_await std::move(pending);
  if (!downloaded) co_return failure(kDownloadFailedText);

  auto held = state.downloaded_package.lock();
  if (!held) co_return failure(kCannotStoreDownloadedText);
  **held = DownloadedPackage{version, std::move(*downloaded)};
  co_return shell::Result<void>();
}

shell::Task<shell::Result<void>> updater_install(shell::AppHandle app, std::string version) {
  auto& state = app.state<UpdateState>();
  auto busy = shell::BusyFlag::take(state.busy);
  if (!busy) co_return failure(kBusyText);

  std::optional<shell::updater::FoundUpdate> update;
  {
    // The update is matched before the package is taken, so a stale version leaves the downloaded
    // package where it is.
    auto held = state.found_update.lock();
    if (!held) co_return failure(kCannotReadFoundText);
    if (**held && (**held)->version == version) update = **held;
  }
  if (!update) co_return failure(kStaleText);
  std::optional<DownloadedPackage> package;
  {
    auto held = state.downloaded_package.lock();
    if (!held) co_return failure(kCannotReadPackageText);
    package = std::exchange(**held, std::nullopt);
  }
  if (!package) co_return failure(kDownloadFirstText);
  if (package->version != version) co_return failure(kOtherVersionText);
  update->before_exit = before_update_exit(app);

  using Outcome = std::pair<shell::Result<void>, std::unique_ptr<shell::updater::PackageFile>>;
  // An install that ends abnormally takes the package with it.
  auto install = [app, update = std::move(*update),
                  file = std::move(package->file)]() mutable -> std::optional<Outcome> {
    // An exception becomes an empty outcome, which the caller reports as kInstallTaskFailedText;
    // an ordinary failure comes back as a result together with the file.
    try {
      shell::updater::Service* service = app.updater();
      if (!service) return Outcome{failure("no updater service"), std::move(file)};
      auto built = service->build(build_options(app, kDownloadTimeout));
      if (!built) return Outcome{failure(built.error()), std::move(file)};
      // The install only borrows the file, which is why it can be handed back afterwards.
      shell::Result<void> installed = (*built)->install(update, *file);
      return Outcome{std::move(installed), std::move(file)};
    } catch (...) {
      return std::nullopt;
    }
  };
  // The lambda owns a unique_ptr and cannot be copied; as a local of this coroutine it stays alive
  // until the await is over.
  auto pending = app.runtime().blocking(install);
  std::optional<Outcome> outcome = co_await std::move(pending);
  if (!outcome) co_return failure(kInstallTaskFailedText);
  // After an ordinary failure the package returns to its slot, so the install can be tried again
  // without another download.
  if (!outcome->first) {
    auto held = state.downloaded_package.lock();
    if (!held) co_return failure(kCannotKeepPackageText);
    **held = DownloadedPackage{version, std::move(outcome->second)};
    co_return failure(kInstallFailedText);
  }
  co_return shell::Result<void>();
}

}  // namespace updater
