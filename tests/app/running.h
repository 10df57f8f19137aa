/*
 * Drives the whole application from a test: constructing a Running returns only once setup has
 * reported ready, so its handle can be used at once. A test then acts either as a window's page,
 * connecting with that window's token and sending commands, or directly on the handle and its
 * state. Window changes come back through a callback into a mutex-guarded list that the test
 * empties. Destruction asks the loop to exit and joins it before the members go. The data folder
 * travels in a process-wide environment variable, so two instances alive at once would disturb
 * each other.
 */
#pragma once
// The assembled application in the test's process, its loop on a thread of its own, over a fresh
// platform state folder and data folder.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/launcher.h"
#include "app/run.h"
#include "modules/experience/experience.h"
#include "platform/host/host_platform.h"
#include "platform/host/scripting.h"
#include "shell/client.h"

namespace app_test {

// Replaces earlier content, and binary mode keeps line endings as given. The parent folder must
// exist, since opening a stream creates none.
inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

struct Running {
  explicit Running(std::vector<shell::Monitor> monitors = {{"\\\\.\\DISPLAY1", {0, 0}, {1920, 1080}, 1.0}},
                   std::function<void(shell::AppContext&)> adjust_context = {})
      : host(platform::host::StateFolder(state.folder())) {
    std::filesystem::create_directories(data);
    ::setenv("PYLARIX_DATA_DIR", data.c_str(), 1);
    shell::HostOptions options;
    options.port = 0;
    options.monitors = std::move(monitors);
    // The callback holds this, which stays valid because the mutex member makes Running impossible
    // to copy or move.
    options.on_window_change = [this](const shell::Window& window, shell::WindowChange change) {
      std::lock_guard lock(changes_mutex);
      changes.push_back(window.label() + " " + change_name(change));
    };
    // The promise is local and the setup callback refers to it, so the constructor waits for it
    // before going on.
    std::promise<void> ready;
    auto built = app::build_application(args, host.platform(), std::move(options),
                                        [&ready](const shell::AppHandle&) { ready.set_value(); },
                                        std::move(adjust_context));
    if (!built) throw std::runtime_error(built.error());
    application.emplace(std::move(*built));
    // The thread works through the application member, so it starts only after that is filled.
    loop = std::thread([this] { application->run(); });
    if (ready.get_future().wait_for(std::chrono::seconds(20)) != std::future_status::ready) throw std::runtime_error("no setup");
    app = application->handle();
  }
  ~Running() {
    // Exit comes first because join waits until run() returns.
    app.exit(0);
    loop.join();
    ::unsetenv("PYLARIX_DATA_DIR");
  }

  // A page of the window with that label, connected.
  std::unique_ptr<shell_test::Channel> page(std::string_view label) {
    auto window = app.window(label);
    if (!window) throw std::runtime_error("no window " + std::string(label));
    auto channel = std::make_unique<shell_test::Channel>();
    if (!channel->open(app.port(), window->token())) throw std::runtime_error("cannot connect");
    return channel;
  }
  // A command sent from the page of the window with that label, through the command table; the
  // in-game panel is made first when it is not there yet.
  shell_test::Channel::Reply call_from(std::string_view label, const std::string& command,
                                       const json::Value& args = json::Object{}) {
    if (label == "game-panel" && !app.window(label)) game_panel();
    // Each call opens a connection of its own, which lasts until the reply has been returned by
    // value.
    return page(label)->call(command, args);
  }
  // The reply's failure text, or "ok".
  static std::string failure_of(const shell_test::Channel::Reply& reply) {
    // A failure that is not a string is written out as JSON, so the number 5 gives the text "5".
    return reply.ok ? "ok" : (reply.value.as_string() ? *reply.value.as_string() : json::write(reply.value));
  }
  shell::Window game_panel() {
    shell::WindowConfig panel;
    panel.label = "game-panel";
    panel.url = "index.html?gamePanel";
    panel.visible = false;
    auto made = app.create_window(panel);
    if (!made) throw std::runtime_error(made.error());
    return *made;
  }
  shell::WindowSnapshot overlay() { return *app.window("overlay")->snapshot(); }
  // The windows' changes since the last call, "<label> <change>".
  std::vector<std::string> take_changes() {
    std::lock_guard lock(changes_mutex);
    // Swapping under the lock puts a change reported meanwhile into this batch or the next, never
    // both.
    return std::exchange(changes, {});
  }
  static std::string change_name(shell::WindowChange change) {
    switch (change) {
      case shell::WindowChange::Created: return "created";
      case shell::WindowChange::Shown: return "shown";
      case shell::WindowChange::Hidden: return "hidden";
      case shell::WindowChange::Focused: return "focused";
      case shell::WindowChange::Unfocused: return "unfocused";
      case shell::WindowChange::Moved: return "moved";
      case shell::WindowChange::Resized: return "resized";
      case shell::WindowChange::Minimized: return "minimized";
      case shell::WindowChange::Restored: return "restored";
      case shell::WindowChange::Style: return "style";
      case shell::WindowChange::Destroyed: return "destroyed";
    }
    return "?";
  }
  std::uint8_t category() { return app.state<experience::ExperienceState>().category; }
  void set_category(experience::Category c) { app.state<experience::ExperienceState>().category = std::uint8_t(c); }

  // Declared before application so that they are destroyed after it, as its window callback writes
  // to them.
  std::mutex changes_mutex;
  std::vector<std::string> changes;
  // Must stay above host and data: members are built in declaration order, and both take their
  // folder from it.
  platform::host::TestState state;
  platform::host::HostPlatform host;
  std::filesystem::path data = state.folder() / "data";
  std::vector<std::string> args{"pylarix", "--tray"};
  std::optional<app::Application> application;
  std::thread loop;
  shell::AppHandle app;
};

}  // namespace app_test
