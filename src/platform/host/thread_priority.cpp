#include "platform/host/thread_priority.h"

#include <sys/resource.h>
#include <unistd.h>

namespace platform::host {

void lower_this_threads_priority() {
  // Lowering is always allowed; a failure only leaves the thread where it was.
  (void)setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 19);
}

}  // namespace platform::host
