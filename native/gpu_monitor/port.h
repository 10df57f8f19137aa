#pragma once
// What the monitor asks of the system: the display adapters (DXGI) and one performance-counter
// query (PDH) with its formatted instance arrays. The host port answers from the simulated state
// and this machine's processor times.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace gpu_monitor {

inline constexpr std::uint32_t kNvidiaVendorId = 0x10DE;
inline constexpr std::uint32_t kAdapterFlagSoftware = 2;  // DXGI_ADAPTER_FLAG_SOFTWARE
inline constexpr std::uint32_t kPdhMoreData = 0x800007D2;
inline constexpr std::uint32_t kPdhInvalidData = 0xC0000BBA;
inline constexpr std::uint32_t kStatusValid = 0;
inline constexpr std::uint32_t kStatusNew = 1;

struct AdapterDesc {
  std::string description;  // UTF-8 here; the adapter's WCHAR[128] on Windows
  std::uint32_t vendor_id = 0;
  std::uint64_t dedicated_video_memory = 0;
  std::uint32_t luid_low = 0;
  std::int32_t luid_high = 0;
  std::uint32_t flags = 0;
};

enum class Counter { engine, memory, processor };

struct CounterItem {
  std::string name;
  std::uint32_t status = kStatusValid;
  double value = 0;
};

struct ArraySize {
  std::uint32_t status = kPdhMoreData;
  std::size_t bytes = 0;
};

class Port {
 public:
  virtual ~Port() = default;
  // Nothing when the factory cannot be made; an entry is nothing when its description fails.
  virtual std::optional<std::vector<std::optional<AdapterDesc>>> adapters() = 0;
  virtual bool open_query() = 0;
  virtual bool add_counter(Counter counter) = 0;
  virtual bool collect() = 0;
  // The size call without a buffer, then the data call with a buffer of that size.
  virtual ArraySize array_size(Counter counter) = 0;
  virtual std::optional<std::vector<CounterItem>> array_items(Counter counter, std::size_t buffer_bytes) = 0;
  virtual void close_query() = 0;
};

std::unique_ptr<Port> host_port();

}  // namespace gpu_monitor
