#pragma once
// What a stand-in program needs of the tests' state folder (PYLARIX_PLATFORM_STATE), on both
// systems: its record files (one record a line, tab-separated, percent-escaped fields), changed
// under the file's lock and replaced whole, and plain files beside them. On Linux this is the
// simulated platform's own StateFolder; the Windows build of a stand-in has the same files over
// the Win32 calls.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace stand_in {

using Record = std::vector<std::string>;
using Records = std::vector<Record>;

class State {
 public:
  // The folder PYLARIX_PLATFORM_STATE names; throws when it names none.
  static State from_environment();

  Records read(std::string_view name) const;  // none when the file is missing
  // Reads under the file's lock, lets `change` edit, writes back when it answers true.
  void update(std::string_view name, const std::function<bool(Records&)>& change) const;
  std::optional<std::string> read_text(std::string_view name) const;
  // Replaces the file whole, making its folders.
  void replace_text(std::string_view name, std::string_view text) const;
  // Whether the process runs: on Linux as the simulated platform lists processes (this machine's
  // and the state's simulated ones), on Windows the system's own.
  bool process_running(std::uint32_t pid) const;

 private:
  explicit State(std::filesystem::path root) : root_(std::move(root)) {}
  std::filesystem::path root_;
};

// A write to a reader that has gone fails instead of ending the program, as on Windows.
void keep_writes_to_closed_pipes();

// Standard output carries the bytes written, as a Windows program's own writes do: the C
// runtime's text mode would make every line feed a CR LF (so a written CR LF a CR CR LF).
void write_standard_output_as_given();

}  // namespace stand_in
