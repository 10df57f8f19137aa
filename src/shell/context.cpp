/*
 * Builds the AppContext value the framework starts from, using fixed settings plus the documents
 * handed in. build_app_context gathers identity, windows, content policy, updater settings, icon
 * and permission grants; build_app_context_on_thread runs it on a thread with a larger stack and
 * turns an exception into a Failure. The policy is kept as directives and becomes text only when
 * content_security_policy is given the command channel's origin.
 */
#include "shell/context.h"

#include <pthread.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <exception>
#include <stdexcept>

#include "shell/window_labels.h"

namespace shell {

// Gives back exactly the text that parse_semantic_version accepted, because leading zeros and
// empty suffixes are refused there.
std::string SemanticVersion::text() const {
  std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre_release.empty()) out += "-" + pre_release;
  if (!build.empty()) out += "+" + build;
  return out;
}

std::optional<SemanticVersion> parse_semantic_version(std::string_view text) {
  SemanticVersion v;
  // The build part is cut off first because it may hold a hyphen itself: "1.0.0+a-b" has build
  // "a-b" and no pre-release.
  auto plus = text.find('+');
  if (plus != std::string_view::npos) {
    v.build = std::string(text.substr(plus + 1));
    if (v.build.empty()) return std::nullopt;
    text = text.substr(0, plus);
  }
  auto dash = text.find('-');
  if (dash != std::string_view::npos) {
    v.pre_release = std::string(text.substr(dash + 1));
    if (v.pre_release.empty()) return std::nullopt;
    text = text.substr(0, dash);
  }
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    auto dot = i < 2 ? text.find('.') : text.size();
    if (dot == std::string_view::npos) return std::nullopt;
    std::string_view number = text.substr(0, dot);
    if (number.empty() || (number.size() > 1 && number[0] == '0')) return std::nullopt;
    auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), *parts[i]);
    // Refuses a number too big for 64 bits as well as one followed by other characters, such as
    // "1x".
    if (ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
    text = i < 2 ? text.substr(dot + 1) : std::string_view();
  }
  return v;
}

// The values are pasted in without JSON escaping, so they must hold no quotes, backslashes or
// control characters.
std::string UpdaterSettings::json() const {
  std::string out = "{\"endpoints\":[";
  for (std::size_t i = 0; i < endpoints.size(); ++i) out += (i ? ",\"" : "\"") + endpoints[i] + "\"";
  out += "],\"pubkey\":\"" + pubkey + "\",\"windows\":{\"installMode\":\"" + install_mode + "\"}}";
  return out;
}

std::string AppContext::content_security_policy(std::string_view command_channel_origin) const {
  std::string out;
  for (const CspDirective& d : csp) {
    if (!out.empty()) out += "; ";
    out += d.name;
    for (const std::string& s : d.sources) {
      out += ' ';
      // Only a source equal to the whole placeholder is replaced; one that merely contains it is
      // copied as it is.
      out += s == kCommandChannelPlaceholder ? std::string(command_channel_origin) : s;
    }
    // The script hash depends on the documents, so it is added here and not in the fixed list.
    // Without a script-src directive it would appear nowhere.
    if (d.name == "script-src" && !documents.script_hash_source.empty()) out += " " + documents.script_hash_source;
  }
  return out;
}

// Draws the icon by testing each pixel against a few shapes scaled to the size, as rows of RGBA
// bytes from the top. The buffer starts as zeros, so skipped pixels stay fully transparent.
Icon render_application_mark(std::uint32_t size) {
  Icon icon{size, size, std::vector<std::uint8_t>(std::size_t(size) * size * 4, 0)};
  const double s = size;
  const double radius = s * 0.22;      // rounded square
  // At size 32 the ring runs from 7.68 to 10.88 pixels from the centre, and the dot reaches 2.56.
  const double ring_outer = s * 0.34, ring_inner = s * 0.24, dot = s * 0.08;
  auto put = [&](std::uint32_t x, std::uint32_t y, std::uint8_t r, std::uint8_t g, std::uint8_t b, double a) {
    std::uint8_t* p = &icon.rgba[(std::size_t(y) * size + x) * 4];
    p[0] = r, p[1] = g, p[2] = b, p[3] = static_cast<std::uint8_t>(std::lround(std::clamp(a, 0.0, 1.0) * 255));
  };
  for (std::uint32_t y = 0; y < size; ++y) {
    for (std::uint32_t x = 0; x < size; ++x) {
      double px = x + 0.5, py = y + 0.5;
      // distance outside the rounded square
      double qx = std::max(std::abs(px - s / 2) - (s / 2 - radius), 0.0);
      // Signed distance to the rounded edge, negative inside. At size 32 the corner pixel gets
      // 6.54 on both axes, so hypot 9.25 less the radius 7.04 gives 2.21 and it is skipped; the
      // middle pixel of the left edge gets -0.5 and full coverage.
      double qy = std::max(std::abs(py - s / 2) - (s / 2 - radius), 0.0);
      double outside = std::hypot(qx, qy) - radius;
      if (outside > 0.5) continue;
      double coverage = std::clamp(0.5 - outside, 0.0, 1.0);
      double d = std::hypot(px - s / 2, py - s / 2);
      // Four ticks across the ring. At size 32 the half width is 1.12, so each is two pixels wide.
      bool cross = (std::abs(px - s / 2) < s * 0.035 && d > ring_inner - s * 0.02 && d < s * 0.44) ||
                   (std::abs(py - s / 2) < s * 0.035 && d > ring_inner - s * 0.02 && d < s * 0.44);
      bool mark = (d >= ring_inner && d <= ring_outer) || d <= dot || cross;
      if (mark) put(x, y, 0x8d, 0xbb, 0xff, coverage);
      else put(x, y, 0x10, 0x14, 0x1c, coverage);
    }
  }
  return icon;
}

namespace {

// Common settings of the overlays: frameless, see-through, on top, and neither shown nor focused
// at creation. Callers then set position, centring or resizing.
WindowConfig overlay_base(std::string label, std::string url, std::string title, double w, double h) {
  WindowConfig c;
  c.label = std::move(label);
  c.url = std::move(url);
  c.title = std::move(title);
  c.width = w;
  c.height = h;
  c.decorations = false;
  c.transparent = true;
  c.always_on_top = true;
  c.skip_taskbar = true;
  c.focus = false;
  c.shadow = false;
  c.visible = false;
  return c;
}

// A window's label must also be listed in configured_grants, or no grant there covers it.
std::vector<WindowConfig> configured_windows() {
  WindowConfig main;
  main.label = labels::kMain;
  main.url = "index.html";
  main.title = "Pylarix";
  main.width = 1120;
  main.height = 720;
  main.min_width = 780;
  main.min_height = 600;
  main.center = true;
  main.resizable = true;
  main.decorations = true;
  main.transparent = false;
  main.always_on_top = false;
  main.skip_taskbar = false;
  main.focus = true;
  main.shadow = true;
  main.visible = false;

  WindowConfig overlay = overlay_base(std::string(labels::kCrosshair), "index.html?overlay", "", 400, 400);
  overlay.center = true;
  overlay.resizable = false;

  WindowConfig fps = overlay_base(std::string(labels::kHud), "index.html?fpsOverlay", "PylarFPS Overlay", 250, 68);
  fps.x = 24;
  fps.y = 24;

  WindowConfig clock = overlay_base(std::string(labels::kClock), "index.html?clockOverlay", "PylarClock Overlay", 150, 46);
  clock.x = 24;
  clock.y = 24;

  WindowConfig effects = overlay_base(std::string(labels::kFocus), "index.html?effectsOverlay", "Pylarix Effects", 800, 600);
  effects.resizable = false;

  return {main, overlay, fps, clock, effects};
}

std::vector<Grant> configured_grants() {
  const std::vector<std::string> core = {"core:app:default",       "core:event:default", "core:image:default",
                                         "core:menu:default",      "core:path:default",  "core:resources:default",
                                         "core:tray:default",      "core:webview:default", "core:window:default"};
  Grant pages{"page-windows",
              {std::string(labels::kMain), std::string(labels::kCrosshair), std::string(labels::kHud),
               std::string(labels::kClock), std::string(labels::kFocus)},
              core};
  // Added after core was copied, so the game panel's grant does not receive the dialog
  // permissions.
  pages.permissions.push_back("dialog:allow-open");
  pages.permissions.push_back("dialog:allow-save");
  Grant panel{"game-panel", {std::string(labels::kGamePanel)}, core};
  return {pages, panel};
}

}  // namespace

AppContext build_app_context(DocumentSet documents) {
  Identity identity{"Pylarix", {}, "com.pylarix.desktop", "pylar-velk", "Unified gaming utility suite"};
  auto version = parse_semantic_version("1.4.1");
  // The version literal goes through the parser, so a mistyped one stops the start with an
  // exception.
  if (!version) throw std::runtime_error("invalid built-in version");
  identity.version = *version;

  std::vector<CspDirective> csp = {
      {"default-src", {"'self'"}},
      {"script-src", {"'self'"}},
      {"style-src", {"'self'", "'unsafe-inline'"}},
      {"img-src", {"'self'", "data:", "blob:", "asset:", "http://asset.localhost"}},
      {"connect-src", {"ipc:", std::string(kCommandChannelPlaceholder)}},
      {"object-src", {"'none'"}},
      {"base-uri", {"'self'"}},
      {"frame-src", {"'none'"}},
  };

  Frontend frontend{"../dist", "http://localhost:1420/", 1420,
                    {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico"}};

  UpdaterSettings updater{
      {"https://updates.pylarix.app/pylarix/api/updates/{{target}}/{{arch}}/{{current_version}}"},
      "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNDM3NTcyODVBQTMwMDk4MApSV1NBQ1RDcWhYSjFRMUZGOUtoMjJCcXZw"
      "dWJ6WmdLeEpRd3RSZTI1eU5RdWNWUDVuaWtXTzQvYgo=",
      "passive"};

  PermissionAuthority permissions(framework_manifests(), configured_grants());

  return AppContext{std::move(identity), configured_windows(), std::move(csp),          std::move(frontend),
                    std::move(updater),  "https://api.pylarix.app", render_application_mark(32),
                    std::move(permissions), std::move(documents)};
}

namespace {

// Lives on the starting thread's stack and is used by both threads; the join orders their
// accesses, so it needs no lock.
struct ContextJob {
  DocumentSet documents;
  std::optional<AppContext> context;
  std::string failure;
};

// No exception may leave a thread's start function, as that would end the process. An empty
// context tells the caller that building failed.
void* context_thread_body(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  try {
    job->context.emplace(build_app_context(std::move(job->documents)));
  } catch (const std::exception& e) {
    job->failure = e.what();
  } catch (...) {
    job->failure = "unknown failure";
  }
  return nullptr;
}

}  // namespace

Result<AppContext> build_app_context_on_thread(DocumentSet documents) {
  ContextJob job{std::move(documents), std::nullopt, {}};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextThreadStack);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, &context_thread_body, &job);
  pthread_attr_destroy(&attr);
  // pthread_create returns its error code instead of setting errno. No thread exists in this case,
  // so there is nothing to join.
  if (rc != 0) return Failure{"unable to create thread with 8MiB stack: " + std::string(std::strerror(rc))};
  // Must come before job is read or goes out of scope, since the thread writes into it until it
  // ends.
  pthread_join(thread, nullptr);
  if (!job.context) return Failure{"the application context failed during creation: " + job.failure};
  return std::move(*job.context);
}

}  // namespace shell
