#pragma once
// Experience categories and key-binding recording.
//
// The category narrows what the program offers: the crosshair overlay and the zoom work only in
// "story", screen capture is refused in "competitive". A key-binding recording holds back every
// hotkey but the emergency hide while the page waits for the user's new keys.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "shell/app_handle.h"
#include "shell/guarded.h"
#include "shell/result.h"
#include "modules/module.h"

namespace experience {

enum class Category : std::uint8_t { all = 0, story = 1, competitive = 2 };

// The start value is "all"; the category is kept only in memory.
struct ExperienceState {
  std::atomic<std::uint8_t> category{0};
};

inline constexpr std::string_view kUnknownCategoryText = "Неизвестная категория";
inline constexpr std::string_view kStoryOnlyText = "Crosshair и Zoom доступны в разделе «Сюжетные игры»";
inline constexpr std::string_view kCompetitiveCaptureText =
    "В соревновательном разделе используйте системный Vision без захвата и LUT";

// "all", "story" or "competitive"; a byte other than 1 or 2 reads "all".
std::string_view category_text(std::uint8_t byte);
Category current_category(const shell::AppHandle& app);

// experience_get: the category text.
std::string experience_get(const shell::AppHandle& app);

// Hides the crosshair overlay (its operation belongs to the crosshair module, which depends on
// this one, so the caller hands it in).
using HideCrosshairOverlay = std::function<shell::Result<void>()>;
// The HUD and clock overlay refresh (the activity module depends on this one).
using RefreshOverlays = std::function<shell::Result<void>()>;
// Stops the zoom engine with its run counter moved (the zoom module depends on this one).
using StopZoomEngine = std::function<void()>;

// experience_set (the command table lets only the main window call it): stores the category (also
// when it does not change), stops the zoom engine, hides the crosshair overlay, emits
// "experience-changed" with the mode to every window and refreshes the HUD and clock overlays.
// When the overlay cannot be hidden the previous category is put back, so the page, which keeps
// its category on a failure, and the core still agree; the hide's text is the answer.
shell::Result<void> experience_set(const shell::AppHandle& app, std::string_view mode,
                                   const StopZoomEngine& stop_zoom_engine,
                                   const HideCrosshairOverlay& hide_crosshair_overlay,
                                   const RefreshOverlays& refresh_overlays = {});

// Nothing when a capture may start; needs_crosshair_or_zoom: the request draws the crosshair or
// the zoom, which only "story" allows.
shell::Result<void> check_capture_allowed(const shell::AppHandle& app, bool needs_crosshair_or_zoom);
shell::Result<void> check_capture_allowed(std::uint8_t category, bool needs_crosshair_or_zoom);

// Key-binding recording.

inline constexpr std::size_t kLongestBindingId = 120;  // bytes
inline constexpr std::chrono::seconds kBindingWindow{90};
// An id too long; also the command table's refusal of every window but "main" and "game-panel".
inline constexpr std::string_view kBindingWindowUnavailableText = "Окно назначения клавиш недоступно";
inline constexpr std::string_view kBindingBusyText = "Назначение занято";

struct BindingRecording {
  std::string id;
  platform::Clock::Monotonic started;
};

// At most one recording: the page's id of the key-binding field and when it began.
struct BindingState {
  shell::Guarded<std::optional<BindingRecording>> recording;
};

// binding_recording: true starts (or replaces) the recording of `id`; false ends it only when
// `id` is the one recorded.
shell::Result<void> binding_recording(BindingState& state, platform::Clock& clock, std::string_view id,
                                      bool recording);
shell::Result<void> binding_recording(const shell::AppHandle& app, std::string_view id, bool recording);

// True while a recording began fewer than 90 whole seconds ago; false with none or with the lock
// poisoned. An expired recording is not cleared, it only stops counting.
bool binding_recording_active(BindingState& state, platform::Clock& clock);
bool binding_recording_active(const shell::AppHandle& app);

// The module in the program's start and exit (module.cpp).
extern const modules::Descriptor descriptor;

}  // namespace experience
