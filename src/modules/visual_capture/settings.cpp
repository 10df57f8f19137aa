/*
 * Turns a zoom settings record into the engine's parameter block, or into the text of the first
 * rule it breaks. validate_zoom_settings runs the checks one after another and fills the block
 * only once they have all passed, so a refused record never yields partial parameters. The numbers
 * looked up on the way (word positions, colour, key codes) are reused when the block is filled.
 * The other functions answer questions about a record without validating it, and none of the code
 * keeps state between calls.
 */
#include "modules/visual_capture/settings.h"

#include <cmath>

#include "modules/color_lut/color_lut.h"
#include "modules/visual_capture/hotkey.h"

namespace visual_capture {
namespace {

// lut_values hands out the address of the first entry's first float and the reader walks on from
// there, so padding inside Rgb would shift every colour after the first.
static_assert(sizeof(color_lut::Rgb) == 3 * sizeof(float), "the engine reads the table as plain floats");

// Closed range; NaN and infinities fail it.
bool within(float value, double low, double high) {
  // The float is widened to double for the comparison: 0.1f becomes about 0.1000000015, so a
  // wheel_step of 0.1f still passes its lower bound of 0.1.
  return std::isfinite(value) && value >= low && value <= high;
}

// Ties one Config member to its limits, in the record's own units, before any division by 100.
struct Range {
  float Config::*field;
  double low;
  double high;
};

// A failure here is answered with kZoomRangeText. A float field added to Config needs a row in
// this table or in kLensRanges, otherwise NaN or a value of any size passes validation.
constexpr Range kZoomRanges[] = {
    {&Config::scale, 1, 5},
    {&Config::width, 15, 100},
    {&Config::height, 15, 100},
    {&Config::x, 0, 100},
    {&Config::y, 0, 100},
    {&Config::duration, 0, 500},
    {&Config::sharpness, 0, 100},
    {&Config::shadows, 0, 100},
    {&Config::release_duration, 0, 500},
    {&Config::clarity, 0, 100},
    {&Config::halo_guard, 0, 100},
    {&Config::vibrance, 0, 100},
    {&Config::shadow_temperature, -100, 100},
    {&Config::highlight_temperature, -100, 100},
    {&Config::highlights, 0, 100},
    {&Config::lut_strength, 0, 100},
    {&Config::wheel_step, 0.1, 1},
};

// Kept apart from kZoomRanges because it has its own text and is tested after the words: a record
// with a bad anchor and a bad feather is answered with the anchor text.
constexpr Range kLensRanges[] = {
    {&Config::arrow_speed, 0.1, 4},  {&Config::border_width, 0, 12},      {&Config::outside_dim, 0, 85},
    {&Config::feather, 0, 40},       {&Config::white_limit, 50, 100},     {&Config::white_balance, -100, 100},
    {&Config::edge_glow, 0, 100},
};

template <std::size_t N>
bool all_within(const Config& config, const Range (&ranges)[N]) {
  for (const Range& range : ranges) {
    if (!within(config.*range.field, range.low, range.high)) return false;
  }
  return true;
}

// The position of `word` in `words`, or -1.
template <std::size_t N>
int word_index(const std::string& text, const std::string_view (&words)[N]) {
  for (std::size_t i = 0; i < N; ++i) {
    if (text == words[i]) return static_cast<int>(i);
  }
  return -1;
}

// In these three lists a word's position is the number sent to the engine ("rectangle" is 2), so
// reordering them changes what stored settings mean. The match is exact, letter case included.
constexpr std::string_view kModes[] = {"fullscreen", "ellipse", "rectangle"};
constexpr std::string_view kAnchors[] = {"center", "cursor", "custom", "crosshair"};
constexpr std::string_view kTriggers[] = {"hold", "toggle"};

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "#RRGGBB" in either letter case, as one number; nothing for any other text.
std::optional<std::uint32_t> border_rgb(const std::string& text) {
  // The length test comes first, which keeps text[0] and the loop's indexes 1 to 6 within the
  // string.
  if (text.size() != 7 || text[0] != '#') return std::nullopt;
  std::uint32_t rgb = 0;
  for (std::size_t i = 1; i < 7; ++i) {
    const int digit = hex_digit(text[i]);
    if (digit < 0) return std::nullopt;
    // Each digit moves the earlier ones up by four bits, so "#f06469" ends as 0xf06469, with red
    // in the top byte.
    rgb = rgb << 4 | static_cast<std::uint32_t>(digit);
  }
  return rgb;
}

float percent(float value) { return value / 100.0f; }

}  // namespace

core::Result<VisualParams> validate_zoom_settings(const Config& c) {
  if (!all_within(c, kZoomRanges)) return core::failure(kZoomRangeText);
  const int mode = word_index(c.mode, kModes);
  if (mode < 0) return core::failure(kModeText);
  const int anchor = word_index(c.anchor, kAnchors);
  if (anchor < 0) return core::failure(kAnchorText);
  const int trigger = word_index(c.trigger, kTriggers);
  if (trigger < 0) return core::failure(kTriggerText);
  if (!all_within(c, kLensRanges)) return core::failure(kLensRangeText);
  const std::optional<std::uint32_t> rgb = border_rgb(c.border_color);
  if (!rgb) return core::failure(kBorderColorText);

  // All three keys must parse and differ even when zoom is off. The first text that fails, in the
  // order zoom, compare, cycle, gives the parser's own error.
  Hotkey keys[3];
  const std::string* texts[3] = {&c.hotkey, &c.compare_hotkey, &c.cycle_hotkey};
  for (int i = 0; i < 3; ++i) {
    auto parsed = validate_hotkey(*texts[i]);
    if (!parsed) return core::failure(parsed.error());
    keys[i] = *parsed;
  }
  const Hotkey& zoom_key = keys[0];
  const Hotkey& compare_key = keys[1];
  const Hotkey& cycle_key = keys[2];
  // Modifiers play no part: F8 and Ctrl+F8 are the same key here.
  if (zoom_key.virtual_key == compare_key.virtual_key || zoom_key.virtual_key == cycle_key.virtual_key ||
      compare_key.virtual_key == cycle_key.virtual_key) {
    return core::failure(kSameMainKeysText);
  }

  if (c.zoom_steps.empty() || c.zoom_steps.size() > 5) return core::failure(kZoomStepsText);
  for (float step : c.zoom_steps) {
    if (!within(step, 1, 5)) return core::failure(kZoomStepsText);
  }
  if (c.lut) {
    // The sense is reversed here: validate_lut returns a value when it refuses the table.
    if (auto refused = color_lut::validate_lut(*c.lut)) return core::failure(*refused);
  }

  // Percent fields become fractions (the default width of 40 becomes 0.4), while scale, durations,
  // wheel step, arrow speed, border width and feather keep the record's units.
  VisualParams p{};
  p.zoom = c.zoom ? 1 : 0;
  p.mode = static_cast<std::uint32_t>(mode);
  p.anchor = static_cast<std::uint32_t>(anchor);
  p.trigger = static_cast<std::uint32_t>(trigger);
  p.hotkeyVk = zoom_key.virtual_key;
  p.hotkeyMods = zoom_key.modifiers;
  p.scale = c.scale;
  p.width = percent(c.width);
  p.height = percent(c.height);
  p.x = percent(c.x);
  p.y = percent(c.y);
  p.duration = c.duration;
  p.sharpness = percent(c.sharpness);
  p.shadows = percent(c.shadows);
  p.releaseDuration = c.release_duration;
  p.clarity = percent(c.clarity);
  p.haloGuard = percent(c.halo_guard);
  p.vibrance = percent(c.vibrance);
  p.shadowTemperature = percent(c.shadow_temperature);
  p.highlightTemperature = percent(c.highlight_temperature);
  p.highlights = percent(c.highlights);
  p.lutStrength = percent(c.lut_strength);
  p.compareVk = compare_key.virtual_key;
  p.compareMods = compare_key.modifiers;
  p.wheelZoom = c.wheel_zoom ? 1 : 0;
  p.wheelStep = c.wheel_step;
  p.cycleVk = cycle_key.virtual_key;
  p.cycleMods = cycle_key.modifiers;
  p.stepCount = static_cast<std::uint32_t>(c.zoom_steps.size());
  // Slots past stepCount are filled with 1.0: the default steps give 1.5, 2, 3, 1, 1 with a count
  // of 3. The size check above keeps the list within the five slots.
  for (std::size_t i = 0; i < 5; ++i) p.steps[i] = i < c.zoom_steps.size() ? c.zoom_steps[i] : 1.0f;
  // Without a table the size is 0 and the domain is 0 to 1 on each channel.
  p.lutSize = c.lut ? c.lut->size : 0;
  for (std::size_t i = 0; i < 3; ++i) {
    p.domainMin[i] = c.lut ? c.lut->domainMin[i] : 0.0f;
    p.domainMax[i] = c.lut ? c.lut->domainMax[i] : 1.0f;
  }
  p.arrowZoom = c.arrow_zoom ? 1 : 0;
  p.arrowSpeed = c.arrow_speed;
  // The shift binds tighter than the mask. For 0xf06469 the bytes are 240, 100 and 105, giving
  // about 0.941, 0.392 and 0.412.
  p.borderRgb[0] = static_cast<float>(*rgb >> 16 & 0xff) / 255.0f;
  p.borderRgb[1] = static_cast<float>(*rgb >> 8 & 0xff) / 255.0f;
  p.borderRgb[2] = static_cast<float>(*rgb & 0xff) / 255.0f;
  p.borderWidth = c.border_width;
  p.outsideDim = percent(c.outside_dim);
  p.feather = c.feather;
  p.lensCrosshair = c.lens_crosshair ? 1 : 0;
  p.whiteLimit = percent(c.white_limit);
  p.whiteBalance = percent(c.white_balance);
  p.edgeGlow = percent(c.edge_glow);
  return p;
}

// Temperatures and white balance count on either side of zero, white_limit counts once it drops
// below 100, and a LUT strength needs a table to act on.
bool config_has_effect(const Config& c) {
  return c.sharpness > 0 || c.shadows > 0 || c.clarity > 0 || c.vibrance > 0 || c.highlights > 0 ||
         c.edge_glow > 0 || c.shadow_temperature != 0 || c.highlight_temperature != 0 || c.white_balance != 0 ||
         c.white_limit < 100 || (c.lut && c.lut_strength > 0);
}

// Repeated codes are not removed; only a record that passed validate_zoom_settings is sure to give
// distinct ones.
std::vector<std::uint32_t> zoom_hotkeys(const Config& c) {
  std::vector<const std::string*> texts;
  if (c.zoom) {
    texts = {&c.hotkey, &c.compare_hotkey, &c.cycle_hotkey};
  } else if (config_has_effect(c)) {
    texts = {&c.compare_hotkey};
  }
  std::vector<std::uint32_t> keys;
  for (const std::string* text : texts) {
    auto parsed = validate_hotkey(*text);
    if (parsed) keys.push_back(parsed->virtual_key);
  }
  return keys;
}

// The pointer refers into `config` itself, so it is valid only while that record lives and its
// table is unchanged.
const float* lut_values(const Config& config) {
  if (!config.lut || config.lut->values.empty()) return nullptr;
  return config.lut->values.front().data();
}

}  // namespace visual_capture
