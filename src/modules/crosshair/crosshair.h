#pragma once
// The crosshair: the page's crosshair document in "pylar-crosshair.json", the crosshair applied
// last, and the crosshair overlay window "overlay".
//
// The core never interprets the document; it only produces the default one and carries it
// between the page, the file and the other control window. Everything it writes lists object keys
// in ascending byte order (json::Value keeps them so).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json.h"
#include "platform/platform.h"
#include "shell/app_handle.h"
#include "shell/geometry.h"
#include "shell/guarded.h"
#include "shell/result.h"
#include "modules/module.h"

namespace crosshair {

// The look of the crosshair the overlay draws. The core reads none of its members.
struct CrosshairConfig {
  std::string shape;
  double size = 0;
  double thickness = 0;
  double gap = 0;
  std::string color;
  std::string outlineColor;
  double outline = 0;
  double opacity = 0;
  bool enabled = false;
  bool autoToggle = false;
  std::string customPath;
  friend bool operator==(const CrosshairConfig&, const CrosshairConfig&) = default;
};

inline const json::Record<CrosshairConfig>& json_record(const CrosshairConfig*) {
  static const json::Record<CrosshairConfig> record = json::Record<CrosshairConfig>("CrosshairConfig")
                                                          .field("shape", &CrosshairConfig::shape)
                                                          .field("size", &CrosshairConfig::size)
                                                          .field("thickness", &CrosshairConfig::thickness)
                                                          .field("gap", &CrosshairConfig::gap)
                                                          .field("color", &CrosshairConfig::color)
                                                          .field("outlineColor", &CrosshairConfig::outlineColor)
                                                          .field("outline", &CrosshairConfig::outline)
                                                          .field("opacity", &CrosshairConfig::opacity)
                                                          .field("enabled", &CrosshairConfig::enabled)
                                                          .field("autoToggle", &CrosshairConfig::autoToggle)
                                                          .field("customPath", &CrosshairConfig::customPath);
  return record;
}

// The argument `config` of apply_crosshair: object or array form.
inline json::Result<CrosshairConfig> crosshair_config_from_value(const json::Value& value) {
  return json::from_value<CrosshairConfig>(value);
}
// Compact, keys in declaration order: the get_crosshair_config reply and "crosshair-update".
inline std::string serialize_crosshair_config(const CrosshairConfig& config) { return json::write(config); }

// The crosshair applied last since start; memory only.
struct CrosshairState {
  shell::Guarded<std::optional<CrosshairConfig>> applied;
};

inline constexpr std::string_view kCrosshairFileName = "pylar-crosshair.json";
// Read once while the document is missing, never written, moved or deleted.
inline constexpr std::string_view kLegacyCrosshairFileName = "vexor-crosshair.json";

inline constexpr std::string_view kCrosshairPoisonedText = "Crosshair state lock is poisoned";
inline constexpr std::string_view kNotUtf8Text = "stream did not contain valid UTF-8";
inline constexpr std::string_view kOverlayMissingText = "Overlay window is missing";

// The crosshair overlay is 400 × 400 physical pixels, centred on a monitor.
inline constexpr std::uint32_t kCrosshairOverlaySize = 400;

// The built-in document: what load_config answers while there is no file. Never written by the
// core.
json::Value default_crosshair_document();

// The document's indented text as it is stored: two spaces per level, keys in ascending byte
// order, no final line feed.
std::string crosshair_document_text(const json::Value& document);

// The full path of "pylar-crosshair.json" in `folder`. While the file is missing, an existing
// legacy "vexor-crosshair.json" beside it is copied to it (exact bytes, written atomically); a
// failed copy is ignored. Any other failure to look at the file leaves the legacy file alone.
std::filesystem::path crosshair_document_path(platform::Platform& system, const std::filesystem::path& folder);
// The same in the data folder; fails with the data folder's text.
shell::Result<std::filesystem::path> crosshair_config_path(const shell::AppHandle& app);

// The document in `folder` as compact JSON text, members in ascending byte order of their keys: the
// built-in default when the file does not exist; a file that exists but cannot be read, is not
// UTF-8 or not JSON is an error, never the default.
shell::Result<std::string> load_crosshair_document(platform::Platform& system, const std::filesystem::path& folder);
// Replaces the document in `folder` by `document` through a temporary sibling, so a failed write
// leaves the old document whole.
shell::Result<void> save_crosshair_document(platform::Platform& system, const std::filesystem::path& folder,
                                            const json::Value& document);

// The commands. load_config answers the document's compact text.
shell::Result<std::string> load_config(const shell::AppHandle& app);
// From "main" or "game-panel" (the command table lets no other window call it): stored, then
// "crosshair-saved" with the document to the other of the two and "settings-changed" to "main"
// (both emits' results ignored).
shell::Result<void> save_config(const shell::AppHandle& app, std::string_view caller, const json::Value& config);
// Only in the "story" category: held, then "crosshair-update" with it to "overlay".
shell::Result<void> apply_crosshair(const shell::AppHandle& app, CrosshairState& state, const CrosshairConfig& config);
// The crosshair applied last, or nothing while none has been since start.
shell::Result<std::optional<CrosshairConfig>> get_crosshair_config(CrosshairState& state);

// The overlay's top-left corner centred on the whole monitor (not its work area); each half
// truncates toward zero, so a monitor narrower than the overlay keeps the overlay at its own edge.
shell::PhysicalPosition crosshair_overlay_position(const shell::Monitor& monitor);

// The one operation that shows or hides the crosshair overlay. Showing needs the "story"
// category, centres the 400 × 400 window on the primary monitor and re-applies the click-through
// style (each of these ignored when it fails); hiding works in every category. Emits nothing:
// callers that announce the change send "overlay-visibility-changed" themselves.
shell::Result<void> set_overlay_window_visible(const shell::AppHandle& app, bool visible);

// The module in the program's start and exit (module.cpp).
extern const modules::Descriptor descriptor;

}  // namespace crosshair
