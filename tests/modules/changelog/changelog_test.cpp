// The changelog: the format's rules, the built-in list, the merge with the service's list, and
// changelog_fetch against the loopback HTTPS test service.
#include <gtest/gtest.h>

#include "app/running.h"
#include "modules/changelog/changelog.h"
#include "platform/host/http.h"
#include "shell/context.h"
#include "web_service/web_service.h"

namespace changelog {
namespace {

using namespace std::chrono_literals;
using web_service_test::WebService;

// The limits on texts count characters, so the piece may be multi-byte: repeat("ж", 160) gives 160
// characters in 320 bytes of UTF-8. Zero times gives an empty string.
std::string repeat(std::string_view piece, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) text += piece;
  return text;
}

// Every part but the version and the title is fixed and valid, so a test that spoils one member
// knows which rule refused the entry. Nothing is checked here: release("1.4") builds an entry that
// parse_entries later refuses.
Entry release(std::string version, std::string title = "Выпуск") {
  return Entry{std::move(version), "2026-12-01", std::move(title), {{ChangeKind::added, "Новое"}}};
}

// Reduces entries to their versions in the order given, so a comparison checks both which releases
// are there and how they are ordered.
std::vector<std::string> versions_of(const std::vector<Entry>& entries) {
  std::vector<std::string> versions;
  for (const Entry& entry : entries) versions.push_back(entry.version);
  return versions;
}

TEST(ChangelogRules, Versions) {
  // A valid version has exactly three numbers without leading zeros, optionally followed by one
  // "-realese", spelled just so. The first number passes with five digits (99999) and fails with
  // six (123456). Signs, spaces and empty parts are refused rather than trimmed or read as zero.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"1.4.1", true},         {"0.9.12", true},     {"10.0.0", true},      {"1.1.15-realese", true},
      {"0.0.0", true},         {"99999.0.1", true},  {"1.4", false},        {"1.04.1", false},
      {"1.4.1.0", false},      {"1.4.a", false},     {"123456.0.0", false}, {"1..1", false},
      {".1.1", false},         {"1.1.", false},      {"", false},           {"-realese", false},
      {"1.4.1-release", false}, {"1.4.1-realese-realese", false}, {"+1.4.1", false}, {" 1.4.1", false},
      {"1.4.1 ", false},       {"00.1.1", false},    {"1.4.1realese", false},
  };
  for (const auto& [version, valid] : cases) EXPECT_EQ(is_valid_version(version), valid) << version;
}

TEST(ChangelogRules, Dates) {
  // The leap-year rule is tried on both of its exceptions: 1900 divides by 100 and has no 29
  // February, while 2000 divides by 400 and has one. Widths are fixed, so "2026-1-05" fails
  // although its numbers make a real day, and year 0000 fails while 0001 passes.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"2024-02-29", true},  {"2000-02-29", true},  {"2026-11-18", true},  {"0001-01-01", true},
      {"9999-12-31", true},  {"2026-04-30", true},  {"2023-02-29", false}, {"1900-02-29", false},
      {"2026-04-31", false}, {"0000-01-01", false}, {"2026-1-05", false},  {"2026-00-10", false},
      {"2026-13-01", false}, {"2026-01-00", false}, {"2026-01-32", false}, {"2026/01/01", false},
      {"2026-01-01 ", false}, {"+026-01-01", false}, {"2026-0a-01", false}, {"", false},
  };
  for (const auto& [date, valid] : cases) EXPECT_EQ(is_valid_date(date), valid) << date;
}

TEST(ChangelogRules, Texts) {
  // Each limit is tried at its last good length and one past it. A text needs at least one
  // character that is not white space, but spaces at its edges are allowed. Line breaks, tabs and
  // 0x1f are refused, while 0x7f passes.
  const std::vector<std::tuple<std::string, std::size_t, bool>> cases = {
      {"Обновление", 160, true},
      {"  с пробелами по краям  ", 160, true},
      {repeat("ж", 160), 160, true},  // characters, not bytes
      {repeat("ж", 161), 160, false},
      {repeat("a", 500), 500, true},
      {repeat("a", 501), 500, false},
      {" ", 160, false},
      {"", 160, false},
      {"\xc2\xa0\xe3\x80\x80", 160, false},  // Unicode white space only
      {"строка\nдругая", 500, false},
      {"a\tb", 500, false},
      {"a\x1f", 500, false},
      {"a\x7f", 500, true},
      {"знак \xe2\x80\x94 тире", 500, true},
  };
  for (const auto& [text, limit, valid] : cases) EXPECT_EQ(is_valid_text(text, limit), valid) << text;
}

TEST(ChangelogRules, WholeListChecks) {
  const std::string ok = json::write(std::vector<Entry>{release("1.0.0")});
  // Trailing spaces are valid JSON white space, so they bring the text to an exact byte size
  // without changing what it says. The size must be no smaller than that of ok, or the unsigned
  // subtraction wraps around.
  auto padded = [&](std::size_t size) { return ok + std::string(size - ok.size(), ' '); };
  // The cap is inclusive: a text of exactly kMaxTextBytes still reads, and the first case below
  // adds a single space to go over it.
  ASSERT_TRUE(parse_entries(padded(kMaxTextBytes)));
  std::vector<Entry> many;
  // The versions differ, 1.0.0 to 1.0.64, so the 65 entries can fail only for their count and not
  // as duplicates. The first 64 of them make the largest list that reads.
  for (int i = 0; i < 65; ++i) many.push_back(release("1.0." + std::to_string(i)));
  const std::vector<Entry> sixty_four(many.begin(), many.begin() + 64);
  Entry no_items = release("1.0.1"), too_many_items = release("1.0.1"), full_items = release("1.0.1");
  no_items.items.clear();
  // 33 items are one too many, and 32 are the most an entry may have. An entry without items is
  // refused as well.
  too_many_items.items.assign(33, Item{ChangeKind::fixed, "x"});
  full_items.items.assign(32, Item{ChangeKind::fixed, "x"});
  Entry long_title = release("1.0.1", repeat("t", 161)), blank_title = release("1.0.1", "   ");
  Entry broken_item = release("1.0.1");
  broken_item.items.push_back({ChangeKind::improved, "две\nстроки"});
  Entry bad_date = release("1.0.1");
  bad_date.date = "2023-02-29";

  struct Case {
    std::string text;
    std::string expected;  // "" when it reads
  };
  const std::string large(kTooLargeText), format(kBadFormatText), count(kTooManyText), entry(kBadEntryText);
  // Faults in the JSON or its members give the format text, while well-formed entries that break a
  // rule give the entry text. Duplicates are judged by the exact version string: 1.0.0 twice is
  // refused, but 1.1.15 and 1.1.15-realese may stand together although they sort as equal.
  const std::vector<Case> cases = {
      {padded(kMaxTextBytes + 1), large},
      {"[]", ""},
      {" [] \n", ""},
      {"[] x", format},
      {"{}", format},
      {"", format},
      {R"([{"version":"1.0.0","date":"2026-01-01","title":"t","items":[{"kind":"new","text":"a"}],"x":1}])", format},
      {R"([{"version":"1.0.0","date":"2026-01-01","title":"t","items":[{"kind":"New","text":"a"}]}])", format},
      {R"([{"version":"1.0.0","date":"2026-01-01","title":"\xff","items":[{"kind":"new","text":"a"}]}])", format},
      {json::write(sixty_four), ""},
      {json::write(many), count},
      {json::write(std::vector<Entry>{release("1.0.0"), release("1.0.0")}), entry},
      {json::write(std::vector<Entry>{release("1.1.15"), release("1.1.15-realese")}), ""},
      {json::write(std::vector<Entry>{release("1.4")}), entry},
      {json::write(std::vector<Entry>{no_items}), entry},
      {json::write(std::vector<Entry>{too_many_items}), entry},
      {json::write(std::vector<Entry>{full_items}), ""},
      {json::write(std::vector<Entry>{long_title}), entry},
      {json::write(std::vector<Entry>{blank_title}), entry},
      {json::write(std::vector<Entry>{broken_item}), entry},
      {json::write(std::vector<Entry>{bad_date}), entry},
      // A bad entry after many good ones spoils the whole list.
      {json::write(std::vector<Entry>{release("2.0.0"), release("1.9.9"), blank_title}), entry},
  };
  for (const Case& test : cases) {
    auto parsed = parse_entries(test.text);
    // The failure message is cut to 200 bytes because some cases are as long as the size cap.
    EXPECT_EQ(parsed ? "" : parsed.error(), test.expected) << test.text.substr(0, 200);
  }
  // Returned in the order of the text, unsorted.
  EXPECT_EQ(versions_of(*parse_entries(json::write(std::vector<Entry>{release("1.0.0"), release("2.0.0")}))),
            (std::vector<std::string>{"1.0.0", "2.0.0"}));
}

TEST(BuiltinChangelog, TwentySixReleasesNewestFirstFromThisVersion) {
  const std::string_view text = builtin_text();
  // The stored text itself is pinned here, layout included, before it is parsed: two-space indents
  // at the start and one line break after the closing bracket.
  EXPECT_TRUE(text.starts_with("[\n  {\n    \"version\": \"1.4.1\""));
  EXPECT_TRUE(text.ends_with("]\n"));
  auto entries = parse_entries(text);
  ASSERT_TRUE(entries) << entries.error();
  ASSERT_EQ(entries->size(), 26u);
  // The first entry must carry the version the program reports for itself, so raising that version
  // without adding a release to the list, or the reverse, fails here.
  const auto& version = shell::build_app_context({}).identity.version;
  EXPECT_EQ(entries->front().version, std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
                                          std::to_string(version.patch));
  EXPECT_EQ((*entries)[17].version, "1.1.15-realese");
  EXPECT_EQ((*entries)[17].items.size(), 11u);
  EXPECT_EQ(entries->back().version, "0.9.12");
  // Sorting a copy must change nothing. This matters because merge_with_builtin returns the list
  // as stored when there are no service entries.
  std::vector<Entry> sorted = *entries;
  sort_newest_first(sorted);
  EXPECT_EQ(sorted, *entries);
}

TEST(ChangelogMerge, WithoutServiceEntriesTheBuiltInListAsStored) {
  // nullopt means that the service gave no usable list. An empty list is a different case, tried
  // in the next test, and still counts as the service's answer.
  auto list = merge_with_builtin(std::nullopt);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->source, "bundled");
  EXPECT_EQ(list->message, "Локальная копия из этой версии приложения");
  EXPECT_EQ(list->entries, *parse_entries(builtin_text()));
}

TEST(ChangelogMerge, ServiceWinsForItsVersionsAndTheBuiltInOnesFillIn) {
  // The three entries cover the three ways to meet the built-in list: 1.4.1 replaces the release
  // with the same string, 1.5.0 is new, and 1.1.15 only ties in order with the built-in
  // 1.1.15-realese, so it replaces nothing.
  auto list = merge_with_builtin(std::vector<Entry>{release("1.4.1", "С сервера"), release("1.5.0"), release("1.1.15")});
  ASSERT_TRUE(list);
  EXPECT_EQ(list->source, "server");
  EXPECT_EQ(list->message, "Список с сервера и изменения этой версии");
  ASSERT_EQ(list->entries.size(), 28u);  // 1.5.0, 1.1.15 and the 26 built-in ones with 1.4.1 replaced
  EXPECT_EQ(list->entries[0].version, "1.5.0");
  EXPECT_EQ(list->entries[1].version, "1.4.1");
  EXPECT_EQ(list->entries[1].title, "С сервера");
  // Equal in order, both kept: the service's first.
  const auto versions = versions_of(list->entries);
  // If 1.1.15 were missing, this would be the size of the list, and the check below would stop the
  // test before the next element is read.
  const auto at = std::find(versions.begin(), versions.end(), "1.1.15") - versions.begin();
  ASSERT_LT(at + 1, static_cast<long>(versions.size()));
  EXPECT_EQ(versions[at + 1], "1.1.15-realese");
  std::vector<Entry> sorted = list->entries;
  sort_newest_first(sorted);
  EXPECT_EQ(sorted, list->entries);

  // An answer without entries keeps the source "server", though all 26 releases shown are built-in
  // ones.
  auto empty = merge_with_builtin(std::vector<Entry>{});
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->source, "server");
  EXPECT_EQ(empty->entries.size(), 26u);
}

TEST(ChangelogMerge, AtMostSixtyFourKeptAfterSorting) {
  std::vector<Entry> service;
  // The versions go in oldest first, so finding 3.0.59 at the front shows that the merge sorts. 60
  // and 26 make 86 entries, of which 64 may stay.
  for (int i = 0; i < 60; ++i) service.push_back(release("3.0." + std::to_string(i)));
  auto list = merge_with_builtin(service);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->entries.size(), 64u);
  EXPECT_EQ(list->entries[0].version, "3.0.59");
  EXPECT_EQ(list->entries[59].version, "3.0.0");
  // The four newest built-in releases stay; the oldest 22 are dropped.
  EXPECT_EQ(versions_of({list->entries.begin() + 60, list->entries.end()}),
            (std::vector<std::string>{"1.4.1", "1.4.0", "1.3.11", "1.2.9"}));

  // Now the service's releases are the older ones. The 26 built-in entries take places 0 to 25,
  // which leaves 38 for the service: 0.1.59 down to 0.1.22. Cutting the list before sorting it
  // would keep a different set.
  std::vector<Entry> older;
  for (int i = 0; i < 60; ++i) older.push_back(release("0.1." + std::to_string(i)));
  auto kept = merge_with_builtin(older);
  ASSERT_EQ(kept->entries.size(), 64u);
  EXPECT_EQ(kept->entries[25].version, "0.9.12");
  EXPECT_EQ(kept->entries[26].version, "0.1.59");
  EXPECT_EQ(kept->entries[63].version, "0.1.22");
}

TEST(ChangelogService, Address) {
  platform::host::TestState state;
  platform::host::HostHttp http(platform::host::StateFolder(state.folder()));
  // Trailing slashes go before "/api/changelog" is appended, while a port and a base path stay.
  // The scheme must be https in either case and is kept as written. User information, a query or a
  // fragment makes the address unusable, as does a configuration that cannot be read.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {R"({"api_url":"https://api.pylarix.app"})", "https://api.pylarix.app/api/changelog"},
      {R"({"api_url":"https://api.pylarix.app///","other":1})", "https://api.pylarix.app/api/changelog"},
      {R"({"api_url":"https://h:8443/base/"})", "https://h:8443/base/api/changelog"},
      {R"({"api_url":"HTTPS://h"})", "HTTPS://h/api/changelog"},
      {R"({"api_url":"http://api.pylarix.app"})", std::nullopt},
      {R"({"api_url":"https://user:secret@h"})", std::nullopt},
      {R"({"api_url":"https://user@h"})", std::nullopt},
      {R"({"api_url":"https://h/?x=1"})", std::nullopt},
      {R"({"api_url":"https://h/#top"})", std::nullopt},
      {R"({"api_url":"h/api"})", std::nullopt},
      {R"({"api_url":5})", std::nullopt},
      {R"({"apiUrl":"https://h"})", std::nullopt},
      {"not json", std::nullopt},
  };
  for (const auto& [configuration, expected] : cases) {
    EXPECT_EQ(service_url_from(http, configuration), expected) << configuration;
  }
  // What the program ships: the maker's service, never this machine.
  EXPECT_EQ(service_url(http), "https://api.pylarix.app/api/changelog");
  // Redirects are not followed, so a 302 is judged by its own body, as the fetch cases below show.
  // The request carries no headers of its own and no body.
  const platform::HttpRequest request = changelog_http_request("https://h/api/changelog");
  EXPECT_EQ(request.method, "GET");
  EXPECT_TRUE(request.headers.empty());
  EXPECT_FALSE(request.body);
  EXPECT_FALSE(request.follow_redirects);
  EXPECT_EQ(request.connect_timeout, std::chrono::milliseconds(2000));
  EXPECT_EQ(request.timeout, std::chrono::milliseconds(3000));
}

struct ChangelogFetch : ::testing::Test {
  // One service is started for the whole suite and shared by its tests, so SetUp has to reset it
  // before each of them.
  static inline std::unique_ptr<WebService> service;
  static void SetUpTestSuite() { service = std::make_unique<WebService>(std::vector<std::string>{"api.pylarix.app"}); }
  static void TearDownTestSuite() { service.reset(); }

  // Each test gets a fresh fixture and with it its own app, so only the service outlives a test.
  app_test::Running r;

  void SetUp() override {
    service->reset();
    service->serve(r.state.state(), "api.pylarix.app");
  }
  void serve_changelog(const std::string& text) {
    (void)service->command(json::write(json::Object{{"op", "changelog"}, {"body", text}}));
  }
  // The members are spliced in as raw JSON without braces: "status":500 becomes
  // {"path":"/api/changelog","status":500}. At least one is needed, because the text before them
  // ends in a comma.
  void respond(const std::string& members) { service->respond(R"({"path":"/api/changelog",)" + members + "}"); }
  // The reply's source and its versions, through a window other than main: any caller may ask.
  std::pair<std::string, std::vector<std::string>> fetch() {
    // A test may fetch many times, so the window is opened only on the first call.
    if (!r.app.window("game-panel")) r.game_panel();
    auto reply = r.page("game-panel")->call("changelog_fetch");
    // A failed command comes back in place of the source, so the comparison in the test fails and
    // prints the error.
    if (!reply.ok) return {"error: " + json::write(reply.value), {}};
    std::vector<std::string> versions;
    for (const json::Value& entry : *reply.value.find("entries")->as_array()) {
      versions.push_back(*entry.find("version")->as_string());
    }
    return {*reply.value.find("source")->as_string(), versions};
  }
  std::string source() { return fetch().first; }
};

TEST_F(ChangelogFetch, TheServiceListMergedWithTheBuiltInOne) {
  // 1.5.0 is added and 1.4.1 replaces its built-in namesake, so 26 releases become 27.
  serve_changelog(json::write(std::vector<Entry>{release("1.5.0"), release("1.4.1", "С сервера")}));
  auto [from, versions] = fetch();
  EXPECT_EQ(from, "server");
  ASSERT_EQ(versions.size(), 27u);
  EXPECT_EQ(versions[0], "1.5.0");
  EXPECT_EQ(versions[1], "1.4.1");
  const json::Array sent = *service->requests().as_array();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(*sent[0].find("method")->as_string(), "GET");
  EXPECT_EQ(*sent[0].find("path")->as_string(), "/api/changelog");
  EXPECT_EQ(WebService::header(sent[0], "Host"), "api.pylarix.app");
  EXPECT_EQ(WebService::header(sent[0], "Authorization"), "");  // no account, no token
}

// Whatever goes wrong on the service's side, the built-in list answers.
TEST_F(ChangelogFetch, UnusableAnswersGiveTheBuiltInList) {
  const std::string valid = json::write(std::vector<Entry>{release("1.5.0")});
  // Padding with spaces keeps the list valid at exactly the cap, and one more space puts it over.
  // Size is thus the only difference between the two bodies.
  const std::string exact = valid + std::string(kMaxTextBytes - valid.size(), ' ');
  const std::string one_over = exact + " ";
  struct Case {
    std::string rule;
    std::string source;
  };
  // A body is written as a JSON string inside the rule, hence the second json::write around text
  // that is already JSON. The 404 carries a valid list, which shows that the status alone rules it
  // out. The chunked case declares no length, so the cap must hold for the bytes as they arrive.
  const std::vector<Case> cases = {
      {R"("status":404,"body":)" + json::write(json::Value(valid)), "bundled"},
      {R"("status":400,"body":"[]")", "bundled"},
      {R"("status":599,"body":"[]")", "bundled"},
      {R"("status":302,"body":"moved","headers":{"Location":"https://api.pylarix.app/elsewhere"})", "bundled"},
      {R"("status":302,"body":"[]")", "server"},  // a status outside 400 to 599 is read
      {R"("status":204,"length":"absent")", "bundled"},  // empty: not a changelog
      {R"("body":"[{\"version\":\"1.5.0\"}]")", "bundled"},
      {R"("body_size":100)", "bundled"},
      {R"("body":"[]","length":70000)", "bundled"},  // declared over the cap
      {R"("body":)" + json::write(json::Value(exact)), "server"},
      {R"("body":)" + json::write(json::Value(one_over)), "bundled"},
      {R"("body":)" + json::write(json::Value(one_over)) + R"(,"length":"chunked","chunks":[65536,1])", "bundled"},
      {R"("body":"[]","stall":"headers")", "bundled"},  // the 3 s are up
  };
  for (const Case& test : cases) {
    respond(test.rule);
    EXPECT_EQ(source(), test.source) << test.rule.substr(0, 120);
  }
  // The built-in list as stored.
  respond(R"("status":500)");
  // The source alone would not show a partly merged list, so the versions are compared too.
  EXPECT_EQ(fetch().second, versions_of(*parse_entries(builtin_text())));
}

// A body that stalls past the limit is no changelog.
TEST_F(ChangelogFetch, StalledBodyWithinTheLimits) {
  respond(R"("body":"[]","stall":"body","stall_after":1)");
  platform::Http& http = r.app.state<platform::Platform>().http;
  // Called directly because the command takes no limits: one second here keeps the test shorter
  // than the default three.
  EXPECT_EQ(fetch_service_entries(http, "https://api.pylarix.app/api/changelog", {1000ms, 1000ms}), std::nullopt);
  respond(R"("body":"[]","length":"chunked","chunks":[1,1],"pause_ms":50)");
  // A slow body that ends in time is read in full. The empty list it holds is a valid answer,
  // distinct from nullopt.
  EXPECT_EQ(fetch_service_entries(http, "https://api.pylarix.app/api/changelog"), std::vector<Entry>{});
}

}  // namespace
}  // namespace changelog
