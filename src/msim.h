// msim -- the simulation state record and the step.
//
// All mutable state of one mission lives in one msim_state record, g_sim. The
// mission host passes its address to every simulation operation; mission
// set-up fills it, msim_step advances it, mission teardown releases the heap
// blocks it owns. The simulation answers the host only through the eight hook
// slots in msim_hooks, which the host sets right after set-up; each is called
// only when set, with its user pointer (never set, so null) first.
//
// The conventions every simulation module shares (arithmetic, rounding, the
// generator, tick conversions, weapon tables) are in sim.h, included here so
// that the step's callers see them too; the modules below the step include
// sim.h and never this header.
//
// Records owned by modules not in this header (unit models, actors, shots,
// area effects, animated world objects, effect tables and pool, AI records)
// are declared here only by name and held through pointers; their modules
// define them. The combat record (combat.h) and the mission-logic state
// (mtbl.h) are defined by the modules that fill them; the collision model, the
// buildings and the debris pieces are defined here, because this module builds
// and queries them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "anim.h"
#include "combat.h"
#include "mtbl.h"
#include "sim.h"

struct prj_archive;
struct world3d_actor; // one placed unit (mech3d)
struct mech3d_repr;   // a unit or world model (mech3d)
struct mech3d_part;   // one part of a model (mech3d)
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
    MSIM_CAREER_SIZE = 80,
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
// Collision model records (built by msim_set_world, read by the queries)
//
// Boxes of collision objects are six floats interleaved: minimum x, maximum x,
// minimum y, maximum y, minimum z, maximum z. Spheres are centre x, y, z and
// radius. World coordinates are cm.

enum {
    MSIM_CPOLY_VERTS = 7,     // vertices kept per collision polygon
    MSIM_GATHER_MAX = 4096,   // object indices one grid gather writes at most
    MSIM_QT_LEAF_MAX = 25,    // polygons a quadtree leaf lists before it splits
    MSIM_QT_MAX_DEPTH = 64,   // a quadtree node this deep is a leaf whatever it holds
    MSIM_GRID_CELL = 5000,    // grid cell edge (50 m)
    MSIM_GRID_MAX_SIDE = 4096,
    // A model whose grid or grid entries would pass these is refused as a whole.
    MSIM_GRID_MAX_CELLS = 1 << 20,   // a 51 km square
    MSIM_GRID_MAX_ENTRIES = 1 << 22, // object indices over all cells
};

// One wall: the world box of a kind-1 part (its top only in y).
struct msim_wall {
    float min_x, max_x, min_z, max_z, max_y;
};

// One grid cell: the collision objects whose box overlaps it.
struct msim_cell {
    int32_t *items; // indices into cobjs
    int32_t count;
    int32_t cap;
};

// One collision object, made from one world part.
struct msim_cobj {
    int32_t part;    // world part index
    int32_t kind;    // the part's kind 0..9
    int32_t moving;  // copy of the part's path_driven flag
    float box[6];    // world box of the mesh at build time
    float centre[3]; // centre of that box
    float radius;    // largest distance from centre to a world vertex
    float local_centre[3];
    float local_radius;
    int32_t first_poly; // the object's polygons in polys
    int32_t poly_count;
    int32_t qt_root; // quadtree root node, -1 none
};

// One face of a part in world space.
struct msim_cpoly {
    float v[MSIM_CPOLY_VERTS][3];
    int32_t n;          // vertices used, at most 7
    float fnormal[3];   // unit normal
    float lo[3];        // minimum x, y, z of the vertices
    float hi[3];        // maximum x, y, z
    int32_t inormal[3]; // the DOS game's integer plane normal, length 2^29
};

// One quadtree node; child k covers the upper half in x when bit 0 of k is
// set and the upper half in z when bit 1 is set.
struct msim_qt_node {
    float box[6];
    int32_t child[4]; // -1 none
    int32_t item_count;
    int32_t first_item; // index into qt_items
};

// The collision model of a mission (owned by the state, freed by terrain_free).
struct msim_terrain {
    msim_wall *walls;
    int32_t wall_count;
    float origin_x, origin_z; // the grid's corner: smallest x and z of the world bounds
    float cell;               // grid cell edge, always 5000
    int32_t grid_w, grid_h;   // cells along x and z, each at most 4096
    int32_t *bld_of_part;     // building owning each world part, -1 none
    int32_t *stamps;          // query stamp per world part
    int32_t stamp;            // current stamp, one more per gather
    int32_t part_count;       // world parts when the model was built
    int32_t *mov_part;        // world part of each moving object
    float (*mov_box)[6];      // its current box: min x, y, z, max x, y, z; all -1e30 none
    int32_t mov_count;
    msim_cobj *cobjs; // in collision order
    int32_t cobj_count;
    msim_cpoly *polys;
    int32_t poly_count, poly_cap;
    msim_qt_node *qt_nodes;
    int32_t qt_count, qt_cap;
    int32_t *qt_items;
    int32_t qt_item_count, qt_item_cap;
    msim_cell *cells; // grid_w x grid_h, row-major by z; null without an object grid
    // The objects every gather adds wherever they lie (moving ones and kind 6),
    // ascending, so that a gather need not scan all objects for them.
    int32_t *always;
    int32_t always_count;
    // For the shot tests: the parts a path moves, of the kinds a shot meets (ascending); the static objects
    // a shot meets by their sphere alone (kinds 3, 6, 8, 9, ascending), each with the cells x0, x1, z0, z1 it
    // lies in; shot_lists 0 when they could not be made (the shot tests then look at everything).
    int32_t *shot_moving;
    int32_t shot_moving_count;
    int32_t *shot_round;
    int32_t (*shot_round_cells)[4];
    int32_t shot_round_count;
    int32_t shot_lists;
    uint32_t serial; // differs between the collision models one process builds
    struct msim_reuse *reuse; // owned: what a rebuild of the same world may take over, null none
};

// One building (a world object that can be destroyed).
struct msim_bld {
    int32_t intact;    // world part of the intact model
    int32_t destroyed; // world part of the rubble, -1 none
    int32_t hp;        // hit points; MSIM_BLD_SOLID cannot be destroyed; 0 destroyed
    int32_t type;      // GT word at 18; class (type & 0xF0) 0xB0: the small destruction effect
    int32_t tag;
    int32_t side; // 2 when the block's affiliation is missing or above 63
    int32_t flags; // GT word at 20
    char name[23];
    char label[23];
    float box_min[3]; // world box of the intact model's first object
    float box_max[3];
    int32_t visited; // 1 once the player has inspected it (visit and finish nodes count it)
};

enum { MSIM_BLD_SOLID = 0x7FFFFFFF };

// One flying piece of debris (moved by the debris step; buildings throw kind 3).
struct msim_debris {
    int32_t kind; // 0, 1 explosion chunks; 2 a blown-off unit part; 3 a thrown building piece
    int32_t unit; // kind 2: the unit (-1 player); kind 3: -2
    int32_t part; // kind 2: part of that unit's model; kind 3: world part
    float pos[3];
    float vel[3]; // cm per tick
    float rot[3];
    float spin[3];  // per tick
    int32_t expires; // tick
    int32_t moving;  // 1 while it flies
};

// Aim records (aiming and targeting, below): an integer servo that moves its
// value toward its goal over `duration` ticks, and the convergence record of
// one shooter, two servos: A drifts back to 500 m over 3640 ticks, B follows A
// within 36 ticks.
struct aim_servo {
    int32_t t;        // tick of the last update
    int32_t goal;     // cm
    int32_t value;    // cm
    int32_t duration; // ticks; 0 acts as 1
};

struct msim_aim {
    aim_servo a;
    aim_servo b;
    int32_t ready; // 1 once set up on first use
};

// ---------------------------------------------------------------------------
// The state record
//
// A plain record of fixed size. Per-unit arrays are heap blocks owned by the
// record with one element per actor (at least one), allocated by mission
// set-up and released at teardown; a stage whose array is absent does nothing.
// Unit k is actor k of the host's array; -1 stands for the player wherever a
// unit index is stored.

// A unit of the roster, with its group, side and whether it has a model:
// what no stage of a step changes.
struct msim_roster_unit {
    int32_t unit, table, side, has_model;
};

struct msim_target_memo;
struct msim_broad; // the units' grids of the near-unit queries (msim_broad.cpp)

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
    // Per-unit hide table: a unit marked non-zero is hidden from the player's
    // targeting (free targeting aside). Null when the mission has none; the
    // step neither reads nor hashes it.
    uint8_t *unit_hidden;
    combat_unit player_unit;

    // player input, written by the host every frame
    int32_t fire_held;
    uint32_t trigger_mask; // one bit per weapon slot
    int32_t player_target; // unit under the reticle, -1 none
    int32_t nav_selected;  // nav point the player has selected, -1 none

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
    // collision scratch of msim_set_world: the collision order and the line-of-sight boxes
    int32_t *corder;      // per world part: 0 unplaced, else its number in mission-file order
    int32_t corder_count; // parts the order was made for
    int32_t corder_seen1; // OBJ records counted by the first pass
    int32_t corder_seen;  // by both passes
    float (*los_box)[4];  // min x, max x, min z, max z
    int32_t *los_part;    // world part of each box
    int32_t los_count;
    struct msim_mesh_cache *mesh_cache; // owned: placed meshes of world parts for ray tests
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
    int32_t player_hit;      // 1 while the effect of a hit on the living player is reported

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
    float player_move[4];   // the player's velocity per tick (x, y, z), written by the host; one spare word

    int32_t fx_lights;

    // per-unit AI targeting (owned arrays)
    int32_t *unit_target;
    int32_t *attacking;
    int32_t *asleep;
    int32_t (*flank)[8];
    // The units alive at the start of the stage that runs (roster_on set),
    // in index order; the live-unit scans look at these alone.
    msim_roster_unit *roster;
    int32_t roster_count;
    int32_t roster_on;
    int32_t *roster_leader; // per group table: its leader found in the stage, -2 not yet asked
    // What each node's target name stands for, made at its first count (owned).
    msim_target_memo *target_memo;
    // The grids of units the near-unit queries read within a stage (owned; made at set-up).
    msim_broad *broad;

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
    // The eye sphere around player_eye: with its flag set, an external camera
    // inside the radius does not show the player's own model.
    int32_t eye_sphere_set;
    float eye_sphere_radius;
    int32_t reticle_actor;
    int32_t reticle_bld;
    msim_aim player_aim;    // the player's convergence record (zero: set up on first use)
    float player_aim_range; // cm, the player's convergence range from the last aim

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
    int32_t clist_scrub; // scrub anchors stamped up to this sequence number are shown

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

    // movement: the player's nav obstacle avoidance and the units' drawing offsets
    int32_t pav_side;   // 1, -1, 0 idle
    int32_t pav_active; // 1 while an obstacle is being avoided
    float pav_next;     // tick of the next probe
    float pav_len;      // probe length factor last used (length 5000 x factor)
    float *draw_offset; // per unit, cm over jet_y; null none

    // written by the host's key commands; the step does not read them
    int32_t player_self_destruct; // the pilot set off the self-destruct
    float power_up_countdown;     // ticks to the end of a restart's power-up, negative (set at the restart)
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
// Collision model: build and detail-level hulls
//
// msim_set_world builds the model from the world list (the world objects of
// the mission's block files) and holds the list as world_parts; the host calls
// it once after set-up, the step again whenever its rebuild flag is set. With
// another list (or one of another length) it also renumbers the collision
// order, reloads the animated objects and rebuilds the buildings. On any
// failure the model is simply absent and every query answers "nothing".
// msim_world_free releases everything msim_set_world made (mission teardown
// calls it).

void msim_set_world(msim_state *s, mech3d_repr *world);
void msim_world_free(msim_state *s);
// Frees a model and everything it owns; null is fine.
void terrain_free(msim_terrain *model);
// Current boxes of the moving objects and of the moving line-of-sight boxes.
void mov_refresh(msim_state *s);
// Current box (interleaved) and sphere of a collision object: 1, or 0 when it has none now.
int cobj_now(const msim_state *s, const msim_cobj *cobj, float box[6], float sphere[4]);
// A model vertex of a world part in world space.
void part_vertex(const mech3d_part *part, int32_t x, int32_t y, int32_t z, float out[3]);
// World box of a part's mesh: 0, or -1 with lo = 1e30 and hi = -1e30 without geometry.
int part_box(const mech3d_part *part, float lo[3], float hi[3]);
// Polygon builders: a collision polygon of face `face` of the part's mesh with
// the given world normal; the world normal of a face (1, or 0 for a
// degenerate face without a stored normal); the DOS integer plane normal of
// three integer points (its magnitude exponent, 0 and (-1, -1, -1) when they
// are collinear).
void cpoly_fill(msim_cpoly *poly, const mech3d_part *part, int face, const float fnormal[3]);
int eng_poly_normal(const mech3d_part *part, int face, float out[3]);
int dos_plane_normal(const int32_t p1[3], const int32_t p2[3], const int32_t p3[3], int32_t out[3]);
// Chooses every unit's collision representation from the viewer's distance
// and loads and poses the hulls it needs (last stage of the step).
void collision_lods(msim_state *s);
// The unit's collision representation: 0 full model, 1..3 a hull (0 out of range).
int msim_unit_repr(const msim_state *s, int unit);
// The model to test hits of unit `unit` (a valid index) against.
mech3d_repr *msim_unit_hull(msim_state *s, int unit);

// ---------------------------------------------------------------------------
// Collision, line-of-sight and ground queries (read-only; "nothing" without a model)

// A query segment; clipping at t makes end = start + dir x t and length t.
struct eseg {
    float start[3];
    float end[3];
    float delta[3];
    float dir[3]; // unit direction, all 0 for a zero length
    float length;
};

// The unit whose part the last probe_engine_ex hit: -1 the player, -2 none.
extern int probe_unit_hit;

void eseg_set(eseg *seg, const float start[3], const float end[3]);
// Entry distance into a box and its axis (0 x, 1 y, 2 z): 1, or 0 for a miss.
int eseg_slab(const eseg *seg, const float box[6], float *t, int *axis);
// Entry distance into a sphere: 10 when the start is inside, 3.4e38 for no hit.
float eseg_sphere(const float sphere[4], const eseg *seg);
// 1 when the sphere lies behind the start of start..end (DOS broad test).
int dos_broad_reject(const float sphere[4], const float start[3], const float end[3]);
// 1 when (pu, pw) lies in the polygon projected on axes u and w (DOS rounding).
int cpoly_in(const msim_cpoly *poly, int u, int w, float pu, float pw);
// Segment against a polygon: 1 on a hit, the segment clipped there.
int eseg_poly(const msim_cpoly *poly, eseg *seg, float normal[3]);
// Segment against a quadtree from node: 1 on a hit, the segment clipped there.
int qt_seg(const msim_terrain *model, int node, eseg *seg, float normal[3]);
// Ground in a quadtree under (x, z): 0 outside the node, else 1 with the height
// and the polygon's normal (null when no polygon holds the point: height 0).
int qt_ground(const msim_terrain *model, int node, float x, float z, float *height, const float **normal);
// Collision objects whose grid cells meet the rectangle, plus every moving and
// kind-6 object: the count written to out (at most 4096), ascending.
int clist_near(msim_state *s, float x0, float z0, float x1, float z1, int32_t *out);
// First object hit by start..end (mode 0 plain, 1 movement test, 2 DOS probe):
// 1 with the distance, normal and object index, else 0.
int clist_seg(msim_state *s, const float start[3], const float end[3], int mode, float *t, float normal[3],
              int *object);
// Ground height under (x, z) for a body at height y; normal may be null.
float msim_ground_n(msim_state *s, float x, float z, float y, float normal[3]);
float msim_ground(msim_state *s, float x, float z, float y);
// Segment start..start+delta against a part's mesh (double-sided triangles):
// its location (3 when it has none) with the fraction in t, or 0.
int seg_mech(const mech3d_part *part, const float start[3], const float delta[3], float *t);
// Frees the placed-mesh cache the ray tests keep of the world parts (msim_world_free calls it).
void mesh_cache_free(msim_state *s);
// 1 when a tall static object blocks the sight line a..b.
int los_blocked(msim_state *s, const float a[3], const float b[3]);
// A probe from unit `unit` (-1 player, -2 none) along a..b: 0 nothing, 1 a
// world object, 2 a unit's part; *x, *z the centre of what it hit.
int probe_engine_ex(msim_state *s, int unit, const float a[3], const float b[3], int dos, int *climbable,
                    float *x, float *z);
int msim_test_probe(msim_state *s, const float a[3], const float b[3], float *x, float *z);
// 1 when a wall covers (x, z); normal (may be null) points out of the nearest side.
int msim_wall_at(msim_state *s, float x, float z, float normal[3]);

// ---------------------------------------------------------------------------
// Movement, speed and unit contacts

// Octagonal length (4 x largest + the two others) / 4.
float msim_dos_len(float x, float y, float z);
float msim_servo(float value, float goal, float divisor, float rate);
// Angle servo in degrees; the result lies in [-180, 180].
float msim_twist_round(float current, float goal, float divisor, float rate);
// Throttle (fraction of full) and speeds one step toward the demand.
void msim_drive_step(float *throttle, float *speed, float *shown, float demand, float gain, float top,
                     int engaged, int fast, float dt);
float msim_throttle_preset(int k);
// Top speed under gravity g (16.16 fixed point as the DOS game computes it).
float msim_top_speed(int speed, float gravity);
// The two jump-jet drag coefficients for thrust and top speed.
void msim_jet_drag(float thrust, float top, float *c1, float *c2);
float msim_leg_demand(float demand, float slope, int moving, float speed, int airborne, int override,
                      float override_value);
float msim_draw_y(const msim_state *s, int unit);
// Contact sphere and velocity per tick of unit `unit` (-1 the player): 1, or 0 when dead.
int unit_sphere(const msim_state *s, int unit, float centre[3], float *radius, float vel[3]);
// Nearest body that a body moving from a to b runs into: its unit index, -1
// the player, -2 none.
int msim_unit_contact(const msim_state *s, int self, const float a[3], const float b[3], float normal[3],
                      float centre[3], float *distance, float vel[3]);
int msim_unit_inside(const msim_state *s, int self, int other, const float p[3], float normal[3],
                     float centre[3], float *distance, float vel[3]);
// DOS integer retest of a contact: 1 when b lies within r of c.
int msim_contact_retest(const msim_state *unused, const float b[3], const float c[3], float r);
// The player's nav obstacle avoidance: 1 when it steers (turn in 1/1024 units).
int msim_player_avoid(msim_state *s, float heading, float vx, float vz, float throttle, int reverse, int stopped,
                      float bearing_error, float cruise, int *active, float *turn, float *throttle_out);

// ---------------------------------------------------------------------------
// Buildings

// Rebuilds the building table from the GT records of the world's block files.
void buildings_init(msim_state *s, mech3d_repr *world);
// Damages building b (attacker: unit index, -1 the player, other negative none).
void building_damage(msim_state *s, int b, float amount, int attacker, const float point[3]);
void building_swap(msim_state *s, int b);
void msim_damage_building(msim_state *s, int b, float amount);
// Damage to the building the last move test ran into, from its speed.
void msim_impact_damage(msim_state *s, int attacker, float speed);
int msim_impact_destructible(const msim_state *s);
// Centre of an intact, visible building: 1 / 0.
int thing_point(const msim_state *s, int b, float out[3]);
int msim_thing_point(const msim_state *s, int b, float out[3]);
int msim_thing_sphere(const msim_state *s, int b, float centre[3], float *radius);

// ---------------------------------------------------------------------------
// Collision move tests
//
// A body is vertical: base height y, a test line at y + step, a radius. The
// last blocking contact stays in the records below until the next test; read
// them right after the call of interest. msim_contact_reset clears them and
// probe_unit_hit again (mission set-up and teardown call it), so no pointer
// into a freed world list survives a mission and a second mission starts as
// the first did.

extern int g_block_id;              // world part that blocked, -1 none
extern float g_block_n[3];          // surface normal of the contact
extern mech3d_part *g_block_what;   // the blocking part, null none
extern int g_hit_kind;              // 0 none, 1 along the test line, 2 a kind-6 sphere
extern float g_hit_at[4];           // the blocking object's sphere
extern float g_hit_t;               // distance along the test line (kind 1)
extern float g_hit_ext;             // extension beyond the end point of the last line test
extern float g_push[3];             // point on the sphere to push the body to (kind 2)
extern float g_impact_at[4];        // g_hit_at of msim_world_impact3's first contact
extern int g_impact_part;           // g_block_id of that contact, -1 none

void msim_contact_reset(void);
// 1 when the body can move from (ax, y, az) to (bx, y + dy, bz), 0 when blocked.
int msim_can_move(msim_state *s, float ax, float az, float bx, float bz, float y, float dy, float step,
                  float radius);
int msim_can_step_hr(msim_state *s, float ax, float az, float bx, float bz, float y, float step, float radius);
int msim_can_step(msim_state *s, float ax, float az, float bx, float bz, float y);
// A move with contact response: 0 free (nothing changed), else bit 0 a second
// object stopped the slide and bit 1 the body came to rest on a surface; the
// target, the vertical move and the speeds are rewritten. side may be null.
int msim_world_impact3(msim_state *s, float ax, float az, float *bx, float *bz, float y, float *dy, float step,
                       float radius, float heading, float *forward, float *side, float *vertical);
int msim_world_impact(msim_state *s, float ax, float az, float *bx, float *bz, float y, float step, float radius,
                      float ignored, float heading, float *forward, float *side);
void msim_block_normal(float out[3]);
mech3d_part *msim_block_what(void);

// ---------------------------------------------------------------------------
// Mission end: outcome text, ending at once, the player's restart, the results and career files
//
// The mission host writes two files when the simulation reports over, or when
// the player leaves the game from the mission: the results file KZ7MSN.CFG
// (outcome, end time and the shown objectives of logic table 0) and the
// career file KZ7CAR.CFG (the byte-packed counters of msim_career and the
// pilot's status). The shell's debriefing reads both. Each is written whole
// into a temporary file beside it and moved over the old one, so a reader
// never sees a partial file.

enum {
    MSIM_RESULTS_SIZE = 2516, // bytes of KZ7MSN.CFG
    MSIM_RESULTS_HEAD = 20,   // bytes before the first objective row
    MSIM_RESULT_ROWS = 48,
    MSIM_RESULT_ROW_SIZE = 52,
    MSIM_RESULT_TEXT = 32, // text bytes of a row, not terminated when full
    MSIM_CAREER_STATUS = 29, // byte of the pilot's status in KZ7CAR.CFG
};

// One objective of the results file: a shown node of logic table 0.
struct msim_objective_row {
    uint8_t status;  // 1 succeeded
    int32_t type;    // objective type: 0 default, 1 primary, 2 secondary, 4 tertiary, 8 return
    int32_t started; // whole seconds (24 bits), -1 not started
    int32_t ended;   // whole seconds (24 bits), -1 none
    uint8_t marked;  // 1 required for the table's result
    char text[MSIM_RESULT_TEXT]; // zero-padded; all 32 bytes used by a long text
};

// The results record (KZ7MSN.CFG, little-endian on disk).
struct msim_results {
    char magic[4];     // "KZ7M"
    int32_t count;     // rows, 0..48
    uint32_t end_time; // whole seconds of table 0's result time, low 24 bits; 0xFFFFFF none
    uint8_t end_flag;  // 0 with a time, 0xFF without
    int32_t outcome;   // 0 none, 2 success, 3 failure, 4 time exceeded
    msim_objective_row rows[MSIM_RESULT_ROWS];
};

// The text of the state's outcome ("Mission successful", "Mission failed",
// "Mission time exceeded"), or null for any other outcome.
const char *msim_outcome_text(const msim_state *s);

// Ends the mission at once (the player quits or leaves): the ending begins if
// it has not, and the mission is over now. The outcome is left as it is.
void msim_end_now(msim_state *s);

// The player restarts the unit after a heat shutdown: 1 when the restart was
// taken (the power-up sequence ends 6 to 8 s from now), 0 changing nothing
// when the unit is not shut down, is destroyed, or a pending shutdown is not
// overridden.
int msim_player_restart(msim_state *s);

// Builds the results record from the logic and the outcome.
void msim_results_build(const msim_state *s, msim_results *out);
// The 2,516 bytes of the file.
void msim_results_encode(const msim_results *r, uint8_t out[MSIM_RESULTS_SIZE]);
// Builds and writes the results file: 0, or -1 (folder missing or unwritable,
// short write) leaving the old file or none.
int msim_write_results(const msim_state *s, const char *path);

// Writes the 80 career bytes with the pilot's status at byte 29 (2 ejected,
// 4 ejection aborted or destroyed, else 1; the state's own copy keeps 0 there): 0, or -1 as msim_write_results.
int msim_write_career(const msim_state *s, const char *path);

// ---------------------------------------------------------------------------
// Mission-logic glue and AI task assignment
//
// The logic tables know nothing of the world: cb_targets, cb_finished and
// cb_started (handed to mtbl_logic_step with the state as user pointer) count
// and test a node's targets and announce its completion. node_assign and
// group_assign turn a group table's current node, or a posted enemy, into AI
// tasks; the pickers and task positions serve the per-unit update. Everything
// runs inside the step; random draws come from the state's rng.
//
// Target handles: high 16 bits the kind, low 16 bits the index: 0x1xxxx nav
// point, 0x20000 the player, 0x2xxxx with index k + 1 unit k, 0x4xxxx
// building. Target indices: k >= 0 unit k, -1 the player, -2 none, -3 a nav
// point or building task. A unit's side is 0 when its actor is friendly,
// else its alliance (1 hostile, 2 neutral); the player is side 0; two sides
// are enemies when they differ and neither is 2. A unit is alive unless its
// combat record (unit_valid set) is dead. Targets match a node by type bits
// in the logic's kind space: a nav point carries its kinds word; units,
// buildings and the player carry every bit, so their name alone decides.

enum {
    MSIM_HANDLE_NAV = 0x10000,
    MSIM_HANDLE_UNIT = 0x20000, // alone the player; | (k + 1) unit k
    MSIM_HANDLE_BLD = 0x40000,
    MSIM_TARGET_PLAYER = -1,
    MSIM_TARGET_NONE = -2,
    MSIM_TARGET_PLACE = -3,
};

// The logic's callbacks; user is the msim_state. cb_targets returns the
// number of targets named `name` (at most 16) and stores how many satisfy the
// kind; a null name gives 0 and 0.
int cb_targets(void *user, int table, int node, uint32_t kind, const char *name, int *satisfied);
void cb_finished(void *user, int table, int node, int ok);
void cb_started(void *user, int table, int node);

// The unit index of group `group`'s leader: its first live unit with the
// leader flag, else its first live unit; -1 none.
int group_leader(const msim_state *s, int group);
// Applies table `table`'s current node to one unit of the group (leader:
// the leader's unit index).
void node_assign(msim_state *s, int table, int leader);
// Sends one unit of `group` (unit: a preferred unit, or -1) against target
// (a unit index, -1 the player).
void group_assign(msim_state *s, int group, int unit, int target);
// 1 when the unit may take an attack task.
int assign_ok(const msim_state *s, int unit);
// The target index of the unit's nearest enemy, or -2; *nearest (may be null)
// gets the 2-D distance of the nearest enemy of any kind (1e30 when none).
int c7_pick(const msim_state *s, int unit, float *nearest);
// 1 when the unit has an enemy: its position, heading, model top height and
// target index (outputs may be null).
int pick_enemy(const msim_state *s, int unit, float *x, float *z, float *y, float *heading, float *top,
               int *index);
// 1 when the handle names an existing, live target: its position and radius (cm).
int task_pos(const msim_state *s, int32_t handle, float pos[3], float *radius);
// Appends up to four guard waypoints around the handle's target.
void guard_enter(const msim_state *s, ai_mech *ai, int32_t handle);
// 1 when target `index` of kind (1 nav point, 2 unit or -1 the player, 4
// building) is within range of table `table`'s reference point (the player
// for table 0, else the group's leader). A nav point reached by the player
// after the start-up phase is marked reached.
int tgt_within(msim_state *s, int table, int kind, int index);
// 1 when the unit may act (powered up, not shut down, awake, not resting); ai may be null.
int unit_up(const msim_state *s, int unit, const ai_mech *ai);
// Wakes a sleeping unit: its power-up ends 6 to 8 s from now, with its sound.
void ai_wake(msim_state *s, int unit);
// The power-up sound of a unit (and, for a hostile one after the start-up
// phase, the command computer's warning).
void unit_startup_sound(msim_state *s, int unit);

// ---------------------------------------------------------------------------
// Lance commands, formations and unit reports
//
// The player leads a lance: member n (from 1) is the n-th unit, in unit
// order, whose actor is friendly and of group 0; member 1 reports as
// "Point 2", member 2 as "Point 3", member 0 stands for all members. A
// command code is the AI state it orders: 2 attack the target, 3 toggle
// acting on its own, 5 form up, 7 patrol around the target, 8 run away, 11
// shut down. The reports go to the cc_message hook (the member's clip in the
// low 16 bits, the report's in the high) and to sim_log. unit_messages runs
// once per step (after debris, before the logic) and counts and reports every
// death exactly once.

enum {
    MSIM_STATUS_COUNT = 14,   // entries of MSIM_STATUS_TEXT
    MSIM_FORMATION_COUNT = 6, // formations 0..5
};

// Member status texts (each with a trailing blank): entry k + 1 for AI state
// k, 13 a destroyed member, 0 no member.
extern const char *const MSIM_STATUS_TEXT[MSIM_STATUS_COUNT];
// Formation names 0..5 as the command computer shows them, then "No Formation".
extern const char *const MSIM_FORMATION_TEXT[MSIM_FORMATION_COUNT + 1];

// Orders member (0 all) with command code against target (a unit index, -1
// none): 1 done, 0 refused without any change (no lance or AI records, no
// such live member, a code outside the table, or for codes 2 and 7 a target
// that is not a live unit with a combat record).
int msim_command(msim_state *s, int member, int code, int target);
// Lance formation 0..5: every member takes its slot of the archive's
// formation record. 0, or -1 for another value or without an archive.
int msim_set_formation(msim_state *s, int formation);
// The unit index of member n, -1 when there is none or it is destroyed.
int msim_point_actor(const msim_state *s, int n);
// The index into MSIM_STATUS_TEXT for member n.
int msim_point_status(const msim_state *s, int n);
// Sends report row 0..10 for member (0, 1, 2 speak as their point).
void msim_order_message(msim_state *s, int member, int row);
// Counts and reports the deaths of the step (career counters, kill messages, members' reports).
void unit_messages(msim_state *s);
// Test action: wakes unit `unit` (on) or puts it to sleep; other indices are ignored.
void msim_test_power(msim_state *s, int unit, int on);

// ---------------------------------------------------------------------------
// Mission set-up and teardown
//
// msim_init clears the record and fills it for one mission: planet, option
// files (KZ7DIF.CFG, KZ7SND.CFG, USERSTAR.BWD through the data roots), unit
// rules and models, effects, AI and logic tables, nav points and the player's
// start. It first puts every module's process-wide state back to its start,
// so two missions in one process behave as two processes would. The host then
// sets the hooks and builds the collision world (msim_set_world), steps the
// mission, and calls msim_free before it frees the actor array, which the
// record only borrows. actors is the host's array of actor_count actors;
// mission names the mission's world record ("<code>SCN1").
//
// msim_init returns 0, or -1 when the unit blocks cannot be allocated, the
// mission's own record is missing or damaged, an AIT record is damaged, or
// not even the default unit's loadout can be set up (each but a missing
// record prints one line naming it). On failure nothing of the mission stays
// in the record: it is released and the record holds no unit, so neither a
// step nor msim_free can touch half-built state.
//
// msim_free releases everything set-up and the step allocated, nulls every
// pointer it frees and may be called again (also after a failed init).

// The default unit: the first model of the archive's MTAB "MECH" list (pairs
// of a loadout code and a model name) that the archive holds as a BWD record,
// with its standard loadout "<CODE>00STD", both upper case. 0, or -1 (and
// empty texts) when the list names no such model.
int msim_default_mech(prj_archive *archive, char chassis[17], char loadout[17]);
// The first max models of that list that the archive holds, each with its standard loadout, in list
// order: their count (0 without the list).
int msim_mech_list(prj_archive *archive, char (*chassis)[17], char (*loadout)[17], int max);

int msim_init(msim_state *state, prj_archive *archive, const char *mission, world3d_actor *actors,
              int actor_count);
void msim_free(msim_state *state);

// The step's diagnostic and test switches (KZ7_TEST_KILL, KZ7_SHOT_TRACE, ...)
// are read from the environment here, once, by msim_init; a change to them
// takes effect at the next call.
void msim_env_read(void);

// ---------------------------------------------------------------------------
// Shots and their hit tests against units and world parts
//
// The shot record is what the projectile flight moves and the mission host
// draws; the hit tests below are shared by the flight, the reticle ray and
// the line-of-fire tests. Fractions are of the segment start .. start + move.

// One projectile in flight (the simulation's 116 bytes and a runtime light
// flag; shots[0 .. shot_count - 1] are live).
struct msim_shot {
    float pos[3];        // cm
    float vel[3];        // cm per tick
    float acc[3];        // cm per tick squared
    float life;          // ticks left
    int32_t kind;        // weapon row
    int32_t owner;       // shooter's unit index, -1 the player
    int32_t homing;      // -2 none, -1 the player, a unit index, -1000 - n world object n
    float age;           // ticks flown
    int32_t proximity;   // 1: ends in its next sub-step
    uint32_t seq;        // 1, 2, ... per mission
    float aim_eye[3];    // player's shots: the eye point at firing
    float aim_dir[3];    // player's shots: the torso direction at firing
    int32_t burst_start; // 1 for the first shot of a burst
    int32_t ams_range;   // -1 undecided, 0 never intercepted, 2500 intercepted within 2500 cm
    float cpa;           // closest approach of an AI shot to the player so far, -1 none
    float cpa_at[3];     // that offset in the player's frame (right, up, forward)
    int32_t slot;        // model slot 0..63 within its class
    // Runtime only, after the shot's own 116 bytes (neither hashed nor read by
    // the simulation): the shot lights its surroundings in the quorvane look.
    // Set at spawn when the weapon's look (an effect type) has a light.
    int32_t light;
};

// The nearest unit hull (the player included) met by the segment nearer than
// *fraction, leaving out unit `skip` (-1 the player): 1 with *fraction, *unit
// (-1 the player) and *group (the location hit) rewritten, else 0 and the
// outputs untouched.
int shot_units(msim_state *s, int skip, const float start[3], const float move[3], float *fraction, int *unit,
               int *group);
// The nearest world part met nearer than *fraction: 1 with *fraction and
// *part rewritten, else 0 (also without a world or for a zero move).
int shot_objects(msim_state *s, const float start[3], const float move[3], float *fraction, int *part);
// World part `part` with its sphere (centre, radius) and box against the
// segment of length `length` (|move|): 1 with *fraction, else 0; a hidden part
// or one of a destroyed building is never met.
int shot_one(msim_state *s, int part, const float sphere[4], const float box_min[3], const float box_max[3],
             const float start[3], const float move[3], float length, float *fraction);
// The location a hit on the player lands on: the value of KZ7_TEST_PLHIT_GROUP
// when it is a location word's number 0..8, else `group`.
int msim_test_plhit_group(int group);

// ---------------------------------------------------------------------------
// Aiming and targeting
//
// Units are indices into the actors, -1 the player. Bearings are
// sim_atan2f(dx, dz) in degrees, compared with headings after wrapping into
// -180..180; distances are 2-D from the player unless stated.

// Height of a unit's body centre: jet_y + centre_height (550 without the
// array), jet_y alone for a unit whose altitude is a number; a negative unit
// is the player (jet_y + player_centre_height). 0 for an index past the units.
float unit_centre_y(const msim_state *s, int unit);
// The body centre (x, y, z), always with centre_height added; unit -1 the
// player. Zero for any other index that names no unit.
void unit_centre(const msim_state *s, int unit, float out[3]);
// Moves the servo toward its goal by the ticks since its last update: its new value.
int32_t iservo_step(aim_servo *servo, int32_t now_ticks);
// The convergence range (cm) of a shooter's record at the current clock; a
// hit replaces the drifting range by the measured one (at least 2000 cm).
float aim_range_step(msim_state *s, msim_aim *record, int hit, float range);
// What the ray from origin along the unit direction meets within 150,000 cm
// (units, then world objects): 1 for a unit or building in line of sight,
// else 0; *range gets the distance met (150,000 when nothing). The player as
// shooter (-1) also sets reticle_actor / reticle_bld on a counted hit.
int aim_ray(msim_state *s, int shooter, const float origin[3], const float dir[3], float *range);
// With KZ7_AIM_TRACE set, prints the "AIMHIT" line of a player's shot hitting `hit`.
void aim_trace(msim_state *s, const msim_shot *shot, const char *label, const float hit[3]);
// 1 when a guided weapon of the kind may home on target (-1 the player, k
// unit k): the target is marked and alive; 0 otherwise.
int vkr_drix_lock(const msim_state *s, int weapon_kind, int target);
// Nearest armed, living, not friendly unit within the player's longest weapon
// range (a later one at an equal distance wins): its index with *distance, or
// -1 (*distance then the range).
int msim_nearest_enemy(const msim_state *s, float *distance);
// The armed, living, not friendly unit nearest to the aim direction within
// `cone` degrees (the player's weapon range limits cones above 5 degrees): its
// index with *distance, or -1 leaving *distance alone.
int msim_aim_target(const msim_state *s, float heading, float cone, float *distance);
// The nearest standing, visible building within the cone and 182,000 cm: its
// index, or -1; *distance gets its distance, 1e30 when none.
int msim_aim_thing(const msim_state *s, float heading, float cone, float *distance);
// Inspects unit `unit`, or when that is no unit, building `building`: 1
// inspected now (its visited flag set), 2 too far, 3 already inspected, 0
// nothing to inspect.
int msim_inspect(msim_state *s, int unit, int building);
// Line of fire from unit `unit` to the player: 1 clear (or only the player
// met), 0 another unit in the way, -1 blocked by the world, -2 no such unit.
int msim_test_fire_line(msim_state *s, int unit);
// A test shot along start .. start + move through every unit hull: 1 with the
// unit (-1 the player), its location group and the fraction; else 0 with unit
// -2, group 0 and fraction 2.
int msim_test_shot(msim_state *s, const float start[3], const float move[3], int *unit, int *group,
                   float *fraction);

// ---------------------------------------------------------------------------
// Obstacle avoidance and line probes of the computer-controlled units
//
// avoid_obstacles looks ahead of a moving unit with four probes and, when
// something stands in the way, overrides the AI's turn and throttle commands
// for a while (the per-unit avoid_* arrays hold the decision and its timer).

// The context handed to the AI's missile reaction with side_free.
struct msim_side_ctx {
    msim_state *sim;
    int32_t unit;
};

// Obstacle avoidance of unit `unit` after its AI step: wanted_heading is the
// heading (degrees) the AI steers to, seconds the step length. Nothing without
// the avoid_* arrays or for an index that names no unit.
void avoid_obstacles(msim_state *s, int unit, ai_mech *ai, float wanted_heading, float seconds);
// 1 when the 50 m beside the unit on side `side` (its heading + side x 90
// degrees) are clear; context is an msim_side_ctx. 0 also for a context that
// names no unit.
int side_free(void *context, int side);
// 1 when the segment from (unit x, y, unit z) to end meets nothing, or only
// unit `target`; 0 otherwise and for an index that names no unit.
int jump_line_clear(msim_state *s, int unit, int target, float y, const float end[3]);

// ---------------------------------------------------------------------------
// Projectiles: spawning and the flight
//
// A shot lives in shots[0 .. shot_count - 1] from spawn_shot_h until it hits a
// unit or a world part, meets the ground, runs out of life or falls below
// height 0. shot_flight is the last stage of the weapons step: it flies every
// shot by the ticks since the previous flight (shot_ticks keeps it in step
// with the clock), in equal sub-steps of at most 36 ticks so that fast shots
// do not pass through thin things, and applies what each hit does (damage
// through combat_hit, building damage, impact effects, career counters, the
// hit messages). An ended shot is replaced by the last live one, which is
// flown next in the same pass. Neither function allocates.

// Spawns one shot of weapon row `kind` for `owner` (unit index, -1 the
// player) from origin toward aim; a guided row homes on `homing` (-2 none,
// -1 the player, a unit index, -1000 - n building n). Draws from rng. The new
// shot's index (the last live one), or -1 when nothing is spawned: 255 shots
// live, the row does not fly, or every projectile model of its class is in use.
int spawn_shot_h(msim_state *s, int kind, int owner, const float origin[3], const float aim[3], int homing);
// Flies every live shot up to the clock (now).
void shot_flight(msim_state *s);

// ---------------------------------------------------------------------------
// The weapons step: lock-on, the player's and the AI units' fire
//
// combat_step is stage 6 of the step. In this order it poses the player's
// models, holds the fire of whatever still powers up, ticks every combat
// record between its anti-missile scan and bursts (the AI trigger held or
// released first), applies the area effects, flashes ammunition explosions,
// starts the power-up of a restarted reactor, runs every AI unit's
// targeting, lock-on and fire, the player's lock-on, aim and fire, and last
// the flight of all shots. Every stage draws from rng in that order. A
// released projectile becomes a shot aimed at the enemy (the player's: at
// its aim target, or along the torso in aim mode); one the player releases
// with nothing to aim at is spent without a shot.

// Lock-on bits of player_lock and of the AI records' lock_bits.
enum {
    MSIM_LOCK_LOCKING = 0x40, // the lock timer runs
    MSIM_LOCK_LOCKED = 0x80,  // locked in this step (earned again every step)
    MSIM_LOCK_WINDOW = 0x8000, // the target was inside the lock window in this step
};

// The weapons step of a step of `seconds` (the step's ms / 1000).
void combat_step(msim_state *s, float seconds);
// The AI weapon choice's roll: 0 for n 0, else one draw of the generator
// (a uint32_t state) mod n.
int ms_roll(void *generator, int n);

// ---------------------------------------------------------------------------
// Effect starts of the simulation (state members: fx_data, fx_pool,
// effect_slot, effect_refused, effect_oriented, effect_orient, hit_unit, area).
// fx_start: puts the effect into the state's pool and tells the host; the slot,
// or -1 when the pool refused it (effect_refused set, the host not told) or
// there is no scene (the host told with effect_slot -1).
int fx_start(msim_state *s, int type, const float pos[3]);
// fx_start, then debris when asked and an area record for a damaging type.
void effect(msim_state *s, int type, const float pos[3], int debris);
// The weapon row's muzzle effects at pos, oriented along the mount when a model
// is given; nothing without an on_effect hook.
void muzzle(msim_state *s, int row, const float pos[3], const mech3d_repr *model, int slot, float heading);

// ---------------------------------------------------------------------------
// Anti-missile, area damage, debris, wrecks, blown-off parts, self-destruction, jet flames
//
// Units are indices into the actors, -1 the player. Debris pieces and area
// records are packed arrays: a removed one is replaced by the last, so their
// order changes. Everything draws from rng in the order the step runs it.

// The threat of a shot to a unit at `centre`: 0 none (no missile, spent,
// below ground, own or same side, 50,001 cm or more away), 1 receding, 2
// approaching. *distance (may be null) gets the integer octagonal distance
// when the shot is a missile of another side.
int ams_threat(const msim_state *s, int unit, const float centre[3], const msim_shot *shot, int *distance);
// Arms the unit's ready anti-missile slots against the first approaching
// threat (before its combat_tick).
void vkr_ams_scan(msim_state *s, int unit);
// Turns the anti-missile releases of the unit's last tick into bursts: each
// decides and marks threats, calls on_shot and shows the muzzle flash.
void vkr_ams_bursts(msim_state *s, int unit);
// Switches the player's anti-missile off or on: 1 when the last slot changed
// was switched on, 2 off, 0 none changed.
int msim_toggle_ams(msim_state *s);
// The area effects over this step's ticks: ended ones removed, followers
// moved, bodies within reach damaged and heated.
void vkr_area_damage(msim_state *s, float ticks);
// Throws up to four explosion chunks at pos (at most 32 live chunks, 128 pieces).
void spawn_debris(msim_state *s, const float pos[3]);
// Moves the debris by dt ticks (the step's ms x 0.182): gravity, bounces, rest.
void debris_step(msim_state *s, float dt);
// Burning wrecks: the fire when a unit becomes one (on_player_down for the
// player), then secondary explosions for 1,810 ticks.
void wrecks(msim_state *s, int32_t dt_ms);
// Wrecks that a living body walks into are blown apart once.
void scatter_wrecks(msim_state *s);
// Throws off the parts that blown-off mask `mask` carries away and `old_mask` did not.
void blow_off(msim_state *s, int unit, int mask, int old_mask);
// Destroys a living unit, counting the loss once; nothing for a dead one.
void self_destruct(msim_state *s, int unit);
// Jump-jet flames at the model's jet mounts (slots 6 and 7), or beside
// (x, y, z) without a model or mounts; nothing without on_effect.
void msim_jet_flames_at(msim_state *s, const mech3d_repr *model, float x, float y, float z, float heading);
void msim_jet_flames(msim_state *s, float x, float y, float z, float heading);
