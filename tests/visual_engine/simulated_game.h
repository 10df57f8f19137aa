/*
 * Builds one scripted machine state, lays the simulated desktop, display and process services over
 * it, and hands those services to the engine's port. Tests change the world through the state and
 * look at the engine through the port. The constructor body adds the display and both windows once
 * every member exists.
 */
#pragma once
// A game window on a small simulated primary monitor with the engine's port over it.

#include <memory>

#include "platform/host/desktop.h"
#include "platform/host/displays.h"
#include "platform/host/processes.h"
#include "platform/host/scripting.h"
#include "visual_engine/host/host_port.h"
#include "visual_engine/worker.h"

struct SimulatedGame {
  static constexpr std::int32_t width = 64, height = 36;

  // The other members have their own initialisers and are declared before host, so they are ready
  // when it takes them.
  explicit SimulatedGame(std::unique_ptr<visual_engine::host::Renderer> renderer = nullptr,
                         std::unique_ptr<visual_engine::Clock> clock = nullptr)
      : host(desktop, displays, processes, options(std::move(renderer), std::move(clock))) {
    platform::host::SimulatedDisplay display;
    display.current = {width, height, 60, 32};
    display.taskbar = {};
    state.set_displays({display});
    game = state.add_game("game.exe", "Game", {0, 0, width, height});
    pid = desktop.window(game)->process_id;
    // The process id differs from the game's, so bringing this window forward takes the focus to
    // another process.
    other = state.add_window({0, "Launcher", "Launcher", pid + 1000, 0, true, false, {100, 100, 300, 300}});
    state.set_foreground(game);
  }

  static visual_engine::host::HostPortOptions options(std::unique_ptr<visual_engine::host::Renderer> renderer,
                                                      std::unique_ptr<visual_engine::Clock> clock) {
    visual_engine::host::HostPortOptions o;
    o.renderer = std::move(renderer);
    o.clock = std::move(clock);
    return o;
  }

  visual_engine::WorkerArgs args(const VisualParams& params) const { return {game, pid, params, {}}; }
  visual_engine::host::SimulatedClock& clock() { return *host.simulated_clock(); }

  // Must stay first: the three services below are built from it.
  platform::host::TestState state;
  platform::host::HostDesktop desktop{state.state()};
  platform::host::HostDisplays displays{state.state()};
  platform::host::HostProcesses processes{state.state()};
  visual_engine::host::HostPort host;
  platform::WindowHandle game = 0;
  platform::WindowHandle other = 0;
  std::uint32_t pid = 0;
};
