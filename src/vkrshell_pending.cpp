// vkrshell_pending -- TEMPORARY: what the career branch builds, until they are merged.
#include "vkrshell_internal.h"
#include "datapath.h"
#include <cstdio>
void vkr_default_stars(void) {}
void vkr_pick_pilot(int) {}
void vkr_enter_hall_from_roster(void) {}
void vkr_enter_mission_computer(int) {}
void vkr_enter_title(void) {}
int vkr_kinmark_due(void) { return 0; }
