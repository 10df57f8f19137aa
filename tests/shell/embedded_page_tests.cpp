// The page the build embeds, served by the document server.

#include <gtest/gtest.h>

#include "shell/context.h"
#include "shell/documents.h"
#include "shell/embedded_documents.h"

namespace {

TEST(EmbeddedPage, ServedWithTheBridgeBeforeItsModuleScript) {
  auto set = shell::document_set_from(shell::embedded_documents(), shell::page_script_hash_source());
  shell::DocumentServer server(set);
  // The path carries a query, so the lookup has to resolve it to the plain page entry.
  auto page = server.find("/index.html?overlay", true);
  ASSERT_TRUE(page.page);
  std::string html;
  ASSERT_TRUE(shell::brotli_decompress(*page.body, 0, html));
  auto bridge = html.find("<script src=\"__bridge.js\"></script>");
  auto module = html.find("<script type=\"module\"");
  // Both tags must be found first: npos is the largest size_t, so a missing module tag would let
  // the order check below pass.
  ASSERT_NE(bridge, std::string::npos);
  ASSERT_NE(module, std::string::npos);
  EXPECT_LT(bridge, module);
  auto context = shell::build_app_context(set);
  // The hash handed to the set has to come out again in the policy text.
  EXPECT_NE(context.content_security_policy("ws://127.0.0.1:1").find(shell::page_script_hash_source()), std::string::npos);
}

}  // namespace
