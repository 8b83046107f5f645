// glview_internal -- what the simulator program's topic files share and no other module calls: the
// program-wide state, the phases still to come and the helpers of more than one file.
//
// Each value is defined once, in the file its group's heading names; a topic file that adds a phase
// reads and sets the state through these declarations. The public part of the module (what the program
// entry and the tests call) stays in glview.h.
#pragma once

#include "glview.h"

#include "anim.h"
#include "cdaudio.h"
#include "combat.h"
#include "sfx.h"
#include "skygnd.h"
#include "sndcfg.h"

#include <SDL3/SDL.h>

#include <cstddef>
#include <cstdint>
#include <functional>

// Program-wide state of the simulator (one instance per process), in glview.cpp
enum {
    GLV_PATH = 1100,     // composed file paths
    GLV_DROP_END = 2859, // ms after the start tick when the launch picture ends
    GLV_DROP_MUSIC = 2000,
};
constexpr float GLV_EXIT_FADE = 1290.0f; // ms of simulation time of the end-of-mission fade

// State of the phases that later parts of the host fill in; the loop and the
// harness read it at its start values until then, in glview.cpp
// Message lines of the HUD.
struct glv_msg_line {
    char text[96];
    int32_t end; // simulation ms
    int prio;
};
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

// Program-wide state of the simulator (one instance per process), in glview.cpp
// The record and mission when the command line names none (the model viewer
// then shows this unit): the simulation's default unit model (msim_default_mech)
// and the first mission scene the archive holds (default_mission).
extern char g_default_record[17];
extern int g_win_cols, g_win_lines;  // the window's pixel size, every pass
extern int g_out_w, g_out_h;  // the pass's output size
extern int g_render_w, g_render_h;  // 0 x 0 native, else 320 x 200, 640 x 480, 1024 x 768
extern int g_running;
extern int g_exit_code;
extern int64_t g_look_skipped;  // ms spent inside run-time look switches
extern int32_t g_exit_fade_t0;  // simulation ms when the end fade began, -1 before
extern float g_fade_level;
// Damage flashes: the hits counted, and the player-hit flag the effect hook saw.
extern int g_flash_n;
extern int g_player_hit_seen;
// The damage flashes of a pass, after the simulation step.
void damage_flashes(void);
// After the simulation step: the ejection messages, and the ejection camera on
// the pass the player's ejected flag becomes set (the external one once dead).
void eject_camera(void);
// The KZ7_MISSILE_TRACE lines of a pass (secs: the simulation time).
void missile_trace(float secs);
// Resources, each released by teardown when set.
extern prj_archive *g_models;
extern prj_archive *g_textures;
extern prj_archive *g_qv;  // the Quorvane archive
extern prj_archive *g_fx_archive;  // archive of the effect textures, when another one
extern char g_models_path[1024];
extern char g_qv_dir[1024];
extern SDL_Window *g_host_win;
extern sfx_mixer *g_sfx;
extern cdaudio_disc *g_cd;
extern int g_cd_track;  // the current CD track, 0 none
extern int g_look_quiet;
// Launch picture.
extern int g_drop_tex;  // main texture handle, 0 none
extern int g_drop_texs[5];  // the insert's frames, 0 none
extern float g_drop_level;  // the fade level, 0..1
extern int g_drop_dos;      // the look argument was "dos"
// Performance report.
extern int g_perf;  // KZ7_PERF, read on the first pass
extern uint64_t g_perf_t[5];  // pass start, world start, world end, before present, after present

// State of the phases that later parts of the host fill in; the loop and the
// harness read it at its start values until then, in glview.cpp
extern int g_camo, g_clan;
extern float g_pitch, g_throttle, g_pl_speed, g_twist_dem;  // degrees, -1..1, cm/s, degrees
extern int g_reverse, g_rand_n, g_sprx;
extern int g_pow;  // 1 starting, 2 on, 3 shut down
extern int g_paused, g_patrol, g_reload;
extern int g_mm_depth, g_mm_quit, g_mm_vkr_req, g_mm_world_dirty;
// Detail switches of KZ7SND.CFG, the voice-off flag, the HUD layout and the dos look's shading.
extern int g_notex_actors, g_notex_world, g_voice_off;
extern int g_hud_wide, g_dos_sky_smooth;
extern float g_cam_yaw;
extern int g_tgt_sel, g_tgt_thing, g_nav_sel, g_sel_weapon, g_cur_group, g_group_fire;
extern int g_satmap, g_sat_i, g_radar_mode, g_radar_ri[3], g_hud_off, g_dmg_off, g_vport, g_tgtdisp;
extern int g_autopilot;
extern uint8_t g_nav_seen[256];
extern int g_viewer_linear;  // the viewer's texture filter
extern int g_aa;             // the settings' antialiasing sample count (after start-up)
extern int g_aa_now;         // the viewer's sample count in use (the settings' count, or 1)
// The model viewer's window title; its "MSAA" follows the sample count in use.
void viewer_title(char *out, size_t len);
// The viewer's m key: the sample count goes from the settings' count to 1 and back (rb_samples).
void viewer_toggle_aa(void);
extern glv_msg_line g_msg_line[2];
extern float g_msg_t;  // messages active
extern glv_cockpit g_ck;

// Test harness: state of the scripted run and the harness, in glview_harness.cpp
extern float g_auto_secs;  // end time
extern float g_auto_throttle, g_auto_twist;
extern int g_auto_fire, g_auto_cockpit, g_auto_jet;
extern char g_auto_shot[256];  // the final screenshot
extern int g_test_viewer;  // KZ7_TEST_VIEWER was given
extern float g_test_view[2], g_test_vhead;
extern int g_keys_sent, g_mouse_sent;
extern int g_dump_next;  // next listed dump time
extern float g_dump_tick;  // next periodic dump time, -1 not started
extern uint32_t g_shot_mask;
extern int test_fired;
extern int g_fire_prev[COMBAT_MAX_WEAPONS];
extern int g_watch;  // the watched unit, -1 none
extern float g_heat_pending;  // heat for the next frame, -1 none
extern int g_fx_tested;
// Done masks of the timed actions, in the order they run.
extern uint32_t g_timed_mask[20];
// Performance sums.
extern double g_perf_sum[4];
extern double g_perf_worst;
extern int g_perf_frames;
extern uint64_t g_perf_window;
extern int g_perf_named;

// Test harness: timed test actions, in glview_harness.cpp
extern int g_inst_lvl[26];  // damage level of each cockpit display
// One line per building, once.
extern int g_bld_listed;

// Mission load: state, in glview_load.cpp
extern int g_viewer_anim_on;  // the viewer's model walks
extern anim_data g_viewer_anim;
extern int g_viewer_anim_loaded; // the viewer's model has its walk (whether it walks or not)
extern int g_fx_kind;
extern uint8_t g_dos_luma[4096];
extern float g_hp[256][4];  // the host's RGBA colour table
// Colour c of the host's colour table (the index taken modulo 256).
inline const float *hp(int c)
{
    return g_hp[c & 255];
}
// Sky and ground: the tiling values and the quorvane parameters of the
// mission, read by the load (the tiling again by a look switch); the frame
// phases use these copies.
extern skygnd_tiles g_sky_tiles;
void sky_tiles_read(const char *mission);
extern skygnd_params g_qv_skygnd;
extern float g_qv_sky_scroll[2];

// In-mission menu, in glview_menu.cpp
// Opens the menu on its main page and pauses the mixer.
void mm_open(void);
// One key press while the menu is open.
void mm_key(SDL_Keycode key, SDL_Keymod mod);
// Draws the open menu into the HUD pass that is open (nothing while closed or without a HUD context).
void mm_draw(void);
// The command computer's open page over the HUD.
void cc_draw(void);
// The command computer closed, its state back to its start.
void cc_reset(void);
// Pages: the values of a page from the system's state, and the accepted page applied.
void mm_load_page(int page);
void mm_commit_page(int page);
// An item of the page shown activated; an option or slider value stepped by d (+1 or -1).
void mm_activate(int item);
void mm_step(int kind, int id, int d);
// Volumes 0..65,536 (music, effects, voice) to the mixer, the CD audio and the voice-off flag.
void mm_apply_volumes(const int vol[3]);
// Patches little-endian 32-bit values into KZ7SND.CFG of KZ7_INSTALL_DIR (the
// defaults around them in a new file), written safely; one line when it cannot be.
void mm_write_cfg(const int *offsets, const int32_t *values, int count);
// Every menu value back to its start (entry), and the panel's sprites freed (unload).
void mm_reset(void);
void mm_sprites_free(void);
// What the menu shows: the page (-1 closed), the selected item, an option's value and its text.
int mm_page_shown(void);
int mm_selected(void);
int mm_value(int id);
const char *mm_value_text(int id);

// Launch picture, in glview_drop.cpp
// Builds the picture's textures (none on any failure).
void drop_screen_build(prj_archive *models, const char *mission);
// Draws and presents one frame of the picture; nothing without one.
void drop_screen_draw(SDL_Window *win);
// KZ7_DUMP_DROP: the mission's composed canvas as a PPM at that path.
void drop_dump(prj_archive *models, const char *mission);

// Looks and scene textures, in glview_scene.cpp
// Frees the quorvane models fitted to the world's parts and clears the
// parts' links to them (world may be null).
void qv_world_free(mech3d_repr *world);
// A look switch found no renderer: the loop ends with 1 at once.
extern int g_look_dead;

// Phases still to come: each has its final name and does nothing yet; the topic file of
// its own work takes the definition over, in glview.cpp
void viewer_animate(void);
void fade_draw(float);

// Damage flashes: the hits counted, the pass's length in ticks (6.0666666 at
// start); the terrain textures are off (KZ7SND.CFG), in glview.cpp
extern int g_flash_n;
extern float g_frame_ticks;
extern int g_notex_world;

// Time of day, flashes and fades, in glview_tod.cpp
// One step of the DOS palette machine at simulation ms: 1 when it wrote a new
// current palette (g_dos_cur; the caller then runs dos_apply_palette), else 0.
int dos_tod_step(int32_t now);
// The palette machine back to no phase and no evaluation (every load).
void dos_tod_reset(void);
// The mission load's own state (its defaults, no loaded data) back to its start.
void load_reset(void);
// The flash strength 0..1 at ms; rising (may be null) is set during the rise.
float flash_level(int32_t now, int *rising);
// Starts a red flash of dur ticks unless one runs or flashes are blocked.
void red_flash(int dur, int32_t now);
// The per-frame world palette and tint.
void world_fade(glr_renderer *r);
// The per-frame DOS link values of the world parts and units.
void dos_links_frame(glr_renderer *r);
// The simulation's change list for a world of `parts` parts: one sequence
// number per part (its place in the mission's files, 0 unplaced), the counter
// after the highest and the scrub threshold at it; a list of the same count is
// kept with its stamps. 0, or -1 (no list) for no parts or no memory.
int glview_clist_start(msim_state *s, int parts);
// Marks a scrub part and the parts it groups as shown.
void dos_scrg_show(int part);
// Moves the scrub patch along with the eye (x, z in cm).
void scrub_follow(glr_renderer *r, float eye_x, float eye_z);
// Every value of these phases back to its start (a new run).
void tod_reset(void);
// The current DOS palette (6-bit VGA values) and whether one was computed.
extern uint8_t g_dos_cur[768];
extern int g_dos_cur_ok;
// The palette machine's state by name: the fade's start and target palettes,
// its length (ms, 0 none), the phase (-1 none, 0 dawn .. 3 night), the next
// evaluation (ms), the evaluations made and whether a palette was computed.
extern uint8_t (&g_dos_from)[768];
extern uint8_t (&g_dos_to)[768];
extern int32_t &g_dos_fade_len;
extern int &g_dos_group;
extern int32_t &g_dos_next_eval;
extern int &g_dos_evals;
extern int &g_dos_tod_have;
// The red flash by name: start (ms, -1 none), rise and fall (ticks), start level.
extern int32_t &g_flash_t0;
extern float &g_flash_in;
extern float &g_flash_back;
extern float &g_flash_from;
// The link value of unit 0..63 and of world part k (0 when the DOS link table
// has none).
extern uint64_t g_ulink[64];
// The link value of the player's own model (0 until the links first run).
extern uint64_t g_plink;
extern const int64_t *g_dlink;
extern int g_dlink_n;

// The quorvane look, in glview_qv.cpp
// The quorvane representation of slot 0..64 posed like pose, or null (no
// quorvane archive, another slot, an empty name, nothing loaded).
mech3d_repr *qv_actor(int slot, const mech3d_repr *pose, const char *name, int level);
// The quorvane environment of a mission (sky, ground, dome, lights, fog).
void c3d_qv_environment(glr_renderer *r, const char *mission, glr_view *view);
// The per-frame haze of the quorvane sky and ground values at eye height h (cm).
void c3d_qv_frame(glr_view *view, float h);
// Steps the missile smoke to now (ticks) and hands the particles to the renderer.
void qv_particles(glr_renderer *r, glr_view *view, float now, const char *mission);
// The light colour of a weapon's projectile (0.2 grey without the quorvane
// scene) and the weapon's class.
int qv_proj_light(int weapon, float rgb[3]);
// The smoke textures of the quorvane folder's particle file: 1, or -1.
int qv_qvp_load(const char *mission);
// Frees the quorvane scene set, unit models, sky dome and smoke textures (a look switch).
void qv_teardown(void);
struct tex_image;
// The disc folder: KZ7_CD_DIR, else the disc folder of the settings completed
// against the program's folder. 0 with the path in out, -1 when there is none
// (or it does not fit).
int glview_disc_dir(char *out, size_t size);
// The sound cues of the full HUD: the player record's one-shot cue (sound
// 236, the flag then cleared) and, every 905 ticks, the nearby-enemy cue (256).
void hud_sound_cues(void);
// Steps the quorvane scene set's animated slots at tick t into its slot table
// (while the set is loaded); log_slot as for KZ7_ANIM_LOG, printing "QVANIM".
void qv_scene_anim(int64_t t, long log_slot);
// The quorvane scene set and its loaded mark (the environment fills it; tests
// set it by hand).
c3d_scene *qv_scene_set(void);
void qv_scene_mark(int loaded);
// The shot sprites of the effects block (explosion and flame cards, DOS laser
// glows) appended to the frame's sprites; qv_look: the quorvane look's cards
// (the quorvane pool's textures and set 1's card data).
void fx_shot_sprites(int32_t tick, int qv_look);
// The quorvane pool's texture of a slot (bank 0 of the quorvane scene set),
// null when the set is not loaded or the slot is empty.
const glr_image *qv_pool_image(int slot);
// The image the quorvane slot table holds for a slot (null none).
const tex_image *qv_slot_image(int slot);
// The first loaded quorvane representation of unit slot 0..64 (64 the
// player), null when none is loaded.
const mech3d_repr *qv_unit_loaded(int slot);

// Environment, composed paths and the sound options file, in glview.cpp
int env_set(const char *name);
// KZ7SND.CFG in KZ7_INSTALL_DIR over the defaults: 1 when the host's 60
// bytes of it were read, else 0 (no folder, no file, a short file).
int read_snd(snd_options *o);
// The path of KZ7SND.CFG in KZ7_INSTALL_DIR: 0, or -1 without the variable or for a path too long.
int snd_path(char *out, size_t size);
// A float to int that saturates; NaN gives 0.
int sat_int(double v);

// Test harness: state of the scripted run and the harness, in glview_harness.cpp
// The autopilot's scripted values, set up at start-up.
void test_autopilot_setup(void);
// The harness's state back to its start.
void harness_reset(void);

// Test harness: the state hash, in glview_harness.cpp
int clamp_count(int n, int max);

// Test harness: the state record, in glview_harness.cpp
int unit_count(void);
// Unit k exists: its record was set up.
int unit_exists(int k);

// Test harness: timed test actions, in glview_harness.cpp
int building_count(void);

// Test harness: the per-frame step, the run's end and the performance report, in glview_harness.cpp
// The scripted run's end: after its end time the final record, the final
// screenshot and the "autopilot:" line, and the loop stops.
void test_run_end(int w, int h);
// A KZ7_SHOT picture is due on this frame (its time has come and it is not written yet).
int test_shot_due(void);
uint64_t perf_now(void);
// KZ7_FX_TEST "type[:seconds[:count]]": once, at the given simulation time,
// a row of effects far ahead and one near, then the live slots of the type.
void fx_test(void);

// Later phases the mission load calls: each has its final name and does nothing yet, in
// glview_load.cpp
// Applies HUD palette slot 0..19 when it has loaded and the HUD context
// exists, and remembers it as the current HUD slot.
void hud_slot(int);

// The world renderer: the world model and the 3D frame, in glview_scene.cpp
// Hands the world model to the renderer again (camouflage, clan).
void world_to_renderer(void);
// The 3D frame into the current target.
void world_draw(int w, int h);

// Looks and scene textures, in glview_scene.cpp
// The look the renderer shows now (0 dos, 1 enhanced, 2 quorvane).
int current_look(void);

// Scene list per frame, in glview_scene.cpp
// Free flight of the view's eye with the keyboard.
void free_flight(void);
// One free-flight move of the eye for the keys held (scancode-indexed) over dt seconds of real time.
void free_flight_move(glr_view *view, const bool *keys, float dt);
// The real-time clock of the sky's animation: the last frame's time stamp (ms) and the
// look-switch skip counter it last saw.
struct sky_clock {
    int have;        // a previous time stamp exists
    uint64_t last;   // ms
    int64_t skipped; // the frame loop's skip counter when last seen
};
// Advances the sky phase and the two quorvane sky scroll values to real time `now` (ms): the
// time spent in look switches (the skip counter) and while halted (menu or pause) does not
// count; each value keeps only its fraction.
void sky_advance(sky_clock *clock, uint64_t now, int64_t look_skipped, int halted, const skygnd_tiles *tiles,
                 const float anim[2], float *phase, float scroll[2]);
// The scene's per-run state back to its start (a new run in this process).
void scene_reset(void);

// Effects, particles and lights per frame, in glview_scene.cpp
void effects_reset(void);

// In-mission menu: its pages and the keys that walk, open and confirm them, in glview_menu.cpp
// Opens the menu on its first page with the first item selected; pauses the mixer.
void mm_open(void);
void mm_key(SDL_Keycode key, SDL_Keymod mod);

// Results, in glview.cpp
void results_if_due(void);
// Frame loop, after the time step in mission mode with a simulation: the
// selected nav point into the simulation, the diagnostic hooks, the world model.
void sim_inputs(void);
// Player control or the observer, the simulation step and what follows from it (one step a pass).
void sim_phases(float dt);
// The cockpit's tracking and lock tones of the pass, each once while its lock bit stays set (in glview.cpp).
void lock_tones(void);

// Weapon groups, in glview.cpp: the three masks of KZ7_GROUPS and the key commands.
const uint32_t *glview_group_masks(void);

// Player mech control, in glview_player.cpp
// The player block of the frame (dt seconds, ticks = 182 x dt): torso,
// throttle, eye, legs, movement, gait, pose, weapons and the input block.
void player_frame(float dt, float ticks);
// The power state after the simulation step (before the HUD), with its sounds.
void player_power(void);
// Every control, movement and weapon value of the player back to its start (the load calls it).
void player_reset(void);
// The key commands of the player block that the events phase hands over: 1 when the key meant one.
int player_key_command(uint32_t key, uint32_t mod);
// A gamepad was added or removed (its joystick id): an arrival opens the first pad when none is open;
// the loss of the open pad closes it and opens the first one left.
void pad_hotplug(int removed, uint32_t which);
int player_starting(void);  // the start-up sequence runs
// 1 once the start-up sequence is over (its end time reached), or always with KZ7_NO_STARTUP set.
int startup_over(void);
int player_frozen(void);    // starting or shut down: no torso, throttle or leg input
int player_airborne(void);  // more than the step height above the ground
float player_step_height(void); // H, cm
// The jets are armed: their control held (or a scripted run's), start-up over, not shut down.
int player_jets_armed(const bool *ks);
extern float g_throttle_eff, g_pitch_dem, g_eye_pan, g_eye_tilt, g_leg_srv, g_pl_t, g_leg_rate;
extern int g_sprx_key, g_feet_to_torso, g_reset_inputs, g_pl_legs_turn, g_drive_slow, g_pow_last;
extern int32_t g_pow_since;
extern anim_player g_pl_ap;
extern anim_data g_pl_anim; // in glview_load.cpp

// Player movement, in glview_move.cpp
void move_reset(void);
// (f) jet arming and the movement sub-steps; after the pose, the rest of the frame's movement.
void move_frame(const bool *ks, float dt, float walk);
void move_after(const bool *ks, float dt, float ticks);
// The walk trace's steep ground: a ground normal n steeper than 45 degrees, rising more than the step height
// H, which the move (mx, mz) runs into.
int walk_steep(const float n[3], float rise, float H, float mx, float mz);
int pl_move(float dt, float walk);
int pl_move_tests(void);
// The sub-steps of one frame of dt seconds with the contact hold and its time accumulator: one move of dt
// while the hold is below 1; else 1/30 s moves while the accumulator holds one, the hold set to 10 by a move
// that met something (move returns 1) and counted down by a free one, the rest moved at once when it runs
// out, and after 15 moves the rest of a stalled frame at once. Returns the moves made.
int move_substeps(float dt, int *hold, float *acc, const std::function<int(float)> &move);
extern float g_pl_across, g_spd_srv, g_thr_srv, g_pl_dy_frame;
extern int g_pl_free, g_pl_jet_fire, g_pl_contact;

// Weapons, target controls and nav autopilot, in glview_weapons.cpp
void weapons_reset(void);
// The nav autopilot inside the leg turn: steers toward the selected nav point.
void autopilot_frame(float dt, float rate);
// Nav points the simulation or the player reached.
void nav_reached(void);
// Aim target, press controls, fire masks, test aim and the player input block.
void weapons_frame(const bool *ks, float dt, float ticks);
int nav_valid(int i);
// Selects the unit (else the thing) under the reticle: 1 when one was targetable.
int target_at_reticle(void);
void inspect_now(void);
extern int g_tgt_any, g_pl_target;

// Cockpit HUD frame, layout and primitives, in glview_hud.cpp
// A window of the sprite-pixel grid: corners inclusive, the anchor inside it,
// and the grid's scale (virtual units per sprite pixel).
struct hud_win {
    int x0, y0, x1, y1;
    int ax, ay;
    float sx, sy;
};
// A 30 Hz display filter's clock: the time of its last step and the HUD pass it last ran in.
struct hud_filter {
    int32_t t;
    int set;
    int frame;
};
extern int g_hud_wide;   // the wide layout (instrument groups at the window's sides)
extern int g_hud_full;   // this pass shows the full HUD: the overlays follow it
extern int g_hud_frames; // HUD passes so far, for the display filters
extern float g_tgt_range; // horizontal distance of the selected target unit (cm), -1 none
extern hud_layout_rect g_layout[24]; // in glview_load.cpp
extern hud_sprite g_hs_paused, g_hs_snow[10]; // in glview_load.cpp
// 16.16 to the nearest whole number, halves up: (t >> 16) + ((t >> 15) & 1).
int64_t round_fx(int64_t t);
// The sprite-pixel grid of the HUD's current mapping: 0, or -1 (all zero) without a usable one.
int hud_grid(int *w, int *h, float *u, float *v);
// A window from corners in layout coordinates; ax, ay place the anchor as 16.16 fractions of its size.
void hud_window(hud_win *out, int x0, int y0, int x1, int y1, int32_t ax, int32_t ay);
// hud_window of layout rectangle n; an all-zero window when n is not in the layout.
void cpit_window(hud_win *out, int n, int32_t ax, int32_t ay);
// Pixel-grid drawing in a window's scale (corners inclusive).
void px_fill(const hud_win *w, int x0, int y0, int x1, int y1, const float *colour);
void px_line(const hud_win *w, int x0, int y0, int x1, int y1, const float *colour);
void px_frame(const hud_win *w, const float *colour);
// The colour offset (0, -1 or -2) of row or column i of a gauge band t pixels thick.
int px_stripe(int t, int i);
void px_band_h(const hud_win *w, int x, int y, int length, int t, int c);
void px_band_v(const hud_win *w, int x, int y, int width, int height, int c);
void px_ellipse(const hud_win *w, int cx, int cy, int rx, int ry);
// The displays' power-up and shut-down windows: 0 off, else 1 with the open fractions.
int pow_window(int two_phase, float *w, float *h);
// Display damage: the simulation's display hits, then the 30 Hz snow of the two screens.
void inst_update(int viewport_shown, int target_shown);
// Static over a rectangle in virtual units.
void draw_snow(float x, float y, float w, float h);
// Whole 33 ms steps due to a display filter in HUD pass `frame`.
int hud_filter_steps(hud_filter *f, int frame);
// The HUD phase at the window's pixel size: viewports, fades, then the reduced or the full HUD.
void hud_frame(int w, int h);
// The PAUSED picture centred in the upper part of the virtual screen.
void paused_draw(void);
// The HUD's per-run state back to its start (the mission load calls it).
void hud_frame_reset(void);

// HUD secondary viewports and message bar, in glview_hud_views.cpp
extern hud_sprite g_hs_vp[3], g_hs_msgbar; // VP_RER, VP_DWN, VP_WPN; MSGBAR
extern int g_wcam_live;                    // the weapon view has a shot to look from this pass
void hud_views_reset(void);
// MFD_CYCLE: outline, bar chart, rear, down and weapon view, then the outline again.
void mfd_cycle(void);
// The camera views' rectangle in window pixels (origin bottom left), anchored right in the wide layout.
glview_rect vport_rect(int W, int H, int wide);
// While the display opens: the viewport keeps the picture's scale, the scissor uncovers a centred band.
void vport_opening(const glview_rect &r, float fx, float fy, glview_rect *viewport, glview_rect *scissor);
// The 3D target view's rectangle from its layout window, anchored left in the wide layout, shrunk while opening.
glview_rect tgt_view_rect(const hud_layout_rect &l, int W, int H, int wide, float fx, float fy);
// The 3D target view's camera for unit t into v (eye, heading, pitch 0, its field of view): three radii
// short of the target on the line from the player, at its ground height plus its eye height.
void tgt_view_camera(int t, glr_view *v);
// Before the HUD opens: the rear, down or weapon view and the 3D target view, into the W x H target.
void hud_views(int w, int h);
// In the full HUD: the multi-function display's frame, static and label while a view is chosen.
void mfd_view_frame(void);
// The DOS message bar window of line n (grid pixels, corners inclusive) in the dos look when W is the
// bar's width: 1, else 0.
int dos_msg_win(int n, int W, int H, int look, int bar_w, int bar_h, hud_win *out);
void msg_bar(int n, int W, int H);
void msg_text(int n, int W, int H);
// The message lines at the window's pixel size while messages are active.
void message_lines(int w, int h);
// Damage class 0..3 of a location 1..8 of a combat record.
int loc_level(const combat_unit *u, int location);
// In the 320 x 200 mode: the frame reduced into the small target, which becomes the drawing target
// (g_out_w x g_out_h 320 x 200); 1 when it did.
int lowres_hud_target(void);

// HUD navigation instruments, in glview_hud_nav.cpp
void hud_nav_reset(void);
// The heat bar's look for n shown pixels of L: 1 with two colour-3 end segments of width *w and the
// middle between them in colour *middle; 0 for one colour *middle over the whole band.
int heat_segments(int n, int L, int *w, int *middle);
// The heat, dH/dT and jets bars with their labels (centre), and the AUTOPILOT and SPRX lamps.
void hud_heat_group(void);
void hud_lamps(void);
// The instruments in the HUD's order of drawing (each draws nothing without what it needs).
void hud_compass(void);
void hud_reticle(void);
void hud_target_marker(void);
void hud_radar(void);
void hud_alt_tape(void);
void hud_throttle(void);
extern int g_bracket; // target marker: 0 none, 1 unit, 2 world object, 3 nav point, 4 off-screen arrow
extern const int32_t RADAR_CM[4];        // the radar's ranges, cm, by range index
extern const char *const RADAR_LABEL[4]; // and their labels
extern float g_bracket_half; // the brackets' half size (virtual units; DOS pixels in the dos look)
extern int g_rcl;     // reticle state sprite 0..5 (RCLINOP .. RCLGLOC), -1 the plain reticle
// The instruments' 30 Hz filters: heat bar pixels and throttle band rows (16.16).
extern int32_t g_heat_s, g_thr_s;
// The tape's pixels for cm of height (S pixels stand for 232 m), DOS integer steps or not.
int alt_tape_px(double cm, int S, int dos);
// The speed text's value from the horizontal velocity (cm/s), the vertical one (cm per tick) and the
// speed servo's sign.
int hud_kph(double vx, double vz, double vy_tick, float servo);
// The throttle filter's target (16.16 rows) for a band U rows high; reverse shows half.
int32_t thr_target(float throttle, int reverse, int U);
// The throttle band's rows r0..r1 for n shown rows (negative in reverse) above a window bottom y1: its colour.
int thr_band(int U, int y1, int n, int *r0, int *r1);
// The dH/dT bar for filtered rate s over L pixels: the first *first pixels colour *c1, the rest *c2; 0 when
// the whole bar is colour 7.
int dhdt_segments(int s, int L, int *first, int *c1, int *c2);
// The small radar's DOS arithmetic, in radar pixels of an rw x rh radar on a W x H grid.
void dos_radar_point(int rw, int rh, float x, float z, float px, float pz, float heading, int D, int W, int H,
                     int *ox, int *oy);
int dos_radar_rim(int rw, int rh, int32_t angle, int W, int H, int *ox, int *oy);
int dos_radar_outside(int rw, int rh, int px, int py, int W, int H);
// A point outside the rim moved onto it along its direction.
void dos_radar_clamp(int rw, int rh, int *px, int *py, int W, int H);
// Where the off-screen arrow of a DOS view point (x, y) goes on a w x h view's edge.
void dos_mark_edge(int x, int y, int w, int h, int *ox, int *oy);
// The DOS look's target marker: 0 when the DOS camera cannot project yet (the other looks' marker then).
int dos_hud_mark(void);
// The reticle state for the selected weapon and target (as g_rcl).
int reticle_choice(void);
// Sprites of the instruments, in glview_load.cpp; the jets' horizontal velocity (cm/s), in glview_move.cpp
extern hud_sprite g_hs_compass, g_hs_reticle, g_hs_rcl[6], g_hs_rcl_dos[6], g_hs_reticle_dos, g_hs_navmk, g_hs_edge[4];
extern hud_sprite g_hs_tgt[3], g_hs_rgp[3], g_hs_rtgp[3], g_hs_rtgt[3], g_hs_rtof[3], g_hs_ruser, g_hs_rnp[2];
extern hud_sprite g_hs_rtnp[2], g_hs_gp[12], g_hs_off[3], g_hs_alt, g_hs_alttop, g_hs_cmpmk[4], g_hs_altmk[2];
extern float g_jet_vx, g_jet_vz;

// HUD weapon list, damage displays, target display and objectives, in glview_hud_info.cpp
enum { RANGE_TEXT_SIZE = 32 }; // bytes range_text writes at most
extern hud_sprite g_hs_dmg_lvl[4], g_hs_vtgt_nav, g_hs_vtgt_nr; // in glview_load.cpp
// Location 1..8 to its index 0..7, -1 outside; location index 0..7 of u destroyed (0 outside or no record).
int loc_index(int loc);
int loc_gone(const combat_unit *u, int index);
// Damage level 0 (intact) .. 15 of one side of a location, in 64-bit integers.
int vkr_side_level(double armour, int32_t max_armour, double scale, double structure, double max_structure,
                   int divisor);
// Location 1..8's damage level 0..15 (the torso's worse side), and its class 0..3 (3 a destroyed centre torso).
int loc_nibble(const combat_unit *u, int loc);
// The level of location 1..8 in the player's own damage outline: the worse of its front and rear sides.
int own_outline_level(const combat_unit *u, int loc);
int loc_level(const combat_unit *u, int loc);
// The layout window 3..16 of weapon slot n, and the next selectable slot after `slot` in display order
// (`slot` when none is, -1 without weapons).
int weapon_window(int slot);
// KZ7_WEAPON_ORDER: one line per selectable weapon of the player in the order weapon_next walks them.
void weapon_order_print(void);
int weapon_next(int slot);
// A weapon code's short name ("?" outside 0..34).
const char *weapon_short(int code);
// The wireframe's and the damage view's part colours by damage level 0..3, red in the high byte.
extern const uint32_t PART_RGB[4];
// A unit's body radius and eye height from its AI record, in cm; 545 and 550 when the simulation has none.
enum { UNIT_RADIUS_CM = 545, UNIT_EYE_CM = 550 };
float unit_radius(int k);
float unit_eye_height(int k);
// The target box's name of unit k and of world object k: the inspection text while one shows, else the
// unit's name ("Mech") or the object's own name ("Installation").
const char *target_unit_name(int k);
const char *target_thing_name(int k);
// Bar b (0..10) of the armour chart: its kept and full heights; 0 when nothing is drawn (no armour maximum).
int bar_heights(const combat_unit *u, int bar, int *kept, int *full);
// A range in cm as the target display shows it (RANGE_TEXT_SIZE bytes).
void range_text(char *buf, float cm);
// The outline picture's SHP name of a chassis for the HUD set in use: 0, or -1 (no record, no outline).
int outline_shp_name(prj_archive *archive, const char *chassis, char *out, size_t size);
// The 60 damage-region values of a chassis's HUD record (zeros past its end or without one).
void hud_regions(prj_archive *archive, const char *chassis, int out[60]);
// The four colourings of an outline (colour 6 as 6, 3, 11, 0), smooth-filtered; empty without a name.
void outline_levels_load(prj_archive *archive, const char *shp, hud_sprite out[4]);
// The cached four colourings of a chassis's outline: null when it failed to load or the 16 entries are taken.
const hud_sprite *target_outline(prj_archive *archive, const char *chassis);
int target_outline_count(void);
// The wireframe camera three radii from (x, y, z) on the player's side, and its vectors.
void wire_camera(float x, float y, float z, float r);
void wire_view(float eye[3], float forward[2], float right[2]);
// A projected polygon of the wireframe: its mean depth, points and damage level; sorted farthest first.
struct wire_poly {
    float key;
    int n;
    int level;
    float pt[7][2];
};
int wire_poly_cmp(const void *a, const void *b);
// The parts' wireframe into a box of the virtual screen (unit: damage levels, null for world objects);
// returns the polygons drawn.
int draw_target_wire(const mech3d_part *parts, int count, float x, float y, float w, float h,
                     const combat_unit *unit = nullptr);
// The objectives panel's closing line: the outcome with its end time (0 for another outcome), or the clock.
int objectives_end_text(char *buf, size_t size, int outcome, int32_t end_ms);
void objectives_clock_text(char *buf, size_t size, int32_t now_ms, int32_t limit_s);
// The panel's last line: the end text when the mission has objectives and an outcome, else the clock; 0 when
// an outcome without an end text leaves the line out.
int objectives_footer(char *buf, size_t size, int objectives, int outcome, int32_t end_ms, int32_t now_ms,
                      int32_t limit_s);
// Rows an objective's text takes: 2 from 32 characters on (split after the 32nd), else 1.
int objective_lines(const char *text);
// The displays of the full HUD, each at its place in the drawing order.
void hud_weapon_list(int power);
void hud_damage_display(int power);
void hud_target_display(int power);
void hud_objectives(void);
// The outline cache and polygon buffer freed.
void hud_info_reset(void);
// A vertex of a part in world space (cm).
void part_to_world(const mech3d_part *p, const wtb_vertex &v, float out[3]);

// Listener, positional sounds, voiced messages and the eye jolt, in glview_cues.cpp
void snd_listener(float pos[3], float *yaw);
// No listener published, as before the first camera frame.
void listener_reset(void);
int snd_cockpit(void);
// A positional sound (reverse and half flags).
void snd_at(int id, const float *pos, int reverse, int half);

// Listener published by an external camera, in glview_cues.cpp
extern int g_snd_ok, g_snd_pit;
extern float g_snd_eye[3], g_snd_yaw;

// Messages, radio and sound cues, in glview_messages.cpp
extern int g_voice_off;  // in glview.cpp
// Queued radio clips before the current call, and that number plus 1 while a voice plays.
extern int g_radio_waiting, g_radio_qn;
// The SNDS record id of a name in the models archive, -1 none.
int sound_named(const char *name);
void cd_music_cb(void *, float *out, int frames);
// Takes KZ7_MUSIC_PROBE for the music callback (on the main thread, with the
// mixer locked when its music may be playing).
void music_probe_arm(void);

// Events and key commands, in glview_events.cpp
extern uint32_t g_groups[3];    // in glview.cpp
extern int g_show_objectives;   // in glview.cpp
extern int g_cc_from_root, g_htal, g_radar_big, g_tgtdisp_off, g_cam_prev, g_reset_tilt_eye;
extern float g_cam_zoom;
// Mouse motion of one event: the piloting accumulators with their carried fractions, else the viewer's drag.
void mouse_motion(float dx, float dy);
// The record and mission shown (in glview.cpp) and the viewer's lists that Tab and n walk (from the
// archive's mech table and mission scenes, the default mission first).
extern const char *g_record, *g_mission;
void viewer_lists(prj_archive *a, const char *default_mission);

// Camera, in glview_camera.cpp
extern int g_notex_actors, g_notex_world, g_sim_kind, g_dos_sky_smooth;  // in glview.cpp
extern int g_cam_last;
extern float g_cam_pitch, g_orb_d, g_orb_h, g_orb_ang, g_orb_in[3], g_orb_tilt;
// The DOS projection factors of the frame: the drawn dos look's (the units' detail scale) and the
// simulation's own look's (its collision detail scale, cam_a0); 0 none.
extern float g_dos_b8, g_sim_b8;
// The camera of the frame: orbit inputs, the own mech's eye, the other modes, the satellite map.
void camera_frame(void);
void camera_modes(glr_view *view);
// The frame's render flags and the scene's texture animation, just before the world is drawn.
void camera_render_flags(void);
