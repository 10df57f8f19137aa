/*
 * Creates a kernel segment, maps it into this process and has the X server attach it, giving back
 * what was made if a step fails. The object owns the mapping and shares the connection, which it
 * needs to detach at its end.
 */
#include "x11_engines/shared_segment.h"

#include <sys/ipc.h>
#include <sys/shm.h>

namespace x11_engines {

std::shared_ptr<SharedSegment> SharedSegment::make(std::shared_ptr<Connection> connection, std::size_t size) {
  if (!connection || !connection->ok() || size == 0) return nullptr;
  const int id = ::shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
  if (id < 0) return nullptr;
  void* at = ::shmat(id, nullptr, 0);
  // shmat reports failure as -1, not null. Nobody is attached yet, so the removal frees the
  // segment at once.
  if (at == reinterpret_cast<void*>(-1)) {
    ::shmctl(id, IPC_RMID, nullptr);
    return nullptr;
  }
  // From here on the destructor undoes the mapping on every return.
  std::shared_ptr<SharedSegment> segment(new SharedSegment());
  segment->connection_ = connection;
  segment->data_ = static_cast<std::uint8_t*>(at);
  segment->size_ = size;
  segment->seg_ = xcb_generate_id(connection->get());
  const bool attached = connection->check(xcb_shm_attach_checked(connection->get(), segment->seg_, static_cast<std::uint32_t>(id), 0));
  // Marked for removal once both sides are attached: it goes with the last detach, even when this
  // process is killed.
  ::shmctl(id, IPC_RMID, nullptr);
  if (!attached) {
    // Zero keeps the destructor from detaching what the server never attached; the local mapping
    // is still released.
    segment->seg_ = 0;
    return nullptr;
  }
  return segment;
}

SharedSegment::~SharedSegment() {
  if (seg_) {
    xcb_shm_detach(connection_->get(), seg_);
    // Nothing waits for a reply here, so the flush is what sends the detach.
    xcb_flush(connection_->get());
  }
  if (data_) ::shmdt(data_);
}

}  // namespace x11_engines
