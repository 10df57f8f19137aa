#include "shell/documents.h"

#ifndef _WIN32
#include <brotli/decode.h>
#include <brotli/encode.h>
#endif

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "platform/crypto.h"

namespace shell {

#ifndef _WIN32

std::string brotli_compress(std::string_view data) {
  std::size_t out_size = BrotliEncoderMaxCompressedSize(data.size());
  if (out_size == 0) out_size = data.size() + 1024;
  std::string out(out_size, '\0');
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, data.size(),
                             reinterpret_cast<const std::uint8_t*>(data.data()), &out_size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    throw std::runtime_error("brotli compression failed");
  }
  out.resize(out_size);
  return out;
}

bool brotli_decompress(std::string_view compressed, std::size_t size_hint, std::string& out) {
  out.clear();
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return false;
  out.reserve(size_hint);
  const auto* next_in = reinterpret_cast<const std::uint8_t*>(compressed.data());
  std::size_t available_in = compressed.size();
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  std::uint8_t buffer[16384];
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::uint8_t* next_out = buffer;
    std::size_t available_out = sizeof buffer;
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - available_out);
  }
  BrotliDecoderDestroyInstance(state);
  return result == BROTLI_DECODER_RESULT_SUCCESS && available_in == 0;
}
#endif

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
  std::string lower(html.size(), '\0');
  std::transform(html.begin(), html.end(), lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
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
    std::string plain;
#ifdef _WIN32
    // No Brotli library for this build: the documents carry their plain bytes too, and the page
    // document, changed here, goes out plain to every client.
    plain = std::string(doc.plain);
    if (plain.size() != doc.size) {
      throw std::runtime_error("embedded document " + std::string(doc.path) + " carries no plain bytes");
    }
    if (doc.path == kPageDocumentPath) {
      entry.page = true;
      plain = inject_bridge_tag(std::move(plain));
    } else {
      entry.brotli = std::make_shared<const std::string>(doc.brotli);
    }
#else
    if (!brotli_decompress(doc.brotli, doc.size, plain)) {
      throw std::runtime_error("embedded document " + std::string(doc.path) + " is not a Brotli stream");
    }
    if (doc.path == kPageDocumentPath) {
      entry.page = true;
      plain = inject_bridge_tag(std::move(plain));
      entry.brotli = std::make_shared<const std::string>(brotli_compress(plain));
    } else {
      entry.brotli = std::make_shared<const std::string>(doc.brotli);
    }
#endif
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
