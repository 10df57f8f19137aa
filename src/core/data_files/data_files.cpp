#include "core/data_files/data_files.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

namespace data_files {
namespace {

namespace fs = std::filesystem;

platform::Error own_error(std::string_view text) { return {0, std::string(text)}; }

std::optional<fs::path> environment_path(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  return fs::path(value);
}

std::optional<fs::path> configuration_home() {
#ifdef _WIN32
  // The roaming application-data folder, as Windows names it to every process.
  if (auto roaming = environment_path("APPDATA"); roaming && roaming->is_absolute()) return roaming;
  return std::nullopt;
#endif
  // A relative XDG_CONFIG_HOME is invalid by the base-directory rules and is passed over.
  if (auto xdg = environment_path("XDG_CONFIG_HOME"); xdg && xdg->is_absolute()) return xdg;
  if (auto home = environment_path("HOME")) return *home / ".config";
  return std::nullopt;
}

}  // namespace

platform::Result<std::string> read_whole_file(const fs::path& path) {
#ifdef _WIN32
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(::_wfopen(path.c_str(), L"rb"), &std::fclose);
#else
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
#endif
  if (!file) return platform::posix_error(errno);
  std::string text;
  // Room for the whole file at once: growing by doubling would copy a large file several times.
  std::error_code unknown_size;
  const auto size = fs::file_size(path, unknown_size);
  if (!unknown_size) text.reserve(size);
  char buffer[16384];
  while (true) {
    const std::size_t got = std::fread(buffer, 1, sizeof buffer, file.get());
    text.append(buffer, got);
    if (got < sizeof buffer) break;
  }
  if (std::ferror(file.get())) return platform::posix_error(errno);
  return text;
}

std::optional<fs::path> data_folder_location() {
  if (auto folder = environment_path(std::string(data_folder_variable).c_str())) return folder;
  if (auto home = configuration_home()) return *home / application_identifier;
  return std::nullopt;
}

platform::Result<fs::path> data_folder() {
  std::optional<fs::path> folder = data_folder_location();
  if (!folder) return own_error(unknown_path_text);
  std::error_code failure;
  fs::create_directories(*folder, failure);
  if (failure) return platform::posix_error(failure.value());
  return *folder;
}

platform::Result<fs::path> app_data_file(std::string_view name) {
  platform::Result<fs::path> folder = data_folder();
  if (!folder) return folder.error();
  return *folder / name;
}

fs::path temporary_path(const fs::path& target, std::span<const std::uint8_t, 16> random) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string extension;
  for (std::uint8_t byte : random) {
    extension += digits[byte >> 4];
    extension += digits[byte & 0xF];
  }
  extension += ".tmp";
  fs::path temporary = target;
  temporary.replace_extension(extension);
  return temporary;
}

platform::Result<void> atomic_write_settings(platform::Files& files, platform::Processes& processes,
                                             const fs::path& target, std::span<const std::uint8_t> bytes) {
  std::array<std::uint8_t, 16> random{};
  if (!processes.random_bytes(random)) return own_error(no_random_text);
  const fs::path temporary = temporary_path(target, random);

  auto created = files.create_new(temporary, platform::file_share::read | platform::file_share::write |
                                                 platform::file_share::remove);
  // A name we did not create is not ours to delete.
  if (!created) return created.error();
  std::unique_ptr<platform::OpenFile> file = std::move(*created);

  platform::Result<void> outcome = file->write_all(bytes);
  if (outcome) outcome = file->flush();
  if (outcome) outcome = file->rename_to(target);
  // Makes the rename itself survive a power cut. The target already holds the new bytes, so a
  // failure here does not turn the write into a failure.
  if (outcome && target.has_parent_path()) (void)files.sync_folder(target.parent_path());
  file->close();
  // After a rename the name is gone; after a failed step this removes the partial file.
  (void)files.remove_file(temporary);
  return outcome;
}

namespace {

bool is_write_temporary(std::string_view name) {
  constexpr std::string_view suffix = ".tmp";
  constexpr std::size_t digits = 32;
  if (name.size() < 1 + digits + suffix.size() || !name.ends_with(suffix)) return false;
  const std::size_t start = name.size() - suffix.size() - digits;
  if (name[start - 1] != '.') return false;
  for (char c : name.substr(start, digits)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

void remove_write_leftovers(platform::Files& files, const fs::path& folder) {
  std::error_code error;
  std::vector<fs::path> leftovers;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
    std::error_code kind;
    if (entry.is_regular_file(kind) && is_write_temporary(entry.path().filename().string())) {
      leftovers.push_back(entry.path());
    }
  }
  for (const fs::path& path : leftovers) (void)files.remove_file(path);
}

platform::Result<void> atomic_write_settings(platform::Files& files, platform::Processes& processes,
                                             const fs::path& target, std::string_view bytes) {
  return atomic_write_settings(files, processes, target,
                               std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

platform::Result<std::vector<std::uint8_t>> dpapi_transform(platform::DataProtection& protection,
                                                            std::span<const std::uint8_t> bytes, Transform transform) {
  // The system call takes a 32-bit length; a longer buffer would be cut short, not protected.
  if (bytes.size() > std::numeric_limits<std::uint32_t>::max()) return own_error(protection_failed_text);
  auto result = transform == Transform::protect ? protection.protect(bytes) : protection.unprotect(bytes);
  if (!result) return own_error(protection_failed_text);
  return std::move(*result);
}

void emit_settings_changed(const EmitTo& emit_to) {
  if (emit_to) emit_to("main", "settings-changed", "null");
}

}  // namespace data_files
