#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace shell {

// One document of the page, as the program carries it.
struct EmbeddedDocument {
  std::string_view path;          // "/index.html", "/assets/index-<hash>.js", ...
  std::string_view content_type;  // from the extension
  std::string_view brotli;        // the document compressed with Brotli
  std::size_t size;               // uncompressed size
  std::string_view plain = {};    // the document itself, for a build that has no Brotli decoder
  bool as_built = true;           // the page with its bridge tag, every stream checked to decode
};

// Every document of the built page, in path order.
std::span<const EmbeddedDocument> embedded_documents();

// "'sha256-<Base64 of SHA-256 of the page script>'": the one hash source every page document shares
std::string_view page_script_hash_source();

}  // namespace shell
