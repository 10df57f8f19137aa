// The C boundary: no exception leaves it.
#include "gpu_monitor/gpu_monitor.h"

#include <new>

#include "gpu_monitor/monitor.h"

extern "C" {

GpuMonitor* gpu_monitor_create(void) {
  try {
    return new GpuMonitor(gpu_monitor::host_port());
  } catch (...) {
    return nullptr;
  }
}

void gpu_monitor_destroy(GpuMonitor* monitor) { delete monitor; }

// 1 does not mean that anything was measured: collect() reports absent counters as NaN inside a
// filled record, and 0 is left for null pointers and exceptions.
int32_t gpu_monitor_sample(GpuMonitor* monitor, GpuSample* sample) {
  if (!monitor || !sample) return 0;
  try {
    *sample = monitor->collect();
    return 1;
  } catch (...) {
    return 0;
  }
}

int32_t cpu_core_loads(GpuMonitor* monitor, float* loads, int32_t capacity) {
  if (!monitor || !loads) return 0;
  try {
    // A zero or negative capacity writes nothing and returns 0.
    return monitor->core_loads(loads, capacity);
  } catch (...) {
    return 0;
  }
}
}
