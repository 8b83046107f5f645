// mech3d -- unit models (parts on a skeleton, pose, mounts, hit geometry), world objects and mission actors.
#include "mech3d.h"

#include "msim.h"

#include "le.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bwd.h"
#include "mek.h"
#include "prj.h"

int mech3d_lod = 0;
int mech3d_dos_hips = 0;
int world3d_scrg_step = 0;
int world3d_density_low = 0;

enum {
    UNIT_TABLE = 256,   // object indices of a unit model
    WORLD_TABLE = 1024, // object indices of a world block file
    MAX_PASSES = 64,
    MAX_PLACEMENTS = 8, // block placements one file may make
    MAX_GROUPS = 64,    // group tables of a mission
    MAX_FORM_SLOTS = 16,
};

static const float DEG2RAD_PI = 3.1415927f;

// ---- small helpers ---------------------------------------------------------

static int lower_c(int c)
{
    return (c >= 'A' && c <= 'Z') ? c + 32 : c;
}
static int upper_c(int c)
{
    return (c >= 'a' && c <= 'z') ? c - 32 : c;
}

static bool ci_eq(const char *a, const char *b)
{
    for (;; a++, b++) {
        if (lower_c(static_cast<unsigned char>(*a)) != lower_c(static_cast<unsigned char>(*b))) {
            return false;
        }
        if (*a == 0) {
            return true;
        }
    }
}

static bool ci_prefix(const char *s, const char *prefix)
{
    for (; *prefix; s++, prefix++) {
        if (lower_c(static_cast<unsigned char>(*s)) != lower_c(static_cast<unsigned char>(*prefix))) {
            return false;
        }
    }
    return true;
}

// Copies at most max characters of src (stopping at a NUL) and terminates.
static void copy_bounded(char *dst, const void *src, size_t max)
{
    const char *s = static_cast<const char *>(src);
    size_t n = 0;
    while (n < max && s[n] != 0) {
        dst[n] = s[n];
        n++;
    }
    dst[n] = 0;
}

static void deg_sincos(float deg, float *s, float *c)
{
    float r = deg * DEG2RAD_PI / 180.0f;
    sim_sincosf(r, s, c);
}

static int32_t sat_i32(int64_t v)
{
    if (v > INT32_MAX) {
        return INT32_MAX;
    }
    if (v < INT32_MIN) {
        return INT32_MIN;
    }
    return static_cast<int32_t>(v);
}

static void mat_identity(float m[9])
{
    static const float id[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    memcpy(m, id, sizeof id);
}

static void mat_rx(float deg, float m[9])
{
    float s, c;
    deg_sincos(deg, &s, &c);
    const float r[9] = {1, 0, 0, 0, c, -s, 0, s, c};
    memcpy(m, r, sizeof r);
}

static void mat_ry(float deg, float m[9])
{
    float s, c;
    deg_sincos(deg, &s, &c);
    const float r[9] = {c, 0, s, 0, 1, 0, -s, 0, c};
    memcpy(m, r, sizeof r);
}

static void mat_rz(float deg, float m[9])
{
    float s, c;
    deg_sincos(deg, &s, &c);
    const float r[9] = {c, -s, 0, s, c, 0, 0, 0, 1};
    memcpy(m, r, sizeof r);
}

// out = a x b (out may alias a or b).
static void mat_mul(const float a[9], const float b[9], float out[9])
{
    float r[9];
    for (int i = 0; i < 3; i++) {
        for (int j = 0; j < 3; j++) {
            r[i * 3 + j] = a[i * 3] * b[j] + a[i * 3 + 1] * b[3 + j] + a[i * 3 + 2] * b[6 + j];
        }
    }
    memcpy(out, r, sizeof r);
}

// a = a x R.
static void mat_post(float a[9], const float r[9])
{
    mat_mul(a, r, a);
}

static void mat_vec(const float m[9], const float v[3], float out[3])
{
    float r[3];
    for (int i = 0; i < 3; i++) {
        r[i] = m[i * 3] * v[0] + m[i * 3 + 1] * v[1] + m[i * 3 + 2] * v[2];
    }
    memcpy(out, r, sizeof r);
}

// Ry(deg) x v: (x cos + z sin, y, -x sin + z cos).
static void ry_vec(float deg, const float v[3], float out[3])
{
    float s, c;
    deg_sincos(deg, &s, &c);
    float x = v[0] * c + v[2] * s;
    float z = -v[0] * s + v[2] * c;
    out[0] = x;
    out[1] = v[1];
    out[2] = z;
}

// Box of the vertices of one WTB object: false when it has none.
static bool object_box(const wtb_object *o, int32_t mn[3], int32_t mx[3])
{
    if (o->nvertices <= 0) {
        return false;
    }
    const wtb_vertex *v = o->vertices;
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

// A BWD payload split into chunks (the chunk table points into the payload).
struct chunk_list {
    bwd_chunk *c;
    int n;
};

static int chunks_open(const uint8_t *buf, uint64_t len, chunk_list *out)
{
    out->c = nullptr;
    out->n = 0;
    int n = bwd_chunks(buf, len, nullptr, 0);
    if (n < 0) {
        return -1;
    }
    out->c = static_cast<bwd_chunk *>(calloc(n > 0 ? n : 1, sizeof(bwd_chunk)));
    if (!out->c) {
        return -1;
    }
    out->n = bwd_chunks(buf, len, out->c, n);
    if (out->n != n) {
        free(out->c);
        out->c = nullptr;
        out->n = 0;
        return -1;
    }
    return 0;
}

static void chunks_close(chunk_list *l)
{
    free(l->c);
    l->c = nullptr;
    l->n = 0;
}

// Reads the BWD record of that name and splits it into chunks; 0, or -1 with
// nothing left to free.
static int read_bwd_chunks(prj_archive *archive, const char *name, prj_record *rec, chunk_list *cl)
{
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

static bool tag_is(const bwd_chunk &c, const char *tag)
{
    return strcmp(c.tag, tag) == 0;
}

// ---- unit model loading ----------------------------------------------------

struct unit_obj {
    int present;
    int parent;
    int32_t pos[3];
    int poly;
};

void mech3d_free(mech3d_repr *repr)
{
    if (!repr) {
        return;
    }
    if (repr->parts && !repr->shares_geometry) {
        for (int i = 0; i < repr->part_count; i++) {
            wtb_free(&repr->parts[i].model);
        }
    }
    free(repr->parts);
    memset(repr, 0, sizeof *repr);
}

void mech3d_use_skeleton(mech3d_repr *low, const mech3d_repr *full)
{
    if (!low || !full) {
        return;
    }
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
        if (depth > UNIT_TABLE) {
            return false;
        }
        if (cur < 0 || cur >= UNIT_TABLE) {
            return false;
        }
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
        out[k] = static_cast<int32_t>(static_cast<uint32_t>(sum[k]));
    }
    return true;
}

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

    unit_obj *lvl0 = static_cast<unit_obj *>(calloc(2 * UNIT_TABLE, sizeof(unit_obj)));
    int rc = -1;
    if (!lvl0) {
        goto done;
    }
    {
        unit_obj *req = lvl0 + UNIT_TABLE;
        int d = 0;
        for (int i = 0; i < cl.n; i++) {
            if (tag_is(cl.c[i], "DTBL") && cl.c[i].len >= 8) {
                d = le_u16(cl.c[i].data + 4);
            }
        }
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
            int lv = nobj < d ? 0 : 1 + (nobj - d) / (d - 1);
            nobj++;
            last_level = lv;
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
        repr->level_count = last_level + 1;
        if (level < 0 || level >= repr->level_count) {
            goto done;
        }
        if (level == 0) {
            memcpy(req, lvl0, UNIT_TABLE * sizeof(unit_obj));
        }

        for (int idx = 0; idx < UNIT_TABLE; idx++) {
            if (!req[idx].present) {
                continue;
            }
            repr->object_count++;
            prj_record pr;
            if (prj_read(archive, poly_type, req[idx].poly, &pr) != PRJ_OK) {
                prj_record_free(&pr);
                continue;
            }
            if (ci_eq(pr.name, "DUMMY")) {
                prj_record_free(&pr);
                continue;
            }
            mech3d_part part;
            memset(&part, 0, sizeof part);
            copy_bounded(part.name, pr.name, 16);
            part.object = idx;
            if (!chain_pos(req, lvl0, idx, part.pos) ||
                wtb_parse(pr.data, static_cast<size_t>(pr.size), &part.model) != 0) {
                prj_record_free(&pr);
                goto done;
            }
            prj_record_free(&pr);
            mech3d_part *grown = static_cast<mech3d_part *>(
                realloc(repr->parts, (repr->part_count + 1) * sizeof(mech3d_part)));
            if (!grown) {
                wtb_free(&part.model);
                goto done;
            }
            repr->parts = grown;
            repr->parts[repr->part_count++] = part;
        }

        for (int idx = 0; idx < UNIT_TABLE && repr->node_count < MECH3D_MAX_NODES; idx++) {
            const unit_obj *e = req[idx].present ? &req[idx] : (lvl0[idx].present ? &lvl0[idx] : nullptr);
            if (!e) {
                continue;
            }
            int j = repr->node_count++;
            repr->node_object[j] = static_cast<int16_t>(idx);
            repr->node_parent[j] = static_cast<int16_t>(e->parent);
            for (int k = 0; k < 3; k++) {
                repr->node_offset[j][k] = e->pos[k];
            }
        }

        prj_record mg;
        if (prj_read_named(archive, "MGEO", name, &mg) == PRJ_OK && mg.size >= 4) {
            repr->lift = le_i32(mg.data);
        }
        prj_record_free(&mg);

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
                copy_bounded(text, c.data + 6, n < 63 ? n : 63);
                int v[4];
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
            if (pt->location != 0 || pt->object < 0) {
                continue;
            }
            int obj = pt->object;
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
            if (len >= 5 && ci_eq(nm + len - 5, "_HEAD")) {
                repr->head_object = repr->parts[p].object;
                break;
            }
        }
        if (repr->head_object < 0) {
            repr->head_object = thing_first;
        }

        if (repr->part_count == 0 && repr->object_count == 0) {
            goto done;
        }
        rc = 0;
    }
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
    float m[MECH3D_MAX_NODES][9];
    float p[MECH3D_MAX_NODES][3];
    int solved[MECH3D_MAX_NODES];
};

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
                    if (r->binding_object[b] != obj || c < 0 || c >= channels) {
                        continue;
                    }
                    float v = anim_value(anim, c, t);
                    if (r->pose_offsets) {
                        v = v + r->pose_offsets[c];
                    }
                    int type = anim->channels[c].type;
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
                        out->p[j][a] = floorf(out->p[j][a] + 0.5f);
                    }
                }
            } else {
                mat_mul(out->m[k], l, out->m[j]);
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

void mech3d_pose(mech3d_repr *repr, const anim_data *anim, float t)
{
    if (!repr) {
        return;
    }
    solve_out so;
    solve_out *s = &so;
    solve(repr, anim, t, s);
    repr->anim = anim;
    repr->pose_t = t;
    repr->eye_valid = 0;
    repr->mount_posed = 0;
    for (int a = 0; a < 3; a++) {
        repr->posed_origin[a] = static_cast<float>(repr->origin[a]);
    }
    int nodes = repr->node_count < MECH3D_MAX_NODES ? repr->node_count : MECH3D_MAX_NODES;
    for (int j = 0; j < nodes; j++) {
        if (!s->solved[j]) {
            continue;
        }
        int obj = repr->node_object[j];
        if (repr->eye_object >= 0 && obj == repr->eye_object) {
            memcpy(repr->eye_pos, s->p[j], sizeof repr->eye_pos);
            memcpy(repr->eye_matrix, s->m[j], sizeof repr->eye_matrix);
            repr->eye_valid = 1;
        }
        for (int k = 0; k < MECH3D_MOUNTS; k++) {
            if (repr->mount_object[k] >= 0 && repr->mount_object[k] == obj) {
                memcpy(repr->mount_pos[k], s->p[j], sizeof repr->mount_pos[k]);
                memcpy(repr->mount_matrix[k], s->m[j], sizeof repr->mount_matrix[k]);
                repr->mount_posed |= 1u << k;
            }
        }
    }
    for (int p = 0; p < repr->part_count; p++) {
        mech3d_part *pt = &repr->parts[p];
        for (int j = 0; j < nodes; j++) {
            if (s->solved[j] && repr->node_object[j] == pt->object) {
                for (int a = 0; a < 3; a++) {
                    pt->pos[a] = sim_round_sat(s->p[j][a]);
                }
                pt->has_matrix = 1;
                memcpy(pt->matrix, s->m[j], sizeof pt->matrix);
                break;
            }
        }
    }
}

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

int mech3d_load(prj_archive *archive, const char *name, int level, mech3d_repr *repr)
{
    if (!repr) {
        return -1;
    }
    bool loaded = false;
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
    if (repr->mount_posed & (1u << slot)) {
        for (int a = 0; a < 3; a++) {
            out[a] = base[a] + repr->mount_pos[slot][a] - repr->posed_origin[a];
        }
        return 0;
    }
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

void mech3d_mount_rot(const mech3d_repr *repr, int slot, float yaw, float out[9])
{
    if (repr && slot >= 0 && slot < MECH3D_MOUNTS && (repr->mount_posed & (1u << slot))) {
        memcpy(out, repr->mount_matrix[slot], 9 * sizeof(float));
        return;
    }
    mat_ry(yaw, out);
}

int mech3d_group_point(const mech3d_repr *repr, int location, const float base[3], float yaw, float out[3])
{
    if (!repr || location < 0 || repr->part_count <= 0) {
        return -1;
    }
    const mech3d_part *pt = nullptr;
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
                float h = a->p[j][1] + b->p[j][1];
                if (best < 0 || h < best_h) {
                    best = j;
                    best_h = h;
                }
            }
            if (best >= 0) {
                sum = sum + (a->p[best][2] - b->p[best][2]);
                counted++;
            }
        }
    }
    return counted > 0 ? sum / static_cast<float>(counted) : 0.0f;
}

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
            r[a] = m[a] * d[0] + m[3 + a] * d[1] + m[6 + a] * d[2];
        }
        memcpy(out, r, sizeof r);
    } else {
        float s, c;
        deg_sincos(part->yaw, &s, &c);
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
    return hi[id] - ((x * (s1 + s2) - lo[id]) - x);
}

static float g_heading_table[513];

float mech3d_heading(float x, float z)
{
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
        float w = static_cast<float>(static_cast<int64_t>(mx[0]) - mn[0]) *
                  static_cast<float>(static_cast<int64_t>(mx[1]) - mn[1]);
        out[pt->location - 1] = out[pt->location - 1] + w;
    }
}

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

int mech3d_fly_mask(const int32_t destroyed[8])
{
    int mask = 0;
    for (int k = 1; k <= 8; k++) {
        if (destroyed[k - 1] != 0) {
            mask |= 1 << k;
        }
    }
    return mask & 0x1EA;
}

static bool in_mask(int loc, int mask)
{
    return loc >= 1 && loc <= 8 && ((mask >> loc) & 1);
}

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

void mech3d_part_sphere(mech3d_part *pt)
{
    if (pt->sphere_done || pt->model.count <= 0) {
        return;
    }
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

int mech3d_hull_hit(mech3d_repr *repr, const float origin[3], const float dir[3], int mask,
                    float *out_fraction, int *out_location)
{
    if (!repr) {
        return 0;
    }
    float len = sqrtf(dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2]);
    if (!(len > 0.0f) || repr->part_count <= 0) {
        return 0;
    }
    float best = 3.4e38f;
    int hit = 0;
    int location = 0;
    float end[3] = {origin[0] + dir[0], origin[1] + dir[1], origin[2] + dir[2]};
    for (int p = 0; p < repr->part_count; p++) {
        mech3d_part *pt = &repr->parts[p];
        if (pt->hidden || !pt->location_set || pt->model.count <= 0) {
            continue;
        }
        if (mask != 0 && mech3d_fly_loc(repr, p, mask) != 0) {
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
        float q = (v[0] * v[0] + v[1] * v[1] + v[2] * v[2]) - r * r;
        float cand;
        if (q < 0.0f) {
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
            float t = pr / len;
            if (t * t - q < 0.0f) {
                continue;
            }
            float s = t - r;
            if (s >= len) {
                continue;
            }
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
    float ax = fabsf(x), ay = fabsf(y), az = fabsf(z);
    if (ax >= ay && ax >= az) {
        return ax + 0.25f * (ay + az);
    }
    if (ay >= az) {
        return ay + 0.25f * (ax + az);
    }
    return az + 0.25f * (ax + ay);
}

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
            if (k > 8) {
                k = 8;
            }
            bool valid = true;
            for (int i = 0; i < k; i++) {
                if (f->index[i] >= o->nvertices) {
                    valid = false;
                }
            }
            float n[3] = {1.0f, 0.0f, 0.0f};
            if (!valid) {
                k = 0;
            }
            const wtb_vertex *vx = o->vertices;
            if (k == 3) {
                qv_tri_normal(&vx[f->index[0]], &vx[f->index[1]], &vx[f->index[2]], n);
            } else if (k > 3) {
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
                        eb = from;
                        ea = to;
                    }
                }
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
                if (l > 1e-7f) {
                    for (int a = 0; a < 3; a++) {
                        vn[a] = vn[a] / l;
                    }
                }
            }
        }
    }
}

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
        if (repr->parts[p].model.variant == 0) {
            mech3d_qv_normals(&repr->parts[p].model);
        }
    }
    return 0;
}

// ---- world objects ------------------------------------------------------------

// One decoded OBJ of a world block file.
struct world_obj {
    int present;
    bwd_obj o;
};

static int obj_parent(const bwd_obj &o)
{
    return static_cast<int16_t>(o.param2);
}

// Position and yaw of an object through its parent chain.
static int wpos(const world_obj *table, int index, float out_pos[3], float *out_yaw, int depth)
{
    if (index < 0 || index >= WORLD_TABLE || !table[index].present || depth >= 65) {
        return -1;
    }
    const bwd_obj &o = table[index].o;
    float own_yaw = static_cast<float>(o.vec_b[1]) / 65536.0f;
    float v[3] = {static_cast<float>(o.vec_c[0]), static_cast<float>(o.vec_c[1]),
                  static_cast<float>(o.vec_c[2])};
    int par = obj_parent(o);
    if (par < 0 || par == index || par >= WORLD_TABLE || !table[par].present) {
        memcpy(out_pos, v, sizeof v);
        *out_yaw = own_yaw;
        return 0;
    }
    float pp[3], phi;
    if (wpos(table, par, pp, &phi, depth + 1) != 0) {
        return -1;
    }
    float s, c;
    deg_sincos(phi, &s, &c);
    out_pos[0] = pp[0] + v[0] * c + v[2] * s;
    out_pos[1] = pp[1] + v[1];
    out_pos[2] = pp[2] - v[0] * s + v[2] * c;
    *out_yaw = phi + own_yaw;
    return 0;
}

static bool is_sht_name(const char *name)
{
    if (ci_prefix(name, "KZ7_SHT")) {
        return true;
    }
    return strlen(name) == 8 && ci_prefix(name + 4, "SHT") && name[7] >= '0' && name[7] <= '9';
}

static bool grow_parts(mech3d_repr *r, int extra)
{
    mech3d_part *g =
        static_cast<mech3d_part *>(realloc(r->parts, (r->part_count + extra) * sizeof(mech3d_part)));
    if (!g) {
        return false;
    }
    r->parts = g;
    return true;
}

int world3d_append(prj_archive *archive, const char *name, int flag, mech3d_repr *world)
{
    if (!archive || !name || !world) {
        return -1;
    }
    prj_record rec;
    chunk_list cl;
    if (read_bwd_chunks(archive, name, &rec, &cl) != 0) {
        return -1;
    }
    if (cl.n == 0) {
        chunks_close(&cl);
        prj_record_free(&rec);
        return -1;
    }
    int poly_type = prj_find_type(archive, "POLY");
    world_obj *table = static_cast<world_obj *>(calloc(WORLD_TABLE, sizeof(world_obj)));
    uint8_t *gt_kept = static_cast<uint8_t *>(calloc(WORLD_TABLE, 1));
    int *part_of = static_cast<int *>(malloc(WORLD_TABLE * sizeof(int)));
    int rc = -1;
    if (!table || !gt_kept || !part_of) {
        goto done;
    }
    {
        int scrg = -1;
        for (int i = 0; i < cl.n; i++) {
            const bwd_chunk &c = cl.c[i];
            if (tag_is(c, "OBJ")) {
                bwd_obj o;
                if (bwd_obj_decode(&c, &o) == 0 && o.index < WORLD_TABLE) {
                    table[o.index].present = 1;
                    table[o.index].o = o;
                }
            } else if (tag_is(c, "SCRG") && c.len >= 2) {
                scrg = le_i16(c.data);
            } else if (tag_is(c, "GT") && c.len >= 20) {
                int idx = le_i16(c.data);
                if (idx >= 0 && idx < WORLD_TABLE && (c.data[18] != 0 || c.data[19] != 0)) {
                    gt_kept[idx] = 1;
                }
            }
        }
        // A negative index or one past the table names no ground object.
        bool has_ground = scrg >= 0 && scrg < WORLD_TABLE && table[scrg].present;
        // KZ7_DEBUG_WORLD: print every appended world part to standard error.
        const char *debug = getenv("KZ7_DEBUG_WORLD");
        int first = world->part_count;
        for (int k = 0; k < WORLD_TABLE; k++) {
            part_of[k] = -1;
        }

        for (int idx = 0; idx < WORLD_TABLE; idx++) {
            if (!table[idx].present) {
                continue;
            }
            const bwd_obj &o = table[idx].o;
            world->object_count++;
            prj_record pr;
            if (prj_read(archive, poly_type, o.param48, &pr) != PRJ_OK) {
                prj_record_free(&pr);
                continue;
            }
            bool dummy = ci_eq(pr.name, "DUMMY");
            bool skip = (dummy && !gt_kept[idx]) || ci_prefix(pr.name, "S_1DUMMY") || pr.size == 0 ||
                        (flag == 0 && ci_prefix(pr.name, "SA"));
            float pos[3], yaw;
            if (skip || wpos(table, idx, pos, &yaw, 0) != 0) {
                prj_record_free(&pr);
                continue;
            }
            mech3d_part part;
            memset(&part, 0, sizeof part);
            if (wtb_parse(pr.data, static_cast<size_t>(pr.size), &part.model) != 0) {
                prj_record_free(&pr);
                continue;
            }
            copy_bounded(part.name, pr.name, 16);
            prj_record_free(&pr);
            if (!grow_parts(world, 1)) {
                wtb_free(&part.model);
                goto done;
            }
            for (int a = 0; a < 3; a++) {
                part.pos[a] = sim_round_sat(pos[a]);
                part.scale[a] = o.vec_a[a] == 0 ? 1 : o.vec_a[a];
                part.local_pos[a] = o.vec_c[a];
                part.local_rot[a] = o.vec_b[a];
            }
            part.yaw = yaw;
            part.object = -1;
            part.kind = o.param4;
            part.type_flags = o.param44;
            part.obj_flags = o.param42 & 7;
            part.parent = obj_parent(o);
            part.index = idx;
            copy_bounded(part.source, name, 10);
            unsigned cls = part.type_flags & 0xF0;
            part.movable = cls == 0x10 || cls == 0x60;
            part.low_density = cls == 0xC0;
            part.hidden = (flag && ci_prefix(part.name, "SA")) || is_sht_name(name) ||
                          (world3d_density_low && cls == 0xC0);
            if (dummy) {
                for (int i = 0; i < part.model.count; i++) {
                    part.model.objects[i].nfaces = 0;
                }
                part.kind = 4;
            }
            if (part.scale[0] != 1 || part.scale[1] != 1 || part.scale[2] != 1) {
                for (int i = 0; i < part.model.count; i++) {
                    wtb_object *wo = &part.model.objects[i];
                    for (int v = 0; v < wo->nvertices; v++) {
                        wo->vertices[v].x = sat_i32(static_cast<int64_t>(wo->vertices[v].x) * part.scale[0]);
                        wo->vertices[v].y = sat_i32(static_cast<int64_t>(wo->vertices[v].y) * part.scale[1]);
                        wo->vertices[v].z = sat_i32(static_cast<int64_t>(wo->vertices[v].z) * part.scale[2]);
                    }
                }
            }
            part.has_ground = has_ground;
            int32_t mn[3], mx[3];
            bool box = part.model.count > 0 && object_box(&part.model.objects[0], mn, mx);
            if (has_ground && idx == scrg && box) {
                int64_t ext = static_cast<int64_t>(mx[0]) - mn[0];
                int64_t ez = static_cast<int64_t>(mx[2]) - mn[2];
                if (ez > ext) {
                    ext = ez;
                }
                if (ext > 0) {
                    world3d_scrg_step = sat_i32((ext & ~static_cast<int64_t>(0x3FFF)) + 0x4000);
                }
            }
            if (box && part.model.objects[0].nvertices >= 3 && mn[1] == mx[1]) {
                int64_t h = static_cast<int64_t>(mn[1]) + part.pos[1];
                if (h >= -2 && h <= 2) {
                    part.pos[1] = sat_i32(static_cast<int64_t>(part.pos[1]) + 4);
                }
            }
            if (debug) {
                fprintf(stderr, "world %s obj %d %s at %d,%d,%d type 0x%x\n", name, idx, part.name,
                        part.pos[0], part.pos[1], part.pos[2], part.type_flags);
            }
            part_of[idx] = world->part_count;
            world->parts[world->part_count++] = part;
        }

        // Children of hidden parts in this file are hidden too.
        for (bool changed = true; changed;) {
            changed = false;
            for (int p = first; p < world->part_count; p++) {
                mech3d_part *pt = &world->parts[p];
                int par = pt->parent;
                if (pt->hidden || par < 0 || par >= WORLD_TABLE || par == pt->index || part_of[par] < 0) {
                    continue;
                }
                if (world->parts[part_of[par]].hidden) {
                    pt->hidden = 1;
                    changed = true;
                }
            }
        }
        rc = 0;
    }
done:
    free(table);
    free(gt_kept);
    free(part_of);
    chunks_close(&cl);
    prj_record_free(&rec);
    return rc;
}

struct placement {
    char name[11];
    float yaw;
    float pos[3];
};

static const placement *find_placement(const placement *list, int n, const char *name)
{
    for (int i = 0; i < n; i++) {
        if (ci_eq(list[i].name, name)) {
            return &list[i];
        }
    }
    return nullptr;
}

static int mission_file(const bwd_mission *m, const char *name)
{
    for (int i = 0; i < m->nfiles; i++) {
        if (ci_eq(m->files[i].name, name)) {
            return i;
        }
    }
    return -1;
}

int world3d_mission(prj_archive *archive, const char *mission, int flag, mech3d_repr *world)
{
    if (!world) {
        return -1;
    }
    bwd_mission m;
    if (bwd_mission_load(archive, mission, &m) != 0) {
        return -1;
    }
    int cap = m.nfiles * MAX_PLACEMENTS;
    placement *pl = static_cast<placement *>(calloc(cap > 0 ? cap : 1, sizeof(placement)));
    if (!pl) {
        bwd_mission_free(&m);
        return -1;
    }
    int npl = 0;
    for (int f = 0; f < m.nfiles; f++) {
        const bwd_file &file = m.files[f];
        const placement *own = find_placement(pl, npl, file.name);
        float b = own ? own->yaw : 0.0f;
        float P[3] = {0.0f, 0.0f, 0.0f};
        if (own) {
            memcpy(P, own->pos, sizeof P);
        }
        bool armed = false;
        float a = 0.0f, off[3] = {0, 0, 0};
        int made = 0;
        for (int i = 0; i < file.nchunks; i++) {
            const bwd_chunk &c = file.chunks[i];
            if (tag_is(c, "BLKX") && c.len >= 36) {
                armed = true;
                a = static_cast<float>(le_i32(c.data + 16)) / 65536.0f;
                off[0] = static_cast<float>(le_i32(c.data + 24));
                off[1] = static_cast<float>(le_i32(c.data + 28));
                off[2] = static_cast<float>(le_i32(c.data + 32));
                continue;
            }
            if (!tag_is(c, "INCL")) {
                continue;
            }
            bool was_armed = armed;
            armed = false;
            uint16_t id = 0;
            char inc[17];
            if (!was_armed || bwd_incl(&c, &id, inc) != 0) {
                continue;
            }
            int fi = mission_file(&m, inc);
            // The first placement of a file counts; one file places at most eight blocks.
            if (fi < 0 || find_placement(pl, npl, inc) || made >= MAX_PLACEMENTS) {
                continue;
            }
            float cx = 0.0f, cz = 0.0f;
            const bwd_file &blk = m.files[fi];
            for (int j = 0; j < blk.nchunks; j++) {
                if (tag_is(blk.chunks[j], "BLK") && blk.chunks[j].len >= 24) {
                    const uint8_t *d = blk.chunks[j].data;
                    cx = static_cast<float>(le_i32(d)) + static_cast<float>(le_i32(d + 12)) / 2.0f;
                    cz = static_cast<float>(le_i32(d + 8)) + static_cast<float>(le_i32(d + 20)) / 2.0f;
                    break;
                }
            }
            float x = off[0], y = off[1], z = off[2];
            if (a != 0.0f) {
                float s, co;
                deg_sincos(a, &s, &co);
                x = x + cx - (cx * co + cz * s);
                z = z + cz - (cz * co - cx * s);
            }
            float s, co;
            deg_sincos(b, &s, &co);
            placement &np = pl[npl++];
            copy_bounded(np.name, inc, 10);
            np.yaw = a + b;
            np.pos[0] = P[0] + x * co + z * s;
            np.pos[1] = P[1] + y;
            np.pos[2] = P[2] - x * s + z * co;
            made++;
        }
    }

    int count = 0;
    for (int f = 0; f < m.nfiles; f++) {
        const bwd_file &file = m.files[f];
        bool has_obj = false, has_repr = false;
        for (int i = 0; i < file.nchunks; i++) {
            has_obj = has_obj || tag_is(file.chunks[i], "OBJ");
            has_repr = has_repr || tag_is(file.chunks[i], "REPR");
        }
        if (file.loose || !has_obj || has_repr) {
            continue;
        }
        int first = world->part_count;
        if (world3d_append(archive, file.name, flag, world) == 0) {
            count++;
        }
        const placement *own = find_placement(pl, npl, file.name);
        if (!own) {
            continue;
        }
        for (int p = first; p < world->part_count; p++) {
            mech3d_part *pt = &world->parts[p];
            float v[3] = {static_cast<float>(pt->pos[0]), static_cast<float>(pt->pos[1]),
                          static_cast<float>(pt->pos[2])};
            float q[3];
            ry_vec(own->yaw, v, q);
            for (int a2 = 0; a2 < 3; a2++) {
                pt->pos[a2] = sim_round_sat(q[a2] + own->pos[a2]);
            }
            if (own->yaw != 0.0f) {
                if (pt->has_matrix) {
                    float r[9];
                    mat_ry(own->yaw, r);
                    mat_mul(r, pt->matrix, pt->matrix);
                } else {
                    pt->yaw = pt->yaw + own->yaw;
                }
            }
        }
    }
    free(pl);
    bwd_mission_free(&m);
    return count;
}

// ---- Quorvane model fitting ---------------------------------------------------

static int name_differences(const char *a, const char *b)
{
    size_t la = strlen(a), lb = strlen(b);
    size_t n = la > lb ? la : lb;
    int d = 0;
    for (size_t i = 0; i < n; i++) {
        int ca = i < la ? lower_c(static_cast<unsigned char>(a[i])) : -1;
        int cb = i < lb ? lower_c(static_cast<unsigned char>(b[i])) : -1;
        if (ca != cb) {
            d++;
        }
    }
    return d;
}

static bool model_box(const wtb_model *m, float mn[3], float mx[3])
{
    bool any = false;
    for (int i = 0; i < m->count; i++) {
        int32_t a[3], b[3];
        if (!object_box(&m->objects[i], a, b)) {
            continue;
        }
        for (int k = 0; k < 3; k++) {
            if (!any || static_cast<float>(a[k]) < mn[k]) {
                mn[k] = static_cast<float>(a[k]);
            }
            if (!any || static_cast<float>(b[k]) > mx[k]) {
                mx[k] = static_cast<float>(b[k]);
            }
        }
        any = true;
    }
    return any;
}

int world3d_qv_attach(prj_archive *qv_archive, mech3d_repr *world, wtb_model **out_models)
{
    if (out_models) {
        *out_models = nullptr;
    }
    if (!qv_archive || !world || world->part_count <= 0 || !out_models) {
        return 0;
    }
    wtb_model *slots = static_cast<wtb_model *>(calloc(world->part_count, sizeof(wtb_model)));
    if (!slots) {
        return 0;
    }
    *out_models = slots;
    int poly_type = prj_find_type(qv_archive, "POLY");
    // KZ7_QV_LOG: print every box-fitted Quorvane model to standard output.
    const bool log = getenv("KZ7_QV_LOG") != nullptr;
    prj_record rec;
    memset(&rec, 0, sizeof rec);
    chunk_list cl = {nullptr, 0};
    char held[11] = "";
    bool held_ok = false;
    int fitted = 0;

    for (int p = 0; p < world->part_count; p++) {
        mech3d_part *pt = &world->parts[p];
        pt->qv_fit = nullptr;
        pt->affl = 0;
        if (pt->source[0] == 0 || ci_prefix(pt->source, "KZ7_")) {
            continue;
        }
        if (pt->has_ground) {
            pt->qv_fit = &slots[p];
            fitted++;
            continue;
        }
        if (!ci_eq(held, pt->source)) {
            chunks_close(&cl);
            prj_record_free(&rec);
            copy_bounded(held, pt->source, 10);
            held_ok = prj_read_named(qv_archive, "BWD", pt->source, &rec) == PRJ_OK &&
                      chunks_open(rec.data, rec.size, &cl) == 0;
        }
        if (!held_ok) {
            continue;
        }
        bool section = false;
        int32_t affl = -1;
        for (int i = 0; i < cl.n; i++) {
            const bwd_chunk &c = cl.c[i];
            if (tag_is(c, "BLK")) {
                section = true;
            } else if (tag_is(c, "ENDB")) {
                section = false;
            } else if (tag_is(c, "AFFL") && c.len >= 4) {
                affl = le_i32(c.data);
            } else if (tag_is(c, "GT") && c.len >= 4 && section && affl != -1) {
                if (le_i16(c.data) == pt->index || le_i16(c.data + 2) == pt->index) {
                    pt->affl = affl;
                }
            }
        }

        int o_id = ci_eq(pt->name, "DUMMY") ? -1 : prj_find_id(qv_archive, poly_type, pt->name);
        bool have_first = false, have_pref = false;
        bwd_obj first, pref;
        for (int i = 0; i < cl.n; i++) {
            bwd_obj o;
            if (!tag_is(cl.c[i], "OBJ") || bwd_obj_decode(&cl.c[i], &o) != 0) {
                continue;
            }
            if (!have_first && o.index == pt->index) {
                first = o;
                have_first = true;
            }
            if (!have_pref && o_id >= 0 && o.param48 == o_id) {
                pref = o;
                have_pref = true;
            }
        }
        if (!have_first) {
            continue;
        }
        const bwd_obj *qo = &first;
        int poly_id = first.param48;
        bool force_inexact = false;
        if (o_id >= 0 && first.param48 != o_id && have_pref) {
            qo = &pref;
            poly_id = o_id;
        } else if (o_id >= 0 && first.param48 != o_id) {
            prj_record fr;
            if (prj_read(qv_archive, poly_type, first.param48, &fr) == PRJ_OK) {
                for (int q = 0; q < world->part_count; q++) {
                    if (q != p && ci_eq(world->parts[q].source, pt->source) &&
                        ci_eq(world->parts[q].name, fr.name)) {
                        poly_id = o_id;
                        force_inexact = true;
                        break;
                    }
                }
            }
            prj_record_free(&fr);
        }
        prj_record pr;
        if (prj_read(qv_archive, poly_type, poly_id, &pr) != PRJ_OK) {
            prj_record_free(&pr);
            pt->qv_fit = &slots[p];
            fitted++;
            continue;
        }
        bool usable = name_differences(pt->name, pr.name) <= 2 && !ci_eq(pr.name, "DUMMY") &&
                      wtb_parse(pr.data, static_cast<size_t>(pr.size), &slots[p]) == 0;
        prj_record_free(&pr);
        if (!usable || slots[p].count <= 0) {
            wtb_free(&slots[p]);
            continue;
        }
        int32_t s[3];
        bool exact = !force_inexact && obj_parent(*qo) == pt->parent;
        bool same_angles = true;
        for (int a = 0; a < 3; a++) {
            s[a] = qo->vec_a[a] == 0 ? 1 : qo->vec_a[a];
            exact = exact && s[a] == pt->scale[a] && qo->vec_c[a] == pt->local_pos[a];
            same_angles = same_angles && qo->vec_b[a] == pt->local_rot[a];
        }
        exact = exact && same_angles;
        float dmn[3], dmx[3], qmn[3], qmx[3];
        bool dbox = model_box(&pt->model, dmn, dmx);
        bool qbox = model_box(&slots[p], qmn, qmx);
        if (exact || !dbox || !qbox || !same_angles) {
            if (s[0] != 1 || s[1] != 1 || s[2] != 1) {
                for (int i = 0; i < slots[p].count; i++) {
                    wtb_object *wo = &slots[p].objects[i];
                    for (int v = 0; v < wo->nvertices; v++) {
                        wo->vertices[v].x = sat_i32(static_cast<int64_t>(wo->vertices[v].x) * s[0]);
                        wo->vertices[v].y = sat_i32(static_cast<int64_t>(wo->vertices[v].y) * s[1]);
                        wo->vertices[v].z = sat_i32(static_cast<int64_t>(wo->vertices[v].z) * s[2]);
                    }
                }
            }
        } else {
            float k[3], o[3];
            for (int a = 0; a < 3; a++) {
                float qe = qmx[a] - qmn[a];
                k[a] = qe > 0.5f ? (dmx[a] - dmn[a]) / qe : 1.0f;
                o[a] = (dmx[a] + dmn[a]) / 2.0f - k[a] * (qmx[a] + qmn[a]) / 2.0f;
            }
            for (int i = 0; i < slots[p].count; i++) {
                wtb_object *wo = &slots[p].objects[i];
                for (int v = 0; v < wo->nvertices; v++) {
                    int32_t *c3[3] = {&wo->vertices[v].x, &wo->vertices[v].y, &wo->vertices[v].z};
                    for (int a = 0; a < 3; a++) {
                        *c3[a] = sim_round_sat(static_cast<float>(*c3[a]) * k[a] + o[a]);
                    }
                }
            }
            if (log) {
                printf("quorvane: fitted %s obj %d %s x %.2f %.2f %.2f + %.0f %.0f %.0f\n", pt->source,
                       pt->index, pt->name, k[0], k[1], k[2], o[0], o[1], o[2]);
            }
        }
        if (slots[p].variant == WTB_DOS) {
            mech3d_qv_normals(&slots[p]);
        }
        pt->qv_fit = &slots[p];
        fitted++;
    }
    chunks_close(&cl);
    prj_record_free(&rec);
    return fitted;
}

void world3d_qv_free(wtb_model *models, int count)
{
    if (!models) {
        return;
    }
    for (int i = 0; i < count; i++) {
        wtb_free(&models[i]);
    }
    free(models);
}

// ---- actors and formations ------------------------------------------------------

struct formation_rec {
    int found;
    float heading; // degrees
    int count;     // 0..16
    int32_t x[MAX_FORM_SLOTS];
    int32_t z[MAX_FORM_SLOTS];
    float slot_heading[MAX_FORM_SLOTS];
};

// Searches the FTBL chunks of a list for name; true on a match.
static bool ftbl_search(const bwd_chunk *chunks, int n, const char *name, formation_rec *out)
{
    for (int i = 0; i < n; i++) {
        const bwd_chunk &c = chunks[i];
        if (!tag_is(c, "FTBL") || c.len < 28) {
            continue;
        }
        char fname[25];
        copy_bounded(fname, c.data, 24);
        if (!ci_eq(fname, name)) {
            continue;
        }
        out->found = 1;
        out->heading = static_cast<float>(le_i32(c.data + 24)) / 65536.0f;
        uint64_t slots = (c.len - 28) / 12;
        out->count = slots > MAX_FORM_SLOTS ? MAX_FORM_SLOTS : static_cast<int>(slots);
        for (int k = 0; k < out->count; k++) {
            const uint8_t *d = c.data + 28 + 12 * k;
            out->x[k] = le_i32(d);
            out->z[k] = le_i32(d + 4);
            out->slot_heading[k] = static_cast<float>(le_i32(d + 8)) / 65536.0f;
        }
        return true;
    }
    return false;
}

static void find_formation(prj_archive *archive, const bwd_mission *mission, const char *name,
                           formation_rec *out)
{
    memset(out, 0, sizeof *out);
    if (!name) {
        return;
    }
    if (mission) {
        for (int f = 0; f < mission->nfiles; f++) {
            if (ftbl_search(mission->files[f].chunks, mission->files[f].nchunks, name, out)) {
                return;
            }
        }
    }
    if (!archive) {
        return;
    }
    prj_record rec;
    if (prj_read_named(archive, "BWD", "FORMATNS", &rec) == PRJ_OK) {
        chunk_list cl;
        if (chunks_open(rec.data, rec.size, &cl) == 0) {
            ftbl_search(cl.c, cl.n, name, out);
        }
        chunks_close(&cl);
    }
    prj_record_free(&rec);
}

int world3d_formation(prj_archive *archive, const char *name, int slot, float *out_x, float *out_z)
{
    formation_rec f;
    find_formation(archive, nullptr, name, &f);
    if (!f.found || slot <= 0 || slot > f.count) {
        return -1;
    }
    float s, c;
    deg_sincos(f.heading, &s, &c);
    float x = static_cast<float>(f.x[slot - 1]);
    float z = static_cast<float>(f.z[slot - 1]);
    if (out_x) {
        *out_x = x * c - z * s;
    }
    if (out_z) {
        *out_z = x * s + z * c;
    }
    return 0;
}

// Name of the archive's BWD record with this id, or null.
static const char *bwd_name_of(prj_archive *archive, int id)
{
    int type = prj_find_type(archive, "BWD");
    int n = prj_symbol_count(archive, type);
    for (int i = 0; i < n; i++) {
        if (prj_symbol_id(archive, type, i) == id) {
            return prj_symbol_name(archive, type, i);
        }
    }
    return nullptr;
}

struct star_row {
    int32_t texture;
    int32_t alliance;
    char name[17];
};

void world3d_free_actors(world3d_actor *actors, int count)
{
    if (!actors) {
        return;
    }
    for (int i = 0; i < count; i++) {
        mech3d_free(&actors[i].repr);
    }
    free(actors);
}

static void upper_copy(char *dst, const char *src, size_t size)
{
    size_t i = 0;
    for (; i + 1 < size && src[i]; i++) {
        dst[i] = static_cast<char>(upper_c(static_cast<unsigned char>(src[i])));
    }
    dst[i] = 0;
}

int world3d_actors(prj_archive *archive, const char *mission, world3d_actor **out_actors, int *out_count)
{
    if (out_actors) {
        *out_actors = nullptr;
    }
    if (out_count) {
        *out_count = 0;
    }
    if (!out_actors || !out_count) {
        return -1;
    }
    bwd_mission m;
    if (bwd_mission_load(archive, mission, &m) != 0) {
        return -1;
    }
    int own = -1;
    for (int f = 0; f < m.nfiles; f++) {
        if (mission && ci_eq(m.files[f].name, mission)) {
            own = f;
        }
    }
    const bwd_chunk *mtbl[MAX_GROUPS];
    int nmtbl = 0;
    star_row star[MAX_GROUPS];
    memset(star, 0, sizeof star);
    bool has_star = false;
    int star_rows = 0;
    if (own >= 0) {
        const bwd_file &file = m.files[own];
        for (int i = 0; i < file.nchunks; i++) {
            const bwd_chunk &c = file.chunks[i];
            if (tag_is(c, "MTBL") && nmtbl < MAX_GROUPS) {
                mtbl[nmtbl++] = &c;
            } else if (tag_is(c, "STAR")) {
                has_star = true;
                uint64_t rows = c.len / 24;
                for (uint64_t r = 0; r < rows && r < MAX_GROUPS; r++) {
                    const uint8_t *d = c.data + 24 * r;
                    if (static_cast<int>(r) >= star_rows) {
                        star_rows = static_cast<int>(r) + 1;
                    }
                    star[r].texture = le_i32(d);
                    star[r].alliance = le_i32(d + 4);
                    copy_bounded(star[r].name, d + 8, 16);
                }
            }
        }
    }
    // KZ7_DEBUG_STARALL: print the mission's STAR rows to standard error.
    if (getenv("KZ7_DEBUG_STARALL")) {
        for (int r = 0; r < star_rows; r++) {
            fprintf(stderr, "star %d %.16s alliance %d tex %d\n", r, star[r].name, star[r].alliance,
                    star[r].texture);
        }
    }
    // KZ7_DEBUG_SPAWN: print every placed unit to standard error.
    const bool debug_spawn = getenv("KZ7_DEBUG_SPAWN") != nullptr;
    int counter[MAX_GROUPS];
    memset(counter, 0, sizeof counter);
    world3d_actor *actors = nullptr;
    int count = 0;

    for (int f = 0; f < m.nfiles; f++) {
        const bwd_file &file = m.files[f];
        for (int i = 0; i < file.nchunks; i++) {
            const bwd_chunk &c = file.chunks[i];
            bwd_gps g;
            if (!tag_is(c, "GPS") || bwd_gps_decode(&c, &g) != 0) {
                continue;
            }
            int t = static_cast<int>(g.file_index);
            if (g.player == 1) {
                if (t >= 0 && t < MAX_GROUPS) {
                    counter[t]++;
                }
                continue;
            }
            if (t < 0 || t >= nmtbl || mtbl[t]->len <= 105) {
                continue;
            }
            const char *start_name = bwd_name_of(archive, le_u16(mtbl[t]->data + 102));
            if (!start_name) {
                continue;
            }
            bwd_nav nav;
            bool have_nav = false;
            for (int sf = 0; sf < m.nfiles && !have_nav; sf++) {
                if (!ci_eq(m.files[sf].name, start_name)) {
                    continue;
                }
                for (int j = 0; j < m.files[sf].nchunks && !have_nav; j++) {
                    if (tag_is(m.files[sf].chunks[j], "NAVP") &&
                        bwd_navp(&m.files[sf].chunks[j], &nav) == 0) {
                        have_nav = true;
                    }
                }
            }
            const char *model_name = bwd_name_of(archive, g.chassis_id);
            if (!have_nav || !model_name) {
                continue;
            }
            mech3d_repr repr;
            if (mech3d_load(archive, model_name, 0, &repr) != 0) {
                continue;
            }
            int u = counter[t]++;

            const char *star_name = star[t].name[0] ? star[t].name : "star";
            // KZ7_OF (table 0) and KZ7_OE (every other table): the formation the
            // shell chose; an unknown name falls back to the table's STAR name.
            const char *env = getenv(t == 0 ? "KZ7_OF" : "KZ7_OE");
            formation_rec form;
            memset(&form, 0, sizeof form);
            if (env && env[0]) {
                find_formation(archive, &m, env, &form);
            }
            if (!form.found) {
                find_formation(archive, &m, star_name, &form);
            }

            float I = nav.value;
            float J = form.found ? form.heading : 0.0f;
            float K = form.found ? I + J : I;
            float X = 0.0f, Z = 0.0f;
            bool dflt = false;
            if (u > 0) {
                if (form.found && u <= form.count) {
                    X = static_cast<float>(form.x[u - 1]);
                    Z = static_cast<float>(form.z[u - 1]);
                    K = form.slot_heading[u - 1];
                } else {
                    dflt = true;
                }
            }
            if (dflt) {
                float step = static_cast<float>(2000 * ((u + 1) / 2));
                X = (u & 1) ? step : -step;
                Z = 0.0f;
            }
            float si, ci;
            deg_sincos(I, &si, &ci);
            float L = X * ci + Z * si;
            float M = Z * ci - X * si;

            world3d_actor *grown =
                static_cast<world3d_actor *>(realloc(actors, (count + 1) * sizeof(world3d_actor)));
            if (!grown) {
                mech3d_free(&repr);
                continue;
            }
            actors = grown;
            world3d_actor *a = &actors[count++];
            memset(a, 0, sizeof *a);
            a->repr = repr;
            a->repr.origin[0] = sat_i32(static_cast<int64_t>(nav.coord[0]) + sim_round_sat(L));
            a->repr.origin[1] = nav.coord[1];
            a->repr.origin[2] = sat_i32(static_cast<int64_t>(nav.coord[2]) + sim_round_sat(M));
            a->repr.heading = K;
            a->table = t;
            a->alliance = has_star ? star[t].alliance : 1;
            if (file.loose && ci_eq(file.name, "USERSTAR")) {
                a->friendly = 1;
            } else {
                a->friendly = has_star && star[t].alliance == 0;
            }
            a->leader = u == 0;
            float sj, cj;
            deg_sincos(J + I, &sj, &cj);
            a->form_heading = K - (J + I);
            a->form_offset[0] = cj * L - sj * M;
            a->form_offset[1] = sj * L + cj * M;
            copy_bounded(a->group, file.name, 16);
            copy_bounded(a->model_name, model_name, 16);
            a->skill0 = static_cast<int32_t>(g.skill[0]);
            a->skill4 = static_cast<int32_t>(g.skill[4]);
            for (int k = 0; k < 3; k++) {
                a->ranges[k] = g.skill[k + 1] == 0 ? 25000.0f : static_cast<float>(g.skill[k + 1]) * 100.0f;
            }
            a->gps_word24 = le_u16(c.data + 24);
            a->unit_flags = le_u16(c.data + 26);
            // Only textures 0..15 name a camouflage; anything else falls back to the first.
            a->camo = (star[t].texture >= 0 && star[t].texture < 16) ? star[t].texture : 0;
            copy_bounded(a->variant, g.variant, sizeof a->variant - 1);
            copy_bounded(a->text1, g.text1, sizeof a->text1 - 1);
            copy_bounded(a->text2, g.text2, sizeof a->text2 - 1);

            if (a->repr.anim_id != 0) {
                a->has_anim = anim_load_id(archive, static_cast<int>(a->repr.anim_id), &a->anim) == 0 &&
                              a->anim.channel_count > 2;
            }
            mech3d_pose(&a->repr, nullptr, 0.0f);

            a->gp_value = 1;
            prj_record mr;
            if (prj_read_named(archive, "BWD", model_name, &mr) == PRJ_OK) {
                chunk_list cl;
                if (chunks_open(mr.data, mr.size, &cl) == 0) {
                    for (int j = 0; j < cl.n; j++) {
                        if (tag_is(cl.c[j], "GP") && cl.c[j].len >= 4) {
                            a->gp_value = le_i16(cl.c[j].data + 2);
                        }
                    }
                }
                chunks_close(&cl);
            }
            prj_record_free(&mr);

            char loadout[sizeof a->variant];
            upper_copy(loadout, a->variant, sizeof loadout);
            mech3d_walk_rate(archive, &a->repr, a->has_anim ? &a->anim : nullptr, loadout, &a->walk_speed,
                             &a->walk_rate);
            if (debug_spawn) {
                fprintf(stderr,
                        "spawn %s table %d slot %d formation %s (found %d, %d slots) start %s %d,%d off "
                        "%.0f,%.0f "
                        "%s\n",
                        file.name, t, u, star_name, form.found, form.count, start_name, nav.coord[0],
                        nav.coord[2], static_cast<double>(L), static_cast<double>(M), model_name);
            }
        }
    }
    bwd_mission_free(&m);
    *out_actors = actors;
    *out_count = count;
    return 0;
}

int world3d_compose(const world3d_actor *actors, int count, mech3d_repr *out)
{
    if (!out) {
        return -1;
    }
    memset(out, 0, sizeof *out);
    int total = 0;
    for (int i = 0; actors && i < count; i++) {
        total += actors[i].repr.part_count;
    }
    out->parts = static_cast<mech3d_part *>(calloc(total > 0 ? total : 1, sizeof(mech3d_part)));
    if (!out->parts) {
        return -1;
    }
    out->shares_geometry = 1;
    for (int i = 0; actors && i < count; i++) {
        for (int p = 0; p < actors[i].repr.part_count; p++) {
            mech3d_part *dst = &out->parts[out->part_count++];
            *dst = actors[i].repr.parts[p];
            dst->camo = actors[i].camo;
        }
    }
    return 0;
}

int world3d_spawns(prj_archive *archive, const char *mission, mech3d_repr *out)
{
    if (!out) {
        return -1;
    }
    memset(out, 0, sizeof *out);
    world3d_actor *actors = nullptr;
    int count = 0;
    if (world3d_actors(archive, mission, &actors, &count) != 0) {
        return -1;
    }
    for (int i = 0; i < count; i++) {
        mech3d_repr *r = &actors[i].repr;
        if (r->part_count > 0) {
            if (!grow_parts(out, r->part_count)) {
                break;
            }
            memcpy(out->parts + out->part_count, r->parts, r->part_count * sizeof(mech3d_part));
            out->part_count += r->part_count;
        }
        free(r->parts);
        r->parts = nullptr;
        r->part_count = 0;
    }
    world3d_free_actors(actors, count);
    return count;
}

int mech3d_default_loadout(prj_archive *archive, const char *model, char *out, size_t size)
{
    if (!archive || !model || !out || size == 0) {
        return -1;
    }
    char lname[16];
    size_t len = 0;
    for (; len < 15 && model[len]; len++) {
        lname[len] = static_cast<char>(lower_c(static_cast<unsigned char>(model[len])));
    }
    lname[len] = 0;
    prj_record rec;
    if (prj_read_named(archive, "MTAB", "MECH", &rec) != PRJ_OK) {
        prj_record_free(&rec);
        return -1;
    }
    int rc = -1;
    const uint8_t *d = rec.data;
    uint64_t n = rec.size;
    for (uint64_t off = 2; len > 0 && off + len < n; off++) {
        if (d[off - 1] != 0 || memcmp(d + off, lname, len) != 0 || d[off + len] != 0) {
            continue;
        }
        uint64_t start = off - 1;
        while (start > 0 && d[start - 1] != 0) {
            start--;
        }
        int code_len = static_cast<int>(off - 1 - start);
        snprintf(out, size, "%.*s00STD", code_len, reinterpret_cast<const char *>(d + start));
        for (char *p = out; *p; p++) {
            *p = static_cast<char>(upper_c(static_cast<unsigned char>(*p)));
        }
        rc = 0;
        break;
    }
    prj_record_free(&rec);
    return rc;
}

// ---- animated world objects -----------------------------------------------------

static const float PATH_DEG2RAD = 0.017453292f;
static const float RAD2DEG = 57.29578f;
static const int CHAIN_STEPS = 64; // parent chains are followed this far at most

static void xf_identity(world3d_xform *x)
{
    mat_identity(x->r);
    x->t[0] = x->t[1] = x->t[2] = 0.0f;
}

// out = a composed with b: rotation a.r x b.r, translation a.r x b.t + a.t.
static void xf_compose(const world3d_xform *a, const world3d_xform *b, world3d_xform *out)
{
    world3d_xform r;
    mat_mul(a->r, b->r, r.r);
    mat_vec(a->r, b->t, r.t);
    for (int i = 0; i < 3; i++) {
        r.t[i] = r.t[i] + a->t[i];
    }
    *out = r;
}

static void rad_sincos(float deg, float *s, float *c)
{
    sim_sincosf(deg * PATH_DEG2RAD, s, c);
}

// Ry(yaw) x Rx(pitch) x Rz(roll), degrees.
static void wp_pyr(float pitch, float yaw, float roll, float out[9])
{
    float s, c;
    rad_sincos(yaw, &s, &c);
    const float ry[9] = {c, 0, s, 0, 1, 0, -s, 0, c};
    rad_sincos(pitch, &s, &c);
    const float rx[9] = {1, 0, 0, 0, c, -s, 0, s, c};
    rad_sincos(roll, &s, &c);
    const float rz[9] = {c, -s, 0, s, c, 0, 0, 0, 1};
    float m[9];
    mat_mul(ry, rx, m);
    mat_mul(m, rz, out);
}

// r = r x wp_pyr(...), then the columns made orthonormal again.
static void wp_turn(float r[9], float pitch, float yaw, float roll)
{
    float m[9];
    wp_pyr(pitch, yaw, roll, m);
    mat_post(r, m);
    float c0[3] = {r[0], r[3], r[6]};
    float c1[3] = {r[1], r[4], r[7]};
    float l0 = sqrtf(c0[0] * c0[0] + c0[1] * c0[1] + c0[2] * c0[2]);
    if (l0 > 1e-9f) {
        for (float &v : c0) {
            v = v / l0;
        }
    }
    float d = c1[0] * c0[0] + c1[1] * c0[1] + c1[2] * c0[2];
    for (int i = 0; i < 3; i++) {
        c1[i] = c1[i] - d * c0[i];
    }
    float l1 = sqrtf(c1[0] * c1[0] + c1[1] * c1[1] + c1[2] * c1[2]);
    if (l1 > 1e-9f) {
        for (float &v : c1) {
            v = v / l1;
        }
    }
    const float c2[3] = {c0[1] * c1[2] - c0[2] * c1[1], c0[2] * c1[0] - c0[0] * c1[2],
                         c0[0] * c1[1] - c0[1] * c1[0]};
    for (int i = 0; i < 3; i++) {
        r[i * 3] = c0[i];
        r[i * 3 + 1] = c1[i];
        r[i * 3 + 2] = c2[i];
    }
}

// The parent of o inside its chain, or -1 where the chain ends.
static int chain_parent(const world3d_group *g, int o)
{
    int p = g->parent[o];
    if (p < 0 || p >= WORLD3D_OBJECTS || p == o || !g->present[p] || g->parent[p] == -2) {
        return -1;
    }
    return p;
}

// True when object o is anc or lies below it.
static bool at_or_below(const world3d_group *g, int o, int anc)
{
    for (int step = 0; o >= 0 && step <= CHAIN_STEPS; step++) {
        if (o == anc) {
            return true;
        }
        o = chain_parent(g, o);
    }
    return false;
}

static bool wp_world(const world3d_group *g, int o, world3d_xform *out, int depth)
{
    if (o < 0 || o >= WORLD3D_OBJECTS || !g->present[o] || depth >= 65) {
        return false;
    }
    if (g->frozen[o]) {
        *out = g->fixed[o];
        return true;
    }
    int p = chain_parent(g, o);
    if (p >= 0) {
        world3d_xform pw;
        if (!wp_world(g, p, &pw, depth + 1)) {
            return false;
        }
        xf_compose(&pw, &g->local[o], out);
        return true;
    }
    if (g->on_path[o]) {
        *out = g->local[o]; // paths are in world coordinates
        return true;
    }
    xf_compose(&g->placement, &g->local[o], out);
    return true;
}

static int find_group(const world3d_paths *w, const char *name)
{
    for (int i = 0; i < w->group_count; i++) {
        if (ci_eq(w->groups[i].name, name)) {
            return i;
        }
    }
    return -1;
}

static void place_part(mech3d_part *pt, const world3d_xform *x)
{
    for (int a = 0; a < 3; a++) {
        pt->pos[a] = sim_round_sat(x->t[a]);
    }
    pt->has_matrix = 1;
    memcpy(pt->matrix, x->r, sizeof pt->matrix);
}

// Re-places every part of group g's source at or below object `below` (-1: all).
static void place_source(world3d_paths *w, mech3d_repr *world, int g, int below)
{
    const world3d_group *grp = &w->groups[g];
    for (int i = 0; i < world->part_count; i++) {
        mech3d_part *pt = &world->parts[i];
        if (pt->index < 0 || pt->index >= WORLD3D_OBJECTS || !ci_eq(pt->source, grp->name)) {
            continue;
        }
        if (below >= 0 && !at_or_below(grp, pt->index, below)) {
            continue;
        }
        world3d_xform x;
        if (wp_world(grp, pt->index, &x, 0)) {
            place_part(pt, &x);
        }
    }
}

void world3d_paths_free(world3d_paths *w)
{
    if (!w) {
        return;
    }
    for (int i = 0; i < w->task_count; i++) {
        free(w->tasks[i].task_parts);
    }
    free(w->groups);
    free(w->paths);
    free(w->tasks);
    free(w->part_group);
    free(w->part_object);
    free(w);
}

// The group of a block file, created from the file's OBJ chunks on first use: its index or -1.
static int group_for(world3d_paths *w, const bwd_file &file)
{
    if (w->group_count > 0 && ci_eq(w->groups[w->group_count - 1].name, file.name)) {
        return w->group_count - 1;
    }
    world3d_group *g = static_cast<world3d_group *>(
        realloc(w->groups, (static_cast<size_t>(w->group_count) + 1) * sizeof(world3d_group)));
    if (!g) {
        return -1;
    }
    w->groups = g;
    world3d_group *grp = &g[w->group_count];
    memset(grp, 0, sizeof *grp);
    copy_bounded(grp->name, file.name, 10);
    for (int i = 0; i < WORLD3D_OBJECTS; i++) {
        grp->parent[i] = -2;
        xf_identity(&grp->local[i]);
        xf_identity(&grp->fixed[i]);
    }
    xf_identity(&grp->placement);
    for (int i = 0; i < file.nchunks; i++) {
        bwd_obj o;
        if (!tag_is(file.chunks[i], "OBJ") || bwd_obj_decode(&file.chunks[i], &o) != 0 ||
            o.index >= WORLD3D_OBJECTS) {
            continue;
        }
        grp->present[o.index] = 1;
        grp->parent[o.index] = static_cast<int16_t>(o.param2);
        mat_ry(static_cast<float>(o.vec_b[1]) / 65536.0f, grp->local[o.index].r);
        for (int a = 0; a < 3; a++) {
            grp->local[o.index].t[a] = static_cast<float>(o.vec_c[a]);
        }
    }
    return w->group_count++;
}

// Parses "up to 16 integers separated by ','" (decimal, 0x or 0 prefixed).
static int parse_values(const char *text, uint16_t out[WORLD3D_VALUES])
{
    int n = 0;
    const char *s = text;
    while (n < WORLD3D_VALUES) {
        char *end;
        long v = strtol(s, &end, 0);
        if (end == s) {
            break;
        }
        out[n++] = static_cast<uint16_t>(static_cast<unsigned long>(v) * 16u);
        s = end;
        while (*s == ' ') {
            s++;
        }
        if (*s != ',') {
            break;
        }
        s++;
    }
    return n;
}

// Fills a task's arguments from its text; false drops the line.
static bool parse_task(world3d_paths *w, world3d_task *tk, const char *text)
{
    switch (tk->kind) {
    case 0: {
        float a, b, c, d;
        if (sscanf(text, "%f,%f,%f,%f", &a, &b, &c, &d) != 4) {
            return false;
        }
        float ticks = d * 182.0f;
        tk->p[0] = a;
        tk->p[1] = b;
        tk->p[2] = c;
        tk->p[3] = fabsf(ticks) < 1e-7f ? 182.0f : ticks;
        return true;
    }
    case 1:
        tk->value_count = parse_values(text, tk->values);
        tk->last_time = static_cast<float>(tk->value_count);
        return tk->value_count > 0; // a line without values would cycle nothing (and divide by 0)
    case 2: {
        float r, g;
        int on;
        if (sscanf(text, "%f,%f,%d", &r, &g, &on) != 3 || on == 0 || g == 0.0f) {
            return false;
        }
        tk->p[0] = 360.0f / g;
        tk->p[1] = r * 6.2831855f / g;
        tk->p[2] = 0.0f;
        tk->p[3] = static_cast<float>(on);
        // A period or radius that is not a number would put NaN into positions.
        return std::isfinite(tk->p[0]) && std::isfinite(tk->p[1]);
    }
    case 4: {
        int range = 0, on = 1;
        char name[24] = "";
        int n = sscanf(text, "%d,%23[^,],%d", &range, name, &on);
        if (n < 2 || on == 0) {
            return false;
        }
        tk->sound_range = sat_i32(static_cast<int64_t>(range) * 100);
        copy_bounded(tk->sound_name, name, 23);
        return true;
    }
    case 5: {
        char mode[96], rotate[96], path[96];
        if (sscanf(text, "%95[^,],%95[^,],%95[^,]", mode, rotate, path) != 3) {
            return false;
        }
        tk->mode = strcmp(mode, "loop") == 0 ? WORLD3D_LOOP
                   : strcmp(mode, "repeat") == 0 ? WORLD3D_REPEAT
                                                 : WORLD3D_ONCE;
        tk->rotate = strcmp(rotate, "rotate") == 0;
        const bwd_ptbl_point &p0 = w->paths[tk->path].points[0];
        for (int a = 0; a < 3; a++) {
            tk->pos_follow[a].value = p0.v[a];
            tk->pos_follow[a].target = p0.v[a];
        }
        return true;
    }
    default:
        return false;
    }
}

// The path a kind-5 line names (compared with case), -1 when it is not loaded yet.
static int named_path(const world3d_paths *w, const char *text)
{
    char mode[96], rotate[96], path[96];
    if (sscanf(text, "%95[^,],%95[^,],%95[^,]", mode, rotate, path) != 3) {
        return -1;
    }
    for (int i = 0; i < w->path_count; i++) {
        if (strcmp(w->paths[i].name, path) == 0) {
            return i;
        }
    }
    return -1;
}

static bool add_task(world3d_paths *w, const bwd_file &file, const bwd_tsk &tsk)
{
    int kind = tsk.param0;
    if (kind < 0 || kind == 3 || kind > 5 || tsk.number < 0 || tsk.number >= WORLD3D_OBJECTS) {
        return true;
    }
    int path = -1;
    if (kind == 5 && (path = named_path(w, tsk.text)) < 0) {
        return true;
    }
    int g = group_for(w, file);
    if (g < 0) {
        return false;
    }
    world3d_group *grp = &w->groups[g];
    if (!grp->present[tsk.number]) {
        return true;
    }
    world3d_task *t =
        static_cast<world3d_task *>(realloc(w->tasks, (static_cast<size_t>(w->task_count) + 1) * sizeof *t));
    if (!t) {
        return false;
    }
    w->tasks = t;
    world3d_task *tk = &t[w->task_count];
    memset(tk, 0, sizeof *tk);
    tk->kind = kind;
    tk->group = g;
    tk->object = tsk.number;
    tk->state = WORLD3D_RUNNING;
    tk->interval = static_cast<int32_t>(tsk.param2);
    tk->path = path;
    if (!parse_task(w, tk, tsk.text)) {
        return true;
    }
    if (kind == 0 || kind == 2) {
        grp->spinning[tk->object] = 1;
    } else if (kind == 5) {
        grp->on_path[tk->object] = 1;
    }
    w->task_count++;
    return true;
}

// The first placed part of each group fixes the block's placement.
static void place_groups(world3d_paths *w, const mech3d_repr *world)
{
    for (int g = 0; g < w->group_count; g++) {
        world3d_group *grp = &w->groups[g];
        for (int i = 0; i < world->part_count; i++) {
            const mech3d_part *pt = &world->parts[i];
            if (pt->has_matrix || pt->index < 0 || pt->index >= WORLD3D_OBJECTS || !grp->present[pt->index] ||
                !ci_eq(pt->source, grp->name)) {
                continue;
            }
            int chain[CHAIN_STEPS + 1];
            int n = 0;
            for (int o = pt->index; o >= 0 && n <= CHAIN_STEPS; o = chain_parent(grp, o)) {
                chain[n++] = o;
            }
            world3d_xform c = grp->local[chain[n - 1]];
            float yaws = 0.0f;
            for (int k = n - 1; k >= 0; k--) {
                const float *r = grp->local[chain[k]].r;
                yaws = yaws + sim_atan2f(r[2], r[0]) * RAD2DEG;
                if (k < n - 1) {
                    xf_compose(&c, &grp->local[chain[k]], &c);
                }
            }
            float theta = pt->yaw - yaws;
            mat_ry(theta, grp->placement.r);
            float rc[3];
            mat_vec(grp->placement.r, c.t, rc);
            for (int a = 0; a < 3; a++) {
                grp->placement.t[a] = static_cast<float>(pt->pos[a]) - rc[a];
            }
            break;
        }
    }
}

// Part maps: parts moved by a path or spinning task of their group.
static void map_parts(world3d_paths *w, mech3d_repr *world)
{
    for (int i = 0; i < world->part_count; i++) {
        mech3d_part *pt = &world->parts[i];
        w->part_group[i] = -1;
        w->part_object[i] = -1;
        int g = find_group(w, pt->source);
        if (g < 0 || pt->index < 0 || pt->index >= WORLD3D_OBJECTS || !w->groups[g].present[pt->index]) {
            continue;
        }
        const world3d_group *grp = &w->groups[g];
        bool moves = false;
        int o = pt->index;
        for (int step = 0; o >= 0 && step <= CHAIN_STEPS && !moves; step++) {
            moves = grp->on_path[o] || grp->spinning[o];
            o = chain_parent(grp, o);
        }
        if (moves) {
            w->part_group[i] = g;
            w->part_object[i] = pt->index;
            pt->path_driven = 1;
        }
    }
    for (int k = 0; k < w->task_count; k++) {
        world3d_task *tk = &w->tasks[k];
        if (tk->kind != 1) {
            continue;
        }
        const char *name = w->groups[tk->group].name;
        for (int i = 0; i < world->part_count; i++) {
            mech3d_part *pt = &world->parts[i];
            if (pt->index != tk->object || !ci_eq(pt->source, name)) {
                continue;
            }
            int32_t *np = static_cast<int32_t *>(
                realloc(tk->task_parts, (static_cast<size_t>(tk->task_part_count) + 1) * sizeof(int32_t)));
            if (!np) {
                break;
            }
            tk->task_parts = np;
            tk->task_parts[tk->task_part_count++] = i;
            pt->path_driven = 1;
        }
    }
}

world3d_paths *world3d_paths_load(prj_archive *archive, const char *mission, mech3d_repr *world)
{
    if (!world) {
        return nullptr;
    }
    bwd_mission m;
    if (bwd_mission_load(archive, mission, &m) != 0) {
        return nullptr;
    }
    world3d_paths *w = static_cast<world3d_paths *>(calloc(1, sizeof *w));
    bool ok = w != nullptr;
    if (ok) {
        w->paths = static_cast<bwd_ptbl *>(calloc(WORLD3D_PATHS, sizeof(bwd_ptbl)));
        ok = w->paths != nullptr;
    }
    for (int f = 0; ok && f < m.nfiles; f++) {
        const bwd_file &file = m.files[f];
        if (file.loose) {
            continue;
        }
        for (int i = 0; ok && i < file.nchunks; i++) {
            const bwd_chunk &c = file.chunks[i];
            if (tag_is(c, "PTBL")) {
                if (w->path_count < WORLD3D_PATHS && bwd_ptbl_decode(&c, &w->paths[w->path_count]) == 0) {
                    w->path_count++;
                }
            } else if (tag_is(c, "TSK")) {
                bwd_tsk tsk;
                if (bwd_tsk_decode(&c, &tsk) == 0) {
                    ok = add_task(w, file, tsk);
                }
            }
        }
    }
    bwd_mission_free(&m);
    if (!ok || w->task_count == 0) {
        world3d_paths_free(w);
        return nullptr;
    }
    size_t n = world->part_count > 0 ? static_cast<size_t>(world->part_count) : 1;
    w->part_group = static_cast<int32_t *>(malloc(n * sizeof(int32_t)));
    w->part_object = static_cast<int32_t *>(malloc(n * sizeof(int32_t)));
    if (!w->part_group || !w->part_object) {
        world3d_paths_free(w);
        return nullptr;
    }
    w->part_count = world->part_count;
    place_groups(w, world);
    map_parts(w, world);
    world3d_paths_step(w, world, 0.0f);
    return w;
}

// Moves a follower toward its target: by (t - last) x diff / 54, or onto it.
// Angles move on the difference wrapped to [-180, 180] and stay modulo 360.
static void follow(world3d_follow *f, float target, float t, bool angle)
{
    f->target = target;
    float diff = target - f->value;
    if (angle) {
        diff = sim_wrap180(diff);
    }
    float l = (t - f->last) * diff / 54.0f;
    bool part_way = fabsf(l) < fabsf(diff) && !(fabsf(diff) < 1e-7f);
    if (angle) {
        f->value = fmodf(part_way ? f->value + l : f->value + diff, 360.0f);
    } else {
        f->value = part_way ? f->value + l : target;
    }
    f->last = t;
}

// One update of a path task; false when the task stops.
static bool path_update(world3d_paths *w, world3d_task *tk, float t)
{
    const bwd_ptbl *pt = &w->paths[tk->path];
    int n = static_cast<int>(pt->count);
    if (n < 2) {
        return false;
    }
    float v = t - tk->path_start;
    int G = -1;
    float seg_start = 0.0f, total = 0.0f;
    for (int pass = 0; pass < 2; pass++) {
        G = -1;
        float acc = 0.0f;
        for (int k = 0; k < n; k++) {
            float s0 = acc;
            acc = acc + static_cast<float>(pt->points[k].last);
            if (acc >= v) {
                G = k;
                seg_start = s0;
                break;
            }
        }
        if (G < 0) {
            total = acc;
        }
        bool past = G < 0 || (G == n - 1 && tk->mode != WORLD3D_LOOP);
        if (!past || pass == 1) {
            break;
        }
        if (tk->mode == WORLD3D_ONCE) {
            return false;
        }
        if (tk->mode == WORLD3D_REPEAT) {
            tk->path_start = t;
            for (int a = 0; a < 3; a++) {
                tk->pos_follow[a].value = tk->pos_follow[a].target = pt->points[0].v[a];
                tk->pos_follow[a].last = t;
                tk->ang_follow[a].value = tk->ang_follow[a].target = 0.0f;
                tk->ang_follow[a].last = t;
            }
            v = 0.0f;
        } else {
            // Loop: past the end, one total duration is taken off (more only
            // when one step jumps past several rounds).
            float rem = total > 0.0f ? v - total : 0.0f;
            if (total > 0.0f && rem > total) {
                rem = fmodf(rem, total);
            }
            tk->path_start = t - rem;
            v = rem;
        }
    }
    if (G < 0) {
        G = n - 1;
        seg_start = total - static_cast<float>(pt->points[G].last);
    }
    int next = G + 1 < n ? G + 1 : 0;
    const bwd_ptbl_point &a = pt->points[G];
    const bwd_ptbl_point &b = pt->points[next];
    float dur = static_cast<float>(a.last);
    float f = dur < 1.0f ? 1.0f : (v - seg_start) / dur;
    for (int i = 0; i < 3; i++) {
        follow(&tk->pos_follow[i], a.v[i] + (b.v[i] - a.v[i]) * f, t, false);
    }
    float pitch = a.v[3], yaw = a.v[4], roll = a.v[5];
    if (tk->rotate) {
        yaw = yaw + mech3d_heading(b.v[0] - a.v[0], b.v[2] - a.v[2]);
        float h = (b.v[1] - a.v[1]) / 65536.0f;
        h = h < -1.0f ? -1.0f : (h > 1.0f ? 1.0f : h);
        pitch = pitch - sim_asinf(h) * RAD2DEG;
    }
    follow(&tk->ang_follow[0], pitch, t, true);
    follow(&tk->ang_follow[1], yaw, t, true);
    follow(&tk->ang_follow[2], roll, t, true);
    world3d_xform *x = &w->groups[tk->group].local[tk->object];
    wp_pyr(tk->ang_follow[0].value, tk->ang_follow[1].value, tk->ang_follow[2].value, x->r);
    for (int i = 0; i < 3; i++) {
        x->t[i] = tk->pos_follow[i].value;
    }
    return true;
}

static void cycle_attributes(world3d_task *tk, mech3d_repr *world, float t)
{
    int iv = tk->interval != 0 ? tk->interval : 1;
    int j = (sim_round_sat(truncf(t)) / iv) % tk->value_count;
    if (j < 0) {
        j += tk->value_count;
    }
    for (int k = 0; k < tk->task_part_count; k++) {
        int pi = tk->task_parts[k];
        if (pi < 0 || pi >= world->part_count) {
            continue;
        }
        wtb_model *m = &world->parts[pi].model;
        for (int o = 0; o < m->count; o++) {
            for (int f = 0; f < m->objects[o].nfaces; f++) {
                m->objects[o].faces[f].attr = tk->values[(j + f) % tk->value_count];
            }
        }
    }
}

// A part stays under control while a running task of its group moves it.
static bool still_driven(const world3d_paths *w, int part)
{
    int g = w->part_group[part];
    int obj = w->part_object[part];
    for (int k = 0; k < w->task_count; k++) {
        const world3d_task *tk = &w->tasks[k];
        if (tk->state != WORLD3D_RUNNING) {
            continue;
        }
        if (tk->kind == 1) {
            for (int i = 0; i < tk->task_part_count; i++) {
                if (tk->task_parts[i] == part) {
                    return true;
                }
            }
        } else if ((tk->kind == 0 || tk->kind == 2 || tk->kind == 5) && tk->group == g &&
                   at_or_below(&w->groups[g], obj, tk->object)) {
            return true;
        }
    }
    return false;
}

int world3d_paths_step(world3d_paths *w, mech3d_repr *world, float t)
{
    if (!w || !world) {
        return 0;
    }
    bool releasing = false;
    for (int k = 0; k < w->task_count; k++) {
        world3d_task *tk = &w->tasks[k];
        if (tk->state == WORLD3D_STOPPING) {
            tk->state = WORLD3D_STOPPED;
            releasing = true;
            continue;
        }
        if (tk->state == WORLD3D_STOPPED || !(t >= tk->next_time)) {
            continue;
        }
        tk->next_time = t + static_cast<float>(tk->interval);
        world3d_xform *x = &w->groups[tk->group].local[tk->object];
        bool stop = false;
        switch (tk->kind) {
        case 0: {
            float f = (t - tk->last_time) / tk->p[3];
            tk->last_time = t;
            wp_turn(x->r, tk->p[0] * f, tk->p[1] * f, tk->p[2] * f);
            break;
        }
        case 2: {
            if (tk->p[3] == 0.0f) {
                stop = true;
                break;
            }
            float s = (t - tk->last_time) * 0.0054945056f;
            tk->last_time = t;
            float sh, ch;
            rad_sincos(tk->p[2], &sh, &ch);
            x->t[0] = x->t[0] + ch * tk->p[1] * s;
            x->t[2] = x->t[2] - sh * tk->p[1] * s;
            wp_turn(x->r, 0.0f, s * tk->p[0], 0.0f);
            tk->p[2] = fmodf(tk->p[2] + s * tk->p[0], 360.0f);
            break;
        }
        case 1:
            cycle_attributes(tk, world, t);
            break;
        case 4:
            tk->plays++;
            break;
        case 5:
            stop = !path_update(w, tk, t);
            break;
        default:
            break;
        }
        if (stop) {
            tk->state = WORLD3D_STOPPED;
            releasing = true;
        }
    }

    int parts = world->part_count < w->part_count ? world->part_count : w->part_count;
    for (int i = 0; i < parts; i++) {
        int g = w->part_group[i];
        world3d_xform x;
        if (g >= 0 && wp_world(&w->groups[g], w->part_object[i], &x, 0)) {
            place_part(&world->parts[i], &x);
        }
    }
    if (!releasing) {
        return 0;
    }
    int released = 0;
    for (int i = 0; i < parts; i++) {
        if (w->part_group[i] < 0 || still_driven(w, i)) {
            continue;
        }
        w->part_group[i] = -1;
        w->part_object[i] = -1;
        world->parts[i].path_driven = 0;
        released++;
    }
    return released;
}

// Asks every running task of group g at or below object o to stop.
static void stop_below(world3d_paths *w, int g, int o)
{
    for (int k = 0; k < w->task_count; k++) {
        world3d_task *tk = &w->tasks[k];
        if (tk->group == g && tk->state == WORLD3D_RUNNING && at_or_below(&w->groups[g], tk->object, o)) {
            tk->state = WORLD3D_STOPPING;
        }
    }
}

int world3d_paths_destroyed(world3d_paths *w, mech3d_repr *world, int a, int b)
{
    if (!w || !world || a < 0 || a >= world->part_count) {
        return 0;
    }
    const mech3d_part *pa = &world->parts[a];
    int g = a < w->part_count ? w->part_group[a] : -1;
    if (g < 0) {
        int sg = find_group(w, pa->source);
        if (sg >= 0 && pa->index >= 0 && pa->index < WORLD3D_OBJECTS) {
            stop_below(w, sg, pa->index);
        }
        return 0;
    }
    int o = w->part_object[a];
    stop_below(w, g, o);
    if (b < 0 || b >= world->part_count) {
        return 0;
    }
    const mech3d_part *pb = &world->parts[b];
    world3d_group *grp = &w->groups[g];
    int c = pb->index;
    if (!ci_eq(pb->source, grp->name) || c < 0 || c >= WORLD3D_OBJECTS || !grp->present[c]) {
        return 0;
    }
    world3d_xform x;
    if (!wp_world(grp, o, &x, 0)) {
        return 0;
    }
    grp->fixed[c] = x;
    grp->frozen[c] = 1;
    place_source(w, world, g, c);
    return 1;
}

int world3d_paths_node_pos(const world3d_paths *w, const char *group_name, int object, float out[3])
{
    if (!w || !group_name) {
        return -1;
    }
    int g = find_group(w, group_name);
    world3d_xform x;
    if (g < 0 || !wp_world(&w->groups[g], object, &x, 0)) {
        return -1;
    }
    memcpy(out, x.t, sizeof x.t);
    return 0;
}

void world3d_paths_shift(world3d_paths *w, mech3d_repr *world, const char *group_name, float dx, float dy,
                         float dz)
{
    if (!w || !world || !group_name) {
        return;
    }
    for (int g = 0; g < w->group_count; g++) {
        if (!ci_eq(w->groups[g].name, group_name)) {
            continue;
        }
        float *t = w->groups[g].placement.t;
        t[0] = t[0] + dx;
        t[1] = t[1] + dy;
        t[2] = t[2] + dz;
        place_source(w, world, g, -1);
    }
}

int world3d_paths_sounds(const world3d_paths *w, world3d_sound *out, int max)
{
    if (!w || !out) {
        return 0;
    }
    int n = 0;
    for (int k = 0; k < w->task_count && n < max; k++) {
        const world3d_task *tk = &w->tasks[k];
        world3d_xform x;
        if (tk->kind != 4 || tk->state != WORLD3D_RUNNING || !wp_world(&w->groups[tk->group], tk->object, &x, 0)) {
            continue;
        }
        world3d_sound *s = &out[n++];
        memcpy(s->pos, x.t, sizeof s->pos);
        s->range = tk->sound_range;
        s->task = k;
        s->plays = tk->plays;
        memcpy(s->name, tk->sound_name, sizeof s->name);
    }
    return n;
}

int world3d_paths_tasks(const world3d_paths *w)
{
    return w ? w->task_count : 0;
}
