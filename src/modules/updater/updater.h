#pragma once
// Update check, download and install through the framework's updater service. The three commands
// share one busy flag; the check keeps what it found, the download the verified package, and the
// install hands that package to the service, which starts the installer and ends the program.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/url/url.h"
#include "platform/clock.h"
#include "platform/http.h"
#include "shell/app_handle.h"
#include "shell/guarded.h"
#include "shell/result.h"
#include "shell/runtime.h"
#include "shell/updater.h"
#include "modules/updater/records.h"
#include "modules/module.h"

namespace updater {

struct DownloadedPackage {
  std::string version;
  // The installer as downloaded and verified, in its file; not held in memory.
  std::unique_ptr<shell::updater::PackageFile> file;
};

struct UpdateState {
  explicit UpdateState(std::function<void(const shell::AppHandle&)> program_exit_step = {})
      : exit_step(std::move(program_exit_step)) {}

  // What the last successful check found (its hook left out: the install attaches its own).
  shell::Guarded<std::optional<shell::updater::FoundUpdate>> found_update;
  shell::Guarded<std::optional<DownloadedPackage>> downloaded_package;
  // One check, download or install at a time (shell::BusyFlag).
  std::atomic<bool> busy{false};
  // The program's exit step, which runs just before an installer starts.
  std::function<void(const shell::AppHandle&)> exit_step;
};

inline constexpr std::chrono::milliseconds kCheckTimeout = std::chrono::seconds(15);
inline constexpr std::chrono::milliseconds kDownloadTimeout = std::chrono::seconds(300);
inline constexpr std::chrono::milliseconds kProgressInterval = std::chrono::milliseconds(100);
inline constexpr std::size_t kNotesLimit = 12000;  // code points

inline constexpr std::string_view kBusyText = "Обновление уже проверяется или загружается";
inline constexpr std::string_view kCannotStartCheckText = "Не удалось запустить проверку обновлений";
inline constexpr std::string_view kCheckFailedText =
    "Не удалось проверить обновления. Проверьте подключение к интернету и повторите попытку.";
inline constexpr std::string_view kBadUrlFromServerText = "Сервер вернул недопустимый адрес обновления";
inline constexpr std::string_view kCannotStoreFoundText = "Не удалось сохранить сведения об обновлении";
inline constexpr std::string_view kCannotClearPackageText = "Не удалось очистить пакет обновления";
inline constexpr std::string_view kCannotReadFoundText = "Не удалось прочитать сведения об обновлении";
inline constexpr std::string_view kCheckFirstText = "Сначала проверьте наличие новой версии";
inline constexpr std::string_view kBadUrlText = "Недопустимый адрес обновления";
inline constexpr std::string_view kCannotReadDownloadedText = "Не удалось прочитать пакет обновления";
inline constexpr std::string_view kDownloadFailedText =
    "Не удалось загрузить или проверить подпись обновления. Текущая версия сохранена; попробуйте ещё раз.";
inline constexpr std::string_view kCannotStoreDownloadedText = "Не удалось сохранить загруженный пакет";
inline constexpr std::string_view kStaleText = "Обновление устарело. Повторите проверку.";
inline constexpr std::string_view kCannotReadPackageText = "Не удалось прочитать пакет";
inline constexpr std::string_view kDownloadFirstText = "Сначала загрузите и проверьте обновление";
inline constexpr std::string_view kOtherVersionText = "Загружен пакет другой версии. Повторите проверку.";
inline constexpr std::string_view kInstallTaskFailedText = "Не удалось запустить установку обновления";
inline constexpr std::string_view kInstallFailedText =
    "Не удалось запустить установку. Текущая версия сохранена; повторите попытку.";
inline constexpr std::string_view kCannotKeepPackageText = "Не удалось сохранить пакет для повторной попытки";

// Whether a package may be downloaded from this address, as the URL standard parses it (dot
// segments, percent-encoded ones too, and back-slashes resolved first): https, the update host
// only, no port but 443, no user name or password, a path under "/pylarix/updates/" ending ".exe"
// (case matters), and no query or fragment, not even an empty one.
bool is_allowed_update_url(const url::Url& address, std::string_view update_host);

// The first kNotesLimit code points of the notes.
std::string cut_notes(std::string_view notes);

// The hook the service runs just before the installer starts: the program's exit step, then the
// framework's clean-up before exit.
std::function<void()> before_update_exit(shell::AppHandle app);

// The "updater-progress" events of one download: a piece is reported when at least
// kProgressInterval has passed since the last report (the first always is), the end of the body
// once as "verifying".
class ProgressReporter {
 public:
  ProgressReporter(platform::Clock& clock, std::string version, std::function<void(const UpdateProgress&)> emit);
  void on_chunk(std::size_t length, std::optional<std::uint64_t> total);
  void on_finish();

 private:
  platform::Clock& clock_;
  std::string version_;
  std::function<void(const UpdateProgress&)> emit_;
  std::uint64_t downloaded_ = 0;
  platform::Clock::Monotonic last_;
};

// The commands; the command table lets only the main window call them.
shell::Task<shell::Result<UpdateCheck>> updater_check(shell::AppHandle app);
shell::Task<shell::Result<void>> updater_download(shell::AppHandle app, std::string version);
// Ends the program when it succeeds; null when the service returns instead.
shell::Task<shell::Result<void>> updater_install(shell::AppHandle app, std::string version);

// The module in the program's start and exit (module.cpp).
extern const modules::Descriptor descriptor;

}  // namespace updater
