// The text layer in a real 1280x960 window under Xvfb (tests/vkrshell_text.cmake starts it): TrueType
// strings fitted to the kit font's cap box and width, bitmap glyphs where TrueType cannot be used, read
// back through the frame's "S" window screenshot.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kit_fs.h"
#include "kit_shellfont.h"
#include "ttext.h"
#include "vkrshell_fixture.h"
#include "vkrshell_internal.h"

namespace {

enum { ROW = 3, WIN_W = 1280, WIN_H = 960 };
const int BG_INDEX = 40; // the picture's colour, not used by the font

struct picture {
    int w = 0, h = 0;
    std::vector<uint8_t> rgb;
    const uint8_t *at(int x, int y) const { return rgb.data() + (static_cast<size_t>(y) * w + x) * 3; }
};

picture read_ppm(const std::string &path)
{
    picture p;
    std::vector<uint8_t> b = kit_read_file(path);
    int n = 0;
    if (b.empty() || sscanf(reinterpret_cast<const char *>(b.data()), "P6\n%d %d\n255\n%n", &p.w, &p.h, &n) != 2) {
        return p;
    }
    p.rgb.assign(b.begin() + n, b.end());
    if (p.rgb.size() != static_cast<size_t>(p.w) * p.h * 3) {
        p.w = p.h = 0;
    }
    return p;
}

struct box {
    int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1; // inclusive; x1 < 0 when empty
    int full = 0, partial = 0; // pixels in the ink colour, pixels between it and the background
};

// The pixels of a window region that are not the background colour.
box ink_box(const picture &p, int x0, int y0, int x1, int y1, const uint8_t *bg, const uint8_t *ink)
{
    box b;
    for (int y = y0; y < y1; y++) {
        for (int x = x0; x < x1; x++) {
            const uint8_t *c = p.at(x, y);
            if (memcmp(c, bg, 3) == 0) {
                continue;
            }
            b.x0 = x < b.x0 ? x : b.x0;
            b.y0 = y < b.y0 ? y : b.y0;
            b.x1 = x > b.x1 ? x : b.x1;
            b.y1 = y > b.y1 ? y : b.y1;
            (memcmp(c, ink, 3) == 0 ? b.full : b.partial)++;
        }
    }
    return b;
}

class ShellTextWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        vkr_test_window_open("vkrshell_text_window", WIN_W, WIN_H);
        dir = kit_tmpdir();
        std::vector<std::vector<uint8_t>> entries(8, std::vector<uint8_t>{});
        entries[ROW] = kit_shell_font_bytes(kit_shell_font_standard());
        vkr_test_open_db(entries, dir + "/DATABASE.KZ7", &g_db);
        vkr_test_palette(g_bg.palette);
        for (int i = 0; i < VKR_W * VKR_H; i++) {
            memcpy(g_fb + 3 * i, g_bg.palette + 3 * BG_INDEX, 3);
        }
        g_ntext = 0;
    }
    void TearDown() override
    {
        vkr_font_forget();
        shelldb_close(&g_db);
        kit_unsetenv("VKR_EVENTS");
        vkr_test_window_close();
        if (!HasFailure()) {
            kit_rmtree(dir); // a failing case keeps its window shot S.ppm
        }
    }
    // Presents two frames, the script of the first asking for the "S" screenshot of the second, and
    // reads it back. The text queue stays from one frame to the next.
    picture shot()
    {
        std::string path = dir + "/S.ppm";
        std::string events = std::to_string(g_frame_no + 1) + ":S " + path;
        kit_setenv("VKR_EVENTS", events.c_str());
        vkr_frame();
        vkr_frame();
        return read_ppm(path);
    }
    std::string dir;
};

TEST_F(ShellTextWindow, TrueTypeTextTakesTheBitmapCapBoxAndWidth)
{
    if (ttext_init(nullptr) != 0) {
        GTEST_SKIP() << "LiberationSans-Bold.ttf is not installed: " << ttext_error();
    }
    shell_font *f = vkr_font_row(ROW);
    // A squeezed string, a letter-spaced one, one with a code above 127 (bitmap glyphs), blanks.
    const char *hello = "HELLO", *spaced = "IIII", *blank = "   ";
    const char high[] = {'H', 'I', static_cast<char>(0xC1), 0};
    gtext(ROW, 100, 100, hello, -1);
    gtext(ROW, 100, 150, spaced, 16);
    gtext(ROW, 100, 200, high, -1);
    gtext(ROW, 100, 250, blank, -1);
    ASSERT_EQ(g_ntext, 4) << "four items queued";

    picture p = shot();
    ASSERT_EQ(p.w, WIN_W) << "the window shot must be 1280x960";
    ASSERT_EQ(p.h, WIN_H) << "the window shot must be 1280x960";
    const uint8_t *bg = g_bg.palette + 3 * BG_INDEX;

    // The kit font's capitals are inked from row 1 to row 7: at 2 output pixels per logical pixel the
    // TrueType capitals span window rows 202..215. "HELLO" is wider in TrueType than its 18-pixel bitmap
    // form, so it is squeezed to 72 % of its width.
    const float cap = 14.0f;
    box h = ink_box(p, 180, 190, 400, 230, bg, g_bg.palette + 3 * 1);
    ASSERT_GE(h.x1, 0) << "HELLO must show";
    EXPECT_NEAR(h.y0, 202, 1) << "the capitals' top on the bitmap font's top inked row";
    EXPECT_NEAR(h.y1, 215, 1) << "the capitals' bottom after 7 logical rows";
    EXPECT_NEAR(h.x0, 200, 2) << "the string starts at x";
    const float squeezed = ttext_width(hello, cap, 0.72f);
    EXPECT_GT(squeezed, 2.0f * text_width(f, hello)) << "the fixture's HELLO must be too wide even squeezed";
    EXPECT_NEAR(h.x1 - h.x0 + 1, squeezed, 3.0f) << "squeezed to no less than 72 %";
    EXPECT_GT(h.full, 100) << "solid capitals in the ink colour";
    EXPECT_GT(h.partial, 20) << "anti-aliased edges: this is TrueType, not the bitmap";

    // "IIII" is narrower in TrueType than in the bitmap font (32 output pixels): letter-spaced towards
    // that width.
    const int bw = 2 * text_width(f, spaced);
    box s = ink_box(p, 180, 290, 400, 330, bg, g_bg.palette + 3 * 16);
    ASSERT_GE(s.x1, 0) << "the spaced string must show";
    EXPECT_GT(s.full, 20) << "ink 16 replaces the font's ink";
    ASSERT_LT(ttext_width(spaced, cap, 1.0f), bw - 8) << "the fixture's IIII must be narrower in TrueType";
    EXPECT_GT(s.x1 - s.x0 + 1, ttext_width(spaced, cap, 1.0f) + 4.0f) << "letter-spaced wider than natural";
    EXPECT_LE(s.x1 - s.x0 + 1, bw + 2) << "but no wider than the bitmap string";

    // The string with a code above 127 is the bitmap font scaled by 2, pixel for pixel.
    g_text_hires = 0;
    static uint8_t painted[VKR_FB_BYTES];
    memcpy(painted, g_fb, sizeof painted);
    gtext(ROW, 100, 200, high, -1);
    int wrong = 0;
    for (int y = 390; y < 430; y++) {
        for (int x = 190; x < 260; x++) {
            wrong += memcmp(p.at(x, y), g_fb + (y / 2) * VKR_PITCH + (x / 2) * 3, 3) != 0;
        }
    }
    memcpy(g_fb, painted, sizeof painted);
    EXPECT_EQ(wrong, 0) << "a string with a code outside 32..126 is drawn with bitmap glyphs";

    box b = ink_box(p, 180, 490, 400, 530, bg, bg);
    EXPECT_LT(b.x1, 0) << "a string without ink draws nothing";
}

} // namespace
