/* The engine header must stay plain C: this file is compiled as C. */
#include "visual_engine/visual_engine.h"

size_t visual_params_size_seen_from_c(void) { return sizeof(VisualParams); }
size_t visual_status_message_offset_seen_from_c(void) { return offsetof(VisualStatusRecord, message); }
