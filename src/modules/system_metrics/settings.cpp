/*
 * Decides whether a metrics settings record may be kept and brings its interval and font to their
 * fixed form on the way. validate_settings runs its checks in order and returns the text of the
 * first that fails, so a record with several faults reports one of them. The host check tries the
 * address parsers first and falls back to host-name labels. The functions keep no state between
 * calls; the record passed in is all that changes.
 */
#include "modules/system_metrics/settings.h"

#include <array>
#include <cmath>

#include "modules/visual_capture/hotkey.h"

namespace system_metrics {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alnum(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Four decimal parts of at most 255, without leading zeros.
bool is_ipv4(std::string_view text) {
  int parts = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    const std::string_view part = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // Three digits at most keep value below 1000, so the sum cannot overflow. "0" passes, "00" and
    // "01" do not, and the empty test catches "1..2.3" and a trailing dot.
    if (part.empty() || part.size() > 3 || (part.size() > 1 && part[0] == '0')) return false;
    int value = 0;
    for (char c : part) {
      if (!is_digit(c)) return false;
      value = value * 10 + (c - '0');
    }
    if (value > 255) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts == 4;
}

// Groups of one to four hex digits, at most one "::", an IPv4 address in the last two groups.
bool is_ipv6(std::string_view text) {
  if (text.size() < 2) return false;
  int groups = 0;
  bool elided = false;
  std::size_t i = 0;
  if (text.starts_with("::")) {
    elided = true;
    i = 2;
    if (i == text.size()) return true;
  } else if (text[0] == ':') {
    return false;
  }
  while (i < text.size()) {
    std::size_t end = i;
    while (end < text.size() && text[end] != ':') ++end;
    const std::string_view group = text.substr(i, end - i);
    if (end == text.size() && group.find('.') != std::string_view::npos) {
      if (!is_ipv4(group)) return false;
      groups += 2;
      break;
    }
    if (group.empty() || group.size() > 4) return false;
    for (char c : group) {
      if (!is_hex(c)) return false;
    }
    ++groups;
    if (end == text.size()) break;
    // end is a ':'
    if (end + 1 < text.size() && text[end + 1] == ':') {
      if (elided) return false;
      elided = true;
      i = end + 2;
      if (i == text.size()) break;
    } else {
      if (end + 1 == text.size()) return false;  // a trailing single ':'
      i = end + 1;
    }
  }
  // An elision has to stand for at least one group, so eight written groups together with "::" are
  // refused.
  return elided ? groups < 8 : groups == 8;
}

// NaN fails both comparisons and so counts as out of range.
bool in_range(float value, float low, float high) { return value >= low && value <= high; }

bool absent_or_fraction(const std::optional<float>& value) { return !value || in_range(*value, 0, 1); }

}  // namespace

bool ping_host_valid(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  for (char c : host) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  if (is_ipv4(host) || is_ipv6(host)) return true;
  std::string_view name = host;
  if (name.ends_with('.')) name.remove_suffix(1);
  if (name.empty()) return false;
  if (name.find_first_not_of("0123456789.") == std::string_view::npos) return false;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = name.find('.', start);
    const std::string_view label = name.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // The empty test must stay first, because front() and back() need at least one character.
    if (label.empty() || label.size() > 63 || !is_alnum(label.front()) || !is_alnum(label.back())) return false;
    for (char c : label) {
      if (!is_alnum(c) && c != '-') return false;
    }
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

std::uint64_t snap_interval(std::uint64_t interval_ms) {
  constexpr std::array<std::uint64_t, 4> choices = {500, 1000, 2000, 5000};
  auto distance = [&](std::uint64_t choice) {
    // The values are unsigned, so the smaller is taken from the larger; the other way round would
    // wrap.
    return interval_ms > choice ? interval_ms - choice : choice - interval_ms;
  };
  std::uint64_t best = choices[0];
  for (std::uint64_t choice : choices) {
    // The strict comparison keeps the earlier choice on a tie: 1500 is 500 away from both 1000 and
    // 2000 and gives 1000.
    if (distance(choice) < distance(best)) best = choice;
  }
  return best;
}

std::optional<std::string> validate_settings(Settings& s) {
  if (!ping_host_valid(s.pingHost)) return std::string(kBadHostText);
  // Happens before the later checks, so a record refused further down still comes back with its
  // interval snapped.
  s.intervalMs = snap_interval(s.intervalMs);
  const bool corner_known = s.corner == "top-left" || s.corner == "top-right" || s.corner == "bottom-left" ||
                            s.corner == "bottom-right";
  const bool font_known = s.font == "Arial" || s.font == "Segoe UI" || s.font == "Consolas" || s.font == "JetBrains Mono";
  if (!corner_known || !font_known || !std::isfinite(s.backgroundOpacity) || !in_range(s.backgroundOpacity, 0, 100) ||
      !in_range(s.fontSize, 10, 24) || !in_range(s.dropPercent, 10, 75) || !in_range(s.fpsWarning, 1, 1000) ||
      !in_range(s.fpsCritical, 1, 1000) || !(s.fpsCritical <= s.fpsWarning)) {
    return std::string(kBadLookText);
  }
  if (!absent_or_fraction(s.customX)) return std::string(kBadCustomXText);
  if (!absent_or_fraction(s.customY)) return std::string(kBadCustomYText);
  if (!in_range(s.clockScale, 0.75f, 1.6f)) return std::string(kBadClockScaleText);
  if (!absent_or_fraction(s.clockX)) return std::string(kBadClockXText);
  if (!absent_or_fraction(s.clockY)) return std::string(kBadClockYText);
  // Any of the four accepted names ends up as this one. An unknown name was refused above, not
  // replaced.
  s.font = "Segoe UI";
  if (auto key = visual_capture::validate_hotkey(s.holdKey); !key) return key.error();
  if (s.overlay.size() > 7) return std::string(kBadOverlayText);
  // Compares each entry with those before it; the limit of 7 keeps this to 21 comparisons.
  for (std::size_t i = 0; i < s.overlay.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (s.overlay[i] == s.overlay[j]) return std::string(kBadOverlayText);
    }
  }
  return std::nullopt;
}

}  // namespace system_metrics
