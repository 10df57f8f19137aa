#pragma once
// Real file operations of this machine. Linux has no sharing modes: the sharing bits are
// accepted and every other handle may read, write and delete meanwhile, as the callers ask
// anyway. Errors carry errno and strerror's text.
//
// Fault names (errno codes): "file.create", "file.write", "file.flush", "file.rename",
// "file.remove", "file.sync_folder", "file.hold_folder". Stop points: "file.stop_before_rename:"
// or "file.stop_after_rename:" followed by a target's file name stops the process (SIGSTOP) just
// before or after a file is moved over that target, "file.stop_after_flush:" and a file name once
// that file is flushed, for tests that kill it there.

#include "platform/files.h"
#include "platform/host/state_folder.h"

namespace platform::host {

class HostFiles final : public Files {
 public:
  explicit HostFiles(StateFolder folder);

  Result<std::unique_ptr<OpenFile>> create_new(const std::filesystem::path& path, std::uint32_t share) override;
  Result<void> remove_file(const std::filesystem::path& path) override;
  Result<void> sync_folder(const std::filesystem::path& folder) override;
  Result<std::unique_ptr<HeldFolder>> hold_folder(const std::filesystem::path& folder, std::uint32_t share) override;

 private:
  StateFolder folder_;
};

}  // namespace platform::host
