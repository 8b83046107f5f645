// glview_cc -- the command computer: its pages rebuilt from the simulation's state, the keys that order the
// lance, and its panel.
#include "glview.h"
#include "glview_internal.h"

#include "combat.h"
#include "hud.h"
#include "msim.h"
#include "sfx.h"

#include <SDL3/SDL.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Builds the lance command menu as pages of keyed rows, takes key presses against them and draws
// them as a HUD panel. cc_rows rebuilds a page's rows from the simulation and display state on
// every call, and both cc_key and cc_draw go through it, so a digit acts on the same list that is
// shown. A row's action carries the control flow: above zero opens a page, below zero runs a
// command of the open page, zero does nothing. cc_layout turns the page's fractional box into
// pixel positions, which cc_draw scales to 640x480 HUD units.
int g_cc_page;      // the open page, -1 none
int g_cc_from_root; // the open page was reached from a row of the root page

void cc_reset(void)
{
    g_cc_page = -1;
    g_cc_from_root = 0;
}

// The five orders of "COMMAND ALL" and of the lance-point pages, by key - 1.
static const char *const CC_ORDER_TEXT[5] = {"Attack My Target", "Defend My Target", "Join Formation",
                                             "Engage at Will", "Shutdown"};
// Order codes handed to msim_command, parallel to CC_ORDER_TEXT: key 4 reads index 3, "Engage at
// Will", and sends 3. Reorder both tables together.
static const int CC_ORDER[5] = {2, 7, 5, 3, 11};
// The simulation's last-order index as the pages show it.
static const char *const CC_LAST_TEXT[8] = {"Change Formation", "Engage at Will", "Attack",
                                            "Join Formation",   "Defend",         "Disengage",
                                            "Shutdown",         "No Cmd"};
// Shared by cc_rows, which adds the row, and cc_draw, which recognises it by comparing the label
// with this text.
static const char k_cc_esc[] = "(Esc to exit)";

// Entry i of a text table of n entries, "?" for a value outside it.
static const char *cc_text(const char *const *table, int n, int i)
{
    return i >= 0 && i < n && table[i] ? table[i] : "?";
}

static const char *cc_last_text(void)
{
    return cc_text(CC_LAST_TEXT, 8, g_sim.lance_menu[0]);
}

static const char *cc_formation_text(void)
{
    // A negative formation picks the extra entry after the real formations, so the text table must
    // hold MSIM_FORMATION_COUNT + 1 entries.
    int f = g_sim.formation < 0 ? MSIM_FORMATION_COUNT : g_sim.formation;
    return cc_text(MSIM_FORMATION_TEXT, MSIM_FORMATION_COUNT + 1, f);
}

static const char *cc_status_text(int point)
{
    return cc_text(MSIM_STATUS_TEXT, MSIM_STATUS_COUNT, msim_point_status(&g_sim, point));
}

static void cc_put(cc_row *rows, int *n, int key, int action, const char *label, const char *value)
{
    // Rows beyond the array are dropped silently. The Esc row is added last, so it would be the
    // first to go if a page grew too long.
    if (*n >= CC_MAX_ROWS) {
        return;
    }
    cc_row &r = rows[(*n)++];
    r.key = key;
    r.action = action;
    snprintf(r.label, sizeof r.label, "%s", label);
    snprintf(r.value, sizeof r.value, "%s", value ? value : "");
}

static void cc_orders(cc_row *rows, int *n)
{
    // Actions are the negated key, -1 to -5; cc_key turns them back into an index with -x - 1.
    for (int k = 0; k < 5; k++) {
        cc_put(rows, n, k + 1, -(k + 1), CC_ORDER_TEXT[k], nullptr);
    }
}

static void cc_root(cc_row *rows, int *n)
{
    // top is the highest point with a nonzero status, while avail counts those that also have an
    // actor. With no actor at all the page shows a single inert row.
    int top = 0, avail = 0;
    for (int p = 1; p <= 4; p++) {
        if (msim_point_status(&g_sim, p) != 0) {
            top = p;
            avail += msim_point_actor(&g_sim, p) >= 0;
        }
    }
    if (avail == 0) {
        cc_put(rows, n, 0, 0, "NO STAR MATES", nullptr);
        return;
    }
    cc_put(rows, n, 1, 2, "Change Formation", cc_formation_text());
    char label[CC_LABEL_MAX + 1];
    // Runs up to top without gaps, so a point with status 0 below it keeps its row and the keys
    // stay tied to the points. Point 2 gets label "Command Point 3", key 3 and action 5, which
    // opens page 4; that page's title number is 4 - 1 = 3 and its point 4 - 2 = 2.
    for (int p = 1; p <= top; p++) {
        snprintf(label, sizeof label, "Command Point %d", p + 1);
        cc_put(rows, n, p + 1, p + 3, label, cc_status_text(p));
    }
    // The key follows the last point: with top = 4 it is 6, with top = 1 it is 3.
    cc_put(rows, n, top + 2, 3, "Command All", cc_last_text());
}

// Fills title, rows and layout values for a page and returns the row count. Pages are 0 root, 1
// formation, 2 all, 100 systems; any other number is taken as a point page for point page - 2, so
// callers must pass an open page, not -1.
int cc_rows(int page, char title[CC_TITLE_MAX + 1], cc_row rows[CC_MAX_ROWS], int *slots, float box[4],
            float *value_col)
{
    memset(rows, 0, sizeof(cc_row) * CC_MAX_ROWS);
    int n = 0;
    const float sys_box[4] = {0.55f, 0.33f, 1.0f, 0.62f}, box_all[4] = {0.22f, 0.3f, 1.0f, 0.6f};
    memcpy(box, page == 100 ? sys_box : box_all, sizeof sys_box);
    *slots = page == 100 ? 6 : 8;
    *value_col = page == 100 ? 0.8f : 0.4f;
    if (page == 100) {
        snprintf(title, CC_TITLE_MAX + 1, "SYSTEMS STATUS");
        cc_put(rows, &n, 1, -1, "Light Amplification", g_vision == 1 ? "On" : "Off");
        cc_put(rows, &n, 2, -2, "Image Enhancement", g_vision == 2 ? "On" : "Off");
        cc_put(rows, &n, 3, -3, "HUD", g_hud_off ? "Off" : "On");
        cc_put(rows, &n, 4, -4, "Auto Eject", combat_auto_eject() ? "On" : "Off");
    } else if (page == 0) {
        snprintf(title, CC_TITLE_MAX + 1, "COMMAND COMPUTER");
        cc_root(rows, &n);
    } else if (page == 1) {
        snprintf(title, CC_TITLE_MAX + 1, "CHANGE FORMATION");
        cc_put(rows, &n, 0, 0, "Current Form:", cc_formation_text());
        for (int f = 0; f < 6; f++) {
            cc_put(rows, &n, f + 1, -(f + 1), MSIM_FORMATION_TEXT[f], nullptr);
        }
    } else if (page == 2) {
        snprintf(title, CC_TITLE_MAX + 1, "COMMAND ALL");
        cc_put(rows, &n, 0, 0, "Status:", cc_last_text());
        cc_orders(rows, &n);
    } else {
        snprintf(title, CC_TITLE_MAX + 1, "COMMAND POINT %d", page - 1);
        if (msim_point_actor(&g_sim, page - 2) < 0) {
            cc_put(rows, &n, 0, 0, "NOT AVAILABLE", nullptr);
        } else {
            cc_put(rows, &n, 0, 0, "Status:", cc_status_text(page - 2));
            cc_orders(rows, &n);
        }
    }
    cc_put(rows, &n, 0, 0, k_cc_esc, nullptr);
    return n;
}

// Command c (1..4) of the systems page.
static void cc_system(int c)
{
    if (c == 1) {
        // The vision display's damage counter is the HUD's display counter 0.
        if (g_inst_lvl[0] > 0) {
            if (g_vision == 1) {
                g_vision = 0;
            }
        } else if (g_vision == 1) {
            g_vision = 0;
        } else {
            g_vision = 1;
            if (g_sfx) {
                sfx_play(g_sfx, 178, 0.8f, 0);
            }
            hud_message_v2("Light amplification engaged.", 77, 80);
        }
    } else if (c == 2) {
        if (g_vision == 2) {
            g_vision = 0;
        } else {
            // g_vision holds a single mode, so engaging this one replaces light amplification.
            g_vision = 2;
            hud_message_v2("Image enhancement engaged.", 76, 80);
        }
    } else if (c == 3) {
        g_hud_off = !g_hud_off;
    } else if (c == 4 && !g_sim.player_unit.dead) {
        combat_set_auto_eject(!combat_auto_eject());
        hud_message_ex(combat_auto_eject() ? "Automatic ejection ON" : "Automatic ejection OFF", 364, 50);
    }
}

static void cc_back(void)
{
    int p = g_cc_page;
    if (p == 1) {
        g_cc_page = 0;
    } else if (p >= 2 && p <= 99) {
        // Order pages return to the root only if a root row led there; otherwise the panel closes.
        g_cc_page = g_cc_from_root ? 0 : -1;
    } else {
        g_cc_page = -1;
    }
}

void cc_key(uint32_t key)
{
    if (g_cc_page < 0) {
        return;
    }
    // 0 works like Escape because the exit row is drawn with the number 0.
    if (key == SDLK_ESCAPE || key == SDLK_0) {
        cc_back();
        return;
    }
    // The digit keycodes are consecutive, so subtracting SDLK_0 below gives the row key.
    if (key < SDLK_1 || key > SDLK_9) {
        return;
    }
    int k = static_cast<int>(key - SDLK_0);
    char title[CC_TITLE_MAX + 1];
    cc_row rows[CC_MAX_ROWS];
    int slots;
    float box[4], vcol;
    int n = cc_rows(g_cc_page, title, rows, &slots, box, &vcol);
    const cc_row *row = nullptr;
    for (int i = 0; i < n && !row; i++) {
        if (rows[i].key == k) {
            row = &rows[i];
        }
    }
    if (!row || row->action == 0) {
        return;
    }
    int x = row->action;
    if (x > 0) {
        // Actions are stored one above the page number, which leaves 0 free for inert rows.
        g_cc_page = x - 1;
        g_cc_from_root = 1;
    } else if (g_cc_page == 100) {
        cc_system(-x);
    } else if (g_cc_page == 1) {
        // The page closes only when the simulation accepts the formation with 0; otherwise it
        // stays open for another choice.
        if (msim_set_formation(&g_sim, -x - 1) == 0) {
            g_cc_page = -1;
        }
    } else if (-x - 1 < 5) {
        // Page 2 gives point 0, meaning the whole lance; page 3 gives point 1. The panel closes
        // whatever the call returns.
        msim_command(&g_sim, g_cc_page - 2, CC_ORDER[-x - 1], g_tgt_sel);
        g_cc_page = -1;
    }
}

// ---------------------------------------------------------------------------
// The panel

static int cc_round16(int64_t a)
{
    // Rounds a 16.16 fixed-point number to the nearest integer: 98304, or 1.5, gives 2.
    return static_cast<int>((a + 32768) >> 16);
}

int cc_layout(float W, float H, const float box[4], int slots, float value_col, cc_geom *g)
{
    int x0 = static_cast<int>(std::floor(box[0] * (W - 1) + 0.5f));
    int y0 = static_cast<int>(std::floor(box[1] * (H - 1) + 0.5f));
    int x1 = static_cast<int>(std::floor(box[2] * (W - 1) + 0.5f));
    int y1 = static_cast<int>(std::floor(box[3] * (H - 1) + 0.5f));
    int64_t dw = x1 - x0, dh = y1 - y0;
    // The box height is split into slots + 2 pitches in 16.16: the title sits half a pitch down
    // and rows start at two. For H = 480, box 0.3 to 0.6 and 8 slots, y runs from 144 to 287 and m
    // = 6553, giving title_y 151, pitch 14 and row_y 173.
    int64_t m = 65536 / (slots + 2);
    int64_t c = static_cast<int64_t>(65536.0 * static_cast<double>(value_col) + 0.5);
    g->title_x = x0;
    g->title_y = y0 + cc_round16(dh * (m / 2));
    g->pitch = cc_round16(m * dh);
    g->row_y = y0 + cc_round16(2 * m * dh);
    // 1311 / 65536 is about 2% of the box width, the indent of the number column.
    g->num_x = x0 + cc_round16(dw * 1311);
    g->value_x = x0 + cc_round16(dw * c);
    return 0;
}

void cc_trace_line(const cc_geom *g, float sx, float sy, char *out, size_t size)
{
    snprintf(out, size, "cc layout: title %.1f,%.1f rows %.1f,%.1f pitch %.2f value x %.1f\n",
             static_cast<double>(static_cast<float>(g->title_x) * sx),
             static_cast<double>(static_cast<float>(g->title_y) * sy),
             static_cast<double>(static_cast<float>(g->num_x) * sx),
             static_cast<double>(static_cast<float>(g->row_y) * sy),
             static_cast<double>(static_cast<float>(g->pitch) * sy),
             static_cast<double>(static_cast<float>(g->value_x) * sx));
}

void cc_draw(void)
{
    char title[CC_TITLE_MAX + 1];
    cc_row rows[CC_MAX_ROWS];
    int slots;
    float box[4], vcol;
    int n = cc_rows(g_cc_page, title, rows, &slots, box, &vcol);
    int h = g_win_lines > 0 ? g_win_lines : 1;
    // Without a render size, a 4:3 frame is assumed from the window's line count: 480 lines give
    // 640 wide.
    float W = g_render_w > 0 && g_render_h > 0 ? static_cast<float>(g_render_w)
                                               : 4.0f * static_cast<float>(h) / 3.0f;
    float H = g_render_w > 0 && g_render_h > 0 ? static_cast<float>(g_render_h) : static_cast<float>(h);
    cc_geom g;
    cc_layout(W, H, box, slots, vcol, &g);
    float sx = 640.0f / W, sy = 480.0f / H;
    // Labels start past room for two digits and a dot, so they align whatever the row number.
    float text_x =
        static_cast<float>(g.num_x) * sx + 2 * hud_text_width(g_hud, "0") + hud_text_width(g_hud, ".");
    if (env_set("KZ7_CC_TRACE")) {
        char line[160];
        cc_trace_line(&g, sx, sy, line, sizeof line);
        fputs(line, stderr);
    }
    if (!g_hud) {
        return;
    }
    // Drawn inside the HUD frame's pass (the full HUD's overlays or the reduced HUD), in its colours.
    const float *ink = g_hp[14], *rule = g_hp[1];
    float tx = static_cast<float>(g.title_x) * sx, ty = static_cast<float>(g.title_y) * sy;
    float tw = hud_text(g_hud, tx, ty, title, ink);
    hud_line(g_hud, tx, ty + hud_text_height(g_hud), tx + tw, ty + hud_text_height(g_hud), 1, rule);
    char num[16];
    for (int i = 0; i < n; i++) {
        const cc_row &r = rows[i];
        int esc = r.key == 0 && strcmp(r.label, k_cc_esc) == 0;
        // On the systems page the exit row goes to the last slot, 5, though its index is 4,
        // leaving a blank line above it.
        int slot = esc && g_cc_page == 100 ? slots - 1 : i;
        float y = static_cast<float>(g.row_y + slot * g.pitch) * sy;
        // Headings and notices also have key 0, but only the exit row shows it as a number.
        if (r.key > 0 || esc) {
            snprintf(num, sizeof num, "%d", r.key);
            hud_text(g_hud, static_cast<float>(g.num_x) * sx, y, num, ink);
        }
        hud_text(g_hud, text_x, y, r.label, ink);
        if (r.value[0]) {
            hud_text(g_hud, static_cast<float>(g.value_x) * sx, y, r.value, ink);
        }
    }
}
