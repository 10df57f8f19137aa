/*
 * Turns lines of CSV text into per-swap-chain windows of frame times. LineIntake::take copies a
 * line into its own buffer, splits it there and either replaces the column map from a header or
 * reports a row. The row readers pick fields through that map, and push_frame_time or ingest_row
 * adds the sample to the store. Field views point into the intake's buffer, so a row has to be
 * used before the next take. The parse_ variants run the same readers but return owned strings.
 */
#include "modules/frames/intake.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

#include "core/unicode/unicode.h"

namespace frames {

namespace {

constexpr std::string_view kHeaderField = "msbetweenpresents";

using unicode::equal_ignoring_ascii_case;

template <class Fields>
std::optional<std::size_t> column_of(const Fields& fields, std::string_view name) {
  // With a repeated column name the first position wins.
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (equal_ignoring_ascii_case(fields[i], name)) return i;
  }
  return std::nullopt;
}

// Null when the row is shorter than the header, so that row_sample and row_pid can refuse it
// instead of reading past the end.
const std::string_view* field_at(const FieldViews& fields, std::size_t position) {
  return position < fields.size() ? &fields[position] : nullptr;
}

template <class Fields>
std::optional<CsvColumns> header_columns(const Fields& fields) {
  auto process_id = column_of(fields, "ProcessID");
  auto swap_chain = column_of(fields, "SwapChainAddress");
  auto time = column_of(fields, "TimeInSeconds");
  auto ms_between = column_of(fields, "MsBetweenPresents");
  // A header without one of these four gives no map at all. LineIntake::take stores that empty
  // result over the earlier map, so the rows after it are ignored until a complete header comes.
  if (!process_id || !swap_chain || !time || !ms_between) return std::nullopt;
  return CsvColumns{column_of(fields, "Application"), *process_id, *swap_chain, *time, *ms_between};
}

FieldViews views_of(const std::vector<std::string>& fields) { return FieldViews(fields.begin(), fields.end()); }

// The program's own executables, as their rows name them once trimmed.
bool is_own_executable(std::string_view trimmed) {
  return equal_ignoring_ascii_case(trimmed, "pylar-velk") || equal_ignoring_ascii_case(trimmed, "pylarix.exe") ||
         equal_ignoring_ascii_case(trimmed, "pylar-velk.exe");
}

// Unquoted at both ends, the part after the last separator.
std::string_view process_name(std::string_view trimmed) {
  std::string_view name = trimmed;
  while (!name.empty() && name.front() == '"') name.remove_prefix(1);
  while (!name.empty() && name.back() == '"') name.remove_suffix(1);
  // The quotes are already gone, so a quoted "C:\Games\a.exe" gives a.exe with no quote left at
  // its end. A text that ends in a separator gives an empty name, which ingest_row fills in from a
  // later row.
  const std::size_t separator = name.find_last_of("\\/");
  if (separator != std::string_view::npos) name.remove_prefix(separator + 1);
  return name;
}

// The high bit of each byte of `word` that equals `c`, and no other bit.
std::uint64_t bytes_equal(std::uint64_t word, char c) {
  constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
  const std::uint64_t differ = word ^ (0x0101010101010101ull * static_cast<unsigned char>(c));
  // A byte equal to `c` is zero in `differ`. Adding 0x7F to the low seven bits sets the high bit
  // for any other low part, and OR-ing `differ` covers bytes that differ in the high bit alone.
  // The sum is at most 0xFE, so no carry reaches the next byte and no false match appears. For a
  // comma against 0x2D, `differ` is 0x01, the sum 0x80, and the inverted high bit is 0.
  return ~(((differ & kLow7) + kLow7) | differ) & ~kLow7;
}

// Most lines are ASCII, which needs no closer look; eight bytes at a time.
bool is_ascii(std::string_view text) {
  std::uint64_t high = 0;
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    high |= word;
  }
  // The remaining bytes all land in the lowest byte of `high`, whose high bit the mask below tests
  // too.
  for (; i < text.size(); ++i) high |= static_cast<unsigned char>(text[i]);
  return (high & 0x8080808080808080ull) == 0;
}

}  // namespace

void split_csv_in_place(std::string& text, FieldViews& fields) {
  fields.clear();
  // The text is never resized below, so the views handed out stay valid while characters move
  // inside it.
  char* const base = text.data();
  const std::size_t size = text.size();
  std::size_t start = 0;
  std::size_t at = 0;
  // Up to the first quote nothing moves; the commas are found eight bytes at a time.
  if constexpr (std::endian::native == std::endian::little) {
    for (; at + 8 <= size; at += 8) {
      std::uint64_t word;
      std::memcpy(&word, base + at, 8);
      // A quote anywhere in these eight bytes leaves the whole word to the loop below. None of its
      // commas has been taken yet, so no field is added twice.
      if (bytes_equal(word, '"')) break;
      // Each turn clears the lowest set bit. On a little-endian machine that is the earliest
      // comma, so the fields come out in line order.
      for (std::uint64_t commas = bytes_equal(word, ','); commas; commas &= commas - 1) {
        // The mark is the top bit of its byte: a comma in byte 2 sets bit 23, and 23 / 8 is 2.
        const std::size_t comma = at + static_cast<std::size_t>(std::countr_zero(commas)) / 8;
        fields.emplace_back(base + start, comma - start);
        start = comma + 1;
      }
    }
  }
  // Finishes the last bytes that don't fill a word, or the word that holds the first quote. On a
  // big-endian machine it does all the work up to that quote.
  for (; at < size && base[at] != '"'; ++at) {
    if (base[at] == ',') {
      fields.emplace_back(base + start, at - start);
      start = at + 1;
    }
  }
  // From there quotes and separators are dropped as the characters move down over them.
  std::size_t kept = at;
  // `kept` never passes `at`, since no step writes more characters than it reads, so unread text
  // is not overwritten. For a,"b,""c",d the second field closes up to b,"c while the comma inside
  // the quotes stays as text.
  bool quoted = false;
  while (at < size) {
    const char c = base[at];
    if (c == '"') {
      if (!quoted) {
        quoted = true;
      } else if (at + 1 < size && base[at + 1] == '"') {
        base[kept++] = '"';
        ++at;
      } else {
        quoted = false;
      }
      ++at;
    } else if (c == ',' && !quoted) {
      fields.emplace_back(base + start, kept - start);
      // The comma is not kept, so the next field starts right where this one ended.
      start = kept;
      ++at;
    } else {
      base[kept++] = base[at++];
    }
  }
  // The last field has no comma after it. An empty line therefore still gives one empty field, and
  // an unclosed quote simply runs to the end of the line.
  fields.emplace_back(base + start, kept - start);
}

void split_csv_line(std::string_view line, std::vector<std::string>& fields) {
  std::string text(line);
  FieldViews views;
  split_csv_in_place(text, views);
  // The views point into the local `text`, so the fields are copied out before it goes away.
  fields.assign(views.begin(), views.end());
}

std::vector<std::string> split_csv_line(std::string_view line) {
  std::vector<std::string> fields;
  split_csv_line(line, fields);
  return fields;
}

bool is_header_field(std::string_view field) { return equal_ignoring_ascii_case(field, kHeaderField); }

std::optional<CsvColumns> parse_csv_header(const std::vector<std::string>& fields) { return header_columns(fields); }

std::optional<std::uint32_t> parse_pid_field(std::string_view field) {
  if (!field.empty() && field.front() == '+') field.remove_prefix(1);
  if (field.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : field) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after each digit, so the 64-bit value can't wrap however long the field is.
    // 4294967295 passes and 4294967296 does not.
    if (value > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

std::optional<double> parse_number_field(std::string_view field) {
  bool negative = false;
  if (!field.empty() && (field.front() == '+' || field.front() == '-')) {
    // from_chars takes no leading plus, so the sign is cut off here and applied to the result at
    // the end.
    negative = field.front() == '-';
    field.remove_prefix(1);
  }
  // from_chars takes a sign of its own and "nan(...)"; neither belongs here.
  if (field.empty() || field.front() == '+' || field.front() == '-' || field.back() == ')') return std::nullopt;
  double value = 0;
  const char* end = field.data() + field.size();
  auto [stop, error] = std::from_chars(field.data(), end, value, std::chars_format::general);
  // An out-of-range number is still well formed, but from_chars leaves `value` untouched for it,
  // hence the second conversion below.
  if (error != std::errc() && error != std::errc::result_out_of_range) return std::nullopt;
  // The whole field has to be a number: 16.6ms stops at the m and is refused.
  if (stop != end) return std::nullopt;
  if (error == std::errc::result_out_of_range) {
    // Too large is infinite, too small is zero, as a full-precision reader rounds them.
    value = std::strtod(std::string(field).c_str(), nullptr);
  }
  return negative ? -value : value;
}

namespace {

std::optional<std::uint32_t> row_pid(const CsvColumns& columns, const FieldViews& fields) {
  const std::string_view* text = field_at(fields, columns.process_id);
  return text ? parse_pid_field(*text) : std::nullopt;
}

// The swap chain and the two times, the part both row readers share.
std::optional<DirectRowView> row_sample(const CsvColumns& columns, const FieldViews& fields) {
  const std::string_view* address = field_at(fields, columns.swap_chain);
  const std::string_view* time_text = field_at(fields, columns.time);
  const std::string_view* ms_text = field_at(fields, columns.ms_between);
  if (!address || !time_text || !ms_text) return std::nullopt;
  auto time = parse_number_field(*time_text);
  if (!time) return std::nullopt;
  auto ms = parse_number_field(*ms_text);
  if (!ms) return std::nullopt;
  return DirectRowView{*address, *time, *ms};
}

}  // namespace

std::optional<DirectRowView> read_direct_row(const CsvColumns& columns, const FieldViews& fields,
                                             std::uint32_t target_pid) {
  auto pid = row_pid(columns, fields);
  // Rows of other processes leave here, before their numbers are parsed.
  if (!pid || *pid != target_pid) return std::nullopt;
  return row_sample(columns, fields);
}

std::optional<AutoRowView> read_auto_row(const CsvColumns& columns, const FieldViews& fields) {
  auto pid = row_pid(columns, fields);
  if (!pid) return std::nullopt;
  // A missing Application column or field gives an empty name and does not cost the row.
  const std::string_view* application = columns.application ? field_at(fields, *columns.application) : nullptr;
  auto sample = row_sample(columns, fields);
  if (!sample) return std::nullopt;
  return AutoRowView{application ? *application : std::string_view(), sample->address, sample->time, *pid, sample->ms};
}

std::optional<DirectRow> parse_direct_row(const CsvColumns& columns, const std::vector<std::string>& fields,
                                          std::uint32_t target_pid) {
  // The temporary list of views ends with this statement, but `row->address` points at the string
  // in `fields` itself and can still be read below.
  auto row = read_direct_row(columns, views_of(fields), target_pid);
  if (!row) return std::nullopt;
  return DirectRow{std::string(row->address), row->time, row->ms};
}

std::optional<AutoRow> parse_auto_row(const CsvColumns& columns, const std::vector<std::string>& fields) {
  auto row = read_auto_row(columns, views_of(fields));
  if (!row) return std::nullopt;
  return AutoRow{std::string(row->application), std::string(row->address), row->time, row->pid, row->ms};
}

bool valid_sample(double time, double ms) {
  // parse_number_field lets infinities and NaN through; they stop here.
  return std::isfinite(ms) && ms > 0 && ms <= kLongestFrameMs && std::isfinite(time) && time >= 0;
}

void push_frame_time(ChainMap& windows, std::size_t limit, std::string_view address, double time, double ms,
                     Instant now) {
  if (!valid_sample(time, ms)) return;
  auto found = windows.find(address);
  if (found == windows.end()) {
    // A full map turns away new addresses and evicts nothing, while the chains already in it go on
    // growing.
    if (windows.size() >= limit) return;
    found = windows.emplace(std::string(address), SwapChainWindow{std::string(address), {}, std::nullopt}).first;
  }
  SwapChainWindow& window = found->second;
  // PresentMon's clock went back: a new run of this chain.
  if (!window.pairs.empty() && window.pairs.back().first > time) window.pairs.clear();
  window.pairs.emplace_back(time, ms);
  // Freshness is measured on this steady clock, the window's length on the times in the rows; the
  // two are never compared.
  window.lastSample = now;
  // With the newest pair at 12.0 a pair at 6.9 goes and one at 7.0 stays. The pair just added has
  // age 0, so the loop stops there at the latest and never empties the deque.
  while (window.pairs.size() > kWindowPairs || time - window.pairs.front().first > kWindowSeconds) {
    window.pairs.pop_front();
  }
}

void ingest_row(FramesStore& store, std::uint32_t own_pid, std::uint32_t pid, std::string_view application,
                std::string_view address, double time, double ms, Instant now) {
  if (pid == 0 || pid == own_pid) return;
  const std::string_view trimmed = unicode::trim_white_space(application);
  if (is_own_executable(trimmed)) return;
  // Tested before the process table is touched, so a bad sample neither adds an entry nor pushes
  // one out.
  if (!valid_sample(time, ms)) return;
  ProcessMap& processes = store.processes;
  auto found = processes.find(pid);
  // Only a new process needs room. Those silent for five seconds go first, and if there are none,
  // the one with the oldest row. Erasing others leaves the end iterator in `found` valid for the
  // test below.
  if (found == processes.end() && processes.size() >= kProcesses) {
    std::erase_if(processes, [now](const auto& entry) { return now - entry.second.lastRow >= std::chrono::seconds(5); });
    if (processes.size() >= kProcesses) processes.erase(oldest_process(processes));
  }
  if (found == processes.end()) {
    found = processes.emplace(pid, ProcessFrames{pid, std::string(process_name(trimmed)), now, {}}).first;
  } else if (found->second.name.empty()) {
    found->second.name = process_name(trimmed);
  }
  // Set before the push, so a process counts as active even when its chain limit turns the sample
  // away.
  found->second.lastRow = now;
  push_frame_time(found->second.chains, kChainsPerProcess, address, time, ms, now);
}

std::uint32_t oldest_process(const ProcessMap& processes) {
  const ProcessFrames* oldest = nullptr;
  for (const auto& [pid, process] : processes) {
    if (!oldest || process.lastRow < oldest->lastRow) oldest = &process;
  }
  return oldest ? oldest->pid : 0;
}

std::string_view without_line_end(std::string_view line) {
  // The LF has to go first, or the CR before it would not be at the end. One of each is cut, no
  // more.
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  // The CR of a CR LF, or of a last line that the end of the stream cut off after it.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

LineIntake::Kind LineIntake::take(std::string_view line) {
  line = without_line_end(line);
  if (is_ascii(line) || unicode::is_valid_utf8(line)) {
    text_.assign(line);
  } else {
    text_ = unicode::lossy_utf8(line);
  }
  split_csv_in_place(text_, views_);
  for (std::string_view field : views_) {
    // The length test spares most fields the case-insensitive comparison. One matching field
    // anywhere makes the line a header.
    if (field.size() == kHeaderField.size() && is_header_field(field)) {
      columns_ = header_columns(views_);
      return Kind::header;
    }
  }
  return columns_ ? Kind::row : Kind::ignored;
}

}  // namespace frames
