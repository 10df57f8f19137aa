#pragma once
// The simulated adapters and counter instances of the state folder (state file "gpu"), and how
// tests script them. Without scripted processor instances the processor counter reports this
// machine's real per-processor loads from /proc/stat, as instances "<group>,<number>" (64
// processors to a group) with "_Total" and "<group>,_Total".
//
// Fault names (Windows or PDH codes): "gpu.factory", "gpu.open_query", "gpu.collect",
// "gpu.add_counter.<c>", "gpu.array_size.<c>" (the code is the size call's status),
// "gpu.array_data.<c>", with <c> one of engine, memory, processor.

#include <cstdint>
#include <string>

#include "gpu_monitor/port.h"
#include "platform/host/state_folder.h"

namespace gpu_monitor {

std::unique_ptr<Port> host_port(platform::host::StateFolder folder);

namespace script {

struct Adapter {
  AdapterDesc desc;
  bool desc_fails = false;  // GetDesc1 fails for this one
};

void add_adapter(const platform::host::StateFolder& folder, const Adapter& adapter);
// One instance of a counter's array; value text may be "nan" or "inf".
void add_instance(const platform::host::StateFolder& folder, Counter counter, const std::string& name, double value,
                  std::uint32_t status = kStatusValid);
// The size the size call reports for a counter's array instead of the true one.
void set_array_bytes(const platform::host::StateFolder& folder, Counter counter, std::size_t bytes);

}  // namespace script

}  // namespace gpu_monitor
