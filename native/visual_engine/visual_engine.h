#ifndef PYLARIX_VISUAL_ENGINE_H
#define PYLARIX_VISUAL_ENGINE_H
/* The visual (zoom) engine: captures one borderless game window, draws the lens and the picture
 * effects over it in a topmost overlay that screen capture never sees.
 *
 * Plain C interface, shared with the core. Every record below is declared identically on both
 * sides with natural C alignment; the layout checks at the end of this file hold the offsets. */

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The game window (HWND on Windows; the simulated window's handle value here). */
typedef void* VisualWindow;

/* Engine parameters: 53 four-byte fields, 212 bytes, no gaps, little-endian. The core builds it
 * from the zoom settings; the engine takes a private copy at start. Percentages arrive as 0 to 1. */
typedef struct VisualParams {
  uint32_t zoom;            /*   0: 0 effects only, 1 lens on */
  uint32_t mode;            /*   4: 0 full screen, 1 ellipse, 2 rectangle */
  uint32_t anchor;          /*   8: 0 screen centre, 1 cursor, 2 the point x, y, 3 screen centre */
  uint32_t trigger;         /*  12: 0 hold, 1 toggle */
  uint32_t hotkeyVk;        /*  16: zoom trigger key, 1 to 254 */
  uint32_t hotkeyMods;      /*  20: Ctrl 1, Shift 2, Alt 4 */
  float scale;              /*  24: starting magnification, 1 to 5 */
  float width;              /*  28: lens width, fraction of the screen */
  float height;             /*  32: lens height, fraction of the screen */
  float x;                  /*  36: lens centre for anchor 2 */
  float y;                  /*  40 */
  float duration;           /*  44: zoom-in animation, milliseconds */
  float sharpness;          /*  48 */
  float shadows;            /*  52 */
  float releaseDuration;    /*  56: zoom-out animation, milliseconds */
  float clarity;            /*  60 */
  float haloGuard;          /*  64 */
  float vibrance;           /*  68 */
  float shadowTemperature;  /*  72: -1 to 1 */
  float highlightTemperature; /* 76: -1 to 1 */
  float highlights;         /*  80 */
  float lutStrength;        /*  84 */
  uint32_t compareVk;       /*  88: comparison key, 0 for none */
  uint32_t compareMods;     /*  92 */
  uint32_t wheelZoom;       /*  96 */
  float wheelStep;          /* 100: magnification per wheel notch */
  uint32_t cycleVk;         /* 104: zoom-step key, 0 for none */
  uint32_t cycleMods;       /* 108 */
  uint32_t stepCount;       /* 112: used entries of steps */
  float steps[5];           /* 116: zoom steps; unused places hold 1.0 */
  uint32_t lutSize;         /* 136: colour table edge, 0 without a table, else 2 to 33 */
  float domainMin[3];       /* 140: red, green, blue */
  float domainMax[3];       /* 152 */
  uint32_t arrowZoom;       /* 164 */
  float arrowSpeed;         /* 168: magnification per second */
  float borderRgb[3];       /* 172: lens frame colour, 0 to 1 */
  float borderWidth;        /* 184: physical pixels */
  float outsideDim;         /* 188 */
  float feather;            /* 192: pixels */
  uint32_t lensCrosshair;   /* 196 */
  float whiteLimit;         /* 200 */
  float whiteBalance;       /* 204: -1 to 1 */
  float edgeGlow;           /* 208 */
} VisualParams;

/* The engine's state as the core sees it; copied whole by visual_status. */
typedef struct VisualStatusRecord {
  int32_t running;   /* 1 from the end of the worker's set-up until it ends */
  int32_t visible;   /* 1 while the overlay is shown */
  int32_t zooming;   /* 1 while the lens is engaged */
  int32_t width;     /* primary monitor, physical pixels */
  int32_t height;
  uint64_t frames;   /* frames presented since the start */
  double fps;        /* over the last measuring window of at least 500 ms */
  double ageMs;      /* last presented frame: capture time to draw finished */
  float scale;       /* magnification shown now; 1.0 when not zoomed */
  int32_t code;      /* 0 progress, -1 refusal, else the failure's HRESULT */
  char message[160]; /* English status text, UTF-8, NUL-terminated */
} VisualStatusRecord;

/* Whether a window can be processed, filled by visual_probe (the caller provides 160 bytes). */
typedef struct VisualProbeReport {
  int32_t supported;  /* Windows build 19041 or later and window capture supported */
  int32_t primary;    /* the window exists and is on the primary monitor */
  int32_t sdr;        /* the primary output is SDR and not rotated */
  int32_t borderless; /* visible, not minimised, each edge within 8 px of the monitor's */
  int32_t focused;    /* the window is the foreground window */
  int32_t width;      /* primary monitor */
  int32_t height;
  char gpu[128];      /* adapter driving the primary monitor, UTF-8, NUL-terminated */
  uint8_t reserved[4];
} VisualProbeReport;

/* Ends any previous worker, checks the arguments, starts a worker for the window and waits up to
 * 8 s for its report. lut holds lutSize^3 red, green, blue floats (first index fastest) and may be
 * null when lutSize is 0. Returns 0 when the worker came up, otherwise -1 or the worker's HRESULT;
 * the status record then holds the reason. */
int32_t visual_start(VisualWindow window, uint32_t pid, const VisualParams* params, const float* lut);

/* Lets a started worker go live (capture and draw once the game is in front). */
void visual_activate(void);

/* Ends the worker, from any thread; harmless without one. */
void visual_stop(void);

/* Copies the status record; a null pointer does nothing. */
void visual_status(VisualStatusRecord* status);

/* Fills the report for the window without touching the engine. Returns 0, or -1 when the
 * primary monitor or its output cannot be read (the report keeps what was filled). */
int32_t visual_probe(VisualWindow window, VisualProbeReport* report);

/* The engine's own check of the parameters (wider than the core's in places). */
int32_t visual_params_valid(const VisualParams* params);

/* Whether any picture effect is set, so that the whole picture is processed. */
int32_t visual_params_have_effect(const VisualParams* params);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#define PYLARIX_VISUAL_LAYOUT(cond, what) static_assert(cond, what)
#else
#define PYLARIX_VISUAL_LAYOUT(cond, what) _Static_assert(cond, what)
#endif

PYLARIX_VISUAL_LAYOUT(sizeof(float) == 4, "VisualParams needs 32-bit floats");
PYLARIX_VISUAL_LAYOUT(sizeof(VisualParams) == 212, "VisualParams is 212 bytes");
PYLARIX_VISUAL_LAYOUT(offsetof(VisualParams, hotkeyVk) == 16, "VisualParams.hotkeyVk");
PYLARIX_VISUAL_LAYOUT(offsetof(VisualParams, scale) == 24, "VisualParams.scale");
PYLARIX_VISUAL_LAYOUT(offsetof(VisualParams, duration) == 44, "VisualParams.duration");
PYLARIX_VISUAL_LAYOUT(offsetof(VisualParams, releaseDuration) == 56, "VisualParams.releaseDuration");
PYLARIX_VISUAL_LAYOUT(offsetof(VisualParams, lutStrength) == 84, "VisualParams.lutStrength");
PYLARIX_VISUAL_LAYOUT(offsetof(VisualParams, compareVk) == 88, "VisualParams.compareVk");
PYLARIX_VISUAL_LAYOUT(offsetof(VisualParams, wheelStep) == 100, "VisualParams.wheelStep");
PYLARIX_VISUAL_LAYOUT(offsetof(VisualParams, stepCount) == 112, "VisualParams.stepCount");
PYLARIX_VISUAL_LAYOUT(offsetof(VisualParams, steps) == 116, "VisualParams.steps");
PYLARIX_VISUAL_LAYOUT(offsetof(VisualParams, lutSize) == 136, "VisualParams.lutSize");
PYLARIX_VISUAL_LAYOUT(offsetof(VisualParams, domainMin) == 140, "VisualParams.domainMin");
PYLARIX_VISUAL_LAYOUT(offsetof(VisualParams, domainMax) == 152, "VisualParams.domainMax");
PYLARIX_VISUAL_LAYOUT(offsetof(VisualParams, arrowZoom) == 164, "VisualParams.arrowZoom");
PYLARIX_VISUAL_LAYOUT(offsetof(VisualParams, borderRgb) == 172, "VisualParams.borderRgb");
PYLARIX_VISUAL_LAYOUT(offsetof(VisualParams, borderWidth) == 184, "VisualParams.borderWidth");
PYLARIX_VISUAL_LAYOUT(offsetof(VisualParams, lensCrosshair) == 196, "VisualParams.lensCrosshair");
PYLARIX_VISUAL_LAYOUT(offsetof(VisualParams, whiteLimit) == 200, "VisualParams.whiteLimit");
PYLARIX_VISUAL_LAYOUT(offsetof(VisualParams, edgeGlow) == 208, "VisualParams.edgeGlow");
PYLARIX_VISUAL_LAYOUT(offsetof(VisualStatusRecord, frames) == 24, "VisualStatusRecord.frames");
PYLARIX_VISUAL_LAYOUT(offsetof(VisualStatusRecord, scale) == 48, "VisualStatusRecord.scale");
PYLARIX_VISUAL_LAYOUT(offsetof(VisualStatusRecord, message) == 56, "VisualStatusRecord.message");
PYLARIX_VISUAL_LAYOUT(sizeof(VisualStatusRecord) == 216, "VisualStatusRecord is 216 bytes");
PYLARIX_VISUAL_LAYOUT(offsetof(VisualProbeReport, gpu) == 28, "VisualProbeReport.gpu");
PYLARIX_VISUAL_LAYOUT(sizeof(VisualProbeReport) == 160, "VisualProbeReport is 160 bytes");

#undef PYLARIX_VISUAL_LAYOUT

#endif
