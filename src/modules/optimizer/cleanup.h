#pragma once
// The two one-shot commands of the optimizer page: the working sets of the throttle list's
// programs emptied now, and the contents of the shader caches and the temporary folder deleted.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "modules/optimizer/optimizer.h"
#include "platform/platform.h"

namespace optimizer {

inline constexpr std::string_view kNothingFreedText = "Фоновые процессы уже максимально сжаты в памяти.";

// Deletes what the folder holds, never the folder itself: files in use, links and junctions
// (never followed) and folders left non-empty stay. The bytes deleted, as the listing gave them.
std::uint64_t clean_folder_contents(platform::Folders& folders, const std::filesystem::path& folder);

// A folder whose contents may be emptied as the temporary folder: none of `kept` (drive roots,
// the profile, the Windows and system folders) nor an ancestor of one. Compared by their
// components, letters folded as Windows folds them.
bool is_emptiable_folder(const std::filesystem::path& folder, const std::vector<std::filesystem::path>& kept);

// The blocking parts of the commands.
shell::Result<OptimizerStatus> trim_now(OptimizerState& state, platform::Platform& system);
shell::Result<OptimizerStatus> clean_cache(OptimizerState& state, platform::Platform& system);

// The commands; the command table lets only the main window call them.
shell::Task<shell::Result<OptimizerStatus>> optimizer_trim_now(shell::AppHandle app);
shell::Task<shell::Result<OptimizerStatus>> optimizer_clean_cache(shell::AppHandle app);

}  // namespace optimizer
