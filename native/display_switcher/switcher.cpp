/*
 * Switches a display to a requested mode through a second process of the same executable, the
 * watchdog, and follows that process until its session ends. A successful apply leaves a session
 * of watchdog handle, confirm and stop events, token and start tick, which confirm, poll,
 * exit_code and stop then use under one session lock. The token ties together the event names, the
 * watchdog's command line and its kept record. If a watchdog ended but left its record, the
 * previous mode is restored from here, either within the session or before the next one.
 * Enumeration uses just the installed port and takes no session lock.
 */
#include "display_switcher/switcher.h"

#include <cstdio>

namespace display_switcher {
namespace {

// Two lower-case hex digits per byte, zero-padded, so 0x0a gives "0a" and 16 bytes give 32
// characters. The buffer's third char holds the terminator.
std::string token_text(std::span<const std::uint8_t> bytes) {
  std::string text;
  char pair[3];
  for (std::uint8_t byte : bytes) {
    std::snprintf(pair, sizeof pair, "%02x", byte);
    text += pair;
  }
  return text;
}

// Widens char by char, which is right for ASCII text only.
std::u16string ascii16(std::string_view text) { return std::u16string(text.begin(), text.end()); }

std::u16string decimal16(std::uint32_t value) { return ascii16(std::to_string(value)); }

// The pointer is valid only while the string lives unchanged.
const std::uint16_t* units(const std::u16string& text) { return reinterpret_cast<const std::uint16_t*>(text.c_str()); }

// The abandoned session's watchdog is still there when a process of that id runs this executable.
bool watchdog_still_runs(Port& port, std::uint32_t pid) {
  // The system may reuse a process id, so a live process counts only if its image is this
  // executable.
  std::unique_ptr<Process> process = port.open_process(pid);
  if (!process || process->ended()) return false;
  const std::optional<std::u16string> image = process->image_path();
  const std::optional<std::u16string> own = port.executable_path();
  return image && own && same_path(*image, *own);
}

// Restores before dropping the record: if this process dies in between, the record is still there
// for a later attempt. A record whose watchdog still runs is left to that watchdog.
void recover(Port& port) {
  const std::optional<SessionRecord> record = port.kept_session();
  if (!record || watchdog_still_runs(port, record->watchdog_pid)) return;
  (void)restore_if_unchanged(port, record->device, record->target, record->previous);
  port.drop_session(record->token);
}

}  // namespace

std::optional<DevMode> read_current_mode(Port& port, const std::u16string& device) { return port.current_mode(device); }

std::optional<DevMode> find_mode(Port& port, const std::u16string& device, std::uint32_t width, std::uint32_t height,
                                 std::uint32_t hz) {
  const std::optional<DevMode> current = read_current_mode(port, device);
  if (!current) return std::nullopt;
  // The first match in the system's order wins. Depth and orientation must equal the current
  // mode's, so a switch changes only size and refresh rate.
  for (std::uint32_t index = 0; index < kMaxModes; ++index) {
    const std::optional<DevMode> mode = port.listed_mode(device, index);
    if (!mode) break;
    if (mode->pels_width == width && mode->pels_height == height && mode->display_frequency == hz &&
        mode->bits_per_pel == current->bits_per_pel && mode->display_orientation == current->display_orientation &&
        (mode->display_flags & kInterlaced) == 0) {
      return mode;
    }
  }
  return std::nullopt;
}

// The watchdog can rebuild these names from the token on its command line. The Local prefix keeps
// them within the Windows logon session.
std::string event_name(std::string_view token, std::string_view suffix) {
  return "Local\\PylarScreenFit-" + std::string(token) + "-" + std::string(suffix);
}

// Folds only A to Z, so paths that differ in the case of other letters count as different.
bool same_path(const std::u16string& a, const std::u16string& b) {
  const auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; };
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Looser than DevMode's own equality: orientation, flags and fixed output are not compared.
bool same_mode(const DevMode& a, const DevMode& b) {
  return a.pels_width == b.pels_width && a.pels_height == b.pels_height && a.display_frequency == b.display_frequency &&
         a.bits_per_pel == b.bits_per_pel;
}

// Closes the handles without setting the stop event, so a running watchdog is not told to stop.
Switcher::~Switcher() { release_session(); }

void Switcher::install_port(Port* port) {
  std::lock_guard lock(port_mutex_);
  port_ = port;
}

// The mutex covers only the reading of the pointer; the port itself must outlive every call that
// uses it.
Port* Switcher::installed_port() {
  std::lock_guard lock(port_mutex_);
  return port_;
}

std::int32_t Switcher::apply(const std::u16string& device, std::uint32_t width, std::uint32_t height, std::uint32_t hz,
                             std::uint32_t scaling, std::uint32_t game_pid) {
  std::lock_guard lock(session_lock_);
  Port* p = installed_port();
  if (!p) return -6;
  // Any nonzero result refuses the new session. After a timed-out stop the old session is still
  // held; after a nonzero watchdog code it is already released, so the next call gets past this
  // point.
  if (end_session() != 0) return -2;
  // A killed watchdog's mode goes first, so that this session's previous mode is the one the
  // user had.
  recover(*p);
  if (scaling > 2 || !find_mode(*p, device, width, height, hz)) return -3;

  std::uint8_t bytes[16];
  if (!p->random_bytes(bytes)) return -4;
  const std::string token = token_text(bytes);
  token_ = token;

  // These two matter only during this call and close on return; confirm and stop stay with the
  // session.
  std::unique_ptr<Event> applied, failed;
  for (auto [suffix, slot] : {std::pair{"applied", &applied}, std::pair{"failed", &failed},
                              std::pair{"confirm", &confirm_event_}, std::pair{"stop", &stop_event_}}) {
    std::optional<EventCreation> made = p->create_event(event_name(token, suffix));
    // An event that already existed might be signalled already and would be taken for a report, so
    // only fresh ones are accepted.
    if (!made || !made->event || made->already_existed) {
      release_session();
      return -5;
    }
    *slot = std::move(made->event);
  }

  const std::optional<std::u16string> executable = p->executable_path();
  if (!executable) {
    release_session();
    return -6;
  }
  // The name must match a listed device exactly before it goes between quotes on the command line.
  bool listed = false;
  for (std::uint32_t index = 0; index < kMaxDevices && !listed; ++index) {
    const std::optional<Device> found = p->display_device(index);
    if (!found) break;
    listed = found->name == device;
  }
  if (!listed) {
    release_session();
    return -3;
  }

  // Argument order is a contract with the watchdog: switch, device, width, height, refresh rate,
  // scaling, game process id, this process id, token.
  const std::u16string command_line = u"\"" + *executable + u"\" " + ascii16(kWatchdogSwitch) + u" \"" + device +
                                      u"\" " + decimal16(width) + u" " + decimal16(height) + u" " + decimal16(hz) +
                                      u" " + decimal16(scaling) + u" " + decimal16(game_pid) + u" " +
                                      decimal16(p->current_process_id()) + u" " + ascii16(token);
  watchdog_ = p->create_process(*executable, command_line);
  if (!watchdog_) {
    release_session();
    return -7;
  }

  Event* const reports[] = {applied.get(), failed.get()};
  // Index 0 means applied, 1 failed, 2 that the watchdog ended, and no value that time ran out.
  // All but the first end the session and return -8.
  const std::optional<std::size_t> first = p->wait_any(reports, *watchdog_, kAppliedWait);
  if (first && *first == 0) {
    // Both the confirmation limit and the countdown in poll run from this tick.
    applied_at_ = p->tick_ms();
    confirmed_ = false;
    return 0;
  }
  (void)end_session();
  return -8;
}

std::int32_t Switcher::confirm() {
  std::lock_guard lock(session_lock_);
  Port* p = installed_port();
  if (!p || !watchdog_ || watchdog_->ended() || p->tick_ms() - applied_at_ >= kConfirmRefusedMs) return -1;
  confirmed_ = true;
  (void)confirm_event_->set();
  return 0;
}

Switcher::Poll Switcher::poll() {
  std::lock_guard lock(session_lock_);
  Port* p = installed_port();
  if (p) notice_abandoned_watchdog(*p);
  Poll poll;
  poll.active = p && watchdog_ && !watchdog_->ended();
  poll.confirmed = poll.active && confirmed_;
  if (poll.active && !confirmed_) {
    // Whole seconds elapsed are subtracted from 20: after 4500 ms, 4 have passed and 16 are left.
    // From 20000 ms on it stays 0 instead of wrapping around.
    const std::uint64_t seconds = (p->tick_ms() - applied_at_) / 1000;
    poll.seconds_left = seconds >= 20 ? 0 : static_cast<std::uint32_t>(20 - seconds);
  }
  return poll;
}

std::int32_t Switcher::exit_code() {
  std::lock_guard lock(session_lock_);
  if (!watchdog_) return 0;
  if (Port* p = installed_port()) notice_abandoned_watchdog(*p);
  // A restore done from here replaces the exit code of the watchdog that left its record behind.
  // Otherwise a running watchdog yields kStillActive.
  if (recovered_code_) return *recovered_code_;
  const std::optional<std::uint32_t> code = watchdog_->exit_code();
  return code ? static_cast<std::int32_t>(*code) : -1;
}

std::int32_t Switcher::stop() {
  std::lock_guard lock(session_lock_);
  return end_session();
}

// The caller must hold the session lock. When the wait runs out, everything is kept so that a
// later call can try again.
std::int32_t Switcher::end_session() {
  if (!watchdog_) return 0;
  if (stop_event_) (void)stop_event_->set();
  if (!watchdog_->wait(kStopWait)) return -1;
  // Must precede the release, which clears the token and the process handle this check needs.
  if (Port* p = installed_port()) notice_abandoned_watchdog(*p);
  const std::int32_t code =
      recovered_code_ ? *recovered_code_ : static_cast<std::int32_t>(watchdog_->exit_code().value_or(0));
  release_session();
  return code;
}

void Switcher::release_session() {
  watchdog_.reset();
  confirm_event_.reset();
  stop_event_.reset();
  confirmed_ = false;
  token_.clear();
  recovered_code_.reset();
}

void Switcher::notice_abandoned_watchdog(Port& port) {
  // An already stored result ends the call here, so one session is restored at most once.
  if (!watchdog_ || recovered_code_ || token_.empty() || !watchdog_->ended()) return;
  // Every way out of the watchdog drops its record before the process ends.
  const std::optional<SessionRecord> record = port.kept_session();
  // A record with another token belongs to a different session and must not be touched.
  if (!record || record->token != token_) return;
  recovered_code_ = restore_if_unchanged(port, record->device, record->target, record->previous);
  port.drop_session(token_);
}

void Switcher::enum_displays(ScreenFitDisplayCallback callback, void* user) {
  Port* p = installed_port();
  if (!p || !callback) return;
  for (std::uint32_t index = 0; index < kMaxDevices; ++index) {
    const std::optional<Device> device = p->display_device(index);
    if (!device) break;
    if ((device->state_flags & kAttachedToDesktop) == 0 || (device->state_flags & kMirroringDriver) != 0) continue;
    const std::optional<DevMode> mode = read_current_mode(*p, device->name);
    if (!mode) continue;
    // Both strings belong to this loop pass, so the callback must copy what it wants to keep.
    callback(units(device->name), units(device->description), mode->pels_width, mode->pels_height,
             mode->display_frequency, user);
  }
}

void Switcher::enum_modes(const std::u16string& device, ScreenFitModeCallback callback, void* user) {
  Port* p = installed_port();
  if (!p || !callback) return;
  const std::optional<DevMode> current = read_current_mode(*p, device);
  if (!current) return;
  for (std::uint32_t index = 0; index < kMaxModes; ++index) {
    const std::optional<DevMode> mode = p->listed_mode(device, index);
    if (!mode) break;
    // Equal entries are not merged: modes that differ only in fields the callback does not receive
    // are reported more than once.
    if (mode->bits_per_pel != current->bits_per_pel || mode->display_orientation != current->display_orientation ||
        mode->pels_width < 640 || mode->pels_height < 480 || mode->display_frequency < 30 ||
        (mode->display_flags & kInterlaced) != 0) {
      continue;
    }
    callback(mode->pels_width, mode->pels_height, mode->display_frequency, user);
  }
}

void Switcher::recover_abandoned_session() {
  std::lock_guard lock(session_lock_);
  Port* p = installed_port();
  // While a session is held, the kept record may be its own, which notice_abandoned_watchdog
  // handles.
  if (p && !watchdog_) recover(*p);
}

Switcher& process_switcher() {
  // Built on the first call, thread-safely, and destroyed at normal program exit.
  static Switcher switcher;
  return switcher;
}

}  // namespace display_switcher
