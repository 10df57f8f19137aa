#pragma once
// The application context: the configuration the program carries built in and hands to the
// framework at start. Nothing of it is read at run time and nothing changes it while running.

#include <cstdint>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

#include "shell/documents.h"
#include "shell/grants.h"
#include "shell/result.h"

namespace shell {

struct SemanticVersion {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre_release;
  std::string build;
  std::string text() const;
  bool operator==(const SemanticVersion&) const = default;
};
// "1.4.1", "1.4.1-beta.2+abc"; nullopt for anything else
std::optional<SemanticVersion> parse_semantic_version(std::string_view text);

struct Identity {
  std::string product_name;
  SemanticVersion version;
  std::string identifier;
  std::string package_name;
  std::string description;
};

enum class TitleBarStyle { Visible, Transparent, Overlay };
enum class ScrollBarStyle { Default, FluentOverlay };

// One configured window. Sizes and positions are logical pixels; the size is the inner size.
struct WindowConfig {
  std::string label;
  std::string url;  // relative to the page documents, "index.html?overlay"
  std::string title;
  double width = 800;
  double height = 600;
  std::optional<double> min_width, min_height, max_width, max_height;
  std::optional<double> x, y;
  bool center = false;
  bool resizable = true;
  bool decorations = true;
  bool transparent = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool focus = true;
  bool shadow = true;
  bool visible = true;
  // the same in all configured windows
  bool create = true;
  bool maximizable = true, minimizable = true, closable = true, focusable = true;
  bool drag_drop_enabled = true, allow_link_preview = true, general_autofill_enabled = true;
  bool fullscreen = false, maximized = false, always_on_bottom = false, visible_on_all_workspaces = false;
  bool content_protected = false, hidden_title = false, accept_first_mouse = false, incognito = false;
  bool zoom_hotkeys_enabled = false, browser_extensions_enabled = false, use_https_scheme = false;
  bool javascript_disabled = false, disable_input_accessory_view = false;
  TitleBarStyle title_bar_style = TitleBarStyle::Visible;
  ScrollBarStyle scroll_bar_style = ScrollBarStyle::Default;
};

// One directive of the content security policy and its sources, in order.
struct CspDirective {
  std::string name;
  std::vector<std::string> sources;
};

struct Frontend {
  std::string dist;         // "../dist"
  std::string dev_url;      // development builds only
  std::uint16_t dev_port = 0;
  std::vector<std::string> bundle_icons;
};

struct UpdaterSettings {
  std::vector<std::string> endpoints;
  std::string pubkey;        // Base64 of the two-line minisign public-key text
  std::string install_mode;  // "passive"
  std::string json() const;  // the plugin settings object under the key "updater"
};

struct Icon {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;  // rows from the top, 4 bytes a pixel
};

// Stands in the policy for the origin of the command channel, which is known once the loopback
// server has its port ("ws://127.0.0.1:<port>").
inline constexpr std::string_view kCommandChannelPlaceholder = "{command-channel}";

struct AppContext {
  Identity identity;
  std::vector<WindowConfig> windows;  // in the order of creation
  std::vector<CspDirective> csp;
  Frontend frontend;
  UpdaterSettings updater;
  // The maker's web service: the base address of the cloud copies and the community library.
  std::string web_service_base;
  std::optional<Icon> default_window_icon;
  PermissionAuthority permissions;
  DocumentSet documents;

  // The policy of the page document: the directives in order, the script's hash source added
  // to script-src.
  std::string content_security_policy(std::string_view command_channel_origin) const;
};

// The built-in context over the embedded documents. No other input, no side effect.
AppContext build_app_context(DocumentSet documents);

// Builds the context on a thread of its own with an 8 MiB stack and waits for it. Failures:
// "unable to create thread with 8MiB stack: <reason>" when the thread cannot be created, "the
// application context failed during creation: <reason>" when the build failed.
Result<AppContext> build_app_context_on_thread(DocumentSet documents);

inline constexpr std::size_t kContextThreadStack = 8u * 1024u * 1024u;

// The application mark, light blue on a dark rounded square with transparent corners.
Icon render_application_mark(std::uint32_t size);

}  // namespace shell
