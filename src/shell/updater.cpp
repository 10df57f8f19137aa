/*
 * Finds, downloads and starts an update of the program. A Service checks the settings and builds
 * an Updater, whose check fetches the manifest and yields an update if a newer one is offered. Its
 * download writes that package to a fresh private folder and verifies it; its install verifies the
 * bytes again through the handle they run from, starts the installer held, runs the exit step and
 * ends this process. A PackageFile owns the folder between the two and removes it when destroyed,
 * and remove_installer_leftovers clears folders that outlived their process.
 */
#include "shell/updater.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <system_error>
#include <vector>

#include "shell/http_task.h"
#include "shell/update_signature.h"

namespace shell::updater {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kInstallerName = "pylarix-setup.exe";
constexpr std::string_view kFolderPrefix = "pylarix-update-";
// Two lowercase hex digits for each of the 8 random bytes that private_folder draws.
// is_installer_folder_name recognises leftovers by the same count, so the two must change
// together.
constexpr std::size_t kFolderRandomDigits = 16;

bool is_installer_folder_name(const fs::path& file_name) {
  const std::u8string wide = file_name.u8string();
  const std::string name(wide.begin(), wide.end());
  return name.size() == kFolderPrefix.size() + kFolderRandomDigits && name.starts_with(kFolderPrefix) &&
         name.find_first_not_of("0123456789abcdef", kFolderPrefix.size()) == std::string::npos;
}

// The search goes on after the inserted text, so a value that contains the placeholder is not
// replaced again. what must not be empty, or the loop would not end.
void replace_all(std::string& text, std::string_view what, std::string_view with) {
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
}

// Writes the package to its file under the cap as it comes, reporting each piece. On the network
// thread.
class PackageReceiver final : public platform::HttpReceiver {
 public:
  PackageReceiver(platform::OpenFile& file, std::function<void(std::size_t, std::optional<std::uint64_t>)>& on_chunk)
      : file_(file), on_chunk_(on_chunk) {}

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
    if (total_) {
      if (auto reserved = file_.reserve(*total_); !reserved) {
        failure = "cannot write the package: " + reserved.error().message;
        return false;
      }
    }
    return true;
  }

  bool on_body(std::span<const std::uint8_t> piece) override {
    // Counts what really arrives, since a declared length may be missing or wrong. received_ never
    // passes the cap, so the subtraction cannot wrap: with a cap of 100 and 90 received, a piece
    // of 10 is taken and one of 11 refused.
    if (piece.size() > kMaxPackageBytes - received_) {
      failure = "the package is larger than allowed";
      return false;
    }
    if (auto written = file_.write_all(piece); !written) {
      failure = "cannot write the package: " + written.error().message;
      return false;
    }
    received_ += piece.size();
    if (on_chunk_) on_chunk_(piece.size(), total_);
    return true;
  }

  // Set before a callback returns false; download reports it in place of the transport's own
  // error.
  std::string failure;

 private:
  platform::OpenFile& file_;
  std::function<void(std::size_t, std::optional<std::uint64_t>)>& on_chunk_;
  std::optional<std::uint64_t> total_;
  std::size_t received_ = 0;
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
    auto pending = http_fetch_capped(system_.http, manifest_request(), kMaxManifestBytes,
                                     [](std::uint16_t status) { return status == 200; });
    auto answer = co_await std::move(pending);
    co_return found_in(std::move(answer));
  }

  // update is held by reference across the wait and its signature is read afterwards, so the
  // caller must keep it alive until the task is done. on_chunk and on_finish are taken by value
  // and live in the coroutine's frame. on_finish tells that the bytes have arrived, not that they
  // are verified.
  Task<Result<std::unique_ptr<PackageFile>>> download(
      const FoundUpdate& update, std::function<void(std::size_t, std::optional<std::uint64_t>)> on_chunk,
      std::function<void()> on_finish) override {
    auto folder = private_folder();
    if (!folder) co_return Failure{folder.error()};
    // From here every way out that is not the package removes its folder.
    auto package = std::make_unique<PackageFile>(std::move(*folder));
    auto file = system_.files.create_new(package->path(), 0);
    if (!file) co_return Failure{"cannot write the package: " + file.error().message};

    platform::HttpRequest request;
    request.url = update.download_url;
    request.headers.push_back({"Accept", "application/octet-stream"});
    request.timeout = update.timeout;
    request.follow_redirects = false;
    PackageReceiver receiver(**file, on_chunk);
    auto pending = http_exchange(system_.http, std::move(request), receiver);
    auto outcome = co_await std::move(pending);
    (*file)->close();
    if (!outcome) co_return Failure{outcome.error().message};
    if (outcome->end != platform::HttpEnd::complete) {
      co_return Failure{receiver.failure.empty() ? "the package did not arrive: " + outcome->error : receiver.failure};
    }
    if (on_finish) on_finish();
    if (auto verified = verify_signature_of_file(key_, update.signature, package->path()); !verified) {
      co_return Failure{verified.error()};
    }
    co_return std::move(package);
  }

  // The order matters: open, verify, start held, exit step, resume, end the process. A failure
  // before the exit step returns to the caller with the modules still running; a later one goes
  // through give_up, which ends the process with code 1.
  Result<void> install(const FoundUpdate& update, const PackageFile& package) override {
    std::error_code ignored;
    fs::permissions(package.path(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::owner_exec,
                    fs::perm_options::replace, ignored);
    // What runs is read through the handle it runs from: it must be what was verified.
    auto program = system_.children.open_program(package.path());
    if (!program) return Failure{"cannot open the installer: " + program.error().message};
    auto bytes = (*program)->read_all();
    if (!bytes) return Failure{"cannot open the installer: " + bytes.error().message};
    if (!system_.children.is_program_image(*bytes)) return Failure{"the package is not a program of this system"};
    // The form that takes bytes is used because the one that takes a path would open the file
    // anew, apart from this handle.
    if (!verify_signature(key_, update.signature, *bytes)) return Failure{"the installer is not the verified package"};
    bytes->clear();
    bytes->shrink_to_fit();

    platform::ChildOptions start;
    start.pipe_output = false;
    start.end_with_this_process = false;
    // Held, the installer exists but does not run until resume, so a failure to start it shows
    // before the exit step has stopped anything.
    start.held = true;
    auto installer = system_.children.start(**program, {std::string(kPassiveArgument)}, start);
    if (!installer) return Failure{"cannot start the installer: " + installer.error().message};

    // A held installer that is ended never runs; the package's folder goes with the package, or
    // at the next start when the process ends first.
    auto give_up = [&](const std::string& why) {
      // wait is called only after a successful kill, since a held process that was not ended would
      // never finish. Both handles are let go before end_half_way, because end_process_ may not
      // return and then no destructor here would run.
      if ((*installer)->kill()) (void)(*installer)->wait();
      installer->reset();
      program->reset();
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
    // The installer runs from the package's folder now; the next start of the program removes it.
    end_process_(0);
    return {};
  }

 private:
  // Fills the endpoint's placeholders: a path ending in /{{target}}/{{current_version}} gets
  // kTarget and the running version, such as 1.4.0. A placeholder that the endpoint does not hold
  // is skipped.
  platform::HttpRequest manifest_request() const {
    std::string url = endpoint_;
    replace_all(url, "{{target}}", kTarget);
    replace_all(url, "{{arch}}", kArch);
    replace_all(url, "{{current_version}}", current_.text());
    platform::HttpRequest request;
    request.url = std::move(url);
    request.headers.push_back({"Accept", "application/json"});
    request.timeout = options_.timeout;
    request.follow_redirects = false;
    return request;
  }

  Result<std::optional<FoundUpdate>> found_in(std::variant<platform::CappedResponse, platform::CappedError> answer) {
    if (auto* error = std::get_if<platform::CappedError>(&answer)) {
      return Failure{error->kind == platform::CappedFailure::over_cap ? "the manifest is larger than allowed"
                                                                      : "no manifest: " + error->text};
    }
    const auto& response = std::get<platform::CappedResponse>(answer);
    if (response.head.status == 204) return std::optional<FoundUpdate>();
    if (response.head.status != 200) return Failure{"the manifest request answered status " + std::to_string(response.head.status)};

    auto found = read_manifest(response.body, current_);
    // found tests that the manifest was read, *found that it offers something newer. The exit step
    // is added here because read_manifest is given only the body and the current version.
    if (found && *found) (*found)->before_exit = options_.before_exit;
    return found;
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
      // create_directory returns false without an error when the folder exists already. Such a
      // folder was not made by this call, so another name is drawn instead of using it.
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
    // Parsed only to be checked; the updater gets the text as set, in which manifest_request looks
    // for its placeholders.
    auto endpoint = system_.http.parse_url(options.settings.endpoints[0]);
    if (!endpoint || endpoint->scheme != "https" || endpoint->host.empty()) {
      return Failure{"the update endpoint is not an https address"};
    }
    if (options.settings.install_mode != "passive") return Failure{"unknown install mode"};
    auto current = parse_semantic_version(options.current_version);
    if (!current) return Failure{"the current version is not a version"};
    auto key = read_public_key(options.settings.pubkey);
    if (!key) return Failure{key.error()};
    // Copied before options is moved from in the call below. end_process_ is copied there, not
    // moved, so that one service can build more than one updater.
    std::string url = options.settings.endpoints[0];
    return std::unique_ptr<Updater>(
        std::make_unique<HostUpdater>(system_, end_process_, std::move(options), std::move(url), *current, *key));
  }

 private:
  platform::Platform& system_;
  std::function<void(int)> end_process_;
};

}  // namespace

// path_ is built from the member, since the parameter is already moved from; this needs folder_
// declared ahead of path_ in the class.
PackageFile::PackageFile(std::filesystem::path folder)
    : folder_(std::move(folder)), path_(folder_ / kInstallerName) {}

// Errors are dropped: a folder that cannot be removed now is left for remove_installer_leftovers.
PackageFile::~PackageFile() {
  std::error_code ignored;
  fs::remove_all(folder_, ignored);
}

// _Exit runs no destructors and no atexit handlers and need not flush streams, so the output
// streams are flushed first.
void end_this_process(int code) {
  std::fflush(nullptr);
  std::_Exit(code);
}

std::shared_ptr<Service> make_service(platform::Platform& system, std::function<void(int code)> end_process) {
  return std::make_shared<HostService>(system, std::move(end_process));
}

// Collects the folders first and deletes them after, because it is unspecified whether a directory
// iterator notices entries removed while it runs. An error ends the listing, and what was found by
// then is still removed.
void remove_installer_leftovers(platform::Platform& system) {
  std::error_code error;
  std::vector<fs::path> leftovers;
  for (fs::directory_iterator entry(system.folders.temporary_folder(), error), end; !error && entry != end;
       entry.increment(error)) {
    std::error_code ignored;
    // is_directory follows a symbolic link, so the link is tested apart: a link with a matching
    // name is left alone.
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
