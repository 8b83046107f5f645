// Tests of the software frame: buffers, palette widening, shade tables, the
// model rasteriser and the PPM writer (read back by ImageMagick).
#include "render.h"

#include "kit_fs.h"
#include "wtb.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cstring>
#include <string>
#include <vector>

namespace
{

// The zeroed frame lets the destructor run even if r_init was not reached. A failed ASSERT returns
// from the test body at once, and the buffers are still freed here.
struct frame_guard {
    r_frame f = {};
    ~frame_guard() { r_free(&f); }
};

TEST(RenderFrame, InitClearAndFree)
{
    frame_guard g;
    ASSERT_EQ(r_init(&g.f, 5, 3), 0) << "a 5 x 3 frame";
    EXPECT_EQ(g.f.width, 5) << "width";
    EXPECT_EQ(g.f.height, 3) << "height";
    ASSERT_NE(g.f.colour, nullptr) << "colour buffer";
    ASSERT_NE(g.f.depth, nullptr) << "depth buffer";
    EXPECT_EQ(g.f.shade.index[7 * 256 + 200], 200) << "the shade table starts as the identity";
    EXPECT_EQ(g.f.palette.rgb[100], 0) << "the palette starts zeroed";
    // The colour is cut to its low byte: 0x1ab leaves 0xab in the 15 bytes of 5 x 3 pixels.
    r_clear(&g.f, 0x1ab);
    for (int i = 0; i < 15; i++) {
        EXPECT_EQ(g.f.colour[i], 0xab) << "colour byte " << i;
        EXPECT_EQ(g.f.depth[i], FLT_MAX) << "depth " << i;
    }
    r_free(&g.f);
    EXPECT_EQ(g.f.colour, nullptr) << "freed colour buffer";
    EXPECT_EQ(g.f.depth, nullptr) << "freed depth buffer";
    r_free(&g.f);
    r_free(nullptr);

    // A zero side, a negative side and 32,768 x 32,768 = 2^30 pixels are refused. f has no
    // initialiser, so the null colour checked below rests on r_init even when it fails.
    for (auto [w, h] : {std::pair{0, 4}, {4, -1}, {1 << 15, 1 << 15}}) {
        r_frame f;
        EXPECT_EQ(r_init(&f, w, h), -1) << w << " x " << h << " is refused";
        EXPECT_EQ(f.colour, nullptr) << "nothing allocated for " << w << " x " << h;
    }
}

TEST(RenderFrame, PaletteWideningAndShadeTables)
{
    frame_guard g;
    ASSERT_EQ(r_init(&g.f, 1, 1), 0) << "a 1 x 1 frame";
    std::vector<uint8_t> pal(800, 0);
    // Widening keeps the low six bits and fills the two new low bits from the top two: (v << 2) |
    // (v >> 4). So 16 gives 64 + 1 = 65 and 63 gives 252 + 3 = 255, while 64 loses its high bit
    // and gives 0.
    const struct {
        uint8_t v, wide;
    } widen[] = {{0, 0}, {1, 4}, {15, 60}, {16, 65}, {32, 130}, {48, 195}, {63, 255}, {64, 0}, {255, 255}};
    // The palette is the last 768 bytes of the payload.
    for (size_t i = 0; i < sizeof widen / sizeof widen[0]; i++) {
        pal[32 + i] = widen[i].v;
    }
    ASSERT_EQ(r_set_palette(&g.f, pal.data(), 800), 0) << "an 800-byte PAL payload";
    for (size_t i = 0; i < sizeof widen / sizeof widen[0]; i++) {
        EXPECT_EQ(g.f.palette.rgb[i], widen[i].wide) << "6-bit " << int(widen[i].v);
    }
    // Taking this buffer would turn rgb[0] from 0 into 255, so rgb[0] shows that a refused palette
    // leaves the old one in place.
    std::vector<uint8_t> other(768, 63);
    EXPECT_EQ(r_set_palette(&g.f, other.data(), 767), -1) << "a 767-byte palette is refused";
    EXPECT_EQ(g.f.palette.rgb[6], 255) << "and changes nothing";
    EXPECT_EQ(g.f.palette.rgb[0], 0) << "and changes nothing";

    std::vector<uint8_t> luma(5000);
    for (size_t i = 0; i < luma.size(); i++) {
        // Multiples of 3 cut to a byte tell offsets apart: the last 4,096 bytes start at 5,000 -
        // 4,096 = 904, where the value is 2,712 mod 256 = 152, not the 0 at offset 0.
        luma[i] = static_cast<uint8_t>(i * 3);
    }
    EXPECT_EQ(r_set_shade_table(&g.f, luma.data(), 4095), -1) << "a short shade table is refused";
    EXPECT_EQ(g.f.shade.index[300], 300 & 255) << "and the identity stays";
    ASSERT_EQ(r_set_shade_table(&g.f, luma.data(), 5000), 0) << "a 5,000-byte LUMA payload";
    EXPECT_EQ(g.f.shade.index[0], luma[904]) << "the table is the last 4,096 bytes";
    EXPECT_EQ(g.f.shade.index[4095], luma[4999]) << "the table is the last 4,096 bytes";
}

TEST(RenderFrame, PpmWrittenAndReadBackByImageMagick)
{
    frame_guard g;
    ASSERT_EQ(r_init(&g.f, 3, 2), 0) << "a 3 x 2 frame";
    for (int i = 0; i < 768; i++) {
        g.f.palette.rgb[i] = static_cast<uint8_t>(i * 11 + 5);
    }
    const uint8_t pixels[6] = {0, 1, 2, 255, 128, 7};
    memcpy(g.f.colour, pixels, 6);
    std::string dir = kit_tmpdir();
    std::string ppm = dir + "/frame.ppm";
    ASSERT_EQ(r_write_ppm(&g.f, ppm.c_str()), 0) << "written";
    std::vector<uint8_t> want;
    for (char c : std::string("P6\n3 2\n255\n")) {
        want.push_back(static_cast<uint8_t>(c));
    }
    std::vector<uint8_t> rgb;
    // Each pixel byte p picks palette bytes 3p to 3p + 2, so 255 reaches the last three, 765 to
    // 767.
    for (uint8_t p : pixels) {
        for (int k = 0; k < 3; k++) {
            rgb.push_back(g.f.palette.rgb[3 * p + k]);
        }
    }
    want.insert(want.end(), rgb.begin(), rgb.end());
    EXPECT_EQ(kit_read_file(ppm), want) << "header and palette colours in row order";
    EXPECT_EQ(r_write_ppm(&g.f, (dir + "/no/such/folder/x.ppm").c_str()), -1) << "a file that cannot be opened";

    if (kit_have_tool("convert")) {
        std::string raw = dir + "/frame.rgb";
        // The rgb: output is bare samples without a header, so it can be compared with the same
        // bytes as the PPM body.
        ASSERT_EQ(kit_run("convert " + kit_quote(ppm) + " -depth 8 rgb:" + kit_quote(raw)), 0)
            << "ImageMagick read the PPM";
        EXPECT_EQ(kit_read_file(raw), rgb) << "ImageMagick's pixels";
        std::string size = dir + "/size.txt";
        ASSERT_EQ(kit_run("identify -format '%w %h' " + kit_quote(ppm) + " > " + kit_quote(size)), 0)
            << "ImageMagick identified the PPM";
        std::vector<uint8_t> s = kit_read_file(size);
        EXPECT_EQ(std::string(s.begin(), s.end()), "3 2") << "ImageMagick's size";
    }
    // GTEST_SKIP returns from the test, so the folder is removed first, and the skip stands last
    // to let the checks that need no tool run.
    kit_rmtree(dir);
    if (!kit_have_tool("convert")) {
        GTEST_SKIP() << "ImageMagick is not available: the read-back was not checked";
    }
}

// A quad of side 20 around the origin in the plane z, and a marker triangle.
struct quad_model {
    // Vertices 0 to 3 are the quad and 4 to 6 the marker. The objects and parts point into this
    // struct's own arrays, so a copy would still point at the original.
    wtb_vertex v[7] = {};
    wtb_face f[2] = {};
    wtb_object big = {}, marker = {};
    r_part parts[2] = {};

    quad_model(uint16_t big_attr, uint16_t marker_attr)
    {
        const int xy[7][3] = {{-10, -10, 0}, {10, -10, 0}, {10, 10, 0}, {-10, 10, 0}, {4, -2, -5}, {9, -2, -5},
                              {9, 3, -5}};
        for (int i = 0; i < 7; i++) {
            v[i].x = xy[i][0];
            v[i].y = xy[i][1];
            v[i].z = xy[i][2];
        }
        f[0].attr = big_attr;
        f[0].count = 4;
        for (int k = 0; k < 4; k++) {
            f[0].index[k] = static_cast<uint16_t>(k);
        }
        f[1].attr = marker_attr;
        f[1].count = 3;
        for (int k = 0; k < 3; k++) {
            // Indices count from the object's own first vertex: the marker starts at v + 4, so its
            // face uses 0 to 2, not 4 to 6.
            f[1].index[k] = static_cast<uint16_t>(k);
        }
        big.vertices = v;
        big.nvertices = 4;
        big.faces = &f[0];
        big.nfaces = 1;
        marker.vertices = v + 4;
        marker.nvertices = 3;
        marker.faces = &f[1];
        marker.nfaces = 1;
        // The nearer marker first: the depth test, not the order, decides.
        parts[0] = {{0, 0, 0}, &marker};
        parts[1] = {{0, 0, 0}, &big};
    }
    // The result borrows parts, so the quad_model must outlive it.
    r_model model() const { return {parts, 2}; }
};

TEST(RenderDrawMech, FlatLightDepthAndTurn)
{
    frame_guard g;
    ASSERT_EQ(r_init(&g.f, 40, 40), 0) << "a 40 x 40 frame";
    for (int r = 0; r < 16; r++) {
        for (int i = 0; i < 256; i++) {
            // Putting the row in the high four bits and the colour in the low four makes a pixel
            // show both: 243 is row 15, colour 3.
            g.f.shade.index[r * 256 + i] = static_cast<uint8_t>(r * 16 + (i & 15));
        }
    }
    quad_model q(0x0300, 0x0500);
    r_model m = q.model();
    const float facing[3] = {0, 0, 2}; // along the faces' normal: row 0
    r_clear(&g.f, 99);
    r_draw_mech(&g.f, &m, 0, 0, facing);
    auto px = [&](int x, int y) { return g.f.colour[y * 40 + x]; };
    // Scale 0.9 x 40 / 20 = 1.8: the quad covers x and y 2..37.
    EXPECT_EQ(px(0, 0), 99) << "the corner outside the quad";
    EXPECT_EQ(px(39, 20), 99) << "right of the quad";
    EXPECT_EQ(px(5, 20), 0 * 16 + 3) << "the quad, lit head-on: row 0 of colour 3";
    EXPECT_EQ(px(2, 2), 3) << "the quad's first pixel";
    // The marker (x 4..9, y -2..3, nearer) lands at screen x 27..36, rows 14..23.
    EXPECT_EQ(px(34, 20), 5) << "the nearer marker wins though drawn first";

    const float grazing[3] = {1, 0, 0};
    r_clear(&g.f, 99);
    r_draw_mech(&g.f, &m, 0, 0, grazing);
    EXPECT_EQ(px(5, 20), 15 * 16 + 3) << "light along the face: row 15";

    // Turned about, the marker lies behind the quad; a zero light vector
    // stays zero, which lights every face at row 15.
    const float none[3] = {0, 0, 0};
    r_clear(&g.f, 99);
    r_draw_mech(&g.f, &m, 180, 0, none);
    EXPECT_EQ(px(34, 20), 15 * 16 + 3) << "turned about: the quad where the marker was";
    // Screen x 5 is model x (5.5 - 20) / 1.8 = -8, where the turned marker now lies at greater
    // depth; it would show 245 instead of 243.
    EXPECT_EQ(px(5, 20), 15 * 16 + 3) << "turned about: the marker's new place is hidden too";
    EXPECT_EQ(px(20, 39), 99) << "below the quad";
}

TEST(RenderDrawMech, TriangleFillsExactlyItsPixels)
{
    frame_guard g;
    ASSERT_EQ(r_init(&g.f, 40, 40), 0) << "a 40 x 40 frame";
    for (int i = 0; i < 16 * 256; i++) {
        g.f.shade.index[i] = static_cast<uint8_t>(i & 255);
    }
    // A right triangle of 20 x 10 units: scale 0.9 x 40 / 20 = 1.8 puts its
    // corners at screen (2, 29), (38, 29) and (2, 11).
    wtb_vertex v[3] = {};
    // The middle of the bounds, (10, 5), goes to the frame's middle, (20, 20), and y is flipped: x
    // 0 gives 20 - 18 = 2, y 0 gives 20 + 9 = 29.
    v[1].x = 20;
    v[2].y = 10;
    wtb_face f = {};
    f.attr = 0x0700;
    f.count = 3;
    f.index[1] = 1;
    f.index[2] = 2;
    wtb_object mesh = {};
    mesh.vertices = v;
    mesh.nvertices = 3;
    mesh.faces = &f;
    mesh.nfaces = 1;
    r_part part = {{0, 0, 0}, &mesh};
    r_model m = {&part, 1};
    const float facing[3] = {0, 0, 1};
    r_clear(&g.f, 99);
    r_draw_mech(&g.f, &m, 0, 0, facing);
    int wrong = 0, inside = 0;
    std::string first;
    for (int y = 0; y < 40; y++) {
        for (int x = 0; x < 40; x++) {
            // Pixel centres right of x 2, above y 29 and below the long side
            // from (38, 29) to (2, 11), the line 2y - x = 20.
            const bool in = x >= 2 && y <= 28 && 2 * (y + 0.5f) - (x + 0.5f) > 20.0f;
            // Row y holds 2y - 21 pixels, from 1 in row 11 to 35 in row 28, which adds up to 18 x
            // 18 = 324. Centres give 2y - x + 0.5, so none lies on the long side.
            inside += in ? 1 : 0;
            if (g.f.colour[y * 40 + x] != (in ? 7 : 99)) {
                if (wrong++ == 0) {
                    first = std::to_string(x) + "," + std::to_string(y);
                }
            }
        }
    }
    EXPECT_EQ(inside, 324) << "the pixels the triangle covers";
    EXPECT_EQ(wrong, 0) << "every pixel inside is the face's colour, every other the background; first wrong at "
                        << first;
}

} // namespace
