#pragma once
// The loopback channel between the application and its elevated collector: the collector's
// command line, the channel token, the lines each side sends, Base64, and a line reader with a
// length limit. Portable: no system call here.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/result.h"

namespace fps_broker {

inline constexpr std::string_view kHelperSwitch = "--pylar-fps-helper";
inline constexpr std::size_t kTokenBytes = 16;

// What the collector's command line asks for.
struct HelperRequest {
  std::uint32_t target = 0;  // 0: every process
  std::uint16_t port = 0;
  std::string token;  // as given
  std::uint32_t parent = 0;
  friend bool operator==(const HelperRequest&, const HelperRequest&) = default;
};

// The collector's failure texts before it connects (they stay inside the process).
inline constexpr std::string_view kInvalidRequest = "Invalid request";
inline constexpr std::string_view kInvalidPid = "Invalid PID";
inline constexpr std::string_view kInvalidPort = "Invalid port";
inline constexpr std::string_view kInvalidParent = "Invalid parent";

// 32 lower-case hex digits, high digit first.
std::string token_text(std::span<const std::uint8_t, kTokenBytes> bytes);
// 32 characters of 0-9, a-f, A-F.
bool is_token(std::string_view text);

// One optional "+" then ASCII digits, no overflow of `largest`.
std::optional<std::uint64_t> parse_decimal(std::string_view text, std::uint64_t largest);

// "--pylar-fps-helper <target> <port> <token> <parent>": the launch's parameter text.
std::string helper_parameters(std::uint32_t target, std::uint16_t port, std::string_view token, std::uint32_t parent);

// The whole argument list, the program path first, checked in the collector's order.
core::Result<HelperRequest> parse_helper_request(std::span<const std::string> args);

std::string auth_line(std::string_view token);  // "AUTH " + token + LF
std::string error_line(std::string_view text);  // "ERROR " + Base64(text) + LF
inline constexpr std::string_view kHeartbeatLine = "HEARTBEAT\n";
inline constexpr std::string_view kStopLine = "STOP\n";

// Standard Base64 with "=" padding; the decoder takes canonical input only (right padding, no
// stray bits in the last character).
std::string base64_encode(std::string_view bytes);
std::optional<std::string> base64_decode(std::string_view text);

// A line from the application ends the collector's session when its trimmed text is "STOP".
bool is_stop_line(std::string_view line);

// What a line from the collector is for the application: the collector's own message (an
// ERROR line that decodes), nothing (an ERROR line that does not), or data for the CSV intake.
struct CollectorMessage {
  std::string text;
};
struct IgnoredLine {};
struct DataLine {};
std::variant<CollectorMessage, IgnoredLine, DataLine> classify_collector_line(std::string_view line);

// What one read of a byte source gave.
struct Chunk {
  enum class Kind { bytes, timed_out, failed } kind = Kind::bytes;
  std::size_t size = 0;  // bytes: 0 means the end of the stream
};

// Lines of a byte source, LF included, at most `longest` bytes each, read through a buffer. A
// line cut short by a time-out is kept and goes on at the next call.
class LineReader {
 public:
  enum class Outcome { line, end, failed, timed_out, too_long };
  explicit LineReader(std::size_t longest, std::size_t buffer_size = 8192) : longest_(longest), buffer_(buffer_size) {}

  // `read(std::span<std::uint8_t>)` returns a Chunk. The line (LF included, or the last bytes
  // before the end of the stream) is in `line` when the outcome is `line`.
  template <class Read>
  Outcome next(Read&& read, std::string& line) {
    while (true) {
      while (start_ < filled_) {
        if (partial_.size() == longest_) return Outcome::too_long;
        const char* from = reinterpret_cast<const char*>(buffer_.data()) + start_;
        const std::size_t span = std::min(filled_ - start_, longest_ - partial_.size());
        if (const void* feed = std::memchr(from, '\n', span)) {
          const std::size_t length = static_cast<std::size_t>(static_cast<const char*>(feed) - from) + 1;
          start_ += length;
          if (partial_.empty()) {
            line.assign(from, length);
          } else {
            partial_.append(from, length);
            take_partial(line);
          }
          return Outcome::line;
        }
        partial_.append(from, span);
        start_ += span;
      }
      if (partial_.size() == longest_) return Outcome::too_long;
      const Chunk chunk = read(std::span<std::uint8_t>(buffer_));
      if (chunk.kind == Chunk::Kind::timed_out) return Outcome::timed_out;
      if (chunk.kind == Chunk::Kind::failed) return Outcome::failed;
      if (chunk.size == 0) {
        if (partial_.empty()) return Outcome::end;
        take_partial(line);
        return Outcome::line;
      }
      start_ = 0;
      filled_ = chunk.size;
    }
  }

 private:
  // Swapped rather than moved out, so that both strings keep their capacity for the next lines.
  void take_partial(std::string& line) {
    line.swap(partial_);
    partial_.clear();
  }

  std::size_t longest_;
  std::vector<std::uint8_t> buffer_;
  std::size_t start_ = 0;
  std::size_t filled_ = 0;
  std::string partial_;
};

}  // namespace fps_broker
