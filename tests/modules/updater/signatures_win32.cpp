// The signature cases (signature_cases.cpp) over the package that make-signatures signed before
// the suite started: minisign is a Linux program, which the Windows suite cannot start.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "modules/updater/signature_cases.h"
#include "platform/crypto.h"

namespace updater_test {
namespace {

// Binary mode matters on Windows, where text mode would turn CR LF into LF and alter the signed
// bytes. A file that can't be opened throws, with the way to run the suite in the message.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("no " + path.string() + ": run the suite through ctest, which signs it");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The text stays in a local because the encoder is handed a view of its bytes.
std::string base64_of(const std::filesystem::path& path) {
  const std::string text = read_file(path);
  return platform::base64({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

// The key and the signature are kept both raw and encoded: the cases cut the raw form apart and
// encode it again.
SignedPackage read_signed() {
  const char* folder_text = std::getenv("PYLARIX_TEST_SIGNATURES");
  if (!folder_text) throw std::runtime_error("PYLARIX_TEST_SIGNATURES names no folder: run the suite through ctest");
  const std::filesystem::path folder(folder_text);
  SignedPackage made;
  made.package = read_file(folder / "package");
  made.key = base64_of(folder / "key.pub");
  made.key_file = read_file(folder / "key.pub");
  made.signature = base64_of(folder / "package.minisig");
  made.signature_file = read_file(folder / "package.minisig");
  made.legacy = base64_of(folder / "legacy.minisig");
  made.other_key = base64_of(folder / "other.minisig");
  return made;
}

}  // namespace

// The files are read once, on the first call. If that throws, the static stays uninitialised and
// the next call tries again, so each test reports the cause.
const SignedPackage& signed_package() {
  static const SignedPackage made = read_signed();
  return made;
}

}  // namespace updater_test
