#pragma once
// The changelog's records: the service configuration, releases and their changes (strict), the
// reply, and the order of releases by version.

#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.h"

namespace changelog {

// The built-in service configuration; its key is written with an underscore. Unknown keys ignored.
struct Config {
  std::string api_url;
};
const json::Record<Config>& json_record(const Config*);
json::Result<Config> deserialize_config(std::string_view text);

// Read as the text "new" / "improved" / "fixed" or as the object {"fixed": null}; written as text.
enum class ChangeKind { added, improved, fixed };
const json::Enum<ChangeKind>& json_enum(const ChangeKind*);
json::Result<ChangeKind> deserialize_change_kind(std::string_view text);

struct Item {
  ChangeKind kind = ChangeKind::added;
  std::string text;
  friend bool operator==(const Item&, const Item&) = default;
};
const json::Record<Item>& json_record(const Item*);
json::Result<Item> deserialize_item(std::string_view text);
// A JSON array of changes.
json::Result<std::vector<Item>> visit_item_list(std::string_view text);
std::string serialize_item(const Item& item);

struct Entry {
  std::string version;
  std::string date;
  std::string title;
  std::vector<Item> items;
  friend bool operator==(const Entry&, const Entry&) = default;
};
const json::Record<Entry>& json_record(const Entry*);
json::Result<Entry> deserialize_entry(std::string_view text);
// A JSON array of releases: the built-in changelog and the service's reply.
json::Result<std::vector<Entry>> visit_entry_list(std::string_view text);
std::string serialize_entry(const Entry& entry);

// Reply of changelog_fetch.
struct ChangelogList {
  std::vector<Entry> entries;  // newest first
  std::string source;          // "server" or "bundled"
  std::string message;
};
const json::Record<ChangelogList>& json_record(const ChangelogList*);
std::string serialize_list(const ChangelogList& list);

// Versions compared as numbers piece by piece after dropping a trailing "-realese"; a piece that is
// not an optional "+" and decimal digits fitting in 64 bits counts as 0; on equal pieces the longer
// version is the newer. Negative when `a` is older, zero when equal, positive when newer. Allocates
// nothing.
int compare_versions(std::string_view a, std::string_view b);
// The changelog's sort order: newer versions first.
bool newer_first(std::string_view a, std::string_view b);
bool newer_first(const Entry& a, const Entry& b);
// Stable: equal versions keep their order.
void sort_newest_first(std::vector<Entry>& entries);

}  // namespace changelog
