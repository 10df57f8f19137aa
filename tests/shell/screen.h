#pragma once
// What a test reads off the screen of an X display.

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>

namespace shell_test {

// True once the window's part of the screen holds more than one colour: its page is drawn there,
// not a bare background.
inline bool painted(Display* display, ::Window w) {
  XWindowAttributes a{};
  if (!w || !XGetWindowAttributes(display, w, &a)) return false;
  const ::Window root = DefaultRootWindow(display);
  int left = 0, top = 0;
  ::Window child = 0;
  XTranslateCoordinates(display, w, root, 0, 0, &left, &top, &child);
  const int x0 = std::max(left, 0), y0 = std::max(top, 0);
  const int width = std::min(left + a.width, DisplayWidth(display, DefaultScreen(display))) - x0;
  const int height = std::min(top + a.height, DisplayHeight(display, DefaultScreen(display))) - y0;
  if (width <= 0 || height <= 0) return false;
  XImage* image = XGetImage(display, root, x0, y0, width, height, AllPlanes, ZPixmap);
  if (!image) return false;
  const unsigned long first = XGetPixel(image, 0, 0);
  bool varied = false;
  for (int y = 0; y < height && !varied; ++y) {
    for (int x = 0; x < width && !varied; ++x) varied = XGetPixel(image, x, y) != first;
  }
  XDestroyImage(image);
  return varied;
}

}  // namespace shell_test
