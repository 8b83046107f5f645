// glview_menu -- the in-mission menu: its pages, the values they load and commit, its keys and its panel.
#include "glview.h"
#include "glview_internal.h"

#include "cdaudio.h"
#include "fx.h"
#include "hud.h"
#include "mech3d.h"
#include "msim.h"
#include "portcfg.h"
#include "sfx.h"
#include "wincompat.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// ---------------------------------------------------------------------------
// In-mission menu: its pages, the option values they load and commit, the
// keys that walk, open and confirm them, and the panel.

enum { MM_LINK, MM_OPTION, MM_ACCEPT, MM_LABEL, MM_CONFIRM, MM_SLIDER };
// Links exist only on the root page, so play goes two levels deep at most; mm_activate still
// refuses to push once all eight slots are in use.
enum { MM_DEPTH = 8 };

// What value means depends on kind: a link holds a MM_PAGE index, an option or slider an index
// into g_mm_v, and a confirm holds 1 when it must also set g_mm_quit. Labels and accept rows
// ignore it.
struct mm_item {
    int kind;
    const char *label;
    int value;
};
// Rows past count are zero-filled, which reads as MM_LINK with a null label, so every loop over
// items has to stop at count.
struct mm_page {
    const char *title;
    int count;
    mm_item items[6];
};

static const char k_mm_accept[] = "Accept (Esc to cancel)";
// The position in this table is the page number that links, mm_load_page, mm_commit_page and
// mm_key test for, so pages can't be reordered freely. Page 6 stands in for page 2 when g_tex_kind
// is 3; the two differ only in their first row.
static const mm_page MM_PAGE[7] = {
    {"MAIN MENU",
     6,
     {{MM_LINK, "Abort Mission", 1},
      {MM_LINK, "Graphics", 2},
      {MM_LINK, "Audio Ctrl", 3},
      {MM_LINK, "Combat Variables", 4},
      {MM_LINK, "Flee to Windows", 5},
      {MM_ACCEPT, k_mm_accept, 0}}},
    {"ABORT MISSION", 2, {{MM_LABEL, "Confirmation requested", 0}, {MM_CONFIRM, k_mm_accept, 0}}},
    {"GRAPHICS",
     6,
     {{MM_OPTION, "Textured Sky", 0},
      {MM_OPTION, "Textured Ground", 1},
      {MM_OPTION, "Renderer", 2},
      {MM_OPTION, "Textures", 3},
      {MM_OPTION, "HUD layout", 12},
      {MM_ACCEPT, k_mm_accept, 0}}},
    {"SET AUDIO VOLUME",
     4,
     {{MM_SLIDER, "Music", 4}, {MM_SLIDER, "Sound Effects", 5}, {MM_SLIDER, "Voice", 6}, {MM_ACCEPT, k_mm_accept, 0}}},
    {"COMBAT VARIABLES",
     6,
     {{MM_OPTION, "Object textmaps", 7},
      {MM_OPTION, "Terrain textmaps", 8},
      {MM_OPTION, "Display detail", 9},
      {MM_OPTION, "Object density", 10},
      {MM_OPTION, "Explosion chunks", 11},
      {MM_ACCEPT, k_mm_accept, 0}}},
    {"FLEE TO WINDOWS", 2, {{MM_LABEL, "Confirm your cowardice", 0}, {MM_CONFIRM, k_mm_accept, 1}}},
    {"GRAPHICS",
     6,
     {{MM_OPTION, "DOS shading", 13},
      {MM_OPTION, "Textured Ground", 1},
      {MM_OPTION, "Renderer", 2},
      {MM_OPTION, "Textures", 3},
      {MM_OPTION, "HUD layout", 12},
      {MM_ACCEPT, k_mm_accept, 0}}},
};

// Volumes run from 0 to 65536. A step is a tenth rounded up, so ten steps from 0 give 65540, which
// clamp_vol cuts to exactly full.
enum { MM_VALUES = 14, MM_VOL_FULL = 65536, MM_VOL_STEP = 6554 };

static const char *const MM_OFFON[2] = {"Off", "On"};
static const char *const MM_LOWHIGH[2] = {"Low", "High"};
// Indexed by look number, not by the renderer option's value; g_mm_eds translates between the two.
static const char *const MM_VKR_TEXT[3] = {"DOS", "Enhanced", "Quorvane"};
static const char *const MM_TX_TEXT[2] = {"Original", "Quorvane"};
static const char *const MM_HUD_TEXT[2] = {"Wide", "Original"};
static const char *const MM_DOSSKY_TEXT[2] = {"Dithered", "Smooth"};

// Depth 0 means the menu is closed. g_mm_vkr_req holds a requested look number or -1 for none,
// because 0 is itself a look.
int g_mm_depth, g_mm_quit, g_mm_vkr_req = -1, g_mm_world_dirty;
static int g_mm_stack[MM_DEPTH];
static int g_mm_sel;
// g_mm_v holds the pending values that keys change; g_mm_old is their state when the page was
// loaded, which lets a commit tell whether the renderer row was changed.
static int g_mm_v[MM_VALUES], g_mm_old[MM_VALUES];
static int g_mm_eds[3], g_mm_ned = -1;   // the looks the renderer option offers, -1 not built yet
static int g_mm_vol[3] = {-1, -1, -1};   // committed music, effects and voice volumes
static hud_sprite g_mm_spr[5];           // panel, slider left end, bar, right end, knob
static int g_mm_spr_loaded;
static const char *const k_mm_sprite[5] = {"WESCSIMK", "MENDLK", "MBARK", "MENDRK", "MSLIDEK"};

// Puts the menu back to its start state and forgets the cached looks and volumes, so both are
// built again on next use. The sprite slots are zeroed without being released, so mm_sprites_free
// has to come first if they hold textures.
void mm_reset(void)
{
    g_mm_depth = g_mm_quit = g_mm_world_dirty = 0;
    g_mm_vkr_req = -1;
    memset(g_mm_stack, 0, sizeof g_mm_stack);
    g_mm_sel = 0;
    memset(g_mm_v, 0, sizeof g_mm_v);
    memset(g_mm_old, 0, sizeof g_mm_old);
    g_mm_ned = -1;
    g_mm_vol[0] = g_mm_vol[1] = g_mm_vol[2] = -1;
    memset(g_mm_spr, 0, sizeof g_mm_spr);
    g_mm_spr_loaded = 0;
}

void mm_sprites_free(void)
{
    for (hud_sprite &sp : g_mm_spr) {
        hud_sprite_free(&sp);
    }
    // Clearing the flag makes the next mm_draw load the sprites again.
    g_mm_spr_loaded = 0;
}

// With the menu closed this still yields stack slot 0, so the result can always index MM_PAGE;
// mm_page_shown is the one that reports closed, as -1.
static int mm_shown(void)
{
    return g_mm_stack[g_mm_depth > 0 ? g_mm_depth - 1 : 0];
}

int mm_page_shown(void)
{
    return g_mm_depth > 0 ? mm_shown() : -1;
}

int mm_selected(void)
{
    return g_mm_sel;
}

int mm_value(int id)
{
    return id >= 0 && id < MM_VALUES ? g_mm_v[id] : 0;
}

// A menu sound at the listener, heard through the menu's pause of the mix.
static void mm_sound(int id)
{
    if (g_sfx) {
        float pos[3], yaw = 0;
        snd_listener(pos, &yaw);
        sfx_play_ui(g_sfx, id, yaw);
    }
}

// No mm_load_page call is needed here, since the root page has only links and an accept row. The
// pause set here is lifted by mm_back at depth 0 or by a confirm row.
void mm_open(void)
{
    g_mm_depth = 1;
    g_mm_stack[0] = 0;
    g_mm_sel = 0;
    sfx_pause(g_sfx, 1);
}

// Goes up one level and puts the selection on the first row, not on the link that was followed.
// Leaving the last level resumes the mix.
static void mm_back(void)
{
    g_mm_depth = g_mm_depth > 0 ? g_mm_depth - 1 : 0;
    g_mm_sel = 0;
    if (g_mm_depth == 0) {
        sfx_pause(g_sfx, 0);
    }
}

static int clamp_vol(int32_t v)
{
    return v < 0 ? 0 : v > MM_VOL_FULL ? MM_VOL_FULL : static_cast<int>(v);
}

// Takes music, effects and voice in that order and changes only what is heard, not g_mm_vol or the
// file. That lets mm_step preview a slider and Escape put the committed volumes back.
void mm_apply_volumes(const int vol[3])
{
    if (g_sfx) {
        sfx_set_gains(g_sfx, static_cast<float>(vol[1]) / 65536.0f, static_cast<float>(vol[2]) / 65536.0f);
    }
    if (g_cd) {
        // Scales 0..65536 to 0..255: 32768 gives 127 and 65536 gives 255.
        int v = static_cast<int>(static_cast<int64_t>(clamp_vol(vol[0])) * 255 / 65536);
        sfx_lock(g_sfx);
        cdaudio_set_volume(g_cd, v, v);
        sfx_unlock(g_sfx);
    }
    // Set even without a mixer, so a voice volume of zero turns voices off outright.
    g_voice_off = vol[2] <= 0;
}

// Patches count values, values[i] going to offsets[i]. A failure leaves the settings already
// applied in memory as they are; only a failed write is reported.
void mm_write_cfg(const int *offsets, const int32_t *values, int count)
{
    char path[GLV_PATH];
    if (snd_path(path, sizeof path) != 0) {
        return;
    }
    if (sndcfg_patch(path, offsets, values, count) != 0) {
        fprintf(stderr, "menu: cannot write %s\n", path);
    }
}

// The looks the renderer option offers: the current one and every usable one, in look order.
static void mm_build_looks(void)
{
    static portcfg_settings s;
    portcfg_load(nullptr, &s);
    portcfg_resolve(&s, SDL_GetBasePath(), nullptr);
    g_mm_ned = 0;
    int cur = current_look();
    for (int look = 0; look < 3; look++) {
        // The current look is listed even if it fails the check, so mm_load_page can find it. With
        // look 0 current and only look 2 usable the list is {0, 2}, and option value 1 then means
        // look 2.
        if (look == cur || portcfg_vkr_look_ok(&s, look)) {
            g_mm_eds[g_mm_ned++] = look;
        }
    }
}

static void mm_load_volumes(void)
{
    // A music volume of -1 marks all three as not yet read. After the first read the committed
    // values in memory count, not the file.
    if (g_mm_vol[0] >= 0) {
        return;
    }
    // Full volume stands when the sound settings can't be read.
    g_mm_vol[0] = g_mm_vol[1] = g_mm_vol[2] = MM_VOL_FULL;
    snd_options snd;
    if (read_snd(&snd)) {
        g_mm_vol[0] = clamp_vol(sndcfg_get(&snd, SNDCFG_MUSIC));
        g_mm_vol[1] = clamp_vol(sndcfg_get(&snd, SNDCFG_EFFECTS));
        g_mm_vol[2] = clamp_vol(sndcfg_get(&snd, SNDCFG_VOICE));
    }
}

// Copies live settings into g_mm_v, turning "flat", "no texture" and "low" flags round so that 1
// is the On or High text. Pages without values just refresh the snapshot.
void mm_load_page(int page)
{
    if (page == 2 || page == 6) {
        g_mm_v[13] = g_dos_sky_smooth;
        // Without g_glr the sky and ground rows show On, and mm_commit_graphics then leaves the
        // view flags alone.
        g_mm_v[0] = g_glr ? 1 - (g_view.sky_flat != 0) : 1;
        g_mm_v[1] = g_glr ? 1 - (g_view.ground_flat != 0) : 1;
        if (g_mm_ned < 0) {
            mm_build_looks();
        }
        int cur = current_look();
        g_mm_v[2] = 0;
        for (int i = 0; i < g_mm_ned; i++) {
            if (g_mm_eds[i] == cur) {
                g_mm_v[2] = i;
            }
        }
        g_mm_v[3] = 0;
        g_mm_v[12] = 1 - (g_hud_wide != 0);
    } else if (page == 3) {
        mm_load_volumes();
        g_mm_v[4] = g_mm_vol[0];
        g_mm_v[5] = g_mm_vol[1];
        g_mm_v[6] = g_mm_vol[2];
    } else if (page == 4) {
        g_mm_v[7] = g_notex_actors == 0;
        g_mm_v[8] = g_notex_world == 0;
        g_mm_v[9] = g_lodq == 1;
        g_mm_v[10] = world3d_density_low == 0;
        g_mm_v[11] = g_sim_ok ? g_sim.explosion_chunks != 0 : 1;
    }
    // Must come after the values are filled in, or the renderer row would look changed on commit.
    memcpy(g_mm_old, g_mm_v, sizeof g_mm_old);
}

// Changes the pending value only. Links, labels and confirm rows match neither branch, so left and
// right do nothing on them.
void mm_step(int kind, int id, int d)
{
    if (id < 0 || id >= MM_VALUES) {
        return;
    }
    int &v = g_mm_v[id];
    if (kind == MM_SLIDER) {
        v = clamp_vol(v + d * MM_VOL_STEP);
        // The whole set is applied at once, so the slider is heard before it is accepted.
        const int vol[3] = {g_mm_v[4], g_mm_v[5], g_mm_v[6]};
        mm_apply_volumes(vol);
    } else if (kind == MM_OPTION) {
        // The number of choices: as many as there are looks for the renderer, one for Textures,
        // which pins it at 0, and two for the rest.
        int b = id == 2 ? std::max(g_mm_ned, 1) : id == 3 ? 1 : 2;
        // The second modulo keeps a step below zero in range: from 0 by -1 with three choices, -1
        // % 3 is -1, plus 3 is 2, the last choice.
        v = ((d + v) % b + b) % b;
    }
}

// Sets one field of the port settings file and saves it.
static void mm_save_setting(int hud_original, int dos_smooth)
{
    static portcfg_settings s;
    portcfg_load(nullptr, &s);
    if (hud_original >= 0) {
        s.hud_original = hud_original;
    }
    if (dos_smooth >= 0) {
        s.dos_smooth = dos_smooth;
    }
    if (portcfg_save(nullptr, &s) != 0) {
        fprintf(stderr, "settings: cannot write %s; the old file stays\n", portcfg_file());
        char in_way[1024];
        if (kz7_write_blocker(portcfg_file(), in_way, sizeof in_way)) {
            fprintf(stderr, "settings: %s stands in its way\n", in_way);
        }
    }
}

// Serves both graphics pages. The row a page doesn't show still holds the value loaded from the
// live setting, so committing it changes nothing.
static void mm_commit_graphics(void)
{
    if (g_glr) {
        g_view.sky_flat = 1 - g_mm_v[0];
        g_view.ground_flat = 1 - g_mm_v[1];
    }
    // Only a changed row raises a request, and it is passed on as a look number; the renderer
    // isn't switched here.
    if (g_mm_ned > 0 && g_mm_v[2] != g_mm_old[2] && g_mm_v[2] >= 0 && g_mm_v[2] < g_mm_ned) {
        g_mm_vkr_req = g_mm_eds[g_mm_v[2]];
    }
    if (g_mm_v[12] != 1 - (g_hud_wide != 0)) {
        g_hud_wide = 1 - g_mm_v[12];
        mm_save_setting(g_mm_v[12], -1);
    }
    if (g_mm_v[13] != g_dos_sky_smooth) {
        g_dos_sky_smooth = g_mm_v[13];
        mm_save_setting(-1, g_mm_v[13]);
    }
}

static void mm_commit_combat(void)
{
    g_notex_actors = 1 - g_mm_v[7];
    g_notex_world = 1 - g_mm_v[8];
    // Detail level 1 is High and 2 is Low, matching the test in mm_load_page; the same row also
    // drives the effects detail.
    g_lodq = g_mm_v[9] ? 1 : 2;
    fx_detail_low = 1 - g_mm_v[9];
    int low = 1 - g_mm_v[10];
    // Hiding parts and marking the world dirty happen only on a real change of density.
    if (low != world3d_density_low) {
        world3d_density_low = low;
        for (int i = 0; i < g_mech.part_count; i++) {
            if (g_mech.parts[i].low_density) {
                g_mech.parts[i].hidden = world3d_density_low;
            }
        }
        g_mm_world_dirty = 1;
    }
    if (g_sim_ok) {
        g_sim.explosion_chunks = g_mm_v[11];
    }
    if (getenv("KZ7_INSTALL_DIR")) {
        static const int off[5] = {20, 24, 28, 32, 36};
        int32_t val[5];
        for (int i = 0; i < 5; i++) {
            // Values 7 to 11 go to the five offsets in order, so Display detail, value 9, lands at
            // offset 28.
            val[i] = g_mm_v[7 + i] != 0;
        }
        mm_write_cfg(off, val, 5);
    }
}

void mm_commit_page(int page)
{
    if (page == 2 || page == 6) {
        mm_commit_graphics();
    } else if (page == 3) {
        // Storing before applying makes these the volumes that a later Escape on this page returns
        // to.
        g_mm_vol[0] = g_mm_v[4];
        g_mm_vol[1] = g_mm_v[5];
        g_mm_vol[2] = g_mm_v[6];
        mm_apply_volumes(g_mm_vol);
        if (getenv("KZ7_INSTALL_DIR")) {
            // The offsets follow the order of val, music, effects, voice, not ascending file
            // order.
            static const int off[3] = {12, 4, 8};
            const int32_t val[3] = {g_mm_vol[0], g_mm_vol[1], g_mm_vol[2]};
            mm_write_cfg(off, val, 3);
        }
    } else if (page == 4) {
        mm_commit_combat();
    }
}

// Runs a row: a link opens its page, accept commits and goes up, confirm ends the mission. Options
// and sliders do nothing here, so Enter on them has no effect.
void mm_activate(int i)
{
    const mm_page &p = MM_PAGE[mm_shown()];
    if (i < 0 || i >= p.count) {
        return;
    }
    const mm_item &it = p.items[i];
    if (it.kind == MM_LINK && g_mm_depth <= 7) {
        int page = it.value == 2 && g_tex_kind == 3 ? 6 : it.value;
        g_mm_stack[g_mm_depth++] = page;
        int sel = 0;
        // On the two confirmation pages this skips the label and starts on the confirm row.
        while (sel < MM_PAGE[page].count && MM_PAGE[page].items[sel].kind == MM_LABEL) {
            sel++;
        }
        g_mm_sel = sel;
        mm_load_page(page);
        mm_sound(225);
    } else if (it.kind == MM_ACCEPT) {
        // The commit has to precede mm_back, which changes the page mm_shown returns. On the root
        // page it commits nothing and the menu simply closes.
        mm_commit_page(mm_shown());
        mm_back();
    } else if (it.kind == MM_CONFIRM) {
        // Closes every level at once, so the mix is resumed here instead of through mm_back.
        g_mm_depth = 0;
        g_mm_sel = 0;
        sfx_pause(g_sfx, 0);
        if (it.value == 1) {
            g_mm_quit = 1;
        }
        if (g_world && g_sim_ok && !g_sim.over) {
            msim_end_now(&g_sim);
        }
    }
}

// The item numbered k (accept 0, others from 1 in page order), -1 none.
static int mm_numbered(const mm_page &p, int k)
{
    int n = 0;
    for (int i = 0; i < p.count; i++) {
        int kind = p.items[i].kind;
        if (kind == MM_ACCEPT && k == 0) {
            return i;
        }
        if (kind != MM_LABEL && kind != MM_ACCEPT && ++n == k) {
            return i;
        }
    }
    return -1;
}

static int mm_digit(SDL_Keycode key)
{
    if (key >= SDLK_0 && key <= SDLK_9) {
        return static_cast<int>(key - SDLK_0);
    }
    if (key >= SDLK_KP_1 && key <= SDLK_KP_9) {
        return static_cast<int>(key - SDLK_KP_1) + 1;
    }
    // Keypad 0 is tested apart because SDL places its key code after keypad 9, not before keypad
    // 1.
    return key == SDLK_KP_0 ? 0 : -1;
}

// The selection moved by d past labels and the "Textures" row.
static int mm_move(const mm_page &p, int sel, int d)
{
    int r = sel;
    for (int n = 0; n < p.count; n++) {
        // Adding count keeps the result non-negative when moving up: row 0 of six goes to (0 - 1 +
        // 6) % 6 = 5. On page 2, down from row 2 passes Textures and stops at row 4.
        r = (r + d + p.count) % p.count;
        const mm_item &it = p.items[r];
        if (it.kind != MM_LABEL && !(it.kind == MM_OPTION && it.value == 3)) {
            break;
        }
    }
    return r;
}

// Call it only while the menu is open: at depth 0 mm_shown still gives page 0, and the keys would
// act on it.
void mm_key(SDL_Keycode key, SDL_Keymod mod)
{
    int page = mm_shown(), sel = g_mm_sel;
    const mm_page &p = MM_PAGE[page];
    if (key == SDLK_ESCAPE) {
        // Sliders are the only rows heard before acceptance, so only this page has something to
        // undo; elsewhere the pending values are just dropped.
        if (page == 3 && g_mm_vol[0] >= 0) {
            mm_apply_volumes(g_mm_vol);
        }
        mm_back();
        return;
    }
    int digit = mm_digit(key);
    int shift = (mod & SDL_KMOD_SHIFT) != 0;
    // Shift+Tab fails the first test and falls through to the plain Tab test, which gives -1.
    int move = key == SDLK_DOWN || (key == SDLK_TAB && !shift) ? 1 : key == SDLK_UP || key == SDLK_TAB ? -1 : 0;
    if (key == SDLK_RIGHT || key == SDLK_SPACE || key == SDLK_LEFT) {
        if (sel < p.count) {
            mm_step(p.items[sel].kind, p.items[sel].value, key == SDLK_LEFT ? -1 : 1);
        }
    } else if (move && p.count > 0) {
        g_mm_sel = mm_move(p, sel, move);
    } else if (key == SDLK_RETURN || key == SDLK_KP_ENTER) {
        mm_activate(sel);
    } else if (digit >= 0) {
        int i = mm_numbered(p, digit);
        if (i >= 0 && !(p.items[i].kind == MM_OPTION && p.items[i].value == 3)) {
            g_mm_sel = i;
            if (p.items[i].kind == MM_OPTION || p.items[i].kind == MM_SLIDER) {
                // A digit both selects an option or slider and steps it forward once; other rows
                // run at once.
                mm_step(p.items[i].kind, p.items[i].value, 1);
            } else {
                mm_activate(i);
            }
        }
    } else {
        return;
    }
    // Sounds only when the selection moved within the same page; opening a page has its own sound
    // in mm_activate.
    if (g_mm_depth > 0 && mm_shown() == page && g_mm_sel != sel) {
        mm_sound(219);
    }
}

// ---------------------------------------------------------------------------
// The panel

static const float k_mm_grey[4] = {170 / 255.0f, 170 / 255.0f, 170 / 255.0f, 1};
static const float k_mm_red[4] = {211 / 255.0f, 0, 0, 1};
static const float k_mm_dim[4] = {85 / 255.0f, 85 / 255.0f, 85 / 255.0f, 1};
static const float k_mm_gold[4] = {121 / 255.0f, 97 / 255.0f, 0, 1};
static const float k_mm_black[4] = {0, 0, 0, 1};

// The value text of an option.
const char *mm_value_text(int id)
{
    int on = mm_value(id) != 0;
    switch (id) {
    case 2: {
        int v = g_mm_v[2];
        // "?" covers the time before the list of looks is built.
        return g_mm_ned > 0 && v >= 0 && v < g_mm_ned ? MM_VKR_TEXT[g_mm_eds[v]] : "?";
    }
    case 3: {
        int v = g_mm_v[2];
        // Textures has no choice of its own: its text follows the pending renderer row, showing
        // the second name only for look 2.
        int qv = g_mm_ned > 0 && v >= 0 && v < g_mm_ned && g_mm_eds[v] == 2;
        return MM_TX_TEXT[qv];
    }
    case 9:
    case 10:
        return MM_LOWHIGH[on];
    case 12:
        return MM_HUD_TEXT[on];
    case 13:
        return MM_DOSSKY_TEXT[on];
    default:
        return MM_OFFON[on];
    }
}

// A slider's end pieces, bar and knob, centred on y + 3.4.
static void mm_slider(float y, int value)
{
    const hud_sprite &l = g_mm_spr[1], &bar = g_mm_spr[2], &r = g_mm_spr[3], &knob = g_mm_spr[4];
    if (!bar.texture) {
        return;
    }
    // The pieces are drawn at the default magnification: in the 640 x 480
    // space that is 0.625 of their pixels on a 4:3 screen, and whatever the
    // mapping makes of it on another (a stretched low-resolution frame).
    const float mag = static_cast<float>(g_hud->win_h) / 768.0f / g_hud->s;
    auto wide = [&](const hud_sprite &sp) { return hud_px_x(g_hud, static_cast<float>(sp.w) * mag); };
    float yc = y + 3.4f;
    auto top = [&](const hud_sprite &sp) { return yc - hud_px_y(g_hud, static_cast<float>(sp.h) * mag) / 2; };
    float lw = wide(l), bw = wide(bar), kw = wide(knob);
    // The left edge of the bar; the knob's travel is measured from here.
    float a = 386.9f + lw;
    hud_draw_f(g_hud, &l, 386.9f, top(l), -1);
    hud_draw_f(g_hud, &bar, a, top(bar), -1);
    hud_draw_f(g_hud, &r, a + bw, top(r), -1);
    // The knob's centre, not its edge, marks the value: 32768 puts it at the middle of the bar. It
    // is drawn last so it lies over the bar.
    hud_draw_f(g_hud, &knob, a + static_cast<float>(value) * bw / 65536.0f - kw / 2, top(knob), -1);
}

static void mm_items(const mm_page &p)
{
    int number = 0;
    char num[16];
    for (int i = 0; i < p.count; i++) {
        const mm_item &it = p.items[i];
        float y = static_cast<float>(i) * 36.25f + 167.5f;
        const float *c = i == g_mm_sel ? k_mm_red : k_mm_grey;
        if (it.kind == MM_ACCEPT) {
            // The accept row has a fixed place whatever its index, the same height as row 5: 5 *
            // 36.25 + 167.5 = 348.75.
            hud_text(g_hud, 180, 348.75f, "0", c);
            hud_text(g_hud, 192, 348.75f, it.label, c);
            continue;
        }
        if (it.kind == MM_LABEL) {
            hud_text(g_hud, 192, y, it.label, k_mm_grey);
            continue;
        }
        // Only rows that aren't labels or accept use up a number, in step with mm_numbered.
        snprintf(num, sizeof num, "%d", ++number);
        if (it.kind == MM_OPTION && it.value == 3) {
            c = k_mm_dim;
        }
        hud_text(g_hud, 180, y, num, c);
        hud_text(g_hud, 192, y, it.label, c);
        if (it.kind == MM_OPTION) {
            hud_text(g_hud, 385.6f, y, mm_value_text(it.value), c);
        } else if (it.kind == MM_SLIDER && it.value >= 0 && it.value < MM_VALUES) {
            mm_slider(y, g_mm_v[it.value]);
        }
    }
}

void mm_draw(void)
{
    if (g_mm_depth <= 0 || !g_hud) {
        return;
    }
    if (!g_mm_spr_loaded && g_models) {
        for (int i = 0; i < 5; i++) {
            hud_sprite_load(g_hud, g_models, k_mm_sprite[i], 0, &g_mm_spr[i]);
        }
        // Set after one pass even if a sprite failed to load, so a missing one isn't tried again
        // each frame; the panel then falls back to a black rectangle.
        g_mm_spr_loaded = 1;
    }
    if (g_mm_spr[0].texture) {
        hud_draw_f(g_hud, &g_mm_spr[0], 160, 78, -1);
    } else {
        hud_rect(g_hud, 160, 78, 277.5f, 324, k_mm_black);
    }
    const mm_page &p = MM_PAGE[mm_shown()];
    hud_text(g_hud, 180, 113.75f, p.title, k_mm_grey);
    hud_line(g_hud, 179.5f, 122.5f, 180 + hud_text_width(g_hud, p.title), 122.5f, 1, k_mm_gold);
    mm_items(p);
}
