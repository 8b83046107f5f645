// vkrshell_pending -- TEMPORARY: what the lab-rules branch builds, until it is merged.
#include "vkrshell_internal.h"
int gl_lab_dump(const char *) { return 0; }
