/* The monitor's header is plain C: it compiles as C with its layout checks. */
#include "gpu_monitor/gpu_monitor.h"

int main(void) { return sizeof(GpuSample) == 160 ? 0 : 1; }
