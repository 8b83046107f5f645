// vkrshell_pending -- TEMPORARY: what the lab-rules and shell-text branches build, until they are merged.
#include "vkrshell_internal.h"
int gl_lab_dump(const char *) { return 0; }
// TEMPORARY: the shell-text branch's animation slots and video player, until merged.
void gs_close(int) {}
int vkr_video(const char *) { return 0; }
