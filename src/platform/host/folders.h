#pragma once
// The user's folders of the simulated system, all inside the state folder: the Windows folder is
// the state folder itself (its "system32" the system folder), the profile "users/player" in it
// with "AppData/Local" and "AppData/Local/Temp". The environment variables LOCALAPPDATA, TMP,
// TEMP and USERPROFILE are the state file "environment" (name, value; a name alone is unset);
// unscripted they name those folders. The drive root is "/".
//
// Folder contents are real files. A symbolic link to a folder lists as a junction, one to a file
// as a symbolic link. A file in use is one listed in the state file "files-in-use" (its path):
// Linux would delete an open file, so the simulation decides.
//
// Fault names (Windows codes): "folder.list", "folder.delete_file", "folder.remove_folder",
// "folder.kind".

#include <string_view>

#include "platform/folders.h"
#include "platform/host/state_folder.h"

namespace platform::host {

class HostFolders final : public Folders {
 public:
  explicit HostFolders(StateFolder folder) : folder_(std::move(folder)) {}

  std::optional<std::filesystem::path> local_app_data() override;
  std::filesystem::path temporary_folder() override;
  std::filesystem::path profile_folder() override;
  std::filesystem::path windows_folder() override;
  std::vector<std::filesystem::path> drive_roots() override;

  Result<std::vector<FolderEntry>> list(const std::filesystem::path& folder) override;
  Result<void> delete_file(const std::filesystem::path& path) override;
  Result<void> remove_folder(const std::filesystem::path& path) override;
  Result<PathKind> kind(const std::filesystem::path& path) override;

  // The scripting side. A value of nullopt unsets the variable.
  static void set_environment(const StateFolder& folder, std::string_view name, std::optional<std::string> value);
  static void set_in_use(const StateFolder& folder, const std::filesystem::path& file, bool in_use);
  // The unscripted profile folder.
  static std::filesystem::path default_profile(const StateFolder& folder);

 private:
  // The variable as set; the default when the state names none.
  std::optional<std::string> variable(std::string_view name);
  StateFolder folder_;
};

}  // namespace platform::host
