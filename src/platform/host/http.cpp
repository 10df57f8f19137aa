/*
 * Runs HTTP exchanges through libcurl's multi interface on one network thread per HostHttp. start
 * prepares a Transfer on the caller's thread: it checks the request, fixes the address it may
 * connect to and queues it under the mutex. The network thread then drives curl, whose callbacks
 * feed the receiver, and reports the end through done; a request refused earlier finishes on the
 * caller's thread. cancel_all closes the facility for good and waits until what was in flight has
 * ended. The two functions at the end write the root certificates and name table that start uses.
 */
#include "platform/host/http.h"
#include "core/unicode/unicode.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>
#include <stdexcept>

namespace platform::host {
namespace {

constexpr std::string_view kNameTable = "network-names";
constexpr std::string_view kRootsFolder = "network/roots";
constexpr long kReceivePiece = 128 * 1024;

// curl's global setup has to precede its other calls. call_once makes threads that arrive together
// wait until the first has finished it.
void initialise_curl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

using Easy = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using List = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;
using UrlHandle = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

// curl allocates the text, so it is copied and given back with curl_free. A part the URL lacks,
// such as a user, makes curl return an error code and becomes nullopt.
std::optional<std::string> url_part(CURLU* url, CURLUPart part, unsigned flags = 0) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, flags) != CURLUE_OK || !text) return std::nullopt;
  std::string value(text);
  curl_free(text);
  return value;
}

// A dotted IPv4 address in 127.0.0.0/8.
bool is_loopback_address(std::string_view text) {
  in_addr address{};
  const std::string owned(text);
  return inet_pton(AF_INET, owned.c_str(), &address) == 1 && (ntohl(address.s_addr) >> 24) == 127;
}

bool is_loopback_name(std::string_view host) {
  return unicode::equal_ignoring_ascii_case(host, "localhost") || is_loopback_address(host);
}

// Every address a request may reach is in its resolve list: curl starting its resolver means a
// name outside the table (a redirect's), which fails as unresolvable.
int refuse_resolving(void*, void*, void*) { return 1; }

// What curl's callbacks learn about one answer. in_head is true from a status line to the blank
// line after it, head_delivered once the receiver has been given a head, and stopped once the
// receiver has declined more. While the exchange runs only the network thread touches it, so it
// needs no lock.
struct Exchange {
  HttpReceiver& receiver;
  HttpHead head;
  bool in_head = false;
  bool head_delivered = false;
  bool stopped = false;

  // curl calls this once for each complete header line, which is not null-terminated. Returning
  // anything but the line's length makes curl abort the transfer.
  static size_t on_header(char* data, size_t size, size_t count, void* self_pointer) {
    auto& self = *static_cast<Exchange*>(self_pointer);
    const size_t length = size * count;
    if (self.head_delivered) return length;  // trailers
    std::string_view line = trim_header_text(std::string_view(data, length));
    if (line.starts_with("HTTP/")) {
      // A status line starts afresh, so the fields of an interim answer such as 103 do not leak
      // into the next head.
      self.head = HttpHead{};
      self.in_head = true;
      const auto space = line.find(' ');
      if (space != std::string_view::npos) {
        unsigned status = 0;
        const char* first = line.data() + space + 1;
        // Parsing stops at the first non-digit: "HTTP/1.1 404 Not Found" gives 404, and "HTTP/2
        // 200" works without a reason text. Without a number the status stays 0, which the blank
        // line below treats like an interim answer.
        std::from_chars(first, line.data() + line.size(), status);
        self.head.status = static_cast<std::uint16_t>(status);
      }
      return length;
    }
    if (!self.in_head) return length;
    if (line.empty()) {
      self.in_head = false;
      if (self.head.status < 200) return length;  // an interim answer; the final one follows
      self.head_delivered = true;
      if (!self.receiver.on_head(self.head)) {
        self.stopped = true;
        return 0;
      }
      return length;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return length;
    HttpHeader header{std::string(trim_header_text(line.substr(0, colon))),
                      std::string(trim_header_text(line.substr(colon + 1)))};
    if (unicode::equal_ignoring_ascii_case(header.name, "content-length")) {
      std::uint64_t declared = 0;
      const char* end = header.value.data() + header.value.size();
      auto [stop, error] = std::from_chars(header.value.data(), end, declared);
      // The whole value must be one number that fits 64 bits. "12, 12" stops at the comma and sets
      // no length, though the header is still listed as it came.
      if (error == std::errc() && stop == end && !header.value.empty()) self.head.content_length = declared;
    }
    self.head.headers.push_back(std::move(header));
    return length;
  }

  // Body bytes come in pieces of curl's choosing, and the span is valid only during the call, so a
  // receiver that wants them later must copy them.
  static size_t on_body(char* data, size_t size, size_t count, void* self_pointer) {
    auto& self = *static_cast<Exchange*>(self_pointer);
    const size_t length = size * count;
    if (!self.receiver.on_body(std::span(reinterpret_cast<const std::uint8_t*>(data), length))) {
      self.stopped = true;
      return 0;
    }
    return length;
  }
};

}  // namespace

std::optional<UrlParts> HostHttp::parse_url(std::string_view text) {
  initialise_curl();
  UrlHandle url(curl_url(), curl_url_cleanup);
  if (!url) return std::nullopt;
  const std::string owned(text);
  // curl reads up to the first null character, so text holding one would be judged by its
  // beginning alone.
  if (owned.find('\0') != std::string::npos) return std::nullopt;
  // The flag admits schemes that curl cannot fetch, so the caller gets to see them in the parts;
  // start parses without it.
  if (curl_url_set(url.get(), CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return std::nullopt;
  }
  UrlParts parts;
  parts.scheme = url_part(url.get(), CURLUPART_SCHEME).value_or("");
  parts.scheme = unicode::ascii_lower(parts.scheme);
  parts.host = unicode::ascii_lower(url_part(url.get(), CURLUPART_HOST).value_or(""));
  parts.user = url_part(url.get(), CURLUPART_USER).value_or("");
  parts.password = url_part(url.get(), CURLUPART_PASSWORD).value_or("");
  parts.port = url_part(url.get(), CURLUPART_PORT, CURLU_NO_DEFAULT_PORT).value_or("");
  parts.path = url_part(url.get(), CURLUPART_PATH).value_or("");
  // curl drops an empty query or fragment; the text still has its "?" or "#". Neither can stand
  // before the host, so any one in the text starts a query or a fragment.
  const auto hash = owned.find('#');
  parts.has_fragment = hash != std::string::npos || url_part(url.get(), CURLUPART_FRAGMENT).has_value();
  parts.has_query = owned.substr(0, hash).find('?') != std::string::npos ||
                    url_part(url.get(), CURLUPART_QUERY).has_value();
  return parts;
}

// One exchange: its easy handle and everything the handle points at while it runs.
struct HostHttp::Network {
  // curl keeps plain pointers to the error buffer, the lists, the body and the exchange. A
  // Transfer therefore stays at one heap address while its unique_ptr moves from start to the
  // queue and on to the thread.
  struct Transfer {
    HttpRequest request;
    Easy easy{nullptr, curl_easy_cleanup};
    List headers{nullptr, curl_slist_free_all};
    List connect_to{nullptr, curl_slist_free_all};
    List resolve{nullptr, curl_slist_free_all};
    char error[CURL_ERROR_SIZE] = {};
    Exchange exchange;
    HttpDone done;

    Transfer(HttpRequest r, HttpReceiver& receiver, HttpDone d)
        : request(std::move(r)), exchange{receiver, {}, false, false, false}, done(std::move(d)) {}

    void finish(Result<HttpOutcome> outcome) {
      // A completion that throws would take the network thread, and every other exchange, with it.
      try {
        done(std::move(outcome));
      } catch (...) {
      }
    }
    void cancel() {
      finish(HttpOutcome{exchange.head_delivered ? HttpEnd::broken : HttpEnd::no_answer, std::string(kHttpCancelledText)});
    }
    void end(CURLcode code) {
      // This comes first because a receiver's refusal reaches curl as a failed write, and would
      // otherwise be reported as a broken answer.
      if (exchange.stopped) return finish(HttpOutcome{HttpEnd::stopped, {}});
      if (code == CURLE_OK) {
        if (!exchange.head_delivered) return finish(HttpOutcome{HttpEnd::no_answer, "Empty reply from server"});
        return finish(HttpOutcome{HttpEnd::complete, {}});
      }
      // curl fills the buffer with a specific message for some failures only; the general text for
      // the code stands in for the rest.
      std::string text = error[0] ? std::string(error) : std::string(curl_easy_strerror(code));
      finish(HttpOutcome{exchange.head_delivered ? HttpEnd::broken : HttpEnd::no_answer, std::move(text)});
    }
  };

  // Guards the queue, the three flags and the creation of multi. The running transfers belong to
  // the thread alone and need no lock.
  std::mutex mutex;
  std::condition_variable cancelled;  // cancel_all waits on it
  std::vector<std::unique_ptr<Transfer>> incoming;
  bool closed = false;    // cancel_all ran: no exchange starts any more
  bool cancel = false;    // what is in flight ends at the thread's next turn
  bool stopping = false;  // the facility goes
  // Set once, together with the thread, so a null value also means that there is no thread to wait
  // for. Other threads may only call curl_multi_wakeup on it while the thread runs.
  CURLM* multi = nullptr;
  std::thread thread;

  // Both flags are needed: cancel ends the exchanges in one turn, and stopping lets the thread
  // leave on the next. The lock is released before the join because the thread takes it, and multi
  // can go only once nobody uses it.
  ~Network() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
      cancel = true;
      if (multi) curl_multi_wakeup(multi);
    }
    if (thread.joinable()) thread.join();
    if (multi) curl_multi_cleanup(multi);
  }

  // Under the lock. The thread starts with the first exchange, so a process that sends nothing
  // has none.
  bool add(std::unique_ptr<Transfer>& transfer) {
    if (!multi) {
      multi = curl_multi_init();
      if (!multi) return false;
      thread = std::thread([this] { run(); });
    }
    incoming.push_back(std::move(transfer));
    // Cuts short the thread's wait. A wakeup sent before the wait begins is remembered by curl, so
    // the new transfer is not left until the timeout.
    curl_multi_wakeup(multi);
    return true;
  }

  // Each turn copies the shared state under the lock and then works without it, so a receiver or
  // completion called from here may call start. These calls run on this one thread, so a slow one
  // holds up the other exchanges.
  void run() {
    std::map<CURL*, std::unique_ptr<Transfer>> running;
    while (true) {
      std::vector<std::unique_ptr<Transfer>> added;
      bool cancelling = false, leaving = false;
      {
        std::lock_guard lock(mutex);
        added.swap(incoming);
        cancelling = cancel;
        leaving = stopping;
      }
      for (auto& transfer : added) {
        CURL* easy = transfer->easy.get();
        if (cancelling || curl_multi_add_handle(multi, easy) != CURLM_OK) {
          transfer->cancel();
          continue;
        }
        running.emplace(easy, std::move(transfer));
      }
      if (cancelling) {
        for (auto& [easy, transfer] : running) {
          // A handle must leave the multi before it is cleaned up, which happens when the map is
          // cleared below.
          curl_multi_remove_handle(multi, easy);
          transfer->cancel();
        }
        running.clear();
        std::lock_guard lock(mutex);
        // What came in meanwhile ends at the next turn, which comes at once.
        if (incoming.empty()) {
          // Cleared only when the queue is empty too, so that cancel_all does not return while an
          // exchange still waits in it.
          cancel = false;
          cancelled.notify_all();
        }
        continue;
      }
      if (leaving && running.empty()) return;

      int active = 0;
      curl_multi_perform(multi, &active);
      int left = 0;
      while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
        if (message->msg != CURLMSG_DONE) continue;
        auto found = running.find(message->easy_handle);
        if (found == running.end()) continue;
        std::unique_ptr<Transfer> transfer = std::move(found->second);
        running.erase(found);
        // Read before the handle is removed, because removal invalidates the message.
        const CURLcode code = message->data.result;
        curl_multi_remove_handle(multi, transfer->easy.get());
        // The transfer is already out of the map but still owned here, so it outlives its
        // completion and is freed at the end of this pass.
        transfer->end(code);
      }
      // Waits for socket activity, one of curl's own timers or a wakeup, for at most a second.
      curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
  }
};

HostHttp::HostHttp(StateFolder folder) : folder_(std::move(folder)), network_(std::make_unique<Network>()) {}

HostHttp::~HostHttp() = default;

// On return the completions of the exchanges that were queued or running have been called. It must
// not be called from a receiver or completion on the network thread, which would then wait for
// itself. closed is never reset, so later starts are refused.
void HostHttp::cancel_all() {
  std::unique_lock lock(network_->mutex);
  network_->closed = true;
  if (!network_->multi) return;
  network_->cancel = true;
  curl_multi_wakeup(network_->multi);
  network_->cancelled.wait(lock, [this] { return !network_->cancel; });
}

// done may run before start returns, when the request is refused, or later on the network thread.
// The receiver is held by reference and must live until then.
void HostHttp::start(HttpRequest request, HttpReceiver& receiver, HttpDone done) {
  initialise_curl();
  auto transfer = std::make_unique<Network::Transfer>(std::move(request), receiver, std::move(done));
  auto refused = [&transfer](std::string text) { transfer->finish(HttpOutcome{HttpEnd::no_answer, std::move(text)}); };
  {
    std::lock_guard lock(network_->mutex);
    if (network_->closed) return refused(std::string(kHttpCancelledText));
  }
  // A client that cannot be set up is reported as an Error, while a request that is refused or
  // gets no answer is an HttpOutcome.
  if (folder_.take_fault("http.client")) return transfer->finish(Error{0, curl_easy_strerror(CURLE_FAILED_INIT)});
  transfer->easy.reset(curl_easy_init());
  if (!transfer->easy) return transfer->finish(Error{0, curl_easy_strerror(CURLE_FAILED_INIT)});
  CURL* curl = transfer->easy.get();
  const HttpRequest& held = transfer->request;

  // Where the connection goes: the URL's host and port, through the name table. The table is the
  // whole name service (none in a fresh state is an empty one): a loopback name goes where it
  // says, a listed one to its loopback address, and any other name, even one a redirect names,
  // fails as unresolvable before curl asks the system's resolver.
  UrlHandle url(curl_url(), curl_url_cleanup);
  if (!url || held.url.find('\0') != std::string::npos ||
      curl_url_set(url.get(), CURLUPART_URL, held.url.c_str(), 0) != CURLUE_OK) {
    return refused(curl_easy_strerror(CURLE_URL_MALFORMAT));
  }
  const std::string host = url_part(url.get(), CURLUPART_HOST).value_or("");
  const std::string port = url_part(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT).value_or("");
  try {
    std::optional<std::pair<std::string, std::string>> target;  // address and port
    if (is_loopback_name(host)) {
      target = {unicode::equal_ignoring_ascii_case(host, "localhost") ? std::string("127.0.0.1") : host, port};
    } else if (folder_.exists(kNameTable)) {
      for (const Record& entry : folder_.read(kNameTable)) {
        // A record is host, port, address and target port. Shorter ones are passed over, and the
        // first one that matches host and port decides.
        if (entry.size() < 4 || !unicode::equal_ignoring_ascii_case(entry[0], host) || entry[1] != port) continue;
        if (!is_loopback_address(entry[2])) break;  // the table leads nowhere but loopback
        target = {entry[2], entry[3]};
        break;
      }
    }
    if (!target) return refused("Could not resolve host: " + host);
    const std::string line = host + ":" + port + ":" + target->first + ":" + target->second;
    transfer->connect_to.reset(curl_slist_append(transfer->connect_to.release(), line.c_str()));
    // The address, already known, needs no resolver.
    const std::string known = target->first + ":" + target->second + ":" + target->first;
    transfer->resolve.reset(curl_slist_append(transfer->resolve.release(), known.c_str()));
  } catch (const std::exception& failure) {
    return refused(std::string("Could not resolve host: ") + failure.what());
  }

  List& headers = transfer->headers;
  bool has_content_type = false;
  for (const HttpHeader& header : held.headers) {
    // One bad header refuses the whole request instead of being dropped. A colon in a name would
    // move the border between name and value.
    if (header.name.empty() || !plain_header_text(header.name) || !plain_header_text(header.value) ||
        header.name.find(':') != std::string::npos) {
      return refused("Invalid header: " + header.name);
    }
    if (unicode::equal_ignoring_ascii_case(header.name, "content-type")) has_content_type = true;
    // "Name;" is curl's way to send a header whose value is empty.
    const std::string line = header.value.empty() ? header.name + ";" : header.name + ": " + header.value;
    headers.reset(curl_slist_append(headers.release(), line.c_str()));
  }
  // No form type of curl's own for a body, and no waiting for "100 Continue".
  if (held.body && !has_content_type) headers.reset(curl_slist_append(headers.release(), "Content-Type:"));
  // A name with a colon and nothing after it tells curl to leave that header out, unlike the
  // "Name;" form above, which sends it empty.
  headers.reset(curl_slist_append(headers.release(), "Expect:"));

  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, transfer->error);
  // Keeps curl from using signals for timeouts, which would not suit a process with several
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_URL, held.url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, held.follow_redirects ? 1L : 0L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  // An empty proxy also overrides the proxy variables of the environment, which would lead the
  // connection away from the chosen address.
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  // curl takes zero as no time limit.
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(held.timeout.count()));
  // Pieces as large as curl's own tool reads: a large body costs fewer turns of the network thread.
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, kReceivePiece);
  if (held.connect_timeout) {
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(held.connect_timeout->count()));
  }
  const std::filesystem::path roots = folder_.root() / kRootsFolder;
  std::error_code ignored;
  // curl finds roots in this folder by the hashed file names that trust_root_certificate gives
  // them. Without the folder its own default stays in force.
  if (std::filesystem::is_directory(roots, ignored)) curl_easy_setopt(curl, CURLOPT_CAPATH, roots.c_str());
  curl_easy_setopt(curl, CURLOPT_CONNECT_TO, transfer->connect_to.get());
  curl_easy_setopt(curl, CURLOPT_RESOLVE, transfer->resolve.get());
  curl_easy_setopt(curl, CURLOPT_RESOLVER_START_FUNCTION, &refuse_resolving);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
  if (held.method == "GET" && !held.body) {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  } else {
    // This replaces only the method word; whether a body is sent depends on the fields set below,
    // so a GET with a body comes this way too.
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, held.method.c_str());
  }
  if (held.body) {
    // curl does not copy the body, so the pointer must be into the transfer's own request. The
    // size is given explicitly because the body may contain zero bytes.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, held.body->data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(held.body->size()));
  }
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &Exchange::on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer->exchange);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Exchange::on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer->exchange);

  std::unique_lock lock(network_->mutex);
  // Asked again because cancel_all may have run while the request was being prepared; queueing
  // under this same lock leaves no gap between check and hand-over.
  if (network_->closed) {
    lock.unlock();
    return refused(std::string(kHttpCancelledText));
  }
  // add takes the transfer only when it succeeds, so after a failure it is still here to be
  // finished.
  if (!network_->add(transfer)) {
    lock.unlock();
    return transfer->finish(Error{0, curl_easy_strerror(CURLE_FAILED_INIT)});
  }
}

// Files the certificate where OpenSSL's folder lookup finds it. Only the first certificate in the
// text is parsed and gives the name, but the text is stored whole; text with none throws before
// anything is written.
void trust_root_certificate(const StateFolder& folder, std::string_view pem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  std::unique_ptr<X509, decltype(&X509_free)> certificate(
      bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr, X509_free);
  if (!certificate) throw std::invalid_argument("not a PEM certificate");
  char stem[16];
  std::snprintf(stem, sizeof stem, "%08lx", X509_subject_name_hash(certificate.get()));
  // Certificates with the same subject hash are told apart by a counter: a hash of 0x1a2b gives
  // "00001a2b.0", then "00001a2b.1". OpenSSL counts up from 0 and stops at the first missing
  // number, so the first free one is taken.
  for (int index = 0;; ++index) {
    const std::string name = std::string(kRootsFolder) + "/" + stem + "." + std::to_string(index);
    if (folder.exists(name)) continue;
    replace_text_file(folder.entry(name), pem);
    return;
  }
}

void map_host_name(const StateFolder& folder, std::string_view host, std::uint16_t port, std::string_view address,
                   std::uint16_t target_port) {
  folder.update(kNameTable, [&](Records& records) {
    // A new mapping is appended at the end and start takes the first match, so an older record for
    // the same host and port would hide it.
    std::erase_if(records, [&](const Record& entry) {
      return entry.size() >= 2 && entry[0] == host && entry[1] == std::to_string(port);
    });
    records.push_back({std::string(host), std::to_string(port), std::string(address), std::to_string(target_port)});
    return true;
  });
}

}  // namespace platform::host
