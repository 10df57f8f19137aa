// The Windows program's port: no DXGI factory and no PDH query yet, so the monitor reports no
// adapter and no GPU load, as it does on a system whose counters are missing.
#include "gpu_monitor/port.h"

namespace gpu_monitor {

namespace {

class UnavailablePort final : public Port {
 public:
  std::optional<std::vector<std::optional<AdapterDesc>>> adapters() override { return std::nullopt; }
  bool open_query() override { return false; }
  bool add_counter(Counter) override { return false; }
  bool collect() override { return false; }
  ArraySize array_size(Counter) override { return {kPdhInvalidData, 0}; }
  std::optional<std::vector<CounterItem>> array_items(Counter, std::size_t) override { return std::nullopt; }
  void close_query() override {}
};

}  // namespace

std::unique_ptr<Port> host_port() { return std::make_unique<UnavailablePort>(); }

}  // namespace gpu_monitor
