// The application's side of the channel: listener, token, launch, and the wait for the one
// connection that proves it is our collector.

#include <algorithm>
#include <array>
#include <vector>

#include "modules/fps_broker/fps_broker.h"

namespace fps_broker {

namespace {

using shell::failure;

// A connection that has yet to send its first line: the bytes so far and the time by which the
// whole line must be there. Each has its own, so a slow or silent one cannot hold up the others.
struct Candidate {
  std::unique_ptr<platform::Connection> connection;
  std::string line;
  platform::Clock::Monotonic until;
};

// A local program may open connections at will; beyond this many waiting at once, new ones are
// closed at once (each waiting one goes after its 750 ms).
constexpr std::size_t kMostCandidates = 64;

enum class Reading { waiting, complete, failed };

// Takes the bytes that are there, one at a time so nothing after the first line is taken from the
// reader's stream: up to an LF or 128 bytes; the end of the stream or an error fails.
Reading read_available(Candidate& candidate) {
  std::uint8_t byte = 0;
  while (candidate.line.size() < kLongestAuthRead) {
    auto read = candidate.connection->read(std::span(&byte, 1));
    if (!read) return Reading::failed;
    if (!*read) return Reading::waiting;
    if (**read == 0) return Reading::failed;
    candidate.line.push_back(static_cast<char>(byte));
    if (byte == '\n') return Reading::complete;
  }
  return Reading::complete;
}

}  // namespace

shell::Result<std::shared_ptr<Channel>> launch_elevated_helper(platform::Platform& system, std::uint32_t target,
                                                               const Timings& timings) {
  auto listener = system.sockets.listen_loopback(0);
  if (!listener) return failure(listener.error());
  if (auto nonblocking = (*listener)->set_blocking(false); !nonblocking) return failure(nonblocking.error());

  std::array<std::uint8_t, kTokenBytes> random{};
  if (!system.processes.random_bytes(random)) return failure(kChannelUnprotected);
  const std::string token = token_text(random);
  random.fill(0);

  auto port = (*listener)->port();
  if (!port) return failure(port.error());
  const std::string parameters =
      helper_parameters(target, *port, token, system.processes.current_process_id());
  auto executable = system.processes.executable_path();
  if (!executable) return failure(executable.error());

  if (system.elevation.run_as_administrator(*executable, parameters) <= 32) return failure(kPermissionRefused);

  const std::string expected = auth_line(token);
  const auto deadline = system.clock.now() + timings.connect_wait;
  std::vector<Candidate> candidates;
  while (system.clock.now() < deadline) {
    while (true) {
      auto accepted = (*listener)->accept();
      if (!accepted || !*accepted) break;
      if (candidates.size() == kMostCandidates) continue;  // closed as it goes
      if (auto r = (*accepted)->set_blocking(false); !r) return failure(r.error());
      candidates.push_back({std::move(*accepted), {}, std::min(system.clock.now() + timings.auth_read, deadline)});
    }
    const auto now = system.clock.now();
    for (auto it = candidates.begin(); it != candidates.end();) {
      const Reading reading = read_available(*it);
      if (reading == Reading::complete && it->line == expected) {
        std::unique_ptr<platform::Connection> connection = std::move(it->connection);
        if (auto r = connection->set_blocking(true); !r) return failure(r.error());
        if (auto r = connection->set_read_timeout(timings.session_read); !r) return failure(r.error());
        return std::make_shared<Channel>(std::move(connection));
      }
      if (reading == Reading::waiting && now < it->until) {
        ++it;
      } else {
        it = candidates.erase(it);  // not the AUTH line, or not all of it in time: closed
      }
    }
    system.clock.sleep_for(timings.accept_pause);
  }
  return failure(kNotConnected);
}

void send_stop(Channel& channel) {
  std::unique_ptr<platform::Connection> connection;
  if (auto held = channel.lock()) connection = std::move(**held);
  if (!connection) return;
  (void)connection->write_all(kStopLine);
  (void)connection->shutdown(platform::ShutdownSide::send);
}

}  // namespace fps_broker
