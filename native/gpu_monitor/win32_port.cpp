// The Windows port: the adapters through DXGI and one live PDH query. Where a counter cannot be
// added (wine has no GPU counters, nor "Processor Information") the monitor keeps it absent and
// never asks PDH for its instances: wine's PdhGetFormattedCounterArrayW is a stub that would stop
// the process.
#include "gpu_monitor/port.h"

#include <windows.h>
#include <dxgi.h>
#include <pdh.h>
#include <pdhmsg.h>

#include <array>
#include <cstring>
#include <vector>

#include "platform/utf16.h"

namespace gpu_monitor {

namespace {

// Without the no-cap flag PDH limits values to 100. The monitor does its own clamping, after
// summing the engine instances.
constexpr DWORD kFormat = PDH_FMT_DOUBLE | PDH_FMT_NOCAP100;

// The (*) asks for all instances, so one counter handle yields a whole array.
const wchar_t* counter_path(Counter counter) {
  switch (counter) {
    case Counter::engine:
      return L"\\GPU Engine(*)\\Utilization Percentage";
    case Counter::memory:
      return L"\\GPU Adapter Memory(*)\\Dedicated Usage";
    case Counter::processor:
      return L"\\Processor Information(*)\\% Processor Time";
  }
  return L"";
}

// Stops at the NUL or after `most` units, so text that fills its field without a terminator is not
// overrun. wchar_t is 16 bits on Windows, which makes the cast to char16_t fit.
std::string utf8(const wchar_t* text, std::size_t most) {
  std::size_t length = 0;
  while (length < most && text[length] != L'\0') ++length;
  return platform::from_utf16(std::u16string_view(reinterpret_cast<const char16_t*>(text), length));
}

// Holds one COM reference and releases it at the end of the scope, so the early return and the
// continue in adapters() need no release of their own.
template <typename Interface>
struct Released {
  Interface* pointer = nullptr;
  ~Released() {
    if (pointer) pointer->Release();
  }
};

class Win32Port final : public Port {
 public:
  ~Win32Port() override { close_query(); }

  std::optional<std::vector<std::optional<AdapterDesc>>> adapters() override {
    Released<IDXGIFactory1> factory;
    if (FAILED(::CreateDXGIFactory1(__uuidof(IDXGIFactory1), reinterpret_cast<void**>(&factory.pointer))) ||
        !factory.pointer) {
      return std::nullopt;
    }
    std::vector<std::optional<AdapterDesc>> list;
    for (UINT index = 0;; ++index) {
      Released<IDXGIAdapter1> adapter;
      const HRESULT found = factory.pointer->EnumAdapters1(index, &adapter.pointer);
      // Running past the last adapter is the normal end of the loop. A null pointer ends it too,
      // whatever the result code.
      if (found == DXGI_ERROR_NOT_FOUND || !adapter.pointer) break;
      DXGI_ADAPTER_DESC1 desc{};
      if (FAILED(adapter.pointer->GetDesc1(&desc))) {
        // A failed description costs only this entry, and the adapters after it are still listed.
        list.push_back(std::nullopt);
        continue;
      }
      AdapterDesc entry;
      entry.description = utf8(desc.Description, std::size(desc.Description));
      entry.vendor_id = desc.VendorId;
      entry.dedicated_video_memory = desc.DedicatedVideoMemory;
      entry.luid_low = desc.AdapterLuid.LowPart;
      entry.luid_high = desc.AdapterLuid.HighPart;
      entry.flags = desc.Flags;
      list.push_back(std::move(entry));
    }
    return list;
  }

  bool open_query() override { return ::PdhOpenQueryW(nullptr, 0, &query_) == ERROR_SUCCESS; }

  bool add_counter(Counter counter) override {
    PDH_HCOUNTER handle = nullptr;
    // The English variant takes these paths whatever the display language of Windows is.
    if (!query_ || ::PdhAddEnglishCounterW(query_, counter_path(counter), 0, &handle) != ERROR_SUCCESS) return false;
    // The enum value is the index, so `counters_` needs a slot for each Counter. A slot stays null
    // unless its counter was added, and the two array calls test for that.
    counters_[static_cast<std::size_t>(counter)] = handle;
    return true;
  }

  // One call refreshes every counter of the query, so the arrays read afterwards belong to the
  // same moment.
  bool collect() override { return query_ && ::PdhCollectQueryData(query_) == ERROR_SUCCESS; }

  ArraySize array_size(Counter counter) override {
    const PDH_HCOUNTER handle = counters_[static_cast<std::size_t>(counter)];
    if (!handle) return {static_cast<std::uint32_t>(PDH_INVALID_HANDLE), 0};
    DWORD bytes = 0, count = 0;
    // With no buffer and a size of 0, PDH answers PDH_MORE_DATA and puts the needed size in
    // `bytes`.
    const PDH_STATUS status = ::PdhGetFormattedCounterArrayW(handle, kFormat, &bytes, &count, nullptr);
    return {static_cast<std::uint32_t>(status), bytes};
  }

  std::optional<std::vector<CounterItem>> array_items(Counter counter, std::size_t buffer_bytes) override {
    const PDH_HCOUNTER handle = counters_[static_cast<std::size_t>(counter)];
    if (!handle) return std::nullopt;
    // Zeroed, in items' alignment: the array's items come first, their names after them.
    std::vector<PDH_FMT_COUNTERVALUE_ITEM_W> buffer((buffer_bytes + sizeof(PDH_FMT_COUNTERVALUE_ITEM_W) - 1) /
                                                    sizeof(PDH_FMT_COUNTERVALUE_ITEM_W));
    std::memset(buffer.data(), 0, buffer.size() * sizeof buffer[0]);
    // PDH is told the requested size, not the rounded one: with 24-byte items, 100 bytes make 5
    // elements, or 120 bytes, of which 100 are offered.
    DWORD bytes = static_cast<DWORD>(buffer_bytes), count = 0;
    if (::PdhGetFormattedCounterArrayW(handle, kFormat, &bytes, &count, buffer.data()) != ERROR_SUCCESS) {
      return std::nullopt;
    }
    // The names sit in the same buffer: none is read past its end.
    const auto* first = reinterpret_cast<const char*>(buffer.data());
    const auto* end = first + buffer_bytes;
    std::vector<CounterItem> items;
    items.reserve(count);
    // The count comes from PDH, so the buffer's own size bounds the loop as well.
    for (DWORD i = 0; i < count && i < buffer.size(); ++i) {
      const PDH_FMT_COUNTERVALUE_ITEM_W& item = buffer[i];
      CounterItem entry;
      const auto* name = reinterpret_cast<const char*>(item.szName);
      // A name that points outside the buffer is left empty. The monitor then skips the item, as
      // it matches neither an adapter nor a processor.
      if (name >= first && name < end) {
        // The limit is the whole units left before the end: 10 remaining bytes allow 5.
        entry.name = utf8(item.szName, static_cast<std::size_t>(end - name) / sizeof(wchar_t));
      }
      entry.status = item.FmtValue.CStatus;
      // doubleValue is the member to read because kFormat asks for doubles. The status goes along
      // unchecked, and the monitor filters on it.
      entry.value = item.FmtValue.doubleValue;
      items.push_back(std::move(entry));
    }
    return items;
  }

  // Can run twice, from the monitor and again from the destructor, because the handle is nulled.
  // Closing a query also ends its counters, so their handles are cleared with it.
  void close_query() override {
    if (query_) ::PdhCloseQuery(query_);
    query_ = nullptr;
    counters_.fill(nullptr);
  }

 private:
  PDH_HQUERY query_ = nullptr;
  std::array<PDH_HCOUNTER, 3> counters_{};
};

}  // namespace

std::unique_ptr<Port> host_port() { return std::make_unique<Win32Port>(); }

}  // namespace gpu_monitor
