/*
 * Answers whether a key is held, from one of two sources. PolledKeyboard keeps a snapshot from
 * read_keys and shares it between callers under a mutex, while HostKeyboard reads the "keys"
 * records anew on each call. The static setters script those records, one decimal key code in
 * each.
 */
#include "platform/host/keyboard.h"

#include <algorithm>
#include <string>
#include <system_error>

namespace platform::host {
namespace {

constexpr std::string_view kKeysFile = "keys";
constexpr auto kReadingLasts = std::chrono::milliseconds(1);

// Codes 0 and 255 are out of range and read as not held, before any lock or file is touched.
bool valid_key(std::uint32_t virtual_key) { return virtual_key >= 1 && virtual_key <= 254; }

std::int16_t state_of(bool down) { return down ? static_cast<std::int16_t>(key_down_bit) : 0; }

}  // namespace

std::int16_t PolledKeyboard::async_key_state(std::uint32_t virtual_key) {
  if (!valid_key(virtual_key)) return 0;
  std::lock_guard lock(mutex_);
  const auto now = std::chrono::steady_clock::now();
  // One snapshot serves all calls within a millisecond, so a scan over many keys costs few
  // readings.
  if (!read_once_ || now - read_at_ >= kReadingLasts) {
    keys_ = read_keys();
    read_at_ = now;
    read_once_ = true;
  }
  return state_of(keys_.test(virtual_key));
}

std::int16_t HostKeyboard::async_key_state(std::uint32_t virtual_key) {
  if (!valid_key(virtual_key)) return 0;
  const std::string wanted = std::to_string(virtual_key);
  try {
    const Records held = folder_.read(kKeysFile);
    return state_of(std::any_of(held.begin(), held.end(),
                                [&](const Record& r) { return !r.empty() && r[0] == wanted; }));
  } catch (const std::system_error&) {
    return 0;  // an unreadable state is a keyboard with nothing held
  }
}

void HostKeyboard::set_key(const StateFolder& folder, std::uint32_t virtual_key, bool down) {
  const std::string key = std::to_string(virtual_key);
  folder.update(kKeysFile, [&](Records& held) {
    const auto it = std::find_if(held.begin(), held.end(), [&](const Record& r) { return !r.empty() && r[0] == key; });
    // Already in the wanted state: pressing 65 twice leaves one record. Past this line, a release
    // has a valid iterator to erase.
    if (down == (it != held.end())) return false;
    if (down) {
      held.push_back({key});
    } else {
      held.erase(it);
    }
    return true;
  });
}

void HostKeyboard::set_keys_down(const StateFolder& folder, const std::vector<std::uint32_t>& virtual_keys) {
  folder.update(kKeysFile, [&](Records& held) {
    held.clear();
    for (std::uint32_t key : virtual_keys) held.push_back({std::to_string(key)});
    return true;
  });
}

}  // namespace platform::host
