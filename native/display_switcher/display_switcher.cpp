// The C boundary: no exception leaves it.
#include "display_switcher/display_switcher.h"

#include "display_switcher/switcher.h"

namespace {

// Copies up to the terminating NUL. A null pointer gives an empty string, so the switcher gets an
// empty device name and not a null one.
std::u16string text(const uint16_t* units) {
  std::u16string out;
  if (!units) return out;
  for (; *units; ++units) out.push_back(static_cast<char16_t>(*units));
  return out;
}

display_switcher::Switcher& switcher() { return display_switcher::process_switcher(); }

}  // namespace

extern "C" {

int32_t screenfit_native_apply(const uint16_t* device, uint32_t width, uint32_t height, uint32_t hz, uint32_t scaling,
                               uint32_t game_pid) {
  try {
    return switcher().apply(text(device), width, height, hz, scaling, game_pid);
  } catch (...) {
    // An exception shares its code with a watchdog that could not be started, so a caller cannot
    // tell the two apart.
    return -7;
  }
}

int32_t screenfit_native_confirm(void) {
  try {
    return switcher().confirm();
  } catch (...) {
    return -1;
  }
}

void screenfit_poll(int32_t* active, int32_t* confirmed, uint32_t* seconds_left) {
  // Declared outside the try block so that the out-parameters are still written after an
  // exception.
  display_switcher::Switcher::Poll poll;
  try {
    poll = switcher().poll();
  } catch (...) {
  }
  // Each out-parameter is optional; a null pointer is skipped.
  if (active) *active = poll.active ? 1 : 0;
  if (confirmed) *confirmed = poll.confirmed ? 1 : 0;
  if (seconds_left) *seconds_left = poll.seconds_left;
}

int32_t screenfit_exit_code(void) {
  try {
    return switcher().exit_code();
  } catch (...) {
    return -1;
  }
}

int32_t screenfit_stop(void) {
  try {
    return switcher().stop();
  } catch (...) {
    return -1;
  }
}

void screenfit_enum_displays(ScreenFitDisplayCallback callback, void* user) {
  try {
    // An exception ends the listing without a sign to the caller, which may already have received
    // some of the displays.
    switcher().enum_displays(callback, user);
  } catch (...) {
  }
}

void screenfit_enum_modes(const uint16_t* device, ScreenFitModeCallback callback, void* user) {
  try {
    switcher().enum_modes(text(device), callback, user);
  } catch (...) {
  }
}

int32_t screenfit_watchdog_main(const uint16_t* device, uint32_t width, uint32_t height, uint32_t hz, uint32_t scaling,
                                uint32_t game_pid, uint32_t parent_pid, const uint16_t* token) {
  try {
    display_switcher::Port* port = display_switcher::process_switcher().installed_port();
    // A missing port and an exception give the same exit code, 11. The port has to be installed in
    // this process before the watchdog body can run.
    if (!port) return 11;
    return display_switcher::watchdog_main(*port, text(device), width, height, hz, scaling, game_pid, parent_pid,
                                           text(token));
  } catch (...) {
    return 11;
  }
}

void screenfit_recover_abandoned_session(void) {
  try {
    // There is no result to report through, so a failed recovery looks the same as having nothing
    // to recover.
    switcher().recover_abandoned_session();
  } catch (...) {
  }
}
}
