// vkrshell_pending -- TEMPORARY: what the shell-text and lab-rules branches build, until they are merged.
#include "vkrshell_internal.h"
void gs_close(int) {}
int vkr_video(const char *) { return 0; }
int gl_lab_dump(const char *) { return 0; }
