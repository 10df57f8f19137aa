#pragma once
// The PresentMon executable shipped beside the program: its digest check, its command lines,
// the trace session names, starting a run and closing a run's trace session.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/children.h"
#include "shell/result.h"

namespace frames {

inline constexpr std::string_view kPresentMonFile = "resources/PresentMon-2.6.0-x64.exe";
inline constexpr std::string_view kPresentMonMissing = "Компонент PresentMon отсутствует. Переустановите Pylarix";
inline constexpr std::string_view kPresentMonAltered =
    "Проверка целостности PresentMon не прошла. Переустановите Pylarix";

// SHA-256 of the shipped file, 64 lower-case hex digits, built in at build time.
std::string_view presentmon_digest();
// SHA-256 of the bytes as 64 lower-case hex digits.
std::string sha256_hex(const std::vector<std::uint8_t>& bytes);

// The file under `resource_dir`, opened and checked; it stays open so that the run starts the
// very bytes that were checked.
shell::Result<std::unique_ptr<platform::ProgramFile>> open_presentmon(platform::Children& children,
                                                                     const std::filesystem::path& resource_dir,
                                                                     std::string_view expected_digest);

std::string direct_session_name(std::uint32_t own_pid, std::uint64_t run);
std::string auto_session_name(std::uint32_t own_pid, std::uint64_t run);
// The collector's run: its parent's process id and the channel token.
std::string helper_session_name(std::uint32_t parent_pid, std::string_view token);

std::vector<std::string> direct_arguments(std::uint32_t target_pid, std::string_view session);
std::vector<std::string> auto_arguments(std::string_view session);
std::vector<std::string> terminate_arguments(std::string_view session);

// Runs the closing command and waits for it; every failure is ignored.
void close_trace_session(platform::Children& children, platform::ProgramFile& presentmon, std::string_view session,
                         std::optional<std::filesystem::path> working_directory = std::nullopt);

}  // namespace frames
