/*
 * Answers the monitor's port calls on a host without the Windows counters, from records in the
 * state folder and from /proc/stat. collect() takes one snapshot of the records, and the size and
 * data calls that follow read only that snapshot, so both describe the same moment. When the
 * records script no processor instance, collect() derives the loads from tick counts and keeps
 * them for the next call to subtract. The script functions at the end append the records that the
 * port parses, so the field order of writer and reader must stay in step.
 */
#include "gpu_monitor/host_port.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <system_error>

namespace gpu_monitor {

namespace {

constexpr std::string_view kFile = "gpu";
constexpr std::size_t kItemBytes = 24;  // one PDH_FMT_COUNTERVALUE_ITEM_W besides its name

const char* counter_name(Counter counter) {
  switch (counter) {
    case Counter::engine:
      return "engine";
    case Counter::memory:
      return "memory";
    case Counter::processor:
      return "processor";
  }
  return "";
}

// Base 0 accepts decimal and 0x-prefixed text, so "0x10DE" gives 4318, while a leading 0 means
// octal. Text that is no number gives 0.
std::uint64_t number(const std::string& text) { return std::strtoull(text.c_str(), nullptr, 0); }

// Running counts, not loads: a load comes from the difference between two readings. idle includes
// the time spent waiting for I/O.
struct CpuTicks {
  std::uint64_t idle = 0;
  std::uint64_t total = 0;
};

// cpuN lines of /proc/stat.
std::map<int, CpuTicks> read_processor_ticks() {
  std::map<int, CpuTicks> ticks;
  std::ifstream in("/proc/stat");
  std::string line;
  while (std::getline(in, line)) {
    // The digit test skips the summary line, whose "cpu" is followed by a space.
    if (!line.starts_with("cpu") || line.size() < 4 || line[3] < '0' || line[3] > '9') continue;
    std::istringstream fields(line.substr(3));
    int index = 0;
    std::uint64_t user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0, steal = 0;
    if (!(fields >> index >> user >> nice >> system >> idle >> iowait >> irq >> softirq)) continue;
    // A line that ends before the steal field still counts, with no stolen time.
    if (!(fields >> steal)) steal = 0;
    ticks[index] = CpuTicks{idle + iowait, user + nice + system + idle + iowait + irq + softirq + steal};
  }
  return ticks;
}

class HostPort final : public Port {
 public:
  explicit HostPort(platform::host::StateFolder folder) : folder_(std::move(folder)) {}

  std::optional<std::vector<std::optional<AdapterDesc>>> adapters() override {
    if (fault("gpu.factory")) return std::nullopt;
    std::vector<std::optional<AdapterDesc>> list;
    for (const auto& r : records()) {
      // Records of other kinds share the file, and an adapter record without exactly eight fields
      // is passed over.
      if (r.size() != 8 || r[0] != "adapter") continue;
      // The entry keeps its place in the list but has no description, as when GetDesc1 fails on
      // Windows.
      if (r[7] == "1") {
        list.push_back(std::nullopt);
        continue;
      }
      AdapterDesc desc;
      desc.vendor_id = static_cast<std::uint32_t>(number(r[1]));
      desc.dedicated_video_memory = number(r[2]);
      desc.luid_high = static_cast<std::int32_t>(std::strtoll(r[3].c_str(), nullptr, 0));
      desc.luid_low = static_cast<std::uint32_t>(number(r[4]));
      desc.flags = static_cast<std::uint32_t>(number(r[5]));
      desc.description = r[6];
      list.push_back(desc);
    }
    return list;
  }

  bool open_query() override { return !fault("gpu.open_query"); }

  bool add_counter(Counter counter) override {
    return !fault(std::string("gpu.add_counter.") + counter_name(counter));
  }

  bool collect() override {
    // A failed collection leaves before anything is cleared, so the arrays and ticks of the
    // previous one stay in place.
    if (fault("gpu.collect")) return false;
    // The arrays until the next collection are those of this moment.
    scripted_.clear();
    array_bytes_.clear();
    bool scripted_processors = false;
    for (const auto& r : records()) {
      if (r.size() == 5 && r[0] == "instance") {
        scripted_[r[1]].push_back(CounterItem{r[2], static_cast<std::uint32_t>(number(r[3])), std::strtod(r[4].c_str(), nullptr)});
        if (r[1] == "processor") scripted_processors = true;
      } else if (r.size() == 3 && r[0] == "array_bytes") {
        // With several records for one counter the last one wins.
        array_bytes_[r[1]] = static_cast<std::size_t>(number(r[2]));
      }
    }
    // One scripted processor instance is enough to replace all real loads. The stored ticks are
    // then left as they were.
    if (!scripted_processors) real_processors();
    return true;
  }

  // The reported size is an injected status with 0 bytes, else a scripted size, else the computed
  // one: an instance named "_Total" takes 24 + 2 * (6 + 1) = 38 bytes. An empty array still
  // reports kPdhMoreData, with 0 bytes.
  ArraySize array_size(Counter counter) override {
    const std::string name = counter_name(counter);
    if (auto code = folder_.take_fault("gpu.array_size." + name)) return ArraySize{static_cast<std::uint32_t>(*code), 0};
    if (auto set = array_bytes_.find(name); set != array_bytes_.end()) return ArraySize{kPdhMoreData, set->second};
    std::size_t bytes = 0;
    for (const auto& item : items_of(name)) bytes += kItemBytes + 2 * (item.name.size() + 1);
    return ArraySize{kPdhMoreData, bytes};
  }

  // The buffer size is ignored, so a scripted size changes what array_size() reports but not the
  // items returned here.
  std::optional<std::vector<CounterItem>> array_items(Counter counter, std::size_t) override {
    const std::string name = counter_name(counter);
    if (fault("gpu.array_data." + name)) return std::nullopt;
    return items_of(name);
  }

  void close_query() override {}

 private:
  bool fault(const std::string& call) { return folder_.take_fault(call).has_value(); }

  platform::host::Records records() {
    try {
      return folder_.read(kFile);
    } catch (const std::system_error&) {
      // A read that throws std::system_error counts as no records: adapters() then returns an
      // empty list and the processor loads are the real ones.
      return {};
    }
  }

  std::vector<CounterItem> items_of(const std::string& counter) {
    auto found = scripted_.find(counter);
    return found == scripted_.end() ? std::vector<CounterItem>{} : found->second;
  }

  // Each processor's load since the previous collection; invalid until there is one.
  void real_processors() {
    std::map<int, CpuTicks> now = read_processor_ticks();
    std::vector<CounterItem>& items = scripted_["processor"];
    std::uint64_t idle_sum = 0, total_sum = 0;
    bool all_valid = !now.empty();
    for (const auto& [index, ticks] : now) {
      CounterItem item;
      // Processor 70 becomes "1,6": group 70 / 64, number 70 % 64.
      item.name = std::to_string(index / 64) + "," + std::to_string(index % 64);
      auto before = previous_.find(index);
      if (before != previous_.end()) {
        // Within one clock tick nothing was measured: no load.
        const std::uint64_t total = ticks.total > before->second.total ? ticks.total - before->second.total : 0;
        const std::uint64_t idle = ticks.idle > before->second.idle ? ticks.idle - before->second.idle : 0;
        // With 100 ticks passed and 75 of them idle the load is (1 - 75/100) * 100 = 25. Capping
        // idle at the total keeps the load from going below 0.
        item.value = total ? (1.0 - static_cast<double>(std::min(idle, total)) / static_cast<double>(total)) * 100.0 : 0.0;
        idle_sum += std::min(idle, total);
        total_sum += total;
      } else {
        // Without an earlier reading there is no difference to take. The monitor drops items with
        // this status.
        item.status = kPdhInvalidData;
        all_valid = false;
      }
      items.push_back(item);
    }
    const double overall = total_sum ? (1.0 - static_cast<double>(idle_sum) / static_cast<double>(total_sum)) * 100.0 : 0;
    const std::uint32_t status = all_valid ? kStatusValid : kPdhInvalidData;
    items.push_back(CounterItem{"0,_Total", status, overall});
    items.push_back(CounterItem{"_Total", status, overall});
    // Replacing the whole map forgets processors that are gone, so one that comes back starts as
    // invalid again.
    previous_ = std::move(now);
  }

  platform::host::StateFolder folder_;
  std::map<std::string, std::vector<CounterItem>> scripted_;
  std::map<std::string, std::size_t> array_bytes_;
  std::map<int, CpuTicks> previous_;
};

// 17 significant digits let strtod restore the same double, and "nan" and "inf" survive the round
// trip too.
std::string value_text(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

}  // namespace

std::unique_ptr<Port> host_port(platform::host::StateFolder folder) { return std::make_unique<HostPort>(std::move(folder)); }

std::unique_ptr<Port> host_port() { return host_port(platform::host::StateFolder::from_environment()); }

namespace script {

void add_adapter(const platform::host::StateFolder& folder, const Adapter& adapter) {
  folder.update(kFile, [&](platform::host::Records& records) {
    const AdapterDesc& d = adapter.desc;
    records.push_back({"adapter", std::to_string(d.vendor_id), std::to_string(d.dedicated_video_memory),
                       std::to_string(d.luid_high), std::to_string(d.luid_low), std::to_string(d.flags), d.description,
                       adapter.desc_fails ? "1" : "0"});
    return true;
  });
}

// Appends without looking for the name, so repeated calls give several instances of one name. They
// show up at the next successful collection.
void add_instance(const platform::host::StateFolder& folder, Counter counter, const std::string& name, double value,
                  std::uint32_t status) {
  folder.update(kFile, [&](platform::host::Records& records) {
    records.push_back({"instance", counter_name(counter), name, std::to_string(status), value_text(value)});
    return true;
  });
}

void set_array_bytes(const platform::host::StateFolder& folder, Counter counter, std::size_t bytes) {
  folder.update(kFile, [&](platform::host::Records& records) {
    records.push_back({"array_bytes", counter_name(counter), std::to_string(bytes)});
    return true;
  });
}

}  // namespace script

}  // namespace gpu_monitor
