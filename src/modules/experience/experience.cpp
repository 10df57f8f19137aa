/*
 * Answers from two pieces of shared state: an atomic category byte and a locked slot for one
 * key-binding recording. experience_set is the one writer of the byte here, and it carries the
 * change to the zoom engine and the overlays through functions the caller hands in; the readers
 * load the byte once per call. The overloads taking an AppHandle only fetch the state and the
 * clock and pass them to the ones that decide.
 */
#include "modules/experience/experience.h"

#include "platform/platform.h"

namespace experience {
namespace {

using shell::failure;

// The match is exact and case-sensitive, so "Story" or an empty text gives nothing. category_text
// is lenient in the other direction and has a text for every byte.
std::optional<Category> parse_category(std::string_view mode) {
  if (mode == "competitive") return Category::competitive;
  if (mode == "story") return Category::story;
  if (mode == "all") return Category::all;
  return std::nullopt;
}

}  // namespace

std::string_view category_text(std::uint8_t byte) {
  switch (byte) {
    case std::uint8_t(Category::story):
      return "story";
    case std::uint8_t(Category::competitive):
      return "competitive";
    default:
      return "all";
  }
}

// One load serves both comparisons, so a change by experience_set in between cannot mix two
// categories.
Category current_category(const shell::AppHandle& app) {
  const std::uint8_t byte = app.state<ExperienceState>().category.load();
  if (byte == std::uint8_t(Category::story)) return Category::story;
  if (byte == std::uint8_t(Category::competitive)) return Category::competitive;
  return Category::all;
}

std::string experience_get(const shell::AppHandle& app) {
  return std::string(category_text(app.state<ExperienceState>().category.load()));
}

shell::Result<void> experience_set(const shell::AppHandle& app, std::string_view mode,
                                   const StopZoomEngine& stop_zoom_engine,
                                   const HideCrosshairOverlay& hide_crosshair_overlay,
                                   const RefreshOverlays& refresh_overlays) {
  const std::optional<Category> category = parse_category(mode);
  // Refused before the exchange, so an unknown mode leaves the category, the zoom and the overlays
  // as they were.
  if (!category) return failure(kUnknownCategoryText);

  // Every call runs every step, also when the category stays the same.
  const std::uint8_t previous = app.state<ExperienceState>().category.exchange(std::uint8_t(*category));

  // Runs after the new category is stored and is not undone when the hide below fails. The test is
  // needed because calling an empty std::function throws.
  if (stop_zoom_engine) stop_zoom_engine();

  if (hide_crosshair_overlay) {
    if (auto hidden = hide_crosshair_overlay(); !hidden) {
      app.state<ExperienceState>().category.store(previous);
      return hidden;
    }
  }

  // Sent only after the hide has succeeded, so no window hears of a category that is then put
  // back.
  if (auto sent = app.emit("experience-changed", json::Value(std::string(mode))); !sent) return sent;

  // The HUD and clock overlays follow the category; the refresh's result is the reply.
  if (refresh_overlays) return refresh_overlays();
  return {};
}

// "competitive" is tested first because it refuses even a plain capture. With "all", a plain
// capture passes and one with the crosshair or zoom gets kStoryOnlyText; a byte such as 7 is
// treated the same way.
shell::Result<void> check_capture_allowed(std::uint8_t category, bool needs_crosshair_or_zoom) {
  if (category == std::uint8_t(Category::competitive)) return failure(kCompetitiveCaptureText);
  if (!needs_crosshair_or_zoom) return {};
  if (category == std::uint8_t(Category::story)) return {};
  return failure(kStoryOnlyText);
}

shell::Result<void> check_capture_allowed(const shell::AppHandle& app, bool needs_crosshair_or_zoom) {
  return check_capture_allowed(app.state<ExperienceState>().category.load(), needs_crosshair_or_zoom);
}

shell::Result<void> binding_recording(BindingState& state, platform::Clock& clock, std::string_view id,
                                      bool recording) {
  if (id.size() > kLongestBindingId) return failure(kBindingWindowUnavailableText);
  auto held = state.recording.lock();
  if (!held) return failure(kBindingBusyText);
  // Ending another id succeeds and changes nothing: after starting "a" and then "b", a late end of
  // "a" leaves "b" recorded.
  if (recording) {
    **held = BindingRecording{std::string(id), clock.now()};
  } else if (**held && (**held)->id == id) {
    (**held).reset();
  }
  return {};
}

shell::Result<void> binding_recording(const shell::AppHandle& app, std::string_view id, bool recording) {
  return binding_recording(app.state<BindingState>(), app.state<platform::Platform>().clock, id, recording);
}

bool binding_recording_active(BindingState& state, platform::Clock& clock) {
  auto held = state.recording.lock();
  if (!held || !**held) return false;
  // The cast drops the fraction: 89.9 seconds counts as 89 and is still active, 90.0 is not.
  const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(clock.now() - (**held)->started);
  return elapsed < kBindingWindow;
}

bool binding_recording_active(const shell::AppHandle& app) {
  return binding_recording_active(app.state<BindingState>(), app.state<platform::Platform>().clock);
}

}  // namespace experience
