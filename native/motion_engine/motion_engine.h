#ifndef PYLARIX_MOTION_ENGINE_H
#define PYLARIX_MOTION_ENGINE_H
/* The motion engine: captures one borderless game window, estimates how the picture moved between
 * the last two frames and shows each frame blurred along that motion, with the game's static
 * interface left sharp, in a topmost overlay that screen capture never sees.
 *
 * Plain C interface, shared with the core; the record is declared identically on both sides with
 * natural C alignment (the layout checks at the end hold the offsets). */

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The game window (HWND on Windows; the simulated window's handle value here). */
typedef void* MotionWindow;

typedef struct MotionStatusRecord {
  int32_t running;      /* 1 from the end of the worker's set-up until it ends */
  int32_t visible;      /* 1 while the overlay is shown */
  uint32_t width;       /* primary monitor, physical pixels */
  uint32_t height;
  uint64_t frames;      /* presented since the start */
  double submitMs;      /* last presented frame: preparation start to just after the present */
  double captureAgeMs;  /* last presented frame: capture time to just after the present */
  double fps;           /* presented frames per second over the last window of at least 500 ms */
  int32_t code;         /* 0 progress, -1 the engine's own failure, else the HRESULT */
  char message[256];    /* UTF-8, zero-terminated */
  uint64_t captured;    /* capture frames taken into the loop */
  uint64_t dropped;     /* stays 0 */
  double maxPrepareMs;
  char lastDrop[128];   /* stays empty */
  uint64_t originals;   /* same count as frames */
  uint64_t generated;   /* stays 0 */
  double inputFps;      /* same value as fps */
} MotionStatusRecord;

/* Stops any previous worker, resets the status and starts a worker for the window; waits up to 8 s
 * for its report. 0 when it came up, else -1 or the worker's failure code. A source rate outside
 * 30..240 becomes 60 (it is never used); a mode above 4 becomes 2. */
int32_t motion_start(MotionWindow window, uint32_t pid, uint32_t sourceFps, uint32_t mode);
/* Lets the worker present. */
void motion_activate(void);
/* Stops and joins the worker; returns after its clean-up. A no-op with none. */
void motion_stop(void);
/* Copies the status record; a null pointer does nothing. */
void motion_status(MotionStatusRecord* status);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#define PYLARIX_MOTION_ASSERT(c, m) static_assert(c, m)
#else
#define PYLARIX_MOTION_ASSERT(c, m) _Static_assert(c, m)
#endif
PYLARIX_MOTION_ASSERT(offsetof(MotionStatusRecord, frames) == 16, "frames at 16");
PYLARIX_MOTION_ASSERT(offsetof(MotionStatusRecord, code) == 48, "code at 48");
PYLARIX_MOTION_ASSERT(offsetof(MotionStatusRecord, message) == 52, "message at 52");
PYLARIX_MOTION_ASSERT(offsetof(MotionStatusRecord, captured) == 312, "captured at 312");
PYLARIX_MOTION_ASSERT(offsetof(MotionStatusRecord, lastDrop) == 336, "lastDrop at 336");
PYLARIX_MOTION_ASSERT(offsetof(MotionStatusRecord, inputFps) == 480, "inputFps at 480");
PYLARIX_MOTION_ASSERT(sizeof(MotionStatusRecord) == 488, "488 bytes");
#undef PYLARIX_MOTION_ASSERT

#endif
