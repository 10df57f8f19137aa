// Argument readers and the reply handle: the texts a page receives.

#include <gtest/gtest.h>

#include <ostream>

#include <thread>

#include "shell/invoke.h"

namespace {

// Holds what the reply callback delivered. `answers` is counted apart from `ok` and `text`, so a
// test can tell "no answer yet" from a failure answer, and can notice a second answer that would
// otherwise just overwrite the first.
struct Captured {
  int answers = 0;
  bool ok = false;
  std::string text;
};

// Builds a request whose reply handle writes into `out` by reference. Declare `out` before the
// request: locals die in reverse order, and a handle that is dropped unanswered still answers, so
// the callback can run while the request is being destroyed. `args_json` has to be valid JSON,
// because its parse result is unwrapped on the spot.
shell::CommandRequest request(std::string command, std::string args_json, Captured& out, bool in_window = true) {
  shell::CommandRequest r;
  r.command = std::move(command);
  r.payload = json::parse(args_json).value();
  if (in_window) r.webview.label = "main";
  r.reply = shell::ReplyHandle(r.command, [&out](bool ok, std::string text) {
    ++out.answers;
    out.ok = ok;
    out.text = std::move(text);
  });
  return r;
}

// Failure texts arrive encoded as JSON strings, so they are decoded before they are compared. JSON
// of another kind comes back as its raw text. The parse result is dereferenced directly, so call
// this only once an answer has been captured.
std::string error_of(const Captured& c) { return json::parse(c.text)->as_string() ? *json::parse(c.text)->as_string() : c.text; }

// Lets a table row pick a reader method as plain data. A new enumerator also needs a case in the
// switch of the test below: without one nothing is read, and a row that expects success would pass
// untested.
enum class Reader { Bool, String, OptString, U8, U16, U32, U64, Strings, Object, Any };

// One row of the table: the arguments a page sends and the outcome of reading a single key.
// `error` is compared with the whole decoded text, so the command and key quoted inside it have to
// match the first two members.
struct Case {
  const char* command;
  const char* key;
  Reader reader;
  const char* args;
  const char* error;  // nullptr: the value is read
};

// googletest finds this through the namespace of `Case` and uses it to name the row in a failure
// message; otherwise it would print the raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.command << " " << c.key << " " << c.args; }

class ReaderTexts : public ::testing::TestWithParam<Case> {};

TEST_P(ReaderTexts, ReadOrRefuseWithTheText) {
  const Case& c = GetParam();
  Captured out;
  auto r = request(c.command, c.args, out);
  shell::Arguments args(r);
  switch (c.reader) {
    // The value is dropped in every case, since this test judges success by `failed()` and by the
    // number of answers.
    case Reader::Bool: (void)args.boolean(c.key); break;
    case Reader::String: (void)args.string(c.key); break;
    case Reader::OptString: (void)args.optional_string(c.key); break;
    case Reader::U8: (void)args.u8(c.key); break;
    case Reader::U16: (void)args.u16(c.key); break;
    case Reader::U32: (void)args.u32(c.key); break;
    case Reader::U64: (void)args.u64(c.key); break;
    case Reader::Strings: (void)args.strings(c.key); break;
    case Reader::Object: (void)args.object(c.key); break;
    case Reader::Any: (void)args.any(c.key); break;
  }
  if (!c.error) {
    EXPECT_FALSE(args.failed());
    // A successful read leaves the request open for the command to answer. This has to be checked
    // while `r` is alive, because its handle answers on destruction.
    EXPECT_EQ(out.answers, 0);
  } else {
    EXPECT_TRUE(args.failed());
    // Stops here when nothing was captured, since `error_of` needs a text to parse.
    ASSERT_EQ(out.answers, 1);
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(error_of(out), c.error);
  }
}

// Integer rows sit on the limits: 65535 is read as u16 and 65536 is refused, 4294967295 fits u32
// and 4294967296 does not. A whole number out of range is an "invalid value", while 16.5 is an
// "invalid type". Null and missing differ by reader: the optional string takes both, `any` takes
// null but refuses a missing key, and the plain string refuses null. One wrong element refuses a
// whole list, and the text then names the element's type, not the list's.
INSTANTIATE_TEST_SUITE_P(
    Part, ReaderTexts,
    ::testing::Values(
        Case{"screenfit_auto", "enabled", Reader::Bool, R"({"enabled":null})",
             "invalid args `enabled` for command `screenfit_auto`: invalid type: null, expected a boolean"},
        Case{"screenfit_auto", "enabled", Reader::Bool, R"({"enabled":true})", nullptr},
        Case{"screenfit_auto", "enabled", Reader::Bool, R"({"enabled":"true"})",
             "invalid args `enabled` for command `screenfit_auto`: invalid type: string \"true\", expected a boolean"},
        Case{"night_settings", "settings", Reader::Any, R"({})",
             "invalid args `settings` for command `night_settings`: command night_settings missing required key settings"},
        Case{"set_monitor_vcp", "code", Reader::U8, R"({"code":300})",
             "invalid args `code` for command `set_monitor_vcp`: invalid value: integer `300`, expected u8"},
        Case{"set_monitor_vcp", "code", Reader::U8, R"({"code":-1})",
             "invalid args `code` for command `set_monitor_vcp`: invalid value: integer `-1`, expected u8"},
        Case{"set_monitor_vcp", "code", Reader::U8, R"({"code":16.5})",
             "invalid args `code` for command `set_monitor_vcp`: invalid type: floating point `16.5`, expected u8"},
        Case{"set_monitor_vcp", "code", Reader::U8, R"({"code":16})", nullptr},
        Case{"set_monitor_vcp", "code", Reader::U8, R"({"code":255})", nullptr},
        Case{"set_monitor_vcp", "value", Reader::U32, R"({"value":4294967295})", nullptr},
        Case{"set_monitor_vcp", "value", Reader::U32, R"({"value":4294967296})",
             "invalid args `value` for command `set_monitor_vcp`: invalid value: integer `4294967296`, expected u32"},
        Case{"some_command", "port", Reader::U16, R"({"port":65535})", nullptr},
        Case{"some_command", "port", Reader::U16, R"({"port":65536})",
             "invalid args `port` for command `some_command`: invalid value: integer `65536`, expected u16"},
        Case{"some_command", "bytes", Reader::U64, R"({"bytes":18446744073709551615})", nullptr},
        Case{"some_command", "bytes", Reader::U64, R"({"bytes":-1})",
             "invalid args `bytes` for command `some_command`: invalid value: integer `-1`, expected u64"},
        Case{"frame_start", "pid", Reader::U32, R"({"pid":"12"})",
             "invalid args `pid` for command `frame_start`: invalid type: string \"12\", expected u32"},
        Case{"community_list", "process", Reader::OptString, R"({})", nullptr},
        Case{"community_list", "process", Reader::OptString, R"({"process":null})", nullptr},
        Case{"community_list", "process", Reader::OptString, R"({"process":5})",
             "invalid args `process` for command `community_list`: invalid type: integer `5`, expected a string"},
        Case{"experience_set", "mode", Reader::String, R"({"mode":null})",
             "invalid args `mode` for command `experience_set`: invalid type: null, expected a string"},
        Case{"get_running_games", "candidates", Reader::Strings, R"({"candidates":["a.exe","b.exe"]})", nullptr},
        Case{"get_running_games", "candidates", Reader::Strings, R"({"candidates":"a.exe"})",
             "invalid args `candidates` for command `get_running_games`: invalid type: string \"a.exe\", expected a sequence"},
        Case{"get_running_games", "candidates", Reader::Strings, R"({"candidates":["a.exe",1]})",
             "invalid args `candidates` for command `get_running_games`: invalid type: integer `1`, expected a string"},
        Case{"cloud_backup", "storage", Reader::Object, R"({"storage":{"pylar-ui":{"a":1}}})", nullptr},
        Case{"cloud_backup", "storage", Reader::Object, R"({"storage":[1]})",
             "invalid args `storage` for command `cloud_backup`: invalid type: sequence, expected a map"},
        Case{"save_config", "config", Reader::Any, R"({"config":null})", nullptr}));

TEST(Arguments, GiveTheValuesRead) {
  Captured out;
  // `extra` is read by nobody and causes no failure: unknown keys are ignored.
  auto r = request("community_list", R"({"process":null,"sort":"top","offset":7,"extra":true})", out);
  shell::Arguments args(r);
  auto process = args.optional_string("process");
  auto sort = args.string("sort");
  auto offset = args.u32("offset");
  ASSERT_FALSE(args.failed());
  // Two levels of optional: the outer one says that the read succeeded, the inner one is empty
  // because the page sent null.
  EXPECT_FALSE(process->has_value());
  EXPECT_EQ(*sort, "top");
  EXPECT_EQ(*offset, 7u);
}

TEST(Arguments, WindowOfAViewThatIsNotAWindowsIsRefusedUnwrappedAndStopsTheReading) {
  Captured out;
  auto r = request("startup_set", R"({})", out);  // `enabled` missing too
  shell::Arguments args(r);
  EXPECT_FALSE(args.window());
  // The window refusal has already answered, so this read returns nothing and adds no second
  // answer; the text below is still the window's, without the "invalid args" prefix.
  EXPECT_FALSE(args.boolean("enabled"));
  ASSERT_EQ(out.answers, 1);
  EXPECT_EQ(error_of(out), "current webview is not a WebviewWindow");
}

TEST(Arguments, OnlyTheFirstFaultIsReported) {
  Captured out;
  // Both values have the wrong type, so the order of the reads alone decides which fault is
  // reported.
  auto r = request("binding_recording", R"({"id":3,"recording":"x"})", out);
  shell::Arguments args(r);
  (void)args.string("id");
  (void)args.boolean("recording");
  ASSERT_EQ(out.answers, 1);
  EXPECT_EQ(error_of(out), "invalid args `id` for command `binding_recording`: invalid type: integer `3`, expected a string");
}

TEST(Arguments, RawBodyPayloadIsRefusedForEveryPayloadKey) {
  Captured out;
  auto r = request("import_color_lut", "{}", out);
  // Replaces the parsed object with a string body. The reader has to refuse this form before it
  // looks for the key; with `{}` the text would speak of a missing required key instead.
  r.payload = std::string("raw bytes");
  shell::Arguments args(r);
  (void)args.string("text");
  EXPECT_EQ(error_of(out),
            "invalid args `text` for command `import_color_lut`: command import_color_lut expected a value for key "
            "text but the IPC call used a bytes payload");
}

TEST(Arguments, UnregisteredStateIsRefusedWithTheManageText) {
  // Local to this test, so no other code can have registered a state of this type.
  struct HotkeyState {};
  Captured out;
  auto r = request("set_hotkeys", "{}", out);
  shell::Arguments args(r);
  EXPECT_EQ(args.state<HotkeyState>(), nullptr);
  EXPECT_EQ(error_of(out),
            "state not managed for field `state` on command `set_hotkeys`. You must call `.manage()` before using "
            "this command");
}

TEST(Arguments, RecordReaderTextsAreWrapped) {
  Captured out;
  auto r = request("night_settings", R"({"settings":{}})", out);
  shell::Arguments args(r);
  // Fails whatever it is given and names only its own fault; `record` puts the key and the command
  // in front of it.
  auto v = args.record<int>("settings", [](const json::Value&) -> json::Result<int> { return json::Error{"missing field `enabled`"}; });
  EXPECT_FALSE(v);
  EXPECT_EQ(error_of(out), "invalid args `settings` for command `night_settings`: missing field `enabled`");
}

struct NightSettings {
  bool enabled = false;
  std::uint16_t start = 1320;
};
// Ties the type to its JSON description for the `record` call that is given no reader. The
// parameter has no name because only its type matters, for choosing the overload. The description
// is built on the first call and shared afterwards.
inline const json::Record<NightSettings>& json_record(const NightSettings*) {
  // The order of the fields matters: the array form is read by position, so `[false,60]` gives
  // `enabled` false and `start` 60. Inserting a field in between would change the meaning of such
  // arrays.
  static const json::Record<NightSettings> record = json::Record<NightSettings>("Settings")
                                                        .field("enabled", &NightSettings::enabled)
                                                        .field("start", &NightSettings::start, json::default_value(1320));
  return record;
}

TEST(Arguments, DeclaredRecordsFromTheirObjectOrArrayForm) {
  Captured out;
  auto r = request("night_settings", R"({"settings":{"enabled":true}})", out);
  shell::Arguments args(r);
  auto settings = args.record<NightSettings>("settings");
  ASSERT_TRUE(settings);
  EXPECT_TRUE(settings->enabled);
  // The key is absent, so the value comes from the default declared for the field.
  EXPECT_EQ(settings->start, 1320);
  auto array_form = request("night_settings", R"({"settings":[false,60]})", out);
  shell::Arguments array_args(array_form);
  EXPECT_EQ(array_args.record<NightSettings>("settings")->start, 60);
  // `enabled` has no declared default, so leaving it out is refused even though `start` is
  // present.
  auto missing = request("night_settings", R"({"settings":{"start":5}})", out);
  shell::Arguments missing_args(missing);
  EXPECT_FALSE(missing_args.record<NightSettings>("settings"));
  // All three requests share `out`, but the first two were read without fault and are still alive,
  // so neither has answered and the text belongs to the third.
  EXPECT_EQ(error_of(out), "invalid args `settings` for command `night_settings`: missing field `enabled`");
}

TEST(ReplyHandle, AnswersOnceFromAnyThread) {
  Captured out;
  std::mutex m;
  shell::ReplyHandle reply("x", [&](bool ok, std::string text) {
    // Guards `out` in case two answers get through, so that such a failure shows as a wrong count
    // and not as a data race.
    std::lock_guard lock(m);
    ++out.answers;
    out.ok = ok;
    out.text = text;
  });
  std::atomic<int> accepted{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      // Odd threads resolve and even ones reject, and each call reports whether its answer was the
      // one taken. Which thread wins is open, so the checks below look at counts and never at
      // `ok`.
      if (i % 2 ? reply.resolve_null() : reply.reject("no")) ++accepted;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(accepted.load(), 1);
  EXPECT_EQ(out.answers, 1);
  EXPECT_TRUE(reply.answered());
}

TEST(ReplyHandle, FailureTextWithQuotesAndLineBreaksStaysIntact) {
  Captured out;
  // Stores a plain 1 instead of counting, so `answers` here only says that a reply came.
  shell::ReplyHandle reply("x", [&](bool ok, std::string text) { out = {1, ok, text}; });
  reply.reject("say \"hi\"\nthen\tgo \\ now");
  EXPECT_FALSE(out.ok);
  // Decoding has to give back the exact input, which shows that quotes, line break, tab and
  // backslash were escaped on the way out.
  EXPECT_EQ(*json::parse(out.text)->as_string(), "say \"hi\"\nthen\tgo \\ now");
}

TEST(ReplyHandle, NoResultIsNullNeverEmpty) {
  Captured out;
  shell::ReplyHandle reply("x", [&](bool ok, std::string text) { out = {1, ok, text}; });
  reply.resolve_null();
  EXPECT_TRUE(out.ok);
  // `null` is itself valid JSON, so a receiver can parse this reply like any other.
  EXPECT_EQ(out.text, "null");
}

TEST(ReplyHandle, ARequestDroppedUnansweredIsAnswered) {
  Captured out;
  {
    shell::ReplyHandle reply("cloud_list", [&](bool ok, std::string text) { out = {1, ok, text}; });
    // A second handle to the same request. Both are gone when the block ends, and only then is the
    // answer looked for.
    shell::ReplyHandle copy = reply;
  }
  ASSERT_EQ(out.answers, 1);
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(error_of(out), "command cloud_list ended without a reply");
}

}  // namespace
