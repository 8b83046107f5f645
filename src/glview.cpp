// glview -- the mission simulator program: start-up, the frame loop, the mission end and its results, and the
// scripted test harness.
#include "glview.h"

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
// Program-wide state of the simulator (one instance per process)

static const char k_title[] = "Brasswalker 2: Cinderfall";
static const char k_usage[] = "usage: %s KZ7.PRJ TEXTURES.PRJ dos|quorvane [RECORD MISSION]\n";
// The record and mission when the command line names none (the model viewer
// then shows this unit): the simulation's default unit model (msim_default_mech)
// and the first mission scene the archive holds (default_mission).
static char g_default_record[17];
static char g_default_mission[5];

enum {
    GLV_PATH = 1100,     // composed file paths
    GLV_SND_BYTES = 60,  // bytes of KZ7SND.CFG the simulator reads
    GLV_DROP_END = 2859, // ms after the start tick when the launch picture ends
    GLV_DROP_MUSIC = 2000,
};
constexpr float GLV_EXIT_FADE = 1290.0f; // ms of simulation time of the end-of-mission fade

int g_world;                // 1 mission mode, 0 the model viewer
int g_sim_ok;               // msim_init succeeded
int g_tex_kind;             // 3 for the look "dos", 5 for "quorvane"
static int g_sim_kind;      // 3, or 5 with KZ7_TEST_SIM_LOOK "quorvane"
static int g_drop_dos;      // the look argument was "dos"
int g_dos_tc;               // the dos look drawn in true colour (the enhanced look)
static portcfg_settings g_cfg;
static int g_win_w, g_win_h;         // size asked for at window creation
static int g_win_cols, g_win_lines;  // the window's pixel size, every pass
static int g_out_w, g_out_h;         // the pass's output size
static int g_render_w, g_render_h;   // 0 x 0 native, else 320 x 200, 640 x 480, 1024 x 768
static int g_lr_fbo[2];              // the low-resolution frame and the 320 x 200 target
static int g_lr_w, g_lr_h;
static int g_running;
static int g_exit_code;
static glview_clock g_clock;
static int64_t g_look_skipped;  // ms spent inside run-time look switches
static int g_results_written;
static int32_t g_exit_fade_t0;  // simulation ms when the end fade began, -1 before
static glview_fade g_fade;
static float g_fade_level;
static int g_tone_id[2];        // tracking, lock; -1 before they were looked up
static int g_tone_on[2];
static uint32_t g_groups[3];
static int g_notex_actors, g_notex_world, g_voice_off;
int g_lodq;                 // detail quality 1, or 2 with the display detail off
static int g_show_objectives;
static int g_flash_n;           // hits counted for the damage flashes
static int32_t g_flash_last;    // simulation time of the previous pass
static int g_flash_dead;        // the death flash was started
static int g_flash_seen;        // a previous pass was counted
static float g_frame_ticks;     // the pass's length in ticks, for the HUD
static int g_eject_seen;        // the ejection state of the previous pass
static int g_ejected_seen;      // the player's ejected flag of the previous pass

// Start-up choices.
static const char *g_record;    // RECORD (points into argv)
static const char *g_mission;   // MISSION
static int g_win_forced;        // KZ7_SIZE, offscreen or a scripted run
static int g_aa;                // antialiasing level handed to the backend
static int g_syskeys_allow;
static int g_hud_wide;
static int g_dos_sky_smooth;
int g_cockpit_frame;            // KZ7_COCKPIT_FRAME for the scene list

// Resources, each released by teardown when set.
static prj_archive *g_models;
static prj_archive *g_textures;
static prj_archive *g_qv;       // the Quorvane archive
static prj_archive *g_fx_archive; // archive of the effect textures, when another one
static char g_models_path[1024];
static char g_qv_dir[1024];
static int g_sdl_video;
static int g_sdl_audio;
static SDL_Window *g_win;
static int g_gpu;
static int g_gpu_offscreen;     // the backend draws without the window (no swapchain)
static sfx_mixer *g_sfx;
glr_renderer *g_glr;            // the world renderer
glr_view g_view;                // the current view record
static cdaudio_disc *g_cd;
static int g_cd_track;          // the current CD track, 0 none

// Look requests (0 dos, 1 enhanced, 2 quorvane; -1 none).
static int g_look_req;
static int g_look_quiet;

// Launch picture.
static int g_drop_tex;          // main texture handle, 0 none
static int g_drop_texs[5];
static uint64_t g_drop_t0;      // SDL ticks (ms) when it was built
static float g_drop_level;
static int g_drop_music;

// Performance report.
static int g_perf;              // KZ7_PERF, read on the first pass
static int g_perf_read;
static uint64_t g_perf_t[5];    // pass start, world start, world end, before present, after present

// ---------------------------------------------------------------------------
// State of the phases that later parts of the host fill in; the loop and the
// harness read it at its start values until then.

mech3d_repr g_mech;             // the world model (or the viewer's model)
int g_have_mech;
static int g_camo, g_clan;
world3d_actor *g_actors;
int g_actor_count;
mech3d_repr g_pl;               // the player's unit model
int g_pl_ok;
static float g_pitch, g_throttle, g_pl_speed, g_twist_dem; // degrees, -1..1, cm/s, degrees
static int g_reverse, g_rand_n, g_sprx;
static int g_pow;               // 1 starting, 2 on, 3 shut down
static int g_paused, g_patrol, g_reload;
static int g_mm_depth, g_mm_quit, g_mm_vkr_req, g_mm_world_dirty;
static int g_cc_page;
int g_camode, g_cockpit;
float g_cam_eye[3];
static float g_cam_yaw;
uint32_t g_follow;
static int g_tgt_sel, g_tgt_thing, g_nav_sel, g_sel_weapon, g_cur_group, g_group_fire;
static int g_satmap, g_sat_i, g_radar_mode, g_radar_ri[3], g_hud_off, g_dmg_off, g_vport, g_tgtdisp;
int g_vision;
static int g_autopilot;
float g_zoom;
static uint8_t g_nav_seen[256];
float g_view_far;
static int g_viewer_linear;     // the viewer's texture filter
hud_context *g_hud;             // the HUD context, null without one

// Message lines of the HUD.
struct glv_msg_line {
    char text[96];
    int32_t end; // simulation ms
    int prio;
};
static glv_msg_line g_msg_line[2];
static float g_msg_t;           // messages active

// Cockpit values the state record prints; the cockpit phases keep them current.
struct glv_cockpit {
    int manual, nojump, immobile, attacks, near_unit, billboards;
    float gain, jolt, pkey;
    int aheld, bracket, rcl, dhdt;
    int heatbar, heats, heatx, thrbar, jetbar, jetsm;
    float orb[3], orbtilt, campitch;
    int lvl[3], dhits[2], snow[2], snow_n[2], snow_on[2], snow_flips[2];
    uint8_t hudc13[3];
    int hudslot;
    float poff;
    int poff_tr, pseq;
};
static glv_cockpit g_ck;

// ---------------------------------------------------------------------------
// Phases still to come: each has its final name and does nothing yet

// The controls: GAMEKEY.MAP, INPUT.MAP, the defaults, driver maps and devices.
static void im_load(void) {}
// The system-key state: blocked or free.
static void syskeys_update(int) {}
static void syskeys_restore(void) {}
// One SDL event of the events phase (devices, menu, command computer, pause,
// mouse, viewer controls, key commands); the loop itself handles quit. Of the
// key commands only the in-mission menu's keys exist yet (below).
static void event_handle(const SDL_Event *ev);
static void viewer_animate(void) {}
static void drop_screen_build(prj_archive *, const char *) {}
static void drop_screen_draw(SDL_Window *) {}
// The voice queue, the radio queue (null drains it), the start-up sounds,
// the player's status messages, the looping object sounds.
static void vq_drain(void) {}
static void on_radio(void *, const char *) {}
static void start_up_sounds(void) {}
static void hud_message_v2(const char *, int, int) {}
// A plain HUD message for ticks at a priority.
static void hud_message_ex(const char *, int, int) {}
// A positional sound (reverse and half flags).
static void snd_at(int, const float *, int, int) {}
static void player_messages(void) {}
static void obj_sounds(void) {}
static void red_flash(int, int32_t) {}
static void target_upkeep(void) {}
static int dos_tod_step(int32_t) { return 0; }
// Player control, movement, weapons and nav autopilot, with dt in seconds.
static void player_frame(float, float) {}
static void camera_frame(void) {}
// The HUD phase at the window's pixel size and its overlays.
static void hud_frame(int, int) {}
static void cc_draw(void) {}
static void mm_draw(void) {}
static void paused_draw(void) {}
static void msg_bar(int, int, int) {}
static void msg_text(int) {}
static void fade_draw(float) {}
// Hands the world model to the renderer again (camouflage, clan).
static void world_to_renderer(void);
// The 3D frame into the current target.
static void world_draw(int w, int h);

// ---------------------------------------------------------------------------
// Environment, composed paths and the sound options file

static int env_set(const char *name)
{
    return getenv(name) != nullptr;
}

int glview_path(char *out, size_t size, const char *dir, const char *name)
{
    int n = snprintf(out, size, "%s/%s", dir, name);
    if (n < 0 || static_cast<size_t>(n) >= size) {
        if (size) {
            out[0] = '\0';
        }
        fprintf(stderr, "path too long: %s/%s\n", dir, name);
        return -1;
    }
    return 0;
}

// The first 60 bytes of KZ7SND.CFG in KZ7_INSTALL_DIR: 1 when all of them
// were read, else 0 (no folder, no file, a short file).
static int read_snd(uint8_t out[GLV_SND_BYTES])
{
    const char *dir = getenv("KZ7_INSTALL_DIR");
    char path[GLV_PATH];
    if (!dir || glview_path(path, sizeof path, dir, "KZ7SND.CFG") != 0) {
        return 0;
    }
    FILE *f = fopen(path, "rb");
    if (!f) {
        return 0;
    }
    size_t n = fread(out, 1, GLV_SND_BYTES, f);
    fclose(f);
    return n == GLV_SND_BYTES;
}

static int32_t snd_value(const uint8_t *snd, int off)
{
    return static_cast<int32_t>(static_cast<uint32_t>(snd[off]) | static_cast<uint32_t>(snd[off + 1]) << 8 |
                                static_cast<uint32_t>(snd[off + 2]) << 16 |
                                static_cast<uint32_t>(snd[off + 3]) << 24);
}

// A float to int that saturates; NaN gives 0.
static int sat_int(double v)
{
    if (!(v == v)) {
        return 0;
    }
    if (v >= 2147483647.0) {
        return 2147483647;
    }
    if (v <= -2147483648.0) {
        return -2147483647 - 1;
    }
    return static_cast<int>(v);
}

// ---------------------------------------------------------------------------
// Time step, carried fraction, damage flashes and the start fade-in

float glview_speed_factor(const char *env, float settings_speed)
{
    float v = env ? static_cast<float>(atof(env)) : settings_speed;
    if (!(v >= 0.5f && v <= 1.5f)) {
        return 1.0f;
    }
    return v;
}

float glview_time_step(glview_clock *c, uint64_t now, int64_t skipped, float fixed, int halted)
{
    // Time spent inside a look switch is not game time: the previous stamp
    // moves forward by it.
    if (skipped != c->skipped_seen) {
        if (c->prev != 0) {
            c->prev += static_cast<uint64_t>(skipped - c->skipped_seen);
        }
        c->skipped_seen = skipped;
    }
    float dt = 0;
    if (c->prev != 0) {
        int64_t diff = static_cast<int64_t>(now - c->prev);
        dt = diff > 0 ? static_cast<float>(diff) / 1000.0f : 0.0f;
    }
    if (fixed > 0) {
        dt = fixed;
    } else {
        dt *= c->speed;
    }
    if (halted) {
        dt = 0;
    }
    c->prev = now;
    return dt;
}

int32_t glview_step_ms(double *frac, float dt)
{
    if (!(dt > 0)) {
        return 0;
    }
    double v = static_cast<double>(dt) * 1000.0 + *frac;
    int32_t ms = sat_int(v);
    *frac = v - ms;
    return ms;
}

int glview_flash_ticks(int n, int dos_look)
{
    int k = 3 * n;
    if (dos_look) {
        return k > 15 ? 364 : ((k * 65536 / 15) * 364 + 32768) / 65536;
    }
    return k > 15 ? 362 : static_cast<int>(static_cast<float>(k) * 0.06666667f * 362.0f);
}

float glview_fade_in(glview_fade *f, int32_t now)
{
    if (f->level >= 1.0f) {
        return 1.0f;
    }
    f->passes++;
    if (f->passes <= 2) {
        f->level = 0;
    } else if (f->passes == 3) {
        // The third pass's length sets how many passes make about 362 ticks.
        float d = static_cast<float>(now - f->t) * 0.182f;
        if (d <= 0) {
            f->steps = 20;
        } else if (d < 1) {
            f->steps = 10;
        } else {
            f->steps = sat_int(362.0f / d + 0.5f);
        }
        if (f->steps < 1) {
            f->steps = 1;
        }
        f->level = 0;
    } else {
        f->level = static_cast<float>(f->passes - 3) / static_cast<float>(f->steps);
        if (f->level > 1.0f) {
            f->level = 1.0f;
        }
    }
    f->t = now;
    return f->level;
}

// ---------------------------------------------------------------------------
// Low-resolution output geometry and weapon groups

glview_rect glview_lowres_dest(int W, int H, int src_w, int src_h, int tiny)
{
    int fw = W, fh = 3 * W / 4;
    if (W >= 4 * H / 3) {
        fw = 4 * H / 3;
        fh = H;
    }
    int dw = fw, dh = fh;
    if (!tiny) {
        int k = src_h > 0 ? fh / src_h : 0;
        if (k > 1) {
            dw = src_w * k;
            dh = src_h * k;
        }
    } else if (fh >= 480) {
        int q = fh / 240;
        dw = 320 * q;
        dh = 240 * q;
    }
    return glview_rect{(W - dw) / 2, (H - dh) / 2, dw, dh};
}

void glview_groups(const char *text, uint32_t groups[3])
{
    if (!text) {
        return;
    }
    const char *p = text;
    for (;;) {
        const char *end = strchr(p, ';');
        if (!end) {
            end = p + strlen(p);
        }
        std::string entry(p, static_cast<size_t>(end - p));
        int g = atoi(entry.c_str());
        size_t colon = entry.find(':');
        if (g >= 1 && g <= 3 && colon != std::string::npos) {
            size_t at = colon + 1;
            while (at < entry.size()) {
                uint32_t bit = 1u << (static_cast<uint32_t>(atoi(entry.c_str() + at)) & 31u);
                for (int i = 0; i < 3; i++) {
                    groups[i] &= ~bit;
                }
                groups[g - 1] |= bit;
                size_t comma = entry.find(',', at);
                if (comma == std::string::npos) {
                    break;
                }
                at = comma + 1;
            }
        }
        if (!*end) {
            break;
        }
        p = end + 1;
    }
}

// ---------------------------------------------------------------------------
// Test harness: state of the scripted run and the harness

int g_auto_on;                  // KZ7_AUTOPILOT: the scripted run
float g_auto_elapsed;           // seconds of the scripted run
float g_auto_dt;                // its fixed step, seconds
static float g_auto_secs;       // end time
static float g_auto_throttle, g_auto_twist;
static int g_auto_fire, g_auto_cockpit, g_auto_jet;
static char g_auto_shot[256];   // the final screenshot
static int g_test_viewer;       // KZ7_TEST_VIEWER was given
static float g_test_view[2], g_test_vhead;
static int g_keys_sent, g_mouse_sent;
static bool g_ks_copy[SDL_SCANCODE_COUNT];
static int g_dump_next;         // next listed dump time
static float g_dump_tick;       // next periodic dump time, -1 not started
static uint32_t g_shot_mask;
static int g_test_fired;
static int g_fire_prev[COMBAT_MAX_WEAPONS];
static int g_watch;             // the watched unit, -1 none
static float g_heat_pending;    // heat for the next frame, -1 none
static int g_fx_tested;
// Done masks of the timed actions, in the order they run.
static uint32_t g_timed_mask[20];
// Performance sums.
static double g_perf_sum[4];
static double g_perf_worst;
static int g_perf_frames;
static uint64_t g_perf_window;
static int g_perf_named;

// The autopilot's scripted values, set up at start-up.
static void test_autopilot_setup(void)
{
    g_auto_dt = 1.0f / 30.0f;
    const char *v = getenv("KZ7_AUTOPILOT");
    if (v) {
        float secs = 0, thr = 0, twist = 0;
        int fire = 0, cockpit = 0, jet = 0;
        char shot[256] = "autopilot.ppm";
        int n = sscanf(v, "%f,%f,%f,%d,%255[^,],%d,%d", &secs, &thr, &twist, &fire, shot, &cockpit, &jet);
        if (n > 3) {
            g_auto_on = 1;
            g_auto_secs = secs;
            g_auto_throttle = thr;
            g_auto_twist = twist;
            g_auto_fire = fire;
            g_auto_cockpit = cockpit;
            g_auto_jet = jet;
            snprintf(g_auto_shot, sizeof g_auto_shot, "%s", shot);
        }
    }
    const char *fps = getenv("KZ7_TEST_FPS");
    if (fps && atof(fps) >= 1.0) {
        g_auto_dt = static_cast<float>(1.0 / atof(fps));
    }
    const char *tv = getenv("KZ7_TEST_VIEWER");
    if (tv && !g_world) {
        g_test_viewer = 1;
        sscanf(tv, "%f,%f,%f", &g_test_view[0], &g_test_view[1], &g_test_vhead);
    }
}

// ---------------------------------------------------------------------------
// Test harness: timed entries, key names and scripted input

int test_entries(const char *value, test_entry *out, int max)
{
    if (max > TEST_MAX_ENTRIES) {
        max = TEST_MAX_ENTRIES;
    }
    int n = 0;
    const char *p = value;
    while (p && *p && n < max) {
        const char *comma = strchr(p, ',');
        const char *colon = strchr(p, ':');
        if (!colon || (comma && colon > comma)) {
            break;
        }
        out[n].t = static_cast<float>(atof(p));
        out[n].args = colon + 1;
        n++;
        p = comma ? comma + 1 : nullptr;
    }
    return n;
}

int test_timed(const char *name, uint32_t *mask, void (*action)(const char *args))
{
    const char *v = getenv(name);
    if (!v) {
        return 0;
    }
    test_entry e[TEST_MAX_ENTRIES];
    int n = test_entries(v, e, TEST_MAX_ENTRIES);
    int ran = 0;
    for (int i = 0; i < n; i++) {
        uint32_t bit = 1u << i;
        if (g_auto_elapsed >= e[i].t && !(*mask & bit)) {
            *mask |= bit;
            action(e[i].args);
            ran++;
        }
    }
    return ran;
}

struct test_key_name {
    const char *name;
    SDL_Keycode key;
};
static const test_key_name k_key_names[32] = {
    {"esc", SDLK_ESCAPE},         {"up", SDLK_UP},
    {"down", SDLK_DOWN},          {"left", SDLK_LEFT},
    {"right", SDLK_RIGHT},        {"space", SDLK_SPACE},
    {"enter", SDLK_RETURN},       {"tab", SDLK_TAB},
    {"comma", SDLK_COMMA},        {"period", SDLK_PERIOD},
    {"minus", SDLK_MINUS},        {"equal", SDLK_EQUALS},
    {"backslash", SDLK_BACKSLASH}, {"semicolon", SDLK_SEMICOLON},
    {"quote", SDLK_APOSTROPHE},   {"backquote", SDLK_GRAVE},
    {"backspace", SDLK_BACKSPACE}, {"kpenter", SDLK_KP_ENTER},
    {"home", SDLK_HOME},          {"end", SDLK_END},
    {"pageup", SDLK_PAGEUP},      {"pagedown", SDLK_PAGEDOWN},
    {"delete", SDLK_DELETE},      {"insert", SDLK_INSERT},
    {"numlock", SDLK_NUMLOCKCLEAR}, {"kpdivide", SDLK_KP_DIVIDE},
    {"kpmultiply", SDLK_KP_MULTIPLY}, {"kp5", SDLK_KP_5},
    {"kp9", SDLK_KP_9},           {"kp7", SDLK_KP_7},
    {"slash", SDLK_SLASH},        {"pause", SDLK_PAUSE},
};

uint32_t test_keycode(const char *text, int *mods)
{
    static const struct {
        const char *prefix;
        int bit;
    } k_prefixes[3] = {{"ctrl+", SDL_KMOD_LCTRL}, {"shift+", SDL_KMOD_LSHIFT}, {"alt+", SDL_KMOD_LALT}};
    int m = 0;
    for (int again = 1; again;) {
        again = 0;
        for (const auto &pre : k_prefixes) {
            size_t n = strlen(pre.prefix);
            if (strncmp(text, pre.prefix, n) == 0) {
                m |= pre.bit;
                text += n;
                again = 1;
            }
        }
    }
    if (mods) {
        *mods = m;
    }
    for (const test_key_name &k : k_key_names) {
        if (strcmp(text, k.name) == 0) {
            return k.key;
        }
    }
    if ((text[0] == 'F' || text[0] == 'f') && text[1] >= '1' && text[1] <= '9') {
        int f = atoi(text + 1);
        if (f >= 1 && f <= 12) {
            return SDLK_F1 + static_cast<SDL_Keycode>(f - 1);
        }
    }
    return static_cast<unsigned char>(text[0]);
}

// The scancode of a key name for held keys; SDL_SCANCODE_UNKNOWN when none.
static SDL_Scancode test_scancode(uint32_t key)
{
    SDL_Scancode sc = SDL_GetScancodeFromKey(key, nullptr);
    return sc < SDL_SCANCODE_COUNT ? sc : SDL_SCANCODE_UNKNOWN;
}

const bool *test_ks(void)
{
    int n = 0;
    const bool *ks = SDL_GetKeyboardState(&n);
    const char *hold = getenv("KZ7_HOLD");
    if (!g_auto_on || !hold) {
        return ks;
    }
    memset(g_ks_copy, 0, sizeof g_ks_copy);
    if (ks) {
        memcpy(g_ks_copy, ks, sizeof(bool) * static_cast<size_t>(n < SDL_SCANCODE_COUNT ? n : SDL_SCANCODE_COUNT));
    }
    for (const char *p = hold; p && *p;) {
        float t0 = 0, t1 = 0;
        char name[32] = "";
        if (sscanf(p, "%f-%f:%31[^,]", &t0, &t1, name) != 3) {
            break;
        }
        if (t0 <= g_auto_elapsed && g_auto_elapsed < t1) {
            int mods = 0;
            SDL_Scancode sc = test_scancode(test_keycode(name, &mods));
            if (sc != SDL_SCANCODE_UNKNOWN) {
                g_ks_copy[sc] = true;
            }
            if (mods & SDL_KMOD_LCTRL) {
                g_ks_copy[SDL_SCANCODE_LCTRL] = true;
            }
            if (mods & SDL_KMOD_LSHIFT) {
                g_ks_copy[SDL_SCANCODE_LSHIFT] = true;
            }
            if (mods & SDL_KMOD_LALT) {
                g_ks_copy[SDL_SCANCODE_LALT] = true;
            }
        }
        p = strchr(p, ',');
        p = p ? p + 1 : nullptr;
    }
    return g_ks_copy;
}

static uint32_t window_id(void)
{
    return g_win ? SDL_GetWindowID(g_win) : 0;
}

void test_input(void)
{
    // KZ7_MOUSE: "t:dx:dy" entries in order; a later one waits for the earlier.
    const char *mouse = getenv("KZ7_MOUSE");
    int i = 0;
    for (const char *p = mouse; p && *p; i++) {
        float t = 0;
        int dx = 0, dy = 0;
        if (sscanf(p, "%f:%d:%d", &t, &dx, &dy) != 3) {
            break;
        }
        if (i >= g_mouse_sent) {
            if (g_auto_elapsed < t) {
                break;
            }
            SDL_Event ev;
            SDL_zero(ev);
            ev.type = SDL_EVENT_MOUSE_MOTION;
            ev.motion.windowID = window_id();
            ev.motion.xrel = static_cast<float>(dx);
            ev.motion.yrel = static_cast<float>(dy);
            SDL_PushEvent(&ev);
            g_mouse_sent = i + 1;
        }
        p = strchr(p, ',');
        p = p ? p + 1 : nullptr;
    }
    if (!g_auto_on) {
        return;
    }
    // KZ7_KEYS: "t:key" entries, key downs only.
    const char *keys = getenv("KZ7_KEYS");
    i = 0;
    for (const char *p = keys; p && *p; i++) {
        float t = 0;
        char name[32] = "";
        if (sscanf(p, "%f:%31[^,]", &t, name) != 2) {
            break;
        }
        if (i >= g_keys_sent) {
            if (g_auto_elapsed < t) {
                break;
            }
            int mods = 0;
            SDL_Event ev;
            SDL_zero(ev);
            ev.type = SDL_EVENT_KEY_DOWN;
            ev.key.windowID = window_id();
            ev.key.key = test_keycode(name, &mods);
            ev.key.scancode = SDL_GetScancodeFromKey(ev.key.key, nullptr);
            ev.key.mod = static_cast<SDL_Keymod>(mods);
            ev.key.down = true;
            SDL_PushEvent(&ev);
            g_keys_sent = i + 1;
        }
        p = strchr(p, ',');
        p = p ? p + 1 : nullptr;
    }
}

void test_dump_parse(const char *value, test_dump_plan *out)
{
    memset(out, 0, sizeof *out);
    if (!value) {
        return;
    }
    if (value[0] == '/') {
        out->periodic = 1;
        out->period = static_cast<float>(atof(value + 1));
        if (!(out->period > 0)) {
            out->period = 1.0f;
        }
        return;
    }
    for (const char *p = value; p && *p && out->count < TEST_MAX_ENTRIES;) {
        out->times[out->count++] = static_cast<float>(atof(p));
        p = strchr(p, ',');
        p = p ? p + 1 : nullptr;
    }
}

// ---------------------------------------------------------------------------
// Test harness: the state hash

uint64_t test_fnv1a(uint64_t h, const void *data, size_t n)
{
    return simhash_fnv1a(h, data, n);
}

int test_hash_layouts_ok(char *why, size_t len)
{
    return simhash_layouts_ok(why, len);
}

struct hash_run {
    uint64_t h;
    int trace;
};

static void hash_note(hash_run *r, const char *name)
{
    if (r->trace) {
        printf("SHC %s %016llx\n", name, static_cast<unsigned long long>(r->h));
    }
}

static void hash_note_cb(void *user, const char *name, uint64_t h)
{
    hash_run *r = static_cast<hash_run *>(user);
    r->h = h;
    hash_note(r, name);
}

static void hash_bytes(hash_run *r, const char *name, const void *p, size_t n)
{
    r->h = simhash_fnv1a(r->h, p, n);
    hash_note(r, name);
}

static int clamp_count(int n, int max)
{
    return n < 0 ? 0 : n > max ? max : n;
}

uint64_t test_simhash(int trace)
{
    hash_run r = {TEST_FNV_BASIS, trace};
    r.h = simhash_state(&g_sim, r.h, trace ? hash_note_cb : nullptr, &r);
    if (g_have_mech && g_mech.parts) {
        for (int k = 0; k < g_mech.part_count; k++) {
            const mech3d_part &p = g_mech.parts[k];
            if (p.path_driven) {
                hash_bytes(&r, "&(g_mech.parts[k].pos)", p.pos, 12);
                hash_bytes(&r, "&(g_mech.parts[k].hidden)", &p.hidden, 4);
            }
        }
    }
    hash_bytes(&r, "&(g_pl.origin)", g_pl.origin, 12);
    hash_bytes(&r, "&(g_pl.heading)", &g_pl.heading, 4);
    hash_bytes(&r, "&(g_pl.twist)", &g_pl.twist, 4);
    hash_bytes(&r, "&(g_pitch)", &g_pitch, 4);
    hash_bytes(&r, "&(g_throttle)", &g_throttle, 4);
    hash_bytes(&r, "&(g_pl_speed)", &g_pl_speed, 4);
    hash_bytes(&r, "&(g_rand_n)", &g_rand_n, 4);
    hash_bytes(&r, "&(g_sprx)", &g_sprx, 4);
    return r.h;
}

// ---------------------------------------------------------------------------
// Test harness: screenshots

int test_write_ppm(const char *path, int w, int h, const uint8_t *rgb)
{
    FILE *f = fopen(path, "wb");
    if (!f) {
        return -1;
    }
    int ok = fprintf(f, "P6\n%d %d\n255\n", w, h) > 0;
    size_t row = static_cast<size_t>(w) * 3;
    for (int y = h - 1; ok && y >= 0; y--) {
        ok = fwrite(rgb + static_cast<size_t>(y) * row, 1, row, f) == row;
    }
    if (fclose(f) != 0) {
        ok = 0;
    }
    return ok ? 0 : -1;
}

// Reads the current target's w x h pixels and writes them to path; skipped
// when the pixels cannot be allocated or the file cannot be written.
static void test_shot(const char *path, int w, int h)
{
    if (w <= 0 || h <= 0) {
        return;
    }
    size_t n = static_cast<size_t>(w) * static_cast<size_t>(h) * 3;
    uint8_t *px = static_cast<uint8_t *>(malloc(n));
    if (!px) {
        return;
    }
    rb_read_rgb(0, 0, w, h, px);
    if (test_write_ppm(path, w, h, px) != 0) {
        fprintf(stderr, "shot: cannot write %s\n", path);
    }
    free(px);
}

// ---------------------------------------------------------------------------
// Test harness: the state record

// Appends printf text to a line.
static void addf(std::string *s, const char *fmt, ...)
{
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (n < 0) {
        return;
    }
    if (static_cast<size_t>(n) < sizeof buf) {
        s->append(buf, static_cast<size_t>(n));
        return;
    }
    std::string big(static_cast<size_t>(n) + 1, '\0');
    va_start(ap, fmt);
    vsnprintf(&big[0], big.size(), fmt, ap);
    va_end(ap);
    big.resize(static_cast<size_t>(n));
    s->append(big);
}

static int unit_count(void)
{
    return g_sim.units ? clamp_count(g_sim.unit_count, 1 << 20) : 0;
}

// Unit k exists: its record was set up.
static int unit_exists(int k)
{
    return k >= 0 && k < unit_count() && (!g_sim.unit_valid || g_sim.unit_valid[k]);
}

static int unit_friendly(int k)
{
    return g_sim.mechs && k >= 0 && k < g_sim.unit_count && g_sim.mechs[k].friendly;
}

static int gone_bits(int entry)
{
    return g_sim.blow_off_masks ? g_sim.blow_off_masks[entry] & 0xff : 0;
}

static float unit_range(int k)
{
    if (!g_sim.mechs || k < 0 || k >= g_sim.unit_count) {
        return -1;
    }
    const int32_t *o = g_sim.mechs[k].repr.origin;
    float dx = static_cast<float>(o[0]) - g_sim.player[0];
    float dz = static_cast<float>(o[2]) - g_sim.player[2];
    return sqrtf(dx * dx + dz * dz);
}

static void dump_head(std::string *s, const char *tag)
{
    const combat_unit &p = g_sim.player_unit;
    int enemies = 0, enemies_dead = 0, lost = 0, enemies_intact = 0;
    for (int k = 0; k < unit_count(); k++) {
        if (!unit_exists(k)) {
            continue;
        }
        const combat_unit &u = g_sim.units[k];
        if (unit_friendly(k)) {
            lost += u.dead != 0;
        } else {
            enemies++;
            enemies_dead += u.dead != 0;
            enemies_intact += u.intact != 0;
        }
    }
    int tgt = g_tgt_sel;
    int tgt_ok = unit_exists(tgt);
    addf(s,
         "STATE %s t=%.2f now=%d pow=%d shut=%d pend=%d ovr=%d manual=%d dead=%d heat=%.1f kmh=%.1f "
         "heading=%.1f twist=%.1f pitch=%.1f throttle=%.2f x=%d z=%d y=%.0f vy=%.2f fuel=%.0f jets=%d nojump=%d "
         "gone=0x%02x immobile=%d gain=%.2f health=%d ",
         tag, g_auto_elapsed, g_sim.now, g_pow, p.shutdown, p.shutdown_pending, p.override, g_ck.manual, p.dead,
         p.heat, g_pl_speed * 0.036f, g_pl.heading, g_pl.twist, g_pitch, g_throttle, g_pl.origin[0],
         g_pl.origin[2], p.jet_y, p.jet_vy, p.jet_fuel, p.jets, g_ck.nojump, gone_bits(0), g_ck.immobile, g_ck.gain,
         combat_health(&p));
    addf(s,
         "tgt=%d tgt_dead=%d tgt_health=%d tgt_range=%.0f thing=%d thing_hp=%d aim=%d sel=%d group=%d curgrp=%d "
         "lock=0x%x attacks=%d shots=%d hits=%d ",
         tgt, tgt_ok ? g_sim.units[tgt].dead : -1, tgt_ok ? combat_health(&g_sim.units[tgt]) : -1,
         tgt_ok ? unit_range(tgt) : -1.0f, g_tgt_thing, -1, g_sim.reticle_actor, g_sel_weapon, g_group_fire,
         g_cur_group, g_sim.player_lock, g_ck.attacks, g_sim.shot_count, g_sim.hits);
    addf(s,
         "vision=%d hud_off=%d satmap=%d radar_mode=%d radar_i=%d sat_i=%d vport=%d tgtdisp=%d dmg_off=%d menu=%d "
         "cc=%d autopilot=%d nav=%d ending=%d over=%d outcome=%d lost=%d enemies=%d enemies_dead=%d "
         "bld_destroyed=%d msg=%d fired=%d camode=%d ejected=%d intact=%d autoeject=%d cam_x=%.0f cam_y=%.0f "
         "cam_z=%.0f cam_yaw=%.1f follow=%u enemies_intact=%d weapons=",
         g_vision, g_hud_off, g_satmap, g_radar_mode, g_radar_ri[clamp_count(g_radar_mode, 2)], g_sat_i, g_vport,
         g_tgtdisp, g_dmg_off, g_mm_depth, g_cc_page, g_autopilot, g_nav_sel, g_sim.ending, g_sim.over,
         g_sim.outcome, lost, enemies, enemies_dead, g_sim.buildings_destroyed, g_msg_t > 0, g_test_fired, g_camode,
         p.ejected, p.intact, combat_auto_eject(), g_cam_eye[0], g_cam_eye[1], g_cam_eye[2], g_cam_yaw, g_follow,
         enemies_intact);
    int weapons = clamp_count(p.weapon_count, COMBAT_MAX_WEAPONS);
    for (int i = 0; i < weapons; i++) {
        const combat_weapon &w = p.weapons[i];
        addf(s, "%s%d:%d:%d:%d", i ? ";" : "", w.kind, w.state, w.location, w.ammo);
    }
}

static void dump_cockpit(std::string *s)
{
    const combat_unit &p = g_sim.player_unit;
    addf(s, " lvl=%d,%d,%d dhits=%d,%d snow=%d,%d snow_n=%d,%d snow_on=%d,%d snow_flips=%d,%d", g_ck.lvl[0],
         g_ck.lvl[1], g_ck.lvl[2], g_ck.dhits[0], g_ck.dhits[1], g_ck.snow[0], g_ck.snow[1], g_ck.snow_n[0],
         g_ck.snow_n[1], g_ck.snow_on[0], g_ck.snow_on[1], g_ck.snow_flips[0], g_ck.snow_flips[1]);
    float exitfade = 0;
    if (g_exit_fade_t0 >= 0) {
        exitfade = static_cast<float>(g_sim.now - g_exit_fade_t0) / GLV_EXIT_FADE;
        exitfade = exitfade > 1 ? 1 : exitfade;
    }
    // The names are fixed arrays: printed up to their size, terminated or not.
    addf(s, " near=%d pmech=%.*s pload=%.*s billboards=%d", g_ck.near_unit,
         static_cast<int>(sizeof g_sim.player_chassis), g_sim.player_chassis,
         static_cast<int>(sizeof g_sim.player_loadout), g_sim.player_loadout, g_ck.billboards);
    addf(s, " viewfar=%.0f exitfade=%.2f", g_view_far, exitfade);
    addf(s, " fade=%.3f gnd=%.0f lvy=%.2f jolt=%.2f", g_fade_level, p.ground_y, p.land_vy, g_ck.jolt);
    addf(s, " pkey=%.3f aheld=%d bracket=%d zoom=%.2f", g_ck.pkey, g_ck.aheld, g_ck.bracket, g_zoom);
    addf(s, " rcl=%d dhdt=%d", g_ck.rcl, g_ck.dhdt);
    addf(s, " heatbar=%d heats=%d heatx=%d thrbar=%d jetbar=%d jetsm=%d", g_ck.heatbar, g_ck.heats, g_ck.heatx,
         g_ck.thrbar, g_ck.jetbar, g_ck.jetsm);
    addf(s, " orb=%.0f,%.0f,%.1f orbtilt=%.2f campitch=%.2f radar_ri=%d,%d,%d heat=%.2f pending=%d shut=%d",
         g_ck.orb[0], g_ck.orb[1], g_ck.orb[2], g_ck.orbtilt, g_ck.campitch, g_radar_ri[0], g_radar_ri[1],
         g_radar_ri[2], p.heat, p.shutdown_pending, p.shutdown);
    uint32_t seen = 0;
    for (int i = 0; i < 32; i++) {
        seen |= g_nav_seen[i] ? 1u << i : 0u;
    }
    addf(s, " navseen=0x%x", seen);
}

static void dump_units(std::string *s)
{
    addf(s, " erng=");
    for (int k = 0; k < unit_count(); k++) {
        float r = -1;
        if (unit_exists(k) && !g_sim.units[k].dead && g_sim.ai_mechs) {
            r = g_sim.ai_mechs[k].engage_range;
        }
        addf(s, "%s%.0f", k ? "," : "", r);
    }
    addf(s, " uwpn=");
    for (int k = 0; k < unit_count(); k++) {
        addf(s, "%s%d", k ? "," : "", unit_exists(k) ? g_sim.units[k].weapon_count : -1);
    }
    addf(s, " poff=%.2f poff_tr=%d pseq=%d", g_ck.poff, g_ck.poff_tr, g_ck.pseq);
    const char *watch = getenv("KZ7_WATCH_ACTOR");
    int w = watch ? atoi(watch) : -1;
    if (watch && unit_exists(w) && g_sim.mechs) {
        const world3d_actor &a = g_sim.mechs[w];
        const ai_mech *am = g_sim.ai_mechs ? &g_sim.ai_mechs[w] : nullptr;
        const anim_player *ap = g_sim.anim ? &g_sim.anim[w] : nullptr;
        addf(s, " w_key=%.3f w_seq=%d w_on=%d w_thr=%.3f w_x=%d w_z=%d w_hd=%.1f w_st=%d", a.pose_frame,
             ap ? ap->sequence : -1, ap ? ap->running : 0, am ? am->throttle : 0.0f, a.repr.origin[0],
             a.repr.origin[2], a.repr.heading, am ? am->state : -1);
    }
    const char *kill = getenv("KZ7_KILL_ACTOR");
    int kv = kill ? atoi(kill) : -1;
    if (kill && unit_exists(kv)) {
        addf(s, " k_key=%.3f k_dead=%d k_gone=0x%02x", g_sim.mechs ? g_sim.mechs[kv].pose_frame : 0.0f,
             g_sim.units[kv].dead, gone_bits(kv + 1));
    }
}

static void dump_tail(std::string *s)
{
    addf(s, " objs=");
    const mtbl_logic &L = g_sim.logic;
    int n = 0;
    int nodes = clamp_count(L.tables[0].count, MTBL_MAX_NODES);
    for (int i = 0; i < nodes; i++) {
        int st = L.state[0][i];
        if (st == 5 || st == 6) {
            addf(s, "%s%d:%d:%d", n ? "," : "", i, st, L.ended[0][i]);
            n++;
        }
    }
    if (!n) {
        addf(s, "-");
    }
    addf(s, " hudc13=0x%02x%02x%02x hudslot=%d", g_ck.hudc13[0], g_ck.hudc13[1], g_ck.hudc13[2], g_ck.hudslot);
    addf(s, " parmor=");
    for (int i = 0; i < MSIM_LOCATIONS; i++) {
        addf(s, "%s%.1f", i ? "," : "", g_sim.player_unit.armor_front[i]);
    }
    if (unit_exists(g_watch)) {
        const combat_unit &u = g_sim.units[g_watch];
        const int32_t *o = g_sim.mechs ? g_sim.mechs[g_watch].repr.origin : nullptr;
        addf(s, " a_y=%.0f a_vy=%.2f a_ground=%.0f a_gone=0x%02x a_health=%d a_x=%d a_z=%d a_dead=%d a_armor=",
             u.jet_y, u.jet_vy, u.ground_y, gone_bits(g_watch + 1), combat_health(&u), o ? o[0] : 0, o ? o[2] : 0,
             u.dead);
        for (int i = 0; i < MSIM_LOCATIONS; i++) {
            addf(s, "%s%.1f", i ? "," : "", u.armor_front[i]);
        }
    }
}

void test_dump(const char *tag)
{
    std::string s;
    dump_head(&s, tag);
    dump_cockpit(&s);
    dump_units(&s);
    dump_tail(&s);
    s += '\n';
    fputs(s.c_str(), stdout);
    fflush(stdout);
}

// ---------------------------------------------------------------------------
// Test harness: timed test actions

static int g_display_dmg[26]; // damage level of each cockpit display

// n of a count argument, bounded so that a typing slip cannot stall the run.
static int bounded_count(int n)
{
    return n < 0 ? 0 : n > 10000 ? 10000 : n;
}

static void act_phit(const char *a)
{
    int loc = 0, weapon = 0, count = 0;
    if (sscanf(a, "%d:%d:%d", &loc, &weapon, &count) == 3 && weapon >= 0 && weapon < SIM_WEAPON_KINDS) {
        for (int i = 0; i < bounded_count(count); i++) {
            combat_hit(&g_sim.player_unit, weapon, loc, 180.0f, &g_sim.rng);
        }
    }
}

static void act_node_ok(const char *a)
{
    int n = atoi(a);
    if (n >= 0 && n < clamp_count(g_sim.logic.tables[0].count, MTBL_MAX_NODES)) {
        g_sim.logic.state[0][n] = 5;
        g_sim.logic.ended[0][n] = g_sim.now;
    }
}

static void act_ahit(const char *a)
{
    int unit = -1, loc = 0, weapon = 0, count = 0;
    if (sscanf(a, "%d:%d:%d:%d", &unit, &loc, &weapon, &count) == 4 && unit_exists(unit) && weapon >= 0 &&
        weapon < SIM_WEAPON_KINDS) {
        for (int i = 0; i < bounded_count(count) && !g_sim.units[unit].dead; i++) {
            combat_hit(&g_sim.units[unit], weapon, loc, 180.0f, &g_sim.rng);
        }
    }
}

// A test shot along +z past a unit: waits for the collision world's test shot.
static void act_shotseg(const char *) {}
// The unit's line of fire: waits for the collision world's fire-line test.
static void act_fireline(const char *) {}

static void act_watch(const char *a)
{
    int n = atoi(a);
    if (n >= 0 && n < unit_count()) {
        g_watch = n;
    }
}

static void act_parmor(const char *a)
{
    float f = static_cast<float>(atof(a));
    if (f > 0) {
        combat_set_armor_mult(&g_sim.player_unit, f);
    }
}

static void set_player_heat(float h)
{
    g_sim.player_unit.heat = h;
    g_sim.player_unit.heat_prev = h;
}

static void act_heat(const char *a)
{
    set_player_heat(static_cast<float>(atof(a)));
    const char *slash = strchr(a, '/');
    const char *comma = strchr(a, ',');
    if (slash && (!comma || slash < comma)) {
        g_heat_pending = static_cast<float>(atof(slash + 1));
    }
}

static void act_kill_all(const char *)
{
    for (int k = 0; k < unit_count(); k++) {
        if (unit_exists(k) && !unit_friendly(k) && (!g_sim.mechs || g_sim.mechs[k].alliance != 2)) {
            g_sim.units[k].dead = 1;
        }
    }
}

// A unit's power state: waits for the simulation's power test.
static void act_apower(const char *) {}

static void act_rng(const char *a)
{
    g_sim.rng = static_cast<uint32_t>(strtoul(a, nullptr, 0));
}

static void act_display(const char *a)
{
    int d = -1, level = 0;
    if (sscanf(a, "%d:%d", &d, &level) == 2 && d >= 0 && d < 26) {
        g_display_dmg[d] = level;
    }
}

// The unit stops: its AI drives nowhere (the movement's own immobile switch
// joins with the movement module).
static void act_immobile(const char *a)
{
    int n = atoi(a);
    if (unit_exists(n) && g_sim.ai_mechs) {
        ai_mech &am = g_sim.ai_mechs[n];
        am.throttle = 0;
        am.speed = 0;
        am.drive_throttle = 0;
        am.drive_speed = 0;
        am.man_moving = 0;
    }
}

// Every weapon slot of the unit loses its weapon (the mode value of ":n"
// joins with the combat step's unit records).
static void act_disarm(const char *a)
{
    int n = atoi(a);
    if (unit_exists(n)) {
        combat_unit &u = g_sim.units[n];
        for (int i = 0; i < clamp_count(u.weapon_count, COMBAT_MAX_WEAPONS); i++) {
            u.weapons[i].kind = -1;
        }
    }
}

static void act_man(const char *a)
{
    int n = -1, row = 0;
    if (sscanf(a, "%d:%d", &n, &row) == 2 && unit_exists(n) && g_sim.ai_mechs) {
        g_sim.ai_mechs[n].man = row;
    }
}

static void act_thing(const char *a)
{
    g_tgt_thing = atoi(a);
    g_tgt_sel = -1;
}

static int building_count(void)
{
    return g_sim.bld ? clamp_count(g_sim.building_count, 1 << 20) : 0;
}

static void act_bld_kill(const char *a)
{
    int b = atoi(a);
    if (b >= 0 && b < building_count()) {
        msim_damage_building(&g_sim, b, 1000000.0f);
    }
}

// A unit placed relative to the player, which it then watches.
static void act_drop(const char *a)
{
    int n = -1;
    float dz = 0, dy = 0, vy = 0, speed = 0, dx = 0;
    if (sscanf(a, "%d:%f:%f:%f:%f:%f", &n, &dz, &dy, &vy, &speed, &dx) < 3 || !unit_exists(n) || !g_sim.mechs) {
        return;
    }
    mech3d_repr &m = g_sim.mechs[n].repr;
    m.origin[0] = sat_int(static_cast<double>(sat_int(g_sim.player[0])) + sat_int(dx));
    m.origin[2] = sat_int(static_cast<double>(sat_int(g_sim.player[2])) + sat_int(dz));
    m.heading = dz > 0 ? 180.0f : 0.0f;
    g_sim.units[n].jet_y = g_sim.player_unit.jet_y + dy;
    m.origin[1] = sat_int(msim_draw_y(&g_sim, n));
    g_sim.units[n].jet_vy = vy;
    if (g_sim.air_speed) {
        g_sim.air_speed[n] = speed;
    }
    if (g_sim.ai_mechs) {
        g_sim.ai_mechs[n].speed = speed;
    }
    g_watch = n;
}

static void act_probe(const char *a)
{
    float dz = 0, dy = 0, depth = 0;
    if (sscanf(a, "%f:%f:%f", &dz, &dy, &depth) < 3) {
        return;
    }
    float from[3] = {g_sim.player[0], g_sim.player_unit.jet_y + g_sim.player_centre_height + dy, g_sim.player[2] + dz};
    float to[3] = {from[0], from[1], from[2] - depth};
    float x = 0, z = 0;
    int r = msim_test_probe(&g_sim, from, to, &x, &z);
    fprintf(stderr, "testprobe %d at %.0f,%.0f (dz %.0f dy %.0f)\n", r, x, z, dz, dy);
}

// One line per building, once.
static int g_bld_listed;
static void list_buildings(void)
{
    if (g_bld_listed || !env_set("KZ7_TEST_BLD_LIST")) {
        return;
    }
    g_bld_listed = 1;
    for (int k = 0; k < building_count(); k++) {
        const msim_bld &b = g_sim.bld[k];
        fprintf(stderr, "BLD %d hp=%d type=%d x=%.0f z=%.0f %.*s/%.*s flags=0x%x side=%d\n", k, b.hp, b.type,
                (b.box_min[0] + b.box_max[0]) * 0.5f, (b.box_min[2] + b.box_max[2]) * 0.5f,
                static_cast<int>(sizeof b.name), b.name, static_cast<int>(sizeof b.label), b.label,
                static_cast<unsigned>(b.flags), b.side);
    }
}

struct test_action {
    const char *name;
    void (*fn)(const char *);
};
static const test_action k_actions_first[] = {
    {"KZ7_TEST_PHIT", act_phit},       {"KZ7_TEST_NODE_OK", act_node_ok},   {"KZ7_TEST_AHIT", act_ahit},
    {"KZ7_TEST_SHOTSEG", act_shotseg}, {"KZ7_TEST_FIRELINE", act_fireline}, {"KZ7_TEST_WATCH", act_watch},
    {"KZ7_TEST_PARMOR", act_parmor},
};
static const test_action k_actions_then[] = {
    {"KZ7_TEST_HEAT", act_heat},         {"KZ7_TEST_KILL_ALL", act_kill_all}, {"KZ7_TEST_APOWER", act_apower},
    {"KZ7_TEST_RNG", act_rng},           {"KZ7_TEST_DISPLAY", act_display},   {"KZ7_TEST_IMMOBILE", act_immobile},
    {"KZ7_TEST_DISARM", act_disarm},     {"KZ7_TEST_MAN", act_man},           {"KZ7_TEST_THING", act_thing},
    {"KZ7_TEST_BLD_KILL", act_bld_kill}, {"KZ7_TEST_DROP", act_drop},         {"KZ7_TEST_PROBE", act_probe},
};
static_assert(sizeof k_actions_first / sizeof k_actions_first[0] + sizeof k_actions_then / sizeof k_actions_then[0] <=
                  sizeof g_timed_mask / sizeof g_timed_mask[0],
              "a done mask per timed variable");

static void test_actions(void)
{
    int m = 0;
    for (const test_action &a : k_actions_first) {
        test_timed(a.name, &g_timed_mask[m++], a.fn);
    }
    const char *wheat = getenv("KZ7_TEST_WHEAT");
    int index = -1;
    float value = 0;
    if (wheat && sscanf(wheat, "%d:%f", &index, &value) == 2 && index >= 0 && index < 64) {
        combat_test_wheat[index] = value;
    }
    if (g_heat_pending >= 0) {
        set_player_heat(g_heat_pending);
        g_heat_pending = -1;
    }
    for (const test_action &a : k_actions_then) {
        test_timed(a.name, &g_timed_mask[m++], a.fn);
    }
}

// ---------------------------------------------------------------------------
// Test harness: the per-frame step, the run's end and the performance report

static void test_dumps(void)
{
    const char *v = getenv("KZ7_STATE_DUMP");
    if (!v) {
        return;
    }
    test_dump_plan plan;
    test_dump_parse(v, &plan);
    if (plan.periodic) {
        if (g_dump_tick < 0) {
            g_dump_tick = plan.period;
        }
        while (g_auto_elapsed >= g_dump_tick) {
            test_dump("tick");
            g_dump_tick += plan.period;
        }
        return;
    }
    while (g_dump_next < plan.count && g_auto_elapsed >= plan.times[g_dump_next]) {
        char tag[16];
        snprintf(tag, sizeof tag, "at%d", g_dump_next);
        test_dump(tag);
        g_dump_next++;
    }
}

static void test_shots(int w, int h)
{
    const char *v = getenv("KZ7_SHOT");
    test_entry e[TEST_MAX_ENTRIES];
    int n = v ? test_entries(v, e, TEST_MAX_ENTRIES) : 0;
    for (int i = 0; i < n; i++) {
        uint32_t bit = 1u << i;
        char path[256] = "";
        if (!(g_shot_mask & bit) && g_auto_elapsed >= e[i].t && sscanf(e[i].args, "%255[^,]", path) == 1) {
            g_shot_mask |= bit;
            test_shot(path, w, h);
        }
    }
}

static void test_firing(void)
{
    const combat_unit &p = g_sim.player_unit;
    int n = clamp_count(p.weapon_count, COMBAT_MAX_WEAPONS);
    for (int i = 0; i < n; i++) {
        int st = p.weapons[i].state;
        if (g_fire_prev[i] == COMBAT_READY && st >= 0 && st != COMBAT_READY) {
            g_test_fired++;
        }
        g_fire_prev[i] = st;
    }
}

void test_frame(int w, int h)
{
    const char *hash = getenv("KZ7_TEST_SIMHASH");
    if (hash && g_sim_ok) {
        uint64_t v = test_simhash(atoi(hash) == 2);
        printf("SIMHASH %d %016llx\n", g_sim.now, static_cast<unsigned long long>(v));
    }
    if (!g_auto_on || !g_sim_ok || !g_world) {
        return;
    }
    test_firing();
    list_buildings();
    test_actions();
    test_dumps();
    test_shots(w, h);
}

// The scripted run's end: after its end time the final record, the final
// screenshot and the "autopilot:" line, and the loop stops.
static void test_run_end(int w, int h)
{
    if (!g_auto_on || (!g_world && !g_test_viewer)) {
        return;
    }
    g_auto_elapsed += g_auto_dt;
    if (g_auto_elapsed < g_auto_secs) {
        return;
    }
    if (env_set("KZ7_STATE_DUMP") && g_sim_ok) {
        test_dump("final");
    }
    test_shot(g_auto_shot, w, h);
    const combat_unit &p = g_sim.player_unit;
    if (env_set("KZ7_DEBUG_FIRE")) {
        printf("fire: hits %d misses %d ending %d shots %d shutdown %d attacks %d mask %x w0 state %d ammo %d\n",
               g_sim.hits, g_sim.misses, g_sim.ending, g_sim.shot_count, p.shutdown, g_ck.attacks, p.trigger_mask,
               p.weapons[0].state, p.weapons[0].ammo);
    }
    printf("autopilot: %.1f s, height %.1f m, at %d,%d heading %.0f, %.0f km/h, armour %d, %s\n", g_auto_elapsed,
           p.jet_y / 100.0f, g_pl.origin[0], g_pl.origin[2], g_pl.heading, g_pl_speed * 0.036f, combat_health(&p),
           p.dead ? "destroyed" : "alive");
    fflush(stdout);
    g_running = 0;
}

void perf_report(int w, int h)
{
    if (g_perf <= 0) {
        return;
    }
    uint64_t now = SDL_GetPerformanceCounter();
    double freq = static_cast<double>(SDL_GetPerformanceFrequency());
    if (!g_perf_named) {
        printf("perf: %s / %s, drawable %d x %d\n", rb_backend_name(), rb_device_name(), w, h);
        g_perf_named = 1;
        g_perf_window = now;
    }
    for (int i = 0; i < 4; i++) {
        g_perf_sum[i] += static_cast<double>(g_perf_t[i + 1] - g_perf_t[i]) * 1000.0 / freq;
    }
    double frame = static_cast<double>(g_perf_t[4] - g_perf_t[0]) * 1000.0 / freq;
    g_perf_worst = frame > g_perf_worst ? frame : g_perf_worst;
    g_perf_frames++;
    double secs = static_cast<double>(now - g_perf_window) / freq;
    if (secs >= 2.0) {
        double n = g_perf_frames;
        printf("perf: %.1f fps (%d x %d), ms per frame: before world %.2f, world %.2f, HUD etc %.2f, swap %.2f, "
               "worst frame %.1f\n",
               n / secs, w, h, g_perf_sum[0] / n, g_perf_sum[1] / n, g_perf_sum[2] / n, g_perf_sum[3] / n,
               g_perf_worst);
        fflush(stdout);
        memset(g_perf_sum, 0, sizeof g_perf_sum);
        g_perf_worst = 0;
        g_perf_frames = 0;
        g_perf_window = now;
    }
}

static uint64_t perf_now(void)
{
    return g_perf > 0 ? SDL_GetPerformanceCounter() : 0;
}

// KZ7_FX_TEST "type[:seconds[:count]]": once, at the given simulation time,
// a row of effects far ahead and one near, then the live slots of the type.
static void fx_test(void)
{
    const char *v = getenv("KZ7_FX_TEST");
    if (!v || g_fx_tested || !g_sim_ok) {
        return;
    }
    unsigned type = 0;
    float secs = 1;
    int count = 1;
    if (sscanf(v, "%x:%f:%d", &type, &secs, &count) < 1 || g_sim.now < secs * 1000.0f) {
        return;
    }
    g_fx_tested = 1;
    count = bounded_count(count);
    float s = 0, c = 0;
    sim_sincosf((g_pl.heading + g_pl.twist) * 0.017453292f, &s, &c);
    float x = static_cast<float>(g_pl.origin[0]), z = static_cast<float>(g_pl.origin[2]);
    float y = g_sim.player_unit.jet_y + 950.0f;
    for (int i = 1; i < count; i++) {
        float pos[3] = {x - 20000.0f * s, y, z - 20000.0f * c - static_cast<float>(i) * 1000.0f};
        on_effect(nullptr, static_cast<int>(type), pos);
    }
    float near_pos[3] = {x + 3000.0f * s, y, z + 3000.0f * c};
    on_effect(nullptr, static_cast<int>(type), near_pos);
    // The "FXTEST type %x slot %d at %.0f,%.0f" lines list the view's effect
    // pool, which the effects block keeps.
}

// ---------------------------------------------------------------------------
// Later phases the mission load calls: each has its final name and does
// nothing yet

// Applies HUD palette slot n of the time of day (the HUD's colours).
static void hud_slot(int) {}
// The first selectable weapon slot after `from` in window order, -1 none.
static int weapon_next(int) { return -1; }
// The damage outline record named by the player model's HUD record: 0, or -1.
static int outline_shp_name(const char *, char *out, size_t size)
{
    if (size) {
        out[0] = '\0';
    }
    return -1;
}
// The simulation's report hooks that the messages, sounds and camera fill.
static void cc_message(void *, const char *, int32_t) {}
static void on_shot(void *, int, int, int, float, float) {}
static void on_sound(void *, int, const float *) {}
static void on_radio_msg(void *, const char *, const char *) {}
static void on_player_down(void *) {}

// ---------------------------------------------------------------------------
// Mission load: state

static int g_snd_ok;            // the camera publishes a sound listener
static int g_snd_pit = 1;       // the listener is in the cockpit
static int g_viewer_anim_on;    // the viewer's model walks
static anim_data g_viewer_anim;
static float g_viewer_anim_rate; // frames per second
float *g_int0;
int g_int0_n;
int g_clim_m;
mech3d_repr g_plpit;
int g_plpit_ok;
static anim_data g_pl_anim;
float g_pl_walk = 1500.0f;
static float g_pl_stride;       // cm per frame of the walk
static float g_pl_pose_y;       // the posed model's height
int g_frame_mech;
mech3d_part g_pit[4];
int g_pit_n;

// Effects: the view's scene and pool, the archives and kind of its textures.
fx_data *g_fxd;
fx_pool *g_fxw;
int g_fx_ok;
static char g_fx_scene[17];     // the scene name g_fxd was loaded for
static prj_archive *g_fx_models; // the models archive of the effect textures
static int g_fx_kind = 3;
char g_pool_names[8][17];
int g_pool_n;
// Effect textures by CEL record id: filled on first use, kept until flushed.
struct fx_tex_slot {
    tex_image tex;
    int state; // 0 not asked, 1 loaded, 2 failed for good
};
enum { FX_TEX_SLOTS = 4096 };
static fx_tex_slot *g_fx_tex;

// Projectile templates, explosion cards and flame cards.
mech3d_part g_proj[12];
float g_proj_scale[12][3];
float g_proj_len[3];
int g_proj_ok;
static const int k_card_slot[2][2] = {{11, 13}, {82, 90}};
static const float k_card_half[2][2] = {{200, 100}, {199, 100}};
int g_card_slot[2][2];
float g_card_half[2][2];
float g_card_tri[2][2][3][3];
int g_card_tri_ok[2][2];
int g_flame_n[2];
int g_flame_slot[2][32];
float g_flame_foot[2][32][3];
float g_flame_top[2][32][3];

// The DOS look's per-mission data.
uint8_t g_dos_slotpal[20][768];
int g_dos_slot_ok[20];
int g_dos_pal_id = -1;
static uint8_t g_dos_luma[4096];
int g_dos_have_luma;
int g_dos_day;
int g_dos_t0;
float g_dos_band = 36.0f;
float g_dos_lite[6];
int g_lito_node = -1;
char g_lito_rec[17];
float g_lito_off[3];
int g_lito_have_off;
static int g_luma_id = 2;
// The time-of-day machine's own values, set back by every load.
struct glv_tod {
    int group, evaluations, next, fade, start, changed;
};
static glv_tod g_tod;

// HUD palette slots, the HUD set and its sprites.
static uint8_t g_pal_slot[20][768];
int g_pal_slot_ok[20];
int g_tod_start, g_tod_day, g_plnt52;
static int g_hud_slot = -1;
static float g_hud_rgba[256][4]; // the host's RGBA colour table
char g_hud_sfx[2];
float g_hud_s = 1.0f;
int g_dmg_regions[60];
static hud_layout_rect g_layout[24];
int g_layout_n;
float g_twist_limit = 90.0f;
static hud_sprite g_hs_compass, g_hs_reticle, g_hs_rcl[6], g_hs_rcl_dos[6], g_hs_reticle_dos, g_hs_tgt_dos[3];
static hud_sprite g_hs_damage, g_hs_dmg_lvl[4], g_hs_vtgt_nav, g_hs_vtgt_nr, g_hs_paused, g_hs_snow[10];
static hud_sprite g_hs_navmk, g_hs_vp[3], g_hs_edge[4], g_hs_tgt[3], g_hs_tgtoff, g_hs_rgp[3], g_hs_rtgp[3];
static hud_sprite g_hs_rtgt[3], g_hs_rtof[3], g_hs_ruser, g_hs_rnp[2], g_hs_rtnp[2], g_hs_gp[12], g_hs_off[3];
static hud_sprite g_hs_blip, g_hs_alt, g_hs_alttop, g_hs_cmpmk[4], g_hs_altmk[2], g_hs_msgbar, g_hs_mbar;

// Sky and ground: the tiling values and the quorvane parameters of the
// mission, read once per load (the frame phases use these copies).
static skygnd_tiles g_sky_tiles;
static skygnd_params g_qv_skygnd;
float g_qv_sky_anim[2];
static float g_qv_sky_scroll[2];
static float g_sky_phase;

// The player-control state the load sets back (the control phases keep it).
struct glv_pilot {
    float jet_acc, throttle_acc, heat_acc;    // -1 at start
    float jet_ramp, throttle_ramp, heat_ramp;
    float jet_v[3];
    int free_flight, jet_fire, held_anim;
    float walk_phase;
    int across, contacts, contact_state;
    float fall_height;
    float throttle_servo, speed_servo, leg_servo;
    int slow_drive;
    float pitch_dem;
    int sprx_key, any_target, last_power;
};
static glv_pilot g_pc;

// ---------------------------------------------------------------------------
// Mission load: pure rules and record helpers

void glview_scene_name(const char *mission, char out[9])
{
    snprintf(out, 9, "%.4sSCN1", mission ? mission : "");
}

const char *glview_hud_set(int render_w, int win_w, int win_h, float *scale)
{
    *scale = 1.0f;
    if (render_w == 320) {
        *scale = 0.5f;
        return "";
    }
    if (render_w == 640) {
        return "6";
    }
    if (render_w == 1024) {
        return "K";
    }
    long big = labs(static_cast<long>(win_w) - 1024) + labs(static_cast<long>(win_h) - 768);
    long small = labs(static_cast<long>(win_w) - 640) + labs(static_cast<long>(win_h) - 480);
    return big < small ? "K" : "6";
}

int glview_music_volume(int32_t v)
{
    if (v < 0) {
        return 0;
    }
    if (v > 65536) {
        return 255;
    }
    return static_cast<int>(static_cast<int64_t>(v) * 255 / 65536);
}

// Start values of the time of day that stand for other values (key, value).
// Kept as the data has them, odd ones included.
static const int32_t k_past[23][2] = {
    {50, 0},           {60, 0},   {100, 1279677230}, {150, 1279677230}, {225, 1279677230}, {250, 1279677230},
    {300, 1279677230}, {350, 0},  {400, 0},          {500, 0},          {600, 0},          {750, 0},
    {800, 0},          {1100, 0}, {1150, 0},         {1400, 0},         {1500, 0},         {1570, 0},
    {4700, -1},        {6750, 0}, {17000, 0},        {20000, 0},        {-20000, 131889157},
};

int glview_tod_start(int start, int day, int tex_kind)
{
    if (day <= 0 || tex_kind == 3) {
        return start;
    }
    static const int hours[4] = {5, 7, 17, 19};
    if (start >= 0 && start <= 3) {
        return day / 24 * hours[start];
    }
    for (const auto &row : k_past) {
        if (row[0] == start) {
            return row[1];
        }
    }
    return start;
}

int glview_tod_slot(int start, int day)
{
    if (day <= 0) {
        return 0;
    }
    int hour = day / 24;
    int t = start % day; // the remainder keeps the start's sign
    if (t < 5 * hour) {
        return 8;
    }
    if (t < 7 * hour) {
        return 4;
    }
    if (t < 17 * hour) {
        return 0;
    }
    if (t < 19 * hour) {
        return 4;
    }
    return 8;
}

// A record of the archive by type tag and id, or false.
static bool read_id(prj_archive *a, const char *tag, int id, prj_record *rec)
{
    int type = a ? prj_find_type(a, tag) : -1;
    return type >= 0 && id > 0 && prj_read(a, type, id, rec) == PRJ_OK;
}

static bool read_name(prj_archive *a, const char *tag, const char *name, prj_record *rec)
{
    return a && name && name[0] && prj_read_named(a, tag, name, rec) == PRJ_OK;
}

// The last n bytes of PAL record id into out: 1, or 0 when it is missing or shorter.
static int pal_tail(prj_archive *a, int id, uint8_t *out, size_t n, int last)
{
    prj_record rec;
    if (!read_id(a, "PAL", id, &rec)) {
        return 0;
    }
    int ok = rec.size >= n;
    if (ok) {
        memcpy(out, last ? rec.data + rec.size - n : rec.data, n);
    }
    prj_record_free(&rec);
    return ok;
}

static bool chunk_is(const bwd_chunk &c, const char *tag)
{
    return strcmp(c.tag, tag) == 0;
}

// Writes an RGBA image as a PPM ("P6 w h 255"); pixels whose alpha is below
// 128 become magenta when `key` is set. 0, or -1 when it cannot be written.
static int dump_ppm(const char *path, const glr_image *img, int key)
{
    FILE *f = fopen(path, "wb");
    if (!f) {
        return -1;
    }
    int ok = fprintf(f, "P6 %d %d 255\n", img->width, img->height) > 0;
    size_t n = static_cast<size_t>(img->width) * static_cast<size_t>(img->height);
    for (size_t i = 0; ok && i < n; i++) {
        const uint8_t *p = img->pixels + i * 4;
        uint8_t rgb[3] = {p[0], p[1], p[2]};
        if (key && p[3] < 128) {
            rgb[0] = 255, rgb[1] = 0, rgb[2] = 255;
        }
        ok = fwrite(rgb, 1, 3, f) == 3;
    }
    ok = fclose(f) == 0 && ok;
    return ok ? 0 : -1;
}

// The folder of debug dumps that name none of their own: KZ7_DUMP_DIR, else
// the system's temporary folder.
static int dump_dir(char *out, size_t size)
{
    const char *v = getenv("KZ7_DUMP_DIR");
    if (v && *v) {
        int n = snprintf(out, size, "%s", v);
        return n >= 0 && static_cast<size_t>(n) < size ? 0 : -1;
    }
    return kz7_temp_dir(out, size);
}

// ---------------------------------------------------------------------------
// Mission load: effect textures

void fx_texture_flush(void)
{
    if (!g_fx_tex) {
        return;
    }
    for (int i = 0; i < FX_TEX_SLOTS; i++) {
        tex_free(&g_fx_tex[i].tex);
    }
    free(g_fx_tex);
    g_fx_tex = nullptr;
}

// Decodes a CEL record into the slot; kind 1 indices become scene palette colours.
static int fx_tex_decode(fx_tex_slot *slot, const prj_record *rec, int kind)
{
    if (tex_decode(rec->data, rec->size, kind, &slot->tex) != 0 || !slot->tex.img.pixels) {
        tex_free(&slot->tex);
        return -1;
    }
    if (kind == TEX_KIND_GREY) {
        glr_image &img = slot->tex.img;
        size_t n = static_cast<size_t>(img.width) * static_cast<size_t>(img.height);
        for (size_t i = 0; i < n; i++) {
            uint8_t *p = img.pixels + i * 4;
            const uint8_t *c = &g_scene.palette[p[0] * 3];
            p[0] = c[0], p[1] = c[1], p[2] = c[2];
        }
    }
    return 0;
}

const glr_image *fx_texture(int id)
{
    if (id < 0 || id >= FX_TEX_SLOTS) {
        return nullptr;
    }
    if (!g_fx_tex) {
        g_fx_tex = static_cast<fx_tex_slot *>(calloc(FX_TEX_SLOTS, sizeof *g_fx_tex));
        if (!g_fx_tex) {
            return nullptr;
        }
    }
    fx_tex_slot *slot = &g_fx_tex[id];
    if (slot->state == 1) {
        return &slot->tex.img;
    }
    if (slot->state == 2) {
        return nullptr;
    }
    slot->state = 2;
    prj_archive *from = g_fx_models ? g_fx_models : g_fx_archive;
    prj_record rec;
    if (!read_id(from, "CEL", id, &rec)) {
        return nullptr;
    }
    int done = -1;
    if (g_qv && g_fx_kind != 3) {
        prj_record qv;
        if (read_name(g_qv, "CEL", rec.name, &qv)) {
            done = fx_tex_decode(slot, &qv, TEX_KIND_PALETTE);
            prj_record_free(&qv);
        }
    }
    if (done != 0) {
        int kind = from == g_fx_models || g_fx_kind == 3 ? TEX_KIND_GREY : TEX_KIND_ARGB4;
        done = fx_tex_decode(slot, &rec, kind);
    }
    prj_record_free(&rec);
    if (done != 0) {
        return nullptr;
    }
    slot->state = 1;
    return &slot->tex.img;
}

// ---------------------------------------------------------------------------
// Mission load: music

static void cd_music_cb(void *, float *out, int frames)
{
    if (g_cd) {
        cdaudio_render(g_cd, out, frames);
    }
}

// The music volume byte from KZ7SND.CFG: 255 without the file.
static int music_volume(void)
{
    uint8_t snd[GLV_SND_BYTES];
    return read_snd(snd) ? glview_music_volume(snd_value(snd, 12)) : 255;
}

void music_start(int track)
{
    if (track < 1) {
        return;
    }
    static char folder[PORTCFG_PATH];
    const char *dir = getenv("KZ7_MUSIC_DIR");
    if (dir && *dir) {
        snprintf(folder, sizeof folder, "%s", dir);
    } else {
        static portcfg_settings s;
        portcfg_load(nullptr, &s);
        folder[0] = '\0';
        if (portcfg_resolve(&s, SDL_GetBasePath(), nullptr) == 0) {
            snprintf(folder, sizeof folder, "%s", s.music);
        }
    }
    if (!folder[0] || !g_sfx) {
        return;
    }
    if (!g_cd) {
        cdaudio_config config = {};
        if (cdaudio_open(&g_cd, folder, &config) != 0) {
            g_cd = nullptr;
            fprintf(stderr, "music: no CD tracks in %s\n", folder);
            return;
        }
        int v = music_volume();
        cdaudio_set_volume(g_cd, v, v);
    }
    g_cd_track = track;
    sfx_lock(g_sfx);
    cdaudio_play_track(g_cd, track);
    sfx_unlock(g_sfx);
    sfx_set_music(g_sfx, cd_music_cb, nullptr);
    printf("music: CD track %d\n", track);
    fflush(stdout);
    if (env_set("KZ7_SFX_LOG")) {
        fprintf(stderr, "SFXLOG %.3f music %d\n", sfx_log_time, track);
    }
}

// ---------------------------------------------------------------------------
// Mission load: the HUD palette for the time of day

void hud_mission_palette(prj_archive *models, const char *mission)
{
    g_plnt52 = 0;
    memset(g_pal_slot_ok, 0, sizeof g_pal_slot_ok);
    char scene[9];
    glview_scene_name(mission, scene);
    int init = 0, day = 0;
    bwd_mission m;
    if (mission && mission[0] && bwd_mission_load(models, scene, &m) == 0) {
        for (int f = 0; f < m.nfiles; f++) {
            for (int c = 0; c < m.files[f].nchunks; c++) {
                const bwd_chunk &k = m.files[f].chunks[c];
                if (chunk_is(k, "PALG") && !g_pal_slot_ok[0]) {
                    for (uint64_t i = 0; i < 20 && i * 2 + 2 <= k.len; i++) {
                        g_pal_slot_ok[i] = pal_tail(models, le_u16(k.data + i * 2), g_pal_slot[i], 768, 1);
                    }
                } else if (chunk_is(k, "INIT") && k.len > 11) {
                    init = le_i32(k.data + 8);
                } else if (chunk_is(k, "PLNT") && k.len > 15) {
                    day = le_i32(k.data + 12);
                    if (k.len > 55) {
                        g_plnt52 = le_i32(k.data + 52);
                    }
                }
            }
        }
        bwd_mission_free(&m);
    }
    const char *test = getenv("KZ7_TEST_TOD_START");
    int start = test ? atoi(test) : init;
    g_tod_start = start;
    g_tod_day = day;
    int slot = 0;
    if (day > 0) {
        start = glview_tod_start(start, day, g_tex_kind);
        slot = glview_tod_slot(start, day);
        if (g_pal_slot_ok[slot]) {
            g_hud_slot = -1;
            hud_slot(slot);
            return;
        }
    }
    g_hud_slot = -1;
    if (g_pal_slot_ok[0]) {
        slot = 0;
        hud_slot(0);
    } else {
        for (int i = 0; i < 256; i++) {
            hud_pal_color(g_hud, i, g_hud_rgba[i]);
        }
    }
    if (env_set("KZ7_DEBUG_HUDPAL")) {
        fprintf(stderr, "hud palette: %s slot %d (%s) start %d day %d plnt52 %d\n", scene, slot,
                g_pal_slot_ok[slot] ? "PALG" : "COCKPIT", start, day, g_plnt52);
    }
}

// ---------------------------------------------------------------------------
// Mission load: projectile, explosion card and flame card templates

// Row of each projectile template: its POLY record and the BTHG kind that fills it (-1 only by name).
static const struct {
    const char *poly;
    int bthg;
} k_proj_rows[12] = {
    {"LASER1", 0},   {"LASER2", 1},  {"LASER3", 2},   {"MISSILE1", 4}, {"BULLET", 5},   {"PPCBOLT", -1},
    {"MISSILE2", 3}, {"CHUNKER1", -1}, {"CHUNKER2", -1}, {"TORPEDO", 9}, {"ARTYMSL", 10}, {"DRIX", 12},
};

// Frees a template's model and clears it, keeping its name.
static void proj_clear(mech3d_part *p)
{
    wtb_free(&p->model);
    char name[17];
    memcpy(name, p->name, sizeof name);
    memset(p, 0, sizeof *p);
    memcpy(p->name, name, sizeof name);
    p->object = -1;
}

// POLY record id's model, and its listed name: 0, or -1.
static int poly_model(prj_archive *a, int id, wtb_model *out, char name[17])
{
    prj_record rec;
    if (!read_id(a, "POLY", id, &rec)) {
        return -1;
    }
    memset(out, 0, sizeof *out);
    int rc = wtb_parse(rec.data, rec.size, out);
    if (name) {
        snprintf(name, 17, "%s", rec.name);
    }
    prj_record_free(&rec);
    return rc == 0 ? 0 : -1;
}

static float scale_at_least_1(int32_t v)
{
    return v < 1 ? 1.0f : static_cast<float>(v);
}

// An explosion card from its model's first face: slot, half height, triangle.
static void card_from(const wtb_model *m, const float scale[3], int set, int card)
{
    if (m->count < 1 || m->objects[0].nfaces < 1) {
        return;
    }
    const wtb_object &o = m->objects[0];
    const wtb_face &f = o.faces[0];
    if (((f.attr >> 12) & 7) != 3) {
        return;
    }
    g_card_slot[set][card] = (f.attr >> 4) & 0xff;
    float lo = 0, hi = 0;
    int seen = 0;
    for (int i = 0; i < o.nvertices; i++) {
        if (o.vertices[i].u != 0) {
            continue;
        }
        float y = static_cast<float>(o.vertices[i].y);
        lo = seen && lo < y ? lo : y;
        hi = seen && hi > y ? hi : y;
        seen = 1;
    }
    if (seen && lo < hi) {
        g_card_half[set][card] = (hi - lo) / 2.0f * scale[1];
    }
    if (f.count == 3) {
        for (int k = 0; k < 3; k++) {
            int vi = f.index[k] < o.nvertices ? f.index[k] : 0;
            const wtb_vertex &v = o.vertices[vi];
            g_card_tri[set][card][k][0] = static_cast<float>(v.x) * scale[0];
            g_card_tri[set][card][k][1] = static_cast<float>(v.y) * scale[1];
            g_card_tri[set][card][k][2] = static_cast<float>(v.z) * scale[2];
        }
        g_card_tri_ok[set][card] = 1;
    }
}

// A flame card from its model's first face.
static void flame_from(const wtb_model *m, const float scale[3], int set)
{
    if (g_flame_n[set] >= 32 || m->count < 1 || m->objects[0].nfaces < 1) {
        return;
    }
    const wtb_object &o = m->objects[0];
    const wtb_face &f = o.faces[0];
    if (((f.attr >> 12) & 15) != 3) {
        return;
    }
    int n = g_flame_n[set]++;
    g_flame_slot[set][n] = (f.attr >> 4) & 0xff;
    float *foot = g_flame_foot[set][n], *top = g_flame_top[set][n];
    memset(foot, 0, 3 * sizeof(float));
    memset(top, 0, 3 * sizeof(float));
    for (int k = 0; k < f.count && k < 8; k++) {
        int vi = f.index[k] < o.nvertices ? f.index[k] : 0;
        const wtb_vertex &v = o.vertices[vi];
        if (v.u != 0) {
            continue;
        }
        float *to = v.v != 0 ? foot : top;
        to[0] = static_cast<float>(v.x) * scale[0];
        to[1] = static_cast<float>(v.y) * scale[1];
        to[2] = static_cast<float>(v.z) * scale[2];
    }
}

// The template row a BTHG kind fills, -1 none.
static int bthg_row(int kind)
{
    for (int r = 0; r < 12; r++) {
        if (k_proj_rows[r].bthg == kind) {
            return r;
        }
    }
    return -1;
}

// One effect file's OBJ, XPLO and BTHG chunks into the templates of a set.
static void proj_file(prj_archive *a, const prj_record *file, mech3d_part t[12], float scales[12][3], int set,
                      int filled[12], int card_done[2])
{
    int n = bwd_chunks(file->data, file->size, nullptr, 0);
    if (n <= 0) {
        return;
    }
    bwd_chunk *cs = static_cast<bwd_chunk *>(calloc(static_cast<size_t>(n), sizeof *cs));
    if (!cs) {
        return;
    }
    bwd_chunks(file->data, file->size, cs, n);
    bwd_obj obj;
    int have_obj = 0;
    for (int i = 0; i < n; i++) {
        const bwd_chunk &c = cs[i];
        if (chunk_is(c, "OBJ")) {
            have_obj = bwd_obj_decode(&c, &obj) == 0;
            continue;
        }
        int xplo = chunk_is(c, "XPLO") && c.len >= 6 && le_i16(c.data + 4) == 11;
        int bthg = chunk_is(c, "BTHG") && c.len >= 4;
        if (!have_obj || (!xplo && !bthg)) {
            continue;
        }
        have_obj = 0;
        float scale[3] = {scale_at_least_1(obj.vec_a[0]), scale_at_least_1(obj.vec_a[1]),
                          scale_at_least_1(obj.vec_a[2])};
        wtb_model m;
        char listed[17];
        if (poly_model(a, obj.param48, &m, listed) != 0) {
            continue;
        }
        int row = -1;
        if (xplo) {
            row = !filled[7] ? 7 : !filled[8] ? 8 : -1;
        } else {
            int kind = le_i16(c.data + 2);
            if (kind == 6 || kind == 7) {
                if (!card_done[kind - 6]) {
                    card_done[kind - 6] = 1;
                    card_from(&m, scale, set, kind - 6);
                }
            } else if (kind == 8) {
                flame_from(&m, scale, set);
            } else if (kind >= 0 && kind <= 12) {
                row = bthg_row(kind);
                row = row >= 0 && !filled[row] ? row : -1;
            }
        }
        if (row < 0) {
            wtb_free(&m);
            continue;
        }
        proj_clear(&t[row]);
        t[row].model = m;
        if (m.count <= 0) {
            continue;
        }
        snprintf(t[row].name, sizeof t[row].name, "%s", listed);
        if (row == 8 && strcmp(t[8].name, t[7].name) == 0) {
            proj_clear(&t[8]);
            t[8].name[0] = '\0';
            continue;
        }
        filled[row] = 1;
        if (!xplo) {
            memcpy(scales[row], scale, sizeof scale);
        }
    }
    free(cs);
}

void load_projectiles_into(prj_archive *models, mech3d_part t[12], float scales[12][3], int set)
{
    if (set < 0 || set > 1) {
        return;
    }
    g_flame_n[set] = 0;
    memcpy(g_card_slot[set], k_card_slot[set], sizeof g_card_slot[set]);
    memcpy(g_card_half[set], k_card_half[set], sizeof g_card_half[set]);
    memset(g_card_tri_ok[set], 0, sizeof g_card_tri_ok[set]);
    for (int r = 0; r < 12; r++) {
        scales[r][0] = scales[r][1] = scales[r][2] = r <= 2 ? 3.0f : 1.0f;
        if (r <= 2) {
            scales[r][2] = 12.0f;
        }
        wtb_free(&t[r].model);
        memset(&t[r], 0, sizeof t[r]);
        snprintf(t[r].name, sizeof t[r].name, "%s", k_proj_rows[r].poly);
        t[r].object = -1;
    }
    int filled[12] = {}, card_done[2] = {};
    int bwd = models ? prj_find_type(models, "BWD") : -1;
    int any = 0;
    for (int i = 0; i < g_pool_n && bwd >= 0; i++) {
        any = any || prj_find_id(models, bwd, g_pool_names[i]) >= 0;
    }
    for (int i = 0; i < (any ? g_pool_n : 1); i++) {
        prj_record rec;
        if (read_name(models, "BWD", any ? g_pool_names[i] : "KZ7_SHT1", &rec)) {
            proj_file(models, &rec, t, scales, set, filled, card_done);
            prj_record_free(&rec);
        }
    }
    for (int r = 0; r < 12; r++) {
        if (!filled[r]) {
            prj_record rec;
            if (read_name(models, "POLY", t[r].name, &rec)) {
                wtb_free(&t[r].model);
                if (wtb_parse(rec.data, rec.size, &t[r].model) != 0) {
                    memset(&t[r].model, 0, sizeof t[r].model);
                }
                prj_record_free(&rec);
            }
        }
        if (set == 0 && r <= 2 && t[r].model.count > 0) {
            const wtb_object &o = t[r].model.objects[0];
            float lo = 0, hi = 0;
            for (int v = 0; v < o.nvertices; v++) {
                float z = static_cast<float>(o.vertices[v].z);
                lo = v == 0 || z < lo ? z : lo;
                hi = v == 0 || z > hi ? z : hi;
            }
            g_proj_len[r] = o.nvertices > 0 ? hi - lo : -2000000000.0f;
        }
    }
}

// ---------------------------------------------------------------------------
// Mission load: cockpit pieces

static void pit_free(void)
{
    for (int i = 0; i < g_pit_n; i++) {
        wtb_free(&g_pit[i].model);
    }
    memset(g_pit, 0, sizeof g_pit);
    g_pit_n = 0;
}

// The first object of a part's model with every vertex and only the faces of
// three or more vertices that face the eye (in the part's own frame): 0, or -1.
static int pit_model(const mech3d_part *part, const float eye[3], wtb_model *out)
{
    memset(out, 0, sizeof *out);
    const wtb_object &src = part->model.objects[0];
    wtb_object *o = static_cast<wtb_object *>(calloc(1, sizeof *o));
    wtb_vertex *v = static_cast<wtb_vertex *>(calloc(src.nvertices > 0 ? src.nvertices : 1, sizeof *v));
    wtb_face *f = static_cast<wtb_face *>(calloc(src.nfaces > 0 ? src.nfaces : 1, sizeof *f));
    if (!o || !v || !f) {
        free(o);
        free(v);
        free(f);
        return -1;
    }
    *o = src;
    o->vertices = v;
    o->faces = f;
    o->nfaces = 0;
    if (src.nvertices > 0) {
        memcpy(v, src.vertices, static_cast<size_t>(src.nvertices) * sizeof *v);
    }
    int keep_none = strstr(part->name, "WINSH") != nullptr;
    for (int i = 0; !keep_none && i < src.nfaces; i++) {
        const wtb_face &face = src.faces[i];
        if (face.count <= 2) {
            continue;
        }
        float p[3][3];
        for (int k = 0; k < 3; k++) {
            int vi = face.index[k] < src.nvertices ? face.index[k] : 0;
            p[k][0] = static_cast<float>(src.vertices[vi].x);
            p[k][1] = static_cast<float>(src.vertices[vi].y);
            p[k][2] = static_cast<float>(src.vertices[vi].z);
        }
        float e1[3], e2[3], n[3];
        for (int a = 0; a < 3; a++) {
            e1[a] = p[1][a] - p[0][a];
            e2[a] = p[2][a] - p[0][a];
        }
        n[0] = e1[1] * e2[2] - e1[2] * e2[1];
        n[1] = e1[2] * e2[0] - e1[0] * e2[2];
        n[2] = e1[0] * e2[1] - e1[1] * e2[0];
        float d = n[0] * (eye[0] - p[0][0]) + n[1] * (eye[1] - p[0][1]) + n[2] * (eye[2] - p[0][2]);
        if (d > 0) {
            f[o->nfaces++] = face;
        }
    }
    out->objects = o;
    out->count = 1;
    out->variant = part->model.variant;
    return 0;
}

void build_pit(void)
{
    pit_free();
    float eye[3];
    if (!g_pl_ok || g_pl.eye_object < 0 || mech3d_head_point(&g_pl, eye) != 0) {
        return;
    }
    int pit_node = -1;
    for (int i = 0; i < g_pl.node_count && i < MECH3D_MAX_NODES; i++) {
        if (g_pl.node_object[i] == g_pl.eye_object) {
            pit_node = g_pl.node_parent[i];
            break;
        }
    }
    if (pit_node < 0) {
        return;
    }
    for (int i = 0; i < g_pl.part_count && g_pit_n < 4; i++) {
        const mech3d_part &part = g_pl.parts[i];
        if (part.object != pit_node || part.model.count < 1) {
            continue;
        }
        float local[3];
        mech3d_to_local(&part, eye, local);
        mech3d_part piece = part;
        if (pit_model(&part, local, &piece.model) != 0) {
            continue;
        }
        g_pit[g_pit_n++] = piece;
        if (env_set("KZ7_DEBUG_PIT")) {
            fprintf(stderr, "cockpit piece: %s (node %d, eye node %d)\n", part.name, pit_node, g_pl.eye_object);
        }
    }
}

// ---------------------------------------------------------------------------
// Mission load: the HUD sprites

// Each sprite with its record name, frame and suffix rule.
enum { HS_NONE, HS_SET, HS_BAR };
struct hs_entry {
    hud_sprite *sprite;
    const char *name;
    int frame;
    int rule;
};

static void hud_sprites_free(void)
{
    hud_sprite *all[] = {&g_hs_compass, &g_hs_reticle, &g_hs_reticle_dos, &g_hs_damage, &g_hs_vtgt_nav,
                         &g_hs_vtgt_nr, &g_hs_paused, &g_hs_navmk, &g_hs_tgtoff, &g_hs_ruser, &g_hs_blip,
                         &g_hs_alt, &g_hs_alttop, &g_hs_msgbar, &g_hs_mbar};
    for (hud_sprite *s : all) {
        hud_sprite_free(s);
    }
    struct {
        hud_sprite *s;
        int n;
    } arrays[] = {{g_hs_rcl, 6},  {g_hs_rcl_dos, 6}, {g_hs_tgt_dos, 3}, {g_hs_dmg_lvl, 4}, {g_hs_snow, 10},
                  {g_hs_vp, 3},   {g_hs_edge, 4},    {g_hs_tgt, 3},     {g_hs_rgp, 3},     {g_hs_rtgp, 3},
                  {g_hs_rtgt, 3}, {g_hs_rtof, 3},    {g_hs_rnp, 2},     {g_hs_rtnp, 2},    {g_hs_gp, 12},
                  {g_hs_off, 3},  {g_hs_cmpmk, 4},   {g_hs_altmk, 2}};
    for (const auto &a : arrays) {
        for (int i = 0; i < a.n; i++) {
            hud_sprite_free(&a.s[i]);
        }
    }
}

// Loads the table's sprites (each freed first; a missing record leaves it empty).
static void hud_sprites_load(prj_archive *a, const hs_entry *table, size_t n)
{
    int native_tall = g_render_w <= 0 && g_win_lines > 480;
    for (size_t i = 0; i < n; i++) {
        const hs_entry &e = table[i];
        const char *sfx = e.rule == HS_SET ? g_hud_sfx : e.rule == HS_BAR ? (native_tall ? "K" : g_hud_sfx) : "";
        char name[32];
        snprintf(name, sizeof name, "%s%s", e.name, sfx);
        hud_sprite_free(e.sprite);
        hud_sprite_load(g_hud, a, name, e.frame, e.sprite);
    }
}

// The HUD record named by the player model: up to 60 outline region values from byte 52.
static void damage_regions(prj_archive *a, const char *model)
{
    memset(g_dmg_regions, 0, sizeof g_dmg_regions);
    prj_record rec;
    if (!read_name(a, "HUD", model, &rec)) {
        return;
    }
    for (uint64_t i = 0; i < 60 && 52 + i * 4 + 4 <= rec.size; i++) {
        g_dmg_regions[i] = le_i32(rec.data + 52 + i * 4);
    }
    prj_record_free(&rec);
}

static void hud_sprites(prj_archive *a)
{
    static const char *const rcl[6] = {"RCLINOP", "RCLLOCK", "RCLNOLK", "RCLPLOC", "RCLTGT", "RCLGLOC"};
    static const char *const tgt[3] = {"TGTGTE", "TGTGTF", "TGTGTN"};
    std::vector<hs_entry> t = {{&g_hs_compass, "COMPASS", 0, HS_SET}, {&g_hs_reticle, "RETICLE", 0, HS_SET}};
    for (int i = 0; i < 6; i++) {
        t.push_back({&g_hs_rcl[i], rcl[i], 0, HS_SET});
    }
    for (int i = 0; i < 6; i++) {
        t.push_back({&g_hs_rcl_dos[i], rcl[i], 0, HS_NONE});
    }
    t.push_back({&g_hs_reticle_dos, "RETICLE", 0, HS_NONE});
    for (int i = 0; i < 3; i++) {
        t.push_back({&g_hs_tgt_dos[i], tgt[i], 0, HS_NONE});
    }
    hud_sprites_load(a, t.data(), t.size());

    char outline[32] = "";
    outline_shp_name(g_sim.player_chassis, outline, sizeof outline);
    hud_sprite_free(&g_hs_damage);
    hud_sprite_load(g_hud, a, outline, 0, &g_hs_damage);
    hud_sprite_smooth(&g_hs_damage, 1);
    static const int levels[4] = {6, 3, 11, 0};
    for (int i = 0; i < 4; i++) {
        hud_sprite_free(&g_hs_dmg_lvl[i]);
        hud_sprite_load_remap(g_hud, a, outline, 0, 6, levels[i], &g_hs_dmg_lvl[i]);
        hud_sprite_smooth(&g_hs_dmg_lvl[i], 1);
    }
    damage_regions(a, g_sim.player_chassis);
    g_layout_n = hud_layout(a, g_layout, 24);

    t = {{&g_hs_vtgt_nav, "VTGT_NP", 0, HS_SET}, {&g_hs_vtgt_nr, "VTGT_NR", 0, HS_SET},
         {&g_hs_paused, "PAUSED", 0, HS_SET}};
    for (int i = 0; i < 10; i++) {
        t.push_back({&g_hs_snow[i], "SNOWCLR", i, HS_SET});
    }
    t.push_back({&g_hs_navmk, "TGTNP", 0, HS_SET});
    static const char *const vp[3] = {"VP_RER", "VP_DWN", "VP_WPN"};
    static const char *const edge[4] = {"CRTLFT", "CRTRGHT", "CRTUP", "CRTDOWN"};
    for (int i = 0; i < 3; i++) {
        t.push_back({&g_hs_vp[i], vp[i], 0, HS_SET});
    }
    for (int i = 0; i < 4; i++) {
        t.push_back({&g_hs_edge[i], edge[i], 0, HS_SET});
    }
    hud_sprites_load(a, t.data(), t.size());
    char font[32];
    snprintf(font, sizeof font, "BASE6X7%s", g_hud_sfx);
    hud_font_load(g_hud, a, font);

    t.clear();
    for (int i = 0; i < 3; i++) {
        t.push_back({&g_hs_tgt[i], tgt[i], 0, HS_SET});
    }
    t.push_back({&g_hs_tgtoff, "TGTOFFE", 0, HS_SET});
    // RGP, RTGTGP, RTGTGT, RTGTOF followed by F, E, N: names built once.
    static char radar[4][3][12];
    static const char *const radar_base[4] = {"RGP", "RTGTGP", "RTGTGT", "RTGTOF"};
    static const char *const fen[3] = {"F", "E", "N"};
    hud_sprite *radar_s[4] = {g_hs_rgp, g_hs_rtgp, g_hs_rtgt, g_hs_rtof};
    for (int k = 0; k < 4; k++) {
        for (int i = 0; i < 3; i++) {
            snprintf(radar[k][i], sizeof radar[k][i], "%s%s", radar_base[k], fen[i]);
            t.push_back({&radar_s[k][i], radar[k][i], 0, HS_SET});
        }
    }
    t.push_back({&g_hs_ruser, "RUSERGP", 0, HS_SET});
    t.push_back({&g_hs_rnp[0], "RNP", 0, HS_SET});
    t.push_back({&g_hs_rnp[1], "RRNP", 0, HS_SET});
    t.push_back({&g_hs_rtnp[0], "RTGTNP", 0, HS_SET});
    t.push_back({&g_hs_rtnp[1], "RRTGTNP", 0, HS_SET});
    static char gp[12][12];
    static const char *const gp_end[3] = {"", "E", "N"};
    for (int e = 0; e < 3; e++) {
        for (int n = 0; n < 4; n++) {
            snprintf(gp[e * 4 + n], sizeof gp[0], "TGTGP%d%s", n + 1, gp_end[e]);
            t.push_back({&g_hs_gp[e * 4 + n], gp[e * 4 + n], 0, HS_SET});
        }
    }
    static const char *const off[3] = {"TGTOFFF", "TGTOFFE", "TGTOFFN"};
    for (int i = 0; i < 3; i++) {
        t.push_back({&g_hs_off[i], off[i], 0, HS_SET});
    }
    t.push_back({&g_hs_blip, "RTGTGTE", 0, HS_SET});
    t.push_back({&g_hs_alt, "ALTTAPE", 0, HS_SET});
    t.push_back({&g_hs_alttop, "ALTTOP", 0, HS_SET});
    static const char *const cmpmk[4] = {"CMPMKR1", "CMPMKR2", "CMPMKR3", "CMPMKR4"};
    for (int i = 0; i < 4; i++) {
        t.push_back({&g_hs_cmpmk[i], cmpmk[i], 0, HS_SET});
    }
    t.push_back({&g_hs_altmk[0], "ALTMKR1", 0, HS_SET});
    t.push_back({&g_hs_altmk[1], "ALTMKR2", 0, HS_SET});
    t.push_back({&g_hs_msgbar, "MSGBAR", 0, HS_BAR});
    t.push_back({&g_hs_mbar, "MBAR", 0, HS_BAR});
    hud_sprites_load(a, t.data(), t.size());
}

// ---------------------------------------------------------------------------
// Mission load: the steps

// Step 2: whatever an earlier load built.
static void load_undo(void)
{
    if (g_have_mech) {
        mech3d_free(&g_mech);
        c3d_free_scene(&g_scene);
        g_have_mech = 0;
    }
    if (g_actors) {
        if (g_sim_ok) {
            msim_free(&g_sim);
        }
        g_sim_ok = 0;
        world3d_free_actors(g_actors, g_actor_count);
        g_actors = nullptr;
        g_actor_count = 0;
    }
    g_viewer_anim_on = 0;
}

// Steps 3 and 4: the world and the actors: 0, or -1 without a world.
static int load_world(prj_archive *models, const char *scene, const char *mission, mech3d_repr *local)
{
    if (world3d_mission(models, scene, 1, local) < 1 || local->part_count <= 0) {
        fprintf(stderr, "no world for %s\n", mission);
        mech3d_free(local);
        return -1;
    }
    if (world3d_actors(models, scene, &g_actors, &g_actor_count) != 0) {
        g_actors = nullptr;
        g_actor_count = 0;
    }
    for (int i = 0; env_set("KZ7_LIST_ACTORS") && i < g_actor_count; i++) {
        const world3d_actor &a = g_actors[i];
        fprintf(stderr, "actor %d %s %s flags %#x at %d %d\n", i, a.text1, a.text2,
                static_cast<unsigned>(a.unit_flags), a.repr.origin[0], a.repr.origin[2]);
    }
    return 0;
}

// Step 5: the first positive VIEW distance of the mission's files.
static void load_far_cull(const bwd_mission *m)
{
    g_view_far = 0;
    for (int f = 0; m && f < m->nfiles; f++) {
        for (int c = 0; c < m->files[f].nchunks; c++) {
            const bwd_chunk &k = m->files[f].chunks[c];
            if (chunk_is(k, "VIEW") && k.len >= 8 && !(g_view_far > 0)) {
                g_view_far = static_cast<float>(le_i32(k.data + 4));
            }
        }
    }
    if (env_set("KZ7_NO_FAR_CULL")) {
        g_view_far = 0;
    }
}

// Step 8: the units' and the player's internal structure as set-up left it.
static void load_int0(void)
{
    free(g_int0);
    g_int0 = nullptr;
    g_int0_n = 0;
    int units = g_sim.units ? g_sim.unit_count : 0;
    if (!g_sim_ok || units <= 0) {
        return;
    }
    g_int0 = static_cast<float *>(calloc(static_cast<size_t>(units + 1) * 8, sizeof(float)));
    if (!g_int0) {
        return;
    }
    g_int0_n = units + 1;
    for (int k = 0; k < units; k++) {
        memcpy(&g_int0[k * 8], g_sim.units[k].structure, 8 * sizeof(float));
    }
    memcpy(&g_int0[units * 8], g_sim.player_unit.structure, 8 * sizeof(float));
}

static void sim_log(void *, const char *line)
{
    printf("%s\n", line);
    fflush(stdout);
}

// Steps 6, 7 and 9 to 12: the simulation and its hooks.
static void load_sim(prj_archive *models, const char *scene, const bwd_mission *m)
{
    g_exit_fade_t0 = -1;
    g_radar_ri[0] = g_radar_ri[1] = g_radar_ri[2] = 2;
    g_ck.orbtilt = 0;
    g_ck.orb[0] = g_ck.orb[1] = g_ck.orb[2] = 0;
    g_sim_ok = msim_init(&g_sim, models, scene, g_actors, g_actor_count) == 0;
    load_int0();
    g_clim_m = m ? m->clim : 0;
    if (g_sim_ok && !g_drop_tex) {
        music_start(g_sim.music_track);
    }
    if (!g_sim_ok) {
        return;
    }
    msim_hooks &h = g_sim.hooks;
    h.sim_log = sim_log;
    h.cc_message = cc_message;
    const char *page = getenv("KZ7_CC_PAGE");
    if (page) {
        g_cc_page = atoi(page);
    }
    h.on_shot = on_shot;
    h.on_effect = on_effect;
    h.on_sound = on_sound;
    h.on_radio = on_radio;
    h.on_radio_msg = on_radio_msg;
    h.on_player_down = on_player_down;
    g_sim.debug_invulnerable = env_set("KZ7_DEBUG_INVULN");
}

// KZ7_DUMP_FXTEX: every effect texture entry with frames into the folder.
static void dump_fxtex(const char *dir)
{
    for (int i = 0; i < FX_SETS; i++) {
        const fx_bitmap_set &set = g_fxd->bitmap_sets[i];
        if (set.frame_count <= 0) {
            continue;
        }
        const glr_image *img = fx_texture(set.frames[0]);
        fprintf(stderr, "fxtex %03x frames %d rate %d %dx%d\n", i, set.frame_count, set.frame_ticks,
                img ? img->width : 0, img ? img->height : 0);
        char name[32], path[GLV_PATH];
        snprintf(name, sizeof name, "fxtex_%03x.ppm", i);
        if (img && glview_path(path, sizeof path, dir, name) == 0 && dump_ppm(path, img, 1) != 0) {
            fprintf(stderr, "fxtex: cannot write %s\n", path);
        }
    }
}

// Steps 13 and 14: the view's effect pool, the pool names and the effect scene.
static void load_effects(prj_archive *models, prj_archive *textures, int kind, const char *scene)
{
    if (!g_fxw) {
        g_fxw = static_cast<fx_pool *>(calloc(1, sizeof *g_fxw));
    }
    if (!g_fxd) {
        g_fxd = static_cast<fx_data *>(calloc(1, sizeof *g_fxd));
    }
    if (g_fxw) {
        memset(g_fxw, 0, sizeof *g_fxw);
    }
    g_pool_n = fx_pool_records(models, scene, g_pool_names, 8);
    if (!g_fxd) {
        g_fx_ok = 0;
        return;
    }
    int fresh = 0;
    if (g_fx_ok && strcmp(g_fx_scene, scene) != 0) {
        g_fx_ok = fx_load_scene(models, g_fxd, scene) == 0;
        fresh = 1;
    }
    snprintf(g_fx_scene, sizeof g_fx_scene, "%s", scene);
    if (!g_fx_ok) {
        g_fx_ok = fx_load_scene(models, g_fxd, scene) == 0;
        fresh = 1;
    }
    if (fresh) {
        fx_texture_flush();
        g_fx_models = models;
        g_fx_archive = textures;
        g_fx_kind = kind;
    }
    const char *dir = getenv("KZ7_DUMP_FXTEX");
    if (g_fx_ok && dir && *dir) {
        dump_fxtex(dir);
    }
}

// Step 15: the player's unit record as the simulation reads it.
static void load_player_record(void)
{
    combat_unit &p = g_sim.player_unit;
    p.is_player = 1;
    p.hold_fire = 0;
    if (env_set("KZ7_HUD_TEST")) {
        p.armor_front[2] *= 0.5f;
        p.armor_front[4] = 0;
        p.armor_front[6] = 0;
        p.structure[5] = 0;
        p.loc_destroyed[5] = 1;
    }
}

static void debug_pit(void)
{
    fprintf(stderr, "cockpit repr 4: %d (%d parts, repr_count %d)\n", g_plpit_ok, g_plpit.part_count,
            g_plpit.level_count);
    for (int i = 0; i < g_plpit.part_count; i++) {
        const mech3d_part &p = g_plpit.parts[i];
        fprintf(stderr, "pit part %d %s node %d group %d\n", i, p.name, p.object, p.location);
    }
    for (int i = 0; i < g_plpit.node_count && i < MECH3D_MAX_NODES; i++) {
        int obj = g_plpit.node_object[i];
        fprintf(stderr, "skel %d idx %d parent %d off %d %d %d%s%s\n", i, obj, g_plpit.node_parent[i],
                g_plpit.node_offset[i][0], g_plpit.node_offset[i][1], g_plpit.node_offset[i][2],
                obj == g_plpit.eye_object ? " EYE" : "", obj == g_plpit.head_object ? " TWIST" : "");
    }
}

// Step 16: the player's unit model (representation 0) and its cockpit (4).
static void load_player_models(prj_archive *models)
{
    if (g_pl_ok) {
        mech3d_free(&g_pl);
        g_pl_ok = 0;
    }
    int lod = mech3d_lod;
    mech3d_lod = 0;
    int ok = g_sim_ok && mech3d_load(models, g_sim.player_chassis, 0, &g_pl) == 0;
    if (ok) {
        for (int loc = 1; env_set("KZ7_FLY_DUMP") && loc <= 8; loc++) {
            fprintf(stderr, "loc %d:", loc);
            for (int i = 0; i < g_pl.part_count; i++) {
                if (mech3d_fly_loc(&g_pl, i, 1 << loc) == loc) {
                    fprintf(stderr, " %s(%d)", g_pl.parts[i].name, i);
                }
            }
            fprintf(stderr, "\n");
        }
        mech3d_free(&g_plpit);
        g_plpit_ok = mech3d_load(models, g_sim.player_chassis, 4, &g_plpit) == 0 && g_plpit.part_count > 0;
        if (g_plpit_ok && !env_set("KZ7_PIT_OWN_SKEL")) {
            mech3d_use_skeleton(&g_plpit, &g_pl);
        }
    } else {
        mech3d_free(&g_pl);
        mech3d_free(&g_plpit);
        g_plpit_ok = 0;
    }
    if (env_set("KZ7_DEBUG_PIT")) {
        debug_pit();
    }
    mech3d_lod = lod;
    if (ok) {
        g_frame_mech++;
        g_pl_ok = 1;
    }
}

// Step 17: the player's start, control state, weapon, walk and HUD.
static void load_player_start(void)
{
    const char *start = getenv("KZ7_START");
    float v[3] = {0, 0, 0};
    int n = start ? sscanf(start, "%f,%f,%f", &v[0], &v[1], &v[2]) : 0;
    if (n >= 2) {
        g_sim.player[0] = v[0];
        g_sim.player[2] = v[1];
        if (n == 3) {
            g_sim.player_unit.jet_y = v[2];
            g_sim.player_unit.jet_vy = 0;
        }
    }
    const char *heading = getenv("KZ7_START_HEADING");
    if (heading) {
        g_sim.player_facing = static_cast<float>(atof(heading));
    }
    g_pl.origin[0] = sat_int(g_sim.player[0]);
    g_pl.origin[2] = sat_int(g_sim.player[2]);
    g_pl.heading = g_sim.player_facing;

    g_pc = glv_pilot{};
    g_pc.jet_acc = g_pc.throttle_acc = g_pc.heat_acc = -1;
    g_pc.contact_state = -2;
    g_pc.fall_height = 1000000000.0f;
    g_pc.last_power = -1;
    g_throttle = g_pl_speed = g_pitch = g_twist_dem = 0;
    g_reverse = g_sprx = g_autopilot = 0;

    const combat_unit &p = g_sim.player_unit;
    g_sel_weapon = 0;
    if (g_sim_ok && p.weapon_count > 0) {
        int w = weapon_next(-1);
        g_sel_weapon = w >= 0 ? w : 0;
    }
    for (int w = weapon_next(-1), guard = 0; env_set("KZ7_WEAPON_ORDER") && w >= 0 && guard < COMBAT_MAX_WEAPONS;
         guard++) {
        int kind = p.weapons[w].kind;
        fprintf(stderr, "weapon %d %s window %d\n", w,
                kind >= 0 && kind < SIM_WEAPON_KINDS ? mek_weapon_table()[kind].name : "?", guard);
        int next = weapon_next(w);
        if (next <= w) {
            break;
        }
        w = next;
    }
}

// Step 17 continued: the walk animation and speed, the pose.
static void load_player_walk(prj_archive *models)
{
    memset(&g_pl_anim, 0, sizeof g_pl_anim);
    int have_anim = g_pl.anim_id != 0 && anim_load_id(models, static_cast<int>(g_pl.anim_id), &g_pl_anim) == 0;
    int first = 0, count = 12;
    if (have_anim && anim_sequence(&g_pl_anim, 0, &first, &count) != 0) {
        first = 0;
        count = 12;
    }
    g_pl_stride = have_anim ? mech3d_stride(&g_pl, &g_pl_anim, first, count) : 0;
    float speed = 0, rate = 0;
    if (mech3d_walk_rate(models, &g_pl, have_anim ? &g_pl_anim : nullptr, g_sim.player_loadout, &speed, &rate) != 0 ||
        !(speed > 0)) {
        speed = 1500.0f;
    }
    g_pl_walk = speed;
    if (g_sim_ok && g_sim.gravity > 0) {
        g_pl_walk = msim_top_speed(static_cast<int>(sim_roundf(g_pl_walk / 300.0f)), g_sim.gravity);
    }
    mech3d_pose(&g_pl, have_anim ? &g_pl_anim : nullptr, 0);
    g_pl_pose_y = g_pl.posed_origin[1];
}

// Step 17 continued: the HUD context, its palette, set and sprites.
static void load_player_hud(glr_renderer *r, prj_archive *models, const char *mission)
{
    if (!g_hud) {
        g_hud = hud_create(models);
    }
    hud_mission_palette(models, mission);
    const char *dsign = getenv("KZ7_TEST_DSIGN");
    if (r) {
        glr_set_damage_shade(r, dsign ? atoi(dsign) : g_plnt52);
    }
    const char *sfx = glview_hud_set(g_render_w, g_win_cols, g_win_lines, &g_hud_s);
    snprintf(g_hud_sfx, sizeof g_hud_sfx, "%s", sfx);
    if (env_set("KZ7_DEBUG_HUDPAL")) {
        fprintf(stderr, "hud set: '%s' for %dx%d\n", g_hud_sfx, g_win_cols, g_win_lines);
    }
    if (g_hud) {
        hud_sprites(models);
        memset(g_ck.lvl, 0, sizeof g_ck.lvl);
        memset(g_ck.dhits, 0, sizeof g_ck.dhits);
        for (int i = 0; i < 2; i++) {
            g_ck.snow[i] = g_ck.snow_n[i] = g_ck.snow_on[i] = -1;
            g_ck.snow_flips[i] = 0;
        }
        g_msg_t = 0;
    }
    g_twist_limit = 90.0f;
    prj_record rec;
    if (read_name(models, "MGEO", g_sim.player_chassis, &rec)) {
        if (rec.size >= 24) {
            g_twist_limit = static_cast<float>(le_i32(rec.data + 20)) * (1.0f / 65536.0f);
        }
        prj_record_free(&rec);
    }
}

// Step 18: the free camera over the middle of the world.
static void load_free_camera(const mech3d_repr *world)
{
    double x = 0, z = 0;
    for (int i = 0; i < world->part_count; i++) {
        x += world->parts[i].pos[0];
        z += world->parts[i].pos[2];
    }
    int n = world->part_count > 0 ? world->part_count : 1;
    g_view.first_person = 1;
    g_view.eye[0] = static_cast<float>(x / n);
    g_view.eye[1] = 2500.0f;
    g_view.eye[2] = static_cast<float>(z / n);
    g_view.heading = 0;
    g_view.eye_pitch = -10.0f;
}

// Step 19: the viewer's one model and its walk.
static int load_viewer(prj_archive *models, const char *record, mech3d_repr *local)
{
    g_view.first_person = 0;
    if (mech3d_load(models, record, 0, local) != 0) {
        fprintf(stderr, "cannot load %s\n", record);
        return -1;
    }
    if (local->anim_id != 0 && anim_load_id(models, static_cast<int>(local->anim_id), &g_viewer_anim) == 0) {
        g_viewer_anim_on = 1;
        g_viewer_anim_rate = 6.0f;
        char loadout[32];
        float speed = 0, rate = 0;
        if (mech3d_default_loadout(models, record, loadout, sizeof loadout) == 0 &&
            mech3d_walk_rate(models, local, &g_viewer_anim, loadout, &speed, &rate) == 0) {
            g_viewer_anim_rate = rate;
        }
    }
    return 0;
}

// Steps 20 to 23: the DOS look's palettes, shade table, day, band and light.
static void load_dos_data(prj_archive *models, const bwd_mission *m)
{
    g_tod = glv_tod{};
    g_tod.group = -1;
    g_dos_day = 0;
    g_dos_t0 = 0;
    g_dos_band = 36.0f;
    g_lito_node = -1;
    g_lito_rec[0] = '\0';
    g_lito_have_off = 0;
    g_luma_id = 2;
    g_dos_pal_id = -1;
    memset(g_dos_slot_ok, 0, sizeof g_dos_slot_ok);
    memset(g_dos_lite, 0, sizeof g_dos_lite);
    int palg = 0;
    for (int f = 0; m && f < m->nfiles; f++) {
        const bwd_file &file = m->files[f];
        for (int c = 0; c < file.nchunks; c++) {
            const bwd_chunk &k = file.chunks[c];
            if (chunk_is(k, "PALG") && k.len >= 2 && !palg) {
                palg = 1;
                g_dos_pal_id = le_u16(k.data);
                for (uint64_t i = 0; i < 20 && i * 2 + 2 <= k.len; i++) {
                    g_dos_slot_ok[i] = pal_tail(models, le_u16(k.data + i * 2), g_dos_slotpal[i], 768, 0);
                }
            } else if (chunk_is(k, "INIT") && k.len >= 12) {
                g_dos_t0 = le_i32(k.data + 8);
            } else if (chunk_is(k, "PLNT") && k.len > 71) {
                g_dos_day = le_i32(k.data + 12);
                if (le_i32(k.data + 68) != 0) {
                    g_dos_band = -1;
                }
            } else if (chunk_is(k, "HRZM") && k.len >= 8 && g_dos_band != -1) {
                g_dos_band = static_cast<float>(le_i32(k.data + 4));
            } else if (chunk_is(k, "LTBL") && k.len >= 2) {
                g_luma_id = le_u16(k.data);
            } else if (chunk_is(k, "LITO") && k.len >= 2 && le_i16(k.data) != -1) {
                g_lito_node = le_i16(k.data);
                snprintf(g_lito_rec, sizeof g_lito_rec, "%s", file.name);
                g_lito_have_off = 0;
                for (int o = 0; o < file.nchunks; o++) {
                    bwd_obj obj;
                    if (chunk_is(file.chunks[o], "OBJ") && bwd_obj_decode(&file.chunks[o], &obj) == 0 &&
                        obj.index == static_cast<uint16_t>(g_lito_node)) {
                        for (int a = 0; a < 3; a++) {
                            g_lito_off[a] = static_cast<float>(obj.vec_c[a]);
                        }
                        g_lito_have_off = 1;
                    }
                }
            } else if (chunk_is(k, "LITE") && k.len >= 28) {
                g_dos_lite[0] = static_cast<float>(le_i32(k.data + 8));
                g_dos_lite[1] = static_cast<float>(le_i32(k.data + 12));
                g_dos_lite[2] = static_cast<float>(le_i32(k.data + 16));
                g_dos_lite[3] = le_i16(k.data + 20);
                g_dos_lite[4] = le_i16(k.data + 22);
                g_dos_lite[5] = static_cast<float>(le_i32(k.data + 24));
            }
        }
    }
    const char *tod = getenv("KZ7_TEST_TOD_START");
    if (tod) {
        g_dos_t0 = atoi(tod);
    }
    g_dos_have_luma = 0;
    prj_record rec;
    if (read_id(models, "LUMA", g_luma_id, &rec)) {
        if (rec.size >= sizeof g_dos_luma) {
            memcpy(g_dos_luma, rec.data + rec.size - sizeof g_dos_luma, sizeof g_dos_luma);
            g_dos_have_luma = 1;
        }
        prj_record_free(&rec);
    }
    if (env_set("KZ7_DEBUG_DOS")) {
        fprintf(stderr, "dos: PAL %d, LUMA %d%s, light %.0f %.0f %.0f amb %.0f dir %.0f fog %.0f\n", g_dos_pal_id,
                g_luma_id, g_dos_have_luma ? "" : " (missing)", g_dos_lite[0], g_dos_lite[1], g_dos_lite[2],
                g_dos_lite[3], g_dos_lite[4], g_dos_lite[5]);
    }
}

// Step 24: the sky and ground parameters of the mission, read once here.
static void load_skygnd(const char *mission)
{
    g_qv_sky_anim[0] = g_qv_sky_anim[1] = 0;
    g_qv_sky_scroll[0] = g_qv_sky_scroll[1] = 0;
    g_sky_phase = 0;
    static char file[PORTCFG_PATH];
    file[0] = '\0';
    const char *sky = getenv("KZ7_SKYGND"), *fog = getenv("KZ7_SKYGND_FOG");
    if (sky && *sky) {
        snprintf(file, sizeof file, "%s", sky);
    } else if (fog && *fog) {
        snprintf(file, sizeof file, "%s", fog);
    } else {
        static portcfg_settings s;
        portcfg_load(nullptr, &s);
        if (portcfg_resolve(&s, SDL_GetBasePath(), nullptr) != 0 || portcfg_quorvane(&s, nullptr, file) != 0) {
            file[0] = '\0';
        }
    }
    g_qv_skygnd = skygnd_params{};
    if (file[0] && skygnd_qv_lookup(file, mission, &g_qv_skygnd) == 0) {
        g_qv_sky_anim[0] = g_qv_skygnd.sky_rate[0];
        g_qv_sky_anim[1] = g_qv_skygnd.sky_rate[1];
    }
    skygnd_defaults(&g_sky_tiles);
    skygnd_lookup(sky, mission, &g_sky_tiles);
}

// Step 27: KZ7_DUMP_PAL and KZ7_DUMP_SLOTS.
static void load_dumps(void)
{
    if (env_set("KZ7_DUMP_PAL")) {
        for (int i = 0; i < 256; i++) {
            printf("pal %02x: %d %d %d\n", i, g_scene.palette[i * 3], g_scene.palette[i * 3 + 1],
                   g_scene.palette[i * 3 + 2]);
        }
        fflush(stdout);
    }
    const char *slots = getenv("KZ7_DUMP_SLOTS");
    char dir[GLV_PATH];
    if (!slots || dump_dir(dir, sizeof dir) != 0) {
        return;
    }
    for (const char *p = slots; *p;) {
        char *end = nullptr;
        long n = strtol(p, &end, 16);
        if (end == p) {
            p++;
            continue;
        }
        p = end;
        const glr_image *img = n >= 0 && n <= 255 ? g_scene.image[n] : nullptr;
        if (!img || !img->pixels) {
            printf("slot %02lx: none\n", n);
            continue;
        }
        char name[32], path[GLV_PATH];
        snprintf(name, sizeof name, "slot_%02lx.ppm", n);
        if (glview_path(path, sizeof path, dir, name) == 0 && dump_ppm(path, img, 0) == 0) {
            printf("slot %02lx: %dx%d\n", n, img->width, img->height);
        }
    }
    fflush(stdout);
}

// Step 28: the world to the simulation, its buildings marked, and again to the renderer.
static void load_hand_world(glr_renderer *r, mech3d_repr *local, int camo, int clan)
{
    g_mech = *local;
    memset(local, 0, sizeof *local);
    if (!g_sim_ok) {
        return;
    }
    msim_set_world(&g_sim, &g_mech);
    for (int b = 0; g_sim.bld && b < g_sim.building_count; b++) {
        for (int part : {g_sim.bld[b].intact, g_sim.bld[b].destroyed}) {
            if (part >= 0 && part < g_mech.part_count) {
                g_mech.parts[part].render_words[0] = 1; // the building flag
            }
        }
    }
    if (r && (g_sim.building_count > 0 || g_sim.paths)) {
        glr_set_mech(r, &g_mech, g_scene.palette, g_scene.image, camo, clan);
    }
}

int load(glr_renderer *r, prj_archive *models, prj_archive *textures, int kind, const char *record,
         const char *mission, int camo, int clan)
{
    g_snd_ok = 0;
    g_snd_pit = 1;
    load_undo();
    mission = mission ? mission : "";
    char scene[9];
    glview_scene_name(mission, scene);
    mech3d_repr local;
    memset(&local, 0, sizeof local);
    bwd_mission m;
    int have_m = bwd_mission_load(models, scene, &m) == 0;
    if (g_world) {
        if (load_world(models, scene, mission, &local) != 0) {
            if (have_m) {
                bwd_mission_free(&m);
            }
            return -1;
        }
        load_far_cull(have_m ? &m : nullptr);
        load_sim(models, scene, have_m ? &m : nullptr);
        load_effects(models, textures, kind, scene);
        if (g_sim_ok) {
            load_player_record();
        }
        load_player_models(models);
        if (g_pl_ok) {
            load_player_start();
            load_player_walk(models);
            load_player_hud(r, models, mission);
        }
        load_free_camera(&local);
    } else if (load_viewer(models, record, &local) != 0) {
        if (have_m) {
            bwd_mission_free(&m);
        }
        return -1;
    }
    load_dos_data(models, have_m ? &m : nullptr);
    if (have_m) {
        bwd_mission_free(&m);
    }
    load_skygnd(mission);
    look_scene(r, &local, models, textures, kind, record, mission, camo, clan);
    if (dos_tod_step(0) && kind == 3) {
        dos_apply_palette(r);
    }
    if (kind == 3) {
        g_view.dos_tc = g_dos_tc;
        if (g_dos_tc) {
            enhanced_fog(mission, &g_view);
        }
    }
    load_dumps();
    if (g_world) {
        load_hand_world(r, &local, camo, clan);
    } else {
        if (g_test_vhead != 0) {
            local.heading = g_test_vhead;
            mech3d_pose(&local, g_viewer_anim_on ? &g_viewer_anim : nullptr, 0);
            if (r) {
                glr_set_mech(r, &local, g_scene.palette, g_scene.image, camo, clan);
            }
        }
        g_mech = local;
    }
    g_have_mech = 1;
    g_camo = camo;
    g_clan = clan;
    return 0;
}

void glview_unload(void)
{
    if (g_sim_ok) {
        msim_free(&g_sim);
        g_sim_ok = 0;
    }
    if (g_actors) {
        world3d_free_actors(g_actors, g_actor_count);
        g_actors = nullptr;
        g_actor_count = 0;
    }
    if (g_have_mech) {
        mech3d_free(&g_mech);
        c3d_free_scene(&g_scene);
        g_have_mech = 0;
    }
    if (g_pl_ok) {
        mech3d_free(&g_pl);
        g_pl_ok = 0;
    }
    mech3d_free(&g_plpit);
    g_plpit_ok = 0;
    pit_free();
    for (mech3d_part &t : g_proj) {
        wtb_free(&t.model);
    }
    memset(g_proj, 0, sizeof g_proj);
    g_proj_ok = 0;
    hud_sprites_free();
    hud_destroy(g_hud);
    g_hud = nullptr;
    fx_texture_flush();
    free(g_fxd);
    free(g_fxw);
    g_fxd = nullptr;
    g_fxw = nullptr;
    g_fx_ok = 0;
    g_fx_scene[0] = '\0';
    free(g_int0);
    g_int0 = nullptr;
    g_int0_n = 0;
}

// ---------------------------------------------------------------------------
// The world renderer: the world model and the 3D frame

static void world_to_renderer(void)
{
    if (g_glr && g_have_mech) {
        glr_set_mech(g_glr, &g_mech, g_scene.palette, g_scene.image, g_camo, g_clan);
    }
}

static void world_draw(int w, int h)
{
    if (g_glr) {
        glr_draw(g_glr, &g_view, w, h);
        return;
    }
    static const float black[4] = {0, 0, 0, 1};
    rb_viewport(0, 0, w, h);
    rb_scissor(0, 0, 0, 0, 0);
    rb_clear(black, 1, 1);
}

// ---------------------------------------------------------------------------
// Looks: what the quorvane look's environment and models, the time-of-day
// palettes and the damage displays give the looks and the scene. Each has its
// final name and answers "nothing" until that work lands.

// The quorvane representation of slot 0..64 posed like repr, or null.
static mech3d_repr *qv_actor(int, const mech3d_repr *, const char *, int)
{
    return nullptr;
}
// The quorvane environment of a mission (sky, ground, dome, lights, fog).
static void c3d_qv_environment(glr_renderer *, const char *, glr_view *) {}
// The per-frame haze of the quorvane sky and ground values.
static void c3d_qv_frame(glr_view *, float) {}
// Steps the missile smoke and hands the particles to the renderer.
static void qv_particles(glr_renderer *, glr_view *, float, const char *) {}
// The light colour of a weapon's projectile (0.2 grey without the quorvane
// scene) and the weapon's class.
[[maybe_unused]] static int qv_proj_light(int weapon, float rgb[3])
{
    rgb[0] = rgb[1] = rgb[2] = 0.2f;
    return combat_weapon_kind(weapon);
}
// The DOS look's per-frame link table (draw ids of the world parts).
static void dos_links_frame(glr_renderer *) {}
// Damage level 0..15 of a location 1..8 of a combat record, and its class
// 0..3 (3 the centre torso of a destroyed unit).
static int loc_nibble(const combat_unit *, int)
{
    return 0;
}
static int loc_level(const combat_unit *, int)
{
    return 0;
}
// The link value of unit 0..63 and of world part k (0 when the DOS link table
// has none), kept by the DOS link work.
static uint64_t g_ulink[64];
static uint64_t g_plink;        // the player's link value, 0 none
static const int64_t *g_dlink;
static int g_dlink_n;
// The current DOS palette (6-bit VGA values) and whether one was computed.
static uint8_t g_dos_cur[768];
static int g_dos_cur_ok;
// The quorvane scene set is loaded (its slot table in the renderer).
static int g_qv_scene_ok;

// ---------------------------------------------------------------------------
// Looks and scene textures

c3d_scene g_scene;
int g_dos_lasers;
int g_light_level;
float g_dos_detail;             // the dos look's detail scale, 0 none
static int g_qv_hits, g_qv_misses;
glr_renderer *(*glview_glr_create)(void) = glr_create;

void c3d_image_free(glr_image *image)
{
    if (image) {
        tex_image *t = reinterpret_cast<tex_image *>(image);
        tex_free(t);
        free(t);
    }
}

glr_image *c3d_texture(prj_archive *textures, int kind, const char *name)
{
    glr_image *out = nullptr;
    prj_record rec{};
    if (textures && name && name[0] && prj_read_named(textures, "CEL", name, &rec) == PRJ_OK) {
        tex_image *t = static_cast<tex_image *>(calloc(1, sizeof(tex_image)));
        if (t && tex_decode(rec.data, static_cast<size_t>(rec.size), kind == 3 ? TEX_KIND_GREY : TEX_KIND_PALETTE,
                            t) == 0) {
            out = &t->img;
        } else {
            free(t);
        }
    }
    prj_record_free(&rec);
    if (g_qv && kind == 5) {
        ++(out ? g_qv_hits : g_qv_misses);
    }
    return out;
}

void c3d_free_scene(c3d_scene *scene)
{
    if (!scene) {
        return;
    }
    for (int s = 0; s < C3D_SLOTS; s++) {
        int frames = 0;
        for (int f = 0; f < C3D_FRAMES; f++) {
            if (scene->frames[s][f]) {
                if (scene->frames[s][f] == scene->image[s]) {
                    frames |= 1;
                }
                c3d_image_free(scene->frames[s][f]);
            }
        }
        if (!(frames & 1)) {
            c3d_image_free(scene->image[s]);
        }
        c3d_image_free(scene->bank0[s]);
    }
    memset(scene, 0, sizeof *scene);
}

static void include_walk(const bwd_mission *m, int file, int depth, int *rec, int *n)
{
    if (*n >= C3D_INCLUDE_MAX) {
        return;
    }
    rec[(*n)++] = file;
    if (depth >= C3D_INCLUDE_DEPTH) {
        return;
    }
    const bwd_file &f = m->files[file];
    for (int c = 0; c < f.nchunks && *n < C3D_INCLUDE_MAX; c++) {
        uint16_t id;
        char name[11];
        if (strcmp(f.chunks[c].tag, "INCL") != 0 || bwd_incl(&f.chunks[c], &id, name) != 0) {
            continue;
        }
        for (int k = 0; k < m->nfiles; k++) {
            if (kz7_stricmp(m->files[k].name, name) == 0) {
                include_walk(m, k, depth + 1, rec, n);
                break;
            }
        }
    }
}

int c3d_include_order(const bwd_mission *mission, int *order, int max)
{
    if (!mission || mission->nfiles < 1 || !order || max <= 0) {
        return 0;
    }
    static int rec[C3D_INCLUDE_MAX];
    int n = 0;
    include_walk(mission, 0, 0, rec, &n);
    int count = 0;
    for (int i = 0; i < n && count < max; i++) {
        bool later = false;
        for (int j = i + 1; j < n && !later; j++) {
            later = rec[j] == rec[i];
        }
        if (!later) {
            order[count++] = rec[i];
        }
    }
    return count;
}

// The PAL record of an id (or a name) widened to 8 bits into out: 0, or -1.
static int pal_read(prj_archive *models, int id, const char *name, uint8_t out[768])
{
    prj_record rec{};
    int rc = -1;
    if (name) {
        rc = prj_read_named(models, "PAL", name, &rec);
    } else {
        int type = models ? prj_find_type(models, "PAL") : -1;
        rc = type >= 0 ? prj_read(models, type, id, &rec) : -1;
    }
    int ok = rc == PRJ_OK && rec.data && rec.size >= 768;
    if (ok) {
        r_widen_palette(rec.data + (rec.size - 768), out);
    }
    prj_record_free(&rec);
    return ok ? 0 : -1;
}

// The slot's images freed, before a later file replaces them.
static void scene_slot_clear(c3d_scene *scene, int s)
{
    int had = 0;
    for (int f = 0; f < C3D_FRAMES; f++) {
        if (scene->frames[s][f]) {
            had |= scene->frames[s][f] == scene->image[s];
            c3d_image_free(scene->frames[s][f]);
            scene->frames[s][f] = nullptr;
        }
    }
    if (!had) {
        c3d_image_free(scene->image[s]);
    }
    scene->image[s] = nullptr;
    scene->frame_count[s] = 0;
}

void c3d_load_scene(prj_archive *models, prj_archive *textures, int kind, const char *mission, c3d_scene *scene)
{
    c3d_free_scene(scene);
    const char *code = mission ? mission : "";
    char name[24];
    snprintf(name, sizeof name, "%.4sSCN1", code);
    static bwd_mission m;
    memset(&m, 0, sizeof m);
    if (!models || bwd_mission_load(models, name, &m) != 0 || m.nfiles < 1) {
        fprintf(stderr, "no texture map for mission %s\n", code);
    } else {
        // The palette variants of the first PALG chunk.
        int palg = 0;
        for (int f = 0; f < m.nfiles && !palg; f++) {
            for (int c = 0; c < m.files[f].nchunks && !palg; c++) {
                const bwd_chunk &ch = m.files[f].chunks[c];
                if (strcmp(ch.tag, "PALG") != 0 || ch.len < 2) {
                    continue;
                }
                palg = 1;
                for (int v = 0; v < C3D_VARIANTS && static_cast<uint64_t>(v) * 2 + 2 <= ch.len; v++) {
                    if (pal_read(models, le_u16(ch.data + v * 2), nullptr, scene->variant[v]) == 0) {
                        scene->variant_ok[v] = 1;
                    }
                }
            }
        }
        static int order[C3D_INCLUDE_MAX];
        int n = c3d_include_order(&m, order, C3D_INCLUDE_MAX);
        bwd_texmap *map = static_cast<bwd_texmap *>(calloc(1, sizeof(bwd_texmap)));
        int any = 0;
        for (int k = 0; k < n && map; k++) {
            const bwd_file &f = m.files[order[k]];
            bool bmid = false;
            for (int c = 0; c < f.nchunks && !bmid; c++) {
                bmid = strcmp(f.chunks[c].tag, "BMID") == 0;
            }
            if (!bmid || bwd_texmap_decode(f.buf, f.size, map) != 0) {
                continue;
            }
            any = 1;
            for (int s = 0; s < C3D_SLOTS; s++) {
                if (map->defined[s]) {
                    glr_image *img = c3d_texture(textures, kind, map->first_frame[s]);
                    if (img) {
                        scene_slot_clear(scene, s);
                        scene->image[s] = scene->frames[s][0] = img;
                        scene->frame_count[s] = 1;
                        scene->frame_rate[s] = map->rate[s];
                        scene->anim_mode[s] = map->mode[s];
                        int count = map->frame_count[s] < C3D_FRAMES ? map->frame_count[s] : C3D_FRAMES;
                        for (int fr = 1; fr < count; fr++) {
                            glr_image *next = c3d_texture(textures, kind, map->frames[s][fr]);
                            if (!next) {
                                break;
                            }
                            scene->frames[s][fr] = next;
                            scene->frame_count[s] = fr + 1;
                        }
                    }
                }
                if (map->has_alt[s]) {
                    glr_image *img = c3d_texture(textures, kind, map->alt_name[s]);
                    if (img) {
                        c3d_image_free(scene->bank0[s]);
                        scene->bank0[s] = img;
                    }
                }
            }
        }
        free(map);
        if (!any) {
            fprintf(stderr, "no texture map for mission %s\n", code);
        }
    }
    bwd_mission_free(&m);
    scene->texture_count = 0;
    for (int s = 0; s < C3D_SLOTS; s++) {
        scene->texture_count += scene->image[s] != nullptr;
    }
    snprintf(name, sizeof name, "%.4s_DA", code);
    if (pal_read(models, 0, name, scene->palette) != 0) {
        pal_read(models, 0, "CYAN_DA", scene->palette);
    }
}

int c3d_anim_frame(int64_t ticks, int rate, int mode, int count)
{
    if (rate < 1 || count < 1 || ticks < 0) {
        return 0;
    }
    int64_t frame = ticks / rate;
    if (mode == 2) {
        return frame >= count ? 0 : static_cast<int>(frame);
    }
    return static_cast<int>(frame % count);
}

void scene_anim(glr_renderer *r)
{
    int64_t t = static_cast<int64_t>(g_sim.now) * 182 / 1000;
    static int seen[C3D_SLOTS];
    static int seen_ok;
    if (!seen_ok) {
        for (int &s : seen) {
            s = -1;
        }
        seen_ok = 1;
    }
    const char *log = getenv("KZ7_ANIM_LOG");
    long log_slot = log && *log ? strtol(log, nullptr, 0) : -1;
    for (int s = 0; s < C3D_SLOTS; s++) {
        int n = g_scene.frame_count[s];
        if (n <= 1 || g_scene.frame_rate[s] <= 0 || g_scene.anim_mode[s] == 0) {
            continue;
        }
        int f = c3d_anim_frame(t, g_scene.frame_rate[s], g_scene.anim_mode[s], n);
        if (!g_scene.frames[s][f]) {
            continue;
        }
        glr_slot_frame(r, s, g_scene.frames[s][f]);
        if (s == log_slot && f != seen[s]) {
            fprintf(stderr, "ANIM t=%.3f slot %#x frame %d of %d rate %d\n", static_cast<double>(g_sim.now) / 1000.0,
                    s, f, n, g_scene.frame_rate[s]);
        }
        seen[s] = f;
    }
}

// One pixel of an 8-bit palette colour as an image (the dos look's sky and ground).
static void pal_pixel_image(const uint8_t *palette, int index, glr_image *img, uint8_t px[4])
{
    px[0] = palette[index * 3];
    px[1] = palette[index * 3 + 1];
    px[2] = palette[index * 3 + 2];
    px[3] = 255;
    img->width = img->height = 1;
    img->pixels = px;
}

// The mission's PLT1 light level (i16 at 20 of a LITE chunk longer than 21
// bytes), 0 none.
static int plt1_light_level(prj_archive *models, const char *mission)
{
    char name[24];
    snprintf(name, sizeof name, "%.4sPLT1", mission ? mission : "");
    prj_record rec{};
    int level = 0;
    if (models && prj_read_named(models, "BWD", name, &rec) == PRJ_OK && rec.data) {
        int n = bwd_chunks(rec.data, rec.size, nullptr, 0);
        bwd_chunk *ch = n > 0 ? static_cast<bwd_chunk *>(calloc(static_cast<size_t>(n), sizeof(bwd_chunk))) : nullptr;
        if (ch && bwd_chunks(rec.data, rec.size, ch, n) == n) {
            for (int c = 0; c < n; c++) {
                if (strcmp(ch[c].tag, "LITE") == 0 && ch[c].len > 21) {
                    level = le_i16(ch[c].data + 20);
                    break;
                }
            }
        }
        free(ch);
    }
    prj_record_free(&rec);
    return level;
}

void look_scene(glr_renderer *r, mech3d_repr *world, prj_archive *models, prj_archive *textures, int kind,
                const char *record, const char *mission, int camo, int clan)
{
    c3d_load_scene(models, textures, kind, mission, &g_scene);
    glr_set_bank0(r, g_scene.bank0);
    if (kind == 3) {
        if (g_dos_pal_id >= 0) {
            pal_read(models, g_dos_pal_id, nullptr, g_scene.palette);
        }
        if (env_set("KZ7_DEBUG_DOS")) {
            printf("dos: %d textures\n", g_scene.texture_count);
            for (int s = 0; s < 20; s++) {
                if (!g_dos_slot_ok[s]) {
                    continue;
                }
                printf("slot %d:", s);
                for (int i = 0; i < 256; i++) {
                    printf(" %02x=%d,%d,%d", i, g_dos_slotpal[s][i * 3], g_dos_slotpal[s][i * 3 + 1],
                           g_dos_slotpal[s][i * 3 + 2]);
                }
                printf("\n");
            }
        }
        glr_set_dos(r, g_scene.palette, g_dos_have_luma ? g_dos_luma : nullptr);
    } else {
        glr_set_dos(r, nullptr, nullptr);
    }
    g_light_level = plt1_light_level(models, mission);
    glr_set_mech(r, world, g_scene.palette, g_scene.image, camo, clan);

    glr_view *v = &g_view;
    if (g_world && g_light_level > 0) {
        v->ambient = static_cast<float>(g_light_level) * 3.0f / 256.0f;
    }
    // The tiling pair was read once by the load (skygnd_defaults, skygnd_lookup).
    glr_set_environment(r, g_scene.image[8], g_scene.image[140], g_sky_tiles.tile_sky, g_sky_tiles.tile_ground);
    float a[3], b[3];
    glr_texture_average(g_scene.image[8], a);
    glr_texture_average(g_scene.image[140], b);
    float level = static_cast<float>(g_light_level);
    for (int c = 0; c < 3; c++) {
        v->fog_colour[c] = v->clear_colour[c] = (a[c] + b[c] + level) / 3.0f;
    }
    v->fog_on = 0;
    v->qv_lit = 0;
    v->hz_fog = 0;
    glr_set_quorvane(r, nullptr, nullptr);

    if (g_qv && kind != 3) {
        c3d_qv_environment(r, mission, v);
        printf("quorvane: %d textures from the Quorvane archive, %d from the mission's texture archive\n", g_qv_hits,
               g_qv_misses);
        if (g_world) {
            static wtb_model *qv_models;
            static int qv_models_n;
            world3d_qv_free(qv_models, qv_models_n);
            qv_models = nullptr;
            qv_models_n = 0;
            int fitted = world3d_qv_attach(g_qv, world, &qv_models);
            qv_models_n = qv_models ? world->part_count : 0;
            int scrub = 0, without = 0;
            for (int i = 0; i < world->part_count; i++) {
                const mech3d_part &p = world->parts[i];
                scrub += p.low_density != 0;
            }
            printf("quorvane: %d of %d world objects with a Quorvane model, %d scrub-patch objects not drawn\n",
                   fitted, world->part_count, scrub);
            for (int i = 0; i < world->part_count; i++) {
                const mech3d_part &p = world->parts[i];
                if (p.source[0] && strncmp(p.source, "KZ7_", 4) != 0 && !p.qv_fit) {
                    without++;
                    if (env_set("KZ7_QV_LOG")) {
                        printf("quorvane: no model for %s obj %d %s\n", p.source, p.index, p.name);
                    }
                }
            }
            printf("quorvane: %d world objects without a Quorvane model\n", without);
            glr_set_mech(r, world, g_scene.palette, g_scene.image, camo, clan);
        } else if (record) {
            static mech3d_repr qv;
            mech3d_free(&qv);
            if (mech3d_qv_load(models, record, 0, &qv) == 0 && qv.part_count > 0) {
                printf("quorvane: viewer %s as its Quorvane model (%d parts, the original %d)\n", record, qv.part_count,
                       world->part_count);
                mech3d_free(world);
                *world = qv;
                memset(&qv, 0, sizeof qv);
                mech3d_pose(world, g_viewer_anim_on ? &g_viewer_anim : nullptr, 0);
                glr_set_mech(r, world, g_scene.palette, g_scene.image, camo, clan);
            }
        }
    }
    if (kind == 3) {
        static uint8_t px[2][4];
        static glr_image one[2];
        pal_pixel_image(g_scene.palette, 239, &one[0], px[0]);
        pal_pixel_image(g_scene.palette, 224, &one[1], px[1]);
        glr_set_environment(r, &one[0], &one[1], 1, 1);
        for (int c = 0; c < 3; c++) {
            v->clear_colour[c] = g_scene.palette[224 * 3 + c] / 255.0f;
        }
        v->dos_light[0] = g_dos_lite[0];
        v->dos_light[1] = g_dos_lite[1];
        v->dos_light[2] = g_dos_lite[2];
        v->dos_ambient = g_dos_lite[3];
        v->dos_dir = sat_int(g_dos_lite[4]);
        v->dos_fog_dist = g_dos_lite[5];
        v->dos_band = g_dos_band > 0 ? g_dos_band : 0;
    }
}

void enhanced_fog(const char *mission, glr_view *view)
{
    view->fog_on = 0;
    view->fog_amount = 1;
    view->hz_fog = 1;
    const char *file = getenv("KZ7_SKYGND_FOG");
    skygnd_params p;
    if (file && *file && skygnd_qv_lookup(file, mission, &p) == 0) {
        view->fog_on = 1;
        for (int c = 0; c < 3; c++) {
            view->fog_colour[c] = static_cast<float>(p.fog[c]) / 255.0f;
        }
        view->fog_dist = p.density[2];
        printf("enhanced: fog %d,%d,%d density %g,%g,%g (Z %.0f cm)\n", p.fog[0], p.fog[1], p.fog[2],
               static_cast<double>(p.density[0]), static_cast<double>(p.density[1]),
               static_cast<double>(p.density[2]) / 10.0, static_cast<double>(p.density[2]));
    } else {
        printf("enhanced: no fog for %.4s (%s)\n", mission ? mission : "", file ? file : "no KZ7_SKYGND_FOG");
    }
}

static void proj_set1_free(void);
static void scene_layer_free(void);
static void results_if_due(void);

// The view's four laser colour values and its quorvane flag: the renderer
// takes neither yet, so the host keeps them.
static uint32_t g_view_lasers[4];
// A look switch found no renderer: the loop ends with 1 at once.
static int g_look_dead;
static int g_view_qv;

// Sets an environment variable for the rest of the process.
static void look_setenv(const char *name, const char *value)
{
#ifdef _WIN32
    _putenv_s(name, value);
#else
    setenv(name, value, 1);
#endif
}

int edition_look(glr_view *view)
{
    (void)view;
    g_view_lasers[0] = g_view_lasers[1] = g_view_lasers[2] = g_view_lasers[3] = 0;
    g_dos_lasers = env_set("KZ7_DOS_LASERS");
    if (g_qv && g_tex_kind != 3) {
        for (uint32_t &l : g_view_lasers) {
            l = 0x2601;
        }
    }
    g_view_qv = g_qv != nullptr;
    return g_view_qv;
}

void dos_apply_palette(glr_renderer *r)
{
    r_widen_palette(g_dos_cur, g_scene.palette);
    glr_set_dos_palette(r, g_scene.palette);
    if (g_hud) {
        hud_repalette(g_hud, g_scene.palette);
        for (int i = 0; i < 256; i++) {
            hud_pal_color(g_hud, i, g_hud_rgba[i]);
        }
    }
}

// The detail-level cache of units 0..63.
struct lod_slot {
    mech3d_repr repr[4]; // 1..3 used
    int loaded[4];
    char model[17];
    int used;
};
static lod_slot g_lod[64];

int actor_lod_wanted(float metric, float b)
{
    if (metric < 0) {
        float m = -metric;
        return m >= 3 ? 3 : m >= 2 ? 2 : m >= 1 ? 1 : 0;
    }
    if (env_set("KZ7_NO_LOD")) {
        return 0;
    }
    return metric < 3600.0f * b ? 0 : metric < 8500.0f * b ? 1 : metric < 22500.0f * b ? 2 : 3;
}

// The detail scale of the frame: the dos look's when set, else from the zoom
// and the detail quality.
static float lod_scale(void)
{
    if (g_dos_detail > 0) {
        return g_dos_detail;
    }
    float b = g_zoom > 1 ? 2 * g_zoom : 2;
    return b / static_cast<float>(g_lodq > 0 ? g_lodq : 1);
}

static void lod_slot_free(lod_slot *s)
{
    for (int k = 1; k < 4; k++) {
        mech3d_free(&s->repr[k]);
        s->loaded[k] = 0;
    }
}

mech3d_repr *actor_lod(int actor, const mech3d_repr *repr, const char *model, float metric)
{
    int want = actor_lod_wanted(metric, lod_scale());
    if (want == 0 || actor < 0 || actor > 63 || !g_models || !repr || !model) {
        return nullptr;
    }
    lod_slot *s = &g_lod[actor];
    if (!s->used || strncmp(s->model, model, 16) != 0) {
        lod_slot_free(s);
        snprintf(s->model, sizeof s->model, "%s", model);
        s->used = 1;
        for (int k = 1; k < 4; k++) {
            if (mech3d_load(g_models, model, k, &s->repr[k]) == 0 && s->repr[k].part_count > 0) {
                s->loaded[k] = 1;
                mech3d_use_skeleton(&s->repr[k], repr);
            } else {
                mech3d_free(&s->repr[k]);
            }
        }
    }
    int k = want;
    while (k >= 1 && !s->loaded[k]) {
        k--;
    }
    if (env_set("KZ7_LOD_TRACE")) {
        fprintf(stderr, "lod actor %d %s %.0f m -> repr %d (%d parts)\n", actor, model,
                static_cast<double>(metric) / 100.0, k, k >= 1 ? s->repr[k].part_count : 0);
    }
    if (k < 1) {
        return nullptr;
    }
    mech3d_repr *out = &s->repr[k];
    memcpy(out->origin, repr->origin, sizeof out->origin);
    out->heading = repr->heading;
    out->twist = repr->twist;
    out->tilt = repr->tilt;
    out->thing_tilt = repr->thing_tilt;
    out->pose_t = repr->pose_t;
    out->pose_offsets = repr->pose_offsets;
    mech3d_pose(out, repr->anim, repr->pose_t);
    for (int i = 0; i < out->part_count && i < repr->part_count; i++) {
        out->parts[i].colour_rgb = repr->parts[i].colour_rgb;
    }
    return out;
}

// The look the renderer shows now (0 dos, 1 enhanced, 2 quorvane).
static int current_look(void)
{
    return g_tex_kind == 5 || (g_qv && g_tex_kind != 3) ? 2 : g_dos_tc ? 1 : 0;
}

static const char *const k_look_hud[3] = {"DOS look", "Enhanced look", "Quorvane look"};

// The look's name on the HUD for 364 ticks at priority 50, unless quiet.
static void look_message(const char *text)
{
    if (g_look_quiet) {
        return;
    }
    hud_message_ex(text, 364, 50);
    if (env_set("KZ7_STATE_DUMP")) {
        printf("MSGV now=%d voice=0 %s\n", g_sim.now, text);
    }
}

// Frees every renderer-side object of the current look before the renderer goes.
static void look_teardown(void)
{
    rb_finish();
    if (g_mech.parts) {
        for (int i = 0; i < g_mech.part_count; i++) {
            g_mech.parts[i].qv_fit = nullptr;
        }
    }
    proj_set1_free();
    fx_texture_flush();
    scene_layer_free();
    g_qv_scene_ok = 0;
    c3d_free_scene(&g_scene);
}

void look_apply(glr_renderer **slot, glr_view *view, prj_archive *models, int look, const char *mission)
{
    uint64_t t0 = SDL_GetTicks();
    if (look < 0 || look > 2) {
        return;
    }
    int now = current_look();
    if (look == now) {
        return;
    }
    static portcfg_settings s;
    portcfg_defaults(&s);
    portcfg_load(nullptr, &s);
    portcfg_resolve(&s, SDL_GetBasePath(), nullptr);
    char qv_path[PORTCFG_PATH] = "", sky[PORTCFG_PATH] = "";
    int qv_ok = portcfg_quorvane(&s, qv_path, sky) == 0;
    const char *reason = nullptr;
    char err[PRJ_ERRLEN] = "";
    prj_archive *textures = nullptr, *qv = nullptr;
    int kind = 3;
    if (look == 2) {
        if (!qv_ok) {
            reason = "no quorvane folder";
        } else if (!(textures = prj_open(qv_path, err, sizeof err)) || !(qv = prj_open(qv_path, err, sizeof err))) {
            reason = err;
        }
        kind = 5;
    } else if (!(textures = prj_open(g_models_path, err, sizeof err))) {
        reason = err;
    }
    if (reason) {
        if (textures) {
            prj_close(textures);
        }
        char text[64];
        snprintf(text, sizeof text, "%s not available", k_look_hud[look]);
        look_message(text);
        printf("video mode: vkr %s not available (%s) - %s kept\n", PORTCFG_VKR_NAME[look], reason,
               PORTCFG_VKR_NAME[now]);
        return;
    }

    look_teardown();
    glr_destroy(*slot);
    *slot = glview_glr_create();
    if (!*slot) {
        fprintf(stderr, "look switch: no renderer\n");
        prj_close(textures);
        if (qv) {
            prj_close(qv);
        }
        results_if_due();
        g_exit_code = 1;
        g_running = 0;
        g_look_dead = 1;
        return;
    }
    glr_renderer *r = *slot;
    glr_set_dos_ie_triangles(r, 1);

    if (g_qv) {
        prj_close(g_qv);
        g_qv = nullptr;
    }
    if (g_fx_archive && g_fx_archive != g_textures && g_fx_archive != g_models) {
        prj_close(g_fx_archive);
    }
    if (g_textures && g_textures != g_models) {
        prj_close(g_textures);
    }
    g_textures = g_fx_archive = textures;
    g_tex_kind = g_fx_kind = kind;

    if (look == 1) {
        g_dos_tc = !env_set("KZ7_TEST_NO_TC");
        look_setenv("KZ7_SKYGND", "");
        look_setenv("KZ7_SKYGND_FOG", sky);
        look_setenv("KZ7_EDITION", "enhanced");
        look_setenv("KZ7_TEXTURES", "original");
    } else if (look == 0) {
        g_dos_tc = 0;
        look_setenv("KZ7_SKYGND", "");
        look_setenv("KZ7_SKYGND_FOG", "");
        look_setenv("KZ7_EDITION", "dos");
        look_setenv("KZ7_TEXTURES", "original");
    } else {
        g_dos_tc = 0;
        look_setenv("KZ7_SKYGND", sky);
        look_setenv("KZ7_SKYGND_FOG", "");
        look_setenv("KZ7_EDITION", "enhanced");
        look_setenv("KZ7_TEXTURES", "quorvane");
        g_qv = qv;
        qv = nullptr;
        const char *cut = strrchr(qv_path, '/');
        if (cut) {
            snprintf(g_qv_dir, sizeof g_qv_dir, "%.*s", static_cast<int>(cut - qv_path), qv_path);
        } else {
            snprintf(g_qv_dir, sizeof g_qv_dir, ".");
        }
        g_qv_hits = g_qv_misses = 0;
        g_dos_detail = 0;
    }
    if (qv) {
        prj_close(qv);
    }

    glr_view d;
    glr_default_view(&d);
    memcpy(view->fog_colour, d.fog_colour, sizeof d.fog_colour);
    memcpy(view->clear_colour, d.clear_colour, sizeof d.clear_colour);
    view->ambient = g_light_level > 0 ? static_cast<float>(g_light_level) * 3.0f / 256.0f : d.ambient;
    view->fog_on = d.fog_on;
    view->fog_dist = d.fog_dist;
    view->fog_amount = d.fog_amount;
    view->hz_fog = d.hz_fog;
    view->sky_scroll = d.sky_scroll;
    view->sky_anim[0] = d.sky_anim[0];
    view->sky_anim[1] = d.sky_anim[1];
    view->qv_lit = d.qv_lit;
    view->qv_point_count = 0;

    hud_mission_palette(models, mission);
    const char *dsign = getenv("KZ7_TEST_DSIGN");
    glr_set_damage_shade(r, dsign ? atoi(dsign) : g_plnt52);
    look_scene(r, &g_mech, models, textures, kind, g_default_record, mission, g_camo, g_clan);
    if (kind == 3) {
        if (g_dos_cur_ok) {
            dos_apply_palette(r);
        }
        view->dos_tc = g_dos_tc;
        if (g_dos_tc) {
            enhanced_fog(mission, view);
        }
    }
    glr_set_mech(r, &g_mech, g_scene.palette, g_scene.image, g_camo, g_clan);
    edition_look(view);
    if (look == 2) {
        view->sky_anim[0] = g_qv_sky_scroll[0];
        view->sky_anim[1] = g_qv_sky_scroll[1];
    }

    portcfg_settings keep;
    portcfg_defaults(&keep);
    portcfg_load(nullptr, &keep);
    portcfg_vkr_set_look(&keep, look);
    portcfg_save(nullptr, &keep);
    look_message(k_look_hud[look]);
    printf("video mode: vkr %s\n", PORTCFG_VKR_NAME[look]);
    if (!g_auto_on) {
        g_look_skipped += static_cast<int64_t>(SDL_GetTicks() - t0);
    }
}

// ---------------------------------------------------------------------------
// Scene list per frame: pure rules

uint64_t draw_id_unit(int actor, uint64_t link, int part)
{
    uint64_t p = static_cast<uint64_t>(part) & 0xff;
    if (actor >= 0 && actor <= 63 && link != 0) {
        return (link << 8) + p;
    }
    uint64_t a = static_cast<uint64_t>(actor < 0 ? 0xffff : actor) & 0xffff;
    return (3ull << 40) + (a << 16) + (static_cast<uint64_t>(part) & 0xffff);
}

uint64_t draw_id_shot(uint32_t shot)
{
    return (2ull << 40) + (static_cast<uint64_t>(shot) << 8);
}

uint64_t draw_id_debris(int slot)
{
    return (1ull << 40) + (static_cast<uint64_t>(slot & 0xffffff) << 8);
}

uint64_t draw_id_world(uint64_t link, int part)
{
    return link != 0 ? link : (4ull << 40) + (static_cast<uint64_t>(part & 0xffffff) << 8);
}

int scene_shot_row(int klass)
{
    switch (klass) {
    case 0:
    case 1:
    case 2:
        return klass;
    case 3:
        return 6;
    case 4:
        return 3;
    case 5:
        return 4;
    case 9:
        return 9;
    case 10:
        return 10;
    case 12:
        return 11;
    default:
        return -1;
    }
}

void scene_shot_matrix(const float vel[3], const float scale[3], float out[9])
{
    float y = sim_atan2f(vel[0], vel[2]);
    float p = sim_atan2f(vel[1], std::sqrt(vel[0] * vel[0] + vel[2] * vel[2]));
    float sy, cy, sp, cp;
    sim_sincosf(y, &sy, &cy);
    sim_sincosf(p, &sp, &cp);
    const float m[9] = {cy, -sy * sp, sy * cp, 0, cp, sp, -sy, -cy * sp, cy * cp};
    for (int r = 0; r < 3; r++) {
        for (int c = 0; c < 3; c++) {
            out[r * 3 + c] = m[r * 3 + c] * scale[c];
        }
    }
}

void scene_debris_matrix(const float angles[3], float out[9])
{
    float sa, ca, sb, cb, sc, cc;
    sim_sincosf(angles[0] * 0.0174533f, &sa, &ca);
    sim_sincosf(angles[1] * 0.0174533f, &sb, &cb);
    sim_sincosf(angles[2] * 0.0174533f, &sc, &cc);
    const float m[9] = {cb * cc + sa * sb * sc, sa * sb * cc - cb * sc, ca * sb,
                        ca * sc,                ca * cc,                -sa,
                        sa * cb * sc - sb * cc, sb * sc + sa * cb * cc, ca * cb};
    memcpy(out, m, sizeof m);
}

int scene_face_toward(const float a[3], const float b[3], const float c[3], const float eye[3])
{
    float u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    float v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    float n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    float e[3] = {eye[0] - a[0], eye[1] - a[1], eye[2] - a[2]};
    return n[0] * e[0] + n[1] * e[1] + n[2] * e[2] > 0;
}

// ---------------------------------------------------------------------------
// Scene list per frame

int g_pilot = 1;
mech3d_repr g_frame_layer;
int g_pit_first = -1;

// The quorvane projectile set (set 1) and the archive it came from.
static mech3d_part g_proj1[12];
static float g_proj1_scale[12][3];
static prj_archive *g_proj1_from;

static void proj_set1_free(void)
{
    for (mech3d_part &t : g_proj1) {
        wtb_free(&t.model);
    }
    memset(g_proj1, 0, sizeof g_proj1);
    g_proj1_from = nullptr;
}

static void scene_layer_free(void)
{
    free(g_frame_layer.parts);
    g_frame_layer = mech3d_repr{};
}

// The entry list being built this frame.
struct scene_build {
    mech3d_part *parts;
    int count, cap;
    int bad; // a growth failed: the list is not handed over
};

static int scene_grow(scene_build *b, int more)
{
    if (more <= 0 || b->count + more <= b->cap) {
        return 0;
    }
    int cap = b->count + more;
    void *p = realloc(b->parts, sizeof(mech3d_part) * static_cast<size_t>(cap));
    if (!p) {
        return -1;
    }
    b->parts = static_cast<mech3d_part *>(p);
    b->cap = cap;
    return 0;
}

static mech3d_part *scene_add(scene_build *b, const mech3d_part *from)
{
    if (b->count >= b->cap && scene_grow(b, 16) != 0) {
        b->bad = 1;
        return nullptr;
    }
    mech3d_part *e = &b->parts[b->count++];
    *e = *from;
    return e;
}

// Shade classes of vision mode 2 by the level class of a location.
static int shade_of_level(int level)
{
    return level >= 2 ? 2 : level == 1 ? 3 : 1;
}

// A world part's shade class: 4 when it has none, no building flag and none
// of the type flags bits 8 to 10.
static void world_shade(mech3d_part *e)
{
    if (e->render_words[0] == 0 && (e->type_flags & 0x700) == 0) {
        e->render_words[0] = 4;
    }
}

// The cockpit's culled faces: per part a face array and a model header.
struct pit_cull {
    wtb_face *faces;
    int cap;
    wtb_object object;
    wtb_model model;
};
static pit_cull g_pit_cull[16];
static int g_pit_built_for = -1;

static void part_to_world(const mech3d_part *p, const wtb_vertex &v, float out[3])
{
    float x = static_cast<float>(v.x), y = static_cast<float>(v.y), z = static_cast<float>(v.z);
    if (p->has_matrix) {
        const float *m = p->matrix;
        out[0] = m[0] * x + m[1] * y + m[2] * z;
        out[1] = m[3] * x + m[4] * y + m[5] * z;
        out[2] = m[6] * x + m[7] * y + m[8] * z;
    } else {
        float a = p->yaw * 3.1415927f / 180.0f;
        float c = std::cos(a), s = std::sin(a);
        out[0] = c * x + s * z;
        out[1] = y;
        out[2] = -s * x + c * z;
    }
    for (int k = 0; k < 3; k++) {
        out[k] += static_cast<float>(p->pos[k]);
    }
}

// The cockpit's parts with only the faces that face the eye this frame.
static void scene_pit_culled(scene_build *b, const float eye[3])
{
    for (int i = 0; i < g_plpit.part_count && i < 16 && !b->bad; i++) {
        const mech3d_part &p = g_plpit.parts[i];
        if (p.model.count < 1 || !p.model.objects || p.model.objects[0].nfaces < 1) {
            continue;
        }
        const wtb_object &o = p.model.objects[0];
        pit_cull &c = g_pit_cull[i];
        if (c.cap < o.nfaces) {
            void *n = realloc(c.faces, sizeof(wtb_face) * static_cast<size_t>(o.nfaces));
            if (!n) {
                b->bad = 1;
                return;
            }
            c.faces = static_cast<wtb_face *>(n);
            c.cap = o.nfaces;
        }
        int kept = 0;
        for (int f = 0; f < o.nfaces; f++) {
            const wtb_face &face = o.faces[f];
            if (face.count <= 2) {
                continue;
            }
            int ok = 1;
            for (int k = 0; k < 3; k++) {
                ok &= face.index[k] < o.nvertices;
            }
            if (!ok) {
                continue;
            }
            float w[3][3];
            for (int k = 0; k < 3; k++) {
                part_to_world(&p, o.vertices[face.index[k]], w[k]);
            }
            if (scene_face_toward(w[0], w[1], w[2], eye)) {
                c.faces[kept++] = face;
            }
        }
        c.object = o;
        c.object.faces = c.faces;
        c.object.nfaces = kept;
        c.model = p.model;
        c.model.objects = &c.object;
        c.model.count = 1;
        mech3d_part *e = scene_add(b, &p);
        if (e) {
            e->model = c.model;
        }
    }
}

// The cockpit frame pieces: the player model's parts with the pieces' models.
static void scene_pit_pieces(scene_build *b)
{
    if (g_pit_built_for != g_frame_mech) {
        build_pit();
        g_pit_built_for = g_frame_mech;
    }
    for (int i = 0; i < g_pit_n && i < 4 && !b->bad; i++) {
        for (int k = 0; k < g_pl.part_count; k++) {
            const mech3d_part &p = g_pl.parts[k];
            if (p.object == g_pit[i].object && strcmp(p.name, g_pit[i].name) == 0) {
                mech3d_part *e = scene_add(b, &p);
                if (e) {
                    e->model = g_pit[i].model;
                }
                break;
            }
        }
    }
}

// Entries for the parts of one unit representation that are not blown off.
static void scene_unit_parts(scene_build *b, const mech3d_repr *rep, int actor, uint64_t link, int mask,
                             const combat_unit *unit, int destroyed, int shade)
{
    for (int i = 0; i < rep->part_count && !b->bad; i++) {
        const mech3d_part &p = rep->parts[i];
        if (mask && mech3d_fly_loc(rep, i, mask) != 0) {
            continue;
        }
        mech3d_part *e = scene_add(b, &p);
        if (!e) {
            return;
        }
        e->link = draw_id_unit(actor, link, i);
        int loc = p.location;
        e->render_words[1] = unit && loc >= 1 && loc <= 8 ? loc_nibble(unit, loc) : 0;
        if (shade) {
            if (destroyed) {
                e->render_words[0] = 4;
            } else {
                int lv = unit ? loc_level(unit, loc) : 0;
                e->render_words[0] = shade_of_level(lv);
            }
        }
    }
}

// The quorvane set of projectile templates, loaded from the quorvane archive
// once per archive.
static void proj_set1_ready(void)
{
    if (g_proj1_from == g_qv) {
        return;
    }
    proj_set1_free();
    load_projectiles_into(g_qv, g_proj1, g_proj1_scale, 1);
    for (mech3d_part &t : g_proj1) {
        t.qv_ready = 1;
    }
    g_proj1_from = g_qv;
    printf("quorvane: pool models %s %s %s %s %s %s %s, debris %s %s, %s %s %s, flamer cards %d\n", g_proj1[0].name,
           g_proj1[1].name, g_proj1[2].name, g_proj1[3].name, g_proj1[4].name, g_proj1[5].name, g_proj1[6].name,
           g_proj1[7].name, g_proj1[8].name, g_proj1[9].name, g_proj1[10].name, g_proj1[11].name, g_flame_n[1]);
    printf("quorvane: cards slot 0x%02x half %.0f, slot 0x%02x half %.0f\n", g_card_slot[1][0],
           static_cast<double>(g_card_half[1][0]), g_card_slot[1][1], static_cast<double>(g_card_half[1][1]));
}

static void scene_shots(scene_build *b, int qv_set)
{
    const mech3d_part *tpl = qv_set ? g_proj1 : g_proj;
    const float(*scale)[3] = qv_set ? g_proj1_scale : g_proj_scale;
    static int said;
    int n = g_sim.shots ? clamp_count(g_sim.shot_count, MSIM_MAX_SHOTS) : 0;
    for (int i = 0; i < n && !b->bad; i++) {
        const msim_shot &s = g_sim.shots[i];
        if (!combat_weapon_has_object(s.kind)) {
            continue;
        }
        int klass = combat_weapon_kind(s.kind);
        int row = scene_shot_row(klass);
        if (row < 0 || (row <= 2 && g_dos_lasers) || (g_camode == 3 && g_follow != 0 && g_follow == s.seq)) {
            continue;
        }
        const mech3d_part &t = tpl[row];
        if (t.model.count < 1) {
            continue;
        }
        mech3d_part *e = scene_add(b, &t);
        if (!e) {
            return;
        }
        for (int k = 0; k < 3; k++) {
            e->pos[k] = sat_int(s.pos[k]);
        }
        e->has_matrix = 1;
        scene_shot_matrix(s.vel, scale[row], e->matrix);
        e->location = 0;
        e->type_flags = 0x400;
        e->link = draw_id_shot(s.seq);
        if (qv_set && !said) {
            printf("quorvane: shot drawn as pool model %s\n", t.name);
            said = 1;
        }
    }
}

static void mat_mul(const float a[9], const float b[9], float out[9])
{
    for (int r = 0; r < 3; r++) {
        for (int c = 0; c < 3; c++) {
            out[r * 3 + c] = a[r * 3] * b[c] + a[r * 3 + 1] * b[3 + c] + a[r * 3 + 2] * b[6 + c];
        }
    }
}

static void scene_debris(scene_build *b, int qv_set)
{
    const mech3d_part *tpl = qv_set ? g_proj1 : g_proj;
    static int said_chunk;
    mech3d_repr *world = g_sim.world_parts;
    int n = g_sim.debris ? clamp_count(g_sim.debris_count, MSIM_MAX_DEBRIS) : 0;
    for (int i = 0; i < n && !b->bad; i++) {
        const msim_debris &d = g_sim.debris[i];
        float rot[9];
        scene_debris_matrix(d.rot, rot);
        const mech3d_part *from = nullptr;
        uint64_t id = draw_id_debris(i);
        int chunk = 0;
        if (d.kind == 0 || d.kind == 1) {
            from = &tpl[7 + d.kind];
            chunk = 1;
        } else if (d.kind == 2) {
            const mech3d_repr *rep = d.unit < 0 ? (g_pl_ok ? &g_pl : nullptr)
                                     : d.unit < g_actor_count && g_actors ? &g_actors[d.unit].repr
                                                                          : nullptr;
            if (rep && d.part >= 0 && d.part < rep->part_count) {
                from = &rep->parts[d.part];
            }
        } else if (d.kind == 3 && world && d.part >= 0 && d.part < world->part_count) {
            from = &world->parts[d.part];
            id = draw_id_world(g_dlink && d.part < g_dlink_n ? static_cast<uint64_t>(g_dlink[d.part]) : 0, d.part);
        }
        if (!from || from->model.count < 1) {
            continue;
        }
        mech3d_part *e = scene_add(b, from);
        if (!e) {
            return;
        }
        float m[9];
        if (chunk) {
            for (int k = 0; k < 9; k++) {
                m[k] = 2 * rot[k];
            }
            if (qv_set && !said_chunk) {
                printf("quorvane: debris chunk drawn as pool model %s\n", from->name);
                said_chunk = 1;
            }
        } else if (from->has_matrix) {
            mat_mul(rot, from->matrix, m);
        } else {
            float a = from->yaw * 3.1415927f / 180.0f;
            float c = std::cos(a), s = std::sin(a);
            const float y[9] = {c, 0, s, 0, 1, 0, -s, 0, c};
            mat_mul(rot, y, m);
        }
        memcpy(e->matrix, m, sizeof m);
        e->has_matrix = 1;
        for (int k = 0; k < 3; k++) {
            e->pos[k] = sat_int(d.pos[k]);
        }
        e->location = 0;
        e->link = id;
    }
}

// Animated world parts (moved by the mission's paths).
static void scene_world(scene_build *b)
{
    mech3d_repr *world = g_sim.world_parts;
    if (!world || !world->parts || !g_sim.paths) {
        return;
    }
    for (int i = 0; i < world->part_count && !b->bad; i++) {
        const mech3d_part &p = world->parts[i];
        if (!p.path_driven || p.hidden) {
            continue;
        }
        mech3d_part *e = scene_add(b, &p);
        if (!e) {
            return;
        }
        e->path_driven = 0;
        e->link = draw_id_world(g_dlink && i < g_dlink_n ? static_cast<uint64_t>(g_dlink[i]) : 0, i);
        world_shade(e);
    }
}

// The own model is drawn this frame.
static int own_model_shown(void)
{
    if (!g_pl_ok || !g_pilot || (g_cockpit && g_camode == 0) || g_sim.player_unit.dead) {
        return 0;
    }
    return 1;
}

// Free flight of the view's eye with the keyboard.
static void free_flight(void)
{
    static uint64_t last;
    uint64_t now = SDL_GetTicks();
    float dt = last ? static_cast<float>(now - last) / 1000.0f : 0;
    last = now;
    if (!g_view.first_person || (g_world && g_pilot && g_pl_ok)) {
        return;
    }
    const bool *ks = test_ks();
    if (!ks) {
        return;
    }
    float v = 2000.0f * dt * (ks[SDL_SCANCODE_LSHIFT] ? 5.0f : 1.0f);
    float a = g_view.heading * 3.1415927f / 180.0f;
    float fx = std::sin(a), fz = std::cos(a);
    float *e = g_view.eye;
    if (ks[SDL_SCANCODE_W]) {
        e[0] += fx * v;
        e[2] += fz * v;
    }
    if (ks[SDL_SCANCODE_S]) {
        e[0] -= fx * v;
        e[2] -= fz * v;
    }
    if (ks[SDL_SCANCODE_D]) {
        e[0] += fz * v;
        e[2] -= fx * v;
    }
    if (ks[SDL_SCANCODE_A]) {
        e[0] -= fz * v;
        e[2] += fx * v;
    }
    if (ks[SDL_SCANCODE_E]) {
        e[1] += v;
    }
    if (ks[SDL_SCANCODE_Q]) {
        e[1] = e[1] - v < 50 ? 50 : e[1] - v;
    }
}

// Sky and ground values of the frame: the sky phase and the quorvane scroll.
static uint64_t g_sky_last;
static int64_t g_sky_skipped;

static void sky_frame(void)
{
    uint64_t &last = g_sky_last;
    int64_t &skipped_seen = g_sky_skipped;
    uint64_t now = SDL_GetTicks();
    if (g_look_skipped != skipped_seen) {
        if (last) {
            last += static_cast<uint64_t>(g_look_skipped - skipped_seen);
        }
        skipped_seen = g_look_skipped;
    }
    if (last && g_mm_depth == 0 && !g_paused) {
        float ms = now > last ? static_cast<float>(now - last) : 0;
        float ph = g_view.sky_scroll + g_sky_tiles.tile_sky * g_sky_tiles.anim_rate * ms * 0.03f;
        g_view.sky_scroll = ph - std::floor(ph);
        for (int k = 0; k < 2; k++) {
            float s = g_qv_sky_scroll[k] + g_qv_sky_anim[k] * ms * 0.182f;
            g_qv_sky_scroll[k] = s - std::floor(s);
        }
    }
    float h = g_view.first_person ? g_view.eye[1] : 1000.0f;
    if (g_qv) {
        g_view.sky_anim[0] = g_qv_sky_scroll[0];
        g_view.sky_anim[1] = g_qv_sky_scroll[1];
        if (g_view.hz_fog != 0) {
            c3d_qv_frame(&g_view, h);
        }
    } else if (g_dos_tc) {
        if (g_qv_skygnd.found && g_vision != 1) {
            g_view.hz_fog = 1;
            float keep[3] = {g_view.fog_on, g_view.fog_dist, g_view.fog_amount};
            c3d_qv_frame(&g_view, h);
            g_view.fog_on = keep[0];
            g_view.fog_dist = keep[1];
            g_view.fog_amount = keep[2];
        } else {
            g_view.hz_fog = 0;
        }
    }
    last = now;
}

void scene_list(void)
{
    g_pit_first = -1;
    dos_links_frame(g_glr);
    free_flight();
    scene_build b{};
    int built = 0;
    const float eye[3] = {g_view.eye[0], g_view.eye[1], g_view.eye[2]};
    if (g_sim_ok && g_world) {
        built = 1;
        int own = own_model_shown();
        g_sim.view_pos[0] = eye[0];
        g_sim.view_pos[1] = eye[1];
        g_sim.view_pos[2] = eye[2];
        g_sim.cam_a0 = g_dos_detail > 0
                           ? g_dos_detail
                           : 2.0f * (g_zoom > 1 ? g_zoom : 1) / static_cast<float>(g_lodq > 0 ? g_lodq : 1);
        g_sim.view_set = 1;
        int actors = g_actors ? clamp_count(g_actor_count, 1 << 16) : 0;
        int64_t size = 0;
        for (int k = 0; k < actors; k++) {
            size += g_actors[k].repr.part_count;
        }
        if (own || g_cockpit) {
            size += g_pl.part_count + (g_plpit_ok ? g_plpit.part_count : 0);
        }
        size += g_sim.debris ? clamp_count(g_sim.debris_count, MSIM_MAX_DEBRIS) : 0;
        size += g_sim.shots ? clamp_count(g_sim.shot_count, MSIM_MAX_SHOTS) : 0;
        if (size < 1) {
            size = 1;
        }
        if (size > (1 << 24) || scene_grow(&b, static_cast<int>(size)) != 0) {
            b.bad = 1;
        }
        int qv_look = g_qv && g_tex_kind != 3;
        for (int k = 0; k < actors && !b.bad; k++) {
            world3d_actor &a = g_actors[k];
            const combat_unit *unit =
                g_sim.units && k < g_sim.unit_count && (!g_sim.unit_valid || g_sim.unit_valid[k]) ? &g_sim.units[k]
                                                                                                   : nullptr;
            float dx = static_cast<float>(a.repr.origin[0]) - eye[0];
            float dy = static_cast<float>(a.repr.origin[1]) - eye[1];
            float dz = static_cast<float>(a.repr.origin[2]) - eye[2];
            float metric = std::sqrt(dx * dx + dy * dy + dz * dz);
            int destroyed = unit && unit->dead;
            if (destroyed) {
                metric = -1;
            }
            if (g_sim.col_repr && !g_sim.no_col_lod && k < g_sim.unit_count) {
                metric = -static_cast<float>(g_sim.col_repr[k]);
            }
            int mask = unit ? mech3d_fly_mask(unit->loc_destroyed) : 0;
            const mech3d_repr *rep = &a.repr;
            mech3d_repr *lod = actor_lod(k, &a.repr, a.model_name, metric);
            int level = 0;
            if (lod && scene_grow(&b, lod->part_count - a.repr.part_count) == 0) {
                rep = lod;
                level = lod == &g_lod[k].repr[1] ? 1 : lod == &g_lod[k].repr[2] ? 2 : 3;
            }
            if (qv_look) {
                mech3d_repr *q = qv_actor(k, rep, a.model_name, level);
                if (q && scene_grow(&b, q->part_count - rep->part_count) == 0) {
                    rep = q;
                }
            }
            uint64_t link = k < 64 ? g_ulink[k] : 0;
            scene_unit_parts(&b, rep, k, link, mask, unit, destroyed, g_vision == 2);
        }
        if (own && !b.bad) {
            int mask = mech3d_fly_mask(g_sim.player_unit.loc_destroyed);
            const mech3d_repr *rep = &g_pl;
            if (qv_look) {
                mech3d_repr *q = qv_actor(64, &g_pl, g_sim.player_chassis, 0);
                if (q && scene_grow(&b, q->part_count) == 0) {
                    rep = q;
                }
            }
            scene_unit_parts(&b, rep, 64, g_plink, mask, &g_sim.player_unit, 0, 0);
        }
        if (qv_look && g_qv) {
            proj_set1_ready();
        }
        if (g_proj_ok && !b.bad) {
            scene_shots(&b, qv_look);
            scene_debris(&b, qv_look);
        }
        scene_world(&b);
        if (!b.bad) {
            g_pit_first = b.count;
            if (g_cockpit && g_camode == 0 && !g_satmap && !own && g_pl_ok && !g_sim.player_unit.dead &&
                g_zoom <= 1) {
                if (g_cockpit_frame == 0 && g_plpit_ok) {
                    scene_pit_culled(&b, eye);
                } else if (g_cockpit_frame > 0) {
                    scene_pit_pieces(&b);
                }
            }
        }
    }
    if (built && !b.bad) {
        mech3d_repr layer{};
        layer.parts = b.parts;
        layer.part_count = b.count;
        if (g_glr) {
            glr_set_actors(g_glr, &layer, g_scene.palette, g_scene.image, g_camo, g_clan);
        }
        scene_layer_free();
        g_frame_layer = layer;
    } else {
        free(b.parts);
        mech3d_repr whole{};
        if (g_actors && world3d_compose(g_actors, g_actor_count, &whole) == 0) {
            if (g_glr) {
                glr_set_actors(g_glr, &whole, g_scene.palette, g_scene.image, g_camo, g_clan);
            }
            scene_layer_free();
            g_frame_layer = mech3d_repr{};
            g_frame_layer.parts = whole.parts;
            g_frame_layer.part_count = whole.part_count;
        }
    }
    sky_frame();
}

// The scene's per-run state back to its start (a new run in this process).
static void scene_reset(void)
{
    scene_layer_free();
    for (lod_slot &l : g_lod) {
        lod_slot_free(&l);
        l = lod_slot{};
    }
    proj_set1_free();
    g_pit_first = -1;
    g_pit_built_for = -1;
    g_pilot = 1;
    g_dos_detail = 0;
    g_dos_lasers = 0;
    g_light_level = 0;
    g_qv_hits = g_qv_misses = 0;
    g_sky_last = 0;
    g_sky_skipped = 0;
}

// ---------------------------------------------------------------------------
// Effects, particles and lights per frame: pure rules

void fx_glow_image(int which, uint8_t out[FXW_GLOW * FXW_GLOW * 4])
{
    for (int y = 0; y < FXW_GLOW; y++) {
        for (int x = 0; x < FXW_GLOW; x++) {
            float dx = (static_cast<float>(x) - 7.5f) / 7.5f, dy = (static_cast<float>(y) - 7.5f) / 7.5f;
            float r = std::sqrt(dx * dx + dy * dy);
            uint32_t c = r > 1 ? 0 : r < 0.45f ? 0xffe8fff0u : r < 0.8f ? (which == 2 ? 0xff40ff60u : 0xff20ff20u)
                                                                        : 0xff009000u;
            uint8_t *p = &out[(y * FXW_GLOW + x) * 4];
            // The pixel value's bytes in memory order (little-endian): R first.
            p[0] = static_cast<uint8_t>(c);
            p[1] = static_cast<uint8_t>(c >> 8);
            p[2] = static_cast<uint8_t>(c >> 16);
            p[3] = static_cast<uint8_t>(c >> 24);
        }
    }
}

float fx_glow_size(int klass)
{
    return klass == 0 ? 35.0f : klass == 1 ? 28.0f : klass == 2 ? 22.0f : 0.0f;
}

int fx_laser_glows(const float pos[3], const float vel[3], float model_length, float (*out)[3], int max)
{
    float speed = std::sqrt(vel[0] * vel[0] + vel[1] * vel[1] + vel[2] * vel[2]);
    if (!(speed > 0)) {
        return 0;
    }
    float len = model_length > 0 ? (model_length > 1200 ? model_length : 1200.0f) : 1200.0f;
    int n = sat_int(len / 75.0f);
    int count = 0;
    for (int i = 0; i <= n && count < max; i++) {
        float d = static_cast<float>(i) * len / static_cast<float>(n + 1);
        for (int k = 0; k < 3; k++) {
            out[count][k] = pos[k] - vel[k] / speed * d;
        }
        count++;
    }
    return count;
}

// v turned by the row-major 3 x 3 m.
static void mat_apply(const float m[9], const float v[3], float out[3])
{
    out[0] = m[0] * v[0] + m[1] * v[1] + m[2] * v[2];
    out[1] = m[3] * v[0] + m[4] * v[1] + m[5] * v[2];
    out[2] = m[6] * v[0] + m[7] * v[1] + m[8] * v[2];
}

int fx_card_facing(const fx_data *fx, const fx_instance *slot, const float eye[3], float corners[4][3])
{
    int t = slot->type, v = slot->variant;
    if (t < 0 || t >= FX_TYPES || v < 0 || v >= FX_CARD_VARIANTS) {
        return -1;
    }
    int cards = fx->card_count[t][v];
    for (int c = 0; c < cards && c < FX_CARDS; c++) {
        float n[3];
        for (int k = 0; k < 4; k++) {
            if (slot->oriented) {
                mat_apply(slot->orient, fx->card_pos[t][v][c][k], corners[k]);
            } else {
                memcpy(corners[k], fx->card_pos[t][v][c][k], sizeof corners[k]);
            }
            for (int a = 0; a < 3; a++) {
                corners[k][a] += slot->pos[a];
            }
        }
        if (slot->oriented) {
            mat_apply(slot->orient, fx->card_normal[t][v][c], n);
        } else {
            memcpy(n, fx->card_normal[t][v][c], sizeof n);
        }
        float d = (corners[0][0] - eye[0]) * n[0] + (corners[0][1] - eye[1]) * n[1] + (corners[0][2] - eye[2]) * n[2];
        if (d < 0) {
            return c;
        }
    }
    return -1;
}

void fx_card_up(const float vel[3], float up[3])
{
    float h = std::sqrt(vel[0] * vel[0] + vel[2] * vel[2]);
    float s = std::sqrt(vel[0] * vel[0] + vel[1] * vel[1] + vel[2] * vel[2]);
    if (!(h > 0) || !(s > 0)) {
        up[0] = 0;
        up[1] = 1;
        up[2] = 0;
        return;
    }
    up[0] = -vel[0] * vel[1] / (s * h);
    up[1] = (vel[0] * vel[0] + vel[2] * vel[2]) / (s * h);
    up[2] = -vel[2] * vel[1] / (s * h);
}

float fx_ambient(int level, int light_slot)
{
    if (light_slot < 0) {
        return level >= 1 ? static_cast<float>(level) * 3.0f / 256.0f : 0.35f;
    }
    if (level >= 10 && level <= 265) {
        return static_cast<float>(level - 10) * 3.0f / 256.0f;
    }
    return level > 0 ? 0.75f : 0.35f * 54.0f / 64.0f;
}

int fx_point_light_add(glr_qv_point *lights, int count, const glr_qv_point *light, const float eye[3])
{
    auto dist = [eye](const glr_qv_point &p) {
        float dx = p.x - eye[0], dy = p.y - eye[1], dz = p.z - eye[2];
        return dx * dx + dy * dy + dz * dz;
    };
    if (count < FXW_LIGHTS) {
        lights[count] = *light;
        return count + 1;
    }
    int far = 0;
    for (int i = 1; i < count; i++) {
        if (dist(lights[i]) > dist(lights[far])) {
            far = i;
        }
    }
    if (dist(*light) < dist(lights[far])) {
        lights[far] = *light;
    }
    return count;
}

// ---------------------------------------------------------------------------
// Effects, particles and lights per frame

static glr_sprite g_sprites[FXW_SPRITES];
static int g_sprite_n;
static uint32_t g_shot_seen;         // the highest shot serial seen
static uint8_t g_fx_considered[FX_SLOTS];
static int g_fx_light = -1;          // the pool slot that gives the effect light
static uint8_t g_glow_px[3][FXW_GLOW * FXW_GLOW * 4];
static glr_image g_glow[3];
static int g_glow_ok;

static void effects_reset(void)
{
    g_sprite_n = 0;
    g_shot_seen = 0;
    memset(g_fx_considered, 0, sizeof g_fx_considered);
    g_fx_light = -1;
}

const glr_sprite *glview_fx_sprites(int *count)
{
    *count = g_sprite_n;
    return g_sprites;
}

static int32_t fx_tick(void)
{
    return static_cast<int32_t>(static_cast<int64_t>(g_sim.now) * 182 / 1000);
}

void on_effect(void *, int type, const float *pos)
{
    if (!g_fx_ok || !g_fxw || !g_fxd || !pos) {
        return;
    }
    int32_t tick = fx_tick();
    if (g_sim.fx_pool && g_sim.effect_slot >= 0 && g_sim.effect_slot < FX_SLOTS) {
        if (fx_adopt(g_fxw, g_fxd, &g_sim.fx_pool->slots[g_sim.effect_slot]) < 0) {
            return;
        }
    } else {
        int slot = fx_spawn(g_fxw, g_fxd, type, pos, tick);
        if (slot < 0) {
            g_sim.effect_refused = 1;
            return;
        }
        fx_instance &in = g_fxw->slots[slot];
        in.oriented = g_sim.effect_oriented;
        if (in.oriented) {
            memcpy(in.orient, g_sim.effect_orient, sizeof in.orient);
        }
        if (fx_flags(type) & FX_FOLLOWS_UNIT) {
            if (g_sim.hit_unit < -1) {
                in.end = in.start + 182;
            } else {
                in.unit = g_sim.hit_unit;
            }
        }
    }
    if (env_set("KZ7_FX_TRACE")) {
        fprintf(stderr, "fx %.1fs type %x at %.0f,%.0f,%.0f\n", static_cast<double>(g_sim.now) / 1000.0, type,
                static_cast<double>(pos[0]), static_cast<double>(pos[1]), static_cast<double>(pos[2]));
    }
    if (fx_sound(type) > 0 && g_sfx) {
        snd_at(fx_sound(type), pos, 1, g_cockpit && g_camode == 0);
    }
}

// The shot's side, up and flight unit vectors.
static void shot_frame(const float vel[3], float side[3], float up[3], float fwd[3])
{
    float s = std::sqrt(vel[0] * vel[0] + vel[1] * vel[1] + vel[2] * vel[2]);
    for (int k = 0; k < 3; k++) {
        fwd[k] = s > 0 ? vel[k] / s : (k == 2 ? 1.0f : 0.0f);
    }
    fx_card_up(vel, up);
    side[0] = up[1] * fwd[2] - up[2] * fwd[1];
    side[1] = up[2] * fwd[0] - up[0] * fwd[2];
    side[2] = up[0] * fwd[1] - up[1] * fwd[0];
}

static void shot_point(const msim_shot &s, const float side[3], const float up[3], const float fwd[3],
                       const float local[3], float out[3])
{
    for (int k = 0; k < 3; k++) {
        out[k] = s.pos[k] + side[k] * local[0] + up[k] * local[1] + fwd[k] * local[2];
    }
}

static glr_sprite *sprite_new(void)
{
    if (g_sprite_n >= FXW_SPRITES) {
        return nullptr;
    }
    glr_sprite *sp = &g_sprites[g_sprite_n++];
    *sp = glr_sprite{};
    return sp;
}

// The frame's image of a bitmap set, or null.
static const glr_image *set_frame_image(int set, int32_t tick)
{
    if (set < 0 || set >= FX_SETS) {
        return nullptr;
    }
    const fx_bitmap_set &bs = g_fxd->bitmap_sets[set];
    if (bs.frame_count < 1) {
        return nullptr;
    }
    int f = bs.frame_ticks > 0 ? (tick / bs.frame_ticks) % bs.frame_count : 0;
    return fx_texture(bs.frames[f < 0 ? 0 : f]);
}

static void fx_sprites_pool(int32_t tick, const float eye[3])
{
    int cards_ok = !g_qv_scene_ok && g_tex_kind != 3;
    int dump = env_set("KZ7_FX_TEST") && env_set("KZ7_STATE_DUMP");
    for (int i = 0; i < FX_SLOTS && g_sprite_n < FXW_SPRITES; i++) {
        const fx_instance &in = g_fxw->slots[i];
        if (!in.active) {
            continue;
        }
        const glr_image *tex = fx_texture(fx_frame(g_fxd, g_fxw->restart, &in, tick));
        if (!tex) {
            continue;
        }
        int t = in.type;
        if (t < 0 || t >= FX_TYPES) {
            continue;
        }
        int v = in.variant >= 0 && in.variant < FX_CARD_VARIANTS ? in.variant : 0;
        int card = -1;
        float corners[4][3];
        if (cards_ok && g_fxd->card_count[t][v] > 0) {
            fx_instance probe = in;
            probe.variant = v;
            card = fx_card_facing(g_fxd, &probe, eye, corners);
            if (dump && in.pos[0] != 0) {
                printf("FXCARD now=%d type %x slot %d polys %d drawn %d\n", g_sim.now, t, i, g_fxd->card_count[t][v],
                       card >= 0);
            }
            if (card < 0) {
                continue;
            }
        }
        glr_sprite *sp = sprite_new();
        if (!sp) {
            return;
        }
        memcpy(sp->pos, in.pos, sizeof sp->pos);
        sp->half_w = g_fxd->half_width[t];
        sp->half_h = g_fxd->half_height[t];
        sp->image = tex;
        if (card >= 0) {
            sp->quad = 1;
            memcpy(sp->corners, corners, sizeof corners);
            memcpy(sp->corner_uv, g_fxd->card_uv[t][v][card], sizeof sp->corner_uv);
        } else if (g_fxd->has_beam[t]) {
            sp->beam = 1;
            for (int k = 0; k < 3; k++) {
                sp->pos[k] = in.pos[k] + g_fxd->beam_far[t][k];
                sp->pos2[k] = in.pos[k] + g_fxd->beam_near[t][k];
            }
        }
    }
}

static void fx_sprites_shots(int32_t tick)
{
    int n = g_sim.shots ? clamp_count(g_sim.shot_count, MSIM_MAX_SHOTS) : 0;
    static int flame_said;
    for (int i = 0; i < n && g_sprite_n < FXW_SPRITES; i++) {
        const msim_shot &s = g_sim.shots[i];
        int klass = combat_weapon_kind(s.kind);
        if (!combat_weapon_has_object(s.kind)) {
            continue;
        }
        float side[3], up[3], fwd[3];
        shot_frame(s.vel, side, up, fwd);
        if (klass == 6 || klass == 7) {
            int c = klass - 6;
            const glr_image *tex = set_frame_image(g_card_slot[0][c], tick);
            if (!tex || !tex->pixels) {
                continue;
            }
            glr_sprite *sp = sprite_new();
            if (!sp) {
                return;
            }
            float h = g_card_half[0][c];
            memcpy(sp->pos, s.pos, sizeof sp->pos);
            sp->half_w = sp->half_h = h;
            sp->image = tex;
            sp->wire_class = 2;
            if (g_card_tri_ok[0][c]) {
                sp->triangle = 1;
                for (int k = 0; k < 3; k++) {
                    shot_point(s, side, up, fwd, g_card_tri[0][c][k], sp->tri[k]);
                }
            } else {
                sp->beam = 1;
                for (int k = 0; k < 3; k++) {
                    sp->pos[k] = s.pos[k] - h * up[k];
                    sp->pos2[k] = s.pos[k] + h * up[k];
                }
            }
        } else if (klass == 8) {
            int set = 0;
            if (g_flame_n[set] < 1) {
                continue;
            }
            int idx = s.slot < 0 ? 0 : s.slot % g_flame_n[set];
            const glr_image *tex = fx_texture(fx_slot_frame(g_fxd, g_fxw->restart, g_flame_slot[set][idx], tick));
            if (!tex) {
                continue;
            }
            glr_sprite *sp = sprite_new();
            if (!sp) {
                return;
            }
            float a[3], b[3];
            shot_point(s, side, up, fwd, g_flame_foot[set][idx], a);
            shot_point(s, side, up, fwd, g_flame_top[set][idx], b);
            memcpy(sp->pos, a, sizeof a);
            memcpy(sp->pos2, b, sizeof b);
            sp->beam = 1;
            float d = std::sqrt((b[0] - a[0]) * (b[0] - a[0]) + (b[1] - a[1]) * (b[1] - a[1]) +
                                (b[2] - a[2]) * (b[2] - a[2]));
            sp->half_w = sp->half_h = d / 2;
            sp->image = tex;
            sp->wire_class = 2;
            if (!flame_said && env_set("KZ7_FX_TRACE")) {
                fprintf(stderr, "flamer card pool %d slot %d\n", s.slot, g_flame_slot[set][idx]);
                flame_said = 1;
            }
        }
    }
    if (!g_dos_lasers) {
        return;
    }
    if (!g_glow_ok) {
        for (int k = 0; k < 3; k++) {
            fx_glow_image(k, g_glow_px[k]);
            g_glow[k] = glr_image{FXW_GLOW, FXW_GLOW, g_glow_px[k]};
        }
        g_glow_ok = 1;
    }
    for (int i = 0; i < n && g_sprite_n < FXW_SPRITES; i++) {
        const msim_shot &s = g_sim.shots[i];
        int klass = combat_weapon_kind(s.kind);
        if (klass < 0 || klass > 2 || !combat_weapon_has_object(s.kind)) {
            continue;
        }
        static float at[128][3];
        int m = fx_laser_glows(s.pos, s.vel, g_proj_len[klass], at, 128);
        for (int k = 0; k < m; k++) {
            glr_sprite *sp = sprite_new();
            if (!sp) {
                return;
            }
            memcpy(sp->pos, at[k], sizeof sp->pos);
            sp->half_w = sp->half_h = fx_glow_size(klass);
            sp->image = &g_glow[klass];
            sp->wire_class = 2;
        }
    }
}

void effects_frame(void)
{
    if (!g_fx_ok || !g_world || !g_fxw || !g_fxd) {
        return;
    }
    fx_test();
    int32_t tick = fx_tick();
    fx_update(g_fxw, tick);
    int sim = g_sim_ok;
    if (sim) {
        int n = g_sim.shots ? clamp_count(g_sim.shot_count, MSIM_MAX_SHOTS) : 0;
        for (int i = 0; i < n; i++) {
            const msim_shot &s = g_sim.shots[i];
            if (s.seq <= g_shot_seen) {
                continue;
            }
            g_shot_seen = s.seq;
            if (s.kind >= 0 && s.kind < SIM_WEAPON_KINDS && (sim_weapons_x[s.kind].flags & 0x20)) {
                for (int k = 0; k < 8; k++) {
                    fx_anim_restart(g_fxw->restart, sim_weapons_x[s.kind].spare + k, tick);
                }
            }
        }
        for (fx_instance &in : g_fxw->slots) {
            if (!in.active) {
                continue;
            }
            if (in.unit == -1) {
                if (!g_sim.player_unit.dead) {
                    in.pos[0] = g_sim.player[0];
                    in.pos[1] = g_sim.player_unit.jet_y + g_sim.player_centre_height;
                    in.pos[2] = g_sim.player[2];
                }
            } else if (in.unit >= 0 && in.unit < g_sim.unit_count && g_actors && in.unit < g_actor_count) {
                const mech3d_repr &r = g_actors[in.unit].repr;
                in.pos[0] = static_cast<float>(r.origin[0]);
                in.pos[2] = static_cast<float>(r.origin[2]);
                float y = g_sim.units ? g_sim.units[in.unit].jet_y : 0;
                in.pos[1] = y + (g_sim.centre_height ? g_sim.centre_height[in.unit] : 550.0f);
            }
        }
    }
    const float eye[3] = {g_view.eye[0], g_view.eye[1], g_view.eye[2]};
    g_sprite_n = 0;
    fx_sprites_pool(tick, eye);
    if (sim) {
        fx_sprites_shots(tick);
    }
    if (g_glr) {
        glr_set_sprites(g_glr, g_sprites, g_sprite_n);
    }
    qv_particles(g_glr, &g_view, static_cast<float>(g_sim.now) * 182.0f / 1000.0f,
                 PORTCFG_VKR_NAME[current_look()]);

    // The effect light.
    float a = fx_ambient(g_light_level, -1);
    if (g_fx_light >= 0 && !g_fxw->slots[g_fx_light].active) {
        g_fx_light = -1;
    }
    for (int i = 0; i < FX_SLOTS; i++) {
        const fx_instance &in = g_fxw->slots[i];
        if (!in.active) {
            g_fx_considered[i] = 0;
            continue;
        }
        if (g_fx_considered[i]) {
            continue;
        }
        g_fx_considered[i] = 1;
        if (!fx_light(in.type) || (sim && !g_sim.fx_lights)) {
            continue;
        }
        if (g_fx_light < 0) {
            g_fx_light = i;
            continue;
        }
        const fx_instance &cur = g_fxw->slots[g_fx_light];
        float dn = (in.pos[0] - eye[0]) * (in.pos[0] - eye[0]) + (in.pos[2] - eye[2]) * (in.pos[2] - eye[2]);
        float dc = (cur.pos[0] - eye[0]) * (cur.pos[0] - eye[0]) + (cur.pos[2] - eye[2]) * (cur.pos[2] - eye[2]);
        if (dn < dc) {
            g_fx_light = i;
        }
    }
    int no_light = env_set("KZ7_NO_FXLIGHT");
    if (no_light || (g_tex_kind != 3 && !env_set("KZ7_FXLIGHT"))) {
        g_view.point_light = 0;
    } else {
        g_view.point_light = g_fx_light >= 0;
        if (g_fx_light >= 0) {
            memcpy(g_view.light_pos, g_fxw->slots[g_fx_light].pos, sizeof g_view.light_pos);
            a = fx_ambient(g_light_level, g_fx_light);
        }
    }
    if (g_tex_kind == 3 && g_lito_node >= 0 && (!g_view.point_light || g_fx_light < 0)) {
        float at[3];
        if (g_sim.paths && world3d_paths_node_pos(g_sim.paths, g_lito_rec, g_lito_node, at) == 0) {
            memcpy(g_view.light_pos, at, sizeof at);
        } else if (g_lito_have_off) {
            memcpy(g_view.light_pos, g_lito_off, sizeof g_lito_off);
        }
    }
    g_view.ambient = a;

    // Point lights of the quorvane look.
    if (g_qv_scene_ok && g_view.qv_lit && !no_light) {
        static int said_fx;
        int count = 0;
        for (const fx_instance &in : g_fxw->slots) {
            int t = in.type;
            if (!in.active || !(t == 3 || t == 6 || t == 12 || t == 17 || t == 19 || t == 21 || t == 34 || t == 35)) {
                continue;
            }
            glr_qv_point p{in.pos[0], in.pos[1], in.pos[2], 20000, 0.6f, 0.6f, 0.2f};
            count = fx_point_light_add(g_view.qv_points, count, &p, eye);
            if (!said_fx) {
                printf("quorvane: explosion light at %.1f s\n", static_cast<double>(g_sim.now) / 1000.0);
                said_fx = 1;
            }
        }
        // Shots give no point lights: the weapon table carries no light flag.
        g_view.qv_point_count = count;
    }
}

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

static void mm_open(void)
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

static void mm_key(SDL_Keycode key, SDL_Keymod mod)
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

static void event_handle(const SDL_Event *ev)
{
    if (ev->type != SDL_EVENT_KEY_DOWN) {
        return;
    }
    if (g_mm_depth > 0) {
        mm_key(ev->key.key, ev->key.mod);
        return;
    }
    if (ev->key.key != SDLK_ESCAPE) {
        return;
    }
    // Without usable controls Esc leaves the viewer and a mission that has no
    // simulation, and otherwise opens the menu (not while the mission ends).
    if (!g_world || !g_sim_ok) {
        g_running = 0;
    } else if (!g_sim.ending) {
        mm_open();
    }
}

// ---------------------------------------------------------------------------
// Results

int write_results(void)
{
    const char *dir = getenv("KZ7_INSTALL_DIR");
    if (!dir) {
        return -1;
    }
    int rc = -1;
    char path[GLV_PATH];
    if (glview_path(path, sizeof path, dir, "KZ7MSN.CFG") == 0 && msim_write_results(&g_sim, path) == 0) {
        const char *outcome = msim_outcome_text(&g_sim);
        printf("results: %s (%s)\n", path, outcome ? outcome : "left early");
        fflush(stdout);
        rc = 0;
    }
    if (glview_path(path, sizeof path, dir, "KZ7CAR.CFG") == 0) {
        msim_write_career(&g_sim, path);
    }
    g_results_written = 1;
    return rc;
}

// The results, when they are due and not yet written.
static void results_if_due(void)
{
    if (!g_results_written && g_sim_ok && getenv("KZ7_INSTALL_DIR")) {
        write_results();
    }
}

// ---------------------------------------------------------------------------
// Frame loop: look requests, the launch picture, audio upkeep and lock tones

static int startup_over(void)
{
    return env_set("KZ7_NO_STARTUP") || static_cast<float>(g_sim.now) >= g_sim.startup_end;
}

// The look index of a name ("dos", "enhanced", "quorvane"; text from a '+' on
// is ignored), -1 for another.
static int look_index(const char *name, size_t len)
{
    const char *plus = static_cast<const char *>(memchr(name, '+', len));
    if (plus) {
        len = static_cast<size_t>(plus - name);
    }
    for (int i = 0; i < PORTCFG_LOOK_COUNT; i++) {
        if (strlen(PORTCFG_VKR_NAME[i]) == len && strncmp(name, PORTCFG_VKR_NAME[i], len) == 0) {
            return i;
        }
    }
    return -1;
}

static void look_switch_phase(void)
{
    if (g_look_req < 0) {
        return;
    }
    int look = g_look_req;
    g_look_req = -1;
    if (g_world) {
        look_apply(&g_glr, &g_view, g_models, look, g_mission);
    }
    g_look_quiet = 0;
    if (env_set("KZ7_TEST_SIMHASH")) {
        rb_ivec3 c;
        rb_test_counts(&c);
        printf("LOOKSWITCH %d asked %s now %s textures %ld buffers %ld gpu %ld heap %ld\n", g_sim.now,
               PORTCFG_VKR_NAME[look], PORTCFG_VKR_NAME[current_look()], static_cast<long>(c.x),
               static_cast<long>(c.y), static_cast<long>(c.z), -1L);
    }
}

// The launch picture phase: 1 when it ends the pass.
static int drop_phase(void)
{
    if (!g_drop_tex) {
        return 0;
    }
    uint64_t t = SDL_GetTicks() - g_drop_t0;
    if (t >= GLV_DROP_MUSIC && !g_drop_music) {
        g_drop_music = 1;
        if (g_world && g_sim_ok) {
            music_start(g_sim.music_track);
        }
    }
    if (t > GLV_DROP_END) {
        rb_tex_delete(g_drop_tex);
        g_drop_tex = 0;
        for (int &tex : g_drop_texs) {
            rb_tex_delete(tex);
            tex = 0;
        }
        return 0;
    }
    g_drop_level = t <= GLV_DROP_MUSIC ? 1.0f : 1.0f - static_cast<float>(t - GLV_DROP_MUSIC) / 860.0f;
    SDL_Event ev;
    while (SDL_PollEvent(&ev)) {
        if (ev.type == SDL_EVENT_QUIT) {
            g_running = 0;
        }
    }
    drop_screen_draw(g_win);
    SDL_Delay(15);
    return 1;
}

// The two lock tones of the cockpit, each once while its bit stays set.
static void lock_tones(void)
{
    if (g_tone_id[0] < 0) {
        int type = prj_find_type(g_models, "SNDS");
        g_tone_id[0] = type >= 0 ? prj_find_id(g_models, type, "MECBYHLX") : 0;
        g_tone_id[1] = type >= 0 ? prj_find_id(g_models, type, "MECXLOCK") : 0;
    }
    const combat_unit &p = g_sim.player_unit;
    if (p.dead || p.shutdown || !startup_over() || !g_cockpit || g_camode != 0) {
        return;
    }
    static const float pans[2] = {0.515625f, -0.5f};
    uint32_t lock = g_sim.player_lock;
    if (lock & 0x80) {
        if (!g_tone_on[1]) {
            g_tone_on[1] = 1;
            if (g_tone_id[1] > 0) {
                sfx_play(g_sfx, g_tone_id[1], 0.8f, pans[1]);
            }
        }
        return;
    }
    g_tone_on[1] = 0;
    if (!(lock & 0x40)) {
        g_tone_on[0] = 0;
    } else if (!g_tone_on[0]) {
        g_tone_on[0] = 1;
        if (g_tone_id[0] > 0) {
            sfx_play(g_sfx, g_tone_id[0], 0.8f, pans[0]);
        }
    }
}

static void audio_phase(void)
{
    int live = g_world && g_sim_ok;
    sfx_log_time = live ? g_sim.now / 1000.0 : -1.0;
    if (live) {
        sfx_test_clock(g_sfx, g_sim.now / 1000.0);
    }
    vq_drain();
    if (live && g_sfx) {
        lock_tones();
    }
    if (live) {
        on_radio(nullptr, nullptr);
    }
}

static void syskeys_phase(void)
{
    const bool *ks = test_ks();
    int gui = ks && (ks[SDL_SCANCODE_LGUI] || ks[SDL_SCANCODE_RGUI]);
    int focus = g_win && (SDL_GetWindowFlags(g_win) & SDL_WINDOW_INPUT_FOCUS);
    syskeys_update(g_world && g_mm_depth == 0 && !g_paused && focus && !gui);
}

static void events_phase(void)
{
    g_running = 1;
    SDL_Event ev;
    while (SDL_PollEvent(&ev)) {
        if (ev.type == SDL_EVENT_QUIT) {
            g_running = 0;
        }
        event_handle(&ev);
    }
}

// ---------------------------------------------------------------------------
// Frame loop: the simulation step, its follow-up and the loop's diagnostics

static void time_step_speed(void)
{
    if (g_auto_on || g_clock.speed >= 0) {
        return;
    }
    static portcfg_settings s;
    portcfg_load(nullptr, &s);
    g_clock.speed = glview_speed_factor(getenv("KZ7_SPEED"), s.speed);
}

static void damage_flashes(void)
{
    int32_t now = g_sim.now;
    int dos = g_tex_kind == 3;
    if (!g_flash_seen || now < g_flash_last) {
        g_flash_n = 0;
        g_flash_dead = 0;
        g_flash_last = now;
        g_flash_seen = 1;
    }
    g_frame_ticks = static_cast<float>(now - g_flash_last) * 0.182f;
    // The player-hit flag of the input block counts hits here (k = 3n) once
    // the simulation sets it.
    const combat_unit &p = g_sim.player_unit;
    if (p.dead && p.ejected != 1 && !g_flash_dead) {
        g_flash_dead = 1;
        red_flash(dos ? 364 : 362, now);
    }
    g_flash_last = now;
}

// The simulation step with dt seconds, and with follow set what follows from it.
static void sim_step(float dt, int follow)
{
    if (g_mm_depth == 0 && !g_paused) {
        msim_step(&g_sim, glview_step_ms(&g_clock.frac, dt));
        if (follow) {
            start_up_sounds();
            int eject = g_sim.player_unit.ejected;
            if (eject != g_eject_seen && eject == 1) {
                hud_message_v2("Ejecting", 12, 0);
            } else if (eject != g_eject_seen && eject == 2) {
                hud_message_v2("Atmosphere hostile : ejection aborted", 63, 0);
            }
            g_eject_seen = eject;
            int ejected = eject == 1;
            if (ejected && !g_ejected_seen) {
                g_camode = 4;
            } else if (!ejected && g_sim.player_unit.dead && g_camode != 4 && g_camode != 1) {
                g_camode = 1;
            }
            g_ejected_seen = ejected;
            player_messages();
            damage_flashes();
            obj_sounds();
        }
    }
    if (follow) {
        target_upkeep();
        if (g_tex_kind == 3 && dos_tod_step(g_sim.now)) {
            dos_apply_palette(g_glr);
        }
    }
}

// The loop's diagnostic variables that place, move and destroy units.
static int g_kill_placed, g_kill_done, g_strafe_seen;
static int32_t g_strafe_x;
static int32_t g_debris_next; // simulation ms of the next debris report

// KZ7_DEBRIS_TRACE: the debris at most once a second; above 1 each piece too.
static void debris_trace(void)
{
    const char *v = getenv("KZ7_DEBRIS_TRACE");
    if (!v || g_sim.now < g_debris_next) {
        return;
    }
    g_debris_next = g_sim.now + 1000;
    int n = g_sim.debris ? clamp_count(g_sim.debris_count, MSIM_MAX_DEBRIS) : 0;
    int world = 0, hidden = 0;
    for (int i = 0; i < n; i++) {
        world += g_sim.debris[i].kind == 3;
    }
    for (int k = 0; g_have_mech && k < g_mech.part_count; k++) {
        hidden += g_mech.parts[k].hidden != 0;
    }
    fprintf(stderr, "debris %.1fs: %d pieces (%d world), %d hidden world parts, %d destroyed\n", g_sim.now / 1000.0f,
            n, world, hidden, g_sim.buildings_destroyed);
    for (int i = 0; atoi(v) > 1 && i < n; i++) {
        const msim_debris &d = g_sim.debris[i];
        fprintf(stderr, "  piece %d kind %d at %.0f %.0f %.0f v %.1f %.1f %.1f moving %d ground %.0f\n", i, d.kind,
                d.pos[0], d.pos[1], d.pos[2], d.vel[0], d.vel[1], d.vel[2], d.moving,
                msim_ground(&g_sim, d.pos[0], d.pos[2], d.pos[1]));
    }
}

static void loop_diagnostics(void)
{
    float secs = g_sim.now / 1000.0f;
    const char *kill = getenv("KZ7_KILL_ACTOR");
    if (kill && g_world) {
        int n = atoi(kill);
        const char *comma = strchr(kill, ',');
        if (unit_exists(n) && g_sim.mechs) {
            if (!g_kill_placed) {
                g_kill_placed = 1;
                const char *so = getenv("KZ7_TEST_STANDOFF");
                float standoff = so ? static_cast<float>(atof(so)) : 6000.0f;
                const int32_t *o = g_sim.mechs[n].repr.origin;
                g_pl.origin[0] = o[0];
                g_pl.origin[2] = sat_int(static_cast<double>(o[2]) - standoff);
                g_pl.heading = 0;
                g_sim.player[0] = static_cast<float>(g_pl.origin[0]);
                g_sim.player[2] = static_cast<float>(g_pl.origin[2]);
                g_sim.player_facing = 0;
            }
            if (comma && !g_kill_done && secs >= atof(comma + 1)) {
                g_kill_done = 1;
                g_sim.units[n].dead = 1;
            }
        }
    } else {
        g_kill_placed = g_kill_done = 0;
    }
    const char *strafe = getenv("KZ7_TEST_STRAFE");
    if (strafe && g_sim.mechs) {
        int n = -1;
        float speed = 0, t0 = 0, t1 = 1e9f;
        sscanf(strafe, "%d,%f,%f,%f", &n, &speed, &t0, &t1);
        if (unit_exists(n) && !g_sim.units[n].dead) {
            int32_t *x = &g_sim.mechs[n].repr.origin[0];
            if (!g_strafe_seen || secs < t0) {
                g_strafe_seen = 1;
                g_strafe_x = *x;
            } else {
                float t = secs < t1 ? secs : t1;
                *x = sat_int(static_cast<double>(g_strafe_x) + sim_roundf((t - t0) * speed));
            }
        }
    }
    if (env_set("KZ7_MISSILE_TRACE") && unit_exists(g_tgt_sel) && g_sim.mechs) {
        // The "missile" lines of the player's shots come with the shot records.
        const int32_t *o = g_sim.mechs[g_tgt_sel].repr.origin;
        fprintf(stderr, "mtarget %.3f %d at %d %.0f %d destroyed %d lock %#x\n", secs, g_tgt_sel, o[0],
                g_sim.units[g_tgt_sel].jet_y, o[2], g_sim.units[g_tgt_sel].dead, g_sim.player_lock);
    }
    if (env_set("KZ7_HIT_BUILDINGS") && g_sim.now > 999 && g_sim.buildings_destroyed == 0) {
        for (int b = 0; b < building_count(); b++) {
            msim_damage_building(&g_sim, b, 50.0f);
        }
    }
    debris_trace();
    const char *dkill = getenv("KZ7_DEBUG_KILL");
    if (dkill && g_sim.now > 999 && unit_exists(atoi(dkill))) {
        g_sim.units[atoi(dkill)].dead = 1;
    }
}

// The script's throttle, cockpit and twist, before player control.
static void scripted_control(void)
{
    if (g_auto_on && g_pl_ok) {
        if (g_auto_throttle >= -1.5f) {
            g_throttle = g_auto_throttle;
            g_reverse = g_auto_throttle < 0;
        }
        g_cockpit = g_auto_cockpit;
        int starting = static_cast<float>(g_sim.now) < g_sim.startup_end;
        if (g_auto_twist > -900.0f && !g_sim.player_unit.shutdown && (!starting || env_set("KZ7_NO_STARTUP"))) {
            g_twist_dem = g_auto_twist;
        }
    }
    g_sim.cockpit_in_use = g_cockpit && g_camode == 0;
}

// With no player unit and the patrol mode on, the simulation runs for an observer.
static void observer_step(float dt)
{
    g_sim.player_target = -1;
    g_sim.player[0] = g_cam_eye[0];
    g_sim.player[1] = g_cam_eye[1];
    g_sim.player[2] = g_cam_eye[2];
    const bool *ks = test_ks();
    g_sim.fire_held = ks && ks[SDL_SCANCODE_F];
    sim_step(dt, 0);
}

// ---------------------------------------------------------------------------
// Frame loop: render frame start, low-resolution output, mission end

static void lowres_targets_free(void)
{
    for (int &t : g_lr_fbo) {
        rb_tex_delete(t);
        t = 0;
    }
    g_lr_w = g_lr_h = 0;
}

static int render_tiny(void)
{
    return g_render_w == 320 && g_render_h == 200;
}

// The CD-audio track repeats: a track that stopped starts again.
static void cd_upkeep(void)
{
    if (!g_cd || g_cd_track <= 0) {
        return;
    }
    sfx_lock(g_sfx);
    cdaudio_status st;
    if (cdaudio_get_status(g_cd, &st) == 0 && !st.playing && !st.paused) {
        cdaudio_play_track(g_cd, g_cd_track);
    }
    sfx_unlock(g_sfx);
}

// KZ7_TEST_VIDEO (each entry once) and KZ7_TEST_LOOKSWITCH (the entries one
// after another, quiet switches) request looks at their script times.
static uint32_t g_video_mask;
static int g_lookswitch_next;

static void scripted_looks(void)
{
    const char *video = getenv("KZ7_TEST_VIDEO");
    test_entry e[TEST_MAX_ENTRIES];
    int n = video ? test_entries(video, e, TEST_MAX_ENTRIES) : 0;
    for (int i = 0; i < n; i++) {
        if (!(g_video_mask & (1u << i)) && g_auto_elapsed >= e[i].t) {
            g_video_mask |= 1u << i;
            int look = look_index(e[i].args, strcspn(e[i].args, ","));
            if (look >= 0) {
                g_look_req = look;
            }
        }
    }
    const char *ls = getenv("KZ7_TEST_LOOKSWITCH");
    int i = 0;
    for (const char *p = ls; p && *p && i < 64; i++) {
        const char *colon = strchr(p, ':');
        const char *comma = strchr(p, ',');
        if (!colon || (comma && colon > comma)) {
            break;
        }
        if (i == g_lookswitch_next) {
            if (g_auto_elapsed < static_cast<float>(atof(p))) {
                break;
            }
            g_lookswitch_next++;
            int look = look_index(colon + 1, strcspn(colon + 1, ","));
            if (look >= 0) {
                g_look_req = look;
                g_look_quiet = 1;
            }
            break;
        }
        p = comma ? comma + 1 : nullptr;
    }
    if (g_mm_vkr_req >= 0) {
        g_look_req = g_mm_vkr_req;
        g_mm_vkr_req = -1;
    }
}

static void frame_start(void)
{
    int w = 0, h = 0;
    SDL_GetWindowSizeInPixels(g_win, &w, &h);
    rb_frame(w, h);
    rb_target(0);
    g_win_cols = g_out_w = w;
    g_win_lines = g_out_h = h;
    if (g_world && g_render_w > 0 && g_render_h > 0) {
        int fw = render_tiny() ? 640 : g_render_w;
        int fh = render_tiny() ? 480 : g_render_h;
        if (g_lr_fbo[0] && (g_lr_w != fw || g_lr_h != fh)) {
            lowres_targets_free();
        }
        if (!g_lr_fbo[0]) {
            g_lr_fbo[0] = rb_target_new(fw, fh, 1);
            g_lr_fbo[1] = rb_target_new(320, 200, 0);
            g_lr_w = fw;
            g_lr_h = fh;
        }
        if (g_lr_fbo[0]) {
            rb_target(g_lr_fbo[0]);
            g_out_w = fw;
            g_out_h = fh;
        }
    }
    cd_upkeep();
    scripted_looks();
    if (g_mm_world_dirty) {
        g_mm_world_dirty = 0;
        world_to_renderer();
    }
}

// At the HUD's start in the 320 x 200 mode the frame is reduced into the
// small target, which the HUD and the overlays draw into.
static void lowres_hud_target(void)
{
    if (g_world && render_tiny() && g_lr_fbo[0] && g_lr_fbo[1]) {
        rb_blit(g_lr_fbo[0], 0, 0, g_lr_w, g_lr_h, g_lr_fbo[1], 0, 0, 320, 200, 1);
        rb_target(g_lr_fbo[1]);
        g_out_w = 320;
        g_out_h = 200;
    }
}

static void lowres_output(void)
{
    if (!g_world || !g_lr_fbo[0]) {
        return;
    }
    int tiny = render_tiny() && g_lr_fbo[1];
    int src = tiny ? g_lr_fbo[1] : g_lr_fbo[0];
    int sw = tiny ? 320 : g_lr_w, sh = tiny ? 200 : g_lr_h;
    int W = g_win_cols, H = g_win_lines;
    glview_rect d = glview_lowres_dest(W, H, sw, sh, tiny);
    static const float black[4] = {0, 0, 0, 1};
    rb_target(0);
    rb_viewport(0, 0, W, H);
    rb_scissor(0, 0, 0, 0, 0);
    rb_clear(black, 1, 1);
    // Whole multiples keep the pixels sharp; a fitted area is filtered.
    int exact = sw > 0 && sh > 0 && d.w % sw == 0 && d.h % sh == 0;
    rb_blit(src, 0, 0, sw, sh, 0, d.x, d.y, d.x + d.w, d.y + d.h, !exact);
    g_out_w = W;
    g_out_h = H;
}

static void mission_end_phase(void)
{
    if (g_mm_quit) {
        g_mm_quit = 0;
        g_exit_code = 42;
        results_if_due();
        g_running = 0;
    }
    if (!g_world || !g_sim_ok || !g_sim.over) {
        return;
    }
    if (g_tex_kind == 3 && g_exit_fade_t0 < 0 && !env_set("KZ7_NO_EXIT_FADE")) {
        g_exit_fade_t0 = g_sim.now;
    }
    if (g_exit_fade_t0 < 0 || static_cast<float>(g_sim.now - g_exit_fade_t0) / GLV_EXIT_FADE >= 1.0f) {
        if (env_set("KZ7_STATE_DUMP")) {
            test_dump("over");
        }
        results_if_due();
        g_running = 0;
    }
}

// ---------------------------------------------------------------------------
// Frame loop: overlays, the start fade-in and the window title

// The two message lines, each while it has not expired.
static void message_lines(int w, int h)
{
    if (!(g_msg_t > 0)) {
        return;
    }
    int drawn = 0;
    for (int i = 0; i < 2; i++) {
        if (g_msg_line[i].end > g_sim.now) {
            // The bar is drawn without the HUD's flash, the text with it.
            msg_bar(i, w, h);
            msg_text(i);
            drawn = 1;
        }
    }
    if (!drawn) {
        g_msg_t = 0;
    }
}

static void overlays(void)
{
    if (g_cc_page >= 0 && g_sim_ok) {
        cc_draw();
    }
    mm_draw();
    if (g_paused) {
        paused_draw();
    }
    message_lines(g_out_w, g_out_h);
}

static void fade_in_phase(void)
{
    if (!g_world || !g_sim_ok || !g_hud || env_set("KZ7_NO_STARTUP") || !(g_tex_kind == 3 || g_qv)) {
        return;
    }
    if (g_fade_level >= 1.0f) {
        return;
    }
    g_fade_level = glview_fade_in(&g_fade, g_sim.now);
    if (g_fade_level < 1.0f) {
        fade_draw(g_fade_level);
    }
}

static void window_title(void)
{
    if (g_world) {
        SDL_SetWindowTitle(g_win, k_title);
        return;
    }
    char title[512];
    snprintf(title, sizeof title, "KZ7 viewer - %s  mission %s camo %d clan %d  %dx%d  %s %s", g_record, g_mission,
             g_camo, g_clan, g_out_w, g_out_h, g_aa > 1 ? "MSAA" : "", g_viewer_linear ? "bilinear" : "point");
    SDL_SetWindowTitle(g_win, title);
}

// ---------------------------------------------------------------------------
// Frame loop: one pass

static void frame_pass(void)
{
    if (!g_perf_read) {
        g_perf_read = 1;
        const char *perf = getenv("KZ7_PERF");
        g_perf = perf ? atoi(perf) : 0;
    }
    g_perf_t[0] = perf_now();
    look_switch_phase();
    if (g_look_dead) {
        return;
    }
    if (drop_phase()) {
        return;
    }
    audio_phase();
    test_input();
    syskeys_phase();
    events_phase();
    if (g_reload) {
        g_reload = 0;
        load(g_glr, g_models, g_textures, g_tex_kind, g_record, g_mission, g_camo, g_clan);
    }
    if (!g_world) {
        viewer_animate();
    }
    time_step_speed();
    float dt = glview_time_step(&g_clock, SDL_GetTicks(), g_look_skipped, g_auto_on ? g_auto_dt : 0.0f,
                                g_mm_depth > 0 || g_paused);
    if (g_world && g_sim_ok) {
        // The selected nav point goes into the simulation's input block here.
        loop_diagnostics();
        if (g_sim.bld_changed) {
            world_to_renderer();
            g_sim.bld_changed = 0;
        }
    }
    if (g_world) {
        scripted_control();
    }
    if (g_pl_ok) {
        player_frame(dt, 182.0f * dt);
    } else if (g_patrol && g_sim_ok) {
        observer_step(dt);
    }
    if (g_world && g_sim_ok) {
        sim_step(dt, 1);
    }
    camera_frame();
    scene_list();
    frame_start();
    mission_end_phase();
    effects_frame();
    fx_test();
    g_perf_t[1] = perf_now();
    world_draw(g_out_w, g_out_h);
    g_perf_t[2] = perf_now();
    lowres_hud_target();
    hud_frame(g_out_w, g_out_h);
    overlays();
    lowres_output();
    fade_in_phase();
    test_frame(g_out_w, g_out_h);
    test_run_end(g_out_w, g_out_h);
    g_perf_t[3] = perf_now();
    // Without a swapchain nothing paces the passes, and frames would pile up
    // in the GPU queue faster than the software driver draws them: the pass
    // waits for its frame instead.
    if (g_gpu_offscreen) {
        rb_finish();
    } else {
        rb_present();
    }
    g_perf_t[4] = perf_now();
    perf_report(g_out_w, g_out_h);
    window_title();
}

// ---------------------------------------------------------------------------
// Start-up

// The simulation's teardown.
static void sim_release(void)
{
    msim_free(&g_sim);
    g_sim_ok = 0;
}

// Every program-wide value back to its start, so that a second run in the
// same process starts as the first did.
void glview_reset(void)
{
    scene_reset();
    effects_reset();
    g_look_dead = 0;
    memset(&g_sim, 0, sizeof g_sim);
    g_world = g_sim_ok = 0;
    g_tex_kind = 3;
    g_sim_kind = 3;
    g_drop_dos = g_dos_tc = 0;
    portcfg_defaults(&g_cfg);
    g_win_w = 1280;
    g_win_h = 720;
    g_win_cols = g_win_lines = g_out_w = g_out_h = 0;
    g_render_w = g_render_h = 0;
    g_lr_fbo[0] = g_lr_fbo[1] = 0;
    g_lr_w = g_lr_h = 0;
    g_running = 0;
    g_exit_code = 0;
    g_clock = glview_clock{0, 0, -1.0f, 0.0};
    g_look_skipped = 0;
    g_results_written = 0;
    g_exit_fade_t0 = -1;
    g_fade = glview_fade{};
    g_fade_level = 0;
    g_tone_id[0] = g_tone_id[1] = -1;
    g_tone_on[0] = g_tone_on[1] = 0;
    g_groups[0] = 0xffffffffu;
    g_groups[1] = g_groups[2] = 0;
    g_notex_actors = g_notex_world = g_voice_off = 0;
    g_lodq = 1;
    fx_detail_low = 0;
    world3d_density_low = 0;
    g_show_objectives = 0;
    g_flash_n = g_flash_dead = g_flash_seen = 0;
    g_flash_last = 0;
    g_frame_ticks = 0;
    g_eject_seen = g_ejected_seen = 0;
    g_record = g_mission = nullptr;
    g_win_forced = g_aa = g_syskeys_allow = g_hud_wide = g_dos_sky_smooth = g_cockpit_frame = 0;
    g_models = g_textures = g_qv = g_fx_archive = nullptr;
    g_models_path[0] = g_qv_dir[0] = '\0';
    g_sdl_video = g_sdl_audio = g_gpu = g_gpu_offscreen = 0;
    g_win = nullptr;
    g_sfx = nullptr;
    g_glr = nullptr;
    glr_default_view(&g_view);
    g_cd = nullptr;
    g_cd_track = 0;
    g_look_req = -1;
    g_look_quiet = 0;
    g_drop_tex = 0;
    memset(g_drop_texs, 0, sizeof g_drop_texs);
    g_drop_t0 = 0;
    g_drop_level = 0;
    g_drop_music = 0;
    g_perf = g_perf_read = 0;
    memset(g_perf_t, 0, sizeof g_perf_t);

    memset(&g_mech, 0, sizeof g_mech);
    g_have_mech = g_camo = g_clan = 0;
    g_actors = nullptr;
    g_actor_count = 0;
    memset(&g_pl, 0, sizeof g_pl);
    g_pl_ok = 0;
    g_pitch = g_throttle = g_pl_speed = g_twist_dem = 0;
    g_reverse = g_rand_n = g_sprx = 0;
    g_pow = 2;
    g_paused = g_patrol = g_reload = 0;
    g_mm_depth = g_mm_quit = g_mm_world_dirty = 0;
    g_mm_vkr_req = -1;
    g_cc_page = -1;
    g_camode = 0;
    g_cockpit = 1;
    memset(g_cam_eye, 0, sizeof g_cam_eye);
    g_cam_yaw = 0;
    g_follow = 0;
    g_tgt_sel = g_tgt_thing = g_nav_sel = -1;
    g_sel_weapon = g_cur_group = g_group_fire = 0;
    g_satmap = g_sat_i = g_hud_off = g_dmg_off = g_vport = g_vision = g_autopilot = 0;
    g_radar_mode = 1;
    g_radar_ri[0] = g_radar_ri[1] = g_radar_ri[2] = 2;
    g_tgtdisp = 1;
    g_zoom = 1.0f;
    memset(g_nav_seen, 0, sizeof g_nav_seen);
    g_view_far = 0;
    g_viewer_linear = 0;
    g_hud = nullptr;
    memset(g_msg_line, 0, sizeof g_msg_line);
    g_msg_t = 0;
    g_ck = glv_cockpit{};

    g_auto_on = 0;
    g_auto_elapsed = 0;
    g_auto_dt = 1.0f / 30.0f;
    g_auto_secs = g_auto_throttle = g_auto_twist = 0;
    g_auto_fire = g_auto_cockpit = g_auto_jet = 0;
    snprintf(g_auto_shot, sizeof g_auto_shot, "%s", "autopilot.ppm");
    g_test_viewer = 0;
    g_test_view[0] = g_test_view[1] = g_test_vhead = 0;
    g_keys_sent = g_mouse_sent = 0;
    g_dump_next = 0;
    g_dump_tick = -1;
    g_shot_mask = 0;
    g_test_fired = 0;
    memset(g_fire_prev, 0, sizeof g_fire_prev);
    g_watch = -1;
    g_heat_pending = -1;
    g_fx_tested = 0;
    memset(g_timed_mask, 0, sizeof g_timed_mask);
    memset(g_perf_sum, 0, sizeof g_perf_sum);
    g_perf_worst = 0;
    g_perf_frames = 0;
    g_perf_window = 0;
    g_perf_named = 0;
    memset(g_display_dmg, 0, sizeof g_display_dmg);
    g_kill_placed = g_kill_done = g_strafe_seen = 0;
    g_strafe_x = 0;
    g_debris_next = 0;
    g_bld_listed = 0;
    g_video_mask = 0;
    g_lookswitch_next = 0;
}

// The default mission: the first BWD record (in the archive's name order)
// named as a mission scene, four characters and "SCN1"; empty when none.
static void default_mission(prj_archive *a, char out[5])
{
    out[0] = '\0';
    int bwd = prj_find_type(a, "BWD");
    for (int i = 0; i < prj_symbol_count(a, bwd); i++) {
        const char *name = prj_symbol_name(a, bwd, i);
        if (name && strlen(name) == 8 && kz7_stricmp(name + 4, "SCN1") == 0) {
            snprintf(out, 5, "%.4s", name);
            return;
        }
    }
}

// Step 1: both archives.
static int start_archives(char **argv)
{
    char err[PRJ_ERRLEN];
    int n = snprintf(g_models_path, sizeof g_models_path, "%s", argv[1]);
    if (n < 0 || static_cast<size_t>(n) >= sizeof g_models_path) {
        g_models_path[0] = '\0';
        fprintf(stderr, "the models archive's path is too long: %s\n", argv[1]);
        return -1;
    }
    g_models = prj_open(argv[1], err, sizeof err);
    if (!g_models) {
        fprintf(stderr, "%s\n", err);
        return -1;
    }
    g_textures = prj_open(argv[2], err, sizeof err);
    if (!g_textures) {
        fprintf(stderr, "%s\n", err);
        return -1;
    }
    return 0;
}

// Steps 4 to 6: window size and flags, render size.
static uint64_t start_window_plan(void)
{
    const char *size = getenv("KZ7_SIZE");
    const char *driver = getenv("SDL_VIDEODRIVER");
    g_win_forced = size || (driver && strcmp(driver, "offscreen") == 0) || env_set("KZ7_AUTOPILOT");
    portcfg_load(nullptr, &g_cfg);
    if (size) {
        sscanf(size, "%dx%d", &g_win_w, &g_win_h);
    }
    uint64_t flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIGH_PIXEL_DENSITY;
    if (!g_win_forced) {
        g_win_w = 1280;
        g_win_h = 720;
        if (g_cfg.display == 0) {
            const SDL_DisplayMode *m = SDL_GetDesktopDisplayMode(SDL_GetPrimaryDisplay());
            if (m) {
                g_win_w = m->w;
                g_win_h = m->h;
                flags |= SDL_WINDOW_FULLSCREEN;
            }
        } else if (g_cfg.display == 2) {
            g_win_w = g_cfg.width;
            g_win_h = g_cfg.height;
        }
    }
    g_render_w = g_cfg.render_w;
    g_render_h = g_cfg.render_h;
    const char *cf = getenv("KZ7_COCKPIT_FRAME");
    g_cockpit_frame = cf ? atoi(cf) : 0;
    const char *render = getenv("KZ7_RENDER");
    if (render) {
        g_render_w = g_render_h = 0;
        if (sscanf(render, "%dx%d", &g_render_w, &g_render_h) != 2) {
            g_render_w = g_render_h = 0;
        }
    }
    g_aa = g_render_w > 0 || g_render_h > 0 ? 0 : g_cfg.aa;
    return flags;
}

static int gpu_choice(void)
{
    return g_cfg.gpu == 1 ? RB_D3D12 : g_cfg.gpu == 2 ? RB_VULKAN : RB_AUTO;
}

// The start failure of the window or the GPU: reported on standard error and,
// outside forced windows, in a message box.
static int gpu_fail(const char *why)
{
    char text[1024];
    snprintf(text, sizeof text,
             "Could not start Direct3D 12 or Vulkan:\n%s\n\nUpdate your graphics driver and try again.", why);
    fprintf(stderr, "Cinderfall: %s\n", text);
    if (!g_win_forced) {
        SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, "Cinderfall", text, g_win);
    }
    return -1;
}

// Steps 7 and 8: the window.
static int start_window(uint64_t flags)
{
    int choice = gpu_choice();
    uint64_t own = rb_window_flags(choice);
    g_win = SDL_CreateWindow(k_title, g_win_w, g_win_h, flags | own);
    if (!g_win) {
        int second = choice == RB_VULKAN ? RB_D3D12 : RB_VULKAN;
        uint64_t other = rb_window_flags(second);
        if (other) {
            g_win = SDL_CreateWindow(k_title, g_win_w, g_win_h, flags | other);
        }
    }
    if (!g_win) {
        g_win = SDL_CreateWindow(k_title, 1280, 720, SDL_WINDOW_RESIZABLE | own);
    }
    if (!g_win) {
        return gpu_fail(SDL_GetError());
    }
    if (g_cfg.display == 2 && !g_win_forced) {
        SDL_DisplayMode mode;
        if (SDL_GetClosestFullscreenDisplayMode(SDL_GetPrimaryDisplay(), g_cfg.width, g_cfg.height, 0.0f, true,
                                                &mode)) {
            SDL_SetWindowFullscreenMode(g_win, &mode);
        }
        SDL_SetWindowFullscreen(g_win, true);
    }
    return 0;
}

// Step 9: the GPU backend. The offscreen video driver cannot hand its windows
// to the GPU where the driver lacks a headless surface; the backend then draws
// offscreen and the window only carries the size.
static int start_gpu(void)
{
    char err[512] = "";
    int choice = gpu_choice();
    int ok = rb_init(g_win, choice, g_aa, err, sizeof err) == 0;
    const char *driver = SDL_GetCurrentVideoDriver();
    if (!ok && driver && strcmp(driver, "offscreen") == 0) {
        char again[512] = "";
        ok = rb_init(nullptr, choice, g_aa, again, sizeof again) == 0;
        g_gpu_offscreen = ok;
    }
    if (!ok) {
        return gpu_fail(err);
    }
    g_gpu = 1;
    return 0;
}

// Step 10: what the simulator takes from the settings and the environment.
static void start_settings(void)
{
    g_aa = g_cfg.aa;
    g_syskeys_allow = g_cfg.shortcuts_allow;
    g_hud_wide = !g_cfg.hud_original;
    const char *hud = getenv("KZ7_HUD_LAYOUT");
    if (hud) {
        g_hud_wide = strcmp(hud, "original") != 0;
    }
    g_dos_sky_smooth = g_cfg.dos_smooth;
    for (const char *name : {"KZ7_DOS_SKY", "KZ7_DOS_SHADING"}) {
        const char *v = getenv(name);
        if (v) {
            g_dos_sky_smooth = strcmp(v, "smooth") == 0;
        }
    }
    SDL_StopTextInput(g_win);
    if (env_set("KZ7_STATE_DUMP")) {
        fprintf(stderr, "TEXTINPUT active=%d\n", SDL_TextInputActive(g_win) ? 1 : 0);
    }
    SDL_GetWindowSizeInPixels(g_win, &g_win_cols, &g_win_lines);
    glr_default_view(&g_view);
}

// Step 14: the detail options of KZ7SND.CFG.
static void start_detail(void)
{
    uint8_t snd[GLV_SND_BYTES];
    if (!read_snd(snd)) {
        return;
    }
    g_notex_actors = snd_value(snd, 20) == 0;
    g_notex_world = snd_value(snd, 24) == 0;
    g_lodq = snd_value(snd, 28) == 0 ? 2 : 1;
    fx_detail_low = g_lodq == 2;
    world3d_density_low = snd_value(snd, 32) == 0;
}

// Step 15: the launch picture, built and shown before the mission load.
static void start_drop(void)
{
    if (!g_mission[0] || env_set("KZ7_AUTOPILOT")) {
        return;
    }
    drop_screen_build(g_models, g_mission);
    g_drop_t0 = SDL_GetTicks();
    if (!g_drop_tex) {
        return;
    }
    for (int i = 0; i < 8; i++) {
        SDL_PumpEvents();
        drop_screen_draw(g_win);
        SDL_Delay(16);
    }
}

// Step 16: the Quorvane archive and the enhanced look.
static void start_looks(void)
{
    const char *textures = getenv("KZ7_TEXTURES");
    if (g_tex_kind == 5 && textures && strcmp(textures, "quorvane") == 0 && !g_qv) {
        static portcfg_settings s;
        static char path[PORTCFG_PATH];
        portcfg_load(nullptr, &s);
        portcfg_resolve(&s, SDL_GetBasePath(), nullptr);
        if (portcfg_quorvane(&s, path, nullptr) != 0) {
            fprintf(stderr, "quorvane: no Quorvane archive (the game folder's quorvane/)\n");
        } else {
            char err[PRJ_ERRLEN];
            g_qv = prj_open(path, err, sizeof err);
            if (!g_qv) {
                fprintf(stderr, "quorvane: %s\n", err);
            } else {
                const char *slash = strrchr(path, '/');
                if (slash) {
                    snprintf(g_qv_dir, sizeof g_qv_dir, "%.*s", static_cast<int>(slash - path), path);
                } else {
                    snprintf(g_qv_dir, sizeof g_qv_dir, ".");
                }
            }
        }
    }
    const char *edition = getenv("KZ7_EDITION");
    g_dos_tc = g_tex_kind == 3 && edition && strcmp(edition, "enhanced") == 0 && !env_set("KZ7_TEST_NO_TC");
}

// Steps 18 and 19: the mixer, the music and the volumes.
static void start_audio(void)
{
    if (g_sdl_audio) {
        g_sfx = sfx_create(g_models);
    }
    if (g_world && g_sim_ok && !g_drop_tex) {
        music_start(g_sim.music_track);
    }
    uint8_t snd[GLV_SND_BYTES];
    if (g_sfx && getenv("KZ7_INSTALL_DIR") && read_snd(snd)) {
        int32_t fx = snd_value(snd, 4), voice = snd_value(snd, 8);
        sfx_set_gains(g_sfx, fx <= 65536 ? fx / 65536.0f : 1.0f, voice <= 65536 ? voice / 65536.0f : 1.0f);
        g_voice_off = voice <= 0;
    }
}

// Step 20: objectives, the edition look, weapon groups, projectiles, the sound test.
static void start_extras(void)
{
    g_show_objectives = env_set("KZ7_SHOW_OBJECTIVES");
    edition_look(&g_view);
    glview_groups(getenv("KZ7_GROUPS"), g_groups);
    load_projectiles_into(g_models, g_proj, g_proj_scale, 0);
    g_proj_ok = 1;
    const char *sounds = getenv("KZ7_SFX_TEST");
    for (const char *p = sounds; p && *p;) {
        sfx_play(g_sfx, atoi(p), 0.9f, 0.0f);
        SDL_Delay(700);
        p = strchr(p, ',');
        p = p ? p + 1 : nullptr;
    }
}

// The start-up sequence: 0, or the exit code of its failure.
static int start_up(int argc, char **argv)
{
    const char *look = argc >= 4 ? argv[3] : "";
    if (argc < 4 || (strcmp(look, "dos") != 0 && strcmp(look, "quorvane") != 0)) {
        fprintf(stderr, k_usage, argc > 0 && argv[0] ? argv[0] : "--sim");
        return 2;
    }
    if (start_archives(argv) != 0) {
        return 1;
    }
    char loadout[17];
    msim_default_mech(g_models, g_default_record, loadout);
    default_mission(g_models, g_default_mission);
    g_record = argc >= 5 ? argv[4] : g_default_record;
    g_mission = argc >= 6 ? argv[5] : g_default_mission;
    g_tex_kind = strcmp(look, "dos") == 0 ? 3 : 5;
    g_drop_dos = g_tex_kind == 3;
    const char *sim_look = getenv("KZ7_TEST_SIM_LOOK");
    g_sim_kind = sim_look && strcmp(sim_look, "quorvane") == 0 ? 5 : 3;
    mech3d_dos_hips = g_sim_kind == 3;
    if (!SDL_Init(SDL_INIT_VIDEO)) {
        fprintf(stderr, "SDL: %s\n", SDL_GetError());
        return 1;
    }
    g_sdl_video = 1;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO)) {
        g_sdl_audio = 1;
    } else {
        fprintf(stderr, "audio unavailable: %s\n", SDL_GetError());
    }
    uint64_t flags = start_window_plan();
    if (start_window(flags) != 0 || start_gpu() != 0) {
        return 1;
    }
    start_settings();
    if (g_record[0] == '@') {
        g_world = 1;
        SDL_SetWindowRelativeMouseMode(g_win, true);
    }
    test_autopilot_setup();
    dp_add_roots_from_env();
    im_load();
    start_detail();
    start_drop();
    start_looks();
    g_glr = glr_create();
    if (!g_glr) {
        return 1;
    }
    glr_set_dos_ie_triangles(g_glr, 1);
    if (load(g_glr, g_models, g_textures, g_tex_kind, g_record, g_mission, 0, 0) != 0) {
        return 1;
    }
    start_audio();
    start_extras();
    return 0;
}

// ---------------------------------------------------------------------------
// Teardown and the program

// Releases whatever was started, in the reverse order of the start-up. After
// the loop (results set) the results are written first when they are due.
static void teardown(int results)
{
    if (results && g_world) {
        results_if_due();
    }
    if (g_cd) {
        sfx_set_music(g_sfx, nullptr, nullptr);
        cdaudio_close(g_cd);
        g_cd = nullptr;
        g_cd_track = 0;
    }
    if (g_sim_ok) {
        sim_release();
    }
    glview_unload();
    sfx_destroy(g_sfx);
    g_sfx = nullptr;
    glr_destroy(g_glr);
    g_glr = nullptr;
    syskeys_restore();
    if (g_gpu) {
        // rb_quit releases the targets and textures with the device.
        rb_quit();
        g_gpu = g_gpu_offscreen = 0;
        g_lr_fbo[0] = g_lr_fbo[1] = 0;
        g_drop_tex = 0;
        memset(g_drop_texs, 0, sizeof g_drop_texs);
    }
    if (g_win) {
        SDL_DestroyWindow(g_win);
        g_win = nullptr;
    }
    if (g_sdl_video || g_sdl_audio) {
        SDL_Quit();
        g_sdl_video = g_sdl_audio = 0;
    }
    if (g_fx_archive && g_fx_archive != g_textures) {
        prj_close(g_fx_archive);
    }
    g_fx_archive = nullptr;
    prj_close(g_qv);
    g_qv = nullptr;
    if (g_textures != g_models) {
        prj_close(g_textures);
    }
    g_textures = nullptr;
    prj_close(g_models);
    g_models = nullptr;
}

int glview_main(int argc, char **argv)
{
    glview_reset();
    int rc = start_up(argc, argv);
    if (rc != 0) {
        teardown(0);
        return rc;
    }
    g_exit_code = 0;
    g_running = 1;
    do {
        frame_pass();
    } while (g_running && !g_look_dead);
    teardown(1);
    return g_exit_code;
}
