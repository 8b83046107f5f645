// msim -- the simulation state record, the step, and the conventions all simulation modules share.
//
// All mutable state of one mission lives in one msim_state record, g_sim. The
// mission host passes its address to every simulation operation; mission
// set-up fills it, msim_step advances it, mission teardown releases the heap
// blocks it owns. The simulation answers the host only through the eight hook
// slots in msim_hooks, which the host sets right after set-up; each is called
// only when set, with its user pointer (never set, so null) first.
//
// Everything here is single precision with every multiplication and addition
// rounded on its own (this library is built without multiply-add contraction
// and without fast-math), so a mission replays bit for bit from the same frame
// times and controls. sim_atanf/sim_atan2f and sim_sinf/sim_cosf are the
// trigonometric functions every module uses where results must agree between
// machines; the C library's own are never called in the simulation.
//
// Records owned by modules not in this header (unit models, actors, shots,
// debris, area effects, buildings, the collision model, animated world
// objects, effect tables and pool, AI records) are declared here only by name
// and held through pointers; their modules define them. The combat record and
// the mission-logic state are defined here because the step itself reads them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "anim.h"

struct prj_archive;
struct world3d_actor; // one placed unit (mech3d)
struct mech3d_repr;   // a unit or world model (mech3d)
struct msim_shot;     // one projectile in flight
struct msim_debris;   // one debris piece
struct msim_area;     // one area-effect record
struct msim_bld;      // one building
struct msim_terrain;  // the collision model
struct msim_aim;      // one unit's aim record
struct world3d_paths; // the animated world objects
struct fx_data;       // the mission's effect tables
struct fx_pool;       // the live effect pool
struct ai_table;      // one decoded AI situation table
struct ai_mech;       // one unit's AI record

// Fixed capacities of the state record.
enum {
    MSIM_MAX_NAVS = 64,
    MSIM_MAX_SHOTS = 768,
    MSIM_MAX_DEBRIS = 128,
    MSIM_MAX_AREAS = 256,
    MSIM_AI_TABLES = 9,
    MSIM_BTHG_TYPES = 16,
    MSIM_BTHG_MODELS = 64,
    MSIM_LOCATIONS = 8,
    MSIM_CAREER_SIZE = 80,
};

// Outcomes (also the results of a logic table).
enum {
    MSIM_RUNNING = 0,
    MSIM_SUCCESS = 2,
    MSIM_FAILURE = 3,
    MSIM_TIME_EXCEEDED = 4,
};

// ---------------------------------------------------------------------------
// Arithmetic shared by every simulation module

// Single-precision arctangent in radians, in [-pi/2, pi/2].
float sim_atanf(float x);
// Arctangent of y/x in radians, quadrant from both signs, in [-pi, pi].
float sim_atan2f(float y, float x);

// Single-precision sine and cosine of x radians, the same bits on every
// system (the C libraries' own differ); NaN for an infinite or NaN x.
float sim_sinf(float x);
float sim_cosf(float x);
void sim_sincosf(float x, float *s, float *c);

// Rounds to the nearest whole number, ties to even (the float result is exact).
float sim_roundf(float x);
// Rounds a 16.16 value to a whole unit: (v + 0x8000) with the low 16 bits cleared.
int64_t sim_fixed_round(int64_t v);

// One step of the generator that every simulation generator uses:
// state = state x 1103515245 + 12345 (wrapping); returns (state >> 16) & 0x7fff.
int sim_rand(uint32_t *state);
// A normal variate from 30 draws of the generator: (sum of value / 32768 - 15) / 1.5811388.
float sim_normal(uint32_t *state);

// Tick conversions (1 tick = 1/182 s).
// Effect clock: now x 182 / 1000 in 64 bits, truncated toward zero.
int32_t msim_fx_tick(int32_t now_ms);
// Animated world objects: (double)now x 182 / 1000, rounded to float.
float msim_path_tick(int32_t now_ms);
// Debris: step ms x 0.182.
float msim_debris_ticks(int32_t dt_ms);
// Ticks to ms: ticks x 1000 / 182.
float msim_ticks_to_ms(float ticks);
// Seconds to ticks inside the weapon cycles: 182 x seconds.
float msim_sec_to_ticks(float seconds);
// Whole ticks in a step of dt_s seconds: (int)(dt_s x 182 + 0.5).
int32_t msim_step_ticks(float dt_s);

// ---------------------------------------------------------------------------
// Weapon tables, keyed by weapon kind 0..34 (item code / 100)

enum {
    SIM_WEAPON_KINDS = 35,
    SIM_WEAPON_AMS = 29,        // the anti-missile weapon
    SIM_WX_SELECTABLE = 0x4,    // flags: player groups and the AI consider it
    SIM_WX_STEERED = 0x10,      // flags: the shot's flight is steered
    SIM_WX_FLAME_ANIM = 0x20,   // flags: the host restarts its flame animations
    SIM_WX_FLAME_STREAM = 0x40, // flags: spawned as a flame stream
    SIM_WX_MARKS = 0x80,        // flags: a hit marks the target
};

// One row of sim_weapons: 16 four-byte cells (three of them floats).
struct sim_weapon {
    int32_t cls;       // shot class 0..12; 3, 4, 9, 10, 12 are missiles
    int32_t repeat;    // 1: next cycle at once while the trigger is held
    int32_t rounds;    // rounds per release
    int32_t speed;     // cm per tick
    float damage;      // per round
    float heat;        // heat added to the firing unit per round
    int32_t recycle;   // ticks from the end of a release to ready
    int32_t gap;       // ticks between the rounds of a release
    int32_t life;      // ticks a shot lives
    float target_heat; // heat added to the unit hit
    int32_t per_ton;   // releases per ton of ammunition; -1 needs none
    int32_t range;     // cm
    int32_t min_range; // cm, 0 none
    int32_t drop;      // 1: the shot falls
    int32_t sound;     // sound id of the shot
    int32_t look;      // look number for the renderer, -1 none
};

// One row of sim_weapons_x.
struct sim_weapon_x {
    int32_t flags;     // SIM_WX_* bits (bits 0, 1, 3 read by nothing)
    int32_t spare;     // first flame animation index of the host
    int32_t muzzle_fx; // effect type at the muzzle, -1 none
    int32_t impact_fx; // effect type at the impact, -1 none
    int32_t not_ams;   // 0 only for the anti-missile weapon
    int32_t guided;    // 1: homes on a marked target
};

// A falling shot (column drop 1) accelerates by -MSIM_SHOT_GRAVITY x the
// planet's gravity, cm per tick per tick (980 cm/s^2 at 1 g).
constexpr float MSIM_SHOT_GRAVITY = 0.0296f;

extern const sim_weapon sim_weapons[SIM_WEAPON_KINDS];
extern const sim_weapon_x sim_weapons_x[SIM_WEAPON_KINDS];

// Column accessors; a kind outside 0..34 is no weapon and gives the neutral
// value named.
int combat_weapon_kind(int kind);       // class; -1
float combat_weapon_damage(int kind);   // 0
int combat_weapon_sound(int kind);      // 0
int combat_weapon_visual(int kind);     // look; -1
float combat_weapon_range(int kind);    // cm; 0
float combat_weapon_speed(int kind);    // cm per tick; 0
int combat_weapon_life(int kind);       // ticks; 0
int combat_weapon_drop(int kind);       // 0
int combat_weapon_has_object(int kind); // 1 unless class 7 with a negative look; 0
int combat_weapon_selectable(int kind); // flags bit 2; 1
int combat_weapon_is_ams(int kind);     // 1 for the anti-missile row; 0
int msim_weapon_guided(int kind);       // guided column; 0

// ---------------------------------------------------------------------------
// Combat record of one unit (the rules module changes it; locations 1..8 are
// indices 0..7 here)

struct combat_bin {
    int32_t code;   // ammunition item code
    int32_t weapon; // weapon slot it feeds
    int32_t rounds; // rounds left
};

struct combat_weapon {
    int32_t kind;        // weapon row 0..34
    int32_t location;    // location index 0..7
    int32_t state;       // -1 gone, 0 cooling, 1 ready, 2 firing, 3 recycling held, 4 off
    int32_t shots;       // projectiles left in the burst
    int32_t queue_count; // released projectiles not yet taken
    int32_t ammo;        // rounds left; -1 needs none
    int32_t burst_start; // 1 until the burst's first projectile is taken
    int32_t code;        // loadout item code
    float timer;         // ticks in the current state
    float timer_prev;    // timer before the last change
    float queue[24];     // time stamp per queued projectile
    int32_t bin_first;
    int32_t bin_count;
    int32_t bin_cur;
    int32_t ams_releases;
    int32_t target;
};

struct combat_unit {
    char name[16];
    float armor_front[MSIM_LOCATIONS];
    float armor_rear[MSIM_LOCATIONS];
    float structure[MSIM_LOCATIONS];
    int32_t armor_front_max[MSIM_LOCATIONS];
    int32_t armor_rear_max[MSIM_LOCATIONS];
    float armor_mult;
    combat_weapon weapons[14];
    int32_t weapon_count;
    float heat;
    float heat_sink;
    int32_t shutdown;
    int32_t dead;
    int32_t damage_taken;
    int32_t heat_death;
    int32_t heat_warn_event;
    int32_t heat_warn;
    float heat_warn_timer;
    float heat_prev;
    float tick_step;
    float heat_net;
    int32_t shutdown_event;
    int32_t restart_event;
    int32_t is_player;
    uint32_t trigger_mask;
    uint32_t trigger_prev;
    uint32_t trigger_new;
    int32_t shutdown_pending;
    int32_t shutdown_warned;
    int32_t shutdown_warn_event;
    int32_t override;
    int32_t unlimited_ammo;
    int32_t invulnerable;
    int32_t heat_off;
    int32_t collision_off;
    float shutdown_timer;
    uint32_t seed;
    int32_t ammo_blown;
    int32_t ammo_blown_loc;
    uint32_t breached;
    int32_t breach_alert;
    int32_t crit_alert;
    uint32_t crit_report[8];
    int32_t crit_report_count;
    int32_t arm_hits;
    int32_t sensor_hits;
    float heat_external;
    float heat_limit;
    int32_t ai_weapon;
    int32_t ai_fire;
    int32_t ai_held;
    int32_t target;
    float hit_weight[MSIM_LOCATIONS];
    uint32_t crit_slots[MSIM_LOCATIONS][12];
    int32_t slot_count[MSIM_LOCATIONS];
    combat_bin bins[25];
    int32_t bin_count;
    int32_t loc_destroyed[MSIM_LOCATIONS];
    int32_t leg_lost;
    float move_factor;
    int32_t gyro_lost;
    int32_t tons;
    uint16_t rating;
    int32_t jets;
    float jet_thrust;
    float jet_fuel; // ticks, at most 1820; -2 no jets
    float jet_regen;
    float jet_y;  // height of the unit (cm)
    float jet_vy; // cm per tick
    float ground_y;
    float land_vy;
    int32_t collided;
    int32_t jets_forward;
    int32_t jets_burning;
    int32_t hold_fire;
    int32_t ejected; // 0 no, 1 ejected, 2 aborted on an airless planet
    int32_t ai_heat_all;
    int32_t drix_tagged;
    int32_t intact; // out of the fight without being blown apart
};

// Largest range (cm) of the record's weapon slots, destroyed ones included; 0 without weapons.
float combat_max_range(const combat_unit *unit);

// ---------------------------------------------------------------------------
// Mission-logic state (the logic module decodes and evaluates it)

enum {
    MTBL_MAX_TABLES = 64,
    MTBL_MAX_NODES = 48,
    MTBL_MAX_CONDS = 8,
};

struct mtbl_cond {
    char how;      // 'C' completed, 'S' succeeded, 'F' failed
    int32_t entry; // 0..255
    int32_t table; // 0..255
};

struct mtbl_node {
    uint32_t kind;           // MTBL_* kind value (mtbl.h)
    int32_t initially_shown; // 1: shown as an objective from the start
    int32_t all_of;          // 1: every condition must hold, 0: any
    char required;           // 'M' required for the table's result
    int32_t objective_type;  // 0 default, 1 primary, 2 secondary, 4 tertiary, 8 return
    mtbl_cond conds[MTBL_MAX_CONDS];
    int32_t ncond;        // 0..8
    int32_t assign_count; // units to assign to the target, 0 every live unit of the group
    int32_t side_mode;    // 1 or 2, others none
    int32_t time_limit;   // seconds from the node's start, negative none
    char ok_clip[10];     // radio clips; "" or "NULL" none
    char fail_clip[10];
    char target[10]; // unit, nav point or building name, "UserStar" the player
    int32_t start_record; // first entry: archive id of the group's start file (read by the actors)
    int32_t ref_table;    // the table or node the reference kinds act on
    int32_t ref_entry;
    char text[61]; // objective text
};

struct mtbl_table {
    int32_t number;
    int32_t time_limit; // seconds
    char win_clip[10];
    char lose_clip[10];
    int32_t count; // nodes, 0..48
    mtbl_node nodes[MTBL_MAX_NODES];
};

struct mtbl_logic {
    mtbl_table tables[MTBL_MAX_TABLES];
    int32_t count;                                    // one more than the highest table number
    uint8_t state[MTBL_MAX_TABLES][MTBL_MAX_NODES];   // 0, 3 active, 5 ok, 6 failed, 8 partly lost
    int32_t started[MTBL_MAX_TABLES][MTBL_MAX_NODES]; // ms, -1 not started
    int32_t ended[MTBL_MAX_TABLES][MTBL_MAX_NODES];   // ms, -1 none
    int32_t shown[MTBL_MAX_TABLES][MTBL_MAX_NODES];
    int32_t result[MTBL_MAX_TABLES];      // 0, 2 won, 3 failed, 4 time exceeded
    int32_t result_time[MTBL_MAX_TABLES]; // ms, -1 none
    int32_t current[MTBL_MAX_TABLES];     // current node, -1 none
    uint8_t announced[MTBL_MAX_NODES];    // table 0 only
    int32_t now;
    int32_t silent;
};

// Callbacks of a logic evaluation; each may be null.
struct mtbl_ops {
    void *user;
    int (*targets)(void *user, int table, int node, uint32_t kind, const char *name, int *satisfied);
    void (*finished)(void *user, int table, int node, int ok);
    void (*started)(void *user, int table, int node);
};

// ---------------------------------------------------------------------------
// Hooks, nav points, career record

// The host's functions the simulation reports through, in slot order.
// Positions are three floats (x, y, z in cm).
struct msim_hooks {
    void (*on_shot)(void *user, int kind, int owner, int first, float x, float z);
    void (*on_effect)(void *user, int type, const float *pos);
    void (*on_sound)(void *user, int id, const float *pos); // pos null: unpositioned
    void (*on_radio)(void *user, const char *clip);
    void (*on_radio_msg)(void *user, const char *clip, const char *text);
    void (*on_player_down)(void *user);
    void (*sim_log)(void *user, const char *line);
    void (*cc_message)(void *user, const char *text, int32_t voice);
    void *user;     // handed to the first six hooks
    void *log_user; // handed to sim_log
    void *cc_user;  // handed to cc_message
};

// One nav point.
struct msim_nav {
    char name[17]; // mission file holding the nav chunk
    char text[22]; // the point's name, at most 21 characters
    int32_t grouped;
    int32_t own_group;
    float x, y, z; // cm
    float radius;  // cm
    uint32_t kinds;
    int32_t reached;
};

// The career counters of the mission, byte-packed (u16 little-endian at odd
// offsets too), written whole to the career file.
struct msim_career {
    uint8_t bytes[MSIM_CAREER_SIZE];
};

// Adds n to the u16 little-endian counter at byte offset off (wrapping);
// nothing for an offset outside the record.
void msim_career_add(msim_career *career, int off, int n);
// The u16 counter at byte offset off; 0 outside the record.
int msim_career_get(const msim_career *career, int off);

// ---------------------------------------------------------------------------
// The state record
//
// A plain record of fixed size. Per-unit arrays are heap blocks owned by the
// record with one element per actor (at least one), allocated by mission
// set-up and released at teardown; a stage whose array is absent does nothing.
// Unit k is actor k of the host's array; -1 stands for the player wherever a
// unit index is stored.

struct msim_state {
    // mission logic
    mtbl_logic logic;

    // actors: the host's array, not owned
    world3d_actor *mechs;
    int32_t unit_count;

    // nav points
    msim_nav navs[MSIM_MAX_NAVS];
    int32_t nav_count;

    float player[3]; // player position, cm

    // unit rules
    combat_unit *units;  // owned, one per actor
    int32_t *unit_valid; // owned, 1 when the unit's record was set up
    combat_unit player_unit;

    // player input, written by the host every frame
    int32_t fire_held;
    uint32_t trigger_mask; // one bit per weapon slot
    int32_t player_target; // unit under the reticle, -1 none

    float start_heading; // degrees
    float player_facing; // degrees

    uint32_t rng; // the mission-level generator

    msim_shot *shots; // owned, MSIM_MAX_SHOTS slots
    int32_t shot_count;

    mech3d_repr *player_repr; // player model at detail level 0
    int32_t player_repr_loaded;

    // per-unit geometry (owned arrays)
    float *top_height;    // cm over the origin
    int32_t *wreck_timer; // unit_count + 1 entries; the player last
    float *turn_limit;    // degrees

    int32_t hits;
    int32_t misses;

    ai_table *ai_tables; // owned, MSIM_AI_TABLES tables

    // world links
    mech3d_repr *world_parts; // the host's world representation, not owned
    int32_t player_flank[8];

    // AI scratch (owned per-unit arrays)
    int32_t *avoid_side;
    float *avoid_turn;
    float *avoid_throttle;
    float *avoid_timer;
    float *avoid_reach;
    float *air_speed;
    ai_mech *ai_mechs;
    int32_t ai_ready;

    // planet
    float gravity; // multiple of standard gravity
    int32_t temperature;
    float jet_damping;
    int32_t airless;

    // hooks and effect link
    msim_hooks hooks;
    int32_t shot_mount; // set just before on_shot: firing location index
    float effect_pos[3];
    int32_t effect_type;
    struct fx_data *fx_data; // owned
    struct fx_pool *fx_pool; // owned
    int32_t effect_slot;     // pool slot of the effect being reported, -1 otherwise
    // effect starts (fx_start): the host reads these during on_effect too
    int32_t effect_refused;  // 1 when the pool refused the last effect
    int32_t effect_oriented; // 1 while effects start with effect_orient (muzzle flashes, jet flames)
    float effect_orient[9];  // row-major orientation for the pool entry
    int32_t hit_unit;        // the unit a hit effect belongs to (-1 the player), -2 none

    // per-unit animation and contacts (owned arrays)
    anim_player *anim;
    int32_t *contact;
    float *pos_frac; // two per unit (x, z)
    float *side_speed;
    float *push_time; // seconds
    int32_t *push_steps;

    // player identity
    int32_t player_group_value;
    char player_chassis[17];
    char player_loadout[17];

    // clock and ending
    int32_t now;        // ms since the mission's start
    int32_t shot_ticks; // ticks up to which shots have flown
    int32_t outcome;    // MSIM_RUNNING, _SUCCESS, _FAILURE, _TIME_EXCEEDED
    int32_t ending;
    int32_t over;
    int32_t end_player_dead;
    int32_t debug_invulnerable; // set by the host
    int32_t ending_at;          // ms
    int32_t over_at;            // ms
    int32_t down_at;            // ms, when the player was first seen out of the fight
    int32_t down_counted;
    int32_t shot_seq;        // shot sequence counter
    int32_t player_shot_seq; // the player's last shot sequence

    msim_career career;

    // options
    int32_t music_track;
    int32_t explosion_chunks;
    int32_t collision_damage;
    int32_t difficulty;

    msim_debris *debris; // owned, MSIM_MAX_DEBRIS slots
    int32_t debris_count;

    // collision and timing
    msim_terrain *terrain;   // owned
    prj_archive *archive;    // the models archive, not owned
    float *power_up_at;      // ms, per unit
    float startup_end;       // ms
    int32_t *blow_off_masks; // entry 0 the player, k + 1 unit k
    uint8_t *blow_off_flags; // per unit, then the player

    // body sizes
    float *body_radius;     // cm, per unit
    float player_radius;    // cm
    int32_t player_move[4]; // the player's movement words

    int32_t fx_lights;

    // per-unit AI targeting (owned arrays)
    int32_t *unit_target;
    int32_t *attacking;
    int32_t *asleep;
    int32_t (*flank)[8];

    // end wait
    int32_t end_prompted;
    int32_t end_second; // whole seconds

    int32_t *node_seen; // per unit, -2 at start

    // per-unit heights (owned arrays)
    float *centre_height; // cm over jet_y
    float player_centre_height;
    float *altitude;
    float *tall_height;

    // lance orders (owned arrays)
    int32_t *lance_order;
    int32_t *lance_target;
    int32_t *lance_free;
    int32_t *lance_last_target;
    int32_t *lance_progress;

    // player events
    int32_t star_post; // posted enemy + 2, 0 none
    int32_t player_victim;
    int32_t voice_busy;     // written by the host every frame
    int32_t end_message_at; // ms, 0 none
    int32_t order_nav;
    int32_t formation;
    int32_t lance_menu[8];

    // buildings
    uint8_t *unit_msg_flags; // per unit
    msim_bld *bld;           // owned
    int32_t building_count;
    int32_t bld_changed;
    world3d_paths *paths; // owned
    char mission[17];
    int32_t rebuild; // moving objects changed the collision world
    int32_t buildings_destroyed;

    // player view
    uint8_t *visited; // per unit
    float player_eye[3];
    int32_t reticle_actor;
    int32_t reticle_bld;

    msim_area *area; // owned, MSIM_MAX_AREAS slots
    int32_t area_count;
    int32_t area_hits_units;

    float bthg_radius[MSIM_BTHG_TYPES][MSIM_BTHG_MODELS];
    int32_t bthg_count[MSIM_BTHG_TYPES];

    // cockpit model and lock-on
    int32_t aim_unit;     // -2 at start
    msim_aim *aims;       // owned, per unit
    uint32_t player_lock; // 0x40 locking, 0x80 locked, 0x8000 in the window
    float player_lock_timer;
    float *provoke;            // seconds, per unit
    mech3d_repr *cockpit_repr; // detail level 4, shares the player's skeleton
    int32_t cockpit_repr_loaded;

    // collision detail
    float view_pos[3];
    float cam_a0;
    int32_t view_set;
    uint8_t *col_repr;      // per unit
    mech3d_repr *hull_repr; // three per unit
    uint8_t *hull_loaded;   // three per unit
    int32_t no_col_lod;

    // change list, kept for the host
    int32_t *clist;
    int32_t clist_count;
    int32_t clist_next;

    // player aim, written by the host every frame
    int32_t aim_mode;
    int32_t player_weapon;
    int32_t player_selected;
    float torso_yaw;
    float torso_pitch;
    float torso_twist;
    int32_t player_eye_set;
    mech3d_repr *host_repr; // the host's posed copy of the player model
    int32_t host_repr_set;
    int32_t cockpit_in_use;
};

// The one simulation state of the process.
extern msim_state g_sim;

// ---------------------------------------------------------------------------
// Hook calls: each does nothing when its slot is empty.

void msim_hook_shot(msim_state *s, int kind, int owner, int first, float x, float z);
void msim_hook_effect(msim_state *s, int type, const float *pos);
void msim_hook_sound(msim_state *s, int id, const float *pos);
void msim_hook_radio(msim_state *s, const char *clip);
void msim_hook_radio_msg(msim_state *s, const char *clip, const char *text);
void msim_hook_player_down(msim_state *s);
void msim_log(msim_state *s, const char *line);
void msim_hook_cc(msim_state *s, const char *text, int32_t voice);

// ---------------------------------------------------------------------------
// The step

// Advances the mission by dt ms (nothing for dt <= 0).
void msim_step(msim_state *s, int32_t dt);

// ---------------------------------------------------------------------------
// Debris

// Throws explosion chunks from pos (at most four, at most 32 live).
void spawn_debris(msim_state *s, const float pos[3]);
