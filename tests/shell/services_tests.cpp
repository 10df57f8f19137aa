// Document serving, shortcut parsing and registration, windows on a desktop of monitors, the tray,
// the runtime and the state registry.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <ostream>

#include <thread>

#include "fixture.h"
#include "shell/documents.h"
#include "shell/runtime.h"
#include "shell/shortcuts.h"
#include "shell/state_registry.h"
#include "shell/tray.h"
#include "shell/windows.h"

namespace {

// Documents

std::string plain(const shell::ServedDocument& d) {
  // A body that isn't Brotli is returned as it is and the other kind is decoded, so tests can
  // compare plain text whichever form find() handed out.
  if (!d.brotli) return *d.body;
  std::string out;
  // EXPECT rather than ASSERT: ASSERT_TRUE returns without a value, which a function returning a
  // string doesn't allow. After a failed decode the test is marked failed and the caller still
  // gets whatever out holds.
  EXPECT_TRUE(shell::brotli_decompress(*d.body, 0, out));
  return out;
}

TEST(Documents, ExactPathsWithTheirTypesAndThePageForEveryOtherPath) {
  shell_test::Fixture fixture;
  shell::DocumentServer server(fixture.set());
  auto script = server.find("/assets/index-test.js", true);
  EXPECT_EQ(script.content_type, "text/javascript");
  EXPECT_TRUE(script.brotli);
  EXPECT_EQ(*script.body, fixture.script);  // the stored bytes, as they are
  EXPECT_FALSE(script.page);
  EXPECT_EQ(plain(server.find("/assets/index-test.css", false)), shell_test::kStyle);
  // The list mixes the page's own path with the root, an application route, a missing asset,
  // another letter case and a trailing slash. None of them is an error: each gives the page as
  // text/html, also the missing .js.
  for (const char* other : {"/", "/index.html", "/settings", "/assets/missing.js", "/INDEX.HTML", "/index.html/"}) {
    auto doc = server.find(other, true);
    EXPECT_TRUE(doc.page) << other;
    EXPECT_EQ(doc.content_type, "text/html") << other;
  }
}

// Works on the decoded text, because the tag goes into the page before its first script and can't
// be looked for in compressed bytes. The tag's address is relative, so a browser resolves it
// against the page's own address: for a page at /w/<token>/index.html it asks for
// /w/<token>/__bridge.js.
TEST(Documents, PageDocumentCarriesTheBridgeBeforeItsFirstScript) {
  shell_test::Fixture fixture;
  shell::DocumentServer server(fixture.set());
  std::string page = plain(server.find("/index.html", true));
  EXPECT_EQ(page, plain(server.find("/index.html", false)));
  auto bridge = page.find("<script src=\"__bridge.js\"></script>");
  auto module = page.find("<script type=\"module\"");
  // Must stop the test when the tag is missing, since the erase below would throw
  // std::out_of_range for a position of npos.
  ASSERT_NE(bridge, std::string::npos);
  EXPECT_LT(bridge, module);
  // Cutting the tag out again has to leave the fixture's page byte for byte, which shows that the
  // tag is the one change made to it.
  std::string without = page;
  without.erase(bridge, std::string("<script src=\"__bridge.js\"></script>").size());
  EXPECT_EQ(without, shell_test::kPage);
}

// Both bad sets are refused by the constructor, before any find(): one document holds bytes that
// are no Brotli stream, the other a real stream cut in half. A broken document thus shows up at
// start and not at the first request for it.
TEST(Documents, AStoredDocumentThatIsNotBrotliIsRefused) {
  shell_test::Fixture fixture;
  auto set = fixture.set();
  set.documents[1].brotli = "not brotli";
  // The braces matter. Written with parentheses, the statement would declare a new variable named
  // set instead of building a server from the existing one.
  EXPECT_THROW(shell::DocumentServer{set}, std::runtime_error);
  auto truncated = fixture.set();
  // The half is taken through a string_view, so it points into fixture.page instead of into a
  // temporary string, and it is valid as long as the fixture is.
  truncated.documents[0].brotli = std::string_view(fixture.page).substr(0, fixture.page.size() / 2);
  EXPECT_THROW(shell::DocumentServer{truncated}, std::runtime_error);
}

// Documents as the build embedded them (the page already carrying its bridge tag) are served as
// they are stored, and their plain bytes are the stored stream decoded.
TEST(Documents, DocumentsAsBuiltAreServedAsStored) {
  const std::string built_page = shell::with_bridge_tag(shell_test::kPage);
  const std::string page = shell_test::compress(built_page);
  const std::string script = shell_test::compress(shell_test::kScript);
  // The number closing each document is the length of its plain bytes, not of the compressed ones;
  // for the page it counts the bridge tag too. The script hash is likewise made from the plain
  // script.
  shell::DocumentSet set{{{"/index.html", "text/html", page, built_page.size()},
                          {"/assets/index-test.js", "text/javascript", script, shell_test::kScript.size()}},
                         shell::sha256_hash_source(shell_test::kScript)};
  // With this flag the server must not add a tag of its own: the Brotli body below equals the
  // stored bytes, and the plain body equals built_page, which has the tag once.
  for (auto& document : set.documents) document.as_built = true;
  shell::DocumentServer server(set);
  const auto served = server.find("/index.html", true);
  EXPECT_TRUE(served.brotli);
  EXPECT_TRUE(served.page);
  EXPECT_EQ(*served.body, page);
  // once, with the tag the build put in, for every client that does not take Brotli
  EXPECT_EQ(*server.find("/", false).body, built_page);
  EXPECT_EQ(server.find("/", false).body, server.find("/index.html", false).body);
  EXPECT_EQ(*server.find("/assets/index-test.js", false).body, shell_test::kScript);
  EXPECT_EQ(*server.find("/assets/index-test.js", true).body, script);
  // the tag as the server itself puts it into a page handed to it without
  shell_test::Fixture fixture;
  EXPECT_EQ(plain(shell::DocumentServer(fixture.set()).find("/index.html", false)), built_page);
}

// Looks for the names in the script's text and doesn't run it, so renaming one of them in the
// bridge fails here while a change in behaviour doesn't.
TEST(Documents, BridgeDefinesTheCoreObject) {
  std::string_view b = shell::bridge_script();
  for (const char* part : {"__PYLARIX__", "invoke", "transformCallback", "unregisterCallback", "inDesktopApp", "__ipc"}) {
    EXPECT_NE(b.find(part), std::string_view::npos) << part;
  }
}

// Shortcuts

struct ParseCase {
  const char* text;
  // The modifier flags joined with |, and 0 for a key pressed alone, such as F8.
  std::uint8_t modifiers;
  // The spelling the parser gives back, which can differ from the text: "ctrl+shift+x" gives "X".
  const char* key;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ParseCase. Without it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.text; }

class ShortcutTexts : public ::testing::TestWithParam<ParseCase> {};

// Runs once for each ParseCase in the list below. The ASSERT ends a case whose text was refused,
// before the result is read through the arrow.
TEST_P(ShortcutTexts, Parse) {
  auto s = shell::parse_shortcut(GetParam().text);
  ASSERT_TRUE(s) << GetParam().text << ": " << s.error();
  EXPECT_EQ(s->modifiers, GetParam().modifiers);
  EXPECT_EQ(s->key, GetParam().key);
}

// Has to be a constant: CS | shell::kAlt is wider than std::uint8_t, and the braces of ParseCase
// accept such a value only when it is known at compile time and fits.
constexpr std::uint8_t CS = shell::kCtrl | shell::kShift;
// Beside plain combinations the cases cover what the parser evens out: modifiers in either order,
// small letters, spaces around the parts (" Ctrl + Shift + X " gives the same as "Ctrl+Shift+X")
// and Control for Ctrl. Keys without a modifier are accepted, and F24 is accepted where F25 is
// refused below.
INSTANTIATE_TEST_SUITE_P(
    FixedRecordedAndPolled, ShortcutTexts,
    ::testing::Values(ParseCase{"Ctrl+Shift+C", CS, "C"}, ParseCase{"Ctrl+Shift+F", CS, "F"},
                      ParseCase{"Ctrl+Shift+O", CS, "O"}, ParseCase{"Ctrl+Shift+X", CS, "X"},
                      ParseCase{"Ctrl+Shift+Space", CS, "Space"}, ParseCase{"Ctrl+Shift+Tab", CS, "Tab"},
                      ParseCase{"Shift+Ctrl+X", CS, "X"}, ParseCase{"ctrl+shift+x", CS, "X"},
                      ParseCase{" Ctrl + Shift + X ", CS, "X"}, ParseCase{"Control+Alt+Delete", shell::kCtrl | shell::kAlt, "Delete"},
                      ParseCase{"Ctrl+Shift+Alt+Insert", CS | shell::kAlt, "Insert"}, ParseCase{"Alt+PageDown", shell::kAlt, "PageDown"},
                      ParseCase{"Ctrl+ArrowUp", shell::kCtrl, "ArrowUp"}, ParseCase{"Shift+ArrowLeft", shell::kShift, "ArrowLeft"},
                      ParseCase{"Ctrl+Enter", shell::kCtrl, "Enter"}, ParseCase{"Home", 0, "Home"}, ParseCase{"End", 0, "End"},
                      ParseCase{"PageUp", 0, "PageUp"}, ParseCase{"F8", 0, "F8"}, ParseCase{"Shift+F24", shell::kShift, "F24"},
                      ParseCase{"Ctrl+7", shell::kCtrl, "7"}, ParseCase{"Alt+Z", shell::kAlt, "Z"}, ParseCase{"Super+A", shell::kSuper, "A"}));

TEST(Shortcuts, RefusedTexts) {
  // In order: nothing at all, no key after the plus, an empty part in front, an empty part in the
  // middle, a modifier after the key, two keys, modifiers without a key, a mouse button, a
  // function key past F24 and an unknown word.
  for (const char* bad : {"", "Ctrl+", "+A", "Ctrl++A", "F8+Ctrl", "A+B", "Ctrl+Shift", "Ctrl+Mouse4", "Ctrl+F25", "Ctrl+Foo"}) {
    auto s = shell::parse_shortcut(bad);
    EXPECT_FALSE(s) << bad;
    // The error text is read only after a refusal, so a text accepted by mistake gives one failure
    // and the loop goes on to the next.
    if (!s) {
      EXPECT_FALSE(s.error().empty());
    }
  }
  // The message quotes the part that wasn't understood, "Foo", and not the whole shortcut.
  EXPECT_EQ(shell::parse_shortcut("Ctrl+Foo").error(), "Couldn't recognize \"Foo\" as a valid key for a shortcut");
}

TEST(Shortcuts, SameModifiersInAnotherOrderAreOneShortcut) {
  EXPECT_EQ(*shell::parse_shortcut("Shift+Ctrl+F"), *shell::parse_shortcut("ctrl+SHIFT+f"));
  EXPECT_NE(*shell::parse_shortcut("Ctrl+F"), *shell::parse_shortcut("Ctrl+Shift+F"));
  // text() writes one fixed form whatever was typed: Ctrl before Shift, then the key with its own
  // capitals. Messages and the grab lists further down rely on this form.
  EXPECT_EQ(shell::parse_shortcut("shift+ctrl+space")->text(), "Ctrl+Shift+Space");
}

// Follows one shortcut from registration through delivery to removal. Lookup goes by the parsed
// shortcut, so "Shift+Ctrl+C" finds what was registered as "Ctrl+Shift+C", and a text that can't
// be parsed counts as not registered.
TEST(Shortcuts, RegisterUnregisterAndDeliverOnlyRegistered) {
  shell::ShortcutService service;
  std::vector<std::pair<std::string, shell::ShortcutState>> seen;
  service.set_handler([&](const shell::Shortcut& s, shell::ShortcutState st) { seen.push_back({s.text(), st}); });
  ASSERT_TRUE(service.register_shortcut("Ctrl+Shift+C"));
  EXPECT_TRUE(service.is_registered("Shift+Ctrl+C"));
  EXPECT_FALSE(service.is_registered("not a shortcut+"));
  EXPECT_FALSE(service.register_shortcut("Shift+Ctrl+C"));  // already ours
  EXPECT_TRUE(service.deliver(*shell::parse_shortcut("Ctrl+Shift+C"), shell::ShortcutState::Pressed));
  EXPECT_TRUE(service.deliver(*shell::parse_shortcut("Ctrl+Shift+C"), shell::ShortcutState::Released));
  EXPECT_FALSE(service.deliver(*shell::parse_shortcut("Ctrl+Shift+D"), shell::ShortcutState::Pressed));
  // Two entries, the press and the release of C: the press of D was turned away with false and
  // never reached the handler. The size has to hold before seen[1] is read.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].second, shell::ShortcutState::Released);
  ASSERT_TRUE(service.unregister_shortcut("Ctrl+Shift+C"));
  // A second removal is an error and not a silent success, so callers can tell that nothing was
  // registered.
  EXPECT_FALSE(service.unregister_shortcut("Ctrl+Shift+C"));
  EXPECT_FALSE(service.deliver(*shell::parse_shortcut("Ctrl+Shift+C"), shell::ShortcutState::Pressed));
}

TEST(Shortcuts, ACombinationHeldByAnotherProgramFailsOthersStillRegister) {
  shell::ShortcutService service;
  // Plays the other program: from here on the service refuses this one combination as the system
  // would.
  service.hold_elsewhere(*shell::parse_shortcut("Ctrl+Shift+X"));
  for (const char* fixed : {"Ctrl+Shift+C", "Ctrl+Shift+F", "Ctrl+Shift+O", "Ctrl+Shift+X", "Ctrl+Shift+Space", "Ctrl+Shift+Tab"}) {
    auto r = service.register_shortcut(fixed);
    EXPECT_EQ(r.ok(), std::string(fixed) != "Ctrl+Shift+X") << fixed;
  }
  // Six were asked for and one is held elsewhere, so five are left; the refusal in the middle of
  // the loop didn't stop the two after it.
  EXPECT_EQ(service.registered().size(), 5u);
  EXPECT_EQ(service.register_shortcut("Ctrl+Shift+X").error(),
            "Failed to register shortcut Ctrl+Shift+X: Hot key is already registered. (os error 1409)");
}

// A desktop host's key grabs: the registration is what the grab says; a failed grab registers
// nothing, and only a registered shortcut is released.
TEST(Shortcuts, RegistrationGoesThroughTheHostsGrabs) {
  shell::ShortcutService service;
  std::vector<std::string> grabbed, released;
  // The first function grabs and its result decides the registration; the second releases. Both
  // write down the shortcut they were called with, so the lists at the end show when the service
  // turned to the host and when it didn't.
  service.set_grabs({[&](const shell::Shortcut& s) -> shell::Result<void> {
                       grabbed.push_back(s.text());
                       if (s.key == "K") return shell::Failure{"Failed to register shortcut " + s.text() + ": held"};
                       return {};
                     },
                     [&](const shell::Shortcut& s) { released.push_back(s.text()); }});
  ASSERT_TRUE(service.register_shortcut("shift+ctrl+x"));
  // The failure made by the grab reaches the caller word for word.
  EXPECT_EQ(service.register_shortcut("Ctrl+Alt+K").error(), "Failed to register shortcut Ctrl+Alt+K: held");
  EXPECT_FALSE(service.is_registered("Ctrl+Alt+K"));
  // A repeated registration is refused before the host is asked, so grabbed has no second entry
  // for Ctrl+Shift+X.
  EXPECT_EQ(service.register_shortcut("Ctrl+Shift+X").error(), "Shortcut already registered: Ctrl+Shift+X");
  // Nothing was registered for K, so this fails without calling the release function; released
  // ends with Ctrl+Shift+X alone.
  EXPECT_FALSE(service.unregister_shortcut("Ctrl+Alt+K"));
  ASSERT_TRUE(service.unregister_shortcut("Ctrl+Shift+X"));
  EXPECT_EQ(grabbed, (std::vector<std::string>{"Ctrl+Shift+X", "Ctrl+Alt+K"}));
  EXPECT_EQ(released, std::vector<std::string>{"Ctrl+Shift+X"});
}

// Windows

shell::WindowConfig config(const char* label, double w, double h) {
  shell::WindowConfig c;
  c.label = label;
  c.url = "index.html";
  // Logical units: with a monitor scale of 1.5, a width of 410 becomes 615 physical pixels.
  c.width = w;
  c.height = h;
  // Windows start hidden, so a test decides itself when showing, and the focus that may come with
  // it, happens.
  c.visible = false;
  return c;
}

TEST(Windows, PlacedFromTheirRecordsOnThePrimaryMonitor) {
  // The primary monitor comes second in the list and the other one lies at negative x, so neither
  // the first entry nor the leftmost monitor is the right answer.
  shell::WindowManager windows({{"second", {-1920, 0}, {1920, 1080}, 1.0}, {"primary", {0, 0}, {1920, 1080}, 1.0}});
  windows.set_address_base("http://127.0.0.1:4100");
  auto main = config("main", 1120, 720);
  main.center = true;
  main.min_width = 780;
  main.min_height = 600;
  auto fps = config("fps-overlay", 250, 68);
  fps.x = 24;
  fps.y = 24;
  auto m = windows.create(main);
  auto f = windows.create(fps);
  ASSERT_TRUE(m && f);
  // Centred on 1920 by 1080: (1920 - 1120) / 2 = 400 and (1080 - 720) / 2 = 180.
  EXPECT_EQ(*m->inner_position(), (shell::PhysicalPosition{400, 180}));
  EXPECT_EQ(*m->inner_size(), (shell::PhysicalSize{1120, 720}));
  EXPECT_EQ(*f->outer_position(), (shell::PhysicalPosition{24, 24}));
  EXPECT_EQ(*f->outer_size(), (shell::PhysicalSize{250, 68}));
  EXPECT_EQ((*m->current_monitor())->name, "primary");
  EXPECT_EQ((*m->primary_monitor())->name, "primary");
  EXPECT_FALSE(*m->is_visible());
  // The address is the base, /w/, the window's token and the url from its config. The token
  // differs between windows, and by_token() leads from it back to the window.
  EXPECT_EQ(m->url(), "http://127.0.0.1:4100/w/" + m->token() + "/index.html");
  EXPECT_EQ(m->token().size(), 32u);
  EXPECT_NE(m->token(), f->token());
  EXPECT_EQ(windows.by_token(f->token())->label(), "fps-overlay");
  EXPECT_FALSE(windows.by_token("0123456789abcdef0123456789abcdef"));
  EXPECT_EQ(windows.create(main).error(), "a window with label `main` already exists");
}

TEST(Windows, ScaleFactorComesFromTheMonitorTheWindowIsOn) {
  shell::WindowManager windows({{"primary", {0, 0}, {2560, 1440}, 1.5}, {"right", {2560, 0}, {1920, 1080}, 1.0}});
  auto panel = windows.create(config("game-panel", 410, 650));
  ASSERT_TRUE(panel);
  EXPECT_EQ(*panel->scale_factor(), 1.5);
  // 410 * 1.5 = 615 and 650 * 1.5 = 975.
  EXPECT_EQ(*panel->inner_size(), (shell::PhysicalSize{615, 975}));
  // The right monitor begins at x = 2560, so 2600 lies on it. The logical size set afterwards is
  // converted with that monitor's factor of 1.0, and 330 by 500 stays as it is.
  ASSERT_TRUE(panel->set_position(shell::PhysicalPosition{2600, 20}));
  EXPECT_EQ((*panel->current_monitor())->name, "right");
  EXPECT_EQ(*panel->scale_factor(), 1.0);
  ASSERT_TRUE(panel->set_size(shell::LogicalSize{330, 500}));
  EXPECT_EQ(*panel->inner_size(), (shell::PhysicalSize{330, 500}));
  // Off every monitor: the nearest one.
  ASSERT_TRUE(panel->set_position(shell::PhysicalPosition{9000, 20}));
  EXPECT_EQ((*panel->current_monitor())->name, "right");
  EXPECT_EQ(*windows.monitor_from_point({100, 100}), windows.monitors()[0]);
  // Unlike current_monitor(), this lookup doesn't fall back to the nearest monitor: a point
  // outside them gives nothing.
  EXPECT_FALSE(windows.monitor_from_point({-5, 100}));
}

TEST(Windows, SizeKeepsTheMinimum) {
  shell::WindowManager windows({{"primary", {0, 0}, {1920, 1080}, 1.25}});
  auto c = config("main", 1120, 720);
  c.min_width = 780;
  c.min_height = 600;
  auto w = windows.create(c);
  ASSERT_TRUE(w->set_size(shell::LogicalSize{400, 400}));
  // The minimum is logical and is scaled like the size: 780 * 1.25 = 975 and 600 * 1.25 = 750. The
  // 400 by 400 asked for would have been 500 by 500, and the call still succeeds.
  EXPECT_EQ(*w->inner_size(), (shell::PhysicalSize{975, 750}));
}

TEST(Windows, ShowingGivesFocusOnlyToWindowsThatTakeIt) {
  shell::WindowManager windows({{"primary", {0, 0}, {1920, 1080}, 1.0}});
  auto main_config = config("main", 800, 600);
  auto overlay_config = config("overlay", 400, 400);
  // Keeps show() from taking the focus. An explicit set_focus() still works on such a window, as
  // long as it is visible and not click-through.
  overlay_config.focus = false;
  auto main = *windows.create(main_config);
  auto overlay = *windows.create(overlay_config);
  std::vector<std::pair<std::string, shell::WindowChange>> changes;
  // Set after both windows are made, so their creation isn't among the recorded changes.
  windows.set_observer([&](const shell::Window& w, shell::WindowChange c) { changes.push_back({w.label(), c}); });

  ASSERT_TRUE(main.set_focus());  // hidden: no focus
  EXPECT_FALSE(*main.is_focused());
  ASSERT_TRUE(main.show());
  EXPECT_TRUE(*main.is_focused());
  ASSERT_TRUE(overlay.show());
  EXPECT_FALSE(*overlay.is_focused());
  EXPECT_TRUE(*main.is_focused());
  ASSERT_TRUE(overlay.set_focus());
  EXPECT_TRUE(*overlay.is_focused());
  EXPECT_FALSE(*main.is_focused());
  ASSERT_TRUE(overlay.set_click_through(true));
  ASSERT_TRUE(main.set_focus());
  ASSERT_TRUE(overlay.set_focus());  // click-through: stays where it was
  EXPECT_TRUE(*main.is_focused());
  ASSERT_TRUE(main.hide());
  EXPECT_FALSE(*main.is_focused());
  EXPECT_FALSE(*main.is_visible());

  // Tells whether a change was reported at least once for a window; order and repeats aren't
  // checked.
  auto has = [&](const char* label, shell::WindowChange c) {
    return std::find(changes.begin(), changes.end(), std::pair<std::string, shell::WindowChange>{label, c}) != changes.end();
  };
  EXPECT_TRUE(has("main", shell::WindowChange::Shown));
  EXPECT_TRUE(has("main", shell::WindowChange::Unfocused));
  EXPECT_TRUE(has("overlay", shell::WindowChange::Focused));
  EXPECT_TRUE(has("main", shell::WindowChange::Hidden));
}

// A host without a window of its own for a page answers every show asked, not only the first.
TEST(Windows, EveryShowAskedReachesTheShowObserverAndNothingElseDoes) {
  shell::WindowManager windows({{"primary", {0, 0}, {1920, 1080}, 1.0}});
  auto main = *windows.create(config("main", 800, 600));
  auto overlay = *windows.create(config("overlay", 400, 400));
  std::vector<std::string> asked;
  windows.set_show_observer([&](const shell::Window& w) { asked.push_back(w.label()); });

  ASSERT_TRUE(main.show());
  ASSERT_TRUE(main.show());  // shown already: asked again all the same
  ASSERT_TRUE(main.unminimize());
  ASSERT_TRUE(main.set_focus());
  ASSERT_TRUE(overlay.show());
  ASSERT_TRUE(main.hide());
  // A show() that fails, here by request and below because the window is destroyed, isn't passed
  // on to the show observer.
  windows.fail_operation("main", "show", "refused");
  EXPECT_FALSE(main.show());
  windows.clear_failures();
  ASSERT_TRUE(overlay.destroy());
  EXPECT_FALSE(overlay.show());
  // Two shows of main and one of overlay. Unminimizing, focusing, hiding and the two failed shows
  // left no entry.
  EXPECT_EQ(asked, (std::vector<std::string>{"main", "main", "overlay"}));
}

// A flag set again to the value it has is no change: the overlays set theirs on every pass.
TEST(Windows, AFlagSetToItsValueReportsNoChange) {
  using Setter = shell::Result<void> (shell::Window::*)(bool) const;
  const std::vector<std::pair<const char*, Setter>> setters = {
      {"decorations", &shell::Window::set_decorations},   {"shadow", &shell::Window::set_shadow},
      {"resizable", &shell::Window::set_resizable},       {"always on top", &shell::Window::set_always_on_top},
      {"skip taskbar", &shell::Window::set_skip_taskbar}, {"ignore cursor", &shell::Window::set_ignore_cursor_events},
      {"click-through", &shell::Window::set_click_through}, {"focusable", &shell::Window::set_focusable},
  };
  for (const auto& [name, set] : setters) {
    SCOPED_TRACE(name);
    // A new manager for each setter frees the label again and starts with flags no earlier setter
    // has touched.
    shell::WindowManager windows({{"primary", {0, 0}, {1920, 1080}, 1.0}});
    auto w = *windows.create(config("fps-overlay", 280, 82));
    std::vector<shell::WindowChange> changes;
    windows.set_observer([&](const shell::Window&, shell::WindowChange c) { changes.push_back(c); });
    // A window made with the flag off changes at the first, third and fifth value, three times;
    // one made with it on changes at the third and fifth, twice. Hence the bounds of 2 and 3
    // below.
    for (bool on : {true, true, false, false, true}) ASSERT_TRUE((w.*set)(on));
    // From whichever value the window was made with: each real change once, and no repeat.
    EXPECT_GE(changes.size(), 2u);
    EXPECT_LE(changes.size(), 3u);
    EXPECT_TRUE(std::all_of(changes.begin(), changes.end(), [](auto c) { return c == shell::WindowChange::Style; }));
    changes.clear();
    // The loop ended with the flag on, so this call repeats the current value.
    ASSERT_TRUE((w.*set)(true));
    EXPECT_TRUE(changes.empty());
  }
}

// What a desktop host reports back: the focus went to another program; the icon it must draw.
TEST(Windows, TheFocusLeavesForAnotherProgramAndTheIconIsKept) {
  shell::WindowManager windows({{"primary", {0, 0}, {1920, 1080}, 1.0}});
  auto main = *windows.create(config("main", 800, 600));
  ASSERT_TRUE(main.show());
  ASSERT_TRUE(*main.is_focused());
  std::vector<shell::WindowChange> changes;
  windows.set_observer([&](const shell::Window&, shell::WindowChange c) { changes.push_back(c); });
  ASSERT_TRUE(main.clear_focus());
  // The focus is gone already, so this succeeds without a report, and the list below has a single
  // Unfocused. The window itself stays visible.
  ASSERT_TRUE(main.clear_focus());
  EXPECT_FALSE(*main.is_focused());
  EXPECT_TRUE(*main.is_visible());
  EXPECT_EQ(changes, std::vector<shell::WindowChange>{shell::WindowChange::Unfocused});

  EXPECT_FALSE(main.snapshot()->icon);
  ASSERT_TRUE(main.set_icon(shell::render_application_mark(16)));
  auto icon = main.snapshot()->icon;
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->width, 16u);
  EXPECT_EQ(icon->rgba, shell::render_application_mark(16).rgba);
  // Four pixels of RGBA need 2 * 2 * 4 = 16 bytes and only three are given. The icon is refused
  // and the one set before stays.
  EXPECT_FALSE(main.set_icon(shell::Icon{2, 2, {1, 2, 3}}));
  EXPECT_EQ(main.snapshot()->icon, icon);
}

TEST(Windows, OperationsOnAWindowThatIsGoneOrMadeToFailGiveTheText) {
  shell::WindowManager windows({{"primary", {0, 0}, {1920, 1080}, 1.0}});
  auto w = *windows.create(config("clock-overlay", 150, 46));
  // Only this operation on this window is made to fail; set_size() on the same window goes on
  // working.
  windows.fail_operation("clock-overlay", "set_position", "Access is denied. (os error 5)");
  EXPECT_EQ(w.set_position(shell::PhysicalPosition{1, 1}).error(), "Access is denied. (os error 5)");
  EXPECT_TRUE(w.set_size(shell::PhysicalSize{10, 10}));
  windows.clear_failures();
  EXPECT_TRUE(w.set_position(shell::PhysicalPosition{1, 1}));
  ASSERT_TRUE(w.close());  // no close handler: destroyed
  EXPECT_FALSE(windows.get("clock-overlay"));
  EXPECT_EQ(w.is_visible().error(), "window not found");
  EXPECT_EQ(w.show().error(), "window not found");
  // A handle that was never tied to a window answers with the same error as one whose window is
  // gone.
  EXPECT_EQ(shell::Window().inner_size().error(), "window not found");
  EXPECT_TRUE(windows.create(config("clock-overlay", 150, 46)));  // the label is free again
}

// The manager's end lets go of its windows and handlers, also of what the handlers hold; a
// handle kept longer finds its window gone.
TEST(Windows, TheManagersEndFreesItsWindowsAndHandlers) {
  auto held = std::make_shared<int>(0);
  // Declared outside the inner block, so that the handle outlives the manager.
  std::optional<shell::Window> kept;
  {
    shell::WindowManager windows({{"primary", {0, 0}, {1920, 1080}, 1.0}});
    windows.set_observer([held](const shell::Window&, shell::WindowChange) {});
    windows.set_close_handler([held](const shell::Window&) {});
    kept = *windows.create(config("main", 800, 600));
    ASSERT_TRUE(windows.create(config("overlay", 100, 100)));
    // One reference is held here and one by each of the two handlers. Back at 1 after the block,
    // the count shows that both handlers were destroyed with the manager.
    EXPECT_EQ(held.use_count(), 3);
  }
  EXPECT_EQ(held.use_count(), 1);
  EXPECT_EQ(kept->show().error(), "window not found");
}

TEST(Windows, OperationsFromManyThreadsKeepOneConsistentState) {
  shell::WindowManager windows({{"primary", {0, 0}, {1920, 1080}, 1.0}});
  auto w = *windows.create(config("fps-overlay", 250, 68));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      // Each thread's last move sets y to 499, so whichever thread comes last, y ends at 499. The
      // x value depends on which thread that was, and so isn't checked.
      for (int i = 0; i < 500; ++i) {
        (void)w.set_position(shell::PhysicalPosition{t, i});
        (void)(i % 2 ? w.show() : w.hide());
        (void)w.snapshot();
      }
    });
  }
  // The snapshot below is final only once the threads have ended, and destroying a std::thread
  // that wasn't joined would end the program.
  for (auto& t : threads) t.join();
  auto s = w.snapshot();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->position.y, 499);
}

// Tray

TEST(Tray, RightClickOpensTheMenuLeftClickDoesNotWhenSoConfigured) {
  shell::TrayService tray;
  std::vector<shell::TrayIconEvent> events;
  std::vector<std::string> items;
  shell::TrayIconOptions o;
  o.id = "pylar-main";
  o.tooltip = "Pylarix — нажмите, чтобы открыть";
  o.menu = {{"velk-open", "Открыть Pylarix", true, std::nullopt}, {"velk-hide", "Скрыть все эффекты", true, std::nullopt}};
  o.show_menu_on_left_click = false;
  o.on_icon_event = [&](const shell::TrayIconEvent& e) { events.push_back(e); };
  o.on_menu_event = [&](const std::string& id) { items.push_back(id); };
  ASSERT_TRUE(tray.create(o));
  EXPECT_EQ(tray.create(o).error(), "a tray icon with id `pylar-main` already exists");

  shell::TrayIconEvent left{shell::TrayIconEvent::Kind::Click, "pylar-main", shell::MouseButton::Left, shell::MouseButtonState::Up, {}};
  shell::TrayIconEvent right = left;
  right.button = shell::MouseButton::Right;
  EXPECT_TRUE(tray.deliver_icon_event(left));
  // The left click was delivered, as the true above shows, but with show_menu_on_left_click off it
  // doesn't count as opening the menu.
  EXPECT_EQ(tray.state("pylar-main")->menu_opened, 0u);
  EXPECT_TRUE(tray.deliver_icon_event(right));
  EXPECT_EQ(tray.state("pylar-main")->menu_opened, 1u);
  // Both clicks reach the icon handler; opening the menu comes in addition to the event and
  // doesn't replace it.
  EXPECT_EQ(events.size(), 2u);
  EXPECT_TRUE(tray.deliver_menu_click("pylar-main", "velk-hide"));
  // An item the menu doesn't have gives false, and the menu handler isn't called: items holds just
  // the one real click.
  EXPECT_FALSE(tray.deliver_menu_click("pylar-main", "velk-missing"));
  shell::TrayIconEvent other = left;
  other.id = "other";
  EXPECT_FALSE(tray.deliver_icon_event(other));
  EXPECT_EQ(items, std::vector<std::string>{"velk-hide"});
  EXPECT_EQ(tray.state("pylar-main")->tooltip, "Pylarix — нажмите, чтобы открыть");
  EXPECT_FALSE(tray.state("pylar-main")->has_icon);
}

// A desktop host hears of every change of an icon (and of none that failed).
TEST(Tray, TheHostHearsOfEveryChange) {
  shell::TrayService tray;
  std::vector<std::string> heard;
  // Asks the service for the state from inside the callback, so a change must already be in place
  // when the observer is called. After a removal there is no state any more, which adds " gone" to
  // the entry.
  tray.set_observer([&](const std::string& id) {
    heard.push_back(id + (tray.state(id) ? "" : " gone"));
  });
  shell::TrayIconOptions o;
  o.id = "pylar-main";
  ASSERT_TRUE(tray.create(o));
  EXPECT_FALSE(tray.create(o));
  ASSERT_TRUE(tray.set_tooltip("pylar-main", "Pylarix"));
  ASSERT_TRUE(tray.set_icon("pylar-main", shell::render_application_mark(16)));
  EXPECT_EQ(tray.state("pylar-main")->icon->width, 16u);
  ASSERT_TRUE(tray.set_menu("pylar-main", {{"velk-quit", "Выйти", true, std::nullopt}}));
  EXPECT_FALSE(tray.set_tooltip("other", "x"));
  EXPECT_TRUE(tray.remove("pylar-main"));
  EXPECT_FALSE(tray.remove("pylar-main"));
  // Five changes went through: creation, tooltip, icon, menu and removal. The second create, the
  // tooltip for an unknown id and the second remove failed and left no entry.
  EXPECT_EQ(heard, (std::vector<std::string>{"pylar-main", "pylar-main", "pylar-main", "pylar-main", "pylar-main gone"}));
}

// Runtime

TEST(Runtime, TaskAwaitsBlockingWorkAndResumesOnAWorker) {
  shell::Runtime runtime(2, 2);
  std::promise<std::tuple<bool, bool, int>> done;
  // A coroutine lambda's captures live in the lambda object and not in the coroutine frame, so
  // that object has to be alive whenever the task resumes.
  runtime.spawn([&]() -> shell::Task<void> {
    auto where = [&] { return runtime.on_blocking_thread(); };
    bool blocking_ran_on_pool = co_await runtime.blocking(where);
    auto answer = [] { return 41 + 1; };
    int value = co_await runtime.blocking(answer);
    // The worker check is made after the last co_await, so it tells where the task went on once
    // the blocking work was done.
    done.set_value({blocking_ran_on_pool, runtime.on_worker_thread(), value});
  });
  // Holds the test until the task has set its result; the locals the task refers to are still
  // alive then.
  auto [on_pool, on_worker, value] = done.get_future().get();
  EXPECT_TRUE(on_pool);
  EXPECT_TRUE(on_worker);
  EXPECT_EQ(value, 42);
}

TEST(Runtime, BlockingFailureIsRethrownInTheTask) {
  shell::Runtime runtime(1, 1);
  std::promise<std::string> done;
  runtime.spawn([&]() -> shell::Task<void> {
    try {
      // The return type is spelled out because a body that only throws would be deduced as void.
      auto failing = []() -> int { throw std::runtime_error("disk gone"); };
      co_await runtime.blocking(failing);
      // Also fulfils the promise when nothing is thrown, so the test fails with a readable value
      // instead of waiting for ever.
      done.set_value("no failure");
    } catch (const std::exception& e) {
      done.set_value(e.what());
    }
  });
  EXPECT_EQ(done.get_future().get(), "disk gone");
}

TEST(Runtime, ABlockedPoolDoesNotHoldTheWorkers) {
  shell::Runtime runtime(1, 1);
  std::promise<void> release;
  // A shared future can be copied, so the blocking job carries its own copy.
  auto released = release.get_future().share();
  std::promise<void> second;
  runtime.spawn([&]() -> shell::Task<void> {
    auto wait = [released] { released.wait(); };
    co_await runtime.blocking(wait);
  });
  runtime.post([&] { second.set_value(); });  // the single worker is free while the job blocks
  // The time is an upper limit and not a delay: the wait ends as soon as the posted function has
  // run.
  EXPECT_EQ(second.get_future().wait_for(std::chrono::seconds(120)), std::future_status::ready);
  // Lets the job in the pool return, so that the task awaiting it can finish.
  release.set_value();
}

// State registry

struct NightState {
  // The test expects this value back, which shows that manage() without arguments builds the
  // object with its defaults.
  int start = 1320;
};
// Never registered by a test, so it serves for looking up a type the registry doesn't have.
struct HotkeyState {};

TEST(StateRegistry, FoundByTypeFromAnyThread) {
  shell::StateRegistry states;
  states.manage<NightState>();
  std::thread t([&] { EXPECT_EQ(states.get<NightState>().start, 1320); });
  t.join();
  // For a missing type try_get() gives null, while get() ends the program, as the next test shows.
  EXPECT_EQ(states.try_get<HotkeyState>(), nullptr);
}

TEST(StateRegistryDeath, LookupOfAnUnregisteredTypeEndsTheProgramNamingIt) {
  // The block runs in a child process, so its exit with code 101 doesn't end the test run. The
  // pattern is matched against what the child wrote to stderr, and the parentheses are escaped
  // because it is a regular expression.
  EXPECT_EXIT(
      {
        shell::StateRegistry states;
        states.get<HotkeyState>();
      },
      ::testing::ExitedWithCode(101), "state\\(\\) called before manage\\(\\) for .*HotkeyState");
}

TEST(StateRegistryDeath, ATypeRegisteredTwiceEndsTheProgram) {
  // The second manage() doesn't replace the first object or get ignored: it ends the process with
  // the same code as a failed lookup.
  EXPECT_EXIT(
      {
        shell::StateRegistry states;
        states.manage<NightState>();
        states.manage<NightState>();
      },
      ::testing::ExitedWithCode(101), "already being managed");
}

}  // namespace
