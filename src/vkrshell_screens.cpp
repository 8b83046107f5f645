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

int vkr_title(void)
{
    return stand_in("The title screen", "Pilots", VKR_SCREEN_TO_HALL);
}

int vkr_hall(void)
{
    return stand_in("The hall", "Title", VKR_SCREEN_TITLE);
}

int vkr_roster(void)
{
    return stand_in("The pilot roster", "Title", VKR_SCREEN_TITLE);
}

int vkr_combat_sim(void)
{
    return stand_in("The combat simulator", "Title", VKR_SCREEN_TITLE);
}

int vkr_debriefing(void)
{
    return stand_in("The debriefing", "Hall", VKR_SCREEN_HALL);
}

int vkr_kinmark(void)
{
    return stand_in("The kinmark ranking", "Hall", VKR_SCREEN_HALL);
}

// The hidden credits go back to whoever called them.
int vkr_egg(void)
{
    int back = g_prev < 0 || g_prev == VKR_SCREEN_EGG ? VKR_SCREEN_HALL : g_prev;
    return stand_in("The credits", "Back", back);
}
