/*
 * Stands in front of another window system and answers from the capture's watch where that covers
 * the question, passing the rest on. Process handles still come from the system below; a pidfd
 * stored under such a handle decides how process_ended() finds its answer. The mutex guards only
 * that map.
 */
#include "x11_engines/windows.h"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace x11_engines {

std::optional<visual_engine::WindowFacts> X11Windows::window(visual_engine::WindowId window) {
  TargetWatch& watch = capture_.watch();
  if (!watch.watching(x_window_of(window))) return other_.window(window);
  // The lambda runs only when the watch has marked its facts stale; otherwise the stored ones are
  // returned.
  return watch.facts([&] { return other_.window(window); });
}

visual_engine::WindowId X11Windows::foreground() {
  TargetWatch& watch = capture_.watch();
  if (!watch.active()) return other_.foreground();
  return watch.foreground([&] { return other_.foreground(); });
}

std::optional<visual_engine::ScreenPoint> X11Windows::cursor() {
  auto point = other_.cursor();
  const auto place = capture_.watch().place();  // nothing while no X window is watched
  if (!point || !place) return point;
  const auto monitor = system_.primary_monitor();
  if (!monitor) return point;
  // With the monitor's left at 0 and the game's at 300, a pointer at 500 becomes 200.
  point->x -= place->left - monitor->left;
  point->y -= place->top - monitor->top;
  return point;
}

// Closes descriptors whose process was not closed through close_process(); the handles below are
// left alone.
X11Windows::~X11Windows() {
  for (const auto& [process, fd] : pidfds_) ::close(fd);
}

std::uint64_t X11Windows::open_process(std::uint32_t pid) {
  const std::uint64_t process = other_.open_process(pid);  // its refusals stand
  const long fd = ::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0u);
  // Without a descriptor no entry is made, and process_ended() asks the system below.
  if (fd >= 0) {
    std::lock_guard lock(mutex_);
    // If the handle already has a descriptor, the first is kept and the new one closed, so it does
    // not leak.
    if (const auto [at, added] = pidfds_.emplace(process, static_cast<int>(fd)); !added) ::close(static_cast<int>(fd));
  }
  return process;
}

bool X11Windows::process_ended(std::uint64_t process) {
  int fd = -1;
  {
    std::lock_guard lock(mutex_);
    if (const auto at = pidfds_.find(process); at != pidfds_.end()) fd = at->second;
  }
  if (fd < 0) return other_.process_ended(process);
  pollfd ended{fd, POLLIN, 0};
  // A pidfd turns readable when its process ends; the zero timeout returns at once, with 0 while
  // it still runs.
  const int ready = ::poll(&ended, 1, 0);
  if (ready < 0) throw visual_engine::PortFailure{visual_engine::e_fail};  // cannot be waited on
  return ready > 0;
}

void X11Windows::close_process(std::uint64_t process) {
  {
    std::lock_guard lock(mutex_);
    if (const auto at = pidfds_.find(process); at != pidfds_.end()) {
      ::close(at->second);
      // Removed before the handle is closed below, so that a handle value given out again does not
      // find the old descriptor.
      pidfds_.erase(at);
    }
  }
  other_.close_process(process);
}

}  // namespace x11_engines
