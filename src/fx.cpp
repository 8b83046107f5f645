// fx -- effects: the effect type tables, the mission's effect scene, the pool of live effects, effect starts.
#include "fx.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bwd.h"
#include "le.h"
#include "mech3d.h"
#include "prj.h"
#include "sim.h"
#include "wtb.h"

// Turns fixed per-type tables and archive records into live effects that can be drawn. A scene
// load fills the bitmap sets first, then walks the mission's effect records, where XPLO entries
// add variants to their type using the model and scale of the OBJ chunk before them. Spawning
// takes the variant count of a type as its cap on live instances, stamps start and end ticks and
// restarts the variant's bitmap set; the update call releases slots whose end has come. The frame
// functions then map a slot back to a frame id, either from the pool's restart ticks or from the
// slot's own start. Scene and pool belong to the caller, and this switch is the one piece of
// mutable global state, read at each spawn.
int fx_detail_low = 0;

// ---------------------------------------------------------------------------
// Type tables

// Duration, sound and light of each type.
struct fx_row {
    int32_t duration; // ticks
    int32_t sound;    // sound id, -1 none
    int32_t light;
};

// Area damage and behaviour of each type; factors in 1/256.
struct fx_row_x {
    int32_t damaging;
    int32_t damage16;
    int32_t heat16;
    int32_t flags; // FX_FOLLOWS_UNIT, FX_NO_CULL
};

// The row position is the type number and the accessors index it directly, so rows must not move.
// At 182 ticks per second, 273 ticks last 1.5 s. A row left out at the end would be zero-filled,
// and its zero duration would make fx_spawn refuse the type.
static const fx_row TABLE[FX_TYPES] = {
    {273, 251, 0},  // 0
    {273, 251, 0},  // 1
    {273, 251, 0},  // 2
    {254, 210, 1},  // 3
    {254, 210, 1},  // 4
    {91, 250, 0},   // 5
    {582, 235, 1},  // 6
    {400, 188, 0},  // 7
    {91, 248, 0},   // 8
    {163, 239, 0},  // 9
    {910, 467, 1},  // 10
    {1820, -1, 0},  // 11
    {400, 210, 1},  // 12
    {582, 246, 1},  // 13
    {72, 249, 0},   // 14
    {72, 249, 0},   // 15
    {72, 249, 0},   // 16
    {109, 255, 1},  // 17
    {145, 252, 0},  // 18
    {364, 210, 1},  // 19
    {364, 210, 1},  // 20
    {582, 235, 1},  // 21
    {1820, 209, 1}, // 22
    {36, -1, 0},    // 23
    {36, -1, 0},    // 24
    {72, -1, 0},    // 25
    {36, -1, 0},    // 26
    {36, -1, 0},    // 27
    {36, -1, 0},    // 28
    {36, -1, 0},    // 29
    {36, -1, 0},    // 30
    {36, -1, 0},    // 31
    {36, -1, 0},    // 32
    {36, -1, 0},    // 33
    {254, 457, 1},  // 34
    {254, 465, 1},  // 35
};

// Indexed by type like TABLE. Type 10 reads as half damage (128/256), four times heat (1024/256)
// and both flags (3); type 22 as 32 times damage (8192/256) and no culling.
static const fx_row_x TABLE_VKR_X[FX_TYPES] = {
    {0, 256, 0, 0},     // 0
    {0, 256, 0, 0},     // 1
    {0, 256, 0, 0},     // 2
    {1, 256, 0, 0},     // 3
    {1, 256, 0, 0},     // 4
    {0, 256, 0, 0},     // 5
    {1, 256, 0, 0},     // 6
    {1, 256, 0, 0},     // 7
    {0, 256, 0, 0},     // 8
    {0, 256, 0, 0},     // 9
    {1, 128, 1024, 3},  // 10
    {0, 256, 0, 0},     // 11
    {1, 256, 0, 0},     // 12
    {1, 256, 0, 0},     // 13
    {0, 256, 0, 0},     // 14
    {0, 256, 0, 0},     // 15
    {0, 256, 0, 0},     // 16
    {1, 256, 0, 0},     // 17
    {0, 256, 0, 0},     // 18
    {1, 256, 0, 0},     // 19
    {1, 256, 0, 0},     // 20
    {1, 256, 0, 0},     // 21
    {1, 8192, 1024, 2}, // 22
    {0, 256, 0, 0},     // 23
    {0, 256, 0, 0},     // 24
    {0, 256, 0, 0},     // 25
    {0, 256, 0, 0},     // 26
    {0, 256, 0, 0},     // 27
    {0, 256, 0, 0},     // 28
    {0, 256, 0, 0},     // 29
    {0, 256, 0, 0},     // 30
    {0, 256, 0, 0},     // 31
    {0, 256, 0, 0},     // 32
    {0, 256, 0, 0},     // 33
    {1, 1024, 0, 0},    // 34
    {1, 8192, 0, 2},    // 35
};

// Guards the table lookups, and also the per-type arrays of fx_data, which have the same FX_TYPES
// length.
static bool type_ok(int type)
{
    return type >= 0 && type < FX_TYPES;
}

int fx_duration(int type)
{
    return type_ok(type) ? TABLE[type].duration : 0;
}

int fx_sound(int type)
{
    return type_ok(type) ? TABLE[type].sound : -1;
}

int fx_light(int type)
{
    return type_ok(type) ? TABLE[type].light : 0;
}

int fx_damaging(int type)
{
    return type_ok(type) ? TABLE_VKR_X[type].damaging : 0;
}

int fx_damage16(int type)
{
    // The fallback is 256, a factor of one, so an unknown type leaves a product scaled by it
    // unchanged, unlike the zero the other factors fall back to.
    return type_ok(type) ? TABLE_VKR_X[type].damage16 : 256;
}

int fx_heat16(int type)
{
    return type_ok(type) ? TABLE_VKR_X[type].heat16 : 0;
}

int fx_flags(int type)
{
    return type_ok(type) ? TABLE_VKR_X[type].flags : 0;
}

// The weapon table's two flash columns: the muzzle flash and the flash after it.
int fx_muzzle(int weapon_kind, int which)
{
    // The kind indexes sim_weapons_x directly, so it is checked first. The -1 can go straight to
    // fx_spawn, which rejects it as a type.
    if (weapon_kind < 0 || weapon_kind >= SIM_WEAPON_KINDS) {
        return -1;
    }
    if (which == 0) {
        return sim_weapons_x[weapon_kind].muzzle_fx;
    }
    if (which == 1) {
        return sim_weapons_x[weapon_kind].impact_fx;
    }
    return -1;
}

// Several of these bits may be set at once; the order of the tests in fx_impact_type decides which
// one wins, and that order differs between looks.
enum {
    HIT_UNIT = 0x100,
    HIT_EXTRA = 0x200,
    HIT_OBJECT = 0x400,
    HIT_PLAYER_BODY = 0x2000,
};

int fx_impact_type(int look, int hit_flags)
{
    if (look < 0) {
        return -1;
    }
    // Only the low byte selects the effect, so a look of 0x103 behaves as 3. The sign test has to
    // come first, because masking would turn -1 into 255.
    int l = look & 0xFF;
    switch (l) {
    case 0:
    case 1:
    case 2:
        // The player's body wins over a world object here: looks 0, 1 and 2 become 14, 15 and 16
        // even when HIT_OBJECT is set too.
        if (hit_flags & HIT_PLAYER_BODY) {
            return l + 14;
        }
        return (hit_flags & HIT_OBJECT) ? 9 : l;
    case 3:
    case 4:
    case 34:
    case 35:
        // Here the object test comes before the body test, the reverse of looks 0 to 2. With
        // HIT_EXTRA alone, look 4 gives 20 while 3, 34 and 35 all give 19.
        if (hit_flags & HIT_OBJECT) {
            return 12;
        }
        if (hit_flags & HIT_PLAYER_BODY) {
            return 17;
        }
        if (hit_flags & HIT_EXTRA) {
            return l == 4 ? 20 : 19;
        }
        return l;
    case 5:
        if (hit_flags & HIT_UNIT) {
            return 8;
        }
        if (hit_flags & HIT_OBJECT) {
            return 9;
        }
        return (hit_flags & HIT_PLAYER_BODY) ? 18 : 5;
    case 6:
        return (hit_flags & HIT_OBJECT) ? 21 : 6;
    case 11:
        return -1;
    default:
        // After the mask l can be as large as 255, so anything from FX_TYPES (36) up is turned
        // into no effect; the remaining looks are their own type number.
        return l >= 36 ? -1 : l;
    }
}

// ---------------------------------------------------------------------------
// Effect records and model radii

static void copy_name(char out[17], const char *name)
{
    // Names longer than 16 characters are cut, which leaves out[16] free for the terminator.
    size_t n = strlen(name);
    if (n > 16) {
        n = 16;
    }
    memcpy(out, name, n);
    out[n] = '\0';
}

// Both tags put a file on the list of effect records, but only XPLO chunks add variants in
// fx_load_scene. A file with BTHG alone is therefore listed, and suppresses the KZ7_SHT1 fallback,
// without adding a variant.
static bool is_effect_chunk(const bwd_chunk &c)
{
    return strcmp(c.tag, "XPLO") == 0 || strcmp(c.tag, "BTHG") == 0;
}

int fx_pool_records(prj_archive *archive, const char *mission, char (*names)[17], int max)
{
    if (max <= 0 || !names) {
        return 0;
    }
    int n = 0;
    bwd_mission m;
    memset(&m, 0, sizeof m);
    if (mission && bwd_mission_load(archive, mission, &m) == 0) {
        for (int f = 0; f < m.nfiles && n < max; f++) {
            const bwd_file &file = m.files[f];
            for (int c = 0; c < file.nchunks; c++) {
                if (is_effect_chunk(file.chunks[c])) {
                    copy_name(names[n++], file.name);
                    // One matching chunk is enough. Leaving the loop keeps a file from being
                    // listed twice, and keeps n within max, which only the outer loop tests.
                    break;
                }
            }
        }
        bwd_mission_free(&m);
    }
    // Covers a null mission, a failed load and a mission without effect files alike. Writing
    // names[0] is within bounds because max was checked to be at least 1.
    if (n == 0) {
        copy_name(names[0], "KZ7_SHT1");
        n = 1;
    }
    return n;
}

// Reads and parses POLY record id: 0, or -1 with the model empty.
static int load_poly(prj_archive *archive, int id, wtb_model *model)
{
    // Cleared before any early return, so that a failed load leaves no stale pointers in the
    // caller's struct.
    memset(model, 0, sizeof *model);
    if (!archive || id < 0) {
        return -1;
    }
    int type = prj_find_type(archive, "POLY");
    if (type < 0) {
        return -1;
    }
    prj_record rec;
    if (prj_read(archive, type, id, &rec) != PRJ_OK) {
        prj_record_free(&rec);
        return -1;
    }
    int rc = wtb_parse(rec.data, rec.size, model);
    // The record is released while the caller goes on using the model, so a parsed model must not
    // point into the record's bytes.
    prj_record_free(&rec);
    return rc;
}

// The radius of a model's last object group: from the group's first object to
// its last when any of them has flag 0x1000, else its first object alone.
static float model_radius(const wtb_model *model, const float scale[3])
{
    if (model->count <= 0) {
        return -1.0f;
    }
    int first = 0;
    // The last object with flag 0x2000 starts the group; without one the group starts at object 0.
    // With five objects flagged at 0 and 3, first is 3, and a 0x1000 flag on object 3 or 4 extends
    // the range to 4.
    for (int i = 0; i < model->count; i++) {
        if (model->objects[i].flags & 0x2000) {
            first = i;
        }
    }
    int last = first;
    for (int i = first; i < model->count; i++) {
        if (model->objects[i].flags & 0x1000) {
            last = model->count - 1;
        }
    }
    float mn[3] = {0, 0, 0}, mx[3] = {0, 0, 0};
    bool any = false;
    for (int i = first; i <= last; i++) {
        const wtb_object &o = model->objects[i];
        for (int k = 0; k < o.nvertices; k++) {
            float p[3] = {(float)o.vertices[k].x * scale[0], (float)o.vertices[k].y * scale[1],
                          (float)o.vertices[k].z * scale[2]};
            for (int a = 0; a < 3; a++) {
                if (!any || p[a] < mn[a]) {
                    mn[a] = p[a];
                }
                if (!any || p[a] > mx[a]) {
                    mx[a] = p[a];
                }
            }
            // Set only after all three axes have taken the first vertex. Setting it inside the
            // axis loop would leave y and z compared against the initial 0.
            any = true;
        }
    }
    float c[3] = {0, 0, 0};
    if (any) {
        for (int a = 0; a < 3; a++) {
            // The centre is the middle of the bounding box, rounded down to whole units: an extent
            // of -3 to 6 gives 1, and -3 to -2 gives -3.
            c[a] = floorf((mn[a] + mx[a]) * 0.5f);
        }
    }
    float best = 0.0f;
    for (int i = first; i <= last; i++) {
        const wtb_object &o = model->objects[i];
        for (int k = 0; k < o.nvertices; k++) {
            float dx = (float)o.vertices[k].x * scale[0] - c[0];
            float dy = (float)o.vertices[k].y * scale[1] - c[1];
            float dz = (float)o.vertices[k].z * scale[2] - c[2];
            float d2 = dx * dx + dy * dy + dz * dz;
            if (d2 > best) {
                best = d2;
            }
        }
    }
    // Squared distances are compared above, so one root is enough. Adding 0.5 rounds to nearest: a
    // best of 20 gives 4, and 21 gives 5. A group without vertices ends with radius 0, not -1.
    return floorf(sqrtf(best) + 0.5f);
}

float fx_model_radius(prj_archive *archive, int poly_id, const float scale[3])
{
    wtb_model model;
    if (load_poly(archive, poly_id, &model) != 0) {
        return -1.0f;
    }
    float r = model_radius(&model, scale);
    wtb_free(&model);
    return r;
}

// ---------------------------------------------------------------------------
// Scene loading

static const int DEFAULT_FRAME_TICKS = 45;

// A BWD record by name split into its chunks. 0; -1 when the record cannot be
// read (nothing to free); -2 when it is not a chunk file or has no chunks.
struct record_chunks {
    prj_record rec;
    bwd_chunk *c;
    int n;
};

static int read_record(prj_archive *archive, const char *name, record_chunks *out)
{
    memset(out, 0, sizeof *out);
    if (prj_read_named(archive, "BWD", name, &out->rec) != PRJ_OK) {
        prj_record_free(&out->rec);
        return -1;
    }
    // The first call, with no output array, only counts; the second fills an array of that size. A
    // second count that differs is treated as a malformed record, so no partly filled list gets
    // out.
    int n = bwd_chunks(out->rec.data, out->rec.size, nullptr, 0);
    if (n > 0) {
        out->c = static_cast<bwd_chunk *>(calloc((size_t)n, sizeof(bwd_chunk)));
    }
    if (n <= 0 || !out->c || bwd_chunks(out->rec.data, out->rec.size, out->c, n) != n) {
        free(out->c);
        prj_record_free(&out->rec);
        memset(out, 0, sizeof *out);
        return -2;
    }
    out->n = n;
    return 0;
}

// Clearing the struct afterwards makes a second call harmless to the chunk array. Chunks must not
// be used once this has run.
static void free_record(record_chunks *r)
{
    free(r->c);
    prj_record_free(&r->rec);
    memset(r, 0, sizeof *r);
}

static bool tag_is(const bwd_chunk &c, const char *tag)
{
    return strcmp(c.tag, tag) == 0;
}

// Bitmap sets of "KZ7_XPL1": BMPJ frame ids collect into a list that each
// BMID stores as a set; BSEC sets a set's frame time.
static void load_bitmap_sets(prj_archive *archive, fx_data *fx)
{
    record_chunks r;
    int rc = read_record(archive, "KZ7_XPL1", &r);
    if (rc == -2) {
        fprintf(stderr, "fx: effect bitmaps KZ7_XPL1 are not a chunk file, the effects have no bitmaps\n");
    }
    // A missing record passes silently. The sets then keep the zeros from fx_load_scene, and a
    // frame count of 0 makes set_frame answer -1.
    if (rc != 0) {
        return;
    }
    int32_t frames[FX_SET_FRAMES] = {0};
    int count = 0;
    // A stored list is kept until the next BMPJ, so several BMID chunks can share it. For BMPJ 10,
    // BMPJ 11, BMID 3, BMID 4, BMPJ 12, sets 3 and 4 both hold frames 10 and 11, and 12 opens a
    // new list.
    bool stored = false; // the next BMPJ starts a new list
    for (int i = 0; i < r.n; i++) {
        const bwd_chunk &c = r.c[i];
        if (tag_is(c, "BMPJ") && c.len >= 2) {
            if (stored) {
                count = 0;
                memset(frames, 0, sizeof frames);
                stored = false;
            }
            if (count < FX_SET_FRAMES) {
                frames[count++] = le_u16(c.data);
            }
        } else if (tag_is(c, "BMID") && c.len >= 2) {
            // The mask keeps the id inside the 512 sets, so id 515 lands on set 3. A repeated id
            // overwrites the earlier set.
            fx_bitmap_set &set = fx->bitmap_sets[le_u16(c.data) & 0x1FF];
            memcpy(set.frames, frames, sizeof frames);
            set.frame_count = count;
            // Storing a set resets its frame time, so a BSEC chunk takes effect only when it comes
            // after the BMID of the same set.
            set.frame_ticks = DEFAULT_FRAME_TICKS;
            stored = true;
        } else if (tag_is(c, "BSEC") && c.len >= 4) {
            int ticks = le_i16(c.data + 2);
            // Zero and negative times are ignored and the earlier value stays, because this number
            // later divides the elapsed ticks.
            if (ticks > 0) {
                fx->bitmap_sets[le_u16(c.data) & 0x1FF].frame_ticks = ticks;
            }
        }
    }
    free_record(&r);
}

// Comparing the whole frame array works because entries past frame_count are zeroed whenever a new
// list starts.
static bool same_set(const fx_bitmap_set &a, const fx_bitmap_set &b)
{
    return a.frame_count == b.frame_count && a.frame_ticks == b.frame_ticks &&
           memcmp(a.frames, b.frames, sizeof a.frames) == 0;
}

void card_polys(fx_data *fx, int t, int v, const wtb_object *object, const float scale[3])
{
    // Bit 15 of the first face decides for the whole object; the attributes of later faces are not
    // looked at.
    if (!fx || !type_ok(t) || v < 0 || v >= FX_CARD_VARIANTS || !object || object->nfaces < 1 ||
        !(object->faces[0].attr & 0x8000)) {
        return;
    }
    // Cards are appended to those the variant already has, so repeated calls for one variant still
    // stop at two in total. Faces of other sizes are skipped without using up a card.
    for (int f = 0; f < object->nfaces && fx->card_count[t][v] < FX_CARDS; f++) {
        const wtb_face &face = object->faces[f];
        if (face.count != 3 && face.count != 4) {
            continue;
        }
        int c = fx->card_count[t][v]++;
        for (int k = 0; k < 4; k++) {
            // Four corners are always filled: a triangle repeats its corner 2 as the fourth, and
            // card_verts records the real count.
            const wtb_vertex &vx = object->vertices[face.index[k < face.count ? k : 2]];
            fx->card_pos[t][v][c][k][0] = (float)vx.x * scale[0];
            fx->card_pos[t][v][c][k][1] = (float)vx.y * scale[1];
            fx->card_pos[t][v][c][k][2] = (float)vx.z * scale[2];
            fx->card_uv[t][v][c][k][0] = (float)vx.u / 64.0f;
            fx->card_uv[t][v][c][k][1] = (float)vx.v / 64.0f;
        }
        for (int a = 0; a < 3; a++) {
            fx->card_normal[t][v][c][a] = -face.normal[a];
        }
        fx->card_verts[t][v][c] = face.count;
    }
}

// Half extents, beam points or card texture of variant 0 from the model's first object.
static void variant0_shape(fx_data *fx, int t, const wtb_object &o, int32_t b)
{
    // Reads faces[0] further down without a check, so the caller must pass an object with at least
    // one face, as xplo_entry does.
    if (o.nvertices > 0) {
        int32_t mn[2] = {o.vertices[0].x, o.vertices[0].y};
        int32_t mx[2] = {mn[0], mn[1]};
        for (int k = 1; k < o.nvertices; k++) {
            int32_t p[2] = {o.vertices[k].x, o.vertices[k].y};
            for (int a = 0; a < 2; a++) {
                mn[a] = p[a] < mn[a] ? p[a] : mn[a];
                mx[a] = p[a] > mx[a] ? p[a] : mx[a];
            }
        }
        // The subtraction is done in 64 bits because two 32-bit coordinates far apart could
        // overflow. For x from -10 to 30 and b = 2 the half width is 40. The same factor b is
        // applied to the height.
        fx->half_width[t] = (float)((int64_t)mx[0] - mn[0]) * 0.5f * (float)b;
        fx->half_height[t] = (float)((int64_t)mx[1] - mn[1]) * 0.5f * (float)b;
    }
    const wtb_face &face = o.faces[0];
    if ((face.attr & 0xF000) == 0x3000) {
        const wtb_vertex *near_v = nullptr, *far_v = nullptr;
        for (int k = 0; k < face.count; k++) {
            const wtb_vertex &vx = o.vertices[face.index[k]];
            // Texture coordinates identify the beam's ends: u = 0, v = 0 marks the near point, and
            // u = 0 with another v the far one. If several corners match, the last wins; unless
            // both are found the type gets no beam.
            if (vx.u == 0 && vx.v == 0) {
                near_v = &vx;
            } else if (vx.u == 0) {
                far_v = &vx;
            }
        }
        if (near_v && far_v) {
            fx->has_beam[t] = 1;
            const float fb = (float)b;
            float n[3] = {(float)near_v->x * fb, (float)near_v->y * fb, (float)near_v->z * fb};
            float f[3] = {(float)far_v->x * fb, (float)far_v->y * fb, (float)far_v->z * fb};
            memcpy(fx->beam_near[t], n, sizeof n);
            memcpy(fx->beam_far[t], f, sizeof f);
        }
    } else if (face.attr & 0x8000) {
        // Replaces the set number the caller has just stored. An attribute of 0x8012 gives 256 +
        // 18 = 274, which is still below FX_SETS, so fx_frame can use it as a set index.
        fx->type_bitmap[t] = 256 + (face.attr & 0xFF);
    }
}

// The running values of one effect record's chunks.
struct scene_cursor {
    int poly;       // current model's POLY id, -1 none
    float scale[3]; // carried over between records
    int32_t b;      // integer x scale, carried over
};

// Reads the chunk up to byte 5, so the caller must have checked for a length of at least 6.
static void xplo_entry(prj_archive *archive, fx_data *fx, const bwd_chunk &c, const scene_cursor &cur)
{
    int t = le_u16(c.data + 4);
    if (t >= FX_TYPES) {
        return;
    }
    int raw = le_u16(c.data + 2);
    int s = raw < FX_SETS ? raw : -1;

    wtb_model model;
    // No OBJ chunk yet, or a model that fails to load, does not drop the entry: it still counts as
    // a variant, with radius -1 and no shape.
    bool have_model = cur.poly >= 0 && load_poly(archive, cur.poly, &model) == 0;
    if (have_model && (model.count < 1 || model.objects[0].nfaces < 1)) {
        // A model without an object or a face describes no effect: not a variant.
        wtb_free(&model);
        return;
    }

    // Counts on past the 32 stored variants, because fx_spawn uses the count as its limit on live
    // effects. Nothing may return between this and the bound check that relies on v.
    int v = fx->variant_count[t]++;
    if (v < FX_VARIANTS) {
        fx->variant_radius[t][v] = have_model ? model_radius(&model, cur.scale) : -1.0f;
        fx->variant_raw_set[t][v] = s;
        fx->variant_set[t][v] = s;
    }
    if (!have_model) {
        if (v == 0) {
            fx->type_bitmap[t] = s;
        }
        return;
    }
    const wtb_object &o = model.objects[0];
    uint16_t attr = o.faces[0].attr;
    if (v < FX_VARIANTS && (attr & 0xF000) == 0x3000) {
        // The set id sits in bits 4 to 11 of the attribute: 0x3125 gives 0x12, set 18.
        int d = (attr >> 4) & 0xFF;
        fx->variant_set[t][v] = d;
        // An own set that is the named one, or has equal frames and timing, runs from the effect's
        // own start; a different one gets 0 and runs from the restart ticks. The test for s >= 0
        // must come first, as s indexes bitmap_sets.
        fx->shared_anim[t][v] =
            (s >= 0 && (d == s || same_set(fx->bitmap_sets[d], fx->bitmap_sets[s]))) ? 1 : 0;
    }
    if (v == 0) {
        // Must come before variant0_shape, which overwrites it with the card texture when the
        // model is a card.
        fx->type_bitmap[t] = s;
        variant0_shape(fx, t, o, cur.b);
        // Variant 0 settles whether the type has cards at all: later variants add theirs only if
        // card_count for variant 0 is above zero.
        card_polys(fx, t, 0, &o, cur.scale);
    } else if (v < FX_CARD_VARIANTS && fx->card_count[t][0] > 0) {
        card_polys(fx, t, v, &o, cur.scale);
    }
    wtb_free(&model);
}

int fx_load_scene(prj_archive *archive, fx_data *fx, const char *mission)
{
    if (!fx) {
        return -1;
    }
    memset(fx, 0, sizeof *fx);
    for (int t = 0; t < FX_TYPES; t++) {
        // Zero is a valid set id, so clearing the memory is not enough to mean none.
        fx->type_bitmap[t] = -1;
        for (int v = 0; v < FX_VARIANTS; v++) {
            fx->variant_set[t][v] = -1;
            fx->variant_raw_set[t][v] = -1;
            fx->shared_anim[t][v] = 1;
        }
    }
    // Has to run before the effect records are read, since xplo_entry compares the contents of
    // bitmap sets.
    load_bitmap_sets(archive, fx);

    char names[FX_RECORDS][17];
    int n = fx_pool_records(archive, mission, names, FX_RECORDS);
    // Declared outside the loop because scale and b carry over from one record to the next; only
    // poly is reset for each record.
    scene_cursor cur = {-1, {1.0f, 1.0f, 1.0f}, 1};
    for (int i = 0; i < n; i++) {
        record_chunks r;
        int rc = read_record(archive, names[i], &r);
        if (rc == -1) {
            // Only the first record is required to be readable; later ones may be missing. A
            // record that reads but does not split into chunks fails the load at any position,
            // leaving the scene partly filled.
            if (i == 0) {
                return -1;
            }
            continue;
        }
        if (rc != 0) {
            fprintf(stderr, "fx: effect record %s is not a chunk file\n", names[i]);
            return -1;
        }
        cur.poly = -1;
        for (int k = 0; k < r.n; k++) {
            const bwd_chunk &c = r.c[k];
            bwd_obj o;
            if (tag_is(c, "OBJ") && bwd_obj_decode(&c, &o) == 0) {
                // The values hold for every following XPLO chunk of the record until another OBJ
                // chunk decodes.
                cur.poly = o.param48;
                for (int a = 0; a < 3; a++) {
                    cur.scale[a] = o.vec_a[a] == 0 ? 1.0f : (float)o.vec_a[a];
                }
                // Zero and negative x scales both become 1 here, while cur.scale above replaces
                // only zero and keeps a negative sign.
                cur.b = o.vec_a[0] > 0 ? o.vec_a[0] : 1;
            } else if (tag_is(c, "XPLO") && c.len >= 6) {
                xplo_entry(archive, fx, c, cur);
            }
        }
        free_record(&r);
    }
    return 0;
}

int fx_load(prj_archive *archive, fx_data *fx)
{
    return fx_load_scene(archive, fx, nullptr);
}

// ---------------------------------------------------------------------------
// Pool

static bool set_ok(int set)
{
    return set >= 0 && set < FX_SETS;
}

static bool variant_ok(int v)
{
    return v >= 0 && v < FX_VARIANTS;
}

// The octagonal estimate (4 x largest + middle + smallest) / 4 of a distance.
static float octagonal(float a, float b, float c)
{
    // Avoids a square root. Offsets of 300, 400 and 0 give (1600 + 300 + 0) / 4 = 475, where the
    // true distance is 500.
    a = fabsf(a);
    b = fabsf(b);
    c = fabsf(c);
    float hi = a > b ? a : b;
    float lo = a > b ? b : a;
    float mid;
    if (c > hi) {
        mid = hi;
        hi = c;
    } else if (c < lo) {
        mid = lo;
        lo = c;
    } else {
        mid = c;
    }
    return (4.0f * hi + mid + lo) / 4.0f;
}

// Muzzle and small impact flashes and the types flagged so are never culled.
static bool culls(int type)
{
    return !(type >= 23 && type <= 33) && !(fx_flags(type) & FX_NO_CULL);
}

static const float CULL_DISTANCE = 500.0f; // cm

int fx_spawn(fx_pool *pool, const fx_data *fx, int type, const float pos[3], int32_t now)
{
    if (!pool || !fx || !pos || !type_ok(type) || fx->variant_count[type] <= 0 || fx_duration(type) == 0) {
        return -1;
    }
    int free_slot = -1;
    int live = 0, close_by = 0;
    bool used[FX_VARIANTS] = {false};
    const bool cull = culls(type);
    // One pass finds the first free slot, counts the live effects of this type, marks the variants
    // they use and counts those close by. It runs over all slots even after a free one turns up,
    // as the counts need the full pool.
    for (int i = 0; i < FX_SLOTS; i++) {
        const fx_instance &e = pool->slots[i];
        if (!e.active) {
            if (free_slot < 0) {
                free_slot = i;
            }
            continue;
        }
        if (e.type != type) {
            continue;
        }
        live++;
        if (variant_ok(e.variant)) {
            used[e.variant] = true;
        }
        if (cull && octagonal(e.pos[0] - pos[0], e.pos[1] - pos[1], e.pos[2] - pos[2]) < CULL_DISTANCE) {
            close_by++;
        }
    }
    const int limit = fx_detail_low ? 0 : 2;
    // With limit 2, two close neighbours are allowed and a third refuses the spawn; with limit 0 a
    // single one does.
    if (cull && close_by > limit) {
        return -1;
    }
    if (free_slot < 0 || live >= fx->variant_count[type]) {
        return -1;
    }
    int v = 0;
    // Takes the lowest unused variant. The search stops at 31, so a type with more than 32 counted
    // entries gives its surplus effects variant 31, even if that is in use.
    while (v < FX_VARIANTS - 1 && used[v]) {
        v++;
    }
    fx_instance &e = pool->slots[free_slot];
    memset(&e, 0, sizeof e);
    e.type = type;
    e.active = 1;
    e.variant = v;
    memcpy(e.pos, pos, sizeof e.pos);
    e.start = now;
    // Added in 64 bits so that a clock close to the int32 limit does not overflow in the sum.
    e.end = (int32_t)((int64_t)now + fx_duration(type));
    e.oriented = 0;
    e.unit = -2;
    int raw = fx->variant_raw_set[type][v];
    if (set_ok(raw)) {
        // The restart tick belongs to the set, not to the slot, so every effect timed by this set
        // jumps back to its first frame.
        pool->restart[raw] = now;
    }
    return free_slot;
}

int fx_adopt(fx_pool *pool, const fx_data *fx, const fx_instance *instance)
{
    if (!pool || !instance) {
        return -1;
    }
    for (int i = 0; i < FX_SLOTS; i++) {
        if (pool->slots[i].active) {
            continue;
        }
        // Copied whole, with no culling or variant limit, because the other pool has already
        // decided. Start and end come along, so both copies expire at the same tick.
        pool->slots[i] = *instance;
        if (fx && type_ok(instance->type) && variant_ok(instance->variant)) {
            int raw = fx->variant_raw_set[instance->type][instance->variant];
            if (set_ok(raw)) {
                // Uses the effect's own start rather than the present tick, so a late adoption
                // keeps the animation in step. Without fx the restart ticks stay as they are.
                pool->restart[raw] = instance->start;
            }
        }
        return i;
    }
    return -1;
}

void fx_update(fx_pool *pool, int32_t now)
{
    if (!pool) {
        return;
    }
    for (fx_instance &e : pool->slots) {
        // The end tick is exclusive: an effect started at 100 with 36 ticks is live through 135
        // and freed at 136. Only the active mark changes, so the other fields keep old values
        // until the slot is reused.
        if (e.active && now >= e.end) {
            e.active = 0;
        }
    }
}

// Frame of set at elapsed ticks; -1 for a set outside the table or without frames.
static int set_frame(const fx_data *fx, int set, int64_t elapsed)
{
    if (!set_ok(set)) {
        return -1;
    }
    const fx_bitmap_set &bs = fx->bitmap_sets[set];
    if (bs.frame_count <= 0) {
        return -1;
    }
    int64_t ft = bs.frame_ticks < 1 ? DEFAULT_FRAME_TICKS : bs.frame_ticks;
    int count = bs.frame_count < FX_SET_FRAMES ? bs.frame_count : FX_SET_FRAMES;
    if (elapsed < 0) {
        elapsed = 0;
    }
    // Animations loop. With 45 ticks per frame and 3 frames, 200 elapsed ticks give 200 / 45 = 4,
    // and 4 % 3 selects frames[1]. The clamps above keep divisor, modulus and index in range.
    return bs.frames[(elapsed / ft) % count];
}

int fx_slot_frame(const fx_data *fx, const int32_t *restart, int set, int32_t now)
{
    if (!fx || !set_ok(set)) {
        return -1;
    }
    int64_t since = restart ? restart[set] : 0;
    return set_frame(fx, set, (int64_t)now - since);
}

int fx_frame(const fx_data *fx, const int32_t *restart, const fx_instance *instance, int32_t now)
{
    if (!fx || !instance || !instance->active || !type_ok(instance->type)) {
        return -1;
    }
    const int t = instance->type;
    const int v = instance->variant;
    // Two clocks are in use: a variant with its own set follows that set's shared restart tick,
    // while all others play the type's set from the instance's start, so two of them can show
    // different frames.
    if (variant_ok(v) && set_ok(fx->variant_set[t][v]) && fx->shared_anim[t][v] == 0) {
        return fx_slot_frame(fx, restart, fx->variant_set[t][v], now);
    }
    return set_frame(fx, fx->type_bitmap[t], (int64_t)now - instance->start);
}

void fx_anim_restart(int32_t *restart, int set, int32_t now)
{
    if (restart && set_ok(set)) {
        // The array must hold FX_SETS entries, as the restart array of fx_pool does; only the set
        // number is checked.
        restart[set] = now;
    }
}
