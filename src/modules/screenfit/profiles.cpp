// The profiles' rules and the profiles file's reader: plain functions of their arguments.
#include <algorithm>

#include "core/unicode/unicode.h"
#include "modules/screenfit/screenfit.h"

namespace screenfit {
namespace {

constexpr std::size_t kMaxDeviceBytes = 64;
using shell::failure;

}  // namespace

// Lower case by the full Unicode rules, as far as a game name can come out of it in ASCII: the
// Kelvin sign is the one character outside ASCII whose lower case is an ASCII letter; any other
// stays as it is and fails the name rule.
std::string lower_case(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text.substr(i, 3) == "\xE2\x84\xAA") {
      out.push_back('k');
      i += 2;
    } else {
      out.push_back(unicode::ascii_lower(text[i]));
    }
  }
  return out;
}

shell::Result<void> validate_config(const Config& config) {
  const bool valid = config.device.size() <= kMaxDeviceBytes && config.device.find('\0') == std::string::npos &&
                     config.width >= 640 && config.width <= 16384 && config.height >= 480 && config.height <= 16384 &&
                     config.hz >= 30 && config.hz <= 1000 && config.scaling <= 2;
  if (!valid) return failure(kBadModeText);
  return {};
}

bool is_game_name(std::string_view name) {
  if (name.size() < 4 || name.size() > 100 || !name.ends_with(".exe")) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
  });
}

std::optional<std::string> normalize_game_name(std::string_view name) {
  std::string normal = lower_case(unicode::trim_white_space(name));
  if (!is_game_name(normal)) return std::nullopt;
  return normal;
}

shell::Result<void> validate_profiles(const Profiles& profiles) {
  if (profiles.entries.size() > kMaxProfiles) return failure(kTooManyCopiedProfilesText);
  for (const auto& [name, config] : profiles.entries) {
    if (!is_game_name(name) || lower_case(unicode::trim_white_space(name)) != name) return failure(kBadCopiedNameText);
    if (auto valid = validate_config(config); !valid) return valid;
  }
  return {};
}

std::optional<Profiles> read_profiles_text(std::string_view text) {
  if (!unicode::is_valid_utf8(text)) return std::nullopt;
  auto profiles = deserialize_profiles(text);
  if (!profiles || profiles->entries.size() > kMaxProfiles) return std::nullopt;
  for (const auto& [name, config] : profiles->entries) {
    if (!validate_config(config)) return std::nullopt;
  }
  return std::move(*profiles);
}

}  // namespace screenfit
