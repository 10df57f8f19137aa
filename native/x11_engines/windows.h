#pragma once
// The engines' window system on an X display: while the capture holds an item for an X window,
// the frame loop's questions about that window and about the window in front are answered from
// the capture's watch of it (TargetWatch), which asks the desktop again only after an event that
// may change the answer. The game's process is watched through a pidfd, which a poll of no wait
// asks whether it ended, as a wait of 0 ms asks it of a process handle; a process the system
// cannot open so (a simulated one) is asked of the window system below, as every other question.
// The pointer is given where the overlay, which follows the game, has it: moved by as much as the
// game stands off the primary monitor.

#include <map>
#include <mutex>

#include "visual_engine/port.h"
#include "x11_engines/capture.h"

namespace x11_engines {

class X11Windows final : public visual_engine::WindowSystem {
 public:
  // Both must outlive this.
  X11Windows(visual_engine::WindowSystem& other, X11Capture& capture, visual_engine::SystemInfo& system)
      : other_(other), capture_(capture), system_(system) {}
  ~X11Windows() override;
  X11Windows(const X11Windows&) = delete;
  X11Windows& operator=(const X11Windows&) = delete;

  std::optional<visual_engine::WindowFacts> window(visual_engine::WindowId window) override;
  visual_engine::WindowId foreground() override;
  std::uint64_t open_process(std::uint32_t pid) override;
  bool process_ended(std::uint64_t process) override;
  void close_process(std::uint64_t process) override;
  bool key_down(std::uint32_t vk) override { return other_.key_down(vk); }
  std::optional<visual_engine::ScreenPoint> cursor() override;
  std::vector<visual_engine::WindowId> own_topmost_windows() override { return other_.own_topmost_windows(); }

 private:
  visual_engine::WindowSystem& other_;
  X11Capture& capture_;
  visual_engine::SystemInfo& system_;
  std::mutex mutex_;
  std::map<std::uint64_t, int> pidfds_;  // by the process handle the window system below gave
};

}  // namespace x11_engines
