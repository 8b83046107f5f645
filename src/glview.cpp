// glview -- the mission simulator program: its state, start-up, the frame loop, the mission end and its
// results, and teardown.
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
// Program-wide state of the simulator (one instance per process)

static const char k_title[] = "Brasswalker 2: Cinderfall";
static const char k_usage[] = "usage: %s KZ7.PRJ TEXTURES.PRJ dos|quorvane [RECORD MISSION]\n";
// The record and mission when the command line names none (the model viewer
// then shows this unit): the simulation's default unit model (msim_default_mech)
// and the first mission scene the archive holds (default_mission).
char g_default_record[17];
static char g_default_mission[5];

int g_world;                // 1 mission mode, 0 the model viewer
int g_sim_ok;               // msim_init succeeded
int g_tex_kind;             // 3 for the look "dos", 5 for "quorvane"
int g_sim_kind;      // 3, or 5 with KZ7_TEST_SIM_LOOK "quorvane"
int g_drop_dos;             // the look argument was "dos"
int g_dos_tc;               // the dos look drawn in true colour (the enhanced look)
static portcfg_settings g_cfg;
static int g_win_w, g_win_h;         // size asked for at window creation
int g_win_cols, g_win_lines;  // the window's pixel size, every pass
int g_out_w, g_out_h;                // the pass's output size
int g_render_w, g_render_h;   // 0 x 0 native, else 320 x 200, 640 x 480, 1024 x 768
static int g_lr_fbo[2];              // the low-resolution frame and the 320 x 200 target
static int g_lr_w, g_lr_h;
int g_running;
int g_exit_code;
static glview_clock g_clock;
int64_t g_look_skipped;  // ms spent inside run-time look switches
static int g_results_written;
int32_t g_exit_fade_t0;  // simulation ms when the end fade began, -1 before
static glview_fade g_fade;
float g_fade_level;
static int g_tone_id[2];        // tracking, lock; -1 before they were looked up
static int g_tone_on[2];
uint32_t g_groups[3];  // the three weapon-group masks

const uint32_t *glview_group_masks(void)
{
    return g_groups;
}
int g_notex_actors, g_notex_world;
int g_voice_off;  // the voice volume is 0
int g_lodq;                 // detail quality 1, or 2 with the display detail off
int g_show_objectives;
int g_flash_n;                  // hits counted for the damage flashes
int g_player_hit_seen;          // the effect hook saw the simulation's player-hit flag
static int32_t g_flash_last;    // simulation time of the previous pass
static int g_flash_dead;        // the death flash was started
static int g_flash_seen;        // a previous pass was counted
float g_frame_ticks;            // the pass's length in ticks, for the HUD and the flashes
static int g_eject_seen;        // the ejection state of the previous pass
static int g_ejected_seen;      // the player's ejected flag of the previous pass

// Start-up choices.
const char *g_record;    // RECORD (points into argv or the viewer's lists)
const char *g_mission;   // MISSION
static int g_win_forced;        // KZ7_SIZE, offscreen or a scripted run
int g_aa;                       // antialiasing level handed to the backend, then the settings' sample count
int g_aa_now;                   // the viewer's sample count in use: the settings' count, or 1 toggled off
int g_syskeys_allow;  // the settings allow system shortcuts
int g_hud_wide = 1;           // the wide HUD layout
int g_dos_sky_smooth;
int g_cockpit_frame;            // KZ7_COCKPIT_FRAME for the scene list

// Resources, each released by teardown when set.
prj_archive *g_models;
prj_archive *g_textures;
prj_archive *g_qv;       // the Quorvane archive
prj_archive *g_fx_archive; // archive of the effect textures, when another one
char g_models_path[1024];
char g_qv_dir[1024];
static int g_sdl_video;
static int g_sdl_audio;
SDL_Window *g_host_win;
static int g_gpu;
static int g_gpu_offscreen;     // the backend draws without the window (no swapchain)
sfx_mixer *g_sfx;
glr_renderer *g_glr;            // the world renderer
glr_view g_view;                // the current view record
cdaudio_disc *g_cd;
int g_cd_track;          // the current CD track, 0 none

// Look requests (0 dos, 1 enhanced, 2 quorvane; -1 none).
static int g_look_req;
int g_look_quiet;

// Launch picture.
int g_drop_tex;          // main texture handle, 0 none
int g_drop_texs[5];
static uint64_t g_drop_t0;      // SDL ticks (ms) when it was built
float g_drop_level;
static int g_drop_music;

// Performance report.
int g_perf;              // KZ7_PERF, read on the first pass
static int g_perf_read;
uint64_t g_perf_t[5];    // pass start, world start, world end, before present, after present

// ---------------------------------------------------------------------------
// State the topic files share: the world and player models, control, camera,
// targeting, the HUD and its message lines.

mech3d_repr g_mech;             // the world model (or the viewer's model)
int g_have_mech;
int g_camo, g_clan;
world3d_actor *g_actors;
int g_actor_count;
mech3d_repr g_pl;               // the player's unit model
int g_pl_ok;
float g_pitch, g_throttle, g_pl_speed, g_twist_dem; // degrees, -1..1, cm/s, degrees
int g_reverse, g_rand_n, g_sprx;
int g_pow;               // 1 starting, 2 on, 3 shut down
int g_paused, g_patrol, g_reload;
int g_camode, g_cockpit;
float g_cam_eye[3];
float g_cam_yaw;
int g_tgt_sel, g_tgt_thing, g_nav_sel, g_sel_weapon, g_cur_group, g_group_fire;
int g_satmap, g_sat_i, g_radar_mode, g_radar_ri[3], g_hud_off, g_dmg_off, g_vport, g_tgtdisp;
int g_vision;
int g_autopilot;
float g_zoom;
uint8_t g_nav_seen[256];
float g_view_far;
int g_viewer_linear;     // the viewer's texture filter
hud_context *g_hud;             // the HUD context, null without one

glv_cockpit g_ck;

// The program's own state above back to its start; each topic file resets its own state (glview_reset).
static void state_reset(void)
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
    world3d_scrg_step = 0;
    g_show_objectives = 0;
    g_flash_n = g_flash_dead = g_flash_seen = g_player_hit_seen = 0;
    g_flash_last = 0;
    g_frame_ticks = 6.0666666f;
    g_eject_seen = g_ejected_seen = 0;
    g_record = g_mission = nullptr;
    g_win_forced = g_aa = g_aa_now = g_syskeys_allow = g_dos_sky_smooth = g_cockpit_frame = 0;
    g_hud_wide = 1;
    g_models = g_textures = g_qv = g_fx_archive = nullptr;
    g_models_path[0] = g_qv_dir[0] = '\0';
    g_sdl_video = g_sdl_audio = g_gpu = g_gpu_offscreen = 0;
    g_host_win = nullptr;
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
    g_camode = 0;
    g_cockpit = 1;
    memset(g_cam_eye, 0, sizeof g_cam_eye);
    g_cam_yaw = 0;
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
    g_ck = glv_cockpit{};
}

// ---------------------------------------------------------------------------
// Environment, composed paths and the sound options file

int env_set(const char *name)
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

int snd_path(char *out, size_t size)
{
    const char *dir = getenv("KZ7_INSTALL_DIR");
    if (!dir) {
        if (size) {
            out[0] = '\0';
        }
        return -1;
    }
    return glview_path(out, size, dir, SNDCFG_FILE);
}

int read_snd(snd_options *o)
{
    char path[GLV_PATH];
    sndcfg_defaults(o);
    if (snd_path(path, sizeof path) != 0) {
        return 0;
    }
    return sndcfg_read(path, o) == 0 && sndcfg_complete(o, SNDCFG_NEED_HOST);
}

// A float to int that saturates; NaN gives 0.
int sat_int(double v)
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
// Results

// The career file goes first: the shell's debriefing reads it even without the
// mission file, so a career record that could not be written is removed rather
// than left to be credited again, and the mission file is written only after
// it. A failed write names its file and makes the program's exit code 1.
int write_results(void)
{
    const char *dir = getenv("KZ7_INSTALL_DIR");
    if (!dir) {
        return -1;
    }
    g_results_written = 1;
    char career[GLV_PATH], path[GLV_PATH];
    const char *failed = nullptr;
    if (glview_path(career, sizeof career, dir, "KZ7CAR.CFG") != 0 ||
        msim_write_career(&g_sim, career) != 0) {
        remove(career);
        failed = career;
    } else if (glview_path(path, sizeof path, dir, "KZ7MSN.CFG") != 0 ||
               msim_write_results(&g_sim, path) != 0) {
        failed = path;
    }
    if (failed) {
        fprintf(stderr, "results: cannot write %s\n", failed);
        // A player who fled still ends the whole program (42); otherwise the
        // shell learns that the results are missing.
        if (g_exit_code != 42) {
            g_exit_code = 1;
        }
        return -1;
    }
    const char *outcome = msim_outcome_text(&g_sim);
    printf("results: %s (%s)\n", path, outcome ? outcome : "left early");
    fflush(stdout);
    return 0;
}

// The results, when they are due and not yet written.
void results_if_due(void)
{
    if (!g_results_written && g_sim_ok && getenv("KZ7_INSTALL_DIR")) {
        write_results();
    }
}

// ---------------------------------------------------------------------------
// Frame loop: look requests, the launch picture, audio upkeep and lock tones

int startup_over(void)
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
    g_drop_level = drop_level(t);
    SDL_Event ev;
    while (SDL_PollEvent(&ev)) {
        if (ev.type == SDL_EVENT_QUIT) {
            g_running = 0;
        }
    }
    drop_screen_draw(g_host_win);
    SDL_Delay(15);
    return 1;
}

// The two lock tones of the cockpit, each once while its bit stays set.
void lock_tones(void)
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
    int focus = g_host_win && (SDL_GetWindowFlags(g_host_win) & SDL_WINDOW_INPUT_FOCUS);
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

void damage_flashes(void)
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
    // The simulation holds its player-hit flag only while it reports the hit's
    // effect; the effect hook keeps what it saw for this pass.
    const combat_unit &p = g_sim.player_unit;
    if (g_player_hit_seen || g_sim.player_hit) {
        g_player_hit_seen = 0;
        g_sim.player_hit = 0;
        if (!p.dead) {
            g_flash_n++;
            red_flash(glview_flash_ticks(g_flash_n, dos), now);
        }
    }
    if (p.dead && p.ejected != 1 && !g_flash_dead) {
        g_flash_dead = 1;
        red_flash(dos ? 364 : 362, now);
    }
    g_flash_last = now;
}

void eject_camera(void)
{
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
}

// The simulation step with dt seconds (nothing while the menu is open or the
// game paused), and with follow set the sounds, messages and flashes that
// follow from it.
static void sim_step(float dt, int follow)
{
    if (g_mm_depth == 0 && !g_paused) {
        msim_step(&g_sim, glview_step_ms(&g_clock.frac, dt));
        if (follow) {
            start_up_sounds();
            eject_camera();
            player_messages();
            damage_flashes();
            obj_sounds();
        }
    }
}

// Target upkeep and the dos look's time of day, on every pass.
static void sim_upkeep(void)
{
    target_upkeep();
    if (g_tex_kind == 3 && dos_tod_step(g_sim.now)) {
        dos_apply_palette(g_glr);
    }
}

// The loop's diagnostic variables that place, move and destroy units.
static int g_kill_placed, g_kill_done, g_strafe_seen;
static int32_t g_strafe_x;
static int32_t g_debris_next; // simulation ms of the next debris report

static void diagnostics_reset(void)
{
    g_kill_placed = g_kill_done = g_strafe_seen = 0;
    g_strafe_x = 0;
    g_debris_next = 0;
}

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

// KZ7_MISSILE_TRACE: the player's live missile-like shots, then the selected target unit.
void missile_trace(float secs)
{
    int n = g_sim.shots ? clamp_count(g_sim.shot_count, MSIM_MAX_SHOTS) : 0;
    for (int i = 0; i < n; i++) {
        const msim_shot &s = g_sim.shots[i];
        int klass = combat_weapon_kind(s.kind);
        if (s.owner != -1 || !(klass == 3 || klass == 4 || klass == 9 || klass == 10 || klass == 12)) {
            continue;
        }
        fprintf(stderr, "missile %.3f id %u w %d at %.0f %.0f %.0f v %.1f %.1f %.1f homing %d\n", secs, s.seq,
                s.kind, s.pos[0], s.pos[1], s.pos[2], s.vel[0], s.vel[1], s.vel[2], s.homing);
    }
    if (unit_exists(g_tgt_sel) && g_sim.mechs) {
        const int32_t *o = g_sim.mechs[g_tgt_sel].repr.origin;
        fprintf(stderr, "mtarget %.3f %d at %d %.0f %d destroyed %d lock %#x\n", secs, g_tgt_sel, o[0],
                g_sim.units[g_tgt_sel].jet_y, o[2], g_sim.units[g_tgt_sel].dead, g_sim.player_lock);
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
    if (env_set("KZ7_MISSILE_TRACE")) {
        missile_trace(secs);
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
        if (g_auto_twist > -900.0f && !g_sim.player_unit.shutdown && startup_over()) {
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

// Player control (or the observer's step) and the simulation step with what
// follows from it: one step at most a pass, the observer's standing for it.
void sim_phases(float dt)
{
    int observed = 0;
    if (g_pl_ok) {
        player_frame(dt, 182.0f * dt);
    } else if (g_patrol && g_sim_ok) {
        observer_step(dt);
        observed = 1;
    }
    if (g_world && g_sim_ok) {
        if (!observed) {
            sim_step(dt, 1);
        }
        sim_upkeep();
    }
    if (g_pl_ok) {
        player_power();
    }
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

static void scripted_looks_reset(void)
{
    g_video_mask = 0;
    g_lookswitch_next = 0;
}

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
    SDL_GetWindowSizeInPixels(g_host_win, &w, &h);
    // With a render size the world and HUD draw into the render-size target, and the window
    // target only takes its copy: it needs no samples and no depth.
    rb_window_plain(g_world && g_render_w > 0 && g_render_h > 0);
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

int lowres_hud_target(void)
{
    if (g_world && render_tiny() && g_lr_fbo[0] && g_lr_fbo[1]) {
        rb_blit(g_lr_fbo[0], 0, 0, g_lr_w, g_lr_h, g_lr_fbo[1], 0, 0, 320, 200, 1);
        rb_target(g_lr_fbo[1]);
        g_out_w = 320;
        g_out_h = 200;
        return 1;
    }
    return 0;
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
    // Only the bands beside the copy are cleared (the copy covers the rest): below and above it,
    // then left and right of it (bottom-left coordinates).
    const glview_rect bands[4] = {{0, 0, W, d.y},
                                  {0, d.y + d.h, W, H - d.y - d.h},
                                  {0, d.y, d.x, d.h},
                                  {d.x + d.w, d.y, W - d.x - d.w, d.h}};
    for (const glview_rect &b : bands) {
        if (b.w > 0 && b.h > 0) {
            rb_scissor(1, b.x, b.y, b.w, b.h);
            rb_clear(black, 1, 1);
        }
    }
    rb_scissor(0, 0, 0, 0, 0);
    // Whole multiples keep the pixels sharp; a fitted area is filtered.
    int exact = sw > 0 && sh > 0 && d.w % sw == 0 && d.h % sh == 0;
    rb_blit(src, 0, 0, sw, sh, 0, d.x, d.y, d.x + d.w, d.y + d.h, !exact);
    g_out_w = W;
    g_out_h = H;
}

// The selected nav point into the simulation's input block, the loop's
// diagnostic hooks, and a world model the simulation changed to the renderer.
void sim_inputs(void)
{
    g_sim.nav_selected = g_nav_sel;
    loop_diagnostics();
    if (g_sim.bld_changed) {
        world_to_renderer();
        g_sim.bld_changed = 0;
    }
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

static void overlays(void)
{
    // The reduced HUD draws its own overlays.
    if (!g_hud_full) {
        return;
    }
    if (g_cc_page >= 0 && g_sim_ok) {
        cc_draw();
    }
    mm_draw();
    if (g_paused) {
        paused_draw();
    }
    message_lines(g_out_w, g_out_h);
    // The HUD pass ends here: no flash carries into the next one.
    if (g_hud) {
        hud_end(g_hud);
        hud_set_flash(g_hud, 0, 0, 0, -1);
    }
}

// The start fade-in's black overlay over the whole HUD space, at 1 - level,
// in a HUD pass of its own at the window's pixel size.
void fade_draw(float level)
{
    if (!g_hud || level >= 1.0f) {
        return;
    }
    hud_begin(g_hud, g_win_cols, g_win_lines);
    float left = hud_left_x(g_hud);
    const float black[4] = {0, 0, 0, 1.0f - (level < 0 ? 0 : level)};
    hud_rect(g_hud, left - 10.0f, -10.0f, 660.0f - 2.0f * left, 500.0f, black);
    hud_end(g_hud);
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

void viewer_title(char *out, size_t len)
{
    snprintf(out, len, "KZ7 viewer - %s  mission %s camo %d clan %d  %dx%d  %s %s", g_record, g_mission, g_camo,
             g_clan, g_out_w, g_out_h, g_aa_now > 1 ? "MSAA" : "", g_viewer_linear ? "bilinear" : "point");
}

void viewer_toggle_aa(void)
{
    g_aa_now = g_aa_now > 1 ? 1 : (g_aa > 1 ? g_aa : 1);
    rb_samples(g_aa_now);
}

static void window_title(void)
{
    if (g_world) {
        SDL_SetWindowTitle(g_host_win, k_title);
        return;
    }
    char title[512];
    viewer_title(title, sizeof title);
    SDL_SetWindowTitle(g_host_win, title);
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
        sim_inputs();
    }
    if (g_world) {
        scripted_control();
    }
    sim_phases(dt);
    camera_frame();
    scene_list();
    frame_start();
    mission_end_phase();
    effects_frame();
    fx_test();
    g_perf_t[1] = perf_now();
    world_draw(g_out_w, g_out_h);
    g_perf_t[2] = perf_now();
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
// same process starts as the first did. Each topic file resets the state it
// defines, beside its definitions; a new global joins its own file's reset.
void glview_reset(void)
{
    scene_reset();
    effects_reset();
    messages_reset();
    events_reset();
    camera_reset();
    listener_reset();
    hud_frame_reset();
    player_reset();
    dos_tod_reset();
    load_reset();
    harness_reset();
    cc_reset();
    mm_reset();
    diagnostics_reset();
    scripted_looks_reset();
    state_reset();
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
    // The archive reader's own text, as it says it, then a newline.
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
        SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, "Cinderfall", text, g_host_win);
    }
    return -1;
}

// Steps 7 and 8: the window.
static int start_window(uint64_t flags)
{
    int choice = gpu_choice();
    uint64_t own = rb_window_flags(choice);
    g_host_win = SDL_CreateWindow(k_title, g_win_w, g_win_h, flags | own);
    if (!g_host_win) {
        int second = choice == RB_VULKAN ? RB_D3D12 : RB_VULKAN;
        uint64_t other = rb_window_flags(second);
        if (other) {
            g_host_win = SDL_CreateWindow(k_title, g_win_w, g_win_h, flags | other);
        }
    }
    if (!g_host_win) {
        g_host_win = SDL_CreateWindow(k_title, 1280, 720, SDL_WINDOW_RESIZABLE | own);
    }
    if (!g_host_win) {
        return gpu_fail(SDL_GetError());
    }
    if (g_cfg.display == 2 && !g_win_forced) {
        SDL_DisplayMode mode;
        if (SDL_GetClosestFullscreenDisplayMode(SDL_GetPrimaryDisplay(), g_cfg.width, g_cfg.height, 0.0f, true,
                                                &mode)) {
            SDL_SetWindowFullscreenMode(g_host_win, &mode);
        }
        SDL_SetWindowFullscreen(g_host_win, true);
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
    int ok = rb_init(g_host_win, choice, g_aa, err, sizeof err) == 0;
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
    g_aa_now = g_aa > 1 ? g_aa : 1;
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
    SDL_StopTextInput(g_host_win);
    if (env_set("KZ7_STATE_DUMP")) {
        fprintf(stderr, "TEXTINPUT active=%d\n", SDL_TextInputActive(g_host_win) ? 1 : 0);
    }
    SDL_GetWindowSizeInPixels(g_host_win, &g_win_cols, &g_win_lines);
    glr_default_view(&g_view);
}

// Step 14: the detail options of KZ7SND.CFG.
static void start_detail(void)
{
    snd_options snd;
    if (!read_snd(&snd)) {
        return;
    }
    g_notex_actors = sndcfg_get(&snd, SNDCFG_OBJ_TEX) == 0;
    g_notex_world = sndcfg_get(&snd, SNDCFG_TERRAIN_TEX) == 0;
    g_lodq = sndcfg_get(&snd, SNDCFG_DETAIL) == 0 ? 2 : 1;
    fx_detail_low = g_lodq == 2;
    world3d_density_low = sndcfg_get(&snd, SNDCFG_DENSITY) == 0;
}

// Step 15: the launch picture, built and shown before the mission load.
static void start_drop(void)
{
    drop_dump(g_models, g_mission);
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
        drop_screen_draw(g_host_win);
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
        if (!g_sfx) {
            fprintf(stderr, "audio: the sound device does not open (%s); the mission runs without sound\n",
                    SDL_GetError());
        }
    }
    // A scripted run advances in fixed steps: its sounds (and the voice that an
    // ending waits for) follow the simulation clock, not the device's.
    if (g_auto_on) {
        sfx_follow_sim_clock(g_sfx);
    }
    if (g_world && g_sim_ok && !g_drop_tex) {
        music_start(g_sim.music_track);
    }
    snd_options snd;
    if (g_sfx && read_snd(&snd)) {
        int32_t fx = sndcfg_get(&snd, SNDCFG_EFFECTS), voice = sndcfg_get(&snd, SNDCFG_VOICE);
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
    viewer_lists(g_models, g_default_mission);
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
        SDL_SetWindowRelativeMouseMode(g_host_win, true);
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
    im_close_devices();
    if (g_gpu) {
        // rb_quit releases the targets and textures with the device.
        rb_quit();
        g_gpu = g_gpu_offscreen = 0;
        g_lr_fbo[0] = g_lr_fbo[1] = 0;
        g_drop_tex = 0;
        memset(g_drop_texs, 0, sizeof g_drop_texs);
    }
    if (g_host_win) {
        SDL_DestroyWindow(g_host_win);
        g_host_win = nullptr;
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
    // Every run takes its data roots from its own environment.
    dp_reset_roots();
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
