// The changelog's records (strict releases and changes, both forms of a change's kind), the reply,
// and the order of releases by version.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modules/changelog/records.h"
#include "core/json/record_testing.h"

namespace changelog {
namespace {

using namespace record_testing;

TEST(ChangelogConfig, UnderscoreKeyAndUnknownKeysIgnored) {
  // Unlike releases and changes, the configuration tolerates unknown members. It also reads from
  // an array, where the position stands for the name.
  EXPECT_EQ(deserialize_config(R"({"api_url":"https://example.invalid/","other":{"a":1}})")->api_url, "https://example.invalid/");
  EXPECT_EQ(deserialize_config(R"(["https://x"])")->api_url, "https://x");
  // A missing member is known only once the object closes, so the error points at the closing
  // brace, column 22 of the first text.
  expect_text_errors<Config>({
      {R"({"apiUrl":"https://x"})", "missing field `api_url` at line 1 column 22"},
      {"[]", "invalid length 0, expected struct Config with 1 element at line 1 column 2"},
  });
}

TEST(ChangeKind, StringOrSingleNullMember) {
  // In JSON the kind ChangeKind::added is called "new". The name "added" is refused below, so the
  // enumerator's own name must not leak into the format.
  EXPECT_EQ(*deserialize_change_kind(R"("improved")"), ChangeKind::improved);
  EXPECT_EQ(*deserialize_change_kind(R"({"fixed":null})"), ChangeKind::fixed);
  EXPECT_EQ(*deserialize_change_kind(R"( { "new" : null } )"), ChangeKind::added);
  // An unknown name is reported where the name ends, before its value is read: column 8 in
  // {"added":null}. With a known name the value is checked next, and only null will do, so
  // {"fixed":1} fails at column 10.
  for (const ErrorCase& c : std::vector<ErrorCase>{
           {R"("New")", "unknown variant `New`, expected one of `new`, `improved`, `fixed` at line 1 column 5"},
           {R"({"added":null})", "unknown variant `added`, expected one of `new`, `improved`, `fixed` at line 1 column 8"},
           {R"({"fixed":1})", "invalid type: integer `1`, expected unit at line 1 column 10"},
           {"1", "expected value at line 1 column 1"},
       })
    EXPECT_EQ(deserialize_change_kind(c.input).error(), c.error) << c.input;
}

TEST(ChangelogRecords, StrictEntriesAndItems) {
  // The three items use the three accepted forms: an object with the kind as a string, an object
  // with the kind as a single null member, and an array in member order.
  const Entry entry = *deserialize_entry(
      R"({"version":"1.4.1","date":"2026-11-18","title":"Обновление","items":[{"kind":"new","text":"Зум"},)"
      R"({"kind":{"fixed":null},"text":"Исправлено"},["improved","Быстрее"]]})");
  EXPECT_EQ(entry.items, (std::vector<Item>{{ChangeKind::added, "Зум"}, {ChangeKind::fixed, "Исправлено"},
                                            {ChangeKind::improved, "Быстрее"}}));
  // Writing brings every form to one: objects with the kind as a plain string. An entry read from
  // the other forms therefore does not come back as the same text.
  EXPECT_EQ(serialize_entry(entry),
            R"({"version":"1.4.1","date":"2026-11-18","title":"Обновление","items":[{"kind":"new","text":"Зум"},)"
            R"({"kind":"fixed","text":"Исправлено"},{"kind":"improved","text":"Быстрее"}]})");
  EXPECT_EQ(serialize_item(Item{ChangeKind::improved, "x"}), R"({"kind":"improved","text":"x"})");
  EXPECT_EQ(deserialize_item(R"(["fixed","y"])")->kind, ChangeKind::fixed);

  // Unknown and repeated members are refused as soon as their name has been read, so "extra" fails
  // at column 26 with its value untouched, and the absence of the other members is not reached. An
  // array must have all four elements.
  expect_text_errors<Entry>({
      {R"({"version":"1.0.0","extra":1})",
       "unknown field `extra`, expected one of `version`, `date`, `title`, `items` at line 1 column 26"},
      {R"({"version":"1.0.0","date":"2026-01-01","title":"t","items":[{"kind":"new","text":"a","x":1}]})",
       "unknown field `x`, expected `kind` or `text` at line 1 column 88"},
      {R"({"version":"1.0.0","version":"1.0.1"})", "duplicate field `version` at line 1 column 28"},
      {R"({"version":"1.0.0","date":"2026-01-01","title":"t"})", "missing field `items` at line 1 column 51"},
      {R"(["1.0.0","2026-01-01","t"])", "invalid length 3, expected struct Entry with 4 elements at line 1 column 26"},
  });
  // The same strictness holds for a change on its own, and an unknown kind inside it keeps its own
  // message and position.
  expect_text_errors<Item>({
      {R"({"text":"a"})", "missing field `kind` at line 1 column 12"},
      {R"(["new"])", "invalid length 1, expected struct Item with 2 elements at line 1 column 7"},
      {R"({"kind":"New","text":"a"})", "unknown variant `New`, expected one of `new`, `improved`, `fixed` at line 1 column 13"},
  });
}

TEST(ChangelogRecords, ListsAndReply) {
  // Line breaks and indents between members are accepted, the layout in which the built-in list is
  // stored.
  auto entries = visit_entry_list(
      "[\n  {\n    \"version\": \"1.1.15-realese\",\n    \"date\": \"2026-10-27\",\n    \"title\": \"t\",\n"
      "    \"items\": [{\"kind\": \"new\", \"text\": \"a\"}]\n  }\n]\n");
  ASSERT_TRUE(entries.ok()) << entries.error();
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_EQ((*entries)[0].version, "1.1.15-realese");
  EXPECT_TRUE(visit_entry_list("[]")->empty());
  // A map is refused by its type before any of its members is looked at, hence column 0.
  EXPECT_EQ(visit_entry_list(R"({"version":"1"})").error(), "invalid type: map, expected a sequence at line 1 column 0");
  EXPECT_EQ(visit_item_list(R"([{"kind":"fixed","text":"b"}])")->front().kind, ChangeKind::fixed);

  // The initializers follow the order of the members in the reply: entries, source, message.
  ChangelogList list{{(*entries)[0]}, "bundled", "Локальная копия из этой версии приложения"};
  EXPECT_EQ(serialize_list(list),
            R"({"entries":[{"version":"1.1.15-realese","date":"2026-10-27","title":"t","items":[{"kind":"new","text":"a"}]}],)"
            R"("source":"bundled","message":"Локальная копия из этой версии приложения"})");
  // An empty list is still written as [], so the reply has the same three members either way.
  EXPECT_EQ(serialize_list(ChangelogList{{}, "server", "Список с сервера и изменения этой версии"}),
            R"({"entries":[],"source":"server","message":"Список с сервера и изменения этой версии"})");
}

TEST(VersionOrder, Comparisons) {
  struct Case {
    const char* a;
    const char* b;
    int order;  // of a against b
  };
  // One trailing "-realese" is dropped, then the parts between dots are compared as numbers, and a
  // part that is no number counts as 0. So 1.4.1-release reads as 1.4.0, below 1.4.1. When all
  // shared parts are equal, the version with more parts is the newer: 1.4.0 is above 1.4. Parts
  // reach the largest unsigned 64-bit value.
  for (const Case& c : {
           Case{"1.10.0", "1.9.0", 1},
           Case{"1.10.0", "1.9.9", 1},
           Case{"1.4.1-realese", "1.4.1", 0},
           Case{"1.4.1-release", "1.4.1", -1},  // "1-release" is no number
           Case{"1.4.1-release", "1.4.0", 0},
           Case{"1.4", "1.4.0", -1},
           Case{"1.4.1", "1.4", 1},
           Case{"2", "1.99.99", 1},
           Case{"1.x.3", "1.0.3", 0},
           Case{"+2.0", "2.0", 0},
           Case{"-2.0", "0.0", 0},
           Case{"1..2", "1.0.2", 0},
           Case{"", "0", 0},
           Case{"-realese", "0", 0},
           Case{"realese", "0", 0},
           Case{"1.4.1-realese-realese", "1.4.1", -1},
           Case{"18446744073709551615", "18446744073709551614", 1},
           Case{"18446744073709551616", "0", 0},  // overflows: 0
           Case{"+", "0", 0},
           Case{"1.+", "1.0", 0},
           Case{"0001.2", "1.2", 0},
       }) {
    EXPECT_EQ(compare_versions(c.a, c.b), c.order) << c.a << " vs " << c.b;
    // The swapped comparison must give the opposite sign, and a tie must stay a tie, or sorting by
    // this order would be unreliable.
    EXPECT_EQ(compare_versions(c.b, c.a), -c.order) << c.b << " vs " << c.a;
  }
}

TEST(VersionOrder, SortNewestFirstKeepsEqualVersionsInOrder) {
  auto entry = [](std::string version, std::string title) { return Entry{std::move(version), "2026-01-01", std::move(title), {}}; };
  // Two pairs tie: 1.4.1 with 1.4.1-realese, and 1.4.0 with 1.4.1-release, whose last part counts
  // as 0. In both, the one listed first must stay first, which is how a service's release stays
  // ahead of a built-in one that ties with it.
  std::vector<Entry> entries = {entry("1.4", "a"),           entry("1.9.0", "b"),         entry("1.4.1", "service"),
                                entry("1.10.0", "c"),        entry("1.4.1-realese", "built-in"), entry("1.4.0", "d"),
                                entry("1.4.1-release", "e")};
  sort_newest_first(entries);
  std::vector<std::string> order;
  // The title is added to the label so that a swap of tied entries is easy to trace to its source.
  for (const auto& e : entries) order.push_back(e.version + "/" + e.title);
  EXPECT_EQ(order, (std::vector<std::string>{"1.10.0/c", "1.9.0/b", "1.4.1/service", "1.4.1-realese/built-in", "1.4.0/d",
                                             "1.4.1-release/e", "1.4/a"}));
  EXPECT_TRUE(newer_first(entry("1.4.1", ""), entry("1.4", "")));
  // Equal versions give false, since a sort's comparison must never put either of two equal
  // entries before the other.
  EXPECT_FALSE(newer_first(entry("1.4.1", ""), entry("1.4.1-realese", "")));
}

}  // namespace
}  // namespace changelog
