// The application's side of the channel: listener, token, launch, and the wait for the one
// connection that proves it is our collector.

#include <array>

#include "fps_broker/fps_broker.h"

namespace fps_broker {

namespace {

shell::Failure failure(std::string_view text) { return shell::Failure{std::string(text)}; }
shell::Failure failure(platform::Error error) { return shell::Failure{platform::io_error_message(std::move(error))}; }

// The first line, read byte by byte so nothing after it is taken from the reader's stream:
// up to an LF, 128 bytes, or a failed read.
std::string read_first_line(platform::Connection& connection) {
  std::string line;
  std::uint8_t byte = 0;
  while (line.size() < kLongestAuthRead) {
    // Reading more than one byte at a time could swallow the start of the collector's data, which
    // the channel's later reader needs.
    auto read = connection.read(std::span(&byte, 1));
    if (!read || !*read || **read == 0) break;
    line.push_back(static_cast<char>(byte));
    if (byte == '\n') break;
  }
  return line;
}

}  // namespace

// The order matters: the listener exists before the helper starts, because its port goes into the
// helper's parameters. The helper then has to send back the token before its connection becomes
// the Channel.
shell::Result<std::shared_ptr<Channel>> launch_elevated_helper(platform::Platform& system, std::uint32_t target,
                                                               const Timings& timings) {
  auto listener = system.sockets.listen_loopback(0);
  if (!listener) return failure(listener.error());
  // accept must return at once when nobody is waiting, or the loop below could not watch its
  // deadline.
  if (auto nonblocking = (*listener)->set_blocking(false); !nonblocking) return failure(nonblocking.error());

  std::array<std::uint8_t, kTokenBytes> random{};
  if (!system.processes.random_bytes(random)) return failure(kChannelUnprotected);
  const std::string token = token_text(random);
  random.fill(0);

  // Listening on port 0 lets the system choose, so the real number has to be asked for.
  auto port = (*listener)->port();
  if (!port) return failure(port.error());
  const std::string parameters =
      helper_parameters(target, *port, token, system.processes.current_process_id());
  auto executable = system.processes.executable_path();
  if (!executable) return failure(executable.error());

  if (system.elevation.run_as_administrator(*executable, parameters) <= 32) return failure(kPermissionRefused);

  const std::string expected = auth_line(token);
  const auto deadline = system.clock.now() + timings.connect_wait;
  while (system.clock.now() < deadline) {
    auto accepted = (*listener)->accept();
    if (!accepted || !*accepted) {
      system.clock.sleep_for(timings.accept_pause);
      continue;
    }
    std::unique_ptr<platform::Connection> connection = std::move(*accepted);
    if (auto r = connection->set_blocking(true); !r) return failure(r.error());
    if (auto r = connection->set_read_timeout(timings.auth_read); !r) return failure(r.error());
    // A wrong, cut-off or late first line costs only that connection; the wait goes on until the
    // deadline.
    if (read_first_line(*connection) != expected) {
      connection.reset();
      system.clock.sleep_for(timings.accept_pause);
      continue;
    }
    // The short limit was for the AUTH line only.
    if (auto r = connection->set_read_timeout(timings.session_read); !r) return failure(r.error());
    return std::make_shared<Channel>(std::move(connection));
  }
  return failure(kNotConnected);
}

void send_stop(Channel& channel) {
  std::unique_ptr<platform::Connection> connection;
  // Taking the connection out makes a second call find nothing and return. The hold ends with this
  // statement, so the write below runs without it, and the connection is destroyed when the
  // function returns.
  if (auto held = channel.lock()) connection = std::move(**held);
  if (!connection) return;
  (void)connection->write_all(kStopLine);
  (void)connection->shutdown(platform::ShutdownSide::send);
}

}  // namespace fps_broker
