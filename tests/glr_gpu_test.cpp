// The world renderer on the software Vulkan, offscreen at 320 x 200: flat-coloured boxes seen from
// orthographic views of the units only, checked at their face centres, and the edge code of a polygon
// as the shaders receive it (probe shaders in place of the world program).
#include "glr_fixture.h"
#include "kit_fs.h"
#include "rb_fixture.h"

// kz7_spv_glr_probe_vs/fs and their MSL text, compiled from tests/shaders.
#include "glr_probe_code.h"

#include <cmath>
#include <string>
#include <vector>

namespace
{

const int W = 320, H = 200;
const double PI = 3.14159265358979;

// Palette entry i: a colour of its own for every face of both boxes.
std::vector<uint8_t> face_palette()
{
    std::vector<uint8_t> p(768, 0);
    for (int i = 1; i < 16; i++) {
        p[3 * i] = static_cast<uint8_t>(20 * i);
        p[3 * i + 1] = static_cast<uint8_t>(250 - 15 * i);
        p[3 * i + 2] = static_cast<uint8_t>((37 * i) & 255);
    }
    return p;
}

// Box b's faces in the kit's order (-x, +x, -y, +y, -z, +z) take palette entries 1 + 6b + face.
kit_wtb_object coloured_box(int b)
{
    kit_wtb_object o = kit_wtb_box("box", 100);
    for (size_t f = 0; f < o.faces.size(); f++) {
        o.faces[f].attr = static_cast<uint16_t>((1 + 6 * b + static_cast<int>(f)) << 4);
    }
    return o;
}

struct face_ref {
    int box, face;
};

struct box_view {
    const char *what;
    float yaw, pitch;
    std::vector<face_ref> visible; // faces whose centres must show their colour
};

// The units only, orthographic, 1,000 units wide, orbiting the origin at a distance of 3,000.
glr_view ortho_units_view(float yaw, float pitch)
{
    glr_view v;
    glr_default_view(&v);
    v.units_only = 1;
    v.ortho_width = 1000;
    v.has_target = 1;
    v.distance = 3000;
    v.yaw = yaw;
    v.pitch = pitch;
    return v;
}

// Where a world point lands in the 320 x 200 orthographic view of 1,000 units
// around the origin: pixel column and row from the bottom.
void project(const box_view &v, const double p[3], double *px, double *py)
{
    double yaw = v.yaw * PI / 180, pitch = v.pitch * PI / 180;
    // The orbit eye's direction (z negated frame) and the look_at axes.
    double dir[3] = {std::sin(yaw) * std::cos(pitch), std::sin(pitch), std::cos(yaw) * std::cos(pitch)};
    double f[3] = {-dir[0], -dir[1], -dir[2]};
    double s[3] = {-f[2], 0, f[0]};
    double sl = std::sqrt(s[0] * s[0] + s[2] * s[2]);
    s[0] /= sl;
    s[2] /= sl;
    double u[3] = {s[1] * f[2] - s[2] * f[1], s[2] * f[0] - s[0] * f[2], s[0] * f[1] - s[1] * f[0]};
    double g[3] = {p[0], p[1], -p[2]};
    double x = s[0] * g[0] + s[1] * g[1] + s[2] * g[2];
    double y = u[0] * g[0] + u[1] * g[1] + u[2] * g[2];
    *px = W / 2.0 + x * W / 1000.0;
    *py = H / 2.0 + y * W / 1000.0;
}

TEST(GlrGpuBoxes, FaceCentresShowTheirFlatColoursInOrthographicViews)
{
    std::string why = rb_start();
    RB_NEED_GPU(why);
    glr_renderer *r = glr_create();
    ASSERT_NE(r, nullptr) << "renderer created";
    std::vector<uint8_t> pal = face_palette();
    const glr_image *images[256] = {};
    glr_parts units;
    units.add(coloured_box(0)).pos[0] = -250; // box 0 on the left (world x -250)
    units.add(coloured_box(1)).pos[0] = 250;
    ASSERT_EQ(glr_set_actors(r, units.list(), pal.data(), images, 0, 0), 0) << "units built";

    const box_view views[] = {
        {"from the front (world -z side)", 0, 0, {{0, 4}, {1, 4}}},
        {"from the back", 180, 0, {{0, 5}, {1, 5}}},
        {"from +x: box 1 hides box 0", 90, 0, {{1, 1}}},
        {"from above and in front", 0, 60, {{0, 3}, {1, 3}, {0, 4}, {1, 4}}},
    };
    const double centre_of[6][3] = {{-100, 0, 0}, {100, 0, 0}, {0, -100, 0}, {0, 100, 0}, {0, 0, -100}, {0, 0, 100}};
    for (const box_view &bv : views) {
        glr_view v = ortho_units_view(bv.yaw, bv.pitch);
        rb_frame(W, H);
        rb_target(0);
        ASSERT_EQ(glr_draw(r, &v, W, H), 0) << bv.what;
        kit_rgb got = rb_read(0, 0, W, H);
        kit_rgb want = kit_rgb_fill(W, H, 0, 0, 0);
        bool ok = true;
        for (const face_ref &f : bv.visible) {
            double c[3] = {centre_of[f.face][0] + (f.box ? 250 : -250), centre_of[f.face][1], centre_of[f.face][2]};
            double px, py;
            project(bv, c, &px, &py);
            int x = static_cast<int>(std::floor(px)), y = static_cast<int>(std::floor(py));
            int e = 1 + 6 * f.box + f.face;
            kit_rgb_rect(want, x - 1, y - 1, 3, 3, pal[3 * e], pal[3 * e + 1], pal[3 * e + 2]);
            const uint8_t *p = kit_rgb_at(got, x, y);
            bool same = p[0] == pal[3 * e] && p[1] == pal[3 * e + 1] && p[2] == pal[3 * e + 2];
            EXPECT_TRUE(same) << bv.what << ": box " << f.box << " face " << f.face << " at (" << x << ", " << y
                              << ") shows (" << int(p[0]) << ", " << int(p[1]) << ", " << int(p[2])
                              << "), expected palette entry " << e;
            ok = ok && same;
        }
        const uint8_t *corner = kit_rgb_at(got, 2, 2);
        EXPECT_TRUE(corner[0] == 0 && corner[1] == 0 && corner[2] == 0) << bv.what << ": the units-only clear is black";
        if (!ok) {
            std::string dir = kit_tmpdir(bv.what);
            kit_write_ppm(dir + "/actual.ppm", got);
            kit_write_ppm(dir + "/expected.ppm", want);
            ADD_FAILURE() << "images written to " << dir << " (expected: the checked points)";
        }
    }
    glr_destroy(r);
    rb_quit();
}

// The probe table: the world program's two shaders replaced by the probes.
struct probe_table {
    rb_shader_blob rows[RB_SHADER_COUNT];
    probe_table()
    {
        for (int i = 0; i < RB_SHADER_COUNT; i++) {
            rows[i] = rb_shader_blobs[i];
        }
        rows[0].spirv = kz7_spv_glr_probe_vs;
        rows[0].spirv_size = kz7_spv_glr_probe_vs_size;
        rows[0].msl = reinterpret_cast<const char *>(kz7_msl_glr_probe_vs);
        rows[0].msl_size = kz7_msl_glr_probe_vs_size;
        rows[1].spirv = kz7_spv_glr_probe_fs;
        rows[1].spirv_size = kz7_spv_glr_probe_fs_size;
        rows[1].msl = reinterpret_cast<const char *>(kz7_msl_glr_probe_fs);
        rows[1].msl_size = kz7_msl_glr_probe_fs_size;
    }
};

TEST(GlrGpuEdge, AnOddCodeAboveTwoToThe24ReachesTheShadersExactly)
{
    static probe_table table;
    rb_shader_table = table.rows;
    std::string why = rb_start();
    if (!why.empty()) {
        rb_shader_table = rb_shader_blobs;
    }
    RB_NEED_GPU(why);
    glr_renderer *r = glr_create();
    ASSERT_NE(r, nullptr) << "renderer created";
    tex_image *qv[256] = {};
    r->qv_table = qv; // the high-colour look
    std::vector<uint8_t> pal = face_palette();
    const glr_image *images[256] = {};
    // A kind-1 face of a Quorvane part, its stored normal along (B - A) x (C - A): front-facing.
    glr_parts units;
    mech3d_part &part = units.add(ko("q", {kv(-300, -300, 0), kv(-300, 300, 0), kv(300, -300, 0)},
                                     {kf({0, 1, 2}, 0x1230, 0, 0, -1)}),
                                  KIT_WTB_QUORVANE);
    part.qv_ready = 1;
    ASSERT_EQ(glr_set_actors(r, units.list(), pal.data(), images, 0, 0), 0) << "units built";
    // High part 300 + 1 (front-facing); low: the Quorvane bit 256, bit 512 (a plain kind-1 face of a
    // Quorvane part), fan code 7 at corner 0.
    const uint32_t code = (301u << 16) + 512 + 256 + 21;
    ASSERT_GT(code, 1u << 24) << "above 2^24";
    ASSERT_EQ(code & 1, 1u) << "odd";

    glr_view v = ortho_units_view(0, 0);
    rb_frame(W, H);
    rb_target(0);
    glr_draw(r, &v, W, H);
    kit_rgb got = rb_read(0, 0, W, H);
    // The triangle covers the lower left of the view's centre.
    const uint8_t *p = kit_rgb_at(got, W / 2 - 20, H / 2 - 20);
    EXPECT_FALSE(p[0] == 255 && p[1] == 0 && p[2] == 255) << "the vertex stream read as storage holds the same code";
    EXPECT_EQ(p[0], code & 255) << "edge code bits 0-7 (the odd bit)";
    EXPECT_EQ(p[1], (code >> 8) & 255) << "edge code bits 8-15";
    EXPECT_EQ(p[2], (code >> 16) & 255) << "edge code bits 16-23";
    if (p[0] != (code & 255)) {
        std::string dir = kit_tmpdir("edge");
        kit_write_ppm(dir + "/actual.ppm", got);
        ADD_FAILURE() << "image written to " << dir;
    }
    glr_destroy(r);
    rb_quit();
    rb_shader_table = rb_shader_blobs;
}

} // namespace
