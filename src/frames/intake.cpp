/*
 * Turns CSV lines from a frame capture into bounded windows of frame times. LineIntake splits each
 * line and remembers the columns of the latest header; the row parsers then use those columns to
 * pick out and convert the fields. Samples end up in push_frame_time, either directly or through
 * ingest_row, which first sorts them by process. Both drop unusable samples and limit what they
 * store, so a long capture can't grow the maps without end.
 */
#include "frames/intake.h"

#include <charconv>
#include <cmath>

#include "unicode/unicode.h"

namespace frames {

namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

std::string ascii_lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

std::optional<std::size_t> column_of(const std::vector<std::string>& fields, std::string_view name) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (equals_ignoring_ascii_case(fields[i], name)) return i;
  }
  return std::nullopt;
}

// Null for a short row, so a column position from the header is never used beyond the row's end.
const std::string* field_at(const std::vector<std::string>& fields, std::size_t position) {
  return position < fields.size() ? &fields[position] : nullptr;
}

// The program's own executables, as their rows name them.
bool is_own_executable(std::string_view application) {
  const std::string name = ascii_lowered(unicode::trim_white_space(application));
  return name == "pylar-velk" || name == "pylarix.exe" || name == "pylar-velk.exe";
}

// Trimmed, unquoted at both ends, the part after the last separator.
std::string process_name(std::string_view application) {
  std::string_view name = unicode::trim_white_space(application);
  while (!name.empty() && name.front() == '"') name.remove_prefix(1);
  while (!name.empty() && name.back() == '"') name.remove_suffix(1);
  // Either kind of slash counts, so a quoted "C:\Games\a.exe" gives a.exe.
  const std::size_t separator = name.find_last_of("\\/");
  if (separator != std::string_view::npos) name.remove_prefix(separator + 1);
  return std::string(name);
}

}  // namespace

// Reuses the strings already in fields, which saves allocations from line to line. Quotes may open
// anywhere in a field, and a doubled one inside them stands for itself: a,"b,""c""" gives a and
// b,"c". An unclosed quote runs to the end of the line, and an empty line gives one empty field.
void split_csv_line(std::string_view line, std::vector<std::string>& fields) {
  std::size_t used = 0;
  auto next_field = [&]() -> std::string& {
    if (used == fields.size()) fields.emplace_back();
    std::string& field = fields[used++];
    field.clear();
    return field;
  };
  std::string* field = &next_field();
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '"') {
      if (!quoted) {
        quoted = true;
      } else if (i + 1 < line.size() && line[i + 1] == '"') {
        field->push_back('"');
        ++i;
      } else {
        quoted = false;
      }
    } else if (c == ',' && !quoted) {
      // The old pointer may dangle once the vector grows, so it is replaced at each comma.
      field = &next_field();
    } else {
      field->push_back(c);
    }
  }
  // Drops the fields left over from a longer line before.
  fields.resize(used);
}

std::vector<std::string> split_csv_line(std::string_view line) {
  std::vector<std::string> fields;
  split_csv_line(line, fields);
  return fields;
}

bool is_header_field(std::string_view field) { return equals_ignoring_ascii_case(field, "msbetweenpresents"); }

std::optional<CsvColumns> parse_csv_header(const std::vector<std::string>& fields) {
  auto process_id = column_of(fields, "ProcessID");
  auto swap_chain = column_of(fields, "SwapChainAddress");
  auto time = column_of(fields, "TimeInSeconds");
  auto ms_between = column_of(fields, "MsBetweenPresents");
  // Only the Application column may be missing.
  if (!process_id || !swap_chain || !time || !ms_between) return std::nullopt;
  return CsvColumns{column_of(fields, "Application"), *process_id, *swap_chain, *time, *ms_between};
}

std::optional<std::uint32_t> parse_pid_field(std::string_view field) {
  if (!field.empty() && field.front() == '+') field.remove_prefix(1);
  if (field.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : field) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked at each digit, so the 64-bit value stays far from overflowing however long the field
    // is.
    if (value > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

// Takes the sign off by hand because from_chars accepts no "+". The whole field must be a number,
// so "1.5x" is refused. "inf" and "nan" do get through, and valid_sample rejects them later.
std::optional<double> parse_number_field(std::string_view field) {
  bool negative = false;
  if (!field.empty() && (field.front() == '+' || field.front() == '-')) {
    negative = field.front() == '-';
    field.remove_prefix(1);
  }
  // from_chars takes a sign of its own and "nan(...)"; neither belongs here.
  if (field.empty() || field.front() == '+' || field.front() == '-' || field.back() == ')') return std::nullopt;
  double value = 0;
  const char* end = field.data() + field.size();
  // On an out-of-range result from_chars leaves value untouched, which is why strtod reads the
  // field again below, from a copy that ends in a null.
  auto [stop, error] = std::from_chars(field.data(), end, value, std::chars_format::general);
  if (error != std::errc() && error != std::errc::result_out_of_range) return std::nullopt;
  if (stop != end) return std::nullopt;
  if (error == std::errc::result_out_of_range) {
    // Too large is infinite, too small is zero, as a full-precision reader rounds them.
    value = std::strtod(std::string(field).c_str(), nullptr);
  }
  return negative ? -value : value;
}

namespace {

std::optional<std::uint32_t> row_pid(const CsvColumns& columns, const std::vector<std::string>& fields) {
  const std::string* text = field_at(fields, columns.process_id);
  return text ? parse_pid_field(*text) : std::nullopt;
}

// The swap chain and the two times, the part both row readers share.
std::optional<DirectRow> row_sample(const CsvColumns& columns, const std::vector<std::string>& fields) {
  const std::string* address = field_at(fields, columns.swap_chain);
  const std::string* time_text = field_at(fields, columns.time);
  const std::string* ms_text = field_at(fields, columns.ms_between);
  if (!address || !time_text || !ms_text) return std::nullopt;
  auto time = parse_number_field(*time_text);
  if (!time) return std::nullopt;
  auto ms = parse_number_field(*ms_text);
  if (!ms) return std::nullopt;
  return DirectRow{*address, *time, *ms};
}

}  // namespace

std::optional<DirectRow> parse_direct_row(const CsvColumns& columns, const std::vector<std::string>& fields,
                                          std::uint32_t target_pid) {
  // Comparing the process first spares the number parsing for rows of other processes.
  auto pid = row_pid(columns, fields);
  if (!pid || *pid != target_pid) return std::nullopt;
  return row_sample(columns, fields);
}

std::optional<AutoRow> parse_auto_row(const CsvColumns& columns, const std::vector<std::string>& fields) {
  auto pid = row_pid(columns, fields);
  if (!pid) return std::nullopt;
  // Without an Application column the row still counts, with an empty name.
  const std::string* application = columns.application ? field_at(fields, *columns.application) : nullptr;
  auto sample = row_sample(columns, fields);
  if (!sample) return std::nullopt;
  return AutoRow{application ? *application : std::string(), std::move(sample->address), sample->time, *pid, sample->ms};
}

bool valid_sample(double time, double ms) {
  return std::isfinite(ms) && ms > 0 && ms <= kLongestFrameMs && std::isfinite(time) && time >= 0;
}

void push_frame_time(ChainMap& windows, std::size_t limit, std::string_view address, double time, double ms,
                     Instant now) {
  if (!valid_sample(time, ms)) return;
  auto found = windows.find(address);
  if (found == windows.end()) {
    // At the limit a new chain is ignored, while the known ones go on receiving samples.
    if (windows.size() >= limit) return;
    found = windows.emplace(std::string(address), SwapChainWindow{std::string(address), {}, std::nullopt}).first;
  }
  SwapChainWindow& window = found->second;
  // PresentMon's clock went back: a new run of this chain.
  if (!window.pairs.empty() && window.pairs.back().first > time) window.pairs.clear();
  window.pairs.emplace_back(time, ms);
  window.lastSample = now;
  // Dropping from the front is enough because the clear above keeps the times in rising order. A
  // pair goes when there are too many or when it is too far behind the newest.
  while (window.pairs.size() > kWindowPairs || time - window.pairs.front().first > kWindowSeconds) {
    window.pairs.pop_front();
  }
}

void ingest_row(FramesStore& store, std::uint32_t own_pid, std::uint32_t pid, std::string_view application,
                std::string_view address, double time, double ms, Instant now) {
  if (pid == 0 || pid == own_pid) return;
  if (is_own_executable(application)) return;
  // Must come before the map is touched, or a bad row could push out another process or add an
  // empty one.
  if (!valid_sample(time, ms)) return;
  ProcessMap& processes = store.processes;
  auto found = processes.find(pid);
  if (found == processes.end() && processes.size() >= kProcesses) {
    // Makes room in two steps: first go the processes silent for five seconds or more, and if the
    // map is still full, the one with the oldest row.
    std::erase_if(processes, [now](const auto& entry) { return now - entry.second.lastRow >= std::chrono::seconds(5); });
    if (processes.size() >= kProcesses) processes.erase(oldest_process(processes));
  }
  std::string name = process_name(application);
  if (found == processes.end()) {
    found = processes.emplace(pid, ProcessFrames{pid, std::move(name), now, {}}).first;
  } else if (found->second.name.empty() && !name.empty()) {
    // The first name that is not empty stays; later rows fill it in only while it is missing.
    found->second.name = std::move(name);
  }
  // Updated even when the chain limit then refuses the sample, so the process still counts as
  // active.
  found->second.lastRow = now;
  push_frame_time(found->second.chains, kChainsPerProcess, address, time, ms, now);
}

// Gives 0 for an empty map, a number ingest_row never stores. On a tie the first one met wins.
std::uint32_t oldest_process(const ProcessMap& processes) {
  const ProcessFrames* oldest = nullptr;
  for (const auto& [pid, process] : processes) {
    if (!oldest || process.lastRow < oldest->lastRow) oldest = &process;
  }
  return oldest ? oldest->pid : 0;
}

// Removes one line end at most; a "\r" without a "\n" after it stays.
std::string_view without_line_end(std::string_view line) {
  if (!line.empty() && line.back() == '\n') {
    line.remove_suffix(1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  }
  return line;
}

LineIntake::Kind LineIntake::take(std::string_view line) {
  line = without_line_end(line);
  if (unicode::is_valid_utf8(line)) {
    split_csv_line(line, fields_);
  } else {
    // Ill-formed bytes are replaced rather than costing the whole line, and well-formed lines
    // avoid the copy.
    split_csv_line(unicode::lossy_utf8(line), fields_);
  }
  for (const std::string& field : fields_) {
    if (is_header_field(field)) {
      // A header may come again at any time and replaces the columns. If it lacks a required one,
      // the columns are emptied and later lines are ignored until a complete header arrives.
      columns_ = parse_csv_header(fields_);
      return Kind::header;
    }
  }
  // A row here only means that the columns are known; its fields have not been checked yet.
  return columns_ ? Kind::row : Kind::ignored;
}

}  // namespace frames
