#pragma once
// The real executable started in the tray over the test's state folder, with a data folder of
// its own, and its main window's channel open: for tests that drive a module through the main
// window's commands.

#include <stdlib.h>

#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "app/launcher.h"
#include "shell/client.h"

namespace app_test {

struct ProgramWithMain {
  // folder_prefix names the data folder under the temporary folder ("pylarix-zoom", say).
  ProgramWithMain(platform::host::TestState& state, std::string_view folder_prefix, std::vector<std::string> env)
      : data(make_folder(folder_prefix)), app(state, {"--tray"}, with_data(data, std::move(env))) {
    if (!app.wait_ready()) throw std::runtime_error("not ready: " + app.standard_error());
    if (!main.open(app.port(), shell_test::token_of(*member(app.window("main"), "url").as_string()))) {
      throw std::runtime_error("cannot open main");
    }
  }
  ~ProgramWithMain() { std::filesystem::remove_all(data); }
  ProgramWithMain(const ProgramWithMain&) = delete;
  ProgramWithMain& operator=(const ProgramWithMain&) = delete;

  // The program's threads now: an engine's stop must leave none of its own behind.
  std::size_t threads() {
    std::size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(app.pid()) + "/task")) {
      (void)entry;
      ++n;
    }
    return n;
  }

  std::filesystem::path data;
  Pylarix app;
  shell_test::Channel main;

 private:
  static std::vector<std::string> with_data(const std::filesystem::path& data, std::vector<std::string> env) {
    env.push_back("PYLARIX_DATA_DIR=" + data.string());
    return env;
  }
  static std::filesystem::path make_folder(std::string_view prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    return pattern;
  }
};

}  // namespace app_test
