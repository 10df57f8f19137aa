/*
 * Turns raw counter instances into one GPU sample and a list of processor loads. The constructor
 * picks the hardware adapter with the most dedicated memory, stores its fixed facts in a template
 * and opens the query. Each collect() copies that template and fills in what it could measure, so
 * a failure at any stage leaves NaN. core_loads() does not collect: it reads the arrays of the
 * latest collection, so collect() has to come first for fresh values.
 */
#include "gpu_monitor/monitor.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <utility>

namespace {

constexpr std::size_t kLargestArray = 0x400000;  // 4 MiB per counter

// Cut at a character boundary so the field stays NUL-terminated whole characters.
void copy_name(char (&field)[128], const std::string& text) {
  // At most 127 bytes are kept. If byte 127 of a longer text continues a character that began at
  // byte 126, the length drops to 126 and the whole character goes.
  std::size_t length = std::min<std::size_t>(text.size(), sizeof field - 1);
  while (length > 0 && length < text.size() && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
  std::memset(field, 0, sizeof field);
  std::memcpy(field, text.data(), length);
}

}  // namespace

GpuMonitor::GpuMonitor(std::unique_ptr<gpu_monitor::Port> port) : port_(std::move(port)) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  sample_template_.utilization = sample_template_.dedicated_used = sample_template_.dedicated_total = nan;
  auto adapters = port_->adapters();
  if (!adapters) return;
  std::optional<gpu_monitor::AdapterDesc> chosen;
  for (const auto& adapter : *adapters) {
    if (!adapter || (adapter->flags & gpu_monitor::kAdapterFlagSoftware)) continue;
    if (adapter->vendor_id == gpu_monitor::kNvidiaVendorId) ++sample_template_.nvidia_adapters;
    // The strict comparison keeps the earlier adapter when two have equal memory.
    if (!chosen || adapter->dedicated_video_memory > chosen->dedicated_video_memory) chosen = adapter;
  }
  if (!chosen) return;
  sample_template_.dedicated_total = static_cast<double>(chosen->dedicated_video_memory);
  sample_template_.vendor_id = chosen->vendor_id;
  copy_name(sample_template_.adapter_name, chosen->description);
  char prefix[64];
  // High part 0 and low part 0xD1A3 give "luid_0x00000000_0x0000d1a3_phys_", the form in which the
  // GPU instance names carry the adapter.
  std::snprintf(prefix, sizeof prefix, "luid_0x%08x_0x%08x_phys_", static_cast<std::uint32_t>(chosen->luid_high),
                chosen->luid_low);
  luid_prefix_ = prefix;

  query_ = port_->open_query();
  if (!query_) return;
  engine_counter_ = port_->add_counter(gpu_monitor::Counter::engine);
  memory_counter_ = port_->add_counter(gpu_monitor::Counter::memory);
  // All counters are added before the first collection, whose result is dropped: a rate needs two
  // readings, and this one is the baseline for the first sample.
  processor_counter_ = port_->add_counter(gpu_monitor::Counter::processor);
  (void)port_->collect();
}

GpuMonitor::~GpuMonitor() {
  if (query_) port_->close_query();
}

std::vector<gpu_monitor::CounterItem> GpuMonitor::usable_items(gpu_monitor::Counter counter, bool added) {
  std::vector<gpu_monitor::CounterItem> usable;
  if (!added) return usable;
  const gpu_monitor::ArraySize size = port_->array_size(counter);
  // The size call has no buffer, so "more data" is its normal answer. Any other status, or a size
  // over the limit, yields no items.
  if (size.status != gpu_monitor::kPdhMoreData || size.bytes > kLargestArray) return usable;
  auto items = port_->array_items(counter, size.bytes);
  if (!items) return usable;
  for (auto& item : *items) {
    if ((item.status == gpu_monitor::kStatusValid || item.status == gpu_monitor::kStatusNew) &&
        std::isfinite(item.value)) {
      usable.push_back(std::move(item));
    }
  }
  return usable;
}

GpuSample GpuMonitor::collect() {
  GpuSample sample = sample_template_;
  if (!query_ || !port_->collect()) return sample;

  // One total per engine of the chosen adapter, summed over the processes that use it.
  std::map<std::string, double> engines;
  for (const auto& item : usable_items(gpu_monitor::Counter::engine, engine_counter_)) {
    const std::size_t prefix = item.name.find(luid_prefix_);
    if (prefix == std::string::npos || item.name.find("_eng_", prefix) == std::string::npos) continue;
    // Cutting the text before the LUID removes the process part of the name, so two processes at
    // 30 and 25 on one engine add up to 55.
    engines[item.name.substr(prefix)] += std::max(item.value, 0.0);
  }
  bool first = true;
  for (const auto& [name, total] : engines) {
    const double clamped = std::clamp(total, 0.0, 100.0);
    // The busiest engine counts, not the sum. The first one must be assigned, since std::max with
    // the template's NaN as first argument would stay NaN.
    sample.utilization = first ? clamped : std::max(sample.utilization, clamped);
    first = false;
  }

  double used = 0;
  bool matched = false;
  for (const auto& item : usable_items(gpu_monitor::Counter::memory, memory_counter_)) {
    if (item.name.find(luid_prefix_) == std::string::npos) continue;
    used += std::max(item.value, 0.0);
    matched = true;
  }
  // Without a matching instance the value stays NaN, which keeps "not measured" apart from 0
  // bytes.
  if (matched) sample.dedicated_used = used;
  return sample;
}

int32_t GpuMonitor::core_loads(float* loads, int32_t capacity) {
  // The numeric key sorts "0,2" before "0,10", which text order would not, and keeps one load per
  // processor.
  std::map<std::pair<int, int>, float> cores;
  for (const auto& item : usable_items(gpu_monitor::Counter::processor, query_ && processor_counter_)) {
    if (item.name.find("Total") != std::string::npos) continue;
    int group = 0, number = 0;
    if (std::sscanf(item.name.c_str(), "%d,%d", &group, &number) != 2) continue;
    cores[{group, number}] = static_cast<float>(std::clamp(item.value, 0.0, 100.0));
  }
  int32_t written = 0;
  for (const auto& [key, load] : cores) {
    if (written >= capacity) break;
    loads[written++] = load;
  }
  return written;
}
