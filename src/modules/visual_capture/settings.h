#pragma once
// Whether a zoom settings record may be stored or started, and the engine parameters it gives.

#include <cstdint>
#include <string>
#include <vector>

#include "core/result.h"
#include "modules/visual_capture/records.h"
#include "visual_engine/visual_engine.h"

namespace visual_capture {

inline constexpr std::string_view kZoomRangeText = "Параметры Zoom и фильтров вне допустимого диапазона";
inline constexpr std::string_view kModeText = "Выберите вид увеличения";
inline constexpr std::string_view kAnchorText = "Выберите область увеличения";
inline constexpr std::string_view kTriggerText = "Выберите режим кнопки Zoom";
inline constexpr std::string_view kLensRangeText = "Параметры линзы и цвета вне диапазона";
inline constexpr std::string_view kBorderColorText = "Цвет рамки должен быть #RRGGBB";
inline constexpr std::string_view kSameMainKeysText = "Для Zoom, ступеней и сравнения нужны разные основные кнопки";
inline constexpr std::string_view kZoomStepsText = "Нужны 1–5 ступеней Zoom от 1 до 5×";

// The checks run in a fixed order and the first failure's text is the answer; an accepted record
// gives the engine's parameters. Nothing is trimmed or clamped. Pure; any thread.
core::Result<VisualParams> validate_zoom_settings(const Config& config);

// True when the record asks for at least one picture effect (the lens geometry, haloGuard and the
// keys do not count).
bool config_has_effect(const Config& config);

// The main-key codes the record occupies: the zoom, compare and cycle keys with the lens on, the
// compare key alone for effects only, none otherwise. Texts that do not parse are left out.
std::vector<std::uint32_t> zoom_hotkeys(const Config& config);

// The table's values as the engine takes them (size³ red, green, blue floats, first index
// fastest), or null without a table.
const float* lut_values(const Config& config);

}  // namespace visual_capture
