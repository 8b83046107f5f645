// msim_internal -- what the step's own files share and no other module calls.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "ai.h"
#include "mech3d.h"
#include "msim.h"

// Missions replay bit for bit only when every float operation rounds on its
// own: refuse to build the simulation with fast-math.
#ifdef __FAST_MATH__
#error "the simulation must not be built with -ffast-math"
#endif

// msim.cpp

// Side category of unit k for the career counters: 2 friendly, 1 neutral, 0 hostile.
int career_side(const world3d_actor *a);

enum {
    UNIT_MSG_REPORTED = 0x01, // unit_msg_flags: the death has been reported
    UNIT_MSG_COUNTED = 0x04,  // unit_msg_flags: the death has been counted in the career record
};

// Counts the death of unit k (a valid index with a combat record) once: a
// kill by its class (gp_value 1 mechs at 30, others at 74) and side when its
// flags make it count, a loss at 52 (54 ejected) for the player's group.
void career_count_death(msim_state *s, int k);

// msim_logic.cpp

// These two are asked on nearly every look at a unit, so they are inline.
inline bool unit_exists(const msim_state *s, int k)
{
    return s->mechs && k >= 0 && k < s->unit_count;
}

// A unit with a combat record (one that takes part in the mission).
inline bool unit_ruled(const msim_state *s, int k)
{
    return unit_exists(s, k) && s->units && s->unit_valid && s->unit_valid[k];
}

// The small questions below are asked of every unit by every picker each
// step, so they are inline too.
inline float actor_x(const msim_state *s, int k)
{
    return static_cast<float>(s->mechs[k].repr.origin[0]);
}

inline float actor_z(const msim_state *s, int k)
{
    return static_cast<float>(s->mechs[k].repr.origin[2]);
}

// Not destroyed: a unit without a combat record counts as alive.
inline bool unit_alive(const msim_state *s, int k)
{
    return !(unit_ruled(s, k) && s->units[k].dead);
}

// A unit with a combat record that is not destroyed.
inline bool unit_living(const msim_state *s, int k)
{
    return unit_ruled(s, k) && !s->units[k].dead;
}

inline bool player_alive(const msim_state *s)
{
    return !s->player_unit.dead;
}

inline int unit_side(const msim_state *s, int k)
{
    return s->mechs[k].friendly ? 0 : s->mechs[k].alliance;
}

inline bool unit_has_model(const msim_state *s, int k)
{
    return s->mechs[k].repr.part_count >= 1;
}

inline bool unit_asleep(const msim_state *s, int k)
{
    return s->asleep && s->asleep[k] != 0;
}

// Unit k as the roster holds it.
inline msim_roster_unit roster_entry(const msim_state *s, int k)
{
    return {k, s->mechs[k].table, unit_side(s, k), unit_has_model(s, k) ? 1 : 0};
}

// The units a scan for live units looks at, in index order. Inside a stage
// that keeps the roster they are the units alive at its start: no unit comes
// back to life within a stage, so the scan finds the same units in the same
// order. Elsewhere they are every unit.
struct unit_scan {
    const msim_state *s;
    const msim_roster_unit *list;
    int n;
    msim_roster_unit operator[](int i) const { return list ? list[i] : roster_entry(s, i); }
};

inline unit_scan scan_units(const msim_state *s)
{
    return s->roster_on ? unit_scan{s, s->roster, s->roster_count} : unit_scan{s, nullptr, s->unit_count};
}

// Takes the roster for the stage that starts; gives what roster_end wants back.
int32_t roster_begin(msim_state *s);

void roster_end(msim_state *s, int32_t was);

bool is_user_star(const char *name);

// The memo of node target names: made at set-up (a state built by other
// means has none and compares the names at every count), freed with the state.
void target_memo_new(msim_state *s);

void target_memo_free(msim_state *s);

float dist2_2d(float ax, float az, float bx, float bz);

// The current node of table t, or null.
const mtbl_node *current_node(const msim_state *s, int t);

// A clip name from the logic data: at most its 10 bytes, always terminated.
void copy_clip(char out[11], const char in[10]);

// The delay of a power-up: (draw mod 364) + 1092 ticks, in ms (6 to 8 s).
float power_up_delay(uint32_t *rng);

// msim_world.cpp

inline bool has_geometry(const mech3d_part *p)
{
    return p->model.count > 0 && p->model.objects[0].nvertices > 0;
}
// Whether a shot meets a world part of this kind by its bounding sphere alone.
bool shot_round_kind(int kind);

// A part's model-to-world transform, worked out once for many vertices.
struct part_xf {
    int matrix;
    float m[9];
    float s, c;
    float p[3];
};

void part_xf_init(const mech3d_part *part, part_xf *x);

void part_xf_vertex(const part_xf *x, int32_t ix, int32_t iy, int32_t iz, float out[3]);

// Integer octagonal length (4 x largest + middle + smallest) >> 2.
int64_t int_oct_len(int64_t x, int64_t y, int64_t z);

// msim_collision.cpp

// In the header so that the hit tests of every topic file inline it.
inline float dot3(const float a[3], const float b[3])
{
    return (a[0] * b[0] + a[1] * b[1]) + a[2] * b[2];
}

// A cell index from a coordinate: clamped in floating point before it is
// converted, so that a far or NaN point gives a cell of the grid.
int cell_floor(float v, float origin, float cell, int n);

// A new query stamp. It wraps after 2^32 queries; the stamps are cleared once then.
void clist_new_stamp(msim_terrain *t);

inline bool destroyed_building(const msim_state *s, int part)
{
    const msim_terrain *t = s->terrain;
    if (!t->bld_of_part || part < 0 || part >= t->part_count) {
        return false;
    }
    int b = t->bld_of_part[part];
    return b >= 0 && s->bld && b < s->building_count && s->bld[b].hp <= 0;
}

// mesh_hit on world part `i` through the cache.
//
// Why a triangle away from the segment cannot be accepted: with u the unit
// roundoff and g = 5u / (1 - 5u), tri_hit's computed det D, its numerators and
// the float edges E1, E2 and offset SV = start - v0 meet, by the exact identity
// det SV = Nu E1 + Nv E2 - Nt delta and the error bounds of its products, sums
// and cross products (max-norms throughout)
//   |D| |X - Y| <= 24 g |E1| |E2| |delta| |SV|,  |D| >= |delta . (E1 x E2)| - 6 g |E1| |E2| |delta|,
// where X is the point of the triangle and Y the point of the segment its
// accepted u, v, t name (each within 24 u |E| + 3 u |delta| of the true
// triangle and segment). So a triangle whose box is more than s from the
// segment is rejected whenever |delta . (E1 x E2)| exceeds
//   g |E|^2 |delta| (6 + 24 |SV| / (s - 24 u |E| - 3 u |delta|));
// the test below asks twice that with 8u for g. A segment near-parallel to a
// triangle's plane can be accepted anywhere, so such triangles are always tested.
float mesh_hit_cached(msim_state *s, int i, const float start[3], const float delta[3], bool any);
// A world part's placing: its model and its transform, everything its placed
// vertices depend on (compared whole: part_placing_of clears the padding).
struct part_placing {
    const wtb_object *obj;
    int32_t nvertices, nfaces;
    int32_t pos[3], has_matrix;
    float yaw, matrix[9];
};
void part_placing_of(const mech3d_part *p, part_placing *at);
// Whether `at` is the part's placing now (part_placing_of's record compared whole, bit for bit, without
// making it).
inline bool part_placing_holds(const part_placing *at, const mech3d_part *p)
{
    const wtb_object *m = &p->model.objects[0];
    return at->obj == m && at->nvertices == m->nvertices && at->nfaces == m->nfaces &&
           memcmp(at->pos, p->pos, sizeof at->pos) == 0 && at->has_matrix == p->has_matrix &&
           memcmp(&at->yaw, &p->yaw, sizeof at->yaw) == 0 && memcmp(at->matrix, p->matrix, sizeof at->matrix) == 0;
}

// One static world part whose sphere a ray entered, with everything its test read besides
// the collision model and the ray.
struct shot_memo_part {
    int32_t part;
    int32_t hidden, destroyed, geometry;
    part_placing at; // with geometry
};
enum { SHOT_MEMO_PARTS = 24 };
// A ray's answer from the static parts of the grid, good while the collision
// model, the ray and every part it tested stay as they were.
struct shot_memo {
    int32_t valid;
    uint32_t terrain; // the collision model's serial
    float ray[7];     // start, move and the fraction asked
    int32_t part;     // the part met, -1 none
    float fraction;
    int32_t count;
    shot_memo_part parts[SHOT_MEMO_PARTS];
};
// The memo of slot n (0 up), null without memory; the slots go with the world.
shot_memo *shot_memo_of(msim_state *s, int n);

// One hull part as the aim rays' march reads it: its flags, placing and sphere.
struct hull_note_part {
    int32_t hidden, location_set, model_count, object, location, pos[3], has_matrix;
    float yaw, matrix[9], sphere_center[3], sphere_radius;
    int32_t sphere_done;
};
// A unit's hull as the aim rays last found it; the version changes with it.
struct hull_note {
    const mech3d_repr *repr;
    const mech3d_part *parts;
    int32_t part_count, node_count;
    int16_t node_object[MECH3D_MAX_NODES], node_parent[MECH3D_MAX_NODES];
    uint32_t version;
    uint32_t stage;       // the firing stage whose version this is, 0 none
    uint64_t pose_serial; // the hull's pose serial when the parts were noted
    hull_note_part part[64];
};
// A march of one shooter's aim ray through one unit's hull: good while the ray,
// the distance it had left, the lost locations and the hull's version hold.
struct aim_memo {
    int32_t valid;
    const mech3d_repr *repr;
    uint32_t version;
    int32_t mask;
    float key[9]; // origin, direction, the centre's distance along the ray, the half chord, the best so far
    int32_t met;
    float best;
};
// The note of unit slot n and the memo of shooter slot a against unit slot b
// (0 up), null without memory; they go with the world.
hull_note *hull_note_of(msim_state *s, int n);
aim_memo *aim_memo_of(msim_state *s, int a, int b);
// While the units fire (their stage of the combat step) no unit moves, dies or changes its hull: between
// aim_stage_begin and aim_stage_end the aim rays keep each hull's version and each candidate's sphere
// for the whole stage. aim_stage_of gives the stage's serial, 0 outside it (or without a world).
void aim_stage_begin(msim_state *s);
void aim_stage_end(msim_state *s);
uint32_t aim_stage_of(const msim_state *s);
// A candidate of the aim rays as the stage found it: skip set for one that cannot be met.
struct aim_sphere {
    int32_t skip;
    float c[3], radius;
};
// The stage's table of candidates -1 .. count - 1 (index k + 1) and whether it was already filled for the
// stage; null without memory.
aim_sphere *aim_spheres_of(msim_state *s, int count, bool *filled);
// Largest distance from c to a vertex of world part i's faces, remembered
// while the part keeps its placing and c stays the same.
float mesh_face_radius(msim_state *s, int i, const float c[3]);
// part_box of world part i, remembered while the part keeps its placing.
int part_box_cached(msim_state *s, int i, float lo[3], float hi[3]);
// Places every static world part's mesh for the ray tests ahead of the first ray.
void mesh_cache_warm(msim_state *s);

// The sight test, leaving out world part `skip` (-1 none): the thing a ray met
// must not hide itself from the sight line that ends on its surface.
int los_blocked_but(msim_state *s, const float a[3], const float b[3], int skip);

// msim_move.cpp

static const float DEG2RAD_MOVE = 3.1415927f / 180.0f;

// sim_sincosf of x, kept for the angles asked last: headings and aim angles
// repeat from step to step, the same bits giving the same sine and cosine.
void sincos_kept(float x, float *s, float *c);

// sim_atan2f(y, x), kept in the same way for the bearings asked last.
float atan2_kept(float y, float x);

float dist3(const float a[3], const float b[3]);

// What one look ahead of an avoidance found.
struct avoid_look_result {
    float turn;  // sum of the turns asked for, 1/1024 units (not yet clamped)
    int ended;   // probe that ended the look, 4 when all four were blocked
    int steps;   // probes cast
    int cleared; // the side was given up: the path ahead is clear and the heading right
};

// One look ahead of the player's or a unit's avoidance from p along heading h
// over len: four probes fanned out by the side being turned to (a side picked
// by a probe already turns the probes after it), and beside the body one more
// when the first is clear while a side is held and the heading error exceeds
// 1 degree. *side may be picked (+1 right, -1 left) or given up.
avoid_look_result avoid_look(msim_state *s, int unit, const float p[3], float heading, float len, float error,
                             float radius, int *side);

// msim_aim.cpp

// shot_objects, answering a ray the static parts answered before from memo
// slot `slot` (each caller of a repeating ray its own; -1 none).
int shot_objects_at(msim_state *s, const float start[3], const float move[3], float *fraction, int *part, int slot);

static const float AIM_RAD2DEG = 57.29578f;

float unit_top(const msim_state *s, int k);

float unit_centre_height(const msim_state *s, int k);

// Distance of (x, z) from the player in the horizontal plane.
float player_dist2d(const msim_state *s, float x, float z);

// msim_units.cpp

// The test switches and traces of the per-unit loop for one step.
struct unit_switches {
    int32_t hold;    // KZ7_TEST_HOLD_ACTOR: its AI outputs are cleared; -1 none
    int32_t ai;      // KZ7_AI_TRACE: the unit traced; -1 none
    int32_t block;   // KZ7_BLOCK_TRACE: the unit traced; -1 none
    bool contact;    // KZ7_CONTACT_TRACE
    bool startup;    // KZ7_STARTUP_TRACE
    bool ai_now;     // this is a step of the AI trace (every tenth)
    bool kill;       // KZ7_TEST_KILL is due
    int32_t kill_list[32];
    int32_t kill_count;
    bool leg;        // KZ7_TEST_LEG is due
};

// A unit index from the environment: a decimal number, -1 when unset or not one.
int32_t env_unit(const char *name);

// Process-wide state of the traces, put back by unit_trace_reset (mission set-up).
enum { STARTUP_TRACE_UNITS = 256 };

// The environment's switches of the per-unit loop, read once at mission set-up.
struct unit_env {
    unit_switches base;  // hold, ai, block, contact, startup
    bool kill_set;       // KZ7_TEST_KILL names a time
    int64_t kill_at;     // ms
    int32_t kill_list[32]; // every index it names, units or not
    int32_t kill_count;
    bool leg_set;        // KZ7_TEST_LEG names a time
    int64_t leg_at;      // ms
    bool no_pose_off;    // KZ7_NO_POSE_OFF
    int32_t anim;        // KZ7_ANIM_TRACE: the unit whose walk is traced; -1 none
};

struct unit_trace_state {
    int32_t steps; // stage-15 steps run, for the AI trace's every tenth step
    uint8_t seen[STARTUP_TRACE_UNITS];
    uint8_t events[STARTUP_TRACE_UNITS]; // bit n: event WHAT[n] printed
    float first[STARTUP_TRACE_UNITS][3]; // x, z and heading first seen
};

extern unit_trace_state g_unit_trace;

void unit_trace_reset(void);

// The per-unit loop's switches (unit_env) and the shots' flight switches
// read from the environment again; part of msim_env_read.
void unit_env_reset(void);
const unit_env *unit_env_get(void);
void flight_env_reset(void);

void read_switches(msim_state *s, unit_switches *w);

// One unit's pass through the loop: the unit, its context and its perception.
struct unit_step {
    msim_state *s;
    int k;
    world3d_actor *a;
    combat_unit *u;
    ai_mech *ai;
    const unit_switches *w;
    float dt_s, e; // the step in seconds and in ticks
    int g;         // the unit's group table
    int cur;       // the table's current node, -1 none
    int leader;    // the group's leader, -1 none
    bool follows;  // the unit follows the player (the player's own lance)
    int t;         // the target index (-1 when none was found)
    float target_y;
    float goal_x, goal_z;
    ai_perception p;
};

float unit_x(const unit_step *c);

float unit_z(const unit_step *c);

bool immobile(const world3d_actor *a);

bool flying(const msim_state *s, int k);

void clear_drive(ai_mech *ai);

void clear_jets(ai_mech *ai);

// The unit decides.
void unit_decide(unit_step *c);

// msim_move.cpp

// Decision, movement, contacts and collision of every unit (stage 15).
void units_update(msim_state *s, float dt_s);

// Animation and pose of every actor (stage 16).
void pose_units(msim_state *s, float dt_s);

// msim_weapons.cpp

static const float WEAPON_DEG2RAD = 3.1415927f / 180.0f;

// msim_broad.cpp

// The units' broad phase. A grid files unit slots (0 the player, k + 1 unit k) by the place and reach their
// query reads, each in the cells its reach, widened by a pad far above any rounding, covers. A query gives
// the mask of every slot filed in the cells it covers: all that its own test could accept and more, so
// that the caller runs that test on the masked slots alone, in index order, and finds what a loop over
// every unit finds. A grid is on only within the stage that filled it; outside, callers loop over all.
struct grid_disc {
    float x, z;    // cm
    float reach;   // cm
    int32_t filed; // 0: the slot can be met by nothing
};
struct unit_grid {
    int32_t on;           // filled for the stage that runs
    int32_t slots, words; // slots filed; 64-bit words of one cell's mask
    float x0, z0, cell;   // cm: the corner of cell 0, 0 and the cell's edge; the edge cells reach out for ever
    float inv;            // 1 / cell
    int32_t w, h;         // cells
    uint64_t *bits;       // cell (cx, cz) at (cz * w + cx) * words
    int32_t (*box)[4];    // per slot: the cells x0, x1, z0, z1 it is filed in (x0 > x1: none)
    size_t bits_cap, box_cap;
};
// Files every slot afresh over a grid that fits their places; false (and the grid off) without memory.
bool grid_build(unit_grid *g, int slots, const grid_disc *discs);
// Files every slot again, in the cells there are while the places still fit them, else over a new grid.
bool grid_refresh(unit_grid *g, int slots, const grid_disc *discs);
// Files one slot again at its new place or reach.
void grid_file(unit_grid *g, int slot, const grid_disc &d);
// The slots filed in the cells of the rectangle x0..x1, z0..z1 (cm) into mask (g->words words).
void grid_box(const unit_grid *g, float x0, float x1, float z0, float z1, uint64_t *mask);
// The slots filed in the cells within `widen` of the segment a..b (x, z in cm); false for a segment or
// width that is not finite (then mask is not written).
bool grid_segment(const unit_grid *g, const float a[2], const float b[2], float widen, uint64_t *mask);
// The first slot from `from` (0 or more) on set in mask, -1 none; inline, as it is asked once a candidate.
inline int grid_next(const uint64_t *mask, int words, int from)
{
    int i = from >> 6;
    if (i >= words) {
        return -1;
    }
    uint64_t m = mask[i] & (~0ull << (from & 63));
    while (m == 0) {
        if (++i >= words) {
            return -1;
        }
        m = mask[i];
    }
    return i * 64 + std::countr_zero(m);
}

// Below this many units a loop over all of them costs less than keeping the grids (24; the tests set it
// to run a mission both ways).
extern int32_t broad_min_units;
// Whether the state has units enough for the grids to be kept: asked before any grid is looked up.
inline bool broad_worth(const msim_state *s)
{
    return s->unit_count >= broad_min_units;
}
enum {
    BROAD_BODY, // the units' bodies for the contacts, while the units move
    BROAD_HULL, // the hit models for the aim rays and the shot and fire-line tests, in the combat step
};
// The grids go with the state: made at set-up, freed with it (a state built by other means has none).
void broad_new(msim_state *s);
void broad_free(msim_state *s);
// The grid `which`, null without one; broad_on gives it only while it is on.
unit_grid *broad_grid(msim_state *s, int which);
const unit_grid *broad_on(const msim_state *s, int which);
void broad_off(msim_state *s, int which);
// The places of a refresh of grid `which`: an array of unit_count + 1 discs for the caller to fill, hand to
// grid_refresh and free; null, with the grid off, when the grid is missing, not `usable` or too small a
// mission is flown, or the array cannot be had.
grid_disc *broad_discs(msim_state *s, int which, bool usable, unit_grid **grid);
// The bodies' grid for the movement stage; each unit is filed again once it has moved.
void broad_body_begin(msim_state *s);
void broad_body_moved(msim_state *s, int k);
// The bodies' grid's mask of the slots in the stage's roster (and the player's), null unless the grid is on
// for a roster of this many units.
const uint64_t *broad_body_live(const msim_state *s, int roster_count);
// The hit models' grid for the combat step, from its firing stage to its end (no unit moves in between).
void broad_hull_begin(msim_state *s);
// The enemy pickers' lists of the stage's roster: its units of side 0 and of side 1, each in index order, all
// of them and those with a model (the roster's records say which), for the pickers to scan the one side
// whose units can be their enemies, and its units by group table. Each listed unit's place is filed with it
// (only a unit's own update moves it: filed again after it, read from the unit during it).
struct broad_picks {
    int32_t *units;          // the lists one after the other
    int32_t start[5];        // list i (2 side + model) from units + start[i] to units + start[i + 1]
    int32_t *tabled;         // the roster's units by group table, each table's in index order
    int32_t table_start[MTBL_MAX_TABLES + 1]; // table t from tabled + table_start[t] (every table in range)
    float (*place)[2];       // place[i]: x and z of the unit at units[i] in the side lists, as last filed
    int32_t (*listed)[2];    // listed[k]: where unit k is in its side's lists of all and with a model (-1 not)
    int32_t moving;          // the unit that moves (-1 none): its place is read from the unit
    msim_roster_unit *entry; // entry[k]: the roster's record of unit k, for the units listed
    int32_t count;           // the roster's units
    int32_t others;          // of a side other than 0, 1 and 2 or a table out of range (then the pickers loop
                             // over every unit)
    int32_t on;
    size_t cap;
};
// The lists for the stage whose roster was just taken, on until broad_pick_end. In the movement stage
// broad_units_moving names the unit about to move and broad_body_moved files its place again after.
void broad_pick_begin(msim_state *s);
void broad_pick_end(msim_state *s);
void broad_units_moving(msim_state *s, int k);
// The place x, z of the unit at list position i (unit k) as the pickers read it.
inline void pick_place(const msim_state *s, const broad_picks *p, int i, int k, float *x, float *z)
{
    if (k == p->moving) {
        *x = actor_x(s, k);
        *z = actor_z(s, k);
    } else {
        *x = p->place[i][0];
        *z = p->place[i][1];
    }
}
// The lists while they are on for the roster that runs, else null.
const broad_picks *broad_picks_on(const msim_state *s);
