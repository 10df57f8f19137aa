/*
 * Maps the changelog's types to and from JSON and orders releases by version. One static
 * description per type names its JSON keys or texts, and the read and write functions are thin
 * calls into the json library for those types. Ordering rests on compare_versions, which walks two
 * version strings in step; newer_first turns its sign into a predicate, and sort_newest_first
 * sorts entries with that.
 */
#include "modules/changelog/records.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace changelog {

// The pointer is never read: its type alone selects the overload. The record is built on the first
// call and lives until the program ends, so the returned reference stays valid.
const json::Record<Config>& json_record(const Config*) {
  static const json::Record<Config> record = json::Record<Config>("Config").field("api_url", &Config::api_url);
  return record;
}

json::Result<Config> deserialize_config(std::string_view text) { return json::read<Config>(text); }

const json::Enum<ChangeKind>& json_enum(const ChangeKind*) {
  // The text for added is "new", not the enumerator's name.
  static const json::Enum<ChangeKind> variants{
      {ChangeKind::added, "new"}, {ChangeKind::improved, "improved"}, {ChangeKind::fixed, "fixed"}};
  return variants;
}

json::Result<ChangeKind> deserialize_change_kind(std::string_view text) { return json::read<ChangeKind>(text); }

const json::Record<Item>& json_record(const Item*) {
  static const json::Record<Item> record =
      json::Record<Item>("Item").strict().field("kind", &Item::kind).field("text", &Item::text);
  return record;
}

json::Result<Item> deserialize_item(std::string_view text) { return json::read<Item>(text); }
json::Result<std::vector<Item>> visit_item_list(std::string_view text) { return json::read<std::vector<Item>>(text); }
std::string serialize_item(const Item& item) { return json::write(item); }

const json::Record<Entry>& json_record(const Entry*) {
  static const json::Record<Entry> record = json::Record<Entry>("Entry")
                                                .strict()
                                                .field("version", &Entry::version)
                                                .field("date", &Entry::date)
                                                .field("title", &Entry::title)
                                                .field("items", &Entry::items);
  return record;
}

json::Result<Entry> deserialize_entry(std::string_view text) { return json::read<Entry>(text); }
json::Result<std::vector<Entry>> visit_entry_list(std::string_view text) {
  return json::read<std::vector<Entry>>(text);
}
std::string serialize_entry(const Entry& entry) { return json::write(entry); }

const json::Record<ChangelogList>& json_record(const ChangelogList*) {
  static const json::Record<ChangelogList> record = json::Record<ChangelogList>("ChangelogList")
                                                        .field("entries", &ChangelogList::entries)
                                                        .field("source", &ChangelogList::source)
                                                        .field("message", &ChangelogList::message);
  return record;
}

std::string serialize_list(const ChangelogList& list) { return json::write(list); }

namespace {

// The version's pieces, one at a time, without building a list.
class Pieces {
 public:
  explicit Pieces(std::string_view version) : rest_(version) {
    constexpr std::string_view kIgnoredEnding = "-realese";
    // Matched exactly and removed once. A version that is nothing but this ending becomes empty
    // and still yields one piece, 0.
    if (rest_.size() > 7 && rest_.ends_with(kIgnoredEnding)) rest_.remove_suffix(kIgnoredEnding.size());
  }

  bool done() const { return done_; }

  // Call only while done() is false: the last piece is not removed from rest_, so a further call
  // would return it again. "1." gives 1, then 0 for the empty piece after the dot.
  std::uint64_t next() {
    const size_t dot = rest_.find('.');
    const std::string_view piece = rest_.substr(0, dot);
    if (dot == std::string_view::npos) done_ = true;
    else rest_.remove_prefix(dot + 1);
    return number(piece);
  }

 private:
  // An optional "+" and at least one digit, within 64 bits; anything else is 0.
  static std::uint64_t number(std::string_view piece) {
    if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
    if (piece.empty()) return 0;
    std::uint64_t value = 0;
    for (char c : piece) {
      // One bad character zeroes the whole piece, so "2b" is 0, not 2.
      if (c < '0' || c > '9') return 0;
      const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
      // Tested before multiplying, since unsigned arithmetic would wrap silently. With value
      // 1844674407370955161, digit 5 still fits, while 6 lowers the limit to 1844674407370955160
      // and the piece becomes 0.
      if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return 0;
      value = value * 10 + digit;
    }
    return value;
  }

  // Borrows the caller's characters, which must outlive this object.
  std::string_view rest_;
  bool done_ = false;
};

}  // namespace

int compare_versions(std::string_view a, std::string_view b) {
  Pieces left(a), right(b);
  while (!left.done() && !right.done()) {
    const std::uint64_t x = left.next(), y = right.next();
    if (x != y) return x < y ? -1 : 1;
  }
  // Every shared piece was equal. "1" against "1.0" leaves only the left side done, giving -1.
  if (left.done() == right.done()) return 0;
  return left.done() ? -1 : 1;
}

// Equal versions give false both ways, as the sort requires of its predicate.
bool newer_first(std::string_view a, std::string_view b) { return compare_versions(a, b) > 0; }
bool newer_first(const Entry& a, const Entry& b) { return newer_first(a.version, b.version); }

void sort_newest_first(std::vector<Entry>& entries) {
  // The lambda picks the Entry overload; the bare name newer_first would be ambiguous as a
  // template argument.
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return newer_first(a, b); });
}

}  // namespace changelog
