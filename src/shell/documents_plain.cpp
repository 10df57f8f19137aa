// A build without the Brotli library: the documents carry their plain bytes too, and the page
// document, changed before it is served, goes out plain to every client.
#include <stdexcept>

#include "shell/documents.h"

namespace shell {

const bool brotli_decoder = false;

std::string stored_plain(const Document& doc) {
  if (doc.plain.size() != doc.size) {
    throw std::runtime_error("embedded document " + std::string(doc.path) + " carries no plain bytes");
  }
  return std::string(doc.plain);
}

std::shared_ptr<const std::string> compressed_page(std::string_view) { return nullptr; }

}  // namespace shell
