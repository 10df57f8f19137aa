#pragma once
// The registry under HKEY_CURRENT_USER (RegCreateKeyEx, RegOpenKeyEx, RegQueryValueEx,
// RegSetValueEx, RegDeleteValue).
//
// Key paths are relative to HKEY_CURRENT_USER, components separated by back-slashes
// ("Software\Microsoft\Windows\CurrentVersion\Run"); key and value names compare without regard
// to letter case. Value data is kept as Windows keeps it: texts in UTF-16LE with their
// terminating zero, numbers little-endian. Errors carry Windows codes: 2 for a missing key or
// value, 5 for an operation the key's access does not allow, 161 for a malformed path.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace platform {

enum class ValueType : std::uint32_t {
  none = 0,
  sz = 1,         // REG_SZ
  expand_sz = 2,  // REG_EXPAND_SZ
  binary = 3,     // REG_BINARY
  dword = 4,      // REG_DWORD
  dword_big_endian = 5,  // REG_DWORD_BIG_ENDIAN
  multi_sz = 7,   // REG_MULTI_SZ
  qword = 11,     // REG_QWORD
};

struct RegistryValue {
  ValueType type = ValueType::none;
  std::vector<std::uint8_t> data;

  static RegistryValue text(std::string_view utf8, ValueType type = ValueType::sz);
  static RegistryValue texts(const std::vector<std::string>& utf8);
  static RegistryValue dword(std::uint32_t value);
  static RegistryValue qword(std::uint64_t value);
  static RegistryValue binary(std::vector<std::uint8_t> bytes);

  // REG_SZ / REG_EXPAND_SZ as UTF-8, trailing zeros dropped; nullopt for any other type.
  std::optional<std::string> as_text() const;
  std::optional<std::vector<std::string>> as_texts() const;  // REG_MULTI_SZ
  std::optional<std::uint32_t> as_dword() const;             // REG_DWORD of 4 bytes
  std::optional<std::uint64_t> as_qword() const;             // REG_QWORD of 8 bytes

  friend bool operator==(const RegistryValue&, const RegistryValue&) = default;
};

enum class RegistryAccess { read, write, all };

// An open key (HKEY). Queries need read access, changes write access.
class RegistryKey {
 public:
  virtual ~RegistryKey() = default;
  virtual Result<RegistryValue> get_value(std::string_view name) = 0;
  virtual Result<void> set_value(std::string_view name, const RegistryValue& value) = 0;
  virtual Result<void> delete_value(std::string_view name) = 0;
};

struct KeyCreation {
  std::unique_ptr<RegistryKey> key;
  bool created = false;  // REG_CREATED_NEW_KEY, else REG_OPENED_EXISTING_KEY
};

class Registry {
 public:
  virtual ~Registry() = default;
  virtual Result<std::unique_ptr<RegistryKey>> open_key(std::string_view path, RegistryAccess access) = 0;
  // Creates the key and any missing parents.
  virtual Result<KeyCreation> create_key(std::string_view path, RegistryAccess access) = 0;
};

}  // namespace platform
