#pragma once
// What the frame loops ask of their game window on every pass (the window's facts, the window in
// front), kept from the X events about it so that a pass with no event asks the server nothing.
// The capture's connection listens, from the item's creation to its release, for the window's
// structure events (size, place, mapping, reparenting, its end) and those of its ancestors (a
// window manager's frame), the window's focus and its process and state properties, the root
// window's active-window property and size; each such event marks the answer it may change, and
// the next question asks the server again. The same events carry the window's damage and size
// for the capture. Safe to use from any thread: the zoom engine's wheel hook asks for the window
// in front on its own thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "visual_engine/port.h"
#include "x11_engines/connection.h"

namespace x11_engines {

class TargetWatch {
 public:
  // Listens on the connection for the window's events (damage_event: the Damage extension's first
  // event code); the first answers are asked of the server.
  void start(std::shared_ptr<Connection> connection, std::uint32_t window, std::uint8_t damage_event,
             std::pair<std::int32_t, std::int32_t> size);
  void stop();  // the events are no longer selected
  bool watching(std::uint32_t window);
  bool active();  // started, not stopped

  // The window's facts: fetched once, and again after an event that may change them.
  std::optional<visual_engine::WindowFacts> facts(const std::function<std::optional<visual_engine::WindowFacts>()>& fetch);
  // The window in front, likewise.
  visual_engine::WindowId foreground(const std::function<visual_engine::WindowId()>& fetch);
  // The window's rectangle as last fetched; nothing before the first.
  std::optional<visual_engine::ScreenRect> place();

  // The events that came meanwhile, for the capture: whether the window drew since the last
  // question, and its size now.
  bool take_damage();
  std::pair<std::int32_t, std::int32_t> content();

 private:
  void read_events();  // without a round trip (the lock held)
  void select_ancestors();
  void note(const xcb_generic_event_t* event);

  std::mutex mutex_;
  std::shared_ptr<Connection> connection_;
  std::uint32_t window_ = 0, root_ = 0;
  std::uint32_t active_atom_ = 0, pid_atom_ = 0, state_atom_ = 0;
  std::uint8_t damage_event_ = 0;
  std::vector<std::uint32_t> ancestors_;  // selected for their structure events, the frame first
  bool ancestors_stale_ = false;          // reparented since they were selected
  bool facts_stale_ = true, front_stale_ = true;
  std::optional<visual_engine::WindowFacts> facts_;
  visual_engine::WindowId front_ = 0;
  bool damaged_ = false;
  std::pair<std::int32_t, std::int32_t> content_{0, 0};
};

}  // namespace x11_engines
