/*
 * Shows a colour matrix and a gamma ramp together by writing the gamma tables of the display's
 * CRTCs. Both setters store their part and call show(), which combines the two with each CRTC's
 * original table. That original is saved in the state folder before the first change, so it can be
 * put back even by a later run. When matrix and ramp are both neutral, show() restores the saved
 * originals and forgets them.
 */
#include "platform/host/x11_display_color.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <span>
#include <system_error>

namespace platform::host {
namespace {

// Each record has six fields: display name, CRTC id, table size, then the red, green and blue
// values separated by spaces.
constexpr std::string_view kOriginalsFile = "x11-gamma";
// The one context get_screen_dc hands out and set_device_gamma_ramp accepts; nothing is allocated
// for it, so there is nothing to release.
constexpr DeviceContext kScreenContext = 0x5C0002;
// Off the diagonal, the matrices of channels that do not mix hold exact zeros; on it, single
// precision leaves a last bit or so.
constexpr double kTolerance = 1e-6;

// The ramp is three tables of 256 entries in a row. The factor 257 spreads 0 to 255 over the full
// 16 bits: 255 * 257 = 65535.
bool linear(const GammaRamp& ramp) {
  for (std::size_t i = 0; i < ramp.size(); ++i) {
    if (ramp[i] != (i % 256) * 257) return false;
  }
  return true;
}

GammaRamp linear_ramp() {
  GammaRamp ramp{};
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<std::uint16_t>((i % 256) * 257);
  return ramp;
}

// The table read at a place from 0 to 1 between its first and last entry, linearly between two.
double sample(std::span<const std::uint16_t> table, double place) {
  // Without this the size minus one below would wrap around.
  if (table.empty()) return 0;
  // With 256 entries, place 0.5 is position 127.5, halfway between entries 127 and 128.
  const double at = std::clamp(place, 0.0, 1.0) * static_cast<double>(table.size() - 1);
  const auto below = static_cast<std::size_t>(at);
  // Place 1 falls on the last entry, which has no next one to blend with.
  if (below + 1 >= table.size()) return table.back();
  const double part = at - static_cast<double>(below);
  return table[below] + (static_cast<double>(table[below + 1]) - table[below]) * part;
}

std::string joined(const std::vector<std::uint16_t>& values) {
  std::string text;
  for (std::uint16_t v : values) {
    if (!text.empty()) text += ' ';
    text += std::to_string(v);
  }
  return text;
}

// Gives nothing for a stray character, a number above 65535 or a count other than the one
// expected, so a damaged record is never used in part.
std::optional<std::vector<std::uint16_t>> split(const std::string& text, std::size_t count) {
  std::vector<std::uint16_t> values;
  const char* at = text.data();
  const char* end = text.data() + text.size();
  while (at < end) {
    std::uint16_t v = 0;
    auto [next, error] = std::from_chars(at, end, v);
    if (error != std::errc()) return std::nullopt;
    values.push_back(v);
    at = next;
    if (at < end && *at == ' ') ++at;
  }
  if (values.size() != count) return std::nullopt;
  return values;
}

}  // namespace

bool ChannelCurves::identity() const {
  for (std::size_t c = 0; c < 3; ++c) {
    if (std::abs(scale[c] - 1) > kTolerance || std::abs(offset[c]) > kTolerance) return false;
  }
  return true;
}

// Rows are inputs and columns outputs. A CRTC has a separate table for each channel, so a matrix
// that mixes channels cannot be shown this way and gives nothing.
std::optional<ChannelCurves> channel_curves(const ColorMatrix& matrix) {
  const auto at = [&](std::size_t row, std::size_t column) { return static_cast<double>(matrix[row * 5 + column]); };
  ChannelCurves curves;
  for (std::size_t out = 0; out < 3; ++out) {
    for (std::size_t in = 0; in < 3; ++in) {
      if (in != out && std::abs(at(in, out)) > kTolerance) return std::nullopt;
    }
    curves.scale[out] = at(out, out);
    // Row 4 is the constant part. Row 3 is the share of alpha, which counts as 1 on an opaque
    // screen and so adds to the constant. Inversion, with -1 on the diagonal and 1 in row 4, gives
    // scale -1 and offset 1, turning 0.25 into 0.75.
    curves.offset[out] = at(4, out) + at(3, out);
  }
  return curves;
}

GammaChannels crtc_ramp(const GammaChannels& original, const ChannelCurves& curves, const GammaRamp& ramp) {
  // Returned as it is, so that no rounding can alter the original.
  if (curves.identity() && linear(ramp)) return original;
  GammaChannels out;
  const std::vector<std::uint16_t>* originals[] = {&original.red, &original.green, &original.blue};
  std::vector<std::uint16_t>* results[] = {&out.red, &out.green, &out.blue};
  for (std::size_t c = 0; c < 3; ++c) {
    const std::vector<std::uint16_t>& base = *originals[c];
    const std::span<const std::uint16_t> vision(ramp.data() + c * 256, 256);
    const std::size_t size = base.size();
    results[c]->resize(size);
    for (std::size_t j = 0; j < size; ++j) {
      // A table with one entry would otherwise divide by zero.
      const double value = size > 1 ? static_cast<double>(j) / static_cast<double>(size - 1) : 0;
      const double coloured = std::clamp(curves.scale[c] * value + curves.offset[c], 0.0, 1.0);
      // The order is matrix, then ramp, then the original table, which keeps the display's own
      // calibration last. With inversion and a linear ramp, entry 0 becomes 1, stays 1 and picks
      // the last entry of the original.
      const double ramped = sample(vision, coloured) / 65535;
      (*results[c])[j] = static_cast<std::uint16_t>(std::clamp(std::round(sample(base, ramped)), 0.0, 65535.0));
    }
  }
  return out;
}

// Starts out neutral and leaves the display alone until a setter is called.
X11DisplayColor::X11DisplayColor(RandrScreen& screen, StateFolder folder)
    : screen_(screen), folder_(std::move(folder)), ramp_(linear_ramp()) {}

// At least one CRTC must be driving a mode and have a table of more than one entry.
bool X11DisplayColor::takes_ramps() {
  const auto layout = screen_.layout();
  if (!layout) return false;
  return std::any_of(layout->crtcs.begin(), layout->crtcs.end(),
                     [](const RandrCrtc& crtc) { return crtc.mode != 0 && crtc.gamma_size > 1; });
}

bool X11DisplayColor::load_magnification() { return takes_ramps(); }

bool X11DisplayColor::mag_initialize() { return takes_ramps(); }

bool X11DisplayColor::mag_set_fullscreen_color_effect(const ColorMatrix& matrix) {
  std::lock_guard lock(mutex_);
  const std::optional<ChannelCurves> curves = channel_curves(matrix);
  // A matrix that cannot be shown is replaced by the identity, so the previous effect does not
  // linger; the caller still gets false.
  curves_ = curves.value_or(ChannelCurves{});
  const bool shown = show();
  return curves && shown;
}

std::optional<DeviceContext> X11DisplayColor::get_screen_dc() {
  if (!takes_ramps()) return std::nullopt;
  return kScreenContext;
}

bool X11DisplayColor::set_device_gamma_ramp(DeviceContext context, const GammaRamp& ramp) {
  if (context != kScreenContext) return false;
  std::lock_guard lock(mutex_);
  // Kept even if show() fails, so the next change of either part includes it.
  ramp_ = ramp;
  return show();
}

void X11DisplayColor::release_dc(DeviceContext) {}

// The caller holds mutex_, as both setters do, since this reads curves_ and ramp_.
bool X11DisplayColor::show() {
  const auto layout = screen_.layout();
  if (!layout) return false;
  Records saved;
  try {
    saved = folder_.read(kOriginalsFile);
  } catch (const std::system_error&) {
    // Without the saved originals it is unknown whether the current tables are already altered, so
    // nothing is touched.
    return false;
  }
  const bool neutral = curves_.identity() && linear(ramp_);
  bool accepted = true;
  bool changed = false;
  for (const RandrCrtc& crtc : layout->crtcs) {
    if (crtc.gamma_size <= 1) continue;
    std::optional<GammaChannels> original = original_of(saved, crtc.id, crtc.gamma_size);
    if (neutral) {
      if (!original) continue;  // never changed, or changed by a server that has since gone
      changed = true;
      // Read back after writing: only a table that matches counts as restored.
      const bool restored = screen_.set_gamma(crtc.id, *original) && screen_.gamma(crtc.id) == original;
      // Forgotten only after the restore is confirmed; otherwise the record stays for the next
      // neutral call.
      if (restored) forget_original(crtc.id);
      accepted = accepted && restored;
      continue;
    }
    // This test comes after the neutral branch, so a CRTC that has since been switched off still
    // gets its original back.
    if (crtc.mode == 0) continue;
    if (!original) {
      // Read before the first change. Once a record exists it is used instead, because the server
      // would then return our own altered table.
      original = screen_.gamma(crtc.id);
      // Without its original kept, a CRTC is not changed: nothing could put it back.
      if (!original || original->red.size() != crtc.gamma_size || !keep_original(crtc.id, *original)) {
        accepted = false;
        continue;
      }
    }
    changed = true;
    const GammaChannels wanted = crtc_ramp(*original, curves_, ramp_);
    accepted = accepted && screen_.set_gamma(crtc.id, wanted) && screen_.gamma(crtc.id) == wanted;
  }
  // An effect that reached no CRTC is a failure, while a neutral call with nothing to restore is a
  // success.
  return accepted && (changed || neutral);
}

std::optional<GammaChannels> X11DisplayColor::original_of(const Records& saved, std::uint32_t crtc,
                                                          std::uint16_t size) const {
  for (const Record& r : saved) {
    if (r.size() != 6 || r[0] != screen_.display_name() || r[1] != std::to_string(crtc)) continue;
    // A saved table of another size does not fit the CRTC, so it counts as no original.
    if (r[2] != std::to_string(size)) return std::nullopt;
    auto red = split(r[3], size), green = split(r[4], size), blue = split(r[5], size);
    if (!red || !green || !blue) return std::nullopt;
    return GammaChannels{std::move(*red), std::move(*green), std::move(*blue)};
  }
  return std::nullopt;
}

bool X11DisplayColor::keep_original(std::uint32_t crtc, const GammaChannels& original) {
  try {
    folder_.update(kOriginalsFile, [&](Records& records) {
      // An older record of the same CRTC is replaced, so there is one per display and CRTC;
      // records too short to name both are dropped too.
      std::erase_if(records, [&](const Record& r) {
        return r.size() < 2 || (r[0] == screen_.display_name() && r[1] == std::to_string(crtc));
      });
      records.push_back({screen_.display_name(), std::to_string(crtc), std::to_string(original.red.size()),
                         joined(original.red), joined(original.green), joined(original.blue)});
      return true;
    });
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

void X11DisplayColor::forget_original(std::uint32_t crtc) {
  try {
    folder_.update(kOriginalsFile, [&](Records& records) {
      return std::erase_if(records, [&](const Record& r) {
               return r.size() >= 2 && r[0] == screen_.display_name() && r[1] == std::to_string(crtc);
             }) > 0;
    });
  } catch (const std::system_error&) {
    // The next neutral reset puts the same original back once more.
  }
}

}  // namespace platform::host
