// Tests of the DOS painter's list: culling, the walk with its pool and caps,
// near clipping, keys, the object order, and the ranks of whole frames.
#include "glr.h"

#include "kit_fs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace
{

// The smallest drop in v between two entries painted one after the other. A rank is 2 * v - 1, so
// one step moves a rank by 2^-20; floats just below 1 are 2^-24 apart, so the cast to float keeps
// the difference and the tests can compare such ranks exactly.
const double STEP = 1.0 / 2097152.0; // 2^-21

// A small scene of DOS tables in two layers, seen by a 320 x 200 first-person
// camera at the origin looking along +z (horizontal scale 1: 90 degrees wide).
struct dos_scene {
    // Owned by the scene: the helpers below grow these arrays through dos_layer_reserve and the
    // destructor frees them.
    glr_dos_layer layer[2] = {};
    glr_dos_list ctx = {};
    // Raised before each direct walk and handed by address to dos_list_assemble, so walks and
    // whole runs in one scene draw on the same counter.
    uint32_t stamp = 0;
    glr_dos_stats stats = {};
    glr_dos_depth depth = {};

    // far_cull 0 sets no distance limit that the tests meet: triangles at z 3000 are still
    // painted. With caps 1 the list stops at its limits; with caps 0 it raises the same flags but
    // goes on.
    explicit dos_scene(float far_cull = 0, int caps = 1)
    {
        glr_dos_view_in in = {};
        in.first_person = 1;
        in.proj_x = 1.0f;
        in.width = 320;
        in.height = 200;
        in.far_cull = far_cull;
        dos_camera(&in, &ctx);
        // Set after dos_camera, which is handed the whole of ctx to fill.
        ctx.caps = caps;
        // Perspective with near 1 and far 100000; the view is the identity.
        const float n = 1, f = 100000;
        // Column-major, with w = -z: this matrix looks along -z although the DOS camera looks
        // along +z. A point d ahead therefore enters it as -d, which is also why forward points to
        // -1. 1.6 is 320 / 200.
        float *m = depth.mvp;
        m[0] = 1;
        m[5] = 1.6f;
        m[10] = (f + n) / (n - f);
        m[11] = -1;
        m[14] = 2 * f * n / (n - f);
        depth.forward[2] = -1;
    }
    ~dos_scene()
    {
        dos_layer_free(&layer[0]);
        dos_layer_free(&layer[1]);
    }
    // A copy would hold the same array pointers, and both destructors would free them.
    dos_scene(const dos_scene &) = delete;
    dos_scene &operator=(const dos_scene &) = delete;

    // A new object; its vertices and polygons are the ones added next.
    int object(int l, const char *name, int64_t link, int depth_mode = 0)
    {
        glr_dos_layer &L = layer[l];
        // The counts given are totals, not additions. Room is made before the reference to the new
        // slot is taken, because growing the array may move it.
        EXPECT_EQ(dos_layer_reserve(&L, L.object_count + 1, L.poly_count, L.vertex_count), 0) << "room";
        glr_dos_object &o = L.objects[L.object_count];
        o = glr_dos_object{};
        o.link = link;
        // The part number equals the object's index in its layer; it is the index into the link
        // table that run() can pass.
        o.part = L.object_count;
        // Vertices and polygons of an object are one consecutive range starting here, so an object
        // must be finished before the next one is begun.
        o.first_vertex = L.vertex_count;
        o.first_poly = L.poly_count;
        o.depth_mode = depth_mode;
        snprintf(o.name, sizeof o.name, "%s", name);
        return L.object_count++;
    }
    // Needs at least one object in the layer, or the index is -1. Don't hold the reference across
    // another object() call, which may move the array.
    glr_dos_object &last(int l) { return layer[l].objects[layer[l].object_count - 1]; }

    // Returns an index into the whole layer, not into the object; poly() expects that kind of
    // index.
    int vertex(int l, int x, int y, int z)
    {
        glr_dos_layer &L = layer[l];
        EXPECT_EQ(dos_layer_reserve(&L, L.object_count, L.poly_count, L.vertex_count + 1), 0) << "room";
        L.vertices[L.vertex_count] = {x, y, z};
        last(l).vertex_count++;
        return L.vertex_count++;
    }

    // A polygon of the last object; its normal is (C - B) x (B - A) of the
    // first three vertices, as the layer build makes it.
    int poly(int l, std::initializer_list<int> verts, int same = -1)
    {
        glr_dos_layer &L = layer[l];
        EXPECT_EQ(dos_layer_reserve(&L, L.object_count, L.poly_count + 1, L.vertex_count), 0) << "room";
        glr_dos_poly &p = L.polys[L.poly_count];
        p = glr_dos_poly{};
        p.object = static_cast<uint32_t>(L.object_count - 1);
        for (int v : verts) {
            p.vertex[p.count++] = v;
        }
        // Points and lines keep the zero normal from the reset above. For a = (0, 0, z), b = (10,
        // 0, z), c = (0, 10, z), C - B is (-10, 10, 0) and B - A is (10, 0, 0), giving the normal
        // (0, 0, -100): towards the eye.
        if (p.count >= 3) {
            const glr_dos_vertex &a = L.vertices[p.vertex[0]], &b = L.vertices[p.vertex[1]],
                                 &c = L.vertices[p.vertex[2]];
            // Widened to double before subtracting, so that far-apart int coordinates can't
            // overflow.
            double u[3] = {double(c.x) - b.x, double(c.y) - b.y, double(c.z) - b.z};
            double w[3] = {double(b.x) - a.x, double(b.y) - a.y, double(b.z) - a.z};
            p.normal[0] = u[1] * w[2] - u[2] * w[1];
            p.normal[1] = u[2] * w[0] - u[0] * w[2];
            p.normal[2] = u[0] * w[1] - u[1] * w[0];
        }
        // Index of an earlier polygon with the same shape, or -1 for none; the link runs from the
        // later polygon to the earlier one.
        p.same = same;
        last(l).poly_count++;
        return L.poly_count++;
    }

    // A triangle facing the eye with its corner at (x, y) and depth z (or
    // away from it when flipped).
    int tri(int l, int x, int y, int z, int size = 10, bool flipped = false, int same = -1)
    {
        // Three new vertices per call, even where triangles touch, so each listed triangle costs
        // the pool three vertex records. Separate declarators fix the order a, b, c; as arguments
        // of one call the order would be open.
        int a = vertex(l, x, y, z), b = vertex(l, x + size, y, z), c = vertex(l, x, y + size, z);
        return flipped ? poly(l, {a, c, b}, same) : poly(l, {a, b, c}, same);
    }

    // The last object's sphere from its vertices.
    void close(int l)
    {
        // Call this once the object has its vertices and before run(), which culls by the sphere.
        // The tests that walk an object directly leave it out.
        glr_dos_object &o = last(l);
        int lo[3] = {INT32_MAX, INT32_MAX, INT32_MAX}, hi[3] = {INT32_MIN, INT32_MIN, INT32_MIN};
        for (int i = 0; i < o.vertex_count; i++) {
            const glr_dos_vertex &v = layer[l].vertices[o.first_vertex + i];
            const int p[3] = {v.x, v.y, v.z};
            for (int k = 0; k < 3; k++) {
                lo[k] = std::min(lo[k], p[k]);
                hi[k] = std::max(hi[k], p[k]);
            }
        }
        double r2 = 0;
        for (int k = 0; k < 3; k++) {
            // The centre is the middle of the bounding box, with halves rounded down.
            o.centre[k] = (lo[k] + hi[k]) >> 1;
        }
        // The radius is the distance to the farthest vertex, not half the box's diagonal. Two
        // default triangles at (0, 0) with depths 1000 and 1200 have the centre (5, 5, 1100) and a
        // squared distance of 25 + 25 + 10000, so the radius is 100.
        for (int i = 0; i < o.vertex_count; i++) {
            const glr_dos_vertex &v = layer[l].vertices[o.first_vertex + i];
            double d[3] = {double(v.x) - o.centre[0], double(v.y) - o.centre[1], double(v.z) - o.centre[2]};
            r2 = std::max(r2, d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        }
        // The cast cuts the fraction, so the farthest vertex can lie just outside the sphere:
        // 100.25 becomes 100.
        o.radius = static_cast<int32_t>(std::sqrt(r2));
    }

    // Assembles a whole frame from both layers and returns 0 on success. Without links each object
    // sorts by its own link; with them, the first count parts of layer 0 take their keys from the
    // table.
    int run(const int64_t *links = nullptr, int count = 0)
    {
        return dos_list_assemble(&ctx, &layer[0], &layer[1], links, count, &depth, &stamp, &stats);
    }
    // Read after run(). Painted polygons have ranks below 1 and undrawn ones exactly 3, so the
    // tests use 2.5 as the dividing line.
    float rank(int l, int p) const { return layer[l].ranks[p]; }

    // Walks one object of layer 0 into a list on its own.
    void walk(int object, glr_dos_entries *list)
    {
        // The frame arrays must be ready before dl_walk uses the layer. A failed ASSERT leaves
        // only this helper, not the test that called it.
        ASSERT_EQ(dos_layer_frame(&layer[0]), 0) << "frame arrays";
        ctx.stamp = ++stamp;
        dl_walk(&ctx, &layer[0], 0, object, list);
    }
};

// v of a key as the ranks define it: the depth of the point key / 4 ahead.
double key_v(const dos_scene &s, int key)
{
    // Keys count quarter units: 4000 is a depth of 1000. The mask drops bit 30, which depth mode 1
    // sets to paint a polygon behind the others.
    double d = (key & 0x3fffffff) / 4.0;
    const float *m = s.depth.mvp;
    // For key 4000, d is 1000, z comes to about 998.02 and z / w to 0.99802, so v is about
    // 0.99901. The key must not be 0, as w is the divisor.
    double z = m[10] * -d + m[14], w = d;
    // The cap holds v at 0.999998 or less, so even very distant polygons stay below 1.
    return 0.5 + 0.5 * std::min(0.999996, z / w);
}

// Frees the list on every way out of a test, including the early return of a failed ASSERT.
struct entries_list {
    glr_dos_entries list = {};
    ~entries_list() { dos_entries_free(&list); }
};

TEST(DosCull, DistanceNearAndSidePlanesWithTies)
{
    // The radius of visibility is 1000 and the near distance 81, so a sphere of radius 10 just
    // passes at depth 1010 and at depth 71. The side plane lies at x = z: the point (600, 500) is
    // 100 / sqrt(2) = 70.7 outside it.
    dos_scene s(1000);
    struct {
        int x, y, z, r;
        int want;
        const char *what;
    } cases[] = {
        {0, 0, 1010, 10, DOS_VISIBLE, "distance exactly the visibility radius + r, far exactly at far"},
        {0, 0, 1011, 10, DOS_CULL_FAR, "one unit beyond the visibility radius"},
        {0, 0, 71, 10, DOS_VISIBLE, "depth + r exactly at the near distance"},
        {0, 0, 70, 10, DOS_CULL_NEAR, "depth + r one short of the near distance"},
        {0, 0, -500, 10, DOS_CULL_NEAR, "behind the eye"},
        {600, 0, 500, 70, DOS_VISIBLE, "r exactly the distance outside the right plane (70.7, cut to 70)"},
        {600, 0, 500, 69, DOS_CULL_X, "one short of the right plane"},
        {-600, 0, 500, 69, DOS_CULL_X, "the left plane"},
        {0, 600, 500, 10, DOS_CULL_Y, "above the top plane"},
        {0, -600, 500, 10, DOS_CULL_Y, "below the bottom plane"},
        {100, 50, 500, 10, DOS_VISIBLE, "inside"},
    };
    for (auto &c : cases) {
        glr_dos_object o = {};
        o.centre[0] = c.x;
        o.centre[1] = c.y;
        o.centre[2] = c.z;
        o.radius = c.r;
        EXPECT_EQ(dl_cull(&s.ctx, &o), c.want) << c.what;
    }
}

TEST(DosWalk, PoolChargesAndKeysOfOneTriangle)
{
    struct {
        int mode;
        int key;
    } modes[] = {
        {0, 5200},                // the largest z
        {2, 4533},                // the average, (4000 + 4400 + 5200) / 3
        {4, 4000},                // the smallest z
        {6, 4533},                // the average wins over the smallest
        {1, 5200 | (1 << 30)},    // painted behind everything
    };
    for (auto &m : modes) {
        // A new scene for each mode, so the pool and the entry counts start afresh.
        dos_scene s;
        int o = s.object(0, "slope", 0, m.mode);
        // In quarter units the depths are 4000, 4400 and 5200. Their average, 4533.3, is cut to
        // 4533.
        int a = s.vertex(0, 0, 0, 1000), b = s.vertex(0, 100, 0, 1100), c = s.vertex(0, 0, 100, 1300);
        s.poly(0, {a, b, c});
        entries_list l;
        s.walk(o, &l.list);
        ASSERT_EQ(s.ctx.entries, 1) << "mode " << m.mode << ": listed";
        EXPECT_EQ(l.list.keys[0], m.key) << "key of depth mode " << m.mode;
        // The pool fills from both ends: vertex records of 32 bytes come down from the top, while
        // polygon records of 12 bytes plus 4 per vertex go up from the bottom.
        EXPECT_EQ(s.ctx.pool_top, 131024 - 3 * 32) << "three vertex records";
        EXPECT_EQ(s.ctx.pool_bottom, 12 + 3 * 4) << "one polygon of three vertices";
        EXPECT_EQ(s.ctx.multi, 1) << "a triangle is a multi entry";
        // Entries are stored in pairs, layer then polygon, so entry i is at 2 * i and 2 * i + 1,
        // while keys has one value per entry.
        EXPECT_EQ(l.list.entries[0], 0) << "entry layer";
        EXPECT_EQ(l.list.entries[1], 0) << "entry polygon";
    }
}

TEST(DosWalk, SkippedPolygonsAndSharedVertices)
{
    dos_scene s(2000);
    int o = s.object(0, "mixed", 0);
    // This triangle and the next two are dropped before any vertex is charged; the pool count
    // below includes none of their nine vertices.
    s.tri(0, 0, 0, 1000, 10, true);  // back face
    s.tri(0, 0, 0, -100);            // behind the near plane
    s.tri(0, 0, 0, 3000);            // beyond the far distance
    s.tri(0, -5000, 0, 1000);        // left of the screen
    int a = s.vertex(0, 0, 0, 1000), b = s.vertex(0, 10, 0, 1000), c = s.vertex(0, 0, 10, 1000),
        d = s.vertex(0, 10, 10, 1000);
    int p1 = s.poly(0, {a, b, c});
    // Shares b and c with the first triangle, and the point and line below reuse a and d. Vertices
    // transformed once in a walk are not charged again.
    int p2 = s.poly(0, {b, d, c});
    // Points and lines have a zero normal and must still pass the back-face test.
    s.poly(0, {d});       // a point
    s.poly(0, {a, d});    // a line
    entries_list l;
    s.walk(o, &l.list);
    ASSERT_EQ(s.ctx.entries, 4) << "two triangles, a point and a line are listed";
    EXPECT_EQ(l.list.entries[1], p1) << "first listed";
    EXPECT_EQ(l.list.entries[3], p2) << "second listed";
    EXPECT_EQ(s.ctx.multi, 3) << "the point is the one single-vertex entry";
    // The left triangle's three vertices were transformed (and charged) before
    // its outcodes skipped it; the four shared ones once each.
    EXPECT_EQ(s.ctx.pool_top, 131024 - (3 + 4) * 32) << "vertex records";
    EXPECT_EQ(s.ctx.pool_bottom, 4 * 12 + (3 + 3 + 1 + 2) * 4) << "polygon records";
}

TEST(DosWalk, NearCrossingAddsTwoClippedPoints)
{
    dos_scene s;
    int o = s.object(0, "cross", 0);
    // a is at 200 in quarter units, in front of the near plane's 324, while b and c are at 4000.
    // Only the edges a-b and c-a cross the plane, so a gives way to two clipped points.
    int a = s.vertex(0, 0, 0, 50), b = s.vertex(0, 100, 0, 1000), c = s.vertex(0, 0, 100, 1000);
    s.poly(0, {a, b, c});
    entries_list l;
    s.walk(o, &l.list);
    ASSERT_EQ(s.ctx.entries, 1) << "the crossing triangle is listed";
    EXPECT_EQ(s.ctx.pool_top, 131024 - (3 + 2) * 32) << "three vertices and two clipped points";
    EXPECT_EQ(s.ctx.pool_bottom, 12 + 4 * 4) << "four kept vertices";
    EXPECT_EQ(l.list.keys[0], 4000) << "the largest kept z";

    glr_dos_vrec out[DOS_MAX_CLIP];
    // The walk above has already used the old stamp; the direct call gets a new one, as a new walk
    // would.
    s.ctx.stamp = ++s.stamp;
    const int verts[3] = {a, b, c};
    // The outline follows the edges in order and starts with a-b. Since a itself is dropped, the
    // first point out is that edge's crossing.
    ASSERT_EQ(dl_outline(&s.ctx, &s.layer[0], verts, 3, out), 4) << "outline of the crossing triangle";
    EXPECT_EQ(out[0].cam[2], s.ctx.near_q) << "first the clipped point of edge a-b";
    EXPECT_EQ(out[1].cam[2], 4000) << "then b";
    EXPECT_EQ(out[2].cam[2], 4000) << "then c";
    EXPECT_EQ(out[3].cam[2], s.ctx.near_q) << "the closing edge c-a last";
    // x on a-b at z = near: b's camera x (2.5 a world unit) x (324 - 200) / (4000 - 200).
    EXPECT_EQ(out[0].cam[0], 250 * (324 - 200) / 3800) << "clipped x";
    EXPECT_EQ(out[3].cam[0], 0) << "clipped x on the closing edge";
}

// A ring of 14 vertices around the view axis, each in front of the near
// plane or behind it as the pattern says.
std::vector<int> ring(dos_scene &s, const char *pattern)
{
    std::vector<int> v;
    s.object(0, "ring", 0);
    int n = static_cast<int>(strlen(pattern));
    for (int i = 0; i < n; i++) {
        // Only the pattern matters for the count: each F keeps its vertex, and each change between
        // F and B around the ring, including from the last letter to the first, adds one clipped
        // point.
        double t = 2 * 3.14159265358979 * i / n;
        v.push_back(s.vertex(0, static_cast<int>(100 * std::cos(t)), static_cast<int>(100 * std::sin(t)),
                             pattern[i] == 'F' ? 2000 : -100));
    }
    return v;
}

TEST(DosWalk, TwentyClippedVerticesAndTheAbortAtTwentyOne)
{
    struct {
        const char *pattern;
        int kept;
    } cases[] = {
        {"FFBFBFBFFBFBFB", 20}, // 8 in front and 12 crossings
        {"FBFBFBFBFBFBFB", -1}, // 7 in front and 14 crossings: a 21st vertex
    };
    for (auto &c : cases) {
        dos_scene s;
        std::vector<int> v = ring(s, c.pattern);
        ASSERT_EQ(dos_layer_frame(&s.layer[0]), 0) << "frame arrays";
        // dl_outline is called without walk(), so the test must prepare the frame arrays and the
        // stamp itself.
        s.ctx.stamp = 1;
        glr_dos_vrec out[DOS_MAX_CLIP];
        EXPECT_EQ(dl_outline(&s.ctx, &s.layer[0], v.data(), static_cast<int>(v.size()), out), c.kept)
            << "outline of " << c.pattern;
        // Running over the vertex limit ends the list in the same way as the other limits: -1 is
        // returned, the abort flag is set and the reason goes into flags.
        bool over = c.kept < 0;
        EXPECT_EQ(s.ctx.abort, over ? 1 : 0) << "abort flag for " << c.pattern;
        EXPECT_EQ(s.ctx.flags, over ? DOS_LIST_CLIP : 0) << "flags for " << c.pattern;
    }
}

TEST(DosWalk, EntryCapWithCapsOnAndOff)
{
    for (int caps : {1, 0}) {
        dos_scene s(0, caps);
        int o = s.object(0, "points", 0);
        // One point costs 32 + 12 + 4 = 48 bytes, so 1600 of them take 76800 and leave the pool
        // far from full. The entry cap is the only limit that can raise a flag here.
        for (int i = 0; i < 1600; i++) {
            s.poly(0, {s.vertex(0, (i % 40) * 5 - 100, (i / 40) * 5 - 100, 1000)});
        }
        entries_list l;
        s.walk(o, &l.list);
        EXPECT_EQ(s.ctx.entries, caps ? 1500 : 1600) << "entries with caps " << caps;
        // The flag tells that the limit was reached, abort that the walk stopped there; with caps
        // off only the flag is set.
        EXPECT_EQ(s.ctx.abort, caps) << "the cap ends the walk only with caps on";
        EXPECT_EQ(s.ctx.flags, DOS_LIST_ENTRIES) << "flag 2 with caps " << caps;
        EXPECT_EQ(s.ctx.multi, 0) << "points are no multi entries";
        EXPECT_GE(l.list.cap, s.ctx.entries) << "the list grew past 2048 when needed";
    }
}

TEST(DosWalk, PoolExhaustionWithCapsOnAndOff)
{
    for (int caps : {1, 0}) {
        dos_scene s(0, caps);
        int o = s.object(0, "many", 0);
        // 1200 triangles stay below the entry cap of 1500, so the pool runs out first. After 1090
        // of them 131024 - 130800 = 224 bytes are free; one more vertex record leaves 192, less
        // than the 200 kept in reserve.
        for (int i = 0; i < 1200; i++) {
            s.tri(0, (i % 40) * 4 - 80, (i / 40) * 4 - 60, 1000, 3);
        }
        entries_list l;
        s.walk(o, &l.list);
        // 120 bytes a triangle: the 1,091st finds bottom >= top - 200 at its first vertex.
        EXPECT_EQ(s.ctx.entries, caps ? 1090 : 1200) << "entries with caps " << caps;
        EXPECT_EQ(s.ctx.abort, caps) << "exhaustion aborts only with caps on";
        EXPECT_EQ(s.ctx.flags, DOS_LIST_POOL) << "flag 1 with caps " << caps;
    }
}

TEST(DosObjectOrder, KeysLayersAndIndices)
{
    // want is -1 when the first object comes earlier in the order and 1 when it comes later. Most
    // cases appear in both directions, since a sort needs the comparison to be antisymmetric. The
    // last pair would overflow if the keys were subtracted instead of compared.
    struct {
        int64_t ka;
        int la, oa;
        int64_t kb;
        int lb, ob;
        int want;
    } cases[] = {
        {10, 0, 0, 5, 0, 1, -1}, // larger key first
        {5, 1, 0, 10, 0, 1, 1},
        {7, 0, 3, 7, 0, 2, -1},  // same layer: the higher index first
        {7, 0, 2, 7, 0, 3, 1},
        {7, 1, 0, 7, 0, 9, -1},  // equal keys across layers: layer 1 first
        {7, 0, 9, 7, 1, 0, 1},
        {7, 1, 4, 7, 1, 4, 0},
        {INT64_MIN, 0, 0, INT64_MAX, 0, 0, 1},
    };
    for (auto &c : cases) {
        EXPECT_EQ(dl_obj_cmp(c.ka, c.la, c.oa, c.kb, c.lb, c.ob), c.want)
            << "(" << c.ka << ", " << c.la << ", " << c.oa << ") against (" << c.kb << ", " << c.lb << ", " << c.ob
            << ")";
    }
}

TEST(DosList, RanksFallInPaintOrderAndEqualKeysKeepTheSortsOrder)
{
    dos_scene s;
    s.object(0, "four", 0);
    int p0 = s.tri(0, 0, 0, 1000);
    int p1 = s.tri(0, 0, 0, 2000);
    int p2 = s.tri(0, 0, 0, 2000);
    int p3 = s.tri(0, 0, 0, 3000);
    // Without its sphere the object would be culled by a centre and radius of 0.
    s.close(0);
    ASSERT_EQ(s.run(), 0) << "the list runs";
    EXPECT_EQ(s.layer[0].rank_count, 4) << "one rank per polygon";
    EXPECT_EQ(s.stats.entries, 4) << "entries";
    EXPECT_EQ(s.stats.painted, 4) << "painted";
    // Keys 4000, 8000, 8000, 12000 sort to p3, p2, p1, p0.
    double run = std::min(2.0 - STEP, key_v(s, 12000));
    EXPECT_FLOAT_EQ(s.rank(0, p3), static_cast<float>(2 * run - 1)) << "the farthest is painted first";
    double v2 = key_v(s, 8000);
    // Each rank takes the entry's own v unless that is less than one step below the previous
    // entry. Here v2 is about 0.99951 against 0.99968 for key 12000, so v2 itself is used.
    run = std::min(run - STEP, v2);
    EXPECT_EQ(s.rank(0, p2), static_cast<float>(2 * run - 1)) << "of the equal keys the later listed is first";
    // Now v2 equals the previous value, so the step decides: the rank falls by 2^-20 and the tie
    // keeps its paint order.
    run = std::min(run - STEP, v2);
    EXPECT_EQ(s.rank(0, p1), static_cast<float>(2 * run - 1)) << "the equal key one step nearer";
    EXPECT_GT(s.rank(0, p3), s.rank(0, p2)) << "ranks fall";
    EXPECT_GT(s.rank(0, p2), s.rank(0, p1)) << "ranks fall strictly for equal keys";
    EXPECT_GT(s.rank(0, p1), s.rank(0, p0)) << "ranks fall";
    EXPECT_LT(s.rank(0, p3), 1.0f) << "painted ranks lie below 1";
}

TEST(DosList, IdenticalPolygonTakesOverAnUnpaintedOne)
{
    dos_scene s;
    s.object(0, "twins", 0);
    int hidden = s.tri(0, 0, 0, 1000, 10, true);     // back-facing: not painted
    // Names the back-facing triangle as its twin. That one gets no entry of its own and would stay
    // at 3, so it takes over this one's rank.
    int copy = s.tri(0, 0, 0, 1000, 10, false, hidden);
    int shown = s.tri(0, 50, 0, 1500);
    // Here the earlier twin is painted itself. The depths 1500 and 1400 give the two different
    // ranks, which shows that nothing is overwritten.
    int second = s.tri(0, 50, 0, 1400, 10, false, shown);
    s.close(0);
    ASSERT_EQ(s.run(), 0) << "the list runs";
    EXPECT_LT(s.rank(0, copy), 2.5f) << "the copy is painted";
    EXPECT_EQ(s.rank(0, hidden), s.rank(0, copy)) << "the unpainted polygon takes the copy's rank";
    EXPECT_NE(s.rank(0, shown), s.rank(0, second)) << "a painted polygon keeps its own rank";
}

TEST(DosList, NothingVisibleLeavesEveryRankAtThree)
{
    // With a far distance of 5000, layer 0's object falls to the near test and layer 1's, centred
    // at depth 9050, to the distance test. The rank arrays must still be made and filled with 3.
    dos_scene s(5000);
    s.object(0, "behind", 0);
    s.tri(0, 0, 0, -1000);
    s.close(0);
    s.object(1, "far", 0);
    s.tri(1, 0, 0, 9000);
    s.tri(1, 0, 0, 9100);
    s.close(1);
    ASSERT_EQ(s.run(), 0) << "the list runs";
    EXPECT_EQ(s.layer[0].rank_count, 1) << "layer 0 still has its ranks";
    EXPECT_EQ(s.layer[1].rank_count, 2) << "layer 1 still has its ranks";
    EXPECT_EQ(s.rank(0, 0), 3.0f) << "not drawn";
    EXPECT_EQ(s.rank(1, 0), 3.0f) << "not drawn";
    EXPECT_EQ(s.rank(1, 1), 3.0f) << "not drawn";
    EXPECT_EQ(s.stats.entries, 0) << "no entries";
    EXPECT_EQ(s.stats.painted, 0) << "nothing painted";
}

TEST(DosList, SkyIsFirstAndNeverCutByDistance)
{
    dos_scene s(5000);
    s.object(0, "ground", 100);
    int g = s.tri(0, 0, 0, 1000);
    s.close(0);
    s.object(0, "sky", 50);
    s.last(0).sky = 1;
    // Eighteen times beyond the far distance of 5000, yet it must be listed because its object is
    // the sky.
    int s0 = s.tri(0, -200, 0, 90000, 500);
    int s1 = s.tri(0, 100, 0, 80000, 500);
    s.close(0);
    s.object(0, "skyseven", 200); // a sky-flagged type-7 object is neither the sky nor listed
    s.last(0).sky = 1;
    s.last(0).type7 = 1;
    int t7 = s.tri(0, 0, 0, 1200);
    s.close(0);
    ASSERT_EQ(s.run(), 0) << "the list runs";
    // The sky's own list sorts 90000 before 80000.
    EXPECT_EQ(s.rank(0, s0), static_cast<float>(2 * (0.999999 - STEP) - 1)) << "first sky entry";
    // Sky ranks ignore depth: they start at 0.999999 and go down one step per entry. That puts
    // them above the ground's rank, whose v is only about 0.999.
    EXPECT_EQ(s.rank(0, s1), static_cast<float>(2 * (0.999999 - 2 * STEP) - 1)) << "second sky entry";
    EXPECT_LT(s.rank(0, g), s.rank(0, s1)) << "the scene is painted over the sky";
    EXPECT_EQ(s.rank(0, t7), 3.0f) << "type-7 objects are never listed";
    EXPECT_EQ(s.stats.entries, 1) << "main entries leave out the sky's";
}

TEST(DosList, LinkTableReplacesLayerZeroKeys)
{
    dos_scene s;
    s.object(0, "a", 10);
    int a = s.tri(0, 0, 0, 1000);
    s.close(0);
    s.object(0, "b", 5);
    int b = s.tri(0, 0, 0, 1000);
    s.close(0);
    s.object(1, "c", 5);
    int c = s.tri(1, 0, 0, 1000);
    s.close(1);
    // Three polygons of equal keys, listed in object order L0, L1, L2, are
    // painted L2, L0, L1 (the sort's order of ties): the ranks show the order.
    ASSERT_EQ(s.run(), 0) << "the list runs";
    EXPECT_GT(s.rank(0, b), s.rank(0, a)) << "order a (10), c (5, layer 1 first), b (5): b painted first";
    EXPECT_GT(s.rank(0, a), s.rank(1, c)) << "then a, then c";
    // Indexed by part: a takes 1 and b takes 20, while c in layer 1 keeps its own 5.
    const int64_t links[2] = {1, 20};
    ASSERT_EQ(s.run(links, 2), 0) << "the list runs with links";
    EXPECT_GT(s.rank(0, a), s.rank(0, b)) << "order b (20), c (5), a (1): a painted first";
    EXPECT_GT(s.rank(0, b), s.rank(1, c)) << "then b, then c";
    // b sorts by its own 5 again, so the 20 of the previous run was not stored in the object.
    ASSERT_EQ(s.run(links, 1), 0) << "a link table that covers part 0 only";
    EXPECT_GT(s.rank(0, a), s.rank(1, c)) << "order c (5, layer 1), b (own 5), a (1): a painted first";
    EXPECT_GT(s.rank(1, c), s.rank(0, b)) << "then c, then b";
}

TEST(DosList, MultiCapPaintsOnlyTheFirstEntry)
{
    for (int caps : {1, 0}) {
        dos_scene s(0, caps);
        // Link 10 places the grid before the object "after" with its 5, so the cap is reached
        // before that one's turn.
        s.object(0, "grid", 10);
        int cols = 30;
        std::vector<int> v;
        for (int y = 0; y <= 26; y++) {
            for (int x = 0; x <= cols; x++) {
                v.push_back(s.vertex(0, x * 6 - 90, y * 6 - 80, 1000 + y));
            }
        }
        int n = 0;
        // Ends after 725 cells of two triangles, at exactly 1450 entries. That is below the entry
        // cap of 1500, and as the cells share their vertices the pool doesn't fill either, so the
        // multi cap acts alone.
        for (int y = 0; y < 26 && n < 1450; y++) {
            for (int x = 0; x < cols && n < 1450; x++) {
                // The first corner of the cell: a row has cols + 1 = 31 vertices, so i + cols + 1
                // is the same corner one row on.
                int i = y * (cols + 1) + x;
                s.poly(0, {v[i], v[i + 1], v[i + cols + 1]});
                n++;
                if (n < 1450) {
                    s.poly(0, {v[i + 1], v[i + cols + 2], v[i + cols + 1]});
                    n++;
                }
            }
        }
        s.close(0);
        s.object(0, "after", 5);
        int after = s.tri(0, 0, 0, 500);
        s.close(0);
        ASSERT_EQ(s.run(), 0) << "the list runs";
        EXPECT_EQ(s.stats.flags & DOS_LIST_MULTI, DOS_LIST_MULTI) << "flag 4 in any case, caps " << caps;
        EXPECT_EQ(s.stats.entries, caps ? 1450 : 1451) << "the next object is walked only with caps off";
        // On reaching the cap the entries stay counted, but just one of them is painted; the
        // others keep the rank 3.
        EXPECT_EQ(s.stats.painted, caps ? 1 : 1451) << "painted entries with caps " << caps;
        int drawn = 0;
        for (int p = 0; p < s.layer[0].poly_count; p++) {
            drawn += s.rank(0, p) < 2.5f;
        }
        EXPECT_EQ(drawn, caps ? 1 : 1451) << "polygons with a rank, caps " << caps;
        EXPECT_EQ(s.rank(0, after) < 2.5f, caps == 0) << "the object after the grid, caps " << caps;
    }
}

// KZ7_DOS_LIST_DUMP is read once per process: this runs in an entry of its
// own with the variable set (tests/glr_list.cmake).
TEST(DosListTrace, DumpOfTheSecondRun)
{
    const char *at = getenv("KZ7_DOS_LIST_DUMP");
    // The expected text below belongs to the second run, so any other value of the variable skips
    // the test.
    if (!at || atoi(at) != 2) {
        GTEST_SKIP() << "runs with KZ7_DOS_LIST_DUMP=2 only";
    }
    dos_scene s;
    s.object(0, "house", 7);
    s.tri(0, 0, 0, 1000);
    s.tri(0, 0, 0, 1200);
    s.close(0);
    s.object(1, "unit", 3);
    // Behind the eye, so the dump must show an object that is culled and has no listed polygons.
    s.tri(1, 0, 0, -50);
    s.close(1);
    // Each run is captured separately, to show that the dump appears in the chosen run and not
    // before it.
    testing::internal::CaptureStderr();
    ASSERT_EQ(s.run(), 0) << "first run";
    std::string first = testing::internal::GetCapturedStderr();
    EXPECT_EQ(first, "") << "the first run is not printed";
    testing::internal::CaptureStderr();
    ASSERT_EQ(s.run(), 0) << "second run";
    std::string dump = testing::internal::GetCapturedStderr();
    // The pool figures follow from two triangles: 2 * (12 + 3 * 4) = 48 at the bottom and 131024 -
    // 6 * 32 = 130832 at the top. Entry 1 is painted first because its key, 4 * 1200 = 4800, is
    // the larger.
    EXPECT_EQ(dump,
              "dos list 2: sky object -1 (0 entries); eye 0 0 0, 2 entries, 2 multi, abort 0, over 0, painted 2, "
              "pool 48 / 130832\n"
              "  obj 0: layer 0 house        link 7 cull 0 sph 5 5 1100 r 100 records 7 listed 2\n"
              "  obj 1: layer 1 unit         link 3 cull 4 sph 5 5 -50 r 7\n"
              "  paint 0: entry 1 key 4800 layer 0 house        poly 1\n"
              "  paint 1: entry 0 key 4000 layer 0 house        poly 0\n")
        << "the dump of the second run";
}

} // namespace
