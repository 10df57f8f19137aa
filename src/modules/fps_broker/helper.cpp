// The collector role: the elevated copy of this program that runs PresentMon for the
// application and relays its output over the loopback channel.

#include <system_error>
#include <thread>

#include "modules/fps_broker/fps_broker.h"
#include "modules/frames/presentmon.h"
#include "core/unicode/unicode.h"

namespace fps_broker {

namespace {

using shell::failure;

// Has no time-out outcome, so a relay leaves its read only with bytes, at the end of the pipe or
// on a failure.
template <class Pipe>
Chunk read_pipe(Pipe& pipe, std::span<std::uint8_t> buffer) {
  auto read = pipe.read(buffer);
  if (!read) return {Chunk::Kind::failed, 0};
  return {Chunk::Kind::bytes, *read};
}

// A successful read with an empty optional is a time-out, while a size of 0 is the end of the
// stream. The session loop depends on the difference: it goes on after the first and stops at the
// second.
Chunk read_connection(platform::Connection& connection, std::span<std::uint8_t> buffer) {
  auto read = connection.read(buffer);
  if (!read) return {Chunk::Kind::failed, 0};
  if (!*read) return {Chunk::Kind::timed_out, 0};
  return {Chunk::Kind::bytes, **read};
}

// One whole line through the writer; false when it could not be written.
bool write_line(Writer& writer, std::string_view line) {
  // The lock is held for the whole write, because both relays and the heartbeat share this
  // connection and their lines must not mix.
  auto held = writer.lock();
  if (!held || !**held) return false;
  return static_cast<bool>((**held)->write_all(line));
}

// The PresentMon child of one session: ending the guard ends the child and its trace session.
class RunGuard {
 public:
  // The children and the program file are kept by reference and have to outlive the guard, since
  // its destructor still uses both.
  RunGuard(platform::Children& children, platform::ProgramFile& presentmon, std::unique_ptr<platform::Child> child,
           std::string session, std::optional<std::filesystem::path> folder)
      : children_(children),
        presentmon_(presentmon),
        child_(std::move(child)),
        session_(std::move(session)),
        folder_(std::move(folder)) {}
  RunGuard(const RunGuard&) = delete;
  RunGuard& operator=(const RunGuard&) = delete;
  ~RunGuard() { end_presentmon_session(); }

  // Valid only until end_presentmon_session has run, which empties the pointer.
  platform::Child& child() { return *child_; }

  // Kills and waits for the child, then closes its trace session with the file checked at the
  // start; every failure is ignored.
  void end_presentmon_session() {
    // Makes a second call do nothing, so the destructor can follow an explicit call.
    if (!child_) return;
    (void)child_->kill();
    (void)child_->wait();
    frames::close_trace_session(children_, presentmon_, session_, folder_);
    child_.reset();
  }

 private:
  platform::Children& children_;
  platform::ProgramFile& presentmon_;
  std::unique_ptr<platform::Child> child_;
  std::string session_;
  std::optional<std::filesystem::path> folder_;  // where the session's runs start
};

}  // namespace

// Runs before the collector connects and again in every round of the session loop, so a parent or
// target that exits also ends a running session. The image path is compared for the parent only;
// the target is another program and has to match just the user.
shell::Result<void> check_parent_and_target(platform::Processes& processes, std::uint32_t parent, std::uint32_t target) {
  if (!processes.process(parent) || (target != 0 && !processes.process(target))) return failure(kTargetUnavailable);
  auto parent_image = processes.image_path(parent);
  if (!parent_image) return failure(kParentUnavailable);
  auto own_image = processes.executable_path();
  if (!own_image) return failure(own_image.error());
  // Compared without regard to ASCII case, as Windows paths may differ in case and still name the
  // same file.
  if (!unicode::equal_ignoring_ascii_case(unicode::lossy_utf8(*parent_image), unicode::lossy_utf8(*own_image))) {
    return failure(kInvalidParent);
  }
  auto own = processes.user_sid(processes.current_process_id());
  if (!own) return failure(kOwnerUnavailable);
  for (std::uint32_t other : {parent, target}) {
    if (other == 0) continue;
    auto sid = processes.user_sid(other);
    if (!sid) return failure(kOwnerUnavailable);
    if (*sid != *own) return failure(kOwnerMismatch);
  }
  return {};
}

// Ends at the first line that is too long, is not valid UTF-8 or cannot be written, unlike
// relay_errors, which skips a bad line and goes on.
void relay_output(Writer& writer, platform::ReadPipe& pipe) {
  // The longest line with CR LF after it.
  LineReader lines(kLongestRelayedLine + 2);
  std::string line;
  auto read = [&pipe](std::span<std::uint8_t> buffer) { return read_pipe(pipe, buffer); };
  while (lines.next(read, line) == LineReader::Outcome::line) {
    std::string_view text = line;
    if (text.ends_with('\n')) text.remove_suffix(1);
    if (text.ends_with('\r')) text.remove_suffix(1);
    // The reader's limit leaves room for CR LF, so a line of 65536 bytes with a bare LF still gets
    // through it and is stopped here.
    if (text.size() > kLongestRelayedLine || !unicode::is_valid_utf8(text)) return;
    // Every line goes out with a single LF, whether it came with CR LF, LF or, as the last one,
    // with no line end.
    if (!write_line(writer, std::string(text) + "\n")) return;
  }
}

void relay_errors(Writer& writer, platform::ReadPipe& pipe) {
  LineReader lines(kLongestRelayedLine + 2);
  std::string line;
  auto read = [&pipe](std::span<std::uint8_t> buffer) { return read_pipe(pipe, buffer); };
  // Skipped lines count towards the limit too, and a failed write does not end the loop.
  for (int count = 0; count < kRelayedErrorLines && lines.next(read, line) == LineReader::Outcome::line; ++count) {
    std::string_view text = line;
    if (text.ends_with('\n')) text.remove_suffix(1);
    if (text.ends_with('\r')) text.remove_suffix(1);
    if (!unicode::is_valid_utf8(text)) continue;
    (void)write_line(writer, error_line(text));
  }
}

bool write_heartbeat(Writer& writer) { return write_line(writer, kHeartbeatLine); }

// Each failure is returned before the writer and the relays exist, so the caller can send its
// ERROR line without it mixing with relayed output. Success means only that the session ran,
// whatever ended it.
shell::Result<void> run_helper_session(platform::Platform& system, const HelperRequest& request,
                                       std::unique_ptr<platform::Connection> connection,
                                       std::string_view presentmon_digest, const Timings& timings) {
  auto executable = system.processes.executable_file();
  if (!executable) return failure(executable.error());
  const std::filesystem::path folder = executable->parent_path();
  if (folder.empty()) return failure(kInvalidExecutable);
  const std::filesystem::path presentmon_path = folder / frames::kPresentMonFile;
  if (presentmon_path.parent_path().empty()) return failure(kInvalidDirectory);

  // Held for the whole session, so that neither folder nor the checked file changes under it.
  const std::uint32_t share = platform::file_share::read | platform::file_share::write;
  auto presentmon_folder = system.files.hold_folder(presentmon_path.parent_path(), share);
  if (!presentmon_folder) return failure(presentmon_folder.error());
  auto executable_folder = system.files.hold_folder(folder, share);
  if (!executable_folder) return failure(executable_folder.error());
  // The digest is taken through the same open file that is later handed to the start, so the
  // program checked is the program run.
  auto presentmon = system.children.open_program(presentmon_path);
  if (!presentmon) return failure(presentmon.error());
  auto bytes = (*presentmon)->read_all();
  if (!bytes) return failure(bytes.error());
  if (frames::sha256_hex(*bytes) != presentmon_digest) return failure(kIntegrityFailed);

  const std::string session = frames::helper_session_name(request.parent, request.token);
  if (!unicode::is_valid_utf8(presentmon_path.string())) return failure(kInvalidExecutable);
  platform::ChildOptions options;
  // An elevated program should not run in a folder the user can write to.
  if (std::filesystem::path system_folder = system.system_info.system_directory(); !system_folder.empty()) {
    options.working_directory = std::move(system_folder);
  }

  // Reading goes through a duplicate outside the writer's lock; otherwise each wait for the
  // application would hold up the relays.
  auto reader = connection->duplicate();
  if (!reader) return failure(reader.error());
  // This time-out also paces the loop below: with a silent application, every expiry leads to one
  // round of checks and one heartbeat, by default about every 500 ms.
  if (auto r = (*reader)->set_read_timeout(timings.helper_read); !r) return failure(r.error());

  const auto arguments = request.target != 0 ? frames::direct_arguments(request.target, session)
                                             : frames::auto_arguments(session);
  auto started = system.children.start(**presentmon, arguments, options);
  if (!started) return failure(started.error());
  // From here on every way out, early returns included, ends PresentMon through the guard.
  RunGuard guard(system.children, **presentmon, std::move(*started), session, options.working_directory);
  std::unique_ptr<platform::ReadPipe> output = guard.child().take_stdout();
  if (!output) return failure(kOutputUnavailable);
  std::unique_ptr<platform::ReadPipe> errors = guard.child().take_stderr();
  if (!errors) return failure(kErrorsUnavailable);

  // Declared before the threads, which borrow it and both pipes by reference; they have to be
  // joined before this function is left.
  Writer writer(std::move(connection));
  std::thread output_relay;
  std::thread error_relay;
  try {
    output_relay = std::thread([&writer, &output] { relay_output(writer, *output); });
    error_relay = std::thread([&writer, &errors] { relay_errors(writer, *errors); });
  } catch (const std::system_error&) {
    // PresentMon ends first, so the relay that did start sees its pipe close.
    guard.end_presentmon_session();
    // Not joinable when this first thread was the one that failed. A started one must be joined
    // before the exception leaves, as destroying a joinable std::thread terminates the process.
    if (output_relay.joinable()) output_relay.join();
    throw;
  }

  LineReader lines(kLongestApplicationLine, kLongestApplicationLine + 1);
  auto read = [&reader](std::span<std::uint8_t> buffer) { return read_connection(**reader, buffer); };
  std::string line;
  while (true) {
    const LineReader::Outcome outcome = lines.next(read, line);
    if (outcome == LineReader::Outcome::line && is_stop_line(line)) break;
    // A time-out and a line other than STOP both go on to the checks; the end of the stream, a
    // failed read and an overlong line end the session.
    if (outcome != LineReader::Outcome::line && outcome != LineReader::Outcome::timed_out) break;
    // Only a successful answer that the child has ended counts; a failed query lets the session go
    // on.
    if (auto ended = guard.child().try_wait(); ended && *ended) break;
    if (!check_parent_and_target(system.processes, request.parent, request.target)) break;
    if (!write_heartbeat(writer)) break;
  }

  (void)guard.child().kill();
  (void)guard.child().wait();
  // The joins come after the kill: the relays wait on PresentMon's pipes and would not return
  // while it kept running silently.
  output_relay.join();
  error_relay.join();
  guard.end_presentmon_session();
  // The caller still holds a duplicate of this socket, so dropping the writer alone would not end
  // the connection; a shutdown acts on the connection itself.
  if (auto held = writer.lock(); held && **held) (void)(**held)->shutdown(platform::ShutdownSide::both);
  return {};
}

std::optional<int> try_run_helper(std::span<const std::string> args, platform::Platform& system,
                                  std::string_view presentmon_digest, const Timings& timings) {
  if (args.size() < 2 || args[1] != kHelperSwitch) return std::nullopt;
  auto parsed = parse_helper_request(args);
  if (!parsed) return 0;
  const HelperRequest& request = *parsed;
  // Checked before connecting, so the token is not sent on behalf of a parent that fails the
  // check.
  if (!check_parent_and_target(system.processes, request.parent, request.target)) return 0;

  auto connection = system.sockets.connect_loopback(request.port);
  if (!connection) return 0;
  if (!(*connection)->set_write_timeout(timings.write)) return 0;
  if (!(*connection)->write_all(auth_line(request.token))) return 0;
  // The session takes the connection over and drops it on a failure, so this duplicate is what the
  // ERROR line is sent through.
  auto kept = (*connection)->duplicate();
  if (!kept) return 0;
  try {
    auto session = run_helper_session(system, request, std::move(*connection), presentmon_digest, timings);
    if (!session) (void)(*kept)->write_all(error_line(session.error()));
  } catch (const std::system_error&) {
    // Reached when a relay thread could not be made; PresentMon has been ended by then and no
    // ERROR line is sent.
    return 101;
  }
  return 0;
}

}  // namespace fps_broker
