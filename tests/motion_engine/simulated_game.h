/*
 * Builds a fake desktop holding one game window that covers the whole primary monitor, plus a
 * second window to switch to, and puts the motion engine's host port on top. The constructor fills
 * the shared state; the desktop, display and process adapters read that same state, so a test can
 * change it later and the port sees the change. A worker is then made from the port and args().
 */
#pragma once
// A borderless game window on a simulated primary monitor with the motion engine's port over it.

#include <memory>

#include "motion_engine/host/host_port.h"
#include "motion_engine/worker.h"
#include "platform/host/desktop.h"
#include "platform/host/displays.h"
#include "platform/host/processes.h"
#include "platform/host/scripting.h"

struct MotionGame {
  explicit MotionGame(std::int32_t w = 640, std::int32_t h = 480,
                      std::unique_ptr<motion_engine::host::MotionRenderer> renderer = nullptr,
                      std::unique_ptr<visual_engine::Clock> clock = nullptr)
      : width(w), height(h), host(desktop, displays, processes, options(std::move(renderer), std::move(clock))) {
    platform::host::SimulatedDisplay display;
    display.current = {static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), 60, 32};
    display.taskbar = {};
    state.set_displays({display});
    game = state.add_game("game.exe", "Game", {0, 0, w, h});
    pid = desktop.window(game)->process_id;
    // The launcher's process id differs from the game's by 1000, so a test can name a process that
    // exists but does not own the game window.
    other = state.add_window({0, "Launcher", "Launcher", pid + 1000, 0, true, false, {100, 100, 300, 300}});
    state.set_foreground(game);
    // A flat picture unless a test paints its own: cheap at any size.
    host.capture().set_painter([](std::uint64_t, std::int32_t pw, std::int32_t ph) {
      // Four bytes per pixel, widened before multiplying: 640 x 480 gives 1,228,800 bytes.
      return std::vector<std::uint8_t>(static_cast<std::size_t>(pw) * ph * 4, 128);
    });
  }

  static motion_engine::host::HostPortOptions options(std::unique_ptr<motion_engine::host::MotionRenderer> renderer,
                                                      std::unique_ptr<visual_engine::Clock> clock) {
    motion_engine::host::HostPortOptions o;
    o.renderer = std::move(renderer);
    o.clock = std::move(clock);
    return o;
  }

  motion_engine::WorkerArgs args(std::uint32_t mode = 2) const { return {game, pid, 60, mode}; }
  visual_engine::host::SimulatedClock& clock() { return *host.simulated_clock(); }
  motion_engine::host::SimulatedMotionGpu& gpu() { return host.gpu(); }

  std::int32_t width, height;
  // Order matters from here to host: the adapters are built from state, and host from the
  // adapters, so each must be declared after what it uses.
  platform::host::TestState state;
  platform::host::HostDesktop desktop{state.state()};
  platform::host::HostDisplays displays{state.state()};
  platform::host::HostProcesses processes{state.state()};
  motion_engine::host::HostPort host;
  platform::WindowHandle game = 0;
  platform::WindowHandle other = 0;
  std::uint32_t pid = 0;
};
