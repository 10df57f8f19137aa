/*
 * Gathers one metrics sample from system counters, a GPU monitor and two command-line tools. The
 * collector carries what must survive between samples: earlier processor readings for differences,
 * the last memory status, the cached nvidia-smi answer and the ping history. Monitor values take
 * precedence and nvidia-smi fills only the gaps. Tools arrive as callables, which run a child
 * process under a time limit and hand its text to the parsers here. A source that fails leaves its
 * value absent or at its default, and the collection goes on.
 */
#include "modules/system_metrics/collection.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <span>

#include "platform/utf16.h"
#include "modules/system_metrics/settings.h"
#include "core/unicode/unicode.h"

namespace system_metrics {

namespace {

using namespace std::chrono_literals;

constexpr std::chrono::milliseconds kPollStep{10};
constexpr double kTwoTo64 = 18446744073709551616.0;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A run of decimal digits as f32; an overlong run reads as infinity, never as nothing.
float digits_value(std::string_view digits) {
  float value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error == std::errc::result_out_of_range) return std::numeric_limits<float>::infinity();
  (void)end;
  return value;
}

// Needs from <= text.size(), since substr throws beyond that. The result is empty when the
// character at from is not a digit.
std::string_view digit_run(std::string_view text, std::size_t from) {
  std::size_t end = from;
  while (end < text.size() && is_digit(text[end])) ++end;
  return text.substr(from, end - from);
}

// The whole piece must be a number, so text such as "[N/A]" or "45 %" gives nothing. The plus sign
// is removed by hand because from_chars does not accept one, and the finite check is needed
// because it does accept "inf" and "nan".
std::optional<double> nvidia_value(std::string_view piece, double limit) {
  piece = unicode::trim_white_space(piece);
  if (piece.starts_with('+')) piece.remove_prefix(1);
  if (piece.empty()) return std::nullopt;
  double value = 0;
  const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  if (error != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
  if (!std::isfinite(value) || value < 0 || value > limit) return std::nullopt;
  return value;
}

// NaN marks a value the monitor did not supply and fails here, along with negative and oversized
// ones.
bool usable(double value, double high) { return std::isfinite(value) && value >= 0 && value <= high; }

std::string adapter_name(const GpuSample& gpu) {
  // The search is bounded by the array, so a name that fills it without a terminator is taken
  // whole.
  const char* end = static_cast<const char*>(std::memchr(gpu.adapter_name, 0, sizeof gpu.adapter_name));
  const std::string_view bytes(gpu.adapter_name, end ? static_cast<std::size_t>(end - gpu.adapter_name)
                                                      : sizeof gpu.adapter_name);
  if (unicode::is_valid_utf8(bytes)) return std::string(bytes);
  return platform::from_utf16(platform::to_utf16(bytes));
}

// Up to one byte past the limit, so an over-long output is told from one that just fits.
std::optional<std::string> read_tool_output(platform::ReadPipe& pipe) {
  std::string output;
  std::uint8_t buffer[kToolOutputLimit + 1];
  while (output.size() <= kToolOutputLimit) {
    // After exactly 4096 bytes one more byte is requested: end of stream accepts the output, while
    // a byte brings the size to 4097 and ends the loop with nothing.
    auto got = pipe.read(std::span(buffer, kToolOutputLimit + 1 - output.size()));
    if (!got) return std::nullopt;
    if (*got == 0) return output;
    output.append(reinterpret_cast<const char*>(buffer), *got);
  }
  return std::nullopt;
}

}  // namespace

NvidiaSmiReading parse_nvidia_smi(std::string_view output) {
  std::string_view line = output.substr(0, output.find('\n'));
  // A carriage return is dropped only where a newline followed it. "45, 60, 1024, 8192\r\n" yields
  // 45, 60, 1024 and 8192, the blanks being trimmed per value.
  if (line.size() < output.size() && line.ends_with('\r')) line.remove_suffix(1);
  std::optional<double> values[4];
  const double limits[4] = {150, 150, 4294967295.0, 4294967295.0};
  std::size_t start = 0;
  for (int i = 0; i < 4; ++i) {
    const std::size_t comma = line.find(',', start);
    values[i] = nvidia_value(line.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start),
                             limits[i]);
    // A short line leaves the remaining values absent; text after a fourth comma is ignored.
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  NvidiaSmiReading reading;
  reading.utilization_pct = values[0];
  reading.temperature_c = values[1];
  reading.memory_used_mib = values[2];
  reading.memory_total_mib = values[3];
  return reading;
}

// Looks for "TTL=" or "hlim" in any letter case, because these survive translation of the words
// around them. In "time=14ms TTL=57" the last sign before the marker precedes 14, so the time is
// 14; "time<1ms TTL=128" gives 1. No marker means loss 100, while a marker without a readable time
// means loss 0 and no time.
PingReply parse_ping_reply(std::string_view output) {
  if (output.size() < 4) return {std::nullopt, 100};
  using unicode::ascii_lower;
  std::size_t marker = std::string_view::npos;
  for (std::size_t m = 0; m + 4 <= output.size(); ++m) {
    const char a = ascii_lower(output[m]), b = ascii_lower(output[m + 1]), c = ascii_lower(output[m + 2]),
               d = ascii_lower(output[m + 3]);
    if ((a == 't' && b == 't' && c == 'l' && output[m + 3] == '=') || (a == 'h' && b == 'l' && c == 'i' && d == 'm')) {
      marker = m;
      break;
    }
  }
  if (marker == std::string_view::npos) return {std::nullopt, 100};
  const std::size_t sign = marker == 0 ? std::string_view::npos : output.substr(0, marker).find_last_of("<=");
  if (sign == std::string_view::npos) return {std::nullopt, 0};
  std::size_t from = sign + 1;
  while (from < marker && !is_digit(output[from])) ++from;
  const std::string_view digits = digit_run(output, from);
  if (digits.empty()) return {std::nullopt, 0};
  return {digits_value(digits), 0};
}

// Serves replies without a marker, such as "time<1ms" at the end of a line, which gives 1. The
// digit must follow the sign directly, so a summary line with "Sent = 1" is skipped.
std::optional<float> scan_ping_lines(std::string_view output) {
  std::size_t start = 0;
  while (start < output.size()) {
    std::size_t end = output.find('\n', start);
    if (end == std::string_view::npos) end = output.size();
    const std::string_view line = output.substr(start, end - start);
    start = end + 1;
    if (line.empty()) continue;
    const std::size_t sign = line.find_last_of("<=");
    if (sign == std::string_view::npos || sign + 1 >= line.size() || !is_digit(line[sign + 1])) continue;
    return digits_value(digit_run(line, sign + 1));
  }
  return std::nullopt;
}

MetricsCollector::MetricsCollector(platform::SystemInfo& system_info) {
  // Gives the first collection something to subtract from; if the read fails, that collection only
  // stores a baseline and has no processor load.
  if (auto times = system_info.system_times()) cpu_times = CpuTimes{times->idle, times->kernel + times->user};
  monitor = gpu_monitor_create();
}

MetricsCollector::~MetricsCollector() { gpu_monitor_destroy(monitor); }

std::optional<std::string> run_tool(platform::Children& children, platform::Clock& clock,
                                    const std::filesystem::path& program, const std::vector<std::string>& arguments,
                                    std::chrono::nanoseconds extra_wait) {
  auto file = children.open_program(program);
  if (!file) return std::nullopt;
  platform::ChildOptions options;
  options.pipe_error = false;
  auto started = children.start(**file, arguments, options);
  if (!started) return std::nullopt;
  platform::Child& child = **started;
  // Waiting after the kill lets the child finish ending before its handle is released; both
  // results are ignored because the answer is already nothing.
  const auto stop = [&child] {
    (void)child.kill();
    (void)child.wait();
    return std::nullopt;
  };
  const auto start = clock.now();
  const auto limit = std::chrono::nanoseconds(1s) + extra_wait;
  while (true) {
    // The exit is checked before the limit, so a child that ended during the last sleep still
    // counts.
    auto ended = child.try_wait();
    if (!ended) return stop();
    if (*ended) {
      if (**ended != 0) return std::nullopt;
      auto pipe = child.take_stdout();
      if (!pipe) return std::nullopt;
      return read_tool_output(*pipe);
    }
    if (clock.now() - start >= limit) return stop();
    clock.sleep_for(kPollStep);
  }
}

Tools system_tools(platform::Platform& system) {
  // The returned callables hold a reference to the platform, which must outlive them. The name is
  // kept as a view, which is fine for string literals only. Ping gets 1.5 s in total, well above
  // the 450 ms reply timeout passed to it.
  auto tool = [&system](std::string_view name, std::chrono::nanoseconds extra_wait) {
    return [&system, name, extra_wait](const std::vector<std::string>& arguments) {
      // A tool is a real process that runs in real time, so its limit is kept on the machine's
      // clock: on a test clock that only its test moves, the wait would never end.
      platform::SystemClock machine;
      // By full path: a program of the same name in the current or application folder is never run.
      return run_tool(system.children, machine, system.system_info.system_directory() / name, arguments,
                      extra_wait);
    };
  };
  return Tools{tool("nvidia-smi.exe", 0ns), tool("ping.exe", 500ms)};
}

Sample collect_system_metrics(MetricsCollector& collector, const Settings& settings, platform::Platform& system,
                              const Tools& tools) {
  platform::Clock& clock = system.clock;
  const auto started = clock.now();
  Sample sample;

  // Processor load since the previous reading.
  if (auto times = system.system_info.system_times()) {
    const std::uint64_t total = times->kernel + times->user;
    // Requiring growth rules out both division by zero and unsigned wrap-around. The total has to
    // include idle time: an idle growth of 600 in a total growth of 800 gives a load of 25
    // percent.
    if (collector.cpu_times && total > collector.cpu_times->total) {
      const std::uint64_t idle_delta = times->idle > collector.cpu_times->idle ? times->idle - collector.cpu_times->idle : 0;
      const double share = static_cast<double>(idle_delta) / static_cast<double>(total - collector.cpu_times->total);
      sample.cpu = static_cast<float>(std::clamp((1.0 - share) * 100.0, 0.0, 100.0));
    }
    collector.cpu_times = MetricsCollector::CpuTimes{times->idle, total};
  }

  // A failed read keeps the previous status, so memory use is then computed from the older values.
  if (auto memory = system.system_info.memory_status()) collector.memory = *memory;

  // GPU from the monitor.
  GpuSample gpu{};
  // Filled with NaN beforehand so that fields the monitor leaves alone count as missing instead of
  // as a real zero.
  gpu.utilization = gpu.dedicated_used = gpu.dedicated_total = std::numeric_limits<double>::quiet_NaN();
  (void)gpu_monitor_sample(collector.monitor, &gpu);
  if (usable(gpu.utilization, 100)) sample.gpuLoad = gpu.utilization;
  if (usable(gpu.dedicated_used, kTwoTo64)) sample.vramUsed = gpu.dedicated_used;
  if (usable(gpu.dedicated_total, kTwoTo64) && gpu.dedicated_total > 0) sample.vramTotal = gpu.dedicated_total;

  // nvidia-smi fills in, for a single NVIDIA adapter only.
  if (gpu.vendor_id == kNvidiaVendor && gpu.nvidia_adapters == 1) {
    // An empty answer is cached too, so a failing tool is retried after five seconds and not on
    // each collection. The age counts from the end of the run.
    if (!collector.nvidia_cache || clock.now() - collector.nvidia_cache->taken_at >= kNvidiaSmiPeriod) {
      auto output = tools.nvidia_smi({"--query-gpu=utilization.gpu,temperature.gpu,memory.used,memory.total",
                                      "--format=csv,noheader,nounits"});
      NvidiaSmiReading reading;
      if (output && unicode::is_valid_utf8(*output)) reading = parse_nvidia_smi(*output);
      reading.taken_at = clock.now();
      collector.nvidia_cache = reading;
    }
    const NvidiaSmiReading& cache = *collector.nvidia_cache;
    // The parser admits up to 150, but a load above 100 is left out here.
    if (!sample.gpuLoad && cache.utilization_pct && *cache.utilization_pct <= 100) sample.gpuLoad = cache.utilization_pct;
    // The tool reports MiB and the sample holds bytes: 1024 becomes 1073741824.
    if (!sample.vramUsed && cache.memory_used_mib) sample.vramUsed = *cache.memory_used_mib * 1048576.0;
    if (!sample.vramTotal && cache.memory_total_mib) sample.vramTotal = *cache.memory_total_mib * 1048576.0;
    sample.gpuTemp = cache.temperature_c;
  }

  // Ping.
  if (!ping_host_valid(settings.pingHost)) {
    sample.pingMessage = std::string(kInvalidHostText);
  } else if (auto output = tools.ping({"-n", "1", "-w", "450", settings.pingHost}); !output) {
    sample.packetLoss = 100;
    sample.pingMessage = std::string(kNoPingReplyText);
  } else {
    const PingReply reply = parse_ping_reply(*output);
    // The marker parser goes first because the line scan takes the last sign, which in "time=14ms
    // TTL=57" would yield 57.
    if (reply.time_ms) {
      sample.ping = reply.time_ms;
      sample.packetLoss = 0;
    } else if (auto scanned = scan_ping_lines(*output)) {
      sample.ping = scanned;
      sample.packetLoss = 0;
    } else {
      sample.packetLoss = reply.loss;
      sample.pingMessage = std::string(kNoPingTimeText);
    }
  }
  // Trimming before the push keeps the history at 60 entries or fewer. Failed attempts and invalid
  // hosts add an empty entry, so positions still match collections.
  if (collector.ping_history.size() >= kPingHistoryLength) collector.ping_history.pop_front();
  collector.ping_history.push_back(sample.ping);

  const auto since_epoch = clock.wall_now().time_since_epoch();
  // A clock set before 1970 gives 0, as a negative count would wrap to a huge unsigned number.
  sample.timestamp = since_epoch.count() < 0
                         ? 0
                         : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());

  // With no status ever read, ram stays 0. With 16 GB in total and 4 GB available it is 75.
  if (collector.memory && collector.memory->total_bytes > 0) {
    const double total = static_cast<double>(collector.memory->total_bytes);
    const double available = static_cast<double>(collector.memory->available_bytes);
    sample.ram = (total - available) / total * 100.0;
  }

  if (settings.perCore) {
    std::vector<float> loads(1024);
    const int32_t written = cpu_core_loads(collector.monitor, loads.data(), 1024);
    // The count is clamped before resizing, so a negative result gives an empty list.
    loads.resize(static_cast<std::size_t>(std::clamp<int32_t>(written, 0, 1024)));
    sample.cpuCores = std::move(loads);
  }

  sample.gpuName = adapter_name(gpu);
  sample.pingHistory.assign(collector.ping_history.begin(), collector.ping_history.end());

  // The program's own share of all processors.
  if (auto times = system.system_info.current_process_times()) {
    const auto now = clock.now();
    const std::uint64_t cpu = times->kernel + times->user;
    const auto previous = collector.process_times;
    // Stored before the difference is taken, so the next collection always measures from this one;
    // the first only sets the baseline.
    collector.process_times = MetricsCollector::ProcessReading{now, cpu};
    if (previous) {
      const double elapsed = std::max(0.0, std::chrono::duration<double>(now - previous->at).count());
      if (elapsed > 0) {
        const std::uint32_t reported = system.system_info.processor_count();
        const double processors = reported == 0 ? 1.0 : static_cast<double>(reported);
        const double delta = cpu > previous->cpu ? static_cast<double>(cpu - previous->cpu) : 0.0;
        // Ten million 100-ns units make a second. A growth of 20,000,000 over 1 s on 8 processors
        // is 2 / 1 / 8, or 25 percent.
        sample.ownCpu = std::min(delta / 10'000'000.0 / elapsed / processors * 100.0, 100.0);
      }
    }
  }

  // Covers the tool runs as well, so a slow ping shows up here.
  sample.sampleMs =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - started).count());
  sample.settings = settings;
  return sample;
}

}  // namespace system_metrics
