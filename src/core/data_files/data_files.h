#pragma once
// The services every settings file goes through: where the files live, how one is replaced so
// that a reader never sees it half-written, how a save is announced, and how secrets are
// protected for the current user.
//
// Errors are platform::Error values whose message is the text the user sees: the system's
// "… (os error N)" for a failing system call (code N), or the program's own text (code 0).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/data_protection.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/processes.h"

namespace data_files {

inline constexpr std::string_view application_identifier = "com.pylarix.desktop";
// Names the data folder itself instead of the user's configuration folder (tests use it).
inline constexpr std::string_view data_folder_variable = "PYLARIX_DATA_DIR";

inline constexpr std::string_view unknown_path_text = "unknown path";
inline constexpr std::string_view no_random_text = "Не удалось создать ID";
inline constexpr std::string_view protection_failed_text = "Не удалось прочитать защищённое подключение Windows";

// The per-user data folder, created with any missing parents: PYLARIX_DATA_DIR when set, else
// $XDG_CONFIG_HOME (absolute only) or $HOME/.config, joined with the application identifier.
// "unknown path" when neither gives a home; the system's text when the folder cannot be made.
platform::Result<std::filesystem::path> data_folder();
// Where data_folder() is, without making it; nothing when there is no home to put it in.
std::optional<std::filesystem::path> data_folder_location();

// data_folder() joined with `name`, unchanged; callers pass plain file names
// ("screenfit.json", "cloud-pending.bin").
platform::Result<std::filesystem::path> app_data_file(std::string_view name);

// The whole file's bytes, or the system's text (code: errno) of why they cannot be read.
platform::Result<std::string> read_whole_file(const std::filesystem::path& path);

// The temporary sibling an atomic write of `target` goes through: the extension replaced (or,
// without one, followed) by "." + the 32 lower-case hex digits of `random` + ".tmp".
std::filesystem::path temporary_path(const std::filesystem::path& target, std::span<const std::uint8_t, 16> random);

// Replaces `target` by exactly `bytes`: a new temporary sibling under fresh random bytes from
// `processes`, written whole, flushed, renamed over the target while still open, closed and its
// name deleted. On any failure the target is unchanged and no temporary is left; the error is the
// first failing step's system text, or "Не удалось создать ID" when no random bytes can be had
// (nothing is touched then). No retry.
platform::Result<void> atomic_write_settings(platform::Files& files, platform::Processes& processes,
                                             const std::filesystem::path& target, std::span<const std::uint8_t> bytes);
platform::Result<void> atomic_write_settings(platform::Files& files, platform::Processes& processes,
                                             const std::filesystem::path& target, std::string_view bytes);

// Removes the temporaries that writes of atomic_write_settings left in `folder` when the process
// was killed: names of the form "<name>." + 32 lower-case hex digits + ".tmp", nothing else. Only
// while the single-instance mutex is held, so that no other instance can be writing one.
void remove_write_leftovers(platform::Files& files, const std::filesystem::path& folder);

enum class Transform { protect, unprotect };

// Protects bytes for the current user, or unprotects a blob made so. Any refusal (a blob of
// another user, a damaged blob, a failing facility) is "Не удалось прочитать защищённое
// подключение Windows", for both directions.
platform::Result<std::vector<std::uint8_t>> dpapi_transform(platform::DataProtection& protection,
                                                            std::span<const std::uint8_t> bytes, Transform transform);

// Sends one event with a JSON-text payload to the windows with the given label. Whatever it
// cannot deliver it drops.
using EmitTo = std::function<void(std::string_view window_label, std::string_view event, std::string_view payload)>;

// "settings-changed" with a null payload to "main", after a settings file was saved.
void emit_settings_changed(const EmitTo& emit_to);

}  // namespace data_files
