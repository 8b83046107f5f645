// glview -- the mission simulator program: start-up, the frame loop, the mission end and its results, and the
// scripted test harness.
#include "glview.h"

#include "ai.h"
#include "cdaudio.h"
#include "combat.h"
#include "datapath.h"
#include "fx.h"
#include "glr.h"
#include "mech3d.h"
#include "msim.h"
#include "portcfg.h"
#include "prj.h"
#include "rb_gpu.h"
#include "rb_shaders.h"
#include "sfx.h"
#include "wincompat.h"

#include <SDL3/SDL.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// ---------------------------------------------------------------------------
// Program-wide state of the simulator (one instance per process)

static const char k_title[] = "Brasswalker 2: Cinderfall";
static const char k_usage[] = "usage: %s KZ7.PRJ TEXTURES.PRJ dos|quorvane [RECORD MISSION]\n";
// The record and mission when the command line names none (the model viewer
// then shows this unit): the test kit's unit model and mission; any pair the
// game's data holds will do.
static const char k_default_record[] = "KUNIT";
static const char k_default_mission[] = "KGAM";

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
static float g_view_far;
static int g_viewer_linear;     // the viewer's texture filter
static void *g_hud;             // the HUD context, null without one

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
// mouse, viewer controls, key commands); the loop itself handles quit.
static void event_handle(const SDL_Event *) {}
// The mission or the viewer model: 0, or -1 with its own message. The
// simulation's set-up (msim_init, the hooks) is made here and nowhere else.
static int load(glr_renderer *, prj_archive *, prj_archive *, int, const char *, const char *, int, int)
{
    return 0;
}
static void music_start(int) {}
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
// The host's colour table of the HUD (RGBA 0..1 by colour index).
static float g_hud_rgba[256][4];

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
    const uint8_t *p = static_cast<const uint8_t *>(data);
    for (size_t i = 0; i < n; i++) {
        h ^= p[i];
        h *= 0x100000001b3ull;
    }
    return h;
}

// A record as the hash walks it: its fields in memory order. The bytes between
// them are the compiler's padding, never hashed, so the hash does not depend on
// what happens to lie there (test_hash_layouts_ok checks every layout).
struct hash_layout;
struct hash_field {
    const char *name;
    size_t off, size, align;
    const hash_layout *sub; // each of count elements through this layout
    size_t count;
};
struct hash_layout {
    const char *name;
    size_t size, align; // bytes covered (a prefix for the AI record) and alignment
    const hash_field *fields;
    size_t n;
};

#define HF(T, m) {#m, offsetof(T, m), sizeof(T::m), alignof(decltype(T::m)), nullptr, 0}
#define HS(T, m, L, n) {#m, offsetof(T, m), sizeof(T::m), alignof(decltype(T::m)), &L, n}
#define HL(T, name, fields) {name, sizeof(T), alignof(T), fields, sizeof(fields) / sizeof(fields[0])}

static const hash_field k_hf_weapon[] = {
    HF(combat_weapon, kind),        HF(combat_weapon, location),     HF(combat_weapon, state),
    HF(combat_weapon, shots),       HF(combat_weapon, queue_count),  HF(combat_weapon, ammo),
    HF(combat_weapon, burst_start), HF(combat_weapon, code),         HF(combat_weapon, timer),
    HF(combat_weapon, timer_prev),  HF(combat_weapon, queue),        HF(combat_weapon, bin_first),
    HF(combat_weapon, bin_count),   HF(combat_weapon, bin_cur),      HF(combat_weapon, ams_releases),
    HF(combat_weapon, target),
};
static const hash_layout k_hl_weapon = HL(combat_weapon, "combat_weapon", k_hf_weapon);

static const hash_field k_hf_bin[] = {HF(combat_bin, code), HF(combat_bin, weapon), HF(combat_bin, rounds)};
static const hash_layout k_hl_bin = HL(combat_bin, "combat_bin", k_hf_bin);

static const hash_field k_hf_unit[] = {
    HF(combat_unit, name),
    HF(combat_unit, armor_front),
    HF(combat_unit, armor_rear),
    HF(combat_unit, structure),
    HF(combat_unit, armor_front_max),
    HF(combat_unit, armor_rear_max),
    HF(combat_unit, armor_mult),
    HS(combat_unit, weapons, k_hl_weapon, COMBAT_MAX_WEAPONS),
    HF(combat_unit, weapon_count),
    HF(combat_unit, heat),
    HF(combat_unit, heat_sink),
    HF(combat_unit, shutdown),
    HF(combat_unit, dead),
    HF(combat_unit, damage_taken),
    HF(combat_unit, heat_death),
    HF(combat_unit, heat_warn_event),
    HF(combat_unit, heat_warn),
    HF(combat_unit, heat_warn_timer),
    HF(combat_unit, heat_prev),
    HF(combat_unit, tick_step),
    HF(combat_unit, heat_net),
    HF(combat_unit, shutdown_event),
    HF(combat_unit, restart_event),
    HF(combat_unit, is_player),
    HF(combat_unit, trigger_mask),
    HF(combat_unit, trigger_prev),
    HF(combat_unit, trigger_new),
    HF(combat_unit, shutdown_pending),
    HF(combat_unit, shutdown_warned),
    HF(combat_unit, shutdown_warn_event),
    HF(combat_unit, override),
    HF(combat_unit, unlimited_ammo),
    HF(combat_unit, invulnerable),
    HF(combat_unit, heat_off),
    HF(combat_unit, collision_off),
    HF(combat_unit, shutdown_timer),
    HF(combat_unit, seed),
    HF(combat_unit, ammo_blown),
    HF(combat_unit, ammo_blown_loc),
    HF(combat_unit, breached),
    HF(combat_unit, breach_alert),
    HF(combat_unit, crit_alert),
    HF(combat_unit, crit_report),
    HF(combat_unit, crit_report_count),
    HF(combat_unit, arm_hits),
    HF(combat_unit, sensor_hits),
    HF(combat_unit, heat_external),
    HF(combat_unit, heat_limit),
    HF(combat_unit, ai_weapon),
    HF(combat_unit, ai_fire),
    HF(combat_unit, ai_held),
    HF(combat_unit, target),
    HF(combat_unit, hit_weight),
    HF(combat_unit, crit_slots),
    HF(combat_unit, slot_count),
    HS(combat_unit, bins, k_hl_bin, COMBAT_MAX_BINS),
    HF(combat_unit, bin_count),
    HF(combat_unit, loc_destroyed),
    HF(combat_unit, leg_lost),
    HF(combat_unit, move_factor),
    HF(combat_unit, gyro_lost),
    HF(combat_unit, tons),
    HF(combat_unit, rating),
    HF(combat_unit, jets),
    HF(combat_unit, jet_thrust),
    HF(combat_unit, jet_fuel),
    HF(combat_unit, jet_regen),
    HF(combat_unit, jet_y),
    HF(combat_unit, jet_vy),
    HF(combat_unit, ground_y),
    HF(combat_unit, land_vy),
    HF(combat_unit, collided),
    HF(combat_unit, jets_forward),
    HF(combat_unit, jets_burning),
    HF(combat_unit, hold_fire),
    HF(combat_unit, ejected),
    HF(combat_unit, ai_heat_all),
    HF(combat_unit, drix_tagged),
    HF(combat_unit, intact),
};
static const hash_layout k_hl_unit = HL(combat_unit, "combat_unit", k_hf_unit);

static const hash_field k_hf_nav[] = {
    HF(msim_nav, name), HF(msim_nav, text),   HF(msim_nav, grouped), HF(msim_nav, own_group),
    HF(msim_nav, x),    HF(msim_nav, y),      HF(msim_nav, z),       HF(msim_nav, radius),
    HF(msim_nav, kinds), HF(msim_nav, reached),
};
static const hash_layout k_hl_nav = HL(msim_nav, "msim_nav", k_hf_nav);

static const hash_field k_hf_debris[] = {
    HF(msim_debris, kind), HF(msim_debris, unit), HF(msim_debris, part),    HF(msim_debris, pos),
    HF(msim_debris, vel),  HF(msim_debris, rot),  HF(msim_debris, spin),    HF(msim_debris, expires),
    HF(msim_debris, moving),
};
static const hash_layout k_hl_debris = HL(msim_debris, "msim_debris", k_hf_debris);

static const hash_field k_hf_area[] = {
    HF(msim_area, type), HF(msim_area, pos),  HF(msim_area, radius), HF(msim_area, ends),
    HF(msim_area, unit), HF(msim_area, starts),
};
static const hash_layout k_hl_area = HL(msim_area, "msim_area", k_hf_area);

// The AI record's plain values: everything before its table pointer.
static const hash_field k_hf_ai[] = {
    HF(ai_mech, state),          HF(ai_mech, prev_state),     HF(ai_mech, attack),
    HF(ai_mech, locked),         HF(ai_mech, tables),         HF(ai_mech, throttle),
    HF(ai_mech, turn),           HF(ai_mech, sweep),          HF(ai_mech, sweep_dir),
    HF(ai_mech, sweep_timer),    HF(ai_mech, fire),           HF(ai_mech, posted),
    HF(ai_mech, noted_kind),     HF(ai_mech, react),          HF(ai_mech, dodge_dir),
    HF(ai_mech, dodge_timer),    HF(ai_mech, man),            HF(ai_mech, last_man),
    HF(ai_mech, next_man),       HF(ai_mech, man_elapsed),    HF(ai_mech, man_duration),
    HF(ai_mech, man_slot),       HF(ai_mech, man_point),      HF(ai_mech, man_timer),
    HF(ai_mech, man_moving),     HF(ai_mech, jets),           HF(ai_mech, jet_hold),
    HF(ai_mech, jet_stop),       HF(ai_mech, man_phase),      HF(ai_mech, jump_turn),
    HF(ai_mech, brake_latch),    HF(ai_mech, man_height),     HF(ai_mech, last_dist),
    HF(ai_mech, torso_yaw),      HF(ai_mech, torso_pitch),    HF(ai_mech, aim_yaw),
    HF(ai_mech, aim_pitch),      HF(ai_mech, man_collide),    HF(ai_mech, dodge_side),
    HF(ai_mech, dodge_forward),  HF(ai_mech, speed),          HF(ai_mech, drive_throttle),
    HF(ai_mech, drive_speed),    HF(ai_mech, turn_rate),      HF(ai_mech, fast_gait),
    HF(ai_mech, targets_player), HF(ai_mech, lock_bits),      HF(ai_mech, lock_timer),
    HF(ai_mech, target_unit),    HF(ai_mech, c7_fired),       HF(ai_mech, home_set),
    HF(ai_mech, home),           HF(ai_mech, waypoint_mode),  HF(ai_mech, rule_fired),
    HF(ai_mech, posted_enemy),   HF(ai_mech, nearest_enemy),  HF(ai_mech, jump_chain),
    HF(ai_mech, fleeing),        HF(ai_mech, side_bits),      HF(ai_mech, reached),
    HF(ai_mech, task),           HF(ai_mech, changed),        HF(ai_mech, from_state),
    HF(ai_mech, waypoints),      HF(ai_mech, waypoint_count), HF(ai_mech, waypoint_index),
    HF(ai_mech, man_jets),       HF(ai_mech, seed),
};
static const hash_layout k_hl_ai = {"ai_mech", offsetof(ai_mech, man_table), alignof(ai_mech), k_hf_ai,
                                    sizeof(k_hf_ai) / sizeof(k_hf_ai[0])};

static size_t align_up(size_t v, size_t a)
{
    return a ? (v + a - 1) / a * a : v;
}

static int layout_check(const hash_layout *L, char *why, size_t len)
{
    size_t end = 0;
    for (size_t i = 0; i < L->n; i++) {
        const hash_field &f = L->fields[i];
        if (f.off != align_up(end, f.align)) {
            snprintf(why, len, "%s: %zu bytes before %s at %zu are not padding (listed up to %zu)", L->name,
                     f.off - end, f.name, f.off, end);
            return 0;
        }
        if (f.sub) {
            if (f.sub->size * f.count != f.size) {
                snprintf(why, len, "%s: %s holds %zu bytes, not %zu elements of %zu", L->name, f.name, f.size,
                         f.count, f.sub->size);
                return 0;
            }
            if (!layout_check(f.sub, why, len)) {
                return 0;
            }
        }
        end = f.off + f.size;
    }
    if (align_up(end, L->align) != L->size) {
        snprintf(why, len, "%s: bytes %zu..%zu follow the last listed field", L->name, end, L->size);
        return 0;
    }
    return 1;
}

int test_hash_layouts_ok(char *why, size_t len)
{
    const hash_layout *all[] = {&k_hl_unit, &k_hl_nav, &k_hl_ai, &k_hl_debris, &k_hl_area};
    for (const hash_layout *L : all) {
        if (!layout_check(L, why, len)) {
            return 0;
        }
    }
    if (len) {
        why[0] = '\0';
    }
    return 1;
}

static uint64_t hash_record(uint64_t h, const void *rec, const hash_layout *L)
{
    const uint8_t *base = static_cast<const uint8_t *>(rec);
    for (size_t i = 0; i < L->n; i++) {
        const hash_field &f = L->fields[i];
        if (f.sub) {
            for (size_t k = 0; k < f.count; k++) {
                h = hash_record(h, base + f.off + k * f.sub->size, f.sub);
            }
        } else {
            h = test_fnv1a(h, base + f.off, f.size);
        }
    }
    return h;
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

static void hash_bytes(hash_run *r, const char *name, const void *p, size_t n)
{
    r->h = test_fnv1a(r->h, p, n);
    hash_note(r, name);
}

static void hash_rec(hash_run *r, const char *name, const void *p, const hash_layout *L)
{
    r->h = hash_record(r->h, p, L);
    hash_note(r, name);
}

static int clamp_count(int n, int max)
{
    return n < 0 ? 0 : n > max ? max : n;
}

// The simulation's own values in the order they are hashed, around the
// player's unit record.
struct hash_span {
    const char *name;
    size_t off, size;
};
#define HV(m) {"&(g_sim." #m ")", offsetof(msim_state, m), sizeof(msim_state::m)}
static const hash_span k_hv_before_unit[] = {HV(now), HV(shot_ticks), HV(rng), HV(player), HV(player_facing)};
static const hash_span k_hv_after_unit[] = {
    HV(outcome),       HV(ending),        HV(over),        HV(ending_at),     HV(hits),
    HV(misses),        HV(clist_next),    HV(player_lock), HV(player_eye),    HV(reticle_actor),
    HV(reticle_bld),   HV(cam_a0),        HV(star_post),   HV(player_victim), HV(buildings_destroyed),
    HV(area_count),
};

static void hash_spans(hash_run *r, const hash_span *spans, size_t n)
{
    const uint8_t *base = reinterpret_cast<const uint8_t *>(&g_sim);
    for (size_t i = 0; i < n; i++) {
        hash_bytes(r, spans[i].name, base + spans[i].off, spans[i].size);
    }
}

// The simulation's own values, then each unit's.
static void hash_sim(hash_run *r)
{
    const msim_state &s = g_sim;
    hash_spans(r, k_hv_before_unit, sizeof k_hv_before_unit / sizeof k_hv_before_unit[0]);
    hash_rec(r, "&(g_sim.player_unit)", &s.player_unit, &k_hl_unit);
    hash_spans(r, k_hv_after_unit, sizeof k_hv_after_unit / sizeof k_hv_after_unit[0]);
    int navs = clamp_count(s.nav_count, MSIM_MAX_NAVS);
    for (int k = 0; k < navs; k++) {
        r->h = hash_record(r->h, &s.navs[k], &k_hl_nav);
    }
    hash_note(r, "g_sim.navs");
    // The shot records join the hash with the shots' module.
    hash_note(r, "g_sim.shots");
    int debris = s.debris ? clamp_count(s.debris_count, MSIM_MAX_DEBRIS) : 0;
    for (int k = 0; k < debris; k++) {
        r->h = hash_record(r->h, &s.debris[k], &k_hl_debris);
    }
    hash_note(r, "g_sim.debris");
    int areas = s.area ? clamp_count(s.area_count, MSIM_MAX_AREAS) : 0;
    for (int k = 0; k < areas; k++) {
        r->h = hash_record(r->h, &s.area[k], &k_hl_area);
    }
    hash_note(r, "g_sim.area");
    hash_bytes(r, "&(g_sim.logic.state)", s.logic.state, sizeof s.logic.state);
    hash_bytes(r, "&(g_sim.logic.started)", s.logic.started, sizeof s.logic.started);
    hash_bytes(r, "&(g_sim.logic.ended)", s.logic.ended, sizeof s.logic.ended);
    hash_bytes(r, "&(g_sim.logic.result)", s.logic.result, sizeof s.logic.result);
    hash_bytes(r, "&(g_sim.logic.current)", s.logic.current, sizeof s.logic.current);
    hash_bytes(r, "&(g_sim.logic.announced)", s.logic.announced, sizeof s.logic.announced);
    int units = s.units ? clamp_count(s.unit_count, 1 << 20) : 0;
    for (int k = 0; k < units; k++) {
        hash_rec(r, "&g_sim.units[k]", &s.units[k], &k_hl_unit);
        if (s.mechs) {
            const mech3d_repr *m = &s.mechs[k].repr;
            hash_bytes(r, "&(m->origin)", m->origin, 12);
            hash_bytes(r, "&(m->heading)", &m->heading, 4);
            hash_bytes(r, "&(m->twist)", &m->twist, 4);
            hash_bytes(r, "&(m->tilt)", &m->tilt, 4);
            hash_bytes(r, "&(m->pose_t)", &m->pose_t, 4);
        }
        if (s.ai_mechs) {
            const ai_mech *am = &s.ai_mechs[k];
            hash_rec(r, "am", am, &k_hl_ai);
            hash_bytes(r, "&(am->man_rows)", &am->man_rows, 4);
            hash_bytes(r, "&(am->man_first)", &am->man_first, 4);
            hash_bytes(r, "&(am->mech_rules)", &am->mech_rules, 4);
            hash_bytes(r, "&(am->engage_range)", &am->engage_range, 4);
        }
        if (s.col_repr) {
            hash_bytes(r, "&(g_sim.col_repr[k])", &s.col_repr[k], 1);
        }
    }
    int blds = s.bld ? clamp_count(s.building_count, 1 << 20) : 0;
    for (int k = 0; k < blds; k++) {
        hash_bytes(r, "&(g_sim.bld[k].hp)", &s.bld[k].hp, 4);
        hash_bytes(r, "&(g_sim.bld[k].intact)", &s.bld[k].intact, 4);
        hash_bytes(r, "&(g_sim.bld[k].destroyed)", &s.bld[k].destroyed, 4);
    }
}

uint64_t test_simhash(int trace)
{
    hash_run r = {TEST_FNV_BASIS, trace};
    hash_sim(&r);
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
        // A world model the simulation changed goes to the renderer here.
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

// The simulation's own teardown joins the mission set-up here: msim_free.
static void sim_release(void)
{
    g_sim_ok = 0;
}

// Every program-wide value back to its start, so that a second run in the
// same process starts as the first did.
void glview_reset(void)
{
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
    g_record = argc >= 5 ? argv[4] : k_default_record;
    g_mission = argc >= 6 ? argv[5] : k_default_mission;
    if (start_archives(argv) != 0) {
        return 1;
    }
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
    if (!g_world && g_have_mech) {
        mech3d_free(&g_mech);
        g_have_mech = 0;
    }
    if (g_actors) {
        if (g_sim_ok) {
            sim_release();
        }
        world3d_free_actors(g_actors, g_actor_count);
        g_actors = nullptr;
        g_actor_count = 0;
    }
    if (g_pl_ok) {
        mech3d_free(&g_pl);
        g_pl_ok = 0;
    }
    if (g_have_mech) {
        mech3d_free(&g_mech);
        g_have_mech = 0;
    }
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
    } while (g_running);
    teardown(1);
    return g_exit_code;
}
