#pragma once
// A game for the process tests: a window of "game.exe" on the simulated desktop with its own
// process and, given a frame-time pattern, the frames the PresentMon stand-in reports for it.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/host/host_platform.h"
#include "presentmon/script.h"

namespace app_test {

struct ScriptedGame {
  platform::WindowHandle window = 0;
  std::uint32_t pid = 0;
};

// pattern: as presentmon.games has it, e.g. "33.333,16.667*99"; empty: no frames.
inline ScriptedGame add_scripted_game(platform::host::TestState& state, std::string_view title,
                                      std::string pattern = {}) {
  ScriptedGame game;
  game.window = state.add_game("game.exe", title);
  // The desktop as the program will see it, for the process id the game was given.
  platform::host::HostPlatform host(platform::host::StateFolder(state.folder()));
  game.pid = host.platform().desktop.window(game.window)->process_id;
  if (!pattern.empty()) presentmon_script::add_game(state.state(), {game.pid, "game.exe", 0x2000, std::move(pattern)});
  return game;
}

// A primary monitor this small, with a borderless game over it: the zoom lens draws every frame
// on the CPU's Vulkan driver well within the age a frame may reach (a whole 1920 x 1080 draw
// there takes several times that).
inline constexpr std::int32_t kSmallScreenWidth = 320, kSmallScreenHeight = 180;
inline platform::WindowHandle add_small_screen_game(platform::host::TestState& state, std::string_view exe_name,
                                                    std::string_view title) {
  platform::host::SimulatedDisplay display;
  display.current = {kSmallScreenWidth, kSmallScreenHeight, 60, 32};
  display.taskbar = {};
  state.set_displays({display});
  return state.add_game(exe_name, title, {0, 0, kSmallScreenWidth, kSmallScreenHeight});
}

}  // namespace app_test
