// glview_menu -- the in-mission menu's pages and keys, and the events phase's handler of one event.
#include "glview.h"
#include "glview_internal.h"

#include "ai.h"
#include "bwd.h"
#include "cdaudio.h"
#include "combat.h"
#include "datapath.h"
#include "fx.h"
#include "glr.h"
#include "hud.h"
#include "le.h"
#include "mech3d.h"
#include "mek.h"
#include "msim.h"
#include "portcfg.h"
#include "prj.h"
#include "render.h"
#include "rb_gpu.h"
#include "rb_shaders.h"
#include "sfx.h"
#include "simhash.h"
#include "skygnd.h"
#include "tex.h"
#include "wincompat.h"
#include "wtb.h"

#include <SDL3/SDL.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// ---------------------------------------------------------------------------
// In-mission menu: its pages and the keys that walk, open and confirm them.
// The drawing, the option values and what an accepted page changes come with
// the menu's own work (mm_draw, mm_load_page, mm_commit_page, mm_step and
// mm_apply_volumes do nothing yet).

enum { MM_LINK, MM_OPTION, MM_ACCEPT, MM_LABEL, MM_CONFIRM, MM_SLIDER };
enum { MM_DEPTH = 8 };

struct mm_item {
    int kind;
    const char *label;
    int value;
};
struct mm_page {
    const char *title;
    int count;
    mm_item items[6];
};

static const char k_mm_accept[] = "Accept (Esc to cancel)";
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

static int g_mm_stack[MM_DEPTH];
static int g_mm_sel;

static void mm_load_page(int) {}
static void mm_commit_page(int) {}
static void mm_step(int, int, int) {}

static int mm_shown(void)
{
    return g_mm_stack[g_mm_depth > 0 ? g_mm_depth - 1 : 0];
}

// A menu sound at the listener.
static void mm_sound(int id)
{
    if (g_sfx) {
        sfx_play_at3(g_sfx, id, 0, 0, 0, 0, 0);
    }
}

void mm_open(void)
{
    g_mm_depth = 1;
    g_mm_stack[0] = 0;
    g_mm_sel = 0;
    sfx_pause(g_sfx, 1);
}

static void mm_back(void)
{
    g_mm_depth = g_mm_depth > 0 ? g_mm_depth - 1 : 0;
    g_mm_sel = 0;
    if (g_mm_depth == 0) {
        sfx_pause(g_sfx, 0);
    }
}

static void mm_activate(int i)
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
        while (sel < MM_PAGE[page].count && MM_PAGE[page].items[sel].kind == MM_LABEL) {
            sel++;
        }
        g_mm_sel = sel;
        mm_load_page(page);
        mm_sound(225);
    } else if (it.kind == MM_ACCEPT) {
        mm_commit_page(mm_shown());
        mm_back();
    } else if (it.kind == MM_CONFIRM) {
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

void mm_key(SDL_Keycode key, SDL_Keymod mod)
{
    int page = mm_shown(), sel = g_mm_sel;
    const mm_page &p = MM_PAGE[page];
    if (key == SDLK_ESCAPE) {
        mm_back();
        return;
    }
    int digit = -1;
    if (key >= SDLK_0 && key <= SDLK_9) {
        digit = static_cast<int>(key - SDLK_0);
    } else if (key >= SDLK_KP_1 && key <= SDLK_KP_9) {
        digit = static_cast<int>(key - SDLK_KP_1) + 1;
    } else if (key == SDLK_KP_0) {
        digit = 0;
    }
    int shift = (mod & SDL_KMOD_SHIFT) != 0;
    int move = key == SDLK_DOWN || (key == SDLK_TAB && !shift) ? 1 : key == SDLK_UP || key == SDLK_TAB ? -1 : 0;
    if (sel < p.count && (key == SDLK_RIGHT || key == SDLK_SPACE || key == SDLK_LEFT)) {
        mm_step(p.items[sel].kind, p.items[sel].value, key == SDLK_LEFT ? -1 : 1);
    } else if (move && p.count > 0) {
        int r = sel;
        for (int n = 0; n < p.count; n++) {
            r = (r + move + p.count) % p.count;
            const mm_item &it = p.items[r];
            if (it.kind != MM_LABEL && !(it.kind == MM_OPTION && it.value == 3)) {
                break;
            }
        }
        g_mm_sel = r;
    } else if (key == SDLK_RETURN || key == SDLK_KP_ENTER) {
        mm_activate(sel);
    } else if (digit >= 0) {
        int i = mm_numbered(p, digit);
        if (i >= 0 && !(p.items[i].kind == MM_OPTION && p.items[i].value == 3)) {
            g_mm_sel = i;
            if (p.items[i].kind == MM_OPTION || p.items[i].kind == MM_SLIDER) {
                mm_step(p.items[i].kind, p.items[i].value, 1);
            } else {
                mm_activate(i);
            }
        }
    } else {
        return;
    }
    if (g_mm_depth > 0 && mm_shown() == page && g_mm_sel != sel) {
        mm_sound(219);
    }
}
