#pragma once
// The worker's status texts.

namespace motion_engine::text {
inline constexpr const char* capture_stopped = "WGC capture stopped";  // then the failure's code
inline constexpr const char* presenting = "Motion Blur: %s (HUD Guard active)";
inline constexpr const char* timer_ended = "Сессия сглаживания завершена по таймеру";
inline constexpr const char* resolution_changed = "Разрешение игры изменилось: перезапустите модуль";
inline constexpr const char* stopped_safely = "Сглаживание безопасно остановлено";
}  // namespace motion_engine::text
