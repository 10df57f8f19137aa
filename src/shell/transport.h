#pragma once
// The loopback transport: one HTTP and WebSocket server on 127.0.0.1 that every web view uses.
//
//   GET /w/<token>/<path>      an embedded document (the page document for unknown paths), the
//                              bridge script for ".../__bridge.js"
//   GET /w/<token>/__ipc       WebSocket upgrade: the channel of one document of that window
//   GET /<path>                a document asked for by one of our pages (its Referer carries a
//                              known token), for pages that name their files from the root
//   POST /__control/<token>    the test control channel, when enabled
//
// A request with an unknown token, a foreign Host or a foreign Origin (a WebSocket must carry
// ours) gets 403 with an empty body, and nothing is done.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "platform/clock.h"
#include "shell/documents.h"
#include "shell/events.h"
#include "shell/result.h"

namespace shell {

// The body of a refusal for an address of no window of this run (an old tab, the bare port).
inline constexpr std::string_view kStaleAddressText =
    "Этот адрес не относится ни к одному окну запущенного Pylarix: откройте адрес, который Pylarix "
    "вывел при запуске.\n";

// After a failed accept (out of descriptors) the server waits this long before it accepts again:
// retrying at once would spin until a connection closes.
inline constexpr std::chrono::milliseconds kAcceptBackoff{100};

class TransportHandler {
 public:
  virtual ~TransportHandler() = default;
  // The label of the window that owns the token; nullopt for an unknown token. Any thread.
  virtual std::optional<std::string> window_for_token(std::string_view token) = 0;
  // Called on the transport's thread.
  virtual void document_opened(const std::shared_ptr<DocumentChannel>& document) = 0;
  virtual void document_message(const std::shared_ptr<DocumentChannel>& document, std::string data, bool binary) = 0;
  virtual void document_closed(const std::shared_ptr<DocumentChannel>& document) = 0;
  // After one or more document_message calls, once the messages that had arrived together are
  // handed over (before the transport waits for more): where the handler sends them on at once.
  virtual void messages_read() {}
  virtual bool control_allowed(std::string_view token) = 0;
  // respond: once, from any thread
  virtual void control(std::string body, std::function<void(unsigned status, std::string body)> respond) = 0;
};

class Transport {
 public:
  struct Options {
    std::uint16_t port = 0;  // 0: any free port
    std::shared_ptr<const DocumentServer> documents;
    std::function<std::string(std::uint16_t port)> content_security_policy;
    // The clock of the wait after a failed accept; null: the machine's.
    platform::Clock* clock = nullptr;
  };

  Transport(Options options, TransportHandler& handler);
  ~Transport();
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  // Binds 127.0.0.1:port and starts the server thread.
  Result<void> start();
  void stop();  // closes every connection and joins the thread
  std::uint16_t port() const;
  std::string origin() const;  // "http://127.0.0.1:<port>"

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace shell
