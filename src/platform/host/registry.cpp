/*
 * Keeps a registry tree as flat records in one state file: a "key" record for each key path and a
 * "value" record for each value, with its type and its data in hex. HostRegistry opens or creates
 * a key and hands out an object that holds the path but no loaded data, so each call on it reads
 * the file again and notices a key deleted meanwhile. Edits run inside an update callback whose
 * answer decides whether the file is written. Scripted faults are taken before any other check.
 */
#include "platform/host/registry.h"
#include "core/unicode/unicode.h"

#include <system_error>

namespace platform::host {
namespace {

constexpr std::string_view file = "registry";

// Only ASCII letters match in either case; other characters must be identical.
bool same_name(std::string_view a, std::string_view b) { return unicode::equal_ignoring_ascii_case(a, b); }

// Splits a key path into its components; nullopt when it is malformed.
std::optional<std::vector<std::string>> components(std::string_view path) {
  // One trailing backslash is allowed: "Software\App\" gives Software and App. An empty path gives
  // an empty list, which stands for the root. A leading or doubled backslash leaves an empty part
  // and makes the path malformed.
  if (path.ends_with('\\')) path.remove_suffix(1);
  std::vector<std::string> parts;
  if (path.empty()) return parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = path.find('\\', start);
    const std::string_view part = path.substr(start, slash == std::string_view::npos ? path.npos : slash - start);
    if (part.empty()) return std::nullopt;
    parts.emplace_back(part);
    if (slash == std::string_view::npos) return parts;
    start = slash + 1;
  }
}

// Rebuilds the path of the first count parts: for Software and App, 1 gives "Software" and 2 gives
// "Software\App". count must not exceed the number of parts.
std::string joined(const std::vector<std::string>& parts, std::size_t count) {
  std::string path;
  for (std::size_t i = 0; i < count; ++i) {
    if (i) path += '\\';
    path += parts[i];
  }
  return path;
}

// A key exists only by its own record; a record for "A\B" does not imply "A". That is why
// create_key writes one for each level.
bool key_listed(const Records& records, std::string_view path) {
  if (path.empty()) return true;  // HKEY_CURRENT_USER itself
  for (const Record& record : records) {
    if (record.size() == 2 && record[0] == "key" && same_name(record[1], path)) return true;
  }
  return false;
}

// Two lowercase digits per byte, high half first, so 0x0F becomes "0f". from_hex relies on the
// lowercase.
std::string to_hex(const std::vector<std::uint8_t>& bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  for (std::uint8_t byte : bytes) {
    text += digits[byte >> 4];
    text += digits[byte & 0xF];
  }
  return text;
}

std::vector<std::uint8_t> from_hex(std::string_view text) {
  // Expects only 0-9 and a-f: "3f" decodes to 3 * 16 + 15 = 63. An odd last digit is ignored.
  const auto digit = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(digit(text[i]) * 16 + digit(text[i + 1])));
  }
  return bytes;
}

Error store_error(const std::system_error& failure) { return windows_error(windows_code_from_errno(failure.code().value())); }

class HostKey final : public RegistryKey {
 public:
  HostKey(StateFolder folder, std::string path, RegistryAccess access)
      : folder_(std::move(folder)), path_(std::move(path)), access_(access) {}

  Result<RegistryValue> get_value(std::string_view name) override {
    if (auto code = value_fault("registry.get_value", name)) return windows_error(*code);
    if (access_ == RegistryAccess::write) return windows_error(win::access_denied);
    try {
      const Records records = folder_.read(file);
      // A missing key and a missing value answer differently: 1018 when the key itself is gone,
      // file_not_found when only the value is.
      if (!key_listed(records, path_)) return windows_error(1018);
      for (const Record& record : records) {
        if (is_value(record, name)) {
          return RegistryValue{static_cast<ValueType>(std::stoul(record[3])), from_hex(record[4])};
        }
      }
      return windows_error(win::file_not_found);
    } catch (const std::system_error& failure) {
      return store_error(failure);
    }
  }

  Result<void> set_value(std::string_view name, const RegistryValue& value) override {
    if (auto code = value_fault("registry.set_value", name)) return windows_error(*code);
    if (access_ == RegistryAccess::read) return windows_error(win::access_denied);
    return change([&](Records& records) -> std::int32_t {
      Record fresh{"value", path_, std::string(name), std::to_string(static_cast<std::uint32_t>(value.type)), to_hex(value.data)};
      for (Record& record : records) {
        if (is_value(record, name)) {
          fresh[2] = record[2];  // the name keeps the letter case it was created with
          // Overwrites the record where it stands, so setting a value again neither adds a
          // duplicate nor changes the order.
          record = std::move(fresh);
          return 0;
        }
      }
      records.push_back(std::move(fresh));
      return 0;
    });
  }

  Result<void> delete_value(std::string_view name) override {
    if (auto code = value_fault("registry.delete_value", name)) return windows_error(*code);
    if (access_ == RegistryAccess::read) return windows_error(win::access_denied);
    return change([&](Records& records) -> std::int32_t {
      for (auto it = records.begin(); it != records.end(); ++it) {
        if (is_value(*it, name)) {
          records.erase(it);
          return 0;
        }
      }
      // A code other than 0 makes change leave the file as it is and return this error.
      return win::file_not_found;
    });
  }

 private:
  // The fault for one value goes first: "registry.get_value:Name" is tried before
  // "registry.get_value". The name is used as the caller spelled it.
  std::optional<std::int32_t> value_fault(std::string_view call, std::string_view name) const {
    if (auto code = folder_.take_fault(std::string(call) + ":" + std::string(name))) return code;
    return folder_.take_fault(call);
  }
  bool is_value(const Record& record, std::string_view name) const {
    // The size check comes first, so the indexing here and in the callers, up to record[4], stays
    // in range.
    return record.size() == 5 && record[0] == "value" && same_name(record[1], path_) && same_name(record[2], name);
  }

  // Runs an edit that answers 0 or a Windows code; the file is written only on 0.
  template <class Edit>
  Result<void> change(Edit edit) {
    // The callback can only answer whether to write, so the Windows code travels out through this
    // variable.
    std::int32_t code = 0;
    try {
      folder_.update(file, [&](Records& records) {
        // Checked on the records being updated, so a value is not written under a key that no
        // longer exists.
        if (!key_listed(records, path_)) {
          code = 1018;  // the key was deleted while open
          return false;
        }
        code = edit(records);
        return code == 0;
      });
    } catch (const std::system_error& failure) {
      return store_error(failure);
    }
    if (code != 0) return windows_error(code);
    return {};
  }

  StateFolder folder_;
  std::string path_;
  RegistryAccess access_;
};

}  // namespace

HostRegistry::HostRegistry(StateFolder folder) : folder_(std::move(folder)) {}

Result<std::unique_ptr<RegistryKey>> HostRegistry::open_key(std::string_view path, RegistryAccess access) {
  if (auto code = folder_.take_fault("registry.open_key")) return windows_error(*code);
  const auto parts = components(path);
  if (!parts) return windows_error(win::bad_pathname);
  try {
    const Records records = folder_.read(file);
    // Joining the parts again drops a trailing backslash, so the path compares equal to the stored
    // one. An empty path opens the root, which needs no record.
    const std::string key = joined(*parts, parts->size());
    if (!key_listed(records, key)) return windows_error(win::file_not_found);
    return std::unique_ptr<RegistryKey>(std::make_unique<HostKey>(folder_, key, access));
  } catch (const std::system_error& failure) {
    return store_error(failure);
  }
}

Result<KeyCreation> HostRegistry::create_key(std::string_view path, RegistryAccess access) {
  if (auto code = folder_.take_fault("registry.create_key")) return windows_error(*code);
  const auto parts = components(path);
  if (!parts) return windows_error(win::bad_pathname);
  const std::string key = joined(*parts, parts->size());
  bool created = false;
  try {
    folder_.update(file, [&](Records& records) {
      // Creates missing parents from the top down. For "A\B\C" with only "A" present it adds "A\B"
      // and "A\B\C". The root has no parts, so nothing is added and created stays false.
      for (std::size_t depth = 1; depth <= parts->size(); ++depth) {
        const std::string prefix = joined(*parts, depth);
        if (!key_listed(records, prefix)) {
          records.push_back({"key", prefix});
          created = true;
        }
      }
      // When all levels were already there the file is not rewritten, and the caller gets the
      // existing key with created false.
      return created;
    });
  } catch (const std::system_error& failure) {
    return store_error(failure);
  }
  return KeyCreation{std::make_unique<HostKey>(folder_, key, access), created};
}

}  // namespace platform::host
