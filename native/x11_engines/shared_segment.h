#pragma once
// A System V shared-memory segment that the X server has attached as well (MIT-SHM): pictures
// pass through it between the server and this process with no copy in the socket.

#include <xcb/shm.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "x11_engines/connection.h"

namespace x11_engines {

class SharedSegment {
 public:
  // Nothing when the segment cannot be made or the server does not attach it.
  static std::shared_ptr<SharedSegment> make(std::shared_ptr<Connection> connection, std::size_t size);
  ~SharedSegment();
  SharedSegment(const SharedSegment&) = delete;
  SharedSegment& operator=(const SharedSegment&) = delete;

  std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  xcb_shm_seg_t id() const { return seg_; }

 private:
  SharedSegment() = default;
  std::shared_ptr<Connection> connection_;
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  xcb_shm_seg_t seg_ = 0;
};

}  // namespace x11_engines
