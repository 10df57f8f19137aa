#pragma once
// The scheduling priority of a thread of this machine's program.

namespace platform::host {

// Puts the calling thread last in line for the processor (nice 19); the threads it starts from
// then on inherit that. For work that must never take time from the rest of the program.
void lower_this_threads_priority();

}  // namespace platform::host
