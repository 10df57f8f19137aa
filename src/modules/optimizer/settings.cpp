/*
 * Turns settings text into a record whose process names are trimmed, lower-cased and free of
 * repeats. The text has to be valid UTF-8 and parse before normalize_config sends both name lists
 * through clean_list, which takes the normal form from validate_process_name and asks is_protected
 * about it. The watched games are cleaned first, because the throttle list is then filtered
 * against that cleaned result.
 */
#include "modules/optimizer/settings.h"

#include <algorithm>
#include <unordered_set>
#include <vector>

#include "core/unicode/unicode.h"

namespace optimizer {

namespace {

bool allowed_name_byte(char c) {
  // Upper-case letters are absent because the caller lowers the name first.
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-' || c == ' ';
}

// Step 1 of both list rules; `also_drop` holds names the list may not repeat.
std::vector<std::string> clean_list(const std::vector<std::string>& names, const std::unordered_set<std::string>& also_drop) {
  std::vector<std::string> kept;
  std::unordered_set<std::string> seen;
  for (const std::string& name : names) {
    // The cap counts kept names, so dropped entries use up no place.
    if (kept.size() >= kMaxListedNames) break;
    auto valid = validate_process_name(name);
    // Repeats are judged on the normal form: " Game.EXE" after "game.exe" fails the insert, and
    // the earlier position stands.
    if (!valid || is_protected(*valid) || also_drop.count(*valid) || !seen.insert(*valid).second) continue;
    kept.push_back(std::move(*valid));
  }
  return kept;
}

}  // namespace

std::optional<std::string> validate_process_name(std::string_view name) {
  std::string normal = unicode::ascii_lower(unicode::trim_white_space(name));
  if (normal.size() < 4 || normal.size() > 100 || !normal.ends_with(".exe")) return std::nullopt;
  if (!std::all_of(normal.begin(), normal.end(), allowed_name_byte)) return std::nullopt;
  return normal;
}

bool is_protected(std::string_view name) {
  const std::string normal = unicode::ascii_lower(unicode::trim_white_space(name));
  if (std::find(kProtectedNames.begin(), kProtectedNames.end(), normal) != kProtectedNames.end()) return true;
  // A fragment matches anywhere, so "my-faceit-tool.exe" is protected without being listed.
  return std::any_of(kProtectedFragments.begin(), kProtectedFragments.end(),
                     [&](std::string_view fragment) { return normal.find(fragment) != std::string::npos; });
}

OptimizerConfig normalize_config(const OptimizerConfig& config) {
  OptimizerConfig normal = config;
  normal.watched_games = clean_list(config.watched_games, {});
  const std::unordered_set<std::string> watched(normal.watched_games.begin(), normal.watched_games.end());
  normal.throttle_apps = clean_list(config.throttle_apps, watched);
  return normal;
}

std::optional<OptimizerConfig> settings_from_file_text(std::string_view text) {
  if (!unicode::is_valid_utf8(text)) return std::nullopt;
  auto read = deserialize_config(text);
  if (!read) return std::nullopt;
  return normalize_config(*read);
}

}  // namespace optimizer
