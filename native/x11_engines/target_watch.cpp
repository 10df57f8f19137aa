/*
 * Keeps the last answers about one window and the window in front, and asks again only after an
 * event that may have changed them. start() selects the events; facts(), foreground() and
 * take_damage() first drain the queue through read_events(), where note() turns events into marks,
 * and a set mark makes the next question fetch. place() and content() return what is stored
 * without reading events. One mutex covers all of it and stays held during a fetch, so a fetch
 * must not call back into the watch.
 */
#include "x11_engines/target_watch.h"

#include <xcb/damage.h>

namespace x11_engines {

using visual_engine::ScreenRect;
using visual_engine::WindowFacts;
using visual_engine::WindowId;

namespace {

// Replaces this client's whole event mask on the window, so 0 ends the listening. The request is
// only queued; a reply awaited later or a flush sends it.
void select(xcb_connection_t* c, std::uint32_t window, std::uint32_t events) {
  xcb_change_window_attributes(c, window, XCB_CW_EVENT_MASK, &events);
}

constexpr std::uint32_t kWindowEvents =
    XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_FOCUS_CHANGE;
constexpr std::uint32_t kRootEvents = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE;

}  // namespace

void TargetWatch::start(std::shared_ptr<Connection> connection, std::uint32_t window, std::uint8_t damage_event,
                        std::pair<std::int32_t, std::int32_t> size) {
  // Before the lock, because stop() takes the same mutex, which is not recursive.
  stop();
  std::lock_guard lock(mutex_);
  connection_ = std::move(connection);
  xcb_connection_t* c = connection_->get();
  window_ = window;
  root_ = connection_->screen()->root;
  damage_event_ = damage_event;
  content_ = size;
  select(c, window_, kWindowEvents);
  select(c, root_, kRootEvents);
  select_ancestors();
  // Answered only once the selections above are in force: what changes after the first fetch
  // comes as an event.
  active_atom_ = connection_->intern("_NET_ACTIVE_WINDOW");
  pid_atom_ = connection_->intern("_NET_WM_PID");
  state_atom_ = connection_->intern("_NET_WM_STATE");
  // Both marks start set so that the first questions fetch, and the old facts go so that place()
  // cannot report the previous window.
  facts_stale_ = front_stale_ = true;
  ancestors_stale_ = damaged_ = false;
  facts_.reset();
  front_ = 0;
}

void TargetWatch::stop() {
  std::lock_guard lock(mutex_);
  if (!connection_) return;
  xcb_connection_t* c = connection_->get();
  select(c, window_, 0);
  for (const std::uint32_t ancestor : ancestors_) select(c, ancestor, 0);
  select(c, root_, 0);
  // Sent now, since this object lets go of the connection just below and awaits no further reply
  // on it.
  xcb_flush(c);
  ancestors_.clear();
  connection_.reset();
  window_ = root_ = 0;
  facts_.reset();
}

bool TargetWatch::watching(std::uint32_t window) {
  std::lock_guard lock(mutex_);
  return connection_ && window != 0 && window == window_;
}

bool TargetWatch::active() {
  std::lock_guard lock(mutex_);
  return connection_ != nullptr;
}

// Walks from the window up to, but not including, the root, with one round trip a step. For a
// window inside a frame on the root, the frame is selected and the next step ends the walk.
// Ancestors matter because moving a frame moves the window without changing its position within
// the frame. The lock must be held.
void TargetWatch::select_ancestors() {
  xcb_connection_t* c = connection_->get();
  for (const std::uint32_t ancestor : ancestors_) select(c, ancestor, 0);
  ancestors_.clear();
  std::uint32_t w = window_;
  // At most eight ancestors are followed, which bounds the round trips.
  for (int depth = 0; depth < 8; ++depth) {
    xcb_generic_error_t* error = nullptr;
    auto tree = reply_of(xcb_query_tree_reply(c, xcb_query_tree(c, w), &error), error);
    if (!tree || tree->parent == XCB_WINDOW_NONE || tree->parent == tree->root) break;
    w = tree->parent;
    select(c, w, XCB_EVENT_MASK_STRUCTURE_NOTIFY);
    ancestors_.push_back(w);
  }
  xcb_flush(c);
  ancestors_stale_ = false;
}

void TargetWatch::note(const xcb_generic_event_t* event) {
  // The top bit only tells that another client sent the event; without the mask, such events would
  // match no case.
  const std::uint8_t type = event->response_type & 0x7F;
  if (type == damage_event_ + XCB_DAMAGE_NOTIFY) {
    damaged_ = true;
    return;
  }
  switch (type) {
    case XCB_CONFIGURE_NOTIFY: {
      const auto* configure = reinterpret_cast<const xcb_configure_notify_event_t*>(event);
      // An ancestor's or the root's configure event also makes the facts stale, but only the
      // window's own gives the content size.
      if (configure->window == window_) {
        content_ = {configure->width, configure->height};
        damaged_ = true;  // a frame of the new size says so
      }
      facts_stale_ = true;
      break;
    }
    case XCB_REPARENT_NOTIFY:
      // The new ancestors are selected later, in facts(), so that note() itself makes no round
      // trip.
      if (reinterpret_cast<const xcb_reparent_notify_event_t*>(event)->window == window_) ancestors_stale_ = true;
      [[fallthrough]];
    case XCB_MAP_NOTIFY:
    case XCB_UNMAP_NOTIFY:
    case XCB_DESTROY_NOTIFY:
    case XCB_GRAVITY_NOTIFY:
    case XCB_CIRCULATE_NOTIFY:
      facts_stale_ = front_stale_ = true;
      break;
    case XCB_PROPERTY_NOTIFY: {
      const auto* property = reinterpret_cast<const xcb_property_notify_event_t*>(event);
      if (property->window == root_ && property->atom == active_atom_) front_stale_ = true;
      if (property->window == window_ && (property->atom == pid_atom_ || property->atom == state_atom_))
        facts_stale_ = true;
      break;
    }
    case XCB_FOCUS_IN:
    case XCB_FOCUS_OUT:
      front_stale_ = true;
      break;
    // Errors of unchecked requests come through the same queue with type 0 and are passed over
    // here.
    default:
      break;
  }
}

void TargetWatch::read_events() {
  if (!connection_) return;
  xcb_connection_t* c = connection_->get();
  // Takes what has arrived without waiting; each event is allocated by xcb and must be freed here.
  while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
    note(event);
    std::free(event);
  }
  // A broken connection tells nothing more: every answer is asked again.
  if (xcb_connection_has_error(c)) facts_stale_ = front_stale_ = true;
}

std::optional<WindowFacts> TargetWatch::facts(const std::function<std::optional<WindowFacts>()>& fetch) {
  std::lock_guard lock(mutex_);
  read_events();
  if (!connection_) return fetch();
  // Before the fetch, so that a move of the new frame after the fetch still arrives as an event.
  if (ancestors_stale_) select_ancestors();
  if (facts_stale_) {
    facts_stale_ = false;
    // An empty answer is kept as well, and returned until an event marks it stale.
    facts_ = fetch();
  }
  return facts_;
}

WindowId TargetWatch::foreground(const std::function<WindowId()>& fetch) {
  std::lock_guard lock(mutex_);
  read_events();
  if (!connection_) return fetch();
  if (front_stale_) {
    front_stale_ = false;
    front_ = fetch();
  }
  return front_;
}

// As old as the last fetch in facts(): a moved window shows its new place here only after facts()
// is asked again.
std::optional<ScreenRect> TargetWatch::place() {
  std::lock_guard lock(mutex_);
  if (!facts_) return std::nullopt;
  return facts_->rect;
}

bool TargetWatch::take_damage() {
  std::lock_guard lock(mutex_);
  read_events();
  // Reading clears the mark, so several draws between two questions count as one.
  return std::exchange(damaged_, false);
}

// Changes only as events are read elsewhere: after a resize from 800 by 600 to 1024 by 768, a call
// to take_damage() first brings in the new size.
std::pair<std::int32_t, std::int32_t> TargetWatch::content() {
  std::lock_guard lock(mutex_);
  return content_;
}

}  // namespace x11_engines
