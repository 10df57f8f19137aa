// The test control channel of the headless host: POST /__control/<token> with one JSON request,
// answered on the UI thread. Off unless the host options enable it.
//
//   {"op":"windows"}                                   every window's state
//   {"op":"window","label":L}                          one window's state
//   {"op":"close","label":L}                           a close request, as from the title bar
//   {"op":"press","shortcut":S,"state":"Pressed"|"Released"}
//   {"op":"shortcuts"}                                 the registered shortcuts
//   {"op":"trays"} / {"op":"tray","id":I}              tray icons / one icon's state
//   {"op":"tray_click","id":I,"button":"Left"|"Right"|"Middle","state":"Up"|"Down"}
//   {"op":"tray_double_click","id":I,"button":B}
//   {"op":"tray_menu","id":I,"item":M}                 a click on a menu item
//   {"op":"monitors"} / {"op":"set_monitors","monitors":[…]}
//   {"op":"fail_window_operation","label":L,"operation":O,"text":T} / {"op":"clear_failures"}
//   and the operations the application added (Builder::control_operation), then the window
//   host's own (the win32 host: {"op":"native_tray","id":I}, what the notification area was given)
//
// Answers: 200 with the JSON result, 400 with a JSON string saying what was wrong.

#include "shell/app_core.h"

namespace shell::detail {

namespace {

// A missing key and a value that is no string both come back as null, so the callers answer the
// two alike.
const std::string* text_of(const json::Value& request, std::string_view key) {
  const json::Value* v = request.find(key);
  return v ? v->as_string() : nullptr;
}

// A request without a button, or with one that is no string, counts as a left click. Any other
// text must match exactly: "left" in lower case gives nullopt, which the click operations refuse.
std::optional<MouseButton> button_of(const json::Value& request) {
  const std::string* b = text_of(request, "button");
  if (!b || *b == "Left") return MouseButton::Left;
  if (*b == "Right") return MouseButton::Right;
  if (*b == "Middle") return MouseButton::Middle;
  return std::nullopt;
}

// The menu keeps the order of the icon's own entries and is an empty array, not a missing key,
// when there are none.
json::Value tray_json(const TrayIconState& s) {
  json::Array menu;
  for (const MenuItem& m : s.menu) {
    menu.push_back(json::Object{{"id", m.id}, {"text", m.text}, {"enabled", m.enabled}});
  }
  return json::Object{{"id", s.id},
                      {"hasIcon", s.has_icon},
                      {"tooltip", s.tooltip},
                      {"menu", menu},
                      {"showMenuOnLeftClick", s.show_menu_on_left_click},
                      {"menuOpened", s.menu_opened}};
}

// Reads one entry of set_monitors. Name, position and size must be there; only the scale factor
// may be left out. For example, name "A", position -1920, 0 and size 1920 by 1080 without
// scaleFactor give a monitor to the left of the origin with a scale of 1.0.
std::optional<Monitor> monitor_of(const json::Value& v) {
  const std::string* name = v.as_object() ? text_of(v, "name") : nullptr;
  const json::Value* position = v.find("position");
  const json::Value* size = v.find("size");
  const json::Value* scale = v.find("scaleFactor");
  if (!name || !position || !size) return std::nullopt;
  const json::Value* x = position->find("x");
  const json::Value* y = position->find("y");
  const json::Value* w = size->find("width");
  const json::Value* h = size->find("height");
  // Coordinates are checked as integers because they may be negative, while width and height must
  // read as unsigned, so a negative size refuses the entry.
  if (!x || !y || !w || !h || !x->is_integer() || !y->is_integer() || !w->as_unsigned() || !h->as_unsigned()) {
    return std::nullopt;
  }
  Monitor m;
  m.name = *name;
  m.position = {static_cast<std::int32_t>(x->to_double()), static_cast<std::int32_t>(y->to_double())};
  m.size = {static_cast<std::uint32_t>(*w->as_unsigned()), static_cast<std::uint32_t>(*h->as_unsigned())};
  // A scaleFactor that is there but is no number is treated like a missing one and does not refuse
  // the monitor.
  m.scale_factor = scale && scale->is_number() ? scale->to_double() : 1.0;
  return m;
}

}  // namespace

// Compares op with the built-in names one after another, then asks the added operations, then the
// window host. Each branch returns through ok or bad, so respond is called once and before this
// function returns; the lambdas hold references to the arguments and must not outlive the call.
void run_control(AppCore& core, const json::Value& request, std::function<void(unsigned, std::string)> respond) {
  auto ok = [&](const json::Value& v) { respond(200, json::write(v)); };
  // The text is wrapped in a json::Value so that it is written quoted and escaped; a bare error
  // text would not be valid JSON for the client.
  auto bad = [&](std::string text) { respond(400, json::write(json::Value(std::move(text)))); };
  const std::string* op = text_of(request, "op");
  if (!op) return bad("missing op");

  // Looks the window up anew for the request's label. A missing label and an unknown one both give
  // nullopt, so both are answered with "window not found".
  auto window = [&]() -> std::optional<Window> {
    const std::string* label = text_of(request, "label");
    return label ? core.windows.get(*label) : std::nullopt;
  };

  if (*op == "windows") {
    json::Array out;
    for (const Window& w : core.windows.all()) {
      // A window whose state cannot be read is left out of the list, so one failure does not cost
      // the client the others. The "window" operation reports that error instead.
      if (auto s = w.snapshot()) out.push_back(to_json(*s));
    }
    return ok(out);
  }
  if (*op == "window") {
    auto w = window();
    if (!w) return bad("window not found");
    auto s = w->snapshot();
    if (!s) return bad(s.error());
    return ok(to_json(*s));
  }
  if (*op == "close") {
    auto w = window();
    if (!w) return bad("window not found");
    core.request_close(*w);
    // The label is looked up again after the request, so closed tells whether the window is gone
    // from the list by now. A window still listed gives false, and the status is still 200.
    return ok(json::Object{{"closed", !core.windows.get(w->label())}});
  }
  if (*op == "press") {
    const std::string* text = text_of(request, "shortcut");
    if (!text) return bad("missing shortcut");
    auto shortcut = parse_shortcut(*text);
    if (!shortcut) return bad(shortcut.error());
    const std::string* state = text_of(request, "state");
    // Only the exact text "Released" is a release; a missing state or any other text counts as a
    // press.
    ShortcutState s = state && *state == "Released" ? ShortcutState::Released : ShortcutState::Pressed;
    return ok(json::Object{{"delivered", core.shortcuts.deliver(*shortcut, s)}});
  }
  if (*op == "shortcuts") {
    json::Array out;
    for (const Shortcut& s : core.shortcuts.registered()) out.push_back(s.text());
    return ok(out);
  }
  if (*op == "trays") {
    json::Array out;
    for (const std::string& id : core.tray.ids()) out.push_back(id);
    return ok(out);
  }
  if (*op == "tray") {
    const std::string* id = text_of(request, "id");
    // Without an id the state stays empty, so a missing id and an unknown icon share one answer.
    auto state = id ? core.tray.state(*id) : std::nullopt;
    if (!state) return bad("tray icon not found");
    return ok(tray_json(*state));
  }
  // Both click operations share the checks of id and button and differ only in what they fill in
  // below. A double click takes no notice of "state"; a single click leaves the event's kind at
  // its default.
  if (*op == "tray_click" || *op == "tray_double_click") {
    const std::string* id = text_of(request, "id");
    auto button = button_of(request);
    if (!id || !button) return bad("missing id or unknown button");
    TrayIconEvent event;
    event.id = *id;
    event.button = *button;
    if (*op == "tray_double_click") {
      event.kind = TrayIconEvent::Kind::DoubleClick;
    } else {
      const std::string* state = text_of(request, "state");
      // Only "Down" is a press of the button. Without a state the event is the release, Up.
      event.button_state = state && *state == "Down" ? MouseButtonState::Down : MouseButtonState::Up;
    }
    return ok(json::Object{{"delivered", core.tray.deliver_icon_event(event)}});
  }
  if (*op == "tray_menu") {
    const std::string* id = text_of(request, "id");
    const std::string* item = text_of(request, "item");
    if (!id || !item) return bad("missing id or item");
    return ok(json::Object{{"delivered", core.tray.deliver_menu_click(*id, *item)}});
  }
  if (*op == "monitors") {
    json::Array out;
    for (const Monitor& m : core.windows.monitors()) out.push_back(to_json(m));
    return ok(out);
  }
  if (*op == "set_monitors") {
    const json::Value* list = request.find("monitors");
    if (!list || !list->as_array()) return bad("missing monitors");
    // The whole list is read before anything is handed over, so one bad entry refuses the request
    // and leaves the present monitors as they were. An empty array is accepted and sets an empty
    // list.
    std::vector<Monitor> monitors;
    for (const json::Value& v : *list->as_array()) {
      auto m = monitor_of(v);
      if (!m) return bad("a monitor needs name, position {x, y}, size {width, height}");
      monitors.push_back(*m);
    }
    core.windows.set_monitors(std::move(monitors));
    return ok(json::Value());
  }
  if (*op == "fail_window_operation") {
    const std::string* label = text_of(request, "label");
    const std::string* operation = text_of(request, "operation");
    const std::string* text = text_of(request, "text");
    if (!label || !operation || !text) return bad("missing label, operation or text");
    core.windows.fail_operation(*label, *operation, *text);
    return ok(json::Value());
  }
  if (*op == "clear_failures") {
    core.windows.clear_failures();
    return ok(json::Value());
  }
  // Reached only when no built-in name matched, so an added operation cannot replace a built-in
  // one. It does come before the host's own: if both know a name, the added one answers.
  if (auto added = core.control_operations.find(*op); added != core.control_operations.end()) {
    auto answer = added->second(core.handle(), request);
    if (!answer) return bad(answer.error());
    return ok(*answer);
  }
  // The answer has two layers. An empty outer one means that the host does not know the operation,
  // and control falls through to "unknown op"; a filled one holds either the result or the error
  // of an operation that it does know.
  if (auto answer = core.host->control(*op, request)) {
    if (!*answer) return bad(answer->error());
    return ok(**answer);
  }
  bad("unknown op " + *op);
}

}  // namespace shell::detail
