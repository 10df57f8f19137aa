#pragma once
// The page documents the program carries, each stored Brotli-compressed under its path, and how
// they are answered: exact path look-up, the page document for every other path, the bridge
// script injected into the page document, the security policy on the page document.

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/bridge_tag.h"

namespace shell {

struct Document {
  std::string_view path;          // begins with "/"
  std::string_view content_type;
  std::string_view brotli;        // the stored bytes
  std::size_t size = 0;           // size once decompressed
  std::string_view plain = {};    // the document itself, in a build that has no Brotli decoder
  // As the build embedded it: the page already carries the bridge tag, and every stream was
  // checked to decode, so nothing is decoded or compressed again at the start.
  bool as_built = false;
};

// The embedded asset set: the documents and the hash source of the page script
// ("'sha256-<Base64>'"), which the security policy of the page document carries.
struct DocumentSet {
  std::vector<Document> documents;
  std::string script_hash_source;
};

// Builds a document set from any generated table whose entries have the members path,
// content_type, brotli and size (the build's embedded documents).
template <class Embedded>
DocumentSet document_set_from(std::span<const Embedded> embedded, std::string_view hash_source) {
  DocumentSet set;
  for (const auto& e : embedded) {
    Document document{e.path, e.content_type, e.brotli, e.size};
    if constexpr (requires { e.plain; }) document.plain = e.plain;
    if constexpr (requires { e.as_built; }) document.as_built = e.as_built;
    set.documents.push_back(document);
  }
  set.script_hash_source = std::string(hash_source);
  return set;
}

inline constexpr std::string_view kPageDocumentPath = "/index.html";
inline constexpr std::string_view kBridgeScriptName = kBridgeScriptFile;

// Whether this build has the Brotli library (the Windows build has none).
extern const bool brotli_decoder;
// Where the build has the Brotli library.
std::string brotli_compress(std::string_view data);
// Empty result with ok false when the bytes are not a complete Brotli stream.
bool brotli_decompress(std::string_view compressed, std::size_t size_hint, std::string& out);

// A stored document's own bytes: its Brotli stream decoded, or in a build without the Brotli
// library the plain bytes it carries. Throws when it has neither.
std::string stored_plain(const Document& doc);
// The page document, as changed for serving, for a client that takes Brotli; none in a build
// without the Brotli library, which sends it plain to every client.
std::shared_ptr<const std::string> compressed_page(std::string_view plain);

// "'sha256-" + Base64(SHA-256(data)) + "'".
std::string sha256_hash_source(std::string_view data);

// One answer of the document server.
struct ServedDocument {
  std::string_view content_type;
  std::shared_ptr<const std::string> body;  // Brotli bytes when brotli is true
  bool brotli = false;
  bool page = false;  // the page document: carries the security policy
};

// Holds the documents ready to serve, compressed and plain (for a client that does not take
// Brotli). Documents as the build embedded them are served as they are, their plain bytes decoded
// at the first request for them. Any other page document gets the bridge script tag before its
// first script and is recompressed once here, and any other stored document that does not
// decompress is refused at construction.
class DocumentServer {
 public:
  explicit DocumentServer(const DocumentSet& set);  // throws std::runtime_error

  // path: the part after the window prefix, beginning with "/", without the query.
  ServedDocument find(std::string_view path, bool accepts_brotli) const;
  const std::string& script_hash_source() const { return hash_source_; }

 private:
  // The plain bytes, decoded once, at the first request that needs them.
  struct LazyPlain {
    std::once_flag once;
    std::shared_ptr<const std::string> bytes;
    Document stored;
  };
  struct Entry {
    std::string content_type;
    std::shared_ptr<const std::string> brotli;
    std::shared_ptr<LazyPlain> plain;
    bool page = false;
  };
  ServedDocument answer(const Entry& entry, bool accepts_brotli) const;
  static std::shared_ptr<const std::string> plain_of(const Entry& entry);

  std::map<std::string, Entry, std::less<>> entries_;
  const Entry* page_ = nullptr;
  std::string hash_source_;
};

// The bridge script served beside the page: opens the window's WebSocket and defines
// window.__PYLARIX__ (invoke, transformCallback, unregisterCallback, inDesktopApp).
std::string_view bridge_script();

}  // namespace shell
