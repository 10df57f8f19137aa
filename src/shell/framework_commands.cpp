// The framework's own page commands: event subscription and emission, and the read-only app and
// window queries that the grants open. Every one runs on the UI thread after the grant check.

#include <algorithm>
#include <cmath>

#include "shell/app_core.h"

namespace shell {

// Monitor holds no separate work area, so workArea repeats the monitor's whole position and size.
// A page that places windows by it gets the full screen.
json::Value to_json(const Monitor& m) {
  json::Object position{{"x", m.position.x}, {"y", m.position.y}};
  json::Object size{{"width", m.size.width}, {"height", m.size.height}};
  return json::Object{{"name", m.name},
                      {"position", position},
                      {"size", size},
                      {"workArea", json::Object{{"position", position}, {"size", size}}},
                      {"scaleFactor", m.scale_factor}};
}

// Takes a snapshot that was already read, so unlike the single queries in window_command it has no
// failure to report. Position and size become nested objects of the same form as a monitor's.
json::Value to_json(const WindowSnapshot& w) {
  return json::Object{
      {"label", w.label},
      {"url", w.url},
      {"title", w.title},
      {"position", json::Object{{"x", w.position.x}, {"y", w.position.y}}},
      {"size", json::Object{{"width", w.size.width}, {"height", w.size.height}}},
      {"scaleFactor", w.scale_factor},
      {"visible", w.visible},
      {"focused", w.focused},
      {"minimized", w.minimized},
      {"maximized", w.maximized},
      {"fullscreen", w.fullscreen},
      {"alwaysOnTop", w.always_on_top},
      {"decorations", w.decorations},
      {"transparent", w.transparent},
      {"skipTaskbar", w.skip_taskbar},
      {"ignoreCursorEvents", w.ignore_cursor_events},
      {"clickThrough", w.click_through},
      {"focusable", w.focusable},
      {"resizable", w.resizable},
      {"shadow", w.shadow},
      {"hasIcon", w.has_icon},
      {"nativeHandle", w.native_handle},
  };
}

namespace detail {

namespace {

constexpr std::string_view kFrameworkVersion = "1.0.0";

// Turns one Result into one reply: the error text rejects, a value is converted and resolves.
// to_value runs only on success, so the converters passed in never have to deal with a failed
// result.
template <class T, class F>
void answer(const ReplyHandle& reply, const Result<T>& result, F to_value) {
  if (!result) {
    reply.reject(result.error());
    return;
  }
  reply.resolve(to_value(result.value()));
}

// This and the next two are plain functions so that they can be handed to answer as converters.
json::Value position_json(const PhysicalPosition& p) { return json::Object{{"x", p.x}, {"y", p.y}}; }
json::Value size_json(const PhysicalSize& s) { return json::Object{{"width", s.width}, {"height", s.height}}; }
// An empty optional is a normal answer, not an error: no monitor found becomes a default
// json::Value and the call still resolves.
json::Value monitor_json(const std::optional<Monitor>& m) { return m ? to_json(*m) : json::Value(); }

// Each branch reads all its arguments first and tests args.failed() once, before any optional is
// dereferenced. On failure the branches return without a reply of their own, so reporting the bad
// argument is left to Arguments.
void event_command(AppCore& core, CommandRequest& request, std::string_view name) {
  Arguments args(request, name);
  const ReplyHandle& reply = request.reply;
  // An empty return must go with a failed args, because the callers dereference the result as soon
  // as args.failed() is false. That is why a name that check_event_name refuses is recorded with
  // args.fail before nullopt is returned.
  auto event_name = [&]() -> std::optional<std::string> {
    auto event = args.string("event");
    if (!event) return std::nullopt;
    if (auto valid = check_event_name(*event); !valid) {
      args.fail(json::argument_error(name, "event", valid.error()));
      return std::nullopt;
    }
    return event;
  };
  // True if a page may emit this event. Names listed in core_events are kept for the core, and a
  // page that emits one gets the same refusal text as for a command without a grant. The match is
  // on the whole name, and only emit and emit_to ask; listening to such an event is allowed.
  auto sent_by_page = [&](const std::string& event) {
    const auto& reserved = core.core_events;
    if (std::find(reserved.begin(), reserved.end(), event) == reserved.end()) return true;
    args.fail(acl_refusal(request.command));
    return false;
  };
  auto target = [&](std::string_view key) -> std::optional<EventTarget> {
    auto result = args.record<EventTarget>(key, [](const json::Value& v) { return read_event_target(v); });
    return result;
  };
  if (name == "listen") {
    auto event = event_name();
    auto where = target("target");
    auto handler = args.u32("handler");
    if (args.failed()) return;
    // The listener is tied to the calling document, not to its window's label. The id sent back is
    // what the page must later pass as eventId to unlisten.
    std::uint32_t id = core.bus.listen(request.webview.document, std::move(*event), std::move(*where), *handler);
    reply.resolve(json::Value(id));
  } else if (name == "unlisten") {
    auto event = event_name();
    auto event_id = args.u32("eventId");
    if (args.failed()) return;
    // The document id comes from the request and not from the arguments, so a page names only the
    // event and the id and cannot name another document.
    core.bus.unlisten(request.webview.document, *event, *event_id);
    reply.resolve_null();
  } else if (name == "emit") {
    auto event = event_name();
    const json::Value* payload = args.lookup("payload", true);
    // The order of the two tests matters: event may be empty when args has failed, and
    // sent_by_page needs a real name.
    if (args.failed() || !sent_by_page(*event)) return;
    // The bus takes the payload as JSON text, so a missing payload is sent as the text null, which
    // keeps the frame's JSON valid; an empty string would not.
    core.bus.emit(*event, payload ? json::write(*payload) : "null");
    reply.resolve_null();
  } else if (name == "emit_to") {
    auto where = target("target");
    auto event = event_name();
    const json::Value* payload = args.lookup("payload", true);
    if (args.failed() || !sent_by_page(*event)) return;
    core.bus.emit_to(*where, *event, payload ? json::write(*payload) : "null");
    reply.resolve_null();
  } else {
    reply.reject(command_not_found(request.command));
  }
}

// Answers from the identity in the context and from constants, so no arguments are read. The
// listener registrations are accepted and do nothing, which lets a page that calls them carry on
// without an error.
void app_command(AppCore& core, CommandRequest& request, std::string_view name) {
  const ReplyHandle& reply = request.reply;
  const Identity& id = core.context.identity;
  if (name == "version") return (void)reply.resolve(id.version.text());
  if (name == "name") return (void)reply.resolve(id.product_name);
  if (name == "framework_version") return (void)reply.resolve(std::string(kFrameworkVersion));
  if (name == "identifier") return (void)reply.resolve(id.identifier);
  if (name == "bundle_type") return (void)reply.resolve_null();
  if (name == "supports_multiple_windows") return (void)reply.resolve(true);
  if (name == "register_listener" || name == "remove_listener") return (void)reply.resolve_null();
  reply.reject(command_not_found(request.command));
}

// Works in two stages. Queries about the desktop or all windows are answered first, without
// looking at label; the later ones need a window and share one lookup. A new query that needs no
// window belongs above that lookup, or it would fail when the label is unknown.
void window_command(AppCore& core, CommandRequest& request, std::string_view name) {
  Arguments args(request, name);
  const ReplyHandle& reply = request.reply;
  if (name == "get_all_windows") {
    json::Array labels;
    for (const Window& w : core.windows.all()) labels.push_back(w.label());
    return (void)reply.resolve(labels);
  }
  if (name == "available_monitors") {
    json::Array monitors;
    for (const Monitor& m : core.windows.monitors()) monitors.push_back(to_json(m));
    return (void)reply.resolve(monitors);
  }
  if (name == "primary_monitor") return (void)reply.resolve(monitor_json(core.windows.primary_monitor()));
  if (name == "monitor_from_point") {
    const json::Value* x = args.lookup("x", false);
    const json::Value* y = args.lookup("y", false);
    // Both pointers are used below without a null test, which relies on a missing x or y having
    // failed args here.
    if (args.failed()) return;
    if (!x->is_number() || !y->is_number()) return (void)reply.reject("invalid args: a point needs numbers x and y");
    // Rounds down rather than toward zero, so that points left of or above the origin land in the
    // right pixel: -0.5 becomes -1, where a bare cast would give 0 and could pick the neighbouring
    // monitor. 12.7 becomes 12.
    PhysicalPosition p{static_cast<std::int32_t>(std::floor(x->to_double())),
                       static_cast<std::int32_t>(std::floor(y->to_double()))};
    return (void)reply.resolve(monitor_json(core.windows.monitor_from_point(p)));
  }
  if (name == "cursor_position") return (void)reply.resolve(json::Object{{"x", 0.0}, {"y", 0.0}});
  if (name == "activity_name" || name == "scene_identifier") {
    return (void)reply.reject("this query is not supported on this platform");
  }

  // The rest act on one window: the one named by `label`, else the caller's.
  auto label = args.optional_string("label");
  if (args.failed()) return;
  // There are two layers of optional: the outer one is empty only after a failed read, already
  // handled, and the inner one when the page gave no label. A call without label from window
  // "main" thus asks about "main".
  auto window = core.windows.get(label->value_or(request.webview.label));
  // This comes before the name is compared, so an unknown command aimed at a missing window is
  // reported as a missing window.
  if (!window) return (void)reply.reject("window not found");
  const Window& w = *window;
  auto flag = [&](const Result<bool>& r) { answer(reply, r, [](bool b) { return json::Value(b); }); };

  if (name == "scale_factor") return answer(reply, w.scale_factor(), [](double f) { return json::Value(f); });
  if (name == "inner_position") return answer(reply, w.inner_position(), position_json);
  if (name == "outer_position") return answer(reply, w.outer_position(), position_json);
  if (name == "inner_size") return answer(reply, w.inner_size(), size_json);
  if (name == "outer_size") return answer(reply, w.outer_size(), size_json);
  if (name == "is_fullscreen") return flag(w.is_fullscreen());
  if (name == "is_minimized") return flag(w.is_minimized());
  if (name == "is_maximized") return flag(w.is_maximized());
  if (name == "is_focused") return flag(w.is_focused());
  if (name == "is_decorated") return flag(w.is_decorated());
  if (name == "is_resizable") return flag(w.is_resizable());
  if (name == "is_maximizable") return flag(w.is_maximizable());
  if (name == "is_minimizable") return flag(w.is_minimizable());
  if (name == "is_closable") return flag(w.is_closable());
  if (name == "is_visible") return flag(w.is_visible());
  if (name == "is_enabled") return flag(w.is_enabled());
  if (name == "is_always_on_top") return flag(w.is_always_on_top());
  if (name == "title") return answer(reply, w.title(), [](const std::string& t) { return json::Value(t); });
  if (name == "theme") return (void)reply.resolve(std::string("light"));
  if (name == "current_monitor") return answer(reply, w.current_monitor(), monitor_json);
  // Both states are read before anything changes. A window that is not resizable, or whose
  // resizable state cannot be read, is left as it is and the call still resolves; a failure to
  // read the maximized state rejects. A resizable window that is maximized is restored, otherwise
  // it is maximized.
  if (name == "internal_toggle_maximize") {
    auto maximized = w.is_maximized();
    auto resizable = w.is_resizable();
    if (!maximized) return (void)reply.reject(maximized.error());
    if (resizable && *resizable) {
      auto r = *maximized ? w.unmaximize() : w.maximize();
      if (!r) return (void)reply.reject(r.error());
    }
    return (void)reply.resolve_null();
  }
  reply.reject(command_not_found(request.command));
}

// A window has one web view under the same label, so labels are looked up among the windows, and a
// view's place and size are the window's inner ones.
void webview_command(AppCore& core, CommandRequest& request, std::string_view name) {
  Arguments args(request, name);
  const ReplyHandle& reply = request.reply;
  if (name == "get_all_webviews") {
    json::Array views;
    for (const Window& w : core.windows.all()) {
      views.push_back(json::Object{{"label", w.label()}, {"windowLabel", w.label()}});
    }
    return (void)reply.resolve(views);
  }
  if (name == "internal_toggle_devtools") return (void)reply.resolve_null();
  auto label = args.optional_string("label");
  if (args.failed()) return;
  auto window = core.windows.get(label->value_or(request.webview.label));
  if (!window) return (void)reply.reject("webview not found");
  if (name == "webview_position") return answer(reply, window->inner_position(), position_json);
  if (name == "webview_size") return answer(reply, window->inner_size(), size_json);
  reply.reject(command_not_found(request.command));
}

}  // namespace

// Splits the command at the first bar: "plugin:event|listen" leaves "event|listen", the bar is at
// 5, and event_command gets "listen". The command must begin with "plugin:", as
// is_framework_command tests, since substr throws on a text shorter than those 7 characters. The
// views point into request.command, which must stay unchanged while the handlers run.
void AppCore::framework_command(CommandRequest& request) {
  std::string_view full = request.command;
  std::string_view rest = full.substr(std::string_view("plugin:").size());
  std::size_t bar = rest.find('|');
  if (bar == std::string_view::npos) return (void)request.reply.reject(command_not_found(full));
  std::string_view module = rest.substr(0, bar);
  std::string_view name = rest.substr(bar + 1);
  if (module == "event") return event_command(*this, request, name);
  if (module == "app") return app_command(*this, request, name);
  if (module == "window") return window_command(*this, request, name);
  if (module == "webview") return webview_command(*this, request, name);
  // The dialog service is registered but the headless host shows no dialog: nothing is chosen.
  if (module == "dialog" && dialog && (name == "open" || name == "save")) return (void)request.reply.resolve_null();
  // Also reached by commands that a grant can open but no branch handles, such as
  // "plugin:path|join" or "plugin:dialog|ask": the grant check passes and the page is told that
  // the command does not exist.
  request.reply.reject(command_not_found(full));
}

}  // namespace detail
}  // namespace shell
