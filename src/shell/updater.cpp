#include "shell/updater.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <system_error>
#include <vector>

#include "shell/update_signature.h"

namespace shell::updater {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kInstallerName = "pylarix-setup.exe";
constexpr std::string_view kFolderPrefix = "pylarix-update-";
constexpr std::size_t kFolderRandomDigits = 16;

bool is_installer_folder_name(const fs::path& file_name) {
  const std::u8string wide = file_name.u8string();
  const std::string name(wide.begin(), wide.end());
  return name.size() == kFolderPrefix.size() + kFolderRandomDigits && name.starts_with(kFolderPrefix) &&
         name.find_first_not_of("0123456789abcdef", kFolderPrefix.size()) == std::string::npos;
}

// The installer's folder, removed unless the installer started from it.
class InstallerFolder {
 public:
  explicit InstallerFolder(fs::path path) : path_(std::move(path)) {}
  InstallerFolder(const InstallerFolder&) = delete;
  InstallerFolder& operator=(const InstallerFolder&) = delete;
  ~InstallerFolder() { remove(); }
  const fs::path& path() const { return path_; }
  void keep() { path_.clear(); }
  void remove() {
    if (path_.empty()) return;
    std::error_code ignored;  // what cannot go now, the next start removes
    fs::remove_all(path_, ignored);
    path_.clear();
  }

 private:
  fs::path path_;
};

void replace_all(std::string& text, std::string_view what, std::string_view with) {
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
}

// Keeps the package under the cap, reporting each piece as it comes.
class PackageReceiver final : public platform::HttpReceiver {
 public:
  PackageReceiver(std::function<void(std::size_t, std::optional<std::uint64_t>)>& on_chunk) : on_chunk_(on_chunk) {}

  bool on_head(const platform::HttpHead& head) override {
    if (head.status < 200 || head.status > 299) {
      failure = "the package request answered status " + std::to_string(head.status);
      return false;
    }
    if (head.content_length && *head.content_length > kMaxPackageBytes) {
      failure = "the package is larger than allowed";
      return false;
    }
    total_ = head.content_length;
    return true;
  }

  bool on_body(std::span<const std::uint8_t> piece) override {
    if (piece.size() > kMaxPackageBytes - bytes.size()) {
      failure = "the package is larger than allowed";
      return false;
    }
    bytes.insert(bytes.end(), piece.begin(), piece.end());
    if (on_chunk_) on_chunk_(piece.size(), total_);
    return true;
  }

  std::vector<std::uint8_t> bytes;
  std::string failure;

 private:
  std::function<void(std::size_t, std::optional<std::uint64_t>)>& on_chunk_;
  std::optional<std::uint64_t> total_;
};

class HostUpdater final : public Updater {
 public:
  HostUpdater(platform::Platform& system, std::function<void(int)> end_process, BuildOptions options,
              std::string endpoint, SemanticVersion current, PublicKey key)
      : system_(system),
        end_process_(std::move(end_process)),
        options_(std::move(options)),
        endpoint_(std::move(endpoint)),
        current_(std::move(current)),
        key_(key) {}

  Task<Result<std::optional<FoundUpdate>>> check() override {
    auto job = [this] { return check_now(); };
    co_return co_await options_.runtime->blocking(job);
  }

  Task<Result<std::vector<std::uint8_t>>> download(
      const FoundUpdate& update, std::function<void(std::size_t, std::optional<std::uint64_t>)> on_chunk,
      std::function<void()> on_finish) override {
    auto job = [this, update, on_chunk = std::move(on_chunk), on_finish = std::move(on_finish)]() mutable {
      return download_now(update, on_chunk, on_finish);
    };
    co_return co_await options_.runtime->blocking(job);
  }

  Result<void> install(const FoundUpdate& update, const std::vector<std::uint8_t>& bytes) override {
    if (!system_.children.is_program_image(bytes)) return Failure{"the package is not a program of this system"};
    auto made = private_folder();
    if (!made) return Failure{made.error()};
    InstallerFolder folder(*made);
    const fs::path path = folder.path() / kInstallerName;
    {
      auto file = system_.files.create_new(path, 0);
      if (!file) return Failure{"cannot write the installer: " + file.error().message};
      if (auto written = (*file)->write_all(std::span(bytes)); !written) {
        return Failure{"cannot write the installer: " + written.error().message};
      }
      if (auto flushed = (*file)->flush(); !flushed) return Failure{"cannot write the installer: " + flushed.error().message};
      (*file)->close();
    }
    std::error_code ignored;
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::owner_exec,
                    fs::perm_options::replace, ignored);
    // What runs is read through the handle it runs from: it must be what was verified.
    auto program = system_.children.open_program(path);
    if (!program) return Failure{"cannot open the installer: " + program.error().message};
    auto written = (*program)->read_all();
    if (!written || *written != bytes) return Failure{"the installer written out is not the package"};

    platform::ChildOptions start;
    start.pipe_output = false;
    start.end_with_this_process = false;
    start.held = true;
    auto installer = system_.children.start(**program, {std::string(kPassiveArgument)}, start);
    if (!installer) return Failure{"cannot start the installer: " + installer.error().message};

    // A held installer that is ended never runs; its folder goes before the process ends.
    auto give_up = [&](const std::string& why) {
      if ((*installer)->kill()) (void)(*installer)->wait();
      installer->reset();
      program->reset();
      folder.remove();
      return end_half_way(why);
    };
    // From here the modules stop: whatever happens next, the process ends.
    try {
      if (update.before_exit) update.before_exit();
    } catch (const std::exception& failure) {
      return give_up(std::string("the exit step failed: ") + failure.what());
    } catch (...) {
      return give_up("the exit step failed");
    }
    if (auto resumed = (*installer)->resume(); !resumed) {
      return give_up("the installer did not start: " + resumed.error().message);
    }
    // The installer runs from its folder now; the next start of the program removes it.
    folder.keep();
    end_process_(0);
    return {};
  }

 private:
  Result<std::optional<FoundUpdate>> check_now() {
    std::string url = endpoint_;
    replace_all(url, "{{target}}", kTarget);
    replace_all(url, "{{arch}}", kArch);
    replace_all(url, "{{current_version}}", current_.text());
    platform::HttpRequest request;
    request.url = std::move(url);
    request.headers.push_back({"Accept", "application/json"});
    request.timeout = options_.timeout;
    request.follow_redirects = false;
    auto answer = platform::fetch_capped(system_.http, request, kMaxManifestBytes,
                                         [](std::uint16_t status) { return status == 200; });
    if (auto* error = std::get_if<platform::CappedError>(&answer)) {
      return Failure{error->kind == platform::CappedFailure::over_cap ? "the manifest is larger than allowed"
                                                                      : "no manifest: " + error->text};
    }
    const auto& response = std::get<platform::CappedResponse>(answer);
    if (response.head.status == 204) return std::optional<FoundUpdate>();
    if (response.head.status != 200) return Failure{"the manifest request answered status " + std::to_string(response.head.status)};

    auto found = read_manifest(response.body, current_);
    if (found && *found) (*found)->before_exit = options_.before_exit;
    return found;
  }

  Result<std::vector<std::uint8_t>> download_now(const FoundUpdate& update,
                                                  std::function<void(std::size_t, std::optional<std::uint64_t>)>& on_chunk,
                                                  std::function<void()>& on_finish) {
    platform::HttpRequest request;
    request.url = update.download_url;
    request.headers.push_back({"Accept", "application/octet-stream"});
    request.timeout = update.timeout;
    request.follow_redirects = false;
    PackageReceiver receiver(on_chunk);
    auto outcome = system_.http.exchange(request, receiver);
    if (!outcome) return Failure{outcome.error().message};
    if (outcome->end != platform::HttpEnd::complete) {
      return Failure{receiver.failure.empty() ? "the package did not arrive: " + outcome->error : receiver.failure};
    }
    if (on_finish) on_finish();
    if (auto verified = verify_signature(key_, update.signature, receiver.bytes); !verified) {
      return Failure{verified.error()};
    }
    return std::move(receiver.bytes);
  }

  // A new folder that only this user may enter, under the temporary folder.
  Result<fs::path> private_folder() {
    const fs::path parent = system_.folders.temporary_folder();
    std::error_code missing;
    fs::create_directories(parent, missing);  // a fresh profile may have none yet
    for (int attempt = 0; attempt < 8; ++attempt) {
      std::array<std::uint8_t, kFolderRandomDigits / 2> random{};
      if (!system_.processes.random_bytes(random)) return Failure{"no random bytes for the installer's folder"};
      std::string name(kFolderPrefix);
      for (std::uint8_t byte : random) {
        name += "0123456789abcdef"[byte >> 4];
        name += "0123456789abcdef"[byte & 15];
      }
      std::error_code error;
      const fs::path folder = parent / name;
      if (!fs::create_directory(folder, error)) {
        if (error) return Failure{"cannot make the installer's folder: " + error.message()};
        continue;  // taken
      }
      fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, error);
      if (error) {
        std::error_code ignored;
        fs::remove(folder, ignored);
        return Failure{"cannot make the installer's folder private: " + error.message()};
      }
      return folder;
    }
    return Failure{"cannot make the installer's folder"};
  }

  Result<void> end_half_way(const std::string& why) {
    std::fprintf(stderr, "Pylarix: the update was not installed and Pylarix ends, its modules already stopped: %s\n",
                 why.c_str());
    std::fflush(stderr);
    end_process_(1);
    return Failure{why};
  }

  platform::Platform& system_;
  std::function<void(int)> end_process_;
  BuildOptions options_;
  std::string endpoint_;
  SemanticVersion current_;
  PublicKey key_;
};

class HostService final : public Service {
 public:
  HostService(platform::Platform& system, std::function<void(int)> end_process)
      : system_(system), end_process_(std::move(end_process)) {}

  Result<std::unique_ptr<Updater>> build(BuildOptions options) override {
    if (!options.runtime) return Failure{"the updater has no runtime"};
    if (options.settings.endpoints.size() != 1) return Failure{"the updater needs exactly one endpoint"};
    auto endpoint = system_.http.parse_url(options.settings.endpoints[0]);
    if (!endpoint || endpoint->scheme != "https" || endpoint->host.empty()) {
      return Failure{"the update endpoint is not an https address"};
    }
    if (options.settings.install_mode != "passive") return Failure{"unknown install mode"};
    auto current = parse_semantic_version(options.current_version);
    if (!current) return Failure{"the current version is not a version"};
    auto key = read_public_key(options.settings.pubkey);
    if (!key) return Failure{key.error()};
    std::string url = options.settings.endpoints[0];
    return std::unique_ptr<Updater>(
        std::make_unique<HostUpdater>(system_, end_process_, std::move(options), std::move(url), *current, *key));
  }

 private:
  platform::Platform& system_;
  std::function<void(int)> end_process_;
};

}  // namespace

void end_this_process(int code) {
  std::fflush(nullptr);
  std::_Exit(code);
}

std::shared_ptr<Service> make_service(platform::Platform& system, std::function<void(int code)> end_process) {
  return std::make_shared<HostService>(system, std::move(end_process));
}

void remove_installer_leftovers(platform::Platform& system) {
  std::error_code error;
  std::vector<fs::path> leftovers;
  for (fs::directory_iterator entry(system.folders.temporary_folder(), error), end; !error && entry != end;
       entry.increment(error)) {
    std::error_code ignored;
    if (entry->is_directory(ignored) && !entry->is_symlink(ignored) && is_installer_folder_name(entry->path().filename())) {
      leftovers.push_back(entry->path());
    }
  }
  for (const fs::path& folder : leftovers) {
    std::error_code ignored;  // an installer still running holds its file: a later start retries
    fs::remove_all(folder, ignored);
  }
}

}  // namespace shell::updater
