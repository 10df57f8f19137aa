#pragma once
// The event bus between the core and the pages: every document (one WebSocket of a window's
// page) subscribes with "plugin:event|listen"; the core emits to every listener, to the windows
// of one label, or to a target.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.h"
#include "shell/result.h"

namespace shell {

// A page document's channel: the transport's WebSocket of one document of one window.
class DocumentChannel {
 public:
  virtual ~DocumentChannel() = default;
  virtual std::uint64_t id() const = 0;
  virtual const std::string& window_label() const = 0;
  // Sends one text frame: `frame` (which several channels may share) followed by `tail`; any
  // thread; frames keep the order in which they were sent.
  virtual void send(std::shared_ptr<const std::string> frame, std::string tail = {}) = 0;
  virtual void close() = 0;
};

struct EventTarget {
  enum class Kind { Any, AnyLabel, App, Window, Webview, WebviewWindow };
  Kind kind = Kind::Any;
  std::string label;

  static EventTarget any() { return {}; }
  static EventTarget any_label(std::string label) { return {Kind::AnyLabel, std::move(label)}; }
  // Equality in which AnyLabel stands for every kind with that label.
  bool matches(const EventTarget& other) const;
  // Whether a document of the window with this label is addressed.
  bool addresses_window(std::string_view window_label) const;
};

// {"kind":"Any"} | {"kind":"AnyLabel"|"Window"|"Webview"|"WebviewWindow","label":…} | {"kind":"App"}
json::Result<EventTarget> read_event_target(const json::Value& value);

// Letters, digits, "-", "/", ":" and "_"; the failure text otherwise.
Result<void> check_event_name(std::string_view name);

class EventBus {
 public:
  // Events whose payload is the whole state a page shows: a document is not sent again, byte for
  // byte, the payload that the same listeners of it were last sent for that event.
  void set_state_events(std::vector<std::string> names);
  void add_document(std::shared_ptr<DocumentChannel> document);
  void remove_document(std::uint64_t document_id);
  // The documents of the windows with this label.
  std::vector<std::shared_ptr<DocumentChannel>> documents_of(std::string_view window_label) const;

  // Returns the event id of the new listener.
  std::uint32_t listen(std::uint64_t document_id, std::string event, EventTarget target, std::uint64_t handler);
  void unlisten(std::uint64_t document_id, std::string_view event, std::uint32_t event_id);

  // payload: JSON text. Every listener of the event, whatever its target.
  void emit(std::string_view event, std::string_view payload);
  // The documents of the windows the target addresses; in them, listeners for any target and
  // those whose target matches.
  void emit_to(const EventTarget& target, std::string_view event, std::string_view payload);

  std::size_t listener_count() const;

 private:
  struct Listener {
    std::uint32_t id;
    std::uint64_t handler;
    EventTarget target;
  };
  struct Entry {
    std::weak_ptr<DocumentChannel> channel;
    std::string window_label;
    std::map<std::string, std::vector<Listener>, std::less<>> listeners;
    struct Sent {
      std::string to;  // the listeners' part of the frame
      std::string payload;
    };
    std::map<std::string, Sent, std::less<>> last_state;  // state event -> what it was last sent
  };
  template <class Filter>
  void deliver(std::string_view event, std::string_view payload, Filter filter);

  mutable std::mutex mutex_;
  std::vector<std::string> state_events_;
  std::map<std::uint64_t, Entry> documents_;
  std::uint32_t next_event_id_ = 1;
};

}  // namespace shell
