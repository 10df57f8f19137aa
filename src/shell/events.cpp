/*
 * Carries named events to the page documents that listen for them. A document is added first,
 * listen then records handlers under its id, and emit and emit_to each hand deliver a filter that
 * picks the listeners. One mutex guards the documents, their listeners, the id counter and the
 * state event names. Channels are held weakly, so a document that is gone is skipped until it is
 * removed. For state events the bus remembers what each document was last sent and holds back an
 * exact repeat.
 */
#include "shell/events.h"

#include <algorithm>
#include <cctype>

namespace shell {

// The test is symmetric. AnyLabel on either side matches every labelled kind with the same label,
// so AnyLabel "main" matches Window "main" but not App. Otherwise the kinds must be equal: Window
// "main" does not match Webview "main".
bool EventTarget::matches(const EventTarget& other) const {
  if (kind == Kind::AnyLabel || other.kind == Kind::AnyLabel) {
    bool labelled = kind != Kind::Any && kind != Kind::App && other.kind != Kind::Any && other.kind != Kind::App;
    return labelled && label == other.label;
  }
  if (kind != other.kind) return false;
  return kind == Kind::Any || kind == Kind::App || label == other.label;
}

// The labelled kinds are compared by label alone here. App addresses no window, so emit_to with
// that target reaches no document.
bool EventTarget::addresses_window(std::string_view window_label) const {
  switch (kind) {
    case Kind::Any: return true;
    case Kind::App: return false;
    default: return label == window_label;
  }
}

json::Result<EventTarget> read_event_target(const json::Value& value) {
  const json::Object* object = value.as_object();
  if (!object) return json::Error{json::detail::invalid_type(json::detail::found(value), "internally tagged enum EventTarget")};
  const json::Value* kind = value.find("kind");
  if (!kind) return json::Error{"missing field `kind`"};
  const std::string* name = kind->as_string();
  static const std::pair<const char*, EventTarget::Kind> kinds[] = {
      {"Any", EventTarget::Kind::Any},         {"AnyLabel", EventTarget::Kind::AnyLabel},
      {"App", EventTarget::Kind::App},         {"Window", EventTarget::Kind::Window},
      {"Webview", EventTarget::Kind::Webview}, {"WebviewWindow", EventTarget::Kind::WebviewWindow}};
  if (!name) return json::Error{json::detail::invalid_type(json::detail::found(*kind), "variant identifier")};
  for (auto [text, k] : kinds) {
    if (*name != text) continue;
    EventTarget target{k, {}};
    // These two kinds carry no label, so one in the request is neither needed nor looked at. For
    // the others, a bare {"kind":"Window"} ends in the missing-field error below.
    if (k == EventTarget::Kind::Any || k == EventTarget::Kind::App) return target;
    const json::Value* label = value.find("label");
    if (!label) return json::Error{"missing field `label`"};
    const std::string* label_text = label->as_string();
    if (!label_text) return json::Error{json::detail::invalid_type(json::detail::found(*label), "a string")};
    target.label = *label_text;
    return target;
  }
  return json::Error{"unknown variant `" + *name +
                     "`, expected one of `Any`, `AnyLabel`, `App`, `Window`, `Webview`, `WebviewWindow`"};
}

Result<void> check_event_name(std::string_view name) {
  for (char c : name) {
    // The cast matters: isalnum is undefined for negative values, which the bytes of non-ASCII
    // text can be where char is signed. "tray:clicked" passes, "tray.clicked" does not, and an
    // empty name passes.
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '/' && c != ':' && c != '_') {
      return Failure{"Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`."};
    }
  }
  return {};
}

void EventBus::set_state_events(std::vector<std::string> names) {
  std::lock_guard lock(mutex_);
  state_events_ = std::move(names);
}

void EventBus::add_document(std::shared_ptr<DocumentChannel> document) {
  std::lock_guard lock(mutex_);
  // Adding an id again replaces its entry, which drops the listeners and the remembered states.
  // The label is copied so that deliver can filter without locking the channel.
  documents_[document->id()] = Entry{document, document->window_label(), {}, {}};
}

void EventBus::remove_document(std::uint64_t document_id) {
  std::lock_guard lock(mutex_);
  documents_.erase(document_id);
}

std::vector<std::shared_ptr<DocumentChannel>> EventBus::documents_of(std::string_view window_label) const {
  std::lock_guard lock(mutex_);
  std::vector<std::shared_ptr<DocumentChannel>> out;
  for (const auto& [id, entry] : documents_) {
    if (entry.window_label != window_label) continue;
    // The caller gets owning pointers, which stay usable after the lock is released.
    if (auto channel = entry.channel.lock()) out.push_back(std::move(channel));
  }
  return out;
}

std::uint32_t EventBus::listen(std::uint64_t document_id, std::string event, EventTarget target, std::uint64_t handler) {
  std::lock_guard lock(mutex_);
  // The id is taken before the document is looked up, so an unknown document still gets one
  // although nothing is recorded. The counter is shared, so ids differ between documents too.
  std::uint32_t id = next_event_id_++;
  auto it = documents_.find(document_id);
  if (it != documents_.end()) it->second.listeners[std::move(event)].push_back({id, handler, std::move(target)});
  return id;
}

void EventBus::unlisten(std::uint64_t document_id, std::string_view event, std::uint32_t event_id) {
  std::lock_guard lock(mutex_);
  auto it = documents_.find(document_id);
  if (it == documents_.end()) return;
  auto listeners = it->second.listeners.find(event);
  if (listeners == it->second.listeners.end()) return;
  std::erase_if(listeners->second, [&](const Listener& l) { return l.id == event_id; });
  if (listeners->second.empty()) it->second.listeners.erase(listeners);
}

// One frame per emit, shared by every document that hears it: {"t":"e","event":E,"payload":P,
// followed by each document's own "to":[[callback, eventId], …]}. Sent under the lock: frames of
// two emits on two threads reach every document in the order their states were recorded, so a
// held-back repeat never stands for a state the document did not hear last.
template <class Filter>
void EventBus::deliver(std::string_view event, std::string_view payload, Filter filter) {
  // The payload goes into the frame as raw JSON text, so an empty one must become null or the
  // frame would not parse.
  const std::string_view sent_payload = payload.empty() ? std::string_view("null") : payload;
  std::lock_guard lock(mutex_);
  const bool state = std::find(state_events_.begin(), state_events_.end(), event) != state_events_.end();
  std::shared_ptr<const std::string> shared;
  for (auto& [id, entry] : documents_) {
    auto listeners = entry.listeners.find(event);
    if (listeners == entry.listeners.end()) continue;
    std::string to;
    for (const Listener& l : listeners->second) {
      if (!filter(entry.window_label, l.target)) continue;
      // The first hit opens the array, later ones add a comma. Handlers 7 and 9 with ids 3 and 4
      // give ,"to":[[7,3],[9,4]]} once closed below. If it stays empty, no listener passed the
      // filter.
      to += to.empty() ? ",\"to\":[" : ",";
      to += '[' + std::to_string(l.handler) + ',' + std::to_string(l.id) + ']';
    }
    if (to.empty()) continue;
    auto channel = entry.channel.lock();
    // Checked before the state is recorded, so nothing is noted as sent to a document that is
    // gone.
    if (!channel) continue;
    to += "]}";
    if (state) {
      // The same payload to the same listeners (a new listener has a new id) is no news.
      auto last = entry.last_state.find(event);
      if (last != entry.last_state.end() && last->second.to == to && last->second.payload == sent_payload) continue;
      if (last == entry.last_state.end()) last = entry.last_state.emplace(std::string(event), Entry::Sent{}).first;
      last->second.to = to;
      last->second.payload.assign(sent_payload);
    }
    // Built only for the first document that needs it. The frame is left without its closing
    // brace, because each document's own "to" part ends it.
    if (!shared) {
      std::string frame;
      frame.reserve(sent_payload.size() + event.size() + 32);
      frame = "{\"t\":\"e\",\"event\":";
      json::append_string(frame, event);
      frame += ",\"payload\":";
      frame.append(sent_payload);
      shared = std::make_shared<const std::string>(std::move(frame));
    }
    channel->send(shared, std::move(to));
  }
}

void EventBus::emit(std::string_view event, std::string_view payload) {
  deliver(event, payload, [](const std::string&, const EventTarget&) { return true; });
}

void EventBus::emit_to(const EventTarget& target, std::string_view event, std::string_view payload) {
  if (target.kind == EventTarget::Kind::Any) return emit(event, payload);
  deliver(event, payload, [&](const std::string& window_label, const EventTarget& listener) {
    if (!target.addresses_window(window_label)) return false;
    // Both the document's window and the listener's target must fit. Window "main" reaches
    // listeners for Any, AnyLabel "main" and Window "main" in that window, but not a listener for
    // Window "main" that sits in another window.
    return listener.kind == EventTarget::Kind::Any || target.matches(listener);
  });
}

// Also counts the listeners of documents whose channel is gone but which have not been removed
// yet.
std::size_t EventBus::listener_count() const {
  std::lock_guard lock(mutex_);
  std::size_t n = 0;
  for (const auto& [id, entry] : documents_) {
    for (const auto& [event, listeners] : entry.listeners) n += listeners.size();
  }
  return n;
}

}  // namespace shell
