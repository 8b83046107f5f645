// mech3d -- unit models (parts on a skeleton, pose, mounts, hit geometry), world objects and mission actors.
//
// A mech3d_repr holds one loaded model: its parts (each owning a wtb_model), its
// skeleton nodes, animation bindings, eye and eight mount points. mech3d_load
// fills a caller-owned record (clearing it first); mech3d_free releases what the
// record owns and clears it again. The caller sets the pose inputs (origin,
// heading, twist, tilt, thing_tilt, pose_offsets) and calls mech3d_pose, which
// writes only the pose outputs and the parts' pos / has_matrix / matrix.
//
// The same records carry the mission's static world objects (world3d_mission):
// those parts have object -1 and use the world-object fields.
//
// world3d_actors builds the array of mission units (world3d_actor), owned by the
// caller and released with world3d_free_actors. world3d_compose concatenates
// every actor's parts into one record whose parts share the actors' geometry;
// mech3d_free on such a record frees only its part array.
//
// Positions are centimetres (y up), angles degrees, matrices row-major 3x3.
// All arithmetic is single precision, each operation rounded on its own.
#pragma once

#include <cstddef>
#include <cstdint>

#include "anim.h"
#include "wtb.h"

struct prj_archive;

enum {
    MECH3D_MAX_NODES = 64,
    MECH3D_MAX_BINDINGS = 32,
    MECH3D_MOUNTS = 8,
};

// One rigid part of a unit model, or one world object. The part owns `model`.
struct mech3d_part {
    char name[17];           // POLY record name
    int32_t pos[3];          // world position of the part's origin (cm)
    float yaw;               // degrees about y, used while has_matrix is 0
    int32_t has_matrix;      // 1: matrix holds the orientation
    float matrix[9];         // row-major orientation
    int32_t object;          // object index within its unit model; -1 for world objects
    int32_t location;        // body location 1..8, 0 none
    int32_t location_set;    // 1 when an OBJL chunk named the location
    wtb_model model;         // geometry
    int32_t untextured;      // set by the mission host only
    uint32_t type_flags;     // world objects: OBJ type word
    int32_t parent;          // world objects: parent object index in the source file
    int32_t piece;           // world objects: 0 ordinary, 1 loose piece, 2 thrown off
    int32_t hidden;          // 1 = hidden
    uint32_t colour_rgb;     // set by the mission host only (0x00RRGGBB, 0 none)
    int32_t low_density;     // world objects: type class 0xC0
    int32_t has_ground;      // world objects: the source file has a ground object
    int32_t is_ground;       // world objects: this is that ground object (its SCRG names it)
    char source[11];         // world objects: BWD record the object came from
    int32_t index;           // world objects: object index in the source file
    int32_t scale[3];        // world objects: integer vertex scale factors
    int32_t local_pos[3];    // world objects: OBJ position
    int32_t local_rot[3];    // world objects: OBJ angles, 16.16 degrees
    int32_t camo;            // camouflage index of the owning actor in a composed list
    int32_t render_words[4]; // filled by the mission host in its copies
    int32_t kind;            // world objects: OBJ kind word (4 for a kept DUMMY)
    float sphere_center[3];  // cached bounding sphere in the part's own frame
    float sphere_radius;
    int32_t sphere_done; // 1 once the sphere is cached
    int32_t rigid_state;    // the hull tests' note of whether matrix keeps distances: 0 none, 1 no, 2 yes
    float rigid_matrix[9];  // the matrix that note is for
    uint64_t rigid_serial;  // the model's pose serial when the note was last found good (0: none)
    int32_t path_driven; // world objects: moved by a path task
    int32_t movable;     // world objects: type class 0x10 or 0x60
    int32_t qv_ready;    // part of a model loaded for the Quorvane look
    wtb_model *qv_fit;   // world objects: fitted Quorvane model (not owned), null none
    int32_t obj_flags;   // world objects: low three bits of the OBJ flag word
    int32_t cockpit;     // set by the mission host only
    int32_t sky_object;  // set by the mission host only
    uint64_t link;       // filled by the mission host in its copies
    int32_t affl;        // world objects: affiliation of the naming Quorvane block section
    int32_t building;    // world objects: set by the mission host on the parts a building names
};

// Everything a pose reads besides the skeleton: mech3d_pose leaves the outputs
// as they are when it is asked again with the same (valid 0: pose afresh).
struct mech3d_pose_key {
    int32_t valid;
    const mech3d_part *parts;
    int32_t part_count;
    int32_t origin[3];
    float heading, twist, thing_tilt, tilt;
    int32_t lift;
    int32_t dos_hips;
    int32_t animated;
    int32_t offsets; // pose offsets were added
    float value[MECH3D_MAX_BINDINGS];  // each binding's channel value with its offset (0 when unbound)
    float offset[MECH3D_MAX_BINDINGS]; // the offset in it (0 when none)
    int32_t type[MECH3D_MAX_BINDINGS]; // its channel type, -1 unbound
};

// A loaded model with its skeleton, pose inputs and pose outputs.
struct mech3d_repr {
    mech3d_part *parts; // in object-index order
    int32_t part_count;
    int32_t object_count; // objects present in the loaded detail level
    int32_t level_count;  // detail levels in the model file
    int32_t node_count;   // 0..64
    int16_t node_object[MECH3D_MAX_NODES];
    int16_t node_parent[MECH3D_MAX_NODES]; // negative or own object: root
    int32_t node_offset[MECH3D_MAX_NODES][3];
    int32_t binding_count; // 0..32
    int16_t binding_object[MECH3D_MAX_BINDINGS];
    int16_t binding_channel[MECH3D_MAX_BINDINGS];
    uint32_t anim_id;          // ANIM record id of the model
    int32_t binding_param;     // walk frame duration from the last binding text
    int32_t origin[3];         // pose input: world position of the model origin
    float heading;             // pose input: degrees
    int32_t head_object;       // torso node object, -1 none
    float twist;               // pose input: torso twist, degrees
    int32_t thing_object;      // second articulated node object, -1 none
    float thing_tilt;          // pose input: degrees at thing_object
    float tilt;                // pose input: torso tilt, degrees
    const anim_data *anim;     // animation of the last pose (may be null)
    float pose_t;              // frame time of the last pose
    const float *pose_offsets; // pose input: float[32] added to the channels, null none
    int32_t eye_object;        // -1 none
    float eye_pos[3];
    float eye_matrix[9];
    int32_t eye_valid;
    int32_t mount_object[MECH3D_MOUNTS]; // -1 none; slots 6 and 7 are the jump jets
    float mount_pos[MECH3D_MOUNTS][3];
    float mount_matrix[MECH3D_MOUNTS][9];
    uint32_t mount_posed;                // bit k: the last pose solved mount k
    float mount_local[MECH3D_MOUNTS][3]; // rest positions relative to the origin, heading 0
    float posed_origin[3];
    uint32_t mount_local_mask; // bit k: mount k has a rest position
    int32_t lift;              // MGEO lift, 0 none
    int32_t shares_geometry;   // 1: the parts' models belong to other records (composed list)
    mech3d_pose_key last_pose; // the inputs the outputs above were solved from
    uint64_t pose_serial;      // a new number each time a pose moves the parts; 0 never posed
    // mech3d_pose_like's note: the pose serial of the model whose last key's channel values, types and
    // offsets are those of this model's last key (0 none; a new key of its own clears it).
    uint64_t like_serial;
    // The hull tests' note of the parts for the pose of near_serial (0 none), its parts and part count: whether
    // every part with a model keeps distances, and a centre and reach within which all their far tests lie.
    uint64_t near_serial;
    const mech3d_part *near_parts;
    int32_t near_count;
    int32_t near_rigid;
    double near_centre[3];
    double near_reach;
    int32_t near_mask;    // the mask of lost locations the bits below are for, within that pose
    uint64_t near_known;  // bit per part: whether it flies off with those locations is known
    uint64_t near_flying; // and the answer
};

// One mission unit other than the player's own machine.
struct world3d_actor {
    mech3d_repr repr; // origin and heading hold the start place
    anim_data anim;
    int32_t has_anim; // animation loaded with more than 2 channels
    int32_t table;    // group table number
    char variant[10]; // loadout variant name
    char text1[33];
    char text2[33];
    float walk_speed;
    float walk_rate;
    float pose_frame;     // frame time the step poses the unit at
    int32_t leader;       // first unit placed in its table
    int32_t friendly;     // fights on the player's side
    int32_t alliance;     // STAR alliance of its table (1 by default)
    float form_offset[2]; // start offset (x, z) in the formation's frame
    float form_heading;   // start heading minus the formation frame's heading
    char group[17];       // BWD file holding the unit record
    char model_name[17];  // unit model record name
    int32_t skill0;
    int32_t camo; // camouflage index 0..15
    int32_t skill4;
    float ranges[3];    // skills 1..3 x 100, 25000 for 0
    int32_t unit_flags; // GPS u16 at 26
    int32_t gps_word24; // GPS u16 at 24
    int32_t gp_value;   // last GP chunk of the model, 1 none
};

// Set by the mission host: the detail level used when level 0 is asked for (0 at start).
extern int mech3d_lod;
// Set by the mission host while the dos look is active: integer skeleton mode.
extern int mech3d_dos_hips;
// Tiling step of the last appended ground object (0 when none).
extern int world3d_scrg_step;
// Set by the mission host from the object-density option: hide type class 0xC0.
extern int world3d_density_low;

// Loading. Every failure clears the record and returns -1.
int mech3d_load(prj_archive *archive, const char *name, int level, mech3d_repr *repr);
// Frees the parts' geometry (unless shared) and the part array; clears the record.
void mech3d_free(mech3d_repr *repr);
// Copies the skeleton, bindings, eye/head/thing objects, lift and mount objects.
void mech3d_use_skeleton(mech3d_repr *low, const mech3d_repr *full);

// Posing and mount points.
void mech3d_pose(mech3d_repr *repr, const anim_data *anim, float t);
// mech3d_pose(repr, like->anim, like->pose_t) with repr's own pose offsets, for a
// model sharing like's bindings (a hull of a unit): while the offsets are the
// ones like's last pose read, its channel values are taken over instead of
// sampled again. like's animation must not have changed since that pose.
void mech3d_pose_like(mech3d_repr *repr, const mech3d_repr *like);
// World position of a mount: 0, or -1 for a bad slot or an unknown mount.
int mech3d_mount_world(const mech3d_repr *repr, int slot, const float base[3], float yaw, float out[3]);
// Orientation of a posed mount, else Ry(yaw).
void mech3d_mount_rot(const mech3d_repr *repr, int slot, float yaw, float out[9]);
// n for 0 <= n < 8, else -1.
int mech3d_mount_slot(int n);
// World point of a body location's part (centre torso as fallback): 0 / -1.
int mech3d_group_point(const mech3d_repr *repr, int location, const float base[3], float yaw, float out[3]);
// Average forward distance per frame over frames start..start+count-1 (0 when none).
float mech3d_stride(const mech3d_repr *repr, const anim_data *anim, int start, int count);
// Walking speed (loadout speed x 300) and walk animation rate (6.0 default): 0 / -1.
int mech3d_walk_rate(prj_archive *archive, const mech3d_repr *repr, const anim_data *anim,
                     const char *loadout_name, float *out_speed, float *out_rate);

// Hit geometry.
// The world point in the part's own frame.
void mech3d_to_local(const mech3d_part *part, const float point[3], float out[3]);
// Heading of direction (x, z) in degrees, -180..180, 0 along +z, 90 along +x.
float mech3d_heading(float x, float z);
// Per-location silhouette weights (index location - 1).
void mech3d_hit_weights(const mech3d_repr *repr, float out[8]);
// The eye point of the last pose, else the centre of the head parts: 0 / -1.
int mech3d_head_point(const mech3d_repr *repr, float out[3]);
// Bit k set for destroyed location k, limited to the locations that throw parts off.
inline int mech3d_fly_mask(const int32_t destroyed[8])
{
    // Bit k for location k destroyed, of the locations 1, 3, 5, 6, 7 and 8 only (mask 0x1EA).
    return (destroyed[0] != 0 ? 1 << 1 : 0) | (destroyed[2] != 0 ? 1 << 3 : 0) | (destroyed[4] != 0 ? 1 << 5 : 0) |
           (destroyed[5] != 0 ? 1 << 6 : 0) | (destroyed[6] != 0 ? 1 << 7 : 0) | (destroyed[7] != 0 ? 1 << 8 : 0);
}
// The blown-off location that carries part `part_index` away, 0 none.
int mech3d_fly_loc(const mech3d_repr *repr, int part_index, int mask);
// First body location hit by the segment origin..origin+dir: 1 hit / 0 none.
// Caches bounding spheres in the parts.
int mech3d_hull_hit(mech3d_repr *repr, const float origin[3], const float dir[3], int mask,
                    float *out_fraction, int *out_location);
// mech3d_hull_hit over the parts whose bit (part index, below 64) is set in
// keep; parts from 64 on are always tested.
int mech3d_hull_hit_some(mech3d_repr *repr, const float origin[3], const float dir[3], int mask, uint64_t keep,
                         float *out_fraction, int *out_location);
// The hull tests' note of the parts for the model's present pose, when one was made (by mech3d_hull_near)
// and every part with a model keeps distances: each such part's origin lies within e of `centre` and
// 0.995 e + 1.005 |its sphere's centre| + 1.5 its sphere's radius + 64 is at most `reach`. False otherwise.
bool mech3d_hull_noted(const mech3d_repr *repr, double centre[3], double *reach);
// The parts (bit per part index) that some piece of the segment a..b may hit
// in mech3d_hull_hit: a conservative test of the parts' bounding spheres
// against the whole segment. All bits when the hull has more than 64 parts.
uint64_t mech3d_hull_near(mech3d_repr *repr, const float a[3], const float b[3], int mask);
// The parts a march along a unit direction meets piece by piece: those of
// mech3d_hull_near for the chord a..b, each with the stretch lo..hi of t where
// a piece of `piece` cm starting at t can meet it (a at t = ta, b at t = tb).
struct mech3d_hull_reach {
    uint64_t keep; // all bits: more than 64 parts, every piece tests them all
    float lo[64], hi[64];
};
uint64_t mech3d_hull_near_reach(mech3d_repr *repr, const float a[3], const float b[3], int mask, float ta, float tb,
                                float piece, mech3d_hull_reach *reach);
// The kept parts a piece starting at t can meet (a mask for mech3d_hull_hit_some).
uint64_t mech3d_hull_reach_at(const mech3d_hull_reach *reach, float t);
// mech3d_load for the quorvane look: marks the parts and smooths DOS-layout normals.
int mech3d_qv_load(prj_archive *archive, const char *name, int level, mech3d_repr *repr);
// Smooth vertex and face normals for every object of the model.
void mech3d_qv_normals(wtb_model *model);

// World objects.
// Appends every included block file; number of files appended, -1 when the mission cannot be loaded.
int world3d_mission(prj_archive *archive, const char *mission, int flag, mech3d_repr *world);
// Appends the objects of BWD record `name`: 0 / -1.
int world3d_append(prj_archive *archive, const char *name, int flag, mech3d_repr *world);
// Fits the Quorvane models onto the world parts; *out_models gets one slot per part
// (free with world3d_qv_free(models, world->part_count)). Returns the fitted count.
int world3d_qv_attach(prj_archive *qv_archive, mech3d_repr *world, wtb_model **out_models);
void world3d_qv_free(wtb_model *models, int count);

// Actors and formations.
// Builds the actor array of a mission: 0 (also for none), -1 when the mission cannot be loaded.
int world3d_actors(prj_archive *archive, const char *mission, world3d_actor **out_actors, int *out_count);
void world3d_free_actors(world3d_actor *actors, int count);
// Slot offset (1-based) of an archive formation, turned by its heading: 0 / -1.
int world3d_formation(prj_archive *archive, const char *name, int slot, float *out_x, float *out_z);
// Concatenates all actors' parts into `out` (sharing geometry): 0 / -1.
int world3d_compose(const world3d_actor *actors, int count, mech3d_repr *out);
// Builds the actors and moves all their parts into `out`: actor count or -1.
int world3d_spawns(prj_archive *archive, const char *mission, mech3d_repr *out);
// Standard loadout name of a unit model ("<code>00STD", upper case): 0 / -1.
int mech3d_default_loadout(prj_archive *archive, const char *model, char *out, size_t size);

// Animated world objects.
//
// world3d_paths_load turns the mission's task lines (TSK) and paths (PTBL)
// into one record, owned by the simulation state and released with
// world3d_paths_free. Each block file with an accepted task line is a group;
// every step moves its tasks' objects and writes their world positions and
// orientations into the world list. Times are simulation ticks (182 per second).
struct bwd_ptbl;

enum {
    WORLD3D_OBJECTS = 1024, // object indices of one block file
    WORLD3D_PATHS = 64,     // paths one mission loads at most
    WORLD3D_VALUES = 16,    // attribute values of a kind-1 task
    WORLD3D_LOOP = 0,       // path modes
    WORLD3D_REPEAT = 1,
    WORLD3D_ONCE = 2,
    WORLD3D_RUNNING = 0, // task states
    WORLD3D_STOPPING = 1,
    WORLD3D_STOPPED = 2,
};

// A 3 x 4 transform: row-major rotation r and translation t.
struct world3d_xform {
    float r[9];
    float t[3];
};

// The objects of one block file that has tasks.
struct world3d_group {
    char name[11]; // the block file name
    int16_t parent[WORLD3D_OBJECTS]; // -2 for absent objects
    uint8_t present[WORLD3D_OBJECTS];
    uint8_t on_path[WORLD3D_OBJECTS];  // a path task moves the object
    uint8_t frozen[WORLD3D_OBJECTS];   // the object has a fixed world transform
    uint8_t spinning[WORLD3D_OBJECTS]; // a rotation or circling task moves it
    world3d_xform local[WORLD3D_OBJECTS]; // relative to the parent
    world3d_xform fixed[WORLD3D_OBJECTS]; // the frozen world transforms
    world3d_xform placement;              // the block's placement in the world
};

// A value that follows a target (positions and angles of a path task).
struct world3d_follow {
    float last;   // tick of the last update
    float target;
    float value;
};

struct world3d_task {
    int32_t kind;     // 0 turn, 1 attribute cycle, 2 circle, 4 sound, 5 path
    int32_t group;
    int32_t object;
    int32_t mode;     // paths: WORLD3D_LOOP, _REPEAT, _ONCE
    int32_t rotate;   // paths: turn along the path
    int32_t state;    // WORLD3D_RUNNING, _STOPPING, _STOPPED
    int32_t interval; // ticks between updates
    float next_time;
    float path_start;
    int32_t path; // index into paths, -1 for other kinds
    world3d_follow pos_follow[3];
    world3d_follow ang_follow[3]; // pitch, yaw, roll
    float p[4];      // kind 0: a, b, c, d ticks; kind 2: turn rate, speed, heading, on
    float last_time; // kind 1: the value count
    uint16_t values[WORLD3D_VALUES];
    int32_t value_count;
    int32_t *task_parts; // kind 1: world parts it cycles
    int32_t task_part_count;
    int32_t sound_range; // cm
    char sound_name[24];
    int32_t plays; // updates of a sound task
};

struct world3d_paths {
    world3d_group *groups;
    int32_t group_count;
    bwd_ptbl *paths; // WORLD3D_PATHS slots
    int32_t path_count;
    world3d_task *tasks;
    int32_t task_count;
    int32_t *part_group;  // per world part: the group that moves it, -1 none
    int32_t *part_object; // its object index in that group, -1 none
    int32_t part_count;   // world parts when the record was built
};

// One active sound emitter.
struct world3d_sound {
    float pos[3];
    int32_t range; // cm
    int32_t task;
    int32_t plays;
    char name[24];
};

// The record for a mission's world list, or null (also when no task is accepted).
world3d_paths *world3d_paths_load(prj_archive *archive, const char *mission, mech3d_repr *world);
// Advances every task to tick t and places the moved parts; the number of
// parts released from path control by this step.
int world3d_paths_step(world3d_paths *paths, mech3d_repr *world, float t);
// A building's intact part was replaced by its rubble: stops the tasks riding
// on it; 1 when the rubble took over a frozen transform.
int world3d_paths_destroyed(world3d_paths *paths, mech3d_repr *world, int intact_part, int destroyed_part);
// World position of an object of the first group of that name: 0 / -1.
int world3d_paths_node_pos(const world3d_paths *paths, const char *group_name, int object, float out[3]);
// Moves every group of that name (ignoring case) and re-places its parts.
void world3d_paths_shift(world3d_paths *paths, mech3d_repr *world, const char *group_name, float dx, float dy,
                         float dz);
// The running sound tasks, in task order: the number written.
int world3d_paths_sounds(const world3d_paths *paths, world3d_sound *out, int max);
int world3d_paths_tasks(const world3d_paths *paths);
void world3d_paths_free(world3d_paths *paths);
// Fills a part's cached bounding sphere (its mesh's box centre, largest vertex
// distance) once.
void mech3d_part_sphere(mech3d_part *part);
