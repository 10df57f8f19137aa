/*
 * Runs the two one-shot jobs, trimming background processes and deleting cache and temporary
 * files, and reports each as a fresh status. Both do their slow work without the optimizer's lock
 * and take it at the end to store the result, so the state stays available meanwhile. Trimming
 * picks its targets with the same throttle_candidates and trim_working_set as the boost step.
 * Deleting recurses through clean_folder_contents, which does not check the folder it is given, so
 * callers first test that it is a real folder and, for the temporary one, that it may be emptied.
 */
#include "modules/optimizer/cleanup.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <unordered_set>

#include "modules/optimizer/boost.h"
#include "modules/optimizer/process_list.h"
#include "modules/optimizer/settings.h"
#include "modules/optimizer/status.h"
#include "core/unicode/unicode.h"

namespace optimizer {

namespace {

using shell::failure;

platform::Platform& system_of(const shell::AppHandle& app) { return app.state<platform::Platform>(); }

std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::string one_decimal(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

// The folder with its links resolved, as components with letters folded.
std::vector<std::string> components(const std::filesystem::path& folder) {
  // Links are resolved so that two spellings of one folder compare equal. If that fails, the
  // absolute path is tidied as text only.
  std::error_code error;
  std::filesystem::path resolved = std::filesystem::weakly_canonical(folder, error);
  if (error) resolved = std::filesystem::absolute(folder, error).lexically_normal();
  std::vector<std::string> parts;
  for (const auto& part : resolved) {
    std::string text = unicode::ascii_lower(part.string());
    if (!text.empty()) parts.push_back(std::move(text));
  }
  return parts;
}

// The temporary folder when it may be emptied; otherwise the reason it is skipped (empty when
// silently, as for a folder that does not exist).
struct TemporaryFolder {
  bool clean = false;
  std::string skipped;
};

// Tests for a link before comparing paths, because components() resolves links and would judge the
// target instead.
TemporaryFolder check_temporary_folder(platform::Platform& system, const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> kept = system.folders.drive_roots();
  kept.push_back(system.folders.profile_folder());
  kept.push_back(system.folders.windows_folder());
  kept.push_back(system.system_info.system_directory());
  auto kind = system.folders.kind(folder);
  // Nothing to empty, so it is skipped without a message; a kind that cannot be read is treated
  // the same way.
  if (!kind || *kind == platform::PathKind::missing || *kind == platform::PathKind::file) return {};
  if (*kind == platform::PathKind::link) return {false, "Временная папка " + folder.string() + " пропущена: это ссылка."};
  if (!is_emptiable_folder(folder, kept)) {
    return {false, "Временная папка " + folder.string() +
                       " пропущена: это корень диска, профиль пользователя или папка Windows."};
  }
  return {true, {}};
}

// A cache folder is emptied only as the real folder, never through a link.
bool is_real_folder(platform::Folders& folders, const std::filesystem::path& folder) {
  auto kind = folders.kind(folder);
  return kind && *kind == platform::PathKind::directory;
}

}  // namespace

// Works depth first, since a folder can be removed only once its contents are gone. A folder that
// cannot be listed counts as 0.
std::uint64_t clean_folder_contents(platform::Folders& folders, const std::filesystem::path& folder) {
  auto entries = folders.list(folder);
  if (!entries) return 0;
  std::uint64_t total = 0;
  for (const platform::FolderEntry& entry : *entries) {
    // Symbolic links and junctions carry this bit. Going into one would delete files that lie
    // outside the folder; other reparse points are handled as ordinary entries.
    if (entry.reparse_tag & platform::reparse_tag::name_surrogate_bit) continue;
    const std::filesystem::path path = folder / entry.name;
    if (entry.directory) {
      total = add_saturating(total, clean_folder_contents(folders, path));
      (void)folders.remove_folder(path);
    } else if (folders.delete_file(path)) {
      // Counted only after the deletion succeeded, so a file in use adds nothing.
      total = add_saturating(total, entry.size);
    }
  }
  return total;
}

bool is_emptiable_folder(const std::filesystem::path& folder, const std::vector<std::filesystem::path>& kept) {
  // With C:\Users\Me kept, C:\Users is a leading part of it and is refused, while
  // C:\Users\Me\AppData\Local\Temp is longer and passes. A path with no components is a leading
  // part of everything and is refused as well.
  const std::vector<std::string> candidate = components(folder);
  for (const std::filesystem::path& other : kept) {
    const std::vector<std::string> parts = components(other);
    // Equal, or a leading part of the kept folder: emptying it would empty that one too.
    if (candidate.size() <= parts.size() && std::equal(candidate.begin(), candidate.end(), parts.begin())) return false;
  }
  return true;
}

shell::Result<OptimizerStatus> trim_now(OptimizerState& state, platform::Platform& system) {
  ProcessList list;
  list.refresh_processes(system.processes, system.clock, false);
  // Only the two lists throttle_candidates reads are copied, so the lock is released before the
  // trimming starts.
  OptimizerConfig lists;
  {
    auto held = state.data.lock();
    if (!held) return failure(kBusyText);
    lists.watched_games = (*held)->config.watched_games;
    lists.throttle_apps = (*held)->config.throttle_apps;
  }
  std::uint64_t freed = 0;
  std::uint64_t trimmed = 0;
  for (std::uint32_t pid : throttle_candidates(list, lists, system.processes.current_process_id())) {
    const std::uint64_t bytes = trim_working_set(system.process_control, pid);
    // Processes that gave nothing back are left out of the number in the message.
    if (bytes == 0) continue;
    freed = add_saturating(freed, bytes);
    ++trimmed;
  }
  // Read after the trimming, so the status shows memory as it is now.
  list.refresh_memory(system.system_info);
  const double mb = rounded_mb(static_cast<double>(freed) / (1024.0 * 1024.0));
  auto held = state.data.lock();
  if (!held) return failure(kBusyText);
  OptimizerData& data = **held;
  data.last_trim_mb = mb;
  data.freed_ram_mb = rounded_mb(data.freed_ram_mb + mb);
  // boost_step measures its spacing from this time too, so a manual trim also puts off the next
  // periodic one.
  data.last_trim_at = system.clock.now();
  // Tests the rounded value: 40,000 bytes are about 0.04 MB, round to 0.0 and give the
  // nothing-freed text.
  data.message = mb > 0 ? "Очищено " + one_decimal(mb) + " МБ ОЗУ у " + std::to_string(trimmed) + " фоновых процессов."
                        : std::string(kNothingFreedText);
  return build_status(data, system, list, true);
}

shell::Result<OptimizerStatus> clean_cache(OptimizerState& state, platform::Platform& system) {
  std::uint64_t deleted = 0;
  // Without a local data folder the caches are skipped and the temporary folder is still handled.
  if (auto local = system.folders.local_app_data()) {
    for (const std::filesystem::path& cache : {*local / "D3DSCache", *local / "NVIDIA" / "DXCache"}) {
      if (is_real_folder(system.folders, cache)) {
        deleted = add_saturating(deleted, clean_folder_contents(system.folders, cache));
      }
    }
  }
  const std::filesystem::path temporary = system.folders.temporary_folder();
  const TemporaryFolder checked = check_temporary_folder(system, temporary);
  // A refused folder does not fail the command; its reason is added to the message below.
  if (checked.clean) deleted = add_saturating(deleted, clean_folder_contents(system.folders, temporary));
  ProcessList list;
  // Only memory is refreshed, and build_status gets false where trim_now, which also refreshed the
  // processes, passes true.
  list.refresh_memory(system.system_info);
  const double mb = rounded_mb(static_cast<double>(deleted) / (1024.0 * 1024.0));
  auto held = state.data.lock();
  if (!held) return failure(kBusyText);
  std::string message = "Кэш DirectX и Temp очищен: освобождено " + one_decimal(mb) + " МБ на диске.";
  if (!checked.skipped.empty()) message += " " + checked.skipped;
  (*held)->message = std::move(message);
  return build_status(**held, system, list, false);
}

// Each job is a named variable: GCC 12 destroys a temporary of a co_await expression twice.
shell::Task<shell::Result<OptimizerStatus>> optimizer_trim_now(shell::AppHandle app) {
  // Captures its own copy of the handle, so the job does not refer to the coroutine's parameter.
  auto job = [app] { return trim_now(app.state<OptimizerState>(), system_of(app)); };
  co_return co_await app.runtime().blocking(job);
}

shell::Task<shell::Result<OptimizerStatus>> optimizer_clean_cache(shell::AppHandle app) {
  auto job = [app] { return clean_cache(app.state<OptimizerState>(), system_of(app)); };
  co_return co_await app.runtime().blocking(job);
}

}  // namespace optimizer
