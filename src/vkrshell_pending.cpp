// vkrshell_pending -- TEMPORARY: what the career branch builds, until they are merged.
#include "vkrshell_internal.h"
#include "datapath.h"
#include <cstdio>
FILE *vkr_dp_fopen(const char *name, const char *mode) { return dp_fopen(name, mode); }
void pil_load(void) {}
void prm_write(int, int, int, const char *) {}
int vkr_launch(int caller) { return caller; }
void vkr_default_stars(void) {}
void vkr_pick_pilot(int) {}
void vkr_enter_hall_from_roster(void) {}
void vkr_enter_mission_computer(int) {}
void vkr_enter_title(void) {}
int vkr_kinmark_due(void) { return 0; }
int gl_lab_dump(const char *) { return 0; }
