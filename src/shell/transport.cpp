#include "shell/transport.h"

#include "shell/asio.h"

#ifndef _WIN32
#include <fcntl.h>
#include <malloc.h>
#endif

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <set>

namespace shell {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

constexpr std::string_view kWindowPrefix = "/w/";
constexpr std::string_view kChannelName = "/__ipc";
constexpr std::string_view kControlPrefix = "/__control/";
constexpr std::size_t kMaxRequestBody = 1 << 20;
// Largest message a page may send, and the most unsent data a channel may hold for a page that
// stops reading; beyond either the channel is closed as "message too big".
constexpr std::size_t kMaxMessage = 64u << 20;
constexpr std::size_t kMaxUnsent = 64u << 20;
// A read buffer grown past this by one large message is given back once the message is handled.
constexpr std::size_t kKeptReadBuffer = 64u << 10;
// Blocks from this size up get their own mapping, given back to the system when freed. glibc
// would raise this threshold after the first large block is freed (up to 32 MiB) and keep later
// message buffers in arenas whose free tops it holds on to: tens of MiB after one large message.
constexpr int kOwnMappingFrom = 128 << 10;

bool is_token(std::string_view s) {
  if (s.size() != 32) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Whether an Accept-Encoding value lists br with a quality above zero.
bool accepts_brotli(std::string_view header) {
  auto trim = [](std::string_view v) {
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
    return v;
  };
  while (!header.empty()) {
    std::size_t comma = header.find(',');
    std::string_view item = header.substr(0, comma);
    header = comma == std::string_view::npos ? std::string_view() : header.substr(comma + 1);
    std::size_t semi = item.find(';');
    if (trim(item.substr(0, semi)) != "br") continue;
    if (semi == std::string_view::npos) return true;
    std::string_view params = trim(item.substr(semi + 1));
    if (!params.starts_with("q=")) return true;
    return std::strtod(std::string(params.substr(2)).c_str(), nullptr) > 0;
  }
  return false;
}

}  // namespace

class WsSession;

// A send or a close of a channel, on its way to the server's thread.
struct HandedOver {
  std::shared_ptr<WsSession> session;
  std::shared_ptr<const std::string> frame;
  std::string tail;
  bool close = false;
};

struct Transport::Impl {
  Options options;
  TransportHandler& handler;
  asio::io_context io{1};
  tcp::acceptor acceptor{io};
  // The loop runs until stop, even while a failed accept leaves it nothing pending.
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  platform::SystemClock system_clock;
  platform::Clock& clock;
  // Sleeps out the pause after a failed accept on the clock, then hands the next accept to the
  // server's thread. Started with the server: out of descriptors, even a new thread may fail.
  std::mutex retry_mutex;
  std::condition_variable_any retry_wanted;
  bool retry_pending = false;
  std::jthread accept_retry;
  std::thread thread;
  std::uint16_t port = 0;
  std::string host;    // "127.0.0.1:<port>"
  std::string origin;  // "http://127.0.0.1:<port>"
  std::string csp;
  std::atomic<std::uint64_t> next_document{1};
  std::mutex sessions_mutex;
  std::set<std::shared_ptr<WsSession>> sockets;
  bool running = false;
  // What the other threads hand over waits here; one job on the server's thread takes all that
  // came before it, so a run of replies from the UI thread wakes the server once.
  std::mutex handed_mutex;
  std::vector<HandedOver> handed;
  std::vector<HandedOver> taking;  // server's thread: the batch being delivered
  bool handing_posted = false;
  // Server's thread: a call of messages_read waits behind the completions already due.
  bool messages_read_posted = false;

  Impl(Options o, TransportHandler& h)
      : options(std::move(o)), handler(h), clock(options.clock ? *options.clock : system_clock) {}
  void accept();
  void retry_accepts(std::stop_token stop);
  void hand_over(HandedOver item);
  void messages_read_soon();
  void take_handed();
};

class WsSession : public DocumentChannel, public std::enable_shared_from_this<WsSession> {
 public:
  WsSession(Transport::Impl& impl, tcp::socket socket, std::uint64_t id, std::string label)
      : impl_(impl), ws_(std::move(socket)), id_(id), label_(std::move(label)) {}

  std::uint64_t id() const override { return id_; }
  const std::string& window_label() const override { return label_; }

  void send(std::shared_ptr<const std::string> frame, std::string tail) override {
    impl_.hand_over({shared_from_this(), std::move(frame), std::move(tail), false});
  }

  void close() override { impl_.hand_over({shared_from_this(), nullptr, {}, true}); }

  // On the server's thread, in the order the sends and closes were handed over.
  void deliver(std::shared_ptr<const std::string> frame, std::string tail) {
    if (closing_) return;
    unsent_ += frame->size() + tail.size();
    if (unsent_ > kMaxUnsent) return close_as_too_big();
    queue_.push_back({std::move(frame), std::move(tail)});
    if (queue_.size() == 1) write_next();
  }

  void deliver_close() {
    if (closing_) return;
    closing_ = true;
    drop_unsent();
    ws_.async_close(websocket::close_code::going_away, [self = shared_from_this()](beast::error_code) {});
  }

  void start(http::request<http::string_body> request) {
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    // The size limit is ours (read_next): a message refused by the stream itself ends in a
    // teardown that closes the socket with the page's data still unread, and the reset reaches the
    // browser before the close frame does.
    ws_.read_message_max(0);
    // A message goes out as one frame, in as few writes as the socket takes.
    ws_.auto_fragment(false);
    ws_.async_accept(request, [self = shared_from_this()](beast::error_code ec) {
      if (ec) return self->finish();
      self->open_ = true;
      self->impl_.handler.document_opened(self);
      self->read_next();
    });
  }

 private:
  void read_next() {
    std::size_t room = kMaxMessage + 1 - buffer_.size();
    ws_.async_read_some(buffer_, room, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return self->finish();
      if (self->buffer_.size() > kMaxMessage) return self->refuse_too_big();
      if (!self->ws_.is_message_done()) return self->read_next();
      std::string data = beast::buffers_to_string(self->buffer_.data());
      self->buffer_.consume(self->buffer_.size());
      if (self->buffer_.capacity() > kKeptReadBuffer) self->buffer_.shrink_to_fit();
      self->impl_.handler.document_message(self, std::move(data), !self->ws_.got_text());
      self->impl_.messages_read_soon();
      self->read_next();
    });
  }

  void write_next() {
    ws_.text(true);
    const Outgoing& next = queue_.front();
    std::array<asio::const_buffer, 2> message{asio::buffer(*next.frame), asio::buffer(next.tail)};
    ws_.async_write(message, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec || self->closing_) {
        self->queue_.clear();
        return;
      }
      self->unsent_ -= self->queue_.front().frame->size() + self->queue_.front().tail.size();
      self->queue_.pop_front();
      if (!self->queue_.empty() && !self->closing_) self->write_next();
    });
  }

  // The page stopped reading: what waits is dropped and the channel closed, as for an oversized
  // message from the page; its bridge connects again.
  void close_as_too_big() {
    closing_ = true;
    bool writing = !queue_.empty();
    drop_unsent();
    if (writing) {
      // A write in progress cannot be followed by a close frame; the socket goes at once.
      beast::error_code ignored;
      beast::get_lowest_layer(ws_).shutdown(tcp::socket::shutdown_both, ignored);
      beast::get_lowest_layer(ws_).close(ignored);
      return;
    }
    ws_.async_close(websocket::close_code::too_big, [self = shared_from_this()](beast::error_code) {});
  }

  // A message from the page passed the limit: the close goes out and the rest of the message is
  // read and dropped until the page's own close frame arrives, so the page learns why its
  // channel ended and its bridge connects again.
  void refuse_too_big() {
    closing_ = true;
    drop_unsent();
    buffer_.consume(buffer_.size());
    buffer_.shrink_to_fit();
    ws_.async_close(websocket::close_code::too_big, [self = shared_from_this()](beast::error_code) { self->finish(); });
  }

  // Drops what waits; a frame being written stays until its write ends, since the write reads it.
  void drop_unsent() {
    if (queue_.size() > 1) queue_.erase(queue_.begin() + 1, queue_.end());
  }

  void finish() {
    if (finished_) return;
    finished_ = true;
    closing_ = true;
    drop_unsent();
    if (open_) impl_.handler.document_closed(shared_from_this());
    std::lock_guard lock(impl_.sessions_mutex);
    impl_.sockets.erase(shared_from_this());
  }

  Transport::Impl& impl_;
  struct Outgoing {
    std::shared_ptr<const std::string> frame;  // may be shared by the channels of one emit
    std::string tail;                          // this channel's own end of the frame
  };

  // On the bare socket: the stream keeps its own timer for the handshake, and a timed layer below
  // it would only add its bookkeeping to every read and write.
  websocket::stream<tcp::socket> ws_;
  beast::flat_buffer buffer_;
  std::deque<Outgoing> queue_;
  std::size_t unsent_ = 0;
  std::uint64_t id_;
  std::string label_;
  bool open_ = false;
  bool closing_ = false;
  bool finished_ = false;
};

class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(Transport::Impl& impl, tcp::socket socket) : impl_(impl), stream_(std::move(socket)) {}

  void start() { read_next(); }

 private:
  void read_next() {
    parser_.emplace();
    parser_->body_limit(kMaxRequestBody);
    stream_.expires_after(std::chrono::seconds(60));
    http::async_read(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return self->shutdown();
      self->handle(self->parser_->release());
    });
  }

  void shutdown() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
  }

  template <class Response>
  void write(Response response) {
    auto shared = std::make_shared<Response>(std::move(response));
    response_keep_alive_ = shared->keep_alive();
    http::async_write(stream_, *shared, [self = shared_from_this(), shared](beast::error_code ec, std::size_t) {
      if (ec || !self->response_keep_alive_) return self->shutdown();
      self->read_next();
    });
  }

  // Nothing is done and nothing is said.
  void refuse(unsigned version, http::status status = http::status::forbidden) {
    http::response<http::empty_body> response{status, version};
    response.set(http::field::content_length, "0");
    response.keep_alive(false);
    write(std::move(response));
  }

  // A request of our own host and origin for no window of this run: a tab left from an earlier
  // start, or the bare port. One sentence says what to do; nothing else is told.
  void refuse_stale(unsigned version) {
    http::response<http::string_body> response{http::status::forbidden, version};
    response.set(http::field::content_type, "text/plain; charset=utf-8");
    response.body() = std::string(kStaleAddressText);
    response.prepare_payload();
    response.keep_alive(false);
    write(std::move(response));
  }

  bool origin_ok(const http::request<http::string_body>& request, bool required) const {
    auto origin = request.find(http::field::origin);
    if (origin == request.end()) return !required;
    return origin->value() == impl_.origin;
  }

  // The token of a Referer that is one of our window addresses.
  std::optional<std::string> referer_token(const http::request<http::string_body>& request) const {
    auto referer = request.find(http::field::referer);
    if (referer == request.end()) return std::nullopt;
    std::string_view value(referer->value().data(), referer->value().size());
    std::string prefix = impl_.origin + std::string(kWindowPrefix);
    if (!value.starts_with(prefix)) return std::nullopt;
    value.remove_prefix(prefix.size());
    std::string_view token = value.substr(0, value.find('/'));
    if (!is_token(token)) return std::nullopt;
    return std::string(token);
  }

  void handle(http::request<http::string_body> request) {
    const unsigned version = request.version();
    // One Host only: with two, which one a proxy or the page meant is unknown.
    if (request.count(http::field::host) > 1) return refuse(version, http::status::bad_request);
    auto host = request.find(http::field::host);
    if (host == request.end() || host->value() != impl_.host) return refuse(version);

    std::string_view target(request.target().data(), request.target().size());
    std::string_view path = target.substr(0, target.find('?'));

    if (path.starts_with(kControlPrefix)) {
      std::string_view token = path.substr(kControlPrefix.size());
      if (request.method() != http::verb::post || !origin_ok(request, false) || !impl_.handler.control_allowed(token)) {
        return refuse(version);
      }
      return control(std::move(request));
    }

    bool websocket_upgrade = websocket::is_upgrade(request);
    if (!origin_ok(request, websocket_upgrade)) return refuse(version);
    if (request.method() != http::verb::get && request.method() != http::verb::head) {
      return refuse(version, http::status::method_not_allowed);
    }

    std::string_view rest;
    std::optional<std::string> label;
    if (path.starts_with(kWindowPrefix)) {
      std::string_view after = path.substr(kWindowPrefix.size());
      std::size_t slash = after.find('/');
      std::string_view token = after.substr(0, slash);
      if (!is_token(token)) return refuse_stale(version);
      label = impl_.handler.window_for_token(token);
      if (!label) return refuse_stale(version);
      rest = slash == std::string_view::npos ? std::string_view("/") : after.substr(slash);
      if (rest == kChannelName) {
        if (!websocket_upgrade) return refuse(version, http::status::bad_request);
        return upgrade(std::move(request), std::move(*label));
      }
    } else {
      auto token = referer_token(request);
      if (!token || !impl_.handler.window_for_token(*token)) return refuse_stale(version);
      rest = path;
    }
    if (websocket_upgrade) return refuse(version, http::status::bad_request);
    serve(request, rest);
  }

  void serve(const http::request<http::string_body>& request, std::string_view path) {
    http::response<http::string_body> response{http::status::ok, request.version()};
    response.keep_alive(request.keep_alive());
    response.set("X-Content-Type-Options", "nosniff");
    bool head = request.method() == http::verb::head;
    if (path.ends_with(std::string("/") + std::string(kBridgeScriptName))) {
      response.set(http::field::content_type, "text/javascript");
      response.set(http::field::cache_control, "no-store");
      if (!head) response.body() = std::string(bridge_script());
      response.content_length(bridge_script().size());
      return write(std::move(response));
    }
    auto accept = request.find(http::field::accept_encoding);
    bool brotli = accept != request.end() && accepts_brotli(std::string_view(accept->value().data(), accept->value().size()));
    ServedDocument doc = impl_.options.documents->find(path, brotli);
    response.set(http::field::content_type, std::string(doc.content_type));
    response.set(http::field::vary, "Accept-Encoding");
    if (doc.brotli) response.set(http::field::content_encoding, "br");
    if (doc.page) {
      response.set("Content-Security-Policy", impl_.csp);
      response.set("Referrer-Policy", "same-origin");
      response.set(http::field::cache_control, "no-store");
    }
    if (!head) response.body() = *doc.body;
    response.content_length(doc.body->size());
    write(std::move(response));
  }

  void upgrade(http::request<http::string_body> request, std::string label) {
    stream_.expires_never();
    auto session = std::make_shared<WsSession>(impl_, stream_.release_socket(), impl_.next_document++, std::move(label));
    {
      std::lock_guard lock(impl_.sessions_mutex);
      impl_.sockets.insert(session);
    }
    session->start(std::move(request));
  }

  void control(http::request<http::string_body> request) {
    stream_.expires_never();
    unsigned version = request.version();
    bool keep_alive = request.keep_alive();
    auto executor = stream_.get_executor();
    impl_.handler.control(std::move(request.body()), [self = shared_from_this(), executor, version, keep_alive](
                                                          unsigned status, std::string body) {
      asio::post(executor, [self, version, keep_alive, status, body = std::move(body)]() mutable {
        http::response<http::string_body> response{static_cast<http::status>(status), version};
        response.keep_alive(keep_alive);
        response.set(http::field::content_type, "application/json");
        response.body() = std::move(body);
        response.prepare_payload();
        self->write(std::move(response));
      });
    });
  }

  Transport::Impl& impl_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  bool response_keep_alive_ = false;
};

// Child processes (the web views' own processes among them) must not inherit the server's
// sockets: an inherited listening socket keeps the installation's port taken after the program
// has ended, and the next start cannot bind it.
namespace {
#ifdef _WIN32
void keep_from_children(SOCKET socket) {
  ::SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, 0);
}
#else
void keep_from_children(int fd) { ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC); }
#endif
}  // namespace

void Transport::Impl::hand_over(HandedOver item) {
  {
    std::lock_guard lock(handed_mutex);
    handed.push_back(std::move(item));
    if (handing_posted) return;
    handing_posted = true;
  }
  asio::post(io, [this] { take_handed(); });
}

void Transport::Impl::messages_read_soon() {
  if (messages_read_posted) return;
  messages_read_posted = true;
  asio::post(io, [this] {
    messages_read_posted = false;
    handler.messages_read();
  });
}

void Transport::Impl::take_handed() {
  {
    std::lock_guard lock(handed_mutex);
    taking.swap(handed);
    handing_posted = false;
  }
  for (HandedOver& item : taking) {
    if (item.close) item.session->deliver_close();
    else item.session->deliver(std::move(item.frame), std::move(item.tail));
  }
  taking.clear();
}

void Transport::Impl::accept() {
  acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
    if (ec) {
      if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
      {
        std::lock_guard lock(retry_mutex);
        retry_pending = true;
      }
      retry_wanted.notify_one();
      return;
    } else {
      keep_from_children(socket.native_handle());
      socket.set_option(tcp::no_delay(true), ec);
      std::make_shared<HttpSession>(*this, std::move(socket))->start();
    }
    accept();
  });
}

// Runs while the process may have no descriptor left (that is what it waits out): the undefined
// behaviour checker's type check of the clock's virtual call then cannot open the pipe it probes
// memory through, and reports a sound object as one of another type. The check is off here only.
__attribute__((no_sanitize("vptr"))) void Transport::Impl::retry_accepts(std::stop_token stop) {
  while (true) {
    {
      std::unique_lock lock(retry_mutex);
      if (!retry_wanted.wait(lock, stop, [this] { return retry_pending; })) return;
      retry_pending = false;
    }
    if (!clock.sleep_for(kAcceptBackoff, stop)) return;
    asio::post(io, [this] {
      if (acceptor.is_open()) accept();
    });
  }
}

Transport::Transport(Options options, TransportHandler& handler)
    : impl_(std::make_unique<Impl>(std::move(options), handler)) {}

Transport::~Transport() { stop(); }

Result<void> Transport::start() {
#ifndef _WIN32
  ::mallopt(M_MMAP_THRESHOLD, kOwnMappingFrom);
#endif
  beast::error_code ec;
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), impl_->options.port);
  auto failed = [&](const char* what) {
    return Failure{std::string("failed to ") + what + " 127.0.0.1:" + std::to_string(impl_->options.port) + ": " +
                   ec.message()};
  };
  impl_->acceptor.open(endpoint.protocol(), ec);
  if (ec) return failed("open");
  keep_from_children(impl_->acceptor.native_handle());
#ifdef _WIN32
  // There SO_REUSEADDR would let another program bind the same port and take our requests; a
  // port held exclusively cannot be shared.
  BOOL exclusive = TRUE;
  ::setsockopt(impl_->acceptor.native_handle(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
               reinterpret_cast<const char*>(&exclusive), sizeof exclusive);
#else
  impl_->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
#endif
  impl_->acceptor.bind(endpoint, ec);
  if (ec) return failed("bind");
  impl_->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return failed("listen on");
  impl_->port = impl_->acceptor.local_endpoint().port();
  impl_->host = "127.0.0.1:" + std::to_string(impl_->port);
  impl_->origin = "http://" + impl_->host;
  if (impl_->options.content_security_policy) impl_->csp = impl_->options.content_security_policy(impl_->port);
  impl_->running = true;
  // Both threads are under way before the start returns: a thread's first steps may need a
  // descriptor (the undefined behaviour checker's type check of its start opens a pipe), and
  // what comes after the start may be a moment without any (see retry_accepts).
  // (A mutex and a condition rather than std::latch, whose wait in the Windows tool chain's
  // library can miss its wake-up.)
  struct Begun {
    std::mutex mutex;
    std::condition_variable all;
    int threads = 0;
    void one() {
      std::lock_guard lock(mutex);
      if (++threads == 2) all.notify_all();
    }
  } begun;
  impl_->accept_retry = std::jthread([impl = impl_.get(), &begun](std::stop_token stop) {
    begun.one();
    impl->retry_accepts(stop);
  });
  impl_->accept();
  impl_->thread = std::thread([this, &begun] {
    begun.one();
    impl_->io.run();
  });
  std::unique_lock lock(begun.mutex);
  begun.all.wait(lock, [&] { return begun.threads == 2; });
  return {};
}

void Transport::stop() {
  if (!impl_ || !impl_->running) return;
  impl_->running = false;
  asio::post(impl_->io, [this] {
    beast::error_code ec;
    impl_->acceptor.close(ec);
    std::set<std::shared_ptr<WsSession>> sockets;
    {
      std::lock_guard lock(impl_->sessions_mutex);
      sockets = impl_->sockets;
    }
    for (auto& s : sockets) s->close();
    impl_->io.stop();
  });
  if (impl_->thread.joinable()) impl_->thread.join();
  impl_->accept_retry.request_stop();
  impl_->accept_retry = {};
  std::lock_guard lock(impl_->sessions_mutex);
  impl_->sockets.clear();
}

std::uint16_t Transport::port() const { return impl_->port; }
std::string Transport::origin() const { return impl_->origin; }

}  // namespace shell
