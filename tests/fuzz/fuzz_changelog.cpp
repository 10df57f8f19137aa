// The changelog's validation on any bytes, as the service's answer: a list it accepts keeps every
// rule, reads back the same from its written form, and merges with the built-in list into at most
// 64 releases, newest first, that hold each accepted release unless the cut dropped it.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/json/json.h"
#include "modules/changelog/changelog.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace changelog;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)is_valid_version(text);
  (void)is_valid_date(text);
  auto entries = parse_entries(text);
  if (!entries) {
    const std::string& message = entries.error();
    check(message == kTooLargeText || message == kBadFormatText || message == kTooManyText || message == kBadEntryText);
    return 0;
  }
  check(entries->size() <= kMaxEntries);
  for (const Entry& entry : *entries) {
    check(is_valid_version(entry.version) && is_valid_date(entry.date) && is_valid_text(entry.title, kMaxTitleCharacters));
    check(!entry.items.empty() && entry.items.size() <= kMaxItems);
    for (const Item& item : entry.items) check(is_valid_text(item.text, kMaxItemCharacters));
  }
  std::string written = "[";
  for (const Entry& entry : *entries) written += (written.size() > 1 ? "," : "") + serialize_entry(entry);
  written += "]";
  if (written.size() <= kMaxTextBytes) {
    auto again = parse_entries(written);
    check(again && *again == *entries);
  }

  auto merged = merge_with_builtin(*entries);
  check(merged && merged->source == kServerSource && merged->entries.size() <= kMaxEntries);
  const auto& list = merged->entries;
  for (std::size_t i = 1; i < list.size(); ++i) check(!newer_first(list[i], list[i - 1]));
  for (std::size_t i = 0; i < list.size(); ++i) {
    for (std::size_t j = i + 1; j < list.size(); ++j) check(list[i].version != list[j].version);
  }
  if (list.size() < kMaxEntries) {
    for (const Entry& entry : *entries) check(std::find(list.begin(), list.end(), entry) != list.end());
  }
  check(json::parse(serialize_list(*merged)).ok());
  return 0;
}
