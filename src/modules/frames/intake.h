#pragma once
// PresentMon's CSV lines into per-swap-chain windows of frame times: the line split, the header's
// column map, the two row readers and the store updates with their limits.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "modules/frames/records.h"

namespace frames {

using Instant = std::chrono::steady_clock::time_point;

inline constexpr std::size_t kDirectChains = 16;
inline constexpr std::size_t kProcesses = 32;
inline constexpr std::size_t kChainsPerProcess = 8;
inline constexpr std::size_t kWindowPairs = 4096;
inline constexpr double kWindowSeconds = 5.0;
inline constexpr double kLongestFrameMs = 10000.0;

// Zero-based field positions; Application is optional.
struct CsvColumns {
  std::optional<std::size_t> application;
  std::size_t process_id = 0;
  std::size_t swap_chain = 0;
  std::size_t time = 0;
  std::size_t ms_between = 0;
  friend bool operator==(const CsvColumns&, const CsvColumns&) = default;
};

// The last five seconds (at most 4096 frames) of one swap chain, oldest first.
struct SwapChainWindow {
  std::string address;
  std::deque<std::pair<double, double>> pairs;  // TimeInSeconds, MsBetweenPresents
  std::optional<Instant> lastSample;
};

// Looked up by the row's field text without a copy.
struct AddressHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
};
using ChainMap = std::unordered_map<std::string, SwapChainWindow, AddressHash, std::equal_to<>>;

struct ProcessFrames {
  std::uint32_t pid = 0;
  std::string name;
  Instant lastRow{};
  ChainMap chains;
};

using ProcessMap = std::unordered_map<std::uint32_t, ProcessFrames>;

struct FramesStore {
  Snapshot status;
  ChainMap chains;        // direct collection: the target's swap chains
  ProcessMap processes;   // automatic collection: every process
};

struct DirectRow {
  std::string address;
  double time = 0;
  double ms = 0;
};

struct AutoRow {
  std::string application;
  std::string address;
  double time = 0;
  std::uint32_t pid = 0;
  double ms = 0;
};

// The same rows with their texts as views into the fields they were read from, valid as long as
// those are (the readers' hot path).
struct DirectRowView {
  std::string_view address;
  double time = 0;
  double ms = 0;
};

struct AutoRowView {
  std::string_view application;
  std::string_view address;
  double time = 0;
  std::uint32_t pid = 0;
  double ms = 0;
};

using FieldViews = std::vector<std::string_view>;

// Quotes toggle quoting wherever they stand; "" inside quotes is one quote. Never empty.
std::vector<std::string> split_csv_line(std::string_view line);
// The same into a reused list.
void split_csv_line(std::string_view line, std::vector<std::string>& fields);
// The same over `text` itself, which the unquoted fields overwrite: the views point into it (the
// readers' hot path, no allocation once the list has grown).
void split_csv_in_place(std::string& text, FieldViews& fields);
// "MsBetweenPresents" in any ASCII case.
bool is_header_field(std::string_view field);
std::optional<CsvColumns> parse_csv_header(const std::vector<std::string>& fields);

// "+"? digits, below 2^32.
std::optional<std::uint32_t> parse_pid_field(std::string_view field);
// Sign, digits, fraction, exponent, or inf / infinity / nan in any case; nothing around it.
std::optional<double> parse_number_field(std::string_view field);

std::optional<DirectRow> parse_direct_row(const CsvColumns& columns, const std::vector<std::string>& fields,
                                          std::uint32_t target_pid);
std::optional<AutoRow> parse_auto_row(const CsvColumns& columns, const std::vector<std::string>& fields);
std::optional<DirectRowView> read_direct_row(const CsvColumns& columns, const FieldViews& fields,
                                             std::uint32_t target_pid);
std::optional<AutoRowView> read_auto_row(const CsvColumns& columns, const FieldViews& fields);

// Finite frame time in (0, 10000] ms at a finite time not below 0.
bool valid_sample(double time, double ms);

// Caller holds the store lock.
void push_frame_time(ChainMap& windows, std::size_t limit, std::string_view address, double time, double ms,
                     Instant now);
void ingest_row(FramesStore& store, std::uint32_t own_pid, std::uint32_t pid, std::string_view application,
                std::string_view address, double time, double ms, Instant now);
// The entry with the oldest lastRow; the first met wins a tie. 0 for an empty map.
std::uint32_t oldest_process(const ProcessMap& processes);

// A reader's view of its lines: the column map of the last header. The line is one whole line of
// output with its line end (LF, and a CR before it), which is cut off before the split: PresentMon
// ends its lines with CR LF, and a kept end would hide the last column's name and value.
class LineIntake {
 public:
  enum class Kind { header, row, ignored };
  // Splits the line into its fields; a header replaces the column map.
  Kind take(std::string_view line);
  // The fields of the last line, valid until the next take.
  const FieldViews& field_views() const { return views_; }
  std::vector<std::string> fields() const { return {views_.begin(), views_.end()}; }
  const std::optional<CsvColumns>& columns() const { return columns_; }

 private:
  std::optional<CsvColumns> columns_;
  std::string text_;  // the last line, its fields one after another
  FieldViews views_;
};

// What a reader does with one line of its run: a header replaces the columns; a row of the target
// process (direct, `target_pid` given) or of any process but the program's own (automatic) goes
// into the store, locked for that one row. `store.lock()` gives the store, or nothing when its lock
// is found poisoned and the row is dropped; `now()` is asked only for a row that reads.
template <class Store, class Now>
void take_line(LineIntake& intake, Store& store, std::optional<std::uint32_t> target_pid, std::uint32_t own_pid,
               std::string_view line, Now&& now) {
  if (intake.take(line) != LineIntake::Kind::row) return;
  const CsvColumns& columns = *intake.columns();
  if (target_pid) {
    auto row = read_direct_row(columns, intake.field_views(), *target_pid);
    if (!row) return;
    const Instant at = now();
    if (auto held = store.lock()) push_frame_time((*held)->chains, kDirectChains, row->address, row->time, row->ms, at);
  } else {
    auto row = read_auto_row(columns, intake.field_views());
    if (!row) return;
    const Instant at = now();
    if (auto held = store.lock()) ingest_row(**held, own_pid, row->pid, row->application, row->address, row->time, row->ms, at);
  }
}

// The line without its LF and one CR before it, or without the CR that ends a line cut off after it.
std::string_view without_line_end(std::string_view line);

}  // namespace frames
