/*
 * Builds a tiny page, script and stylesheet as plain constants, which each Fixture compresses when
 * it is constructed. Its set() pairs those compressed strings with the lengths of the plain texts
 * and adds a hash of the plain script.
 */
#pragma once
// A small document set for the tests, compressed with Brotli here.

#include <brotli/encode.h>

#include <string>
#include <vector>

#include "shell/documents.h"

namespace shell_test {

inline std::string compress(const std::string& text) {
  std::size_t size = BrotliEncoderMaxCompressedSize(text.size()) + 64;
  std::string out(size, '\0');
  // size goes in as the buffer's capacity and comes back as the bytes written, so the string is
  // cut to it afterwards.
  BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                        reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                        reinterpret_cast<std::uint8_t*>(out.data()));
  out.resize(size);
  return out;
}

// The asset names here match the paths listed in set(); rename them together.
inline const std::string kPage =
    "<!doctype html><html lang=\"ru\"><head><meta charset=\"UTF-8\"><title>Pylarix</title>"
    "<script type=\"module\" crossorigin src=\"./assets/index-test.js\"></script>"
    "<link rel=\"stylesheet\" crossorigin href=\"./assets/index-test.css\"></head>"
    "<body><div id=\"root\"></div></body></html>";
inline const std::string kScript = "console.log('page');";
inline const std::string kStyle = "body{margin:0}";

// Owns the compressed bytes the document set points into.
struct Fixture {
  std::string page = compress(kPage);
  std::string script = compress(kScript);
  std::string style = compress(kStyle);

  // The Fixture must outlive the returned set.
  shell::DocumentSet set() const {
    return shell::DocumentSet{{{"/index.html", "text/html", page, kPage.size()},
                               {"/assets/index-test.js", "text/javascript", script, kScript.size()},
                               {"/assets/index-test.css", "text/css", style, kStyle.size()}},
                              shell::sha256_hash_source(kScript)};
  }
};

}  // namespace shell_test
