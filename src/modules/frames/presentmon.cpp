/*
 * Opens the PresentMon executable after a digest check and builds the session names and command
 * lines for running it and for closing its trace session. The session name ties these together:
 * close_trace_session finds the session by name alone, so it needs the very name the run was
 * started with.
 */
#include "modules/frames/presentmon.h"

#include "platform/crypto.h"

namespace frames {

std::string sha256_hex(const std::vector<std::uint8_t>& bytes) {
  const auto digest = platform::sha256(bytes);
  // A failed hash comes back as an empty string, not as an error.
  if (!digest) return {};
  return platform::hex_lower(*digest);
}

namespace {

std::vector<std::string> with_common_options(std::vector<std::string> head, std::string_view session) {
  for (const char* option : {"--output_stdout", "--no_console_stats", "--no_track_input", "--no_track_gpu",
                             "--no_track_display", "--v1_metrics", "--session_name"}) {
    head.emplace_back(option);
  }
  // This is the value of --session_name, so that option has to stay last in the list above.
  head.emplace_back(session);
  return head;
}

}  // namespace

shell::Result<std::unique_ptr<platform::ProgramFile>> open_presentmon(platform::Children& children,
                                                                     const std::filesystem::path& resource_dir,
                                                                     std::string_view expected_digest) {
  auto file = children.open_program(resource_dir / kPresentMonFile);
  if (!file) return shell::failure(kPresentMonMissing);
  auto bytes = (*file)->read_all();
  // A file that can't be read is reported like one that can't be opened; only a digest mismatch
  // gives kPresentMonAltered.
  if (!bytes) return shell::failure(kPresentMonMissing);
  if (sha256_hex(*bytes) != expected_digest) return shell::failure(kPresentMonAltered);
  return std::move(*file);
}

std::string direct_session_name(std::uint32_t own_pid, std::uint64_t run) {
  return "Pylarix-" + std::to_string(own_pid) + "-" + std::to_string(run);
}

std::string auto_session_name(std::uint32_t own_pid, std::uint64_t run) {
  // For process 7 and run 1 this ends in auto-7-1 and the direct name in 7-1, so the two kinds
  // can't collide.
  return "Pylarix-auto-" + std::to_string(own_pid) + "-" + std::to_string(run);
}

std::string helper_session_name(std::uint32_t parent_pid, std::string_view token) {
  return "Pylarix-" + std::to_string(parent_pid) + "-" + std::string(token);
}

std::vector<std::string> direct_arguments(std::uint32_t target_pid, std::string_view session) {
  auto arguments = with_common_options({"--process_id", std::to_string(target_pid)}, session);
  // Ends the run along with its target. Automatic collection has no single target and goes without
  // it.
  arguments.emplace_back("--terminate_on_proc_exit");
  return arguments;
}

std::vector<std::string> auto_arguments(std::string_view session) {
  // ingest_row drops rows with these names as well, so a renamed executable has to be changed in
  // both places.
  return with_common_options({"--exclude", "pylar-velk.exe", "--exclude", "Pylarix.exe"}, session);
}

std::vector<std::string> terminate_arguments(std::string_view session) {
  return {"--session_name", std::string(session), "--terminate_existing_session"};
}

void close_trace_session(platform::Children& children, platform::ProgramFile& presentmon, std::string_view session,
                         std::optional<std::filesystem::path> working_directory) {
  platform::ChildOptions options;
  // Nothing here reads the child's output; the call only waits for it to end.
  options.pipe_output = false;
  options.working_directory = std::move(working_directory);
  auto child = children.start(presentmon, terminate_arguments(session), options);
  if (child) (void)(*child)->wait();
}

}  // namespace frames
