/*
 * Switches the gaming tweaks on and puts the earlier values back. apply_tweaks saves the current
 * values through keep_backup before its first registry write, then writes only the selected
 * tweaks; revert_tweaks reads that file and writes all the values back. Both stop at the first
 * failed write and leave earlier writes in place, and both end in reply, which takes the state
 * lock only after the registry work. kDwordTweaks ties the two directions together, as backup and
 * revert walk the same table.
 */
#include "modules/optimizer/tweaks.h"

#include <optional>
#include <vector>

#include "core/data_files/data_files.h"
#include "modules/optimizer/process_list.h"
#include "modules/optimizer/status.h"
#include "core/unicode/unicode.h"

namespace optimizer {

namespace {

constexpr std::string_view kSwapEffectEntry = "SwapEffectUpgradeEnable=";

using shell::failure;

// One DWORD of the tweaks: where it lives and the backup's field for it.
struct DwordTweak {
  std::string_view key;
  std::string_view value;
  // A pointer to member, so one loop can read or fill a different backup field for each row.
  std::optional<std::uint32_t> TweaksBackup::*backup;
};
constexpr DwordTweak kAppCapture{kGameDvrKey, "AppCaptureEnabled", &TweaksBackup::app_capture_enabled};
constexpr DwordTweak kGameDvr{kGameConfigStoreKey, "GameDVR_Enabled", &TweaksBackup::game_dvr_enabled};
constexpr DwordTweak kAutoGameMode{kGameBarKey, "AutoGameModeEnabled", &TweaksBackup::auto_game_mode_enabled};
constexpr DwordTweak kAllowGameMode{kGameBarKey, "AllowAutoGameMode", &TweaksBackup::allow_auto_game_mode};
constexpr DwordTweak kTransparency{kPersonalizeKey, "EnableTransparency", &TweaksBackup::enable_transparency};
// A DWORD written by apply_tweaks must also be in this table, or it would be neither backed up nor
// reverted.
constexpr DwordTweak kDwordTweaks[] = {kAppCapture, kGameDvr, kAutoGameMode, kAllowGameMode, kTransparency};

// The reply after the registry work: the message set under the lock, the status without groups.
shell::Result<OptimizerStatus> reply(OptimizerState& state, platform::Platform& system, std::string_view message) {
  // Only memory is refreshed, which suffices because build_status is called without process
  // groups.
  ProcessList list;
  list.refresh_memory(system.system_info);
  auto held = state.data.lock();
  // The registry has already been written by now, so a failed lock reports busy while the changes
  // stay.
  if (!held) return failure(kBusyText);
  (*held)->message = std::string(message);
  return build_status(**held, system, list, false);
}

// The user's values before the first apply, kept once. Only a backup that is not there is
// written; one that cannot be looked at refuses the apply, so the originals are never replaced by
// already-tweaked values.
shell::Result<void> keep_backup(platform::Platform& system, const std::filesystem::path& path) {
  auto kind = system.folders.kind(path);
  if (!kind) return failure(kind.error());
  // Whatever already stands at the path counts as the backup and is left alone, so a second apply
  // cannot record tweaked values as the originals.
  if (*kind != platform::PathKind::missing) return {};
  TweaksBackup backup;
  // A value that is missing or not a 4-byte DWORD leaves its field empty; revert_tweaks then uses
  // its default.
  for (const DwordTweak& tweak : kDwordTweaks) backup.*tweak.backup = read_user_dword(system.registry, tweak.key, tweak.value);
  backup.dx_global_settings = read_dx_global_settings(system.registry);
  // A failed write refuses the apply while the registry is still untouched.
  auto written = data_files::atomic_write_settings(system.files, system.processes, path, serialize_tweaks_backup(backup));
  if (!written) return failure(written.error());
  return {};
}

}  // namespace

shell::Result<void> write_user_dword(platform::Registry& registry, std::string_view key, std::string_view value,
                                     std::uint32_t number) {
  auto created = registry.create_key(key, platform::RegistryAccess::all);
  if (!created) return failure(created.error());
  auto set = created->key->set_value(value, platform::RegistryValue::dword(number));
  if (!set) return failure(set.error());
  return {};
}

shell::Result<void> write_dx_global_settings(platform::Registry& registry, std::string_view text) {
  auto created = registry.create_key(kGpuPreferencesKey, platform::RegistryAccess::all);
  if (!created) return failure(created.error());
  // The delete's result is discarded, so this path succeeds even when there was nothing to delete.
  // revert_tweaks takes it when the backup holds no text.
  if (text.empty()) {
    (void)created->key->delete_value(kDxGlobalSettingsValue);
    return {};
  }
  auto set = created->key->set_value(kDxGlobalSettingsValue, platform::RegistryValue::text(text));
  if (!set) return failure(set.error());
  return {};
}

// For example, "A=1; SwapEffectUpgradeEnable=0;B=2" becomes "A=1;B=2;SwapEffectUpgradeEnable=1;",
// and an empty text becomes just the upgrade entry.
std::string with_swap_effect_upgrade(std::string_view text) {
  std::vector<std::string_view> entries;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(';', start);
    const std::string_view entry = unicode::trim_white_space(text.substr(start, end == std::string_view::npos ? text.npos : end - start));
    // Matching on the name with its "=" drops the entry whatever its value, and repeats of it as
    // well; empty pieces from ";;" or a closing ";" go too.
    if (!entry.empty() && !entry.starts_with(kSwapEffectEntry)) entries.push_back(entry);
    // Tested after the piece is handled, so a last entry without a closing ";" is still kept.
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  std::string out;
  for (std::string_view entry : entries) {
    out += entry;
    out += ';';
  }
  return out + std::string(kSwapEffectUpgradeOn) + ";";
}

shell::Result<OptimizerStatus> apply_tweaks(OptimizerState& state, platform::Platform& system,
                                            const TweaksSelection& tweaks) {
  auto path = data_files::app_data_file(kTweaksBackupFileName);
  if (!path) return failure(path.error());
  // Must come before any write below, because it reads the live registry.
  if (auto kept = keep_backup(system, *path); !kept) return failure(kept.error());
  auto write = [&](const DwordTweak& tweak, std::uint32_t number) {
    return write_user_dword(system.registry, tweak.key, tweak.value, number);
  };
  // A flag that is false leaves its values as they are; it does not switch the tweak off.
  if (tweaks.game_dvr_off) {
    if (auto r = write(kAppCapture, 0); !r) return failure(r.error());
    if (auto r = write(kGameDvr, 0); !r) return failure(r.error());
  }
  if (tweaks.game_mode_on) {
    if (auto r = write(kAutoGameMode, 1); !r) return failure(r.error());
    if (auto r = write(kAllowGameMode, 1); !r) return failure(r.error());
  }
  if (tweaks.transparency_off) {
    if (auto r = write(kTransparency, 0); !r) return failure(r.error());
  }
  if (tweaks.windowed_optimizations) {
    // The value is shared with other DirectX settings, so the current text is read and edited, not
    // overwritten.
    const std::string current = read_dx_global_settings(system.registry).value_or(std::string());
    if (auto r = write_dx_global_settings(system.registry, with_swap_effect_upgrade(current)); !r) {
      return failure(r.error());
    }
  }
  return reply(state, system, kTweaksAppliedText);
}

shell::Result<OptimizerStatus> revert_tweaks(OptimizerState& state, platform::Platform& system) {
  auto path = data_files::app_data_file(kTweaksBackupFileName);
  if (!path) return failure(path.error());
  auto text = data_files::read_whole_file(*path);
  // An unreadable file and one that is not UTF-8 give the same message as a missing one; text that
  // does not parse gets its own. Nothing is written until the backup has parsed.
  if (!text || !unicode::is_valid_utf8(*text)) return failure(kNoTweaksBackupText);
  auto backup = deserialize_tweaks_backup(*text);
  if (!backup) return failure(kBrokenTweaksBackupText);
  for (const DwordTweak& tweak : kDwordTweaks) {
    // A stored 0 is written back as 0; only an empty field becomes 1.
    const std::uint32_t number = ((*backup).*tweak.backup).value_or(1);
    if (auto r = write_user_dword(system.registry, tweak.key, tweak.value, number); !r) return failure(r.error());
  }
  if (auto r = write_dx_global_settings(system.registry, backup->dx_global_settings.value_or(std::string())); !r) {
    return failure(r.error());
  }
  // The backup file stays on disk, so a later apply finds it and keeps those first values.
  return reply(state, system, kTweaksRevertedText);
}

}  // namespace optimizer
