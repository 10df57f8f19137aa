#pragma once
// Frame rate, mean frame time and 1% low over one swap chain's window, and the status built from
// the store: the direct target, or in automatic mode the foreground process, else the busiest one.

#include <cstdint>
#include <optional>
#include <string_view>

#include "modules/frames/intake.h"
#include "modules/frames/records.h"

namespace frames {

struct FrameStats {
  double fps = 0;
  double frameMs = 0;
  std::optional<double> low1;  // from 100 frame times on
  std::uint64_t samples = 0;
};

std::optional<FrameStats> window_stats(const SwapChainWindow& window);

// Explorer, the window manager and the other parts of the Windows shell that present frames.
bool is_shell_process(std::string_view name);

enum class Freshness { direct, automatic };  // 3 s and 2.5 s since the last accepted frame
bool is_fresh(const SwapChainWindow& window, Freshness limit, Instant now);

// The fresh window with the most frame times, the later one on a tie.
struct RecentSample {
  const SwapChainWindow* window = nullptr;
  const ProcessFrames* process = nullptr;
};
void pick_recent_fps_sample(RecentSample& best, const ChainMap& windows, const ProcessFrames* process,
                            Freshness limit, Instant now);

inline constexpr std::string_view kDirectWaiting =
    "Ожидаем новые кадры выбранной игры. Проверьте окно игры и доступ ETW.";
inline constexpr std::string_view kDirectMeasuring = "FPS рендера игры · PresentMon / ETW · окно 5 секунд";
inline constexpr std::string_view kAutoMeasuring = "Авто-FPS · активное окно · PresentMon / ETW";
inline constexpr std::string_view kAutoWaiting = "Авто-FPS активен · ожидаем кадры активного окна…";

// The stored status with the statistics of the chosen window. Caller holds the store lock.
Snapshot status_of(const FramesStore& store, std::uint32_t foreground_pid, std::uint32_t own_pid, Instant now);

}  // namespace frames
