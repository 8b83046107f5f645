// glr_layer -- the layer geometry builder: the face rules' helpers and the two passes.
#include "glr.h"
#include "glr_internal.h"

#include "rb_gpu.h"
#include "rb_shaders.h"

#include <algorithm>
#include <cstddef>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>

// ---------------------------------------------------------------------------
// Layer geometry builder: helpers of the face rules

void glr_texture_average(const glr_image *image, float out[3])
{
    // An image that cannot be uploaded counts as mid grey, so callers get a usable colour without
    // testing the image themselves.
    if (!image_ok(image)) {
        out[0] = out[1] = out[2] = 0.5f;
        return;
    }
    // Each byte is divided by 8 before it is added, and the sum is then divided by an eighth of
    // the texel count, so the two factors cancel: 64 texels of 200 give 64 * 25 = 1600, and 1600 /
    // 8 = 200. Alpha takes no part, so transparent texels count as much as opaque ones.
    uint64_t n = static_cast<uint64_t>(image->width) * static_cast<uint64_t>(image->height);
    uint64_t sum[3] = {0, 0, 0};
    for (uint64_t i = 0; i < n; i++) {
        for (int k = 0; k < 3; k++) {
            sum[k] += image->pixels[4 * i + k] >> 3;
        }
    }
    // The lower limit of 1 keeps the division defined when the image has fewer than 8 texels.
    uint64_t div = std::max<uint64_t>(1, n >> 3);
    for (int k = 0; k < 3; k++) {
        out[k] = static_cast<float>(sum[k] / div) / 255.0f;
    }
}

// The number is refreshed by set_layer for layer 0 only; building layer 1 leaves it alone.
int glr_billboard_count()
{
    return g_billboards;
}

// A vertex index of a face, out-of-range ones counting as vertex 0.
int face_vertex(const wtb_object *o, const wtb_face *f, int k)
{
    int i = f->index[k];
    // With an empty vertex list the answer is still 0, which is then no valid index, so build_face
    // and dos_records test the vertex count before they read through it.
    return i < o->nvertices ? i : 0;
}

// A face's vertex count within its index array.
int face_count(const wtb_face *f)
{
    // The local index arrays of the callers hold 8 entries and rely on this limit.
    return std::min<int>(f->count, 8);
}

// Picks the three vertices from which a face's normal is computed: the ends of its longest edge,
// then the corner that spans the largest area with that edge. The results are vertex indices, not
// positions within the face. Faces of up to three corners keep their stored order, a missing
// corner repeating the one before it.
void dos_normal_corners(const wtb_object *object, const wtb_face *face, int *a, int *b, int *c)
{
    int n = face_count(face);
    int v[8];
    for (int k = 0; k < n; k++) {
        v[k] = face_vertex(object, face, k);
    }
    *a = n > 0 ? v[0] : 0;
    *b = n > 1 ? v[1] : *a;
    *c = n > 2 ? v[2] : *b;
    if (n < 4) {
        return;
    }
    const wtb_vertex *p = object->vertices;
    int64_t best = 0;
    // The walk starts with the closing edge, from the last corner back to corner 0, and replaces
    // the best only when strictly longer. Of equally long edges the one met first, with the higher
    // k, therefore wins; reversing the loop would change the normals of regular faces.
    for (int k = n - 1; k >= 0; k--) {
        const wtb_vertex &s = p[v[k]], &e = p[v[(k + 1) % n]];
        int64_t d[3] = {std::abs(static_cast<int64_t>(e.x) - s.x), std::abs(static_cast<int64_t>(e.y) - s.y),
                        std::abs(static_cast<int64_t>(e.z) - s.z)};
        std::sort(d, d + 3);
        // An estimate of the length without a square root: the longest axis plus a quarter of each
        // of the other two. Differences of 100, 40 and 20 give (400 + 40 + 20) >> 2 = 115, where
        // the true length is about 109.5. Any edge that is not of zero length gives at least 1.
        int64_t len = (4 * d[2] + d[1] + d[0]) >> 2;
        if (len > best) {
            best = len;
            *a = v[k];
            *b = v[(k + 1) % n];
        }
    }
    if (best == 0) {
        return; // every vertex at one point: the first three stay
    }
    const wtb_vertex &A = p[*a], &B = p[*b];
    const int64_t ab[3] = {static_cast<int64_t>(B.x) - A.x, static_cast<int64_t>(B.y) - A.y,
                           static_cast<int64_t>(B.z) - A.z};
    int size_best = -1;
    for (int i = n - 1; i >= 0; i--) {
        // The test compares vertex indices, so a vertex that the face lists twice is passed over
        // too. If no other vertex is left, the third corner from the start of the function stays.
        if (v[i] == *a || v[i] == *b) {
            continue;
        }
        const wtb_vertex &C = p[v[i]];
        const int64_t bc[3] = {static_cast<int64_t>(C.x) - B.x, static_cast<int64_t>(C.y) - B.y,
                               static_cast<int64_t>(C.z) - B.z};
        uint64_t x = static_cast<uint64_t>(std::abs(ab[1] * bc[2] - ab[2] * bc[1]));
        uint64_t y = static_cast<uint64_t>(std::abs(ab[2] * bc[0] - ab[0] * bc[2]));
        uint64_t z = static_cast<uint64_t>(std::abs(ab[0] * bc[1] - ab[1] * bc[0]));
        // Or-ing the three magnitudes keeps the highest bit of the largest one, so size is the
        // power of two of the biggest component: 300, 5 and 0 give 301, whose top bit is bit 8.
        // The guard also keeps zero away from __builtin_clzll, whose result is undefined for it.
        uint64_t bits = x | y | z;
        int size = bits > 1 ? 63 - __builtin_clzll(bits) : 0;
        // Only powers of two are compared, so a slightly larger area does not displace a corner
        // found earlier. Starting from -1 lets the first candidate win even when it lies on the
        // line through A and B.
        if (size > size_best) {
            size_best = size;
            *c = v[i];
            // A component of 131072 (2 to the 17th) or more ends the search at once, even if a
            // corner still to come would give a larger area.
            if (size > 16) {
                break;
            }
        }
    }
}

// The truncated square root of a non-negative 64-bit value.
static int64_t isqrt64(int64_t v)
{
    if (v <= 0) {
        return 0;
    }
    // A double holds 53 bits of mantissa, so the root of a large value can be slightly off; the
    // two loops move it to the exact integer. 3037000499 is the largest integer whose square fits
    // in int64_t, and testing against it first keeps the products from overflowing.
    int64_t r = static_cast<int64_t>(std::sqrt(static_cast<double>(v)));
    while (r > 0 && (r > 3037000499 || r * r > v)) {
        r--;
    }
    while (r < 3037000499 && (r + 1) * (r + 1) <= v) {
        r++;
    }
    return r;
}

// What the builder derives once per part.
struct part_geo {
    // Borrowed from the caller's list, as are the chosen model and the mesh inside it. The record
    // is rebuilt for each part in each pass and does not outlive the loop step.
    const mech3d_part *part;
    int index;              // in the part list
    const wtb_model *chosen;
    const wtb_object *mesh; // the chosen model's first object; null: the part is skipped
    int qv;                 // a Quorvane part
    int variant;            // the chosen model's layout
    int klass;              // texture class
    int mode;               // draw mode 0..3
    int damage;             // damage shade level 0..15
    int shadow;
    int exact;              // DOS look and a DOS-layout model
    int dos_rules;          // exact, cockpit clear and not a shadow part: points, lines, DOS records
    int depth_high;         // edge high part 200 + the DOS depth mode, or 0
    int kind;               // 0 translation, 1 turned by yaw, 2 matrix
    float rot[9];           // the float rotation, row-major
    float move[3];
    float sphere[4];        // bounding sphere: centre (z negated), radius + 1
};

// Bits 4 to 7 of the type flags: 0x150 gives 5.
static int type_nibble(const mech3d_part *p)
{
    return static_cast<int>((p->type_flags >> 4) & 15);
}

// set_layer calls this for each part in the sizing, counting and writing loops. It must give the
// same answer each time, because the writing pass fills ranges that the counting pass measured;
// that is why it only reads the part and the renderer.
static void part_derive(const glr_renderer *r, int layer, const mech3d_part *p, int index, part_geo *g)
{
    *g = part_geo{};
    g->part = p;
    g->index = index;
    bool qv_table = r->qv_table != nullptr;
    // The fitted model replaces the part's own model only while the Quorvane table is set.
    // Everything about faces then follows the chosen model, whereas the bounding sphere is still
    // taken from the part's own.
    g->chosen = qv_table && p->qv_fit ? p->qv_fit : &p->model;
    g->qv = qv_table && (p->qv_ready || p->qv_fit);
    g->variant = g->chosen->variant;
    // A null mesh is the one sign of a skipped part that both passes test. Parts whose type nibble
    // is 7 are left out of layer 0 only when the Quorvane table is set and the DOS look is off.
    bool skip = p->hidden || p->path_driven || p->movable || g->chosen->count <= 0 || !g->chosen->objects ||
                (layer == 0 && qv_table && !r->dos_on && type_nibble(p) == 7);
    g->mesh = skip ? nullptr : &g->chosen->objects[0];

    uint32_t tf = p->type_flags;
    int nib = type_nibble(p);
    // The first test that holds decides, so class 1 wins over class 2; otherwise the class stays 0
    // from the reset above.
    if ((tf & 0x300) || nib == 5 || (layer == 1 && tf == 0)) {
        g->klass = 1;
    } else if (tf & 0x800) {
        g->klass = 2;
    }
    // An explicit mode word comes first, then flags 0x200, 0x400 and 0x100 in that order, and word
    // 0 last. Under 0x100 a type nibble of 0 gives mode 1, 1 to 11 give 3, and 12 to 15 give 2.
    if (p->render_words[2] != 0) {
        g->mode = p->render_words[2];
    } else if (tf & 0x200) {
        g->mode = 1;
    } else if (tf & 0x400) {
        g->mode = 2;
    } else if (tf & 0x100) {
        g->mode = nib == 0 ? 1 : nib <= 11 ? 3 : 2;
    } else {
        g->mode = p->render_words[0] != 0 ? 1 : 0;
    }
    // The mode has two bits in the edge code, so an explicit word is cut to fit: 5 becomes 1.
    g->mode &= 3;
    int dl = p->render_words[1];
    // A level outside 1 to 15 counts as no damage rather than being clamped. This keeps the value
    // within the four bits that polygon shifts to bit 11.
    g->damage = dl >= 1 && dl <= 15 && !r->dos_on && !g->qv ? dl : 0;
    g->shadow = p->render_words[3] != 0;
    g->exact = r->dos_on && g->variant == WTB_DOS;
    g->dos_rules = g->exact && !p->cockpit && !g->shadow;
    // Any non-zero flags word selects a depth mode, even when its low three bits are zero: flags
    // of 8 give 200, flags of 3 give 203. Zero means that the part asks for none.
    g->depth_high = r->dos_on && p->obj_flags != 0 ? 200 + (p->obj_flags & 7) : 0;

    g->move[0] = static_cast<float>(p->pos[0]);
    g->move[1] = static_cast<float>(p->pos[1]);
    g->move[2] = static_cast<float>(p->pos[2]);
    // A matrix takes precedence over the yaw, and part_dos_point tests the two in the same order,
    // so the float and integer positions describe the same turn.
    if (p->has_matrix) {
        g->kind = 2;
        memcpy(g->rot, p->matrix, sizeof g->rot);
    } else if (p->yaw != 0) {
        g->kind = 1;
        float a = p->yaw * 3.1415927f / 180.0f;
        float c = std::cos(a), s = std::sin(a);
        // Yaw is in degrees and turns about the y axis. At 90 degrees c is 0 and s is 1, so the
        // model's (1, 0, 0) becomes (0, 0, -1).
        const float m[9] = {c, 0, s, 0, 1, 0, -s, 0, c};
        memcpy(g->rot, m, sizeof m);
    } else {
        const float m[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        memcpy(g->rot, m, sizeof m);
    }
}

// The part's rotation applied to a vector (float maths).
static void part_rotate(const part_geo *g, const float in[3], float out[3])
{
    // An unturned part copies the vector as it is; the identity matrix in rot is not multiplied
    // out.
    if (g->kind == 0) {
        memcpy(out, in, 3 * sizeof(float));
        return;
    }
    const float *m = g->rot;
    for (int k = 0; k < 3; k++) {
        out[k] = m[3 * k] * in[0] + m[3 * k + 1] * in[1] + m[3 * k + 2] * in[2];
    }
}

// A model vertex moved into the world with float maths (z as the world stores it).
static void part_point(const part_geo *g, const wtb_vertex &v, float out[3])
{
    const float in[3] = {static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.z)};
    part_rotate(g, in, out);
    for (int k = 0; k < 3; k++) {
        out[k] += g->move[k];
    }
}

// A model vertex moved into the world by the DOS integer rules.
static glr_dos_vertex part_dos_point(const mech3d_part *p, const wtb_vertex &v)
{
    glr_dos_vertex out;
    if (p->has_matrix) {
        const float *m = p->matrix;
        int32_t r[3];
        for (int k = 0; k < 3; k++) {
            // The sum is formed in double with the position already in it, and is rounded once at
            // the end. Rounding the turned vertex and the position separately could differ by a
            // unit.
            double s = static_cast<double>(m[3 * k]) * v.x + static_cast<double>(m[3 * k + 1]) * v.y +
                       static_cast<double>(m[3 * k + 2]) * v.z + p->pos[k];
            r[k] = round_i32(s);
        }
        out = {r[0], r[1], r[2]};
    } else if (p->yaw != 0) {
        // The angle becomes 16.16 fixed-point degrees: a yaw of 90 gives 5898240.
        int32_t a = round_i32(static_cast<double>(p->yaw) * 65536.0);
        int64_t c = glr_dos_cos(a), s = dos_sin(a);
        // The shift by 29 removes the scale of the fixed-point sine and cosine. The position is
        // added in 128 bits so that sat32 clamps a sum outside the int32 range instead of letting
        // it wrap. The signs match the float matrix in part_derive.
        out.x = sat32(static_cast<i128>(dos_rshift(c * v.x + s * v.z, 29)) + p->pos[0]);
        out.y = sat32(static_cast<i128>(v.y) + p->pos[1]);
        out.z = sat32(static_cast<i128>(dos_rshift(c * v.z - s * v.x, 29)) + p->pos[2]);
    } else {
        out.x = sat32(static_cast<i128>(v.x) + p->pos[0]);
        out.y = sat32(static_cast<i128>(v.y) + p->pos[1]);
        out.z = sat32(static_cast<i128>(v.z) + p->pos[2]);
    }
    return out;
}

// The bounding sphere of the part's own model (its first object), float maths.
static void part_sphere(part_geo *g)
{
    // This model can differ from the chosen one whose faces are drawn, so the sphere need not
    // enclose the drawn vertices of a fitted part.
    const wtb_model *m = &g->part->model;
    float lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
    int n = m->count > 0 && m->objects ? m->objects[0].nvertices : 0;
    const wtb_vertex *vs = n > 0 ? m->objects[0].vertices : nullptr;
    for (int i = 0; i < n; i++) {
        float p[3];
        part_point(g, vs[i], p);
        for (int k = 0; k < 3; k++) {
            lo[k] = i == 0 ? p[k] : std::min(lo[k], p[k]);
            hi[k] = i == 0 ? p[k] : std::max(hi[k], p[k]);
        }
    }
    // The centre is the middle of the box from the first loop; the second loop then finds the
    // farthest vertex from it. The vertices are transformed twice because no copy of them is kept.
    float c[3] = {(lo[0] + hi[0]) * 0.5f, (lo[1] + hi[1]) * 0.5f, (lo[2] + hi[2]) * 0.5f};
    float r2 = 0;
    for (int i = 0; i < n; i++) {
        float p[3];
        part_point(g, vs[i], p);
        float d[3] = {p[0] - c[0], p[1] - c[1], p[2] - c[2]};
        r2 = std::max(r2, d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    }
    // Without vertices the sphere sits at the part's position and ends up with radius 1.
    if (n == 0) {
        memcpy(c, g->move, sizeof c);
    }
    g->sphere[0] = c[0];
    g->sphere[1] = c[1];
    g->sphere[2] = -c[2];
    g->sphere[3] = std::sqrt(r2) + 1;
}

// A Quorvane table entry as the image it begins with, or null.
const glr_image *qv_image(tex_image *const *table, int q)
{
    // Any integer is accepted as an index, and callers use that: plan_face passes -1 or 256 for a
    // texture number that lies outside the table.
    if (!table || q < 0 || q > 255 || !table[q]) {
        return nullptr;
    }
    return &table[q]->img;
}

// The Quorvane texture of a textured face (may lie outside 0..255).
static int64_t qv_texture(const glr_renderer *r, const mech3d_part *p, int low)
{
    static const int CAMO_BASE[8] = {0, 1, 86, 102, 118, 134, 243, 249};
    // Even numbers from 0 to 10 are camouflage textures, chosen by the mode that belongs to the
    // part's camo. With mode 2, texture 4 becomes 4 / 2 + 86 = 88; with mode 1 it becomes 4 + 1 =
    // 5. The clamp keeps a camo outside 0 to 7 within the mode table.
    if (p->qv_ready && (low & 1) == 0 && low < 11) {
        int m = r->camo_modes[std::clamp(p->camo, 0, 7)];
        return (m & 6) ? low / 2 + CAMO_BASE[m & 7] : low + (m & 7);
    }
    // Number 63 starts a run indexed by camo, or by affl when the part is not ready: a value of 3
    // gives 66. The sum is formed in 64 bits, so an extreme value cannot overflow.
    if (low == 63) {
        return 63 + static_cast<int64_t>(p->qv_ready ? p->camo : p->affl);
    }
    return low;
}

// The mean colour of the opaque texels of a Quorvane texture on a 6 x 6 grid
// over a face's uv box; false when no sample is opaque.
static bool qv_face_mean(const glr_image *img, const wtb_object *o, const int *idx, int n, float out[3])
{
    // The caller must pass an image with a non-zero width and height, since both are used as
    // divisors below. plan_face has already put the texture through image_ok.
    double lo[2] = {0, 0}, hi[2] = {0, 0};
    for (int k = 0; k < n; k++) {
        const wtb_vertex &v = o->vertices[idx[k]];
        const double uv[2] = {static_cast<double>(v.u), static_cast<double>(v.v)};
        for (int a = 0; a < 2; a++) {
            lo[a] = k == 0 ? uv[a] : std::min(lo[a], uv[a]);
            hi[a] = k == 0 ? uv[a] : std::max(hi[a], uv[a]);
        }
    }
    uint64_t sum[3] = {0, 0, 0};
    int used = 0;
    for (int j = 0; j < 6; j++) {
        // Samples lie in the middles of six equal strips: a box from 0 to 60 is read at 5, 15, 25
        // and so on to 55.
        int64_t y = static_cast<int64_t>(std::floor(lo[1] + (j + 0.5) * (hi[1] - lo[1]) / 6));
        // Coordinates outside the image repeat it. C++ keeps the sign of the dividend in a
        // remainder, hence the second step: -3 on a height of 64 becomes 61.
        y = ((y % img->height) + img->height) % img->height;
        for (int i = 0; i < 6; i++) {
            int64_t x = static_cast<int64_t>(std::floor(lo[0] + (i + 0.5) * (hi[0] - lo[0]) / 6));
            x = ((x % img->width) + img->width) % img->width;
            const uint8_t *t = img->pixels + 4 * (y * img->width + x);
            if (t[3] >= 128) {
                sum[0] += t[0];
                sum[1] += t[1];
                sum[2] += t[2];
                used++;
            }
        }
    }
    // The false result sends face_colour to the palette colour instead, and it also prevents a
    // division by zero.
    if (used == 0) {
        return false;
    }
    for (int k = 0; k < 3; k++) {
        out[k] = static_cast<float>(sum[k]) / used / 255.0f;
    }
    return true;
}

// The mean colour of a scene slot's image, recomputed only when the image changes.
static void slot_mean(int slot, const glr_image *img, float out[3])
{
    // Grey is returned without touching the cache, so a mean kept for this slot survives.
    if (!img) {
        set3(out, 0.5f, 0.5f, 0.5f);
        return;
    }
    // The cache is shared by both layers and by successive builds. The key is stored only after
    // the mean, and a different image in the slot no longer matches it.
    if (!key_is(g_mean_key[slot], img)) {
        glr_texture_average(img, g_mean[slot]);
        g_mean_key[slot] = key_of(img);
    }
    memcpy(out, g_mean[slot], 3 * sizeof(float));
}

// Red is in the high byte of the three: 0xFF8000 gives 1, about 0.502 and 0. The callers treat a
// part colour of 0 as no colour set, so they do not ask for black this way.
static void rgb_of(uint32_t rgb, float out[3])
{
    out[0] = ((rgb >> 16) & 255) / 255.0f;
    out[1] = ((rgb >> 8) & 255) / 255.0f;
    out[2] = (rgb & 255) / 255.0f;
}

// The palette is 256 entries of three bytes, and masking the index keeps the read within those 768
// bytes.
void palette_of(const uint8_t *palette, int index, float out[3])
{
    const uint8_t *c = palette + 3 * (index & 255);
    out[0] = c[0] / 255.0f;
    out[1] = c[1] / 255.0f;
    out[2] = c[2] / 255.0f;
}

// ---------------------------------------------------------------------------
// Layer geometry builder: the two passes

struct layer_build {
    glr_renderer *r;
    int layer;
    const uint8_t *palette;
    const glr_image *const *images;
    int camo_a, camo_b;
    int write;                 // 0 the counting pass, 1 the writing pass
    int qv_worldn;             // KZ7_TEST_QV_WORLDN: Quorvane normals turn with their part
    // Holds the vertex count of each group during the counting pass and, after the prefix sums,
    // the index of the group's next vertex.
    int cursor[GLR_GROUPS];
    // The vertex and sphere streams are borrowed from the process-wide scratch. The colour and fan
    // streams and the lit list are allocated for this build and pass to the layer at its end.
    glr_vertex *v;
    float (*sphere)[4];
    float (*colours)[4];
    float (*fan)[6];
    int64_t total;             // vertices the buffers hold
    glr_lit_poly *lit;
    int lit_count, lit_cap;
    // The box holds meaningful values only once any is set; it is in stream coordinates, with z
    // already negated.
    float lo[3], hi[3];        // box of the written positions
    int any;
};

static const glr_image *scene_image(const layer_build *b, int slot)
{
    // Checks everything between a slot number and a usable image, so callers may pass a number
    // from a face attribute directly.
    if (!b->images || slot < 0 || slot > 255 || !image_ok(b->images[slot])) {
        return nullptr;
    }
    return b->images[slot];
}

// Takes the next vertex of a group: its index in the layer, or -1 in the
// counting pass (and when the writing pass would overrun the buffers).
static int take(layer_build *b, int group)
{
    // The cursor advances even when -1 is returned, so a caller runs the same loop in both passes
    // and the counts come out equal to what is written.
    int at = b->cursor[group]++;
    return b->write && at < b->total ? at : -1;
}

// The first point sets the box and later ones extend it. Billboards pass half their length as
// widen, because all their vertices are stored at one end.
static void box_add(layer_build *b, const float p[3], float widen)
{
    for (int k = 0; k < 3; k++) {
        b->lo[k] = b->any ? std::min(b->lo[k], p[k] - widen) : p[k] - widen;
        b->hi[k] = b->any ? std::max(b->hi[k], p[k] + widen) : p[k] + widen;
    }
    b->any = 1;
}

// Writes vertex i with the part's sphere; the colour stream gets the DOS
// polygon index + 1 (or nothing) unless the caller writes it.
static void put(layer_build *b, const part_geo *g, int i, const glr_vertex &v, int dos_poly)
{
    b->v[i] = v;
    memcpy(b->sphere[i], g->sphere, sizeof g->sphere);
    // The added 1 leaves 0 free to mean no polygon: polygon 0 is stored as 1.
    b->colours[i][0] = dos_poly >= 0 ? static_cast<float>(dos_poly + 1) : 0;
    b->colours[i][1] = b->colours[i][2] = b->colours[i][3] = 0;
}

// The model and DOS data keep z with the opposite sign to the vertex streams, so what goes into
// the streams passes through here once; a second pass would undo it.
void neg_z(const float in[3], float out[3])
{
    out[0] = in[0];
    out[1] = in[1];
    out[2] = -in[2];
}

// Two triangles, 0-1-2 and 0-2-3, cover a quad.
const int QUAD_CORNER[6] = {0, 1, 2, 0, 2, 3};
const int TRI_CORNER[6] = {0, 1, 2, 0, 1, 2};
// The same codes that polygon computes for a quad: 1 + 4 = 5 marks the first triangle of a fan and
// 1 + 2 = 3 the last.
const int FAN_CODE[6] = {5, 5, 5, 3, 3, 3};

// Rules 1 and 2: a DOS point (n = 1) or line (n = 2) as a quad in group 256.
static void dos_mark(layer_build *b, const part_geo *g, const wtb_face *f, const int *idx, int n, int dos_poly)
{
    const wtb_object *o = g->mesh;
    int pal = (f->attr >> 4) & 255;
    float e0[3], e1[3] = {0, 0, 0};
    part_point(g, o->vertices[idx[0]], e0);
    if (n == 2) {
        part_point(g, o->vertices[idx[1]], e1);
    }
    // In the writing pass this is the stream index of the quad's first vertex, and all six
    // vertices of a line carry it, plus 1, in texsel. It has to be read before take moves the
    // cursor.
    int first = b->cursor[GLR_GROUP_PLAIN];
    for (int c = 0; c < 6; c++) {
        int i = take(b, GLR_GROUP_PLAIN);
        if (i < 0) {
            continue;
        }
        glr_vertex v = {};
        // All six vertices share one position and differ only in the edge code, 400 to 405 for a
        // point and 410 to 415 for a line. A line puts its other end in the normal, so that field
        // holds no direction here.
        neg_z(e0, v.pos);
        v.color[1] = static_cast<float>(pal);
        if (n == 2) {
            neg_z(e1, v.normal);
            v.color[0] = 5;
            v.texsel = static_cast<float>(first + 1);
            v.edge = glr_edge_float(static_cast<int64_t>(410 + c) << 16);
        } else {
            v.edge = glr_edge_float(static_cast<int64_t>(400 + c) << 16);
        }
        put(b, g, i, v, dos_poly);
        box_add(b, v.pos, 0);
    }
}

// Rule 3: a billboard quad from the face's upper end A (texture (0, 0)) to its
// lower end B (u = 0, v not 0).
static void billboard(layer_build *b, const part_geo *g, const wtb_face *f, const int *idx, int n, bool repeat,
                      int dos_poly)
{
    const wtb_object *o = g->mesh;
    // If several vertices match, the last one in face order wins.
    int ia = -1, ib = -1;
    for (int k = 0; k < n; k++) {
        const wtb_vertex &v = o->vertices[idx[k]];
        if (v.u == 0 && v.v == 0) {
            ia = idx[k];
        }
        if (v.u == 0 && v.v != 0) {
            ib = idx[k];
        }
    }
    int pal = (f->attr >> 4) & 255;
    const glr_image *img =
        g->qv ? qv_image(b->r->qv_extra, pal) : (b->r->bank0 ? b->r->bank0[pal] : nullptr);
    // Each condition here comes out the same in both passes, so a dropped billboard is neither
    // counted nor written. Under the DOS rules a repeated face is dropped as well.
    if (ia < 0 || ib < 0 || !image_ok(img) || (repeat && g->dos_rules)) {
        return;
    }
    int group = (g->qv ? GLR_GROUP_QVX : GLR_GROUP_BANK0) + pal;
    float pa[3], pb[3];
    part_point(g, o->vertices[ia], pa);
    part_point(g, o->vertices[ib], pb);
    float colour[3] = {0, 0, 0};
    // A part colour comes first, then the fixed DOS marker, then the image's mean. The mean reads
    // every texel and no vertex is stored while counting, so it is left to the writing pass.
    if (g->part->colour_rgb != 0) {
        rgb_of(g->part->colour_rgb, colour);
    } else if (g->exact) {
        set3(colour, 4, 0, 255);
    } else if (b->write) {
        glr_texture_average(img, colour);
    }
    float w = static_cast<float>(img->width), h = static_cast<float>(img->height);
    // Coordinates are in texels. Bank images go round the quad along the top edge first and
    // Quorvane images down the side first; the 4 added to texsel below tells the two orders apart.
    const float uv_bank0[4][2] = {{0, 0}, {w, 0}, {w, h}, {0, h}};
    const float uv_qvx[4][2] = {{0, 0}, {0, h}, {w, h}, {w, 0}};
    const float d[3] = {pa[0] - pb[0], pa[1] - pb[1], pa[2] - pb[2]};
    float half = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]) * 0.5f;
    for (int c = 0; c < 6; c++) {
        int i = take(b, group);
        if (i < 0) {
            continue;
        }
        glr_vertex v = {};
        // Every vertex carries the lower end as its position and the upper end in the normal; the
        // corner number in texsel is what tells the vertices apart.
        neg_z(pb, v.pos);
        neg_z(pa, v.normal);
        int q = QUAD_CORNER[c];
        memcpy(v.uv, g->qv ? uv_qvx[q] : uv_bank0[q], sizeof v.uv);
        memcpy(v.color, colour, sizeof colour);
        v.texsel = static_cast<float>(4 * g->qv + q);
        // The low bits are packed as in polygon, with bit 10 added for billboards: the first
        // vertex in mode 0 without a depth mode gets 0 + 1024 + 15 = 1039.
        v.edge = glr_edge_float(TRI_CORNER[c] + 1024 + 3 * FAN_CODE[c] + 32 * g->mode +
                                (static_cast<int64_t>(g->depth_high) << 16));
        put(b, g, i, v, dos_poly);
        box_add(b, v.pos, half);
    }
}

// What rule 4 decides for one face before it writes it.
struct face_plan {
    int group;
    int lit2;        // the second lit flag
    int q;           // Quorvane texture of a 515 group, else -1
    int textured;    // a scene slot or a Quorvane texture
    int scene;       // a scene slot
    int mode;        // lit mode 0..3
    int bit9;
};

// The group of a face of three or more vertices, or -1 when it is dropped.
static int plan_face(const layer_build *b, const part_geo *g, const wtb_face *f, bool tri_copy, face_plan *pl)
{
    // Both passes go through here before anything is counted or written, so the decision may
    // depend only on data that stays unchanged between them.
    const mech3d_part *p = g->part;
    int attr = f->attr, low = attr & 255, pal = (attr >> 4) & 255, kind = (attr >> 12) & 7;
    *pl = face_plan{};
    pl->q = -1;
    if (g->qv && kind == 3 && (low & 15) != 0 && (low & 15) != 3) {
        return -1;
    }
    // A DOS face of kind 5 or more whose slot has no image is dropped here. The branch below can
    // therefore use the low byte as its group without looking at the image again.
    if (g->exact && kind >= 5 && !p->untextured && !scene_image(b, low)) {
        return -1;
    }
    if (tri_copy) {
        pl->group = GLR_GROUP_TRI;
    } else if (g->shadow) {
        pl->group = GLR_GROUP_SHADOW;
    } else if (g->exact) {
        if (p->untextured) {
            pl->group = GLR_GROUP_PLAIN;
        } else if (kind == 3) {
            pl->group = scene_image(b, pal) ? pal : GLR_GROUP_PLAIN;
        } else if (kind >= 5) {
            pl->group = low;
        } else {
            pl->group = GLR_GROUP_PLAIN;
        }
    } else {
        int candidate = GLR_GROUP_PLAIN;
        if (g->qv) {
            if (kind >= 5 && !p->untextured) {
                int64_t q = qv_texture(b->r, p, low);
                // The clamp comes before the narrowing to int: a number far outside the table
                // becomes -1 or 256, which qv_image rejects, instead of wrapping to a valid entry.
                if (image_ok(qv_image(b->r->qv_table, static_cast<int>(std::clamp<int64_t>(q, -1, 256))))) {
                    pl->q = static_cast<int>(q);
                    candidate = GLR_GROUP_QV + pl->q;
                } else {
                    // A face whose texture cannot be used stays in the build and is marked for lit
                    // mode 3 instead.
                    pl->lit2 = 1;
                }
            }
        } else if (g->variant == WTB_QUORVANE) {
            // Low bytes 0 and 20 are replaced by slots that depend on the part's camo: with camo_b
            // 4 and camo 2, low byte 20 becomes slot 26. Low byte 240 stays untextured even if its
            // slot has an image.
            int64_t slot = low == 0 ? static_cast<int64_t>(b->camo_a) + p->camo
                         : low == 20 ? static_cast<int64_t>(b->camo_b) + p->camo + 20
                                     : low;
            if (!p->untextured && slot >= 0 && slot < 256 && scene_image(b, static_cast<int>(slot)) && low != 240) {
                candidate = static_cast<int>(slot);
            }
        }
        // The comparison uses the attribute's whole top nibble, so a set bit 15 fails it, whereas
        // kind ignores that bit.
        if (g->variant == WTB_QUORVANE && (attr >> 12) == 0 && (attr & 15) == 0) {
            pl->group = GLR_GROUP_UNLIT;
        } else if (g->variant == WTB_QUORVANE && (attr >> 12) == 1) {
            pl->group = GLR_GROUP_PLAIN;
        } else {
            pl->group = candidate;
        }
    }
    // The triangle copy, shadow, unlit and plain choices can override the texture found above. The
    // number is then cleared, so that later steps do not treat the face as textured.
    if (pl->group != GLR_GROUP_QV + pl->q) {
        pl->q = -1;
    }
    if (g->qv && kind == 2) {
        pl->lit2 = 1;
    }
    // Groups below 256 are the scene slots themselves, so the group number doubles as the slot
    // number from here on.
    pl->scene = pl->group < 256;
    pl->textured = pl->scene || pl->q >= 0;
    // Only Quorvane parts without a colour of their own and without the shadow flag are lit. The
    // second lit flag takes precedence; untextured faces of kind 0 or 4 stay at mode 0.
    if (g->qv && p->colour_rgb == 0 && !g->shadow) {
        if (pl->lit2) {
            pl->mode = 3;
        } else if (pl->q >= 0) {
            pl->mode = 1;
        } else if (!pl->textured && (kind == 2 || kind == 3 || kind >= 5)) {
            pl->mode = 1;
        } else if (!pl->textured && kind == 1) {
            pl->mode = 2;
        }
    }
    pl->bit9 = (pl->group == GLR_GROUP_PLAIN && g->qv && (pl->lit2 || kind == 0 || kind == 1 || kind == 4)) ||
               ((attr & 0x8000) && kind == 3 && g->variant == WTB_QUORVANE && !g->qv);
    return pl->group;
}

// The material byte of a lit polygon.
static int lit_material(const layer_build *b, const part_geo *g, int mode, int low)
{
    // Mode 2 takes the material from the face, as half its low byte: 200 gives 100. The other
    // modes use one of two fixed values according to the part's type.
    if (mode == 2) {
        return low >> 1;
    }
    uint32_t tf = g->part->type_flags;
    return (tf & 0x100) || type_nibble(g->part) == 5 || (b->layer == 1 && tf == 0) ? 80 : 104;
}

static bool lit_append(layer_build *b, const glr_lit_poly &rec)
{
    // The list starts at 256 records and doubles. The result of realloc goes into a separate
    // pointer first, so a failure keeps the old list and its records.
    if (b->lit_count == b->lit_cap) {
        int cap = b->lit_cap ? b->lit_cap * 2 : 256;
        glr_lit_poly *p = static_cast<glr_lit_poly *>(realloc(b->lit, sizeof(glr_lit_poly) * cap));
        if (!p) {
            return false;
        }
        b->lit = p;
        b->lit_cap = cap;
    }
    b->lit[b->lit_count++] = rec;
    return true;
}

// Records a face of the cockpit shell as a cockpit piece: its number, or -1.
static int pit_record(layer_build *b, const part_geo *g, const int *idx, int n)
{
    glr_pit_pieces *pit = &b->r->pit;
    // The counting pass must not record anything, or each piece would appear twice. Pieces have 3
    // to 7 corners, and faces beyond the table's limit simply get no number.
    if (!b->write || b->layer != 1 || !b->r->dos_on || !g->part->cockpit || g->variant != WTB_DOS || n < 3 ||
        n > 7 || pit->count >= GLR_PIT_MAX) {
        return -1;
    }
    glr_pit_piece *piece = &pit->piece[pit->count];
    piece->count = n;
    for (int k = 0; k < n; k++) {
        // These are the plain transformed positions with world z; the ground lift of
        // face_positions is not applied to them.
        part_point(g, g->mesh->vertices[idx[k]], piece->pos[k]);
    }
    return pit->count++;
}

// What rule 4 works out for a face it writes.
struct face_out {
    float pos[8][3];   // world positions, z as the world stores it
    float normal[3];   // the face normal from its corners (model units)
    int corner;        // the first normal corner (vertex index)
    int winding;       // of the stored normal: 0 back, 1 front, 2 undecided
    float colour[3];
    bool per_vertex;   // colour from each vertex's u (kind 4)
    float texsel;
    bool texsel_u;     // selector from each vertex's u (kind 4)
    int64_t code;      // edge code without the fan bits
};

// Positions, lifted by 3 when the whole face lies at the ground (parts without a matrix).
static void face_positions(const part_geo *g, const int *idx, int n, face_out *fo)
{
    // One corner more than 2 units from height 0 cancels the lift for the whole face, so a face is
    // never bent. Heights from -2 to 2 become 1 to 5.
    bool ground = !g->part->has_matrix;
    for (int k = 0; k < n; k++) {
        part_point(g, g->mesh->vertices[idx[k]], fo->pos[k]);
        ground = ground && std::fabs(fo->pos[k][1]) <= 2;
    }
    if (ground) {
        for (int k = 0; k < n; k++) {
            fo->pos[k][1] += 3;
        }
    }
}

// The face normal (B - A) x (C - A) from its corners, and the winding of its stored normal.
static void face_normal(const glr_renderer *r, const part_geo *g, const wtb_face *f, const int *idx, int n,
                        face_out *fo)
{
    const wtb_object *o = g->mesh;
    int ca = idx[0], cb = idx[1], cc = idx[2];
    // The DOS corner choice applies to every model while the DOS look is on, not just to DOS
    // layouts. Without it, or for triangles, the first three corners are used.
    if (r->dos_on && n > 3) {
        dos_normal_corners(o, f, &ca, &cb, &cc);
    }
    const wtb_vertex &A = o->vertices[ca], &B = o->vertices[cb], &C = o->vertices[cc];
    const double ab[3] = {static_cast<double>(B.x) - A.x, static_cast<double>(B.y) - A.y,
                          static_cast<double>(B.z) - A.z};
    const double ac[3] = {static_cast<double>(C.x) - A.x, static_cast<double>(C.y) - A.y,
                          static_cast<double>(C.z) - A.z};
    set3(fo->normal, static_cast<float>(ab[1] * ac[2] - ab[2] * ac[1]),
         static_cast<float>(ab[2] * ac[0] - ab[0] * ac[2]), static_cast<float>(ab[0] * ac[1] - ab[1] * ac[0]));
    fo->corner = ca;
    // Only the sign of the dot product matters, so neither normal needs unit length. A zero stored
    // normal, or a face without area, gives 2.
    float wdot = f->normal[0] * fo->normal[0] + f->normal[1] * fo->normal[1] + f->normal[2] * fo->normal[2];
    fo->winding = wdot > 0 ? 1 : wdot < 0 ? 0 : 2;
}

// The colour every vertex of the face shares (or per_vertex for the kind-4 palette case).
static void face_colour(const layer_build *b, const part_geo *g, const wtb_face *f, const int *idx, int n,
                        const face_plan &pl, int group, face_out *fo)
{
    const mech3d_part *p = g->part;
    int attr = f->attr, low = attr & 255, pal = (attr >> 4) & 255, row = (attr >> 8) & 15, kind = (attr >> 12) & 7;
    float *colour = fo->colour;
    // The order of the branches is the precedence: the part's own colour, per-vertex palette
    // colours, DOS codes, then the image mean or the palette.
    if (p->colour_rgb != 0) {
        rgb_of(p->colour_rgb, colour);
    } else if (g->qv && kind == 4 && !pl.textured && pl.bit9) {
        fo->per_vertex = true;
    } else if (g->exact) {
        // For DOS faces the three floats are codes, not a colour: a marker from 0 to 3 followed by
        // its operands. Attribute 0x4A37 has kind 4, row 10 and low byte 55, which gives (3, 160,
        // 55).
        if (kind == 0 || kind == 2) {
            set3(colour, 0, static_cast<float>(pal), 0);
        } else if (kind == 1 || kind == 4) {
            set3(colour, kind == 4 ? 3.0f : 1.0f, static_cast<float>(row * 16), static_cast<float>(low));
        } else if (pl.scene) {
            set3(colour, 2, kind == 5 || kind == 6 ? static_cast<float>(kind) : 0.0f, 255);
        } else if (kind == 3) {
            set3(colour, 0, static_cast<float>(pal), 0);
        } else {
            set3(colour, 1, static_cast<float>(row * 16), 255);
        }
    } else if (pl.scene) {
        slot_mean(group, scene_image(b, group), colour);
    } else if (pl.q < 0 || !qv_face_mean(qv_image(b->r->qv_table, pl.q), g->mesh, idx, n, colour)) {
        int index = pal;
        if (g->qv) {
            // Quorvane-table polygons take the palette entry of their shade.
            wtb_face safe = *f;
            // The copy receives the corrected indices, so that the shade calculation does not
            // follow an out-of-range index past the vertex list.
            for (int k = 0; k < n; k++) {
                safe.index[k] = static_cast<uint16_t>(idx[k]);
            }
            int material = lit_material(b, g, pl.mode ? pl.mode : 1, low);
            // The row selects 16 palette entries and the shade level picks one of them: row 10
            // with level 5 gives entry 165.
            index = (row << 4) | qv_shade_level(b->r, g->mesh->vertices, &safe, material);
        }
        palette_of(b->palette, index, colour);
    }
}

// The texture selector of the face's vertices (fan_start: its first stream vertex).
static void face_texsel(const part_geo *g, const wtb_face *f, const face_plan &pl, int mode, int fan_start,
                        face_out *fo)
{
    // The sign tells the meanings apart: values up to 0 are a negated texture class, positive ones
    // a number plus 1. That number is a palette entry, or for some DOS faces the stream index
    // where the fan starts.
    int pal = (f->attr >> 4) & 255, kind = (f->attr >> 12) & 7;
    float klass = static_cast<float>(-g->klass);
    if (g->exact) {
        if ((!pl.textured && (kind == 0 || kind == 1 || kind == 4)) || (pl.scene && kind >= 5)) {
            fo->texsel = static_cast<float>(fan_start + 1);
        } else if (pl.scene && kind == 3) {
            fo->texsel = klass;
        } else {
            fo->texsel = pl.lit2 ? klass : 0.0f;
        }
    } else if (pl.scene || (pl.q >= 0 && mode == 1) || pl.lit2) {
        fo->texsel = klass;
    } else if (g->part->colour_rgb != 0) {
        fo->texsel = 0;
    } else {
        fo->texsel = static_cast<float>(pal + 1);
        fo->texsel_u = fo->per_vertex;
    }
}

// Appends the face's lit-polygon record; its lit mode, 0 when the list cannot grow.
static int face_lit(layer_build *b, const part_geo *g, const wtb_face *f, const face_plan &pl, int fan_start,
                    int n, int corner)
{
    // The returned mode, not the planned one, must steer the writing of the vertices. If the
    // record could not be stored, the fan is written as an unlit one.
    if (pl.mode == 0) {
        return 0;
    }
    const wtb_vertex &A = g->mesh->vertices[corner];
    glr_lit_poly rec = {};
    rec.first = fan_start;
    rec.count = n;
    rec.mode = static_cast<uint8_t>(pl.mode);
    rec.material = static_cast<uint8_t>(lit_material(b, g, pl.mode, f->attr & 255));
    // The attribute's row is stored as the first palette entry of its 16: row 10 gives 160.
    rec.shade = static_cast<uint8_t>(((f->attr >> 8) & 15) << 4);
    rec.klass = static_cast<uint8_t>(pl.mode == 1 && pl.q >= 0 ? g->klass : 0);
    memcpy(rec.normal, f->normal, sizeof rec.normal);
    // The corner and the stored normal are in model units, without the part's rotation or
    // position.
    set3(rec.corner, static_cast<float>(A.x), static_cast<float>(A.y), static_cast<float>(A.z));
    return lit_append(b, rec) ? pl.mode : 0;
}

// The face's texture coordinates at one of its vertices.
static void face_uv(const glr_renderer *r, const part_geo *g, const face_plan &pl, int kind, int vmin,
                    const wtb_vertex &mv, float uv[2])
{
    float u = mv.u, v = mv.v;
    const glr_image *qimg = pl.q >= 0 ? qv_image(r->qv_table, pl.q) : nullptr;
    if (qimg) {
        // The scaling makes the last texel's coordinate reach the full size: on a width of 64, u =
        // 63 becomes 64. A size of 1 is left alone, since it would divide by zero.
        if (r->qv_table[pl.q]->alpha_mode < 1 || pl.q == 140) {
            if (qimg->width > 1) {
                u = u * qimg->width / (qimg->width - 1);
            }
            if (qimg->height > 1) {
                v = v * qimg->height / (qimg->height - 1);
            }
        } else {
            // Counts v from the smallest v in the face, so the face's top row starts at 0.
            v = static_cast<float>(mv.v - vmin);
        }
    } else if (g->exact && kind == 4) {
        // Here u holds a colour number, not a coordinate. Below 48 it goes to v unchanged; from 48
        // on it is split into its low four bits and the rest, so 53 becomes u = 5 and v = 48.
        if (mv.u < 48) {
            u = 0;
            v = mv.u;
        } else {
            u = static_cast<float>(mv.u & 15);
            v = static_cast<float>(mv.u & 0xfff0);
        }
    }
    uv[0] = u;
    uv[1] = v;
}

// The normal of one fan vertex: the stored vertex normal of Quorvane parts and
// models when it is not zero, else the face's; turned with the part unless it
// is a Quorvane part; z negated.
static void vertex_normal(const layer_build *b, const part_geo *g, const wtb_vertex &mv, const float face[3],
                          float out[3])
{
    // No length is normalised: a face normal computed from its corners is as long as twice the
    // area of their triangle.
    float nrm[3] = {face[0], face[1], face[2]};
    if ((g->qv || g->variant == WTB_QUORVANE) && (mv.normal[0] != 0 || mv.normal[1] != 0 || mv.normal[2] != 0)) {
        memcpy(nrm, mv.normal, sizeof nrm);
    }
    float turned[3];
    if (g->qv && !b->qv_worldn) {
        memcpy(turned, nrm, sizeof turned);
    } else {
        part_rotate(g, nrm, turned);
    }
    neg_z(turned, out);
}

// Rule 4: a face of three or more vertices as a triangle fan in its group.
static void polygon(layer_build *b, const part_geo *g, const wtb_face *f, const int *idx, int n, bool tri_copy,
                    int dos_poly)
{
    face_plan pl;
    int group = plan_face(b, g, f, tri_copy, &pl);
    if (group < 0) {
        return;
    }
    // This must equal the number of take calls below: a face of five corners adds 9, for three
    // triangles. A mismatch would push vertices into the next group's range.
    if (!b->write) {
        b->cursor[group] += 3 * (n - 2);
        return;
    }
    const mech3d_part *p = g->part;
    const wtb_object *o = g->mesh;
    int kind = (f->attr >> 12) & 7;
    face_out fo = {};
    face_positions(g, idx, n, &fo);
    face_normal(b->r, g, f, idx, n, &fo);
    face_colour(b, g, f, idx, n, pl, group, &fo);

    int piece = pit_record(b, g, idx, n);
    // Read before the first take, because the lit record and the texture selector both refer to
    // the fan by this index.
    int fan_start = b->cursor[group];
    int mode = face_lit(b, g, f, pl, fan_start, n, fo.corner);
    face_texsel(g, f, pl, mode, fan_start, &fo);
    // The high part has room for one meaning: a cockpit piece number plus 1, else the DOS depth
    // mode, else the Quorvane flags. A front-facing kind 4 face of a sky object gets 300 + 1 + 4 +
    // 8 = 313.
    int64_t high = 0;
    if (piece >= 0) {
        high = piece + 1;
    } else if (g->depth_high) {
        high = g->depth_high;
    } else if (g->qv && !b->r->dos_on) {
        high = 300 + fo.winding + 4 * (kind == 4) + 8 * (p->sky_object != 0);
    }
    // Bits 0 to 4 stay free for the fan code and corner, at most 3 * 7 + 2 = 23. The draw mode
    // takes bits 5 and 6, the Quorvane flag bit 8, bit9 its own bit, and the damage level bits 11
    // to 14.
    fo.code = (high << 16) | (g->mode << 5) | (g->qv << 8) | (pl.bit9 << 9) | (g->damage << 11);
    int vmin = 65535;
    for (int k = 0; k < n; k++) {
        vmin = std::min<int>(vmin, o->vertices[idx[k]].v);
    }

    int tris = n - 2;
    for (int t = 0; t < tris; t++) {
        // Every triangle starts at corner 0, so a quad becomes 0-1-2 and 0-2-3.
        const int corner_vertex[3] = {0, t + 1, t + 2};
        // Marks the first and last triangles of the fan: a lone triangle gets 7, the first of
        // several 5, the last 3 and those between 1.
        int code = 1 + (t == tris - 1 ? 2 : 0) + (t == 0 ? 4 : 0);
        for (int c = 0; c < 3; c++) {
            int i = take(b, group);
            if (i < 0) {
                continue;
            }
            int k = corner_vertex[c];
            const wtb_vertex &mv = o->vertices[idx[k]];
            glr_vertex v = {};
            neg_z(fo.pos[k], v.pos);
            vertex_normal(b, g, mv, fo.normal, v.normal);
            face_uv(b->r, g, pl, kind, vmin, mv, v.uv);
            if (fo.per_vertex) {
                palette_of(b->palette, mv.u & 255, v.color);
            } else {
                memcpy(v.color, fo.colour, sizeof fo.colour);
            }
            v.texsel = fo.texsel_u ? static_cast<float>((mv.u & 255) + 1) : fo.texsel;
            v.edge = glr_edge_float(fo.code + 3 * code + c);
            // Lit vertices need the colour stream for their light colour and mode, so the DOS
            // polygon number goes only to unlit ones.
            put(b, g, i, v, mode == 0 ? dos_poly : -1);
            if (mode > 0) {
                if (mode == 1) {
                    set3(b->colours[i], 1, 1, 1);
                } else {
                    memcpy(b->colours[i], v.color, 3 * sizeof(float));
                }
                b->colours[i][3] = static_cast<float>(mode);
                // Lit vertices keep their position and normal in the fan stream; for the others it
                // stays at the zeros from its allocation.
                memcpy(b->fan[i], v.pos, 3 * sizeof(float));
                memcpy(b->fan[i] + 3, v.normal, 3 * sizeof(float));
            }
            box_add(b, v.pos, 0);
        }
    }
}

// A billboard face repeating the previous face: same attribute and count, and
// every vertex also in the previous face.
static bool face_repeats(const wtb_object *o, int fi)
{
    if (fi == 0) {
        return false;
    }
    const wtb_face &f = o->faces[fi], &e = o->faces[fi - 1];
    if (f.attr != e.attr || f.count != e.count) {
        return false;
    }
    int n = face_count(&f);
    for (int k = 0; k < n; k++) {
        bool found = false;
        // The test runs one way only: corners may be in another order, and the previous face may
        // hold a vertex that this one lacks if this one lists another twice.
        for (int j = 0; j < n && !found; j++) {
            found = face_vertex(o, &f, k) == face_vertex(o, &e, j);
        }
        if (!found) {
            return false;
        }
    }
    return true;
}

// One face through the rules; dos_poly is its DOS polygon, or -1.
static void build_face(layer_build *b, const part_geo *g, int fi, int dos_poly)
{
    const wtb_object *o = g->mesh;
    const wtb_face *f = &o->faces[fi];
    int n = face_count(f);
    // This guard makes the fallback to vertex 0 valid for everything that build_face calls.
    if (n <= 0 || o->nvertices <= 0) {
        return;
    }
    int idx[8];
    for (int k = 0; k < n; k++) {
        idx[k] = face_vertex(o, f, k);
    }
    int kind = (f->attr >> 12) & 7;
    if (n == 1) {
        if (g->dos_rules && kind == 0) {
            dos_mark(b, g, f, idx, n, dos_poly);
        }
        return;
    }
    // Other two-corner faces go on, since a billboard needs only its two ends; what is not a
    // billboard ends at the n >= 3 test below.
    if (n == 2 && g->dos_rules && kind == 0) {
        dos_mark(b, g, f, idx, n, dos_poly);
        return;
    }
    bool tri_copy = false;
    // In Quorvane layouts drawn without the table, bit 15 turns a kind 3 face into an ordinary
    // polygon. Shadow parts do so for every kind 3 face.
    if (kind == 3 && !g->shadow && !((f->attr & 0x8000) && g->variant == WTB_QUORVANE && !g->qv)) {
        billboard(b, g, f, idx, n, face_repeats(o, fi), dos_poly);
        // With DOS triangles on, the face is written a second time as a polygon in the triangle
        // group. This is why the sizing loop in set_layer allows for both forms.
        if (!(b->r->dos_on && b->r->dos_triangles && g->variant == WTB_DOS)) {
            return;
        }
        tri_copy = true;
    }
    if (n >= 3) {
        polygon(b, g, f, idx, n, tri_copy, dos_poly);
    }
}

// The DOS records of a part: its object, vertices and one polygon per face.
// The index of its first polygon, or -1 when the tables cannot grow.
static int dos_records(glr_dos_layer *dl, const part_geo *g)
{
    const wtb_object *o = g->mesh;
    const mech3d_part *p = g->part;
    int nv = o->nvertices, nf = o->nfaces;
    // Space for the whole part is reserved before any pointer into the tables is taken, and the
    // counts rise only at the end, so a failure leaves the earlier parts' records as they were.
    if (dos_layer_reserve(dl, dl->object_count + 1, dl->poly_count + nf, dl->vertex_count + nv) != 0) {
        return -1;
    }
    glr_dos_object *obj = &dl->objects[dl->object_count];
    *obj = glr_dos_object{};
    obj->link = static_cast<int64_t>(p->link);
    obj->part = g->index;
    obj->first_vertex = dl->vertex_count;
    obj->vertex_count = nv;
    obj->first_poly = dl->poly_count;
    obj->poly_count = nf;
    obj->depth_mode = p->obj_flags & 7;
    obj->type7 = type_nibble(p) == 7;
    obj->sky = p->sky_object != 0;
    memcpy(obj->name, p->name, sizeof obj->name - 1);
    obj->name[sizeof obj->name - 1] = 0;

    glr_dos_vertex *dv = dl->vertices + dl->vertex_count;
    int32_t lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
    for (int i = 0; i < nv; i++) {
        dv[i] = part_dos_point(p, o->vertices[i]);
        const int32_t c[3] = {dv[i].x, dv[i].y, dv[i].z};
        for (int k = 0; k < 3; k++) {
            lo[k] = i == 0 ? c[k] : std::min(lo[k], c[k]);
            hi[k] = i == 0 ? c[k] : std::max(hi[k], c[k]);
        }
    }
    int64_t r2 = 0;
    for (int k = 0; k < 3; k++) {
        // The sum is formed in 64 bits, so two large coordinates cannot overflow. The shift rounds
        // down: -3 and 0 give -2.
        obj->centre[k] = static_cast<int32_t>((static_cast<int64_t>(lo[k]) + hi[k]) >> 1);
    }
    for (int i = 0; i < nv; i++) {
        int64_t d[3] = {static_cast<int64_t>(dv[i].x) - obj->centre[0], static_cast<int64_t>(dv[i].y) - obj->centre[1],
                        static_cast<int64_t>(dv[i].z) - obj->centre[2]};
        // Three squares of such differences can exceed int64_t, hence the 128-bit sum, which sat64
        // then clamps.
        i128 s = static_cast<i128>(d[0]) * d[0] + static_cast<i128>(d[1]) * d[1] + static_cast<i128>(d[2]) * d[2];
        r2 = std::max(r2, sat64(s));
    }
    obj->radius = sat32(isqrt64(r2));

    // Every face gets a record, even an empty one, because set_layer finds a face's polygon by
    // adding the face number to the part's first polygon.
    for (int fi = 0; fi < nf; fi++) {
        const wtb_face *f = &o->faces[fi];
        glr_dos_poly *poly = &dl->polys[dl->poly_count + fi];
        *poly = glr_dos_poly{};
        poly->object = static_cast<uint32_t>(dl->object_count);
        int n = face_count(f);
        // A record holds up to 7 corners, while the normal below is still chosen from up to 8.
        poly->count = static_cast<uint32_t>(std::min(n, 7));
        for (int k = 0; k < static_cast<int>(poly->count); k++) {
            // Indices count from the start of the layer's vertex table, not from the part's first
            // vertex.
            poly->vertex[k] = dl->vertex_count + (f->index[k] < nv ? f->index[k] : 0);
        }
        poly->same = -1;
        if (n >= 3 && nv > 0) {
            int a, b, c;
            dos_normal_corners(o, f, &a, &b, &c);
            const glr_dos_vertex &A = dv[a], &B = dv[b], &C = dv[c];
            const double cb[3] = {static_cast<double>(C.x) - B.x, static_cast<double>(C.y) - B.y,
                                  static_cast<double>(C.z) - B.z};
            const double ba[3] = {static_cast<double>(B.x) - A.x, static_cast<double>(B.y) - A.y,
                                  static_cast<double>(B.z) - A.z};
            // This is (C - B) x (B - A), which points the opposite way to the (B - A) x (C - A) of
            // face_normal. It is also taken from the rounded world vertices, so it includes the
            // part's turn.
            poly->normal[0] = cb[1] * ba[2] - cb[2] * ba[1];
            poly->normal[1] = cb[2] * ba[0] - cb[0] * ba[2];
            poly->normal[2] = cb[0] * ba[1] - cb[1] * ba[0];
        }
        if (((f->attr >> 12) & 7) == 3 && !g->shadow && face_repeats(o, fi)) {
            // Names the polygon of the face just before, which face_repeats has found to match;
            // face 0 never gets here.
            poly->same = dl->poly_count + fi - 1;
        }
    }
    int first = dl->poly_count;
    dl->vertex_count += nv;
    dl->poly_count += nf;
    dl->object_count++;
    return first;
}

// Process-wide scratch of the vertex and sphere streams (only grows).
static glr_vertex *g_build_v;
static float (*g_build_sphere)[4];
// The capacity counts vertices and holds for both buffers.
static int64_t g_build_cap;

// Old contents are not carried over, since each build writes its streams afresh. Both new buffers
// must exist before the old ones are freed, so a failure keeps the scratch usable. The buffers are
// shared without a lock, so builds must run one at a time.
static int build_scratch(int64_t n)
{
    if (n <= g_build_cap) {
        return 0;
    }
    glr_vertex *v = static_cast<glr_vertex *>(malloc(sizeof(glr_vertex) * n));
    float(*s)[4] = static_cast<float(*)[4]>(malloc(sizeof(float[4]) * n));
    if (!v || !s) {
        free(v);
        free(s);
        return -1;
    }
    free(g_build_v);
    free(g_build_sphere);
    g_build_v = v;
    g_build_sphere = s;
    g_build_cap = n;
    return 0;
}

// Binds the textures of every group with vertices to their slots.
static void bind_layer_textures(glr_renderer *r, const glr_layer *l, const glr_image *const *images)
{
    for (int g = 0; g < 256; g++) {
        if (l->count[g] > 0) {
            const glr_image *img = images ? images[g] : nullptr;
            // A slot's current frame replaces the caller's image, but only where the caller
            // supplied one.
            if (img && r->slot_frame[g]) {
                img = r->slot_frame[g];
            }
            upload_texture(r, g, img);
        }
    }
    for (int i = 0; i < 256; i++) {
        if (l->count[GLR_GROUP_BANK0 + i] > 0) {
            upload_texture(r, GLR_SLOT_BANK0 + i, r->bank0 ? r->bank0[i] : nullptr);
        }
        if (l->count[GLR_GROUP_QV + i] > 0) {
            upload_texture(r, GLR_SLOT_QV + i, qv_image(r->qv_table, i));
        }
        if (l->count[GLR_GROUP_QVX + i] > 0) {
            upload_texture(r, GLR_SLOT_QVX + i, qv_image(r->qv_extra, i));
        }
    }
}

// Builds a layer in three walks over the same parts: an upper bound for the memory, the exact
// count per group, then the writing. Group ranges lie one after another in shared buffers. Every
// -1 is returned before the layer is touched, so the previous geometry stays in place.
static int set_layer(glr_renderer *r, int layer, const mech3d_repr *list, const uint8_t *palette,
                     const glr_image *const *images, int camo_a, int camo_b, int scene_flag)
{
    static const uint8_t no_palette[768] = {};
    if (!r) {
        return -1;
    }
    glr_layer *l = &r->layers[layer];
    // A missing list or a negative count means no parts, which builds an empty layer rather than
    // failing.
    int parts = list && list->parts ? std::max(list->part_count, 0) : 0;

    // Sizing: every face of every part's chosen model, skipped parts too.
    int64_t total = 0;
    for (int i = 0; i < parts; i++) {
        part_geo g;
        part_derive(r, layer, &list->parts[i], i, &g);
        const wtb_model *m = g.chosen;
        if (m->count <= 0 || !m->objects) {
            continue;
        }
        const wtb_object *o = &m->objects[0];
        for (int fi = 0; fi < o->nfaces; fi++) {
            int n = face_count(&o->faces[fi]);
            // The bound covers the largest form of each face: a kind 3 quad may need 6 vertices as
            // a billboard and 6 as a triangle copy, so it counts 12. A point or line counts 6.
            total += n > 2 ? 3 * (n - 2) + (((o->faces[fi].attr >> 12) & 7) == 3 ? 6 : 0) : 6;
        }
    }
    total = std::max<int64_t>(total, 1);
    // Keeps the vertex total far below the int range that the cursors and group offsets use.
    if (total > INT32_MAX / 64) {
        return -1;
    }
    // Zeroed memory matters for the fan stream, where only lit vertices are written.
    float(*colours)[4] = static_cast<float(*)[4]>(calloc(total, sizeof(float[4])));
    float(*fan)[6] = static_cast<float(*)[6]>(calloc(total, sizeof(float[6])));
    if (!colours || !fan || build_scratch(total) != 0) {
        free(colours);
        free(fan);
        return -1;
    }

    layer_build b = {};
    b.r = r;
    b.layer = layer;
    b.palette = palette ? palette : no_palette;
    b.images = images;
    b.camo_a = camo_a;
    b.camo_b = camo_b;
    b.qv_worldn = getenv("KZ7_TEST_QV_WORLDN") != nullptr; // test switch: Quorvane normals turn with the part
    b.v = g_build_v;
    b.sphere = g_build_sphere;
    b.colours = colours;
    b.fan = fan;
    b.total = total;

    // Pass 1 counts each group; the prefix sums become the write cursors.
    for (int i = 0; i < parts; i++) {
        part_geo g;
        part_derive(r, layer, &list->parts[i], i, &g);
        for (int fi = 0; g.mesh && fi < g.mesh->nfaces; fi++) {
            // No DOS records exist yet, so -1 is passed; the polygon number does not influence the
            // count.
            build_face(&b, &g, fi, -1);
        }
    }
    int first[GLR_GROUPS];
    int sum = 0;
    for (int g = 0; g < GLR_GROUPS; g++) {
        // Counts of 6, 0 and 9 give first indices 0, 6 and 6, and the cursors restart there.
        first[g] = sum;
        sum += b.cursor[g];
        b.cursor[g] = first[g];
    }
    // Only layer 1 records cockpit pieces, so only its build clears them, just before the writing
    // pass adds new ones.
    if (layer == 1) {
        r->pit.count = 0;
    }

    // Pass 2 writes, with each part's sphere and DOS records.
    b.write = 1;
    glr_dos_layer *dl = &l->dos;
    dl->object_count = dl->poly_count = dl->vertex_count = 0;
    for (int i = 0; i < parts; i++) {
        part_geo g;
        part_derive(r, layer, &list->parts[i], i, &g);
        if (!g.mesh) {
            continue;
        }
        part_sphere(&g);
        // The records come before the faces, whose vertices carry their polygon numbers. If the
        // tables cannot grow, the part is still drawn, without polygon numbers.
        int dos_first = g.dos_rules ? dos_records(dl, &g) : -1;
        for (int fi = 0; fi < g.mesh->nfaces; fi++) {
            build_face(&b, &g, fi, dos_first >= 0 ? dos_first + fi : -1);
        }
    }

    for (int g = 0; g < GLR_GROUPS; g++) {
        // The cursors now stand at the end of each group, so the distance from its first index is
        // the number of vertices.
        l->count[g] = b.cursor[g] - first[g];
        l->first[g] = b.cursor[g] - l->count[g];
    }
    // The aim is the centre of the box and the radius half its diagonal, with 1 in place of 0 for
    // a scene that is a single point. An empty build keeps the previous aim.
    if (scene_flag && b.any) {
        for (int k = 0; k < 3; k++) {
            r->aim[k] = (b.lo[k] + b.hi[k]) * 0.5f;
        }
        float d[3] = {b.hi[0] - b.lo[0], b.hi[1] - b.lo[1], b.hi[2] - b.lo[2]};
        float radius = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]) * 0.5f;
        r->scene_radius = radius > 0 ? radius : 1;
    }
    int written = sum;
    glr_rb.buf_data(l->vbuf, b.v, sizeof(glr_vertex) * written);
    glr_rb.buf_data(l->sbuf, b.sphere, sizeof(float[4]) * written);
    glr_rb.buf_data(l->cbuf, colours, sizeof(float[4]) * written);
    // The previous arrays are released only here, after everything that could make the build fail.
    free(l->colours);
    free(l->verts);
    free(l->fan);
    free(l->light_cache);
    free(l->lit);
    // The vertices are copied because the scratch is reused by the next build. If this allocation
    // fails, verts stays null while the uploaded buffers are complete.
    l->verts = static_cast<glr_vertex *>(malloc(sizeof(glr_vertex) * static_cast<size_t>(std::max(written, 1))));
    if (l->verts) {
        memcpy(l->verts, b.v, sizeof(glr_vertex) * written);
    }
    // The layer owns these arrays from here on; the next build of the same layer frees them.
    l->colours = &colours[0][0];
    l->fan = &fan[0][0];
    l->light_cache = nullptr;
    l->lit = b.lit;
    l->lit_count = b.lit_count;
    l->lit_cap = b.lit_cap;
    l->lit_state[0] = 0;
    l->lit_state[1] = 1;
    l->vertex_count = written;
    // Without a palette from the caller the layer keeps the one it had, not the black substitute
    // used for the colours.
    if (r->qv_table && palette) {
        memcpy(r->layer_palette[layer], palette, 768);
    }
    bind_layer_textures(r, l, images);
    if (layer == 0) {
        int quads = 0;
        for (int i = 0; i < 256; i++) {
            // Six vertices make one billboard. Only the bank groups are counted, so Quorvane
            // billboards are not included.
            quads += l->count[GLR_GROUP_BANK0 + i] / 6;
        }
        g_billboards = quads;
    }
    return 0;
}

// Builds layer 0 and, through the last argument, sets the renderer's aim and scene radius from the
// new geometry.
int glr_set_mech(glr_renderer *r, const mech3d_repr *list, const uint8_t *palette, const glr_image *const *images,
                 int camo_a, int camo_b)
{
    return set_layer(r, 0, list, palette, images, camo_a, camo_b, 1);
}

// Builds layer 1, which also refills the cockpit pieces; the aim and scene radius stay as the last
// layer 0 build left them.
int glr_set_actors(glr_renderer *r, const mech3d_repr *list, const uint8_t *palette,
                   const glr_image *const *images, int camo_a, int camo_b)
{
    return set_layer(r, 1, list, palette, images, camo_a, camo_b, 0);
}
