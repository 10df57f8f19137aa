#pragma once
// HKEY_CURRENT_USER kept in the state file "registry": a record per key ("key", path) and per
// value ("value", key path, name, type, data in hex). Every change is a locked
// read-modify-replace of the file, so all processes share one registry.
//
// Fault names: "registry.open_key", "registry.create_key", "registry.get_value",
// "registry.set_value", "registry.delete_value"; the value calls also take a fault of one value
// alone, the call's name followed by ":" and the value's name ("registry.set_value:EnableTransparency").

#include "platform/host/state_folder.h"
#include "platform/registry.h"

namespace platform::host {

class HostRegistry final : public Registry {
 public:
  explicit HostRegistry(StateFolder folder);

  Result<std::unique_ptr<RegistryKey>> open_key(std::string_view path, RegistryAccess access) override;
  Result<KeyCreation> create_key(std::string_view path, RegistryAccess access) override;

 private:
  StateFolder folder_;
};

}  // namespace platform::host
