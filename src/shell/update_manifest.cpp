// The manifest's reader and the version order of the updater service.
#include <string>

#include "core/json/json.h"
#include "core/url/url.h"
#include "shell/updater.h"

namespace shell::updater {
namespace {

// Semantic-version precedence of the pre-release parts: none ranks above any; identifiers
// compared one by one, numbers numerically and below words.
int compare_pre_release(std::string_view a, std::string_view b) {
  if (a.empty() || b.empty()) return a.empty() == b.empty() ? 0 : (a.empty() ? 1 : -1);
  auto numeric = [](std::string_view id) {
    return !id.empty() && id.find_first_not_of("0123456789") == std::string_view::npos;
  };
  while (true) {
    const auto a_end = a.find('.'), b_end = b.find('.');
    const std::string_view x = a.substr(0, a_end), y = b.substr(0, b_end);
    if (numeric(x) && numeric(y)) {
      if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
      if (x != y) return x < y ? -1 : 1;
    } else if (numeric(x) != numeric(y)) {
      return numeric(x) ? -1 : 1;
    } else if (x != y) {
      return x < y ? -1 : 1;
    }
    if (a_end == std::string_view::npos || b_end == std::string_view::npos) {
      if (a_end == b_end) return 0;
      return a_end == std::string_view::npos ? -1 : 1;
    }
    a.remove_prefix(a_end + 1);
    b.remove_prefix(b_end + 1);
  }
}

}  // namespace

bool is_newer(const SemanticVersion& offered, const SemanticVersion& current) {
  if (offered.major != current.major) return offered.major > current.major;
  if (offered.minor != current.minor) return offered.minor > current.minor;
  if (offered.patch != current.patch) return offered.patch > current.patch;
  return compare_pre_release(offered.pre_release, current.pre_release) > 0;
}

Result<std::optional<FoundUpdate>> read_manifest(std::string_view body, const SemanticVersion& current) {
  auto manifest = json::parse(body);
  if (!manifest || !manifest->is_object()) return Failure{"the manifest is not a JSON object"};
  auto text = [&](std::string_view key) -> const std::string* {
    const json::Value* value = manifest->find(key);
    return value ? value->as_string() : nullptr;
  };
  const std::string* version = text("version");
  const std::string* download = text("url");
  const std::string* signature = text("signature");
  const json::Value* notes = manifest->find("notes");
  if (!version || !download || !signature || (notes && !notes->is_null() && !notes->is_string())) {
    return Failure{"the manifest lacks a version, address or signature"};
  }
  auto offered = parse_semantic_version(*version);
  if (!offered) return Failure{"the manifest's version is not a version"};
  if (!is_newer(*offered, current)) return std::optional<FoundUpdate>();

  FoundUpdate found;
  found.version = *version;
  if (notes && notes->is_string()) found.notes = *notes->as_string();
  // The address as the URL standard reads it, so that the download requests exactly what the
  // caller checked; one that does not parse stays as it is, for the caller to refuse.
  auto parsed = url::parse(*download);
  found.download_url = parsed ? parsed->href() : *download;
  found.signature = *signature;
  found.target = std::string(kTarget) + "-" + std::string(kArch);
  return std::optional<FoundUpdate>(std::move(found));
}

}  // namespace shell::updater
