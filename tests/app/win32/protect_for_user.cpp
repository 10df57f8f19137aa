// Protects what it reads on its standard input for the current user, as the program's own data
// protection does (platform::win32::Win32DataProtection), and writes the blob to the file its
// one argument names:
//
//   protect_for_user.exe FILE
//
// The page tests store the cloud connection with it in the prefix the Windows program runs in,
// so that the program opens it with the system's CryptUnprotectData as a sign-in would have left
// it. Ends with 0, or prints why and ends with 1.

#include <fcntl.h>
#include <io.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "platform/win32/data_protection.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: protect_for_user.exe FILE < plain\n", stderr);
    return 1;
  }
  _setmode(_fileno(stdin), _O_BINARY);
  std::vector<std::uint8_t> plain;
  std::uint8_t piece[4096];
  for (std::size_t read; (read = std::fread(piece, 1, sizeof piece, stdin)) > 0;) {
    plain.insert(plain.end(), piece, piece + read);
  }
  if (std::ferror(stdin)) {
    std::fputs("protect_for_user: the standard input could not be read\n", stderr);
    return 1;
  }
  platform::win32::Win32DataProtection protection;
  auto blob = protection.protect(plain);
  if (!blob) {
    std::fprintf(stderr, "protect_for_user: CryptProtectData failed: %s\n", blob.error().message.c_str());
    return 1;
  }
  std::FILE* out = std::fopen(argv[1], "wb");
  if (!out) {
    std::fprintf(stderr, "protect_for_user: %s could not be opened\n", argv[1]);
    return 1;
  }
  const bool written = std::fwrite(blob->data(), 1, blob->size(), out) == blob->size();
  if (std::fclose(out) != 0 || !written) {
    std::fprintf(stderr, "protect_for_user: %s could not be written\n", argv[1]);
    return 1;
  }
  return 0;
}
