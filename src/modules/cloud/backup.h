#pragma once
// The backup of the present settings: the command that queues a copy in "cloud-pending.bin" and
// uploads it, the upload of the queued copy (confirmed by the service's echo of its id and of the
// SHA-256 of the exact body), and the thread that retries a queued upload until it goes through or
// a newer backup replaces it.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "modules/cloud/cloud.h"
#include "core/json/json.h"
#include "platform/clock.h"
#include "shell/app_handle.h"
#include "shell/result.h"
#include "shell/runtime.h"

namespace cloud {

inline constexpr std::string_view kAlreadySavedText = "Эти настройки уже сохранены в облаке";
inline constexpr std::string_view kUploadedText = "Настройки загружены в облако";
inline constexpr std::string_view kQueueOfAnotherAccountText =
    "Очередь принадлежит другому аккаунту. Создайте новую копию";
inline constexpr std::string_view kDamagedReplyText = "Ответ облака повреждён";
inline constexpr std::string_view kUnconfirmedText = "Сервер не подтвердил целостность копии";
inline constexpr std::string_view kStateUnavailableText = "Состояние облака недоступно";
// A queue whose id this program cannot have made; it could never be sent, so it is dropped.
inline constexpr std::string_view kBadQueuedIdText =
    "Очередь с неверным ID копии удалена. Создайте новую копию";

// The upload thread looks at the queue every this many ticks after an attempt.
inline constexpr std::uint32_t kTicksBetweenAttempts = 60;
inline constexpr std::chrono::seconds kUploaderTick{1};

// 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

// Nothing when the service's reply confirms the upload of `id` whose body had `digest`: a JSON
// object whose "id" and "digest" are strings equal to them, byte for byte.
shell::Result<void> check_upload_echo(std::string_view reply, std::string_view id, std::string_view digest);

// cloud_backup: "Эти настройки уже сохранены в облаке" when the last confirmed upload holds the
// same settings for the same account and nothing is queued, else the copy queued and uploaded:
// "Настройки загружены в облако", or the upload's failure text as an error, the copy staying
// queued for the upload thread.
shell::Task<shell::Result<std::string>> cloud_backup(shell::AppHandle app, json::Object storage);

// Uploads the queued copy; on the service's confirmation it becomes "cloud-last-upload.bin" and
// the queue is removed. The callers hold the busy flag and report the outcome.
shell::Task<shell::Result<void>> upload_pending_copy(shell::AppHandle app);
// The same on the calling thread.
shell::Result<void> upload_pending_copy_blocking(const shell::AppHandle& app);

// One pass of the upload thread, its sleep left out; `counter` is the thread's tick count.
void uploader_tick(const shell::AppHandle& app, std::uint32_t& counter);

// The upload thread, ticking on the platform's clock or on the one given; it ends on the state's
// stop flag.
void start_cloud_uploader(const shell::AppHandle& app);
void start_cloud_uploader(const shell::AppHandle& app, platform::Clock& clock);
// Raises the stop flag and waits for the thread, an upload already running included.
void stop_cloud_uploader(const shell::AppHandle& app);

}  // namespace cloud
