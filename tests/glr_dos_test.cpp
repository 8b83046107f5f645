// The dos look's world program on the software Vulkan, offscreen at 320 x 200: made-up polygons of every
// colour kind, lines, points, a polygon crossing the near plane, one of more than 18 vertices and a textured
// box in the dos and enhanced looks, drawn through the GPU backend with hand-built layer streams and
// compared byte for byte with the CPU reference.
#include "glr.h"
#include "kit_dosref.h"
#include "kit_fs.h"
#include "rb_fixture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace
{

const int W = 320, H = 200;
const float PI = 3.14159265f;

// A first-person DOS camera at eye (world coordinates, z as the world stores
// it) with the given heading and pitch, 60 degrees high.
kit_dos_cam camera(float ex, float ey, float ez, float heading = 0, float pitch = 0)
{
    float f = 1.0f / std::tan(60.0f * PI / 360.0f);
    float sx = f / (static_cast<float>(W) / H);
    glr_dos_view_in in = {};
    in.first_person = 1;
    in.heading = heading;
    in.eye_pitch = pitch;
    in.proj_x = sx;
    in.width = W;
    in.height = H;
    in.eye[0] = ex;
    in.eye[1] = ey;
    in.eye[2] = -ez;
    glr_dos_list ctx;
    dos_camera(&in, &ctx);
    kit_dos_cam cam;
    for (int k = 0; k < 3; k++) {
        cam.rows[k] = static_cast<int32_t>(ctx.rx[k]);
        cam.rows[3 + k] = static_cast<int32_t>(ctx.ry[k]);
        cam.rows[6 + k] = static_cast<int32_t>(ctx.rz[k]);
        cam.unscaled[k] = static_cast<int32_t>(ctx.ux[k]);
        cam.unscaled[3 + k] = static_cast<int32_t>(ctx.uy[k]);
        cam.unscaled[6 + k] = static_cast<int32_t>(ctx.uz[k]);
        cam.eye[k] = in.eye[k];
    }
    cam.shift[0] = static_cast<int32_t>(ctx.shift_x);
    cam.shift[1] = static_cast<int32_t>(ctx.shift_y);
    cam.near_q = ctx.near_q;
    cam.width = W;
    cam.height = H;
    kit_dos_cam_matrices(cam, sx, f, 50.0f, 100000.0f);
    return cam;
}

// A face of n vertices on a circle of radius r around (cx, cy) at depth z,
// counter-clockwise (facing the eye at the origin).
kit_dos_face ngon(int n, float cx, float cy, float z, float r, float kind, float base, float c = 255)
{
    kit_dos_face f;
    for (int i = 0; i < n; i++) {
        float a = 2 * PI * static_cast<float>(i) / static_cast<float>(n) + 0.3f;
        f.p.push_back({cx + r * std::cos(a), cy + r * std::sin(a), z});
    }
    f.colour[0] = kind;
    f.colour[1] = base;
    f.colour[2] = c;
    return f;
}

kit_dos_face quad(kit_v3 a, kit_v3 b, kit_v3 c, kit_v3 d, float kind, float base, float cc = 255)
{
    kit_dos_face f;
    f.p = {a, b, c, d};
    f.colour[0] = kind;
    f.colour[1] = base;
    f.colour[2] = cc;
    return f;
}

// The scene's stream as the renderer's layer vertices.
std::vector<glr_vertex> layer_stream(const kit_dos_scene &scene)
{
    static_assert(sizeof(kit_dos_vtx) == sizeof(glr_vertex), "the kit's vertex is the layer vertex");
    std::vector<glr_vertex> v(scene.vtx.size());
    if (!v.empty()) {
        memcpy(v.data(), scene.vtx.data(), sizeof(glr_vertex) * v.size());
    }
    return v;
}

// The frame's outline table of the scene's stream, as the renderer builds it
// for each dos-look frame.
std::vector<int32_t> outline_table(const kit_dos_scene &scene, const kit_world_frame &f)
{
    glr_dos_outline_in in = {};
    memcpy(in.rx, f.u_dos_rx, sizeof in.rx);
    memcpy(in.ry, f.u_dos_ry, sizeof in.ry);
    memcpy(in.rz, f.u_dos_rz, sizeof in.rz);
    memcpy(in.shift, f.u_dos_ps, sizeof in.shift);
    in.width = static_cast<int>(f.u_vp[0] + 0.5f);
    in.height = static_cast<int>(f.u_vp[1] + 0.5f);
    memcpy(in.eye, f.u_dos_eye, sizeof in.eye);
    in.near_q = f.u_dos_near;
    in.order = f.u_dos_order;
    in.exact = f.u_dos_exact;
    memcpy(in.mvp, f.u_mvp, sizeof in.mvp);
    std::vector<glr_vertex> v = layer_stream(scene);
    glr_dos_outlines t = {};
    EXPECT_EQ(dos_outline_table(v.data(), static_cast<int>(v.size()), &in, &t), 0) << "the outline table is built";
    std::vector<int32_t> out(t.data, t.data + t.len);
    dos_outlines_free(&t);
    return out;
}

// The pixels of an image of the palette colour i.
int count_colour(const kit_rgb &img, const uint8_t *palette, int i)
{
    int n = 0;
    for (size_t p = 0; p < img.px.size(); p += 3) {
        n += memcmp(&img.px[p], palette + i * 3, 3) == 0;
    }
    return n;
}

int count_lit(const kit_rgb &img)
{
    int n = 0;
    for (size_t i = 0; i < img.px.size(); i += 3) {
        n += (img.px[i] | img.px[i + 1] | img.px[i + 2]) != 0;
    }
    return n;
}

class GlrDos : public RbGpuTest
{
  protected:
    uint8_t palette[768];
    uint8_t shade[4096];
    kit_dos_scene scene;
    kit_dos_cam cam = camera(0, 0, 0);
    kit_dos_opts opts;
    std::vector<kit_dos_draw> draws;
    // RB_PROGRAM_WORLD_DOS draws each run of triangles with the program the
    // renderer picks for it (dos_program_run), unless whole is set.
    int program = RB_PROGRAM_WORLD_DOS;
    bool whole = false;
    // Changes the uniform blocks after they are filled (when set).
    std::function<void(kit_world_frame &, kit_world_draw &)> edit;

    void SetUp() override
    {
        RbGpuTest::SetUp();
        kit_dos_palette(palette, shade);
        opts.light[0] = 0;
        opts.light[1] = 0;
        opts.light[2] = 100; // towards the eye (DOS z = -100)
    }

    // Draws everything added to the scene so far as one draw (textured with
    // tex when given) after the draws already listed.
    void draw_all(const kit_dos_tex *tex = nullptr)
    {
        int first = 0;
        for (const kit_dos_draw &d : draws) {
            first = std::max(first, d.first + d.count);
        }
        draws.push_back({first, static_cast<int>(scene.vtx.size()) - first, tex});
    }

    kit_rgb gpu()
    {
        int target = rb_target_new(W, H, 1);
        rb_target(target);
        rb_viewport(0, 0, W, H);
        rb_scissor(0, 0, 0, 0, 0);
        const float black[4] = {0, 0, 0, 1};
        rb_clear(black, 1, 1);
        rb_depth_test(1);
        rb_depth_write(1);
        rb_blend(0);
        int vb = rb_buf_new(), sb = rb_buf_new(), qb = rb_buf_new(), rk = rb_buf_new();
        rb_buf_data(vb, scene.vtx.data(), scene.vtx.size() * sizeof(kit_dos_vtx));
        rb_buf_data(sb, scene.sphere.data(), scene.sphere.size() * sizeof(float));
        rb_buf_data(qb, scene.qvc.data(), scene.qvc.size() * sizeof(float));
        rb_buf_data(rk, scene.ranks.data(), scene.ranks.size() * sizeof(float));
        std::vector<uint8_t> table(DOS_TABLE_W * DOS_TABLE_H * 4);
        dos_table_fill(table.data(), palette, shade);
        int tab = rb_image(DOS_TABLE_W, DOS_TABLE_H, table);
        rb_tex_wrap(tab, RB_CLAMP_TO_EDGE, RB_CLAMP_TO_EDGE);
        rb_vertex(0, vb, 0);
        rb_vertex(1, sb, 0);
        rb_vertex(2, qb, 0);
        rb_storage(vb);
        rb_storage_aux(opts.dlist ? rk : 0);
        rb_texture(1, tab);
        std::vector<uint8_t> lit(DOS_TABLE_W * DOS_LIT_H * 4);
        dos_lit_fill(lit.data(), table.data());
        int lit_tab = rb_image(DOS_TABLE_W, DOS_LIT_H, lit);
        rb_tex_wrap(lit_tab, RB_CLAMP_TO_EDGE, RB_CLAMP_TO_EDGE);
        rb_texture(2, lit_tab);
        rb_program(program);
        kit_world_frame frame;
        kit_dos_frame(frame, cam, opts);
        kit_world_draw wd;
        if (edit) {
            edit(frame, wd);
        }
        rb_uniforms(0, &frame, sizeof frame);
        std::vector<int32_t> outlines = outline_table(scene, frame);
        int ob = rb_buf_new();
        rb_buf_data(ob, outlines.data(), outlines.size() * sizeof(int32_t));
        rb_storage_frag(ob);
        std::vector<glr_vertex> stream = layer_stream(scene);
        std::vector<int> texs;
        for (const kit_dos_draw &d : draws) {
            int t = d.tex ? rb_image(d.tex->w, d.tex->h, d.tex->rgba) : 0;
            texs.push_back(t);
            rb_texture(0, t);
            for (int i = d.first, end = d.first + d.count; i < end;) {
                kit_dos_draw_block(wd, i, opts.dlist, d.tex ? d.tex->w : 0, d.tex ? d.tex->h : 0);
                if (edit) {
                    edit(frame, wd);
                }
                int p = program, next = end;
                if (program == RB_PROGRAM_WORLD_DOS && !whole) {
                    glr_dos_route route = {stream.data(), static_cast<int>(stream.size()), outlines.data(),
                                           static_cast<int>(outlines.size()), frame.u_dos, frame.u_dos_exact,
                                           frame.u_dos_tc, wd.u_horizon, wd.u_wire[3] > 0 || wd.u_shadow != 0};
                    next = dos_program_run(&route, i, end, &p);
                }
                rb_program(p);
                rb_uniforms(1, &wd, sizeof wd);
                rb_draw(i, next - i);
                i = next;
            }
        }
        kit_rgb img = rb_read(0, 0, W, H);
        for (int t : texs) {
            rb_tex_delete(t);
        }
        rb_tex_delete(tab);
        rb_tex_delete(lit_tab);
        rb_tex_delete(target);
        for (int b : {vb, sb, qb, rk, ob}) {
            rb_buf_delete(b);
        }
        rb_storage_frag(0);
        return img;
    }

    kit_rgb reference()
    {
        kit_dosref_in in;
        in.scene = &scene;
        in.cam = &cam;
        in.opts = opts;
        in.palette = palette;
        in.shade = shade;
        in.draws = draws;
        std::string why;
        kit_rgb img = kit_dosref(in, &why);
        EXPECT_EQ(why, "") << "the reference must predict every polygon of the scene";
        return img;
    }

    // The GPU's frame equals the reference's, which paints at least
    // min_pixels pixels.
    void check(const char *tag, int min_pixels, int tolerance = 0)
    {
        kit_rgb want = reference();
        ASSERT_GE(count_lit(want), min_pixels) << "the scene must paint at least " << min_pixels << " pixels";
        kit_rgb got = gpu();
        EXPECT_TRUE(kit_rgb_equal(got, want, tolerance, tag));
    }
};

// The pixel at DOS position (x, y) (from the top left) of a read-back image.
const uint8_t *dos_px(const kit_rgb &img, int x, int y)
{
    return kit_rgb_at(img, x, img.h - 1 - y);
}

// Screen positions and orientation

TEST_F(GlrDos, PointsLandOnTheirDosPixelsFromTheTopLeft)
{
    // Straight ahead projects onto the centre pixel (160, 100); up is row 0.
    kit_dos_point_add(scene, {0, 0, 500}, 40);
    kit_dos_point_add(scene, {0, 100, 500}, 41);
    kit_dos_point_add(scene, {-150, 0, 500}, 42);
    draw_all();
    kit_rgb got = gpu();
    int lit = count_lit(got);
    EXPECT_EQ(lit, 3) << "each point paints exactly one pixel";
    EXPECT_EQ(dos_px(got, 160, 100)[0], palette[40 * 3]) << "the point ahead is at the centre pixel (160, 100)";
    // y = 100 at z = 500: 100 - ((173.2 x 100 / 500) rounded) = row 65.
    EXPECT_EQ(dos_px(got, 160, 65)[0], palette[41 * 3]) << "a point above the eye is above the centre, nearer row 0";
    EXPECT_EQ(dos_px(got, 108, 100)[0], palette[42 * 3]) << "a point to the left is left of the centre";
    check("points", 3);
}

// Flat and shaded polygons

TEST_F(GlrDos, FlatPolygonsOfManyShapes)
{
    kit_dos_face_add(scene, ngon(3, -180, 60, 800, 90, 0, 20));
    kit_dos_face_add(scene, ngon(5, 0, 60, 900, 110, 0, 33));
    kit_dos_face_add(scene, ngon(7, 180, 60, 700, 80, 0, 47));
    kit_dos_face_add(scene, ngon(4, -150, -120, 600, 70, 0, 60));
    // A thin sliver and a tiny triangle.
    kit_dos_face_add(scene, quad({0, -150, 700}, {200, -140, 700}, {200, -138, 700}, {0, -147, 700}, 0, 71));
    kit_dos_face_add(scene, ngon(3, 100, -60, 1500, 6, 0, 88));
    // Overlapping: the nearer one (own painter key, farthest z) wins.
    kit_dos_face_add(scene, ngon(6, -40, -20, 1000, 120, 0, 99));
    kit_dos_face_add(scene, ngon(6, 20, -40, 650, 60, 0, 111));
    // One DOS row high: drawn by nothing.
    kit_dos_face_add(scene, quad({150, -100, 600}, {250, -100, 600}, {250, -99.6f, 600}, {150, -99.6f, 600}, 0, 222));
    draw_all();
    check("flat", 4000);
    EXPECT_EQ(count_colour(gpu(), palette, 222), 0) << "a polygon whose top and bottom rows coincide draws nothing";
}

TEST_F(GlrDos, ShadedLevelsFollowTheLight)
{
    // Faces turned against the light get lower levels; C and the ambient
    // scale them.
    for (int i = 0; i < 6; i++) {
        float a = static_cast<float>(i) * 0.25f;
        float x0 = -230 + 80.0f * static_cast<float>(i);
        float dz = 40 * std::sin(a);
        kit_dos_face f = quad({x0, -60, 700 - dz}, {x0 + 60, -60, 700 + dz}, {x0 + 60, 60, 700 + dz},
                              {x0, 60, 700 - dz}, 1, 16.0f * static_cast<float>(i + 1), 255.0f - 30.0f * static_cast<float>(i));
        kit_dos_face_add(scene, f);
    }
    opts.amb = 20;
    draw_all();
    check("shaded", 2000);
}

TEST_F(GlrDos, ShadedPointLightAndFog)
{
    opts.dir = 0;
    opts.light[0] = -300;
    opts.light[1] = 200;
    opts.light[2] = -400; // a position (renderer frame)
    opts.fogdist = 900;
    for (int i = 0; i < 4; i++) {
        kit_dos_face_add(scene, ngon(4, -180 + 120.0f * static_cast<float>(i), 0, 500 + 400.0f * static_cast<float>(i), 50, 1, 128));
    }
    draw_all();
    check("shaded-point", 800);
}

// Gouraud

TEST_F(GlrDos, GouraudWalkWithDither)
{
    // Vertex shades: row x 16 in v and the nibble in u; below 48 a plain index.
    kit_dos_face f = quad({-200, -80, 600}, {0, -80, 600}, {0, 80, 600}, {-200, 80, 600}, 3, 0);
    f.uv = {{0, 64}, {15, 64}, {7, 64}, {0, 40}};
    kit_dos_face_add(scene, f);
    kit_dos_face g = ngon(6, 120, 0, 700, 110, 3, 0);
    g.uv = {{2, 96}, {12, 96}, {15, 112}, {4, 112}, {9, 128}, {0, 128}};
    kit_dos_face_add(scene, g);
    opts.amb = 40;
    draw_all();
    check("gouraud", 4000);
}

TEST_F(GlrDos, GouraudSmoothInTrueColour)
{
    kit_dos_face f = ngon(5, 0, 0, 600, 150, 3, 0);
    f.uv = {{0, 64}, {15, 64}, {3, 80}, {15, 96}, {8, 96}};
    kit_dos_face_add(scene, f);
    kit_dos_face_add(scene, ngon(4, -200, 100, 800, 60, 1, 160));
    kit_dos_face_add(scene, ngon(3, 200, -100, 800, 60, 0, 200));
    // Square to the view and fogged at 0.6 of the fog distance.
    kit_dos_face_add(scene, ngon(4, 180, 120, 600, 70, 0, 230));
    opts.tc = 1;
    opts.qvfog[0] = 1;
    opts.qvfog[1] = 1000;
    opts.qvfog[3] = 0.5f;
    opts.fog_colour[0] = 0.9f;
    opts.fog_colour[1] = 0.8f;
    opts.fog_colour[2] = 0.1f;
    draw_all();
    // Float mixes of palette colours: the conversion to 8 bits may round
    // either way.
    check("gouraud-tc", 4000, 1);
}

// Texture mappers

// A 32 x 32 texture of indices: a check of 8-texel squares of two ramps,
// with a transparent corner.
kit_dos_tex pattern()
{
    std::vector<uint8_t> idx(32 * 32), alpha(32 * 32, 255);
    for (int y = 0; y < 32; y++) {
        for (int x = 0; x < 32; x++) {
            idx[y * 32 + x] = static_cast<uint8_t>(((x / 8 + y / 8) & 1) ? 64 + x / 2 : 144 + y / 2);
            if (x < 4 && y < 4) {
                alpha[y * 32 + x] = 0;
            }
        }
    }
    return kit_dos_tex_make(32, 32, idx, alpha);
}

// Two texels: index 100, then 180.
kit_dos_tex two_texels()
{
    return kit_dos_tex_make(2, 1, {100, 180});
}

TEST_F(GlrDos, PerspectiveAndAffineMappers)
{
    kit_dos_tex tex = pattern();
    // A receding wall (perspective, base 5) and a tilted quad (affine, base 6),
    // spans wider than 16 pixels.
    kit_dos_face wall = quad({-300, -100, 400}, {-40, -100, 1400}, {-40, 120, 1400}, {-300, 120, 400}, 2, 5);
    wall.uv = {{0, 0}, {63, 0}, {63, 31}, {0, 31}};
    kit_dos_face_add(scene, wall);
    kit_dos_face flat = quad({20, -110, 600}, {230, -90, 650}, {210, 100, 640}, {30, 80, 610}, 2, 6);
    flat.uv = {{0, 0}, {40, 0}, {40, 40}, {0, 40}};
    kit_dos_face_add(scene, flat);
    opts.amb = 10;
    draw_all(&tex);
    check("mappers", 10000);
}

TEST_F(GlrDos, ScreenErrorAboveThreePixelsFallsBackToOrdinarySampling)
{
    // Texture coordinates inside texel 0: the DOS mapper rounds them to
    // 0..1 and reaches texel 1 on the right half; the ordinary sample stays
    // in texel 0.
    kit_dos_tex two = two_texels();
    kit_dos_face f = quad({-150, -100, 600}, {150, -100, 600}, {150, 100, 600}, {-150, 100, 600}, 2, 5);
    f.uv = {{0.1f, 0.2f}, {0.9f, 0.2f}, {0.9f, 0.8f}, {0.1f, 0.8f}};
    kit_dos_face_add(scene, f);
    draw_all(&two);
    int b = shade[14 * 256 + 180];
    check("accurate", 4000);
    EXPECT_GT(count_colour(gpu(), palette, b), 1000) << "with matching projections the DOS mapper reaches texel 1";
    // The GPU's projection 8 pixels to the right of the DOS one.
    for (int c = 0; c < 4; c++) {
        cam.mvp[c * 4] += 0.05f * cam.mvp[c * 4 + 3];
    }
    check("inaccurate", 4000);
    EXPECT_EQ(count_colour(gpu(), palette, b), 0) << "8 pixels of screen error fall back to the ordinary sample";
}

TEST_F(GlrDos, MoreThanEighteenVerticesDrawTheFirstEighteen)
{
    // A 20-gon: the walk rebuilds its first 18 vertices, so the last two
    // triangles' part outside them is discarded; the textured one falls back
    // to the ordinary sample.
    kit_dos_face_add(scene, ngon(20, -110, 0, 600, 100, 0, 77));
    draw_all();
    kit_dos_tex two = two_texels();
    kit_dos_face t = ngon(20, 110, 0, 600, 100, 2, 5);
    for (size_t i = 0; i < t.p.size(); i++) {
        t.uv.push_back({i < 10 ? 0.1f : 0.9f, 0.5f});
    }
    kit_dos_face_add(scene, t);
    draw_all(&two);
    check("twenty", 4000);
    EXPECT_EQ(count_colour(gpu(), palette, shade[14 * 256 + 180]), 0)
        << "the textured 20-gon is sampled the ordinary way, inside texel 0";
}

// A textured box

// The six faces of a cube of half side h around c, turned by yaw about y and
// then pitch about x, each wound to face outwards and textured corner to
// corner over 0..31 texels. Faces alternate between the perspective (base 5)
// and affine (base 6) mappers.
std::vector<kit_dos_face> box_faces(kit_v3 c, float h, float yaw, float pitch)
{
    auto turn = [&](kit_v3 p) {
        float cy = std::cos(yaw), sy = std::sin(yaw), cp = std::cos(pitch), sp = std::sin(pitch);
        kit_v3 a = {p[0] * cy + p[2] * sy, p[1], -p[0] * sy + p[2] * cy};
        return kit_v3{a[0], a[1] * cp - a[2] * sp, a[1] * sp + a[2] * cp};
    };
    std::vector<kit_dos_face> faces;
    for (int axis = 0; axis < 3; axis++) {
        for (float side : {-1.0f, 1.0f}) {
            int u = (axis + 1) % 3, v = (axis + 2) % 3;
            const float su[4] = {-1, 1, 1, -1}, sv[4] = {-1, -1, 1, 1};
            kit_dos_face f;
            kit_v3 n = {0, 0, 0};
            n[static_cast<size_t>(axis)] = side;
            n = turn(n);
            for (int k = 0; k < 4; k++) {
                kit_v3 p = {0, 0, 0};
                p[static_cast<size_t>(axis)] = side * h;
                p[static_cast<size_t>(u)] = su[k] * h;
                p[static_cast<size_t>(v)] = sv[k] * h;
                p = turn(p);
                f.p.push_back({c[0] + p[0], c[1] + p[1], c[2] + p[2]});
            }
            f.uv = {{0, 0}, {31, 0}, {31, 31}, {0, 31}};
            // The front faces of this renderer have (B - A) x (C - A) pointing
            // away from the eye, i.e. into the box.
            const kit_v3 &A = f.p[0], &B = f.p[1], &C = f.p[2];
            float b[3] = {B[0] - A[0], B[1] - A[1], B[2] - A[2]}, e[3] = {C[0] - A[0], C[1] - A[1], C[2] - A[2]};
            float x[3] = {b[1] * e[2] - b[2] * e[1], b[2] * e[0] - b[0] * e[2], b[0] * e[1] - b[1] * e[0]};
            if (x[0] * n[0] + x[1] * n[1] + x[2] * n[2] > 0) {
                std::reverse(f.p.begin(), f.p.end());
                std::reverse(f.uv.begin(), f.uv.end());
            }
            f.colour[0] = 2;
            f.colour[1] = faces.size() % 2 ? 6 : 5;
            f.colour[2] = 255;
            faces.push_back(f);
        }
    }
    return faces;
}

TEST_F(GlrDos, TexturedBoxInTheDosAndEnhancedLooks)
{
    // The dos look maps a patterned texture by the DOS mappers; the enhanced
    // look (true colour) filters its textures, which the reference predicts
    // for textures of one colour, one per face. Three faces face the eye; the
    // lowest of them is turned away from the light (a negative DOS light).
    kit_dos_tex tex = pattern();
    std::vector<kit_dos_tex> solid;
    for (int f = 0; f < 6; f++) {
        solid.push_back(kit_dos_tex_make(8, 8, std::vector<uint8_t>(64, static_cast<uint8_t>(70 + 29 * f))));
    }
    opts.dir = 0;
    opts.light[0] = -200;
    opts.light[1] = 300;
    opts.light[2] = 100; // a position (renderer frame)
    opts.amb = 12;
    for (int tc = 0; tc < 2; tc++) {
        scene = kit_dos_scene();
        draws.clear();
        opts.tc = tc;
        std::vector<kit_dos_face> faces = box_faces({20, 10, 650}, 180, 0.6f, 0.45f);
        for (size_t f = 0; f < faces.size(); f++) {
            kit_dos_face_add(scene, faces[f]);
            draw_all(tc ? &solid[f] : &tex);
        }
        if (tc) {
            // One colour to a face (one texel colour at the face's level): the
            // three front faces and nothing of the back ones.
            kit_rgb want = reference();
            std::vector<uint32_t> colours;
            for (size_t p = 0; p < want.px.size(); p += 3) {
                uint32_t c = want.px[p] << 16 | want.px[p + 1] << 8 | want.px[p + 2];
                if (c != 0 && std::find(colours.begin(), colours.end(), c) == colours.end()) {
                    colours.push_back(c);
                }
            }
            EXPECT_EQ(colours.size(), 3u) << "the enhanced look's box shows three faces of one colour each";
        }
        check(tc ? "box-enhanced" : "box-dos", 15000, tc);
    }
}

#ifndef _WIN32
// Repeated frames of the dos-look program, of the world program and of the
// world program in the quorvane look, one draw (and one uniform block) to a
// face, leave the process's size where the first frames left it: the software
// Vulkan compiles nothing new for a draw or for new values in the blocks (a
// compile for the values of each draw keeps hundreds of MB in the dos look,
// about 2 MB a frame in the world program). The far distance changes with
// every frame, far beyond the box, so every frame draws the same picture.
TEST_F(GlrDos, RepeatedFramesKeepTheProcessSize)
{
    struct look {
        const char *name;
        int program;
        std::function<void(kit_world_frame &, kit_world_draw &)> edit;
    };
    const look looks[] = {
        {"dos look", RB_PROGRAM_WORLD_DOS, nullptr},
        {"world program", RB_PROGRAM_WORLD,
         [](kit_world_frame &f, kit_world_draw &) { f.u_dos = 0; }},
        {"quorvane look", RB_PROGRAM_WORLD,
         [](kit_world_frame &f, kit_world_draw &d) {
             f.u_dos = 0;
             f.u_qvamb[0] = f.u_qvamb[1] = f.u_qvamb[2] = 0.3f;
             f.u_qvlt[0] = 1;
             f.u_qvlv[0][2] = -1;
             f.u_qvlc[0][0] = f.u_qvlc[0][1] = f.u_qvlc[0][2] = 0.6f;
             d.u_unlit = 0;
             d.u_qvlit = 1;
         }},
    };
    kit_dos_tex tex = pattern();
    std::vector<kit_dos_face> faces = box_faces({20, 10, 650}, 180, 0.6f, 0.45f);
    for (const kit_dos_face &f : faces) {
        kit_dos_face_add(scene, f);
        draw_all(&tex);
    }
    for (const look &l : looks) {
        SCOPED_TRACE(l.name);
        program = l.program;
        float far = 50000;
        edit = [&](kit_world_frame &f, kit_world_draw &d) {
            if (l.edit) {
                l.edit(f, d);
            }
            f.u_far = far;
        };
        kit_rgb first = gpu();
        ASSERT_GT(count_lit(first), 15000) << l.name << ": the box must paint at least 15,000 pixels";
        for (int i = 0; i < 2; i++) {
            far += 100;
            gpu();
        }
        long before = kit_resident_kb();
        ASSERT_GT(before, 0) << "the process's resident size must be readable";
        const int frames = 8;
        for (int i = 0; i < frames; i++) {
            far += 100;
            EXPECT_TRUE(kit_rgb_equal(gpu(), first, 0, "repeated-frame"))
                << l.name << ": every frame draws the same image";
        }
        long grown = kit_resident_kb() - before;
        EXPECT_LT(grown, 8 * 1024) << l.name << ": " << frames << " more frames of " << faces.size()
                                    << " draws must not grow the process (grew by " << grown << " kB)";
    }
}
#endif

// Lines

TEST_F(GlrDos, LinesFollowTheDosLineRule)
{
    kit_dos_line_add(scene, {-250, -100, 600}, {250, -80, 600}, 30);  // shallow
    kit_dos_line_add(scene, {-100, -150, 500}, {-60, 150, 900}, 50);  // steep
    kit_dos_line_add(scene, {100, 100, 700}, {200, 0, 700}, 70);      // 45 degrees
    kit_dos_line_add(scene, {150, -150, 600}, {150, 50, 600}, 90);    // vertical
    kit_dos_line_add(scene, {-200, 130, 600}, {-20, 130, 600}, 110);  // horizontal
    kit_dos_line_add(scene, {40, -40, 500}, {40, -40, 500}, 130);     // one pixel
    // Crossing the near distance: clipped into a polygon span.
    kit_dos_line_add(scene, {-30, 20, -200}, {60, 40, 700}, 150);
    draw_all();
    check("lines", 350);
}

// The near plane and the guard band

TEST_F(GlrDos, PolygonCrossingTheNearPlane)
{
    // A floor from behind the eye to far ahead, under it: the DOS near clip
    // keeps its outline exact; the far corners lie outside the guard band.
    cam = camera(0, 60, 0, 10, -20);
    kit_dos_face floor = quad({-10000, 0, -200}, {10000, 0, -200}, {10000, 0, 5000}, {-10000, 0, 5000}, 3, 0);
    floor.uv = {{0, 64}, {15, 64}, {15, 80}, {0, 80}};
    kit_dos_face_add(scene, floor);
    kit_dos_face wall = quad({-60, 0, 130}, {120, 0, 50}, {120, 150, 50}, {-60, 150, 130}, 0, 120);
    kit_dos_face_add(scene, wall);
    opts.amb = 64;
    draw_all();
    check("near", 20000);
    EXPECT_GT(count_colour(gpu(), palette, 120), 500) << "the wall crossing the near distance is drawn";
}

TEST_F(GlrDos, TexturedPolygonCrossingTheNearPlane)
{
    cam = camera(0, 40, 0, -15, -25);
    kit_dos_tex tex = pattern();
    kit_dos_face floor = quad({-400, 0, -50}, {400, 0, -50}, {400, 0, 900}, {-400, 0, 900}, 2, 5);
    floor.uv = {{0, 128}, {128, 128}, {128, 0}, {0, 0}};
    opts.amb = 64;
    kit_dos_face_add(scene, floor);
    draw_all(&tex);
    check("near-textured", 10000);
}

// The outline table

// The first record of the table whose flags contain want (its offset), or -1.
int record_with(const std::vector<int32_t> &t, int want)
{
    for (int v = 0; v < t[0]; v++) {
        int rec = t[1 + DOS_OUTLINE_VSTRIDE * v + 3];
        if (rec >= 0 && (t[rec] & want) == want) {
            return rec;
        }
    }
    return -1;
}

// The vertex whose record is at rec (-1 when none).
int owner_of(const std::vector<int32_t> &t, int rec)
{
    for (int v = 0; v < t[0]; v++) {
        if (t[1 + DOS_OUTLINE_VSTRIDE * v + 3] == rec) {
            return v;
        }
    }
    return -1;
}

// A mapped polygon's record says which mapper its rows' values are for, and
// they follow its rows: perspective (base 5), affine (base 6); a flat polygon
// has none.
TEST_F(GlrDos, TheMappedPolygonsRowsCarryTheirMappersValues)
{
    cam = camera(0, 60, 0, 10, -20);
    struct map_case {
        float base;
        int flags; // the mapper flag expected
    };
    for (const map_case &c : {map_case{5, DOS_OUTLINE_MAP5}, map_case{6, DOS_OUTLINE_MAP6}, map_case{7, 0}}) {
        scene = kit_dos_scene();
        kit_dos_face face = ngon(4, 0, 60, 600, 80, 2, c.base);
        face.uv = {{0, 0}, {32, 0}, {32, 32}, {0, 32}};
        kit_dos_face_add(scene, face);
        kit_dos_face_add(scene, ngon(5, 0, 60, 900, 110, 0, 33));
        kit_world_frame frame;
        kit_dos_frame(frame, cam, opts);
        std::vector<int32_t> t = outline_table(scene, frame);
        int rec = record_with(t, DOS_OUTLINE_EXACT | DOS_OUTLINE_FRONT);
        ASSERT_GE(rec, 0) << "base " << c.base << ": the textured polygon's record";
        EXPECT_EQ(t[rec] & (DOS_OUTLINE_MAP5 | DOS_OUTLINE_MAP6), c.flags) << "base " << c.base;
        int rows = t[rec + 3];
        ASSERT_GT(rows, rec) << "base " << c.base << ": its rows";
        int64_t end = rows + DOS_OUTLINE_ROWHEAD + int64_t{DOS_OUTLINE_RSTRIDE} * t[rows + 3];
        if (c.flags != 0) {
            end += int64_t{DOS_OUTLINE_MSTRIDE} * t[rows + 3];
        }
        // The flat polygon's record follows (the table ends with it).
        int flat = -1;
        for (int v = 0; v < t[0]; v++) {
            int r = t[1 + DOS_OUTLINE_VSTRIDE * v + 3];
            flat = r > rec ? r : flat;
        }
        ASSERT_GT(flat, rec) << "base " << c.base << ": the flat polygon's record";
        EXPECT_EQ(t[flat] & (DOS_OUTLINE_MAP5 | DOS_OUTLINE_MAP6), 0) << "a flat polygon maps nothing";
        EXPECT_EQ(flat, end) << "base " << c.base << ": the next record starts after the mapper's rows";
    }
}

TEST_F(GlrDos, TheOutlineTableHoldsEachPolygonsOutlineAndRows)
{
    // A hexagon ahead (projected whole), a wall crossing the near distance
    // (clipped there) and a line; with exact outlines off only the line keeps
    // a record.
    cam = camera(0, 60, 0, 10, -20);
    kit_dos_face_add(scene, ngon(6, 0, 60, 600, 80, 1, 32));
    kit_dos_face_add(scene, quad({-60, 0, 130}, {120, 0, 50}, {120, 150, 50}, {-60, 150, 130}, 0, 120));
    kit_dos_line_add(scene, {-100, 50, 400}, {100, 40, 400}, 240);
    struct run {
        int exact;
        int whole, near, line; // records expected
    };
    for (const run &c : {run{1, 1, 1, 1}, run{0, 0, 0, 1}}) {
        opts.exact = c.exact;
        kit_world_frame frame;
        kit_dos_frame(frame, cam, opts);
        std::vector<int32_t> t = outline_table(scene, frame);
        ASSERT_GE(t.size(), 1u) << "the table has its vertex count";
        ASSERT_EQ(t[0], static_cast<int32_t>(scene.vtx.size())) << "one entry per stream vertex";
        int whole = record_with(t, DOS_OUTLINE_EXACT | DOS_OUTLINE_FRONT);
        int near = record_with(t, DOS_OUTLINE_EXACT | DOS_OUTLINE_NEAR);
        int line = record_with(t, DOS_OUTLINE_LINE);
        EXPECT_EQ(whole >= 0, c.whole == 1) << "exact " << c.exact << ": the hexagon projected whole";
        EXPECT_EQ(near >= 0, c.near == 1) << "exact " << c.exact << ": the wall clipped at the near distance";
        EXPECT_EQ(line >= 0, c.line == 1) << "exact " << c.exact << ": the line";
        if (whole >= 0) {
            ASSERT_EQ(t[whole + 2], 6) << "the hexagon keeps its six points";
            // Its points are its vertices' own screen positions, and its rows
            // run from the top point to the bottom one.
            int lo = INT32_MAX, hi = INT32_MIN;
            for (int k = 0; k < 6; k++) {
                const int32_t *p = &t[whole + DOS_OUTLINE_HEAD + DOS_OUTLINE_PSTRIDE * k];
                lo = std::min(lo, p[1]);
                hi = std::max(hi, p[1]);
            }
            int rows = t[whole + 3];
            ASSERT_GT(rows, whole) << "the hexagon's rows follow its points";
            EXPECT_EQ(t[rows], lo) << "the top row is the smallest point row";
            EXPECT_EQ(t[rows + 1], hi) << "the bottom row is the largest point row";
            EXPECT_EQ(t[rows + 3], std::clamp(H - 1, lo, hi) - std::clamp(0, lo, hi) + 1)
                << "the rows a fragment on screen can meet are kept";
            const int32_t *mid = &t[rows + DOS_OUTLINE_ROWHEAD + DOS_OUTLINE_RSTRIDE * ((hi - lo) / 2)];
            EXPECT_LT(mid[0], mid[1]) << "the middle row's left edge lies left of its right edge";
            // Every vertex of its four triangles carries the hexagon's values
            // for the vertex stage: its first vertex, six outline vertices,
            // their farthest and nearest z and (all lying beyond the near
            // distance) their mean z.
            int fs = owner_of(t, whole);
            int32_t zmax = INT32_MIN, zmin = INT32_MAX;
            int64_t zsum = 0;
            for (int k = 0; k < 6; k++) {
                int32_t z = t[whole + DOS_OUTLINE_HEAD + DOS_OUTLINE_PSTRIDE * k + 5];
                zmax = std::max(zmax, z);
                zmin = std::min(zmin, z);
                zsum += z;
            }
            ASSERT_GT(zmin, std::max(cam.near_q, 4)) << "the hexagon lies beyond the near distance";
            int owned = 0;
            for (int v = 0; v < t[0]; v++) {
                const int32_t *e = &t[1 + DOS_OUTLINE_VSTRIDE * v];
                if (e[4] != fs) {
                    continue;
                }
                owned++;
                EXPECT_EQ(e[5], 6) << "vertex " << v << ": the outline's vertex count";
                EXPECT_EQ(e[6], zmax) << "vertex " << v << ": the farthest z";
                EXPECT_EQ(e[7], zmin) << "vertex " << v << ": the nearest z";
                EXPECT_EQ(e[8], static_cast<int32_t>(zsum / 6)) << "vertex " << v << ": the painter key's mean z";
            }
            EXPECT_EQ(owned, 12) << "the hexagon's four triangles name it as their polygon";
        }
        if (near >= 0) {
            int n = t[near + 2];
            ASSERT_GE(n, 3) << "the clipped wall keeps at least three points";
            const int32_t *e = &t[1 + DOS_OUTLINE_VSTRIDE * owner_of(t, near)];
            EXPECT_EQ(e[5], 4) << "the wall's outline has its four vertices";
            EXPECT_LT(e[7], t[near + 1]) << "the wall's nearest vertex lies before the near distance";
            EXPECT_GE(e[6], t[near + 1]) << "the wall's farthest vertex lies beyond it";
            for (int k = 0; k < n; k++) {
                EXPECT_GE(t[near + DOS_OUTLINE_HEAD + DOS_OUTLINE_PSTRIDE * k + 5], t[near + 1])
                    << "point " << k << " of the clipped wall lies at or beyond the near distance";
            }
        }
    }
}

TEST_F(GlrDos, PolygonsBesideTheScreenKeepNoRowsAndPaintNothingOnIt)
{
    // Hexagons a column or two left and right of the screen, whose widened
    // triangles reach onto it, and a wall crossing the near distance far to
    // the left, whose covering triangle spans the screen's first columns:
    // their records keep no rows, and the picture is the DOS one.
    kit_dos_face_add(scene, ngon(6, 0, 0, 500, 80, 0, 50));
    kit_dos_face_add(scene, ngon(6, -497.5f, 0, 500, 30, 0, 70));
    kit_dos_face_add(scene, ngon(6, 494.6f, 0, 500, 30, 1, 80));
    kit_dos_face wall = quad({-300, -50, -100}, {-300, -50, 200}, {-300, 50, 200}, {-300, 50, -100}, 0, 90);
    kit_dos_face_add(scene, wall);
    std::reverse(wall.p.begin(), wall.p.end());
    kit_dos_face_add(scene, wall);
    draw_all();
    check("beside", 1000);
    kit_world_frame frame;
    kit_dos_frame(frame, cam, opts);
    std::vector<int32_t> t = outline_table(scene, frame);
    ASSERT_GE(t.size(), 1u) << "the table has its vertex count";
    int rowless = 0, rowless_near = 0;
    for (int v = 0; v < t[0]; v++) {
        int rec = t[1 + DOS_OUTLINE_VSTRIDE * v + 3];
        if (rec < 0 || t[rec + 3] >= 0) {
            continue;
        }
        rowless++;
        rowless_near += (t[rec] & DOS_OUTLINE_NEAR) != 0;
        int32_t lo = INT32_MAX, hi = INT32_MIN;
        for (int k = 0; k < t[rec + 2]; k++) {
            lo = std::min(lo, t[rec + DOS_OUTLINE_HEAD + DOS_OUTLINE_PSTRIDE * k]);
            hi = std::max(hi, t[rec + DOS_OUTLINE_HEAD + DOS_OUTLINE_PSTRIDE * k]);
        }
        EXPECT_TRUE(hi <= -2 || lo >= cam.width + 1) << "the record at " << rec << " lies beside the screen ("
                                                      << lo << ".." << hi << ")";
        EXPECT_TRUE(hi >= -3 || lo <= cam.width + 2 || (t[rec] & DOS_OUTLINE_NEAR) != 0)
            << "the hexagon at " << rec << " lies within a few columns of the screen (" << lo << ".." << hi << ")";
    }
    EXPECT_EQ(rowless, 4) << "both hexagons beside the screen and both sides of the wall keep no rows";
    EXPECT_EQ(rowless_near, 2) << "the wall is clipped at the near distance";
}

// The painter's ranks

TEST_F(GlrDos, RanksDecideTheOrderAndHidePolygons)
{
    // Listed in the stream far to near but ranked the other way round: the
    // far square is painted last and so covers the near one; the third is
    // not painted at all; the point is ranked in front of both.
    int a = kit_dos_face_add(scene, ngon(4, -40, 0, 1200, 300, 0, 50));
    int b = kit_dos_face_add(scene, ngon(4, 40, 20, 500, 60, 0, 90));
    int c = kit_dos_face_add(scene, ngon(3, 150, 90, 500, 40, 0, 130));
    int p = kit_dos_point_add(scene, {30, 20, 500}, 250);
    int l = kit_dos_line_add(scene, {-100, -50, 400}, {100, -60, 400}, 240);
    scene.ranks[b] = 0.9f;
    scene.ranks[a] = 0.5f;
    scene.ranks[c] = 3.0f;
    scene.ranks[p] = 0.1f;
    scene.ranks[l] = 0.95f;
    opts.dlist = 1;
    draw_all();
    check("ranks", 3000);
    EXPECT_EQ(count_colour(gpu(), palette, 130), 0) << "a polygon ranked above 2.5 produces no fragments";
    kit_rgb got = gpu();
    int x = 160 + static_cast<int>(std::lround(40 * 173.2 / 500)), y = 100 - static_cast<int>(std::lround(20 * 173.2 / 500));
    EXPECT_EQ(dos_px(got, x, y)[0], palette[50 * 3]) << "the far square, ranked nearer, covers the near one";
}

TEST_F(GlrDos, BackFacesAreNotDrawn)
{
    kit_dos_face front = ngon(4, -100, 0, 600, 80, 0, 60);
    kit_dos_face back = ngon(4, 100, 0, 600, 80, 0, 61);
    std::reverse(back.p.begin(), back.p.end());
    kit_dos_face_add(scene, front);
    kit_dos_face_add(scene, back);
    draw_all();
    check("back", 1000);
    kit_rgb got = gpu();
    EXPECT_EQ(dos_px(got, 160 + 29, 100)[0], 0) << "the clockwise face turns its back on the eye";
}

// Outside the dos look

// The small programs

// The face of each case in a scene of its own: the program the renderer picks
// for its triangles, all of them one run.
TEST_F(GlrDos, EachRunOfTrianglesTakesTheProgramOfItsKind)
{
    kit_dos_face textured = ngon(4, 0, 0, 600, 100, 2, 5);
    textured.uv = {{0, 0}, {32, 0}, {32, 32}, {0, 32}};
    // From behind the eye to far ahead: with painter's order off nothing
    // near-clips it, and the GPU's near plane cuts it.
    kit_dos_face floor = quad({-10000, 0, -200}, {10000, 0, -200}, {10000, 0, 5000}, {-10000, 0, 5000}, 3, 0);
    struct route_case {
        const char *what;
        kit_dos_face face; // a line when its colour kind is 5
        int order, exact, tc, shade;
        int want;
    };
    const route_case cases[] = {
        {"flat", ngon(5, 0, 0, 600, 100, 0, 40), 1, 1, 0, 0, RB_PROGRAM_DOS_FLAT},
        {"shaded", ngon(5, 0, 0, 600, 100, 1, 64), 1, 1, 0, 0, RB_PROGRAM_DOS_FLAT},
        {"shaded, true colour", ngon(5, 0, 0, 600, 100, 1, 64), 1, 1, 1, 0, RB_PROGRAM_DOS_FLAT_TC},
        {"textured", textured, 1, 1, 0, 0, RB_PROGRAM_DOS_TEX},
        {"textured, true colour", textured, 1, 1, 1, 0, RB_PROGRAM_DOS_TEX_TC},
        {"Gouraud", ngon(6, 0, 0, 600, 100, 3, 0), 1, 1, 0, 0, RB_PROGRAM_DOS_GOURAUD},
        {"Gouraud, true colour", ngon(6, 0, 0, 600, 100, 3, 0), 1, 1, 1, 0, RB_PROGRAM_DOS_GOURAUD},
        {"unlit texture", ngon(4, 0, 0, 600, 100, 4, 0), 1, 1, 0, 0, RB_PROGRAM_DOS_UNLIT},
        {"unlit texture, true colour", ngon(4, 0, 0, 600, 100, 4, 0), 1, 1, 1, 0, RB_PROGRAM_DOS_UNLIT_TC},
        {"line", ngon(3, 0, 0, 600, 100, 5, 30), 1, 1, 0, 0, RB_PROGRAM_DOS_LINE},
        {"wireframe or shadow", ngon(5, 0, 0, 600, 100, 1, 64), 1, 1, 0, 1, RB_PROGRAM_WORLD_DOS},
        {"near-clipped floor", floor, 1, 1, 0, 0, RB_PROGRAM_DOS_GOURAUD},
        {"floor across the GPU's near plane", floor, 0, 1, 0, 0, RB_PROGRAM_WORLD_DOS},
        {"Gouraud with the exact switch off", ngon(6, 0, 0, 600, 100, 3, 0), 1, 0, 0, 0, RB_PROGRAM_WORLD_DOS},
        {"flat with the exact switch off", ngon(5, 0, 0, 600, 100, 0, 40), 1, 0, 0, 0, RB_PROGRAM_DOS_FLAT},
    };
    cam = camera(0, 60, 0, 10, -20);
    for (const route_case &c : cases) {
        scene = kit_dos_scene();
        if (c.face.colour[0] == 5) {
            kit_dos_line_add(scene, c.face.p[0], c.face.p[1], 30);
        } else {
            kit_dos_face_add(scene, c.face);
        }
        opts.order = c.order;
        opts.exact = c.exact;
        opts.tc = c.tc;
        kit_world_frame frame;
        kit_dos_frame(frame, cam, opts);
        std::vector<int32_t> t = outline_table(scene, frame);
        std::vector<glr_vertex> v = layer_stream(scene);
        int n = static_cast<int>(v.size());
        glr_dos_route route = {v.data(), n, t.data(), static_cast<int>(t.size()), 1, c.exact, c.tc, 0, c.shade};
        int program = -1;
        EXPECT_EQ(dos_program_run(&route, 0, n, &program), n) << c.what << ": one run of all its triangles";
        EXPECT_EQ(program, c.want) << c.what;
        if (c.want != RB_PROGRAM_WORLD_DOS && c.face.colour[0] != 5) {
            // The same triangles with a high-colour edge code (the whole program holds their depth).
            for (glr_vertex &q : v) {
                uint32_t e = glr_edge_code(q.edge);
                q.edge = glr_edge_float(static_cast<int64_t>(301) * 65536 + e % 65536);
            }
            dos_program_run(&route, 0, n, &program);
            EXPECT_EQ(program, RB_PROGRAM_WORLD_DOS) << c.what << " with a high-colour edge code";
        }
        int kind = c.face.colour[0];
        if (c.want != RB_PROGRAM_WORLD_DOS && (kind == 1 || kind == 2)) {
            // The lit programs take the light from the vertex stage: a first vertex without a normal
            // (the fragments would light by the interpolated normal) or a screen quad's takes the whole
            // program; without a normal at any vertex (full light) the same one.
            std::vector<glr_vertex> w = layer_stream(scene);
            route.v = w.data();
            ASSERT_NE(w[0].normal[0] != 0.0f || w[0].normal[1] != 0.0f || w[0].normal[2] != 0.0f, false) << c.what;
            glr_vertex keep = w[0];
            w[0].normal[0] = w[0].normal[1] = w[0].normal[2] = 0.0f;
            dos_program_run(&route, 0, n, &program);
            EXPECT_EQ(program, RB_PROGRAM_WORLD_DOS) << c.what << ", first vertex without a normal";
            // Vertices with normals of their own: the vertex stage may cull the first vertex (then it
            // carries no light) and keep the others, so the fragments light the triangle.
            w[0] = keep;
            w[1].normal[0] = w[1].normal[0] == 0.0f ? 1.0f : -w[1].normal[0];
            dos_program_run(&route, 0, n, &program);
            EXPECT_EQ(program, RB_PROGRAM_WORLD_DOS) << c.what << ", vertices with different normals";
            for (glr_vertex &q : w) {
                q.normal[0] = q.normal[1] = q.normal[2] = 0.0f;
            }
            dos_program_run(&route, 0, n, &program);
            EXPECT_EQ(program, c.want) << c.what << " without normals";
            w = layer_stream(scene);
            route.v = w.data();
            uint32_t e = glr_edge_code(keep.edge);
            w[0].edge = glr_edge_float(static_cast<int64_t>(e / 65536) * 65536 + (e % 65536) / 2048 * 2048 + 1024);
            dos_program_run(&route, 0, n, &program);
            EXPECT_EQ(program, RB_PROGRAM_WORLD_DOS) << c.what << ", first vertex a screen quad's";
        }
    }
    // Without the dos colours (u_dos 0) the shading program, for the horizon
    // band (with u_dos 0 or 1) its own; without a layer stream the whole one.
    glr_dos_route off = {nullptr, 0, nullptr, 0, 0, 1, 0, 0, 0};
    int program = -1;
    EXPECT_EQ(dos_program_run(&off, 0, 30, &program), 30) << "u_dos 0: one run";
    EXPECT_EQ(program, RB_PROGRAM_DOS_SHADE) << "u_dos 0 shades as the world program";
    off.dos = 1;
    dos_program_run(&off, 0, 30, &program);
    EXPECT_EQ(program, RB_PROGRAM_WORLD_DOS) << "a draw without a layer stream takes the whole program";
    off.horizon = 1;
    EXPECT_EQ(dos_program_run(&off, 0, 30, &program), 30) << "the horizon band: one run";
    EXPECT_EQ(program, RB_PROGRAM_DOS_HORIZON) << "the horizon band takes its own program";
    off.dos = 0;
    dos_program_run(&off, 0, 30, &program);
    EXPECT_EQ(program, RB_PROGRAM_DOS_HORIZON) << "the horizon band with u_dos 0 as well";
}

// A frame of every colour kind, in palette mode and true colour, drawn in
// runs through the small programs and drawn whole by the program that holds
// every path: the same bytes. Runs split where the kind changes, not between
// flat and shaded faces.
TEST_F(GlrDos, TheSmallProgramsDrawAsTheWholeProgram)
{
    kit_dos_tex tex = pattern();
    opts.amb = 20;
    for (int tc = 0; tc < 2; tc++) {
        scene = kit_dos_scene();
        draws.clear();
        opts.tc = tc;
        kit_dos_face_add(scene, ngon(4, -150, 70, 400, 45, 0, 40));
        kit_dos_face_add(scene, ngon(5, -50, 70, 400, 45, 1, 64));
        kit_dos_face gouraud = ngon(6, 50, 70, 400, 45, 3, 0);
        gouraud.uv = {{0, 64}, {15, 64}, {3, 80}, {15, 96}, {8, 96}, {2, 70}};
        kit_dos_face_add(scene, gouraud);
        kit_dos_line_add(scene, {100, 40, 400}, {190, 100, 420}, 90);
        kit_dos_point_add(scene, {-190, 110, 400}, 41);
        draw_all();
        int k = 0;
        for (float kind : {2.0f, 4.0f}) {
            for (float base : {5.0f, 6.0f}) {
                kit_dos_face f = ngon(4, -150 + 100 * static_cast<float>(k), -60, 400, 45, kind, base);
                f.uv = {{0, 0}, {32, 0}, {32, 32}, {0, 32}};
                kit_dos_face_add(scene, f);
                k++;
            }
        }
        draw_all(&tex);
        kit_rgb want;
        {
            whole = true;
            want = gpu();
            whole = false;
        }
        ASSERT_GE(count_lit(want), 5000) << "every face paints (true colour " << tc << ")";
        kit_rgb got = gpu();
        EXPECT_TRUE(kit_rgb_equal(got, want, 0, tc ? "small-programs-tc" : "small-programs"));
        kit_world_frame frame;
        kit_dos_frame(frame, cam, opts);
        std::vector<int32_t> t = outline_table(scene, frame);
        std::vector<glr_vertex> v = layer_stream(scene);
        glr_dos_route route = {v.data(), static_cast<int>(v.size()), t.data(), static_cast<int>(t.size()),
                               1, 1, tc, 0, 0};
        std::vector<int> programs;
        for (const kit_dos_draw &d : draws) {
            for (int i = d.first; i < d.first + d.count;) {
                int p = -1;
                i = dos_program_run(&route, i, d.first + d.count, &p);
                programs.push_back(p);
            }
        }
        const std::vector<int> palette_runs = {RB_PROGRAM_DOS_FLAT, RB_PROGRAM_DOS_GOURAUD, RB_PROGRAM_DOS_LINE,
                                               RB_PROGRAM_DOS_FLAT, RB_PROGRAM_DOS_TEX, RB_PROGRAM_DOS_UNLIT};
        const std::vector<int> tc_runs = {RB_PROGRAM_DOS_FLAT_TC, RB_PROGRAM_DOS_GOURAUD, RB_PROGRAM_DOS_LINE,
                                          RB_PROGRAM_DOS_FLAT_TC, RB_PROGRAM_DOS_TEX_TC, RB_PROGRAM_DOS_UNLIT_TC};
        EXPECT_EQ(programs, tc ? tc_runs : palette_runs) << "the runs and their programs (true colour " << tc << ")";
    }
}

// Vertices with normals of their own (models that store them): the vertex
// stage culls each vertex by its own normal and lights only those it keeps,
// so a triangle whose first vertex turns its back while the others face the
// eye is drawn from a vertex without a light, and the fragments light it.
TEST_F(GlrDos, TrianglesWithACulledFirstVertexDrawAsTheWholeProgram)
{
    opts.amb = 20;
    opts.light[0] = 60;
    opts.light[1] = -40;
    for (int tc = 0; tc < 2; tc++) {
        scene = kit_dos_scene();
        draws.clear();
        opts.tc = tc;
        kit_dos_face_add(scene, ngon(4, 0, 0, 300, 90, 1, 64));
        for (int k = 0; k < 3; k++) {
            scene.vtx[0].normal[k] = -scene.vtx[0].normal[k];
        }
        draw_all();
        whole = true;
        kit_rgb want = gpu();
        whole = false;
        ASSERT_GE(count_lit(want), 2000) << "the face paints (true colour " << tc << ")";
        kit_rgb got = gpu();
        EXPECT_TRUE(kit_rgb_equal(got, want, 0, tc ? "culled-first-tc" : "culled-first"));
    }
}

TEST_F(GlrDos, WorldPathOutsideTheDosLook)
{
    // With u_dos 0 the program shades as the world program: a textured,
    // unlit triangle takes its texel times the tint.
    kit_dos_face f = ngon(3, 0, 0, 600, 150, 2, 5);
    kit_dos_face_add(scene, f);
    int vb = rb_buf_new();
    rb_buf_data(vb, scene.vtx.data(), scene.vtx.size() * sizeof(kit_dos_vtx));
    int target = rb_target_new(W, H, 1);
    rb_target(target);
    rb_viewport(0, 0, W, H);
    const float black[4] = {0, 0, 0, 1};
    rb_clear(black, 1, 1);
    rb_depth_test(1);
    rb_vertex(0, vb, 0);
    rb_vertex(1, 0, 0);
    rb_vertex(2, 0, 0);
    rb_storage(vb);
    rb_storage_aux(0);
    int tex = rb_image(4, 4, rb_solid(4, 4, 200, 100, 40));
    rb_texture(0, tex);
    // The whole program and the one for draws outside the dos colours.
    for (int program : {RB_PROGRAM_WORLD_DOS, RB_PROGRAM_DOS_SHADE}) {
        rb_clear(black, 1, 1);
        rb_program(program);
        kit_world_frame frame;
        kit_dos_frame(frame, cam, opts);
        frame.u_dos = 0;
        rb_uniforms(0, &frame, sizeof frame);
        kit_world_draw d;
        kit_dos_draw_block(d, 0, 0, 4, 4);
        d.u_tint[1] = 0.5f;
        rb_uniforms(1, &d, sizeof d);
        rb_draw(0, static_cast<int>(scene.vtx.size()));
        kit_rgb got = rb_read(0, 0, W, H);
        const uint8_t *c = dos_px(got, 160, 100);
        EXPECT_EQ(c[0], 200) << "red of the texel (program " << program << ")";
        EXPECT_NEAR(c[1], 50, 1) << "green of the texel times the tint 0.5 (program " << program << ")";
        EXPECT_EQ(c[2], 40) << "blue of the texel (program " << program << ")";
    }
    rb_tex_delete(tex);
    rb_tex_delete(target);
    rb_buf_delete(vb);
}

// The debug program

TEST_F(GlrDos, DebugProgramShowsTheProjectionError)
{
    kit_dos_face f = ngon(4, 0, 0, 600, 120, 3, 0);
    f.uv = {{0, 64}, {15, 64}, {3, 80}, {15, 96}};
    kit_dos_face_add(scene, f);
    kit_dos_face g = ngon(4, 0, 0, 400, 30, 3, 0);
    g.texsel = 0; // no fan start: grey
    kit_dos_face_add(scene, g);
    draw_all();
    program = RB_PROGRAM_WORLD_DOSDBG;
    kit_rgb got = gpu();
    const uint8_t *c = dos_px(got, 160 + 18, 100);
    EXPECT_EQ(c[2], 255) << "the DOS and GPU positions agree within 3 pixels: blue on";
    EXPECT_NEAR(c[0], 128, 4) << "red shows the x offset around mid grey";
    EXPECT_NEAR(c[1], 128, 4) << "green shows the y offset around mid grey";
    const uint8_t *m = dos_px(got, 160, 100);
    EXPECT_EQ(m[0], 128) << "a Gouraud polygon without a fan start is grey";
    EXPECT_EQ(m[2], 128) << "a Gouraud polygon without a fan start is grey";
}

} // namespace
