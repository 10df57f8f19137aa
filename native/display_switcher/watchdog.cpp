// The watchdog's side of a session: switch one display, report through the session's events,
// hold the mode while the application and the game run, and put the previous mode back.
#include "display_switcher/switcher.h"

namespace display_switcher {
namespace {

// Marks which DEVMODE members a switch request carries. They are added to whatever the listed mode
// already flags, so size, depth and refresh rate take part in each change.
constexpr std::uint32_t kSwitchFields =
    field::bits_per_pel | field::pels_width | field::pels_height | field::display_frequency;  // 0x5C0000
constexpr std::uint32_t kHoldStepMs = 50;

// Accepts exactly 32 hexadecimal digits of either case. The token becomes part of event names and
// of the tab-separated session record, so this keeps separators out and makes the later narrowing
// to char lossless.
bool hex_token(const std::u16string& token) {
  if (token.size() != 32) return false;
  for (char16_t c : token) {
    const bool digit = (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
    if (!digit) return false;
  }
  return true;
}

// The record stays while the display may show the watchdog's mode; any way out drops it.
class KeptSession {
 public:
  // Writes the record at construction and remembers just the token, which is what the destructor
  // needs to drop the same record. A killed process runs no destructor, so its record survives for
  // a later recovery.
  KeptSession(Port& port, SessionRecord record) : port_(port), token_(record.token) { port_.keep_session(record); }
  ~KeptSession() { port_.drop_session(token_); }
  KeptSession(const KeptSession&) = delete;
  KeptSession& operator=(const KeptSession&) = delete;

 private:
  Port& port_;
  std::string token_;
};

}  // namespace

// Returns 18 when the current mode cannot be read, 19 when the change back is refused, and 0 when
// the previous mode is back or the display no longer shows `applied`.
std::int32_t restore_if_unchanged(Port& port, const std::u16string& device, const DevMode& applied,
                                  const DevMode& previous) {
  const std::optional<DevMode> current = read_current_mode(port, device);
  if (!current) return 18;
  // Someone else changed the display meanwhile: theirs stays.
  if (!same_mode(*current, applied)) return 0;
  return port.change_mode(device, previous, 0) == kChangeSuccessful ? 0 : 19;
}

std::int32_t watchdog_main(Port& port, const std::u16string& device, std::uint32_t width, std::uint32_t height,
                           std::uint32_t hz, std::uint32_t scaling, std::uint32_t game_pid, std::uint32_t parent_pid,
                           const std::u16string& token) {
  // The bounds are inclusive: 640x480 at 30 Hz passes, 639 wide does not. Codes 10 and 11 are
  // returned without signalling, because the failed event is not open yet.
  if (width < 640 || width > 16384 || height < 480 || height > 16384 || hz < 30 || hz > 1000 || scaling > 2 ||
      !hex_token(token)) {
    return 10;
  }
  const std::string ascii_token(token.begin(), token.end());
  // Each event is opened only if the one before it was, so testing the last pointer covers all
  // four.
  std::unique_ptr<Event> applied = port.open_event(event_name(ascii_token, "applied"));
  std::unique_ptr<Event> failed = applied ? port.open_event(event_name(ascii_token, "failed")) : nullptr;
  std::unique_ptr<Event> confirm = failed ? port.open_event(event_name(ascii_token, "confirm")) : nullptr;
  std::unique_ptr<Event> stop = confirm ? port.open_event(event_name(ascii_token, "stop")) : nullptr;
  if (!stop) return 11;
  const auto fail = [&](std::int32_t code) {
    (void)failed->set();
    return code;
  };

  std::unique_ptr<Process> parent = port.open_process(parent_pid);
  const std::optional<std::u16string> parent_image = parent ? parent->image_path() : std::nullopt;
  const std::optional<std::u16string> own_image = port.executable_path();
  // The parent must run the same executable as this process, otherwise the session ends with 12
  // before the display is touched.
  if (!parent_image || !own_image || !same_path(*parent_image, *own_image)) return fail(12);

  std::unique_ptr<Process> game;
  if (game_pid != 0) {
    game = port.open_process_to_wait(game_pid);
    if (!game || game->ended()) return fail(13);
  }

  const std::optional<DevMode> previous = read_current_mode(port, device);
  std::optional<DevMode> target = previous ? find_mode(port, device, width, height, hz) : std::nullopt;
  if (!target) return fail(14);
  target->fields |= kSwitchFields;
  if (scaling != 0) {
    target->fields |= field::display_fixed_output;
    target->display_fixed_output = scaling;  // DMDFO_STRETCH 1, DMDFO_CENTER 2
  }

  // The mode is tested first, then the parent and the stop event are looked at again, so up to
  // here a failure leaves nothing to undo.
  if (port.change_mode(device, *target, kTest) != kChangeSuccessful) return fail(15);
  if (parent->ended() || stop->is_set()) return fail(16);

  // Kept before the real change, so a kill right after the switch still leaves the previous mode
  // on record. Being a local, it is dropped after the restore in the return statement has run.
  const KeptSession kept(port, SessionRecord{ascii_token, port.current_process_id(), device, *previous, *target});
  if (port.change_mode(device, *target, kFullscreen) != kChangeSuccessful) return fail(17);

  const std::optional<DevMode> shown = read_current_mode(port, device);
  // The scaling choice is checked only when the size changes: going from 1920x1080 at 60 Hz to
  // 1920x1080 at 144 Hz with scaling 1 passes whatever fixed output is reported.
  const bool resized = target->pels_width != previous->pels_width || target->pels_height != previous->pels_height;
  const bool check = shown && same_mode(*shown, *target) &&
                     (scaling == 0 || !resized || shown->display_fixed_output == scaling);
  if (!check) {
    const std::int32_t restored = restore_if_unchanged(port, device, shown.value_or(*target), *previous);
    // A failed restore (18 or 19) takes precedence over 17, since the display may then still show
    // the new mode.
    return fail(restored != 0 ? restored : 17);
  }

  (void)applied->set();
  const std::uint64_t deadline = port.tick_ms() + kConfirmWindowMs;
  bool confirmed = false;
  if (!stop->is_set()) {
    while (true) {
      if (parent->ended()) break;
      if (game && game->ended()) break;
      if (!confirmed) {
        // Confirmation is looked at before the deadline, so one that arrives during the last sleep
        // still counts. Once confirmed, the deadline no longer matters and the hold lasts until
        // the parent or game ends or stop is set.
        if (confirm->is_set()) {
          confirmed = true;
        } else if (port.tick_ms() >= deadline) {
          break;
        }
      }
      port.sleep_ms(kHoldStepMs);
      if (stop->is_set()) break;
    }
  }
  return restore_if_unchanged(port, device, *shown, *previous);
}

}  // namespace display_switcher
