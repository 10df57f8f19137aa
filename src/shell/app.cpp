/*
 * Ties windows, documents, commands and the host into one running application. Builder::build
 * assembles an AppCore, starts its transport and returns an App, whose run drives the host's loop
 * until it is stopped. Frames from a document are parsed into requests, queued, posted to the host
 * as one batch and answered through a ReplyHandle. AppHandle is the application's way into the
 * same core, which is shared by pointer, so callbacks stored inside the core hold it weakly.
 */
#include "shell/app.h"

#include <filesystem>

#include <cstdio>
#include <cstdlib>

#include "shell/app_core.h"
#include "core/unicode/unicode.h"

namespace shell {

namespace detail {

AppCore::AppCore(AppContext ctx, HostOptions opts, std::shared_ptr<StateRegistry> registry)
    : context(std::move(ctx)), options(std::move(opts)), states(std::move(registry)), windows(options.monitors) {}

void AppCore::post(std::function<void()> job) { host->post(std::move(job)); }

std::optional<std::string> AppCore::window_for_token(std::string_view token) {
  auto window = windows.by_token(token);
  if (!window) return std::nullopt;
  return window->label();
}

void AppCore::document_opened(const std::shared_ptr<DocumentChannel>& document) {
  // A window destroyed between the upgrade and now leaves no document behind.
  if (!windows.get(document->window_label())) return document->close();
  bus.add_document(document);
}

void AppCore::document_closed(const std::shared_ptr<DocumentChannel>& document) { bus.remove_document(document->id()); }

namespace {

// {"t":"r","id":N,"ok":…} or {"t":"r","id":N,"err":…}
ReplyHandle::Sink reply_sink(std::weak_ptr<DocumentChannel> document, std::uint64_t id) {
  // The sink holds the document weakly, so a command that finishes after its page has gone neither
  // keeps the channel alive nor fails; the reply is dropped.
  return [document = std::move(document), id](bool ok, std::string text) {
    auto channel = document.lock();
    if (!channel) return;
    std::string head = "{\"t\":\"r\",\"id\":" + std::to_string(id) + (ok ? ",\"ok\":" : ",\"err\":");
    // The head goes in front of the text where it stands when there is room, so a large reply is
    // neither copied nor given fresh memory.
    if (text.capacity() - text.size() >= head.size()) {
      text.insert(0, head);
    } else {
      head += text;
      text = std::move(head);
    }
    // The closing brace travels as a separate piece. For id 7 and the successful text 42 the page
    // receives {"t":"r","id":7,"ok":42}.
    channel->send(std::make_shared<const std::string>(std::move(text)), "}");
  };
}

// An invoke frame names its request outside any JSON, so that every frame whose arguments do not
// read can still be answered: text "<id> <n> <command><arguments JSON>", n being the byte length of
// the command name; binary: 4-byte big-endian header length, the header "<id> <command>", the raw
// body. A frame without that header names no request to answer and is dropped.
struct Frame {
  std::uint64_t id = 0;
  std::string command;
  // This points into the frame's data, so it is valid only while that string lives unchanged.
  std::string_view arguments;  // the JSON text, or the raw body
};

// Takes a number and the single space after it off the front: "12 5 x" gives 12 and leaves "5 x".
// At most 19 digits are read, which always fit in 64 bits; a twentieth digit stands where the
// space must be and fails the read. On failure the text is left as it was, but out may have
// changed.
bool read_decimal(std::string_view& text, std::uint64_t& out) {
  std::size_t n = 0;
  out = 0;
  while (n < text.size() && n < 19 && text[n] >= '0' && text[n] <= '9') out = out * 10 + std::uint64_t(text[n++] - '0');
  if (n == 0 || n == text.size() || text[n] != ' ') return false;
  text.remove_prefix(n + 1);
  return true;
}

bool read_frame(std::string_view data, bool binary, Frame& frame) {
  if (binary) {
    if (data.size() < 4) return false;
    std::uint32_t length = (std::uint32_t(std::uint8_t(data[0])) << 24) | (std::uint32_t(std::uint8_t(data[1])) << 16) |
                           (std::uint32_t(std::uint8_t(data[2])) << 8) | std::uint32_t(std::uint8_t(data[3]));
    // The size check above keeps this subtraction from wrapping, and comparing this way avoids
    // adding to an untrusted length.
    if (length > data.size() - 4) return false;
    std::string_view header = data.substr(4, length);
    if (!read_decimal(header, frame.id)) return false;
    // What is left after the id is the name. A length of 6 with the header "7 quit" gives id 7 and
    // command quit, and the body starts at byte 10.
    frame.command = header;
    frame.arguments = data.substr(4 + length);
    return true;
  }
  std::uint64_t length = 0;
  // For the text 7 4 quit{"a":1} this reads id 7 and length 4, leaving quit{"a":1}, which is then
  // split after four bytes.
  if (!read_decimal(data, frame.id) || !read_decimal(data, length) || length > data.size()) return false;
  frame.command = data.substr(0, length);
  frame.arguments = data.substr(length);
  return true;
}

}  // namespace

// Turns one frame into a queued request, or rejects it at once if its name or arguments cannot be
// read. Nothing runs here: the request waits in unposted_requests until post_requests is called.
void AppCore::document_message(const std::shared_ptr<DocumentChannel>& document, std::string data, bool binary) {
  Frame frame;
  if (!read_frame(data, binary, frame)) return;
  CommandRequest request;
  request.command = std::move(frame.command);
  // A binary frame's name may hold any bytes; a reply naming them must still be UTF-8, as every
  // text frame must, or the page's socket fails.
  if (binary && !unicode::is_valid_utf8(request.command)) {
    ReplyHandle reply(request.command, reply_sink(document, frame.id));
    reply.reject(command_not_found(unicode::lossy_utf8(request.command)));
    return;
  }
  // The reply is set up before the arguments are parsed, so that a parse error can be sent back
  // under the request's own id.
  request.reply = ReplyHandle(request.command, reply_sink(document, frame.id));
  if (binary) {
    // The body is copied because the view refers to data, which ends with this call, while the
    // request runs later.
    request.payload = std::string(frame.arguments);
  } else {
    // in the page's order: an argument passed on to a service goes in the order it came
    auto arguments = json::parse_as_received(frame.arguments);
    // Nothing is done for arguments the reader refuses; the page hears why.
    if (!arguments) {
      request.reply.reject("invalid args for command `" + request.command + "`: " + arguments.error());
      return;
    }
    request.payload = std::move(*arguments);
  }
  request.webview.label = document->window_label();
  request.webview.document = document->id();
  request.app = handle();
  unposted_requests.push_back(std::move(request));
}

void AppCore::post_requests() {
  if (unposted_requests.empty()) return;
  // The whole queue goes out as a single job, which keeps the requests in order of arrival. The
  // shared pointer lets the job be copied without copying the requests, and self keeps the core
  // alive until it has run.
  post([self = shared_from_this(), run = std::make_shared<std::vector<CommandRequest>>(std::move(unposted_requests))] {
    for (CommandRequest& request : *run) self->handle_request(std::move(request));
  });
  unposted_requests.clear();
}

void AppCore::handle_request(CommandRequest request) {
  // The window is looked up when the request runs, not when its frame came in, so it may have been
  // closed in between.
  request.webview.window = windows.get(request.webview.label);
  // Framework commands are checked against the permissions of the calling window's label before
  // they run. Other names go to the invoke handler, whose false return means it does not know the
  // command.
  if (is_framework_command(request.command)) {
    if (!context.permissions.allows(request.webview.label, request.command)) {
      request.reply.reject(acl_refusal(request.command));
      return;
    }
    framework_command(request);
    return;
  }
  if (invoke && invoke(request)) return;
  request.reply.reject(command_not_found(request.command));
}

void AppCore::request_close(const Window& window) {
  // The handler receives the event by reference and can set close_prevented to keep the window.
  // With no handler, the window is destroyed.
  WindowEvent event{WindowEvent::Kind::CloseRequested};
  if (window_event) window_event(window, event);
  if (!event.close_prevented) (void)window.destroy();
}

// The host and the options' callback hear of a change at once, inside this call. The application's
// window handler hears later, from a posted job, and only of destruction and focus changes.
void AppCore::window_changed(const Window& window, WindowChange change) {
  host->window_changed(window, change);
  if (options.on_window_change) options.on_window_change(window, change);
  if (change == WindowChange::Destroyed) {
    for (auto& document : bus.documents_of(window.label())) {
      // Each document leaves the bus before its channel closes, so events emitted afterwards are
      // not routed to it.
      bus.remove_document(document->id());
      document->close();
    }
  }
  if (!window_event) return;
  if (change == WindowChange::Destroyed || change == WindowChange::Focused || change == WindowChange::Unfocused) {
    post([self = shared_from_this(), window, change] {
      // Losing focus is also reported as Focused, with the flag false; a handler has to read the
      // flag and not just the kind.
      WindowEvent event{change == WindowChange::Destroyed ? WindowEvent::Kind::Destroyed : WindowEvent::Kind::Focused,
                        change == WindowChange::Focused};
      if (self->window_event) self->window_event(window, event);
    });
  }
}

bool AppCore::control_allowed(std::string_view token) {
  // An empty configured token matches nothing, so enabling control without setting a token still
  // refuses every caller.
  return options.control_enabled && !options.control_token.empty() && token == options.control_token;
}

void AppCore::control(std::string body, std::function<void(unsigned, std::string)> respond) {
  // Requests already received are posted first, so a control operation runs after the invokes that
  // came before it.
  post_requests();
  post([self = shared_from_this(), body = std::move(body), respond = std::move(respond)] {
    auto request = json::parse(body);
    // A body that does not parse is answered with status 400 and the parser's message as a JSON
    // string.
    if (!request) return respond(400, json::write(json::Value(request.error())));
    run_control(*self, *request, respond);
  });
}

}  // namespace detail

using detail::AppCore;

// AppHandle

StateRegistry& AppHandle::states() const { return *core_->states; }
const AppContext& AppHandle::context() const { return core_->context; }
Result<std::string> AppHandle::resource_dir() const {
  // A configured directory wins. Otherwise the folder of the running executable is used, so
  // /opt/tool/bin/run gives /opt/tool/bin.
  if (!core_->options.resource_dir.empty()) return core_->options.resource_dir;
  std::error_code error;
  auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return Failure{"failed to get the executable's path: " + error.message()};
  return executable.parent_path().string();
}
// Zero stands for no transport yet.
std::uint16_t AppHandle::port() const { return core_->transport ? core_->transport->port() : 0; }
std::optional<Window> AppHandle::window(std::string_view label) const { return core_->windows.get(label); }
std::vector<Window> AppHandle::windows() const { return core_->windows.all(); }
Result<Window> AppHandle::create_window(const WindowConfig& config) const { return core_->windows.create(config); }
WindowManager& AppHandle::window_manager() const { return core_->windows; }

void AppHandle::restore_and_focus(std::string_view label) const {
  // The label is copied because the caller's view may be gone when the job runs. A window that no
  // longer exists by then is silently skipped.
  core_->post([core = core_, label = std::string(label)] {
    auto window = core->windows.get(label);
    if (!window) return;
    (void)window->show();
    (void)window->unminimize();
    (void)window->set_focus();
  });
}

Result<void> AppHandle::emit(std::string_view event, const json::Value& payload) const {
  return emit_json(event, json::write(payload));
}

// The payload must already be JSON text, as it is passed on without being parsed; only the event
// name is checked, and a bad one is returned as the failure.
Result<void> AppHandle::emit_json(std::string_view event, std::string_view payload) const {
  if (auto name = check_event_name(event); !name) return name;
  core_->bus.emit(event, payload);
  return {};
}

Result<void> AppHandle::emit_to(std::string_view label, std::string_view event, const json::Value& payload) const {
  return emit_to_json(label, event, json::write(payload));
}

Result<void> AppHandle::emit_to_json(std::string_view label, std::string_view event, std::string_view payload) const {
  if (auto name = check_event_name(event); !name) return name;
  core_->bus.emit_to(EventTarget::any_label(std::string(label)), event, payload);
  return {};
}

Result<void> AppHandle::emit_to(const EventTarget& target, std::string_view event, const json::Value& payload) const {
  if (auto name = check_event_name(event); !name) return name;
  core_->bus.emit_to(target, event, json::write(payload));
  return {};
}

Runtime& AppHandle::runtime() const { return *core_->runtime; }
TrayService& AppHandle::tray() const { return core_->tray; }
ShortcutService& AppHandle::shortcuts() const { return core_->shortcuts; }
updater::Service* AppHandle::updater() const { return core_->updater.get(); }
void AppHandle::post(std::function<void()> job) const { core_->post(std::move(job)); }
// Compares with the thread that App::run recorded as its own.
bool AppHandle::on_ui_thread() const { return core_->ui_thread.load() == std::this_thread::get_id(); }

void AppHandle::exit(int code) const {
  // The code is stored before the host is told to stop, because App::run returns it once the loop
  // has ended.
  core_->exit_code = code;
  core_->exiting = true;
  core_->host->stop();
}

void AppHandle::cleanup_before_exit() const {
  for (const std::string& id : core_->tray.ids()) core_->tray.remove(id);
}

Result<void> AppHandle::run_page_script(std::string_view label, std::string script) const {
  return core_->host->run_script(label, std::move(script));
}

// Builder

Builder::Builder() : states_(std::make_shared<StateRegistry>()) {}
Builder& Builder::updater(std::shared_ptr<updater::Service> service) {
  updater_ = std::move(service);
  return *this;
}
Builder& Builder::dialog() {
  dialog_ = true;
  return *this;
}
Builder& Builder::global_shortcut(ShortcutHandler handler) {
  shortcut_handler_ = std::move(handler);
  return *this;
}
Builder& Builder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}
Builder& Builder::on_window_event(WindowEventHandler handler) {
  window_event_ = std::move(handler);
  return *this;
}
Builder& Builder::invoke_handler(InvokeHandler handler) {
  invoke_ = std::move(handler);
  return *this;
}
Builder& Builder::core_events(std::vector<std::string> names) {
  core_events_ = std::move(names);
  return *this;
}

Builder& Builder::state_events(std::vector<std::string> names) {
  state_events_ = std::move(names);
  return *this;
}

Builder& Builder::control_operation(std::string name, ControlOperation operation) {
  // A second registration under the same name replaces the first.
  control_operations_[std::move(name)] = std::move(operation);
  return *this;
}

Result<App> Builder::build(AppContext context, HostOptions options) {
  if (options.host == HostKind::Gtk) {
    // The display is tested before anything is built, so a missing one is reported without a
    // half-made core.
    if (auto display = detail::gtk_display_available(); !display) return Failure{display.error()};
  }
  auto core = std::make_shared<AppCore>(std::move(context), std::move(options), states_);
  if (core->options.host == HostKind::Gtk) {
    auto host = detail::make_gtk_host(*core);
    if (!host) return Failure{host.error()};
    core->host = std::move(*host);
  } else if (core->options.host == HostKind::Win32) {
    auto host = detail::make_win32_host(*core);
    if (!host) return Failure{host.error()};
    core->host = std::move(*host);
  } else {
    core->host = detail::make_headless_host();
  }
  // The settings are copied, not moved, so the builder still holds them afterwards. The state
  // registry is shared instead: everything built from one builder sees the same states.
  core->updater = updater_;
  core->dialog = dialog_;
  core->setup = setup_;
  core->window_event = window_event_;
  core->invoke = invoke_;
  core->core_events = core_events_;
  core->bus.set_state_events(state_events_);
  core->control_operations = control_operations_;
  // The callbacks below are stored inside the core itself. A shared pointer in them would form a
  // cycle and the core would never be freed.
  std::weak_ptr<AppCore> weak = core;
  if (shortcut_handler_) {
    core->shortcuts.set_handler([weak, handler = shortcut_handler_](const Shortcut& s, ShortcutState state) {
      if (auto c = weak.lock()) handler(AppHandle(c), s, state);
    });
  }
  for (const std::string& text : core->options.shortcuts_held_elsewhere) {
    auto shortcut = parse_shortcut(text);
    // One unreadable shortcut makes the whole build fail.
    if (!shortcut) return Failure{shortcut.error()};
    core->shortcuts.hold_elsewhere(*shortcut);
  }
  core->windows.set_observer([weak](const Window& window, WindowChange change) {
    if (auto c = weak.lock()) c->window_changed(window, change);
  });
  core->windows.set_show_observer([weak](const Window& window) {
    if (auto c = weak.lock()) c->host->show_requested(window);
  });
  core->windows.set_close_handler([weak](const Window& window) {
    // The close request is posted rather than handled in place, so the handler and the possible
    // destruction of the window run as a job of the host.
    if (auto c = weak.lock()) c->post([c, window] { c->request_close(window); });
  });
  core->tray.set_observer([weak](const std::string& id) {
    if (auto c = weak.lock()) c->host->tray_changed(id);
  });
  try {
    // This constructor reports trouble by throwing, which is turned into a Failure here like the
    // other errors of the build.
    core->documents = std::make_shared<const DocumentServer>(core->context.documents);
  } catch (const std::exception& e) {
    return Failure{e.what()};
  }
  core->runtime = std::make_unique<Runtime>(core->options.worker_threads, core->options.blocking_threads);
  // A plain pointer is enough, since the core owns both the context and the transport that keeps
  // the callback. The policy contains the port, so it is made from the port the callback is given.
  const AppContext* ctx = &core->context;
  core->transport = std::make_unique<Transport>(
      Transport::Options{core->options.port, core->documents,
                         [ctx](std::uint16_t port) {
                           return ctx->content_security_policy("ws://127.0.0.1:" + std::to_string(port));
                         },
                         core->options.clock},
      *core);
  if (auto started = core->transport->start(); !started) {
    // The runtime is already up at this point and is stopped before the core is given up.
    core->runtime->stop();
    return Failure{started.error()};
  }
  // Read only after a successful start, and set before App::run creates the configured windows.
  core->windows.set_address_base(core->transport->origin());
  return App(core);
}

// Runs the application on the calling thread and returns its exit code. Windows, the Ready event
// and the setup hook are handled in that order by the first posted job; Exit is sent only if that
// job got to its end, so a failed setup sees Ready without Exit.
int App::run(RunEventHandler on_event) {
  AppCore& core = *core_;
  core.ui_thread = std::this_thread::get_id();
  bool started = false;
  if (auto host = core.host->start(); !host) {
    std::fprintf(stderr, "error while starting the window host: %s\n", host.error().c_str());
    core.exit_code = 101;
  } else {
    // The job captures this function's locals by reference, which relies on it running while run
    // is still on the stack.
    core.post([&] {
      for (const WindowConfig& config : core.context.windows) {
        if (!config.create) continue;
        auto window = core.windows.create(config);
        if (!window) {
          std::fprintf(stderr, "error while creating the window %s: %s\n", config.label.c_str(), window.error().c_str());
          // One window that cannot be created ends the run with code 101, before Ready or the
          // setup hook.
          core.exit_code = 101;
          core.host->stop();
          return;
        }
      }
      if (on_event) on_event(handle(), RunEvent::Ready);
      if (core.setup) {
        if (auto result = core.setup(handle()); !result) {
          std::fprintf(stderr, "error while running the setup hook: %s\n", result.error().c_str());
          core.exit_code = 101;
          core.host->stop();
          return;
        }
      }
      started = true;
    });
    core.host->run();
  }
  if (started && on_event) on_event(handle(), RunEvent::Exit);
  // The host finishes first, then the transport stops, and the runtime goes last.
  core.host->finish();
  core.transport->stop();
  core.runtime->stop();
  // The icons' handlers may hold the application (an AppHandle), which holds them: they go with
  // the run, or neither would ever be freed.
  for (const std::string& id : core.tray.ids()) core.tray.remove(id);
  return core.exit_code;
}

// Names match exactly, in lower case; win32 is known only in Windows builds and gives nullopt
// elsewhere.
std::optional<HostKind> parse_host_kind(std::string_view text) {
  if (text == "gtk") return HostKind::Gtk;
  if (text == "headless") return HostKind::Headless;
#ifdef _WIN32
  if (text == "win32") return HostKind::Win32;
#endif
  return std::nullopt;
}

Result<HostKind> host_kind_from_environment() {
  const char* value = std::getenv("PYLARIX_HOST");
  // An unset variable and an empty one both select the headless host.
  if (!value || !*value) return HostKind::Headless;
  if (auto kind = parse_host_kind(value)) return *kind;
  return Failure{"PYLARIX_HOST must be `gtk` or `headless`, not `" + std::string(value) + "`"};
}

}  // namespace shell
