// The HUD without a GPU device: Scale3x, the colour bleed, sprite images, the glyph sheet and its bound,
// palettes, cockpit windows, the virtual-screen mapping and what the draw routine is asked to draw.
#include "hud_fixture.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace
{

// Builds a pixel with its bytes in memory order r, g, b, a whatever the machine's byte order, so
// expected values compare equal to the library's RGBA output as whole 32-bit words. memcpy does
// this without breaking aliasing rules.
uint32_t px(uint8_t r, uint8_t g, uint8_t b, uint8_t a)
{
    const uint8_t v[4] = {r, g, b, a};
    uint32_t p;
    memcpy(&p, v, 4);
    return p;
}

// Undoes px for failure messages: it copies the word back into its four bytes, so a mismatch
// prints as channels instead of one large number.
std::string show(uint32_t p)
{
    uint8_t v[4];
    memcpy(v, &p, 4);
    return "(" + std::to_string(v[0]) + ", " + std::to_string(v[1]) + ", " + std::to_string(v[2]) + ", " +
           std::to_string(v[3]) + ")";
}

// Scale3x

// X and O differ only in alpha: the rule compares whole 32-bit pixels.
const uint32_t X = px(200, 10, 10, 255), O = px(200, 10, 10, 0);

// Joins the rows top to bottom into one row-major image. Any character but 'X' becomes O, and the
// rows must be equally long, because the callers take the width from the first row alone.
std::vector<uint32_t> letters(const std::vector<std::string> &rows)
{
    std::vector<uint32_t> v;
    for (const std::string &r : rows) {
        for (char c : r) {
            v.push_back(c == 'X' ? X : O);
        }
    }
    return v;
}

// The rows mirrored across (fx) and/or upside down (fy).
std::vector<std::string> mirrored(std::vector<std::string> rows, bool fx, bool fy)
{
    // The two flips are independent, and neither changes the image's size. The same flags are
    // applied to a pattern and to its expected output, so a pair still belongs together after
    // mirroring.
    if (fx) {
        for (std::string &r : rows) {
            r = std::string(r.rbegin(), r.rend());
        }
    }
    if (fy) {
        rows = std::vector<std::string>(rows.rbegin(), rows.rend());
    }
    return rows;
}

// One pattern and its magnified form. `want` must have three times the rows and three times the
// columns of `in`, since the test walks 9 * w * h pixels of it without checking its size.
struct scale_case {
    const char *name;
    std::vector<std::string> in, want;
};

// Each pattern is worked out by hand from the published rule, then checked in
// all four mirror images (the rule is symmetric, and the mirrors reach every
// clause of it).
TEST(HudScale3x, PatternsInEveryMirrorImage)
{
    // Worked example, the corner case: the X at (0, 0) sees itself above and to the left through
    // the repeated edge, and O to the right and below. Its lower right subpixel and the two beside
    // that one therefore turn O, giving XXX, XXO, XOO. In the diagonal step the centre O has X
    // above and to the left, but O at its upper right and lower left, so only its top left
    // subpixel becomes X.
    const scale_case cases[] = {
        {"a single pixel", {"X"}, {"XXX", "XXX", "XXX"}},
        {"an isolated pixel stays square",
         {"OOO", "OXO", "OOO"},
         {"OOOOOOOOO", "OOOOOOOOO", "OOOOOOOOO", "OOOXXXOOO", "OOOXXXOOO", "OOOXXXOOO", "OOOOOOOOO",
          "OOOOOOOOO", "OOOOOOOOO"}},
        {"a straight line stays square",
         {"OXO", "OXO", "OXO"},
         {"OOOXXXOOO", "OOOXXXOOO", "OOOXXXOOO", "OOOXXXOOO", "OOOXXXOOO", "OOOXXXOOO", "OOOXXXOOO",
          "OOOXXXOOO", "OOOXXXOOO"}},
        {"a corner pixel is rounded against the repeated edge",
         {"XO", "OO"},
         {"XXXOOO", "XXOOOO", "XOOOOO", "OOOOOO", "OOOOOO", "OOOOOO"}},
        {"a diagonal step is smoothed",
         {"XXO", "XOO", "OOO"},
         {"XXXXXXOOO", "XXXXXOOOO", "XXXXXOOOO", "XXXXOOOOO", "XXXOOOOOO", "XOOOOOOOO", "OOOOOOOOO",
          "OOOOOOOOO", "OOOOOOOOO"}},
    };
    for (const scale_case &c : cases) {
        for (int m = 0; m < 4; m++) {
            // Bit 0 of m mirrors across and bit 1 turns upside down, so m = 0 is the pattern as
            // written and m = 3 has both flips.
            bool fx = m & 1, fy = m & 2;
            std::vector<std::string> in = mirrored(c.in, fx, fy), want_rows = mirrored(c.want, fx, fy);
            int w = (int)in[0].size(), h = (int)in.size();
            std::vector<uint32_t> src = letters(in), want = letters(want_rows);
            uint32_t *out = hud_scale3x(src.data(), w, h);
            // A null result must end the test here, since the loop below reads 9 * w * h pixels
            // from it.
            ASSERT_NE(out, nullptr) << c.name;
            std::string what =
                std::string(c.name) + (fx ? ", mirrored across" : "") + (fy ? ", upside down" : "");
            for (int i = 0; i < 9 * w * h; i++) {
                EXPECT_EQ(out[i], want[i]) << what << ": pixel (" << i % (3 * w) << ", " << i / (3 * w)
                                           << ") must be " << (want[i] == X ? "X" : "O");
            }
            // hud_scale3x hands the buffer over to its caller, who releases it with free().
            free(out);
        }
    }
}

TEST(HudScale3x, RefusesEmptyImages)
{
    // The pixel is a real one, so in the first two calls only the bad size can cause the refusal;
    // the third call has a good size and only the pointer is missing.
    uint32_t p = X;
    EXPECT_EQ(hud_scale3x(&p, 0, 1), nullptr) << "width 0";
    EXPECT_EQ(hud_scale3x(&p, 1, -1), nullptr) << "negative height";
    EXPECT_EQ(hud_scale3x(nullptr, 1, 1), nullptr) << "no image";
}

// The colour bleed

struct bleed_case {
    // `in` and `want` both hold w * h pixels in row order; alpha is part of the comparison, so a
    // bleed that changed opacity would fail too.
    const char *name;
    int w, h;
    std::vector<uint32_t> in, want;
};

TEST(HudBleed, TwoPassesOverTheTransparentPixels)
{
    // T is transparent black, which counts as a pixel without colour. In the truncation case the
    // middle becomes (100 + 0) / 2 = 50, 51 / 2 = 25 and 3 / 2 = 1. In the opaque black case pass
    // 1 only finds black, so the middle is still uncoloured; pass 2 then averages the black 0 and
    // the transparent 90 to 45. The four-pixel row needs the in-place order: pixel 3 can only get
    // its 90 from pixel 2, which pass 2 has just filled.
    const uint32_t T = px(0, 0, 0, 0);
    const bleed_case cases[] = {
        {"pass 1 takes the opaque neighbour, pass 2 the coloured one",
         3,
         1,
         {px(90, 0, 0, 255), T, T},
         {px(90, 0, 0, 255), px(90, 0, 0, 0), px(90, 0, 0, 0)}},
        {"averages truncate",
         3,
         1,
         {px(100, 0, 1, 255), T, px(0, 51, 2, 255)},
         {px(100, 0, 1, 255), px(50, 25, 1, 0), px(0, 51, 2, 255)}},
        {"pass 2 works in place, in row order",
         4,
         1,
         {px(90, 0, 0, 255), T, T, T},
         {px(90, 0, 0, 255), px(90, 0, 0, 0), px(90, 0, 0, 0), px(90, 0, 0, 0)}},
        {"a half-transparent pixel is bled into but does not feed pass 1",
         3,
         1,
         {px(0, 0, 200, 128), T, px(0, 100, 0, 255)},
         {px(0, 0, 200, 128), px(0, 100, 0, 0), px(0, 100, 0, 255)}},
        {"pass 2 counts opaque black pixels and coloured transparent ones",
         3,
         1,
         {px(0, 0, 0, 255), T, px(0, 0, 90, 0)},
         {px(0, 0, 0, 255), px(0, 0, 45, 0), px(0, 0, 90, 0)}},
        {"neighbours reach diagonally, inside the image only",
         2,
         2,
         {T, T, T, px(40, 80, 120, 255)},
         {px(40, 80, 120, 0), px(40, 80, 120, 0), px(40, 80, 120, 0), px(40, 80, 120, 255)}},
        {"with no opaque pixel nothing changes", 2, 1, {T, px(0, 0, 0, 7)}, {T, px(0, 0, 0, 7)}},
    };
    for (const bleed_case &c : cases) {
        // hud_bleed writes into the image it is given, so it works on a copy and the case keeps
        // its input.
        std::vector<uint32_t> img = c.in;
        hud_bleed(img.data(), c.w, c.h);
        for (size_t i = 0; i < img.size(); i++) {
            EXPECT_EQ(img[i], c.want[i])
                << c.name << ": pixel " << i << " must be " << show(c.want[i]) << ", is " << show(img[i]);
        }
    }
}

// Sprite images: remap, palette, transparency

struct remap_case {
    // `from` and `to` are palette indices handed to hud_sprite_rgba; the image itself is the same
    // in each case.
    int from, to;
    int shown[2]; // the colours the two pixels show
};

TEST(HudSpriteImage, RemapPaletteScale3xAndBleed)
{
    // Without an archive the context starts with a black palette, so one has to be set before the
    // colours below can tell the entries apart.
    hud_guard g(nullptr);
    ASSERT_NE(g.ctx, nullptr);
    std::vector<uint8_t> pal = hud_pal6();
    hud_set_palette(g.ctx, pal.data());
    // Two opaque pixels of colours 5 and 7 stand on either side of a transparent one, which gives
    // the bleed a gap to fill from two different colours.
    const uint8_t pixels[3] = {5, 0, 7}, opacity[3] = {1, 0, 1};
    // Only the pair 5 -> 9 changes anything, and 256 + 9 behaves like 9 because the target is
    // reduced to its low byte. A -1 on either side means no remap, 6 does not occur in the image,
    // and 7 -> 7 replaces a colour by itself.
    const remap_case cases[] = {
        {-1, -1, {5, 7}}, {5, 9, {9, 7}}, {-1, 9, {5, 7}},
        {6, 9, {5, 7}},   {7, 7, {5, 7}}, {5, 256 + 9, {9, 7}},
    };
    for (const remap_case &c : cases) {
        int w = 0, h = 0;
        uint32_t *img = hud_sprite_rgba(g.ctx, pixels, opacity, 3, 1, c.from, c.to, &w, &h);
        ASSERT_NE(img, nullptr);
        std::string what = "remap " + std::to_string(c.from) + " -> " + std::to_string(c.to);
        ASSERT_EQ(w, 9) << what << ": Scale3x width";
        ASSERT_EQ(h, 3) << what << ": Scale3x height";
        uint32_t colour[2];
        for (int k = 0; k < 2; k++) {
            // The expected colour comes back from the palette as floats of byte / 255. Rounding
            // with lrintf restores the exact byte, where a plain cast could drop to the one below
            // when the product falls just short.
            float f[4];
            hud_pal_color(g.ctx, c.shown[k], f);
            colour[k] = px((uint8_t)lrintf(f[0] * 255), (uint8_t)lrintf(f[1] * 255),
                           (uint8_t)lrintf(f[2] * 255), 255);
        }
        // In an image one row high the pixels above and below are the repeated pixel itself.
        // Scale3x finds no edge to smooth there, so each opaque pixel becomes a plain 3 x 3 block,
        // at columns 0 to 2 and 6 to 8.
        for (int y = 0; y < 3; y++) {
            for (int x = 0; x < 3; x++) {
                EXPECT_EQ(img[y * 9 + x], colour[0]) << what << ": left block (" << x << ", " << y << ")";
                EXPECT_EQ(img[y * 9 + 6 + x], colour[1])
                    << what << ": right block (" << x << ", " << y << ")";
            }
        }
        // The transparent middle keeps alpha 0; its edge columns take their neighbours' colours.
        for (int y = 0; y < 3; y++) {
            // Masking with alpha 0 keeps the three colour channels and expects the pixel to stay
            // fully transparent, so only its hidden colour may have changed.
            EXPECT_EQ(img[y * 9 + 3], colour[0] & px(255, 255, 255, 0))
                << what << ": bled column 3, row " << y;
            EXPECT_EQ(img[y * 9 + 5], colour[1] & px(255, 255, 255, 0))
                << what << ": bled column 5, row " << y;
            EXPECT_EQ(img[y * 9 + 4] & px(0, 0, 0, 255), 0u)
                << what << ": column 4 stays transparent, row " << y;
        }
        // Column 4 has no opaque neighbour, so pass 2 fills it. In the top row it sees column 3
        // twice and column 5 twice, in rows 0 and 1, while the pixel below it is still uncoloured
        // and does not count: (2a + 2b) / 4. Lower rows would also include the column 4 pixel
        // already filled above them, so this sum is checked for the top row only.
        uint8_t a[4], b[4], m[4];
        memcpy(a, &colour[0], 4);
        memcpy(b, &colour[1], 4);
        memcpy(m, &img[4], 4);
        for (int k = 0; k < 3; k++) {
            EXPECT_EQ(m[k], (a[k] * 2 + b[k] * 2) / 4)
                << what << ": column 4 of the top row averages its neighbours";
        }
        free(img);
    }
    // Starting at -1 makes the width check meaningful: a 0 afterwards must have been written by
    // the refused call.
    int w = -1, h = -1;
    EXPECT_EQ(hud_sprite_rgba(g.ctx, pixels, opacity, 0, 1, -1, -1, &w, &h), nullptr) << "an empty frame";
    EXPECT_EQ(w, 0) << "no width for an empty frame";
}

// Palettes

TEST(HudPalette, CockpitRecordWidenedOnlyWhenSixBit)
{
    // hud_pal6_set takes 6-bit channels from 0 to 63. Widening computes v * 4 + (v >> 4), so 63
    // becomes 252 + 3 = 255, 32 becomes 128 + 2 = 130, and 0 stays 0.
    std::vector<uint8_t> six = hud_pal6();
    hud_pal6_set(six, 1, 63, 32, 0);
    std::vector<uint8_t> eight = six;
    // One value over 63 is enough to mark the whole palette as 8-bit, so colour 1 must then come
    // through as 63, 32, 0 without widening.
    eight[700] = 64;
    // The short payload of 100 bytes still counts as loaded: its 10s widen to 40, and the palette
    // bytes it does not reach, such as byte 700, stay 0.
    const struct {
        const char *name;
        std::vector<uint8_t> payload;
        int loaded;
        uint8_t entry1[3];
        uint8_t byte700; // palette byte 700
    } cases[] = {
        // Only the last 768 bytes count: the lead's large values do not make it 8-bit.
        {"6-bit behind a lead",
         kit_pal(six, 32, 200),
         1,
         {255, 130, 0},
         (uint8_t)(six[700] * 4 + (six[700] >> 4))},
        {"8-bit (one byte of 64)", kit_pal(eight), 1, {63, 32, 0}, 64},
        {"shorter than a palette", std::vector<uint8_t>(100, 10), 1, {40, 40, 40}, 0},
    };
    for (const auto &c : cases) {
        // The second record is full of 63s, which would widen to 255, so picking a palette by type
        // instead of by the name COCKPIT would show up at once.
        hud_archive a({{"PAL", "COCKPIT", c.payload}, {"PAL", "OTHER", std::vector<uint8_t>(768, 63)}});
        ASSERT_NE(a.archive, nullptr);
        hud_guard g(a.archive);
        ASSERT_NE(g.ctx, nullptr) << c.name;
        EXPECT_EQ(g.ctx->palette_loaded, c.loaded) << c.name << ": palette flag";
        for (int k = 0; k < 3; k++) {
            // Each colour takes three bytes, so colour 1 starts at byte 3.
            EXPECT_EQ(g.ctx->palette[3 + k], c.entry1[k]) << c.name << ": colour 1, channel " << k;
        }
        EXPECT_EQ(g.ctx->palette[700], c.byte700) << c.name << ": palette byte 700";
    }

    // The archive does hold a palette, only under another name, so black here proves that no other
    // record is used in its place.
    hud_archive none({{"PAL", "OTHER", six}});
    for (prj_archive *ar : {none.archive, (prj_archive *)nullptr}) {
        hud_guard g(ar);
        ASSERT_NE(g.ctx, nullptr) << "a context also without a palette";
        EXPECT_EQ(g.ctx->palette_loaded, 0) << "no COCKPIT record: flag clear";
        EXPECT_EQ(std::vector<uint8_t>(g.ctx->palette, g.ctx->palette + 768), std::vector<uint8_t>(768, 0))
            << "no COCKPIT record: a black palette";
    }
}

TEST(HudPalette, SetColourAndRepalette)
{
    hud_guard g(nullptr);
    ASSERT_NE(g.ctx, nullptr);
    // The 9s are values no colour can have, so the check below fails if the call without a context
    // leaves the array untouched.
    float c[4] = {9, 9, 9, 9};
    hud_pal_color(nullptr, 1, c);
    EXPECT_TRUE(c[0] == 0 && c[1] == 0 && c[2] == 0 && c[3] == 1) << "black with alpha 1 without a context";

    std::vector<uint8_t> six = hud_pal6();
    hud_pal6_set(six, 3, 63, 32, 16);
    hud_pal6_set(six, 255, 1, 2, 3);
    hud_set_palette(g.ctx, six.data());
    EXPECT_EQ(g.ctx->palette_loaded, 1) << "hud_set_palette sets the flag";
    // The lookup uses index & 255, so 259 lands on entry 3 and -1 on entry 255. Entry 255 was set
    // to 1, 2, 3, which widen to 4, 8, 12.
    const struct {
        int index;
        float want[4];
    } colours[] = {{3, {1, 130 / 255.0f, 65 / 255.0f, 1}},
                   {259, {1, 130 / 255.0f, 65 / 255.0f, 1}},
                   {-1, {4 / 255.0f, 8 / 255.0f, 12 / 255.0f, 1}}};
    for (const auto &k : colours) {
        hud_pal_color(g.ctx, k.index, c);
        for (int i = 0; i < 4; i++) {
            EXPECT_FLOAT_EQ(c[i], k.want[i]) << "index " << k.index << " (entry index & 255), channel " << i;
        }
    }

    EXPECT_EQ(hud_repalette(g.ctx, six.data()), 0) << "the same palette again changes nothing";
    // Clearing the flag by hand separates two things hud_repalette could react to: with equal
    // colours it must return 0 and leave the flag alone, even though the flag says that nothing is
    // loaded.
    g.ctx->palette_loaded = 0;
    EXPECT_EQ(hud_repalette(g.ctx, six.data()), 0) << "an unchanged palette returns 0 whatever the flag";
    EXPECT_EQ(g.ctx->palette_loaded, 0) << "and does not set the flag";
    hud_pal6_set(six, 3, 0, 0, 63);
    EXPECT_EQ(hud_repalette(g.ctx, six.data()), 1) << "a changed colour (no sprite shows it) still counts";
    EXPECT_EQ(g.ctx->palette_loaded, 1) << "a changed palette sets the flag";
    // Byte 9 is 3 * 3 + 0, the red of colour 3, and byte 11 is its blue.
    EXPECT_EQ(g.ctx->palette[9], 0) << "colour 3 red, widened";
    EXPECT_EQ(g.ctx->palette[11], 255) << "colour 3 blue, widened";
    EXPECT_EQ(hud_repalette(nullptr, six.data()), 0) << "no context";
    EXPECT_EQ(hud_repalette(g.ctx, nullptr), 0) << "no palette";
}

// Cockpit windows (CPIT)

TEST(HudLayout, CockpitWindows)
{
    // The `false` leaves off the end marker, so the record is 48 bytes long with its only group in
    // the last 8 bytes. Cutting it to 47 takes one byte from that group.
    std::vector<uint8_t> cut = kit_cpit({{1, 2, 3, 4}}, false);
    cut.resize(47);
    std::vector<uint8_t> partial = kit_cpit({{1, 2, 3, 4}}, false);
    // Six bytes are three of the four 16-bit values a window needs, so this group starts inside
    // the record but does not end there.
    partial.insert(partial.end(), {9, 0, 9, 0, 9, 0});
    // Thirty windows exceed the limit of 24 used below. Each has a size other than zero, so none
    // is taken for the end marker, and its own x and y, so a skipped or repeated window is
    // noticed.
    std::vector<kit_cpit_rect> thirty;
    for (int i = 0; i < 30; i++) {
        thirty.push_back({i, i + 1, 10, 20});
    }
    // A group ends the list only when width and height are both 0. The window (100, 120, 1, 0) has
    // height 0 but width 1, so it is still returned, while (7, 8, 0, 0) stops the list whatever
    // its position says.
    const struct {
        const char *name;
        std::vector<uint8_t> payload;
        int max;
        std::vector<kit_cpit_rect> want;
    } cases[] = {
        {"two windows then the end",
         kit_cpit({{-5, 2, 30, 40}, {100, 120, 1, 0}}),
         24,
         {{-5, 2, 30, 40}, {100, 120, 1, 0}}},
        {"a first group (x, y, 0, 0) ends the list", kit_cpit({{7, 8, 0, 0}, {1, 1, 1, 1}}), 24, {}},
        {"48 bytes hold one group", kit_cpit({{1, 2, 3, 4}}, false), 24, {{1, 2, 3, 4}}},
        {"47 bytes are too short", cut, 24, {}},
        {"a group crossing the end is not read", partial, 24, {{1, 2, 3, 4}}},
        {"at most max", kit_cpit(thirty), 24,
         std::vector<kit_cpit_rect>(thirty.begin(), thirty.begin() + 24)},
        {"signed 16-bit values", kit_cpit({{-32768, 32767, -1, 5}}), 24, {{-32768, 32767, -1, 5}}},
        {"max 0", kit_cpit({{1, 2, 3, 4}}), 0, {}},
    };
    for (const auto &c : cases) {
        hud_archive a({{"CPIT", "KZ7MECH", c.payload}, {"CPIT", "OTHER", kit_cpit({{9, 9, 9, 9}})}});
        ASSERT_NE(a.archive, nullptr);
        hud_layout_rect r[32];
        // The fill pattern marks entries the call has not touched. No case returns more than 24
        // windows and the array has 32 entries, so r[n] below always exists and must still read
        // 0x55555555.
        memset(r, 0x55, sizeof r);
        int n = hud_layout(a.archive, r, c.max);
        // The count has to match before the loop, which uses n to index the expected list as well.
        ASSERT_EQ(n, (int)c.want.size()) << c.name;
        for (int i = 0; i < n; i++) {
            EXPECT_TRUE(r[i].x == c.want[i].x && r[i].y == c.want[i].y && r[i].w == c.want[i].w &&
                        r[i].h == c.want[i].h)
                << c.name << ": rectangle " << i << " must be " << c.want[i].x << ", " << c.want[i].y << ", "
                << c.want[i].w << ", " << c.want[i].h;
        }
        EXPECT_EQ(r[n].x, 0x55555555) << c.name << ": nothing written past the count";
    }
    hud_archive none({{"CPIT", "OTHER", kit_cpit({{9, 9, 9, 9}})}});
    hud_layout_rect r[4];
    EXPECT_EQ(hud_layout(none.archive, r, 4), 0) << "no KZ7MECH record";
    EXPECT_EQ(hud_layout(nullptr, r, 4), 0) << "no archive";
}

// The glyph sheet

// A glyph of width w and height h whose pixel (x, y) is opaque when pattern(x, y).
template <class F> kit_font_glyph glyph(int w, int h, uint8_t transparent, F pattern)
{
    // Opaque pixels get transparent ^ (1 + x). As 1 + x is not zero for the widths used here, the
    // result cannot equal the transparent index, and neighbouring columns get different indices
    // although the sheet must show them all as the same white.
    kit_font_glyph g;
    g.w = w;
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            g.pixels.push_back(pattern(x, y) ? (uint8_t)(transparent ^ (1 + x)) : transparent);
        }
    }
    return g;
}

TEST(HudFont, GlyphSheetLayout)
{
    const int H = 3;
    const uint8_t T = 5;
    kit_font f;
    f.count = 130; // above 128 counts as 128
    f.height = H;
    f.transparent = T;
    f.glyphs.resize(128);
    f.present.assign(128, false);
    // Glyphs that are not put stay marked absent, and the sheet must give them width 0. The chosen
    // numbers spread over the 16 x 8 cells: 17 is column 1 of row 1, 127 the last cell.
    auto put = [&](int i, kit_font_glyph g) {
        f.glyphs[i] = g;
        f.present[i] = true;
    };
    auto checker = [](int x, int y) { return (x + y) % 2 == 0; };
    auto all = [](int, int) { return true; };
    put(0, glyph(2, H, T, checker));
    put(3, glyph(40, H, T, all)); // too wide: empty
    put(4, glyph(33, H, T, all)); // too wide: empty
    put(17, glyph(3, H, T, checker));
    put(65, glyph(32, H, T, checker)); // the widest that counts
    put(127, glyph(4, H, T, all));
    // Glyph 127's last row lies beyond the record's end.
    std::vector<uint8_t> rec = kit_font_record(f);
    // A glyph's pixels take one byte each, so these 4 bytes are exactly one row of the
    // 4-pixel-wide glyph. Its width must still be reported, with only the missing row left clear
    // in the sheet.
    rec.resize(rec.size() - 4);

    hud_font_sheet s;
    // On success the sheet owns its pixels until hud_font_sheet_free, which has to run before the
    // variable is used for another build.
    ASSERT_EQ(hud_font_build(rec.data(), rec.size(), &s), 0);
    // Zero is the expected width of absent glyphs and also of glyphs 3 and 4, whose 40 and 33
    // pixels are over the limit of 32.
    std::vector<int> want_w(128, 0);
    want_w[0] = 2, want_w[17] = 3, want_w[65] = 32, want_w[127] = 4;
    for (int i = 0; i < 128; i++) {
        EXPECT_EQ(s.widths[i], want_w[i]) << "width of glyph " << i;
    }
    EXPECT_EQ(s.glyph_h, H) << "glyph height";
    EXPECT_EQ(s.wmax, 32) << "largest width (40 and 33 are empty glyphs)";
    EXPECT_EQ(s.cell_w, 33) << "cell width = largest width + 1";
    EXPECT_EQ(s.cell_h, H + 1) << "cell height = glyph height + 1";
    ASSERT_EQ(s.w, 16 * 33) << "16 cells across";
    ASSERT_EQ(s.h, 8 * (H + 1)) << "8 cells down";

    // The expected sheet, from the glyphs as the kit wrote them.
    std::vector<uint32_t> want((size_t)s.w * s.h, 0);
    for (int i : {0, 17, 65, 127}) {
        const kit_font_glyph &g = f.glyphs[i];
        for (int y = 0; y < H; y++) {
            for (int x = 0; x < g.w; x++) {
                bool cut_off = i == 127 && y == H - 1;
                if (!cut_off && g.pixels[y * g.w + x] != T) {
                    // The high bits of the glyph number choose the cell row and the low four bits
                    // the column. Glyph 65 is in row 4, column 1, so with cells of 33 x 4 its top
                    // left pixel is at (33, 16).
                    want[(size_t)((i >> 4) * s.cell_h + y) * s.w + (i & 15) * s.cell_w + x] = 0xFFFFFFFFu;
                }
            }
        }
    }
    int wrong = 0;
    for (int y = 0; y < s.h; y++) {
        for (int x = 0; x < s.w; x++) {
            uint32_t got = s.rgba[(size_t)y * s.w + x], exp = want[(size_t)y * s.w + x];
            // The counter goes up for each differing pixel, but only the first five are printed;
            // the total is checked after the loop, so a misplaced sheet does not flood the log.
            if (got != exp && ++wrong <= 5) {
                ADD_FAILURE() << "sheet pixel (" << x << ", " << y << ") in cell (" << x / s.cell_w << ", "
                              << y / s.cell_h << ") must be " << show(exp) << ", is " << show(got);
            }
        }
    }
    EXPECT_EQ(wrong, 0) << "sheet pixels that differ";
    hud_font_sheet_free(&s);

    // Only the first `count` glyphs are read; an offset past the record gives an empty glyph.
    f.count = 17;
    f.present[5] = false;
    f.glyphs[5] = glyph(3, H, T, all);
    f.present[6] = true;
    f.glyphs[6] = glyph(3, H, T, all);
    rec = kit_font_record(f);
    // Glyph 7's four head bytes end at the record's end; glyph 8's would reach past it.
    size_t end = rec.size();
    // Glyph 7 reads its head from bytes 0 to 3 of these five and gets width 2. Glyph 8 starts at
    // byte 3, where only two bytes remain. Those two would also spell width 2, so its expected 0
    // shows that the whole four-byte head must fit, not just the width.
    rec.insert(rec.end(), {2, 0, 0, 2, 0});
    for (int i : {7, 8}) {
        size_t off = end + (i == 7 ? 0 : 3);
        // The offset table starts at byte 16 with four bytes per glyph, low byte first. Only the
        // lower three bytes are written here.
        rec[16 + 4 * i] = (uint8_t)off;
        rec[17 + 4 * i] = (uint8_t)(off >> 8);
        rec[18 + 4 * i] = (uint8_t)(off >> 16);
    }
    ASSERT_EQ(hud_font_build(rec.data(), rec.size(), &s), 0);
    EXPECT_EQ(s.widths[7], 2) << "a glyph head that ends at the record's end is read";
    EXPECT_EQ(s.widths[8], 0) << "a glyph head that reaches past the record is not";
    EXPECT_EQ(s.widths[0], 2) << "glyph 0 below the count";
    EXPECT_EQ(s.widths[5], 0) << "glyph 5's offset lies past the record";
    EXPECT_EQ(s.widths[6], 3) << "glyph 6 below the count";
    EXPECT_EQ(s.widths[17], 0) << "glyph 17 is not below the count";
    // Glyph 6 sets the maximum with 3. Glyph 65, 32 pixels wide, is above the new count and must
    // no longer influence the cell size.
    EXPECT_EQ(s.wmax, 3) << "largest width among the glyphs read";
    hud_font_sheet_free(&s);
}

TEST(HudFont, EmptyShortAndTooTallRecords)
{
    kit_font f;
    f.count = 0;
    f.height = 6;
    std::vector<uint8_t> rec = kit_font_record(f);
    // 528 is the 16-byte head plus 128 offsets of 4 bytes, the smallest record the builder
    // accepts.
    ASSERT_EQ(rec.size(), 528u) << "the kit writes the 528-byte table";
    hud_font_sheet s;
    ASSERT_EQ(hud_font_build(rec.data(), rec.size(), &s), 0) << "no glyphs";
    EXPECT_EQ(s.glyph_h, 6) << "glyph height kept";
    // With no glyph to measure, the largest width is still 1, so the cells and the sheet never
    // shrink to nothing.
    EXPECT_EQ(s.wmax, 1) << "largest width 1";
    EXPECT_EQ(s.cell_w, 2) << "cell width 2";
    bool clear = true;
    for (int i = 0; i < s.w * s.h; i++) {
        clear = clear && s.rgba[i] == 0;
    }
    EXPECT_TRUE(clear) << "an all-transparent sheet";
    hud_font_sheet_free(&s);

    // The data are unchanged and only the stated length is one byte too small, so the refusal must
    // come from the length check.
    EXPECT_EQ(hud_font_build(rec.data(), 527, &s), -1) << "527 bytes are too short";
    // The heights are the limit itself, one above it, and the largest a 16-bit field can hold. The
    // cast gives the braced list a single element type, which the loop needs.
    for (int h : {(int)HUD_FONT_MAX_HEIGHT, HUD_FONT_MAX_HEIGHT + 1, 65535}) {
        f.height = h;
        rec = kit_font_record(f);
        int rc = hud_font_build(rec.data(), rec.size(), &s);
        if (h <= HUD_FONT_MAX_HEIGHT) {
            EXPECT_EQ(rc, 0) << "glyph height " << h << " is within the bound";
            // This ties the two constants together: the sheet is 8 * (h + 1) pixels high and is
            // magnified three times, so raising the font limit without raising HUD_MAX_SIDE can
            // fail here.
            EXPECT_LE(3 * s.h, (int)HUD_MAX_SIDE) << "its Scale3x sheet fits the largest side";
        } else {
            EXPECT_EQ(rc, -2) << "glyph height " << h << " is over the bound";
            EXPECT_EQ(s.rgba, nullptr) << "no sheet for glyph height " << h;
        }
        // The free runs after refusals as well, so it must cope with a sheet that has no pixels.
        hud_font_sheet_free(&s);
    }
}

// A font of 'A' (4 wide), 'B' (40 wide: empty) and 'C' (2 wide), 5 rows.
std::vector<uint8_t> abc_font(int height = 5)
{
    kit_font f;
    // Only the height stated in the head follows the argument; the glyphs keep 5 rows of pixels.
    // The taller variant is therefore meant to be refused for its head, not to be drawn.
    f.height = height;
    f.transparent = 0;
    f.glyphs.resize(68);
    f.present.assign(68, false);
    auto all = [](int, int) { return true; };
    f.glyphs[65] = glyph(4, 5, 0, all);
    f.glyphs[66] = glyph(40, 5, 0, all);
    f.glyphs[67] = glyph(2, 5, 0, all);
    f.present[65] = f.present[66] = f.present[67] = true;
    return kit_font_record(f);
}

TEST(HudFont, LoadWidthsAndTheBound)
{
    hud_archive a({{"FONT", "BASE6X7", abc_font()},
                   {"FONT", "TALL", abc_font(HUD_FONT_MAX_HEIGHT + 1)},
                   {"FONT", "SHORT", std::vector<uint8_t>(527, 0)}});
    ASSERT_NE(a.archive, nullptr);
    hud_guard g(a.archive);
    ASSERT_NE(g.ctx, nullptr);
    // At 640 x 480 one virtual unit is one pixel and the sprite scale is 1, so the advances below
    // can be read straight from the glyph widths.
    hud_begin(g.ctx, 640, 480);
    EXPECT_EQ(hud_text_width(g.ctx, "A"), 0) << "no font yet";
    EXPECT_EQ(hud_text(g.ctx, 0, 0, "A", nullptr), 0) << "no font yet";
    ASSERT_EQ(hud_font_load(g.ctx, a.archive, "BASE6X7"), 0);
    EXPECT_EQ(g.ctx->font_w['B'], 0) << "a 40-pixel-wide glyph is empty";
    EXPECT_EQ(g.ctx->font_wmax, 4) << "largest width";
    EXPECT_FLOAT_EQ(hud_text_width(g.ctx, "A"), 4) << "one glyph at scale 1";
    // A is 4 wide and the empty B advances 4 / 2 = 2, which makes 6.
    EXPECT_FLOAT_EQ(hud_text_width(g.ctx, "AB"), 6) << "the empty glyph advances half the largest width";
    // 0xC1 & 127 is 65 and 0xC3 & 127 is 67, so this is "AC": 4 + 2 = 6.
    EXPECT_FLOAT_EQ(hud_text_width(g.ctx, "\xC1\xC3"), 6) << "bytes above 127 name glyph b & 127";
    EXPECT_FLOAT_EQ(hud_text_height(g.ctx), 5) << "glyph height";
    // The log must be cleared first, because the draw count below is a total since the last reset.
    g_hud_test = hud_test_log{};
    // A, B and C advance 4 + 2 + 2 = 8: the empty glyph takes up room in the line although only
    // the other two cause a draw.
    EXPECT_FLOAT_EQ(hud_text(g.ctx, 10, 20, "ABC", nullptr), 8) << "the drawn advance";
    EXPECT_EQ(g_hud_test.draws, 2) << "the empty glyph draws nothing";

    testing::internal::CaptureStderr();
    EXPECT_EQ(hud_font_load(g.ctx, a.archive, "TALL"), -1) << "a glyph height over the bound is refused";
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("hud: font TALL: glyph height " + std::to_string(HUD_FONT_MAX_HEIGHT + 1) +
                       " is above the limit of " + std::to_string(HUD_FONT_MAX_HEIGHT)),
              std::string::npos)
        << "one clear line, got: " << err;
    EXPECT_EQ(hud_font_load(g.ctx, a.archive, "SHORT"), -1) << "shorter than 528 bytes";
    EXPECT_EQ(hud_font_load(g.ctx, a.archive, "NONE"), -1) << "missing record";
    // 6 is still the width from BASE6X7, so none of the three failed loads may have cleared or
    // partly replaced the widths.
    EXPECT_FLOAT_EQ(hud_text_width(g.ctx, "AB"), 6) << "a failed load keeps the old font";
}

// The kit's HUD fonts, read as the Part's FONT layout describes them: 128 glyph offsets after a head with
// the count, the height and the transparent index, each printable character a glyph with ink, letters of
// different shapes; and a line of text laid out by its glyph widths shows one run of ink per letter in the
// plain set, whose letters are only a few pixels wide, so that they stand apart in the 320 x 200 cockpit.
TEST(HudFont, TheKitsFontsAreLettersInEverySet)
{
    if (!kit_hud_has_font()) {
        GTEST_SKIP() << "Liberation Sans is not installed, so the kit's HUD font is made of blocks";
    }
    // Carried from one set to the next, so the height check compares neighbouring sets and depends
    // on the loop going upwards.
    int last_height = 0;
    for (int set = 0; set < 3; set++) {
        SCOPED_TRACE("set " + std::to_string(set));
        const std::vector<uint8_t> rec = kit_font_record(kit_hud_font(set));
        ASSERT_GE(rec.size(), 528u);
        const int count = rec[4] | rec[5] << 8, height = rec[8] | rec[9] << 8;
        EXPECT_EQ(count, 128) << "the glyph count";
        EXPECT_GT(height, last_height) << "each set's glyphs are taller than the set below";
        last_height = height;
        for (int c = 33; c < 127; c++) {
            const size_t off = rec[16 + 4 * c] | rec[17 + 4 * c] << 8 | static_cast<size_t>(rec[18 + 4 * c]) << 16;
            // This has to stop the test before the next line reads the width at `off`.
            ASSERT_LE(off + 4, rec.size()) << "glyph " << c << "'s width lies inside the record";
            const int w = rec[off] | rec[off + 1] << 8;
            EXPECT_TRUE(w >= 1 && w <= 32) << "glyph " << c << " is " << w << " wide";
            EXPECT_LE(off + 4 + static_cast<size_t>(w * height), rec.size()) << "glyph " << c << "'s rows";
        }

        hud_font_sheet s;
        ASSERT_EQ(hud_font_build(rec.data(), rec.size(), &s), 0);
        EXPECT_EQ(s.glyph_h, height);
        // A glyph's mask (column by column) in the sheet.
        auto mask = [&s](int c) {
            std::vector<bool> m;
            const size_t x0 = static_cast<size_t>(c & 15) * s.cell_w, y0 = static_cast<size_t>(c >> 4) * s.cell_h;
            for (int x = 0; x < s.widths[c]; x++) {
                for (int y = 0; y < s.glyph_h; y++) {
                    m.push_back(s.rgba[(y0 + y) * s.w + x0 + x] != 0);
                }
            }
            return m;
        };
        std::vector<std::vector<bool>> shapes;
        for (int c = 33; c < 127; c++) {
            const std::vector<bool> m = mask(c);
            EXPECT_NE(std::count(m.begin(), m.end(), true), 0) << "glyph '" << static_cast<char>(c) << "' has ink";
            // Only letters and digits are collected, and a mask is added only if no equal one is
            // there yet. Masks of different widths have different lengths and so never count as
            // equal.
            if (std::isalnum(c) && std::find(shapes.begin(), shapes.end(), m) == shapes.end()) {
                shapes.push_back(m);
            }
        }
        // A few of the small glyphs may look alike, so up to four of the 62 may repeat a shape
        // that is already listed.
        EXPECT_GE(shapes.size(), 58u) << "of the 62 letters and digits, this many have shapes of their own";
        const std::vector<bool> space = mask(' ');
        EXPECT_GT(s.widths[' '], 0) << "a space advances";
        EXPECT_EQ(std::count(space.begin(), space.end(), true), 0) << "a space has no ink";

        if (set == 0) {
            const std::string line = "Target acquired: walk to the goal";
            std::vector<bool> columns;
            for (char ch : line) {
                const std::vector<bool> m = mask(ch);
                for (int x = 0; x < s.widths[static_cast<int>(ch)]; x++) {
                    // A column counts as inked when any of its glyph_h entries is set. The find
                    // covers only that column's stretch, and reaching the stretch's end means no
                    // ink.
                    columns.push_back(std::find(m.begin() + x * s.glyph_h, m.begin() + (x + 1) * s.glyph_h, true) !=
                                      m.begin() + (x + 1) * s.glyph_h);
                }
            }
            int runs = 0;
            for (size_t x = 0; x < columns.size(); x++) {
                // A run begins at an inked column whose left neighbour is empty or does not exist.
                // Touching letters would merge into one run, and a letter with a gap would make
                // two; the dot of an i shares its stem's columns and adds nothing.
                runs += columns[x] && (x == 0 || !columns[x - 1]) ? 1 : 0;
            }
            // The line has 33 characters, 5 of them spaces, so 28 runs are expected.
            EXPECT_EQ(runs, static_cast<int>(line.size() - std::count(line.begin(), line.end(), ' ')))
                << "one run of ink per character of \"" << line << "\"";
        }
        hud_font_sheet_free(&s);
    }
}

// Sprites without a GPU device

TEST(HudSprite, RefusalsLeaveAnEmptySprite)
{
    kit_shp_image small;
    small.w = 2;
    small.h = 1;
    small.pixels = {1, 2};
    kit_shp_image wide;
    // One pixel more than may be magnified: with the limit of 2730 named in the message below,
    // this frame is 2731 wide and would become 8193 pixels across.
    wide.w = HUD_MAX_SIDE / 3 + 1;
    wide.h = 1;
    wide.pixels.assign(wide.w, 3);
    hud_archive a({{"SHP", "SMALL", hud_shp(small)},
                   {"SHP", "WIDE", hud_shp(wide)},
                   {"SHP", "BROKEN", {'1', '.', '1', '0', 1, 0}}});
    ASSERT_NE(a.archive, nullptr);
    hud_guard g(a.archive);
    ASSERT_NE(g.ctx, nullptr);
    hud_sprite s;
    const struct {
        const char *name;
        int frame;
    } cases[] = {{"NONE", 0}, {"BROKEN", 0}, {"SMALL", 1}, {"SMALL", -1}, {"SMALL", 0}};
    // The cases fail at different stages: a missing record, a record of only six bytes, a frame
    // past the single one, a negative frame, and a good frame that fails only because no texture
    // can be made.
    for (const auto &c : cases) {
        // Refilled before each load, so fields that read 0 afterwards were cleared by this call
        // and not by an earlier one.
        memset(&s, 0x55, sizeof s);
        EXPECT_EQ(hud_sprite_load(g.ctx, a.archive, c.name, c.frame, &s), -1)
            << c.name << " frame " << c.frame << " (without a GPU device no texture can be made)";
        EXPECT_TRUE(s.texture == 0 && s.w == 0 && s.h == 0 && s.xoff == 0 && s.yoff == 0 && s.smooth == 0)
            << c.name << " frame " << c.frame << ": the sprite is left empty";
    }
    testing::internal::CaptureStderr();
    EXPECT_EQ(hud_sprite_load(g.ctx, a.archive, "WIDE", 0, &s), -1) << "a frame too wide to magnify";
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(
        err.find(
            "hud: sprite WIDE frame 0: 2731 x 1 pixels is too large to magnify (at most 2730 on a side)"),
        std::string::npos)
        << "one clear line, got: " << err;
    // The failed load left `s` empty, so these calls check that freeing an empty sprite or a null
    // pointer does no harm, and that an empty sprite refuses the smooth switch.
    hud_sprite_free(&s);
    hud_sprite_free(nullptr);
    hud_sprite_smooth(&s, 1);
    EXPECT_EQ(s.smooth, 0) << "an empty sprite is not switched";
}

// The mapping of the virtual screen

struct map_case {
    int W, H;
    bool stretched;
    float sx, sy, ox, s, left_x;
    float side_left, side_right;
    float screen_x640, screen_y480, px_x1;
};

TEST(HudMapping, VirtualScreenOnWindows)
{
    // On 1920 x 1080 the scale is the smaller of 1920 / 640 and 1080 / 480, so 2.25. The 640 units
    // take 1440 pixels, leaving 480: half of it is the centred offset, none or all of it the
    // anchored ones. The sprite scale is 1080 / 768 = 1.40625, and one sprite pixel covers 1.40625
    // / 2.25 = 0.625 units. At heights of 480 and 720 the sprite scale stays at 1. Stretched
    // windows scale each axis by itself, with no offset and sprite scale 1.
    const map_case cases[] = {
        {1920, 1080, false, 2.25f, 2.25f, 240, 1.40625f, -106.666664f, 0, 480, 1680, 1080, 0.625f},
        {1024, 1024, false, 1.6f, 1.6f, 0, 1024 / 768.0f, 0, 0, 0, 1024, 768, 0.8333333f},
        {640, 480, false, 1, 1, 0, 1, 0, 0, 0, 640, 480, 1},
        {1280, 720, false, 1.5f, 1.5f, 160, 1, -106.666664f, 0, 320, 1120, 720, 0.6666667f},
        {1920, 1080, true, 3, 2.25f, 0, 1, 0, 0, 0, 1920, 1080, 0.33333334f},
        {320, 200, true, 0.5f, 200 / 480.0f, 0, 1, 0, 0, 0, 320, 200, 2},
    };
    for (const map_case &c : cases) {
        hud_guard g(nullptr);
        ASSERT_NE(g.ctx, nullptr);
        std::string what =
            std::to_string(c.W) + " x " + std::to_string(c.H) + (c.stretched ? " stretched" : "");
        if (c.stretched) {
            hud_begin_stretched(g.ctx, c.W, c.H);
        } else {
            hud_begin(g.ctx, c.W, c.H);
        }
        EXPECT_FLOAT_EQ(g.ctx->sx, c.sx) << what << ": horizontal scale";
        EXPECT_FLOAT_EQ(g.ctx->sy, c.sy) << what << ": vertical scale";
        EXPECT_FLOAT_EQ(g.ctx->ox, c.ox) << what << ": horizontal offset";
        EXPECT_FLOAT_EQ(g.ctx->s, c.s) << what << ": sprite scale";
        EXPECT_NEAR(hud_left_x(g.ctx), c.left_x, 1e-4) << what << ": virtual x of the left edge";
        EXPECT_FLOAT_EQ(hud_screen_x(g.ctx, 640), c.screen_x640) << what << ": virtual x 640 in pixels";
        EXPECT_FLOAT_EQ(hud_screen_y(g.ctx, 480), c.screen_y480) << what << ": virtual y 480 in pixels";
        EXPECT_FLOAT_EQ(hud_px_x(g.ctx, 1), c.px_x1) << what << ": one sprite pixel across";
        // hud_side changes the context's offset as well as returning it, so it comes after the
        // checks that depend on the centred offset, and side 0 goes last to put it back.
        EXPECT_FLOAT_EQ(hud_side(g.ctx, -1), c.side_left) << what << ": anchored left";
        EXPECT_FLOAT_EQ(hud_side(g.ctx, 1), c.side_right) << what << ": anchored right";
        EXPECT_FLOAT_EQ(hud_side(g.ctx, 0), c.ox) << what << ": centred again";
    }
}

// The corners of the quad among the last draw's vertices: left, top, right,
// bottom in window pixels, and its texture corners.
struct quad_seen {
    // Positions are in window pixels counted from the top left, while u and v are texture
    // coordinates, where 1 is the full width or height of the sprite.
    float l, t, r, b, u0, v0, u1, v1;
};
quad_seen seen(const hud_context *ctx, int first = 0)
{
    // Each logged vertex holds x, y, u, v. Vertex 0 of a quad is its top left corner and vertex 2
    // its bottom right. `first` picks a quad within a larger draw, in steps of 6 vertices.
    const float(*v)[4] = g_hud_test.last + first;
    auto x = [&](float n) { return (n + 1) / 2 * ctx->win_w; };
    // Clip space has y pointing up and the window has it pointing down, so y = 1 maps to 0 and y =
    // -1 to the window height.
    auto y = [&](float n) { return (1 - n) / 2 * ctx->win_h; };
    return {x(v[0][0]), y(v[0][1]), x(v[2][0]), y(v[2][1]), v[0][2], v[0][3], v[2][2], v[2][3]};
}

void expect_quad(const hud_context *ctx, const quad_seen &want, const std::string &what, int first = 0)
{
    quad_seen q = seen(ctx, first);
    const float got[8] = {q.l, q.t, q.r, q.b, q.u0, q.v0, q.u1, q.v1};
    const float exp[8] = {want.l, want.t, want.r, want.b, want.u0, want.v0, want.u1, want.v1};
    const char *names[8] = {"left", "top", "right", "bottom", "u0", "v0", "u1", "v1"};
    for (int i = 0; i < 8; i++) {
        // Positions went into clip space and back, so they get a tolerance of 0.002 pixel; texture
        // coordinates are read as logged and must match much more closely.
        EXPECT_NEAR(got[i], exp[i], i < 4 ? 2e-3 : 1e-6) << what << ": " << names[i];
    }
}

// Sprite draws on a 1920 x 1080 window: ox 240, sx 2.25, s 1.40625. A sprite
// 40 x 30 with origin (2, -4); texture handles are not checked without a device.
TEST(HudMapping, SpriteDrawGeometry)
{
    hud_guard g(nullptr);
    ASSERT_NE(g.ctx, nullptr);
    hud_begin(g.ctx, 1920, 1080);
    const float s = 1.40625f;
    // The texture handle 7 only has to be something other than 0, since 0 marks an empty sprite
    // that is not drawn.
    hud_sprite sp = {7, 40, 30, 2, -4, 0};
    // Origin (10, 20) virtual: floor(240 + 22.5 + 0.5) = 263, floor(45 + 0.5) = 45.
    const float L = 263, T = 45;
    g_hud_test = hud_test_log{};
    hud_draw(g.ctx, &sp, 10, 20, nullptr);
    expect_quad(g.ctx, {L + 2 * s, T - 4 * s, L + 2 * s + 40 * s, T - 4 * s + 30 * s, 0, 0, 1, 1},
                "hud_draw");
    hud_draw_scaled(g.ctx, &sp, 10, 20, 2);
    // The factor enlarges the origin offset together with the size: 2 becomes 4 and -4 becomes -8,
    // while the rounded anchor (263, 45) stays put.
    expect_quad(g.ctx, {L + 4 * s, T - 8 * s, L + 4 * s + 80 * s, T - 8 * s + 60 * s, 0, 0, 1, 1},
                "scaled by 2");
    hud_draw_f(g.ctx, &sp, 10, 20, -1); // H / 768 / s = 1
    expect_quad(g.ctx, {L + 2 * s, T - 4 * s, L + 2 * s + 40 * s, T - 4 * s + 30 * s, 0, 0, 1, 1},
                "factor -1");
    hud_draw_region(g.ctx, &sp, 10, 20, 10, 5, 20, 15);
    // The region's corner is added to the sprite's origin, 2 + 10 = 12 across and -4 + 5 = 1 down,
    // so a cut-out lands where it would appear in the whole sprite.
    expect_quad(g.ctx, {L + 12 * s, T + 1 * s, L + 32 * s, T + 16 * s, 0.25f, 5 / 30.0f, 0.75f, 20 / 30.0f},
                "region");
    // Centred on virtual x 100: floor(100 x 2.25 + 240 + 0.5) = 465, minus floor(5 / 2) sprite pixels.
    hud_draw_window(g.ctx, &sp, 38, 5, 100, 20, nullptr);
    // Columns 38 to 42 of a 40-pixel strip give a right edge of 43 / 40, beyond 1, which is how
    // the window wraps round. The sprite's own offsets are not used: the top is T itself.
    expect_quad(g.ctx, {465 - 2 * s, T, 465 + 3 * s, T + 30 * s, 38 / 40.0f, 0, 43 / 40.0f, 1},
                "window wrapping past the strip's end");
    EXPECT_EQ(g_hud_test.draws, 5) << "one draw each";
    EXPECT_EQ(g_hud_test.last_block.u_textured, 1) << "sprites are textured";

    g_hud_test = hud_test_log{};
    hud_draw_scaled(g.ctx, &sp, 10, 20, 0);
    hud_draw_f(g.ctx, &sp, 10, 20, 0);
    hud_draw_region(g.ctx, &sp, 10, 20, 0, 0, 0, 5);
    hud_draw_window(g.ctx, &sp, 0, 0, 100, 20, nullptr);
    hud_sprite empty = {0, 40, 30, 0, 0, 0};
    hud_draw(g.ctx, &empty, 10, 20, nullptr);
    EXPECT_EQ(g_hud_test.draws, 0) << "factor 0, an empty region or window and an empty sprite draw nothing";
}

// `v` is the first sprite row asked for and may be negative; `rows` and `cut` are in sprite
// pixels, which equal window pixels at the 640 x 480 used here.
struct window_v_case {
    int v, height;
    int rows, cut; // drawn rows and how far they move down; rows 0: nothing
    int first_row;
};

TEST(HudMapping, VerticalWindowIsCutToTheSprite)
{
    hud_guard g(nullptr);
    ASSERT_NE(g.ctx, nullptr);
    hud_begin(g.ctx, 640, 480);
    hud_sprite tape = {7, 12, 100, 3, 9, 0}; // offsets are not applied
    // The tape has rows 0 to 99. Asking for 30 rows from -10 loses the first 10, so 20 rows are
    // drawn 10 lower, starting with row 0. Asking for 30 from 80 keeps the 20 up to the end.
    // Windows ending at row 0 or starting at row 100 have nothing left.
    const window_v_case cases[] = {
        {-10, 30, 20, 10, 0}, {0, 30, 30, 0, 0}, {80, 30, 20, 0, 80},
        {-10, 10, 0, 0, 0},   {100, 5, 0, 0, 0}, {-20, 200, 100, 20, 0},
    };
    for (const window_v_case &c : cases) {
        std::string what = "v " + std::to_string(c.v) + ", height " + std::to_string(c.height);
        g_hud_test = hud_test_log{};
        hud_draw_window_v(g.ctx, &tape, c.v, c.height, 50, 60);
        if (c.rows == 0) {
            EXPECT_EQ(g_hud_test.draws, 0) << what << ": nothing left to draw";
            continue;
        }
        ASSERT_EQ(g_hud_test.draws, 1) << what;
        expect_quad(g.ctx,
                    {50, 60.0f + c.cut, 62, 60.0f + c.cut + c.rows, 0, c.first_row / 100.0f, 1,
                     (c.first_row + c.rows) / 100.0f},
                    what);
    }
}

TEST(HudMapping, StretchedRowCapsAndFullWidth)
{
    hud_guard g(nullptr);
    ASSERT_NE(g.ctx, nullptr);
    hud_sprite bar = {7, 100, 10, 0, 0, 0};
    // 1920 x 1080: height 1080 x 10 / 75 = 144, caps 86.4 pixels showing 6% of the width each.
    hud_begin(g.ctx, 1920, 1080);
    g_hud_test = hud_test_log{};
    hud_draw_stretch_row(g.ctx, &bar, 0, 1);
    // Six vertices make a quad, so 18 cover the left cap, the middle and the right cap. Each cap
    // is 6 of the sprite's 100 columns, enlarged by 144 / 10 to 86.4 pixels.
    ASSERT_EQ(g_hud_test.last_count, 18) << "three quads in one draw";
    expect_quad(g.ctx, {0, 936, 86.4f, 1080, 0, 0, 0.06f, 1}, "left cap at the bottom", 0);
    expect_quad(g.ctx, {86.4f, 936, 1833.6f, 1080, 0.06f, 0, 0.94f, 1}, "stretched middle", 6);
    expect_quad(g.ctx, {1833.6f, 936, 1920, 1080, 0.94f, 0, 1, 1}, "right cap", 12);
    hud_draw_stretch_top(g.ctx, &bar, 50);
    // At 50 pixels high the strip is enlarged 5 times, so each cap is 6 * 5 = 30 pixels wide.
    ASSERT_EQ(g_hud_test.last_count, 18) << "caps of 30 pixels fit";
    expect_quad(g.ctx, {0, 0, 30, 50, 0, 0, 0.06f, 1}, "left cap at the top", 0);
    // 150 pixels wide: two caps of 86.4 do not fit, the whole sprite is stretched.
    hud_begin(g.ctx, 150, 1080);
    hud_draw_stretch_row(g.ctx, &bar, -1, 0);
    ASSERT_EQ(g_hud_test.last_count, 6) << "one quad";
    expect_quad(g.ctx, {0, 0, 150, 144, 0, 0, 1, 1}, "the whole strip over the full width");
}

// Shapes and flash

TEST(HudShapes, LinesInBatches)
{
    hud_guard g(nullptr);
    ASSERT_NE(g.ctx, nullptr);
    hud_begin(g.ctx, 640, 480);
    // A full batch is 10922 lines, or 65532 vertices, and the remaining 9078 of 20000 go into a
    // second draw. Exactly 10922 must not cause an empty second draw, short segments must not use
    // up places in a batch, and a list of nothing but short ones must draw nothing.
    const struct {
        int valid, short_ones;
        std::vector<int> quads;
    } cases[] = {
        {20000, 0, {10922, 9078}}, {20000, 3, {10922, 9078}}, {10922, 0, {10922}}, {0, 4, {}}, {1, 0, {1}}};
    for (const auto &c : cases) {
        std::vector<float> seg;
        for (int i = 0; i < c.valid; i++) {
            float x = (float)(i % 600), y = (float)(i % 400);
            seg.insert(seg.end(), {x, y, x + 5, y});
        }
        // Segments shorter than 0.001 pixel, spread over the list.
        for (int k = 0; k < c.short_ones; k++) {
            // Multiplying by 4 keeps the position on a segment boundary, so an insertion never
            // splits another line's four numbers. The loop does not run when short_ones is 0, so
            // there is no division by zero.
            size_t at = 4 * ((size_t)k * c.valid / c.short_ones);
            seg.insert(seg.begin() + (long)at, {3, 3, 3.0005f, 3});
        }
        g_hud_test = hud_test_log{};
        hud_lines(g.ctx, seg.data(), (int)seg.size() / 4, 1.5f, nullptr);
        std::string what =
            std::to_string(c.valid) + " segments and " + std::to_string(c.short_ones) + " short ones";
        ASSERT_EQ(g_hud_test.draws, (int)c.quads.size()) << what;
        for (size_t d = 0; d < c.quads.size(); d++) {
            EXPECT_EQ(g_hud_test.counts[d], 6 * c.quads[d]) << what << ": vertices of draw " << d;
        }
    }
    g_hud_test = hud_test_log{};
    hud_line(g.ctx, 5, 5, 5.0005f, 5, 2, nullptr);
    EXPECT_EQ(g_hud_test.draws, 0) << "a line shorter than 0.001 pixel draws nothing";
    // The log still stands at 0 after the line above, so the 64 draws all belong to the circle:
    // its lines are drawn one by one and not as a batch.
    hud_circle(g.ctx, 320, 240, 50, 1, nullptr);
    EXPECT_EQ(g_hud_test.draws, 64) << "a circle is 64 lines";
}

TEST(HudShapes, FlashLevels)
{
    hud_guard g(nullptr);
    ASSERT_NE(g.ctx, nullptr);
    // Levels are clamped to the range 0 to 1. NAN is listed because it fails every ordinary
    // comparison and could slip through a careless clamp; it must be stored as 0.
    const struct {
        float level, stored;
    } cases[] = {{2, 1}, {0.25f, 0.25f}, {-1, 0}, {NAN, 0}, {1, 1}, {0, 0}};
    for (const auto &c : cases) {
        EXPECT_FLOAT_EQ(hud_set_flash(g.ctx, 0.5f, 0.25f, 1, c.level), c.stored) << "level " << c.level;
        EXPECT_FLOAT_EQ(hud_flash_level(g.ctx), c.stored) << "stored level for " << c.level;
        const float want[4] = {0.5f, 0.25f, 1, c.stored};
        for (int i = 0; i < 4; i++) {
            EXPECT_FLOAT_EQ(g.ctx->draw.u_flash[i], want[i]) << "u_flash[" << i << "] for level " << c.level;
        }
    }
    hud_set_flash(g.ctx, 1, 0, 0, 0.5f);
    // hud_set_flash has already filled this array, as the loop above shows. Without wiping it, the
    // checks below would pass even if hud_begin copied nothing.
    memset(g.ctx->draw.u_flash, 0, sizeof g.ctx->draw.u_flash);
    hud_begin(g.ctx, 640, 480);
    EXPECT_FLOAT_EQ(g.ctx->draw.u_flash[0], 1) << "hud_begin copies the stored flash colour";
    EXPECT_FLOAT_EQ(g.ctx->draw.u_flash[3], 0.5f) << "and its level";
}

} // namespace
