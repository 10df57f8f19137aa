#ifndef PYLARIX_GPU_MONITOR_H
#define PYLARIX_GPU_MONITOR_H
/* The GPU and CPU counter monitor: the main GPU's utilisation and dedicated memory use, and the
 * load of each logical processor, from one performance-counter query per sample.
 *
 * Plain C interface, shared with the core. Not thread-safe: one thread at a time. */

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Filled by the monitor; 160 bytes, no gaps, little-endian. */
typedef struct GpuSample {
  double utilization;      /*   0: percent, 0 to 100; NaN when not measured */
  double dedicated_used;   /*   8: bytes in use on the chosen adapter; NaN when not measured */
  double dedicated_total;  /*  16: the chosen adapter's dedicated memory, bytes; NaN without one */
  uint32_t vendor_id;      /*  24: PCI vendor of the chosen adapter; 0 without one */
  uint32_t nvidia_adapters; /* 28: hardware adapters of vendor 0x10DE, chosen or not */
  char adapter_name[128];  /*  32: UTF-8, NUL-terminated; all zero without an adapter */
} GpuSample;

typedef struct GpuMonitor GpuMonitor;

/* A new monitor, or null when it cannot be allocated. */
GpuMonitor* gpu_monitor_create(void);
/* Null allowed. */
void gpu_monitor_destroy(GpuMonitor* monitor);
/* 1 when the record was filled; 0 when a pointer is null or sampling failed (record untouched). */
int32_t gpu_monitor_sample(GpuMonitor* monitor, GpuSample* sample);
/* The per-processor loads (percent as float) of the most recent collection, in processor group,
 * then number order; the number of slots written, at most capacity. */
int32_t cpu_core_loads(GpuMonitor* monitor, float* loads, int32_t capacity);

#ifdef __cplusplus
}

static_assert(sizeof(GpuSample) == 160, "GpuSample is 160 bytes");
static_assert(offsetof(GpuSample, utilization) == 0);
static_assert(offsetof(GpuSample, dedicated_used) == 8);
static_assert(offsetof(GpuSample, dedicated_total) == 16);
static_assert(offsetof(GpuSample, vendor_id) == 24);
static_assert(offsetof(GpuSample, nvidia_adapters) == 28);
static_assert(offsetof(GpuSample, adapter_name) == 32);
#else
_Static_assert(sizeof(GpuSample) == 160, "GpuSample is 160 bytes");
_Static_assert(offsetof(GpuSample, adapter_name) == 32, "adapter_name at 32");
#endif

#endif
