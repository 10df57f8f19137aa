// The download address rule on any bytes, read as the URL standard reads them: the text the
// download requests for an accepted address (its serialisation) is one curl reads with the update
// host and port 443, and it is accepted again with the same parts.
#include <curl/curl.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "core/unicode/unicode.h"
#include "modules/updater/updater.h"
#include "core/url/url.h"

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  auto parts = url::parse(text);
  if (!parts || !updater::is_allowed_update_url(*parts, kUpdateHost)) return 0;

  // As the download's request reads what it is given (platform/host/http.cpp): where the
  // connection goes.
  const std::string requested = parts->href();
  Url url(curl_url(), curl_url_cleanup);
  check(url && curl_url_set(url.get(), CURLUPART_URL, requested.c_str(), 0) == CURLUE_OK);
  check(unicode::ascii_lower(part(url.get(), CURLUPART_SCHEME)) == "https");
  check(unicode::ascii_lower(part(url.get(), CURLUPART_HOST)) == kUpdateHost);
  check(part(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT) == "443");
  check(part(url.get(), CURLUPART_USER).empty() && part(url.get(), CURLUPART_PASSWORD).empty());

  auto again = url::parse(requested);
  check(again && updater::is_allowed_update_url(*again, kUpdateHost) && *again == *parts);
  return 0;
}
