// Data-protection decryption on any bytes, as a cloud file or the account token is opened: under
// the user's key (a fixed one, that of the seeds) a blob either opens or fails with 13, "The data
// is invalid."; one that opens closes on any changed byte, and its bytes protected again open to
// the same bytes.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "platform/host/data_protection.h"

namespace {

namespace fs = std::filesystem;

void check(bool condition) {
  if (!condition) std::abort();
}

// The key of the seeds (tests/fuzz/seeds/fuzz_data_protection).
constexpr std::uint8_t kKey[32] = {0x50, 0x79, 0x6c, 0x61, 0x72, 0x69, 0x78, 0x20, 0x66, 0x75, 0x7a, 0x7a,
                                   0x20, 0x6b, 0x65, 0x79, 0x20, 0x6f, 0x66, 0x20, 0x74, 0x68, 0x65, 0x20,
                                   0x73, 0x65, 0x65, 0x64, 0x73, 0x2e, 0x2e, 0x2e};

fs::path state_folder;

void remove_state_folder() {
  std::error_code ignored;
  fs::remove_all(state_folder, ignored);
}

platform::host::HostDataProtection& protection() {
  static platform::host::HostDataProtection* made = [] {
    std::string folder = (fs::temp_directory_path() / "pylarix-fuzz-dpapi-XXXXXX").string();
    check(::mkdtemp(folder.data()) != nullptr);
    state_folder = folder;
    std::atexit(remove_state_folder);
    auto* protection = new platform::host::HostDataProtection(platform::host::StateFolder(state_folder), "fuzz");
    std::ofstream(protection->key_path(), std::ios::binary).write(reinterpret_cast<const char*>(kKey), sizeof kKey);
    return protection;
  }();
  return *made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  platform::host::HostDataProtection& dpapi = protection();
  const std::span<const std::uint8_t> blob(data, size);
  auto plain = dpapi.unprotect(blob);
  if (!plain) {
    check(plain.error().code == 13);
    return 0;
  }
  std::vector<std::uint8_t> changed(blob.begin(), blob.end());
  changed[size > 0 ? data[0] % size : 0] ^= 0x20;
  check(!dpapi.unprotect(changed));
  changed.assign(blob.begin(), blob.end() - 1);
  check(!dpapi.unprotect(changed));

  auto again = dpapi.protect(*plain);
  check(again.ok());
  auto opened = dpapi.unprotect(*again);
  check(opened.ok() && *opened == *plain);
  return 0;
}
