// The update manifest's reader on any bytes, against the running version 1.4.1: an update it
// offers has a version that reads and ranks above the running one, and its notes cut for the
// page are a whole-character prefix of them within the limit.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/unicode/unicode.h"
#include "modules/updater/updater.h"
#include "shell/updater.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace shell::updater;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  static const shell::SemanticVersion current = *shell::parse_semantic_version("1.4.1");
  auto found = read_manifest(text, current);
  if (!found) {
    check(!found.error().empty());
    return 0;
  }
  if (!*found) return 0;
  const FoundUpdate& update = **found;
  auto offered = shell::parse_semantic_version(update.version);
  check(offered && is_newer(*offered, current) && !is_newer(current, *offered));
  check(update.target == "windows-x86_64" && !update.before_exit);
  if (update.notes) {
    const std::string cut = updater::cut_notes(*update.notes);
    check(update.notes->starts_with(cut) && unicode::is_valid_utf8(cut));
    check(cut == *update.notes || unicode::first_characters(*update.notes, updater::kNotesLimit).size() == cut.size());
  }
  return 0;
}
