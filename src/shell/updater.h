#pragma once
// The updater service as the update commands use it: built from the context's updater settings
// with a request time-out and a hook that runs just before an installer starts; a manifest check;
// a download that reports its pieces and verifies the package signature; an install that starts
// the installer and ends the application.
//
// The manifest, GET of the endpoint with its placeholders filled in ("windows", "x86_64", the
// current version): 200 with {"version", "notes" (optional), "url", "signature"} offers an update
// when its version is newer than the current one; 204 offers none; anything else is a failure.
// Neither the check nor the download follows a redirect.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "shell/context.h"
#include "shell/result.h"
#include "shell/runtime.h"

namespace shell::updater {

// An update that a manifest check found. The service keeps in it what it needs later (the
// signature, the hook).
struct FoundUpdate {
  std::string version;
  std::optional<std::string> notes;
  // The manifest's address in the URL standard's serialisation (as given when it does not parse);
  // the caller checks it
  std::string download_url;
  std::chrono::milliseconds timeout{0};  // request time-out of the download, set by the caller
  std::string signature;     // Base64 of the minisign signature file
  std::string target;        // "windows-x86_64"
  std::function<void()> before_exit;
};

// A downloaded package: its file, alone in a folder of its own under the temporary folder that
// only this user may enter. The folder goes with this.
class PackageFile {
 public:
  explicit PackageFile(std::filesystem::path folder);
  ~PackageFile();
  PackageFile(const PackageFile&) = delete;
  PackageFile& operator=(const PackageFile&) = delete;
  const std::filesystem::path& folder() const { return folder_; }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path folder_;
  std::filesystem::path path_;
};

struct BuildOptions {
  UpdaterSettings settings;
  Runtime* runtime = nullptr;  // whose tasks await the requests
  std::string current_version;
  std::chrono::milliseconds timeout{0};  // of the manifest request
  std::function<void()> before_exit;     // runs on the installing thread, just before the installer
};

class Updater {
 public:
  virtual ~Updater() = default;
  // None when no newer version is offered; a failure for no connection, a time-out, an error
  // status or an unreadable manifest.
  virtual Task<Result<std::optional<FoundUpdate>>> check() = 0;
  // GET of the download address with Accept "application/octet-stream", the body written to the
  // package file as it arrives (its room set aside from the announced length); on_chunk(length,
  // total announced by Content-Length) for every piece, on the network thread; on_finish() once the
  // body is complete and before the signature is verified, reading the file back in pieces. The
  // verified package, or a failure of connection, time-out, status, body, file or signature.
  virtual Task<Result<std::unique_ptr<PackageFile>>> download(
      const FoundUpdate& update, std::function<void(std::size_t length, std::optional<std::uint64_t> total)> on_chunk,
      std::function<void()> on_finish) = 0;
  // Blocking: checks the installer (the package file) through the handle it is started from, runs
  // before_exit, starts the installer in the settings' install mode and ends the process with exit
  // code 0. Returns only on failure (or when the service does not end the process).
  virtual Result<void> install(const FoundUpdate& update, const PackageFile& package) = 0;
};

class Service {
 public:
  virtual ~Service() = default;
  virtual Result<std::unique_ptr<Updater>> build(BuildOptions options) = 0;
};

inline constexpr std::string_view kTarget = "windows";
inline constexpr std::string_view kArch = "x86_64";
// What a manifest and a package may be at most; a longer answer is refused unread.
inline constexpr std::size_t kMaxManifestBytes = 1u << 20;
inline constexpr std::size_t kMaxPackageBytes = 256u << 20;
// The installer's command line for the install mode "passive": progress shown, no questions.
inline constexpr std::string_view kPassiveArgument = "/passive";

// Semantic-version precedence: whether `offered` ranks above `current` (the build part ignored).
bool is_newer(const SemanticVersion& offered, const SemanticVersion& current);

// The manifest's answer to a 200: none when its version is not newer than `current`, else the
// update it offers (without the hook); a failure when it is not a manifest.
Result<std::optional<FoundUpdate>> read_manifest(std::string_view body, const SemanticVersion& current);

// Ends this process at once with the code, its output flushed (the modules were shut down
// before). Windows: ExitProcess.
[[noreturn]] void end_this_process(int code);

// The framework's updater service over the platform's HTTP client, child processes and files.
// The package is downloaded into a new folder of its own under the temporary folder, and the
// installer is started from there held, before the hook runs: a failure to start it comes back
// while every module still runs, and the package, its folder with it, stays for a retry. After the
// hook it is let go, and the process ends with code 0; should that last step fail,
// the process ends with code 1 and a line on standard error, never running on without its
// modules. end_process is the process's end (tests record it instead).
std::shared_ptr<Service> make_service(platform::Platform& system,
                                      std::function<void(int code)> end_process = end_this_process);

// Removes the installers' folders that earlier runs left under the temporary folder: the folder
// of an installer that started (it runs from there while the program ends) and that of an install
// a kill cut short. For the first instance only, before any install of its own can begin; a
// folder that cannot be removed yet (its installer still runs) is left for a later start.
void remove_installer_leftovers(platform::Platform& system);

}  // namespace shell::updater
