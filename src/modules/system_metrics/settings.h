// What a metrics settings record must hold before it is stored: the ping host rule, the interval
// snapped to one of four values, the looks and thresholds, the positions, the hold key and the
// HUD list. Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "modules/system_metrics/records.h"

namespace system_metrics {

inline constexpr std::string_view kBadHostText =
    "Укажите имя хоста ASCII или IP, без порта, URL и пробелов (до 253 символов)";
inline constexpr std::string_view kBadLookText = "Проверьте оформление и пороги метрик";
inline constexpr std::string_view kBadCustomXText = "Некорректная координата X оверлея";
inline constexpr std::string_view kBadCustomYText = "Некорректная координата Y оверлея";
inline constexpr std::string_view kBadClockScaleText = "Некорректный масштаб часов (0.75–1.6)";
inline constexpr std::string_view kBadClockXText = "Некорректная координата X часов";
inline constexpr std::string_view kBadClockYText = "Некорректная координата Y часов";
inline constexpr std::string_view kBadOverlayText = "Повторяющиеся или лишние показатели";

// 1 to 253 ASCII bytes: an IPv4 or IPv6 address in its plain text form, or a host name of
// letter-or-digit labels (hyphens inside) with at most one trailing dot. No port, URL or spaces.
bool ping_host_valid(std::string_view host);

// The nearest of 500, 1000, 2000 and 5000; a tie goes to the smaller one.
std::uint64_t snap_interval(std::uint64_t interval_ms);

// Checks the record and normalises it in place (interval snapped, font "Segoe UI"); the first
// refusal's text, or nothing when it passes.
std::optional<std::string> validate_settings(Settings& settings);

}  // namespace system_metrics
