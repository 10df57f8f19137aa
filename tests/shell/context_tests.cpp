// The built-in context: windows, policy, identity, updater settings, icon and grants.

#include <gtest/gtest.h>

#include <ostream>

#include <openssl/evp.h>

#include "fixture.h"
#include "core/json/json.h"
#include "shell/context.h"

namespace {

// Built on the first call and then shared, so tests that only read it pay for one build. The two
// statics are initialised in order, so the fixture exists before its set is used, and they are
// destroyed in reverse, so it also outlives the context. The policy test and the thread test build
// a context of their own instead.
const shell::AppContext& context() {
  static shell_test::Fixture fixture;
  static shell::AppContext ctx = shell::build_app_context(fixture.set());
  return ctx;
}

TEST(Context, Identity) {
  const auto& id = context().identity;
  EXPECT_EQ(id.product_name, "Pylarix");
  EXPECT_EQ(id.version, (shell::SemanticVersion{1, 4, 1, "", ""}));
  EXPECT_EQ(id.version.text(), "1.4.1");
  EXPECT_EQ(id.identifier, "com.pylarix.desktop");
  EXPECT_EQ(id.package_name, "pylar-velk");
  EXPECT_EQ(id.description, "Unified gaming utility suite");
}

TEST(Context, FiveWindowRecordsInCreationOrderWithEverySetting) {
  const auto& w = context().windows;
  // Must stop the test on a mismatch, because the loop below indexes w[0] to w[4] unconditionally.
  ASSERT_EQ(w.size(), 5u);
  struct Row {
    const char* label; const char* url; const char* title; double width, height;
    // An empty optional means the setting is absent, which is not equal to a present 0.
    std::optional<double> min_w, min_h, x, y; bool center, resizable, decorations, transparent, on_top, skip, focus, shadow;
  };
  // Columns follow Row: size, minimum size, position, then the eight flags. So "main" is 1120 by
  // 720, at least 780 by 600, has no position and is centred, while "fps-overlay" sits at 24, 24
  // and is not centred. "effects-overlay" has neither a position nor centring.
  const Row rows[] = {
      {"main", "index.html", "Pylarix", 1120, 720, 780, 600, {}, {}, true, true, true, false, false, false, true, true},
      {"overlay", "index.html?overlay", "", 400, 400, {}, {}, {}, {}, true, false, false, true, true, true, false, false},
      {"fps-overlay", "index.html?fpsOverlay", "PylarFPS Overlay", 250, 68, {}, {}, 24, 24, false, true, false, true, true, true, false, false},
      {"clock-overlay", "index.html?clockOverlay", "PylarClock Overlay", 150, 46, {}, {}, 24, 24, false, true, false, true, true, true, false, false},
      {"effects-overlay", "index.html?effectsOverlay", "Pylarix Effects", 800, 600, {}, {}, {}, {}, false, false, false, true, true, true, false, false},
  };
  // Rows are matched by index and not looked up by label, so a changed creation order fails here
  // too.
  for (std::size_t i = 0; i < 5; ++i) {
    // Puts the window's label into each failure message of this pass; the expectations themselves
    // would not tell which window failed.
    SCOPED_TRACE(rows[i].label);
    const shell::WindowConfig& c = w[i];
    EXPECT_EQ(c.label, rows[i].label);
    EXPECT_EQ(c.url, rows[i].url);
    EXPECT_EQ(c.title, rows[i].title);
    EXPECT_EQ(c.width, rows[i].width);
    EXPECT_EQ(c.height, rows[i].height);
    EXPECT_EQ(c.min_width, rows[i].min_w);
    EXPECT_EQ(c.min_height, rows[i].min_h);
    EXPECT_EQ(c.x, rows[i].x);
    EXPECT_EQ(c.y, rows[i].y);
    EXPECT_EQ(c.center, rows[i].center);
    EXPECT_EQ(c.resizable, rows[i].resizable);
    EXPECT_EQ(c.decorations, rows[i].decorations);
    EXPECT_EQ(c.transparent, rows[i].transparent);
    EXPECT_EQ(c.always_on_top, rows[i].on_top);
    EXPECT_EQ(c.skip_taskbar, rows[i].skip);
    EXPECT_EQ(c.focus, rows[i].focus);
    EXPECT_EQ(c.shadow, rows[i].shadow);
    EXPECT_FALSE(c.visible);
    // Settings with the same value for all five windows are joined instead of given columns. A
    // failure names the window through the trace, but not which of the joined flags differed.
    EXPECT_TRUE(c.create && c.maximizable && c.minimizable && c.closable && c.focusable && c.drag_drop_enabled &&
                c.allow_link_preview && c.general_autofill_enabled);
    EXPECT_FALSE(c.fullscreen || c.maximized || c.always_on_bottom || c.visible_on_all_workspaces || c.content_protected ||
                 c.hidden_title || c.accept_first_mouse || c.incognito || c.zoom_hotkeys_enabled ||
                 c.browser_extensions_enabled || c.use_https_scheme || c.javascript_disabled ||
                 c.disable_input_accessory_view);
    EXPECT_FALSE(c.max_width || c.max_height);
  }
}

TEST(Context, SecurityPolicyInItsOrderWithTheScriptHash) {
  shell_test::Fixture fixture;
  auto ctx = shell::build_app_context(fixture.set());
  // The whole string is compared, so the order of directives and of the sources inside them
  // counts. The address passed in must appear in connect-src, after ipc:. The script hash is
  // computed from the fixture's script, so it follows that text; the hash function itself is
  // pinned to a fixed digest in the next test.
  EXPECT_EQ(ctx.content_security_policy("ws://127.0.0.1:4100"),
            "default-src 'self'; script-src 'self' " + shell::sha256_hash_source(shell_test::kScript) +
                "; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob: asset: http://asset.localhost; "
                "connect-src ipc: ws://127.0.0.1:4100; object-src 'none'; base-uri 'self'; frame-src 'none'");
}

// The single quotes and the sha256- prefix are part of a policy hash source. The 32 digest bytes
// become 44 Base64 characters, the last one padding.
TEST(Context, HashSourceIsBase64OfSha256) {
  // SHA-256("abc"), a published test vector
  EXPECT_EQ(shell::sha256_hash_source("abc"), "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
}

TEST(Context, FrontendAndUpdaterSettings) {
  const auto& ctx = context();
  EXPECT_EQ(ctx.frontend.dist, "../dist");
  EXPECT_EQ(ctx.frontend.dev_port, 1420);
  EXPECT_EQ(ctx.frontend.bundle_icons,
            (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                                      "icons/icon.ico"}));
  ASSERT_EQ(ctx.updater.endpoints.size(), 1u);
  // The double-brace placeholders must still be unfilled in the context.
  EXPECT_TRUE(ctx.updater.endpoints[0].ends_with("/pylarix/api/updates/{{target}}/{{arch}}/{{current_version}}"));
  EXPECT_TRUE(ctx.updater.endpoints[0].starts_with("https://"));
  EXPECT_EQ(ctx.updater.install_mode, "passive");
  // One Base64 line of 152 characters that holds the two-line minisign public-key text.
  ASSERT_EQ(ctx.updater.pubkey.size(), 152u);
  // Large enough: 152 characters are 38 groups of four, and each group decodes to three bytes, 114
  // in all.
  unsigned char decoded[152];
  // EVP_DecodeBlock counts padding as decoded bytes, so n is 114 here although only 113 are text;
  // hence the n - 1 below.
  int n = EVP_DecodeBlock(decoded, reinterpret_cast<const unsigned char*>(ctx.updater.pubkey.data()), 152);
  std::string text(reinterpret_cast<char*>(decoded), static_cast<std::size_t>(n - 1));  // one '=' of padding
  EXPECT_TRUE(text.starts_with("untrusted comment: minisign public key "));
  // Takes what follows the first line break. Without a break, npos + 1 wraps to 0 and the whole
  // text is kept, which then fails the RWS check because it begins with the comment line.
  auto line = text.substr(text.find('\n') + 1);
  EXPECT_TRUE(line.starts_with("RWS")) << line;  // "Ed" and the key id, Base64
  // Parsed back instead of compared as text, so spacing and member order in the output do not
  // matter.
  auto settings = json::parse(ctx.updater.json());
  ASSERT_TRUE(settings);
  EXPECT_EQ(*settings->find("windows")->find("installMode"), json::Value("passive"));
}

TEST(Context, DefaultWindowIconIs32By32RgbaWithTransparentCorners) {
  const auto& icon = context().default_window_icon;
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->width, 32u);
  EXPECT_EQ(icon->height, 32u);
  // 32 * 32 pixels of four bytes each. The fixed offsets below rely on this size, so a mismatch
  // stops the test.
  ASSERT_EQ(icon->rgba.size(), 4096u);
  // Alpha is the fourth byte of a pixel, so the offset is (row * 32 + column) * 4 + 3. The
  // bottom-right corner gives 1023 * 4 + 3 = 4095, the last byte, and the centre gives 528 * 4 + 3
  // = 2115.
  EXPECT_EQ(icon->rgba[3], 0);                    // top-left corner
  EXPECT_EQ(icon->rgba[(31 * 32 + 31) * 4 + 3], 0);  // bottom-right corner
  EXPECT_EQ(icon->rgba[(16 * 32 + 16) * 4 + 3], 255);  // the mark's centre
}

TEST(Context, SemanticVersionParsing) {
  EXPECT_EQ(shell::parse_semantic_version("1.4.1")->text(), "1.4.1");
  EXPECT_EQ(shell::parse_semantic_version("2.0.0-beta.1+abc")->pre_release, "beta.1");
  // In order: a missing number, a trailing dot, a leading zero, a letter for a number, empty text,
  // a dash with no pre-release after it, and an empty middle number.
  for (const char* bad : {"1.4", "1.4.1.", "01.4.1", "1.4.x", "", "1.4.1-", "1..1"}) {
    EXPECT_FALSE(shell::parse_semantic_version(bad)) << bad;
  }
}

TEST(Context, BuiltOnItsOwnThread) {
  shell_test::Fixture fixture;
  auto ctx = shell::build_app_context_on_thread(fixture.set());
  // The result holds either a context or an error, so it is checked before the members are read,
  // and the error is printed on failure.
  ASSERT_TRUE(ctx) << ctx.error();
  EXPECT_EQ(ctx->windows.size(), 5u);
  EXPECT_EQ(ctx->documents.documents.size(), 3u);
}

// Grants: window x framework command.

struct GrantCase {
  const char* window;
  const char* command;
  bool allowed;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// GrantCase. Without it, a case would be printed as raw bytes.
void PrintTo(const GrantCase& c, std::ostream* os) { *os << c.window << " " << c.command; }

class Grants : public ::testing::TestWithParam<GrantCase> {};

TEST_P(Grants, WindowByCommand) {
  const auto& c = GetParam();
  EXPECT_EQ(context().permissions.allows(c.window, c.command), c.allowed) << c.window << " " << c.command;
}

// Each row becomes a separate test. Pairs of rows differ in one part only: "plugin:dialog|open" is
// allowed for "main" and refused for "game-panel", and the last row adds a trailing space to an
// allowed command to show that command names are matched exactly.
INSTANTIATE_TEST_SUITE_P(
    Part, Grants,
    ::testing::Values(GrantCase{"main", "plugin:event|listen", true}, GrantCase{"clock-overlay", "plugin:event|listen", true},
                      GrantCase{"game-panel", "plugin:event|listen", true},
                      GrantCase{"game-panel", "plugin:event|unlisten", true},
                      GrantCase{"effects-overlay", "plugin:window|inner_size", true},
                      GrantCase{"fps-overlay", "plugin:window|internal_toggle_maximize", true},
                      GrantCase{"main", "plugin:dialog|open", true}, GrantCase{"overlay", "plugin:dialog|save", true},
                      GrantCase{"game-panel", "plugin:dialog|open", false},
                      GrantCase{"game-panel", "plugin:dialog|save", false},
                      GrantCase{"main", "plugin:dialog|message", false},
                      GrantCase{"main", "plugin:global-shortcut|register", false},
                      GrantCase{"main", "plugin:updater|check", false},
                      GrantCase{"main", "plugin:window|set_title", false},  // not a read-only query
                      GrantCase{"tool", "plugin:event|listen", false},      // a label no grant names
                      GrantCase{"Main", "plugin:event|listen", false},      // labels are exact
                      GrantCase{"main", "plugin:event|listen ", false}));

TEST(GrantsCount, NinetyFourForPageWindowsNinetyTwoForTheGamePanel) {
  for (const char* w : {"main", "overlay", "fps-overlay", "clock-overlay", "effects-overlay"}) {
    EXPECT_EQ(context().permissions.commands_for(w).size(), 94u) << w;
  }
  // Two fewer than the page windows, in line with the dialog open and save commands refused to
  // this window in the cases above.
  EXPECT_EQ(context().permissions.commands_for("game-panel").size(), 92u);
  // A label without grants yields an empty result, not an error.
  EXPECT_TRUE(context().permissions.commands_for("tool").empty());
}

TEST(GrantsCount, ResolvedEntriesListThePageGrantFirst) {
  const auto& p = context().permissions;
  // resolved() maps a command to positions in grants(), not to the grants themselves, so each
  // entry is used as an index below. The order of those positions is part of what is tested.
  auto listen = p.resolved().find("plugin:event|listen");
  ASSERT_NE(listen, p.resolved().end());
  ASSERT_EQ(listen->second.size(), 2u);
  EXPECT_EQ(p.grants()[listen->second[0]].identifier, "page-windows");
  EXPECT_EQ(p.grants()[listen->second[1]].identifier, "game-panel");
  EXPECT_EQ(p.resolved().find("plugin:dialog|open")->second.size(), 1u);
  EXPECT_EQ(shell::acl_refusal("plugin:event|listen"), "Command plugin:event|listen not allowed by ACL");
}

}  // namespace
