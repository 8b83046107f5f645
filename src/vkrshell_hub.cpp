// The hub screens: the title, the hall with its three views and walk-in, registration with the pilot
// roster and the old-mission list, the kinmark ranking and the hidden credits; their hot-spot tables.
#include "vkrshell_internal.h"

#include "sfx.h"

#include <SDL3/SDL.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>

// Hot spots

const vkr_hot TITLE_HOT[VKR_TITLE_HOT_ROWS] = {
    {-1, 0, 0, 0, 320, 395, nullptr},
    {117, 71, 530, 419, 320, 318, "~REGISTRATION"},
    {-1, 0, 0, 0, 124, 374, nullptr},
    {0, 420, 639, 479, 320, 455, "~EXIT"},
};

// Per view: mission computer, exit, register, combat simulator, hidden.
const vkr_hot GP_HALL_HOT[VKR_HALL_VIEWS][VKR_HALL_HOT_ROWS] = {
    {{252, 244, 371, 377, 243, 350, "MISSION COMPUTER"},
     {67, 288, 114, 372, 84, 298, "~EXIT"},
     {149, 224, 219, 286, 153, 293, "REGISTER"},
     {443, 286, 481, 364, 406, 287, "COMBAT SIMULATOR"},
     {97, 239, 113, 263, 0, 0, nullptr}},
    {{257, 179, 374, 248, 250, 255, "MISSION COMPUTER"},
     {491, 0, 639, 479, 595, 290, "~EXIT"},
     {-1, 0, 0, 0, 0, 0, nullptr},
     {0, 0, 147, 479, 13, 290, "COMBAT SIMULATOR"},
     {439, 259, 460, 276, 0, 0, nullptr}},
    {{190, 97, 450, 306, 305, 304, "~MISSION COMPUTER"},
     {0, 420, 639, 479, 320, 455, "~EXIT"},
     {-1, 0, 0, 0, 0, 0, nullptr},
     {23, 121, 130, 376, 1, 156, "COMBAT SIMULATOR"},
     {472, 49, 500, 162, 0, 0, nullptr}},
};

// Rows 0 to 9 are the pilot lines and carry no label, since roster_draw writes the names there
// itself. Rows 10 to 13 are the buttons, in the order of the ROSTER_ numbers. Rows 12 and 13 share
// an area, so the enabled array must not have both on: the first would hide the second.
const vkr_hot GP_ROSTER_HOT[VKR_ROSTER_HOT_ROWS] = {
    {32, 83, 297, 116, 0, 0, nullptr},
    {32, 117, 297, 151, 0, 0, nullptr},
    {32, 152, 297, 186, 0, 0, nullptr},
    {32, 187, 297, 221, 0, 0, nullptr},
    {32, 222, 297, 256, 0, 0, nullptr},
    {32, 257, 297, 291, 0, 0, nullptr},
    {32, 292, 297, 326, 0, 0, nullptr},
    {32, 327, 297, 361, 0, 0, nullptr},
    {32, 362, 297, 397, 0, 0, nullptr},
    {32, 398, 297, 432, 0, 0, nullptr},
    {294, 450, 393, 474, 344, 455, "<~ACCEPT"},
    {20, 450, 221, 474, 121, 455, "<~DELETE BRASSWALKER"},
    {373, 403, 562, 427, 468, 408, "<~LAUNCH OLD MISSION"},
    {418, 403, 517, 427, 468, 408, "<~PILOT INFO"},
};

// Row 0 is the one spot that can be hit; the others have x0 -1, which vkr_hot_in rejects.
const vkr_hot KINMARK_HOT[VKR_KINMARK_HOT_ROWS] = {
    {249, 406, 390, 438, 0, 0, nullptr},
    {-1, 0, 0, 0, 0, 0, nullptr}, {-1, 0, 0, 0, 0, 0, nullptr}, {-1, 0, 0, 0, 0, 0, nullptr},
    {-1, 0, 0, 0, 0, 0, nullptr}, {-1, 0, 0, 0, 0, 0, nullptr}, {-1, 0, 0, 0, 0, 0, nullptr},
    {-1, 0, 0, 0, 0, 0, nullptr}, {-1, 0, 0, 0, 0, 0, nullptr}, {-1, 0, 0, 0, 0, 0, nullptr},
    {-1, 0, 0, 0, 0, 0, nullptr},
};

// Row 0 leaves; rows 1..8 are the portraits, labelled from GP_EGG_NAMES (view v: rows 8 v .. 8 v + 7).
const vkr_hot GP_EGG_HOT_AREAS[VKR_HALL_VIEWS][VKR_EGG_HOT_ROWS] = {
    {{0, 420, 639, 479, 320, 455, "<~EXIT"},
     {228, 265, 379, 398, 307, 376, nullptr}, {77, 133, 163, 243, 122, 212, nullptr},
     {486, 152, 568, 270, 536, 208, nullptr}, {43, 243, 140, 383, 87, 312, nullptr},
     {0, 133, 77, 236, 55, 192, nullptr}, {570, 152, 614, 273, 590, 238, nullptr},
     {255, 74, 379, 264, 323, 159, nullptr}, {493, 274, 614, 386, 546, 347, nullptr}},
    {{0, 420, 639, 479, 320, 455, "<~EXIT"},
     {258, 248, 383, 419, 303, 372, nullptr}, {30, 99, 148, 247, 100, 166, nullptr},
     {385, 70, 566, 247, 444, 164, nullptr}, {51, 248, 205, 419, 132, 347, nullptr},
     {150, 58, 257, 247, 198, 160, nullptr}, {567, 90, 639, 419, 569, 195, nullptr},
     {258, 69, 383, 247, 321, 169, nullptr}, {385, 248, 566, 419, 466, 361, nullptr}},
    {{0, 420, 639, 479, 320, 455, "<~EXIT"},
     {226, 262, 349, 419, 292, 342, nullptr}, {107, 159, 190, 261, 151, 214, nullptr},
     {350, 145, 454, 261, 387, 214, nullptr}, {108, 262, 225, 408, 176, 335, nullptr},
     {191, 144, 225, 261, 220, 198, nullptr}, {455, 164, 521, 376, 491, 230, nullptr},
     {226, 147, 349, 261, 302, 208, nullptr}, {350, 262, 454, 398, 401, 334, nullptr}},
};

// Both edges count as inside, so a row from y 420 to 479 takes y 420 and y 479 alike. A negative
// x0 marks a row that cannot be hit.
int vkr_hot_in(const vkr_hot *r, int x, int y)
{
    return r->x0 >= 0 && r->x0 <= x && x <= r->x1 && r->y0 <= y && y <= r->y1;
}

// The first enabled row that holds the point wins, so the order of a table settles overlaps: in
// the first portrait view, the point (100, 243) lies in rows 2 and 4 and gives row 2. A null
// enabled array means that no row is switched off.
int vkr_hot_hit(const vkr_hot *rows, int n, const int *enabled, int x, int y)
{
    for (int i = 0; i < n; i++) {
        if ((!enabled || enabled[i]) && vkr_hot_in(&rows[i], x, y)) {
            return i;
        }
    }
    return -1;
}

// A label that starts with '<' is drawn even when idle, in the idle ink; other labels appear only
// while the pointer is on their row. With highlight 0 no row counts as under the pointer, so just
// the '<' labels are drawn, in the idle ink.
void vkr_hot_draw(const vkr_hot *rows, int n, const int *enabled, int x, int y, int highlight)
{
    int under = highlight ? vkr_hot_hit(rows, n, enabled, x, y) : -1;
    for (int i = 0; i < n; i++) {
        const char *label = rows[i].label;
        if (!label || (enabled && !enabled[i])) {
            continue;
        }
        if (i == under) {
            gtext(VKR_HOT_FONT, rows[i].tx, rows[i].ty, label, -1);
        } else if (label[0] == '<') {
            gtext(VKR_HOT_FONT, rows[i].tx, rows[i].ty, label, VKR_HOT_IDLE_INK);
        }
    }
}

// With keys set, Enter acts as a click at the pointer's position, not on some separately kept
// selection. The result is -1 both when nothing was pressed and when the press hit no enabled row.
int vkr_hot_activated(const vkr_hot *rows, int n, const int *enabled, const shell_input *in, int keys)
{
    int key = keys && (in->key == SDLK_RETURN || in->key == SDLK_KP_ENTER);
    if (!in->left_click && !key) {
        return -1;
    }
    return vkr_hot_hit(rows, n, enabled, in->x, in->y);
}

// Does nothing when there is no sound device or gsnd_get has no entry, so callers need not check
// that the sound was started.
void gsnd_stop(int n, int voice)
{
    const gsnd_entry *e = g_shell_sfx ? gsnd_get(n, voice) : nullptr;
    if (e) {
        sfx_stop_pcm(g_shell_sfx, e->pcm);
    }
}

// The pointer leads into g_pil itself, so a write through it changes the roster. It is null when
// g_cur is -1 or out of range and when the record it names is not in use; callers use that as the
// test for a chosen pilot.
pilot_record *vkr_pilot(void)
{
    return g_cur >= 0 && g_cur < VKR_PILOTS && g_pil[g_cur].in_use ? &g_pil[g_cur] : nullptr;
}

// An empty slot counts as done, so a follow-up clip that waits for this one still starts when the
// first one is not loaded.
static int slot_done(int slot)
{
    return !g_gs[slot].in_use || g_gs[slot].finished;
}

static void slot_hide_pause(int slot)
{
    gs_flag(slot, 1, GS_HIDDEN | GS_PAUSED);
}

// The frame of a hub screen: the software cursor when headless, then the frame, then (with `menu`) the
// global menu. 1 when the screen is to end: with *result -3 on a quit request or the menu's choice, else (the
// quit-all flag) with *result left as it is.
static int hub_present(shell_input **in, int *result, int menu)
{
    if (g_headless) {
        vkr_draw_cursor(g_in.x, g_in.y);
    }
    *in = vkr_frame();
    if ((*in)->quit) {
        *result = VKR_SCREEN_QUIT;
        return 1;
    }
    // The caller sees its loop end with the result unchanged, which for most loops here means
    // VKR_SCREEN_STAY is handed back to their own caller.
    if (g_quit_all) {
        return 1;
    }
    // Escape or a right click opens the global menu; what it chose ends the screen.
    int chosen = menu ? vkr_global_menu() : -1;
    // -1 stands for "nothing chosen", whether the menu was not asked for or returned no choice,
    // and the screen then goes on.
    if (chosen != -1) {
        *result = chosen;
        return 1;
    }
    return 0;
}

// "Embrace cowardice?": 1 when the player chose to quit; the running clips are moved on by its duration.
static int ask_quit(void)
{
    uint32_t before = g_now;
    int choice = vkr_frame_dialog("Embrace cowardice?#Yes|No", 1);
    vkr_slots_shift(g_now - before);
    // Choice 0 is the first answer after the '#', Yes. Every other value keeps the title on
    // screen.
    return choice == 0;
}

// Title

// The loop sound's fade-in: (elapsed / 250 ms) / 127, at most 30 / 127.
static void title_fade(uint32_t elapsed)
{
    const gsnd_entry *e = g_shell_sfx ? gsnd_get(81, 0) : nullptr;
    if (!e) {
        return;
    }
    // Whole division makes the level climb in steps of a quarter second: at 2600 ms the step is 10
    // and the level 10 / 127, and from 7500 ms on it stays at 30 / 127.
    uint32_t step = elapsed / 250;
    sfx_pcm_level(g_shell_sfx, e->pcm, static_cast<float>(step < 30 ? step : 30) / 127.0f, 0.0f);
}

int vkr_title(void)
{
    load_bg(0);
    gs_load(1, "aintro01", 118, 2, 2, 0);
    gs_load(3, "aintro03", 99, 78, 6, 0);
    gsnd_play(81, 0, 1);
    gsnd_play(126, 50, 0);
    // This point lies outside both labelled rows of TITLE_HOT (the first ends at x 530), so no
    // label is lit when the title opens. g_in is set as well as the real pointer, because the warp
    // is done only when the window has the mouse focus.
    g_in.x = 546;
    g_in.y = 29;
    if (g_win && (SDL_GetWindowFlags(g_win) & SDL_WINDOW_MOUSE_FOCUS)) {
        SDL_WarpMouseInWindow(g_win, 546.0f, 29.0f);
    }
    uint32_t start = g_now;
    int second_a = 0, second_b = 0;
    int result = VKR_SCREEN_STAY;
    while (result == VKR_SCREEN_STAY) {
        title_fade(g_now - start);
        // slot_done stays true once the first clip has ended, so second_a is what keeps the next
        // clip from being loaded again on each frame. The pair in slots 3 and 4 works the same way
        // with second_b.
        if (!second_a && slot_done(1)) {
            gs_flag(1, 1, GS_PAUSED);
            gs_load(2, "aintro02", 118, 2, 10, 0);
            second_a = 1;
        }
        if (!second_b && slot_done(3)) {
            gs_flag(3, 1, GS_PAUSED);
            gs_load(4, "aintro04", 122, 256, 6, 0);
            second_b = 1;
        }
        draw_bg();
        gs_update();
        vkr_hot_draw(TITLE_HOT, VKR_TITLE_HOT_ROWS, nullptr, g_in.x, g_in.y, 1);
        shell_input *in = nullptr;
        if (hub_present(&in, &result, 1)) {
            // A quit returns straight away, past the sound stops below. The menu's other choices
            // and the quit-all flag break out of the loop and pass through them.
            if (result == VKR_SCREEN_QUIT) {
                return result;
            }
            break;
        }
        int row = vkr_hot_activated(TITLE_HOT, VKR_TITLE_HOT_ROWS, nullptr, in, 0);
        // Only rows 1 and 3 can be hit here; answering No to the question leaves result at
        // VKR_SCREEN_STAY and the loop goes on.
        if (row == 1) {
            g_ctx = 0;
            result = VKR_SCREEN_TO_HALL;
        } else if (row == 3 && ask_quit()) {
            result = VKR_SCREEN_QUIT;
        }
    }
    gsnd_stop(81, 0);
    gsnd_stop(126, 0);
    return result;
}

// Hall

struct hall_clip {
    const char *name;
    int x, y, flags;
};
// Entry i of a view's list is loaded into slot 1 + i, so the order here fixes the slot numbers
// used in HALL_ANIM and in hall_enter. Moving an entry means changing those numbers too.
static const hall_clip HALL_CLIPS0[] = {
    {"akqcom01", 256, 359, 106}, {"akqall01", 130, 200, 609}, {"akqcom02", 252, 244, 609},
    {"akqcom03", 252, 244, 105}, {"akqcom04", 252, 244, 99},  {"akqchmc", 438, 295, 106},
};
static const hall_clip HALL_CLIPS1[] = {
    {"akqbr001", 132, 214, 74}, {"akqbr002", 252, 181, 74}, {"akqbr003", 419, 221, 74},
};
static const hall_clip HALL_CLIPS2[] = {
    {"akqtb001", 160, 90, 106}, {"akqtb002", 160, 90, 98}, {"akqtb003", 160, 90, 106},
    {"akqtb004", 160, 90, 106}, {"akqtb005", 380, 382, 74},
};
static const hall_clip *const GP_HALL_CLIPS[VKR_HALL_VIEWS] = {HALL_CLIPS0, HALL_CLIPS1, HALL_CLIPS2};
// The lengths of the three lists above; hall_enter trusts them, so they must change together with
// the lists.
static const int GP_HALL_NCLIPS[VKR_HALL_VIEWS] = {6, 3, 5};
// For each view, the sound number and the second argument that gsnd_play gets with it. The number
// is used again on leaving, to stop the same sound.
static const int HALL_SOUND[VKR_HALL_VIEWS][2] = {{81, 10}, {123, 40}, {124, 40}};

// These are the row numbers within one view of GP_HALL_HOT. The register row has x0 -1 in views 1
// and 2, so HALL_REGISTER can come up only in view 0; HALL_HIDDEN has no label, so nothing shows
// when the pointer is on it.
enum { HALL_MC, HALL_EXIT, HALL_REGISTER, HALL_SIM, HALL_HIDDEN };

// The slots of each view's mission-computer animation: hovered first, then, then the looping one (-1
// none), the walk-in, and the slots hidden before the walk-in.
struct hall_anim {
    // Slot numbers as loaded by hall_enter. A hover of -1 switches off the whole of hall_hover for
    // the view, and a walk of -1 makes hall_walk_in return at once.
    int hover, then, loop, walk;
    // Only the first nhide entries are read; the rest are zero filler and do not mean slot 0.
    int hide[5];
    int nhide;
    int hover_hide;  // a slot hidden and paused when the hover starts, -1 none
};
// View 0 goes from slot 3 to slot 4 on hover while slot 2 loops, and walks in with slot 5. View 1
// has no such animation. View 2 swaps slot 1 for slot 2, then shows slot 3, walks in with slot 4
// and leaves slot 5 visible.
static const hall_anim HALL_ANIM[VKR_HALL_VIEWS] = {
    {3, 4, 2, 5, {1, 2, 3, 4, 6}, 5, -1},
    {-1, -1, -1, -1, {0}, 0, -1},
    {2, 3, -1, 4, {1, 2, 3}, 3, 1},
};

// A stored view outside the table falls back to 0, so the result can index the per-view tables
// without a further check. Without a pilot it is 0 as well.
int vkr_hall_view(void)
{
    int view = vkr_pilot() != nullptr ? g_pil[g_cur].hall_view : 0;
    return view < 0 || view >= VKR_HALL_VIEWS ? 0 : view;
}

// Loads the view's clips, then sorts out which run at once. The slots for the hover and the
// walk-in are paused here and wait for hall_hover or hall_walk_in to restart them; view 1 has
// none, so its clips are left as loaded.
static void hall_enter(int view)
{
    load_bg(10 + view);
    gsnd_play(HALL_SOUND[view][0], HALL_SOUND[view][1], 1);
    for (int i = 0; i < GP_HALL_NCLIPS[view]; i++) {
        const hall_clip *c = &GP_HALL_CLIPS[view][i];
        gs_load(1 + i, c->name, c->x, c->y, c->flags, 0);
    }
    if (view == 0) {
        for (int s : {1, 2, 6}) {
            gs_restart(s);
        }
        for (int s : {3, 4, 5}) {
            gs_flag(s, 1, GS_PAUSED);
        }
    } else if (view == 2) {
        gs_restart(1);
        for (int s : {2, 3, 4}) {
            gs_flag(s, 1, GS_PAUSED);
        }
    }
}

// The walk-in: the other clips hidden, the walk-in slot played to its end. 1 when the run is to end.
static int hall_walk_in(int view)
{
    const hall_anim *a = &HALL_ANIM[view];
    // View 1 has no walk-in clip, and the caller goes straight on to the mission computer.
    if (a->walk < 0) {
        return 0;
    }
    for (int i = 0; i < a->nhide; i++) {
        slot_hide_pause(a->hide[i]);
    }
    // The walk-in plays once to its end: a clip loaded with the loop bit (view 2's) would never end, and
    // a shape of one frame never moves, so it is not waited for.
    gs_slot *w = &g_gs[a->walk];
    w->flags &= ~GS_LOOP;
    gs_restart(a->walk);
    while (w->in_use && !w->finished && (w->smk || w->frames >= 2)) {
        draw_bg();
        // Only the walk-in slot is advanced; the others are drawn but not ticked, so they stand
        // still behind it.
        gs_tick(a->walk);
        for (int s = 0; s < VKR_SLOTS; s++) {
            gs_blit(s);
        }
        const vkr_hot *mc = &GP_HALL_HOT[view][HALL_MC];
        // The mission computer's label stays lit during the walk-in wherever the pointer is, which
        // is why it is drawn directly and not through vkr_hot_draw.
        gtext(VKR_HOT_FONT, mc->tx, mc->ty, mc->label, -1);
        shell_input *in = nullptr;
        // The reason for the end is dropped: quit request and quit-all flag both give 1, and
        // hall_mission_computer turns that into VKR_SCREEN_QUIT.
        int ended = VKR_SCREEN_STAY;
        if (hub_present(&in, &ended, 0)) {
            return 1;
        }
    }
    return 0;
}

// The mission computer's hover look, once per visit, and the clip that follows it.
static void hall_hover(int view, int over, int *hovered)
{
    // hovered steps from 0 (not yet touched) to 1 (hover clip playing) to 2 (follow-up clip
    // started). It does not go back, so leaving the spot and returning does not replay the clip or
    // its sound.
    const hall_anim *a = &HALL_ANIM[view];
    if (a->hover < 0) {
        return;
    }
    if (over && !*hovered) {
        *hovered = 1;
        if (a->hover_hide >= 0) {
            slot_hide_pause(a->hover_hide);
        }
        gs_restart(a->hover);
        gsnd_play(121, 100, 0);
    }
    // The hover clip runs to its end even if the pointer has left the spot, and only then gives
    // way to the next slot.
    if (*hovered == 1 && g_gs[a->hover].finished) {
        *hovered = 2;
        slot_hide_pause(a->hover);
        gs_restart(a->then);
    }
    // This runs regardless of the hover state: view 0's slot 2 is started again each time it is
    // found finished.
    if (a->loop >= 0 && g_gs[a->loop].in_use && g_gs[a->loop].finished) {
        gs_restart(a->loop);
    }
}

// The mission computer: a pilot who has won the game goes to the kinmark instead.
static int hall_mission_computer(int view)
{
    // Indexes g_pil without a check, so a pilot must be chosen; vkr_hall has tested that before
    // its loop.
    const pilot_record *p = &g_pil[g_cur];
    // Above 21 the mission number alone is enough; from 17 to 21 a nonzero lost is needed too. A
    // pilot at mission 18 with lost 0 therefore goes on to the mission computer, and with lost 1
    // gets the dialog.
    if (p->mission > 21 || (p->mission > 16 && p->lost != 0)) {
        gp_dialog("This pilot has|already won the game.#Finale", 0);
        return VKR_SCREEN_END;
    }
    return hall_walk_in(view) ? VKR_SCREEN_QUIT : VKR_SCREEN_MISSION_COMPUTER;
}

int vkr_hall(void)
{
    // Having a pilot is not enough: g_flag must also be set, which the registration screen does on
    // ACCEPT or a double activation and clears each time it opens.
    if (!vkr_pilot() || g_flag == 0) {
        return VKR_SCREEN_ROSTER;
    }
    int view = vkr_hall_view();
    hall_enter(view);
    const vkr_hot *hot = GP_HALL_HOT[view];
    int hovered = 0;
    int result = VKR_SCREEN_STAY;
    while (result == VKR_SCREEN_STAY) {
        hall_hover(view, vkr_hot_hit(hot, VKR_HALL_HOT_ROWS, nullptr, g_in.x, g_in.y) == HALL_MC, &hovered);
        draw_bg();
        gs_update();
        vkr_hot_draw(hot, VKR_HALL_HOT_ROWS, nullptr, g_in.x, g_in.y, 1);
        shell_input *in = nullptr;
        if (hub_present(&in, &result, 1)) {
            // Leaving through a break still reaches the slot close and the sound stop below, so
            // the hall's clips do not carry over to the next screen.
            break;
        }
        switch (vkr_hot_activated(hot, VKR_HALL_HOT_ROWS, nullptr, in, 1)) {
        case HALL_MC: result = hall_mission_computer(view); break;
        case HALL_EXIT:
            // The hall asks through the box that keeps its own picture and cursor; its clips are not moved on.
            result = gp_dialog("Embrace cowardice?#Yes|No", 1) == 0 ? VKR_SCREEN_QUIT : VKR_SCREEN_STAY;
            break;
        case HALL_REGISTER: result = VKR_SCREEN_ROSTER; break;
        case HALL_SIM: result = VKR_SCREEN_COMBAT_SIM; break;
        case HALL_HIDDEN: result = VKR_SCREEN_EGG; break;
        default: break;
        }
    }
    vkr_slots_close();
    gsnd_stop(HALL_SOUND[view][0], 0);
    return result;
}

// Panels of the registration screen

static int item_font(int kind)
{
    // Measuring in gp_panel_show and drawing in gp_panel_draw both take the font from here. If the
    // two differed, the boxes tested by lom_hit would no longer match the lines on screen.
    return kind == GP_LABEL ? 29 : kind == GP_MLINE ? 33 : 28;
}

// The width and height stay -1 until gp_panel_show measures the text. A layout of 0 keeps the
// given y; any other value makes gp_panel_show replace y with a place below the previous item,
// which is why many callers pass 0 for it.
static gp_item item(int x, int y, int layout, int kind, int index, const char *label)
{
    gp_item it = {};
    it.x = x;
    it.y = y;
    it.w = -1;
    it.h = -1;
    it.layout = layout;
    it.kind = kind;
    it.index = index;
    it.label = label;
    return it;
}

// Two fixed items set the anchors at y 92 and 209, and the rest stack below them. The code 0x13
// puts a value one line height plus 3 pixels under its label; 0x22 puts the next label two heights
// plus 2 pixels under the value.
void gp_record_build(gp_item *items)
{
    items[0] = item(468, 92, 0, GP_NAME, 0, nullptr);
    items[1] = item(468, 209, 0, GP_LABEL, 0, "~RANK");
    items[2] = item(468, 0, 0x13, GP_RANKTITLE, 0, nullptr);
    items[3] = item(468, 0, 0x22, GP_LABEL, 0, "~HONOR");
    items[4] = item(468, 0, 0x13, GP_HONOUR, 0, nullptr);
    items[5] = item(468, 0, 0x22, GP_LABEL, 0, "~MISSION");
    items[6] = item(468, 0, 0x13, GP_MISSION, 0, nullptr);
}

// Fills 1 + 2 * (1 + 11) = 25 items, so the caller's array must hold that many. The second
// column's heading has layout 0, which restarts the stack at y 200; its lines carry the mission
// numbers 11 to 21, the first column's 0 to 10.
void gp_lom_build(gp_item *items)
{
    int n = 0;
    items[n++] = item(468, 92, 0, GP_NAME, 0, nullptr);
    for (int col = 0; col < 2; col++) {
        items[n++] = item(col ? 538 : 388, 200, 0, GP_LABEL, 0, "~Select Mission");
        for (int i = 0; i < 11; i++) {
            items[n++] = item(col ? 488 : 338, 0, i == 0 ? 0x2f : 0x12, GP_MLINE, col * 11 + i, nullptr);
        }
    }
}

// The comparison is exact, case included. Names made by vkr_roster_create are in upper case, so a
// code has to be too.
static int is_code(const pilot_record *p, const char *code)
{
    return strcmp(p->name, code) == 0;
}

// A pilot at mission 5 sees missions 0 to 4, and one at mission 20 sees 0 to 16, because of the
// second limit. With the code name it is 0 to 21 whatever the pilot's own number.
int gp_lom_open(const pilot_record *pilot, int m)
{
    if (is_code(pilot, VKR_CODE_ALL_MISSIONS)) {
        return m >= 0 && m <= 21;
    }
    return m >= 0 && m < pilot->mission && m < 17;
}

static int clamp(int v, int lo, int hi)
{
    return v < lo ? lo : v > hi ? hi : v;
}

static void item_text(gp_item *it, const pilot_record *p)
{
    char *t = it->text;
    size_t n = sizeof(it->text);
    switch (it->kind) {
    case GP_NAME: snprintf(t, n, "~%s", p->display); break;
    case GP_LABEL: snprintf(t, n, "%s", it->label ? it->label : ""); break;
    // The rank is clamped so that a stored value outside 0 to 11 still picks a row in that range.
    case GP_RANKTITLE: snprintf(t, n, "~%s", vkr_table_text("GP_RANK", clamp(p->rank, 0, 11), 0)); break;
    case GP_HONOUR: snprintf(t, n, "~%d", p->honour); break;
    case GP_MISSION:
        snprintf(t, n, "~%s", vkr_table_text("VKR_MISSIONS", vkr_mission_row(p->mission), 1));
        break;
    case GP_MLINE:
        // A mission that is not open gets an empty text, and this is what hides it: gp_panel_draw
        // skips empty items and lom_hit does not match them.
        snprintf(t, n, "%s", gp_lom_open(p, it->index) ? vkr_table_text("VKR_MISSIONS", it->index, 1) : "");
        break;
    default: t[0] = '\0'; break;
    }
}

// Copies the current pilot's values into the item texts, then measures and places the items. The
// draw code reads those stored texts, so this must run again whenever the pilot or a shown value
// changes. Without a pilot the texts become empty.
void gp_panel_show(gp_item *items, int n)
{
    const pilot_record *p = vkr_pilot();
    for (int i = 0; i < n; i++) {
        gp_item *it = &items[i];
        if (p) {
            item_text(it, p);
        } else {
            it->text[0] = '\0';
        }
        int font = item_font(it->kind);
        // The leading '~' is a mark for the text drawing and is left out of the measured width.
        const char *text = it->text[0] == '~' ? it->text + 1 : it->text;
        it->w = text_width(vkr_font_row(font), text);
        it->h = gtext_h(font);
        if (it->layout && i > 0) {
            // Depends on the previous item's y and height, so the items must be handled in
            // ascending order. For example, after an item at y 209 with height 12, layout 0x13
            // gives 209 + 1 * 12 + 3 = 224, and 0x22 on the next gives 224 + 2 * 12 + 2 = 250.
            it->y = items[i - 1].y + (it->layout >> 4) * items[i - 1].h + (it->layout & 15);
        }
    }
}

void gp_panel_draw(const gp_item *items, int n)
{
    for (int i = 0; i < n; i++) {
        if (items[i].text[0]) {
            gtext(item_font(items[i].kind), items[i].x, items[i].y, items[i].text, -1);
        }
    }
}

// The mission line under the point, or -1.
static int lom_hit(const gp_item *items, int n, int x, int y)
{
    // Uses the places and widths left by gp_panel_show. Within a column the lines are a height
    // plus 2 pixels apart, so two boxes cannot both hold a point even though their edges are
    // included.
    for (int i = 0; i < n; i++) {
        const gp_item *it = &items[i];
        if (it->kind == GP_MLINE && it->text[0] && x >= it->x && x <= it->x + it->w && y >= it->y &&
            y <= it->y + it->h) {
            return it->index;
        }
    }
    return -1;
}

// Roster records

int vkr_roster_accepts(const char *typed, int c)
{
    size_t len = strlen(typed);
    // With 16 characters typed one more is still taken, so a name can reach 17. The '~' is refused
    // because a leading one is read as a mark in panel texts.
    if (len > 16 || c < 32 || c > 127 || c == '~') {
        return 0;
    }
    shell_font *font = vkr_font_row(28);
    if (text_glyph_width(font, c) <= 0) {
        return 0;
    }
    char line[24];
    snprintf(line, sizeof(line), "%s%c_", typed, c);
    // The width is tested with the cursor '_' added, since that is how roster_draw shows the line
    // during typing.
    return text_width(font, line) <= 299;
}

// An empty name gives -1 and changes nothing. Otherwise record n is overwritten with a fresh pilot
// who becomes the current one; setting g_cur is left to the caller.
int vkr_roster_create(pilot_record *pilots, int n, const char *typed)
{
    if (!typed[0]) {
        return -1;
    }
    pilot_record *p = &pilots[n];
    // The two star records are carried across the clearing of the record; the other fields start
    // from zero.
    star_record campaign = p->campaign, stored = p->stored;
    *p = {};
    p->campaign = campaign;
    p->stored = stored;
    p->in_use = 1;
    snprintf(p->name, sizeof(p->name), "%.20s", typed);
    // The cast to unsigned char matters: toupper is undefined for negative values, which a plain
    // char may hold.
    for (char *c = p->name; *c; c++) {
        *c = static_cast<char>(toupper(static_cast<unsigned char>(*c)));
    }
    snprintf(p->display, sizeof(p->display), "%s", p->name);
    p->mission = is_code(p, VKR_CODE_ALL_MISSIONS) ? VKR_MISSION_LAST : 0;
    int r = rand() & 32767;
    // Spreads r from 0 to 32767 over an honour of 1000 to 2000; the 0.5 turns the cast's
    // truncation into rounding. For r 16384 the sum is about 1500.5 and the honour 1500.
    p->honour = static_cast<int>(static_cast<double>(r) / 32767.0 * 1000.0 + 1000.0 + 0.5);
    gp_cheat_flags(p->name, 1);
    // The flag is cleared in the whole roster first, so that the new pilot is the single current
    // one.
    for (int i = 0; i < VKR_ROSTER; i++) {
        pilots[i].current = 0;
    }
    p->current = 1;
    return 0;
}

// Empties record n in place; the other lines do not move up. Four fields survive the clearing, two
// more than in vkr_roster_create, so lost_since_win and ranking_new go back to zero only when a
// new pilot is made on the line.
void vkr_roster_delete(pilot_record *pilots, int n)
{
    pilot_record *p = &pilots[n];
    // Must come before the record is cleared, because it needs the name.
    gp_cheat_flags(p->name, 0);
    int lost_since_win = p->lost_since_win;
    star_record campaign = p->campaign, stored = p->stored;
    int ranking_new = p->ranking_new;
    *p = {};
    p->ranking_new = ranking_new;
    p->lost_since_win = lost_since_win;
    p->campaign = campaign;
    p->stored = stored;
}

// Registration

enum { ROSTER_ACCEPT = 10, ROSTER_DELETE = 11, ROSTER_OLD = 12, ROSTER_INFO = 13 };

struct roster_state {
    // Which rows of GP_ROSTER_HOT can be hit and drawn; it is passed as the enabled array.
    int on[VKR_ROSTER_HOT_ROWS];
    gp_item record[VKR_RECORD_ITEMS];
    gp_item lom[VKR_LOM_ITEMS];
    // Nonzero while the old-mission list takes the place of the pilot's record; it also makes the
    // mission lines open to clicks.
    int lom_mode;
    int typing;          // the line being typed, -1 none
    char typed[24];
    uint32_t last_time;  // the time of the last single activation, of any row
    int have_last;
};

// Returns to the record view and refreshes its texts. Call it after g_cur has been changed,
// because the texts come from the current pilot.
static void roster_panel(roster_state *s)
{
    s->lom_mode = 0;
    gp_panel_show(s->record, VKR_RECORD_ITEMS);
}

static void roster_rows_for_pilot(roster_state *s)
{
    int on = vkr_pilot() != nullptr;
    s->on[ROSTER_ACCEPT] = on;
    s->on[ROSTER_DELETE] = on;
    // A pilot at mission 0 has no earlier mission to replay, so the button stays off. ROSTER_INFO
    // goes off with it, since the two share one place on the screen.
    s->on[ROSTER_OLD] = on && g_pil[g_cur].mission != 0;
    s->on[ROSTER_INFO] = 0;
}

static void roster_draw(const roster_state *s)
{
    draw_bg();
    gs_update();
    for (int i = 0; i < VKR_ROSTER; i++) {
        char line[32];
        if (i == s->typing) {
            snprintf(line, sizeof(line), "%s_", s->typed);
        } else {
            snprintf(line, sizeof(line), "%s", g_pil[i].in_use ? g_pil[i].display : "");
        }
        // Drawn as they are: a name may begin with any character the roster takes, '<' included.
        if (line[0]) {
            // The lines are 35 pixels apart, from y 92 to 407, which keeps each name inside its
            // own row of GP_ROSTER_HOT.
            draw_text(vkr_font_row(28), 42, 92 + 35 * i, line, -1);
        }
    }
    if (s->lom_mode) {
        gp_panel_draw(s->lom, VKR_LOM_ITEMS);
    } else {
        gp_panel_draw(s->record, VKR_RECORD_ITEMS);
    }
    // No button lights up under the pointer while a name is being typed.
    vkr_hot_draw(GP_ROSTER_HOT, VKR_ROSTER_HOT_ROWS, s->on, g_in.x, g_in.y, s->typing < 0);
}

// Typing: the frame's text and keys; 1 when typing ended this frame.
static int roster_type(roster_state *s, const shell_input *in)
{
    // The text is taken byte by byte, and a byte that vkr_roster_accepts refuses is dropped
    // without ending the typing. Bytes of characters outside ASCII are above 127 and fall out this
    // way.
    for (const char *c = in->text; *c; c++) {
        if (vkr_roster_accepts(s->typed, static_cast<unsigned char>(*c))) {
            size_t len = strlen(s->typed);
            s->typed[len] = *c;
            s->typed[len + 1] = '\0';
        }
    }
    if (in->key == SDLK_BACKSPACE && s->typed[0]) {
        s->typed[strlen(s->typed) - 1] = '\0';
    }
    return in->key == SDLK_RETURN || in->key == SDLK_KP_ENTER || in->key == SDLK_ESCAPE || in->left_click;
}

static void roster_end_typing(roster_state *s)
{
    int line = s->typing;
    s->typing = -1;
    vkr_text_input(0);
    // An empty name makes no pilot: g_cur is still -1 from when the typing began, and the buttons
    // stay off.
    if (vkr_roster_create(g_pil, line, s->typed) == 0) {
        // A new pilot gets ACCEPT and DELETE; LAUNCH OLD MISSION and PILOT INFO stay off until it is picked.
        g_cur = line;
        s->on[ROSTER_ACCEPT] = 1;
        s->on[ROSTER_DELETE] = 1;
        roster_panel(s);
    }
}

static void roster_pick(roster_state *s, int line)
{
    for (int i = 0; i < VKR_ROSTER; i++) {
        g_pil[i].current = 0;
    }
    g_pil[line].current = 1;
    // The pick comes before the two refreshes, because both read the current pilot through
    // vkr_pilot.
    vkr_pick_pilot(line);
    roster_rows_for_pilot(s);
    roster_panel(s);
}

// The old mission m: its scenario, the stars reset and set from its record; -1 when it may not start.
static int roster_old_mission(int m)
{
    const pilot_record *p = &g_pil[g_cur];
    // Listed, below the pilot's mission index, and at most mission 16 without the code.
    if (!gp_lom_open(p, m) || m >= p->mission || (m > VKR_LOM_OPEN_MAX && !is_code(p, VKR_CODE_ALL_MISSIONS))) {
        return -1;
    }
    // Column 0 of the mission table is the scenario name; column 1, used by the panels, is the
    // text to show.
    snprintf(g_scen, sizeof(g_scen), "%s", vkr_table_text("VKR_MISSIONS", m, 0));
    g_brief_m = m;
    star_record *star = &g_gstar[0];
    star->formation = 0;
    star->mech_limit = 3;
    star->mech_count = 1;
    star->ton_limit = 100;
    g_gstar_cur = 0;
    gc_brf2(1);
    // The second star's limits and the pilot's name are written after gc_brf2, so these values
    // stand whatever that call puts there.
    g_gstar[1].mech_limit = 0;
    g_gstar[1].mech_count = 0;
    g_gstar[1].ton_limit = 100;
    snprintf(g_gstar[0].slots[0].pilot, sizeof(g_gstar[0].slots[0].pilot), "%s", p->display);
    return 0;
}

// One activation of row; the next screen, or VKR_SCREEN_STAY.
static int roster_activate(roster_state *s, int row)
{
    // An activation soon after the previous single one is a double one, whichever rows the two were.
    int twice = s->have_last && g_now - s->last_time <= VKR_DOUBLE_MS;
    // A double activation uses up the pair: three quick ones in a row count as single, double,
    // single, not as two doubles.
    s->have_last = !twice;
    s->last_time = g_now;
    if (row >= 0 && row < VKR_ROSTER) {
        if (g_pil[row].in_use) {
            // The pick happens on the first activation already, so a double one enters the hall
            // with the pilot of the row hit last.
            roster_pick(s, row);
            if (twice) {
                g_flag = 1;
                return VKR_SCREEN_HALL;
            }
        } else {
            // An empty line starts a new name: there is no current pilot until the typing ends, so
            // the buttons go off and the panel is emptied. The current flags in g_pil are left
            // alone here.
            for (int r = ROSTER_ACCEPT; r <= ROSTER_INFO; r++) {
                s->on[r] = 0;
            }
            g_cur = -1;
            roster_panel(s);
            s->typing = row;
            s->typed[0] = '\0';
            vkr_text_input(1);
        }
        return VKR_SCREEN_STAY;
    }
    switch (row) {
    // No pilot check is needed, since the row is enabled only while there is one. g_flag is what
    // lets vkr_hall open instead of sending the player back here.
    case ROSTER_ACCEPT: g_flag = 1; return VKR_SCREEN_HALL;
    case ROSTER_DELETE:
        if (gp_dialog("Terminate Brasswalker?#Yes|No", 1) == 0 && vkr_pilot() != nullptr) {
            vkr_roster_delete(g_pil, g_cur);
            // The line is now empty, so g_cur must stop pointing at it before roster_panel
            // refreshes the texts.
            g_cur = -1;
            for (int r = ROSTER_ACCEPT; r <= ROSTER_INFO; r++) {
                s->on[r] = 0;
            }
            roster_panel(s);
        }
        return VKR_SCREEN_STAY;
    case ROSTER_OLD:
        // LAUNCH OLD MISSION gives its place to PILOT INFO, which leads back from the list to the
        // record.
        s->on[ROSTER_OLD] = 0;
        s->on[ROSTER_INFO] = 1;
        s->lom_mode = 1;
        gp_panel_show(s->lom, VKR_LOM_ITEMS);
        return VKR_SCREEN_STAY;
    case ROSTER_INFO:
        roster_rows_for_pilot(s);
        s->on[ROSTER_ACCEPT] = s->on[ROSTER_DELETE] = 1;
        roster_panel(s);
        return VKR_SCREEN_STAY;
    default: return VKR_SCREEN_STAY;
    }
}

static void roster_setup(roster_state *s)
{
    memset(s, 0, sizeof(*s));
    s->typing = -1;
    gp_record_build(s->record);
    gp_lom_build(s->lom);
    // Seeds the rand that gives a new pilot the starting honour.
    srand(static_cast<unsigned>(time(nullptr)));
    load_bg(17);
    pil_load();
    g_cur = -1;
    for (int i = 0; i < VKR_ROSTER; i++) {
        // If several records are marked current, the first one in use wins and the marks of the
        // others are cleared.
        if (g_cur < 0 && g_pil[i].in_use && g_pil[i].current) {
            g_cur = i;
        } else {
            g_pil[i].current = 0;
        }
    }
    // Each visit here withdraws the earlier acceptance, so the player must accept a pilot again
    // before the hall opens.
    g_flag = 0;
    for (int i = 0; i < VKR_ROSTER_HOT_ROWS; i++) {
        s->on[i] = 1;
    }
    if (vkr_pilot() != nullptr) {
        roster_rows_for_pilot(s);
        s->on[ROSTER_ACCEPT] = s->on[ROSTER_DELETE] = 1;
        roster_panel(s);
    } else {
        // The record panel needs no refresh here: its texts are still empty from the build, so
        // nothing is drawn.
        for (int r = ROSTER_ACCEPT; r <= ROSTER_INFO; r++) {
            s->on[r] = 0;
        }
    }
    gsnd_play(81, 5, 1);
}

int vkr_roster(void)
{
    // The registration clip plays to its end: only a quit ends it early.
    vkr_video_whole("akqall02");
    static roster_state s;
    roster_setup(&s);
    int result = VKR_SCREEN_STAY;
    while (result == VKR_SCREEN_STAY) {
        roster_draw(&s);
        shell_input *in = nullptr;
        // While a name is typed, Escape ends the typing and keeps what was typed.
        if (hub_present(&in, &result, s.typing < 0)) {
            break;
        }
        if (s.typing >= 0) {
            if (!roster_type(&s, in)) {
                continue;
            }
            roster_end_typing(&s);
            // A click that ended the typing goes on to act on what it hit, such as another pilot
            // line. A key does not, because Enter would also activate the row under the pointer.
            if (!in->left_click) {
                continue;
            }
        }
        // The mission lines are tested ahead of the hot spots. A miss, or a mission that may not
        // start, falls through to the buttons below.
        if (s.lom_mode && (in->left_click || in->key == SDLK_RETURN || in->key == SDLK_KP_ENTER)) {
            int m = lom_hit(s.lom, VKR_LOM_ITEMS, in->x, in->y);
            if (m >= 0 && roster_old_mission(m) == 0) {
                result = VKR_SCREEN_MISSION_COMPUTER;
                break;
            }
        }
        int row = vkr_hot_activated(GP_ROSTER_HOT, VKR_ROSTER_HOT_ROWS, s.on, in, 1);
        if (row >= 0) {
            result = roster_activate(&s, row);
        }
    }
    if (s.typing >= 0) {
        vkr_text_input(0); // left while a name was typed
    }
    for (gp_item &it : s.record) {
        it.text[0] = '\0';
    }
    for (gp_item &it : s.lom) {
        it.text[0] = '\0';
    }
    // Each way out of the loop comes through here, a quit included, so new, deleted and picked
    // pilots are saved on all of them.
    pil_save();
    gsnd_stop(81, 0);
    return result;
}

// Kinmark ranking

int vkr_kinmark_rank(pilot_record *pilots, const pilot_record *pilot)
{
    // One place more than the ranking keeps, for the pilot who is being added. The ranking part of
    // the array must not hold more than VKR_ROSTER records.
    struct entry {
        char name[VKR_NAME_FIELD + 1];
        int honour;
    } e[VKR_ROSTER + 1];
    int n = 0;
    // The ranking lives in the records after the roster and is packed: the first unused one ends
    // it.
    for (int i = VKR_ROSTER; i < VKR_PILOTS && pilots[i].in_use; i++) {
        snprintf(e[n].name, sizeof(e[n].name), "%.20s", pilots[i].name);
        e[n].honour = pilots[i].honour;
        n++;
    }
    int found = 0;
    for (int i = 0; i < n; i++) {
        // Name and honour must both match, so opening the screen again does not add the pilot
        // twice, while the same name with a different honour gets a further entry.
        found |= strncmp(e[i].name, pilot->name, 20) == 0 && e[i].honour == pilot->honour;
    }
    if (!found) {
        snprintf(e[n].name, sizeof(e[n].name), "%.20s", pilot->name);
        e[n].honour = pilot->honour;
        n++;
    }
    // One pass with a single swap per place is enough because the list is already in falling order
    // with at most one newcomer at its end. With 9, 7, 5 and a new 8, the swaps give 9, 8, 5, 7
    // and then 9, 8, 7, 5. It would not sort a list in arbitrary order. A newcomer lands behind an
    // equal honour.
    for (int i = 0; i < n; i++) {
        for (int j = i + 1; j < n; j++) {
            if (e[j].honour > e[i].honour) {
                entry t = e[i];
                e[i] = e[j];
                e[j] = t;
                break;
            }
        }
    }
    // When the list is over full its lowest entry drops out, and that may be the new pilot.
    n = n > VKR_ROSTER ? VKR_ROSTER : n;
    for (int i = VKR_ROSTER; i < VKR_PILOTS; i++) {
        pilots[i].in_use = 0;
    }
    for (int k = 0; k < n; k++) {
        pilot_record *r = &pilots[VKR_ROSTER + k];
        r->in_use = 1;
        // Copies as many bytes as the record's fields hold, so neither field may be larger than
        // the entry's name buffer. Fields other than these four keep their earlier contents.
        memcpy(r->name, e[k].name, sizeof(r->name));
        memcpy(r->display, e[k].name, sizeof(r->display));
        r->honour = e[k].honour;
    }
    return n;
}

int vkr_kinmark(void)
{
    // Without a pilot, or with a nonzero lost, nothing is ranked and the hall comes next.
    if (!vkr_pilot() || g_pil[g_cur].lost != 0) {
        return VKR_SCREEN_HALL;
    }
    load_bg(22);
    // Ranking works from a copy, so the pilot's data cannot change while vkr_kinmark_rank rewrites
    // records of the same array.
    pilot_record me = g_pil[g_cur];
    int n = vkr_kinmark_rank(g_pil, &me);
    pil_save();
    for (;;) {
        draw_bg();
        gs_update();
        for (int k = 0; k < n; k++) {
            gp_obj_text(33, 198, 145 + 23 * k, g_pil[VKR_ROSTER + k].name);
        }
        shell_input *in = nullptr;
        int result = VKR_SCREEN_STAY;
        if (hub_present(&in, &result, 1)) {
            return result;
        }
        if (vkr_hot_activated(KINMARK_HOT, VKR_KINMARK_HOT_ROWS, nullptr, in, 1) == 0) {
            return VKR_SCREEN_HALL;
        }
    }
}

// Hidden credits

enum {
    EGG_SETS = 8,
    EGG_FONT = 33,
    EGG_PAGES = 64,
    EGG_PAGER_BG = 21,
};

// The credit records laid out once for the process (egg_laid_out), one page set per portrait.
static gp_page_set g_egg_pages[EGG_SETS];
static int egg_laid_out;

// Null for a number outside the eight sets. The set holds no pages until vkr_egg_layout has run.
const gp_page_set *vkr_egg_pages(int i)
{
    return i >= 0 && i < EGG_SETS ? &g_egg_pages[i] : nullptr;
}

void vkr_egg_layout(void)
{
    if (egg_laid_out) {
        return;
    }
    egg_laid_out = 1;
    for (int i = 0; i < EGG_SETS; i++) {
        char *text = vkr_bwd_text_said(vkr_table_text("GP_EGG_PAGES", i, 0), "", "credits");
        gp_layout(&g_egg_pages[i], EGG_FONT, text, 85, 27, 469, 403, EGG_PAGES);
        // The text is a heap string that belongs to this function, and it is released once its
        // pages are laid out.
        free(text);
    }
}

// Makes the next vkr_egg_layout fill the sets again, for instance after the texts have changed.
void vkr_egg_forget(void)
{
    egg_laid_out = 0;
}

// A portrait's pages in the pager; the screen's background comes back after it. The pager's quit or title
// ends the screen (the result), anything else stays.
static int egg_pager(int set, int view)
{
    int r = vkr_pager_from(EGG_PAGER_BG + 1, &g_egg_pages[set], 0, nullptr);
    // Done before the result is looked at, so the portraits' background is back whichever way the
    // pager ended.
    load_bg(23 + view);
    return r == VKR_SCREEN_QUIT || r == VKR_SCREEN_TITLE ? r : VKR_SCREEN_STAY;
}

int vkr_egg(void)
{
    int view = vkr_hall_view();
    // Coming from this same screen, or from none, leads to the hall; without that test EXIT could
    // open the credits again.
    int back = g_prev < 0 || g_prev == VKR_SCREEN_EGG ? VKR_SCREEN_HALL : g_prev;
    load_bg(23 + view);
    vkr_hot hot[VKR_EGG_HOT_ROWS];
    for (int i = 0; i < VKR_EGG_HOT_ROWS; i++) {
        hot[i] = GP_EGG_HOT_AREAS[view][i];
        if (i > 0) {
            // The labels are filled into a local copy because the table is constant and shared. In
            // view 1, row 3 takes name 8 * 1 + 3 - 1 = 10.
            hot[i].label = vkr_table_text("GP_EGG_NAMES", 8 * view + i - 1, 0);
        }
    }
    vkr_egg_layout();
    vkr_slots_close();
    int result = VKR_SCREEN_STAY;
    while (result == VKR_SCREEN_STAY) {
        draw_bg();
        vkr_hot_draw(hot, VKR_EGG_HOT_ROWS, nullptr, g_in.x, g_in.y, 1);
        shell_input *in = nullptr;
        if (hub_present(&in, &result, 1)) {
            break;
        }
        int row = vkr_hot_activated(hot, VKR_EGG_HOT_ROWS, nullptr, in, 1);
        if (row == 0) {
            result = back;
        } else if (row > 0) {
            // Rows 1 to 8 map to page sets 0 to 7 in every view; only the names depend on the
            // view. The pager's usual return is VKR_SCREEN_STAY, which keeps this loop going.
            result = egg_pager(row - 1, view);
        }
    }
    vkr_slots_close();
    return result;
}
