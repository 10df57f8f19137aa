/*
 * Implements the display switcher's port on the platform layer, with a state folder for what must
 * outlast a process or be scripted. Calls convert between the switcher's UTF-16 strings and
 * DevMode and the platform's UTF-8 strings and DisplayMode, then pass on to displays, processes,
 * children or kernel objects. Waiting on events and processes is done by polling. The session
 * record is written by keep_session, read back by kept_session and removed by drop_session, which
 * all rely on one field layout. A time scale read at construction speeds up or slows down the
 * clock and the sleeps.
 */
#include "display_switcher/host/host_port.h"

#include <algorithm>
#include <system_error>
#include <thread>

#include "platform/utf16.h"

namespace display_switcher {
namespace {

constexpr std::string_view kTimeScaleFile = "time_scale";
constexpr std::string_view kSessionFile = "screenfit_session";

// Both structs are filled by position and order their fields differently, so a field added to
// either has to be placed in both conversions.
DevMode to_devmode(const platform::DisplayMode& mode) {
  return DevMode{mode.fields,        mode.bits_per_pixel, mode.width,       mode.height,
                 mode.display_flags, mode.frequency,      mode.orientation, mode.fixed_output};
}

platform::DisplayMode to_platform(const DevMode& mode) {
  return platform::DisplayMode{mode.pels_width,          mode.pels_height,   mode.display_frequency,
                               mode.bits_per_pel,        mode.display_orientation, mode.display_flags,
                               mode.display_fixed_output, mode.fields};
}

std::u16string utf16(const std::string& text) { return platform::to_utf16(text); }
std::string utf8(const std::u16string& text) { return platform::from_utf16(text); }

// Gives the first scale within 0.01 to 1000. A missing file, a value out of range or text that is
// not a number leads to 1.0, which is real time.
double read_time_scale(const platform::host::StateFolder& folder) {
  try {
    for (const platform::host::Record& r : folder.read(kTimeScaleFile)) {
      if (r.size() == 2 && r[0] == "scale") {
        const double scale = std::stod(r[1]);
        if (scale >= 0.01 && scale <= 1000.0) return scale;  // slower too, for a test that needs time
      }
    }
  } catch (const std::exception&) {
  }
  return 1.0;
}

// Polls `done` until it holds or the time is up, in short growing steps.
template <class Done>
bool poll_until(Done done, std::chrono::milliseconds timeout) {
  // `done` is tested before the clock, so a timeout of zero still checks once. The pauses run 1,
  // 2, 4, 8, 8 ms and so on, and the last is cut to the time left, so one more check follows at
  // the deadline.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  auto pause = std::chrono::milliseconds(1);
  while (true) {
    if (done()) return true;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::milliseconds(8));
  }
}

class HostEvent final : public Event {
 public:
  explicit HostEvent(std::unique_ptr<platform::NamedEvent> event) : event_(std::move(event)) {}
  bool set() override { return event_->set().ok(); }
  bool is_set() override {
    // A zero wait only looks at the state; a wait that fails counts as not set.
    auto seen = event_->wait(std::chrono::milliseconds(0));
    return seen && *seen;
  }

 private:
  std::unique_ptr<platform::NamedEvent> event_;
};

// A process this one started: it ends when the child has been reaped.
class StartedProcess final : public Process {
 public:
  StartedProcess(std::unique_ptr<platform::Child> child, platform::Processes& processes)
      : child_(std::move(child)), processes_(processes) {}
  bool ended() override { return code().has_value(); }
  bool wait(std::chrono::milliseconds timeout) override {
    return poll_until([&] { return ended(); }, timeout);
  }
  std::optional<std::uint32_t> exit_code() override {
    // There are three outcomes: a failed wait gives nothing, a child still running gives
    // kStillActive, and a finished one gives its code.
    auto done = child_->try_wait();
    if (!done) return std::nullopt;
    return done->has_value() ? static_cast<std::uint32_t>(**done) : kStillActive;
  }
  std::optional<std::u16string> image_path() override {
    auto path = processes_.image_path(child_->pid());
    if (!path) return std::nullopt;
    return utf16(*path);
  }

 private:
  // Here a failed wait counts as an end, so that wait() does not poll on for a child that cannot
  // be observed. ended() can thus be true while exit_code() gives nothing.
  std::optional<int> code() {
    auto done = child_->try_wait();
    if (!done) return 1;  // cannot be waited for: gone
    return *done;
  }
  std::unique_ptr<platform::Child> child_;
  platform::Processes& processes_;
};

// Another process, by its id: the start time tells it from a later process given the same id.
class OpenedProcess final : public Process {
 public:
  OpenedProcess(std::uint32_t pid, platform::Processes& processes)
      : pid_(pid), processes_(processes), started_(platform::host::process_start_time(pid)) {}
  bool ended() override {
    if (!processes_.is_running(pid_)) return true;
    // The id is in use, but a start time other than the one noted at opening means it now belongs
    // to a later process. If no start time could be read at opening, only the running check
    // decides.
    return started_ && platform::host::process_start_time(pid_) != started_;
  }
  bool wait(std::chrono::milliseconds timeout) override {
    return poll_until([&] { return ended(); }, timeout);
  }
  std::optional<std::uint32_t> exit_code() override {
    if (!ended()) return kStillActive;
    return std::nullopt;  // not ours to read
  }
  std::optional<std::u16string> image_path() override {
    // Checked first so that the path of a later process with the same id is not returned.
    if (ended()) return std::nullopt;
    auto path = processes_.image_path(pid_);
    if (!path) return std::nullopt;
    return utf16(*path);
  }

 private:
  std::uint32_t pid_;
  platform::Processes& processes_;
  std::optional<std::uint64_t> started_;
};

// Writes the eight fields in the order read_mode_fields expects; the two must change together.
platform::host::Record mode_fields(const DevMode& m) {
  return {std::to_string(m.fields),           std::to_string(m.bits_per_pel),     std::to_string(m.pels_width),
          std::to_string(m.pels_height),      std::to_string(m.display_flags),    std::to_string(m.display_frequency),
          std::to_string(m.display_orientation), std::to_string(m.display_fixed_output)};
}

// Reads eight fields starting at `at`. A missing or non-numeric field throws, which kept_session
// catches.
DevMode read_mode_fields(const platform::host::Record& r, std::size_t at) {
  const auto f = [&](std::size_t i) { return static_cast<std::uint32_t>(std::stoul(r.at(at + i))); };
  return DevMode{f(0), f(1), f(2), f(3), f(4), f(5), f(6), f(7)};
}

}  // namespace

// Splits at blanks outside quotes and drops the quotes themselves. A pair of quotes with nothing
// between them still yields an empty argument, and an unclosed quote runs to the end of the line.
std::vector<std::u16string> split_command_line(std::u16string_view line) {
  std::vector<std::u16string> args;
  std::size_t i = 0;
  const auto blank = [&](std::size_t at) { return line[at] == u' ' || line[at] == u'\t'; };
  while (true) {
    while (i < line.size() && blank(i)) ++i;
    if (i >= line.size()) break;
    std::u16string arg;
    bool quoted = false;
    while (i < line.size() && (quoted || !blank(i))) {
      if (line[i] == u'\\') {
        std::size_t count = 0;
        while (i < line.size() && line[i] == u'\\') ++count, ++i;
        // Backslashes are special only in front of a quote: each pair becomes one, and an odd one
        // left over makes the quote literal. Three backslashes and a quote give one backslash and
        // a quote character; with two, the quote is left for the next turn, which toggles quoting.
        if (i < line.size() && line[i] == u'"') {
          arg.append(count / 2, u'\\');
          if (count % 2 == 1) arg.push_back(u'"'), ++i;
        } else {
          arg.append(count, u'\\');
        }
      } else if (line[i] == u'"') {
        quoted = !quoted;
        ++i;
      } else {
        arg.push_back(line[i++]);
      }
    }
    args.push_back(std::move(arg));
  }
  return args;
}

// An empty `program` means that create_process starts the running executable's own file. The scale
// is read once, so a later set_time_scale reaches only ports made after it.
HostPort::HostPort(platform::Platform& platform, platform::host::StateFolder folder, std::filesystem::path program)
    : platform_(platform), folder_(std::move(folder)), program_(std::move(program)), time_scale_(read_time_scale(folder_)) {}

// Scales microseconds before reducing them to milliseconds: at scale 10, one real second advances
// the tick by 10000.
std::uint64_t HostPort::tick_ms() {
  const auto real = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch());
  return static_cast<std::uint64_t>(static_cast<double>(real.count()) * time_scale_ / 1000.0);
}

// The inverse of tick_ms: at scale 10, a sleep of 1000 ms takes 100 real ms. The timeouts of
// wait_any and of the processes' wait() are not scaled.
void HostPort::sleep_ms(std::uint32_t milliseconds) {
  std::this_thread::sleep_for(std::chrono::microseconds(static_cast<std::int64_t>(milliseconds * 1000.0 / time_scale_)));
}

bool HostPort::random_bytes(std::span<std::uint8_t> out) { return platform_.processes.random_bytes(out).ok(); }

std::optional<Device> HostPort::display_device(std::uint32_t index) {
  std::lock_guard lock(lists_mutex_);
  // Index 0 takes a new list and higher indexes read from it, so one enumeration sees a consistent
  // set. Callers start at 0 and stop at the first empty result.
  if (index == 0) devices_ = platform_.displays.devices();
  if (index >= devices_.size()) return std::nullopt;
  const platform::DisplayDevice& d = devices_[index];
  return Device{utf16(d.name), utf16(d.description), d.state_flags};
}

std::optional<DevMode> HostPort::current_mode(const std::u16string& device) {
  auto mode = platform_.displays.current_mode(utf8(device));
  if (!mode) return std::nullopt;
  return to_devmode(*mode);
}

std::optional<DevMode> HostPort::listed_mode(const std::u16string& device, std::uint32_t index) {
  std::lock_guard lock(lists_mutex_);
  const std::string name = utf8(device);
  // The list is kept for one device at a time; index 0 or another device name loads it again.
  if (index == 0 || name != modes_device_) {
    modes_ = platform_.displays.modes(name);
    modes_device_ = name;
  }
  if (index >= modes_.size()) return std::nullopt;
  return to_devmode(modes_[index]);
}

std::int32_t HostPort::change_mode(const std::u16string& device, const DevMode& mode, std::uint32_t flags) {
  const bool test = (flags & kTest) != 0;
  // A scripted fault is returned in place of the platform call. Trial and real changes have
  // separate fault names, so a test can let the trial pass and fail the switch.
  if (auto code = folder_.take_fault(test ? "displays.test_mode" : "displays.switch_mode")) return *code;
  platform::DisplayMode wanted = to_platform(mode);
  if (!test) {
    // Makes a real switch go through at another refresh rate than the one asked for; a trial is
    // left as requested.
    if (auto hz = folder_.take_fault("displays.switch_lands_hz")) wanted.frequency = static_cast<std::uint32_t>(*hz);
  }
  return platform_.displays.change_mode(utf8(device), wanted, flags);
}

std::optional<EventCreation> HostPort::create_event(const std::string& name) {
  // Manual reset keeps the event set after it has been seen, which matters because is_set() may
  // look at it repeatedly.
  auto made = platform_.kernel_objects.create_event(name, platform::EventReset::manual, false);
  if (!made) return std::nullopt;
  return EventCreation{std::make_unique<HostEvent>(std::move(made->handle)), made->already_existed};
}

std::unique_ptr<Event> HostPort::open_event(const std::string& name) {
  auto opened = platform_.kernel_objects.open_event(name);
  if (!opened) return nullptr;
  return std::make_unique<HostEvent>(std::move(*opened));
}

// Gives the index of the event that is set, events.size() when the process has ended, or nothing
// at the timeout. With two events that is 0, 1 or 2.
std::optional<std::size_t> HostPort::wait_any(std::span<Event* const> events, Process& process,
                                              std::chrono::milliseconds timeout) {
  std::optional<std::size_t> first;
  poll_until(
      [&] {
        // Within one pass the events come before the process, so an event found set wins over the
        // process's end, and the lower index wins between two events.
        for (std::size_t i = 0; i < events.size(); ++i) {
          if (events[i]->is_set()) return (first = i).has_value();
        }
        if (process.ended()) first = events.size();
        return first.has_value();
      },
      timeout);
  return first;
}

std::uint32_t HostPort::current_process_id() { return platform_.processes.current_process_id(); }

std::optional<std::u16string> HostPort::executable_path() {
  auto path = platform_.processes.executable_path();
  if (!path) return std::nullopt;
  return utf16(*path);
}

std::unique_ptr<Process> HostPort::open_process(std::uint32_t pid) {
  // Id 0 stands for no process.
  if (pid == 0 || !platform_.processes.is_running(pid)) return nullptr;
  return std::make_unique<OpenedProcess>(pid, platform_.processes);
}

std::unique_ptr<Process> HostPort::open_process_to_wait(std::uint32_t pid) { return open_process(pid); }

std::unique_ptr<Process> HostPort::create_process(const std::u16string& application, const std::u16string& command_line) {
  auto own = platform_.processes.executable_path();
  // Only this program's own path is accepted as the application; anything else starts nothing.
  if (!own || utf8(application) != *own) return nullptr;
  std::vector<std::u16string> args = split_command_line(command_line);
  if (args.empty()) return nullptr;
  // The file actually started may differ from the path just checked: a program given at
  // construction takes precedence over the running executable.
  std::filesystem::path file = program_;
  if (file.empty()) {
    auto running = platform_.processes.executable_file();
    if (!running) return nullptr;
    file = *running;
  }
  auto program = platform_.children.open_program(file);
  if (!program) return nullptr;
  std::vector<std::string> arguments;
  // The first element is the program name, which the opened program already stands for, so only
  // the rest is passed on.
  for (std::size_t i = 1; i < args.size(); ++i) arguments.push_back(utf8(args[i]));
  platform::ChildOptions options;
  options.pipe_output = false;
  // The watchdog outlives a killed program: that is when it puts the display back.
  options.end_with_this_process = false;
  auto child = platform_.children.start(**program, arguments, options);
  if (!child) return nullptr;
  return std::make_unique<StartedProcess>(std::move(*child), platform_.processes);
}

void HostPort::keep_session(const SessionRecord& record) {
  try {
    // Replaces the whole file content, so at most one session is on record. The layout is a tag,
    // token, watchdog id and device, then eight fields each for the previous and the target mode:
    // 4 + 8 + 8 = 20.
    folder_.update(kSessionFile, [&](platform::host::Records& records) {
      platform::host::Record r{"session", record.token, std::to_string(record.watchdog_pid), utf8(record.device)};
      for (const DevMode& mode : {record.previous, record.target}) {
        for (std::string& f : mode_fields(mode)) r.push_back(std::move(f));
      }
      records = {std::move(r)};
      return true;
    });
  } catch (const std::system_error&) {
    // Without the record only a killed watchdog's mode stays unrestored.
  }
}

std::optional<SessionRecord> HostPort::kept_session() { return script::kept_session(folder_); }

void HostPort::drop_session(const std::string& token) {
  try {
    folder_.update(kSessionFile, [&](platform::host::Records& records) {
      // Only records with this token go, so a watchdog that ends late does not remove the record
      // of a newer session.
      return std::erase_if(records, [&](const platform::host::Record& r) { return r.size() > 1 && r[1] == token; }) > 0;
    });
  } catch (const std::system_error&) {
  }
}

namespace script {

// Unlike the session functions, this lets a failed write reach the caller.
void set_time_scale(const platform::host::StateFolder& folder, double scale) {
  folder.update(kTimeScaleFile, [&](platform::host::Records& records) {
    records = {{"scale", std::to_string(scale)}};
    return true;
  });
}

std::optional<SessionRecord> kept_session(const platform::host::StateFolder& folder) {
  try {
    for (const platform::host::Record& r : folder.read(kSessionFile)) {
      // Records of another length or tag are skipped, which also keeps the indexes below in range.
      // The previous mode starts at field 4 and the target at field 12. A number that does not
      // parse ends the search with no session.
      if (r.size() != 20 || r[0] != "session") continue;
      return SessionRecord{r[1], static_cast<std::uint32_t>(std::stoul(r[2])), utf16(r[3]), read_mode_fields(r, 4),
                           read_mode_fields(r, 12)};
    }
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

}  // namespace script

}  // namespace display_switcher
