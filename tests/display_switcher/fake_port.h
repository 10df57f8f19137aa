/*
 * Implements the Port interface over plain vectors and maps, so a test reads and scripts the
 * system's state through public members. Displays are found by device name, events by full name
 * and processes by id. The handles given out share the state behind them, so a test that sets an
 * event or an exit code is heard by code that already holds a handle. The hooks on_change,
 * on_sleep and on_create run inside the matching calls, which lets a test act between two steps of
 * the code it drives. Process handles refer back to the port, so the port has to outlive them.
 */
#pragma once
// A port held in memory for the switcher's and the watchdog's logic: displays and modes, events,
// processes whose end a test scripts, and a tick that moves only when told to (a watchdog's sleep
// moves it by the time slept).

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "display_switcher/port.h"

namespace display_switcher_test {

using namespace display_switcher;

// Gives each mode the same fields mask and a fixed output of 0, so modes built from equal
// arguments are equal in every member set here.
inline DevMode mode(std::uint32_t w, std::uint32_t h, std::uint32_t hz, std::uint32_t bpp = 32, std::uint32_t flags = 0,
                    std::uint32_t orientation = 0) {
  return DevMode{0x5C0000 | 0x80 | 0x200000 | 0x20000000, bpp, w, h, flags, hz, orientation, 0};
}

struct FakeDisplay {
  Device device{u"\\\\.\\DISPLAY1", u"Simulated", kAttachedToDesktop};
  std::optional<DevMode> current = mode(1920, 1080, 60);
  std::vector<DevMode> modes{mode(1280, 720, 60), mode(1920, 1080, 60), mode(1920, 1080, 144)};
};

// Shared by all handles to one name. Nothing in FakePort clears it, so once set it stays set.
struct FakeEvent {
  bool set = false;
};

// A process: running until `end` is called, or ended with `code` from the start.
struct FakeProcessState {
  std::uint32_t pid = 0;
  std::u16string image = u"C:\\Program Files\\Pylarix\\pylarix.exe";
  // Filled in by create_process; ProcessHandle::wait needs it to find the "stop" event of its own
  // session.
  std::string token;
  std::optional<std::uint32_t> code;  // nothing while it runs
  bool ends_on_stop = true;           // a started watchdog: it ends with 0 once "stop" is set
};

class FakePort final : public Port {
 public:
  std::vector<FakeDisplay> displays{FakeDisplay{}};
  std::uint64_t now = 1'000'000;
  bool random_fails = false;
  std::uint8_t seed = 1;               // the first byte of the next token
  std::optional<std::uint32_t> lands_hz;  // a switch lands on this refresh rate instead
  bool ignores_fixed_output = false;
  bool exe_path_fails = false;
  std::u16string exe = u"C:\\Program Files\\Pylarix\\pylarix.exe";
  std::map<std::string, std::shared_ptr<FakeEvent>> events;
  std::map<std::uint32_t, std::shared_ptr<FakeProcessState>> processes;
  std::vector<std::string> failing_events;  // create_event of these names fails
  // The DISP_CHANGE results of tests and switches; successful when unset.
  std::function<std::int32_t(const DevMode&, std::uint32_t flags)> on_change;
  std::function<void()> on_sleep;
  // What a started watchdog does, given the command line: its process state.
  std::function<std::shared_ptr<FakeProcessState>(const std::u16string& command_line)> on_create;
  std::vector<std::u16string> command_lines;
  std::optional<SessionRecord> record;

  std::uint64_t tick_ms() override { return now; }
  void sleep_ms(std::uint32_t ms) override {
    // The tick moves before the hook runs, so a hook that reads `now` sees the time after the
    // sleep.
    now += ms;
    if (on_sleep) on_sleep();
  }
  bool random_bytes(std::span<std::uint8_t> out) override {
    // With seed 1 a request for 16 bytes gives 01 a1 a2 up to af, which lets tests write the
    // session token out in full. The seed moves on even when the call reports failure, so two
    // sessions on one port get different tokens.
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(i == 0 ? seed : 0xA0 + i);
    ++seed;
    return !random_fails;
  }
  std::optional<Device> display_device(std::uint32_t index) override {
    if (index >= displays.size()) return std::nullopt;
    return displays[index].device;
  }
  FakeDisplay* find(const std::u16string& name) {
    for (FakeDisplay& d : displays) {
      if (d.device.name == name) return &d;
    }
    return nullptr;
  }
  std::optional<DevMode> current_mode(const std::u16string& device) override {
    FakeDisplay* d = find(device);
    return d ? d->current : std::nullopt;
  }
  std::optional<DevMode> listed_mode(const std::u16string& device, std::uint32_t index) override {
    FakeDisplay* d = find(device);
    // An unknown device and an index past the end give the same empty result, which ends a
    // caller's listing loop.
    if (!d || index >= d->modes.size()) return std::nullopt;
    return d->modes[index];
  }
  std::int32_t change_mode(const std::u16string& device, const DevMode& m, std::uint32_t flags) override {
    FakeDisplay* d = find(device);
    if (!d) return -5;
    // The hook is asked for tests and real switches alike, before anything changes, so it still
    // sees the old mode. A result other than success leaves the display as it was.
    if (on_change) {
      const std::int32_t result = on_change(m, flags);
      if (result != kChangeSuccessful) return result;
    }
    // A test changes nothing, and it does not look the mode up in `modes`: without a hook every
    // test on a known device succeeds.
    if ((flags & kTest) == 0) {
      DevMode shown = m;
      // The mask of the mode shown before is kept, so a request that names only some fields still
      // reads back with the full mask.
      shown.fields = d->current ? d->current->fields : m.fields;
      // The requested fixed output counts only when the request's mask names it and the display
      // honours it. With ignores_fixed_output set, a request for 2 over a current 0 reads back as
      // 0.
      if (((m.fields & field::display_fixed_output) == 0 || ignores_fixed_output) && d->current) {
        shown.display_fixed_output = d->current->display_fixed_output;
      }
      // The exchange empties lands_hz, so it bends one switch only; the switch back afterwards
      // lands on the rate it asks for.
      if (lands_hz) shown.display_frequency = *std::exchange(lands_hz, std::nullopt);
      d->current = shown;
    }
    return kChangeSuccessful;
  }
  class Handle final : public Event {
   public:
    explicit Handle(std::shared_ptr<FakeEvent> e) : e_(std::move(e)) {}
    bool set() override { return e_->set = true; }
    bool is_set() override { return e_->set; }
    std::shared_ptr<FakeEvent> e_;
  };
  std::optional<EventCreation> create_event(const std::string& name) override {
    for (const std::string& failing : failing_events) {
      // Entries are matched as endings, because the full name holds the session's token: "-stop"
      // fails the stop event of any session.
      if (name.ends_with(failing)) return std::nullopt;
    }
    // Indexing adds an empty slot for a new name, so a null pointer here means the event did not
    // exist before.
    auto& slot = events[name];
    const bool existed = slot != nullptr;
    if (!slot) slot = std::make_shared<FakeEvent>();
    return EventCreation{std::make_unique<Handle>(slot), existed};
  }
  std::unique_ptr<Event> open_event(const std::string& name) override {
    auto found = events.find(name);
    if (found == events.end()) return nullptr;
    return std::make_unique<Handle>(found->second);
  }
  bool is_set(const std::string& suffix) {
    // Looks through the events of every session this port has seen, since none are removed when a
    // session ends; a set event of an earlier session also counts.
    for (auto& [name, e] : events) {
      if (name.ends_with("-" + suffix) && e->set) return true;
    }
    return false;
  }
  void set_event(const std::string& suffix) {
    for (auto& [name, e] : events) {
      if (name.ends_with("-" + suffix)) e->set = true;
    }
  }
  class ProcessHandle final : public Process {
   public:
    ProcessHandle(FakePort& port, std::shared_ptr<FakeProcessState> s) : port_(port), s_(std::move(s)) {}
    bool ended() override { return s_->code.has_value(); }
    // Ignores the timeout and leaves the tick alone. This is the one place where a set "stop"
    // turns into exit code 0; ended() by itself does not notice it.
    bool wait(std::chrono::milliseconds) override {
      if (!s_->code && s_->ends_on_stop) {
        auto stop = port_.events.find("Local\\PylarScreenFit-" + s_->token + "-stop");
        if (stop != port_.events.end() && stop->second->set) s_->code = 0;
      }
      return s_->code.has_value();
    }
    std::optional<std::uint32_t> exit_code() override { return s_->code.value_or(kStillActive); }
    std::optional<std::u16string> image_path() override {
      if (s_->code) return std::nullopt;
      return s_->image;
    }
    FakePort& port_;
    std::shared_ptr<FakeProcessState> s_;
  };
  // Events come before the process and lower indexes before higher ones; list.size() stands for
  // the process. When nothing has happened it returns empty at once, as a timeout would, without
  // moving the tick.
  std::optional<std::size_t> wait_any(std::span<Event* const> list, Process& process, std::chrono::milliseconds) override {
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (list[i]->is_set()) return i;
    }
    if (process.ended()) return list.size();
    return std::nullopt;
  }
  std::uint32_t current_process_id() override { return 100; }
  std::optional<std::u16string> executable_path() override {
    if (exe_path_fails) return std::nullopt;
    return exe;
  }
  std::unique_ptr<Process> open_process(std::uint32_t pid) override {
    auto found = processes.find(pid);
    // An ended process stays in the map but can no longer be opened, just like an id that was not
    // added.
    if (found == processes.end() || found->second->code) return nullptr;
    return std::make_unique<ProcessHandle>(*this, found->second);
  }
  // Opened with SYNCHRONIZE alone: such a handle cannot read the image path.
  std::unique_ptr<Process> open_process_to_wait(std::uint32_t pid) override {
    // Noted before the lookup, so ids that cannot be opened are recorded too.
    waited_only.push_back(pid);
    return open_process(pid);
  }
  std::vector<std::uint32_t> waited_only;
  std::unique_ptr<Process> create_process(const std::u16string&, const std::u16string& command_line) override {
    command_lines.push_back(command_line);
    if (!on_create) return nullptr;
    auto state = on_create(command_line);
    if (!state) return nullptr;
    // Relies on the token being the last 32 characters of the command line; a shorter line would
    // reach before its start. The state is not put into `processes`, so open_process does not find
    // a started watchdog.
    state->token = std::string(command_line.end() - 32, command_line.end());
    return std::make_unique<ProcessHandle>(*this, state);
  }
  void keep_session(const SessionRecord& r) override { record = r; }
  std::optional<SessionRecord> kept_session() override { return record; }
  void drop_session(const std::string& token) override {
    if (record && record->token == token) record.reset();
  }
  // A running process of another program or of this one.
  std::shared_ptr<FakeProcessState> add_process(std::uint32_t pid, std::u16string image = u"C:\\Program Files\\Pylarix\\pylarix.exe") {
    auto state = std::make_shared<FakeProcessState>();
    state->pid = pid;
    state->image = std::move(image);
    processes[pid] = state;
    return state;
  }
};

}  // namespace display_switcher_test
