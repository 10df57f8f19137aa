#pragma once
// The online exchanges as a task awaits them: the exchange runs on the HTTP facility's network
// thread and the task resumes on its own executor once it has ended, so that no thread of the
// runtime waits on the network meanwhile.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <variant>

#include "platform/http.h"
#include "shell/runtime.h"

namespace shell {

// The receiver is called on the network thread; a local of the awaiting task outlives the await.
Task<platform::Result<platform::HttpOutcome>> http_exchange(platform::Http& http, platform::HttpRequest request,
                                                            platform::HttpReceiver& receiver);

// platform::fetch_capped, awaited.
Task<std::variant<platform::CappedResponse, platform::CappedError>> http_fetch_capped(
    platform::Http& http, platform::HttpRequest request, std::size_t cap,
    std::function<bool(std::uint16_t status)> read_body,
    platform::DeclaredLength declared = platform::DeclaredLength::refused_over_cap);

}  // namespace shell
