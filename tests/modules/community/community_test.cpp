// The community preset library: its rules, and its commands over the page's channel against the
// loopback HTTPS test service.
#include <gtest/gtest.h>

#include "app/running.h"
#include "app/window_rules.h"
#include "modules/cloud/connection.h"
#include "modules/community/community.h"
#include "web_service/web_service.h"

namespace community {
namespace {

using namespace std::chrono_literals;
using web_service_test::WebService;

// Stored as the connection's token; requests are expected to carry it as "Bearer " followed by
// this text.
const std::string kToken = "tok-community-7";
// Exactly 32 lower-case hex digits. The malformed ids below are made from it by dropping or adding
// one character.
const std::string kId = "0123456789abcdef0123456789abcdef";

// An empty filter is valid and means that no process is asked for. Otherwise the accepted rows
// hold ASCII letters of either case, digits, dot, hyphen and underscore, up to 60 bytes: 60 pass
// and 61 fail.
TEST(CommunityRules, ProcessFilter) {
  const std::string longest(60, 'a'), too_long(61, 'a');
  // The NUL row gives its length of 3, because a string built from the bare literal would stop at
  // "a" and count as valid. The "a%2e" row shows that a percent escape is refused as it stands,
  // not decoded to a dot first.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"", true},           {"cs2.exe", true},   {"Valorant-Win64_Shipping.EXE", true},
      {longest, true},      {too_long, false},   {"cs 2.exe", false},
      {"cs2!.exe", false},  {"cs2/.exe", false}, {"cs2.exe\n", false},
      {"игра.exe", false},  {"a%2e", false},     {std::string("a\0b", 3), false},
  };
  for (const auto& [filter, valid] : cases) EXPECT_EQ(is_valid_process_filter(filter), valid) << filter;
}

// An id becomes part of the request path, so the rule is strict: 32 characters, each a digit or a
// lower-case a to f.
TEST(CommunityRules, PresetId) {
  // The row with "../" is itself 32 characters long (9 + 4 + 6 + 9 + 4), so the length check lets
  // it through and the character check has to refuse it. The row ending in "g" tests the same for
  // a single bad digit.
  const std::vector<std::pair<std::string, bool>> cases = {
      {kId, true},
      {"0123456789ABCDEF0123456789abcdef", false},
      {kId.substr(1), false},
      {kId + "0", false},
      {"0123456789abcdef0123456789abcdeg", false},
      {"../../../api/cloud/settings/0000", false},
      {"", false},
  };
  for (const auto& [id, valid] : cases) EXPECT_EQ(is_valid_preset_id(id), valid) << id;
}

// Parameters are written in the order given, not sorted, and the list query test further down
// relies on that order.
TEST(CommunityRules, QueryOrderAndEncoding) {
  EXPECT_EQ(form_urlencoded({}), "");
  EXPECT_EQ(form_urlencoded({{"sort", "top"}, {"offset", "0"}, {"limit", "30"}, {"process", "cs2.exe"}}),
            "sort=top&offset=0&limit=30&process=cs2.exe");
  // A space becomes "+", while "*", "-", "." and "_" stay as they are. Everything else here is
  // escaped byte by byte with upper-case hex, so the tilde becomes %7E and the two bytes of "é"
  // become %C3%A9.
  EXPECT_EQ(form_urlencoded({{"a b", "c&d=e"}, {"x", "*-._~+/?#%"}, {"u", "\xc3\xa9"}}),
            "a+b=c%26d%3De&x=*-._%7E%2B%2F%3F%23%25&u=%C3%A9");
  // An empty value keeps its name and the equals sign. Leaving a parameter out is therefore the
  // caller's decision, as the list command does for an empty process.
  EXPECT_EQ(form_urlencoded({{"empty", ""}}), "empty=");
  // All trailing slashes of the base are dropped, so two of them do not leave an empty path
  // segment, and an empty parameter list adds no question mark.
  EXPECT_EQ(library_url("https://api.pylarix.app//", "", {}), "https://api.pylarix.app/api/community/presets");
  // A path in the base, here /v1, is kept in front of the library's own path.
  EXPECT_EQ(library_url("https://h/v1/", "/" + kId + "/like", {}), "https://h/v1/api/community/presets/" + kId + "/like");
  EXPECT_EQ(library_url("https://h", "", {{"sort", "new"}}), "https://h/api/community/presets?sort=new");
}

// For 403 and 422 the service's own "error" text is shown, cut to 200 characters. The other
// statuses here give a fixed text and ignore the reply, even when it carries a good message.
TEST(CommunityRules, StatusMessages) {
  const std::string long_error(300, 'x');
  // 250 letters of two bytes each, 500 bytes in all. The expected result is the first 400 bytes,
  // which are 200 letters; a limit counted in bytes would give 100.
  const std::string cyrillic = [] {
    std::string text;
    for (int i = 0; i < 250; ++i) text += "ж";
    return text;
  }();
  const json::Value with_error = json::Object{{"error", "Пресет скрыт модератором"}};
  struct Case {
    int status;
    json::Value reply;
    std::string expected;
  };
  // An empty "error" string is still a string and is returned empty. The fallback text is for a
  // reply with no usable string: a number, a null reply or an array. Markup comes back unchanged,
  // so whoever displays the message must treat it as plain text.
  const std::vector<Case> cases = {
      {403, with_error, "Пресет скрыт модератором"},
      {422, with_error, "Пресет скрыт модератором"},
      {422, json::Object{{"error", long_error}}, std::string(200, 'x')},
      {422, json::Object{{"error", cyrillic}}, cyrillic.substr(0, 400)},  // characters, not bytes
      {403, json::Object{{"error", ""}}, ""},
      {403, json::Object{{"error", "<img src=x onerror=alert(1)>"}}, "<img src=x onerror=alert(1)>"},
      {403, json::Object{{"error", 5}}, std::string(kUnavailableText)},
      {403, json::Value(), std::string(kUnavailableText)},
      {422, json::Array{json::Value("error")}, std::string(kUnavailableText)},
      {401, with_error, std::string(kReconnectText)},
      {404, with_error, std::string(kNotEnabledText)},
      {429, with_error, std::string(kTooManyRequestsText)},
      {400, with_error, std::string(kUnavailableText)},
      {302, with_error, std::string(kUnavailableText)},
      {500, with_error, std::string(kUnavailableText)},
      {503, json::Value(), std::string(kUnavailableText)},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(status_message(static_cast<std::uint16_t>(test.status), test.reply), test.expected)
        << test.status << " " << json::write(test.reply);
  }
}

// The service is shared by the whole suite, while googletest builds a new fixture, and with it a
// new application, for each test. Whatever a test scripts into the service must therefore be
// cleared before the next one.
struct Library : ::testing::Test {
  static inline std::unique_ptr<WebService> service;
  static void SetUpTestSuite() { service = std::make_unique<WebService>(std::vector<std::string>{"api.pylarix.app"}); }
  static void TearDownTestSuite() { service.reset(); }

  app_test::Running r;
  std::unique_ptr<shell_test::Channel> main;

  // The shared service is reset first, then this test's own application is pointed at it and given
  // a connection. Tests that need another token or address store a new connection over this one.
  void SetUp() override {
    service->reset();
    service->serve(r.state.state(), "api.pylarix.app");
    connect(kToken);
    main = r.page("main");
  }
  // Returns nothing because ASSERT_TRUE needs a void function. A failure ends this helper but not
  // its caller, so a test goes on with the old connection and is marked as failed. The account id
  // stays the same in each call, so two connections differ by their token alone.
  void connect(std::string token) {
    ASSERT_TRUE(cloud::store_connection(r.app, cloud::StoredConnection{std::nullopt, "acc-1", std::move(token)}));
  }
  // "ok:<json>", its members in the order the reply gave them, or the error text.
  static std::string outcome(const shell_test::Channel::Reply& reply) {
    // The prefix keeps a successful string apart from an error with the same words. Tests that
    // parse the value remove these three characters with substr(3).
    if (reply.ok) return "ok:" + json::write(json::AsReceived{reply.value});
    // An error that is not a string is written as JSON, so a failed comparison still shows what
    // came back.
    return reply.value.as_string() ? *reply.value.as_string() : json::write(reply.value);
  }
  std::string call(shell_test::Channel& page, const std::string& command, const json::Object& args) {
    return outcome(page.call(command, args));
  }
  std::string call(const std::string& command, const json::Object& args) { return call(*main, command, args); }
  // The same with the arguments as the page's own text, its members in the page's order.
  std::string call_text(const std::string& command, const std::string& args) {
    // Used where the order of members matters: the text goes out as written instead of passing
    // through a json::Object built by the test.
    return outcome(main->call_text(command, args));
  }
  // Fills in sort and offset when the test leaves them out, so a case names just what it is about.
  // The arguments are taken by value, so the caller's copy still prints as it was written.
  std::string list(json::Object args) {
    if (!args.count("sort")) args["sort"] = "top";
    if (!args.count("offset")) args["offset"] = 0;
    return call("community_list", args);
  }
  // Returns a copy of the log, so a test can hold on to it while further calls add entries or
  // clear_log empties it.
  json::Array requests() { return *service->requests().as_array(); }
  // The service logs the query as an array of name and value pairs, so comparing the text checks
  // the order as well as the values.
  static std::string query_of(const json::Value& request) { return json::write(*request.find("query")); }
};

// The filter is sent in lower case, and an empty, null or absent process leaves the parameter out.
// The page does not pass a limit; the command adds 30 itself, between offset and process.
TEST_F(Library, ListQueryInOrderWithTheFilterLowerCased) {
  struct Case {
    json::Object args;
    std::string query;
  };
  // Offset 10000 is the highest one accepted; the refusal table has 10001 as the first that is
  // not.
  const std::vector<Case> cases = {
      {{{"process", "CS2.exe"}}, R"([["sort","top"],["offset","0"],["limit","30"],["process","cs2.exe"]])"},
      {{{"process", ""}, {"sort", "new"}, {"offset", 10000}}, R"([["sort","new"],["offset","10000"],["limit","30"]])"},
      {{{"process", nullptr}, {"offset", 30}}, R"([["sort","top"],["offset","30"],["limit","30"]])"},
      {{}, R"([["sort","top"],["offset","0"],["limit","30"]])"},
  };
  for (const Case& test : cases) {
    // Without this the second case would find two logged requests, and the size check would fail.
    service->clear_log();
    EXPECT_EQ(list(test.args), R"(ok:{"items":[],"more":false})") << json::write(test.args);
    const json::Array sent = requests();
    // Fatal, because the lines below index the first entry.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(*sent[0].find("method")->as_string(), "GET");
    EXPECT_EQ(*sent[0].find("path")->as_string(), "/api/community/presets");
    EXPECT_EQ(query_of(sent[0]), test.query);
    EXPECT_EQ(WebService::header(sent[0], "Authorization"), "Bearer " + kToken);
    // A list request has no body and so no content type; the publish test expects
    // application/json.
    EXPECT_EQ(WebService::header(sent[0], "Content-Type"), "");
  }
}

// Every refusal comes before a request: nothing reaches the service.
TEST_F(Library, RefusalsSendNothing) {
  const std::string bad(kBadRequestText), preset(kBadPresetText), action(kBadActionText);
  struct Case {
    std::string command;
    json::Object args;
    std::string expected;
  };
  // Sort and action must match exactly: another case, a trailing space or an empty string is
  // refused. The filter with "&sort=new" is refused as well, not escaped and sent on.
  const std::vector<Case> cases = {
      {"community_list", {{"sort", "Top"}, {"offset", 0}}, bad},
      {"community_list", {{"sort", ""}, {"offset", 0}}, bad},
      {"community_list", {{"sort", "top "}, {"offset", 0}}, bad},
      {"community_list", {{"sort", "new"}, {"offset", 10001}}, bad},
      {"community_list", {{"sort", "new"}, {"offset", 0}, {"process", std::string(61, 'a')}}, bad},
      {"community_list", {{"sort", "new"}, {"offset", 0}, {"process", "cs 2.exe"}}, bad},
      {"community_list", {{"sort", "new"}, {"offset", 0}, {"process", "cs2!.exe"}}, bad},
      {"community_list", {{"sort", "new"}, {"offset", 0}, {"process", "cs2.exe&sort=new"}}, bad},
      {"community_action", {{"id", "0123456789ABCDEF0123456789abcdef"}, {"action", "like"}}, preset},
      {"community_action", {{"id", kId.substr(1)}, {"action", "like"}}, preset},
      {"community_action", {{"id", kId + "0"}, {"action", "like"}}, preset},
      {"community_action", {{"id", kId}, {"action", "Like"}}, action},
      {"community_action", {{"id", kId}, {"action", "share"}}, action},
      {"community_action", {{"id", kId}, {"action", ""}}, action},
  };
  for (const Case& test : cases) EXPECT_EQ(call(test.command, test.args), test.expected) << json::write(test.args);

  // Only the main window: the game panel is refused whatever it asks.
  r.game_panel();
  // Each call from the panel also has something wrong or trivial in its arguments, such as sort
  // "bad" or id "x". Getting the window text instead of the bad-request or bad-preset one shows
  // that the window is checked before the arguments.
  auto panel = r.page("game-panel");
  const std::string main_only(app::kLibraryOnlyInMainWindowText);
  EXPECT_EQ(call(*panel, "community_list", {{"sort", "bad"}, {"offset", 0}}), main_only);
  EXPECT_EQ(call(*panel, "community_publish", {{"preset", json::Object{}}}), main_only);
  EXPECT_EQ(call(*panel, "community_action", {{"id", "x"}, {"action", "like"}}), main_only);
  // The log has not been cleared since SetUp, so this covers the whole table above as well as the
  // panel's calls.
  EXPECT_TRUE(requests().empty());

  // The framework's own texts for arguments of the wrong type.
  EXPECT_EQ(call("community_list", {{"sort", "top"}, {"offset", -1}}).find("invalid args `offset`"), 0u);
  // Comparing the position with zero checks that the text starts with these words; the rest of the
  // message is left open.
  EXPECT_EQ(call("community_list", {{"sort", "top"}, {"offset", 0}, {"process", 5}}).find("invalid args `process`"), 0u);
  EXPECT_EQ(call("community_publish", {}).find("invalid args `preset`"), 0u);
  EXPECT_TRUE(requests().empty());
}

// Publish, list, like, install, report and delete against the service's library.
TEST_F(Library, PublishListAndActOnAPreset) {
  const json::Value preset = json::Object{{"title", "Тёплый вечер"},
                                          {"game", "Counter-Strike 2"},
                                          {"process", "cs2.exe"},
                                          {"note", ""},
                                          {"values", json::Object{{"vibrance", 12.5}}}};
  const std::string published = call("community_publish", {{"preset", preset}});
  ASSERT_EQ(published.find("ok:"), 0u) << published;
  auto reply = json::parse(published.substr(3));
  ASSERT_TRUE(reply);
  const std::string id = *reply->find("id")->as_string();
  // The same rule guards community_action, so an id that failed here would have every action below
  // refused before it was sent.
  ASSERT_TRUE(is_valid_preset_id(id)) << id;
  const json::Array sent = requests();
  EXPECT_EQ(*sent[0].find("method")->as_string(), "POST");
  // The body is the preset itself, without the "preset" wrapper of the command's arguments.
  EXPECT_EQ(*sent[0].find("body")->as_string(), json::write(preset));
  EXPECT_EQ(WebService::header(sent[0], "Content-Type"), "application/json");

  // The filter reaches the service as "cs2.exe", so the upper-case spelling still finds the
  // preset.
  auto listed = json::parse(list({{"process", "CS2.EXE"}}).substr(3));
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->find("items")->as_array()->size(), 1u);
  // Refers into the parsed reply, so "listed" has to stay alive while the item is read.
  const json::Value& item = (*listed->find("items")->as_array())[0];
  EXPECT_EQ(*item.find("title"), json::Value("Тёплый вечер"));
  // Read with the same token that published the preset.
  EXPECT_EQ(*item.find("mine"), json::Value(true));
  EXPECT_EQ(list({{"process", "other.exe"}}), R"(ok:{"items":[],"more":false})");

  EXPECT_EQ(call("community_action", {{"id", id}, {"action", "like"}}), R"(ok:{"liked":true,"likes":1})");
  EXPECT_EQ(call("community_action", {{"id", id}, {"action", "install"}}), R"(ok:{"installs":1})");
  EXPECT_EQ(call("community_action", {{"id", id}, {"action", "report"}}), "ok:null");  // an empty answer

  // Another account may not delete it; the service's own words come back.
  connect("tok-someone-else");
  // The service's wording gets through because status_message passes it on for 403 and 422.
  EXPECT_EQ(call("community_action", {{"id", id}, {"action", "delete"}}), "Удалить можно только свой пресет");
  connect(kToken);
  // Empties the log so that its first entry is the deletion, not the publish request or one of the
  // actions before it.
  service->clear_log();
  EXPECT_EQ(call("community_action", {{"id", id}, {"action", "delete"}}), R"(ok:{"deleted":true})");
  const json::Array deleted = requests();
  EXPECT_EQ(*deleted[0].find("method")->as_string(), "DELETE");
  // Deleting uses the DELETE method on the preset's own path with nothing after the id, unlike a
  // like, which goes to the id followed by "/like".
  EXPECT_EQ(*deleted[0].find("path")->as_string(), "/api/community/presets/" + id);
  // The preset is gone, and a missing one reads as the fixed text for 404, not as words from the
  // service.
  EXPECT_EQ(call("community_action", {{"id", id}, {"action", "like"}}), kNotEnabledText);
  EXPECT_EQ(list({}), R"(ok:{"items":[],"more":false})");

  // A preset the service refuses, and a null one, which is sent as it is.
  EXPECT_EQ(call("community_publish", {{"preset", json::Object{{"title", "x"}}}}), "Укажите название и процесс игры");
  service->clear_log();
  EXPECT_EQ(call("community_publish", {{"preset", nullptr}}), "Укажите название и процесс игры");
  // A null preset counts as given and is sent as the JSON text null, whereas leaving the argument
  // out is refused before any request.
  EXPECT_EQ(*requests()[0].find("body")->as_string(), "null");
}

// The service's objects reach the page with their members in the service's order, and the page's
// preset reaches the service in the page's: the change list of a preset reads in that order.
TEST_F(Library, ObjectsPassInTheOrderTheyCame) {
  // The names are not in alphabetical order, so sorting them anywhere on the way would make the
  // comparisons below fail.
  const std::string values = R"({"vibrance":24,"sharpness":14,"clarity":10,"shadows":10,"highlights":14,"highlightTemperature":6})";
  const std::string preset = R"({"title":"Тёплый вечер","game":"The Witcher 3","process":"witcher3.exe","note":"","values":)" + values + "}";
  // Sent as text, since building the arguments from a json::Object would leave the order to that
  // type and not to the page.
  const std::string published = call_text("community_publish", R"({"preset":)" + preset + "}");
  ASSERT_EQ(published.find("ok:"), 0u) << published;
  // Compared byte for byte, so neither the order nor the spacing of the page's text may change.
  EXPECT_EQ(*requests()[0].find("body")->as_string(), preset);
  // the service's reply, as it ordered it
  const std::string id = *json::parse(published.substr(3))->find("id")->as_string();
  EXPECT_NE(published.find(R"("values":)" + values), std::string::npos) << published;

  // listed, the stored preset comes back as the service keeps it
  const std::string listed = list({});
  EXPECT_NE(listed.find(R"("values":)" + values), std::string::npos) << listed;
  // The beginning and the end of the reply are checked separately, which leaves room for members
  // the service adds to the stored preset.
  EXPECT_EQ(listed.find(R"(ok:{"items":[{"title":"Тёплый вечер","game":"The Witcher 3","process":"witcher3.exe",)"), 0u) << listed;
  // Takes as many characters from the end as the expected text has, which makes this an "ends
  // with" check.
  EXPECT_EQ(listed.substr(listed.size() - std::string(R"(],"more":false})").size()), R"(],"more":false})") << listed;

  // a like's reply, whatever order the service chose
  service->respond(R"({"path":"/api/community/presets/)" + id + R"(/like","body":"{\"likes\":2,\"liked\":true}"})");
  EXPECT_EQ(call("community_action", {{"id", id}, {"action", "like"}}), R"(ok:{"likes":2,"liked":true})");
}

// What a scripted answer of the service becomes.
TEST_F(Library, AnswersAndTheirMessages) {
  const std::string long_error(300, 'e');
  struct Case {
    std::string rule;  // the members of the rule after the path
    std::string expected;
  };
  // A successful status whose body is not one whole JSON value gives null, not an error: an empty
  // body, HTML, or text after the value. White space around the value is accepted. The last row
  // has 200,000 brackets, which is below the size cap, so its null comes from the nesting and not
  // from the length.
  const std::vector<Case> cases = {
      {R"("status":403,"body":"{\"error\":\"Слишком часто\"}")", "Слишком часто"},
      {R"("status":422,"body":"{\"error\":\")" + long_error + R"(\"}")", std::string(200, 'e')},
      {R"("status":422,"body":"{\"error\":\"<b>bold</b>\"}")", "<b>bold</b>"},
      {R"("status":403,"body":"{\"message\":\"no\"}")", std::string(kUnavailableText)},
      {R"("status":403,"body":"not json")", std::string(kUnavailableText)},
      {R"("status":401,"body":"{\"error\":\"expired\"}")", std::string(kReconnectText)},
      {R"("status":404,"body":"")", std::string(kNotEnabledText)},
      {R"("status":429)", std::string(kTooManyRequestsText)},
      {R"("status":302,"headers":{"Location":"https://api.pylarix.app/elsewhere"})", std::string(kUnavailableText)},
      {R"("status":500,"body":"{\"error\":\"x\"}")", std::string(kUnavailableText)},
      {R"("status":200,"body":"")", "ok:null"},
      {R"("status":204,"length":"absent")", "ok:null"},
      {R"("status":200,"body":"<html>")", "ok:null"},
      {R"("status":201,"body":" {\"b\":1,\"a\":[true]} ")", R"(ok:{"b":1,"a":[true]})"},
      {R"("status":200,"body":"{\"a\":1} x")", "ok:null"},
      {R"("status":200,"body":")" + std::string(200'000, '[') + "\"", "ok:null"},  // nested too deep to read
  };
  for (const Case& test : cases) {
    service->respond(R"({"path":"/api/community/presets",)" + test.rule + "}");
    EXPECT_EQ(list({}), test.expected) << test.rule;
  }
  // The redirect was not followed.
  for (const json::Value& request : requests()) EXPECT_EQ(*request.find("path")->as_string(), "/api/community/presets");
}

// 262 144 bytes are read whole; a byte more is refused at any status, however it is sent.
TEST_F(Library, ReplySizeCap) {
  const std::string cap = std::to_string(kMaxResponseBytes), over = std::to_string(kMaxResponseBytes + 1);
  const std::string too_large(kResponseTooLargeText);
  // Without a length header the excess can be noticed only by counting the bytes received. The
  // chunked rows add up to 262143 + 1 = 262144, which is accepted, and 262144 + 1 = 262145, which
  // is not. The filler is not JSON, so accepted replies read as null.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"("body_size":)" + cap, "ok:null"},
      {R"("body_size":)" + cap + R"(,"status":404)", std::string(kNotEnabledText)},
      {R"("body_size":)" + over, too_large},
      {R"("body_size":)" + over + R"(,"status":500)", too_large},
      {R"("body_size":)" + over + R"(,"status":422)", too_large},
      {R"("body_size":)" + over + R"(,"length":"absent")", too_large},
      {R"("body_size":)" + cap + R"(,"length":"chunked","chunks":[262143,1])", "ok:null"},
      {R"("body_size":)" + over + R"(,"length":"chunked","chunks":[262144,1])", too_large},
  };
  for (const auto& [rule, expected] : cases) {
    service->respond(R"({"path":"/api/community/presets",)" + rule + "}");
    EXPECT_EQ(list({}), expected) << rule;
  }
  // A JSON reply of exactly the cap is the value.
  const std::string padded = "[" + std::string(kMaxResponseBytes - 2, ' ') + "]";
  service->respond(R"({"path":"/api/community/presets","body":")" + padded + R"("})");
  EXPECT_EQ(list({}), "ok:[]");
}

// No answer, a broken or stalled body, no connection and no client, with a short time-out.
TEST_F(Library, FailuresOnTheWay) {
  // Calls the request function directly because the command takes no time-out; with the shipped 20
  // seconds each stalled answer would hold the test up that long.
  auto request = [&](std::chrono::milliseconds timeout = 2s) {
    auto result = community_request_blocking(r.app, "GET", "", {}, std::nullopt, timeout);
    return result ? "ok:" + json::write(*result) : result.error();
  };
  const std::string broken(kTransferBrokenText), none(kNoConnectionText);
  // The stage decides the text: a stall before the headers counts as no connection, while one
  // after they have arrived is a broken transfer.
  service->respond(R"({"path":"/api/community/presets","stall":"headers"})");
  EXPECT_EQ(request(), none);
  service->respond(R"({"path":"/api/community/presets","body_size":1000,"stall":"body","stall_after":10})");
  EXPECT_EQ(request(), broken);
  // The status 403 has already arrived when the connection is reset, yet the broken transfer is
  // what gets reported.
  service->respond(R"({"path":"/api/community/presets","body_size":100000,"reset_after":5000,"status":403})");
  EXPECT_EQ(request(), broken);
  // Five bytes arrive where 100 were declared. The short body is an error, not a complete reply.
  service->respond(R"({"path":"/api/community/presets","body":"short","length":100})");
  EXPECT_EQ(request(), broken);
  // A declared length over the cap is not consulted: the short body that arrives is cut off.
  service->respond(R"({"path":"/api/community/presets","body":"short","length":262145})");
  EXPECT_EQ(request(), broken);

  // A server the platform does not trust is no answer.
  service->serve(r.state.state(), "api.pylarix.app", service->untrusted_port());
  EXPECT_EQ(request(), none);
  // Puts the trusted service back for the rest of the test.
  service->serve(r.state.state(), "api.pylarix.app");

  r.state.fail_call("http.client", 1, 1);
  // Failing to create the client keeps its own error text and is not folded into the no-connection
  // one.
  EXPECT_EQ(request(), "Failed initialization");

  // The connection's own messages, before anything is sent.
  service->clear_log();
  // These two go through the command, so they also show that the connection's messages reach the
  // page unchanged. The first has a plain http address, the second an empty account id.
  ASSERT_TRUE(cloud::store_connection(r.app, cloud::StoredConnection{"http://api.pylarix.app", "acc-1", kToken}));
  EXPECT_EQ(list({}), cloud::kHttpsRequiredText);
  ASSERT_TRUE(cloud::store_connection(r.app, cloud::StoredConnection{std::nullopt, "", kToken}));
  EXPECT_EQ(list({}), cloud::kNoAccountText);
  EXPECT_TRUE(requests().empty());
}

// The failure test passes its own time-out and the size test builds its limits from the constant,
// so the shipped numbers are fixed here.
TEST(CommunitySettings, ShippedValues) {
  EXPECT_EQ(kRequestTimeout, std::chrono::seconds(20));
  EXPECT_EQ(kMaxResponseBytes, 262'144u);
}

}  // namespace
}  // namespace community
