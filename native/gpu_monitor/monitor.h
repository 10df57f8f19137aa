#pragma once
// The monitor behind the C handle: the adapter chosen once, the query and its three counters, and
// the counter arithmetic.

#include <memory>
#include <string>
#include <vector>

#include "gpu_monitor/gpu_monitor.h"
#include "gpu_monitor/port.h"

struct GpuMonitor {
 public:
  explicit GpuMonitor(std::unique_ptr<gpu_monitor::Port> port);
  ~GpuMonitor();
  GpuMonitor(const GpuMonitor&) = delete;
  GpuMonitor& operator=(const GpuMonitor&) = delete;

  GpuSample collect();
  // From the most recent collection; at most capacity values.
  int32_t core_loads(float* loads, int32_t capacity);

 private:
  std::vector<gpu_monitor::CounterItem> usable_items(gpu_monitor::Counter counter, bool added);

  std::unique_ptr<gpu_monitor::Port> port_;
  bool query_ = false;
  bool engine_counter_ = false;
  bool memory_counter_ = false;
  bool processor_counter_ = false;
  GpuSample sample_template_{};
  std::string luid_prefix_;
};
