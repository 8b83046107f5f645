// mech3d_world -- world objects of the block files, the model fitting, mission actors and formations.
#include "mech3d_internal.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "anim.h"
#include "bwd.h"
#include "le.h"
#include "prj.h"
#include "sim.h"

// ---- world objects ------------------------------------------------------------

// One decoded OBJ of a world block file.
struct world_obj {
    int present;
    bwd_obj o;
};

// The field is read as signed 16 bits, so 0xFFFF becomes -1, meaning no parent.
static int obj_parent(const bwd_obj &o)
{
    return static_cast<int16_t>(o.param2);
}

// Position and yaw of an object through its parent chain.
static int wpos(const world_obj *table, int index, float out_pos[3], float *out_yaw, int depth)
{
    // The depth limit ends a loop of parents; the -1 passes back through every level, and the
    // object is then left out by world3d_append.
    if (index < 0 || index >= WORLD_TABLE || !table[index].present || depth >= 65) {
        return -1;
    }
    const bwd_obj &o = table[index].o;
    float own_yaw = static_cast<float>(o.vec_b[1]) / 65536.0f;
    float v[3] = {static_cast<float>(o.vec_c[0]), static_cast<float>(o.vec_c[1]),
                  static_cast<float>(o.vec_c[2])};
    int par = obj_parent(o);
    // A parent that is missing, out of range or the object itself makes this object a root, and
    // its own values are used unchanged.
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
    // Turns the object's offset by the parent's yaw and adds the parent's position. With a parent
    // at (100, 0, 0), yaw 90 and offset (10, 0, 0) the result is (100, 0, -10).
    out_pos[0] = pp[0] + v[0] * c + v[2] * s;
    out_pos[1] = pp[1] + v[1];
    out_pos[2] = pp[2] - v[0] * s + v[2] * c;
    *out_yaw = phi + own_yaw;
    return 0;
}

// True for names starting with KZ7_SHT, and for names of exactly eight characters with SHT at the
// fifth to seventh place and a digit at the end. The length test comes first so that name + 4 and
// name[7] stay inside the string.
static bool is_sht_name(const char *name)
{
    if (ci_prefix(name, "KZ7_SHT")) {
        return true;
    }
    return strlen(name) == 8 && ci_prefix(name + 4, "SHT") && name[7] >= '0' && name[7] <= '9';
}

// Makes room for extra more parts without changing part_count, which the caller raises. Growth may
// move the array, so pointers to parts must be fetched again; on failure the old array remains
// valid.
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

// Appends the objects of one block file to the world as parts, in the file's own coordinates;
// world3d_mission moves them to their place afterwards. Returns 0, or -1 on failure. When memory
// runs out midway, parts appended before that stay in the world.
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
        // The chunk table points into the record's payload, so it is closed before the record is
        // freed.
        chunks_close(&cl);
        prj_record_free(&rec);
        return -1;
    }
    int poly_type = prj_find_type(archive, "POLY");
    world_obj *table = static_cast<world_obj *>(calloc(WORLD_TABLE, sizeof(world_obj)));
    uint8_t *gt_kept = static_cast<uint8_t *>(calloc(WORLD_TABLE, 1));
    int *part_of = static_cast<int *>(malloc(WORLD_TABLE * sizeof(int)));
    // The result stays -1 until the whole file has been worked through, so each jump to done
    // reports a failure.
    int rc = -1;
    if (!table || !gt_kept || !part_of) {
        goto done;
    }
    {
        // These variables live in an inner block because C++ does not allow the goto above to jump
        // into the scope of initialised variables.
        int scrg = -1;
        for (int i = 0; i < cl.n; i++) {
            const bwd_chunk &c = cl.c[i];
            if (tag_is(c, "OBJ")) {
                bwd_obj o;
                if (bwd_obj_decode(&c, &o) == 0 && o.index < WORLD_TABLE) {
                    // Objects are collected in a table first, since a child may come before its
                    // parent in the file. When an index appears twice, the later chunk wins.
                    table[o.index].present = 1;
                    table[o.index].o = o;
                }
            } else if (tag_is(c, "SCRG") && c.len >= 2) {
                scrg = le_i16(c.data);
            } else if (tag_is(c, "GT") && c.len >= 20) {
                int idx = le_i16(c.data);
                // A non-zero word at offset 18 marks the object as one to keep even if its model
                // is the DUMMY, which is otherwise skipped.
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
            // Counted before the filters below, so object_count can be larger than the number of
            // parts added.
            world->object_count++;
            prj_record pr;
            if (prj_read(archive, poly_type, o.param48, &pr) != PRJ_OK) {
                prj_record_free(&pr);
                continue;
            }
            bool dummy = ci_eq(pr.name, "DUMMY");
            // With flag 0 the models whose names start with SA are left out altogether; with a
            // non-zero flag they are loaded but start hidden. wpos is not called for a skipped
            // object, so pos and yaw hold values only past this test.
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
            // The name is copied here because the record it belongs to is freed on the next line.
            copy_bounded(part.name, pr.name, 16);
            prj_record_free(&pr);
            if (!grow_parts(world, 1)) {
                // Until the part is stored in the world its model belongs to this function, so it
                // has to be freed on this way out.
                wtb_free(&part.model);
                goto done;
            }
            for (int a = 0; a < 3; a++) {
                part.pos[a] = sim_round_sat(pos[a]);
                // A scale of 0 stands for 1; taken literally it would collapse the model to a
                // point.
                part.scale[a] = o.vec_a[a] == 0 ? 1 : o.vec_a[a];
                // Parent-relative position and angles are kept as read, because world3d_qv_attach
                // compares them with the objects of the other archive.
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
            // The high four bits of the low byte give the class: type flags 0x6A give 0x60, a
            // movable part.
            unsigned cls = part.type_flags & 0xF0;
            part.movable = cls == 0x10 || cls == 0x60;
            part.low_density = cls == 0xC0;
            part.hidden = (flag && ci_prefix(part.name, "SA")) || is_sht_name(name) ||
                          (world3d_density_low && cls == 0xC0);
            if (dummy) {
                // Only the face counts are cleared. The vertices stay, so the part still has a
                // position and a box but no faces.
                for (int i = 0; i < part.model.count; i++) {
                    part.model.objects[i].nfaces = 0;
                }
                part.kind = 4;
            }
            // The scale is worked into the vertices here, with 64-bit products that saturate
            // instead of overflowing. part.scale remains set for comparison, so later code must
            // not apply it again to this model.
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
            part.is_ground = has_ground && idx == scrg;
            int32_t mn[3], mx[3];
            // The box comes from the first object of the model alone, and after scaling.
            bool box = part.model.count > 0 && object_box(&part.model.objects[0], mn, mx);
            if (has_ground && idx == scrg && box) {
                int64_t ext = static_cast<int64_t>(mx[0]) - mn[0];
                int64_t ez = static_cast<int64_t>(mx[2]) - mn[2];
                if (ez > ext) {
                    ext = ez;
                }
                if (ext > 0) {
                    // The larger of the x and z extents goes up to the next multiple of 0x4000:
                    // 40000 becomes 32768 + 16384 = 49152. An exact multiple also moves up one
                    // step, so 32768 gives 49152 as well. The value is global, so the last ground
                    // object loaded decides it.
                    world3d_scrg_step = sat_i32((ext & ~static_cast<int64_t>(0x3FFF)) + 0x4000);
                }
            }
            // A completely flat model lying within 2 units of height 0 is lifted by 4, so it ends
            // between 2 and 6 and not in the plane of height 0 itself. The test uses the file's
            // own heights, before any mission placement.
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
            // Positions in the array are stored, not pointers, since grow_parts may move the array
            // with the next object.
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

// Where one block file is put in the world: yaw in degrees and a position, found by file name.
struct placement {
    char name[11];
    float yaw;
    float pos[3];
};

// First placement with that name, compared without case, or null when the file has none.
static const placement *find_placement(const placement *list, int n, const char *name)
{
    for (int i = 0; i < n; i++) {
        if (ci_eq(list[i].name, name)) {
            return &list[i];
        }
    }
    return nullptr;
}

// Index of the first mission file with that name, or -1.
static int mission_file(const bwd_mission *m, const char *name)
{
    for (int i = 0; i < m->nfiles; i++) {
        if (ci_eq(m->files[i].name, name)) {
            return i;
        }
    }
    return -1;
}

// Loads the world objects of a mission in two passes: the first works out where each included
// block goes, the second appends the files and moves their new parts there. Returns the number of
// files appended, or -1 when the mission cannot be loaded or memory runs out.
int world3d_mission(prj_archive *archive, const char *mission, int flag, mech3d_repr *world)
{
    if (!world) {
        return -1;
    }
    bwd_mission m;
    if (bwd_mission_load(archive, mission, &m) != 0) {
        return -1;
    }
    // A file adds at most MAX_PLACEMENTS entries, so npl cannot pass this size and the array is
    // never moved while own points into it.
    int cap = m.nfiles * MAX_PLACEMENTS;
    placement *pl = static_cast<placement *>(calloc(cap > 0 ? cap : 1, sizeof(placement)));
    if (!pl) {
        bwd_mission_free(&m);
        return -1;
    }
    int npl = 0;
    for (int f = 0; f < m.nfiles; f++) {
        const bwd_file &file = m.files[f];
        // Placements nest: what this file includes is placed relative to the file itself. The
        // file's own placement therefore has to be known by now, from a file earlier in the list;
        // without one it counts as lying at the origin unturned.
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
                // A BLKX chunk gives the yaw and offset for the next INCL. Any INCL uses it up, so
                // an INCL without a fresh BLKX places nothing.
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
                    // Centre of the block: its start plus half its size, on x and on z.
                    cx = static_cast<float>(le_i32(d)) + static_cast<float>(le_i32(d + 12)) / 2.0f;
                    cz = static_cast<float>(le_i32(d + 8)) + static_cast<float>(le_i32(d + 20)) / 2.0f;
                    break;
                }
            }
            float x = off[0], y = off[1], z = off[2];
            if (a != 0.0f) {
                float s, co;
                deg_sincos(a, &s, &co);
                // Turns the block about its centre instead of its origin. For a centre at (100, 0)
                // and a = 90 the offset grows by (100, 100); the turned centre (0, -100) then
                // lands on (100, 0) again.
                x = x + cx - (cx * co + cz * s);
                z = z + cz - (cz * co - cx * s);
            }
            float s, co;
            deg_sincos(b, &s, &co);
            placement &np = pl[npl++];
            copy_bounded(np.name, inc, 10);
            // The two yaws add, and the offset is turned by this file's yaw b before its position
            // P is added.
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
            // Files with a REPR chunk are left out here even when they also hold OBJ chunks.
            has_repr = has_repr || tag_is(file.chunks[i], "REPR");
        }
        if (file.loose || !has_obj || has_repr) {
            continue;
        }
        // Remembers where the new parts start, so that the move below touches no part of an
        // earlier file.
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
            // Turns the part's position about the file's origin, then shifts it; the part's own
            // yaw has to grow by the same angle or it would face the old way.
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
    // Counts the places where two names differ without regard to case; extra characters of the
    // longer one count too. "ABC" and "ABDE" differ in 2. The -1 for a missing character can never
    // equal a real one.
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

// Joint box of all objects of a model. False when no object has vertices, and mn and mx are then
// not set.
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

// Finds for each part a matching model in the second archive and points qv_fit at it. The models
// lie in one array with a slot per part, returned through out_models and released with
// world3d_qv_free; qv_fit pointers are valid as long as that array. Returns the number of parts
// that received a slot, empty slots included.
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
        // The high-colour edition draws a ground of its own: the ground object's empty slot keeps it out of
        // that look. The file's other objects (buildings set on the ground block) are fitted as any other.
        if (pt->is_ground) {
            pt->qv_fit = &slots[p];
            fitted++;
            continue;
        }
        // Parts of one file follow each other, so the opened file is kept until the source name
        // changes. The old chunk table is closed before its record is freed.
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
            // An AFFL value applies to the GT entries after it, and these count only between BLK
            // and ENDB. A later match for the same part replaces an earlier one.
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

        // The id under which the second archive knows this part's model name; DUMMY parts get -1
        // and are matched by index alone.
        int o_id = ci_eq(pt->name, "DUMMY") ? -1 : prj_find_id(qv_archive, poly_type, pt->name);
        bool have_first = false, have_pref = false;
        bwd_obj first, pref;
        for (int i = 0; i < cl.n; i++) {
            bwd_obj o;
            if (!tag_is(cl.c[i], "OBJ") || bwd_obj_decode(&cl.c[i], &o) != 0) {
                continue;
            }
            // Two candidates are gathered: first is the object with the same index, pref the first
            // object using a model of the same name. Both may be the same object.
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
        // If the object at this index uses another model, the numbering differs between the
        // archives, and the object with the right model name is preferred.
        if (o_id >= 0 && first.param48 != o_id && have_pref) {
            qo = &pref;
            poly_id = o_id;
        } else if (o_id >= 0 && first.param48 != o_id) {
            prj_record fr;
            if (prj_read(qv_archive, poly_type, first.param48, &fr) == PRJ_OK) {
                // No object uses the right model. If the model found at this index already belongs
                // to another part of the same file, taking it would show that one twice; the
                // part's own model is used instead and fitted by its box.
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
            // An unreadable model leaves an empty slot, as for the ground object, and the part
            // counts as fitted.
            pt->qv_fit = &slots[p];
            fitted++;
            continue;
        }
        // Up to two differing characters are accepted, so HOUSE1 matches HOUSE3. The model is
        // parsed last, only when the names agree, and the slot stays empty otherwise.
        bool usable = name_differences(pt->name, pr.name) <= 2 && !ci_eq(pr.name, "DUMMY") &&
                      wtb_parse(pr.data, static_cast<size_t>(pr.size), &slots[p]) == 0;
        prj_record_free(&pr);
        if (!usable || slots[p].count <= 0) {
            wtb_free(&slots[p]);
            continue;
        }
        int32_t s[3];
        // An exact match needs the same parent, scale, position and angles. Then both models share
        // one coordinate system and nothing but the scale has to be applied.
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
        // Fitting by boxes compares the sides along the axes, which makes no sense when the angles
        // differ or a box is missing; such models also just get their scale.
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
                // Stretches each axis so the box of the new model covers the old one. An old box
                // of 100..300 and a new one of -50..50 give k = 2 and o = 200, so 50 goes to 300
                // and -50 to 100. An axis with almost no extent is only centred, which avoids
                // dividing by zero.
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
        // Done after scaling and fitting, so the call works on the final vertices.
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

// Frees the slots and the array. count must be the part count the world had at world3d_qv_attach,
// because that many slots exist.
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
        // The name field is 24 bytes and may fill them all without a NUL, hence the bounded copy
        // into 25.
        copy_bounded(fname, c.data, 24);
        if (!ci_eq(fname, name)) {
            continue;
        }
        out->found = 1;
        out->heading = static_cast<float>(le_i32(c.data + 24)) / 65536.0f;
        // After the 28-byte head come entries of 12 bytes: x, z and heading. A chunk of 52 bytes
        // holds 2 slots; an incomplete last entry is dropped, and more than 16 are cut off.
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

// Looks in the mission's own files first, then in the archive's FORMATNS record, so a mission can
// replace a shared formation. The output is cleared at the start; found stays 0 when there is no
// match or no name.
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

// Offset of a formation slot, turned by the formation's heading. Slots count from 1, as place 0 is
// the leader and has no entry; 0 or a number past the table gives -1.
int world3d_formation(prj_archive *archive, const char *name, int slot, float *out_x, float *out_z)
{
    formation_rec f;
    find_formation(archive, nullptr, name, &f);
    if (!f.found || slot <= 0 || slot > f.count) {
        return -1;
    }
    float s, c;
    deg_sincos(f.heading, &s, &c);
    // The turn runs opposite to ry_vec: with heading 90 the slot (0, 100) becomes (-100, 0).
    // world3d_actors computes form_offset in the same sense.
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

// One 24-byte row of a STAR chunk; the row number is the group table it describes.
struct star_row {
    int32_t texture;
    int32_t alliance;
    char name[17];
};

// Releases the model of each actor and then the array; a null array is accepted.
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

// Copies in upper case, cutting at size - 1 characters and always ending with a NUL. size must be
// at least 1.
static void upper_copy(char *dst, const char *src, size_t size)
{
    size_t i = 0;
    for (; i + 1 < size && src[i]; i++) {
        dst[i] = static_cast<char>(upper_c(static_cast<unsigned char>(src[i])));
    }
    dst[i] = 0;
}

// Builds one actor per non-player unit of the mission: its group table names the start point, its
// rank in that table picks the formation slot, and model, animation and walking speed are loaded
// for it. Returns 0 with an array the caller frees, or -1. Units lacking a start point or a model
// are left out, and the rest still load.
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
                // Pointers into the mission's data, so the mission may be freed only after the
                // unit loop. The order of the MTBL chunks gives the table numbers that units refer
                // to.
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
                    // The player's own units make no actor here but still take a place, so the
                    // unit after a player in slot 0 stands in slot 1.
                    counter[t]++;
                }
                continue;
            }
            // The start point id is read at offset 102, so shorter tables are refused. As t is
            // below nmtbl it also stays inside star and counter, which have MAX_GROUPS entries.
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
                // Left out of the mission, and said so: an objective on it
                // would otherwise seem done at once.
                fprintf(stderr,
                        "mission %s: unit \"%s\" of table %d left out: its model %s cannot be loaded\n",
                        mission, g.text1, t, model_name);
                continue;
            }
            // Taken only after the model has loaded, so a unit that was left out leaves no gap in
            // the formation.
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
            // The leader stands on the start point and faces its heading plus that of the
            // formation, if there is one. Followers with a slot take their offset and heading from
            // the table.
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
                // Units without a slot line up to both sides, 2000 apart: unit 1 at +2000, unit 2
                // at -2000, unit 3 at +4000, unit 4 at -4000.
                float step = static_cast<float>(2000 * ((u + 1) / 2));
                X = (u & 1) ? step : -step;
                Z = 0.0f;
            }
            float si, ci;
            deg_sincos(I, &si, &ci);
            // Turns the offset by the start point's heading to get world directions. For heading
            // 90 the offset (0, 100) becomes (100, 0).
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
            // The actor takes over the loaded model with this copy; repr must not be freed here
            // afterwards.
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
                // Three ranges from skill entries 1 to 3, in hundreds: 30 gives 3000, while 0
                // means the default of 25000.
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
                // An animation with two channels or fewer does not count, and the walk rate below
                // is then worked out without one.
                a->has_anim = anim_load_id(archive, static_cast<int>(a->repr.anim_id), &a->anim) == 0 &&
                              a->anim.channel_count > 2;
            }
            mech3d_pose(&a->repr, nullptr, 0.0f);

            // The value is 1 unless the model's record has a GP chunk; with several of them the
            // last one stays.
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

// Joins the parts of the actors into one model without copying their geometry. The parts share the
// actors' data, so the actors must outlive the result, and shares_geometry records that it is not
// the owner.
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
            // The camouflage is kept per part, since parts of different actors end up in one list.
            dst->camo = actors[i].camo;
        }
    }
    return 0;
}

// Loads the actors of a mission and moves their parts into one model that then owns the geometry,
// unlike world3d_compose. Returns the number of actors, not of parts, or -1.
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
        // Just the array is freed, as the geometry now belongs to out. Clearing pointer and count
        // keeps world3d_free_actors from releasing it a second time.
        free(r->parts);
        r->parts = nullptr;
        r->part_count = 0;
    }
    world3d_free_actors(actors, count);
    return count;
}

// Builds the default loadout name of a model from the MECH record: the text standing before the
// model's name, followed by 00STD, in upper case. Returns -1 when the name is empty or not listed.
int mech3d_default_loadout(prj_archive *archive, const char *model, char *out, size_t size)
{
    if (!archive || !model || !out || size == 0) {
        return -1;
    }
    char lname[16];
    size_t len = 0;
    for (; len < 15 && model[len]; len++) {
        // The record is compared byte by byte with the lowered name, so its entries have to be in
        // lower case to match. At most 15 characters are used.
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
    // The name must have a NUL on both sides, so part of a longer name does not match. The start
    // at 2 leaves room for a NUL and at least one byte before it.
    for (uint64_t off = 2; len > 0 && off + len < n; off++) {
        if (d[off - 1] != 0 || memcmp(d + off, lname, len) != 0 || d[off + len] != 0) {
            continue;
        }
        // Walks back from the NUL before the name to the start of the previous string. For "ab",
        // NUL, "unit", NUL the name is at 3, start ends at 0 and the length is 3 - 1 - 0 = 2,
        // which gives AB00STD.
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
