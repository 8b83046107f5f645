// msim_collision -- collision, sight and ground queries, ray tests against world parts, move tests.
#include "msim_internal.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mech3d.h"

static const float BIG = 3.4e38f;

// ---------------------------------------------------------------------------
// Collision, line-of-sight and ground queries over the collision model

int probe_unit_hit = -2;

void eseg_set(eseg *g, const float a[3], const float b[3])
{
    for (int i = 0; i < 3; i++) {
        g->start[i] = a[i];
        g->end[i] = b[i];
        g->delta[i] = b[i] - a[i];
    }
    const float *d = g->delta;
    g->length = sqrtf(d[2] * d[2] + (d[0] * d[0] + d[1] * d[1]));
    for (int i = 0; i < 3; i++) {
        g->dir[i] = g->length > 0.0f ? d[i] / g->length : 0.0f;
    }
}

static void eseg_clip(eseg *g, float t)
{
    for (int i = 0; i < 3; i++) {
        g->end[i] = g->start[i] + g->dir[i] * t;
        g->delta[i] = g->end[i] - g->start[i];
    }
    g->length = t;
}

int eseg_slab(const eseg *g, const float box[6], float *t, int *axis)
{
    float entry = -BIG, exit = BIG;
    int ax = 0;
    for (int a = 0; a < 3; a++) {
        float e = g->dir[a], lo = box[2 * a], hi = box[2 * a + 1], s = g->start[a];
        if (fabsf(e) < 1e-7f) {
            if (!(lo <= s && s <= hi)) {
                return 0;
            }
            continue;
        }
        float t1 = (lo - s) / e, t2 = (hi - s) / e;
        float near = t1 < t2 ? t1 : t2, far = t1 < t2 ? t2 : t1;
        if (near > entry) {
            entry = near;
            ax = a;
        }
        if (far < exit) {
            exit = far;
        }
    }
    if (entry > exit) {
        return 0;
    }
    if (entry < 0.0f) {
        entry = 0.0f;
    }
    if (entry > (g->length < exit ? g->length : exit)) {
        return 0;
    }
    *t = entry;
    *axis = ax;
    return 1;
}

float eseg_sphere(const float sphere[4], const eseg *g)
{
    float r = sphere[3];
    if (r < 1e-7f) {
        return BIG;
    }
    const float d[3] = {sphere[0] - g->start[0], sphere[1] - g->start[1], sphere[2] - g->start[2]};
    float c = dot3(d, d) - r * r;
    if (c < 0.0f) {
        return 10.0f;
    }
    if (!(g->length > 0.0f)) {
        return BIG; // a segment of no length meets nothing outside
    }
    float b = dot3(d, g->delta) / g->length;
    if (b < 0.0f || b * b - c < 0.0f) {
        return BIG;
    }
    float t = b - r;
    if (t < 0.0f) {
        return 0.0f;
    }
    return t >= g->length ? BIG : t;
}

int dos_broad_reject(const float sphere[4], const float a[3], const float b[3])
{
    double d[3] = {static_cast<double>(sphere[0]) - a[0], static_cast<double>(sphere[1]) - a[1],
                   static_cast<double>(sphere[2]) - a[2]};
    double r = sphere[3];
    if (r * r > d[0] * d[0] + d[1] * d[1] + d[2] * d[2]) {
        return 0;
    }
    double e = (static_cast<double>(b[0]) - a[0]) * d[0] + (static_cast<double>(b[1]) - a[1]) * d[1];
    double f = (static_cast<double>(b[2]) - a[2]) * d[2];
    if (e < 0.0 && f < 0.0) {
        return 1;
    }
    if (e >= 0.0 && f >= 0.0) {
        return 0;
    }
    return e + f < 0.0;
}

int cpoly_in(const msim_cpoly *p, int u, int w, float pu, float pw)
{
    int n = p->n;
    if (n < 3) {
        return 0;
    }
    bool ule = false, ugt = false, wle = false, wgt = false;
    for (int i = n - 1; i >= 0 && !(ule && ugt && wle && wgt); i--) {
        if (p->v[i][u] <= pu) {
            ule = true;
        } else {
            ugt = true;
        }
        if (p->v[i][w] <= pw) {
            wle = true;
        } else {
            wgt = true;
        }
    }
    if (!(ule && ugt && wle && wgt)) {
        return 0;
    }
    bool left = false, right = false;
    for (int j = n - 1; j >= 0; j--) {
        const float *C = p->v[j];
        const float *P = p->v[(j + 1) % n];
        if (C[w] == pw) {
            if (P[w] == pw) {
                float lo = P[u] < C[u] ? P[u] : C[u], hi = P[u] < C[u] ? C[u] : P[u];
                return pu >= lo && pu <= hi;
            }
            continue;
        }
        if (!((C[w] > pw && pw >= P[w]) || (C[w] < pw && pw <= P[w]))) {
            continue;
        }
        int side; // 1 left, -1 right
        if (pu > C[u] && pu > P[u]) {
            side = 1;
        } else if (pu < C[u] && pu < P[u]) {
            side = -1;
        } else {
            float x = C[u] + truncf((P[u] - C[u]) * (pw - C[w]) / (P[w] - C[w]));
            if (pu == x) {
                return 1;
            }
            side = pu > x ? 1 : -1;
        }
        bool &same = side > 0 ? left : right;
        bool &other = side > 0 ? right : left;
        if (same) {
            return 0;
        }
        if (other) {
            return 1;
        }
        same = true;
    }
    return 0;
}

int eseg_poly(const msim_cpoly *p, eseg *g, float normal[3])
{
    const float *n = p->fnormal;
    float nd = dot3(n, g->dir);
    if (nd >= 0.0f || p->n < 3) {
        return 0;
    }
    const float rel[3] = {g->start[0] - p->v[0][0], g->start[1] - p->v[0][1], g->start[2] - p->v[0][2]};
    float o = dot3(rel, n);
    if (o < 1e-7f || o / nd > -1e-7f) {
        return 0;
    }
    float t = -o / nd;
    if (t > g->length) {
        return 0;
    }
    float hit[3];
    for (int i = 0; i < 3; i++) {
        hit[i] = g->start[i] + g->dir[i] * t;
    }
    float ax = fabsf(n[0]), ay = fabsf(n[1]), az = fabsf(n[2]);
    int u, w;
    if (ay > ax && ay > az) {
        u = 0;
        w = 2;
    } else if (ax > az) {
        u = 1;
        w = 2;
    } else {
        u = 0;
        w = 1;
    }
    if (!cpoly_in(p, u, w, hit[u], hit[w])) {
        return 0;
    }
    eseg_clip(g, t);
    memcpy(normal, n, 3 * sizeof(float));
    return 1;
}

int qt_seg(const msim_terrain *t, int node, eseg *g, float normal[3])
{
    if (!t || node < 0 || node >= t->qt_count) {
        return 0;
    }
    const msim_qt_node *q = &t->qt_nodes[node];
    float te;
    int ax;
    if (!eseg_slab(g, q->box, &te, &ax)) {
        return 0;
    }
    if (q->child[0] < 0 && q->child[1] < 0 && q->child[2] < 0 && q->child[3] < 0) {
        for (int i = 0; i < q->item_count; i++) {
            if (eseg_poly(&t->polys[t->qt_items[q->first_item + i]], g, normal)) {
                return 1;
            }
        }
        return 0;
    }
    float best = 2147483648.0f;
    eseg best_seg = *g;
    float best_n[3] = {0.0f, 1.0f, 0.0f};
    for (int c = 0; c < 4; c++) {
        eseg copy = *g;
        float n[3];
        if (q->child[c] >= 0 && qt_seg(t, q->child[c], &copy, n) && copy.length < best) {
            best = copy.length;
            best_seg = copy;
            memcpy(best_n, n, sizeof n);
        }
    }
    if (!(best < 2147483648.0f)) {
        return 0;
    }
    *g = best_seg;
    memcpy(normal, best_n, sizeof best_n);
    return 1;
}

int qt_ground(const msim_terrain *t, int node, float x, float z, float *height, const float **normal)
{
    if (!t || node < 0 || node >= t->qt_count) {
        return 0;
    }
    const msim_qt_node *q = &t->qt_nodes[node];
    if (x < q->box[0] || x > q->box[1] || z < q->box[4] || z > q->box[5]) {
        return 0;
    }
    *height = 0.0f;
    *normal = nullptr;
    if (q->child[0] >= 0 || q->child[1] >= 0 || q->child[2] >= 0 || q->child[3] >= 0) {
        for (int c = 0; c < 4; c++) {
            if (qt_ground(t, q->child[c], x, z, height, normal)) {
                return 1;
            }
        }
        *height = 0.0f;
        *normal = nullptr;
        return 1;
    }
    for (int i = 0; i < q->item_count; i++) {
        const msim_cpoly *p = &t->polys[t->qt_items[q->first_item + i]];
        if (p->inormal[1] <= 0 || !cpoly_in(p, 0, 2, x, z)) {
            continue;
        }
        int64_t dx = static_cast<int64_t>(sim_round_sat(x)) - sim_round_sat(p->v[0][0]);
        int64_t dz = static_cast<int64_t>(sim_round_sat(z)) - sim_round_sat(p->v[0][2]);
        int64_t h = sim_round_sat(p->v[0][1]) - (p->inormal[0] * dx + p->inormal[2] * dz) / p->inormal[1];
        *height = static_cast<float>(h);
        *normal = p->fnormal;
        return 1;
    }
    return 1;
}

// A cell index from a coordinate: clamped in floating point before it is
// converted, so that a far or NaN point gives a cell of the grid.
int cell_floor(float v, float origin, float cell, int n)
{
    float f = floorf((v - origin) / cell);
    if (!(f >= 0.0f)) {
        return 0;
    }
    if (f > static_cast<float>(n - 1)) {
        return n - 1;
    }
    return static_cast<int>(f);
}

static bool gather_one(msim_terrain *t, int k, int32_t *out, int *n)
{
    int p = t->cobjs[k].part;
    if (t->stamps[p] == t->stamp) {
        return true;
    }
    if (*n >= MSIM_GATHER_MAX) {
        return false;
    }
    t->stamps[p] = t->stamp;
    out[(*n)++] = k;
    return true;
}

// A new query stamp. It wraps after 2^32 queries; the stamps are cleared once then.
void clist_new_stamp(msim_terrain *t)
{
    t->stamp = static_cast<int32_t>(static_cast<uint32_t>(t->stamp) + 1u);
    if (t->stamp == 0) {
        memset(t->stamps, 0, static_cast<size_t>(t->part_count > 0 ? t->part_count : 1) * sizeof(int32_t));
        t->stamp = 1;
    }
}

int clist_near(msim_state *s, float x0, float z0, float x1, float z1, int32_t *out)
{
    msim_terrain *t = s->terrain;
    if (!t || t->cobj_count <= 0) {
        return 0;
    }
    if (x0 > x1) {
        std::swap(x0, x1);
    }
    if (z0 > z1) {
        std::swap(z0, z1);
    }
    clist_new_stamp(t);
    int n = 0;
    bool room = true;
    if (t->cells) {
        int cz0 = cell_floor(z0, t->origin_z, t->cell, t->grid_h), cz1 = cell_floor(z1, t->origin_z, t->cell, t->grid_h);
        int cx0 = cell_floor(x0, t->origin_x, t->cell, t->grid_w), cx1 = cell_floor(x1, t->origin_x, t->cell, t->grid_w);
        for (int cz = cz0; cz <= cz1 && room; cz++) {
            for (int cx = cx0; cx <= cx1 && room; cx++) {
                const msim_cell *c = &t->cells[cx + static_cast<size_t>(cz) * t->grid_w];
                for (int i = 0; i < c->count && room; i++) {
                    room = gather_one(t, c->items[i], out, &n);
                }
            }
        }
    }
    for (int i = 0; i < t->always_count && room; i++) {
        room = gather_one(t, t->always[i], out, &n);
    }
    std::sort(out, out + n);
    return n;
}

// A moving polygon object: its mesh's faces built on the fly, the first hit counting.
static bool moving_poly_hit(const mech3d_part *p, eseg *w, float n[3])
{
    const wtb_object *m = &p->model.objects[0];
    for (int f = 0; f < m->nfaces; f++) {
        float fn[3];
        if (m->faces[f].count < 3 || !eng_poly_normal(p, f, fn)) {
            continue;
        }
        msim_cpoly poly;
        cpoly_fill(&poly, p, f, fn);
        if (eseg_poly(&poly, w, n)) {
            return true;
        }
    }
    return false;
}

// One candidate of clist_seg: true on a hit with its distance and normal.
static bool cobj_seg(msim_state *s, const msim_cobj *o, const eseg *seg, float d, const float box[6],
                     const float sph[4], float *e, float n[3])
{
    msim_terrain *t = s->terrain;
    eseg w = *seg;
    n[0] = 0.0f;
    n[1] = 1.0f;
    n[2] = 0.0f;
    switch (o->kind) {
    case 5:
        if (o->moving || o->qt_root < 0 || !qt_seg(t, o->qt_root, &w, n)) {
            return false;
        }
        *e = w.length;
        return true;
    case 2:
    case 7:
        if (o->moving) {
            if (!moving_poly_hit(&s->world_parts->parts[o->part], &w, n)) {
                return false;
            }
        } else {
            int i = 0;
            while (i < o->poly_count && !eseg_poly(&t->polys[o->first_poly + i], &w, n)) {
                i++;
            }
            if (i == o->poly_count) {
                return false;
            }
        }
        *e = w.length;
        return true;
    case 0:
    case 1: {
        float te;
        int ax;
        if (!eseg_slab(&w, box, &te, &ax)) {
            return false;
        }
        *e = te;
        eseg_clip(&w, te);
        n[0] = n[1] = n[2] = 0.0f;
        n[ax] = w.delta[ax] > 0.0f ? -1.0f : 1.0f;
        return true;
    }
    default: {
        if (d > 0.0f) {
            eseg_clip(&w, d);
            *e = d;
        } else {
            *e = w.length;
        }
        const float *hp = d == 10.0f ? w.start : w.end;
        float v[3] = {hp[0] - sph[0], hp[1] - sph[1], hp[2] - sph[2]};
        float len = sqrtf(dot3(v, v));
        if (len > 0.0f) {
            for (int i = 0; i < 3; i++) {
                n[i] = v[i] / len;
            }
        }
        return true;
    }
    }
}

int clist_seg(msim_state *s, const float a[3], const float b[3], int mode, float *t_out, float normal[3],
              int *object)
{
    msim_terrain *t = s->terrain;
    if (!t || t->cobj_count <= 0 || !s->world_parts) {
        return 0;
    }
    eseg seg;
    eseg_set(&seg, a, b);
    if (!(seg.length > 0.0f)) {
        return 0;
    }
    int32_t cand[MSIM_GATHER_MAX];
    int count = clist_near(s, a[0], a[2], b[0], b[2], cand);
    float best = BIG;
    int best_o = -1;
    float best_n[3] = {0.0f, 1.0f, 0.0f};
    for (int i = 0; i < count; i++) {
        const msim_cobj *o = &t->cobjs[cand[i]];
        float box[6], sph[4];
        if ((mode == 1 || mode == 2) && o->kind == 6) {
            continue;
        }
        if (!cobj_now(s, o, box, sph) || destroyed_building(s, o->part)) {
            continue;
        }
        if (mode == 2 && dos_broad_reject(sph, a, b)) {
            continue;
        }
        float d = eseg_sphere(sph, &seg);
        float e, n[3];
        if (!(d < best) || !cobj_seg(s, o, &seg, d, box, sph, &e, n)) {
            continue;
        }
        if (e < best || mode == 1) {
            best = e;
            best_o = cand[i];
            memcpy(best_n, n, sizeof n);
        }
    }
    if (best_o < 0) {
        return 0;
    }
    *t_out = best;
    memcpy(normal, best_n, sizeof best_n);
    *object = best_o;
    return 1;
}

// The height one candidate gives under (x, z): false when it gives none.
static bool cobj_ground(msim_state *s, const msim_cobj *o, float x, float z, float *h, float n[3])
{
    const msim_terrain *t = s->terrain;
    const float *pn = nullptr;
    n[0] = 0.0f;
    n[1] = 1.0f;
    n[2] = 0.0f;
    float box[6], sph[4];
    if (o->kind == 5 && !o->moving) {
        if (!qt_ground(t, o->qt_root, x, z, h, &pn)) {
            return false;
        }
    } else if (o->kind == 5) {
        if (!cobj_now(s, o, box, sph)) {
            return false;
        }
        float xs = x - ((box[0] + box[1]) - (o->box[0] + o->box[1])) * 0.5f;
        float zs = z - ((box[4] + box[5]) - (o->box[4] + o->box[5])) * 0.5f;
        if (!qt_ground(t, o->qt_root, xs, zs, h, &pn)) {
            return false;
        }
        *h = *h + (box[2] - o->box[2]);
    } else if (o->kind == 0) {
        if (!cobj_now(s, o, box, sph) || !(x >= box[0] && x <= box[1] && z >= box[4] && z <= box[5])) {
            return false;
        }
        *h = box[3];
    } else {
        return false;
    }
    if (pn) {
        memcpy(n, pn, 3 * sizeof(float));
    }
    return true;
}

float msim_ground_n(msim_state *s, float x, float z, float y, float normal[3])
{
    static const float up[3] = {0.0f, 1.0f, 0.0f};
    if (normal) {
        memcpy(normal, up, sizeof up);
    }
    msim_terrain *t = s->terrain;
    if (!t || t->cobj_count <= 0) {
        return 0.0f;
    }
    int32_t cand[MSIM_GATHER_MAX];
    int count = clist_near(s, x, z, x, z, cand);
    bool have_in = false, have_below = false;
    float in_h = 0.0f, below_h = 0.0f, in_n[3], below_n[3];
    for (int i = 0; i < count; i++) {
        float h, n[3];
        if (!cobj_ground(s, &t->cobjs[cand[i]], x, z, &h, n)) {
            continue;
        }
        if (y - 1000.0f < h && h < y + 1000.0f && (!have_in || h > in_h)) {
            have_in = true;
            in_h = h;
            memcpy(in_n, n, sizeof n);
        }
        if (h < y && (!have_below || h > below_h)) {
            have_below = true;
            below_h = h;
            memcpy(below_n, n, sizeof n);
        }
    }
    if (!have_in && !have_below) {
        return 0.0f;
    }
    if (normal) {
        memcpy(normal, have_in ? in_n : below_n, 3 * sizeof(float));
    }
    return have_in ? in_h : below_h;
}

float msim_ground(msim_state *s, float x, float z, float y)
{
    return msim_ground_n(s, x, z, y, nullptr);
}

// Double-sided ray-triangle test on the unnormalised delta: the fraction, or -1.
static float tri_hit(const float o[3], const float d[3], const float v0[3], const float v1[3], const float v2[3])
{
    float e1[3], e2[3], sv[3];
    for (int i = 0; i < 3; i++) {
        e1[i] = v1[i] - v0[i];
        e2[i] = v2[i] - v0[i];
        sv[i] = o[i] - v0[i];
    }
    const float p[3] = {d[1] * e2[2] - d[2] * e2[1], d[2] * e2[0] - d[0] * e2[2], d[0] * e2[1] - d[1] * e2[0]};
    float det = dot3(e1, p);
    if (fabsf(det) < 1e-6f) {
        return -1.0f;
    }
    float inv = 1.0f / det;
    float u = dot3(sv, p) * inv;
    if (u < 0.0f || u > 1.0f) {
        return -1.0f;
    }
    const float q[3] = {sv[1] * e1[2] - sv[2] * e1[1], sv[2] * e1[0] - sv[0] * e1[2], sv[0] * e1[1] - sv[1] * e1[0]};
    float v = dot3(d, q) * inv;
    if (v < 0.0f || u + v > 1.0f) {
        return -1.0f;
    }
    float t = dot3(e2, q) * inv;
    return t >= 0.0f && t <= 1.0f ? t : -1.0f;
}

// The smallest fraction at which start..start+delta meets the part's mesh (2
// when none); with `any` set the first hit ends the search.
static float mesh_hit(const mech3d_part *part, const float start[3], const float delta[3], bool any)
{
    float best = 2.0f;
    if (!part || part->model.count <= 0) {
        return best;
    }
    const wtb_object *m = &part->model.objects[0];
    if (m->nvertices <= 0) {
        return best;
    }
    // Every vertex is placed once; the fans then index the placed copies.
    enum { ON_STACK = 256 };
    float stack[ON_STACK][3];
    float(*w)[3] = m->nvertices <= ON_STACK ? stack
                                            : static_cast<float(*)[3]>(malloc(m->nvertices * sizeof(float[3])));
    if (!w) {
        return best;
    }
    part_xf xf;
    part_xf_init(part, &xf);
    for (int i = 0; i < m->nvertices; i++) {
        part_xf_vertex(&xf, m->vertices[i].x, m->vertices[i].y, m->vertices[i].z, w[i]);
    }
    for (int f = 0; f < m->nfaces && !(any && best <= 1.0f); f++) {
        const wtb_face *fc = &m->faces[f];
        for (int k = 1; k + 1 < fc->count; k++) {
            float h = tri_hit(start, delta, w[fc->index[0]], w[fc->index[k]], w[fc->index[k + 1]]);
            if (h >= 0.0f && h < best) {
                best = h;
            }
        }
    }
    if (w != stack) {
        free(w);
    }
    return best;
}

int seg_mech(const mech3d_part *part, const float start[3], const float delta[3], float *t)
{
    float best = mesh_hit(part, start, delta, false);
    if (t) {
        *t = best;
    }
    if (!(best <= 1.0f)) {
        return 0;
    }
    return part->location > 0 ? part->location : 3;
}

// ---------------------------------------------------------------------------
// Ray tests against world parts through a cache: each part's placed vertices and
// fan triangles, kept while its transform stays the same, under a tree of nodes
// (a box and a cone of normals each, or a few tight cones where its normals fall
// into a few directions; split by normal first, then by place). A
// node or triangle is left out only where tri_hit cannot accept it: away from the
// segment by more than its rounding can carry a hit point, and not near-parallel
// to the segment (the bound at mesh_hit_cached). Everything else runs tri_hit on
// the same placed vertices, so the smallest fraction is the uncached test's.

struct mesh_tri {
    int32_t v[3]; // placed-vertex indices, in tri_hit's order
    double n[3];  // e1 x e2 of the float edges tri_hit forms
};

struct mesh_node {
    double lo[3], hi[3]; // box of its triangles' vertices
    double axis[3];      // unit axis of the cone of normals
    double cos_beta;     // cosine and sine of the cone's half-angle (sine above 1: no cone)
    double sin_beta;
    double edge;         // largest edge component of its triangles
    double area;         // smallest |e1 x e2| of its triangles
    int32_t first, count; // its triangles
    int32_t child;       // first of its two children (the second follows), -1 for a leaf
    int32_t cone_first;  // its cones of normals in the part's list, when cone_count is above 0 (then
    int32_t cone_count;  // each of its triangles' normals lies in one of them, and the one cone above is unused)
};

// A cone of normals: unit axis, cosine and sine of its half-angle.
struct mesh_cone {
    double axis[3];
    double cos_beta, sin_beta;
};

enum { MESH_CONES = 8 }; // the most cones a node keeps

struct mesh_cache_part {
    int32_t state; // 0 unbuilt, 1 built
    part_placing at;   // the placing the vertices below were placed at
    float (*w)[3];     // placed vertices
    mesh_tri *tri;     // in node order; slivers from odd_first on
    int32_t tri_count;
    mesh_node *node;   // node 0 the root
    int32_t node_count;
    mesh_cone *cone;   // the nodes' cones
    int32_t cone_count, cone_room;
    int32_t odd_first; // triangles from here on (slivers) are tested on every ray
    int32_t cull;      // 0: a placed vertex is not finite, every triangle is tested
    struct mesh_memo *memo; // the last rays' answers on this placement, null until the first ray
};

// A remembered ray answer: the exact start and delta bits, whether any hit was
// enough, and the fraction found. Units repeat their aim and sight rays bit for
// bit from step to step while they stand and aim alike, and the answer is a
// function of the ray and the placed mesh alone, so a slot stays good until the
// part is placed again (mesh_part_drop frees the slots with the mesh).
struct mesh_memo_slot {
    float ray[6];
    int32_t any; // -1 for an empty slot
    float best;
};

struct mesh_memo {
    enum { SLOTS = 128 }; // direct-mapped by a hash of the ray bits
    mesh_memo_slot slot[SLOTS];
};

// A moving part's face radius about the centre of its box, for the placing it was measured at.
struct mesh_radius {
    int32_t valid;
    part_placing at;
    float c[3];
    float radius;
};

// A moving part's world box at one placing, with its vertices placed there.
struct mesh_box {
    int32_t valid;
    part_placing at;
    float lo[3], hi[3];
    float (*w)[3];     // null when there was no memory for them
    int32_t w_room;    // vertices w holds room for
    int32_t *refs;     // the vertices the part's faces name (each once), made with w
    int32_t ref_count;
};

struct msim_mesh_cache {
    const mech3d_repr *world;
    int32_t part_count;
    mesh_cache_part *parts;
    mesh_radius *radii; // per part
    mesh_box *boxes;    // per part
    shot_memo *memos;   // per ray slot
    int32_t memo_count;
    hull_note *notes;   // per unit slot
    int32_t note_count;
    aim_memo *aims;     // aim_side x aim_side, shooter slot major
    int32_t aim_side;
    uint32_t aim_stage;      // the firing stage under way, 0 none
    uint32_t aim_serial;     // the last stage's serial
    aim_sphere *spheres;     // the aim rays' candidates in the stage
    int32_t sphere_count;
    uint32_t sphere_stage;   // the stage they were found in
};

static void mesh_part_drop(mesh_cache_part *c)
{
    free(c->memo);
    free(c->w);
    free(c->tri);
    free(c->node);
    free(c->cone);
    memset(c, 0, sizeof *c);
}

void mesh_cache_free(msim_state *s)
{
    msim_mesh_cache *mc = s->mesh_cache;
    if (!mc) {
        return;
    }
    for (int i = 0; mc->parts && i < mc->part_count; i++) {
        mesh_part_drop(&mc->parts[i]);
    }
    for (int i = 0; mc->boxes && i < mc->part_count; i++) {
        free(mc->boxes[i].w);
        free(mc->boxes[i].refs);
    }
    free(mc->parts);
    free(mc->radii);
    free(mc->boxes);
    free(mc->memos);
    free(mc->notes);
    free(mc->aims);
    free(mc->spheres);
    free(mc);
    s->mesh_cache = nullptr;
}

static bool mesh_part_current(const mesh_cache_part *c, const mech3d_part *p)
{
    return part_placing_holds(&c->at, p);
}

static double mesh_len(const double n[3])
{
    return sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
}

// The cluster of normals a triangle's unit normal nv falls in: the first whose first normal is within
// about 0.01 radians of it either way, -1 none.
static int mesh_cluster_of(const double (*rep)[3], int reps, const double nv[3])
{
    for (int k = 0; k < reps; k++) {
        if (fabs(rep[k][0] * nv[0] + rep[k][1] * nv[1] + rep[k][2] * nv[2]) >= 1.0 - 5e-5) {
            return k;
        }
    }
    return -1;
}

// Where the normals of node b's triangles fall into at most MESH_CONES tight clusters (as on ground made
// of a few slopes), a cone for each in the part's list: true then, and the node is split by place alone,
// every node under it keeping cones as tight.
static bool mesh_node_cones(mesh_cache_part *c, const double (*unit)[3], const int32_t *order, mesh_node *b)
{
    double rep[MESH_CONES][3], sum[MESH_CONES][3];
    int reps = 0;
    for (int32_t i = b->first; i < b->first + b->count; i++) {
        const double *nv = unit[order[i]];
        int k = mesh_cluster_of(rep, reps, nv);
        if (k < 0) {
            if (reps == MESH_CONES) {
                return false;
            }
            k = reps++;
            memcpy(rep[k], nv, sizeof rep[k]);
            memset(sum[k], 0, sizeof sum[k]);
        }
        const double sign = rep[k][0] * nv[0] + rep[k][1] * nv[1] + rep[k][2] * nv[2] < 0.0 ? -1.0 : 1.0;
        for (int a = 0; a < 3; a++) {
            sum[k][a] += sign * nv[a];
        }
    }
    if (c->cone_count + reps > c->cone_room) {
        const int32_t room = std::max(c->cone_room * 2, c->cone_count + reps + 64);
        mesh_cone *grown = static_cast<mesh_cone *>(realloc(c->cone, static_cast<size_t>(room) * sizeof(mesh_cone)));
        if (!grown) {
            return false; // the one cone serves
        }
        c->cone = grown;
        c->cone_room = room;
    }
    mesh_cone *cone = c->cone + c->cone_count;
    for (int k = 0; k < reps; k++) {
        const double slen = mesh_len(sum[k]);
        for (int a = 0; a < 3; a++) {
            cone[k].axis[a] = sum[k][a] / slen;
        }
        cone[k].cos_beta = 1.0;
    }
    for (int32_t i = b->first; i < b->first + b->count; i++) {
        const double *nv = unit[order[i]];
        const int k = mesh_cluster_of(rep, reps, nv);
        const double *x = cone[k].axis;
        cone[k].cos_beta = std::min(cone[k].cos_beta, fabs(nv[0] * x[0] + nv[1] * x[1] + nv[2] * x[2]));
    }
    for (int k = 0; k < reps; k++) {
        cone[k].cos_beta -= 1e-9;
        cone[k].sin_beta = sqrt(1.0 - cone[k].cos_beta * cone[k].cos_beta) + 1e-9;
    }
    b->cone_first = c->cone_count;
    b->cone_count = reps;
    c->cone_count += reps;
    return true;
}

// Builds node `at` over triangles order[first .. first + count) of `all`, then its
// children: split at the median of the widest spread of normals while they point
// apart and fall into more directions than a node keeps cones, else of centres
// while more than a few are left.
static void mesh_node_build(mesh_cache_part *c, const mesh_tri *all, const double (*centre)[3],
                            const double (*unit)[3], int32_t *order,
                            int32_t at, int32_t first, int32_t count)
{
    enum { LEAF = 8 };
    mesh_node &b = c->node[at];
    b.first = first;
    b.count = count;
    b.child = -1;
    b.edge = 0.0;
    b.area = 1e300;
    const double *n0 = all[order[first]].n;
    double sum[3] = {0.0, 0.0, 0.0};
    double clo[3], chi[3], nlo[3], nhi[3];
    for (int a = 0; a < 3; a++) {
        b.lo[a] = clo[a] = nlo[a] = 1e300;
        b.hi[a] = chi[a] = nhi[a] = -1e300;
    }
    for (int32_t i = first; i < first + count; i++) {
        const mesh_tri &t = all[order[i]];
        const float *v0 = c->w[t.v[0]];
        for (int k = 0; k < 3; k++) {
            const float *v = c->w[t.v[k]];
            for (int a = 0; a < 3; a++) {
                b.lo[a] = std::min(b.lo[a], static_cast<double>(v[a]));
                b.hi[a] = std::max(b.hi[a], static_cast<double>(v[a]));
                if (k > 0) {
                    b.edge = std::max(b.edge, fabs(static_cast<double>(v[a] - v0[a])));
                }
            }
        }
        const double len = mesh_len(t.n);
        const double sign = t.n[0] * n0[0] + t.n[1] * n0[1] + t.n[2] * n0[2] < 0.0 ? -1.0 : 1.0;
        b.area = std::min(b.area, len);
        for (int a = 0; a < 3; a++) {
            const double nv = sign * t.n[a] / len;
            sum[a] += nv;
            nlo[a] = std::min(nlo[a], nv);
            nhi[a] = std::max(nhi[a], nv);
            clo[a] = std::min(clo[a], centre[order[i]][a]);
            chi[a] = std::max(chi[a], centre[order[i]][a]);
        }
    }
    const double slen = mesh_len(sum);
    b.cos_beta = 1.0;
    for (int a = 0; a < 3; a++) {
        b.axis[a] = slen > 0.0 ? sum[a] / slen : 0.0;
    }
    for (int32_t i = first; i < first + count; i++) {
        const double *n = all[order[i]].n;
        b.cos_beta = std::min(b.cos_beta, fabs(n[0] * b.axis[0] + n[1] * b.axis[1] + n[2] * b.axis[2]) / mesh_len(n));
    }
    b.cos_beta = slen > 0.0 ? b.cos_beta - 1e-9 : -1.0;
    b.sin_beta = b.cos_beta > 0.0 ? sqrt(1.0 - b.cos_beta * b.cos_beta) + 1e-9 : 2.0;
    b.cone_first = 0;
    b.cone_count = 0;
    const bool few = count > 1 && mesh_node_cones(c, unit, order, &b);

    int axis = 0;
    double spread = 0.0;
    bool by_normal = false;
    for (int a = 0; a < 3 && count > 1 && !few; a++) {
        if (nhi[a] - nlo[a] > spread) {
            spread = nhi[a] - nlo[a];
            axis = a;
        }
    }
    if (spread > 0.02) {
        by_normal = true;
    } else {
        spread = 0.0;
        for (int a = 0; a < 3 && count > LEAF; a++) {
            if (chi[a] - clo[a] > spread) {
                spread = chi[a] - clo[a];
                axis = a;
            }
        }
    }
    if (!(spread > 0.0)) {
        return;
    }
    auto key = [&](int32_t k) {
        if (!by_normal) {
            return centre[k][axis];
        }
        const double *n = all[k].n;
        const double sign = n[0] * n0[0] + n[1] * n0[1] + n[2] * n0[2] < 0.0 ? -1.0 : 1.0;
        return sign * n[axis] / mesh_len(n);
    };
    const int32_t half = count / 2;
    std::nth_element(order + first, order + first + half, order + first + count, [&](int32_t x, int32_t y) {
        const double kx = key(x), ky = key(y);
        return kx < ky || (kx == ky && x < y);
    });
    const int32_t child = c->node_count;
    c->node_count += 2;
    c->node[at].child = child;
    mesh_node_build(c, all, centre, unit, order, child, first, half);
    mesh_node_build(c, all, centre, unit, order, child + 1, first + half, count - half);
}

// Places the part's vertices and builds its tree; false for no memory.
static bool mesh_part_build(mesh_cache_part *c, const mech3d_part *p)
{
    mesh_part_drop(c);
    const wtb_object *m = &p->model.objects[0];
    part_placing_of(p, &c->at);
    c->w = static_cast<float(*)[3]>(malloc(static_cast<size_t>(m->nvertices) * sizeof(float[3])));
    if (!c->w) {
        return false;
    }
    part_xf xf;
    part_xf_init(p, &xf);
    c->cull = 1;
    for (int i = 0; i < m->nvertices; i++) {
        part_xf_vertex(&xf, m->vertices[i].x, m->vertices[i].y, m->vertices[i].z, c->w[i]);
        for (int a = 0; a < 3; a++) {
            if (!std::isfinite(c->w[i][a]) || fabsf(c->w[i][a]) > 1e15f) {
                c->cull = 0;
            }
        }
    }
    size_t tris = 0;
    for (int f = 0; f < m->nfaces; f++) {
        tris += m->faces[f].count > 2 ? static_cast<size_t>(m->faces[f].count - 2) : 0;
    }
    const size_t n = tris ? tris : 1;
    c->tri = static_cast<mesh_tri *>(malloc(n * sizeof(mesh_tri)));
    c->node = static_cast<mesh_node *>(malloc(2 * n * sizeof(mesh_node)));
    mesh_tri *all = static_cast<mesh_tri *>(malloc(n * sizeof(mesh_tri)));
    double(*centre)[3] = static_cast<double(*)[3]>(malloc(n * sizeof(double[3])));
    double(*unit)[3] = static_cast<double(*)[3]>(malloc(n * sizeof(double[3]))); // the unit normals
    int32_t *order = static_cast<int32_t *>(malloc(n * sizeof(int32_t)));
    bool ok = c->tri && c->node && all && centre && unit && order;
    int32_t good = 0, odd = 0;
    for (int f = 0; ok && f < m->nfaces; f++) {
        const wtb_face *fc = &m->faces[f];
        for (int k = 1; k + 1 < fc->count; k++) {
            mesh_tri t;
            t.v[0] = fc->index[0];
            t.v[1] = fc->index[k];
            t.v[2] = fc->index[k + 1];
            const float *v0 = c->w[t.v[0]], *v1 = c->w[t.v[1]], *v2 = c->w[t.v[2]];
            double e1[3], e2[3], big = 0.0;
            for (int a = 0; a < 3; a++) {
                e1[a] = static_cast<double>(v1[a] - v0[a]); // the float edges tri_hit forms
                e2[a] = static_cast<double>(v2[a] - v0[a]);
                big = std::max(big, std::max(fabs(e1[a]), fabs(e2[a])));
            }
            t.n[0] = e1[1] * e2[2] - e1[2] * e2[1];
            t.n[1] = e1[2] * e2[0] - e1[0] * e2[2];
            t.n[2] = e1[0] * e2[1] - e1[1] * e2[0];
            // Slivers (and every triangle of a part with a vertex not finite) are tested on every ray.
            if (!c->cull || !(mesh_len(t.n) > 1e-3 * big * big)) {
                all[tris - 1 - odd++] = t;
                continue;
            }
            for (int a = 0; a < 3; a++) {
                centre[good][a] = (static_cast<double>(v0[a]) + v1[a] + v2[a]) / 3.0;
            }
            all[good++] = t;
        }
    }
    if (ok) {
        for (int32_t i = 0; i < good; i++) {
            order[i] = i;
            const double len = mesh_len(all[i].n);
            for (int a = 0; a < 3; a++) {
                unit[i][a] = all[i].n[a] / len;
            }
        }
        c->node_count = 0;
        if (good > 0) {
            c->node_count = 1;
            mesh_node_build(c, all, centre, unit, order, 0, 0, good);
        }
        for (int32_t i = 0; i < good; i++) {
            c->tri[i] = all[order[i]];
        }
        for (size_t i = static_cast<size_t>(good); i < tris; i++) {
            c->tri[i] = all[i];
        }
        c->tri_count = static_cast<int32_t>(tris);
        c->odd_first = good;
        if (c->cone_count > 0 && c->cone_count < c->cone_room) {
            mesh_cone *fit = static_cast<mesh_cone *>(realloc(c->cone, static_cast<size_t>(c->cone_count) * sizeof(mesh_cone)));
            if (fit) {
                c->cone = fit;
                c->cone_room = c->cone_count;
            }
        }
    }
    free(all);
    free(centre);
    free(unit);
    free(order);
    return ok;
}

// The cache of the current world, made on first use; null without memory.
static msim_mesh_cache *mesh_cache_made(msim_state *s);

static inline msim_mesh_cache *mesh_cache_of(msim_state *s)
{
    msim_mesh_cache *mc = s->mesh_cache;
    return mc && mc->world == s->world_parts && mc->part_count == s->world_parts->part_count ? mc
                                                                                             : mesh_cache_made(s);
}

// mesh_cache_of when the cache is missing or was made for another world.
static msim_mesh_cache *mesh_cache_made(msim_state *s)
{
    const mech3d_repr *world = s->world_parts;
    msim_mesh_cache *mc = s->mesh_cache;
    if (mc && (mc->world != world || mc->part_count != world->part_count)) {
        mesh_cache_free(s);
        mc = nullptr;
    }
    if (!mc) {
        mc = static_cast<msim_mesh_cache *>(calloc(1, sizeof *mc));
        if (!mc) {
            return nullptr;
        }
        const size_t n = world->part_count > 0 ? static_cast<size_t>(world->part_count) : 1;
        mc->parts = static_cast<mesh_cache_part *>(calloc(n, sizeof(mesh_cache_part)));
        mc->radii = static_cast<mesh_radius *>(calloc(n, sizeof(mesh_radius)));
        mc->boxes = static_cast<mesh_box *>(calloc(n, sizeof(mesh_box)));
        if (!mc->parts || !mc->radii || !mc->boxes) {
            free(mc->parts);
            free(mc->radii);
            free(mc->boxes);
            free(mc);
            return nullptr;
        }
        mc->world = world;
        mc->part_count = world->part_count;
        s->mesh_cache = mc;
    }
    return mc;
}

// Largest distance from c to a vertex of the part's faces.
static float face_radius(const mech3d_part *p, const float c[3])
{
    const wtb_object *o = &p->model.objects[0];
    part_xf xf;
    part_xf_init(p, &xf);
    float far = 0.0f;
    for (int f = 0; f < o->nfaces; f++) {
        const wtb_face *face = &o->faces[f];
        for (int i = 0; i < face->count && i < 8; i++) {
            const wtb_vertex &wv = o->vertices[face->index[i]];
            float w[3];
            part_xf_vertex(&xf, wv.x, wv.y, wv.z, w);
            const float d = dist3(w, c);
            far = d > far ? d : far;
        }
    }
    return far;
}

// The largest distance from c to a vertex the part's faces name, from the
// vertices placed with its box (face_radius's value, each vertex measured once).
static float face_radius_placed(const mesh_box *m, const float c[3])
{
    float far = 0.0f;
    for (int k = 0; k < m->ref_count; k++) {
        const float d = dist3(m->w[m->refs[k]], c);
        far = d > far ? d : far;
    }
    return far;
}

float mesh_face_radius(msim_state *s, int i, const float c[3])
{
    const mech3d_part *p = &s->world_parts->parts[i];
    msim_mesh_cache *mc = mesh_cache_of(s);
    if (!mc) {
        return face_radius(p, c);
    }
    mesh_radius *m = &mc->radii[i];
    if (!m->valid || !part_placing_holds(&m->at, p) || memcmp(m->c, c, sizeof m->c) != 0) {
        mesh_radius key;
        memset(&key, 0, sizeof key);
        key.valid = 1;
        part_placing_of(p, &key.at);
        memcpy(key.c, c, sizeof key.c);
        const mesh_box *b = &mc->boxes[i];
        const bool placed = b->valid && b->w && b->refs && memcmp(&b->at, &key.at, sizeof key.at) == 0;
        key.radius = placed ? face_radius_placed(b, c) : face_radius(p, c);
        *m = key;
    }
    return m->radius;
}

// Slot n of an array of plain records that grows as slots are asked for, the
// new slots zeroed; null without memory.
template <class T> static T *grown_slot(T **items, int32_t *count, int n, int32_t spare)
{
    if (n >= *count) {
        const int32_t wanted = n + spare;
        T *grown = static_cast<T *>(realloc(*items, static_cast<size_t>(wanted) * sizeof(T)));
        if (!grown) {
            return nullptr;
        }
        memset(static_cast<void *>(grown + *count), 0, static_cast<size_t>(wanted - *count) * sizeof(T));
        *items = grown;
        *count = wanted;
    }
    return &(*items)[n];
}

shot_memo *shot_memo_of(msim_state *s, int n)
{
    msim_mesh_cache *mc = s->world_parts && n >= 0 ? mesh_cache_of(s) : nullptr;
    return mc && n < 4096 ? grown_slot(&mc->memos, &mc->memo_count, n, 16) : nullptr;
}

hull_note *hull_note_of(msim_state *s, int n)
{
    msim_mesh_cache *mc = s->world_parts && n >= 0 ? mesh_cache_of(s) : nullptr;
    return mc && n < 4096 ? grown_slot(&mc->notes, &mc->note_count, n, 8) : nullptr;
}

void aim_stage_begin(msim_state *s)
{
    msim_mesh_cache *mc = s->world_parts ? mesh_cache_of(s) : nullptr;
    if (mc) {
        mc->aim_serial = mc->aim_serial + 1 != 0 ? mc->aim_serial + 1 : 1;
        mc->aim_stage = mc->aim_serial;
    }
}

void aim_stage_end(msim_state *s)
{
    if (s->mesh_cache) {
        s->mesh_cache->aim_stage = 0;
    }
}

uint32_t aim_stage_of(const msim_state *s)
{
    return s->mesh_cache ? s->mesh_cache->aim_stage : 0;
}

aim_sphere *aim_spheres_of(msim_state *s, int count, bool *filled)
{
    msim_mesh_cache *mc = s->mesh_cache;
    *filled = false;
    if (!mc || mc->aim_stage == 0 || count < 0) {
        return nullptr;
    }
    if (count + 1 > mc->sphere_count) {
        aim_sphere *grown = static_cast<aim_sphere *>(realloc(mc->spheres, sizeof(aim_sphere) * (count + 9)));
        if (!grown) {
            return nullptr;
        }
        mc->spheres = grown;
        mc->sphere_count = count + 9;
        mc->sphere_stage = 0;
    }
    *filled = mc->sphere_stage == mc->aim_stage;
    mc->sphere_stage = mc->aim_stage;
    return mc->spheres;
}

aim_memo *aim_memo_of(msim_state *s, int a, int b)
{
    msim_mesh_cache *mc = s->world_parts && a >= 0 && b >= 0 ? mesh_cache_of(s) : nullptr;
    if (!mc || a >= 1024 || b >= 1024) {
        return nullptr;
    }
    if (a >= mc->aim_side || b >= mc->aim_side) {
        const int32_t side = (a > b ? a : b) + 8;
        aim_memo *fresh = static_cast<aim_memo *>(calloc(static_cast<size_t>(side) * side, sizeof(aim_memo)));
        if (!fresh) {
            return nullptr;
        }
        free(mc->aims);
        mc->aims = fresh;
        mc->aim_side = side;
    }
    return &mc->aims[static_cast<size_t>(a) * mc->aim_side + b];
}

// The vertices of the part's faces, each once, in the order the faces first name them.
static bool box_refs(mesh_box *m, const wtb_object *o)
{
    free(m->refs);
    m->ref_count = 0;
    m->refs = static_cast<int32_t *>(malloc(static_cast<size_t>(o->nvertices) * sizeof(int32_t)));
    uint8_t *seen = static_cast<uint8_t *>(calloc(static_cast<size_t>(o->nvertices), 1));
    if (!m->refs || !seen) {
        free(m->refs);
        m->refs = nullptr;
        free(seen);
        return false;
    }
    for (int f = 0; f < o->nfaces; f++) {
        const wtb_face *face = &o->faces[f];
        for (int k = 0; k < face->count && k < 8; k++) {
            const int v = face->index[k];
            if (!seen[v]) {
                seen[v] = 1;
                m->refs[m->ref_count++] = v;
            }
        }
    }
    free(seen);
    return true;
}

// Places the part's vertices into m and takes part_box's box of them; without
// memory for them, part_box alone.
static void box_place(mesh_box *m, const mech3d_part *p, bool same_model)
{
    const wtb_object *o = &p->model.objects[0];
    if (m->w_room < o->nvertices) {
        free(m->w);
        m->w = static_cast<float(*)[3]>(malloc(static_cast<size_t>(o->nvertices) * sizeof(float[3])));
        m->w_room = m->w ? o->nvertices : 0;
    }
    if (!m->w || (!same_model && !box_refs(m, o))) {
        free(m->refs);
        m->refs = nullptr;
        part_box(p, m->lo, m->hi); // cannot fail on a part with geometry
        return;
    }
    part_xf xf;
    part_xf_init(p, &xf);
    for (int a = 0; a < 3; a++) {
        m->lo[a] = 1e30f;
        m->hi[a] = -1e30f;
    }
    for (int v = 0; v < o->nvertices; v++) {
        float *w = m->w[v];
        part_xf_vertex(&xf, o->vertices[v].x, o->vertices[v].y, o->vertices[v].z, w);
        for (int a = 0; a < 3; a++) {
            m->lo[a] = w[a] < m->lo[a] ? w[a] : m->lo[a];
            m->hi[a] = w[a] > m->hi[a] ? w[a] : m->hi[a];
        }
    }
}

int part_box_cached(msim_state *s, int i, float lo[3], float hi[3])
{
    const mech3d_part *p = &s->world_parts->parts[i];
    msim_mesh_cache *mc = mesh_cache_of(s);
    if (!mc || !has_geometry(p)) {
        return part_box(p, lo, hi);
    }
    mesh_box *m = &mc->boxes[i];
    if (!m->valid || !part_placing_holds(&m->at, p)) {
        part_placing at;
        part_placing_of(p, &at);
        const bool same_model =
            m->refs && m->at.obj == at.obj && m->at.nvertices == at.nvertices && m->at.nfaces == at.nfaces;
        m->at = at;
        box_place(m, p, same_model);
        m->valid = 1;
    }
    memcpy(lo, m->lo, sizeof m->lo);
    memcpy(hi, m->hi, sizeof m->hi);
    return 0;
}

// The cache entry of world part `i`, brought up to date; null when the uncached
// test must run (no memory).
static mesh_cache_part *mesh_cache_get(msim_state *s, int i)
{
    const mech3d_repr *world = s->world_parts;
    msim_mesh_cache *mc = mesh_cache_of(s);
    if (!mc) {
        return nullptr;
    }
    mesh_cache_part *c = &mc->parts[i];
    const mech3d_part *p = &world->parts[i];
    if (c->state == 1 && mesh_part_current(c, p)) {
        return c;
    }
    if (!mesh_part_build(c, p)) {
        mesh_part_drop(c);
        return nullptr;
    }
    c->state = 1;
    return c;
}

// A segment start + t delta, t in [0, 1], as the box tests read it: per axis 1 / delta, whether delta is
// 0 there (parallel) and whether it is negative (the box's far side is met first).
struct seg_ray {
    double o[3], inv[3];
    bool flat[3], neg[3];
};

// Whether the segment comes into the box lo..hi grown by m.
static bool seg_near_box(const seg_ray &q, const double lo[3], const double hi[3], double m)
{
    double t0 = 0.0, t1 = 1.0;
    bool in = true;
    for (int a = 0; a < 3; a++) {
        const double l = lo[a] - m, h = hi[a] + m;
        if (q.flat[a]) {
            in = in && !(q.o[a] < l || q.o[a] > h);
            continue;
        }
        const double ta = ((q.neg[a] ? h : l) - q.o[a]) * q.inv[a];
        const double tb = ((q.neg[a] ? l : h) - q.o[a]) * q.inv[a];
        t0 = ta > t0 ? ta : t0;
        t1 = tb < t1 ? tb : t1;
    }
    return in && !(t0 > t1);
}

// A lower bound of |d . n| / (|d| |n|) over the normals n in the cone, 0 or less when there is none.
static inline double cone_low(const double d[3], double inv_dl, const mesh_cone &cn)
{
    const double cd = fabs(d[0] * cn.axis[0] + d[1] * cn.axis[1] + d[2] * cn.axis[2]) * inv_dl;
    if (!(cd > cn.sin_beta)) {
        return 0.0;
    }
    return cd * cn.cos_beta - sqrt(std::max(0.0, 1.0 - cd * cd)) * cn.sin_beta - 1e-9;
}

// mesh_hit on a placed part through its tree.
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
static float mesh_hit_placed(const mesh_cache_part *c, const float start[3], const float delta[3], bool any)
{
    float best = 2.0f;
    const float(*w)[3] = c->w;
    auto test = [&](int32_t k) {
        const int32_t *v = c->tri[k].v;
        float h = tri_hit(start, delta, w[v[0]], w[v[1]], w[v[2]]);
        if (h >= 0.0f && h < best) {
            best = h;
        }
        return any && best <= 1.0f;
    };
    double o[3], d[3], dn = 0.0, d2 = 0.0;
    seg_ray q;
    bool finite = true;
    for (int a = 0; a < 3; a++) {
        o[a] = start[a];
        d[a] = delta[a];
        q.o[a] = o[a];
        q.inv[a] = d[a] != 0.0 ? 1.0 / d[a] : 0.0;
        q.flat[a] = d[a] == 0.0;
        q.neg[a] = d[a] < 0.0;
        finite = finite && std::isfinite(start[a]) && std::isfinite(delta[a]) && fabs(o[a]) < 1e15 &&
                 fabs(d[a]) < 1e15;
        dn = std::max(dn, fabs(d[a]));
        d2 += d[a] * d[a];
    }
    if (!c->cull || !finite || !(dn > 0.0)) {
        for (int32_t k = 0; k < c->tri_count; k++) {
            if (test(k)) {
                break;
            }
        }
        return best;
    }
    for (int32_t k = c->odd_first; k < c->tri_count; k++) {
        if (test(k)) {
            return best;
        }
    }
    const double u = 1.0 / 16777216.0, g = 8.0 * u;
    const double dl = sqrt(d2), inv_dl = 1.0 / dl;
    int32_t stack[128];
    int sp = 0;
    if (c->node_count > 0) {
        stack[sp++] = 0;
    }
    while (sp > 0) {
        const mesh_node &b = c->node[stack[--sp]];
        // The smallest |delta . n| / (|delta| |n|) over the node's cones of normals.
        double low = 0.0;
        if (b.cone_count > 0) {
            low = 1e300;
            for (int k = 0; k < b.cone_count && low > 0.0; k++) {
                low = std::min(low, cone_low(d, inv_dl, c->cone[b.cone_first + k]));
            }
        } else if (b.sin_beta <= 1.0) {
            const mesh_cone one = {{b.axis[0], b.axis[1], b.axis[2]}, b.cos_beta, b.sin_beta};
            low = cone_low(d, inv_dl, one);
        }
        bool away = false;
        double need = 0.0;
        if (low > 0.0 || b.child < 0) {
            double r = 0.0;
            for (int a = 0; a < 3; a++) {
                r = std::max(r, std::max(fabs(o[a] - b.lo[a]), fabs(o[a] - b.hi[a])));
            }
            r *= 1.0 + 4.0 * u;
            // The box is farther than m - 1 from the segment when the segment misses it grown by m.
            auto sep_at = [&](double grown) { return grown - 1.0 - 24.0 * u * b.edge - 3.0 * u * dn; };
            auto need_at = [&](double grown) {
                return 2.0 * g * b.edge * b.edge * dn * (6.0 + 24.0 * r / sep_at(grown)) * (1.0 + 1e-9);
            };
            // The bound falls as the separation grows: where the cone alone leaves room for it, the box is
            // grown only by the least margin that lets the whole node out, so that every box not that near
            // the segment is left out at once (the test below still decides).
            const double have = dl * b.area * low;
            bool near_least = false;
            const double unit_need = 2.0 * g * b.edge * b.edge * dn * (1.0 + 1e-9);
            if (have > 7.0 * unit_need) {
                const double least = 24.0 * r / (have / unit_need - 6.0);
                const double grown = (least + 1.0 + 24.0 * u * b.edge + 3.0 * u * dn) * (1.0 + 1e-6) + 1e-3;
                const bool out = sep_at(grown) > 0.0 && !seg_near_box(q, b.lo, b.hi, grown);
                if (out && have > need_at(grown)) {
                    continue;
                }
                // Nearer than that, a wider margin cannot leave a node out either: only a leaf's
                // triangles one by one can still be.
                near_least = !out;
            }
            // A node the bound can never leave out (it stays above 6 units) needs no margin at all.
            const bool kept = b.child >= 0 && (near_least || !(have > 6.0 * unit_need));
            double m = std::max(64.0, r * (1.0 / 256.0));
            away = !kept && sep_at(m) > 0.0 && !seg_near_box(q, b.lo, b.hi, m);
            // The farther the box, the smaller the bound: a segment nearly in the
            // plane of the node's triangles still leaves out those far to its side.
            for (int widen = 0; away; widen++) {
                need = need_at(m);
                if (widen == 3 || have > need || seg_near_box(q, b.lo, b.hi, 4.0 * m)) {
                    break;
                }
                m *= 4.0;
            }
            if (away && have > need) {
                continue;
            }
        }
        if (b.child >= 0) {
            if (sp + 2 > static_cast<int>(sizeof stack / sizeof stack[0])) {
                // Deeper than any median split goes: the node's triangles one by one.
                for (int32_t k = b.first; k < b.first + b.count; k++) {
                    if (test(k)) {
                        return best;
                    }
                }
                continue;
            }
            stack[sp++] = b.child + 1;
            stack[sp++] = b.child;
            continue;
        }
        for (int32_t k = b.first; k < b.first + b.count; k++) {
            const double *n = c->tri[k].n;
            if (away && fabs(d[0] * n[0] + d[1] * n[1] + d[2] * n[2]) > need) {
                continue;
            }
            if (test(k)) {
                return best;
            }
        }
    }
    return best;
}

void mesh_cache_warm(msim_state *s)
{
    const mech3d_repr *world = s->world_parts;
    for (int i = 0; world && i < world->part_count; i++) {
        const mech3d_part *p = &world->parts[i];
        if (!p->path_driven && p->model.count > 0 && p->model.objects[0].nvertices > 0 && !mesh_cache_get(s, i)) {
            return;
        }
    }
}

// The slot of a ray in the part's memo (FNV-1a over the ray's bits).
static mesh_memo_slot *memo_slot(mesh_cache_part *c, const float ray[6], int32_t any)
{
    if (!c->memo) {
        c->memo = static_cast<mesh_memo *>(malloc(sizeof(mesh_memo)));
        if (!c->memo) {
            return nullptr;
        }
        for (mesh_memo_slot &m : c->memo->slot) {
            m.any = -1;
        }
    }
    uint32_t bits[6];
    memcpy(bits, ray, sizeof bits);
    uint32_t h = 2166136261u ^ static_cast<uint32_t>(any);
    for (uint32_t b : bits) {
        h = (h ^ b) * 16777619u;
    }
    return &c->memo->slot[(h ^ (h >> 15)) % mesh_memo::SLOTS];
}

float mesh_hit_cached(msim_state *s, int i, const float start[3], const float delta[3], bool any)
{
    const mech3d_part *part = &s->world_parts->parts[i];
    if (part->model.count <= 0 || part->model.objects[0].nvertices <= 0) {
        return 2.0f;
    }
    mesh_cache_part *c = mesh_cache_get(s, i);
    if (!c) {
        return mesh_hit(part, start, delta, any);
    }
    const float ray[6] = {start[0], start[1], start[2], delta[0], delta[1], delta[2]};
    mesh_memo_slot *m = memo_slot(c, ray, any ? 1 : 0);
    if (m && m->any == (any ? 1 : 0) && memcmp(m->ray, ray, sizeof ray) == 0) {
        return m->best;
    }
    const float best = mesh_hit_placed(c, start, delta, any);
    if (m) {
        memcpy(m->ray, ray, sizeof ray);
        m->any = any ? 1 : 0;
        m->best = best;
    }
    return best;
}

// The sight test, leaving out world part `skip` (-1 none): the thing a ray met
// must not hide itself from the sight line that ends on its surface.
int los_blocked_but(msim_state *s, const float a[3], const float b[3], int skip)
{
    const mech3d_repr *world = s->world_parts;
    if (!world || !s->los_box || s->los_count <= 0) {
        return 0;
    }
    float x0 = a[0] < b[0] ? a[0] : b[0], x1 = a[0] < b[0] ? b[0] : a[0];
    float z0 = a[2] < b[2] ? a[2] : b[2], z1 = a[2] < b[2] ? b[2] : a[2];
    const float delta[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    for (int k = 0; k < s->los_count; k++) {
        const float *bx = s->los_box[k];
        if (x1 < bx[0] || x0 > bx[1] || z1 < bx[2] || z0 > bx[3]) {
            continue;
        }
        if (a[0] >= bx[0] && a[0] <= bx[1] && a[2] >= bx[2] && a[2] <= bx[3]) {
            continue;
        }
        int p = s->los_part[k];
        // Whether the part is hit at all is all that counts here.
        if (p >= 0 && p != skip && p < world->part_count && mesh_hit_cached(s, p, a, delta, true) <= 1.0f) {
            return 1;
        }
    }
    return 0;
}

int los_blocked(msim_state *s, const float a[3], const float b[3])
{
    return los_blocked_but(s, a, b, -1);
}

// Whether the probe a..b surely meets no part sphere of hull m, from the hull tests' note of its pose where
// one was made. A part keeping distances has its sphere's centre within e + 1.0015 (|centre| + 0.87) of the
// note's centre (e its origin's distance, the centre rounded to whole cm), and a sphere of radius r is met
// only within sqrt(2) r of the segment (entered before the end, off the line by r at most); the sphere test's
// single-precision rounding moves that by less than 0.2% of the distance from a. The room below is above all
// of that.
static bool probe_misses_hull(const mech3d_repr *m, const float a[3], const float b[3])
{
    double c[3], reach;
    if (!mech3d_hull_noted(m, c, &reach)) {
        return false;
    }
    double ab[3], ac[3], ab2 = 0.0, acab = 0.0, ac2 = 0.0, c2 = 0.0;
    for (int k = 0; k < 3; k++) {
        ab[k] = static_cast<double>(b[k]) - a[k];
        ac[k] = c[k] - a[k];
        ab2 += ab[k] * ab[k];
        acab += ac[k] * ab[k];
        ac2 += ac[k] * ac[k];
        c2 += c[k] * c[k];
    }
    double u = ab2 > 0.0 ? acab / ab2 : 0.0;
    u = u > 1.0 ? 1.0 : (u > 0.0 ? u : 0.0);
    double d2 = 0.0;
    for (int k = 0; k < 3; k++) {
        const double e = a[k] + u * ab[k] - c[k];
        d2 += e * e;
    }
    const double room = 1.01 * reach + 0.01 * (sqrt(ac2) + sqrt(ab2) + reach) + 1e-5 * sqrt(c2) + 50.0;
    return d2 > room * room;
}

// The units' side of a probe: the nearest part sphere along the segment.
static int probe_units(msim_state *s, int unit, const float a[3], const float b[3], int dos, float *best,
                       float *x, float *z)
{
    eseg seg;
    eseg_set(&seg, a, b);
    int result = 0;
    const char *trace = getenv("KZ7_PROBE_TRACE");
    for (int i = -1; i < s->unit_count; i++) {
        if (i == unit) {
            continue;
        }
        mech3d_repr *m;
        int mask;
        if (i < 0) {
            if (!s->player_repr_loaded) {
                continue;
            }
            m = s->cockpit_repr_loaded && s->cockpit_in_use ? s->cockpit_repr : s->player_repr;
            mask = s->blow_off_masks ? s->blow_off_masks[0] : 0;
        } else {
            if (!s->mechs) {
                break;
            }
            if (s->blow_off_flags && s->blow_off_flags[i]) {
                continue;
            }
            m = msim_unit_hull(s, i);
            mask = s->blow_off_masks ? s->blow_off_masks[i + 1] : 0;
        }
        if (m && probe_misses_hull(m, a, b)) {
            continue;
        }
        for (int p = 0; m && p < m->part_count; p++) {
            mech3d_part *pt = &m->parts[p];
            if (pt->hidden || !has_geometry(pt) || !pt->location_set || (mask && mech3d_fly_loc(m, p, mask))) {
                continue;
            }
            mech3d_part_sphere(pt);
            float sph[4];
            part_vertex(pt, sim_round_sat(pt->sphere_center[0]), sim_round_sat(pt->sphere_center[1]),
                        sim_round_sat(pt->sphere_center[2]), sph);
            sph[3] = pt->sphere_radius;
            if (dos && dos_broad_reject(sph, a, b)) {
                continue;
            }
            float t = eseg_sphere(sph, &seg);
            if (!((t > 0.0f && t < *best) || (t <= 0.0f && *best > seg.length))) {
                continue;
            }
            *best = t > 0.0f ? t : seg.length;
            probe_unit_hit = i;
            *x = sph[0];
            *z = sph[2];
            result = 2;
            if (trace) {
                fprintf(stderr, "probe %.2fs actor %d: unit %d piece %s r %.0f at %.0f of %.0f\n",
                        static_cast<double>(s->now) / 1000.0, unit, i, pt->name, static_cast<double>(sph[3]),
                        static_cast<double>(*best), static_cast<double>(seg.length));
            }
        }
    }
    return result;
}

int probe_engine_ex(msim_state *s, int unit, const float a[3], const float b[3], int dos, int *climbable,
                    float *x, float *z)
{
    probe_unit_hit = -2;
    *climbable = 0;
    float best = BIG;
    int result = 0;
    float t, n[3];
    int o;
    if (clist_seg(s, a, b, dos ? 2 : 0, &t, n, &o)) {
        const msim_cobj *co = &s->terrain->cobjs[o];
        const mech3d_part *p = &s->world_parts->parts[co->part];
        *climbable = ((co->kind == 0 || co->kind == 5) && n[1] > 0.7660444f) || (p->type_flags & 0xF0) == 0x50;
        float box[6], sph[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        cobj_now(s, co, box, sph);
        *x = sph[0];
        *z = sph[2];
        result = 1;
        best = t;
        // KZ7_PROBE_TRACE: every probe hit, world and units.
        if (getenv("KZ7_PROBE_TRACE")) {
            fprintf(stderr, "probe %.2fs actor %d: world part %d %s type %d climb %d sph %.0f,%.0f,%.0f r %.0f at %.0f\n",
                    static_cast<double>(s->now) / 1000.0, unit, co->part, p->name, co->kind, *climbable,
                    static_cast<double>(sph[0]), static_cast<double>(sph[1]), static_cast<double>(sph[2]),
                    static_cast<double>(sph[3]), static_cast<double>(t));
        }
    }
    if (a[0] != b[0] || a[2] != b[2]) {
        int r = probe_units(s, unit, a, b, dos, &best, x, z);
        if (r) {
            *climbable = 0;
            result = r;
        }
    }
    return result;
}

int msim_test_probe(msim_state *s, const float a[3], const float b[3], float *x, float *z)
{
    int climbable;
    return probe_engine_ex(s, -2, a, b, 0, &climbable, x, z);
}

int msim_wall_at(msim_state *s, float x, float z, float normal[3])
{
    const msim_terrain *t = s->terrain;
    if (!t) {
        return 0;
    }
    for (int i = 0; i < t->wall_count; i++) {
        const msim_wall *w = &t->walls[i];
        if (!(x >= w->min_x && x <= w->max_x && z >= w->min_z && z <= w->max_z)) {
            continue;
        }
        if (normal) {
            float d[4] = {x - w->min_x, w->max_x - x, z - w->min_z, w->max_z - z};
            float h = d[0];
            for (float v : d) {
                h = v < h ? v : h;
            }
            normal[0] = d[0] == h ? -1.0f : (d[1] == h ? 1.0f : 0.0f);
            normal[1] = 0.0f;
            normal[2] = d[2] == h ? -1.0f : (d[3] == h ? 1.0f : 0.0f);
        }
        return 1;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Collision move tests: may a body move, and how it leaves a contact

int g_block_id = -1;
float g_block_n[3] = {0.0f, 1.0f, 0.0f};
mech3d_part *g_block_what = nullptr;
int g_hit_kind = 0;
float g_hit_at[4];
float g_hit_t;
float g_hit_ext;
float g_push[3];
float g_impact_at[4];
int g_impact_part = -1;

void msim_contact_reset(void)
{
    g_block_id = -1;
    g_block_n[0] = g_block_n[2] = 0.0f;
    g_block_n[1] = 1.0f;
    g_block_what = nullptr;
    g_hit_kind = 0;
    memset(g_hit_at, 0, sizeof g_hit_at);
    g_hit_t = g_hit_ext = 0.0f;
    memset(g_push, 0, sizeof g_push);
    memset(g_impact_at, 0, sizeof g_impact_at);
    g_impact_part = -1;
    probe_unit_hit = -2;
}

// Kind-6 spheres against the end point p1: true when one blocks the body.
static bool sphere_block(msim_state *s, const float p1[3], float radius)
{
    const msim_terrain *t = s->terrain;
    for (int i = 0; i < t->always_count; i++) {
        const msim_cobj *o = &t->cobjs[t->always[i]];
        float box[6], sph[4];
        if (o->kind != 6 || !cobj_now(s, o, box, sph) || destroyed_building(s, o->part)) {
            continue;
        }
        float v = dist3(p1, sph);
        if (!(radius + sph[3] > v)) {
            continue;
        }
        mech3d_part *p = &s->world_parts->parts[o->part];
        if ((p->type_flags & 0xF0) == 0x50) {
            return false; // climbable: the sphere phase ends here
        }
        float n[3] = {0.0f, 0.0f, 1.0f};
        if (!(v < 1e-7f)) {
            for (int a = 0; a < 3; a++) {
                n[a] = (p1[a] - sph[a]) / v;
            }
        }
        for (int a = 0; a < 3; a++) {
            g_push[a] = sph[a] + n[a] * (radius + sph[3]);
        }
        g_block_id = o->part;
        g_block_what = p;
        g_hit_kind = 2;
        memcpy(g_hit_at, sph, sizeof g_hit_at);
        memcpy(g_block_n, n, sizeof n);
        return true;
    }
    return false;
}

int msim_can_move(msim_state *s, float ax, float az, float bx, float bz, float y, float dy, float step, float radius)
{
    g_block_what = nullptr;
    g_block_id = -1;
    g_hit_kind = 0;
    const msim_terrain *t = s->terrain;
    if (!t || t->cobj_count <= 0 || !s->world_parts) {
        return 1;
    }
    const float p0[3] = {ax, y + step, az};
    const float p1[3] = {bx, y + dy + step, bz};
    if (sphere_block(s, p1, radius)) {
        return 0;
    }
    float d[3] = {bx - ax, dy, bz - az};
    float len = sqrtf(d[2] * d[2] + (d[0] * d[0] + d[1] * d[1]));
    if (len == 0.0f) {
        return 1;
    }
    float u[3] = {d[0] / len, d[1] / len, d[2] / len};
    float uy = fabsf(u[1]);
    g_hit_ext = (1.0f - uy) * radius + uy * step;
    const float p2[3] = {p1[0] + u[0] * g_hit_ext, p1[1] + u[1] * g_hit_ext, p1[2] + u[2] * g_hit_ext};
    float hit_t, n[3];
    int o;
    if (!clist_seg(s, p0, p2, 1, &hit_t, n, &o)) {
        return 1;
    }
    const msim_cobj *co = &t->cobjs[o];
    float box[6];
    g_hit_kind = 1;
    g_hit_t = hit_t;
    g_block_id = co->part;
    g_block_what = &s->world_parts->parts[co->part];
    cobj_now(s, co, box, g_hit_at);
    memcpy(g_block_n, n, sizeof n);
    return 0;
}

int msim_can_step_hr(msim_state *s, float ax, float az, float bx, float bz, float y, float step, float radius)
{
    return msim_can_move(s, ax, az, bx, bz, y, 0.0f, step, radius);
}

int msim_can_step(msim_state *s, float ax, float az, float bx, float bz, float y)
{
    return msim_can_move(s, ax, az, bx, bz, y, 0.0f, 550.0f, 545.0f);
}

int msim_world_impact3(msim_state *s, float ax, float az, float *bx, float *bz, float y, float *dy, float step,
                       float radius, float heading, float *forward, float *side, float *vertical)
{
    if (msim_can_move(s, ax, az, *bx, *bz, y, *dy, step, radius)) {
        return 0;
    }
    float n[3];
    memcpy(n, g_block_n, sizeof n);
    int first = g_block_id;
    memcpy(g_impact_at, g_hit_at, sizeof g_impact_at);
    g_impact_part = g_block_id;
    float s_speed = side ? sqrtf(*forward * *forward + *side * *side) : *forward;
    float sv = s_speed / 182.0f;
    float speed = sqrtf(sv * sv + *vertical * *vertical);
    float c[3], w[3];
    if (g_hit_kind == 2) {
        c[0] = g_push[0];
        c[1] = *dy != 0.0f ? g_push[1] - step : y;
        c[2] = g_push[2];
        float k = speed / 4.0f > 8.0f ? -0.5f : 0.5f;
        for (int a = 0; a < 3; a++) {
            w[a] = n[a] * (speed / 4.0f) * k;
        }
    } else {
        float d[3] = {*bx - ax, *dy, *bz - az};
        float len = sqrtf(d[2] * d[2] + (d[0] * d[0] + d[1] * d[1]));
        float u[3] = {d[0] / len, d[1] / len, d[2] / len};
        float t = g_hit_t - g_hit_ext;
        const float a0[3] = {ax, y, az};
        float un = dot3(u, n);
        float r[3];
        for (int a = 0; a < 3; a++) {
            c[a] = a0[a] + u[a] * t;
            r[a] = u[a] - 2.0f * un * n[a];
        }
        float rest = len - t;
        if (rest > 0.0f) {
            c[0] = c[0] + r[0] * rest * 0.25f;
            c[2] = c[2] + r[2] * rest * 0.25f;
            if (*dy != 0.0f) {
                c[1] = c[1] + r[1] * rest * 0.25f;
            }
        }
        for (int a = 0; a < 3; a++) {
            w[a] = r[a] * speed * -0.25f;
        }
    }
    int result = 0;
    if (msim_can_move(s, ax, az, c[0], c[2], y, c[1] - y, step, radius)) {
        memcpy(g_block_n, n, sizeof n);
    } else {
        for (float &v : w) {
            v = v * 2.0f;
        }
        if (g_block_id != first) {
            c[0] = ax;
            c[1] = y;
            c[2] = az;
            result = 1;
        }
    }
    *bx = c[0];
    *bz = c[2];
    *dy = c[1] - y;
    *vertical = w[1];
    float sh, ch;
    sim_sincosf(3.1415927f * heading / 180.0f, &sh, &ch);
    *forward = (sh * w[0] + ch * w[2]) * 182.0f;
    if (side) {
        *side = (ch * w[0] - sh * w[2]) * 182.0f;
    }
    if (g_block_n[1] > 0.70710677f) {
        float above = c[1] - msim_ground_n(s, c[0], c[2], step + c[1], nullptr);
        if (above < 1000.0f && above > -10000.0f) {
            result += 2;
        }
    }
    return result;
}

int msim_world_impact(msim_state *s, float ax, float az, float *bx, float *bz, float y, float step, float radius,
                      float, float heading, float *forward, float *side)
{
    float dy = 0.0f, vertical = 0.0f;
    return msim_world_impact3(s, ax, az, bx, bz, y, &dy, step, radius, heading, forward, side, &vertical);
}

void msim_block_normal(float out[3])
{
    memcpy(out, g_block_n, sizeof g_block_n);
}

mech3d_part *msim_block_what(void)
{
    return g_block_what;
}
