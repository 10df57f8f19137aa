#ifndef PYLARIX_WINDOW_LIST_H
#define PYLARIX_WINDOW_LIST_H
/* The top-level windows of other processes that a capture feature can act on: visible, not
 * minimised, unowned and titled, in the order the window system reports them.
 *
 * Plain C interface. The window-system calls come through a port (EnumWindows,
 * GetWindowThreadProcessId, IsWindowVisible, IsIconic, GetWindow(GW_OWNER), GetWindowTextW,
 * GetCurrentProcessId), so the same filter runs over the system's windows or a test's. */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint64_t WindowListHandle; /* HWND value */

/* One reported window: handle, owning process, NUL-terminated UTF-16 title of at most 255 units
 * (valid during the call only), the caller's pointer. */
typedef void (*WindowListCallback)(WindowListHandle window, uint32_t pid, const uint16_t* title, void* user);

typedef struct WindowListPort {
  void* context;
  /* Calls visit for every top-level window, front to back, until it returns 0; non-zero when the
   * walk ran to its end. */
  int32_t (*enum_windows)(void* context, int32_t (*visit)(WindowListHandle window, void* param), void* param);
  uint32_t (*window_process_id)(void* context, WindowListHandle window);
  int32_t (*is_visible)(void* context, WindowListHandle window);
  int32_t (*is_iconic)(void* context, WindowListHandle window);
  WindowListHandle (*owner)(void* context, WindowListHandle window);
  /* Copies at most capacity - 1 units and a NUL; returns the units copied. */
  int32_t (*window_text)(void* context, WindowListHandle window, uint16_t* buffer, int32_t capacity);
  uint32_t (*current_process_id)(void* context);
} WindowListPort;

/* Tests in the order visible, not minimised, unowned, other process, titled. */
int enum_capture_windows(const WindowListPort* port, WindowListCallback callback, void* user);
/* Tests in the order other process, visible, not minimised, titled, unowned; the same outcome. */
int enum_top_windows(const WindowListPort* port, WindowListCallback callback, void* user);

#ifdef __cplusplus
}
#endif

#endif
