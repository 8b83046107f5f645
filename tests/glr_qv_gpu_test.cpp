// The world program (the high-colour shaders) on the software Vulkan, offscreen at 320 x 200:
// textured made-up boxes in the quorvane look and under the enhanced light compared with the
// processor's reference of the same frame, and the shaders' edge cases (billboard ends at w <= 1,
// stored windings, alpha thresholds, zero normals, fog strength 0) read at the view's centre.
#include "glr_fixture.h"
#include "glr_world_ref.h"
#include "rb_fixture.h"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace
{

const int W = 320, H = 200;

class GlrQvGpu : public RbGpuTest
{
};

// Draws a frame twice: on the recording backend, for the reference, and on the GPU. setup fills a
// fresh renderer (the same way both times).
struct two_frames {
    glr_ref_frame ref;
    kit_rgb gpu;
    std::vector<int> programs; // the recorded draws' programs, in their order
};

two_frames draw_both(const std::function<void(glr_renderer *)> &setup, const glr_view &v)
{
    two_frames out;
    {
        glr_record rec;
        rec.target_height = H;
        glr_renderer *r = glr_create();
        EXPECT_NE(r, nullptr) << "renderer created";
        setup(r);
        rec.calls.clear();
        rec.draws.clear();
        rec.clears.clear();
        glr_draw(r, &v, W, H);
        out.ref = glr_world_ref(rec, W, H);
        for (const rec_draw &d : rec.draws) {
            out.programs.push_back(d.program);
        }
        glr_destroy(r);
    }
    glr_renderer *r = glr_create();
    EXPECT_NE(r, nullptr) << "renderer created";
    setup(r);
    rb_frame(W, H);
    rb_target(0);
    glr_draw(r, &v, W, H);
    out.gpu = rb_read(0, 0, W, H);
    glr_destroy(r);
    return out;
}

// Drawn once on the GPU only.
kit_rgb draw_gpu(const std::function<void(glr_renderer *)> &setup, const glr_view &v)
{
    glr_renderer *r = glr_create();
    EXPECT_NE(r, nullptr) << "renderer created";
    setup(r);
    rb_frame(W, H);
    rb_target(0);
    glr_draw(r, &v, W, H);
    kit_rgb img = rb_read(0, 0, W, H);
    glr_destroy(r);
    return img;
}

// A w x h checker of two colours (RGBA, top row first).
std::vector<uint8_t> checker(int w, int h, const uint8_t a[3], const uint8_t b[3])
{
    std::vector<uint8_t> px;
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            const uint8_t *c = (x + y) & 1 ? a : b;
            px.insert(px.end(), {c[0], c[1], c[2], 255});
        }
    }
    return px;
}

// What the boxes are drawn from: per face a 4 x 4 checker, a palette and the images as tables.
struct box_data {
    std::vector<std::vector<uint8_t>> px;
    tex_image tex[6] = {};
    tex_image *table[256] = {};
    const glr_image *images[256] = {};
    std::vector<uint8_t> palette = std::vector<uint8_t>(768, 0);
    glr_parts parts;

    box_data()
    {
        for (int f = 0; f < 6; f++) {
            const uint8_t a[3] = {static_cast<uint8_t>(40 * f + 30), 200, static_cast<uint8_t>(250 - 30 * f)};
            const uint8_t b[3] = {220, static_cast<uint8_t>(35 * f + 20), 90};
            px.push_back(checker(4, 4, a, b));
            tex[f].img = {4, 4, px.back().data()};
        }
        for (int i = 1; i < 7; i++) {
            palette[3 * i] = static_cast<uint8_t>(60 + 30 * i);
            palette[3 * i + 1] = static_cast<uint8_t>(230 - 25 * i);
            palette[3 * i + 2] = static_cast<uint8_t>(100 + 20 * (i & 3));
        }
    }
};

// The textures of the Quorvane box, by face.
const int QV_TEX[6] = {1, 3, 5, 7, 9, 13};

// A box of palette entries 1..6 (kind 0 faces, DOS layout) at x.
void plain_box(box_data &d, float x)
{
    kit_wtb_object o = kit_wtb_box("plain", 90);
    for (size_t f = 0; f < o.faces.size(); f++) {
        o.faces[f].attr = static_cast<uint16_t>((1 + f) << 4);
    }
    mech3d_part &p = d.parts.add(o, KIT_WTB_DOS, "plain");
    p.pos[0] = x;
    p.yaw = 20;
}

glr_view box_view()
{
    glr_view v;
    glr_default_view(&v);
    v.has_target = 1;
    v.distance = 900;
    v.yaw = 28;
    v.pitch = 22;
    v.mipmaps = 0;
    return v;
}

TEST_F(GlrQvGpu, TexturedBoxesMatchTheReferenceInTheQuorvaneLookAndUnderTheEnhancedLight)
{
    // The quorvane look under a directional, a point and a dynamic light, and under two
    // directional lights alone (the layer programs' forms for those lights).
    struct look {
        const char *name;
        bool quorvane, sun;
    } looks[] = {{"quorvane", true, false}, {"quorvane-sun", true, true}, {"enhanced-light", false, false}};
    for (const look &lk : looks) {
        box_data d;
        // The textured box: Quorvane textures of a Quorvane part, or scene slots 1..6 of a part
        // with a Quorvane-layout model (its texture coordinates 0..4 texels either way).
        kit_wtb_object o = kit_wtb_textured_box("tex", 100, lk.quorvane ? 3 : 4);
        for (int f = 0; f < 6; f++) {
            int t = lk.quorvane ? QV_TEX[f] : 1 + f;
            o.faces[static_cast<size_t>(f)].attr = static_cast<uint16_t>(0x5000 | t);
            d.table[t] = &d.tex[f];
            d.images[t] = &d.tex[f].img;
        }
        mech3d_part &tp = d.parts.add(o, KIT_WTB_QUORVANE, "textured");
        tp.pos[0] = -170;
        tp.yaw = -15;
        tp.qv_ready = lk.quorvane;
        tp.render_words[1] = lk.quorvane ? 0 : 6; // damage shade level (enhanced light only)
        plain_box(d, 180);

        glr_view v = box_view();
        if (lk.quorvane) {
            v.qv_lit = 1;
            set3f(v.qv_ambient, 0.25f, 0.2f, 0.2f);
            v.qv_light_kind[0] = 1;
            set3f(v.qv_light_vec[0], -0.3f, -1, -0.5f);
            set3f(v.qv_light_colour[0], 0.5f, 0.45f, 0.4f);
            v.qv_light_kind[1] = 2;
            set3f(v.qv_light_vec[1], 0, 300, -300);
            set3f(v.qv_light_colour[1], 0.3f, 0.3f, 0.5f);
            v.qv_point_count = 1;
            v.qv_points[0] = {180, 0, -260, 300, 0.6f, 0.2f, 0.1f};
            if (lk.sun) {
                v.qv_light_kind[1] = 1;
                set3f(v.qv_light_vec[1], 0.8f, -0.2f, 0.6f);
                v.qv_point_count = 0;
            }
            v.fog_on = 1;
            v.fog_dist = 3000;
            v.fog_amount = 0.9f;
            set3f(v.fog_colour, 0.5f, 0.5f, 0.6f);
        } else {
            v.ambient = 0.3f;
            v.point_light = 1;
            set3f(v.light_pos, 300, 400, 500); // given with z negated
        }
        auto setup = [&](glr_renderer *r) {
            if (lk.quorvane) {
                glr_set_quorvane(r, d.table, nullptr);
            }
            glr_set_damage_shade(r, 1);
            ASSERT_EQ(glr_set_mech(r, d.parts.list(), d.palette.data(), d.images, 0, 0), 0) << "scene built";
        };
        two_frames f = draw_both(setup, v);
        if (lk.quorvane) {
            // Both boxes draw through the layer programs of the textured and untextured groups.
            const int tex_prog = lk.sun ? RB_PROGRAM_QV_SUN : RB_PROGRAM_QV;
            const int plain_prog = lk.sun ? RB_PROGRAM_QV_PLAIN_SUN : RB_PROGRAM_QV_PLAIN;
            EXPECT_NE(std::count(f.programs.begin(), f.programs.end(), tex_prog), 0) << lk.name;
            EXPECT_NE(std::count(f.programs.begin(), f.programs.end(), plain_prog), 0) << lk.name;
            const int other_tex = lk.sun ? RB_PROGRAM_QV : RB_PROGRAM_QV_SUN;
            const int other_plain = lk.sun ? RB_PROGRAM_QV_PLAIN : RB_PROGRAM_QV_PLAIN_SUN;
            EXPECT_EQ(std::count(f.programs.begin(), f.programs.end(), other_tex), 0) << lk.name;
            EXPECT_EQ(std::count(f.programs.begin(), f.programs.end(), other_plain), 0) << lk.name;
        }

        int covered = 0, unsure = 0;
        const uint8_t *clear = kit_rgb_at(f.ref.rgb, 0, 0);
        for (int y = 0; y < H; y++) {
            for (int x = 0; x < W; x++) {
                const uint8_t *p = kit_rgb_at(f.ref.rgb, x, y);
                covered += p[0] != clear[0] || p[1] != clear[1] || p[2] != clear[2];
                unsure += f.ref.unsure[static_cast<size_t>(y) * W + x];
            }
        }
        EXPECT_GT(covered, 8000) << lk.name << ": the reference draws both boxes";
        EXPECT_LT(unsure, covered / 6) << lk.name << ": the reference decides most pixels";
        // The lights and fog are float arithmetic the rules leave open to rounding: 1 level.
        EXPECT_TRUE(kit_rgb_equal(f.gpu, f.ref.rgb, 1, lk.name, &f.ref.unsure)) << lk.name;
    }
}

// The edge cases, in a first-person view from the origin along +z (the world's), units only
// (cleared to black), read at the view's centre.

glr_view centre_view()
{
    glr_view v;
    glr_default_view(&v);
    v.first_person = 1;
    v.units_only = 1;
    v.mipmaps = 0;
    return v;
}

const uint8_t *centre(const kit_rgb &img)
{
    return kit_rgb_at(img, W / 2, H / 2);
}

std::string rgb_text(const uint8_t *p)
{
    return "(" + std::to_string(p[0]) + ", " + std::to_string(p[1]) + ", " + std::to_string(p[2]) + ")";
}

bool near_rgb(const uint8_t *p, int r, int g, int b, int tol)
{
    return std::abs(p[0] - r) <= tol && std::abs(p[1] - g) <= tol && std::abs(p[2] - b) <= tol;
}

int lit_pixels(const kit_rgb &img)
{
    int n = 0;
    for (size_t i = 0; i < img.px.size(); i += 3) {
        n += img.px[i] || img.px[i + 1] || img.px[i + 2];
    }
    return n;
}

// A billboard face of palette entry 1 (its bank0 image) from its upper end (0, 20, za) to its
// lower end (0, -20, zb).
kit_wtb_object billboard(int32_t za, int32_t zb)
{
    return ko("bb", {kv(0, 20, za, 0, 0), kv(0, -20, zb, 0, 40), kv(10, 0, (za + zb) / 2, 40, 20)},
              {kf({0, 1, 2}, 0x3010)});
}

// What an edge case draws: units (layer 1) from a palette, scene-slot and bank0 images, with an
// empty Quorvane table installed for the high-colour cases.
struct units_scene {
    glr_parts units;
    std::vector<uint8_t> palette = glr_ramp_palette();
    const glr_image *images[256] = {};
    const glr_image *bank0[256] = {};
    tex_image *table[256] = {};
    bool quorvane = false;

    // Palette entry 1 (200, 200, 200), the others black.
    void grey()
    {
        palette.assign(768, 0);
        palette[3] = palette[4] = palette[5] = 200;
    }
};

// The scene drawn on the GPU; built (optional) checks the renderer after the build.
kit_rgb draw_units(units_scene &s, const glr_view &v, const std::function<void(glr_renderer *)> &built = nullptr)
{
    return draw_gpu(
        [&](glr_renderer *r) {
            if (s.quorvane) {
                glr_set_quorvane(r, s.table, nullptr);
            }
            glr_set_bank0(r, s.bank0);
            ASSERT_EQ(glr_set_actors(r, s.units.list(), s.palette.data(), s.images, 0, 0), 0) << "units built";
            if (built) {
                built(r);
            }
        },
        v);
}

void expect_centre(const kit_rgb &img, int r, int g, int b, const char *what)
{
    const uint8_t *p = centre(img);
    EXPECT_TRUE(near_rgb(p, r, g, b, 1))
        << what << ": centre " << rgb_text(p) << ", expected (" << r << ", " << g << ", " << b << ")";
}

TEST_F(GlrQvGpu, ABillboardWithAnEndAtWOf1OrLessIsGone)
{
    std::vector<uint8_t> px = rb_solid(4, 4, 200, 40, 90);
    glr_image img = {4, 4, px.data()};
    struct {
        const char *what;
        int32_t za, zb;
        bool drawn;
    } cases[] = {
        {"both ends far", 300, 300, true},
        {"the upper end at w = 1", 1, 300, false},
        {"the lower end at w = 1", 300, 1, false},
        {"the upper end at w = 2: its lower half stays", 2, 300, true},
    };
    for (const auto &c : cases) {
        units_scene s;
        s.bank0[1] = &img;
        s.units.add(billboard(c.za, c.zb));
        kit_rgb got = draw_units(s, centre_view(), [&](glr_renderer *r) {
            EXPECT_EQ(r->layers[1].count[GLR_GROUP_BANK0 + 1], 6) << c.what << ": one billboard quad";
        });
        int n = 0;
        for (size_t i = 0; i < got.px.size(); i += 3) {
            n += got.px[i] == 200 && got.px[i + 1] == 40 && got.px[i + 2] == 90;
        }
        if (c.drawn) {
            EXPECT_GT(n, 50) << c.what << ": the billboard shows";
        } else {
            EXPECT_EQ(lit_pixels(got), 0) << c.what << ": nothing is drawn";
        }
    }
}

TEST_F(GlrQvGpu, APolygonWhoseStoredWindingFacesAwayIsNotDrawn)
{
    struct {
        const char *what;
        bool reversed; // vertices in the other order
        double nz;     // the stored normal: -1 towards the eye, 1 away, 0 none
        bool drawn;
    } cases[] = {
        {"stored normal towards the eye", false, -1, true},
        {"stored normal away from the eye", false, 1, false},
        {"the other order, normal towards the eye", true, -1, true},
        {"the other order, normal away from the eye", true, 1, false},
        {"no stored normal: undecided", false, 0, true},
        {"the other order, no stored normal", true, 0, true},
    };
    for (const auto &c : cases) {
        std::vector<uint16_t> idx = c.reversed ? std::vector<uint16_t>{0, 2, 1} : std::vector<uint16_t>{0, 1, 2};
        units_scene s;
        s.quorvane = true;
        mech3d_part &p = s.units.add(ko("w", {kv(-100, -100, 500), kv(100, -100, 500), kv(0, 100, 500)},
                                        {kf(idx, 0x1230, 0, 0, c.nz)}),
                                     KIT_WTB_QUORVANE);
        p.qv_ready = 1;
        kit_rgb got = draw_units(s, centre_view());
        const uint8_t *px = centre(got);
        bool drawn = px[0] || px[1] || px[2];
        EXPECT_EQ(drawn, c.drawn) << c.what << ": centre " << rgb_text(px);
    }
}

TEST_F(GlrQvGpu, AlphaThresholdsOfBlendedAndOpaqueTextures)
{
    struct {
        const char *what;
        bool blended;
        uint8_t alpha;
        int want; // red at the centre over the black clear (0: exactly the clear)
    } cases[] = {
        {"blended, alpha 1/255 (below 0.004): discarded", true, 1, 0},
        {"blended, alpha 2/255 (above 0.004): drawn, faintly", true, 2, 2},
        {"opaque, alpha 127/255 (below 0.5): discarded", false, 127, 0},
        {"opaque, alpha 128/255: drawn", false, 128, 255},
    };
    for (const auto &c : cases) {
        std::vector<uint8_t> px = rb_solid(4, 4, 255, 255, 255, c.alpha);
        glr_image img = {4, 4, px.data()};
        units_scene s;
        if (c.blended) {
            s.bank0[1] = &img;
            s.units.add(billboard(300, 300));
        } else {
            s.images[5] = &img; // a scene-slot texture of a Quorvane-layout model
            s.units.add(ko("t", {kv(-100, -100, 500, 0, 0), kv(100, -100, 500, 4, 0), kv(0, 100, 500, 2, 4)},
                           {kf({0, 1, 2}, 0x5005)}),
                        KIT_WTB_QUORVANE);
        }
        glr_view v = centre_view();
        v.ambient = 1; // the enhanced light leaves the texel as it is
        kit_rgb got = draw_units(s, v);
        const uint8_t *p = centre(got);
        if (c.want == 0) {
            EXPECT_EQ(static_cast<int>(p[0]), 0) << c.what << ": centre " << rgb_text(p) << ", expected the black clear";
        } else {
            EXPECT_NEAR(p[0], c.want, 1) << c.what << ": centre " << rgb_text(p);
        }
    }
}

TEST_F(GlrQvGpu, AZeroNormalLightsWithHalfOrTheAmbientAndConstantTerms)
{
    // A quad whose first three corners lie on a line: its normal is zero, its second fan triangle
    // covers the centre. Palette entry 1 is (200, 200, 200).
    struct {
        const char *what;
        bool quorvane;
        int points;   // point lights at the quad
        float radius; // their radius
        int r, g, b;
    } cases[] = {
        // (ambient 0.2 + 0.5) x 200.
        {"the enhanced light: 0.5 for a zero normal", false, 0, 0, 140, 140, 140},
        // Ambient (0.1, 0.2, 0.3) and the constant light (0.2, 0, 0); the directional light adds nothing.
        {"the high-colour lights: ambient and constant kinds", true, 0, 0, 60, 40, 60},
        {"a point light passing the sphere test counts them twice", true, 1, 1000, 120, 80, 120},
        {"a point light failing the sphere test", true, 1, 10, 60, 40, 60},
    };
    for (const auto &c : cases) {
        units_scene s;
        s.grey();
        s.quorvane = c.quorvane;
        s.units.add(ko("z", {kv(-100, -100, 500), kv(0, -100, 500), kv(100, -100, 500), kv(0, 100, 500)},
                       {kf({0, 1, 2, 3}, 0x0010)}));
        glr_view v = centre_view();
        v.ambient = 0.2f;
        if (c.quorvane) {
            v.qv_lit = 1;
            set3f(v.qv_ambient, 0.1f, 0.2f, 0.3f);
            v.qv_light_kind[0] = 1;
            set3f(v.qv_light_vec[0], 0, 0, 1);
            set3f(v.qv_light_colour[0], 0.5f, 0.5f, 0.5f);
            v.qv_light_kind[1] = 0;
            set3f(v.qv_light_colour[1], 0.2f, 0, 0);
            v.qv_point_count = c.points;
            v.qv_points[0] = {0, 0, c.radius > 100 ? 500.0f : 5000.0f, c.radius, 1, 1, 1};
        }
        expect_centre(draw_units(s, v), c.r, c.g, c.b, c.what);
    }
}

TEST_F(GlrQvGpu, FogOfStrength0PaintsTheFogColour)
{
    // Palette entry 1 is (200, 200, 200); the fog colour (0.2, 0.6, 0.4); the triangle 500 ahead.
    struct {
        const char *what;
        bool kind4;
        float amount, dist;
        int r, g, b;
    } cases[] = {
        {"strength 0: the fog colour", false, 0, 1000, 51, 153, 102},
        // Near share 1 - 500 / 1000 = 0.5, so half of 200 and half of the fog colour.
        {"strength 1, halfway to the fog distance", false, 1, 1000, 126, 176, 151},
        {"no fog distance: all the way by the strength", false, 0.25f, 0, 88, 165, 126},
        {"a kind-4 face is not fogged", true, 0, 1000, 200, 200, 200},
    };
    for (const auto &c : cases) {
        units_scene s;
        s.grey();
        s.quorvane = c.kind4;
        // A kind-4 face of a Quorvane part takes the palette colour of its vertices' u (1).
        mech3d_part &p = s.units.add(ko("f", {kv(-100, -100, 500, 1), kv(100, -100, 500, 1), kv(0, 100, 500, 1)},
                                        {kf({0, 1, 2}, c.kind4 ? 0x4010 : 0x0010, 0, 0, -1)}),
                                     c.kind4 ? KIT_WTB_QUORVANE : KIT_WTB_DOS);
        p.qv_ready = c.kind4;
        glr_view v = centre_view();
        v.ambient = 1;
        v.fog_on = 1;
        v.fog_amount = c.amount;
        v.fog_dist = c.dist;
        set3f(v.fog_colour, 0.2f, 0.6f, 0.4f);
        expect_centre(draw_units(s, v), c.r, c.g, c.b, c.what);
    }
}


// The sky section of the quorvane look (sky box, the lit and fogged ground) with a box standing
// on the ground, against the reference: the sky and ground draws' own programs come to the
// world program's colours. (The skydome's textures filter linearly, which the reference does not;
// the look's pictures hold it.)
TEST_F(GlrQvGpu, SkyBoxAndGroundMatchTheReference)
{
    box_data d;
    plain_box(d, 0);
    const uint8_t sa[3] = {90, 140, 230}, sb[3] = {200, 210, 250};
    const uint8_t ga[3] = {60, 150, 40}, gb[3] = {120, 90, 30};
    std::vector<uint8_t> sky = checker(4, 4, sa, sb), ground = checker(8, 8, ga, gb);
    glr_image sky_img = {4, 4, sky.data()}, ground_img = {8, 8, ground.data()};

    for (int lit = 1; lit >= 0; lit--) {
        SCOPED_TRACE(lit ? "high-colour ground light" : "enhanced light of the upward normal");
        glr_view v;
        glr_default_view(&v);
        v.ambient = 0.2f;
        set3f(v.light_dir, 0.3f, 0.6f, -0.2f);
        v.first_person = 1;
        set3f(v.eye, 0, 400, -900);
        v.eye_pitch = -8;
        v.mipmaps = 0;
        v.env_min_filter = v.env_mag_filter = RB_NEAREST;
        v.qv_lit = lit;
        set3f(v.qv_ambient, 0.3f, 0.3f, 0.3f);
        set3f(v.qv_ground, 0.8f, 0.7f, 0.9f);
        v.qv_light_kind[0] = 1;
        set3f(v.qv_light_vec[0], -0.3f, -1, -0.5f);
        set3f(v.qv_light_colour[0], 0.5f, 0.45f, 0.4f);
        v.fog_on = 1;
        v.fog_dist = 40000;
        v.fog_amount = 0.8f;
        set3f(v.fog_colour, 0.5f, 0.5f, 0.6f);
        auto setup = [&](glr_renderer *r) {
            glr_set_quorvane(r, d.table, nullptr);
            ASSERT_EQ(glr_set_mech(r, d.parts.list(), d.palette.data(), d.images, 0, 0), 0) << "scene built";
            glr_set_environment(r, &ground_img, &sky_img, 2, 40);
        };
        two_frames f = draw_both(setup, v);
        int unsure = 0;
        for (uint8_t u : f.ref.unsure) {
            unsure += u;
        }
        EXPECT_LT(unsure, W * H / 4) << "the reference decides most pixels";
        // The ground covers the lower part of the view in its lit, fogged texels (the sky box's
        // walls lie beyond its own far plane and the clear colour shows above the ground).
        int ground_px = 0;
        const uint8_t *q = kit_rgb_at(f.ref.rgb, 0, H - 1);
        for (int y = 0; y < H / 3; y++) {
            for (int x = 0; x < W; x++) {
                const uint8_t *p = kit_rgb_at(f.ref.rgb, x, y);
                ground_px += p[0] != q[0] || p[1] != q[1] || p[2] != q[2];
            }
        }
        EXPECT_GT(ground_px, W * H / 4) << "the ground below the horizon";
        EXPECT_TRUE(kit_rgb_equal(f.gpu, f.ref.rgb, 1, "sky section", &f.ref.unsure));
    }
}

} // namespace
