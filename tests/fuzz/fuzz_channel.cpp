// The collector channel's readers on any bytes: Base64 that decodes is the canonical text of what
// it decodes to, the line reader hands back every byte in order within its limit whatever the
// read sizes, and the line and command-line readers never fail in any other way.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "modules/fps_broker/channel.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace fps_broker;
  const std::string bytes(reinterpret_cast<const char*>(data), size);

  if (auto decoded = base64_decode(bytes)) check(base64_encode(*decoded) == bytes);
  check(base64_decode(base64_encode(bytes)) == bytes);

  // The first byte picks the limit and the read sizes; the rest is the stream.
  if (size == 0) return 0;
  const std::size_t longest = 1 + data[0] % 64;
  std::size_t at = 1, step = 0;
  auto read = [&](std::span<std::uint8_t> buffer) {
    if (at >= size) return Chunk{Chunk::Kind::bytes, 0};
    if (++step % 5 == 0) return Chunk{Chunk::Kind::timed_out, 0};
    const std::size_t n = std::min({buffer.size(), size - at, 1 + static_cast<std::size_t>(data[at] % 7)});
    std::copy_n(data + at, n, buffer.begin());
    at += n;
    return Chunk{Chunk::Kind::bytes, n};
  };
  LineReader reader(longest, 1 + data[0] % 13);
  std::string joined, line;
  while (true) {
    const LineReader::Outcome outcome = reader.next(read, line);
    if (outcome == LineReader::Outcome::timed_out) continue;
    if (outcome != LineReader::Outcome::line) {
      if (outcome == LineReader::Outcome::end) check(joined == bytes.substr(1));
      break;
    }
    check(!line.empty() && line.size() <= longest);
    check(line.find('\n') == std::string::npos || line.find('\n') == line.size() - 1);
    joined += line;
    (void)classify_collector_line(line);
    (void)is_stop_line(line);
  }

  std::vector<std::string> args = {"pylarix"};
  for (std::size_t from = 0, next; from <= bytes.size(); from = next + 1) {
    next = std::min(bytes.find(' ', from), bytes.size());
    args.push_back(bytes.substr(from, next - from));
  }
  auto request = parse_helper_request(args);
  if (const HelperRequest* r = request ? &*request : nullptr) {
    check(r->port != 0 && r->parent != 0 && is_token(r->token));
    check(helper_parameters(r->target, r->port, r->token, r->parent).size() <= bytes.size());
  }
  return 0;
}
