/*
 * Takes snapshots of the X server's state by two separate routes, so that tests can compare them
 * with what the code under test claims. read() runs xrandr and parses its text into a Report of
 * outputs and their modes. crtcs() opens its own XCB connection and copies the gamma ramps, keyed
 * by CRTC id, along with the CRTC of each output in use. Nothing is cached: each call asks again,
 * so a test has to call anew after a change. Failures give empty results instead of errors.
 */
#pragma once
// What the X server of $DISPLAY says of its outputs, read the way a user reads it: `xrandr
// --verbose` for the outputs, their places and modes, and RandR's RRGetCrtcGamma for the ramps a
// CRTC shows. For the display tests, on the Xorg server of tests/shell/xorg-dummy-session.

#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <map>
#include <ostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace xrandr_report {

struct Mode {
  std::string name;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double hz = 0;  // as printed: two decimals
  bool current = false;
  bool interlaced = false;
};

// For an output without a place on the screen, position and size stay 0, though it may still be
// connected and list modes.
struct Output {
  std::string name;
  bool connected = false;
  bool primary = false;
  bool on = false;  // it has a place on the screen
  int x = 0, y = 0;
  std::uint32_t width = 0, height = 0;
  std::vector<Mode> modes;
  // Points into `modes`, or is null when no mode is marked current, as for an output that is off.
  const Mode* current() const {
    for (const Mode& m : modes) {
      if (m.current) return &m;
    }
    return nullptr;
  }
};

struct Report {
  std::uint32_t width = 0, height = 0;  // the screen
  std::vector<Output> outputs;
  const Output* output(const std::string& name) const {
    for (const Output& o : outputs) {
      if (o.name == name) return &o;
    }
    return nullptr;
  }
};

// Collects standard output until the command closes it. The exit status is dropped, and a pipe
// that cannot be opened gives the same empty string as a silent command.
inline std::string run(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    ::pclose(pipe);
  }
  return out;
}

// Tells lines apart by their indentation: outputs start in the first column, modes after exactly
// two spaces. Properties and other deeper lines match neither and are skipped.
inline Report read() {
  Report report;
  std::istringstream lines(run("xrandr --verbose"));
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("Screen ", 0) == 0) {
      // From "current 3200 x 1080, maximum ..." this takes 3200 and 1080; the minimum and maximum
      // sizes on the same line are passed over.
      const auto at = line.find("current ");
      if (at != std::string::npos) std::sscanf(line.c_str() + at, "current %u x %u", &report.width, &report.height);
    } else if (!line.empty() && line[0] != ' ' && line[0] != '\t') {
      std::istringstream words(line);
      Output output;
      std::string word;
      words >> output.name >> word;
      output.connected = word == "connected";
      // "primary" may stand before the geometry, so it is stepped over. "1280x1024+1920+0" then
      // gives size 1280 x 1024 at x = 1920, y = 0. Any other word means the output has no place,
      // and the loop ends.
      while (words >> word) {
        if (word == "primary") {
          output.primary = true;
        } else if (std::sscanf(word.c_str(), "%ux%u+%d+%d", &output.width, &output.height, &output.x, &output.y) == 4) {
          output.on = true;
          break;
        } else {
          break;
        }
      }
      report.outputs.push_back(std::move(output));
    } else if (line.rfind("  ", 0) == 0 && line.size() > 2 && line[2] != ' ' && !report.outputs.empty()) {
      Mode mode;
      std::istringstream words(line);
      words >> mode.name;
      mode.current = line.find("*current") != std::string::npos;
      mode.interlaced = line.find("Interlace") != std::string::npos;
      std::string h, v;
      // With --verbose a mode takes three lines, and the h: and v: lines are consumed here. If the
      // text ends early, the half-read mode is dropped.
      if (!std::getline(lines, h) || !std::getline(lines, v)) break;
      std::sscanf(h.c_str(), " h: width %u", &mode.width);
      std::sscanf(v.c_str(), " v: height %u", &mode.height);
      // The refresh rate ends the v: line, as in "clock 60.00Hz"; the clock on the h: line is the
      // horizontal rate. Without a match hz stays 0.
      const auto clock = v.rfind("clock");
      if (clock != std::string::npos) std::sscanf(v.c_str() + clock, "clock %lfHz", &mode.hz);
      report.outputs.back().modes.push_back(std::move(mode));
    }
  }
  return report;
}

// The ramps each CRTC of the screen shows, by CRTC id; and which CRTC shows each output.
struct Ramps {
  std::vector<std::uint16_t> red, green, blue;
  bool operator==(const Ramps&) const = default;
};

// GoogleTest prints ramps through this when a comparison fails, so it shows a sample instead of
// the whole ramp.
inline std::ostream& operator<<(std::ostream& out, const Ramps& r) {
  out << r.red.size() << " entries;";
  for (const auto* channel : {&r.red, &r.green, &r.blue}) {
    out << " (";
    // A channel of 256 entries is shown at 0, 64, 128 and 192, then its last entry. The minimum
    // step of 1 keeps the loop moving for channels with fewer than four entries, where size / 4 is
    // 0.
    for (std::size_t i = 0; i < channel->size(); i += std::max<std::size_t>(1, channel->size() / 4)) out << (*channel)[i] << ' ';
    out << (channel->empty() ? 0 : channel->back()) << ')';
  }
  return out;
}

struct Crtcs {
  std::map<std::uint32_t, Ramps> ramps;
  std::map<std::string, std::uint32_t> of_output;  // only outputs that show something
};

inline Crtcs crtcs() {
  Crtcs out;
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  // xcb_connect returns a connection object even on failure, and that one has to be disconnected
  // too.
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return out;
  }
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  using Resources = std::unique_ptr<xcb_randr_get_screen_resources_current_reply_t, decltype(&std::free)>;
  // The "current" request returns the configuration the server already knows, without probing the
  // outputs again. XCB replies are allocated with malloc, hence free as the deleter.
  Resources resources(xcb_randr_get_screen_resources_current_reply(c, xcb_randr_get_screen_resources_current(c, root), nullptr),
                      &std::free);
  if (resources) {
    const xcb_randr_crtc_t* ids = xcb_randr_get_screen_resources_current_crtcs(resources.get());
    for (int i = 0; i < xcb_randr_get_screen_resources_current_crtcs_length(resources.get()); ++i) {
      auto* gamma = xcb_randr_get_crtc_gamma_reply(c, xcb_randr_get_crtc_gamma(c, ids[i]), nullptr);
      if (gamma) {
        // The arrays lie inside the reply, so they are copied before it is freed.
        const auto take = [](const std::uint16_t* v, int n) { return std::vector<std::uint16_t>(v, v + n); };
        out.ramps[ids[i]] = {take(xcb_randr_get_crtc_gamma_red(gamma), xcb_randr_get_crtc_gamma_red_length(gamma)),
                             take(xcb_randr_get_crtc_gamma_green(gamma), xcb_randr_get_crtc_gamma_green_length(gamma)),
                             take(xcb_randr_get_crtc_gamma_blue(gamma), xcb_randr_get_crtc_gamma_blue_length(gamma))};
        std::free(gamma);
      }
    }
    const xcb_randr_output_t* outputs = xcb_randr_get_screen_resources_current_outputs(resources.get());
    for (int i = 0; i < xcb_randr_get_screen_resources_current_outputs_length(resources.get()); ++i) {
      auto* info = xcb_randr_get_output_info_reply(c, xcb_randr_get_output_info(c, outputs[i], 0), nullptr);
      if (!info) continue;
      // A CRTC id of 0 means that the output shows nothing, so it gets no entry.
      if (info->crtc) {
        // The name in the reply is not null-terminated, so its length has to be passed along.
        out.of_output[std::string(reinterpret_cast<const char*>(xcb_randr_get_output_info_name(info)),
                                  static_cast<std::size_t>(xcb_randr_get_output_info_name_length(info)))] = info->crtc;
      }
      std::free(info);
    }
  }
  xcb_disconnect(c);
  return out;
}

}  // namespace xrandr_report
