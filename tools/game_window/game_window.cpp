// A stand-in game: one window of the given title and size that paints the known frames of
// pattern.h at the given rate until it is told to stop (a stop request, or its window closed).
//   game-window --title T --width W --height H [--fps N] [--fullscreen | --borderless] [--control FOLDER]
// --borderless: no decorations, at the top left of the screen, where the window manager lets it be
// moved and resized as borderless games are (a full-screen one it keeps over the whole screen).
// It prints "painting" once its window is on the screen.
//
// With --control, a test that scripts the game's windows drives it through files in FOLDER: the
// game writes "process" (its process id) at once, shows its window while a file "window" is
// there (the window's title, which replaces --title) and writes "handle" (the window's id) once
// the window is on the screen; with "window" taken away the window goes, and "handle" with it.
// Each file is written whole under another name first, so a reader never sees part of one.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "game_window/pattern.h"
#include "game_window/window.h"

namespace {

std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::path temporary = path;
  temporary += ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
  }
  std::filesystem::rename(temporary, path);
}

}  // namespace

int main(int argc, char** argv) {
  std::string title = "Stand-in game";
  int width = 320, height = 180;
  double fps = 30;
  game_window::Frame frame = game_window::Frame::managed;
  std::optional<std::filesystem::path> control;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&] { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
    if (arg == "--title") title = value();
    else if (arg == "--width") width = std::atoi(value().c_str());
    else if (arg == "--height") height = std::atoi(value().c_str());
    else if (arg == "--fps") fps = std::atof(value().c_str());
    else if (arg == "--fullscreen") frame = game_window::Frame::fullscreen;
    else if (arg == "--borderless") frame = game_window::Frame::borderless;
    else if (arg == "--control") control = value();
    else {
      std::fprintf(stderr, "usage: game-window --title T --width W --height H [--fps N] [--fullscreen | --borderless] [--control FOLDER]\n");
      return 2;
    }
  }
  if (width <= 0 || height <= 0 || width > 8192 || height > 8192 || !(fps > 0)) {
    std::fprintf(stderr, "game-window: bad size or rate\n");
    return 2;
  }
  game_window::watch_stop_requests();
  if (control) write_file(*control / "process", std::to_string(game_window::process_id()));

  std::vector<std::vector<std::uint8_t>> frames;
  std::unique_ptr<game_window::Window> window;
  bool announced = false;
  std::uint64_t index = 0;
  const auto interval = std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(1.0 / fps));
  auto next = std::chrono::steady_clock::now();
  while (!game_window::stop_requested()) {
    // without --control the window is there from the start to the end
    const std::optional<std::string> wanted = control ? read_file(*control / "window") : std::optional(title);
    if (wanted && !window) {
      window = game_window::Window::open(*wanted, width, height, frame);
      if (!window) return 1;
      if (frames.empty()) {
        for (int i = 0; i < game_window::period; ++i) frames.push_back(game_window::frame(static_cast<std::uint64_t>(i), width, height));
      }
      announced = false;
      next = std::chrono::steady_clock::now();
    } else if (!wanted && window) {
      window.reset();
      std::filesystem::remove(*control / "handle");
    }
    if (!window) {
      // what a test asks next, a few times within a frame of its own
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      continue;
    }
    if (!window->handle_events()) break;
    if (window->shown() && !announced) {
      announced = true;
      if (control) write_file(*control / "handle", std::to_string(window->id()));
      std::printf("painting\n");
      std::fflush(stdout);
    }
    window->paint(frames[index % game_window::period]);
    ++index;
    next += interval;
    const auto now = std::chrono::steady_clock::now();
    if (next < now) next = now;
    window->wait(next);
  }
  return 0;
}
