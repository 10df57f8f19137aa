/*
 * Validates changelog texts, builds the service request and merges the service's releases with the
 * embedded ones. Both sources pass through parse_entries, which accepts a list whole or not at
 * all. Any failure on the service side collapses into an empty optional, which merge_with_builtin
 * answers with the built-in list alone. The functions keep no state between calls, so the blocking
 * fetch and the awaited one can share the request builder, status test and answer parser.
 */
#include "modules/changelog/changelog.h"

#include <algorithm>
#include <cstdint>
#include <set>
#include <variant>

#include "platform/platform.h"
#include "core/unicode/unicode.h"

// The built-in changelog's bytes, embedded at build time from builtin_changelog.json.
extern const std::vector<std::uint8_t> pylarix_builtin_changelog;

namespace changelog {
namespace {

// The maker's web service; the changelog needs no account.
constexpr std::string_view kServiceConfiguration = R"({"api_url":"https://api.pylarix.app"})";
constexpr std::string_view kIgnoredVersionEnding = "-realese";

using shell::failure;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// "0" and "10" pass, "01" fails for its leading zero and "123456" for its length.
bool is_version_number(std::string_view part) {
  if (part.empty() || part.size() > 5) return false;
  if (!std::all_of(part.begin(), part.end(), is_digit)) return false;
  return part.size() == 1 || part.front() != '0';
}

// The caller must have checked that both characters exist and are digits.
unsigned two_digits(std::string_view text, std::size_t at) {
  return unsigned(text[at] - '0') * 10 + unsigned(text[at + 1] - '0');
}

bool is_leap_year(unsigned year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

bool is_valid_entry(const Entry& entry) {
  if (!is_valid_version(entry.version) || !is_valid_date(entry.date)) return false;
  if (!is_valid_text(entry.title, kMaxTitleCharacters)) return false;
  if (entry.items.empty() || entry.items.size() > kMaxItems) return false;
  return std::all_of(entry.items.begin(), entry.items.end(),
                     [](const Item& item) { return is_valid_text(item.text, kMaxItemCharacters); });
}

}  // namespace

bool is_valid_version(std::string_view version) {
  if (version.ends_with(kIgnoredVersionEnding)) version.remove_suffix(kIgnoredVersionEnding.size());
  for (int part = 0; part < 3; ++part) {
    const std::size_t dot = version.find('.');
    if ((dot == std::string_view::npos) != (part == 2)) return false;
    if (!is_version_number(version.substr(0, dot))) return false;
    version.remove_prefix(part == 2 ? version.size() : dot + 1);
  }
  return true;
}

bool is_valid_date(std::string_view date) {
  if (date.size() != 10 || date[4] != '-' || date[7] != '-') return false;
  // Digits are checked before two_digits does arithmetic on them.
  for (std::size_t at : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (!is_digit(date[at])) return false;
  }
  const unsigned year = two_digits(date, 0) * 100 + two_digits(date, 2);
  const unsigned month = two_digits(date, 5);
  const unsigned day = two_digits(date, 8);
  if (year == 0 || month == 0 || month > 12 || day == 0) return false;
  static constexpr unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // February gets its extra day here: 2024-02-29 passes and 2023-02-29 fails, as does 1900-02-29,
  // since 1900 is not divisible by 400.
  const unsigned length = kDays[month - 1] + (month == 2 && is_leap_year(year) ? 1 : 0);
  return day <= length;
}

bool is_valid_text(std::string_view text, std::size_t limit) {
  if (unicode::trim_white_space(text).empty()) return false;
  // Cutting to the limit and comparing byte lengths shows whether anything was cut, so text of
  // exactly the limit passes.
  if (unicode::first_characters(text, limit).size() != text.size()) return false;
  // The cast matters where char is signed: bytes of non-ASCII UTF-8 would be negative there and
  // count as control characters. Tabs and line breaks are refused.
  return std::none_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

shell::Result<std::vector<Entry>> parse_entries(std::string_view text) {
  // The size is checked before parsing, so an oversized text costs no parsing work.
  if (text.size() > kMaxTextBytes) return failure(kTooLargeText);
  auto entries = visit_entry_list(text);
  if (!entries) return failure(kBadFormatText);
  if (entries->size() > kMaxEntries) return failure(kTooManyText);
  // The set holds views into the entries, which must not be changed or moved until the loop is
  // done.
  std::set<std::string_view> versions;
  for (const Entry& entry : *entries) {
    // The version text is unique as written, "-realese" and all.
    if (!versions.insert(entry.version).second || !is_valid_entry(entry)) return failure(kBadEntryText);
  }
  return std::move(*entries);
}

std::string_view builtin_text() {
  return std::string_view(reinterpret_cast<const char*>(pylarix_builtin_changelog.data()),
                          pylarix_builtin_changelog.size());
}

std::optional<std::string> service_url_from(platform::Http& http, std::string_view configuration) {
  auto config = deserialize_config(configuration);
  if (!config) return std::nullopt;
  // A view into config, which has to outlive it. Trailing slashes go because kServicePath brings
  // its own leading one.
  std::string_view base = config->api_url;
  while (base.ends_with('/')) base.remove_suffix(1);
  std::string url = std::string(base) + std::string(kServicePath);
  auto parts = http.parse_url(url);
  // The joined address is parsed, not the base, so the checks apply to exactly what will be
  // requested.
  if (!parts || parts->scheme != "https" || parts->host.empty() || !parts->user.empty() || !parts->password.empty()) {
    return std::nullopt;
  }
  // Outside the authority, "?" always opens a query and "#" a fragment.
  if (url.find_first_of("?#") != std::string::npos) return std::nullopt;
  return url;
}

std::optional<std::string> service_url(platform::Http& http) { return service_url_from(http, kServiceConfiguration); }

platform::HttpRequest changelog_http_request(std::string url, FetchLimits limits) {
  platform::HttpRequest request;
  request.method = "GET";
  request.url = std::move(url);
  request.timeout = limits.total;
  request.connect_timeout = limits.connect;
  // Keeps the request at the address that service_url_from checked.
  request.follow_redirects = false;
  return request;
}

// An error status is no changelog; anything else (a redirect too, none being followed) may be.
bool changelog_status(std::uint16_t status) { return status < 400 || status > 599; }

std::optional<std::vector<Entry>> service_entries(const std::variant<platform::CappedResponse, platform::CappedError>& answer) {
  auto* response = std::get_if<platform::CappedResponse>(&answer);
  // A response whose body could not be read to the end is treated like no answer.
  if (!response || !response->body_read) return std::nullopt;
  auto entries = parse_entries(response->body);
  if (!entries) return std::nullopt;
  return std::move(*entries);
}

std::optional<std::vector<Entry>> fetch_service_entries(platform::Http& http, std::string url, FetchLimits limits) {
  const platform::HttpRequest request = changelog_http_request(std::move(url), limits);
  return service_entries(platform::fetch_capped(http, request, kMaxTextBytes, changelog_status));
}

shell::Result<ChangelogList> merge_with_builtin(std::optional<std::vector<Entry>> service_entries) {
  // Parsed first, so a broken built-in list is an error even when the service answered well.
  auto builtin = parse_entries(builtin_text());
  if (!builtin) return failure(builtin.error());
  if (!service_entries) {
    return ChangelogList{std::move(*builtin), std::string(kBundledSource), std::string(kBundledMessage)};
  }
  std::vector<Entry> entries = std::move(*service_entries);
  // Owns copies of the versions, because entries grows below and moving its strings could leave
  // views dangling.
  std::set<std::string> versions;
  for (const Entry& entry : entries) versions.insert(entry.version);
  for (Entry& entry : *builtin) {
    // On equal versions the service's entry stays. Service 1.2.0 and 1.1.0 with built-in 1.1.0 and
    // 1.0.0 give three releases, 1.1.0 in the service's wording. The version is copied into the
    // set before the entry is moved away.
    if (versions.insert(entry.version).second) entries.push_back(std::move(entry));
  }
  sort_newest_first(entries);
  // Two full lists can add up to 128 entries. The cut follows the sort, so it drops the oldest.
  if (entries.size() > kMaxEntries) entries.resize(kMaxEntries);
  return ChangelogList{std::move(entries), std::string(kServerSource), std::string(kServerMessage)};
}

}  // namespace changelog
