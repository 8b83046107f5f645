// Tests of the TrueType text module: widths, rendering and the font checks, on the kit's block font (whose
// coverage is exact) and on the real Liberation Sans Bold, compared with stb_truetype's own metrics. The
// font search runs one process per case (ttext_search.cpp).
#include <gtest/gtest.h>

#include <stb_truetype.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>

#include "kit_fs.h"
#include "kit_ttf.h"
#include "ttext.h"
#include "wincompat.h"

namespace {

// Writes the high byte first, as font files store their numbers. The position must lie inside the
// vector, as nothing is extended or checked.
void put16(std::vector<uint8_t> &f, size_t at, unsigned v)
{
    f[at] = static_cast<uint8_t>(v >> 8);
    f[at + 1] = static_cast<uint8_t>(v);
}

void put32(std::vector<uint8_t> &f, size_t at, uint32_t v)
{
    put16(f, at, v >> 16);
    put16(f, at + 2, v & 0xFFFF);
}

unsigned get16(const std::vector<uint8_t> &f, size_t at)
{
    return static_cast<unsigned>(f[at] << 8 | f[at + 1]);
}

// A missing table fails the test but does not stop it: the offset 0 is returned and the caller
// goes on with it.
size_t table_at(const std::vector<uint8_t> &f, const char *tag)
{
    size_t off = 0, len = 0;
    EXPECT_TRUE(kit_ttf_table(f, tag, &off, &len)) << "the font has a '" << tag << "' table";
    return off;
}

void load(const std::vector<uint8_t> &font)
{
    // The font replaces the one loaded by an earlier test and stays for the later ones, so a test
    // loads its own before it measures anything. A failure here leaves this helper only, not the
    // test that called it.
    ASSERT_EQ(ttext_load_memory(font.data(), font.size()), 0) << "the font loads: " << ttext_error();
}

// A copy of one rendered bitmap, one coverage byte per pixel, row by row. The accessor does not
// check its arguments, so callers stay within w and h and look at ok first.
struct rendered {
    std::vector<uint8_t> px;
    int w = 0, h = 0, b = 0;
    bool ok = false;
    int at(int x, int y) const { return px[static_cast<size_t>(y) * w + x]; }
};

rendered render(const char *text, float cap, float factor = 1.0f, float tracking = 0.0f)
{
    rendered r;
    // The bitmap belongs to the caller and is released with free(). It is copied into a vector
    // first, so that the tests can return early without leaking it.
    uint8_t *p = ttext_render_track(text, cap, factor, tracking, &r.w, &r.h, &r.b);
    r.ok = p != nullptr;
    if (p) {
        r.px.assign(p, p + static_cast<size_t>(r.w) * r.h);
        free(p);
    }
    return r;
}

// A bitmap of w x h that is 255 inside the given rectangles (columns x0..x1-1, rows y0..y1-1), else 0.
struct rect {
    // The end column and row are not included: x0 = 2 and x1 = 4 mean columns 2 and 3.
    int x0, y0, x1, y1;
};

std::vector<uint8_t> blocks(int w, int h, std::initializer_list<rect> rects)
{
    std::vector<uint8_t> v(static_cast<size_t>(w) * h, 0);
    // Rectangles may overlap, as those of the kerned pair do, since a pixel is set to 255 and not
    // added to. They have to lie within w x h.
    for (const rect &r : rects) {
        for (int y = r.y0; y < r.y1; y++) {
            for (int x = r.x0; x < r.x1; x++) {
                v[static_cast<size_t>(y) * w + x] = 255;
            }
        }
    }
    return v;
}

// ---------------------------------------------------------------------------
// The block font: a cap height of 10 pixels is one pixel per font unit.

TEST(TTextBlocks, WidthsAreAdvancesAndKerningScaled)
{
    load(kit_ttf(kit_ttf_blocks()));
    // 'A' and 'V' advance by 6 each and the pair kerns by -2, so "AV" is 10, while "VA" has no
    // such pair and stays 12. Both factors apply to the kerning too: cap 20 gives 20, and factor
    // 0.5 gives 5. "I I" is three advances of 4 at half scale, which is 6.
    struct width_case {
        const char *text;
        float cap, factor, want;
    } cases[] = {
        {"I", 10, 1, 4},   {"HI", 10, 1, 12}, {"AV", 10, 1, 10}, {"VA", 10, 1, 12},
        {"AV", 20, 1, 20}, {"AV", 10, 0.5f, 5}, {"E", 10, 1, 8}, {"", 10, 1, 0},
        {"z", 10, 1, 4},   // a character the map lacks takes the missing glyph's advance
        {"I I", 5, 1, 6},
    };
    for (const width_case &c : cases) {
        EXPECT_FLOAT_EQ(ttext_width(c.text, c.cap, c.factor), c.want)
            << "\"" << c.text << "\" at cap " << c.cap << " and factor " << c.factor;
    }
    EXPECT_EQ(ttext_width(nullptr, 10, 1), 0.0f) << "no text has no width";
    EXPECT_EQ(ttext_available(), 1) << "a font is loaded";
}

TEST(TTextBlocks, RendersExactCoverage)
{
    load(kit_ttf(kit_ttf_blocks()));
    // Cap 10: height ceil(12 + 3) + 2 = 17 rows, baseline row 13; glyphs start one column right of the pen.
    struct render_case {
        const char *what;
        const char *text;
        float cap, factor, tracking;
        int w, h, b;
        std::vector<uint8_t> want;
    } cases[] = {
        {"one stem", "I", 10, 1, 0, 4, 17, 13, blocks(4, 17, {{2, 3, 4, 13}})},
        {"H with its bar, then I at the pen's 8", "HI", 10, 1, 0, 12, 17, 13,
         blocks(12, 17, {{2, 3, 4, 13}, {6, 3, 8, 13}, {4, 7, 6, 9}, {10, 3, 12, 13}})},
        {"a kerned pair overlaps", "AV", 10, 1, 0, 11, 17, 13, blocks(11, 17, {{1, 3, 7, 13}, {5, 3, 11, 13}})},
        {"a composite glyph", "E", 10, 1, 0, 7, 17, 13, blocks(7, 17, {{2, 3, 4, 13}, {5, 3, 7, 13}})},
        {"ink below the baseline", "g", 10, 1, 0, 4, 17, 13, blocks(4, 17, {{2, 8, 4, 16}})},
        {"a horizontal factor of 2", "I", 10, 2, 0, 7, 17, 13, blocks(7, 17, {{3, 3, 7, 13}})},
        {"tracking of 3 pixels", "II", 10, 1, 3, 11, 17, 13, blocks(11, 17, {{2, 3, 4, 13}, {9, 3, 11, 13}})},
        {"natural spacing at twice the cap height", "II", 20, 1, 0, 15, 32, 25,
         blocks(15, 32, {{3, 5, 7, 25}, {11, 5, 15, 25}})},
        {"trailing spaces are trimmed", "I  ", 10, 1, 0, 4, 17, 13, blocks(4, 17, {{2, 3, 4, 13}})},
        {"an empty text has one empty column", "", 10, 1, 0, 1, 17, 13, blocks(1, 17, {})},
    };
    for (const render_case &c : cases) {
        // Size and pixels are compared separately, as two bitmaps of the same byte count could
        // differ in shape.
        rendered r = render(c.text, c.cap, c.factor, c.tracking);
        ASSERT_TRUE(r.ok) << c.what << ": rendered";
        EXPECT_EQ(r.w, c.w) << c.what << ": trimmed width";
        EXPECT_EQ(r.h, c.h) << c.what << ": height";
        EXPECT_EQ(r.b, c.b) << c.what << ": baseline row";
        EXPECT_TRUE(r.px == c.want) << c.what << ": coverage";
    }
}

TEST(TTextBlocks, FractionalPenShiftsTheGlyph)
{
    load(kit_ttf(kit_ttf_blocks()));
    // The second I starts at pen 4.5: its stem covers half of column 6, all of 7 and half of 8.
    rendered r = render("II", 10, 1, 0.5f);
    ASSERT_TRUE(r.ok) << "rendered";
    ASSERT_EQ(r.w, 9) << "trimmed after the half-covered column";
    // Half coverage of 255 is 127.5, so either rounding is accepted.
    EXPECT_NEAR(r.at(6, 8), 128, 1) << "left half column";
    EXPECT_EQ(r.at(7, 8), 255) << "full column";
    EXPECT_NEAR(r.at(8, 8), 128, 1) << "right half column";
    EXPECT_EQ(r.at(5, 8), 0) << "nothing between the stems";
}

TEST(TTextBlocks, GlyphsThatDoNotFitAreLeftOutWhole)
{
    load(kit_ttf(kit_ttf_blocks()));
    // A glyph that is left out still moves the pen: after 'W' the 'I' has its stem at column 8,
    // which is pen 6 plus 2, and after 'T' at column 6, which is pen 4 plus 2. Neighbours
    // therefore stay where they would be if it had been drawn.
    struct left_out {
        const char *what;
        const char *text;
        int w;
        std::vector<uint8_t> want;
    } cases[] = {
        {"ink past the estimated width", "IW", 4, blocks(4, 17, {{2, 3, 4, 13}})},
        {"ink past the width at the start", "WI", 10, blocks(10, 17, {{8, 3, 10, 13}})},
        {"ink above the top row", "TI", 8, blocks(8, 17, {{6, 3, 8, 13}})},
        {"nothing left", "T", 1, blocks(1, 17, {})},
    };
    for (const left_out &c : cases) {
        rendered r = render(c.text, 10);
        ASSERT_TRUE(r.ok) << c.what << ": rendered";
        EXPECT_EQ(r.w, c.w) << c.what << ": width";
        EXPECT_TRUE(r.px == c.want) << c.what << ": the glyph that does not fit is not drawn, the rest is";
    }
}

TEST(TTextBlocks, CapScaleWithoutAPositiveTop)
{
    // 'H' drawn below the baseline (top 0), or with no outline at all: one pixel per unit is the cap height.
    kit_ttf_font below = kit_ttf_blocks();
    // Glyph 2 is the 'H', whose top normally sets the scale. With a top of 0 the scale would need
    // a division by zero, so the cap height itself is used as pixels per unit.
    below.glyphs[2].contours = {kit_ttf_rect(1, -10, 7, 0)};
    kit_ttf_font empty = kit_ttf_blocks();
    empty.glyphs[2].contours.clear();
    for (const kit_ttf_font &f : {below, empty}) {
        // The same numbers must come out for both fonts, as neither gives a positive top to divide
        // by.
        load(kit_ttf(f));
        EXPECT_FLOAT_EQ(ttext_width("I", 2, 1), 8) << "advance 4 at k = 2";
        EXPECT_FLOAT_EQ(ttext_width("H", 3, 1), 24) << "advance 8 at k = 3";
        rendered r = render("I", 2);
        ASSERT_TRUE(r.ok) << "rendered";
        // Rows and baseline follow the scale of 2 and not the cap height directly: 15 x 2 + 2 = 32
        // and 12 x 2 + 1 = 25.
        EXPECT_EQ(r.h, 32) << "ceil(15 x 2) + 2 rows";
        EXPECT_EQ(r.b, 25) << "(int)(12 x 2) + 1";
    }
}

TEST(TTextBlocks, EveryKerningFormGivesTheSameWidths)
{
    // The same pairs are stored as a kern table, as single GPOS pairs and as GPOS classes, each
    // with short and long glyph locations. That makes six fonts which have to measure alike.
    const kit_ttf_kerning forms[] = {KIT_TTF_KERN_TABLE, KIT_TTF_GPOS_PAIRS, KIT_TTF_GPOS_CLASSES};
    for (kit_ttf_kerning form : forms) {
        for (bool long_loca : {false, true}) {
            kit_ttf_font f = kit_ttf_blocks();
            f.kerning_form = form;
            f.long_loca = long_loca;
            // This is added to the pair A V that the block font already has. The positive value
            // shows that the sign is kept, and "VA" shows that a pair counts in one order only.
            f.kerning.push_back({5, 3, 1}); // V I
            load(kit_ttf(f));
            EXPECT_FLOAT_EQ(ttext_width("AV", 10, 1), 10) << "form " << form << ": A V kerns by -2";
            EXPECT_FLOAT_EQ(ttext_width("VI", 10, 1), 11) << "form " << form << ": V I kerns by +1";
            EXPECT_FLOAT_EQ(ttext_width("VA", 10, 1), 12) << "form " << form << ": V A does not kern";
            EXPECT_FLOAT_EQ(ttext_width("HI", 10, 1), 12) << "form " << form << ", long loca " << long_loca;
        }
    }
}

TEST(TTextBlocks, SizesThatCannotBeRendered)
{
    load(kit_ttf(kit_ttf_blocks()));
    // The table below keeps only a pointer to this text, so the string has to outlive it. Its
    // 10,000 advances of 4 make a line of 40,000 pixels.
    std::string long_text(10000, 'I');
    // The limits are tested from several sides: numbers that are not finite, a scale that is too
    // large, and a size that is too large or negative. Cap 25000 would need 15 x 2500 + 2 = 37,502
    // rows, and in the last case four advances give 16 pixels, which gaps of -20 turn negative.
    struct refused {
        const char *what;
        const char *text;
        float cap, factor, tracking;
    } cases[] = {
        {"a cap height that is not a number", "I", NAN, 1, 0},
        {"an infinite factor", "I", 10, INFINITY, 0},
        {"an infinite tracking", "I", 10, 1, -INFINITY},
        {"a scale beyond the coordinates", "I", 1.0e6f, 1, 0},
        {"more rows than a bitmap may have", "I", 25000, 1, 0},
        {"a negative cap height", "I", -10, 1, 0},
        {"wider than a bitmap may be", long_text.c_str(), 10, 1, 0},
        {"a tracking that makes the width negative", "IIII", 10, 1, -20},
    };
    for (const refused &c : cases) {
        // The values start at -1, so the zeros checked below show that a refused call does write
        // its outputs.
        int w = -1, h = -1, b = -1;
        uint8_t *p = ttext_render_track(c.text, c.cap, c.factor, c.tracking, &w, &h, &b);
        EXPECT_EQ(p, nullptr) << c.what << ": no bitmap";
        // The combined bits are 0 only if all three numbers are 0.
        EXPECT_EQ(w | h | b, 0) << c.what << ": the outputs are 0";
        free(p);
    }
    // Zero is the limit next to the refused negative height. Nothing is inked, and the fixed two
    // rows and one column remain.
    rendered zero = render("I", 0);
    ASSERT_TRUE(zero.ok) << "a cap height of 0 renders";
    EXPECT_EQ(zero.w, 1) << "nothing inked";
    EXPECT_EQ(zero.h, 2) << "two rows";
    // The output pointers may be null as well as the text.
    EXPECT_EQ(ttext_render_track(nullptr, 10, 1, 0, nullptr, nullptr, nullptr), nullptr) << "no text";
}

// ---------------------------------------------------------------------------
// Damaged fonts: each is refused with its reason, and the font loaded before stays.

using font_damage = std::function<std::vector<uint8_t>()>;

// Changes bytes of a finished font, so the rest of the file no longer agrees with them. Use it for
// wrong offsets, counts and tags, and variant() below for fonts that are written consistently but
// describe something that has to be refused.
std::vector<uint8_t> damaged(const std::function<void(std::vector<uint8_t> &)> &change)
{
    std::vector<uint8_t> f = kit_ttf(kit_ttf_blocks());
    change(f);
    return f;
}

std::vector<uint8_t> variant(const std::function<void(kit_ttf_font &)> &change)
{
    // The change is made to the description before the font is written, so offsets, lengths and
    // locations are worked out for the changed glyphs.
    kit_ttf_font f = kit_ttf_blocks();
    change(f);
    return kit_ttf(f);
}

// The block font's glyph data of glyph g (short locations).
size_t glyph_at(const std::vector<uint8_t> &f, int g)
{
    // Short locations are two-byte entries that hold half the offset, which is why 2 appears
    // twice: glyph 3 is looked up 6 bytes into 'loca', and the value found there is doubled.
    return table_at(f, "glyf") + 2 * get16(f, table_at(f, "loca") + 2 * static_cast<size_t>(g));
}

kit_ttf_glyph composite(std::vector<kit_ttf_component> parts)
{
    kit_ttf_glyph g;
    g.advance = 8;
    g.components = std::move(parts);
    // The box is given by hand as 8 x 10, since a composite has no contours of its own.
    g.has_box = true;
    g.x1 = 8;
    g.y1 = 10;
    return g;
}

TEST(TTextLoad, DamagedFontsAreRefused)
{
    // Each case pairs a font with a part of the message expected, so that a refusal for some other
    // reason fails too. Where a glyph's points are changed, the word after its 10-byte header is
    // the index of the last point, so 40000 claims 40,001 points. The block font has glyphs 0 to
    // 10, and the first one added is number 11.
    struct damage_case {
        const char *what;
        std::vector<uint8_t> bytes;
        const char *message;
    } cases[] = {
        {"not a font", {'h', 'e', 'l', 'l', 'o', ' ', 'f', 'o', 'n', 't', 's', '!'}, "not a TrueType font"},
        {"an empty collection", {'t', 't', 'c', 'f', 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16}, "not a TrueType font"},
        {"cut inside the directory", damaged([](auto &f) { f.resize(40); }), "table directory runs past"},
        {"cut in half", damaged([](auto &f) { f.resize(f.size() / 2); }), "runs past the end of the file"},
        {"200 tables claimed", damaged([](auto &f) { put16(f, 4, 200); }), "table directory runs past"},
        {"no character map", damaged([](auto &f) { f[kit_ttf_record(f, "cmap") + 3] = 'q'; }), "no 'cmap' table"},
        {"TrueType outlines in a CFF table",
         damaged([](auto &f) { memcpy(&f[kit_ttf_record(f, "glyf")], "CFF ", 4); }), "CFF"},
        {"no outlines", damaged([](auto &f) { f[kit_ttf_record(f, "glyf") + 3] = 'q'; }),
         "neither a 'glyf' nor a 'CFF ' table"},
        {"the header table past the end",
         damaged([](auto &f) { put32(f, kit_ttf_record(f, "head") + 8, static_cast<uint32_t>(f.size() - 10)); }),
         "table 'head' runs past"},
        {"no Unicode map", damaged([](auto &f) { put16(f, table_at(f, "cmap") + 6, 0); }), "no Unicode character map"},
        {"a map beyond the file", damaged([](auto &f) { put32(f, table_at(f, "cmap") + 8, 0x00FFFFF0u); }),
         "character map runs past"},
        {"a map with 32,767 segments", damaged([](auto &f) { put16(f, table_at(f, "cmap") + 18, 0xFFFE); }),
         "character map runs past"},
        {"a character mapped past the glyphs", variant([](auto &f) { f.cmap.push_back({'z', 200}); }),
         "character 122 maps to glyph 200 of 11"},
        {"no glyphs", damaged([](auto &f) { put16(f, table_at(f, "maxp") + 4, 0); }), "no glyphs"},
        {"no horizontal metrics", damaged([](auto &f) { put16(f, table_at(f, "hhea") + 34, 0); }),
         "no horizontal metrics"},
        {"an unknown location format", damaged([](auto &f) { put16(f, table_at(f, "head") + 50, 2); }),
         "unknown glyph location format 2"},
        {"a glyph beyond the file", damaged([](auto &f) { put16(f, table_at(f, "loca") + 6, 0xFFFF); }),
         "lies outside the file"},
        {"a glyph with 40,001 points", damaged([](auto &f) { put16(f, glyph_at(f, 3) + 10, 40000); }),
         "more than 32768 vertices"},
        {"points past the end", damaged([](auto &f) { put16(f, glyph_at(f, 3) + 10, 30000); }),
         "points of glyph 3 run past"},
        {"a contour of one point off the curve at the end",
         variant([](auto &f) { f.glyphs[3].contours.push_back({{2, 2, false}}); }),
         "a contour of glyph 3 starts off the curve at its last point"},
        {"an outline far outside its box", variant([](auto &f) {
             // The outline reaches up to 200 while the box stated for the glyph ends at 10.
             f.glyphs[3].contours = {kit_ttf_rect(1, 0, 3, 200)};
             f.glyphs[3].has_box = true;
             f.glyphs[3].x0 = 1, f.glyphs[3].x1 = 3, f.glyphs[3].y1 = 10;
         }),
         "outline of glyph 3 lies far outside its box"},
        {"a composite containing itself", variant([](auto &f) { f.glyphs[9] = composite({{9}}); }),
         "composite glyph 9 contains itself"},
        {"a component placed beyond the coordinates",
         variant([](auto &f) {
             f.glyphs.push_back(composite({{3, 30000, 0, 1.5f}}));
             // The new glyph is mapped to a character, so that text can lead to it.
             f.cmap.push_back({'z', 11});
         }),
         "a component of glyph 11 is placed outside"},
        {"composites 18 deep", variant([](auto &f) {
             // Each glyph contains the one before: number 11 is made of glyph 3, number 12 of 11,
             // and so on up to 28. Mapping 'z' to 28 gives a chain of 18 composites, over the
             // limit of 16.
             for (int i = 0; i < 18; i++) {
                 f.glyphs.push_back(composite({{i == 0 ? 3 : 10 + i}}));
             }
             f.cmap.push_back({'z', 28});
         }),
         "nested deeper than 16"},
        {"a kern table with 65,535 pairs", damaged([](auto &f) { put16(f, table_at(f, "kern") + 10, 0xFFFF); }),
         "kern table runs past"},
        {"GPOS lookups beyond the file", variant([](auto &f) { f.kerning_form = KIT_TTF_GPOS_PAIRS; }),
         "GPOS kerning runs past"},
        {"a GPOS class matrix beyond the file", variant([](auto &f) { f.kerning_form = KIT_TTF_GPOS_CLASSES; }),
         "GPOS kerning runs past"},
        // stb_truetype reads a pair subtable's coverage before it looks at the subtable's value formats.
        {"GPOS coverage beyond the file in a subtable of other values",
         variant([](auto &f) { f.kerning_form = KIT_TTF_GPOS_PAIRS; }), "GPOS kerning runs past"},
        // It reads the first glyph's class even when no second glyph has a class it knows.
        {"a GPOS first-glyph class table beyond the file",
         variant([](auto &f) { f.kerning_form = KIT_TTF_GPOS_CLASSES; }), "GPOS kerning runs past"},
    };
    // The GPOS fonts are damaged after writing (the pair subtable is at 22): the lookup list offset; the
    // class count; the coverage offset of a subtable whose first value format is not the one kerned by;
    // the first class table's offset, with the second class table pointed at a word of unknown format.
    int gpos_case = 0;
    // The four GPOS cases are told apart by their order alone. Adding, removing or moving a case
    // with this message means changing the branches below to match.
    for (damage_case &c : cases) {
        if (c.message == std::string("GPOS kerning runs past")) {
            size_t gpos = table_at(c.bytes, "GPOS");
            if (gpos_case == 0) {
                // The word at 8 in the GPOS header is the offset of the lookup list.
                put16(c.bytes, gpos + 8, 0xFFF0);
            } else if (gpos_case == 1) {
                // In a class subtable the word at 14 is the number of second classes, which sets
                // the width of the matrix, so its claimed size now passes the end.
                put16(c.bytes, gpos + 22 + 14, 0xFFFF);
            } else if (gpos_case == 2) {
                put16(c.bytes, gpos + 22 + 2, 0xFFF0);
                // The changed value format means the subtable would not be used for kerning, yet
                // its coverage offset is still followed and so has to be checked.
                put16(c.bytes, gpos + 22 + 4, 5);
            } else {
                put16(c.bytes, gpos + 22 + 8, 0xFFF0);
                // At offset 4 the subtable holds its own first value format. Read as the start of
                // a class table it is an unknown format, so no second glyph gets a class, and the
                // bad offset of the first class table is what remains to be caught.
                put16(c.bytes, gpos + 22 + 10, 4);
            }
            gpos_case++;
        }
    }
    // This known good font has to be loaded before the loop. Its 'I' of width 4 is measured after
    // each refusal to show that a failed load changes nothing.
    load(kit_ttf(kit_ttf_blocks()));
    for (const damage_case &c : cases) {
        EXPECT_EQ(ttext_load_memory(c.bytes.data(), c.bytes.size()), -1) << c.what << " is refused";
        EXPECT_NE(std::string(ttext_error()).find(c.message), std::string::npos)
            << c.what << ": the message says \"" << c.message << "\": " << ttext_error();
        EXPECT_FLOAT_EQ(ttext_width("I", 10, 1), 4) << c.what << ": the font loaded before stays";
    }
    // The content is all zeros and not a font either, so the message about the size shows that the
    // size is tested before the content.
    std::vector<uint8_t> huge(static_cast<size_t>(TTEXT_MAX_FONT) + 1, 0);
    EXPECT_EQ(ttext_load_memory(huge.data(), huge.size()), -1) << "a font above the size cap is refused";
    EXPECT_NE(std::string(ttext_error()).find("larger than a font may be"), std::string::npos) << ttext_error();
}

TEST(TTextLoad, FirstFontOfACollection)
{
    std::vector<uint8_t> font = kit_ttf(kit_ttf_blocks());
    // The 16-byte header holds the tag, the version, a count of one font and the offset 16, where
    // that font begins.
    std::vector<uint8_t> ttc = {'t', 't', 'c', 'f', 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 16};
    // The font's table offsets count from the start of the collection.
    size_t tables = get16(font, 4);
    for (size_t i = 0; i < tables; i++) {
        // The directory starts at byte 12 of the font with 16 bytes for each table, and the offset
        // is the third word of a record. For table 2 that is 12 + 32 + 8 = 52.
        size_t rec = 12 + 16 * i + 8;
        uint32_t off = static_cast<uint32_t>(get16(font, rec)) << 16 | get16(font, rec + 2);
        // Every table moves back by the 16 bytes of the header put in front, so its offset grows
        // by the same amount.
        put32(font, rec, off + 16);
    }
    ttc.insert(ttc.end(), font.begin(), font.end());
    load(ttc);
    EXPECT_FLOAT_EQ(ttext_width("AV", 10, 1), 10) << "the collection's first font is used";
}

// ---------------------------------------------------------------------------
// Liberation Sans Bold against stb_truetype's own metrics.

const char *const LIBERATION = "/usr/share/fonts/truetype/liberation/LiberationSans-Bold.ttf";

// A font file opened directly with stb_truetype, to work out the values the module should give.
// The info keeps pointing into bytes, so bytes must stay unchanged while it is in use and the
// struct should not be copied. The path can be set to another font before load().
struct liberation {
    const char *path = LIBERATION;
    std::vector<uint8_t> bytes;
    stbtt_fontinfo info{};
    float top = 0; // the top of 'H' in font units
    // Returns false if the file is absent or stb_truetype does not take it, and the macros below
    // then skip the test. The top stays 0 if the font has no outline for 'H', so tests that divide
    // by it assert that it is positive first.
    bool load()
    {
        if (!kz7_is_file(path)) {
            return false;
        }
        bytes = kit_read_file(path);
        if (!stbtt_InitFont(&info, bytes.data(), stbtt_GetFontOffsetForIndex(bytes.data(), 0))) {
            return false;
        }
        int y1 = 0;
        stbtt_GetCodepointBox(&info, 'H', nullptr, nullptr, nullptr, &y1);
        top = static_cast<float>(y1);
        return true;
    }
    float advance(char c)
    {
        // The cast keeps characters from 128 up as 128 to 255; a signed char would turn them into
        // negative code points.
        int a = 0;
        stbtt_GetCodepointHMetrics(&info, static_cast<unsigned char>(c), &a, nullptr);
        return static_cast<float>(a);
    }
};

// Use this directly in the body of a test, since the skip and the assertion both return from the
// function they stand in. It expands to two statements and leaves the last one open, so the caller
// supplies the semicolon. The module gets the same bytes that stb_truetype reads.
#define NEED_LIBERATION(font)                                                                              \
    if (!(font).load()) {                                                                                  \
        GTEST_SKIP() << LIBERATION << " cannot be read here (fonts-liberation is not installed, or the "  \
                     << "Windows build under Wine does not see it)";                                       \
    }                                                                                                      \
    ASSERT_EQ(ttext_load_memory((font).bytes.data(), (font).bytes.size()), 0) << ttext_error()

TEST(TTextLiberation, WidthsEqualStbAdvancesAndKerning)
{
    liberation font;
    NEED_LIBERATION(font);
    ASSERT_GT(font.top, 0) << "Liberation's 'H' has a positive top";
    // Without a kerned pair the sums below would agree even if the module left kerning out.
    ASSERT_NE(stbtt_GetCodepointKernAdvance(&font.info, 'A', 'V'), 0) << "the pair A V kerns, so kerning is tested";
    // The two spaces at the end of one text count towards its width, although rendering trims
    // them. The empty text has to give 0.
    const char *texts[] = {"AVATAR", "To Wake", "Hall of Honor", "LANCE  ", "x", "", "Yo! 1,234.50 %"};
    const float caps[] = {7.5f, 12, 31};
    const float factors[] = {1, 0.72f, 1.3f};
    for (const char *text : texts) {
        for (float cap : caps) {
            for (float factor : factors) {
                // Pixels per font unit: the cap height divided by the top of 'H', times the
                // horizontal factor.
                float h = cap / font.top * factor;
                float want = 0;
                for (size_t i = 0; text[i]; i++) {
                    want += font.advance(text[i]) * h;
                    // Kerning belongs to a pair, so the last character adds only its advance.
                    if (text[i + 1]) {
                        want += static_cast<float>(stbtt_GetCodepointKernAdvance(
                                    &font.info, static_cast<unsigned char>(text[i]),
                                    static_cast<unsigned char>(text[i + 1]))) *
                                h;
                    }
                }
                // The comparison allows only a few rounding steps of a float, so the sum above is
                // built one term at a time.
                EXPECT_FLOAT_EQ(ttext_width(text, cap, factor), want)
                    << "\"" << text << "\" at cap " << cap << ", factor " << factor;
            }
        }
    }
}

TEST(TTextLiberation, InkRowsOfHMatchTheCapHeight)
{
    liberation font;
    NEED_LIBERATION(font);
    // With whole cap heights the top and foot of 'H' fall on row borders, so the count of inked
    // rows can be exact and needs no tolerance.
    for (int cap : {8, 12, 16, 23, 40, 64}) {
        rendered r = render("H", static_cast<float>(cap));
        ASSERT_TRUE(r.ok) << "cap " << cap << ": rendered";
        int first = -1, last = -1;
        for (int y = 0; y < r.h; y++) {
            for (int x = 0; x < r.w; x++) {
                if (r.at(x, y)) {
                    first = first < 0 ? y : first;
                    last = y;
                    // One inked pixel is enough to count the row. The first row is set once, and
                    // the last one moves down with each inked row.
                    break;
                }
            }
        }
        EXPECT_EQ(last - first + 1, cap) << "cap " << cap << ": rows with ink";
        // With cap 12, for example, the ink has to fill the twelve rows from b - 12 to b - 1,
        // which together with the count pins both ends.
        EXPECT_EQ(first, r.b - cap) << "cap " << cap << ": the top of 'H' is cap rows above the baseline";
        EXPECT_EQ(last, r.b - 1) << "cap " << cap << ": 'H' stands on the baseline";
        for (int y = 0; y < r.h; y++) {
            EXPECT_EQ(r.at(0, y), 0) << "cap " << cap << ": column 0 stays empty";
        }
    }
}

TEST(TTextLiberation, NaturalSpacingAndTracking)
{
    liberation font;
    NEED_LIBERATION(font);
    auto ink_starts = [](const rendered &r) {
        // The first inked column of each of the two H's, along the middle row of the stems.
        std::vector<int> starts;
        // This is the second row up from the foot of the letters, below the bar of the 'H', so the
        // stems appear as separate runs of ink.
        int y = r.b - 2;
        for (int x = 0; x < r.w; x++) {
            // A start is a step from at most 128 to above it, so a stem several columns wide
            // counts once. The test for column 0 comes first to avoid reading to the left of the
            // row.
            if (r.at(x, y) > 128 && (x == 0 || r.at(x - 1, y) <= 128)) {
                starts.push_back(x);
            }
        }
        return starts;
    };
    const float cap = 20;
    float advance = font.advance('H') * cap / font.top;
    for (float tracking : {0.0f, 5.0f}) {
        rendered r = render("HH", cap, 1, tracking);
        ASSERT_TRUE(r.ok) << "rendered";
        std::vector<int> starts = ink_starts(r);
        // The count has to be asserted before the entries are used below, where 0 and 2 are the
        // left stems of the first and second 'H'.
        ASSERT_EQ(starts.size(), 4u) << "two stems in each H";
        // Starts are whole columns while the advance is a fraction, hence the tolerance of one
        // pixel.
        EXPECT_NEAR(starts[2] - starts[0], advance + tracking, 1.0f)
            << "the second H is one advance plus the tracking further (tracking " << tracking << ")";
    }
    // Every character of the font renders, and a line is no wider than its estimate allows.
    std::string all;
    // Starting at 32 keeps the zero byte out, which would end the text early.
    for (int c = 32; c < 256; c++) {
        all += static_cast<char>(c);
    }
    rendered r = render(all.c_str(), 14);
    ASSERT_TRUE(r.ok) << "all characters 32 to 255 render";
    // The ink may end before the last advance does, so the bitmap may be narrower than the
    // measured width, here by up to 14 pixels.
    EXPECT_GE(r.w, static_cast<int>(ttext_width(all.c_str(), 14, 1)) - 14) << "the ink spans about the width";
}

// ---------------------------------------------------------------------------
// A font with CFF outlines (an OpenType .otf of Debian's fonts-freefont-otf) read as stb_truetype reads it.

const char *const FREESANS = "/usr/share/fonts/opentype/freefont/FreeSansBold.otf";

// The path has to be replaced before load(), which would otherwise open the default font. The
// rules for the use of the macro above hold here too.
#define NEED_FREESANS(font)                                                                                \
    (font).path = FREESANS;                                                                                \
    if (!(font).load()) {                                                                                  \
        GTEST_SKIP() << FREESANS << " cannot be read here (fonts-freefont-otf is not installed, or the "  \
                     << "Windows build under Wine does not see it)";                                       \
    }                                                                                                      \
    ASSERT_EQ(ttext_load_memory((font).bytes.data(), (font).bytes.size()), 0) << ttext_error()

TEST(TTextCff, CffOutlinesAreTakenAndDrawn)
{
    liberation font;
    NEED_FREESANS(font);
    size_t off = 0, len = 0;
    // Both checks guard the purpose of the test: with a 'glyf' table in the file, the glyphs might
    // not come from the CFF data at all.
    ASSERT_TRUE(kit_ttf_table(font.bytes, "CFF ", &off, &len)) << "the font's outlines are CFF";
    ASSERT_FALSE(kit_ttf_table(font.bytes, "glyf", &off, &len)) << "and it has no TrueType outlines";
    ASSERT_GT(font.top, 0);
    for (const char *text : {"AVATAR", "Hall of Honor", "x"}) {
        float h = 12 / font.top;
        float want = 0;
        for (size_t i = 0; text[i]; i++) {
            want += font.advance(text[i]) * h;
            if (text[i + 1]) {
                // The texts used here are plain ASCII, so the characters need no cast to unsigned.
                want += static_cast<float>(stbtt_GetCodepointKernAdvance(&font.info, text[i], text[i + 1])) * h;
            }
        }
        EXPECT_FLOAT_EQ(ttext_width(text, 12, 1), want) << "\"" << text << "\"";
    }
    for (int cap : {8, 16, 31}) {
        rendered r = render("H", static_cast<float>(cap));
        ASSERT_TRUE(r.ok) << "cap " << cap << ": rendered";
        int first = -1, last = -1, ink = 0;
        for (int y = 0; y < r.h; y++) {
            for (int x = 0; x < r.w; x++) {
                // Two thresholds are used: any coverage counts as ink, but a row needs a pixel
                // above 128 to count towards the height. Faint rows at the edge of the outline are
                // left out that way.
                ink += r.at(x, y) > 0;
                if (r.at(x, y) > 128) {
                    first = first < 0 ? y : first;
                    last = y;
                }
            }
        }
        // More inked pixels than the cap height means more than one per row on average, so a blank
        // or nearly blank bitmap fails.
        EXPECT_GT(ink, cap) << "cap " << cap << ": the outline is drawn";
        // One row of difference is allowed here, as the edges of this outline need not fall on row
        // borders.
        EXPECT_NEAR(last - first + 1, cap, 1) << "cap " << cap << ": rows with ink";
        EXPECT_NEAR(last, r.b - 1, 1) << "cap " << cap << ": 'H' stands on the baseline";
    }
}

TEST(TTextCff, DamagedCffTablesAreRefused)
{
    liberation font;
    NEED_FREESANS(font);
    size_t off = 0, len = 0;
    ASSERT_TRUE(kit_ttf_table(font.bytes, "CFF ", &off, &len));
    // The position of the table's entry in the directory. Its length is stored 12 bytes in, so
    // writing there shortens or stretches the table without moving any data.
    size_t record = kit_ttf_record(font.bytes, "CFF ");
    // Each change hits a different check. A length equal to the file's size must run past the end,
    // since the table does not start at byte 0. The third byte of the table is the size of its
    // header, and 200 cannot fit in a table of 40. The name index follows the header, with a
    // two-byte count and then the size of its offsets, which may be 1 to 4.
    struct damage_case {
        const char *what;
        std::function<void(std::vector<uint8_t> &)> damage;
        const char *message;
    } cases[] = {
        {"a table past the end of the file",
         [&](auto &f) { put32(f, record + 12, static_cast<uint32_t>(f.size())); }, "table 'CFF ' runs past"},
        {"a table cut before its charstrings", [&](auto &f) { put32(f, record + 12, 600); }, "CFF"},
        {"a table of three bytes", [&](auto &f) { put32(f, record + 12, 3); }, "CFF header is cut short"},
        {"a header larger than the table", [&](auto &f) { put32(f, record + 12, 40), f[off + 2] = 200; },
         "CFF header is cut short"},
        {"a name index with offsets of five bytes", [&](auto &f) { f[off + f[off + 2] + 2] = 5; },
         "CFF indexes run past"},
    };
    for (const damage_case &c : cases) {
        // Each case damages a fresh copy, so the changes do not add up and the original remains
        // for the last check.
        std::vector<uint8_t> f = font.bytes;
        c.damage(f);
        EXPECT_NE(ttext_load_memory(f.data(), f.size()), 0) << c.what;
        EXPECT_NE(std::string(ttext_error()).find(c.message), std::string::npos)
            << c.what << ": " << ttext_error();
    }
    // The undamaged bytes still load, so the refusals above come from the damage and not from the
    // font or from state left by a failed load.
    EXPECT_EQ(ttext_load_memory(font.bytes.data(), font.bytes.size()), 0) << "the font itself: " << ttext_error();
}

} // namespace
