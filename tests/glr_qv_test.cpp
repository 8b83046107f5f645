// Tests of the high-colour look on the processor: the shade helpers, the Quorvane, environment and
// skydome setters, and the per-frame vertex lighting of a layer read back from the recorded uploads.
#include "glr_fixture.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{

void expect_rgb(const float *got, float r, float g, float b, const std::string &what, float tol = 1e-5f)
{
    EXPECT_NEAR(got[0], r, tol) << what << ": red";
    EXPECT_NEAR(got[1], g, tol) << what << ": green";
    EXPECT_NEAR(got[2], b, tol) << what << ": blue";
}

// The shade helpers

TEST(QvShade, IntensityOfALightAtAPoint)
{
    const float up[3] = {0, 1, 0}, down[3] = {0, -1, 0}, origin[3] = {0, 0, 0};
    struct {
        const char *what;
        const float *normal;
        float light[3];
        int directional, want;
    } cases[] = {
        {"the light exactly on the point", up, {0, 0, 0}, 0, 127},
        {"the light within 1e-7 of the point", down, {5e-8f, 0, -5e-8f}, 0, 127},
        // d = (0, 10, 10): d . n = 10, octagonal length 10 + (20 - 10) / 4 = 12.5, 1280 / 12.5 = 102.4.
        {"a point light at 45 degrees", up, {0, 10, 10}, 0, 102},
        {"the same from behind truncates toward zero", down, {0, 10, 10}, 0, -102},
        {"straight above: 128 is clamped", up, {0, 10, 0}, 0, 127},
        {"a direction: (0.5 . n) x 128", up, {0, 0.5f, 0}, 1, 64},
        {"a direction from behind", up, {0, -0.25f, 0}, 1, -32},
        {"a huge direction from behind", up, {0, -1e30f, 0}, 1, -127},
        {"a huge direction", up, {0, 1e30f, 0}, 1, 127},
        {"a light not a number", up, {NAN, 1, 0}, 1, 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(qv_shade_i(c.normal, origin, c.light, c.directional), c.want) << c.what;
    }
}

TEST(QvShade, LevelOfAFaceFromItsMaterialBaseAndLight)
{
    glr_record rec;
    glr_renderer *r = glr_create();
    ASSERT_NE(r, nullptr) << "renderer created";
    wtb_vertex verts[3] = {};
    verts[0].y = 100;
    wtb_face tri = {}, line = {};
    tri.count = 3;
    tri.normal[1] = 1;
    line.count = 2;
    line.normal[1] = 1;
    struct {
        const char *what;
        qv_shade shade;
        const wtb_face *face;
        int material, want;
    } cases[] = {
        {"shading off", {0, 0, 0, 13, {0, 0, 0}, 0, 0, 0}, &tri, 80, 8},
        {"material 80 at level 13: 1040 is below 1088", {1, 0, 0, 13, {0, 0, 0}, 0, 0, 0}, &tri, 80, 0},
        {"material 80 at level 14: 1120 gives 1", {1, 0, 0, 14, {0, 0, 0}, 0, 0, 0}, &tri, 80, 1},
        {"the base is truncated", {1, 0, 0, 13.99f, {0, 0, 0}, 0, 0, 0}, &tri, 80, 0},
        {"a large level gives at most 15", {1, 0, 0, 1000, {0, 0, 0}, 0, 0, 0}, &tri, 104, 15},
        {"a negative level gives 0", {1, 0, 0, -50, {0, 0, 0}, 0, 0, 0}, &tri, 104, 0},
        // 127 x 4 = 508, >> 7 = 3: level 13 + 3 = 16, 16 x 80 = 1280 -> 1.
        {"a directional light adds (i x scale) >> 7", {1, 1, 1, 13, {0, 1, 0}, 4, 0, 0}, &tri, 80, 1},
        // -127 is not above 127: nothing is taken (its >> 7 would be -1: 10 x 99 = 990 -> 0).
        {"a light from behind takes nothing away", {1, 1, 1, 11, {0, -1, 0}, 1, 0, 0}, &tri, 99, 1},
        {"a light term of 254 adds 1: 11 x 99 = 1089", {1, 1, 1, 10, {0, 1, 0}, 2, 0, 0}, &tri, 99, 1},
        {"a face of two vertices takes no light", {1, 1, 1, 10, {0, 1, 0}, 100, 0, 0}, &line, 104, 0},
        // The light at the first vertex (0, 100, 0) gives 127 whatever the normal; x 100 -> +99.
        {"a point light on the first vertex", {1, 1, 0, 0, {0, 100, 0}, 100, 0, 0}, &tri, 104, 9},
    };
    for (const auto &c : cases) {
        glr_set_quorvane_extra(r, nullptr, &c.shade);
        EXPECT_EQ(qv_shade_level(r, verts, c.face, c.material), c.want) << c.what;
    }
    glr_destroy(r);
}

// The Quorvane, environment and skydome setters

TEST(QvSetters, QuorvaneTablesModesAndShadeParameters)
{
    glr_record rec;
    glr_renderer *r = glr_create();
    ASSERT_NE(r, nullptr) << "renderer created";
    tex_image *table[256] = {}, *extra[256] = {};
    const int modes[8] = {1, 2, 3, 4, 5, 6, 7, 0};
    const qv_shade shade = {1, 1, 0, 12.5f, {1, 2, 3}, 4, 1, 2.5f};
    glr_set_quorvane(r, table, modes);
    glr_set_quorvane_extra(r, extra, &shade);
    EXPECT_EQ(r->qv_table, table) << "the table is stored";
    EXPECT_EQ(r->camo_modes[2], 3) << "the camouflage modes are copied";
    EXPECT_EQ(r->qv_extra, extra) << "the extra table is stored";
    EXPECT_EQ(memcmp(&r->shade, &shade, sizeof shade), 0) << "the 40 bytes of shade parameters are copied";

    glr_set_quorvane(r, table, nullptr);
    EXPECT_EQ(r->camo_modes[2], 0) << "null modes are zeros";
    EXPECT_EQ(r->qv_extra, extra) << "a table keeps the extra table";
    EXPECT_EQ(r->shade.light_scale, 4) << "and the shade parameters";
    glr_set_quorvane_extra(r, extra, nullptr);
    EXPECT_EQ(r->shade.on, 0) << "null shade parameters are zeros";
    EXPECT_EQ(r->shade.base, 0) << "null shade parameters are zeros";

    glr_set_quorvane_extra(r, extra, &shade);
    glr_set_quorvane(r, nullptr, modes);
    EXPECT_EQ(r->qv_table, nullptr) << "no Quorvane look";
    EXPECT_EQ(r->camo_modes[0], 1) << "the modes are still copied";
    EXPECT_EQ(r->qv_extra, nullptr) << "a null table clears the extra table";
    EXPECT_EQ(r->shade.on, 0) << "a null table clears the shade parameters";
    EXPECT_EQ(r->shade.depth_div, 0) << "a null table clears the shade parameters";
    glr_destroy(r);
}

TEST(QvSetters, EnvironmentImagesMeanColoursAndTiling)
{
    glr_record rec;
    glr_renderer *r = glr_create();
    ASSERT_NE(r, nullptr) << "renderer created";
    // Ground: 2 x 1 pixels (10, 20, 30) and (11, 25, 255): integer means 10, 22, 142.
    glr_img ground(2, 1, 10, 20, 30);
    ground.px[4] = 11;
    ground.px[5] = 25;
    ground.px[6] = 255;
    glr_img sky(4, 2, 200, 150, 100);
    int made = rec.calls_of("tex_new");
    glr_set_environment(r, ground.get(), sky.get(), 3.5f, 0.25f);
    EXPECT_EQ(r->sky_tiling, 3.5f) << "sky tiling";
    EXPECT_EQ(r->ground_tiling, 0.25f) << "ground tiling";
    EXPECT_EQ(r->env_present[0], 1) << "ground present";
    EXPECT_EQ(r->env_present[1], 1) << "sky present";
    EXPECT_EQ(rec.calls_of("tex_new"), made + 2) << "the two mean-colour textures are made on first use";
    struct {
        const char *what;
        int handle, w, mipmaps;
        uint8_t r, g, b;
    } textures[] = {
        {"ground image", r->env_tex[0], 2, 1, 10, 20, 30},
        {"sky image", r->env_tex[1], 4, 1, 200, 150, 100},
        {"ground mean", r->env_tex[2], 1, 0, 10, 22, 142},
        {"sky mean", r->env_tex[3], 1, 0, 200, 150, 100},
    };
    for (const auto &t : textures) {
        const rec_tex &x = rec.tex[static_cast<size_t>(t.handle)];
        EXPECT_EQ(x.w, t.w) << t.what << ": width";
        EXPECT_EQ(x.mipmaps, t.mipmaps) << t.what << ": mipmaps";
        EXPECT_EQ(x.wrap_s, RB_REPEAT) << t.what << ": repeats";
        EXPECT_EQ(x.wrap_t, RB_REPEAT) << t.what << ": repeats";
        ASSERT_GE(x.px.size(), 4u) << t.what << ": pixels uploaded";
        EXPECT_EQ(x.px[0], t.r) << t.what << ": red";
        EXPECT_EQ(x.px[1], t.g) << t.what << ": green";
        EXPECT_EQ(x.px[2], t.b) << t.what << ": blue";
        EXPECT_EQ(x.px[3], 255) << t.what << ": alpha";
    }

    // Null images leave the textures; a second image reuses the mean texture; an image without
    // pixels uploads nothing of its own and means black.
    glr_image nopx = {8, 8, nullptr};
    int ground_uploads = rec.tex[static_cast<size_t>(r->env_tex[0])].uploads;
    glr_set_environment(r, nullptr, &nopx, 1, 1);
    EXPECT_EQ(r->env_present[0], 0) << "no ground";
    EXPECT_EQ(rec.tex[static_cast<size_t>(r->env_tex[0])].uploads, ground_uploads) << "the ground texture is left";
    EXPECT_EQ(r->env_present[1], 1) << "a sky record counts as present";
    EXPECT_EQ(rec.tex[static_cast<size_t>(r->env_tex[1])].w, 4) << "no pixels: the sky image is left";
    EXPECT_EQ(rec.calls_of("tex_new"), made + 2) << "the mean textures are made once";
    EXPECT_EQ(rec.tex[static_cast<size_t>(r->env_tex[3])].px[0], 0) << "no pixels: a black mean";
    glr_destroy(r);
}

// A dome of four faces: a triangle and a quad with texture 3, a quad with texture 140 (alpha
// image), a quad with texture 9 (no image) and a line with texture 3.
kit_wtb_object dome_object()
{
    return ko("dome",
              {kv(0, 100, 0, 0, 10), kv(30, 100, 0, 30, 10), kv(30, 200, 0, 30, 20), kv(0, 200, 5, 0, 20),
               kv(10, 300, 7, 15, 40)},
              {kf({0, 1, 2}, 3), kf({0, 1, 2, 3}, 140), kf({0, 1, 2, 3}, 9), kf({0, 1}, 3), kf({1, 2, 3, 4}, 3)});
}

TEST(QvSetters, SkydomeFansTextureCoordinatesAndFacesWithoutAnImage)
{
    glr_record rec;
    glr_renderer *r = glr_create();
    ASSERT_NE(r, nullptr) << "renderer created";
    wtb_model m = kit_model({dome_object()}, KIT_WTB_DOS);
    std::vector<uint8_t> px3(31 * 11 * 4, 9), px140(61 * 41 * 4, 7);
    tex_image t3 = {}, t140 = {};
    t3.img = {31, 11, px3.data()};
    t140.img = {61, 41, px140.data()};
    t140.alpha_mode = 1;
    tex_image *images[256] = {};
    images[3] = &t3;
    images[140] = &t140;
    m.objects[0].faces[4].index[3] = 200; // past the vertices: vertex 0
    glr_set_skydome(r, &m.objects[0], images);

    ASSERT_EQ(r->dome_polys, 5) << "one polygon entry per face";
    // Texture 3 first (faces 0 and 4, 3 + 6 vertices), then texture 140 (face 1, 6 vertices).
    EXPECT_EQ(r->dome_vertex_count, 15) << "vertices of the faces with images";
    const int first[5] = {0, 9, 0, 0, 3}, count[5] = {3, 6, 0, 0, 6}, tex[5] = {3, 140, 9, 3, 3};
    for (int p = 0; p < 5; p++) {
        EXPECT_EQ(r->dome_poly_count[p], count[p]) << "face " << p << ": vertex count";
        EXPECT_EQ(r->dome_poly_tex[p], tex[p]) << "face " << p << ": texture index";
        if (count[p] > 0) {
            EXPECT_EQ(r->dome_poly_first[p], first[p]) << "face " << p << ": first vertex";
        }
    }
    EXPECT_EQ(r->dome_first[3], 0) << "texture 3's range";
    EXPECT_EQ(r->dome_count[3], 9) << "texture 3's range";
    EXPECT_EQ(r->dome_first[140], 9) << "texture 140's range";
    EXPECT_EQ(r->dome_count[140], 6) << "texture 140's range";
    EXPECT_EQ(r->dome_used[3] + r->dome_used[140] + r->dome_used[9], 2) << "textures 3 and 140 used, 9 not";
    EXPECT_EQ(r->dome_count[9], 0) << "a face whose image is missing takes no vertices";

    // Face 4 (1, 2, 3, 4 -> 0) as the fan (1, 2, 3), (1, 3, 0): positions z negated, texture 3 has
    // no alpha mode: (u / 30, v / 10).
    const glr_dome_vertex *v = r->dome_vertices + 3;
    const float want[6][5] = {{30, 100, 0, 1, 1},          {30, 200, 0, 1, 2},   {0, 200, -5, 0, 2},
                              {30, 100, 0, 1, 1},          {0, 200, -5, 0, 2},   {0, 100, 0, 0, 1}};
    for (int k = 0; k < 6; k++) {
        const float got[5] = {v[k].x, v[k].y, v[k].z, v[k].u, v[k].v};
        for (int c = 0; c < 5; c++) {
            EXPECT_NEAR(got[c], want[k][c], 1e-6) << "face 4 vertex " << k << " member " << c;
        }
    }
    // Texture 140 keeps the first rule although its image has an alpha mode: (u / 60, v / 40).
    EXPECT_NEAR(r->dome_vertices[10].u, 0.5f, 1e-6) << "texture 140: u / (w - 1)";
    EXPECT_NEAR(r->dome_vertices[10].v, 0.25f, 1e-6) << "texture 140: v / (h - 1)";

    const rec_tex &x3 = rec.tex[static_cast<size_t>(r->dome_tex[3])];
    EXPECT_EQ(x3.uploads, 1) << "texture 3 uploaded";
    EXPECT_EQ(x3.mipmaps, 0) << "without mipmaps";
    EXPECT_EQ(x3.min, RB_LINEAR) << "linear";
    EXPECT_EQ(x3.mag, RB_LINEAR) << "linear";
    EXPECT_EQ(x3.wrap_s, RB_REPEAT) << "repeating";
    EXPECT_EQ(rec.tex[static_cast<size_t>(r->dome_tex[9])].uploads, 0) << "texture 9 has no image";

    // An alpha image other than 140: (u / w, (v - the face's smallest v) / h).
    images[3] = &t140;
    t140.alpha_mode = 2;
    glr_set_skydome(r, &m.objects[0], images);
    EXPECT_NEAR(r->dome_vertices[1].u, 30 / 61.0f, 1e-6) << "alpha image: u / w";
    EXPECT_NEAR(r->dome_vertices[2].v, 10 / 41.0f, 1e-6) << "alpha image: (v - smallest v) / h";
    EXPECT_EQ(r->dome_vertices[0].v, 0) << "alpha image: the smallest v gives 0";

    // The frame draws each polygon with a positive count with its texture.
    glr_view view;
    glr_default_view(&view);
    view.has_target = 1;
    view.distance = 1000;
    rec.draws.clear();
    glr_draw(r, &view, 320, 200);
    int dome = 0;
    for (const rec_draw &d : rec.draws) {
        if (d.blend == 1 && d.depth_test == 0 && d.wd.u_unlit == 1) {
            dome++;
            EXPECT_TRUE(d.tex[0] == r->dome_tex[3] || d.tex[0] == r->dome_tex[140]) << "a dome texture with an image";
        }
    }
    EXPECT_EQ(dome, 3) << "faces 0, 1 and 4 are drawn; the face without an image and the line are not";

    // An image whose every alpha is 255 blends into itself: its faces draw without the blend, the
    // other texture's still with it; one texel below 255 keeps the blend.
    for (int hole = 0; hole < 2; hole++) {
        std::vector<uint8_t> opaque(31 * 11 * 4, 255);
        opaque[4 * 200 + 3] = hole ? 254 : 255;
        tex_image t3o = {};
        t3o.img = {31, 11, opaque.data()};
        images[3] = &t3o;
        glr_set_skydome(r, &m.objects[0], images);
        EXPECT_EQ(r->dome_opaque[3], 1 - hole) << "texture 3 opaque unless a texel has alpha below 255";
        EXPECT_EQ(r->dome_opaque[140], 0) << "texture 140 has alpha 7";
        rec.draws.clear();
        glr_draw(r, &view, 320, 200);
        int plain = 0, blended = 0;
        for (const rec_draw &d : rec.draws) {
            if (d.depth_test == 0 && d.wd.u_unlit == 1 && d.wd.u_blend == 1) {
                plain += d.blend == 0 && d.tex[0] == r->dome_tex[3];
                blended += d.blend == 1;
            }
        }
        EXPECT_EQ(plain, hole ? 0 : 2) << "faces 0 and 4 of the opaque texture 3 without the blend";
        EXPECT_EQ(blended, hole ? 3 : 1) << "the translucent textures' faces blended";
    }

    glr_set_skydome(r, nullptr, images);
    EXPECT_EQ(r->dome_opaque[3], 0) << "a null dome clears the opaque flags";
    EXPECT_EQ(r->dome_polys, 0) << "a null dome clears it";
    EXPECT_EQ(r->dome_vertex_count, 0) << "a null dome clears it";
    EXPECT_EQ(r->dome_used[3], 0) << "a null dome clears the used flags";
    wtb_free(&m);
    glr_destroy(r);
}

// The per-frame lighting

// A square of side 100 at height 100 (corners (0, 100, 0), (100, 100, 0), (100, 100, 100),
// (0, 100, 100)), normals up, for each face attribute given: a Quorvane part's polygons.
kit_wtb_object squares(const std::vector<uint16_t> &attrs)
{
    std::vector<kit_wtb_face> faces;
    for (uint16_t a : attrs) {
        faces.push_back(kf({0, 1, 2, 3}, a, 0, 1, 0));
    }
    kit_wtb_object o = ko("sq", {kv(0, 100, 0, 0, 0), kv(100, 100, 0, 3, 0), kv(100, 100, 100, 3, 3),
                                 kv(0, 100, 100, 0, 3)},
                          faces);
    for (kit_wtb_vertex &v : o.vertices) {
        v.ny = 1;
    }
    return o;
}

enum : uint16_t {
    FACE_TEXTURED = 0x5007, // kind 5, Quorvane texture 7: lit mode 1
    FACE_PLAIN = 0x1230,    // kind 1, shade row 2, low byte 0x30: lit mode 2, material 24
    FACE_TWICE = 0x2000,    // kind 2: lit mode 3
};

struct light_env {
    glr_record rec;
    glr_renderer *r = glr_create();
    std::vector<uint8_t> palette = glr_ramp_palette();
    const glr_image *images[256] = {};
    std::vector<uint8_t> px7 = std::vector<uint8_t>(4 * 4 * 4, 200);
    tex_image t7 = {};
    tex_image *table[256] = {};
    glr_parts parts;
    glr_view v;
    float view[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    float eye[3] = {0, 1000, 0};

    explicit light_env(const std::vector<uint16_t> &attrs, uint32_t type_flags = 0)
    {
        EXPECT_NE(r, nullptr) << "the renderer must be created";
        t7.img = {4, 4, px7.data()};
        table[7] = &t7;
        glr_set_quorvane(r, table, nullptr);
        glr_default_view(&v);
        mech3d_part &p = parts.add(squares(attrs), KIT_WTB_QUORVANE);
        p.qv_ready = 1;
        p.type_flags = type_flags;
        EXPECT_EQ(glr_set_mech(r, parts.list(), palette.data(), images, 0, 0), 0) << "the scene builds";
    }
    ~light_env() { glr_destroy(r); }
    light_env(const light_env &) = delete;
    light_env &operator=(const light_env &) = delete;

    glr_layer &l() { return r->layers[0]; }
    int uploads() { return rec.buf[static_cast<size_t>(l().cbuf)].uploads; }
    // Runs the lighting; true when it uploaded the colour stream.
    bool light()
    {
        int before = uploads();
        qv_colours(r, &l(), &v, view, eye);
        return uploads() > before;
    }
    const glr_lit_poly &poly(int mode) const
    {
        const glr_layer &L = r->layers[0];
        for (int i = 0; i < L.lit_count; i++) {
            if (L.lit[i].mode == mode) {
                return L.lit[i];
            }
        }
        ADD_FAILURE() << "no lit polygon of mode " << mode;
        return L.lit[0];
    }
    // The uploaded colour stream at a vertex (r, g, b, lit mode).
    const float *uploaded(int vertex) const { return rec.floats(r->layers[0].cbuf) + 4 * vertex; }
    void point(int j, float x, float y, float z, float radius, float c)
    {
        v.qv_point_count = std::max(v.qv_point_count, j + 1);
        v.qv_points[j] = {x, y, z, radius, c, c, c};
    }
};

TEST(QvColours, StaticLightOfTheLightKindsAndNoUploadOnAnUnchangedFrame)
{
    light_env e({FACE_TEXTURED});
    set3f(e.v.qv_ambient, 0.1f, 0.2f, 0.3f);
    e.v.qv_light_kind[0] = 1; // a direction: (0, -2, 0) normalised is straight down onto the normal
    set3f(e.v.qv_light_vec[0], 0, -2, 0);
    set3f(e.v.qv_light_colour[0], 0.5f, 0.5f, 0.5f);
    e.v.qv_light_kind[1] = 7; // any other kind adds its colour
    set3f(e.v.qv_light_colour[1], 0.05f, 0, 0.5f);
    const glr_lit_poly &p = e.poly(1);
    ASSERT_EQ(p.count, 4) << "a square";
    ASSERT_TRUE(e.light()) << "the first frame after a build writes and uploads";
    for (int i = p.first; i < p.first + 6; i++) {
        expect_rgb(e.uploaded(i), 0.65f, 0.7f, 1, "ambient + direction + constant, at most 1, vertex " + std::to_string(i));
        EXPECT_EQ(e.uploaded(i)[3], 1) << "lit mode 1";
    }
    EXPECT_FALSE(e.light()) << "no point lights and the same lights: the second frame uploads nothing";
    e.v.qv_light_kind[1] = 2; // the second light now at (0, 200, 0)
    set3f(e.v.qv_light_vec[1], 0, 200, 0);
    ASSERT_TRUE(e.light()) << "changed lights relight";
    // Corner 0 right below it: d = 100, octagonal length 100, the full colour.
    expect_rgb(e.uploaded(p.first), 0.65f, 0.7f, 1, "corner 0 below the point light");
    // Corner 2 at (100, 100, -100) (z negated, as the light): l = (-100, 100, 100), d = 100,
    // length 100 + 200 / 4 = 150.
    expect_rgb(e.uploaded(p.first + 2), 0.6f + 0.05f / 1.5f, 0.7f, 1, "corner 2 to the side of the point light");
    EXPECT_FALSE(e.light()) << "unchanged again: nothing";
}

TEST(QvColours, PointLightsAccumulateAcrossCornersAndLights)
{
    light_env e({FACE_TEXTURED});
    set3f(e.v.qv_ambient, 0.1f, 0.1f, 0.1f); // static light: the ambient at every corner
    const glr_lit_poly &p = e.poly(1);
    // Fan vertices of the square: triangles (0, 1, 2) and (0, 2, 3).
    const int corner_of[6] = {0, 1, 2, 0, 2, 3};
    struct {
        const char *what;
        int lights;
        float y[2];
        float want[4];
    } cases[] = {
        // Behind every corner (below the square): no light term, but the accumulator starts at the
        // last corner's static colour and is added to each corner.
        {"one light behind every corner", 1, {50, 0}, {0.2f, 0.2f, 0.2f, 0.2f}},
        {"two lights behind: the start value is added once per light", 2, {50, 20}, {0.3f, 0.3f, 0.3f, 0.3f}},
        // Above at (0, 200, 0), colour 0.2: corner 0 adds 0.2 x 100 / 100, corners 1 and 3 0.2 x 100 /
        // 125, corner 2 0.2 x 100 / 150, and the sum runs on from corner to corner.
        {"one light above", 1, {200, 0}, {0.4f, 0.56f, 0.56f + 0.2f / 1.5f, 0.72f + 0.2f / 1.5f}},
    };
    for (const auto &c : cases) {
        e.v.qv_point_count = 0;
        for (int j = 0; j < c.lights; j++) {
            e.point(j, 0, c.y[j], 0, 1000, 0.2f);
        }
        ASSERT_TRUE(e.light()) << c.what << ": written";
        for (int i = 0; i < 6; i++) {
            float w = c.want[corner_of[i]];
            expect_rgb(e.uploaded(p.first + i), w, w, w, std::string(c.what) + ", fan vertex " + std::to_string(i));
        }
    }
    // A light whose box holds no corner does not reach the polygon; after a frame with point
    // lights the polygon is reset to its static light once.
    e.v.qv_point_count = 0;
    e.point(0, 0, 200, 0, 99, 0.2f);
    ASSERT_TRUE(e.light()) << "reset after the frame with lights in reach";
    expect_rgb(e.uploaded(p.first + 5), 0.1f, 0.1f, 0.1f, "a light 100 away with radius 99 reaches nothing");
    e.v.qv_point_count = 0;
    EXPECT_TRUE(e.light()) << "the last frame used point lights: reset again";
    EXPECT_FALSE(e.light()) << "no point lights two frames in a row: nothing";
}

TEST(QvColours, ShadeLevelsOfPlainPolygons)
{
    // Face 0x1230: shade row 2 (shade byte 0x20), material 0x30 >> 1 = 24, so the shade is
    // level x 24 / 1088: level 100 -> 2. The ramp palette's entry i is (i, 255 - i, i / 2).
    struct {
        const char *what;
        qv_shade shade;
        int points;
        float light_y[2];
        float radius;
        int want;
    } cases[] = {
        {"the base level", {1, 0, 0, 100.7f, {0, 0, 0}, 1, 0, 0}, 0, {0, 0}, 0, 2},
        // A direction along the stored normal: 127 x 100 >> 7 = 99 more.
        {"a directional light", {1, 1, 1, 100, {0, 1, 0}, 100, 0, 0}, 0, {0, 0}, 0, 4},
        // The eye (0, 1000, 0) (given z negated) above the first corner: 127 x 100 >> 7 = 99 more.
        {"the light at the eye", {1, 0, 0, 100, {0, 0, 0}, 100, 1, 0}, 0, {0, 0}, 0, 4},
        // The largest view depth over the corners is 100 (corners at z 0 and -100 with the
        // identity view): 100 / 0.1 = 1000, >> 4 = 62: level 38, shade 0.
        {"the distance fading", {1, 0, 0, 100, {0, 0, 0}, 1, 0, 0.1f}, 0, {0, 0}, 0, 0},
        {"the distance fading stops at level 0", {1, 0, 0, 10, {0, 0, 0}, 1, 0, 0.001f}, 0, {0, 0}, 0, 0},
        // A point light above the first corner: 127 added; a second one only while the level is
        // below 128.
        {"a point light above", {1, 0, 0, 10, {0, 0, 0}, 1, 0, 0}, 1, {300, 0}, 1000, 3},
        {"a second light after reaching 128", {1, 0, 0, 10, {0, 0, 0}, 1, 0, 0}, 2, {300, 300}, 1000, 3},
        {"a second light below 128", {1, 0, 0, 0, {0, 0, 0}, 1, 0, 0}, 2, {300, 300}, 1000, 5},
        {"a point light below adds nothing", {1, 0, 0, 100, {0, 0, 0}, 1, 0, 0}, 1, {50, 0}, 1000, 2},
        {"a point light out of reach", {1, 0, 0, 10, {0, 0, 0}, 1, 0, 0}, 1, {300, 0}, 150, 0},
    };
    for (const auto &c : cases) {
        light_env e({FACE_PLAIN});
        glr_set_quorvane_extra(e.r, nullptr, &c.shade);
        for (int j = 0; j < c.points; j++) {
            e.point(j, 0, c.light_y[j], 0, c.radius, 1);
        }
        const glr_lit_poly &p = e.poly(2);
        e.light();
        int index = 0x20 | c.want;
        for (int i = p.first; i < p.first + 6; i++) {
            expect_rgb(e.r->layers[0].colours + 4 * i, index / 255.0f, (255 - index) / 255.0f, (index / 2) / 255.0f,
                       std::string(c.what) + ", vertex " + std::to_string(i));
            EXPECT_EQ(e.r->layers[0].colours[4 * i + 3], 2) << c.what << ": lit mode kept";
        }
    }
}

TEST(QvColours, ShadePathWritesOnlyChangesAndLeavesPlainPolygonsWithShadingOff)
{
    light_env e({FACE_PLAIN, FACE_TWICE});
    const qv_shade shade = {1, 0, 0, 100, {0, 0, 0}, 1, 0, 0};
    glr_set_quorvane_extra(e.r, nullptr, &shade);
    EXPECT_TRUE(e.light()) << "the first frame writes the shade colours";
    EXPECT_FALSE(e.light()) << "the same colours while current: nothing written";
    light_env off({FACE_PLAIN, FACE_TWICE});
    EXPECT_FALSE(off.light()) << "shading off: modes 2 and 3 are left alone";
    EXPECT_EQ(off.r->layers[0].lit_state[0], 1) << "the colours are current afterwards";
}

TEST(QvColours, TexturedPolygonsWithTheirTextureOffTakeTheShadeAndLitMode3)
{
    light_env e({FACE_TEXTURED}, 0x800); // texture class 2: switched off by notex_world
    const glr_lit_poly &p = e.poly(1);
    ASSERT_EQ(p.klass, 2) << "the polygon's texture class";
    ASSERT_EQ(p.material, 104) << "mode-1 material of a plain part";
    set3f(e.v.qv_ambient, 0.25f, 0.25f, 0.25f);
    ASSERT_TRUE(e.light()) << "texture on: the static light";
    expect_rgb(e.uploaded(p.first), 0.25f, 0.25f, 0.25f, "the static light");
    EXPECT_EQ(e.uploaded(p.first)[3], 1) << "lit mode 1";

    e.v.notex_world = 1;
    ASSERT_TRUE(e.light()) << "texture off: the shade";
    // Shading off: shade 8 of the face's shade row 0 -> palette entry 8.
    expect_rgb(e.uploaded(p.first + 4), 8 / 255.0f, 247 / 255.0f, 4 / 255.0f, "palette entry 8");
    EXPECT_EQ(e.uploaded(p.first + 4)[3], 3) << "lit mode 3";
    e.v.notex_actors = 1;
    ASSERT_TRUE(e.light()) << "the texture-off bits are part of the lights: relit";
    e.v.notex_actors = 0;
    e.light();
    EXPECT_FALSE(e.light()) << "unchanged: nothing";

    const qv_shade shade = {1, 0, 0, 100, {0, 0, 0}, 1, 0, 0};
    glr_set_quorvane_extra(e.r, nullptr, &shade);
    ASSERT_TRUE(e.light()) << "a new shade colour while current is written";
    // 100 x 104 / 1088 = 9.
    expect_rgb(e.uploaded(p.first), 9 / 255.0f, 246 / 255.0f, 4 / 255.0f, "palette entry 9");
    e.v.notex_world = 0;
    ASSERT_TRUE(e.light()) << "texture on again";
    expect_rgb(e.uploaded(p.first), 0.25f, 0.25f, 0.25f, "the static light again");
    EXPECT_EQ(e.uploaded(p.first)[3], 1) << "lit mode 1 again";
}

TEST(QvColours, NothingWithoutLitPolygonsAndAfterEveryBuildAgain)
{
    light_env e({FACE_TEXTURED});
    EXPECT_TRUE(e.light()) << "written after the build";
    EXPECT_FALSE(e.light()) << "then current";
    ASSERT_EQ(glr_set_mech(e.r, e.parts.list(), e.palette.data(), e.images, 0, 0), 0) << "rebuilt";
    EXPECT_EQ(e.r->layers[0].light_cache, nullptr) << "a build frees the lighting cache";
    EXPECT_TRUE(e.light()) << "a build relights";
    EXPECT_NE(e.r->layers[0].light_cache, nullptr) << "the lighting cache is made again";

    glr_parts none;
    ASSERT_EQ(glr_set_mech(e.r, none.list(), e.palette.data(), e.images, 0, 0), 0) << "an empty scene";
    EXPECT_FALSE(e.light()) << "no lit polygons: nothing";
}

TEST(QvDebug, TexturedPolygonsCountedAsTheKind1ShadeArePrintedWhenTheCountChanges)
{
    if (!getenv("KZ7_DEBUG_QVSHADE")) {
        GTEST_SKIP() << "runs with KZ7_DEBUG_QVSHADE set only";
    }
    light_env e({FACE_TEXTURED, FACE_TEXTURED, FACE_PLAIN}, 0x800);
    testing::internal::CaptureStderr();
    e.light();
    e.v.notex_world = 1;
    e.light();
    e.light();
    qv_colours(e.r, &e.r->layers[1], &e.v, e.view, e.eye); // layer 1 has no lit polygons
    e.v.notex_world = 0;
    e.light();
    std::string out = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out,
              "quorvane: 0 textured polygons as the kind 1 shade\n"
              "quorvane: 2 textured polygons as the kind 1 shade\n"
              "quorvane: 0 textured polygons as the kind 1 shade\n")
        << "one line for each change of the count";
}

} // namespace
