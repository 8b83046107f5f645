// Tests of the layer geometry builder on small models, read back from the recorded uploads: groups and
// their prefix sums, positions, normals, texture coordinates, colours, texture selectors, edge codes,
// the DOS tables, normal corners, cockpit pieces and the Quorvane rules.
#include "glr_fixture.h"

#include "kit_fs.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace
{

// A renderer on the recording backend.
struct layer_env {
    // Declared before r, so the record exists while glr_create() runs, and it is destroyed only
    // after the destructor body has called glr_destroy(r). Keep this order.
    glr_record rec;
    glr_renderer *r = glr_create();
    // A ramp in which entry i is (i, 255 - i, i / 2) on the 0 to 255 scale, so a colour read back
    // tells which entry was used: entry 0x12 is (18, 237, 9).
    std::vector<uint8_t> palette = glr_ramp_palette();
    // One pointer for each texture slot, all null at first. A test fills in the slots it needs
    // before it builds, and a null slot stands for a missing image.
    const glr_image *images[256] = {};

    layer_env() { EXPECT_NE(r, nullptr) << "the renderer must be created"; }
    ~layer_env() { glr_destroy(r); }
    layer_env(const layer_env &) = delete;
    layer_env &operator=(const layer_env &) = delete;

    // Builds layer 0 from the parts and returns 0 on success. Both builders take the palette and
    // image table again on every call, so a test can change either between builds.
    int scene(glr_parts &p) { return glr_set_mech(r, p.list(), palette.data(), images, 0, 0); }
    // Builds layer 1 from the same kind of list, which lets one part be checked under the rules of
    // both layers.
    int units(glr_parts &p) { return glr_set_actors(r, p.list(), palette.data(), images, 0, 0); }
    // Vertices as they were uploaded, in stream order and not in face order: a face is found
    // through first() of its group. The tests fetch the pointer again after every build.
    const glr_vertex *v(int layer) const { return glr_layer_vertices(rec, r, layer); }
    // Four floats a vertex, so vertex i starts at 4 * i. In the DOS look the first one holds the
    // DOS polygon number + 1; under the Quorvane rules the fourth holds the lit mode.
    const float *colours(int layer) const { return rec.floats(r->layers[layer].cbuf); }
    // Four floats a vertex: the sphere centre with z negated, then the radius + 1.
    const float *spheres(int layer) const { return rec.floats(r->layers[layer].sbuf); }
    // The stream index of a group's first vertex. It is the sum of the counts of all lower groups,
    // so an empty group has one too; check count() before reading a vertex through it.
    int first(int layer, int g) const { return r->layers[layer].first[g]; }
    int count(int layer, int g) const { return r->layers[layer].count[g]; }
};

// Compares three floats, each on its own line so that a failure names the axis. The index i goes
// only into the message. The default tolerance is far below one colour step of 1 / 255; callers
// pass a wider one where rotated coordinates or large normals bring rounding.
void expect_vec(const float *got, float x, float y, float z, const char *what, int i, float tol = 1e-4f)
{
    EXPECT_NEAR(got[0], x, tol) << what << " x of vertex " << i;
    EXPECT_NEAR(got[1], y, tol) << what << " y of vertex " << i;
    EXPECT_NEAR(got[2], z, tol) << what << " z of vertex " << i;
}

// The triangle (0, 100, 0), (100, 100, 0), (0, 100, 100) with texture corners.
kit_wtb_object triangles(const std::vector<uint16_t> &attrs)
{
    // Each attribute word gives one face over the same three vertices, so the faces of a part
    // differ only in group, colour, selector and place in the stream.
    std::vector<kit_wtb_face> faces;
    for (uint16_t a : attrs) {
        faces.push_back(kf({0, 1, 2}, a));
    }
    // At height 100 the triangle is clear of the ground lift, which would otherwise move the
    // expected positions by 3.
    return ko("tri", {kv(0, 100, 0, 0, 0), kv(100, 100, 0, 64, 0), kv(0, 100, 100, 0, 64)}, faces);
}

// The edge field must be decoded and not cast: a float holds each whole number only up to 2^24,
// and the Quorvane codes, for one, lie above that.
uint32_t edge(const glr_vertex &v)
{
    return glr_edge_code(v.edge);
}

// Groups, prefix sums and the per-vertex contract

TEST(LayerGroups, QuorvaneLayoutFacesFillTheirGroupsInOrderWithPrefixSums)
{
    layer_env e;
    glr_img tex3(8, 8, 40, 80, 120), tex7(8, 8, 8, 16, 24), tex240(8, 8, 1, 2, 3);
    e.images[3] = tex3.get();
    e.images[7] = tex7.get();
    // Slot 240 is given a real image on purpose, so the plain drawing of face 0x50F0 comes from
    // the slot number and not from a missing image.
    e.images[240] = tex240.get();
    glr_parts p;
    // Faces: kind 5 slot 7; kind 5 slot 3; kind 2 slot 32 (no image); all zero
    // (unlit); kind 1 (plain); kind 5 slot 240 (never a texture).
    mech3d_part &part = p.add(triangles({0x5007, 0x5003, 0x2120, 0x0000, 0x1050, 0x50F0}), KIT_WTB_QUORVANE);
    // The move shows up in the positions, spheres and scene centre below. In the attribute words,
    // the palette entry is the eight bits above the lowest four (0x2120 gives 0x12) and the
    // texture slot is the low byte (0x5007 gives 7).
    part.pos[0] = 10;
    part.pos[1] = 20;
    part.pos[2] = 30;
    part.type_flags = 0x800;   // texture class 2
    part.render_words[1] = 5;  // damage shade level
    part.render_words[2] = 2;  // draw mode
    ASSERT_EQ(e.scene(p), 0) << "the build succeeds";

    struct group_case {
        // Slots 3 and 7 hold three vertices each, so group 256 starts at 6; its nine vertices put
        // group 257 at 15, and the three unlit ones put the later groups at 18. Slot 3 comes first
        // in the stream although slot 7 comes first in the face list.
        int group, first, count;
    } groups[] = {{3, 0, 3}, {4, 3, 0}, {7, 3, 3}, {8, 6, 0}, {255, 6, 0}, {256, 6, 9}, {257, 15, 0},
                  {258, 15, 3}, {259, 18, 0}, {1027, 18, 0}};
    for (const group_case &g : groups) {
        EXPECT_EQ(e.first(0, g.group), g.first) << "first vertex of group " << g.group;
        EXPECT_EQ(e.count(0, g.group), g.count) << "vertex count of group " << g.group;
    }
    EXPECT_EQ(e.r->layers[0].vertex_count, 18) << "vertices written";
    ASSERT_EQ(e.rec.buf[e.r->layers[0].vbuf].data.size(), 18 * sizeof(glr_vertex)) << "the vertex stream upload";

    // Face order inside group 256 (faces 2, 4, 5) and each face's colour and texture selector.
    struct face_case {
        // Stream index of the face's first vertex, after sorting into groups.
        int at;
        float r, g, b;
        // Zero or below means textured, with minus the texture class. A plain face carries its
        // palette entry + 1, so that entry 0 gives 1 and stays apart from "no entry".
        float texsel;
    } faces[] = {
        {0, 40, 80, 120, -2},  // slot 3: the image's mean colour, minus the class
        {3, 8, 16, 24, -2},    // slot 7
        {6, 18, 237, 9, 19},   // palette 0x12, + 1
        {9, 5, 250, 2, 6},     // palette 0x05
        {12, 15, 240, 7, 16},  // palette 0x0F (low byte 240 never textures)
        {15, 0, 255, 0, 1},    // group 258, palette 0
    };
    const glr_vertex *v = e.v(0);
    for (const face_case &f : faces) {
        for (int k = 0; k < 3; k++) {
            const glr_vertex &x = v[f.at + k];
            expect_vec(x.color, f.r / 255, f.g / 255, f.b / 255, "colour", f.at + k);
            EXPECT_EQ(x.texsel, f.texsel) << "texture selector of vertex " << f.at + k;
            // One triangle: fan code 7 (first and last), draw mode 2, damage level 5.
            EXPECT_EQ(edge(x), 5u * 2048 + 2 * 32 + 21 + k) << "edge code of vertex " << f.at + k;
        }
    }
    // Positions moved by the part and z negated; the face normal (B - A) x (C - A);
    // texture coordinates in texels.
    const float pos[3][3] = {{10, 120, -30}, {110, 120, -30}, {10, 120, -130}};
    // The first three stream vertices belong to slot 3's face. The coordinates stay at 64 although
    // the image is 8 texels wide, so the texture repeats across the triangle.
    const float uv[3][2] = {{0, 0}, {64, 0}, {0, 64}};
    for (int k = 0; k < 3; k++) {
        expect_vec(v[k].pos, pos[k][0], pos[k][1], pos[k][2], "position", k);
        // The normal is not normalised: (100, 0, 0) x (0, 0, 100) = (0, -10000, 0), and its length
        // is twice the triangle's area.
        expect_vec(v[k].normal, 0, -10000, 0, "normal", k);
        EXPECT_EQ(v[k].uv[0], uv[k][0]) << "u of vertex " << k;
        EXPECT_EQ(v[k].uv[1], uv[k][1]) << "v of vertex " << k;
    }
    // Every vertex carries its part's sphere: the box centre (z negated) and radius + 1.
    const float *s = e.spheres(0);
    for (int i = 0; i < 18; i++) {
        // The moved box runs from x 10 to 110 and z 30 to 130 at height 120, so its middle is (60,
        // 120, 80), and z is negated like the positions. Half the diagonal is 50 x sqrt(2).
        expect_vec(s + 4 * i, 60, 120, -80, "sphere centre", i);
        EXPECT_NEAR(s[4 * i + 3], 50 * std::sqrt(2.0f) + 1, 1e-3) << "sphere radius + 1 of vertex " << i;
    }
    // The scene centre and radius of layer 0.
    expect_vec(e.r->aim, 60, 120, -80, "scene centre", 0);
    EXPECT_NEAR(e.r->scene_radius, 50 * std::sqrt(2.0f), 1e-3) << "half the box diagonal";
    // Textured slots are bound: uploaded once with mipmaps and repeating.
    for (int slot : {3, 7}) {
        // slot_tex gives the texture that belongs to a slot, which is the index under which the
        // record keeps its uploads and settings.
        const rec_tex &t = e.rec.tex[e.r->slot_tex[slot]];
        EXPECT_EQ(t.uploads, 1) << "slot " << slot << " uploaded once";
        EXPECT_EQ(t.mipmaps, 1) << "slot " << slot << " with mipmaps";
        EXPECT_EQ(t.wrap_s, RB_REPEAT) << "slot " << slot << " repeats";
        EXPECT_EQ(e.r->slot_w[slot], 8) << "slot " << slot << " width";
    }
    // The image was supplied but no vertex fell into the slot's group, so it must not be uploaded.
    // Uploads follow the groups in use and not the image table.
    EXPECT_EQ(e.rec.tex[e.r->slot_tex[240]].uploads, 0) << "no group draws with slot 240";
}

TEST(LayerGroups, EmptyListAndSkippedPartsWriteNothingAndKeepTheSceneCentre)
{
    layer_env e;
    glr_parts none;
    // Values no build here would produce. They must survive both builds below, since neither of
    // them writes a vertex.
    e.r->aim[0] = 7;
    e.r->scene_radius = 9;
    ASSERT_EQ(e.scene(none), 0) << "an empty list builds";
    for (int g = 0; g < GLR_GROUPS; g++) {
        ASSERT_EQ(e.count(0, g), 0) << "group " << g << " is empty";
    }
    EXPECT_EQ(e.r->layers[0].vertex_count, 0) << "no vertices";
    // The vertex stream is still uploaded with zero bytes, so nothing remains in the buffer from
    // an earlier build.
    EXPECT_TRUE(e.rec.buf[e.r->layers[0].vbuf].data.empty()) << "zero bytes uploaded";

    glr_parts p;
    // Each part has one reason of its own to be skipped, so a flag that stops working adds three
    // vertices to the count.
    p.add(triangles({0x0010})).hidden = 1;
    p.add(triangles({0x0010})).path_driven = 1;
    p.add(triangles({0x0010})).movable = 1;
    mech3d_part empty = {};
    p.parts.push_back(empty); // no mesh
    ASSERT_EQ(e.scene(p), 0) << "skipped parts build";
    EXPECT_EQ(e.r->layers[0].vertex_count, 0) << "hidden, path-driven, movable and empty parts draw nothing";
    EXPECT_EQ(e.r->aim[0], 7) << "a build that writes nothing keeps the scene centre";
    EXPECT_EQ(e.r->scene_radius, 9) << "and the scene radius";
}

TEST(LayerGroups, TypeSevenPartsAreLeftOutOfTheQuorvaneScene)
{
    layer_env e;
    tex_image *table[256] = {};
    glr_parts p;
    // The type is the second hexadecimal digit of the flags: 0x70 is type 7.
    p.add(triangles({0x0010})).type_flags = 0x70;
    struct {
        // The part is dropped only when the table is set, the DOS look is off and the layer is 0.
        // Each later row changes one of these and gets the three vertices back.
        int quorvane, dos, layer;
        int vertices;
    } cases[] = {{1, 0, 0, 0}, {0, 0, 0, 3}, {1, 1, 0, 3}, {1, 0, 1, 3}};
    for (auto &c : cases) {
        // The table's entries are all null; having a table at all is what switches the rule on.
        e.r->qv_table = c.quorvane ? table : nullptr;
        // Set on every pass, since the same renderer serves all rows; a null palette turns the DOS
        // look off again.
        glr_set_dos(e.r, c.dos ? e.palette.data() : nullptr, nullptr);
        ASSERT_EQ(c.layer ? e.units(p) : e.scene(p), 0) << "the build succeeds";
        EXPECT_EQ(e.r->layers[c.layer].vertex_count, c.vertices)
            << "type 7 with Quorvane table " << c.quorvane << ", DOS look " << c.dos << ", layer " << c.layer;
    }
}

TEST(LayerGroups, GroundFacesAreLiftedAndPartsTurnByYawOrMatrix)
{
    layer_env e;
    glr_parts p;
    // The second vertex is one unit higher than the others, which tilts the normal enough to show
    // whether it turns with the part.
    kit_wtb_object ground = ko("g", {kv(0, 0, 0), kv(100, 1, 0), kv(0, 0, 100)}, {kf({0, 1, 2}, 0x0010)});
    mech3d_part &flat = p.add(ground);
    flat.pos[1] = 1; // heights 1 and 2 after the move: within 2 of the ground
    mech3d_part &turned = p.add(ground);
    // The yaw is in degrees. At height 50 this part is far from the ground, so it gets the turn
    // without the lift.
    turned.yaw = 90;
    turned.pos[1] = 50;
    mech3d_part &matrix = p.add(ground);
    matrix.has_matrix = 1;
    // Read by rows: (x, y, z) becomes (z, y, -x), so (100, 1, 0) becomes (0, 1, -100) and is
    // stored with z = 100.
    const float m[9] = {0, 0, 1, 0, 1, 0, -1, 0, 0}; // the same turn by 90 degrees
    memcpy(matrix.matrix, m, sizeof m);
    ASSERT_EQ(e.scene(p), 0) << "the build succeeds";
    const glr_vertex *v = e.v(0);
    // Lifted by 3; turned: (x, y, z) -> (z, y, -x), then z negated.
    const float want[9][3] = {{0, 4, 0},  {100, 5, 0},  {0, 4, -100},   {0, 50, 0}, {0, 51, 100},
                              {100, 50, 0}, {0, 0, 0}, {0, 1, 100}, {100, 0, 0}};
    // The last three rows expect no lift for the matrix part, although it lies at heights 0 and 1.
    for (int i = 0; i < 9; i++) {
        expect_vec(v[i].pos, want[i][0], want[i][1], want[i][2], "position", i, 1e-3f);
    }
    // The normal turns with the part: (0, 0, -10000) ... (B - A) x (C - A) = (100, 1, 0) x (0, 0, 100).
    expect_vec(v[0].normal, 100, -10000, 0, "normal of the unturned face", 0, 1e-2f);
    // (100, -10000, 0) turns into (0, -10000, -100), and negating z gives the 100 expected here.
    // The tolerance is wider because the components are in the thousands.
    expect_vec(v[3].normal, 0, -10000, 100, "normal of the turned face", 3, 1e-2f);
    expect_vec(v[6].normal, 0, -10000, 100, "normal of the matrix face", 6, 1e-2f);
}

// Faces of many vertices, and faces of one and two

TEST(LayerFans, LongFacesBecomeFansWithFirstMiddleAndLastCodes)
{
    layer_env e;
    // The DOS look is needed for the polygon records and for selectors that count from the fan
    // start.
    glr_set_dos(e.r, e.palette.data(), nullptr);
    std::vector<kit_wtb_vertex> ring;
    for (int i = 0; i < 8; i++) {
        // Eight points, 45 degrees apart, on a circle of radius 1000, so no two corners share a
        // position and a wrong fan corner shows up. Height 500 keeps the ground lift out.
        ring.push_back(kv(static_cast<int32_t>(1000 * std::cos(i * 0.785398)), 500,
                          static_cast<int32_t>(1000 * std::sin(i * 0.785398))));
    }
    glr_parts p;
    p.add(ko("ring", ring, {kf({0, 1, 2, 3, 4, 5, 6}, 0x0010), kf({0, 1, 2, 3, 4, 5, 6}, 0x0010)}));
    // The second face names eight vertices and claims nine: the record holds eight.
    wtb_face &f = p.parts[0].model.objects[0].faces[1];
    // Set after the model is made, so the builder itself meets a count above the eight index
    // places and has to limit it.
    f.count = 9;
    f.index[7] = 7;
    ASSERT_EQ(e.scene(p), 0) << "the build succeeds";
    // A fan of n vertices has n - 2 triangles: 15 + 18 = 33 stream vertices, with the second face
    // starting at 15.
    EXPECT_EQ(e.count(0, GLR_GROUP_PLAIN), 3 * 5 + 3 * 6) << "seven vertices give 5 triangles, eight give 6";
    const glr_vertex *v = e.v(0);
    // Checks one fan that starts at stream vertex at. The list corner_of maps a face vertex to its
    // ring point.
    auto check_fan = [&](int at, int tris, const std::vector<int> &corner_of) {
        for (int t = 0; t < tris; t++) {
            // 1 for every triangle, 2 more for the last and 4 more for the first: 5 opens a long
            // fan, 1 is a middle triangle, 3 closes it and a lone triangle has 7.
            int code = 1 + (t == tris - 1 ? 2 : 0) + (t == 0 ? 4 : 0);
            for (int c = 0; c < 3; c++) {
                int i = at + 3 * t + c;
                EXPECT_EQ(edge(v[i]) & 31, static_cast<uint32_t>(3 * code + c)) << "fan bits of vertex " << i;
                // Triangle t joins face vertices 0, t + 1 and t + 2, so corner 0 is the same
                // vertex throughout the fan.
                int k = c == 0 ? 0 : t + c;
                const kit_wtb_vertex &m = ring[static_cast<size_t>(corner_of[static_cast<size_t>(k)])];
                EXPECT_NEAR(v[i].pos[0], m.x, 1e-3) << "triangle " << t << " corner " << c << " is face vertex " << k;
                EXPECT_NEAR(v[i].pos[2], -m.z, 1e-3) << "triangle " << t << " corner " << c;
                // DOS-exact kind 0: the fan start + 1 selects the polygon.
                EXPECT_EQ(v[i].texsel, at + 1) << "texture selector of vertex " << i;
            }
        }
    };
    check_fan(0, 5, {0, 1, 2, 3, 4, 5, 6});
    // This fan starts at 15, so its selector is 16 on every vertex, different from the first
    // face's 1. That keeps two faces of the same colour apart.
    check_fan(15, 6, {0, 1, 2, 3, 4, 5, 6, 7});
    const glr_dos_layer &dl = e.r->layers[0].dos;
    ASSERT_EQ(dl.poly_count, 2) << "one DOS polygon per face";
    for (int k = 0; k < 2; k++) {
        // The stream draws eight vertices of the second face, yet its DOS polygon stops at seven.
        // The two limits are separate.
        EXPECT_EQ(dl.polys[k].count, 7u) << "DOS polygon " << k << " keeps seven vertices";
        for (int j = 0; j < 7; j++) {
            EXPECT_EQ(dl.polys[k].vertex[j], j) << "DOS polygon " << k << " vertex " << j;
        }
    }
}

TEST(LayerFans, PointsAndLinesOfTheDosLookBecomeQuads)
{
    layer_env e;
    glr_set_dos(e.r, e.palette.data(), nullptr);
    glr_parts p;
    // A point (palette 5), a line (palette 7), a kind-1 point (nothing) and a triangle (palette 9).
    mech3d_part &part = p.add(ko("marks", {kv(10, 20, 30), kv(40, 50, 60), kv(0, 0, 100)},
                                 {kf({0}, 0x0050), kf({0, 1}, 0x0070), kf({1}, 0x1050), kf({0, 1, 2}, 0x0090)}));
    part.pos[0] = 1;
    ASSERT_EQ(e.scene(p), 0) << "the build succeeds";
    // Six vertices for the point, six for the line, none for the kind-1 point and three for the
    // triangle.
    ASSERT_EQ(e.count(0, GLR_GROUP_PLAIN), 15) << "point quad, line quad and one triangle";
    const glr_vertex *v = e.v(0);
    const float *col = e.colours(0);
    for (int c = 0; c < 6; c++) {
        expect_vec(v[c].pos, 11, 20, -30, "point position", c);
        expect_vec(v[c].color, 0, 5, 0, "point colour code", c);
        EXPECT_EQ(v[c].texsel, 0) << "point texture selector";
        // The high part is 400 to 405 for the corners of a point and 410 to 415 for those of a
        // line; the low 16 bits stay 0, with no fan code in them.
        EXPECT_EQ(edge(v[c]), static_cast<uint32_t>((400 + c) << 16)) << "point edge code of corner " << c;
        // The number is stored plus one. It counts faces and not drawn shapes: the kind-1 point
        // draws nothing but still takes polygon 2, so the triangle below is polygon 3 and carries
        // 4.
        EXPECT_EQ(col[4 * c], 1) << "point vertex carries DOS polygon 0 + 1";

        const glr_vertex &l = v[6 + c];
        expect_vec(l.pos, 11, 20, -30, "line end 0", 6 + c);
        // A line quad keeps its second end in the normal field, moved and z-negated as a position
        // would be: (40, 50, 60) with the part at x = 1 gives (41, 50, -60).
        expect_vec(l.normal, 41, 50, -60, "line end 1", 6 + c);
        // The first component tells the shapes apart, 0 for a point and 5 for a line; the second
        // is the palette entry.
        expect_vec(l.color, 5, 7, 0, "line colour code", 6 + c);
        EXPECT_EQ(l.texsel, 7) << "the line quad's first vertex + 1";
        EXPECT_EQ(edge(l), static_cast<uint32_t>((410 + c) << 16)) << "line edge code of corner " << c;
        EXPECT_EQ(col[4 * (6 + c)], 2) << "line vertex carries DOS polygon 1 + 1";
    }
    for (int k = 12; k < 15; k++) {
        EXPECT_EQ(v[k].texsel, 13) << "triangle: fan start 12 + 1";
        EXPECT_EQ(col[4 * k], 4) << "triangle vertex carries DOS polygon 3 + 1";
        expect_vec(v[k].color, 0, 9, 0, "triangle colour code", k);
    }
    const glr_dos_layer &dl = e.r->layers[0].dos;
    ASSERT_EQ(dl.poly_count, 4) << "every face has a DOS polygon, points and lines included";
    const uint32_t counts[4] = {1, 2, 1, 3};
    for (int k = 0; k < 4; k++) {
        EXPECT_EQ(dl.polys[k].count, counts[k]) << "vertex count of DOS polygon " << k;
        if (k < 3) {
            EXPECT_EQ(dl.polys[k].normal[0] == 0 && dl.polys[k].normal[1] == 0 && dl.polys[k].normal[2] == 0, true)
                << "DOS polygon " << k << " of fewer than three vertices has no normal";
        }
    }
}

// DOS tables and normal corners

TEST(LayerDos, ObjectVerticesAndPolygonsFollowTheIntegerRules)
{
    layer_env e;
    glr_set_dos(e.r, e.palette.data(), nullptr);
    glr_parts p;
    kit_wtb_object box = ko("obj", {kv(1000, 0, 0), kv(0, 50, 3), kv(-3, 0, -1000), kv(5, 7, 0)},
                            {kf({0, 1, 2}, 0x0010), kf({2, 3, 1}, 0x0010)});
    // The name is longer than 16 characters, to show where the record cuts it.
    mech3d_part &turned = p.add(box, KIT_WTB_DOS, "TURNED_PART_NAME_LONG");
    turned.yaw = 90;
    turned.pos[0] = 100;
    turned.pos[1] = 200;
    turned.pos[2] = 300;
    // This key needs 33 bits, so storing it in a 32-bit field on the way would fail the test.
    turned.link = 0x123456789ull;
    turned.obj_flags = 6;
    turned.type_flags = 0x70;
    turned.sky_object = 1;
    mech3d_part &halves = p.add(box, KIT_WTB_DOS, "halves");
    halves.has_matrix = 1;
    // Halving x and z turns the odd coordinates 5, 3 and -3 into exact ties, the only inputs that
    // show how the rounding treats them.
    const float m[9] = {0.5f, 0, 0, 0, 1, 0, 0, 0, 0.5f};
    memcpy(halves.matrix, m, sizeof m);
    ASSERT_EQ(e.scene(p), 0) << "the build succeeds";
    const glr_dos_layer &dl = e.r->layers[0].dos;
    ASSERT_EQ(dl.object_count, 2) << "one DOS object a part";
    ASSERT_EQ(dl.vertex_count, 8) << "four vertices a part";

    // Turned by 90 degrees in 3.29: (x, y, z) -> (z, y, -x), then moved.
    const glr_dos_vertex want_turned[4] = {{100, 200, -700}, {103, 250, 300}, {-900, 200, 303}, {100, 207, 295}};
    // The matrix sums rounded to nearest, ties to even: 2.5 -> 2, -1.5 -> -2, -500 stays.
    const glr_dos_vertex want_halves[4] = {{500, 0, 0}, {0, 50, 2}, {-2, 0, -500}, {2, 7, 0}};
    for (int i = 0; i < 4; i++) {
        // The DOS tables keep the sign of z, unlike the stream: (1000, 0, 0) turns into (0, 0,
        // -1000) and moves to (100, 200, -700).
        EXPECT_EQ(dl.vertices[i].x, want_turned[i].x) << "turned x " << i;
        EXPECT_EQ(dl.vertices[i].y, want_turned[i].y) << "turned y " << i;
        EXPECT_EQ(dl.vertices[i].z, want_turned[i].z) << "turned z " << i;
        // The second object's vertices follow straight after the first one's four.
        EXPECT_EQ(dl.vertices[4 + i].x, want_halves[i].x) << "matrix x " << i;
        EXPECT_EQ(dl.vertices[4 + i].y, want_halves[i].y) << "matrix y " << i;
        EXPECT_EQ(dl.vertices[4 + i].z, want_halves[i].z) << "matrix z " << i;
    }
    const glr_dos_object &o = dl.objects[0];
    EXPECT_EQ(o.link, 0x123456789ll) << "the part's order key";
    EXPECT_EQ(o.part, 0) << "part index";
    EXPECT_EQ(o.first_vertex, 0) << "first vertex";
    EXPECT_EQ(o.vertex_count, 4) << "vertex count";
    EXPECT_EQ(o.first_poly, 0) << "first polygon";
    EXPECT_EQ(o.poly_count, 2) << "polygon count";
    // Centre (min + max) >> 1: x (-900 + 103) >> 1 = -399 (rounded down), y 225, z (-700 + 303) >> 1 = -199.
    EXPECT_EQ(o.centre[0], -399) << "centre x";
    EXPECT_EQ(o.centre[1], 225) << "centre y";
    // The sum is -397. The shift rounds down to -199, where a division would give -198; the radius
    // below depends on that choice.
    EXPECT_EQ(o.centre[2], -199) << "centre z";
    // The farthest vertex is (-900, 200, 303): 501^2 + 25^2 + 502^2 = 503630, root 709.66.
    EXPECT_EQ(o.radius, 709) << "radius, truncated";
    EXPECT_EQ(o.depth_mode, 6) << "obj_flags & 7";
    EXPECT_EQ(o.type7, 1) << "type nibble 7";
    EXPECT_EQ(o.sky, 1) << "sky object";
    EXPECT_STREQ(o.name, "TURNED_PART_NAME") << "name, 16 characters";
    EXPECT_EQ(dl.objects[1].first_vertex, 4) << "the second object's vertices follow";
    EXPECT_EQ(dl.objects[1].first_poly, 2) << "the second object's polygons follow";
    // Centre (249, 25, -249); the farthest vertex (-2, 0, -500): 251^2 + 25^2 + 251^2 = 126627.
    EXPECT_EQ(dl.objects[1].radius, 355) << "second radius";

    // Polygon 0: vertices 0, 1, 2; normal (C - B) x (B - A) of the DOS vertices.
    const glr_dos_poly &q = dl.polys[0];
    EXPECT_EQ(q.object, 0u) << "object index";
    EXPECT_EQ(q.same, -1) << "no identical polygon";
    // The corners are written out again so that the expected normal does not come from the code
    // under test. Here C - B = (-1003, -50, 3) and B - A = (3, 50, 1000), which gives (-50150,
    // 1003009, -50000). This order of factors points the opposite way to the stream's (B - A) x (C
    // - A).
    const double A[3] = {100, 200, -700}, B[3] = {103, 250, 300}, C[3] = {-900, 200, 303};
    const double cb[3] = {C[0] - B[0], C[1] - B[1], C[2] - B[2]}, ba[3] = {B[0] - A[0], B[1] - A[1], B[2] - A[2]};
    EXPECT_EQ(q.normal[0], cb[1] * ba[2] - cb[2] * ba[1]) << "normal x";
    EXPECT_EQ(q.normal[1], cb[2] * ba[0] - cb[0] * ba[2]) << "normal y";
    EXPECT_EQ(q.normal[2], cb[0] * ba[1] - cb[1] * ba[0]) << "normal z";
    EXPECT_EQ(dl.polys[1].vertex[0], 2) << "polygon 1 names vertex 2";
    // Polygon indices count over the whole layer: the fourth polygon's first index is 2 within its
    // object, plus the 4 vertices of the object before it.
    EXPECT_EQ(dl.polys[3].vertex[0], 6) << "the second object's polygon names its own vertices";
    // The depth mode reaches the edge codes: high part 200 + 6.
    EXPECT_EQ(edge(e.v(0)[0]) >> 16, 206u) << "edge high part of a part with a DOS depth mode";
}

TEST(LayerDos, OutOfRangeIndicesAndCockpitAndShadowParts)
{
    layer_env e;
    glr_set_dos(e.r, e.palette.data(), nullptr);
    glr_parts p;
    p.add(triangles({0x0010}));
    // Changed after the model is built, so the bad index reaches the builder. It must be replaced
    // with a valid vertex and not read past the table.
    p.parts[0].model.objects[0].faces[0].index[2] = 40; // past the three vertices
    p.add(triangles({0x0010})).cockpit = 1;
    // A nonzero fourth render word makes this a shadow part, which draws in a group of its own.
    p.add(triangles({0x0010})).render_words[3] = 1;
    ASSERT_EQ(e.scene(p), 0) << "the build succeeds";
    const glr_dos_layer &dl = e.r->layers[0].dos;
    EXPECT_EQ(dl.object_count, 1) << "cockpit and shadow parts have no DOS records";
    EXPECT_EQ(dl.polys[0].vertex[2], 0) << "an index past the vertices names the object's first vertex";
    EXPECT_EQ(e.count(0, GLR_GROUP_SHADOW), 3) << "the shadow part draws in group 257";
    expect_vec(e.v(0)[2].pos, 0, 100, -0.0f, "the stream takes vertex 0 for the bad index too", 2);
}

// One polygon and the corners expected for it. As a test face lists its vertices in order, a, b
// and c may be read as face positions or as vertex numbers.
struct corner_case {
    const char *what;
    std::vector<kit_wtb_vertex> vertices;
    int a, b, c;
};

// Calls the corner choice directly, without a renderer. The ties fix the scan order: in the
// rectangle, edges 0-1 and 2-3 are both 400 long and 2-3 wins. In the 16-bit case, vertex 3 gives
// a cross of 3,000,000 and ends the scan, though vertex 2 would give 3,000,000,000. The triangle
// is not scanned: its longest edge is 1-2, yet the answer stays 0, 1, 2.
TEST(LayerDos, NormalCornersPickTheLongestEdgeAndTheLargestCross)
{
    const corner_case cases[] = {
        {"a square: the first edge met (the closing one) and the first large cross",
         {kv(0, 0, 0), kv(100, 0, 0), kv(100, 100, 0), kv(0, 100, 0)}, 3, 0, 2},
        {"a long rectangle: ties keep the edge met first",
         {kv(0, 0, 0), kv(400, 0, 0), kv(400, 100, 0), kv(0, 100, 0)}, 2, 3, 1},
        {"every vertex at one point keeps the first three",
         {kv(5, 5, 5), kv(5, 5, 5), kv(5, 5, 5), kv(5, 5, 5)}, 0, 1, 2},
        {"a cross of more than 16 bits ends the scan",
         {kv(0, 0, 0), kv(3000000, 0, 0), kv(1000000, 1000, 0), kv(0, 1, 0)}, 0, 1, 3},
        {"a triangle keeps its corners", {kv(0, 0, 0), kv(1000, 0, 0), kv(0, 9, 0)}, 0, 1, 2},
    };
    for (const corner_case &c : cases) {
        std::vector<uint16_t> idx;
        for (size_t i = 0; i < c.vertices.size(); i++) {
            idx.push_back(static_cast<uint16_t>(i));
        }
        wtb_model m = kit_model({ko("q", c.vertices, {kf(idx, 0)})}, KIT_WTB_DOS);
        // Start at -1, which is no valid corner, so an output the function leaves unwritten fails
        // the checks.
        int a = -1, b = -1, cc = -1;
        dos_normal_corners(&m.objects[0], &m.objects[0].faces[0], &a, &b, &cc);
        EXPECT_EQ(a, c.a) << c.what << ": a";
        EXPECT_EQ(b, c.b) << c.what << ": b";
        EXPECT_EQ(cc, c.c) << c.what << ": c";
        // The model was built here and not added to a parts list, so the test frees it itself,
        // once for each case.
        wtb_free(&m);
    }
}

// With all vertices equal, the corner choice falls back to the first three, whose edge vectors are
// zero, and so is their cross product.
TEST(LayerDos, PolygonAtOnePointHasAZeroNormal)
{
    layer_env e;
    glr_set_dos(e.r, e.palette.data(), nullptr);
    glr_parts p;
    p.add(ko("dot", {kv(5, 5, 5), kv(5, 5, 5), kv(5, 5, 5), kv(5, 5, 5)}, {kf({0, 1, 2, 3}, 0x0010)}));
    ASSERT_EQ(e.scene(p), 0) << "the build succeeds";
    const glr_dos_poly &q = e.r->layers[0].dos.polys[0];
    EXPECT_TRUE(q.normal[0] == 0 && q.normal[1] == 0 && q.normal[2] == 0) << "zero normal";
}

// The DOS-exact colour codes, texture selectors and texture groups of every kind

TEST(LayerExact, EveryKindGetsItsColourCodeGroupAndSelector)
{
    layer_env e;
    glr_set_dos(e.r, e.palette.data(), nullptr);
    glr_img tex7(16, 16, 9, 9, 9);
    e.images[7] = tex7.get();
    struct kind_case {
        uint16_t attr;
        // The texture slot's own group for a textured face, else the plain group.
        int group; // -1 dropped
        // The first number names the way of colouring. For kinds 1 and 4 the others are the shade
        // row x 16 and the low byte: 0x1234 has row 2 and low byte 0x34, which gives (1, 32, 52).
        float code[3];
        // Each case builds a single face, so its fan starts at vertex 0 and the selector must be
        // 1.
        int texsel_fan; // 1: fan start + 1, else the value of texsel
        float texsel;
    } cases[] = {
        {0x0120, GLR_GROUP_PLAIN, {0, 18, 0}, 1, 0},    // kind 0: palette 0x12
        {0x1234, GLR_GROUP_PLAIN, {1, 32, 52}, 1, 0},   // kind 1: shade row 2, low byte 0x34
        {0x2120, GLR_GROUP_PLAIN, {0, 18, 0}, 0, 0},    // kind 2
        {0x4235, GLR_GROUP_PLAIN, {3, 32, 53}, 1, 0},   // kind 4 (Gouraud)
        {0x5007, 7, {2, 5, 255}, 1, 0},                 // kind 5: textured from slot 7
        {0x6007, 7, {2, 6, 255}, 1, 0},                 // kind 6
        {0x7007, 7, {2, 0, 255}, 1, 0},                 // kind 7
        {0x5009, -1, {0, 0, 0}, 0, 0},                  // kind 5 without an image: dropped
    };
    for (const kind_case &c : cases) {
        glr_parts p;
        // The u values lie on both sides of 48, where the Gouraud coordinates change form.
        p.add(ko("k", {kv(0, 100, 0, 20, 0), kv(100, 100, 0, 50, 0), kv(0, 100, 100, 64, 0)},
                 {kf({0, 1, 2}, c.attr)}));
        ASSERT_EQ(e.scene(p), 0) << "the build succeeds";
        if (c.group < 0) {
            EXPECT_EQ(e.r->layers[0].vertex_count, 0) << "attribute " << std::hex << c.attr << " is dropped";
            // A dropped face leaves no vertices to read.
            continue;
        }
        ASSERT_EQ(e.count(0, c.group), 3) << "attribute " << std::hex << c.attr << " in group " << std::dec << c.group;
        const glr_vertex *v = e.v(0);
        for (int k = 0; k < 3; k++) {
            expect_vec(v[k].color, c.code[0], c.code[1], c.code[2], "colour code", k);
            EXPECT_EQ(v[k].texsel, c.texsel_fan ? 1.0f : c.texsel) << "texture selector, attribute " << std::hex << c.attr;
        }
        // 50 splits into 50 & 15 = 2 and 50 & 0xfff0 = 48, while 20 stays whole in the second
        // coordinate.
        if (c.attr == 0x4235) {
            // Gouraud texture coordinates: (0, u) below 48, else (u & 15, u & 0xfff0).
            EXPECT_EQ(v[0].uv[0], 0) << "u 20: first 0";
            EXPECT_EQ(v[0].uv[1], 20) << "u 20: then u";
            EXPECT_EQ(v[1].uv[0], 2) << "u 50: u & 15";
            EXPECT_EQ(v[1].uv[1], 48) << "u 50: u & 0xfff0";
        }
    }
    // An untextured part: kinds 5-7 draw plain with (1, shade row x 16, 255) and selector 0;
    // the part's own colour wins over every code.
    glr_parts p;
    // 0x5307 is kind 5 with shade row 3 and slot 7, so the expected second code is 3 x 16 = 48.
    // Slot 7 has an image, so only the flag on the part makes it plain.
    p.add(triangles({0x5307})).untextured = 1;
    // The part's colour replaces the colour code but not the group: this face is still found under
    // slot 7.
    p.add(triangles({0x5307})).colour_rgb = 0x112233;
    ASSERT_EQ(e.scene(p), 0) << "the build succeeds";
    const glr_vertex *v = e.v(0);
    const glr_vertex &plain = v[e.first(0, GLR_GROUP_PLAIN)], &coloured = v[e.first(0, 7)];
    expect_vec(plain.color, 1, 48, 255, "untextured kind 5", 0);
    EXPECT_EQ(plain.texsel, 0) << "untextured kind 5 selector";
    expect_vec(coloured.color, 0x11 / 255.0f, 0x22 / 255.0f, 0x33 / 255.0f, "the part's colour", 0);
}

// The bits above the 24 colour bits say that a part has its own colour, which lets black be
// chosen. Without the flag, the second part would show palette entry 1, (1, 254, 0) in the ramp,
// and not black.
TEST(LayerExact, FlatColourFlagAboveTheColourBitsStaysOutOfTheColour)
{
    layer_env e;
    glr_parts p;
    p.add(triangles({0x0010})).colour_rgb = 0x01AABBCC; // flag above the 24 colour bits
    p.add(triangles({0x0010})).colour_rgb = 0x01000000; // the flag with black
    ASSERT_EQ(e.scene(p), 0) << "the build succeeds";
    const glr_vertex *v = e.v(0);
    expect_vec(v[0].color, 0xAA / 255.0f, 0xBB / 255.0f, 0xCC / 255.0f, "masked colour", 0);
    expect_vec(v[3].color, 0, 0, 0, "the flag alone gives black", 3);
    EXPECT_EQ(v[0].texsel, 0) << "a part with its own colour selects no palette entry";
}

// Draw modes and texture classes

TEST(LayerParts, DrawModeAndTextureClassFromTheTypeWordAndRenderWords)
{
    layer_env e;
    glr_img tex(8, 8, 1, 1, 1);
    e.images[9] = tex.get();
    struct part_case {
        // Either render word can set the mode, and so can the type word. 0x100 alone gives mode 1,
        // but its second digit can change that: 0x150 and 0x1B0 give 3, and 0x1C0 gives 2. Without
        // 0x100, 0x050 leaves the mode at 0.
        uint32_t type_flags;
        int rw0, rw2;
        int layer;
        // The class is 2 for 0x800 in both layers. A type word of 0 gives class 0 in layer 0 but
        // class 1 in layer 1.
        int mode, klass;
    } cases[] = {
        {0x000, 0, 0, 0, 0, 0},  {0x000, 1, 0, 0, 1, 0},  {0x000, 0, 3, 0, 3, 0},  {0x200, 0, 0, 0, 1, 1},
        {0x400, 0, 0, 0, 2, 0},  {0x100, 0, 0, 0, 1, 1},  {0x150, 0, 0, 0, 3, 1},  {0x1B0, 0, 0, 0, 3, 1},
        {0x1C0, 0, 0, 0, 2, 1},  {0x050, 0, 0, 0, 0, 1},  {0x800, 0, 0, 0, 0, 2},  {0x000, 0, 0, 1, 0, 1},
        {0x800, 0, 0, 1, 0, 2},  {0x600, 0, 2, 0, 2, 1},
    };
    for (const part_case &c : cases) {
        glr_parts p;
        // The face is textured because only then does the selector hold the class; a plain one
        // would hold a palette entry.
        mech3d_part &part = p.add(triangles({0x5009}), KIT_WTB_QUORVANE);
        part.type_flags = c.type_flags;
        part.render_words[0] = c.rw0;
        part.render_words[2] = c.rw2;
        ASSERT_EQ(c.layer ? e.units(p) : e.scene(p), 0) << "the build succeeds";
        ASSERT_EQ(e.count(c.layer, 9), 3) << "textured from slot 9";
        const glr_vertex &v = e.v(c.layer)[0];
        // The draw mode is two bits wide and sits above the five fan bits: mode 3 on a lone
        // triangle gives 3 x 32 + 21 = 117, and 117 >> 5 is 3.
        EXPECT_EQ((edge(v) >> 5) & 3, static_cast<uint32_t>(c.mode))
            << "draw mode of type 0x" << std::hex << c.type_flags << std::dec << " rw0 " << c.rw0 << " rw2 " << c.rw2
            << " layer " << c.layer;
        EXPECT_EQ(v.texsel, -c.klass) << "texture class of type 0x" << std::hex << c.type_flags << std::dec
                                      << " layer " << c.layer;
    }
}

// Billboards

struct billboard_env : layer_env {
    // Wider and taller than the model's own coordinates and unequal in its two sides, so swapped
    // or unscaled quad coordinates show up.
    glr_img sprite{16, 32, 200, 96, 48};
    const glr_image *bank0[256] = {};
    billboard_env()
    {
        bank0[5] = sprite.get();
        // The table is handed over once. A later test changes an entry and builds again without
        // another call, so the renderer has to read the table during the build.
        glr_set_bank0(r, bank0);
    }
};

// A billboard face of palette 5: upper end (0, 300, 0) with texture (0, 0),
// lower end (0, 200, 0) with u = 0 and v = 31.
kit_wtb_object billboard_object(int copies, bool corner = true)
{
    // The copies are identical faces, the input for the repeat rule. With corner false, the upper
    // end has u = 1, so no vertex has texture (0, 0) and no quad can be formed.
    std::vector<kit_wtb_face> faces;
    for (int i = 0; i < copies; i++) {
        faces.push_back(kf({0, 1, 2}, 0x3050));
    }
    return ko("bb", {kv(0, 300, 0, corner ? 0 : 1, 0), kv(0, 200, 0, 0, 31), kv(50, 250, 0, 15, 15)}, faces);
}

TEST(LayerBillboards, QuadCornersTexturesSelectorsAndEdgeCodes)
{
    billboard_env e;
    glr_parts p;
    mech3d_part &part = p.add(billboard_object(1));
    part.pos[2] = 10;
    part.render_words[2] = 1; // draw mode 1
    ASSERT_EQ(e.scene(p), 0) << "the build succeeds";
    ASSERT_EQ(e.count(0, GLR_GROUP_BANK0 + 5), 6) << "one quad in group 259 + palette 5";
    EXPECT_EQ(e.r->layers[0].vertex_count, 6) << "nothing else: outside the DOS look the face is finished";
    EXPECT_EQ(glr_billboard_count(), 1) << "billboard count of the scene";
    const glr_vertex *v = e.v(0);
    // Two triangles, corners 0, 1, 2 and 0, 2, 3. The coordinates run to the sprite's full 16 x 32
    // texels and not to the model's 15 and 31.
    const float uv[6][2] = {{0, 0}, {16, 0}, {16, 32}, {0, 0}, {16, 32}, {0, 32}};
    const float texsel[6] = {0, 1, 2, 0, 2, 3};
    // 1024 marks a billboard and 32 is draw mode 1. The rest are fan bits: 3 x 5 = 15 for the
    // first triangle and 3 x 3 = 9 for the last, each plus its corner, so the quad is a fan of two
    // triangles.
    const uint32_t codes[6] = {1039 + 32, 1040 + 32, 1041 + 32, 1033 + 32, 1034 + 32, 1035 + 32};
    for (int i = 0; i < 6; i++) {
        // All six vertices carry both ends, the lower as position and the upper in the normal
        // field. They differ only in selector, texture coordinates and edge code.
        expect_vec(v[i].pos, 0, 200, -10, "lower end", i);
        expect_vec(v[i].normal, 0, 300, -10, "upper end", i);
        EXPECT_EQ(v[i].uv[0], uv[i][0]) << "u of corner " << i;
        EXPECT_EQ(v[i].uv[1], uv[i][1]) << "v of corner " << i;
        EXPECT_EQ(v[i].texsel, texsel[i]) << "quad corner of vertex " << i;
        EXPECT_EQ(edge(v[i]), codes[i]) << "edge code of vertex " << i;
        expect_vec(v[i].color, 200 / 255.0f, 96 / 255.0f, 48 / 255.0f, "mean colour", i);
    }
    // The scene box is widened by half the billboard's length (50) round the lower end.
    expect_vec(e.r->aim, 0, 200, -10, "scene centre", 0);
    // The ends are 100 apart, so the box reaches 50 to each side of the lower end on all three
    // axes: a cube of side 100.
    EXPECT_NEAR(e.r->scene_radius, 50 * std::sqrt(3.0f), 1e-3) << "half the widened box's diagonal";
    EXPECT_EQ(e.rec.tex[e.r->slot_tex[GLR_SLOT_BANK0 + 5]].uploads, 1) << "bank0 slot 261 uploaded";
}

TEST(LayerBillboards, WithoutCornerOrImageNoQuadAndTheTriangleModeCopies)
{
    billboard_env e;
    struct {
        // Inputs first, then the vertices expected in the quad's group and in the triangle group.
        int dos, triangles, corner, palette_image;
        int quad, copy;
    } cases[] = {
        {0, 0, 0, 1, 0, 0}, // no (0, 0) corner
        {0, 0, 1, 0, 0, 0}, // no bank0 image
        {1, 0, 1, 1, 6, 0}, // DOS look: the quad only
        {1, 1, 1, 1, 6, 3}, // DOS triangle mode: the quad and a triangle copy in group 1027
        {1, 1, 0, 1, 0, 3}, // no quad, still the copy
    };
    for (auto &c : cases) {
        // Both switches are set on every pass, so no row depends on the one before it.
        glr_set_dos(e.r, c.dos ? e.palette.data() : nullptr, nullptr);
        glr_set_dos_ie_triangles(e.r, c.triangles);
        e.bank0[5] = c.palette_image ? e.sprite.get() : nullptr;
        glr_parts p;
        p.add(billboard_object(1, c.corner != 0));
        ASSERT_EQ(e.scene(p), 0) << "the build succeeds";
        EXPECT_EQ(e.count(0, GLR_GROUP_BANK0 + 5), c.quad)
            << "quad: dos " << c.dos << " triangles " << c.triangles << " corner " << c.corner;
        EXPECT_EQ(e.count(0, GLR_GROUP_TRI), c.copy)
            << "copy: dos " << c.dos << " triangles " << c.triangles << " corner " << c.corner;
        // Only checked when a quad exists: for an empty group, first() points at whatever follows
        // it.
        if (c.dos && c.quad) {
            EXPECT_EQ(e.v(0)[e.first(0, GLR_GROUP_BANK0 + 5)].color[0], 4) << "DOS-exact billboards carry colour code 4";
        }
    }
}

// Two equal faces in one part. Both keep a DOS polygon, so polygon numbers still match the faces,
// but the second points back to the first and adds nothing to the stream. The same parts are then
// built without the DOS look, where the rule does not apply.
TEST(LayerBillboards, RepeatedFaceInTheDosLookEmitsOneQuadAndNamesItsTwin)
{
    billboard_env e;
    glr_set_dos(e.r, e.palette.data(), nullptr);
    glr_parts p;
    mech3d_part &part = p.add(billboard_object(2));
    part.obj_flags = 2;
    ASSERT_EQ(e.scene(p), 0) << "the build succeeds";
    EXPECT_EQ(e.count(0, GLR_GROUP_BANK0 + 5), 6) << "the repeat emits no second quad";
    const glr_dos_layer &dl = e.r->layers[0].dos;
    ASSERT_EQ(dl.poly_count, 2) << "both faces have DOS polygons";
    EXPECT_EQ(dl.polys[0].same, -1) << "the first names none";
    EXPECT_EQ(dl.polys[1].same, 0) << "the repeat names the first";
    // The depth mode comes from the part's flags as 200 + 2; the low part is 1024 + 15, the quad's
    // first corner.
    EXPECT_EQ(edge(e.v(0)[0]), static_cast<uint32_t>((202 << 16) + 1039)) << "DOS depth mode 2 in the quad's code";
    glr_set_dos(e.r, nullptr, nullptr);
    ASSERT_EQ(e.scene(p), 0) << "the build succeeds";
    EXPECT_EQ(e.count(0, GLR_GROUP_BANK0 + 5), 12) << "outside the DOS look both quads are drawn";
}

// Cockpit pieces

TEST(LayerCockpit, PiecesAreCappedAt128AndLongFacesAreNotRecorded)
{
    layer_env e;
    glr_set_dos(e.r, e.palette.data(), nullptr);
    std::vector<kit_wtb_face> faces;
    // Two more triangles than the limit, so the last two must still draw but without a number.
    for (int i = 0; i < 130; i++) {
        faces.push_back(kf({0, 1, 2}, 0x0010));
    }
    faces.push_back(kf({0, 1, 2, 3, 4, 5, 6}, 0x0010));
    glr_parts p;
    mech3d_part &part = p.add(ko("pit", {kv(0, 10, 20), kv(10, 10, 20), kv(0, 20, 20), kv(1, 1, 1), kv(2, 2, 2),
                                         kv(3, 3, 3), kv(4, 4, 4)},
                                 faces));
    part.cockpit = 1;
    part.pos[0] = 5;
    // The last face claims eight vertices.
    wtb_face &f = p.parts[0].model.objects[0].faces[130];
    f.count = 8;
    f.index[7] = 0;
    // Layer 1 is the one that collects cockpit pieces.
    ASSERT_EQ(e.units(p), 0) << "the build succeeds";
    EXPECT_EQ(e.r->pit.count, 128) << "128 pieces at most";
    EXPECT_EQ(e.r->pit.piece[0].count, 3) << "a triangle piece";
    // Only the part's move is applied: x 0 becomes 5 and z stays 20, where the stream would hold
    // -20.
    expect_vec(e.r->pit.piece[0].pos[0], 5, 10, 20, "piece vertex in world units, z not negated", 0);
    const glr_vertex *v = e.v(1);
    for (int i = 0; i < 130; i++) {
        uint32_t high = edge(v[3 * i]) >> 16;
        // The number is the piece's index + 1, so 0 is free to mean no piece: face 127 gets 128,
        // and faces 128 and 129 get 0.
        EXPECT_EQ(high, i < 128 ? static_cast<uint32_t>(i + 1) : 0u) << "piece number of face " << i;
    }
    // 130 triangles come first, so the last face starts at vertex 390.
    EXPECT_EQ(edge(v[390]) >> 16, 0u) << "a face of eight vertices has no piece number";
    EXPECT_EQ(e.r->layers[1].dos.object_count, 0) << "the cockpit shell has no DOS records";
    glr_parts none;
    ASSERT_EQ(e.units(none), 0) << "the next build succeeds";
    EXPECT_EQ(e.r->pit.count, 0) << "each layer-1 build starts the pieces again";
}

// The Quorvane rules

struct qv_env : layer_env {
    // Zeroed, so a texture has alpha mode 0 unless the constructor sets it.
    tex_image t7 = {}, t104 = {}, t140 = {};
    std::vector<uint8_t> px7, px104;
    tex_image *table[256] = {};
    qv_env()
    {
        px7.assign(10 * 20 * 4, 255);
        // The image points into px7, which must keep its size and outlive the builds that use it.
        t7.img = {10, 20, px7.data()};
        px104.assign(4 * 4 * 4, 128);
        t104.img = {4, 4, px104.data()};
        t104.alpha_mode = 1;
        table[7] = &t7;
        table[104] = &t104;
        r->qv_table = table;
        // Camouflage 2 selects mode 3, the value the camouflage texture number below depends on.
        r->camo_modes[2] = 3;
    }
};

TEST(LayerQuorvane, GroupsLitModesSelectorsAndOddEdgeCodesAboveTwoToThe24)
{
    qv_env e;
    glr_parts p;
    // Faces: texture 7; camouflage texture (low 4, mode 3 -> 4 / 2 + 102 = 104); low 63 with
    // camouflage 2 (texture 65, missing); kind 2; kind 1 palette 0x23; kind 4.
    std::vector<kit_wtb_face> faces = {kf({0, 1, 2}, 0x5007, 0, 1, 0), kf({0, 1, 2}, 0x5004, 0, -1, 0),
                                       kf({0, 1, 2}, 0x503F, 0, 0, 0), kf({0, 1, 2}, 0x2010, 0, 1, 0),
                                       kf({0, 1, 2}, 0x1230, 0, 1, 0), kf({0, 1, 2}, 0x4000, 0, 1, 0)};
    kit_wtb_object o = ko("qv", {kv(0, 100, 0, 5, 2), kv(0, 100, 100, 9, 10), kv(100, 100, 0, 7, 6)}, faces);
    // The other two vertices have no stored normal, so this one face shows both the stored case
    // and the fallback.
    o.vertices[0].ny = 1; // a stored vertex normal
    mech3d_part &part = p.add(o, KIT_WTB_QUORVANE);
    part.qv_ready = 1;
    part.camo = 2;
    part.yaw = 90;
    part.sky_object = 1;
    ASSERT_EQ(e.scene(p), 0) << "the build succeeds";

    // Counts first: the first() values taken below mean something only if these groups hold
    // vertices.
    EXPECT_EQ(e.count(0, GLR_GROUP_QV + 7), 3) << "texture 7 in group 522";
    EXPECT_EQ(e.count(0, GLR_GROUP_QV + 104), 3) << "camouflage texture 104 in group 619";
    EXPECT_EQ(e.count(0, GLR_GROUP_PLAIN), 12) << "missing texture, kinds 2, 1 and 4 draw plain";
    const glr_vertex *v = e.v(0);
    const float *col = e.colours(0);
    int t7 = e.first(0, GLR_GROUP_QV + 7), t104 = e.first(0, GLR_GROUP_QV + 104), plain = e.first(0, GLR_GROUP_PLAIN);

    // The face normal (B - A) x (C - A) = (0, 0, 100) x (100, 0, 0) = (0, 10000, 0); the stored
    // normals point the same way for texture 7 (front-facing, w = 1) and against it for
    // texture 104 (w = 0); the missing-texture face stores none (w = 2). Sky adds 8, kind 4 adds 4.
    // Low bits: fan code 7, the Quorvane bit 256, bit 512 for plain faces that are lit twice or of
    // kinds 0, 1, 4.
    struct code_case {
        int at;
        // The high part is 300 + w, plus 8 for the sky object and 4 for kind 4: 309 = 300 + 1 + 8
        // for texture 7, and 313 = 300 + 1 + 8 + 4 for the kind-4 face.
        uint32_t high, low;
    } codes[] = {{t7, 309, 256 + 21},         {t104, 308, 256 + 21},       {plain, 310, 512 + 256 + 21},
                 {plain + 3, 309, 512 + 256 + 21}, {plain + 6, 309, 512 + 256 + 21}, {plain + 9, 313, 512 + 256 + 21}};
    for (const code_case &c : codes) {
        uint32_t want = (c.high << 16) + c.low;
        // From 2^24 to 2^25 a float can hold only even whole numbers, so these odd codes would
        // come back changed if they were stored as plain numbers.
        EXPECT_GT(want, 1u << 24) << "a code above 2^24";
        EXPECT_EQ(want & 1, 1u) << "an odd code";
        EXPECT_EQ(edge(v[c.at]), want) << "edge code of the face at vertex " << c.at << " arrives exactly";
    }
    // Lit modes in the colour stream and selectors.
    struct mode_case {
        int at;
        // 1 is a textured face, 2 is kind 1, and 3 is a plain face such as kind 2 or one whose
        // texture is missing.
        int mode;
        float texsel;
    } modes[] = {{t7, 1, 0}, {t104, 1, 0}, {plain, 3, 0}, {plain + 3, 3, 0}, {plain + 6, 2, 0x23 + 1}};
    for (const mode_case &m : modes) {
        EXPECT_EQ(col[4 * m.at + 3], m.mode) << "lit mode of the face at vertex " << m.at;
        EXPECT_EQ(v[m.at].texsel, m.texsel) << "texture selector of the face at vertex " << m.at;
    }
    expect_vec(col + 4 * t7, 1, 1, 1, "mode 1 starts white", t7);
    // Kind 4: per-vertex palette colour of u & 255, selector u + 1.
    const int us[3] = {5, 9, 7};
    // These are the u values of the object's three vertices, in order. With kind 4 they choose
    // palette entries and not texels.
    for (int k = 0; k < 3; k++) {
        int u = us[k];
        expect_vec(v[plain + 9 + k].color, u / 255.0f, (255 - u) / 255.0f, (u / 2) / 255.0f, "kind 4 colour", k);
        EXPECT_EQ(v[plain + 9 + k].texsel, u + 1) << "kind 4 selector of vertex " << k;
    }
    // Quorvane textures below alpha mode 1: u x w / (w - 1), v x h / (h - 1); with a mode, v - min v.
    EXPECT_NEAR(v[t7].uv[0], 5 * 10 / 9.0f, 1e-4) << "u of texture 7";
    // Stretches the model's range 0 to 19 over the full 20 texels, so the last row of the model
    // meets the edge of the image.
    EXPECT_NEAR(v[t7].uv[1], 2 * 20 / 19.0f, 1e-4) << "v of texture 7";
    // The face's v values are 2, 10 and 6. Taking away the smallest leaves 0, 8 and 4.
    EXPECT_EQ(v[t104].uv[1], 0) << "v of texture 104: minus the smallest v";
    EXPECT_EQ(v[t104 + 1].uv[1], 8) << "v of texture 104's second corner";
    // A Quorvane part keeps its model normals: the stored vertex normal, else the face's, not turned.
    expect_vec(v[t7].normal, 0, 1, 0, "stored vertex normal", t7);
    expect_vec(v[t7 + 1].normal, 0, 10000, 0, "face normal, not turned by the yaw", t7 + 1);

    const glr_layer &l = e.r->layers[0];
    // Must hold before the records are read. Kind 4 has its colour on each vertex and gets no
    // record.
    ASSERT_EQ(l.lit_count, 5) << "lit records for every face but kind 4";
    const glr_lit_poly &lp = l.lit[0];
    EXPECT_EQ(lp.first, t7) << "first stream vertex";
    EXPECT_EQ(lp.count, 3) << "vertex count";
    EXPECT_EQ(lp.mode, 1) << "mode";
    EXPECT_EQ(lp.material, 104) << "material of a plain part";
    EXPECT_EQ(lp.klass, 0) << "texture class";
    EXPECT_EQ(lp.normal[1], 1) << "the stored face normal";
    EXPECT_EQ(lp.corner[1], 100) << "first corner, model units";
    const glr_lit_poly *kind1 = nullptr;
    for (int i = 0; i < l.lit_count; i++) {
        // Searches by mode, so the check does not depend on the record's place in the list.
        kind1 = l.lit[i].mode == 2 ? &l.lit[i] : kind1;
    }
    ASSERT_NE(kind1, nullptr) << "the kind-1 face has a mode-2 record";
    EXPECT_EQ(kind1->material, 0x30 >> 1) << "mode 2: the low byte shifted right";
    EXPECT_EQ(kind1->shade, 0x20) << "shade nibble byte";
    // Shading off: the plain faces take palette entry (shade row << 4) | 8.
    expect_vec(v[plain + 6].color, 0x28 / 255.0f, (255 - 0x28) / 255.0f, (0x28 / 2) / 255.0f, "shade index", 0);
    EXPECT_EQ(e.rec.tex[e.r->slot_tex[GLR_SLOT_QV + 104]].uploads, 1) << "Quorvane slot 616 uploaded";
    // The lighting pass's inputs: the fan-vertex copy of lit vertices and the layer's palette.
    const float *fan = l.fan + 6 * t7;
    expect_vec(fan, v[t7].pos[0], v[t7].pos[1], v[t7].pos[2], "fan copy position", t7);
    expect_vec(fan + 3, 0, 1, 0, "fan copy normal", t7);
    // 256 entries of three bytes. As the layer has its own copy, lighting can run later without
    // the caller's palette.
    EXPECT_EQ(memcmp(e.r->layer_palette[0], e.palette.data(), 768), 0) << "the build copies the palette";
    EXPECT_EQ(l.lit_state[0], 0) << "colours not current after a build";
    EXPECT_EQ(l.lit_state[1], 1) << "relight after a build";

    // With KZ7_TEST_QV_WORLDN set the normals turn with the part (yaw 90: (0, 1, 0) stays, the face
    // normal (0, 10000, 0) too, so turn a sideways one).
    kit_setenv("KZ7_TEST_QV_WORLDN", "1");
    // A normal along y looks the same before and after a yaw, so this one is laid along x.
    p.parts[0].model.objects[0].vertices[0].normal[0] = 1;
    p.parts[0].model.objects[0].vertices[0].normal[1] = 0;
    ASSERT_EQ(e.scene(p), 0) << "the build succeeds";
    // Cleared before the next build, which has to run without the variable to show that the
    // setting is read again each time.
    kit_unsetenv("KZ7_TEST_QV_WORLDN");
    expect_vec(e.v(0)[t7].normal, 0, 0, 1, "turned by 90 degrees: (1, 0, 0) -> (0, 0, -1), z negated", t7, 1e-6f);
    ASSERT_EQ(e.scene(p), 0) << "the build succeeds";
    expect_vec(e.v(0)[t7].normal, 1, 0, 0, "unset again: the model normal", t7, 1e-6f);
}

// A table entry that exists is not enough: its image needs a size and pixels. Otherwise the face
// is handled like one whose entry is null, drawn plain with lit mode 3.
TEST(LayerQuorvane, ATextureWithoutPixelsOrSizeCountsAsMissing)
{
    qv_env e;
    tex_image empty = {}, nopx = {};
    // Has pixels but no width, so only the size check can reject it; the next image has a size but
    // no pixels.
    empty.img = {0, 16, e.px7.data()};
    nopx.img = {4, 4, nullptr};
    e.table[9] = &empty;
    e.table[11] = &nopx;
    glr_parts p;
    p.add(triangles({0x5009, 0x500B}), KIT_WTB_QUORVANE).qv_fit = nullptr;
    p.parts[0].qv_ready = 1;
    ASSERT_EQ(e.scene(p), 0) << "the build succeeds";
    EXPECT_EQ(e.count(0, GLR_GROUP_QV + 9), 0) << "no group for a texture of width 0";
    EXPECT_EQ(e.count(0, GLR_GROUP_QV + 11), 0) << "no group for a texture without pixels";
    ASSERT_EQ(e.count(0, GLR_GROUP_PLAIN), 6) << "both faces draw plain";
    EXPECT_EQ(e.colours(0)[4 * e.first(0, GLR_GROUP_PLAIN) + 3], 3) << "as missing textures: lit mode 3";
}

// The highest bit of 0xB006 is the mark; the bits below it still say kind 3 and the low byte is
// slot 6. The model has a (0, 0) texture corner, as a billboard would, so only the mark makes the
// face a polygon. The Quorvane table is not set: the layout of the model is enough.
TEST(LayerQuorvane, MarkedBillboardFacesOfAQuorvaneLayoutModelArePolygons)
{
    layer_env e;
    glr_img tex(8, 8, 1, 2, 3);
    e.images[6] = tex.get();
    glr_parts p;
    p.add(ko("m", {kv(0, 300, 0, 0, 0), kv(0, 200, 0, 0, 31), kv(50, 250, 0)}, {kf({0, 1, 2}, 0xB006)}),
          KIT_WTB_QUORVANE);
    ASSERT_EQ(e.scene(p), 0) << "the build succeeds";
    ASSERT_EQ(e.count(0, 6), 3) << "a marked kind-3 face is a textured polygon";
    EXPECT_EQ(edge(e.v(0)[0]) & 512, 512u) << "and carries bit 9";
}

// Each pixel adds an eighth of its value, cut to a whole number, and the sum is divided by an
// eighth of the pixel count, at least 1. For 8 x 8 and red 40: 64 x 5 / 8 = 40. For 3 x 3 and blue
// 255: 9 x 31 / 1 = 279, so small images can go above 1.0. With no usable image the result is mid
// grey.
TEST(LayerTextures, TextureAverageSumsEighthsOverAnEighthOfThePixels)
{
    glr_img big(8, 8, 40, 80, 120), small(2, 2, 255, 255, 255), odd(3, 3, 8, 16, 255);
    glr_image empty = {0, 5, big.px.data()}, nopx = {4, 4, nullptr};
    struct {
        const char *what;
        const glr_image *img;
        float r, g, b;
    } cases[] = {
        {"8 x 8", big.get(), 40, 80, 120},
        {"2 x 2: divided by 1", small.get(), 31 * 4, 31 * 4, 31 * 4},
        {"3 x 3: divided by 1", odd.get(), 9, 18, 279},
        {"null", nullptr, 127.5f, 127.5f, 127.5f},
        {"no width", &empty, 127.5f, 127.5f, 127.5f},
        {"no pixels", &nopx, 127.5f, 127.5f, 127.5f},
    };
    for (auto &c : cases) {
        float out[3];
        glr_texture_average(c.img, out);
        EXPECT_NEAR(out[0], c.r / 255, 1e-6) << c.what << ": red";
        EXPECT_NEAR(out[1], c.g / 255, 1e-6) << c.what << ": green";
        EXPECT_NEAR(out[2], c.b / 255, 1e-6) << c.what << ": blue";
    }
}

// The codes on each side of 2^24 need different treatment, so the list and the loop both cross
// that point. Codes must fit in 25 bits: values outside are clamped to 0 or to 2^25 - 1 and do not
// wrap.
TEST(LayerEdge, EveryCodeSurvivesTheFloatExactly)
{
    // Around both ends of the exact range and at the largest codes the contract uses.
    const int64_t codes[] = {0, 1, 21, 65535, (1 << 24) - 1, 1 << 24, (1 << 24) + 1, (301 << 16) + 277,
                             (415 << 16) + 65535, (1 << 25) - 1};
    for (int64_t c : codes) {
        EXPECT_EQ(glr_edge_code(glr_edge_float(c)), static_cast<uint32_t>(c)) << "code " << c;
    }
    for (int64_t c = (1 << 24) - 4096; c < (1 << 24) + 4096; c++) {
        // Stops at the first wrong code, so one mistake does not print thousands of failures.
        ASSERT_EQ(glr_edge_code(glr_edge_float(c)), static_cast<uint32_t>(c)) << "code " << c;
    }
    EXPECT_EQ(glr_edge_float(12345), 12345.0f) << "codes below 2^24 travel as they are";
    EXPECT_EQ(glr_edge_code(glr_edge_float(-5)), 0u) << "negative codes clamp to 0";
    EXPECT_EQ(glr_edge_code(glr_edge_float(int64_t(1) << 40)), (1u << 25) - 1) << "huge codes clamp";
}

} // namespace
