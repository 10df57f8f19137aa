/*
 * Sends each library command to the web service as one HTTP exchange and turns the outcome into
 * JSON or a message for the user. The commands check their arguments first, then hand method, path
 * suffix, query and body to community_request. The awaited and the blocking exchange share
 * library_request for building the request and library_answer for judging the reply, so they
 * differ only in how they wait. Both look up the account's connection first and send nothing
 * without one.
 */
#include "modules/community/community.h"

#include <algorithm>

#include "modules/cloud/connection.h"
#include "platform/platform.h"
#include "core/unicode/unicode.h"

namespace community {
namespace {

using shell::failure;

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }
bool is_ascii_alphanumeric(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Appends text in form encoding: a space becomes '+', and other bytes outside the kept set become
// a percent sign and two upper-case digits. Multi-byte characters are encoded byte by byte, so "é"
// in UTF-8 gives %C3%A9.
void append_form_encoded(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char c : text) {
    if (is_ascii_alphanumeric(c) || c == '*' || c == '-' || c == '.' || c == '_') {
      out += c;
    } else if (c == ' ') {
      out += '+';
    } else {
      // Where char is signed, a byte above 127 is negative, and shifting it directly would give an
      // index outside kHex.
      const auto byte = static_cast<unsigned char>(c);
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    }
  }
}

// The library path, the suffix, and the query when there are pairs.
std::string library_path(std::string_view suffix, const QueryPairs& pairs) {
  std::string path = std::string(kLibraryPath) + std::string(suffix);
  // Only the pairs are encoded. The suffix goes in as it stands, so callers must pass one that is
  // already fit for a path.
  if (!pairs.empty()) path += "?" + form_urlencoded(pairs);
  return path;
}

}  // namespace

bool is_valid_process_filter(std::string_view filter) {
  if (filter.size() > kMaxProcessFilterBytes) return false;
  return std::all_of(filter.begin(), filter.end(),
                     [](char c) { return is_ascii_alphanumeric(c) || c == '-' || c == '.' || c == '_'; });
}

bool is_valid_preset_id(std::string_view id) {
  return id.size() == 32 && std::all_of(id.begin(), id.end(), is_lower_hex);
}

std::string form_urlencoded(const QueryPairs& pairs) {
  std::string query;
  for (const auto& [name, value] : pairs) {
    // The separator goes before every pair but the first, so the query has no stray '&' at either
    // end.
    if (!query.empty()) query += '&';
    append_form_encoded(query, name);
    query += '=';
    append_form_encoded(query, value);
  }
  return query;
}

std::string library_url(std::string_view base, std::string_view suffix, const QueryPairs& pairs) {
  return cloud::service_url(base, library_path(suffix, pairs));
}

std::string status_message(std::uint16_t status, const json::Value& reply) {
  // For these two statuses the service's own words are preferred, cut to the character limit.
  // Without a string under "error", both fall through to the default text below.
  if (status == 403 || status == 422) {
    const json::Value* error = reply.find("error");
    if (error && error->is_string()) {
      return std::string(unicode::first_characters(*error->as_string(), kMaxServiceErrorCharacters));
    }
  }
  switch (status) {
    case 401:
      return std::string(kReconnectText);
    case 404:
      return std::string(kNotEnabledText);
    case 429:
      return std::string(kTooManyRequestsText);
    default:
      return std::string(kUnavailableText);
  }
}

namespace {

// The whole body whatever the status, held only up to the cap; its declared length is not
// consulted.
cloud::ServiceRequest library_request(std::string_view method, std::string_view suffix, const QueryPairs& query,
                                      const std::optional<json::AsReceived>& body, std::chrono::milliseconds timeout) {
  cloud::ServiceRequest request;
  request.method = std::string(method);
  request.path = library_path(suffix, query);
  // Without a body the field keeps its default, so a request with no body differs from one that
  // sends JSON null.
  if (body) request.body = json::write(*body);
  request.timeout = timeout;
  request.cap = kMaxResponseBytes;
  request.declared = platform::DeclaredLength::not_consulted;
  return request;
}

shell::Result<json::AsReceived> library_answer(std::variant<platform::CappedResponse, platform::CappedError> answer) {
  // Each failure kind returns its own message, so the std::get below is reached with a response in
  // the variant. Only no_client passes on the text that came with the error.
  if (auto* error = std::get_if<platform::CappedError>(&answer)) {
    switch (error->kind) {
      case platform::CappedFailure::no_client:
        return failure(error->text);
      case platform::CappedFailure::no_answer:
        return failure(kNoConnectionText);
      case platform::CappedFailure::over_cap:
        return failure(kResponseTooLargeText);
      case platform::CappedFailure::broken:
        return failure(kTransferBrokenText);
    }
  }
  const platform::CappedResponse& response = std::get<platform::CappedResponse>(answer);

  // An empty or unreadable body is no failure: it stands as null.
  auto parsed = json::parse_as_received(response.body);
  json::Value reply = parsed ? std::move(*parsed) : json::Value();
  // Any 2xx status is a success even when the reply is null, so a delete answered with an empty
  // body succeeds.
  if (response.head.status >= 200 && response.head.status <= 299) return json::AsReceived{std::move(reply)};
  return failure(status_message(response.head.status, reply));
}

}  // namespace

shell::Result<json::AsReceived> community_request_blocking(const shell::AppHandle& app, std::string_view method,
                                                           std::string_view suffix, const QueryPairs& query,
                                                           const std::optional<json::AsReceived>& body,
                                                           std::chrono::milliseconds timeout) {
  auto connection = cloud::cloud_connection(app);
  if (!connection) return failure(connection.error());
  return library_answer(cloud::service_fetch(app.state<platform::Platform>().http, *connection,
                                             library_request(method, suffix, query, body, timeout)));
}

// The strings, query and body are taken by value because a coroutine's parameters must outlive its
// suspensions; a reference to a caller's temporary could dangle by the time it resumes.
shell::Task<shell::Result<json::AsReceived>> community_request(shell::AppHandle app, std::string method,
                                                               std::string suffix, QueryPairs query,
                                                               std::optional<json::AsReceived> body) {
  auto connection = cloud::cloud_connection(app);
  if (!connection) co_return failure(connection.error());
  // The request and the connection are locals of the coroutine, so they stay alive in its frame
  // while the exchange is awaited.
  const cloud::ServiceRequest request = library_request(method, suffix, query, body, kRequestTimeout);
  auto pending = cloud::awaited_service_fetch(app.state<platform::Platform>().http, *connection, request);
  auto answer = co_await std::move(pending);
  co_return library_answer(std::move(answer));
}

shell::Task<shell::Result<json::AsReceived>> community_list(shell::AppHandle app, std::optional<std::string> process,
                                                            std::string sort, std::uint32_t offset) {
  // The arguments are checked before any connection is looked up. An offset of exactly kMaxOffset
  // is still accepted.
  if ((sort != "top" && sort != "new") || offset > kMaxOffset || (process && !is_valid_process_filter(*process))) {
    co_return failure(kBadRequestText);
  }
  QueryPairs query = {{"sort", sort}, {"offset", std::to_string(offset)}, {"limit", std::string(kPageSize)}};
  // An absent and an empty filter both leave the pair out. With "Game.exe" and offset 30, the
  // query is sort=top&offset=30&limit=30&process=game.exe when sorted by "top".
  if (process && !process->empty()) query.emplace_back("process", unicode::ascii_lower(*process));
  auto pending = community_request(app, "GET", "", std::move(query), std::nullopt);
  co_return co_await std::move(pending);
}

shell::Task<shell::Result<json::AsReceived>> community_publish(shell::AppHandle app, CommunityPreset preset) {
  auto pending = community_request(app, "POST", "", {}, std::move(preset));
  co_return co_await std::move(pending);
}

shell::Task<shell::Result<json::AsReceived>> community_action(shell::AppHandle app, std::string id,
                                                              std::string action) {
  // The id is placed in the path unencoded, so this check must come first: it keeps out '/', '?'
  // and every other character with a meaning in an address.
  if (!is_valid_preset_id(id)) co_return failure(kBadPresetText);
  std::string method, suffix;
  if (action == "like" || action == "install" || action == "report") {
    method = "POST";
    // The action is copied into the path only after it has matched one of the three words above.
    suffix = "/" + id + "/" + action;
  } else if (action == "delete") {
    method = "DELETE";  // the preset's own path, no action part
    suffix = "/" + id;
  } else {
    co_return failure(kBadActionText);
  }
  auto pending = community_request(app, std::move(method), std::move(suffix), {}, std::nullopt);
  co_return co_await std::move(pending);
}

}  // namespace community
