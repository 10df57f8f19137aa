// The download address rule on any bytes, read as the platform reads a URL: an address the rule
// accepts is one the download's own request reads with the update host and port 443, and its
// normalised text is accepted again with the same parts.
#include <curl/curl.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "core/unicode/unicode.h"
#include "modules/updater/updater.h"
#include "platform/host/http.h"

namespace {

constexpr std::string_view kUpdateHost = "updates.pylarix.app";

void check(bool condition) {
  if (!condition) std::abort();
}

using Url = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

std::string part(CURLU* url, CURLUPart which, unsigned flags = 0) {
  char* text = nullptr;
  if (curl_url_get(url, which, &text, flags) != CURLUE_OK) return {};
  std::string out(text);
  curl_free(text);
  return out;
}

bool same_parts(const platform::UrlParts& a, const platform::UrlParts& b) {
  return a.scheme == b.scheme && a.host == b.host && a.user == b.user && a.password == b.password && a.port == b.port &&
         a.path == b.path && a.has_query == b.has_query && a.has_fragment == b.has_fragment;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // parse_url reads no file of the state folder
  static platform::host::HostHttp http(platform::host::StateFolder("/nonexistent/pylarix-fuzz-state"));
  const std::string text(reinterpret_cast<const char*>(data), size);
  auto parts = http.parse_url(text);
  if (!parts || !updater::is_allowed_update_url(*parts, kUpdateHost)) return 0;

  // As the request reads it (platform/host/http.cpp): where the connection goes.
  Url url(curl_url(), curl_url_cleanup);
  check(url && curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) == CURLUE_OK);
  check(unicode::ascii_lower(part(url.get(), CURLUPART_SCHEME)) == "https");
  check(unicode::ascii_lower(part(url.get(), CURLUPART_HOST)) == kUpdateHost);
  check(part(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT) == "443");
  check(part(url.get(), CURLUPART_USER).empty() && part(url.get(), CURLUPART_PASSWORD).empty());

  const std::string normalised = part(url.get(), CURLUPART_URL);
  auto again = http.parse_url(normalised);
  check(again && updater::is_allowed_update_url(*again, kUpdateHost) && same_parts(*again, *parts));
  return 0;
}
