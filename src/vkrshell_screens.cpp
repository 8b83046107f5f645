// vkrshell_screens -- stand-in screens for those not built yet: each names itself in a message box and
// hands the state machine the way on (or the way out); each is replaced whole by the real screen.
#include "vkrshell_internal.h"

#include <cstdio>

enum { STAND_IN_BG = 17 };

// Shows "<what>|is not built yet." with two buttons; the first returns on, the second (the default, so
// that a run that ends chooses it) quits.
static int stand_in(const char *what, const char *on_label, int on)
{
    load_bg(STAND_IN_BG);
    draw_bg();
    char message[VKR_DIALOG_TEXT];
    snprintf(message, sizeof(message), "%s|is not built yet.#%s|Quit", what, on_label);
    int choice = gp_dialog(message, 1);
    return choice == 0 && !g_quit_all ? on : VKR_SCREEN_QUIT;
}

int vkr_mission_computer(void)
{
    return stand_in("The mission computer", "Title", VKR_SCREEN_TITLE);
}

// The design lab returns to the screen that opened it: the combat simulator or the mission computer.
int vkr_lab(void)
{
    return stand_in("The design lab", "Back", g_ctx == 2 ? VKR_SCREEN_COMBAT_SIM : VKR_SCREEN_MISSION_COMPUTER);
}
