// msim_world -- the collision model built from the world list; buildings, their damage and destruction.
#include "msim_internal.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bwd.h"
#include "le.h"
#include "mech3d.h"
#include "prj.h"
#include "wincompat.h"

// ---------------------------------------------------------------------------
// Collision model: the world's objects, polygons, quadtrees and grid, built from the world list

static const float EMPTY_BOX = -1e30f;

// The set is a string of digits, so "257" accepts kinds 2, 5 and 7, and "012356789" takes every
// kind but 4. The range test must come before the search: a kind of -48 would turn into the
// terminating zero, which strchr finds in any string.
static bool kind_in(int kind, const char *set)
{
    return kind >= 0 && kind <= 9 && strchr(set, '0' + kind) != nullptr;
}

// Room for one more element in an array whose capacity starts at `first` and
// doubles: false when memory runs out (the array is then unchanged).
template <class T> static bool room_for_one(T **items, int32_t *cap, int32_t count, int32_t first)
{
    // Growth is one doubling at most, so this only suits callers that add a single element per
    // call. With a first capacity of 8 the array goes 0, 8, 16, 32.
    if (count < *cap) {
        return true;
    }
    int32_t ncap = *cap ? *cap * 2 : first;
    // The result goes to a separate pointer because a failed realloc leaves the old block
    // allocated, and writing null over *items would lose it. A successful call may move the block,
    // so pointers into the array must be fetched again afterwards, and T must survive a bytewise
    // move.
    T *grown = static_cast<T *>(realloc(*items, static_cast<size_t>(ncap) * sizeof(T)));
    if (!grown) {
        return false;
    }
    *items = grown;
    *cap = ncap;
    return true;
}

// Prepares a part's placing once so that a loop over its vertices does no trigonometry. With a
// matrix the sine and cosine stay 0 and go unused; without one the yaw is turned from degrees to
// radians, and the copied matrix is ignored by part_xf_vertex.
void part_xf_init(const mech3d_part *part, part_xf *x)
{
    x->matrix = part->has_matrix;
    memcpy(x->m, part->matrix, sizeof x->m);
    x->s = x->c = 0.0f;
    if (!x->matrix) {
        sim_sincosf(3.1415927f * part->yaw / 180.0f, &x->s, &x->c);
    }
    for (int a = 0; a < 3; a++) {
        x->p[a] = static_cast<float>(part->pos[a]);
    }
}

// Model point to world point. The matrix is stored row by row; the other branch turns about the
// vertical axis only. With a yaw of 90 degrees (s 1, c 0) the point (100, 0, 0) lands at (0, 0,
// -100) plus the position. The grouping of the float sums decides their last bits, so regrouping
// them can change results slightly.
void part_xf_vertex(const part_xf *x, int32_t ix, int32_t iy, int32_t iz, float out[3])
{
    float fx = static_cast<float>(ix), fy = static_cast<float>(iy), fz = static_cast<float>(iz);
    if (x->matrix) {
        const float *m = x->m;
        out[0] = (m[0] * fx + m[1] * fy) + m[2] * fz + x->p[0];
        out[1] = (m[3] * fx + m[4] * fy) + m[5] * fz + x->p[1];
        out[2] = (m[6] * fx + m[7] * fy) + m[8] * fz + x->p[2];
    } else {
        out[0] = x->c * fx + x->s * fz + x->p[0];
        out[1] = fy + x->p[1];
        out[2] = x->p[2] + (x->c * fz - x->s * fx);
    }
}

// For a single point only: it sets up the whole transform on each call. Loops call part_xf_init
// once and then part_xf_vertex per vertex.
void part_vertex(const mech3d_part *part, int32_t x, int32_t y, int32_t z, float out[3])
{
    part_xf xf;
    part_xf_init(part, &xf);
    part_xf_vertex(&xf, x, y, z, out);
}

// World box of the part's first object, taken over its transformed vertices. The box is set inside
// out (1e30 to -1e30) before the null test, so even a result of -1 leaves defined values, but they
// describe an empty box and not a place.
int part_box(const mech3d_part *part, float lo[3], float hi[3])
{
    for (int a = 0; a < 3; a++) {
        lo[a] = 1e30f;
        hi[a] = -1e30f;
    }
    if (!part || !has_geometry(part)) {
        return -1;
    }
    part_xf xf;
    part_xf_init(part, &xf);
    const wtb_object *o = &part->model.objects[0];
    for (int i = 0; i < o->nvertices; i++) {
        float w[3];
        part_xf_vertex(&xf, o->vertices[i].x, o->vertices[i].y, o->vertices[i].z, w);
        for (int a = 0; a < 3; a++) {
            lo[a] = w[a] < lo[a] ? w[a] : lo[a];
            hi[a] = w[a] > hi[a] ? w[a] : hi[a];
        }
    }
    return 0;
}

// Plane normal in fixed point, where 0x20000000 (2 to the 29th) stands for 1.0, pointing against
// the cross product of the edges p1-p2 and p2-p3. The return value is the top bit of the largest
// component, a measure of how well the three points span a plane. It is 0 for points without area,
// but also when the largest component is exactly 1, so only the -1, -1, -1 in out marks the
// degenerate case.
int dos_plane_normal(const int32_t p1[3], const int32_t p2[3], const int32_t p3[3], int32_t out[3])
{
    // The edges and their products in wide integers, so that no axis can overflow.
    __int128 a[3], b[3];
    for (int i = 0; i < 3; i++) {
        a[i] = static_cast<__int128>(p2[i]) - p1[i];
        b[i] = static_cast<__int128>(p3[i]) - p2[i];
    }
    const __int128 n[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    // Joining the magnitudes with OR gives a number whose top bit is that of the largest
    // component, which is all the scaling below needs.
    unsigned __int128 bits = 0;
    for (__int128 v : n) {
        bits |= static_cast<unsigned __int128>(v < 0 ? -v : v);
    }
    out[0] = out[1] = out[2] = -1;
    if (bits == 0) {
        return 0;
    }
    int t = 0;
    while (bits >> (t + 1)) {
        t++;
    }
    int32_t c[3];
    for (int i = 0; i < 3; i++) {
        __int128 v = n[i];
        // Brings the largest component to between 2^29 and 2^30 whatever the triangle's size, so
        // the rest can work in 32 bits. With a largest component of 12, t is 3 and the factor
        // 2^26, giving 805306368. The left shift is written as a multiplication because the
        // components can be negative.
        if (t < 29) {
            v = v * (static_cast<__int128>(1) << (29 - t));
        } else if (t > 29) {
            v = v >> (t - 29);
        }
        c[i] = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v)));
    }
    // After the scaling each high half is at most 2^14 in magnitude, so three squares add up to no
    // more than 3 * 2^28 and fit the 32-bit sum.
    int32_t sum = 0;
    for (int i = 0; i < 3; i++) {
        int16_t h = static_cast<int16_t>(c[i] >> 16);
        sum += h * h;
    }
    // The length is in units where 8192 is one. For a cross product of (0, -1, 0) the scaled value
    // is -2^29, its high half -8192 and the sum 2^26; shifted by 20 that is 64, the root 8, the
    // length 8192. The division below then gives +2^29, exactly 1.0 upwards.
    int32_t len = static_cast<int32_t>(sqrt(static_cast<double>(sum >> 20)) * 1024.0);
    if (len != 0) {
        for (int i = 0; i < 3; i++) {
            out[i] = static_cast<int32_t>(-((static_cast<int64_t>(c[i]) * 8192) / len));
        }
    }
    return t;
}

// World normal of one face in floats, 0 when the face has none. A normal stored with the face is
// preferred; otherwise the first three vertices decide, so a face whose first three points lie in
// a line yields nothing even if later ones would span a plane. Both ways negate the result, to
// agree in direction with each other.
int eng_poly_normal(const mech3d_part *part, int face, float out[3])
{
    if (!part || part->model.count <= 0 || face < 0 || face >= part->model.objects[0].nfaces) {
        return 0;
    }
    const wtb_object *o = &part->model.objects[0];
    const wtb_face *f = &o->faces[face];
    part_xf xf;
    part_xf_init(part, &xf);
    if (f->has_normal) {
        float w0[3], w1[3];
        part_xf_vertex(&xf, 0, 0, 0, w0);
        // The transform takes integer points, so the normal is stretched by 4096 before rounding.
        // Subtracting the transformed origin cancels the part's position and leaves the rotation:
        // a stored (0, 1, 0) becomes (0, -4096, 0) and ends as (0, -1, 0). The length is not set
        // to 1 again, so a matrix that scales also scales this normal.
        part_xf_vertex(&xf, sim_round_sat(-f->normal[0] * 4096.0f), sim_round_sat(-f->normal[1] * 4096.0f),
                       sim_round_sat(-f->normal[2] * 4096.0f), w1);
        for (int a = 0; a < 3; a++) {
            out[a] = (w1[a] - w0[a]) * (1.0f / 4096.0f);
        }
        return 1;
    }
    if (f->count < 3) {
        return 0;
    }
    float v[3][3];
    for (int k = 0; k < 3; k++) {
        const wtb_vertex &wv = o->vertices[f->index[k]];
        part_xf_vertex(&xf, wv.x, wv.y, wv.z, v[k]);
    }
    float e1[3] = {v[1][0] - v[0][0], v[1][1] - v[0][1], v[1][2] - v[0][2]};
    float e2[3] = {v[2][0] - v[0][0], v[2][1] - v[0][1], v[2][2] - v[0][2]};
    float c[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
    float len = sqrtf((c[0] * c[0] + c[1] * c[1]) + c[2] * c[2]);
    // The cross product's length is twice the triangle's area; below this limit the direction
    // would be noise and the division could blow up.
    if (len < 1e-6f) {
        return 0;
    }
    for (int a = 0; a < 3; a++) {
        out[a] = -c[a] / len;
    }
    return 1;
}

// Integer octagonal length (4 x largest + middle + smallest) >> 2.
int64_t int_oct_len(int64_t x, int64_t y, int64_t z)
{
    // An approximate length without a root: for (3, -4, 12) it is (48 + 4 + 3) >> 2 = 13. The
    // arguments are 64 bits wide so that differences of 32-bit coordinates and the sums here do
    // not overflow.
    int64_t v[3] = {x < 0 ? -x : x, y < 0 ? -y : y, z < 0 ? -z : z};
    int64_t hi = v[0] > v[1] ? v[0] : v[1];
    hi = hi > v[2] ? hi : v[2];
    int64_t lo = v[0] < v[1] ? v[0] : v[1];
    lo = lo < v[2] ? lo : v[2];
    int64_t mid = v[0] + v[1] + v[2] - hi - lo;
    return (4 * hi + mid + lo) >> 2;
}

// Makes one collision polygon: world vertices, their box, the given float normal and an integer
// normal worked out from the rounded vertices. The face must exist and the normal should come from
// eng_poly_normal, as nothing is checked here. Vertices beyond MSIM_CPOLY_VERTS are dropped, and
// the box then covers only those kept.
void cpoly_fill(msim_cpoly *poly, const mech3d_part *part, int face, const float fnormal[3])
{
    const wtb_object *o = &part->model.objects[0];
    const wtb_face *f = &o->faces[face];
    int n = f->count < MSIM_CPOLY_VERTS ? static_cast<int>(f->count) : static_cast<int>(MSIM_CPOLY_VERTS);
    poly->n = n;
    for (int a = 0; a < 3; a++) {
        poly->lo[a] = 3.4e38f;
        poly->hi[a] = -3.4e38f;
        poly->fnormal[a] = fnormal[a];
    }
    // A unit vector along x in the scale of dos_plane_normal. It stays for fewer than three
    // vertices, and for larger polygons whose vertices all round to one point; a triangle is
    // always overwritten, even by the degenerate -1 values.
    poly->inormal[0] = 0x20000000;
    poly->inormal[1] = poly->inormal[2] = 0;
    part_xf xf;
    part_xf_init(part, &xf);
    int32_t w[MSIM_CPOLY_VERTS][3];
    for (int k = 0; k < n; k++) {
        const wtb_vertex &wv = o->vertices[f->index[k]];
        part_xf_vertex(&xf, wv.x, wv.y, wv.z, poly->v[k]);
        for (int a = 0; a < 3; a++) {
            poly->lo[a] = poly->v[k][a] < poly->lo[a] ? poly->v[k][a] : poly->lo[a];
            poly->hi[a] = poly->v[k][a] > poly->hi[a] ? poly->v[k][a] : poly->hi[a];
            w[k][a] = sim_round_sat(poly->v[k][a]);
        }
    }
    if (n < 3) {
        return;
    }
    if (n == 3) {
        dos_plane_normal(w[0], w[1], w[2], poly->inormal);
        return;
    }
    // The longest edge (among equals the highest e) and the best-conditioned third vertex.
    int64_t best_len = 0;
    int ea = -1, eb = -1;
    for (int e = n - 1; e >= 0; e--) {
        int e1 = (e + 1) % n;
        // The differences are widened before subtracting, since two saturated coordinates of
        // opposite sign would overflow 32 bits.
        int64_t l = int_oct_len(static_cast<int64_t>(w[e1][0]) - w[e][0], static_cast<int64_t>(w[e1][1]) - w[e][1],
                                static_cast<int64_t>(w[e1][2]) - w[e][2]);
        if (l > best_len) {
            best_len = l;
            ea = e;
            eb = e1;
        }
    }
    if (best_len == 0) {
        return;
    }
    // Starting at -1 makes the first candidate count even when its result is 0, so the normal is
    // always replaced once a longest edge exists. On a tie the vertex tried first, the one with
    // the higher index, stays.
    int best = -1;
    for (int i = n - 1; i >= 0; i--) {
        if (i == ea || i == eb) {
            continue;
        }
        int32_t cand[3];
        int t = dos_plane_normal(w[ea], w[eb], w[i], cand);
        if (t > best) {
            best = t;
            memcpy(poly->inormal, cand, sizeof cand);
        }
        // A top bit above 16 means a component of at least 131072, which is taken as accurate
        // enough, so the remaining vertices are not tried. The vertex chosen therefore depends on
        // the downward order of the loop.
        if (t > 16) {
            break;
        }
    }
}

// The collision order: world parts numbered in mission-file order, the
// objects outside BLK...ENDB blocks first, then those inside blocks.
struct corder_walk {
    msim_state *s;
    const bwd_mission *m;
    // Per file, the last pass that visited it. Passes are numbered from 1 and the marks start at
    // 0, so nothing has to be cleared between passes.
    int *marks;
    int32_t *head; // per file, 1024 first parts of that source by object index
    int32_t *next; // per world part, the next part of the same source and index
    int pass;
    // Shared by all files of a pass, so a file included from inside a block counts as inside that
    // block.
    int depth;
    // Runs on through both passes, which puts every number of the second pass after those of the
    // first.
    int counter;
};

static int mission_file_index(const bwd_mission *m, const char *name)
{
    for (int i = 0; i < m->nfiles; i++) {
        if (kz7_stricmp(m->files[i].name, name) == 0) {
            return i;
        }
    }
    return -1;
}

// Walks a file's chunks in order and goes into an included file at the spot where it is named, so
// that file's objects are numbered before the rest of the including one. The mark is set before
// descending: a file that includes itself, directly or in a ring, ends there, and a file included
// twice counts only the first time in each pass.
static void corder_visit(corder_walk *cw, const char *name)
{
    int fi = mission_file_index(cw->m, name);
    if (fi < 0 || cw->marks[fi] == cw->pass) {
        return;
    }
    cw->marks[fi] = cw->pass;
    const bwd_file &f = cw->m->files[fi];
    for (int i = 0; i < f.nchunks; i++) {
        const bwd_chunk &c = f.chunks[i];
        if (strcmp(c.tag, "BLK") == 0) {
            cw->depth++;
        } else if (strcmp(c.tag, "ENDB") == 0) {
            if (cw->depth > 0) {
                cw->depth--;
            }
        } else if (strcmp(c.tag, "INCL") == 0) {
            uint16_t id;
            char inc[11];
            if (bwd_incl(&c, &id, inc) == 0) {
                corder_visit(cw, inc);
            }
        } else if (strcmp(c.tag, "OBJ") == 0) {
            bwd_obj o;
            if (bwd_obj_decode(&c, &o) != 0) {
                continue;
            }
            if ((cw->pass == 1 && cw->depth <= 0) || (cw->pass == 2 && cw->depth > 0)) {
                // The counter moves for each decoded object of this pass, whether or not the world
                // has a part for it, so the parts' numbers can have gaps.
                cw->counter++;
                if (o.index < WORLD3D_OBJECTS) {
                    // Parts that share a source and index all get the same number. A part already
                    // numbered keeps its first number, since 0 means not placed yet.
                    for (int p = cw->head[fi * WORLD3D_OBJECTS + o.index]; p >= 0; p = cw->next[p]) {
                        if (cw->s->corder[p] == 0) {
                            cw->s->corder[p] = cw->counter;
                        }
                    }
                }
            }
        }
    }
}

// Sets up lookup chains from file and object index to world parts, then walks the mission twice.
// With three objects outside blocks and one inside, the first pass gives 1 to 3 and the second
// gives 4. If memory runs out no pass runs and every part stays at 0.
static void corder_number(msim_state *s, const mech3d_repr *world, const bwd_mission *m)
{
    int count = world ? world->part_count : 0;
    corder_walk cw = {s, m, nullptr, nullptr, nullptr, 0, 0, 0};
    size_t nf = m->nfiles > 0 ? static_cast<size_t>(m->nfiles) : 1;
    cw.marks = static_cast<int *>(calloc(nf, sizeof(int)));
    cw.head = static_cast<int32_t *>(malloc(nf * WORLD3D_OBJECTS * sizeof(int32_t)));
    cw.next = static_cast<int32_t *>(malloc((count > 0 ? count : 1) * sizeof(int32_t)));
    if (cw.marks && cw.head && cw.next) {
        for (size_t i = 0; i < nf * WORLD3D_OBJECTS; i++) {
            cw.head[i] = -1;
        }
        // Chains in list order: built from the back.
        for (int p = count - 1; p >= 0; p--) {
            const mech3d_part *pt = &world->parts[p];
            int fi = mission_file_index(m, pt->source);
            cw.next[p] = -1;
            if (fi >= 0 && pt->index >= 0 && pt->index < WORLD3D_OBJECTS) {
                int32_t *h = &cw.head[fi * WORLD3D_OBJECTS + pt->index];
                cw.next[p] = *h;
                *h = p;
            }
        }
        cw.pass = 1;
        corder_visit(&cw, s->mission);
        // Where the first pass ended: numbers above this belong to objects inside blocks.
        s->corder_seen1 = cw.counter;
        cw.pass = 2;
        // A block left open in the first pass would otherwise make the second start as if inside
        // it.
        cw.depth = 0;
        corder_visit(&cw, s->mission);
        s->corder_seen = cw.counter;
    }
    free(cw.marks);
    free(cw.head);
    free(cw.next);
}

// Gives each world part its place in the collision order, 0 for unplaced. The count is set before
// the mission is read, so a mission that does not load is not tried again for the same world; all
// parts then tie at 0 and model_sort leaves them in list order.
static void corder_build(msim_state *s, const mech3d_repr *world)
{
    int count = world ? world->part_count : 0;
    free(s->corder);
    s->corder = static_cast<int32_t *>(calloc(count > 0 ? count : 1, sizeof(int32_t)));
    if (!s->corder) {
        s->corder_count = s->corder_seen1 = s->corder_seen = 0;
        return;
    }
    s->corder_count = count;
    s->corder_seen1 = s->corder_seen = 0;
    if (!s->archive || !s->mission[0]) {
        return;
    }
    bwd_mission m;
    if (bwd_mission_load(s->archive, s->mission, &m) != 0) {
        return;
    }
    corder_number(s, world, &m);
    // KZ7_CLIST_TRACE: how the collision order came out.
    if (getenv("KZ7_CLIST_TRACE")) {
        int unplaced = 0;
        for (int p = 0; p < count; p++) {
            unplaced += s->corder[p] == 0;
        }
        fprintf(stderr, "clist order %s: %d parts, %d objects seen, %d parts unplaced\n", s->mission, count,
                s->corder_seen, unplaced);
    }
    bwd_mission_free(&m);
}

// What a rebuild of the same world takes over from the model before it: each
// part's polygons and quadtree, made again only where the part was placed anew
// (a building's fall rebuilds the parts it touches, the ground stays). Both are
// functions of the part's placing and model alone, and are copied into the same
// places a fresh build gives them.
struct reuse_part {
    int32_t polys_ok; // its polygons were all made
    int32_t qt_ok;    // its quadtree was made whole
    part_placing at;
    int32_t kind, moving;
    // Positions in the arrays of the model that wrote the record. Whoever copies must subtract
    // them and add its own starting positions.
    int32_t first_poly, poly_count;
    int32_t qt_first, qt_count;     // its nodes, from its root on
    int32_t item_first, item_count; // its leaves' items
};

// The buffers of the model before are kept as spares that the next build
// writes into, so that a rebuild copies into memory already paged in.
struct msim_reuse {
    // Indexed by world part and not by collision object, because sorting changes the object order
    // while part numbers stay the same between builds of one world.
    reuse_part *part; // per world part
    int32_t part_count;
    int32_t qt_short; // a leaf lost its items: no tree of this build is taken over
    msim_cpoly *spare_polys;
    msim_qt_node *spare_nodes;
    int32_t *spare_items;
    int32_t spare_poly_cap, spare_node_cap, spare_item_cap;
};

// Records everything the polygons depend on. The block is cleared first because reuse_of compares
// it with memcmp, padding bytes included. The part must have geometry, since the first object is
// read without a check.
void part_placing_of(const mech3d_part *p, part_placing *at)
{
    memset(at, 0, sizeof *at);
    const wtb_object *m = &p->model.objects[0];
    at->obj = m;
    at->nvertices = m->nvertices;
    at->nfaces = m->nfaces;
    memcpy(at->pos, p->pos, sizeof at->pos);
    at->has_matrix = p->has_matrix;
    at->yaw = p->yaw;
    memcpy(at->matrix, p->matrix, sizeof at->matrix);
}

// The earlier build's record of the object's part when it still holds (same
// kind, same placing), else null.
static const reuse_part *reuse_of(const msim_terrain *prev, const msim_cobj *o, const mech3d_part *p)
{
    if (!prev || !prev->reuse || o->part < 0 || o->part >= prev->reuse->part_count) {
        return nullptr;
    }
    const reuse_part *r = &prev->reuse->part[o->part];
    part_placing at;
    part_placing_of(p, &at);
    // The comparison is by bytes, so a yaw of 0.0 and one of -0.0 count as different. That costs a
    // fresh build of the part, never a wrong copy.
    if (r->kind != o->kind || r->moving != o->moving || memcmp(&r->at, &at, sizeof at) != 0) {
        return nullptr;
    }
    return r;
}

static void reuse_free(msim_reuse *r)
{
    if (r) {
        free(r->part);
        free(r->spare_polys);
        free(r->spare_nodes);
        free(r->spare_items);
        free(r);
    }
}

// A spare buffer of at least `need` elements taken over (or grown) as a
// model's own, with its capacity; false short of memory.
template <class T> static bool spare_take(T **spare, int32_t *spare_cap, int32_t need, T **out, int32_t *cap)
{
    // The buffer passes to the model and the spare is cleared, so only one owner frees it. The
    // capacity handed over is the spare's real one, which can exceed what was asked. On failure
    // the outputs are untouched.
    if (*spare_cap < need) {
        T *grown = static_cast<T *>(realloc(*spare, static_cast<size_t>(need > 0 ? need : 1) * sizeof(T)));
        if (!grown) {
            return false;
        }
        *spare = grown;
        *spare_cap = need;
    }
    *out = *spare;
    *cap = *spare_cap;
    *spare = nullptr;
    *spare_cap = 0;
    return true;
}

// Takes over prev's spares for t's polygons and quadtrees, as large as prev's own.
static void spares_take(msim_terrain *t, msim_terrain *prev)
{
    msim_reuse *r = prev->reuse;
    if (!r) {
        return;
    }
    // Failures are ignored on purpose: the model's array then stays null with capacity 0 and grows
    // from nothing like a first build. The spares hold old contents, which do no harm because the
    // model's counts start at 0. This must run before anything is added to the arrays, as it
    // replaces them.
    spare_take(&r->spare_polys, &r->spare_poly_cap, prev->poly_cap, &t->polys, &t->poly_cap);
    spare_take(&r->spare_nodes, &r->spare_node_cap, prev->qt_cap, &t->qt_nodes, &t->qt_cap);
    spare_take(&r->spare_items, &r->spare_item_cap, prev->qt_item_cap, &t->qt_items, &t->qt_item_cap);
}

// The spares a first build gets: buffers of its own sizes, written once so
// that the first rebuild (a building's fall) does not page them in.
static void spares_first(msim_terrain *t)
{
    msim_reuse *r = t->reuse;
    if (!r) {
        return;
    }
    // At least one element is requested, but the capacity recorded is the model's own, and 0 if
    // the allocation failed, so that spare_take grows the buffer when it is needed.
    r->spare_polys = static_cast<msim_cpoly *>(calloc(t->poly_cap > 0 ? t->poly_cap : 1, sizeof(msim_cpoly)));
    r->spare_poly_cap = r->spare_polys ? t->poly_cap : 0;
    r->spare_nodes = static_cast<msim_qt_node *>(calloc(t->qt_cap > 0 ? t->qt_cap : 1, sizeof(msim_qt_node)));
    r->spare_node_cap = r->spare_nodes ? t->qt_cap : 0;
    r->spare_items = static_cast<int32_t *>(calloc(t->qt_item_cap > 0 ? t->qt_item_cap : 1, sizeof(int32_t)));
    r->spare_item_cap = r->spare_items ? t->qt_item_cap : 0;
    // calloc may hand out pages it has not touched: write them.
    if (r->spare_polys) {
        memset(r->spare_polys, 0, static_cast<size_t>(r->spare_poly_cap) * sizeof(msim_cpoly));
    }
    if (r->spare_nodes) {
        memset(r->spare_nodes, 0, static_cast<size_t>(r->spare_node_cap) * sizeof(msim_qt_node));
    }
    if (r->spare_items) {
        memset(r->spare_items, 0, static_cast<size_t>(r->spare_item_cap) * sizeof(int32_t));
    }
}

// Hands prev's own buffers to t as the next build's spares (prev is freed next).
static void spares_keep(msim_terrain *t, msim_terrain *prev)
{
    // May only run once the new model is complete, because the build still copies polygons and
    // trees out of prev. The buffers thus alternate: the third build writes into the arrays of the
    // first, the fourth into those of the second. If the build failed there is no t, and prev
    // keeps its buffers to free them itself.
    msim_reuse *r = t ? t->reuse : nullptr;
    if (!r || !prev) {
        return;
    }
    free(r->spare_polys);
    free(r->spare_nodes);
    free(r->spare_items);
    r->spare_polys = prev->polys;
    r->spare_poly_cap = prev->poly_cap;
    r->spare_nodes = prev->qt_nodes;
    r->spare_node_cap = prev->qt_cap;
    r->spare_items = prev->qt_items;
    r->spare_item_cap = prev->qt_item_cap;
    // The pointers have changed owner; without clearing them terrain_free on prev would free what
    // t now holds.
    prev->polys = nullptr;
    prev->qt_nodes = nullptr;
    prev->qt_items = nullptr;
    prev->poly_cap = prev->qt_cap = prev->qt_item_cap = 0;
}

// Also takes a half-built model: it was allocated zeroed, so arrays not yet made are null. Each
// cell owns its item list, which has to go before the cell array itself.
void terrain_free(msim_terrain *t)
{
    if (!t) {
        return;
    }
    reuse_free(t->reuse);
    if (t->cells) {
        for (int64_t i = 0; i < static_cast<int64_t>(t->grid_w) * t->grid_h; i++) {
            free(t->cells[i].items);
        }
    }
    free(t->walls);
    free(t->cells);
    free(t->bld_of_part);
    free(t->stamps);
    free(t->cobjs);
    free(t->polys);
    free(t->qt_nodes);
    free(t->qt_items);
    free(t->mov_part);
    free(t->mov_box);
    free(t->always);
    free(t->shot_moving);
    free(t->shot_round);
    free(t->shot_round_cells);
    free(t);
}

// World bounds of the model: min x, max x, min z, max z.
struct model_bounds {
    float b[4];
    bool any;
};

// Only x and z count, since the grid has no vertical division.
static void bounds_add(model_bounds *mb, const float lo[3], const float hi[3])
{
    mb->b[0] = lo[0] < mb->b[0] ? lo[0] : mb->b[0];
    mb->b[1] = hi[0] > mb->b[1] ? hi[0] : mb->b[1];
    mb->b[2] = lo[2] < mb->b[2] ? lo[2] : mb->b[2];
    mb->b[3] = hi[2] > mb->b[3] ? hi[2] : mb->b[3];
}

static bool wall_add(msim_terrain *t, int32_t *cap, const float lo[3], const float hi[3])
{
    if (!room_for_one(&t->walls, cap, t->wall_count, 64)) {
        return false;
    }
    // The order is min x, max x, min z, max z and then the top height; the bottom is not kept.
    t->walls[t->wall_count++] = {lo[0], hi[0], lo[2], hi[2], hi[1]};
    return true;
}

// Walls, world bounds and the moving list (build steps 2 to 4).
static void model_bounds_walls(msim_terrain *t, const mech3d_repr *world, model_bounds *mb)
{
    // The bounds start inside out, so the first part sets all four.
    mb->b[0] = mb->b[2] = 1e30f;
    mb->b[1] = mb->b[3] = -1e30f;
    mb->any = false;
    int32_t wall_cap = 0;
    // Static visible parts: kinds 0, 1, 2, 5, 7 (kind 1 also a wall) and 0 to 3, 6 to 9 span the bounds.
    for (int i = 0; i < world->part_count; i++) {
        const mech3d_part *p = &world->parts[i];
        float lo[3], hi[3];
        if (p->path_driven || p->hidden || !has_geometry(p) || !kind_in(p->kind, "012356789") ||
            part_box(p, lo, hi) != 0) {
            continue;
        }
        mb->any = true;
        bounds_add(mb, lo, hi);
        if (p->kind == 1) {
            wall_add(t, &wall_cap, lo, hi);
        }
    }
    for (int i = 0; i < world->part_count; i++) {
        const mech3d_part *p = &world->parts[i];
        float lo[3], hi[3];
        // Hidden moving parts are listed too, unlike hidden static ones. mov_refresh looks at the
        // hidden flag each time it runs, so a part can appear or vanish without a new build.
        if (!p->path_driven || !has_geometry(p) || !kind_in(p->kind, "012356789")) {
            continue;
        }
        mb->any = true;
        t->mov_part[t->mov_count++] = i;
        if (part_box(p, lo, hi) == 0) {
            // A moving part widens the bounds only by its position at build time. That is enough,
            // because moving objects are not entered in the grid.
            bounds_add(mb, lo, hi);
        }
    }
}

// One collision object per qualifying part (build step 7).
static void model_objects(msim_terrain *t, const mech3d_repr *world)
{
    // Two sets of measures are taken per part. The world box, centre and radius serve a static
    // object as they are; the local centre and radius serve a moving one, whose centre cobj_now
    // places again on each call. The object array has room for one entry per part, so no growth is
    // needed.
    for (int i = 0; i < world->part_count; i++) {
        const mech3d_part *p = &world->parts[i];
        if (p->hidden || !has_geometry(p) || !kind_in(p->kind, "012356789")) {
            continue;
        }
        msim_cobj *o = &t->cobjs[t->cobj_count++];
        memset(o, 0, sizeof *o);
        o->part = i;
        o->kind = p->kind;
        o->moving = p->path_driven;
        // No tree. It stays so for any kind but 5, and for a kind-5 object whose tree could not be
        // made.
        o->qt_root = -1;
        const wtb_object *m = &p->model.objects[0];
        part_xf xf;
        part_xf_init(p, &xf);
        float lo[3] = {1e30f, 1e30f, 1e30f}, hi[3] = {-1e30f, -1e30f, -1e30f};
        float llo[3] = {1e30f, 1e30f, 1e30f}, lhi[3] = {-1e30f, -1e30f, -1e30f};
        for (int v = 0; v < m->nvertices; v++) {
            float w[3];
            const float l[3] = {static_cast<float>(m->vertices[v].x), static_cast<float>(m->vertices[v].y),
                                static_cast<float>(m->vertices[v].z)};
            part_xf_vertex(&xf, m->vertices[v].x, m->vertices[v].y, m->vertices[v].z, w);
            for (int a = 0; a < 3; a++) {
                lo[a] = w[a] < lo[a] ? w[a] : lo[a];
                hi[a] = w[a] > hi[a] ? w[a] : hi[a];
                llo[a] = l[a] < llo[a] ? l[a] : llo[a];
                lhi[a] = l[a] > lhi[a] ? l[a] : lhi[a];
            }
        }
        for (int a = 0; a < 3; a++) {
            // Stored in pairs, min and max of x, then y, then z. The boxes in mov_box are laid out
            // differently, all minima first.
            o->box[2 * a] = lo[a];
            o->box[2 * a + 1] = hi[a];
            o->centre[a] = (lo[a] + hi[a]) * 0.5f;
            o->local_centre[a] = (llo[a] + lhi[a]) * 0.5f;
        }
        // A second run over the vertices is needed because the radius is measured from the box
        // centre, known only now. Squares are compared and the root taken once: corners of a cube
        // from 0 to 200 give the centre 100, 100, 100 and a radius of about 173.2.
        float far = 0.0f, lfar = 0.0f;
        for (int v = 0; v < m->nvertices; v++) {
            float w[3];
            const float l[3] = {static_cast<float>(m->vertices[v].x), static_cast<float>(m->vertices[v].y),
                                static_cast<float>(m->vertices[v].z)};
            part_xf_vertex(&xf, m->vertices[v].x, m->vertices[v].y, m->vertices[v].z, w);
            float d[3], e[3];
            for (int a = 0; a < 3; a++) {
                d[a] = w[a] - o->centre[a];
                e[a] = l[a] - o->local_centre[a];
            }
            float d2 = (d[0] * d[0] + d[1] * d[1]) + d[2] * d[2];
            float e2 = (e[0] * e[0] + e[1] * e[1]) + e[2] * e[2];
            far = d2 > far ? d2 : far;
            lfar = e2 > lfar ? e2 : lfar;
        }
        o->radius = sqrtf(far);
        o->local_radius = sqrtf(lfar);
    }
}

// The object's record for the next build, null without one.
static reuse_part *reuse_mine(msim_terrain *t, const msim_cobj *o)
{
    return t->reuse && o->part >= 0 && o->part < t->reuse->part_count ? &t->reuse->part[o->part] : nullptr;
}

// Polygons of the static kinds 2, 5, 7 and the moving kind 5 (build step 8);
// those of a part placed as in prev are copied from it.
static void model_polys(msim_terrain *t, const mech3d_repr *world, const msim_terrain *prev)
{
    for (int k = 0; k < t->cobj_count; k++) {
        msim_cobj *o = &t->cobjs[k];
        const mech3d_part *p = &world->parts[o->part];
        if (o->moving ? o->kind != 5 : !kind_in(o->kind, "257")) {
            continue;
        }
        o->first_poly = t->poly_count;
        const reuse_part *old = reuse_of(prev, o, p);
        // Turns false at the first failed growth. The object keeps the polygons made so far, and
        // the record notes that they are incomplete, so the next build makes them anew instead of
        // copying.
        bool whole = true;
        if (old && old->polys_ok) {
            for (int32_t i = 0; i < old->poly_count && whole; i++) {
                whole = room_for_one(&t->polys, &t->poly_cap, t->poly_count, 1024);
                if (whole) {
                    t->polys[t->poly_count++] = prev->polys[old->first_poly + i];
                }
            }
        } else {
            const wtb_object *m = &p->model.objects[0];
            for (int f = 0; f < m->nfaces && whole; f++) {
                float n[3];
                // Faces without area get no polygon, so a polygon's position within the object is
                // not its face number.
                if (m->faces[f].count < 3 || !eng_poly_normal(p, f, n)) {
                    continue;
                }
                whole = room_for_one(&t->polys, &t->poly_cap, t->poly_count, 1024);
                if (whole) {
                    cpoly_fill(&t->polys[t->poly_count++], p, f, n);
                }
            }
        }
        if (reuse_part *r = reuse_mine(t, o)) {
            part_placing_of(p, &r->at);
            r->kind = o->kind;
            r->moving = o->moving;
            r->polys_ok = whole;
            r->first_poly = o->first_poly;
            r->poly_count = t->poly_count - o->first_poly;
        }
        o->poly_count = t->poly_count - o->first_poly;
        // An object without polygons is reset to 0 here, after the record above has kept the real
        // position in the array.
        if (o->poly_count == 0) {
            o->first_poly = 0;
        }
    }
}

// Returns an index and not a pointer because adding a node can move the whole array. The children
// start at -1, meaning none.
static int qt_new_node(msim_terrain *t)
{
    if (!room_for_one(&t->qt_nodes, &t->qt_cap, t->qt_count, 256)) {
        return -1;
    }
    msim_qt_node *n = &t->qt_nodes[t->qt_count];
    memset(n, 0, sizeof *n);
    for (int32_t &c : n->child) {
        c = -1;
    }
    return t->qt_count++;
}

// Compares boxes in x and z only, and touching counts. A slanted polygon can therefore be listed
// for a cell that its box covers but its surface does not cross.
static bool poly_overlaps(const msim_cpoly *p, float x0, float x1, float z0, float z1)
{
    return p->hi[0] >= x0 && p->lo[0] <= x1 && p->hi[2] >= z0 && p->lo[2] <= z1;
}

// Child k of a node covering pbox. A cell that no longer shrinks in floating
// point, or one deep enough that it is far below a centimetre, is a leaf
// whatever it holds, so that the recursion always ends. cand lists, ascending,
// the object's polygons that may overlap the child (those overlapping the node;
// null: all of them): a child lies within its node, so no other can.
static int qt_child(msim_terrain *t, const msim_cobj *o, const float pbox[6], int k, int depth, bool *failed,
                    const int32_t *cand, int ncand)
{
    // Bit 0 of k picks the high half in x and bit 1 the high half in z. The high half starts one
    // unit past the middle: a node from 0 to 1000 gives 0 to 500 and 501 to 1000.
    float mx = (pbox[0] + pbox[1]) * 0.5f;
    float mz = (pbox[4] + pbox[5]) * 0.5f;
    float x0 = (k & 1) ? mx + 1.0f : pbox[0];
    float x1 = (k & 1) ? pbox[1] : mx;
    float z0 = (k & 2) ? mz + 1.0f : pbox[4];
    float z1 = (k & 2) ? pbox[5] : mz;
    // A node from 10 to 12 has its middle at 11, so its high half would run from 12 to 12 and gets
    // no child. Written with a negation so that a NaN ends here too.
    if (!(x1 > x0) || !(z1 > z0)) {
        return -1;
    }
    const int nc = cand ? ncand : o->poly_count;
    int over = 0;
    for (int j = 0; j < nc; j++) {
        if (poly_overlaps(&t->polys[o->first_poly + (cand ? cand[j] : j)], x0, x1, z0, z1)) {
            over++;
        }
    }
    bool same = x0 == pbox[0] && x1 == pbox[1] && z0 == pbox[4] && z1 == pbox[5];
    bool split = over > MSIM_QT_LEAF_MAX && !same && depth < MSIM_QT_MAX_DEPTH;
    // The node is taken before its children, so a tree fills one unbroken run of nodes that starts
    // at its root. qt_copy depends on that.
    int node = qt_new_node(t);
    if (node < 0) {
        *failed = true;
        return -1;
    }
    float box[6] = {x0, x1, 0.0f, 0.0f, z0, z1};
    // In x and z the node's box is its cell, but in height it is only as tall as its contents: the
    // children's boxes for a split node, the polygons for a leaf. An empty node gets 0 to 0, and
    // no space beyond the contents is covered.
    float ylo = 0.0f, yhi = 0.0f;
    bool any = false;
    if (split) {
        // The children look only at this node's polygons (the whole list again when short of memory).
        int32_t *mine = static_cast<int32_t *>(malloc(static_cast<size_t>(over) * sizeof(int32_t)));
        int nmine = 0;
        for (int j = 0; mine && j < nc; j++) {
            const int i = cand ? cand[j] : j;
            if (poly_overlaps(&t->polys[o->first_poly + i], x0, x1, z0, z1)) {
                mine[nmine++] = i;
            }
        }
        int child[4];
        for (int c = 0; c < 4; c++) {
            // After a failure the remaining children are entered as none, so the part of the tree
            // already built still has valid links.
            child[c] = *failed ? -1
                               : (mine ? qt_child(t, o, box, c, depth + 1, failed, mine, nmine)
                                       : qt_child(t, o, box, c, depth + 1, failed, cand, ncand));
            if (child[c] >= 0) {
                const msim_qt_node *cn = &t->qt_nodes[child[c]];
                ylo = !any || cn->box[2] < ylo ? cn->box[2] : ylo;
                yhi = !any || cn->box[3] > yhi ? cn->box[3] : yhi;
                any = true;
            }
        }
        free(mine);
        // Addressed again by index, because making the children may have moved the node array
        // since this node was created.
        memcpy(t->qt_nodes[node].child, child, sizeof child);
    } else {
        // The leaf's whole list is reserved at once, so its items lie side by side. The doubling
        // stops at 2^29 to keep the capacity from overflowing; a need beyond that counts as out of
        // memory.
        int need = t->qt_item_count + over;
        if (need > t->qt_item_cap) {
            int ncap = t->qt_item_cap ? t->qt_item_cap : 1024;
            while (ncap < need && ncap < (1 << 29)) {
                ncap *= 2;
            }
            int32_t *items = ncap >= need ? static_cast<int32_t *>(realloc(
                                                t->qt_items, static_cast<size_t>(ncap) * sizeof(int32_t)))
                                          : nullptr;
            if (items) {
                t->qt_items = items;
                t->qt_item_cap = ncap;
            }
        }
        if (need <= t->qt_item_cap) {
            msim_qt_node *n = &t->qt_nodes[node];
            n->first_item = t->qt_item_count;
            for (int j = 0; j < nc; j++) {
                const int i = cand ? cand[j] : j;
                const msim_cpoly *p = &t->polys[o->first_poly + i];
                if (!poly_overlaps(p, x0, x1, z0, z1)) {
                    continue;
                }
                // Items are positions in the model's polygon array and not in the object's. A
                // polygon reaching into several leaves is listed in each of them.
                t->qt_items[t->qt_item_count++] = o->first_poly + i;
                ylo = !any || p->lo[1] < ylo ? p->lo[1] : ylo;
                yhi = !any || p->hi[1] > yhi ? p->hi[1] : yhi;
                any = true;
            }
            n->item_count = t->qt_item_count - n->first_item;
        } else if (t->reuse) {
            // The leaf stays without items but the tree is otherwise complete, so nothing else
            // would show the loss. This mark keeps the next build from copying it.
            t->reuse->qt_short = 1;
        }
    }
    box[2] = ylo;
    box[3] = yhi;
    memcpy(t->qt_nodes[node].box, box, sizeof box);
    return node;
}

// The quadtree of an object placed as before: old's nodes and items moved to
// where a fresh build puts them (from node qt_count and item qt_item_count on,
// its items naming the polygons from o->first_poly on); false short of memory.
static bool qt_copy(msim_terrain *t, const msim_terrain *prev, const reuse_part *old, msim_cobj *o)
{
    const int32_t node0 = t->qt_count, item0 = t->qt_item_count;
    for (int32_t i = 0; i < old->qt_count; i++) {
        if (qt_new_node(t) < 0) {
            return false;
        }
        msim_qt_node *n = &t->qt_nodes[node0 + i];
        *n = prev->qt_nodes[old->qt_first + i];
        // Child links move with the block: if the old tree began at node 40 and the new one begins
        // at 25, child 43 becomes 28. A link of -1 is left as it is.
        for (int32_t &c : n->child) {
            c = c >= 0 ? c - old->qt_first + node0 : c;
        }
        // A split node has no items of its own (first item 0); a leaf's start follows the items before it.
        const bool leaf = n->child[0] < 0 && n->child[1] < 0 && n->child[2] < 0 && n->child[3] < 0;
        if (leaf && (n->item_count > 0 || n->first_item != 0)) {
            n->first_item = n->first_item - old->item_first + item0;
        }
    }
    const int32_t need = item0 + old->item_count;
    if (need > t->qt_item_cap) {
        int32_t ncap = t->qt_item_cap ? t->qt_item_cap : 1024;
        while (ncap < need && ncap < (1 << 29)) {
            ncap *= 2;
        }
        int32_t *items = ncap >= need ? static_cast<int32_t *>(realloc(t->qt_items, static_cast<size_t>(ncap) *
                                                                                          sizeof(int32_t)))
                                      : nullptr;
        if (!items) {
            return false;
        }
        t->qt_items = items;
        t->qt_item_cap = ncap;
    }
    for (int32_t i = 0; i < old->item_count; i++) {
        // Items are moved by the shift of the object's polygons: with 300 as the old first polygon
        // and 120 as the new one, item 310 becomes 130.
        t->qt_items[item0 + i] = prev->qt_items[old->item_first + i] - old->first_poly + o->first_poly;
    }
    t->qt_item_count = need;
    // Set last, so a copy that ran out of memory leaves the object without a tree instead of with
    // a partial one.
    o->qt_root = node0;
    return true;
}

// Quadtrees of the kind-5 objects (build step 10); those of a part placed as
// in prev are copied from it.
static void model_quadtrees(msim_terrain *t, const mech3d_repr *world, const msim_terrain *prev)
{
    bool failed = false;
    for (int k = 0; k < t->cobj_count && !failed; k++) {
        if (t->cobjs[k].kind != 5) {
            continue;
        }
        msim_cobj *o = &t->cobjs[k];
        // Noted before anything is added, so that the differences taken after building cover
        // exactly this object's nodes and items.
        const int32_t node0 = t->qt_count, item0 = t->qt_item_count;
        const reuse_part *old = reuse_of(prev, o, &world->parts[o->part]);
        // A tree is copied only if the old polygons and nodes were complete, no leaf of that build
        // lost items, and this build has the same number of polygons. The last test matters when
        // the new polygons were cut short by lack of memory: the copied items would point past
        // them.
        if (old && old->polys_ok && old->qt_ok && !prev->reuse->qt_short && old->poly_count == o->poly_count) {
            failed = !qt_copy(t, prev, old, o);
        } else {
            int root = qt_new_node(t);
            if (root < 0) {
                break;
            }
            memcpy(t->qt_nodes[root].box, o->box, sizeof o->box);
            o->qt_root = root;
            float box[6];
            memcpy(box, o->box, sizeof box);
            for (int c = 0; c < 4; c++) {
                // The child goes through a local variable first, because qt_child can move the
                // node array. The root is always divided, even when it has few polygons, and keeps
                // the object's full height.
                int child = failed ? -1 : qt_child(t, o, box, c, 1, &failed, nullptr, 0);
                t->qt_nodes[root].child[c] = child;
            }
        }
        if (reuse_part *r = reuse_mine(t, o)) {
            r->qt_ok = !failed;
            r->qt_first = node0;
            r->qt_count = t->qt_count - node0;
            r->item_first = item0;
            r->item_count = t->qt_item_count - item0;
        }
    }
}

// Grid cell range of [lo, hi] along an axis with n cells.
static void cell_range(float lo, float hi, float origin, float cell, int n, int *a, int *b)
{
    // With cells of 1000, say, a range from 1500 to 3200 covers cells 1 to 3. The lower end is
    // held at 0 and the upper at n - 1, but not the other way round: a range entirely beyond the
    // last cell gives *a greater than *b, which callers must treat as empty.
    int32_t i0 = sim_trunc_sat((lo - origin) / cell);
    int32_t i1 = sim_trunc_sat((hi - origin) / cell);
    *a = i0 > 0 ? i0 : 0;
    *b = i1 < n - 1 ? i1 : n - 1;
}

// The cells x0..x1, z0..z1 that a static object's box overlaps; false for a moving object.
static bool object_cells(const msim_terrain *t, const msim_cobj *o, int *x0, int *x1, int *z0, int *z1)
{
    // Moving objects stay out of the grid, since their cells would be outdated after each step;
    // they are reached through the always list instead.
    if (o->moving) {
        return false;
    }
    cell_range(o->box[0], o->box[1], t->origin_x, t->cell, t->grid_w, x0, x1);
    cell_range(o->box[4], o->box[5], t->origin_z, t->cell, t->grid_h, z0, z1);
    return true;
}

// Counts the entries beforehand, in 64 bits, so that model_build can refuse an oversized world
// before model_grid allocates anything.
static int64_t grid_entries(const msim_terrain *t)
{
    int64_t sum = 0;
    for (int k = 0; k < t->cobj_count; k++) {
        int x0, x1, z0, z1;
        if (object_cells(t, &t->cobjs[k], &x0, &x1, &z0, &z1) && x1 >= x0 && z1 >= z0) {
            sum += static_cast<int64_t>(x1 - x0 + 1) * (z1 - z0 + 1);
        }
    }
    return sum;
}

// The object grid: every static object in every cell its box overlaps (build step 11);
// false when memory ran out for some of them.
static bool model_grid(msim_terrain *t)
{
    t->cells = static_cast<msim_cell *>(calloc(static_cast<size_t>(t->grid_w) * t->grid_h, sizeof(msim_cell)));
    if (!t->cells) {
        return false;
    }
    bool whole = true;
    for (int k = 0; k < t->cobj_count; k++) {
        int x0, x1, z0, z1;
        if (!object_cells(t, &t->cobjs[k], &x0, &x1, &z0, &z1)) {
            continue;
        }
        for (int cz = z0; cz <= z1; cz++) {
            for (int cx = x0; cx <= x1; cx++) {
                msim_cell *c = &t->cells[cx + static_cast<size_t>(cz) * t->grid_w];
                if (room_for_one(&c->items, &c->cap, c->count, 8)) {
                    // Entries are positions in the object array, so the objects must already be in
                    // their final order. They are added in ascending order, which makes each
                    // cell's list ascending too.
                    c->items[c->count++] = k;
                } else {
                    whole = false;
                }
            }
        }
    }
    return whole;
}

// Whether a shot meets a part of this kind by its bounding sphere alone.
bool shot_round_kind(int kind)
{
    return kind == 3 || kind == 6 || kind == 8 || kind == 9;
}

// The shot tests' lists, over a grid that holds every static object in every
// cell its box overlaps (`whole`).
static void model_shot_lists(msim_terrain *t, const mech3d_repr *world, bool whole)
{
    const size_t parts = world->part_count > 0 ? static_cast<size_t>(world->part_count) : 1;
    const size_t objects = t->cobj_count > 0 ? static_cast<size_t>(t->cobj_count) : 1;
    // All three are sized for the largest possible case, so filling them cannot fail halfway.
    t->shot_moving = static_cast<int32_t *>(malloc(parts * sizeof(int32_t)));
    t->shot_round = static_cast<int32_t *>(malloc(objects * sizeof(int32_t)));
    t->shot_round_cells = static_cast<int32_t(*)[4]>(malloc(objects * sizeof(int32_t[4])));
    if (!whole || !t->shot_moving || !t->shot_round || !t->shot_round_cells) {
        return;
    }
    for (int i = 0; i < world->part_count; i++) {
        const mech3d_part *p = &world->parts[i];
        // This list holds world part numbers, hidden parts included, whereas the round list below
        // holds positions in the object array.
        if (p->path_driven && p->kind != 4 && p->kind != 5 && p->kind <= 9) {
            t->shot_moving[t->shot_moving_count++] = i;
        }
    }
    for (int k = 0; k < t->cobj_count; k++) {
        // The cell range is written straight into the next free slot. If the object turns out to
        // be moving the count does not advance, and the next one overwrites the slot.
        int32_t *r = t->shot_round_cells[t->shot_round_count];
        if (shot_round_kind(t->cobjs[k].kind) && object_cells(t, &t->cobjs[k], &r[0], &r[1], &r[2], &r[3])) {
            t->shot_round[t->shot_round_count++] = k;
        }
    }
    // Set last, so the flag is 1 only when the lists are filled and the grid is whole; otherwise
    // it stays 0 and the counts are 0.
    t->shot_lists = 1;
}

// The objects that every gather adds, ascending.
static void model_always(msim_terrain *t)
{
    t->always = static_cast<int32_t *>(malloc((t->cobj_count > 0 ? t->cobj_count : 1) * sizeof(int32_t)));
    if (!t->always) {
        return;
    }
    for (int k = 0; k < t->cobj_count; k++) {
        // A static object of kind 6 is in this list as well as in the grid, so a reader of both
        // can meet it twice.
        if (t->cobjs[k].moving || t->cobjs[k].kind == 6) {
            t->always[t->always_count++] = k;
        }
    }
}

static void model_sort(msim_terrain *t, const msim_state *s, const mech3d_repr *world)
{
    // The order is indexed by part, so it is used only when it was made for a world with the same
    // number of parts; otherwise the objects stay in list order.
    if (world->part_count != s->corder_count || !s->corder || t->cobj_count < 2) {
        return;
    }
    const int32_t *order = s->corder;
    // The highest number comes first and unplaced parts, at 0, last: numbers 4, 0, 7 come out as
    // 7, 4, 0. The sort is stable, so parts sharing a number keep their list order. It has to run
    // before the grid and the lists are made, because those store object positions.
    std::stable_sort(t->cobjs, t->cobjs + t->cobj_count,
                     [order](const msim_cobj &a, const msim_cobj &b) { return order[a.part] > order[b.part]; });
}

static void model_trace(const msim_terrain *t, const msim_state *s, const mech3d_repr *world)
{
    // KZ7_CLIST_TRACE: the first objects of the collision order.
    if (!getenv("KZ7_CLIST_TRACE") || t->cobj_count < 1) {
        return;
    }
    fprintf(stderr, "clist head at %.2fs:", static_cast<double>(s->now) / 1000.0);
    for (int k = 0; k < t->cobj_count && k < 3; k++) {
        const mech3d_part *p = &world->parts[t->cobjs[k].part];
        int seq = s->corder && t->cobjs[k].part < s->corder_count ? s->corder[t->cobjs[k].part] : -1;
        fprintf(stderr, " %s(%s/%d seq %d)", p->name, p->source, p->index, seq);
    }
    fprintf(stderr, " of %d\n", t->cobj_count);
}

// The record a build keeps for the next one; null short of memory (the next build makes everything).
static msim_reuse *reuse_new(int32_t parts)
{
    msim_reuse *r = static_cast<msim_reuse *>(calloc(1, sizeof *r));
    if (r) {
        // Zeroed records say that neither polygons nor tree are complete, so a part for which
        // nothing gets recorded is never copied.
        r->part = static_cast<reuse_part *>(calloc(parts > 0 ? static_cast<size_t>(parts) : 1, sizeof(reuse_part)));
        if (!r->part) {
            free(r);
            return nullptr;
        }
        r->part_count = parts;
    }
    return r;
}

// Build steps 1 to 12; null when the world gives no model. prev, a model of the
// same world (null none), lends the polygons and quadtrees of unmoved parts.
static msim_terrain *model_build(msim_state *s, const mech3d_repr *world, msim_terrain *prev)
{
    if (!world) {
        return nullptr;
    }
    msim_terrain *t = static_cast<msim_terrain *>(calloc(1, sizeof *t));
    if (!t) {
        return nullptr;
    }
    static uint32_t serials = 0;
    // Each build takes a new number, starting at 1, and a build that fails afterwards uses one up
    // too.
    t->serial = ++serials;
    size_t parts = world->part_count > 0 ? static_cast<size_t>(world->part_count) : 1;
    t->mov_part = static_cast<int32_t *>(malloc(parts * sizeof(int32_t)));
    t->mov_box = static_cast<float(*)[6]>(malloc(parts * sizeof(float[6])));
    t->stamps = static_cast<int32_t *>(calloc(parts, sizeof(int32_t)));
    if (!t->mov_part || !t->mov_box || !t->stamps) {
        terrain_free(t);
        return nullptr;
    }
    model_bounds mb;
    model_bounds_walls(t, world, &mb);
    float ex = mb.b[1] - mb.b[0], ez = mb.b[3] - mb.b[2];
    // The first two comparisons are negated so that a NaN extent is refused as well. Without a
    // single usable part the bounds are still inside out, and there is nothing to build.
    if (!mb.any || !(ex >= 0.0f) || !(ez >= 0.0f) || ex > 4e8f || ez > 4e8f) {
        terrain_free(t);
        return nullptr;
    }
    t->origin_x = mb.b[0];
    t->origin_z = mb.b[2];
    t->cell = static_cast<float>(MSIM_GRID_CELL);
    // The extra cell holds the far edge: an extent of exactly two cells gives three, so a point on
    // the maximum still has a cell of its own.
    int32_t gw = sim_trunc_sat(ex / t->cell) + 1, gh = sim_trunc_sat(ez / t->cell) + 1;
    t->grid_w = gw < MSIM_GRID_MAX_SIDE ? gw : MSIM_GRID_MAX_SIDE;
    t->grid_h = gh < MSIM_GRID_MAX_SIDE ? gh : MSIM_GRID_MAX_SIDE;
    t->part_count = world->part_count;
    t->reuse = reuse_new(world->part_count);
    // The records are looked up by part number, which means nothing if the number of parts has
    // changed.
    if (prev && prev->part_count != world->part_count) {
        prev = nullptr;
    }
    if (prev) {
        spares_take(t, prev);
    }
    int64_t cells = static_cast<int64_t>(t->grid_w) * t->grid_h;
    if (cells > MSIM_GRID_MAX_CELLS) {
        fprintf(stderr, "msim: the collision world of %s needs %d x %d grid cells, more than %d: no collision model\n",
                s->mission, t->grid_w, t->grid_h, MSIM_GRID_MAX_CELLS);
        terrain_free(t);
        return nullptr;
    }
    t->cobjs = static_cast<msim_cobj *>(malloc(parts * sizeof(msim_cobj)));
    if (t->cobjs) {
        model_objects(t, world);
    }
    int64_t entries = grid_entries(t);
    if (entries > MSIM_GRID_MAX_ENTRIES) {
        fprintf(stderr,
                "msim: the collision objects of %s fill %lld grid entries, more than %d: no collision model\n",
                s->mission, static_cast<long long>(entries), MSIM_GRID_MAX_ENTRIES);
        terrain_free(t);
        return nullptr;
    }
    // The order matters: trees list polygons, so the polygons come first. The sort may follow them
    // because the objects carry their polygon positions along, but it must precede the grid and
    // the lists.
    model_polys(t, world, prev);
    model_sort(t, s, world);
    model_quadtrees(t, world, prev);
    const bool whole = model_grid(t);
    model_always(t);
    model_shot_lists(t, world, whole);
    model_trace(t, s, world);
    // Done only now, when the arrays have reached the capacity that the spares are to match.
    if (!prev) {
        spares_first(t);
    }
    t->bld_of_part = static_cast<int32_t *>(malloc(parts * sizeof(int32_t)));
    if (t->bld_of_part) {
        for (size_t i = 0; i < parts; i++) {
            t->bld_of_part[i] = -1;
        }
        // Maps an intact part back to its building for impact_building. This needs the building
        // table to exist already; if two buildings name the same part, the later one is entered.
        for (int b = 0; s->bld && b < s->building_count; b++) {
            if (s->bld[b].intact >= 0 && s->bld[b].intact < t->part_count) {
                t->bld_of_part[s->bld[b].intact] = b;
            }
        }
    }
    return t;
}

static void los_clear(msim_state *s)
{
    free(s->los_box);
    free(s->los_part);
    s->los_box = nullptr;
    s->los_part = nullptr;
    s->los_count = 0;
}

// The line-of-sight boxes of tall static parts and of the moving parts (build step 13).
static bool los_build(msim_state *s, mech3d_repr *world)
{
    los_clear(s);
    // Set even when the boxes cannot be made, because msim_set_world compares against it to tell a
    // rebuild from a new world, and the building code reads its parts through it.
    s->world_parts = world;
    if (!world) {
        return false;
    }
    size_t parts = world->part_count > 0 ? static_cast<size_t>(world->part_count) : 1;
    s->los_box = static_cast<float(*)[4]>(malloc(parts * sizeof(float[4])));
    s->los_part = static_cast<int32_t *>(malloc(parts * sizeof(int32_t)));
    if (!s->los_box || !s->los_part) {
        los_clear(s);
        return false;
    }
    for (int i = 0; i < world->part_count; i++) {
        const mech3d_part *p = &world->parts[i];
        float lo[3], hi[3];
        if (p->path_driven || p->hidden || !has_geometry(p) || part_box(p, lo, hi) != 0) {
            continue;
        }
        // Only parts whose top reaches 200 block a view, and those wider than 30000 in x or z are
        // left out.
        if (hi[1] >= 200.0f && hi[0] - lo[0] <= 30000.0f && hi[2] - lo[2] <= 30000.0f) {
            float *b = s->los_box[s->los_count];
            b[0] = lo[0];
            b[1] = hi[0];
            b[2] = lo[2];
            b[3] = hi[2];
            s->los_part[s->los_count++] = i;
        }
    }
    for (int i = 0; i < world->part_count; i++) {
        const mech3d_part *p = &world->parts[i];
        if (!p->path_driven || p->hidden || p->model.count <= 0 || !kind_in(p->kind, "01236789")) {
            continue;
        }
        for (int a = 0; a < 4; a++) {
            // A placeholder until mov_refresh writes the real box. The moving parts come after all
            // static ones, and those hidden at this moment get no entry until the next call.
            s->los_box[s->los_count][a] = EMPTY_BOX;
        }
        s->los_part[s->los_count++] = i;
    }
    return true;
}

// Makes all collision data for a world, or makes it again after parts were shown, hidden or moved.
// The order and the building table come before the model, which reads both. A null world leaves no
// model and no boxes.
void msim_set_world(msim_state *s, mech3d_repr *world)
{
    if (!s) {
        return;
    }
    int count = world ? world->part_count : 0;
    // A world is recognised by its pointer alone. With the same pointer, the paths and the
    // building table with its damage are kept; a different one loads everything afresh.
    bool other = world != s->world_parts;
    if (other || count != s->corder_count) {
        corder_build(s, world);
    }
    if (other) {
        mesh_cache_free(s);
        world3d_paths_free(s->paths);
        s->paths = nullptr;
        if (s->archive && s->mission[0] && world) {
            s->paths = world3d_paths_load(s->archive, s->mission, world);
        }
        buildings_init(s, world);
    }
    // The old model has to outlive the build, which copies from it, and the handing over of its
    // buffers; only then is it freed.
    msim_terrain *before = s->terrain;
    s->terrain = model_build(s, world, other ? nullptr : before);
    if (!other) {
        spares_keep(s->terrain, before);
    }
    terrain_free(before);
    if (los_build(s, world)) {
        mov_refresh(s);
    }
    if (other) {
        mesh_cache_warm(s);
    }
}

// Frees what was derived from the world, not the world itself. Clearing world_parts makes the next
// msim_set_world treat any world as new.
void msim_world_free(msim_state *s)
{
    if (!s) {
        return;
    }
    terrain_free(s->terrain);
    s->terrain = nullptr;
    world3d_paths_free(s->paths);
    s->paths = nullptr;
    free(s->bld);
    s->bld = nullptr;
    s->building_count = 0;
    free(s->corder);
    s->corder = nullptr;
    s->corder_count = s->corder_seen1 = s->corder_seen = 0;
    los_clear(s);
    mesh_cache_free(s);
    s->world_parts = nullptr;
}

// Brings the boxes of the moving parts up to date, so it must run after they have moved and before
// the boxes are used. A hidden part gets the empty box, which cobj_now recognises by its first
// value.
void mov_refresh(msim_state *s)
{
    const mech3d_repr *world = s->world_parts;
    if (!world) {
        return;
    }
    // The boxes come through the mesh cache's, kept while a part keeps its placing: a part with a box of
    // each kind, and the shots' tests of it later in the step, place its vertices once.
    msim_terrain *t = s->terrain;
    for (int k = 0; t && k < t->mov_count; k++) {
        int pi = t->mov_part[k];
        float lo[3], hi[3];
        if (pi >= world->part_count || world->parts[pi].hidden || part_box_cached(s, pi, lo, hi) != 0) {
            for (float &v : t->mov_box[k]) {
                v = EMPTY_BOX;
            }
            continue;
        }
        memcpy(t->mov_box[k], lo, sizeof lo);
        memcpy(t->mov_box[k] + 3, hi, sizeof hi);
    }
    for (int k = 0; k < s->los_count; k++) {
        int pi = s->los_part[k];
        // Static entries keep the box from los_build.
        if (pi < 0 || pi >= world->part_count || !world->parts[pi].path_driven) {
            continue;
        }
        float lo[3], hi[3];
        float *b = s->los_box[k];
        if (world->parts[pi].hidden || part_box_cached(s, pi, lo, hi) != 0) {
            b[0] = b[1] = b[2] = b[3] = EMPTY_BOX;
        } else {
            b[0] = lo[0];
            b[1] = hi[0];
            b[2] = lo[2];
            b[3] = hi[2];
        }
    }
}

// Gives an object's present box and bounding sphere, or 0 when a moving object is hidden or has no
// box. For a static object the stored values are copied. For a moving one the box dates from the
// last mov_refresh, while the sphere's centre is placed at the time of the call.
int cobj_now(const msim_state *s, const msim_cobj *o, float box[6], float sphere[4])
{
    if (!o->moving) {
        memcpy(box, o->box, sizeof o->box);
        memcpy(sphere, o->centre, sizeof o->centre);
        sphere[3] = o->radius;
        return 1;
    }
    const mech3d_repr *world = s->world_parts;
    const msim_terrain *t = s->terrain;
    if (!world || !t || o->part >= world->part_count || world->parts[o->part].hidden) {
        return 0;
    }
    int k = 0;
    while (k < t->mov_count && t->mov_part[k] != o->part) {
        k++;
    }
    if (k == t->mov_count || t->mov_box[k][0] < -1e29f) {
        return 0;
    }
    const float *mb = t->mov_box[k];
    // Reorders from all minima then all maxima to pairs per axis, the layout used by the static
    // boxes.
    const float b[6] = {mb[0], mb[3], mb[1], mb[4], mb[2], mb[5]};
    memcpy(box, b, sizeof b);
    // The local centre is rounded because part_vertex takes integers. The local radius can be used
    // unchanged as long as the placing turns and shifts the part without scaling it.
    part_vertex(&world->parts[o->part], sim_round_sat(o->local_centre[0]), sim_round_sat(o->local_centre[1]),
                sim_round_sat(o->local_centre[2]), sphere);
    sphere[3] = o->local_radius;
    return 1;
}

// Any unit or state without a level answers 0, the unit's own model.
int msim_unit_repr(const msim_state *s, int unit)
{
    if (!s || !s->col_repr || unit < 0 || unit >= s->unit_count) {
        return 0;
    }
    return s->col_repr[unit];
}

// Each unit has three slots for levels 1 to 3, so unit 2 at level 3 uses slot 2 * 3 + 3 - 1 = 8. A
// slot that is not loaded falls back to the unit's own model. The unit number is not checked on
// that path, so it must be valid.
mech3d_repr *msim_unit_hull(msim_state *s, int unit)
{
    int level = msim_unit_repr(s, unit);
    if (level >= 1 && level <= 3 && s->hull_repr && s->hull_loaded && s->hull_loaded[unit * 3 + level - 1] == 1) {
        return &s->hull_repr[unit * 3 + level - 1];
    }
    return &s->mechs[unit].repr;
}

static float unit_height(const msim_state *s, int k)
{
    return s->units ? s->units[k].jet_y : 0.0f;
}

// First and second passes: wrecks, the three nearest units, then levels by distance.
static void lods_choose(msim_state *s)
{
    float view[3];
    float range = 7200.0f, g = 2.0f;
    if (s->view_set) {
        memcpy(view, s->view_pos, sizeof view);
        // The ranges scale with cam_a0, and the defaults equal a value of 2: range 7200, near band
        // 17000 and middle band 45000.
        if (s->cam_a0 > 0.0f) {
            range = 3600.0f * s->cam_a0;
            g = s->cam_a0;
        }
    } else if (s->player_eye_set) {
        memcpy(view, s->player_eye, sizeof view);
    } else {
        view[0] = s->player[0];
        view[1] = s->player_unit.jet_y + s->player_centre_height;
        view[2] = s->player[2];
    }
    int nearest = -1, second = -1, third = -1;
    float best = range;
    for (int k = 0; k < s->unit_count; k++) {
        const combat_unit *u = s->units ? &s->units[k] : nullptr;
        // A wreck gets level 1 at any distance and takes no part in the ranking.
        if (u && s->unit_valid && s->unit_valid[k] && u->dead && !u->intact) {
            s->col_repr[k] = 1;
            continue;
        }
        if (s->no_col_lod) {
            s->col_repr[k] = 0;
            continue;
        }
        const int32_t *o = s->mechs[k].repr.origin;
        float dx = static_cast<float>(o[0]) - view[0], dz = static_cast<float>(o[2]) - view[2];
        float d = sqrtf(dx * dx + dz * dz);
        // Only a unit closer than the best so far moves the ranking along, so second and third are
        // earlier holders of first place. With distances 3000, 1000 and 2000 in that order, the
        // unit at 1000 is nearest, the one at 3000 second, and the one at 2000 is not ranked. Unit
        // order therefore affects the levels.
        if (d < best) {
            best = d;
            third = second;
            second = nearest;
            nearest = k;
        }
        // Marks a unit still to be decided, so the second loop leaves the wrecks alone.
        s->col_repr[k] = 254;
    }
    if (s->no_col_lod) {
        return;
    }
    int ones = 0;
    int32_t r = sim_trunc_sat(range), near_band = sim_trunc_sat(8500.0f * g), mid_band = sim_trunc_sat(22500.0f * g);
    for (int k = 0; k < s->unit_count; k++) {
        if (s->col_repr[k] != 254) {
            continue;
        }
        const int32_t *o = s->mechs[k].repr.origin;
        float dx = static_cast<float>(o[0]) - view[0], dy = unit_height(s, k) - view[1];
        float dz = static_cast<float>(o[2]) - view[2];
        // Unlike the ranking, this distance includes height, so the nearest unit can still miss
        // level 0 when it is far above or below the view.
        int32_t d = sim_trunc_sat(sqrtf((dx * dx + dy * dy) + dz * dz));
        int level;
        if (k == nearest && d < r) {
            // The second gets level 1 at any distance, the third only within the near band. When
            // fewer than three units were ranked, others within the near band fill up level 1 in
            // unit order while fewer than three have it.
            level = 0;
        } else if (k == second || (k == third && d < near_band) ||
                   ((second < 0 || third < 0) && ones < 3 && d < near_band)) {
            level = 1;
            ones++;
        } else {
            level = d < mid_band ? 2 : 3;
        }
        s->col_repr[k] = static_cast<uint8_t>(level);
    }
}

// Third pass: the hulls of the chosen levels, loaded on first use and posed like the unit.
static void lods_hulls(msim_state *s)
{
    for (int k = 0; k < s->unit_count; k++) {
        world3d_actor *a = &s->mechs[k];
        int use = 0;
        // If a level's hull is missing the next lower one is tried, from 3 down to 1, and failing
        // those the unit's own model, level 0.
        for (int level = s->col_repr[k]; level >= 1 && level <= 3; level--) {
            uint8_t *state = &s->hull_loaded[k * 3 + level - 1];
            mech3d_repr *hull = &s->hull_repr[k * 3 + level - 1];
            // A slot is 0 before the first try, 1 when loaded and 2 when loading failed. The 2
            // keeps a missing hull from being looked up again on every call.
            if (*state == 0 && s->archive) {
                if (mech3d_load(s->archive, a->model_name, level, hull) != 0 || hull->part_count <= 0) {
                    mech3d_free(hull);
                    *state = 2;
                } else {
                    mech3d_use_skeleton(hull, &a->repr);
                    *state = 1;
                }
            }
            if (*state == 1) {
                use = level;
                // Only the hull in use follows the unit, so its place and pose are copied on each
                // call; a hull unused for a while still has its old pose until it is chosen again.
                memcpy(hull->origin, a->repr.origin, sizeof hull->origin);
                hull->heading = a->repr.heading;
                hull->twist = a->repr.twist;
                hull->thing_tilt = a->repr.thing_tilt;
                hull->pose_offsets = a->repr.pose_offsets;
                mech3d_pose_like(hull, &a->repr);
                break;
            }
        }
        // Records the level really in use, which can be lower than the one chosen by distance.
        s->col_repr[k] = static_cast<uint8_t>(use);
    }
}

void collision_lods(msim_state *s)
{
    if (!s->col_repr || s->unit_count <= 0 || !s->mechs) {
        return;
    }
    lods_choose(s);
    // Without the hull tables the chosen levels remain in col_repr, and msim_unit_hull answers
    // with the unit's own model.
    if (s->hull_repr && s->hull_loaded) {
        lods_hulls(s);
    }
}

// ---------------------------------------------------------------------------
// Buildings: the table from the GT records, damage, destruction and its cascade

enum {
    GT_BUILDING_SIZE = 68, // a GT record that can define a building
    GT_FLAG_SOLID = 0x4,   // cannot be destroyed
    MAX_SIDES = 64,
};

static void copy_name22(char out[23], const uint8_t *p)
{
    // The field may fill all 22 bytes without a terminator; the 23rd byte of the output is there
    // for it.
    int n = 0;
    while (n < 22 && p[n]) {
        out[n] = static_cast<char>(p[n]);
        n++;
    }
    out[n] = '\0';
}

// Sides by STAR number from the mission's own record (2 where none is given).
static void star_sides(prj_archive *archive, const char *mission, int32_t sides[MAX_SIDES])
{
    for (int i = 0; i < MAX_SIDES; i++) {
        sides[i] = 2;
    }
    prj_record rec;
    if (prj_read_named(archive, "BWD", mission, &rec) != PRJ_OK) {
        prj_record_free(&rec);
        return;
    }
    // The first call, without a buffer, only counts the chunks; the second fills an array of that
    // size and must report the same number to be accepted.
    int n = bwd_chunks(rec.data, rec.size, nullptr, 0);
    bwd_chunk *c = n > 0 ? static_cast<bwd_chunk *>(malloc(static_cast<size_t>(n) * sizeof(bwd_chunk))) : nullptr;
    if (c && bwd_chunks(rec.data, rec.size, c, n) == n) {
        for (int i = 0; i < n; i++) {
            if (strcmp(c[i].tag, "STAR") != 0 || c[i].len < 24) {
                continue;
            }
            // A chunk holds records of 24 bytes with the number first and the side 4 bytes on. A
            // remainder shorter than a record is ignored, so 60 bytes give two records, and a
            // repeated number takes its last side.
            for (uint64_t off = 0; off + 24 <= c[i].len; off += 24) {
                int32_t num = le_i32(c[i].data + off);
                if (num >= 0 && num < MAX_SIDES) {
                    sides[num] = le_i32(c[i].data + off + 4);
                }
            }
        }
    }
    free(c);
    prj_record_free(&rec);
}

// Last part of `source` with object index `index`, -1 none.
static int last_part(const mech3d_repr *world, const char *source, int index)
{
    // Searched from the back, so that of several parts with the same source and index the last one
    // wins.
    for (int i = world->part_count - 1; i >= 0; i--) {
        if (world->parts[i].index == index && kz7_stricmp(world->parts[i].source, source) == 0) {
            return i;
        }
    }
    return -1;
}

static bool bld_append(msim_state *s, const msim_bld *b, int32_t *cap)
{
    if (!room_for_one(&s->bld, cap, s->building_count, 16)) {
        return false;
    }
    s->bld[s->building_count++] = *b;
    return true;
}

// One GT chunk of a block file: loose pieces and a building definition.
static bool gt_record(msim_state *s, mech3d_repr *world, const char *source, const bwd_chunk &c, int32_t affl,
                      const int32_t sides[MAX_SIDES], int32_t *cap)
{
    // A record that is too short or defines nothing usable still answers true; false means only
    // that memory ran out, and makes the caller stop with this file.
    if (c.len < 20) {
        return true;
    }
    const uint8_t *d = c.data;
    int intact_obj = le_i16(d), destroyed_obj = le_i16(d + 2);
    int16_t flags = c.len >= 22 ? le_i16(d + 20) : 0;
    // The top bit of the flags together with a type byte below 0x70 marks a loose piece. It
    // applies to all parts of that index, and to records too short for a building as well.
    // reveal_rubble later throws such parts as debris instead of showing them.
    if (flags < 0 && d[18] < 0x70) {
        for (int i = 0; i < world->part_count; i++) {
            mech3d_part *p = &world->parts[i];
            if (p->index == intact_obj && kz7_stricmp(p->source, source) == 0) {
                p->piece = 1;
            }
        }
    }
    if (c.len < GT_BUILDING_SIZE) {
        return true;
    }
    int hp = le_i16(d + 16);
    uint16_t uflags = le_u16(d + 20);
    if (!((hp > 0 && !(uflags & GT_FLAG_SOLID)) || d[18] != 0 || d[19] != 0)) {
        return true;
    }
    int intact = last_part(world, source, intact_obj);
    if (intact < 0) {
        return true;
    }
    msim_bld b;
    memset(&b, 0, sizeof b);
    b.intact = intact;
    b.destroyed = last_part(world, source, destroyed_obj);
    // An indestructible building gets a special value instead of its hit points, so every entry
    // starts above 0 and a value of 0 or less always means destroyed.
    b.hp = hp <= 0 || (uflags & GT_FLAG_SOLID) ? MSIM_BLD_SOLID : hp;
    b.type = le_u16(d + 18);
    b.flags = uflags;
    b.tag = 0;
    // Without a preceding AFFL chunk, or with a number outside the table, the side is 2.
    b.side = affl >= 0 && affl < MAX_SIDES ? sides[affl] : 2;
    copy_name22(b.name, d + 24);
    copy_name22(b.label, d + 46);
    part_box(&world->parts[intact], b.box_min, b.box_max);
    return bld_append(s, &b, cap);
}

void buildings_init(msim_state *s, mech3d_repr *world)
{
    free(s->bld);
    s->bld = nullptr;
    s->building_count = 0;
    if (!s->archive || !world) {
        return;
    }
    int32_t sides[MAX_SIDES];
    star_sides(s->archive, s->mission, sides);
    int32_t cap = 0;
    for (int i = 0; i < world->part_count; i++) {
        const char *source = world->parts[i].source;
        bool first = true;
        // Each source file is read once, at its first part: sources A, B, A lead to reading A and
        // then B.
        for (int j = 0; j < i && first; j++) {
            first = kz7_stricmp(world->parts[j].source, source) != 0;
        }
        if (!first) {
            continue;
        }
        prj_record rec;
        if (prj_read_named(s->archive, "BWD", source, &rec) != PRJ_OK) {
            prj_record_free(&rec);
            continue;
        }
        int n = bwd_chunks(rec.data, rec.size, nullptr, 0);
        bwd_chunk *c = n > 0 ? static_cast<bwd_chunk *>(malloc(static_cast<size_t>(n) * sizeof(bwd_chunk))) : nullptr;
        bool ok = c && bwd_chunks(rec.data, rec.size, c, n) == n;
        // Starts over for each file and applies to the GT chunks that follow it there.
        int32_t affl = -1;
        for (int k = 0; ok && k < n; k++) {
            if (strcmp(c[k].tag, "AFFL") == 0 && c[k].len >= 4) {
                affl = le_i32(c[k].data);
            } else if (strcmp(c[k].tag, "GT") == 0) {
                ok = gt_record(s, world, source, c[k], affl, sides, &cap);
            }
        }
        free(c);
        prj_record_free(&rec);
    }
}

static const char *attacker_name(const msim_state *s, int attacker)
{
    if (attacker == -1) {
        return "player";
    }
    if (attacker < 0 || !s->mechs || attacker >= s->unit_count) {
        return "none";
    }
    return s->mechs[attacker].group;
}

// The part of `source` with object index `index` (the last such), or -1.
static int source_part(const mech3d_repr *world, const mech3d_part *child)
{
    // The parent is an object index within the child's own source. A part that names itself counts
    // as having no parent.
    if (child->parent < 0 || child->parent == child->index) {
        return -1;
    }
    return last_part(world, child->source, child->parent);
}

// A part just shown gets a number higher than all given before it.
static void clist_stamp(msim_state *s, int part)
{
    if (s->clist && part >= 0 && part < s->clist_count) {
        s->clist_next++;
        s->clist[part] = s->clist_next;
    }
}

static bool is_destroyed_intact(const msim_state *s, int part)
{
    for (int b = 0; b < s->building_count; b++) {
        if (s->bld[b].intact == part && s->bld[b].hp <= 0) {
            return true;
        }
    }
    return false;
}

// Throws a loose piece of a destroyed building as debris.
static void throw_piece(msim_state *s, int part)
{
    const mech3d_part *p = &s->world_parts->parts[part];
    if (!s->explosion_chunks || !s->debris || s->debris_count >= MSIM_MAX_DEBRIS || !has_geometry(p)) {
        return;
    }
    msim_debris *d = &s->debris[s->debris_count++];
    memset(d, 0, sizeof *d);
    d->kind = 3;
    d->unit = -2;
    d->part = part;
    for (int a = 0; a < 3; a++) {
        d->pos[a] = static_cast<float>(p->pos[a]);
    }
    // The three values are drawn in separate statements' order so that each axis always gets the
    // same draw. The added 1 lifts the vertical speed by 5.5, so pieces tend to fly upwards. When
    // no debris can be made, no random numbers are used.
    float g0 = sim_normal(&s->rng), g1 = sim_normal(&s->rng), g2 = sim_normal(&s->rng);
    d->vel[0] = 5.5f * g0;
    d->vel[1] = 5.5f * (g1 + 1.0f);
    d->vel[2] = 5.5f * g2;
    for (float &v : d->spin) {
        v = 0.5f * sim_normal(&s->rng);
    }
    d->moving = 1;
    d->expires = msim_fx_tick(s->now) + 3620;
}

// The rubble appears and reveals what stood on it (swap step 3).
static void reveal_rubble(msim_state *s, int b)
{
    mech3d_repr *world = s->world_parts;
    const msim_bld *bd = &s->bld[b];
    mech3d_part *rubble = &world->parts[bd->destroyed];
    rubble->hidden = 0;
    clist_stamp(s, bd->destroyed);
    // Repeats until a pass changes nothing, since a parent can stand after its child in the list.
    // If B stands on A, A on the rubble, and B comes first, the first pass shows A, the second B
    // and the third ends the loop. It must end, because each part changes at most once.
    for (bool changed = true; changed;) {
        changed = false;
        for (int i = 0; i < world->part_count; i++) {
            mech3d_part *p = &world->parts[i];
            // The intact part of a destroyed building is passed over here, so rubble never brings
            // back something that has already fallen.
            if (!p->hidden || p->piece == 2 || kz7_stricmp(p->source, rubble->source) != 0 ||
                (p->low_density && world3d_density_low) || is_destroyed_intact(s, i)) {
                continue;
            }
            int par = source_part(world, p);
            // A part standing on the intact building fell with it and stays hidden, as does one
            // with no parent at all.
            if (par < 0 || par == bd->intact) {
                continue;
            }
            const mech3d_part *pp = &world->parts[par];
            if (pp->hidden && pp->piece != 2) {
                continue;
            }
            if (p->piece == 0) {
                p->hidden = 0;
                clist_stamp(s, i);
            } else {
                // The value 2 means already thrown. It is set whether or not debris could be made,
                // so a piece goes only once, and parts standing on it can still be revealed.
                p->piece = 2;
                throw_piece(s, i);
            }
            changed = true;
        }
    }
}

// Replaces a building's intact part by its rubble. Hiding comes first and revealing second,
// because reveal_rubble judges each part by whether its parent is hidden.
void building_swap(msim_state *s, int b)
{
    if (!s->bld || b < 0 || b >= s->building_count) {
        return;
    }
    msim_bld *bd = &s->bld[b];
    // Set before the world is looked at, so that the building counts as destroyed even without
    // one, and is_destroyed_intact already knows it during the reveal.
    bd->hp = 0;
    mech3d_repr *world = s->world_parts;
    if (!world || bd->intact < 0 || bd->intact >= world->part_count) {
        return;
    }
    if (s->paths) {
        world3d_paths_destroyed(s->paths, world, bd->intact, bd->destroyed);
    }
    mech3d_part *intact = &world->parts[bd->intact];
    intact->hidden = 1;
    for (bool changed = true; changed;) {
        changed = false;
        for (int i = 0; i < world->part_count; i++) {
            mech3d_part *p = &world->parts[i];
            if (p->hidden || kz7_stricmp(p->source, intact->source) != 0) {
                continue;
            }
            int par = source_part(world, p);
            // The rubble is still hidden here but about to appear, so what stands on it is not
            // hidden on its account. Parts only ever go from shown to hidden in this loop, so it
            // ends.
            if (par >= 0 && par != bd->destroyed && world->parts[par].hidden && world->parts[par].piece != 2) {
                p->hidden = 1;
                changed = true;
            }
        }
    }
    if (bd->destroyed >= 0 && bd->destroyed < world->part_count) {
        reveal_rubble(s, b);
    }
}

// Buildings standing on destroyed ones fall with them.
static void building_cascade(msim_state *s)
{
    const mech3d_repr *world = s->world_parts;
    for (bool changed = true; changed;) {
        changed = false;
        for (int b = 0; b < s->building_count; b++) {
            msim_bld *bd = &s->bld[b];
            // Indestructible buildings are not exempt: their special value is above 0, so they
            // fall too when what they stand on is gone.
            if (bd->hp <= 0 || bd->intact < 0 || bd->intact >= world->part_count) {
                continue;
            }
            const mech3d_part *p = &world->parts[bd->intact];
            for (int o = 0; o < s->building_count; o++) {
                const msim_bld *ob = &s->bld[o];
                if (o == b || ob->hp >= 1 || ob->intact < 0 || ob->intact >= world->part_count) {
                    continue;
                }
                const mech3d_part *op = &world->parts[ob->intact];
                if (p->parent != op->index || kz7_stricmp(p->source, op->source) != 0) {
                    continue;
                }
                // This marks b as destroyed, which can bring down buildings standing on it; the
                // outer loop runs again to find them. Buildings that fall this way are logged but
                // not added to the destroyed count, and get no effect of their own.
                building_swap(s, b);
                char line[160];
                snprintf(line, sizeof line, "%6.1fs %s (%s) destroyed with %s", static_cast<double>(s->now) / 1000.0,
                         bd->name, bd->label, ob->label);
                msim_log(s, line);
                changed = true;
                break;
            }
        }
    }
}

void building_damage(msim_state *s, int b, float amount, int attacker, const float point[3])
{
    if (!s->bld || b < 0 || b >= s->building_count) {
        return;
    }
    msim_bld *bd = &s->bld[b];
    // KZ7_DAMAGE_LOG: every damage event, buildings included.
    if (getenv("KZ7_DAMAGE_LOG")) {
        printf("damage structure %s by %s %.3f\n", bd->name, attacker_name(s, attacker), static_cast<double>(amount));
    }
    if (bd->hp <= 0) {
        return;
    }
    if (bd->hp != MSIM_BLD_SOLID) {
        // The amount is cut to whole points: 10 points less 4.7 leaves 6, and 0.9 does nothing.
        // The difference is taken in 64 bits and held in range. The upper limit stops a negative
        // amount from reaching the special value that would make the building indestructible.
        int64_t hp = static_cast<int64_t>(bd->hp) - sim_trunc_sat(amount);
        bd->hp = static_cast<int32_t>(hp < INT32_MIN ? INT32_MIN : (hp >= MSIM_BLD_SOLID ? MSIM_BLD_SOLID - 1 : hp));
    }
    // KZ7_BLD_TRACE: hits on buildings and what a destruction shows.
    const char *trace = getenv("KZ7_BLD_TRACE");
    if (trace) {
        fprintf(stderr, "bld hit %s (%s) %.1f -> hp %d at %.0f,%.0f,%.0f by %d\n", bd->name, bd->label,
                static_cast<double>(amount), bd->hp, static_cast<double>(point[0]), static_cast<double>(point[1]),
                static_cast<double>(point[2]), attacker);
    }
    if (bd->hp >= 1) {
        return;
    }
    building_swap(s, b);
    if (s->world_parts) {
        building_cascade(s);
    }
    bd = &s->bld[b];
    // The upper half of the low type byte selects the effect: 0xB gives effect 13 without debris,
    // any other value effect 3 with debris.
    if ((bd->type & 0xF0) == 0xB0) {
        effect(s, 13, point, 0);
    } else {
        effect(s, 3, point, 1);
        spawn_debris(s, point);
    }
    s->buildings_destroyed++;
    // Only flags are raised here. The collision model still contains the fallen part until it is
    // built again.
    s->bld_changed = 1;
    s->rebuild = 1;
    char line[128];
    snprintf(line, sizeof line, "%6.1fs %s (%s) destroyed", static_cast<double>(s->now) / 1000.0, bd->name,
             bd->label);
    msim_log(s, line);
    const mech3d_repr *world = s->world_parts;
    if (trace && world && bd->intact < world->part_count) {
        const char *source = world->parts[bd->intact].source;
        fprintf(stderr, "bld shown %s after %d:", source, b);
        for (int i = 0; i < world->part_count; i++) {
            if (!world->parts[i].hidden && kz7_stricmp(world->parts[i].source, source) == 0) {
                fprintf(stderr, " %s/%d", world->parts[i].name, world->parts[i].index);
            }
        }
        fprintf(stderr, "\n");
    }
}

void msim_damage_building(msim_state *s, int b, float amount)
{
    // This damage counts as the player's, and the effects of a destruction appear at the world's
    // origin.
    static const float origin[3] = {0.0f, 0.0f, 0.0f};
    if (s->bld && b >= 0 && b < s->building_count) {
        building_damage(s, b, amount, -1, origin);
    }
}

// The building owning the last contact part, -1 none.
static int impact_building(const msim_state *s)
{
    // Depends on the global contact part, so it must be called before another contact replaces it.
    // The building number is checked again because the map dates from the last build of the model.
    const msim_terrain *t = s->terrain;
    if (!t || !t->bld_of_part || g_impact_part < 0 || g_impact_part >= t->part_count) {
        return -1;
    }
    int b = t->bld_of_part[g_impact_part];
    return b >= 0 && b < s->building_count ? b : -1;
}

void msim_impact_damage(msim_state *s, int attacker, float speed)
{
    // Negated so that a NaN speed does nothing either. At a speed of 50 the damage is 46.948 *
    // 0.15123692, about 7.1, and is cut to 7; up to a speed of about 9.66 it comes out as 0.
    if (!(speed > 3.0517578f)) {
        return;
    }
    int b = impact_building(s);
    if (b >= 0) {
        building_damage(s, b, static_cast<float>(sim_trunc_sat((speed - 3.0517578f) * 0.15123692f)), attacker,
                        g_impact_at);
    }
}

int msim_impact_destructible(const msim_state *s)
{
    // Asks only whether the part hit belongs to a building, so it also holds for indestructible
    // ones.
    return impact_building(s) >= 0;
}

// The centre of the building's local box, turned and moved into the world; 0 for one that is
// destroyed or hidden. A part without geometry gives its bare position.
int thing_point(const msim_state *s, int b, float out[3])
{
    const mech3d_repr *world = s->world_parts;
    if (!s->bld || b < 0 || b >= s->building_count || !world) {
        return 0;
    }
    const msim_bld *bd = &s->bld[b];
    if (bd->hp <= 0 || bd->intact < 0 || bd->intact >= world->part_count || world->parts[bd->intact].hidden) {
        return 0;
    }
    const mech3d_part *p = &world->parts[bd->intact];
    float c[3] = {0.0f, 0.0f, 0.0f};
    if (has_geometry(p)) {
        const wtb_object *m = &p->model.objects[0];
        float lo[3] = {1e30f, 1e30f, 1e30f}, hi[3] = {-1e30f, -1e30f, -1e30f};
        for (int v = 0; v < m->nvertices; v++) {
            const float l[3] = {static_cast<float>(m->vertices[v].x), static_cast<float>(m->vertices[v].y),
                                static_cast<float>(m->vertices[v].z)};
            for (int a = 0; a < 3; a++) {
                lo[a] = l[a] < lo[a] ? l[a] : lo[a];
                hi[a] = l[a] > hi[a] ? l[a] : hi[a];
            }
        }
        float box_c[3] = {(lo[0] + hi[0]) * 0.5f, (lo[1] + hi[1]) * 0.5f, (lo[2] + hi[2]) * 0.5f};
        if (p->has_matrix) {
            for (int i = 0; i < 3; i++) {
                c[i] = (p->matrix[i * 3] * box_c[0] + p->matrix[i * 3 + 1] * box_c[1]) + p->matrix[i * 3 + 2] * box_c[2];
            }
        } else {
            float sh, ch;
            sim_sincosf(p->yaw * 3.1415927f / 180.0f, &sh, &ch);
            // The same turn as in part_xf_vertex: at a yaw of 90 degrees a local centre of (100,
            // 50, 0) becomes (0, 50, -100) before the position is added.
            c[0] = box_c[0] * ch + box_c[2] * sh;
            c[1] = box_c[1];
            c[2] = -box_c[0] * sh + box_c[2] * ch;
        }
    }
    for (int a = 0; a < 3; a++) {
        out[a] = static_cast<float>(p->pos[a]) + c[a];
    }
    return 1;
}

int msim_thing_point(const msim_state *s, int b, float out[3])
{
    return thing_point(s, b, out);
}

int msim_thing_sphere(const msim_state *s, int b, float centre[3], float *radius)
{
    float pt[3], lo[3], hi[3];
    // Called only to learn whether the building still stands; its point is not used. The sphere is
    // centred on the world box instead, so for a turned building the centre can differ from
    // msim_thing_point.
    if (!thing_point(s, b, pt)) {
        return 0;
    }
    const mech3d_part *p = &s->world_parts->parts[s->bld[b].intact];
    if (part_box(p, lo, hi) != 0) {
        return 0;
    }
    for (int a = 0; a < 3; a++) {
        centre[a] = (lo[a] + hi[a]) * 0.5f;
    }
    part_xf xf;
    part_xf_init(p, &xf);
    const wtb_object *m = &p->model.objects[0];
    // The radius reaches to the farthest vertex and not to the box corners, so the sphere is no
    // larger than this centre requires.
    float far = 0.0f;
    for (int v = 0; v < m->nvertices; v++) {
        float w[3];
        part_xf_vertex(&xf, m->vertices[v].x, m->vertices[v].y, m->vertices[v].z, w);
        float d = dist3(w, centre);
        far = d > far ? d : far;
    }
    *radius = far;
    return 1;
}
