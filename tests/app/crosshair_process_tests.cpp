// The crosshair, category, key-binding and colour-table commands in the real executable.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/launcher.h"
#include "platform/host/desktop.h"
#include "shell/client.h"

namespace app_test {
namespace {

namespace fs = std::filesystem;
using platform::host::TestState;

// A running program with its data folder in the test's hands and pages of its windows.
struct Program {
  // The members below are initialised first and in their own order, so the folder already exists
  // when its path goes into the environment. A program that does not get ready throws, because
  // gtest's fatal assertions cannot be used in a constructor; the exception carries the program's
  // error output into the test report.
  explicit Program(TestState& state) : app(state, {"--tray"}, {"PYLARIX_DATA_DIR=" + data.string()}) {
    if (!app.wait_ready()) throw std::runtime_error("not ready: " + app.standard_error());
  }
  // This body runs before the members are destroyed, so `app` still exists while the folder goes.
  // The tests call `quit()` as their last step before that.
  ~Program() { fs::remove_all(data); }

  // Opens a channel with the token taken from the window's own `url`, so the program sees the
  // calls as coming from that window. The window must report a `url` string, since the pointer is
  // dereferenced unchecked. The caller owns the channel; in `p.page("overlay")->call(...)` it
  // lives until the end of the full expression.
  std::unique_ptr<shell_test::Channel> page(const std::string& label) {
    const json::Value window = app.window(label);
    auto channel = std::make_unique<shell_test::Channel>();
    if (!channel->open(app.port(), shell_test::token_of(*member(window, "url").as_string()))) {
      throw std::runtime_error("cannot open a page of " + label);
    }
    return channel;
  }

  // Must stay declared above `app`, whose construction reads it. `mkdtemp` replaces the six X
  // characters in place, hence the writable `std::string` and `data()`, and the returned path is
  // the one that was really created.
  fs::path data = [] {
    std::string pattern = (fs::temp_directory_path() / "pylarix-crosshair-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    return fs::path(pattern);
  }();
  Pylarix app;
};

TEST(CrosshairCommands, DocumentThroughTheProgram) {
  TestState state;
  Program p(state);
  auto main = p.page("main");

  auto fresh = main->call("load_config");
  ASSERT_TRUE(fresh.ok) << json::write(fresh.value);
  EXPECT_EQ(member(member(fresh.value, "active"), "size"), json::Value(20));
  EXPECT_EQ(member(fresh.value, "presets"), json::Value(json::Array{}));
  EXPECT_FALSE(fs::exists(p.data / "pylar-crosshair.json")) << "the default is not written";

  // The keys go in as `b`, `a` and come out as `a`, `b`: the file is written indented by two
  // spaces, in key order and without a final newline, whatever order the page used.
  auto saved = main->call("save_config", json::Object{{"config", json::Object{{"b", 1.5}, {"a", json::Array{}}}}});
  ASSERT_TRUE(saved.ok) << json::write(saved.value);
  EXPECT_EQ(read_file(p.data / "pylar-crosshair.json"), "{\n  \"a\": [],\n  \"b\": 1.5\n}");
  EXPECT_EQ(main->call("load_config").value, (json::Value(json::Object{{"a", json::Array{}}, {"b", 1.5}})));

  // Any window may read; a document that is no JSON is the reader's error, not the default.
  std::ofstream(p.data / "pylar-crosshair.json", std::ios::trunc) << "{\"a\":";
  // The stream above was a temporary, so it is closed and flushed before this load. Its five
  // characters end where a value should begin, which gives column 5.
  auto broken = p.page("overlay")->call("load_config");
  EXPECT_FALSE(broken.ok);
  EXPECT_EQ(broken.value, json::Value("EOF while parsing a value at line 1 column 5"));
  // A refused call carries its error text in `value`, the same place where a successful call has
  // its result.
  EXPECT_EQ(main->call("save_config", json::Object{}).value,
            json::Value("invalid args `config` for command `save_config`: command save_config missing required "
                        "key config"));
  EXPECT_EQ(p.app.quit(), 0);
}

// The old file appears only after the program reported ready, so this takeover has to happen
// inside `load_config` and not at startup.
TEST(CrosshairCommands, TheLegacyDocumentIsTakenOver) {
  TestState state;
  Program p(state);
  std::ofstream(p.data / "vexor-crosshair.json") << "{\"presets\":[\"old\"]}";
  auto main = p.page("main");
  auto loaded = main->call("load_config");
  ASSERT_TRUE(loaded.ok) << json::write(loaded.value);
  EXPECT_EQ(loaded.value, (json::Value(json::Object{{"presets", json::Array{"old"}}})));
  // Saving would have indented the text, so the compact form shows a copy of the bytes and not a
  // parse followed by a write.
  EXPECT_EQ(read_file(p.data / "pylar-crosshair.json"), "{\"presets\":[\"old\"]}");
  EXPECT_EQ(read_file(p.data / "vexor-crosshair.json"), "{\"presets\":[\"old\"]}");
  EXPECT_EQ(p.app.quit(), 0);
}

TEST(CrosshairCommands, ShowingPlacesAndRestylesTheOverlayEveryTime) {
  TestState state;
  platform::host::SimulatedDisplay display;
  display.current = {1365, 767, 60, 32};
  // The display is in place before `Program` starts, so the program never sees another one. With
  // the overlay 400 wide and high, the expected corner is (1365 - 400) / 2 = 482 and (767 - 400) /
  // 2 = 183, both halves cut down.
  state.set_displays({display});
  Program p(state);
  auto main = p.page("main");
  // Showing the overlay is refused in other categories, so this must come first.
  ASSERT_TRUE(main->call("experience_set", json::Object{{"mode", "story"}}).ok);
  ASSERT_TRUE(main->call("set_overlay_visible", json::Object{{"visible", true}}).ok);
  json::Value overlay = p.app.window("overlay");
  EXPECT_EQ(member(overlay, "visible"), json::Value(true));
  EXPECT_EQ(member(overlay, "position"), (json::Value(json::Object{{"x", 482}, {"y", 183}})));
  EXPECT_EQ(member(overlay, "size"), (json::Value(json::Object{{"width", 400}, {"height", 400}})));

  // Another program strips the style of the shown overlay; the next show puts it back.
  platform::host::HostDesktop desktop(state.state());
  const auto handle = *member(overlay, "nativeHandle").as_unsigned();
  constexpr std::uint32_t overlay_style = platform::window_style::ex_layered | platform::window_style::ex_transparent |
                                          platform::window_style::ex_tool_window |
                                          platform::window_style::ex_no_activate;
  // Comparing with the whole mask demands all four bits; a plain non-zero test would pass with
  // just one of them.
  ASSERT_EQ(desktop.window(handle)->ex_style & overlay_style, overlay_style);
  ASSERT_TRUE(desktop.set_window_long(handle, platform::WindowLong::ex_style, 0));
  // The style was changed from outside the program, so its report is polled until it follows.
  // Waiting here also makes sure that the loss was seen before the next show repairs it.
  ASSERT_TRUE(eventually([&] { return member(p.app.window("overlay"), "clickThrough") == json::Value(false); }));
  // The overlay is still visible at this point, so a show that returned early for a visible window
  // would leave the style stripped.
  ASSERT_TRUE(main->call("set_overlay_visible", json::Object{{"visible", true}}).ok);
  EXPECT_TRUE(eventually([&] {
    return (desktop.window(handle)->ex_style & overlay_style) == overlay_style &&
           member(p.app.window("overlay"), "clickThrough") == json::Value(true);
  }));

  // Leaving "story" hides it.
  ASSERT_TRUE(main->call("experience_set", json::Object{{"mode", "all"}}).ok);
  // Read once and without polling: the overlay has to be hidden by the time `experience_set`
  // answers.
  EXPECT_EQ(member(p.app.window("overlay"), "visible"), json::Value(false));
  EXPECT_EQ(p.app.quit(), 0);
}

TEST(CategoryCommands, OnlyMainChoosesAnyWindowAsks) {
  TestState state;
  Program p(state);
  auto main = p.page("main");
  auto overlay = p.page("overlay");
  EXPECT_EQ(overlay->call("experience_get").value, json::Value("all"));
  // "story" is a valid mode, so the refusal can only come from the calling window.
  EXPECT_EQ(overlay->call("experience_set", json::Object{{"mode", "story"}}).value,
            json::Value("Выбор категории доступен в главном окне"));
  // Mode names are matched exactly, so a capital letter makes the name unknown.
  EXPECT_EQ(main->call("experience_set", json::Object{{"mode", "Story"}}).value, json::Value("Неизвестная категория"));
  ASSERT_TRUE(main->call("experience_set", json::Object{{"mode", "competitive"}}).ok);
  EXPECT_EQ(overlay->call("experience_get").value, json::Value("competitive"));
  EXPECT_EQ(p.app.quit(), 0);
}

TEST(BindingCommands, WindowIdAndArgumentTexts) {
  TestState state;
  Program p(state);
  auto main = p.page("main");
  // 120 is the longest id accepted, and 121 below is refused. The ids are plain ASCII, so the test
  // does not tell a limit in bytes from one in characters.
  auto start = main->call("binding_recording", json::Object{{"id", std::string(120, 'x')}, {"recording", true}});
  ASSERT_TRUE(start.ok) << json::write(start.value);
  EXPECT_TRUE(start.value.is_null());
  EXPECT_TRUE(main->call("binding_recording", json::Object{{"id", std::string(120, 'x')}, {"recording", false}}).ok);
  EXPECT_EQ(main->call("binding_recording", json::Object{{"id", std::string(121, 'x')}, {"recording", true}}).value,
            json::Value("Окно назначения клавиш недоступно"));
  // The id is valid here, so this refusal is about the window. It has the same text as the one for
  // an id that is too long.
  EXPECT_EQ(p.page("fps-overlay")->call("binding_recording", json::Object{{"id", "a"}, {"recording", true}}).value,
            json::Value("Окно назначения клавиш недоступно"));
  EXPECT_EQ(main->call("binding_recording", json::Object{{"id", "a"}}).value,
            json::Value("invalid args `recording` for command `binding_recording`: command binding_recording missing "
                        "required key recording"));
  EXPECT_EQ(p.app.quit(), 0);
}

TEST(ColourTableImport, FromMainOnly) {
  TestState state;
  Program p(state);
  auto main = p.page("main");
  // A size of 2 needs 2 x 2 x 2 = 8 rows. The text also mixes in a comment line, CRLF line ends, a
  // tab as separator and comments after the numbers, all of which the import must accept.
  std::string cube = "# made by hand\r\nLUT_3D_SIZE 2\r\n";
  // The first column changes fastest: `i` = 5 gives 5 & 1 = 1, (5 >> 1) & 1 = 0 and 5 >> 2 = 1,
  // the row expected at index 5 below.
  for (int i = 0; i < 8; ++i) {
    cube += std::to_string(i & 1) + " " + std::to_string((i >> 1) & 1) + "\t" + std::to_string(i >> 2) + " # " +
            std::to_string(i) + "\r\n";
  }
  auto imported = main->call("import_color_lut", json::Object{{"text", cube}});
  ASSERT_TRUE(imported.ok) << json::write(imported.value);
  // The text names neither a title nor a domain, so the title and the 0 to 1 range checked here
  // are the defaults.
  EXPECT_EQ(member(imported.value, "title"), json::Value("Пользовательский LUT"));
  EXPECT_EQ(member(imported.value, "size"), json::Value(2));
  EXPECT_EQ(member(imported.value, "domainMin"), (json::Value(json::Array{0.0, 0.0, 0.0})));
  EXPECT_EQ(member(imported.value, "domainMax"), (json::Value(json::Array{1.0, 1.0, 1.0})));
  // Kept in a named value because `values` points into it; a pointer into a temporary would
  // dangle.
  const json::Value listed = member(imported.value, "values");
  const json::Array* values = listed.as_array();
  ASSERT_NE(values, nullptr);
  ASSERT_EQ(values->size(), 8u);
  EXPECT_EQ((*values)[5], (json::Value(json::Array{1.0, 0.0, 1.0}))) << "in file order";

  EXPECT_EQ(main->call("import_color_lut", json::Object{{"text", ""}}).value,
            json::Value("LUT: нужен куб 2–33 с полным набором RGB"));
  // Blanks hold no table either, yet the answer is about the size, so the length is checked before
  // the content.
  EXPECT_EQ(main->call("import_color_lut", json::Object{{"text", std::string(6'000'001, ' ')}}).value,
            json::Value("LUT больше 6 МБ"));
  // The same text was accepted from the main window above, so only the window can be the reason
  // for these refusals.
  for (const char* other : {"overlay", "fps-overlay", "clock-overlay", "effects-overlay"}) {
    EXPECT_EQ(p.page(other)->call("import_color_lut", json::Object{{"text", cube}}).value,
              json::Value("Требуется главное окно"))
        << other;
  }
  // A wrong type is refused while the arguments are read, so the import itself is not reached.
  EXPECT_EQ(main->call("import_color_lut", json::Object{{"text", 5}}).value,
            json::Value("invalid args `text` for command `import_color_lut`: invalid type: integer `5`, "
                        "expected a string"));
  EXPECT_EQ(p.app.quit(), 0);
}

}  // namespace
}  // namespace app_test
