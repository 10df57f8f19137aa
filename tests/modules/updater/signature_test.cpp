// The signature cases (signature_cases.cpp) over a package that this run signs with Debian's
// minisign.
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "modules/updater/minisign.h"
#include "modules/updater/signature_cases.h"

namespace updater_test {
namespace {

const std::string kPackage = std::string("\x7f" "ELF the installer\0 with a zero", 30);

// The keys' folder goes when the suite ends.
struct Signed {
  std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("pylarix-signatures-" + std::to_string(::getpid()));
  SignedPackage made;
  Signed() {
    const SigningKey key(folder / "key");
    const SigningKey other(folder / "other");
    made.package = kPackage;
    made.key = key.public_key();
    made.key_file = read_bytes(folder / "key" / "key.pub");
    made.signature = key.sign_bytes(kPackage);
    made.signature_file = read_bytes(folder / "key" / "package.minisig");
    made.legacy = key.sign_bytes(kPackage, true);
    made.other_key = other.sign_bytes(kPackage);
  }
  ~Signed() { std::filesystem::remove_all(folder); }
};

}  // namespace

const SignedPackage& signed_package() {
  static const Signed run;
  return run.made;
}

}  // namespace updater_test
