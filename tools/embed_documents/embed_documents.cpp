// embed_documents PAGE_FOLDER OUTPUT_CPP
//
// Writes a C++ source defining shell::embedded_documents() and shell::page_script_hash_source()
// (src/shell/embedded_documents.h) for every file of the built page, the page document with the
// bridge script's tag put in as the program serves it: each compressed with Brotli
// under its path, with its content type, and the hash source of the script that the page
// document loads. Fails on a file type it has no content type for, or when the page document
// does not name exactly one module script of the set.

#include <brotli/decode.h>
#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "shell/bridge_tag.h"

namespace fs = std::filesystem;

namespace {

struct Document {
  std::string path;
  std::string content_type;
  std::string content;
  std::string compressed;
};

struct KindOfFile {
  std::string_view content_type;
  BrotliEncoderMode mode;
};

const std::map<std::string, KindOfFile, std::less<>>& kinds() {
  static const std::map<std::string, KindOfFile, std::less<>> table{
      {".html", {"text/html; charset=utf-8", BROTLI_MODE_TEXT}},
      {".js", {"text/javascript; charset=utf-8", BROTLI_MODE_TEXT}},
      {".css", {"text/css; charset=utf-8", BROTLI_MODE_TEXT}},
      {".svg", {"image/svg+xml", BROTLI_MODE_TEXT}},
      {".txt", {"text/plain; charset=utf-8", BROTLI_MODE_TEXT}},
      {".json", {"application/json", BROTLI_MODE_TEXT}},
      {".png", {"image/png", BROTLI_MODE_GENERIC}},
      {".ico", {"image/x-icon", BROTLI_MODE_GENERIC}},
      {".ttf", {"font/ttf", BROTLI_MODE_FONT}},
      {".woff2", {"font/woff2", BROTLI_MODE_FONT}},
  };
  return table;
}

std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string compress(const std::string& content, BrotliEncoderMode mode) {
  std::string out(BrotliEncoderMaxCompressedSize(content.size()), '\0');
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, mode, content.size(),
                             reinterpret_cast<const uint8_t*>(content.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data())))
    throw std::runtime_error("Brotli compression failed");
  out.resize(size);
  // The program serves the stream as it is and decodes it only when a client asks for the plain
  // bytes: it must give them back here.
  std::string back(content.size(), '\0');
  std::size_t back_size = back.size();
  if (BrotliDecoderDecompress(out.size(), reinterpret_cast<const uint8_t*>(out.data()), &back_size,
                              reinterpret_cast<uint8_t*>(back.data())) != BROTLI_DECODER_RESULT_SUCCESS ||
      back_size != content.size() || back != content)
    throw std::runtime_error("a Brotli stream does not give its document back");
  return out;
}

std::string hash_source(const std::string& content) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_size = 0;
  if (EVP_Digest(content.data(), content.size(), digest, &digest_size, EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("SHA-256 failed");
  std::string base64(4 * ((digest_size + 2) / 3) + 1, '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()), digest, digest_size);
  base64.resize(static_cast<std::size_t>(written));
  return "'sha256-" + base64 + "'";
}

// The src of every module script the page document names, as a path of the set.
std::vector<std::string> module_scripts(const std::string& html) {
  std::vector<std::string> found;
  for (std::size_t at = html.find("<script"); at != std::string::npos; at = html.find("<script", at + 1)) {
    const std::size_t end = html.find('>', at);
    if (end == std::string::npos) break;
    const std::string tag = html.substr(at, end - at);
    if (tag.find("type=\"module\"") == std::string::npos) continue;
    const std::size_t src = tag.find(" src=\"");
    if (src == std::string::npos) continue;
    const std::size_t value = src + 6;
    std::string address = tag.substr(value, tag.find('"', value) - value);
    if (address.starts_with("./")) address.erase(0, 1);
    if (!address.starts_with("/")) address.insert(0, "/");
    found.push_back(address);
  }
  return found;
}

std::string literal(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2 + bytes.size() / 16);
  out += '"';
  std::size_t on_line = 0;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7f && c != '"' && c != '\\' && c != '?') {
      out += c;
      on_line += 1;
    } else {
      // always three octal digits, so a following digit can never join the escape
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\%03o", byte);
      out += escape;
      on_line += 4;
    }
    if (on_line >= 96) {
      out += "\"\n    \"";
      on_line = 0;
    }
  }
  out += '"';
  return out;
}

std::string text_literal(std::string_view text) {
  for (const char c : text)
    if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20) return literal(text);
  return "\"" + std::string(text) + "\"";
}

std::vector<Document> read_page(const fs::path& folder) {
  std::vector<Document> documents;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    const std::string path = "/" + fs::relative(entry.path(), folder).generic_string();
    const auto kind = kinds().find(entry.path().extension().string());
    if (kind == kinds().end()) throw std::runtime_error("no content type for " + path);
    Document document{path, std::string(kind->second.content_type), read_file(entry.path()), {}};
    // The page as it is served: with the bridge script's tag, put in here once.
    if (path == "/index.html") document.content = shell::with_bridge_tag(std::move(document.content));
    document.compressed = compress(document.content, kind->second.mode);
    documents.push_back(std::move(document));
  }
  std::sort(documents.begin(), documents.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
  return documents;
}

std::string page_script_hash(const std::vector<Document>& documents) {
  const auto page = std::find_if(documents.begin(), documents.end(), [](const auto& d) { return d.path == "/index.html"; });
  if (page == documents.end()) throw std::runtime_error("the page has no /index.html");
  const std::vector<std::string> scripts = module_scripts(page->content);
  if (scripts.size() != 1) throw std::runtime_error("the page document must name exactly one module script");
  const auto script = std::find_if(documents.begin(), documents.end(), [&](const auto& d) { return d.path == scripts[0]; });
  if (script == documents.end()) throw std::runtime_error("the page script " + scripts[0] + " is not in the page");
  return hash_source(script->content);
}

void write_source(const fs::path& output, const std::vector<Document>& documents, const std::string& hash) {
  std::ostringstream out;
  out << "// Generated by embed_documents from the built page. Do not edit.\n"
         "#include \"shell/embedded_documents.h\"\n\n"
         "#include <array>\n\n"
         "namespace shell {\n"
         "namespace {\n\n";
  // The plain bytes only where they are read: a build with Brotli carries the compressed ones alone.
  for (std::size_t i = 0; i < documents.size(); ++i)
    out << "// " << documents[i].path << "\n"
        << "constexpr char document_" << i << "[] =\n    " << literal(documents[i].compressed) << ";\n"
        << "#ifdef PYLARIX_PLAIN_DOCUMENTS\n"
        << "constexpr char plain_" << i << "[] =\n    " << literal(documents[i].content) << ";\n"
        << "#endif\n\n";
  out << "#ifdef PYLARIX_PLAIN_DOCUMENTS\n#define PLAIN(n) {plain_##n, sizeof plain_##n - 1}\n#else\n#define PLAIN(n) {}\n#endif\n\n";
  out << "constexpr std::array<EmbeddedDocument, " << documents.size() << "> documents{{\n";
  for (std::size_t i = 0; i < documents.size(); ++i)
    out << "    {" << text_literal(documents[i].path) << ", " << text_literal(documents[i].content_type) << ", {document_" << i
        << ", sizeof document_" << i << " - 1}, " << documents[i].content.size() << ", PLAIN(" << i << ")},\n";
  out << "}};\n\n"
         "}  // namespace\n\n"
         "std::span<const EmbeddedDocument> embedded_documents() { return documents; }\n\n"
         "std::string_view page_script_hash_source() { return "
      << text_literal(hash) << "; }\n\n"
         "}  // namespace shell\n";

  // write beside and move, so a failed run never leaves a half source behind
  const fs::path partial = output.string() + ".partial";
  {
    std::ofstream file(partial, std::ios::binary | std::ios::trunc);
    file << out.str();
    if (!file.flush()) throw std::runtime_error("cannot write " + partial.string());
  }
  fs::rename(partial, output);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: embed_documents PAGE_FOLDER OUTPUT_CPP\n";
    return 2;
  }
  try {
    const std::vector<Document> documents = read_page(argv[1]);
    write_source(argv[2], documents, page_script_hash(documents));
  } catch (const std::exception& error) {
    std::cerr << "embed_documents: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
