/*
 * Opens or creates keys under HKEY_CURRENT_USER and reads, writes and deletes their values.
 * Win32Registry turns a path into a Win32Key, which owns the HKEY and closes it when destroyed;
 * the access chosen at opening limits what its methods can do later. Registry calls return their
 * status directly, so errors are built from that and not from the last error.
 */
#include "platform/win32/registry.h"

#include "platform/win32/handle.h"

namespace platform::win32 {
namespace {

REGSAM sam_of(RegistryAccess access) {
  switch (access) {
    case RegistryAccess::read: return KEY_READ;
    case RegistryAccess::write: return KEY_WRITE;
    case RegistryAccess::all: return KEY_ALL_ACCESS;
  }
  // Reached only by a value outside the enumerators, which gets read access.
  return KEY_READ;
}

class Win32Key final : public RegistryKey {
 public:
  explicit Win32Key(HKEY key) : key_(key) {}
  ~Win32Key() override { ::RegCloseKey(key_); }
  // A copy would close the same key twice.
  Win32Key(const Win32Key&) = delete;
  Win32Key& operator=(const Win32Key&) = delete;

  Result<RegistryValue> get_value(std::string_view name) override {
    const std::wstring value_name = wide(name);
    // The value may grow between the size query and the read: ask again while it does.
    for (;;) {
      DWORD type = 0;
      DWORD size = 0;
      // Without a data buffer the call reports only the size to allocate; a missing value ends
      // here as an error.
      LSTATUS status = ::RegQueryValueExW(key_, value_name.c_str(), nullptr, &type, nullptr, &size);
      if (status != ERROR_SUCCESS) return error_of(status);
      RegistryValue value{static_cast<ValueType>(type), std::vector<std::uint8_t>(size)};
      status = ::RegQueryValueExW(key_, value_name.c_str(), nullptr, &type, value.data.data(), &size);
      if (status == ERROR_MORE_DATA) continue;
      if (status != ERROR_SUCCESS) return error_of(status);
      // Type and size are taken again from the read itself, as the value may have been replaced
      // since the query: if 10 bytes were announced and 4 read, the vector shrinks to 4.
      value.type = static_cast<ValueType>(type);
      value.data.resize(size);
      return value;
    }
  }

  Result<void> set_value(std::string_view name, const RegistryValue& value) override {
    // The bytes are stored as given, so for string types the data must already include the
    // terminating null.
    const LSTATUS status = ::RegSetValueExW(key_, wide(name).c_str(), 0, static_cast<DWORD>(value.type),
                                            value.data.data(), static_cast<DWORD>(value.data.size()));
    if (status != ERROR_SUCCESS) return error_of(status);
    return {};
  }

  Result<void> delete_value(std::string_view name) override {
    const LSTATUS status = ::RegDeleteValueW(key_, wide(name).c_str());
    if (status != ERROR_SUCCESS) return error_of(status);
    return {};
  }

 private:
  HKEY key_;
};

}  // namespace

Result<std::unique_ptr<RegistryKey>> Win32Registry::open_key(std::string_view path, RegistryAccess access) {
  HKEY key = nullptr;
  const LSTATUS status = ::RegOpenKeyExW(HKEY_CURRENT_USER, wide(path).c_str(), 0, sam_of(access), &key);
  if (status != ERROR_SUCCESS) return error_of(status);
  return std::unique_ptr<RegistryKey>(std::make_unique<Win32Key>(key));
}

Result<KeyCreation> Win32Registry::create_key(std::string_view path, RegistryAccess access) {
  HKEY key = nullptr;
  DWORD disposition = 0;
  // Opens the key if it exists and otherwise creates it along with missing parents; only the
  // disposition tells which happened.
  const LSTATUS status = ::RegCreateKeyExW(HKEY_CURRENT_USER, wide(path).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                           sam_of(access), nullptr, &key, &disposition);
  if (status != ERROR_SUCCESS) return error_of(status);
  return KeyCreation{std::make_unique<Win32Key>(key), disposition == REG_CREATED_NEW_KEY};
}

}  // namespace platform::win32
