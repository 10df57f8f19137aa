#pragma once
// The order in which the frame-rate statistics take the slowest frames of one swap chain.

#include <vector>

namespace frames {

// Descending by IEEE total order: +NaN first, then +inf, the larger times, +0 before -0, and the
// negative NaN last. Allocates nothing.
bool slower_first(double a, double b);
// Stable, slowest frame times at the front.
void sort_slowest_first(std::vector<double>& frame_times_ms);

}  // namespace frames
