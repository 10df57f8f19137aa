// The tray icon of the real executable on the desktop (gtk) host, clicked as a user clicks it: in
// an XEmbed tray (Debian's trayer) with real clicks of the pointer, and as a status-notifier item
// that a panel activates over the session bus. A left click or a double click opens the main
// window; the menu opens on the right button only.

#include <gio/gio.h>

#include <mutex>
#include <thread>
#include <tuple>

#include "app/desktop.h"
#include "app/window_host.h"

namespace app_test {
namespace {

// A panel's side of the status-notifier protocol: the watcher on the session bus, with a host
// registered as a panel that shows items has it, recording the items that register with it.
class NotifierWatcher {
 public:
  NotifierWatcher() : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
    thread_ = std::thread([this] { serve(); });
  }
  ~NotifierWatcher() {
    g_main_context_invoke(
        context_, +[](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_);
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }
  NotifierWatcher(const NotifierWatcher&) = delete;
  NotifierWatcher& operator=(const NotifierWatcher&) = delete;

  bool ready() {
    return eventually([&] {
      std::lock_guard lock(mutex_);
      return owned_;
    });
  }
  // The first item registered: its connection's name and its object path.
  std::optional<std::pair<std::string, std::string>> item() {
    std::lock_guard lock(mutex_);
    if (items_.empty()) return std::nullopt;
    return items_.front();
  }
  GDBusConnection* bus() const { return bus_; }

 private:
  static constexpr const char* kInterface = R"xml(<node><interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface></node>)xml";

  void serve() {
    g_main_context_push_thread_default(context_);
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    bus_ = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    g_free(address);
    guint object = 0, name = 0;
    if (bus_) {
      static const GDBusInterfaceVTable calls = {
          +[](GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
              GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
            auto* watcher = static_cast<NotifierWatcher*>(self);
            if (std::string(method) == "RegisterStatusNotifierItem") {
              const gchar* service = nullptr;
              g_variant_get(parameters, "(&s)", &service);
              std::lock_guard lock(watcher->mutex_);
              watcher->items_.push_back({sender, service});
            }
            g_dbus_method_invocation_return_value(invocation, nullptr);
          },
          +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError**,
              gpointer) -> GVariant* {
            const std::string name = property;
            if (name == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
            if (name == "ProtocolVersion") return g_variant_new_int32(0);
            return g_variant_new_strv(nullptr, 0);
          },
          nullptr,
          {}};
      GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterface, nullptr);
      object = g_dbus_connection_register_object(bus_, "/StatusNotifierWatcher", node->interfaces[0], &calls, this,
                                                 nullptr, nullptr);
      g_dbus_node_info_unref(node);
      name = g_bus_own_name_on_connection(
          bus_, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
          +[](GDBusConnection*, const gchar*, gpointer self) {
            auto* watcher = static_cast<NotifierWatcher*>(self);
            std::lock_guard lock(watcher->mutex_);
            watcher->owned_ = true;
          },
          nullptr, this, nullptr);
    }
    g_main_loop_run(loop_);
    if (name) g_bus_unown_name(name);
    if (object) g_dbus_connection_unregister_object(bus_, object);
    if (bus_) {
      g_dbus_connection_close_sync(bus_, nullptr, nullptr);
      g_object_unref(bus_);
    }
    g_main_context_pop_thread_default(context_);
  }

  GMainContext* context_;
  GMainLoop* loop_;
  GDBusConnection* bus_ = nullptr;
  std::mutex mutex_;
  bool owned_ = false;
  std::vector<std::pair<std::string, std::string>> items_;
  std::thread thread_;
};

class DesktopTray : public Desktop {
 protected:
  // Real pointer input, as a user's hand gives it.
  static bool xdotool(const std::string& arguments) { return std::system(("xdotool " + arguments).c_str()) == 0; }

  // The centre of a window on the screen.
  std::pair<int, int> centre(::Window w) const {
    XWindowAttributes a{};
    XGetWindowAttributes(display, w, &a);
    int x = 0, y = 0;
    ::Window child = 0;
    XTranslateCoordinates(display, w, DefaultRootWindow(display), a.width / 2, a.height / 2, &x, &y, &child);
    return {x, y};
  }
  // A docked icon is clicked once the tray has shown it in its place: just docked, it may still
  // be off the screen.
  bool click(::Window icon, int button, int times = 1) {
    const int width = DisplayWidth(display, DefaultScreen(display)), height = DisplayHeight(display, DefaultScreen(display));
    int x = -1, y = -1;
    if (!eventually([&] {
          std::tie(x, y) = centre(icon);
          return viewable(icon) && x >= 0 && y >= 0 && x < width && y < height;
        })) {
      return false;
    }
    return xdotool("mousemove --sync " + std::to_string(x) + " " + std::to_string(y) + " click --repeat " +
                   std::to_string(times) + " --delay 60 " + std::to_string(button));
  }

  // A pop-up menu of the program's on the screen.
  bool menu_shown() const {
    const Atom kind = XInternAtom(display, "_NET_WM_WINDOW_TYPE", False);
    const Atom popup = XInternAtom(display, "_NET_WM_WINDOW_TYPE_POPUP_MENU", False);
    ::Window r = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    bool shown = false;
    if (!XQueryTree(display, DefaultRootWindow(display), &r, &parent, &children, &count)) return false;
    for (unsigned i = 0; i < count && !shown; ++i) {
      Atom type = None;
      int format = 0;
      unsigned long items = 0, left = 0;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(display, children[i], kind, 0, 1, False, XA_ATOM, &type, &format, &items, &left, &data) ==
              Success &&
          data && items == 1) {
        shown = *reinterpret_cast<Atom*>(data) == popup && viewable(children[i]);
      }
      if (data) XFree(data);
    }
    if (children) XFree(children);
    return shown;
  }

  static json::Value menu_openings(Pylarix& app) {
    return member(app.control(json::Object{{"op", "tray"}, {"id", "pylar-main"}}), "menuOpened");
  }
  static bool main_visible(Pylarix& app) { return member(app.window("main"), "visible") == json::Value(true); }
  void hide_main(Pylarix& app) {
    app.control(json::Object{{"op", "close"}, {"label", "main"}});
    ASSERT_TRUE(eventually([&] { return !main_visible(app) && !viewable(by_role("main")); }));
  }
};

TEST_F(DesktopTray, InAnXEmbedTrayALeftOrDoubleClickOpensMainAndTheRightButtonTheMenu) {
  Panel panel;
  ASSERT_TRUE(panel.ready(display));
  auto app = start({"--tray"});
  ASSERT_TRUE(app->wait_ready()) << app->standard_error();
  ::Window icon = 0;
  ASSERT_TRUE(eventually([&] { return (icon = docked_tray_icon(display, DefaultRootWindow(display))) != 0; }))
      << "the tray icon is not docked";
  ASSERT_FALSE(viewable(by_role("main")));

  // The right button: the menu, and no window.
  ASSERT_TRUE(click(icon, 3));
  EXPECT_TRUE(eventually([&] { return menu_shown(); })) << "no menu on the right button";
  EXPECT_EQ(menu_openings(*app), json::Value(1));
  EXPECT_FALSE(main_visible(*app));
  ASSERT_TRUE(xdotool("key Escape"));
  ASSERT_TRUE(eventually([&] { return !menu_shown(); }));

  // A left click, acted on at its release: the main window, and no menu.
  ASSERT_TRUE(click(icon, 1));
  EXPECT_TRUE(eventually([&] { return viewable(by_role("main")); })) << "a left click did not open main";
  EXPECT_TRUE(main_visible(*app));
  EXPECT_FALSE(menu_shown());
  EXPECT_EQ(menu_openings(*app), json::Value(1));

  // A double click.
  hide_main(*app);
  ASSERT_TRUE(click(icon, 1, 2));
  EXPECT_TRUE(eventually([&] { return viewable(by_role("main")); })) << "a double click did not open main";
  EXPECT_FALSE(menu_shown());

  // The menu's open item, chosen with the pointer.
  hide_main(*app);
  ASSERT_TRUE(click(icon, 3));
  ASSERT_TRUE(eventually([&] { return menu_shown(); }));
  ASSERT_TRUE(xdotool("key Down Return"));
  EXPECT_TRUE(eventually([&] { return viewable(by_role("main")); })) << "the menu's open item did not open main";
  EXPECT_EQ(app->quit(), 0);
}

// A panel that shows status-notifier items: the program's item registers with the watcher, is no
// menu (so the panel activates it on a left click), and its activation opens the main window; the
// panel showing its menu opens none. Without the panel the icon goes to the XEmbed tray.
TEST_F(DesktopTray, AStatusNotifierHostActivatesTheItemToOpenMainAndShowsItsMenu) {
  std::optional<NotifierWatcher> watcher;
  watcher.emplace();
  ASSERT_TRUE(watcher->ready());
  Panel panel;  // an XEmbed tray as well: the item is shown by the status-notifier host alone
  ASSERT_TRUE(panel.ready(display));
  auto app = start({"--tray"});
  ASSERT_TRUE(app->wait_ready()) << app->standard_error();
  std::optional<std::pair<std::string, std::string>> item;
  ASSERT_TRUE(eventually([&] { return (item = watcher->item()).has_value(); })) << "no item registered";
  // Named references, not a structured binding: the lambdas below use them, which clang 14 refuses.
  const std::string& name = item->first;
  const std::string& path = item->second;
  GDBusConnection* bus = watcher->bus();
  auto get = [&](const char* property) -> GVariant* {
    GVariant* reply = g_dbus_connection_call_sync(bus, name.c_str(), path.c_str(), "org.freedesktop.DBus.Properties",
                                                  "Get", g_variant_new("(ss)", "org.kde.StatusNotifierItem", property),
                                                  G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (!reply) return nullptr;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    return value;
  };
  auto call = [&](const char* object, const char* interface, const char* method, GVariant* arguments) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, name.c_str(), object, interface, method, arguments, nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (error) ADD_FAILURE() << method << ": " << error->message, g_error_free(error);
    if (reply) g_variant_unref(reply);
    return reply != nullptr;
  };
  GVariant* is_menu = get("ItemIsMenu");
  ASSERT_TRUE(is_menu);
  EXPECT_FALSE(g_variant_get_boolean(is_menu));
  g_variant_unref(is_menu);
  GVariant* title = get("Title");
  ASSERT_TRUE(title);
  EXPECT_STREQ(g_variant_get_string(title, nullptr), "Pylarix — нажмите, чтобы открыть");
  g_variant_unref(title);
  GVariant* pixmaps = get("IconPixmap");
  ASSERT_TRUE(pixmaps);
  EXPECT_EQ(g_variant_n_children(pixmaps), 1u) << "the item carries no picture";
  g_variant_unref(pixmaps);
  GVariant* menu_path = get("Menu");
  ASSERT_TRUE(menu_path);
  const std::string menu = g_variant_get_string(menu_path, nullptr);
  g_variant_unref(menu_path);
  // The host shows the item: no icon goes to the XEmbed tray, and no advice is printed.
  EXPECT_EQ(docked_tray_icon(display, DefaultRootWindow(display)), 0u);
  EXPECT_EQ(count_of(app->standard_output(), std::string(app::kNoTrayAdvice)), 0);

  // The panel shows the menu (it asks the item's menu first): no window.
  ASSERT_TRUE(call(menu.c_str(), "com.canonical.dbusmenu", "AboutToShow", g_variant_new("(i)", 0)));
  EXPECT_TRUE(eventually([&] { return menu_openings(*app) == json::Value(1); }));
  EXPECT_FALSE(main_visible(*app));

  // A left click on the item: the panel activates it.
  ASSERT_TRUE(call(path.c_str(), "org.kde.StatusNotifierItem", "Activate", g_variant_new("(ii)", 10, 10)));
  EXPECT_TRUE(eventually([&] { return viewable(by_role("main")); })) << "the activation did not open main";
  EXPECT_TRUE(main_visible(*app));
  EXPECT_EQ(menu_openings(*app), json::Value(1));

  // The panel goes away: the icon docks in the XEmbed tray and answers clicks there.
  hide_main(*app);
  watcher.reset();
  ::Window icon = 0;
  ASSERT_TRUE(eventually([&] { return (icon = docked_tray_icon(display, DefaultRootWindow(display))) != 0; }))
      << "the icon did not go to the XEmbed tray";
  ASSERT_TRUE(click(icon, 1));
  EXPECT_TRUE(eventually([&] { return viewable(by_role("main")); }));
  EXPECT_EQ(app->quit(), 0);
}

}  // namespace
}  // namespace app_test
