// Tests of the shell's text layer: bitmap fonts painted into the frame buffer, the queue, its covers and
// the bitmap glyph textures drawn through a software renderer.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <cstring>
#include <string>
#include <vector>

#include "kit_fs.h"
#include "kit_shellfont.h"
#include "vkrshell_fixture.h"
#include "vkrshell_internal.h"

namespace {

// These numbers index both the entries a test writes to its database and g_gfont, so a row must
// mean the same thing in both places. Row 0 is kept out of the list because it holds no font and
// is where out-of-range rows end up.
enum {
    ROW_STD = 3,       // the kit's standard font
    ROW_TRUNC = 4,     // the same with its last glyph ('~') cut one byte short
    ROW_SHORT = 5,     // 527 bytes: one short of a header and glyph table
    ROW_BARE = 6,      // exactly a header and glyph table: every glyph missing
    ROW_DIAGONAL = 7,  // 2 rows high: 'a' is a 2x2 diagonal
    ROW_HEADER = 28,   // gl_header's font
};

const uint8_t BG[3] = {9, 8, 7}; // a colour the test palette does not hold at indices 0..2

// Gives each test its own database of 40 rows, a known palette, an empty queue and a frame buffer
// filled with BG. The code under test works on globals, so whatever a test switches on or queues
// has to be put back in SetUp and TearDown.
class ShellText : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::vector<std::vector<uint8_t>> entries(40, std::vector<uint8_t>{});
        // Ten bytes are far short of a header and glyph table, so row 0 cannot pass for a font
        // when a bad row number falls back to it.
        entries[0] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
        kit_shell_font f = kit_shell_font_standard();
        entries[ROW_STD] = kit_shell_font_bytes(f);
        entries[ROW_TRUNC] = kit_shell_font_bytes(f, true);
        entries[ROW_SHORT] = kit_shell_font_bytes(f);
        // Cuts a valid font rather than writing junk, so its length is the one reason to refuse
        // it.
        entries[ROW_SHORT].resize(VKR_FONT_MIN - 1);
        kit_shell_font bare;
        entries[ROW_BARE] = kit_shell_font_bytes(bare);
        entries[ROW_HEADER] = kit_shell_font_bytes(f);
        dir = kit_tmpdir();
        vkr_test_open_db(entries, dir + "/DATABASE.KZ7", &g_db);
        vkr_test_palette(g_bg.palette);
        // With 0, text is painted straight into g_fb; with 1, it goes into g_text and g_fb stays
        // as it is. Tests set this flag to choose which path they check.
        g_text_hires = 0;
        g_ntext = 0;
        g_ntcover = 0;
        fill_fb();
    }
    void TearDown() override
    {
        // g_gfont outlives the test, so the loaded fonts are dropped before the database they came
        // from is closed. The directory goes last because the database file lies in it.
        vkr_font_forget();
        shelldb_close(&g_db);
        g_text_hires = 0;
        g_ntext = 0;
        g_ntcover = 0;
        kit_rmtree(dir);
    }
    static void fill_fb()
    {
        // Fills by running pixel index with no row padding, which agrees with px() as long as
        // VKR_PITCH is 3 * VKR_W.
        for (int i = 0; i < VKR_W * VKR_H; i++) {
            memcpy(g_fb + 3 * i, BG, 3);
        }
    }
    // Does no bounds check: x must be within 0..VKR_W - 1 and y within 0..VKR_H - 1.
    static const uint8_t *px(int x, int y) { return g_fb + y * VKR_PITCH + x * 3; }
    // Compares with the palette as it is now, so a test that changes g_bg.palette must do its
    // pixel checks first.
    static bool is(const uint8_t *p, int index)
    {
        return p[0] == g_bg.palette[3 * index] && p[1] == g_bg.palette[3 * index + 1] &&
               p[2] == g_bg.palette[3 * index + 2];
    }
    // A pixel painted in exactly the BG colour would also count as untouched, so the inks used in
    // tests must differ from BG.
    static bool untouched(const uint8_t *p) { return memcmp(p, BG, 3) == 0; }
    // The index the standard glyph of c has at (i, j), -1 for transparent.
    static int glyph_index(int c, int i, int j)
    {
        kit_shell_glyph g = kit_shell_glyph_of(c);
        // Pixels are stored row by row, one index per byte. Index 0 means transparent and becomes
        // -1, so callers can test for ink with a plain sign check.
        int v = g.pixels[static_cast<size_t>(j * g.width + i)];
        return v == 0 ? -1 : v;
    }
    // Checks that glyph c (of the standard font) is painted at (x, y) with ink override `ink`.
    static void expect_glyph(int c, int x, int y, int ink)
    {
        kit_shell_glyph g = kit_shell_glyph_of(c);
        for (int j = 0; j < 10; j++) {
            for (int i = 0; i < g.width; i++) {
                int v = glyph_index(c, i, j);
                const uint8_t *p = px(x + i, y + j);
                if (v < 0) {
                    EXPECT_TRUE(untouched(p)) << "transparent pixel " << i << "," << j << " of '" << char(c)
                                              << "' must leave the picture as it was";
                } else {
                    // The override replaces index 1 alone, and a negative ink means no override.
                    // With ink 16, index 1 becomes 16 while index 2 stays 2.
                    int want = v == 1 && ink >= 0 ? ink : v;
                    EXPECT_TRUE(is(p, want)) << "pixel " << i << "," << j << " of '" << char(c) << "' must be colour "
                                             << want;
                }
            }
        }
    }
    std::string dir;
};

TEST_F(ShellText, HeadlessPaintsGlyphsThroughThePaletteAndOverridesOnlyTheInk)
{
    draw_text(&g_gfont[0], 0, 0, "A", -1); // row 0 was never loaded: nothing happens
    EXPECT_TRUE(untouched(px(0, 0))) << "an unloaded font must paint nothing";

    gtext(ROW_STD, 20, 30, "AB", -1);
    expect_glyph('A', 20, 30, -1);
    // Standard glyphs are 3 + c % 3 wide. 'A' is 65 and 65 % 3 is 2, so it is 5 wide and 'B'
    // starts at x = 25.
    expect_glyph('B', 20 + 3 + 'A' % 3, 30, -1);
    EXPECT_EQ(g_ntext, 0) << "without the high-resolution layer nothing is queued";

    gtext(ROW_STD, 100, 100, "C", 16);
    expect_glyph('C', 100, 100, 16);
    EXPECT_TRUE(is(px(101, 104), 2)) << "index 2 keeps its own colour under an override";
}

TEST_F(ShellText, HeadlessPaintingIsClippedPixelByPixel)
{
    // 'A' is 5 wide: at x = -2 its columns 2..4 show; at y = -3 rows 3..7 do; at the far edges the rest.
    gtext(ROW_STD, -2, -3, "A", -1);
    // Three columns and five rows of this copy fit, since the last pixel of the picture is (639,
    // 479).
    gtext(ROW_STD, 637, 475, "A", -1);
    // Counts over the whole picture rather than near the two glyphs: a pixel written at x = -2
    // without clipping would land at the end of the row above and raise the total.
    int painted = 0;
    for (int y = 0; y < VKR_H; y++) {
        for (int x = 0; x < VKR_W; x++) {
            painted += !untouched(px(x, y));
        }
    }
    int want = 0;
    // Works out the expected count from the glyph itself. The two copies lie in opposite corners
    // and cannot overlap, so their counts simply add up.
    for (int j = 0; j < 10; j++) {
        for (int i = 0; i < 5; i++) {
            bool ink = glyph_index('A', i, j) >= 0;
            want += ink && i >= 2 && j >= 3;   // top-left copy
            want += ink && i <= 2 && j <= 4;   // bottom-right copy: columns 637..639, rows 475..479
        }
    }
    EXPECT_EQ(painted, want) << "only the glyph pixels inside the picture are painted, none wraps around";
    // Glyph (2, 7) lands on (-2 + 2, -3 + 7) = (0, 4).
    EXPECT_TRUE(is(px(0, 4), 1)) << "column 2 of the glyph's bottom row lands on (0, 4)";
    EXPECT_TRUE(is(px(639, 476), 1)) << "column 2 of the glyph's top row lands on (639, 476)";
}

TEST_F(ShellText, MissingGlyphsAdvanceFourPixelsAndDrawNothing)
{
    const int wA = 3 + 'A' % 3;
    gtext(ROW_STD, 10, 10, "AZB", -1); // 'Z' is not in the font
    expect_glyph('A', 10, 10, -1);
    // 'A' covers x = 10..14, so the gap left by 'Z' is x = 15..18 and 'B' follows at 19.
    for (int x = 10 + wA; x < 10 + wA + 4; x++) {
        for (int y = 10; y < 20; y++) {
            ASSERT_TRUE(untouched(px(x, y))) << "a missing glyph paints nothing at " << x << "," << y;
        }
    }
    expect_glyph('B', 10 + wA + 4, 10, -1);

    const char high[] = {static_cast<char>(0xC1), 0}; // 0xC1 & 0x7F is 'A'
    gtext(ROW_STD, 200, 10, high, -1);
    expect_glyph('A', 200, 10, -1);

    // 5 + 4 + 3 = 12, because 'B' is 66 and 66 % 3 is 0. g_gfont can be read directly here since
    // the gtext calls above have loaded the row.
    EXPECT_EQ(text_width(&g_gfont[ROW_STD], "AZB"), wA + 4 + 3 + 'B' % 3) << "widths: A, 4 for Z, B";
    EXPECT_EQ(text_width(&g_gfont[ROW_STD], "~"), 3 + '~' % 3) << "'~' is whole in the standard font";
    // Loads the row first, because the next line reads g_gfont without going through a call that
    // loads it. A whole '~' is 3 wide and a missing one counts 4, so the width tells the two cases
    // apart.
    vkr_font_row(ROW_TRUNC);
    EXPECT_EQ(text_width(&g_gfont[ROW_TRUNC], "~"), 4) << "a glyph whose pixels run past the entry is missing";
    gtext(ROW_TRUNC, 300, 300, "~", -1);
    EXPECT_TRUE(untouched(px(300, 301)) && untouched(px(300, 305))) << "the cut glyph is not drawn";
}

TEST_F(ShellText, FontEntriesShorterThanTheGlyphTableAreRefused)
{
    EXPECT_EQ(gtext_h(ROW_STD), 10) << "the standard font's height";
    EXPECT_EQ(gtext_h(ROW_SHORT), 16) << "a 527-byte entry is not loaded, so the default height";
    // Checked after gtext_h has asked for the row, so a null here means the load was tried and
    // refused, not that it is still to come.
    EXPECT_EQ(g_gfont[ROW_SHORT].data, nullptr) << "the short entry must be refused";
    gtext(ROW_SHORT, 0, 0, "AB", -1);
    EXPECT_TRUE(untouched(px(0, 1))) << "a refused font paints nothing";

    EXPECT_EQ(gtext_h(ROW_BARE), 10) << "an entry of exactly 528 bytes loads";
    EXPECT_EQ(text_width(vkr_font_row(ROW_BARE), "ab"), 8) << "its glyphs are all missing: 4 each";

    EXPECT_EQ(gtext_h(-1), 16) << "a row outside 0..39 reads row 0, which is no font";
    EXPECT_EQ(gtext_h(40), 16) << "a row outside 0..39 reads row 0, which is no font";
    EXPECT_EQ(g_gfont[0].data, nullptr) << "row 0 is not loaded for an out-of-range row";
    // Both entry points get a bad row, one far outside and one just past the end. One check serves
    // both, as they would paint at the same place.
    gtext(99, 0, 0, "A", -1);
    gp_obj_text(40, 0, 0, "A");
    EXPECT_TRUE(untouched(px(0, 1))) << "out-of-range rows draw with the unloaded row 0";
}

TEST_F(ShellText, TildeCentresAndLessThanIsDropped)
{
    // The width of the bare text is the base for all the expected positions: each leading '~'
    // given to gtext moves the start left by half of it, here 4, and is not itself measured or
    // drawn.
    const int w = text_width(vkr_font_row(ROW_STD), "AB"); // 5 + 3 = 8
    gtext(ROW_STD, 100, 10, "~AB", -1);
    expect_glyph('A', 100 - w / 2, 10, -1);
    gtext(ROW_STD, 100, 40, "<AB", -1);
    expect_glyph('A', 100, 40, -1);
    gtext(ROW_STD, 100, 70, "~~AB", -1);
    // Two tildes shift twice: 100 - 2 * 4 = 92.
    expect_glyph('A', 100 - 2 * (w / 2), 70, -1);
    gp_obj_text(ROW_STD, 300, 10, "~AB");
    expect_glyph('A', 300 - w / 2, 10, -1);
    gp_obj_text(ROW_STD, 300, 40, "~~A");
    // gp_obj_text takes just the first '~' as a centring mark, and the second is drawn as a glyph.
    // "~A" is 3 + 5 = 8 wide, so it starts at 296.
    expect_glyph('~', 300 - text_width(&g_gfont[ROW_STD], "~A") / 2, 40, -1);

    // Queueing lets the header's positions and ink be read from g_text instead of being searched
    // for in pixels.
    g_text_hires = 1;
    gl_header("AB", "ABC");
    ASSERT_EQ(g_ntext, 2) << "two header lines";
    // w was measured in ROW_STD but holds for the header too, because ROW_HEADER has the same font
    // bytes. The lines start at 320 - 4 = 316 and, for the 12 wide "ABC", at 314.
    EXPECT_EQ(g_text[0].x, 320 - w / 2) << "centred on 320";
    EXPECT_EQ(g_text[0].y, 4);
    EXPECT_EQ(g_text[1].y, 28);
    EXPECT_EQ(g_text[1].x, 320 - text_width(&g_gfont[ROW_HEADER], "ABC") / 2) << "centred on 320";
    EXPECT_EQ(g_text[0].ink, 6) << "headers use ink 6";
}

TEST_F(ShellText, QueuedItemsKeepTheirOwnPaletteAndAreCutTo95Characters)
{
    g_text_hires = 1;
    shell_font *f = vkr_font_row(ROW_STD);
    draw_text(f, 5, 6, "AB", 7);
    ASSERT_EQ(g_ntext, 1) << "one item queued";
    EXPECT_TRUE(untouched(px(5, 7))) << "queued text is not painted into the frame buffer";
    const text_item &it = g_text[0];
    EXPECT_EQ(it.font, f);
    EXPECT_EQ(it.x, 5);
    EXPECT_EQ(it.y, 6);
    EXPECT_EQ(it.ink, 7);
    EXPECT_STREQ(it.text, "AB");
    EXPECT_EQ(memcmp(it.palette, g_bg.palette, 768), 0) << "the item copies the palette";
    EXPECT_EQ(it.palette_hash, vkr_palette_hash(g_bg.palette));
    // Blackens the background after queueing. If the item pointed to g_bg.palette instead of
    // holding a copy, its colour 200 would now read 0.
    memset(g_bg.palette, 0, 768);
    EXPECT_EQ(it.palette[3 * 200], 200) << "a later change of the background leaves the item's palette alone";

    uint8_t pal[768] = {0};
    EXPECT_EQ(vkr_palette_hash(pal), 0) << "an all-black palette hashes to 0";
    // Sets one component at a time so each result shows one part of the hash: where blue is placed
    // in a colour's value, then how often an earlier colour is multiplied.
    pal[3 * 255 + 2] = 1;
    EXPECT_EQ(vkr_palette_hash(pal), 1 << 16) << "the last colour's blue is added unscaled, shifted by 16";
    pal[3 * 255 + 2] = 0;
    pal[3 * 254] = 1;
    EXPECT_EQ(vkr_palette_hash(pal), 31) << "the colour before it is multiplied by 31 once";

    std::string longtext(120, 'A');
    draw_text(f, 0, 0, longtext.c_str(), -1);
    EXPECT_EQ(strlen(g_text[1].text), 95u) << "a longer string is cut to 95 characters";

    draw_text(&g_gfont[0], 0, 0, "x", -1);
    EXPECT_EQ(g_ntext, 2) << "an unloaded font queues nothing";
    // Two items are queued already, and the loop tops up the rest. It relies on each call adding
    // one item and would not end if the queue filled up early.
    while (g_ntext < VKR_TEXT_ITEMS) {
        draw_text(f, 0, 0, "A", -1);
    }
    // Uses x = 1 while the fillers use 0, so the last slot shows whether this item overwrote it.
    draw_text(f, 1, 1, "A", -1);
    EXPECT_EQ(g_ntext, VKR_TEXT_ITEMS) << "a full queue drops further items";
    EXPECT_NE(g_text[VKR_TEXT_ITEMS - 1].x, 1) << "the dropped item must not overwrite the last one";
}

// Queues items at the given positions, all "AB" (8 wide, 10 high) in the standard font.
static void queue_at(const std::vector<std::pair<int, int>> &at)
{
    shell_font *f = vkr_font_row(ROW_STD);
    for (auto [x, y] : at) {
        draw_text(f, x, y, "AB", -1);
    }
}

// Returns positions in queue order, so comparing the result also checks that removal leaves the
// remaining items in their order.
static std::vector<std::pair<int, int>> queued()
{
    std::vector<std::pair<int, int>> v;
    for (int i = 0; i < g_ntext; i++) {
        v.push_back({g_text[i].x, g_text[i].y});
    }
    return v;
}

TEST_F(ShellText, CullingLooksAtTheLeftEdgeAndTheRowsOnly)
{
    g_text_hires = 1;
    // Box 100..200 x 100..200: an item whose left edge is inside but whose right edge pokes out still goes;
    // one starting left of the box stays, as does one whose last row would pass the bottom.
    queue_at({{100, 100}, {195, 150}, {99, 150}, {150, 191}, {150, 190}, {200, 150}, {150, 99}});
    // The left edge must lie in 100..199 and all ten rows within 100..199. So y = 190 ends exactly
    // at 200 and goes, y = 191 passes it by one and stays, and x = 195 goes although the text
    // reaches 203.
    text_layer_cull(100, 100, 200, 200);
    std::vector<std::pair<int, int>> want = {{99, 150}, {150, 191}, {200, 150}, {150, 99}};
    EXPECT_EQ(queued(), want) << "culled: (100,100), (195,150), (150,190); the rest keep their order";
}

// A cover's count says how many items at the front of the queue it hides. Removing an item from
// that front part must lower the counts of earlier covers, or they would start to hide items
// queued after them.
TEST_F(ShellText, CoversRemoveItemsWhollyInsideAndKeepTheirCounts)
{
    g_text_hires = 1;
    queue_at({{10, 10}, {300, 300}, {50, 50}});
    vkr_text_cover(0, 0, 100, 100); // holds items 0 and 2 wholly
    EXPECT_EQ(queued(), (std::vector<std::pair<int, int>>{{300, 300}})) << "items wholly inside the cover go at once";
    ASSERT_EQ(g_ntcover, 1);
    EXPECT_EQ(g_tcover[0].count, 1) << "the cover hides the one item queued before it";

    queue_at({{20, 20}, {305, 305}});
    // The queue is now (300, 300), (20, 20), (305, 305). The first and last go; the first was the
    // one item cover 0 counted, so that count drops to 0, while the new cover counts the (20, 20)
    // that is left.
    vkr_text_cover(295, 295, 320, 320); // the first item and the second of the new ones are inside
    EXPECT_EQ(queued(), (std::vector<std::pair<int, int>>{{20, 20}})) << "the item at (20, 20) is under no full cover";
    ASSERT_EQ(g_ntcover, 2);
    EXPECT_EQ(g_tcover[0].count, 0) << "the first cover's only item is gone: it hides none now";
    EXPECT_EQ(g_tcover[1].count, 1) << "the new cover counts the items now queued";

    // A 17th cover is not registered, but still removes what it holds.
    for (int i = g_ntcover; i < VKR_TEXT_COVERS; i++) {
        vkr_text_cover(600, 0, 610, 10);
    }
    queue_at({{400, 400}});
    vkr_text_cover(390, 390, 420, 420);
    EXPECT_EQ(g_ntcover, VKR_TEXT_COVERS) << "at most 16 covers";
    EXPECT_EQ(queued(), (std::vector<std::pair<int, int>>{{20, 20}})) << "the dropped cover still removed its item";
}

// The text layer drawn through SDL's software renderer at 1:1 must show what headless painting paints,
// except where covers hide it.
class ShellTextLayer : public ShellText {
protected:
    void SetUp() override
    {
        ShellText::SetUp();
        kit_setenv("KZ7_BITMAP_TEXT", "1");
        // RGB24 has the same three bytes per pixel as g_fb, so the two pictures can be compared
        // directly with memcmp.
        surface = SDL_CreateSurface(VKR_W, VKR_H, SDL_PIXELFORMAT_RGB24);
        ASSERT_NE(surface, nullptr) << SDL_GetError();
        renderer = SDL_CreateSoftwareRenderer(surface);
        ASSERT_NE(renderer, nullptr) << SDL_GetError();
    }
    void TearDown() override
    {
        // The cached textures belong to the renderer, and destroying it would leave the cache with
        // dangling pointers, so the cache is freed first. The surface goes after the renderer that
        // draws on it.
        vkr_text_cache_free();
        SDL_DestroyRenderer(renderer);
        SDL_DestroySurface(surface);
        kit_unsetenv("KZ7_BITMAP_TEXT");
        ShellText::TearDown();
    }
    void clear()
    {
        // The same colour fill_fb() uses, so pixels without text agree in both pictures.
        SDL_SetRenderDrawColor(renderer, BG[0], BG[1], BG[2], 255);
        SDL_RenderClear(renderer);
    }
    const uint8_t *rpx(int x, int y)
    {
        // Steps by the surface's own pitch, since SDL may pad its rows.
        return static_cast<const uint8_t *>(surface->pixels) + y * surface->pitch + x * 3;
    }
    // Pixels where the rendered picture and g_fb differ, outside the given hidden box.
    int differences()
    {
        // SDL batches drawing commands, so they must be flushed before the surface's pixels are
        // read.
        SDL_FlushRenderer(renderer);
        int n = 0;
        for (int y = 0; y < VKR_H; y++) {
            for (int x = 0; x < VKR_W; x++) {
                // Counts every differing pixel but reports just the first eight, which keeps a
                // badly wrong picture from flooding the log.
                if (memcmp(rpx(x, y), px(x, y), 3) != 0 && n++ < 8) {
                    ADD_FAILURE() << "pixel " << x << "," << y << " differs";
                }
            }
        }
        return n;
    }
    // Null at first because gtest still runs TearDown when an ASSERT in SetUp fails, and it must
    // not see stray pointers there.
    SDL_Surface *surface = nullptr;
    SDL_Renderer *renderer = nullptr;
};

TEST_F(ShellTextLayer, BitmapGlyphTexturesMatchHeadlessPainting)
{
    const char *lines[] = {"AB C~", "QRSTUV", "xyz{|}"};
    g_text_hires = 1;
    // The same three lines are queued here and painted into g_fb below, so the headless painter
    // supplies the expected picture. The middle line carries an ink override to cover recoloured
    // glyphs.
    for (int i = 0; i < 3; i++) {
        gtext(ROW_STD, 30 + 7 * i, 40 + 25 * i, lines[i], i == 1 ? 16 : -1);
    }
    clear();
    vkr_text_layer(renderer);
    g_text_hires = 0;
    for (int i = 0; i < 3; i++) {
        gtext(ROW_STD, 30 + 7 * i, 40 + 25 * i, lines[i], i == 1 ? 16 : -1);
    }
    EXPECT_EQ(differences(), 0) << "glyph textures at 1:1 must show the same pixels as painting";
}

TEST_F(ShellTextLayer, AnItemPartlyUnderALaterCoverIsDrawnAroundIt)
{
    // "HHHH" is 12 wide (100..111), 10 high; the cover takes columns 103..109 of it. The "H" queued after
    // the cover sits inside the hole and is not hidden by it.
    g_text_hires = 1;
    gtext(ROW_STD, 100, 100, "HHHH", -1);
    // A second copy, also queued before the cover but well outside it, must come out whole.
    gtext(ROW_STD, 300, 100, "HHHH", -1);
    vkr_text_cover(103, 98, 110, 112);
    gtext(ROW_STD, 104, 100, "H", 16);
    clear();
    vkr_text_layer(renderer);
    EXPECT_EQ(g_ntext, 3) << "drawing keeps the queue";

    g_text_hires = 0;
    gtext(ROW_STD, 100, 100, "HHHH", -1);
    gtext(ROW_STD, 300, 100, "HHHH", -1);
    // Builds the expected picture in queue order: paint the early text, wipe the cover's box back
    // to BG, then paint the late "H". Wiping after the "H" would erase it. The cover's right and
    // bottom edges are exclusive, hence columns 103..109 and rows 98..111.
    for (int y = 98; y < 112; y++) {
        for (int x = 103; x < 110; x++) {
            memcpy(g_fb + y * VKR_PITCH + x * 3, BG, 3);
        }
    }
    gtext(ROW_STD, 104, 100, "H", 16);
    EXPECT_EQ(differences(), 0) << "the covered part shows only the item queued after the cover";
}

// Stands apart from the fixtures because it needs a surface three times as large and a small
// database of its own, so it must also do their cleanup itself.
TEST(ShellTextSmooth, SmoothGlyphsAreScale3xOfTheBitmap)
{
    // Three output pixels per logical pixel, so each texel of the enlarged glyph covers one pixel.
    std::string dir = kit_tmpdir();
    std::vector<std::vector<uint8_t>> entries(8, std::vector<uint8_t>{});
    kit_shell_font diagonal;
    diagonal.height = 2;
    // Two pixels wide, stored row by row: ink and clear on top, clear and ink below.
    diagonal.glyphs['a'] = {true, 2, {1, 0, 0, 1}};
    entries[ROW_DIAGONAL] = kit_shell_font_bytes(diagonal);
    vkr_test_open_db(entries, dir + "/DATABASE.KZ7", &g_db);
    vkr_test_palette(g_bg.palette);
    kit_setenv("KZ7_BITMAP_TEXT", "1");
    kit_setenv("KZ7_TEXT_SMOOTH", "1");
    SDL_Surface *surface = SDL_CreateSurface(3 * VKR_W, 3 * VKR_H, SDL_PIXELFORMAT_RGB24);
    ASSERT_NE(surface, nullptr) << SDL_GetError();
    SDL_Renderer *r = SDL_CreateSoftwareRenderer(surface);
    ASSERT_NE(r, nullptr) << SDL_GetError();
    // The surface is exactly three times the logical size, so the integer scale is 3 with no
    // borders to shift the picture.
    SDL_SetRenderLogicalPresentation(r, VKR_W, VKR_H, SDL_LOGICAL_PRESENTATION_INTEGER_SCALE);
    SDL_SetRenderDrawColor(r, 0, 0, 0, 255);
    SDL_RenderClear(r);
    g_text_hires = 1;
    g_ntext = 0;
    gtext(ROW_DIAGONAL, 10, 20, "a", -1);
    text_layer_draw(r);
    SDL_FlushRenderer(r);
    // AdvMAME3x of the diagonal {ink, clear; clear, ink}: both diagonals are smoothed.
    const char *want[6] = {"XXX...", "XX.X..", "X..XX.", ".XX..X", "..X.XX", "...XXX"};
    std::string got;
    for (int j = 0; j < 6; j++) {
        for (int i = 0; i < 6; i++) {
            // Logical (10, 20) becomes output (30, 60), and the 2x2 glyph covers 6x6 pixels. The
            // upper ink pixel has clear neighbours to its right and below, so its 3x3 block loses
            // three texels at that corner: "XXX", "XX.", "X..".
            const uint8_t *p = static_cast<const uint8_t *>(surface->pixels) + (60 + j) * surface->pitch + (30 + i) * 3;
            // 'X' is palette colour 1 and '.' the black background. Anything else becomes '?', so
            // a blended colour from filtered scaling would fail the comparison.
            got += memcmp(p, g_bg.palette + 3, 3) == 0 ? 'X' : (p[0] | p[1] | p[2]) == 0 ? '.' : '?';
        }
        got += j < 5 ? "/" : "";
    }
    EXPECT_EQ(got, std::string(want[0]) + "/" + want[1] + "/" + want[2] + "/" + want[3] + "/" + want[4] + "/" + want[5])
        << "the smooth glyph is the Scale3x picture, one texel per output pixel";
    g_ntext = 0;
    g_text_hires = 0;
    // The cache holds textures of this renderer, so it has to be emptied while the renderer still
    // exists.
    vkr_text_cache_free();
    SDL_DestroyRenderer(r);
    SDL_DestroySurface(surface);
    kit_unsetenv("KZ7_TEXT_SMOOTH");
    kit_unsetenv("KZ7_BITMAP_TEXT");
    vkr_font_forget();
    shelldb_close(&g_db);
    kit_rmtree(dir);
}

} // namespace
