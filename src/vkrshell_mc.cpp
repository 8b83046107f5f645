// vkrshell_mc -- screen 5, the mission computer: the briefing's first page, its voice and pager, the star's three slots with their chassis arrows, the way to the design lab and the launch.
#include "vkrshell_internal.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <SDL3/SDL_keycode.h>

#include "sfx.h"

int g_brief_m = 0;
int g_mc_from = 0;

const vkr_hot MC_HOT[MC_HOT_ROWS] = {
    {2, 8, 90, 124, 0, 0, nullptr},          // read the whole briefing
    {2, 119, 90, 235, 0, 0, nullptr},        // leave
    {335, 306, 422, 323, 345, 313, nullptr}, // star slot 0
    {335, 345, 422, 362, 345, 352, nullptr}, // star slot 1
    {335, 382, 422, 399, 345, 389, nullptr}, // star slot 2
    {552, 8, 640, 232, 0, 0, nullptr},       // launch
    {396, 324, 422, 335, 0, 0, nullptr},     // next chassis, slot 0
    {396, 363, 422, 374, 0, 0, nullptr},     // slot 1
    {396, 400, 422, 411, 0, 0, nullptr},     // slot 2
    {335, 324, 361, 332, 0, 0, nullptr},     // previous chassis, slot 0
    {335, 363, 361, 371, 0, 0, nullptr},     // slot 1
    {335, 400, 361, 408, 0, 0, nullptr},     // slot 2
    {14, 326, 34, 394, 0, 0, nullptr},       // the briefing voice
};

enum {
    MC_FONT = 33,
    MC_BG = 13,
    MC_BG_ARRIVAL = 18,
    MC_PAGES = 64,
    MC_BRIEF_X = 85,
    MC_BRIEF_TOP = 27,
    MC_BRIEF_W = 469,
    MC_PAGER_W = 500,
    MC_BRIEF_H = 403,
    MC_HOVER_INK = 80,
    MC_MUSIC = 122,
    MC_MUSIC_VOLUME = 50,
    MC_SLOT_CLIP = 12,     // the briefing clip
    MC_SLOT_WIREFRAME = 11,
    MC_ARRIVAL_SLOT = 0,
    MC_ARRIVAL_FRAMES = 3000,  // a clip that never finishes stops the arrival after this many frames
    MC_CHASSIS_ROWS = 24,      // rows of VKR_MECHS the slots step through
    MC_VOICE_NONE = -1,
};

// The briefing as the screen shows it (set A) and as the pager shows it (set B); rebuilt on every entry.
static gp_page_set g_mc_brief;
static gp_page_set g_mc_pager;

const gp_page_set *vkr_mc_briefing(void)
{
    return &g_mc_brief;
}

int vkr_mission_row(int m)
{
    return m < 0 ? 0 : m > VKR_MISSION_LAST ? VKR_MISSION_LAST : m;
}

void gc_mc_wireframe(void)
{
    const star_record *star = &g_gstar[g_gstar_cur == 1 ? 1 : 0];
    int row = star->slots[0].chassis;
    if (star->mech_limit > 0 && star->mech_count > 0 && row >= 0 && row < VKR_MECH_ROWS) {
        char name[VKR_SLOT_NAME];
        snprintf(name, sizeof name, "wkqmc%.2s", VKR_MECHS[row].code2);
        gs_load(MC_SLOT_WIREFRAME, name, 423, 284, GS_LOOP, 20);
    } else {
        gs_close(MC_SLOT_WIREFRAME);
    }
}

void gc_mc_clips(void)
{
    // The briefing clip waits paused; once played it goes back to its first frame and pauses there.
    gs_load(MC_SLOT_CLIP, vkr_table_text("VKR_MX", g_brief_m, 0), 40, 267, GS_REST | GS_PAUSED, 0);
    const int box_y[VKR_STAR_SLOTS] = {306, 345, 382};
    for (int i = 0; i < VKR_STAR_SLOTS; i++) {
        gs_load(2 + i, "wkqmc005", 335, box_y[i], GS_KEEP, 0);
    }
    gs_load(7, "wkqmc001", 2, 8, GS_PAUSED, 0);
    gs_load(6, "wkqmc002", 2, 119, GS_PAUSED, 0);
    gs_load(5, "wkqmc003", 552, 8, GS_PAUSED, 0);
    gs_load(0, "wkqmc004", 14, 326, GS_KEEP, 0);
    gs_load(1, "wkqmcg04", 14, 326, GS_HIDDEN | GS_KEEP, 0);
    gc_mc_wireframe();
}

// The chassis row of slot i as the labels show it: -1 when the slot is not in use.
static int mc_slot_chassis(int i)
{
    const star_record *star = &g_gstar[0];
    if (i < star->mech_limit && i < star->mech_count) {
        int row = star->slots[i].chassis;
        return row >= 0 && row < VKR_MECH_ROWS ? row : -1;
    }
    return -1;
}

// Offers chassis row (-1 none) to slot i; 1 when the slot filler took it.
static int mc_offer(int i, int row)
{
    const char *code = row >= 0 ? VKR_MECHS[row].code3 : "";
    return gstar_slot(i, code, nullptr, nullptr) != 0;
}

int gc_mc_step(int i, int dir)
{
    star_record *star = &g_gstar[0];
    if (i < 0 || i >= VKR_STAR_SLOTS || i >= star->mech_limit) {
        return 0;
    }
    pilot_record *pilot = vkr_pilot();
    int view = pilot ? pilot->hall_view : 0;
    if (view != 0) {
        if (!pilot || i > pilot->mc_slot) {
            return 0;
        }
        if (mc_slot_chassis(i) < 0) {
            return gstar_slot(i, pilot->campaign.slots[i].loadout, nullptr, nullptr) != 0;
        }
        return mc_offer(i, -1);
    }
    // None, rows 0..23, none again; the slot filler may refuse a candidate (too heavy, or emptying slot 0),
    // and then the next one in the same direction is offered, at most as often as the combat simulator
    // tries, so that a tonnage limit no chassis meets ends the stepping.
    int row = mc_slot_chassis(i);
    for (int tries = 0; tries < GC_CHASSIS_TRIES && !g_quit_all; tries++) {
        row += dir > 0 ? 1 : -1;
        if (row >= MC_CHASSIS_ROWS) {
            row = -1;
        } else if (row < -1) {
            row = MC_CHASSIS_ROWS - 1;
        }
        if (mc_offer(i, row)) {
            if (pilot) {
                pilot->mc_slot = row >= 0 ? i : i - 1;
            }
            return 1;
        }
    }
    return 0;
}

int gc_mc_locked(void)
{
    if (g_old_mission) {
        return 0;
    }
    // The one campaign mission that fixes the star, compared as the campaign list spells it: its name in
    // the table is upper case, so with these tables the lock does not take effect.
    char lower[9] = {0};
    const char *name = vkr_table_text("VKR_MISSIONS", 13, 0);
    for (int k = 0; k < 8 && name[k]; k++) {
        lower[k] = static_cast<char>(name[k] >= 'A' && name[k] <= 'Z' ? name[k] - 'A' + 'a' : name[k]);
    }
    return strncmp(g_scen, lower, 8) == 0;
}

void gc_mc_enabled(int pages, int *enabled)
{
    for (int r = 0; r < MC_HOT_ROWS; r++) {
        enabled[r] = 1;
    }
    if (pages <= 1) {
        enabled[0] = 0;
    }
    const pilot_record *pilot = vkr_pilot();
    if (pilot && pilot->hall_view != 0) {
        enabled[6] = enabled[9] = 0;
    }
    if (gc_mc_locked()) {
        for (int r : {2, 3, 4, 6, 7, 8, 9, 10, 11}) {
            enabled[r] = 0;
        }
    }
}

// The briefing's two layouts; 0, or -1 when the mission has no briefing text.
static int mc_briefing(void)
{
    char rec[VKR_SCEN];
    gc_recname(rec, "BRF1");
    char *text = vkr_bwd_text_said(rec, "", "briefing");
    if (!text) {
        return -1;
    }
    gp_layout(&g_mc_brief, MC_FONT, text, MC_BRIEF_X, MC_BRIEF_TOP, MC_BRIEF_W, MC_BRIEF_H, MC_PAGES);
    gp_layout(&g_mc_pager, MC_FONT, text, MC_BRIEF_X, MC_BRIEF_TOP, MC_PAGER_W, MC_BRIEF_H, MC_PAGES);
    free(text);
    return 0;
}

// From the hall: the arrival clip once to its end over its own background.
static void mc_arrival(void)
{
    load_bg(MC_BG_ARRIVAL);
    if (gs_load(MC_ARRIVAL_SLOT, "akqmcx01", 190, 431, 0, 0) == 0) {
        for (int n = 0; n < MC_ARRIVAL_FRAMES && !g_gs[MC_ARRIVAL_SLOT].finished && !g_quit_all; n++) {
            draw_bg();
            gs_update();
            if (vkr_frame()->quit) {
                break;
            }
        }
    }
    vkr_slots_close();
}

// Slot labels in font 33: "None", " MECH LAB " under the mouse, else the chassis' name (colour 80 while the
// box or an arrow of it is under the mouse).
static void mc_labels(const int *chassis)
{
    shell_font *font = vkr_font_row(MC_FONT);
    for (int i = 0; i < VKR_STAR_SLOTS; i++) {
        const vkr_hot *box = &MC_HOT[2 + i];
        int on_box = vkr_hot_in(box, g_in.x, g_in.y);
        int hot = on_box || vkr_hot_in(&MC_HOT[6 + i], g_in.x, g_in.y) || vkr_hot_in(&MC_HOT[9 + i], g_in.x, g_in.y);
        const char *text = chassis[i] < 0 ? "None" : (on_box ? " MECH LAB " : gmech_name(chassis[i]));
        draw_text(font, box->tx, box->ty, text, hot ? MC_HOVER_INK : -1);
    }
}

// Rows 0, 1 and 5 show frame 2 under the mouse (the pager's button too while a one-page briefing has it
// switched off), the pressed row (-1 none) frame 1, else frame 0.
static void mc_hover(int pressed)
{
    const int row_slot[][2] = {{0, 7}, {1, 6}, {5, 5}};
    for (const auto &rs : row_slot) {
        int lit = vkr_hot_in(&MC_HOT[rs[0]], g_in.x, g_in.y);
        if (g_gs[rs[1]].in_use) {
            gs_show_frame(rs[1], rs[0] == pressed ? 1 : (lit ? 2 : 0));
        }
    }
}

static void mc_draw(int editing, int pressed)
{
    int chassis[VKR_STAR_SLOTS];
    for (int i = 0; i < VKR_STAR_SLOTS; i++) {
        chassis[i] = mc_slot_chassis(i);
    }
    mc_hover(pressed);
    load_bg(MC_BG);
    draw_bg();
    gs_update();
    gp_draw_page(&g_mc_brief, 0);
    if (editing) {
        mc_labels(chassis);
    }
    if (g_headless) {
        vkr_draw_cursor(g_in.x, g_in.y);
    }
}

// The pager over the briefing; VKR_SCREEN_STAY when the screen goes on, else its result.
static int mc_read(int editing)
{
    mc_draw(editing, 0);
    if (vkr_frame()->quit) {
        return VKR_SCREEN_QUIT;
    }
    vkr_slots_close();
    int r = vkr_pager_from(22, &g_mc_pager, 1, nullptr);
    if (r == VKR_SCREEN_QUIT || r == VKR_SCREEN_TITLE) {
        return r;
    }
    load_bg(MC_BG);
    gc_mc_clips();
    return VKR_SCREEN_STAY;
}

// A click on slot box i: the design lab for that slot, or nothing.
static int mc_slot_box(int i)
{
    star_record *star = &g_gstar[0];
    if (i >= star->mech_limit || i > star->mech_count) {
        return VKR_SCREEN_STAY;
    }
    if (g_gs[MC_SLOT_CLIP].in_use) {
        gs_show_frame(MC_SLOT_CLIP, 0);
    }
    star->cur_slot = i;
    if (i == star->mech_count) {
        star->mech_count++;
    }
    return VKR_SCREEN_LAB;
}

// Runs the action of row r; VKR_SCREEN_STAY when the screen goes on.
static int mc_activate(int r, int editing)
{
    switch (r) {
    case 0:
        return mc_read(editing);
    case 1:
        if (!g_old_mission) {
            pil_save();
        }
        return g_old_mission ? VKR_SCREEN_ROSTER : VKR_SCREEN_HALL;
    case 5:
        if (!g_old_mission) {
            pil_save();
        }
        return VKR_SCREEN_LAUNCH;
    case 2:
    case 3:
    case 4:
        return mc_slot_box(r - 2);
    case 12: {
        int voice = vkr_table_int("VKR_MX", g_brief_m, 2);
        if (voice != MC_VOICE_NONE) {
            gvoice_play(voice);
        }
        gs_restart(MC_SLOT_CLIP);
        return VKR_SCREEN_STAY;
    }
    default: {
        int i = r <= 8 ? r - 6 : r - 9;
        gc_mc_step(i, r <= 8 ? 1 : -1);
        if (i == 0) {
            gc_mc_wireframe();
        }
        return VKR_SCREEN_STAY;
    }
    }
}

// The first enabled row under a click, else -1.
static int mc_clicked(const shell_input *in, const int *enabled)
{
    if (!in->left_click) {
        return -1;
    }
    for (int r = 0; r < MC_HOT_ROWS; r++) {
        if (enabled[r] && vkr_hot_in(&MC_HOT[r], in->x, in->y)) {
            return r;
        }
    }
    return -1;
}

// Arriving from the hall or the debriefing: the two starmates and the star's shape.
static void mc_starmates(void)
{
    gstar_slot(1, nullptr, "Ashkeld", "Starmate 2");
    gstar_slot(2, nullptr, "Ashkeld", "Starmate 3");
    star_record *star = &g_gstar[0];
    star->formation = 0;
    star->mech_limit = star->mech_limit > VKR_STAR_SLOTS ? VKR_STAR_SLOTS : star->mech_limit;
    star->mech_count = star->mech_count > VKR_STAR_SLOTS ? VKR_STAR_SLOTS : star->mech_count;
}

int vkr_mission_computer(void)
{
    const pilot_record *pilot = vkr_pilot();
    if (!pilot) {
        return VKR_SCREEN_ROSTER;
    }
    if (mc_briefing() != 0) {
        // Straight to the launch, unless the launch just failed: the screen then shows without its
        // briefing, so that the player is not sent round the failing launch again and again.
        if (!g_launch_failed) {
            return VKR_SCREEN_LAUNCH;
        }
        gp_layout(&g_mc_brief, MC_FONT, nullptr, MC_BRIEF_X, MC_BRIEF_TOP, MC_BRIEF_W, MC_BRIEF_H, MC_PAGES);
        gp_layout(&g_mc_pager, MC_FONT, nullptr, MC_BRIEF_X, MC_BRIEF_TOP, MC_PAGER_W, MC_BRIEF_H, MC_PAGES);
    }
    g_launch_failed = 0;
    if (!g_old_mission) {
        int m = pilot->mission;
        g_brief_m = vkr_mission_row(m);
    }
    if (g_mc_from == VKR_SCREEN_HALL) {
        mc_arrival();
    }
    load_bg(MC_BG);
    gc_mc_clips();
    if (g_mc_from == VKR_SCREEN_HALL || g_mc_from == VKR_SCREEN_DEBRIEFING) {
        mc_starmates();
    }
    int enabled[MC_HOT_ROWS];
    gc_mc_enabled(g_mc_brief.pages, enabled);
    int editing = !gc_mc_locked();
    gsnd_play(MC_MUSIC, MC_MUSIC_VOLUME, 1);
    int result = VKR_SCREEN_STAY;
    while (result == VKR_SCREEN_STAY) {
        if (g_quit_all) {
            break;
        }
        mc_draw(editing, -1);
        shell_input *in = vkr_screen_frame(&result);
        if (!in) {
            break;
        }
        int r = mc_clicked(in, enabled);
        if (r >= 0) {
            result = mc_activate(r, editing);
        }
    }
    gsnd_stop(vkr_table_int("VKR_MX", g_brief_m, 2), 1);
    return result;
}
