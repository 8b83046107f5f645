// vkrshell_menu -- the global menu of every screen, its Hall of Honour and credits, and the logo clip.
#include "vkrshell_internal.h"

#include <SDL3/SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "datapath.h"
#include "smk.h"

namespace
{

// The item bands in menu_item_at and the text rows in menu_draw repeat this panel geometry as
// plain numbers, so moving the panel means changing them too.
enum {
    MENU_ITEMS = 6,
    MENU_ART = 6, // DATABASE.KZ7 entry of the menu's panel (an SHP, frame 0)
    MENU_X0 = 198,
    MENU_Y0 = 116,
    MENU_X1 = 442, // the panel's text cover, exclusive
    MENU_Y1 = 364,
    MENU_FONT_LIT = 31,
    MENU_FONT = 32,
    HOH_BG = 1,
    CREDITS_BG = 4,
    CREDITS_SPEED = 79, // pixels a second
};

// The order is the item number that menu_loop and menu_run_item act on: 0 is returned as a new
// start, 1 to 4 open a page, 5 asks about quitting. The leading ~ makes gtext centre the text on
// the x it is given.
const char *const MENU_TEXT[MENU_ITEMS] = {
    "~NEW BRASSWALKER", "~COMBAT VARIABLES", "~COCKPIT CONTROLS",
    "~HALL OF HONOR",   "~THE WARHOLD",      "~FLEE TO DOS",
};

// The item under the point, else -1.
int menu_item_at(int x, int y)
{
    if (x < MENU_X0 || x > 441) {
        return -1;
    }
    for (int i = 0; i < MENU_ITEMS; i++) {
        // Item i owns 33 rows, 141 + 33 * i to 173 + 33 * i: item 0 has 141..173 and item 5 has
        // 306..338. The bands touch, so no row between two items is dead.
        if (y > 140 + 33 * i && y <= 173 + 33 * i) {
            return i;
        }
    }
    return -1;
}

// The list is a single column, so left counts as up. The quoted digits work because SDL's key
// codes for printable keys are their ASCII values.
int is_up_key(int key)
{
    return key == SDLK_UP || key == SDLK_LEFT || key == SDLK_KP_4 || key == SDLK_KP_8 || key == '4' ||
           key == '8';
}

int is_down_key(int key)
{
    return key == SDLK_DOWN || key == SDLK_RIGHT || key == SDLK_KP_2 || key == SDLK_KP_6 || key == '2' ||
           key == '6';
}

void draw_panel(void)
{
    vkr_draw_db_shape(MENU_ART, 0, MENU_X0, MENU_Y0);
}

void menu_draw(const vkr_snapshot *snap, int lit)
{
    // Starting from the saved frame wipes the previous highlight; lines drawn over each other
    // would pile up otherwise.
    vkr_frame_restore(snap);
    draw_panel();
    vkr_text_cover(MENU_X0, MENU_Y0, MENU_X1, MENU_Y1);
    for (int i = 0; i < MENU_ITEMS; i++) {
        // 149 + 8 is 157, the middle of item 0's band 141..173, and half the font height is taken
        // off it: a font 16 high gives y 149.
        int y = 149 + 33 * i - gtext_h(MENU_FONT) / 2 + 8;
        gtext(i == lit ? MENU_FONT_LIT : MENU_FONT, 320, y, MENU_TEXT[i], -1);
    }
    if (g_headless) {
        vkr_draw_cursor(g_in.x, g_in.y);
    }
}

// Runs item 1..5; 1 when the program is to quit.
int menu_run_item(int item)
{
    switch (item) {
    case 1:
        vkr_combat_variables();
        break;
    case 2:
        vkr_cockpit_controls();
        break;
    case 3:
        vkr_hall_of_honour();
        break;
    case 4:
        vkr_credits();
        break;
    default:
        // The buttons follow the # and the result is the number of the one chosen, so 0 is Yes.
        if (vkr_frame_dialog("Embrace cowardice?#Yes|No", 1) == 0) {
            g_quit_all = 1;
        }
        break;
    }
    // Tested after every item, not just the last, because a page can also come back with
    // g_quit_all set.
    return g_quit_all != 0;
}

// The menu's own loop: -1 closed, 8 a new start, -3 quit.
int menu_loop(const vkr_snapshot *snap)
{
    int lit = 0;
    // The resting pointer picks the highlight on the first pass alone. Later it must move to do
    // so, or a still mouse would undo each arrow key.
    int use_mouse = 1;
    for (;;) {
        if (use_mouse && menu_item_at(g_in.x, g_in.y) >= 0) {
            lit = menu_item_at(g_in.x, g_in.y);
        }
        use_mouse = 0;
        // Taken before vkr_frame brings new input, so that the comparison below tells whether the
        // pointer moved during this frame.
        int last_x = g_in.x, last_y = g_in.y;
        menu_draw(snap, lit);
        shell_input *in = vkr_frame();
        if (in->quit || g_quit_all) {
            return VKR_SCREEN_QUIT;
        }
        int under = menu_item_at(in->x, in->y);
        if ((in->x != last_x || in->y != last_y) && under >= 0) {
            lit = under;
        }
        int chosen = -1;
        if (in->key == SDLK_ESCAPE) {
            return -1;
        } else if (is_up_key(in->key)) {
            // Adding 5 instead of subtracting 1 keeps the value from going negative: from item 0,
            // (0 + 5) % 6 is 5, the last item.
            lit = (lit + MENU_ITEMS - 1) % MENU_ITEMS;
        } else if (is_down_key(in->key)) {
            lit = (lit + 1) % MENU_ITEMS;
        } else if (in->key == SDLK_RETURN || in->key == SDLK_KP_ENTER) {
            chosen = lit;
        }
        if (chosen < 0 && in->left_click) {
            // A click beside the items closes the menu, and so does one on an item that is not
            // lit. With the pointer resting on item 1 and Down pressed to light item 2, a click
            // without moving closes it.
            if (under < 0 || under != lit) {
                return -1;
            }
            chosen = lit;
        } else if (chosen < 0 && in->right_click) {
            return -1;
        }
        // A new start is not run from here; the code goes back through vkr_global_menu to the
        // screen that was showing.
        if (chosen == 0) {
            return VKR_SCREEN_TITLE;
        }
        if (chosen > 0) {
            if (menu_run_item(chosen)) {
                return VKR_SCREEN_QUIT;
            }
            // Back from a page, the highlight returns to the first item until a key or a mouse
            // movement changes it.
            lit = 0;
        }
    }
}

// The palette colour 0 of the background as RGB (black without a picture).
const uint8_t *palette_colour(int index)
{
    static const uint8_t black[3] = {0, 0, 0};
    // Three bytes a colour, so index 2 starts at byte 6. The result points into g_bg itself and is
    // to be used before another background is loaded.
    return g_bg.pixels ? g_bg.palette + 3 * index : black;
}

// Ends a frame of a menu page: the cursor, the frame, and 1 on any click, key or quit, when the page closes
// its logo clip and loads the menu's picture again.
int page_end(vkr_logo *logo, int menu_bg)
{
    if (g_headless) {
        vkr_draw_cursor(g_in.x, g_in.y);
    }
    const shell_input *in = vkr_frame();
    // Returning 0 tells the page's loop to draw another frame; a key of 0 means that none was
    // pressed.
    if (!(in->quit || g_quit_all || in->left_click || in->right_click || in->key)) {
        return 0;
    }
    smk_close(logo->video);
    // Cleared so that the page's vkr_logo does not keep a pointer to the closed decoder.
    logo->video = nullptr;
    // menu_bg is the entry the page noted before loading its own picture. It is restored on a quit
    // as well.
    load_bg(menu_bg);
    return 1;
}

// One pilot's line, each text drawn as it is (a name may begin with any character).
void hoh_line(const pilot_record *p, int y)
{
    shell_font *font = vkr_font_row(33);
    char buf[64];
    draw_text(font, 0, y, p->display, -1);
    // A rank outside 0..6 is shown as rank 0, which keeps the table lookup within its rows.
    int rank = p->rank >= 0 && p->rank <= 6 ? p->rank : 0;
    draw_text(font, 200, y, vkr_table_text("GC_RANKS", rank, 0), -1);
    // buf serves three columns in turn, so each number has to be drawn before the next one is
    // formatted.
    snprintf(buf, sizeof buf, "%d", p->honour);
    draw_text(font, 325, y, buf, -1);
    snprintf(buf, sizeof buf, "%d", p->kills);
    draw_text(font, 400, y, buf, -1);
    draw_text(font, 460, y, vkr_hoh_hit_rate(p, buf, sizeof buf), -1);
    const char *last = "----";
    if (p->mission > 0) {
        // Missions count from 1 and table rows from 0: mission 1 reads row 0 and mission 23 reads
        // row 22. From 24 on the column stays empty, and 0 or less keeps the dashes.
        last = p->mission - 1 < 23 ? vkr_table_text("VKR_MISSIONS", p->mission - 1, 1) : "";
    }
    draw_text(font, 520, y, last, -1);
}

// Draws one line of the credits centred on x 320 in the font its mark names.
void credit_line(const char *line, int y)
{
    int font = 33, ink = -1;
    const char *text = line;
    // The first character is a mark and is not printed: > picks font 29, < and ~ pick font 28, and
    // ~ also sets ink 16. An unmarked line uses font 33.
    if (line[0] == '<' || line[0] == '>' || line[0] == '~') {
        font = line[0] == '>' ? 29 : 28;
        ink = line[0] == '~' ? 16 : -1;
        text = line + 1;
    }
    char buf[VKR_TEXT_CHARS];
    // The ~ put in front is gtext's centring mark, not the credits' own, which was stripped above.
    // A line too long for buf is cut.
    snprintf(buf, sizeof buf, "~%s", text);
    gtext(font, 320, y, buf, ink);
}

} // namespace

void vkr_draw_db_shape(int entry, int frame, int x, int y)
{
    // The few shapes of the menus, read once each and kept for the run.
    enum { KEPT = 4 };
    // An entry of -1 marks a free slot. A len of 0 or less means there are no bytes to draw.
    struct kept {
        int entry;
        uint8_t *bytes;
        int len;
    };
    static kept shapes[KEPT] = {{-1, nullptr, -1}, {-1, nullptr, -1}, {-1, nullptr, -1}, {-1, nullptr, -1}};
    // A negative entry is the release call: it frees the kept bytes, resets the slots and draws
    // nothing.
    if (entry < 0) {
        for (kept &s : shapes) {
            free(s.bytes);
            s = {-1, nullptr, -1};
        }
        return;
    }
    kept *k = nullptr;
    for (kept &s : shapes) {
        // The first free slot is remembered while the search goes on, and a slot that already
        // holds the entry wins and ends it.
        if (s.entry == entry || (!k && s.entry < 0)) {
            k = &s;
            if (s.entry == entry) {
                break;
            }
        }
    }
    // Nothing is evicted, so a fifth different entry is not drawn. A new menu shape needs a larger
    // KEPT and one more initialiser.
    if (!k) {
        return;
    }
    // The entry is noted whether or not the read succeeds, so a failed one is not read again at
    // each frame, until the release call.
    if (k->entry != entry) {
        k->entry = entry;
        k->len = shelldb_entry(&g_db, entry, &k->bytes);
    }
    shp_frame f;
    // The packed bytes are what is kept; the frame is decoded for each draw and freed right after.
    if (k->len > 0 && shp_decode(k->bytes, static_cast<size_t>(k->len), frame, &f) == 0) {
        vkr_draw_shp(&f, x, y);
        shp_frame_free(&f);
    }
}

void vkr_fill(int x0, int y0, int x1, int y1, int index)
{
    // Clipping to the screen lets callers pass any rectangle. x1 and y1 are exclusive, and a
    // rectangle left empty draws nothing.
    x0 = x0 < 0 ? 0 : x0;
    y0 = y0 < 0 ? 0 : y0;
    x1 = x1 > VKR_W ? VKR_W : x1;
    y1 = y1 > VKR_H ? VKR_H : y1;
    const uint8_t *c = palette_colour(index);
    for (int y = y0; y < y1; y++) {
        for (int x = x0; x < x1; x++) {
            memcpy(g_fb + static_cast<size_t>(y) * VKR_PITCH + 3 * x, c, 3);
        }
    }
}

smk_decoder *open_smk(void)
{
    char path[DP_PATH_MAX];
    // A missing clip is no error: the page goes on with a null video.
    if (gs_find_file("QTRLOGO1", "SMK", path, sizeof path) != 0) {
        return nullptr;
    }
    return smk_open_file(path);
}

int vkr_global_menu(void)
{
    // -1 tells the screen to carry on, both here when no menu was asked for and below when the
    // menu was closed.
    if (g_in.key != SDLK_ESCAPE && !g_in.right_click) {
        return -1;
    }
    if (g_quit_all) {
        return VKR_SCREEN_QUIT;
    }
    vkr_snapshot snap;
    if (vkr_frame_save(&snap) != 0) {
        return -1;
    }
    // Opened at 5000 and closed at 8000, the menu shifts the slots by 3000, as if that time had
    // not passed.
    uint32_t opened = g_now;
    int result = menu_loop(&snap);
    vkr_frame_restore(&snap);
    vkr_frame_free(&snap);
    // The animations were frozen behind the menu: each takes up where it stood.
    vkr_slots_shift(g_now - opened);
    // The click or key that closed the menu is spent here, so the screen underneath does not act
    // on it too.
    g_in.left_click = 0;
    g_in.right_click = 0;
    g_in.key = 0;
    // A quit outranks whatever the loop returned.
    return g_quit_all ? VKR_SCREEN_QUIT : result;
}

// Runs one frame for a screen. It returns the input to act on, or null with *result set when the
// screen must end; *result is left alone otherwise.
shell_input *vkr_screen_frame(int *result)
{
    shell_input *in = vkr_frame();
    if (in->quit) {
        *result = VKR_SCREEN_QUIT;
        return nullptr;
    }
    int menu = g_quit_all ? -1 : vkr_global_menu();
    if (menu != -1) {
        *result = menu;
        return nullptr;
    }
    return in;
}

int vkr_frame_hoh_cmp(const void *a, const void *b)
{
    // The sort is over an array of pointers, so each argument points to a pointer to a record.
    const pilot_record *p = *static_cast<const pilot_record *const *>(a);
    const pilot_record *q = *static_cast<const pilot_record *const *>(b);
    // Higher rank comes first, then higher honour, then the later mission. Comparing instead of
    // subtracting cannot overflow.
    if (p->rank != q->rank) {
        return p->rank > q->rank ? -1 : 1;
    }
    if (p->honour != q->honour) {
        return p->honour > q->honour ? -1 : 1;
    }
    if (p->mission != q->mission) {
        return p->mission > q->mission ? -1 : 1;
    }
    return 0;
}

const char *vkr_hoh_hit_rate(const pilot_record *p, char *buf, size_t size)
{
    // Without a shot there is no rate, and the division below would be by zero.
    if (p->shots == 0) {
        snprintf(buf, size, "-");
    } else {
        // The division drops the fraction: 7 hits of 9 shots is 700 / 9, shown as 77%.
        unsigned rate = static_cast<unsigned>(p->hits) * 100u / static_cast<unsigned>(p->shots);
        snprintf(buf, size, "%d%%", static_cast<int>(rate));
    }
    return buf;
}

void vkr_hall_of_honour(void)
{
    // Pointers are sorted, not the records, so g_pil keeps its own order.
    const pilot_record *order[VKR_PILOTS];
    for (int i = 0; i < VKR_PILOTS; i++) {
        order[i] = &g_pil[i];
    }
    wc_qsort(order, VKR_PILOTS, sizeof order[0], vkr_frame_hoh_cmp);
    int menu_bg = g_bg_entry;
    load_bg(HOH_BG);
    vkr_logo logo = {open_smk(), g_now};
    static const char *const head[] = {"Pilot", "Rank", "Honor", "Kills", "Hit %", "Last Mission"};
    static const int head_x[] = {0, 200, 325, 400, 460, 520};
    for (;;) {
        draw_bg();
        vkr_frame_logo_draw(&logo);
        for (int i = 0; i < 6; i++) {
            gtext(29, head_x[i], 150, head[i], -1);
        }
        int y = 182;
        for (const pilot_record *p : order) {
            // Unused records are sorted along with the rest but skipped here. y advances for drawn
            // pilots alone, which leaves no gaps: 182, 198, 214.
            if (p->in_use) {
                hoh_line(p, y);
                y += 16;
            }
        }
        if (page_end(&logo, menu_bg)) {
            return;
        }
    }
}

void vkr_credits(void)
{
    int menu_bg = g_bg_entry;
    load_bg(CREDITS_BG);
    vkr_logo logo = {open_smk(), g_now};
    // The scroll is timed from here, so the credits start from the bottom at each visit.
    uint32_t t0 = g_now;
    int rows = vkr_table_rows("VKR_CREDITS");
    for (;;) {
        draw_bg();
        vkr_frame_logo_draw(&logo);
        vkr_fill(0, 125, VKR_W, 460, 0);
        vkr_text_cover(0, 125, VKR_W, 460);
        // Elapsed milliseconds to pixels: 2000 ms gives 158. Row 0 then stands at 460 - 158 = 302,
        // row 7 at 442, and row 8 at 462 is still below the window.
        int64_t offset = static_cast<int64_t>(g_now - t0) * CREDITS_SPEED / 1000;
        if (offset >= 1) {
            for (int i = 0; i < rows; i++) {
                int64_t y = 460 - offset + 20 * static_cast<int64_t>(i);
                // Rows follow each other downwards, so once one is below the window the rest are
                // too.
                if (y > 459) {
                    break;
                }
                const char *line = vkr_table_text("VKR_CREDITS", i, 0);
                if (y > 104 && line[0]) {
                    credit_line(line, static_cast<int>(y));
                }
            }
        }
        // The strips above and below are painted after the lines, so a line slides under the edge
        // instead of vanishing whole. Drawn earlier, they would be written over.
        vkr_fill(0, 105, VKR_W, 125, 0);
        vkr_text_cover(0, 105, VKR_W, 125);
        vkr_fill(0, 460, VKR_W, VKR_H, 0);
        vkr_text_cover(0, 460, VKR_W, VKR_H);
        if (page_end(&logo, menu_bg)) {
            return;
        }
    }
}
