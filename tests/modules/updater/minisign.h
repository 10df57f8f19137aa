#pragma once
// Update-signing keys made for one test run with Debian's minisign (no password), and packages
// signed with them. The secret key stays in the test's temporary folder.

#include <openssl/evp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace updater_test {

inline std::string base64(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

inline std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void write_bytes(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Runs minisign with these arguments, its input from /dev/null; throws when it fails.
inline void minisign(const std::vector<std::string>& args) {
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    std::vector<char*> argv;
    std::vector<std::string> text = {"minisign"};
    text.insert(text.end(), args.begin(), args.end());
    for (std::string& a : text) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (std::FILE* null = std::fopen("/dev/null", "r+")) {
      ::dup2(fileno(null), 0);
      ::dup2(fileno(null), 1);
    }
    ::execvp("minisign", argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("minisign failed (is it installed?)");
}

class SigningKey {
 public:
  explicit SigningKey(const std::filesystem::path& folder) : folder_(folder) {
    std::filesystem::create_directories(folder_);
    minisign({"-G", "-f", "-W", "-p", (folder_ / "key.pub").string(), "-s", (folder_ / "key.sec").string()});
  }
  // The form of the context's pubkey: the Base64 of the whole public-key file.
  std::string public_key() const { return base64(read_bytes(folder_ / "key.pub")); }
  // The form of the manifest's signature: the Base64 of the whole signature file.
  std::string sign(const std::filesystem::path& file, bool legacy = false,
                   const std::string& trusted_comment = "timestamp:1797000000\tfile:pylarix-setup.exe") const {
    const std::filesystem::path signature = folder_ / "package.minisig";
    std::vector<std::string> args = {"-S", "-s", (folder_ / "key.sec").string(), "-m", file.string(),
                                     "-x", signature.string(), "-t", trusted_comment};
    if (legacy) args.push_back("-l");
    minisign(args);
    return base64(read_bytes(signature));
  }
  std::string sign_bytes(std::string_view bytes, bool legacy = false) const {
    const std::filesystem::path file = folder_ / "bytes.bin";
    write_bytes(file, bytes);
    return sign(file, legacy);
  }

 private:
  std::filesystem::path folder_;
};

}  // namespace updater_test
