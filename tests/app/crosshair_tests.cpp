// The crosshair record and document, the crosshair commands, the overlay operation and the
// experience category in the assembled application (windows, events over the loopback transport).

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>

#include "modules/crosshair/crosshair.h"
#include "app/launcher.h"
#include "app/running.h"
#include "app/run.h"
#include "modules/experience/experience.h"
#include "platform/host/host_platform.h"
#include "platform/host/scripting.h"
#include "shell/client.h"
#include "modules/visual_capture/visual_capture.h"

namespace app_test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using crosshair::CrosshairConfig;

// Both `apply_crosshair` and showing the overlay answer with this text outside the "story"
// category, so one constant serves both groups of tests.
const char* kStoryOnly = "Crosshair и Zoom доступны в разделе «Сюжетные игры»";

// The order of a directory iteration is unspecified, so the names are sorted before they are
// compared. Everything in the folder is listed, which is how a forgotten temporary file would show
// up.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Filled by position, so the values must follow the field order of `CrosshairConfig`. The array
// form of the record uses the same order.
const crosshair::CrosshairConfig kStarting{"classic", 20, 3, 5, "#00ff88", "#000000", 1, 1, true, false,
                                "M 0 -16 L 5 -7 L 0 -10 L -5 -7 Z"};
// The record's own text: keys in field order, not sorted, and numbers written as floating point,
// so 20 becomes `20.0`. The stored document differs on both points.
const char* kStartingText =
    R"({"shape":"classic","size":20.0,"thickness":3.0,"gap":5.0,"color":"#00ff88","outlineColor":"#000000",)"
    R"("outline":1.0,"opacity":1.0,"enabled":true,"autoToggle":false,"customPath":"M 0 -16 L 5 -7 L 0 -10 L -5 -7 Z"})";

// Returns a fresh value on each call, so a test can change or erase keys without touching the
// others. The numbers are integers on purpose of comparison with the floating-point text above.
json::Value starting_object() {
  return json::Object{{"shape", "classic"},     {"size", 20},          {"thickness", 3},          {"gap", 5},
                      {"color", "#00ff88"},     {"outlineColor", "#000000"}, {"outline", 1},       {"opacity", 1},
                      {"enabled", true},        {"autoToggle", false},
                      {"customPath", "M 0 -16 L 5 -7 L 0 -10 L -5 -7 Z"}};
}

// The record.

TEST(CrosshairRecord, ObjectAndArrayFormsReadTheSameRecord) {
  json::Value object = starting_object();
  object.as_object()->emplace("rotation", 45);  // names no field: read and dropped
  auto from_object = crosshair::crosshair_config_from_value(object);
  ASSERT_TRUE(from_object) << from_object.error();
  EXPECT_EQ(*from_object, kStarting);
  EXPECT_EQ(crosshair::serialize_crosshair_config(*from_object), kStartingText) << "integers come back as f64";

  // The array form has no names, so meaning comes from position alone and all eleven values must
  // be present.
  json::Array values{"classic", 20, 3, 5, "#00ff88", "#000000", 1, 1, true, false, "M 0 -16 L 5 -7 L 0 -10 L -5 -7 Z"};
  auto from_array = crosshair::crosshair_config_from_value(json::Value(values));
  ASSERT_TRUE(from_array) << from_array.error();
  EXPECT_EQ(*from_array, kStarting);

  // Values outside the page's ranges are the page's business.
  json::Value odd = starting_object();
  (*odd.as_object())["opacity"] = 5;
  (*odd.as_object())["shape"] = "star";
  (*odd.as_object())["size"] = 2.5;
  // Reading checks types and presence only: an opacity of 5 is neither clamped nor refused, and an
  // unknown shape name passes through unchanged.
  auto read = crosshair::crosshair_config_from_value(odd);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->opacity, 5.0);
  EXPECT_EQ(read->shape, "star");
  EXPECT_EQ(read->size, 2.5);
}

TEST(CrosshairRecord, ReadingErrors) {
  // Both helpers start from a complete, valid object and spoil one key, so each expected error has
  // a single possible cause.
  auto without = [](std::string_view key) {
    json::Value v = starting_object();
    v.as_object()->erase(std::string(key));
    return v;
  };
  auto with = [](std::string_view key, json::Value value) {
    json::Value v = starting_object();
    (*v.as_object())[std::string(key)] = std::move(value);
    return v;
  };
  // `customPath` is the one value missing here. `twelve` adds it and then one value too many, so
  // the two lengths sit directly on either side of the valid eleven and give different error
  // texts.
  json::Array ten{"classic", 20, 3, 5, "#00ff88", "#000000", 1, 1, true, false};
  json::Array twelve = ten;
  twelve.push_back("M 0 0");
  twelve.push_back(1);
  // Types are not converted: the string "20" is no number, 1 is no boolean and null is no string.
  // The error for a wrong type names the value found and not the field.
  const std::pair<json::Value, std::string> cases[] = {
      {without("shape"), "missing field `shape`"},
      {without("customPath"), "missing field `customPath`"},
      {with("size", "20"), "invalid type: string \"20\", expected f64"},
      {with("enabled", 1), "invalid type: integer `1`, expected a boolean"},
      {with("color", nullptr), "invalid type: null, expected a string"},
      {json::Value(ten), "invalid length 10, expected struct CrosshairConfig with 11 elements"},
      {json::Value(twelve), "invalid length 12, expected fewer elements in array"},
      {json::Value("classic"), "invalid type: string \"classic\", expected struct CrosshairConfig"},
  };
  for (const auto& [value, text] : cases) {
    auto read = crosshair::crosshair_config_from_value(value);
    ASSERT_FALSE(read) << json::write(value);
    EXPECT_EQ(read.error(), text);
  }
}

// The document in a folder, over the simulated platform's files.

struct Document : ::testing::Test {
  // `state` must stay above `host` and `folder`, since both are built from its folder.
  platform::host::TestState state;
  platform::host::HostPlatform host{platform::host::StateFolder(state.folder())};
  // A folder of its own inside the state folder, so that `names_in(folder)` shows what loading and
  // saving left there and not the platform's files.
  fs::path folder = state.folder() / "documents";
  fs::path document = folder / "pylar-crosshair.json";
  fs::path legacy = folder / "vexor-crosshair.json";

  // Creates the folder but no file, so a test starts with both the document and the legacy file
  // missing.
  void SetUp() override { fs::create_directories(folder); }
  // The compact text load_config answers.
  shell::Result<std::string> load() { return crosshair::load_crosshair_document(host.platform(), folder); }
  shell::Result<void> save(const json::Value& value) {
    return crosshair::save_crosshair_document(host.platform(), folder, value);
  }
};

TEST_F(Document, MissingGivesTheDefaultAndWritesNothing) {
  auto loaded = load();
  ASSERT_TRUE(loaded) << loaded.error();
  // Keys are sorted at every level and the numbers stay integers (`"gap":5`), unlike the record's
  // own text with `5.0`. The comparison is by text, so a change in either would fail here.
  EXPECT_EQ(*loaded,
            R"({"active":{"autoToggle":false,"color":"#00ff88","customPath":"M 0 -16 L 5 -7 L 0 -10 L -5 -7 Z",)"
            R"("enabled":true,"gap":5,"opacity":1,"outline":1,"outlineColor":"#000000","shape":"classic","size":20,)"
            R"("thickness":3},"presets":[],"watchedGames":["r5apex.exe","valorant-win64-shipping.exe","cs2.exe",)"
            R"("overwatch.exe","fortniteclient-win64-shipping.exe"]})");
  EXPECT_TRUE(names_in(folder).empty());

  ASSERT_TRUE(save(json::Object{{"presets", json::Array{}}}));
  // A successful save also has to clean up: the document is the only name left in the folder.
  EXPECT_EQ(names_in(folder), std::vector<std::string>{"pylar-crosshair.json"});
}

TEST_F(Document, ALegacyFileIsTakenOverWhileTheDocumentIsMissing) {
  // The spacing, the `2.50` and the line breaks would all change if the text were parsed and
  // written again, so only a true copy can match these bytes later.
  const std::string old_bytes = "{\"presets\": [1, 2.50],\n \"z\": \"\xd0\xb6\"}\n";
  write_file(legacy, old_bytes);
  auto loaded = load();
  ASSERT_TRUE(loaded) << loaded.error();
  // The answer, unlike the copied file, is written anew: the blanks are gone and `2.50` reads
  // `2.5`.
  EXPECT_EQ(*loaded, "{\"presets\":[1,2.5],\"z\":\"ж\"}");
  EXPECT_EQ(read_file(document), old_bytes) << "copied byte for byte";
  EXPECT_EQ(read_file(legacy), old_bytes) << "the legacy file stays";
  EXPECT_EQ(names_in(folder), (std::vector<std::string>{"pylar-crosshair.json", "vexor-crosshair.json"}));

  // Once the document exists the legacy file is not looked at again; deleting it repeats the
  // takeover.
  ASSERT_TRUE(save(json::Value(7)));
  // Any JSON value counts as a document, even a bare number. The legacy file is still in the
  // folder, so an answer of 7 shows that the existing document wins.
  EXPECT_EQ(*load(), "7");
  fs::remove(document);
  EXPECT_EQ(*load(), "{\"presets\":[1,2.5],\"z\":\"ж\"}");
}

// A directory under the legacy name counts as no legacy file at all: the load succeeds with the
// default and creates no document. Compare a directory under the document's own name, which is an
// error.
TEST_F(Document, AFolderUnderTheLegacyNameIsNoDocument) {
  fs::create_directory(legacy);
  auto loaded = load();
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(*loaded, json::write(crosshair::default_crosshair_document()));
  EXPECT_FALSE(fs::exists(document));
}

// One row of the table below: what the document holds, whether loading it succeeds and the exact
// text that comes back.
struct Content {
  std::string bytes;
  bool ok;
  std::string answer;  // the value's compact text, or the error
};

TEST_F(Document, WhateverTheFileHoldsOrItsReadingError) {
  // With a repeated key the last value wins, and keys sort by bytes, so "B" comes before "a".
  // Columns count bytes: in the last row the first ж takes two, which puts the second one at
  // column 8, where counting characters would give 7. The row starting with \xed encodes a
  // surrogate, which UTF-8 forbids. An empty file is a parsing error and not a missing document.
  const Content cases[] = {
      {"null", true, "null"},
      {"5", true, "5"},
      {" \"text\"\n", true, "\"text\""},
      {"[2.0, -0.0, 1e2]", true, "[2.0,-0.0,100.0]"},
      {"{\"b\":1,\"B\":2,\"a\":{\"y\":0,\"x\":0}}", true, "{\"B\":2,\"a\":{\"x\":0,\"y\":0},\"b\":1}"},
      {"{\"a\":1,\"b\":[],\"a\":{\"\\u00e9\\/\":\"\\u0041\"}}", true, "{\"a\":{\"é/\":\"A\"},\"b\":[]}"},
      {"{", false, "EOF while parsing an object at line 1 column 1"},
      {"", false, "EOF while parsing a value at line 1 column 0"},
      {"{} x", false, "trailing characters at line 1 column 4"},
      {"\"\xff\"", false, "stream did not contain valid UTF-8"},
      // Bytes that are not UTF-8 come first, wherever they stand after a JSON error.
      {"{x \"\xc3\x28\"", false, "stream did not contain valid UTF-8"},
      {"[1,] \xff", false, "stream did not contain valid UTF-8"},
      {"\xed\xa0\x80", false, "stream did not contain valid UTF-8"},
      {"[\"ж\"] ж", false, "trailing characters at line 1 column 8"},
  };
  // Present during the whole loop, so a load that fell back to it for an empty or broken document
  // would be caught.
  write_file(legacy, "\"legacy\"");
  for (const Content& c : cases) {
    write_file(document, c.bytes);
    auto loaded = load();
    ASSERT_EQ(loaded.ok(), c.ok) << c.bytes;
    EXPECT_EQ(loaded ? *loaded : loaded.error(), c.answer) << c.bytes;
    EXPECT_EQ(read_file(document), c.bytes) << "a document that exists is never replaced by the legacy file";
  }
}

// The name exists, so neither the legacy file nor the default may step in; the system's error 21
// is passed on with its text.
TEST_F(Document, AFileThatCannotBeReadIsAnErrorNotTheDefault) {
  fs::create_directory(document);
  auto loaded = load();
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(), "Is a directory (os error 21)");
}

TEST_F(Document, OnlyAMissingFileIsTakenOverOrAnsweredWithTheDefault) {
  // A document that cannot even be looked at (here a link that leads to itself) may still hold
  // the user's presets: it is neither replaced by the legacy file nor answered with the default.
  write_file(legacy, "\"legacy\"");
  // A relative target is resolved from the link's own folder, so this link leads back to itself
  // and following it ends in error 40.
  fs::create_symlink("pylar-crosshair.json", document);
  auto loaded = load();
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(), "Too many levels of symbolic links (os error 40)");
  // `is_symlink` looks at the link itself. A takeover through a rename or a fresh copy would have
  // left a regular file here.
  EXPECT_TRUE(fs::is_symlink(document)) << "no copy over it";

  // A data folder that is a file: the lookup fails with "not a directory".
  const fs::path not_a_folder = state.folder() / "plain-file";
  write_file(not_a_folder, "x");
  // Error 20 also means that no document can be found there, but it is not the "no such file"
  // case, so it must not lead to the default.
  auto inside = crosshair::load_crosshair_document(host.platform(), not_a_folder);
  ASSERT_FALSE(inside);
  EXPECT_EQ(inside.error(), "Not a directory (os error 20)");
}

TEST_F(Document, WrittenIndentedWithKeysInByteOrder) {
  // The members arrive as `watchedGames` and then `active`; they are stored in key order.
  auto arrived = json::parse(R"({"watchedGames":[],"active":{"size":2.5,"shape":"dot"}})");
  ASSERT_TRUE(arrived);
  ASSERT_TRUE(save(*arrived));
  // Sorting reaches nested objects too: `size` arrived before `shape` and is stored after it. An
  // empty array stays on one line, and the text ends without a newline.
  EXPECT_EQ(read_file(document),
            "{\n"
            "  \"active\": {\n"
            "    \"shape\": \"dot\",\n"
            "    \"size\": 2.5\n"
            "  },\n"
            "  \"watchedGames\": []\n"
            "}");

  // Covers byte order across scripts: "Z" (0x5A), "e" (0x65), "n" (0x6E), then "é", whose first
  // byte is 0xC3. It also checks that 20 and 20.0 stay distinct and that a control character is
  // written as an escape.
  auto numbers = json::parse(R"({"n":[20,20.0,-3,0.1,{}],"Z":null,"é":true,"e":"\u0001"})");
  ASSERT_TRUE(numbers);
  ASSERT_TRUE(save(*numbers));
  EXPECT_EQ(read_file(document),
            "{\n"
            "  \"Z\": null,\n"
            "  \"e\": \"\\u0001\",\n"
            "  \"n\": [\n"
            "    20,\n"
            "    20.0,\n"
            "    -3,\n"
            "    0.1,\n"
            "    {}\n"
            "  ],\n"
            "  \"é\": true\n"
            "}");
  // Saving and loading again must lose nothing: the compact text of the loaded document equals
  // that of the value saved.
  EXPECT_EQ(*load(), json::write(*numbers));
}

TEST_F(Document, AFailedWriteKeepsTheOldDocumentWhole) {
  ASSERT_TRUE(save(json::Object{{"presets", json::Array{"mine"}}}));
  const std::string before = read_file(document);
  // A save can stop at any of these four steps. The old bytes must survive each of them, so new
  // text may reach the document's name only through the final rename. When that rename fails, a
  // complete temporary file already exists and has to be removed as well.
  for (const char* call : {"file.create", "file.write", "file.flush", "file.rename"}) {
    state.fail_call(call, 28, 1);  // ENOSPC
    auto saved = save(json::Object{{"presets", json::Array{}}});
    ASSERT_FALSE(saved) << call;
    EXPECT_EQ(saved.error(), "No space left on device (os error 28)") << call;
    EXPECT_EQ(read_file(document), before) << call;
    EXPECT_EQ(names_in(folder), std::vector<std::string>{"pylar-crosshair.json"}) << call << ": no temporary left";
  }
}

using shell_test::event_name;
using shell_test::payload;

// Events are read from each page in the order they arrive. An unexpected event is therefore found
// without waiting for a timeout: it would turn up in place of the next expected one.
TEST(SaveConfig, TheOtherControlWindowHearsOfTheSaveAndMainOfTheChange) {
  Running r;
  r.game_panel();
  auto main = r.page("main");
  auto panel = r.page("game-panel");
  // Both pages listen to all three events, so one sent to the wrong window is received and
  // noticed. `listen` answers 0 when it fails, and without this check a missing event could pass
  // for correct behaviour.
  for (auto* page : {main.get(), panel.get()}) {
    for (const char* event : {"crosshair-saved", "settings-changed", "experience-changed"}) {
      ASSERT_NE(page->listen(event, 1), 0u);
    }
  }
  const json::Value document =
      json::Object{{"watchedGames", json::Array{"cs2.exe"}}, {"active", json::Object{{"size", 2.5}}}};

  // From main: the panel gets the document, main only the change notice.
  auto saved = main->call("save_config", json::Object{{"config", document}});
  ASSERT_TRUE(saved.ok) << json::write(saved.value);
  // The command itself answers null; what was saved reaches the other window through the event
  // alone.
  EXPECT_TRUE(saved.value.is_null());
  auto first = main->event();
  EXPECT_EQ(event_name(first), json::Value("settings-changed")) << "no \"crosshair-saved\" back to main";
  EXPECT_TRUE(payload(first).is_null());
  auto to_panel = panel->event();
  EXPECT_EQ(event_name(to_panel), json::Value("crosshair-saved"));
  // The panel gets the saved value itself, so it need not load the document again.
  EXPECT_EQ(payload(to_panel), document);
  // A marker every window hears: the panel heard nothing between.
  ASSERT_TRUE(main->call("experience_set", json::Object{{"mode", "all"}}).ok);
  EXPECT_EQ(event_name(panel->event()), json::Value("experience-changed"));
  EXPECT_EQ(event_name(main->event()), json::Value("experience-changed"));

  // From the panel: main gets the document, then the change notice.
  const json::Value second = json::Array{1, 2};
  ASSERT_TRUE(panel->call("save_config", json::Object{{"config", second}}).ok);
  // Both events go to main here, and their order is part of the check: the document comes before
  // the notice that settings changed.
  auto a = main->event();
  auto b = main->event();
  EXPECT_EQ(event_name(a), json::Value("crosshair-saved"));
  EXPECT_EQ(payload(a), second);
  EXPECT_EQ(event_name(b), json::Value("settings-changed"));
  ASSERT_TRUE(main->call("experience_set", json::Object{{"mode", "all"}}).ok);
  EXPECT_EQ(event_name(panel->event()), json::Value("experience-changed")) << "nothing back to the panel";
  EXPECT_EQ(read_file(r.data / "pylar-crosshair.json"), "[\n  1,\n  2\n]");

  // Another window: refused, nothing written, nothing sent.
  auto overlay = r.page("overlay");
  // The overlay may load the document but not save it. The value 5 would be a valid document, so
  // the refusal is due to the window, and the file must still hold the panel's array.
  auto refused = overlay->call("save_config", json::Object{{"config", json::Value(5)}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.value, json::Value("Окно управления требуется"));
  EXPECT_EQ(read_file(r.data / "pylar-crosshair.json"), "[\n  1,\n  2\n]");
  ASSERT_TRUE(main->call("experience_set", json::Object{{"mode", "all"}}).ok);
  EXPECT_EQ(event_name(main->event()), json::Value("experience-changed"));
}

TEST(SaveConfig, AFailedWriteSendsNothing) {
  Running r;
  auto main = r.page("main");
  ASSERT_NE(main->listen("settings-changed", 1), 0u);
  ASSERT_NE(main->listen("experience-changed", 1), 0u);
  // A first save that succeeds gives the failing one something to damage, and shows that the
  // notice does arrive when a save works.
  ASSERT_TRUE(main->call("save_config", json::Object{{"config", json::Value("kept")}}).ok);
  EXPECT_EQ(event_name(main->event()), json::Value("settings-changed"));
  // The rename is the last step of a save, so this fails at the latest moment, when the new text
  // is already written.
  r.state.fail_call("file.rename", 13, 1);
  auto failed = main->call("save_config", json::Object{{"config", json::Value("lost")}});
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.value, json::Value("Permission denied (os error 13)"));
  EXPECT_EQ(read_file(r.data / "pylar-crosshair.json"), "\"kept\"");
  // Sends an event that is sure to arrive. If the failed save had sent its notice, that one would
  // be read first.
  ASSERT_TRUE(main->call("experience_set", json::Object{{"mode", "all"}}).ok);
  EXPECT_EQ(event_name(main->event()), json::Value("experience-changed")) << "no notice of a failed save";
  auto loaded = main->call("load_config");
  EXPECT_EQ(loaded.value, json::Value("kept"));
}

TEST(ApplyCrosshair, OnlyInStoryHeldAcrossCategoryChanges) {
  Running r;
  auto main = r.page("main");
  auto overlay = r.page("overlay");
  // The overlay listens to both events so that category changes can act as markers: an update sent
  // by a refused apply would be read before the next `experience-changed`.
  ASSERT_NE(overlay->listen("crosshair-update", 3), 0u);
  ASSERT_NE(overlay->listen("experience-changed", 3), 0u);

  // Right after start the category is "all".
  auto refused = main->call("apply_crosshair", json::Object{{"config", starting_object()}});
  EXPECT_EQ(refused.value, json::Value(kStoryOnly));
  // Null means that nothing has been applied yet. The refused call above must not have stored its
  // record.
  EXPECT_TRUE(main->call("get_crosshair_config").value.is_null());
  ASSERT_TRUE(main->call("experience_set", json::Object{{"mode", "competitive"}}).ok);
  EXPECT_EQ(event_name(overlay->event()), json::Value("experience-changed")) << "no update sent";
  // Only "story" allows applying; "competitive" is refused with the same text as "all".
  EXPECT_EQ(main->call("apply_crosshair", json::Object{{"config", starting_object()}}).value, json::Value(kStoryOnly));

  ASSERT_TRUE(main->call("experience_set", json::Object{{"mode", "story"}}).ok);
  EXPECT_EQ(event_name(overlay->event()), json::Value("experience-changed"));
  // Any window may apply; the overlay gets the record as the record writes it.
  auto applied = overlay->call("apply_crosshair", json::Object{{"config", starting_object()}});
  ASSERT_TRUE(applied.ok) << json::write(applied.value);
  EXPECT_TRUE(applied.value.is_null());
  auto update = overlay->event();
  EXPECT_EQ(event_name(update), json::Value("crosshair-update"));
  // The page sent integers, but the overlay receives the record after it was read and written
  // again, so it is compared with the floating-point text.
  EXPECT_EQ(payload(update), *json::parse(kStartingText));

  ASSERT_TRUE(main->call("experience_set", json::Object{{"mode", "competitive"}}).ok);
  auto held = main->call("get_crosshair_config");
  ASSERT_TRUE(held.ok);
  EXPECT_EQ(held.value, *json::parse(kStartingText)) << "a category change does not clear it";

  // A malformed argument fails before the category check.
  auto malformed = main->call("apply_crosshair", json::Object{{"config", json::Object{{"shape", "dot"}}}});
  // The category is "competitive" at this point, so checking it first would have given the other
  // text. Fields are looked for in record order, and `size` is the first one missing after
  // `shape`.
  EXPECT_EQ(malformed.value, json::Value("invalid args `config` for command `apply_crosshair`: missing field `size`"));
}

TEST(ApplyCrosshair, APoisonedStateStoresNothingAndSendsNothing) {
  Running r;
  r.set_category(experience::Category::story);
  auto main = r.page("main");
  // This call succeeds, so a configuration is already held when the lock is poisoned below.
  ASSERT_TRUE(main->call("apply_crosshair", json::Object{{"config", starting_object()}}).ok);
  try {
    // `held` looks unused, but it must be alive when the exception is thrown: releasing the lock
    // during unwinding is what poisons the state.
    auto held = r.app.state<crosshair::CrosshairState>().applied.lock();
    throw std::runtime_error("failed while holding it");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(main->call("apply_crosshair", json::Object{{"config", starting_object()}}).value,
            json::Value("Crosshair state lock is poisoned"));
  // Reading is refused as well: the configuration applied earlier is not handed out once the lock
  // is poisoned.
  EXPECT_EQ(main->call("get_crosshair_config").value, json::Value("Crosshair state lock is poisoned"));
}

TEST(ApplyCrosshair, WithoutTheOverlayWindowTheConfigIsStillHeld) {
  Running r;
  r.set_category(experience::Category::story);
  auto main = r.page("main");
  ASSERT_TRUE(r.app.window("overlay")->destroy());
  auto applied = main->call("apply_crosshair", json::Object{{"config", starting_object()}});
  // An event to a label without a window reaches nobody and is no failure of the framework.
  ASSERT_TRUE(applied.ok) << json::write(applied.value);
  // The configuration lives in the application's state and not in the window, so it is stored and
  // readable with the overlay gone.
  EXPECT_EQ(main->call("get_crosshair_config").value, *json::parse(kStartingText));
}

// Placement on the primary monitor.

struct PlacementCase {
  // Becomes the end of the test's name, so it must be unique and may hold only letters, digits
  // and, at most, underscores.
  std::string name;
  // The order matters: when no monitor has its corner at the origin, the first one is taken.
  std::vector<shell::Monitor> monitors;
  shell::PhysicalPosition position;
};

// The name is built from the corner, so monitors at different positions get different names.
// Coordinates are signed because a monitor may lie left of or above the primary one.
shell::Monitor monitor(std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h) {
  return {"\\\\.\\DISPLAY" + std::to_string(x) + "_" + std::to_string(y), {x, y}, {w, h}, 1.0};
}

class Placement : public ::testing::TestWithParam<PlacementCase> {};

// The expected corner is the monitor's corner plus half of (side - 400) on each axis, with the
// half truncated towards zero.
TEST_P(Placement, CentredOnThePrimaryMonitorWithTruncatingHalves) {
  const PlacementCase& c = GetParam();
  Running r;
  r.set_category(experience::Category::story);
  r.app.window_manager().set_monitors(c.monitors);
  // Starts from a size that is not the target, so the 400 x 400 checked below must come from the
  // show itself.
  ASSERT_TRUE(r.app.window("overlay")->set_size(shell::PhysicalSize{10, 10}));
  auto shown = crosshair::set_overlay_window_visible(r.app, true);
  ASSERT_TRUE(shown) << shown.error();
  const shell::WindowSnapshot overlay = r.overlay();
  EXPECT_TRUE(overlay.visible);
  EXPECT_EQ(overlay.position, c.position);
  EXPECT_EQ(overlay.size, (shell::PhysicalSize{400, 400}));
}

// Monitors smaller than the overlay pin the rounding down: (399 - 400) / 2 gives 0 where rounding
// down would give -1, and (1 - 400) / 2 gives -199, not -200. The subtraction has to be signed, or
// it would wrap around. In the last case the first monitor is used: 100 + 401 / 2 = 300 and 50 +
// 201 / 2 = 150.
INSTANTIATE_TEST_SUITE_P(
    Monitors, Placement,
    ::testing::Values(PlacementCase{"FullHd", {monitor(0, 0, 1920, 1080)}, {760, 340}},
                      PlacementCase{"OddSizes", {monitor(0, 0, 1001, 777)}, {300, 188}},
                      PlacementCase{"NarrowerThanTheOverlayByOne", {monitor(0, 0, 399, 399)}, {0, 0}},
                      PlacementCase{"NarrowAndOdd", {monitor(0, 0, 390, 401)}, {-5, 0}},
                      PlacementCase{"Tiny", {monitor(0, 0, 1, 3)}, {-199, -198}},
                      PlacementCase{"PrimaryIsTheOneAtTheOrigin",
                                    {monitor(-1280, 0, 1280, 1024), monitor(0, 0, 2560, 1440)},
                                    {1080, 520}},
                      PlacementCase{"NoneAtTheOriginTakesTheFirst",
                                    {monitor(100, 50, 801, 601), monitor(0, 700, 1920, 1080)},
                                    {300, 150}}),
    [](const ::testing::TestParamInfo<PlacementCase>& info) { return info.param.name; });

TEST(OverlayVisible, ShowingNeedsStoryHidingWorksEverywhere) {
  Running r;
  auto main = r.page("main");
  for (const char* mode : {"all", "competitive"}) {
    ASSERT_TRUE(main->call("experience_set", json::Object{{"mode", mode}}).ok);
    EXPECT_EQ(main->call("set_overlay_visible", json::Object{{"visible", true}}).value, json::Value(kStoryOnly));
    // A refused show must have no effect on the window, not just a refusing answer.
    EXPECT_FALSE(r.overlay().visible);
  }
  ASSERT_TRUE(main->call("experience_set", json::Object{{"mode", "story"}}).ok);
  EXPECT_TRUE(main->call("set_overlay_visible", json::Object{{"visible", true}}).ok);
  EXPECT_TRUE(r.overlay().visible);

  // Hidden in another category; hiding it again is no error either.
  r.set_category(experience::Category::competitive);
  // Hiding has no category check, so an overlay that is still on screen after a category change
  // can always be asked to go.
  auto hidden = main->call("set_overlay_visible", json::Object{{"visible", false}});
  EXPECT_TRUE(hidden.ok);
  EXPECT_TRUE(hidden.value.is_null());
  EXPECT_FALSE(r.overlay().visible);
  EXPECT_TRUE(main->call("set_overlay_visible", json::Object{{"visible", false}}).ok);

  // The argument must be a real boolean; a word such as "yes" is not converted.
  EXPECT_EQ(main->call("set_overlay_visible", json::Object{{"visible", "yes"}}).value,
            json::Value("invalid args `visible` for command `set_overlay_visible`: invalid type: string \"yes\", "
                        "expected a boolean"));
}

// One step made to fail, whether that failure reaches the caller, and the state the window must be
// in afterwards.
struct WindowFault {
  std::string operation;
  bool fails;  // the answer is the framework's text
  bool visible;
  shell::PhysicalPosition position;
  shell::PhysicalSize size;
};

TEST(OverlayVisible, PlacementFaultsAreIgnoredShowFaultsAnswered) {
  // Without a monitor neither position nor size is touched. A failed move does not stop the
  // resize, and a failed resize still leaves the window centred for 400 x 400, at the corner of
  // the full HD case above. A missing native handle does not stop the show. In the last row the
  // window is already placed although showing failed, so placement comes before the show.
  const WindowFault cases[] = {
      {"primary_monitor", false, true, {1, 2}, {10, 10}},
      {"set_position", false, true, {1, 2}, {400, 400}},
      {"set_size", false, true, {760, 340}, {10, 10}},
      {"native_handle", false, true, {760, 340}, {400, 400}},
      {"show", true, false, {760, 340}, {400, 400}},
  };
  for (const WindowFault& c : cases) {
    SCOPED_TRACE(c.operation);
    Running r;
    r.set_category(experience::Category::story);
    auto window = *r.app.window("overlay");
    // The starting position and size differ from every target value, so a skipped step can be told
    // from one that was carried out.
    ASSERT_TRUE(window.set_position(shell::PhysicalPosition{1, 2}));
    ASSERT_TRUE(window.set_size(shell::PhysicalSize{10, 10}));
    r.app.window_manager().fail_operation("overlay", c.operation, "Отказ окна");
    auto shown = crosshair::set_overlay_window_visible(r.app, true);
    EXPECT_EQ(shown.ok(), !c.fails);
    if (c.fails) {
      EXPECT_EQ(shown.error(), "Отказ окна");
    }
    r.app.window_manager().clear_failures();
    const shell::WindowSnapshot overlay = r.overlay();
    EXPECT_EQ(overlay.visible, c.visible);
    EXPECT_EQ(overlay.position, c.position);
    EXPECT_EQ(overlay.size, c.size);
  }
}

TEST(OverlayVisible, AMissingWindowAndAFailedHide) {
  Running r;
  r.set_category(experience::Category::story);
  r.app.window_manager().fail_operation("overlay", "hide", "Отказ окна");
  // Unlike a placement fault, a failed hide is answered: the caller must know that the overlay may
  // still be on screen.
  auto hide = crosshair::set_overlay_window_visible(r.app, false);
  ASSERT_FALSE(hide);
  EXPECT_EQ(hide.error(), "Отказ окна");
  r.app.window_manager().clear_failures();
  ASSERT_TRUE(r.app.window("overlay")->destroy());
  // Both directions need the window, so hiding a window that does not exist is an error too, while
  // hiding one that is already hidden is not.
  for (bool visible : {true, false}) {
    auto outcome = crosshair::set_overlay_window_visible(r.app, visible);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), "Overlay window is missing");
  }
  // The category is checked before the window.
  r.set_category(experience::Category::all);
  EXPECT_EQ(crosshair::set_overlay_window_visible(r.app, true).error(), kStoryOnly);
}

// The category.

TEST(ExperienceSet, ExactTextsFromMainOnly) {
  Running r;
  r.game_panel();
  auto main = r.page("main");
  auto panel = r.page("game-panel");
  // Starts from "story", stored as 1, so that an unchanged category can be told from one reset to
  // "all", stored as 0.
  ASSERT_TRUE(main->call("experience_set", json::Object{{"mode", "story"}}).ok);
  // Names are compared exactly: case is not folded, blanks and line ends are not trimmed, and the
  // empty string does not mean "all".
  const std::pair<std::string, std::string> unknown[] = {
      {"Story", "Неизвестная категория"}, {"STORY", "Неизвестная категория"}, {"story ", "Неизвестная категория"},
      {"", "Неизвестная категория"},      {"всё", "Неизвестная категория"},  {"all\n", "Неизвестная категория"},
  };
  for (const auto& [mode, text] : unknown) {
    auto refused = main->call("experience_set", json::Object{{"mode", mode}});
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.value, json::Value(text)) << mode;
    EXPECT_EQ(r.category(), 1) << "the category does not change";
  }
  auto overlay = r.page("overlay");
  for (auto* page : {panel.get(), overlay.get()}) {
    auto refused = page->call("experience_set", json::Object{{"mode", "all"}});
    EXPECT_EQ(refused.value, json::Value("Выбор категории доступен в главном окне"));
  }
  EXPECT_EQ(r.category(), 1);
  // The window is checked before the mode.
  EXPECT_EQ(panel->call("experience_set", json::Object{{"mode", "Story"}}).value,
            json::Value("Выбор категории доступен в главном окне"));
  EXPECT_EQ(main->call("experience_set", json::Object{{"mode", 1}}).value,
            json::Value("invalid args `mode` for command `experience_set`: invalid type: integer `1`, "
                        "expected a string"));

  // Any window may ask.
  const std::pair<std::string, std::uint8_t> stored[] = {{"competitive", 2}, {"story", 1}, {"all", 0}};
  for (const auto& [mode, byte] : stored) {
    ASSERT_TRUE(main->call("experience_set", json::Object{{"mode", mode}}).ok);
    EXPECT_EQ(r.category(), byte);
    EXPECT_EQ(panel->call("experience_get").value, json::Value(mode));
  }
  // 7 belongs to no category. Such a value reads as "all", the category in which the crosshair is
  // refused.
  r.app.state<experience::ExperienceState>().category = 7;
  EXPECT_EQ(panel->call("experience_get").value, json::Value("all"));
}

TEST(ExperienceSet, TheSameCategoryAgainRepeatsEveryStep) {
  Running r;
  r.game_panel();
  auto main = r.page("main");
  auto panel = r.page("game-panel");
  ASSERT_NE(panel->listen("experience-changed", 9), 0u);
  // A reference into the application's state, so every later read sees the current count. `before`
  // takes a copy to compare with.
  auto& runs = r.app.state<visual_capture::VisualState>().run_counter;

  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(main->call("experience_set", json::Object{{"mode", "story"}}).ok);
    // The first "story" call has hidden the overlay, so it is shown again here; otherwise the
    // repeated call would have nothing visible to hide.
    ASSERT_TRUE(crosshair::set_overlay_window_visible(r.app, true));
    const std::uint64_t before = runs;
    auto again = main->call("experience_set", json::Object{{"mode", "story"}});
    ASSERT_TRUE(again.ok) << json::write(again.value);
    EXPECT_TRUE(again.value.is_null());
    EXPECT_EQ(runs, before + 1) << "the zoom run counter moves on every call";
    EXPECT_FALSE(r.overlay().visible) << "the overlay is hidden on every call";
    // Two events are due per round, one for each `experience_set` call. The show in between sends
    // the panel none.
    EXPECT_EQ(payload(panel->event()), json::Value("story"));
    EXPECT_EQ(payload(panel->event()), json::Value("story")) << "the event is sent again";
  }
}

TEST(ExperienceSet, AFailedHidePutsThePreviousCategoryBack) {
  Running r;
  auto main = r.page("main");
  ASSERT_NE(main->listen("experience-changed", 4), 0u);
  ASSERT_TRUE(main->call("experience_set", json::Object{{"mode", "story"}}).ok);
  EXPECT_EQ(payload(main->event()), json::Value("story"));
  ASSERT_TRUE(crosshair::set_overlay_window_visible(r.app, true));
  auto& runs = r.app.state<visual_capture::VisualState>().run_counter;
  const std::uint64_t before = runs;

  // The page keeps its category when the command fails; so does the core.
  r.app.window_manager().fail_operation("overlay", "hide", "Отказ окна");
  // Hiding the overlay is part of changing the category. When it fails, the command answers with
  // the window's error and the earlier category is restored.
  auto failed = main->call("experience_set", json::Object{{"mode", "competitive"}});
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.value, json::Value("Отказ окна"));
  EXPECT_EQ(r.category(), 1) << "back to \"story\"";
  EXPECT_EQ(main->call("experience_get").value, json::Value("story"));
  // Only the category is rolled back. The run counter has already moved by the time the hide
  // fails, and it stays moved.
  EXPECT_EQ(runs, before + 1) << "the zoom engine was stopped all the same";
  EXPECT_TRUE(r.overlay().visible);
  r.app.window_manager().clear_failures();

  // A missing overlay is the same kind of failure.
  ASSERT_TRUE(r.app.window("overlay")->destroy());
  EXPECT_EQ(main->call("experience_set", json::Object{{"mode", "all"}}).value,
            json::Value("Overlay window is missing"));
  // Still "story" after the second failure, so restoring the category does not depend on the
  // overlay window being there.
  EXPECT_EQ(r.category(), 1);
  // No "experience-changed" was sent for either: the next one is of a successful call... which
  // cannot succeed without the overlay, so the marker is one the core sends by hand (a page may
  // not send the core's events).
  ASSERT_TRUE(r.app.emit("experience-changed", json::Value("marker")));
  // Events arrive in order, so reading the marker next proves that neither failed call announced a
  // category.
  EXPECT_EQ(payload(main->event()), json::Value("marker"));
}

}  // namespace
}  // namespace app_test
