#pragma once
// Frame-rate capture.

namespace frames {

// Registered at start. Its shared part (not collecting, no target, empty texts and sample
// tables), the collector channel and the PresentMon session join it with the capture module.
struct FramesState {};

}  // namespace frames
