#pragma once
// A package signed by Debian's minisign with this run's key, in every form the signature cases
// need. The Linux suite signs it at run time; the Windows suite, which cannot start minisign
// under wine, reads what the run made before it started (make-signatures).

#include <string>

namespace updater_test {

struct SignedPackage {
  std::string package;         // the bytes signed
  std::string key;             // the update key: the Base64 of minisign's key file
  std::string key_file;        // that key file itself
  std::string signature;       // the Base64 of the signature file (BLAKE2b-512 prehashed)
  std::string signature_file;  // that signature file itself
  std::string legacy;          // the Base64 of a legacy signature file (the package itself signed)
  std::string other_key;       // the Base64 of a signature file of another key
};

// The one of this run, made on first use.
const SignedPackage& signed_package();

}  // namespace updater_test
