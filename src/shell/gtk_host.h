#pragma once
// The gtk window host (private to the framework): the GTK main loop is the UI thread's loop;
// every framework window is a GTK 3 window holding a WebKitGTK view of its address; tray icons
// are status-notifier items of the host's own over D-Bus, or XEmbed icons where only an XEmbed
// tray exists; global shortcuts are X11 key grabs on the root window.
//
// The framework's window state stays the truth: a change (from any thread) is applied to the
// native window on the UI thread by comparing the window's state with what was last applied.
// What the desktop does to a window (the user moves it, the window manager focuses it) is
// reported back into that state.

#include <atomic>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/app_core.h"
#include "shell/gtk_storage.h"
#include "shell/host.h"
#include "shell/host_loop.h"

typedef struct _DbusmenuServer DbusmenuServer;
typedef struct _DbusmenuMenuitem DbusmenuMenuitem;

namespace shell::detail {

class GtkHost final : public WindowHost {
 public:
  explicit GtkHost(AppCore& core);
  ~GtkHost() override;

  Result<void> start() override;
  void post(std::function<void()> job) override;
  void run() override;
  void stop() override;
  void finish() override;
  void window_changed(const Window& window, WindowChange change) override;
  void tray_changed(const std::string& id) override;
  Result<void> run_script(std::string_view label, std::string script) override;

  struct NativeWindow {
    GtkHost* host = nullptr;
    Window window;
    GtkWidget* widget = nullptr;  // the GtkWindow
    WebKitWebView* view = nullptr;  // none while a window whose page is let go is hidden
    std::string url;                // its page
    guint release_timer = 0;        // letting the page go, after the window hid
    WindowSnapshot applied;  // what the native window was last told, or last reported
    // A move or resize asked of the window system that its configure events have not yet
    // confirmed: configure events until then are stale and not reported.
    std::optional<PhysicalPosition> moving;
    std::optional<PhysicalSize> resizing;
    gint64 asked_at = 0;
    bool shown_once = false;
    // Out of the window manager's hands (override-redirect): never framed or decorated, so its
    // input shape is the only one under the pointer; the host keeps it above the other windows.
    bool unmanaged = false;
    // Without a compositing manager: a see-through overlay shows only where its page draws (a
    // bounding shape from a snapshot of the page); one over a whole monitor is not mapped.
    GCancellable* snapshot = nullptr;  // a snapshot on its way
    bool shaped = false;
    bool held_back = false;
  };

  struct NativeTray {
    GtkHost* host = nullptr;
    std::string id;
    // The status-notifier item on the session bus, with its menu (none without a bus).
    std::string item_path;
    guint item_registration = 0;
    DbusmenuServer* menu_server = nullptr;
    DbusmenuMenuitem* menu_root = nullptr;
    // The XEmbed icon, while no status-notifier host shows the item.
    GtkStatusIcon* embedded = nullptr;
    GtkWidget* menu = nullptr;  // the menu the host pops up itself
    std::vector<MenuItem> items;
    std::optional<Icon> icon;
    std::string tooltip;
    std::string icon_name;  // the picture's name in the icon folder, empty without one
    unsigned icon_serial = 0;
  };

  struct KeyGrab {
    Shortcut shortcut;
    unsigned keycode = 0;
    unsigned modifiers = 0;
  };

 private:
  bool applying_now() const;  // on the UI thread, between start and finish
  // Runs the job on the UI thread and waits for it; fails when the loop is not running.
  template <class T>
  Result<T> call_on_ui(std::function<Result<T>()> job) {
    return detail::call_on_ui<T>(*this, core_, running_, std::move(job));
  }
  void wake();
  static gboolean run_jobs(gpointer self);

  // windows (gtk_host.cpp)
  NativeWindow* native_of(const Window& window);
  void sync_window(const Window& window, WindowChange change);
  void create_native(const Window& window, const WindowSnapshot& state);
  void make_view(NativeWindow& native, const WindowSnapshot& state);
  void load_page(NativeWindow& native);
  void release_when_hidden(NativeWindow& native);
  bool released_while_hidden(const WindowSnapshot& s) const;
  void trim_web_process();
  void apply(NativeWindow& native, const WindowSnapshot& state, bool first);
  void destroy_native(NativeWindow& native);
  void refresh_monitors();
  GdkPixbuf* icon_pixbuf(const WindowSnapshot& state);
  // Compositing manager: follows its coming and going, shapes and holds back overlays without it.
  void compositing_changed();
  void reshape_overlays();
  void shape_from_page(NativeWindow& native);
  bool hold_back(const WindowSnapshot& s) const;
  // Puts the shown unmanaged windows back above every other window, when any is above one.
  void keep_overlays_on_top();
  void raise_unmanaged();
  bool is_ours(unsigned long xid) const;

  // tray (gtk_tray.cpp)
  void sync_tray(const std::string& id);
  void destroy_tray(NativeTray& tray);
  std::string write_tray_icon(NativeTray& tray, const Icon& icon);
  bool desktop_tray_present();
  void export_item(NativeTray& tray);
  void build_menus(NativeTray& tray);
  void register_item(NativeTray& tray);
  void watch_notifier_watcher();
  void ask_for_notifier_host();
  void set_notifier_host(bool present);
  void place_embedded(NativeTray& tray, bool changed);
  void stop_trays();
  void emit_item_signal(NativeTray& tray, const char* signal);
  void start_session_bus_if_missing();
  static void keep_running_without_bus(GDBusConnection* bus);
  void stop_session_bus();

  // keys and window messages (gtk_keys.cpp)
  void start_keys();
  void stop_keys();
  Result<void> grab(const Shortcut& shortcut);
  void release(const Shortcut& shortcut);
  static GdkFilterReturn root_filter(GdkXEvent* xevent, GdkEvent* event, gpointer self);
  static GdkFilterReturn window_filter(GdkXEvent* xevent, GdkEvent* event, gpointer native);
  void watch_window_messages(NativeWindow& native);

 public:
  // signal handlers reach these
  void report_configure(NativeWindow& native);
  void report_mapped(NativeWindow& native);
  void report_focus(NativeWindow& native);
  void report_state(NativeWindow& native, GdkWindowState state);
  void menu_item_activated(NativeTray& tray, const std::string& item);
  // A click on the icon, as the desktop reports it; pops the menu up when the click opens it and
  // the panel does not show it itself.
  void icon_clicked(NativeTray& tray, const TrayIconEvent& event, const GdkEvent* trigger, bool panel_shows_menu);
  GVariant* item_property(NativeTray& tray, const char* name);

 private:
  AppCore& core_;
  GMainLoop* loop_ = nullptr;
  std::atomic<bool> stop_requested_{false};
  std::atomic<bool> running_{false};  // the loop runs jobs
  bool started_ = false, finished_ = false;

  std::mutex jobs_mutex_;
  std::deque<std::function<void()>> jobs_;
  GSource* wake_source_ = nullptr;  // pending wake of the loop, under jobs_mutex_
  bool closed_ = false;             // no more jobs taken, under jobs_mutex_

  WebKitWebContext* web_ = nullptr;
  std::unique_ptr<StorageCarry> storage_;  // the pages load once it is ready
  std::vector<std::unique_ptr<NativeWindow>> windows_;
  std::map<std::string, std::unique_ptr<NativeTray>> trays_;
  std::string tray_icon_folder_;
  bool tray_host_checked_ = false;
  GDBusConnection* bus_ = nullptr;  // the session bus, once a tray icon needs it
  bool bus_looked_up_ = false;
  guint watcher_watch_ = 0, host_registered_signal_ = 0;
  std::string watcher_owner_;
  bool notifier_host_ = false;  // a status-notifier host shows the items
  GCancellable* tray_calls_ = nullptr;  // calls to the watcher on their way
  GPid session_bus_ = 0;  // the bus the host started itself, if any
  std::atomic<bool> composited_{true};
  bool compositor_advice_given_ = false;
  guint shape_timer_ = 0;
  guint trim_timer_ = 0;  // asking the web process for its free memory back
  guint gdk_log_handler_ = 0;

  std::vector<KeyGrab> grabs_;
  std::map<unsigned, Shortcut> pressed_;  // keycode -> the shortcut it went down with
  unsigned num_lock_mask_ = 0, alt_mask_ = 0, super_mask_ = 0;
  bool keys_started_ = false;
};

}  // namespace shell::detail
