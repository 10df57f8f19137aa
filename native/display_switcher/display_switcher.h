#ifndef PYLARIX_DISPLAY_SWITCHER_H
#define PYLARIX_DISPLAY_SWITCHER_H
/* The display-mode switcher: the displays in use and their usable modes, and one ScreenFit
 * session at a time, held by a watchdog process (this executable started again with
 * "--screenfit-watchdog") that puts the previous mode back unless the change is confirmed.
 *
 * Plain C interface, shared with the core. Strings are NUL-terminated UTF-16. The session
 * functions are safe from any thread; they serialise on one lock. */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One display in use: device name, description (both valid during the call only), the current
 * mode's width, height and refresh rate, the caller's pointer. */
typedef void (*ScreenFitDisplayCallback)(const uint16_t* device, const uint16_t* description, uint32_t width,
                                         uint32_t height, uint32_t hz, void* user);
/* One usable mode: width, height, refresh rate, the caller's pointer. */
typedef void (*ScreenFitModeCallback)(uint32_t width, uint32_t height, uint32_t hz, void* user);

/* Starts a session: 0 once the watchdog reported "applied"; -2 a previous watchdog would not end
 * or ended with a failure; -3 no such mode or device, or scaling above 2; -4 no random bytes;
 * -5 an event could not be made or already existed; -6 no executable path; -7 the watchdog could
 * not be started; -8 it failed, ended or stayed silent for 8 s. game_pid 0: no game. */
int32_t screenfit_native_apply(const uint16_t* device, uint32_t width, uint32_t height, uint32_t hz,
                               uint32_t scaling, uint32_t game_pid);
/* 0 when the running session is now confirmed; -1 without a running watchdog or from 19 s on. */
int32_t screenfit_native_confirm(void);
/* Whether a watchdog runs, whether it is confirmed, and the seconds left to confirm. */
void screenfit_poll(int32_t* active, int32_t* confirmed, uint32_t* seconds_left);
/* The watchdog's exit code (259 while it runs); 0 without one; -1 when it cannot be read. */
int32_t screenfit_exit_code(void);
/* Tells the watchdog to stop and waits up to 5 s: 0 without one, its exit code once it ended,
 * -1 when it still runs (the session is kept). */
int32_t screenfit_stop(void);
void screenfit_enum_displays(ScreenFitDisplayCallback callback, void* user);
void screenfit_enum_modes(const uint16_t* device, ScreenFitModeCallback callback, void* user);
/* The watchdog's body; returns its exit code. */
int32_t screenfit_watchdog_main(const uint16_t* device, uint32_t width, uint32_t height, uint32_t hz,
                                uint32_t scaling, uint32_t game_pid, uint32_t parent_pid, const uint16_t* token);
/* A session whose watchdog was killed while it held a mode leaves a record behind: when the
 * display still shows that mode, the previous one is put back. Nothing when there is no such
 * record or its watchdog still runs. */
void screenfit_recover_abandoned_session(void);

#ifdef __cplusplus
}
#endif

#endif
