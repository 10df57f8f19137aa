/* The interface header is plain C: it compiles as C with its layout checks. */
#include "motion_engine/motion_engine.h"
