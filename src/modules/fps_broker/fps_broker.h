#pragma once
// The elevated frame-rate collector and the application's side of its channel: the launch
// through the elevation prompt with the authenticated loopback connection it yields, and the
// collector role itself (checks, PresentMon child, relays, loop, clean-up).

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "modules/fps_broker/channel.h"
#include "platform/platform.h"
#include "shell/guarded.h"
#include "shell/result.h"

namespace fps_broker {

using namespace std::chrono_literals;

struct Timings {
  std::chrono::milliseconds connect_wait = 30s;  // from the launch's return
  std::chrono::milliseconds accept_pause = 50ms;  // between accept attempts and after a refused one
  std::chrono::milliseconds auth_read = 750ms;    // a connection's whole first line
  std::chrono::milliseconds session_read = 3s;    // the application's reads afterwards
  std::chrono::milliseconds write = 2s;           // the collector's writes
  std::chrono::milliseconds helper_read = 500ms;  // the collector's reads of the application's lines
};

inline constexpr std::size_t kLongestAuthRead = 128;
inline constexpr std::size_t kLongestCollectorLine = 65536;  // LF included
inline constexpr std::size_t kLongestRelayedLine = 65535;    // without its line end
inline constexpr std::size_t kLongestApplicationLine = 128;  // LF included
inline constexpr int kRelayedErrorLines = 20;

inline constexpr std::string_view kChannelUnprotected = "Не удалось защитить канал FPS";
inline constexpr std::string_view kPermissionRefused =
    "Разрешение Windows не получено. Остальные функции Pylarix доступны.";
inline constexpr std::string_view kNotConnected =
    "Сборщик FPS не подключился. Проверьте разрешение Windows и выбранную игру.";

// The authenticated connection to the collector: a lock around an optional socket, emptied by
// the one who sends STOP.
using Channel = shell::Guarded<std::unique_ptr<platform::Connection>>;

// Listens on 127.0.0.1, starts the collector through the elevation prompt and waits for the
// connection whose first line is "AUTH " + token; answers the channel or the failure text.
shell::Result<std::shared_ptr<Channel>> launch_elevated_helper(platform::Platform& system, std::uint32_t target,
                                                               const Timings& timings = {});

// Takes the socket out of the channel, sends STOP, half-closes and closes it; failures ignored.
void send_stop(Channel& channel);

// The collector role: nothing when the command line does not ask for it; otherwise the role
// has run and the process ends with the returned code.
std::optional<int> try_run_helper(std::span<const std::string> args, platform::Platform& system,
                                  std::string_view presentmon_digest, const Timings& timings = {});

inline constexpr std::string_view kTargetUnavailable = "Target unavailable";
inline constexpr std::string_view kParentUnavailable = "Parent unavailable";
inline constexpr std::string_view kOwnerUnavailable = "Owner unavailable";
inline constexpr std::string_view kOwnerMismatch = "Owner mismatch";
inline constexpr std::string_view kInvalidExecutable = "Invalid executable";
inline constexpr std::string_view kInvalidDirectory = "Invalid directory";
inline constexpr std::string_view kIntegrityFailed = "PresentMon integrity failed";
inline constexpr std::string_view kOutputUnavailable = "Output unavailable";
inline constexpr std::string_view kErrorsUnavailable = "Errors unavailable";

// The parent is this program of this user, and so is the target (0: none).
shell::Result<void> check_parent_and_target(platform::Processes& processes, std::uint32_t parent, std::uint32_t target);

// The session after AUTH: PresentMon for the request, its output relayed, until an end
// condition; the failure text of its set-up, which the caller sends as ERROR. Throws
// std::system_error when a relay thread cannot be made (PresentMon is ended first).
shell::Result<void> run_helper_session(platform::Platform& system, const HelperRequest& request,
                                       std::unique_ptr<platform::Connection> connection,
                                       std::string_view presentmon_digest, const Timings& timings = {});

// Relay bodies and the heartbeat, over the writer that every line after AUTH goes through.
using Writer = shell::Guarded<std::unique_ptr<platform::Connection>>;
void relay_output(Writer& writer, platform::ReadPipe& pipe);
void relay_errors(Writer& writer, platform::ReadPipe& pipe);
// False when the line could not be written.
bool write_heartbeat(Writer& writer);

}  // namespace fps_broker
