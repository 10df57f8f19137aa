#pragma once
// HKEY_CURRENT_USER through the registry calls themselves (RegCreateKeyExW, RegOpenKeyExW,
// RegQueryValueExW, RegSetValueExW, RegDeleteValueW). Errors are the calls' own codes.

#include "platform/registry.h"

namespace platform::win32 {

class Win32Registry final : public Registry {
 public:
  Result<std::unique_ptr<RegistryKey>> open_key(std::string_view path, RegistryAccess access) override;
  Result<KeyCreation> create_key(std::string_view path, RegistryAccess access) override;
};

}  // namespace platform::win32
