#pragma once
// The copies the service holds for the account: their list, one copy fetched and checked for the
// page's preview, and the restore that applies one.

#include <string>
#include <string_view>

#include "modules/cloud/cloud.h"
#include "core/json/json.h"
#include "shell/app_handle.h"
#include "shell/result.h"
#include "shell/runtime.h"

namespace cloud {

inline constexpr std::string_view kDamagedListText = "Список копий повреждён";
inline constexpr std::string_view kBadCopyIdText = "Неверный ID копии";
inline constexpr std::string_view kDamagedCopyText = "Копия повреждена";
inline constexpr std::string_view kAccountChangedRestoreText = "Аккаунт изменился; восстановление отменено";

// cloud_list: the service's list, any JSON value, as it was sent (its members in the service's
// order).
shell::Task<shell::Result<json::AsReceived>> cloud_list(shell::AppHandle app);

// The copy under `id`, read strictly and checked. No request goes out for an id this program
// cannot have made.
shell::Task<shell::Result<Snapshot>> fetch_backup_copy(shell::AppHandle app, std::string id);

// cloud_preview. Writes nothing.
shell::Task<shell::Result<Snapshot>> cloud_preview(shell::AppHandle app, std::string id);

// cloud_restore: the copy fetched again and applied, but only while the account that was
// connected before the fetch is still the connected one.
shell::Task<shell::Result<AppSettings>> cloud_restore(shell::AppHandle app, std::string id,
                                                      json::Object current_storage);

}  // namespace cloud
