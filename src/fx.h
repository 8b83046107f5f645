// fx -- effects: the effect type tables, the mission's effect scene, the pool of live effects.
//
// An effect is a short-lived visual event of one of 36 types (explosions,
// impacts, muzzle flashes, beams, smoke), drawn as an animated bitmap sprite or
// as one or two textured cards. fx_load_scene fills a caller-owned fx_data from
// the archive (the bitmap sets of "KZ7_XPL1" and the effect variants of the
// mission's effect records); the caller clears an fx_pool when a mission starts,
// spawns into it and frees ended slots with fx_update once per step. Neither
// record holds a pointer: both are plain blocks the caller allocates and frees.
//
// The simulation state owns one fx_data and one pool; the step's effect starts
// (fx_start, effect and muzzle, msim.h) spawn into them and report each effect
// to the host through on_effect, with effect_slot naming the slot during the call. The mission host keeps a
// second scene and pool for drawing, into which it spawns or adopts the same
// effects (fx_spawn, fx_adopt) and from which it asks frame ids (fx_frame).
//
// Times are ticks of the effect clock (1/182 s, msim_fx_tick of the simulation
// clock). Positions are centimetres.
#pragma once

#include <cstdint>

struct prj_archive;
struct mech3d_repr;
struct wtb_object;

enum {
    FX_TYPES = 36,         // effect types 0..35
    FX_VARIANTS = 32,      // stored model variants per type
    FX_CARD_VARIANTS = 16, // variants that carry cards
    FX_CARDS = 2,          // cards per variant
    FX_SETS = 512,         // bitmap sets by id
    FX_SET_FRAMES = 32,    // frames per bitmap set
    FX_SLOTS = 256,        // pool slots
    FX_RECORDS = 8,        // effect records a scene loads at most
    FX_FOLLOWS_UNIT = 0x1, // fx_flags: the effect follows a unit
    FX_NO_CULL = 0x2,      // fx_flags: never culled by distance
};

// One bitmap animation.
struct fx_bitmap_set {
    int32_t frames[FX_SET_FRAMES]; // frame ids
    int32_t frame_count;           // 0..32
    int32_t frame_ticks;           // ticks per frame (45 unless a BSEC chunk says otherwise)
};

// The effect scene of one mission. About 190 KiB; callers keep it on the heap.
struct fx_data {
    int32_t variant_count[FX_TYPES]; // XPLO entries seen (variants past 32 counted, not stored)
    int32_t type_bitmap[FX_TYPES];   // variant 0's bitmap set, or 256 + texture slot for cards; -1 none
    float half_width[FX_TYPES];      // cm, half the x extent of variant 0's model
    float half_height[FX_TYPES];     // cm, half the y extent
    int32_t has_beam[FX_TYPES];
    float beam_far[FX_TYPES][3];
    float beam_near[FX_TYPES][3];
    int32_t card_count[FX_TYPES][FX_CARD_VARIANTS];             // 0..2
    int32_t card_verts[FX_TYPES][FX_CARD_VARIANTS][FX_CARDS];   // 3 or 4
    float card_pos[FX_TYPES][FX_CARD_VARIANTS][FX_CARDS][4][3]; // corners, cm
    float card_uv[FX_TYPES][FX_CARD_VARIANTS][FX_CARDS][4][2];  // texel / 64
    float card_normal[FX_TYPES][FX_CARD_VARIANTS][FX_CARDS][3]; // the face normal negated
    fx_bitmap_set bitmap_sets[FX_SETS];
    int32_t variant_set[FX_TYPES][FX_VARIANTS];     // the variant's bitmap set, -1 none
    int32_t shared_anim[FX_TYPES][FX_VARIANTS];     // 1: drawn with the type's animation from its own start
    int32_t variant_raw_set[FX_TYPES][FX_VARIANTS]; // the set its XPLO entry names, -1 none
    float variant_radius[FX_TYPES][FX_VARIANTS];    // rounded model radius, -1 none
};

// One pool slot: 19 four-byte fields in this order.
struct fx_instance {
    int32_t type;
    int32_t active; // 0 free
    int32_t variant;
    float pos[3];
    int32_t start; // ticks
    int32_t end;   // ticks; the slot is freed once the clock reaches it
    int32_t oriented;
    float orient[9]; // row-major, valid when oriented is set
    int32_t unit;    // the unit it follows (-1 the player), -2 none
};
static_assert(sizeof(fx_instance) == 19 * 4, "a pool slot is 19 words");

struct fx_pool {
    fx_instance slots[FX_SLOTS];
    int32_t restart[FX_SETS]; // per bitmap set: the tick its animation last restarted
};

// One area effect (fire or blast) that area damage applies while it lasts.
struct msim_area {
    int32_t type;   // effect type
    float pos[3];   // centre, cm
    float radius;   // cm, as added (types 22 and 35 grow theirs with time when tested)
    int32_t ends;   // tick at which it ends
    int32_t unit;   // the body it follows: -1 the player, k unit k, -2 none
    int32_t starts; // tick at which it started
};

// Set by the mission host from its display-detail option: culling by distance
// refuses a spawn near one live effect of its type instead of near three.
extern int fx_detail_low;

// Type table; a type outside 0..35 gives the value named.
int fx_duration(int type); // ticks; 0
int fx_sound(int type);    // sound id; -1 none
int fx_light(int type);    // 1 when the effect lights the scene; 0
int fx_damaging(int type); // 1 when it adds an area record; 0
int fx_damage16(int type); // area damage factor in 1/256; 256
int fx_heat16(int type);   // area heat factor in 1/256; 0
int fx_flags(int type);    // FX_FOLLOWS_UNIT, FX_NO_CULL; 0

// The weapon kind's first (which 0) or second (which 1) muzzle effect; -1 none,
// for a kind outside 0..34 or another which.
int fx_muzzle(int weapon_kind, int which);
// The effect type of an impact of a shot of that look with the caller's hit
// flags (0x100 a unit, 0x200, 0x400 a world object, 0x2000 the player's body); -1 none.
int fx_impact_type(int look, int hit_flags);

// The names of the mission's files that hold XPLO or BTHG chunks, in file order,
// at most max; "KZ7_SHT1" alone when there are none or the mission cannot be
// loaded (null mission too). Returns the count (0 only for max <= 0).
int fx_pool_records(prj_archive *archive, const char *mission, char (*names)[17], int max);
// Radius (cm) of the last object group of POLY record poly_id with its vertices
// scaled by scale; -1 when the record is missing or is not a model.
float fx_model_radius(prj_archive *archive, int poly_id, const float scale[3]);
// Loads the effect scene of a mission into fx (cleared first): 0, or -1 when the
// first effect record cannot be read or a record is not a chunk file.
int fx_load_scene(prj_archive *archive, fx_data *fx, const char *mission);
// fx_load_scene without a mission: the effect records of "KZ7_SHT1".
int fx_load(prj_archive *archive, fx_data *fx);
// Adds the cards of a card model (first face with attribute bit 15) to variant
// v of type t, at most two, from the object's faces of 3 or 4 vertices.
void card_polys(fx_data *fx, int t, int v, const wtb_object *object, const float scale[3]);

// Pool. fx_spawn: the slot of a new effect at pos, or -1 when the type has no
// variants or no duration, the pool is full, every variant of the type is live,
// or the spawn lies within 5 m of too many live effects of its type.
int fx_spawn(fx_pool *pool, const fx_data *fx, int type, const float pos[3], int32_t now);
// Copies an effect spawned in another pool into the first free slot; -1 when full.
int fx_adopt(fx_pool *pool, const fx_data *fx, const fx_instance *instance);
// Frees every slot whose end has come (now >= end).
void fx_update(fx_pool *pool, int32_t now);
// The frame id to draw for a slot, -1 none. restart may be null (restart times 0).
int fx_frame(const fx_data *fx, const int32_t *restart, const fx_instance *instance, int32_t now);
// The current frame id of a bitmap set, -1 none.
int fx_slot_frame(const fx_data *fx, const int32_t *restart, int set, int32_t now);
// Restarts a bitmap set's animation at now; sets outside 0..511 are ignored.
void fx_anim_restart(int32_t *restart, int set, int32_t now);
