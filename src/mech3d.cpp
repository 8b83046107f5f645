// mech3d -- unit models: loading, the skeleton solve, mounts and groups, hit geometry.
#include "mech3d_internal.h"

#include "sim.h"

#include "le.h"

#include <array>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "bwd.h"
#include "mek.h"
#include "prj.h"

// Loads unit models from an open archive, solves their skeletons into world placings, and answers
// questions about mounts, body locations and hits from the result. Loading fills a mech3d_repr
// with parts, nodes, bindings and mounts, and then works out the mounts' rest offsets. Posing
// solves the node tree from the root down, unless the key of the last pose shows that nothing it
// reads has changed, and writes the result to the eye, the mounts and the parts. A new solution
// gives the model a fresh pose serial, and the hit tests hang their cached notes on that serial. A
// model must therefore be loaded first and then posed; queries made before a pose fall back to the
// rest offsets or a plain yaw.
int mech3d_lod = 0;
// Nonzero switches solve to whole-unit positions, with the lift put on the root, for models that
// have bindings and a positive lift. The value is part of the pose key, so changing it makes the
// next pose solve again even when nothing else moved.
int mech3d_dos_hips = 0;
int world3d_scrg_step = 0;
int world3d_density_low = 0;

// Pi itself, not the degree-to-radian factor; deg_sincos multiplies by it and then divides by 180.
static const float DEG2RAD_PI = 3.1415927f;

// ---- small helpers ---------------------------------------------------------

int lower_c(int c)
{
    // ASCII letters only, whatever the locale. Other values, the terminating 0 among them, pass
    // through unchanged, and ci_eq relies on that to find the end of both strings.
    return (c >= 'A' && c <= 'Z') ? c + 32 : c;
}
int upper_c(int c)
{
    return (c >= 'a' && c <= 'z') ? c - 32 : c;
}

bool ci_eq(const char *a, const char *b)
{
    for (;; a++, b++) {
        // The casts to unsigned char keep bytes above 127 from turning negative. When one string
        // is shorter, its 0 differs from the other's character, so the loop stops here before
        // reading past either end.
        if (lower_c(static_cast<unsigned char>(*a)) != lower_c(static_cast<unsigned char>(*b))) {
            return false;
        }
        if (*a == 0) {
            return true;
        }
    }
}

bool ci_prefix(const char *s, const char *prefix)
{
    // A string shorter than the prefix fails at its own terminator, since 0 differs from the
    // prefix character there. An empty prefix matches any string.
    for (; *prefix; s++, prefix++) {
        if (lower_c(static_cast<unsigned char>(*s)) != lower_c(static_cast<unsigned char>(*prefix))) {
            return false;
        }
    }
    return true;
}

// Copies at most max characters of src (stopping at a NUL) and terminates.
void copy_bounded(char *dst, const void *src, size_t max)
{
    // The terminator comes on top of max, so dst needs room for max + 1 bytes. The source may lack
    // a terminator as long as max bytes of it can be read.
    const char *s = static_cast<const char *>(src);
    size_t n = 0;
    while (n < max && s[n] != 0) {
        dst[n] = s[n];
        n++;
    }
    dst[n] = 0;
}

void deg_sincos(float deg, float *s, float *c)
{
    float r = deg * DEG2RAD_PI / 180.0f;
    sim_sincosf(r, s, c);
}

// Clamps instead of wrapping, so a number too large for 32 bits keeps its sign.
int32_t sat_i32(int64_t v)
{
    if (v > INT32_MAX) {
        return INT32_MAX;
    }
    if (v < INT32_MIN) {
        return INT32_MIN;
    }
    return static_cast<int32_t>(v);
}

// Matrices here are nine floats in row order: m[0..2] is the first row, and vectors are columns
// multiplied from the right.
void mat_identity(float m[9])
{
    static const float id[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    memcpy(m, id, sizeof id);
}

// A positive angle turns +y towards +z: at 90 degrees (0, 1, 0) becomes (0, 0, 1). The solve
// passes the tilts negated, so a positive tilt turns the other way.
static void mat_rx(float deg, float m[9])
{
    float s, c;
    deg_sincos(deg, &s, &c);
    const float r[9] = {1, 0, 0, 0, c, -s, 0, s, c};
    memcpy(m, r, sizeof r);
}

// A positive angle turns +z towards +x: at 90 degrees (0, 0, 1) becomes (1, 0, 0). This is the
// same sense as mech3d_heading, which gives 90 for a direction along +x.
void mat_ry(float deg, float m[9])
{
    float s, c;
    deg_sincos(deg, &s, &c);
    const float r[9] = {c, 0, s, 0, 1, 0, -s, 0, c};
    memcpy(m, r, sizeof r);
}

// A positive angle turns +x towards +y: at 90 degrees (1, 0, 0) becomes (0, 1, 0).
static void mat_rz(float deg, float m[9])
{
    float s, c;
    deg_sincos(deg, &s, &c);
    const float r[9] = {c, -s, 0, s, c, 0, 0, 0, 1};
    memcpy(m, r, sizeof r);
}

// out = a x b (out may alias a or b).
void mat_mul(const float a[9], const float b[9], float out[9])
{
    // The product is built in a local array and copied at the end. mat_post passes the same matrix
    // as a and out, and writing in place would feed finished cells into the cells still to come.
    float r[9];
    for (int i = 0; i < 3; i++) {
        for (int j = 0; j < 3; j++) {
            r[i * 3 + j] = a[i * 3] * b[j] + a[i * 3 + 1] * b[3 + j] + a[i * 3 + 2] * b[6 + j];
        }
    }
    memcpy(out, r, sizeof r);
}

// a = a x R.
void mat_post(float a[9], const float r[9])
{
    mat_mul(a, r, a);
}

void mat_vec(const float m[9], const float v[3], float out[3])
{
    // Worked out in a local array first, so out may be the same array as v.
    float r[3];
    for (int i = 0; i < 3; i++) {
        r[i] = m[i * 3] * v[0] + m[i * 3 + 1] * v[1] + m[i * 3 + 2] * v[2];
    }
    memcpy(out, r, sizeof r);
}

// Ry(deg) x v: (x cos + z sin, y, -x sin + z cos).
void ry_vec(float deg, const float v[3], float out[3])
{
    float s, c;
    deg_sincos(deg, &s, &c);
    // Both results are taken before out is written, so v and out may be the same array.
    // mech3d_to_local undoes this same turn for parts that have no matrix.
    float x = v[0] * c + v[2] * s;
    float z = -v[0] * s + v[2] * c;
    out[0] = x;
    out[1] = v[1];
    out[2] = z;
}

// Box of the vertices of one WTB object: false when it has none.
bool object_box(const wtb_object *o, int32_t mn[3], int32_t mx[3])
{
    if (o->nvertices <= 0) {
        return false;
    }
    const wtb_vertex *v = o->vertices;
    // Starting from the first vertex rather than from zero keeps the origin out of the box when
    // the object lies wholly to one side of it. With no vertices mn and mx stay unwritten, so
    // callers must look at the result first.
    mn[0] = mx[0] = v[0].x;
    mn[1] = mx[1] = v[0].y;
    mn[2] = mx[2] = v[0].z;
    for (int i = 1; i < o->nvertices; i++) {
        const int32_t c[3] = {v[i].x, v[i].y, v[i].z};
        for (int k = 0; k < 3; k++) {
            if (c[k] < mn[k]) {
                mn[k] = c[k];
            }
            if (c[k] > mx[k]) {
                mx[k] = c[k];
            }
        }
    }
    return true;
}

// Splits a buffer in two passes: the first call counts the chunks, the second fills an array of
// that size. On success the caller owns the array and gives it back with chunks_close; on failure
// the list is left empty, so closing it does no harm.
int chunks_open(const uint8_t *buf, uint64_t len, chunk_list *out)
{
    out->c = nullptr;
    out->n = 0;
    int n = bwd_chunks(buf, len, nullptr, 0);
    if (n < 0) {
        return -1;
    }
    // At least one element is asked for, so that a null result means out of memory and not an
    // empty file.
    out->c = static_cast<bwd_chunk *>(calloc(n > 0 ? n : 1, sizeof(bwd_chunk)));
    if (!out->c) {
        return -1;
    }
    out->n = bwd_chunks(buf, len, out->c, n);
    // The second pass must find as many chunks as the first; otherwise the array would hold
    // entries that do not match the count.
    if (out->n != n) {
        free(out->c);
        out->c = nullptr;
        out->n = 0;
        return -1;
    }
    return 0;
}

// Clears the pointer and the count after freeing, so closing a list twice has no effect.
void chunks_close(chunk_list *l)
{
    free(l->c);
    l->c = nullptr;
    l->n = 0;
}

// Reads the BWD record of that name and splits it into chunks; 0, or -1 with
// nothing left to free.
int read_bwd_chunks(prj_archive *archive, const char *name, prj_record *rec, chunk_list *cl)
{
    // After success the caller holds two things to release, the record and the chunk list;
    // load_level does both at its done label.
    if (prj_read_named(archive, "BWD", name, rec) != PRJ_OK) {
        prj_record_free(rec);
        return -1;
    }
    if (chunks_open(rec->data, rec->size, cl) != 0) {
        prj_record_free(rec);
        return -1;
    }
    return 0;
}

bool tag_is(const bwd_chunk &c, const char *tag)
{
    return strcmp(c.tag, tag) == 0;
}

// ---- unit model loading ----------------------------------------------------

struct unit_obj {
    // Zero marks an empty row. The tables come from calloc, so an object index that was not in the
    // file reads as absent.
    int present;
    // Object index of the parent. A negative value or the object's own index marks a root.
    int parent;
    // Offset from the parent, not from the model's origin; chain_pos adds the offsets up.
    int32_t pos[3];
    // Number of the object's geometry record among the archive's POLY records.
    int poly;
};

// Releases what loading allocated and zeroes the whole struct, so a second call finds no parts and
// does nothing more. A null repr is accepted.
void mech3d_free(mech3d_repr *repr)
{
    if (!repr) {
        return;
    }
    // With shares_geometry set the part array still belongs to this model, but the geometry inside
    // the parts does not, so only the array is freed.
    if (repr->parts && !repr->shares_geometry) {
        for (int i = 0; i < repr->part_count; i++) {
            wtb_free(&repr->parts[i].model);
        }
    }
    free(repr->parts);
    memset(repr, 0, sizeof *repr);
}

// Gives a model loaded at a coarser level the node tree, bindings, eye, head, mounts and lift of
// the full model, while its own parts stay. Parts find their node by object number, so the coarse
// geometry then moves with the full skeleton. Arrays are copied by value, and full may be freed
// afterwards.
void mech3d_use_skeleton(mech3d_repr *low, const mech3d_repr *full)
{
    if (!low || !full) {
        return;
    }
    // The pose key does not cover the skeleton. Without this reset a later pose with the same
    // inputs would look unchanged, and the parts would keep the placings of the old tree.
    low->last_pose.valid = 0;
    low->node_count = full->node_count;
    memcpy(low->node_object, full->node_object, sizeof low->node_object);
    memcpy(low->node_parent, full->node_parent, sizeof low->node_parent);
    memcpy(low->node_offset, full->node_offset, sizeof low->node_offset);
    low->binding_count = full->binding_count;
    memcpy(low->binding_object, full->binding_object, sizeof low->binding_object);
    memcpy(low->binding_channel, full->binding_channel, sizeof low->binding_channel);
    low->eye_object = full->eye_object;
    low->head_object = full->head_object;
    low->thing_object = full->thing_object;
    low->lift = full->lift;
    memcpy(low->mount_object, full->mount_object, sizeof low->mount_object);
}

// Parses one signed decimal as scanf's %d reads it (leading blanks, a sign,
// at least one digit), saturated to the int range. Advances *s.
static bool parse_int(const char **s, int *out)
{
    // Works on a copy of the pointer, so on failure the caller's position and *out are left as
    // they were.
    const char *p = *s;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\v' || *p == '\f') {
        p++;
    }
    int sign = 1;
    if (*p == '+' || *p == '-') {
        sign = *p == '-' ? -1 : 1;
        p++;
    }
    if (*p < '0' || *p > '9') {
        return false;
    }
    int64_t v = 0;
    while (*p >= '0' && *p <= '9') {
        // Stops accumulating once the value is past 32 bits, which keeps the 64-bit number from
        // overflowing on a long run of digits. The rest of the digits are still consumed, and
        // sat_i32 clamps the result: "99999999999" reads as 2147483647.
        if (v < 0x100000000LL) {
            v = v * 10 + (*p - '0');
        }
        p++;
    }
    *out = sat_i32(sign * v);
    *s = p;
    return true;
}

// A binding text "%d;%d,%d,%d": object, parameter, ignored, channel.
static bool parse_binding(const char *text, int v[4])
{
    const char *p = text;
    static const char seps[3] = {';', ',', ','};
    for (int i = 0; i < 4; i++) {
        if (!parse_int(&p, &v[i])) {
            return false;
        }
        // A separator is wanted after the first three numbers only; text after the fourth is
        // ignored. "7;0,0,12" gives object 7, parameter 0 and channel 12.
        if (i < 3) {
            if (*p != seps[i]) {
                return false;
            }
            p++;
        }
    }
    return true;
}

static int16_t to_i16(int v)
{
    // Values outside the 16-bit range would alias a real object or channel.
    return (v < INT16_MIN || v > INT16_MAX) ? static_cast<int16_t>(-1) : static_cast<int16_t>(v);
}

// Returns the index of the node that stands for an object number, or -1. Node indices and object
// numbers differ as soon as the object table has a gap, so the parent links, which hold object
// numbers, have to go through a search like this one.
static int node_of(const mech3d_repr *r, int object)
{
    for (int j = 0; j < r->node_count; j++) {
        if (r->node_object[j] == object) {
            return j;
        }
    }
    return -1;
}

// Sum of the position triples up the parent chain; false for a missing parent or a chain too deep.
static bool chain_pos(const unit_obj *req, const unit_obj *lvl0, int index, int32_t out[3])
{
    int64_t sum[3] = {0, 0, 0};
    int cur = index;
    for (int depth = 0;; depth++) {
        // The depth limit ends the walk when parents form a loop; a longer chain than the table
        // has rows must have visited some row twice.
        if (depth > UNIT_TABLE) {
            return false;
        }
        if (cur < 0 || cur >= UNIT_TABLE) {
            return false;
        }
        // An object absent from the wanted level is taken from level 0, so a coarse level that
        // lists only some objects still has a whole parent chain.
        const unit_obj *e = req[cur].present ? &req[cur] : (lvl0[cur].present ? &lvl0[cur] : nullptr);
        if (!e) {
            return false;
        }
        for (int k = 0; k < 3; k++) {
            sum[k] += e->pos[k];
        }
        if (e->parent < 0 || e->parent == cur) {
            break;
        }
        cur = e->parent;
    }
    for (int k = 0; k < 3; k++) {
        // The sum is kept in 64 bits and cut to its low 32 bits, so an overlarge total wraps in a
        // defined way instead of overflowing a signed integer.
        out[k] = static_cast<int32_t>(static_cast<uint32_t>(sum[k]));
    }
    return true;
}

// Loads one detail level of a named model: it reads the object rows, turns them into parts with
// geometry and into skeleton nodes, and then applies the remaining chunks. The struct is zeroed
// first without freeing, so repr must not own parts from an earlier load. A failure after that
// point releases everything and leaves repr zeroed.
static int load_level(prj_archive *archive, const char *name, int level, mech3d_repr *repr)
{
    memset(repr, 0, sizeof *repr);
    if (!archive || !name) {
        return -1;
    }
    prj_record rec;
    chunk_list cl;
    if (read_bwd_chunks(archive, name, &rec, &cl) != 0) {
        return -1;
    }
    int poly_type = prj_find_type(archive, "POLY");

    // One allocation holds both tables: level 0 in the first half and the wanted level in the
    // second, so a single free ends both.
    unit_obj *lvl0 = static_cast<unit_obj *>(calloc(2 * UNIT_TABLE, sizeof(unit_obj)));
    int rc = -1;
    if (!lvl0) {
        goto done;
    }
    {
        // The inner block holds the variables made from here on. C++ does not let a goto jump
        // forward past an initialised local into its scope, so the jumps to done need that label
        // outside the block.
        unit_obj *req = lvl0 + UNIT_TABLE;
        int d = 0;
        for (int i = 0; i < cl.n; i++) {
            if (tag_is(cl.c[i], "DTBL") && cl.c[i].len >= 8) {
                d = le_u16(cl.c[i].data + 4);
            }
        }
        // The level arithmetic below divides by d - 1, so a table of fewer than two objects is
        // refused.
        if (d < 2) {
            goto done;
        }
        int nobj = 0;
        int last_level = -1;
        for (int i = 0; i < cl.n; i++) {
            bwd_obj o;
            if (!tag_is(cl.c[i], "OBJ") || bwd_obj_decode(&cl.c[i], &o) != 0) {
                continue;
            }
            // The first d objects make up level 0 and each later level has d - 1. With d = 10,
            // objects 0..9 are level 0, 10..18 are level 1, and object 19 gives 1 + 9 / 9 = 2.
            int lv = nobj < d ? 0 : 1 + (nobj - d) / (d - 1);
            nobj++;
            last_level = lv;
            // The index is used as a table row just below, so a larger one ends the load. A
            // repeated index within a level overwrites the earlier row.
            if (o.index > 255) {
                goto done;
            }
            unit_obj e;
            e.present = 1;
            e.parent = static_cast<int16_t>(o.param2);
            e.pos[0] = o.vec_c[0];
            e.pos[1] = o.vec_c[1];
            e.pos[2] = o.vec_c[2];
            e.poly = o.param48;
            if (lv == 0) {
                lvl0[o.index] = e;
            }
            if (lv == level && level != 0) {
                req[o.index] = e;
            }
        }
        // Counted from the last object read, so a last level that is only partly filled still
        // counts as one.
        repr->level_count = last_level + 1;
        if (level < 0 || level >= repr->level_count) {
            goto done;
        }
        // The object loop fills the second half for higher levels only; for level 0 both halves
        // hold the same rows.
        if (level == 0) {
            memcpy(req, lvl0, UNIT_TABLE * sizeof(unit_obj));
        }

        for (int idx = 0; idx < UNIT_TABLE; idx++) {
            if (!req[idx].present) {
                continue;
            }
            // Counted before the geometry is read, so objects with missing or dummy geometry count
            // too. That lets a model made of nothing but such objects load without parts.
            repr->object_count++;
            prj_record pr;
            if (prj_read(archive, poly_type, req[idx].poly, &pr) != PRJ_OK) {
                prj_record_free(&pr);
                continue;
            }
            // A dummy object has no part to draw or hit, but it still becomes a node below, so
            // children that hang from it are placed correctly.
            if (ci_eq(pr.name, "DUMMY")) {
                prj_record_free(&pr);
                continue;
            }
            mech3d_part part;
            memset(&part, 0, sizeof part);
            copy_bounded(part.name, pr.name, 16);
            part.object = idx;
            // Unlike a missing geometry record, which skips the part, a broken parent chain or
            // geometry that does not parse fails the whole load.
            if (!chain_pos(req, lvl0, idx, part.pos) ||
                wtb_parse(pr.data, static_cast<size_t>(pr.size), &part.model) != 0) {
                prj_record_free(&pr);
                goto done;
            }
            prj_record_free(&pr);
            // The result goes to a separate pointer because a failed realloc leaves the old array
            // alive, and mech3d_free still needs it. The new part is not in the array at that
            // point, so its geometry has to be freed by hand.
            mech3d_part *grown = static_cast<mech3d_part *>(
                realloc(repr->parts, (repr->part_count + 1) * sizeof(mech3d_part)));
            if (!grown) {
                wtb_free(&part.model);
                goto done;
            }
            repr->parts = grown;
            repr->parts[repr->part_count++] = part;
        }

        // The skeleton takes objects from either level, the wanted one first, so parents that a
        // coarse level leaves out still exist as nodes. Rows are visited in index order and those
        // beyond the node limit are dropped.
        for (int idx = 0; idx < UNIT_TABLE && repr->node_count < MECH3D_MAX_NODES; idx++) {
            const unit_obj *e = req[idx].present ? &req[idx] : (lvl0[idx].present ? &lvl0[idx] : nullptr);
            if (!e) {
                continue;
            }
            int j = repr->node_count++;
            repr->node_object[j] = static_cast<int16_t>(idx);
            repr->node_parent[j] = static_cast<int16_t>(e->parent);
            for (int k = 0; k < 3; k++) {
                // Nodes keep the offset from their parent, because solve turns it by the parent's
                // matrix. The parts' pos made above is the summed rest position instead, used
                // until a pose replaces it.
                repr->node_offset[j][k] = e->pos[k];
            }
        }

        prj_record mg;
        // Without this record the lift stays 0 from the memset, which also rules out the
        // whole-unit mode of solve for this model.
        if (prj_read_named(archive, "MGEO", name, &mg) == PRJ_OK && mg.size >= 4) {
            repr->lift = le_i32(mg.data);
        }
        prj_record_free(&mg);

        // Object 0 is a valid number, so the zeroes left by the memset would point at a real
        // object. -1 stands for none.
        repr->eye_object = -1;
        repr->head_object = -1;
        repr->thing_object = -1;
        for (int k = 0; k < MECH3D_MOUNTS; k++) {
            repr->mount_object[k] = -1;
        }
        int things = 0;
        int thing_first = -1;
        for (int i = 0; i < cl.n; i++) {
            const bwd_chunk &c = cl.c[i];
            if (tag_is(c, "EYEO") && c.len >= 2) {
                repr->eye_object = le_i16(c.data);
            } else if (tag_is(c, "POFO") && c.len >= 4) {
                int slot = le_i16(c.data + 2);
                if (slot >= 0 && slot < MECH3D_MOUNTS) {
                    repr->mount_object[slot] = le_i16(c.data);
                }
            } else if (tag_is(c, "OBJL") && c.len >= 4) {
                int obj = le_i16(c.data);
                int loc = le_i16(c.data + 2);
                // Locations index the eight per-location tables of the combat rules.
                if (loc < 0 || loc > 8) {
                    continue;
                }
                for (int p = 0; p < repr->part_count; p++) {
                    if (repr->parts[p].object == obj) {
                        repr->parts[p].location = loc;
                        repr->parts[p].location_set = 1;
                    }
                }
            } else if (tag_is(c, "THNG") && c.len >= 2) {
                // The first THNG object is kept as the fallback for the head, the second becomes
                // the object that thing_tilt turns, and later ones are ignored.
                if (things == 0) {
                    thing_first = le_i16(c.data);
                } else if (things == 1) {
                    repr->thing_object = le_i16(c.data);
                }
                things++;
            } else if (tag_is(c, "ANIM") && c.len >= 2) {
                repr->anim_id = static_cast<uint32_t>(le_u16(c.data));
            } else if (tag_is(c, "TSK") && c.len >= 7) {
                char text[64];
                size_t n = static_cast<size_t>(c.len - 6);
                // The text starts at byte 6 and may lack a terminator. At most 63 characters are
                // copied, which leaves room for the terminator in the 64-byte buffer.
                copy_bounded(text, c.data + 6, n < 63 ? n : 63);
                int v[4];
                // Text that does not parse, and bindings past the limit, are dropped without
                // failing the load. The count is tested first, so a full table is not written past
                // its end.
                if (repr->binding_count < MECH3D_MAX_BINDINGS && parse_binding(text, v)) {
                    int b = repr->binding_count++;
                    repr->binding_object[b] = to_i16(v[0]);
                    repr->binding_channel[b] = to_i16(v[3]);
                    repr->binding_param = v[1];
                }
            }
        }

        // Parts without a location take the nearest located ancestor's.
        for (int p = 0; p < repr->part_count; p++) {
            mech3d_part *pt = &repr->parts[p];
            // Taking a location from an ancestor does not set location_set. Such a part therefore
            // counts for the location queries but stays out of the hull tests, which ask for
            // location_set.
            if (pt->location != 0 || pt->object < 0) {
                continue;
            }
            int obj = pt->object;
            // The step limit ends the climb when the parent links form a loop. An ancestor without
            // a part, or with a part that has no location, is passed over and the climb goes on
            // from it.
            for (int step = 0; step < MECH3D_MAX_NODES; step++) {
                int n = node_of(repr, obj);
                if (n < 0) {
                    break;
                }
                int par = repr->node_parent[n];
                if (par < 0 || par == obj) {
                    break;
                }
                int found = 0;
                for (int q = 0; q < repr->part_count; q++) {
                    if (repr->parts[q].object == par) {
                        if (repr->parts[q].location > 0) {
                            found = repr->parts[q].location;
                        }
                        break;
                    }
                }
                if (found) {
                    pt->location = found;
                    break;
                }
                obj = par;
            }
        }

        for (int p = 0; p < repr->part_count; p++) {
            const char *nm = repr->parts[p].name;
            size_t len = strlen(nm);
            // The first part whose name ends in _HEAD, in any case, marks the head object. The
            // length test comes first so that the pointer cannot start before the name.
            if (len >= 5 && ci_eq(nm + len - 5, "_HEAD")) {
                repr->head_object = repr->parts[p].object;
                break;
            }
        }
        if (repr->head_object < 0) {
            repr->head_object = thing_first;
        }

        // A level without any object is a failure. Objects without usable geometry are enough to
        // succeed, since they still give a skeleton.
        if (repr->part_count == 0 && repr->object_count == 0) {
            goto done;
        }
        rc = 0;
    }
// Success and failure both pass here, so the tables, the chunks and the record are released once.
// Only a failure frees the model as well.
done:
    free(lvl0);
    chunks_close(&cl);
    prj_record_free(&rec);
    if (rc != 0) {
        mech3d_free(repr);
    }
    return rc;
}

// ---- skeleton solve ---------------------------------------------------------

struct solve_out {
    // World rotation of each node, row by row, with the unit's heading already in it.
    float m[MECH3D_MAX_NODES][9];
    // World position of each node, as floats that are not yet rounded to the parts' whole units.
    float p[MECH3D_MAX_NODES][3];
    // Stays 0 for a node that could not be reached, for instance one in a loop of parents; m and p
    // of such a node hold nothing usable.
    int solved[MECH3D_MAX_NODES];
};

// Gives the node index of a node's parent, or -1 for a root. A parent object that has no node also
// gives -1, so its child is solved as a root.
static int parent_node(const mech3d_repr *r, int j)
{
    int obj = r->node_object[j];
    int par = r->node_parent[j];
    if (par < 0 || par == obj) {
        return -1;
    }
    int k = -1;
    for (int i = 0; i < r->node_count; i++) {
        if (r->node_object[i] == par) {
            k = i;
        }
    }
    return k;
}

// Computes the world rotation and position of each reachable node from the model's origin,
// heading, head angles and the animation at frame time t. It reads the model without changing it,
// so callers who want a pose with other settings solve a modified copy. Without an animation the
// result is the rest pose.
static void solve(const mech3d_repr *r, const anim_data *anim, float t, solve_out *out)
{
    int nodes = r->node_count;
    if (nodes > MECH3D_MAX_NODES) {
        nodes = MECH3D_MAX_NODES;
    }
    if (nodes < 0) {
        nodes = 0;
    }
    int bindings = r->binding_count;
    if (bindings > MECH3D_MAX_BINDINGS) {
        bindings = MECH3D_MAX_BINDINGS;
    }
    // In this mode the direct children of a root lose their own offset, the lift is added to the
    // root's height, and positions are rounded to whole units at each step rather than once at the
    // end.
    bool int_mode = mech3d_dos_hips != 0 && bindings > 0 && r->lift > 0;
    float r0[9];
    mat_ry(r->heading, r0);
    memset(out->solved, 0, sizeof out->solved);
    int parent[MECH3D_MAX_NODES];
    for (int j = 0; j < nodes; j++) {
        parent[j] = parent_node(r, j);
    }
    int channels = 0;
    if (anim) {
        channels = anim->channel_count;
        if (channels > ANIM_MAX_CHANNELS) {
            channels = ANIM_MAX_CHANNELS;
        }
    }

    // A node waits until its parent is solved. One listed after its parent is done in the same
    // pass; one listed before it needs another pass. The loop ends early when a pass solves
    // nothing, which is also how loops of parents are left unsolved.
    for (int pass = 0; pass < MAX_PASSES; pass++) {
        bool any = false;
        for (int j = 0; j < nodes; j++) {
            if (out->solved[j]) {
                continue;
            }
            int k = parent[j];
            if (k >= 0 && !out->solved[k]) {
                continue;
            }
            int obj = r->node_object[j];
            float o[3] = {static_cast<float>(r->node_offset[j][0]), static_cast<float>(r->node_offset[j][1]),
                          static_cast<float>(r->node_offset[j][2])};
            if (int_mode && k >= 0 && parent[k] < 0) {
                o[0] = o[1] = o[2] = 0.0f;
            }
            float l[9];
            mat_identity(l);
            bool head = r->head_object >= 0 && obj == r->head_object;
            float rm[9];
            // The head follows the tilt and twist set on the model. Rotation channels bound to it
            // are skipped further down, so an animation cannot turn it away from where it is
            // aimed, but translation channels still move it.
            if (head) {
                if (r->tilt != 0.0f) {
                    mat_rx(-r->tilt, rm);
                    mat_post(l, rm);
                }
                if (r->twist != 0.0f) {
                    mat_ry(r->twist, rm);
                    mat_post(l, rm);
                }
            }
            if (r->thing_object >= 0 && obj == r->thing_object && r->thing_tilt != 0.0f) {
                mat_rx(-r->thing_tilt, rm);
                mat_post(l, rm);
            }
            if (anim) {
                for (int b = 0; b < bindings; b++) {
                    int c = r->binding_channel[b];
                    // A binding is passed over when it belongs to another object or names a
                    // channel the animation does not have. Several bindings of one object add up
                    // in table order, and for rotations that order matters.
                    if (r->binding_object[b] != obj || c < 0 || c >= channels) {
                        continue;
                    }
                    float v = anim_value(anim, c, t);
                    if (r->pose_offsets) {
                        v = v + r->pose_offsets[c];
                    }
                    int type = anim->channels[c].type;
                    // Types 0, 1 and 2 shift the node along x, y and z; 3 turns about x, 4 about
                    // y, and the remaining types about z. A rotation is multiplied from the right,
                    // so it acts about axes already turned by the ones before it.
                    if (type >= 0 && type <= 2) {
                        o[type] = o[type] + v;
                    } else if (!head) {
                        if (type == 3) {
                            mat_rx(v, rm);
                        } else if (type == 4) {
                            mat_ry(v, rm);
                        } else {
                            mat_rz(v, rm);
                        }
                        mat_post(l, rm);
                    }
                }
            }
            // A root is turned by the heading and moved to the model's origin. Its offset is
            // turned by the heading alone, so its own rotation swings its children but does not
            // move the root itself.
            if (k < 0) {
                mat_mul(r0, l, out->m[j]);
                float q[3];
                mat_vec(r0, o, q);
                for (int a = 0; a < 3; a++) {
                    out->p[j][a] = q[a] + static_cast<float>(r->origin[a]);
                }
                if (int_mode) {
                    out->p[j][1] = out->p[j][1] + static_cast<float>(r->lift);
                    for (int a = 0; a < 3; a++) {
                        // Adding 0.5 and taking the floor sends halves upwards for both signs: 2.5
                        // becomes 3 and -2.5 becomes -2.
                        out->p[j][a] = floorf(out->p[j][a] + 0.5f);
                    }
                }
            } else {
                mat_mul(out->m[k], l, out->m[j]);
                // The offset is turned by the parent's full matrix. The rounding comes before the
                // parent's position is added, and that position is whole already in this mode, so
                // the sum is whole too.
                float q[3];
                mat_vec(out->m[k], o, q);
                for (int a = 0; a < 3; a++) {
                    if (int_mode) {
                        q[a] = floorf(q[a] + 0.5f);
                    }
                    out->p[j][a] = q[a] + out->p[k][a];
                }
            }
            out->solved[j] = 1;
            any = true;
        }
        if (!any) {
            break;
        }
    }
}

// The key of a pose of repr by anim, all but the bindings' values.
static void pose_key_frame(const mech3d_repr *r, const anim_data *anim, mech3d_pose_key *k)
{
    // Keys are compared as raw bytes in pose_solved, so padding and unused entries must be zero
    // and not leftovers from the stack.
    memset(k, 0, sizeof *k);
    k->valid = 1;
    k->parts = r->parts;
    k->part_count = r->part_count;
    memcpy(k->origin, r->origin, sizeof k->origin);
    k->heading = r->heading;
    k->twist = r->twist;
    k->thing_tilt = r->thing_tilt;
    k->tilt = r->tilt;
    k->lift = r->lift;
    k->dos_hips = mech3d_dos_hips;
    k->animated = anim != nullptr;
    k->offsets = r->pose_offsets != nullptr;
}

// Whether k is the key pose_key_frame makes of r posed by anim (its fields compared bit for bit in place).
static bool pose_frame_holds(const mech3d_repr *r, const anim_data *anim, const mech3d_pose_key *k)
{
    // This list must match pose_key_frame field by field; a field added there alone would let a
    // changed pose pass as unchanged. Comparing bytes makes a NaN equal to itself, and 0.0 differ
    // from -0.0, just as the memcmp of whole keys does.
    return k->valid == 1 && k->parts == r->parts && k->part_count == r->part_count &&
           memcmp(k->origin, r->origin, sizeof k->origin) == 0 && memcmp(&k->heading, &r->heading, 4) == 0 &&
           memcmp(&k->twist, &r->twist, 4) == 0 && memcmp(&k->thing_tilt, &r->thing_tilt, 4) == 0 &&
           memcmp(&k->tilt, &r->tilt, 4) == 0 && k->lift == r->lift && k->dos_hips == mech3d_dos_hips &&
           k->animated == (anim != nullptr ? 1 : 0) && k->offsets == (r->pose_offsets != nullptr ? 1 : 0);
}

// Reads the bits through memcpy because a pointer cast would break the aliasing rules.
static inline uint32_t float_bits(float f)
{
    uint32_t u;
    memcpy(&u, &f, sizeof u);
    return u;
}

// Brings the count into 0..MECH3D_MAX_BINDINGS, the same limits solve applies, so the key covers
// the bindings that solve reads and stays inside its arrays.
static int pose_bindings(const mech3d_repr *r)
{
    return r->binding_count < 0 ? 0 : r->binding_count < MECH3D_MAX_BINDINGS ? r->binding_count : MECH3D_MAX_BINDINGS;
}

// No animation means no channels. A negative count is passed on unchanged and works the same way,
// because callers require c >= 0 and c < channels together.
static int pose_channels(const anim_data *anim)
{
    return anim ? (anim->channel_count < ANIM_MAX_CHANNELS ? anim->channel_count : ANIM_MAX_CHANNELS) : 0;
}

// The key of a pose of repr by anim at t.
static void pose_key(const mech3d_repr *r, const anim_data *anim, float t, mech3d_pose_key *k)
{
    // The frame part of the key is made first because it clears the struct; the entries for each
    // binding are filled in on top. The key holds channel values and not t, so two frame times
    // that give equal values count as the same pose.
    pose_key_frame(r, anim, k);
    const int bindings = pose_bindings(r);
    const int channels = pose_channels(anim);
    for (int b = bindings; b < MECH3D_MAX_BINDINGS; b++) {
        k->type[b] = -1;
    }
    for (int b = 0; b < bindings; b++) {
        const int c = r->binding_channel[b];
        if (c < 0 || c >= channels) {
            k->type[b] = -1;
            continue;
        }
        float v = anim_value(anim, c, t);
        if (r->pose_offsets) {
            k->offset[b] = r->pose_offsets[c];
            v = v + r->pose_offsets[c];
        }
        // Stored with the offset already added, which is the number solve uses. The offset is kept
        // separately as well, so pose_values_shared can tell whether the offsets have changed
        // since.
        k->value[b] = v;
        k->type[b] = anim->channels[c].type;
    }
}

// Whether repr, posed by like's animation at like's frame time, reads the
// channel values like's last pose read: the same bindings and the same offsets
// as they were then.
static bool pose_values_shared(const mech3d_repr *repr, const mech3d_repr *like)
{
    const mech3d_pose_key *k = &like->last_pose;
    const int bindings = pose_bindings(like);
    // Both models must point at the same offset array. Its contents may have changed since like
    // was posed, so they are compared below with the values noted in the key.
    if (!k->valid || (k->animated != 0) != (like->anim != nullptr) ||
        (k->offsets != 0) != (like->pose_offsets != nullptr) || repr->pose_offsets != like->pose_offsets ||
        pose_bindings(repr) != bindings ||
        memcmp(repr->binding_channel, like->binding_channel, bindings * sizeof repr->binding_channel[0]) != 0) {
        return false;
    }
    const int channels = pose_channels(like->anim);
    for (int b = 0; like->pose_offsets && b < bindings; b++) {
        const int c = like->binding_channel[b];
        // The comparison goes through the binding's channel, since the key stores offsets by
        // binding while the array is indexed by channel.
        if (c >= 0 && c < channels && memcmp(&k->offset[b], &like->pose_offsets[c], sizeof(float)) != 0) {
            return false;
        }
    }
    return true;
}

static void pose_solved(mech3d_repr *repr, const anim_data *anim, float t, const mech3d_pose_key &key,
                        const mech3d_repr *like = nullptr);

// The node transforms of recent poses, each under the pose serial it was
// solved for: a model posed like another with the same skeleton and the same
// inputs takes them instead of solving again. Serials are never reused, so a
// slot holds the solution of that pose or a later one's (then it is not used).
struct solve_memo_slot {
    // Pose serial the solution belongs to; 0 marks a slot that is empty or being filled.
    uint64_t serial;
    solve_out out;
};

static constexpr int SOLVE_MEMO_SLOTS = 256;

// The slot of a serial, null when the memo cannot be had (each thread has its
// own, made at its first pose).
static solve_memo_slot *solve_memo(uint64_t serial)
{
    static thread_local std::unique_ptr<solve_memo_slot[]> slots;
    static thread_local bool tried = false;
    // tried is remembered so that a thread whose allocation failed does not ask again at each
    // pose; it then solves without a memo.
    if (!slots && !tried) {
        tried = true;
        slots.reset(new (std::nothrow) solve_memo_slot[SOLVE_MEMO_SLOTS]());
    }
    // Newer poses overwrite older ones: serials 5 and 261 both land in slot 5. A caller must
    // therefore compare the slot's serial with the one it wants before using the solution.
    return slots ? &slots[serial % SOLVE_MEMO_SLOTS] : nullptr;
}

// Whether solve reads the same inputs of repr posed by key as of like posed by
// its last key: the same skeleton and every key field but the parts. Like's
// skeleton is the one its last pose was solved with: a skeleton is only set by
// loading and by mech3d_use_skeleton, and both start the next pose afresh.
static bool solve_inputs_shared(const mech3d_repr *repr, const mech3d_pose_key &key, const mech3d_repr *like)
{
    const mech3d_pose_key &k = like->last_pose;
    // Compares one byte range of the key, from origin to the end of type, which leaves out the
    // part list and count. This depends on the order of the fields in mech3d_pose_key: a field
    // that affects the solve has to lie inside the range or be compared separately here.
    const size_t from = offsetof(mech3d_pose_key, origin);
    const size_t to = offsetof(mech3d_pose_key, type) + sizeof k.type;
    return key.valid == k.valid &&
           memcmp(reinterpret_cast<const char *>(&key) + from, reinterpret_cast<const char *>(&k) + from, to - from) ==
               0 &&
           repr->node_count == like->node_count && repr->binding_count == like->binding_count &&
           repr->head_object == like->head_object && repr->thing_object == like->thing_object &&
           repr->lift == like->lift && repr->pose_offsets == like->pose_offsets &&
           memcmp(repr->node_object, like->node_object, sizeof repr->node_object) == 0 &&
           memcmp(repr->node_parent, like->node_parent, sizeof repr->node_parent) == 0 &&
           memcmp(repr->node_offset, like->node_offset, sizeof repr->node_offset) == 0 &&
           memcmp(repr->binding_object, like->binding_object, sizeof repr->binding_object) == 0 &&
           memcmp(repr->binding_channel, like->binding_channel, sizeof repr->binding_channel) == 0;
}

// Whether posing repr by anim at t would make the key of its last pose: pose_key's fields worked out and
// compared with the last key's one by one in place, bit for bit, without making the key.
static bool pose_holds(const mech3d_repr *r, const anim_data *anim, float t)
{
    const mech3d_pose_key &k = r->last_pose;
    if (!pose_frame_holds(r, anim, &k)) {
        return false;
    }
    const int bindings = pose_bindings(r);
    const int channels = pose_channels(anim);
    const float *offsets = r->pose_offsets;
    // Past the bindings pose_key leaves every entry unbound: no type, the value and offset cleared.
    static const float cleared[MECH3D_MAX_BINDINGS] = {};
    static const auto unbound = [] {
        std::array<int32_t, MECH3D_MAX_BINDINGS> a;
        a.fill(-1);
        return a;
    }();
    const size_t rest = static_cast<size_t>(MECH3D_MAX_BINDINGS - bindings);
    // Entries past the bindings are checked too, because pose_solved compares the complete key. If
    // the last pose had more bindings, their leftovers make this test fail, as the full comparison
    // would.
    if (memcmp(&k.type[bindings], unbound.data(), rest * sizeof k.type[0]) != 0 ||
        memcmp(&k.value[bindings], cleared, rest * sizeof k.value[0]) != 0 ||
        memcmp(&k.offset[bindings], cleared, rest * sizeof k.offset[0]) != 0) {
        return false;
    }
    for (int b = 0; b < bindings; b++) {
        const int c = r->binding_channel[b];
        if (c < 0 || c >= channels) {
            // Unbound: pose_key leaves the value and offset cleared.
            if (k.type[b] != -1 || float_bits(k.value[b]) != 0 || float_bits(k.offset[b]) != 0) {
                return false;
            }
            continue;
        }
        // Cheap tests come first: a different type settles the question before the channel has to
        // be evaluated.
        if (k.type[b] != anim->channels[c].type) {
            return false;
        }
        float v = anim_value(anim, c, t);
        const float off = offsets ? offsets[c] : 0.0f;
        if (offsets) {
            v = v + off;
        }
        if (float_bits(k.value[b]) != float_bits(v) || float_bits(k.offset[b]) != float_bits(off)) {
            return false;
        }
    }
    return true;
}

void mech3d_pose(mech3d_repr *repr, const anim_data *anim, float t)
{
    // Places the model for an animation at frame time t; with a null animation it takes the rest
    // pose under the current heading and head angles. Calling it again with unchanged inputs keeps
    // the pose serial, so notes that depend on the serial stay usable.
    if (!repr) {
        return;
    }
    // Asked again with the same inputs: pose_solved would find its key the last one and only note anim and t.
    if (pose_holds(repr, anim, t)) {
        repr->anim = anim;
        repr->pose_t = t;
        return;
    }
    mech3d_pose_key key;
    pose_key(repr, anim, t, &key);
    pose_solved(repr, anim, t, key);
}

void mech3d_pose_like(mech3d_repr *repr, const mech3d_repr *like)
{
    // Poses repr with the animation and frame time of like, copying the channel values from like's
    // key instead of evaluating them again. Origin, heading and head angles still come from repr
    // itself. When the bindings or offsets do not match, it becomes an ordinary mech3d_pose.
    if (!repr || !like) {
        return;
    }
    if (!pose_values_shared(repr, like)) {
        mech3d_pose(repr, like->anim, like->pose_t);
        return;
    }
    // Posed like this already: the key it would make is its last one (pose_solved's first test, without
    // making the key).
    const mech3d_pose_key &last = repr->last_pose;
    // Its channel values are like's while its last key was taken from like's pose of the serial noted then.
    const bool taken = repr->like_serial != 0 && repr->like_serial == like->pose_serial;
    if (pose_frame_holds(repr, like->anim, &last) &&
        (taken || (memcmp(last.value, like->last_pose.value, sizeof last.value) == 0 &&
                   memcmp(last.type, like->last_pose.type, sizeof last.type) == 0 &&
                   memcmp(last.offset, like->last_pose.offset, sizeof last.offset) == 0))) {
        repr->anim = like->anim;
        repr->pose_t = like->pose_t;
        repr->like_serial = like->pose_serial;
        return;
    }
    mech3d_pose_key key;
    pose_key_frame(repr, like->anim, &key);
    memcpy(key.value, like->last_pose.value, sizeof key.value);
    memcpy(key.type, like->last_pose.type, sizeof key.type);
    memcpy(key.offset, like->last_pose.offset, sizeof key.offset);
    pose_solved(repr, like->anim, like->pose_t, key, like);
    // Set after pose_solved, which clears like_serial whenever it makes a new pose.
    repr->like_serial = like->pose_serial;
}

// Poses repr by anim at t unless key is the key of its last pose.
// With `like` (posed like it, key taking its channel values) its solution is
// taken over where it holds for repr.
static void pose_solved(mech3d_repr *repr, const anim_data *anim, float t, const mech3d_pose_key &key,
                        const mech3d_repr *like)
{
    // The key is compared in full, padding included; this works because pose_key_frame clears the
    // struct before filling it.
    const bool same = memcmp(&key, &repr->last_pose, sizeof key) == 0;
    repr->anim = anim;
    repr->pose_t = t;
    if (same) {
        return;
    }
    repr->last_pose = key;
    repr->like_serial = 0;
    // Numbers no model had before: a reader that noted one knows the parts stayed while it stays.
    static std::atomic<uint64_t> serials{0};
    // The first serial is 1, so 0 can mean that a model was not posed yet. The counter is shared
    // by all threads, which keeps serials unique even though each thread has its own memo.
    repr->pose_serial = ++serials;
    const solve_out *s = nullptr;
    // The solution of like can be missing, because its slot was reused or because it was solved on
    // another thread; repr is then solved in full. A solution taken over here is not stored again
    // under repr's own serial.
    if (like && like->pose_serial != 0) {
        const solve_memo_slot *m = solve_memo(like->pose_serial);
        if (m && m->serial == like->pose_serial && solve_inputs_shared(repr, key, like)) {
            s = &m->out;
        }
    }
    solve_out so;
    if (!s) {
        solve_memo_slot *m = solve_memo(repr->pose_serial);
        solve_out *out = m ? &m->out : &so;
        if (m) {
            // The slot is marked empty while solve writes to it and gets its serial once the
            // solution is complete, so a half-written solution cannot be matched.
            m->serial = 0;
        }
        solve(repr, anim, t, out);
        if (m) {
            m->serial = repr->pose_serial;
        }
        s = out;
    }
    repr->anim = anim;
    repr->pose_t = t;
    // Cleared before the search below, so an eye or mount whose object has no solved node counts
    // as not posed and does not keep its old placing.
    repr->eye_valid = 0;
    repr->mount_posed = 0;
    for (int a = 0; a < 3; a++) {
        // The origin is noted with the pose. mech3d_mount_world subtracts it later, and the
        // model's origin may have moved by then without a new pose.
        repr->posed_origin[a] = static_cast<float>(repr->origin[a]);
    }
    int nodes = repr->node_count < MECH3D_MAX_NODES ? repr->node_count : MECH3D_MAX_NODES;
    // The eye and each mount take the last solved node of their object, each
    // part the first; objects 0..255 find theirs in a table, any other by a search.
    constexpr int TABLED = 256;
    // Node indices are stored in 8 signed bits with -1 for none, so the node limit has to stay at
    // 128 or below.
    int8_t first[TABLED], last[TABLED];
    memset(first, -1, sizeof first);
    memset(last, -1, sizeof last);
    for (int j = 0; j < nodes; j++) {
        const int obj = repr->node_object[j];
        if (s->solved[j] && obj >= 0 && obj < TABLED) {
            last[obj] = static_cast<int8_t>(j);
            if (first[obj] < 0) {
                first[obj] = static_cast<int8_t>(j);
            }
        }
    }
    auto last_node = [&](int obj) {
        if (obj >= 0 && obj < TABLED) {
            return static_cast<int>(last[obj]);
        }
        int found = -1;
        for (int j = 0; j < nodes; j++) {
            if (s->solved[j] && repr->node_object[j] == obj) {
                found = j;
            }
        }
        return found;
    };
    if (repr->eye_object >= 0) {
        // Eye and mounts keep the unrounded position and the full matrix of their node.
        const int j = last_node(repr->eye_object);
        if (j >= 0) {
            memcpy(repr->eye_pos, s->p[j], sizeof repr->eye_pos);
            memcpy(repr->eye_matrix, s->m[j], sizeof repr->eye_matrix);
            repr->eye_valid = 1;
        }
    }
    for (int k = 0; k < MECH3D_MOUNTS; k++) {
        const int j = repr->mount_object[k] >= 0 ? last_node(repr->mount_object[k]) : -1;
        if (j >= 0) {
            memcpy(repr->mount_pos[k], s->p[j], sizeof repr->mount_pos[k]);
            memcpy(repr->mount_matrix[k], s->m[j], sizeof repr->mount_matrix[k]);
            repr->mount_posed |= 1u << k;
        }
    }
    for (int p = 0; p < repr->part_count; p++) {
        mech3d_part *pt = &repr->parts[p];
        int found = -1;
        if (pt->object >= 0 && pt->object < TABLED) {
            found = first[pt->object];
        } else {
            for (int j = 0; j < nodes && found < 0; j++) {
                if (s->solved[j] && repr->node_object[j] == pt->object) {
                    found = j;
                }
            }
        }
        // A part without a solved node keeps the position and matrix it had before. The others get
        // a whole-number position, while their matrix stays in floats.
        if (found >= 0) {
            for (int a = 0; a < 3; a++) {
                pt->pos[a] = sim_round_sat(s->p[found][a]);
            }
            pt->has_matrix = 1;
            memcpy(pt->matrix, s->m[found], sizeof pt->matrix);
        }
    }
}

// Finds where the mounts sit in the unit's own frame, with no animation, heading or origin.
// mech3d_mount_world uses these offsets for models that have not been posed. If memory runs out
// the mask stays 0 and the mounts have no rest offset.
static void mount_rest(mech3d_repr *repr)
{
    mech3d_repr *copy = static_cast<mech3d_repr *>(malloc(sizeof(mech3d_repr)));
    solve_out *s = static_cast<solve_out *>(malloc(sizeof(solve_out)));
    repr->mount_local_mask = 0;
    if (copy && s) {
        *copy = *repr;
        copy->origin[0] = copy->origin[1] = copy->origin[2] = 0;
        copy->heading = 0.0f;
        copy->twist = 0.0f;
        copy->thing_tilt = 0.0f;
        solve(copy, nullptr, 0.0f, s);
        int nodes = repr->node_count < MECH3D_MAX_NODES ? repr->node_count : MECH3D_MAX_NODES;
        for (int j = 0; j < nodes; j++) {
            if (!s->solved[j]) {
                continue;
            }
            for (int k = 0; k < MECH3D_MOUNTS; k++) {
                if (repr->mount_object[k] >= 0 && repr->mount_object[k] == repr->node_object[j]) {
                    memcpy(repr->mount_local[k], s->p[j], sizeof repr->mount_local[k]);
                    repr->mount_local_mask |= 1u << k;
                }
            }
        }
    }
    free(copy);
    free(s);
}

// Loads a model by name and prepares its mounts; returns 0, or -1 when nothing could be loaded. On
// success the caller releases it with mech3d_free.
int mech3d_load(prj_archive *archive, const char *name, int level, mech3d_repr *repr)
{
    if (!repr) {
        return -1;
    }
    bool loaded = false;
    // A request for level 0 is served with the coarser geometry of level mech3d_lod when that
    // loads. The level 0 skeleton is then copied over it, so animation and mounts behave as in the
    // full model. If the coarse level does not load, level 0 is loaded as asked.
    if (level == 0 && mech3d_lod > 0) {
        if (load_level(archive, name, mech3d_lod, repr) == 0) {
            mech3d_repr *full = static_cast<mech3d_repr *>(malloc(sizeof(mech3d_repr)));
            if (full) {
                if (load_level(archive, name, 0, full) == 0 && full->node_count > 0) {
                    mech3d_use_skeleton(repr, full);
                }
                mech3d_free(full);
                free(full);
            }
            loaded = true;
        }
    }
    if (!loaded && load_level(archive, name, level, repr) != 0) {
        return -1;
    }
    // Must come after the skeleton has been replaced, since both the mount objects and the nodes
    // are taken from it.
    mount_rest(repr);
    return 0;
}

// ---- mount and group queries ------------------------------------------------

int mech3d_mount_slot(int n)
{
    return (n >= 0 && n < MECH3D_MOUNTS) ? n : -1;
}

int mech3d_mount_world(const mech3d_repr *repr, int slot, const float base[3], float yaw, float out[3])
{
    if (!repr || slot < 0 || slot >= MECH3D_MOUNTS) {
        return -1;
    }
    // A posed mount already carries the model's heading, so yaw is not used here. Taking off the
    // posed origin leaves the offset within the unit: with the mount at x = 105, the origin at 100
    // and base at 300, the result is 305.
    if (repr->mount_posed & (1u << slot)) {
        for (int a = 0; a < 3; a++) {
            out[a] = base[a] + repr->mount_pos[slot][a] - repr->posed_origin[a];
        }
        return 0;
    }
    // Without a pose the rest offset is turned by yaw and added to base. With neither, -1 is
    // returned and out is not written.
    if (repr->mount_local_mask & (1u << slot)) {
        float q[3];
        ry_vec(yaw, repr->mount_local[slot], q);
        for (int a = 0; a < 3; a++) {
            out[a] = base[a] + q[a];
        }
        return 0;
    }
    return -1;
}

// Gives the mount's posed matrix, heading included, or a plain turn by yaw when the mount has no
// pose. Unlike mech3d_mount_world it has no failure case, so out is written on either path.
void mech3d_mount_rot(const mech3d_repr *repr, int slot, float yaw, float out[9])
{
    if (repr && slot >= 0 && slot < MECH3D_MOUNTS && (repr->mount_posed & (1u << slot))) {
        memcpy(out, repr->mount_matrix[slot], 9 * sizeof(float));
        return;
    }
    mat_ry(yaw, out);
}

// Finds the world position of a body location: the box centre of the first part with that
// location, carried through the current animation frame, turned by yaw and added to base.
int mech3d_group_point(const mech3d_repr *repr, int location, const float base[3], float yaw, float out[3])
{
    if (!repr || location < 0 || repr->part_count <= 0) {
        return -1;
    }
    const mech3d_part *pt = nullptr;
    // The second pass looks for location 3 when the unit has no part at the wanted location. If
    // that is missing as well, the result is -1.
    for (int pass = 0; pass < 2 && !pt; pass++) {
        int want = pass == 0 ? location : 3;
        for (int p = 0; p < repr->part_count; p++) {
            if (repr->parts[p].location == want && repr->parts[p].object >= 0) {
                pt = &repr->parts[p];
                break;
            }
        }
    }
    if (!pt) {
        return -1;
    }
    float c[3] = {0.0f, 0.0f, 0.0f};
    int32_t mn[3], mx[3];
    if (pt->model.count > 0 && object_box(&pt->model.objects[0], mn, mx)) {
        for (int a = 0; a < 3; a++) {
            // Converted to float before adding, so the sum of two large 32-bit coordinates cannot
            // overflow. A box from -10 to 30 gives 10.
            c[a] = (static_cast<float>(mn[a]) + static_cast<float>(mx[a])) / 2.0f;
        }
    }
    // Solved on a copy so that the caller's pose outputs stay untouched.
    mech3d_repr copy_rec = *repr;
    mech3d_repr *copy = &copy_rec;
    solve_out so;
    solve_out *s = &so;
    int rc = -1;
    {
        // Origin and heading are zeroed so that the solve gives a point in the unit's own frame;
        // yaw and base then put it into the world. Leaving the heading in would turn the point
        // twice.
        copy->origin[0] = copy->origin[1] = copy->origin[2] = 0;
        copy->heading = 0.0f;
        solve(copy, repr->anim, repr->pose_t, s);
        int nodes = repr->node_count < MECH3D_MAX_NODES ? repr->node_count : MECH3D_MAX_NODES;
        for (int j = 0; j < nodes; j++) {
            if (s->solved[j] && repr->node_object[j] == pt->object) {
                float local[3], q[3];
                mat_vec(s->m[j], c, local);
                for (int a = 0; a < 3; a++) {
                    local[a] = local[a] + s->p[j][a];
                }
                ry_vec(yaw, local, q);
                for (int a = 0; a < 3; a++) {
                    out[a] = base[a] + q[a];
                }
                rc = 0;
                break;
            }
        }
    }
    return rc;
}

// Measures how far a walk carries the unit per animation frame. For each frame it takes the lowest
// node that the animation drives and adds up how far that node slides back along z until the next
// frame. The result is the average, or 0 when no frame could be counted.
float mech3d_stride(const mech3d_repr *repr, const anim_data *anim, int start, int count)
{
    if (!repr || count <= 0) {
        return 0.0f;
    }
    mech3d_repr copy_rec = *repr;
    mech3d_repr *copy = &copy_rec;
    solve_out sa, sb;
    solve_out *a = &sa, *b = &sb;
    float sum = 0.0f;
    int counted = 0;
    {
        copy->origin[0] = copy->origin[1] = copy->origin[2] = 0;
        copy->heading = 0.0f;
        int nodes = repr->node_count < MECH3D_MAX_NODES ? repr->node_count : MECH3D_MAX_NODES;
        int bindings = repr->binding_count < MECH3D_MAX_BINDINGS ? repr->binding_count : MECH3D_MAX_BINDINGS;
        for (int f = start; f < start + count; f++) {
            solve(copy, anim, static_cast<float>(f), a);
            solve(copy, anim, static_cast<float>(f + 1), b);
            int best = -1;
            float best_h = 0.0f;
            for (int j = 0; j < nodes; j++) {
                if (!a->solved[j] || !b->solved[j]) {
                    continue;
                }
                bool driven = false;
                for (int k = 0; k < bindings; k++) {
                    if (repr->binding_object[k] == repr->node_object[j]) {
                        driven = true;
                        break;
                    }
                }
                if (!driven) {
                    continue;
                }
                // The heights at the start and end of the step are added, so the node chosen is
                // the lowest over the whole step and not just at one end of it.
                float h = a->p[j][1] + b->p[j][1];
                if (best < 0 || h < best_h) {
                    best = j;
                    best_h = h;
                }
            }
            if (best >= 0) {
                // A node that slides back counts as forward travel: z going from 30 to 10 adds 20.
                sum = sum + (a->p[best][2] - b->p[best][2]);
                counted++;
            }
        }
    }
    return counted > 0 ? sum / static_cast<float>(counted) : 0.0f;
}

// Works out a unit's walking speed from its loadout and the animation rate that matches it. The
// outputs are written on failure too: without a loadout they are 0 and 6, and with a loadout but
// no usable animation sequence the speed is real and the rate stays 6. Either output pointer may
// be null.
int mech3d_walk_rate(prj_archive *archive, const mech3d_repr *repr, const anim_data *anim,
                     const char *loadout_name, float *out_speed, float *out_rate)
{
    float speed = 0.0f;
    float rate = 6.0f;
    int rc = -1;
    mek_loadout *lo = static_cast<mek_loadout *>(calloc(1, sizeof(mek_loadout)));
    if (lo && loadout_name && mek_load(archive, loadout_name, lo) == 0) {
        speed = static_cast<float>(lo->design[1]) * 300.0f;
        int start = 0, count = 0;
        if (anim && repr && anim_sequence(anim, 0, &start, &count) == 0) {
            float stride = mech3d_stride(repr, anim, start, count);
            // A stride of 1 or less would give a huge rate or a division by zero, so the default
            // rate stays. With a design value of 4 the speed is 1200, and a stride of 50 gives a
            // rate of 24.
            if (stride > 1.0f && speed > 0.0f) {
                rate = speed / stride;
            }
            rc = 0;
        }
    }
    free(lo);
    if (out_speed) {
        *out_speed = speed;
    }
    if (out_rate) {
        *out_rate = rate;
    }
    return rc;
}

// ---- hit geometry -------------------------------------------------------------

void mech3d_to_local(const mech3d_part *part, const float point[3], float out[3])
{
    float d[3];
    for (int a = 0; a < 3; a++) {
        d[a] = point[a] - static_cast<float>(part->pos[a]);
    }
    if (part->has_matrix) {
        const float *m = part->matrix;
        float r[3];
        for (int a = 0; a < 3; a++) {
            // Multiplies by the transposed matrix, reading m down its columns; for a rotation the
            // transpose is the inverse, so no real inversion is needed.
            r[a] = m[a] * d[0] + m[3 + a] * d[1] + m[6 + a] * d[2];
        }
        memcpy(out, r, sizeof r);
    } else {
        float s, c;
        deg_sincos(part->yaw, &s, &c);
        // The turn of ry_vec backwards: the signs of the two sine terms are swapped.
        float x = d[0] * c - d[2] * s;
        float z = d[0] * s + d[2] * c;
        out[0] = x;
        out[1] = d[1];
        out[2] = z;
    }
}

// Double-precision arctangent of x in [0, 1] (fdlibm's: reduction to the
// breakpoints 0.4375, 0.6875 and 1 with a high and low part each, then an odd
// polynomial in two interleaved halves). It gives the heading table the same
// bits on every system, where the C libraries' own atan may differ.
static double heading_atan(double x)
{
    static const double hi[2] = {4.63647609000806093515e-01, 7.85398163397448278999e-01};
    static const double lo[2] = {2.26987774529616870924e-17, 3.06161699786838301793e-17};
    static const double c[11] = {
        3.33333333333329318027e-01,  -1.99999999998764832476e-01, 1.42857142725034663711e-01,
        -1.11111104054623557880e-01, 9.09088713343650656196e-02,  -7.69187620504482999495e-02,
        6.66107313738753120669e-02,  -5.83357013379057348645e-02, 4.97687799461593236017e-02,
        -3.65315727442169155270e-02, 1.62858201153657823623e-02,
    };
    int id = -1;
    if (x >= 0.4375) {
        if (x < 0.6875) {
            id = 0;
            // Uses atan x = atan 0.5 + atan((x - 0.5) / (1 + 0.5 x)), with both halves of the
            // fraction doubled. For x = 0.5 the reduced value is 0, and the result is hi[0] +
            // lo[0], about 0.4636 or 26.57 degrees.
            x = (2.0 * x - 1.0) / (2.0 + x);
        } else {
            id = 1;
            x = (x - 1.0) / (x + 1.0);
        }
    }
    double z = x * x, w = z * z;
    double s1 = z * (c[0] + w * (c[2] + w * (c[4] + w * (c[6] + w * (c[8] + w * c[10])))));
    double s2 = w * (c[1] + w * (c[3] + w * (c[5] + w * (c[7] + w * c[9]))));
    if (id < 0) {
        return x - x * (s1 + s2);
    }
    // The small low part is added before the large high part, so its digits are not lost to
    // rounding. Reordering the terms would change the last bits of the table.
    return hi[id] - ((x * (s1 + s2) - lo[id]) - x);
}

static float g_heading_table[513];

// Gives the heading in degrees of the direction (x, z): 0 along +z, 90 along +x, and negative for
// negative x. It works from the ratio of the smaller to the larger side and a table of 513 angles,
// then mirrors the result. For (1, 2) the ratio 0.5 picks entry 256, 26.57 degrees; (1, -2) gives
// 153.43 and (-1, 2) gives -26.57.
float mech3d_heading(float x, float z)
{
    // The last entry doubles as the mark that the table is built, so it must be written after the
    // others. Entry i holds the angle of the ratio i / 512.
    if (g_heading_table[512] != 45.0f) {
        g_heading_table[0] = 0.0f;
        for (int i = 1; i < 512; i++) {
            g_heading_table[i] = static_cast<float>(heading_atan(i * 0.001953125) * 57.29577957855229);
        }
        g_heading_table[512] = 45.0f;
    }
    const float eps = 1e-7f;
    float ax = fabsf(x), az = fabsf(z);
    float h;
    if (ax < eps) {
        if (az < eps) {
            // A direction too short to have a heading gives 45, not 0 or an error.
            return 45.0f;
        }
        return z < 0.0f ? 180.0f : 0.0f;
    }
    if (az < eps) {
        return x < 0.0f ? -90.0f : 90.0f;
    }
    if (fabsf(ax - az) < eps) {
        h = 45.0f;
    } else {
        bool steep = ax < az;
        float r = steep ? ax / az : az / ax;
        // Non-finite input (both infinite, or NaN) gives a ratio outside 0..1.
        if (!(r <= 1.0f)) {
            r = 1.0f;
        }
        if (!(r >= 0.0f)) {
            r = 0.0f;
        }
        // Adding 0.5 before the cut picks the nearest entry. The ratio has been forced into 0..1,
        // so the index stays within 0..512.
        int i = static_cast<int>(r * 512.0f + 0.5f);
        h = steep ? g_heading_table[i] : 90.0f - g_heading_table[i];
    }
    if (z < 0.0f) {
        h = 180.0f - h;
    }
    if (x < 0.0f) {
        h = -h;
    }
    return h;
}

// Sums for each of the locations 1 to 8 the width times height of its parts' boxes, into out[0] to
// out[7]. A part whose box is 40 wide and 50 high adds 2000. The output is cleared first, so a
// null model gives zeroes.
void mech3d_hit_weights(const mech3d_repr *repr, float out[8])
{
    for (int i = 0; i < 8; i++) {
        out[i] = 0.0f;
    }
    if (!repr) {
        return;
    }
    for (int p = 0; p < repr->part_count; p++) {
        const mech3d_part *pt = &repr->parts[p];
        int32_t mn[3], mx[3];
        if (pt->location < 1 || pt->location > 8 || pt->model.count <= 0 ||
            !object_box(&pt->model.objects[0], mn, mx)) {
            continue;
        }
        // The extents are taken in 64 bits, as the difference of two 32-bit coordinates may not
        // fit in 32.
        float w = static_cast<float>(static_cast<int64_t>(mx[0]) - mn[0]) *
                  static_cast<float>(static_cast<int64_t>(mx[1]) - mn[1]);
        out[pt->location - 1] = out[pt->location - 1] + w;
    }
}

// Gives the world position of the unit's eye, or the centre of the box around its location 1 parts
// when the eye has no pose. Returns -1 and leaves out alone when there is neither.
int mech3d_head_point(const mech3d_repr *repr, float out[3])
{
    if (!repr) {
        return -1;
    }
    if (repr->eye_valid) {
        memcpy(out, repr->eye_pos, 3 * sizeof(float));
        return 0;
    }
    bool any = false;
    float mn[3] = {0, 0, 0}, mx[3] = {0, 0, 0};
    for (int p = 0; p < repr->part_count; p++) {
        const mech3d_part *pt = &repr->parts[p];
        if (pt->location != 1 || pt->model.count <= 0) {
            continue;
        }
        const wtb_object *o = &pt->model.objects[0];
        for (int i = 0; i < o->nvertices; i++) {
            float v[3] = {static_cast<float>(o->vertices[i].x), static_cast<float>(o->vertices[i].y),
                          static_cast<float>(o->vertices[i].z)};
            float w[3];
            if (pt->has_matrix) {
                mat_vec(pt->matrix, v, w);
            } else {
                ry_vec(pt->yaw, v, w);
            }
            for (int a = 0; a < 3; a++) {
                w[a] = w[a] + static_cast<float>(pt->pos[a]);
                // The first vertex sets both ends of the box, because any is still false for all
                // three axes; it is raised only after the axis loop.
                if (!any || w[a] < mn[a]) {
                    mn[a] = w[a];
                }
                if (!any || w[a] > mx[a]) {
                    mx[a] = w[a];
                }
            }
            any = true;
        }
    }
    if (!any) {
        return -1;
    }
    for (int a = 0; a < 3; a++) {
        out[a] = (mn[a] + mx[a]) * 0.5f;
    }
    return 0;
}

static bool in_mask(int loc, int mask)
{
    // Bit n of the mask stands for location n, so bit 0 has no meaning: a mask of 10 holds
    // locations 1 and 3. The range test also keeps the shift count in bounds.
    return loc >= 1 && loc <= 8 && ((mask >> loc) & 1);
}

// Finds the location in the mask that takes this part with it: the part's own, or else that of the
// nearest ancestor whose location is in the mask. Returns 0 when there is none, so a part is
// affected when something it hangs from is. An arm's child part, for instance, goes when the arm's
// location is in the mask.
int mech3d_fly_loc(const mech3d_repr *repr, int part_index, int mask)
{
    if (!repr || mask == 0 || part_index < 0 || part_index >= repr->part_count) {
        return 0;
    }
    const mech3d_part *pt = &repr->parts[part_index];
    if (in_mask(pt->location, mask)) {
        return pt->location;
    }
    int obj = pt->object;
    // The climb starts at the part's own object and is limited in steps, so a loop of parent links
    // ends with 0.
    for (int step = 0; step <= MECH3D_MAX_NODES; step++) {
        for (int q = 0; q < repr->part_count; q++) {
            const mech3d_part *o = &repr->parts[q];
            if (o->object == obj && o->location >= 1 && o->location <= 8) {
                if (in_mask(o->location, mask)) {
                    return o->location;
                }
                break;
            }
        }
        int n = node_of(repr, obj);
        if (n < 0) {
            return 0;
        }
        int par = repr->node_parent[n];
        if (par == obj || par < 0) {
            return 0;
        }
        obj = par;
    }
    return 0;
}

// Makes the part's bounding sphere in its own frame, once. The centre is the middle of the vertex
// box and the radius reaches the farthest vertex: (0,0,0), (4,0,0) and (0,3,0) give the centre (2,
// 1.5, 0) and radius 2.5. Poses do not affect it, so it stays valid while the geometry does.
void mech3d_part_sphere(mech3d_part *pt)
{
    if (pt->sphere_done || pt->model.count <= 0) {
        return;
    }
    // Set before the box is made, so an object without vertices is not tried again. It keeps
    // radius 0, and the hit tests pass over such a part.
    pt->sphere_done = 1;
    pt->sphere_radius = 0.0f;
    const wtb_object *o = &pt->model.objects[0];
    int32_t mn[3], mx[3];
    if (!object_box(o, mn, mx)) {
        return;
    }
    for (int a = 0; a < 3; a++) {
        pt->sphere_center[a] = (static_cast<float>(mn[a]) + static_cast<float>(mx[a])) / 2.0f;
    }
    float far2 = 0.0f;
    for (int i = 0; i < o->nvertices; i++) {
        float dx = static_cast<float>(o->vertices[i].x) - pt->sphere_center[0];
        float dy = static_cast<float>(o->vertices[i].y) - pt->sphere_center[1];
        float dz = static_cast<float>(o->vertices[i].z) - pt->sphere_center[2];
        float d2 = dx * dx + dy * dy + dz * dz;
        if (d2 > far2) {
            far2 = d2;
        }
    }
    pt->sphere_radius = sqrtf(far2);
}

// Whether the part's placing keeps distances (a rotation within rounding), so
// that a distance in its local frame is one in the world; noted in the part
// for its matrix. Only a pose moves a part of a posed model, and each pose
// gives the model a new serial: while the model keeps the serial the note was
// found good under, the matrix is the noted one without comparing it.
static bool keeps_distances(mech3d_part *pt, uint64_t serial)
{
    // Without a matrix the part is placed by a yaw turn alone, which keeps lengths.
    if (!pt->has_matrix) {
        return true;
    }
    if (pt->rigid_state != 0 && serial != 0 && pt->rigid_serial == serial) {
        return pt->rigid_state == 2;
    }
    if (pt->rigid_state != 0 && memcmp(pt->rigid_matrix, pt->matrix, sizeof pt->matrix) == 0) {
        pt->rigid_serial = serial;
        return pt->rigid_state == 2;
    }
    memcpy(pt->rigid_matrix, pt->matrix, sizeof pt->matrix);
    pt->rigid_serial = serial;
    // State 0 means not tested, 1 not a rotation, 2 a rotation. Writing 1 first means that an
    // early return from the loop leaves the right answer behind.
    pt->rigid_state = 1;
    // Row i with row j is row j with row i, term by term in the same order: each pair once.
    const float *m = pt->matrix;
    for (int i = 0; i < 3; i++) {
        for (int j = i; j < 3; j++) {
            const float d = m[3 * i] * m[3 * j] + m[3 * i + 1] * m[3 * j + 1] + m[3 * i + 2] * m[3 * j + 2];
            // Rows of a rotation have length 1 and are at right angles to one another. The test is
            // written as a negated <= so that a NaN fails it too.
            if (!(fabsf(d - (i == j ? 1.0f : 0.0f)) <= 1e-3f)) {
                return false;
            }
        }
    }
    pt->rigid_state = 2;
    return true;
}

// The chord a..b in double precision, with its length, for the parts' world tests.
struct hull_chord {
    // Start point, vector from start to end, and that vector's squared length and length. Doubles
    // keep differences of large world coordinates exact enough for the margins used with them.
    double a[3], ab[3], ab2, len;
};

// The squared distance of point p from the chord, with the squared distance
// of p from the chord's start in *ap2.
static double chord_dist2(const hull_chord &c, const double p[3], double *ap2)
{
    double ap[3], apab = 0.0;
    *ap2 = 0.0;
    for (int k = 0; k < 3; k++) {
        ap[k] = p[k] - c.a[k];
        apab += ap[k] * c.ab[k];
        *ap2 += ap[k] * ap[k];
    }
    double u = c.ab2 > 0.0 ? apab / c.ab2 : 0.0;
    // Clamps to the ends of the chord, and a NaN falls to 0. For a chord from 0 to 10 along x and
    // the point (13, 4, 0), u goes from 1.3 to 1, the squared distance is 9 + 16 = 25, and *ap2 is
    // 169 + 16 = 185.
    u = u > 1.0 ? 1.0 : (u > 0.0 ? u : 0.0);
    double d2 = 0.0;
    for (int k = 0; k < 3; k++) {
        const double e = c.a[k] + u * c.ab[k] - p[k];
        d2 += e * e;
    }
    return d2;
}

// Whether the part's sphere is plainly far from the chord in the world frame,
// for a part that keeps distances: then the test in its local frame below
// rejects it too. Its placing stretches lengths by less than 0.2% and the
// local frame's rounding moves points by less than 16 cm, so the local
// distance of the centre from the chord is at least 0.998 D - |centre| - 16
// for the distance D of the part's origin from the chord, and the local room
// is below the room taken here.
static bool hull_far(const mech3d_part *pt, const hull_chord &c, float r)
{
    const double p[3] = {static_cast<double>(pt->pos[0]), static_cast<double>(pt->pos[1]),
                         static_cast<double>(pt->pos[2])};
    double ap2 = 0.0;
    const double d2 = chord_dist2(c, p, &ap2);
    const double lc = sqrt(static_cast<double>(pt->sphere_center[0]) * pt->sphere_center[0] +
                           static_cast<double>(pt->sphere_center[1]) * pt->sphere_center[1] +
                           static_cast<double>(pt->sphere_center[2]) * pt->sphere_center[2]);
    const double room = 1.5 * r + 0.005 * (c.len + lc + sqrt(ap2)) + 64.0;
    return 0.99 * sqrt(d2) > lc + room;
}

// Whether part p flies off with the locations of `mask` (mech3d_fly_loc), noted with the pose's note: the
// parts and the skeleton it asks of stay as they are loaded.
static bool part_flies(mech3d_repr *repr, int p, int mask)
{
    if (mask == 0) {
        return false;
    }
    // The note has one bit per part for the first 64 and belongs to one pose of one part list.
    // Outside those limits the question is answered directly, without storing anything.
    if (p >= 64 || repr->pose_serial == 0 || repr->near_serial != repr->pose_serial ||
        repr->near_parts != repr->parts || repr->near_count != repr->part_count) {
        return mech3d_fly_loc(repr, p, mask) != 0;
    }
    // The two bit sets hold the answers for one mask at a time. near_known says which parts have
    // been asked about, and near_flying holds the answers.
    if (repr->near_mask != mask) {
        repr->near_mask = mask;
        repr->near_known = repr->near_flying = 0;
    }
    const uint64_t bit = 1ull << p;
    if (!(repr->near_known & bit)) {
        repr->near_known |= bit;
        repr->near_flying |= mech3d_fly_loc(repr, p, mask) != 0 ? bit : 0;
    }
    return (repr->near_flying & bit) != 0;
}

// Whether hull_far surely finds every part far from the chord, from a note of the parts made once a pose:
// with every part that has a model keeping distances, their origins within e of a centre C, the chord at D
// from C and A from C to a, a part is at least D - e from the chord and its a at most A + e from a, so that
// hull_far rejects it when 0.99 D > 0.995 e + 1.005 |centre| + 1.5 r + 64 + 0.005 (len + A): the note keeps
// the greatest of the terms of the parts. Hidden parts and parts of lost locations count too.
static bool hull_all_far(mech3d_repr *repr, const hull_chord &c)
{
    if (repr->pose_serial == 0) {
        return false;
    }
    if (repr->near_serial != repr->pose_serial || repr->near_parts != repr->parts ||
        repr->near_count != repr->part_count) {
        repr->near_serial = repr->pose_serial;
        repr->near_parts = repr->parts;
        repr->near_count = repr->part_count;
        repr->near_rigid = 1;
        // Mask 0 is answered before the note is consulted, so 0 here makes the first real mask
        // start with empty bit sets.
        repr->near_mask = 0;
        repr->near_known = repr->near_flying = 0;
        double lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
        // Stops at the first part that is not a rotation, because the quick test then cannot be
        // used for this pose at all. The note is still kept, so the parts are not examined again
        // until the next pose.
        for (int p = 0; p < repr->part_count && repr->near_rigid; p++) {
            mech3d_part *pt = &repr->parts[p];
            // Hidden and lost parts are left in on purpose: they can change without a new pose,
            // and the note must still hold when they do.
            if (!pt->location_set || pt->model.count <= 0) {
                continue;
            }
            mech3d_part_sphere(pt);
            repr->near_rigid = keeps_distances(pt, repr->pose_serial) ? 1 : 0;
            for (int k = 0; k < 3; k++) {
                lo[k] = std::min(lo[k], static_cast<double>(pt->pos[k]));
                hi[k] = std::max(hi[k], static_cast<double>(pt->pos[k]));
            }
        }
        double reach = 0.0;
        for (int k = 0; k < 3; k++) {
            // With no part counted the bounds are still crossed, lo above hi; the centre then
            // becomes 0 instead of a NaN from adding opposite infinities.
            repr->near_centre[k] = lo[k] <= hi[k] ? 0.5 * (lo[k] + hi[k]) : 0.0;
        }
        for (int p = 0; p < repr->part_count && repr->near_rigid; p++) {
            const mech3d_part *pt = &repr->parts[p];
            if (!pt->location_set || pt->model.count <= 0) {
                continue;
            }
            double e2 = 0.0, lc2 = 0.0;
            for (int k = 0; k < 3; k++) {
                const double d = pt->pos[k] - repr->near_centre[k];
                e2 += d * d;
                lc2 += static_cast<double>(pt->sphere_center[k]) * pt->sphere_center[k];
            }
            reach = std::max(reach, 0.995 * sqrt(e2) + 1.005 * sqrt(lc2) + 1.5 * fabs(pt->sphere_radius) + 64.0);
        }
        repr->near_reach = reach;
        if (!std::isfinite(reach)) {
            repr->near_rigid = 0;
        }
    }
    if (!repr->near_rigid) {
        return false;
    }
    double ac2 = 0.0;
    const double d2 = chord_dist2(c, repr->near_centre, &ac2);
    const double a_far = sqrt(ac2);
    // Room for the rounding of both tests, far above it.
    const double room = repr->near_reach + 0.005 * (c.len + a_far) + 1.0 + 1e-6 * (a_far + c.len + repr->near_reach);
    return 0.99 * sqrt(d2) > room;
}

// Hands out the centre and reach noted for the current pose without making them. It returns false,
// with both outputs unwritten, until a hull test has made the note, or when some part is not a
// rotation.
bool mech3d_hull_noted(const mech3d_repr *repr, double centre[3], double *reach)
{
    if (!repr || repr->pose_serial == 0 || repr->near_serial != repr->pose_serial || repr->near_parts != repr->parts ||
        repr->near_count != repr->part_count || !repr->near_rigid) {
        return false;
    }
    memcpy(centre, repr->near_centre, sizeof repr->near_centre);
    *reach = repr->near_reach;
    return true;
}

// The parts near the chord a..b, and with `reach` the stretch of each along
// the march a (t = ta) .. b (t = tb) where a piece of `piece` cm can meet it.
static uint64_t hull_near(mech3d_repr *repr, const float a[3], const float b[3], int mask, float ta, float tb,
                          float piece, mech3d_hull_reach *reach)
{
    // The answer has one bit per part, so more than 64 do not fit. All bits set means that no part
    // can be ruled out, and the caller tests them all.
    if (!repr || repr->part_count > 64) {
        return ~0ull;
    }
    hull_chord chord;
    chord.ab2 = 0.0;
    for (int k = 0; k < 3; k++) {
        chord.a[k] = a[k];
        chord.ab[k] = static_cast<double>(b[k]) - a[k];
        chord.ab2 += chord.ab[k] * chord.ab[k];
    }
    chord.len = sqrt(chord.ab2);
    uint64_t keep = 0;
    if (hull_all_far(repr, chord)) {
        if (reach) {
            reach->keep = 0;
        }
        return 0;
    }
    for (int p = 0; p < repr->part_count; p++) {
        mech3d_part *pt = &repr->parts[p];
        // The same parts are passed over as in mech3d_hull_hit_some. The two lists must agree: a
        // part dropped here but tested there would lose hits.
        if (pt->hidden || !pt->location_set || pt->model.count <= 0 || part_flies(repr, p, mask)) {
            continue;
        }
        mech3d_part_sphere(pt);
        const float r = pt->sphere_radius;
        if (r < 1e-7f) {
            continue;
        }
        const bool rigid = keeps_distances(pt, repr->pose_serial);
        if (rigid && hull_far(pt, chord, r)) {
            continue;
        }
        // Distances in this part's frame do not match those in the world, so it cannot be ruled
        // out. It is kept, with a stretch wide enough for any t.
        if (!rigid) {
            keep |= 1ull << p;
            if (reach) {
                reach->lo[p] = -3.4e38f;
                reach->hi[p] = 3.4e38f;
            }
            continue;
        }
        // The piece test accepts a sphere up to sqrt(2) r from a piece (past its
        // end by less than r, off its line by less than r): the chord keeps every
        // part within 1.5 r of it, with room for the rounding of the pieces'
        // starts and of the local frame.
        float la[3], lb[3];
        mech3d_to_local(pt, a, la);
        mech3d_to_local(pt, b, lb);
        double ab[3], ac[3], ab2 = 0.0, acab = 0.0, ac2 = 0.0;
        for (int k = 0; k < 3; k++) {
            ab[k] = static_cast<double>(lb[k]) - la[k];
            ac[k] = static_cast<double>(pt->sphere_center[k]) - la[k];
            ab2 += ab[k] * ab[k];
            acab += ac[k] * ab[k];
            ac2 += ac[k] * ac[k];
        }
        // The unclamped value places the centre along the endless line and is used for the stretch
        // below. The clamped one gives the distance from the chord itself.
        const double free_u = ab2 > 0.0 ? acab / ab2 : 0.0;
        const double u = free_u > 1.0 ? 1.0 : (free_u > 0.0 ? free_u : 0.0);
        double d2 = 0.0;
        for (int k = 0; k < 3; k++) {
            const double e = la[k] + u * ab[k] - pt->sphere_center[k];
            d2 += e * e;
        }
        const double room = 1.5 * r + 0.004 * (sqrt(ab2) + sqrt(ac2)) + 32.0;
        if (d2 > room * room) {
            continue;
        }
        keep |= 1ull << p;
        if (reach) {
            // A piece from t meets the part only with its start inside the sphere
            // or with the centre ahead of the start by less than the piece and r,
            // and off its line by less than r: the centre's place tc along the
            // march is within -r .. piece + 2r of t, widened as room is above.
            const double tc = ta + free_u * (static_cast<double>(tb) - ta);
            const double slack = 0.5 * r + 0.004 * (sqrt(ab2) + sqrt(ac2) + piece + 2.0 * r) + 32.0;
            // With r = 100, a piece of 50 and a march from 0 to 1000 whose middle is the centre,
            // tc is 500 and slack is 50 + 7 + 32 = 89. The part is then kept for t from 161 to
            // 689.
            reach->lo[p] = static_cast<float>(tc - piece - 2.0 * r - slack);
            reach->hi[p] = static_cast<float>(tc + r + slack);
        }
    }
    if (reach) {
        reach->keep = keep;
    }
    return keep;
}

// Returns one bit for each part that a shot anywhere along a..b might hit, for use as keep in
// mech3d_hull_hit_some. It may name parts that are not hit in the end.
uint64_t mech3d_hull_near(mech3d_repr *repr, const float a[3], const float b[3], int mask)
{
    return hull_near(repr, a, b, mask, 0.0f, 1.0f, 0.0f, nullptr);
}

uint64_t mech3d_hull_near_reach(mech3d_repr *repr, const float a[3], const float b[3], int mask, float ta, float tb,
                                float piece, mech3d_hull_reach *reach)
{
    // Set before the call because hull_near returns early for a null or oversized model without
    // touching reach. All bits set then tells mech3d_hull_reach_at that no stretches were
    // recorded.
    reach->keep = ~0ull;
    return hull_near(repr, a, b, mask, ta, tb, piece, reach);
}

// Narrows the parts kept for a whole march to those that a piece starting at t can meet. When no
// stretches were recorded it returns all bits, so the piece is tested against every part.
uint64_t mech3d_hull_reach_at(const mech3d_hull_reach *reach, float t)
{
    if (reach->keep == ~0ull) {
        return ~0ull;
    }
    uint64_t some = 0;
    // rest & (rest - 1) clears the lowest set bit, so the loop visits just the parts that were
    // kept: for binary 1010 it handles part 1 and then part 3.
    for (uint64_t rest = reach->keep; rest != 0; rest &= rest - 1) {
        const int p = std::countr_zero(rest);
        if (t >= reach->lo[p] && t <= reach->hi[p]) {
            some |= 1ull << p;
        }
    }
    return some;
}

// The same test with no part ruled out beforehand.
int mech3d_hull_hit(mech3d_repr *repr, const float origin[3], const float dir[3], int mask,
                    float *out_fraction, int *out_location)
{
    return mech3d_hull_hit_some(repr, origin, dir, mask, ~0ull, out_fraction, out_location);
}

// Tests the segment from origin to origin + dir against the parts' spheres and reports the nearest
// hit as a fraction of the segment with the part's location. It returns 1 for a hit and 0
// otherwise, and on a miss the outputs are not written. On equal distances the part listed first
// wins.
int mech3d_hull_hit_some(mech3d_repr *repr, const float origin[3], const float dir[3], int mask, uint64_t keep,
                         float *out_fraction, int *out_location)
{
    if (!repr) {
        return 0;
    }
    float len = sqrtf(dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2]);
    // Written as a negated comparison so that a NaN length is refused together with a zero one.
    if (!(len > 0.0f) || repr->part_count <= 0) {
        return 0;
    }
    float best = 3.4e38f;
    int hit = 0;
    int location = 0;
    float end[3] = {origin[0] + dir[0], origin[1] + dir[1], origin[2] + dir[2]};
    for (int p = 0; p < repr->part_count; p++) {
        mech3d_part *pt = &repr->parts[p];
        // The bits of keep cover parts 0 to 63; later parts are tested regardless of it.
        if (pt->hidden || !pt->location_set || pt->model.count <= 0 || (p < 64 && !((keep >> p) & 1))) {
            continue;
        }
        if (part_flies(repr, p, mask)) {
            continue;
        }
        mech3d_part_sphere(pt);
        float r = pt->sphere_radius;
        if (r < 1e-7f) {
            continue;
        }
        float c[3], v[3];
        mech3d_to_local(pt, origin, c);
        for (int a = 0; a < 3; a++) {
            v[a] = pt->sphere_center[a] - c[a];
        }
        // Squared distance from the start to the centre, less the squared radius: negative means
        // that the segment starts inside the sphere.
        float q = (v[0] * v[0] + v[1] * v[1] + v[2] * v[2]) - r * r;
        float cand;
        if (q < 0.0f) {
            // A start inside the sphere counts as a hit at the fixed distance 10, so a sphere
            // entered nearer than that still wins. On a segment of 100 it gives the fraction 0.1;
            // on one shorter than 10 it gives 1.
            cand = 10.0f;
            if (!(cand < best)) {
                continue;
            }
        } else {
            float e[3];
            mech3d_to_local(pt, end, e);
            float pr = (e[0] - c[0]) * v[0] + (e[1] - c[1]) * v[1] + (e[2] - c[2]) * v[2];
            if (pr < 0.0f) {
                continue;
            }
            // Distance along the segment to the point nearest the centre. t * t - q is then the
            // squared radius less the squared distance of the centre from the line, so a negative
            // value means the line misses.
            float t = pr / len;
            if (t * t - q < 0.0f) {
                continue;
            }
            // Takes the whole radius off instead of solving for the true entry point. With the
            // centre 50 ahead and 3 off the line and r = 5, the hit lies at 45, where the exact
            // entry would be at 46.
            float s = t - r;
            if (s >= len) {
                continue;
            }
            // The start is outside the sphere, yet its centre is no more than a radius ahead; the
            // hit is then put at the end of the segment.
            cand = (s < 0.0f || s == 0.0f) ? len : s;
            if (!(cand < best && s < best)) {
                continue;
            }
        }
        best = cand;
        location = pt->location;
        hit = 1;
    }
    if (!hit) {
        return 0;
    }
    if (out_fraction) {
        *out_fraction = len > best ? best / len : 1.0f;
    }
    if (out_location) {
        *out_location = location;
    }
    return 1;
}

// Normal of the triangle a, b, c (integer vertices); returns the square root of
// the cross product's length and leaves out alone when that length is 0.
static float qv_tri_normal(const wtb_vertex *a, const wtb_vertex *b, const wtb_vertex *c, float out[3])
{
    float e1[3] = {static_cast<float>(b->x) - static_cast<float>(a->x),
                   static_cast<float>(b->y) - static_cast<float>(a->y),
                   static_cast<float>(b->z) - static_cast<float>(a->z)};
    float e2[3] = {static_cast<float>(c->x) - static_cast<float>(b->x),
                   static_cast<float>(c->y) - static_cast<float>(b->y),
                   static_cast<float>(c->z) - static_cast<float>(b->z)};
    // Cross product of two edges in sequence. It is negated when stored: for (0,0,0), (4,0,0),
    // (0,4,0) it is (0, 0, 16), so out is (0, 0, -1) and the return value is 4.
    float n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                  e1[0] * e2[1] - e1[1] * e2[0]};
    float len = sqrtf(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    if (len > 0.0f) {
        for (int a2 = 0; a2 < 3; a2++) {
            out[a2] = -n[a2] / len;
        }
    }
    return sqrtf(len);
}

// max(|x|, |y|, |z|) + 0.25 x (the other two).
static float fast_len(float x, float y, float z)
{
    // Estimates the length without a square root: (3, 4, 0) gives 4.75 instead of 5. Vertex
    // normals divided by it are therefore close to unit length, not exactly so.
    float ax = fabsf(x), ay = fabsf(y), az = fabsf(z);
    if (ax >= ay && ax >= az) {
        return ax + 0.25f * (ay + az);
    }
    if (ay >= az) {
        return ay + 0.25f * (ax + az);
    }
    return az + 0.25f * (ax + ay);
}

// Computes face normals and smoothed vertex normals for all objects of a model, replacing those
// that were there. Each face adds its normal to its vertices, and the sum is scaled back at once,
// so faces added later weigh more and the walking order is part of the result.
void mech3d_qv_normals(wtb_model *model)
{
    if (!model) {
        return;
    }
    for (int oi = 0; oi < model->count; oi++) {
        wtb_object *o = &model->objects[oi];
        for (int i = 0; i < o->nvertices; i++) {
            o->vertices[i].normal[0] = o->vertices[i].normal[1] = o->vertices[i].normal[2] = 0.0f;
        }
        for (int fi = o->nfaces - 1; fi >= 0; fi--) {
            wtb_face *f = &o->faces[fi];
            int k = f->count;
            // A face counts with at most its first eight corners.
            if (k > 8) {
                k = 8;
            }
            bool valid = true;
            for (int i = 0; i < k; i++) {
                if (f->index[i] >= o->nvertices) {
                    valid = false;
                }
            }
            // This is also the result for a face without a usable triangle. A face of one or two
            // corners, or a flat one, still adds it to its vertices; a face with an index out of
            // range gets it too but adds nothing, as its corner count is set to 0.
            float n[3] = {1.0f, 0.0f, 0.0f};
            if (!valid) {
                k = 0;
            }
            const wtb_vertex *vx = o->vertices;
            if (k == 3) {
                qv_tri_normal(&vx[f->index[0]], &vx[f->index[1]], &vx[f->index[2]], n);
            } else if (k > 3) {
                // For four corners or more the normal comes from a triangle on the longest edge,
                // which avoids thin triangles whose direction would suffer from rounding.
                float longest = 0.0f;
                int ea = -1, eb = -1;
                for (int e = 0; e < k; e++) {
                    // Edges walked backwards: 0 -> k-1, k-1 -> k-2, ..., 1 -> 0.
                    int from = e == 0 ? 0 : k - e;
                    int to = e == 0 ? k - 1 : k - e - 1;
                    const wtb_vertex *p = &vx[f->index[from]], *q = &vx[f->index[to]];
                    float l = fast_len(static_cast<float>(q->x) - static_cast<float>(p->x),
                                       static_cast<float>(q->y) - static_cast<float>(p->y),
                                       static_cast<float>(q->z) - static_cast<float>(p->z));
                    if (l > longest) {
                        longest = l;
                        // The edge is walked backwards but stored turned round, with ea before eb
                        // in the face's own order. The triangle ea, eb, i therefore winds like the
                        // face, and its normal points to the same side.
                        eb = from;
                        ea = to;
                    }
                }
                // When all corners coincide no edge is longer than 0, ea stays -1, and the default
                // normal remains.
                if (ea >= 0 && !(sqrtf(longest) < 1e-7f)) {
                    float best = 0.0f;
                    for (int i = k - 1; i >= 0; i--) {
                        if (i == ea || i == eb) {
                            continue;
                        }
                        float t[3] = {n[0], n[1], n[2]};
                        float size = qv_tri_normal(&vx[f->index[ea]], &vx[f->index[eb]], &vx[f->index[i]], t);
                        if (size > best) {
                            best = size;
                            memcpy(n, t, sizeof n);
                        }
                        // The value is the square root of twice the triangle's area, so above 16
                        // means an area over 128. Such a triangle is good enough, and the search
                        // ends even if a later corner would give a larger one.
                        if (size > 16.0f) {
                            break;
                        }
                    }
                }
            }
            memcpy(f->normal, n, sizeof n);
            for (int i = k - 1; i >= 0; i--) {
                float *vn = o->vertices[f->index[i]].normal;
                for (int a = 0; a < 3; a++) {
                    vn[a] = vn[a] + n[a];
                }
                float l = fast_len(vn[0], vn[1], vn[2]);
                // Opposite normals can cancel to nothing; the sum is then left as it is instead of
                // being divided by almost zero.
                if (l > 1e-7f) {
                    for (int a = 0; a < 3; a++) {
                        vn[a] = vn[a] / l;
                    }
                }
            }
        }
    }
}

// Loads a model like mech3d_load and marks its parts ready for the qv use. Returns 0, or -1 for a
// null archive or model or a failed load.
int mech3d_qv_load(prj_archive *archive, const char *name, int level, mech3d_repr *repr)
{
    if (!archive || !repr) {
        return -1;
    }
    if (mech3d_load(archive, name, level, repr) != 0) {
        return -1;
    }
    for (int p = 0; p < repr->part_count; p++) {
        repr->parts[p].qv_ready = 1;
        // Only geometry of variant 0 gets computed normals; the other variants keep what the
        // parser gave them.
        if (repr->parts[p].model.variant == 0) {
            mech3d_qv_normals(&repr->parts[p].model);
        }
    }
    return 0;
}
