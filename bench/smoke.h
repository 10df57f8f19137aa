#pragma once
// Smoke mode (PYLARIX_BENCH_SMOKE set): every benchmark runs a few iterations, so that a run of all
// of them shows in seconds that each still builds, starts and ends. No figure of such a run means
// anything.

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace bench {

inline bool smoke() { return std::getenv("PYLARIX_BENCH_SMOKE") != nullptr; }

// A fixed iteration count, cut to a few in smoke mode.
inline std::int64_t iterations(std::int64_t full) { return smoke() ? std::min<std::int64_t>(full, 3) : full; }

}  // namespace bench
