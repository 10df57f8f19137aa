// The Vision filter: its colour matrix and gamma ramp, the recovery marker and the two commands.
#include <algorithm>
#include <cmath>
#include <system_error>

#include "core/data_files/data_files.h"
#include "modules/night/night.h"

namespace night {
namespace {

namespace fs = std::filesystem;

using shell::failure;

// Both bounds are included, so a brightness of exactly 70 passes; NaN and infinities fail.
bool within(float v, float lo, float hi) { return std::isfinite(v) && v >= lo && v <= hi; }

// A file-system entry whose metadata can be read.
bool entry_exists(const fs::path& path) {
  // The error code is the whole test: a folder counts as an entry too, and a failed query counts
  // as none.
  std::error_code error;
  (void)fs::status(path, error);
  return !error;
}

using Matrix = std::array<std::array<float, 5>, 5>;

// Colours are row vectors here, so the product applies `a` first and `b` second.
Matrix multiply(const Matrix& a, const Matrix& b) {
  Matrix out{};
  for (int i = 0; i < 5; ++i) {
    for (int j = 0; j < 5; ++j) {
      float sum = 0;
      for (int k = 0; k < 5; ++k) sum += a[i][k] * b[k][j];
      out[i][j] = sum;
    }
  }
  return out;
}

Matrix identity() {
  Matrix m{};
  for (int i = 0; i < 5; ++i) m[i][i] = 1;
  return m;
}

// Without a screen context nothing is sent and the ramp counts as refused. The context is released
// whether or not Windows took the ramp.
bool set_ramp(platform::DisplayColor& color, const platform::GammaRamp& ramp) {
  const auto context = color.get_screen_dc();
  if (!context) return false;
  const bool accepted = color.set_device_gamma_ramp(*context, ramp);
  color.release_dc(*context);
  return accepted;
}

}  // namespace

bool Magnification::usable(platform::DisplayColor& color) {
  if (initialised_) return true;
  // A failed load is remembered for the life of the process, while a failed initialisation below
  // is tried again on the next call.
  std::call_once(load_once_, [&] { entry_points_ = color.load_magnification(); });
  if (!entry_points_ || !color.mag_initialize()) return false;
  initialised_ = true;
  return true;
}

bool vision_settings_valid(const VisionSettings& s) {
  return within(s.brightness, 70, 130) && within(s.contrast, 50, 150) && within(s.gamma, 0.5f, 2) &&
         within(s.saturation, 0, 200) && within(s.hue, -180, 180) && within(s.temperature, -100, 100);
}

// Neutral settings give the identity, apart from rounding: s = 1 leaves u = 0, a hue of 0 gives
// cosine 1 and sine 0, t = 0 scales by 1, and c = 1 with b = 0 leaves no offset.
platform::ColorMatrix color_matrix(const VisionSettings& settings) {
  const float b = std::clamp((settings.brightness - 100) / 100, -0.3f, 0.3f);
  const float c = std::clamp(settings.contrast / 100, 0.5f, 1.5f);
  const float s = std::clamp(settings.saturation / 100, 0.0f, 2.0f);
  const float t = std::clamp(settings.temperature / 100, -1.0f, 1.0f);
  const float theta = std::clamp(settings.hue, -180.0f, 180.0f) * 0.017453292f;
  const float cs = std::cos(theta);
  const float sn = std::sin(theta);

  constexpr float wr = 0.213f, wg = 0.715f, wb = 0.072f;
  // The three weights add up to 1, so a grey pixel keeps its level at any saturation. At s = 0
  // every output channel becomes 0.213 R + 0.715 G + 0.072 B; above 1, u turns negative and pushes
  // the channels apart.
  const float u = 1 - s;
  Matrix saturation = identity();
  saturation[0] = {s + u * wr, u * wr, u * wr, 0, 0};
  saturation[1] = {u * wg, s + u * wg, u * wg, 0, 0};
  saturation[2] = {u * wb, u * wb, s + u * wb, 0, 0};

  constexpr float green_rest = 1.0f - 0.715f;  // 0.28500003 in single precision
  Matrix hue = identity();
  // In each column the constants add up to 1 and the cosine and sine terms cancel, so turning the
  // hue leaves greys alone. Changing one coefficient alone would tint them.
  hue[0] = {0.213f + 0.787f * cs - 0.213f * sn, 0.213f - 0.213f * cs + 0.143f * sn, 0.213f - 0.213f * cs - 0.787f * sn,
            0, 0};
  hue[1] = {0.715f - 0.715f * cs - 0.715f * sn, 0.715f + green_rest * cs + 0.140f * sn,
            0.715f - 0.715f * cs + 0.715f * sn, 0, 0};
  hue[2] = {0.072f - 0.072f * cs + 0.928f * sn, 0.072f - 0.072f * cs - 0.283f * sn, 0.072f + 0.928f * cs + 0.072f * sn,
            0, 0};

  Matrix temperature = identity();
  // Positive values warm the picture: at temperature 50, t = 0.5 and red is scaled by 1.14, green
  // by 1.015 and blue by 0.86.
  temperature[0][0] = 1 + 0.28f * t;
  temperature[1][1] = 1 + 0.03f * t;
  temperature[2][2] = 1 - 0.28f * t;

  Matrix contrast = identity();
  contrast[0][0] = contrast[1][1] = contrast[2][2] = c;
  // The first part keeps middle grey in place when contrast changes: c = 1.5 gives -0.25, and 0.5
  // × 1.5 - 0.25 is 0.5 again. Brightness then shifts all channels equally, 120 adding 0.2. The
  // offset sits in the last row, which is multiplied by the constant 1 of the colour vector.
  const float offset = (1 - c) * 0.5f + b;
  contrast[4] = {offset, offset, offset, 0, 1};

  // Contrast comes last so that its offset is not scaled or tinted by the other three steps.
  const Matrix m = multiply(multiply(multiply(saturation, hue), temperature), contrast);
  platform::ColorMatrix flat{};
  for (int i = 0; i < 5; ++i) {
    for (int j = 0; j < 5; ++j) flat[i * 5 + j] = m[i][j];
  }
  return flat;
}

platform::GammaRamp gamma_ramp(float gamma) {
  // Gamma above 1 lifts the middle tones and leaves both ends fixed: at gamma 2 the exponent is
  // 0.5 and entry 64 becomes 32832, against 16448 in the linear ramp.
  const float e = 1 / std::clamp(gamma, 0.5f, 2.0f);
  platform::GammaRamp ramp{};
  for (int i = 0; i < 256; ++i) {
    const float v = std::round(std::pow(static_cast<float>(i) / 255, e) * 65535);
    const auto entry = static_cast<std::uint16_t>(std::clamp(v, 0.0f, 65535.0f));
    // The ramp holds three blocks of 256 entries, one per channel, filled alike so that gamma adds
    // no tint.
    ramp[i] = ramp[256 + i] = ramp[512 + i] = entry;
  }
  return ramp;
}

platform::GammaRamp linear_ramp() {
  platform::GammaRamp ramp{};
  // 255 × 257 is 65535, so the 8-bit range maps exactly onto the 16-bit one.
  for (int i = 0; i < 256; ++i) ramp[i] = ramp[256 + i] = ramp[512 + i] = static_cast<std::uint16_t>(i * 257);
  return ramp;
}

platform::ColorMatrix identity_matrix() {
  platform::ColorMatrix flat{};
  for (int i = 0; i < 5; ++i) flat[i * 5 + i] = 1;
  return flat;
}

// Gamma travels only in the ramp and the other five settings only in the matrix. The ramp is tried
// even when the matrix was refused, so either half may succeed alone.
FilterResult apply_color_and_gamma(Magnification& magnification, platform::DisplayColor& color,
                                   const VisionSettings& settings) {
  FilterResult result;
  if (magnification.usable(color)) {
    result.colorEffect = color.mag_set_fullscreen_color_effect(color_matrix(settings));
    // Noted only once accepted; night_color_reset relies on it to decide whether an unusable
    // colour effect leaves something to undo.
    if (result.colorEffect) magnification.note_matrix_set();
  }
  result.gammaRamp = set_ramp(color, gamma_ramp(settings.gamma));
  return result;
}

FilterResult night_color_reset(Magnification& magnification, platform::DisplayColor& color) {
  FilterResult result;
  if (magnification.usable(color)) {
    result.colorEffect = color.mag_set_fullscreen_color_effect(identity_matrix());
  } else {
    // Without the colour effect only the ramp can have changed the display; counting that
    // matrix as unconfirmed would keep the marker, and block every later start, for good.
    result.colorEffect = !magnification.matrix_set();
  }
  result.gammaRamp = set_ramp(color, linear_ramp());
  return result;
}

bool magnification_ready(Magnification& magnification, platform::DisplayColor& color) {
  return magnification.usable(color);
}

shell::Result<void> write_marker(platform::Files& files, const fs::path& path) {
  if (entry_exists(path)) return {};
  // The flush below completes before any filter is sent, so a run killed afterwards still leaves
  // the marker for the next start.
  auto file = files.create_new(path, platform::file_share::read);
  if (!file) return failure(kMarkerWriteText);
  if (!(*file)->flush()) return failure(kMarkerWriteText);
  (*file)->close();
  return {};
}

shell::Result<void> remove_marker(platform::Files& files, const fs::path& path) {
  // An absent marker is success, so a reset can be repeated freely.
  if (!entry_exists(path)) return {};
  if (!files.remove_file(path)) return failure(kMarkerRemoveText);
  return {};
}

namespace {

fs::path matrix_marker_of(const fs::path& marker) { return marker.parent_path() / kMatrixMarkerFileName; }

// The matrix marker first: the marker alone left behind still asks for a reset at the next start.
shell::Result<void> remove_markers(platform::Files& files, const fs::path& marker) {
  // If this removal fails, the main marker stays untouched and the next start still resets.
  if (auto removed = remove_marker(files, matrix_marker_of(marker)); !removed) return removed;
  return remove_marker(files, marker);
}

}  // namespace

shell::Result<void> write_markers(Magnification& magnification, platform::Platform& system, const fs::path& marker) {
  // The main marker goes first because recover looks for the matrix marker only when the main one
  // exists.
  if (auto written = write_marker(system.files, marker); !written) return written;
  if (!magnification.usable(system.display_color)) return {};
  return write_marker(system.files, matrix_marker_of(marker));
}

// An unconfirmed reset still returns a value, so callers must read both flags. An error means the
// display was reset but a marker could not be removed; the block and last_applied then stay as
// they were.
shell::Result<FilterResult> reset_filter(Record& record, Magnification& magnification, platform::Platform& system) {
  const FilterResult result = night_color_reset(magnification, system.display_color);
  if (result.colorEffect && result.gammaRamp) {
    if (record.marker_path) {
      if (auto removed = remove_markers(system.files, *record.marker_path); !removed) return failure(removed.error());
    }
    record.recovery_blocked = false;
    record.message.clear();
    record.last_applied.reset();
  } else {
    record.message = kResetUnconfirmedText;
  }
  return result;
}

// With no marker the display is left alone.
void recover(Record& record, Magnification& magnification, platform::Platform& system) {
  auto path = data_files::app_data_file(kMarkerFileName);
  if (!path) {
    record.recovery_blocked = true;
    record.message = path.error().message;
    return;
  }
  if (entry_exists(*path)) {
    // The run that set a matrix is gone; its reset must still be confirmed by the colour effect.
    if (entry_exists(matrix_marker_of(*path))) magnification.note_matrix_set();
    const FilterResult reset = night_color_reset(magnification, system.display_color);
    if (reset.colorEffect && reset.gammaRamp) {
      if (auto removed = remove_markers(system.files, *path); !removed) {
        record.recovery_blocked = true;
        record.message = removed.error();
      }
    } else {
      record.recovery_blocked = true;
      record.message = kRecoveryIncompleteText;
    }
  }
  // Set even when recovery is blocked, so that a later manual reset can find the markers, remove
  // them and lift the block.
  record.marker_path = *path;
}

shell::Result<FilterResult> apply_display_filter(NightState& state, platform::Platform& system,
                                                 const VisionSettings& settings) {
  if (!vision_settings_valid(settings)) return failure(kBadSettingsText);
  auto held = state.record.lock();
  if (!held) return failure(kBusyText);
  Record& record = **held;
  // Checked after taking the lock, so a stop set while this call waited is still noticed.
  if (state.stop) return failure(kStoppingText);
  if (record.recovery_blocked) return failure(record.message);
  if (!record.marker_path) return failure(kNotReadyText);
  // Markers must be on disk before the display changes; if they cannot be written, nothing is
  // sent.
  if (auto written = write_markers(state.magnification, system, *record.marker_path); !written) {
    return failure(written.error());
  }

  const FilterResult result = apply_color_and_gamma(state.magnification, system.display_color, settings);
  record.message = result.colorEffect && result.gammaRamp ? std::string() : std::string(kApplyUnconfirmedText);
  // A filter chosen by hand wins over tonight's warmth.
  const DayTime now = local_day_and_second(system.clock);
  // Asked first because pause_current_night outside a running window would pause the nights that
  // begin today.
  if (schedule_factor(record.schedule, now.day, now.second)) pause_current_night(record, system.clock);
  record.base = settings;
  record.filter_active = true;
  record.last_applied = settings;
  return result;
}

// Unlike applying, this checks neither the stop flag nor the recovery block: the exit needs it,
// and it is the way out of a block.
shell::Result<FilterResult> reset_display_filter(NightState& state, platform::Platform& system) {
  auto held = state.record.lock();
  if (!held) return failure(kBusyText);
  Record& record = **held;
  const DayTime now = local_day_and_second(system.clock);
  // Pausing the running night keeps the schedule from laying its warmth back over the display just
  // reset.
  if (schedule_factor(record.schedule, now.day, now.second)) pause_current_night(record, system.clock);
  // The user's filter is forgotten before Windows answers, so an unconfirmed reset does not bring
  // it back.
  record.base = VisionSettings{};
  record.filter_active = false;
  record.night_factor = 0;
  return reset_filter(record, state.magnification, system);
}

shell::Result<FilterResult> reset_display_filter(const shell::AppHandle& app) {
  return reset_display_filter(app.state<NightState>(), app.state<platform::Platform>());
}

}  // namespace night
