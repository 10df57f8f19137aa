#pragma once
// The optimizer's settings rules: which process names are valid and which are protected, the
// cleaning of the two name lists, and the text of "optimizer.json".

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "modules/optimizer/records.h"

namespace optimizer {

inline constexpr std::string_view kSettingsFileName = "optimizer.json";
inline constexpr std::size_t kMaxListedNames = 64;

// System processes, anti-cheat services, launchers and the program itself: never throttled,
// trimmed or counted, whatever the lists say.
inline constexpr std::array<std::string_view, 29> kProtectedNames = {
    "system",          "registry",        "memory compression",    "idle",          "csrss.exe",
    "smss.exe",        "wininit.exe",     "services.exe",          "lsass.exe",     "svchost.exe",
    "dwm.exe",         "explorer.exe",    "audiodg.exe",           "fontdrvhost.exe", "winlogon.exe",
    "taskmgr.exe",     "pylar-velk.exe",  "pylarix.exe",           "vgc.exe",       "vgtray.exe",
    "easyanticheat.exe", "easyanticheat_eos.exe", "beservice.exe", "bedaisy.exe",   "faceit.exe",
    "faceitclient.exe", "faceitservice.exe", "steam.exe",          "steamservice.exe"};
inline constexpr std::array<std::string_view, 5> kProtectedFragments = {"anticheat", "battleye", "vanguard", "faceit",
                                                                        "esportal"};

// The normalised name (trimmed, lower-cased), or nothing for a name that is not 4 to 100 bytes
// of ASCII letters, digits, ".", "_", "-" and spaces ending in ".exe".
std::optional<std::string> validate_process_name(std::string_view name);

// Trimmed and lower-cased, one of the protected names, or containing a protected fragment.
bool is_protected(std::string_view name);

// Invalid, protected and repeated names dropped, at most 64 kept per list, and no throttled name
// that is also a watched game; the flags unchanged.
OptimizerConfig normalize_config(const OptimizerConfig& config);

// The settings a file's text gives: nothing when it is not UTF-8 or not an `OptimizerConfig`
// (the defaults then apply), otherwise the record read and normalised.
std::optional<OptimizerConfig> settings_from_file_text(std::string_view text);

}  // namespace optimizer
