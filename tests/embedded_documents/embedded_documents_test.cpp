/*
 * Unpacks the documents compiled into the shell and checks their paths, content types, page
 * markup, script hash, fonts and drawings. Tests that need contents take a fresh map from
 * documents_by_path(), and path_matching() finds the files whose names are known only by pattern.
 * The EmbedTool tests instead run the embedding tool as a process on a small page folder, then
 * look at its exit status and the source it writes.
 */
#include "shell/embedded_documents.h"
#include "build_paths.h"

#include <brotli/decode.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// The buffer has exactly the declared size, so a longer document fails to decode and a shorter one
// is caught by comparing sizes. The decoder reads `size` as the room available and leaves in it
// the bytes written.
std::string decompress(const shell::EmbeddedDocument& document) {
  std::string out(document.size, '\0');
  std::size_t size = out.size();
  const auto result = BrotliDecoderDecompress(document.brotli.size(), reinterpret_cast<const uint8_t*>(document.brotli.data()),
                                              &size, reinterpret_cast<uint8_t*>(out.data()));
  EXPECT_EQ(result, BROTLI_DECODER_RESULT_SUCCESS) << document.path;
  EXPECT_EQ(size, document.size) << document.path;
  out.resize(size);
  return out;
}

// Of two documents with the same path, emplace keeps the first.
std::map<std::string, std::string> documents_by_path() {
  std::map<std::string, std::string> found;
  for (const auto& document : shell::embedded_documents())
    found.emplace(std::string(document.path), decompress(document));
  return found;
}

// A file that cannot be opened reads as an empty string, so callers see a mismatch rather than an
// error.
std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The 32 bytes of a SHA-256 digest encode to 44 characters and a closing NUL, which fit in the 64
// reserved; EVP_EncodeBlock returns the length without the NUL, and the resize cuts to it.
std::string sha256_base64(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
  std::string base64(64, '\0');
  base64.resize(static_cast<std::size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()), digest, size)));
  return base64;
}

// The pattern must cover the whole path. No match or a second match fails the test without
// stopping it; the result is then empty or the last match.
std::string path_matching(const std::map<std::string, std::string>& documents, const std::string& pattern) {
  const std::regex wanted(pattern);
  std::string match;
  for (const auto& [path, content] : documents)
    if (std::regex_match(path, wanted)) {
      EXPECT_TRUE(match.empty()) << "two documents match " << pattern;
      match = path;
    }
  EXPECT_FALSE(match.empty()) << "no document matches " << pattern;
  return match;
}

TEST(EmbeddedDocuments, CarryExactlyThePageSet) {
  const auto documents = documents_by_path();
  // Five fixed names and three patterned ones make eight, so the count rules out a document that
  // no check below names.
  EXPECT_EQ(documents.size(), 8u);
  for (const char* fixed : {"/index.html", "/pylar-mark.svg", "/fonts/JetBrainsMono-Regular.ttf",
                            "/fonts/JetBrainsMono-Bold.ttf", "/fonts/OFL.txt"})
    EXPECT_TRUE(documents.contains(fixed)) << fixed;
  path_matching(documents, R"(/assets/index-[A-Za-z0-9_-]{8}\.js)");
  path_matching(documents, R"(/assets/index-[A-Za-z0-9_-]{8}\.css)");
  path_matching(documents, R"(/assets/pylar-optic-[A-Za-z0-9_-]{8}\.svg)");
}

TEST(EmbeddedDocuments, ContentTypesFollowTheExtension) {
  const std::map<std::string, std::string> by_extension{
      {".html", "text/html; charset=utf-8"}, {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},   {".svg", "image/svg+xml"},
      {".ttf", "font/ttf"},                  {".txt", "text/plain; charset=utf-8"}};
  // at() throws for an extension outside the table, so a new kind of file fails here until its
  // type is listed.
  for (const auto& document : shell::embedded_documents())
    EXPECT_EQ(document.content_type, by_extension.at(fs::path(document.path).extension().string())) << document.path;
}

TEST(EmbeddedDocuments, PageDocumentNamesItsScriptAndStylesheetInOrder) {
  const auto documents = documents_by_path();
  const std::string& page = documents.at("/index.html");
  const std::string script = path_matching(documents, R"(/assets/index-.*\.js)");
  const std::string stylesheet = path_matching(documents, R"(/assets/index-.*\.css)");

  // Script and stylesheet paths start with a slash, so the added dot makes them relative to the
  // page. The icon's piece stops at the comma and leaves its data unchecked.
  const std::vector<std::string> in_order{
      "<!doctype html>",
      "<html lang=\"ru\">",
      "<meta charset=\"UTF-8\" />",
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\" />",
      "<meta name=\"theme-color\" content=\"#090a0d\" />",
      "<link rel=\"icon\" type=\"image/svg+xml\" href=\"data:image/svg+xml,",
      "<title>Pylarix — precision toolkit</title>",
      "<script type=\"module\" crossorigin src=\"." + script + "\"></script>",
      "<link rel=\"stylesheet\" crossorigin href=\"." + stylesheet + "\">",
      "<div id=\"root\"></div>",
  };
  // Each search starts where the last piece ended, which enforces the order while allowing other
  // text in between.
  std::size_t at = 0;
  for (const auto& piece : in_order) {
    const std::size_t found = page.find(piece, at);
    ASSERT_NE(found, std::string::npos) << piece << "\n" << page;
    at = found + piece.size();
  }
  // the document carries no inline script, so the policy needs no hash of its own
  EXPECT_EQ(page.find("<script>"), std::string::npos);
}

TEST(EmbeddedDocuments, HashSourceIsThatOfThePageScript) {
  const auto documents = documents_by_path();
  const std::string& script = documents.at(path_matching(documents, R"(/assets/index-.*\.js)"));
  // The hash covers the unpacked script, the bytes a browser hashes; the single quotes belong to
  // the policy's source syntax.
  EXPECT_EQ(shell::page_script_hash_source(), "'sha256-" + sha256_base64(script) + "'");
}

TEST(EmbeddedDocuments, FontsAreDebiansFilesWithTheirLicence) {
  const auto documents = documents_by_path();
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing whole font files; only the font's
  // name is shown.
  for (const char* font : {"JetBrainsMono-Regular.ttf", "JetBrainsMono-Bold.ttf"})
    EXPECT_TRUE(documents.at(std::string("/fonts/") + font) ==
                read_file(fs::path("/usr/share/fonts/truetype/jetbrains-mono") / font))
        << font;
  EXPECT_THAT(documents.at("/fonts/OFL.txt"), HasSubstr("SIL OPEN FONT LICENSE Version 1.1"));
  EXPECT_THAT(documents.at("/fonts/OFL.txt"), HasSubstr("JetBrains Mono"));
}

TEST(EmbeddedDocuments, DrawingsAreSvgOfTheirSize) {
  const auto documents = documents_by_path();
  EXPECT_THAT(documents.at("/pylar-mark.svg"), HasSubstr("viewBox=\"0 0 128 128\""));
  EXPECT_THAT(documents.at(path_matching(documents, R"(/assets/pylar-optic-.*\.svg)")),
              HasSubstr("viewBox=\"0 0 900 900\""));
}

// The tool must refuse a page it cannot hash rather than embed a policy that blocks the script.
class EmbedTool : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("embed-documents-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                           "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an interrupted run left under the same name, so an old out.cpp cannot pass for
    // this run's output.
    fs::remove_all(folder_);
    fs::create_directories(folder_ / "page" / "assets");
  }
  void TearDown() override { fs::remove_all(folder_); }

  // Only the page folder and its assets folder exist, so `path` can name no other subfolder. The
  // stream closes at the end of the statement, before the tool runs.
  void write(const std::string& path, const std::string& content) {
    std::ofstream(folder_ / "page" / path, std::ios::binary) << content;
  }
  int run() {
    // The output lies beside the page folder, not in it, so it never becomes part of the tool's
    // input. The result is the raw status of system(), good only for comparing with zero.
    const std::string command = std::string(build_paths::embed_documents_tool) + " '" + (folder_ / "page").string() + "' '" +
                                (folder_ / "out.cpp").string() + "' 2>/dev/null";
    return std::system(command.c_str());
  }
  std::string output() { return read_file(folder_ / "out.cpp"); }

  fs::path folder_;
};

TEST_F(EmbedTool, WritesTheHashOfTheNamedScript) {
  write("index.html", "<script type=\"module\" crossorigin src=\"./assets/a.js\"></script>");
  write("assets/a.js", "console.log(1)\n");
  ASSERT_EQ(run(), 0);
  EXPECT_THAT(output(), HasSubstr("'sha256-" + sha256_base64("console.log(1)\n") + "'"));
}

TEST_F(EmbedTool, RefusesAPageItCannotHash) {
  const struct {
    const char* html;
    const char* why;
  } cases[] = {
      {"<div id=\"root\"></div>", "no module script"},
      {"<script type=\"module\" src=\"./assets/missing.js\"></script>", "script outside the set"},
      {"<script type=\"module\" src=\"./assets/a.js\"></script><script type=\"module\" src=\"./assets/a.js\"></script>",
       "two module scripts"},
  };
  // The script exists in every case, so the third is refused for naming it twice and not for a
  // missing file.
  write("assets/a.js", "1");
  for (const auto& c : cases) {
    write("index.html", c.html);
    EXPECT_NE(run(), 0) << c.why;
    // A refusal must leave no output. The folder is not cleared between cases, so a file written
    // by one would fail the later ones too.
    EXPECT_FALSE(fs::exists(folder_ / "out.cpp")) << c.why;
  }
}

TEST_F(EmbedTool, RefusesAFileWithoutContentType) {
  write("index.html", "<script type=\"module\" src=\"./assets/a.js\"></script>");
  write("assets/a.js", "1");
  // The page and script are the valid pair used above, which leaves this file as the only ground
  // for refusal.
  write("notes.md", "#");
  EXPECT_NE(run(), 0);
}

}  // namespace
