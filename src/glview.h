// glview -- the mission simulator program: start-up, the frame loop, the mission end and its results, and the
// scripted test harness.
//
// glview_main is the whole program of the "--sim" mode; the program entry hands
// it the argument list that starts at "--sim". It owns every single instance of
// the simulator (the simulation state g_sim, the window, the GPU backend, the
// mixer, the CD-audio handle and both archives) and releases all of them before
// it returns, on every path that started them. It may be called again in the
// same process (tests do): every program-wide value is set back to its start
// value on entry.
//
// The rest of this header is what the tests reach: the pure parts of the frame
// loop (time step, carried fraction, speed factor, damage flashes, start
// fade-in, low-resolution output, weapon groups, composed paths) and the test
// harness (entry lists, key names, scripted input, the state hash and its
// record layouts, the PPM writer, the per-frame step). Test variables are read
// with getenv where they are used; with none set the harness does nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "glr.h"
#include "glr_image.h"
#include "hud.h"
#include "mech3d.h"
#include "simhash.h"

struct prj_archive;
struct msim_shot;

// ---------------------------------------------------------------------------
// The program

// Runs the simulator. argv[0] is the "--sim" word, then the models archive,
// the textures archive, the look ("dos" or "quorvane"), RECORD and MISSION.
// 0 the mission ended, 1 a failure, 2 wrong arguments, 42 the player left for
// the operating system.
int glview_main(int argc, char **argv);

// Every program-wide value (harness included) back to its start value, as
// glview_main does on entry; g_sim is cleared too.
void glview_reset(void);

// Writes KZ7MSN.CFG and KZ7CAR.CFG into the folder named by KZ7_INSTALL_DIR and
// prints "results: <path> (<outcome>)" when the first was written. Callers call
// it only with KZ7_INSTALL_DIR set and an initialised simulation. 0, or -1 when
// the results file could not be written (its path too long included).
int write_results(void);

// Mission mode (1) or the model viewer (0), and whether the simulation was
// initialised by the mission load. Set by glview_main; tests set them to run
// the harness over a state they filled by hand.
extern int g_world;
extern int g_sim_ok;

// "dir/name" into out: 0, or -1 with one line on standard error when it does
// not fit size bytes (out is then empty, never a cut path).
int glview_path(char *out, size_t size, const char *dir, const char *name);

// ---------------------------------------------------------------------------
// Mission load
//
// load builds everything one run shows and simulates: in mission mode (g_world
// set) the world and actors, the simulation (msim_init) with its hooks, the
// player's unit and cockpit models, the effect scene, the HUD sprites and
// palettes and the DOS look's per-mission data; in the viewer the one model.
// It is called once by the start-up (after the renderer exists, before the
// mixer) and again by the viewer's reload; a second call frees what the first
// built. glview_unload frees all of it (the teardown calls it); both accept a
// null renderer, which is then simply not given anything.

// 0, or -1 with "no world for <mission>" or "cannot load <record>" on
// standard error. tex_kind is 3 for the dos textures, 5 for the quorvane
// ones; only the first four characters of mission are used.
int load(glr_renderer *renderer, prj_archive *models, prj_archive *textures, int tex_kind, const char *record,
         const char *mission, int camo, int clan);
// Frees the simulation, the actors, the world and player models, the HUD, the
// effect scene and textures and the projectile templates that load made.
void glview_unload(void);
// Fills one set (0, or 1 for the quorvane look) of the projectile, explosion
// card and flame card templates from the mission's effect files.
void load_projectiles_into(prj_archive *models, mech3d_part templates[12], float scales[12][3], int set);
// Rebuilds the cockpit pieces from the player's model (its eye point must be posed).
void build_pit(void);
// The effect texture of CEL record id, or null (ids above 4095, a record that
// does not load, which is then not read again until the cache is emptied).
const glr_image *fx_texture(int id);
// Empties the effect texture cache (a look switch does, so that textures come
// from the new look's archives).
void fx_texture_flush(void);
// Starts CD-audio track `track` (1 and up) from the music folder; nothing
// without a mixer or a folder.
void music_start(int track);
// Reads the mission's HUD palette slots and applies the one for the start time.
void hud_mission_palette(prj_archive *models, const char *mission);

// Pure rules of the load.
// The scene file "<first four characters of mission>SCN1" into out.
void glview_scene_name(const char *mission, char out[9]);
// The HUD sprite set's suffix ("", "6" or "K") and scale for the render size
// setting (0 native, 320, 640, 1024) and the window's size.
const char *glview_hud_set(int render_w, int win_w, int win_h, float *scale);
// The bar sprite's record name: name and the HUD set's suffix, "K" at a native resolution of more
// than 480 lines; each result stays valid for the next three calls.
const char *HB(const char *name);
// Music volume byte 0..255 of a stored volume (0..65,536 full).
int glview_music_volume(int32_t v);
// The time-of-day start value after the look's rules (the quorvane textures
// read starts 0 to 3 as hours and some as table keys); day in seconds.
int glview_tod_start(int start, int day, int tex_kind);
// The HUD palette slot of the time of day: dawn and dusk 4, day 0, night 8.
int glview_tod_slot(int start, int day);

// The load's state that the later phases and the tests read (names and
// meanings as the mission load sets them).
extern float g_view_far;          // far-cull distance, cm; 0 none
extern int g_clim_m;              // the mission's climate value: its audible radius (m, 0 none)
extern float *g_int0;             // 8 internal structure values per unit, then the player's
extern int g_int0_n;              // rows of g_int0
extern mech3d_repr g_mech;        // the world model (or the viewer's model)
extern int g_have_mech;
extern world3d_actor *g_actors;
extern int g_actor_count;
extern mech3d_repr g_pl, g_plpit; // the player's unit model and its cockpit model
extern int g_pl_ok, g_plpit_ok;
extern float g_pl_walk;           // cm/s
extern int g_frame_mech;          // counts player model loads
extern mech3d_part g_pit[4];      // the cockpit pieces and their own reduced models
extern int g_pit_n;
extern int g_fx_ok;               // the effect scene loaded
extern char g_pool_names[8][17];
extern int g_pool_n;
extern mech3d_part g_proj[12];    // projectile templates of set 0
extern float g_proj_scale[12][3];
extern float g_proj_len[3];       // the laser models' lengths (z extent)
extern int g_proj_ok;
extern int g_card_slot[2][2];     // explosion cards by set and card
extern float g_card_half[2][2];
extern float g_card_tri[2][2][3][3];
extern int g_card_tri_ok[2][2];
extern int g_flame_n[2];          // flame cards by set
extern int g_flame_slot[2][32];
extern float g_flame_foot[2][32][3];
extern float g_flame_top[2][32][3];
extern uint8_t g_dos_slotpal[20][768];
extern int g_dos_slot_ok[20];
extern int g_dos_pal_id;          // base palette record id, -1 none
extern int g_dos_have_luma;
extern int g_dos_day;             // seconds, 0 no day cycle
extern int g_dos_t0;              // seconds
extern float g_dos_band;          // horizon band height, -1 off
extern float g_dos_lite[6];       // light x, y, z, ambient, direct intensity, fog
extern int g_lito_node;           // the light object's OBJ id, -1 none
extern char g_lito_rec[17];
extern float g_lito_off[3];
extern int g_lito_have_off;
extern int g_pal_slot_ok[20];     // HUD palette slots
extern int g_tod_start, g_tod_day, g_plnt52;
extern char g_hud_sfx[2];         // the HUD sprite set's suffix
extern float g_hud_s;             // the HUD scale
extern int g_dmg_regions[60];
extern int g_layout_n;
extern float g_twist_limit;       // degrees
extern float g_qv_sky_anim[2];    // the quorvane sky animation pair
extern hud_context *g_hud;        // the HUD context, null without one

// ---------------------------------------------------------------------------
// Time step

struct glview_clock {
    uint64_t prev;        // ms tick stamp of the previous pass, 0 before the first
    int64_t skipped_seen; // ms spent in look switches, as last accounted
    float speed;          // speed factor; below 0 until loaded
    double frac;          // ms fraction carried to the next step
};

// The speed factor from KZ7_SPEED's text (null when unset) or else the
// settings' speed; a value below 0.5 or above 1.5 (or not a number) gives 1.0.
float glview_speed_factor(const char *env, float settings_speed);
// One pass's time step in seconds at tick stamp now (ms). skipped is the
// look-switch time counter (ms); fixed > 0 is a scripted run's step (not
// scaled), else dt is scaled by c->speed, which the caller has loaded; halted
// (menu open or paused) gives 0. The stamp is kept for the next pass.
float glview_time_step(glview_clock *c, uint64_t now, int64_t skipped, float fixed, int halted);
// Whole milliseconds for the simulation step: with dt > 0, v = dt x 1000 plus
// the carried fraction, the result v truncated and the rest carried; with dt
// of 0 or less, 0 and the fraction stays.
int32_t glview_step_ms(double *frac, float dt);

// Damage flash duration in ticks for the n-th hit taken (k = 3n): the dos
// look's integer rule, else the quorvane look's.
int glview_flash_ticks(int n, int dos_look);

// Start fade-in: the pass counter, the time of the previous counted pass, the
// step count and the level 0..1 that stays once it reaches 1.
struct glview_fade {
    int passes;
    int32_t t;
    int steps;
    float level;
};
// Counts one pass at simulation time now (ms) and returns the new level.
float glview_fade_in(glview_fade *f, int32_t now);

// ---------------------------------------------------------------------------
// Low-resolution output

struct glview_rect {
    int x, y, w, h;
};
// Where the low-resolution frame (src_w x src_h; the 320 x 200 target when
// tiny is set) lands in a W x H window: whole multiples of the source when they
// fit a 4:3 area, else the area itself, centred.
glview_rect glview_lowres_dest(int W, int H, int src_w, int src_h, int tiny);

// ---------------------------------------------------------------------------
// Weapon groups

// Applies a KZ7_GROUPS text ("g:w,w;g:w...") to the three group masks.
void glview_groups(const char *text, uint32_t groups[3]);

// ---------------------------------------------------------------------------
// Controls
//
// INPUT.MAP binds named held and analogue controls to chords of keyboard,
// joystick, mouse and gamepad inputs; GAMEKEY.MAP binds one-shot actions to a
// key with modifiers. im_load fills g_im once at start-up (the files of the
// install folder or the data roots, else the built-in texts, then the PELUX
// driver maps of the device words) and opens the devices; the queries below
// read it every frame. Everything here runs on the main thread.

struct SDL_Joystick;
struct SDL_Gamepad;

enum {
    IM_BINDINGS = 512,
    IM_GAMEKEYS = 256,
    IM_CHORD = 8,   // elements of one chord
    IM_NAME = 40,   // control and action names with their terminator
    IM_DEVICES = 16,
    IM_DEVICE_WORD = 16,
    IM_LINE = 256,  // the read buffer of one line
};

// Device kinds of a chord element.
enum { IM_KEYBOARD = 0, IM_JOYSTICK = 1, IM_MOUSE = 2, IM_OTHER = 3, IM_GAMEPAD = 4 };

struct im_chord_elem {
    int32_t sign;  // +1, or -1: must not be held / the axis value negated
    int32_t kind;  // IM_KEYBOARD ... IM_GAMEPAD
    // keyboard: SDL scancode, -1 either Control, -2 either Shift, -3 either
    // Alt, 0 none; others: 0..99 button, 100..199 axis, 200 + 4 x hat +
    // direction (0 up, 1 right, 2 down, 3 left), 300 + 2 x axis + side (1 above
    // 0.5, 0 below -0.5); -100 an input name that matched nothing.
    int32_t code;
    int32_t extra; // joystick axis gate: > 0 only while button extra - 1 is down, < 0 only while -extra - 1 is up
    int32_t flag;  // 1: the axis is taken raw (gamepads, the "avenger" words)
};

struct im_binding {
    char name[IM_NAME]; // lower case
    int n;              // elements, 0..8
    im_chord_elem e[IM_CHORD];
};

struct im_gamekey {
    char name[IM_NAME]; // as the action table writes it
    int key;            // SDL keycode
    int ctrl, alt, shift;
};

struct im_state {
    im_binding bind[IM_BINDINGS];
    int nbind;
    im_gamekey gk[IM_GAMEKEYS];
    int ngk;
    int gk_parsed, in_parsed; // a text of that kind was read to its end or to a fatal line
    char dev[IM_DEVICES][IM_DEVICE_WORD];
    int ndev;
};
extern im_state g_im;

// The open devices and the mouse: buttons bit n - 1 for SDL button n, motion
// accumulators within -512..511 (the events add, player control takes them).
struct im_devices {
    SDL_Joystick *joy;
    SDL_Gamepad *pad;
    uint32_t mouse_buttons;
    int mouse_x, mouse_y;
};
extern im_devices g_im_dev;
extern int g_im_ok;    // controls usable: key commands and control rules both loaded
extern int g_im_mouse; // some rule reads the mouse

// The tables of the grammar.
extern const char *const IM_INPUT_CONTROLS[87];
extern const char *const IM_GAMEKEY_ACTIONS[155];
struct im_keyname {
    const char *name;
    int scancode; // -1 either Control, -2 either Shift, -3 either Alt
};
extern const im_keyname IM_KEYNAMES[119]; // row = DOS scan code - 1
// The built-in texts used when a file is missing.
extern const char IM_DEFAULT_GAMEKEY[];
extern const char IM_DEFAULT_INPUT[];

// Reads an INPUT.MAP text (also a driver map), appending bindings; messages
// for fatal lines on standard error. Sets the input-file parsed flag.
void im_parse_input(FILE *file);
// Reads a GAMEKEY.MAP text, appending gamekeys. Sets the gamekey-file parsed flag.
void im_parse_gamekey(FILE *file);
// Preprocesses one line read into a 256-byte buffer: counts it, removes a
// byte-order mark from the first, cuts at "#" or the newline. 1 when anything
// but white space is left.
int im_line(char *line, int *counter);
// A control file of the install folder or the data roots (disc images
// included, then as a temporary copy), open for reading at its start; null
// when none can be read. A backslash in the name is a folder separator.
FILE *im_open_game_file(const char *name);
// The whole start-up load of the controls and devices, with its "controls:" lines.
void im_load(void);

// The queries. ks is SDL's keyboard state indexed by scancode (null: nothing down).
int im_cond_held(const im_chord_elem *e, const bool *ks);
int im_held(const char *name, const bool *ks);
// 1 when the key press (SDL keycode and modifier state) means that action.
int im_action(const char *name, uint32_t key, uint32_t mod);
// The sum of the control's axis values of that device kind; status 0 no such
// axis binding, 1 bound but no chord held, 2 a value was added.
float im_axis(const char *name, const bool *ks, int kind, int *status);
// The gamepad's value of a control, used = 1 only when a gamepad axis binding of it was held.
float pad_rate(const char *name, const bool *ks, int *used);
// Gamepad axis 0..5 after its dead zone, -1..1; 0 without a gamepad.
float im_pad_axis(int axis);
// Opens the first connected gamepad when none is open; prints "controls: gamepad <name>".
void pad_open_first(void);
// Closes the open devices and forgets the mouse (teardown).
void im_close_devices(void);
// Mouse motion of one event into the accumulators: each adds its motion and the
// fraction carried from before, truncated, and stays within -512..511.
void im_mouse_motion(float dx, float dy);
// The mouse buttons of this frame into the device state.
void im_sample_mouse(void);

// The scan code of a GAMEKEY.MAP key for the held test of FIRE_WEAPON_GROUP: letters, digits,
// F1..F12 and 19 further keys; -1 for any other key.
int glview_scancode_of_key(uint32_t key);

// The player block's pure rules.
// The host's own generator (its state g_host_rng, 1 at each mission load): 0..32767, the same
// sequence on every system, for the host's randomness that reaches the simulation.
int host_rand(void);
extern uint32_t g_host_rng;
// The throttle of a ramp value -1..1: floor((v + 1) x 512) / 1024, negated in reverse.
float player_throttle_value(float v, int reverse);
// The torso follower: value moves toward demand by min(1, ticks / 36) of the gap.
float player_follow(float value, float demand, float ticks);
// The gait level (-1 stand, 0 walk, 1 run, 2 reverse) and pace code of throttle servo t.
void player_gait(float t, int reverse, int cur, int *level, int *pace);
// The gait-change sound of a request after the step (cur the level now), updating the sounded level; -1 none.
int player_gait_sound(int requested, int cur, int *gs_st);
// Volume of a contact at speed v (cm per tick): grows with v, full (1) above 23.02.
float move_contact_volume(float v);
// The next valid nav point of the simulation after current in direction step (+1 or -1),
// wrapping; the first (or last for -1) when current < 0; -1 when there is none.
int nav_step(int current, int step);

// The eye jolt (the landing's shake): up to four keys of x, y, z eye offset, pitch and a
// duration in ticks, servoed toward once per new clock value by jolt_update; the current
// offset is g_jolt_view (x, y, z added to the eye, the pitch taken off), 0 once it ended.
void jolt_reset(void);
int jolt_running(void);
void jolt_start(const float keys[][5], int count);
void jolt_update(int32_t now);
extern float g_jolt_view[4];

// A control stepped by held keys at fixed 1/30 s steps.
struct im_ramp {
    float rate;
    float value;  // -1..1
    float carry;  // seconds not yet stepped
    int started;
};
// Mode 1 a position that springs back to 0 when both keys are up, mode 0 a
// rate that leaves the value where it is; the step is 2^shift x 18.2 / 65,536.
void key_ramp(im_ramp *r, int plus, int minus, int shift, int mode, float dt);

// The system-key state: asked blocked (1) or free (0); blocked only when the
// settings do not allow system shortcuts. syskeys_restore frees it (also at exit).
void syskeys_update(int blocked);
void syskeys_restore(void);
extern int g_syskeys_allow;  // the settings allow system shortcuts
int syskeys_blocked(void);

// ---------------------------------------------------------------------------
// Looks and scene textures
//
// A look ("dos", "enhanced", "quorvane") is put together by look_scene at the
// mission load and again by look_apply when the player switches looks while
// the mission runs. The scene texture set holds the images of texture slots
// 0..255 with their animation frames, the second bank (renderer slots
// 256..511), the scene palette and 20 palette variants; every image is owned
// by the set (c3d_free_scene) and the renderer only keeps pointers to them.

struct prj_archive;
struct bwd_mission;
struct fx_data;
struct fx_instance;
struct fx_pool;

enum {
    C3D_SLOTS = 256,
    C3D_FRAMES = 32,   // animation frames per slot, frame 0 the slot image
    C3D_VARIANTS = 20, // palette variants
    C3D_INCLUDE_MAX = 1024,
    C3D_INCLUDE_DEPTH = 16,
};

struct c3d_scene {
    glr_image *image[C3D_SLOTS]; // slot images, null for an empty slot
    glr_image *bank0[C3D_SLOTS]; // the second bank
    uint8_t palette[768];        // 8-bit RGB
    int texture_count;           // slots that received an image
    uint8_t variant[C3D_VARIANTS][768];
    int variant_ok[C3D_VARIANTS];
    int frame_count[C3D_SLOTS];
    int frame_rate[C3D_SLOTS]; // ticks per frame
    int anim_mode[C3D_SLOTS];  // 0 still, 2 play once, other values loop
    glr_image *frames[C3D_SLOTS][C3D_FRAMES];
};

// The scene set of the current look.
extern c3d_scene g_scene;

// The order in which a mission's scene files lay their texture maps down:
// depth first from file 0 along the INCL chunks (at most 16 levels, at most
// 1,024 entries), then each file kept at its last place only. Writes at most
// max file indices; returns the count.
int c3d_include_order(const bwd_mission *mission, int *order, int max);
// Loads the scene set of a mission code (its first four characters name the
// scene "%.4sSCN1" of the models archive, the images come from the textures
// archive). scene is zero-filled or a set loaded before, which is freed
// first. Always leaves a valid set, empty when nothing could be read.
void c3d_load_scene(prj_archive *models, prj_archive *textures, int kind, const char *mission, c3d_scene *scene);
// Frees every image of the set and zeroes it; null is fine.
void c3d_free_scene(c3d_scene *scene);
// The CEL record of that name decoded (8-bit indices for texture kind 3,
// the quorvane format otherwise), or null. Free with c3d_image_free.
glr_image *c3d_texture(prj_archive *textures, int kind, const char *name);
void c3d_image_free(glr_image *image);
// The frame a slot shows at tick t: t / rate, for mode 2 frame 0 once the
// frames have run out, else modulo the count. 0 for a rate or count below 1.
int c3d_anim_frame(int64_t ticks, int rate, int mode, int count);

// Sets up the current look for the world (or the viewer's model, record) on
// the renderer: scene textures, DOS palette or none, light level, sky and
// ground images and colours, the quorvane environment and models.
void look_scene(glr_renderer *r, mech3d_repr *world, prj_archive *models, prj_archive *textures, int kind,
                const char *record, const char *mission, int camo, int clan);
// Switches to look 0 dos, 1 enhanced or 2 quorvane while the mission runs:
// rebuilds every renderer-side object in a new renderer (*slot). A look that
// cannot be prepared is refused with a message and the current look stays.
// When no renderer can be created the results are written, and the frame
// loop ends with exit code 1.
void look_apply(glr_renderer **slot, glr_view *view, prj_archive *models, int look, const char *mission);
// The view's laser values and quorvane flag; returns whether the quorvane
// archive is open.
int edition_look(glr_view *view);
// The enhanced look's fog from the KZ7_SKYGND_FOG file.
void enhanced_fog(const char *mission, glr_view *view);
// The current DOS palette to the renderer and the HUD.
void dos_apply_palette(glr_renderer *r);
// The detail representation of actor 0..63 for a metric (a distance in cm, or
// minus a representation number), or null for the actor's own. The returned
// record is posed like the actor and owned by the cache.
mech3d_repr *actor_lod(int actor, const mech3d_repr *repr, const char *model, float metric);
// The representation actor_lod wants for a metric with detail scale b: 0 (the
// full model) to 3.
int actor_lod_wanted(float metric, float b);
// Advances the animated texture slots (every frame in a mission).
void scene_anim(glr_renderer *r);

// Creates the renderer of a look switch (glr_create; tests replace it).
extern glr_renderer *(*glview_glr_create)(void);

// ---------------------------------------------------------------------------
// The scene list per frame: rules of the unit layer

// Draw ids of the unit layer: the same thing keeps its id from frame to frame,
// and the DOS painter's list sorts by them. Unit parts (link << 8) + part, the
// link of units 0..63 from the DOS link table; a unit above 63 takes the part
// index alone. actor -1 is the player's own model: (the player's link << 8) +
// part. Shots (2 << 40) + (shot id << 8); debris (1 << 40) + (slot << 8).
// World parts their link value, 0 when the table has none for them.
uint64_t draw_id_unit(int actor, uint64_t link, int part);
uint64_t draw_id_shot(uint32_t shot);
uint64_t draw_id_debris(int slot);
uint64_t draw_id_world(uint64_t link, int part);
// The shade class rule of animated and facing world parts: 4 when the part has
// no shade class, no building flag and none of the type flags bits 8 to 10.
void scene_world_shade(mech3d_part *part);
// The part of qv (a unit's quorvane representation) that stands for part
// `part` of rep: the one on the same skeleton node, counting the parts on that
// node in order; -1 when there is none.
int scene_qv_piece(const mech3d_repr *rep, int part, const mech3d_repr *qv);
// Steps the animated slots of scene at tick t into table (256 images): each
// slot with frames that moves writes its current frame. seen[] holds the frame
// each slot showed last (-1 none); a change of slot log_slot prints
// "<tag> t=... slot ... frame ... of ... rate ...". Returns the slots written.
int c3d_anim_table(const c3d_scene *scene, int64_t t, glr_image **table, int *seen, long log_slot,
                   const char *tag);
// The projectile template row of a weapon class, -1 for a class that draws none.
int scene_shot_row(int klass);
// The rotation of a shot flying with velocity vel, its rows scaled by the template's scale.
void scene_shot_matrix(const float vel[3], const float scale[3], float out[9]);
// The rotation of a debris piece from its three angles in degrees.
void scene_debris_matrix(const float angles[3], float out[9]);
// 1 when the face a, b, c (world points) faces the eye: (b - a) x (c - a) . (eye - a) > 0.
int scene_face_toward(const float a[3], const float b[3], const float c[3], const float eye[3]);

// The unit layer handed to the renderer this frame (its parts and count) and
// the number of entries before the cockpit geometry (-1 before a list).
extern mech3d_repr g_frame_layer;
extern int g_pit_first;

// ---------------------------------------------------------------------------
// Effects, particles and lights per frame: rules

enum {
    FXW_SPRITES = 1024,
    FXW_GLOW = 16, // glow images are 16 x 16
    FXW_LIGHTS = 8,
};

// Pixels of DOS laser glow image 0..2 (16 x 16 RGBA).
void fx_glow_image(int which, uint8_t out[FXW_GLOW * FXW_GLOW * 4]);
// The glow positions of a laser shot of class 0..2: n + 1 points behind pos
// along vel for a model length (1200 when not above 0, at least 1200); at
// most max written; the count (0 for a shot that does not move).
int fx_laser_glows(const float pos[3], const float vel[3], float model_length, float (*out)[3], int max);
// Glow size of laser class 0..2 (35, 28, 22), 0 for another.
float fx_glow_size(int klass);
// The card of an effect slot that faces the eye (its corners moved to the
// slot's place and orientation), or -1 when none does.
int fx_card_facing(const fx_data *fx, const fx_instance *slot, const float eye[3], float corners[4][3]);
// The up vector of an explosion card at right angles to the flight in its
// vertical plane; (0, 1, 0) for no motion or straight up or down.
void fx_card_up(const float vel[3], float up[3]);
// The frame's ambient: the base (light level x 3 / 256 from 1 up, else
// 0.35), and with an effect light the level's value.
float fx_ambient(int level, int light_slot);
// Keeps the 8 lights nearest the eye (squared 3D distance): a new light
// joins while there is room, else replaces the farthest when it is nearer.
// Returns the new count.
int fx_point_light_add(glr_qv_point *lights, int count, const glr_qv_point *light, const float eye[3]);
// The point lights of the n shots that carry the light flag and a drawn
// object, each of range 10000 in its weapon's projectile light colour
// (qv_proj_light), kept by fx_point_light_add. *first and *first_kind (either
// may be null) take the first such shot's light and weapon (kind -1 none).
// Returns the new count.
int fx_shot_lights(glr_qv_point *lights, int count, const msim_shot *shots, int n, const float eye[3],
                   glr_qv_point *first, int *first_kind);

// The sprites of the last effects block (the list handed to the renderer).
const glr_sprite *glview_fx_sprites(int *count);

// ---------------------------------------------------------------------------
// The per-frame steps and the mission state they read
//
// In a run the mission load fills this state and the frame loop calls the
// steps; tests that build a mission by hand set it and call them directly.

// The scene list of the frame (after the camera, before the 3D draw).
void scene_list(void);
// The effects block of the frame (sprites, particles, the effect light).
void effects_frame(void);
// The simulation's effect hook.
void on_effect(void *user, int type, const float *pos);

// Besides the load's state above:
extern glr_renderer *g_glr;      // the world renderer
extern glr_view g_view;          // the frame's view record
extern int g_tex_kind;           // 3 dos and enhanced, 5 quorvane
extern int g_dos_tc;             // the enhanced look
extern int g_pilot;              // pilot mode (1 at start)
extern int g_cockpit;            // the cockpit view is on
extern int g_camode;             // camera mode: 0 cockpit, 1 external, 3 missile, 4 ejection
extern uint32_t g_follow;        // the shot the missile camera follows, 0 none
extern float g_zoom;
extern int g_vision;             // vision mode: 1 light amplification, 2 image enhancement
extern int g_lodq;               // detail quality: 1, or 2 with the display detail off
extern int g_cockpit_frame;      // KZ7_COCKPIT_FRAME
extern float g_cam_eye[3];       // the follow camera's eye (camera modes 3 and 4)
// The effect scene and the view's effect pool (heap blocks), g_fx_ok once loaded.
extern fx_data *g_fxd;
extern fx_pool *g_fxw;
extern int g_dos_lasers;         // KZ7_DOS_LASERS: lasers as glow sprites
extern int g_light_level;        // the mission's PLT1 light level, 0 none

// ---------------------------------------------------------------------------
// Messages, radio and sound cues
//
// Everything runs on the simulation clock g_sim.now (ms) with the mixer g_sfx,
// which may be null (then sounds are skipped and texts still show).

struct sfx_mixer;
extern sfx_mixer *g_sfx;
extern prj_archive *g_models;

// One HUD message line for ticks (1/182 s) at a priority: a free line, else by
// the priorities of both (a lower one is never replaced by a higher one).
void hud_message_ex(const char *text, int ticks, int prio);
// The state-dump line of an unvoiced message, then the message (364 ticks, 50).
void hud_message_v(const char *text);
// A voiced message: voice and suffix clip ids (0 or less none) through the voice
// queue, or its text when the voice cannot be heard.
void hud_message_v2(const char *text, int voice, int suffix);
// The text of message line 0 or 1 with its end time and priority; null for another line.
const char *msg_line(int line, int32_t *end, int *prio);
// Serves the voice queue (every frame and after each enqueue).
void vq_drain(void);
// The voice queue's entries: the count, and entry i's priority with its ids (-2 past the end).
int vq_count(void);
int vq_entry_at(int i, int *voice, int *suffix);
// The radio hook: queue a clip, or with null serve the queue (every frame).
void on_radio(void *user, const char *clip);
int radio_count(void);
const char *radio_at(int i);
// The radio-busy flag the simulation reads: radio clips or voiced messages queued.
int voice_busy(void);
// The simulation's other report hooks.
void on_radio_msg(void *user, const char *clip, const char *text);
void cc_message(void *user, const char *text, int32_t v);
void on_shot(void *user, int kind, int owner, int first, float x, float z);
void on_sound(void *user, int id, const float *pos);
// Once per run: the power-up sounds of the player and of the friendly and neutral units.
void start_up_sounds(void);
// The looping sounds of the world's sound tasks (every frame).
void obj_sounds(void);
// The player's heat, shutdown, ammunition and critical-hit messages (every frame).
void player_messages(void);
// The menu click; always 1.
int ui_click(void);
// The 8-bit PCM of a RIFF/WAVE image (PCM, 8 bits, mono or stereo averaged):
// the frame count with a malloc'd buffer in *out, or -1 with null.
int riff_pcm8(const uint8_t *data, size_t size, uint8_t **out);
// The message row of a critical item code, -1 none; a row's text and suffix voice
// (buf holds a weapon type's name), null past the rows.
int crit_part_row(uint32_t code);
const char *part_text(int row, int *suffix, char *buf, size_t size);
// Both queues, the message lines and the once-per-run sounds back to their start.
void messages_reset(void);

// ---------------------------------------------------------------------------
// Events and key commands

union SDL_Event;
// One SDL event of the events phase: quit, gamepads, the menu and pause, the
// mouse, the key commands and the fixed keys.
void event_handle(const SDL_Event *ev);
// The events' own state back to its start.
void events_reset(void);

// ---------------------------------------------------------------------------
// Camera and targeting

// An angle or offset servo: last time (ms), goal, value, rate in ticks.
struct glv_servo {
    int32_t t;
    float goal, value, rate;
};
// Moves the servo toward goal along the shorter way round: the new angle, modulo 360.
float servo_angle(glv_servo *s, float goal, int32_t now);
// Moves an offset servo toward goal, stopping there.
void servo_to(glv_servo *s, float goal, int32_t now);
// The field of view (degrees) of a zoom: 2 x atan(0.7500028 / zoom).
float camera_fov(float zoom);
// Targets: unit (-1 none), world thing (-1 none), nav point, free targeting.
extern int g_tgt_sel, g_tgt_thing, g_nav_sel, g_tgt_any;
// 1 when unit u (of side `side`, -1 any) or world thing t can be targeted, with
// the 3D distance from the player in *distance (may be null).
int unit_targetable(int u, int side, float *distance);
int thing_targetable(int t, float *distance);
// Up to max targetable entries of units 0..U-1 then things U + t, from after the
// current selection in direction step (0: from entry 0 forward); the count.
int target_walk(int step, int side, int *out, int max);
// Drops targets that stopped being valid (every frame after the step).
void target_upkeep(void);
// The player's newest shot becomes the followed one when it is a missile: 1, else 0 (none followed).
int follow_newest(void);
// The followed shot's index, -1 (and none followed) when it is gone.
int followed(void);
// The simulation's player-down hook: the external camera unless ejected.
void on_player_down(void *user);
// The inspection key: inspects the selected unit (else thing) and remembers the result for 2 s.
void inspect_now(void);
// What the HUD shows for the last inspection of unit (or thing): null unless it was of that target
// within the last 2 s; "Out of range", the inspection text, or "Contents unknown" when it has none.
const char *inspect_text(int unit, int thing);
// The DOS renderer's projection factor of a w x h view with a field of view
// (degrees) at detail level lodq; 0 for an empty view. Products are 64-bit.
float dos_proj_factor(int w, int h, float fov, int lodq);
// Every camera value back to its start.
void camera_reset(void);

// Command computer (glview_cc.cpp): its pages are rebuilt from the simulation
// g_sim on every key and draw.

enum {
    CC_MAX_ROWS = 9,
    CC_TITLE_MAX = 32,
    CC_LABEL_MAX = 40,
    CC_VALUE_MAX = 24,
};
// One row: the digit that chooses it (0 none), its action (above 0 opens page
// action - 1, below 0 is command -action of the page, 0 nothing), its texts.
struct cc_row {
    int key;
    int action;
    char label[CC_LABEL_MAX + 1];
    char value[CC_VALUE_MAX + 1];
};
// The open page: -1 none, 0 the root, 1 formations, 2 every lance mate, 3 and
// above lance point page - 2, 100 the systems page.
extern int g_cc_page;
extern int g_cc_from_root;  // the page was reached from a row of the root page
extern int g_hud_off;       // the HUD is hidden
extern int g_tgt_sel;       // the selected unit target, -1 none
// The page's title, rows, row slots, panel box (fractions of the screen: x0,
// y0, x1, y1) and value column (a fraction of the box's width); the row count.
int cc_rows(int page, char title[CC_TITLE_MAX + 1], cc_row rows[CC_MAX_ROWS], int *slots, float box[4],
            float *value_col);
// Esc or a main-block digit while a page is open.
void cc_key(uint32_t key);
// The panel's places on a W x H pixel grid (W may be fractional: 4h/3 of a
// window h pixels high), in 16.16 steps with rounding.
struct cc_geom {
    int title_x, title_y, pitch, row_y, num_x, value_x;
};
int cc_layout(float W, float H, const float box[4], int slots, float value_col, cc_geom *g);
// The KZ7_CC_TRACE line of a layout, its places scaled by sx and sy into HUD units.
void cc_trace_line(const cc_geom *g, float sx, float sy, char *out, size_t size);

// ---------------------------------------------------------------------------
// Launch picture: the pure steps of its build (glview_drop.cpp). Images are
// DROP_W x DROP_H 32-bit pixels, red in the lowest byte, top row first.

enum {
    DROP_W = 640,
    DROP_H = 480,
    DROP_FRAMES = 5,     // frames of the animated insert
    DROP_NAME_MAX = 15,  // characters of a picture name
    DROP_BRF_CHUNKS = 96 // chunks of the briefing record searched for the name
};

// The picture name of a briefing record (null or empty: none): the first
// non-empty "SUPS" chunk, at most DROP_NAME_MAX characters, else "supanm".
// 0, or -1 when the name holds a folder separator, a drive colon or "..".
int drop_picture_name(const void *brf, uint64_t len, char out[DROP_NAME_MAX + 1]);
// The canvas of a picture file: its first frame from the canvas origin in the
// colours of the palette block the file's offset 12 names (6-bit components
// times 4, at most 255; entries past the file's end black), every other pixel
// opaque black. 0, or -1 (canvas untouched) for a file of 31 bytes or fewer or
// a first frame that does not decode.
int drop_canvas(const uint8_t *file, size_t len, uint32_t *canvas);
// Insert frame `frame` of the animation file over a copy of the canvas in out:
// its pixels of index 15 or less in the insert's colours, at (x0 + 351, y0),
// or (x0 + 348, y0 - 4) for the dos look, cut to the canvas. 0, or -1 with out
// the plain canvas for a file of 16 bytes or fewer or a frame that does not decode.
int drop_insert(const uint8_t *anim, size_t len, int frame, int dos, const uint32_t *canvas, uint32_t *out);
// The picture of name from the disc folder: "<disc>/LAUNCH/<NAME>6.SHP" into
// canvas and the frames of "<disc>/LAUNCH/LAUNCH6.SHP" into the non-null
// entries of frames. 0, or -1 when the picture itself cannot be read or decoded.
int drop_compose(const char *disc, const char *name, int dos, uint32_t *canvas, uint32_t *frames[DROP_FRAMES]);
// The fade level t ms after the launch start: 1 up to 2,000, then falling by 1/860 per ms.
float drop_level(uint64_t t);
// The centred 4:3 area of a W x H window, in pixels from the top left.
void drop_area(int W, int H, int *x, int *y, int *w, int *h);

// ---------------------------------------------------------------------------
// Test harness

enum { TEST_MAX_ENTRIES = 32 };

// The scripted run (KZ7_AUTOPILOT): on flag and elapsed seconds.
extern int g_auto_on;
extern float g_auto_elapsed;
extern float g_auto_dt;

// One entry "t:args" of a timed list; args points into the variable's text.
struct test_entry {
    float t;
    const char *args;
};
// Splits a comma list of "t:args" entries: at most max (and at most 32)
// entries; an entry without ':' ends the list. The entry count.
int test_entries(const char *value, test_entry *out, int max);
// Runs the due entries of the timed variable name (elapsed >= t, bit clear in
// *mask), each once: sets its bit and hands action the text after ':'. The
// number run.
int test_timed(const char *name, uint32_t *mask, void (*action)(const char *args));

// The SDL keycode of a key name ("esc", "kp5", "F5", a character), after any
// "ctrl+", "shift+", "alt+" prefixes, which add the left modifier bits to *mods.
uint32_t test_keycode(const char *text, int *mods);
// SDL's keyboard state, or in a scripted run with KZ7_HOLD set a copy with the
// held keys of the current time added.
const bool *test_ks(void);
// Scripted input of the pass: the due KZ7_MOUSE entries and, in a scripted
// run, the due KZ7_KEYS entries go into SDL's event queue, each once.
void test_input(void);

// State dumps (KZ7_STATE_DUMP): "/p" a period of p seconds (0 or less is 1;
// one under a scripted step of 1/30 s is refused: period 0, no records),
// else a comma list of times.
struct test_dump_plan {
    int periodic;
    float period; // 0: refused
    int count;
    float times[TEST_MAX_ENTRIES];
};
void test_dump_parse(const char *value, test_dump_plan *out);
// Prints one state record, tagged, on standard output.
void test_dump(const char *tag);

// 64-bit FNV-1a of n bytes, continuing from h (start with TEST_FNV_BASIS).
constexpr uint64_t TEST_FNV_BASIS = SIMHASH_BASIS;
uint64_t test_fnv1a(uint64_t h, const void *data, size_t n);
// The state hash over the defined fields of the simulation and the player's
// control state; with trace set an "SHC <field> <hash>" line per field.
uint64_t test_simhash(int trace);
// 1 when every record layout the hash walks names each field of its record
// (the bytes between listed fields are the compiler's alignment padding only);
// else 0 with the first fault in why.
int test_hash_layouts_ok(char *why, size_t len);

// Writes w x h RGB pixels given bottom row first (as read back) as an upright
// binary PPM. 0, or -1 when the file cannot be written.
int test_write_ppm(const char *path, int w, int h, const uint8_t *rgb);

// The per-frame harness step, after the HUD and before present, with the
// output size in pixels.
void test_frame(int w, int h);
// The performance report (KZ7_PERF), after every present.
void perf_report(int w, int h);

// ---------------------------------------------------------------------------
// Time of day, flashes and fades
//
// The machines behind dos_tod_step, red_flash and world_fade, with the clock and
// their inputs handed in, so that the frame loop and the tests drive the same
// code. Times are simulation ms; flash lengths are ticks (182 per 1,000 ms).

// The DOS palette machine: 6-bit VGA palettes of 768 values.
struct glview_tod {
    uint8_t cur[768], from[768], to[768];
    int32_t fade_t0;   // ms
    int32_t fade_len;  // ms, 0 no fade running
    int group;         // -1 none, 0 dawn, 1 day, 2 dusk, 3 night
    int32_t next_eval; // ms
    int evals;
    int amp;  // the amplifier palette is applied
    int have; // a palette was computed
};
struct glview_tod_in {
    const uint8_t (*slot)[768]; // the 20 slot palettes
    const int *slot_ok;         // 20 flags
    int day;                    // day length in s, 0 none
    int t0;                     // start offset in s
    int vision;                 // 1 light amplification
};
// Group -1, no evaluation, no fade, next evaluation at 0.
void glview_tod_reset(glview_tod *t);
// The phase (0 dawn, 1 day, 2 dusk, 3 night) of second s of a day of day s.
int glview_tod_phase(int s, int day);
// One step at now: 1 when cur was written (the palette changed), else 0.
int glview_tod_run(glview_tod *t, const glview_tod_in *in, int32_t now);

// The red damage flash.
struct glview_flash {
    int32_t t0;  // ms, -1 none
    float in;    // rise, ticks
    float back;  // fall, ticks
    float from;  // start level 0..1
};
// Strength 0..1 at now; rising (may be null) is set during the rise. A time
// before the start reads as no flash.
float glview_flash_strength(const glview_flash *f, int32_t now, int *rising);
// Starts a flash of dur ticks at now: 1 started, 0 dropped (one runs, the DOS
// palette fades (dos_fading), or now is before amp_fade_end, -1 none).
// frame_ticks is the pass's length in ticks (the dos look's fall).
int glview_flash_start(glview_flash *f, int dur, int32_t now, int tex_kind, int dos_fading, float frame_ticks,
                       int32_t amp_fade_end);

// The world fade: the amplifier's fade and the palette-slot machine.
enum { GLV_TINT_NONE = 0, GLV_TINT_RED = 1, GLV_TINT_GREEN = 2 };
struct glview_wfade {
    int amp_on;
    float amp_from;   // level at the last change
    int32_t amp_t;    // ms of the last change, -1 none
    int slot_set;     // the slot machine was reset
    int amp_seen;     // the amplifier flag the slot machine recorded
    int cur, target;  // slots 0..19
    int red;          // a flash began over the amplifier palette
    int32_t next;     // ms of the next change, -1 none
    int32_t flash_seen; // start of the last flash seen, -1 none
    int32_t last;     // ms of the last call, -1 none
};
struct glview_wfade_in {
    int sim_running, mission, vision, cockpit, tex_kind, qv_open;
    int32_t now;
    const glview_flash *flash;
    const int *variant_ok;   // scene palette variants 0..19
    int hud_slot;            // the current HUD slot, -1 none
    const int *hud_slot_ok;  // 20 flags
    int tod_start, tod_day;  // s
};
struct glview_wfade_out {
    int palette;         // scene palette variant, -1 none
    float level;
    int tint;            // GLV_TINT_*
    int apply_slot;      // HUD slot to apply now, -1 none
    int cancel_flash;    // the running flash ends
    int32_t amp_fade_end; // new flash block end, -1 unchanged
};
void glview_wfade_reset(glview_wfade *s);
void glview_world_fade_run(glview_wfade *s, const glview_wfade_in *in, glview_wfade_out *out);

// The scrub grid: the cell index of an eye coordinate for cell size c (the
// nearest cell, halves away from zero).
int glview_scrub_cell(float eye, int c);
// The DOS links' stamps: one order over the simulation's change stamps and the
// host's own, without writing to the simulation (its counter is hashed state).
// A host stamp taken while the simulation's counter reads c ranks above every
// simulation stamp up to c and below every later one; host stamps taken at the
// same c rank in the order they were taken. No two stamps are equal and later
// changes rank higher, whoever made them. Zero-initialise; free with
// glview_stamps_free.
struct glview_stamps {
    int32_t *at;     // per run of host stamps: the simulation's counter they were taken at, rising
    int64_t *upto;   // host stamps taken up to the end of that run
    int runs, cap;
    int64_t issued;  // host stamps taken so far
};
// The next host stamp, the simulation's counter reading sim_counter. Should the
// history not grow, the stamp still ranks above every stamp before it.
int64_t glview_stamp_host(glview_stamps *st, int32_t sim_counter);
// The place in the common order of the simulation's stamp s (0 stays 0).
int64_t glview_stamp_sim(const glview_stamps *st, int32_t s);
void glview_stamps_free(glview_stamps *st);
// Marks world part k and the parts it groups as shown: each takes the next host
// stamp (at the simulation's counter sim_counter) as its scrub value in
// scrub[] (type group 7 takes none). Groups are walked with a worklist, each
// part once.
void glview_scrg_show(const mech3d_repr *world, int k, int64_t *scrub, glview_stamps *st, int32_t sim_counter);

// ---------------------------------------------------------------------------
// The quorvane look: environment, lights, haze and smoke
//
// The pure steps of the quorvane look's set-up and of its smoke, with their
// inputs handed in. Smoke times are ticks (182 per 1,000 ms).

struct skygnd_params;

// The haze of an eye height h for density x a and density y c: visibility v
// and sky mix m.
struct glview_haze {
    float v, m;
};
glview_haze glview_qv_haze(float a, float c, float h);

// The missile smoke's particle image: 32 x 32 intensities decoded from a
// particle file of n bytes. 0, or -1 (fewer than 16 bytes, a width at byte 8
// or height at byte 12 other than 32).
int glview_qvp_decode(const uint8_t *data, size_t n, uint8_t out[1024]);
// One smoke texture: the intensities tinted with an 8-bit colour (RGBA;
// intensity 0 is transparent black).
void glview_qvp_tint(const uint8_t intensity[1024], const uint8_t rgb[3], uint8_t out[4096]);

// The light record of a mission's LITE chunk (payload of n bytes, at least 24
// for a light) and the parameter file's global intensity (clamped to 0..128).
struct glview_qv_light {
    int has, positional, directional, eye;
    float ambient;
    float vec[3];
    int gi;
    float range;
};
void glview_qv_lite(const uint8_t *payload, size_t n, int gi, glview_qv_light *out);
// One CAMO chunk (payload of n bytes, at least 8) into the 8-entry table:
// entry clamp(i32 at 0, 0, 7) = clamp(i32 at 4, 0, 7).
void glview_qv_camo(int table[8], const uint8_t *payload, size_t n);
// The default daylight of a mission the parameter file does not name.
void glview_qv_daylight(skygnd_params *p);
// The ground light (0..1 per channel) of the ambient and the two lights.
void glview_qv_ground(const skygnd_params *p, float out[3]);
// The ground's tiling value of the parameter record; a zero ground maximum
// (default daylight has none) gives fallback, the tiling file's ground value.
float glview_qv_ground_tiling(const skygnd_params *p, float fallback);

// The missile smoke.
enum { GLV_PUFFS = 999, GLV_PUFF_PARTS = 20 };
constexpr float GLV_SMOKE_STEP = 6.0666666f; // ticks, 1/30 s
struct glview_puff {
    float pos[3], vel[3];
    float birth; // ticks
    float sub[GLV_PUFF_PARTS][3];
};
struct glview_smoke {
    glview_puff puffs[GLV_PUFFS];
    int count;
    uint32_t gen;  // generator state, 1 at start
    double last;   // ticks of the last step, -1 none
};
// One missile in flight: position (cm) and velocity (cm per tick).
struct glview_missile {
    float pos[3], vel[3];
};
void glview_smoke_reset(glview_smoke *s);
// The next number of the smoke's generator (0..32767).
int glview_smoke_rand(glview_smoke *s);
// Steps the smoke to now (ticks): ages the puffs and lets each missile emit
// one puff per step, none farther than far (> 0) from the eye. Returns the
// puffs born; *went_back is set when the time went back (may be null).
int glview_smoke_step(glview_smoke *s, float now, const glview_missile *missiles, int n, const float eye[3],
                      float far, int *went_back);
// The age step 0..17 of a puff at now, and its smoke texture 0..8.
int glview_smoke_age(const glview_puff *p, float now);
int glview_smoke_texture(int age_step);
// The particle size of a puff at eye distance d.
float glview_smoke_size(float d);
