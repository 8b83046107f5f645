// The HUD drawn on the software Vulkan, offscreen and read back: rectangles, polygons, lines, clips, every
// blend mode and the tint, sprites with their palette and remap, re-palettising, and text in a made-up font.
#include "hud_fixture.h"
#include "rb_fixture.h"

#include <cstring>
#include <string>
#include <vector>

namespace
{

using HudGpu = RbGpuTest;

const float RED[4] = {1, 0, 0, 1};
const float GREEN[4] = {0, 1, 0, 1};
const float BLUE[4] = {0, 0, 1, 1};

struct rgb {
    uint8_t r, g, b;
};

// Starts a frame on a W x H window target cleared to bg.
void frame(int W, int H, rgb bg)
{
    rb_frame(W, H);
    rb_target(0);
    rb_scissor(0, 0, 0, 0, 0);
    const float c[4] = {bg.r / 255.0f, bg.g / 255.0f, bg.b / 255.0f, 1};
    rb_clear(c, 1, 1);
}

// A rectangle of window pixels given from the top-left corner, as the HUD counts them.
void rect_tl(kit_rgb &img, int x, int y, int w, int h, rgb c)
{
    kit_rgb_rect(img, x, img.h - y - h, w, h, c.r, c.g, c.b);
}

kit_rgb read_all(int W, int H)
{
    return rb_read(0, 0, W, H);
}

// The 8-bit colour of a palette index as the context holds it.
rgb pal(const hud_context *ctx, int i)
{
    return {ctx->palette[3 * i], ctx->palette[3 * i + 1], ctx->palette[3 * i + 2]};
}

// Shapes and blend modes

// 96 x 48: the 4:3 area is 64 pixels wide (sx 0.1) from x 16.
TEST_F(HudGpu, RectanglesSidesAndBlendModes)
{
    const int W = 96, H = 48;
    hud_guard g(nullptr);
    ASSERT_NE(g.ctx, nullptr);
    frame(W, H, {200, 200, 200});
    hud_begin(g.ctx, W, H);
    hud_rect(g.ctx, 100, 50, 200, 100, RED); // pixels 26..45 x 5..14
    const float quarter_green[4] = {0, 1, 0, 0.25f};
    hud_rect(g.ctx, 400, 200, 100, 100, quarter_green); // 56..65 x 20..29, alpha blended
    hud_side(g.ctx, 1);
    hud_rect(g.ctx, 600, 400, 40, 80, BLUE); // right-aligned: 92..95 x 40..47
    hud_side(g.ctx, -1);
    hud_rect(g.ctx, 0, 400, 30, 80, BLUE); // left-aligned: 0..2 x 40..47
    hud_side(g.ctx, 0);
    hud_end(g.ctx);
    // After hud_end blending is off: the alpha no longer mixes.
    hud_rect(g.ctx, 100, 200, 100, 100, quarter_green); // 26..35 x 20..29
    kit_rgb want = kit_rgb_fill(W, H, 200, 200, 200);
    rect_tl(want, 26, 5, 20, 10, {255, 0, 0});
    rect_tl(want, 56, 20, 10, 10, {150, 214, 150}); // 0.25 x colour + 0.75 x 200
    rect_tl(want, 92, 40, 4, 8, {0, 0, 255});
    rect_tl(want, 0, 40, 3, 8, {0, 0, 255});
    rect_tl(want, 26, 20, 10, 10, {0, 255, 0});
    EXPECT_TRUE(kit_rgb_equal(read_all(W, H), want, 1, "hud-rects")) << "rectangles, sides, alpha on and off";
}

// A fan of a convex polygon. The triangle's long edge passes no pixel centre,
// so coverage is decided without ties: inside when 7 (x + 0.5) + 10 (y + 0.5) < 70.
TEST_F(HudGpu, PolygonsAsFans)
{
    const int W = 64, H = 48;
    hud_guard g(nullptr);
    ASSERT_NE(g.ctx, nullptr);
    frame(W, H, {0, 0, 0});
    hud_begin(g.ctx, W, H);
    const float tri[] = {0, 0, 100, 0, 0, 70};
    hud_poly(g.ctx, tri, 3, GREEN);
    // A rectangle with a point in the middle of its top edge: three triangles.
    const float pent[] = {200, 100, 300, 100, 400, 100, 400, 300, 200, 300};
    hud_poly(g.ctx, pent, 5, RED);
    const float two[] = {500, 0, 600, 0};
    hud_poly(g.ctx, two, 2, BLUE); // not a polygon
    hud_end(g.ctx);
    kit_rgb want = kit_rgb_fill(W, H, 0, 0, 0);
    for (int y = 0; y < H; y++) {
        for (int x = 0; x < W; x++) {
            if (7 * (x + 0.5) + 10 * (y + 0.5) < 70) {
                rect_tl(want, x, y, 1, 1, {0, 255, 0});
            }
        }
    }
    rect_tl(want, 20, 10, 20, 20, {255, 0, 0});
    EXPECT_TRUE(kit_rgb_equal(read_all(W, H), want, 0, "hud-poly")) << "the triangle and the rectangle fan";
}

TEST_F(HudGpu, LinesAndClip)
{
    const int W = 64, H = 48;
    hud_guard g(nullptr);
    ASSERT_NE(g.ctx, nullptr);
    frame(W, H, {0, 0, 0});
    hud_begin(g.ctx, W, H);
    // Width 2 centred on row 10: rows 9 and 10 from column 10 to 29.
    hud_line(g.ctx, 100, 100, 300, 100, 2, RED);
    const float segs[] = {500, 50, 500, 250, 550, 50, 550, 50.001f};
    hud_lines(g.ctx, segs, 2, 4, GREEN); // columns 48..51, rows 5..24; the second is too short
    hud_clip(g.ctx, 100, 300, 200, 100); // columns 10..29, rows 30..39
    hud_rect(g.ctx, 0, 0, 640, 480, BLUE);
    hud_clip(g.ctx, 400, 420, 100, 0); // no height: the one row 42, columns 40..49
    hud_rect(g.ctx, 0, 0, 640, 480, RED);
    hud_clip_off(g.ctx);
    hud_rect(g.ctx, 600, 460, 40, 20, GREEN); // unclipped again: 60..63 x 46..47
    hud_end(g.ctx);
    kit_rgb want = kit_rgb_fill(W, H, 0, 0, 0);
    rect_tl(want, 10, 9, 20, 2, {255, 0, 0});
    rect_tl(want, 48, 5, 4, 20, {0, 255, 0});
    rect_tl(want, 10, 30, 20, 10, {0, 0, 255});
    rect_tl(want, 40, 42, 10, 1, {255, 0, 0});
    rect_tl(want, 60, 46, 4, 2, {0, 255, 0});
    EXPECT_TRUE(kit_rgb_equal(read_all(W, H), want, 0, "hud-lines-clip")) << "lines, a clip and a flat clip";
}

// hud_tint multiplies (blend mode 2), then adds (mode 3), over the whole window
// whatever viewport and scissor were set, ignoring the flash, which applies
// again afterwards.
TEST_F(HudGpu, TintMultipliesThenAdds)
{
    const int W = 32, H = 24;
    hud_guard g(nullptr);
    ASSERT_NE(g.ctx, nullptr);
    frame(W, H, {200, 100, 40});
    hud_set_flash(g.ctx, 1, 0, 0, 1);
    rb_viewport(0, 0, 4, 4);
    rb_scissor(1, 0, 0, 4, 4);
    const float mul[3] = {0.5f, 1, 0}, add[3] = {0.2f, 0, 1};
    hud_tint(g.ctx, W, H, mul, add);
    EXPECT_FLOAT_EQ(g.ctx->draw.u_flash[3], 1) << "the stored flash is back after the tint";
    EXPECT_TRUE(kit_rgb_equal(read_all(W, H), kit_rgb_fill(W, H, 151, 100, 255), 0, "hud-tint"))
        << "(200, 100, 40) x (0.5, 1, 0) + (51, 0, 255)";

    frame(W, H, {200, 100, 40});
    hud_begin(g.ctx, W, H);
    hud_rect(g.ctx, 0, 0, 320, 240, BLUE); // full flash: drawn red
    hud_set_flash(g.ctx, 0, 0, 0, -1);
    hud_rect(g.ctx, 320, 240, 320, 240, BLUE);
    hud_tint(g.ctx, W, H, mul, nullptr); // only the multiplication
    hud_end(g.ctx);
    kit_rgb want = kit_rgb_fill(W, H, 100, 100, 0);
    rect_tl(want, 0, 0, 16, 12, {128, 0, 0});
    rect_tl(want, 16, 12, 16, 12, {0, 0, 0});
    EXPECT_TRUE(kit_rgb_equal(read_all(W, H), want, 1, "hud-flash"))
        << "flash in force, then off, then a tint";
}

// Sprites

// A 6-bit cockpit palette and the sprites of the tests.
struct sprite_set {
    std::vector<uint8_t> six = hud_pal6();
    std::vector<kit_hud_rec> records;
    sprite_set()
    {
        hud_pal6_set(six, 10, 63, 0, 0);
        hud_pal6_set(six, 11, 0, 63, 0);
        hud_pal6_set(six, 12, 0, 0, 63);
        hud_pal6_set(six, 20, 63, 63, 0);
        records.push_back({"PAL", "COCKPIT", kit_pal(six, 16)});
        kit_shp_image box; // 4 x 3 with its origin at (1, 2)
        box.x0 = 1;
        box.y0 = 2;
        box.w = 4;
        box.h = 3;
        box.pixels = {10, 10, 11, 12, 11, KIT_SHP_CLEAR, KIT_SHP_CLEAR, 12, 12, 12, 10, 10};
        records.push_back({"SHP", "BOX", hud_shp(box)});
        kit_shp_image strip; // 4 x 1: 10, 11, 12, 20
        strip.w = 4;
        strip.h = 1;
        strip.pixels = {10, 11, 12, 20};
        records.push_back({"SHP", "STRIP", hud_shp(strip)});
        kit_shp_image wide;
        wide.w = HUD_MAX_SIDE / 3;
        wide.h = 1;
        wide.pixels.assign(wide.w, 20);
        records.push_back({"SHP", "WIDE", hud_shp(wide)});
    }
};

// The BOX sprite drawn with its top-left at window pixel (x, y).
void box_at(kit_rgb &img, const hud_context *ctx, int x, int y, int swap_from = -1, int swap_to = -1)
{
    const int px[12] = {10, 10, 11, 12, 11, -1, -1, 12, 12, 12, 10, 10};
    for (int i = 0; i < 12; i++) {
        if (px[i] >= 0) {
            rect_tl(img, x + i % 4, y + i / 4, 1, 1, pal(ctx, px[i] == swap_from ? swap_to : px[i]));
        }
    }
}

TEST_F(HudGpu, SpritesWithPaletteRemapAndWindows)
{
    const int W = 64, H = 48;
    sprite_set set;
    hud_archive a(set.records);
    ASSERT_NE(a.archive, nullptr);
    hud_guard g(a.archive);
    ASSERT_NE(g.ctx, nullptr);
    ASSERT_EQ(g.ctx->palette_loaded, 1);
    hud_sprite box, swapped, strip, wide;
    ASSERT_EQ(hud_sprite_load(g.ctx, a.archive, "BOX", 0, &box), 0);
    ASSERT_EQ(hud_sprite_load_remap(g.ctx, a.archive, "BOX", 0, 10, 20, &swapped), 0);
    ASSERT_EQ(hud_sprite_load(g.ctx, a.archive, "STRIP", 0, &strip), 0);
    EXPECT_TRUE(box.w == 4 && box.h == 3 && box.xoff == 1 && box.yoff == 2 && box.smooth == 0)
        << "size and origin of the frame";
    const rb_tex *t = rb_test_tex(box.texture);
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(t->w == 12 && t->h == 9) << "the texture is the Scale3x image";
    EXPECT_TRUE(t->min_filter == RB_NEAREST && t->wrap_s == RB_REPEAT && t->wrap_t == RB_CLAMP_TO_EDGE)
        << "nearest, repeating across, clamped down";
    // The largest frame that may be magnified loads.
    ASSERT_EQ(hud_sprite_load(g.ctx, a.archive, "WIDE", 0, &wide), 0);
    EXPECT_EQ(rb_test_tex(wide.texture)->w, 3 * (HUD_MAX_SIDE / 3)) << "a Scale3x image at the bound";

    frame(W, H, {0, 0, 0});
    hud_begin(g.ctx, W, H);
    hud_draw(g.ctx, &box, 100, 100, nullptr);     // origin (10, 10) + (1, 2)
    hud_draw(g.ctx, &swapped, 200, 100, nullptr); // (21, 12)
    const float cyan[4] = {0, 1, 1, 1};
    hud_draw(g.ctx, &box, 300, 100, cyan);                   // (31, 12), red removed
    hud_draw_window(g.ctx, &strip, 3, 2, 100, 300, nullptr); // columns 3 and 0 at (9, 30)
    hud_draw_region(g.ctx, &strip, 400, 300, 1, 0, 2, 1);    // columns 1 and 2 at (41, 30)
    hud_end(g.ctx);
    kit_rgb want = kit_rgb_fill(W, H, 0, 0, 0);
    box_at(want, g.ctx, 11, 12);
    box_at(want, g.ctx, 21, 12, 10, 20);
    kit_rgb tinted = kit_rgb_fill(W, H, 0, 0, 0);
    box_at(tinted, g.ctx, 31, 12);
    for (int y = 12; y < 15; y++) {
        for (int x = 31; x < 35; x++) {
            const uint8_t *p = kit_rgb_at(tinted, x, H - 1 - y);
            rect_tl(want, x, y, 1, 1, {0, p[1], p[2]});
        }
    }
    rect_tl(want, 9, 30, 1, 1, pal(g.ctx, 20));
    rect_tl(want, 10, 30, 1, 1, pal(g.ctx, 10));
    rect_tl(want, 41, 30, 1, 1, pal(g.ctx, 11));
    rect_tl(want, 42, 30, 1, 1, pal(g.ctx, 12));
    EXPECT_TRUE(kit_rgb_equal(read_all(W, H), want, 0, "hud-sprites"))
        << "sprites at their origins, the remap, a tint, a wrapping window and a region";

    for (hud_sprite *s : {&box, &swapped, &strip, &wide}) {
        int tex = s->texture;
        hud_sprite_free(s);
        EXPECT_EQ(s->texture, 0) << "a freed sprite is empty";
        EXPECT_EQ(rb_test_tex(tex)->alive, 0) << "and its texture deleted";
    }
}

// Exactly the sprites that show a changed colour are uploaded again.
TEST_F(HudGpu, RepaletteUploadsOnlyChangedSprites)
{
    const int W = 64, H = 48;
    sprite_set set;
    hud_archive a(set.records);
    ASSERT_NE(a.archive, nullptr);
    hud_guard g(a.archive);
    ASSERT_NE(g.ctx, nullptr);
    hud_sprite box, strip, gone;
    ASSERT_EQ(hud_sprite_load(g.ctx, a.archive, "BOX", 0, &box), 0);
    ASSERT_EQ(hud_sprite_load_remap(g.ctx, a.archive, "STRIP", 0, 20, 12, &strip), 0); // shows 10, 11, 12
    ASSERT_EQ(hud_sprite_load(g.ctx, a.archive, "STRIP", 0, &gone), 0);
    hud_sprite_free(&gone);
    rb_finish(); // the uploads belong to an earlier frame from here on
    auto written = [](const hud_sprite &s) { return rb_test_tex(s.texture)->written_serial; };
    const uint64_t box0 = written(box), strip0 = written(strip);

    std::vector<uint8_t> six = set.six;
    EXPECT_EQ(hud_repalette(g.ctx, six.data()), 0) << "the loaded palette again";
    hud_pal6_set(six, 20, 1, 2, 3); // shown by no loaded sprite (the strip's 20 is remapped)
    EXPECT_EQ(hud_repalette(g.ctx, six.data()), 1) << "a changed colour";
    EXPECT_EQ(written(box), box0) << "no sprite shows colour 20: nothing uploaded";
    EXPECT_EQ(written(strip), strip0) << "no sprite shows colour 20: nothing uploaded";
    hud_pal6_set(six, 11, 40, 20, 63);
    hud_pal6_set(six, 30, 5, 5, 5);
    EXPECT_EQ(hud_repalette(g.ctx, six.data()), 1);
    EXPECT_GT(written(box), box0) << "the box shows colour 11";
    EXPECT_GT(written(strip), strip0) << "the strip shows colour 11";
    rb_finish();
    const uint64_t box1 = written(box), strip1 = written(strip);
    hud_pal6_set(six, 10, 0, 30, 30);
    ASSERT_EQ(hud_repalette(g.ctx, six.data()), 1);
    hud_pal6_set(six, 12, 63, 0, 63);
    ASSERT_EQ(hud_repalette(g.ctx, six.data()), 1);
    EXPECT_GT(written(box), box1) << "the box shows colours 10 and 12";
    EXPECT_GT(written(strip), strip1) << "the strip shows colour 10, and 12 in place of 20";

    frame(W, H, {0, 0, 0});
    hud_begin(g.ctx, W, H);
    hud_draw(g.ctx, &box, 100, 100, nullptr);
    hud_draw(g.ctx, &strip, 100, 300, nullptr);
    hud_end(g.ctx);
    kit_rgb want = kit_rgb_fill(W, H, 0, 0, 0);
    box_at(want, g.ctx, 11, 12);
    const int strip_colours[4] = {10, 11, 12, 12};
    for (int i = 0; i < 4; i++) {
        rect_tl(want, 10 + i, 30, 1, 1, pal(g.ctx, strip_colours[i]));
    }
    EXPECT_EQ(pal(g.ctx, 11).r, 162) << "colour 11 widened from 40";
    EXPECT_TRUE(kit_rgb_equal(read_all(W, H), want, 0, "hud-repalette")) << "the new colours are drawn";
    hud_sprite_free(&box);
    hud_sprite_free(&strip);
}

// Text

// A made-up font: 'H' and 'i' 5 rows high, 'B' 40 wide (empty).
const char *const GLYPH_H[5] = {"#.#", "#.#", "###", "#.#", "#.#"};
const char *const GLYPH_I[5] = {"#", ".", "#", "#", "#"};

std::vector<uint8_t> made_up_font()
{
    kit_font f;
    f.height = 5;
    f.transparent = 9;
    f.glyphs.resize(73 + 33);
    f.present.assign(f.glyphs.size(), false);
    auto make = [&](const char *const *rows, int w) {
        kit_font_glyph g;
        g.w = w;
        for (int y = 0; y < 5; y++) {
            for (int x = 0; x < w; x++) {
                g.pixels.push_back(rows[y][x] == '#' ? 3 : 9);
            }
        }
        return g;
    };
    f.glyphs['H'] = make(GLYPH_H, 3);
    f.glyphs['i'] = make(GLYPH_I, 1);
    f.glyphs['B'].w = 40;
    f.glyphs['B'].pixels.assign(200, 3);
    f.present['H'] = f.present['i'] = f.present['B'] = true;
    return kit_font_record(f);
}

void glyph_at(kit_rgb &img, char c, int x, int y, rgb colour)
{
    const char *const *rows = c == 'H' ? GLYPH_H : GLYPH_I;
    for (int r = 0; r < 5; r++) {
        for (int k = 0; rows[r][k]; k++) {
            if (rows[r][k] == '#') {
                rect_tl(img, x + k, y + r, 1, 1, colour);
            }
        }
    }
}

TEST_F(HudGpu, TextInAMadeUpFont)
{
    const int W = 64, H = 48;
    hud_archive a({{"FONT", "BASE6X7", made_up_font()}});
    ASSERT_NE(a.archive, nullptr);
    hud_guard g(a.archive);
    ASSERT_NE(g.ctx, nullptr);
    ASSERT_EQ(hud_font_load(g.ctx, a.archive, "BASE6X7"), 0);
    ASSERT_NE(g.ctx->font_tex, 0) << "the plain sheet";
    ASSERT_NE(g.ctx->font_tex3, 0) << "the Scale3x sheet";
    EXPECT_EQ(rb_test_tex(g.ctx->font_tex3)->w, 3 * rb_test_tex(g.ctx->font_tex)->w) << "three times as wide";

    frame(W, H, {0, 0, 0});
    hud_begin(g.ctx, W, H);
    // Pen at pixel 10: H (3), i (1), the empty B (advance 3 / 2), then H at 15.5, rounded to 16.
    float adv = hud_text(g.ctx, 100, 100, "HiBH", GREEN);
    hud_text(g.ctx, 100, 200, "\xC8i", RED); // 0xC8 names glyph 'H'
    hud_end(g.ctx);
    EXPECT_FLOAT_EQ(adv, 85) << "(3 + 1 + 1.5 + 3) pixels / 0.1";
    EXPECT_FLOAT_EQ(g.ctx->draw.u_sharp, 0) << "u_sharp is reset after the text";
    kit_rgb want = kit_rgb_fill(W, H, 0, 0, 0);
    glyph_at(want, 'H', 10, 10, {0, 255, 0});
    glyph_at(want, 'i', 13, 10, {0, 255, 0});
    glyph_at(want, 'H', 16, 10, {0, 255, 0});
    glyph_at(want, 'H', 10, 20, {255, 0, 0});
    glyph_at(want, 'i', 13, 20, {255, 0, 0});
    EXPECT_TRUE(kit_rgb_equal(read_all(W, H), want, 0, "hud-text")) << "glyphs at their pen positions";
}

// Which sheet is drawn at which sprite scale, and how large.
TEST_F(HudGpu, TextScaleChoosesTheSheet)
{
    hud_archive a({{"FONT", "BASE6X7", made_up_font()}});
    ASSERT_NE(a.archive, nullptr);
    hud_guard g(a.archive);
    ASSERT_NE(g.ctx, nullptr);
    ASSERT_EQ(hud_font_load(g.ctx, a.archive, "BASE6X7"), 0);
    const struct {
        int H;
        float c;     // text scale
        float sharp; // u_sharp: the plain sheet when above 0, else the Scale3x sheet
    } cases[] = {{480, 1, 1},         {768, 1, 1},  {1075, 1075 / 768.0f, 0},
                 {1080, 1.40625f, 0}, {1459, 2, 2}, {1536, 2, 2}};
    for (const auto &c : cases) {
        int W = c.H * 4 / 3;
        rb_frame(W, c.H);
        hud_begin(g.ctx, W, c.H);
        g_hud_test = hud_test_log{};
        float adv = hud_text(g.ctx, 0, 0, "H", nullptr);
        hud_end(g.ctx);
        std::string what = std::to_string(c.H) + " lines (sprite scale " + std::to_string(g.ctx->s) + ")";
        ASSERT_EQ(g_hud_test.draws, 1) << what;
        EXPECT_FLOAT_EQ(g_hud_test.last_block.u_sharp, c.sharp) << what;
        float left = (g_hud_test.last[0][0] + 1) / 2 * W, right = (g_hud_test.last[2][0] + 1) / 2 * W;
        EXPECT_NEAR(right - left, 3 * c.c, 1e-3) << what << ": glyph width x text scale";
        EXPECT_NEAR(adv, 3 * c.c / g.ctx->sx, 1e-4) << what << ": advance";
        EXPECT_NEAR(hud_text_height(g.ctx), 5 * c.c / g.ctx->sx, 1e-4) << what << ": height";
        rb_finish();
    }
}

} // namespace
