/*
 * Builds the quoted command line for the running executable and uses that one string both to write
 * the autostart registry value and to judge whether it is on. Setting goes through the same
 * builder as reading, then ends in a fresh read, so the two cannot disagree on format. No state is
 * kept between calls; the registry holds it all.
 */
#include "modules/startup/startup.h"

#include "core/unicode/unicode.h"

namespace startup {
namespace {

platform::Error own_error(std::string_view text) { return {0, std::string(text)}; }

bool is_separator(char c) { return c == '\\' || c == '/'; }

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

// Separator tests accept both slashes except in the verbatim check, which has to come first. A
// lone leading separator, as in "\dir", fails every branch because it depends on the current
// drive.
bool is_absolute_windows_path(std::string_view path) {
  // A verbatim prefix is taken literally, so only back-slashes make one.
  if (path.starts_with("\\\\?\\")) return true;
  if (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1])) {
    const std::string_view rest = path.substr(2);
    if (rest.size() >= 2 && rest[0] == '.' && is_separator(rest[1])) return true;  // device namespace
    // A network share roots itself, but only with both a server and a share name.
    const std::size_t server_end = rest.find_first_of("\\/");
    // For "\\server\share" the rest is "server\share" and server_end is 6, leaving "share".
    // "\\server" has no separator and "\\\x" has an empty server, so both fail.
    if (server_end == 0 || server_end == std::string_view::npos) return false;
    const std::string_view share = rest.substr(server_end + 1);
    return !share.empty() && !is_separator(share[0]);
  }
  // "C:\…"; "C:pylarix.exe" is relative to that drive's current folder.
  return path.size() >= 3 && is_ascii_letter(path[0]) && path[1] == ':' && is_separator(path[2]);
}

platform::Result<std::string> startup_command_line(std::string_view executable_path) {
  if (!unicode::is_valid_utf8(executable_path)) return own_error(path_unavailable_text);
  // A quote inside the path would close the quoted argument early and shift the rest into separate
  // arguments.
  if (executable_path.find_first_of("\r\n\"") != std::string_view::npos) return own_error(bad_path_text);
  if (!is_absolute_windows_path(executable_path)) return own_error(bad_path_text);
  return "\"" + std::string(executable_path) + "\" --tray";
}

platform::Result<StartupStatus> startup_status(platform::Registry& registry, platform::Processes& processes) {
  platform::Result<std::string> executable = processes.executable_path();
  if (!executable) return executable.error();
  platform::Result<std::string> expected = startup_command_line(*executable);
  if (!expected) return expected.error();

  StartupStatus status;
  auto key = registry.open_key(run_key, platform::RegistryAccess::read);
  if (!key) return status;
  platform::Result<platform::RegistryValue> value = (*key)->get_value(value_name);
  if (!value || value->type != platform::ValueType::sz) return status;
  // A program moved to another folder reads as off, since the stored path no longer matches.
  status.enabled = value->as_text() == *expected;
  return status;
}

platform::Result<StartupStatus> startup_set(bool enabled, platform::Registry& registry,
                                            platform::Processes& processes) {
  auto created = registry.create_key(run_key, platform::RegistryAccess::all);
  if (!created) return created.error();
  platform::RegistryKey& key = *created->key;

  // The command is built completely before the write, so a path error leaves an existing value
  // untouched.
  if (enabled) {
    platform::Result<std::string> executable = processes.executable_path();
    if (!executable) return executable.error();
    platform::Result<std::string> command = startup_command_line(*executable);
    if (!command) return command.error();
    if (auto written = key.set_value(value_name, platform::RegistryValue::text(*command)); !written) {
      return written.error();
    }
  } else if (auto deleted = key.delete_value(value_name);
             !deleted && deleted.error().code != platform::win::file_not_found) {
    return deleted.error();
  }
  return startup_status(registry, processes);
}

}  // namespace startup
