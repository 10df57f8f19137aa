// The gtk window host: the loop, the windows and their web views, the monitors.

#include "shell/gtk_host.h"

#include <gdk/gdkx.h>
#include <glib/gstdio.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace shell::detail {

namespace {

// A configure event this long after a move or resize asked of the window system no longer waits
// for it: the window manager placed the window elsewhere.
constexpr gint64 kAskedWindow = 2 * G_TIME_SPAN_SECOND;

// The web process has freed what a page that went held this long after.
constexpr guint kTrimAfter = 2;

// An overlay or the in-game panel: no decorations, above everything, no taskbar button. The
// window manager keeps its hands off it; a window manager frames even undecorated windows, and
// the frame would take the clicks that an overlay's empty input shape lets through, and would
// stack the window under the overlays. Decided by what the window is, never by whether it has
// the focus at the moment it shows, so a window is the same kind at every show.
bool unmanaged_overlay(const WindowSnapshot& s) { return !s.decorations && s.always_on_top && s.skip_taskbar; }

// One that takes the keyboard (the in-game panel) stands above those that only show.
bool takes_input(const WindowSnapshot& s) { return s.focusable && !s.click_through && !s.ignore_cursor_events; }

// An overlay that only shows, through which the game is seen: the crosshair, the HUD, Focus.
bool see_through_overlay(const WindowSnapshot& s) { return s.transparent && unmanaged_overlay(s) && !takes_input(s); }

bool covers_monitor(const WindowSnapshot& s, const Monitor* monitor) {
  return monitor && s.size.width >= monitor->size.width && s.size.height >= monitor->size.height;
}

// While no compositing manager runs, the page is looked at this often for what it draws.
constexpr guint kShapeInterval = 500;

// The window manager gives the focus only to windows it manages: an unmanaged one takes it
// itself, once it is viewable.
void take_keyboard(GdkWindow* gdk) {
  if (!gdk || !gdk_window_is_viewable(gdk)) return;
  Display* display = GDK_WINDOW_XDISPLAY(gdk);
  gdk_x11_display_error_trap_push(gdk_window_get_display(gdk));
  XSetInputFocus(display, GDK_WINDOW_XID(gdk), RevertToParent, CurrentTime);
  gdk_x11_display_error_trap_pop_ignored(gdk_window_get_display(gdk));
}

int logical(double physical, int scale) { return static_cast<int>(std::lround(physical / scale)); }
int logical_extent(double physical, int scale) { return std::max(1, logical(physical, scale)); }

std::string display_name() {
  const char* name = std::getenv("DISPLAY");
  return name && *name ? name : "(DISPLAY is not set)";
}

// GTK thaws a window's updates when the window is mapped, having frozen them when it showed the
// window itself. An XEmbed tray maps the icon's plug window without GTK showing it, so GTK reports
// a thaw without a freeze at every start with such a tray; the icon is not harmed.
void drop_the_trays_thaw_report(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer) {
  if (message && std::strstr(message, "gdk_window_thaw_toplevel_updates")) return;
  g_log_default_handler(domain, level, message, nullptr);
}

// The window's bounding shape (none: the whole window), set on the X window alone. GDK clips its
// own drawing to a shape it is told of, and the page's layers drawn through GL into a shaped
// window then missed part of it (a black band over the HUD's frame-rate row); X clips what shows.
void set_bounding_shape(GtkWidget* widget, const cairo_region_t* region) {
  gtk_widget_realize(widget);
  GdkWindow* gdk = gtk_widget_get_window(widget);
  if (!gdk) return;
  Display* display = GDK_WINDOW_XDISPLAY(gdk);
  if (!region) {
    XShapeCombineMask(display, GDK_WINDOW_XID(gdk), ShapeBounding, 0, 0, None, ShapeSet);
    return;
  }
  const int scale = gdk_window_get_scale_factor(gdk);
  std::vector<XRectangle> rectangles(static_cast<std::size_t>(cairo_region_num_rectangles(region)));
  for (std::size_t i = 0; i < rectangles.size(); ++i) {
    cairo_rectangle_int_t r;
    cairo_region_get_rectangle(region, static_cast<int>(i), &r);
    rectangles[i] = {static_cast<short>(r.x * scale), static_cast<short>(r.y * scale),
                     static_cast<unsigned short>(r.width * scale), static_cast<unsigned short>(r.height * scale)};
  }
  XShapeCombineRectangles(display, GDK_WINDOW_XID(gdk), ShapeBounding, 0, 0, rectangles.data(),
                          static_cast<int>(rectangles.size()), ShapeSet, Unsorted);
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  // The framework decides: the window-event handler may prevent the close.
  (void)static_cast<GtkHost::NativeWindow*>(data)->window.close();
  return TRUE;
}

gboolean on_configure(GtkWidget*, GdkEvent*, gpointer data) {
  auto* native = static_cast<GtkHost::NativeWindow*>(data);
  native->host->report_configure(*native);
  return FALSE;
}

gboolean on_focus(GtkWidget*, GdkEvent*, gpointer data) {
  auto* native = static_cast<GtkHost::NativeWindow*>(data);
  native->host->report_focus(*native);
  return FALSE;
}

gboolean on_map(GtkWidget*, GdkEvent*, gpointer data) {
  auto* native = static_cast<GtkHost::NativeWindow*>(data);
  native->host->report_mapped(*native);
  return FALSE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* native = static_cast<GtkHost::NativeWindow*>(data);
  native->host->report_state(*native, event->new_window_state);
  return FALSE;
}

}  // namespace


GtkHost::GtkHost(AppCore& core) : core_(core), loop_(g_main_loop_new(nullptr, FALSE)) {
  core_.shortcuts.set_grabs({[this](const Shortcut& s) { return call_on_ui<void>([this, s] { return grab(s); }); },
                             [this](const Shortcut& s) {
                               (void)call_on_ui<void>([this, s]() -> Result<void> {
                                 release(s);
                                 return {};
                               });
                             }});
}

GtkHost::~GtkHost() {
  stop_session_bus();
  core_.shortcuts.set_grabs({});
  {
    std::lock_guard lock(jobs_mutex_);
    closed_ = true;
    if (wake_source_) g_source_destroy(wake_source_), g_source_unref(wake_source_), wake_source_ = nullptr;
  }
  g_main_loop_unref(loop_);
}

// The loop

Result<void> GtkHost::start() {
  // The host speaks X11 (input shapes, key grabs, override-redirect): under Wayland it runs
  // through XWayland.
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) return Failure{"cannot open the display " + display_name()};
  started_ = true;
  gdk_log_handler_ = g_log_set_handler("Gdk", G_LOG_LEVEL_CRITICAL, drop_the_trays_thaw_report, nullptr);
  start_session_bus_if_missing();
  refresh_monitors();
  GdkDisplay* display = gdk_display_get_default();
  // A monitor's geometry settles after the signal, so the list is read on a later turn.
  auto monitors_changed = +[](GdkDisplay*, GdkMonitor*, gpointer self) {
    auto* host = static_cast<GtkHost*>(self);
    host->post([host] {
      if (host->applying_now()) host->refresh_monitors();
    });
  };
  g_signal_connect(display, "monitor-added", G_CALLBACK(monitors_changed), this);
  g_signal_connect(display, "monitor-removed", G_CALLBACK(monitors_changed), this);
  // A monitor that keeps its place in the list but changes its mode (ScreenFit's, the user's).
  g_signal_connect(gdk_screen_get_default(), "monitors-changed", G_CALLBACK(+[](GdkScreen*, gpointer self) {
                     auto* host = static_cast<GtkHost*>(self);
                     host->post([host] {
                       if (host->applying_now()) host->refresh_monitors();
                     });
                   }), this);

  // One storage for every window: web storage and IndexedDB belong to the origin, which carries
  // the port; what the last start's origin kept is carried into this one's (gtk_storage.h).
  std::string data = core_.options.web_data_folder;
  std::string cache;
  if (data.empty()) {
    const std::string id = core_.context.identity.identifier;
    data = std::string(g_get_user_data_dir()) + "/" + id + "/webview";
    cache = std::string(g_get_user_cache_dir()) + "/" + id + "/webview";
  } else {
    cache = data + "/cache";
  }
  if (g_mkdir_with_parents(data.c_str(), 0700) != 0) {
    return Failure{"cannot create the web data folder " + data + ": " + g_strerror(errno)};
  }
  // The windows' pages are small and mostly still: they are painted on the processor, which leaves
  // the graphics card to the game; painted through GL, every tile was also kept in the driver's
  // memory (bench/README.md, section core). Set before the web process starts, which inherits it;
  // a value the user set stays.
  g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
  WebKitWebsiteDataManager* storage = webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                                                      "base-cache-directory", cache.c_str(), nullptr);
  web_ = webkit_web_context_new_with_website_data_manager(storage);
  g_object_unref(storage);
  webkit_web_context_set_web_extensions_directory(web_, PYLARIX_WEB_EXTENSION_DIR);
  // Each window loads its page once and never goes back: no page cache, a small memory cache.
  webkit_web_context_set_cache_model(web_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  if (core_.transport) {
    const std::string first = core_.options.first_storage_port
                                  ? "http://127.0.0.1:" + std::to_string(core_.options.first_storage_port)
                                  : std::string();
    storage_ = std::make_unique<StorageCarry>(web_, data + "/storage-origin", core_.transport->origin(), first);
    storage_->begin();
  }
  // A window that covers its monitor and is meant to be seen through would be an opaque screen.
  core_.windows.set_show_refusal([this](const WindowSnapshot& s, const Monitor* monitor) -> std::optional<std::string> {
    if (composited_ || !see_through_overlay(s) || !covers_monitor(s, monitor)) return std::nullopt;
    return core_.options.no_compositor_refusal;
  });
  g_signal_connect(gdk_screen_get_default(), "composited-changed", G_CALLBACK(+[](GdkScreen*, gpointer self) {
                     static_cast<GtkHost*>(self)->compositing_changed();
                   }), this);
  compositing_changed();
  start_keys();
  running_ = true;
  return {};
}

void GtkHost::post(std::function<void()> job) {
  {
    std::lock_guard lock(jobs_mutex_);
    if (closed_) return;
    jobs_.push_back(std::move(job));
  }
  wake();
}

// One idle source at a time drains the queue, at the default priority so that a busy page does
// not hold the jobs back; unlike g_main_context_invoke it never runs a job inside its caller.
void GtkHost::wake() {
  std::lock_guard lock(jobs_mutex_);
  if (closed_ || wake_source_) return;
  wake_source_ = g_idle_source_new();
  g_source_set_priority(wake_source_, G_PRIORITY_DEFAULT);
  g_source_set_callback(wake_source_, &GtkHost::run_jobs, this, nullptr);
  g_source_attach(wake_source_, nullptr);
}

gboolean GtkHost::run_jobs(gpointer data) {
  auto* self = static_cast<GtkHost*>(data);
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(self->jobs_mutex_);
    g_source_unref(self->wake_source_);
    self->wake_source_ = nullptr;
    if (self->stop_requested_) {
      g_main_loop_quit(self->loop_);
      return G_SOURCE_REMOVE;
    }
    batch.swap(self->jobs_);
  }
  while (!batch.empty()) {
    if (self->stop_requested_) {
      g_main_loop_quit(self->loop_);
      break;
    }
    auto job = std::move(batch.front());
    batch.pop_front();
    job();
  }
  return G_SOURCE_REMOVE;
}

void GtkHost::run() {
  if (!stop_requested_) g_main_loop_run(loop_);
  running_ = false;
}

void GtkHost::stop() {
  stop_requested_ = true;
  g_main_loop_quit(loop_);
  wake();  // a stop asked before the loop ran is seen by its first turn
}

void GtkHost::finish() {
  running_ = false;
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(jobs_mutex_);
    closed_ = true;
    dropped.swap(jobs_);
    if (wake_source_) g_source_destroy(wake_source_), g_source_unref(wake_source_), wake_source_ = nullptr;
  }
  dropped.clear();  // waiters of dropped jobs learn that the loop ended
  if (!started_ || finished_) return;
  finished_ = true;
  stop_keys();
  for (auto& native : windows_) destroy_native(*native);
  windows_.clear();
  stop_trays();
  g_signal_handlers_disconnect_by_data(gdk_display_get_default(), this);
  g_signal_handlers_disconnect_by_data(gdk_screen_get_default(), this);
  core_.windows.set_show_refusal(nullptr);
  if (shape_timer_) g_source_remove(shape_timer_), shape_timer_ = 0;
  if (trim_timer_) g_source_remove(trim_timer_), trim_timer_ = 0;
  storage_.reset();
  if (web_) g_object_unref(web_), web_ = nullptr;
  gdk_display_flush(gdk_display_get_default());
  if (gdk_log_handler_) g_log_remove_handler("Gdk", gdk_log_handler_), gdk_log_handler_ = 0;
  stop_session_bus();
}

bool GtkHost::applying_now() const {
  return started_ && !finished_ && core_.ui_thread.load() == std::this_thread::get_id();
}

// Windows

void GtkHost::window_changed(const Window& window, WindowChange change) {
  if (applying_now()) return sync_window(window, change);
  post([this, window, change] {
    if (applying_now()) sync_window(window, change);
  });
}

GtkHost::NativeWindow* GtkHost::native_of(const Window& window) {
  for (auto& native : windows_) {
    if (native->window == window) return native.get();
  }
  return nullptr;
}

void GtkHost::sync_window(const Window& window, WindowChange change) {
  NativeWindow* native = native_of(window);
  if (change == WindowChange::Destroyed) {
    if (!native) return;
    destroy_native(*native);
    windows_.erase(std::find_if(windows_.begin(), windows_.end(), [&](auto& n) { return n.get() == native; }));
    return;
  }
  auto state = window.snapshot();
  if (!state) return;  // gone meanwhile: its Destroyed change follows
  if (!native) return create_native(window, *state);
  apply(*native, *state, false);
}

void GtkHost::create_native(const Window& window, const WindowSnapshot& state) {
  auto owned = std::make_unique<NativeWindow>();
  NativeWindow& native = *owned;
  native.host = this;
  native.window = window;
  native.widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* gtk = GTK_WINDOW(native.widget);
  // The label, for the desktop's tools and the tests; the title is the record's own.
  gtk_window_set_role(gtk, state.label.c_str());
  if (state.transparent) {
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(native.widget))) {
      gtk_widget_set_visual(native.widget, rgba);
    }
    gtk_widget_set_app_paintable(native.widget, TRUE);
  }

  make_view(native, state);

  g_signal_connect(native.widget, "delete-event", G_CALLBACK(on_delete), &native);
  g_signal_connect(native.widget, "configure-event", G_CALLBACK(on_configure), &native);
  g_signal_connect(native.widget, "focus-in-event", G_CALLBACK(on_focus), &native);
  g_signal_connect(native.widget, "focus-out-event", G_CALLBACK(on_focus), &native);
  g_signal_connect(native.widget, "window-state-event", G_CALLBACK(on_window_state), &native);
  g_signal_connect(native.widget, "map-event", G_CALLBACK(on_map), &native);

  windows_.push_back(std::move(owned));
  apply(native, state, true);
  load_page(native);
}

// The window's web view, in the one web process of every window's page.
void GtkHost::make_view(NativeWindow& native, const WindowSnapshot& state) {
  WebKitSettings* settings = webkit_settings_new();
  // Hidden windows keep their pages' timers at full rate: a hidden page still acts for the user
  // (the automatic Vision profiles, the crosshair's automatic switch) and the overlays are hidden
  // most of the time. The pages stop their display polls themselves while hidden.
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    if (g_strcmp0(webkit_feature_get_identifier(feature), "HiddenPageDOMTimerThrottling") == 0) {
      webkit_settings_set_feature_enabled(settings, feature, FALSE);
    }
  }
  webkit_feature_list_unref(features);
  // Every window's page lives in one web process: a process per window costs about 60 MB and
  // its allocator's own wake-ups while the windows sit hidden. The pages share nothing else by it.
  WebKitWebView* related = nullptr;
  for (auto& other : windows_) {
    if (other->view) related = other->view;
  }
  if (!related && storage_) related = storage_->view();
  native.view = WEBKIT_WEB_VIEW(related ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "settings", settings, nullptr)
                                        : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_, "settings", settings, nullptr));
  g_object_unref(settings);
  if (state.transparent) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(native.view, &clear);
  } else if (GdkRGBA page{}; gdk_rgba_parse(&page, core_.options.page_background.c_str())) {
    // The page's own colour from the first frame, not a blank white view while it loads.
    webkit_web_view_set_background_color(native.view, &page);
  }
  gtk_container_add(GTK_CONTAINER(native.widget), GTK_WIDGET(native.view));
  gtk_widget_show(GTK_WIDGET(native.view));

  native.url = state.url;
}

void GtkHost::load_page(NativeWindow& native) {
  if (!storage_) {
    webkit_web_view_load_uri(native.view, native.url.c_str());
    return;
  }
  storage_->when_ready([this, at = &native] {
    for (auto& each : windows_) {
      if (each.get() == at && at->view) webkit_web_view_load_uri(at->view, at->url.c_str());
    }
  });
}

// A window whose page is let go while it is hidden: its view, with its document and all it
// painted, goes a while after the window hides; the window keeps its place and settings, and its
// next show makes a view and loads the page anew, which asks for its state as it loads.
void GtkHost::release_when_hidden(NativeWindow& native) {
  if (native.release_timer) g_source_remove(native.release_timer);
  native.release_timer = g_timeout_add(core_.options.release_after_ms, +[](gpointer data) -> gboolean {
    auto* native = static_cast<NativeWindow*>(data);
    native->release_timer = 0;
    if (!native->view || native->applied.visible) return G_SOURCE_REMOVE;
    if (native->snapshot) {
      g_cancellable_cancel(native->snapshot);
      g_clear_object(&native->snapshot);
    }
    gtk_widget_destroy(GTK_WIDGET(native->view));
    native->view = nullptr;
    native->host->trim_web_process();
    return G_SOURCE_REMOVE;
  }, &native);
}

// The web process frees a page that went a moment later, into its allocator, which keeps most of
// it (bench/README.md, section core): it is asked to give back what is free once that is done.
void GtkHost::trim_web_process() {
  if (trim_timer_) g_source_remove(trim_timer_);
  trim_timer_ = g_timeout_add_seconds(kTrimAfter, +[](gpointer self) -> gboolean {
    auto* host = static_cast<GtkHost*>(self);
    host->trim_timer_ = 0;
    webkit_web_context_send_message_to_all_extensions(host->web_, webkit_user_message_new("pylarix-trim", nullptr));
    return G_SOURCE_REMOVE;
  }, this);
}

bool GtkHost::released_while_hidden(const WindowSnapshot& s) const {
  const auto& labels = core_.options.released_while_hidden;
  return std::find(labels.begin(), labels.end(), s.label) != labels.end();
}

GdkPixbuf* GtkHost::icon_pixbuf(const WindowSnapshot& state) {
  const Icon* icon = state.icon ? state.icon.get()
                                : (core_.context.default_window_icon ? &*core_.context.default_window_icon : nullptr);
  if (!icon || icon->width == 0 || icon->height == 0) return nullptr;
  GBytes* bytes = g_bytes_new(icon->rgba.data(), icon->rgba.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon->width),
                                                static_cast<int>(icon->height), static_cast<int>(icon->width * 4));
  g_bytes_unref(bytes);
  return pixbuf;
}

// Applies what changed since the last call (everything the first time). Sizes and places are
// physical pixels in the state and application pixels in GTK: physical / the window's scale.
void GtkHost::apply(NativeWindow& native, const WindowSnapshot& s, bool first) {
  WindowSnapshot& a = native.applied;
  GtkWindow* gtk = GTK_WINDOW(native.widget);
  // A window whose page was let go while hidden gets a view and its page again as it shows.
  bool fresh_view = false;
  if (s.visible && !native.view) {
    make_view(native, s);
    load_page(native);
    fresh_view = true;
  }
  if (s.visible && native.release_timer) g_source_remove(native.release_timer), native.release_timer = 0;
  const int scale = std::max(1, gtk_widget_get_scale_factor(native.widget));
  auto changed = [&](auto member) { return first || s.*member != a.*member; };

  if (changed(&WindowSnapshot::title)) gtk_window_set_title(gtk, s.title.c_str());
  if (changed(&WindowSnapshot::decorations)) gtk_window_set_decorated(gtk, s.decorations);
  if (changed(&WindowSnapshot::closable)) gtk_window_set_deletable(gtk, s.closable);
  if (changed(&WindowSnapshot::always_on_top)) gtk_window_set_keep_above(gtk, s.always_on_top);
  if (changed(&WindowSnapshot::skip_taskbar)) {
    gtk_window_set_skip_taskbar_hint(gtk, s.skip_taskbar);
    gtk_window_set_skip_pager_hint(gtk, s.skip_taskbar);
  }
  const bool accepts_focus = s.focusable && !s.click_through;
  if (first || accepts_focus != (a.focusable && !a.click_through)) gtk_window_set_accept_focus(gtk, accepts_focus);
  if (first || s.icon != a.icon) {
    if (GdkPixbuf* pixbuf = icon_pixbuf(s)) {
      gtk_window_set_icon(gtk, pixbuf);
      g_object_unref(pixbuf);
    }
  }

  // A resizable window is kept at least its minimum size; a fixed one is exactly its size.
  const bool min_changed = first || s.min_size.has_value() != a.min_size.has_value() ||
                           (s.min_size && (s.min_size->width != a.min_size->width || s.min_size->height != a.min_size->height));
  if (first || fresh_view || changed(&WindowSnapshot::resizable) || min_changed || (!s.resizable && s.size != a.size)) {
    gtk_window_set_resizable(gtk, s.resizable);
    int width = 1, height = 1;
    if (!s.resizable) {
      width = logical_extent(s.size.width, scale), height = logical_extent(s.size.height, scale);
    } else if (s.min_size) {
      width = logical_extent(s.min_size->width * s.scale_factor, scale);
      height = logical_extent(s.min_size->height * s.scale_factor, scale);
    }
    if (native.view) gtk_widget_set_size_request(GTK_WIDGET(native.view), width, height);
  }
  const gint64 now = g_get_monotonic_time();
  if (changed(&WindowSnapshot::size)) {
    // A fixed window is the size it asks for (above); a window never shown yet takes its first
    // size from the default size, which a pending resize would not replace.
    const int width = logical_extent(s.size.width, scale), height = logical_extent(s.size.height, scale);
    if (s.resizable && !native.shown_once) {
      gtk_window_set_default_size(gtk, width, height);
    } else if (s.resizable) {
      gtk_window_resize(gtk, width, height);
    }
    native.resizing = s.size, native.asked_at = now;
  }
  if (changed(&WindowSnapshot::position)) {
    gtk_window_move(gtk, logical(s.position.x, scale), logical(s.position.y, scale));
    native.moving = s.position, native.asked_at = now;
  }

  if (first) gtk_window_set_focus_on_map(gtk, s.focus_on_show && accepts_focus);
  if (first) gtk_widget_realize(native.widget);
  GdkWindow* gdk = gtk_widget_get_window(native.widget);
  if (first) watch_window_messages(native);

  // An overlay lets the pointer through to the windows below: an empty input shape.
  const bool through = s.click_through || s.ignore_cursor_events;
  if (first || through != (a.click_through || a.ignore_cursor_events)) {
    if (through) {
      cairo_region_t* nothing = cairo_region_create();
      gtk_widget_input_shape_combine_region(native.widget, nothing);
      cairo_region_destroy(nothing);
    } else {
      gtk_widget_input_shape_combine_region(native.widget, nullptr);
    }
  }
  // Compositors that draw shadows (compton, picom) leave out a window whose _COMPTON_SHADOW is 0.
  if (changed(&WindowSnapshot::shadow) && gdk) {
    Display* display = GDK_WINDOW_XDISPLAY(gdk);
    Atom shadow = XInternAtom(display, "_COMPTON_SHADOW", False);
    if (s.shadow) {
      XDeleteProperty(display, GDK_WINDOW_XID(gdk), shadow);
    } else {
      long none = 0;
      XChangeProperty(display, GDK_WINDOW_XID(gdk), shadow, XA_CARDINAL, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(&none), 1);
    }
  }

  if (changed(&WindowSnapshot::maximized)) s.maximized ? gtk_window_maximize(gtk) : gtk_window_unmaximize(gtk);
  if (!first && s.minimized != a.minimized) s.minimized ? gtk_window_iconify(gtk) : gtk_window_deiconify(gtk);
  if (s.visible && (first ? true : !a.visible) && hold_back(s)) {
    native.held_back = true;
  } else if (s.visible && (first ? true : !a.visible || native.held_back)) {
    native.held_back = false;
    // Decided anew at each show: the window manager looks at the flag only when a window is mapped.
    native.unmanaged = unmanaged_overlay(s);
    if (gdk) gdk_window_set_override_redirect(gdk, native.unmanaged);
    // Nothing of it shows until its page has been looked at.
    if (!composited_ && see_through_overlay(s)) {
      cairo_region_t* nothing = cairo_region_create();
      set_bounding_shape(native.widget, nothing);
      cairo_region_destroy(nothing);
      native.shaped = true;
    }
    // Only a window that took the focus in the framework takes it on the desktop.
    gtk_window_set_focus_on_map(gtk, s.focused);
    native.shown_once = true;
    if (s.focused && !native.unmanaged) {
      gtk_window_present(gtk);
    } else {
      gtk_widget_show(native.widget);
      if (s.focused) take_keyboard(gdk);
    }
  } else if (!s.visible && !first && a.visible) {
    native.held_back = false;
    gtk_widget_hide(native.widget);
    if (released_while_hidden(s)) release_when_hidden(native);
  } else if (s.visible && s.focused && !a.focused) {
    native.unmanaged ? take_keyboard(gdk) : gtk_window_present(gtk);
  }
  a = s;
  if (s.visible && native.unmanaged && gdk) raise_unmanaged();
  if (!composited_ && s.visible && native.shaped && !native.snapshot) shape_from_page(native);
}

// Compositing managers own the screen's _NET_WM_CM_S<n> selection; GDK follows it.
void GtkHost::compositing_changed() {
  const bool now = gdk_screen_is_composited(gdk_screen_get_default());
  composited_ = now;
  if (!now && !compositor_advice_given_) {
    compositor_advice_given_ = true;
    if (core_.options.on_no_compositor) core_.options.on_no_compositor();
  }
  for (auto& native : windows_) {
    const WindowSnapshot& s = native->applied;
    if (now) {
      if (native->shaped) set_bounding_shape(native->widget, nullptr), native->shaped = false;
      if (native->held_back && s.visible) {
        const WindowSnapshot state = s;
        apply(*native, state, false);
      }
    } else if (s.visible && hold_back(s) && !native->held_back) {
      gtk_widget_hide(native->widget);
      native->held_back = true;
    } else if (s.visible && native->unmanaged && see_through_overlay(s) && !native->shaped) {
      cairo_region_t* nothing = cairo_region_create();
      set_bounding_shape(native->widget, nothing);
      cairo_region_destroy(nothing);
      native->shaped = true;
      shape_from_page(*native);
    }
  }
  if (now && shape_timer_) {
    g_source_remove(shape_timer_);
    shape_timer_ = 0;
  } else if (!now && !shape_timer_) {
    shape_timer_ = g_timeout_add(kShapeInterval, +[](gpointer self) -> gboolean {
      static_cast<GtkHost*>(self)->reshape_overlays();
      return G_SOURCE_CONTINUE;
    }, this);
  }
}

bool GtkHost::hold_back(const WindowSnapshot& s) const {
  if (composited_ || !see_through_overlay(s)) return false;
  const auto monitors = core_.windows.monitors();
  const Monitor* on = nullptr;
  for (const Monitor& m : monitors) {
    if (s.position.x >= m.position.x && s.position.y >= m.position.y &&
        s.position.x < m.position.x + static_cast<std::int64_t>(m.size.width) &&
        s.position.y < m.position.y + static_cast<std::int64_t>(m.size.height)) {
      on = &m;
    }
  }
  return covers_monitor(s, on ? on : (monitors.empty() ? nullptr : &monitors.front()));
}

void GtkHost::reshape_overlays() {
  for (auto& native : windows_) {
    if (native->shaped && native->applied.visible && !native->snapshot) shape_from_page(*native);
  }
}

// The bounding shape is where the page's pixels are more than half opaque.
void GtkHost::shape_from_page(NativeWindow& native) {
  if (native.snapshot || !native.view) return;
  native.snapshot = g_cancellable_new();
  auto done = +[](GObject* view, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    cairo_surface_t* picture = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (error) {
      // Cancelled: the window has gone, and `data` with it.
      const bool gone = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
      g_error_free(error);
      if (gone) return;
    }
    auto* native = static_cast<NativeWindow*>(data);
    g_clear_object(&native->snapshot);
    if (!picture) return;
    if (native->shaped && native->applied.visible) {
      cairo_region_t* drawn = gdk_cairo_region_create_from_surface(picture);
      set_bounding_shape(native->widget, drawn);
      cairo_region_destroy(drawn);
    }
    cairo_surface_destroy(picture);
  };
  webkit_web_view_get_snapshot(native.view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_TRANSPARENT_BACKGROUND,
                               native.snapshot, done, &native);
}

// The shown unmanaged windows, in the order they were made, those that take the keyboard last.
void GtkHost::raise_unmanaged() {
  for (bool input : {false, true}) {
    for (const auto& native : windows_) {
      GdkWindow* gdk = gtk_widget_get_window(native->widget);
      if (native->unmanaged && native->applied.visible && gdk && takes_input(native->applied) == input) {
        gdk_window_raise(gdk);
      }
    }
  }
}

bool GtkHost::is_ours(unsigned long xid) const {
  for (const auto& native : windows_) {
    GdkWindow* gdk = native->widget ? gtk_widget_get_window(native->widget) : nullptr;
    if (gdk && GDK_WINDOW_XID(gdk) == xid) return true;
  }
  return false;
}

// Without a window manager's help an unmanaged window stays where it was stacked: when another
// window comes up above one, every shown overlay is raised again.
void GtkHost::keep_overlays_on_top() {
  Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  ::Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return;
  // Bottom to top: is a foreign viewable window above the lowest shown overlay?
  bool overlay_seen = false, covered = false;
  for (unsigned i = 0; i < count && !covered; ++i) {
    bool overlay = false;
    for (const auto& native : windows_) {
      GdkWindow* gdk = gtk_widget_get_window(native->widget);
      if (native->unmanaged && native->applied.visible && gdk && GDK_WINDOW_XID(gdk) == children[i]) overlay = true;
    }
    if (overlay) {
      overlay_seen = true;
    } else if (overlay_seen && !is_ours(children[i])) {
      XWindowAttributes attributes{};
      covered = XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable;
    }
  }
  if (children) XFree(children);
  if (covered) raise_unmanaged();
}

void GtkHost::destroy_native(NativeWindow& native) {
  if (native.release_timer) g_source_remove(native.release_timer), native.release_timer = 0;
  if (native.snapshot) {
    g_cancellable_cancel(native.snapshot);
    g_clear_object(&native.snapshot);
  }
  g_signal_handlers_disconnect_by_data(native.widget, &native);
  if (GdkWindow* gdk = gtk_widget_get_window(native.widget)) gdk_window_remove_filter(gdk, &GtkHost::window_filter, &native);
  gtk_widget_destroy(native.widget);
  native.widget = nullptr;
  native.view = nullptr;
}

// What the desktop did to a window, back into the framework's state. The state's own change
// comes back here at once (the UI thread applies at once) and finds nothing left to do.
void GtkHost::report_configure(NativeWindow& native) {
  if (!gtk_widget_get_visible(native.widget)) return;
  GtkWindow* gtk = GTK_WINDOW(native.widget);
  const int scale = std::max(1, gtk_widget_get_scale_factor(native.widget));
  int x = 0, y = 0, width = 0, height = 0;
  gtk_window_get_position(gtk, &x, &y);
  gtk_window_get_size(gtk, &width, &height);
  const PhysicalPosition position{x * scale, y * scale};
  const PhysicalSize size{static_cast<std::uint32_t>(width * scale), static_cast<std::uint32_t>(height * scale)};
  const bool waiting = g_get_monotonic_time() - native.asked_at < kAskedWindow;
  if (native.moving && (*native.moving == position || !waiting)) native.moving.reset();
  if (native.resizing && (*native.resizing == size || !waiting)) native.resizing.reset();
  if (!native.moving && position != native.applied.position) {
    native.applied.position = position;
    (void)native.window.set_position(position);
  }
  if (!native.resizing && size != native.applied.size) {
    native.applied.size = size;
    (void)native.window.set_size(size);
  }
}

// Without a window manager nobody gives a newly mapped window the focus, and a window can take
// it only once mapped: a window that took the focus in the framework asks again now.
void GtkHost::report_mapped(NativeWindow& native) {
  if (native.applied.visible && native.applied.focused && !gtk_window_has_toplevel_focus(GTK_WINDOW(native.widget))) {
    if (native.unmanaged) {
      take_keyboard(gtk_widget_get_window(native.widget));
    } else {
      gtk_window_present(GTK_WINDOW(native.widget));
    }
  }
}

namespace {

// X also reports focus changes for the window under the pointer while the keyboard focus follows
// the pointer (no window has it): only the keyboard focus on the window itself counts, read at
// each report.
bool has_keyboard_focus(GtkWidget* widget) {
  GdkWindow* gdk = gtk_widget_get_window(widget);
  if (!gdk) return false;
  ::Window focus = 0;
  int revert = 0;
  XGetInputFocus(GDK_WINDOW_XDISPLAY(gdk), &focus, &revert);
  return focus == GDK_WINDOW_XID(gdk);
}

}  // namespace

void GtkHost::report_focus(NativeWindow& native) {
  const bool focused = has_keyboard_focus(native.widget);
  if (focused == native.applied.focused) return;
  native.applied.focused = focused;
  (void)(focused ? native.window.set_focus() : native.window.clear_focus());
}

void GtkHost::report_state(NativeWindow& native, GdkWindowState state) {
  const bool minimized = state & GDK_WINDOW_STATE_ICONIFIED;
  const bool maximized = state & GDK_WINDOW_STATE_MAXIMIZED;
  if (minimized != native.applied.minimized) {
    native.applied.minimized = minimized;
    (void)(minimized ? native.window.minimize() : native.window.unminimize());
  }
  if (maximized != native.applied.maximized) {
    native.applied.maximized = maximized;
    (void)(maximized ? native.window.maximize() : native.window.unmaximize());
  }
}

// Monitors, in the display's order, in physical pixels.
void GtkHost::refresh_monitors() {
  GdkDisplay* display = gdk_display_get_default();
  std::vector<Monitor> monitors;
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    GdkRectangle area;
    gdk_monitor_get_geometry(monitor, &area);
    const int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
    // On X the model is the output's name, as the platform's displays name it.
    const char* model = gdk_monitor_get_model(monitor);
    monitors.push_back({model && *model ? std::string(model) : "\\\\.\\DISPLAY" + std::to_string(i + 1),
                        {area.x * scale, area.y * scale},
                        {static_cast<std::uint32_t>(area.width * scale), static_cast<std::uint32_t>(area.height * scale)},
                        static_cast<double>(scale)});
  }
  core_.windows.set_monitors(std::move(monitors));
}

Result<void> GtkHost::run_script(std::string_view label, std::string script) {
  auto window = core_.windows.get(label);
  if (!window) return Failure{"window not found"};
  post([this, window = *window, script = std::move(script)] {
    if (!applying_now()) return;
    if (NativeWindow* native = native_of(window); native && native->view) {
      webkit_web_view_evaluate_javascript(native->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    }
  });
  return {};
}

}  // namespace shell::detail

// The module's entry points, found by name when the core loads it.

extern "C" __attribute__((visibility("default"))) void pylarix_gtk_display_available(shell::Result<void>& out) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    out = shell::Failure{"cannot open the display " + shell::detail::display_name()};
    return;
  }
  XCloseDisplay(display);
  out = {};
}

extern "C" __attribute__((visibility("default"))) shell::detail::WindowHost* pylarix_make_gtk_host(
    shell::detail::AppCore& core) {
  return new shell::detail::GtkHost(core);
}
