#pragma once
// The capture source for windows of the X display: the window's own contents, never what covers
// it (XComposite's pixmap of the window, so no overlay of ours can show in it), read into a
// shared-memory segment (MIT-SHM) that the frame then points into, so the upload is the one copy
// made of it. A frame comes when the window has drawn since the last one (XDamage), as Graphics
// Capture gives one for each frame the window presents, and it is taken when the frame loop asks.
// Segments return to the pool once no frame holds them; at most eight are in use, and while all
// are held new frames are dropped, as a full frame pool drops them.
//
// Windows of the simulated desktop (handles without the X bit) go to the other source.

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "visual_engine/port.h"
#include "x11_engines/connection.h"
#include "x11_engines/shared_segment.h"
#include "x11_engines/target_watch.h"

namespace x11_engines {

class X11Capture final : public visual_engine::CaptureSource {
 public:
  // other: the source of the simulated windows; both must outlive this.
  X11Capture(visual_engine::Clock& clock, visual_engine::CaptureSource& other);
  ~X11Capture() override;

  std::pair<std::int32_t, std::int32_t> create_item(visual_engine::WindowId window) override;
  void create_session() override;
  void start_capture() override;
  void close_session() override;
  bool session_open() override;
  std::optional<visual_engine::CapturedFrame> try_next_frame() override;
  void release() override;

  // The X window of the item, as the desktop's handle; 0 while the item is none or simulated.
  visual_engine::WindowId target() const { return ours_ ? (x11_handle_bit | window_) : 0; }
  // What the item's window's events tell, from the item's creation to its release.
  TargetWatch& watch() { return watch_; }

 private:
  void read_events();
  std::shared_ptr<SharedSegment> free_segment();

  visual_engine::Clock& clock_;
  visual_engine::CaptureSource& other_;
  bool ours_ = false;  // the item is an X window
  std::shared_ptr<Connection> connection_;
  std::uint32_t window_ = 0;
  std::uint8_t damage_event_ = 0;
  std::uint32_t damage_ = 0;
  std::int32_t border_ = 0;
  std::pair<std::int32_t, std::int32_t> item_{0, 0};     // the size the segments hold
  std::pair<std::int32_t, std::int32_t> content_{0, 0};  // the window's size now
  bool open_ = false, started_ = false, dirty_ = false;
  std::vector<std::shared_ptr<SharedSegment>> segments_;
  TargetWatch watch_;
};

}  // namespace x11_engines
