#include "shell/documents.h"

#include <algorithm>
#include <stdexcept>

#include "platform/crypto.h"
#include "core/unicode/unicode.h"

namespace shell {

std::string sha256_hash_source(std::string_view data) {
  const auto digest = platform::sha256(data);
  if (!digest) throw std::runtime_error("SHA-256 failed");
  return "'sha256-" + platform::base64(*digest) + "'";
}

namespace {

// The bridge tag goes before the page's first script so that the bridge is defined when the
// module script runs; a document without a script gets it at the end of its head.
std::string inject_bridge_tag(std::string html) {
  const std::string tag = "<script src=\"" + std::string(kBridgeScriptName) + "\"></script>";
  const std::string lower = unicode::ascii_lower(html);
  std::size_t at = lower.find("<script");
  if (at == std::string::npos) at = lower.find("</head>");
  if (at == std::string::npos) at = 0;
  html.insert(at, tag);
  return html;
}

}  // namespace

DocumentServer::DocumentServer(const DocumentSet& set) : hash_source_(set.script_hash_source) {
  for (const Document& doc : set.documents) {
    Entry entry;
    entry.content_type = std::string(doc.content_type);
    entry.size = doc.size;
    std::string plain = stored_plain(doc);
    if (doc.path == kPageDocumentPath) {
      entry.page = true;
      plain = inject_bridge_tag(std::move(plain));
      entry.brotli = compressed_page(plain);
    } else {
      entry.brotli = std::make_shared<const std::string>(doc.brotli);
    }
    entry.size = plain.size();
    entry.plain = std::make_shared<const std::string>(std::move(plain));
    entries_[std::string(doc.path)] = std::move(entry);
  }
  auto page = entries_.find(kPageDocumentPath);
  if (page == entries_.end()) throw std::runtime_error("the embedded documents hold no page document");
  page_ = &page->second;
}

ServedDocument DocumentServer::answer(const Entry& entry, bool accepts_brotli) const {
  ServedDocument served;
  served.content_type = entry.content_type;
  served.brotli = accepts_brotli && entry.brotli;
  served.body = served.brotli ? entry.brotli : entry.plain;
  served.page = entry.page;
  return served;
}

ServedDocument DocumentServer::find(std::string_view path, bool accepts_brotli) const {
  auto it = entries_.find(path);
  return answer(it == entries_.end() ? *page_ : it->second, accepts_brotli);
}

}  // namespace shell
