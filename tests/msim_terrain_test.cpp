// Tests of the collision model and its queries: build, grid, polygons, quadtrees, order, detail levels,
// segments, ground, line of sight, probes and walls.
#include "msim_world_fixture.h"

#include "msim_internal.h"

#include "kit_bwd.h"
#include "kit_mission.h"
#include "kit_unit.h"
#include "mech3d_fixture.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cmath>
#include <functional>

namespace
{

using Terrain = sim_fixture;

// ---- polygon builders --------------------------------------------------------

struct normal_case {
    // Each entry names its case, and the name is printed with a failed check, since one loop runs
    // them all.
    const char *what;
    int32_t p1[3], p2[3], p3[3];
    // The normal is fixed point, with 2^29 = 536870912 standing for about 1. Lengths come out near
    // that value rather than exact: the first case gives 537946805, about 0.2 percent more. The
    // direction is that of (p3 - p1) x (p2 - p1), so the x-z triangle points up.
    int32_t want[3];
    // In the cases with a real normal this is the whole part of the base-2 logarithm of the
    // largest cross-product component. A 100 x 100 triangle gives 10000, which lies between 2^13
    // and 2^14, hence 13. The slope's largest component is 1000000, hence 19.
    int exponent;
};

TEST(MsimDosNormal, IntegerNormalsBitForBit)
{
    // An edge from lo to hi is 2^32 - 1 long, which 32 bits cannot hold as a signed value, and the
    // product of two such edges needs more than a signed 64-bit integer. The fourth case rests on
    // this.
    const int32_t lo = INT32_MIN, hi = INT32_MAX;
    const normal_case cases[] = {
        {"the x-z triangle", {0, 0, 0}, {100, 0, 0}, {0, 0, 100}, {0, 537946805, 0}, 13},
        {"collinear points", {0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {-1, -1, -1}, 0},
        {"products past 32 bits on two axes", {0, 0, 0}, {100000, 0, 0}, {0, 100000, 100000},
         {0, 380160380, -380160380}, 33},
        {"edges of 2^32 (products past 64 bits)", {lo, 0, 0}, {hi, 0, lo}, {hi, 0, hi}, {0, 536870912, 0}, 63},
        {"a slope y = x / 2", {0, 0, 0}, {1000, 500, 0}, {0, 0, 1000}, {-240113579, 480227158, 0}, 19},
    };
    for (const normal_case &c : cases) {
        // The starting 7 is a value no case wants, so a component the function left unwritten
        // would fail its check.
        int32_t out[3] = {7, 7, 7};
        int t = dos_plane_normal(c.p1, c.p2, c.p3, out);
        EXPECT_EQ(t, c.exponent) << c.what << ": magnitude exponent";
        EXPECT_EQ(out[0], c.want[0]) << c.what << ": x";
        EXPECT_EQ(out[1], c.want[1]) << c.what << ": y";
        EXPECT_EQ(out[2], c.want[2]) << c.what << ": z";
    }
}

// The integer octagonal length, (4 x largest + middle + smallest) >> 2 of the magnitudes, in any order
// of the axes and any signs.
TEST(MsimOctLength, FourTimesTheLargestPlusTheOthersOverFour)
{
    struct oct_case {
        const char *what;
        // The inputs are 64 bits wide for the last case: (4 x 2^40 + 2^38 + 12) >> 2 is 2^40 +
        // 2^36 + 3, well past 32 bits.
        int64_t a, b, c, want;
    } cases[] = {
        {"nothing", 0, 0, 0, 0},
        {"one axis", 4, 0, 0, 4},
        {"three distinct axes", 8, 4, 2, 9},        // (32 + 4 + 2) >> 2
        {"the larger two equal", 100, 100, 20, 130}, // (400 + 100 + 20) >> 2
        {"all equal", 3, 3, 3, 4},                   // (12 + 3 + 3) >> 2
        {"rounded down", 1, 1, 1, 1},                // 6 >> 2
        {"past 32 bits", int64_t(1) << 40, int64_t(1) << 38, 12, (int64_t(1) << 40) + (int64_t(1) << 36) + 3},
    };
    for (const oct_case &c : cases) {
        const int64_t v[3] = {c.a, c.b, c.c};
        // The six orders of the axes times eight sign patterns give 48 calls for each case, all
        // with the same expected length, so the function has to sort by magnitude itself.
        static const int order[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
        for (const auto &o : order) {
            // Bits 0, 1 and 2 of the counter negate x, y and z after the reordering.
            for (int signs = 0; signs < 8; signs++) {
                const int64_t x = signs & 1 ? -v[o[0]] : v[o[0]];
                const int64_t y = signs & 2 ? -v[o[1]] : v[o[1]];
                const int64_t z = signs & 4 ? -v[o[2]] : v[o[2]];
                EXPECT_EQ(int_oct_len(x, y, z), c.want)
                    << c.what << " as (" << x << ", " << y << ", " << z << ")";
            }
        }
    }
}

// One face over the given vertices (Quorvane layout: it carries a stored normal).
kit_wtb_object face_object(const std::vector<std::array<int32_t, 3>> &verts, bool stored_normal = true)
{
    kit_wtb_object o;
    o.name = "KFACE";
    kit_wtb_face f;
    // The face uses the vertices in the order given and names each one once, so the caller's order
    // decides which triples and edges the normal is taken from.
    for (size_t i = 0; i < verts.size(); i++) {
        kit_wtb_vertex v;
        v.x = verts[i][0];
        v.y = verts[i][1];
        v.z = verts[i][2];
        o.vertices.push_back(v);
        f.index.push_back(static_cast<uint16_t>(i));
    }
    // An upward normal is stored as 1.0 in y. With 0.0 there is no direction in it, and the normal
    // has to come from the vertices instead.
    f.ny = stored_normal ? 1.0 : 0.0;
    o.faces.push_back(f);
    return o;
}

// The first half calls the two polygon functions directly on parts, without a model:
// eng_poly_normal decides whether the face is usable and gives the float normal that cpoly_fill
// then takes. The end of the test checks the same decision through a full build.
TEST_F(Terrain, PolygonsFromFaces)
{
    test_world w;
    test_part tp;
    tp.layout = KIT_WTB_QUORVANE;
    tp.obj = face_object({{0, 0, 0}, {100, 0, 0}, {200, 0, 0}, {300, 0, 0}});
    int collinear = w.add(tp);
    // Four equal vertices make every edge 0 long, a different case from the collinear face above,
    // whose edges have a length but whose triples span no plane.
    tp.obj = face_object({{5, 5, 5}, {5, 5, 5}, {5, 5, 5}, {5, 5, 5}});
    int point = w.add(tp);
    tp.obj = face_object({{0, 0, 0}, {100, 0, 0}, {100, 0, 100}, {0, 0, 100}});
    tp.pos[1] = 40;
    int square = w.add(tp);

    // Both are reused for the parts that follow, so each group of checks must come directly after
    // its own fill.
    msim_cpoly poly;
    float n[3];
    ASSERT_EQ(eng_poly_normal(&w[collinear], 0, n), 1) << "a stored normal serves even for a degenerate face";
    EXPECT_FLOAT_EQ(n[1], -1.0f) << "the stored normal is taken reversed into world space";
    cpoly_fill(&poly, &w[collinear], 0, n);
    EXPECT_EQ(poly.inormal[0], -1) << "all vertex triples degenerate: the first candidate's (-1, -1, -1) replaces "
                                      "the default";
    EXPECT_EQ(poly.inormal[1], -1);
    EXPECT_EQ(poly.inormal[2], -1);
    // The n of the collinear part is passed again. All three faces store the same normal, and the
    // checks that follow read the integer normal, the vertex count and the bounds, not the float
    // normal.
    cpoly_fill(&poly, &w[point], 0, n);
    EXPECT_EQ(poly.inormal[0], 0x20000000) << "longest edge of length 0 keeps the default (2^29, 0, 0)";
    EXPECT_EQ(poly.inormal[1], 0);
    // The sides are all 100 long, so the chosen triple multiplies 100 by 100 just like the x-z
    // triangle of the integer normal test, and the result is the same 537946805.
    cpoly_fill(&poly, &w[square], 0, n);
    EXPECT_EQ(poly.n, 4);
    EXPECT_EQ(poly.inormal[1], 537946805) << "a level square: the normal of its longest edge's first triple";
    EXPECT_FLOAT_EQ(poly.lo[1], 40.0f) << "vertices are placed in the world";
    EXPECT_FLOAT_EQ(poly.hi[0], 100.0f);

    // Near the top of the integer range the integer copies saturate: the far
    // vertex lies past 2^31 and rounds to INT32_MAX, the normal still points up.
    test_world edge_world;
    test_part edge;
    edge.obj = kit_wtb_triangle("KEDGE", 10000);
    // The near vertex still fits below 2147483647, while the one 10000 further on does not.
    // Saturated, that edge shrinks to roughly 640, but it does not become 0, so the face keeps a
    // plane. A copy that wrapped round would turn the normal over or ruin it.
    edge.pos[0] = 2147483000;
    int far = edge_world.add(edge);
    ASSERT_EQ(eng_poly_normal(&edge_world[far], 0, n), 1);
    cpoly_fill(&poly, &edge_world[far], 0, n);
    EXPECT_GT(poly.v[1][0], 2147483647.0f) << "the far vertex lies past the integer range";
    EXPECT_EQ(poly.inormal[0], 0) << "a level face";
    EXPECT_GT(poly.inormal[1], 0) << "facing up";
    EXPECT_EQ(poly.inormal[2], 0);

    // In the DOS layout (no stored normal) a face needs three vertices and a
    // first triple that is not collinear.
    test_part dos;
    dos.kind = 2;
    // The fourth vertex is off the line, so the face as a whole does have a plane. It is still
    // refused, because the first three vertices alone decide when no normal is stored.
    dos.obj = face_object({{0, 0, 0}, {50, 0, 0}, {100, 0, 0}, {100, 0, 100}}, false);
    int dos_collinear = w.add(dos);
    kit_wtb_object two = face_object({{0, 0, 0}, {50, 0, 0}}, false);
    dos.obj = two;
    int dos_two = w.add(dos);
    EXPECT_EQ(eng_poly_normal(&w[dos_collinear], 0, n), 0) << "collinear first three vertices: no normal";
    EXPECT_EQ(eng_poly_normal(&w[dos_two], 0, n), 0) << "a face of two vertices: no normal";
    // Now the same parts go through the whole build, where a face without a normal has to be left
    // out of its object.
    msim_set_world(s, &w.repr);
    ASSERT_NE(s->terrain, nullptr);
    // The model keeps its objects in collision order, which need not be the order of the parts, so
    // each object is matched through its part number.
    for (int k = 0; k < s->terrain->cobj_count; k++) {
        const msim_cobj &o = s->terrain->cobjs[k];
        if (o.part == dos_collinear || o.part == dos_two) {
            EXPECT_EQ(o.poly_count, 0) << "kind-2 part " << o.part << " yields no polygon";
        }
    }
}

// ---- building the model ----------------------------------------------------------

TEST_F(Terrain, KindsDecideWhatCollides)
{
    test_world w;
    // The arguments are the kind, the centre and the half size. A centre 500 up with a half size
    // of 500 puts the wall between 0 and 1000 in y, and between -500 and 500 in x.
    int wall = w.box(1, 0, 500, 0, 500);
    int dummy = w.box(4, 3000, 0, 0, 100);
    int poly = w.box(2, 6000, 0, 0, 100);
    test_part hidden;
    hidden.obj = kit_wtb_box("KHID", 100);
    hidden.hidden = 1;
    hidden.pos[0] = 9000;
    int hid = w.add(hidden);
    // The same hidden box is added a second time as a moving kind-0 part. Moving parts are listed
    // apart from the static objects, and being hidden does not take them off that list.
    hidden.moving = 1;
    hidden.kind = 0;
    int hid_moving = w.add(hidden);
    msim_set_world(s, &w.repr);
    msim_terrain *t = s->terrain;
    ASSERT_NE(t, nullptr) << "the world gives a model";
    ASSERT_EQ(t->wall_count, 1) << "one kind-1 part, one wall";
    EXPECT_FLOAT_EQ(t->walls[0].max_y, 1000.0f) << "the wall keeps its top";
    EXPECT_FLOAT_EQ(t->walls[0].min_x, -500.0f);
    std::vector<int> parts;
    for (int k = 0; k < t->cobj_count; k++) {
        parts.push_back(t->cobjs[k].part);
    }
    EXPECT_EQ(parts, (std::vector<int>{wall, poly})) << "kind 4 and hidden parts are no collision objects";
    ASSERT_EQ(t->mov_count, 1) << "a hidden moving part is still listed as moving";
    EXPECT_EQ(t->mov_part[0], hid_moving);
    // The list keeps a slot for the part, but its box is put out at -1e30, where nothing in the
    // world can meet it.
    EXPECT_FLOAT_EQ(t->mov_box[0][0], -1e30f) << "with an empty box";
    EXPECT_EQ(t->cobjs[1].poly_count, 6) << "a kind-2 box carries its six faces";
    EXPECT_EQ(t->cobjs[0].poly_count, 0) << "a kind-1 box carries none";
    (void)dummy;
    (void)hid;
    // The state points at the caller's list instead of holding its own, so the list has to live as
    // long as the state uses it.
    EXPECT_EQ(s->world_parts, &w.repr) << "the state holds the list";
}

TEST_F(Terrain, GridSizeFollowsTheBounds)
{
    struct grid_case {
        int32_t span;  // x extent of the world
        int32_t depth; // z extent
        // The size on each axis is the extent divided by 5000, rounded down, plus 1. So 4999 gives
        // 1 cell, 5000 gives 2, 12345 gives 3 and 15000 gives 4. An extent of 30000000 would give
        // 6001 and meets the cap.
        int w, h;
    };
    const grid_case cases[] = {
        {4999, 100, 1, 1},
        {5000, 100, 2, 1},
        {12345, 15000, 3, 4},
        {30000000, 100, 4096, 1}, // capped at 4096
    };
    for (const grid_case &c : cases) {
        test_world w;
        // Two small boxes marking the corners (half 50: the extent is span + 100).
        w.box(0, 0, 0, 0, 50);
        // The first box starts at -50 and this one ends at span - 50, so the world is exactly span
        // wide and the cases sit right on the cell limit. The same holds for the depth.
        w.box(0, c.span - 100, 0, c.depth - 100, 50);
        msim_set_world(s, &w.repr);
        ASSERT_NE(s->terrain, nullptr) << "span " << c.span;
        EXPECT_EQ(s->terrain->grid_w, c.w) << "grid width for span " << c.span;
        EXPECT_EQ(s->terrain->grid_h, c.h) << "grid height for depth " << c.depth;
        EXPECT_FLOAT_EQ(s->terrain->origin_x, -50.0f) << "the grid starts at the smallest x";
        // The world of this case ends with the loop body while the state still points at its list,
        // so the model is given up first.
        msim_world_free(s);
    }
}

TEST_F(Terrain, OversizedWorldsAreRefusedWhole)
{
    {
        test_world w;
        w.box(0, 0, 0, 0, 50);
        // Each axis stays under the cap of 4096 cells, since 20000100 / 5000 + 1 is 4001. It is
        // the product of the two, about 16 million, that is too large.
        w.box(0, 20000000, 0, 20000000, 50); // 4001 x 4001 cells
        // The message goes to the standard error stream, so it has to be captured around the build
        // and fetched before the checks.
        testing::internal::CaptureStderr();
        msim_set_world(s, &w.repr);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(s->terrain, nullptr) << "a grid of 16 million cells is refused";
        EXPECT_NE(err.find("grid cells"), std::string::npos) << "with a message: " << err;
        float t, n[3];
        int o;
        const float a[3] = {0, 100, 0}, b[3] = {100, 100, 0};
        EXPECT_EQ(clist_seg(s, a, b, 0, &t, n, &o), 0) << "queries see nothing";
        msim_world_free(s);
    }
    {
        // A 1000 x 1000 grid is allowed, but five objects each covering all of it are not.
        test_world w;
        test_part big;
        big.kind = 3;
        // A size of 4999000 gives 999 + 1 = 1000 cells on each axis. One object over the whole
        // grid makes a million entries, and five make five million, so the limit on entries is met
        // while the limit on cells is not.
        big.obj = kit_wtb_triangle("KBIG", 4999000);
        for (int i = 0; i < 5; i++) {
            w.add(big);
        }
        testing::internal::CaptureStderr();
        msim_set_world(s, &w.repr);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(s->terrain, nullptr) << "five million grid entries are refused";
        EXPECT_NE(err.find("grid entries"), std::string::npos) << "with a message: " << err;
        msim_world_free(s);
        // A single object of the same size shows that the refusal came from the sum of the entries
        // and not from the size of the grid or the object.
        test_world one; // one such object fits
        one.add(big);
        msim_set_world(s, &one.repr);
        ASSERT_NE(s->terrain, nullptr) << "one object over a million cells is built";
        EXPECT_EQ(s->terrain->grid_w, 1000);
        // Cells are stored row by row, so the cell at column 999 of row 999 has the index 999 +
        // 999 * 1000.
        EXPECT_EQ(s->terrain->cells[999 + 999 * 1000].count, 1) << "it lies in the last cell too";
    }
}

// A kind-5 object: n small triangles inside [0, 100]^2 and one far triangle
// that stretches the box to 10000.
void cluster(test_world &w, int n, int32_t at = 0)
{
    // The small triangles are each shifted by 1 from the one before. With n = 26 they still lie
    // within x 0 to 35 and z 0 to 10, so they crowd into one corner of a box that the far triangle
    // stretches to 10000. The offset moves the small ones and not the far one.
    kit_wtb_object o;
    o.name = "KCLUSTER";
    for (int i = 0; i < n; i++) {
        // The index of the first new vertex is taken before the three are added; the face then
        // refers to b, b + 1 and b + 2. Indices are 16 bits wide, which limits how many triangles
        // one object can hold.
        uint16_t b = static_cast<uint16_t>(o.vertices.size());
        o.vertices.push_back({at + i, 0, at + 0});
        o.vertices.push_back({at + i + 10, 0, at + 0});
        o.vertices.push_back({at + i, 0, at + 10});
        kit_wtb_face f;
        f.index = {b, static_cast<uint16_t>(b + 1), static_cast<uint16_t>(b + 2)};
        o.faces.push_back(f);
    }
    uint16_t b = static_cast<uint16_t>(o.vertices.size());
    o.vertices.push_back({9900, 0, 9900});
    o.vertices.push_back({10000, 0, 9900});
    o.vertices.push_back({9900, 0, 10000});
    kit_wtb_face f;
    f.index = {b, static_cast<uint16_t>(b + 1), static_cast<uint16_t>(b + 2)};
    o.faces.push_back(f);
    test_part tp;
    tp.obj = o;
    tp.kind = 5;
    w.add(tp);
}

// A child index below 0 means that there is no child. All four are tested because a node may have
// some children and lack others.
bool is_leaf(const msim_qt_node &n)
{
    return n.child[0] < 0 && n.child[1] < 0 && n.child[2] < 0 && n.child[3] < 0;
}

TEST_F(Terrain, QuadtreeLeavesHoldAtMost25Polygons)
{
    // The two sizes stand on either side of the limit: 25 polygons in a cell still make a leaf, 26
    // do not.
    for (int n : {25, 26}) {
        test_world w;
        cluster(w, n);
        msim_set_world(s, &w.repr);
        msim_terrain *t = s->terrain;
        ASSERT_NE(t, nullptr);
        const msim_cobj &o = t->cobjs[0];
        // The far triangle counts as well, hence n + 1.
        ASSERT_EQ(o.poly_count, n + 1);
        ASSERT_GE(o.qt_root, 0) << "kind 5 gets a quadtree";
        const msim_qt_node &root = t->qt_nodes[o.qt_root];
        EXPECT_EQ(root.item_count, 0) << "the root lists no polygons";
        ASSERT_GE(root.child[0], 0);
        const msim_qt_node &c0 = t->qt_nodes[root.child[0]];
        // A node's box starts with its smallest and largest x. The object reaches from 0 to 10000,
        // so the lower half ends at 5000 and the upper one begins at 5001.
        EXPECT_FLOAT_EQ(c0.box[1], 5000.0f) << "child 0 covers the lower halves";
        EXPECT_FLOAT_EQ(t->qt_nodes[root.child[3]].box[0], 5001.0f) << "the upper half starts 1 cm on";
        if (n == 25) {
            EXPECT_TRUE(is_leaf(c0)) << "25 overlapping polygons make a leaf";
            EXPECT_EQ(c0.item_count, 25);
        } else {
            EXPECT_FALSE(is_leaf(c0)) << "a 26th splits the child";
        }
    }
}

// Returns the number of levels below the node, 0 for a leaf, and raises leaf_max to the largest
// polygon count met in a leaf. The caller sets leaf_max to 0 first, because the recursion shares
// it and never resets it.
int qt_depth(const msim_terrain *t, int node, int *leaf_max)
{
    const msim_qt_node &n = t->qt_nodes[node];
    if (is_leaf(n)) {
        *leaf_max = n.item_count > *leaf_max ? n.item_count : *leaf_max;
        return 0;
    }
    int d = 0;
    for (int c : n.child) {
        // Missing children are passed over, since a negative index must not be used on the node
        // array.
        if (c >= 0) {
            int cd = qt_depth(t, c, leaf_max) + 1;
            d = cd > d ? cd : d;
        }
    }
    return d;
}

TEST_F(Terrain, QuadtreeRecursionEndsOnCellsThatCannotShrink)
{
    // 30 triangles covering one point: near 3e8 the floats are 32 cm apart,
    // so the cells stop shrinking; at the origin they shrink far below a cm.
    struct fan_case {
        int32_t at, size;
    } cases[] = {{300000000, 1000}, {0, 10}};
    // The two places end the splitting for different reasons: at 300000000 halving a cell soon
    // gives the same floats again, while at 0 the floats stay fine enough to go on, and a limit is
    // needed.
    for (const fan_case &fc : cases) {
        int32_t at = fc.at;
        test_part tp;
        tp.kind = 5;
        tp.pos[0] = tp.pos[2] = at;
        // One object of 30 identical faces.
        kit_wtb_object fan = kit_wtb_triangle("KFAN", fc.size);
        // Identical faces have identical bounds, so no split can part them. With 30 of them, more
        // than the 25 a leaf may hold, a tree that split on the count alone would never end.
        for (int i = 1; i < 30; i++) {
            fan.faces.push_back(fan.faces[0]);
        }
        tp.obj = fan;
        test_world one;
        one.add(tp);
        msim_set_world(s, &one.repr);
        msim_terrain *t = s->terrain;
        ASSERT_NE(t, nullptr) << "the model is built at " << at;
        ASSERT_EQ(t->cobjs[0].poly_count, 30);
        int leaf_max = 0;
        int depth = qt_depth(t, t->cobjs[0].qt_root, &leaf_max);
        // This is a bound and not an exact depth, as the two places stop at different levels.
        EXPECT_LE(depth, 64) << "the tree depth is bounded at " << at;
        EXPECT_EQ(leaf_max, 30) << "a cell that cannot split keeps all 30 polygons at " << at;
        float n[3];
        // A quarter of the size along both axes lies inside the triangle, clear of its edges. At
        // 300000000 the sum is rounded to a step of 32, giving 300000256 for 300000250, which is
        // still inside.
        float p = static_cast<float>(at) + static_cast<float>(fc.size) * 0.25f;
        EXPECT_FLOAT_EQ(msim_ground_n(s, p, p, 0.0f, n), 0.0f) << "ground found";
        EXPECT_FLOAT_EQ(n[1], 1.0f) << "with the polygon's normal";
        msim_world_free(s);
    }
}

// ---- collision order ----------------------------------------------------------------

TEST_F(Terrain, CollisionOrderFollowsTheMissionFile)
{
    // The mission KORDM has objects before, inside and after a block, and the block also includes
    // the file KORDB. Numbering takes two passes over this: first the objects outside blocks, then
    // those inside.
    kit_prj_archive a;
    kit_bwd m;
    kit_obj o;
    o.index = 0;
    m.chunk("OBJ", kit_obj_payload(o));
    // From here up to the ENDB chunk everything belongs to the block, the included file too, and
    // so waits for the second pass.
    m.chunk("BLK", kit_mission_blk(0, 0, 100, 100));
    o.index = 1;
    m.chunk("OBJ", kit_obj_payload(o));
    o.index = 7;
    m.chunk("OBJ", kit_obj_payload(o)); // numbered in pass 2 only
    // The include stands inside the block, so both objects of KORDB are numbered in pass 2, after
    // the block's own objects.
    m.chunk("INCL", kit_bwd_incl(0xFFFF, "KORDB"));
    m.chunk("ENDB", std::vector<uint8_t>{});
    o.index = 2;
    m.chunk("OBJ", kit_obj_payload(o));
    // Index 7 occurs twice in KORDM. The one outside the block is reached first and fixes the
    // number 3; the one inside still moves the count on, which is why no part gets number 5.
    o.index = 7;
    m.chunk("OBJ", kit_obj_payload(o)); // numbered in pass 1
    kit_prj_put(a, "BWD", "KORDM", m.file());
    kit_bwd b;
    for (int i = 0; i < 2; i++) {
        o.index = static_cast<uint16_t>(i);
        b.chunk("OBJ", kit_obj_payload(o));
    }
    kit_prj_put(a, "BWD", "KORDB", b.file());
    mech3d_archive f(a);

    test_world w;
    // The parts are listed in a mixed order, so a result in list order would not pass. KNONE is no
    // file of this mission and index 9 does not occur in KORDM; both parts end with number 0,
    // meaning unplaced.
    struct src {
        const char *file;
        int index;
    } list[] = {{"KORDB", 1}, {"KORDM", 2}, {"KORDM", 0}, {"KNONE", 0}, {"KORDM", 1},
                {"KORDB", 0}, {"KORDM", 7}, {"KORDM", 9}};
    for (const src &p : list) {
        test_part tp;
        tp.obj = kit_wtb_box("KP", 10);
        tp.source = p.file;
        tp.index = p.index;
        w.add(tp);
    }
    // The archive and the mission name must be in the state before the world is set, because the
    // build reads the mission from them to number the parts.
    s->archive = f.archive;
    snprintf(s->mission, sizeof s->mission, "KORDM");
    msim_set_world(s, &w.repr);
    ASSERT_EQ(s->corder_count, 8);
    // Pass 1 (outside blocks): KORDM 0 -> 1, 2 -> 2, 7 -> 3; pass 2: KORDM 1 -> 4,
    // the inner 7 counts 5 but that part is numbered already, KORDB 0 -> 6, 1 -> 7.
    const int32_t want[8] = {7, 2, 1, 0, 4, 6, 3, 0};
    for (int i = 0; i < 8; i++) {
        EXPECT_EQ(s->corder[i], want[i]) << "order number of part " << i << " (" << list[i].file << "/"
                                         << list[i].index << ")";
    }
    EXPECT_EQ(s->corder_seen1, 3) << "objects seen by pass 1";
    // The total counts objects as they are met, the repeated 7 included: three in pass 1 and four
    // in pass 2.
    EXPECT_EQ(s->corder_seen, 7) << "objects seen by both passes";
    ASSERT_NE(s->terrain, nullptr);
    // By number the parts run 0 (7), 5 (6), 4 (4), 6 (3), 1 (2) and 2 (1). Parts 3 and 7 both have
    // 0 and keep their list order.
    std::vector<int> order;
    for (int k = 0; k < s->terrain->cobj_count; k++) {
        order.push_back(s->terrain->cobjs[k].part);
    }
    EXPECT_EQ(order, (std::vector<int>{0, 5, 4, 6, 1, 2, 3, 7}))
        << "objects sorted by order number, largest first; unplaced parts last in list order";
}

// ---- detail levels -----------------------------------------------------------------

struct lod_units {
    // The state is given bare pointers into these four arrays, one entry per unit in each. They
    // must not be resized or destroyed while the state still uses them.
    std::vector<world3d_actor> actors;
    std::vector<combat_unit> units;
    std::vector<int32_t> valid;
    std::vector<uint8_t> col;
    // Places one unit at each x and leaves the other coordinates at 0. With the viewer at the
    // origin the distance is simply the size of x, in centimetres.
    void setup(msim_state *s, const std::vector<int32_t> &xs)
    {
        actors.assign(xs.size(), world3d_actor{});
        units.assign(xs.size(), combat_unit{});
        valid.assign(xs.size(), 1);
        // 99 is no detail level, so a unit that collision_lods passed over would show up in the
        // checks.
        col.assign(xs.size(), 99);
        for (size_t i = 0; i < xs.size(); i++) {
            actors[i].repr.origin[0] = xs[i];
        }
        s->mechs = actors.data();
        s->unit_count = static_cast<int32_t>(xs.size());
        s->units = units.data();
        s->unit_valid = valid.data();
        s->col_repr = col.data();
        s->player_eye_set = 1; // the viewer at the origin
    }
    // Must run before the arrays go out of scope, as the fixture's state outlives the test's local
    // variables.
    void clear(msim_state *s)
    {
        s->mechs = nullptr;
        s->units = nullptr;
        s->unit_valid = nullptr;
        s->col_repr = nullptr;
        s->unit_count = 0;
    }
};

TEST_F(Terrain, DetailBandsByDistance)
{
    lod_units u;
    // Units 0..2 in falling distance fill the nearest three slots (2, then 1, then 0).
    u.setup(s, {7000, 5000, 1000, 16999, 17000, 44999, 45000, -3000});
    // At 3000 this unit is nearer than units 0 and 1, yet it takes none of the near slots: as a
    // wreck it gets level 1.
    u.units[7].dead = 1; // a wreck
    collision_lods(s);
    // A limit belongs to the farther band: 44999 still gives 2, while 45000 gives 3. Units 3 and 4
    // get 2 on both sides of 17000, as the near slots are already taken.
    const int want[8] = {1, 1, 0, 2, 2, 2, 3, 1};
    for (int k = 0; k < 8; k++) {
        EXPECT_EQ(u.col[k], want[k]) << "unit " << k << " at " << u.actors[k].repr.origin[0]
                                     << ": 72 m, 170 m and 450 m bands";
    }
    EXPECT_EQ(msim_unit_repr(s, 3), 2);
    // With eight units the index 8 is the first one past the end.
    EXPECT_EQ(msim_unit_repr(s, 8), 0) << "an index out of range reads 0";

    // Nobody within 72 m: the first three units below 85 m get level 1.
    u.setup(s, {8000, 8100, 20000, 8200, 8300});
    // Units 0, 1 and 3 take the three slots in list order. Unit 4 at 8300 is just as much within
    // 85 m, but comes fourth and gets level 2.
    collision_lods(s);
    EXPECT_EQ(std::vector<uint8_t>(u.col.begin(), u.col.end()), (std::vector<uint8_t>{1, 1, 2, 1, 2}))
        << "empty slots: the first three near ones are level 1";

    // The camera's zoom scales every band.
    u.setup(s, {3000, 9000});
    s->view_set = 1;
    // This value halves the limits: 72 m becomes 36, 170 becomes 85 and 450 becomes 225. So 3000
    // is still near, while 9000 has passed the 85 m limit.
    s->cam_a0 = 1.0f; // R = 36 m, bands 85 m and 225 m
    collision_lods(s);
    EXPECT_EQ(u.col[0], 0) << "inside the near range of 36 m";
    EXPECT_EQ(u.col[1], 2) << "beyond 85 m, which the zoom of 1 makes of 170 m";
    // The view is switched off again so that the zoom does not carry over into the checks that
    // follow.
    s->view_set = 0;

    s->no_col_lod = 1;
    u.setup(s, {100000, 100});
    u.units[0].dead = 1;
    collision_lods(s);
    EXPECT_EQ(u.col[0], 1) << "with detail levels off a wreck still gets 1";
    EXPECT_EQ(u.col[1], 0) << "and every other unit the full model";
    u.clear(s);
}

TEST_F(Terrain, HullsLoadOnDemandAndFallBack)
{
    kit_prj_archive a;
    kit_unit_add_standard(a); // levels 0, 1 and 2 only
    mech3d_archive f(a);
    lod_units u;
    // At 600 m the unit lies beyond the 450 m limit and so asks for level 3, the one level the
    // archive does not hold.
    u.setup(s, {60000});
    snprintf(u.actors[0].model_name, sizeof u.actors[0].model_name, "KUNIT");
    ASSERT_EQ(mech3d_load(f.archive, "KUNIT", 0, &u.actors[0].repr), 0);
    // The place and heading are set once the load has filled the repr, so that they are what the
    // hull is later posed with.
    u.actors[0].repr.origin[0] = 60000;
    u.actors[0].repr.heading = 90.0f;
    // There are three hulls for the one unit, for levels 1 to 3, so a hull's index is its level
    // less 1.
    std::vector<mech3d_repr> hulls(3);
    // The mark of each hull is 0 while untried, 1 once loaded and 2 when it cannot be used.
    std::vector<uint8_t> loaded(3, 0);
    s->hull_repr = hulls.data();
    s->hull_loaded = loaded.data();
    // Without an archive no load can be tried. The mark has to stay 0 here, or the hull would
    // count as unusable for good and the second call could not load it.
    collision_lods(s);
    EXPECT_EQ(u.col[0], 0) << "without an archive an untried hull keeps the full model";
    EXPECT_EQ(loaded[2], 0) << "and the hull stays untried";
    s->archive = f.archive;
    // Level 3 is tried and marked unusable, then the next finer level is tried. Level 2 loads and
    // becomes the unit's level, so the value in col is the level really used and not the one its
    // distance asked for.
    collision_lods(s);
    EXPECT_EQ(loaded[2], 2) << "level 3 does not exist: unusable";
    EXPECT_EQ(loaded[1], 1) << "level 2 loads";
    EXPECT_EQ(u.col[0], 2) << "the unit uses the level-2 hull";
    mech3d_repr *hull = msim_unit_hull(s, 0);
    EXPECT_EQ(hull, &hulls[1]) << "hits test the hull";
    EXPECT_EQ(hull->node_count, u.actors[0].repr.node_count) << "the hull takes the unit's skeleton";
    EXPECT_NEAR(hull->parts[0].pos[0], 60000, 1) << "posed at the unit's place";
    EXPECT_EQ(hull->parts[0].pos[1], 600) << "the pelvis stands 600 up";
    // The state merely points at the hulls, so the test frees them itself, before the vector that
    // holds them goes.
    for (mech3d_repr &h : hulls) {
        mech3d_free(&h);
    }
    mech3d_free(&u.actors[0].repr);
    s->hull_repr = nullptr;
    s->hull_loaded = nullptr;
    u.clear(s);
}

// ---- segment queries -------------------------------------------------------------------

msim_cpoly square_poly(float size)
{
    // The rest of the polygon stays zero, with neither normal nor bounds, as the test of a point
    // against the edges works from n and v.
    msim_cpoly p{};
    p.n = 4;
    const float v[4][3] = {{0, 0, 0}, {size, 0, 0}, {size, 0, size}, {0, 0, size}};
    memcpy(p.v, v, sizeof v);
    return p;
}

TEST(MsimCpoly, DosRulesOnEdgesAndCrossings)
{
    msim_cpoly sq = square_poly(100);
    struct in_case {
        float u, w;
        int want;
        const char *what;
    } cases[] = {
        {50, 50, 1, "the middle"},
        {100, 50, 0, "on the largest x"},
        {0, 50, 1, "on the smallest x"},
        {50, 100, 0, "on the largest z"},
        {50, 0, 1, "on the smallest z: the edge along the line decides"},
        {150, 50, 0, "beside it"},
    };
    // The sides with the smallest x and z count as inside and those with the largest as outside.
    // So a point on the side shared by two adjoining squares belongs to exactly one of them.
    for (const in_case &c : cases) {
        // The two numbers pick the axes to project on, here 0 for x and 2 for z; the height plays
        // no part.
        EXPECT_EQ(cpoly_in(&sq, 0, 2, c.u, c.w), c.want) << c.what;
    }
    // A triangle with the hypotenuse x + z = 10: at z = 5.2 the true edge is at
    // x = 4.8, the DOS crossing at 10 + trunc(-5.2) = 5.
    msim_cpoly tri{};
    tri.n = 3;
    const float v[3][3] = {{0, 0, 0}, {10, 0, 0}, {0, 0, 10}};
    memcpy(tri.v, v, sizeof v);
    // 4.9 lies past the true edge at 4.8 but before the truncated crossing at 5, so this check and
    // the next one fail if the crossing is computed exactly.
    EXPECT_EQ(cpoly_in(&tri, 0, 2, 4.9f, 5.2f), 1) << "inside by the truncated crossing";
    EXPECT_EQ(cpoly_in(&tri, 0, 2, 5.1f, 5.2f), 0) << "beyond it";
    msim_cpoly two = tri;
    // The third vertex is still in the array, and (1, 1) lies inside the full triangle. The count
    // alone makes the answer 0.
    two.n = 2;
    EXPECT_EQ(cpoly_in(&two, 0, 2, 1, 1), 0) << "fewer than three vertices: outside";
}

TEST(MsimEseg, SlabAndSphereDistances)
{
    eseg g;
    // The segment runs 1000 along x from the origin, so every distance below can be read as an x
    // coordinate.
    const float a[3] = {0, 0, 0}, b[3] = {1000, 0, 0};
    eseg_set(&g, a, b);
    // A box is given as smallest and largest x, then y, then z.
    const float box[6] = {300, 400, -50, 50, -50, 50};
    float t;
    int axis;
    ASSERT_EQ(eseg_slab(&g, box, &t, &axis), 1);
    EXPECT_FLOAT_EQ(t, 300.0f) << "entry at the near face";
    EXPECT_EQ(axis, 0) << "through the x face";
    const float inside[6] = {-10, 10, -10, 10, -10, 10};
    ASSERT_EQ(eseg_slab(&g, inside, &t, &axis), 1);
    EXPECT_FLOAT_EQ(t, 0.0f) << "from inside the entry is 0";
    const float beyond[6] = {1100, 1200, -50, 50, -50, 50};
    EXPECT_EQ(eseg_slab(&g, beyond, &t, &axis), 0) << "past the end";
    // The segment does not change in y, so there is no crossing to compute on that axis. Its
    // constant y of 0 has to be compared with the range 10 to 50 directly.
    const float above[6] = {300, 400, 10, 50, -50, 50};
    EXPECT_EQ(eseg_slab(&g, above, &t, &axis), 0) << "parallel to y and outside its range";

    // A sphere is its centre followed by its radius. For a start inside it the result is the fixed
    // value 10, whatever the true distances are.
    const float sph_in[4] = {5, 0, 0, 20};
    EXPECT_FLOAT_EQ(eseg_sphere(sph_in, &g), 10.0f) << "start inside: 10";
    const float sph_near[4] = {30, 40, 0, 45}; // closest approach at x 30, 40 off; entry before the start
    // The start is 50 from the centre and so outside the radius of 45. The entry is reckoned as b
    // - r, here 30 - 45 = -15, which lies behind the start and gives 0. The true crossing would be
    // at about 9.4.
    EXPECT_FLOAT_EQ(eseg_sphere(sph_near, &g), 0.0f) << "closest approach within the radius of the start: 0";
    const float sph_far[4] = {500, 0, 0, 100};
    EXPECT_FLOAT_EQ(eseg_sphere(sph_far, &g), 400.0f) << "entry b - r";
    const float sph_off[4] = {500, 200, 0, 100};
    // 3.4e38, close to the largest float, stands for no hit. It loses against any real distance
    // when the nearest is sought.
    EXPECT_FLOAT_EQ(eseg_sphere(sph_off, &g), 3.4e38f) << "passes beside it";
    const float sph_behind[4] = {-500, 0, 0, 100};
    EXPECT_FLOAT_EQ(eseg_sphere(sph_behind, &g), 3.4e38f) << "behind the start";
    const float sph_tiny[4] = {500, 0, 0, 1e-8f};
    EXPECT_FLOAT_EQ(eseg_sphere(sph_tiny, &g), 3.4e38f) << "no radius";
    // The broad test answers the other way round from the rest: 1 means that the object can be
    // skipped.
    EXPECT_EQ(dos_broad_reject(sph_behind, a, b), 1) << "the broad test skips a sphere behind the start";
    EXPECT_EQ(dos_broad_reject(sph_far, a, b), 0) << "and keeps one ahead";
    EXPECT_EQ(dos_broad_reject(sph_in, a, b), 0) << "and one holding the start";
}

TEST_F(Terrain, SegmentsAgainstBoxesPolygonsAndSpheres)
{
    // Four objects of different kinds stand 2000 apart along x, so each segment below can reach
    // just one of them.
    test_world w;
    int box = w.box(0, 1000, 0, 0, 100);   // x 900..1100
    int mesh = w.box(2, 3000, 0, 0, 100);  // faces facing out
    int ball = w.box(3, 5000, 0, 0, 100);  // a sphere
    int post = w.box(6, 7000, 0, 0, 100);  // kind 6
    msim_set_world(s, &w.repr);
    float t, n[3];
    int o;
    // Sends a segment along the x axis and returns the part it hits, or -1. The distance, normal
    // and object index stay in t, n and o, so the checks after a call belong to that call.
    auto hit = [&](float x0, float x1, int mode) -> int {
        const float a[3] = {x0, 0, 0}, b[3] = {x1, 0, 0};
        if (!clist_seg(s, a, b, mode, &t, n, &o)) {
            return -1;
        }
        // The query gives an index into the model's objects, which has to be turned into a part
        // number.
        return s->terrain->cobjs[o].part;
    };
    EXPECT_EQ(hit(0, 2000, 0), box);
    EXPECT_FLOAT_EQ(t, 900.0f) << "box entry";
    EXPECT_FLOAT_EQ(n[0], -1.0f) << "a box entered along +x faces -x";
    // The segment ends inside the box at 1050, which is enough: the entry at 1100 lies on it.
    EXPECT_EQ(hit(2000, 1050, 0), box);
    EXPECT_FLOAT_EQ(n[0], 1.0f) << "along -x it faces +x";
    EXPECT_EQ(hit(1000, 1050, 0), box);
    EXPECT_FLOAT_EQ(t, 0.0f) << "from inside: distance 0";
    EXPECT_FLOAT_EQ(n[0], 1.0f) << "and +1 on the entry axis";
    EXPECT_EQ(hit(2500, 3500, 0), mesh);
    EXPECT_FLOAT_EQ(t, 400.0f) << "the outer face of the mesh";
    EXPECT_FLOAT_EQ(n[0], -1.0f) << "its normal";
    EXPECT_EQ(hit(3000, 3050, 0), -1) << "back faces do not count: from inside the mesh nothing is hit";
    EXPECT_EQ(hit(4000, 6000, 0), ball);
    // The sphere goes through the corners of the box, so its radius is 100 times the root of 3,
    // about 173.2, and the hit comes at about 826.8.
    float r = sqrtf(3.0f) * 100.0f;
    EXPECT_NEAR(t, 1000.0f - r, 0.01) << "sphere kinds stop at the sphere";
    EXPECT_FLOAT_EQ(n[0], -1.0f) << "normal from the centre to the hit point";
    EXPECT_EQ(hit(5010, 5020, 0), ball) << "a start inside the sphere";
    EXPECT_FLOAT_EQ(t, 10.0f) << "counts 10";
    EXPECT_FLOAT_EQ(n[0], 1.0f) << "normal from the centre to the start";
    EXPECT_EQ(hit(6500, 7500, 0), post) << "kind 6 in the plain test";
    // Mode 0 is the plain test, 1 the movement test and 2 the DOS probe. The last two pass over
    // kind 6.
    EXPECT_EQ(hit(6500, 7500, 1), -1) << "but not in the movement test";
    EXPECT_EQ(hit(6500, 7500, 2), -1) << "nor the DOS probe";
    // Equal ends give no direction to divide by, so the query has to answer before it computes
    // one.
    const float a[3] = {500, 0, 0}, b[3] = {500, 0, 0};
    EXPECT_EQ(clist_seg(s, a, b, 0, &t, n, &o), 0) << "a segment of no length";
}

TEST_F(Terrain, MovementModeTakesTheLastHitWithinItsSphere)
{
    test_world w;
    int near = w.box(0, 1000, 0, 0, 100);
    // A tall slab further on whose sphere holds the start: its sphere distance (10)
    // is below the first hit's 900.
    int far = w.slab(0, 1500, 1700, -4000, 4000, -100, 100);
    msim_set_world(s, &w.repr);
    float t, n[3];
    int o;
    const float a[3] = {0, 0, 0}, b[3] = {3000, 0, 0};
    ASSERT_EQ(clist_seg(s, a, b, 0, &t, n, &o), 1);
    EXPECT_EQ(s->terrain->cobjs[o].part, near) << "the plain test keeps the nearest";
    // In this mode an object is tried when its sphere distance is below the best hit so far, and
    // its hit then replaces that one even if it is farther. The slab's 10 is below 900, so its hit
    // at 1500 wins.
    ASSERT_EQ(clist_seg(s, a, b, 1, &t, n, &o), 1);
    EXPECT_EQ(s->terrain->cobjs[o].part, far) << "the movement test takes the later one";
    EXPECT_FLOAT_EQ(t, 1500.0f) << "at its own distance";
}

TEST_F(Terrain, GatherIsBoundedAndCountsEachObjectOnce)
{
    test_world w;
    // The box reaches from -1500 to 6500 and the grid starts at -1500, so with cells of 5000 it
    // lies in two columns and two rows.
    w.box(0, 2500, 0, 2500, 4000); // spans four cells
    w.box(0, 20000, 0, 20000, 10);
    w.box(6, 40000, 0, 40000, 10); // kind 6: always gathered
    msim_set_world(s, &w.repr);
    // clist_near is not told the size of the array, so a caller with a model must give it room for
    // MSIM_GATHER_MAX entries.
    int32_t out[MSIM_GATHER_MAX];
    int n = clist_near(s, 0, 0, 6000, 6000, out);
    EXPECT_EQ(n, 2) << "the big box once, and the kind-6 object";
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 2);
    // Turning NaN or a float beyond the range into an integer is undefined in C++, so the corners
    // must be brought into the grid before they become cell numbers.
    const float nan = std::nanf("");
    n = clist_near(s, nan, nan, 1e30f, -1e30f, out);
    // How many cells such a rectangle covers is left open. At least one object is certain, because
    // kind 6 is gathered wherever it stands.
    EXPECT_GE(n, 1) << "NaN and far corners give a clamped range, not a crash";
    n = clist_near(s, -1e38f, -1e38f, 1e38f, 1e38f, out);
    EXPECT_EQ(n, 3) << "a huge rectangle gathers everything once";
}

// ---- ground ------------------------------------------------------------------------------

TEST_F(Terrain, QuadtreeGroundUsesTheIntegerPlane)
{
    test_world w;
    kit_wtb_object slope;
    slope.name = "KSLOPE";
    // The plane is y = x / 2, the slope that the integer normal test uses.
    slope.vertices = {{0, 0, 0}, {1000, 500, 0}, {0, 0, 1000}};
    kit_wtb_face f;
    f.index = {0, 1, 2};
    slope.faces = {f};
    test_part tp;
    tp.kind = 5;
    tp.obj = slope;
    w.add(tp);
    msim_set_world(s, &w.repr);
    struct h_case {
        float x, want;
    } cases[] = {{1, 0}, {2, 1}, {401, 200}, {402, 201}, {1.5f, 1}, {2.5f, 1}, {0.5f, 0}};
    // The position is rounded to whole units first: 1.5 gives 1, the height at x = 2, not the
    // exact 0.75. The fraction of the height is then dropped, so 401 gives 200 and not 200.5.
    for (const h_case &c : cases) {
        float n[3];
        EXPECT_FLOAT_EQ(msim_ground_n(s, c.x, 300.0f, 0.0f, n), c.want) << "height at x " << c.x;
        // The normal returned is not the integer one: -0.4472136 is -1 over the root of 5, the
        // exact x of the unit normal of this slope.
        EXPECT_NEAR(n[0], -0.4472136, 1e-6) << "the polygon's float normal";
    }
    // The point lies in the triangle's bounding box but beyond its slanted edge, as x + z is 1800
    // and the edge is at 1000.
    EXPECT_FLOAT_EQ(msim_ground(s, 900.0f, 900.0f, 0.0f), 0.0f) << "outside the triangle: nothing, 0";
}

TEST_F(Terrain, GroundChoosesWithinTheWindow)
{
    struct bridge_case {
        int32_t deck;
        float want;
    } cases[] = {{300, 300.0f}, {1200, -200.0f}};
    // A deck 300 above the body is within the window and, being higher than the terrain, is
    // chosen. At 1200 it is out of reach overhead, and the terrain 200 below counts instead.
    for (const bridge_case &c : cases) {
        test_world w;
        test_part ground;
        ground.kind = 5;
        ground.obj = kit_wtb_grid("KGROUND", 2, 2, 1000);
        ground.pos[1] = -200;
        w.add(ground);
        // The deck: a kind-0 box whose top is at c.deck.
        w.box(0, 900, c.deck - 50, 900, 50);
        msim_set_world(s, &w.repr);
        EXPECT_FLOAT_EQ(msim_ground(s, 900.0f, 900.0f, 0.0f), c.want)
            << "deck at " << c.deck << " over terrain at -200, body at 0";
        msim_world_free(s);
    }
}

TEST_F(Terrain, HoleInAMeshGivesZero)
{
    test_world w;
    test_part ground;
    ground.kind = 5;
    // Three by three cells have 16 corners, all at 300. Cell 4 is the one from 1000 to 2000 on
    // both axes.
    ground.obj = kit_wtb_grid("KHOLE", 3, 3, 1000, std::vector<int32_t>(16, 300), {4}); // the middle cell is open
    w.add(ground);
    msim_set_world(s, &w.repr);
    // The starting values differ from a straight-up normal, so the check in the hole shows that
    // the normal is written there too.
    float n[3] = {5, 5, 5};
    EXPECT_FLOAT_EQ(msim_ground_n(s, 500.0f, 500.0f, 300.0f, n), 300.0f) << "on the mesh";
    EXPECT_FLOAT_EQ(msim_ground_n(s, 1500.0f, 1500.0f, 300.0f, n), 0.0f) << "in the hole: 0";
    EXPECT_FLOAT_EQ(n[1], 1.0f) << "with the normal straight up";
    // The model is taken from the parts as they are when the world is set. A box added later is
    // not seen until the world is set again.
    msim_world_free(s);
    w.box(0, 1500, 50, 1500, 50); // a kind-0 box with its top at 100 under the hole
    msim_set_world(s, &w.repr);
    // The hole gives 0 and the box 100. Both lie below the body at 300, and the higher one is
    // taken.
    EXPECT_FLOAT_EQ(msim_ground(s, 1500.0f, 1500.0f, 300.0f), 100.0f)
        << "the hole's 0 competes with the box's 100 like any height";
}

TEST_F(Terrain, MovingObjectsFollowTheirParts)
{
    test_world w;
    w.box(1, 0, 0, 0, 50); // a static wall keeps the model
    // The last argument marks the box as moving.
    int lift = w.box(0, 3000, 0, 0, 100, 1);
    test_part plate;
    plate.kind = 5;
    plate.moving = 1;
    plate.obj = kit_wtb_grid("KPLATE", 1, 1, 1000);
    plate.pos[0] = 10000;
    int moving_plate = w.add(plate);
    msim_set_world(s, &w.repr);
    float t, n[3];
    int o;
    const float a[3] = {2000, 0, 0}, b[3] = {4000, 0, 0};
    ASSERT_EQ(clist_seg(s, a, b, 0, &t, n, &o), 1);
    EXPECT_FLOAT_EQ(t, 900.0f) << "the moving box where it was built";
    // The parts are changed in place, and mov_refresh alone brings the moving objects up to date.
    // No new build of the model is needed.
    w[lift].pos[0] = 3500;
    w[moving_plate].pos[1] = 250;
    w[moving_plate].pos[0] = 10500;
    mov_refresh(s);
    ASSERT_EQ(clist_seg(s, a, b, 0, &t, n, &o), 1);
    EXPECT_FLOAT_EQ(t, 1400.0f) << "and where it is now";
    // The plate covered x 10000 to 11000 and now covers 10500 to 11500. So 11400 lies only on the
    // new place and 10200 only on the old one.
    EXPECT_FLOAT_EQ(msim_ground(s, 11400.0f, 500.0f, 250.0f), 250.0f) << "a moving ground plate carries its height";
    EXPECT_FLOAT_EQ(msim_ground(s, 10200.0f, 500.0f, 250.0f), 0.0f) << "and no longer lies where it was";
    w[lift].hidden = 1;
    mov_refresh(s);
    EXPECT_EQ(clist_seg(s, a, b, 0, &t, n, &o), 0) << "a hidden moving object has no box";
}

// ---- line of sight, walls, probes -----------------------------------------------------------

TEST_F(Terrain, LineOfSightTallStaticObjects)
{
    test_world w;
    // Just the part that reaches 400 is tall enough for a sight box; the one that ends at 100 is
    // not listed.
    w.box(2, 1000, 300, 0, 100); // 200..400 high
    w.box(2, 3000, 50, 0, 50);   // only 100 high: no sight box
    msim_set_world(s, &w.repr);
    ASSERT_EQ(s->los_count, 1) << "one tall part";
    const float a[3] = {0, 300, 0}, b[3] = {2000, 300, 0};
    EXPECT_EQ(los_blocked(s, a, b), 1) << "the tall box blocks";
    const float over[3] = {0, 1000, 0}, over_b[3] = {2000, 1000, 0};
    EXPECT_EQ(los_blocked(s, over, over_b), 0) << "a line passing over it";
    // This line goes straight through the middle of the low box and is still free, since that box
    // is not among the sight boxes.
    const float c[3] = {2500, 50, 0}, d[3] = {3500, 50, 0};
    EXPECT_EQ(los_blocked(s, c, d), 0) << "low objects never block";
    // x = 950 lies between the box's sides at 900 and 1100, so an observer standing there is not
    // blinded by the box.
    const float in[3] = {950, 300, 0};
    EXPECT_EQ(los_blocked(s, in, b), 0) << "a line starting inside the box's rectangle ignores it";
    float t;
    // seg_mech takes the start and the whole way from it, not an end point, and gives the hit as a
    // fraction of that way: the near face at 900 of 2000 is 0.45.
    const float delta[3] = {2000, 0, 0};
    EXPECT_EQ(seg_mech(&w[0], a, delta, &t), 3) << "a part without a location reports 3";
    EXPECT_NEAR(t, 0.45f, 1e-6) << "at the near face";
}

// Shots through the cached meshes against the uncached segment test: the same hit and the same fraction
// bits for rays across a rippled, turned ground grid (grazing ones along its slopes included), and no hit
// where the part was once it moved or was hidden.
TEST_F(Terrain, CachedMeshShotsMatchTheSegmentTestAndFollowTheirPart)
{
    test_world w;
    test_part ground;
    std::vector<int32_t> h;
    for (int k = 0; k <= 12; k++) {
        for (int i = 0; i <= 12; i++) {
            // The ground rises 37 for each column and 23 for each row, with ripples of 0, 40 or 80
            // on top. There are 13 x 13 corners for 12 x 12 cells.
            h.push_back(i * 37 + k * 23 + ((i / 3 + k / 2) % 3) * 40);
        }
    }
    ground.obj = kit_wtb_grid("KRIPPLE", 12, 12, 600, h);
    ground.kind = 5;
    ground.pos[0] = -3000;
    ground.pos[2] = -3000;
    ground.yaw = 30.0f;
    int g = w.add(ground);
    int b = w.box(2, 5000, 400, 0, 300);
    msim_set_world(s, &w.repr);
    // These bounds, like the sphere in the lambda, are far larger than the world, so no ray is
    // dropped early and the comparison falls on the triangle test itself.
    const float lo[3] = {-1e6f, -1e6f, -1e6f}, hi[3] = {1e6f, 1e6f, 1e6f};
    auto shot = [&](int part, const float a[3], const float d[3], float *f) {
        const float sph[4] = {a[0], a[1], a[2], 1e7f};
        return shot_one(s, part, sph, lo, hi, a, d, sqrtf(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]), f);
    };
    // The start value is fixed, so every run draws the same rays and a failing ray number can be
    // found again.
    uint32_t x = 99;
    auto next = [&](int range) {
        x = x * 1103515245u + 12345u;
        // Gives a whole number from -range to range. The remainder is turned into a signed int
        // before the subtraction, as an unsigned one would wrap round below 0.
        return static_cast<float>(static_cast<int>((x >> 8) % static_cast<uint32_t>(2 * range + 1)) - range);
    };
    int hits = 0, grazing = 0;
    for (int n = 0; n < 3000; n++) {
        // From anywhere around towards a point over the ground, and on past it.
        float a[3] = {next(9000), 300.0f + next(400), next(9000)};
        // Values in braces are evaluated from left to right in C++, so the order of the draws is
        // fixed here as well.
        const float aim[3] = {500.0f + next(3000), 300.0f + next(300), 500.0f + next(3000)};
        // The ray is half as long again as the way to the aim point, so that point lies at
        // fraction 2/3 and the ray goes on behind it.
        float d[3] = {1.5f * (aim[0] - a[0]), 1.5f * (aim[1] - a[1]), 1.5f * (aim[2] - a[2])};
        if (n % 3 == 0) {
            // Along the ground's mean slope from just above it.
            d[1] = (d[0] * 37.0f + d[2] * 23.0f) / 600.0f + next(2) * 0.001f;
            // The start is brought close to the ground's height, so that the ray runs along the
            // slopes instead of passing far above them.
            a[1] = 40.0f + next(60);
            grazing++;
        }
        for (int part : {g, b}) {
            float f = -1.0f, t = -1.0f;
            int met = shot(part, a, d, &f);
            int want = seg_mech(&w[part], a, d, &t);
            ASSERT_EQ(met != 0, want != 0) << "ray " << n << " on part " << part << ": cached and uncached agree";
            if (met) {
                // The fractions are compared by their bits. Cached and uncached tests have to do
                // the same arithmetic in the same order, and a merely close value fails.
                ASSERT_EQ(memcmp(&f, &t, sizeof f), 0) << "ray " << n << ": the same fraction " << t << ", not " << f;
                hits++;
            }
        }
    }
    EXPECT_GT(hits, 500) << "enough of the rays meet the parts to compare fractions";
    EXPECT_EQ(grazing, 1000);

    // The way is 4000 along z and the near face stands at -300, so the hit is at 1700 / 4000 =
    // 0.425.
    const float a[3] = {5000, 400, -2000}, d[3] = {0, 0, 4000};
    float f;
    ASSERT_EQ(shot(b, a, d, &f), 1) << "the box where it stands";
    EXPECT_FLOAT_EQ(f, 0.425f);
    // Neither msim_set_world nor mov_refresh is called after the change, so shot_one has to notice
    // by itself that its cached mesh no longer fits the part.
    w[b].pos[0] = 8000;
    EXPECT_EQ(shot(b, a, d, &f), 0) << "nothing where the box was once it moved";
    const float a2[3] = {8000, 400, -2000};
    ASSERT_EQ(shot(b, a2, d, &f), 1) << "the box where it is now";
    EXPECT_FLOAT_EQ(f, 0.425f);
    w[b].hidden = 1;
    EXPECT_EQ(shot(b, a2, d, &f), 0) << "a hidden part is never met";
}

// Aim-length rays nearly level over a wide ground (every one of its triangles
// nearly parallel to them): the cached test still gives the uncached fraction
// bits, for rays skimming just above the ground, level with its crests, passing
// at its side, and dipping into it far off.
TEST_F(Terrain, LongLevelRaysOverAWideGroundMatchTheSegmentTest)
{
    test_world w;
    std::vector<int32_t> h;
    for (int k = 0; k <= 40; k++) {
        for (int i = 0; i <= 40; i++) {
            // The heights run from 0 to 36 + 30 = 66, small against a ground 24000 wide, so its
            // triangles are all nearly level.
            h.push_back(((i * 7 + k * 3) % 5) * 9 + ((i / 4 + k / 5) % 3) * 15);
        }
    }
    test_part ground;
    ground.obj = kit_wtb_grid("KWIDE", 40, 40, 600, h);
    ground.kind = 5;
    ground.pos[0] = -12000;
    ground.pos[2] = -12000;
    ground.yaw = 20.0f;
    const int g = w.add(ground);
    msim_set_world(s, &w.repr);
    const float lo[3] = {-1e7f, -1e7f, -1e7f}, hi[3] = {1e7f, 1e7f, 1e7f};
    uint32_t x = 7;
    auto next = [&](int range) {
        x = x * 1103515245u + 12345u;
        return static_cast<float>(static_cast<int>((x >> 8) % static_cast<uint32_t>(2 * range + 1)) - range);
    };
    struct band {
        const char *what;
        float height, spread; // start height above the ground's base and its spread
        float side;           // the aim point's offset from the ground's middle, across
        float dip;            // height change over the ray, and its spread
    };
    // With crests at 66 the first band starts at 80 to 140, just above them, and the second at 20
    // to 100, among them.
    const band bands[] = {
        {"skimming just above", 110.0f, 30.0f, 0.0f, 0.0f},
        {"level with the crests", 60.0f, 40.0f, 0.0f, 0.0f},
        {"at its side", 40.0f, 40.0f, 16000.0f, 0.0f},
        {"dipping into it far off", 200.0f, 100.0f, 0.0f, -300.0f},
    };
    int hits = 0;
    for (const band &b : bands) {
        for (int n = 0; n < 800; n++) {
            // The start lies between 40000 and 80000 on the negative x side, well outside the
            // ground, so a ray has a long way to go before it can meet a triangle.
            const float a[3] = {-60000.0f + next(20000), b.height + next(static_cast<int>(b.spread)), next(30000)};
            const float aim[3] = {next(9000), 0.0f, b.side + next(9000)};
            const float dx = aim[0] - a[0], dz = aim[2] - a[2], len = sqrtf(dx * dx + dz * dz);
            // The level part of the way is always 150000 long, enough to cross the ground and
            // leave it. With no dip the height still changes by up to 1, so the rays are nearly
            // but not exactly level.
            const float d[3] = {150000.0f * dx / len, b.dip + next(static_cast<int>(fabsf(b.dip) / 2.0f) + 2) * 0.5f,
                                150000.0f * dz / len};
            const float sph[4] = {a[0], a[1], a[2], 1e8f};
            float f = -1.0f, t = -1.0f;
            const int met = shot_one(s, g, sph, lo, hi, a, d, sqrtf(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]), &f);
            const int want = seg_mech(&w[g], a, d, &t);
            ASSERT_EQ(met != 0, want != 0) << b.what << ", ray " << n << ": cached and uncached agree";
            if (met) {
                ASSERT_EQ(memcmp(&f, &t, sizeof f), 0) << b.what << ", ray " << n << ": the fraction " << t << ", not " << f;
                hits++;
            }
        }
    }
    EXPECT_GT(hits, 800) << "enough of the rays meet the ground to compare fractions";
}

// A rebuild of the same world takes the unmoved parts' polygons and trees over
// from the model before: it must hold exactly what a fresh build of the world as
// it now stands holds, through a part moved, one hidden and both put back. The
// ray answers the parts remember follow them the same way.
TEST_F(Terrain, RebuildsMatchAFreshBuildOfTheWorldAsItStands)
{
    test_world w;
    std::vector<int32_t> h;
    for (int k = 0; k <= 20; k++) {
        for (int i = 0; i <= 20; i++) {
            h.push_back(i * 29 + k * 17 + ((i / 2 + k / 3) % 4) * 35);
        }
    }
    test_part ground;
    ground.obj = kit_wtb_grid("KGROUND", 20, 20, 500, h);
    ground.kind = 5;
    ground.pos[0] = -5000;
    ground.pos[2] = -5000;
    const int g1 = w.add(ground);
    // The second ground uses the same mesh at another place and turned, so polygons may not be
    // shared between the two on the strength of the mesh alone.
    ground.pos[0] = 5000;
    ground.yaw = 15.0f;
    const int g2 = w.add(ground);
    const int wall = w.slab(2, 2000, 2600, 0, 900, -400, 400);
    const int box = w.box(5, -2000, 300, 3000, 250);
    msim_set_world(s, &w.repr);
    ASSERT_NE(s->terrain, nullptr) << "the first build";

    // Builds the world a second time in another state and compares the two models array by array.
    // A failed ASSERT leaves just this lambda, so the rest of the test goes on.
    auto same_as_fresh = [&](const char *what) {
        // A new state has no earlier model, so nothing can be taken over and each polygon and tree
        // is made afresh.
        msim_state *f = new msim_state();
        msim_set_world(f, &w.repr);
        const msim_terrain *a = s->terrain, *b = f->terrain;
        ASSERT_NE(a, nullptr) << what;
        ASSERT_NE(b, nullptr) << what;
        ASSERT_EQ(a->cobj_count, b->cobj_count) << what << ": objects";
        // Whole objects are compared as bytes, which holds only if both builds leave no byte of
        // them unset.
        EXPECT_EQ(memcmp(a->cobjs, b->cobjs, sizeof(msim_cobj) * a->cobj_count), 0) << what << ": the objects";
        ASSERT_EQ(a->poly_count, b->poly_count) << what << ": polygons";
        for (int k = 0; k < a->poly_count; k++) {
            // The vertices past n are never written: the rest is compared.
            const msim_cpoly &x = a->polys[k], &y = b->polys[k];
            ASSERT_EQ(x.n, y.n) << what << ": vertices of polygon " << k;
            const bool same = memcmp(x.v, y.v, sizeof x.v[0] * static_cast<size_t>(x.n)) == 0 &&
                              memcmp(x.fnormal, y.fnormal, sizeof x.fnormal) == 0 &&
                              memcmp(x.lo, y.lo, sizeof x.lo) == 0 && memcmp(x.hi, y.hi, sizeof x.hi) == 0 &&
                              memcmp(x.inormal, y.inormal, sizeof x.inormal) == 0;
            ASSERT_TRUE(same) << what << ": polygon " << k;
        }
        ASSERT_EQ(a->qt_count, b->qt_count) << what << ": quadtree nodes";
        // An empty array may be a null pointer, which memcmp must not be given even for a length
        // of 0.
        if (a->qt_count > 0) {
            EXPECT_EQ(memcmp(a->qt_nodes, b->qt_nodes, sizeof(msim_qt_node) * a->qt_count), 0) << what << ": the nodes";
        }
        ASSERT_EQ(a->qt_item_count, b->qt_item_count) << what << ": quadtree items";
        if (a->qt_item_count > 0) {
            EXPECT_EQ(memcmp(a->qt_items, b->qt_items, sizeof(int32_t) * a->qt_item_count), 0) << what << ": the items";
        }
        ASSERT_EQ(a->grid_w * a->grid_h, b->grid_w * b->grid_h) << what << ": cells";
        for (int c = 0; c < a->grid_w * a->grid_h; c++) {
            ASSERT_EQ(a->cells[c].count, b->cells[c].count) << what << ": cell " << c;
            if (a->cells[c].count > 0) {
                EXPECT_EQ(memcmp(a->cells[c].items, b->cells[c].items, sizeof(int32_t) * a->cells[c].count), 0)
                    << what << ": the objects of cell " << c;
            }
        }
        msim_world_free(f);
        delete f;
    };
    // A ray over both grounds, through the cache and uncached.
    const float from[3] = {-9000, 900, 200}, d[3] = {18000, -700, 300};
    const float lo[3] = {-1e6f, -1e6f, -1e6f}, hi[3] = {1e6f, 1e6f, 1e6f};
    const float sph[4] = {from[0], from[1], from[2], 1e7f};
    const float len = sqrtf(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    int rays_met = 0;
    // Runs one ray three times: uncached for the right answer, then twice through the cache. The
    // second cached call may use the remembered answer, which has to be the same to the bit.
    auto ray_agrees = [&](int part, const char *what) {
        float t = -1.0f, f = -1.0f, again = -1.0f;
        const int want = seg_mech(&w[part], from, d, &t);
        const int met = shot_one(s, part, sph, lo, hi, from, d, len, &f);
        ASSERT_EQ(met != 0, want != 0) << what << ": met or not as uncached";
        EXPECT_EQ(shot_one(s, part, sph, lo, hi, from, d, len, &again), met) << what << ": the same ray again";
        if (met) {
            EXPECT_EQ(memcmp(&f, &t, sizeof f), 0) << what << ": the uncached fraction " << t << ", not " << f;
            EXPECT_EQ(memcmp(&again, &f, sizeof f), 0) << what << ": the same fraction again";
            rays_met++;
        }
    };
    ray_agrees(g2, "the second ground in place");

    // The three changes are a moved ground, a wall that drops out and a moved box. The first
    // ground stays as it was, so its polygons can be taken over.
    w[g2].pos[2] = 1500;
    w[wall].hidden = 1;
    w[box].pos[1] = 700;
    msim_set_world(s, &w.repr);
    same_as_fresh("a ground and a box moved, the wall hidden");
    ray_agrees(g2, "the second ground moved");
    // The unmoved ground is tested after the rebuild too, because its cached data has to survive
    // the exchange of the model.
    ray_agrees(g1, "the first ground, unmoved");

    // The box stays at 700, so this is not the first world again: the moved and the restored parts
    // have to be told apart.
    w[g2].pos[2] = -5000;
    w[wall].hidden = 0;
    msim_set_world(s, &w.repr);
    same_as_fresh("the ground and the wall put back");
    ray_agrees(g2, "the second ground put back");
    // Nothing has changed since the last build, so here everything can be taken over.
    msim_set_world(s, &w.repr);
    same_as_fresh("a third rebuild of an unchanged world");
    // Four comparisons are made; at least three must be real hits, or the equal fractions would
    // prove little.
    EXPECT_GE(rays_met, 3) << "the ray meets the grounds it crosses";
}

TEST_F(Terrain, WallNormalsPointOutOfTheNearestSide)
{
    test_world w;
    w.box(1, 0, 0, 0, 100); // -100..100 in x and z
    msim_set_world(s, &w.repr);
    struct wall_case {
        float x, z;
        int want;
        float nx, nz;
    } cases[] = {
        {-90, 0, 1, -1, 0}, {95, 10, 1, 1, 0}, {0, -99, 1, 0, -1}, {90, 90, 1, 1, 1}, {100, 0, 1, 1, 0},
        {101, 0, 0, 0, 0},
    };
    for (const wall_case &c : cases) {
        float n[3] = {7, 7, 7};
        EXPECT_EQ(msim_wall_at(s, c.x, c.z, n), c.want) << "point " << c.x << "," << c.z;
        // Off the wall the normal is not checked, as the return value 0 already says there is
        // none.
        if (c.want) {
            EXPECT_EQ(n[0], c.nx) << "x of the normal at " << c.x << "," << c.z;
            EXPECT_EQ(n[1], 0.0f);
            EXPECT_EQ(n[2], c.nz) << "z of the normal at " << c.x << "," << c.z;
        }
    }
    EXPECT_EQ(msim_wall_at(s, 0, 0, nullptr), 1) << "the normal is optional";
}

// A unit model of one located part: a box of half size 100 centred 100 up.
struct probe_units {
    std::vector<world3d_actor> actors;
    // To be called once for each object: a second call would drop the part pointers of the first
    // without freeing them.
    void setup(msim_state *s, const std::vector<int32_t> &xs)
    {
        actors.assign(xs.size(), world3d_actor{});
        for (size_t i = 0; i < xs.size(); i++) {
            mech3d_repr &r = actors[i].repr;
            // calloc leaves the fields not set below at zero. The part belongs to the actor, and
            // the destructor gives it back through mech3d_free.
            r.parts = static_cast<mech3d_part *>(calloc(1, sizeof(mech3d_part)));
            r.part_count = 1;
            r.parts[0].model = test_model(kit_wtb_box("KLEG", 100));
            r.parts[0].location = 7;
            // The part needs a location to stand for a limb, here the leg.
            r.parts[0].location_set = 1;
            r.parts[0].pos[0] = xs[i];
            r.parts[0].pos[1] = 100;
        }
        s->mechs = actors.data();
        s->unit_count = static_cast<int32_t>(xs.size());
    }
    ~probe_units()
    {
        for (world3d_actor &a : actors) {
            mech3d_free(&a.repr);
        }
    }
};

TEST_F(Terrain, ProbesMeetTheWorldAndUnits)
{
    test_world w;
    w.box(0, 4000, 0, 0, 100); // top at 100: climbable from above
    test_part step;
    step.obj = kit_wtb_box("KSTEP", 100);
    step.kind = 3;
    // The class is in the upper four bits: 0x53 belongs to class 0x50, and the lower 3 does not
    // matter for climbing.
    step.type_flags = 0x53;
    step.pos[0] = 8000;
    w.add(step);
    msim_set_world(s, &w.repr);
    probe_units u;
    u.setup(s, {1000, 2000});
    int climb;
    float x, z;
    const float a[3] = {0, 100, 0}, b[3] = {3000, 100, 0};
    // -2 is no unit's index, so no unit is left out of the probe. The result is 0 for nothing, 1
    // for the world and 2 for a unit, whose index is put in probe_unit_hit.
    EXPECT_EQ(probe_engine_ex(s, -2, a, b, 0, &climb, &x, &z), 2) << "the first unit's leg";
    EXPECT_EQ(probe_unit_hit, 0);
    EXPECT_FLOAT_EQ(x, 1000.0f) << "the centre of what was hit";
    // The same way with unit 0 as the one that probes passes over its own leg and meets the next
    // unit.
    EXPECT_EQ(probe_engine_ex(s, 0, a, b, 0, &climb, &x, &z), 2) << "a unit never hits itself";
    EXPECT_EQ(probe_unit_hit, 1);
    const float in[3] = {1010, 100, 0}, out[3] = {1500, 100, 0};
    EXPECT_EQ(probe_engine_ex(s, -2, in, out, 0, &climb, &x, &z), 2) << "a start inside the part's sphere";
    EXPECT_EQ(probe_unit_hit, 0);
    // A steep line from above meets the top at 100 first, whose normal points up. The level line
    // below meets the side instead, and the same box cannot be climbed from there.
    const float down[3] = {4000, 500, 0}, down_b[3] = {4000, 0, 10};
    EXPECT_EQ(probe_engine_ex(s, -2, down, down_b, 1, &climb, &x, &z), 1) << "the box from above";
    EXPECT_EQ(climb, 1) << "a level box top is climbable";
    EXPECT_EQ(probe_unit_hit, -2) << "no unit";
    const float side[3] = {3000, 50, 0}, side_b[3] = {5000, 50, 0};
    EXPECT_EQ(probe_engine_ex(s, -2, side, side_b, 1, &climb, &x, &z), 1);
    EXPECT_EQ(climb, 0) << "its side is not";
    const float st[3] = {7000, 0, 0}, st_b[3] = {9000, 0, 0};
    EXPECT_EQ(msim_test_probe(s, st, st_b, &x, &z), 1) << "the step";
    EXPECT_EQ(probe_engine_ex(s, -2, st, st_b, 0, &climb, &x, &z), 1);
    EXPECT_EQ(climb, 1) << "type class 0x50 is climbable";
    float n[3] = {0, 0, 0};
    EXPECT_FLOAT_EQ(msim_ground_n(s, 4000, 0, 150, n), 100.0f) << "standing on the box top";
    EXPECT_TRUE(n[0] == 0.0f && n[1] == 1.0f && n[2] == 0.0f)
        << "the box top's normal points straight up, not " << n[0] << " " << n[1] << " " << n[2];
    // The units are destroyed at the end of the test, before the fixture, so the state must not
    // point at them any longer.
    s->mechs = nullptr;
    s->unit_count = 0;
}

TEST_F(Terrain, NoModelMeansNothing)
{
    float t, n[3] = {5, 5, 5};
    // climb starts at 7 to show that the probe writes it even when it finds nothing.
    int o, climb = 7;
    const float a[3] = {0, 0, 0}, b[3] = {100, 0, 0};
    EXPECT_EQ(clist_seg(s, a, b, 0, &t, n, &o), 0);
    EXPECT_FLOAT_EQ(msim_ground_n(s, 0, 0, 0, n), 0.0f);
    EXPECT_FLOAT_EQ(n[1], 1.0f) << "ground 0 with the normal straight up";
    EXPECT_EQ(los_blocked(s, a, b), 0);
    EXPECT_EQ(msim_wall_at(s, 0, 0, nullptr), 0);
    float x, z;
    EXPECT_EQ(probe_engine_ex(s, -2, a, b, 1, &climb, &x, &z), 0);
    EXPECT_EQ(climb, 0);
    // Four places are enough here because nothing is gathered without a model.
    int32_t out[4];
    EXPECT_EQ(clist_near(s, 0, 0, 1, 1, out), 0);
    // Setting an empty world has to leave the state as it was before any world was set, so the
    // answers above hold for it as well.
    test_world empty;
    msim_set_world(s, &empty.repr);
    EXPECT_EQ(s->terrain, nullptr) << "a world without parts gives no model";
}

} // namespace
