#include "shell/documents.h"

#include <algorithm>
#include <stdexcept>

#include "platform/crypto.h"
#include "shell/bridge_tag.h"

namespace shell {

std::string sha256_hash_source(std::string_view data) {
  const auto digest = platform::sha256(data);
  if (!digest) throw std::runtime_error("SHA-256 failed");
  return "'sha256-" + platform::base64(*digest) + "'";
}

DocumentServer::DocumentServer(const DocumentSet& set) : hash_source_(set.script_hash_source) {
  for (const Document& doc : set.documents) {
    Entry entry;
    entry.content_type = std::string(doc.content_type);
    entry.page = doc.path == kPageDocumentPath;
    if (doc.as_built && brotli_decoder) {
      // Served as the build made them: the plain bytes are decoded only once a client asks for them.
      entry.brotli = std::make_shared<const std::string>(doc.brotli);
      entry.plain = std::make_shared<LazyPlain>();
      entry.plain->stored = doc;
    } else {
      std::string plain = stored_plain(doc);
      if (!entry.page) {
        entry.brotli = std::make_shared<const std::string>(doc.brotli);
      } else if (!doc.as_built) {
        plain = with_bridge_tag(std::move(plain));
        entry.brotli = compressed_page(plain);
      }
      // (A page as built, in a build without the Brotli library, goes out plain to every client.)
      entry.plain = std::make_shared<LazyPlain>();
      entry.plain->bytes = std::make_shared<const std::string>(std::move(plain));
    }
    entries_[std::string(doc.path)] = std::move(entry);
  }
  auto page = entries_.find(kPageDocumentPath);
  if (page == entries_.end()) throw std::runtime_error("the embedded documents hold no page document");
  page_ = &page->second;
}

std::shared_ptr<const std::string> DocumentServer::plain_of(const Entry& entry) {
  LazyPlain& plain = *entry.plain;
  std::call_once(plain.once, [&] {
    if (plain.bytes) return;
    std::string bytes;
    // The build checked that its streams decode; one that did not would be served empty.
    try {
      bytes = stored_plain(plain.stored);
    } catch (const std::runtime_error&) {
      bytes.clear();
    }
    plain.bytes = std::make_shared<const std::string>(std::move(bytes));
  });
  return plain.bytes;
}

ServedDocument DocumentServer::answer(const Entry& entry, bool accepts_brotli) const {
  ServedDocument served;
  served.content_type = entry.content_type;
  served.brotli = accepts_brotli && entry.brotli;
  served.body = served.brotli ? entry.brotli : plain_of(entry);
  served.page = entry.page;
  return served;
}

ServedDocument DocumentServer::find(std::string_view path, bool accepts_brotli) const {
  auto it = entries_.find(path);
  return answer(it == entries_.end() ? *page_ : it->second, accepts_brotli);
}

}  // namespace shell
