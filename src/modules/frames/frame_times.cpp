/*
 * Sorts frame times slowest first through std::strong_order, because plain > with a NaN breaks the
 * ordering std::stable_sort requires.
 */
#include "modules/frames/frame_times.h"

#include <algorithm>
#include <compare>

namespace frames {

bool slower_first(double a, double b) { return std::strong_order(a, b) > 0; }

void sort_slowest_first(std::vector<double>& frame_times_ms) {
  std::stable_sort(frame_times_ms.begin(), frame_times_ms.end(), slower_first);
}

}  // namespace frames
