#pragma once
// Start with Windows: a per-user entry under the Run key that starts the program hidden in the
// tray at sign-in.
//
// Errors are platform::Error values whose message is the text the user sees: the system's
// "… (os error N)" for a failing executable-path or registry call, or the program's own text
// (code 0).
//
// Command table wiring (the platform's facilities; the table lets only the window "main" call
// them):
//   startup_status(p.registry, p.processes)           -> json::write(status)
//   startup_set(enabled, p.registry, p.processes)      -> json::write(status)

#include <string>
#include <string_view>

#include "core/json/json.h"
#include "platform/error.h"
#include "platform/processes.h"
#include "platform/registry.h"

namespace startup {

inline constexpr std::string_view run_key = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr std::string_view value_name = "Pylarix";

inline constexpr std::string_view status_message =
    "Запуск в трей после входа в Windows. Разрешение также можно отключить в «Автозагрузке» Windows.";
inline constexpr std::string_view path_unavailable_text = "Путь программы недоступен";
inline constexpr std::string_view bad_path_text = "Некорректный путь программы";

struct StartupStatus {
  bool enabled = false;  // the entry exists and equals the command text of the running executable
  std::string message{status_message};
  friend bool operator==(const StartupStatus&, const StartupStatus&) = default;
};

// {"enabled": …, "message": …}
inline const json::Record<StartupStatus>& json_record(const StartupStatus*) {
  static const json::Record<StartupStatus> record = json::Record<StartupStatus>("StartupStatus")
                                                        .field("enabled", &StartupStatus::enabled)
                                                        .field("message", &StartupStatus::message);
  return record;
}

// Whether a path is absolute by the Windows rules: a drive letter and a root separator
// ("C:\…"), a network share ("\\server\share…"), or a verbatim or device prefix ("\\?\…",
// "\\.\…").
bool is_absolute_windows_path(std::string_view path);

// "\"" + path + "\" --tray"; "Путь программы недоступен" for a path that is not UTF-8,
// "Некорректный путь программы" for one holding a quote, CR or LF, or not absolute.
platform::Result<std::string> startup_command_line(std::string_view executable_path);

// Reads the entry. An entry that cannot be read, is not a REG_SZ value or differs in any byte
// from the command text of the running executable reads as off.
platform::Result<StartupStatus> startup_status(platform::Registry& registry, platform::Processes& processes);

// Writes or deletes the entry (deleting one that is not there succeeds), then answers the status
// read anew.
platform::Result<StartupStatus> startup_set(bool enabled, platform::Registry& registry,
                                            platform::Processes& processes);

}  // namespace startup
